#include "network/SessionManager.h"

#include "app/FileUtil.h"
#include "app/Globals.h"

namespace
{
std::string gCampaignName;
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
