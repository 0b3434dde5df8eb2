// The state of one module export: the module's definition texts, the trie of entries to export, the
// remap of exported campaign nodes to their paths in the module, the tokens met, and the ".mod" zip
// archive being written. The archive is built in a temporary file beside the old one and takes its
// place only when the whole export succeeded.
#pragma once

#include "database/DataBaseExportNodeSet.h"
#include "database/NodePathRemap.h"
#include "io/DataFile.h"

#include <map>
#include <memory>
#include <string>

class CAtomicFile;

// Where the exported tokens come from (the resource registry's token prototypes live above the
// database): the archive path of a prototype path (empty when such tokens are not exported), and the
// image bytes of a prototype.
class IExportTokenSource
{
public:
    virtual ~IExportTokenSource() = default;
    virtual std::string archivePathOf(const std::string& prototypePath) = 0;
    virtual CDataFilePtr openToken(const std::string& prototypePath) = 0;
};

// The script errors of an export; the driver raises them after closing the archive.
enum class EModuleExportError
{
    None,
    Definition,
    ThumbnailMissing,
    Thumbnail,
    Database,
    Tokens,
};
const char* moduleExportErrorText(EModuleExportError error);

class CDataBaseExportInfo
{
public:
    explicit CDataBaseExportInfo(IExportTokenSource* tokens = nullptr);
    virtual ~CDataBaseExportInfo();
    CDataBaseExportInfo(const CDataBaseExportInfo&) = delete;
    CDataBaseExportInfo& operator=(const CDataBaseExportInfo&) = delete;

    // Starts the archive "modules/<file name>[.mod]" in the data directory with "definition.xml" and
    // "thumbnail.png". False without an error when the archive cannot be made.
    bool createModuleArchive(EModuleExportError& error);
    std::string getExportTokenPath(const std::string& prototypePath);
    // Host only: the database entry, then the token files.
    bool writeModuleDatabase(EModuleExportError& error);
    bool writeArchiveFile(const std::string& name, const void* bytes, uint32_t size);
    // Puts the finished archive in place of the old file; false (logged) when that fails.
    bool commitArchive();

    CDataBaseExportNodeSet& getEntries() { return m_entries; }
    CNodePathRemap& getPathRemap() { return m_remap; }
    const std::string& getFileName() const { return m_fileName; }

    std::string m_name;
    std::string m_category;
    std::string m_author;
    std::string m_thumbnailPath;
    bool m_playerModule = false;
    // The script's name until createModuleArchive, then the archive's full path.
    std::string m_fileName;

private:
    bool writeDatabaseEntry();
    bool writeTokenFiles();

    IExportTokenSource* m_tokens;
    CDataBaseExportNodeSet m_entries;
    CNodePathRemap m_remap;
    std::map<std::string, std::string> m_tokenPaths;
    std::unique_ptr<CAtomicFile> m_target;
    void* m_archive = nullptr;
};
