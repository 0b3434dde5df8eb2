#include "network/SessionManager.h"

#include "base/FolderLock.h"
#include "base/Globals.h"
#include "base/Log.h"
#include "base/Session.h"
#include "base/Util.h"
#include "content/ContentFile.h"
#include "content/ExtensionManager.h"
#include "content/RulesetManager.h"
#include "io/AtomicFile.h"
#include "io/DataFile.h"
#include "io/FileUtil.h"
#include "platform/Dialog.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"

#include <cerrno>
#include <cstring>
#include <map>

namespace
{
std::string gCampaignPassword;
std::string gChatLogPath;
// The campaign data announcements: reading and hashing every ruleset and extension file is done once for
// the session that asked first, and the list is kept for later queries of that session while none of the
// files it was read from has changed on disk.
std::vector<CNetMessage> gCampaignData;
std::vector<SAnnouncedFile> gAnnouncedFiles;
const CNetManager* gCampaignDataSession = nullptr;

// True when every announced file's source still carries the stamp it had when it was read.
bool announcedFilesUnchanged()
{
    std::map<std::string, std::string> stamps;
    for (const SAnnouncedFile& file : gAnnouncedFiles)
    {
        auto [at, fresh] = stamps.emplace(file.source, std::string());
        if (fresh)
            at->second = fileStamp(file.source);
        if (file.source.empty() || at->second != file.stamp)
            return false;
    }
    return true;
}

// Reads and hashes the files again, naming each one whose bytes changed since they were announced.
void collectCampaignData()
{
    std::map<std::string, const SAnnouncedFile*> earlier;
    for (const SAnnouncedFile& file : gAnnouncedFiles)
        earlier[file.remotePath] = &file;
    std::vector<CNetMessage> messages;
    std::vector<SAnnouncedFile> files;
    CRulesetManager::collectRulesetFiles(messages, files);
    CExtensionManager::collectExtensionFiles(messages, files);
    messages.emplace_back("CNDER");
    for (const SAnnouncedFile& file : files)
    {
        auto it = earlier.find(file.remotePath);
        if (it != earlier.end() && it->second->digest != file.digest)
            logMessage("'" + file.remotePath + "' changed since it was announced (" +
                           std::to_string(it->second->size) + " bytes, now " + std::to_string(file.size) +
                           "): players joining from now on receive the new version",
                       kLogNetwork, kLogNotice);
    }
    gCampaignData = std::move(messages);
    gAnnouncedFiles = std::move(files);
}
// The campaign folder this program holds, and its cache of a host's campaign.
CFolderLock gClaimedFolder;
CFolderLock gClaimedCache;

// Takes the folder (made when missing) for this program alone; the refusal says what the user is to do.
bool claimFolder(CFolderLock& lock, const std::string& folder, const std::string& campaignName,
                 const char* logWhat, std::string& whyNot)
{
    if (lock.isOpen() && folder == lock.folder())
        return true;
    lock.close();
    // A session without a campaign keeps nothing in a campaign's folders.
    if (campaignName.empty())
        return true;
    createDirectoriesForPath(folder);
    if (!lock.open(folder))
    {
        whyNot = "The campaign '" + campaignName + "' cannot be opened: its folder " + folder +
                 " cannot be read (" + std::strerror(errno) + ").";
        return false;
    }
    if (!lock.tryExclusive())
    {
        lock.close();
        whyNot = "The campaign '" + campaignName +
                 "' is open in another Quillmoor on this computer: end it there first.";
        logMessage(std::string(logWhat) + ": another program holds its folder " + folder, kLogRuntime,
                   kLogNotice);
        return false;
    }
    return true;
}
} // namespace

bool CSessionManager::claimCampaignFolder(const std::string& campaignName, std::string& whyNot)
{
    return claimFolder(gClaimedFolder, gDataDir + "campaigns/" + encodeFileName(campaignName) + "/",
                       campaignName, "Campaign not opened", whyNot);
}

bool CSessionManager::claimCacheFolder(const std::string& campaignName, std::string& whyNot)
{
    return claimFolder(gClaimedCache, gDataDir + "cache/" + encodeFileName(campaignName) + "/", campaignName,
                       "Campaign cache not opened", whyNot);
}

void CSessionManager::releaseCampaignFolder()
{
    gClaimedFolder.close();
    gClaimedCache.close();
}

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
    const std::string folder = gSession.getCampaignFolder();
    gChatLogPath = folder + "chatlog.html";
    forgetCampaignData();

    // Saves that a crash cut short leave their temporary files; no running program holds them any more.
    if (int removed = CAtomicFile::removeAbandonedTemporaryFiles(folder); removed > 0)
        logMessage("Removed " + std::to_string(removed) + " unfinished temporary file" +
                       (removed == 1 ? "" : "s") + " of an interrupted save from " + folder,
                   kLogRuntime, kLogNotice);

    const std::string database = folder + "db.xml";
    const std::string daily = folder + "db.session." + makeDayTimeStamp() + ".xml";
    if (!fileExists(daily) && fileExists(database) && copyFileReplacing(database, daily))
        logMessage("Daily session backup created.", kLogRuntime, kLogNotice);

    // A restore file left behind means the program ended while saving; keep a copy the user can go back to.
    const std::string restore = folder + "db.restore.xml";
    if (fileExists(restore))
    {
        const std::string backup = folder + "db.backup." + makeUniqueTimeStamp() + ".xml";
        copyFileTo(restore, backup);
        qmplat::showMessageBox(
            nullptr,
            "A backup database was found. It is probably the result of an earlier program "
            "crash, \nand has been copied to: \n\n\t" +
                backup +
                "\n\nIf you find the current campaign has been corrupted, please copy this "
                "file to \n\n\t" +
                database + "\n\nto restore this backup.",
            "Possible campaign database corruption", qmplat::kMbOk | qmplat::kMbIconWarning);
    }
}

const std::string& CSessionManager::getChatLogPath()
{
    return gChatLogPath;
}

void CSessionManager::onCampaignDataQuery(CNetUser* user)
{
    if (user == nullptr)
        return;
    if (int earlier = user->noteCampaignDataQuery(); earlier > 0)
    {
        // One line for a flood of them.
        if (earlier == 1)
            logMessage("Dropped a repeated campaign data query from '" + user->getName() + "'", kLogNetwork,
                       kLogWarning);
        return;
    }
    if (gCampaignDataSession != CNetManager::get())
        forgetCampaignData();
    // A file edited on disk while hosting goes to the next joining player as it now is, and the file server
    // then serves the same bytes that were announced.
    if (gCampaignDataSession == nullptr || !announcedFilesUnchanged())
    {
        collectCampaignData();
        gCampaignDataSession = CNetManager::get();
    }
    for (const CNetMessage& message : gCampaignData)
        CNetManager::sendToUser(message, user);
}

void CSessionManager::forgetCampaignData()
{
    gCampaignData.clear();
    gAnnouncedFiles.clear();
    gCampaignDataSession = nullptr;
}

bool CSessionManager::checkServedFile(const std::string& remotePath, CDataFile& file)
{
    for (SAnnouncedFile& announced : gAnnouncedFiles)
    {
        if (announced.remotePath != remotePath)
            continue;
        if (announced.size == file.getSize() &&
            std::memcmp(announced.digest.data(), file.getDigest(), announced.digest.size()) == 0)
            return true;
        // Changed between the announcement and this request: the next query reads the files again.
        announced.stamp = "changed";
        logMessage("File server: '" + remotePath + "' changed since it was announced (" +
                       std::to_string(announced.size) + " bytes, now " + std::to_string(file.getSize()) +
                       "); a player joining now must join again to receive it",
                   kLogNetwork, kLogWarning);
        return false;
    }
    return true;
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
    if (name.empty())
        releaseCampaignFolder();
    gSession.setCampaign(name, encodeFileName(name));
}

void CSessionManager::clearLoadedFiles()
{
    // Content loaded again may read other files: the announcements are built anew.
    forgetCampaignData();
    gSession.clearLoadedFiles();
}
