// A character that the local user plays in a networked campaign: the host granted it to this client. Its
// label is the chat sender name and its mood the chat mood; one of the local user's identities may be the
// current one, in whose name the user speaks.
#pragma once

#include <string>

class CUser;

class CIdentity
{
public:
    // Appends the identity at the end of the owner's list; the owner deletes it.
    explicit CIdentity(CUser* owner);
    virtual ~CIdentity();
    CIdentity(const CIdentity&) = delete;
    CIdentity& operator=(const CIdentity&) = delete;

    CUser* getOwner() const { return m_owner; }
    const std::string& getLabel() const { return m_label; }
    void setLabel(const std::string& label) { m_label = label; }
    const std::string& getMood() const { return m_mood; }
    void setMood(const std::string& mood) { m_mood = mood; }
    const std::string& getId() const { return m_id; }
    void setId(const std::string& id) { m_id = id; }

private:
    CUser* m_owner;
    std::string m_label;
    std::string m_mood;
    std::string m_id;
};

// The identity in whose name the local user speaks; none on a host, in local mode and before a grant.
extern CIdentity* gCurrentIdentity;
