#include "windows/WindowReference.h"

#include "base/Log.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "windows/WindowClass.h"
#include "windows/WindowStack.h"

#include <algorithm>

namespace
{
void logRefused(const std::string& text)
{
    logMessage("windowreference: " + text, kLogRuntime, kLogWarning);
}

// The part of a path fit for a log line.
std::string shown(const std::string& text)
{
    constexpr size_t kShown = 200;
    return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
}

bool withinPathLimits(const std::string& path)
{
    const std::string_view nodePath = std::string_view(path).substr(0, path.find('@'));
    return path.size() <= kMaxNodePathLength && path.find('\0') == std::string::npos &&
           size_t(std::count(nodePath.begin(), nodePath.end(), '.')) < kMaxNodePathDepth;
}

} // namespace

CDataBaseNode* findReferencedRecord(const std::string& className, const std::string& recordPath)
{
    if (recordPath.empty() || !gCampaignRoot || !withinPathLimits(recordPath))
        return nullptr;
    CDataBaseNode* base = gCampaignRoot;
    const CWindowClass* windowClass = findWindowClass(className);
    if (windowClass && !windowClass->m_dataSource.empty())
        base = gCampaignRoot->findNodeByPath(windowClass->m_dataSource, false);
    return base ? base->findNodeByPath(recordPath, false) : nullptr;
}

CWindowInstance* openWindowReference(const std::string& className, const std::string& recordPath, bool toggle)
{
    if (className == "url")
        return gWindowStack.openWindowByPath(className, recordPath);
    if (className.empty() || !findWindowClass(className))
    {
        logRefused("Unknown window class (" + shown(className) + ")");
        return nullptr;
    }
    if (!withinPathLimits(recordPath))
    {
        logRefused("Record path refused (" + shown(className) + " : " + shown(recordPath) + ")");
        return nullptr;
    }
    // A record that does not exist is made, as the desktop makes any window's record: with host rights
    // anywhere, on a client under what the user owns or else where nobody owns it. A record in a module
    // that is not loaded gives the module's event its chance first, and opens nothing when it stays away.
    return gWindowStack.toggleWindowByPath(className, recordPath, toggle);
}
