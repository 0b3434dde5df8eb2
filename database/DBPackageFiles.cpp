// The DB functions that write backup copies, import and export node data as XML files, and switch a
// campaign to another ruleset.
#include "database/DBPackageArgs.h"
#include "database/DBPackageFunctions.h"

#include <lua.hpp>

int dbBackup(lua_State*)
{
    return 0;
}

int dbImport(lua_State*)
{
    return 0;
}

int dbExport(lua_State*)
{
    return 0;
}

int dbConvertCampaign(lua_State*)
{
    return 0;
}
