#include "content/RulesetManager.h"

#include "app/Globals.h"
#include "app/SafePath.h"
#include "app/Log.h"

#include <fstream>
#include <iterator>

CRulesetManager gRulesetManager;

std::string CRulesetManager::getReleaseString(const std::string& rulesetName, bool withNames) const
{
    // No ruleset records exist until rulesets are discovered; no release is known.
    (void)rulesetName;
    (void)withNames;
    return {};
}

bool CRulesetManager::openRulesetFile(const std::string& rulesetName, const std::string& fileName, std::string& text)
{
    std::string folder;
    std::string path;
    if (!joinSafePath(gDataDir + "rulesets/", rulesetName, folder, kLogRuleset) ||
        !joinSafePath(folder, fileName, path, kLogRuleset))
    {
        return false;
    }
    std::string relative;
    normaliseRelativePath(fileName, relative);
    std::ifstream in(resolvePathIgnoringCase(folder + "/", relative), std::ios::binary);
    if (!in)
    {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}
