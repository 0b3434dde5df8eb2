// A script state for the script bridge tests: a temporary data directory, the launcher or session mode,
// and helpers that run Lua text in a sandboxed environment.
#pragma once

#include "base/Globals.h"
#include "protocol/NetManager.h"
#include "script/ScriptBase.h"
#include "script/ScriptEngine.h"
#include "support/ScriptRunSupport.h"
#include "support/TestSupport.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <string>

class CScriptStateTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
        gSession.setNetMode(kNetModeNone);
    }

    void TearDown() override
    {
        closeScriptState();
        gDataDir = m_oldDataDir;
        gSession.setNetMode(kNetModeNone);
    }

    lua_State* startState(ENetMode mode = kNetModeNone)
    {
        gSession.setNetMode(mode);
        createScriptState();
        return gScriptState;
    }

    // Pushes a new environment table that reaches the sandbox through its metatable.
    void pushEnvironment()
    {
        lua_newtable(gScriptState);
        setSandboxMetatable(gScriptState);
    }

    // Runs the text with the table at envIndex as its environment; returns the error text, or "" on
    // success.
    std::string run(const std::string& text, int envIndex)
    {
        return runScriptIn(gScriptState, text, envIndex);
    }

    // Reads a global-less field of the environment as a number (0 when missing).
    double number(int envIndex, const char* name)
    {
        lua_getfield(gScriptState, envIndex, name);
        double value = lua_tonumber(gScriptState, -1);
        lua_pop(gScriptState, 1);
        return value;
    }

    CTempDir m_dir;
    std::string m_oldDataDir;
};
