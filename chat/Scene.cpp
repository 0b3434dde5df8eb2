/*
 * Builds the dice and runs them from one frame to the next. update() turns elapsed time into fixed
 * tray steps, and handleMouseAction() starts and ends the drag that those steps carry on. The dice
 * for the desktop, the hand and other users' throws all come from createDieBody(), which gives
 * their ownership to the tray. The scene keeps only plain pointers to remote bodies, so it prunes
 * them against the tray's list before it counts them. Throws from the network are checked as a
 * whole before the first body is built.
 */
#include "chat/Scene.h"

#include "base/Log.h"
#include "chat/DiceRenderer.h"
#include "chat/DieShapeSeam.h"
#include "chat/DieStateRecord.h"
#include "chat/DragDropToken.h"
#include "platform/Messages.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/DXCore.h"
#include "windows/MouseTargetHost.h"

#include <algorithm>
#include <unordered_set>

CScene* gScene = nullptr;

const char* const CScene::kRestingDiceNames[7] = {"d20", "d12", "d10", "d8", "d6", "d4", "dF"};

namespace
{
// Turns a 0..1 channel into a byte, rounding to the nearest: 0.5 gives 127.5 + 0.5 = 128. The two
// early returns keep out-of-range values from overflowing the cast.
uint8_t channelByte(float channel)
{
    if (channel >= 1)
        return 255;
    if (channel <= 0)
        return 0;
    return uint8_t(channel * 255 + 0.5f);
}

// May be null while no source is installed, so callers test it before use.
IDieShapeSource* shapes()
{
    return dieShapeSeam().get();
}
} // namespace

CScene::CScene(bool hosting)
{
    // Must come before the loop below, because each resting die is created with a copy of m_flags.
    if (hosting)
        m_flags |= CDieBody::kFlagHostOnly;
    m_tray.setDirtyHook([](const RECT& rect) { gDXCore.invalidateRect(&rect); });
    int n = 0;
    for (const char* name : kRestingDiceNames)
    {
        // A skipped name still advances n, so the other dice keep their places: d8 has index 3 and
        // is created at y = 6 whether or not d12 exists.
        if (!shapes() || !shapes()->isBuiltInDieShape(name))
        {
            ++n;
            continue;
        }
        shapes()->enableDieShapePosition(name);
        CDieBody* body =
            createDieBody(EDieType(dieTypeIndex(name)), 0, 2.0f * float(n), -1, m_colour, m_flags);
        body->setName(name);
        ++n;
    }
    // Comes after the loop because returnDiceToRest() relies on the resting dice being the first
    // restingCount() bodies of the tray.
    m_tray.markRestingDice();
}

CScene::~CScene() = default;

// Starts from a fresh camera each time, so no setting of the previous view is carried over.
// handleMouseAction() clamps the mouse to the size of the tray's camera.
void CScene::setupCamera(int width, int height)
{
    CDiceCamera camera;
    camera.setViewport(width, height);
    m_tray.setView(camera);
}

void CScene::markAllDirty()
{
    gDXCore.invalidateAll();
}

void CScene::update(uint64_t nowMilliseconds)
{
    // Example: 20 ms on an empty accumulator give three steps of 6 ms, and the remaining 2 ms wait
    // for a later frame.
    const int steps = m_clock.advance(nowMilliseconds);
    // Release and Cancel set the countdown to 5, so the next five updates redraw everything; after
    // that only the dice are invalidated.
    if (m_fullRedrawCountdown > 0)
    {
        markAllDirty();
        --m_fullRedrawCountdown;
    }
    else
        m_tray.invalidateDice();
    const float frame = m_clock.frameTime();
    for (int i = 0; i < steps; ++i)
    {
        // The drag is repeated before every step with the last mouse position, so held dice keep
        // following even when no new mouse action arrives. It is given the time of the whole
        // frame, not of one step.
        if (m_dragging)
            m_tray.dragTo(m_mouseX, m_mouseY, frame);
        // The same 6 ms as CSceneClock::kStepMicroseconds. The two must change together, or the
        // dice run faster or slower than the clock.
        m_tray.step(0.006f);
    }
    // A die taken from its place on the desktop goes back there once its throw has been reported.
    for (CDieBody* body : m_tray.takeSettledRestingDice())
    {
        // A die that is in the hand again must not be pulled back to the desktop.
        if (!body->isHeld())
            returnBodyToRest(*body);
    }
}

bool CScene::handleMouseAction(int x, int y, ESceneAction action, IDragDropData* data)
{
    // A mouse outside the view counts as being on its edge: x = -5 becomes 0. The width and height
    // must not be negative, since std::clamp needs ordered bounds.
    x = std::clamp(x, 0, m_tray.camera().width());
    y = std::clamp(y, 0, m_tray.camera().height());
    // update() reads this position for its drag steps.
    m_mouseX = x;
    m_mouseY = y;
    m_tray.invalidateDice();
    switch (action)
    {
    case ESceneAction::Press:
    {
        // A second press during a drag is ignored, which also keeps the press point that Cancel
        // will need.
        if (m_dragging)
            return false;
        m_pressX = x;
        m_pressY = y;
        // Cleared before dragTo(), so that samples from an earlier drag do not mix with this one.
        m_tray.clearSamples();
        const int picked = m_tray.dragTo(x, y, m_clock.frameTime());
        // Only a result of 1 starts a drag; with any other the press is reported as not taken.
        if (picked == 1)
        {
            m_dragging = true;
            markAllDirty();
        }
        return picked == 1;
    }
    case ESceneAction::Release:
    case ESceneAction::ThrowRelease:
    {
        // The drag state ends first, so it is over even when the data below turns out not to be a
        // dice token.
        m_dragging = false;
        m_fullRedrawCountdown = 5;
        markAllDirty();
        // The cast gives null both for missing data and for data of another kind.
        auto* token = dynamic_cast<CDragDropToken*>(data);
        if (!token)
            return false;
        // The token belongs to the caller while the tray takes ownership of what it is given, so
        // the throw gets its own copy.
        auto copy = std::make_unique<CDragDropToken>();
        copy->copyFrom(*token);
        const CDieBody* held = m_tray.heldDie();
        // The top spin needs the Alt key and exactly one held die, which must be a d20; everything
        // else rolls.
        const bool top = hostKeyDown(qmplat::kVkMenu) && m_tray.heldCount() == 1 && held &&
                         held->dieType() == EDieType::D20;
        m_tray.releaseHeldDice(x, y, top ? EDieSpin::kTop : EDieSpin::kRoll,
                               action == ESceneAction::ThrowRelease, std::move(copy));
        return false;
    }
    case ESceneAction::Cancel:
        m_dragging = false;
        m_fullRedrawCountdown = 5;
        markAllDirty();
        // The tray is given the point where the press began, not the current mouse position.
        m_tray.cancelDrag(m_pressX, m_pressY);
        return false;
    default:
        return false;
    }
}

void CScene::addDie(int type, const std::string& name, uint32_t colour)
{
    // The same limit that receiveDiceState() sets for one message, so a full hand still fits into
    // a throw that other users accept.
    if (m_tray.heldCount() >= CDiceTray::kMaxHeldDice)
        return;
    std::string dieName = name;
    if (type == -1)
    {
        // Type -1 repeats the held die, so with an empty hand there is nothing to repeat.
        const CDieBody* held = m_tray.heldDie();
        if (!held)
            return;
        type = int(held->dieType());
        dieName = held->name();
    }
    // Checked before the cast to EDieType; this also stops negative types other than -1.
    if (type < 0 || type >= kDieTypeCount)
        return;
    CDieBody* body = createDieBody(EDieType(type), 0, 0, 0, colour != 0 ? colour : m_colour, m_flags);
    // The first die of a hand becomes the one that heldDie() reports and that later calls with
    // type -1 copy.
    if (!m_tray.heldDie())
        m_tray.setHeldDie(body);
    body->setName(dieName);
    m_tray.setBodyHeld(*body, true);
    // Random angles from 0 to 6.27 radians, just under a full turn, so that new dice do not all
    // show the same face.
    const float pitch = float(m_tray.randomInteger(0, 627)) / 100;
    const float yaw = float(m_tray.randomInteger(0, 627)) / 100;
    body->setRotation(yaw, pitch, 0);
    m_tray.arrangeHeldDice();
    markAllDirty();
}

void CScene::addDieAtPoint(int x, int y, int type, const std::string& name, uint32_t colour)
{
    // Set before addDie(), which arranges the held dice.
    m_tray.setDragPoint(x, y);
    addDie(type, name, colour);
}

// Creates the body, shapes it and hands it to the tray, which owns it from then on. The returned
// pointer is borrowed and lasts only as long as the tray keeps the body.
CDieBody* CScene::createDieBody(EDieType type, float x, float y, float z, uint32_t colour, uint32_t flags)
{
    auto body = std::make_unique<CDieBody>(&m_tray);
    body->initShape(type, colour, flags);
    CDieBody* added = m_tray.addBody(std::move(body));
    added->moveTo(x, y, z);
    return added;
}

void CScene::returnDiceToRest(bool onlySettled)
{
    const auto& bodies = m_tray.bodies();
    // The resting dice are the front part of the list, so thrown and held dice behind them are not
    // touched.
    for (size_t i = 0; i < m_tray.restingCount() && i < bodies.size(); ++i)
    {
        CDieBody& body = *bodies[i];
        if (onlySettled && !body.isSettled())
            continue;
        returnBodyToRest(body);
    }
}

void CScene::returnBodyToRest(CDieBody& body)
{
    int x = -1000;
    int y = -1000;
    // The coordinates are set again on failure because the lookup may have written to them before
    // it gave up.
    if (!shapes() || !shapes()->dieShapePosition(body.name(), x, y))
    {
        x = -1000;
        y = -1000;
    }
    m_tray.moveBodyToScreen(body, float(x), float(y), -1);
    body.updateOrientation();
    // Without this the die would still count as settled while it drops.
    body.setSettled(false);
    // The place it left is drawn again as well as the one it drops onto.
    markAllDirty();
}

void CScene::setDiceColour(float red, float green, float blue, float alpha, float pipRed, float pipGreen,
                           float pipBlue, float pipAlpha)
{
    const uint8_t a = channelByte(alpha);
    const uint8_t r = channelByte(red);
    const uint8_t g = channelByte(green);
    const uint8_t b = channelByte(blue);
    // Packed as alpha, red, green, blue from the top byte down: 1, 0.5, 0 with alpha 1 gives
    // 0xFFFF8000.
    m_colour = uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    // Compared after rounding, so a channel of 0.999 still counts as white.
    const bool whitePips = channelByte(pipRed) == 255 && channelByte(pipGreen) == 255 &&
                           channelByte(pipBlue) == 255 && channelByte(pipAlpha) == 255;
    // Replaces only the light-pips bit; the host-only bit set in the constructor stays.
    m_flags = (m_flags & ~CDieBody::kFlagLightPips) | (whitePips ? CDieBody::kFlagLightPips : 0);
    // The channels are turned back from the rounded bytes, so the resting dice get exactly the
    // colour that m_colour gives to new ones.
    m_tray.setRestingDiceColour(float(r) / 255, float(g) / 255, float(b) / 255, float(a) / 255, m_flags);
}

// Dice of other users.

void CScene::pruneRemoteDice()
{
    // The stored pointers are only compared with the live bodies and never followed, so an entry
    // may outlast its body until this runs.
    std::unordered_set<const CDieBody*> live;
    for (const auto& body : m_tray.bodies())
        live.insert(body.get());
    std::erase_if(m_remoteDice, [&live](const auto& entry) { return live.count(entry.first) == 0; });
}

int CScene::remoteDiceCount(const std::string& sender)
{
    // Prunes the entries of every sender, not just this one; receiveDiceState() depends on that
    // when it uses the size of m_remoteDice as the total.
    pruneRemoteDice();
    return int(std::count_if(m_remoteDice.begin(), m_remoteDice.end(),
                             [&sender](const auto& entry) { return entry.second == sender; }));
}

bool CScene::receiveDiceState(CNetMessage& message, const std::string& sender)
{
    std::vector<CDieStateRecord> records;
    const EDieStateRead read = readDieStateRecords(message, CDiceTray::kMaxHeldDice, records);
    if (read != EDieStateRead::Ok)
    {
        logMessage(
            "Dropped '" + message.getCode() + "' from " + CNetManager::senderForLog(sender) + ": " +
                (read == EDieStateRead::TooMany ? "too many dice in one throw" : "a die state out of range"),
            kLogNetwork, kLogWarning);
        return false;
    }
    const int fromSender = remoteDiceCount(sender);
    // A message is taken whole or not at all: with 100 dice of this sender alive, 20 more are
    // accepted and 21 are refused.
    if (fromSender + int(records.size()) > kMaxRemoteDicePerUser ||
        int(m_remoteDice.size() + records.size()) > kMaxRemoteDice)
    {
        logMessage("Dropped '" + message.getCode() + "' from " + CNetManager::senderForLog(sender) +
                       ": too many dice rolling",
                   kLogNetwork, kLogWarning);
        return false;
    }
    // A message without dice is valid, so it is still passed on by the host.
    if (records.empty())
        return true;
    std::string names;
    for (const CDieStateRecord& record : records)
        names += " " + dieTypeName(record.dieType);
    logMessage("Dice thrown by another user:" + names, kLogRuntime, kLogNotice);
    const DieArea landing = m_tray.landingArea();
    for (const CDieStateRecord& record : records)
    {
        // The record's position is relative to the thrower's area, so it is added to the corner of
        // the local landing area.
        CDieBody* body =
            createDieBody(EDieType(record.dieType), landing.left + record.relative[0],
                          landing.top + record.relative[1], record.relative[2], record.colour, record.flags);
        body->setConfined(true);
        // Keeps the size of the thrower's area but moves it to the local corner: an area from 10,
        // 5 to 40, 25 becomes 30 by 20.
        body->setOwnArea({landing.left, landing.top, landing.left + record.area[2] - record.area[0],
                          landing.top + record.area[3] - record.area[1]});
        Matrix4 orientation;
        std::copy(std::begin(record.orientation), std::end(record.orientation), orientation.m);
        // The orientation comes first, then the vertices built from it, and the throw last.
        body->setOrientation(orientation);
        body->rebuildVertices();
        body->applyThrow(Vec3(record.velocity), EDieSpin(record.spinMode));
        m_remoteDice.emplace_back(body, sender);
    }
    return true;
}

// Drawing.

void CScene::render(IDiceRenderer* renderer, bool isHost)
{
    // When begin() fails, nothing is drawn and end() is not called.
    if (!renderer || !renderer->begin(m_tray.camera().view(), m_tray.camera().projection()))
        return;
    for (const auto& body : m_tray.bodies())
    {
        if ((body->flags() & CDieBody::kFlagHostOnly) && !isHost)
            continue;
        renderer->drawDie(body->dieType(), body->worldMatrix(), body->colour(),
                          (body->flags() & CDieBody::kFlagLightPips) != 0);
    }
    // A second pass, so the shadows are drawn after all the bodies.
    for (const auto& body : m_tray.bodies())
    {
        const float z = body->centre().z;
        // The shadow fades in with depth: none at z = -0.1 or above, 0.1125 at -0.25, and a
        // constant 0.3 below -0.4.
        float alpha = 0;
        if (z < -0.4f)
            alpha = 0.3f;
        else if (z < -0.1f)
            alpha = (z + 0.1f) * 0.3f / -0.4f;
        if (alpha > 0)
            renderer->drawShadow(body->dieType(), body->worldMatrix(), alpha);
    }
    renderer->end();
}

void handleDiceStateMessage(CNetMessage& message, CNetUser& sender)
{
    if (!gScene)
        return;
    // Built locally first, so a throw that was refused here is not passed on either.
    if (!gScene->receiveDiceState(message, sender.getName()))
        return;
    // Only a query is passed on, and it goes out as a reply, so those who receive it do not pass
    // it on again.
    if (message.isQuery())
    {
        message.makeReply();
        CNetManager::broadcast(message, CNetManager::asClient(sender));
    }
}
