// The ruleset registry, in the small form the application shell needs so far: the session's ruleset
// name and the release text written into saved files. The ruleset subsystem grows it.
#pragma once

#include <string>

class CRulesetManager
{
public:
    // The ruleset chosen for the session; empty in the launcher.
    const std::string& getSessionRulesetName() const { return m_sessionRulesetName; }
    void setSessionRulesetName(const std::string& name) { m_sessionRulesetName = name; }

    // The release text of a ruleset ("name:" when asked, its release, then "|" and each import's text);
    // empty outside a session or for an unknown ruleset.
    std::string getReleaseString(const std::string& rulesetName, bool withNames) const;

    // The ruleset whose definitions the loader is reading; empty otherwise.
    const std::string& getLoadingRulesetName() const { return m_loadingRulesetName; }
    void setLoadingRulesetName(const std::string& name) { m_loadingRulesetName = name; }

    // Reads a file of a ruleset. Until rulesets are discovered, a ruleset is its folder under
    // "rulesets/" in the data directory.
    static bool openRulesetFile(const std::string& rulesetName, const std::string& fileName, std::string& text);

    // The compatibility version of the session's ruleset (major * 1000 + minor); 3003 by default.
    int getCurrentVersion() const { return m_currentVersion; }
    void setCurrentVersion(int version) { m_currentVersion = version; }

private:
    std::string m_sessionRulesetName;
    int m_currentVersion = 3003;
    std::string m_loadingRulesetName;
};

extern CRulesetManager gRulesetManager;
