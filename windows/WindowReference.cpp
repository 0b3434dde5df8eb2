#include "windows/WindowReference.h"

#include "base/Log.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/ModuleRoots.h"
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

// The module a path names that is not loaded yet; empty when it names none or a loaded one.
std::string unloadedModuleOf(const std::string& path)
{
    const size_t at = path.find('@');
    if (at == std::string::npos || at + 1 >= path.size())
        return std::string();
    std::string module = path.substr(at + 1);
    return module == "*" || CModuleRoots::isModuleLoaded(module) ? std::string() : module;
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
    if (!recordPath.empty() && !findReferencedRecord(className, recordPath))
    {
        const std::string module = unloadedModuleOf(recordPath);
        if (!module.empty() && desktopHost())
            desktopHost()->loadReferencedModule(module, className, recordPath);
        if (!findReferencedRecord(className, recordPath))
        {
            logRefused("Record not found (" + shown(className) + " : " + shown(recordPath) + ")");
            return nullptr;
        }
    }
    return gWindowStack.toggleWindowByPath(className, recordPath, toggle);
}
