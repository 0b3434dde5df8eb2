// The Module script package: listing, inspecting, activating, deactivating, permitting, reverting and
// exporting modules, and the module events.
#include "content/ModuleManager.h"

#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "database/DataBaseExportInfo.h"
#include "database/DataBaseNode.h"
#include "database/ModuleRoots.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <memory>
#include <strings.h>
#include <vector>

namespace
{
// declareScriptEvents declares exactly these names, so an event that is to be fired for scripts
// needs an entry here.
const char* const kModuleEvents[] = {"onModuleAdded",         "onModuleRemoved",     "onModuleUpdated",
                                     "onActivationRequested", "onUnloadedReference", "onModuleLoad",
                                     "onModuleUnload"};

// The last argument as a strict string; false after recording the standard argument error.
bool lastStringArgument(lua_State* L, std::string& out)
{
    // Counting from the top finds the name whatever arguments stand before it. On failure the
    // error is already recorded, and the callers only return kScriptFault.
    const int top = scriptArgumentCount(L);
    if (top < 1)
        return failArgError(-1, "string expected, got no value"), false;
    const char* text = nullptr;
    if (!checkScriptString(L, top, text))
        return false;
    // Copied, because the pointer refers to memory owned by Lua.
    out = text;
    return true;
}

int moduleActivate(lua_State* L)
{
    // The name is read without the strict check of lastStringArgument, and quiet is false for a
    // call from a script.
    CModuleManager::activateModule(getScriptString(L, lastScriptArgument(L)), false);
    return 0;
}

int moduleDeactivate(lua_State* L)
{
    CModuleManager::deactivateModule(getScriptString(L, lastScriptArgument(L)));
    return 0;
}

int moduleGetModules(lua_State* L)
{
    lua_newtable(L);
    int index = 1;
    // A client does not list disallowed modules, while the host sees every record. The index
    // advances only for listed names, so the array has no gaps.
    const bool client = gSession.isClientMode();
    for (const auto& [name, record] : CModuleManager::modules())
    {
        if (client && record.m_permission == EModulePermission::Disallow)
            continue;
        lua_pushstring(L, name.c_str());
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

// The overloads need care: a plain string literal as value would convert to bool and pick the
// other one. Text constants therefore have to be wrapped in std::string. In both, the table lies
// directly below the pushed value, hence index -2.
void setField(lua_State* L, const char* key, const std::string& text)
{
    lua_pushstring(L, text.c_str());
    lua_setfield(L, -2, key);
}

void setField(lua_State* L, const char* key, bool flag)
{
    lua_pushboolean(L, flag);
    lua_setfield(L, -2, key);
}

int moduleGetModuleInfo(lua_State* L)
{
    std::string name;
    if (!lastStringArgument(L, name))
        return kScriptFault;
    const CModule* record = CModuleManager::findModule(name);
    // An unknown name is no error: the script receives nil.
    if (!record)
    {
        lua_pushnil(L);
        return 1;
    }
    const CDataBaseNode* root = CModuleRoots::getModuleRootNode(name, false, false);
    lua_newtable(L);
    setField(L, "name", record->m_name);
    setField(L, "displayname", record->m_displayName);
    setField(L, "category", record->m_category);
    setField(L, "author", record->m_author);
    // Pushed by hand, since setField would turn the number into a boolean.
    lua_pushnumber(L, record->m_size);
    lua_setfield(L, -2, "size");
    setField(L, "installed", record->m_installed);
    setField(L, "loaded", record->m_loaded);
    // Not stored as a flag but derived: the module is loading as long as any download is pending.
    setField(L, "loading", record->m_pendingDownloads != EModuleDataFile::None);
    setField(L, "permission",
             std::string(record->m_permission == EModulePermission::Disallow ? "disallow" : "allow"));
    // A module without a root in the database has no changes there and counts as intact.
    setField(L, "intact", !root || root->isIntact());
    // The inner table lies on top of the outer one while it is filled; the setfield after the loop
    // stores it in the outer table and removes it from the stack.
    lua_newtable(L);
    int index = 1;
    for (const std::string& replaced : record->m_replaces)
    {
        lua_pushstring(L, replaced.c_str());
        lua_rawseti(L, -2, index++);
    }
    lua_setfield(L, -2, "replaces");
    setField(L, "hastokens", record->m_hasTokens);
    setField(L, "hasdata", record->m_dataFiles != EModuleDataFile::None);
    return 1;
}

int moduleSetModulePermissions(lua_State* L)
{
    // Name and flag are read by their place from the top: the third argument, never read, is often nil.
    const int top = scriptArgumentsWritten(L);
    // Three arguments have to be written, even if the last is nil. For ("X", true, nil) top is 3,
    // so the name is at 1 and the flag at 2; with one more argument in front, both move up by one.
    if (top < 3)
        return failArgError(-3, "string expected, got no value");
    const char* name = nullptr;
    if (!checkScriptString(L, top - 2, name))
        return kScriptFault;
    if (!gSession.isHosting())
        return failScript("setModulePermissions: Only available on host.");
    const std::string moduleName = name;
    const bool allow = lua_toboolean(L, top - 1) != 0;
    CModule* record = CModuleManager::findModule(moduleName);
    // An unknown module is ignored without an error, an event or a message.
    if (!record)
        return 0;
    record->setPermission(allow ? EModulePermission::Allow : EModulePermission::Disallow);
    gModuleManager.fireModuleEvent("onModuleUpdated", moduleName);
    // Sent after the permission is stored, because the message is built from the record. It is
    // looked up by name again, so a handler of the event above may have changed it.
    CModuleManager::sendMODSR(moduleName, nullptr);
    return 0;
}

int moduleRevert(lua_State* L)
{
    std::string name;
    if (!lastStringArgument(L, name))
        return kScriptFault;
    // Without a root there is nothing to revert, and the call does nothing.
    if (CDataBaseNode* root = CModuleRoots::getModuleRootNode(name, false, false))
        root->revert();
    return 0;
}

// True when the relative path's first folder is named as a kind's folder in an exported archive.
bool startsWithKindFolder(const std::string& rest)
{
    // A path without a slash has no folder: "host" gives false, while "Host/orc.png" gives true.
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return false;
    const std::string first = rest.substr(0, slash);
    for (const char* folder : {"shared", "host", "campaign"})
        if (strcasecmp(first.c_str(), folder) == 0)
            return true;
    return false;
}

// The token prototypes that an export copies: shared, host and campaign tokens.
class CExportTokens : public IExportTokenSource
{
public:
    // Maps a token's path to its name in the archive; an empty result means that the token has
    // none. "tokens/shared/orc.png" becomes "tokens/orc.png", "tokens/host/orc.png" stays as it
    // is, and "campaign/tokens/orc.png" becomes "tokens/campaign/orc.png".
    std::string archivePathOf(const std::string& path) override
    {
        CTokenPrototype* prototype = gAssetManager.findTokenPrototype(path);
        if (!prototype)
            return std::string();
        // Each kind has a folder of its own in the archive, so that pictures of the same name in two kinds
        // stay two entries: host tokens in "tokens/host/", campaign tokens in "tokens/campaign/". Shared
        // tokens stand directly in "tokens/", except those whose first folder has the name of a kind's
        // folder (archive names compare without case), which go to "tokens/shared/".
        static const struct
        {
            ETokenPrototypeKind kind;
            const char* prefix;
            const char* archivePrefix;
        } kKinds[] = {{kTokenKindShared, "tokens/shared/", "tokens/"},
                      {kTokenKindHost, "tokens/host/", "tokens/host/"},
                      {kTokenKindCampaign, "campaign/tokens/", "tokens/campaign/"}};
        for (const auto& entry : kKinds)
        {
            const std::string prefix = entry.prefix;
            // Kind and prefix must both fit, so a prototype whose path does not match its kind
            // falls through to the empty result.
            if (prototype->getKind() != entry.kind || path.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::string rest = path.substr(prefix.size());
            // Without this case "tokens/shared/host/orc.png" would become "tokens/host/orc.png",
            // the entry of the host token "orc.png".
            if (entry.kind == kTokenKindShared && startsWithKindFolder(rest))
                return "tokens/shared/" + rest;
            return entry.archivePrefix + rest;
        }
        return std::string();
    }
    CDataFilePtr openToken(const std::string& path) override
    {
        CTokenPrototype* prototype = gAssetManager.findTokenPrototype(path);
        if (!prototype)
            return nullptr;
        // The two openers take paths relative to different places: "campaign/tokens/orc.png" is
        // opened as "tokens/orc.png" in the campaign, and "tokens/host/orc.png" as "host/orc.png"
        // among the tokens.
        if (prototype->getKind() == kTokenKindCampaign)
            return openCampaignDataFile(path.substr(std::string("campaign/").size()));
        return openTokenDataFile(path.substr(std::string("tokens/").size()));
    }
};

// Numbers are accepted as well, since Lua converts them to strings.
bool isExportString(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    return type == LUA_TSTRING || type == LUA_TNUMBER;
}

// An omitted argument has the type LUA_TNONE and not LUA_TNIL, so it fails this test: optional
// tables must be passed as an explicit nil.
bool isTableOrNil(lua_State* L, int index)
{
    return lua_istable(L, index) || lua_type(L, index) == LUA_TNIL;
}

// Adds a node for each string key, with the value on top of the stack as its description. The
// index must be positive, since a relative one would shift with each push.
void addNodeTable(lua_State* L, int index, CDataBaseExportInfo& exportInfo)
{
    if (!lua_istable(L, index))
        return;
    lua_pushnil(L);
    while (lua_next(L, index))
    {
        // The type is tested first because lua_tostring changes a number key in place, which would
        // confuse the next lua_next.
        if (lua_type(L, -2) == LUA_TSTRING)
            exportInfo.getEntries().addNode(lua_tostring(L, -2), L, lua_gettop(L), &exportInfo);
        // Removes the value only; lua_next needs the key to continue.
        lua_pop(L, 1);
    }
}

void addTokenTable(lua_State* L, int index, CDataBaseExportInfo& exportInfo)
{
    if (!lua_istable(L, index))
        return;
    lua_pushnil(L);
    while (lua_next(L, index))
    {
        // Here the paths are the values and the keys do not matter. The call is made for its
        // effect on the export, and its result is dropped.
        if (lua_type(L, -1) == LUA_TSTRING)
            exportInfo.getExportTokenPath(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
}

int moduleExport(lua_State* L)
{
    if (!gSession.isHosting())
        return failScript("export: Only available on host.");
    // The ruleset version selects the argument order. From 3000 on: name, category, author, file,
    // thumbnail, nodes, tokens, player flag. Before: name, file, author, three node tables,
    // tokens, thumbnail. Only name, author and the token table keep their places.
    const bool current = gSession.getRulesetVersion() >= 3000;
    bool valid = isExportString(L, 1) && isExportString(L, 2) && isExportString(L, 3);
    if (current)
        valid = valid && isExportString(L, 4) && isExportString(L, 5) && isTableOrNil(L, 6) &&
                isTableOrNil(L, 7) && (lua_type(L, 8) == LUA_TBOOLEAN || lua_type(L, 8) == LUA_TNIL);
    else
        valid = valid && isTableOrNil(L, 4) && isTableOrNil(L, 5) && isTableOrNil(L, 6) &&
                isTableOrNil(L, 7) && (isExportString(L, 8) || lua_type(L, 8) == LUA_TNIL);
    if (!valid)
        return failScript("export: Invalid parameters");
    // Reserves stack space for the keys and values pushed while the tables are walked.
    lua_checkstack(L, 8);

    CExportTokens tokens;
    // The export keeps using the token source through this pointer, so tokens is declared first
    // and outlives it.
    auto exportInfo = std::make_unique<CDataBaseExportInfo>(&tokens);
    exportInfo->m_name = getScriptString(L, 1);
    exportInfo->m_author = getScriptString(L, 3);
    if (current)
    {
        exportInfo->m_category = getScriptString(L, 2);
        exportInfo->m_fileName = getScriptString(L, 4);
        exportInfo->m_thumbnailPath = getScriptString(L, 5);
        exportInfo->m_playerModule = lua_toboolean(L, 8) != 0;
    }
    else
    {
        exportInfo->m_fileName = getScriptString(L, 2);
        exportInfo->m_thumbnailPath = getScriptString(L, 8);
    }

    // The archive goes into the data directory's "modules/" folder and nowhere else.
    std::string safeName;
    // The name must be a single path component already in normal form. Otherwise the script gets
    // false and a warning is logged, but no script error is raised.
    if (!normaliseRelativePath(exportInfo->m_fileName, safeName) || safeName != exportInfo->m_fileName ||
        safeName.find('/') != std::string::npos)
    {
        logMessage("Module export refused: unusable file name (" + exportInfo->m_fileName + ")", kLogDatabase,
                   kLogWarning);
        lua_pushboolean(L, false);
        return 1;
    }

    EModuleExportError error = EModuleExportError::None;
    // The tables are walked only once the archive exists, and the database is written last, when
    // every node and token has been added.
    bool result = exportInfo->createModuleArchive(error);
    if (result)
    {
        const std::vector<int> nodeTables = current ? std::vector<int>{6} : std::vector<int>{4, 5, 6};
        for (int index : nodeTables)
            addNodeTable(L, index, *exportInfo);
        addTokenTable(L, 7, *exportInfo);
        result = exportInfo->writeModuleDatabase(error);
    }
    // The new archive replaces the old file only when everything was written; otherwise the old file
    // stays as it was.
    if (result && error == EModuleExportError::None)
        result = exportInfo->commitArchive();
    // Released before the outcome is reported, on success and failure alike; error is a separate
    // local and stays readable.
    exportInfo.reset();
    // A failure with an error code becomes a script error, while one without a code is returned to
    // the script as false.
    if (error != EModuleExportError::None)
        return failScript("%s", moduleExportErrorText(error));
    lua_pushboolean(L, result);
    return 1;
}

// Registering and unregistering both use this table, so a new function needs only an entry here.
const SScriptMethod kModuleFunctions[] = {
    {"activate", scriptEntry<moduleActivate>},
    {"deactivate", scriptEntry<moduleDeactivate>},
    {"export", scriptEntry<moduleExport>},
    {"getModuleInfo", scriptEntry<moduleGetModuleInfo>},
    {"getModules", scriptEntry<moduleGetModules>},
    {"revert", scriptEntry<moduleRevert>},
    {"setModulePermissions", scriptEntry<moduleSetModulePermissions>},
};
constexpr int kModuleFunctionCount = sizeof(kModuleFunctions) / sizeof(kModuleFunctions[0]);
} // namespace

void CModuleManager::registerScriptMethods(lua_State* L)
{
    registerMethodClosures(L, this, kModuleFunctions, kModuleFunctionCount);
}

void CModuleManager::unregisterScriptMethods(lua_State* L)
{
    unregisterMethodClosures(L, kModuleFunctions, kModuleFunctionCount);
}

void CModuleManager::declareScriptEvents()
{
    for (const char* event : kModuleEvents)
        declareEvent(event);
}

void CModuleManager::publishScriptPackage()
{
    // Without a script state there is nowhere to publish to, and the call does nothing.
    lua_State* L = gScriptState;
    if (L == nullptr)
        return;
    // The object is on the stack while the package is registered under its name; the pop
    // afterwards restores the old stack height.
    pushScriptObject();
    registerScriptPackage("Module");
    lua_pop(L, 1);
}
