/*
 * Joins the node database to scripts in both directions. Calls from scripts go through a table of
 * names and C functions that is registered on the manager's script object, which is published as
 * "DB". Events go the other way: the object is pushed on the script stack, the arguments follow
 * it, and the handlers are called by event name or by path pattern. Both directions share
 * gDataBaseManager and gScriptState, so publishScriptPackage needs a live script state, and events
 * fired before it or after shutdownScript find no object and do nothing.
 */
#include "database/DBPackage.h"

#include "base/NodeName.h"
#include "database/DBPackageArgs.h"
#include "database/DBPackageFunctions.h"
#include "database/DataBaseNode.h"
#include "script/ScriptBase.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <cstring>
#include <string>

CDBPackage gDBPackage;

CSeam<IDBPackageServices>& dbPackageServicesSeam()
{
    // Built on the first call and the same object on each later one, so installing an
    // implementation does not depend on the order in which source files initialise their globals.
    static CSeam<IDBPackageServices> seam;
    return seam;
}

CSeam<IValueScriptAccess>& valueScriptAccessSeam()
{
    static CSeam<IValueScriptAccess> seam;
    return seam;
}

namespace
{
// The left side is the name a script calls: DB.getPath runs dbGetPath. Registering and
// unregistering both walk this table, so a new function needs one line here and a new count in the
// assertion below.
const SScriptMethod kDBFunctions[] = {
    {"getPath", scriptEntry<dbGetPath>},
    {"findNode", scriptEntry<dbFindNode>},
    {"createNode", scriptEntry<dbCreateNode>},
    {"copyNode", scriptEntry<dbCopyNode>},
    {"deleteNode", scriptEntry<dbDeleteNode>},
    {"getType", scriptEntry<dbGetType>},
    {"getValue", scriptEntry<dbGetValue>},
    {"setValue", scriptEntry<dbSetValue>},
    {"getOwner", scriptEntry<dbGetOwner>},
    {"setOwner", scriptEntry<dbSetOwner>},
    {"isOwner", scriptEntry<dbIsOwner>},
    {"getHolders", scriptEntry<dbGetHolders>},
    {"addHolder", scriptEntry<dbAddHolder>},
    {"removeHolder", scriptEntry<dbRemoveHolder>},
    {"removeAllHolders", scriptEntry<dbRemoveAllHolders>},
    {"isReadOnly", scriptEntry<dbIsReadOnly>},
    {"isStatic", scriptEntry<dbIsStatic>},
    {"setStatic", scriptEntry<dbSetStatic>},
    {"isIntact", scriptEntry<dbIsIntact>},
    {"revert", scriptEntry<dbRevert>},
    {"import", scriptEntry<dbImport>},
    {"export", scriptEntry<dbExport>},
    {"getText", scriptEntry<dbGetText>},
    {"getModule", scriptEntry<dbGetModule>},
    {"getVersion", scriptEntry<dbGetVersion>},
    {"getRulesetVersion", scriptEntry<dbGetRulesetVersion>},
    {"getRoot", scriptEntry<dbGetRoot>},
    {"getParent", scriptEntry<dbGetParent>},
    {"getChild", scriptEntry<dbGetChild>},
    {"createChild", scriptEntry<dbCreateChild>},
    {"deleteChild", scriptEntry<dbDeleteChild>},
    {"deleteChildren", scriptEntry<dbDeleteChildren>},
    {"getChildrenGlobal", scriptEntry<dbGetChildrenGlobal>},
    {"getChildren", scriptEntry<dbGetChildren>},
    {"getChildCount", scriptEntry<dbGetChildCount>},
    {"getCategory", scriptEntry<dbGetCategory>},
    {"setCategory", scriptEntry<dbSetCategory>},
    {"getChildCategories", scriptEntry<dbGetChildCategories>},
    {"updateChildCategory", scriptEntry<dbUpdateChildCategory>},
    {"addChildCategory", scriptEntry<dbAddChildCategory>},
    {"removeChildCategory", scriptEntry<dbRemoveChildCategory>},
    {"getDefaultChildCategory", scriptEntry<dbGetDefaultChildCategory>},
    {"setDefaultChildCategory", scriptEntry<dbSetDefaultChildCategory>},
    {"addHandler", scriptEntry<dbAddHandler>},
    {"removeHandler", scriptEntry<dbRemoveHandler>},
    {"isPublic", scriptEntry<dbIsPublic>},
    {"setPublic", scriptEntry<dbSetPublic>},
    {"backup", scriptEntry<dbBackup>},
    {"updateVersion", scriptEntry<dbUpdateVersion>},
    {"convertCampaign", scriptEntry<dbConvertCampaign>},
    {"getImportVersion", scriptEntry<dbGetImportVersion>},
    {"getImportRulesetVersion", scriptEntry<dbGetImportRulesetVersion>},
};
constexpr int kDBFunctionCount = int(sizeof(kDBFunctions) / sizeof(kDBFunctions[0]));
static_assert(kDBFunctionCount == 52);

// Whether the event name is one that handlers by path pattern may take.
bool isPathEventName(const char* name)
{
    // Relies on the event values running without gaps from 0 to kNodeEventCount - 1.
    for (int event = 0; event < kNodeEventCount; ++event)
        if (std::strcmp(name, nodeEventName(ENodeEvent(event))) == 0)
            return true;
    return false;
}

// addHandler and removeHandler: the three checks, then the path handler tables of the DB face.
int changePathHandler(lua_State* L, const char* name, bool add)
{
    if (scriptArgumentCount(L) < 1 || !isScriptText(L, 1))
        return failInvalidParameter(name, 1);
    // Testing the exact type refuses numbers, which lua_isstring would accept; lua_tostring then
    // has a real string to return and converts nothing in place.
    if (scriptArgumentCount(L) < 2 || lua_type(L, 2) != LUA_TSTRING || !isPathEventName(lua_tostring(L, 2)))
        return failInvalidParameter(name, 2);
    if (scriptArgumentCount(L) < 3 || !lua_isfunction(L, 3))
        return failInvalidParameter(name, 3);
    // Drops surplus arguments so that the values pushed next have known places: pattern at 4,
    // event name at 5, function at 6 and the script object at 7.
    lua_settop(L, 3);
    // The pattern is kept as a string key with its names mapped as node names are, so that "h.2" matches
    // the node that the path "h.2" reaches (h.id-2); "*" stays any one name.
    {
        // Lua copies the bytes, so the C++ string can end with this block, before the further
        // calls into Lua.
        const std::string pattern = makeNodePattern(scriptText(L, 1));
        lua_pushlstring(L, pattern.data(), pattern.size());
    }
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    // The object is pushed on the main script state, whichever state called. Without an object
    // there is nothing to attach to, and the call ends quietly with no results.
    if (!gDataBaseManager.pushExistingScriptObject())
        return 0;
    // A script running in a coroutine has its own stack, so the object is moved over to lie above
    // the pattern, event name and function.
    if (L != gScriptState)
        lua_xmove(gScriptState, L, 1);
    add ? addPathHandler(L) : removePathHandler(L);
    lua_settop(L, 3);
    return 0;
}
} // namespace

int dbAddHandler(lua_State* L)
{
    return changePathHandler(L, "addHandler", true);
}

int dbRemoveHandler(lua_State* L)
{
    return changePathHandler(L, "removeHandler", false);
}

void registerDBPackageFunctions(lua_State* L, void* manager)
{
    registerMethodClosures(L, manager, kDBFunctions, kDBFunctionCount);
}

void unregisterDBPackageFunctions(lua_State* L)
{
    unregisterMethodClosures(L, kDBFunctions, kDBFunctionCount);
}

void CDBPackage::publishScriptPackage()
{
    lua_State* L = gScriptState;
    if (!L)
        return;
    // The single pop below balances what creating and registering the object leave on the stack.
    // Events are routed here only as the last step, when the object that holds the handlers
    // exists.
    gDataBaseManager.createScriptObject();
    registerScriptPackage("DB");
    lua_pop(L, 1);
    gDataBaseManager.setEventHandlers(this);
}

void CDBPackage::shutdownScript()
{
    // Routing is cleared only while it still points here, so a receiver set by someone else stays.
    // It stops before the object is destroyed.
    if (gDataBaseManager.getEventHandlers() == this)
        gDataBaseManager.setEventHandlers(nullptr);
    gDataBaseManager.destroyScriptObject();
}

// Common path of the three package events, each of which passes the node as its one argument.
void CDBPackage::fireNodeEvent(const char* eventName, CDataBaseNode* node)
{
    lua_State* L = gScriptState;
    // The push comes last in the condition, so an early return leaves nothing behind on the stack.
    if (!L || !node || !gDataBaseManager.pushExistingScriptObject())
        return;
    // The height before the object was pushed: if the stack held 4 values, it now holds 5 and top
    // is 4. Going back to it at the end also removes whatever the handlers' call left.
    int top = lua_gettop(L) - 1;
    pushDataBaseNode(L, node);
    fireEvent(L, eventName, 1);
    lua_settop(L, top);
}

void CDBPackage::onImport(CDataBaseNode* node)
{
    fireNodeEvent("onImport", node);
}

void CDBPackage::onAuxCharLoad(CDataBaseNode* node)
{
    fireNodeEvent("onAuxCharLoad", node);
}

void CDBPackage::firePackageIntegrityChange(CDataBaseNode* node)
{
    fireNodeEvent("onIntegrityChange", node);
}

// Answers for the event as a whole, whatever the path patterns are: true as soon as the event's
// table holds one entry. A missing metatable, handler table or event table means false.
bool CDBPackage::hasPathHandlers(ENodeEvent event)
{
    lua_State* L = gScriptState;
    if (!L || !gDataBaseManager.pushExistingScriptObject())
        return false;
    int top = lua_gettop(L) - 1;
    bool found = false;
    if (lua_getmetatable(L, -1))
    {
        // Raw reads look at the tables themselves and run no metamethods.
        lua_pushliteral(L, "handlers2");
        lua_rawget(L, -2);
        if (lua_istable(L, -1))
        {
            lua_pushstring(L, nodeEventName(event));
            lua_rawget(L, -2);
            if (lua_istable(L, -1))
            {
                lua_pushnil(L);
                // From a nil key, lua_next gives the first entry, or 0 for an empty table. The key
                // and value it pushes go with the reset of the stack below.
                found = lua_next(L, -2) != 0;
            }
        }
    }
    lua_settop(L, top);
    return found;
}

void CDBPackage::firePathHandlers(ENodeEvent event, const std::string& path, CDataBaseNode* node,
                                  CDataBaseNode* child, bool flag)
{
    lua_State* L = gScriptState;
    if (!L || !node || !gDataBaseManager.pushExistingScriptObject())
        return;
    int top = lua_gettop(L) - 1;
    pushDataBaseNode(L, node);
    // Must match the number of values pushed above the object: 2 for an added child (node, child)
    // and for a child update (node, flag), 1 for other events.
    int count = 1;
    if (event == kEventOnChildAdded)
    {
        pushDataBaseNode(L, child);
        ++count;
    }
    else if (event == kEventOnChildUpdate)
    {
        lua_pushboolean(L, flag);
        ++count;
    }
    firePathEvent(L, path.c_str(), nodeEventName(event), count);
    lua_settop(L, top);
}
