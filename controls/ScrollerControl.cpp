/*
 * Scrolls or zooms another control at a speed set by how far the pointer has moved from the press
 * point. A button press reaches startScrolling, which registers for ticks; the drag handlers only
 * record the offset, and onTick turns offset and elapsed time into a step for the target. A
 * release or a lost capture leads to stopScrolling, which commits the target's scroll and ends the
 * ticks. Control is read afresh at each tick and draw, so one press can switch between scrolling
 * and zooming.
 */
#include "controls/ScrollerControl.h"

#include "controls/ControlInput.h"
#include "platform/Clock.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowInstance.h"

#include <algorithm>

using namespace controlinput;

namespace
{
// Pixels of pointer offset times milliseconds per pixel of scrolling (5 pixels a second per pixel).
constexpr int64_t kScrollDivisor = -200;

struct SIconItem
{
    const char* item;
    const char* message;
    bool since3000;
};
// The entries must stay in the order of EIcon, because parseDefinition uses one index for this
// table, m_iconNames and the enum.
constexpr SIconItem kIconItems[] = {
    {"normal", "scrollercontrol: Could not find normal icon (", false},
    {"pressed", "scrollercontrol: Could not find pressed icon (", false},
    {"zoom", "scrollercontrol: Could not find zoom icon (", true},
    {"zoompressed", "scrollercontrol: Could not find zoom pressed icon (", true},
};
} // namespace

CScrollerControl::CScrollerControl(CWindowInstance* window) : CTargetedControl(window)
{
    setClassHoverCursor(kCursorHand);
}

CScrollerControl::~CScrollerControl()
{
    // Both the target and the tick list hold a pointer to this control, so it leaves both before
    // it goes.
    if (m_target)
        m_target->removeObserver(this);
    m_target = nullptr;
    removeTickTarget(this);
    releaseScriptObject();
}

CWindowControl* CScrollerControl::create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                         int version)
{
    return createParsedControl<CScrollerControl>(window, element, node, version);
}

int CScrollerControl::parseDefinition(CDataNode& definition, CDataBaseNode* node, int version)
{
    if (!parseTargetDefinition(definition, node, version))
        return -1;
    CDataNodePtr button = definition.getChild("button");
    for (int i = 0; i < kIconCount; ++i)
    {
        if (button)
        {
            if (const char* name = button->getChildTextOrAttribute(kIconItems[i].item))
                m_iconNames[i] = name;
        }
        // A missing icon is logged but does not fail the definition. The two zoom icons are
        // reported only from version 3000 on, so a definition of version 2999 without them logs
        // nothing.
        if (!icon(EIcon(i)) && (!kIconItems[i].since3000 || version >= 3000))
            logDefinitionError(kIconItems[i].message + m_iconNames[i] + ")");
    }
    return 0;
}

bool CScrollerControl::controlHeld()
{
    return hostKeyDown(kVkControl);
}

CBitmap* CScrollerControl::icon(EIcon which) const
{
    return gResourceTable.findIcon(m_iconNames[which]);
}

namespace
{
// A position above zero counts even when the content now fits the view, so that a scrolled target
// can still be brought back.
bool hasSomethingToScroll(CWindowControl& target)
{
    int contentWidth = 0;
    int x = 0;
    int viewWidth = 0;
    int contentHeight = 0;
    int y = 0;
    int viewHeight = 0;
    target.getScrollState(contentWidth, x, viewWidth, contentHeight, y, viewHeight);
    return y > 0 || contentHeight > viewHeight || x > 0 || contentWidth > viewWidth;
}
} // namespace

bool CScrollerControl::canScroll()
{
    if (controlHeld())
        return true;
    return m_target && hasSomethingToScroll(*m_target);
}

void CScrollerControl::startScrolling()
{
    m_active = true;
    m_offsetX = 0;
    m_offsetY = 0;
    // Set before the first tick, so that tick measures its time from the press and not from an
    // earlier scroll.
    m_lastTick = uint32_t(qmplat::tickCount());
    addTickTarget(this);
    invalidateWindow();
}

void CScrollerControl::stopScrolling()
{
    if (!m_active)
        return;
    // commitScroll may lead to the destruction of this control; the reference shows whether the
    // members may still be touched.
    const CMouseTargetRef self = ref();
    if (m_target)
        m_target->commitScroll();
    if (!self.get())
        return;
    removeTickTarget(this);
    m_active = false;
    invalidateWindow();
}

EMouseResult CScrollerControl::onMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    EMouseResult result;
    if (mouseButtonSettled(code, keyFlags, point, result))
        return result;
    switch (code)
    {
    case kRButtonDown:
    case kRButtonUp:
        return EMouseResult::NoHandler;
    case kLButtonDown:
    case kMButtonDown:
        startScrolling();
        return EMouseResult::Handled;
    case kLButtonUp:
    case kMButtonUp:
        stopScrolling();
        return EMouseResult::Handled;
    default:
        return EMouseResult::NotHandled;
    }
}

EMouseResult CScrollerControl::onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    EMouseResult result;
    if (dragStartSettled(code, keyFlags, press, current, result))
        return result;
    // The offset is taken from the press point and not from the last position, so holding the
    // pointer still away from it keeps the target moving.
    m_offsetX = current.x - press.x;
    m_offsetY = current.y - press.y;
    return EMouseResult::Handled;
}

void CScrollerControl::onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    const CMouseTargetRef self = ref();
    CWindowControl::onDrag(code, keyFlags, press, current);
    if (!self.get())
        return;
    if (code == kMouseMove || code == kMouseCodeDragStart)
    {
        m_offsetX = current.x - press.x;
        m_offsetY = current.y - press.y;
    }
    else if (code == kLButtonUp || code == kMButtonUp)
        stopScrolling();
}

void CScrollerControl::onCaptureCancelled(uint32_t keyFlags)
{
    const CMouseTargetRef self = ref();
    CWindowControl::onCaptureCancelled(keyFlags);
    if (self.get() && m_active)
        stopScrolling();
}

void CScrollerControl::onTick()
{
    if (!m_active)
        return;
    const uint32_t now = uint32_t(qmplat::tickCount());
    // The unsigned subtraction stays right when the 32-bit tick count wraps: from 0xFFFFFFF0 to
    // 0x10 gives 32 ms.
    const int64_t elapsed = uint32_t(now - m_lastTick);
    // Advanced even without a target, so that time spent without one does not add up to a jump
    // later.
    m_lastTick = now;
    // An offset of 40 pixels over 50 ms gives 40 * 50 / -200 = -10. The product is 64-bit, so a
    // long gap between ticks cannot overflow it.
    const int sx = int(int64_t(m_offsetX) * elapsed / kScrollDivisor);
    const int sy = int(int64_t(m_offsetY) * elapsed / kScrollDivisor);
    if (!m_target)
        return;
    if (controlHeld())
    {
        // Zooms about the middle of the target: for a 300 by 200 target the fixed point is (150,
        // 100).
        if (sy != 0)
            m_target->zoomBy(sy, UiPoint{rectWidth(m_target->m_rect) / 2, rectHeight(m_target->m_rect) / 2});
    }
    else
        m_target->setScrollPosition(sx, sy);
}

void CScrollerControl::draw(CGraphics& graphics, const RECT* clip)
{
    CWindowControl* target = findTarget();
    if (!target || !target->m_visible)
        return;
    const bool zoom = controlHeld();
    if (!zoom && !hasSomethingToScroll(*target))
        return;
    drawFrames(graphics, clip);
    const EIcon which = zoom ? (m_active ? kZoomPressed : kZoom) : (m_active ? kPressed : kNormal);
    if (CBitmap* picture = icon(which))
    {
        RECT desktop;
        getControlRectOnDesktop(desktop);
        graphics.drawBitmap(picture, desktop.left, desktop.top, 0xffffffff, clip);
    }
}

void CScrollerControl::getContentSize(int& width, int& height, int)
{
    // The normal icon alone sets the size, whichever icon is drawn; without it the caller's width
    // and height stay as they were.
    if (CBitmap* picture = icon(kNormal))
    {
        width = picture->getWidth();
        height = picture->getHeight();
    }
}

void CScrollerControl::onControlDestroyed(CWindowControl* control)
{
    // The target is already going, so the pointer is just dropped; an active scroll then ticks
    // without effect.
    if (control == m_target)
        m_target = nullptr;
}

void CScrollerControl::onControlVisibilityChanged(CWindowControl*)
{
    invalidateWindow();
}

void CScrollerControl::onControlScrolled(CWindowControl*)
{
    invalidateWindow();
}
