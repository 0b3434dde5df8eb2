/*
 * Turns Lua values into text that tests compare literally, and runs lists of expressions against
 * such texts. The cases of one list share the script state, so each sees what earlier ones
 * changed.
 */
#include "DBPackageTestSupport.h"

#include "script/ScriptBase.h"
#include "database/DataBaseNode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

std::string CDBScriptTest::describe(int index)
{
    // A negative index is made absolute because the pushes below would shift its meaning: with 5
    // values on the stack, -1 becomes 5.
    index = index > 0 ? index : lua_gettop(L) + index + 1;
    switch (lua_type(L, index))
    {
    case LUA_TNIL:
        return "nil";
    case LUA_TBOOLEAN:
        return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNUMBER:
    {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%.14g", lua_tonumber(L, index));
        return buffer;
    }
    case LUA_TSTRING:
        return "\"" + std::string(lua_tostring(L, index)) + "\"";
    case LUA_TUSERDATA:
    {
        const char* type = getUserdataTypeName(L, index);
        if (type && std::strcmp(type, "databasenode") == 0)
        {
            auto* node = static_cast<CDataBaseNode*>(getUserdataObject(L, index));
            return node ? "node:" + node->getFullPath(true) : "node:dead";
        }
        return "userdata";
    }
    case LUA_TTABLE:
    {
        std::vector<std::pair<std::string, std::string>> entries;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            // The key is described from a copy, as lua_next needs the original unchanged to find
            // the next entry.
            lua_pushvalue(L, -2);
            std::string key = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : describe(lua_gettop(L));
            lua_pop(L, 1);
            entries.emplace_back(key, describe(lua_gettop(L)));
            lua_pop(L, 1);
        }
        // lua_next promises no order. Sorting compares the keys as text, so 10 comes before 2.
        std::sort(entries.begin(), entries.end());
        std::string out = "{";
        for (size_t i = 0; i < entries.size(); ++i)
            out += (i ? ", " : "") + entries[i].first + "=" + entries[i].second;
        return out + "}";
    }
    default:
        return lua_typename(L, lua_type(L, index));
    }
}

void CDBScriptTest::expectCases(std::initializer_list<SScriptCase> cases)
{
    for (const SScriptCase& c : cases)
        EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}
