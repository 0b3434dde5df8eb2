#include "chat/DiceThrow.h"

#include "chat/ChatWindow.h"
#include "script/ScriptBinding.h"

#include <lua.hpp>

int throwDiceFromScript(lua_State* L)
{
    if (gChatWindow == nullptr)
        return failScript("throwDice: Chat window not defined");
    const int count = lua_gettop(L);
    if (count == 1 && lua_istable(L, 1))
        return 0;
    const int description = lua_type(L, 4);
    if (count >= 4 && lua_type(L, 1) == LUA_TSTRING && lua_istable(L, 2) && lua_type(L, 3) == LUA_TNUMBER &&
        (description == LUA_TSTRING || description == LUA_TNUMBER || description == LUA_TNIL))
        return 0;
    return failScript("throwDice: Invalid parameters");
}
