#include "network/SessionHandlers.h"

#include "content/AssetManager.h"
#include "content/ExtensionManager.h"
#include "content/ModuleManager.h"
#include "content/RulesetManager.h"
#include "database/DataBaseReplication.h"
#include "network/IdentityManager.h"
#include "network/ImageSessionSeam.h"
#include "network/SessionManager.h"
#include "network/core/NetManager.h"
#include "network/core/NetMessage.h"
#include "network/core/NetUser.h"

namespace
{
void receiveClientReady(CNetMessage&, const std::string& sender)
{
    if (CNetManager::isHost())
        onClientReady(CNetManager::findConnectedUser(sender));
}

void receiveCampaignDataQuery(CNetMessage&, const std::string& sender)
{
    if (CNetManager::isHost())
        CSessionManager::onCampaignDataQuery(CNetManager::findConnectedUser(sender));
}
} // namespace

void installSessionHandlers()
{
    CNetManager::setMessageHandler("CON2Q", receiveClientReady);
    CNetManager::setMessageHandler("CNDBQ", receiveCampaignDataQuery);
    CModuleManager::installMessageHandlers();
}

void onClientReady(CNetUser* user)
{
    if (user == nullptr)
        return;
    const std::string& name = user->getName();
    sendDatabaseToUser(user);
    CModuleManager::sendMODLR(user);
    sendTokenLibraryToClient(name);
    sendPortraitsToClient(name);
    gIdentityManager.sendAllIdentitiesToUser(user);
    if (IImageSession* images = imageSessionSeam().get())
        images->sendPointerStateToUser(user);
    CRulesetManager::deliverAnnouncements(name);
    CExtensionManager::deliverAnnouncements(name);
    gIdentityManager.fireLogin(name, true);
}
