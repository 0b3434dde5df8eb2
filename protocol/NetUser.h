// User records: the registry of known users by name (node owners and holders point at these records)
// and the local user of this process.
#pragma once

#include "base/ShownName.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CIdentity;
namespace qmplat
{
class CConnection;
}

// One known user. Records live in a process-wide registry until the database is cleared, so a user who
// reconnects under the same name holds the same nodes.
class CNetUser
{
public:
    explicit CNetUser(std::string name);
    ~CNetUser();
    const std::string& getName() const { return m_name; }
    // The keys the name is compared by (nameKeys), made once with the record.
    const SNameKeys& getNameKeys() const { return m_nameKeys; }
    // Whether the campaign knows the user: the game master's side gave it a record (a character, or what
    // an earlier session shared). Such a name stays that user's: no look-alike of it may log in, whoever
    // comes first.
    bool isKnownToCampaign() const { return m_knownToCampaign; }
    // The game master's side gave the user a record (made it its owner or a holder): the campaign knows
    // the user from now on. Nothing while a CNoGiveScope lives.
    void markKnownToCampaign();

    // While one lives on this thread, what the host does gives no user a name of the campaign: it acts on
    // a peer's message (whatever the game master's scripts do for it), reads back what a file says, or
    // reaches whoever happens to be present. Scopes nest.
    class CNoGiveScope
    {
    public:
        CNoGiveScope();
        ~CNoGiveScope();
        CNoGiveScope(const CNoGiveScope&) = delete;
        CNoGiveScope& operator=(const CNoGiveScope&) = delete;
    };
    // The name as the log charges a peer's lines to it: quoted, so that no name reads as an address.
    const std::string& getLogPeer() const { return m_logPeer; }

    // The user's connection on the host; null while it is held for reconnection.
    qmplat::CConnection* getConnection() const { return m_connection.get(); }
    std::unique_ptr<qmplat::CConnection> takeConnection();
    void setConnection(std::unique_ptr<qmplat::CConnection> connection);
    // When a held user is given up (ms tick); 0 = none.
    uint64_t getReconnectDeadline() const { return m_reconnectDeadline; }
    void setReconnectDeadline(uint64_t tick) { m_reconnectDeadline = tick; }
    // The address the user logged in from; only that address may take the seat back.
    const std::string& getRemoteAddress() const { return m_remoteAddress; }
    void setRemoteAddress(const std::string& address) { m_remoteAddress = address; }
    // The token the host handed out with this login: the file server serves a request only to the
    // connected user whose token it carries. Empty while the user has not logged in.
    const std::string& getFileToken() const { return m_fileToken; }
    void setFileToken(const std::string& token) { m_fileToken = token; }
    // The key the host handed out with this login: a reconnection that carries it comes from the user's
    // own program, and is checked ahead of the logins waiting at its address. Empty while the user has not
    // logged in. Never logged.
    const std::string& getReconnectKey() const { return m_reconnectKey; }
    void setReconnectKey(const std::string& key) { m_reconnectKey = key; }
    // Counts this login's campaign data queries; returns how many came before (only the first is
    // answered).
    int noteCampaignDataQuery() { return m_campaignDataQueries++; }
    void resetCampaignDataQueries() { m_campaignDataQueries = 0; }
    // The number the host's queues know what this user's messages cause by; 0 until the network manager
    // gives it one.
    uint32_t getCauseNumber() const { return m_causeNumber; }
    void setCauseNumber(uint32_t number) { m_causeNumber = number; }

    // The record of the name, created and registered when missing; none for an empty name.
    static CNetUser* findOrCreate(const std::string& name);
    // The record of the name, or none.
    static CNetUser* find(const std::string& name);
    // The record of the local user's name (created when missing), or none while the name is empty.
    static CNetUser* getLocalUser();
    // A user the campaign knows, other than `name`, whose name reads as a name of these keys; null when
    // none does.
    static const CNetUser* findKnownReadAs(const SNameKeys& keys, const std::string& name);
    // The names of every user the campaign knows now.
    static std::vector<std::string> knownNames();
    // Deletes every record and empties the registry, except the users the network manager still lists
    // (which the campaign knows again only once the data read next name them).
    static void deleteAll();

private:
    std::string m_name;
    SNameKeys m_nameKeys;
    std::string m_logPeer;
    std::unique_ptr<qmplat::CConnection> m_connection;
    uint64_t m_reconnectDeadline = 0;
    std::string m_remoteAddress;
    std::string m_fileToken;
    std::string m_reconnectKey;
    int m_campaignDataQueries = 0;
    uint32_t m_causeNumber = 0;
    bool m_knownToCampaign = false;
};

// The label a player's copy of an identity shows while its character has no name.
inline constexpr const char* kUnnamedIdentityLabel = "(Unnamed)";

// The local user: its name is what node ownership on a client compares against, and on a client it owns
// the identities the host granted (in grant order).
class CUser
{
public:
    CUser() = default;
    ~CUser();
    CUser(const CUser&) = delete;
    CUser& operator=(const CUser&) = delete;

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    // Empties the name and deletes every identity (the current identity becomes none).
    void clear();
    // Deletes every identity, keeping the name.
    void clearIdentities();

    const std::vector<CIdentity*>& getIdentities() const { return m_identities; }
    CIdentity* findIdentity(const std::string& id) const;
    // Makes the first identity with the id current; false when there is none.
    bool activateIdentity(const std::string& id);
    // Deletes the first identity with the id. When it was current, its neighbour takes over: the next
    // one when it was the first, else the one before it.
    void removeIdentity(const std::string& id);
    // An empty label is stored as kUnnamedIdentityLabel.
    void renameIdentity(const std::string& id, const std::string& label);
    static void setCurrentIdentity(CIdentity* identity);

private:
    friend class CIdentity;
    void adoptIdentity(CIdentity* identity) { m_identities.push_back(identity); }

    std::string m_name;
    std::vector<CIdentity*> m_identities;
};

extern CUser gLocalUser;
