// The module manager's state file "modulestate.xml": which modules a campaign has loaded and, on the
// host, which of them players may load.
#include "content/ModuleManager.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "base/Util.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "io/SharedFile.h"

#include <algorithm>
#include <set>

namespace
{
const char kModuleStateFile[] = "modulestate.xml";

std::string localStatePath()
{
    if (!gSession.getCampaignName().empty())
        return kModuleStateFile;
    return "characters/" + gSession.getRulesetName() + "/" + kModuleStateFile;
}

bool hasChild(CDataNode& element, const char* name)
{
    return element.getChild(name) != nullptr;
}

std::string moduleElement(const std::string& name, bool loaded, bool allow, bool disallow)
{
    std::string text = "\t<module name=\"" + escapeXml(name) + "\">\n";
    if (loaded)
        text += "\t\t<loaded />\n";
    if (allow)
        text += "\t\t<allow />\n";
    if (disallow)
        text += "\t\t<disallow />\n";
    return text + "\t</module>\n";
}

const char kStateStart[] = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<modulestate version=\"3.3\">\n";
const char kStateEnd[] = "</modulestate>\n";

std::string textOfRecords(const SharedRecords& records)
{
    std::string text = kStateStart;
    for (const SSharedRecord& record : records)
        text += record.text;
    return text + kStateEnd;
}

// The modules of a state file's text, each as this program writes it; false when it does not parse.
bool recordsOfText(const std::string& text, const std::string& fileName, SharedRecords& records)
{
    CDataNodePtr root = parseXmlText(text.c_str(), fileName);
    if (!root)
        return false;
    for (CDataNodePtr item = root->getChild("module"); item; item = root->nextNamedChild())
        if (const char* name = item->getAttribute("name"))
            records.push_back({name, moduleElement(name, hasChild(*item, "loaded"), hasChild(*item, "allow"),
                                                   hasChild(*item, "disallow"))});
    return true;
}

// The modules of a local session without a campaign as this program read or last saved them: the file
// lies in the data folder, where another program may play the same ruleset alone and save it too. A module
// the ruleset loaded before the file was read is here as the file had it, so that the load is saved as a
// change of this program's; a module of the file that this program does not have is here as read.
SharedRecords gSavedLocalState;

std::string sharedStatePath()
{
    std::string path;
    if (!gSession.getCampaignName().empty() || !joinSafePath(gDataDir, localStatePath(), path, kLogRuntime))
        return std::string();
    return path;
}
} // namespace

void CModuleManager::readModuleState(const std::string& path, bool campaignRelative)
{
    CDataFilePtr file = campaignRelative ? openCampaignDataFile(path) : openDiskDataFile(path, false);
    if (file)
        readModuleStateText(file->getText(), path);
}

void CModuleManager::readModuleStateText(const char* text, const std::string& path)
{
    CDataNodePtr root = parseXmlText(text, path);
    if (!root)
        return;
    const bool host = gSession.isHosting();
    for (CDataNodePtr item = root->getChild("module"); item; item = root->nextNamedChild())
    {
        const char* attribute = item->getAttribute("name");
        if (!attribute)
            continue;
        const std::string name = attribute;
        if (findModule(name) && hasChild(*item, "loaded"))
            activateModule(name, true);
        if (!host)
            continue;
        static const struct
        {
            const char* element;
            EModulePermission permission;
        } kPermissionElements[] = {{"allow", EModulePermission::Allow},
                                   {"disallow", EModulePermission::Disallow},
                                   {"autoload", EModulePermission::Allow}};
        for (const auto& entry : kPermissionElements)
        {
            if (!hasChild(*item, entry.element))
                continue;
            if (CModule* record = findModule(name))
                record->setPermission(entry.permission);
            else
                rememberPermission(name, entry.permission);
        }
    }
}

SharedRecords CModuleManager::moduleStateRecords()
{
    const bool host = gSession.isHosting();
    const bool local = gSession.getNetMode() == kNetModeLocal;
    SharedRecords records;
    for (const auto& [name, record] : modules())
    {
        const bool allowed = record.m_permission == EModulePermission::Allow;
        const bool disallowedPlayerModule = !allowed && record.hasPlayerData();
        if (!record.m_loaded && !((host || local) && (allowed || disallowedPlayerModule)))
            continue;
        records.push_back(
            {name, moduleElement(name, record.m_loaded, host && allowed, host && disallowedPlayerModule)});
    }
    return records;
}

std::string CModuleManager::buildModuleState()
{
    return textOfRecords(moduleStateRecords());
}

bool CModuleManager::writeModuleState(const std::string& path, bool campaignRelative)
{
    CDataFile file;
    file.setContents(buildModuleState());
    return file.save(path, campaignRelative, true);
}

void CModuleManager::loadCampaignModuleState()
{
    readModuleState(kModuleStateFile, true);
}

bool CModuleManager::saveCampaignModuleState()
{
    return writeModuleState(kModuleStateFile, true);
}

void CModuleManager::loadModuleState()
{
    const bool campaign = !gSession.getCampaignName().empty();
    const std::string shared = sharedStatePath();
    if (shared.empty())
    {
        readModuleState(localStatePath(), campaign);
        return;
    }
    // The ruleset may have loaded modules before the file is read (in its onInit): those loads are this
    // program's changes over the file.
    std::set<std::string> loadedBefore;
    for (const auto& [name, record] : modules())
        if (record.m_loaded)
            loadedBefore.insert(name);
    std::string text;
    SharedRecords fileRecords;
    if (CDataFilePtr file = openDiskDataFile(shared, true))
    {
        text.assign(file->getText(), file->getSize());
        readModuleStateText(file->getText(), localStatePath());
        // The next save writes the file again: one that cannot be read is kept aside first.
        if (!recordsOfText(text, localStatePath(), fileRecords) && !text.empty())
            keepUnreadableFile(shared);
    }
    CSharedFile::remember(shared, std::move(text));
    gSavedLocalState.clear();
    for (SSharedRecord& record : moduleStateRecords())
    {
        if (!loadedBefore.count(record.key))
            gSavedLocalState.push_back(std::move(record));
        else if (auto inFile =
                     std::find_if(fileRecords.begin(), fileRecords.end(),
                                  [&](const SSharedRecord& read) { return read.key == record.key; });
                 inFile != fileRecords.end())
            gSavedLocalState.push_back(*inFile);
    }
    for (const SSharedRecord& read : fileRecords)
        if (!findModule(read.key))
            gSavedLocalState.push_back(read);
}

SharedRecords CModuleManager::localModuleStateRecords()
{
    // A module of the file that this program does not have stays as the file has it.
    SharedRecords records = moduleStateRecords();
    for (const SSharedRecord& saved : gSavedLocalState)
        if (!findModule(saved.key))
            records.push_back(saved);
    return records;
}

bool CModuleManager::saveModuleState()
{
    const bool campaign = !gSession.getCampaignName().empty();
    const std::string shared = sharedStatePath();
    if (shared.empty())
        return writeModuleState(localStatePath(), campaign);
    // What another program saved meanwhile stays, but for the modules this program loaded or unloaded.
    const SharedRecords ours = localModuleStateRecords();
    bool merged = false;
    const bool saved = CSharedFile::save(
        shared,
        [&](const std::string* theirs)
        {
            SharedRecords theirRecords;
            merged = theirs && recordsOfText(*theirs, localStatePath(), theirRecords);
            return textOfRecords(merged ? mergeSharedRecords(gSavedLocalState, theirRecords, ours) : ours);
        },
        [](const std::string& text)
        {
            SharedRecords records;
            return recordsOfText(text, localStatePath(), records);
        });
    if (!saved)
    {
        logSaveError(shared);
        return false;
    }
    if (merged)
        CSharedFile::remember(shared, textOfRecords(ours));
    gSavedLocalState = ours;
    return true;
}
