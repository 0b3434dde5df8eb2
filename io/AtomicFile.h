// The one way a file is saved: the new contents go to a temporary file in the same folder, which is
// synced to the disk, checked and renamed over the old file; the folder is synced after the rename so
// that the new name survives a crash as well. Until commit() succeeds the old file stays as it was.
// The temporary file is locked while this process writes it, so that a later start can tell the ones a
// crash left behind from the ones another program is writing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// Whether a save replaces a file already at its path, or takes the path only while it is free.
enum class ESaveMode
{
    Replace,
    NewNameOnly,
};

class CAtomicFile
{
public:
    // commit() without a size check.
    static constexpr uint64_t kAnySize = UINT64_MAX;

    // newFileMode: the rights the file gets when it does not exist yet, while an existing file keeps its
    // own; without it the file gets the rights fopen gives a new file.
    explicit CAtomicFile(std::string path, std::optional<mode_t> newFileMode = std::nullopt);
    // Removes the temporary file unless it was committed.
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Creates the temporary file: the path + ".tmp" and six random letters and digits, created
    // exclusively (never through a file or link already there) and locked. False with errno set.
    bool open();
    // The temporary file's name, for writers that open it by name themselves; empty when none is open.
    const std::string& temporaryPath() const { return m_temporary; }
    // A stdio stream over the temporary file, made on first use; null (errno set) on failure.
    FILE* stream();
    // Appends bytes through stream().
    bool write(const void* bytes, size_t size);
    // Flushes, syncs and closes the temporary file, checks that it holds expectedSize bytes, renames it
    // over the path and syncs the folder. On failure the temporary file is removed, errno tells why and
    // the old file stays, except when only the folder sync failed: then the new file is in place but
    // may not survive a crash. A file system that cannot sync counts as synced.
    bool commit(uint64_t expectedSize = kAnySize);
    // As commit(), but the file takes the path only while nothing is there: the name is claimed by the
    // rename itself, and a path already taken fails with EEXIST (the temporary file removed).
    bool commitAsNew(uint64_t expectedSize = kAnySize);
    // Closes and removes the temporary file; the old file stays.
    void discard();

    // Removes the temporary files of this helper that no running program holds, in the folder and the
    // folders below it: what a crash in the middle of a save left behind. Returns how many went.
    static int removeAbandonedTemporaryFiles(const std::string& folder);
    // Whether the path is a temporary file of this helper that a running program is writing.
    static bool isBeingWritten(const std::string& path);

private:
    bool finish(uint64_t expectedSize, bool replace);
    void closeTemporary();

    std::string m_path;
    std::optional<mode_t> m_newFileMode;
    std::string m_temporary;
    int m_fd = -1;
    FILE* m_file = nullptr;
};

// Saves the bytes through a CAtomicFile. False with errno set (nothing logged); the old file stays.
bool writeFileAtomically(const std::string& path, const void* bytes, size_t size);
// The same for a file that must not exist yet: false with EEXIST when the path is taken.
bool writeNewFileAtomically(const std::string& path, const void* bytes, size_t size);
