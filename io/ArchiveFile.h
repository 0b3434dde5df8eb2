// The file layer under every zip archive: the file functions minizip is always given (with the
// "QMPAK2" scramble) and the checked entry operations shared by the data files, the archive digest and
// the file sets. Archive handles are minizip's unzFile/zipFile, kept opaque here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct zlib_filefunc64_def_s;

// A scrambled archive starts with this mark; every later byte is the plain zip byte combined (xor) with
// the scramble byte. Offsets minizip sees are counted after the mark.
constexpr char kArchiveMark[] = "QMPAK2";
constexpr size_t kArchiveMarkSize = 6;
constexpr uint8_t kArchiveScrambleByte = 0xA7;
// Entry sizes come from the archive: larger ones are refused before anything is allocated.
constexpr uint64_t kMaxArchiveEntrySize = uint64_t(1) << 30;

// The process-wide table of file functions. A name passed to minizip that starts with "+" is created
// scrambled.
zlib_filefunc64_def_s* getArchiveFileFunctions();

// The opened archive, or null. A file that exists but is no readable archive is logged.
void* openArchiveForReading(const std::string& path);
void closeArchiveForReading(void* archive);

// While one lives on a thread, an archive that thread reads is opened once: closing hands the handle
// back to the scope, and the next reader of the same (unchanged) file takes it again instead of opening
// the file and reading its central directory anew. A reader that asks while the kept handle is in use
// (readers interleaving on one archive) gets a handle of its own. A file changed since it was opened
// (rewritten, renamed over) is opened anew. Content loads hold one, so their many entry reads share one
// open archive; the handles close when the outermost scope ends.
class CArchiveReadScope
{
public:
    CArchiveReadScope();
    ~CArchiveReadScope();
    CArchiveReadScope(const CArchiveReadScope&) = delete;
    CArchiveReadScope& operator=(const CArchiveReadScope&) = delete;
};
// create: a new archive (replacing any file); otherwise adds to an existing one. Null on failure.
void* openArchiveForWriting(const std::string& path, bool create);
// Closes a writer; false when the central directory could not be written.
bool closeArchiveForWriting(void* archive);

// The entry name a lookup compares: "\" as "/", letters in lower case.
std::string archiveLookupKey(const std::string& name);
// Makes the first entry whose name matches (ignoring case, "\" equal to "/") the current one.
bool locateArchiveEntry(void* archive, const std::string& name);
// The names of every entry as stored, in archive order; empty when the archive cannot be opened.
std::vector<std::string> listArchiveEntryNames(const std::string& path);
// The name of the current entry as stored.
bool getCurrentArchiveEntryName(void* archive, std::string& name);
// Reads the current entry whole into a new buffer of size + 1 bytes (the last one zero). Refuses sizes
// above kMaxArchiveEntrySize and fails on short reads and CRC errors; each refusal is logged with the
// entry and archive names.
bool readCurrentArchiveEntry(void* archive, const std::string& archivePath,
                             std::unique_ptr<uint8_t[]>& buffer, uint32_t& size);
// The modification time an entry carries: the time of writing, or a fixed one (1980-01-01 00:00, the
// earliest a zip can hold) so that the same content always makes the same archive bytes.
enum class EArchiveEntryTime
{
    Now,
    Fixed,
};
// Adds an entry deflated at the default level.
bool writeArchiveEntry(void* archive, const std::string& name, const uint8_t* bytes, uint32_t size,
                       EArchiveEntryTime time = EArchiveEntryTime::Now);
// Adds an entry whose bytes are read from a file in blocks, never held whole in memory.
bool writeArchiveEntryFromFile(void* archive, const std::string& name, const std::string& sourcePath);
// A zip without entries (which minizip cannot open).
bool isEmptyArchive(const std::string& path);
// Whether the file starts with the scramble mark (a leading "+" in the path ignored).
bool isArchiveScrambled(const std::string& path);
// The file behind an archive name: the name without the leading "+" that asks for scrambling.
std::string archiveFilePath(const std::string& path);
// Whether that file exists as a regular file.
bool archiveFileExists(const std::string& path);
