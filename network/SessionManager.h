// The session's campaign and where its files live: the host's campaign folder and a client's cache of
// the host's files. (A minimal face: the campaign name and the paths derived from it, kept as session
// facts in base/Session.h for the layers below.)
#pragma once

#include <string>
#include <vector>

class CDataFile;
class CNetUser;

class CSessionManager
{
public:
    // The password every login and reconnection must give exactly (an empty one included).
    static void setCampaignPassword(const std::string& password);
    static const std::string& getCampaignPassword();

    // Takes the campaign's folder (made when missing) for this program alone, letting go of any other it
    // held: false, with what the user is to be told, while another program holds it. The system lets go
    // of it when the program ends, however it ends.
    static bool claimCampaignFolder(const std::string& campaignName, std::string& whyNot);
    // The same for this data folder's cache of a host's campaign, which a joining client and a local
    // session on the cached campaign write: two programs writing one cache would undo each other's saves.
    static bool claimCacheFolder(const std::string& campaignName, std::string& whyNot);
    // Lets go of both.
    static void releaseCampaignFolder();

    // Host: the campaign's name and ruleset, and the chat log path in its folder.
    static void openCampaign(const std::string& campaignName, const std::string& rulesetName);
    static const std::string& getChatLogPath();
    // Host: every file of the loaded extensions, then the end of the campaign data, to the user.
    // Each login is answered once, from announcements built once per session.
    static void onCampaignDataQuery(CNetUser* user);
    // Drops the kept announcements (a new campaign, or content loaded again).
    static void forgetCampaignData();
    // Host: whether the file the server is about to send under remotePath has the bytes announced for it
    // (true for a file that was not announced); logs the file when it changed since.
    static bool checkServedFile(const std::string& remotePath, CDataFile& file);
    // Client: "clientsession.xml" in the campaign's cache archive names the host's ruleset.
    static bool writeClientSessionFile();

    // Empty while no campaign is open (the name and the paths derived from it are read from gSession).
    static void setCampaignName(const std::string& name);

    // Forgets the files that content was loaded from.
    static void clearLoadedFiles();
};
