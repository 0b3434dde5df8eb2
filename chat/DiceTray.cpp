/*
 * Carries the dice from being picked up to having their results reported. One vector owns all
 * bodies, with the resting dice in its first m_restingCount places and temporary dice behind them,
 * and many loops here rely on that split. dragTo picks up a die and gathers mouse samples,
 * releaseHeldDice turns them into a speed and, for a real throw, gives the dice a shared throw id,
 * and step moves them. finishRoll then counts the throw down and hands it to the report hook.
 * setView has to come before work with screen points, since m_camera converts them.
 */
#include "chat/DiceTray.h"

#include "base/Session.h"
#include "chat/ChatWindow.h"
#include "chat/DieShapeSeam.h"
#include "chat/DieStateRecord.h"
#include "chat/DragDropToken.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"

#include <algorithm>
#include <cmath>

namespace
{
// False as well when no shape seam is installed; finishRoll then leaves the die out of the
// results.
bool dieShapeKnown(const std::string& name)
{
    return dieShapeSeam().get() && dieShapeSeam()->hasDieShape(name);
}

uint8_t channelByte(float channel)
{
    if (channel >= 1)
        return 255;
    if (channel <= 0)
        return 0;
    return uint8_t(channel * 255 + 0.5f);
}

CDieStateRecord stateOf(const CDieBody& body, const Vec3& velocity, EDieSpin spin)
{
    CDieStateRecord record;
    record.dieType = int32_t(body.dieType());
    record.colour = body.colour();
    record.flags = body.flags();
    record.spinMode = int32_t(spin);
    std::copy(std::begin(body.orientation().m), std::end(body.orientation().m), record.orientation);
    body.getRelativePosition().store(record.relative);
    velocity.store(record.velocity);
    const DieArea& area = body.ownArea();
    record.area[0] = area.left;
    record.area[1] = area.top;
    record.area[2] = area.right;
    record.area[3] = area.bottom;
    return record;
}
} // namespace

CDiceTray::CDiceTray() : m_random(std::random_device{}())
{
    m_report = [](CDragDropToken& data, DieResults results) { data.applyDieResults(std::move(results)); };
    m_send = [](CNetMessage& message)
    {
        // The code set here replaces the one the message was built with. A user who is neither
        // host nor client sends nothing.
        if (CNetManager::isHost())
        {
            message.setCode("DIETR");
            CNetManager::broadcast(message, nullptr);
        }
        else if (CNetManager::isClient())
        {
            message.setCode("DIETQ");
            CNetManager::sendToHost(message);
        }
    };
}

CDiceTray::~CDiceTray() = default;

// Both ends are included, so (0, 599) can give 600 different values.
int CDiceTray::randomInteger(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(m_random);
}

CDieBody* CDiceTray::addBody(std::unique_ptr<CDieBody> body)
{
    m_bodies.push_back(std::move(body));
    return m_bodies.back().get();
}

// Every body added so far becomes a resting die, and bodies added later are temporary, so this
// belongs after the last resting die is added.
void CDiceTray::markRestingDice()
{
    m_restingCount = m_bodies.size();
}

bool CDiceTray::isResting(const CDieBody* body) const
{
    for (size_t i = 0; i < m_restingCount && i < m_bodies.size(); ++i)
    {
        if (m_bodies[i].get() == body)
            return true;
    }
    return false;
}

// Clears the tray's own references to the body before erase destroys it: the held die, the held
// count, the resting prefix and the settled list. The caller's pointer is dangling afterwards. An
// unknown or null body changes nothing.
void CDiceTray::removeBody(CDieBody* body)
{
    auto found =
        std::find_if(m_bodies.begin(), m_bodies.end(), [body](const auto& b) { return b.get() == body; });
    if (found == m_bodies.end())
        return;
    if (m_heldDie == body)
        m_heldDie = nullptr;
    if (body->isHeld())
        --m_heldCount;
    const size_t index = size_t(found - m_bodies.begin());
    if (index < m_restingCount)
        --m_restingCount;
    std::erase(m_settledResting, body);
    m_bodies.erase(found);
}

// Camera and areas.

void CDiceTray::setView(const CDiceCamera& camera)
{
    m_camera = camera;
    const Vec3 topLeft = m_camera.screenToTray(0, 0);
    const Vec3 bottomRight = m_camera.screenToTray(float(camera.width()), float(camera.height()));
    m_desktopArea = {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    // Only the first view derives the landing area. After a later camera change it keeps its old
    // tray coordinates until setLandingArea is called.
    if (!m_viewSet)
    {
        m_viewSet = true;
        setLandingArea(gChatWindowRect);
    }
}

void CDiceTray::setLandingArea(const RECT& chatRect)
{
    const Vec3 topLeft = m_camera.screenToTray(float(chatRect.left), float(chatRect.top));
    const Vec3 bottomRight = m_camera.screenToTray(float(chatRect.right), float(chatRect.bottom));
    m_landingArea = {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    m_landingAreaSet = true;
}

void CDiceTray::moveBodyToScreen(CDieBody& body, float x, float y, float z)
{
    const Vec3 point = m_camera.screenToTray(x, y);
    body.moveTo(point.x, point.y, z);
}

// Finding dice.

CDieBody* CDiceTray::findRestingDieAt(int x, int y)
{
    for (size_t i = 0; i < m_restingCount && i < m_bodies.size(); ++i)
    {
        CDieBody& body = *m_bodies[i];
        const SScreenPoint p = projectToScreen(body.centre());
        const float dx = p.x - float(x);
        const float dy = p.y - float(y);
        // The first resting die within 20 pixels decides the answer; if it is confined, the search
        // ends with null instead of trying the next one.
        if (dx * dx + dy * dy <= 400)
            return body.isConfined() ? nullptr : &body;
    }
    return nullptr;
}

CDieBody* CDiceTray::findDieOfType(EDieType type)
{
    for (const auto& body : m_bodies)
    {
        if (body->dieType() == type)
            return body.get();
    }
    return nullptr;
}

std::vector<CDieBody*> CDiceTray::collectHeldDice() const
{
    std::vector<CDieBody*> held;
    for (const auto& body : m_bodies)
    {
        if (body->isHeld())
            held.push_back(body.get());
    }
    return held;
}

// Mouse samples and the drag.

void CDiceTray::getLastSample(int& x, int& y) const
{
    x = m_samples.empty() ? -1 : m_samples.back().x;
    y = m_samples.empty() ? -1 : m_samples.back().y;
}

// releaseHeldDice ignores samples younger than 0.05, so this lets a press that is released at once
// still count as a mouse movement.
void CDiceTray::ageSamples()
{
    for (SSample& sample : m_samples)
        sample.age += 0.05f;
}

void CDiceTray::setDragPoint(int x, int y)
{
    m_lastX = x;
    m_lastY = y;
    const Vec3 point = m_camera.screenToTray(float(x), float(y));
    const Vec3 direction = CDiceCamera::viewDirection();
    // Moves along the view direction until z has changed by exactly kDragHeight, so the carried
    // dice stay under the mouse while nearer the eye.
    m_dragPoint = point + direction * (kDragHeight / direction.z);
}

int CDiceTray::dragTo(int x, int y, float dt)
{
    setDragPoint(x, y);
    if (!m_heldDie)
    {
        const Vec3 ray = m_camera.screenToTray(float(x), float(y));
        CDieBody* nearest = nullptr;
        // This is a squared distance, so only a die less than one tray unit from the pointer can
        // be picked up.
        float nearestDistance = 1;
        for (size_t i = 0; i < m_restingCount && i < m_bodies.size(); ++i)
        {
            CDieBody& body = *m_bodies[i];
            // A die still in a throw cannot be picked up: a new throw would overwrite its id, and
            // the old throw's count would never reach zero.
            if (body.throwId() != 0)
                continue;
            // The camera looks straight down, so the ray meets the die's depth right above the point.
            const float dx = body.centre().x - ray.x;
            const float dy = body.centre().y - ray.y;
            const float distance = dx * dx + dy * dy;
            if (distance < nearestDistance)
            {
                nearest = &body;
                nearestDistance = distance;
            }
        }
        if (!nearest)
            return 0;
        m_heldDie = nearest;
        setBodyHeld(*nearest, true);
        const float pitch = float(randomInteger(0, 627)) / 100;
        const float yaw = float(randomInteger(0, 627)) / 100;
        nearest->setRotation(yaw, pitch, 0);
    }
    for (SSample& sample : m_samples)
        sample.age += dt;
    // Only about the last 0.1 of movement is kept, so the release speed reflects the final flick
    // and not the whole drag.
    while (!m_samples.empty() && m_samples.front().age > 0.1f)
        m_samples.pop_front();
    m_samples.push_back({x, y, dt});
    arrangeHeldDice();
    return 1;
}

void CDiceTray::arrangeHeldDice()
{
    const std::vector<CDieBody*> held = collectHeldDice();
    if (held.size() == 1)
    {
        held[0]->moveTo(m_dragPoint.x, m_dragPoint.y, m_dragPoint.z);
        return;
    }
    // Ring n holds 6n dice, so this finds the number of rings needed: 7 dice fill the 6 places of
    // the first and need a second, giving 2 rings and a reach of 5.5.
    int rings = 0;
    for (size_t room = 0; room < held.size(); room += size_t(6 * rings))
        ++rings;
    // The rings stay on the desktop: dice taken from a resting die by the window's edge are laid out around
    // a point moved in as far as the outer ring and a held die (larger, nearer the eye) need.
    const float reach = 2.0f * float(rings) + 1.5f;
    // If the area is too narrow for the reach, its middle is used, as std::clamp needs low <=
    // high. With an area from -10 to 10 and a reach of 5.5, a drag point at 8 is moved in to 4.5.
    const auto inside = [reach](float value, float low, float high)
    { return low + reach > high - reach ? (low + high) / 2 : std::clamp(value, low + reach, high - reach); };
    const float centreX = inside(m_dragPoint.x, m_desktopArea.left, m_desktopArea.right);
    const float centreY = inside(m_dragPoint.y, m_desktopArea.bottom, m_desktopArea.top);
    size_t placed = 0;
    for (int ring = 1; placed < held.size(); ++ring)
    {
        const size_t room = size_t(6 * ring);
        // The last ring spreads whatever is left evenly: of 8 dice, 6 go on the first ring and 2
        // lie opposite each other on the second.
        const size_t onRing = std::min(room, held.size() - placed);
        const float radius = 2.0f * float(ring);
        for (size_t k = 0; k < onRing; ++k)
        {
            const float angle = 2 * float(M_PI) / float(onRing) * float(k);
            held[placed + k]->moveTo(centreX + radius * std::cos(angle), centreY + radius * std::sin(angle),
                                     m_dragPoint.z);
        }
        placed += onRing;
    }
}

// The count moves only when the state changes, so repeated calls are harmless. Clearing the
// finished mark keeps step from sinking a temporary die that was just picked up or released.
// m_heldDie is left to the caller.
void CDiceTray::setBodyHeld(CDieBody& body, bool on)
{
    if (body.isHeld() != on)
        m_heldCount += on ? 1 : -1;
    body.setHeld(on);
    body.setFinished(false);
}

// Throws.

void CDiceTray::releaseHeldDice(int x, int y, EDieSpin spin, bool realThrow,
                                std::unique_ptr<CDragDropToken> data)
{
    if (!m_heldDie)
        return;
    float vx = 0;
    float vy = 0;
    if (!m_samples.empty() && m_samples.front().age >= 0.05f)
    {
        const SSample& oldest = m_samples.front();
        vx = float(x - oldest.x) / oldest.age;
        // Screen y grows downwards and tray y upwards, hence the swapped operands. A mouse that
        // moved 60 pixels right in 0.1 has vx 600, which the scale below turns into 0.3.
        vy = float(oldest.y - y) / oldest.age;
    }
    // A real throw that is almost still gets a random push instead: -300 to 299 sideways and 150
    // to 449 upwards.
    if (std::sqrt(vx * vx + vy * vy) < 50 && realThrow)
    {
        vx = float(randomInteger(0, 599) - 300);
        vy = float(randomInteger(0, 299) + 150);
    }
    m_samples.clear();
    CNetMessage message("DIETQ");
    const Vec3 velocity(vx * 0.0005f, vy * 0.0005f, 0);
    int count = 0;
    for (CDieBody* body : collectHeldDice())
    {
        ++count;
        if (realThrow)
        {
            // All dice of one release share the id, which finishRoll uses to find their record.
            // Ids start at 1 because 0 means the die is in no throw.
            body->setThrowId(m_nextThrowId);
            body->setConfined(true);
            body->setOwnArea(m_landingArea);
        }
        body->clampToArea();
        body->rebuildVertices();
        body->stopMotion();
        body->applyThrow(velocity, spin);
        setBodyHeld(*body, false);
        if (realThrow)
            stateOf(*body, velocity, spin).write(message);
    }
    if (realThrow)
    {
        // The count must equal the number of dice given this id, as the report waits until it has
        // dropped to zero. The record takes over the drag data until then.
        SThrow& record = m_throws[m_nextThrowId];
        record.outstanding = count;
        record.data = std::move(data);
        ++m_nextThrowId;
        sendDieStates(message);
    }
    m_heldDie = nullptr;
}

void CDiceTray::sendDieStates(CNetMessage& message)
{
    if (m_send)
        m_send(message);
}

// Resting dice are put down at the given point, while temporary dice that were held are deleted.
void CDiceTray::cancelDrag(int x, int y)
{
    if (!m_heldDie)
        return;
    m_samples.clear();
    for (size_t i = 0; i < m_restingCount && i < m_bodies.size(); ++i)
    {
        CDieBody& body = *m_bodies[i];
        if (!body.isHeld())
            continue;
        body.clampToArea();
        body.rebuildVertices();
        body.stopMotion();
        body.applyThrow(Vec3(), EDieSpin::kRoll);
        setBodyHeld(body, false);
        moveBodyToScreen(body, float(x), float(y), -1);
    }
    // Walks backwards because removeBody shifts the later bodies down. With 24 resting dice and 27
    // bodies it visits 26, 25 and 24.
    for (size_t i = m_bodies.size(); i-- > m_restingCount;)
    {
        CDieBody* body = m_bodies[i].get();
        if (!body->isHeld())
            continue;
        setBodyHeld(*body, false);
        removeBody(body);
    }
    m_heldDie = nullptr;
}

void CDiceTray::step(float dt)
{
    // A settling die reports its throw from inside its step, and the report may run scripts: walk by
    // index so that nothing added meanwhile is missed or stepped through a stale reference.
    for (size_t i = 0; i < m_bodies.size(); ++i)
        m_bodies[i]->step(dt);
    // Finished temporary dice sink by a fixed amount per call, whatever dt is; from z 0 it takes
    // about 500 calls to pass 2. They are collected first because removing them would disturb the
    // loop.
    std::vector<CDieBody*> sunk;
    for (size_t i = m_restingCount; i < m_bodies.size(); ++i)
    {
        CDieBody& body = *m_bodies[i];
        if (!body.isFinished())
            continue;
        Vec3 centre = body.centre();
        centre.z += kSinkPerStep;
        body.setCentre(centre);
        body.updateWorldMatrix();
        if (centre.z > 2.0f)
            sunk.push_back(&body);
    }
    for (CDieBody* body : sunk)
        removeBody(body);
}

void CDiceTray::finishRoll(CDieBody& body, int result)
{
    const int32_t id = body.throwId();
    if (id == 0)
        return;
    // Clearing the id first makes a second call for the same roll return early, so a die is
    // counted once.
    body.setThrowId(0);
    if (isResting(&body))
        m_settledResting.push_back(&body);
    auto found = m_throws.find(id);
    if (found == m_throws.end())
        return;
    SThrow& record = found->second;
    --record.outstanding;
    const std::string& name = body.name();
    // A leading minus is dropped from the name for the shape lookup and the results. A die with an
    // unknown name still counts as settled but adds no result.
    const std::string bare = !name.empty() && name[0] == '-' ? name.substr(1) : name;
    if (!bare.empty() && dieShapeKnown(bare))
        record.results.emplace_back(bare, result);
    if (record.outstanding > 0)
        return;
    // Data and results are moved out before the erase invalidates the record, and the record is
    // gone before the hook runs, since the hook may run scripts that start new throws.
    std::unique_ptr<CDragDropToken> data = std::move(record.data);
    DieResults results = std::move(record.results);
    m_throws.erase(found);
    if (data && m_report)
        m_report(*data, std::move(results));
}

// The swap empties the list, so each settled die is handed out once. The tray still owns the
// bodies.
std::vector<CDieBody*> CDiceTray::takeSettledRestingDice()
{
    std::vector<CDieBody*> taken;
    taken.swap(m_settledResting);
    return taken;
}

void CDiceTray::invalidateDice()
{
    if (!m_dirty)
        return;
    for (size_t i = 0; i < m_bodies.size(); ++i)
    {
        const CDieBody& body = *m_bodies[i];
        // Settled resting dice no longer move and need no redraw, but settled temporary dice do
        // because they are sinking.
        if (body.isSettled() && i < m_restingCount)
            continue;
        const SScreenPoint p = projectToScreen(body.centre());
        const int sx = int(p.x);
        const int sy = int(p.y);
        m_dirty(RECT{sx - 35, sy - 35, sx + 80, sy + 80});
    }
}

void CDiceTray::setRestingDiceColour(float red, float green, float blue, float alpha, uint32_t flags)
{
    // Packs the channels as 0xAARRGGBB: red 1, green 0.5, blue 0 and alpha 1 give 0xFFFF8000.
    const uint32_t colour = uint32_t(channelByte(alpha)) << 24 | uint32_t(channelByte(red)) << 16 |
                            uint32_t(channelByte(green)) << 8 | channelByte(blue);
    for (size_t i = 0; i < m_restingCount && i < m_bodies.size(); ++i)
    {
        m_bodies[i]->setColour(colour);
        m_bodies[i]->setFlags(flags);
    }
}
