#include "network/SessionManager.h"

#include "base/Session.h"
#include "io/FileUtil.h"

void CSessionManager::setCampaignName(const std::string& name)
{
    gSession.setCampaign(name, encodeFileName(name));
}

const std::string& CSessionManager::getCampaignName()
{
    return gSession.getCampaignName();
}

void CSessionManager::getCampaignFolder(std::string& out)
{
    out = gSession.getCampaignFolder();
}

std::string CSessionManager::getClientCacheArchivePath()
{
    return gSession.getClientCacheArchivePath();
}

std::string CSessionManager::getClientCacheFilePath(const std::string& name)
{
    return gSession.getClientCacheFolder() + encodeFileName(name) + ".dat";
}

void CSessionManager::addLoadedFile(const std::string& fileName)
{
    gSession.addLoadedFile(fileName);
}

const std::vector<std::string>& CSessionManager::getLoadedFiles()
{
    return gSession.getLoadedFiles();
}

void CSessionManager::clearLoadedFiles()
{
    gSession.clearLoadedFiles();
}
