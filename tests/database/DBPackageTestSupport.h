// Fixture of the DB package tests: a clean database, the real script state and sandbox with "DB"
// published, and helpers that run Lua in one sandboxed environment and describe what it returned.
#pragma once

#include "DataBaseTestSupport.h"
#include "base/Globals.h"
#include "script/ScriptEngine.h"
#include "database/DBPackage.h"
#include "support/ScriptRunSupport.h"
#include "support/TestSupport.h"

#include <lua.hpp>

#include <initializer_list>
#include <string>

// One Lua expression and what it should give.
struct SScriptCase
{
    const char* expression;
    const char* expected;
};

class CDBScriptTest : public CDataBaseTest
{
protected:
    void SetUp() override
    {
        CDataBaseTest::SetUp();
        gCampaignVersion = {};
        gCampaignVersion.version = 3003;
        gModuleVersions.clear();
        gImportVersion = {};
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
        start(kNetModeHost);
    }

    void TearDown() override
    {
        stop();
        gDataDir = m_oldDataDir;
        CDataBaseTest::TearDown();
    }

    // A fresh script state in the mode, with the DB package and one environment ("env").
    void start(ENetMode mode)
    {
        stop();
        setMode(mode);
        gLocalUser.setName(mode == kNetModeClient ? "alice" : "");
        createScriptState();
        L = gScriptState;
        publishScriptPackages();
        lua_newtable(L);
        setSandboxMetatable(L);
        m_env = luaL_ref(L, LUA_REGISTRYINDEX);
    }

    void stop()
    {
        if (!gScriptState)
            return;
        gDBPackage.shutdownScript();
        closeScriptState();
        L = nullptr;
    }

    // Runs the chunk in the environment; "" on success, else the error message.
    std::string run(const std::string& text)
    {
        int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_env);
        std::string error = runScriptIn(L, text, -1);
        lua_settop(L, top);
        return error;
    }

    // Evaluates the expression list; its results described and joined by ", ", or "error: <message>".
    std::string eval(const std::string& expression)
    {
        int top = lua_gettop(L);
        std::string text = "return " + expression;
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

    // nil, true, 3, "text", node:path, {k=v, ...} with keys sorted.
    std::string describe(int index);

    // Evaluates each expression and expects what the case says.
    void expectCases(std::initializer_list<SScriptCase> cases);

    CTempDir m_dir;
    std::string m_oldDataDir;
    lua_State* L = nullptr;
    int m_env = LUA_NOREF;
};
