// The button's script functions: its looks, texts, colours and tooltips per state, and its value.
#include "controls/ButtonControl.h"

#include "render/Graphics.h"
#include "script/ScriptBinding.h"

#include <lua.hpp>

#include <iterator>

namespace
{
// A script argument as text: strings and numbers, cut at a zero byte; anything else gives "".
std::string scriptText(lua_State* L, int index)
{
    // The type is tested first because lua_tostring returns null for nil, booleans and tables.
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return std::string();
    // lua_tostring converts a number in place, so 12 becomes the string "12" on the stack and a
    // later type test sees a string; isText accepts both.
    const char* text = lua_tostring(L, index);
    return text ? std::string(text) : std::string();
}

// Accepts exactly what scriptText can turn into text, so callers test with this first and can tell
// a wrong argument from an empty string.
bool isText(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    return type == LUA_TSTRING || type == LUA_TNUMBER;
}

// Selects the record field that setItem writes, so that the icon and text functions can share
// setLooks and setStateLooks.
enum class EButtonItem
{
    kIcon,
    kText,
};

void setItem(CButtonStateRecord& record, EButtonItem item, const std::string& text)
{
    if (item == EButtonItem::kIcon)
        record.iconName = text;
    else
        record.text = text;
}

// setIcons and setText: one normal record, and at most one pressed and one hover record.
int setLooks(lua_State* L, CButtonControl& c, EButtonItem item, const char* name)
{
    // The check comes before any list is touched, so a call with a bad first argument leaves the
    // looks as they were.
    if (!isText(L, 1))
        return failInvalidParameter(name, 1);
    const int top = scriptArgumentCount(L);
    const EButtonLook kinds[] = {EButtonLook::kNormal, EButtonLook::kPressed, EButtonLook::kHover};
    for (int i = 0; i < 3; ++i)
    {
        std::vector<CButtonStateRecord>& list = c.looks(kinds[i]);
        // Argument i + 1 belongs to list i. setIcons("a", "b") has two arguments: the pressed list
        // is set (2 < 2 fails) and the hover list is emptied (2 < 3).
        if (i > 0 && top < i + 1)
        {
            list.clear();
            continue;
        }
        // Drops the looks of all later states but keeps the first record with its frame, colour
        // and offset; only the icon or the text is then replaced. An empty list gains a default
        // record.
        list.resize(1);
        setItem(list[0], item, scriptText(L, i + 1));
    }
    c.invalidateWindow();
    return 0;
}

// setStateIcons and setStateText: one state's normal, pressed and hover items.
int setStateLooks(lua_State* L, CButtonControl& c, EButtonItem item, const char* name)
{
    if (lua_type(L, 1) != LUA_TNUMBER)
        return failInvalidParameter(name, 1);
    if (!isText(L, 2))
        return failInvalidParameter(name, 2);
    // Rounds down: 1.7 means state 1, and -0.5 becomes -1, which wraps to 4294967295 and is
    // refused below.
    const uint32_t state = buttonStateIndex(lua_tonumber(L, 1), false);
    // Must precede the loop: it keeps the index below kMaxStates, so state + 1 can neither wrap to
    // 0 nor grow a list past 256 records.
    if (!c.acceptStateIndex(lua_tonumber(L, 1), state, name))
        return 0;
    const int top = scriptArgumentCount(L);
    const EButtonLook kinds[] = {EButtonLook::kNormal, EButtonLook::kPressed, EButtonLook::kHover};
    for (int i = 0; i < 3; ++i)
    {
        std::vector<CButtonStateRecord>& list = c.looks(kinds[i]);
        // The state number takes argument 1, so list i reads argument i + 2. setStateText(2, "a",
        // "b") sets the normal and pressed texts; for hover 3 >= 4 fails, so an existing hover
        // text is blanked but that list is not extended.
        if (i == 0 || top >= i + 2)
        {
            // Growing fills the gap with default records: a list of one record asked for state 3
            // becomes four long, with states 1 and 2 blank.
            if (list.size() <= state)
                list.resize(state + 1);
            setItem(list[state], item, scriptText(L, i + 2));
        }
        else if (state < list.size())
            setItem(list[state], item, "");
    }
    return 0;
}

int buttonSetIcons(lua_State* L, CButtonControl& c)
{
    return setLooks(L, c, EButtonItem::kIcon, "setIcons");
}

int buttonSetText(lua_State* L, CButtonControl& c)
{
    return setLooks(L, c, EButtonItem::kText, "setText");
}

int buttonSetStateIcons(lua_State* L, CButtonControl& c)
{
    return setStateLooks(L, c, EButtonItem::kIcon, "setStateIcons");
}

int buttonSetStateText(lua_State* L, CButtonControl& c)
{
    return setStateLooks(L, c, EButtonItem::kText, "setStateText");
}

int buttonSetColor(lua_State* L, CButtonControl& c)
{
    // Only an explicit nil removes the colour; a call with no argument is not nil to Lua and goes
    // on to the string check.
    if (lua_isnil(L, 1))
        c.setControlColor(false, 0);
    else
    {
        const char* text = nullptr;
        if (!checkScriptString(L, 1, text))
            return kScriptFault;
        c.setControlColor(true, parseColor(text, false));
    }
    c.invalidateWindow();
    return 0;
}

int buttonSetStateTooltipText(lua_State* L, CButtonControl& c)
{
    if (lua_type(L, 1) != LUA_TNUMBER)
        return failInvalidParameter("setStateTooltip", 1);
    if (!isText(L, 2))
        return failInvalidParameter("setStateTooltip", 2);
    const uint32_t state = buttonStateIndex(lua_tonumber(L, 1), false);
    if (!c.acceptStateIndex(lua_tonumber(L, 1), state, "setStateTooltipText"))
        return 0;
    std::vector<std::string>& tooltips = c.stateTooltips();
    // States skipped by the growth get empty tooltips.
    if (tooltips.size() <= state)
        tooltips.resize(state + 1);
    tooltips[state] = scriptText(L, 2);
    // A tooltip on screen shows the current state's text, so a change to another state's text must
    // not disturb it.
    if (c.getState() == state)
        c.refreshOwnTooltip(tooltips[state]);
    return 0;
}

int buttonSetStateColor(lua_State* L, CButtonControl& c)
{
    if (lua_type(L, 1) != LUA_TNUMBER)
        return failInvalidParameter("setStateColor", 1);
    // No limit check is needed, since this function never grows a list: an index past the end,
    // including a wrapped negative one, is skipped in the loop.
    const uint32_t state = buttonStateIndex(lua_tonumber(L, 1), false);
    const int top = scriptArgumentCount(L);
    const EButtonLook kinds[] = {EButtonLook::kNormal, EButtonLook::kPressed, EButtonLook::kHover};
    for (int i = 0; i < 3; ++i)
    {
        std::vector<CButtonStateRecord>& list = c.looks(kinds[i]);
        // Missing pressed and hover colours leave those looks alone; the lists are never extended.
        if ((i > 0 && top < i + 2) || state >= list.size())
            continue;
        CButtonStateRecord& record = list[state];
        // A nil or other non-text argument takes the colour away. The same test ensures that
        // lua_tostring does not hand parseColor a null pointer.
        record.hasColor = isText(L, i + 2);
        record.color = record.hasColor ? parseColor(lua_tostring(L, i + 2), false) : 0;
    }
    c.invalidateWindow();
    return 0;
}

int buttonGetValue(lua_State* L, CButtonControl& c)
{
    // The index is unsigned, so a bound value of -1 reaches the script as 4294967295.
    lua_pushnumber(L, c.getState());
    return 1;
}

int buttonSetValue(lua_State* L, CButtonControl& c)
{
    // Tested before the argument is, so on a read-only button even a wrong argument type goes
    // unreported.
    if (!c.hasValue() || c.isReadOnly(true))
        return 0;
    double number = 0;
    if (!checkScriptNumber(L, 1, number))
        return kScriptFault;
    // Truncates where the per-state functions round down: -0.5 selects state 0 here but is refused
    // there.
    c.scriptSetValue(number);
    return 0;
}

int buttonSetTooltipText(lua_State* L, CButtonControl& c)
{
    const std::string text = scriptText(L, 1);
    // Replaces the whole list with one entry, so tooltips set earlier for single states are lost.
    c.stateTooltips().assign(1, text);
    c.refreshOwnTooltip(text);
    return 0;
}

int buttonGetTooltipText(lua_State* L, CButtonControl& c)
{
    const std::vector<std::string>& tooltips = c.stateTooltips();
    // Without tooltips the script still gets one string rather than no result.
    if (tooltips.empty())
    {
        lua_pushliteral(L, "");
        return 1;
    }
    // Lua guarantees a C function only 20 free stack slots and the list can be longer, so room is
    // claimed before one result per state is pushed.
    if (!lua_checkstack(L, int(tooltips.size())))
        return failScript("getTooltipText: Too many results");
    for (const std::string& text : tooltips)
        lua_pushlstring(L, text.data(), text.size());
    return int(tooltips.size());
}

// The body is a template argument, so each script function gets its own plain lua_CFunction and
// needs no upvalue to find its body.
template <int (*Body)(lua_State*, CButtonControl&)> constexpr lua_CFunction bound()
{
    return scriptEntry<controlFunction<CButtonControl, Body>>;
}

// In the order they are added; the middle seven only for definitions of version 3000 and later.
const SScriptMethod kButtonFunctions[] = {
    {"setIcons", bound<buttonSetIcons>()},
    {"setColor", bound<buttonSetColor>()},
    {"setStateIcons", bound<buttonSetStateIcons>()},
    {"setText", bound<buttonSetText>()},
    {"setStateText", bound<buttonSetStateText>()},
    {"setStateTooltipText", bound<buttonSetStateTooltipText>()},
    {"setStateColor", bound<buttonSetStateColor>()},
    {"getValue", bound<buttonGetValue>()},
    {"setValue", bound<buttonSetValue>()},
    {"setTooltipText", bound<buttonSetTooltipText>()},
    {"getTooltipText", bound<buttonGetTooltipText>()},
};
// These cut the table by position: entries 0 and 1, then 2 to 8, then 9 and 10. Adding or moving
// an entry means adjusting them, or functions end up in the wrong version group.
constexpr int kFirstVersioned = 2;
constexpr int kVersionedCount = 7;
constexpr int kVersionedSince = 3000;
} // namespace

void CButtonControl::registerScriptMethods(lua_State* L)
{
    CWindowControl::registerScriptMethods(L);
    const bool all = getVersion() >= kVersionedSince;
    addScriptMethods(L, kButtonFunctions, kFirstVersioned);
    if (all)
        addScriptMethods(L, kButtonFunctions + kFirstVersioned, kVersionedCount);
    // 2 + 7 = 9, which leaves 11 - 9 = 2 entries, the tooltip pair, for every version.
    const int rest = kFirstVersioned + kVersionedCount;
    addScriptMethods(L, kButtonFunctions + rest, int(std::size(kButtonFunctions)) - rest);
}

void CButtonControl::unregisterScriptMethods(lua_State* L)
{
    // The common part removes setTooltipText and getTooltipText under the same names.
    CWindowControl::unregisterScriptMethods(L);
    removeScriptMethods(L, kButtonFunctions, kFirstVersioned);
    // The same condition as at registration, so the versioned names are removed only where they
    // were added.
    if (getVersion() >= kVersionedSince)
        removeScriptMethods(L, kButtonFunctions + kFirstVersioned, kVersionedCount);
}
