/*
 * Finds extensions on disk, as folders or ".ext" archives, decides which of them load and in what
 * order, and exchanges their file lists between host and client. Discovery fills a map of records;
 * the loading list is then built from it with dependencies first, and loadExtensions walks that
 * list and after it the host's. Files noted while loading are what a host later announces in CNDCR
 * messages, which a client compares with its own copies. The state is shared in file-level
 * containers that discoverExtensions empties, so discovery has to come before the lists are
 * filled.
 */
#include "content/ExtensionManager.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Util.h"
#include "content/ContentFile.h"
#include "content/ContentLoadHost.h"
#include "content/DefinitionLoader.h"
#include "io/ArchiveFile.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "protocol/ImageClient.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

CExtensionManager gExtensionManager;

namespace
{
// Keyed by folder name, or by archive name without ".ext". Map nodes do not move on insertion, so
// a pointer to a record holds until that record is erased or the map is cleared.
std::map<std::string, CExtension> gExtensions;
// Names in the order they load: a dependency stands before the extension that needs it.
std::vector<std::string> gLoadingList;
// Kept in order of arrival. The name set below mirrors it for the duplicate test, so the two have
// to be filled and cleared together.
std::vector<std::pair<std::string, int32_t>> gHostExtensions;
std::set<std::string> gHostExtensionNames;
// The extensions whose dependencies are being added, outermost first: a dependency on one of them is a
// cycle.
std::vector<std::string> gDependencyChain;

std::string textOrEmpty(const char* text)
{
    return text ? text : "";
}

std::string childTextOrAttribute(CDataNode& element, const char* name)
{
    return textOrEmpty(element.getChildTextOrAttribute(name));
}

// Version numbers of scripts' tables: "3.3" for 3003, "1" for 1000.
std::string versionText(int version)
{
    std::string text = std::to_string(version / 1000);
    // The remainder is written without padding, so 3010 gives "3.10" and 3000 gives "3".
    if (version % 1000 != 0)
        text += "." + std::to_string(version % 1000);
    return text;
}

// Gives 0 for missing, non-numeric or too large text. Trailing characters are tolerated, so
// "12abc" reads as 12, while "-5" wraps to a huge unsigned value and falls to 0 by the range
// check.
int32_t readLoadOrder(const char* text)
{
    if (text == nullptr)
        return 0;
    // strtoul does not reset errno on success, so an error left by an earlier call would otherwise
    // turn a good number into 0.
    errno = 0;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || errno != 0 || value > 0x7fffffffUL)
        return 0;
    return int32_t(value);
}

void readDependencies(CDataNode& properties, const char* element, const char* minName, const char* maxName,
                      std::map<std::string, std::pair<int, int>>& out)
{
    // nextNamedChild takes no name and continues the search that getChild began on this node, so
    // the loop body must not start another search on properties.
    for (CDataNodePtr item = properties.getChild(element); item; item = properties.nextNamedChild())
    {
        const char* name = item->getChildText("name");
        if (name == nullptr)
            continue;
        // A name listed twice keeps the range of its last element.
        out[name] = {parseVersion(item->getChildText(minName)), parseVersion(item->getChildText(maxName))};
    }
}

// Tells whether the client cache archive may supply extension files: on a client, or in a local
// session that has a campaign name.
bool isClientOrCachedLocal()
{
    return gSession.isClientMode() ||
           (gSession.getNetMode() == kNetModeLocal && !gSession.getCampaignName().empty());
}

// Loads one extension's definitions; the prefix names the list it came from in the messages.
void loadOneExtension(const std::string& name, int32_t& rootVersion, const char* prefix)
{
    // Has to be set before the first open: openRulesetDataFile is given no extension name, and
    // addLoadingExtensionFile and getLoadingExtensionVersion take theirs from the session.
    gSession.setLoadingExtensionName(name);
    CDataFilePtr file = openRulesetDataFile("extension.xml");
    // A missing extension.xml ends the load without a message, unlike the failures below.
    if (!file)
        return;
    CExtensionManager::addLoadingExtensionFile("extension.xml");
    CDataNodePtr root = parseXmlText(file->getText(), name + "/extension.xml");
    if (root)
    {
        if (const char* rootName = root->getName(); rootName != nullptr && std::strcmp(rootName, "root") == 0)
        {
            // rootVersion may refer to the record's own m_rootVersion, so it is filled before the
            // elements load and getLoadingExtensionVersion can already report it to them. Without
            // the attribute the caller's value stands.
            if (const char* version = root->getAttribute("version"))
                rootVersion = parseVersion(version);
        }
        if (CDataNodePtr base = root->getChild("base"))
        {
            if (loadRulesetElements(base, name, rootVersion, "extension.xml", true))
            {
                // Keeps a handle on the parsed document beyond this call.
                gDefinitionDocuments.push_back(root);
                return;
            }
        }
        else
        {
            logMessage(std::string(prefix) + name + ") unable to be loaded : base tag missing", kLogRuleset,
                       kLogError);
            return;
        }
    }
    // Reached when the text does not parse and also when loadRulesetElements returns false; the
    // message is the same for both.
    logMessage(std::string(prefix) + name + ") unable to be loaded : invalid XML", kLogRuleset, kLogError);
}

// The table is empty outside a session, holds the host's list on a client and the own loading list
// otherwise. Indices start at 1, so scripts can walk it as an ordinary Lua array.
int extensionGetExtensions(lua_State* L)
{
    lua_newtable(L);
    int index = 1;
    if (gSession.getNetMode() == kNetModeNone)
        return 1;
    if (gSession.isClientMode())
    {
        for (const auto& entry : gHostExtensions)
        {
            lua_pushstring(L, entry.first.c_str());
            lua_rawseti(L, -2, index++);
        }
        return 1;
    }
    for (const std::string& name : gLoadingList)
    {
        lua_pushstring(L, name.c_str());
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

// Leaves exactly one new table on the stack, which the caller stores with lua_setfield. Each name
// maps to a small table of two version texts, so a range of 3003 to 4000 appears as "3.3" and "4".
void pushRangeTable(lua_State* L, const std::map<std::string, std::pair<int, int>>& ranges,
                    const char* minName, const char* maxName)
{
    lua_newtable(L);
    for (const auto& [name, range] : ranges)
    {
        lua_newtable(L);
        lua_pushstring(L, versionText(range.first).c_str());
        lua_setfield(L, -2, minName);
        lua_pushstring(L, versionText(range.second).c_str());
        lua_setfield(L, -2, maxName);
        // The inner table is on top and the outer one below it; this call stores the inner one and
        // pops it, ready for the next name.
        lua_setfield(L, -2, name.c_str());
    }
}

// Takes the extension's name from the last argument and returns nil if that is no string or names
// no discovered extension. Every lua_setfield below pops the value pushed just before it, so the
// result table is back on top after each pair.
int extensionGetExtensionInfo(lua_State* L)
{
    const int last = lastScriptArgument(L);
    const char* name = lua_isstring(L, last) ? lua_tostring(L, last) : nullptr;
    const CExtension* record = name ? CExtensionManager::findExtension(name) : nullptr;
    if (record == nullptr)
    {
        lua_pushnil(L);
        return 1;
    }
    lua_newtable(L);
    lua_pushstring(L, record->m_displayName.c_str());
    lua_setfield(L, -2, "name");
    lua_pushstring(L, record->m_author.c_str());
    lua_setfield(L, -2, "author");
    lua_pushstring(L, record->m_description.c_str());
    lua_setfield(L, -2, "description");
    lua_pushstring(L, record->m_versionText.c_str());
    lua_setfield(L, -2, "version");
    pushRangeTable(L, record->m_rulesetDependencies, "minrelease", "maxrelease");
    lua_setfield(L, -2, "rulesetdependencies");
    lua_pushnumber(L, record->m_loadOrder);
    lua_setfield(L, -2, "loadorder");
    pushRangeTable(L, record->m_extensionDependencies, "minversion", "maxversion");
    lua_setfield(L, -2, "extensiondependencies");
    lua_newtable(L);
    for (const std::string& group : record->m_exclusionGroups)
    {
        // The group's name serves as key and value, so a script can test membership by indexing
        // instead of searching.
        lua_pushstring(L, group.c_str());
        lua_setfield(L, -2, group.c_str());
    }
    lua_setfield(L, -2, "exclusiongroups");
    return 1;
}

// One table serves both registration and removal, so an entry added here is covered by both.
const SScriptMethod kExtensionFunctions[] = {
    {"getExtensionInfo", scriptEntry<extensionGetExtensionInfo>},
    {"getExtensions", scriptEntry<extensionGetExtensions>},
};
constexpr int kExtensionFunctionCount = sizeof(kExtensionFunctions) / sizeof(kExtensionFunctions[0]);
} // namespace

// The result says whether the record stays listed; addDiscoveredExtension erases it on false, so a
// partly filled record does no harm there. A file that is absent or lacks properties gives false,
// while one that does not parse still gives true.
bool CExtension::readProperties(const std::string& key, const std::string& prefix,
                                const std::string& fileName, EExtensionKind kind)
{
    CDataFilePtr file;
    // The two kinds expect different prefixes: an archive is opened by its full path, a folder by
    // a path relative to the data directory. discoverExtensions passes them accordingly.
    if (kind == EExtensionKind::Archive)
        file = openArchiveDataFile("extension.xml", prefix + fileName);
    else
        file = openDiskDataFile(prefix + fileName + "/extension.xml", false);
    if (!file)
        return false;
    m_key = key;
    m_kind = kind;
    CDataNodePtr root = parseXmlText(file->getText(), key + "/extension.xml");
    if (!root)
    {
        // Listed with empty properties; the parser has said what is wrong with the file.
        m_source = fileName;
        return true;
    }
    CDataNodePtr properties = root->getChild("properties");
    // Without properties the extension has no source to find its files in: it is not listed.
    if (!properties)
    {
        logMessage("Extension (" + key + ") ignored : properties tag missing", kLogRuleset, kLogError);
        return false;
    }
    m_source = fileName;
    {
        m_displayName = textOrEmpty(properties->getChildText("name"));
        m_description = textOrEmpty(properties->getChildText("description"));
        m_author = textOrEmpty(properties->getChildText("author"));
        if (const char* version = properties->getChildText("version"))
        {
            m_versionText = version;
            m_version = parseVersion(version);
        }
        m_loadOrder = readLoadOrder(properties->getChildText("loadorder"));
        readDependencies(*properties, "dependency", "minversion", "maxversion", m_extensionDependencies);
        readDependencies(*properties, "ruleset", "minrelease", "maxrelease", m_rulesetDependencies);
        for (CDataNodePtr group = properties->getChild("exclusiongroup"); group;
             group = properties->nextNamedChild())
        {
            // Empty groups are dropped; otherwise two extensions with an empty element would count
            // as being in the same group and exclude each other.
            if (const char* text = group->getText(); text != nullptr && *text != '\0')
                m_exclusionGroups.insert(text);
        }
    }
    // Announcements stand directly under the root, beside properties and not inside it.
    for (CDataNodePtr item = root->getChild("announcement"); item; item = root->nextNamedChild())
    {
        const char* text = item->getChildTextOrAttribute("text");
        m_announcements.push_back({unescapeLineBreaks(text ? text : ""), childTextOrAttribute(*item, "font"),
                                   childTextOrAttribute(*item, "icon")});
    }
    // The default is added when no announcement element exists at all. An element with empty text
    // counts as one, and deliverAnnouncements skips it, so an extension can load without
    // announcing itself.
    if (m_announcements.empty())
        m_announcements.push_back({"Extension (" + key + ") loaded.", "defaultstringcontrol", ""});
    return true;
}

// Depends on m_files, which fills while the extension loads, so a call before loadExtensions finds
// nothing to announce. A file that no longer opens is left out of both lists.
void CExtension::collectFiles(std::vector<CNetMessage>& out, std::vector<SAnnouncedFile>& files) const
{
    for (const std::string& path : m_files)
    {
        std::string text, source;
        if (!CExtensionManager::openExtensionFile(m_key, path, text, &source))
            continue;
        CDataFile file;
        file.setContents(text);
        // The message is built in place in the new element. Size and digest come from the same
        // text, which is what the receiver compares its own copy with.
        CExtensionManager::buildCndcrMessage(out.emplace_back(), m_key, path, file.getDigest(),
                                             int32_t(text.size()), m_loadOrder);
        // The path has the form that handleCNDCR uses when it requests the file, so the two have
        // to change together.
        files.push_back(announcedFile("extension/" + m_key + "/" + path, source, file));
    }
}

CExtensionManager::CExtensionManager() : CScriptBase("Extension")
{
    setScriptOwner(this);
}

CExtensionManager::~CExtensionManager()
{
    destroyScriptObject();
}

void CExtensionManager::registerScriptMethods(lua_State* L)
{
    registerMethodClosures(L, this, kExtensionFunctions, kExtensionFunctionCount);
}

void CExtensionManager::unregisterScriptMethods(lua_State* L)
{
    unregisterMethodClosures(L, kExtensionFunctions, kExtensionFunctionCount);
}

// Does nothing until a script state exists. The final pop balances the object pushed first.
void CExtensionManager::publishScriptPackage()
{
    lua_State* L = gScriptState;
    if (L == nullptr)
        return;
    pushScriptObject();
    registerScriptPackage("Extension");
    lua_pop(L, 1);
}

// Rebuilds the map from the disk and empties the loading and host lists, so pointers obtained
// earlier from findExtension are no longer valid.
void CExtensionManager::discoverExtensions()
{
    gExtensions.clear();
    gLoadingList.clear();
    gHostExtensions.clear();
    gHostExtensionNames.clear();
    const std::string folder = gDataDir + "extensions/";
    const std::vector<std::string> entries = listFolder(folder);
    for (const std::string& entry : entries)
    {
        // Folders go first, so a folder "Foo" takes precedence over an archive "Foo.ext". If the
        // folder's properties are refused, its key is free again and the archive gets its turn.
        if (isDirectory(folder + entry) && gExtensions.count(entry) == 0)
            addDiscoveredExtension(entry, "extensions/", entry, EExtensionKind::Folder);
    }
    for (const std::string& entry : entries)
    {
        // Five characters are the least that leave a key: "a.ext" gives "a", while ".ext" alone is
        // passed over. The comparison is case-sensitive, and the size test also keeps the
        // subtraction from wrapping.
        if (isDirectory(folder + entry) || entry.size() < 5 ||
            entry.compare(entry.size() - 4, 4, ".ext") != 0)
            continue;
        std::string key = entry.substr(0, entry.size() - 4);
        if (gExtensions.count(key) == 0)
            addDiscoveredExtension(key, folder, entry, EExtensionKind::Archive);
    }
}

void CExtensionManager::addDiscoveredExtension(const std::string& key, const std::string& prefix,
                                               const std::string& fileName, EExtensionKind kind)
{
    // The record is created in the map and filled there; after the erase the reference must not be
    // used.
    CExtension& record = gExtensions[key];
    if (!record.readProperties(key, prefix, fileName, kind))
        gExtensions.erase(key);
}

// Gives null for an unknown name. The pointer leads into the map, so it should not be kept across
// a new discovery.
CExtension* CExtensionManager::findExtension(const std::string& name)
{
    auto it = gExtensions.find(name);
    return it == gExtensions.end() ? nullptr : &it->second;
}

const std::map<std::string, CExtension>& CExtensionManager::extensions()
{
    return gExtensions;
}

// Built from m_source and not from the key, because an archive's key lacks the suffix: "Foo" leads
// to "extensions/Foo.ext" in the data directory. An unknown name gives an empty string.
std::string CExtensionManager::getExtensionPath(const std::string& name)
{
    const CExtension* record = findExtension(name);
    return record ? gDataDir + "extensions/" + record->m_source : std::string();
}

// An unknown name counts as a folder, so openExtensionFile skips the archive attempt for it and
// goes on to readContentPackageFile.
EExtensionKind CExtensionManager::getExtensionKind(const std::string& name)
{
    const CExtension* record = findExtension(name);
    return record ? record->m_kind : EExtensionKind::Folder;
}

// Tries the client cache archive, then the extension's own archive, then the content package
// folder, and stops at the first that has the file. The optional source receives the path of the
// archive that supplied it.
bool CExtensionManager::openExtensionFile(const std::string& extensionName, const std::string& path,
                                          std::string& text, std::string* source)
{
    std::string safeName, safePath;
    // The name must be a single path component that normalising leaves unchanged, so "a/b" is
    // refused. The path may change, and its normalised form is the one used from here on.
    const bool nameSafe = normaliseRelativePath(extensionName, safeName) && safeName == extensionName &&
                          extensionName.find('/') == std::string::npos;
    if (!nameSafe || !normaliseRelativePath(path, safePath))
    {
        logMessage("Refused unsafe path (" + (nameSafe ? path : extensionName) + ")", kLogRuleset, kLogError);
        return false;
    }
    CDataFilePtr file;
    std::string archive;
    // The cache comes first, so on a client the host's file is preferred to a local copy of the
    // same extension. The archive variable is assigned inside each call, so on success it names
    // the archive of the last attempt made.
    if (isClientOrCachedLocal() && archiveFileExists(gSession.getClientCacheArchivePath()))
        file = openArchiveDataFile("extension/" + extensionName + "/" + safePath,
                                   archive = gSession.getClientCacheArchivePath());
    if (!file && getExtensionKind(extensionName) == EExtensionKind::Archive)
        file = openArchiveDataFile(safePath, archive = getExtensionPath(extensionName));
    if (file)
    {
        // The size is passed explicitly, so binary files with zero bytes are copied whole.
        text.assign(file->getText(), file->getSize());
        if (source)
            *source = archive;
        return true;
    }
    return readContentPackageFile("extensions/", extensionName, safePath, text, source);
}

// Sorts a copy and adds the names one by one to whatever the list already holds. The sorted order
// is only a starting point, since addToLoadingList puts dependencies ahead of it.
void CExtensionManager::setLoadingList(const std::vector<std::string>& names)
{
    std::vector<std::string> sorted = names;
    std::stable_sort(sorted.begin(), sorted.end(), compareLoadOrder);
    for (const std::string& name : sorted)
        addToLoadingList(name);
}

// Orders by load order and then by name, with unknown names before known ones. Two unknown names
// compare as equal both ways, which keeps this a valid ordering for std::stable_sort.
bool CExtensionManager::compareLoadOrder(const std::string& a, const std::string& b)
{
    const CExtension* first = findExtension(a);
    const CExtension* second = findExtension(b);
    if (first == nullptr)
        return second != nullptr;
    if (second == nullptr)
        return false;
    if (first->m_loadOrder != second->m_loadOrder)
        return first->m_loadOrder < second->m_loadOrder;
    size_t count = std::min(a.size(), b.size());
    for (size_t i = 0; i < count; ++i)
    {
        // Bytes are compared as signed on every platform, whatever plain char is there: 0xE9
        // counts as -23 and sorts before "a", which is 97.
        signed char x = static_cast<signed char>(a[i]);
        signed char y = static_cast<signed char>(b[i]);
        if (x != y)
            return x < y;
    }
    // With a common beginning the shorter name goes first, so "Map" precedes "Maps".
    return a.size() < b.size();
}

// Adds the extension after its dependencies, depth first, and returns true if the name is listed
// afterwards, whether added now or before. An extension of load order 1 that needs one of order 5
// is therefore still listed behind it.
bool CExtensionManager::addToLoadingList(const std::string& name)
{
    const CExtension* record = findExtension(name);
    if (record == nullptr)
    {
        logMessage("Extension (" + name + ") not added to loading list : File not found", kLogRuleset,
                   kLogError);
        return false;
    }
    // Tested before the exclusion groups, because a listed extension would otherwise be found in
    // conflict with itself.
    if (std::find(gLoadingList.begin(), gLoadingList.end(), name) != gLoadingList.end())
        return true;
    for (const std::string& listed : gLoadingList)
    {
        const CExtension* other = findExtension(listed);
        if (other == nullptr)
            continue;
        for (const std::string& group : record->m_exclusionGroups)
        {
            if (other->m_exclusionGroups.count(group) != 0)
            {
                logMessage("Extension (" + name + ") not added to loading list : Exclusion group (" + group +
                               ") conflict",
                           kLogRuleset, kLogError);
                return false;
            }
        }
    }
    // If A needs B and B needs A, adding A puts A and B on the chain, and the second request for A
    // is found here. The message reads "A -> B -> A", and the refusal passes back through B to the
    // first call for A.
    if (std::find(gDependencyChain.begin(), gDependencyChain.end(), name) != gDependencyChain.end())
    {
        std::string chain;
        for (const std::string& entry : gDependencyChain)
            chain += entry + " -> ";
        logMessage("Extension (" + name + ") not added to loading list : Dependency cycle (" + chain + name +
                       ")",
                   kLogRuleset, kLogError);
        return false;
    }
    gDependencyChain.push_back(name);
    bool added = true;
    for (const auto& dependency : record->m_extensionDependencies)
    {
        if (!addToLoadingList(dependency.first))
        {
            added = false;
            // Leaves the loop instead of the method, so the pop below runs on failure too; a name
            // left on the chain would make later requests for it look like a cycle.
            break;
        }
    }
    gDependencyChain.pop_back();
    if (!added)
        return false;
    // A dependency that needed this one came back here and was refused above, so the name is not listed yet.
    gLoadingList.push_back(name);
    return true;
}

const std::vector<std::string>& CExtensionManager::getLoadingList()
{
    return gLoadingList;
}

void CExtensionManager::addHostExtension(const std::string& name, int32_t loadOrder)
{
    // handleCNDCR calls this once per file, so repeats are usual for an extension with several
    // files. The load order that came first is kept.
    if (!gHostExtensionNames.insert(name).second)
        return;
    // Sorting by load order would put an extension before one it depends on, which the host loaded first.
    gHostExtensions.emplace_back(name, loadOrder);
}

const std::vector<std::pair<std::string, int32_t>>& CExtensionManager::getHostExtensions()
{
    return gHostExtensions;
}

// Forgets the noted files but keeps the records and their properties.
void CExtensionManager::clearExtensionFiles()
{
    for (auto& entry : gExtensions)
        entry.second.clearFiles();
}

void CExtensionManager::loadExtensions()
{
    // Extensions belong to sessions: the launcher's content loads without the list left by the session
    // it returns from.
    if (gSession.getNetMode() == kNetModeNone)
        return;
    // A copy is walked, so a change to the list while definitions load cannot invalidate the
    // iteration.
    for (const std::string& name : std::vector<std::string>(gLoadingList))
    {
        CExtension* record = findExtension(name);
        // A name that is also in the host's list is left to the second loop; otherwise it would
        // load twice.
        if (record == nullptr || gHostExtensionNames.count(name) != 0)
            continue;
        loadOneExtension(name, record->m_rootVersion, "Local extension (");
    }
    for (const auto& entry : std::vector<std::pair<std::string, int32_t>>(gHostExtensions))
    {
        // A host extension may have no local record to hold its version, so a local variable
        // starts at 3003, which is version 3.3.
        int32_t rootVersion = 3003;
        loadOneExtension(entry.first, rootVersion, "Host extension (");
    }
    // Reset once here, since loadOneExtension leaves its name set on every return path. Files
    // noted later must not be attributed to the last extension.
    gSession.setLoadingExtensionName("");
}

// Answers for the extension named in the session, with 3003 if that name has no record.
int CExtensionManager::getLoadingExtensionVersion()
{
    const CExtension* record = findExtension(gSession.getLoadingExtensionName());
    return record ? record->m_rootVersion : 3003;
}

void CExtensionManager::addLoadingExtensionFile(const std::string& path)
{
    addExtensionFile(gSession.getLoadingExtensionName(), path);
}

// Separators are unified before the insert, so "a\b.xml" and "a/b.xml" are noted as one file. A
// name without a record is ignored.
void CExtensionManager::addExtensionFile(const std::string& extensionName, const std::string& path)
{
    if (CExtension* record = findExtension(extensionName))
    {
        std::string forward = path;
        toForwardSlashes(forward);
        record->m_files.insert(forward);
    }
}

// Refills the host list from the state file in the client cache archive, in the file's order,
// which then becomes the loading order. Entries without a name are skipped, and a missing order
// counts as 0.
void CExtensionManager::readCachedExtensionState(const std::string& campaignName)
{
    if (campaignName.empty() || !archiveFileExists(gSession.getClientCacheArchivePath()))
        return;
    CDataFilePtr file = openArchiveDataFile("extensionstate.xml", gSession.getClientCacheArchivePath());
    CDataNodePtr root = file ? parseXmlText(file->getText(), "extensionstate.xml") : nullptr;
    if (!root)
        return;
    for (CDataNodePtr item = root->getChild("extension"); item; item = root->nextNamedChild())
    {
        const char* name = item->getAttribute("name");
        const char* order = item->getAttribute("order");
        if (name != nullptr)
            addHostExtension(name, order ? int32_t(std::strtol(order, nullptr, 10)) : 0);
    }
}

// Adds the saved names to the caller's set without clearing it. The set does not keep the file's
// order.
void CExtensionManager::readExtensionState(const std::string& campaignName, std::set<std::string>& names)
{
    const std::string path = "campaigns/" + encodeFileName(campaignName) + "/extensionstate.xml";
    CDataFilePtr file = openDiskDataFile(path, false);
    CDataNodePtr root = file ? parseXmlText(file->getText(), "extensionstate.xml") : nullptr;
    if (!root)
    {
        // The session's save writes the list again: one that cannot be read is kept aside first.
        if (file)
            keepUnreadableFile(gDataDir + path);
        return;
    }
    for (CDataNodePtr item = root->getChild("extension"); item; item = root->nextNamedChild())
    {
        if (const char* name = item->getAttribute("name"))
            names.insert(name);
    }
}

// A host writes its own loading list without orders. Otherwise the host's list is written with
// them, in the form that readCachedExtensionState reads back.
std::string CExtensionManager::buildExtensionState()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<extensionstate version=\"3.3\">\n";
    auto add = [&text](const std::string& name, const std::string* order)
    {
        // Names are escaped because a character such as an ampersand or a quote would make the
        // attribute, and so the whole file, unreadable.
        text += "\t<extension name=\"" + escapeXml(name) + "\"";
        if (order != nullptr)
            text += " order=\"" + *order + "\"";
        text += ">\n\t\t<loaded />\n\t</extension>\n";
    };
    if (gSession.isHosting())
    {
        for (const std::string& name : gLoadingList)
            add(name, nullptr);
    }
    else
    {
        for (const auto& entry : gHostExtensions)
        {
            std::string order = std::to_string(entry.second);
            add(entry.first, &order);
        }
    }
    return text + "</extensionstate>\n";
}

bool CExtensionManager::saveExtensionState()
{
    CDataFile file;
    file.setContents(buildExtensionState());
    return file.save("extensionstate.xml", true, false);
}

// Messages are collected in loading order. A client's addHostExtension keeps the order of arrival,
// so this is how dependencies stay ahead on the other side.
void CExtensionManager::collectExtensionFiles(std::vector<CNetMessage>& out,
                                              std::vector<SAnnouncedFile>& files)
{
    for (const std::string& name : gLoadingList)
    {
        if (const CExtension* record = findExtension(name))
            record->collectFiles(out, files);
    }
}

// The order of the writes is the message format: handleCNDCR reads extension, path, digest, size
// and load order in the same sequence, so both have to change together.
void CExtensionManager::buildCndcrMessage(CNetMessage& message, const std::string& extension,
                                          const std::string& path, const uint8_t* digest, int32_t size,
                                          int32_t loadOrder)
{
    message.setCode("CNDCR");
    message.writeCString(extension.c_str());
    message.writeCString(path.c_str());
    message.writeDigest(digest);
    message.writeInt(size);
    message.writeInt(loadOrder);
}

// Takes one announced file on a client, notes its extension and requests the file if the own copy
// is absent or different. Returns the announced size, or 0 for a message that is ignored or
// refused; needsDownload tells whether a request was made.
int32_t CExtensionManager::handleCNDCR(CNetMessage& message, bool& needsDownload)
{
    needsDownload = false;
    if (!gSession.isClientMode())
        return 0;
    std::string name = message.readString();
    std::string path = message.readString();
    uint8_t digest[20] = {};
    message.readDigest(digest);
    int32_t size = message.readInt();
    int32_t loadOrder = message.readInt();
    if (message.isBad() || name.empty() || path.empty() || size < 0)
        return 0;
    // The names become folders and files of the client's cache: both must stay inside it.
    std::string safeName, safePath;
    if (!normaliseRelativePath(name, safeName) || safeName != name || name.find('/') != std::string::npos ||
        !normaliseRelativePath(path, safePath))
    {
        logMessage("Refused unsafe path (" + name + "/" + path + ")", kLogNetwork, kLogWarning);
        return 0;
    }
    // Done before the file is compared, because the extension has to load even when its files are
    // already up to date.
    addHostExtension(name, loadOrder);
    std::string text;
    // Looks in the places that loading uses, so a matching copy in the cache or in a local
    // extension saves the transfer.
    if (!openExtensionFile(name, safePath, text))
        needsDownload = true;
    else
    {
        CDataFile file;
        file.setContents(text);
        needsDownload = std::memcmp(file.getDigest(), digest, sizeof digest) != 0;
    }
    if (needsDownload)
    {
        SFileExpectation expectation;
        // The cast cannot wrap, since negative sizes were turned away above.
        expectation.size = uint32_t(size);
        std::memcpy(expectation.digest, digest, sizeof digest);
        CNetManager::requestFile("extension/" + name + "/" + safePath, false, EFileTransferType::CacheFile,
                                 "", &expectation);
    }
    // The size is returned for files that need no download as well, so the caller has to consult
    // needsDownload before counting it as pending.
    return size;
}

// Passes the announcements of the own loading list to one user, in loading order. Nothing is
// delivered outside a session or while no content load host is installed.
void CExtensionManager::deliverAnnouncements(const std::string& user)
{
    if (gSession.getNetMode() == kNetModeNone)
        return;
    IContentLoadHost* host = contentLoadHostSeam().get();
    for (const std::string& name : gLoadingList)
    {
        const CExtension* record = findExtension(name);
        if (record == nullptr || host == nullptr)
            continue;
        for (const SExtensionAnnouncement& announcement : record->m_announcements)
        {
            if (!announcement.text.empty())
                host->deliverAnnouncement(user, announcement.text, announcement.font, announcement.icon);
        }
    }
}
