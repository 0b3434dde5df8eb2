#include "database/CampaignDatabase.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/NodeName.h"
#include "base/Session.h"
#include "base/Util.h"
#include "database/DataBaseHost.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseXml.h"
#include "io/AtomicFile.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "io/XmlText.h"
#include "platform/Dialog.h"
#include "protocol/NetManager.h"
#include "script/ScriptEngine.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

namespace
{
bool gLoadFailed = false;

std::string campaignFolder()
{
    std::string folder = gSession.getCampaignFolder();
    return folder;
}

// Writes the output of fill to path through a temporary file in the same folder that is renamed over
// the old file only when every byte reached it. A failure is logged and keeps the old file.
template <typename Fill>
bool writeFileThroughTemporary(const std::string& path, Fill fill,
                               std::optional<mode_t> newFileMode = std::nullopt)
{
    CAtomicFile file(path, newFileMode);
    FILE* stream = file.open() ? file.stream() : nullptr;
    if (!stream)
    {
        logSaveError(path);
        return false;
    }
    CXmlOutput out(stream);
    fill(out);
    bool written = out.flush();
    if (!written && errno == 0)
        errno = EIO;
    if (!written || !file.commit(out.size()))
    {
        logSaveError(path);
        return false;
    }
    return true;
}

void writeRootStart(CXmlOutput& out, const char* integrity, int version, const char* release)
{
    std::ostringstream header;
    writeXmlRootStart(header, integrity, version, release);
    out << header.str();
}

// The whole database file: the root with the session's release or this program's, and every child.
void writeDatabaseXml(CXmlOutput& out, CDataBaseNode* root, bool keepVersion)
{
    if (keepVersion)
        writeRootStart(out, nullptr, gCampaignVersion.version, gCampaignVersion.releaseText.c_str());
    else
        writeRootStart(out, nullptr, 3003, nullptr);
    if (root)
        for (const CDataBaseNode* child : root->children())
            child->writeXml(out, child->getName(), 1, false);
    out << "</root>\n";
}

// A save of the campaign whose files are being written off the main loop: whether what the main loop wrote
// itself was written, the callers to tell once the files are written, and the saves asked for meanwhile,
// which start when this one ends (two saves never write at once).
struct SBackgroundSave
{
    CBackgroundFileWrite write;
    bool othersWritten = true;
    std::vector<std::function<void(bool)>> done;
    std::vector<std::function<void(bool)>> waiting;
    bool saveWaiting = false;
};

// Every way out of a session waits for the write before it ends; a program that ends another way still
// finishes the write as it goes.
SBackgroundSave& backgroundSave()
{
    static SBackgroundSave save;
    return save;
}

bool saveSessionData(bool full, BackgroundFiles* later);

void startBackgroundSave(std::vector<std::function<void(bool)>> done)
{
    SBackgroundSave& save = backgroundSave();
    save.done = std::move(done);
    BackgroundFiles later;
    save.othersWritten = saveSessionData(false, &later);
    if (!later.empty())
    {
        save.write.start(std::move(later));
        return;
    }
    // Nothing was left to write off the main loop.
    std::vector<std::function<void(bool)>> callers = std::move(save.done);
    save.done.clear();
    for (auto& caller : callers)
        if (caller)
            caller(save.othersWritten);
}

// Ends the write that finished (or, with wait, the one under way): its failure is logged, the callers
// are told, and a save asked for meanwhile starts. False when nothing ended.
bool endBackgroundWrite(bool wait)
{
    SBackgroundSave& save = backgroundSave();
    int error = 0;
    if (wait && save.write.busy())
        error = save.write.wait();
    else if (!save.write.poll(error))
        return false;
    // Each file that failed logged why as the write was taken back.
    const bool ok = save.othersWritten && error == 0;
    std::vector<std::function<void(bool)>> callers = std::move(save.done);
    save.done.clear();
    for (auto& caller : callers)
        if (caller)
            caller(ok);
    if (save.saveWaiting)
    {
        save.saveWaiting = false;
        std::vector<std::function<void(bool)>> waiting = std::move(save.waiting);
        save.waiting.clear();
        startBackgroundSave(std::move(waiting));
    }
    return true;
}

// Deletes the portraits of identities that no longer exist: every plain file of "portraits/" whose
// decoded name is not a child of the character database root.
void cleanUpPortraits(const std::string& folder)
{
    const std::string root = campaignDataSeam()->characterDbRoot();
    if (root.empty())
        return;
    CDataBaseNode* characters = gCampaignRoot->findNodeByPath(root, false);
    if (!characters)
        return;
    std::string portraits = folder + "portraits/";
    DIR* dir = opendir(portraits.c_str());
    if (!dir)
        return;
    std::vector<std::string> doomed;
    while (dirent* entry = readdir(dir))
    {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        struct stat info;
        if (lstat((portraits + name).c_str(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        if (!characters->findChild(identityOfPortraitFile(name)))
            doomed.push_back(portraits + name);
    }
    closedir(dir);
    for (const std::string& path : doomed)
        unlink(path.c_str());
}
} // namespace

CSeam<ICampaignData>& campaignDataSeam()
{
    static CSeam<ICampaignData> seam;
    return seam;
}

bool campaignLoadFailed()
{
    return gLoadFailed;
}

void loadCampaignDatabase()
{
    // A save still being written ends before the file is read.
    finishCampaignSave();
    if (gSession.getNetMode() == kNetModeNone)
        return;
    // A new campaign, and a session that reads no campaign file, have the records of a file written now;
    // the campaign's file replaces them as it is read.
    resetCampaignVersion();
    if (CNetManager::isHost())
    {
        gLoadFailed = false;
        std::string folder = campaignFolder();
        std::string path = folder + "db.xml";
        if (CDataFilePtr file = openCampaignDataFile("db.xml"))
        {
            std::string error;
            CDataNodePtr root = parseXmlTextShallow(file->getText(), "db.xml", &error);
            if (root)
            {
                readDatabaseVersionInfo(root.get(), std::string());
                readNodeXml(root.get(), gCampaignRoot, nullptr, nullptr);
            }
            else
            {
                gLoadFailed = true;
                std::string backup = folder + "db.backup." + makeUniqueTimeStamp() + ".xml";
                copyFileReplacing(path, backup);
                qmplat::showMessageBox(nullptr,
                                       "Error while loading campaign database.\n\n" + error +
                                           "\n\nBack up of original database file saved to:\n" + backup,
                                       "Error loading data", qmplat::kMbOk | qmplat::kMbIconError);
            }
        }
        // The names the game master gave a record in earlier sessions are the campaign's: the list keeps
        // them, as the owners and holders read back above never mark one.
        if (CCampaignUsers* users = CNetManager::campaignUsers())
            users->load(folder);
        // A new campaign (no database yet) lists the pictures already in its folders as well.
        dataBaseHostSeam()->updateImageFolders();
        copyFileReplacing(path, folder + "db.restore.xml");
    }
    else if (gSession.getNetMode() == kNetModeLocal)
    {
        campaignDataSeam()->loadLocalCharacters();
    }
    campaignDataSeam()->loadWindowState();
}

int loadCharacterDatabase()
{
    if (gSession.getNetMode() == kNetModeLocal)
        return campaignDataSeam()->loadClientCharacters();
    if (gSession.getNetMode() == kNetModeClient || gSession.getNetMode() == kNetModeClientJoin)
        return campaignDataSeam()->loadLocalCharacters();
    return 0;
}

void loadModuleState()
{
    if (CNetManager::isHost())
        campaignDataSeam()->loadCampaignModuleState();
    else if (gSession.getNetMode() == kNetModeLocal)
        campaignDataSeam()->loadModuleState();
}

bool saveCampaignDatabase(bool full)
{
    finishCampaignSave();
    return saveSessionData(full, nullptr);
}

void saveCampaignDatabaseInBackground(std::function<void(bool)> done)
{
    SBackgroundSave& save = backgroundSave();
    if (save.write.busy())
    {
        save.saveWaiting = true;
        save.waiting.push_back(std::move(done));
        return;
    }
    std::vector<std::function<void(bool)>> callers;
    callers.push_back(std::move(done));
    startBackgroundSave(std::move(callers));
}

void stepCampaignSave()
{
    endBackgroundWrite(false);
}

void finishCampaignSave()
{
    while (endBackgroundWrite(true))
    {
    }
}

void waitForCampaignFiles()
{
    backgroundSave().write.waitUntilWritten();
}

namespace
{
// The session's data saved; with later, the campaign's files are taken here and added there, to be written
// off the main loop in this order (backgroundSave()), their failures reported when the write ends.
bool saveSessionData(bool full, BackgroundFiles* later)
{
    if (gSession.getNetMode() == kNetModeNone || gSession.getNetMode() == kNetModeClientJoin)
        return true;
    if (gSession.getNetMode() == kNetModeHost &&
        (!CNetManager::isHost() || gSession.getCampaignName().empty()))
        return true;
    bool ok = true;
    saveRegistriesForSession();
    if (gSession.getNetMode() == kNetModeHost)
    {
        std::string folder = campaignFolder();
        ok = campaignDataSeam()->saveOpenImageLayers(later);
        // A db.xml that could not be read at the start is kept as it was for the whole session (a copy
        // went aside then): what the session holds is not the campaign, and is never written over it. Such
        // a save reports failure; its restore copy (of that same file) goes as after any full save.
        if (gLoadFailed)
        {
            logMessage("The campaign database was not saved: " + folder +
                           "db.xml could not be read when the session started and is kept as it is",
                       kLogDatabase, kLogError);
        }
        else if (later)
        {
            SBackgroundFile file;
            file.path = folder + "db.xml";
            file.bytes = databaseFileText(gCampaignRoot, false);
            file.written = [path = file.path](int error)
            {
                if (!error)
                    return;
                errno = error;
                logSaveError(path);
            };
            later->push_back(std::move(file));
        }
        else
            ok = writeDatabaseFile(folder + "db.xml", gCampaignRoot, false) == 0 && ok;
        ok = campaignDataSeam()->saveModuleDatabases(later) && ok;
        if (CCampaignUsers* users = CNetManager::campaignUsers())
            ok = users->save(folder, int64_t(time(nullptr)), later) && ok;
        // The restore copy is the last good state: it goes only once everything was written. The
        // portraits are checked against the identities only when the database was really loaded.
        if (full && ok)
        {
            unlink((folder + "db.restore.xml").c_str());
            if (!gLoadFailed)
                cleanUpPortraits(folder);
        }
        ok = ok && !gLoadFailed;
    }
    else if (gSession.getNetMode() == kNetModeClient)
    {
        ok = campaignDataSeam()->saveClientCharacters();
    }
    else if (gSession.getNetMode() == kNetModeLocal)
    {
        ok = campaignDataSeam()->saveLocalCharacters(false);
        if (full && ok)
            campaignDataSeam()->endLocalCharacters();
    }
    if (full)
    {
        if (CNetManager::isNetworked())
        {
            campaignDataSeam()->saveCampaignModuleState();
            campaignDataSeam()->saveExtensionState();
            campaignDataSeam()->saveWindowState();
        }
        else if (gSession.getNetMode() == kNetModeLocal)
        {
            campaignDataSeam()->saveModuleState();
        }
    }
    return ok;
}
} // namespace

namespace
{
void writeModuleChanges(CXmlOutput& out, const CDataBaseNode* root, const std::string& integrity)
{
    writeRootStart(out, integrity.c_str(), 3003, nullptr);
    for (const CDataBaseNode* removed : root->getRemovedChildren())
    {
        out.appendIndent(1);
        out << '<' << makeNodeName(removed->getName()) << " type=\"deleted\" />\n";
    }
    writeCategorizedChildren(out, root, 1, true);
    out << "</root>\n";
}
} // namespace

bool writeModuleChangeFile(const std::string& path, const CDataBaseNode* root, const std::string& integrity)
{
    return writeFileThroughTemporary(path,
                                     [&](CXmlOutput& out) { writeModuleChanges(out, root, integrity); });
}

std::string moduleChangeFileText(const CDataBaseNode* root, const std::string& integrity)
{
    CXmlOutput out;
    writeModuleChanges(out, root, integrity);
    return out.text();
}

int writeDatabaseFile(const std::string& path, CDataBaseNode* root, bool keepVersion)
{
    bool ok =
        writeFileThroughTemporary(path, [&](CXmlOutput& out) { writeDatabaseXml(out, root, keepVersion); });
    return ok ? 0 : -1;
}

std::string databaseFileText(CDataBaseNode* root, bool keepVersion)
{
    CXmlOutput out;
    writeDatabaseXml(out, root, keepVersion);
    return out.text();
}

void saveRegistriesForSession()
{
    bool networked = CNetManager::isNetworked();
    if (networked || gSession.getNetMode() == kNetModeLocal)
        saveScriptRegistries(true, networked, networked);
}

bool writeKeyValueXmlFile(const std::string& path, const std::map<std::string, std::string>& entries)
{
    // The campaign's settings may hold its password: readable by the owner only, also when an older copy
    // was left readable to others (the new file takes the rights of the one it replaces).
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0 && (existing.st_mode & 077) != 0)
        chmod(path.c_str(), existing.st_mode & 0700);
    return writeFileThroughTemporary(
        path,
        [&](CXmlOutput& out)
        {
            out << "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n";
            for (const auto& [key, value] : entries)
            {
                // An empty key is kept as "_", as files written before have it.
                const std::string name = key.empty() ? std::string("_") : makeNodeName(key);
                out << "\t<" << name << '>';
                out << escapeXmlElementText(value);
                out << "</" << name << ">\n";
            }
            out << "</root>\n";
        },
        0600);
}
