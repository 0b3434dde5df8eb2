// The record of one module known to the session: what its "definition.xml" says, where its files lie
// (a folder or a ".mod" archive under "modules/"), which data files it has with their digests, its
// permission for players and its state on this peer. The module manager keeps one per module name.
#pragma once

#include "base/Flags.h"
#include "io/DataFile.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>

enum class EModuleSource : int32_t
{
    Folder = 0,
    Archive = 1,
};

// The data files of a module; the bits travel as they are in "MODSR".
enum class EModuleDataFile : int32_t
{
    None = 0,
    Db = 1,
    Client = 2,
    Common = 4,
    All = 7,
};
template <> inline constexpr bool kIsFlagSet<EModuleDataFile> = true;

enum class EModulePermission : int32_t
{
    Allow = 1,
    Disallow = -1,
};

// The digest slots of a record, in their order.
enum EModuleDigest
{
    kDigestCombined = 0,
    kDigestDb = 1,
    kDigestClient = 2,
    kDigestCommon = 3,
    kDigestCount = 4,
};

using ModuleDigest = std::array<uint8_t, 20>;

class CModule
{
public:
    // Fills the record from the module's files; true when the module is accepted for this session.
    bool readDefinition(const std::string& folderName, const std::string& directory,
                        const std::string& fileName, EModuleSource source);
    // One file of the module from its own folder or archive; null when it is missing or the relative
    // path would leave the module.
    CDataFilePtr openFile(const std::string& relativePath) const;
    void computeCombinedDigest();
    // The digest of the module's data files (db.xml, client.xml, common.xml) together: a folder module's
    // combined digest, and the stamp of the campaign's change file of any module, which a module packed
    // again with other pictures or another description keeps.
    ModuleDigest dataDigest() const;
    // Whether the module holds token images (scans the files).
    bool scanForTokens() const;
    // Host: registers the module's token images as token prototypes "<path>@<module>".
    void loadTokens() const;
    // Sets the permission and remembers it under the record's name.
    void setPermission(EModulePermission permission);
    // Whether players have anything to load: "client.xml" or "common.xml".
    bool hasPlayerData() const
    {
        return hasFlag(m_dataFiles, EModuleDataFile::Client | EModuleDataFile::Common);
    }
    const std::array<ModuleDigest, kDigestCount>& getDigests() const { return m_digests; }

    std::string m_name;
    std::string m_displayName;
    std::string m_category;
    std::string m_author;
    bool m_loaded = false;
    EModuleSource m_source = EModuleSource::Folder;
    std::string m_archivePath;
    std::string m_folderName;
    EModuleDataFile m_dataFiles = EModuleDataFile::None;
    EModulePermission m_permission = EModulePermission::Allow;
    bool m_announced = false;
    EModuleDataFile m_pendingDownloads = EModuleDataFile::None;
    // The host answered that the module has no thumbnail while it could send the module's files.
    bool m_thumbnailAbsent = false;
    bool m_installed = false;
    bool m_placeholder = false;
    bool m_hasTokens = false;
    std::array<ModuleDigest, kDigestCount> m_digests{};
    std::set<std::string> m_replaces;
    int32_t m_size = 0;
};

// The data files in the order a module's digests and bits name them.
struct SModuleDataFileName
{
    EModuleDataFile bit;
    EModuleDigest digest;
    const char* name;
};
inline constexpr SModuleDataFileName kModuleDataFiles[] = {
    {EModuleDataFile::Db, kDigestDb, "db.xml"},
    {EModuleDataFile::Client, kDigestClient, "client.xml"},
    {EModuleDataFile::Common, kDigestCommon, "common.xml"},
};
