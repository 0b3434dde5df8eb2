/*
 * Puts named users into the network manager's list without connections, and picks the credentials
 * out of a login answer. Both credential getters go through one parser that walks the message
 * field by field, so its reads must match the order in which the answer was written.
 */
#include "support/NetTestSupport.h"

#include "platform/Socket.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"

#include <cstdint>
#include <utility>

void setConnectedUsers(const std::vector<std::string>& names)
{
    // Nothing to list and no session: returning here avoids creating one just to empty it.
    if (names.empty() && !CNetManager::hasSession())
        return;
    CNetManager::setHasSession(true);
    CNetManager* manager = CNetManager::get();
    for (CNetUser* user : CNetManager::getConnectedUsers())
        manager->removeUserRecord(user, "the test sets other users");
    for (const std::string& name : names)
        manager->addUser(CNetUser::findOrCreate(name), nullptr, UINT64_MAX);
}

namespace
{
// The file token and the reconnection key of an accepted login's answer; empty without one.
std::pair<std::string, std::string> credentialsOfLoginAnswer(const CNetMessage& answer)
{
    // Reading moves the message's position, so a copy is read and the caller's answer can be
    // parsed again.
    CNetMessage reply(answer);
    reply.beginRead();
    if (!reply.isCode("CONNR", 5))
        return {};
    reply.readByte();
    reply.readByte();
    // Only a zero in this third byte counts as an accepted login; other values give two empty
    // strings.
    if (reply.readByte() != 0)
        return {};
    reply.readByte();
    // The session's facts: the campaign and ruleset names and the loaded rulesets.
    reply.readString();
    reply.readString();
    // Each ruleset takes two strings and a 20-byte digest, which must be read to reach the
    // credentials; isBad ends the loop early on a broken message.
    for (uint32_t rulesets = reply.readCount(1024); rulesets > 0 && !reply.isBad(); --rulesets)
    {
        reply.readString();
        reply.readString();
        uint8_t digest[20];
        reply.readDigest(digest);
    }
    // The token comes before the key in the message, so it is read first.
    std::string token = reply.readString();
    return {token, reply.readString()};
}
} // namespace

std::string fileTokenOfLoginAnswer(const CNetMessage& answer)
{
    return credentialsOfLoginAnswer(answer).first;
}

std::string reconnectKeyOfLoginAnswer(const CNetMessage& answer)
{
    return credentialsOfLoginAnswer(answer).second;
}
