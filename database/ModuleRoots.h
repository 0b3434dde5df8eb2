// The module root map's keeper: module database roots by name and the modules each module replaces. The
// module manager in content/ fills it as it knows, loads and unloads modules.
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
    // Whether the module is loaded, or a loaded module names it under "replaces". A root alone does not
    // make a module loaded: the module manager reports its loads and unloads.
    static bool isModuleLoaded(const std::string& name);
    static void setModuleLoaded(const std::string& name, bool loaded);
    static void forgetLoadedModules();
    // Deletes every module root node and empties the module root map; the replacement lists stay with
    // the module records.
    static void clearModuleDatabases();
    // The names that a module replaces (its "replaces" list), in module name order; an empty list
    // forgets the module.
    static void setModuleReplaces(const std::string& name, const std::vector<std::string>& replaced);
    static void forgetAllReplacements();
    // A client's note of the module records the host deleted, by full path ("a.b@Module"): loading the
    // player's own copy of the module must not bring them back. A record the host sends again, or one of
    // its descendants, is struck off. Emptied with the module databases.
    static void noteHostDeletedRecord(const std::string& fullPath);
    static void forgetHostDeletedRecord(const std::string& fullPath);
    static std::vector<std::string> getHostDeletedRecords(const std::string& name);
};
