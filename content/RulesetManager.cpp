/*
 * Keeps the registry of known rulesets, finds their files, loads them with their imports first,
 * and matches their files between host and client. discoverRulesets fills gRulesets, loadRuleset
 * then runs CRuleset::load on one record, and the files noted during loading are what
 * collectRulesetFiles later announces. A client answers each announcement in handleCNDBR by
 * comparing digests and requesting what differs. File lookups go through openRulesetFile, whose
 * sources depend on the mode and campaign held in gSession, so the session must be set up before
 * anything is opened or loaded.
 */
#include "content/RulesetManager.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Util.h"
#include "content/AssetManager.h"
#include "content/ContentFile.h"
#include "content/ContentLoadHost.h"
#include "content/DefinitionLoader.h"
#include "content/TokenPrototype.h"
#include "io/ArchiveFile.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "platform/Dialog.h"
#include "protocol/ImageClient.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

CRulesetManager gRulesetManager;

namespace
{
// Pointers handed out by findRuleset point into this map. They survive the adding of other
// rulesets, but not discoverRulesets, which clears the map, nor the erasing of their own record.
std::map<std::string, CRuleset> gRulesets;
// Held outside gRulesets, where its name is refused, so findRuleset returns null for it and
// readOwnStorage has to pick it by name.
CRuleset gLauncherRuleset;
std::set<std::string> gHostCacheRulesetNames;
// Maps a campaign's folder name under "cache/" to the ruleset its saved client session names.
std::map<std::string, std::string> gCachedCampaignRulesets;
// The rulesets whose load is under way, outermost first: an import of one of them is a cycle.
std::vector<std::string> gLoadingChain;

const char* const kLauncherName = "launcher";

bool endsWithPak(const std::string& name)
{
    return name.size() >= 5 && name.compare(name.size() - 4, 4, ".pak") == 0;
}

// "major[.minor]" as major * 1000 + minor; text that does not start with a number gives 0.
int readVersion(const char* text)
{
    unsigned major = 0, minor = 0;
    // The minor part is a whole number, not a decimal fraction: "3.5" gives 3005 and "3.10" gives
    // 3010, which is the higher of the two. A missing minor stays 0.
    if (text == nullptr || std::sscanf(text, "%u.%u", &major, &minor) < 1)
        return 0;
    return int(major * 1000 + minor);
}

// True for the two kinds of session that look in the client cache archive before any other
// storage: a client, and a local session that has a campaign name.
bool isClientOrCachedLocal()
{
    return gSession.isClientMode() ||
           (gSession.getNetMode() == kNetModeLocal && !gSession.getCampaignName().empty());
}

bool readCacheEntry(const std::string& entry, std::string& text)
{
    const std::string archive = gSession.getClientCacheArchivePath();
    if (!archiveFileExists(archive))
        return false;
    CDataFilePtr file = openArchiveDataFile(entry, archive);
    if (!file)
        return false;
    text.assign(file->getText(), file->getSize());
    return true;
}

// Source, when given, receives the file on disk that the bytes came from (the archive, for an archive).
bool readOwnStorage(const std::string& name, const std::string& path, std::string& text,
                    std::string* source = nullptr)
{
    // Three kinds of storage are told apart here: an archive, a folder with a recorded source, and
    // anything else, which is looked up as a content package under "rulesets/". readProperties
    // records a source for archives only, so a folder ruleset it has read takes the last way.
    const CRuleset* record = name == kLauncherName ? &gLauncherRuleset : CRulesetManager::findRuleset(name);
    if (record != nullptr && record->m_storage == ERulesetStorage::Archive)
    {
        CDataFilePtr file = openArchiveDataFile(path, record->m_source);
        if (!file)
            return false;
        text.assign(file->getText(), file->getSize());
        if (source)
            *source = record->m_source;
        return true;
    }
    if (record != nullptr && !record->m_source.empty())
    {
        CDataFile file;
        // The exact spelling is tried first and a search that ignores case second. The variable is
        // reassigned in the condition so that the caller's source names the file that was really
        // read.
        std::string read = record->m_source + path;
        if (!file.readFile(read) && !file.readFile(read = resolvePathIgnoringCase(record->m_source, path)))
            return false;
        text.assign(file.getText(), file.getSize());
        if (source)
            *source = read;
        return true;
    }
    return readContentPackageFile("rulesets/", name, path, text, source);
}

// Searches the cache where the session uses it, then the ruleset's own storage, then its imports
// depth first; the first hit wins, so a ruleset overrides what it imports. The visited set ends
// import cycles and keeps a shared import from being searched twice.
bool findRulesetFile(const std::string& name, const std::string& path, bool searchImports,
                     std::set<std::string>& visited, std::string& text)
{
    if (searchImports && visited.count(name) != 0)
        return false;
    if (isClientOrCachedLocal() && readCacheEntry("ruleset/" + name + "/" + path, text))
        return true;
    if (readOwnStorage(name, path, text))
        return true;
    if (!searchImports)
        return false;
    visited.insert(name);
    if (const CRuleset* record = CRulesetManager::findRuleset(name))
    {
        for (const std::string& import : record->m_imports)
        {
            if (findRulesetFile(import, path, true, visited, text))
                return true;
        }
    }
    return false;
}

// A single folder or archive name: what the path helper accepts unchanged, without a separator.
bool isPlainName(const std::string& name)
{
    std::string safe;
    return normaliseRelativePath(name, safe) && safe == name && name.find('/') == std::string::npos;
}

// The ruleset among name and what it imports whose own storage holds the file; empty when none does.
std::string findFileOwner(const std::string& name, const std::string& path, std::set<std::string>& visited,
                          std::string& text, std::string& source)
{
    // Unlike findRulesetFile, this leaves the cache out, because the caller needs a file in real
    // storage and the name of the ruleset that owns it. Text and source are meaningful only when
    // the returned name is not empty.
    if (!visited.insert(name).second)
        return {};
    if (readOwnStorage(name, path, text, &source))
        return name;
    if (const CRuleset* record = CRulesetManager::findRuleset(name))
    {
        for (const std::string& import : record->m_imports)
        {
            std::string owner = findFileOwner(import, path, visited, text, source);
            if (!owner.empty())
                return owner;
        }
    }
    return {};
}

// The retry question of a failed ruleset load; true for Yes.
bool askRetry(const std::string& name, const std::string& error)
{
    IContentLoadHost* host = contentLoadHostSeam().get();
    // Without a host to ask, the answer is No, so a load that keeps failing ends instead of
    // repeating for ever.
    if (host == nullptr)
        return false;
    std::string text =
        "Ruleset: " + name + "\nError: " + error + "\n\nDo you want to try reloading the data?";
    return host->showMessageBox(text, "Error loading data", qmplat::kMbYesNo | qmplat::kMbIconError) ==
           qmplat::kIdYes;
}

std::string describeChain(const std::string& name)
{
    // The refused name is put last to show where the cycle closes: while A loads B and B imports
    // A, the text is "A -> B -> A".
    std::string chain;
    for (const std::string& entry : gLoadingChain)
        chain += entry + " -> ";
    return chain + name;
}

void deliverRulesetAnnouncements(const std::string& name, const std::string& user,
                                 std::set<std::string>& visited)
{
    // A ruleset's own announcements come before those of its imports, and the visited set lets one
    // that is imported along two ways speak only once.
    const CRuleset* record = CRulesetManager::findRuleset(name);
    if (record == nullptr || !visited.insert(name).second)
        return;
    IContentLoadHost* host = contentLoadHostSeam().get();
    for (const SRulesetAnnouncement& announcement : record->m_announcements)
    {
        if (!announcement.text.empty() && host != nullptr)
            host->deliverAnnouncement(user, announcement.text, announcement.font, announcement.icon);
    }
    for (const std::string& import : record->m_imports)
        deliverRulesetAnnouncements(import, user, visited);
}
} // namespace

bool CRuleset::readProperties(const std::string& name, const std::string& folder, const std::string& fileName,
                              ERulesetStorage storage)
{
    // The storage and source must be set before base.xml is opened, because openRulesetFile finds
    // this same record through gRulesets and reads them from it. The record must therefore already
    // be in the map when this is called.
    m_name = name;
    m_storage = storage;
    if (storage == ERulesetStorage::Archive)
        m_source = folder + fileName;
    std::string text;
    // Imports are left out of the search, since an imported ruleset's base.xml would otherwise
    // pass for this one's. Only a missing file gives false; one that does not parse still leaves
    // the ruleset registered, with its fields unfilled.
    if (!CRulesetManager::openRulesetFile(name, "base.xml", text, false))
        return false;
    std::string logo;
    if (CDataNodePtr root = parseXmlText(text.c_str(), name + "/base.xml"))
    {
        if (const char* release = root->getAttribute("release"))
            m_release = readVersion(release);
        if (const char* logoName = root->getAttribute("logo"))
            logo = logoName;
        if (CDataNodePtr description = root->getChild("description"))
        {
            if (const char* value = description->getChildText("text"))
                m_description = value;
            if (const char* value = description->getChildText("author"))
                m_author = value;
            if (const char* value = description->getChildText("website"))
                m_website = value;
        }
        for (CDataNodePtr item = root->getChild("announcement"); item; item = root->nextNamedChild())
        {
            SRulesetAnnouncement announcement;
            const char* value = item->getChildTextOrAttribute("text");
            announcement.text = unescapeLineBreaks(value ? value : "");
            value = item->getChildTextOrAttribute("font");
            announcement.font = value ? value : "";
            value = item->getChildTextOrAttribute("icon");
            announcement.icon = value ? value : "";
            m_announcements.push_back(announcement);
        }
        // The icon name used here is the one under which the logo is registered below and in
        // loadLogo, so the three must change together.
        if (m_announcements.empty())
            m_announcements.push_back(
                {"Ruleset (" + name + ") loaded.", "defaultstringcontrol", "rulesetlogo_" + name});
        for (CDataNodePtr item = root->getChild("replaces"); item; item = root->nextNamedChild())
        {
            if (const char* value = item->getText(); value != nullptr && *value != '\0')
                m_replaces.insert(value);
        }
    }
    if (logo.empty())
        logo = "logo.png";
    std::string logoPath;
    CDataFilePtr logoFile;
    if (storage == ERulesetStorage::Archive)
        logoFile = openArchiveDataFile(logo, m_source);
    else if (joinSafePath(folder + fileName, logo, logoPath, kLogRuleset))
        logoFile = openDiskDataFile(logoPath, false);
    if (logoFile)
    {
        auto bitmap = std::make_shared<CBitmap>();
        if (bitmap->loadFromMemory(logoFile->getBuffer(), logoFile->getSize(), false, logo))
            gAssetManager.registerIcon("rulesetlogo_" + name, bitmap);
    }
    return true;
}

bool CRuleset::load()
{
    if (gSession.isHosting())
        computeDigest();
    CDataNodePtr root;
    // Each pass opens and parses base.xml afresh, so the user can correct the file while the
    // question is shown and then answer Yes.
    for (;;)
    {
        std::string text;
        if (!CRulesetManager::openRulesetFile(m_name, "base.xml", text, false))
        {
            if (askRetry(m_name, "Unable to load ruleset file (base.xml)"))
                continue;
            return false;
        }
        std::string error;
        root = parseXmlText(text.c_str(), "base.xml", &error);
        if (!root)
        {
            if (askRetry(m_name, error))
                continue;
            return false;
        }
        // Cleared on every pass, or a retry would add the imports of the previous reading to the
        // new ones. 3003 is what readVersion makes of "3.3", and it holds when the root names no
        // version.
        m_release = 0;
        m_version = 3003;
        m_imports.clear();
        if (const char* name = root->getName(); name != nullptr && std::string(name) == "root")
        {
            if (const char* release = root->getAttribute("release"))
                m_release = readVersion(release);
            if (const char* version = root->getAttribute("version"))
                m_version = readVersion(version);
            for (CDataNodePtr import = root->getChild("importruleset"); import;
                 import = root->nextNamedChild())
            {
                const char* source = import->getChildTextOrAttribute("source");
                if (source != nullptr && *source != '\0')
                    m_imports.push_back(source);
            }
        }
        bool retry = false;
        // This ruleset joins the chain before its imports load, so that a nested load can
        // recognise it. Every way out of the loop below takes it off again.
        gLoadingChain.push_back(m_name);
        for (const std::string& import : m_imports)
        {
            CRuleset* parent = CRulesetManager::findRuleset(import);
            if (parent == nullptr)
            {
                retry = askRetry(m_name, "References missing child ruleset (" + import + ")");
                if (!retry)
                {
                    gLoadingChain.pop_back();
                    return false;
                }
                break;
            }
            // This must come before the loading below: a ruleset further up the chain is not yet
            // marked as loaded and would be loaded again without end. The import is skipped rather
            // than failed, so with A and B importing each other, B finishes without A and then A
            // finishes too.
            if (std::find(gLoadingChain.begin(), gLoadingChain.end(), import) != gLoadingChain.end())
            {
                logMessage("Import cycle refused (" + describeChain(import) + ")", kLogRuleset, kLogError);
                continue;
            }
            // Imports that loaded in an earlier pass are marked and not loaded again on a retry.
            // When one fails, this ruleset fails without a question of its own.
            if (!parent->m_loaded && !parent->load())
            {
                gLoadingChain.pop_back();
                return false;
            }
        }
        gLoadingChain.pop_back();
        if (retry)
            continue;
        break;
    }
    // The loading name is set only now, after the imports have set and restored it for themselves.
    // It decides which ruleset addLoadingRulesetFile credits with a file and whose version
    // getCurrentVersion returns, so the version must be set after the name, both here and when the
    // old name is put back.
    std::string previous = gSession.getLoadingRulesetName();
    gSession.setLoadingRulesetName(m_name);
    gSession.setRulesetVersion(gRulesetManager.getCurrentVersion());
    // The definitions are those of the base.xml just read (the loader would find the same file again).
    m_loaded = loadRulesetDocument(root, m_name, m_version, "base.xml");
    // Done before the old loading name is restored, so the logo is still handled as part of this
    // ruleset's load.
    if (m_loaded)
        loadLogo(*root);
    gSession.setLoadingRulesetName(previous);
    gSession.setRulesetVersion(gRulesetManager.getCurrentVersion());
    return m_loaded;
}

// The logo is one of the ruleset's files: the host sends it with the others, and a client that has no copy
// of the ruleset registers the one it received (the chat's announcement of the ruleset shows it).
void CRuleset::loadLogo(CDataNode& root)
{
    const char* name = root.getAttribute("logo");
    const std::string logo = name != nullptr && *name != '\0' ? name : "logo.png";
    CDataFilePtr file = openRulesetDataFile(logo);
    if (!file)
        return;
    // Recorded as soon as the file is open, whether or not the picture can then be decoded.
    recordLoadedContentFile(logo);
    auto bitmap = std::make_shared<CBitmap>();
    if (bitmap->loadFromMemory(file->getBuffer(), file->getSize(), false, logo))
        gAssetManager.registerIcon("rulesetlogo_" + m_name, bitmap);
}

// Undoes what a load has set but keeps the name, storage, source, description and announcements,
// so the ruleset can be loaded again without a new discovery.
void CRuleset::reset()
{
    m_loaded = false;
    m_release = 0;
    m_version = 3003;
    m_characterDbRoot = "charsheet";
    m_tokenRoot = "tokens";
    m_imports.clear();
    m_files.clear();
}

void CRuleset::computeDigest()
{
    // Zeroed first because a ruleset without a recorded source gets no digest, and one from an
    // earlier call must not remain.
    std::memset(m_digest, 0, sizeof m_digest);
    if (!m_source.empty())
        computeArchiveDigest(m_source, m_digest);
}

void CRuleset::collectFiles(std::vector<CNetMessage>& out, std::set<std::string>& announced,
                            std::vector<SAnnouncedFile>& files) const
{
    for (const std::string& file : m_files)
    {
        std::string path, text, source;
        std::set<std::string> visited;
        if (!normaliseRelativePath(file, path))
            continue;
        // A file that no storage holds is not announced; the client then never asks for it.
        std::string owner = findFileOwner(m_name, path, visited, text, source);
        // The key holds the owner and not the ruleset being walked: a file that A and B both take
        // from their import C is announced once, as C's. This works across rulesets because the
        // caller passes one set to all of them.
        if (owner.empty() || !announced.insert(owner + "/" + path).second)
            continue;
        CDataFile data;
        data.setContents(text);
        CNetMessage& message = out.emplace_back("CNDBR");
        // The order of name, path, digest and size is the one in which handleCNDBR reads them; a
        // change here needs the same change there.
        message.writeCString(owner.c_str());
        message.writeCString(path.c_str());
        message.writeDigest(data.getDigest());
        message.writeInt(int32_t(data.getSize()));
        files.push_back(announcedFile("ruleset/" + owner + "/" + path, source, data));
    }
}

void CRulesetManager::collectRulesetFiles(std::vector<CNetMessage>& out, std::vector<SAnnouncedFile>& files)
{
    std::set<std::string> announced;
    for (const auto& [name, record] : gRulesets)
    {
        if (record.m_loaded)
            record.collectFiles(out, announced, files);
    }
}

// Returns the number of bytes requested, or 0 when nothing is needed or the message is refused.
int32_t CRulesetManager::handleCNDBR(CNetMessage& message)
{
    if (!gSession.isClientMode())
        return 0;
    std::string name = message.readString();
    std::string path = message.readString();
    if (path.empty())
        return 0;
    uint8_t digest[20] = {};
    message.readDigest(digest);
    int32_t size = message.readInt();
    // Checked once after all the reads, so a message that breaks off anywhere is dropped before
    // any of its values is used.
    if (message.isBad() || size < 0)
        return 0;
    std::string safePath;
    if (!isPlainName(name) || !normaliseRelativePath(path, safePath))
    {
        logMessage("Refused unsafe path (" + name + "/" + path + ")", kLogNetwork, kLogWarning);
        return 0;
    }
    std::string text;
    // Compares the copy a load would find: on a client the cached one if there is one, else this
    // computer's own. Imports are left out because the host announces each file under the ruleset
    // that owns it.
    if (openRulesetFile(name, safePath, text, false))
    {
        CDataFile file;
        file.setContents(text);
        if (std::memcmp(file.getDigest(), digest, sizeof digest) == 0)
            return 0;
    }
    // The announced size and digest go along with the request as what the received file is
    // expected to match.
    SFileExpectation expectation;
    expectation.size = uint32_t(size);
    std::memcpy(expectation.digest, digest, sizeof digest);
    CNetManager::requestFile("ruleset/" + name + "/" + safePath, false, EFileTransferType::CacheFile, "",
                             &expectation);
    return size;
}

void CRulesetManager::addHostRuleset(const std::string& name, const std::string& source,
                                     const uint8_t* digest)
{
    if (!isPlainName(name) || name == kLauncherName)
    {
        logMessage("Refused unsafe path (" + name + ")", kLogNetwork, kLogWarning);
        return;
    }
    // The announced source and digest are not acted on: every file is checked by its own digest, and the
    // host cache comes before this computer's copy.
    (void)source;
    (void)digest;
    // Adds a bare record when the name is new. A ruleset already found on this computer keeps its
    // storage, source and properties.
    gRulesets[name].m_name = name;
}

const std::map<std::string, std::string>& CRulesetManager::scanCachedCampaigns()
{
    // The returned reference is to this shared map, so a later scan changes what an earlier caller
    // still holds.
    gCachedCampaignRulesets.clear();
    const std::string folder = gDataDir + "cache/";
    for (const std::string& entry : listFolder(folder))
    {
        if (entry.empty() || entry[0] == '.' || !isDirectory(folder + entry))
            continue;
        const std::string archive = folder + entry + "/campaign.dat";
        if (!archiveFileExists(archive))
            continue;
        CDataFilePtr file = openArchiveDataFile("clientsession.xml", archive);
        if (!file)
            continue;
        CDataNodePtr root = parseXmlText(file->getText(), entry + "/clientsession.xml");
        CDataNodePtr ruleset = root ? root->getChild("ruleset") : nullptr;
        if (!ruleset)
            continue;
        // The element's text is preferred and its name attribute is the fallback; a campaign that
        // gives neither is left out of the result.
        const char* text = ruleset->getText();
        if (text == nullptr || *text == '\0')
            text = ruleset->getAttribute("name");
        if (text != nullptr && *text != '\0')
            gCachedCampaignRulesets[entry] = text;
    }
    return gCachedCampaignRulesets;
}

void CRulesetManager::addRulesetFile(const std::string& rulesetName, const std::string& path)
{
    if (CRuleset* record = findRuleset(rulesetName))
    {
        std::string forward = path;
        // One kind of separator is kept, so a file named once with backslashes and once with
        // slashes is the same entry.
        std::replace(forward.begin(), forward.end(), '\\', '/');
        record->m_files.insert(forward);
    }
}

void CRulesetManager::setSessionRulesetName(const std::string& name)
{
    gSession.setRulesetName(name);
    gSession.setRulesetRelease(gRulesetManager.getReleaseString(name, false));
}

int CRulesetManager::getCurrentVersion() const
{
    if (gSession.getNetMode() == kNetModeNone)
        return 3003;
    // While a ruleset loads, its own version counts, which may differ from that of the session's
    // ruleset when an import is being loaded.
    const std::string& loading = gSession.getLoadingRulesetName();
    const CRuleset* record = findRuleset(loading.empty() ? gSession.getRulesetName() : loading);
    return record != nullptr ? record->m_version : 3003;
}

// Gives the installer the same reading of a release as the registry uses, so both order releases
// alike.
int CRulesetManager::readReleaseText(const char* text)
{
    return readVersion(text);
}

void CRulesetManager::discoverRulesets()
{
    // The three passes below set the precedence, since addRuleset keeps the first source of a
    // name: folders in the data directory, then archives there, then archives beside the program.
    // With both a folder "X" and "X.pak" present, the folder is used.
    gRulesets.clear();
    const std::string folder = gDataDir + "rulesets/";
    const std::vector<std::string> entries = listFolder(folder);
    for (const std::string& entry : entries)
    {
        if (isDirectory(folder + entry))
            addRuleset(entry, "rulesets/", entry, ERulesetStorage::Folder);
    }
    for (const std::string& entry : entries)
    {
        if (endsWithPak(entry) && isPlainFile(folder + entry))
            addRuleset(entry.substr(0, entry.size() - 4), folder, entry, ERulesetStorage::Archive);
    }
    for (const std::string& entry : listFolder(gProgramDir))
    {
        if (endsWithPak(entry) && isPlainFile(gProgramDir + entry))
            addRuleset(entry.substr(0, entry.size() - 4), gProgramDir, entry, ERulesetStorage::Archive);
    }
}

void CRulesetManager::addRuleset(const std::string& name, const std::string& folder,
                                 const std::string& fileName, ERulesetStorage storage)
{
    // The first source found keeps the name.
    if (name == kLauncherName || gRulesets.count(name) != 0)
        return;
    std::string safe;
    if (!normaliseRelativePath(name, safe) || safe != name || name.find('/') != std::string::npos)
        return;
    // The record is entered before its properties are read because the reading looks it up by
    // name, and it is taken out again when there is no base.xml.
    CRuleset& record = gRulesets[name];
    if (!record.readProperties(name, folder, fileName, storage))
        gRulesets.erase(name);
}

void CRulesetManager::scanHostCacheRulesets()
{
    const std::string archive = gSession.getClientCacheArchivePath();
    if (!archiveFileExists(archive))
        return;
    for (const std::string& entry : listArchiveEntryNames(archive))
    {
        if (entry.empty() || entry.back() == '/' || entry.back() == '\\')
            continue;
        // The lookup key serves only to test the prefix. The pieces are cut from the entry itself,
        // so the ruleset's name keeps the spelling it has in the archive.
        std::string key = archiveLookupKey(entry);
        if (key.rfind("ruleset/", 0) != 0)
            continue;
        std::vector<std::string> pieces;
        std::string piece;
        for (char c : entry)
        {
            if (c == '/' || c == '\\')
            {
                pieces.push_back(piece);
                piece.clear();
            }
            else
                piece += c;
        }
        pieces.push_back(piece);
        // Only a base.xml directly in the ruleset's folder counts: "ruleset/X/base.xml" gives
        // three pieces and the name X, while "ruleset/X/data/base.xml" gives four and is passed
        // over.
        if (pieces.size() == 3 && pieces[2] == "base.xml")
            gHostCacheRulesetNames.insert(pieces[1]);
    }
    for (const std::string& name : gHostCacheRulesetNames)
    {
        // Registered as a folder without a source; in a client or cached local session,
        // findRulesetFile reads its files from the cache before it looks at any folder.
        if (gRulesets.count(name) == 0)
            addRuleset(name, "ruleset/", name, ERulesetStorage::Folder);
    }
}

void CRulesetManager::setLauncherRuleset(const std::string& source, ERulesetStorage storage)
{
    gLauncherRuleset = CRuleset();
    gLauncherRuleset.m_name = kLauncherName;
    gLauncherRuleset.m_source = source;
    gLauncherRuleset.m_storage = storage;
}

CRuleset* CRulesetManager::findRuleset(const std::string& name)
{
    auto it = gRulesets.find(name);
    return it == gRulesets.end() ? nullptr : &it->second;
}

const std::map<std::string, CRuleset>& CRulesetManager::rulesets()
{
    return gRulesets;
}

std::string CRulesetManager::getRulesetSource(const std::string& name)
{
    const CRuleset* record = findRuleset(name);
    return record ? record->m_source : std::string();
}

bool CRulesetManager::openRulesetFile(const std::string& rulesetName, const std::string& path,
                                      std::string& text, bool searchImports)
{
    // An empty name stands for the session's ruleset.
    const std::string& name = rulesetName.empty() ? gSession.getRulesetName() : rulesetName;
    // Names come from content, scripts and peers: one folder name and a path inside the ruleset.
    std::string safeName, safePath;
    // The name must already be in its normal form, because it is also the key into gRulesets; the
    // path may be altered and is then used as normalised.
    const bool nameSafe =
        normaliseRelativePath(name, safeName) && safeName == name && name.find('/') == std::string::npos;
    if (!nameSafe || !normaliseRelativePath(path, safePath))
    {
        logMessage("Refused unsafe path (" + (nameSafe ? path : name) + ")", kLogRuleset, kLogError);
        return false;
    }
    std::set<std::string> visited;
    std::string found;
    if (!findRulesetFile(name, safePath, searchImports, visited, found))
        return false;
    // The caller's text is replaced only on success and keeps its old contents otherwise.
    text.swap(found);
    return true;
}

bool CRulesetManager::loadRuleset(const std::string& name)
{
    // Only an outermost load comes through here. Imports go straight to CRuleset::load, so
    // clearing the chain drops leftovers and never a load under way.
    gLoadingChain.clear();
    if (gSession.getNetMode() == kNetModeNone)
        return gLauncherRuleset.load();
    if (gSession.getNetMode() == kNetModeLocal)
    {
        // The cache is scanned until it has yielded some ruleset, and again whenever the wanted
        // one is still unknown. Only after that is the ruleset reported as missing.
        if (gHostCacheRulesetNames.empty() || gRulesets.count(name) == 0)
            scanHostCacheRulesets();
        if (gRulesets.count(name) == 0)
        {
            if (IContentLoadHost* host = contentLoadHostSeam().get())
                host->showMessageBox(
                    "Ruleset: " + name +
                        "\n\nUnable to locate ruleset on disk or in cached data. Exiting QM.",
                    "Error loading data", qmplat::kMbOk | qmplat::kMbIconError);
            return false;
        }
    }
    CRuleset* record = findRuleset(name);
    if (record == nullptr)
        return false;
    bool loaded = record->load();
    // Computed again here, even after a failed load, because the imports are filled in by load:
    // the text setSessionRulesetName stored before a first load could not list them.
    gSession.setRulesetRelease(gRulesetManager.getReleaseString(name, false));
    return loaded;
}

void CRulesetManager::resetRulesets()
{
    for (auto& entry : gRulesets)
        entry.second.reset();
    // The launcher keeps its source and storage, which come from setLauncherRuleset and from no
    // discovery.
    gLauncherRuleset.m_loaded = false;
}

void CRulesetManager::setCharacterDbRoot(const std::string& rulesetName, const std::string& text)
{
    if (CRuleset* record = findRuleset(rulesetName))
        record->m_characterDbRoot = text;
}

void CRulesetManager::setTokenRoot(const std::string& rulesetName, const std::string& text)
{
    if (CRuleset* record = findRuleset(rulesetName))
        record->m_tokenRoot = text;
}

std::string CRulesetManager::getCharacterDbRoot(const std::string& rulesetName)
{
    if (gSession.getNetMode() == kNetModeNone)
        return {};
    // Imports are followed once each, so a cycle ends.
    std::vector<std::string> pending{rulesetName};
    std::set<std::string> visited;
    while (!pending.empty())
    {
        std::string name = pending.front();
        pending.erase(pending.begin());
        const CRuleset* record = findRuleset(name);
        if (record == nullptr || !visited.insert(name).second)
            continue;
        if (!record->m_characterDbRoot.empty())
            return record->m_characterDbRoot;
        // Put at the front, so the search goes depth first and in import order: with A importing B
        // and C, and B importing D, the order is A, B, D, C. The first root that is not empty
        // wins.
        pending.insert(pending.begin(), record->m_imports.begin(), record->m_imports.end());
    }
    return {};
}

namespace
{
// Builds the release of a ruleset followed by those of its imports, each after a bar: release 3005
// importing Core at 4000 gives "3.5|Core:4". A minor part of zero is left out, and the names of
// imports are always written.
std::string releaseString(const std::string& name, bool withNames, std::set<std::string>& visited)
{
    const CRuleset* record = CRulesetManager::findRuleset(name);
    if (record == nullptr)
        return {};
    std::string text = withNames ? name + ":" : std::string();
    text += std::to_string(record->m_release / 1000);
    if (record->m_release % 1000 != 0)
        text += "." + std::to_string(record->m_release % 1000);
    // A ruleset met again inside its own imports gives its release but not its imports, which ends
    // a cycle: A at 1000 and B at 2000 importing each other give "1|B:2|A:1" for A.
    if (!visited.insert(name).second)
        return text;
    for (const std::string& import : record->m_imports)
        text += "|" + releaseString(import, true, visited);
    // Taken out again so that the set holds only the way down to the current ruleset. An import
    // shared by two rulesets is therefore listed under both, unlike in the file searches.
    visited.erase(name);
    return text;
}
} // namespace

std::string CRulesetManager::getReleaseString(const std::string& rulesetName, bool withNames) const
{
    if (gSession.getNetMode() == kNetModeNone)
        return {};
    std::set<std::string> visited;
    return releaseString(rulesetName, withNames, visited);
}

void CRulesetManager::addLoadingRulesetFile(const std::string& path)
{
    addRulesetFile(gSession.getLoadingRulesetName(), path);
}

void CRulesetManager::deliverAnnouncements(const std::string& user)
{
    if (gSession.getNetMode() == kNetModeNone)
        return;
    std::set<std::string> visited;
    deliverRulesetAnnouncements(gSession.getRulesetName(), user, visited);
}

void CRulesetManager::scanTokenFolders()
{
    if (!gSession.isHosting())
        return;
    // Token roots can be changed through setTokenRoot, so this has to run after the rulesets have
    // loaded; those not loaded are passed over.
    for (const auto& [name, record] : gRulesets)
    {
        if (!record.m_loaded)
            continue;
        if (record.m_storage == ERulesetStorage::Archive)
        {
            CTokenPrototype::scanRulesetArchive(name, record.m_tokenRoot);
            continue;
        }
        std::string folder;
        // A ruleset whose token root is refused is skipped, and the others are still scanned. The
        // folder on disk begins with "rulesets/", while the name passed to the scan begins with
        // "ruleset/", as announced files do.
        if (!joinSafePath("rulesets/" + name, record.m_tokenRoot, folder, kLogRuleset))
            continue;
        CTokenPrototype::scanFolder(folder, kTokenKindRuleset, "ruleset/" + name + "/" + record.m_tokenRoot);
    }
}
