#include "content/ModuleManager.h"

#include "database/ModuleRoots.h"

CDataBaseNode* CModuleManager::getModuleRootNode(const std::string& name, bool create,
                                                 bool followReplacements)
{
    return CModuleRoots::getModuleRootNode(name, create, followReplacements);
}

bool CModuleManager::isModuleLoaded(const std::string& name)
{
    return CModuleRoots::isModuleLoaded(name);
}

void CModuleManager::clearModuleDatabases()
{
    CModuleRoots::clearModuleDatabases();
}

void CModuleManager::setModuleReplaces(const std::string& name, const std::vector<std::string>& replaced)
{
    CModuleRoots::setModuleReplaces(name, replaced);
}

bool CModuleManager::findModuleDbDigest(const std::string& name, uint8_t* digest)
{
    return CModuleRoots::findModuleDbDigest(name, digest);
}

void CModuleManager::setModuleDbDigest(const std::string& name, const uint8_t* digest)
{
    CModuleRoots::setModuleDbDigest(name, digest);
}

void CModuleManager::forgetModuleRecord(const std::string& name)
{
    CModuleRoots::forgetModuleRecord(name);
}
