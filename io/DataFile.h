// Every file the system reads is held whole in memory as a CDataFile: read from disk, from an entry of
// a zip archive, or from a client's cache of the host's files. The factories below find each kind of
// content; names from outside pass the safe-path gate first.
#pragma once

#include "base/Seam.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

class CDataFile
{
public:
    CDataFile();
    virtual ~CDataFile();
    CDataFile(const CDataFile&) = delete;
    CDataFile& operator=(const CDataFile&) = delete;

    bool readFile(const std::string& path);
    // Reads the entry of the archive named by the archive path; fails on a damaged entry.
    bool readArchiveEntry(const std::string& entryName);
    const uint8_t* getDigest();
    void setBuffer(const void* bytes, uint32_t count);
    void setContents(const std::string& text);
    // Takes over a buffer of size + 1 bytes whose last byte is zero.
    void adoptBuffer(std::unique_ptr<uint8_t[]> bytes, uint32_t size);

    bool save(const std::string& name, bool campaign, bool campaignPrefix);
    bool writeToDisk(const std::string& path);
    bool saveToCache(const std::string& entryName, const std::string& cacheName);
    bool saveToArchive(const std::string& entryName, const std::string& archivePath);
    // As saveToArchive, with the entry's bytes read from a file in blocks instead of held in memory.
    static bool saveFileToArchive(const std::string& sourcePath, const std::string& entryName,
                                  const std::string& archivePath);

    // The bytes followed by one zero byte (so text reads as a C string); null only before a read.
    const uint8_t* getBuffer() const { return m_buffer.get(); }
    const char* getText() const { return m_buffer ? reinterpret_cast<const char*>(m_buffer.get()) : ""; }
    uint32_t getSize() const { return m_size; }
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const std::string& getArchivePath() const { return m_archivePath; }
    void setArchivePath(const std::string& path) { m_archivePath = path; }

private:
    static bool saveEntryToArchive(const std::string& entryName, const std::string& archivePath,
                                   const std::function<bool(const std::string&, const std::string&)>& write);

    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_size = 0;
    std::string m_name;
    std::string m_archivePath;
    uint8_t m_digest[20] = {};
};

using CDataFilePtr = std::unique_ptr<CDataFile>;

// Disk files larger than this are not read (sizes are 32-bit).
constexpr uint64_t kMaxDataFileSize = uint64_t(1) << 30;

CDataFilePtr openDiskDataFile(const std::string& path, bool absolute);
CDataFilePtr openDiskDataFile(const char* path, bool absolute);
CDataFilePtr openArchiveDataFile(const std::string& entryName, const std::string& archivePath);
CDataFilePtr openArchiveDataFile(const char* entryName, const char* archivePath);
CDataFilePtr openCampaignDataFile(const std::string& name);
CDataFilePtr openCampaignDataFile(const char* name);
CDataFilePtr openModuleDataFile(const std::string& moduleName, const std::string& fileName);
CDataFilePtr openModuleDataFile(const char* moduleName, const char* fileName);
CDataFilePtr openPortraitDataFile(const std::string& name, bool campaign);
CDataFilePtr openPortraitDataFile(const char* name, bool campaign);
CDataFilePtr openRulesetDataFile(const std::string& name);
CDataFilePtr openRulesetDataFile(const char* name);
CDataFilePtr openTokenDataFile(const std::string& name);
CDataFilePtr openTokenDataFile(const char* name);
// What the host's file server reads for a peer: the campaign folder, the token folder and the portrait
// folder (a pack's entry as "entry@pack"), as the openers above, but only a file whose real path (links
// followed) lies inside its folder's real path; the folder itself may be a link.
enum class EServedFolder
{
    Campaign,
    Tokens,
    Portraits,
};

// A file the host's file server sends: a disk file is read in blocks as the reply goes out, never whole
// into memory; an entry of a portrait pack (or any content already in memory) is held whole. What goes
// out is the file as it was when opened: the host saves a file by writing it anew beside the old one
// and renaming it over it, which leaves the open file as it was.
class CServedFile
{
public:
    explicit CServedFile(CDataFilePtr data);
    ~CServedFile();
    CServedFile(const CServedFile&) = delete;
    CServedFile& operator=(const CServedFile&) = delete;

    // Null when the file cannot be opened or is larger than kMaxDataFileSize.
    static std::unique_ptr<CServedFile> openDisk(const std::string& path);
    uint32_t getSize() const { return m_size; }
    // Copies up to count bytes from the offset on; fewer only at the end, or when the disk file became
    // shorter than it was when opened (or could not be read).
    uint32_t readAt(uint64_t offset, void* bytes, uint32_t count) const;

private:
    CServedFile() = default;

    CDataFilePtr m_data;
    FILE* m_disk = nullptr;
    uint32_t m_size = 0;
};
using CServedFilePtr = std::unique_ptr<CServedFile>;

CServedFilePtr openServedFile(EServedFolder folder, const std::string& name);

// Adds the entry to the archive, or replaces the entry of that name (compared as lookups compare), by
// writing the archive anew and renaming it over the old one; false (nothing logged) leaves it as it was.
bool writeArchiveWithEntry(const std::string& archivePath, const std::string& entryName, const uint8_t* bytes,
                           uint32_t size);
// The same with the entry's bytes read from a file in blocks.
bool writeArchiveWithFileEntry(const std::string& archivePath, const std::string& entryName,
                               const std::string& sourcePath);
// SHA-1 over the sorted distinct hex digests of the entries; zero when the archive cannot be opened.
void computeArchiveDigest(const std::string& archivePath, uint8_t* digest);
// Splits at the first "@"; false (second part empty) when there is none.
bool splitModulePath(const std::string& text, std::string& first, std::string& second);
bool archiveHasEntryPrefix(const std::string& prefix, const std::string& archivePath);

// What the content-file openers need from the layers above: the files of modules (the module manager),
// host rights (the database manager's in-module-event exception to the network role), and the files of
// rulesets and extensions (the content layer). app/ installs the implementation.
class IContentFileSource
{
public:
    virtual ~IContentFileSource() = default;
    // A file of a module; null when there is none.
    virtual CDataFilePtr openModuleFile(const std::string& module, const std::string& name) = 0;
    virtual bool hasHostRights() = 0;
    // Read a file of a ruleset or an extension; false when it cannot be read.
    virtual bool readRulesetFile(const std::string& ruleset, const std::string& name, std::string& text) = 0;
    virtual bool readExtensionFile(const std::string& extension, const std::string& name,
                                   std::string& text) = 0;
};
CSeam<IContentFileSource>& contentFileSourceSeam();
