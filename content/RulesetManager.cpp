#include "content/RulesetManager.h"

#include "content/ContentFile.h"

CRulesetManager gRulesetManager;

void CRulesetManager::setSessionRulesetName(const std::string& name)
{
    gSession.setRulesetName(name);
    gSession.setRulesetRelease(getReleaseString(name, false));
}

std::string CRulesetManager::getReleaseString(const std::string& rulesetName, bool withNames) const
{
    // No ruleset records exist until rulesets are discovered; no release is known.
    (void)rulesetName;
    (void)withNames;
    return {};
}

bool CRulesetManager::openRulesetFile(const std::string& rulesetName, const std::string& fileName,
                                      std::string& text)
{
    return readContentPackageFile("rulesets/", rulesetName, fileName, text);
}
