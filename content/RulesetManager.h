// The rulesets a user can play: one record per ruleset found in the data directory (a folder or a
// ".pak" archive) or the program directory, the launcher's own content, finding a file of a ruleset
// (the host cache, its own storage, then what it imports), and loading a ruleset after the rulesets
// it imports. The facts it settles for the session live in base/Session.h, where the layers below
// read them.
#pragma once

#include "base/Session.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CDataNode;
class CNetMessage;
struct SAnnouncedFile;

enum class ERulesetStorage
{
    Folder = 0,
    Archive = 1,
};

struct SRulesetAnnouncement
{
    std::string text;
    std::string font;
    std::string icon;
};

class CRuleset
{
public:
    // Fills the record from the ruleset's base.xml; false only when base.xml cannot be opened.
    bool readProperties(const std::string& name, const std::string& folder, const std::string& fileName,
                        ERulesetStorage storage);
    // Loads the rulesets it imports, then its own definitions; true when they loaded.
    bool load();
    void loadLogo(CDataNode& root);
    // Back to the state before loading (the description stays until the next discovery).
    void reset();
    // The archive digest of the source; all zero for a folder.
    void computeDigest();
    // Host: one "CNDBR" per file the ruleset read while loading, under the ruleset whose own storage
    // holds it (a file read from an import is announced under that import), each once per user.
    void collectFiles(std::vector<CNetMessage>& out, std::set<std::string>& announced,
                      std::vector<SAnnouncedFile>& files) const;

    std::string m_name;
    std::string m_description;
    std::string m_author;
    std::string m_website;
    int m_release = 0;
    int m_version = 3003;
    std::set<std::string> m_replaces;
    std::vector<SRulesetAnnouncement> m_announcements;
    bool m_loaded = false;
    ERulesetStorage m_storage = ERulesetStorage::Folder;
    // An archive's path; for the launcher's content also a folder's path. Empty for a ruleset folder.
    std::string m_source;
    uint8_t m_digest[20] = {};
    std::vector<std::string> m_imports;
    std::set<std::string> m_files;
    std::string m_characterDbRoot = "charsheet";
    std::string m_tokenRoot = "tokens";
};

class CRulesetManager
{
public:
    // The ruleset chosen for the session; empty in the launcher.
    const std::string& getSessionRulesetName() const { return gSession.getRulesetName(); }
    // Also records the ruleset's release text for the layers below.
    void setSessionRulesetName(const std::string& name);

    // The ruleset whose definitions are being read; empty otherwise.
    const std::string& getLoadingRulesetName() const { return gSession.getLoadingRulesetName(); }
    void setLoadingRulesetName(const std::string& name) { gSession.setLoadingRulesetName(name); }

    // In the launcher 3003; otherwise the version of the ruleset being loaded, else of the session's.
    int getCurrentVersion() const;
    // Overrides the version the layers below read (tests stand in for a loaded ruleset with it).
    void setCurrentVersion(int version) { gSession.setRulesetVersion(version); }

    // "major[.minor]" as major * 1000 + minor; text that does not start with a number gives 0.
    static int readReleaseText(const char* text);

    static void discoverRulesets();
    static void addRuleset(const std::string& name, const std::string& folder, const std::string& fileName,
                           ERulesetStorage storage);
    static void scanHostCacheRulesets();
    // The launcher's content: the archive "launcher.pak" of the program directory, or a folder.
    static void setLauncherRuleset(const std::string& source, ERulesetStorage storage);
    static CRuleset* findRuleset(const std::string& name);
    static const std::map<std::string, CRuleset>& rulesets();
    static std::string getRulesetSource(const std::string& name);

    // Reads a file of a ruleset (an empty name: the session's), with searchImports also from the rulesets
    // it imports. False, with text untouched, when the name or path is unsafe or nothing has the file.
    static bool openRulesetFile(const std::string& rulesetName, const std::string& path, std::string& text,
                                bool searchImports = true);

    // Loads the session's ruleset (the launcher's content in the launcher) with its imports.
    static bool loadRuleset(const std::string& name);
    // Every record back to not loaded.
    static void resetRulesets();

    static void setCharacterDbRoot(const std::string& rulesetName, const std::string& text);
    static void setTokenRoot(const std::string& rulesetName, const std::string& text);
    static std::string getCharacterDbRoot(const std::string& rulesetName);
    // "name:" when asked, the release as "major[.minor]", then "|" and each import's text with names.
    std::string getReleaseString(const std::string& rulesetName, bool withNames) const;
    static void addLoadingRulesetFile(const std::string& path);
    // A file read for the named ruleset outside its definition load (its scripts).
    static void addRulesetFile(const std::string& rulesetName, const std::string& path);

    // Host: one "CNDBR" per file of every loaded ruleset, for a joining user before the end of the campaign
    // data, and the record of each (where it was read from, what was announced).
    static void collectRulesetFiles(std::vector<CNetMessage>& out, std::vector<SAnnouncedFile>& files);
    // Client: a file announcement of the host; requests the file when the cache and the own copy lack
    // it or differ. The announced size when it was requested, else 0.
    static int32_t handleCNDBR(CNetMessage& message);
    // Client: a ruleset of the host's login reply; a ruleset not on this computer becomes known.
    static void addHostRuleset(const std::string& name, const std::string& source, const uint8_t* digest);
    // The folder names of the campaigns cached from hosts, each with the ruleset it was played with.
    static const std::map<std::string, std::string>& scanCachedCampaigns();
    // The announcements of the session's ruleset and its imports: to the user, or to the local chat.
    static void deliverAnnouncements(const std::string& user);
    // Host: the token folder of every loaded ruleset goes to the token library.
    static void scanTokenFolders();
};

extern CRulesetManager gRulesetManager;
