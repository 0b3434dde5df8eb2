#include "io/SharedFile.h"

#include "io/AtomicFile.h"
#include "io/DataFile.h"
#include "io/FileUtil.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <utility>

namespace
{
std::map<std::string, std::string>& rememberedTexts()
{
    static auto* texts = new std::map<std::string, std::string>;
    return *texts;
}

// The file as it is now, held with a lock that every save of it takes: a save renames a new file over the
// path, so the lock is on the file that stands at the path once it is granted. -1 when there is no file, or
// when it cannot be locked. A file replaced while this save waited for it is no failure (another save
// ended meanwhile): the new one is waited for in turn, however many saves go first.
int holdCurrentFile(const std::string& path)
{
    for (int lockFailures = 0; lockFailures < 100;)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return -1;
        struct stat held;
        struct stat standing;
        const bool locked = flock(fd, LOCK_EX) == 0;
        if (locked && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && stat(path.c_str(), &standing) == 0 &&
            held.st_dev == standing.st_dev && held.st_ino == standing.st_ino)
            return fd;
        const bool regular = fstat(fd, &held) == 0 && S_ISREG(held.st_mode);
        ::close(fd);
        if (!regular)
            return -1;
        if (!locked)
            ++lockFailures;
    }
    return -1;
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
                       const std::function<std::string(const std::string* theirs)>& makeText)
{
    if (!createDirectoriesForPath(path))
        return false;
    const int held = holdCurrentFile(path);
    // Read while it is held, no other save puts a new file at the path. A file that is gone (deleted by
    // another program or by hand), or does not read as a data file (past the size bound), holds nothing of
    // another program's to keep: this program's text is written as over the file it knew.
    CDataFilePtr file = held >= 0 ? openDiskDataFile(path, true) : nullptr;
    const std::string current = file ? std::string(file->getText(), file->getSize()) : std::string();
    const std::string* known = remembered(path);
    const bool changed = file && known && *known != current;
    file.reset();
    std::string text = makeText(changed ? &current : nullptr);
    const bool ok = writeFileAtomically(path, text.data(), text.size());
    const int error = errno;
    if (ok)
        remember(path, std::move(text));
    // Let go only once the new file stands at the path: a save waiting for it finds the new one.
    if (held >= 0)
        ::close(held);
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
