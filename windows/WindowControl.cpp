/*
 * Supplies what concrete controls share: hit testing, tooltips, binding to a database node, frame
 * drawing, state changes and destruction. m_rect is relative to the window, so code that works
 * with desktop points adds or subtracts the window's position. A binding registers the control
 * with its node twice, as observer and as control, and both registrations are undone together.
 * Setters change a field and then ask the window for a redraw or a layout. A destroy requested
 * while an event scope is open waits until the outermost scope closes.
 */
#include "windows/WindowControl.h"

#include "base/Log.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <algorithm>

CWindowControl::CWindowControl(CWindowInstance* window) : m_window(window)
{
    // Construction does not put the control into the window's list; this link is what the upward
    // walks through m_parent follow.
    m_parent = window;
}

CWindowControl::~CWindowControl()
{
    // Observers hear first, while name, window and node are still in place. The concrete class's
    // part is already gone, so virtual calls made from here on reach this class's versions.
    notifyObservers(&IControlObserver::onControlDestroyed);
    m_observers.clear();
    // After destroyWithWindow deferred the deletion, m_window is null and this is skipped. After a
    // deferred destroy() it runs a second time, so removeChild has to accept a control it no
    // longer lists.
    if (m_window)
        m_window->removeChild(this);
    releaseScriptObject();
    if (m_boundNode)
    {
        m_boundNode->removeObserver(this);
        m_boundNode->removeControl(this);
        m_boundNode = nullptr;
    }
    destroyAllWidgets();
}

// Mouse target.

bool CWindowControl::getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment)
{
    // Without a text the output arguments stay as the caller set them.
    if (m_tooltipText.empty())
        return false;
    text = m_tooltipText;
    anchorMode = m_tooltipAnchor;
    offset = m_tooltipPosition;
    alignment = m_tooltipAlign;
    return true;
}

bool CWindowControl::getTooltipClearArea(RECT& area)
{
    getControlRectOnDesktop(area);
    return true;
}

void CWindowControl::getTooltipTextAreas(std::vector<RECT>& areas)
{
    if (!m_window)
        return;
    for (CWindowControl* control : m_window->controls())
    {
        if (control == this || !control->m_visible || !control->showsText())
            continue;
        RECT area;
        control->getControlRectOnDesktop(area);
        areas.push_back(area);
    }
}

// Takes window coordinates. The box is grown by the frame margins: with a left extent of 4, a
// control whose left edge is 10 is hit at x = 7. The first child that reports a hit wins, and the
// control answers for itself only when none does. Hidden or disabled controls also shut out their
// children.
IMouseTarget* CWindowControl::hitTest(int x, int y)
{
    if (!m_visible || m_disabled)
        return nullptr;
    RECT extents;
    getFrameExtents(extents);
    const RECT grown{m_rect.left - extents.left, m_rect.top - extents.top, m_rect.right + extents.right,
                     m_rect.bottom + extents.bottom};
    if (!rectContains(grown, x, y))
        return nullptr;
    for (IMouseTarget* child : m_children)
    {
        if (IMouseTarget* hit = child->hitTest(x, y))
            return hit;
    }
    return this;
}

bool CWindowControl::isOver(UiPoint point)
{
    UiPoint origin;
    if (m_window)
        m_window->getPosition(origin);
    // hitTest expects window coordinates, so the desktop point is shifted back by the window's
    // origin first.
    return hitTest(point.x - origin.x, point.y - origin.y) != nullptr;
}

void CWindowControl::getPosition(UiPoint& out)
{
    out = {m_rect.left, m_rect.top};
    if (m_window)
    {
        UiPoint origin;
        m_window->getPosition(origin);
        out.x += origin.x;
        out.y += origin.y;
    }
}

void CWindowControl::onMenuCommand(int itemId)
{
    if (m_window)
        m_window->onMenuCommand(itemId);
}

CRadialMenu* CWindowControl::addRadialMenuItems(CRadialMenu* menu)
{
    menu = IMouseTarget::addRadialMenuItems(menu);
    if (menu && !m_menuItems.empty())
        addRegisteredMenuItems(menu, m_menuItems);
    return menu;
}

// Own operations.

void CWindowControl::getContentSize(int& width, int& height, int)
{
    width = rectWidth(m_rect);
    height = rectHeight(m_rect);
}

// Counts the named frames whether or not they are showing, so the area hitTest accepts does not
// change with a press or a drag. The hover frame is left out and adds nothing to it.
void CWindowControl::getFrameExtents(RECT& out)
{
    out = RECT();
    for (EControlFrame which : {EControlFrame::kFrame, EControlFrame::kPressed, EControlFrame::kDropHover,
                                EControlFrame::kDropHilight, EControlFrame::kKeyEdit})
    {
        const CFrameExt& f = m_frames[int(which)];
        if (f.getName().empty())
            continue;
        f.growMarginsToOffset(&out);
    }
}

void CWindowControl::releaseFocusIfMinimized()
{
    if (!hasFocus())
        return;
    // The outermost window, following subwindow containers up.
    IMouseTarget* outer = m_window;
    CWindowInstance* window = m_window;
    while (outer)
    {
        // Keeps overwriting window on the way up, so the last one found is the outermost; parents
        // that are not windows are passed over. Only that outermost window's minimized state
        // decides.
        if (auto* w = dynamic_cast<CWindowInstance*>(outer))
            window = w;
        outer = outer->m_parent;
    }
    if (window && window->isMinimized())
        clearKeyboardFocus();
}

void CWindowControl::notifyObserversValueChanged()
{
    notifyObservers(&IControlObserver::onControlValueChanged);
}

void CWindowControl::notifyObserversContentChanged()
{
    notifyObservers(&IControlObserver::onControlContentChanged);
}

void CWindowControl::onVisibilityChanged()
{
    notifyObservers(&IControlObserver::onControlVisibilityChanged);
}

void CWindowControl::getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight, int& y,
                                    int& visibleHeight)
{
    contentWidth = x = visibleWidth = contentHeight = y = visibleHeight = 0;
}

bool CWindowControl::tabToNext(ETabDirection direction)
{
    return m_window && m_window->tabToNext(this, direction);
}

void CWindowControl::screenToControl(UiPoint screen, UiPoint& out)
{
    UiPoint position;
    getPosition(position);
    out = {screen.x - position.x, screen.y - position.y};
}

void CWindowControl::desktopToControl(UiPoint desktop, UiPoint& out)
{
    UiPoint position;
    getPosition(position);
    out = {desktop.x - position.x, desktop.y - position.y};
}

void CWindowControl::setReadOnly(bool flag)
{
    m_readOnly = flag;
    // Sends the keyboard to the chat entry, so that typing does not continue in a field that has
    // just become read-only. Clearing the flag does not bring the focus back.
    if (flag && hasFocus())
        focusChatEntryBox();
}

// A widget's redraw request becomes a redraw of the whole window.
void CWindowControl::ownerRedraw()
{
    invalidateWindow();
}

void CWindowControl::nodeDeleted(CDataBaseNode* node)
{
    // Notices about other nodes are ignored. Clearing the pointer keeps the destructor from
    // calling into a node that no longer exists.
    if (node && node == m_boundNode)
    {
        node->removeObserver(this);
        node->removeControl(this);
        m_boundNode = nullptr;
    }
}

void CWindowControl::notifyObservers(void (IControlObserver::*notification)(CWindowControl*))
{
    // Observers may remove themselves or others (an observer destroyed meanwhile removes itself): walk a
    // copy and tell only those still listed.
    const std::vector<IControlObserver*> observers = m_observers;
    // An observer added during the round is not in the copy and first hears the next notification.
    for (IControlObserver* observer : observers)
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
            (observer->*notification)(this);
}

void CWindowControl::addObserver(IControlObserver* observer)
{
    // Null and duplicates are dropped, so an observer is told once per notification.
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CWindowControl::removeObserver(IControlObserver* observer)
{
    std::erase(m_observers, observer);
}

// Binding.

bool CWindowControl::readName(CDataNode& definition, CDataBaseNode* windowNode)
{
    if (const char* name = definition.getAttribute("name"))
        m_name = name;
    // The name doubles as the database path when no "source" is given, so it is required only
    // where there is a window node to bind below.
    if (m_name.empty() && windowNode)
    {
        logDefinitionWarning("windowcontrol: Database referencing controls must have a name attribute. "
                             "Database path: '" +
                             windowNode->getFullPath(true) + "'");
        return false;
    }
    return true;
}

// The caller gets the value to work with, or null after any failure. A failure returns before the
// old binding is touched, so the control stays bound to its earlier node.
IDataBaseValue* CWindowControl::bindDataSource(CDataNode& definition, CDataBaseNode* windowNode,
                                               int valueType, bool* existed)
{
    if (existed)
        *existed = false;
    // Without a node the control gets a value of its own and m_boundNode stays as it was. A type
    // outside the list gives null with no message.
    if (!windowNode)
    {
        switch (valueType)
        {
        case 1:
        case 2:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
            return createValueOfType(valueType, nullptr);
        default:
            return nullptr;
        }
    }
    const char* source = definition.getAttribute("source");
    const std::string path = source ? source : m_name;
    if (path.empty())
    {
        logDefinitionError("windowcontrol: Trying to bind an unnamed control to a data source (" + path +
                           ")");
        return nullptr;
    }
    // Has to come before findOrCreateNode, which would create the node and make this lookup
    // succeed for a new one too. A node of another type counts as not existing.
    if (existed)
    {
        const CDataBaseNode* found = windowNode->findNodeByPath(path, true);
        *existed = found && found->getValueType() == valueType;
    }
    CDataBaseNode* node = windowNode->findOrCreateNode(path, true, valueType, nullptr, 3);
    if (!node)
    {
        logDefinitionError("windowcontrol: Unable to create database node");
        return nullptr;
    }
    if (node->getValueType() != valueType)
    {
        logDefinitionError("windowcontrol: Database type mismatch");
        return nullptr;
    }
    // Leaves the old node before the pointer is overwritten; otherwise that node would keep a
    // registration the destructor can no longer undo.
    if (m_boundNode && m_boundNode != node)
    {
        m_boundNode->removeObserver(this);
        m_boundNode->removeControl(this);
    }
    m_boundNode = node;
    node->addObserver(this);
    node->addControl(this);
    return node->getValue();
}

// Drawing.

bool CWindowControl::acceptsCurrentDrag() const
{
    IDragDropData* data = mouseCursor().getDragData();
    // A control with no drop types accepts no drag.
    if (!data || m_dropTypes.empty())
        return false;
    return m_dropTypes.count(data->getType()) != 0;
}

void CWindowControl::getControlRectOnDesktop(RECT& out) const
{
    out = m_rect;
    if (m_window)
    {
        UiPoint origin;
        m_window->getPosition(origin);
        offsetRect(out, origin.x, origin.y);
    }
}

void CWindowControl::drawFrames(CGraphics& graphics, const RECT* clip)
{
    RECT desktop;
    getControlRectOnDesktop(desktop);
    const UiPoint cursor = mouseCursor().getPosition();
    // Tests the plain rectangle without the frame margins, so a cursor on an outer frame edge can
    // be a hit for hitTest and still not count as inside here.
    const bool inside = rectContains(desktop, cursor.x, cursor.y);
    const bool dragAccepted = acceptsCurrentDrag();
    const bool readOnly = isReadOnly(false);
    // A frame can be shown when it has a name and is not marked to hide on a read-only control.
    auto usable = [&](EControlFrame which)
    {
        const CFrameExt& f = m_frames[int(which)];
        return !f.getName().empty() && !(readOnly && f.hideReadOnly());
    };
    // At most one state frame is chosen; -1 means none. Inside, the order is pressed, drop hover,
    // hover, drop highlight, and a frame that is not usable passes the turn on. For example, an
    // accepted drag over an unpressed control without a drop hover frame shows the hover frame;
    // outside, only the drop highlight can apply.
    int state = -1;
    if (!inside)
    {
        if (dragAccepted && usable(EControlFrame::kDropHilight))
            state = int(EControlFrame::kDropHilight);
    }
    else if (m_pressed && usable(EControlFrame::kPressed))
        state = int(EControlFrame::kPressed);
    else if (dragAccepted && usable(EControlFrame::kDropHover))
        state = int(EControlFrame::kDropHover);
    else if (usable(EControlFrame::kHover))
        state = int(EControlFrame::kHover);
    else if (dragAccepted && usable(EControlFrame::kDropHilight))
        state = int(EControlFrame::kDropHilight);

    if (m_hasBackColor)
    {
        RECT fill = desktop;
        // drawRectangle takes no clip, so the fill is cut to it here and skipped when nothing
        // overlaps.
        if (!clip || intersectRect(fill, desktop, *clip))
            graphics.drawRectangle(fill.left, fill.top, fill.right, fill.bottom, m_backColor, true);
    }
    const bool focused = hasFocus();
    CFrameExt& keyEdit = m_frames[int(EControlFrame::kKeyEdit)];
    // The base frame gives way to a state frame that asks for it, or to the key edit frame while
    // focused. An unnamed key edit frame draws nothing, so it may not hide the base either.
    // Painting order is background, base, state, key edit.
    const bool baseHidden = (state >= 0 && m_frames[state].noBaseFrame()) ||
                            (focused && keyEdit.noBaseFrame() && !keyEdit.getName().empty());
    if (usable(EControlFrame::kFrame) && !baseHidden)
        m_frames[int(EControlFrame::kFrame)].draw(graphics, desktop, 0xffffffff, clip);
    if (state >= 0)
        m_frames[state].draw(graphics, desktop, 0xffffffff, clip);
    if (focused && !keyEdit.getName().empty())
        keyEdit.draw(graphics, desktop, 0xffffffff, clip);
}

void CWindowControl::resolveFrame(CFrameExt& frame)
{
    if (frame.getName().empty())
        return;
    if (!findRenderFrame(frame.getName()))
    {
        logDefinitionWarning("windowcontrol: Could not find frame (" + frame.getName() + ")");
        // An empty name is how the rest of the class recognizes an absent frame, so the drawing
        // code and getFrameExtents skip it from now on.
        frame.setName("");
    }
}

// Logging.

namespace
{
// Adds only the parts that are known. For control "hp" in class "sheet", "Database type mismatch"
// becomes "Database type mismatch for control (hp) in windowclass (sheet)".
std::string definitionMessage(const std::string& text, const std::string& name, const CWindowInstance* window)
{
    std::string message = text;
    if (!name.empty())
        message += " for control (" + name + ")";
    if (window && window->getClass() && !window->getClass()->m_name.empty())
        message += " in windowclass (" + window->getClass()->m_name + ")";
    return message;
}
} // namespace

void CWindowControl::logDefinitionError(const std::string& text) const
{
    logMessage(definitionMessage(text, m_name, m_window), kLogRuleset, kLogError);
}

void CWindowControl::logDefinitionWarning(const std::string& text) const
{
    logMessage(definitionMessage(text, m_name, m_window), kLogRuleset, kLogWarning);
}

// State changes.

void CWindowControl::invalidateWindow()
{
    if (m_window)
        m_window->invalidate();
}

void CWindowControl::requestWindowLayout()
{
    if (m_window)
        m_window->requestLayout();
}

void CWindowControl::setVisible(bool visible)
{
    // Setting the same state again causes neither a layout nor a notification.
    if (visible == m_visible)
        return;
    m_visible = visible;
    // A hidden control, or one inside a hidden subwindow, gives up the keyboard focus: keys typed after
    // would land in a field nobody sees.
    if (!visible)
    {
        cancelMouseCaptureWithin(this);
        if (auto* focused = dynamic_cast<CWindowControl*>(getKeyboardFocusTarget()))
        {
            // Climbs from the focused control; meeting this one on the way means the focus is on
            // it or somewhere inside it.
            for (IMouseTarget* target = focused; target; target = target->m_parent)
            {
                if (target == this)
                {
                    clearKeyboardFocus();
                    break;
                }
            }
        }
    }
    requestWindowLayout();
    onVisibilityChanged();
}

void CWindowControl::setEnabled(bool enabled)
{
    // hitTest refuses a disabled control. Its place does not change, so a redraw is enough.
    m_disabled = !enabled;
    invalidateWindow();
}

void CWindowControl::setBackColor(bool given, uint32_t abgr)
{
    m_hasBackColor = given;
    // Stores 0 when no colour is given, so getBackColor never returns a stale one.
    m_backColor = given ? abgr : 0;
    invalidateWindow();
}

void CWindowControl::setTooltipText(const std::string& text)
{
    m_tooltipText = text;
    // If the tooltip currently belongs to this control, it is updated at once: hidden for an empty
    // text, otherwise shown again.
    if (getTooltipTarget() == this)
    {
        if (text.empty())
            hideTooltip();
        else
            showTooltip();
    }
    invalidateWindow();
}

// Callers must treat the pointer as gone afterwards, unless they hold an open event scope.
void CWindowControl::destroy()
{
    requestWindowLayout();
    if (m_eventDepth > 0)
    {
        // Inside one of the control's own events: leave the window's lists now, free it when the event
        // returns.
        if (!m_destroyPending)
        {
            // Set before removeChild, so a repeated destroy() does not take the control out again.
            m_destroyPending = true;
            if (m_window)
                m_window->removeChild(this);
            // Written directly instead of through setVisible, so observers get no visibility
            // notice; hitTest now returns null for the control.
            m_visible = false;
        }
        return;
    }
    delete this;
}

void CWindowControl::destroyWithWindow()
{
    if (m_eventDepth == 0)
    {
        delete this;
        return;
    }
    // The event may return after the window is gone, so the control is taken off its list while
    // m_window is still valid and both links are then cleared. The node binding and the observers
    // stay until the destructor runs.
    if (m_window)
        m_window->removeChild(this);
    releaseScriptObject();
    m_window = nullptr;
    m_parent = nullptr;
    m_visible = false;
    m_destroyPending = true;
}

CWindowControl::CEventScope::CEventScope(CWindowControl* control) : m_control(control)
{
    // A count and not a flag, because events nest. With two open the depth is 2; a destroy() in
    // the inner one only marks the control, closing the inner scope gives 1 and does nothing, and
    // closing the outer gives 0 and deletes.
    ++m_control->m_eventDepth;
}

CWindowControl::CEventScope::~CEventScope()
{
    if (--m_control->m_eventDepth == 0 && m_control->m_destroyPending)
        delete m_control;
}

// Ask while the scope is still open, since closing the outermost one may free the control this
// reads.
bool CWindowControl::CEventScope::survives() const
{
    return !m_control->m_destroyPending;
}
