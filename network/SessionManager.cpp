#include "network/SessionManager.h"

#include "io/FileUtil.h"
#include "base/Globals.h"

#include <algorithm>

namespace
{
std::string gCampaignName;
std::vector<std::string> gLoadedFiles;
} // namespace

void CSessionManager::setCampaignName(const std::string& name)
{
    gCampaignName = name;
}

const std::string& CSessionManager::getCampaignName()
{
    return gCampaignName;
}

void CSessionManager::getCampaignFolder(std::string& out)
{
    out = gDataDir + "campaigns/" + encodeFileName(gCampaignName) + "/";
}

std::string CSessionManager::getClientCacheArchivePath()
{
    return gDataDir + "cache/" + encodeFileName(gCampaignName) + "/campaign.dat";
}

std::string CSessionManager::getClientCacheFilePath(const std::string& name)
{
    return gDataDir + "cache/" + encodeFileName(gCampaignName) + "/" + encodeFileName(name) + ".dat";
}

void CSessionManager::addLoadedFile(const std::string& fileName)
{
    if (std::find(gLoadedFiles.begin(), gLoadedFiles.end(), fileName) == gLoadedFiles.end())
    {
        gLoadedFiles.push_back(fileName);
    }
}

const std::vector<std::string>& CSessionManager::getLoadedFiles()
{
    return gLoadedFiles;
}

void CSessionManager::clearLoadedFiles()
{
    gLoadedFiles.clear();
}
