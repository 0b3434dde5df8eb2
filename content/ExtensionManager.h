// The extensions found in the data directory's "extensions/" folder (folders and ".ext" archives):
// their records from "extension.xml", the list chosen for a session ordered by load order, dependencies
// and exclusion groups, the extensions a host announced, loading their definitions after the ruleset's,
// the files each loaded extension read (offered to joining clients), the campaign's
// "extensionstate.xml", and the Extension script package.
#pragma once

#include "base/Session.h"
#include "script/ScriptBase.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CNetMessage;
struct SAnnouncedFile;

enum class EExtensionKind
{
    Folder = 0,
    Archive = 1,
};

struct SExtensionAnnouncement
{
    std::string text;
    std::string font;
    std::string icon;
};

class CExtension
{
public:
    // Fills the record from "extension.xml"; false only when the file cannot be opened.
    bool readProperties(const std::string& key, const std::string& prefix, const std::string& fileName,
                        EExtensionKind kind);
    void clearFiles() { m_files.clear(); }
    void collectFiles(std::vector<CNetMessage>& out, std::vector<SAnnouncedFile>& files) const;

    std::string m_key;
    std::string m_displayName;
    std::string m_description;
    std::string m_author;
    std::string m_versionText;
    int32_t m_version = 0;
    int32_t m_rootVersion = 3003;
    int32_t m_loadOrder = 0;
    std::set<std::string> m_exclusionGroups;
    std::map<std::string, std::pair<int, int>> m_extensionDependencies;
    std::map<std::string, std::pair<int, int>> m_rulesetDependencies;
    std::vector<SExtensionAnnouncement> m_announcements;
    EExtensionKind m_kind = EExtensionKind::Folder;
    std::string m_source;
    std::set<std::string> m_files;
};

class CExtensionManager : public CScriptBase
{
public:
    CExtensionManager();
    ~CExtensionManager() override;

    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    // Creates the face and publishes it as the global package "Extension".
    void publishScriptPackage();

    // The extension whose definitions the loader is reading; empty otherwise.
    const std::string& getLoadingExtensionName() const { return gSession.getLoadingExtensionName(); }
    void setLoadingExtensionName(const std::string& name) { gSession.setLoadingExtensionName(name); }

    // Rebuilds the records from disk and empties the loading list and the host extension list.
    static void discoverExtensions();
    static void addDiscoveredExtension(const std::string& key, const std::string& prefix,
                                       const std::string& fileName, EExtensionKind kind);
    static CExtension* findExtension(const std::string& name);
    static const std::map<std::string, CExtension>& extensions();
    static std::string getExtensionPath(const std::string& name);
    static EExtensionKind getExtensionKind(const std::string& name);

    // Reads a file of an extension (a client's cache of the host's files first). False, text untouched,
    // when a name is unsafe or nothing has the file. Source, when given, receives the file on disk the
    // bytes came from (the archive, for an archive).
    static bool openExtensionFile(const std::string& extensionName, const std::string& path,
                                  std::string& text, std::string* source = nullptr);

    static void setLoadingList(const std::vector<std::string>& names);
    static bool compareLoadOrder(const std::string& a, const std::string& b);
    static bool addToLoadingList(const std::string& name);
    static const std::vector<std::string>& getLoadingList();
    // The host announces its extensions in the order it loaded them (a dependency before what needs it):
    // they are kept in that order, each name once, so that every side runs the same onInit order.
    static void addHostExtension(const std::string& name, int32_t loadOrder);
    static const std::vector<std::pair<std::string, int32_t>>& getHostExtensions();
    static void clearExtensionFiles();
    static void loadExtensions();
    static int getLoadingExtensionVersion();
    static void addLoadingExtensionFile(const std::string& path);
    // A file read for the named extension outside its definition load (its scripts).
    static void addExtensionFile(const std::string& extensionName, const std::string& path);

    static void readCachedExtensionState(const std::string& campaignName);
    static void readExtensionState(const std::string& campaignName, std::set<std::string>& names);
    // The text of "extensionstate.xml" for this role, and its save into the campaign (host) or the
    // cache of the host's campaign (client).
    static std::string buildExtensionState();
    static bool saveExtensionState();

    // Host: one "CNDCR" per recorded file of every loading extension, built once for a session to keep.
    static void collectExtensionFiles(std::vector<CNetMessage>& out, std::vector<SAnnouncedFile>& files);
    static void buildCndcrMessage(CNetMessage& message, const std::string& extension, const std::string& path,
                                  const uint8_t* digest, int32_t size, int32_t loadOrder);
    // Client: records the host's extension and, when the file must be fetched, asks the host's file
    // server for it; the announced size, or 0 when the message is ignored.
    static int32_t handleCNDCR(CNetMessage& message, bool& needsDownload);
    static void deliverAnnouncements(const std::string& user);
};

extern CExtensionManager gExtensionManager;
