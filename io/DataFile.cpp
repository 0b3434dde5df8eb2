/*
 * Loads, saves and serves content files, taking them from plain folders or from zip archives
 * depending on the session's role. The open functions choose a source, have the name checked and
 * fill a CDataFile, or return null. Saving writes a whole file beside the old one, and adding to
 * an archive rewrites the archive the same way through CAtomicFile. CServedFile instead hands out
 * pieces of a file by offset, from an open disk file or from an entry already read into memory.
 * The digest of an archive is built from the contents of its entries, not from the archive's own
 * bytes.
 */
#include "io/DataFile.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "base/Sha1.h"
#include "io/ArchiveFile.h"
#include "io/AtomicFile.h"
#include "io/FileUtil.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>

CSeam<IContentFileSource>& contentFileSourceSeam()
{
    // Built on the first call, so code that runs during static initialisation elsewhere can
    // already use it. It may hold no source, which openRulesetDataFile() tests for.
    static CSeam<IContentFileSource> seam;
    return seam;
}

namespace
{
// Entry names from outside: normalised, and refused (logged) when they could climb out of a folder.
bool safeEntryName(const std::string& name, std::string& out)
{
    // An empty name simply finds nothing.
    return !name.empty() && joinSafePath("", name, out, kLogRuntime);
}

bool isHosting()
{
    return gSession.isHosting();
}

bool isClientMode()
{
    return gSession.isClientMode();
}

CDataFilePtr readDiskFile(const std::string& path)
{
    auto file = std::make_unique<CDataFile>();
    if (!file->readFile(path))
        return nullptr;
    return file;
}

// A relative name below a base folder; folder content written on Windows may differ in letter case.
// An empty name finds nothing; an unsafe one is refused and logged.
bool resolveBelow(const std::string& base, const std::string& name, std::string& path)
{
    std::string relative;
    if (name.empty())
        return false;
    if (!normaliseRelativePath(name, relative))
    {
        joinSafePath(base, name, path, kLogRuntime); // logs the refusal
        return false;
    }
    // The name is already normalised here, so the search for a differently cased match starts from
    // a relative path that cannot climb out of the base.
    path = resolvePathIgnoringCase(base, relative);
    return true;
}

CDataFilePtr readDiskFileBelow(const std::string& base, const std::string& name)
{
    std::string path;
    return resolveBelow(base, name, path) ? readDiskFile(path) : nullptr;
}
} // namespace

CDataFile::CDataFile() = default;
CDataFile::~CDataFile() = default;

// The new bytes are gathered in a local buffer and the members are replaced only after a complete
// read, so a failed call leaves the earlier contents, size and digest as they were.
bool CDataFile::readFile(const std::string& path)
{
    uint64_t expected = 0;
    FILE* file = openRegularFile(path, &expected);
    if (!file)
        return false;
    if (expected > kMaxDataFileSize)
    {
        fclose(file);
        return false;
    }
    // One byte more than the file holds, for a closing zero that text parsers can stop at: a
    // 5-byte file gets 6 bytes with bytes[5] = 0. The non-throwing new turns lack of memory into
    // an ordinary failed read.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[expected + 1]);
    if (!bytes)
    {
        fclose(file);
        return false;
    }
    // The size was taken at opening, so a file cut short since then gives fewer bytes and counts
    // as failed. An empty file skips the read and succeeds with just the closing zero.
    size_t got = expected ? fread(bytes.get(), 1, expected, file) : 0;
    bool failed = got != expected || ferror(file);
    fclose(file);
    if (failed)
        return false;
    bytes[expected] = 0;
    m_buffer = std::move(bytes);
    m_size = uint32_t(expected);
    // An all-zero digest means "not computed"; every method that replaces the buffer has to reset
    // it, or getDigest() would go on returning the hash of the old bytes.
    std::memset(m_digest, 0, sizeof m_digest);
    return true;
}

// Needs the archive path set beforehand. The archive is closed whether or not the entry was found,
// and the members change only on success. The lookup uses the normalised name, while m_name keeps
// the name as the caller gave it.
bool CDataFile::readArchiveEntry(const std::string& entryName)
{
    if (m_archivePath.empty())
        return false;
    std::string lookup;
    if (!safeEntryName(entryName, lookup))
        return false;
    void* archive = openArchiveForReading(m_archivePath);
    if (!archive)
        return false;
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
    bool ok =
        locateArchiveEntry(archive, lookup) && readCurrentArchiveEntry(archive, m_archivePath, bytes, size);
    closeArchiveForReading(archive);
    if (!ok)
        return false;
    m_buffer = std::move(bytes);
    m_size = size;
    m_name = entryName;
    std::memset(m_digest, 0, sizeof m_digest);
    return true;
}

// Computes the SHA-1 on the first call and keeps it until the buffer is replaced. The pointer
// leads into this object, so it must not outlive it, and a later load overwrites the 20 bytes it
// shows.
const uint8_t* CDataFile::getDigest()
{
    static const uint8_t kZero[20] = {};
    if (std::memcmp(m_digest, kZero, sizeof m_digest) == 0)
        computeSha1(m_buffer.get(), m_size, m_digest);
    return m_digest;
}

void CDataFile::setBuffer(const void* bytes, uint32_t count)
{
    // The sum is made in 64 bits, since a count of 0xffffffff plus one would wrap to 0 in 32. The
    // trailing parentheses zero the block, which supplies the closing zero and, for null bytes, a
    // buffer of zeros. The old buffer is freed here, before the copy, so bytes must not point into
    // it.
    m_buffer.reset(new uint8_t[uint64_t(count) + 1]());
    if (bytes && count)
        std::memcpy(m_buffer.get(), bytes, count);
    m_size = count;
    std::memset(m_digest, 0, sizeof m_digest);
}

// Takes the buffer over without copying or checking it. No closing zero is added: a caller whose
// readers rely on one must allocate size + 1 bytes and set the last itself.
void CDataFile::adoptBuffer(std::unique_ptr<uint8_t[]> bytes, uint32_t size)
{
    m_buffer = std::move(bytes);
    m_size = size;
    std::memset(m_digest, 0, sizeof m_digest);
}

void CDataFile::setContents(const std::string& text)
{
    setBuffer(text.data(), uint32_t(text.size()));
}

bool CDataFile::writeToDisk(const std::string& path)
{
    // Written beside the old file and renamed over it, so a failed save keeps the old one.
    if (!createDirectoriesForPath(path) || !writeFileAtomically(path, m_buffer.get(), m_size))
    {
        logSaveError(path);
        return false;
    }
    return true;
}

// Chooses among three places: the campaign folder when hosting, the client's cache archive for
// campaign files otherwise, and the data folder for the rest. campaignPrefix matters only for the
// cache, where "notes.xml" becomes the entry "campaign/notes.xml". For the folders, a name that
// joinSafePath() refuses ends the save before anything is written.
bool CDataFile::save(const std::string& name, bool campaign, bool campaignPrefix)
{
    std::string path;
    if (campaign && isHosting())
    {
        return joinSafePath(gSession.getCampaignFolder(), name, path, kLogRuntime) && writeToDisk(path);
    }
    if (campaign)
        return saveToArchive(campaignPrefix ? "campaign/" + name : name,
                             gSession.getClientCacheArchivePath());
    return joinSafePath(gDataDir, name, path, kLogRuntime) && writeToDisk(path);
}

bool CDataFile::saveToCache(const std::string& entryName, const std::string& cacheName)
{
    return saveToArchive(entryName, gSession.getClientCacheFolder() + encodeFileName(cacheName) + ".dat");
}

bool CDataFile::saveToArchive(const std::string& entryName, const std::string& archivePath)
{
    return saveEntryToArchive(entryName, archivePath,
                              [this](const std::string& name, const std::string& archive)
                              { return writeArchiveWithEntry(archive, name, m_buffer.get(), m_size); });
}

// The entry comes from the file at sourcePath, read in blocks by the archive writer; this object's
// own buffer plays no part, so large files need not be loaded first.
bool CDataFile::saveFileToArchive(const std::string& sourcePath, const std::string& entryName,
                                  const std::string& archivePath)
{
    return saveEntryToArchive(entryName, archivePath,
                              [&sourcePath](const std::string& name, const std::string& archive)
                              { return writeArchiveWithFileEntry(archive, name, sourcePath); });
}

// The shared frame of both archive saves: it checks the entry name, makes the folders, lets the
// callback do the writing and logs any failure. The callback receives the normalised name, so that
// is what the archive stores, while the log shows the name as asked for.
bool CDataFile::saveEntryToArchive(const std::string& entryName, const std::string& archivePath,
                                   const std::function<bool(const std::string&, const std::string&)>& write)
{
    bool ok = false;
    std::string name;
    // Cleared so that the message below cannot blame an error left over from earlier work; a
    // refused name, for instance, may set none, and then the bracketed reason is left out.
    errno = 0;
    if (safeEntryName(entryName, name) && !archivePath.empty() && createDirectoriesForPath(archivePath))
        ok = write(name, archivePath);
    if (!ok)
    {
        // Taken before the message is put together, because building strings may allocate and
        // change errno.
        const int error = errno;
        // The cache lies in the data folder: what the user can mend is that folder.
        logMessage("Unable to save file (" + entryName + ") to the cache " + archivePath +
                       (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string()) +
                       ": make the data folder one you can write to and join again.",
                   kLogRuntime, kLogError);
    }
    return ok;
}

CDataFilePtr openDiskDataFile(const std::string& path, bool absolute)
{
    // An absolute path is opened exactly as given, without the name check or the search ignoring
    // case, so it is for paths the program made itself. Other paths are resolved below the data
    // folder.
    if (absolute)
        return path.empty() ? nullptr : readDiskFile(path);
    return readDiskFileBelow(gDataDir, path);
}

// A null path becomes an empty one, which finds nothing in either mode.
CDataFilePtr openDiskDataFile(const char* path, bool absolute)
{
    return openDiskDataFile(std::string(path ? path : ""), absolute);
}

CDataFilePtr openArchiveDataFile(const std::string& entryName, const std::string& archivePath)
{
    if (archivePath.empty())
        return nullptr;
    auto file = std::make_unique<CDataFile>();
    file->setArchivePath(archivePath);
    if (!file->readArchiveEntry(entryName))
        return nullptr;
    return file;
}

CDataFilePtr openArchiveDataFile(const char* entryName, const char* archivePath)
{
    return openArchiveDataFile(std::string(entryName ? entryName : ""),
                               std::string(archivePath ? archivePath : ""));
}

// The host reads the live campaign folder; everyone else reads the copy in the client cache, where
// the same file lies under "campaign/". This mirrors save() with campaignPrefix set.
CDataFilePtr openCampaignDataFile(const std::string& name)
{
    if (isHosting())
    {
        return readDiskFileBelow(gSession.getCampaignFolder(), name);
    }
    return openArchiveDataFile("campaign/" + name, gSession.getClientCacheArchivePath());
}

CDataFilePtr openCampaignDataFile(const char* name)
{
    return openCampaignDataFile(std::string(name ? name : ""));
}

CDataFilePtr openModuleDataFile(const std::string& moduleName, const std::string& fileName)
{
    return contentFileSourceSeam()->openModuleFile(moduleName, fileName);
}

CDataFilePtr openModuleDataFile(const char* moduleName, const char* fileName)
{
    return openModuleDataFile(std::string(moduleName ? moduleName : ""),
                              std::string(fileName ? fileName : ""));
}

CDataFilePtr openPortraitDataFile(const std::string& name, bool campaign)
{
    if (campaign)
    {
        if (isHosting())
        {
            return readDiskFileBelow(gSession.getCampaignFolder() + "portraits/", name);
        }
        return openArchiveDataFile("campaign/portraits/" + name, gSession.getClientCacheArchivePath());
    }
    std::string entry, pack;
    // "orc.png@beasts" means the entry "orc.png" in portraits/beasts.ppk. The pack name goes
    // through resolveBelow(), so it cannot leave the portraits folder, and the entry name is
    // checked later by readArchiveEntry(). Campaign portraits returned above, so an "@" in their
    // names has no special meaning.
    if (splitModulePath(name, entry, pack))
    {
        std::string archive;
        if (!resolveBelow(gDataDir + "portraits/", pack + ".ppk", archive))
            return nullptr;
        return openArchiveDataFile(entry, archive);
    }
    return readDiskFileBelow(gDataDir + "portraits/", name);
}

CDataFilePtr openPortraitDataFile(const char* name, bool campaign)
{
    return openPortraitDataFile(std::string(name ? name : ""), campaign);
}

// Looks in a fixed order and stops at the first hit: the extension being loaded, then one ruleset,
// then launcher.pak, the last only while the net mode is kNetModeNone. With no content source
// installed, only that last step is left. Null means no step had the file.
CDataFilePtr openRulesetDataFile(const std::string& name)
{
    if (!contentFileSourceSeam().get())
        return gSession.getNetMode() == kNetModeNone ? openArchiveDataFile(name, gProgramDir + "launcher.pak")
                                                     : nullptr;
    std::string text;
    const std::string& extension = gSession.getLoadingExtensionName();
    bool found = false;
    if (!extension.empty())
    {
        found = contentFileSourceSeam()->readExtensionFile(extension, name, text);
        // Only files found in an extension are recorded, and only with host rights; one that falls
        // back to the ruleset is not noted as loaded.
        if (found && contentFileSourceSeam()->hasHostRights())
            gSession.addLoadedFile(name);
    }
    // The content being loaded, else the session's ruleset (the launcher's content in the launcher); an
    // extension without the file falls back to the ruleset's.
    if (!found)
    {
        std::string ruleset = gSession.getLoadingRulesetName();
        if (ruleset.empty())
            ruleset = gSession.getNetMode() == kNetModeNone ? "launcher" : gSession.getRulesetName();
        found = contentFileSourceSeam()->readRulesetFile(ruleset, name, text);
    }
    if (!found)
        return gSession.getNetMode() == kNetModeNone ? openArchiveDataFile(name, gProgramDir + "launcher.pak")
                                                     : nullptr;
    auto file = std::make_unique<CDataFile>();
    file->setContents(text);
    return file;
}

CDataFilePtr openRulesetDataFile(const char* name)
{
    return openRulesetDataFile(std::string(name ? name : ""));
}

CDataFilePtr openTokenDataFile(const std::string& name)
{
    if (isClientMode())
        return openArchiveDataFile("tokens/" + name, gSession.getClientCacheArchivePath());
    return readDiskFileBelow(gDataDir + "tokens/", name);
}

CDataFilePtr openTokenDataFile(const char* name)
{
    return openTokenDataFile(std::string(name ? name : ""));
}

namespace
{
// Whether the path, links followed, names something inside the base folder (links followed).
bool staysInside(const std::string& base, const std::string& path)
{
    std::error_code error;
    // canonical() follows links and fails for a path that does not exist, so a missing file also
    // gives false. The caller has to tell that case apart from a real escape.
    const std::filesystem::path root = std::filesystem::canonical(base, error);
    if (error)
        return false;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    if (error)
        return false;
    // Compares whole path components, not characters: /data/tokens2/a is not inside /data/tokens,
    // though the text begins the same. The root must be used up completely, and something must
    // remain after it, so the folder itself does not count as being inside.
    auto [inRoot, inReal] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    return inRoot == root.end() && inReal != real.end();
}
} // namespace

// Serves from memory: the size comes from the data, and a null pointer gives a file of size 0 from
// which readAt() returns nothing.
CServedFile::CServedFile(CDataFilePtr data) : m_data(std::move(data))
{
    m_size = m_data ? m_data->getSize() : 0;
}

CServedFile::~CServedFile()
{
    if (m_disk)
        fclose(m_disk);
}

std::unique_ptr<CServedFile> CServedFile::openDisk(const std::string& path)
{
    uint64_t size = 0;
    FILE* disk = openRegularFile(path, &size);
    if (!disk)
        return nullptr;
    std::unique_ptr<CServedFile> file(new CServedFile());
    // The object takes the stream before the size is checked, so the refusal below closes it
    // through the destructor.
    file->m_disk = disk;
    if (size > kMaxDataFileSize)
        return nullptr;
    // The size is fixed at opening. A file that grows later is still served only up to this
    // length, so offsets keep their meaning for the whole transfer.
    file->m_size = uint32_t(size);
    return file;
}

// Returns the number of bytes actually delivered, which may be less than asked. A request is cut
// at the end of the file: with a size of 100, offset 90 and count 50 give 10 bytes, and offset 100
// gives 0.
uint32_t CServedFile::readAt(uint64_t offset, void* bytes, uint32_t count) const
{
    if (offset >= m_size)
        return 0;
    count = uint32_t(std::min<uint64_t>(count, m_size - offset));
    if (!m_disk)
    {
        if (!m_data)
            return 0;
        std::memcpy(bytes, m_data->getBuffer() + offset, count);
        return count;
    }
    // Read by position: the stream's own position and buffer are never used.
    auto* target = static_cast<uint8_t*>(bytes);
    uint32_t got = 0;
    while (got < count)
    {
        // pread() may deliver part of the request, so the loop goes on from got. A signal only
        // repeats the call; end of file or an error stops it, and a file shortened since opening
        // therefore yields a short count.
        ssize_t n = pread(fileno(m_disk), target + got, count - got, off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += uint32_t(n);
    }
    return got;
}

CServedFilePtr openServedFile(EServedFolder folder, const std::string& name)
{
    const std::string base = folder == EServedFolder::Campaign ? gSession.getCampaignFolder()
                             : folder == EServedFolder::Tokens ? gDataDir + "tokens/"
                                                               : gDataDir + "portraits/";
    std::string entry, pack, path;
    // Only portraits can live in packs; in the other folders "@" is an ordinary character of the
    // file name.
    const bool packed = folder == EServedFolder::Portraits && splitModulePath(name, entry, pack);
    // A campaign folder may be unset; with an empty base the name would be resolved outside any
    // served folder, so it is refused first.
    if (base.empty() || !resolveBelow(base, packed ? pack + ".ppk" : name, path))
        return nullptr;
    // The name check covers only the text of the path; a link inside the folder could still point
    // elsewhere. For a packed portrait it is the pack's location that is tested, as the entry has
    // no path of its own on disk.
    if (!staysInside(base, path))
    {
        std::error_code error;
        // A missing file fails the test above as well and is an everyday request, so only a path
        // that exists is worth the warning.
        if (std::filesystem::exists(path, error))
        {
            const char* folderName = folder == EServedFolder::Campaign ? "campaign/"
                                     : folder == EServedFolder::Tokens ? "tokens/"
                                                                       : "portraits/";
            logMessage(std::string("File server: Refused '") + folderName + name +
                           "': it leads outside its folder",
                       kLogNetwork, kLogWarning);
        }
        return nullptr;
    }
    if (!packed)
        return CServedFile::openDisk(path);
    // The entry is unpacked whole and the archive closed again; readAt() then works on that copy.
    CDataFilePtr data = openArchiveDataFile(entry, path);
    return data ? std::make_unique<CServedFile>(std::move(data)) : nullptr;
}

namespace
{
// Copies the current entry of a reader into a writer without recompressing it.
bool copyEntryRaw(unzFile source, zipFile target)
{
    // The first call fetches only the numbers, among them the lengths of the name, extra field and
    // comment; the second fills strings of exactly those lengths.
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(source, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    // Encrypted entries cannot be carried over raw by the writer.
    if (info.flag & 1)
        return false;
    std::string name(info.size_filename, '\0');
    std::string centralExtra(info.size_file_extra, '\0');
    std::string comment(info.size_file_comment, '\0');
    if (unzGetCurrentFileInfo64(source, nullptr, name.data(), uLong(name.size()), centralExtra.data(),
                                uLong(centralExtra.size()), comment.data(), uLong(comment.size())) != UNZ_OK)
        return false;
    int method = 0, level = 0;
    // The final 1 asks for raw reading: the blocks come out still compressed, and method and level
    // are handed back so the new entry can be labelled the same way.
    if (unzOpenCurrentFile2(source, &method, &level, 1) != UNZ_OK)
        return false;
    bool ok = true;
    std::string localExtra;
    // An entry has two extra fields, one beside its data and one in the central directory, and
    // they may differ, so each is copied on its own. A null buffer asks only for the length.
    int localSize = unzGetLocalExtrafield(source, nullptr, 0);
    if (localSize > 0)
    {
        localExtra.assign(size_t(localSize), '\0');
        ok = unzGetLocalExtrafield(source, localExtra.data(), unsigned(localSize)) == localSize;
    }
    zip_fileinfo target_info = {};
    target_info.dosDate = info.dosDate;
    target_info.internal_fa = info.internal_fa;
    target_info.external_fa = info.external_fa;
    target_info.tmz_date.tm_sec = info.tmu_date.tm_sec;
    target_info.tmz_date.tm_min = info.tmu_date.tm_min;
    target_info.tmz_date.tm_hour = info.tmu_date.tm_hour;
    target_info.tmz_date.tm_mday = info.tmu_date.tm_mday;
    target_info.tmz_date.tm_mon = info.tmu_date.tm_mon;
    target_info.tmz_date.tm_year = info.tmu_date.tm_year;
    // Raw mode again, so the compressed bytes go in untouched. A plain size from 0xffffffff up
    // does not fit the ordinary 32-bit field and needs the zip64 form, which must be chosen before
    // any data is written.
    bool opened =
        ok && zipOpenNewFileInZip2_64(target, name.c_str(), &target_info, localExtra.data(),
                                      uInt(localExtra.size()), centralExtra.data(), uInt(centralExtra.size()),
                                      comment.empty() ? nullptr : comment.c_str(), method, level, 1,
                                      info.uncompressed_size >= 0xffffffffu) == ZIP_OK;
    ok = opened;
    uint64_t copied = 0;
    char block[65536];
    while (ok)
    {
        int n = unzReadCurrentFile(source, block, sizeof block);
        if (n < 0)
            ok = false;
        else if (n == 0)
            break;
        else
        {
            copied += uint64_t(n);
            ok = zipWriteInFileInZip(target, block, unsigned(n)) == ZIP_OK;
        }
    }
    // The count is of raw bytes, so it is held against the compressed size, not the plain one.
    if (ok && copied != info.compressed_size)
        ok = false;
    // An entry once opened is closed even after a failed copy, which is why the call stands before
    // "&& ok". The writer saw only compressed bytes and cannot work out the plain size and CRC, so
    // both are passed on from the source.
    if (opened)
        ok = zipCloseFileInZipRaw64(target, info.uncompressed_size, info.crc) == ZIP_OK && ok;
    ok = unzCloseCurrentFile(source) == UNZ_OK && ok;
    return ok;
}
} // namespace

namespace
{
bool rewriteArchiveWithEntry(const std::string& archivePath, const std::string& entryName,
                             const std::function<bool(zipFile)>& writeEntry)
{
    // The whole archive is written anew beside the old one, with every other entry copied as it is and
    // the entry added, then renamed over it: a crash or a full disk never leaves a damaged archive.
    const std::string realPath = archiveFilePath(archivePath);
    // An archive without entries counts as absent: minizip cannot open it, and there is nothing to
    // carry over.
    const bool exists = archiveFileExists(realPath) && !isEmptyArchive(realPath);
    unzFile source = exists ? openArchiveForReading(realPath) : nullptr;
    // An existing archive that cannot be read stops the save here; going on would replace it with
    // one holding only the new entry.
    if (exists && !source)
        return false;
    CAtomicFile rewritten(realPath);
    // An archive with entries keeps the form it has, whatever the caller's name says. Otherwise a
    // leading "+" decides, so "+cache.dat" starts out scrambled.
    bool scrambled = exists ? isArchiveScrambled(realPath) : archivePath.rfind('+', 0) == 0;
    zipFile target = nullptr;
    // minizip opens the temporary file by name, so the CAtomicFile's own stream stays unused; the
    // object provides the lock, the sync and the rename.
    if (rewritten.open())
        target = openArchiveForWriting((scrambled ? "+" : "") + rewritten.temporaryPath(), true);
    if (!target)
    {
        closeArchiveForReading(source);
        return false;
    }
    bool ok = true;
    if (source)
    {
        const std::string key = archiveLookupKey(entryName);
        std::string name;
        int status = unzGoToFirstFile(source);
        while (status == UNZ_OK && ok)
        {
            // Entries whose lookup key equals the new one are left out, so "Maps\A.png" gives way
            // to "maps/a.png", and so do repeated ones. All others are copied in their old order,
            // and the new entry comes last.
            ok = getCurrentArchiveEntryName(source, name) &&
                 (archiveLookupKey(name) == key || copyEntryRaw(source, target));
            status = unzGoToNextFile(source);
        }
        // The walk must have ended at the end of the list. Any other status means the directory
        // could not be read on, and accepting it would silently drop the remaining entries.
        ok = ok && status == UNZ_END_OF_LIST_OF_FILE;
        closeArchiveForReading(source);
    }
    ok = writeEntry(target) && ok;
    // Closing writes the central directory and releases the writer, so it runs even after a
    // failure and must come before commit(). When ok is false, the destructor of rewritten removes
    // the temporary file and the old archive stays.
    ok = closeArchiveForWriting(target) && ok;
    if (!ok)
    {
        logMessage("Unable to rewrite archive (" + realPath + ")", kLogRuntime, kLogError);
        return false;
    }
    return rewritten.commit();
}

} // namespace

bool writeArchiveWithEntry(const std::string& archivePath, const std::string& entryName, const uint8_t* bytes,
                           uint32_t size)
{
    return rewriteArchiveWithEntry(archivePath, entryName,
                                   [&](zipFile target)
                                   { return writeArchiveEntry(target, entryName, bytes, size); });
}

bool writeArchiveWithFileEntry(const std::string& archivePath, const std::string& entryName,
                               const std::string& sourcePath)
{
    return rewriteArchiveWithEntry(archivePath, entryName,
                                   [&](zipFile target)
                                   { return writeArchiveEntryFromFile(target, entryName, sourcePath); });
}

// Hashes what the entries contain, regardless of names, order, compression or scrambling. The
// caller provides room for CSHA1::kDigestSize bytes. They stay zero when the archive cannot be
// opened, except that one without entries gets the SHA-1 of no data, just as an empty set would
// give below.
void computeArchiveDigest(const std::string& archivePath, uint8_t* digest)
{
    std::memset(digest, 0, CSHA1::kDigestSize);
    unzFile archive = openArchiveForReading(archivePath);
    if (!archive)
    {
        if (isEmptyArchive(archivePath))
            computeSha1(nullptr, 0, digest);
        return;
    }
    // The set sorts the hex digests and keeps equal ones once: archives holding contents B, A, A
    // and A, B get the same result.
    std::set<std::string> digests;
    std::unique_ptr<uint8_t[]> block(new uint8_t[4096]);
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive))
    {
        // Entries too large to be read as files take no part either.
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.uncompressed_size > kMaxArchiveEntrySize || unzOpenCurrentFile(archive) != UNZ_OK)
            continue;
        CSHA1 sha;
        int n;
        while ((n = unzReadCurrentFile(archive, block.get(), 4096)) > 0)
            sha.update(block.get(), size_t(n));
        // A damaged entry (read error or CRC mismatch) takes no part.
        if (unzCloseCurrentFile(archive) != UNZ_OK || n < 0)
        {
            // Closing the entry's data does not move the position in the archive, so its name can
            // still be read for the log.
            std::string name;
            getCurrentArchiveEntryName(archive, name);
            logMessage("Damaged archive entry (" + name + ") in archive (" + archiveFilePath(archivePath) +
                           ")",
                       kLogRuntime, kLogError);
            continue;
        }
        sha.finish();
        uint8_t entryDigest[20];
        sha.getDigest(entryDigest);
        digests.insert(digestToHex(entryDigest));
    }
    closeArchiveForReading(archive);
    CSHA1 total;
    for (const std::string& text : digests)
        total.update(text.data(), text.size());
    total.finish();
    total.getDigest(digest);
}

// Splits at the first "@": "a@b@c" gives "a" and "b@c". Without one, the whole text goes to first,
// second is emptied and the result is false. Either part may be empty, as in "@b", which still
// returns true.
bool splitModulePath(const std::string& text, std::string& first, std::string& second)
{
    size_t at = text.find('@');
    if (at == std::string::npos)
    {
        first = text;
        second.clear();
        return false;
    }
    first = text.substr(0, at);
    second = text.substr(at + 1);
    return true;
}

// Walks the entries until comparePathPrefix() reports a match. False can also mean that no archive
// path was given or that the archive could not be opened.
bool archiveHasEntryPrefix(const std::string& prefix, const std::string& archivePath)
{
    if (archivePath.empty())
        return false;
    unzFile archive = openArchiveForReading(archivePath);
    if (!archive)
        return false;
    bool found = false;
    std::string name;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK && !found;
         status = unzGoToNextFile(archive))
        found = getCurrentArchiveEntryName(archive, name) && comparePathPrefix(prefix, name) == 0;
    closeArchiveForReading(archive);
    return found;
}
