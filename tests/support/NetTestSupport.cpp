#include "support/NetTestSupport.h"

#include "platform/Socket.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"

#include <cstdint>

void setConnectedUsers(const std::vector<std::string>& names)
{
    if (names.empty() && !CNetManager::hasSession())
        return;
    CNetManager::setHasSession(true);
    CNetManager* manager = CNetManager::get();
    for (CNetUser* user : CNetManager::getConnectedUsers())
        manager->removeUserRecord(user, "the test sets other users");
    for (const std::string& name : names)
        manager->addUser(CNetUser::findOrCreate(name), nullptr, UINT64_MAX);
}

std::string fileTokenOfLoginAnswer(const CNetMessage& answer)
{
    CNetMessage reply(answer);
    reply.beginRead();
    if (!reply.isCode("CONNR", 5))
        return std::string();
    reply.readByte();
    reply.readByte();
    if (reply.readByte() != 0)
        return std::string();
    reply.readByte();
    // The session's facts: the campaign and ruleset names and the loaded rulesets.
    reply.readString();
    reply.readString();
    for (uint32_t rulesets = reply.readCount(1024); rulesets > 0 && !reply.isBad(); --rulesets)
    {
        reply.readString();
        reply.readString();
        uint8_t digest[20];
        reply.readDigest(digest);
    }
    return reply.readString();
}
