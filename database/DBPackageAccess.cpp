// The DB functions on who may see and change a node (owner, holders, public, static and intact flags)
// and on the categories that group a node's children, with the bodies the node methods share.
#include "base/Session.h"
#include "database/DBPackage.h"
#include "database/DBPackageArgs.h"
#include "database/DBPackageFunctions.h"
#include "database/DataBaseCategories.h"
#include "database/DataBaseNode.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"

#include <lua.hpp>

namespace
{
int rulesetVersion()
{
    // The release as a whole number in thousandths, as its use in setPublicBody shows: 3.0 is
    // 3000.
    return gSession.getRulesetVersion();
}

void pushCategoryEntry(lua_State* L, const SChildCategoryEntry& entry)
{
    // Leaves exactly one new value on the stack, since each lua_setfield takes off the value it
    // stores. Callers count on that when they store the table with lua_rawseti.
    lua_createtable(L, 0, 3);
    pushText(L, entry.name);
    lua_setfield(L, -2, "name");
    lua_pushinteger(L, entry.base);
    lua_setfield(L, -2, "base");
    lua_pushinteger(L, entry.decal);
    lua_setfield(L, -2, "decal");
}

// The node of a DB function's first argument (no subpath); false after an argument error.
bool nodeArgument(lua_State* L, const char* name, CDataBaseNode*& node)
{
    // A true result says only that the argument was well formed. The node can still be null when
    // nothing exists at the path, so callers test it before use.
    SNodeArgument arg;
    if (!getNodeArgument(L, name, 1, false, arg))
        return false;
    node = arg.node;
    return true;
}

// What a DB question answers when its node does not exist: nil, or no value at all.
enum EMissingNodeAnswer
{
    // One result that is nil, as isOwner, isStatic and isIntact give.
    kAnswerNil,
    // An empty result list, as isReadOnly and isPublic give. A script can tell the two apart:
    // tostring around such a call raises an error for want of a value, where nil would print as
    // "nil".
    kAnswerNothing,
};

// The yes/no answer of a DB function about the node its first argument names.
template <typename Question>
int answerAboutNode(lua_State* L, const char* name, EMissingNodeAnswer missing, Question question)
{
    CDataBaseNode* node = nullptr;
    if (!nodeArgument(L, name, node))
        return kScriptFault;
    // The question is asked only of an existing node, which is why it can take a reference.
    if (node)
        lua_pushboolean(L, question(*node));
    else if (missing == kAnswerNil)
        lua_pushnil(L);
    else
        return 0;
    return 1;
}

bool pathArgument(lua_State* L, const char* name, std::string& path)
{
    // The count of consumed arguments is not needed: without a subpath the path takes one
    // argument, so the callers read the rest from index 2.
    int consumed = 0;
    return getNodeArgumentPath(L, name, 1, false, path, consumed);
}
} // namespace

// --- shared bodies ---

int pushHolders(lua_State* L, CDataBaseNode* node)
{
    // A client, or a missing node, gets no value, while a node without holders gives the host an
    // empty table. Scripts that loop over the result have to allow for both.
    if (!CNetManager::isHost() || !node)
        return 0;
    const std::vector<CNetUser*>& holders = node->getHolders();
    lua_createtable(L, int(holders.size()), 0);
    int index = 0;
    for (CNetUser* holder : holders)
    {
        pushText(L, holder->getName());
        // Counts up before storing, because Lua lists start at 1.
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

int addHolderBody(lua_State* L, CDataBaseNode* node, int index)
{
    // This test precedes the argument check, so on a client a wrong argument passes without an
    // error.
    if (!CNetManager::isHost() || !node)
        return 0;
    if (!isScriptText(L, index))
        return failArgType(L, index, "string");
    // The flag after the name is optional: lua_toboolean reads an absent argument as false, and
    // the user is then added without the owner flag.
    node->addHolderByName(scriptText(L, index).c_str(),
                          lua_toboolean(L, index + 1) ? EAccessFlags::MakeOwner : EAccessFlags::None);
    return 0;
}

int removeHolderBody(lua_State* L, CDataBaseNode* node, int index)
{
    if (!CNetManager::isHost() || !node)
        return 0;
    if (!isScriptText(L, index))
        return failArgType(L, index, "string");
    node->removeHolder(scriptText(L, index), false);
    return 0;
}

int removeAllHoldersBody(lua_State* L, CDataBaseNode* node, int index)
{
    // An absent flag counts as false. No argument is required here, so this body has no error to
    // report.
    if (CNetManager::isHost() && node)
        node->removeAllHolders(lua_toboolean(L, index));
    return 0;
}

int setPublicBody(lua_State* L, CDataBaseNode* node, int index, const char* missingMessage)
{
    // A nil flag makes the node private, as any false value does; only a flag left out is an error.
    if (!scriptArgumentWritten(L, index))
        return failScript("%s", missingMessage);
    // The flag has been checked by now, so leaving it out is an error even when the node does not
    // exist; with a flag, a missing node is passed over quietly.
    if (!node)
        return 0;
    if (!node->isOwner())
        return failScript("setPublic: Only available on owned nodes");
    // 3000 itself passes and 2999 fails. Ownership is tested first, so a script that does not own
    // the node sees that message whatever the ruleset's release.
    if (rulesetVersion() < 3000)
        return failScript("setPublic: Requires ruleset compatibility version 3.0 or higher");
    node->setPublic(lua_toboolean(L, index), EAccessFlags::None);
    return 0;
}

// The table has at least the name. Base and decal belong to the parent's list of categories, not
// to the node, so a node without a parent, or with a category the parent does not list, gives a
// table in which both read as nil.
int pushCategory(lua_State* L, CDataBaseNode* node)
{
    if (!node)
        return 0;
    std::string name = node->getCategory();
    lua_newtable(L);
    pushText(L, name);
    lua_setfield(L, -2, "name");
    CDataBaseNode* parent = node->getParent();
    if (!parent)
        return 1;
    if (const SChildCategoryEntry* entry = findChildCategoryAtPath(parent->getFullPath(true), name))
    {
        lua_pushinteger(L, entry->base);
        lua_setfield(L, -2, "base");
        lua_pushinteger(L, entry->decal);
        lua_setfield(L, -2, "decal");
    }
    return 1;
}

int setCategoryBody(lua_State* L, CDataBaseNode* node, int index)
{
    // A missing node ends the call before the argument is looked at, so it hides a wrong argument;
    // setDefaultChildCategoryBody checks in the opposite order.
    if (!node)
        return 0;
    if (!node->isOwner())
        return failScript("setCategory: Only available on owned nodes");
    SChildCategoryEntry entry;
    // The count is compared first, so the reader is not called for an index past the last
    // argument.
    if (scriptArgumentCount(L) < index || !readCategoryArgument(L, index, entry))
        return failScript("setCategory: Invalid argument");
    node->setCategory(entry.name, kScriptNotify);
    return 0;
}

int setDefaultChildCategoryBody(lua_State* L, CDataBaseNode* node, int index)
{
    SChildCategoryEntry entry;
    if (scriptArgumentCount(L) < index || !readCategoryArgument(L, index, entry))
        return failScript("setDefaultChildCategory: Invalid argument");
    // A node owned by someone else is left unchanged without an error, whereas setCategoryBody
    // reports one.
    if (node && node->isOwner())
        setNodeDefaultChildCategory(node, entry.name);
    return 0;
}

int getChildCategoriesBody(lua_State* L, const std::string& path, int index)
{
    ChildCategoryMap categories;
    // The flag selects the merged view and is false when left out. The result is gathered in a
    // local map, whose size is then known for creating the list.
    collectChildCategoriesAtPath(path, lua_toboolean(L, index), categories);
    lua_createtable(L, int(categories.size()), 0);
    int at = 0;
    for (const auto& [name, entry] : categories)
    {
        pushCategoryEntry(L, entry);
        lua_rawseti(L, -2, ++at);
    }
    return 1;
}

// From index on, the arguments are the old category, the new one and the optional merge flag. For
// the DB function index is 2, so they stand at 2, 3 and 4.
int updateChildCategoryBody(lua_State* L, const std::string& path, int index)
{
    SChildCategoryEntry oldEntry;
    SChildCategoryEntry newEntry;
    const int top = scriptArgumentCount(L);
    // The new category is checked before the old one, so when both are wrong the error names the
    // later. A call with only the path and the old category has top 2, less than 3, and reports
    // argument 3.
    if (top < index + 1 || !readCategoryArgument(L, index + 1, newEntry))
        return failScript("updateChildCategory: Invalid argument %d", index + 1);
    if (top < index || !readCategoryArgument(L, index, oldEntry))
        return failScript("updateChildCategory: Invalid argument %d", index);
    bool merge = lua_toboolean(L, index + 2);
    ChildCategoryMap categories;
    collectChildCategoriesAtPath(path, merge, categories);
    // The old name is looked up with the same merge flag that the update uses. A name not found in
    // that view changes nothing and raises no error.
    if (categories.count(oldEntry.name))
        updateChildCategoryAtPath(path, merge, oldEntry.name, newEntry);
    return 0;
}

// Takes three forms: nothing or nil creates a category under a generated name, text gives the
// name, and a table gives a whole entry with its base and decal. Each form answers with the name,
// which in the first case is how the script learns it.
int addChildCategoryBody(lua_State* L, const std::string& path, int index)
{
    std::string name;
    if (scriptArgumentCount(L) < index || lua_isnil(L, index))
    {
        name = createNewChildCategory(path);
    }
    else if (isScriptText(L, index))
    {
        name = scriptText(L, index);
        addChildCategoryAtPath(path, name, kScriptNotify);
    }
    else if (lua_istable(L, index))
    {
        SChildCategoryEntry entry;
        readCategoryArgument(L, index, entry);
        name = entry.name;
        addChildCategoryEntryAtPath(path, entry, kScriptNotify);
    }
    else
    {
        return failScript("addChildCategory: Invalid argument");
    }
    // pushText also returns the number of results, so its value can be handed straight back to the
    // caller.
    return pushText(L, name);
}

int removeChildCategoryBody(lua_State* L, const std::string& path, int index)
{
    SChildCategoryEntry entry;
    if (scriptArgumentCount(L) < index || !readCategoryArgument(L, index, entry))
        return failScript("removeChildCategory: Invalid argument");
    // The flag after the category is the merge choice, false when left out. For the DB function it
    // is the third argument, as in DB.removeChildCategory(path, name, true).
    removeChildCategoryAtPath(path, lua_toboolean(L, index + 1), entry.name);
    return 0;
}

// --- DB functions ---

int dbGetOwner(lua_State* L)
{
    CDataBaseNode* node = nullptr;
    if (!nodeArgument(L, "getOwner", node))
        return kScriptFault;
    // A missing node and a node without an owner both give nil, so a script cannot tell them apart
    // by this call.
    if (node && node->getOwner())
        pushText(L, node->getOwner()->getName());
    else
        lua_pushnil(L);
    return 1;
}

// A name makes that user a holder with the owner flag; nil or no second argument takes the owner
// away. The boolean result tells whether the node was found.
int dbSetOwner(lua_State* L)
{
    CDataBaseNode* node = nullptr;
    if (!nodeArgument(L, "setOwner", node))
        return kScriptFault;
    // Nil is treated like an argument left out, unlike in setStatic and setPublic, where a nil
    // flag is a value. A second argument of another type, such as a table, is an error.
    bool named = scriptArgumentGiven(L, 2) && !lua_isnil(L, 2);
    if (named && !isScriptText(L, 2))
        return failScript("setOwner: Invalid parameter 2.");
    if (!node)
    {
        lua_pushboolean(L, false);
        return 1;
    }
    if (named)
        node->addHolder(scriptText(L, 2), EAccessFlags::MakeOwner);
    else
        node->setOwner(nullptr, false, false);
    lua_pushboolean(L, true);
    return 1;
}

int dbIsOwner(lua_State* L)
{
    return answerAboutNode(L, "isOwner", kAnswerNil,
                           [](const CDataBaseNode& node) { return node.isOwner(); });
}

int dbIsReadOnly(lua_State* L)
{
    // The answer is the node's writability turned round. For a missing node there is no value
    // instead of true or false.
    return answerAboutNode(L, "isReadOnly", kAnswerNothing,
                           [](const CDataBaseNode& node) { return !node.isWritable(); });
}

int dbIsStatic(lua_State* L)
{
    return answerAboutNode(L, "isStatic", kAnswerNil,
                           [](const CDataBaseNode& node) { return node.isStatic(); });
}

int dbSetStatic(lua_State* L)
{
    CDataBaseNode* node = nullptr;
    if (!nodeArgument(L, "setStatic", node))
        return kScriptFault;
    // A nil flag clears it, as any false value does; only a flag left out is an error.
    if (!scriptArgumentWritten(L, 2))
        return failScript("setStatic: Invalid argument");
    // A missing node is ignored, but only after the flag was checked, so a call without a flag
    // fails either way.
    if (node)
        node->setStatic(lua_toboolean(L, 2));
    return 0;
}

int dbIsIntact(lua_State* L)
{
    return answerAboutNode(L, "isIntact", kAnswerNil,
                           [](const CDataBaseNode& node) { return node.isIntact(); });
}

int dbIsPublic(lua_State* L)
{
    return answerAboutNode(L, "isPublic", kAnswerNothing,
                           [](const CDataBaseNode& node) { return node.isPublic(); });
}

int dbSetPublic(lua_State* L)
{
    CDataBaseNode* node = nullptr;
    if (!nodeArgument(L, "setPublic", node))
        return kScriptFault;
    // The wording for a missing flag is passed in because the body is shared with the node's own
    // method; the flag is argument 2 here since the node takes the first.
    return setPublicBody(L, node, 2, "setPublic: Invalid argument 2");
}

int dbGetHolders(lua_State* L)
{
    // Tested before the arguments are read, so on a client even a malformed node argument gives no
    // error. The body tests again because node methods use it too. The three holder functions
    // below follow the same order.
    if (!CNetManager::isHost())
        return 0;
    CDataBaseNode* node = nullptr;
    if (!nodeArgument(L, "getHolders", node))
        return kScriptFault;
    return pushHolders(L, node);
}

int dbAddHolder(lua_State* L)
{
    if (!CNetManager::isHost())
        return 0;
    CDataBaseNode* node = nullptr;
    if (!nodeArgument(L, "addHolder", node))
        return kScriptFault;
    return addHolderBody(L, node, 2);
}

int dbRemoveHolder(lua_State* L)
{
    if (!CNetManager::isHost())
        return 0;
    CDataBaseNode* node = nullptr;
    if (!nodeArgument(L, "removeHolder", node))
        return kScriptFault;
    return removeHolderBody(L, node, 2);
}

int dbRemoveAllHolders(lua_State* L)
{
    if (!CNetManager::isHost())
        return 0;
    CDataBaseNode* node = nullptr;
    if (!nodeArgument(L, "removeAllHolders", node))
        return kScriptFault;
    return removeAllHoldersBody(L, node, 2);
}

int dbGetCategory(lua_State* L)
{
    CDataBaseNode* node = nullptr;
    if (!nodeArgument(L, "getCategory", node))
        return kScriptFault;
    // For a missing node the body pushes nothing, so the script receives no value, not an empty
    // table.
    return pushCategory(L, node);
}

int dbSetCategory(lua_State* L)
{
    CDataBaseNode* node = nullptr;
    if (!nodeArgument(L, "setCategory", node))
        return kScriptFault;
    return setCategoryBody(L, node, 2);
}

int dbGetDefaultChildCategory(lua_State* L)
{
    CDataBaseNode* node = nullptr;
    if (!nodeArgument(L, "getDefaultChildCategory", node))
        return kScriptFault;
    // A missing node gives an empty string, so the script gets text whether or not the node
    // exists.
    return pushText(L, node ? getNodeDefaultChildCategory(node) : std::string());
}

int dbSetDefaultChildCategory(lua_State* L)
{
    CDataBaseNode* node = nullptr;
    if (!nodeArgument(L, "setDefaultChildCategory", node))
        return kScriptFault;
    return setDefaultChildCategoryBody(L, node, 2);
}

int dbGetChildCategories(lua_State* L)
{
    // The category list functions hand on a path and do not look for a node themselves; what a
    // path without a node means is left to the category calls.
    std::string path;
    if (!pathArgument(L, "getChildCategories", path))
        return kScriptFault;
    return getChildCategoriesBody(L, path, 2);
}

int dbAddChildCategory(lua_State* L)
{
    std::string path;
    if (!pathArgument(L, "addChildCategory", path))
        return kScriptFault;
    // Argument 2 may be left out here, which asks for a generated name; the remove and update
    // functions below treat a missing category as an error.
    return addChildCategoryBody(L, path, 2);
}

int dbRemoveChildCategory(lua_State* L)
{
    std::string path;
    if (!pathArgument(L, "removeChildCategory", path))
        return kScriptFault;
    return removeChildCategoryBody(L, path, 2);
}

int dbUpdateChildCategory(lua_State* L)
{
    std::string path;
    if (!pathArgument(L, "updateChildCategory", path))
        return kScriptFault;
    return updateChildCategoryBody(L, path, 2);
}
