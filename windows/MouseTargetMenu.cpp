// The radial menu items that scripts register on a mouse target.
#include "windows/MouseTarget.h"
#include "windows/RadialMenu.h"

#include "script/ScriptBinding.h"

// Keeps a target's script-registered menu entries as a tree of eight-slot levels in m_menuItems
// and turns that tree into radial menu slots on request. Registration takes positions 1 to 8 and
// stores them as slots 0 to 7; pushing a selection adds the 1 back, so scripts see the numbers
// they registered.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

void IMouseTarget::addRegisteredMenuItems(CRadialMenu* menu, const std::vector<CRegisteredMenuItem>& items)
{
    if (!menu)
        return;
    for (int slot = 0; slot < 8 && slot < int(items.size()); ++slot)
    {
        const CRegisteredMenuItem& item = items[slot];
        if (!item.used)
            continue;
        if (!item.subItems.empty())
        {
            // The recursion ends at items whose subItems is empty; without a submenu the whole
            // branch is left out.
            if (CRadialMenu* submenu = menu->addSubmenu(slot, item.icon, item.label, true))
                addRegisteredMenuItems(submenu, item.subItems);
        }
        else
        {
            menu->setItem(slot, item.icon, kRegisteredMenuItemId, item.label, mouseTargetItemData(this),
                          true);
        }
    }
}

int IMouseTarget::pushMenuSelection(lua_State* L, const std::vector<int>& path)
{
    int count = 0;
    for (int slot : path)
    {
        // When the Lua stack cannot grow, the path is cut short and the count covers only what was
        // pushed.
        if (!lua_checkstack(L, 2))
            break;
        lua_pushinteger(L, slot + 1);
        ++count;
    }
    return count;
}

// registerMenuItem(label, icon, position, ...), the body of the owner's script function (scriptEntry).
// Every check runs before anything changes.
int IMouseTarget::scriptRegisterMenuItem(lua_State* L, int firstArg)
{
    const int top = scriptArgumentCount(L);
    const int type = lua_type(L, firstArg);
    if (type != LUA_TSTRING && type != LUA_TNUMBER && type != LUA_TNIL && type != LUA_TNONE)
        return failScriptAt("registerMenuItem: Invalid parameter 1");
    if (top - firstArg + 1 < 2)
        return failScriptAt("registerMenuItem: Invalid parameter 2");
    int positions[16];
    int depth = 0;
    for (int arg = firstArg + 2; arg <= top; ++arg)
    {
        if (lua_type(L, arg) != LUA_TNUMBER || depth >= 16)
            return failScriptAt("registerMenuItem: Invalid slot position argument(s)");
        const lua_Number value = lua_tonumber(L, arg);
        if (value < 1 || value > 8)
            return failScriptAt("registerMenuItem: Invalid slot position argument(s)");
        // Fractions are dropped after the range check: 2.7 gives slot 1, while 8.5 is already
        // refused.
        positions[depth++] = int(value) - 1;
    }
    if (depth == 0)
        return failScriptAt("registerMenuItem: Invalid slot position argument(s)");
    const char* label = type == LUA_TNIL || type == LUA_TNONE ? "" : lua_tostring(L, firstArg);
    const char* icon = lua_tostring(L, firstArg + 1);

    std::vector<CRegisteredMenuItem>* level = &m_menuItems;
    CRegisteredMenuItem* item = nullptr;
    for (int i = 0; i < depth; ++i)
    {
        if (level->size() != 8)
            level->resize(8);
        // Positions 3, 1 lead to m_menuItems[2].subItems[0]. Slots passed on the way are not
        // marked used, so a sub-item stays out of the menu until its parent is registered too, in
        // either order.
        item = &(*level)[positions[i]];
        level = &item->subItems;
    }
    // Registering a slot again replaces its label and icon but keeps its subItems.
    item->label = label ? label : "";
    item->icon = icon ? icon : "";
    item->used = 1;
    return 0;
}
