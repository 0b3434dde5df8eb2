/*
 * Shows and edits a string held by a database node, with a placeholder for an empty field. Typed,
 * dropped and scripted text goes through setText or commitEdit, which write either the bound value
 * or, during a delayed edit, m_editBuffer. A delayed edit starts in onFocusGained and reaches the
 * value in onFocusLost. A stored change comes back through onValueChanged, which refreshes the
 * buffer, the layout and the observers and then calls the script. Writing the value can run
 * handlers that replace or delete it, so m_value is tested again after such calls.
 */
#include "controls/StringControl.h"

#include "base/Util.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "platform/Messages.h"
#include "render/Graphics.h"
#include "render/TextState.h"
#include "script/ScriptBase.h"
#include "script/ScriptBinding.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <algorithm>
#include <iterator>

namespace
{
constexpr int kMouseCodeLeftDown = 0x0201;
constexpr int kMouseCodeLeftUp = 0x0202;
constexpr int kMouseCodeRightDown = 0x0204;
constexpr int kMouseCodeRightUp = 0x0205;

// The control is found through the handle in the function's first upvalue, not through a script
// argument. A null handle, an empty one or a control of another class gives null.
CStringControl* stringControlOf(lua_State* L)
{
    auto* handle = static_cast<SControlHandle*>(lua_touserdata(L, lua_upvalueindex(1)));
    return handle ? dynamic_cast<CStringControl*>(handle->control) : nullptr;
}

int stringSetValue(lua_State* L, CStringControl& c)
{
    c.setValueFromScript(getScriptString(L, 1));
    return 0;
}

int stringSetEmptyText(lua_State* L, CStringControl& c)
{
    c.setEmptyText(getScriptString(L, 1));
    // The second argument is optional; when it is left out, the current hide setting stays.
    if (scriptArgumentGiven(L, 2))
        c.setHideEmptyReadOnly(lua_toboolean(L, 2) != 0);
    return 0;
}

int stringGetEmptyText(lua_State* L, CStringControl& c)
{
    lua_pushlstring(L, c.getEmptyText().data(), c.getEmptyText().size());
    lua_pushboolean(L, c.getHideEmptyReadOnly());
    return 2;
}

// Wraps a body that needs a live control into a plain Lua function. When the control cannot be
// found, the body is not run and the script gets no return values.
template <int (*Body)(lua_State*, CStringControl&)> int stringMethod(lua_State* L)
{
    CStringControl* control = stringControlOf(L);
    return control ? Body(L, *control) : 0;
}

const SScriptMethod kStringControlFunctions[] = {
    {"setValue", scriptEntry<stringMethod<stringSetValue>>},
    {"setEmptyText", scriptEntry<stringMethod<stringSetEmptyText>>},
    {"getEmptyText", scriptEntry<stringMethod<stringGetEmptyText>>},
};

// A "textres" child or attribute names a text resource; else the attribute, else the element's text or
// its "value" attribute.
std::string readTextChoice(CDataNode& element, const char* attribute)
{
    if (const char* resource = element.getChildTextOrAttribute("textres"))
        return findControlStringResource(resource);
    if (attribute)
        if (const char* text = element.getAttribute(attribute))
            return text;
    const char* text = element.getTextOrAttribute("value");
    return text ? text : "";
}
} // namespace

CStringControl::CStringControl(CWindowInstance* window) : ITextField(window)
{
    setKind(EControlKind::kString);
}

CStringControl::~CStringControl()
{
    // A delayed edit is written before the control goes.
    if (m_value && hasFocus())
        clearKeyboardFocus();
    releaseScriptObject();
    // The node would otherwise keep pointers to a control that no longer exists.
    if (CDataBaseNode* node = getBoundNode())
    {
        node->removeObserver(this);
        node->removeControl(this);
        setBoundNode(nullptr);
    }
}

CWindowControl* CStringControl::create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                       int version)
{
    return createParsedControl<CStringControl>(window, element, node, version);
}

// Every store of a whole string comes through here, so text beyond kMaxTextLength is cut and not
// refused. The caller must have checked that m_value is there. The result is that of setValue;
// setText takes zero as no change.
int CStringControl::storeValue(const std::string& text, bool noMark)
{
    if (text.size() <= kMaxTextLength)
        return m_value->setValue(text, noMark);
    return m_value->setValue(text.substr(0, kMaxTextLength), noMark);
}

bool CStringControl::parseDefinition(CDataNode& definition, CDataBaseNode* windowNode, int version)
{
    if (!readName(definition, windowNode))
        return false;
    bool existed = false;
    if (windowNode)
    {
        const char* source = definition.getAttribute("source");
        const std::string path = source ? source : getName();
        CDataBaseNode* node = path.empty() ? nullptr : windowNode->findNodeByPath(path, true);
        // Asked before bindDataSource runs, so it tells whether the node held a string before this
        // control was bound to it.
        existed = node && node->getValueType() == kValueString;
    }
    // A binding that fails (logged) leaves the control without a value: empty and read-only.
    m_value.hold(bindDataSource(definition, windowNode, kValueString));

    parseCommonAttributes(definition, version);
    parseTextAttributes(definition);

    // The default fills a field only when no string was there before, so text kept in the database
    // from earlier is not overwritten. This differs from the static text below, which is written
    // each time.
    if (!existed)
        if (CDataNodePtr initial = definition.getChild("default"))
        {
            const std::string text = readTextChoice(*initial, nullptr);
            setText(unescapeLineBreaks(text.c_str()), true);
        }
    if (CDataNodePtr fixed = definition.getChild("static"))
    {
        m_readOnly = true;
        // A bare static element only makes the field read-only. Without this test readTextChoice
        // would return an empty string for it and the bound text would be wiped.
        const bool given = fixed->getChildTextOrAttribute("textres") || fixed->getAttribute("text") ||
                           fixed->getTextOrAttribute("value");
        if (given && m_value)
        {
            const std::string text = readTextChoice(*fixed, "text");
            storeValue(unescapeLineBreaks(text.c_str()), true);
        }
    }
    if (CDataNodePtr empty = definition.getChild("empty"))
    {
        m_emptyText = readTextChoice(*empty, "text");
        m_hideEmptyReadOnly = empty->getAttribute("hidereadonly") != nullptr;
    }
    if (definition.getChild("nodrag"))
        m_dragAllowed = false;
    if (definition.getChild("nodrop"))
        m_dropAllowed = false;
    if (definition.getChild("nodragselect"))
        m_noDragSelect = true;
    if (definition.getChild("delaykeyupdate"))
        m_delayedUpdate = true;
    if (!getFont())
        logDefinitionError("stringcontrol: Could not find font (" + getFontName() + ")");
    // Switched on last, so that the texts written during parsing do not call the script's
    // onValueChanged.
    m_eventsEnabled = true;
    return true;
}

// Picks the text to show: the buffer of a delayed edit first, then the value, then the
// placeholder. A focused field returns its value even when empty, so the placeholder disappears as
// soon as the user can type. Null means there is nothing to show. The pointer refers to the live
// string and must not be kept across a change of the text.
const std::string* CStringControl::getTextPointer(bool noPlaceholder)
{
    if (m_editing)
        return &m_editBuffer;
    if (m_value && (!m_value->getValue().empty() || hasFocus()))
        return &m_value->getValue();
    if (noPlaceholder || (m_readOnly && m_hideEmptyReadOnly) || m_emptyText.empty())
        return nullptr;
    return &m_emptyText;
}

std::string CStringControl::getText(bool noPlaceholder)
{
    const std::string* text = getTextPointer(noPlaceholder);
    return text ? *text : std::string();
}

// The placeholder does not count as content: a field that shows only m_emptyText is empty, and so
// is one without a value.
bool CStringControl::isEmpty()
{
    if (!m_value)
        return true;
    return m_editing ? m_editBuffer.empty() : m_value->getValue().empty();
}

void CStringControl::setText(const std::string& text, bool edited)
{
    if (!m_value)
        return;
    if (m_editing)
    {
        // During a delayed edit only the buffer changes; the node, its observers and the script
        // hear nothing until onFocusLost stores the text.
        m_editBuffer.assign(text, 0, kMaxTextLength);
        if (edited)
            requestWindowLayout();
        return;
    }
    // Marking the node may run handlers that replace or delete the value; setValue then stores nothing.
    const bool changed = storeValue(text, false) != 0;
    if (changed && edited && m_value)
        onTextEdited();
}

// Takes over a finished edit by swapping strings instead of copying them, so the caller's text
// does not keep its contents. True means that the edit was accepted, into the buffer or the value;
// false means that nothing was stored. Unlike setText, it always treats the change as an edit.
bool CStringControl::commitEdit(std::string& text)
{
    if (!m_value)
        return false;
    if (text.size() > kMaxTextLength)
        text.resize(kMaxTextLength);
    if (m_editing)
    {
        m_editBuffer.swap(text);
        requestWindowLayout();
        return true;
    }
    // Marking the node may run handlers that replace or delete the value; nothing is stored then.
    if (m_value->swapValue(text, false) == 0)
        return false;
    if (m_value)
        onTextEdited();
    return true;
}

void CStringControl::onTextEdited()
{
    if (!m_value)
        return;
    // A negative result makes the control run its own onValueChanged here, so that the layout and
    // the script still learn of the edit.
    if (m_value->notifyChanged(0, 3) < 0)
        onValueChanged();
}

void CStringControl::onValueChanged()
{
    if (!m_value)
        return;
    // A value arriving during a delayed edit replaces what was typed; a script's setValue, which turns
    // the edit off around its write, leaves the new value in the buffer too.
    m_editBuffer = m_value->getValue();
    getCursorPosition();
    getSelectionPosition();
    notifyObserversValueChanged();
    requestWindowLayout();
    // The script is called last: it sees the refreshed state, and nothing here touches the control
    // after the handler has run.
    if (m_eventsEnabled)
        callScriptFunction("onValueChanged");
}

void CStringControl::redraw()
{
    invalidateWindow();
}

// Two separate locks are joined here: the control's own static flag and the writability of the
// value. With ignoreAttribute only the second counts, which lets setValueFromScript fill a static
// field that the user cannot edit.
bool CStringControl::isReadOnly(bool ignoreAttribute) const
{
    if (m_readOnly && !ignoreAttribute)
        return true;
    return !m_value || !m_value->isWritable();
}

bool CStringControl::canTakeFocus()
{
    return !m_disabled && m_visible && !isReadOnly(false);
}

CWindowControl* CStringControl::findFocusable(bool)
{
    return canTakeFocus() ? this : nullptr;
}

CDataBaseNode* CStringControl::getDatabaseNode()
{
    return m_value.node();
}

void CStringControl::onFocusGained()
{
    if (m_delayedUpdate && !m_editing)
    {
        // The buffer is filled before m_editing is set, because getText answers from the buffer
        // once the flag is on and would hand back old text. The placeholder is left out so that it
        // does not become typed text.
        m_editBuffer = getText(true);
        m_editing = true;
    }
    ITextField::onFocusGained();
}

void CStringControl::onFocusLost()
{
    std::string text;
    if (m_editing)
    {
        // The flag goes off first; with it on, setText would put the text back into the buffer and
        // the value would never receive it.
        m_editing = false;
        text = m_editBuffer;
    }
    else
        text = getText(true);
    setText(text, true);
    ITextField::onFocusLost();
}

int CStringControl::onKey(uint32_t message, uint32_t key, uint32_t scanCode)
{
    CEventScope scope(this);
    invalidateWindow();
    // Tab (9) and Escape (27) are caught as characters, so they move the focus and are not typed.
    // Other messages, including the key-down of these two keys, go on to onKeyMessage. The key
    // counts as used in each case.
    if (message == qmplat::kWmChar && key == 9)
        tabToNext(ETabDirection::kKeyboard);
    else if (message == qmplat::kWmChar && key == 27)
        focusChatEntryBox();
    else
        onKeyMessage(message, key, scanCode);
    return 1;
}

// With the control at (100, 50), the desktop point (130, 58) becomes (30, 8), the form getIndexAt
// is given throughout.
UiPoint CStringControl::toControl(UiPoint desktop)
{
    UiPoint position;
    getPosition(position);
    return UiPoint{desktop.x - position.x, desktop.y - position.y};
}

EMouseResult CStringControl::onMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    const EMouseResult common = CWindowControl::onMouseButton(code, keyFlags, point);
    if (common == EMouseResult::Handled)
        return common;
    const UiPoint local = toControl(point);
    if (code == kMouseCodeRightDown)
    {
        if (!isReadOnly(false))
        {
            const unsigned index = getIndexAt(local.x, local.y);
            const unsigned caret = getCursorPosition();
            const unsigned anchor = getSelectionPosition();
            // A right press inside the selection keeps it, one outside moves the caret. With caret
            // 3 and anchor 8, index 5 leaves the selection alone, as do 3 and 8 themselves, while
            // index 10 drops it.
            if (caret == anchor || index < std::min(caret, anchor) || index > std::max(caret, anchor))
                setCursorPosition(index, true);
            takeFocus();
        }
        return common;
    }
    if (code == kMouseCodeRightUp || isReadOnly(false))
        return common;
    if (code == kMouseCodeLeftDown)
    {
        // With Shift held the second argument is false, as it is while dragging, so the selection
        // stretches to the clicked place instead of starting anew.
        setCursorPosition(getIndexAt(local.x, local.y), (keyFlags & qmplat::kMkShift) == 0);
        takeFocus();
        return EMouseResult::Handled;
    }
    if (code == kMouseCodeLeftUp)
        return EMouseResult::Handled;
    return common;
}

EMouseResult CStringControl::onWheel(int code, uint32_t keyFlags, int notches, UiPoint point)
{
    const EMouseResult common = CWindowControl::onWheel(code, keyFlags, notches, point);
    if (common == EMouseResult::Handled)
        return common;
    const long delta = long(notches) * long(getLineSpacing());
    // Three notches with a line spacing of 14 ask for 42 pixels. When the text does not move, the
    // base class's answer is returned, so the wheel is not claimed by a field that has nothing to
    // scroll.
    if (setScrollPosition(0,
                          int(std::clamp(delta, -long(kMaxControlCoordinate), long(kMaxControlCoordinate)))))
        return EMouseResult::Handled;
    return common;
}

// Chooses between two meanings of a left drag. A writable, visible single-line text with dragging
// allowed is handed whole to the cursor as drag data; otherwise the drag selects text, unless the
// field is read-only or nodragselect was given.
EMouseResult CStringControl::onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2)
{
    const EMouseResult common = CWindowControl::onDragStart(code, keyFlags, press, press2);
    // Only the left button drags text or selects; a middle drag goes on to the container (a list
    // scrolls).
    if (common == EMouseResult::Handled || !m_value || !(keyFlags & qmplat::kMkLButton))
        return common;
    const bool readOnly = isReadOnly(false);
    // A hidden text never leaves its field, dragged no more than copied.
    if (m_dragAllowed && !isHidden() && !isMultiline() && !readOnly)
    {
        const std::string& text = m_value->getValue();
        // An empty field has nothing to carry, so the drag is left to the base class's answer.
        if (text.empty())
            return common;
        std::unique_ptr<IDragDropData> data = makeDragData();
        if (!data)
            return common;
        CDataBaseNode* node = m_value->getNode();
        data->setType("string");
        data->setString(text);
        // The path travels with the text, so a receiver can reach the source node as well as the
        // plain string.
        if (node)
            data->setDatabasePath(node->getFullPath(true));
        mouseCursor().setDragData(std::move(data));
        return EMouseResult::Handled;
    }
    if (m_noDragSelect || readOnly)
        return common;
    const UiPoint local = toControl(press);
    setCursorPosition(getIndexAt(local.x, local.y), false);
    invalidateWindow();
    return EMouseResult::Handled;
}

void CStringControl::onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    // The base handler may destroy this control; the scope tells whether it is still there before
    // any member is read.
    CEventScope scope(this);
    CWindowControl::onDrag(code, keyFlags, press, current);
    if (!scope.survives())
        return;
    const bool readOnly = isReadOnly(false);
    if (code == qmplat::kWmMouseMove)
    {
        // Matches the choice made in onDragStart: a single-line field that allows dragging has its
        // text on the cursor, so moving the pointer must not change its selection.
        if ((keyFlags & qmplat::kMkLButton) && (!m_dragAllowed || isMultiline()) && !readOnly &&
            !m_noDragSelect)
        {
            const UiPoint local = toControl(current);
            setCursorPosition(getIndexAt(local.x, local.y), false);
            invalidateWindow();
        }
        return;
    }
    // The end of the drag: a read-only field hands its selection to the clipboard.
    if (readOnly)
    {
        copySelection();
        collapseSelection();
    }
}

EMouseResult CStringControl::onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data)
{
    const EMouseResult common = CWindowControl::onDrop(code, keyFlags, point, data);
    if (common == EMouseResult::Handled || !data || isReadOnly(false) || !m_dropAllowed)
        return common;
    if (!data->selectType("string"))
        return common;
    std::string dropped = data->getString();
    const UiPoint local = toControl(point);
    const unsigned index = getIndexAt(local.x, local.y);
    // Read without the placeholder, which would otherwise be stored as part of the new text.
    std::string text = getText(true);
    // The dropped text is cut, never the text already there: with room for 10 more bytes, a drop
    // of 25 inserts its first 10.
    const size_t room = text.size() < kMaxTextLength ? kMaxTextLength - text.size() : 0;
    if (dropped.size() > room)
        dropped.resize(room);
    // Saved before the text changes, so that an undo goes back to the state before the drop.
    saveUndoState();
    // std::string::insert throws for a position past the end, so the index is held to the length
    // of the text.
    const size_t at = std::min<size_t>(index, text.size());
    text.insert(at, dropped);
    setText(text, true);
    // The caret lands behind the inserted part: 4 bytes dropped at index 2 put it at 6.
    setCursorPosition(unsigned(at + dropped.size()), true);
    return EMouseResult::Handled;
}

void CStringControl::onHover(bool entered, UiPoint point)
{
    if (entered)
    {
        // Worked out on entry only, so a field that becomes empty or read-only under the pointer
        // keeps its cursor until the pointer enters again.
        const bool draggable =
            m_dragAllowed && !isMultiline() && !isReadOnly(false) && m_value && !m_value->getValue().empty();
        setClassHoverCursor(draggable ? kCursorHand : 0);
    }
    CWindowControl::onHover(entered, point);
}

void CStringControl::draw(CGraphics& graphics, const RECT* clip)
{
    drawFrames(graphics, clip);
    UiPoint origin;
    if (CWindowInstance* window = getWindow())
        window->getPosition(origin);
    // The text is given the window's origin, while the widgets below take the control's own
    // desktop rectangle. They are drawn last and so lie over the text.
    drawText(graphics, clip, origin.x, origin.y, nullptr);
    RECT desktop;
    getControlRectOnDesktop(desktop);
    drawWidgets(graphics, desktop, clip);
}

// A multiline field with static bounds reports its own rectangle; any other is laid out at the
// proposed width and its lines are counted. Three lines with a spacing of 14 give a height of 42,
// and an empty field still gets one line. A single-line field is as wide as its text and as high
// as its font, or zero by zero without a font.
void CStringControl::getContentSize(int& width, int& height, int proposedWidth)
{
    if (isMultiline())
    {
        if (hasStaticBounds())
        {
            width = int(m_rect.right - m_rect.left);
            height = int(m_rect.bottom - m_rect.top);
            return;
        }
        CGraphics measure;
        measure.pushFont();
        measure.setFont(getFont());
        layoutLines(measure, proposedWidth);
        measure.popFont();
        width = proposedWidth;
        height = int(std::max<size_t>(1, getLineCount()) * getLineSpacing());
        return;
    }
    CTextState* font = getFont();
    const int fontHeight = font ? font->getHeight() : 0;
    width = 0;
    height = fontHeight;
    const std::string* text = getTextPointer(false);
    if (text && font)
    {
        int measuredHeight = 0;
        // Hidden text is measured as a row of mask characters, one for each byte, so "abc" is as
        // wide as three of them. Comparing the pointers tells real text from the placeholder,
        // which is not masked.
        if (isHidden() && text == getTextPointer(true))
            font->measureText(std::string(text->size(), kHiddenCharacter), width, measuredHeight);
        else
            font->measureText(*text, width, measuredHeight);
    }
}

void CStringControl::nodeDeleted(CDataBaseNode* node)
{
    // When the held value goes with its node, the delayed edit ends too; getTextPointer would
    // otherwise go on showing the buffer of a value that is gone.
    if (m_value.nodeDeleted(node))
        m_editing = false;
    CWindowControl::nodeDeleted(node);
}

void CStringControl::valueReplaced(CDataBaseNode* /*node*/, IDataBaseValue* oldValue,
                                   IDataBaseValue* newValue)
{
    // A replacement that does not concern the value held here leaves the focus alone.
    if (!m_value.valueReplaced(oldValue, newValue))
        return;
    if (hasFocus())
        clearKeyboardFocus();
}

void CStringControl::setValueFromScript(const std::string& text)
{
    if (!m_value || isReadOnly(true))
        return;
    CEventScope scope(this);
    // When beginEvent returns true the call is dropped, and endEvent is not called for it.
    if (beginEvent("setValue", true))
        return;
    const bool wasEditing = m_editing;
    // Turned off so that setText writes the value at once even during a delayed edit, instead of
    // only filling the buffer.
    m_editing = false;
    setText(text, true);
    // Handlers run by the write may have removed the value; the delayed edit resumes only if there
    // is still one to store into.
    m_editing = wasEditing && m_value;
    endEvent("setValue");
}

// One table serves both registering and unregistering, so a method added to it is also removed
// again.
const SScriptMethod* CStringControl::stringControlScriptMethods(int& count)
{
    count = int(std::size(kStringControlFunctions));
    return kStringControlFunctions;
}

void CStringControl::registerScriptMethods(lua_State* L)
{
    ITextField::registerScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = stringControlScriptMethods(count);
    addScriptMethods(L, methods, count);
}

void CStringControl::unregisterScriptMethods(lua_State* L)
{
    ITextField::unregisterScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = stringControlScriptMethods(count);
    removeScriptMethods(L, methods, count);
}
