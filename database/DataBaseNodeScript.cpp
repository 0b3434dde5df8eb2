// The node's script face: the events fired on the node's own face.
#include "database/DataBaseNode.h"

#include "app/ScriptEngine.h"

#include <lua.hpp>

void CDataBaseNode::registerScriptMethods(lua_State* /*L*/)
{
    // The node's script methods are those of the DB package, registered with it.
}

void CDataBaseNode::unregisterScriptMethods(lua_State* /*L*/) {}

void CDataBaseNode::declareScriptEvents()
{
    for (ENodeEvent event : {kEventOnUpdate, kEventOnDelete, kEventOnObserverUpdate, kEventOnChildAdded,
                             kEventOnChildUpdate, kEventOnChildDeleted, kEventOnIntegrityChange,
                             kEventOnCategoryChange, kEventOnChildCategoriesChange})
        declareEvent(nodeEventName(event));
}

bool CDataBaseNode::hasScriptFace() const
{
    lua_State* L = gScriptState;
    if (!L || !const_cast<CDataBaseNode*>(this)->pushExistingScriptObject())
        return false;
    lua_pop(L, 1);
    return true;
}

void CDataBaseNode::fireScriptEvent(ENodeEvent event, CDataBaseNode* child, bool flag)
{
    lua_State* L = gScriptState;
    if (!L || !pushExistingScriptObject())
        return;
    lua_pushvalue(L, -1);
    int count = 1;
    if (event == kEventOnChildAdded)
    {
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
    lua_pop(L, count + 1);
}

void CDataBaseNode::destroyScriptFace()
{
    destroyScriptObject();
}
