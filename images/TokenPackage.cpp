/*
 * Lets scripts place a token on an image and look one up by id, and passes token events on to
 * script handlers. A script call has its arguments checked, its path turned into a token container
 * by findImageContainer, and the token's face or nil pushed as its result. Events go the other
 * way: fireTokenEvent takes arguments lying on the script stack and raises the named event on the
 * package's own face. That face comes from publishScriptPackage, which does nothing without a
 * script state, and without a face events count as not handled.
 */
#include "images/TokenPackage.h"

#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "images/TokenContainer.h"
#include "images/TokenInstance.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <cmath>
#include <iterator>
#include <memory>
#include <string>

CTokenManager gTokenManager;

namespace
{
// Script numbers become picture coordinates and ids: truncated, and held within int's range.
int truncateToInt(double value)
{
    // Casting NaN or a value outside int's range is undefined, so these cases are settled before
    // the cast: 3e9 gives 2147483647, while 12.9 gives 12 and -3.7 gives -3.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return int(value);
}

// The token container of the image node at the path (from the database root): none unless the node
// exists and holds an image value.
CTokenContainer* findImageContainer(const std::string& path)
{
    CDataBaseNode* node = gCampaignRoot->findNodeByPath(path, false);
    if (!node || node->getValueType() != kValueImage || !node->getValue())
        return nullptr;
    // The value may itself be the container; the cast gives null when it is not, and the container
    // is then looked up by the node's full path.
    if (auto* container = dynamic_cast<CTokenContainer*>(node->getValue()))
        return container;
    return CTokenContainer::findByPath(node->getFullPath(true));
}

// Only a string names an image or a token: a number (which Lua would turn into text) is the wrong kind of
// argument, not the name of one that does not exist.
bool isString(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TSTRING;
}

// Checks one argument at a time and stops at the first bad one, so the message names it. The
// container is not asked for a token until all four have passed.
int tokenAddToken(lua_State* L)
{
    if (scriptArgumentCount(L) < 1 || !isString(L, 1))
        return failScript("addToken: Invalid parameter 1");
    CTokenContainer* container = findImageContainer(lua_tostring(L, 1));
    if (!container)
        return failScript("addToken: Parameter 1 is not the name of a valid image.");
    if (!isString(L, 2))
        return failScript("addToken: Invalid parameter 2");
    std::shared_ptr<CTokenPrototype> prototype = gAssetManager.findTokenPrototypeShared(lua_tostring(L, 2));
    if (!prototype)
        return failScript("addToken: Parameter 2 is not the name of a valid token.");
    // lua_isnumber also takes text that reads as a number, so "12" is accepted as a coordinate.
    if (!lua_isnumber(L, 3))
        return failScript("addToken: Invalid parameter 3");
    if (!lua_isnumber(L, 4))
        return failScript("addToken: Invalid parameter 4");
    const int x = truncateToInt(lua_tonumber(L, 3));
    const int y = truncateToInt(lua_tonumber(L, 4));
    CTokenInstance* token = container->addToken(prototype, x, y, -1, false, false);
    if (token)
        token->pushScriptObject();
    else
        lua_pushnil(L);
    return 1;
}

// An unknown image or id gives nil here, whereas addToken fails the call for an unknown image.
// Only missing or wrongly typed arguments are failures.
int tokenGetToken(lua_State* L)
{
    if (scriptArgumentCount(L) < 2)
        return failScript("getToken: Missing parameters");
    if (!isString(L, 1))
        return failScript("getToken: Invalid argument 1");
    // Unlike isString, lua_isstring also accepts numbers, so the id may come as 7 or as "7".
    if (!lua_isstring(L, 2))
        return failScript("getToken: Invalid argument 2");
    const int id = truncateToInt(lua_tonumber(L, 2));
    CTokenContainer* container = findImageContainer(lua_tostring(L, 1));
    CTokenInstance* token = container ? container->findToken(id) : nullptr;
    // A token without a prototype is answered with nil, just like one that is not there.
    if (token && token->getPrototype())
        token->pushScriptObject();
    else
        lua_pushnil(L);
    return 1;
}

const SScriptMethod kTokenFunctions[] = {
    {"addToken", scriptEntry<tokenAddToken>},
    {"getToken", scriptEntry<tokenGetToken>},
};
} // namespace

CTokenManager::CTokenManager() : CScriptBase("Token")
{
    setScriptOwner(this);
}

CTokenManager::~CTokenManager()
{
    destroyScriptObject();
}

const SScriptMethod* CTokenManager::tokenScriptMethods(int& count)
{
    count = int(std::size(kTokenFunctions));
    return kTokenFunctions;
}

void CTokenManager::registerScriptMethods(lua_State* L)
{
    int count = 0;
    const SScriptMethod* methods = tokenScriptMethods(count);
    registerMethodClosures(L, this, methods, count);
}

void CTokenManager::unregisterScriptMethods(lua_State* L)
{
    int count = 0;
    const SScriptMethod* methods = tokenScriptMethods(count);
    unregisterMethodClosures(L, methods, count);
}

void CTokenManager::declareScriptEvents()
{
    static const char* const kEvents[] = {
        "onAdd",
        "onDelete",
        "onHover",
        "onHoverUpdate",
        "onDrop",
        "onClickDown",
        "onClickRelease",
        "onDoubleClick",
        "onWheel",
        "onDragStart",
        "onDrag",
        "onDragEnd",
        "onContainerChanged",
        "onScaleChanged",
        "onTargetUpdate",
    };
    for (const char* name : kEvents)
        declareEvent(name);
}

void CTokenManager::publishScriptPackage()
{
    lua_State* L = gScriptState;
    if (L == nullptr)
        return;
    pushScriptObject();
    registerScriptPackage("Token");
    lua_pop(L, 1);
}

void CTokenManager::withdrawScriptPackage()
{
    destroyScriptObject();
}

bool CTokenManager::fireTokenEvent(lua_State* L, const char* eventName, int argCount)
{
    if (!L || argCount < 1 || lua_gettop(L) < argCount)
        return false;
    // Index of the first argument: with a stack height of 5 and two arguments it is 4, the face
    // then goes to 6 and the copies to 7 and 8.
    const int first = lua_gettop(L) - argCount + 1;
    // A token without a face (null) raises nothing.
    if (lua_isnil(L, first) || !lua_checkstack(L, argCount + 2))
        return false;
    if (!pushExistingScriptObject())
        return false;
    const int face = lua_gettop(L);
    // The handlers get copies, so the caller's own arguments stay where they are.
    for (int i = 0; i < argCount; ++i)
        lua_pushvalue(L, first + i);
    const bool handled = fireEvent(L, eventName, argCount);
    // Cuts off the face and whatever lies above it, back to the caller's height.
    lua_settop(L, face - 1);
    return handled;
}
