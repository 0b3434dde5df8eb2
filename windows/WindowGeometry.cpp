// What a window does on the desktop: moving, sizing, minimizing and closing it, and the mouse behaviour
// of a top-level window (bringing it to the front, dragging it to move or resize, drops, hovering, its
// tooltip while minimized).
#include "windows/WindowInstance.h"

#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "render/Bitmap.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/DesktopPanel.h"
#include "windows/DragDataSeam.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowStack.h"

#include <lua.hpp>

#include <utility>

namespace
{
// Bit tested in the key flags of a drag. These values match the Windows constants MK_CONTROL,
// WM_MOUSEMOVE, WM_RBUTTONDOWN, WM_RBUTTONUP and WM_LBUTTONUP.
constexpr uint32_t kKeyControl = 8;
constexpr int kMouseMove = 512;
constexpr int kRightDown = 516;
constexpr int kRightUp = 517;
constexpr int kLeftUp = 514;
// Width of the resize zones along the bottom and right edges.
constexpr int kResizeZone = 10;

// Copies the list as references whose get() yields null once the target is gone. A loop over the
// copy survives controls being removed or destroyed by a handler it triggers; controls added
// meanwhile are not visited.
std::vector<CMouseTargetRef> controlSnapshot(const std::vector<CWindowControl*>& controls)
{
    std::vector<CMouseTargetRef> snapshot;
    snapshot.reserve(controls.size());
    for (CWindowControl* control : controls)
        snapshot.push_back(control->ref());
    return snapshot;
}
} // namespace

// Shifts the window by a distance, not to a position. invalidateRects asks for repainting of the
// area left behind as well as the new one.
void CWindowInstance::move(int dx, int dy, bool invalidateRects)
{
    if (m_panel)
    {
        // The panel moves; the desktop's layout then places the window (and its controls) there.
        if (invalidateRects)
            hostInvalidateAll();
        m_panel->m_moved = true;
        offsetRect(m_panel->m_rect, dx, dy);
        gWindowStack.layoutPanels();
        notifyUpdate();
        return;
    }
    else
    {
        // Invalidated before and after the shift, because each call covers the rectangle as it is
        // at that moment.
        if (invalidateRects)
            invalidate();
        offsetRect(m_rect, dx, dy);
        if (invalidateRects)
            invalidate();
    }
    // While minimized, m_rect is the icon's rectangle; the controls belong to the normal
    // rectangle, which has not moved.
    if (!m_minimized)
        moveControls(dx, dy);
}

// Keeps the top-left corner and moves the right and bottom edges. The size always applies to the
// normal rectangle, even while the window is minimized.
void CWindowInstance::setSize(int width, int height, bool applyLimits)
{
    if (!m_class)
        return;
    const CMouseTargetRef self = ref();
    invalidate();
    if (m_panel)
    {
        if (applyLimits)
        {
            // A negative maximum means no limit. With a minimum of 200 and a maximum of -1, a
            // width of 150 becomes 200 and a width of 5000 stays.
            int minWidth = 0, minHeight = 0, maxWidth = -1, maxHeight = -1;
            m_class->getMinimumSize(minWidth, minHeight, m_embedded, true);
            m_class->getMaximumSize(maxWidth, maxHeight, m_embedded);
            if (width < minWidth)
                width = minWidth;
            else if (maxWidth >= 0 && width > maxWidth)
                width = maxWidth;
            if (height < minHeight)
                height = minHeight;
            else if (maxHeight >= 0 && height > maxHeight)
                height = maxHeight;
        }
        m_panel->m_moved = true;
        m_panel->m_rect.right = m_panel->m_rect.left + width;
        m_panel->m_rect.bottom = m_panel->m_rect.top + height;
        gWindowStack.layoutPanels();
    }
    else
    {
        // A minimized window keeps its normal rectangle in m_otherRect, so the new size shows once
        // it is restored. The limits below work on m_rect and are therefore skipped in that state.
        RECT& target = m_minimized ? m_otherRect : m_rect;
        target.right = target.left + width;
        target.bottom = target.top + height;
        if (!m_minimized && applyLimits)
            applySizeLimits(m_rect);
        // The script may destroy the window here, so no member may be touched until the reference
        // has been checked.
        fireScriptEvent("onSizeChanged", true);
        if (!self.get())
            return;
        layoutControls(false);
    }
    notifyUpdate();
}

// Switches between normal and minimized by swapping m_rect with m_otherRect: m_rect is what is on
// screen now, m_otherRect waits for the other state. Reopening a softly closed window also takes
// this path.
void CWindowInstance::toggleMinimized(const UiPoint* point)
{
    invalidate();
    if (m_minimized)
    {
        // Read before the flag is cleared, since only a window that was softly closed reports
        // being opened. The event comes after the swap, so handlers find the window already in its
        // normal state.
        const bool wasSoftClosed = m_softClosed;
        m_minimized = false;
        m_softClosed = false;
        std::swap(m_rect, m_otherRect);
        const CMouseTargetRef self = ref();
        if (wasSoftClosed)
            gWindowStack.fireWindowOpened(this);
        if (!self.get())
            return;
        gWindowStack.bringWindowToFront(this);
    }
    else
    {
        // Cleared on minimizing; notifyUpdate sets it again when something changes afterwards.
        m_updated = false;
        m_minimized = true;
        std::swap(m_rect, m_otherRect);
        if (CBitmap* icon = minimizeIcon())
        {
            // An all-zero rectangle means no icon position is stored yet. The icon is then centred
            // on the given point: 32 pixels wide at x = 100 gives 84 to 116. Otherwise the icon
            // returns to where it was last.
            if (m_rect == RECT())
            {
                const int w = icon->getWidth();
                const int h = icon->getHeight();
                if (point)
                    m_rect = RECT{point->x - w / 2, point->y - h / 2, point->x + w / 2, point->y + h / 2};
                else
                    m_rect = RECT{0, 0, w, h};
            }
        }
        else
        {
            // Without an icon nothing is shown: the rectangle shrinks to the window's top-left point.
            m_rect = RECT{m_otherRect.left, m_otherRect.top, m_otherRect.left, m_otherRect.top};
        }
    }
    invalidate();
    releaseControlFocus();
}

// Either destroys the window or, for a class with soft close, hides it so that toggleMinimized can
// reopen it. After a call the caller must assume the object may be gone.
void CWindowInstance::close(EWindowClose flags)
{
    // A close from inside the first one's handlers (onClose, onWindowClosed) is ignored: the window is
    // freed once, by the first close, after its handlers have returned.
    if (m_closing)
        return;
    // Only the host tells the other users, and it does so before the window is deleted because the
    // message needs its class name and node path.
    if (CNetManager::isHost() && m_class &&
        (hasFlag(flags, EWindowClose::kForAllUsers) || (m_shared && !m_class->m_playerControl)))
    {
        CNetMessage message("WINDQ");
        message.writeString(getShareClassName());
        message.writeString(m_nodePath);
        CNetManager::broadcast(message, nullptr);
    }
    invalidate();
    // Without a class there is no soft close to honour, and kForce overrides it, so both cases end
    // in destruction.
    if (!m_class || !m_class->m_softClose || hasFlag(flags, EWindowClose::kForce))
    {
        // Set on the destroying path only; a softly closed window can still be closed again later.
        m_closing = true;
        const CMouseTargetRef self = ref();
        if (!hasFlag(flags, EWindowClose::kSkipCloseEvent))
            callScriptFunction("onClose");
        // onClose may already have destroyed the window, and a second delete would be undefined
        // behaviour. Nothing after this may use a member.
        if (self.get())
            delete this;
        return;
    }
    m_softClosed = true;
    cancelMouseCaptureWithin(this);
    // An already minimized window must not be toggled: that would restore it and clear
    // m_softClosed again. Only the focus release, which toggleMinimized otherwise does itself, is
    // needed.
    if (m_minimized)
        releaseControlFocus();
    else
        toggleMinimized(nullptr);
    const CMouseTargetRef self = ref();
    if (gWindowStack.isModal())
        gWindowStack.setModalWindow(nullptr);
    gWindowStack.fireWindowClosed(this);
    (void)self;
}

// False for a window without a panel, so the callers need no separate check.
bool CWindowInstance::isDisabledPanel() const
{
    return m_panel && m_panel->m_disabled;
}

bool CWindowInstance::isLockedPanel() const
{
    return m_panel && m_panel->m_locked;
}

// Moves the controls along with the window, then reports onMove for a window without a parent.
void CWindowInstance::moveControls(int dx, int dy)
{
    const CMouseTargetRef self = ref();
    for (const CMouseTargetRef& r : controlSnapshot(m_controls))
    {
        // Null when the control was destroyed earlier in this loop. The cast is valid because the
        // snapshot is built from controls only.
        if (auto* control = static_cast<CWindowControl*>(r.get()))
            control->moveContentsBy(dx, dy);
    }
    // If an onMove handler moves the window again, the controls still follow, but no nested onMove
    // is fired. Without the flag such a script could recurse endlessly.
    if (!self.get() || m_parent || m_moveEventRunning)
        return;
    m_moveEventRunning = true;
    fireScriptEvent("onMove", true);
    if (self.get())
        m_moveEventRunning = false;
}

void CWindowInstance::releaseControlFocus()
{
    for (const CMouseTargetRef& r : controlSnapshot(m_controls))
    {
        if (auto* control = static_cast<CWindowControl*>(r.get()))
            control->releaseFocusIfMinimized();
    }
}

void CWindowInstance::notifyUpdate()
{
    m_updated = true;
    invalidate();
}

// When no colour is given the stored value becomes 0, which could also be a given colour;
// m_hasBackColor tells the two apart.
void CWindowInstance::setBackColor(bool given, uint32_t abgr)
{
    m_hasBackColor = given;
    m_backColor = given ? abgr : 0;
    invalidate();
}

// Supplies a tooltip only for a minimized window that is not being dragged and whose class names
// an icon. The result is false when there is nothing to show.
bool CWindowInstance::getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment)
{
    if (!m_minimized || m_dragging || !m_class || m_class->m_minimizeIcon.empty())
        return false;
    // The first source that is set wins: the window's own text, the bound node's field, the string
    // resource, then the class text. A configured field that is missing or not a string ends the
    // search without trying the later sources.
    if (!m_tooltipText.empty())
        text = m_tooltipText;
    else if (!m_class->m_tooltipField.empty() && m_boundNode)
    {
        CDataBaseNode* field = m_boundNode->findChild(m_class->m_tooltipField);
        IDataBaseValue* value = field ? field->getValue() : nullptr;
        if (!value || value->getTypeId() != kValueString)
            return false;
        text = static_cast<CStringValue*>(value)->getValue();
    }
    else if (!m_class->m_tooltipTextRes.empty())
        text = findControlStringResource(m_class->m_tooltipTextRes);
    else
        text = m_class->m_tooltipText;
    anchorMode = 0;
    offset = UiPoint();
    alignment = 18;
    return !text.empty();
}

EMouseResult CWindowInstance::onMouseButton(int code, uint32_t, UiPoint point)
{
    if (m_parent || m_softClosed || isDisabledPanel())
        return EMouseResult::NotHandled;
    // Right clicks are passed on before the window is raised, so they leave the stacking order
    // alone.
    if (code == kRightDown || code == kRightUp)
        return EMouseResult::NoHandler;
    if (m_panel || m_embedded)
        return EMouseResult::Handled;
    const CMouseTargetRef self = ref();
    gWindowStack.bringWindowToFront(this);
    // A minimized window opens again only for a release on it.
    if (self.get() && m_minimized && code == kLeftUp && hitTest(point.x, point.y))
        toggleMinimized(&point);
    return EMouseResult::Handled;
}

// Both drag entry points run dragStep; m_dragging tells it whether the drag has already begun.
// Only the start reports the result back.
EMouseResult CWindowInstance::onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2)
{
    return dragStep(code, keyFlags, press, press2);
}

void CWindowInstance::onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    dragStep(code, keyFlags, press, current);
}

// The first accepted mouse move chooses between resizing and moving; later ones apply the distance
// from m_dragAnchor. Any other code ends the drag.
EMouseResult CWindowInstance::dragStep(int code, uint32_t keyFlags, UiPoint press, UiPoint point)
{
    if (m_parent || m_softClosed || !m_class || isDisabledPanel())
        return EMouseResult::NotHandled;
    // A modal window lets no other window be dragged.
    if (gWindowStack.isModal() && gWindowStack.getTopWindow() != this)
        return EMouseResult::Handled;
    const CMouseTargetRef self = ref();
    invalidate();
    gWindowStack.bringWindowToFront(this);
    if (!self.get())
        return EMouseResult::Handled;
    if (code != kMouseMove)
    {
        if (m_dragging && m_resizing)
            layoutControls(false);
        m_dragging = false;
        return EMouseResult::Handled;
    }
    if (!m_dragging)
    {
        m_resizing = false;
        const auto classMode = EWindowResizeMode(int32_t(m_class->m_resize));
        if (!m_minimized && m_resizable && !isLockedPanel())
        {
            // With Control held, a drag from anywhere in the window resizes it in the directions
            // its class permits, whatever the class version.
            if (keyFlags & kKeyControl)
            {
                m_resizing = true;
                m_resizeMode = classMode;
            }
            else if (m_class->m_version >= 2009)
            {
                const int b = m_frame.getOffset().bottom;
                const int r = m_frame.getOffset().right;
                const int dy = m_rect.bottom - press.y;
                const int dx = m_rect.right - press.x;
                // Distances are measured inward from the edge, and the zone starts inside the
                // frame offset. With b = 5 and a bottom edge at 400, presses at y = 385 to 395 are
                // in the zone.
                const bool bottom = b <= dy && dy <= b + kResizeZone;
                const bool right = r <= dx && dx <= r + kResizeZone && dy >= b;
                // Within the bottom band but beyond the right zone, on the frame's edge: no resize
                // is chosen, and the press can only move the window.
                if (bottom && dx < r)
                {
                }
                else if (bottom && right)
                {
                    m_resizing = true;
                    m_resizeMode = classMode;
                }
                else if (bottom && classMode != EWindowResizeMode::kWidthOnly)
                {
                    m_resizing = true;
                    m_resizeMode = EWindowResizeMode::kHeightOnly;
                }
                else if (right && classMode != EWindowResizeMode::kHeightOnly)
                {
                    m_resizing = true;
                    m_resizeMode = EWindowResizeMode::kWidthOnly;
                }
            }
        }
        // m_dragging stays false here, so the next step makes the whole decision again.
        if (!m_resizing && (!m_movable || isLockedPanel()))
            return EMouseResult::NotHandled;
        m_dragging = true;
        // Anchored at the press, not the current point, so the distance travelled before the drag
        // was recognised is applied in this same step.
        m_dragAnchor = press;
    }
    if (point == m_dragAnchor)
        return EMouseResult::Handled;
    if (m_resizing)
    {
        const RECT normal = normalRect();
        int width = rectWidth(normal);
        int height = rectHeight(normal);
        if (m_resizeMode != EWindowResizeMode::kHeightOnly)
            width += point.x - m_dragAnchor.x;
        if (m_resizeMode != EWindowResizeMode::kWidthOnly)
            height += point.y - m_dragAnchor.y;
        setSize(width, height, true);
        if (!self.get())
            return EMouseResult::Handled;
        int minWidth = 0, minHeight = 0, maxWidth = -1, maxHeight = -1;
        m_class->getMinimumSize(minWidth, minHeight, m_embedded, m_panel != nullptr);
        m_class->getMaximumSize(maxWidth, maxHeight, m_embedded);
        // The limits are compared with the requested size plus margins. With margins of 10 on both
        // sides and a maximum of 500, a width of 470 gives 490 and the anchor follows; 490 gives
        // 510 and it stays.
        const int outerWidth = width + m_class->m_marginLeft + m_class->m_marginRight;
        const int outerHeight = height + m_class->m_marginTop + m_class->m_marginBottom;
        // Past a limit the anchor stays: the pointer travels back before the window grows again.
        if (outerWidth >= minWidth && (maxWidth < 0 || outerWidth <= maxWidth))
            m_dragAnchor.x = point.x;
        if (outerHeight >= minHeight && (maxHeight < 0 || outerHeight <= maxHeight))
            m_dragAnchor.y = point.y;
    }
    else
    {
        move(point.x - m_dragAnchor.x, point.y - m_dragAnchor.y, true);
        // Each step moves by the distance since the last one, so the anchor must catch up. Moving
        // can run onMove, hence the check first.
        if (self.get())
            m_dragAnchor = point;
    }
    return EMouseResult::Handled;
}

void CWindowInstance::onCaptureCancelled(uint32_t)
{
    // m_resizing needs no reset, as the next drag decides it afresh.
    m_dragging = false;
}

// Offers the drop to the window's onDrop script first, then to the parent if this window is
// embedded and the script did not handle it.
EMouseResult CWindowInstance::onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data)
{
    if (m_softClosed || isDisabledPanel() || !data || data->getType() == "none")
        return EMouseResult::NotHandled;
    EMouseResult result = EMouseResult::NoHandler;
    lua_State* L = gScriptState;
    const CMouseTargetRef self = ref();
    if (L && pushScriptFunction("onDrop"))
    {
        // The script gets coordinates relative to the normal rectangle's corner: a drop at x = 130
        // in a window starting at 100 arrives as 30. The parent receives the original point.
        const RECT& normal = normalRect();
        lua_pushnumber(L, point.x - normal.left);
        lua_pushnumber(L, point.y - normal.top);
        data->pushScriptObject(L);
        result = callScriptHandler(3);
        // The script destroyed the window: the drop counts as taken.
        if (!self.get() || !getCurrentMouseTarget())
            return EMouseResult::Handled;
    }
    if (result != EMouseResult::Handled && m_embedded && m_parent)
        return m_parent->onDrop(code, keyFlags, point, data);
    return result;
}

void CWindowInstance::onMenuSelection(const std::vector<int>& path)
{
    lua_State* L = gScriptState;
    if (!L || !pushScriptFunction("onMenuSelection"))
        return;
    // Lua expects the function below its arguments on the stack, so it is pushed first;
    // pushMenuSelection returns the value passed on to the call.
    callScriptHandler(pushMenuSelection(L, path));
}

void CWindowInstance::bringToFront()
{
    // Climbs until it reaches a window without a parent, as that is the one in the window stack.
    if (m_parent)
        m_parent->bringToFront();
    else
        gWindowStack.bringWindowToFront(this);
}

void CWindowInstance::scrollIntoView(const RECT& rect)
{
    if (!m_parent)
        return;
    RECT moved = rect;
    // The rectangle is shifted by this window's position before the parent gets it: a left of 5 in
    // a window at 20 becomes 25.
    offsetRect(moved, m_rect.left, m_rect.top);
    m_parent->scrollIntoView(moved);
}

void CWindowInstance::onHover(bool entered, UiPoint point)
{
    lua_State* L = gScriptState;
    const CMouseTargetRef self = ref();
    if (L && pushScriptFunction("onHover"))
    {
        lua_pushboolean(L, entered);
        callScriptHandler(1);
    }
    // The script may have destroyed the window or moved the hover elsewhere; in the latter case
    // the cursor is no longer this window's to set.
    if (self.get() && getHoverTarget() == this)
        updateResizeCursor(point);
}

void CWindowInstance::onHoverUpdate(UiPoint point)
{
    lua_State* L = gScriptState;
    const CMouseTargetRef self = ref();
    if (L && pushScriptFunction("onHoverUpdate"))
    {
        const RECT& normal = normalRect();
        lua_pushnumber(L, point.x - normal.left);
        lua_pushnumber(L, point.y - normal.top);
        callScriptHandler(2);
    }
    if (self.get() && getHoverTarget() == this)
        updateResizeCursor(point);
}

// Shows which resize a press at this point would start, using the same zones as dragStep; the two
// must be changed together. The Control key is not considered here.
void CWindowInstance::updateResizeCursor(UiPoint point)
{
    if (!m_class || m_class->m_version < 2009)
        return;
    CWindowInstance* window = this;
    // An embedded window has no edges of its own to drag, so the search climbs to the outermost
    // window. Each round goes up two levels, through the parent to the window holding it, and
    // stops where that is not a window.
    while (window->m_parent && window->m_parent->m_parent)
    {
        auto* outer = dynamic_cast<CWindowInstance*>(window->m_parent->m_parent);
        if (!outer)
            break;
        window = outer;
    }
    // Leaves the cursor untouched when no resize is possible, and during a drag, so the shape
    // chosen at its start remains.
    if (window->m_softClosed || window->m_minimized || !window->m_resizable || window->isLockedPanel() ||
        window->m_dragging)
        return;
    const auto classMode = EWindowResizeMode(int32_t(window->m_class->m_resize));
    const int b = window->m_frame.getOffset().bottom;
    const int r = window->m_frame.getOffset().right;
    const int dy = window->m_rect.bottom - point.y;
    const int dx = window->m_rect.right - point.x;
    const bool bottom = b <= dy && dy <= b + kResizeZone;
    const bool right = r <= dx && dx <= r + kResizeZone && dy >= b;
    int cursor = kCursorArrow;
    if (bottom && dx < r)
        cursor = kCursorArrow;
    else if (bottom && right)
        cursor = kCursorSizeNWSE;
    else if (bottom && classMode != EWindowResizeMode::kWidthOnly)
        cursor = kCursorSizeNS;
    else if (right && classMode != EWindowResizeMode::kHeightOnly)
        cursor = kCursorSizeWE;
    // The arrow is also set explicitly, which removes a resize cursor once the pointer leaves the
    // zone.
    if (cursor == kCursorArrow)
        mouseCursor().setCursor(cursor);
    else
        mouseCursor().setSystemCursor(cursor);
}
