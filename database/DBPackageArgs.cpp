/*
 * Turns the arguments of a script call on the Lua stack into nodes, paths and category entries.
 * The type tests decide which form an argument has, and the readers branch on the result. The node
 * readers also report how many arguments they used, so that a caller knows where the next one
 * starts. A true result from them does not promise a node: nil or a path that leads nowhere can
 * leave it null. Text paths are resolved from the campaign root, a node object's subpath from that
 * node.
 */
#include "database/DBPackageArgs.h"

#include "base/Util.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "protocol/NetUser.h"
#include "script/ScriptBase.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <cstdint>
#include <cstring>

bool isDataBaseNodeObject(lua_State* L, int index)
{
    // The userdata is told apart by its type name, so the cast in toDataBaseNode relies on this
    // test coming first.
    const char* type = getUserdataTypeName(L, index);
    return type && std::strcmp(type, "databasenode") == 0;
}

CDataBaseNode* toDataBaseNode(lua_State* L, int index)
{
    return isDataBaseNodeObject(L, index) ? static_cast<CDataBaseNode*>(getUserdataObject(L, index))
                                          : nullptr;
}

int pushText(lua_State* L, const std::string& text)
{
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

bool isScriptText(lua_State* L, int index)
{
    // lua_type gives LUA_TNONE for an index past the last argument, so an argument left out also
    // counts as no text.
    int type = lua_type(L, index);
    return type == LUA_TSTRING || type == LUA_TNUMBER;
}

std::string scriptText(lua_State* L, int index)
{
    if (!isScriptText(L, index))
        return {};
    // A copy: lua_tolstring turns a number into a string in place.
    lua_pushvalue(L, index);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    // The string is built before the pop because the pointer belongs to the Lua value, which may
    // be collected once it is off the stack. The explicit length keeps embedded NUL bytes.
    std::string out(text, length);
    lua_pop(L, 1);
    return out;
}

CNetUser* scriptRequiredOwner()
{
    return hasHostRights() ? nullptr : CNetUser::getLocalUser();
}

namespace
{
// Checks the subpath argument after a nil or a node object.
bool checkSubpath(lua_State* L, const char* name, int index)
{
    // The comma operator drops the fail helper's own result, so that the reader returns false.
    if (!scriptArgumentGiven(L, index))
        return failMissingParameter(name, index), false;
    if (!isScriptText(L, index))
        return failInvalidParameter(name, index), false;
    return true;
}
} // namespace

bool getNodeArgument(lua_State* L, const char* name, int index, bool withSubpath, SNodeArgument& out)
{
    out = {};
    // A nil node argument stands for no node (step below); only an argument left out is missing.
    if (!scriptArgumentWritten(L, index))
        return failMissingParameter(name, index), false;
    if (isScriptText(L, index))
    {
        // A text argument is a whole path by itself, so it uses one argument even when withSubpath
        // is set. If the lookup finds nothing, the node stays null and the reader still succeeds.
        out.node = gCampaignRoot->findNodeByPath(scriptArgToXmlName(L, index), false);
        out.consumed = 1;
        return true;
    }
    if (lua_isnil(L, index))
    {
        out.consumed = 1;
        if (!withSubpath)
            return true;
        // The subpath after a nil must still be present and be text, although it is not used.
        // Counting it keeps the arguments that follow in the same place as after a real node.
        if (!checkSubpath(L, name, index + 1))
            return false;
        out.consumed = 2;
        return true;
    }
    if (!isDataBaseNodeObject(L, index))
        return failInvalidParameter(name, index), false;
    CDataBaseNode* node = toDataBaseNode(L, index);
    out.consumed = 1;
    if (!withSubpath)
    {
        out.node = node;
        return true;
    }
    if (!checkSubpath(L, name, index + 1))
        return false;
    out.consumed = 2;
    out.node = node ? node->findNodeByPath(scriptArgToXmlName(L, index + 1), true) : nullptr;
    return true;
}

bool getNodeArgumentPath(lua_State* L, const char* name, int index, bool withSubpath, std::string& path,
                         int& consumed)
{
    path.clear();
    consumed = 0;
    // Text is turned into a path without looking up a node, so the path of a node that does not
    // exist is kept. The other forms go through getNodeArgument and leave the path empty when
    // there is no node.
    if (scriptArgumentGiven(L, index) && isScriptText(L, index))
    {
        path = scriptArgToXmlName(L, index);
        consumed = 1;
        return true;
    }
    SNodeArgument arg;
    if (!getNodeArgument(L, name, index, withSubpath, arg))
        return false;
    consumed = arg.consumed;
    if (arg.node)
        path = arg.node->getFullPath(true);
    return true;
}

bool getOrCreateNodeArgument(lua_State* L, const char* name, int index, SNodeArgument& out)
{
    out = {};
    // A nil node argument means no node; the arguments after it are read by the given count.
    if (!scriptArgumentWritten(L, index))
        return failMissingParameter(name, index), false;
    const int top = scriptArgumentCount(L);
    CDataBaseNode* base = gCampaignRoot;
    bool relative = false;
    std::string path;
    int typeIndex = index + 1;
    if (isScriptText(L, index))
    {
        // Two forms are accepted: path and type (two arguments), or node, subpath and type
        // (three). typeIndex follows the form, so with index 1 the type is read from 2 or from 3.
        if (top < index + 1)
            return failScript("%s: Missing data type parameter", name), false;
        if (!isScriptText(L, index + 1))
            return failScript("%s: Invalid data type parameter", name), false;
        path = scriptArgToXmlName(L, index);
        out.consumed = 2;
    }
    else if (lua_isnil(L, index))
    {
        out.consumed = 1;
        return true;
    }
    else if (isDataBaseNodeObject(L, index))
    {
        if (top < index + 1)
            return failScript("%s: Missing subpath parameter", name), false;
        if (!isScriptText(L, index + 1))
            return failScript("%s: Invalid subpath parameter", name), false;
        // Here a number is no type name: node, type, value without a subpath must fail.
        if (top < index + 2 || lua_type(L, index + 2) != LUA_TSTRING)
            return failScript("%s: Invalid data type parameter", name), false;
        // This can be null for a node object that no longer has a node; the creation step below
        // then reports the failure.
        base = toDataBaseNode(L, index);
        relative = true;
        path = scriptArgToXmlName(L, index + 1);
        typeIndex = index + 2;
        out.consumed = 3;
    }
    else
    {
        return failInvalidParameter(name, index), false;
    }
    int type = valueTypeFromName(scriptText(L, typeIndex).c_str());
    CDataBaseNode* node =
        base ? base->findOrCreateNode(path, relative, type, scriptRequiredOwner(), kScriptNotify) : nullptr;
    if (!node)
        return failScript("%s: Unable to create node", name), false;
    // The path may lead to a node that already exists with another type, and such a node is not
    // handed to the caller.
    if (node->getValueType() != type)
        return failScript("%s: Database node type mismatch", name), false;
    out.node = node;
    return true;
}

bool buildPathFromArguments(lua_State* L, const char* name, CDataBaseNode* base, int index, std::string& path)
{
    path.clear();
    std::string module;
    const int top = scriptArgumentCount(L);
    // A node object is taken from the arguments only when the caller gave no base. With a base, a
    // node object here fails the text test in the loop.
    if (!base && index <= top && isDataBaseNodeObject(L, index))
    {
        base = toDataBaseNode(L, index);
        ++index;
    }
    if (base)
    {
        path = base->getFullPath(false);
        std::string moduleName = getNodeModuleName(base);
        if (!moduleName.empty())
            module = "@" + moduleName;
    }
    // The module is held back until the end because it must follow the whole path. With base path
    // "a.b" in module "M" and pieces "c" and "d", the result is "a.b.c.d@M".
    for (int i = index; i <= top; ++i)
    {
        if (lua_isnil(L, i))
            continue;
        if (!isScriptText(L, i))
            return failInvalidParameter(name, i), false;
        std::string piece = scriptText(L, i);
        if (piece.empty())
            continue;
        size_t at = piece.find('@');
        if (at != std::string::npos)
        {
            // Only one module is allowed, and the base node's own module counts as the first.
            if (!module.empty())
                return failScript("%s: Extra module designation in parameter %d", name, i), false;
            module = piece.substr(at);
            piece.erase(at);
        }
        if (!path.empty())
            path += '.';
        path += piece;
    }
    path += module;
    return true;
}

bool readCategoryArgument(lua_State* L, int index, SChildCategoryEntry& entry)
{
    entry = {};
    if (isScriptText(L, index))
    {
        entry.name = scriptText(L, index);
        return true;
    }
    if (!lua_istable(L, index))
        return false;
    // A negative index would point elsewhere after the pushes below, so it is made absolute: -1
    // with three values on the stack becomes 3.
    int table = index > 0 ? index : lua_gettop(L) + index + 1;
    // Raw reads: a metamethod raising an error here would skip the caller's destructors.
    lua_pushliteral(L, "name");
    lua_rawget(L, table);
    entry.name = scriptText(L, -1);
    lua_pop(L, 1);
    lua_pushliteral(L, "base");
    lua_rawget(L, table);
    // lua_tonumber gives 0 for a missing or non-numeric field, and the clamp keeps large numbers
    // within 32 bits.
    entry.base = clampScriptNumber(lua_tonumber(L, -1), INT32_MIN, INT32_MAX);
    lua_pop(L, 1);
    lua_pushliteral(L, "decal");
    lua_rawget(L, table);
    entry.decal = clampScriptNumber(lua_tonumber(L, -1), INT32_MIN, INT32_MAX);
    lua_pop(L, 1);
    return true;
}
