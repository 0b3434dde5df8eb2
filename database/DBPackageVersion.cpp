// The DB functions that report the version numbers recorded with the campaign, module and imported
// databases, and refresh the campaign's records.
#include "database/DBPackage.h"
#include "database/DBPackageArgs.h"
#include "database/DBPackageFunctions.h"
#include "database/ModuleRoots.h"

#include <lua.hpp>

namespace
{
// A module name argument: "" when absent, null after an error.
const char* moduleArgument(lua_State* L, const char* name)
{
    if (scriptArgumentCount(L) < 1)
        return "";
    if (!isScriptText(L, 1))
        return failInvalidParameter(name, 1), nullptr;
    lua_pushvalue(L, 1);
    lua_replace(L, 1);
    // lua_tostring converts a number in its own stack slot, so slot 1 holds the string afterwards.
    // The pointer stays valid only while that argument remains on the stack.
    return lua_tostring(L, 1);
}
} // namespace

int pushRulesetVersionChecked(lua_State* L, const char* module)
{
    // An empty name skips the loaded test and goes straight on to pushRulesetVersion.
    if (module && *module && !CModuleRoots::isModuleLoaded(module))
        return failScript("getRulesetVersion: Module not loaded");
    return pushRulesetVersion(L, module);
}

int dbGetVersion(lua_State* L)
{
    const char* module = moduleArgument(L, "getVersion");
    // A null name means the fault has already been raised, so only its code is returned.
    return module ? pushDatabaseVersion(L, module) : kScriptFault;
}

int dbGetRulesetVersion(lua_State* L)
{
    const char* module = moduleArgument(L, "getRulesetVersion");
    return module ? pushRulesetVersionChecked(L, module) : kScriptFault;
}

int dbGetImportVersion(lua_State* L)
{
    // One integer carries both parts: 4012 gives 4 and 12, and 4005 gives 4 and 5.
    lua_pushnumber(L, gImportVersion.version / 1000);
    lua_pushnumber(L, gImportVersion.version % 1000);
    return 2;
}

int dbGetImportRulesetVersion(lua_State* L)
{
    const SDataBaseVersionRecord& record = gImportVersion;
    lua_pushnumber(L, record.rulesetRelease / 1000);
    lua_pushnumber(L, record.rulesetRelease % 1000);
    // The first pass fills a table with the thousands and the second one with the remainders, both
    // keyed by name. A release of 2017 appears as 2 and 17; with the two numbers above that makes
    // four results.
    for (int part = 0; part < 2; ++part)
    {
        lua_newtable(L);
        for (const auto& [name, release] : record.releases)
        {
            lua_pushlstring(L, name.data(), name.size());
            lua_pushnumber(L, part == 0 ? release / 1000 : release % 1000);
            lua_rawset(L, -3);
        }
    }
    return 4;
}

int dbUpdateVersion(lua_State*)
{
    updateDatabaseVersion("");
    return 0;
}
