// The DB functions that write backup copies, import node data from XML files, export a subtree to an XML
// file, and switch a campaign to another ruleset. File names come from scripts, which on a client come
// from the host: they must name files inside the data directory, or a file the user chose in one of the
// program's file dialogs.
#include "base/Globals.h"
#include "base/Log.h"
#include "base/NodeName.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "base/UserChosenFiles.h"
#include "base/Util.h"
#include "database/CampaignDatabase.h"
#include "database/DBPackage.h"
#include "database/DBPackageArgs.h"
#include "database/DBPackageFunctions.h"
#include "database/DataBaseCategories.h"
#include "database/DataBaseHost.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "database/DataBaseXml.h"
#include "database/NodePathRemap.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "protocol/NetManager.h"
#include "script/ScriptBinding.h"

#include <lua.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace
{
// The files of a campaign (or of a client's cache of one) that the program itself keeps: its database
// with every backup and restore copy, its settings, state and script tables, chat log and the folders of
// module data, user settings and temporary files.
bool isCampaignOwnFile(const std::vector<std::string>& parts)
{
    if (parts.size() >= 4)
        return parts[2] == "moduledb" || parts[2] == "usersettings" || parts[2] == "temp";
    if (parts.size() != 3)
        return false;
    static const std::set<std::string> kOwnFiles = {
        "campaign.xml",    "campaign.dat",       "campaignregistry.lua", "windowstate.xml",
        "modulestate.xml", "extensionstate.xml", "clientcharacters.xml", "clientsession.xml",
        "chatlog.html",    "users.xml",
    };
    const std::string& name = parts[2];
    bool database = name.rfind("db.", 0) == 0 && name.ends_with(".xml");
    return database || kOwnFiles.count(name) != 0;
}

// Whether a path inside the data directory (relative, with "/" separators) is one the program keeps for
// itself: a campaign's own files, the persistent script tables and settings, the local characters, the
// client's cache of the host's files, and the installed rulesets, extensions and modules.
bool isProgramOwnedFile(const std::string& relative)
{
    std::vector<std::string> parts;
    std::string lower = relative;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    for (size_t start = 0; start <= lower.size();)
    {
        size_t slash = lower.find('/', start);
        if (slash == std::string::npos)
            slash = lower.size();
        if (slash > start)
            parts.push_back(lower.substr(start, slash - start));
        start = slash + 1;
    }
    if (parts.empty())
        return true;
    static const std::set<std::string> kOwnFolders = {"cache", "characters", "rulesets", "extensions",
                                                      "modules"};
    static const std::set<std::string> kOwnTopFiles = {"globalregistry.lua", "launcherregistry.lua",
                                                       "settings.xml", "machine.xml", "console.log"};
    if (parts.size() > 1 && kOwnFolders.count(parts[0]) != 0)
        return true;
    if (parts.size() == 1)
        return kOwnTopFiles.count(parts[0]) != 0;
    return parts[0] == "campaigns" && isCampaignOwnFile(parts);
}

// A script names a file inside the data directory that is not one of the program's own, or a file the
// user chose in one of the program's dialogs. The check is made on the path with its links followed, so a
// link cannot lead to a protected file.
bool resolveScriptFile(const std::string& fileName, std::string& path)
{
    if (isUserChosenFile(fileName))
    {
        path = fileName;
        return true;
    }
    if (!resolvePathInsideFolder(gDataDir, fileName, path, kLogDatabase))
        return false;
    // The path relative to a folder, or empty when it lies outside it.
    auto below = [](const std::string& file, const std::string& folder)
    {
        std::error_code fileError, folderError;
        auto real = std::filesystem::weakly_canonical(file, fileError);
        auto base = std::filesystem::weakly_canonical(folder, folderError);
        std::string relative =
            fileError || folderError ? std::string() : real.lexically_relative(base).generic_string();
        return relative.rfind("..", 0) == 0 ? std::string() : relative;
    };
    std::string relative = below(path, gDataDir);
    bool inProgramDir = !gProgramDir.empty() && !below(path, gProgramDir).empty();
    if (relative.empty() || relative == "." || isProgramOwnedFile(relative) || inProgramDir)
    {
        logMessage("Refused a script's access to a file the program keeps for itself (" + fileName + ")",
                   kLogDatabase, kLogError);
        return false;
    }
    return true;
}

bool isLocalCharacterRoot(const CDataBaseNode* target)
{
    if (gSession.getNetMode() != kNetModeLocal)
        return false;
    const std::string root = campaignDataSeam()->characterDbRoot();
    return !root.empty() && target->getFullPath(true) == root;
}

// Reads the file into the target; returns the function's result.
int importFile(const std::string& fileName, CDataBaseNode* target, const std::string& elementName)
{
    std::string path;
    if (!resolveScriptFile(fileName, path))
        return failScript("import: Unable to open file");
    CDataFilePtr file = openDiskDataFile(path, true);
    if (!file)
        return failScript("import: Unable to open file");
    CDataNodePtr root = parseXmlText(file->getText(), fileName, nullptr, EXmlParseFlags::KeepWhiteSpace);
    if (!root)
        return failScript("import: Unable to parse file");
    readRootElement(root.get(), gImportVersion.version, gImportVersion.rulesetRelease,
                    gImportVersion.releases, gImportVersion.releaseText);

    CNodeBusy busy(target);
    std::set<std::string> before;
    for (const CDataBaseNode* child : target->children())
        before.insert(child->getName());
    bool characters = isLocalCharacterRoot(target);
    if (elementName.empty())
    {
        readNodeXml(root.get(), target, nullptr, nullptr);
    }
    else
    {
        std::string category = getNodeDefaultChildCategory(target);
        // The elements that an export under this name wrote, or any a file holds under it as it is.
        const std::string tag = root->getChild(elementName.c_str()) ? elementName : makeNodeName(elementName);
        for (CDataNodePtr element = root->getChild(tag.c_str()); element; element = root->nextNamedChild())
        {
            std::string name;
            if (!characters || !dbPackageServicesSeam()->makeLocalIdentityId(name))
                name = target->makeUniqueChildName();
            CDataBaseNode* child = target->createChildNode(name, kValueNone, category, 0, kNotifyInternal);
            if (!child)
                return failScript("import: Unable to create child '%s'", name.c_str());
            readNodeXml(element.get(), child, nullptr, nullptr);
        }
    }

    // Handlers may change the children meanwhile: walk the new names, finding each again.
    std::vector<std::string> added;
    for (const CDataBaseNode* child : target->children())
        if (!before.count(child->getName()))
            added.push_back(child->getName());
    for (const std::string& name : added)
    {
        CDataBaseNode* child = target->isDead() ? nullptr : target->findChild(name);
        if (!child)
            continue;
        announceLoadedSubtree(child, kNotifyObservers);
        if (characters)
            dbPackageServicesSeam()->addLocalIdentity(child);
        gDBPackage.onImport(child);
        if (!target->isDead() && target->findChild(name) == child)
            target->notifyChildAdded(child, kScriptNotify);
    }
    if (!added.empty() && !target->isDead())
        target->notifyChildUpdated(0, kScriptNotify);
    logMessage("Imported file '" + fileName + "' to database node '" + target->getFullPath(true) + "'",
               kLogDatabase, kLogNotice);
    return 0;
}
} // namespace

int dbBackup(lua_State*)
{
    if (gSession.getNetMode() == kNetModeHost)
    {
        // A campaign hosted for the first time has no folder until its first save.
        const std::string path = gSession.getCampaignFolder() + "db.script." + makeUniqueTimeStamp() + ".xml";
        if (!createDirectoriesForPath(path) || writeDatabaseFile(path, gCampaignRoot, true) != 0)
            return failScript("backup: Unable to create file");
        logMessageSz("Campaign database backup created.", kLogRuleset, kLogNotice);
        return 0;
    }
    if (gSession.getNetMode() == kNetModeLocal)
    {
        if (!campaignDataSeam()->saveLocalCharacters(true))
            return failScript("backup: Unable to create file");
        logMessageSz("Character database backup created.", kLogRuleset, kLogNotice);
        return 0;
    }
    return failScript("backup: Only available while hosting or managing characters.");
}

int dbImport(lua_State* L)
{
    if (gSession.getNetMode() != kNetModeHost && gSession.getNetMode() != kNetModeLocal)
        return failScript("import: Only available while hosting.");
    std::string fileName = scriptText(L, 1);
    if (fileName.empty())
        return failInvalidParameter("import", 1);
    SNodeArgument arg;
    if (!getNodeArgument(L, "import", 2, false, arg))
        return kScriptFault;
    CDataBaseNode* target = arg.node;
    if (!target && isScriptText(L, 2) && !scriptText(L, 2).empty())
        target = gCampaignRoot->findOrCreateNode(scriptArgToXmlName(L, 2), false, kValueNone, nullptr,
                                                 kScriptNotify);
    if (!target)
        return 0;
    std::string elementName;
    if (scriptArgumentCount(L) > 2)
    {
        elementName = scriptText(L, 3);
        if (elementName.empty())
            return failInvalidParameter("import", 3);
    }
    return importFile(fileName, target, elementName);
}

int dbExport(lua_State* L)
{
    if (!hasHostRights())
        return failScript("export: Only available while hosting or managing characters.");
    std::string fileName = scriptText(L, 1);
    if (fileName.empty())
        return failInvalidParameter("export", 1);
    SNodeArgument arg;
    if (!getNodeArgument(L, "export", 2, false, arg))
        return kScriptFault;
    CDataBaseNode* node = arg.node;
    if (!node)
        return 0;
    std::string elementName = scriptText(L, 3);
    bool flat = lua_toboolean(L, 4);

    std::ostringstream header;
    writeXmlRootStart(header, nullptr, 0, nullptr);
    CXmlOutput out;
    out << header.str();
    CNodePathRemap remap;
    remap.addRecord(node, std::string());
    std::vector<CDataBaseNode*> children = node->children();
    if (flat)
    {
        for (const CDataBaseNode* child : children)
            child->exportXml(out, 1, nullptr, nullptr, elementName, &remap);
    }
    else if (!elementName.empty())
    {
        const std::string element = makeNodeName(elementName);
        out << "\t<" << element << ">\n";
        for (const CDataBaseNode* child : children)
            child->exportXml(out, 2, nullptr, nullptr, std::string(), &remap);
        out << "\t</" << element << ">\n";
    }
    else
    {
        for (const CDataBaseNode* child : children)
            child->exportXml(out, 1, nullptr, nullptr, std::string(), &remap);
    }
    std::ostringstream footer;
    writeXmlRootEnd(footer);
    out << footer.str();

    CDataFile file;
    file.setContents(out.text());
    std::string path;
    if (!resolveScriptFile(fileName, path) || !file.writeToDisk(path))
        return failScript("export: Unable to create file");
    logMessage("Database node '" + node->getFullPath(true) + "' exported to file '" + fileName + "'",
               kLogDatabase, kLogNotice);
    return 0;
}

int dbConvertCampaign(lua_State* L)
{
    if (scriptArgumentCount(L) < 1 || !isScriptText(L, 1))
        return failScript("convertCampaign: Invalid argument");
    std::string ruleset = scriptText(L, 1);
    int32_t release = 0;
    if (!findRulesetRelease(ruleset, release))
        return failScript("convertCampaign: The requested ruleset [%s] does not exist.", ruleset.c_str());
    std::map<std::string, std::string> settings;
    settings["ruleset"] = ruleset;
    settings["username"] = dbPackageServicesSeam()->sessionUserName();
    std::string password = dbPackageServicesSeam()->sessionPassword();
    if (!password.empty())
        settings["password"] = password;
    std::string folder = gSession.getCampaignFolder();
    bool written = writeKeyValueXmlFile(folder + "campaign.xml", settings);
    if (written)
        dataBaseHostSeam()->switchRuleset(ruleset);
    lua_pushboolean(L, written);
    return 1;
}
