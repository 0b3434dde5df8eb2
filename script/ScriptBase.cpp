#include "script/ScriptBase.h"

#include "base/Log.h"
#include "base/Session.h"
#include "io/DataNode.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFileSource.h"

#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <strings.h>

// Everything here that a Lua-called C function can reach may raise a Lua error (longjmp): no C++ object
// with a destructor is alive across such calls.

namespace
{
const char kFaceTag[4] = {'q', 'm', 'o', '1'};

struct CScriptObjectUserdata
{
    char tag[4];
    void* owner;
    // The type name follows, zero-terminated.
};

// The face block at the index, or null when the value is not a face. The block's size is checked
// before its tag is read, and its type name must end inside the block.
CScriptObjectUserdata* toFace(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TUSERDATA)
    {
        return nullptr;
    }
    size_t size = lua_objlen(L, index);
    if (size < sizeof(CScriptObjectUserdata) + 1)
    {
        return nullptr;
    }
    auto* block = static_cast<char*>(lua_touserdata(L, index));
    if (std::memcmp(block, kFaceTag, sizeof(kFaceTag)) != 0 || block[size - 1] != '\0')
    {
        return nullptr;
    }
    return reinterpret_cast<CScriptObjectUserdata*>(block);
}

int absIndex(lua_State* L, int index)
{
    return (index > 0 || index <= LUA_REGISTRYINDEX) ? index : lua_gettop(L) + index + 1;
}

// Pushes the table t[key], the key taken from a stack slot, and returns true; a missing field (or one
// that holds something other than a table) is created as a new table when asked and when the field is
// nil, else nothing is pushed.
bool pushSubTableByKey(lua_State* L, int table, int key, bool create)
{
    table = absIndex(L, table);
    key = absIndex(L, key);
    lua_pushvalue(L, key);
    lua_rawget(L, table);
    if (lua_istable(L, -1))
    {
        return true;
    }
    bool wasNil = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!create || !wasNil)
    {
        return false;
    }
    lua_newtable(L);
    lua_pushvalue(L, key);
    lua_pushvalue(L, -2);
    lua_rawset(L, table);
    return true;
}

// The same with a string key.
bool pushSubTable(lua_State* L, int table, const char* name, bool create)
{
    table = absIndex(L, table);
    lua_pushstring(L, name);
    bool found = pushSubTableByKey(L, table, -1, create);
    lua_remove(L, found ? -2 : -1);
    return found;
}

// Pushes the metatable of a table, creating an empty one when it has none. Pushes nothing (false)
// for a value that cannot take one here.
bool pushOrCreateMetatable(lua_State* L, int index)
{
    index = absIndex(L, index);
    if (lua_getmetatable(L, index))
    {
        return true;
    }
    if (!lua_istable(L, index))
    {
        return false;
    }
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setmetatable(L, index);
    return true;
}

void checkStackDepth(lua_State* L, int expected)
{
    if (lua_gettop(L) != expected)
    {
        std::fputs("Stack index mismatch\n", stderr);
    }
}

void logScriptError(lua_State* L)
{
    const char* text = lua_tostring(L, -1);
    logMessageSz(text ? text : "(error object is not a string)", kLogScript, kLogError);
}

// __newindex of every face: upvalue 1 is the CScriptBase (nil once the face is destroyed).
int faceNewIndex(lua_State* L)
{
    if (lua_touserdata(L, lua_upvalueindex(1)) == nullptr)
    {
        return 0;
    }
    return assignFaceHandler(L);
}

// __tostring of every face, also of a destroyed one: its type name, never its address.
int faceToString(lua_State* L)
{
    const char* typeName = getUserdataTypeName(L, 1);
    lua_pushstring(L, typeName && *typeName ? typeName : "userdata");
    return 1;
}

// Pushes the metatable that a destroyed face keeps: only __tostring. One per state, in the registry.
void pushDeadFaceMetatable(lua_State* L)
{
    static const char key = 0;
    lua_pushlightuserdata(L, const_cast<char*>(&key));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1))
    {
        return;
    }
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushliteral(L, "__tostring");
    lua_pushcfunction(L, scriptEntry<faceToString>);
    lua_rawset(L, -3);
    lua_pushlightuserdata(L, const_cast<char*>(&key));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Collects, into the table `owners`, the environments that own entries of the handler lists in
// `lists` (a table of lists, or with deep set a table of tables of lists).
void collectListOwners(lua_State* L, int lists, int owners, bool deep)
{
    lua_pushnil(L);
    while (lua_next(L, lists) != 0)
    {
        if (lua_istable(L, -1))
        {
            if (deep)
            {
                collectListOwners(L, lua_gettop(L), owners, false);
            }
            else
            {
                int list = lua_gettop(L);
                lua_pushnil(L);
                while (lua_next(L, list) != 0)
                {
                    lua_pop(L, 1);
                    lua_pushvalue(L, -1);
                    lua_pushboolean(L, 1);
                    lua_rawset(L, owners);
                }
            }
        }
        lua_pop(L, 1);
    }
}

// Removes the key `owner` from every handler list in `lists` (deep: one level further down).
void removeFromLists(lua_State* L, int lists, int owner, bool deep)
{
    lua_pushnil(L);
    while (lua_next(L, lists) != 0)
    {
        if (lua_istable(L, -1))
        {
            if (deep)
            {
                removeFromLists(L, lua_gettop(L), owner, false);
            }
            else
            {
                lua_pushvalue(L, owner);
                lua_pushnil(L);
                lua_rawset(L, -3);
            }
        }
        lua_pop(L, 1);
    }
}

void unlinkOnePass(lua_State* L, int dying, int meta, const char* handlersName, const char* targetsName,
                   bool deep)
{
    if (!pushSubTable(L, meta, handlersName, false))
    {
        return;
    }
    int lists = lua_gettop(L);
    lua_newtable(L);
    int owners = lua_gettop(L);
    collectListOwners(L, lists, owners, deep);
    lua_pushstring(L, handlersName);
    lua_pushnil(L);
    lua_rawset(L, meta);
    lua_pushnil(L);
    while (lua_next(L, owners) != 0)
    {
        lua_pop(L, 1);
        if (lua_getmetatable(L, -1))
        {
            if (pushSubTable(L, -1, targetsName, false))
            {
                lua_pushvalue(L, dying);
                lua_pushnil(L);
                lua_rawset(L, -3);
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }
    }
    lua_settop(L, lists - 1);
}

void removeOwnedPass(lua_State* L, int env, int meta, const char* targetsName, const char* handlersName,
                     bool deep)
{
    if (!pushSubTable(L, meta, targetsName, false))
    {
        return;
    }
    int targets = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, targets) != 0)
    {
        lua_pop(L, 1);
        if (lua_getmetatable(L, -1))
        {
            if (pushSubTable(L, -1, handlersName, false))
            {
                removeFromLists(L, lua_gettop(L), env, deep);
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

struct SPathParts
{
    const char* path;
    size_t pathLength;
    const char* module;
    size_t moduleLength;
};

SPathParts splitModule(std::string_view text)
{
    size_t at = text.find('@');
    if (at == std::string_view::npos)
    {
        return {text.data(), text.size(), "", 0};
    }
    return {text.data(), at, text.data() + at + 1, text.size() - at - 1};
}
} // namespace

CScriptBase::CScriptBase(const char* typeName) : m_scriptTypeName(typeName ? typeName : "") {}

CScriptBase::~CScriptBase()
{
    // The derived class destroys the face first. Should one survive, cut its links to this object so
    // that scripts holding it cannot reach freed memory.
    lua_State* L = gScriptState;
    if (L != nullptr && pushExistingScriptObject())
    {
        if (CScriptObjectUserdata* face = toFace(L, -1))
        {
            face->owner = nullptr;
        }
        if (lua_getmetatable(L, -1))
        {
            lua_pushliteral(L, "__newindex");
            lua_rawget(L, -2);
            if (lua_iscfunction(L, -1))
            {
                lua_pushnil(L);
                lua_setupvalue(L, -2, 1);
            }
            lua_pop(L, 1);
            // The method closures carry this object as upvalue 1: unbind every one a script may have kept.
            lua_pushliteral(L, "__index");
            lua_rawget(L, -2);
            if (lua_istable(L, -1))
            {
                lua_pushnil(L);
                while (lua_next(L, -2) != 0)
                {
                    if (lua_iscfunction(L, -1))
                    {
                        lua_pushnil(L);
                        if (lua_setupvalue(L, -2, 1) == nullptr)
                        {
                            lua_pop(L, 1);
                        }
                    }
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 2);
        }
        lua_pop(L, 1);
        lua_pushlightuserdata(L, this);
        lua_pushnil(L);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
}

void CScriptBase::declareScriptEvents() {}

void CScriptBase::pushScriptObject()
{
    createScriptObject();
}

bool CScriptBase::pushExistingScriptObject()
{
    lua_State* L = gScriptState;
    if (L == nullptr)
    {
        return false;
    }
    lua_pushlightuserdata(L, this);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_type(L, -1) == LUA_TUSERDATA)
    {
        return true;
    }
    lua_pop(L, 1);
    return false;
}

void CScriptBase::createScriptObject()
{
    if (pushExistingScriptObject())
    {
        return;
    }
    lua_State* L = gScriptState;
    if (L == nullptr)
    {
        return;
    }
    pushObjectUserdata(L, m_scriptTypeName.c_str(), m_owner);
    int face = lua_gettop(L);
    lua_newtable(L); // metatable
    lua_newtable(L); // method table
    setSandboxMetatable(L);
    registerScriptMethods(L);
    lua_pushliteral(L, "self");
    lua_pushvalue(L, face);
    lua_rawset(L, -3);
    lua_pushliteral(L, "__index");
    lua_insert(L, -2);
    lua_rawset(L, -3);
    lua_pushliteral(L, "__newindex");
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, scriptEntry<faceNewIndex>, 1);
    lua_rawset(L, -3);
    lua_pushliteral(L, "__tostring");
    lua_pushcfunction(L, scriptEntry<faceToString>);
    lua_rawset(L, -3);
    lua_setmetatable(L, face);
    lua_pushlightuserdata(L, this);
    lua_pushvalue(L, face);
    lua_rawset(L, LUA_REGISTRYINDEX);
    declareScriptEvents();
    lua_settop(L, face);
}

bool CScriptBase::destroyScriptObject()
{
    lua_State* L = gScriptState;
    if (L == nullptr || !pushExistingScriptObject())
    {
        return false;
    }
    int face = lua_gettop(L);
    unlinkHandlerTargets(L);
    if (lua_getmetatable(L, face))
    {
        int meta = lua_gettop(L);
        lua_pushliteral(L, "__index");
        lua_rawget(L, meta);
        if (lua_istable(L, -1))
        {
            unregisterScriptMethods(L);
            removeOwnedHandlers(L);
            lua_pushliteral(L, "self");
            lua_pushnil(L);
            lua_rawset(L, -3);
            lua_pushnil(L);
            lua_setmetatable(L, -2);
        }
        lua_settop(L, meta);
        lua_pushliteral(L, "__index");
        lua_pushnil(L);
        lua_rawset(L, meta);
        lua_pushliteral(L, "__newindex");
        lua_rawget(L, meta);
        if (lua_iscfunction(L, -1))
        {
            lua_pushnil(L);
            lua_setupvalue(L, -2, 1);
        }
        lua_settop(L, meta);
        lua_pushliteral(L, "__newindex");
        lua_pushnil(L);
        lua_rawset(L, meta);
        lua_settop(L, face);
    }
    pushDeadFaceMetatable(L);
    lua_setmetatable(L, face);
    if (CScriptObjectUserdata* block = toFace(L, face))
    {
        block->owner = nullptr;
    }
    lua_settop(L, face - 1);
    lua_pushlightuserdata(L, this);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return true;
}

void CScriptBase::pushMethodTable()
{
    lua_State* L = gScriptState;
    if (L == nullptr)
    {
        return;
    }
    pushScriptObject();
    if (lua_getmetatable(L, -1))
    {
        lua_pushliteral(L, "__index");
        lua_rawget(L, -2);
        lua_replace(L, -3);
        lua_pop(L, 1);
    }
    else
    {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
}

void CScriptBase::declareEvent(const char* eventName)
{
    lua_State* L = gScriptState;
    if (L == nullptr)
    {
        return;
    }
    pushScriptObject();
    lua_pushstring(L, eventName);
    addEventSlot(L);
    lua_pop(L, 2);
}

void registerMethodClosures(lua_State* L, void* object, const SScriptMethod* methods, int count)
{
    int table = lua_gettop(L);
    lua_pushlightuserdata(L, object);
    for (int i = 0; i < count; ++i)
    {
        lua_pushstring(L, methods[i].name);
        lua_pushvalue(L, table + 1);
        lua_pushcclosure(L, methods[i].function, 1);
        lua_rawset(L, table);
    }
    lua_settop(L, table);
}

void detachMethodClosures(lua_State* L, const SScriptMethod* methods, int count)
{
    int table = lua_gettop(L);
    for (int i = 0; i < count; ++i)
    {
        lua_pushstring(L, methods[i].name);
        lua_rawget(L, table);
        if (lua_iscfunction(L, -1))
        {
            lua_pushnil(L);
            lua_setupvalue(L, -2, 1);
        }
        lua_settop(L, table);
    }
}

void unregisterMethodClosures(lua_State* L, const SScriptMethod* methods, int count)
{
    detachMethodClosures(L, methods, count);
    int table = lua_gettop(L);
    for (int i = 0; i < count; ++i)
    {
        lua_pushstring(L, methods[i].name);
        lua_pushnil(L);
        lua_rawset(L, table);
    }
}

void* getScriptMethodObject(lua_State* L)
{
    return lua_touserdata(L, lua_upvalueindex(1));
}

void pushObjectUserdata(lua_State* L, const char* typeName, void* object)
{
    if (typeName == nullptr)
    {
        typeName = "";
    }
    size_t nameLength = std::strlen(typeName);
    auto* block = static_cast<char*>(lua_newuserdata(L, sizeof(CScriptObjectUserdata) + nameLength + 1));
    auto* face = reinterpret_cast<CScriptObjectUserdata*>(block);
    std::memcpy(face->tag, kFaceTag, sizeof(kFaceTag));
    face->owner = object;
    std::memcpy(block + sizeof(CScriptObjectUserdata), typeName, nameLength + 1);
}

void pushFaceToString(lua_State* L)
{
    lua_pushcfunction(L, scriptEntry<faceToString>);
}

void* getUserdataObject(lua_State* L, int index)
{
    CScriptObjectUserdata* face = toFace(L, index);
    return face ? face->owner : nullptr;
}

void clearUserdataObject(lua_State* L, int index)
{
    if (CScriptObjectUserdata* face = toFace(L, index))
    {
        face->owner = nullptr;
    }
}

const char* getUserdataTypeName(lua_State* L, int index)
{
    CScriptObjectUserdata* face = toFace(L, index);
    return face ? reinterpret_cast<const char*>(face) + sizeof(CScriptObjectUserdata) : nullptr;
}

void addEventSlot(lua_State* L)
{
    int top = lua_gettop(L);
    if (lua_getmetatable(L, top - 1))
    {
        int meta = lua_gettop(L);
        pushSubTable(L, meta, "handlers", true);
        lua_pushvalue(L, top);
        lua_newtable(L);
        lua_rawset(L, -3);
    }
    lua_settop(L, top);
}

int assignFaceHandler(lua_State* L)
{
    // A nil value is refused before the key is looked at, as assignEventHandler does.
    if (lua_isnil(L, 3))
    {
        return failScriptAt("attempting to set a nil value as a handler function");
    }
    if (lua_type(L, 2) != LUA_TSTRING && lua_type(L, 2) != LUA_TNUMBER)
    {
        return failScriptAt("attempt to set a value for an invalid handler '%s'", luaL_typename(L, 2));
    }
    lua_tostring(L, 2);
    lua_settop(L, 3);
    return assignEventHandler(L) == kScriptFault ? kScriptFault : 0;
}

void setIndexMetatable(lua_State* L, int index)
{
    lua_newtable(L);
    lua_pushliteral(L, "__index");
    lua_pushvalue(L, index);
    lua_rawset(L, -3);
    lua_setmetatable(L, -2);
}

int assignEventHandler(lua_State* L)
{
    int top = lua_gettop(L);
    int face = top - 2;
    int key = top - 1;
    int value = top;
    if (lua_isnil(L, value))
    {
        return failScriptAt("attempting to set a nil value as a handler function");
    }
    if (!lua_getmetatable(L, face))
    {
        return 0;
    }
    int meta = lua_gettop(L);
    if (!pushSubTable(L, meta, "handlers", false) || !pushSubTableByKey(L, -1, key, false))
    {
        const char* name = lua_tostring(L, key);
        lua_settop(L, top);
        return failScriptAt("attempt to set a value for an invalid handler '%s'", name ? name : "?");
    }
    int list = lua_gettop(L);
    if (lua_isfunction(L, value))
    {
        lua_getfenv(L, value);
        if (lua_istable(L, -1))
        {
            int env = lua_gettop(L);
            lua_pushvalue(L, env);
            lua_pushvalue(L, value);
            lua_rawset(L, list);
            if (pushOrCreateMetatable(L, env) && pushSubTable(L, -1, "handlertargets", true))
            {
                lua_pushvalue(L, face);
                lua_pushvalue(L, face);
                lua_rawset(L, -3);
            }
        }
    }
    lua_settop(L, top);
    return 0;
}

namespace
{
// Whether the target's handler list of the event still holds, for the environment at env, the
// function at env + 1. The stack is left as it was.
bool isHandlerListed(lua_State* L, int target, const char* eventName, int env)
{
    int top = lua_gettop(L);
    bool listed = false;
    if (lua_getmetatable(L, target) && pushSubTable(L, -1, "handlers", false) &&
        pushSubTable(L, -1, eventName, false))
    {
        lua_pushvalue(L, env);
        lua_rawget(L, -2);
        listed = lua_rawequal(L, -1, env + 1) != 0;
    }
    lua_settop(L, top);
    return listed;
}
} // namespace

bool fireEvent(lua_State* L, const char* eventName, int count)
{
    int top = lua_gettop(L);
    int target = top - count;
    if (target < 1 || !lua_getmetatable(L, target))
    {
        return false;
    }
    // The same lookups as pushSubTable, kept inline: this is the hot path of every event.
    lua_pushliteral(L, "handlers");
    lua_rawget(L, -2);
    if (!lua_istable(L, -1))
    {
        lua_settop(L, top);
        return false;
    }
    lua_pushstring(L, eventName);
    lua_rawget(L, -2);
    if (!lua_istable(L, -1))
    {
        lua_settop(L, top);
        return false;
    }
    // Handlers may assign or drop handlers of this very event: call from a copy of the list, as pairs
    // of owning environment and function.
    int list = lua_gettop(L);
    int handlerCount = 0;
    lua_pushnil(L);
    while (lua_next(L, list) != 0)
    {
        if (lua_isnil(L, -1) || !lua_checkstack(L, count + 5))
        {
            lua_pop(L, 1);
            continue;
        }
        // The pair stays where lua_next left it; a copy of the key goes on.
        lua_pushvalue(L, -2);
        ++handlerCount;
    }
    bool result = false;
    for (int i = 1; i <= handlerCount; ++i)
    {
        int env = list + 2 * i - 1;
        // A handler that an earlier one dropped (its window closed, the object died) is not called.
        if (i > 1 && !isHandlerListed(L, target, eventName, env))
        {
            continue;
        }
        lua_pushvalue(L, env + 1);
        for (int arg = 1; arg <= count; ++arg)
        {
            lua_pushvalue(L, target + arg);
        }
        if (protectedScriptCall(L, count, 1) != 0)
        {
            logScriptError(L);
        }
        else if (lua_toboolean(L, -1))
        {
            result = true;
        }
        lua_pop(L, 1);
    }
    lua_settop(L, top);
    return result;
}

void unlinkHandlerTargets(lua_State* L)
{
    int top = lua_gettop(L);
    // The walks below hold a dozen values at their deepest; the caller may be a C function called by
    // Lua, which is only promised twenty slots in all.
    if (!lua_checkstack(L, 16))
    {
        return;
    }
    if (lua_getmetatable(L, top))
    {
        int meta = lua_gettop(L);
        unlinkOnePass(L, top, meta, "handlers", "handlertargets", false);
        unlinkOnePass(L, top, meta, "handlers2", "handlertargets2", true);
        lua_pop(L, 1);
    }
    checkStackDepth(L, top);
}

void removeOwnedHandlers(lua_State* L)
{
    int top = lua_gettop(L);
    // The walks below hold a dozen values at their deepest; the caller may be a C function called by
    // Lua, which is only promised twenty slots in all.
    if (!lua_checkstack(L, 16))
    {
        return;
    }
    if (lua_getmetatable(L, top))
    {
        int meta = lua_gettop(L);
        removeOwnedPass(L, top, meta, "handlertargets", "handlers", false);
        removeOwnedPass(L, top, meta, "handlertargets2", "handlers2", true);
        lua_pop(L, 1);
    }
    checkStackDepth(L, top);
}

// Path handlers take (pattern, event, function, face) on the stack. Pushes the face's metatable (at
// top + 1), the function's environment (top + 2) and the list handlers2[event][pattern] (created when
// asked) and returns true; false when any of them is missing.
static bool pushPathHandlerList(lua_State* L, int top, bool create)
{
    int pattern = top - 3;
    int event = top - 2;
    int function = top - 1;
    int face = top;
    if (!lua_isfunction(L, function) || !lua_getmetatable(L, face))
    {
        return false;
    }
    lua_getfenv(L, function);
    int env = lua_gettop(L);
    return lua_istable(L, env) && pushSubTable(L, env - 1, "handlers2", create) &&
           pushSubTableByKey(L, -1, event, create) && pushSubTableByKey(L, -1, pattern, create);
}

void addPathHandler(lua_State* L)
{
    int top = lua_gettop(L);
    int function = top - 1;
    int face = top;
    int env = top + 2;
    if (pushPathHandlerList(L, top, true))
    {
        lua_pushvalue(L, env);
        lua_pushvalue(L, function);
        lua_rawset(L, -3);
        if (pushOrCreateMetatable(L, env) && pushSubTable(L, -1, "handlertargets2", true))
        {
            lua_pushvalue(L, face);
            lua_pushvalue(L, face);
            lua_rawset(L, -3);
        }
    }
    lua_settop(L, top);
}

void removePathHandler(lua_State* L)
{
    int top = lua_gettop(L);
    int env = top + 2;
    if (pushPathHandlerList(L, top, false))
    {
        lua_pushvalue(L, env);
        lua_pushnil(L);
        lua_rawset(L, -3);
    }
    lua_settop(L, top);
}

bool pathPatternMatches(std::string_view pattern, std::string_view nodePath)
{
    SPathParts node = splitModule(nodePath);
    SPathParts pat = splitModule(pattern);
    bool anyModule = pat.moduleLength == 1 && pat.module[0] == '*';
    if (!anyModule && (pat.moduleLength != node.moduleLength ||
                       std::memcmp(pat.module, node.module, node.moduleLength) != 0))
    {
        return false;
    }
    // Walk both paths component by component; "*" stands for exactly one component.
    size_t p = 0;
    size_t n = 0;
    while (true)
    {
        size_t pEnd = p;
        while (pEnd < pat.pathLength && pat.path[pEnd] != '.')
        {
            ++pEnd;
        }
        size_t nEnd = n;
        while (nEnd < node.pathLength && node.path[nEnd] != '.')
        {
            ++nEnd;
        }
        bool star = pEnd - p == 1 && pat.path[p] == '*';
        if (!star && (pEnd - p != nEnd - n || std::memcmp(pat.path + p, node.path + n, pEnd - p) != 0))
        {
            return false;
        }
        bool patDone = pEnd >= pat.pathLength;
        bool nodeDone = nEnd >= node.pathLength;
        if (patDone || nodeDone)
        {
            return patDone && nodeDone;
        }
        p = pEnd + 1;
        n = nEnd + 1;
    }
}

namespace
{
// Whether handlers2[event][pattern][environment] of the target still holds the function on top of the
// stack, for entry i of a firing's snapshot (pattern, environment, function). The stack is unchanged.
bool isPathHandlerListed(lua_State* L, int target, const char* eventName, int snapshot, int i)
{
    int top = lua_gettop(L);
    bool listed = false;
    if (lua_getmetatable(L, target) && pushSubTable(L, -1, "handlers2", false) &&
        pushSubTable(L, -1, eventName, false))
    {
        lua_rawgeti(L, snapshot, 3 * i - 2);
        lua_rawget(L, -2);
        if (lua_istable(L, -1))
        {
            lua_rawgeti(L, snapshot, 3 * i - 1);
            lua_rawget(L, -2);
            listed = lua_rawequal(L, -1, top) != 0;
        }
    }
    lua_settop(L, top);
    return listed;
}
} // namespace

void firePathEvent(lua_State* L, const char* nodePath, const char* eventName, int count)
{
    int top = lua_gettop(L);
    int target = top - count;
    if (target < 1 || !lua_getmetatable(L, target))
    {
        return;
    }
    if (!pushSubTable(L, -1, "handlers2", false) || !pushSubTable(L, -1, eventName, false))
    {
        lua_settop(L, top);
        return;
    }
    int patterns = lua_gettop(L);
    // Handlers may add or remove path handlers: gather the matching ones first, then call them.
    lua_newtable(L);
    int snapshot = lua_gettop(L);
    int handlerCount = 0;
    std::string_view path(nodePath ? nodePath : "");
    lua_pushnil(L);
    while (lua_next(L, patterns) != 0)
    {
        if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1))
        {
            size_t length = 0;
            const char* text = lua_tolstring(L, -2, &length);
            if (pathPatternMatches(std::string_view(text, length), path))
            {
                // Each handler as pattern, environment and function, so that one dropped meanwhile is
                // recognised.
                int list = lua_gettop(L);
                lua_pushnil(L);
                while (lua_next(L, list) != 0)
                {
                    if (!lua_isnil(L, -1))
                    {
                        ++handlerCount;
                        lua_rawseti(L, snapshot, 3 * handlerCount);
                        lua_pushvalue(L, -1);
                        lua_rawseti(L, snapshot, 3 * handlerCount - 1);
                        lua_pushvalue(L, list - 1);
                        lua_rawseti(L, snapshot, 3 * handlerCount - 2);
                    }
                    else
                    {
                        lua_pop(L, 1);
                    }
                }
            }
        }
        lua_pop(L, 1);
    }
    for (int i = 1; i <= handlerCount; ++i)
    {
        lua_rawgeti(L, snapshot, 3 * i);
        // A handler removed by an earlier one (or whose face or environment died) is not called.
        if (i > 1 && !isPathHandlerListed(L, target, eventName, snapshot, i))
        {
            lua_pop(L, 1);
            continue;
        }
        for (int arg = 1; arg <= count; ++arg)
        {
            lua_pushvalue(L, target + arg);
        }
        if (protectedScriptCall(L, count, 0) != 0)
        {
            logScriptError(L);
            lua_pop(L, 1);
        }
    }
    lua_settop(L, top);
}

namespace
{
void stampScriptElement(CDataNode* element)
{
    if (!gSession.getLoadingExtensionName().empty())
    {
        element->setExtensionAttribute(gSession.getLoadingExtensionName().c_str());
    }
    if (!gSession.getLoadingRulesetName().empty())
    {
        element->setRulesetAttribute(gSession.getLoadingRulesetName().c_str());
    }
}

bool pushSuperTable(lua_State* L, int table)
{
    lua_pushliteral(L, "super");
    lua_rawget(L, table);
    if (lua_istable(L, -1))
    {
        return true;
    }
    lua_pop(L, 1);
    return false;
}
} // namespace

void loadNodeScripts(lua_State* L, CDataNode* element, const char* chunkName)
{
    int env = lua_gettop(L);
    if (element == nullptr || !lua_istable(L, env))
    {
        return;
    }
    // Each inherited level holds a table on the stack while the next one loads.
    if (!lua_checkstack(L, 8))
    {
        logMessage(std::string("Scripts inherited too deeply (") + (chunkName ? chunkName : "?") + ")",
                   kLogRuleset, kLogError);
        return;
    }
    if (CDataNodePtr inherited = element->getChild("script"))
    {
        lua_newtable(L);
        loadNodeScripts(L, inherited.get(), chunkName);
        lua_pushliteral(L, "super");
        lua_pushvalue(L, -2);
        lua_rawset(L, env);
        lua_newtable(L);
        lua_pushliteral(L, "__index");
        lua_pushvalue(L, -3);
        lua_rawset(L, -3);
        lua_setmetatable(L, env);
        lua_settop(L, env);
    }
    lua_pushlightuserdata(L, element->getElement());
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_isfunction(L, -1))
    {
        lua_pushvalue(L, env);
        lua_setfenv(L, -2);
        callScriptProtected(L, 0, 0);
        lua_settop(L, env);
        return;
    }
    lua_pop(L, 1);

    const char* file = element->getAttribute("file");
    int status = 0;
    if (file != nullptr && *file != '\0')
    {
        const char* ruleset = element->getRulesetAttribute();
        const char* extension = element->getExtensionAttribute();
        std::string text;
        if (!scriptFileSourceSeam()->readScriptFile(ruleset ? ruleset : "", extension ? extension : "", file,
                                                    text))
        {
            logMessage(std::string("Could not load script file (") + file + ")", kLogRuleset, kLogWarning);
            return;
        }
        status = loadScriptChunk(L, text.data(), text.size(), file);
        if (status == 0)
        {
            gSession.addLoadedFile(file);
        }
    }
    else
    {
        const char* text = element->getText();
        if (text == nullptr || *text == '\0')
        {
            return;
        }
        status = loadScriptChunk(L, text, std::strlen(text), chunkName);
    }
    if (status != 0)
    {
        logScriptError(L);
        lua_settop(L, env);
        return;
    }
    lua_pushvalue(L, env);
    lua_setfenv(L, -2);
    callScriptProtected(L, 0, 0);
    lua_settop(L, env);
}

void pushSuperChainBase(lua_State* L)
{
    lua_pushvalue(L, -1);
    for (int guard = 0; guard < 1000 && pushSuperTable(L, lua_gettop(L)); ++guard)
    {
        lua_replace(L, -2);
    }
}

void removeSuperChainHandlers(lua_State* L)
{
    lua_pushvalue(L, -1);
    for (int guard = 0; guard < 1000 && pushSuperTable(L, lua_gettop(L)); ++guard)
    {
        lua_replace(L, -2);
        removeOwnedHandlers(L);
    }
}

void copyNodeValuesToScriptTable(lua_State* L, CDataNode* element, const char* skipName)
{
    int table = lua_gettop(L);
    if (element == nullptr || !lua_istable(L, table))
    {
        return;
    }
    // Each level of nested elements holds two tables on the stack while the next one is copied.
    if (!lua_checkstack(L, 8))
    {
        logMessage(std::string("Values nested too deeply (") +
                       (element->getName() ? element->getName() : "?") + ")",
                   kLogRuleset, kLogError);
        return;
    }
    for (CDataNodePtr child = element->firstChild(); child; child = element->nextChild())
    {
        const char* name = child->getName();
        if (name == nullptr || strcasecmp(name, "script") == 0 ||
            (skipName && strcasecmp(name, skipName) == 0))
        {
            continue;
        }
        if (!pushSubTable(L, table, name, true))
        {
            continue;
        }
        int list = lua_gettop(L);
        switch (child->getContentKind())
        {
        case kContentElements:
            lua_newtable(L);
            copyNodeValuesToScriptTable(L, child.get(), nullptr);
            break;
        case kContentText:
            lua_pushstring(L, child->getText() ? child->getText() : "");
            break;
        case kContentEmpty:
            lua_pushboolean(L, 1);
            break;
        default:
            break;
        }
        if (lua_gettop(L) > list)
        {
            lua_rawseti(L, list, static_cast<int>(lua_objlen(L, list)) + 1);
        }
        lua_settop(L, table);
    }
}

void stampScriptElementSource(CDataNode* element)
{
    stampScriptElement(element);
}

void registerScriptFiles(CDataNode* element)
{
    if (element == nullptr)
    {
        return;
    }
    const char* name = element->getName();
    if (name != nullptr && std::strcmp(name, "script") == 0)
    {
        stampScriptElement(element);
        const char* file = element->getAttribute("file");
        if (file != nullptr && *file != '\0')
        {
            gSession.addLoadedFile(file);
        }
        return;
    }
    for (CDataNodePtr child = element->firstChild(); child; child = element->nextChild())
    {
        registerScriptFiles(child.get());
    }
}
