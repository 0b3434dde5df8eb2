#include "app/HostNotice.h"

#include "base/Globals.h"
#include "base/Session.h"
#include "base/Util.h"
#include "network/SessionManager.h"
#include "platform/LocalAddress.h"
#include "protocol/NetManager.h"

#include <cerrno>
#include <cstring>
#include <vector>

bool isPrivateSession()
{
    return gSession.isHosting() && gSession.isPlayedAlone();
}

std::string listenFailureNotice(int port, int error)
{
    const std::string portText = "port " + std::to_string(port);
    const std::string another = "start Quillmoor with -p<port> to use another port (say -p" +
                                std::to_string(port < 65535 ? port + 1 : 1024) + ").";
    switch (error)
    {
    case EADDRINUSE:
        return "Another program uses " + portText + ": close it, or " + another;
    case EACCES:
        return "This user may not open " + portText + ": " + another;
    default:
        return "Cannot listen on " + portText + " (" + std::strerror(error) + "): " + another;
    }
}

std::string joinAddressNotice()
{
    // Only where the game listens: a host whose port could not be opened has no address to give.
    const int port = CNetManager::getListenPort();
    if (!gSession.isHosting() || isPrivateSession() || port <= 0)
        return {};
    // The addresses of the network interfaces: asking for this computer's name could ask a name server.
    const std::vector<std::string> addresses = qmplat::getInterfaceAddresses();
    std::string text = "Players join this game at ";
    if (addresses.empty())
        text += formatHostPort("127.0.0.1", port) + " (on this computer only: it has no network address)";
    for (size_t i = 0; i < addresses.size(); ++i)
        text += (i == 0 ? "" : " or ") + formatHostPort(addresses[i], port);
    text += CSessionManager::getCampaignPassword().empty() ? "." : ", with the campaign's password.";
    return text;
}

std::string joinedGameNotice()
{
    const std::string address = CNetManager::getJoinedAddress();
    if (gSession.getNetMode() != kNetModeClient || address.empty())
        return {};
    // The host's login answer names the campaign and its ruleset, not the host's player.
    std::string text = "You joined the game";
    if (!gSession.getCampaignName().empty())
        text += " '" + gSession.getCampaignName() + "'";
    text += " at " + address;
    if (!gSession.getRulesetName().empty())
        text += " (" + gSession.getRulesetName() + ")";
    return text + ".";
}
