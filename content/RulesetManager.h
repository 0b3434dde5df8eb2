// The ruleset registry, in the small form the application shell needs so far: the session's ruleset
// name and the release text written into saved files. The ruleset subsystem grows it. The facts it
// sets live in base/Session.h, where the layers below read them.
#pragma once

#include "base/Session.h"

#include <string>

class CRulesetManager
{
public:
    // The ruleset chosen for the session; empty in the launcher.
    const std::string& getSessionRulesetName() const { return gSession.getRulesetName(); }
    // Also records the ruleset's release text for the layers below.
    void setSessionRulesetName(const std::string& name);

    // The release text of a ruleset ("name:" when asked, its release, then "|" and each import's text);
    // empty outside a session or for an unknown ruleset.
    std::string getReleaseString(const std::string& rulesetName, bool withNames) const;

    // The ruleset whose definitions the loader is reading; empty otherwise.
    const std::string& getLoadingRulesetName() const { return gSession.getLoadingRulesetName(); }
    void setLoadingRulesetName(const std::string& name) { gSession.setLoadingRulesetName(name); }

    // Reads a file of a ruleset. Until rulesets are discovered, a ruleset is its folder under
    // "rulesets/" in the data directory.
    static bool openRulesetFile(const std::string& rulesetName, const std::string& fileName,
                                std::string& text);

    // The compatibility version of the session's ruleset (major * 1000 + minor); 3003 by default.
    int getCurrentVersion() const { return gSession.getRulesetVersion(); }
    void setCurrentVersion(int version) { gSession.setRulesetVersion(version); }
};

extern CRulesetManager gRulesetManager;
