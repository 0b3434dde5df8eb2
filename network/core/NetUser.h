// User records: the registry of known users by name (node owners and holders point at these records)
// and the local user of this process.
#pragma once

#include <string>

// One known user. Records live in a process-wide registry until the database is cleared, so a user who
// reconnects under the same name holds the same nodes.
class CNetUser
{
public:
    explicit CNetUser(std::string name) : m_name(std::move(name)) {}
    const std::string& getName() const { return m_name; }

    // The record of the name, created and registered when missing; none for an empty name.
    static CNetUser* findOrCreate(const std::string& name);
    // The record of the name, or none.
    static CNetUser* find(const std::string& name);
    // The record of the local user's name (created when missing), or none while the name is empty.
    static CNetUser* getLocalUser();
    // Deletes every record and empties the registry.
    static void deleteAll();

private:
    std::string m_name;
};

// The local user: its name is what node ownership on a client compares against.
class CUser
{
public:
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    void clear() { m_name.clear(); }

private:
    std::string m_name;
};

extern CUser gLocalUser;
