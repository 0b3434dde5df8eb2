// The control base's mouse events: presses and releases with double clicks, drags, drops, the wheel,
// menu selections and hovering, each handed to the script function of the control that handles it.
#include "windows/WindowControl.h"

#include "platform/Clock.h"
#include "script/ScriptEngine.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

namespace
{
// These are the Windows mouse message numbers, and the left button flag below is the matching key
// state bit.
constexpr int kWmMouseMove = 512;
constexpr int kWmLButtonDown = 513;
constexpr int kWmLButtonUp = 514;
constexpr int kWmRButtonDown = 516;
constexpr int kWmRButtonUp = 517;
constexpr int kWmMButtonDown = 519;
constexpr int kWmMButtonUp = 520;
constexpr int kWmXButtonDown = 523;
constexpr int kWmXButtonUp = 524;
constexpr uint32_t kMkLButton = 0x0001;

// Turns a message into the button number scripts see: 1 for left, 2 for middle, 4 and 5 for the
// extra buttons and 3 for anything else.
int scriptButton(int code, uint32_t keyFlags)
{
    switch (code)
    {
    case kWmLButtonDown:
    case kWmLButtonUp:
        return 1;
    case kWmMButtonDown:
    case kWmMButtonUp:
        return 2;
    default:
    {
        // The extra buttons share one message; which one it was is in the upper 16 bits, so flags
        // of 0x00020000 give 2 and thus button 5.
        const uint32_t which = keyFlags >> 16;
        return which == 1 ? 4 : which == 2 ? 5 : 3;
    }
    }
}

// Pushes two numbers, relative to origin: a point at 110,45 with the control at 100,40 gives 10
// and 5. Callers must count both in their argument total.
void pushPoint(lua_State* L, UiPoint point, UiPoint origin)
{
    lua_pushnumber(L, point.x - origin.x);
    lua_pushnumber(L, point.y - origin.y);
}
} // namespace

// Handles presses and releases of all buttons but the right one. A script can destroy the control
// in any handler, so after each call scope.survives() is asked before a member is touched.
EMouseResult CWindowControl::onMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    if (code == kWmRButtonDown || code == kWmRButtonUp)
        return EMouseResult::NoHandler;
    CEventScope scope(this);
    // Stored before any handler runs, so the points passed to scripts refer to where the control
    // was when the event arrived.
    getPosition(m_eventPosition);
    const bool press = code == kWmLButtonDown || code == kWmMButtonDown || code == kWmXButtonDown;
    const int button = scriptButton(code, keyFlags);
    lua_State* L = gScriptState;
    EMouseResult result = EMouseResult::NoHandler;
    if (code == kWmLButtonDown)
    {
        // A read-only control never shows as pressed, though its handlers still run.
        if (!m_pressed && !isReadOnly(false))
        {
            m_pressed = true;
            invalidateWindow();
        }
        const uint64_t now = qmplat::tickCount();
        if (m_doubleClick.isDoubleClick(now))
        {
            // Cleared first, so that a double click answered by the script leaves no press behind
            // for the next one to pair with.
            m_doubleClick.clear();
            if (pushScriptFunction("onDoubleClick"))
            {
                pushPoint(L, point, m_eventPosition);
                result = callEventFunction(2);
                if (!scope.survives())
                    return EMouseResult::Handled;
                // An answer ends the event here and onClickDown is not called. If the handler
                // moved the mouse target elsewhere, the event counts as handled so that nobody
                // continues with it.
                if (result != EMouseResult::NoHandler)
                    return getCurrentMouseTarget() == this ? result : EMouseResult::Handled;
            }
        }
        // Also reached by a double click that got no answer, which then goes on as an ordinary
        // press.
        m_doubleClick.setPress(now);
    }
    if (!press)
    {
        // The control holds the press: a release off it (closer than the drag distance) is no click. The
        // script still hears the release; what the press started ends as a cancelled one does, and no
        // control acts on it.
        const bool over = isOver(point);
        if (code == kWmLButtonUp && m_pressed)
        {
            // Cleared before the script runs, so a handler that queries or destroys the control
            // meets it already released.
            m_pressed = false;
            invalidateWindow();
        }
        if (pushScriptFunction("onClickRelease"))
        {
            lua_pushnumber(L, button);
            pushPoint(L, point, m_eventPosition);
            result = callEventFunction(3);
        }
        if (!scope.survives())
            return EMouseResult::Handled;
        if (!over)
        {
            onCaptureCancelled(keyFlags);
            return EMouseResult::Handled;
        }
        // Without a capture target after the handler, the press no longer belongs to anyone, and
        // the release is reported as handled.
        return gCaptureTarget ? result : EMouseResult::Handled;
    }
    if (pushScriptFunction("onClickDown"))
    {
        lua_pushnumber(L, button);
        pushPoint(L, point, m_eventPosition);
        result = callEventFunction(3);
    }
    if (!scope.survives())
        return EMouseResult::Handled;
    return getCurrentMouseTarget() == this ? result : EMouseResult::Handled;
}

EMouseResult CWindowControl::onWheel(int, uint32_t, int notches, UiPoint point)
{
    CEventScope scope(this);
    getPosition(m_eventPosition);
    EMouseResult result = EMouseResult::NoHandler;
    if (pushScriptFunction("onWheel"))
    {
        lua_State* L = gScriptState;
        lua_pushnumber(L, notches);
        pushPoint(L, point, m_eventPosition);
        result = callEventFunction(3);
    }
    if (!scope.survives())
        return EMouseResult::Handled;
    return result;
}

// Calls the drag handler with button, x, y and the drag data, then hands data the script filled in
// to the mouse cursor. The caller must have set m_eventPosition and hold the event scope.
EMouseResult CWindowControl::runDragHandler(int code, uint32_t keyFlags, UiPoint current)
{
    // Controls below version 2008 get "onDrag" for the start of a drag as well.
    const char* name = code == kMouseCodeDragStart && m_version >= 2008 ? "onDragStart" : "onDrag";
    if (!pushScriptFunction(name))
        return EMouseResult::NoHandler;
    lua_State* L = gScriptState;
    std::unique_ptr<IDragDropData>& pending = pendingDragData();
    if (!pending)
        pending = makeDragData();
    lua_pushnumber(L, (keyFlags & kMkLButton) ? 1 : 2);
    pushPoint(L, current, m_eventPosition);
    // The nil keeps the argument count at four when there is no data object to push.
    if (!pending || pending->pushScriptObject(L) < 1)
        lua_pushnil(L);
    const EMouseResult result = callEventFunction(4);
    // Fetched again because the script may have changed the pending data meanwhile. Data still of
    // type "none" means nothing is being dragged, and it is dropped.
    std::unique_ptr<IDragDropData>& after = pendingDragData();
    if (after && !after->isType("none"))
        mouseCursor().setDragData(std::move(after));
    else
        after.reset();
    return result;
}

EMouseResult CWindowControl::onDragStart(int, uint32_t keyFlags, UiPoint press, UiPoint)
{
    CEventScope scope(this);
    getPosition(m_eventPosition);
    // The script gets the point where the button went down, not the one the mouse has reached
    // since.
    const EMouseResult result = runDragHandler(kMouseCodeDragStart, keyFlags, press);
    if (!scope.survives())
        return EMouseResult::Handled;
    return result;
}

// Start and move codes go to the drag handler; any other code ends the drag.
void CWindowControl::onDrag(int code, uint32_t keyFlags, UiPoint, UiPoint current)
{
    CEventScope scope(this);
    getPosition(m_eventPosition);
    if (code == kMouseCodeDragStart || code == kWmMouseMove)
    {
        runDragHandler(code, keyFlags, current);
        return;
    }
    if (m_pressed)
    {
        // The press ends with the drag, before the script hears of it.
        m_pressed = false;
        invalidateWindow();
    }
    if (pushScriptFunction("onDragEnd"))
    {
        lua_State* L = gScriptState;
        // At the end the data comes from the cursor, where runDragHandler put it, and no longer
        // from the pending slot.
        IDragDropData* data = mouseCursor().getDragData();
        if (!data || data->pushScriptObject(L) < 1)
            lua_pushnil(L);
        callEventFunction(1);
    }
}

void CWindowControl::onCaptureCancelled(uint32_t)
{
    onPressTakenElsewhere();
}

// Ends the pressed look without telling the script; repeated calls do nothing.
void CWindowControl::onPressTakenElsewhere()
{
    if (!m_pressed)
        return;
    m_pressed = false;
    invalidateWindow();
}

bool CWindowControl::isButtonRelease(int code)
{
    return code == kWmLButtonUp || code == kWmRButtonUp || code == kWmMButtonUp || code == kWmXButtonUp;
}

EMouseResult CWindowControl::onDrop(int, uint32_t, UiPoint point, IDragDropData* data)
{
    // An empty drop never reaches the script.
    if (!data || data->isType("none"))
        return EMouseResult::NoHandler;
    CEventScope scope(this);
    getPosition(m_eventPosition);
    EMouseResult result = EMouseResult::NoHandler;
    if (pushScriptFunction("onDrop"))
    {
        lua_State* L = gScriptState;
        pushPoint(L, point, m_eventPosition);
        if (data->pushScriptObject(L) < 1)
            lua_pushnil(L);
        result = callEventFunction(3);
    }
    if (!scope.survives())
        return EMouseResult::Handled;
    return result;
}

void CWindowControl::onMenuSelection(const std::vector<int>& path)
{
    CEventScope scope(this);
    if (!pushScriptFunction("onMenuSelection"))
        return;
    // The number of arguments depends on the path, so the count comes from the function that
    // pushes them.
    callEventFunction(pushMenuSelection(gScriptState, path));
}

void CWindowControl::onHover(bool entered, UiPoint)
{
    CEventScope scope(this);
    callScriptFunction("onHover", entered);
    // The handler may have destroyed the control or changed the hover target; the cursor is then
    // no longer this control's to set.
    if (!scope.survives() || getHoverTarget() != this)
        return;
    if (entered)
        mouseCursor().setCursor(m_hoverCursor        ? m_hoverCursor
                                : m_classHoverCursor ? m_classHoverCursor
                                                     : kCursorArrow);
    else
        mouseCursor().setCursor(kCursorArrow);
    invalidateWindow();
}

void CWindowControl::onHoverUpdate(UiPoint point)
{
    CEventScope scope(this);
    getPosition(m_eventPosition);
    if (pushScriptFunction("onHoverUpdate"))
    {
        pushPoint(gScriptState, point, m_eventPosition);
        callEventFunction(2);
    }
    if (!scope.survives() || getHoverTarget() != this)
        return;
    // Chosen again at every update, so a cursor that the script changes while the mouse rests on
    // the control shows at the next movement.
    mouseCursor().setCursor(m_hoverCursor        ? m_hoverCursor
                            : m_classHoverCursor ? m_classHoverCursor
                                                 : kCursorArrow);
}

namespace
{
// After the base's handling: settled when the control went away (the event counts as handled) or a
// handler gave an answer.
bool settledBy(const CMouseTargetRef& self, EMouseResult& result)
{
    if (!self.get())
    {
        result = EMouseResult::Handled;
        return true;
    }
    return result != EMouseResult::NoHandler;
}
} // namespace

// Lets a derived control run the base handling first and continue only on false. The reference is
// taken beforehand because the script may destroy the control, after which only the reference may
// be asked.
bool CWindowControl::mouseButtonSettled(int code, uint32_t keyFlags, UiPoint point, EMouseResult& result)
{
    const CMouseTargetRef self = ref();
    // The qualified call runs the base's version even where a derived class overrides it;
    // otherwise an override using this helper would call itself.
    result = CWindowControl::onMouseButton(code, keyFlags, point);
    return settledBy(self, result);
}

bool CWindowControl::dragStartSettled(int code, uint32_t keyFlags, UiPoint press, UiPoint current,
                                      EMouseResult& result)
{
    const CMouseTargetRef self = ref();
    result = CWindowControl::onDragStart(code, keyFlags, press, current);
    return settledBy(self, result);
}

bool CWindowControl::dropSettled(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data,
                                 EMouseResult& result)
{
    const CMouseTargetRef self = ref();
    result = CWindowControl::onDrop(code, keyFlags, point, data);
    return settledBy(self, result);
}
