/*
 * Keeps the process-wide module records and moves modules between known, downloading, loaded and
 * unloaded. Discovery or createRecord makes a record; activateModule then loads its database, or
 * on a client first requests the files that differ from the announced digests and is run again by
 * markModuleFileReceived when the last one is in. Deactivation saves the changes before it deletes
 * the data. Script handlers run in the middle of these steps and may reset the records, so a
 * record pointer must be looked up again after an event or a load.
 */
#include "content/ModuleManager.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "base/Sha1.h"
#include "base/TestTrace.h"
#include "content/AssetManager.h"
#include "content/TokenPrototypeHolders.h"
#include "database/CampaignDatabase.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/ModuleImport.h"
#include "database/ModuleRoots.h"
#include "io/ArchiveFile.h"
#include "io/BackgroundFileWrite.h"
#include "io/FileUtil.h"
#include "protocol/NetManager.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"
#include "render/ResourceTable.h"
#include "script/ScriptEngine.h"
#include "script/ScriptGarbage.h"

#include <lua.hpp>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

CModuleManager gModuleManager;

namespace
{
// Keyed by the module's own name, not its folder. Map entries keep their address while others are
// added, but forgetRecords destroys them all.
std::map<std::string, CModule> gModules;
// Folder names, or archive stems, accepted by the running discovery; a stem found here is not read
// again from an archive.
std::set<std::string> gFoundFolders;
// Kept apart from the records, so that forgetRecords leaves the remembered choices in place.
std::map<std::string, EModulePermission> gRememberedPermissions;

bool isLocalWithCampaign()
{
    return gSession.getNetMode() == kNetModeLocal && !gSession.getCampaignName().empty();
}

// Host rights are granted while onModuleLoad and onModuleUnload run, so that a client's handlers may
// change module data.
class CModuleEventRights
{
public:
    explicit CModuleEventRights(bool grant) : m_grant(grant)
    {
        // A count instead of a plain flag, so that the end of a nested event does not take the
        // rights from the outer one.
        if (m_grant)
            ++gInModuleEvent;
    }
    ~CModuleEventRights()
    {
        if (m_grant)
            --gInModuleEvent;
    }
    // A copy would lower the count a second time when it is destroyed.
    CModuleEventRights(const CModuleEventRights&) = delete;
    CModuleEventRights& operator=(const CModuleEventRights&) = delete;

private:
    bool m_grant;
};
} // namespace

CSeam<IModuleDownloads>& moduleDownloadsSeam()
{
    static CSeam<IModuleDownloads> seam;
    return seam;
}

CModuleManager::CModuleManager() : CScriptBase("Module")
{
    setScriptOwner(this);
}

CModuleManager::~CModuleManager()
{
    destroyScriptObject();
}

// Reaches this object because activateModule registers it as observer of each module root it
// loads; scripts then hear that the module's state changed.
void CModuleManager::integrityChanged(CDataBaseNode* node)
{
    if (node)
        fireModuleEvent("onModuleUpdated", getNodeModuleName(node));
}

bool CModuleManager::fireModuleEvent(const char* event, const std::string& name, bool hostRights)
{
    // Without a script state, stack room or an existing script object, the event is dropped and
    // the result is false.
    lua_State* L = gScriptState;
    if (!L || !lua_checkstack(L, 4) || !pushExistingScriptObject())
        return false;
    CModuleEventRights rights(hostRights);
    lua_pushstring(L, name.c_str());
    bool result = fireEvent(L, event, 1);
    // Takes off the script object and its one argument, 1 + 1 = 2, so the stack ends as it began.
    lua_pop(L, 2);
    return result;
}

// --- records and discovery --------------------------------------------------------------------------

void CModuleManager::discoverModules()
{
    // Folders go first, so an accepted folder "Crypt" hides "Crypt.mod". A folder whose definition
    // is refused is not entered in the set, and the archive then gets its turn. Records from an
    // earlier discovery are not removed here, even when their files are gone.
    gFoundFolders.clear();
    const std::string folder = gDataDir + "modules/";
    const std::vector<std::string> entries = listFolder(folder);
    for (const std::string& entry : entries)
        if (isDirectory(folder + entry) && !gFoundFolders.count(entry))
            addModule(entry, "modules/", entry, EModuleSource::Folder);
    for (const std::string& entry : entries)
    {
        if (isDirectory(folder + entry) || entry.size() < 5 ||
            entry.compare(entry.size() - 4, 4, ".mod") != 0)
            continue;
        std::string stem = entry.substr(0, entry.size() - 4);
        if (!gFoundFolders.count(stem))
            addModule(stem, folder, entry, EModuleSource::Archive);
    }
}

void CModuleManager::addModule(const std::string& folderName, const std::string& directory,
                               const std::string& fileName, EModuleSource source)
{
    CModule fresh;
    // A refused definition leaves an existing record of that name untouched.
    if (!fresh.readDefinition(folderName, directory, fileName, source))
        return;
    auto old = gModules.find(fresh.m_name);
    if (old != gModules.end())
    {
        // Reading the files again must not lose the state of the session: a loaded module stays
        // loaded, and the earlier permission replaces the default that readDefinition chose.
        fresh.m_loaded = old->second.m_loaded;
        fresh.setPermission(old->second.m_permission);
        // A client keeps what its host announced: the host's digests and data files decide what is
        // downloaded, and the local files are the host's only when they match them.
        if (gSession.isClientMode() && old->second.m_announced)
        {
            fresh.m_announced = true;
            fresh.m_pendingDownloads = old->second.m_pendingDownloads;
            fresh.m_dataFiles = old->second.m_dataFiles;
            fresh.m_hasTokens = old->second.m_hasTokens;
            fresh.m_size = old->second.m_size;
            // The comparison has to come before the copy below, which overwrites the local
            // digests. If only db.xml differs, m_installed becomes false, and activateModule will
            // check each announced file and request the ones that do not match.
            for (int slot : {kDigestDb, kDigestClient, kDigestCommon})
                if (fresh.m_digests[slot] != old->second.m_digests[slot])
                    fresh.m_installed = false;
            for (int slot : {kDigestDb, kDigestClient, kDigestCommon})
                fresh.m_digests[slot] = old->second.m_digests[slot];
        }
    }
    CModule& stored = gModules[fresh.m_name];
    // The assignment reuses the map entry, so pointers to the record stay valid. From here on only
    // the stored record is read, as the local one has been moved from.
    stored = std::move(fresh);
    publishReplacements(stored);
    gFoundFolders.insert(stored.m_folderName);
}

CModule* CModuleManager::findModule(const std::string& name)
{
    auto it = gModules.find(name);
    return it == gModules.end() ? nullptr : &it->second;
}

const std::map<std::string, CModule>& CModuleManager::modules()
{
    return gModules;
}

CDataFilePtr CModuleManager::openModuleFile(const std::string& moduleName, const std::string& relativePath)
{
    const CModule* record = findModule(moduleName);
    if (!record)
        return nullptr;
    std::string path;
    if (!normaliseRelativePath(relativePath, path))
    {
        logMessage("Refused unsafe path (" + relativePath + ")", kLogRuntime, kLogError);
        return nullptr;
    }
    // The cache archive written for this host or campaign is tried first; a file it lacks falls
    // back to the module's own folder or archive. A client can thus use the host's version while
    // its own copy stays unchanged.
    if (gSession.isClientMode() || isLocalWithCampaign())
    {
        std::string cache = gSession.getClientCacheFolder() + encodeFileName(moduleName) + ".dat";
        if (archiveFileExists(cache))
            if (CDataFilePtr file = openArchiveDataFile(path, cache))
                return file;
    }
    return record->openFile(path);
}

void CModuleManager::setModuleThumbnail(const std::string& moduleName, const uint8_t* bytes, uint32_t size)
{
    const std::string iconName = "module_" + moduleName;
    CBitmap* icon = gResourceTable.findIcon(iconName);
    if (!icon)
    {
        auto created = std::make_shared<CBitmap>();
        icon = created.get();
        gResourceTable.registerIcon(iconName, std::move(created));
    }
    // Missing or unreadable image bytes give a 1 by 1 icon. hasModuleThumbnail therefore answers
    // true after any call of this method, not only when a real picture was loaded.
    if (!bytes || !size || !icon->loadFromMemory(bytes, size, false, iconName))
        icon->create(1, 1, true, false);
    invalidateWholeScreen();
}

void CModuleManager::rememberPermission(const std::string& name, EModulePermission permission)
{
    gRememberedPermissions[name] = permission;
}

EModulePermission CModuleManager::rememberedPermission(const std::string& name)
{
    auto it = gRememberedPermissions.find(name);
    // A name without a remembered choice counts as disallowed, although a fresh record starts as
    // allowed.
    return it == gRememberedPermissions.end() ? EModulePermission::Disallow : it->second;
}

CModule& CModuleManager::createRecord(const std::string& name)
{
    // An existing record is returned with all its fields; only a new name gets a default one.
    CModule& record = gModules[name];
    record.m_name = name;
    return record;
}

bool CModuleManager::hasModuleThumbnail(const std::string& name)
{
    return gResourceTable.findIcon("module_" + name) != nullptr;
}

void CModuleManager::publishReplacements(const CModule& record)
{
    CModuleRoots::setModuleReplaces(
        record.m_name, std::vector<std::string>(record.m_replaces.begin(), record.m_replaces.end()));
}

void CModuleManager::reset(bool forget)
{
    // The script object goes in either case; the records only when the caller asks for it.
    gModuleManager.destroyScriptObject();
    if (forget)
        forgetRecords();
}

void CModuleManager::forgetRecords()
{
    gModules.clear();
    gFoundFolders.clear();
    CModuleRoots::forgetAllReplacements();
    CModuleRoots::forgetLoadedModules();
    forgetActivationRequests();
}

// --- activation and module data ---------------------------------------------------------------------

void CModuleManager::activateModule(const std::string& name, bool quiet)
{
    CModule* record = findModule(name);
    if (!record)
        return;
    // Activating a loaded module does not load it again; listeners are only told to refresh.
    if (record->m_loaded)
    {
        gModuleManager.fireModuleEvent("onModuleUpdated", name);
        return;
    }
    const bool host = gSession.isHosting();
    const bool client = gSession.isClientMode();
    // Only a client is held back by the permission; it governs what players may load, not the
    // host's own use.
    if (client && record->m_permission == EModulePermission::Disallow)
        return;
    if (client && !record->m_installed)
    {
        // The files are already on their way, so a second call must not request them again.
        if (record->m_pendingDownloads != EModuleDataFile::None)
            return;
        EModuleDataFile missing = EModuleDataFile::None;
        // Requests go out in the order client.xml, common.xml, db.xml, unlike the order of the
        // shared table.
        static const SModuleDataFileName kCheckOrder[] = {kModuleDataFiles[1], kModuleDataFiles[2],
                                                          kModuleDataFiles[0]};
        for (const SModuleDataFileName& entry : kCheckOrder)
        {
            if (!hasFlag(record->m_dataFiles, entry.bit))
                continue;
            CDataFilePtr file = openModuleFile(name, entry.name);
            // A file that already matches the announced digest is not fetched. With all three
            // announced and only client.xml matching, missing becomes 4 | 1 = 5.
            if (file && std::memcmp(file->getDigest(), record->m_digests[entry.digest].data(), 20) == 0)
                continue;
            if (IModuleDownloads* downloads = moduleDownloadsSeam().get())
                downloads->requestModuleFile(std::string(entry.name) + "@" + name, EModuleTransfer::Data);
            missing = missing | entry.bit;
        }
        // The activation stops here without loading anything. markModuleFileReceived calls it
        // again once each of these bits is cleared, and the files are then compared afresh.
        if (missing != EModuleDataFile::None)
        {
            record->m_pendingDownloads = missing;
            return;
        }
    }

    // The change file is stamped with the digest of the module's data files; earlier versions stamped it
    // with the digest of db.xml alone, and before that of the whole archive.
    const ModuleDigest dataDigest = record->dataDigest();
    // The digests are copied out of the record, because the load receives pointers to them and its
    // handlers may destroy the record meanwhile.
    const ModuleDigest dbDigest = record->m_digests[kDigestDb];
    const ModuleDigest archiveDigest = record->m_digests[kDigestCombined];
    {
        CDataBaseImportInfo import;
        import.loadModuleDatabase(name, dataDigest.data(), quiet, {dbDigest.data(), archiveDigest.data()});
    }
    if (CDataBaseNode* root = CModuleRoots::getModuleRootNode(name, false, false))
    {
        // From now on changes to the module's data reach integrityChanged; unloadModuleData and
        // clearModuleDatabases take the observer off again.
        root->addObserver(&gModuleManager);
        root->sendToAllEntitledUsers();
    }
    // The handlers of the load may have reset the records.
    record = findModule(name);
    if (!record)
        return;
    // Set before the events below, so that a handler asking isModuleLoaded already gets true.
    record->m_loaded = true;
    CModuleRoots::setModuleLoaded(name, true);
    if (host)
    {
        record->loadTokens();
        sendMODSR(name, nullptr);
    }
    testTrace("module loaded " + name);
    gModuleManager.fireModuleEvent("onModuleUpdated", name);
    // The record is not used after these events, since a handler may have removed it.
    gModuleManager.fireModuleEvent("onModuleLoad", name, true);
    if (!quiet)
        if (ITokenPrototypeHolders* holders = tokenPrototypeHoldersSeam().get())
            holders->announceModuleTokens(name);
}

void CModuleManager::markModuleFileReceived(const std::string& fileName, const std::string& moduleName)
{
    CModule* record = findModule(moduleName);
    if (!record || record->m_pendingDownloads == EModuleDataFile::None)
        return;
    // Each arrival clears its own bit. With 5 pending (db.xml and common.xml), "db.xml" leaves 5 &
    // ~1 = 4 and the wait goes on; "common.xml" then leaves 0 and activation starts. Other file
    // names change nothing.
    for (const SModuleDataFileName& entry : kModuleDataFiles)
        if (fileName == entry.name)
            record->m_pendingDownloads =
                EModuleDataFile(int32_t(record->m_pendingDownloads) & ~int32_t(entry.bit));
    if (record->m_pendingDownloads != EModuleDataFile::None)
        return;
    activateModule(moduleName, false);
    // A thumbnail asked for while the host could not send the module's files may have come to nothing:
    // the module that has now arrived asks for it again.
    record = findModule(moduleName);
    // The loaded check matters because activateModule may have found a mismatch and started
    // another download instead of loading.
    if (record && record->m_loaded && !record->m_thumbnailAbsent && !hasModuleThumbnail(moduleName))
        if (IModuleDownloads* downloads = moduleDownloadsSeam().get())
            downloads->requestModuleFile("thumbnail.png@" + moduleName, EModuleTransfer::Thumbnail);
}

void CModuleManager::markModuleFileFailed(const std::string& fileName, const std::string& moduleName)
{
    CModule* record = findModule(moduleName);
    // A failure outside a running activation is ignored. During one, any failed file ends it,
    // whichever name is given, as the name serves only the log.
    if (!record || record->m_pendingDownloads == EModuleDataFile::None)
        return;
    // The host cannot give the file: the activation ends here, and the next one asks again for
    // whatever is still missing.
    record->m_pendingDownloads = EModuleDataFile::None;
    // A "not found" for its thumbnail said as little of the module as this.
    record->m_thumbnailAbsent = false;
    logMessage("Module (" + moduleName + ") not loaded: the host did not send " + fileName, kLogNetwork,
               kLogNotice);
    gModuleManager.fireModuleEvent("onModuleUpdated", moduleName);
}

void CModuleManager::markThumbnailAbsent(const std::string& moduleName)
{
    if (CModule* record = findModule(moduleName))
        record->m_thumbnailAbsent = true;
}

void CModuleManager::onThumbnailReceived(const std::string& moduleName)
{
    // A thumbnail that did not arrive leaves the icon the module has.
    CDataFilePtr file = openModuleFile(moduleName, "thumbnail.png");
    if (file)
        setModuleThumbnail(moduleName, file->getBuffer(), file->getSize());
}

void CModuleManager::deactivateModule(const std::string& name)
{
    CModule* record = findModule(name);
    if (!record)
        return;
    if (!record->m_loaded)
    {
        gModuleManager.fireModuleEvent("onModuleUpdated", name);
        return;
    }
    // Without a root there is nothing to save or delete, so only the loaded state is cleared and
    // no unload event is fired.
    if (!CModuleRoots::getModuleRootNode(name, false, false))
    {
        record->m_loaded = false;
        CModuleRoots::setModuleLoaded(name, false);
        testTrace("module unloaded " + name);
        gModuleManager.fireModuleEvent("onModuleUpdated", name);
        return;
    }
    // Fired while the data still exists, so that handlers can read or change it; unloadModuleData
    // saves afterwards and so includes their changes.
    gModuleManager.fireModuleEvent("onModuleUnload", name, true);
    unloadModuleData(name, 7);
    // The unload handlers may have reset the records, so the earlier pointer is not used again.
    if (CModule* after = findModule(name))
        after->m_loaded = false;
    CModuleRoots::setModuleLoaded(name, false);
    testTrace("module unloaded " + name);
    if (gSession.isHosting())
    {
        gAssetManager.removeModuleTokens(name);
        sendMODSR(name, nullptr);
    }
    gModuleManager.fireModuleEvent("onModuleUpdated", name);
    // The module's script objects are freed over the next idle passes: one full collection of a large
    // table's script state would hold the host up for a second.
    requestScriptGarbageSweep();
}

bool CModuleManager::isModuleLoaded(const std::string& name)
{
    if (const CModule* record = findModule(name); record && record->m_loaded)
        return true;
    // A loaded module also stands in for those it replaces: if "B" is loaded and replaces "A",
    // then "A" counts as loaded.
    for (const auto& [moduleName, record] : gModules)
        if (record.m_loaded && record.m_replaces.count(name))
            return true;
    return false;
}

bool CModuleManager::onUnloadedReference(const std::string& moduleName, const std::string& windowClass,
                                         const std::string& recordPath)
{
    lua_State* L = gScriptState;
    if (!L || !lua_checkstack(L, 6) || !gModuleManager.pushExistingScriptObject())
        return false;
    lua_pushstring(L, moduleName.c_str());
    lua_pushstring(L, windowClass.c_str());
    lua_pushstring(L, recordPath.c_str());
    bool result = fireEvent(L, "onUnloadedReference", 3);
    // The script object and three arguments make 4 values to remove.
    lua_pop(L, 4);
    return result;
}

bool CModuleManager::saveModuleDatabase(const std::string& name, BackgroundFiles* later)
{
    // Nothing to save counts as success: both a peer that is not hosting and a module without a
    // root return true.
    if (!gSession.isHosting())
        return true;
    CDataBaseNode* root = CModuleRoots::getModuleRootNode(name, false, false);
    if (!root)
        return true;
    const std::string folder = gSession.getCampaignFolder() + "moduledb/";
    const std::string path = folder + encodeFileName(name) + ".xml";
    // A save of the campaign being written off the main loop may hold the same file: it goes first, so that
    // it never lands over this newer one, nor brings back one removed here.
    if (!later)
        waitForCampaignFiles();
    // Intact data needs no change file, and an old one has to go, or its outdated changes would be
    // applied at the next load. With a queue, the removal is queued like a write to keep its place
    // among the other files.
    if (root->isIntact())
    {
        if (!later)
        {
            unlink(path.c_str());
            return true;
        }
        SBackgroundFile file;
        file.path = path;
        file.remove = true;
        later->push_back(std::move(file));
        return true;
    }
    mkdir(folder.c_str(), 0755);
    const CModule* record = findModule(name);
    // The change file belongs to the module's data: a change to any of its data files is noticed, while a
    // module packed again with other pictures or another description keeps it.
    std::string integrity = record ? digestToHex(record->dataDigest().data()) : std::string();
    if (!later)
        return writeModuleChangeFile(path, root, integrity);
    SBackgroundFile file;
    file.path = path;
    // The text is built now and only the writing is put off, so later changes to the tree do not
    // get into this save.
    file.bytes = moduleChangeFileText(root, integrity);
    // The path is captured by value because this runs after the method has returned. The writer's
    // error comes as an argument and is put back into errno before the failure is logged.
    file.written = [path](int error)
    {
        if (!error)
            return;
        errno = error;
        logSaveError(path);
    };
    later->push_back(std::move(file));
    return true;
}

bool CModuleManager::saveModuleDatabases(BackgroundFiles* later)
{
    // The names are copied first, so that the saves do not run inside a loop over the map of
    // roots.
    std::vector<std::string> names;
    for (const auto& [name, root] : gModuleRoots)
        names.push_back(name);
    // Every module is saved, also after one that failed.
    bool ok = true;
    // The call stands to the left of &&; the other way round, one failure would skip the remaining
    // modules.
    for (const std::string& name : names)
        ok = saveModuleDatabase(name, later) && ok;
    return ok;
}

bool CModuleManager::unloadModuleData(const std::string& name, uint32_t deleteMask)
{
    CDataBaseNode* root = CModuleRoots::getModuleRootNode(name, false, false);
    if (!root)
        return true;
    // The change file names an open map's mask and drawing only when their files exist: they are written
    // first, as a save writes them, or the map comes back without what was revealed and drawn on it.
    if (gSession.isHosting())
        if (ICampaignData* campaign = campaignDataSeam().get())
            campaign->saveOpenImageLayers(nullptr);
    // Saved without a queue, so the file is written before the children are deleted below; a later
    // save would record an emptied module.
    saveModuleDatabase(name);
    if (CNetManager::isHost())
        for (CDataBaseNode* child : std::vector<CDataBaseNode*>(root->children()))
            child->sendDeleteToAllUsers();
    root->deleteChildren(deleteMask);
    // Children that survive the deletion keep the root registered and observed, and the caller
    // gets false.
    if (!root->children().empty())
        return false;
    // The root leaves the observer list and the map before it is handed over for destruction, so
    // that no lookup finds it in the meantime.
    root->removeObserver(&gModuleManager);
    gModuleRoots.erase(name);
    root->destroyWhenIdle();
    return true;
}

void CModuleManager::clearModuleDatabases()
{
    // The observers come off first, so that clearing the databases does not fire an update event
    // for each module.
    for (const auto& [name, root] : gModuleRoots)
        root->removeObserver(&gModuleManager);
    CModuleRoots::clearModuleDatabases();
    gModuleVersions.clear();
}

bool CModuleManager::isModuleFilePublished(const std::string& user, const std::string& moduleName,
                                           const std::string& fileName)
{
    if (!gSession.isHosting() || user.empty())
        return false;
    const CModule* record = findModule(moduleName);
    // A placeholder record, a module whose files are not installed here, or one the players may
    // not use has nothing to offer.
    if (!record || record->m_placeholder || !record->m_installed ||
        record->m_permission != EModulePermission::Allow)
        return false;
    // The thumbnail and the pictures its records show (maps, handouts) go with the data.
    if (fileName == "thumbnail.png" || hasPictureExtension(fileName))
        return true;
    // A data file is offered only if the record says the module has it: "common.xml" needs the
    // Common bit. Other names, such as "definition.xml", end in false.
    for (const SModuleDataFileName& entry : kModuleDataFiles)
        if (fileName == entry.name)
            return hasFlag(record->m_dataFiles, entry.bit);
    return false;
}
