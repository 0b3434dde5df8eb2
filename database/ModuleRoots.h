// The module root map's keeper: module database roots by name, the modules a loaded module replaces,
// and the digest of each module's "db.xml" as far as the database needs it. The module manager in
// content/ fills it as it loads and unloads modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDataBaseNode;

class CModuleRoots
{
public:
    // The root of the module's database from the module root map, or none. With create an empty root is
    // made and registered; with follow replacements the root of a loaded module whose "replaces" list
    // names the module is accepted.
    static CDataBaseNode* getModuleRootNode(const std::string& name, bool create, bool followReplacements);
    // Whether the module is loaded (has a database root) or a loaded module names it under "replaces".
    static bool isModuleLoaded(const std::string& name);
    // Deletes every module root node and empties the module root map and the replacement lists.
    static void clearModuleDatabases();
    // The names that a loaded module replaces (its "replaces" list).
    static void setModuleReplaces(const std::string& name, const std::vector<std::string>& replaced);
    // The SHA-1 digest of the module's "db.xml" (the first digest of its record's digest block). False
    // when the module has no record.
    static bool findModuleDbDigest(const std::string& name, uint8_t* digest);
    static void setModuleDbDigest(const std::string& name, const uint8_t* digest);
    static void forgetModuleRecord(const std::string& name);
};
