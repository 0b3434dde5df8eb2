#include "database/ModuleRoots.h"

#include "base/Log.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"

#include <map>
#include <set>

namespace
{
std::map<std::string, std::vector<std::string>>& replacements()
{
    static std::map<std::string, std::vector<std::string>> lists;
    return lists;
}

std::set<std::string>& loadedModules()
{
    static std::set<std::string> names;
    return names;
}

// By module name: the full paths of the records the host deleted.
std::map<std::string, std::set<std::string>>& hostDeletedRecords()
{
    static std::map<std::string, std::set<std::string>> records;
    return records;
}
size_t gHostDeletedCount = 0;
// The host's deletions come from a peer: their number is bounded.
constexpr size_t kMaxHostDeletedRecords = 65536;

// The module a full path names, or empty (a campaign path, or any module's "*").
std::string moduleOfPath(const std::string& fullPath)
{
    const size_t at = fullPath.find('@');
    if (at == std::string::npos || fullPath.compare(at + 1, std::string::npos, "*") == 0)
        return std::string();
    return fullPath.substr(at + 1);
}

// The module whose "replaces" list names the module and that has a root (with loaded: that is loaded),
// or empty.
const std::string* findReplacingModule(const std::string& name, bool loaded)
{
    for (const auto& [module, replaced] : replacements())
    {
        if (loaded ? !loadedModules().count(module) : !gModuleRoots.count(module))
            continue;
        for (const std::string& entry : replaced)
            if (entry == name)
                return &module;
    }
    return nullptr;
}
} // namespace

CDataBaseNode* CModuleRoots::getModuleRootNode(const std::string& name, bool create, bool followReplacements)
{
    auto it = gModuleRoots.find(name);
    if (it != gModuleRoots.end())
        return it->second;
    if (followReplacements)
        if (const std::string* module = findReplacingModule(name, false))
            return gModuleRoots[*module];
    if (!create || name.empty())
        return nullptr;
    CDataBaseNode* root = new CDataBaseNode();
    gModuleRoots[name] = root;
    return root;
}

bool CModuleRoots::isModuleLoaded(const std::string& name)
{
    return loadedModules().count(name) || findReplacingModule(name, true);
}

void CModuleRoots::setModuleLoaded(const std::string& name, bool loaded)
{
    if (loaded)
        loadedModules().insert(name);
    else
        loadedModules().erase(name);
}

void CModuleRoots::forgetLoadedModules()
{
    loadedModules().clear();
}

void CModuleRoots::clearModuleDatabases()
{
    std::vector<CDataBaseNode*> roots;
    for (const auto& [name, root] : gModuleRoots)
        roots.push_back(root);
    gModuleRoots.clear();
    for (CDataBaseNode* root : roots)
        root->destroyWhenIdle();
    hostDeletedRecords().clear();
    gHostDeletedCount = 0;
}

void CModuleRoots::noteHostDeletedRecord(const std::string& fullPath)
{
    const std::string module = moduleOfPath(fullPath);
    if (module.empty())
        return;
    if (gHostDeletedCount >= kMaxHostDeletedRecords)
    {
        // Said once: a host past the bound would otherwise fill the log line by line.
        static bool told = false;
        if (!told)
            logMessage("Too many module records deleted by the host to keep them deleted: " +
                           peerTextForLog(fullPath) + " and later ones may come back when their module loads",
                       kLogNetwork, kLogWarning);
        told = true;
        return;
    }
    if (hostDeletedRecords()[module].insert(fullPath).second)
        ++gHostDeletedCount;
}

void CModuleRoots::forgetHostDeletedRecord(const std::string& fullPath)
{
    const std::string module = moduleOfPath(fullPath);
    auto it = hostDeletedRecords().find(module);
    if (module.empty() || it == hostDeletedRecords().end())
        return;
    // The record's own path and those of its ancestors: the host has them all again.
    const std::string path = fullPath.substr(0, fullPath.find('@'));
    std::set<std::string>& records = it->second;
    for (auto record = records.begin(); record != records.end();)
    {
        const std::string recordPath = record->substr(0, record->find('@'));
        const bool ancestor = recordPath.size() < path.size() &&
                              path.compare(0, recordPath.size(), recordPath) == 0 &&
                              path[recordPath.size()] == '.';
        if (recordPath == path || ancestor)
        {
            record = records.erase(record);
            --gHostDeletedCount;
        }
        else
            ++record;
    }
    if (records.empty())
        hostDeletedRecords().erase(it);
}

std::vector<std::string> CModuleRoots::getHostDeletedRecords(const std::string& name)
{
    auto it = hostDeletedRecords().find(name);
    if (it == hostDeletedRecords().end())
        return {};
    return std::vector<std::string>(it->second.begin(), it->second.end());
}

void CModuleRoots::setModuleReplaces(const std::string& name, const std::vector<std::string>& replaced)
{
    if (replaced.empty())
        replacements().erase(name);
    else
        replacements()[name] = replaced;
}

void CModuleRoots::forgetAllReplacements()
{
    replacements().clear();
}
