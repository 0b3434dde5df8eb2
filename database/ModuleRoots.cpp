#include "database/ModuleRoots.h"

#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"

#include <map>

namespace
{
std::map<std::string, std::vector<std::string>>& replacements()
{
    static std::map<std::string, std::vector<std::string>> lists;
    return lists;
}

// The loaded module whose "replaces" list names the module, or empty.
const std::string* findReplacingModule(const std::string& name)
{
    for (const auto& [module, replaced] : replacements())
    {
        if (!gModuleRoots.count(module))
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
        if (const std::string* module = findReplacingModule(name))
            return gModuleRoots[*module];
    if (!create || name.empty())
        return nullptr;
    CDataBaseNode* root = new CDataBaseNode();
    gModuleRoots[name] = root;
    return root;
}

bool CModuleRoots::isModuleLoaded(const std::string& name)
{
    return gModuleRoots.count(name) || findReplacingModule(name);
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
