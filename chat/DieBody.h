// One simulated three-dimensional die: a cloud of particles at the corners of its solid, held together by
// distance constraints between every pair of corners, moved in fixed steps under gravity, drag and the
// walls of its area. The orientation the mesh is drawn with is derived from the cloud; a settled die
// reads its result from the corners that point up and hands it to its owner.
#pragma once

#include "chat/DieBodyOwner.h"
#include "render/DieType.h"
#include "render/Matrix4.h"
#include "render/Vector3.h"

#include <cstdint>
#include <string>
#include <vector>

struct DieSolid;

// How a throw spins the die; values outside the list (as a peer may send) add no spin.
enum class EDieSpin : int32_t
{
    kRoll = 0,
    kTop = 1,
    kNone = 2,
};

// Wall hits reported by collideVertex; kHard marks a hit faster than 1 across the wall.
enum class EDieWallHit : uint32_t
{
    kTop = 0x01,
    kRight = 0x02,
    kBottom = 0x04,
    kLeft = 0x08,
    kFloor = 0x10,
    kHard = 0x20,
};

class CDieBody
{
public:
    // The unit of the step accumulator and the body's constant time scale.
    static constexpr float kTimeScale = 160;
    // Settle tests after which a die that never came to rest (stacked, jammed) is settled anyway.
    static constexpr int kSettleTimeoutTests = 10000;
    // A throw is cut to this speed.
    static constexpr float kMaxThrowSpeed = 0.8f;
    // Die body flags.
    static constexpr uint32_t kFlagLightPips = 0x1;
    static constexpr uint32_t kFlagHostOnly = 0x10000000;

    explicit CDieBody(IDieBodyOwner* owner);

    // Takes the type's solid in its reference pose at the origin, at rest. Returns 0.
    int initShape(EDieType type, uint32_t colour, uint32_t flags);
    void computeCentre();
    // Centre, orientation and world matrix from the particles.
    void updateOrientation();
    void updateWorldMatrix();
    // Rebuilds the particle cloud from orientation and centre, removing any deformation.
    void rebuildVertices();
    void moveTo(float x, float y, float z);
    void setRotation(float yaw, float pitch, float roll);
    // Clamps the centre into the bounding area inset by 1; follow with rebuildVertices.
    void clampToArea();
    void stopMotion();
    bool isHeld() const { return m_held; }
    void setHeld(bool on);
    void applyThrow(const Vec3& velocity, EDieSpin spin);
    // One simulation step of dt seconds (the tray passes 0.006).
    void step(float dt);
    // The centre relative to the left and top of the body's own area.
    Vec3 getRelativePosition() const;
    void setName(const std::string& name) { m_name = name; }

    // Moves particle i for one step against the walls; the hits as EDieWallHit bits.
    uint32_t collideVertex(int i, float keep, float dt);
    // Whether the die lies still on a face at its rest height.
    bool settleTest() const;
    // The value of the face pointing up (the face most nearly up when no face row matches).
    int readResult() const;

    IDieBodyOwner* owner() const { return m_owner; }
    EDieType dieType() const { return m_type; }
    const DieSolid& solid() const;
    int vertexCount() const { return static_cast<int>(m_positions.size()); }
    const Vec3& centre() const { return m_centre; }
    // Moves the centre alone (a settled die sinking through the floor); follow with updateWorldMatrix.
    void setCentre(const Vec3& centre) { m_centre = centre; }
    std::vector<Vec3>& positions() { return m_positions; }
    const std::vector<Vec3>& positions() const { return m_positions; }
    std::vector<Vec3>& velocities() { return m_velocities; }
    const std::vector<Vec3>& velocities() const { return m_velocities; }
    const Matrix4& worldMatrix() const { return m_world; }
    const Matrix4& orientation() const { return m_orientation; }
    void setOrientation(const Matrix4& orientation) { m_orientation = orientation; }
    int32_t throwId() const { return m_throwId; }
    void setThrowId(int32_t id) { m_throwId = id; }
    bool isSettled() const { return m_settled; }
    void setSettled(bool on) { m_settled = on; }
    bool isFinished() const { return m_finished; }
    void setFinished(bool on) { m_finished = on; }
    int settleCheckCount() const { return m_settleChecks; }
    bool isConfined() const { return m_confined; }
    void setConfined(bool on) { m_confined = on; }
    const DieArea& ownArea() const { return m_ownArea; }
    void setOwnArea(const DieArea& area) { m_ownArea = area; }
    // The area that bounds the body now: its own when confined, else the owner's desktop area.
    DieArea boundingArea() const;
    uint32_t colour() const { return m_colour; }
    void setColour(uint32_t colour) { m_colour = colour; }
    uint32_t flags() const { return m_flags; }
    void setFlags(uint32_t flags) { m_flags = flags; }
    const std::string& name() const { return m_name; }
    float timeScale() const { return m_timeScale; }

private:
    // rebuildVertices within the walls and above the floor.
    void rebuildAndKeepInside();

    IDieBodyOwner* m_owner = nullptr;
    EDieType m_type = EDieType::D20;
    Vec3 m_centre;
    int32_t m_throwId = 0;
    std::vector<Vec3> m_positions;
    std::vector<Vec3> m_velocities;
    // One per corner pair, in the order (0,1), (0,2) ... (1,2) ...
    std::vector<float> m_restLengths;
    float m_timeScale = kTimeScale;
    float m_accumulator = 0;
    // The corner the constraint sweeps start at, drawn by each throw.
    int m_sweepStart = 0;
    bool m_held = false;
    bool m_settled = false;
    bool m_finished = false;
    int m_settleChecks = 0;
    Matrix4 m_world;
    Matrix4 m_orientation;
    bool m_confined = false;
    DieArea m_ownArea;
    uint32_t m_colour = 0;
    uint32_t m_flags = kFlagLightPips;
    std::string m_name;
};
