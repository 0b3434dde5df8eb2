// The local user's own characters: the character database of each ruleset in the data directory, its
// daily, crash and failed-parse copies, and a client's copy of the characters it played in a campaign.
#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "base/Util.h"
#include "database/DBPackage.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "database/DataBaseXml.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "network/IdentityManager.h"
#include "platform/Dialog.h"
#include "protocol/NetUser.h"

#include <set>
#include <sstream>

namespace
{
// Every character file is named after the session's ruleset, which a client takes from its host: the
// name must stay one file name inside "characters/".
bool characterFilePath(const std::string& suffix, std::string& path)
{
    const std::string& ruleset = gSession.getRulesetName();
    if (ruleset.empty())
        return false;
    if (ruleset.find('/') != std::string::npos || ruleset.find('\\') != std::string::npos)
    {
        logMessage("Refused unsafe path (" + ruleset + suffix + ")", kLogRuntime, kLogError);
        return false;
    }
    return joinSafePath(gDataDir + "characters/", ruleset + suffix, path, kLogRuntime);
}

CDataBaseNode* findOrCreateListNode()
{
    const std::string root = CIdentityManager::characterListRoot();
    if (root.empty())
        return nullptr;
    if (CDataBaseNode* list = gCampaignRoot->findChild(root))
        return list;
    return gCampaignRoot->createChild(root, kValueNone, kNotifyInternal);
}

void writeCharacterChildren(CXmlOutput& out, const CDataBaseNode* node)
{
    for (const CDataBaseNode* child : node->children())
        child->exportXml(out, 2, nullptr, nullptr, std::string(), nullptr);
}

void writeHeader(CXmlOutput& out, bool useLoadedVersion)
{
    std::ostringstream header;
    if (useLoadedVersion)
    {
        const int version = gCampaignVersion.version > 0 ? gCampaignVersion.version : 3003;
        writeXmlRootStart(header, nullptr, version, gCampaignVersion.releaseText.c_str());
    }
    else
    {
        writeXmlRootStart(header, nullptr, 3003, nullptr);
    }
    out << header.str();
}

void writeFooter(CXmlOutput& out)
{
    std::ostringstream footer;
    writeXmlRootEnd(footer);
    out << footer.str();
}
} // namespace

// --- Records ------------------------------------------------------------------------------------------

CLocalIdentity* CIdentityManager::findLocalIdentity(const CDataBaseNode* node)
{
    for (CLocalIdentity& local : m_localIdentities)
    {
        if (node && local.node == node)
            return &local;
    }
    return nullptr;
}

std::string CIdentityManager::makeLocalIdentityId(CDataBaseNode* listNode)
{
    char text[32];
    if (listNode == nullptr)
    {
        snprintf(text, sizeof text, "localid-%05d", int(m_localIdentities.size() + 1));
        return text;
    }
    while (true)
    {
        snprintf(text, sizeof text, "localid-%05d", m_localIdCounter);
        ++m_localIdCounter;
        if (listNode->findChild(text) == nullptr)
            return text;
    }
}

void CIdentityManager::addLocalIdentity(CDataBaseNode* node)
{
    if (node == nullptr)
        return;
    CLocalIdentity local;
    local.node = node;
    m_localIdentities.push_back(local);
    observe(node);
}

void CIdentityManager::clearLocalIdentities()
{
    std::vector<CLocalIdentity> doomed;
    doomed.swap(m_localIdentities);
    for (const CLocalIdentity& local : doomed)
    {
        if (local.node == nullptr)
            continue;
        unobserve(local.node);
        if (local.node->isRoot() && local.node != gCampaignRoot)
            local.node->destroyWhenIdle();
    }
    m_localIdCounter = 1;
}

// --- Reading ------------------------------------------------------------------------------------------

int CIdentityManager::readCharacterXml(CDataNode* root, const std::string& sessionName)
{
    if (root == nullptr)
        return 0;
    const bool local = gSession.getNetMode() == kNetModeLocal;
    readRootVersionInfo(root, sessionName);
    CDataBaseNode* list = local ? findOrCreateListNode() : nullptr;
    // The ids a file names are its characters' own: a character without one is numbered past them, and a
    // second character naming an id already read gets a number of its own, so that no two share a node.
    // An id that cannot name a child of the list gets a number of its own too: the character is kept.
    std::set<std::string> namedIds;
    std::set<std::string> readIds;
    if (list)
        for (CDataNodePtr element = root->getChild("character"); element; element = root->nextNamedChild())
            if (const char* idText = element->getAttribute("id"); idText && *idText)
                namedIds.insert(idText);
    int count = 0;
    for (CDataNodePtr element = root->getChild("character"); element; element = root->nextNamedChild())
    {
        const char* labelText = element->getAttribute("label");
        const char* idText = element->getAttribute("id");
        const char* portraitText = element->getAttribute("portrait");
        CLocalIdentity record;
        record.label = labelText ? labelText : "";
        record.id = idText ? idText : "";
        record.portrait = portraitText ? portraitText : "";
        record.session = sessionName;
        record.fromCampaign = !sessionName.empty();
        const std::string fileId = record.id;
        CDataBaseNode* node = nullptr;
        if (list)
        {
            // An id from a file names one child of the list, nothing elsewhere, and one character only
            // (a campaign's copies are read into the same list as the user's own characters).
            if (isNodeName(record.id) && !readIds.count(record.id))
            {
                node = list->findChild(record.id);
                if (node == nullptr)
                    node = list->createChild(record.id, kValueNone, kNotifyInternal);
                else if (findLocalIdentity(node))
                    node = nullptr;
            }
            if (node == nullptr)
            {
                do
                    record.id = makeLocalIdentityId(list);
                while (namedIds.count(record.id) || readIds.count(record.id));
                node = list->createChild(record.id, kValueNone, kNotifyInternal);
                if (!fileId.empty() && !readIds.count(fileId))
                    logMessage("Character '" + fileId + "' read as " + record.id +
                                   ": its id cannot name a character of its own",
                               kLogDatabase, kLogNotice);
            }
            readIds.insert(record.id);
            if (node == nullptr)
                continue;
        }
        else
        {
            node = new CDataBaseNode();
        }
        node->setOwner(CNetUser::getLocalUser(), true, true);
        if (record.fromCampaign)
            node->setStatic(true);
        readNodeXml(element.get(), node, nullptr, nullptr);
        if (record.fromCampaign)
            loadPortrait(record.id, fileId, true);
        else
            loadPortrait(record.id, record.portrait, false);
        record.node = node;
        observe(node);
        m_localIdentities.push_back(record);
        ++count;
        if (!(local && sessionName.empty()))
            gDBPackage.onAuxCharLoad(node);
    }
    return count;
}

int CIdentityManager::loadLocalCharacters()
{
    std::string main;
    std::string restore;
    if (!characterFilePath(".xml", main) || !characterFilePath(".restore.xml", restore))
        return 0;
    const bool local = gSession.getNetMode() == kNetModeLocal;
    if (local)
    {
        std::string daily;
        if (characterFilePath(".session." + makeDayTimeStamp() + ".xml", daily) && !fileExists(daily))
        {
            copyFileReplacing(main, daily);
            logMessage("Daily session backup created.", kLogRuntime, kLogNotice);
        }
        if (fileExists(restore))
        {
            std::string backup;
            if (characterFilePath(".backup." + makeUniqueTimeStamp() + ".xml", backup))
            {
                copyFileReplacing(restore, backup);
                qmplat::showMessageBox(
                    nullptr,
                    "A backup character database was found. It is probably the result of an earlier program "
                    "crash, \nand has been copied to: \n\n\t" +
                        backup +
                        "\n\nIf you find the current character database has been corrupted, please "
                        "copy this file to \n\n\t" +
                        main + "\n\nto restore this backup.",
                    "Possible character database corruption", qmplat::kMbOk | qmplat::kMbIconWarning);
            }
        }
    }
    int count = 0;
    if (CDataFilePtr file = openDiskDataFile(main, true))
    {
        std::string error;
        if (CDataNodePtr root = parseXmlText(file->getText(), main, &error, EXmlParseFlags::KeepWhiteSpace))
        {
            count = readCharacterXml(root.get(), std::string());
        }
        else
        {
            std::string copy;
            if (characterFilePath("." + makeUniqueTimeStamp() + ".xml", copy))
            {
                copyFileReplacing(main, copy);
                qmplat::showMessageBox(nullptr,
                                       "Error while loading local character database.\n\n" + error +
                                           "\n\nBack up of original character database file saved to:\n" +
                                           copy,
                                       "Error loading data", qmplat::kMbOk | qmplat::kMbIconError);
            }
        }
    }
    else if (local)
    {
        findOrCreateListNode();
    }
    if (local)
        copyFileReplacing(main, restore);
    return count;
}

int CIdentityManager::loadClientCharacters()
{
    if (gSession.getNetMode() != kNetModeLocal || gSession.getCampaignName().empty())
        return 0;
    CDataFilePtr file = openArchiveDataFile("clientcharacters.xml", gSession.getClientCacheArchivePath());
    if (!file)
        return 0;
    CDataNodePtr root =
        parseXmlText(file->getText(), "clientcharacters.xml", nullptr, EXmlParseFlags::KeepWhiteSpace);
    if (!root)
        return 0;
    return readCharacterXml(root.get(), gSession.getCampaignName());
}

// --- Writing ------------------------------------------------------------------------------------------

std::string CIdentityManager::buildLocalCharacterText(bool scriptBackup) const
{
    CXmlOutput out;
    writeHeader(out, scriptBackup);
    for (const CLocalIdentity& local : m_localIdentities)
    {
        if (local.node == nullptr || !local.session.empty())
            continue;
        out << "\t<character portrait=\"";
        out.appendEscaped(local.portrait);
        out << "\">\n";
        writeCharacterChildren(out, local.node);
        out << "\t</character>\n";
    }
    writeFooter(out);
    return out.text();
}

std::string CIdentityManager::buildClientCharacterText() const
{
    CXmlOutput out;
    writeHeader(out, false);
    for (const CIdentityEntry& entry : m_entries)
    {
        if (entry.owner != gLocalUser.getName() || entry.characterNode == nullptr)
            continue;
        out << "\t<character id=\"";
        out.appendEscaped(entry.characterNode->getName());
        out << "\">\n";
        writeCharacterChildren(out, entry.characterNode);
        out << "\t</character>\n";
    }
    writeFooter(out);
    return out.text();
}

bool CIdentityManager::saveLocalCharacters(bool scriptBackup)
{
    std::string path;
    if (!characterFilePath(scriptBackup ? ".script." + makeUniqueTimeStamp() + ".xml" : ".xml", path))
        return false;
    CDataFile file;
    file.setContents(buildLocalCharacterText(scriptBackup));
    return file.writeToDisk(path);
}

bool CIdentityManager::saveClientCharacters()
{
    CDataFile file;
    file.setContents(buildClientCharacterText());
    // The entries keep observing their nodes: an entry that stopped would not learn of its node's
    // deletion and would keep a pointer to a deleted node.
    return file.save("clientcharacters.xml", true, false);
}
