// The world the three-dimensional dice live in: it owns every die body and steps it, lets the user pick
// dice up and carry them, turns the mouse's last movement into a throw, and keeps one record per throw
// until every die of it has settled, when the throw's drag data reports the results in the chat. The first
// bodies are the resting dice that lie on the desktop; every later body is temporary and sinks away after
// it settled.
#pragma once

#include "base/Rect.h"
#include "chat/DiceCamera.h"
#include "chat/DieBody.h"
#include "chat/DieBodyOwner.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

class CDragDropToken;
class CNetMessage;

class CDiceTray : public IDieBodyOwner
{
public:
    // Dice one drag may hold.
    static constexpr int kMaxHeldDice = 60;
    static constexpr float kDragHeight = -5.0f;
    static constexpr float kSinkPerStep = 0.004f;

    // What a throw's dice settled to: (die shape name, result) in the order they settled.
    using DieResults = std::vector<std::pair<std::string, int32_t>>;
    // Hands a finished throw on; by default the drag data reports it through the chat window.
    using ReportHook = std::function<void(CDragDropToken& data, DieResults results)>;
    // Sends a message of die states to the other users.
    using SendHook = std::function<void(CNetMessage& message)>;
    // Marks a desktop rectangle for redrawing.
    using DirtyHook = std::function<void(const RECT& rect)>;

    CDiceTray();
    ~CDiceTray() override;

    CDieBody* addBody(std::unique_ptr<CDieBody> body);
    void markRestingDice();
    void removeBody(CDieBody* body);
    const std::vector<std::unique_ptr<CDieBody>>& bodies() const { return m_bodies; }
    size_t restingCount() const { return m_restingCount; }
    bool isResting(const CDieBody* body) const;

    // The camera; recomputes the desktop area, and the landing area on the first call.
    void setView(const CDiceCamera& camera);
    const CDiceCamera& camera() const { return m_camera; }
    // The chat window's rectangle (desktop coordinates) becomes the landing area of thrown dice.
    void setLandingArea(const RECT& chatRect);
    const DieArea& landingArea() const { return m_landingArea; }
    SScreenPoint projectToScreen(const Vec3& point) const { return m_camera.projectToScreen(point); }
    void moveBodyToScreen(CDieBody& body, float x, float y, float z);

    CDieBody* findRestingDieAt(int x, int y);
    CDieBody* findDieOfType(EDieType type);
    std::vector<CDieBody*> collectHeldDice() const;
    CDieBody* heldDie() const { return m_heldDie; }
    // The first die added to a drag becomes the held die.
    void setHeldDie(CDieBody* body) { m_heldDie = body; }
    int heldCount() const { return m_heldCount; }
    // The newest mouse sample; (-1, -1) without one.
    void getLastSample(int& x, int& y) const;
    void clearSamples() { m_samples.clear(); }
    void ageSamples();
    void setDragPoint(int x, int y);
    const Vec3& dragPoint() const { return m_dragPoint; }
    // One drag update; 1 while a drag is in progress, 0 when no die could be picked up.
    int dragTo(int x, int y, float dt);
    void arrangeHeldDice();
    void setBodyHeld(CDieBody& body, bool on);
    void releaseHeldDice(int x, int y, EDieSpin spin, bool realThrow, std::unique_ptr<CDragDropToken> data);
    void cancelDrag(int x, int y);
    void step(float dt);
    void invalidateDice();
    void setRestingDiceColour(float red, float green, float blue, float alpha, uint32_t flags);
    size_t pendingThrows() const { return m_throws.size(); }
    // The resting dice of throws that have settled since the last call; the scene puts them back on
    // their places on the desktop (they never sink as temporary dice do).
    std::vector<CDieBody*> takeSettledRestingDice();

    // IDieBodyOwner.
    DieArea desktopArea() const override { return m_desktopArea; }
    void finishRoll(CDieBody& body, int result) override;

    void setReportHook(ReportHook hook) { m_report = std::move(hook); }
    void setSendHook(SendHook hook) { m_send = std::move(hook); }
    void setDirtyHook(DirtyHook hook) { m_dirty = std::move(hook); }
    // The tray's own random numbers (throw speeds, orientations); seeded for tests.
    void seedRandom(uint32_t seed) { m_random.seed(seed); }
    int randomInteger(int low, int high);

private:
    struct SThrow
    {
        int outstanding = 0;
        DieResults results;
        std::unique_ptr<CDragDropToken> data;
    };
    struct SSample
    {
        int x = 0;
        int y = 0;
        float age = 0;
    };

    void sendDieStates(CNetMessage& message);

    std::vector<std::unique_ptr<CDieBody>> m_bodies;
    size_t m_restingCount = 0;
    CDiceCamera m_camera;
    bool m_viewSet = false;
    std::map<int32_t, SThrow> m_throws;
    int32_t m_nextThrowId = 1;
    CDieBody* m_heldDie = nullptr;
    int m_heldCount = 0;
    DieArea m_desktopArea;
    DieArea m_landingArea;
    bool m_landingAreaSet = false;
    Vec3 m_dragPoint{0, 0, kDragHeight};
    int m_lastX = 0;
    int m_lastY = 0;
    std::deque<SSample> m_samples;
    std::vector<CDieBody*> m_settledResting;
    ReportHook m_report;
    SendHook m_send;
    DirtyHook m_dirty;
    std::mt19937 m_random;
};
