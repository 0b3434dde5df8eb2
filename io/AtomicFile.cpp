#include "io/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

namespace
{
// Some file systems report a failed write only at the sync; a file that never reached the disk must not
// replace the old one, nor may a crash right after the rename leave an empty file behind.
bool syncDescriptor(int fd)
{
    return fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

// Makes a rename in the folder durable. A folder that cannot be opened cannot be synced either, and
// counts as synced, as a file system that cannot sync does.
bool syncFolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    bool ok = syncDescriptor(fd);
    int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

// Moves the finished temporary file to its name, over an old file or only where none is.
bool moveIntoPlace(const std::string& temporary, const std::string& path, bool replace)
{
    if (replace)
        return rename(temporary.c_str(), path.c_str()) == 0;
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the exclusive rename: a hard link claims the name just as atomically.
    if (link(temporary.c_str(), path.c_str()) != 0)
        return false;
    unlink(temporary.c_str());
    return true;
}

// A name the helper gives its temporary files: anything, ".tmp", six letters or digits.
bool isTemporaryName(const std::string& name)
{
    constexpr size_t kSuffix = 10;
    if (name.size() <= kSuffix || name.compare(name.size() - kSuffix, 4, ".tmp") != 0)
        return false;
    for (size_t i = name.size() - 6; i < name.size(); ++i)
    {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}
} // namespace

CAtomicFile::CAtomicFile(std::string path, std::optional<mode_t> newFileMode)
    : m_path(std::move(path)), m_newFileMode(newFileMode)
{
}

CAtomicFile::~CAtomicFile()
{
    int error = errno;
    discard();
    errno = error;
}

bool CAtomicFile::open()
{
    discard();
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        uint64_t bits = (uint64_t(random()) << 32) | random();
        std::string name = m_path + ".tmp";
        for (int i = 0; i < 6; ++i, bits /= 62)
            name += kLetters[bits % 62];
        // O_EXCL: a file or link already at the name is never opened; 0666 less the umask, as fopen.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return false;
        m_fd = fd;
        m_temporary = name;
        // Held until the file is closed, or the process ends however it ends.
        flock(fd, LOCK_EX | LOCK_NB);
        if (m_newFileMode)
        {
            struct stat existing;
            fchmod(fd, stat(m_path.c_str(), &existing) == 0 ? existing.st_mode & 07777 : *m_newFileMode);
        }
        return true;
    }
    errno = EEXIST;
    return false;
}

FILE* CAtomicFile::stream()
{
    if (!m_file && m_fd >= 0)
        m_file = fdopen(m_fd, "wb");
    else if (m_fd < 0)
        errno = EBADF;
    return m_file;
}

bool CAtomicFile::write(const void* bytes, size_t size)
{
    FILE* file = stream();
    return file && (size == 0 || fwrite(bytes, 1, size, file) == size);
}

bool CAtomicFile::commit(uint64_t expectedSize)
{
    return finish(expectedSize, true);
}

bool CAtomicFile::commitAsNew(uint64_t expectedSize)
{
    return finish(expectedSize, false);
}

bool CAtomicFile::finish(uint64_t expectedSize, bool replace)
{
    if (m_fd < 0)
    {
        errno = EBADF;
        return false;
    }
    errno = 0;
    bool ok = !m_file || fflush(m_file) == 0;
    ok = ok && syncDescriptor(m_fd);
    int error = ok ? 0 : errno;
    int closed = m_file ? fclose(m_file) : ::close(m_fd);
    m_file = nullptr;
    m_fd = -1;
    if (closed != 0 && ok)
    {
        ok = false;
        error = errno;
    }
    struct stat info;
    if (ok && expectedSize != kAnySize &&
        (stat(m_temporary.c_str(), &info) != 0 || uint64_t(info.st_size) != expectedSize))
    {
        ok = false;
        error = errno;
    }
    if (ok && !moveIntoPlace(m_temporary, m_path, replace))
    {
        ok = false;
        error = errno;
    }
    if (!ok)
    {
        unlink(m_temporary.c_str());
        m_temporary.clear();
        errno = error ? error : EIO;
        return false;
    }
    m_temporary.clear();
    return syncFolderOf(m_path);
}

void CAtomicFile::discard()
{
    closeTemporary();
    if (!m_temporary.empty())
        unlink(m_temporary.c_str());
    m_temporary.clear();
}

void CAtomicFile::closeTemporary()
{
    if (m_file)
        fclose(m_file);
    else if (m_fd >= 0)
        ::close(m_fd);
    m_file = nullptr;
    m_fd = -1;
}

int CAtomicFile::removeAbandonedTemporaryFiles(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    int removed = 0;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error))
    {
        if (!it->is_regular_file(error) || it->is_symlink(error) ||
            !isTemporaryName(it->path().filename().string()))
            continue;
        const std::string path = it->path().string();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // A writer that is still at work holds the lock; the lock of one that died went with it.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

bool CAtomicFile::isBeingWritten(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (!isTemporaryName(slash == std::string::npos ? path : path.substr(slash + 1)))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

namespace
{
bool writeThrough(const std::string& path, const void* bytes, size_t size, bool replace)
{
    CAtomicFile file(path);
    if (!file.open())
        return false;
    if (!file.write(bytes, size))
    {
        int error = errno ? errno : EIO;
        file.discard();
        errno = error;
        return false;
    }
    return replace ? file.commit(size) : file.commitAsNew(size);
}
} // namespace

bool writeFileAtomically(const std::string& path, const void* bytes, size_t size)
{
    return writeThrough(path, bytes, size, true);
}

bool writeNewFileAtomically(const std::string& path, const void* bytes, size_t size)
{
    return writeThrough(path, bytes, size, false);
}
