#include "database/ModuleImport.h"
#include "base/Session.h"

#include "base/Log.h"
#include "base/Sha1.h"
#include "base/Util.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseXml.h"
#include "database/ModuleRoots.h"
#include "io/AtomicFile.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "protocol/NetManager.h"

uint32_t CDataBaseImportInfo::loadModuleDatabase(const std::string& moduleName, const uint8_t* dataDigest,
                                                 bool skipNotification,
                                                 std::initializer_list<const uint8_t*> earlierDigests)
{
    m_moduleName = moduleName;
    CDataBaseNode* root = CModuleRoots::getModuleRootNode(moduleName, true, false);
    if (!root)
    {
        logMessage("Unable to create module data base (" + moduleName + ")", kLogRuntime, kLogError);
        return 0;
    }
    root->setModuleFlags(root->getModuleFlags() | kModuleFromDb | kModuleFromClient | kModuleFromCommon);
    if (CNetManager::isClient())
    {
        std::vector<CDataBaseNode*> pending;
        root->getChildren(pending);
        while (!pending.empty())
        {
            CDataBaseNode* node = pending.back();
            pending.pop_back();
            m_hostSent.insert(node);
            node->getChildren(pending);
        }
    }

    static const struct
    {
        const char* file;
        uint32_t bit;
    } kFiles[] = {
        {"client.xml", kModuleFromClient}, {"common.xml", kModuleFromCommon}, {"db.xml", kModuleFromDb}};
    uint32_t result = 0;
    for (const auto& entry : kFiles)
    {
        CDataFilePtr file = openModuleDataFile(moduleName, entry.file);
        if (!file)
            continue;
        m_sourceBit = entry.bit;
        CDataNodePtr element = parseXmlTextShallow(file->getText(), moduleName + ":" + entry.file);
        if (!element)
            continue;
        readDatabaseVersionInfo(element.get(), moduleName);
        readNodeXml(element.get(), root, this, nullptr);
        result |= entry.bit;
    }

    if (CNetManager::isHost() && result)
    {
        std::string name = "moduledb/" + encodeFileName(moduleName) + ".xml";
        if (CDataFilePtr file = openCampaignDataFile(name))
        {
            m_sourceBit = kModuleFromDb;
            CDataNodePtr element = parseXmlTextShallow(file->getText(), name);
            // The campaign's changes to the module: the next save writes the file again (or removes it
            // while the module's data stand unchanged), so one that cannot be read is kept aside first.
            if (!element)
                keepUnreadableFile(gSession.getCampaignFolder() + name);
            else if (dataDigest)
            {
                m_baseData = false;
                const char* integrity = element->getAttribute("integrity");
                bool unchanged = !integrity || digestToHex(dataDigest) == integrity;
                for (const uint8_t* earlier : earlierDigests)
                    unchanged = unchanged || (earlier && digestToHex(earlier) == integrity);
                if (!unchanged)
                {
                    logMessage("Module override data exists and base module data has changed for (" +
                                   moduleName + ")",
                               kLogDatabase, kLogWarning);
                    std::string folder = gSession.getCampaignFolder();
                    writeFileAtomically(folder + "moduledb/" + encodeFileName(moduleName) + "_" +
                                            makeUniqueTimeStamp() + ".xml",
                                        file->getBuffer(), file->getSize());
                }
                readDatabaseVersionInfo(element.get(), moduleName);
                readOverrideXml(element.get(), root, this, nullptr);
                m_baseData = true;
            }
        }
    }

    // The host's module data wins over the player's files, its deletions too.
    if (CNetManager::isClient())
        for (const std::string& path : CModuleRoots::getHostDeletedRecords(moduleName))
            if (CDataBaseNode* node = gCampaignRoot->findNodeByPath(path, false);
                node && node->getDatabaseRoot() == root)
                node->remove(ERemoveFlags::Force, kNotifyInternal);

    if (!skipNotification)
        announceLoadedSubtree(root, kNotifyObservers);
    return result;
}
