#include "database/ModuleRoots.h"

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
