/*
 * Keeps a campaign's user names, each with a time, in a map loaded from an XML list and written
 * back when it changed. load reads the main list and the one beside it through readFile and
 * readList, merges them and marks the names on their CNetUser records; noteLogin refreshes times,
 * and save adds newly known names and writes. Two flags for unreadable lists decide which file a
 * save may replace. load must come first, since save does nothing for a folder other than the
 * loaded one.
 */
#include "protocol/CampaignUsers.h"

#include "base/Log.h"
#include "base/Util.h"
#include "io/AtomicFile.h"
#include "io/BackgroundFileWrite.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "io/XmlText.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace
{
// The text's bytes go through unsigned char because tolower is undefined for negative values; part
// is expected to be plain ASCII.
bool containsIgnoringCase(const std::string& text, const char* part)
{
    const size_t length = std::strlen(part);
    auto found = std::search(text.begin(), text.end(), part, part + length,
                             [](char a, char b)
                             { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(b); });
    return found != text.end();
}
} // namespace

// Checks from the outside in: raw text, parse, root, then each name. A failure midway leaves the
// names read so far in users, which readFile clears.
std::string CCampaignUsers::readList(const std::string& text, const std::string& path,
                                     std::map<std::string, int64_t>& users)
{
    // The list is the program's own: a document type (with its entities) is nothing it writes, and the
    // parser would read past it as no users at all.
    if (containsIgnoringCase(text, "<!DOCTYPE") || containsIgnoringCase(text, "<!ENTITY"))
        return "it declares a document type";
    std::string error;
    CDataNodePtr root =
        parseXmlText(text.c_str(), path, &error, EXmlParseFlags::KeepWhiteSpace | EXmlParseFlags::NoLog);
    // The parser's own words without the file's path, which the log line names anyway.
    if (!root)
        return error.find(" - ") != std::string::npos ? error.substr(error.find(" - ") + 3) : error;
    if (root->getElement() == nullptr || std::strcmp(root->getName(), "users") != 0)
        return "its root element is not <users>";
    users.clear();
    for (CDataNodePtr user = root->firstChild(); user; user = root->nextChild())
    {
        if (user->getElement() == nullptr)
            return "it holds text outside its names";
        if (std::strcmp(user->getName(), "user") != 0)
            return std::string("it holds an element <") + user->getName() + ">";
        const char* name = user->getText();
        if (name == nullptr || *name == '\0' || std::strlen(name) > CNetManager::kMaxUserNameLength)
            return "it holds a name no user may have";
        // Tested before the insertion: the 1000th name is taken and a further element is refused,
        // even one that repeats a name.
        if (users.size() >= kMaxUsers)
            return "it holds more than " + std::to_string(kMaxUsers) + " names";
        // A missing or non-numeric time reads as 0, which makes the name the first to give way in
        // save. For a repeated name the later element wins.
        const char* seen = user->getAttribute("seen");
        users[name] = seen != nullptr ? std::strtoll(seen, nullptr, 10) : 0;
    }
    return std::string();
}

// A missing file is an empty list and no failure, as in a campaign that has not saved one yet.
std::string CCampaignUsers::readFile(const std::string& path, std::map<std::string, int64_t>& users)
{
    users.clear();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status))
        return std::string();
    if (!std::filesystem::is_regular_file(status))
        return "it is not a file";
    // The size is checked before the file is opened, so an oversized one is not read into memory.
    if (const auto size = std::filesystem::file_size(path, error); error || size > kMaxFileBytes)
        return error ? error.message() : "it is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    CDataFilePtr file = openDiskDataFile(path, true);
    if (!file)
        return "it could not be opened";
    // The caller gets a whole list or none: half a list taken for a full one would be written back
    // and lose the rest.
    std::string why = readList(file->getText(), path, users);
    if (!why.empty())
        users.clear();
    return why;
}

void CCampaignUsers::load(const std::string& folder)
{
    // The file names are appended directly, so folder must end with a separator. With the folder
    // already loaded, only the marking at the end runs again.
    if (folder != m_folder)
    {
        m_folder = folder;
        m_users.clear();
        m_unreadable = m_givenUnreadable = m_givenToMerge = false;
        m_changed = false;
        const std::string why = readFile(folder + kFileName, m_users);
        m_unreadable = !why.empty();
        // The names given while the list could not be read, in this session or an earlier one.
        std::map<std::string, int64_t> given;
        const std::string givenWhy = readFile(folder + kGivenFileName, given);
        m_givenUnreadable = !givenWhy.empty();
        if (m_unreadable)
            logMessage("The list of users of the campaign could not be read whole and is kept as it is, its "
                       "names unknown this session: " +
                           why + ". The names the game master gives are kept in " + kGivenFileName +
                           " beside it" + (given.empty() ? "" : ", whose names are known"),
                       kLogNetwork, kLogWarning);
        if (m_givenUnreadable)
            logMessage(std::string("The list of the names the game master gave while the list of users could "
                                   "not be read (") +
                           kGivenFileName + ") could not be read whole and is kept as it is: " + givenWhy +
                           (m_unreadable ? ". The names given this session are not kept" : ""),
                       kLogNetwork, kLogWarning);
        // Merging keeps the later time: 100 in the main list and 250 in the other give 250. When
        // the main list is unreadable these names alone fill the map, so the next write of the
        // list beside it still holds those of earlier sessions.
        for (const auto& [name, seen] : given)
        {
            auto [it, added] = m_users.emplace(name, seen);
            if (!added)
                it->second = std::max(it->second, seen);
        }
        // The list reads again: the names given meanwhile join it at the next save, and the list beside
        // it goes.
        if (!m_unreadable && !given.empty())
            m_givenToMerge = m_changed = true;
    }
    // Runs on every load, so that records created since the last one get the mark too.
    for (const auto& [name, seen] : m_users)
        if (CNetUser* record = CNetUser::findOrCreate(name))
            record->markKnownToCampaign();
}

void CCampaignUsers::noteLogin(const std::string& name, int64_t now)
{
    // A name not on the list is not added: logging in makes nobody the campaign's.
    if (auto known = m_users.find(name); known != m_users.end())
    {
        known->second = now;
        m_changed = true;
    }
}

bool CCampaignUsers::save(const std::string& folder, int64_t now, BackgroundFiles* later)
{
    // Nothing to do for another folder, and nowhere to write when both lists are unreadable. Both
    // count as success.
    if (folder != m_folder || (m_unreadable && m_givenUnreadable))
        return true;
    // Overlong names are skipped because readList would refuse the whole file for one of them.
    // emplace leaves a listed name's time alone, so only a new name sets m_changed.
    for (const std::string& name : CNetUser::knownNames())
        if (name.size() <= CNetManager::kMaxUserNameLength && m_users.emplace(name, now).second)
            m_changed = true;
    if (!m_changed)
        return true;
    // The names let in or named longest ago give way.
    while (m_users.size() > kMaxUsers)
        m_users.erase(std::min_element(m_users.begin(), m_users.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; }));
    // At most kMaxUsers names are left by now, so the count check in readList accepts what is
    // written here.
    std::string text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<users version=\"1\">\n";
    for (const auto& [name, seen] : m_users)
        text += "\t<user seen=\"" + std::to_string(seen) + "\">" + escapeXmlElementText(name) + "</user>\n";
    text += "</users>\n";
    // A list that could not be read is never written over: the names go to the list beside it.
    const char* file = m_unreadable ? kGivenFileName : kFileName;
    // What changes after this text was taken is written by the next save, as is this text if it fails.
    m_changed = false;
    // The flag moves into this write: a second save made before it ends does not claim the merge
    // as well, and a failure hands it back.
    const bool mergeGiven = m_givenToMerge;
    m_givenToMerge = false;
    // Holds its own copy of the folder, since load may have switched m_folder by the time a
    // background write ends. expired() only looks and takes no lock, so this must run on the
    // thread that uses and destroys the list.
    auto written = [this, life = std::weak_ptr<int>(m_life), folder, file, mergeGiven](int error)
    {
        if (life.expired())
            return;
        if (error)
        {
            logMessage(std::string("The list of users of the campaign could not be written to ") + file +
                           ": " + std::strerror(error),
                       kLogNetwork, kLogError);
            m_changed = true;
            m_givenToMerge = m_givenToMerge || mergeGiven;
            return;
        }
        // The list beside goes only after the merged list is on disk. If the process ends in
        // between, or the removal fails, the next load merges the same names again with the same
        // result.
        if (mergeGiven && folder == m_folder)
        {
            std::error_code removeError;
            std::filesystem::remove(folder + kGivenFileName, removeError);
        }
    };
    // Here true means queued, not written; the outcome reaches written later.
    if (later)
    {
        SBackgroundFile background;
        background.path = folder + file;
        background.bytes = std::move(text);
        background.written = std::move(written);
        later->push_back(std::move(background));
        return true;
    }
    const bool ok = writeFileAtomically(folder + file, text.data(), text.size());
    // errno may be 0 after a failure, and written would take 0 for success, so EIO stands in.
    written(ok ? 0 : (errno ? errno : EIO));
    return ok;
}
