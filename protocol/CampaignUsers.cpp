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
#include <vector>

void CCampaignUsers::load(const std::string& folder)
{
    if (folder != m_folder)
    {
        m_folder = folder;
        m_users.clear();
        m_unreadable = false;
        m_changed = false;
        m_newThisSession = 0;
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
                m_users[name] = {seen != nullptr ? std::strtoll(seen, nullptr, 10) : 0, true};
            }
        }
    }
    for (const auto& [name, user] : m_users)
        if (CNetUser* record = user.earlier ? CNetUser::findOrCreate(name) : nullptr)
            record->markKnownToCampaign();
}

void CCampaignUsers::noteLogin(const std::string& name, int64_t now)
{
    auto it = m_users.find(name);
    if (it != m_users.end())
    {
        it->second.seen = now;
        m_changed = true;
        return;
    }
    if (m_newThisSession >= kMaxNewPerSession)
    {
        if (!m_newCapLogged)
            logMessage("'" + name + "' and later new users of this session are not kept for the next: " +
                           std::to_string(kMaxNewPerSession) + " new users were already",
                       kLogNetwork, kLogNotice);
        m_newCapLogged = true;
        return;
    }
    ++m_newThisSession;
    m_users[name] = {now, false};
    m_changed = true;
    // The ones let in longest ago give way.
    while (m_users.size() > kMaxUsers)
        m_users.erase(std::min_element(m_users.begin(), m_users.end(),
                                       [](const auto& a, const auto& b)
                                       { return a.second.seen < b.second.seen; }));
}

bool CCampaignUsers::save(const std::string& folder)
{
    if (folder != m_folder || m_unreadable || !m_changed)
        return true;
    std::string text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<users version=\"1\">\n";
    for (const auto& [name, user] : m_users)
        text +=
            "\t<user seen=\"" + std::to_string(user.seen) + "\">" + escapeXmlElementText(name) + "</user>\n";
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
