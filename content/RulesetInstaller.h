// Puts the rulesets the program ships (the ".pak" archives of its own "rulesets/" folder) into the data
// directory's "rulesets/" folder when that holds no copy of one or an older release of it. A user's own
// rulesets, folders and archives of other names, are never touched.
#pragma once

#include <string>
#include <vector>

enum class EShippedRulesetResult
{
    Installed,      // there was no copy
    Updated,        // an older release was replaced
    Repaired,       // a copy that could not be read was kept aside as "<name>.pak.broken" and replaced
    KeptSame,       // the same release is there
    KeptNewer,      // a newer release is there
    KeptFolder,     // a ruleset folder of that name is there: the user's own
    ShippedDamaged, // the shipped archive cannot be read: nothing done
    Failed,         // the copy could not be written: the old file stays
};

struct SShippedRuleset
{
    std::string name;
    EShippedRulesetResult result;
};

class CRulesetInstaller
{
public:
    // Every shipped archive in name order, with what was done; each install is logged.
    static std::vector<SShippedRuleset> installShipped(const std::string& shippedFolder,
                                                       const std::string& dataRulesetsFolder);
    // The release of a ruleset archive's base.xml (major * 1000 + minor; 0 when it names none), or -1
    // when the archive or its base.xml cannot be read.
    static int readArchiveRelease(const std::string& archivePath);
};
