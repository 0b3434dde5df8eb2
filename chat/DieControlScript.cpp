// The die control's script functions: its dice read, added, replaced and cleared.
#include "chat/DieControl.h"

#include "chat/DiceValue.h"
#include "script/ScriptBinding.h"

#include <lua.hpp>

#include <iterator>

namespace
{
int dieAddDie(lua_State* L, CDieControl& c)
{
    // The type is tested strictly: a number is refused although Lua could convert it to a string.
    if (lua_type(L, 1) != LUA_TSTRING)
        return failScriptAt("addDie: Invalid parameter");
    const std::string name = getScriptString(L, 1);
    // On a read-only control the call does nothing and raises no script error; setDice and reset
    // behave the same way.
    if (!c.isReadOnly(false))
        c.addDice({name}, false);
    return 0;
}

int dieSetDice(lua_State* L, CDieControl& c)
{
    // nil clears the dice; only a missing argument is refused.
    if (!scriptArgumentWritten(L, 1) || (!lua_isnil(L, 1) && !lua_istable(L, 1)))
        return failScriptAt("setDice: Invalid parameter");
    std::vector<std::string> names;
    if (lua_istable(L, 1))
    {
        // The nil key starts the walk. Only the values are used as names, in the order lua_next
        // visits them, and the keys are ignored.
        lua_pushnil(L);
        while (lua_next(L, 1) != 0)
        {
            // A copy is converted, so the key lua_next walks on is never touched.
            lua_pushvalue(L, -1);
            names.push_back(getScriptString(L, -1));
            // Removes the copy and the value but leaves the key, which the next lua_next call
            // needs.
            lua_pop(L, 2);
        }
    }
    // For nil the list is still empty here, so addDice only clears.
    if (!c.isReadOnly(false))
        c.addDice(names, true);
    return 0;
}

int dieGetDice(lua_State* L, CDieControl& c)
{
    const std::vector<std::string>* dice = c.getDice();
    // Without a value nothing is returned, which a script reads as nil and can tell from an empty
    // table.
    if (!dice)
        return 0;
    lua_createtable(L, int(dice->size()), 0);
    // Lua arrays start at 1, so the first die is at index 1.
    int index = 1;
    for (const std::string& name : *dice)
    {
        lua_pushlstring(L, name.data(), name.size());
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

int dieReset(lua_State*, CDieControl& c)
{
    if (!c.isReadOnly(false))
        c.resetDice();
    return 0;
}

int dieIsEmpty(lua_State* L, CDieControl& c)
{
    const std::vector<std::string>* dice = c.getDice();
    // No value gives no result rather than true.
    if (!dice)
        return 0;
    lua_pushboolean(L, dice->empty());
    return 1;
}

// Turns a function taking the control into a plain Lua entry point at compile time, so the table
// below can hold it.
template <int (*Body)(lua_State*, CDieControl&)> constexpr lua_CFunction bound()
{
    return scriptEntry<controlFunction<CDieControl, Body>>;
}

const SScriptMethod kDieControlFunctions[] = {
    {"addDie", bound<dieAddDie>()}, {"setDice", bound<dieSetDice>()}, {"getDice", bound<dieGetDice>()},
    {"reset", bound<dieReset>()},   {"isEmpty", bound<dieIsEmpty>()},
};
} // namespace

void CDieControl::registerScriptMethods(lua_State* L)
{
    CWindowControl::registerScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = dieControlScriptMethods(count);
    addScriptMethods(L, methods, count);
}

// Uses the same table as the registration, so exactly the names added there are removed.
void CDieControl::unregisterScriptMethods(lua_State* L)
{
    CWindowControl::unregisterScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = dieControlScriptMethods(count);
    removeScriptMethods(L, methods, count);
}

const SScriptMethod* CDieControl::dieControlScriptMethods(int& count)
{
    count = int(std::size(kDieControlFunctions));
    return kDieControlFunctions;
}
