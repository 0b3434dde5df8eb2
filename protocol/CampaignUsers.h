// The users a hosted campaign has had in its earlier sessions, kept in the campaign folder's "users.xml".
// Their names are the campaign's own from the next session on: a look-alike of one is refused whoever
// comes first, as a look-alike of a character's owner is. A session's new users count only from the next
// session, so a stranger who logs in under a look-alike and leaves at once holds the name no longer than
// his seat is held, and the list stays short: a session adds at most kMaxNewPerSession names, the file
// keeps at most kMaxUsers, the ones seen longest ago giving way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class CCampaignUsers
{
public:
    static constexpr const char* kFileName = "users.xml";
    static constexpr size_t kMaxUsers = 1000;
    static constexpr size_t kMaxNewPerSession = 64;

    // Reads the folder's list once for the session (a data reload keeps what was read, so this session's
    // users do not become earlier ones), and marks each of its users known to the campaign. A malformed
    // file is logged and kept on disk; its users are not known this session, and no save replaces it.
    void load(const std::string& folder);
    // A login this session let in, at that time (seconds since the epoch).
    void noteLogin(const std::string& name, int64_t now);
    // Writes the list when it changed since it was read or last written; false when it could not be (the
    // reason logged). A folder whose list could not be read keeps its file.
    bool save(const std::string& folder);

private:
    std::string m_folder;
    bool m_unreadable = false;
    bool m_changed = false;
    size_t m_newThisSession = 0;
    bool m_newCapLogged = false;
    struct SUser
    {
        // The last time the user was let in.
        int64_t seen = 0;
        // Whether the user came in an earlier session (read from the file).
        bool earlier = false;
    };
    std::map<std::string, SUser> m_users;
};
