/*
 * Runs a control's event in two stages on the shared Lua state and answers true when either stage
 * did. The first stage can destroy the control, so a reference taken beforehand decides whether
 * the second one runs.
 */
#include "controls/ControlEvent.h"

#include "script/ScriptBase.h"
#include "script/ScriptEngine.h"
#include "windows/WindowControl.h"

#include <lua.hpp>

bool fireControlEvent(CWindowControl& control, const char* name, const double* argument)
{
    lua_State* L = gScriptState;
    if (!L || !control.hasScriptObject())
        return false;
    const CMouseTargetRef alive = control.ref();
    bool result = false;
    if (control.pushScriptFunction(name))
    {
        if (argument)
            lua_pushnumber(L, *argument);
        result = control.callEventFunction(argument ? 1 : 0) == EMouseResult::Handled;
    }
    if (!alive.get() || !control.hasScriptObject() || !lua_checkstack(L, 8))
        return result;
    const int top = lua_gettop(L);
    control.pushScriptTable();
    if (lua_type(L, -1) == LUA_TUSERDATA)
    {
        if (argument)
            lua_pushnumber(L, *argument);
        result = fireEvent(L, name, argument ? 1 : 0) || result;
    }
    // Restores the stack height recorded before the second stage, whatever the handlers left.
    lua_settop(L, top);
    return result;
}
