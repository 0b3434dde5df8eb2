// The three-dimensional dice layer over the desktop, one per game session: it owns the dice tray with its
// bodies and the camera, advances the simulation in fixed steps once per pass of the main loop, turns
// mouse actions into picking up, carrying, throwing and cancelling, builds the dice other users threw from
// their die state records, and draws the dice and their shadows after the windows.
#pragma once

#include "chat/DiceTray.h"
#include "chat/SceneClock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CNetMessage;
class CNetUser;
class IDragDropData;
class IDiceRenderer;

// What the mouse does to the dice (the window procedure's actions).
enum class ESceneAction
{
    Press = 0,
    Release = 1,
    ThrowRelease = 2,
    Cancel = 4,
};

class CScene;
// The handler of "DIETQ" and "DIETR": the scene builds the dice, and the host passes a client's throw on
// to every other user.
void handleDiceStateMessage(CNetMessage& message, CNetUser& sender);
// The scene of the running game session; none outside one.
extern CScene* gScene;

class CScene
{
public:
    static constexpr uint32_t kDefaultColour = 0xFF70002A;
    // Dice from other users that may be alive at once, from one user and from all of them; more are
    // refused with the message that brought them.
    static constexpr int kMaxRemoteDicePerUser = 120;
    static constexpr int kMaxRemoteDice = 480;
    // The built-in dice that lie on the desktop, in the order they are created.
    static const char* const kRestingDiceNames[7];

    // hosting: dice of this user are drawn only on the host (flags bit 28).
    explicit CScene(bool hosting);
    ~CScene();

    CDiceTray& tray() { return m_tray; }
    // The desktop's client size in interface units: camera, viewport and the tray's areas.
    void setupCamera(int width, int height);
    // Once per pass of the main loop with the tick count in milliseconds.
    void update(uint64_t nowMilliseconds);
    // True when a press picked dice up.
    bool handleMouseAction(int x, int y, ESceneAction action, IDragDropData* data);
    // A held die for the current drag; type -1 takes type and name from the held die.
    // colour 0 gives the die the scene's dice colour.
    void addDie(int type, const std::string& name, uint32_t colour = 0);
    void addDieAtPoint(int x, int y, int type, const std::string& name, uint32_t colour = 0);
    CDieBody* createDieBody(EDieType type, float x, float y, float z, uint32_t colour, uint32_t flags);
    CDieBody* findDieAtPoint(int x, int y) { return m_tray.findRestingDieAt(x, y); }
    void returnDiceToRest(bool onlySettled);
    // One resting die back to its die shape's place on the desktop (off-screen without one), dropping.
    void returnBodyToRest(CDieBody& body);
    // Channels 0..1: the dice colour, and the pips (white pips are drawn light, any other dark).
    void setDiceColour(float red, float green, float blue, float alpha, float pipRed, float pipGreen,
                       float pipBlue, float pipAlpha);
    uint32_t diceColour() const { return m_colour; }
    uint32_t diceFlags() const { return m_flags; }
    // The dice of a "DIETQ" or "DIETR" from sender; false (logged) when the message was refused.
    bool receiveDiceState(CNetMessage& message, const std::string& sender);
    bool isDragging() const { return m_dragging; }
    float frameTime() const { return m_clock.frameTime(); }
    // Dice from other users alive now.
    int remoteDiceCount(const std::string& sender);

    // Draws the bodies; without a renderer nothing is drawn, the simulation runs all the same.
    void render(IDiceRenderer* renderer, bool isHost);

private:
    void markAllDirty();
    void pruneRemoteDice();

    CDiceTray m_tray;
    CSceneClock m_clock;
    uint32_t m_colour = kDefaultColour;
    uint32_t m_flags = CDieBody::kFlagLightPips;
    bool m_dragging = false;
    int m_fullRedrawCountdown = 0;
    int m_pressX = 0;
    int m_pressY = 0;
    int m_mouseX = 0;
    int m_mouseY = 0;
    // Bodies built from other users' records, with their sender.
    std::vector<std::pair<const CDieBody*, std::string>> m_remoteDice;
};
