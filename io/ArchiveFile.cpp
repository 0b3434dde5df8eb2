/*
 * Reads and writes zip archives through minizip, on top of file callbacks that also handle a
 * scrambled form: a mark in front, then the zip with its bytes XORed. The callbacks undo the
 * scrambling and the shift by the mark, so minizip sees a plain zip. A reader opens a handle,
 * moves to an entry, reads it and gives the handle back to closeArchiveForReading. While a
 * CArchiveReadScope lives on the thread, handles given back can be kept for the next reader of the
 * same file. A writer opens, adds entries and must close, which completes the archive.
 */
#include "io/ArchiveFile.h"

#include "base/Log.h"
#include "io/FileUtil.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

namespace
{
struct SArchiveStream
{
    FILE* file;
    bool scrambled;
};

// XOR is its own inverse, so one function serves reading and writing. The result does not depend
// on a byte's position, so it works after a seek and on pieces of any length.
void scramble(uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        bytes[i] ^= kArchiveScrambleByte;
}

// A leading + in the name asks for a scrambled file and is not part of the file name. It matters
// only when a file is created; an existing file is judged by its mark.
voidpf ZCALLBACK openStream(voidpf, const void* filename, int mode)
{
    if (!filename)
        return nullptr;
    const char* name = static_cast<const char*>(filename);
    bool wantScramble = false;
    if (name[0] == '+')
    {
        wantScramble = true;
        ++name;
    }
    const char* fileMode = nullptr;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
        fileMode = "rb";
    else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
        fileMode = "r+b";
    else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        fileMode = "wb";
    if (!fileMode)
        return nullptr;
    // Archives are read only when they are regular files: a named pipe would be waited on.
    FILE* file = std::strcmp(fileMode, "rb") == 0 ? openRegularFile(name) : fopen(name, fileMode);
    if (!file)
        return nullptr;
    auto* stream = new (std::nothrow) SArchiveStream{file, false};
    if (!stream)
    {
        fclose(file);
        return nullptr;
    }
    // Covers r+b as well as rb, so entries added to a scrambled archive are scrambled too. After a
    // matching mark the file stands at offset 0 of the archive as minizip counts.
    if (fileMode[0] == 'r')
    {
        char mark[kArchiveMarkSize];
        size_t got = fread(mark, 1, kArchiveMarkSize, file);
        if (got == kArchiveMarkSize && std::memcmp(mark, kArchiveMark, kArchiveMarkSize) == 0)
            stream->scrambled = true;
        else if (got < kArchiveMarkSize)
            rewind(file);
    }
    else if (wantScramble)
    {
        if (fwrite(kArchiveMark, 1, kArchiveMarkSize, file) != kArchiveMarkSize)
        {
            fclose(file);
            delete stream;
            return nullptr;
        }
        stream->scrambled = true;
    }
    return stream;
}

uLong ZCALLBACK readStream(voidpf, voidpf opaque, void* buf, uLong size)
{
    auto* stream = static_cast<SArchiveStream*>(opaque);
    // minizip reads header fields a byte at a time: skip stdio's per-call locking (a stream is only
    // ever used by the thread that opened it).
    size_t got;
    if (size == 1)
    {
        int c = getc_unlocked(stream->file);
        got = c == EOF ? 0 : 1;
        if (got)
            *static_cast<uint8_t*>(buf) = uint8_t(c);
    }
    else
        got = fread_unlocked(buf, 1, size, stream->file);
    if (stream->scrambled)
        scramble(static_cast<uint8_t*>(buf), got);
    return uLong(got);
}

uLong ZCALLBACK writeStream(voidpf, voidpf opaque, const void* buf, uLong size)
{
    auto* stream = static_cast<SArchiveStream*>(opaque);
    const uint8_t* bytes = static_cast<const uint8_t*>(buf);
    if (!stream->scrambled)
        return fwrite(bytes, 1, size, stream->file) == size ? size : 0;
    // The caller's bytes are const, so they are scrambled in a copy, piece by piece: 20000 bytes
    // go out as 8192, 8192 and 3616. A failed piece reports 0, whatever was written before it.
    uint8_t chunk[8192];
    uLong done = 0;
    while (done < size)
    {
        size_t n = std::min<size_t>(sizeof chunk, size - done);
        std::memcpy(chunk, bytes + done, n);
        scramble(chunk, n);
        if (fwrite(chunk, 1, n, stream->file) != n)
            return 0;
        done += uLong(n);
    }
    return size;
}

ZPOS64_T ZCALLBACK tellStream(voidpf, voidpf opaque)
{
    auto* stream = static_cast<SArchiveStream*>(opaque);
    off_t position = ftello(stream->file);
    if (position < 0)
        return ZPOS64_T(-1);
    // minizip must not see the mark: the file position right behind it is reported as 0.
    if (stream->scrambled)
        position -= off_t(kArchiveMarkSize);
    return ZPOS64_T(position);
}

long ZCALLBACK seekStream(voidpf, voidpf opaque, ZPOS64_T offset, int origin)
{
    auto* stream = static_cast<SArchiveStream*>(opaque);
    int whence;
    off_t position = off_t(offset);
    switch (origin)
    {
    case ZLIB_FILEFUNC_SEEK_SET:
        whence = SEEK_SET;
        // Only a seek from the start needs the shift. The current position is moved by a distance,
        // and the end of the file is the end of the archive too.
        if (stream->scrambled)
            position += off_t(kArchiveMarkSize);
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        whence = SEEK_CUR;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        whence = SEEK_END;
        break;
    default:
        return -1;
    }
    return fseeko(stream->file, position, whence) == 0 ? 0 : -1;
}

int ZCALLBACK closeStream(voidpf, voidpf opaque)
{
    auto* stream = static_cast<SArchiveStream*>(opaque);
    // fclose writes out what stdio still buffers, so its result can be the first sign of a full
    // disk. The stream is deleted either way.
    int result = fclose(stream->file);
    delete stream;
    return result;
}

int ZCALLBACK errorStream(voidpf, voidpf opaque)
{
    return ferror(static_cast<SArchiveStream*>(opaque)->file);
}

// The order is that of minizip's structure. The last member is the opaque pointer shared by the
// callbacks, null because each stream carries its own state.
zlib_filefunc64_def gFileFunctions = {openStream, readStream,  writeStream, tellStream,
                                      seekStream, closeStream, errorStream, nullptr};

// One byte of an entry name as lookups compare it.
char lookupChar(char c)
{
    return c == '\\' ? '/' : char(std::tolower(static_cast<unsigned char>(c)));
}

} // namespace

std::string archiveFilePath(const std::string& path)
{
    return !path.empty() && path[0] == '+' ? path.substr(1) : path;
}

bool archiveFileExists(const std::string& path)
{
    struct stat st;
    return stat(archiveFilePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isEmptyArchive(const std::string& path)
{
    FILE* file = openRegularFile(archiveFilePath(path));
    if (!file)
        return false;
    // Room for the mark, the 22 bytes of an end record and one byte more: a longer file, plain or
    // scrambled, then leaves a count above 22 and is not taken for empty.
    uint8_t bytes[kArchiveMarkSize + 22 + 1];
    size_t got = fread(bytes, 1, sizeof bytes, file);
    fclose(file);
    uint8_t* zip = bytes;
    if (got >= kArchiveMarkSize && std::memcmp(bytes, kArchiveMark, kArchiveMarkSize) == 0)
    {
        zip += kArchiveMarkSize;
        got -= kArchiveMarkSize;
        scramble(zip, got);
    }
    // Only the end record, with no entries and no comment.
    static const uint8_t kEmpty[22] = {'P', 'K', 5, 6};
    return got == 22 && std::memcmp(zip, kEmpty, 22) == 0;
}

zlib_filefunc64_def_s* getArchiveFileFunctions()
{
    return &gFileFunctions;
}

namespace
{
// An archive handle a read scope keeps, with what identifies the file it was opened from.
struct SKeptArchive
{
    unzFile handle = nullptr;
    bool inUse = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
};

struct SArchiveKeeper
{
    int depth = 0;
    std::unordered_map<std::string, SKeptArchive> archives;
};

// Handles are used only by the thread that opened them (see readStream).
thread_local SArchiveKeeper tKeeper;

bool sameFile(const SKeptArchive& kept, const struct stat& st)
{
    return kept.device == st.st_dev && kept.inode == st.st_ino && kept.size == st.st_size &&
           kept.modified.tv_sec == st.st_mtim.tv_sec && kept.modified.tv_nsec == st.st_mtim.tv_nsec;
}

unzFile openArchiveHandle(const std::string& path)
{
    unzFile archive = unzOpen2_64(path.c_str(), &gFileFunctions);
    // A missing file or an archive without entries is not reported as an error; the caller just
    // gets the null handle.
    if (!archive && archiveFileExists(path) && !isEmptyArchive(path))
        logMessage("Unable to read archive (" + archiveFilePath(path) + ")", kLogRuntime, kLogError);
    return archive;
}
} // namespace

CArchiveReadScope::CArchiveReadScope()
{
    ++tKeeper.depth;
}

CArchiveReadScope::~CArchiveReadScope()
{
    // Only the outermost scope closes the handles. It must end on the thread that began it, as the
    // count belongs to the thread.
    if (--tKeeper.depth > 0)
        return;
    // A handle still lent out is closed by its reader (it is no longer found among the kept ones).
    for (auto& [path, kept] : tKeeper.archives)
        if (!kept.inUse)
            unzClose(kept.handle);
    tKeeper.archives.clear();
}

void* openArchiveForReading(const std::string& path)
{
    if (path.empty())
        return nullptr;
    if (tKeeper.depth == 0)
        return openArchiveHandle(path);
    // Handles are kept under the name without the +, so both spellings share one.
    const std::string file = archiveFilePath(path);
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return openArchiveHandle(path);
    auto found = tKeeper.archives.find(file);
    if (found != tKeeper.archives.end())
    {
        SKeptArchive& kept = found->second;
        // A handle has a single current entry, so a second reader at the same time gets a handle
        // of its own, which is not kept.
        if (kept.inUse)
            return openArchiveHandle(path);
        if (sameFile(kept, st))
        {
            // A reused handle still stands where its last reader left it, so a reader has to go to
            // an entry first.
            kept.inUse = true;
            return kept.handle;
        }
        unzClose(kept.handle);
        tKeeper.archives.erase(found);
    }
    unzFile archive = openArchiveHandle(path);
    // The identity was taken before the opening: if the file is replaced in between, the next stat
    // differs and the archive is opened again.
    if (archive)
        tKeeper.archives[file] = SKeptArchive{archive, true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return archive;
}

void closeArchiveForReading(void* archive)
{
    if (!archive)
        return;
    // A kept handle is only marked free. One not found here was opened outside a scope, was a
    // second handle or outlived its scope, and is really closed.
    for (auto& [path, kept] : tKeeper.archives)
        if (kept.handle == archive)
        {
            kept.inUse = false;
            return;
        }
    unzClose(archive);
}

void* openArchiveForWriting(const std::string& path, bool create)
{
    return zipOpen2_64(path.c_str(), create ? APPEND_STATUS_CREATE : APPEND_STATUS_ADDINZIP, nullptr,
                       &gFileFunctions);
}

bool closeArchiveForWriting(void* archive)
{
    // zipClose writes the central directory, so the archive is complete only when this has
    // succeeded.
    return archive && zipClose(archive, nullptr) == ZIP_OK;
}

std::string archiveLookupKey(const std::string& name)
{
    std::string key = name;
    // Maps\Cave.PNG becomes maps/cave.png, so neither case nor the kind of slash matters in a
    // lookup.
    for (char& c : key)
        c = lookupChar(c);
    return key;
}

namespace
{
// The current entry's information and name, in one header read for names of usual length.
bool getCurrentEntry(void* archive, unz_file_info64& info, std::string& name)
{
    char shortName[256];
    if (unzGetCurrentFileInfo64(archive, &info, shortName, sizeof shortName, nullptr, 0, nullptr, 0) !=
        UNZ_OK)
        return false;
    // minizip adds no terminating null when the name fills the buffer, so the length comes from
    // the header: 256 characters still fit, 257 need the second read.
    if (info.size_filename <= sizeof shortName)
    {
        name.assign(shortName, info.size_filename);
        return true;
    }
    name.assign(info.size_filename, '\0');
    return unzGetCurrentFileInfo64(archive, nullptr, name.data(), uLong(name.size()), nullptr, 0, nullptr,
                                   0) == UNZ_OK;
}
} // namespace

bool getCurrentArchiveEntryName(void* archive, std::string& name)
{
    unz_file_info64 info;
    return getCurrentEntry(archive, info, name);
}

std::vector<std::string> listArchiveEntryNames(const std::string& path)
{
    std::vector<std::string> names;
    void* archive = openArchiveForReading(path);
    if (!archive)
        return names;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive))
    {
        std::string name;
        if (getCurrentArchiveEntryName(archive, name))
            names.push_back(name);
    }
    closeArchiveForReading(archive);
    return names;
}

// Leaves the found entry current, ready for readCurrentArchiveEntry. Of several entries with the
// same key the first wins, and each call walks from the start.
bool locateArchiveEntry(void* archive, const std::string& name)
{
    const std::string key = archiveLookupKey(name);
    // One header read per entry: names of another length are told apart without a second read.
    std::string entry(key.size() + 1, '\0');
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive))
    {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(archive, &info, entry.data(), uLong(entry.size()), nullptr, 0, nullptr,
                                    0) != UNZ_OK ||
            info.size_filename != key.size())
            continue;
        size_t i = 0;
        while (i < key.size() && lookupChar(entry[i]) == key[i])
            ++i;
        if (i == key.size())
            return true;
    }
    return false;
}

bool readCurrentArchiveEntry(void* archive, const std::string& archivePath,
                             std::unique_ptr<uint8_t[]>& buffer, uint32_t& size)
{
    unz_file_info64 info;
    std::string name;
    if (!getCurrentEntry(archive, info, name))
    {
        logMessage("Damaged archive (" + archiveFilePath(archivePath) + ")", kLogRuntime, kLogError);
        return false;
    }
    auto fail = [&](const char* what)
    {
        logMessage(std::string(what) + " (" + name + ") in archive (" + archiveFilePath(archivePath) + ")",
                   kLogRuntime, kLogError);
        return false;
    };
    // Tested before the allocation, since the size comes from the archive itself.
    if (info.uncompressed_size > kMaxArchiveEntrySize)
        return fail("Archive entry too large");
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return fail("Unable to open archive entry");

    const uint64_t expected = info.uncompressed_size;
    // One byte more than the entry, set to zero at the end, so that text can be used as a C
    // string: an entry of 5 bytes gets a buffer of 6, and size stays 5.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[expected + 1]);
    if (!bytes)
    {
        unzCloseCurrentFile(archive);
        return fail("Not enough memory for archive entry");
    }
    uint64_t got = 0;
    while (got < expected)
    {
        // The count comes back as an int, so one call asks for at most 1 GiB.
        int n = unzReadCurrentFile(archive, bytes.get() + got,
                                   unsigned(std::min<uint64_t>(expected - got, 1u << 30)));
        if (n <= 0)
            break;
        got += uint64_t(n);
    }
    // minizip reports a checksum error on closing, and only for an entry read to its end; hence
    // the length is judged before this result.
    int closed = unzCloseCurrentFile(archive);
    if (got != expected)
        return fail("Short read of archive entry");
    if (closed != UNZ_OK)
        return fail(closed == UNZ_CRCERROR ? "CRC error in archive entry" : "Damaged archive entry");
    bytes[expected] = 0;
    // The caller's buffer and size change only here, so a failure leaves them as they were.
    buffer = std::move(bytes);
    size = uint32_t(expected);
    return true;
}

namespace
{
// Opens a new deflated entry; the writer fills it and closes it.
bool openNewArchiveEntry(void* archive, const std::string& name, EArchiveEntryTime time, bool large)
{
    zip_fileinfo info = {};
    // The fixed date is 1 January 1980, the earliest a zip entry can hold, as months count from 0.
    // It also stays when localtime_r fails.
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_year = 1980;
    time_t now = ::time(nullptr);
    struct tm local;
    if (time == EArchiveEntryTime::Now && localtime_r(&now, &local))
    {
        info.tmz_date.tm_sec = uInt(local.tm_sec);
        info.tmz_date.tm_min = uInt(local.tm_min);
        info.tmz_date.tm_hour = uInt(local.tm_hour);
        info.tmz_date.tm_mday = uInt(local.tm_mday);
        info.tmz_date.tm_mon = uInt(local.tm_mon);
        info.tmz_date.tm_year = uInt(local.tm_year + 1900);
    }
    return zipOpenNewFileInZip64(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                 Z_DEFAULT_COMPRESSION, large ? 1 : 0) == ZIP_OK;
}
} // namespace

bool writeArchiveEntry(void* archive, const std::string& name, const uint8_t* bytes, uint32_t size,
                       EArchiveEntryTime time)
{
    if (!openNewArchiveEntry(archive, name, time, false))
        return false;
    // An entry of size 0 needs no bytes, so null is accepted then; null with a size is a failure.
    bool ok = size == 0 || (bytes && zipWriteInFileInZip(archive, bytes, size) == ZIP_OK);
    // The close stands first in the test, so the entry is closed after a failed write too.
    return zipCloseFileInZip(archive) == ZIP_OK && ok;
}

bool writeArchiveEntryFromFile(void* archive, const std::string& name, const std::string& sourcePath)
{
    FILE* source = openRegularFile(sourcePath);
    if (!source)
        return false;
    struct stat st;
    // Zip64 has to be chosen before the data is written. 0xffffffff itself is included because in
    // a 32-bit size field that value says the real size is stored elsewhere.
    bool large = fstat(fileno(source), &st) == 0 && uint64_t(st.st_size) >= 0xffffffffu;
    if (!openNewArchiveEntry(archive, name, EArchiveEntryTime::Now, large))
    {
        fclose(source);
        return false;
    }
    bool ok = true;
    std::unique_ptr<char[]> block(new char[65536]);
    size_t n;
    while (ok && (n = fread(block.get(), 1, 65536, source)) > 0)
        ok = zipWriteInFileInZip(archive, block.get(), unsigned(n)) == ZIP_OK;
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    ok = ok && !ferror(source);
    fclose(source);
    return zipCloseFileInZip(archive) == ZIP_OK && ok;
}

bool isArchiveScrambled(const std::string& path)
{
    FILE* file = openRegularFile(archiveFilePath(path));
    if (!file)
        return false;
    char mark[kArchiveMarkSize];
    // A file shorter than the mark counts as not scrambled.
    bool scrambled = fread(mark, 1, kArchiveMarkSize, file) == kArchiveMarkSize &&
                     std::memcmp(mark, kArchiveMark, kArchiveMarkSize) == 0;
    fclose(file);
    return scrambled;
}
