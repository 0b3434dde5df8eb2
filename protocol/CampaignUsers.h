// The names a hosted campaign's data gave a record to, kept in the campaign folder's "users.xml". A name
// is the campaign's once the game master's data name its user as the owner or a holder of a record, and it
// stays the campaign's after the record changed hands or went: a look-alike of it is refused whoever comes
// first. Being let in, staying long or being there at a save makes no name the campaign's. The list is
// bounded: at most kMaxUsers names, those whose player was let in or named longest ago giving way.
// While the list cannot be read whole it is kept as it is, and the names the game master gives meanwhile
// are kept in a list beside it ("users.given.xml"), which the next session reads as well; once the list
// reads again, they join it and the list beside it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct SBackgroundFile;

class CCampaignUsers
{
public:
    static constexpr const char* kFileName = "users.xml";
    static constexpr const char* kGivenFileName = "users.given.xml";
    static constexpr size_t kMaxUsers = 1000;
    // Far above what kMaxUsers names of the longest allowed length take, markup and escapes included.
    static constexpr size_t kMaxFileBytes = size_t(1) << 20;

    // Reads the folder's list once for the session (a data reload keeps what was read and named since),
    // and marks each of its names known to the campaign. A list that cannot be read whole (too large, too
    // many names, a name no user may have, a document type, a parse error) is logged and kept on disk as
    // it is; its names are not known this session, and no save replaces it: the saves keep the names
    // given meanwhile in the list beside it, whose names (of earlier sessions too) are known.
    void load(const std::string& folder);
    // A user this session let in, at that time (seconds since the epoch): a name of the list keeps the
    // time its player was last let in.
    void noteLogin(const std::string& name, int64_t now);
    // Adds the names the campaign's data name now, and writes the list when it changed since it was read
    // or last written; false when it could not be written (the reason logged). With later, the list's text
    // is taken now and the file added there, to be written off the main loop (its failure logged, and the
    // list written again at the next save, when it is known).
    bool save(const std::string& folder, int64_t now, std::vector<SBackgroundFile>* later = nullptr);

private:
    // Why the text is not a list this session can read whole; empty when it is one (then in `users`).
    static std::string readList(const std::string& text, const std::string& path,
                                std::map<std::string, int64_t>& users);
    // Reads the list of the file; why it cannot be read whole (empty: read, or no such file).
    static std::string readFile(const std::string& path, std::map<std::string, int64_t>& users);

    // What a write ended off the main loop checks before it touches this list (which may be gone by then).
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    std::string m_folder;
    // The list could not be read: the names go to the list beside it.
    bool m_unreadable = false;
    // The list beside it could not be read either: it is kept as it is too.
    bool m_givenUnreadable = false;
    // The list read, and the list beside it is there to go once the list is written.
    bool m_givenToMerge = false;
    bool m_changed = false;
    // The names, with when each was last let in or first named by the data.
    std::map<std::string, int64_t> m_users;
};
