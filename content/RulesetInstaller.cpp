/*
 * Brings a data folder's rulesets up to date from a folder of shipped archives, comparing release
 * numbers and never file contents. installShipped walks the shipped folder in sorted order and
 * hands each archive to installOne, which decides between keeping, copying and repairing. Both
 * sides are measured by readArchiveRelease, where -1 marks an unreadable archive and 0 is an
 * ordinary, lowest release. Both folder arguments are joined to names by plain concatenation, so
 * they must end with a separator.
 */
#include "content/RulesetInstaller.h"

#include "base/Log.h"
#include "content/RulesetManager.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
const char kPakSuffix[] = ".pak";

bool isPakName(const std::string& name)
{
    // sizeof counts the terminating zero, hence the minus one. The strict comparison refuses a
    // file called just ".pak", which would give an empty ruleset name.
    const size_t suffix = sizeof(kPakSuffix) - 1;
    return name.size() > suffix && name.compare(name.size() - suffix, suffix, kPakSuffix) == 0;
}

std::string releaseText(int release)
{
    // The minor part is printed without padding, the reverse of how it is read: 3012 gives "3.12"
    // and 3000 gives "3.0".
    return std::to_string(release / 1000) + "." + std::to_string(release % 1000);
}

bool copyArchive(const std::string& source, const std::string& destination)
{
    if (copyFileReplacing(source, destination))
        return true;
    logMessage("Unable to install shipped ruleset (" + destination + "): " + std::strerror(errno),
               kLogRuleset, kLogError);
    return false;
}

EShippedRulesetResult installOne(const std::string& name, const std::string& shipped,
                                 const std::string& dataFolder)
{
    // The shipped archive is read before the data folder is looked at, so a damaged one can never
    // replace a working copy.
    const int shippedRelease = CRulesetInstaller::readArchiveRelease(shipped);
    if (shippedRelease < 0)
    {
        logMessage("Shipped ruleset archive is damaged and was not installed (" + shipped + ")", kLogRuleset,
                   kLogError);
        return EShippedRulesetResult::ShippedDamaged;
    }
    // A folder of the same name is found before any archive: it is the user's own and stays in charge.
    if (isDirectory(dataFolder + name))
        return EShippedRulesetResult::KeptFolder;

    const std::string target = dataFolder + name + kPakSuffix;
    const std::string described = name + ", release " + releaseText(shippedRelease);
    if (!fileExists(target))
    {
        if (!createDirectoriesForPath(target) || !copyArchive(shipped, target))
            return EShippedRulesetResult::Failed;
        logMessage("Shipped ruleset installed (" + described + ")", kLogRuleset, kLogNotice);
        return EShippedRulesetResult::Installed;
    }

    // An unreadable copy gives -1, which is below any shippedRelease that gets this far, so it
    // passes the two tests below and reaches the repair. With 3012 shipped, 3012 and 3013 are kept
    // and 3009 is updated.
    const int installedRelease = CRulesetInstaller::readArchiveRelease(target);
    if (installedRelease == shippedRelease)
        return EShippedRulesetResult::KeptSame;
    if (installedRelease > shippedRelease)
        return EShippedRulesetResult::KeptNewer;
    if (installedRelease < 0)
    {
        // Kept aside rather than lost: whatever it held may still be of use to its owner.
        const std::string aside = target + ".broken";
        // The target is overwritten only after this copy has succeeded; otherwise the owner's only
        // copy would be lost.
        if (!copyFileReplacing(target, aside))
        {
            logMessage("Unable to keep the damaged ruleset archive aside (" + aside + ")", kLogRuleset,
                       kLogError);
            return EShippedRulesetResult::Failed;
        }
        if (!copyArchive(shipped, target))
            return EShippedRulesetResult::Failed;
        logMessage("Damaged ruleset archive kept as " + aside + "; shipped ruleset installed (" + described +
                       ")",
                   kLogRuleset, kLogWarning);
        return EShippedRulesetResult::Repaired;
    }
    if (!copyArchive(shipped, target))
        return EShippedRulesetResult::Failed;
    logMessage("Shipped ruleset updated (" + described + ", was " + releaseText(installedRelease) + ")",
               kLogRuleset, kLogNotice);
    return EShippedRulesetResult::Updated;
}
} // namespace

int CRulesetInstaller::readArchiveRelease(const std::string& archivePath)
{
    CDataFilePtr file = openArchiveDataFile("base.xml", archivePath);
    if (!file)
        return -1;
    CDataNodePtr root = parseXmlText(file->getText(), archivePath + "/base.xml");
    if (!root)
        return -1;
    // A base.xml without the attribute passes null here and gives 0, so it still counts as
    // readable.
    return CRulesetManager::readReleaseText(root->getAttribute("release"));
}

std::vector<SShippedRuleset> CRulesetInstaller::installShipped(const std::string& shippedFolder,
                                                               const std::string& dataRulesetsFolder)
{
    std::vector<SShippedRuleset> results;
    std::vector<std::string> entries = listFolder(shippedFolder);
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries)
    {
        if (!isPakName(entry) || !isPlainFile(shippedFolder + entry))
            continue;
        std::string name = entry.substr(0, entry.size() - (sizeof(kPakSuffix) - 1));
        // A failure is recorded like any other result, and the remaining archives are still
        // handled.
        results.push_back({name, installOne(name, shippedFolder + entry, dataRulesetsFolder)});
    }
    return results;
}
