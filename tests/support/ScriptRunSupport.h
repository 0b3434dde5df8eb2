// Running Lua text in a given environment table, and reading what it left there, for script tests.
#pragma once

#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <string>

// Runs the text with the table at envIndex as its environment; returns the error text, or "" on success.
inline std::string runScriptIn(lua_State* L, const std::string& text, int envIndex)
{
    envIndex = envIndex < 0 ? lua_gettop(L) + envIndex + 1 : envIndex;
    if (loadScriptChunk(L, text.data(), text.size(), "test") != 0)
    {
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return error;
    }
    lua_pushvalue(L, envIndex);
    lua_setfenv(L, -2);
    if (lua_pcall(L, 0, 0, 0) != 0)
    {
        std::string error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        return error;
    }
    return "";
}

// Runs the text in the sandbox environment package scripts run in; returns the error text, or "" on success.
inline std::string runInScriptSandbox(lua_State* L, const std::string& text)
{
    const int top = lua_gettop(L);
    lua_pushlightuserdata(L, gSandboxEnvKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    std::string error = runScriptIn(L, text, -1);
    lua_settop(L, top);
    return error;
}

// A field of the environment as text: "nil", "true"/"false", the string or number, else "?".
inline std::string scriptFieldText(lua_State* L, int envIndex, const char* name)
{
    lua_getfield(L, envIndex, name);
    std::string out = lua_isnil(L, -1)       ? "nil"
                      : lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? "true" : "false")
                      : lua_tostring(L, -1)  ? lua_tostring(L, -1)
                                             : "?";
    lua_pop(L, 1);
    return out;
}
