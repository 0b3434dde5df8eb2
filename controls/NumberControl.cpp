/*
 * Shows a number bound to a data value and lets the user change it by keys, wheel, middle-button
 * drag, drop or script. These routes meet in setNumber, which limits the number and either stores
 * it in the value or, while m_editing is set, changes just the shown copy. A stored change comes
 * back through onValueChanged, which refreshes m_shownNumber and tells observers, window and
 * scripts. With delayed updating, gaining the focus starts such a copy and storeShownNumber writes
 * it back. Event handlers may destroy the control, so code that goes on after an event asks its
 * CEventScope first.
 */
#include "controls/NumberControl.h"

#include "base/Util.h"
#include "controls/ControlEvent.h"
#include "controls/ControlInput.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "platform/Clock.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "render/TextState.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

using namespace controlinput;

namespace
{
// Digits typed within this time extend the number; a later one starts a new number.
constexpr uint32_t kTypingWindowMs = 2500;
// Units of vertical movement per step of a middle-button drag.
constexpr int kDragUnitsPerStep = 20;

// "%f" of an element's text, else of its "value" attribute; false when neither gives a number.
bool readNumber(CDataNode& element, float& out)
{
    // The output is left as it was on failure, so the caller's limit or default stays in force.
    // NaN is refused because comparisons with it are false and it would slip through the limits.
    const char* text = element.getTextOrAttribute("value");
    float number = 0;
    if (!text || std::sscanf(text, "%f", &number) != 1 || std::isnan(number))
        return false;
    out = number;
    return true;
}

// Infinities become the largest finite numbers, which a float node can store and write.
float finite(float number)
{
    return std::isinf(number) ? std::copysign(FLT_MAX, number) : number;
}

// The number's integer part as an int, held inside int's range.
int truncated(float number)
{
    // The clamp works in double because float cannot hold INT32_MAX exactly and would round it up
    // out of range. So 3e9 becomes 2147483647, and -2.7 becomes -2.
    return int(std::clamp(std::trunc(double(number)), double(INT32_MIN), double(INT32_MAX)));
}
} // namespace

CNumberControl::CNumberControl(CWindowInstance* window) : CWindowControl(window)
{
    setKind(EControlKind::kNumber);
}

// A number still being edited is written to the value. The editing flag has to be cleared before
// setNumber, which would otherwise change just the shown copy.
CNumberControl::~CNumberControl()
{
    if (m_value && m_editing && hasFocus())
    {
        // The edited number is kept; no handler of this control runs while it is being destroyed.
        m_eventsEnabled = false;
        m_editing = false;
        setNumber(m_shownNumber);
    }
    releaseScriptObject();
}

CWindowControl* CNumberControl::create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                       int version)
{
    return createParsedControl<CNumberControl>(window, element, node, version);
}

bool CNumberControl::parseDefinition(CDataNode& definition, CDataBaseNode* node, int version)
{
    if (!readName(definition, node))
        return false;
    bool existed = false;
    IDataBaseValue* value = bindDataSource(definition, node, kValueNumber, &existed);
    if (!value)
        return false;
    m_value.hold(value);
    m_shownNumber = m_value->getValue();
    parseCommonAttributes(definition, version);

    if (CDataNodePtr hide = definition.getChild("hideonvalue"))
    {
        if (const char* text = hide->getTextOrAttribute("value"))
        {
            m_hasHideValue = true;
            std::sscanf(text, "%d", &m_hideValue);
        }
    }
    m_displaySign = definition.getChild("displaysign") != nullptr;
    m_delayedUpdate = definition.getChild("delaykeyupdate") != nullptr;
    if (CDataNodePtr fontElement = definition.getChild("font"))
    {
        if (const char* name = fontElement->getTextOrAttribute("name"))
            m_fontName = name;
    }
    if (const char* colour = definition.getChildText("color"))
        setTextColor(true, parseColor(colour, false));
    if (CDataNodePtr element = definition.getChild("min"))
        readNumber(*element, m_minimum);
    if (CDataNodePtr element = definition.getChild("max"))
        readNumber(*element, m_maximum);
    if (CDataNodePtr element = definition.getChild("default"))
        readNumber(*element, m_default);
    // The "%f" format accepts infinities, so a limit given as one ends up as the largest finite
    // number of its sign.
    m_minimum = finite(m_minimum);
    m_maximum = finite(m_maximum);
    m_default = finite(m_default);
    if (CDataNodePtr keyEdit = definition.getChild("keyeditframe"))
    {
        frame(EControlFrame::kKeyEdit).readXml(*keyEdit);
        resolveFrame(frame(EControlFrame::kKeyEdit));
    }
    if (CDataNodePtr description = definition.getChild("description"))
    {
        if (const char* res = description->getChildTextOrAttribute("textres"))
            m_descriptionText = findControlStringResource(res);
        else if (const char* text = description->getChildTextOrAttribute("text"))
            m_descriptionText = text;
        // Not an alternative to the text above: both may be set, and dragDescription then prefers
        // the field.
        if (const char* field = description->getChildTextOrAttribute("field"))
            m_descriptionField = field;
    }
    m_dragAllowed = definition.getChild("nodrag") == nullptr;
    m_dropAllowed = definition.getChild("nodrop") == nullptr;
    m_resetAllowed = definition.getChild("noreset") == nullptr;
    m_noKeyEdit = definition.getChild("nokeyedit") != nullptr;

    // The default goes only into a value that did not exist before; a number already stored is
    // left alone, even outside the limits.
    if (!existed && m_value && m_value->isWritable())
        setNumber(m_default);
    if (!findRenderFont(m_fontName))
        logDefinitionError("numbercontrol: Could not find font (" + m_fontName + ")");
    // Set after the default is stored, since onValueChanged tests this flag before it runs the
    // script handler.
    m_eventsEnabled = true;
    return true;
}

float CNumberControl::getValue() const
{
    return m_value ? m_value->getValue() : 0.0f;
}

// The number a relative change starts from: the copy being edited, else the stored one.
float CNumberControl::currentNumber() const
{
    return m_editing ? m_shownNumber : getValue();
}

// NaN and unwritable values are ignored. This tests the value's own writability but not
// m_readOnly, so user input has to ask isReadOnly first. With unclamped the limits are skipped,
// which typing needs; storeShownNumber applies them later.
void CNumberControl::setNumber(float number, bool unclamped)
{
    if (!m_value || !m_value->isWritable() || std::isnan(number))
        return;
    number = finite(number);
    const float current = currentNumber();
    if (!unclamped)
    {
        if (number < m_minimum)
            number = m_minimum;
        else if (number > m_maximum)
            number = m_maximum;
    }
    // Compared after limiting, so pushing against a limit already reached sends no notification.
    if (number == current)
        return;
    m_shownNumber = number;
    // While editing, the value and its observers learn nothing until the copy is stored.
    if (m_editing)
    {
        invalidateWindow();
        return;
    }
    if (!m_value->setValue(number, true))
        return;
    // A private value has no node to tell the bound controls.
    if (m_value->notifyChanged(0, 3) < 0)
        onValueChanged();
}

void CNumberControl::setMinimum(float minimum)
{
    m_minimum = finite(minimum);
    // Setting the shown number again applies the new limit to it at once.
    setNumber(m_shownNumber);
}

void CNumberControl::setMaximum(float maximum)
{
    m_maximum = finite(maximum);
    setNumber(m_shownNumber);
}

std::string CNumberControl::shownText() const
{
    // The hide value is a whole number, so a shown 0.5 is not hidden by a hide value of 0.
    if (m_hasHideValue && m_shownNumber == float(m_hideValue))
        return std::string();
    std::string text = m_minusArmed && m_shownNumber == 0 ? "-" : "";
    // The counter runs one ahead of the decimals typed: 0 means no decimal point yet, 1 just the
    // point, 3 two decimals. One is taken off here, so -1 stands for no point typed.
    return text + formatDecimal(m_shownNumber, m_displaySign, m_decimalsTyped - 1, 4);
}

CTextState* CNumberControl::font()
{
    return findRenderFont(m_fontName);
}

void CNumberControl::draw(CGraphics& graphics, const RECT* clip)
{
    drawFrames(graphics, clip);
    RECT desktop;
    getControlRectOnDesktop(desktop);
    const std::string text = shownText();
    if (CTextState* textFont = font(); textFont && !text.empty())
    {
        graphics.pushFont();
        graphics.setFont(textFont);
        int width = 0;
        int height = 0;
        graphics.measureText(text, width, height);
        // Centred by half the spare room: a text 40 wide in a control 100 wide starts 30 from the
        // left. A text wider than the control sticks out on both sides.
        const int x = desktop.left + (rectWidth(m_rect) - width) / 2;
        const int y = desktop.top + (rectHeight(m_rect) - height) / 2;
        if (m_hasColor)
            graphics.drawText(x, y, text, m_color, clip);
        else
            graphics.drawTextFontColor(x, y, text, clip);
        graphics.popFont();
    }
    drawWidgets(graphics, desktop, clip);
}

void CNumberControl::getContentSize(int& width, int& height, int)
{
    width = 0;
    height = 0;
    if (CTextState* textFont = font())
        textFont->measureText(shownText(), width, height);
}

void CNumberControl::onValueChanged()
{
    if (!m_value)
        return;
    CEventScope scope(this);
    // Taken over even while editing, so a change of the value from elsewhere replaces a half-typed
    // copy.
    m_shownNumber = m_value->getValue();
    notifyObserversValueChanged();
    if (!scope.survives())
        return;
    if (m_window)
        m_window->notifyUpdate();
    if (scope.survives() && m_eventsEnabled)
        fireEvent("onValueChanged");
}

bool CNumberControl::fireEvent(const char* name, const double* argument)
{
    return fireControlEvent(*this, name, argument);
}

// Keys.

int CNumberControl::onKey(uint32_t message, uint32_t key, uint32_t)
{
    if (!m_value)
        return 0;
    CEventScope scope(this);
    if (message == kChar)
    {
        typeCharacter(key);
        // The character has already changed the number when onChar runs. Codes below 32, such as
        // backspace and tab, raise no event.
        if (scope.survives() && key >= 32 && key <= 255)
        {
            const double code = key;
            fireEvent("onChar", &code);
        }
    }
    else if (message == kKeyDown)
    {
        if (key == kVkReturn)
        {
            // Return moves the focus on only if fireEvent gave false for onEnter and the control
            // still exists.
            if (!fireEvent("onEnter") && scope.survives())
                moveFocusOn();
        }
        else if (key == kVkDelete)
            resetToDefault();
    }
    return 1;
}

void CNumberControl::moveFocusOn()
{
    CEventScope scope(this);
    tabToNext(ETabDirection::kKeyboard);
    // When the focus leaves, onFocusLost stores the number. If it stayed here, nothing has stored
    // it yet.
    if (scope.survives() && hasFocus())
        commitTyping();
}

// Ends editing and stores through the limits. Without editing, the value is set to itself, which
// still pulls a typed number into range: 150 typed under a maximum of 100 becomes 100. False means
// the control is gone and the caller must not use its members.
bool CNumberControl::storeShownNumber(const CEventScope& scope)
{
    float commit = getValue();
    if (m_editing)
    {
        // Cleared first, or setNumber would write back into the copy.
        m_editing = false;
        commit = m_shownNumber;
    }
    setNumber(commit);
    if (!scope.survives())
        return false;
    m_minusArmed = false;
    return true;
}

void CNumberControl::commitTyping()
{
    CEventScope scope(this);
    if (!storeShownNumber(scope))
        return;
    m_lastKeyTime = 0;
    m_decimalsTyped = 0;
    // A delayed field that keeps the focus goes on editing its own copy.
    if (m_delayedUpdate && hasFocus())
    {
        m_editing = true;
        m_shownNumber = getValue();
    }
    invalidateWindow();
}

// The default passes the limits too, and during delayed editing it reaches just the copy.
void CNumberControl::resetToDefault()
{
    setNumber(m_default);
    m_lastKeyTime = 0;
    m_decimalsTyped = 0;
    m_minusArmed = false;
}

void CNumberControl::typeCharacter(uint32_t code)
{
    const uint32_t now = uint32_t(qmplat::tickCount());
    if (code >= '0' && code <= '9')
    {
        const float digit = float(code - '0');
        const float shown = m_shownNumber;
        float number = digit;
        // Unsigned subtraction stays right when the 32-bit tick count wraps: from 0xFFFFFF00 to
        // 0x100 gives 512 ms, still inside the window.
        if (uint32_t(now - m_lastKeyTime) < kTypingWindowMs)
        {
            // The digit takes the number's sign, so -12 followed by 5 becomes -125 and not -115.
            const float sign = shown < 0 ? -1.0f : 1.0f;
            if (m_decimalsTyped == 0)
                number = shown * 10 + sign * digit;
            else
            {
                // After 1 and a point the counter is 1: typing 2 adds 2/10 and gives 1.2, then
                // typing 5 adds 5/100 and gives 1.25.
                number = shown + sign * digit / std::pow(10.0f, float(m_decimalsTyped));
                ++m_decimalsTyped;
            }
        }
        else
            m_decimalsTyped = 0;
        // Zero shows no sign of its own, so a minus typed at zero waits in m_minusArmed and is
        // applied to the next digit: minus, then 5, gives -5.
        if (shown == 0 && m_minusArmed)
            number = -number;
        // Limits would spoil numbers on the way: with a minimum of 10, the 2 of 25 would become 10
        // and the next digit would make it 105.
        setNumber(number, true);
        m_lastKeyTime = now;
        m_minusArmed = false;
        return;
    }
    switch (code)
    {
    case '.':
    case ',':
        // A second point changes nothing. The first one extends the number shown even after a
        // pause, because the key time is renewed: 7, a point and a 5 give 7.5.
        if (m_decimalsTyped == 0)
            m_decimalsTyped = 1;
        m_lastKeyTime = now;
        invalidateWindow();
        break;
    case '-':
        // Minus flips the sign at any moment in the number, and digits typed soon after extend the
        // flipped one.
        if (m_shownNumber != 0)
            setNumber(-m_shownNumber, true);
        else
            m_minusArmed = true;
        m_lastKeyTime = now;
        invalidateWindow();
        break;
    case kVkBack:
        resetToDefault();
        break;
    case kVkTab:
        moveFocusOn();
        m_decimalsTyped = 0;
        break;
    case kVkEscape:
        focusChatEntryBox();
        m_decimalsTyped = 0;
        break;
    default:
        m_decimalsTyped = 0;
        break;
    }
}

// Mouse.

EMouseResult CNumberControl::onMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    EMouseResult result;
    if (mouseButtonSettled(code, keyFlags, point, result))
        return result;
    if (code == kRButtonDown || code == kRButtonUp)
        return EMouseResult::NoHandler;
    if (isReadOnly(false))
        return EMouseResult::NotHandled;
    switch (code)
    {
    // Presses are claimed here without effect; the work is done on release.
    case kLButtonDown:
    case kMButtonDown:
        return EMouseResult::Handled;
    case kLButtonUp:
        if (m_noKeyEdit)
            return EMouseResult::NotHandled;
        // Forgetting the last key makes the first digit after a click normally start a new number.
        m_lastKeyTime = 0;
        takeFocus();
        return EMouseResult::Handled;
    case kMButtonUp:
        if (!m_resetAllowed)
            return EMouseResult::NotHandled;
        setNumber(m_default);
        return EMouseResult::Handled;
    default:
        return EMouseResult::NotHandled;
    }
}

EMouseResult CNumberControl::onWheel(int code, uint32_t keyFlags, int notches, UiPoint point)
{
    // The base class call may end with this control destroyed, so the reference is asked before
    // members are used.
    const CMouseTargetRef self = ref();
    const EMouseResult result = CWindowControl::onWheel(code, keyFlags, notches, point);
    if (!self.get())
        return EMouseResult::Handled;
    if (result != EMouseResult::NoHandler)
        return result;
    if (isReadOnly(false))
        return EMouseResult::NotHandled;
    // Builds on the copy while editing, so notches add to what was typed: 5.5 with -2 notches
    // gives 3.5.
    setNumber(currentNumber() + float(notches));
    return EMouseResult::Handled;
}

EMouseResult CNumberControl::onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    EMouseResult result;
    if (dragStartSettled(code, keyFlags, press, current, result))
        return result;
    if (!m_value)
        return EMouseResult::NotHandled;
    // The middle button is tested first and wins when both are held. Its drag changes the number,
    // while a left drag carries it away.
    if (keyFlags & kMkMButton)
    {
        if (isReadOnly(false))
            return EMouseResult::NotHandled;
        // The fraction is dropped, so a drag on 7.8 counts from 7.
        m_dragStart = truncated(getValue());
        m_middleDrag = true;
        return EMouseResult::Handled;
    }
    if (!(keyFlags & kMkLButton) || !m_dragAllowed)
        return EMouseResult::NotHandled;
    std::unique_ptr<IDragDropData> data = makeDragData();
    if (!data)
        return EMouseResult::NotHandled;
    data->setType("number");
    // The stored number is carried, not a copy still being edited.
    data->setNumber(getValue());
    if (CDataBaseNode* node = m_value->getNode())
        data->setDatabasePath(node->getFullPath(true));
    const std::string description = dragDescription();
    if (!description.empty())
        data->setDescription(description);
    mouseCursor().setDragData(std::move(data));
    return EMouseResult::Handled;
}

// The field is looked up as a sibling of the value's node and has to be a string. Once a field is
// named, failing to find it gives an empty description and not the fixed text.
std::string CNumberControl::dragDescription() const
{
    if (!m_descriptionField.empty())
    {
        CDataBaseNode* node = m_value ? m_value->getNode() : nullptr;
        CDataBaseNode* parent = node ? node->getParent() : nullptr;
        CDataBaseNode* field = parent ? parent->findChild(m_descriptionField) : nullptr;
        if (field && field->getValueType() == kValueString)
            return static_cast<CStringValue*>(field->getValue())->getValue();
        return std::string();
    }
    return m_descriptionText;
}

void CNumberControl::onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    const CMouseTargetRef self = ref();
    CWindowControl::onDrag(code, keyFlags, press, current);
    if (!self.get() || isReadOnly(false))
        return;
    if ((code == kMouseMove || code == kMouseCodeDragStart) && (keyFlags & kMkMButton))
    {
        // A move may arrive with no start recorded; the present value then becomes the base. Later
        // moves are measured from the press and not added up. With a press at 200 and the pointer
        // at 155, 45 / 20 gives 2 steps; fewer than 20 units either way give none.
        if (!m_middleDrag)
        {
            m_dragStart = truncated(getValue());
            m_middleDrag = true;
        }
        // Each 20 units upward add one, each 20 downward take one away.
        setNumber(float(m_dragStart + (press.y - current.y) / kDragUnitsPerStep));
    }
    else if (code == kMButtonUp)
        m_middleDrag = false;
}

void CNumberControl::onCaptureCancelled(uint32_t keyFlags)
{
    // Without this, a later drag move would still count from the old base.
    m_middleDrag = false;
    CWindowControl::onCaptureCancelled(keyFlags);
}

EMouseResult CNumberControl::onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data)
{
    EMouseResult result;
    if (dropSettled(code, keyFlags, point, data, result))
        return result;
    if (isReadOnly(false) || !m_dropAllowed || !data || !data->selectType("number"))
        return EMouseResult::NotHandled;
    double number = data->getNumber();
    // Holding Control drops the number negated, so 5 arrives as -5, unless Alt is held as well.
    if ((keyFlags & kMkControl) && !hostKeyDown(kVkMenu))
        number = -number;
    setNumber(float(number));
    return EMouseResult::Handled;
}

void CNumberControl::onHover(bool entered, UiPoint point)
{
    if (entered)
        setClassHoverCursor(m_dragAllowed ? kCursorHand : 0);
    CWindowControl::onHover(entered, point);
}

// Focus.

void CNumberControl::setFocus()
{
    if (isReadOnly(false) || m_noKeyEdit)
        return;
    m_lastKeyTime = 0;
    takeFocus();
}

bool CNumberControl::canTakeFocus()
{
    // As setFocus: a field typed into by no key never takes the focus, so Tab goes past it.
    return !m_disabled && m_visible && !isReadOnly(false) && !m_noKeyEdit;
}

// The control has no inner stops: it offers itself or nothing, whatever the argument.
CWindowControl* CNumberControl::findFocusable(bool)
{
    return canTakeFocus() ? this : nullptr;
}

void CNumberControl::declareEvents()
{
    CWindowControl::declareEvents();
    for (const char* name : {"onValueChanged", "onChar", "onEnter", "onGainFocus", "onLoseFocus"})
        declareEvent(name);
}

// With ignoreField the control's own read-only flag is passed over, so scriptSetValue can still
// change a field that users cannot. A missing or unwritable value blocks both.
bool CNumberControl::isReadOnly(bool ignoreField) const
{
    if (m_readOnly && !ignoreField)
        return true;
    return !m_value || !m_value->isWritable();
}

void CNumberControl::onFocusGained()
{
    CEventScope scope(this);
    fireEvent("onGainFocus");
    if (!scope.survives())
        return;
    // The copy is taken after the event, so a number set by the onGainFocus handler is already in
    // it.
    if (m_delayedUpdate && !m_editing)
    {
        m_editing = true;
        m_shownNumber = getValue();
    }
    if (m_window)
    {
        RECT desktop;
        getControlRectOnDesktop(desktop);
        m_window->scrollIntoView(desktop);
    }
}

void CNumberControl::onFocusLost()
{
    CEventScope scope(this);
    // The handler runs before the copy is stored, so with delayed updating the value still holds
    // the old number then.
    fireEvent("onLoseFocus");
    if (!scope.survives() || !storeShownNumber(scope))
        return;
    invalidateWindow();
}

// A null pointer asks for the default. When beginEvent returns true, nothing is set and endEvent
// is not called.
void CNumberControl::scriptSetValue(const float* number)
{
    if (!m_value || isReadOnly(true))
        return;
    if (beginEvent("setValue", true))
        return;
    CEventScope scope(this);
    const bool wasEditing = m_editing;
    // Editing is suspended so that setNumber reaches the value. Afterwards it resumes with a fresh
    // copy, and what was half typed is dropped.
    m_editing = false;
    setNumber(number ? *number : m_default);
    if (wasEditing && scope.survives())
    {
        m_editing = true;
        m_shownNumber = getValue();
        m_lastKeyTime = 0;
        m_minusArmed = false;
        m_decimalsTyped = 0;
    }
    endEvent("setValue");
}

void CNumberControl::scriptSetFocus(bool focus)
{
    if (isReadOnly(false))
        return;
    // False sends the focus to the chat entry box without asking whether this control had it.
    if (focus)
        setFocus();
    else
        focusChatEntryBox();
}

void CNumberControl::setDescriptionText(const std::string& text)
{
    m_descriptionText = text;
    // Text and field replace each other; a field left behind would hide the new text in
    // dragDescription.
    m_descriptionField.clear();
}

void CNumberControl::setDescriptionField(const std::string& name)
{
    m_descriptionField = name;
    m_descriptionText.clear();
}

void CNumberControl::setFontName(const std::string& name)
{
    m_fontName = name;
    invalidateWindow();
}

void CNumberControl::setTextColor(bool given, uint32_t argb)
{
    m_hasColor = given;
    // When no colour is given, draw uses the font's own and does not read m_color.
    m_color = given ? argb : 0xff000000;
}

// Node events.

CDataBaseNode* CNumberControl::getDatabaseNode()
{
    return m_value.node();
}

void CNumberControl::nodeDeleted(CDataBaseNode* node)
{
    // An edit cannot outlive its value: with the flag cleared, currentNumber goes back to
    // getValue, which gives 0 when nothing is held.
    if (m_value.nodeDeleted(node))
        m_editing = false;
    CWindowControl::nodeDeleted(node);
}

void CNumberControl::valueReplaced(CDataBaseNode*, IDataBaseValue* oldValue, IDataBaseValue* newValue)
{
    if (!m_value.valueReplaced(oldValue, newValue))
        return;
    // A control being typed into gives up the keyboard when its value object is exchanged.
    if (hasFocus())
        clearKeyboardFocus();
}
