/*
 * Turns the Lua calls of the Comm package into chat actions: a function checks its arguments,
 * reads them from the Lua stack and passes them on to the chat window, the delivery, the entry box
 * or the session. The other direction, from C++ into scripts, runs through callSlashHandler and
 * fireReceiveOOBMessage. Slash handlers are kept as registry references, which mean something only
 * in the Lua state that made them, so that state is remembered beside the map and compared before
 * a reference is used.
 */
#include "chat/CommManager.h"

#include "base/Log.h"
#include "base/Session.h"
#include "chat/ChatDelivery.h"
#include "chat/ChatEntryBox.h"
#include "chat/ChatMessage.h"
#include "chat/ChatSessionSeam.h"
#include "chat/ChatWindow.h"
#include "chat/DiceThrow.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <iterator>
#include <set>
#include <vector>

CCommManager gCommManager;

namespace
{
// A number counts as text too, so a script may pass 5 where a name or a mood is wanted; nil,
// booleans and tables do not.
bool isText(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    return type == LUA_TSTRING || type == LUA_TNUMBER;
}

// Reads the optional recipients at index 2: none, a name, or a table of names. False after recording
// the standard argument error for a value of the table that is not a name.
bool readRecipients(lua_State* L, std::set<std::string>& names)
{
    if (isText(L, 2))
    {
        names.insert(getScriptString(L, 2));
        return true;
    }
    // Anything that is neither text nor a table, nil included, succeeds with no names added.
    // commDeliverChatMessage rejects the other types before it gets this far.
    if (!lua_istable(L, 2))
        return true;
    lua_pushnil(L);
    while (lua_next(L, 2) != 0)
    {
        if (!isText(L, -1))
            return failArgValueType(L, 2, -2, -1, "string"), false;
        lua_pushvalue(L, -1);
        names.insert(getScriptString(L, -1));
        // Drops the copy and the value but leaves the key on the stack, because lua_next needs it
        // to find the next pair.
        lua_pop(L, 2);
    }
    return true;
}

// Adds to the local window only, without sendChatMessage. Passing false skips "onReceiveMessage",
// so a script can add lines from its handler of that event without setting it off again.
int commAddChatMessage(lua_State* L)
{
    if (!lua_istable(L, 1))
        return failScript("addChatMessage: Invalid parameter");
    if (gChatWindow == nullptr)
        return 0;
    CChatMessage message;
    message.readScriptTable(L, 1);
    gChatWindow->addMessage(message, false);
    return 0;
}

int commClearChat(lua_State*)
{
    broadcastClearChat();
    return 0;
}

int commDeliverChatMessage(lua_State* L)
{
    const int recipients = lua_type(L, 2);
    if (!lua_istable(L, 1) ||
        (recipients != LUA_TNONE && recipients != LUA_TNIL && !isText(L, 2) && recipients != LUA_TTABLE))
        return failScript("deliverChatMessage: Invalid parameter");
    if (gChatWindow == nullptr)
        return 0;
    return deliverScriptChatMessage(L);
}

int commDeliverOOBMessage(lua_State* L)
{
    if (!lua_istable(L, 1))
        return failScript("deliverOOBMessage: Invalid parameter");
    std::set<std::string> names;
    if (!readRecipients(L, names))
        return kScriptFault;
    // Pairs whose key or value is not text are skipped without an error: {a = 1, b = true} sends
    // only the pair for a.
    std::map<std::string, std::string> pairs;
    lua_pushnil(L);
    while (lua_next(L, 1) != 0)
    {
        if (isText(L, -2) && isText(L, -1))
        {
            // Copies: converting the key in place would confuse lua_next.
            lua_pushvalue(L, -2);
            // The same index now means the value: the key's copy has just been pushed on top of
            // it.
            lua_pushvalue(L, -2);
            pairs[getScriptString(L, -2)] = getScriptString(L, -1);
            lua_pop(L, 2);
        }
        // Removes the value, also for a skipped pair, and keeps the original key for lua_next.
        lua_pop(L, 1);
    }
    sendOOBMessage(pairs, names);
    return 0;
}

int commRegisterSlashHandler(lua_State* L)
{
    // Unlike the text arguments elsewhere, a number is refused here, and so is an empty command.
    // Without a function as second argument the call unbinds the command.
    if (lua_type(L, 1) != LUA_TSTRING || lua_objlen(L, 1) == 0)
        return failScript("registerSlashHandler: Invalid parameter 1");
    const int type = lua_type(L, 2);
    if (type != LUA_TNONE && type != LUA_TNIL && type != LUA_TFUNCTION)
        return failScript("registerSlashHandler: Invalid parameter 2");
    const std::string command = getScriptString(L, 1);
    if (type == LUA_TFUNCTION)
        gCommManager.setSlashHandler(L, command, 2);
    else
        gCommManager.clearSlashHandler(L, command);
    return 0;
}

int commSetChatMood(lua_State* L)
{
    if (!isText(L, 1))
        return failScript("setChatMood: Invalid parameter");
    const std::string mood = getScriptString(L, 1);
    std::string label;
    std::string current;
    // Only the answer matters here; the label and the old mood are not used. Without a current
    // identity the mood goes to the host's entry box, and on a client nothing changes.
    if (currentChatIdentity(label, current))
        chatSessionSeam()->setCurrentIdentityMood(mood);
    else if (CNetManager::isHost() && gChatEntryBox)
        gChatEntryBox->setHostMood(mood);
    return 0;
}

int commThrowDice(lua_State* L)
{
    return throwDiceFromScript(L);
}

int commVote(lua_State* L)
{
    if (gChatWindow == nullptr)
        return failScript("vote: Chat window not defined");
    if (!isText(L, 1))
        return failScript("vote: Invalid parameter");
    CChatMessage message;
    message.text = getScriptString(L, 1);
    std::string label;
    std::string mood;
    // The vote travels as an ordinary chat message: in character under the identity's label and
    // mood, or else out of character under the user's name.
    if (currentChatIdentity(label, mood))
    {
        message.sender = label;
        message.mood = mood;
        message.font = "chatfont";
        message.mode = "chat";
    }
    else
    {
        message.sender = gLocalUser.getName();
        message.font = "oocfont";
        message.mode = "ooc";
    }
    sendChatMessage(message, nullptr);
    return 0;
}

const SScriptMethod kCommFunctions[] = {
    {"addChatMessage", scriptEntry<commAddChatMessage>},
    {"clearChat", scriptEntry<commClearChat>},
    {"deliverChatMessage", scriptEntry<commDeliverChatMessage>},
    {"deliverOOBMessage", scriptEntry<commDeliverOOBMessage>},
    {"registerSlashHandler", scriptEntry<commRegisterSlashHandler>},
    {"setChatMood", scriptEntry<commSetChatMood>},
    {"throwDice", scriptEntry<commThrowDice>},
    {"vote", scriptEntry<commVote>},
};

// The references need no luaL_unref, since the registry goes away with its state. Emptying the map
// also covers a later state that happens to get the same address as the old one.
void forgetHandlersOfClosingState(lua_State*)
{
    gCommManager.forgetSlashHandlers();
}
} // namespace

int deliverScriptChatMessage(lua_State* L)
{
    std::set<std::string> names;
    if (!readRecipients(L, names))
        return kScriptFault;
    CChatMessage message;
    message.readScriptTable(L, 1);
    const int recipients = lua_type(L, 2);
    // Keeps "no recipients given" apart from "an empty list": nil passes a null pointer on, while
    // an empty table passes a set with no names in it.
    const bool given = recipients != LUA_TNONE && recipients != LUA_TNIL;
    std::vector<std::string> reached;
    sendChatMessage(message, given ? &names : nullptr, &reached);
    // On the host, the users the message reached: a script can tell its user that a name reached nobody.
    if (!CNetManager::isHost())
        return 0;
    // Lua arrays count from 1, so the users "A" and "B" become t[1] and t[2]. If nobody was
    // reached the script gets an empty table, not nil.
    lua_createtable(L, int(reached.size()), 0);
    for (size_t i = 0; i < reached.size(); ++i)
    {
        lua_pushlstring(L, reached[i].data(), reached[i].size());
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

CCommManager::CCommManager() : CScriptBase("Comm")
{
    setScriptOwner(this);
    addScriptCloseListener(forgetHandlersOfClosingState);
}

CCommManager::~CCommManager()
{
    destroyScriptObject();
}

const SScriptMethod* CCommManager::commScriptMethods(int& count)
{
    count = int(std::size(kCommFunctions));
    return kCommFunctions;
}

void CCommManager::registerScriptMethods(lua_State* L)
{
    int count = 0;
    const SScriptMethod* methods = commScriptMethods(count);
    registerMethodClosures(L, this, methods, count);
}

void CCommManager::unregisterScriptMethods(lua_State* L)
{
    int count = 0;
    const SScriptMethod* methods = commScriptMethods(count);
    unregisterMethodClosures(L, methods, count);
}

void CCommManager::declareScriptEvents()
{
    // The name must stay the same as the one fireReceiveOOBMessage fires.
    declareEvent("onReceiveOOBMessage");
    declareEvent("onDiceTotal");
}

void CCommManager::publishScriptPackage()
{
    lua_State* L = gScriptState;
    if (L == nullptr)
        return;
    pushScriptObject();
    registerScriptPackage("Comm");
    lua_pop(L, 1);
}

void CCommManager::fireReceiveOOBMessage(const std::map<std::string, std::string>& pairs)
{
    lua_State* L = gScriptState;
    // The push comes last, so a missing state or a full stack returns with nothing to take off
    // again.
    if (!L || !lua_checkstack(L, 6) || !pushExistingScriptObject())
        return;
    lua_createtable(L, 0, int(pairs.size()));
    for (const auto& [key, value] : pairs)
    {
        lua_pushlstring(L, key.data(), key.size());
        lua_pushlstring(L, value.data(), value.size());
        lua_rawset(L, -3);
    }
    fireEvent(L, "onReceiveOOBMessage", 1);
    lua_pop(L, 2);
}

std::vector<std::string> CCommManager::slashCommandNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : m_slashHandlers)
        names.push_back(entry.first);
    return names;
}

bool CCommManager::hasSlashHandler(const std::string& command) const
{
    return m_slashHandlers.count(command) != 0;
}

void CCommManager::setSlashHandler(lua_State* L, const std::string& command, int functionIndex)
{
    // References from another state are dropped without luaL_unref: in this state the same numbers
    // could belong to other values.
    if (m_handlerState != L)
    {
        m_slashHandlers.clear();
        m_handlerState = L;
    }
    // luaL_ref pops what it stores, so it gets a copy and the caller's stack stays as it was.
    lua_pushvalue(L, functionIndex);
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    auto found = m_slashHandlers.find(command);
    if (found != m_slashHandlers.end())
    {
        // Without this release the registry would hold the replaced function for as long as the
        // state lives.
        luaL_unref(L, LUA_REGISTRYINDEX, found->second);
        found->second = reference;
    }
    else
        m_slashHandlers.emplace(command, reference);
}

bool CCommManager::clearSlashHandler(lua_State* L, const std::string& command)
{
    auto found = m_slashHandlers.find(command);
    // A handler bound in another state counts as not existing, because its reference must not be
    // released in this one.
    if (found == m_slashHandlers.end() || m_handlerState != L)
    {
        logMessage("registerSlashHandler: Clearing '" + command + "', but does not exist", kLogScript,
                   kLogNotice);
        return false;
    }
    luaL_unref(L, LUA_REGISTRYINDEX, found->second);
    m_slashHandlers.erase(found);
    return true;
}

bool CCommManager::callSlashHandler(const std::string& command, const std::string& arguments)
{
    lua_State* L = gScriptState;
    auto found = m_slashHandlers.find(command);
    // The state is compared before the reference is looked up, since the number could find an
    // unrelated value in another state.
    if (!L || L != m_handlerState || found == m_slashHandlers.end() || !lua_checkstack(L, 4))
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, found->second);
    if (!lua_isfunction(L, -1))
    {
        lua_pop(L, 1);
        return false;
    }
    lua_pushlstring(L, command.data(), command.size());
    lua_pushlstring(L, arguments.data(), arguments.size());
    // The handler may rebind or clear its own command while it runs, so the iterator is not used
    // after this call. True means that a handler was called, not that it ran without an error.
    callScriptProtected(L, 2, 0);
    return true;
}
