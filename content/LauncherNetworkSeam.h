// What the launcher asks of the network subsystem, which lies above it: starting and ending the network
// role, joining a host, the port mapping and the small web services (host alias, external address,
// connection test). The network layer installs the implementation.
#pragma once

#include "base/Seam.h"
#include "base/Session.h"

#include <memory>
#include <string>

// One request to a web service, stepped once per poll.
class ILauncherRequest
{
public:
    virtual ~ILauncherRequest() = default;
    // 0 while running, > 0 when it completed, < 0 when it failed.
    virtual int poll() = 0;
    // The reply body (or the alias service's result text) once completed.
    virtual std::string resultText() const = 0;
    // Why it failed, for the log.
    virtual std::string errorText() const = 0;
};

// A listener on the game port that only notices whether someone connected.
class ILauncherListener
{
public:
    virtual ~ILauncherListener() = default;
    // Accepts a waiting connection and closes it at once; false when none waits.
    virtual bool acceptWaiting() = 0;
};

// Where a port mapping asked of the router stands; the router answers on a worker thread.
enum class ELauncherPortMapping
{
    Pending,
    Mapped,
    Failed,
};

enum class EAliasRequest
{
    Request,
    Translate,
    Refresh,
};

class ILauncherNetwork
{
public:
    virtual ~ILauncherNetwork() = default;

    // Ends any earlier session (releasing the launcher's requests first) and creates the network role.
    virtual bool startSession(ENetMode mode) = 0;
    virtual void endSession() = 0;
    // Session values kept in memory only: the password that clients must give, the local user's name.
    virtual void setSessionPassword(const std::string& password) = 0;
    virtual void setLocalUserName(const std::string& name) = 0;
    // Takes the campaign for this program before a session opens it: false, with what the user is to be
    // told, while another program holds it. Ending the session lets go of it.
    virtual bool claimCampaign(const std::string& campaign, std::string& whyNot) = 0;
    // The same for this data folder's cache of a host's campaign: a joining client takes it once the host
    // has named its campaign, a local session on a cached campaign before it opens.
    virtual bool claimCampaignCache(const std::string& campaign, std::string& whyNot) = 0;
    // The campaign folder, its daily database backup and the chat log of a hosted campaign.
    virtual void openCampaign(const std::string& campaign, const std::string& ruleset) = 0;
    // File server, listener on the game port and port mapping of a host; false, with what the user is to
    // be told, when the game port cannot be listened on (nothing is started then).
    virtual bool startHosting(std::string& whyNot) = 0;

    // Joining: opens the connection and queues the login; pollConnect answers 0 while connecting, a
    // negative result code on failure and a positive one once logged in.
    virtual void connectToHost(const std::string& alias, const std::string& address, int port,
                               const std::string& password, const std::string& userName) = 0;
    virtual int pollConnect() = 0;
    virtual std::string getConnectErrorText(int result) = 0;
    virtual void writeClientSessionFile() = 0;
    virtual void requestCampaignData() = 0;
    // Steps the download; reports through CLauncherScript::reportConnectionProgress.
    virtual void pollDownload() = 0;
    // Sends a message with no payload to the host.
    virtual void sendToHost(const char* code) = 0;

    // Asks the router to forward the game port; false when it cannot be asked. The answer comes later.
    virtual bool addPortMapping() = 0;
    virtual ELauncherPortMapping getPortMappingState() = 0;
    // Undoes the mapping, also one whose answer has not come yet.
    virtual void removePortMapping() = 0;

    // Whether the web services' address is set; without it every request fails on its first poll.
    virtual bool hasWebServices() = 0;

    // The web services; a request that cannot be made fails on its first poll.
    virtual std::unique_ptr<ILauncherRequest> startAliasRequest(EAliasRequest kind, const std::string& alias,
                                                                const std::string& text) = 0;
    // A GET of a path of the web services' host ("/fetchip.php").
    virtual std::unique_ptr<ILauncherRequest> startServiceRequest(const std::string& path) = 0;
    // Null when the port cannot be opened.
    virtual std::unique_ptr<ILauncherListener> listenOnGamePort() = 0;
    // An address of this computer as dotted text; false when none is known.
    virtual bool getLocalAddress(std::string& out) = 0;
};

CSeam<ILauncherNetwork>& launcherNetworkSeam();
