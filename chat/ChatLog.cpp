#include "chat/ChatLog.h"

#include "base/Log.h"
#include "io/FileUtil.h"

#include <cerrno>
#include <set>

namespace
{
// The logs whose last append failed and was logged.
std::set<std::string> gFailingLogs;
} // namespace

void appendChatLog(const std::string& path, const std::string& text)
{
    if (path.empty())
        return;
    // A new campaign's folder is made when it is first saved; the log may come first.
    if (createDirectoriesForPath(path) && appendToFile(path, text))
    {
        gFailingLogs.erase(path);
        return;
    }
    if (gFailingLogs.insert(path).second)
        logSaveError(path);
}

void syncChatLog(const std::string& path)
{
    if (!path.empty() && !syncFileToDisk(path) && errno != ENOENT)
        logSaveError(path);
}
