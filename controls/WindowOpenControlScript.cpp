// The link control's script functions: its link, the record it targets, its icons and activation.
#include "controls/WindowOpenControl.h"

#include "database/DataBaseNode.h"
#include "database/WindowReferenceValue.h"
#include "script/ScriptBinding.h"
#include "windows/WindowInstance.h"
#include "windows/WindowReference.h"

#include <lua.hpp>

#include <iterator>

namespace
{
// Without a value the script gets no result at all; nil means that no window came back. The
// control is not used after activate(), as opening may have destroyed it.
int linkActivate(lua_State* L, CWindowOpenControl& c)
{
    if (!c.getValue())
        return 0;
    CWindowInstance* window = c.activate();
    if (!window)
    {
        lua_pushnil(L);
        return 1;
    }
    window->pushScriptObject();
    return 1;
}

int linkGetTargetDatabaseNode(lua_State* L, CWindowOpenControl& c)
{
    if (!c.getValue())
        return 0;
    // Searches by the resolved path, so a link standing for the window's record finds that record.
    // The root counts as not found and gives nil.
    CDataBaseNode* node = findReferencedRecord(c.getValue()->getClassName(), c.getTargetPath());
    if (!node || node->isRoot())
    {
        lua_pushnil(L);
        return 1;
    }
    node->pushScriptObject();
    return 1;
}

// Returns class and target path, which can differ from what was set: after setValue("x") the
// second result may be the window's own record path, not "".
int linkGetValue(lua_State* L, CWindowOpenControl& c)
{
    if (!c.getValue())
        return 0;
    const std::string& className = c.getValue()->getClassName();
    const std::string path = c.getTargetPath();
    lua_pushlstring(L, className.data(), className.size());
    lua_pushlstring(L, path.data(), path.size());
    return 2;
}

int linkIsEmpty(lua_State* L, CWindowOpenControl& c)
{
    // With no value there is no result, although isEmpty() itself would say true.
    if (!c.getValue())
        return 0;
    lua_pushboolean(L, c.isEmpty());
    return 1;
}

int linkSetIcons(lua_State* L, CWindowOpenControl& c)
{
    if (!c.getValue())
        return 0;
    // lua_isstring also accepts numbers. Both icons are required, normal first and pressed second.
    if (!lua_isstring(L, 1) || !lua_isstring(L, 2))
        return failScript("setIcons: Invalid parameter(s)");
    c.setIcons(getScriptString(L, 1), getScriptString(L, 2));
    return 0;
}

int linkSetValue(lua_State* L, CWindowOpenControl& c)
{
    if (!c.getValue())
        return 0;
    std::string className;
    std::string record;
    // A missing or nil first argument leaves both strings empty, which clears the link; the second
    // argument is then not looked at.
    if (!lua_isnoneornil(L, 1))
    {
        const char* first = nullptr;
        const char* second = nullptr;
        if (!checkScriptString(L, 1, first) || !optScriptString(L, 2, "", second))
            return kScriptFault;
        className = first;
        record = second;
    }
    c.scriptSetValue(className, record);
    return 0;
}

// Body is a template argument, so every function in the table gets its own plain lua_CFunction.
template <int (*Body)(lua_State*, CWindowOpenControl&)> constexpr lua_CFunction bound()
{
    return scriptEntry<controlFunction<CWindowOpenControl, Body>>;
}

// Registering and unregistering both walk this table, so a new function needs only an entry here.
const SScriptMethod kLinkFunctions[] = {
    {"getValue", bound<linkGetValue>()},
    {"setValue", bound<linkSetValue>()},
    {"getTargetDatabaseNode", bound<linkGetTargetDatabaseNode>()},
    {"setIcons", bound<linkSetIcons>()},
    {"activate", bound<linkActivate>()},
    {"isEmpty", bound<linkIsEmpty>()},
};
} // namespace

const SScriptMethod* CWindowOpenControl::scriptMethods(int& count)
{
    count = int(std::size(kLinkFunctions));
    return kLinkFunctions;
}

void CWindowOpenControl::registerScriptMethods(lua_State* L)
{
    CWindowControl::registerScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = scriptMethods(count);
    addScriptMethods(L, methods, count);
}

void CWindowOpenControl::unregisterScriptMethods(lua_State* L)
{
    CWindowControl::unregisterScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = scriptMethods(count);
    // Uses the same table as registerScriptMethods, so exactly the names added there are removed.
    removeScriptMethods(L, methods, count);
}
