// The one place that decides whether a script gave an argument: nils at the end of a call count as left
// out, nils before a given argument do not; and the argument errors name the value that failed.
#include "script/ScriptBinding.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace
{
// Reports what the helpers make of its arguments: "count/last/given 1..3/written 1..3/all written".
int describeArguments(lua_State* L)
{
    std::string text =
        std::to_string(scriptArgumentCount(L)) + "/" + std::to_string(lastScriptArgument(L)) + "/";
    for (int index = 1; index <= 3; ++index)
        text += scriptArgumentGiven(L, index) ? 'g' : '-';
    text += '/';
    for (int index = 1; index <= 3; ++index)
        text += scriptArgumentWritten(L, index) ? 'w' : '-';
    text += '/' + std::to_string(scriptArgumentsWritten(L));
    lua_pushstring(L, text.c_str());
    return 1;
}

int readString(lua_State* L)
{
    const char* text = nullptr;
    if (!checkScriptString(L, lastScriptArgument(L), text))
        return kScriptFault;
    lua_pushstring(L, text);
    return 1;
}

// Every value of the table at argument 1 must be a string.
int readNames(lua_State* L)
{
    lua_pushnil(L);
    while (lua_next(L, 1) != 0)
    {
        if (lua_type(L, -1) != LUA_TSTRING)
            return failArgValueType(L, 1, -2, -1, "string");
        lua_pop(L, 1);
    }
    return 0;
}

struct SCase
{
    const char* call;
    const char* expected;
};

class ScriptArgumentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        lua_register(L, "describe", scriptEntry<describeArguments>);
        lua_register(L, "readString", scriptEntry<readString>);
        lua_register(L, "readNames", scriptEntry<readNames>);
    }
    void TearDown() override { lua_close(L); }

    // The chunk's one result as text, or the error it raised.
    std::string run(const std::string& chunk)
    {
        // Not a tail call, so that the errors can name the function.
        const std::string text = "local result = " + chunk + "; return result";
        if (luaL_loadbuffer(L, text.data(), text.size(), "=test") != 0 || lua_pcall(L, 0, 1, 0) != 0)
        {
            std::string error = std::string("error: ") + lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1) : luaL_typename(L, -1);
        lua_pop(L, 1);
        return result;
    }

    void expectAll(std::initializer_list<SCase> cases)
    {
        for (const SCase& c : cases)
            EXPECT_EQ(run(c.call), c.expected) << c.call;
    }

    lua_State* L = nullptr;
};
} // namespace

TEST_F(ScriptArgumentTest, TrailingNilsCountAsLeftOut)
{
    expectAll({
        {"describe()", "0/1/---/---/0"},
        {"describe(nil)", "0/1/---/w--/1"},
        {"describe(nil, nil)", "0/1/---/ww-/2"},
        {"describe('a')", "1/1/g--/w--/1"},
        {"describe('a', nil)", "1/1/g--/ww-/2"},
        {"describe(false)", "1/1/g--/w--/1"},
        {"describe('a', nil, nil)", "1/1/g--/www/3"},
        // A nil before a given argument is itself given: it holds the place of that argument.
        {"describe(nil, 'b')", "2/2/gg-/ww-/2"},
        {"describe('a', nil, 3)", "3/3/ggg/www/3"},
        {"describe('a', nil, 3, nil)", "3/3/ggg/www/4"},
    });
}

TEST_F(ScriptArgumentTest, ReadersTakeTheLastArgumentGivenAndNameTheFailingValue)
{
    expectAll({
        {"readString('a')", "a"},
        {"readString('a', nil)", "a"},
        {"readString(nil, 'b', nil)", "b"},
        {"readString(5)", "5"},
        {"readString()", "error: test:1: bad argument #1 to 'readString' (string expected, got no value)"},
        {"readString(nil)", "error: test:1: bad argument #1 to 'readString' (string expected, got nil)"},
        {"readString({})", "error: test:1: bad argument #1 to 'readString' (string expected, got table)"},
        {"readNames({'a', 'b'})", "nil"},
        // The value that failed is named with its key, not the table that holds it.
        {"readNames({'a', true})",
         "error: test:1: bad argument #1 to 'readNames' (string expected at [2], got boolean)"},
        {"readNames({x = {}})",
         "error: test:1: bad argument #1 to 'readNames' (string expected at [\"x\"], got table)"},
    });
}
