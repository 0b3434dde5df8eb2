// What the network manager asks of the subsystems above it during a session: chat lines, the end of a
// user's stay, the session's campaign and rulesets for the login reply, the joining client's campaign
// data and progress, and the return to the launcher. network/ implements it; app/ installs it.
#pragma once

#include "base/Seam.h"

#include <cstdint>
#include <string>

class CNetMessage;
class CNetUser;
struct SSessionReport;

class INetSessionHost
{
public:
    virtual ~INetSessionHost() = default;

    // A line in the chat from the system.
    virtual void addSystemMessage(const std::string& text) = 0;
    // A user has left for good: windows, identities and scripts forget it.
    virtual void onUserDisconnected(CNetUser* user) = 0;
    // A client whose host is gone: back to the launcher at the next turn of the main loop.
    virtual void requestReturnToLauncher() = 0;

    // Host: the password every login must give.
    virtual std::string getCampaignPassword() = 0;
    // Host: the campaign is played alone, and no login is taken whatever it gives.
    virtual bool isPlayedAlone() = 0;
    // Host: a login name as it may name nodes and folders; empty when it cannot be used.
    virtual std::string filterUserName(const std::string& name) = 0;
    // Host: the campaign name, the ruleset name and the ruleset entries of the login reply.
    virtual void writeSessionFacts(CNetMessage& reply) = 0;
    // Client: reads what writeSessionFacts wrote.
    virtual void readSessionFacts(CNetMessage& reply) = 0;

    // Joining client: a campaign data frame ("CNDBR", "CNDCR"); returns the bytes it announces.
    virtual uint32_t receiveCampaignData(CNetMessage& message) = 0;
    virtual void reportDownloadProgress(bool done, uint32_t dataKB, uint32_t fileKB) = 0;
    // The launcher's web requests end when a session starts.
    virtual void cancelLauncherRequests() = 0;
    // Host: the loaded extensions and modules and the string options, for the usage report.
    virtual void addSessionReportContent(SSessionReport& report) = 0;
};

inline CSeam<INetSessionHost>& netSessionHostSeam()
{
    static CSeam<INetSessionHost> seam;
    return seam;
}
