#include "network/SessionManager.h"

#include "base/Session.h"
#include "base/Util.h"
#include "content/ExtensionManager.h"
#include "content/RulesetManager.h"
#include "io/DataFile.h"
#include "io/FileUtil.h"
#include "network/core/NetManager.h"
#include "network/core/NetMessage.h"
#include "network/core/NetUser.h"

namespace
{
std::string gCampaignPassword;
std::string gChatLogPath;
} // namespace

void CSessionManager::setCampaignPassword(const std::string& password)
{
    gCampaignPassword = password;
}

const std::string& CSessionManager::getCampaignPassword()
{
    return gCampaignPassword;
}

void CSessionManager::openCampaign(const std::string& campaignName, const std::string& rulesetName)
{
    setCampaignName(campaignName);
    gRulesetManager.setSessionRulesetName(rulesetName);
    gChatLogPath = gSession.getCampaignFolder() + "chatlog.html";
}

const std::string& CSessionManager::getChatLogPath()
{
    return gChatLogPath;
}

void CSessionManager::onCampaignDataQuery(CNetUser* user)
{
    if (user == nullptr)
        return;
    CExtensionManager::sendExtensionFiles(user->getName());
    CNetMessage end("CNDER");
    CNetManager::sendToUser(end, user);
}

bool CSessionManager::writeClientSessionFile()
{
    CDataFile file;
    file.setContents(
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n\t<ruleset name=\"" +
        escapeXml(gSession.getRulesetName()) + "\" />\n</root>\n");
    return file.save("clientsession.xml", true, false);
}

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
