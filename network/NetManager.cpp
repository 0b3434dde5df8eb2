#include "network/NetManager.h"

ENetMode gNetMode = kNetModeNone;
int gSessionState = 0;

namespace
{
bool gHasSession = false;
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
