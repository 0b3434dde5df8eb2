// Fixture of the identity tests: this process is the host or a client of a session without sockets,
// whose users are listed by name; every queued message is recorded with its recipient (empty for a
// client's host), a real script state with the "User" package runs Lua, and the database starts empty.
#pragma once

#include "base/Globals.h"
#include "base/Session.h"
#include "content/AssetManager.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "network/IdentityManager.h"
#include "platform/Socket.h"
#include "protocol/Identity.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "script/ScriptEngine.h"
#include "support/ScriptRunSupport.h"
#include "support/SeamRecorders.h"
#include "support/TestSupport.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

struct SSentMessage
{
    std::string recipient;
    std::string code;
    CNetMessage message;
};

inline std::vector<SSentMessage>& sentMessages()
{
    static std::vector<SSentMessage> sent;
    return sent;
}

// A frame ready to be read, as a peer's message arrives.
inline CNetMessage makeFrame(const char* code, const std::function<void(CNetMessage&)>& write)
{
    CNetMessage message(code);
    write(message);
    message.prepareFrame();
    message.beginRead();
    return message;
}

// The registry's portraits come from the identity manager, as app/ installs them.
class CIdentityPortraits : public IPortraitSource
{
public:
    bool portraitDigest(const std::string&, uint8_t*) override { return false; }
    void loadPortrait(const std::string& identity, const std::string& fileName, bool campaign) override
    {
        gIdentityManager.loadPortrait(identity, fileName, campaign);
    }
};

class CIdentityTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
        reset();
        CNetManager::setQueueObserver(
            [](const CNetMessage& message, const std::string& recipient)
            {
                CNetMessage copy(message);
                copy.prepareFrame();
                copy.beginRead();
                sentMessages().push_back({recipient, copy.getCode(), copy});
            });
    }

    void TearDown() override
    {
        CNetManager::setQueueObserver(nullptr);
        reset();
        gDataDir = m_oldDataDir;
    }

    void reset()
    {
        gIdentityManager.clearLocalIdentities();
        gIdentityManager.clear();
        if (gScriptState)
            closeScriptState();
        CNetManager::setHasSession(false);
        gSession.setNetMode(kNetModeNone);
        gSession.setCampaign("", "");
        gSession.setRulesetName("");
        clearDatabase();
        gLocalUser.clear();
        sentMessages().clear();
        m_events.clear();
    }

    // A session in the mode with the users listed (host) and the local user's name; scripts with "User"
    // and an environment whose handlers record the package's events in "log".
    void start(ENetMode mode, const std::string& localName = "", std::vector<std::string> users = {})
    {
        gSession.setNetMode(mode);
        gSession.setRulesetName("Testrules");
        CNetManager::setHasSession(true);
        gLocalUser.setName(localName);
        for (const std::string& name : users)
            CNetManager::get()->addUser(CNetUser::findOrCreate(name), nullptr, 0);
        createScriptState();
        L = gScriptState;
        gIdentityManager.publishScriptPackage();
        lua_newtable(L);
        setSandboxMetatable(L);
        m_env = luaL_ref(L, LUA_REGISTRYINDEX);
        ASSERT_EQ(run("log = {}\n"
                      "local function note(...)\n"
                      "  local parts = {}\n"
                      "  for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end\n"
                      "  log[#log + 1] = table.concat(parts, ' ')\n"
                      "end\n"
                      "User.onIdentityActivation = function(...) note('activation', ...) end\n"
                      "User.onIdentityStateChange = function(...) note('state', ...) end\n"
                      "User.onUserStateChange = function(...) note('user', ...) end\n"
                      "User.onLogin = function(...) note('login', ...) end\n"),
                  "");
    }

    // Runs the chunk in the environment; "" on success, else the error message.
    std::string run(const std::string& text)
    {
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_env);
        std::string error = runScriptIn(L, text, -1);
        lua_settop(L, top);
        return error;
    }

    // The expression's results as text joined by ", " ("nil", "true", numbers, strings, "{a,b}" for
    // arrays of strings), or "error: <message>".
    std::string eval(const std::string& expression)
    {
        const int top = lua_gettop(L);
        const std::string text = "return " + expression;
        std::string out;
        if (loadScriptChunk(L, text.data(), text.size(), "test") != 0)
            out = std::string("error: ") + lua_tostring(L, -1);
        else
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_env);
            lua_setfenv(L, -2);
            if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0)
                out = std::string("error: ") + lua_tostring(L, -1);
            else
                for (int i = top + 1; i <= lua_gettop(L); ++i)
                    out += (i > top + 1 ? ", " : "") + describe(i);
        }
        lua_settop(L, top);
        return out;
    }

    std::string describe(int index)
    {
        switch (lua_type(L, index))
        {
        case LUA_TNIL:
            return "nil";
        case LUA_TBOOLEAN:
            return lua_toboolean(L, index) ? "true" : "false";
        case LUA_TNUMBER:
        {
            char text[32];
            snprintf(text, sizeof text, "%g", lua_tonumber(L, index));
            return text;
        }
        case LUA_TSTRING:
            return "\"" + std::string(lua_tostring(L, index)) + "\"";
        case LUA_TTABLE:
        {
            std::string out = "{";
            for (int i = 1;; ++i)
            {
                lua_rawgeti(L, index, i);
                if (lua_isnil(L, -1))
                {
                    lua_pop(L, 1);
                    break;
                }
                out += (i > 1 ? "," : "") + describe(lua_gettop(L));
                lua_pop(L, 1);
            }
            return out + "}";
        }
        default:
            return lua_typename(L, lua_type(L, index));
        }
    }

    // The lines the package's event handlers wrote, emptied.
    std::vector<std::string> takeLog()
    {
        std::vector<std::string> lines;
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_env);
        lua_getfield(L, -1, "log");
        for (int i = 1;; ++i)
        {
            lua_rawgeti(L, -1, i);
            if (lua_isnil(L, -1))
                break;
            lines.push_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        lua_settop(L, top);
        run("log = {}");
        return lines;
    }

    // "recipient:CODE" of every queued message but node replication and portrait requests, emptied.
    static std::vector<std::string> takeSent()
    {
        std::vector<std::string> out;
        for (const SSentMessage& sent : sentMessages())
            if (sent.code.rfind("DAT", 0) != 0 && sent.code != "CHPRQ")
                out.push_back(sent.recipient + ":" + sent.code);
        sentMessages().clear();
        return out;
    }

    static CDataBaseNode* make(const std::string& path, int type = kValueNone)
    {
        return gCampaignRoot->findOrCreateNode(path, false, type, nullptr, kNotifyDefault);
    }
    static CDataBaseNode* find(const std::string& path) { return gCampaignRoot->findNodeByPath(path, false); }
    static void setString(CDataBaseNode* node, const std::string& text)
    {
        static_cast<CStringValue*>(node->getValue())->setValue(text, true);
        node->notifyValueChanged(0, kNotifyDefault);
    }

    CTempDir m_dir;
    std::string m_oldDataDir;
    CIdentityPortraits m_portraits;
    CSeamOverride<IPortraitSource> m_portraitSeam{portraitSourceSeam(), &m_portraits};
    lua_State* L = nullptr;
    int m_env = LUA_NOREF;
    std::vector<std::string> m_events;
};
