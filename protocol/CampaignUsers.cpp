#include "protocol/CampaignUsers.h"

#include "base/Log.h"
#include "base/Util.h"
#include "io/AtomicFile.h"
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
bool containsIgnoringCase(const std::string& text, const char* part)
{
    const size_t length = std::strlen(part);
    auto found = std::search(text.begin(), text.end(), part, part + length,
                             [](char a, char b)
                             { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(b); });
    return found != text.end();
}
} // namespace

std::string CCampaignUsers::readList(const std::string& text, const std::string& path)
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
    std::map<std::string, int64_t> users;
    for (CDataNodePtr user = root->firstChild(); user; user = root->nextChild())
    {
        if (user->getElement() == nullptr)
            return "it holds text outside its names";
        if (std::strcmp(user->getName(), "user") != 0)
            return std::string("it holds an element <") + user->getName() + ">";
        const char* name = user->getText();
        if (name == nullptr || *name == '\0' || std::strlen(name) > CNetManager::kMaxUserNameLength)
            return "it holds a name no user may have";
        if (users.size() >= kMaxUsers)
            return "it holds more than " + std::to_string(kMaxUsers) + " names";
        const char* seen = user->getAttribute("seen");
        users[name] = seen != nullptr ? std::strtoll(seen, nullptr, 10) : 0;
    }
    m_users = std::move(users);
    return std::string();
}

void CCampaignUsers::load(const std::string& folder)
{
    if (folder != m_folder)
    {
        m_folder = folder;
        m_users.clear();
        m_unreadable = false;
        m_changed = false;
        const std::string path = folder + kFileName;
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(path, error);
        std::string why;
        if (!std::filesystem::exists(status))
            why.clear();
        else if (!std::filesystem::is_regular_file(status))
            why = "it is not a file";
        else if (const auto size = std::filesystem::file_size(path, error); error || size > kMaxFileBytes)
            why = error ? error.message() : "it is larger than " + std::to_string(kMaxFileBytes) + " bytes";
        else if (CDataFilePtr file = openDiskDataFile(path, true); !file)
            why = "it could not be opened";
        else
            why = readList(file->getText(), path);
        if (!why.empty())
        {
            m_unreadable = true;
            logMessage("The list of users of the campaign could not be read whole and is kept as it is, its "
                       "names unknown this session: " +
                           why,
                       kLogNetwork, kLogWarning);
            return;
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
    }
}

bool CCampaignUsers::save(const std::string& folder, int64_t now)
{
    if (folder != m_folder || m_unreadable)
        return true;
    for (const std::string& name : CNetUser::knownNames())
        if (name.size() <= CNetManager::kMaxUserNameLength && m_users.emplace(name, now).second)
            m_changed = true;
    if (!m_changed)
        return true;
    // The names let in or named longest ago give way.
    while (m_users.size() > kMaxUsers)
        m_users.erase(std::min_element(m_users.begin(), m_users.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; }));
    std::string text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<users version=\"1\">\n";
    for (const auto& [name, seen] : m_users)
        text += "\t<user seen=\"" + std::to_string(seen) + "\">" + escapeXmlElementText(name) + "</user>\n";
    text += "</users>\n";
    if (!writeFileAtomically(folder + kFileName, text.data(), text.size()))
    {
        logMessage(std::string("The list of users of the campaign could not be written: ") +
                       std::strerror(errno),
                   kLogNetwork, kLogError);
        return false;
    }
    m_changed = false;
    return true;
}
