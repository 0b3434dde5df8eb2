/*
 * Holds the chat's entries, stacks them upwards from the newest, paints them into an off-screen
 * picture and turns clicks, drags, menu commands and script calls into messages or scrolling.
 * Arriving messages go through addMessage, which lets a script take them first, then appends an
 * entry, updates the heights and writes the logs. What the user says here leaves through the entry
 * box or sendChatMessage instead. Heights, scroll offset and layout width belong together: a
 * layout width of -1 makes the next relayoutAll measure everything again, and m_dirty makes the
 * next draw repaint the picture. Mouse hits rely on the rectangles the last redraw gave the
 * entries.
 */
#include "chat/ChatWindow.h"

#include "chat/Scene.h"

#include "base/Log.h"
#include "base/Session.h"
#include "chat/ChatDelivery.h"
#include "chat/ChatEntry.h"
#include "chat/ChatEntryBox.h"
#include "chat/ChatLog.h"
#include "chat/ChatSessionSeam.h"
#include "chat/CommManager.h"
#include "chat/DiceThrow.h"
#include "chat/DieBox.h"
#include "chat/DragDropToken.h"
#include "chat/PollBox.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/KeyboardFocus.h"
#include "windows/RadialMenu.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"
#include "windows/WindowStack.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>

CChatWindow* gChatWindow = nullptr;
// Refreshed when the chat moves or its visibility changes, together with the landing area of the
// scene's tray, and zeroed when the chat is destroyed.
RECT gChatWindowRect{0, 0, 0, 0};

namespace
{
// Counted once per entry in m_contentHeight and again as the step between entries in
// redrawEntries. Adding, trimming and laying out must all include it, or the scroll range drifts
// away from what is drawn.
constexpr int kEntryGap = 5;
constexpr int kWheelStep = 30;
constexpr uint64_t kFlashMs = 250;
// Kept outside the window, so it can be set before a chat exists and outlives any one chat.
std::string gChatTracePath;

// Shows the message in this chat only. The event is off, so a script that answers
// "onReceiveMessage" by calling addMessage does not set the event off again.
int chatAddMessage(lua_State* L, CChatWindow& window)
{
    if (!lua_istable(L, 1))
        return failScript("addMessage: Invalid parameter");
    CChatMessage message;
    message.readScriptTable(L, 1);
    // Wrong types in the table are skipped without an error, so a font of an unusable type ends up
    // here as an empty one and is refused too.
    if (message.font.empty())
        return failScript("addMessage: Invalid messagedata");
    window.addMessage(message, false);
    return 0;
}

int chatClear(lua_State*, CChatWindow& window)
{
    // On a client the call does nothing and raises no error.
    if (!CNetManager::isClient())
        window.clearEntries();
    return 0;
}

int chatDeliverMessage(lua_State* L, CChatWindow&)
{
    if (!lua_istable(L, 1))
        return failScript("deliverMessage: Invalid parameter 1");
    // The second parameter may be left out or be nil, a string, a number or a table. Anything
    // else, a boolean for instance, is refused before the delivery code sees the stack.
    const int type = lua_type(L, 2);
    if (type != LUA_TNONE && type != LUA_TNIL && type != LUA_TSTRING && type != LUA_TNUMBER &&
        type != LUA_TTABLE)
        return failScript("deliverMessage: Invalid parameter 2");
    return deliverScriptChatMessage(L);
}

int chatThrowDice(lua_State* L, CChatWindow&)
{
    return throwDiceFromScript(L);
}

const SScriptMethod kChatWindowFunctions[] = {
    {"addMessage", scriptEntry<controlFunction<CChatWindow, chatAddMessage>>},
    {"clear", scriptEntry<controlFunction<CChatWindow, chatClear>>},
    {"deliverMessage", scriptEntry<controlFunction<CChatWindow, chatDeliverMessage>>},
    {"throwDice", scriptEntry<controlFunction<CChatWindow, chatThrowDice>>},
};

// The radial menu's commands.
enum EChatMenuCommand
{
    kMenuPrompt = 1,
    kMenuHalt = 2,
    kMenuClear = 3,
    kMenuChatLog = 4,
    // The five total commands must stay consecutive and in this order: onMenuCommand subtracts
    // kMenuTotalSum from the id to index its table of display modes.
    kMenuTotalSum = 11,
    kMenuTotalHalf = 12,
    kMenuTotalDouble = 13,
    kMenuTotalNegate = 14,
    kMenuTotalNone = 15,
    kMenuCopyText = 21,
};

// Lets a string resource replace the built-in English label. An empty resource counts as a missing
// one.
std::string labelOr(const char* name, const char* fallback)
{
    const std::string text = findControlStringResource(name);
    return text.empty() ? std::string(fallback) : text;
}

// Prefers the first icon and takes the second only if the first is missing and the second exists.
// With neither loaded the first name comes back, so the result is never empty for the names used
// here.
std::string firstIcon(const char* first, const char* second)
{
    if (gResourceTable.findIcon(first))
        return first;
    return gResourceTable.findIcon(second) ? second : first;
}

// Expects the table on top of the stack and leaves it there. The length is passed along, so text
// with embedded zero bytes arrives whole.
void setStringField(lua_State* L, const char* key, const std::string& value)
{
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, key);
}
} // namespace

// Shows a local notice that is not sent to anyone and does not raise the receive event. Before the
// chat exists, or after it is gone, the text goes to the log instead of being lost.
void addSystemMessage(const std::string& text)
{
    if (gChatWindow == nullptr)
    {
        logMessage(text, kLogRuntime, kLogNotice);
        return;
    }
    CChatMessage message;
    message.text = text;
    message.mode = "system";
    message.font = "systemfont";
    gChatWindow->addMessage(message, false);
}

CChatWindow::CChatWindow(CWindowInstance* window) : CWindowControl(window)
{
    // Registered by raw pointer, so the destructor has to take the window out again.
    CDXCore::registerObject(this);
}

CChatWindow::~CChatWindow()
{
    // Only the window that holds the global clears it. A second chat, refused by parseDefinition,
    // can therefore be destroyed without unhooking the first.
    if (gChatWindow == this)
    {
        gChatWindow = nullptr;
        gChatWindowRect = RECT{0, 0, 0, 0};
    }
    CDXCore::unregisterObject(this);
    releaseScriptObject();
}

CWindowControl* CChatWindow::create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                    int version)
{
    return createParsedControl<CChatWindow>(window, element, node, version);
}

const SScriptMethod* CChatWindow::chatWindowScriptMethods(int& count)
{
    count = int(std::size(kChatWindowFunctions));
    return kChatWindowFunctions;
}

// Returns 0 on success and -1 for a second chat or a definition without a usable name. The global
// is set only after both checks, so a refused window never becomes the current chat. Missing
// fonts, icons and frames are logged but do not stop the window from loading.
int CChatWindow::parseDefinition(CDataNode& definition, CDataBaseNode* node, int version)
{
    if (gChatWindow != nullptr && gChatWindow != this)
    {
        logDefinitionError("chatwindow: Attempt to create multiple instances");
        return -1;
    }
    if (!readName(definition, node))
        return -1;
    parseCommonAttributes(definition, version);
    for (CDataNodePtr frame = definition.getChild("modeframe"); frame; frame = definition.nextNamedChild())
    {
        const char* mode = frame->getChildTextOrAttribute("mode");
        const char* name = frame->getChildTextOrAttribute("name");
        RECT offset{0, 0, 0, 0};
        if (const char* text = frame->getChildTextOrAttribute("offset"))
        {
            int l = 0, t = 0, r = 0, b = 0;
            // The offset counts only when all four numbers parse: "5,5,5" leaves it at zero on
            // every side.
            if (std::sscanf(text, "%d,%d,%d,%d", &l, &t, &r, &b) == 4)
                offset = RECT{l, t, r, b};
        }
        setModeFrame(mode ? mode : "", name ? name : "", offset);
    }
    if (CDataNodePtr link = definition.getChild("linkicon"))
        if (const char* name = link->getChildTextOrAttribute("normal"))
            m_linkIconName = name;
    gChatWindow = this;
    if (!getChatFont())
        logDefinitionError("chatwindow: Could not find font (chatfont)");
    if (!m_linkIconName.empty())
    {
        if (!getLinkIcon())
            logDefinitionError("chatwindow: Could not find link icon (" + m_linkIconName + ")");
    }
    else if (version >= 3000)
        logDefinitionError("chatwindow: Link icon not defined");
    // A host logs from the start, and the opening line is written at once if a log path is
    // available.
    if (CNetManager::isHost())
        setChatLog(true);
    return 0;
}

// An unknown frame also removes what was set for the mode before. An empty name is the quiet way
// to do that, since it logs no error.
void CChatWindow::setModeFrame(const std::string& mode, const std::string& frameName, const RECT& offset)
{
    if (!gResourceTable.findFrame(frameName))
    {
        m_modeFrames.erase(mode);
        if (!frameName.empty())
            logDefinitionError("chatwindow: Could not find chat mode logical frame (" + frameName + ")");
        return;
    }
    // The name is stored rather than the frame, and findModeFrame looks it up on each call, so no
    // frame pointer is held between draws.
    m_modeFrames[mode] = SModeFrame{frameName, offset};
}

// On false both outputs are left as they were. On true the frame can still be null if the resource
// has gone since the mode was set, so callers must check it.
bool CChatWindow::findModeFrame(const std::string& mode, CBitmapFrame*& frame, RECT& offset) const
{
    auto found = m_modeFrames.find(mode);
    if (found == m_modeFrames.end())
        return false;
    frame = gResourceTable.findFrame(found->second.frameName);
    offset = found->second.offset;
    return true;
}

CBitmap* CChatWindow::getLinkIcon() const
{
    return gResourceTable.findIcon(m_linkIconName);
}

CTextState* CChatWindow::getChatFont() const
{
    return gResourceTable.findFont("chatfont");
}

// Both steps are needed: a repaint without the flag would show the old picture, and the flag alone
// would wait for some other repaint.
void CChatWindow::markDirty()
{
    m_dirty = true;
    invalidateWindow();
}

// True means a script has taken the message and no entry is to be made. Font and icon are set only
// when present, so a script reads nil for them otherwise.
bool CChatWindow::fireReceiveMessage(const CChatMessage& message)
{
    lua_State* L = gScriptState;
    if (!L || !pushScriptFunction("onReceiveMessage"))
        return false;
    lua_newtable(L);
    lua_pushboolean(L, message.secret);
    lua_setfield(L, -2, "secret");
    setStringField(L, "text", message.text);
    setStringField(L, "sender", message.sender);
    if (!message.font.empty())
        setStringField(L, "font", message.font);
    // The icon value is on the stack only when pushIcons returns true, so the field must not be
    // set otherwise.
    if (message.pushIcons(L))
        lua_setfield(L, -2, "icon");
    return callEventFunction(1) == EMouseResult::Handled;
}

// Lets a script replace the total of a roll. It returns two values, a handled flag and the number;
// the total is written only when the flag is true.
bool CChatWindow::fireDiceTotal(const CChatMessage& message, int32_t& total)
{
    lua_State* L = gScriptState;
    if (!L || !pushScriptFunction("onDiceTotal"))
        return false;
    // Remembers the lower of the two topmost slots. Cutting the stack back to just below it later
    // removes whatever the call left, whether it succeeded or failed.
    const int face = lua_gettop(L) - 1;
    message.pushScriptTable(L);
    bool handled = false;
    if (callScriptProtected(L, 1, 2))
    {
        handled = lua_toboolean(L, -2) != 0;
        if (handled)
            total = clampScriptNumber(lua_tonumber(L, -1), INT32_MIN, INT32_MAX);
    }
    lua_settop(L, face - 1);
    return handled;
}

// Adds one entry at the bottom. The order matters: the script may take the message first, the
// total must be known before the entry is measured, and the heights must be right before the
// scroll offset follows them.
void CChatWindow::addMessage(const CChatMessage& message, bool fireEvent)
{
    // The script handler may close this very window, so the scope is asked whether the window
    // still exists before any member is touched.
    CEventScope scope(this);
    if (fireEvent && fireReceiveMessage(message))
        return;
    if (!scope.survives())
        return;
    auto entry = std::make_shared<CChatEntry>(this, message);
    int32_t total = 0;
    // A total from the script wins. Without one, and for messages without dice, the entry works
    // out its own.
    if (message.getBoxKind() == EChatBoxKind::Dice && fireDiceTotal(entry->getMessage(), total))
        entry->setTotal(total);
    else
        entry->computeTotal();
    m_dirty = true;
    m_entries.push_back(entry);
    // While the width is -1 a full layout is pending and will count this entry along with the
    // rest, so adding its height here would be wasted.
    if (m_layoutWidth >= 0)
    {
        const int height = entry->layout(m_layoutWidth) + kEntryGap;
        m_contentHeight += height;
        // The offset counts pixels up from the newest line. Growing it by the new height keeps the
        // lines being read in place: offset 100 and an entry of 40 plus the gap of 5 give 145.
        // Without a picture there is no view to hold, so the chat returns to the bottom.
        if (m_scrollOffset > 0)
        {
            if (m_picture)
                m_scrollOffset += height;
            else
                m_scrollOffset = 0;
        }
    }
    // One entry came in, so dropping one is enough to hold the limit. Its height must be taken off
    // before it is popped, and a menu still open on it loses its target, so a later command finds
    // no entry.
    if (m_entries.size() > kEntryLimit)
    {
        if (m_menuEntry == m_entries.front())
            m_menuEntry.reset();
        if (m_layoutWidth >= 0)
            m_contentHeight -= m_entries.front()->layout(m_layoutWidth) + kEntryGap;
        m_entries.pop_front();
    }
    // A minimized chat glows.
    if (CWindowInstance* window = getWindow())
        window->notifyUpdate();
    else
        invalidateWindow();
    // The flash tells a reader who has scrolled up that a new line arrived out of sight. Zero
    // means no flash, so a tick count of 0 is stored as 1.
    if (m_scrollOffset > 0)
        m_newMessageTime = std::max<uint64_t>(1, qmplat::tickCount());
    // The path is asked for again with each message, so a change of campaign is followed. The
    // trace below is written whether or not the chat log is on.
    if (m_chatLogOn && chatSessionSeam().get())
        entry->writeLog(chatSessionSeam()->chatLogPath());
    entry->writeLog(gChatTracePath);
}

void CChatWindow::setTracePath(const std::string& path)
{
    gChatTracePath = path;
}

// The layout width may stay as it is, because an empty list has height 0 at any width.
void CChatWindow::clearEntries()
{
    m_entries.clear();
    m_menuEntry.reset();
    m_scrollOffset = 0;
    m_contentHeight = 0;
    markDirty();
}

void CChatWindow::scrollPage(bool up)
{
    // Keeps 40 pixels of the old view in sight: a view 300 high moves by 260. Below 40 the step is
    // 0, and upwards is positive because the offset grows towards older lines.
    const int step = std::max(0, visibleHeight() - 40);
    setScrollPosition(0, up ? step : -step);
}

void CChatWindow::setChatLog(bool on)
{
    // Set even when there is no log path yet, so messages can be logged once a campaign supplies
    // one.
    m_chatLogOn = on;
    if (!on || !chatSessionSeam().get())
        return;
    const std::string path = chatSessionSeam()->chatLogPath();
    if (path.empty())
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char line[128];
    // The calendar fields count months from 0 and years from 1900, hence the additions.
    std::snprintf(line, sizeof(line),
                  "<br />\n<b>Chat log started at %u.%u.%u / %02u:%02u:%02u</b><br/>\n<br />\n",
                  unsigned(local.tm_mday), unsigned(local.tm_mon + 1), unsigned(local.tm_year + 1900),
                  unsigned(local.tm_hour), unsigned(local.tm_min), unsigned(local.tm_sec));
    appendChatLog(path, line);
}

// Searches from the newest entry, so a poll shown twice gets the vote in its latest copy. The
// result points into the entry and is good only while that entry stays in the list; null means no
// such poll is shown.
const CChatMessage* CChatWindow::recordPollVote(int32_t pollId, const std::string& userName, int32_t vote)
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
    {
        const CChatMessage& message = (*it)->getMessage();
        if (message.getBoxKind() != EChatBoxKind::Poll)
            continue;
        // The cast relies on the kind check just above.
        auto* poll = static_cast<CPollBox*>(message.box.get());
        if (poll->getPollId() != pollId)
            continue;
        poll->recordVote(userName, vote);
        (*it)->invalidateLayout();
        // A vote can change the height of the box. Clearing the entry's own layout is not enough:
        // relayoutAll returns early while the width is unchanged, and the summed height would stay
        // old.
        m_layoutWidth = -1;
        markDirty();
        return &message;
    }
    return nullptr;
}

// A given sender speaks in character. Without one the host narrates with no name, and everyone
// else speaks out of character under the user name.
void CChatWindow::speakAs(const std::string& text, const std::string& sender)
{
    CChatMessage message;
    message.text = text;
    if (!sender.empty())
    {
        message.sender = sender;
        message.mode = "chat";
        message.font = "chatfont";
    }
    else if (CNetManager::isHost())
    {
        message.mode = "story";
        message.font = "narratorfont";
    }
    else
    {
        message.sender = gLocalUser.getName();
        message.mode = "ooc";
        message.font = "oocfont";
    }
    // From version 3000 on, messages pass through the entry box when there is one. Older windows,
    // and chats without a box, send directly.
    if (gChatEntryBox && getVersion() >= 3000)
        gChatEntryBox->deliverMessage(message);
    else
        sendChatMessage(message, nullptr);
}

void CChatWindow::sayNumber(const std::string& text, int32_t number, const std::string& sender)
{
    const CChatMessage message = makeNumberMessage(text, number, sender);
    if (gChatEntryBox && getVersion() >= 3000)
        gChatEntryBox->deliverMessage(message);
    else
        sendChatMessage(message, nullptr);
}

// Reports a finished throw as one message per slot, unless a script handles the whole throw first.
// The script is asked for every type of drag data; the built-in report covers only "dice".
void CChatWindow::reportDiceResults(CDragDropToken& data)
{
    lua_State* L = gScriptState;
    if (L && pushScriptFunction("onDiceLanded"))
    {
        // Nil stands in when there is no script object, so the handler still gets its one
        // argument.
        if (!data.pushScriptObject(L))
            lua_pushnil(L);
        if (callEventFunction(1) == EMouseResult::Handled)
            return;
    }
    if (data.getType() != "dice")
        return;
    std::string label;
    std::string mood;
    // Asked once before the loop, so all slots of a throw appear under the same name.
    const bool identity = currentChatIdentity(label, mood);
    const int slots = data.getSlotCount();
    for (int slot = 0; slot < slots; ++slot)
    {
        // The data calls below answer for the current slot, so it has to be chosen before they are
        // made.
        data.setCurrentSlot(slot);
        auto box = std::make_shared<CDieBox>();
        box->setModifier(clampScriptNumber(data.getNumberData(true), INT32_MIN, INT32_MAX));
        const std::vector<std::string> names = data.getDieNames();
        // A slot between the used ones, with neither dice nor a modifier, has nothing to report: its
        // message would be the sender's name alone.
        if (names.empty() && box->getModifier() == 0 && data.getDescription().empty())
            continue;
        const std::vector<int32_t> results = data.getDieResults();
        for (size_t i = 0; i < names.size(); ++i)
        {
            // Names and results are paired by index. With three names and the results 4 and 7, the
            // first two become dice with those values and the third is added as a shape without a
            // result.
            if (i < results.size())
                box->addDie(results[i], names[i], false);
            else
                box->addShape(names[i], false);
        }
        CChatMessage message;
        message.type = "dice";
        message.text = data.getDescription();
        message.sender = identity ? label : gLocalUser.getName();
        message.font = identity ? "systemfont" : "oocfont";
        // The secret mark is passed on only by a host; from anyone else the message goes out as an
        // ordinary one.
        message.secret = CNetManager::isHost() && data.isSecret();
        message.box = box;
        sendChatMessage(message, nullptr);
    }
    // The loop leaves the last slot selected, so the first is chosen again for whoever uses the
    // data next.
    data.setCurrentSlot(0);
}

void CChatWindow::openShortcut(const CChatShortcut& shortcut)
{
    // A "url" link opens only if it passes as a web address. Other classes go to the window stack
    // unchecked here.
    if (shortcut.className == "url" && !CChatEntry::isWebAddress(shortcut.recordName))
        return;
    gWindowStack.openWindowByPath(shortcut.className, shortcut.recordName, true);
}

// Returns at once when the width is the one last used. The sum starts again from zero, so this
// also replaces any total built up by addMessage.
void CChatWindow::relayoutAll()
{
    const int width = visibleWidth();
    if (width == m_layoutWidth)
        return;
    m_layoutWidth = width;
    m_contentHeight = 0;
    for (const auto& entry : m_entries)
        m_contentHeight += entry->layout(width) + kEntryGap;
}

// Places entries upwards from the bottom edge. In a view 200 high with offset 50 the start is 250:
// a newest entry 30 high covers 220 to 250 and is not drawn, and the next one, also 30 high,
// covers 185 to 215 and is drawn clipped.
void CChatWindow::redrawEntries(CGraphics& graphics)
{
    relayoutAll();
    const int width = visibleWidth();
    const int height = visibleHeight();
    const RECT visible{0, 0, width, height};
    int bottom = height + m_scrollOffset;
    // Starts past the end, so that with no entry placed entryAt finds nothing.
    m_visibleFrom = m_entries.size();
    // Entries above the visible area are neither laid out again nor drawn: their heights are known.
    for (size_t i = m_entries.size(); i-- > 0 && bottom > 0;)
    {
        CChatEntry& entry = *m_entries[i];
        const int entryHeight = entry.layout(width);
        const RECT rect{0, bottom - entryHeight, width, bottom};
        entry.setRect(rect);
        if (rect.top < height)
            entry.draw(graphics, rect, &visible);
        // Older entries keep rectangles from earlier redraws, so entryAt starts its search at this
        // index.
        m_visibleFrom = i;
        bottom -= entryHeight + kEntryGap;
    }
    m_dirty = false;
}

// Returns null for the gaps between entries. The check against the visible area comes first
// because entries cut off at an edge have rectangles that reach beyond it.
CChatEntry* CChatWindow::entryAt(UiPoint point)
{
    RECT desktop;
    getControlRectOnDesktop(desktop);
    const int x = point.x - desktop.left;
    const int y = point.y - desktop.top;
    if (x < 0 || y < 0 || x >= visibleWidth() || y >= visibleHeight())
        return nullptr;
    for (size_t i = m_visibleFrom; i < m_entries.size(); ++i)
    {
        const RECT& rect = m_entries[i]->getRect();
        if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom)
            return m_entries[i].get();
    }
    return nullptr;
}

// The picture is a cache: frames are drawn directly each time, while the lines are painted again
// only after a change of content or size.
void CChatWindow::draw(CGraphics& graphics, const RECT* clip)
{
    if (!getWindow())
        return;
    drawFrames(graphics, clip);
    RECT desktop;
    getControlRectOnDesktop(desktop);
    if (m_newMessageTime != 0)
    {
        // While the flash lasts each draw asks for another one, so that the highlight is removed
        // without outside help.
        if (qmplat::tickCount() >= m_newMessageTime + kFlashMs)
            m_newMessageTime = 0;
        else
        {
            // Only the first of these frames that can be drawn is used.
            for (EControlFrame which :
                 {EControlFrame::kDropHover, EControlFrame::kHover, EControlFrame::kDropHilight})
                if (frame(which).draw(graphics, desktop, 0xffffffff, clip))
                    break;
            invalidateWindow();
        }
    }
    const int width = visibleWidth();
    const int height = visibleHeight();
    if (width <= 0 || height <= 0)
        return;
    if (m_picture && (m_picture->getWidth() != width || m_picture->getHeight() != height))
        m_picture.reset();
    if (!m_picture)
    {
        auto picture = std::make_unique<CBitmap>();
        if (!picture->createRenderTarget(width, height))
            return;
        m_picture = std::move(picture);
        // A new picture holds no lines yet, so it must be painted even if nothing in the list has
        // changed.
        m_dirty = true;
    }
    if (m_dirty || m_layoutWidth != width)
    {
        CGraphics* surface = m_picture->GetGraphics();
        // Leaving here keeps m_dirty set, so the next draw tries again.
        if (!surface)
            return;
        surface->clear(0);
        surface->beginDraw();
        redrawEntries(*surface);
        surface->endDraw();
        m_picture->releaseGraphics();
    }
    graphics.drawBitmap(m_picture.get(), desktop.left, desktop.top, 0xffffffff, clip);
}

// The common handling runs first, then the chat adds its own: left for links and focus, middle for
// repeating a secret line or jumping to the newest. Right clicks keep just the common result.
EMouseResult CChatWindow::onMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    const EMouseResult common = CWindowControl::onMouseButton(code, keyFlags, point);
    // A link is pressed by one left press and only until a button goes up, wherever that is.
    if (code == int(qmplat::kWmLButtonDown))
        clearPressedLinks();
    if (code == int(qmplat::kWmRButtonDown) || code == int(qmplat::kWmRButtonUp))
    {
        if (code == int(qmplat::kWmRButtonUp))
            clearPressedLinks();
        return common;
    }
    // A release off the chat is no click (the common handling ended the press).
    if (isButtonRelease(code) && !isOver(point))
    {
        clearPressedLinks();
        return common;
    }
    // A new click must not inherit the mark of an earlier drag, or a later drop could be taken for
    // one of the chat's own lines.
    m_dragFromChat = false;
    RECT desktop;
    getControlRectOnDesktop(desktop);
    const int x = point.x - desktop.left;
    const int y = point.y - desktop.top;
    CChatEntry* entry = entryAt(point);
    if (code == int(qmplat::kWmLButtonDown))
    {
        if (entry && entry->onMouse(code, x, y))
            markDirty();
        return EMouseResult::Handled;
    }
    if (code == int(qmplat::kWmLButtonUp))
    {
        // The entry has to see the release while its link is still marked as pressed, so the marks
        // are cleared afterwards.
        if (entry)
            entry->onMouse(code, x, y);
        clearPressedLinks();
        focusChatEntryBox();
        return EMouseResult::Handled;
    }
    // The chat takes the middle press, so that the release comes back to it.
    if (code == int(qmplat::kWmMButtonDown))
        return EMouseResult::Handled;
    if (code == int(qmplat::kWmMButtonUp))
    {
        clearPressedLinks();
        // A middle click on a secret line says it again as a new message; on other lines it
        // returns a scrolled chat to the bottom.
        if (entry && entry->getMessage().secret)
        {
            // Copied, because speaking can add an entry and trim the oldest, which would take a
            // referenced message with it.
            const CChatMessage message = entry->getMessage();
            if (message.getBoxKind() == EChatBoxKind::Dice)
                sayNumber(message.text, entry->getDisplayedTotal(), message.sender);
            else
                speakAs(message.text, message.sender);
        }
        else if (m_scrollOffset > 0)
            setScrollPosition(0, -m_scrollOffset);
        return EMouseResult::Handled;
    }
    if (isButtonRelease(code))
        clearPressedLinks();
    return common;
}

void CChatWindow::clearPressedLinks()
{
    for (const auto& entry : m_entries)
        entry->clearPressedLink();
}

// Once the capture is lost the release may never arrive here, so the press has to end now.
void CChatWindow::onCaptureCancelled(uint32_t keyFlags)
{
    clearPressedLinks();
    CWindowControl::onCaptureCancelled(keyFlags);
}

EMouseResult CChatWindow::onWheel(int code, uint32_t keyFlags, int notches, UiPoint point)
{
    const EMouseResult common = CWindowControl::onWheel(code, keyFlags, notches, point);
    if (common == EMouseResult::Handled)
        return common;
    // Positive notches scroll towards older lines: 3 notches give 90 pixels. The product is
    // limited before it is narrowed to int.
    const long delta = std::clamp(long(notches) * kWheelStep, -1000000L, 1000000L);
    setScrollPosition(0, int(delta));
    return EMouseResult::Handled;
}

void CChatWindow::onHoverUpdate(UiPoint point)
{
    setHoverCursor(entryAt(point) ? kCursorHand : 0);
    CWindowControl::onHoverUpdate(point);
    // Onto a poll box, or from one icon of it to another: that tooltip comes after the usual delay.
    const std::string poll = pollTooltipAt(point);
    // The timer restarts only when the text changes, so moving about on one icon does not keep
    // putting its tooltip off.
    if (poll != m_pollTooltip)
    {
        m_pollTooltip = poll;
        if (getCurrentMouseTarget() == this)
            startTooltipTimer();
    }
}

std::string CChatWindow::pollTooltipAt(UiPoint point)
{
    CChatEntry* entry = entryAt(point);
    RECT desktop;
    getControlRectOnDesktop(desktop);
    std::string text;
    if (!entry || !entry->pollTooltipAt(point.x - desktop.left, point.y - desktop.top, text))
        return {};
    return text;
}

// Asks again at the current mouse position instead of using the remembered text, so a poll that
// has scrolled away gives no stale tooltip.
bool CChatWindow::getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment)
{
    std::string poll = pollTooltipAt(mouseCursor().getPosition());
    if (poll.empty())
        return CWindowControl::getTooltip(text, anchorMode, offset, alignment);
    text = std::move(poll);
    anchorMode = 0;
    offset = {};
    alignment = 18;
    return true;
}

// Turns the line under the press into drag data: a pressed link becomes a shortcut, anything else
// carries the text and, where allowed, the total. Ownership of the data passes to the cursor.
EMouseResult CChatWindow::onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2)
{
    const EMouseResult common = CWindowControl::onDragStart(code, keyFlags, press, press2);
    // Lines are dragged with the left button; a middle click that wanders stays a click.
    if (common == EMouseResult::Handled || !(keyFlags & qmplat::kMkLButton))
        return common;
    CChatEntry* entry = entryAt(press);
    std::unique_ptr<IDragDropData> data = entry ? makeDragData() : nullptr;
    if (!data)
        return common;
    const CChatMessage& message = entry->getMessage();
    const int link = entry->getPressedLink();
    // The pressed link is negative when there is none, and is checked against the list before it
    // is used as an index.
    if (link >= 0 && size_t(link) < message.shortcuts.size())
    {
        const CChatShortcut& shortcut = message.shortcuts[size_t(link)];
        data->setType("shortcut");
        data->setIcon(getLinkIcon());
        data->setShortcut(shortcut.className, shortcut.recordName);
        data->setDescription(shortcut.description.empty() ? message.text : shortcut.description);
    }
    else
    {
        // Another's secret total stays hidden from a networked user who is not the host. Such a
        // roll of type "dice" still becomes a "number" drag, but without a number, which sayAgain
        // checks for.
        const bool usableTotal = message.getBoxKind() == EChatBoxKind::Dice &&
                                 (!message.secret || CNetManager::isHost() || !CNetManager::isNetworked());
        if (message.type == "dice")
            data->setType("number");
        else if (!message.type.empty())
            data->setType(message.type);
        else
            data->setType(usableTotal ? "number" : "string");
        if (usableTotal)
            data->setNumber(entry->getDisplayedTotal());
        data->setDescription(message.text);
        data->setString(message.text);
    }
    // Remembers who said the line, so that sayAgain can repeat it under the same name. Other kinds
    // of drag data have no speaker.
    if (auto* token = dynamic_cast<CDragDropToken*>(data.get()))
        token->setSpeaker(message.sender);
    m_dragFromChat = true;
    mouseCursor().setDragData(std::move(data));
    return EMouseResult::Handled;
}

void CChatWindow::onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    // The button message that ends a drag from here: the drag data is gone, wherever it was dropped.
    if (code != kMouseCodeDragStart && code != int(qmplat::kWmMouseMove) && code != int(qmplat::kWmRButtonUp))
    {
        const bool fromChat = m_dragFromChat;
        m_dragFromChat = false;
        clearPressedLinks();
        // Released over the chat itself: the drop walk passes over the target that holds the drag, so the
        // line is said again here.
        const bool release = code == int(qmplat::kWmLButtonUp) || code == int(qmplat::kWmMButtonUp) ||
                             code == int(qmplat::kWmXButtonUp);
        IDragDropData* data = mouseCursor().getDragData();
        // Speaks only for a drag that began here, ended with a button release, still has data and
        // was let go over this chat.
        if (fromChat && release && data && findTopLevelMouseTarget(current) == this)
            sayAgain(*data);
    }
    CWindowControl::onDrag(code, keyFlags, press, current);
}

// Says dragged content as a chat line: a number with its text if there is one, otherwise the text,
// otherwise nothing. The description stands in for an empty string.
void CChatWindow::sayAgain(IDragDropData& data)
{
    data.resetType();
    std::string text = data.getString();
    if (text.empty())
        text = data.getDescription();
    auto* token = dynamic_cast<CDragDropToken*>(&data);
    const std::string speaker = token ? token->getSpeaker() : std::string();
    // A roll whose total the user may not see (another's secret roll) is a number drag without a number:
    // with no text either it would be said as the speaker's name alone.
    const bool number = data.isType("number") && (!token || token->hasNumberData());
    if (number)
        sayNumber(text, clampScriptNumber(data.getNumber(), INT32_MIN, INT32_MAX), speaker);
    // A drag that carries no text (a token from the bag, a picture) has nothing to say: an empty line would
    // reach every chat.
    else if (!text.empty())
        speakAs(text, speaker);
}

EMouseResult CChatWindow::onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data)
{
    // Read before it is cleared: a link dragged from the chat itself is not shared again, but
    // falls through to sayAgain.
    const bool fromChat = m_dragFromChat;
    m_dragFromChat = false;
    // The begin and end calls enclose the common drop handling and must stay paired, so no return
    // may come between them.
    beginChatDropThrow(point.x, point.y);
    const EMouseResult common = CWindowControl::onDrop(code, keyFlags, point, data);
    endChatDropThrow();
    if (common == EMouseResult::Handled || !data)
        return common;
    // Dice dropped here are thrown by the window procedure.
    if (data->hasDice())
        return EMouseResult::NotHandled;
    if (!fromChat && data->selectType("shortcut"))
    {
        std::string className;
        std::string recordName;
        data->getShortcut(className, recordName);
        // A client may share only records it owns; a host or local user skips this check.
        if (CNetManager::isClient())
        {
            CWindowClass* windowClass = findWindowClass(className);
            // The record path is looked up below the window class's data source if it has one,
            // otherwise below the campaign root. If any step finds nothing the record stays null
            // and the share is refused.
            CDataBaseNode* base = windowClass && !windowClass->m_dataSource.empty() && gCampaignRoot
                                      ? gCampaignRoot->findNodeByPath(windowClass->m_dataSource, false)
                                      : gCampaignRoot;
            CDataBaseNode* record = base ? base->findNodeByPath(recordName, true) : nullptr;
            if (!record || !record->isOwner())
            {
                addSystemMessage("Only records which you own can be shared.");
                return EMouseResult::Handled;
            }
        }
        shareLink(data->getDescription(), className, recordName);
        return EMouseResult::Handled;
    }
    sayAgain(*data);
    return EMouseResult::Handled;
}

void CChatWindow::shareLink(const std::string& description, const std::string& className,
                            const std::string& recordName)
{
    CChatMessage message;
    message.text = description;
    message.font = "systemfont";
    // The description serves both as the message text and as the link's own label.
    message.shortcuts.push_back(CChatShortcut{description, className, recordName});
    if (gChatEntryBox && getVersion() >= 3000)
        gChatEntryBox->deliverMessage(message);
    else
        sendChatMessage(message, nullptr);
}

// Over an entry the menu holds that entry's commands and leaves out the common ones; elsewhere it
// holds the session commands plus the common ones. A menu is created only when there is something
// to add, and the caller gets it back.
CRadialMenu* CChatWindow::addRadialMenuItems(CRadialMenu* menu)
{
    m_menuPoint = mouseCursor().getPosition();
    m_menuEntry.reset();
    // entryAt gives a bare pointer, so the list is searched for the shared pointer that owns the
    // entry.
    for (const auto& entry : m_entries)
        if (entry.get() == entryAt(m_menuPoint))
            m_menuEntry = entry;
    if (m_menuEntry)
    {
        if (!menu)
            menu = new CRadialMenu();
        const CChatMessage& message = m_menuEntry->getMessage();
        if (!message.text.empty())
            menu->setItem(kRadialUpLeft, firstIcon("chatclipboard", "textnormal"), kMenuCopyText,
                          labelOr("chatclipboard", "Copy Text To Clipboard"), 0, false);
        if (message.getBoxKind() == EChatBoxKind::Dice)
        {
            // Reset is offered only when the display mode differs from the plain one, 0.
            if (static_cast<const CDieBox*>(message.box.get())->getDisplayMode() != 0)
                menu->setItem(kRadialLeft, "crossed", kMenuTotalNone, labelOr("chattotalnone", "Reset"), 0,
                              false);
            menu->setItem(kRadialRight, "equals", kMenuTotalSum, labelOr("chattotalsum", "Display sum"), 0,
                          false);
            menu->setItem(kRadialDownRight, "halve", kMenuTotalHalf, labelOr("chattotalhalf", "Halve value"),
                          0, false);
            menu->setItem(kRadialDown, "double", kMenuTotalDouble, labelOr("chattotaldouble", "Double value"),
                          0, false);
            menu->setItem(kRadialDownLeft, "negate", kMenuTotalNegate,
                          labelOr("chattotalnegate", "Negate value"), 0, false);
        }
        return menu;
    }
    const bool host = CNetManager::isHost();
    // A client in a networked game gets none of these commands.
    if (host || gSession.getNetMode() == kNetModeLocal)
    {
        if (!menu)
            menu = new CRadialMenu();
        menu->setItem(kRadialRight, "prompt", kMenuPrompt, labelOr("chatprompt", "Prompt Icon"), 0, false);
        menu->setItem(kRadialDownRight, "hand", kMenuHalt, labelOr("chathalt", "Halt Icon"), 0, false);
        menu->setItem(kRadialLeft, firstIcon("chatclear", "erase"), kMenuClear, labelOr("chatclear", "Clear"),
                      0, false);
        if (host)
            menu->setItem(kRadialDownLeft, m_chatLogOn ? "logoff" : "log", kMenuChatLog,
                          m_chatLogOn ? labelOr("chatlogoff", "Stop Chat Log")
                                      : labelOr("chatlogon", "Start Chat Log"),
                          0, false);
    }
    return CWindowControl::addRadialMenuItems(menu);
}

void CChatWindow::onMenuCommand(int itemId)
{
    // Taken out of the member first: the local pointer keeps the entry alive during the command,
    // and the next command starts without a leftover target.
    std::shared_ptr<CChatEntry> entry = std::move(m_menuEntry);
    m_menuEntry.reset();
    switch (itemId)
    {
    case kMenuPrompt:
    case kMenuHalt:
    {
        CChatMessage message;
        message.font = "systemfont";
        message.icons = {itemId == kMenuPrompt ? "indicator_prompt" : "indicator_stop"};
        sendChatMessage(message, nullptr);
        if (itemId == kMenuHalt)
            broadcastBell(1);
        return;
    }
    case kMenuClear:
        // The role is checked again here because it may have changed while the menu was open. A
        // host clears through the broadcast, a local user directly.
        if (CNetManager::isHost())
            broadcastClearChat();
        else if (gSession.getNetMode() == kNetModeLocal)
            clearEntries();
        return;
    case kMenuChatLog:
        if (CNetManager::isHost())
            setChatLog(!m_chatLogOn);
        return;
    case kMenuTotalSum:
    case kMenuTotalHalf:
    case kMenuTotalDouble:
    case kMenuTotalNegate:
    case kMenuTotalNone:
        if (entry && entry->getMessage().getBoxKind() == EChatBoxKind::Dice)
        {
            // Indexed by distance from kMenuTotalSum: double is 13 - 11 = 2 and gives mode 3,
            // reset is 15 - 11 = 4 and gives mode 0.
            const int32_t modes[] = {1, 4, 3, 2, 0};
            static_cast<CDieBox*>(entry->message().box.get())->setDisplayMode(modes[itemId - kMenuTotalSum]);
            entry->invalidateLayout();
            // As after a poll vote, the summed height must be measured again because the box may
            // have changed size.
            m_layoutWidth = -1;
            markDirty();
        }
        return;
    case kMenuCopyText:
        if (entry)
            qmplat::setClipboardText(entry->getMessage().text);
        return;
    default:
        CWindowControl::onMenuCommand(itemId);
    }
}

void CChatWindow::getScrollState(int& contentWidth, int& x, int& visibleWidthOut, int& contentHeight, int& y,
                                 int& visibleHeightOut)
{
    contentWidth = visibleWidth();
    x = 0;
    visibleWidthOut = visibleWidth();
    contentHeight = m_contentHeight;
    // Scroll bars count from the top, the chat from the bottom. Content 1000 high in a view of 300
    // with offset 100 gives 600; at the newest line it gives 700.
    y = std::max(0, m_contentHeight - m_scrollOffset - visibleHeight());
    visibleHeightOut = visibleHeight();
}

// Moves by a distance, positive towards older lines; the horizontal part is ignored. False means
// the chat was already at that end and nothing is repainted.
bool CChatWindow::setScrollPosition(int, int dy)
{
    // The limit depends on the content height, so a pending layout has to be done first.
    relayoutAll();
    const int limit = std::max(0, m_contentHeight - visibleHeight());
    // With content 1000 and a view of 300 the limit is 700, so offset 650 moved by 90 stops at
    // 700.
    const int offset = int(std::clamp<long>(long(m_scrollOffset) + dy, 0L, long(limit)));
    if (offset == m_scrollOffset)
        return false;
    m_scrollOffset = offset;
    markDirty();
    onScroll();
    return true;
}

// Dice land in the chat's area, so the tray must learn the new rectangle whenever it may have
// changed.
void CChatWindow::onVisibilityChanged()
{
    CWindowControl::onVisibilityChanged();
    if (gChatWindow == this)
    {
        getControlRectOnDesktop(gChatWindowRect);
        if (gScene)
            gScene->tray().setLandingArea(gChatWindowRect);
    }
    m_dirty = true;
}

// The picture stays valid, because its lines are placed relative to the chat and not to the
// desktop.
void CChatWindow::moveContentsBy(int dx, int dy)
{
    CWindowControl::moveContentsBy(dx, dy);
    if (gChatWindow == this)
    {
        getControlRectOnDesktop(gChatWindowRect);
        if (gScene)
            gScene->tray().setLandingArea(gChatWindowRect);
    }
}

void CChatWindow::registerScriptMethods(lua_State* L)
{
    CWindowControl::registerScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = chatWindowScriptMethods(count);
    addScriptMethods(L, methods, count);
}

// Uses the same table as the registration, so a method added there is removed here as well.
void CChatWindow::unregisterScriptMethods(lua_State* L)
{
    CWindowControl::unregisterScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = chatWindowScriptMethods(count);
    removeScriptMethods(L, methods, count);
}

void CChatWindow::declareEvents()
{
    CWindowControl::declareEvents();
}

void CChatWindow::releaseDeviceObjects()
{
    // The next draw makes a new picture and fills it. Until then addMessage finds none and returns
    // a scrolled chat to the bottom.
    m_picture.reset();
}

void CChatWindow::restoreDeviceObjects()
{
    // Nothing is created here; the repaint asked for leads draw to build the picture when it is
    // needed.
    markDirty();
}
