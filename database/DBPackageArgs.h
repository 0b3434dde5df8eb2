// The argument conventions shared by the DB package and the node object's methods: the readers that
// take node arguments, paths, types and category arguments from the script stack. Their bodies report
// errors through the script-binding helpers.
#pragma once

#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "script/ScriptBinding.h"

#include <string>

struct lua_State;
class CDataBaseNode;
class CNetUser;

// The node of a "databasenode" script object at the index; none for anything else (a dead node's object
// included).
CDataBaseNode* toDataBaseNode(lua_State* L, int index);
bool isDataBaseNodeObject(lua_State* L, int index);
// A string or a number (strings also accept numbers in the DB functions).
bool isScriptText(lua_State* L, int index);
// The text of a string or number argument without changing the stack value; "" for anything else.
std::string scriptText(lua_State* L, int index);
// The required owner of nodes that a script creates: the local user for callers without host rights.
CNetUser* scriptRequiredOwner();
// Creation from scripts notifies observers and scripts.
constexpr uint32_t kScriptNotify = kNotifyDefault;

// A node argument: the node (or none) and how many arguments it took.
struct SNodeArgument
{
    CDataBaseNode* node = nullptr;
    int consumed = 0;
};

// The readers; each returns false after recording a script error with the function's name.
bool getNodeArgument(lua_State* L, const char* name, int index, bool withSubpath, SNodeArgument& out);
bool getNodeArgumentPath(lua_State* L, const char* name, int index, bool withSubpath, std::string& path,
                         int& consumed);
bool getOrCreateNodeArgument(lua_State* L, const char* name, int index, SNodeArgument& out);
// Joins a path from a base node (or the node object at index) and the string pieces from index on.
bool buildPathFromArguments(lua_State* L, const char* name, CDataBaseNode* base, int index,
                            std::string& path);

// A category argument: a name string as given, or a table's "name" (and "base", "decal" when wanted).
// False when the argument is neither a string nor a table.
bool readCategoryArgument(lua_State* L, int index, SChildCategoryEntry& entry);

// Pushes the text (which may hold NUL bytes); one result.
int pushText(lua_State* L, const std::string& text);

// Pushes the node's script object, or nil without a node.
void pushDataBaseNode(lua_State* L, CDataBaseNode* node);
