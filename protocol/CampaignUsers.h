// The users a hosted campaign has had in its earlier sessions, kept in the campaign folder's "users.xml".
// Their names are the campaign's own from the next session on: a look-alike of one is refused whoever
// comes first, as a look-alike of a character's owner is. A session's new users count only from the next
// session, and only those who played in it: one still in the session when it is saved, or one who stayed
// kMinSecondsToKeep. A stranger who logs in under a look-alike and leaves at once holds the name no longer
// than his seat is held. The list stays short, and who is kept never depends on who came first: a save
// keeps at most kMaxNewPerSession of the session's new users, those who stayed longest, and the file keeps
// at most kMaxUsers, the ones seen longest ago giving way.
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
    static constexpr int64_t kMinSecondsToKeep = 300;

    // Reads the folder's list once for the session (a data reload keeps what was read, so this session's
    // users do not become earlier ones), and marks each of its users known to the campaign. A malformed
    // file is logged and kept on disk; its users are not known this session, and no save replaces it.
    void load(const std::string& folder);
    // A login this session let in, and a user it no longer lists, at that time (seconds since the epoch).
    void noteLogin(const std::string& name, int64_t now);
    void noteLeave(const std::string& name, int64_t now);
    // Writes the list when it changed since it was read or last written; false when it could not be (the
    // reason logged). A folder whose list could not be read keeps its file.
    bool save(const std::string& folder, int64_t now);

private:
    std::string m_folder;
    bool m_unreadable = false;
    bool m_changed = false;
    // The users of earlier sessions, with the last time each was let in.
    std::map<std::string, int64_t> m_users;
    // This session's new users: the seconds they stayed, and since when they are in (0 once gone). One who
    // is gone stays here only when he stayed long enough to be kept.
    struct SStay
    {
        int64_t seconds = 0;
        int64_t since = 0;
    };
    std::map<std::string, SStay> m_stays;
};
