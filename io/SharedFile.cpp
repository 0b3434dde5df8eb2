#include "io/SharedFile.h"

#include "base/Log.h"
#include "base/Util.h"
#include "io/AtomicFile.h"
#include "io/DataFile.h"
#include "io/FileUtil.h"
#include "platform/Messages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace
{
std::map<std::string, std::string>& rememberedTexts()
{
    static auto* texts = new std::map<std::string, std::string>;
    return *texts;
}

using Clock = std::chrono::steady_clock;

// How long a save waits for another program to let go of the file, and how long every wait of the
// program together may still take once it was asked to end (SIGTERM): a program that holds the file for
// longer (stopped, or on a disk that hangs) must not hold this one without limit.
constexpr auto kLockWait = std::chrono::seconds(5);
constexpr auto kLockWaitOnTermination = std::chrono::milliseconds(1500);
constexpr auto kLockPoll = std::chrono::milliseconds(10);

std::optional<Clock::time_point> gTerminationDeadline;

// Which file stands at the path (none: zeros).
std::pair<dev_t, ino_t> standingFile(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return {0, 0};
    return {info.st_dev, info.st_ino};
}

// Tries the lock until it is granted or the wait runs out. Other programs' saves that replace the data file
// meanwhile are going on, not stuck: each one gives the wait its time again (while the program is not asked
// to end), so that many programs saving at once all get their turn.
bool lockWithin(int fd, Clock::time_point deadline, const std::string& path)
{
    std::pair<dev_t, ino_t> seen = standingFile(path);
    while (true)
    {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        Clock::time_point now = Clock::now();
        if (const std::pair<dev_t, ino_t> standing = standingFile(path); standing != seen)
        {
            seen = standing;
            deadline = std::max(deadline, now + kLockWait);
        }
        if (qmplat::terminationRequested())
        {
            if (!gTerminationDeadline)
                gTerminationDeadline = now + kLockWaitOnTermination;
            deadline = std::min(deadline, *gTerminationDeadline);
        }
        else
        {
            gTerminationDeadline.reset();
        }
        if (now >= deadline)
        {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(kLockPoll);
    }
}

// The lock every save of the path takes before it reads the file: a file of its own beside the data file,
// which stays where it is, so that the first save of a file that does not exist yet is held like every
// later one. -1 (errno set) when it cannot be made or the wait ran out.
int holdLockFile(const std::string& path, Clock::time_point deadline)
{
    const int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return -1;
    if (lockWithin(fd, deadline, path))
        return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

// The data file as it is now, held with a lock as well: programs that know no lock file lock the data file
// itself. A save renames a new file over the path, so the lock is on the file that stands at the path once
// it is granted; a file replaced while this save waited for it is waited for in turn. -1 with errno 0 when
// there is no file, else with errno set when it cannot be locked in time.
int holdCurrentFile(const std::string& path, Clock::time_point deadline)
{
    while (true)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
        {
            errno = errno == ENOENT ? 0 : errno;
            return -1;
        }
        struct stat held;
        struct stat standing;
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode))
        {
            ::close(fd);
            errno = 0;
            return -1;
        }
        if (!lockWithin(fd, deadline, path))
        {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        if (stat(path.c_str(), &standing) == 0 && held.st_dev == standing.st_dev &&
            held.st_ino == standing.st_ino)
            return fd;
        ::close(fd);
    }
}

// A name beside the path that says what the file is: "characters/Wayfarer.xml" sets aside
// "characters/Wayfarer.unsaved.<stamp>.xml" (kind "unsaved").
std::string asidePath(const std::string& path, const char* kind = "unsaved")
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const size_t stem =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1
            ? path.size()
            : dot;
    return path.substr(0, stem) + "." + kind + "." + makeUniqueTimeStamp() + path.substr(stem);
}

uint64_t fileSizeOf(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 ? uint64_t(info.st_size) : 0;
}

// This program's text where no other program's save reaches it, when the file could not be held or kept.
void setAside(const std::string& path, const std::string& text, int error, const std::string& why)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string aside = asidePath(path);
        if (writeNewFileAtomically(aside, text.data(), text.size()))
        {
            logMessage("Could not save " + path + ": " + why + " (" + std::strerror(error) +
                           "). This program's copy was saved as " + aside,
                       kLogRuntime, kLogWarning);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    logMessage("Could not save " + path + " (" + std::strerror(error) + "), nor a copy beside it: " + why,
               kLogRuntime, kLogError);
}
// Moves a file at the path that does not read to a name beside it that no other file has, and logs where;
// false (logged) when it could not be moved.
bool setUnreadableAside(const std::string& path)
{
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string aside = asidePath(path, "backup");
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0 ||
            ((errno == EINVAL || errno == ENOSYS) && access(aside.c_str(), F_OK) != 0 &&
             rename(path.c_str(), aside.c_str()) == 0))
        {
            logMessage("The file " + path + " could not be read; what it held is kept in " + aside +
                           ", and this program's copy is saved in its place",
                       kLogRuntime, kLogError);
            return true;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    logMessage("The file " + path + " could not be read, nor set aside: " + std::strerror(error), kLogRuntime,
               kLogError);
    errno = error;
    return false;
}
} // namespace

void CSharedFile::remember(const std::string& path, std::string text)
{
    rememberedTexts()[path] = std::move(text);
}

const std::string* CSharedFile::remembered(const std::string& path)
{
    auto found = rememberedTexts().find(path);
    return found == rememberedTexts().end() ? nullptr : &found->second;
}

bool CSharedFile::save(const std::string& path,
                       const std::function<std::string(const std::string* theirs)>& makeText,
                       const std::function<bool(const std::string& text)>& readable)
{
    if (!createDirectoriesForPath(path))
        return false;
    const Clock::time_point deadline = Clock::now() + kLockWait;
    const int lock = holdLockFile(path, deadline);
    const int held = lock >= 0 ? holdCurrentFile(path, deadline) : -1;
    if (lock < 0 || (held < 0 && errno != 0))
    {
        // Without the lock a merge could undo another program's save: this program's text is kept aside.
        const int error = errno ? errno : EIO;
        if (lock >= 0)
            ::close(lock);
        setAside(path, makeText(nullptr), error, "another program holds the file");
        errno = error;
        return false;
    }
    // Read while it is held, no other save puts a new file at the path. A file that is gone (deleted by
    // another program or by hand) holds nothing of another program's to keep: this program's text is
    // written as over the file it knew. One that does not read (past the size bound, or a text another
    // program wrote since that this one cannot read) is set aside first; the one this program read at its
    // load was kept then by the loader.
    CDataFilePtr file = held >= 0 ? openDiskDataFile(path, true) : nullptr;
    const std::string current = file ? std::string(file->getText(), file->getSize()) : std::string();
    const bool read = file != nullptr;
    file.reset();
    const std::string* known = remembered(path);
    const bool changed = read && known && *known != current;
    const bool unreadable = held >= 0 && ((!read && fileSizeOf(held) != 0) ||
                                          (changed && !current.empty() && readable && !readable(current)));
    if (unreadable && !setUnreadableAside(path))
    {
        const int error = errno ? errno : EIO;
        setAside(path, makeText(nullptr), error, "the file does not read, and could not be set aside");
        ::close(held);
        ::close(lock);
        errno = error;
        return false;
    }
    std::string text = makeText(changed && !unreadable ? &current : nullptr);
    const bool ok = writeFileAtomically(path, text.data(), text.size());
    const int error = errno;
    if (ok)
        remember(path, std::move(text));
    // Let go only once the new file stands at the path: a save waiting for it finds the new one.
    if (held >= 0)
        ::close(held);
    ::close(lock);
    errno = error;
    return ok;
}

SharedRecords mergeSharedRecords(const SharedRecords& base, const SharedRecords& theirs,
                                 const SharedRecords& ours)
{
    std::map<std::string, const std::string*> baseTexts;
    for (const SSharedRecord& record : base)
        baseTexts.emplace(record.key, &record.text);
    std::set<std::string> inOurs;
    for (const SSharedRecord& record : ours)
        inOurs.insert(record.key);

    SharedRecords result;
    for (const SSharedRecord& record : theirs)
        // What this program removed goes.
        if (!(baseTexts.count(record.key) && !inOurs.count(record.key)))
            result.push_back(record);
    for (const SSharedRecord& record : ours)
    {
        auto found = baseTexts.find(record.key);
        if (found != baseTexts.end() && *found->second == record.text)
            continue;
        auto at = std::find_if(result.begin(), result.end(),
                               [&](const SSharedRecord& their) { return their.key == record.key; });
        if (at != result.end())
            at->text = record.text;
        else
            result.push_back(record);
    }
    return result;
}
