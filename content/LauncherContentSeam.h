// What the launcher reads of the discovered rulesets and extensions and of campaigns' extension
// choices. The ruleset and extension managers provide it; app/ installs the implementation.
#pragma once

#include "base/Seam.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct SLauncherRuleset
{
    std::string name;
    int release = 0; // major * 1000 + minor
    std::string description;
    std::string author;
    std::string website;
    std::vector<std::string> replaces;
};

struct SLauncherExtension
{
    std::string key;
    std::string name;
    std::string author;
    std::string description;
    double version = 0;
    int loadOrder = 0;
    // Ruleset name -> (min release, max release); extension name -> (min version, max version).
    std::map<std::string, std::pair<double, double>> rulesetDependencies;
    std::map<std::string, std::pair<double, double>> extensionDependencies;
    std::set<std::string> exclusionGroups;
};

class ILauncherContent
{
public:
    virtual ~ILauncherContent() = default;
    // In the ruleset map's order.
    virtual std::vector<SLauncherRuleset> getRulesets() = 0;
    // In key order.
    virtual std::vector<SLauncherExtension> getExtensions() = 0;
    // A file of the ruleset itself (imports not searched).
    virtual bool openRulesetFile(const std::string& ruleset, const std::string& file, std::string& bytes) = 0;
    // The extensions a campaign chose last ("extensionstate.xml").
    virtual std::set<std::string> readExtensionState(const std::string& campaign) = 0;
    // Fills the host extension list from a campaign cached from a host.
    virtual void readCachedExtensionState(const std::string& campaign) = 0;
    // The extensions to load with the next session.
    virtual void setLoadingList(const std::vector<std::string>& extensions) = 0;
    // The campaigns cached from hosts: folder name -> ruleset name.
    virtual std::map<std::string, std::string> scanCachedCampaigns() = 0;
};

CSeam<ILauncherContent>& launcherContentSeam();
