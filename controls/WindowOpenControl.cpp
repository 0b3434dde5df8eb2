/*
 * Ties a stored window reference, a class name plus a record path, to what the user and scripts do
 * with it. parseDefinition binds m_value first; without a value isEmpty() is true and the control
 * counts as read-only. Clicks and short drags go to activate(), while middle clicks, drops and
 * scriptSetValue meet in setAndNotify, which leads to onValueChanged through the node or directly.
 * Calls on these paths can run scripts that destroy the control, so the button, drag and drop
 * handlers take a ref() to themselves and test it before touching members again.
 */
#include "controls/WindowOpenControl.h"

#include "controls/ControlEvent.h"
#include "controls/ControlInput.h"
#include "controls/StringControl.h"
#include "database/DataBaseNode.h"
#include "database/WindowReferenceValue.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/WindowInstance.h"
#include "windows/WindowReference.h"
#include "windows/WindowStack.h"

using namespace controlinput;

namespace
{
constexpr int kXButtonDown = 523;
constexpr int kXButtonUp = 524;
constexpr int kXButtonDoubleClick = 525;

// Building a std::string from a null pointer is undefined, so an absent child or attribute becomes
// an empty string here.
std::string textOf(const char* text)
{
    return text ? std::string(text) : std::string();
}
} // namespace

CWindowOpenControl::CWindowOpenControl(CWindowInstance* window) : CWindowControl(window)
{
    setKind(EControlKind::kWindowReference);
}

CWindowOpenControl::~CWindowOpenControl()
{
    // Done here and not left to the base destructor: once that one runs, virtual calls no longer
    // reach this class's overrides.
    releaseScriptObject();
}

CWindowControl* CWindowOpenControl::create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                           int version)
{
    return createParsedControl<CWindowOpenControl>(window, element, node, version);
}

// Only a failed name or binding gives -1. An icon that cannot be found is logged and the control
// is still created.
int CWindowOpenControl::parseDefinition(CDataNode& definition, CDataBaseNode* windowNode, int version)
{
    if (!readName(definition, windowNode))
        return -1;
    bool existed = false;
    // existed comes back true when the node already held a value, which decides below whether the
    // definition's own link is applied.
    IDataBaseValue* value = bindDataSource(definition, windowNode, kValueWindowReference, &existed);
    if (!value)
        return -1;
    m_value.hold(value);
    parseCommonAttributes(definition, version);

    if (CDataNodePtr icon = definition.getChild("icon"))
    {
        m_iconNames[kIconNormal] = textOf(icon->getChildTextOrAttribute("normal"));
        m_iconNames[kIconEmpty] = textOf(icon->getChildTextOrAttribute("empty"));
        m_iconNames[kIconPressed] = textOf(icon->getChildTextOrAttribute("pressed"));
    }
    if (CDataNodePtr description = definition.getChild("description"))
    {
        // A string resource wins over a literal: with "textres" present, "text" is not read at
        // all.
        if (const char* res = description->getChildTextOrAttribute("textres"))
            m_description = findControlStringResource(res);
        else
            m_description = textOf(description->getChildTextOrAttribute("text"));
        m_descriptionField = textOf(description->getChildTextOrAttribute("field"));
        m_descriptionControl = textOf(description->getChildTextOrAttribute("control"));
    }
    CDataNodePtr linkClass = definition.getChild("class");
    // A node that already held a link keeps it: the definition's link is for new nodes.
    if (!existed && linkClass)
    {
        std::string className = textOf(linkClass->getTextOrAttribute("name"));
        std::string recordName;
        if (CDataNodePtr record = definition.getChild("recordname"))
        {
            // A link fixed by "recordname" sets the flag that blocks middle clicks and drops;
            // scriptSetValue asks isReadOnly(true) and so passes over it.
            recordName = textOf(record->getTextOrAttribute("name"));
            m_readOnly = true;
        }
        m_value->setValue(className, recordName, true);
    }
    m_noDrag = definition.getChild("nodrag") != nullptr;
    m_allowDrop = definition.getChild("allowdrop") != nullptr;
    m_closeToggle = definition.getChild("closetoggle") != nullptr;
    m_resettable = definition.getChild("noreset") == nullptr;
    // Decides what an empty record path means. A control with its own value, or one whose
    // definition names a class, falls back to the window's record in getTargetPath(); a node-bound
    // link without "class" keeps the empty path.
    m_useWindowRecord = !m_value->getNode() || linkClass != nullptr;

    static const char* const kMissing[] = {"windowreferencecontrol: Could not find icon (",
                                           "windowreferencecontrol: Could not find empty icon (",
                                           "windowreferencecontrol: Could not find pressed icon ("};
    // kMissing is indexed by slot, so its order has to follow kIconNormal, kIconEmpty,
    // kIconPressed.
    for (int i = 0; i < 3; ++i)
    {
        if (m_iconNames[i].empty())
            continue;
        m_icons[i] = gResourceTable.findIcon(m_iconNames[i]);
        if (!m_icons[i])
            logDefinitionError(kMissing[i] + m_iconNames[i] + ")");
    }
    return 0;
}

bool CWindowOpenControl::isEmpty() const
{
    return !m_value || m_value->getClassName().empty();
}

// The stored path always wins. With an empty one, m_useWindowRecord set and the window bound to a
// node, the result is that node's full path; in other cases it stays empty, which callers must
// expect.
std::string CWindowOpenControl::getTargetPath() const
{
    std::string path = m_value ? m_value->getRecordPath() : std::string();
    if (path.empty() && m_useWindowRecord && m_window && m_window->getBoundNode())
        path = m_window->getBoundNode()->getFullPath(true);
    return path;
}

CWindowInstance* CWindowOpenControl::activate()
{
    if (isEmpty())
        return nullptr;
    // Copies: opening may run scripts that change or destroy this control.
    const std::string className = m_value->getClassName();
    const std::string path = getTargetPath();
    return openWindowReference(className, path, m_closeToggle);
}

// When setValue returns false nobody is notified. Otherwise scripts may run before this returns,
// so a caller that goes on using the control has to check that it still exists.
void CWindowOpenControl::setAndNotify(const std::string& className, const std::string& recordName)
{
    if (!m_value || !m_value->setValue(className, recordName, false))
        return;
    // The node tells its bound controls, this one included; an own value has nobody else to tell.
    if (m_value && m_value->notifyChanged(0, kNotifyDefault) < 0)
        onValueChanged();
}

void CWindowOpenControl::scriptSetValue(const std::string& className, const std::string& recordName)
{
    if (!m_value || isReadOnly(true))
        return;
    if (beginEvent("setValue", true))
        return;
    CEventScope scope(this);
    setAndNotify(className, recordName);
    endEvent("setValue");
}

// The bitmap pointers are cleared because lookUpIcons fills only null slots; with the old pointers
// left in place the new names would have no effect. The empty icon keeps its name and bitmap.
void CWindowOpenControl::setIcons(const std::string& normal, const std::string& pressed)
{
    m_iconNames[kIconNormal] = normal;
    m_iconNames[kIconPressed] = pressed;
    m_icons[kIconNormal] = nullptr;
    m_icons[kIconPressed] = nullptr;
    invalidateWindow();
}

// A name that was not found leaves its slot null and is tried again on every call, this time
// without logging.
void CWindowOpenControl::lookUpIcons()
{
    for (int i = 0; i < 3; ++i)
    {
        if (!m_icons[i] && !m_iconNames[i].empty())
            m_icons[i] = gResourceTable.findIcon(m_iconNames[i]);
    }
}

// An empty text counts as missing at each step: a field holding "" moves on to the named control,
// and if that is empty too, m_description is used. The kind checks are what make the two
// static_casts valid.
std::string CWindowOpenControl::dragDescription() const
{
    if (!m_descriptionField.empty())
    {
        CDataBaseNode* node = m_window ? m_window->getBoundNode() : nullptr;
        CDataBaseNode* field = node ? node->findChild(m_descriptionField) : nullptr;
        if (field && field->getValueType() == kValueString)
        {
            const std::string& text = static_cast<CStringValue*>(field->getValue())->getValue();
            if (!text.empty())
                return text;
        }
    }
    if (!m_descriptionControl.empty() && m_window)
    {
        CWindowControl* control = m_window->findControl(m_descriptionControl);
        if (control && control->getKind() == EControlKind::kString)
        {
            std::string text = static_cast<CStringControl*>(control)->getText(true);
            if (!text.empty())
                return text;
        }
    }
    return m_description;
}

EMouseResult CWindowOpenControl::onMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    const CMouseTargetRef self = ref();
    // The base class goes first, and any answer but NoHandler is final. If the control is gone
    // after the call, the event is reported as Handled without touching a member.
    const EMouseResult result = CWindowControl::onMouseButton(code, keyFlags, point);
    if (result != EMouseResult::NoHandler || !self.get())
        return self.get() ? result : EMouseResult::Handled;
    if (code == kRButtonDown || code == kRButtonUp)
        return EMouseResult::NoHandler;
    if (code == kXButtonDown || code == kXButtonUp || code == kXButtonDoubleClick || !m_value)
        return EMouseResult::NotHandled;
    // The control holds the mouse from the press: a release off it (closer than the drag distance) is no
    // click.
    if (code == kLButtonUp && isOver(point))
        activate();
    else if (code == kMButtonUp && m_resettable && !isReadOnly(false))
    {
        // Two empty strings clear the link, since isEmpty() looks at the class name alone.
        setAndNotify("", "");
        // The change notification may have destroyed the control.
        if (self.get())
            invalidateWindow();
    }
    return EMouseResult::Handled;
}

EMouseResult CWindowOpenControl::onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2)
{
    const CMouseTargetRef self = ref();
    const EMouseResult result = CWindowControl::onDragStart(code, keyFlags, press, press2);
    if (result != EMouseResult::NoHandler || !self.get())
        return self.get() ? result : EMouseResult::Handled;
    if (!m_value || m_noDrag)
        return EMouseResult::NotHandled;
    // An empty link still takes the drag, but nothing is put on the cursor.
    if (isEmpty())
        return EMouseResult::Handled;
    std::unique_ptr<IDragDropData> data = makeDragData();
    if (!data)
        return EMouseResult::Handled;
    // setIcons may have cleared the normal icon since the last draw.
    lookUpIcons();
    data->setType("shortcut");
    data->setIcon(m_icons[kIconNormal]);
    // The resolved path goes along, not the stored one: a link standing for its window's record
    // would otherwise lose that record when dropped in another window.
    data->setShortcut(m_value->getClassName(), getTargetPath());
    data->setDescription(dragDescription());
    mouseCursor().setDragData(std::move(data));
    return EMouseResult::Handled;
}

void CWindowOpenControl::onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    const CMouseTargetRef self = ref();
    CWindowControl::onDrag(code, keyFlags, press, current);
    // Moves and the start of the drag are ignored; the remaining codes can reach the click check
    // below.
    if (!self.get() || isEmpty() || code == kMouseMove || code == kMouseCodeDragStart)
        return;
    // A short drag that ends on the control acts as a click.
    if (!m_window || m_window->isMinimized())
        return;
    if (isOver(current))
        activate();
}

EMouseResult CWindowOpenControl::onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data)
{
    const CMouseTargetRef self = ref();
    const EMouseResult result = CWindowControl::onDrop(code, keyFlags, point, data);
    if (result != EMouseResult::NoHandler || !self.get())
        return self.get() ? result : EMouseResult::Handled;
    std::string className;
    std::string record;
    // The conditions run left to right, so getShortcut fills the two strings only for a shortcut
    // this control may accept.
    if (!data || isReadOnly(false) || !m_allowDrop || !data->isType("shortcut") ||
        !data->getShortcut(className, record))
        return EMouseResult::NotHandled;
    setAndNotify(className, record);
    return EMouseResult::Handled;
}

void CWindowOpenControl::onHover(bool entered, UiPoint point)
{
    // The hand follows dragging, not clicking: a filled link with "nodrag" gets 0 even on entry,
    // though a click still opens it.
    setClassHoverCursor(entered && !m_noDrag && !isEmpty() ? kCursorHand : 0);
    CWindowControl::onHover(entered, point);
}

CDataBaseNode* CWindowOpenControl::getDatabaseNode()
{
    return m_value.node();
}

// Frames come first, then one icon, then the widgets on top. An empty link without an empty icon
// stops after the frames.
void CWindowOpenControl::draw(CGraphics& graphics, const RECT* clip)
{
    drawFrames(graphics, clip);
    lookUpIcons();
    const bool empty = isEmpty();
    if (!m_icons[kIconEmpty] && empty)
        return;
    RECT desktop;
    getControlRectOnDesktop(desktop);
    if (CBitmap* icon = m_icons[kIconNormal])
    {
        // Empty is tested before pressed, so pressing an empty link keeps showing the empty icon.
        if (empty && m_icons[kIconEmpty])
            icon = m_icons[kIconEmpty];
        else if (m_pressed && m_icons[kIconPressed])
            icon = m_icons[kIconPressed];
        float scale = 1;
        int ox = 0;
        int oy = 0;
        // The offsets are relative to the control: with desktop.left at 100 and ox at 4, the icon
        // is drawn from x = 104.
        icon->fitScaleAndOffset(rectWidth(m_rect), rectHeight(m_rect), scale, ox, oy);
        const uint32_t tint = windowStackHostSeam().get() ? windowStackHostSeam()->desktopTint() : 0xffffffff;
        graphics.drawBitmapScaled(icon, desktop.left + ox, desktop.top + oy, scale, tint, clip);
    }
    drawWidgets(graphics, desktop, clip);
}

// Observers hear first, then the window, and the control's own event fires last. The scope is
// asked again along the way because an observer or the window update may end the control.
void CWindowOpenControl::onValueChanged()
{
    CEventScope scope(this);
    notifyObserversValueChanged();
    if (!scope.survives())
        return;
    if (m_window)
    {
        m_window->notifyUpdate();
        invalidateWindow();
    }
    if (scope.survives())
        fireControlEvent(*this, "onValueChanged");
}

void CWindowOpenControl::declareEvents()
{
    CWindowControl::declareEvents();
    declareEvent("onValueChanged");
}

// ignoreField skips only the m_readOnly flag. A missing or unwritable value is read-only either
// way.
bool CWindowOpenControl::isReadOnly(bool ignoreField) const
{
    if (m_readOnly && !ignoreField)
        return true;
    return !m_value || !m_value->isWritable();
}

void CWindowOpenControl::nodeDeleted(CDataBaseNode* node)
{
    m_value.nodeDeleted(node);
    CWindowControl::nodeDeleted(node);
}

// Only the holder is told of the swap; no change event is fired from here.
void CWindowOpenControl::valueReplaced(CDataBaseNode*, IDataBaseValue* oldValue, IDataBaseValue* newValue)
{
    m_value.valueReplaced(oldValue, newValue);
}
