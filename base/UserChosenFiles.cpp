/*
 * Keeps a mutex-guarded set of absolute paths that lasts until it is cleared or the process ends;
 * a lookup matches byte for byte.
 */
#include "base/UserChosenFiles.h"

#include <mutex>
#include <set>

namespace
{
// A dialog's answers only: a few names in a run.
constexpr size_t kMaxChosenFiles = 1000;

std::mutex gChosenMutex;
std::set<std::string> gChosenFiles;
} // namespace

void rememberUserChosenFile(const std::string& path)
{
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return;
    std::lock_guard<std::mutex> lock(gChosenMutex);
    // Once the set is full, a new path is dropped silently and isUserChosenFile denies it.
    if (gChosenFiles.size() < kMaxChosenFiles)
        gChosenFiles.insert(path);
}

bool isUserChosenFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(gChosenMutex);
    return gChosenFiles.count(path) != 0;
}

void forgetUserChosenFiles()
{
    std::lock_guard<std::mutex> lock(gChosenMutex);
    gChosenFiles.clear();
}
