/*
 * Binds the session's message codes to their handlers and brings a newly ready user up to date.
 * installSessionHandlers must run before such messages are dispatched, as a code without a handler
 * is not processed. A ready message then leads through onClientReady, which sends the user the
 * campaign's state piece by piece, with the database first.
 */
#include "network/SessionHandlers.h"

#include "content/AssetManager.h"
#include "content/ExtensionManager.h"
#include "content/ModuleManager.h"
#include "content/RulesetManager.h"
#include "database/DataBaseReplication.h"
#include "network/IdentityManager.h"
#include "network/ImageSessionSeam.h"
#include "network/SessionArrivalSeam.h"
#include "network/SessionManager.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "windows/WindowStack.h"

namespace
{
// The message has no fields that are read here; the sender is all that counts. A null result from
// asClient is caught in onClientReady.
void receiveClientReady(CNetMessage&, CNetUser& sender)
{
    onClientReady(CNetManager::asClient(sender));
}

void receiveCampaignDataQuery(CNetMessage&, CNetUser& sender)
{
    CSessionManager::onCampaignDataQuery(CNetManager::asClient(sender));
}
// Ruleset and extension files the host announces once the client is in the game: those that differ from
// the cached copies are fetched as they are while joining.
void receiveRulesetFile(CNetMessage& message, CNetUser&)
{
    CRulesetManager::handleCNDBR(message);
}

void receiveExtensionFile(CNetMessage& message, CNetUser&)
{
    // The handler needs somewhere to put this answer, but nothing here acts on it.
    bool needsDownload = false;
    CExtensionManager::handleCNDCR(message, needsDownload);
}
} // namespace

void installSessionHandlers()
{
    CNetManager::setMessageHandler("CON2Q", receiveClientReady);
    CNetManager::setMessageHandler("CNDBQ", receiveCampaignDataQuery);
    CNetManager::setMessageHandler("CNDBR", receiveRulesetFile);
    CNetManager::setMessageHandler("CNDCR", receiveExtensionFile);
    CModuleManager::installMessageHandlers();
}

void onClientReady(CNetUser* user)
{
    if (user == nullptr)
        return;
    const std::string& name = user->getName();
    sendDatabaseToUser(user);
    sendTokenLibraryToClient(name);
    sendPortraitsToClient(name);
    // Images and the table state are sent only if something is installed in their seams; the rest
    // of the sequence does not depend on them.
    if (IImageSession* images = imageSessionSeam().get())
    {
        images->onUserReady(user);
        images->sendPointerStateToUser(user);
    }
    if (ISessionArrival* arrival = sessionArrivalSeam().get())
        arrival->sendTableStateTo(*user);
    CModuleManager::sendMODLR(user);
    gIdentityManager.sendAllIdentitiesToUser(user);
    // The shared windows open after the data they show have arrived.
    gWindowStack.sendSharedWindowsTo(*user);
    gIdentityManager.fireLogin(name, true);
    CRulesetManager::deliverAnnouncements(name);
    CExtensionManager::deliverAnnouncements(name);
}
