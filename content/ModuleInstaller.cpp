/*
 * Copies each shipped archive into the data folder unless a folder or archive of that name is
 * already there, and reports the outcome per module. A failed copy is logged and recorded, and the
 * loop goes on with the next one. Both folder arguments must end in a slash, because names are
 * appended to them directly.
 */
#include "content/ModuleInstaller.h"

#include "base/Log.h"
#include "io/FileUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
// Discovery takes only names of at least five characters that end in exactly ".mod".
const char kModSuffix[] = ".mod";
// sizeof counts the closing null as well, so this is 5 - 1 = 4.
constexpr size_t kModSuffixLength = sizeof(kModSuffix) - 1;

bool isModName(const std::string& name)
{
    // The name must be longer than the suffix, so ".mod" alone is refused while "a.mod" passes;
    // the comparison is case-sensitive.
    return name.size() > kModSuffixLength &&
           name.compare(name.size() - kModSuffixLength, kModSuffixLength, kModSuffix) == 0;
}

EShippedModuleResult installOne(const std::string& name, const std::string& shipped,
                                const std::string& dataFolder)
{
    const std::string target = dataFolder + name + kModSuffix;
    // A folder counts as well as an archive, since discovery prefers an accepted folder over the
    // archive of the same name.
    if (isDirectory(dataFolder + name) || isPlainFile(target))
        return EShippedModuleResult::Kept;
    if (!createDirectoriesForPath(target) || !copyFileReplacing(shipped, target))
    {
        logMessage("Unable to install shipped module (" + target + "): " + std::strerror(errno), kLogRuleset,
                   kLogError);
        return EShippedModuleResult::Failed;
    }
    logMessage("Shipped module installed (" + name + ")", kLogRuleset, kLogNotice);
    return EShippedModuleResult::Installed;
}
} // namespace

std::vector<SShippedModule> CModuleInstaller::installShipped(const std::string& shippedFolder,
                                                             const std::string& dataModulesFolder)
{
    std::vector<SShippedModule> results;
    std::vector<std::string> entries = listFolder(shippedFolder);
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries)
    {
        if (!isModName(entry) || !isPlainFile(shippedFolder + entry))
            continue;
        const std::string name = entry.substr(0, entry.size() - kModSuffixLength);
        results.push_back({name, installOne(name, shippedFolder + entry, dataModulesFolder)});
    }
    return results;
}
