#include "database/ModuleRoots.h"

#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"

#include <array>
#include <cstring>
#include <map>

namespace
{
std::map<std::string, std::vector<std::string>>& replacements()
{
    static std::map<std::string, std::vector<std::string>> lists;
    return lists;
}

std::map<std::string, std::array<uint8_t, 20>>& dbDigests()
{
    static std::map<std::string, std::array<uint8_t, 20>> digests;
    return digests;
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
    std::map<std::string, CDataBaseNode*> roots;
    roots.swap(gModuleRoots);
    for (auto& [name, root] : roots)
        root->destroyWhenIdle();
    replacements().clear();
}

void CModuleRoots::setModuleReplaces(const std::string& name, const std::vector<std::string>& replaced)
{
    replacements()[name] = replaced;
}

bool CModuleRoots::findModuleDbDigest(const std::string& name, uint8_t* digest)
{
    auto it = dbDigests().find(name);
    if (it == dbDigests().end())
        return false;
    std::memcpy(digest, it->second.data(), it->second.size());
    return true;
}

void CModuleRoots::setModuleDbDigest(const std::string& name, const uint8_t* digest)
{
    std::array<uint8_t, 20>& slot = dbDigests()[name];
    std::memcpy(slot.data(), digest, slot.size());
}

void CModuleRoots::forgetModuleRecord(const std::string& name)
{
    dbDigests().erase(name);
}
