// The number control's script functions: its number and limits, focus, drag description, font and colour.
#include "controls/NumberControl.h"

#include "render/Graphics.h"
#include "script/ScriptBinding.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
// A script's number as a float: NaN is no number; beyond the float range it is held at the largest
// finite floats.
bool scriptFloat(lua_State* L, int index, float& out)
{
    // lua_tonumber gives 0 for a value that is no number, so the callers test the argument's type
    // before they come here.
    const double number = lua_tonumber(L, index);
    if (std::isnan(number))
        return false;
    // The clamp runs on the double, because narrowing a double outside the float range is
    // undefined. 1e300 becomes FLT_MAX, which as a maximum means no limit.
    out = float(std::clamp(number, double(-FLT_MAX), double(FLT_MAX)));
    return true;
}

int numberSetValue(lua_State* L, CNumberControl& c)
{
    // A trailing nil is an argument left out: setValue() and setValue(nil) both give the default.
    const int last = lastScriptArgument(L);
    // A null pointer stands for the default, which differs from passing the number 0.
    if (lua_isnoneornil(L, last))
    {
        c.scriptSetValue(nullptr);
        return 0;
    }
    // This value only receives the check's output; scriptFloat reads the argument again to narrow
    // it. NaN then leaves the control unchanged without a script error.
    double checked = 0;
    if (!checkScriptNumber(L, last, checked))
        return kScriptFault;
    float number = 0;
    // NaN never reaches the value.
    if (scriptFloat(L, last, number))
        c.scriptSetValue(&number);
    return 0;
}

int numberGetValue(lua_State* L, CNumberControl& c)
{
    lua_pushnumber(L, c.getValue());
    return 1;
}

// setMinValue and setMaxValue: a number, or nil for no limit.
int setLimit(lua_State* L, CNumberControl& c, bool maximum)
{
    const char* name = maximum ? "setMaxValue" : "setMinValue";
    // Starts as the "no limit" value, so a nil argument skips the conversion below and stores
    // exactly that.
    float number = maximum ? FLT_MAX : -FLT_MAX;
    // nil removes the limit; only a missing argument is refused.
    if (!scriptArgumentWritten(L, 1) || (!lua_isnil(L, 1) && lua_type(L, 1) != LUA_TNUMBER))
        return failScriptAt("%s: Invalid parameter", name);
    // Unlike setValue, which ignores NaN, a limit reports it as a script error. Numeric strings
    // were already refused by the type test above.
    if (!lua_isnil(L, 1) && !scriptFloat(L, 1, number))
        return failScriptAt("%s: Invalid parameter", name);
    if (maximum)
        c.setMaximum(number);
    else
        c.setMinimum(number);
    return 0;
}

int numberSetMinValue(lua_State* L, CNumberControl& c)
{
    return setLimit(L, c, false);
}

int numberSetMaxValue(lua_State* L, CNumberControl& c)
{
    return setLimit(L, c, true);
}

int numberGetMinValue(lua_State* L, CNumberControl& c)
{
    // The largest finite float is an internal mark for "no limit"; scripts get nil instead, which
    // they can hand back to setMinValue.
    if (c.hasMinimum())
        lua_pushnumber(L, c.getMinimum());
    else
        lua_pushnil(L);
    return 1;
}

int numberGetMaxValue(lua_State* L, CNumberControl& c)
{
    if (c.hasMaximum())
        lua_pushnumber(L, c.getMaximum());
    else
        lua_pushnil(L);
    return 1;
}

int numberHasFocus(lua_State* L, CNumberControl& c)
{
    lua_pushboolean(L, c.hasFocus());
    return 1;
}

int numberSetFocus(lua_State* L, CNumberControl& c)
{
    // Without an argument the control takes the focus. Lua counts only nil and false as false, so
    // setFocus(0) takes it too.
    c.scriptSetFocus(scriptArgumentCount(L) < 1 || lua_toboolean(L, 1));
    return 0;
}

int numberSetDescriptionText(lua_State* L, CNumberControl& c)
{
    // lua_tostring returns null for other types, and a std::string cannot be built from null, so
    // this test must come first.
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER)
        return failScriptAt("setDescriptionText: Invalid parameter");
    c.setDescriptionText(lua_tostring(L, 1));
    return 0;
}

int numberSetDescriptionField(lua_State* L, CNumberControl& c)
{
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER)
        return failScriptAt("setDescriptionField: Invalid parameter");
    c.setDescriptionField(lua_tostring(L, 1));
    return 0;
}

int numberSetFont(lua_State* L, CNumberControl& c)
{
    const int last = lastScriptArgument(L);
    // The text belongs to Lua and is set only when the check succeeds; the std::string parameter
    // of setFontName makes its own copy for the call.
    const char* name = nullptr;
    if (!checkScriptString(L, last, name))
        return kScriptFault;
    c.setFontName(name);
    return 0;
}

int numberGetFont(lua_State* L, CNumberControl& c)
{
    lua_pushstring(L, c.getFontName().c_str());
    return 1;
}

int numberSetColor(lua_State* L, CNumberControl& c)
{
    // A string or number is parsed as colour text; another type, nil or no argument takes the
    // given colour away.
    const int type = lua_type(L, 1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER)
        c.setTextColor(true, parseColor(lua_tostring(L, 1), false));
    else
        c.setTextColor(false, 0);
    c.invalidateWindow();
    return 0;
}

// Body is a template argument, so each function gets its own plain lua_CFunction, as the table
// needs, and no lookup happens at call time.
template <int (*Body)(lua_State*, CNumberControl&)> constexpr lua_CFunction bound()
{
    return scriptEntry<controlFunction<CNumberControl, Body>>;
}

// Registration and removal both walk this table, so a function added here is covered by both.
const SScriptMethod kNumberFunctions[] = {
    {"setValue", bound<numberSetValue>()},
    {"getValue", bound<numberGetValue>()},
    {"setMinValue", bound<numberSetMinValue>()},
    {"getMinValue", bound<numberGetMinValue>()},
    {"setMaxValue", bound<numberSetMaxValue>()},
    {"getMaxValue", bound<numberGetMaxValue>()},
    {"hasFocus", bound<numberHasFocus>()},
    {"setFocus", bound<numberSetFocus>()},
    {"setDescriptionText", bound<numberSetDescriptionText>()},
    {"setDescriptionField", bound<numberSetDescriptionField>()},
    {"setFont", bound<numberSetFont>()},
    {"getFont", bound<numberGetFont>()},
    {"setColor", bound<numberSetColor>()},
};
} // namespace

void CNumberControl::registerScriptMethods(lua_State* L)
{
    CWindowControl::registerScriptMethods(L);
    addScriptMethods(L, kNumberFunctions, int(std::size(kNumberFunctions)));
}

void CNumberControl::unregisterScriptMethods(lua_State* L)
{
    CWindowControl::unregisterScriptMethods(L);
    removeScriptMethods(L, kNumberFunctions, int(std::size(kNumberFunctions)));
}
