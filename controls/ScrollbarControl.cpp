/*
 * Shows a thumb for another control's vertical scrolling and turns presses and drags into scroll
 * requests to it. The target's scroll state is read afresh whenever it is needed, so the bar keeps
 * no copy that could go stale. A press on the thumb starts a drag; later mouse moves only record
 * the pointer and ask for a repaint, and draw then passes the movement on through applyDrag. As an
 * observer of the target, the bar repaints when it scrolls or changes visibility and lets go of it
 * when it is destroyed.
 */
#include "controls/ScrollbarControl.h"

#include "controls/ControlInput.h"
#include "script/ScriptBinding.h"
#include "windows/ControlFactorySeam.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

using namespace controlinput;

namespace
{
void readFrame(CDataNode& definition, const char* name, CFrame& frame)
{
    // A missing element, name or offset leaves that part of the frame as it was.
    CDataNodePtr element = definition.getChild(name);
    if (!element)
        return;
    if (const char* frameName = element->getChildTextOrAttribute("name"))
        frame.setName(frameName);
    if (const char* offsetText = element->getChildTextOrAttribute("offset"))
    {
        RECT offset;
        std::sscanf(offsetText, "%d,%d,%d,%d", &offset.left, &offset.top, &offset.right, &offset.bottom);
        frame.setOffset(offset);
    }
}

int scrollbarSetTarget(lua_State* L, CScrollbarControl& c)
{
    const int type = lua_type(L, 1);
    // Only strings and numbers convert to text; for other types lua_tostring gives null, which
    // cannot become a std::string.
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return failScriptAt("setTarget: Invalid parameter");
    c.setTarget(lua_tostring(L, 1));
    return 0;
}

const SScriptMethod kScrollbarFunctions[] = {
    {"setTarget", scriptEntry<controlFunction<CScrollbarControl, scrollbarSetTarget>>},
};
} // namespace

CScrollbarControl::CScrollbarControl(CWindowInstance* window) : CTargetedControl(window) {}

CScrollbarControl::~CScrollbarControl()
{
    // Stops the target from notifying an observer that no longer exists.
    detachTarget();
    releaseScriptObject();
}

CWindowControl* CScrollbarControl::create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                          int version)
{
    return createParsedControl<CScrollbarControl>(window, element, node, version);
}

int CScrollbarControl::parseDefinition(CDataNode& definition, CDataBaseNode* node, int version)
{
    if (!parseTargetDefinition(definition, node, version))
        return -1;
    readFrame(definition, "normal", m_normalThumb);
    readFrame(definition, "pressed", m_pressedThumb);
    if (CDataNodePtr normal = definition.getChild("normal"))
    {
        if (CDataNodePtr minimum = normal->getChild("minimum"))
        {
            const char* height = minimum->getChildTextOrAttribute("height");
            const long value = height ? std::strtol(height, nullptr, 10) : 0;
            // The definition can only raise the minimum: a missing height, one at or below the
            // default, or one of 1048576 and more gives the default.
            m_minThumbHeight = value > kDefaultMinimumThumbHeight && value < (1 << 20)
                                   ? int(value)
                                   : kDefaultMinimumThumbHeight;
        }
    }
    // This is only logged; the control is still created.
    if (m_normalThumb.getName().empty())
        logDefinitionError("scrollbarcontrol: Missing normal button definition");
    return 0;
}

void CScrollbarControl::detachTarget()
{
    if (m_target)
        m_target->removeObserver(this);
    m_target = nullptr;
    // The grab belongs to the old target's thumb, so a drag cannot carry on with another one.
    m_dragging = false;
}

void CScrollbarControl::setTarget(const std::string& name)
{
    detachTarget();
    // Only the name is stored here; canScroll and getThumbRect call findTarget before they read
    // the scroll state.
    m_targetName = name;
    invalidateWindow();
}

CScrollbarControl::SScroll CScrollbarControl::readScroll() const
{
    SScroll scroll;
    int contentWidth = 0;
    int x = 0;
    int viewWidth = 0;
    // Only the vertical values are kept. Without a target the struct's initial values are
    // returned.
    if (m_target)
        m_target->getScrollState(contentWidth, x, viewWidth, scroll.content, scroll.position, scroll.view);
    return scroll;
}

int CScrollbarControl::thumbHeight(const SScroll& scroll) const
{
    const int64_t track = rectHeight(m_rect);
    // The thumb takes the share of the track that the view takes of the content: view 200, content
    // 800 and track 300 give 75. The product is 64-bit because two large ints could overflow.
    // Empty content gives the full track.
    const int64_t height = scroll.content > 0 ? int64_t(scroll.view) * track / scroll.content : track;
    return int(std::clamp<int64_t>(height, m_minThumbHeight, INT32_MAX));
}

int CScrollbarControl::thumbTop(const SScroll& scroll, int height) const
{
    const int64_t range = int64_t(scroll.content) - scroll.view;
    const int64_t free = rectHeight(m_rect) - height;
    // Maps the scroll range onto the track left free by the thumb. With content 800, view 200,
    // track 300 and height 75, position 300 gives 225 * 300 / 600 = 112.
    const int64_t offset = range > 0 ? free * scroll.position / range : 0;
    // Clamping to half the int range leaves room for adding the control's top.
    return int(std::clamp<int64_t>(offset, INT32_MIN / 2, INT32_MAX / 2)) + m_rect.top;
}

bool CScrollbarControl::canScroll()
{
    CWindowControl* target = findTarget();
    if (!target || !target->m_visible)
        return false;
    const SScroll scroll = readScroll();
    // A position above 0 counts even when the content now fits, so the user can still scroll back.
    return scroll.position > 0 || scroll.content > scroll.view;
}

bool CScrollbarControl::getThumbRect(RECT& out)
{
    const int track = rectHeight(m_rect);
    CWindowControl* target = findTarget();
    if (track < 1 || !target || !target->m_visible)
        return false;
    const SScroll scroll = readScroll();
    if (scroll.content < 1 || scroll.view < 1 || !(scroll.position > 0 || scroll.content > scroll.view))
        return false;
    const int height = thumbHeight(scroll);
    // A thumb that fills the track could not move, so none is shown. The minimum height can also
    // cause this on a short track.
    if (height >= track)
        return false;
    const int top = thumbTop(scroll, height);
    // The rectangle is in window coordinates; draw and onMouseButton account for the window's
    // origin themselves.
    out = RECT{m_rect.left, top, m_rect.right, top + height};
    return true;
}

void CScrollbarControl::draw(CGraphics& graphics, const RECT* clip)
{
    RECT thumb;
    if (!getThumbRect(thumb))
        return;
    const SScroll scroll = readScroll();
    const CMouseTargetRef self = ref();
    drawFrames(graphics, clip);
    UiPoint origin;
    if (m_window)
        m_window->getPosition(origin);
    offsetRect(thumb, origin.x, origin.y);
    // The pressed frame is tried only during a drag; if it draws nothing, the normal one stands
    // in.
    if (!m_dragging || !m_pressedThumb.draw(graphics, thumb, 0xffffffff, clip))
        m_normalThumb.draw(graphics, thumb, 0xffffffff, clip);
    // Runs after painting with the state read before it, so the thumb just painted still shows the
    // old position.
    if (m_dragging)
        applyDrag(scroll);
}

void CScrollbarControl::applyDrag(const SScroll& scroll)
{
    // Each pointer height is applied once; otherwise every repaint during a drag could scroll
    // again with the pointer at rest.
    if (!m_target || m_pointer.y == m_appliedPointerY)
        return;
    m_appliedPointerY = m_pointer.y;
    UiPoint origin;
    if (m_window)
        m_window->getPosition(origin);
    const int height = thumbHeight(scroll);
    const int64_t free = rectHeight(m_rect) - height;
    // Guards the division below; a thumb as tall as the track has nowhere to go.
    if (free <= 0)
        return;
    // Where the thumb's top should be, measured from the top of the track: the desktop pointer
    // less the window origin, the grab offset and the control's top.
    const int64_t moved = int64_t(m_pointer.y) - origin.y - m_grabOffsetY - m_rect.top;
    // The reverse of thumbTop: with 225 free and a range of 600, moving 75 down from the top asks
    // for position 200.
    const int64_t wanted = moved * (int64_t(scroll.content) - scroll.view) / free;
    // The target takes a relative step whose negative values move further down the content: from
    // position 0 to 200 the step is -200.
    const int64_t delta = std::clamp<int64_t>(scroll.position - wanted, INT32_MIN / 2, INT32_MAX / 2);
    m_target->setScrollPosition(0, int(delta));
}

EMouseResult CScrollbarControl::onMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    if (!canScroll())
        return EMouseResult::NotHandled;
    EMouseResult result;
    // The shared handling goes first; once it has settled the event, its result stands and the bar
    // does nothing more.
    if (mouseButtonSettled(code, keyFlags, point, result))
        return result;
    switch (code)
    {
    case kRButtonDown:
    case kRButtonUp:
        return EMouseResult::NoHandler;
    case kLButtonUp:
    case kMButtonUp:
        if (m_dragging)
        {
            m_dragging = false;
            invalidateWindow();
        }
        return EMouseResult::Handled;
    case kLButtonDown:
    case kMButtonDown:
    {
        // A position alone is not enough to page: the content must be larger than the view.
        const SScroll scroll = readScroll();
        if (rectHeight(m_rect) < 1 || scroll.content < 1 || scroll.content <= scroll.view)
            return EMouseResult::NotHandled;
        RECT thumb;
        if (!getThumbRect(thumb) || !m_target)
            return EMouseResult::NotHandled;
        UiPoint origin;
        if (m_window)
            m_window->getPosition(origin);
        // The pointer comes in desktop coordinates and the thumb in window coordinates, so the
        // origin is taken off before comparing.
        const int x = point.x - origin.x;
        const int y = point.y - origin.y;
        if (rectContains(thumb, x, y))
        {
            m_dragging = true;
            // Keeps the grabbed spot under the pointer: a press at 130 on a thumb starting at 110
            // stores 20.
            m_grabOffsetY = y - thumb.top;
            // Marks the press height as already applied, so the repaint requested here does not
            // scroll before the pointer moves.
            m_appliedPointerY = point.y;
            m_pointer = point;
            invalidateWindow();
        }
        else if (y > thumb.bottom)
            m_target->setScrollPosition(0, -scroll.view);
        else if (y < thumb.top)
            m_target->setScrollPosition(0, scroll.view);
        return EMouseResult::Handled;
    }
    default:
        return EMouseResult::NotHandled;
    }
}

EMouseResult CScrollbarControl::onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    if (!canScroll())
        return EMouseResult::NotHandled;
    EMouseResult result;
    if (dragStartSettled(code, keyFlags, press, current, result))
        return result;
    // Only a changed position needs a repaint; the scrolling itself happens in draw.
    if (!(current == m_pointer))
    {
        m_pointer = current;
        invalidateWindow();
    }
    return EMouseResult::Handled;
}

void CScrollbarControl::onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    if (!canScroll())
        return;
    // The base call may end with this control destroyed, so the reference is checked before any
    // member is touched.
    const CMouseTargetRef self = ref();
    CWindowControl::onDrag(code, keyFlags, press, current);
    if (!self.get())
        return;
    // Moves are only recorded, so several that arrive between two paints become one scroll step.
    if (code == kMouseMove || code == kMouseCodeDragStart)
    {
        if (!(current == m_pointer))
        {
            m_pointer = current;
            invalidateWindow();
        }
    }
    else if ((code == kLButtonUp || code == kMButtonUp) && m_dragging)
    {
        // The drag ends before commitScroll, and the reference is checked again afterwards because
        // that call into the target may destroy this control.
        m_dragging = false;
        if (m_target)
            m_target->commitScroll();
        if (self.get())
            invalidateWindow();
    }
}

// The thumb stays where the pointer left it, as after a release.
void CScrollbarControl::onCaptureCancelled(uint32_t keyFlags)
{
    const CMouseTargetRef self = ref();
    CWindowControl::onCaptureCancelled(keyFlags);
    // Without a drag there is nothing to commit, so the target is left alone.
    if (!self.get() || !m_dragging)
        return;
    m_dragging = false;
    if (m_target)
        m_target->commitScroll();
    if (self.get())
        invalidateWindow();
}

void CScrollbarControl::onControlDestroyed(CWindowControl* control)
{
    if (control == m_target)
    {
        // The target is already going away, so the pointer is just cleared, without
        // removeObserver.
        m_target = nullptr;
        m_dragging = false;
    }
}

void CScrollbarControl::onControlVisibilityChanged(CWindowControl*)
{
    // The thumb is shown only for a visible target, so it has to appear or vanish with it.
    invalidateWindow();
}

void CScrollbarControl::onControlScrolled(CWindowControl*)
{
    // A repaint is enough, since draw reads the new position from the target.
    invalidateWindow();
}

void CScrollbarControl::registerScriptMethods(lua_State* L)
{
    CWindowControl::registerScriptMethods(L);
    addScriptMethods(L, kScrollbarFunctions, int(std::size(kScrollbarFunctions)));
}

void CScrollbarControl::unregisterScriptMethods(lua_State* L)
{
    CWindowControl::unregisterScriptMethods(L);
    removeScriptMethods(L, kScrollbarFunctions, int(std::size(kScrollbarFunctions)));
}
