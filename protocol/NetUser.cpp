/*
 * Keeps one record per user name for the whole process, and the identities owned by the local
 * user. The registry owns the records, while a second index holds plain pointers to those the
 * campaign knows, so that look-alike names are found by key. Both must change together: a record
 * enters the index when it is marked known and leaves it before it can be erased. On the identity
 * side, changes of the current identity pass through one function that tells the installed seam,
 * except when all identities are cleared at once.
 */
#include "protocol/NetUser.h"

#include "platform/Socket.h"
#include "protocol/Identity.h"
#include "protocol/IdentitySwitchSeam.h"
#include "protocol/NetManager.h"

#include <algorithm>
#include <map>
#include <memory>

CUser gLocalUser;

namespace
{
// Map entries do not move when others come or go, so a record's pointer stays good until deleteAll
// erases that record.
std::map<std::string, std::unique_ptr<CNetUser>>& registry()
{
    static std::map<std::string, std::unique_ptr<CNetUser>> users;
    return users;
}

// The records the campaign knows, under each of their names' keys: a login's name is looked up here, never
// compared with each of them.
CNameIndex<CNetUser*>& knownUsers()
{
    static CNameIndex<CNetUser*> known;
    return known;
}

// How many CNoGiveScopes live on this thread.
thread_local int tNoGiveScopes = 0;
} // namespace

CNetUser::CNoGiveScope::CNoGiveScope()
{
    ++tNoGiveScopes;
}

CNetUser::CNoGiveScope::~CNoGiveScope()
{
    --tNoGiveScopes;
}

// The keys and the quoted name are built from m_name because the parameter has been moved from by
// then; this relies on m_name being declared first.
CNetUser::CNetUser(std::string name)
    : m_name(std::move(name)), m_nameKeys(nameKeys(m_name)), m_logPeer("'" + m_name + "'")
{
}

// Defined here because the header only forward-declares CConnection, which unique_ptr must see
// complete to delete it.
CNetUser::~CNetUser() = default;

std::unique_ptr<qmplat::CConnection> CNetUser::takeConnection()
{
    return std::move(m_connection);
}

void CNetUser::setConnection(std::unique_ptr<qmplat::CConnection> connection)
{
    m_connection = std::move(connection);
}

CNetUser* CNetUser::findOrCreate(const std::string& name)
{
    if (name.empty())
        return nullptr;
    std::unique_ptr<CNetUser>& slot = registry()[name];
    if (!slot)
        slot = std::make_unique<CNetUser>(name);
    return slot.get();
}

CNetUser* CNetUser::find(const std::string& name)
{
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second.get();
}

void CNetUser::markKnownToCampaign()
{
    // The flag keeps a record from entering the index twice. A call made under a scope is dropped,
    // not put off until the scope ends.
    if (m_knownToCampaign || tNoGiveScopes > 0)
        return;
    m_knownToCampaign = true;
    knownUsers().add(m_nameKeys, this);
}

const CNetUser* CNetUser::findKnownReadAs(const SNameKeys& keys, const std::string& name)
{
    // The exact name is skipped, so a returning user does not clash with their own record.
    for (const CNetUser* user : knownUsers().find(keys))
        if (user->getName() != name)
            return user;
    return nullptr;
}

std::vector<std::string> CNetUser::knownNames()
{
    std::vector<std::string> names;
    for (const auto& [name, user] : registry())
        if (user->m_knownToCampaign)
            names.push_back(name);
    return names;
}

CNetUser* CNetUser::getLocalUser()
{
    return findOrCreate(gLocalUser.getName());
}

void CNetUser::deleteAll()
{
    // A data reload on the host clears the registry while users stay connected: those records live on.
    for (auto it = registry().begin(); it != registry().end();)
    {
        CNetUser* user = it->second.get();
        // Must come before the erase, or the index would keep a dangling pointer. Clearing the
        // flag lets a surviving record be marked again.
        if (user->m_knownToCampaign)
            knownUsers().remove(user->getNameKeys(), user);
        user->m_knownToCampaign = false;
        if (CNetManager::isConnectedUser(user))
            ++it;
        else
            it = registry().erase(it);
    }
}

CUser::~CUser()
{
    clearIdentities();
}

void CUser::clear()
{
    m_name.clear();
    clearIdentities();
}

void CUser::clearIdentities()
{
    std::vector<CIdentity*> doomed;
    // The member list is already empty while the identities are deleted.
    doomed.swap(m_identities);
    for (CIdentity* identity : doomed)
    {
        if (identity == gCurrentIdentity)
            gCurrentIdentity = nullptr;
        delete identity;
    }
}

CIdentity* CUser::findIdentity(const std::string& id) const
{
    for (CIdentity* identity : m_identities)
    {
        if (identity->getId() == id)
            return identity;
    }
    return nullptr;
}

bool CUser::activateIdentity(const std::string& id)
{
    CIdentity* identity = findIdentity(id);
    if (identity == nullptr)
        return false;
    setCurrentIdentity(identity);
    return true;
}

void CUser::removeIdentity(const std::string& id)
{
    auto it = std::find_if(m_identities.begin(), m_identities.end(),
                           [&id](const CIdentity* identity) { return identity->getId() == id; });
    if (it == m_identities.end())
        return;
    CIdentity* doomed = *it;
    if (doomed == gCurrentIdentity)
    {
        // With A, B, C in the list, removing B selects A, removing A selects B, and removing a
        // sole identity selects none.
        CIdentity* next = nullptr;
        if (it == m_identities.begin())
            next = m_identities.size() > 1 ? m_identities[1] : nullptr;
        else
            next = *(it - 1);
        // Switches while the doomed identity still exists, since its id is read as the previous
        // one.
        setCurrentIdentity(next);
    }
    m_identities.erase(it);
    delete doomed;
}

void CUser::renameIdentity(const std::string& id, const std::string& label)
{
    if (CIdentity* identity = findIdentity(id))
        identity->setLabel(label.empty() ? kUnnamedIdentityLabel : label);
}

void CUser::setCurrentIdentity(CIdentity* identity)
{
    const std::string previous = gCurrentIdentity ? gCurrentIdentity->getId() : std::string();
    gCurrentIdentity = identity;
    const std::string current = identity ? identity->getId() : std::string();
    // Ids are compared, not pointers, and no identity counts as an empty id.
    if (previous != current && identitySwitchSeam().get())
        identitySwitchSeam()->currentIdentityChanged(previous, current);
}
