#include "protocol/SessionLoginFacts.h"

#include "base/ShownName.h"
#include "base/TextCompare.h"
#include "base/Util.h"
#include "protocol/NetManager.h"
#include "protocol/NetManagerCommon.h"
#include "protocol/NetSessionHost.h"
#include "protocol/NetUser.h"

using netcommon::sessionHost;

bool CSessionLoginFacts::isPlayedAlone() const
{
    INetSessionHost* host = sessionHost();
    return host != nullptr && host->isPlayedAlone();
}

bool CSessionLoginFacts::isCampaignPassword(const std::string& password) const
{
    INetSessionHost* host = sessionHost();
    return equalsInConstantTime(password, host ? host->getCampaignPassword() : std::string());
}

ILoginFacts::ESeat CSessionLoginFacts::seatOf(const std::string& name, const std::string& address) const
{
    const CNetUser* user = CNetManager::findConnectedUser(name);
    if (user == nullptr)
        return ESeat::None;
    if (user->getConnection() != nullptr)
        return ESeat::Connected;
    return user->getRemoteAddress() == address ? ESeat::HeldHere : ESeat::HeldElsewhere;
}

ENameRefusal CSessionLoginFacts::whyNameRefused(const std::string& name, const std::string& address) const
{
    INetSessionHost* host = sessionHost();
    const ENameRefusal form = CNetManager::checkNameForm(name, host ? host->filterUserName(name) : name);
    if (form != ENameRefusal::None)
        return form;
    if (equalsIgnoringCase(name, gLocalUser.getName()))
        return ENameRefusal::HostsName;
    if (readsAsProgramVoice(name))
        return ENameRefusal::Reserved;
    if (namesLookAlike(name, gLocalUser.getName()))
        return ENameRefusal::LooksLike;
    // A name the campaign knows is its user's, whoever came first: a look-alike the campaign does not know
    // gives way to it (onConnectQuery). Any other look-alike is kept off while its user plays or its seat
    // is held, and no longer.
    const CNetUser* record = CNetUser::find(name);
    const bool known = record != nullptr && record->isKnownToCampaign();
    if (const CNetUser* alike = CNetManager::findListedUserReadAs(nameKeys(name), name);
        alike != nullptr && (!known || alike->isKnownToCampaign()))
        return alike->getConnection() != nullptr ? ENameRefusal::LooksLike : ENameRefusal::LooksLikeHeld;
    // Two look-alike names the campaign both knows keep each other off only while one of them is there.
    if (!known && CNetManager::findKnownUserReadAs(name) != nullptr)
        return ENameRefusal::LooksLikeKnown;
    const CNetUser* existing = CNetManager::findConnectedUser(name);
    if (existing == nullptr)
        return ENameRefusal::None;
    // A held seat and its characters stay with its own program until the hold ends: the one its login's
    // key went to, whatever its address now; a login's of an older program, given no key, goes back to
    // the machine at its address.
    if (existing->getConnection() != nullptr)
        return ENameRefusal::Taken;
    if (!existing->getReconnectKey().empty())
        return ENameRefusal::Held;
    return existing->getRemoteAddress() != address ? ENameRefusal::Held : ENameRefusal::None;
}

ILoginFacts::ESeatKey CSessionLoginFacts::seatKeyOf(const std::string& name, const std::string& key) const
{
    const CNetUser* user = CNetManager::findConnectedUser(name);
    if (user == nullptr || user->getReconnectKey().empty())
        return ESeatKey::Unkeyed;
    return !key.empty() && equalsInConstantTime(user->getReconnectKey(), key) ? ESeatKey::Matches
                                                                              : ESeatKey::Differs;
}
