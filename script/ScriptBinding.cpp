/*
 * Holds a script error as plain data until it can be raised. Each fail function fills the one
 * static record, gFault, and returns kScriptFault; the body passes that value up, and scriptEntry
 * then calls raiseScriptFault, which turns the record into a Lua error. The record has room for
 * one fault, so a later one overwrites an earlier one. The string and number readers report
 * through the same functions, while the argument counters go by the stack top and so need the
 * stack as the call left it.
 */
#include "script/ScriptBinding.h"

#include "base/NodeName.h"
#include "base/Util.h"

#include <lua.hpp>

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>

namespace
{
// The one pending script error. A body records it and returns at once; nothing runs a script between
// that and the raise.
struct SScriptFault
{
    char text[256] = {};
    int argIndex = 0;
    const char* argMessage = nullptr;
    // The text holds the complaint of a bad argument ("string expected, got nil").
    bool argComplaint = false;
    // Read only once both argument forms are ruled out, so the argument functions may leave an old
    // value here.
    bool withPosition = false;
} gFault;

// raiseScriptFault tests the argument forms first: a mark left by a fault that was replaced before
// its raise would hide the new text.
void clearArgFault()
{
    gFault.argMessage = nullptr;
    gFault.argComplaint = false;
}
} // namespace

int failScript(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(gFault.text, sizeof(gFault.text), format, args);
    va_end(args);
    clearArgFault();
    gFault.withPosition = false;
    return kScriptFault;
}

int failScriptAt(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(gFault.text, sizeof(gFault.text), format, args);
    va_end(args);
    clearArgFault();
    gFault.withPosition = true;
    return kScriptFault;
}

int failMissingParameter(const char* name, int index)
{
    return failScript("%s: Missing parameter %d", name, index);
}

int failInvalidParameter(const char* name, int index)
{
    return failScript("%s: Invalid parameter %d", name, index);
}

int failArgType(lua_State* L, int index, const char* expected)
{
    // The type is named now: by the raise the body may have pushed values that move the count.
    std::snprintf(gFault.text, sizeof(gFault.text), "%s expected, got %s", expected, luaL_typename(L, index));
    gFault.argIndex = index;
    gFault.argMessage = nullptr;
    gFault.argComplaint = true;
    return kScriptFault;
}

int failArgValueType(lua_State* L, int index, int keyIndex, int valueIndex, const char* expected)
{
    // A number key is read with lua_tonumber because lua_tostring would change it to a string in
    // its slot, which confuses a lua_next walk. Key 1 shows as [1], "name" as ["name"], a boolean
    // key as [?].
    const int keyType = lua_type(L, keyIndex);
    char key[64] = "?";
    if (keyType == LUA_TNUMBER)
        std::snprintf(key, sizeof(key), "%.14g", lua_tonumber(L, keyIndex));
    else if (keyType == LUA_TSTRING)
        std::snprintf(key, sizeof(key), "\"%.48s\"", lua_tostring(L, keyIndex));
    std::snprintf(gFault.text, sizeof(gFault.text), "%s expected at [%s], got %s", expected, key,
                  luaL_typename(L, valueIndex));
    gFault.argIndex = index;
    gFault.argMessage = nullptr;
    gFault.argComplaint = true;
    return kScriptFault;
}

int failArgError(int index, const char* message)
{
    gFault.text[0] = '\0';
    gFault.argIndex = index;
    gFault.argMessage = message;
    gFault.argComplaint = false;
    return kScriptFault;
}

int failCurrentException()
{
    try
    {
        // Rethrows the exception being handled to sort it by type; with none active this ends the
        // process. bad_alloc derives from std::exception, so its handler has to come first.
        throw;
    }
    catch (const std::bad_alloc&)
    {
        // Lua's own text for the same condition.
        return failScript("not enough memory");
    }
    catch (const std::exception& error)
    {
        return failScript("internal error: %s", error.what());
    }
    catch (...)
    {
        return failScript("internal error");
    }
}

int raiseScriptFault(lua_State* L)
{
    if (gFault.argComplaint)
    {
        // Cleared beforehand, as luaL_argerror does not return. For a call written obj:f(x), Lua
        // leaves out the object, so index 2 is reported as #1.
        gFault.argComplaint = false;
        lua_pushstring(L, gFault.text);
        return luaL_argerror(L, gFault.argIndex, lua_tostring(L, -1));
    }
    if (gFault.argMessage)
    {
        const char* message = gFault.argMessage;
        gFault.argMessage = nullptr;
        return luaL_argerror(L, gFault.argIndex, message);
    }
    // The text goes through "%s" so that a percent sign in it is not taken as a format.
    if (gFault.withPosition)
        return luaL_error(L, "%s", gFault.text);
    lua_pushstring(L, gFault.text);
    return lua_error(L);
}

int scriptArgumentCount(lua_State* L)
{
    // Only trailing nils are dropped: f(nil, 5, nil) counts 2.
    int count = lua_gettop(L);
    while (count > 0 && lua_isnil(L, count))
        --count;
    return count;
}

bool scriptArgumentGiven(lua_State* L, int index)
{
    return index >= 1 && index <= scriptArgumentCount(L);
}

bool scriptArgumentWritten(lua_State* L, int index)
{
    return index >= 1 && index <= lua_gettop(L);
}

int scriptArgumentsWritten(lua_State* L)
{
    return lua_gettop(L);
}

int lastScriptArgument(lua_State* L)
{
    const int count = scriptArgumentCount(L);
    return count > 0 ? count : 1;
}

bool checkScriptString(lua_State* L, int index, const char*& out)
{
    out = lua_tostring(L, index);
    if (!out)
        return failArgType(L, index, lua_typename(L, LUA_TSTRING)), false;
    return true;
}

bool checkScriptNumber(lua_State* L, int index, double& out)
{
    out = lua_tonumber(L, index);
    // lua_tonumber gives 0 for a real zero and for a value that is no number, so only a 0 needs
    // the second test: "0" passes, "abc" fails.
    if (out == 0 && !lua_isnumber(L, index))
        return failArgType(L, index, lua_typename(L, LUA_TNUMBER)), false;
    return true;
}

bool optScriptString(lua_State* L, int index, const char* fallback, const char*& out)
{
    if (lua_isnoneornil(L, index))
    {
        out = fallback;
        return true;
    }
    return checkScriptString(L, index, out);
}

std::string getScriptString(lua_State* L, int index)
{
    if (!L || lua_type(L, index) == LUA_TNONE)
        return std::string();
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return std::string();
    const char* text = lua_tostring(L, index);
    return text ? std::string(text) : std::string();
}

std::string scriptArgToXmlName(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return {};
    // Copy first: lua_tostring turns a number argument into a string in place.
    lua_pushvalue(L, index);
    // Copied before the pop, after which Lua may collect the string.
    std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    return makeNodePath(text);
}
