/*
 * Holds the line a user types into the chat and turns it into a command or a message. Keys reach
 * onKey, which edits the line, walks the history or sends; sending goes through sendTypedLine,
 * then either a slash command or makeTypedMessage and deliverMessage, where a script may change or
 * stop the message. The methods share one idea of the line on show, currentLine(), which is a
 * history entry or the working line depending on the history cursor. The modifier keys choose the
 * message's mode, and the icon drawn follows the same choice. One box at a time is registered in a
 * global pointer.
 */
#include "chat/ChatEntryBox.h"

#include "base/Log.h"
#include "chat/ChatDelivery.h"
#include "chat/ChatSessionSeam.h"
#include "chat/ChatWindow.h"
#include "io/DataNode.h"
#include "platform/Messages.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/KeyboardFocus.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <iterator>

// Set once a box has read its name and attributes, and cleared by that box's destructor. While it
// is set, another box refuses its definition.
CChatEntryBox* gChatEntryBox = nullptr;

namespace
{
constexpr int kLeftButtonDown = 0x0201;
constexpr int kRightButtonDown = 0x0204;
constexpr int kRightButtonUp = 0x0205;

// The last argument becomes the text, and no argument empties the line. beginEvent can refuse the
// call, and each call it lets through must reach endEvent. The text counts as not edited, so
// setText redraws without telling the observers.
int chatEntrySetValue(lua_State* L, CChatEntryBox& box)
{
    if (box.beginEvent("setValue", false))
        return 0;
    const int top = scriptArgumentCount(L);
    const std::string text = top >= 1 ? getScriptString(L, top) : std::string();
    box.setText(text, false);
    box.setCursorPosition(0, true);
    box.endEvent("setValue");
    return 0;
}

const SScriptMethod kChatEntryFunctions[] = {
    {"setValue", scriptEntry<controlFunction<CChatEntryBox, chatEntrySetValue>>},
};

// Expects the table on top of the stack. Once the value is pushed the table lies at -2. The length
// is passed along, so zero bytes in the text survive.
void setStringField(lua_State* L, const char* key, const std::string& value)
{
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, key);
}

// A string field of the table on top; false for any other value.
bool readStringField(lua_State* L, const char* key, std::string& out)
{
    lua_getfield(L, -1, key);
    // Tests the exact type, so a number is refused although Lua could convert it, and
    // lua_tolstring has nothing to convert in place. When the field is refused, `out` keeps its
    // value, which deliverMessage relies on.
    const bool found = lua_type(L, -1) == LUA_TSTRING;
    if (found)
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        out.assign(text, length);
    }
    lua_pop(L, 1);
    return found;
}
} // namespace

CChatEntryBox::CChatEntryBox(CWindowInstance* window) : ITextField(window)
{
    setClassHoverCursor(kCursorHand);
}

CChatEntryBox::~CChatEntryBox()
{
    // A box refused as a second instance is destroyed too, and must not take the registration or
    // the focus target from the one in use.
    if (gChatEntryBox == this)
    {
        gChatEntryBox = nullptr;
        if (getChatEntryBoxFocusTarget() == this)
            setChatEntryBoxFocusTarget(nullptr);
    }
    releaseScriptObject();
}

CWindowControl* CChatEntryBox::create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                      int version)
{
    return createParsedControl<CChatEntryBox>(window, element, node, version);
}

const SScriptMethod* CChatEntryBox::chatEntryScriptMethods(int& count)
{
    count = int(std::size(kChatEntryFunctions));
    return kChatEntryFunctions;
}

// Returns -1 for a second box or a missing name, before the global pointer is touched. Missing
// fonts and icons are logged and the box still works.
int CChatEntryBox::parseDefinition(CDataNode& definition, CDataBaseNode* node, int version)
{
    if (gChatEntryBox != nullptr)
    {
        logDefinitionError("chatentrybox: Attempt to create multiple instances");
        return -1;
    }
    if (!readName(definition, node))
        return -1;
    parseCommonAttributes(definition, version);
    parseTextAttributes(definition);
    if (CDataNodePtr chat = definition.getChild("chatwindow"))
        if (const char* name = chat->getTextOrAttribute("name"))
            m_chatWindowName = name;
    if (CDataNodePtr state = definition.getChild("state"))
    {
        if (const char* position = state->getAttribute("position"))
        {
            unsigned x = 0;
            unsigned y = 0;
            // Both numbers must be read, or the icon keeps its place. The limit of 100000 keeps
            // the values within an int and leaves room to add the control's position in draw.
            if (std::sscanf(position, "%u,%u", &x, &y) == 2)
            {
                m_modeIconX = int(std::min(x, 100000u));
                m_modeIconY = int(std::min(y, 100000u));
            }
        }
        auto read = [&state](const char* name, std::string& out)
        {
            // A missing attribute leaves the icon name as it was, and an empty name is passed over
            // by the check below.
            if (const char* value = state->getAttribute(name))
                out = value;
        };
        read("speak", m_speakIcon);
        read("story", m_storyIcon);
        read("action", m_actionIcon);
        read("emote", m_emoteIcon);
        read("ooc", m_oocIcon);
    }
    gChatEntryBox = this;
    setChatEntryBoxFocusTarget(this);
    if (!getFont())
        logDefinitionError("chatentrybox: Could not find font (" + getFontName() + ")");
    auto check = [this](const std::string& name, const char* what)
    {
        if (!name.empty() && !gResourceTable.findIcon(name))
            logDefinitionError(std::string("chatentrybox: Could not find ") + what + " (" + name + ")");
    };
    check(m_speakIcon, "standard chat icon");
    // Host and client use different icons for the same keys, as in modeIconName, so just the one
    // this program will show is checked.
    if (CNetManager::isHost())
        check(m_storyIcon, "story icon");
    else
        check(m_actionIcon, "action icon");
    check(m_emoteIcon, "emote icon");
    check(m_oocIcon, "OOC icon");
    return 0;
}

std::string& CChatEntryBox::currentLine()
{
    // A cursor at the end of the history means the working line. With three entries, 3 shows the
    // working line and 2 the newest entry. The result is a reference, so editing while an entry is
    // shown changes that entry in place.
    return m_historyCursor < m_history.size() ? m_history[m_historyCursor] : m_workingLine;
}

const std::string* CChatEntryBox::getTextPointer(bool)
{
    return &currentLine();
}

std::string CChatEntryBox::getText(bool)
{
    return currentLine();
}

void CChatEntryBox::setText(const std::string& text, bool edited)
{
    // Longer text is cut without notice. An edit asks for a new layout and tells the observers; a
    // text set by code is just redrawn.
    currentLine() = text.size() > kMaxTextLength ? text.substr(0, kMaxTextLength) : text;
    if (edited)
        onTextEdited();
    else
        redraw();
}

bool CChatEntryBox::isEmpty()
{
    return currentLine().empty();
}

void CChatEntryBox::onTextEdited()
{
    requestWindowLayout();
    notifyObserversValueChanged();
}

void CChatEntryBox::redraw()
{
    invalidateWindow();
}

void CChatEntryBox::moveHistory(bool back)
{
    // Going back stops at the oldest entry, and going forward stops at the working line, one past
    // the newest entry.
    if (back ? m_historyCursor == 0 || m_history.empty() : m_historyCursor >= m_history.size())
        return;
    // The undo steps belong to the line being left and would put its text into another one, so
    // they go before the cursor moves. The state saved afterwards is the entry as it was before
    // any edit.
    clearUndo();
    setScrollOffset(0);
    m_historyCursor = back ? std::min(m_historyCursor, m_history.size()) - 1 : m_historyCursor + 1;
    saveUndoState();
    setCursorPosition(unsigned(currentLine().size()), true);
}

void CChatEntryBox::swapLines()
{
    // Read before the line changes: the caret is kept within the line shown.
    const unsigned caret = getCursorPosition();
    const unsigned selection = getSelectionPosition();
    setScrollOffset(0);
    // Leaves the history first, so that it is the working line that changes places with the
    // alternate one even when an old entry was on show.
    m_historyCursor = m_history.size();
    std::swap(m_workingLine, m_alternateLine);
    // The line coming in gets the caret and selection stored when it was last swapped out, and
    // those of the line going out are stored in their place.
    setCursorPosition(m_alternateCaret, true);
    setSelectionPosition(m_alternateSelection);
    m_alternateCaret = caret;
    m_alternateSelection = selection;
    clearUndo();
}

void CChatEntryBox::resetAfterSend()
{
    // Relies on the new entry already being in the history: the cursor must end up past it, or the
    // box would show the sent line in place of an empty one.
    m_historyCursor = m_history.size();
    m_workingLine.clear();
    clearUndo();
    setScrollOffset(0);
    setCursorPosition(0, true);
    if (!hasStaticBounds())
        requestWindowLayout();
}

void CChatEntryBox::sendTypedLine()
{
    // Copies, not references: the undo, the history and the reset below all change what
    // currentLine() returns.
    const std::string shown = currentLine();
    const size_t first = shown.find_first_not_of(" \t");
    // Leading blanks are dropped so that "  /roll" still counts as a command. A line of nothing
    // but blanks is kept whole.
    const std::string line = first == std::string::npos ? shown : shown.substr(first);
    const bool historyShown = m_historyCursor < m_history.size();

    // The line enters the history (and the box empties) before it runs: a command may replace the box.
    if (historyShown && getUndoCount() > 0)
        undo(true);
    m_history.push_back(line);
    while (m_history.size() > kHistoryLimit)
        m_history.pop_front();
    resetAfterSend();

    // The message may be sent deep inside a command or a script, where no result comes back to
    // this method. A count that has grown by the end shows that something was refused as too long.
    const uint64_t refusedBefore = tooLongChatCount();
    if (!line.empty() && line[0] == '/')
        runSlashCommand(line);
    else
        deliverMessage(makeTypedMessage(line));
    // A line too long to send stays in the box (the sender was told), to be shortened and sent again.
    if (tooLongChatCount() != refusedBefore && gChatEntryBox == this)
        keepRefusedLine(line, shown);
}

void CChatEntryBox::keepRefusedLine(const std::string& line, const std::string& shown)
{
    // The entry is taken out only if it is still the newest, because a command may have added
    // others. Sending the shortened line then leaves one entry and not two.
    if (!m_history.empty() && m_history.back() == line)
        m_history.pop_back();
    m_historyCursor = m_history.size();
    // Puts back the text with its leading blanks, as the user saw it. With the cursor at the end
    // of the history, this is the line shown.
    m_workingLine = shown;
    clearUndo();
    setCursorPosition(unsigned(m_workingLine.size()), true);
    onTextEdited();
}

CChatMessage CChatEntryBox::makeTypedMessage(const std::string& line) const
{
    const bool alt = hostKeyDown(qmplat::kVkMenu);
    const bool ctrl = hostKeyDown(qmplat::kVkControl);
    const bool shift = hostKeyDown(qmplat::kVkShift);
    const bool host = CNetManager::isHost();
    CChatMessage message;
    message.text = line;
    message.sender = gLocalUser.getName();
    // Alt wins over the other keys. Without Ctrl it is plain chat, Ctrl with Shift is an emote,
    // and Ctrl alone is a story for the host and an act for a client. modeIconName must keep the
    // same order.
    message.mode = alt ? "ooc" : !ctrl ? "chat" : shift ? "emote" : host ? "story" : "act";
    std::string label;
    std::string mood;
    const bool identity = currentChatIdentity(label, mood);
    if (message.mode == "ooc")
    {
        message.font = "oocfont";
        // The user stays the speaker and the identity follows in brackets, as in "Ann (Guard)".
        if (identity)
            message.sender += " (" + label + ")";
    }
    else if (message.mode == "act")
    {
        message.font = "emotefont";
        if (identity)
            message.sender = label;
    }
    else if (message.mode == "emote")
    {
        message.font = "emotefont";
        if (identity)
        {
            // The identity becomes part of the sentence: "waves" is sent as "Guard waves" with no
            // sender. Without an identity the user's name stays as sender.
            message.text = label + " " + message.text;
            message.sender.clear();
        }
    }
    else if (message.mode == "story")
    {
        message.sender.clear();
        message.font = "narratorfont";
    }
    else
    {
        message.font = "chatfont";
        // The host speaks under the user name with the mood set on this box, even when an identity
        // is current; a client takes name and mood from the identity.
        if (host)
            message.mood = m_hostMood;
        else if (identity)
        {
            message.sender = label;
            message.mood = mood;
        }
    }
    return message;
}

// Offers the message to the script function onDeliverMessage before sending it. The message is
// passed by value, so the script's changes stay with this delivery. False means the script
// cancelled it; true doesn't say that it was sent, since it may still be refused as too long.
bool CChatEntryBox::deliverMessage(CChatMessage message)
{
    lua_State* L = gScriptState;
    if (L && pushScriptFunction("onDeliverMessage"))
    {
        // Marks where the values pushed for this call begin. The lua_settop below cuts the stack
        // back to just under them, whatever the script returned or this code left there.
        const int face = lua_gettop(L) - 1;
        lua_newtable(L);
        lua_pushboolean(L, message.secret);
        lua_setfield(L, -2, "secret");
        setStringField(L, "text", message.text);
        setStringField(L, "sender", message.sender);
        // Mood, font and icon are set only when present, so the script sees nil and not an empty
        // string.
        if (!message.mood.empty())
            setStringField(L, "mood", message.mood);
        if (!message.font.empty())
            setStringField(L, "font", message.font);
        if (message.pushIcons(L))
            lua_setfield(L, -2, "icon");
        lua_pushboolean(L, message.box != nullptr);
        lua_setfield(L, -2, "hasdice");
        lua_pushlstring(L, message.mode.data(), message.mode.size());
        bool cancelled = false;
        // If the call fails, the message goes out as typed. Of the results, false cancels, a table
        // changes fields, and anything else leaves the message alone.
        if (callScriptProtected(L, 2, 1))
        {
            if (lua_isboolean(L, -1))
                cancelled = !lua_toboolean(L, -1);
            else if (lua_istable(L, -1))
            {
                // A field that is missing or not a string keeps the typed value, so a script can
                // return a table with just the fields it changes.
                readStringField(L, "text", message.text);
                readStringField(L, "sender", message.sender);
                readStringField(L, "mood", message.mood);
                readStringField(L, "font", message.font);
                lua_getfield(L, -1, "icon");
                if (lua_type(L, -1) == LUA_TSTRING)
                    message.icons.assign(1, lua_tostring(L, -1));
                else if (lua_istable(L, -1))
                {
                    // A table replaces the icons, so an empty one removes them. The first
                    // kMaxIcons places are looked at, and those that hold no string are skipped,
                    // as lua_tostring would give null for a table or nil.
                    message.icons.clear();
                    const size_t count = lua_objlen(L, -1);
                    for (size_t i = 1; i <= count && i <= CChatMessage::kMaxIcons; ++i)
                    {
                        lua_rawgeti(L, -1, int(i));
                        if (lua_type(L, -1) == LUA_TSTRING)
                            message.icons.emplace_back(lua_tostring(L, -1));
                        lua_pop(L, 1);
                    }
                }
                lua_pop(L, 1);
            }
        }
        lua_settop(L, face - 1);
        if (cancelled)
            return false;
    }
    // Done after the script has run, so a mood it set outside plain chat is dropped as well.
    if (message.mode != "chat")
        message.mood.clear();
    sendChatMessage(message, nullptr);
    return true;
}

// Follows the precedence of makeTypedMessage, so that the icon shows the mode in which Return
// would send the line at this moment.
const std::string& CChatEntryBox::modeIconName(bool ctrl, bool shift, bool alt) const
{
    if (alt)
        return m_oocIcon;
    if (!ctrl)
        return m_speakIcon;
    if (shift)
        return m_emoteIcon;
    return CNetManager::isHost() ? m_storyIcon : m_actionIcon;
}

int CChatEntryBox::onKey(uint32_t message, uint32_t key, uint32_t scanCode)
{
    if (hostModalWindowShown())
        return 0;
    CEventScope scope(this);
    // Redrawn for any key, also one that changes no text, because pressing or releasing a modifier
    // changes the mode icon.
    invalidateWindow();
    if (message == qmplat::kWmKeyDown)
    {
        const bool ctrl = hostKeyDown(qmplat::kVkControl);
        const bool alt = hostKeyDown(qmplat::kVkMenu);
        switch (key)
        {
        case qmplat::kVkReturn:
            // Return on an empty line is taken but sends nothing and leaves the history alone.
            if (!isEmpty())
                sendTypedLine();
            return 1;
        case qmplat::kVkPrior:
        case qmplat::kVkNext:
            // Page keys scroll the chat window only if it lies in the same window and has the name
            // given in the definition. They count as handled either way.
            if (gChatWindow && gChatWindow->getWindow() == getWindow() &&
                gChatWindow->getName() == m_chatWindowName)
                gChatWindow->scrollPage(key == qmplat::kVkPrior);
            return 1;
        case qmplat::kVkUp:
        case qmplat::kVkDown:
            // Ctrl alone with Up or Down swaps in the second line. With Alt held too the keys walk
            // the history, as they do without modifiers.
            if (ctrl && !alt)
                swapLines();
            else
                moveHistory(key == qmplat::kVkUp);
            return 1;
        default:
            onKeyMessage(message, key, scanCode);
            return 1;
        }
    }
    if (message == qmplat::kWmChar)
    {
        // Characters arrive apart from key presses. Tab and Escape are dealt with here, and other
        // codes below 32 are dropped, such as the 13 that follows a Return already handled as a
        // key press.
        if (key == 9)
            tabToNext(ETabDirection::kKeyboard);
        else if (key == 27)
        {
            currentLine().clear();
            setScrollOffset(0);
            setCursorPosition(0, true);
            clearUndo();
            onTextEdited();
        }
        else if (key > 31)
            onKeyMessage(message, key, scanCode);
    }
    return 1;
}

EMouseResult CChatEntryBox::onMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    if (code == kLeftButtonDown)
    {
        takeFocus();
        UiPoint local;
        desktopToControl(point, local);
        // The point is turned into the control's own coordinates first, as getIndexAt works with
        // those. Without Shift the second argument is true; with Shift it is false, for extending
        // a selection.
        setCursorPosition(getIndexAt(local.x, local.y), (keyFlags & qmplat::kMkShift) == 0);
        invalidateWindow();
        return EMouseResult::Handled;
    }
    if (code == kRightButtonDown || code == kRightButtonUp)
        return EMouseResult::NoHandler;
    return EMouseResult::NotHandled;
}

EMouseResult CChatEntryBox::onWheel(int code, uint32_t keyFlags, int notches, UiPoint point)
{
    const EMouseResult common = CWindowControl::onWheel(code, keyFlags, notches, point);
    if (common == EMouseResult::Handled)
        return common;
    const long delta = long(notches) * long(getLineSpacing());
    // The base class gets the wheel first. The distance is limited before the cast, since a long
    // may not fit an int. If the text doesn't scroll, the base class's answer is returned.
    if (setScrollPosition(0, int(std::clamp(delta, -100000L, 100000L))))
        return EMouseResult::Handled;
    return common;
}

EMouseResult CChatEntryBox::onDragStart(int, uint32_t, UiPoint press, UiPoint)
{
    const std::string text = currentLine();
    std::unique_ptr<IDragDropData> data = makeDragData();
    if (!data)
        return EMouseResult::NotHandled;
    data->setType("string");
    data->setString(text);
    // The place of the press is kept for onDrag, which needs it to tell a real drag from a slip of
    // the hand. The whole line is dragged, not the selection.
    m_dragStart = press;
    mouseCursor().setDragData(std::move(data));
    return EMouseResult::Handled;
}

void CChatEntryBox::onDrag(int code, uint32_t, UiPoint, UiPoint current)
{
    if (code == qmplat::kWmMouseMove)
        return;
    RECT rect;
    getControlRectOnDesktop(rect);
    // The line is cleared when it is let go outside the control and at least 10 away from the
    // press on one axis. Let go 8 beyond the press, just over the edge, it stays.
    const bool far = std::abs(current.x - m_dragStart.x) >= 10 || std::abs(current.y - m_dragStart.y) >= 10;
    const bool outside =
        current.x < rect.left || current.x >= rect.right || current.y < rect.top || current.y >= rect.bottom;
    if (far && outside)
    {
        currentLine().clear();
        setCursorPosition(0, true);
        onTextEdited();
    }
}

EMouseResult CChatEntryBox::onDrop(int, uint32_t, UiPoint, IDragDropData* data)
{
    if (!data || !data->selectType("string"))
        return EMouseResult::NotHandled;
    const std::string dropped = data->getString();
    if (dropped.empty())
        return EMouseResult::NotHandled;
    std::string text = currentLine();
    // The text goes in at the caret, not under the pointer. The caret is limited to the line's
    // length, because insert throws for a place past the end.
    const size_t at = std::min<size_t>(getCursorPosition(), text.size());
    // What is dropped is cut to the room left, so the old text stays whole and setText has nothing
    // to cut off its end.
    const size_t room = text.size() < kMaxTextLength ? kMaxTextLength - text.size() : 0;
    const std::string inserted = dropped.substr(0, room);
    // Saved before the line changes, so that an undo brings back the line without the dropped
    // text.
    saveUndoState();
    text.insert(at, inserted);
    setText(text, true);
    setCursorPosition(unsigned(at + inserted.size()), true);
    return EMouseResult::Handled;
}

void CChatEntryBox::draw(CGraphics& graphics, const RECT* clip)
{
    drawFrames(graphics, clip);
    UiPoint origin;
    if (CWindowInstance* window = getWindow())
        window->getPosition(origin);
    drawText(graphics, clip, origin.x, origin.y, nullptr);
    RECT desktop;
    getControlRectOnDesktop(desktop);
    // The keys are read at drawing time, so the icon is right only if a change of keys causes a
    // redraw, which onKey sees to.
    const std::string& iconName = modeIconName(hostKeyDown(qmplat::kVkControl), hostKeyDown(qmplat::kVkShift),
                                               hostKeyDown(qmplat::kVkMenu));
    if (CBitmap* icon = gResourceTable.findIcon(iconName))
        graphics.drawBitmap(icon, desktop.left + m_modeIconX, desktop.top + m_modeIconY, 0xffffffff, clip);
    drawWidgets(graphics, desktop, clip);
}

void CChatEntryBox::getContentSize(int& width, int& height, int proposedWidth)
{
    if (isMultiline())
    {
        // A control with fixed bounds answers with its own size, however much text it holds.
        // Otherwise the lines are laid out at the proposed width and counted.
        if (hasStaticBounds())
        {
            width = int(m_rect.right - m_rect.left);
            height = int(m_rect.bottom - m_rect.top);
            return;
        }
        CGraphics measure;
        measure.setFont(getFont());
        layoutLines(measure, proposedWidth);
        width = proposedWidth;
        // At least one line is counted, so an empty box doesn't shrink to no height.
        height = int(std::max<size_t>(1, getLineCount()) * getLineSpacing());
        return;
    }
    CTextState* font = getFont();
    width = 0;
    height = font ? font->getHeight() : 0;
    // An empty single line has no width but keeps the font's height.
    if (font && !currentLine().empty())
    {
        int measured = 0;
        font->measureText(currentLine(), width, measured);
    }
}

void CChatEntryBox::registerScriptMethods(lua_State* L)
{
    ITextField::registerScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = chatEntryScriptMethods(count);
    addScriptMethods(L, methods, count);
}

void CChatEntryBox::unregisterScriptMethods(lua_State* L)
{
    ITextField::unregisterScriptMethods(L);
    int count = 0;
    // Takes the same table that was registered, so what is removed matches what was added.
    const SScriptMethod* methods = chatEntryScriptMethods(count);
    removeScriptMethods(L, methods, count);
}

void CChatEntryBox::declareEvents()
{
    declareEvent("onSlashCommand");
}

void CChatEntryBox::fireSlashCommand(const std::string& command, const std::string& arguments)
{
    lua_State* L = gScriptState;
    if (!L || !hasScriptObject() || !lua_checkstack(L, 8))
        return;
    // The function the entry's own script defines, as every control's events reach theirs; then the
    // handlers other scripts assigned.
    const CMouseTargetRef alive = ref();
    if (pushScriptFunction("onSlashCommand"))
    {
        lua_pushlstring(L, command.data(), command.size());
        lua_pushlstring(L, arguments.data(), arguments.size());
        callEventFunction(2);
    }
    // Tested again after the first function has run: the control or its script object may be gone,
    // and the stack needs room once more.
    if (!alive.get() || !hasScriptObject() || !lua_checkstack(L, 8))
        return;
    pushScriptTable();
    lua_pushlstring(L, command.data(), command.size());
    lua_pushlstring(L, arguments.data(), arguments.size());
    ::fireEvent(L, "onSlashCommand", 2);
    // Drops the control's table and the two strings pushed above, so the stack is as high as
    // before.
    lua_pop(L, 3);
}
