/*
 * Keeps the session flag, the connected user names and the message routing as state shared by the
 * whole process. Outgoing messages go through send, which picks the receivers by role, to the
 * installed sender function; incoming ones go through dispatchMessage to the handler set for their
 * code. Without a sender a message is dropped silently, and without a handler dispatchMessage
 * returns false.
 */
#include "network/core/NetManager.h"

#include "network/core/NetMessage.h"
#include "network/core/NetUser.h"

#include <algorithm>

#include <map>

int gSessionState = 0;

namespace
{
bool gHasSession = false;
CNetManager::MessageSender gMessageSender = nullptr;
std::vector<std::string> gConnectedUserNames;

std::map<std::string, CNetManager::MessageHandler>& messageHandlers()
{
    // Built on first use, so handlers can be set even while other files' globals are still being
    // initialised.
    static std::map<std::string, CNetManager::MessageHandler> handlers;
    return handlers;
}
} // namespace

void CNetManager::setMessageSender(MessageSender sender)
{
    gMessageSender = sender;
}

void CNetManager::sendMessage(CNetMessage& message, const std::string& user)
{
    if (gMessageSender != nullptr)
    {
        gMessageSender(message, user);
    }
}

void CNetManager::setMessageHandler(const char* code, MessageHandler handler)
{
    // A second handler for the same code replaces the first, and a null one counts as no handler.
    messageHandlers()[code] = handler;
}

bool CNetManager::dispatchMessage(CNetMessage& message, const std::string& sender)
{
    auto found = messageHandlers().find(message.getCode());
    if (found == messageHandlers().end() || found->second == nullptr)
    {
        return false;
    }
    found->second(message, sender);
    return true;
}

bool CNetManager::hasSession()
{
    return gHasSession;
}

void CNetManager::setHasSession(bool present)
{
    gHasSession = present;
}

bool CNetManager::isHost()
{
    return gHasSession && gSession.getNetMode() == kNetModeHost;
}

bool CNetManager::isClient()
{
    return gHasSession &&
           (gSession.getNetMode() == kNetModeClient || gSession.getNetMode() == kNetModeClientJoin);
}

bool CNetManager::isNetworked()
{
    return gHasSession && gSession.getNetMode() != kNetModeNone && gSession.getNetMode() != kNetModeLocal;
}

void CNetManager::setConnectedUserNames(const std::vector<std::string>& names)
{
    gConnectedUserNames = names;
}

std::vector<CNetUser*> CNetManager::getConnectedUsers()
{
    std::vector<CNetUser*> users;
    for (const std::string& name : gConnectedUserNames)
        if (CNetUser* user = CNetUser::findOrCreate(name))
            users.push_back(user);
    return users;
}

bool CNetManager::isConnectedUser(const CNetUser* user)
{
    return user && std::find(gConnectedUserNames.begin(), gConnectedUserNames.end(), user->getName()) !=
                       gConnectedUserNames.end();
}

CNetUser* CNetManager::findConnectedUser(const std::string& name)
{
    if (std::find(gConnectedUserNames.begin(), gConnectedUserNames.end(), name) == gConnectedUserNames.end())
        return nullptr;
    return CNetUser::findOrCreate(name);
}

// Outside a networked session nothing is sent. A non-host ignores user and passes an empty name; a
// host sends to the given user, or to each connected name when user is null.
void CNetManager::send(CNetMessage& message, CNetUser* user)
{
    if (!isNetworked())
        return;
    if (!isHost())
    {
        sendMessage(message, std::string());
        return;
    }
    if (user)
    {
        sendMessage(message, user->getName());
        return;
    }
    for (const std::string& name : gConnectedUserNames)
        sendMessage(message, name);
}
