// A token's mouse, wheel and touch input, its radial menu and its highlight pictures.
#include "images/TokenInstance.h"

#include "base/Session.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "images/TokenContainer.h"
#include "images/TokenInterface.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/TouchGestures.h"
#include "protocol/NetManager.h"
#include "render/Bitmap.h"
#include "script/ScriptEngine.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/RadialMenu.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace qmplat;

namespace
{
// Turns input on a token into script events first and built-in actions second. Where the built-in
// action follows a script call, the code checks whether the handler claimed the event or destroyed
// the token, which a weak life token reveals. A drag runs from onDragStart, which records anchors,
// through onDrag into dragStep, and ends there or in onCaptureCancelled, which puts the anchors
// back. These methods share m_dragging, m_pathMode and m_pendingPath: a drag either moves the
// selected tokens or only edits a proposed path. The menu builders hand out command ids that
// onMenuCommand carries out, and the last part paints alpha masks into bitmaps cached per token.
constexpr int kCursorDefault = 155;
constexpr int kCursorMovable = 156;

// The orientation remembered at the start of a rotate gesture (one for all tokens).
int gGestureStartOrientation = 0;

// The button number scripts see for a button message.
int scriptButton(int code)
{
    switch (uint32_t(code))
    {
    case kWmLButtonDown:
    case kWmLButtonUp:
        return 1;
    case kWmMButtonDown:
    case kWmMButtonUp:
        return 2;
    default:
        return 3;
    }
}

int scriptButton(int code, uint32_t keyFlags)
{
    // An extra button's message names its button in the high word (1 or 2); the held-button bits say
    // nothing of which one was released.
    if (uint32_t(code) == kWmXButtonDown || uint32_t(code) == kWmXButtonUp)
    {
        // The shift leaves only the high word, so 0x00020000 gives 2 and scripts see button 5. A
        // word other than 1 or 2 falls back to 3, the same number scriptButton(code) gives for
        // codes it does not list.
        const uint32_t named = keyFlags >> 16;
        return named == 1 ? 4 : named == 2 ? 5 : 3;
    }
    return scriptButton(code);
}

std::string label(const char* key, const char* fallback)
{
    return gAssetManager.getStringResourceOr(key, fallback);
}

std::string icon(const char* first, const char* second = nullptr)
{
    return gAssetManager.pickExistingIcon(first, second, nullptr);
}

} // namespace

// The host may act even without a container or with the tokens locked. Anyone else needs a
// modifiable token in a container whose token lock is off. The wheel and touch handlers ask this,
// while dragging and the hover cursor ask mayUserModify instead.
bool CTokenInstance::mayMoveByMouse() const
{
    if (CTokenContainer::actsAsHost())
        return true;
    return m_modifiable && m_container && !m_container->getTokenLock();
}

// Returns false, leaving the outputs unset or the text empty, while a drag or a grabbed path end
// is in progress, when there is no picture, or when there is nothing to say. A hovered widget's
// text wins over the token's name, and a widget with empty text falls back to the name.
bool CTokenInstance::getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment)
{
    if (m_dragging || m_grabbedPathEnd || !getBitmap())
        return false;
    text.clear();
    if (m_hoverWidget)
        text = m_hoverWidget->getTooltipText();
    if (text.empty())
        text = m_name;
    if (text.empty())
        return false;
    anchorMode = 0;
    offset = UiPoint{0, 0};
    alignment = 0x2 | 0x10;
    return true;
}

IMouseTarget* CTokenInstance::hitTest(int x, int y)
{
    (void)x;
    (void)y;
    return nullptr;
}

// Gives the top left corner of the drawn token, not its centre. The stored destination is the
// centre in unzoomed map units, so it is scaled, shifted by the view origin and moved back by half
// the displayed size. With origin 10, zoom 2, destination 50 and a displayed width of 40, x is 10
// + 100 - 20 = 90. Without a view the raw destination is returned, with no centring.
void CTokenInstance::getPosition(UiPoint& out)
{
    if (!m_view)
    {
        out = UiPoint{m_destinationX, m_destinationY};
        return;
    }
    int originX = 0;
    int originY = 0;
    m_view->getViewOrigin(originX, originY);
    const float zoom = m_view->getViewZoom();
    const auto size = getDisplaySize();
    out.x = originX + int(float(m_destinationX) * zoom) - size.first / 2;
    out.y = originY + int(float(m_destinationY) * zoom) - size.second / 2;
}

// Runs the script events for a press or release, then the built-in click actions on release only.
// Right button messages are refused at once, so they reach neither the scripts nor the
// double-click timing. Every other message is reported as handled, even if no script wanted it.
EMouseResult CTokenInstance::onMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    const uint32_t message = uint32_t(code);
    if (message == kWmRButtonDown || message == kWmRButtonUp)
        return EMouseResult::NotHandled;
    // Taken before the first script call, because a handler may delete this token. After each call
    // whose result matters, expired() has to be tested before any member is touched.
    std::weak_ptr<int> life = lifeToken();
    auto pushView = [this](lua_State* L)
    {
        if (m_view)
            m_view->pushViewScriptObject(L);
        else
            lua_pushnil(L);
        return 1;
    };
    const bool down = message == kWmLButtonDown || message == kWmMButtonDown || message == kWmXButtonDown;
    if (message == kWmLButtonDown)
    {
        const uint64_t now = tickCount();
        // Zero means that no first click is waiting. A press that comes too late becomes the new
        // first click instead of completing a pair.
        if (m_lastClick == 0 || now - m_lastClick > qmplat::doubleClickTime())
        {
            m_lastClick = now;
        }
        else
        {
            // Cleared before the handler runs, so a third quick press starts a new pair and does
            // not count as another double click. If no script handles the double click, the press
            // goes on to onClickDown like any other.
            m_lastClick = 0;
            if (fireHandledEvent("onDoubleClick", pushView) || life.expired())
                return EMouseResult::Handled;
        }
    }
    const int button = scriptButton(code, keyFlags);
    auto pushButton = [&](lua_State* L)
    {
        lua_pushinteger(L, button);
        return 1 + pushView(L);
    };
    if (down)
    {
        fireHandledEvent("onClickDown", pushButton);
        return EMouseResult::Handled;
    }
    // The token holds the press: a release off it (closer than the drag distance) is no click, of any
    // button.
    if (m_view && !m_view->isTokenAt(*this, point.x, point.y))
        return EMouseResult::Handled;
    // A script that handles the release suppresses the selection, targeting, scale and path
    // actions below.
    if (fireHandledEvent("onClickRelease", pushButton) || life.expired())
        return EMouseResult::Handled;
    // A plain left click selects this token and passes on whether Shift was held. With Control it
    // toggles the token as a target instead and leaves selection alone.
    if (message == kWmLButtonUp && m_view)
    {
        if (keyFlags & kMkControl)
            m_view->toggleTargetOnClick(m_id);
        else
            m_view->selectTokenOnClick(this, (keyFlags & kMkShift) != 0);
    }
    else if (message == kWmMButtonUp && CTokenContainer::actsAsHost())
    {
        if (keyFlags & kMkControl)
            setScale(1.0f, false, false);
        else
            acceptMove();
    }
    return EMouseResult::Handled;
}

float CTokenInstance::wheelScale(float scale, int notches, bool wholeSteps)
{
    if (wholeSteps)
        return std::max(1.0f, std::floor(scale + float(notches)));
    return std::max(kSmallestScale, scale + 0.1f * float(notches));
}

EMouseResult CTokenInstance::onWheel(int code, uint32_t keyFlags, int notches, UiPoint point)
{
    (void)code;
    (void)point;
    if (!m_container)
        return EMouseResult::NotHandled;
    // Reported as handled although nothing changes, so a wheel turn over a token the user may not
    // move is swallowed here.
    if (!mayMoveByMouse())
        return EMouseResult::Handled;
    auto pushNotches = [notches](lua_State* L)
    {
        lua_pushinteger(L, notches);
        return 1;
    };
    std::weak_ptr<int> life = lifeToken();
    if (fireHandledEvent("onWheel", pushNotches) || life.expired())
        return EMouseResult::Handled;
    // Control scales, and Shift with it picks whole steps. Without Control the token turns, and a
    // positive notch count lowers the orientation number.
    if (keyFlags & kMkControl)
        setScale(wheelScale(m_scale, notches, (keyFlags & kMkShift) != 0), false, false);
    else
        setOrientation(m_orientation - notches, false, false);
    return EMouseResult::Handled;
}

// Begins either a path edit or a real move. Scripts are asked before the permission checks, so a
// handler can claim a drag the user would not be allowed to make. All anchors are recorded here,
// and both the steps in dragStep and a cancelled drag are worked out from them.
EMouseResult CTokenInstance::onDragStart(int code, uint32_t keyFlags, UiPoint point, UiPoint press)
{
    (void)code;
    if (!m_prototype)
        return EMouseResult::NotHandled;
    const int button = (keyFlags & kMkLButton) ? 1 : 2;
    auto pushButton = [button](lua_State* L)
    {
        lua_pushinteger(L, button);
        return 1;
    };
    // Rulesets up to version 2007 get the start of a drag under the name "onDrag", the same name
    // that the later steps use for all versions.
    const char* event = gSession.getRulesetVersion() <= 2007 ? "onDrag" : "onDragStart";
    std::weak_ptr<int> life = lifeToken();
    if (fireHandledEvent(event, pushButton) || life.expired())
        return EMouseResult::Handled;
    if (!mayUserModify() || !m_container || !m_view)
        return EMouseResult::NotHandled;
    if (m_dragging)
        return EMouseResult::Handled;
    // The anchor must be stored before any step changes the destination, since it is the only
    // record of where the token stood.
    m_dragAnchorX = m_destinationX;
    m_dragAnchorY = m_destinationY;
    m_dragging = true;
    // Dragging a token outside the current selection drops that selection, so the tokens selected
    // before do not travel along.
    if (m_view->getSelection().count(m_id) == 0 && !m_view->getSelection().empty())
        m_view->clearSelection();
    const bool client = CNetManager::isClient();
    // Path mode leaves the token where it is and edits m_pendingPath. It is chosen for a client
    // while tokens are locked, for a drag with Control or the middle button, and whenever a path
    // end was grabbed. It returns before any drag data is made, so a path cannot be dropped on
    // another target.
    if ((m_container->getTokenLock() && client) || (keyFlags & (kMkControl | kMkMButton)) || m_grabbedPathEnd)
    {
        // A grabbed path end extends the path already there, while any other path drag starts
        // afresh.
        if (!m_grabbedPathEnd)
            m_pendingPath.clear();
        const float zoom = m_view->getViewZoom();
        // Path points are offsets in map units, so the pointer's travel is divided by the zoom: 30
        // pixels at zoom 2 become 15. Adding one point now gives dragStep a last point to adjust
        // and onCaptureCancelled exactly one to remove.
        addPathPoint(int(float(point.x - press.x) / zoom), int(float(point.y - press.y) / zoom));
        m_pathMode = true;
        return EMouseResult::Handled;
    }
    m_dragPressX = press.x;
    m_dragPressY = press.y;
    // Slot 0 carries this token, the next slots the other selected tokens: a drop on another map moves
    // them all, a drop on the desktop floats the picture.
    std::unique_ptr<IDragDropData> data = makeDragData();
    // The drag goes on without data as well. The selected tokens below must still be marked and
    // anchored, and only the slot filling is skipped.
    if (data)
    {
        data->setType("token");
        data->setCurrentSlot(0);
        data->setTokenPrototype(m_prototype);
        data->setTokenInstance(this);
    }
    int slot = 0;
    for (int id : m_view->getSelection())
    {
        CTokenInstance* other = m_container->findToken(id);
        // An id may no longer have a token, and this token already sits in slot 0. The slot number
        // rises only for tokens really added, so the slots have no gaps.
        if (!other || other == this)
            continue;
        other->m_dragAnchorX = other->m_destinationX;
        other->m_dragAnchorY = other->m_destinationY;
        other->m_dragging = true;
        other->m_dragPressX = other->m_destinationX + press.x - m_dragAnchorX;
        other->m_dragPressY = other->m_destinationY + press.y - m_dragAnchorY;
        if (data)
        {
            data->setCurrentSlot(++slot);
            data->setTokenPrototype(other->m_prototype);
            data->setTokenInstance(other);
        }
    }
    if (data)
    {
        // Filling the slots left the last one current, so slot 0 is chosen again before the cursor
        // takes over ownership of the data.
        data->setCurrentSlot(0);
        mouseCursor().setDragData(std::move(data));
    }
    return EMouseResult::Handled;
}

void CTokenInstance::onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    if (!m_prototype)
        return;
    // Any code other than the drag start and a mouse move counts as the end of the drag, whichever
    // button was released.
    const bool end = code != kMouseCodeDragStart && uint32_t(code) != kWmMouseMove;
    const int button = (keyFlags & kMkLButton) ? 1 : 2;
    std::weak_ptr<int> life = lifeToken();
    if (end)
    {
        if (fireHandledEvent("onDragEnd", nullptr) || life.expired())
            return;
    }
    else
    {
        auto pushButton = [button](lua_State* L)
        {
            lua_pushinteger(L, button);
            return 1;
        };
        if (fireHandledEvent("onDrag", pushButton) || life.expired())
            return;
    }
    // The drag flag is tested after the script call, so steps are ignored if onDragStart never
    // began a drag or if the drag was cancelled meanwhile. This test also gives dragStep the
    // container and view that it uses without checking.
    if (!m_container || !m_view || !mayUserModify() || !m_dragging)
        return;
    dragStep(press, current, end);
}

// Undoes an unfinished drag without running the drop. The flag and the mode are cleared here, so a
// late onDrag call for the same drag has no further effect.
void CTokenInstance::onCaptureCancelled(uint32_t keyFlags)
{
    IMouseTarget::onCaptureCancelled(keyFlags);
    if (!m_dragging)
        return;
    m_dragging = false;
    m_snapped = false;
    if (m_pathMode)
    {
        // The point this drag added to the path goes; the token has not moved.
        if (!m_pendingPath.empty())
            m_pendingPath.pop_back();
        m_pathMode = false;
        if (m_container)
            m_container->onTokensChanged(false);
        return;
    }
    // This token is listed without a look at the selection, because it can be dragged while
    // nothing is selected. Others join only if they are still marked as dragging, since the
    // anchors of the rest belong to no current drag.
    std::vector<CTokenInstance*> moved{this};
    if (m_container && m_view)
    {
        for (int id : m_view->getSelection())
        {
            CTokenInstance* other = m_container->findToken(id);
            if (other && other != this && other->m_dragging)
                moved.push_back(other);
        }
    }
    for (CTokenInstance* token : moved)
    {
        token->m_dragging = false;
        token->m_snapped = false;
        // Destination and current position both return to the anchor, which leaves no distance
        // between them to travel.
        token->m_destinationX = token->m_currentX = token->m_dragAnchorX;
        token->m_destinationY = token->m_currentY = token->m_dragAnchorY;
        token->motionChanged();
    }
    if (m_container)
        m_container->onTokensChanged(false);
}

// Applies one pointer position, and with end set also finishes the drag. In path mode only the
// last path offset changes. Otherwise this token follows the pointer and the other dragged tokens
// keep their distance from it. A drop outside the view rectangle puts every token still alive back
// at its anchor.
void CTokenInstance::dragStep(UiPoint press, UiPoint point, bool end)
{
    const RECT viewRect = m_view->getViewRect();
    const bool inside = rectContains(viewRect, point.x, point.y);
    const float zoom = m_view->getViewZoom();
    if (m_pathMode)
    {
        if (inside && !m_pendingPath.empty())
        {
            int dx = int(float(point.x - press.x) / zoom);
            int dy = int(float(point.y - press.y) / zoom);
            setLastPathPoint(dx, dy);
            // Each path offset is relative to the point before it, so the end of the path is the
            // destination plus the sum of all of them.
            int endX = m_destinationX;
            int endY = m_destinationY;
            for (const auto& offset : m_pendingPath)
            {
                endX += offset.first;
                endY += offset.second;
            }
            int snappedX = endX;
            int snappedY = endY;
            m_view->snapPosition(nullptr, snappedX, snappedY);
            // The snapping correction goes into the last offset alone, so earlier points stay put.
            // With destination 100, an earlier offset of 20 and dx 33, the end is 153; if that
            // snaps to 150, the last offset becomes 33 + 150 - 153 = 30.
            setLastPathPoint(dx + snappedX - endX, dy + snappedY - endY);
        }
        else if (!inside)
        {
            // A zero offset makes the path end at its previous point while the pointer is outside
            // the view.
            setLastPathPoint(0, 0);
        }
        m_container->onTokensChanged(false);
        if (end)
        {
            // The path goes out once, when the drag ends. Until then the steps only notify the
            // container.
            sendField(ETokenUpdateField::Position);
            m_dragging = false;
        }
        m_snapped = false;
        m_pathMode = !end && m_pathMode;
        return;
    }
    int originX = 0;
    int originY = 0;
    m_view->getViewOrigin(originX, originY);
    // The inverse of getPosition without the half size, so the token's centre goes to the pointer:
    // pointer 110 with origin 10 and zoom 2 gives 50.
    m_destinationX = int(float(point.x - originX) / zoom);
    m_destinationY = int(float(point.y - originY) / zoom);
    // Cleared before each snapping, so the flag read at the drop cannot be left over from an
    // earlier step.
    m_snapped = false;
    m_view->snapPosition(this, m_destinationX, m_destinationY);
    motionChanged();
    std::vector<CTokenInstance*> others;
    for (int id : m_view->getSelection())
    {
        CTokenInstance* other = m_container->findToken(id);
        if (other && other != this && other->m_dragging)
            others.push_back(other);
    }
    for (CTokenInstance* other : others)
    {
        // Each token is placed from its own anchor plus this token's total shift, not from its
        // last position, so snapping errors do not add up. If this token went from 100 to 130, one
        // anchored at 200 goes to 230.
        other->m_destinationX = other->m_dragAnchorX + m_destinationX - m_dragAnchorX;
        other->m_destinationY = other->m_dragAnchorY + m_destinationY - m_dragAnchorY;
        other->m_snapped = false;
        m_view->snapPosition(other, other->m_destinationX, other->m_destinationY);
        other->motionChanged();
    }
    if (!end)
        return;
    // One entry for each entry of others, at the same index. They must be taken before the first
    // token is placed, because a move handler run for one token may delete another.
    std::vector<std::weak_ptr<int>> lives;
    for (CTokenInstance* other : others)
        lives.push_back(other->lifeToken());
    std::weak_ptr<int> life = lifeToken();
    // Copied to a local because placing this token may destroy it, and the loop over the others
    // still needs the value.
    const bool snapped = m_snapped;
    auto place = [&](CTokenInstance* token, bool useSnap)
    {
        // The target is read before the destination is reset below. Companions pass useSnap as
        // this token's own result, so they take their snapped places only if the dragged token
        // snapped too.
        const int x = useSnap && token->m_snapped ? token->m_snappedX : token->m_destinationX;
        const int y = useSnap && token->m_snapped ? token->m_snappedY : token->m_destinationY;
        token->m_currentX = token->m_destinationX;
        token->m_currentY = token->m_destinationY;
        // The setter sees the move as a change (it sends it), so the destination goes back first.
        token->m_destinationX = token->m_dragAnchorX;
        token->m_destinationY = token->m_dragAnchorY;
        std::weak_ptr<int> placed = token->lifeToken();
        token->setPosition(x, y, false);
        // An "onMove" handler may have deleted the token.
        if (!placed.expired())
            token->setCurrentPosition(x, y);
    };
    if (inside)
    {
        place(this, true);
        for (size_t i = 0; i < others.size(); ++i)
        {
            // The loop uses only locals, so the remaining tokens are still placed if this token
            // was deleted by its own handler.
            if (!lives[i].expired())
                place(others[i], snapped);
        }
    }
    else
    {
        m_destinationX = m_currentX = m_dragAnchorX;
        m_destinationY = m_currentY = m_dragAnchorY;
        motionChanged();
        for (size_t i = 0; i < others.size(); ++i)
        {
            if (lives[i].expired())
                continue;
            CTokenInstance* other = others[i];
            other->m_destinationX = other->m_currentX = other->m_dragAnchorX;
            other->m_destinationY = other->m_currentY = other->m_dragAnchorY;
            other->motionChanged();
        }
    }
    // Everything below writes to members, so a token deleted by a move handler has to stop here.
    if (life.expired())
        return;
    // The token now stands where the user dropped it or back at its anchor, so a path proposed
    // earlier no longer applies.
    m_pendingPath.clear();
    m_dragging = false;
    m_snapped = false;
    m_pathMode = false;
    for (size_t i = 0; i < others.size(); ++i)
    {
        if (!lives[i].expired())
            others[i]->m_dragging = false;
    }
    if (!inside)
        return;
    // The tokens jumped to their new places, so no motion step looks at the mask there: a token carried
    // out of the fog shows to the players, one carried into it hides.
    lives.push_back(life);
    // Both lists grow together so that their indexes still match and this token gets the same
    // treatment as the others.
    others.push_back(this);
    for (size_t i = 0; i < others.size(); ++i)
    {
        // A token with explicitly set visibility keeps it. The life check is repeated for each
        // token, as the calls before it may have had side effects.
        if (!lives[i].expired() && !others[i]->m_visibilityExplicit)
            others[i]->setVisibility(0, 0, false);
    }
}

// Scripts see the data first on every machine, but the built-in handling is for the host only. A
// dropped string renames this token, and other data is offered to the view at the same point,
// whose answer decides whether the drop counts as handled.
EMouseResult CTokenInstance::onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data)
{
    (void)code;
    (void)keyFlags;
    if (!data)
        return EMouseResult::NotHandled;
    auto pushData = [data](lua_State* L) { return data->pushScriptObject(L); };
    std::weak_ptr<int> life = lifeToken();
    if (fireHandledEvent("onDrop", pushData) || life.expired())
        return EMouseResult::Handled;
    if (!CTokenContainer::actsAsHost())
        return EMouseResult::NotHandled;
    if (data->isType("string"))
    {
        setName(data->getString(), false);
        return EMouseResult::Handled;
    }
    if (!m_view)
        return EMouseResult::NotHandled;
    return m_view->dropOnView(data, point.x, point.y) ? EMouseResult::Handled : EMouseResult::NotHandled;
}

// Only rotation has an effect. The permission test comes before the gesture test, so on a token
// the user may not move every gesture is swallowed, while on a movable one the other gestures are
// left unhandled.
EMouseResult CTokenInstance::onGesture(const SGestureInfo& info, UiPoint point)
{
    (void)point;
    if (!m_container)
        return EMouseResult::NotHandled;
    if (!mayMoveByMouse())
        return EMouseResult::Handled;
    if (info.id != kGestureRotate)
        return EMouseResult::NotHandled;
    if (info.flags & kGestureFlagBegin)
    {
        // Later messages are measured from this value and not from the current orientation,
        // otherwise each one would add the whole angle again.
        gGestureStartOrientation = m_orientation;
        return EMouseResult::Handled;
    }
    const double angle = rotateAngleFromArgument(info.arguments);
    const int count = m_container->getOrientationCount();
    // Converts the angle in radians to orientation steps and drops the fraction. With 8
    // orientations a quarter turn is 2 steps, so a start at 5 gives 3. Turning back before the end
    // undoes steps, because the start value stays fixed.
    const int orientation = gGestureStartOrientation - int(angle * count / (2.0 * std::numbers::pi));
    // Small movements often land on the same step, and those do not call the setter again.
    if (orientation != m_orientation)
        setOrientation(orientation, false, false);
    return EMouseResult::Handled;
}

void CTokenInstance::onHover(bool entered, UiPoint point)
{
    (void)point;
    auto pushEntered = [entered](lua_State* L)
    {
        lua_pushboolean(L, entered);
        return 1;
    };
    std::weak_ptr<int> life = lifeToken();
    // The package handler runs before the token's own, and either may delete the token, hence a
    // check after each. The cursor is set last, so it replaces one chosen by a handler.
    firePackageEvent("onHover", pushEntered);
    if (life.expired())
        return;
    fireOwnEvent("onHover", pushEntered);
    if (life.expired())
        return;
    if (entered)
        mouseCursor().setCursor(mayUserModify() ? kCursorMovable : kCursorDefault);
    else
        mouseCursor().setCursor(kCursorDefault);
}

// Finds the widget under the pointer and then tells the scripts the point in the token's own
// coordinates. The tooltip work comes first because the handlers may delete the token.
void CTokenInstance::onHoverUpdate(UiPoint point)
{
    if (!getBitmap())
        return;
    UiPoint corner;
    getPosition(corner);
    const float scale = getDisplayScale();
    // Measured from the top left corner and divided by the display scale: with corner 90, pointer
    // 130 and scale 2, x is 20.
    const int x = int(float(point.x - corner.x) / scale);
    const int y = int(float(point.y - corner.y) / scale);
    CBitmap* picture = getBitmap();
    RECT area{0, 0, int(float(picture->getWidth()) * m_scale), int(float(picture->getHeight()) * m_scale)};
    CWidgetBase* widget = widgetAt(x, y, area);
    // Moving to another widget, or off one, changes what getTooltip returns, so the old tip is
    // hidden and the waiting time starts again.
    if (widget != m_hoverWidget)
    {
        m_hoverWidget = widget;
        hideTooltip();
        startTooltipTimer();
    }
    auto pushPoint = [x, y](lua_State* L)
    {
        lua_pushinteger(L, x);
        lua_pushinteger(L, y);
        return 2;
    };
    std::weak_ptr<int> life = lifeToken();
    firePackageEvent("onHoverUpdate", pushPoint);
    if (!life.expired())
        fireOwnEvent("onHoverUpdate", pushPoint);
}

// --- Radial menu
// ---------------------------------------------------------------------------------------------

CRadialMenu* CTokenInstance::openRadialMenu()
{
    if (!m_view)
        return nullptr;
    // A null from createRadialMenu passes straight through, so a token without a container opens
    // no menu.
    return addRadialMenuItems(createRadialMenu());
}

// Offers only what the user may do now, judged by host role, token lock and modifiability. The
// menu comes from new and no pointer to it is kept here, so the caller receives ownership. The
// host's entries occupy places 0 to 7, and alternatives such as lock and unlock share a place.
CRadialMenu* CTokenInstance::createRadialMenu()
{
    if (!m_container || !m_view)
        return nullptr;
    auto* menu = new CRadialMenu();
    const bool host = CTokenContainer::actsAsHost();
    const bool locked = m_container->getTokenLock() != 0;
    if (host || (!locked && m_modifiable))
    {
        menu->setItem(2, icon("rotatecw"), kTokenMenuRotateRight, label("tokenrotatecw", "Rotate Right"), 0,
                      false);
        menu->setItem(6, icon("rotateccw"), kTokenMenuRotateLeft, label("tokenrotateccw", "Rotate Left"), 0,
                      false);
    }
    if (host)
    {
        if (CRadialMenu* sub =
                menu->addSubmenu(0, icon("deletetoken"), label("tokendelete", "Delete Token"), false))
        {
            sub->setItem(2, icon("deletealltokens"), kTokenMenuDeleteAll,
                         label("tokendeleteall", "Delete All Tokens"), 0, false);
            sub->setItem(6, icon("deletetoken"), kTokenMenuDelete,
                         label("tokendeleteone", "Delete This Token"), 0, false);
        }
        if (m_view->isViewSharable())
        {
            if (locked)
                menu->setItem(4, icon("unlocktoken"), kTokenMenuUnlock,
                              label("imagetokenunlock", "Unlock Tokens"), 0, false);
            else
                menu->setItem(4, icon("locktoken"), kTokenMenuLock, label("imagetokenlock", "Lock Tokens"), 0,
                              false);
        }
        // A move can be accepted only while tokens are locked and a path is pending, which is the
        // state a client's drag under the lock creates.
        if (locked && !m_pendingPath.empty())
            menu->setItem(3, icon("tokenacceptmove", "pointer"), kTokenMenuAcceptMove,
                          label("tokenacceptmove", "Accept Move"), 0, false);
        if (m_scale != 1.0f)
            menu->setItem(1, icon("tokenresetscale", "minimize"), kTokenMenuResetScale,
                          label("tokenresetscale", "Reset individual token scale"), 0, false);
        if (CRadialMenu* sub = menu->addSubmenu(7, icon("tokenvisibility", "lockvisibilityon"),
                                                label("tokenvisibility", "Visibility"), false))
        {
            // The submenu leaves out the state already in force, so it holds two entries in each
            // case. Without explicit visibility it offers hidden and visible; with it, the mask
            // and the opposite of the present setting.
            if (m_visibilityExplicit)
                sub->setItem(7, icon("maskvisibility"), kTokenMenuVisibilityMask,
                             label("tokenvisibilitymask", "Mask Sensitive Visibility"), 0, false);
            if (!m_visibilityExplicit || m_visible)
                sub->setItem(6, icon("lockvisibilityoff"), kTokenMenuAlwaysHidden,
                             label("tokenvisibilityoff", "Set Always Invisible"), 0, false);
            if (!m_visibilityExplicit || !m_visible)
                sub->setItem(0, icon("lockvisibilityon"), kTokenMenuAlwaysVisible,
                             label("tokenvisibilityon", "Set Always Visible"), 0, false);
        }
        if (m_container->getScaleLock())
            menu->setItem(5, icon("unlockzoom"), kTokenMenuScaleLock,
                          label("imagetokenzoomunlock", "Release Token Scale"), 0, false);
        else
            menu->setItem(5, icon("lockzoom"), kTokenMenuScaleLock,
                          label("imagetokenzoomlock", "Lock Token Scale"), 0, false);
    }
    else if (!locked && m_modifiable)
    {
        // The single entry inside the submenu serves as the confirmation, so deleting takes two
        // choices.
        if (CRadialMenu* sub =
                menu->addSubmenu(0, icon("deletetoken"), label("tokendelete", "Delete Token"), false))
            sub->setItem(6, icon("deletetoken"), kTokenMenuDelete, label("deleteconfirm", "Confirm Delete"),
                         0, false);
    }
    return menu;
}

CRadialMenu* CTokenInstance::addRadialMenuItems(CRadialMenu* menu)
{
    if (!menu)
        return nullptr;
    if (m_view)
    {
        // The view's target may hand back a different menu or none, so the result replaces the
        // pointer and is tested again. The entries registered for this token go in last.
        if (IMouseTarget* parent = m_view->getViewTarget())
            menu = parent->addRadialMenuItems(menu);
    }
    if (menu && !m_menuItems.empty())
        addRegisteredMenuItems(menu, m_menuItems);
    return menu;
}

void CTokenInstance::onMenuCommand(int itemId)
{
    if (!m_container || !m_view)
        return;
    const bool host = CTokenContainer::actsAsHost();
    switch (itemId)
    {
    case kTokenMenuDelete:
        // The lock is tested again here because it may have been set after the menu was opened.
        if (!host && m_container->getTokenLock())
            return;
        // The token may be gone after this call, so the method returns without touching a member.
        m_container->deleteToken(m_id, false, true);
        return;
    case kTokenMenuDeleteAll:
        m_container->deleteAllTokens(false);
        return;
    case kTokenMenuUnlock:
        m_container->setTokenLock(0);
        return;
    case kTokenMenuLock:
        m_container->setTokenLock(1);
        return;
    case kTokenMenuRotateRight:
        setOrientation(m_orientation + 1, false, false);
        return;
    case kTokenMenuRotateLeft:
        setOrientation(m_orientation - 1, false, false);
        return;
    case kTokenMenuAcceptMove:
        acceptMove();
        return;
    case kTokenMenuScaleLock:
        // One command serves both directions. Locking stores the view's present zoom as the scale
        // to hold, and unlocking passes 1.
        if (m_container->getScaleLock())
            m_container->setScaleLock(0, 1.0f);
        else
            m_container->setScaleLock(1, m_view->getViewZoom());
        return;
    case kTokenMenuVisibilityMask:
        if (host)
            setVisibility(m_visible, 0, false);
        return;
    case kTokenMenuAlwaysHidden:
        if (host)
            setVisibility(0, 1, false);
        return;
    case kTokenMenuAlwaysVisible:
        if (host)
            setVisibility(1, 1, false);
        return;
    case kTokenMenuResetScale:
        if (host)
            setScale(1.0f, false, false);
        return;
    default:
        return;
    }
}

void CTokenInstance::onMenuSelection(const std::vector<int>& path)
{
    // The push only tests whether the token already has a script object, and the pop below takes
    // that one value off again to keep the Lua stack balanced. Without such an object no handler
    // is called.
    if (!gScriptState || !pushExistingScriptObject())
        return;
    lua_pop(gScriptState, 1);
    fireOwnEvent("onMenuSelection", [&path](lua_State* L) { return pushMenuSelection(L, path); });
}

// --- Highlight pictures
// -------------------------------------------------------------------------------------

namespace
{
// Xiaolin Wu's circle: per column the edge height, its coverage shared by the two pixels at the edge,
// mirrored into all eight octants. Edge pixels are written only where nothing is yet; inside is opaque.
void drawWuCircle(std::vector<uint8_t>& alpha, int side, int radius, bool fillInside)
{
    // With an odd side of 2r + 1 this is the exact middle pixel: side 11 gives 5, with five pixels
    // on either side.
    const int centre = side / 2;
    auto plot = [&](int x, int y, uint8_t value, bool inner)
    {
        const int px = centre + x;
        const int py = centre + y;
        // Circles may reach past the square, and the pixels outside it are dropped instead of
        // being written beyond the vector.
        if (px < 0 || py < 0 || px >= side || py >= side)
            return;
        uint8_t& target = alpha[size_t(py) * size_t(side) + size_t(px)];
        if (inner)
            target = 255;
        else if (target == 0)
            target = value;
    };
    auto plot8 = [&](int a, int b, uint8_t value, bool inner)
    {
        plot(a, b, value, inner);
        plot(-a, b, value, inner);
        plot(a, -b, value, inner);
        plot(-a, -b, value, inner);
        plot(b, a, value, inner);
        plot(-b, a, value, inner);
        plot(b, -a, value, inner);
        plot(-b, -a, value, inner);
    };
    const double r2 = double(radius) * radius;
    // One octant is enough, as plot8 mirrors it. The extra column past the diagonal closes the
    // seam where the octants meet.
    for (int k = 0; double(k) <= double(radius) / std::sqrt(2.0) + 1.0; ++k)
    {
        // Keeps the square root from getting a negative number. With radius 0 the loop bound still
        // lets k reach 1.
        if (double(k) * k > r2)
            break;
        // The edge lies between the pixels lower and lower + 1, which share its coverage.
        const double h = std::sqrt(r2 - double(k) * k);
        const int lower = int(std::floor(h));
        const double fraction = h - double(lower);
        // For radius 5 and k = 2, h is about 4.58, so pixel 4 gets 106 and pixel 5 gets 149, which
        // together make 255. A whole h, as at k = 0, puts everything on the lower pixel.
        plot8(k, lower, uint8_t(std::lround((1.0 - fraction) * 255.0)), false);
        plot8(k, lower + 1, uint8_t(std::lround(fraction * 255.0)), false);
        if (fillInside)
        {
            for (int j = 0; j < lower; ++j)
                plot8(k, j, 255, true);
        }
    }
}

std::unique_ptr<CBitmap> bitmapFromAlpha(const std::vector<uint8_t>& alpha, int side)
{
    auto bitmap = std::make_unique<CBitmap>();
    // A device bitmap: the highlight is drawn, so it needs a texture.
    if (!bitmap->create(side, side, false, false) || !bitmap->lock())
        return bitmap;
    for (int y = 0; y < side; ++y)
    {
        // The colour is plain white and the shape lives only in the top byte, so coverage 128
        // becomes 0x80FFFFFF.
        for (int x = 0; x < side; ++x)
            bitmap->setPixel(x, y, (uint32_t(alpha[size_t(y) * size_t(side) + size_t(x)]) << 24) | 0xFFFFFFu);
    }
    bitmap->unlock();
    return bitmap;
}

} // namespace

std::vector<uint8_t> CTokenInstance::discAlpha(int radius, int side)
{
    std::vector<uint8_t> alpha(size_t(side) * size_t(side), 0);
    drawWuCircle(alpha, side, radius, true);
    return alpha;
}

// Subtracts the inner disc from the outer one, which leaves soft edges on both sides of the band.
// A pixel with 255 outside and 106 inside keeps 149, and the clamp stops a negative difference
// from wrapping round to a large byte.
std::vector<uint8_t> CTokenInstance::ringAlpha(int outer, int inner, int side)
{
    std::vector<uint8_t> outerDisc = discAlpha(outer, side);
    std::vector<uint8_t> innerDisc = discAlpha(inner, side);
    std::vector<uint8_t> alpha(outerDisc.size(), 0);
    for (size_t i = 0; i < alpha.size(); ++i)
        alpha[i] = uint8_t(std::max(0, int(outerDisc[i]) - int(innerDisc[i])));
    return alpha;
}

// Built on the first request and then reused, so a later change of the prototype's radius does not
// show while the cached bitmap exists. Returns null as long as the prototype has no picture, and
// tries again next time. The token keeps ownership of the returned pointer.
CBitmap* CTokenInstance::getHighlightBitmap()
{
    if (!m_highlightBitmap && m_prototype && m_prototype->getBitmap())
    {
        const int r = m_prototype->getOpaqueRadius() + 5;
        // An opaque radius of 20 gives r = 25, a disc of radius 24 and a side of 51. The spare
        // pixel leaves room for the soft edge, which can spill one pixel beyond the radius.
        m_highlightBitmap = bitmapFromAlpha(discAlpha(r - 1, 2 * r + 1), 2 * r + 1);
    }
    return m_highlightBitmap.get();
}

CBitmap* CTokenInstance::getTargetRingBitmap()
{
    if (!m_targetRingBitmap && m_prototype && m_prototype->getBitmap())
    {
        const int r = m_prototype->getOpaqueRadius() + 5;
        // For r = 25 this is a band between radii 25 and 23 on the same 51 pixel square as the
        // highlight, so both pictures share a centre.
        m_targetRingBitmap = bitmapFromAlpha(ringAlpha(r, r - 2, 2 * r + 1), 2 * r + 1);
    }
    return m_targetRingBitmap.get();
}
