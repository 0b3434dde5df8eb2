/*
 * Keeps the process-wide network role and passes messages between the session and its transport.
 * Outgoing messages go to the one installed sender and are dropped silently while there is none;
 * incoming ones are matched by code to a registered handler. The role queries also need the
 * session flag, so they answer false without a session whatever gNetMode says.
 */
#include "network/NetManager.h"

#include "network/NetMessage.h"

#include <map>

ENetMode gNetMode = kNetModeNone;
int gSessionState = 0;

namespace
{
bool gHasSession = false;
CNetManager::MessageSender gMessageSender = nullptr;

std::map<std::string, CNetManager::MessageHandler>& messageHandlers()
{
    // Built on first use, so registration does not depend on the initialisation order of other
    // files.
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
    // Registering a code again replaces its handler.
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
    return gHasSession && gNetMode == kNetModeHost;
}

bool CNetManager::isClient()
{
    return gHasSession && (gNetMode == kNetModeClient || gNetMode == kNetModeClientJoin);
}

bool CNetManager::isNetworked()
{
    return gHasSession && gNetMode != kNetModeNone && gNetMode != kNetModeLocal;
}
