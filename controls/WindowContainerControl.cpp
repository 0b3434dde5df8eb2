/*
 * Shows a window of another class inside a control. The definition names the class, and the inner
 * window is opened at the first draw, or before the outer window's initialization with "fastinit".
 * From then on layout, drawing, hit testing, scrolling and focus search are passed to it. The
 * inner window lives in desktop coordinates: its place is the control's desktop rectangle shifted
 * by scroll offsets that are zero or negative. Opening, layout and scrolling can run scripts that
 * destroy either side, so references are taken beforehand and checked before members are used
 * again.
 */
#include "controls/WindowContainerControl.h"

#include "database/DataBaseNode.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <algorithm>

namespace
{
// Units scrolled per wheel notch.
constexpr int kWheelScroll = 30;
// Windows held in windows hold no deeper than this; a deeper chain is a cycle.
constexpr int kMaxNesting = 64;
} // namespace

CWindowContainerControl::CWindowContainerControl(CWindowInstance* window) : CWindowControl(window)
{
    setKind(EControlKind::kSubwindow);
}

CWindowContainerControl::~CWindowContainerControl()
{
    // Pairs with addObserver in parseDefinition; otherwise the node would go on notifying a
    // deleted control.
    if (m_dataNode)
        m_dataNode->removeObserver(this);
    if (CWindowInstance* inner = m_inner)
    {
        // Forgotten and unlinked before the close, so that closing does not lead back into a
        // control that is being destroyed.
        m_inner = nullptr;
        // The inner window no longer reaches this control (it may still be running its own close).
        inner->m_parent = nullptr;
        inner->close(EWindowClose::kForce);
    }
}

CWindowControl* CWindowContainerControl::create(CWindowInstance& window, CDataNode& element,
                                                CDataBaseNode* node, int version)
{
    return createParsedControl<CWindowContainerControl>(window, element, node, version);
}

// Fails without a usable name or a known window class. The node is observed after both checks, so
// a failed definition leaves no observer behind.
bool CWindowContainerControl::parseDefinition(CDataNode& definition, CDataBaseNode* node, int version)
{
    if (!readName(definition, node))
        return false;
    const char* className = definition.getChildText("class");
    m_class = findWindowClassShared(className ? className : "");
    if (!m_class)
    {
        logDefinitionError(std::string("subwindow: Could not find windowclass (") +
                           (className ? className : "") + ")");
        return false;
    }
    m_dataNode = node;
    if (m_dataNode)
        m_dataNode->addObserver(this);
    m_visible = false;
    parseCommonAttributes(definition, version);
    // Without "activate" a subwindow starts hidden, whatever its other attributes say.
    m_visible = definition.getChild("activate") != nullptr;
    m_fastInit = definition.getChild("fastinit") != nullptr;
    return true;
}

// Climbs from the control's own window through the controls that hold it, looking for the class
// about to be opened. Equal names count as well as equal objects, as a class may exist in more
// than one copy.
bool CWindowContainerControl::classIsOpenAbove() const
{
    const CWindowInstance* window = getWindow();
    for (int depth = 0; window; ++depth)
    {
        // Gives up as if the class had been found, so the caller opens nothing.
        if (depth >= kMaxNesting)
            return true;
        const CWindowClass* held = window->getClass();
        if (held == m_class.get() || (held && held->m_name == m_class->m_name))
            return true;
        // A parent that is no control ends the climb, as the window is then not held by another.
        const auto* container = dynamic_cast<const CWindowControl*>(window->m_parent);
        window = container ? container->getWindow() : nullptr;
    }
    return false;
}

// Opens the inner window once: a missing class, an existing window or an opening in progress ends
// the call at once.
void CWindowContainerControl::createInstance()
{
    if (!m_class || m_inner || m_creating)
        return;
    if (classIsOpenAbove())
    {
        // A class that holds itself, directly or through other subwindows, would open without end.
        logDefinitionError("subwindow: Windowclass (" + m_class->m_name +
                           ") holds itself through its subwindows; the subwindow stays empty");
        // Without its class, later draws return at the first check, so the error is logged once
        // and not on each draw.
        m_class.reset();
        return;
    }
    auto* inner = new CWindowInstance(m_class);
    getControlRectOnDesktop(inner->m_rect);
    inner->setScriptGlobal("parentcontrol", this);
    inner->m_parent = this;
    // Stored before initialize, so that code running inside it already finds the window. If that
    // window goes away meanwhile, m_creating still keeps a nested call from opening a second one.
    m_inner = inner;
    m_creating = true;
    const CMouseTargetRef self = ref();
    const CMouseTargetRef innerRef = inner->ref();
    inner->initialize(m_dataNode, true);
    // The control itself is gone, so not even m_creating may be written.
    if (!self.get())
        return;
    m_creating = false;
    if (!innerRef.get())
        return;
    inner->fireScriptEvent("onSizeChanged", true);
    if (!innerRef.get() || !self.get())
        return;
    // The owner lays out again because getContentSize now reports the inner window's height
    // instead of the control's.
    if (CWindowInstance* owner = getWindow())
        owner->layoutControls(false);
    if (!innerRef.get() || !self.get())
        return;
    lua_State* L = gScriptState;
    // Publishes the inner window as "subwindow" in the table behind the control's script object.
    // The raw calls bypass metamethods, and settop restores the stack whichever check failed.
    if (L && hasScriptObject() && lua_checkstack(L, 6))
    {
        const int top = lua_gettop(L);
        pushScriptTable();
        if (lua_type(L, -1) == LUA_TUSERDATA && lua_getmetatable(L, -1))
        {
            lua_pushliteral(L, "__index");
            lua_rawget(L, -2);
            if (lua_istable(L, -1))
            {
                lua_pushliteral(L, "subwindow");
                inner->pushScriptObject();
                lua_rawset(L, -3);
            }
        }
        lua_settop(L, top);
    }
    // The outer control's handler runs first and may close things, hence the check before the
    // inner window is told.
    callScriptFunction("onInstanceCreated");
    if (innerRef.get() && self.get())
        inner->callScriptFunction("onSubwindowInstantiated");
}

IMouseTarget* CWindowContainerControl::hitTest(int x, int y)
{
    if (!m_inner || !m_visible || m_disabled || !rectContains(m_rect, x, y))
        return nullptr;
    // The point comes relative to the owner, but the inner window expects desktop coordinates:
    // (10, 20) in a window at (200, 100) becomes (210, 120).
    UiPoint origin;
    if (CWindowInstance* owner = getWindow())
        owner->getPosition(origin);
    return m_inner->hitTest(x + origin.x, y + origin.y);
}

EMouseResult CWindowContainerControl::onWheel(int code, uint32_t keyFlags, int notches, UiPoint point)
{
    const CMouseTargetRef self = ref();
    const EMouseResult result = CWindowControl::onWheel(code, keyFlags, notches, point);
    // A script handler on the control goes first; the control scrolls by itself when there is
    // none. Two notches make 60 units.
    if (result != EMouseResult::NoHandler || !self.get())
        return result;
    return setScrollPosition(0, notches * kWheelScroll) ? EMouseResult::Handled : EMouseResult::NotHandled;
}

void CWindowContainerControl::removeChild(IMouseTarget* target)
{
    // The inner window is going away by itself; forgetting it keeps the destructor from closing it
    // again.
    if (target && target == m_inner)
        m_inner = nullptr;
    CWindowControl::removeChild(target);
}

// Takes a desktop rectangle, scrolls it into the control's view and passes it on to the owner, so
// that nested containers follow one after the other.
void CWindowContainerControl::scrollIntoView(const RECT& rect)
{
    RECT desktop;
    getControlRectOnDesktop(desktop);
    RECT relative = rect;
    offsetRect(relative, -desktop.left, -desktop.top);
    const int height = rectHeight(m_rect);
    // A bottom at 130 in a height of 100 gives -30. The top has priority: if it would end up above
    // the view, it is aligned with the upper edge, which also covers rectangles taller than the
    // control.
    int correction = relative.bottom > height ? height - relative.bottom : 0;
    if (relative.top + correction < 0)
        correction = -relative.top;
    const CMouseTargetRef self = ref();
    if (correction != 0)
        setScrollPosition(0, correction);
    if (!self.get())
        return;
    // Now in the owner's coordinates, with the scrolling just done included.
    offsetRect(relative, m_rect.left, m_rect.top + correction);
    if (CWindowInstance* owner = getWindow())
        owner->scrollIntoView(relative);
}

void CWindowContainerControl::draw(CGraphics& graphics, const RECT* clip)
{
    const CMouseTargetRef self = ref();
    // Tried on each draw while there is no inner window, which reopens one that was closed in the
    // meantime. Scripts run by this may delete the control.
    if (!m_inner)
        createInstance();
    if (!self.get())
        return;
    drawFrames(graphics, clip);
    if (!m_inner)
        return;
    RECT area;
    getControlRectOnDesktop(area);
    // The inner window is cut to the control's area, so scrolled-out parts do not show. No overlap
    // means nothing to draw.
    if (clip && !intersectRect(area, area, *clip))
        return;
    m_inner->draw(graphics, &area);
}

// The height follows the inner window, which has to be laid out for that first; the width is taken
// as proposed. Layout may close the window, so it is checked again before its height is read.
void CWindowContainerControl::getContentSize(int& width, int& height, int proposedWidth)
{
    if (!m_inner)
    {
        width = rectWidth(m_rect);
        height = rectHeight(m_rect);
        return;
    }
    layoutContents();
    width = proposedWidth;
    height = m_inner ? rectHeight(m_inner->m_rect) : rectHeight(m_rect);
}

// The inner rectangle is in desktop coordinates and does not follow the control by itself.
void CWindowContainerControl::moveContentsBy(int dx, int dy)
{
    if (m_inner)
        m_inner->move(dx, dy, false);
}

void CWindowContainerControl::releaseFocusIfMinimized()
{
    CWindowControl::releaseFocusIfMinimized();
    if (m_inner)
        m_inner->releaseControlFocus();
}

// Once per layout pass: measuring the control (getContentSize) may have laid the inner window out already.
void CWindowContainerControl::layoutContents()
{
    if (!m_inner || !m_visible || m_contentsLaidOut)
        return;
    // Set before the work, so that a layout request arriving during it returns at once.
    m_contentsLaidOut = true;
    layoutInner();
}

void CWindowContainerControl::layoutInner()
{
    RECT placed;
    getControlRectOnDesktop(placed);
    offsetRect(placed, m_scrollX, m_scrollY);
    const RECT before = m_inner->m_rect;
    const CMouseTargetRef inner = m_inner->ref();
    const CMouseTargetRef self = ref();
    // Starts again from the control's own rectangle; laying out the inner controls may then change
    // its size.
    m_inner->m_rect = placed;
    m_inner->layoutControls(false);
    if (!inner.get())
        return;
    // Rulesets before 2.9 see onSizeChanged on every layout, later ones only when the size changed.
    if (getVersion() < 2009 || !(before == m_inner->m_rect))
        m_inner->fireScriptEvent("onSizeChanged", true);
    // A move by zero clamps the offsets to the new size: scrolled to -80, a window now 150 high in
    // a control of 100 goes back to -50.
    if (self.get() && m_inner)
        setScrollPosition(0, 0);
}

void CWindowContainerControl::getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight,
                                             int& y, int& visibleHeight)
{
    const int innerWidth = m_inner ? rectWidth(m_inner->m_rect) : 0;
    const int innerHeight = m_inner ? rectHeight(m_inner->m_rect) : 0;
    // The content counts as at least as large as the control, so a small inner window reports
    // nothing to scroll.
    contentWidth = std::max(innerWidth, rectWidth(m_rect));
    x = -m_scrollX;
    visibleWidth = rectWidth(m_rect);
    contentHeight = std::max(innerHeight, rectHeight(m_rect));
    y = -m_scrollY;
    visibleHeight = rectHeight(m_rect);
}

// Takes distances, not positions, and tells whether anything moved.
bool CWindowContainerControl::setScrollPosition(int dx, int dy)
{
    if (!m_inner)
        return false;
    // An inner window of 300 in a control of 100 allows offsets from -200 to 0; a smaller one
    // allows just 0.
    const int minX = std::min(0, rectWidth(m_rect) - rectWidth(m_inner->m_rect));
    const int minY = std::min(0, rectHeight(m_rect) - rectHeight(m_inner->m_rect));
    const int x = std::clamp(m_scrollX + dx, minX, 0);
    const int y = std::clamp(m_scrollY + dy, minY, 0);
    if (x == m_scrollX && y == m_scrollY)
        return false;
    m_scrollX = x;
    m_scrollY = y;
    RECT desktop;
    getControlRectOnDesktop(desktop);
    // Moves by the difference to the wanted place, so the result does not depend on where the
    // window stood before.
    m_inner->move(desktop.left + x - m_inner->m_rect.left, desktop.top + y - m_inner->m_rect.top, false);
    const CMouseTargetRef self = ref();
    onScroll();
    if (self.get())
        invalidateWindow();
    return true;
}

CWindowControl* CWindowContainerControl::findFocusable(bool forward)
{
    // A hidden or disabled container offers no focus target, so its inner controls are skipped.
    if (!m_inner || !m_visible || m_disabled)
        return nullptr;
    return m_inner->findFirstFocusable(forward);
}

void CWindowContainerControl::onBeforeWindowInit()
{
    if (m_fastInit)
        createInstance();
}

void CWindowContainerControl::nodeDeleted(CDataBaseNode* node)
{
    if (node && node == m_dataNode)
    {
        // The pointer is cleared as well, or the destructor would call into a deleted node.
        node->removeObserver(this);
        m_dataNode = nullptr;
    }
    CWindowControl::nodeDeleted(node);
}
