#include "app/HostNotice.h"

#include "base/Globals.h"
#include "base/Session.h"
#include "base/Util.h"
#include "network/SessionManager.h"
#include "platform/LocalAddress.h"
#include "protocol/NetManager.h"

#include <vector>

bool isPrivateSession()
{
    return gSession.isHosting() && gSession.isPlayedAlone();
}

std::string joinAddressNotice()
{
    if (!gSession.isHosting() || isPrivateSession())
        return {};
    // The addresses of the network interfaces: asking for this computer's name could ask a name server.
    const std::vector<std::string> addresses = qmplat::getInterfaceAddresses();
    std::string text = "Players join this game at ";
    if (addresses.empty())
        text +=
            formatHostPort("127.0.0.1", gGamePort) + " (on this computer only: it has no network address)";
    for (size_t i = 0; i < addresses.size(); ++i)
        text += (i == 0 ? "" : " or ") + formatHostPort(addresses[i], gGamePort);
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
