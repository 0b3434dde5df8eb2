#include "support/NetTestSupport.h"

#include "platform/Socket.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"

#include <cstdint>

void setConnectedUsers(const std::vector<std::string>& names)
{
    if (names.empty() && !CNetManager::hasSession())
        return;
    CNetManager::setHasSession(true);
    CNetManager* manager = CNetManager::get();
    for (CNetUser* user : CNetManager::getConnectedUsers())
        manager->removeUserRecord(user);
    for (const std::string& name : names)
        manager->addUser(CNetUser::findOrCreate(name), nullptr, UINT64_MAX);
}
