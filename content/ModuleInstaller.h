// Puts the modules the program ships (the ".mod" archives of its own "modules/" folder) into the data
// directory's "modules/" folder, so that a new user has a module to load. Only where no module of that
// name is: a folder or an archive of the name already there, the user's own or an earlier copy, stays.
#pragma once

#include <string>
#include <vector>

enum class EShippedModuleResult
{
    Installed, // there was no module of that name
    Kept,      // a folder or an archive of that name is there
    Failed,    // the copy could not be written
};

struct SShippedModule
{
    std::string name;
    EShippedModuleResult result;
};

class CModuleInstaller
{
public:
    // Every shipped archive in name order, with what was done; installs and failures are logged.
    static std::vector<SShippedModule> installShipped(const std::string& shippedFolder,
                                                      const std::string& dataModulesFolder);
};
