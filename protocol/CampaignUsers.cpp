#include "protocol/CampaignUsers.h"

#include "base/Log.h"
#include "base/Util.h"
#include "io/AtomicFile.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "io/XmlText.h"
#include "protocol/NetUser.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

void CCampaignUsers::load(const std::string& folder)
{
    if (folder != m_folder)
    {
        m_folder = folder;
        m_users.clear();
        m_stays.clear();
        m_unreadable = false;
        m_changed = false;
        const std::string path = folder + kFileName;
        if (CDataFilePtr file = openDiskDataFile(path, true))
        {
            CDataNodePtr root = parseXmlText(file->getText(), path, nullptr, EXmlParseFlags::KeepWhiteSpace);
            if (!root)
            {
                m_unreadable = true;
                logMessage("The campaign's list of users could not be read; it is kept as it is, and its "
                           "users count as new this session",
                           kLogNetwork, kLogWarning);
                return;
            }
            for (CDataNodePtr user = root->getChild("user"); user; user = root->nextNamedChild())
            {
                const char* name = user->getText();
                const char* seen = user->getAttribute("seen");
                if (name == nullptr || *name == '\0' || m_users.size() >= kMaxUsers)
                    continue;
                m_users[name] = seen != nullptr ? std::strtoll(seen, nullptr, 10) : 0;
            }
        }
    }
    for (const auto& [name, seen] : m_users)
        if (CNetUser* record = CNetUser::findOrCreate(name))
            record->markKnownToCampaign();
}

void CCampaignUsers::noteLogin(const std::string& name, int64_t now)
{
    if (auto known = m_users.find(name); known != m_users.end())
    {
        known->second = now;
        m_changed = true;
        return;
    }
    SStay& stay = m_stays[name];
    if (stay.since == 0)
        stay.since = now;
}

void CCampaignUsers::noteLeave(const std::string& name, int64_t now)
{
    auto it = m_stays.find(name);
    if (it == m_stays.end() || it->second.since == 0)
        return;
    it->second.seconds += std::max<int64_t>(0, now - it->second.since);
    it->second.since = 0;
    if (it->second.seconds < kMinSecondsToKeep)
    {
        m_stays.erase(it);
        return;
    }
    m_changed = true;
    // Those gone who stayed least give way, so the session's memory of them stays bounded.
    size_t gone = 0;
    for (const auto& entry : m_stays)
        gone += entry.second.since == 0 ? 1 : 0;
    if (gone <= kMaxUsers)
        return;
    auto least = m_stays.end();
    for (auto entry = m_stays.begin(); entry != m_stays.end(); ++entry)
        if (entry->second.since == 0 &&
            (least == m_stays.end() || entry->second.seconds < least->second.seconds))
            least = entry;
    m_stays.erase(least);
}

bool CCampaignUsers::save(const std::string& folder, int64_t now)
{
    if (folder != m_folder || m_unreadable)
        return true;
    // The session's new users who played, those who stayed longest first.
    std::vector<std::pair<int64_t, const std::string*>> played;
    for (const auto& [name, stay] : m_stays)
    {
        const bool present = stay.since != 0;
        const int64_t seconds = stay.seconds + (present ? std::max<int64_t>(0, now - stay.since) : 0);
        if (present || seconds >= kMinSecondsToKeep)
            played.emplace_back(seconds, &name);
    }
    if (!m_changed && played.empty())
        return true;
    std::stable_sort(played.begin(), played.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (played.size() > kMaxNewPerSession)
        played.resize(kMaxNewPerSession);
    std::map<std::string, int64_t> kept = m_users;
    for (const auto& entry : played)
        kept[*entry.second] = now;
    // The ones let in longest ago give way.
    while (kept.size() > kMaxUsers)
        kept.erase(std::min_element(kept.begin(), kept.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; }));
    std::string text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<users version=\"1\">\n";
    for (const auto& [name, seen] : kept)
        text += "\t<user seen=\"" + std::to_string(seen) + "\">" + escapeXmlElementText(name) + "</user>\n";
    text += "</users>\n";
    if (!writeFileAtomically(folder + kFileName, text.data(), text.size()))
    {
        logMessage(std::string("The campaign's list of users could not be written: ") + std::strerror(errno),
                   kLogNetwork, kLogError);
        return false;
    }
    m_changed = false;
    return true;
}
