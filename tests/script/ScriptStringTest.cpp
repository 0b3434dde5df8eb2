// getScriptString: Lua's own text conversion for script arguments, never failing.
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <gtest/gtest.h>

TEST(ScriptStringTest, ArgumentsAsText)
{
    lua_State* L = luaL_newstate();
    lua_pushnumber(L, 12);
    lua_pushnumber(L, 1.5);
    lua_pushnil(L);
    lua_pushboolean(L, 1);
    lua_newtable(L);
    // The explicit length of 5 keeps the zero byte and "cd" inside the Lua string. The expected
    // "ab" shows that the text handed out ends at the first zero byte.
    lua_pushlstring(L, "ab\0cd", 5);
    lua_pushstring(L, "plain");
    const char* expected[] = {"12", "1.5", "", "", "", "ab", "plain"};
    // Lua counts stack slots from 1 and the array from 0, so slot 6 is compared with expected[5],
    // "ab".
    for (int index = 1; index <= 7; ++index)
        EXPECT_EQ(getScriptString(L, index), expected[index - 1]) << index;
    EXPECT_EQ(lua_type(L, 1), LUA_TSTRING) << "a number's slot holds its text afterwards, as in Lua";
    EXPECT_EQ(getScriptString(L, 8), "") << "above the stack";
    // Still the seven values pushed above: neither the conversions nor the read past the top left
    // anything on the stack.
    EXPECT_EQ(lua_gettop(L), 7);
    lua_close(L);
}

TEST(ScriptStringTest, ArgumentsAsNodeNames)
{
    lua_State* state = luaL_newstate();
    lua_pushstring(state, "my name");
    lua_pushnumber(state, 12);
    lua_pushboolean(state, 1);
    EXPECT_EQ(scriptArgToXmlName(state, 1), "my_name");
    EXPECT_EQ(scriptArgToXmlName(state, 2), "id-12") << "a leading digit is kept, behind id-";
    // Unlike getScriptString above, making a node name leaves the number in its slot unconverted.
    EXPECT_EQ(lua_type(state, 2), LUA_TNUMBER);
    EXPECT_EQ(scriptArgToXmlName(state, 3), "");
    lua_close(state);
}
