// The local user's own characters: the character database of each ruleset in the data directory, its
// daily, crash and failed-parse copies, and a client's copy of the characters it played in a campaign.
#include "base/FolderLock.h"
#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "base/Sha1.h"
#include "base/Util.h"
#include "database/DBPackage.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "database/DataBaseXml.h"
#include "io/AtomicFile.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "io/SharedFile.h"
#include "network/IdentityManager.h"
#include "platform/Dialog.h"
#include "protocol/NetUser.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Every program that plays a ruleset alone holds the ruleset's folder under "characters/" (where its hot keys
// lie) shared while its session runs: the restore copy marks all their sessions, and is a crash's only when
// no program holds the folder.
CFolderLock gLocalSessionFolder;

// Holds the folder; whether no other program held it.
bool holdLocalSessionFolder()
{
    const std::string folder = gDataDir + "characters/" + encodeFileName(gSession.getRulesetName()) + "/";
    createDirectoriesForPath(folder);
    if (!gLocalSessionFolder.open(folder))
        return true;
    const bool alone = gLocalSessionFolder.tryExclusive();
    gLocalSessionFolder.share();
    return alone;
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

// The children of a character as its element in the local character database holds them.
std::string characterBody(const CDataBaseNode* node)
{
    CXmlOutput out;
    writeCharacterChildren(out, node);
    return out.text();
}

// One character's element in the local character database; a character without a key is written as a
// program that knows no keys writes it.
std::string characterElement(const std::string& portrait, const std::string& key, const std::string& body)
{
    CXmlOutput out;
    out << "\t<character portrait=\"";
    out.appendEscaped(portrait);
    if (!key.empty())
    {
        out << "\" key=\"";
        out.appendEscaped(key);
    }
    out << "\">\n" << body << "\t</character>\n";
    return out.text();
}

std::string characterText(const std::string& portrait, const std::string& key, const CDataBaseNode* node)
{
    return characterElement(portrait, key, characterBody(node));
}

// A key the file gives a character, when it can be one: short, and not one an earlier character took.
constexpr size_t kMaxKeyLength = 64;

std::string newCharacterKey()
{
    return makeUnguessableName().substr(0, 16);
}

// The key of a character read without one: made from its text, so that every program that reads the
// same file gives it the same key; a character whose key an earlier one took gets the next free one.
std::string derivedCharacterKey(const std::string& plainText, const std::set<std::string>& taken)
{
    uint8_t digest[20];
    computeSha1(plainText.data(), plainText.size(), digest);
    const std::string stem = "t" + digestToHex(digest).substr(0, 15);
    std::string key = stem;
    for (int next = 2; taken.count(key); ++next)
        key = stem + "-" + std::to_string(next);
    return key;
}

// A character of a database's text as this program writes it, so that one another program left as it was
// compares equal to this program's copy.
struct STheirCharacter
{
    std::string key;
    std::string portrait;
    std::string body;
};

// The characters of a database's text; false when the text does not parse.
bool charactersOfText(const std::string& text, const std::string& fileName, std::vector<STheirCharacter>& out)
{
    CDataNodePtr root = parseXmlText(text.c_str(), fileName, nullptr, EXmlParseFlags::KeepWhiteSpace);
    if (!root)
        return false;
    for (CDataNodePtr element = root->getChild("character"); element; element = root->nextNamedChild())
    {
        // Read apart from the campaign, as a client reads its characters.
        auto* node = new CDataBaseNode();
        readNodeXml(element.get(), node, nullptr, nullptr);
        const char* portrait = element->getAttribute("portrait");
        const char* key = element->getAttribute("key");
        out.push_back({key && std::strlen(key) <= kMaxKeyLength ? key : "", portrait ? portrait : "",
                       characterBody(node)});
        node->destroyWhenIdle();
    }
    return true;
}

// Keeps the other program's copies of characters this program changed over them in a database of their
// own beside the local one: "<ruleset>.overwritten.<stamp>.xml".
void setOverwrittenCharactersAside(const std::string& characters)
{
    CXmlOutput out;
    writeHeader(out, false);
    out << characters;
    writeFooter(out);
    const std::string text = out.text();
    std::string path;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        if (!characterFilePath(".overwritten." + makeUniqueTimeStamp() + ".xml", path))
            return;
        if (writeNewFileAtomically(path, text.data(), text.size()))
        {
            logMessage("A local character was changed by this program and by another one since: this "
                       "program's copy is saved, the other's is kept in " +
                           path,
                       kLogRuntime, kLogWarning);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    logSaveError(path);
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
    local.sharedKey = newCharacterKey();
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

void CIdentityManager::endLocalCharacters()
{
    std::string restore;
    if (characterFilePath(".restore.xml", restore) &&
        (!gLocalSessionFolder.isOpen() || gLocalSessionFolder.tryExclusive()))
        unlink(restore.c_str());
    gLocalSessionFolder.close();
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
    std::set<std::string> readKeys;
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
        // A key another character of the file took already is no key of this one's.
        const char* keyText = element->getAttribute("key");
        if (keyText && *keyText && std::strlen(keyText) <= kMaxKeyLength && !readKeys.count(keyText))
            record.sharedKey = keyText;
        else
            record.sharedKey =
                derivedCharacterKey(characterText(record.portrait, std::string(), node), readKeys);
        readKeys.insert(record.sharedKey);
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
        const bool alone = holdLocalSessionFolder();
        std::string daily;
        if (characterFilePath(".session." + makeDayTimeStamp() + ".xml", daily) && !fileExists(daily))
        {
            copyFileReplacing(main, daily);
            logMessage("Daily session backup created.", kLogRuntime, kLogNotice);
        }
        // Another program's session of the ruleset that runs now laid the copy, no crash.
        if (fileExists(restore) && alone)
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
    std::string readText;
    if (CDataFilePtr file = openDiskDataFile(main, true))
    {
        readText.assign(file->getText(), file->getSize());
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
    {
        copyFileReplacing(main, restore);
        // Another program on this data folder may play the same ruleset alone: what it saves meanwhile is
        // told apart from this program's changes by what this program read.
        CSharedFile::remember(main, std::move(readText));
        rememberSavedCharacters();
    }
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
        out << characterText(local.portrait, local.sharedKey, local.node);
    }
    writeFooter(out);
    return out.text();
}

SharedRecords CIdentityManager::localCharacterRecords() const
{
    SharedRecords records;
    for (const CLocalIdentity& local : m_localIdentities)
        if (local.node != nullptr && local.session.empty())
            records.push_back({local.sharedKey, characterText(local.portrait, local.sharedKey, local.node)});
    return records;
}

void CIdentityManager::rememberSavedCharacters()
{
    m_savedCharacters = localCharacterRecords();
    m_savedPlainCharacters.clear();
    for (const CLocalIdentity& local : m_localIdentities)
        if (local.node != nullptr && local.session.empty())
            m_savedPlainCharacters.push_back(characterText(local.portrait, std::string(), local.node));
}

std::string CIdentityManager::mergedLocalCharacterText(const std::string& theirs, const std::string& fileName)
{
    std::vector<STheirCharacter> theirCharacters;
    if (!charactersOfText(theirs, fileName, theirCharacters))
    {
        // What no longer reads is kept beside the database, as a load keeps it, and this program's
        // characters are saved.
        std::string copy;
        if (characterFilePath("." + makeUniqueTimeStamp() + ".xml", copy) &&
            writeNewFileAtomically(copy, theirs.data(), theirs.size()))
            logMessage("The local character database another program saved does not read: kept as " + copy,
                       kLogRuntime, kLogWarning);
        return buildLocalCharacterText(false);
    }
    // A character is told by its key. One without (a program that knows no keys wrote it) is one this
    // program knows while its text is the one known; else it is a character of its own to this program.
    // One it does not know gets the key a load would give it, and keeps it from now on.
    std::vector<bool> matched(m_savedPlainCharacters.size(), false);
    std::set<std::string> theirKeys;
    for (const STheirCharacter& their : theirCharacters)
        if (!their.key.empty())
            theirKeys.insert(their.key);
    SharedRecords theirRecords;
    for (const STheirCharacter& their : theirCharacters)
    {
        if (!their.key.empty())
        {
            theirRecords.push_back({their.key, characterElement(their.portrait, their.key, their.body)});
            continue;
        }
        const std::string plain = characterElement(their.portrait, std::string(), their.body);
        size_t saved = 0;
        while (saved < m_savedPlainCharacters.size() &&
               (matched[saved] || m_savedPlainCharacters[saved] != plain))
            ++saved;
        if (saved < m_savedPlainCharacters.size())
        {
            matched[saved] = true;
            theirRecords.push_back(m_savedCharacters[saved]);
            theirKeys.insert(m_savedCharacters[saved].key);
            continue;
        }
        const std::string key = derivedCharacterKey(plain, theirKeys);
        theirKeys.insert(key);
        theirRecords.push_back({key, characterElement(their.portrait, key, their.body)});
    }
    const SharedRecords ours = localCharacterRecords();
    const SharedRecords merged = mergeSharedRecords(m_savedCharacters, theirRecords, ours);
    // A character both programs changed since this one read it keeps this program's copy, the later save's;
    // the other program's copy is set aside in a file of its own, which the log names, so that the change
    // made there is not lost and the database keeps the character once.
    std::string overwritten;
    for (const SSharedRecord& our : ours)
    {
        auto base = std::find_if(m_savedCharacters.begin(), m_savedCharacters.end(),
                                 [&](const SSharedRecord& saved) { return saved.key == our.key; });
        auto their = std::find_if(theirRecords.begin(), theirRecords.end(),
                                  [&](const SSharedRecord& record) { return record.key == our.key; });
        if (base != m_savedCharacters.end() && base->text != our.text && their != theirRecords.end() &&
            their->text != base->text && their->text != our.text)
            overwritten += their->text;
    }
    if (!overwritten.empty())
        setOverwrittenCharactersAside(overwritten);
    CXmlOutput out;
    writeHeader(out, false);
    for (const SSharedRecord& record : merged)
        out << record.text;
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
    if (scriptBackup)
    {
        // Another program on this data folder may back the same ruleset up in the same second: a backup
        // takes a name no other holds.
        const std::string text = buildLocalCharacterText(true);
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            if (!characterFilePath(".script." + makeUniqueTimeStamp() + ".xml", path) ||
                !createDirectoriesForPath(path))
                return false;
            if (writeNewFileAtomically(path, text.data(), text.size()))
                return true;
            if (errno != EEXIST)
                break;
        }
        logSaveError(path);
        return false;
    }
    if (!characterFilePath(".xml", path))
        return false;
    // Another program on this data folder that plays the same ruleset alone saves this file too: its
    // characters stay, with this program's changes since it read or saved the file applied over them.
    bool merged = false;
    const bool saved = CSharedFile::save(path,
                                         [&](const std::string* theirs)
                                         {
                                             merged = theirs != nullptr;
                                             return merged ? mergedLocalCharacterText(*theirs, path)
                                                           : buildLocalCharacterText(false);
                                         });
    if (!saved)
    {
        logSaveError(path);
        return false;
    }
    if (merged)
        CSharedFile::remember(path, buildLocalCharacterText(false));
    rememberSavedCharacters();
    return true;
}

bool CIdentityManager::saveClientCharacters()
{
    CDataFile file;
    file.setContents(buildClientCharacterText());
    // The entries keep observing their nodes: an entry that stopped would not learn of its node's
    // deletion and would keep a pointer to a deleted node.
    return file.save("clientcharacters.xml", true, false);
}
