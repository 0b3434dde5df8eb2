/*
 * Holds one token's state on an image, moves it step by step, runs its script events and keeps the
 * copies on host and clients alike. A typical setter stores a value, tells the container, fires an
 * event and, unless the change came from the network, sends that field. An incoming update is
 * first read whole by readUpdate; apply then passes it through the same setters with fromNetwork
 * set, and the host sends the result on. A script handler may delete the token, so code that
 * continues after an event first checks a life token.
 */
#include "images/TokenInstance.h"

#include "base/Log.h"
#include "content/TokenPrototype.h"
#include "database/DataBaseNode.h"
#include "images/TokenContainer.h"
#include "images/TokenInterface.h"
#include "images/TokenPackageEvents.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "script/ScriptEngine.h"
#include "windows/Cursor.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>

// One update as read from the wire, before anything is applied.
struct STokenUpdate
{
    // The ETokenUpdateField bits that were sent. A field without its bit keeps the default below,
    // and apply then leaves the token's own value alone.
    int mask = 0;
    int destinationX = 0;
    int destinationY = 0;
    // Steps, each relative to the point before it and the first to the destination; the waypoints
    // below are absolute positions.
    std::vector<std::pair<int, int>> pendingPath;
    std::vector<std::pair<int, int>> waypoints;
    int orientationMode = 0;
    int orientation = 0;
    float scale = 1.0f;
    std::string name;
    int flags = 0;
    int active = 0;
    std::set<int> targets;
    bool hasUnderlays = false;
    std::vector<CTokenUnderlay> underlays;
    int gridSize = 0;
};

namespace
{
// Where a token may stand. Every point of a path from the network stands there too, so its steps and their
// sums stay small enough to be drawn at any zoom.
constexpr int kLowestPosition = -kMaxImageSide;
// Together with the lowest position this leaves one longest picture side free on both sides of a
// picture that spans 0 to kMaxImageSide.
constexpr int kHighestPosition = 2 * kMaxImageSide;

bool has(int mask, ETokenUpdateField field)
{
    return (mask & int(field)) != 0;
}

// The value held to the range; true when it had to be moved.
bool bringIntoRange(int& value, int low, int high)
{
    const int held = std::clamp(value, low, high);
    const bool moved = held != value;
    value = held;
    return moved;
}

// A sum of coordinates held to the int range.
int saturatedSum(int a, int b)
{
    // The sum is made in 64 bits and then held, so INT32_MAX plus 1 stays INT32_MAX instead of
    // overflowing.
    return int(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX));
}

// The most a token's whole update takes: every field at its bound, in a message that names a container path
// of the longest a node may have (and a module's name after it).
constexpr size_t kMaxContainerPath = kMaxNodePathLength + 256;
// Follows writeUpdate field by field: a leading 4 for each count or text length, 8 bytes for a
// point and 12 for an underlay. A new field, or a raised bound, must be added here too, so that
// the assertion below still covers the largest message.
constexpr size_t kLargestWholeUpdate =
    (4 + kMaxContainerPath) + 4 + 4 + // container, id, field mask
    (4 + 4 + 4 + 8 * CTokenInstance::kMaxPathPoints + 4 + 8 * CTokenInstance::kMaxPathPoints) + // position
    (4 + 4) + 4 + (4 + CTokenInstance::kMaxNameLength) + 4 + 4 + // orientation, scale, name, flags, active
    (4 + 4 * CTokenInstance::kMaxTargets) + (4 + 12 * CTokenInstance::kMaxUnderlays) + 4; // targets .. grid
static_assert(kLargestWholeUpdate <= CNetMessage::kMaxPayload, "a token's whole update must fit one message");

// A count written before the entries it counts, checked against its bound; false (with the reason) past it.
bool readBoundedCount(CNetMessage& message, uint32_t bound, const char* what, uint32_t& count,
                      std::string& refusal)
{
    // The count is checked before anything is read or stored for it. A message that ran out leaves
    // the refusal empty, which callers report as a damaged update; a count out of bounds gives its
    // own reason.
    const int32_t value = message.readInt();
    if (message.isBad())
        return false;
    if (value < 0 || uint32_t(value) > bound)
    {
        refusal = std::string("an update with ") + std::to_string(value) + " " + what + " (at most " +
                  std::to_string(bound) + ")";
        return false;
    }
    count = uint32_t(value);
    return true;
}

// Reads a counted list of point pairs: the count is bounded and the reading stops at the payload's end.
bool readPoints(CNetMessage& message, const char* what, std::vector<std::pair<int, int>>& points,
                std::string& refusal)
{
    uint32_t count = 0;
    if (!readBoundedCount(message, CTokenInstance::kMaxPathPoints, what, count, refusal))
        return false;
    // Stops early when the payload ends, so a message that claims many points but holds few costs
    // no more than what it holds.
    for (uint32_t i = 0; i < count && !message.isAtEnd() && !message.isBad(); ++i)
    {
        int x = message.readInt();
        int y = message.readInt();
        points.emplace_back(x, y);
    }
    // With a count of 3 and only two points in the payload, the loop ends at two and this extra
    // read marks the message bad. The result is still true: readUpdate finds the bad mark at its
    // end.
    if (points.size() != count)
        message.readInt(); // past the end: marks the message bad
    return true;
}

// Shortens the steps of a path from (x, y) where a point would leave the range a token may stand in; true
// when one had to change.
bool bringPathIntoRange(int x, int y, std::vector<std::pair<int, int>>& steps)
{
    bool moved = false;
    for (auto& [dx, dy] : steps)
    {
        // Each step is applied to the point already corrected, so one shortened step does not push
        // the later ones out. Starting 5 below the highest position, a step of 20 becomes 5, and
        // the next step counts from the edge.
        int nextX = saturatedSum(x, dx);
        int nextY = saturatedSum(y, dy);
        moved |= CTokenInstance::bringPositionIntoRange(nextX, nextY);
        dx = nextX - x;
        dy = nextY - y;
        x = nextX;
        y = nextY;
    }
    return moved;
}

// withUnderlays: the message comes from the host, the only sender of underlay data. Empty when the update is
// whole and within its bounds, else why it is refused.
std::string readUpdate(CNetMessage& message, bool withUnderlays, STokenUpdate& update)
{
    const std::string damaged = "a damaged update";
    std::string refusal;
    // The fields follow in the fixed order in which writeUpdate writes them. They carry no tags of
    // their own, so a field read out of turn would shift everything after it.
    update.mask = message.readInt();
    const int mask = update.mask;
    if (has(mask, ETokenUpdateField::Position))
    {
        update.destinationX = message.readInt();
        update.destinationY = message.readInt();
        if (!readPoints(message, "path points", update.pendingPath, refusal) ||
            !readPoints(message, "waypoints", update.waypoints, refusal))
            return refusal.empty() ? damaged : refusal;
        // The destination is corrected first because the steps of the pending path start from it.
        // Waypoints are absolute and are corrected one by one.
        bool moved = CTokenInstance::bringPositionIntoRange(update.destinationX, update.destinationY);
        moved |= bringPathIntoRange(update.destinationX, update.destinationY, update.pendingPath);
        for (auto& [x, y] : update.waypoints)
            moved |= CTokenInstance::bringPositionIntoRange(x, y);
        if (moved)
            logMessage("A token update's position out of range was brought into range", kLogNetwork,
                       kLogWarning);
    }
    if (has(mask, ETokenUpdateField::Orientation))
    {
        update.orientationMode = message.readInt();
        update.orientation = message.readInt();
    }
    if (has(mask, ETokenUpdateField::Scale))
        update.scale = message.readFloat();
    if (has(mask, ETokenUpdateField::Name))
    {
        update.name = message.readString();
        // A longer name refuses the whole update; nothing has been applied to the token yet.
        if (update.name.size() > CTokenInstance::kMaxNameLength)
            return "a name of " + std::to_string(update.name.size()) + " bytes (at most " +
                   std::to_string(CTokenInstance::kMaxNameLength) + ")";
    }
    if (has(mask, ETokenUpdateField::Flags))
        update.flags = message.readInt();
    if (has(mask, ETokenUpdateField::Active))
        update.active = message.readInt();
    if (has(mask, ETokenUpdateField::Targets))
    {
        uint32_t count = 0;
        if (!readBoundedCount(message, CTokenInstance::kMaxTargets, "targets", count, refusal))
            return refusal.empty() ? damaged : refusal;
        // Counted apart from the set, which keeps a repeated id once: the ids 4, 4, 7 are three
        // reads but two targets.
        uint32_t read = 0;
        for (; read < count && !message.isAtEnd() && !message.isBad(); ++read)
            update.targets.insert(message.readInt());
        if (read != count)
            message.readInt();
    }
    // The mask bit alone does not mean that underlay data follows: a client's message leaves the
    // data out even with the bit set. This flag must therefore match the one the sender gave
    // writeUpdate, or the grid size would be read from the wrong place.
    if (has(mask, ETokenUpdateField::Underlays) && withUnderlays)
    {
        update.hasUnderlays = true;
        uint32_t count = 0;
        if (!readBoundedCount(message, CTokenInstance::kMaxUnderlays, "underlays", count, refusal))
            return refusal.empty() ? damaged : refusal;
        for (uint32_t i = 0; i < count && !message.isAtEnd() && !message.isBad(); ++i)
        {
            CTokenUnderlay underlay;
            underlay.size = message.readInt();
            underlay.colour = message.readDword();
            underlay.modeFlags = message.readInt();
            update.underlays.push_back(underlay);
        }
        if (update.underlays.size() != count)
            message.readInt();
    }
    if (has(mask, ETokenUpdateField::GridSize))
        update.gridSize = message.readInt();
    // The one check for reads that ran past the end in any field above. A scale that is not a
    // finite number is refused with them, since sizes and positions are multiplied by it.
    if (!std::isfinite(update.scale) || message.isBad())
        return damaged;
    return std::string();
}

} // namespace

CTokenInstance::CTokenInstance(std::shared_ptr<CTokenPrototype> prototype, CTokenContainer* container, int x,
                               int y)
    : CScriptBase("tokeninstance"), m_container(container), m_prototype(std::move(prototype))
{
    setScriptOwner(this);
    m_destinationX = x;
    m_destinationY = y;
    m_rect = RECT{x, y, x, y};
    if (m_prototype)
    {
        m_prototypePath = m_prototype->getPath();
        // A stored file or a script may put a token anywhere in the int range.
        if (CBitmap* bitmap = m_prototype->getBitmap())
        {
            // The picture is centred on the position: 64 wide at x 100 spans 68 to 132. The
            // saturated sums keep a position near the ends of the int range from overflowing.
            m_rect.left = saturatedSum(x, -(bitmap->getWidth() / 2));
            m_rect.right = saturatedSum(x, bitmap->getWidth() / 2);
            m_rect.top = saturatedSum(y, -(bitmap->getHeight() / 2));
            m_rect.bottom = saturatedSum(y, bitmap->getHeight() / 2);
        }
        // Paired with the release in the destructor and in setPrototype. This count is kept
        // besides the shared pointer's own.
        m_prototype->retain();
    }
}

CTokenInstance::~CTokenInstance()
{
    // The container must let go of the token before it is gone, or its motion list would step a
    // deleted object.
    if (m_container)
        m_container->stopMotion(this);
    if (m_prototype)
        m_prototype->release();
    if (gScriptState)
    {
        // Both events push the script object, so they must run before destroyScriptObject. The
        // package hears of the deletion first, then the token's own handler.
        firePackageEvent("onDelete", nullptr);
        fireOwnEvent("onDelete", nullptr);
    }
    destroyAllWidgets();
    destroyScriptObject();
    // Ends the cursor's hold on a drag of this token, which would otherwise outlive it.
    mouseCursor().releaseDragForToken(this);
}

void CTokenInstance::setPrototype(std::shared_ptr<CTokenPrototype> prototype)
{
    if (prototype == m_prototype)
        return;
    if (prototype)
        prototype->retain();
    if (m_prototype)
        m_prototype->release();
    m_prototype = std::move(prototype);
    // Without a new prototype the old path is kept, so the token still knows which picture it had.
    if (m_prototype)
        m_prototypePath = m_prototype->getPath();
    // These pictures belong to the old prototype, and getBitmap would go on returning the old
    // rotated one.
    m_rotatedBitmap.reset();
    m_highlightBitmap.reset();
    m_targetRingBitmap.reset();
    // Forced, because the index is the same but the picture to turn is new. Passed as a network
    // change so that no orientation message is sent for it.
    setOrientation(m_orientation, true, true);
}

void CTokenInstance::setContainer(CTokenContainer* container)
{
    if (container == m_container)
        return;
    // The old container stops stepping the token before the new one takes over; motionChanged then
    // starts it there if it still has somewhere to go.
    if (m_container)
        m_container->stopMotion(this);
    m_container = container;
    motionChanged();
}

bool CTokenInstance::bringPositionIntoRange(int& x, int& y)
{
    const bool movedX = bringIntoRange(x, kLowestPosition, kHighestPosition);
    const bool movedY = bringIntoRange(y, kLowestPosition, kHighestPosition);
    return movedX || movedY;
}

void CTokenInstance::setCurrentPosition(int x, int y)
{
    // Only the place where the token is drawn changes. The destination stays, so a token put
    // elsewhere sets off towards it again.
    m_currentX = x;
    m_currentY = y;
    motionChanged();
}

void CTokenInstance::clampPosition(int width, int height)
{
    // Only the upper edges are held here: on a width of 500 an x of 620 becomes 500, while a
    // negative one stays as it is.
    m_destinationX = std::min(m_destinationX, width);
    m_destinationY = std::min(m_destinationY, height);
    m_currentX = std::min(m_currentX, width);
    m_currentY = std::min(m_currentY, height);
    motionChanged();
}

// --- Motion ------------------------------------------------------------------------------------------------

void CTokenInstance::motionChanged()
{
    // Called after a change of position, destination, waypoints or container, so that a token with
    // a way to go is stepped. A token at rest is not handed over.
    if (m_container && !isAtRest())
        m_container->startMotion(this);
}

std::vector<std::pair<int, int>> CTokenInstance::getWaypoints() const
{
    std::vector<std::pair<int, int>> points;
    if (!m_hasWaypoint)
        return points;
    points.reserve(1 + m_laterWaypoints.size());
    points.emplace_back(m_waypointX, m_waypointY);
    // The later waypoints are stored last one first, so they are read backwards to give the order
    // in which the token passes them.
    points.insert(points.end(), m_laterWaypoints.rbegin(), m_laterWaypoints.rend());
    return points;
}

void CTokenInstance::setWaypoints(const std::vector<std::pair<int, int>>& points)
{
    // Points past the limit are dropped from the end, which keeps what writeUpdate sends within
    // the bound readPoints checks.
    const size_t count = std::min<size_t>(points.size(), kMaxPathPoints);
    m_hasWaypoint = count > 0;
    m_laterWaypoints.clear();
    if (m_hasWaypoint)
    {
        m_waypointX = points[0].first;
        m_waypointY = points[0].second;
        bringPositionIntoRange(m_waypointX, m_waypointY);
        // Stored in reverse so that dropWaypoint can take the next one off the back cheaply. For
        // A, B, C the next waypoint is A and the list holds C, B.
        m_laterWaypoints.assign(std::make_reverse_iterator(points.begin() + ptrdiff_t(count)),
                                std::make_reverse_iterator(points.begin() + 1));
        for (auto& [x, y] : m_laterWaypoints)
            bringPositionIntoRange(x, y);
    }
    motionChanged();
}

void CTokenInstance::dropWaypoint()
{
    // The last waypoint is done: from here on stepMotion heads for the destination.
    if (m_laterWaypoints.empty())
    {
        m_hasWaypoint = false;
        return;
    }
    m_waypointX = m_laterWaypoints.back().first;
    m_waypointY = m_laterWaypoints.back().second;
    m_laterWaypoints.pop_back();
}

bool CTokenInstance::stepMotion()
{
    // The waypoints come first, one after another, and the destination after them.
    const int goalX = m_hasWaypoint ? m_waypointX : m_destinationX;
    const int goalY = m_hasWaypoint ? m_waypointY : m_destinationY;
    if (m_currentX == goalX && m_currentY == goalY)
    {
        // Already standing on the goal: the waypoint is used up without a move. The result is
        // false for this step even if more waypoints or the destination are still ahead.
        if (m_hasWaypoint)
            dropWaypoint();
        return false;
    }
    // In 64 bits: positions from peers may lie anywhere in the int range.
    const int64_t dx = int64_t(goalX) - m_currentX;
    const int64_t dy = int64_t(goalY) - m_currentY;
    const auto d = int64_t(std::sqrt(double(dx) * double(dx) + double(dy) * double(dy)));
    if (d > 10)
    {
        // About 10 units along the straight line. From (0, 0) to (30, 40) the distance is 50 and
        // the step is (6, 8). After four steps 10 are left, which is no longer more than 10, so
        // the fifth lands exactly on the goal.
        m_currentX += int(dx * 10 / d);
        m_currentY += int(dy * 10 / d);
    }
    else
    {
        // Set rather than stepped, so the rounding of earlier steps never leaves the token beside
        // its goal. The waypoint is dropped in the same step.
        m_currentX = goalX;
        m_currentY = goalY;
        if (m_hasWaypoint)
            dropWaypoint();
    }
    // Without an explicit visibility the token looks the mask up at its new place.
    if (!m_visibilityExplicit)
        setVisibility(0, 0, true);
    return true;
}

void CTokenInstance::setSnappedPosition(int x, int y)
{
    m_snapped = true;
    m_snappedX = x;
    m_snappedY = y;
}

void CTokenInstance::resetInputState()
{
    m_dragging = false;
    m_pathMode = false;
    m_snapped = false;
    m_lastClick = 0;
}

// --- Events
// ----------------------------------------------------------------------------------------------------

bool CTokenInstance::fireOwnEvent(const char* eventName, const PushArgs& pushArgs)
{
    lua_State* L = gScriptState;
    if (!L)
        return false;
    // The stack is put back to this height afterwards, whatever the handler or the argument
    // callback leaves on it.
    const int top = lua_gettop(L);
    // Pushed twice: first as the object whose handler is called, then as that handler's first
    // argument. Only the arguments are counted, hence 1 plus what pushArgs pushes.
    pushScriptObject();
    pushScriptObject();
    int count = 1 + (pushArgs ? pushArgs(L) : 0);
    bool handled = fireEvent(L, eventName, count);
    lua_settop(L, top);
    return handled;
}

bool CTokenInstance::firePackageEvent(const char* eventName, const PushArgs& pushArgs)
{
    lua_State* L = gScriptState;
    ITokenPackageEvents* events = tokenPackageEventsSeam().get();
    if (!L || !events)
        return false;
    const int top = lua_gettop(L);
    // Pushed once here, as an argument only: the event goes to the package and not to the token's
    // own handlers.
    pushScriptObject();
    int count = 1 + (pushArgs ? pushArgs(L) : 0);
    bool handled = events->fireTokenEvent(L, eventName, count);
    lua_settop(L, top);
    return handled;
}

bool CTokenInstance::fireHandledEvent(const char* eventName, const PushArgs& pushArgs)
{
    // A token that a handler deleted is not touched again.
    std::weak_ptr<int> life = lifeToken();
    if (fireOwnEvent(eventName, pushArgs))
        return true;
    if (life.expired())
        return true;
    return firePackageEvent(eventName, pushArgs);
}

// --- Setters -----------------------------------------------------------------------------------------------

void CTokenInstance::tellContainer(bool fromNetwork)
{
    if (m_container)
        m_container->onTokensChanged(fromNetwork);
}

void CTokenInstance::sendField(ETokenUpdateField field)
{
    sendUpdate(int(field), nullptr);
}

void CTokenInstance::setPosition(int x, int y, bool fromNetwork)
{
    // A token without a container keeps its old place; nothing is stored or sent.
    if (!m_container)
        return;
    bringPositionIntoRange(x, y);
    m_container->onTokensChanged(fromNetwork);
    m_container->bringToTop(this);
    m_destinationX = x;
    m_destinationY = y;
    motionChanged();
    // Taken before the event, because a handler of onMove may delete the token. The position is
    // sent after it, so the message carries whatever the handler left in place.
    std::weak_ptr<int> life = lifeToken();
    fireOwnEvent("onMove", nullptr);
    if (life.expired())
        return;
    if (!fromNetwork)
        sendField(ETokenUpdateField::Position);
}

int CTokenInstance::normaliseOrientation(int index, int count, int previous)
{
    // Without any orientations there is nothing to wrap, so the previous index stays.
    if (count <= 0)
        return previous;
    // The remainder of a negative index is negative in C++, so it is lifted by one turn. With 8
    // orientations, 9 becomes 1 and -1 becomes 7.
    int orientation = index % count;
    return orientation < 0 ? orientation + count : orientation;
}

void CTokenInstance::setOrientation(int index, bool fromNetwork, bool force)
{
    if (!m_container)
        return;
    const int count = m_container->getOrientationCount();
    const int orientation = normaliseOrientation(index, count, m_orientation);
    // force is for callers that changed something else the turned picture depends on, such as the
    // prototype or the orientation mode, while the index stayed the same.
    if (!force && orientation == m_orientation)
        return;
    m_orientation = orientation;
    // Dropped first: at orientation 0 or in Facing mode no new one is made, and getBitmap falls
    // back to the prototype's own picture.
    m_rotatedBitmap.reset();
    if (m_prototype && m_prototype->getBitmap())
    {
        // In Facing mode the picture stays upright, as an arrow shows the direction instead.
        // Orientation 0 needs no turned copy.
        if (getOrientationMode() != int(ETokenOrientationMode::Facing) && m_orientation != 0 && count > 0)
            rebuildRotatedBitmap();
        m_container->onTokensChanged(fromNetwork);
    }
    if (!fromNetwork)
        sendField(ETokenUpdateField::Orientation);
}

int CTokenInstance::rotationDegrees(int orientation, int count)
{
    // Whole degrees for each step, with the sign turned round for CBitmap::rotate: orientation 3
    // of 8 gives -(45) * 3 = -135. The early test avoids a division by zero.
    return count > 0 ? -(360 / count) * orientation : 0;
}

void CTokenInstance::rebuildRotatedBitmap()
{
    CBitmap* source = m_prototype ? m_prototype->getBitmap() : nullptr;
    if (!source || !source->isCreated())
        return;
    // Turned as a copy, because the prototype's picture is not this token's alone. Starting from
    // the unturned source each time also keeps repeated turns from adding up their losses.
    auto rotated = std::make_unique<CBitmap>();
    rotated->copyFrom(*source);
    rotated->rotate(float(rotationDegrees(m_orientation, m_container->getOrientationCount())));
    m_rotatedBitmap = std::move(rotated);
}

void CTokenInstance::setName(const std::string& text, bool fromNetwork)
{
    // The wire carries a text up to its first NUL: every copy holds that much.
    const std::string name = text.substr(0, text.find('\0'));
    if (!m_container || name == m_name)
        return;
    if (name.size() > kMaxNameLength)
    {
        logMessage("Refused a name of " + std::to_string(name.size()) + " bytes for token " +
                       std::to_string(m_id) + ": a token's name holds at most " +
                       std::to_string(kMaxNameLength) + " bytes",
                   kLogRuntime, kLogWarning);
        return;
    }
    m_name = name;
    tellContainer(fromNetwork);
    if (!fromNetwork)
        sendField(ETokenUpdateField::Name);
}

void CTokenInstance::setModifiable(int modifiable, bool fromNetwork)
{
    // Callers may pass a masked flag bit such as 4, which must become 1 before it is compared with
    // the stored value.
    modifiable = modifiable ? 1 : 0;
    if (!m_container || modifiable == m_modifiable)
        return;
    m_modifiable = modifiable != 0;
    tellContainer(fromNetwork);
    if (!fromNetwork)
        sendField(ETokenUpdateField::Flags);
}

void CTokenInstance::setVisibility(int visible, int explicitly, bool fromNetwork)
{
    if (!m_container)
        return;
    visible = visible ? 1 : 0;
    explicitly = explicitly ? 1 : 0;
    // An explicit visibility is taken as given. Without one, the visible argument is ignored and
    // the mask at the token's place decides.
    if (explicitly)
    {
        if (m_visibilityExplicit && m_visible == visible)
            return;
    }
    else
    {
        // While the token is dragged, its drag anchor counts instead of its current place.
        visible = m_dragging ? m_container->isPointUnmasked(m_dragAnchorX, m_dragAnchorY)
                             : m_container->isPointUnmasked(m_currentX, m_currentY);
        visible = visible ? 1 : 0;
        // Nothing to do only when the mode matches as well: going from explicit to masked is
        // stored and sent even if the token looks the same.
        if (!m_visibilityExplicit && m_visible == visible)
            return;
    }
    // Kept from before the change, so the container can tell whether the token appeared or
    // vanished.
    const bool wasVisible = m_visible != 0;
    m_visible = visible;
    m_visibilityExplicit = explicitly;
    tellContainer(fromNetwork);
    // Players' copies gain or lose the token (only once it is placed).
    if (m_container->findToken(m_id) == this)
        m_container->onTokenVisibilityChanged(this, wasVisible);
    if (!fromNetwork)
        sendField(ETokenUpdateField::Flags);
}

void CTokenInstance::setActive(int active, bool fromNetwork, bool silent)
{
    active = active ? 1 : 0;
    if (!m_container || active == m_active)
        return;
    m_active = active != 0;
    tellContainer(fromNetwork);
    // The handler of onActivation may delete the token; without this check the send below would
    // use a dead object.
    std::weak_ptr<int> life = lifeToken();
    if (!silent)
        fireOwnEvent("onActivation", nullptr);
    if (!life.expired() && !fromNetwork)
        sendField(ETokenUpdateField::Active);
}

void CTokenInstance::setScale(float scale, bool fromNetwork, bool silent)
{
    // Zero and negative scales become the smallest one, so the token never vanishes or flips. A
    // NaN passes this test, as it compares false, and is turned away by isfinite below.
    if (scale <= 0.0f)
        scale = kSmallestScale;
    if (!m_container || scale == m_scale || !std::isfinite(scale))
        return;
    m_scale = scale;
    tellContainer(fromNetwork);
    std::weak_ptr<int> life = lifeToken();
    if (!silent)
    {
        // The package's handler gets the token alone; the token's own also gets its new scale.
        firePackageEvent("onScaleChanged", nullptr);
        if (life.expired())
            return;
        fireOwnEvent("onScaleChanged",
                     [scale](lua_State* L)
                     {
                         lua_pushnumber(L, scale);
                         return 1;
                     });
    }
    if (!life.expired() && !fromNetwork)
        sendField(ETokenUpdateField::Scale);
}

void CTokenInstance::setTarget(int id, bool targeted, bool fromNetwork)
{
    if (!m_container)
        return;
    // Setting a target that is already set, or clearing one that is not, ends here without an
    // event or a message.
    if (targeted == (m_targets.count(id) != 0))
        return;
    // Only a new target from this side needs the right to modify the token. Clearing is let
    // through, and so is a change from the network, where the sender has already been dealt with.
    if (targeted && !fromNetwork && !m_modifiable && !CTokenContainer::actsAsHost())
        return;
    // No copy reads more targets than the wire carries.
    if (targeted && m_targets.size() >= kMaxTargets)
        return;
    if (targeted)
        m_targets.insert(id);
    else
        m_targets.erase(id);
    // Kept in step with the set on each change, before handlers run that may ask for it.
    m_hasTargets = !m_targets.empty();
    m_container->onTokensChanged(fromNetwork);
    std::weak_ptr<int> life = lifeToken();
    fireTargetEvents(id, targeted);
    if (!life.expired() && !fromNetwork)
        sendField(ETokenUpdateField::Targets);
}

void CTokenInstance::fireTargetEvents(int id, bool targeted)
{
    if (!gScriptState || !m_container)
        return;
    CTokenInstance* target = m_container->findToken(id);
    std::weak_ptr<int> targetLife = target ? target->lifeToken() : std::weak_ptr<int>();
    std::weak_ptr<int> life = lifeToken();
    // Checks the target's life on each call, since the callback runs for two events and the first
    // handler may delete the target. The second event then gets nil in its place.
    auto pushTarget = [&](lua_State* L)
    {
        CTokenInstance* alive = targetLife.expired() ? nullptr : target;
        if (alive)
            alive->pushScriptObject();
        else
            lua_pushnil(L);
        lua_pushboolean(L, targeted);
        return 2;
    };
    // The package is told only of a target found in this container; the token's own handler also
    // hears of an id without a token, with nil as the target.
    if (target)
        firePackageEvent("onTargetUpdate", pushTarget);
    if (life.expired())
        return;
    fireOwnEvent("onTargetUpdate", pushTarget);
    // Last, the target's own handler hears that it was targeted. The first push is the object
    // whose handler runs; the three arguments are this token, the target and the flag. Both tokens
    // must still live, as both are pushed.
    if (target && !targetLife.expired() && !life.expired())
    {
        lua_State* L = gScriptState;
        const int top = lua_gettop(L);
        target->pushScriptObject();
        pushScriptObject();
        target->pushScriptObject();
        lua_pushboolean(L, targeted);
        fireEvent(L, "onTargetedUpdate", 3);
        lua_settop(L, top);
    }
}

bool CTokenInstance::setGridSize(int size, bool fromNetwork)
{
    // A token covers no more cells than the longest side a picture can have: the span it snaps to (cells
    // times the cell size) then fits the picture's coordinates.
    size = std::min(size, kMaxImageSide);
    // The result tells the caller whether the size changed. The container is not told here, and
    // the new size is sent only for a local change.
    if (size == m_gridSize)
        return false;
    m_gridSize = size;
    if (m_container && !fromNetwork)
        sendField(ETokenUpdateField::GridSize);
    return true;
}

void CTokenInstance::setTargets(const std::set<int>& ids)
{
    // Both differences are worked out before anything changes, because setTarget edits the set
    // they come from. From 1, 2, 3 to 2, 3, 4 only 1 is removed and 4 added, so the targets that
    // stay fire no event.
    std::vector<int> removed;
    std::set_difference(m_targets.begin(), m_targets.end(), ids.begin(), ids.end(),
                        std::back_inserter(removed));
    std::vector<int> added;
    std::set_difference(ids.begin(), ids.end(), m_targets.begin(), m_targets.end(),
                        std::back_inserter(added));
    std::weak_ptr<int> life = lifeToken();
    // Removals go first: with the set full, a new target would be refused until an old one has
    // made room.
    for (int id : removed)
    {
        if (life.expired())
            return;
        // Passed as a network change so that setTarget fires its events but sends nothing for each
        // id.
        setTarget(id, false, true);
    }
    for (int id : added)
    {
        if (life.expired())
            return;
        setTarget(id, true, true);
    }
}

void CTokenInstance::clearTargets()
{
    if (!m_container || m_targets.empty() || !(m_modifiable || CTokenContainer::actsAsHost()))
        return;
    std::weak_ptr<int> life = lifeToken();
    // Walks a copy, as setTarget erases from the set. The calls send nothing themselves; a single
    // message with the emptied list follows after the loop.
    for (int id : std::vector<int>(m_targets.begin(), m_targets.end()))
    {
        if (life.expired())
            return;
        setTarget(id, false, true);
    }
    if (!life.expired())
        sendField(ETokenUpdateField::Targets);
}

bool CTokenInstance::addUnderlay(const CTokenUnderlay& underlay)
{
    // Full: the underlay is not added. The bound is the one readUpdate checks and the size of the
    // largest message counts on.
    if (m_underlays.size() >= kMaxUnderlays)
        return false;
    m_underlays.push_back(underlay);
    return true;
}

// --- Pending path ------------------------------------------------------------------------------------------

void CTokenInstance::addPathPoint(int dx, int dy)
{
    // A point past the limit is ignored. The path is corrected again as a whole, because each step
    // is measured from the end of the one before.
    if (m_pendingPath.size() < kMaxPathPoints)
        m_pendingPath.emplace_back(dx, dy);
    bringPathIntoRange(m_destinationX, m_destinationY, m_pendingPath);
}

void CTokenInstance::setLastPathPoint(int dx, int dy)
{
    if (!m_pendingPath.empty())
        m_pendingPath.back() = {dx, dy};
    bringPathIntoRange(m_destinationX, m_destinationY, m_pendingPath);
}

void CTokenInstance::clearPath()
{
    m_pendingPath.clear();
}

void CTokenInstance::acceptMove()
{
    int x = m_destinationX;
    int y = m_destinationY;
    // Waypoints not yet reached stay in front, so a token still under way finishes its old route
    // before it takes the new one.
    std::vector<std::pair<int, int>> waypoints = getWaypoints();
    // Turns relative steps into absolute waypoints, starting at the destination and not at the
    // current place. From (100, 100) the steps (50, 0) and (0, 50) give the waypoints (150, 100)
    // and (150, 150), the last of which is also the new destination.
    for (const auto& offset : m_pendingPath)
    {
        if (offset.first == 0 && offset.second == 0)
            continue;
        x = saturatedSum(x, offset.first);
        y = saturatedSum(y, offset.second);
        bringPositionIntoRange(x, y);
        // Past the limit a point is left out of the waypoints but still moves the destination, so
        // the token goes straight there from the last waypoint kept.
        if (waypoints.size() < kMaxPathPoints)
            waypoints.emplace_back(x, y);
    }
    m_destinationX = x;
    m_destinationY = y;
    setWaypoints(waypoints);
    // Emptied before the send, because the Position field carries the pending path too and the
    // other copies must see it as used up.
    m_pendingPath.clear();
    tellContainer(false);
    sendField(ETokenUpdateField::Position);
}

// --- Replication -----------------------------------------------------------------------------------------

void CTokenInstance::writeUpdate(CNetMessage& message, int mask, bool withUnderlays) const
{
    // Writes the fields in the order readUpdate reads them; the two must be changed together, and
    // kLargestWholeUpdate with them.
    message.writeInt(mask);
    if (has(mask, ETokenUpdateField::Position))
    {
        message.writeInt(m_destinationX);
        message.writeInt(m_destinationY);
        message.writeInt(int(m_pendingPath.size()));
        for (const auto& offset : m_pendingPath)
        {
            message.writeInt(offset.first);
            message.writeInt(offset.second);
        }
        // The next waypoint counts as one besides the stored list. It is written first and the
        // list backwards, so the receiver gets them in walking order.
        message.writeInt(int(m_hasWaypoint ? 1 + m_laterWaypoints.size() : 0));
        if (m_hasWaypoint)
        {
            message.writeInt(m_waypointX);
            message.writeInt(m_waypointY);
        }
        for (auto point = m_laterWaypoints.rbegin(); point != m_laterWaypoints.rend(); ++point)
        {
            message.writeInt(point->first);
            message.writeInt(point->second);
        }
    }
    if (has(mask, ETokenUpdateField::Orientation))
    {
        // The token's own mode is sent, not the one getOrientationMode works out, so a token
        // without its own mode keeps following its container's default on each copy.
        message.writeInt(m_ownOrientationMode);
        message.writeInt(m_orientation);
    }
    if (has(mask, ETokenUpdateField::Scale))
        message.writeFloat(m_scale);
    if (has(mask, ETokenUpdateField::Name))
        message.writeString(m_name);
    if (has(mask, ETokenUpdateField::Flags))
    {
        // Four yes or no values travel in one number, so a change of any of them sends them all.
        int flags = (m_modifiable ? int(ETokenFlag::Modifiable) : 0) |
                    (m_activable ? int(ETokenFlag::Activable) : 0) |
                    (m_visible ? int(ETokenFlag::Visible) : 0) |
                    (m_visibilityExplicit ? int(ETokenFlag::VisibilityExplicit) : 0);
        message.writeInt(flags);
    }
    if (has(mask, ETokenUpdateField::Active))
        message.writeInt(m_active ? 1 : 0);
    if (has(mask, ETokenUpdateField::Targets))
    {
        message.writeInt(int(m_targets.size()));
        for (int id : m_targets)
            message.writeInt(id);
    }
    // The mask above may hold the Underlays bit although nothing is written here; the reader skips
    // the field by the same rule.
    if (has(mask, ETokenUpdateField::Underlays) && withUnderlays)
    {
        message.writeInt(int(m_underlays.size()));
        for (const CTokenUnderlay& underlay : m_underlays)
        {
            message.writeInt(underlay.size);
            message.writeDword(underlay.colour);
            message.writeInt(underlay.modeFlags);
        }
    }
    if (has(mask, ETokenUpdateField::GridSize))
        message.writeInt(m_gridSize);
}

void CTokenInstance::sendUpdate(int mask, CNetUser* user)
{
    if (!m_container)
        return;
    const bool host = CNetManager::isHost();
    // With neither role there is no one to send to, and the change simply stays local.
    if (!host && !CNetManager::isClient())
        return;
    CNetMessage message;
    // The code tells the two directions apart. Only the host's message carries underlay data.
    message.setCode(host ? "TOKUR" : "TOKUQ");
    message.writeString(m_container->getPath());
    message.writeInt(m_id);
    writeUpdate(message, mask, host);
    // The bounds keep every update within one message; one cut short is never sent.
    if (message.isWriteCut())
    {
        logMessage("A token update of token " + std::to_string(m_id) + " did not fit one message; not sent",
                   kLogNetwork, kLogError);
        return;
    }
    // A client always sends to the host, whatever user is given. The host sends to that one user
    // or, without one, to those who view the container.
    if (!host)
        CNetManager::sendToHost(message);
    else if (user)
        CNetManager::send(message, user);
    else
        m_container->sendToViewers(message, this);
}

std::string CTokenInstance::refuseClientUpdate(const STokenUpdate& update, bool tokensLocked) const
{
    // Checked before the lock: an unmodifiable token takes no change from a client, locked or not.
    if (!m_modifiable)
        return "a change of an unmodifiable token";
    if (!tokensLocked)
        return std::string();
    // Compares values and not just the mask, so an update that repeats the current place passes.
    // The pending path is not compared: a planned path does not move the token until it is
    // accepted.
    if (has(update.mask, ETokenUpdateField::Position) &&
        (update.destinationX != m_destinationX || update.destinationY != m_destinationY ||
         update.waypoints != getWaypoints()))
        return "a move of a locked token";
    if (has(update.mask, ETokenUpdateField::Orientation) &&
        (update.orientation != m_orientation || update.orientationMode != m_ownOrientationMode))
        return "a turn of a locked token";
    if (has(update.mask, ETokenUpdateField::Scale) && update.scale != m_scale)
        return "a scaling of a locked token";
    return std::string();
}

std::string CTokenInstance::applyClientUpdate(CNetMessage& message, bool tokensLocked)
{
    STokenUpdate update;
    // Read completely and then judged before anything is applied, so a refused update leaves the
    // token as it was. The reason goes back to the caller, whereas applyUpdate logs it itself.
    std::string refusal = readUpdate(message, false, update);
    if (!refusal.empty())
        return refusal;
    refusal = refuseClientUpdate(update, tokensLocked);
    if (refusal.empty())
        apply(update, true);
    return refusal;
}

void CTokenInstance::applyUpdate(CNetMessage& message, bool fromClient, const std::string& sender)
{
    STokenUpdate update;
    // Underlays are expected only from the host, matching what sendUpdate writes for each role.
    const std::string refusal = readUpdate(message, !fromClient, update);
    if (!refusal.empty())
    {
        logMessage("Bad token update dropped: " + refusal + " of token " + std::to_string(m_id) + " from " +
                       CNetManager::senderForLog(sender),
                   kLogNetwork, kLogWarning);
        return;
    }
    apply(update, fromClient);
}

void CTokenInstance::apply(const STokenUpdate& update, bool fromClient)
{
    if (!m_container)
        return;
    const bool host = CNetManager::isHost();
    // Checked here as well, since applyUpdate comes this way without refuseClientUpdate.
    if (host && fromClient && !m_modifiable)
        return;
    m_container->onTokensChanged(false);
    const int mask = update.mask;
    // The setters below fire events whose handlers may delete this token, so its life is tested
    // again after each of them that can.
    std::weak_ptr<int> life = lifeToken();
    if (has(mask, ETokenUpdateField::Position))
    {
        // The path and waypoints go in before setPosition, so a handler of onMove already sees the
        // whole new route.
        m_pendingPath = update.pendingPath;
        setWaypoints(update.waypoints);
        setPosition(update.destinationX, update.destinationY, true);
    }
    if (life.expired())
        return;
    if (has(mask, ETokenUpdateField::Orientation))
    {
        // The mode is stored first, as it decides whether setOrientation makes a turned picture.
        // The call is forced because the mode may change while the index does not.
        m_ownOrientationMode = update.orientationMode;
        setOrientation(update.orientation, true, true);
    }
    if (has(mask, ETokenUpdateField::Scale))
        setScale(update.scale, true, false);
    if (life.expired())
        return;
    if (has(mask, ETokenUpdateField::Name))
        setName(update.name, true);
    if (has(mask, ETokenUpdateField::Flags))
    {
        // Only the host decides who may modify a token.
        if (!fromClient)
            setModifiable(update.flags & int(ETokenFlag::Modifiable), true);
        // Without the explicit bit the sender's visible bit is ignored, and setVisibility looks at
        // the mask of this copy.
        setVisibility(update.flags & int(ETokenFlag::Visible),
                      update.flags & int(ETokenFlag::VisibilityExplicit), true);
    }
    // A client cannot make a token active; this field counts only when it comes from the host.
    if (has(mask, ETokenUpdateField::Active) && !fromClient)
        setActive(update.active, true, false);
    if (life.expired())
        return;
    if (has(mask, ETokenUpdateField::Targets))
        setTargets(update.targets);
    if (life.expired())
        return;
    if (has(mask, ETokenUpdateField::Underlays))
        m_underlays = update.underlays;
    if (has(mask, ETokenUpdateField::GridSize))
        setGridSize(update.gridSize, true);
    // The setters above sent nothing, so the host passes the change on here in one message. It
    // writes the token's values as they now stand, after ranges and handlers, and not the ones
    // received.
    if (host)
        sendUpdate(mask, nullptr);
}

// --- Reading -----------------------------------------------------------------------------------------------

int CTokenInstance::getOrientationMode() const
{
    // An own mode of 0 means that none is set, and the container's default applies.
    if (m_ownOrientationMode != 0)
        return m_ownOrientationMode;
    return m_container ? m_container->getDefaultOrientationMode() : 0;
}

CBitmap* CTokenInstance::getBitmap() const
{
    // A turned copy exists only for a turned token outside Facing mode; otherwise the shared
    // picture of the prototype is used.
    if (m_rotatedBitmap)
        return m_rotatedBitmap.get();
    return m_prototype ? m_prototype->getBitmap() : nullptr;
}

float CTokenInstance::getDisplayScale() const
{
    // Without a view, a container or a locked scale, the token is drawn at its own scale alone.
    if (!m_view || !m_container || !m_container->getScaleLock())
        return 1.0f;
    // With the scale locked, the factor follows the view's zoom relative to the lock scale: a zoom
    // of 2 with a lock scale of 0.5 gives 4.
    return m_view->getViewZoom() / m_container->getLockScale();
}

std::pair<int, int> CTokenInstance::getDisplaySize() const
{
    CBitmap* bitmap = getBitmap();
    if (!bitmap)
        return {0, 0};
    // A picture of 100 by 50 at token scale 1.5 and display scale 1 gives 150 by 75; fractions are
    // cut off.
    const float factor = getDisplayScale() * m_scale;
    return {int(float(bitmap->getWidth()) * factor), int(float(bitmap->getHeight()) * factor)};
}

bool CTokenInstance::mayUserModify() const
{
    return CTokenContainer::actsAsHost() || m_modifiable != 0;
}

void CTokenInstance::ownerRedraw()
{
    // Passes the flag for a network change, although no value of the token has changed, as this
    // call only asks for a new drawing.
    if (m_container)
        m_container->onTokensChanged(true);
}
