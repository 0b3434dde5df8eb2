// Facts about the running session that every layer reads: the network role, the session's ruleset and
// its version, the content being loaded, the campaign and its folders, and the files scripts came from.
// Only content/, network/ and app/ write them (and tests, which stand in for those).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

enum ENetMode
{
    kNetModeNone = 0,  // the launcher
    kNetModeLocal = 1, // playing alone
    kNetModeHost = 2,
    kNetModeClient = 3,     // client in game
    kNetModeClientJoin = 4, // client joining
};

class CSession
{
public:
    ENetMode getNetMode() const { return m_netMode; }
    void setNetMode(ENetMode mode) { m_netMode = mode; }
    bool isHosting() const { return m_netMode == kNetModeHost; }
    // A campaign hosted to be played alone: it takes no players.
    bool isPlayedAlone() const { return m_playedAlone; }
    void setPlayedAlone(bool alone) { m_playedAlone = alone; }
    // Why the last game ended without its user asking (the host ended it, or the connection to it was
    // lost), for the launcher to say once: taking it empties it.
    void setEndedBecause(const std::string& reason) { m_endedBecause = reason; }
    std::string takeEndedBecause() { return std::exchange(m_endedBecause, std::string()); }
    // A client in game or joining.
    bool isClientMode() const { return m_netMode == kNetModeClient || m_netMode == kNetModeClientJoin; }

    // The ruleset chosen for the session; empty in the launcher.
    const std::string& getRulesetName() const { return m_rulesetName; }
    void setRulesetName(const std::string& name) { m_rulesetName = name; }
    // The release text of the session's ruleset that saved files carry; empty when none is known.
    const std::string& getRulesetRelease() const { return m_rulesetRelease; }
    void setRulesetRelease(const std::string& text) { m_rulesetRelease = text; }
    // The compatibility version of the session's ruleset (major * 1000 + minor); 3003 by default.
    int getRulesetVersion() const { return m_rulesetVersion; }
    void setRulesetVersion(int version) { m_rulesetVersion = version; }

    // The ruleset and the extension whose definitions the loader is reading; empty otherwise.
    const std::string& getLoadingRulesetName() const { return m_loadingRulesetName; }
    void setLoadingRulesetName(const std::string& name) { m_loadingRulesetName = name; }
    const std::string& getLoadingExtensionName() const { return m_loadingExtensionName; }
    void setLoadingExtensionName(const std::string& name) { m_loadingExtensionName = name; }

    // The campaign's name (empty while none is open) and the same name made safe as a file name.
    void setCampaign(const std::string& name, const std::string& fileName);
    const std::string& getCampaignName() const { return m_campaignName; }
    // Data directory + "campaigns/" + the safe name + "/".
    std::string getCampaignFolder() const;
    // Data directory + "cache/" + the safe name + "/": a client's copy of the host's files.
    std::string getClientCacheFolder() const;
    // The client cache folder + "campaign.dat".
    std::string getClientCacheArchivePath() const;

    // The files that scripts were loaded from (the host offers them to joining clients). Each is also
    // handed to the hook, which records it with the ruleset or extension being loaded.
    void addLoadedFile(const std::string& fileName);
    void setLoadedFileHook(std::function<void(const std::string&)> hook)
    {
        m_loadedFileHook = std::move(hook);
    }
    const std::vector<std::string>& getLoadedFiles() const { return m_loadedFiles; }
    void clearLoadedFiles()
    {
        m_loadedFiles.clear();
        m_loadedFileSet.clear();
    }

private:
    ENetMode m_netMode = kNetModeNone;
    std::string m_rulesetName;
    std::string m_rulesetRelease;
    int m_rulesetVersion = 3003;
    bool m_playedAlone = false;
    std::string m_endedBecause;
    std::string m_loadingRulesetName;
    std::string m_loadingExtensionName;
    std::string m_campaignName;
    std::string m_campaignFileName;
    std::vector<std::string> m_loadedFiles;
    // The same names for the duplicate check (a ruleset reads thousands of files).
    std::set<std::string> m_loadedFileSet;
    std::function<void(const std::string&)> m_loadedFileHook;
};

extern CSession gSession;
