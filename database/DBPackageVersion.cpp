// The DB functions that report the version numbers recorded with the campaign, module and imported
// databases, and refresh the campaign's records.
#include "content/ModuleManager.h"
#include "content/RulesetManager.h"
#include "database/DBPackage.h"
#include "database/DBPackageArgs.h"
#include "database/DBPackageFunctions.h"

#include <lua.hpp>

namespace
{
constexpr int32_t kDefaultDatabaseVersion = 3003;

void pushVersion(lua_State* L, int32_t version)
{
    lua_pushinteger(L, version / 1000);
    lua_pushinteger(L, version % 1000);
}

int pushRecordReleases(lua_State* L, const SDataBaseVersionRecord& record)
{
    pushVersion(L, record.rulesetRelease);
    lua_createtable(L, 0, int(record.releases.size()));
    lua_createtable(L, 0, int(record.releases.size()));
    for (const auto& [name, release] : record.releases)
    {
        lua_pushlstring(L, name.data(), name.size());
        lua_pushinteger(L, release / 1000);
        lua_rawset(L, -4);
        lua_pushlstring(L, name.data(), name.size());
        lua_pushinteger(L, release % 1000);
        lua_rawset(L, -3);
    }
    return 4;
}

bool findRuleset(const std::string& name, int32_t& release)
{
    return gDBPackageServices.findRuleset && gDBPackageServices.findRuleset(name, release);
}
} // namespace

int pushDatabaseVersion(lua_State* L, const std::string& module)
{
    int32_t version = gCampaignVersion.version ? gCampaignVersion.version : kDefaultDatabaseVersion;
    if (!module.empty())
    {
        auto it = gModuleVersions.find(module);
        version = it == gModuleVersions.end() ? 0 : it->second.version;
    }
    pushVersion(L, version);
    return 2;
}

int pushRulesetVersion(lua_State* L, const char* name, const std::string& module)
{
    if (module.empty())
        return pushRecordReleases(L, gCampaignVersion);
    if (!CModuleManager::isModuleLoaded(module))
        return failScript("%s: Module not loaded", name);
    auto it = gModuleVersions.find(module);
    if (it == gModuleVersions.end() || it->second.rulesetRelease == 0)
        return pushRecordReleases(L, gCampaignVersion);
    return pushRecordReleases(L, it->second);
}

void updateDatabaseVersion(const std::string& module)
{
    if (!module.empty())
        return;
    gCampaignVersion.version = kDefaultDatabaseVersion;
    int32_t release = 0;
    if (findRuleset(gRulesetManager.getSessionRulesetName(), release))
        gCampaignVersion.rulesetRelease = release;
    for (auto& [name, number] : gCampaignVersion.releases)
        if (findRuleset(name, release))
            number = release;
}

int dbGetVersion(lua_State* L)
{
    if (lua_gettop(L) >= 1 && !isScriptText(L, 1))
        return failScript("getVersion: Invalid parameter 1");
    return pushDatabaseVersion(L, scriptText(L, 1));
}

int dbGetRulesetVersion(lua_State* L)
{
    if (lua_gettop(L) >= 1 && !isScriptText(L, 1))
        return failScript("getRulesetVersion: Invalid parameter 1");
    return pushRulesetVersion(L, "getRulesetVersion", scriptText(L, 1));
}

int dbGetImportVersion(lua_State* L)
{
    pushVersion(L, gImportVersion.version);
    return 2;
}

int dbGetImportRulesetVersion(lua_State* L)
{
    return pushRecordReleases(L, gImportVersion);
}

int dbUpdateVersion(lua_State*)
{
    updateDatabaseVersion("");
    return 0;
}
