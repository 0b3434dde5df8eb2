// The node's script face "databasenode": its 38 methods, each a closure bound to the node, and the node
// events fired on the face.
#include "database/DataBaseNode.h"

#include "base/Util.h"
#include "database/DBPackage.h"
#include "database/DBPackageArgs.h"
#include "database/DataBaseCategories.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseValue.h"
#include "protocol/NetUser.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

namespace
{
// The node a method is bound to; none once the node is gone.
CDataBaseNode* selfNode(lua_State* L)
{
    // The unchecked cast holds because registerScriptMethods binds these closures to a
    // CDataBaseNode. A new function for the table must take its node from here and test it before
    // use.
    return static_cast<CDataBaseNode*>(getScriptMethodObject(L));
}

// Returns the result count as well, so that a method can end with this call.
int pushBoolean(lua_State* L, bool value)
{
    lua_pushboolean(L, value);
    return 1;
}

// As in the methods below, script arguments start at stack index 1, because the node comes with
// the closure and not from the stack. A method whose node is gone hands back no results and
// reports no fault.
int nodeGetPath(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    if (!node)
        return 0;
    std::string path;
    // The fault travels back as a return value, so the local string is destroyed in the ordinary
    // way on this path too.
    if (!buildPathFromArguments(L, "getPath", node, 1, path))
        return kScriptFault;
    return pushText(L, path);
}

int nodeGetNodeName(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? pushText(L, node->getFullPath(true)) : 0;
}

int nodeGetName(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    if (!node)
        return 0;
    // A root's name is empty; the script gets nil for it instead of an empty text.
    if (node->isRoot())
        lua_pushnil(L);
    else
        pushText(L, node->getName());
    return 1;
}

int nodeGetVersion(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    if (!node)
        return 0;
    // The lookup goes by the database root, so any two nodes of one database ask for the same
    // version. A root without a module name gives a null pointer, which has to be replaced before
    // c_str() is called.
    const std::string* module = findModuleNameOfRoot(node->getDatabaseRoot());
    return pushDatabaseVersion(L, module ? module->c_str() : "");
}

int nodeGetRulesetVersion(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    if (!node)
        return 0;
    const std::string* module = findModuleNameOfRoot(node->getDatabaseRoot());
    return pushRulesetVersionChecked(L, module ? module->c_str() : "");
}

int nodeGetParent(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    if (!node)
        return 0;
    CDataBaseNode* parent = node->getParent();
    // Roots are not shown to scripts as parents. For the path "a.b", getParent on "b" gives "a",
    // while getParent on "a" gives nil, the same answer as on the root itself.
    pushDataBaseNode(L, parent && !parent->isRoot() ? parent : nullptr);
    return 1;
}

int nodeGetChild(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    if (!node)
        return 0;
    if (scriptArgumentCount(L) < 1 || !isScriptText(L, 1))
        return failScript("getChild: Invalid argument");
    // The text is a path relative to this node, so "a.b" goes down two levels. Nothing is created:
    // a path that leads nowhere makes pushDataBaseNode push nil, and the count of one result holds
    // either way.
    pushDataBaseNode(L, node->findNodeByPath(scriptArgToXmlName(L, 1), true));
    return 1;
}

int nodeCreateChild(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? createChildFromArguments(L, node, 1) : 0;
}

int nodeGetChildren(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? pushNodeChildren(L, node) : 0;
}

int nodeGetChildCount(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    if (!node)
        return 0;
    // Counts direct children only, not the whole subtree.
    lua_pushinteger(L, lua_Integer(node->getChildCount()));
    return 1;
}

int nodeGetModule(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    if (!node)
        return 0;
    return pushModuleName(L, node);
}

int nodeGetType(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    if (!node)
        return 0;
    IDataBaseValue* value = node->getValue();
    // A node without a value reports "node", so the script gets a type name in both cases.
    lua_pushstring(L, value ? value->getTypeName() : "node");
    return 1;
}

int nodeDelete(lua_State* L)
{
    // Nothing may use the node after this call, since the deletion can destroy it.
    if (CDataBaseNode* node = selfNode(L))
        deleteNodeFromScript(node);
    return 0;
}

int nodeGetValue(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    if (!node)
        return 0;
    // Zero pushed results become one explicit nil, because Lua tells the two apart when a call is
    // the last argument: tostring(node.getValue()) would raise an error on no value, but gives
    // "nil" for a nil. Any other count, a negative fault included, is passed on unchanged.
    int count = pushNodeValue(L, node);
    if (count == 0)
    {
        lua_pushnil(L);
        count = 1;
    }
    return count;
}

int nodeGetText(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    if (!node)
        return 0;
    // The same rule as in nodeGetValue: no text becomes one nil, and other counts pass through.
    int count = pushNodeText(L, node);
    if (count == 0)
    {
        lua_pushnil(L);
        count = 1;
    }
    return count;
}

int nodeSetValue(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    if (!node)
        return 0;
    int result = setNodeValueFromScript(L, node, 1);
    // Only a fault is passed on. A count of zero or more becomes 0, so whatever the helper left on
    // the stack is not returned to the script.
    return result < 0 ? result : 0;
}

int nodeGetHolders(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? pushHolders(L, node) : 0;
}

int nodeAddHolder(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? addHolderBody(L, node, 1) : 0;
}

int nodeRemoveHolder(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? removeHolderBody(L, node, 1) : 0;
}

int nodeRemoveAllHolders(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? removeAllHoldersBody(L, node, 1) : 0;
}

int nodeGetOwner(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    if (!node)
        return 0;
    // An unowned node answers nil, so there is one result in both cases.
    if (CNetUser* owner = node->getOwner())
        pushText(L, owner->getName());
    else
        lua_pushnil(L);
    return 1;
}

int nodeIsOwner(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? pushBoolean(L, node->isOwner()) : 0;
}

int nodeIsStatic(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? pushBoolean(L, node->isStatic()) : 0;
}

int nodeSetStatic(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    if (!node)
        return 0;
    // A nil flag clears it, as any false value does; only a flag left out is an error.
    if (!scriptArgumentWritten(L, 1))
        return failScript("setStatic: Invalid argument");
    // Lua's truth rules apply: only nil and false clear the flag, so setStatic(0) sets it.
    node->setStatic(lua_toboolean(L, 1));
    return 0;
}

int nodeIsReadOnly(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? pushBoolean(L, !node->isWritable()) : 0;
}

int nodeIsPublic(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? pushBoolean(L, node->isPublic()) : 0;
}

int nodeSetPublic(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    // The message is handed in so that a fault names this method.
    return node ? setPublicBody(L, node, 1, "setPublic: Invalid argument") : 0;
}

int nodeIsIntact(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? pushBoolean(L, node->isIntact()) : 0;
}

int nodeGetCategory(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? pushCategory(L, node) : 0;
}

int nodeSetCategory(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? setCategoryBody(L, node, 1) : 0;
}

int nodeGetChildCategories(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    // This method and the next three pass the node's path as text, not the node. The path must
    // include the module: without the "@" and module name, a module's node would read the same as
    // a campaign node at the same path.
    return node ? getChildCategoriesBody(L, node->getFullPath(true), 1) : 0;
}

int nodeUpdateChildCategory(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? updateChildCategoryBody(L, node->getFullPath(true), 1) : 0;
}

int nodeAddChildCategory(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? addChildCategoryBody(L, node->getFullPath(true), 1) : 0;
}

int nodeRemoveChildCategory(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? removeChildCategoryBody(L, node->getFullPath(true), 1) : 0;
}

int nodeGetDefaultChildCategory(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? pushText(L, getNodeDefaultChildCategory(node)) : 0;
}

int nodeSetDefaultChildCategory(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    return node ? setDefaultChildCategoryBody(L, node, 1) : 0;
}

int nodeRevert(lua_State* L)
{
    if (CDataBaseNode* node = selfNode(L))
        node->revert();
    return 0;
}

int nodeUpdateVersion(lua_State* L)
{
    CDataBaseNode* node = selfNode(L);
    // For a node with a module name the call does nothing and reports no fault.
    if (node && getNodeModuleName(node).empty())
        updateDatabaseVersion("");
    return 0;
}

// Registration and unregistration both walk this table, so a method added here is also taken away
// again. Each entry pairs the name scripts call with its function wrapped by scriptEntry; the
// functions themselves are not registered directly.
const SScriptMethod kNodeFunctions[] = {
    {"getPath", scriptEntry<nodeGetPath>},
    {"getNodeName", scriptEntry<nodeGetNodeName>},
    {"getName", scriptEntry<nodeGetName>},
    {"getVersion", scriptEntry<nodeGetVersion>},
    {"getRulesetVersion", scriptEntry<nodeGetRulesetVersion>},
    {"getParent", scriptEntry<nodeGetParent>},
    {"getChild", scriptEntry<nodeGetChild>},
    {"createChild", scriptEntry<nodeCreateChild>},
    {"getChildren", scriptEntry<nodeGetChildren>},
    {"getChildCount", scriptEntry<nodeGetChildCount>},
    {"getModule", scriptEntry<nodeGetModule>},
    {"getType", scriptEntry<nodeGetType>},
    {"delete", scriptEntry<nodeDelete>},
    {"getValue", scriptEntry<nodeGetValue>},
    {"getText", scriptEntry<nodeGetText>},
    {"setValue", scriptEntry<nodeSetValue>},
    {"getHolders", scriptEntry<nodeGetHolders>},
    {"addHolder", scriptEntry<nodeAddHolder>},
    {"removeHolder", scriptEntry<nodeRemoveHolder>},
    {"removeAllHolders", scriptEntry<nodeRemoveAllHolders>},
    {"getOwner", scriptEntry<nodeGetOwner>},
    {"isOwner", scriptEntry<nodeIsOwner>},
    {"isStatic", scriptEntry<nodeIsStatic>},
    {"setStatic", scriptEntry<nodeSetStatic>},
    {"isReadOnly", scriptEntry<nodeIsReadOnly>},
    {"isPublic", scriptEntry<nodeIsPublic>},
    {"setPublic", scriptEntry<nodeSetPublic>},
    {"isIntact", scriptEntry<nodeIsIntact>},
    {"getCategory", scriptEntry<nodeGetCategory>},
    {"setCategory", scriptEntry<nodeSetCategory>},
    {"getChildCategories", scriptEntry<nodeGetChildCategories>},
    {"updateChildCategory", scriptEntry<nodeUpdateChildCategory>},
    {"addChildCategory", scriptEntry<nodeAddChildCategory>},
    {"removeChildCategory", scriptEntry<nodeRemoveChildCategory>},
    {"getDefaultChildCategory", scriptEntry<nodeGetDefaultChildCategory>},
    {"setDefaultChildCategory", scriptEntry<nodeSetDefaultChildCategory>},
    {"revert", scriptEntry<nodeRevert>},
    {"updateVersion", scriptEntry<nodeUpdateVersion>},
};
constexpr int kNodeFunctionCount = int(sizeof(kNodeFunctions) / sizeof(kNodeFunctions[0]));
// Adding or dropping an entry stops the build until this number is changed with it.
static_assert(kNodeFunctionCount == 38);
} // namespace

void CDataBaseNode::registerScriptMethods(lua_State* L)
{
    // Passing this is what ties the closures to one node; selfNode reads it back on each call.
    registerMethodClosures(L, this, kNodeFunctions, kNodeFunctionCount);
}

void CDataBaseNode::unregisterScriptMethods(lua_State* L)
{
    // No node is passed: the table alone says which methods go.
    unregisterMethodClosures(L, kNodeFunctions, kNodeFunctionCount);
}

void CDataBaseNode::declareScriptEvents()
{
    // The names come from nodeEventName here and in fireScriptEvent, so a declared name and a
    // fired one cannot drift apart. A new event has to be added to this list by hand.
    for (ENodeEvent event : {kEventOnUpdate, kEventOnDelete, kEventOnObserverUpdate, kEventOnChildAdded,
                             kEventOnChildUpdate, kEventOnChildDeleted, kEventOnIntegrityChange,
                             kEventOnCategoryChange, kEventOnChildCategoriesChange})
        declareEvent(nodeEventName(event));
}

bool CDataBaseNode::hasScriptFace() const
{
    lua_State* L = gScriptState;
    // The test works by pushing the face, which is why a const method needs the cast. On failure
    // nothing is popped, so a failed push must leave the stack as it was.
    if (!L || !const_cast<CDataBaseNode*>(this)->pushExistingScriptObject())
        return false;
    // The face was pushed only as a test; without this pop each successful query would leave one
    // more value on the stack.
    lua_pop(L, 1);
    return true;
}

// The child matters only for kEventOnChildAdded and the flag only for kEventOnChildUpdate; the
// other events ignore both and pass the node alone.
void CDataBaseNode::fireScriptEvent(ENodeEvent event, CDataBaseNode* child, bool flag)
{
    lua_State* L = gScriptState;
    if (!L || !pushExistingScriptObject())
        return;
    // The face stays at the bottom and a copy of it becomes the first event argument. count covers
    // the arguments only, not the face underneath.
    lua_pushvalue(L, -1);
    int count = 1;
    if (event == kEventOnChildAdded)
    {
        // A child can already be dead when the event is fired. It is then passed as nil, which
        // keeps the argument count at two.
        if (child && !child->isDead())
            child->pushScriptObject();
        else
            lua_pushnil(L);
        ++count;
    }
    else if (event == kEventOnChildUpdate)
    {
        lua_pushboolean(L, flag);
        ++count;
    }
    fireEvent(L, nodeEventName(event), count);
    // Removes the arguments and the face below them, and relies on fireEvent leaving both in
    // place. For kEventOnChildAdded count is 2 and three values go: face, copy and child. For
    // kEventOnUpdate count is 1 and two go.
    lua_pop(L, count + 1);
}

void CDataBaseNode::destroyScriptFace()
{
    destroyScriptObject();
}

// Leaves exactly one value on the caller's stack, a face or nil, so callers can return 1 without
// testing the node first.
void pushDataBaseNode(lua_State* L, CDataBaseNode* node)
{
    lua_State* state = gScriptState;
    if (!node || node->isDead() || !state)
    {
        // The nil goes straight onto the caller's stack, so this path needs no move between
        // states.
        lua_pushnil(L);
        return;
    }
    // The face lands on the stack of gScriptState, whichever coroutine asked. Moving it off also
    // brings that stack back to its former height; when the caller runs on that state, the face is
    // already in place.
    node->pushScriptObject();
    // A coroutine calling a DB function gets the face on its own stack.
    if (L != state)
        lua_xmove(state, L, 1);
}
