#include "content/RulesetManager.h"

CRulesetManager gRulesetManager;

std::string CRulesetManager::getReleaseString(const std::string& rulesetName, bool withNames) const
{
    // No ruleset records exist until rulesets are discovered; no release is known.
    (void)rulesetName;
    (void)withNames;
    return {};
}
