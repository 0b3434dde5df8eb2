// The module manager's state file "modulestate.xml": which modules a campaign has loaded and, on the
// host, which of them players may load.
#include "content/ModuleManager.h"

#include "base/Log.h"
#include "base/Session.h"
#include "base/Util.h"
#include "io/DataFile.h"
#include "io/DataNode.h"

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
} // namespace

void CModuleManager::readModuleState(const std::string& path, bool campaignRelative)
{
    CDataFilePtr file = campaignRelative ? openCampaignDataFile(path) : openDiskDataFile(path, false);
    CDataNodePtr root = file ? parseXmlText(file->getText(), path) : nullptr;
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

std::string CModuleManager::buildModuleState()
{
    const bool host = gSession.isHosting();
    const bool local = gSession.getNetMode() == kNetModeLocal;
    std::string text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<modulestate version=\"3.3\">\n";
    for (const auto& [name, record] : modules())
    {
        const bool allowed = record.m_permission == EModulePermission::Allow;
        const bool disallowedPlayerModule = !allowed && record.hasPlayerData();
        if (!record.m_loaded && !((host || local) && (allowed || disallowedPlayerModule)))
            continue;
        text += "\t<module name=\"" + escapeXml(name) + "\">\n";
        if (record.m_loaded)
            text += "\t\t<loaded />\n";
        if (host && allowed)
            text += "\t\t<allow />\n";
        if (host && disallowedPlayerModule)
            text += "\t\t<disallow />\n";
        text += "\t</module>\n";
    }
    return text + "</modulestate>\n";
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
    readModuleState(localStatePath(), campaign);
}

bool CModuleManager::saveModuleState()
{
    const bool campaign = !gSession.getCampaignName().empty();
    return writeModuleState(localStatePath(), campaign);
}
