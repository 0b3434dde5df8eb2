// The C functions of the DB package, one per script name, defined in the units of their group.
#pragma once

// The functions here take only a pointer to the state, so this declaration is enough and units
// that include the header need no Lua headers for it.
struct lua_State;

// Nodes.
int dbFindNode(lua_State* L);
int dbCreateNode(lua_State* L);
int dbCreateChild(lua_State* L);
int dbGetChild(lua_State* L);
int dbGetChildren(lua_State* L);
int dbGetChildCount(lua_State* L);
// Gives an array numbered from 1, whereas dbGetChildren gives a table keyed by child name; a
// script has to walk the two differently.
int dbGetChildrenGlobal(lua_State* L);
int dbGetParent(lua_State* L);
int dbGetRoot(lua_State* L);
int dbGetPath(lua_State* L);
int dbGetType(lua_State* L);
int dbGetModule(lua_State* L);
int dbGetValue(lua_State* L);
// Follows the same rule as dbGetValue: when the node yields nothing, the arguments after the node
// come back as the defaults.
int dbGetText(lua_State* L);
int dbSetValue(lua_State* L);
int dbCopyNode(lua_State* L);
int dbDeleteNode(lua_State* L);
int dbDeleteChild(lua_State* L);
// The script gets true whenever the node exists, even if children it does not own stay behind;
// dbDeleteNode instead reports whether the removal was carried out.
int dbDeleteChildren(lua_State* L);
int dbRevert(lua_State* L);

// Access, holders and categories.
int dbGetOwner(lua_State* L);
int dbSetOwner(lua_State* L);
int dbIsOwner(lua_State* L);
int dbIsReadOnly(lua_State* L);
int dbIsStatic(lua_State* L);
int dbSetStatic(lua_State* L);
int dbIsIntact(lua_State* L);
int dbIsPublic(lua_State* L);
int dbSetPublic(lua_State* L);
int dbGetHolders(lua_State* L);
int dbAddHolder(lua_State* L);
int dbRemoveHolder(lua_State* L);
int dbRemoveAllHolders(lua_State* L);
int dbGetCategory(lua_State* L);
int dbSetCategory(lua_State* L);
int dbGetDefaultChildCategory(lua_State* L);
int dbSetDefaultChildCategory(lua_State* L);
int dbGetChildCategories(lua_State* L);
int dbAddChildCategory(lua_State* L);
int dbRemoveChildCategory(lua_State* L);
int dbUpdateChildCategory(lua_State* L);

// Versions, backup, import and export.
int dbGetVersion(lua_State* L);
int dbGetRulesetVersion(lua_State* L);
int dbGetImportVersion(lua_State* L);
int dbGetImportRulesetVersion(lua_State* L);
int dbUpdateVersion(lua_State* L);
int dbBackup(lua_State* L);
int dbImport(lua_State* L);
int dbExport(lua_State* L);
int dbConvertCampaign(lua_State* L);

// Handlers by path pattern.
int dbAddHandler(lua_State* L);
int dbRemoveHandler(lua_State* L);
