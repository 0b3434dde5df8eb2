/*
 * Fills one module's record from its files and finds those files again later. readDefinition has
 * to run first, because openFile, the digests and the token scan choose between folder and archive
 * by the source and names it stores. It turns a module down before the descriptive fields are set,
 * then gathers data files, permission, replaced modules and thumbnail. The combined digest comes
 * last, since for a folder it is made from the data file digests.
 */
#include "content/Module.h"

#include "base/Globals.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "base/Sha1.h"
#include "content/AssetManager.h"
#include "content/DefinitionLoader.h"
#include "content/ModuleManager.h"
#include "content/TokenPrototype.h"
#include "io/ArchiveFile.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"

#include <cstring>

namespace
{
// A definition item: the child's own text when it has any, else the child's attribute.
std::string definitionItem(CDataNode& item, const char* attribute)
{
    // Text wins over the attribute, and an item with neither gives an empty string, which the
    // callers treat as absent.
    const char* text = item.getText();
    if (text && *text)
        return text;
    const char* value = item.getAttribute(attribute);
    return value ? value : "";
}

std::string definitionField(CDataNode& root, const char* name, const char* attribute)
{
    CDataNodePtr item = root.getChild(name);
    return item ? definitionItem(*item, attribute) : std::string();
}

bool isAcceptedRuleset(const std::set<std::string>& rulesets)
{
    // An empty set is never accepted; "Any" fits whatever the session plays, and otherwise one
    // matching name is enough.
    for (const std::string& name : rulesets)
        if (name == "Any" || name == gSession.getRulesetName() || gAcceptedRulesets.count(name))
            return true;
    return false;
}

bool isTokenEntry(const std::string& name)
{
    if (name.size() < 7)
        return false;
    // The first seven characters are compared without regard to case or slash direction:
    // "Tokens\Orc.png" gives "tokens/" and matches.
    std::string prefix = name.substr(0, 7);
    for (char& c : prefix)
        c = c == '\\' ? '/' : char(std::tolower(static_cast<unsigned char>(c)));
    return prefix == "tokens/";
}
} // namespace

bool CModule::readDefinition(const std::string& folderName, const std::string& directory,
                             const std::string& fileName, EModuleSource source)
{
    m_folderName = folderName;
    m_source = source;
    if (source == EModuleSource::Archive)
        m_archivePath = directory + fileName;
    CDataFilePtr file = openFile("definition.xml");
    if (!file)
        return false;
    CDataNodePtr root = parseXmlText(file->getText(), folderName + ":definition.xml");
    if (!root)
        return false;

    std::string name = definitionField(*root, "name", "value");
    if (name.empty())
        name = folderName;
    std::string displayName = definitionField(*root, "displayname", "value");
    std::set<std::string> rulesets;
    for (CDataNodePtr item = root->getChild("ruleset"); item; item = root->nextNamedChild())
        if (std::string ruleset = definitionItem(*item, "name"); !ruleset.empty())
            rulesets.insert(ruleset);
    if (name.empty() || rulesets.empty() || !isAcceptedRuleset(rulesets))
        return false;

    m_name = name;
    m_displayName = displayName.empty() ? name : displayName;
    m_category = definitionField(*root, "category", "name");
    m_author = definitionField(*root, "author", "name");
    m_installed = true;
    for (const SModuleDataFileName& entry : kModuleDataFiles)
    {
        // A missing file leaves its bit clear and its digest as it was, all zeros in a fresh
        // record; dataDigest still counts that slot.
        if (CDataFilePtr data = openFile(entry.name))
        {
            std::memcpy(m_digests[entry.digest].data(), data->getDigest(), 20);
            m_dataFiles = m_dataFiles | entry.bit;
        }
    }
    // A client starts with the module disallowed, and so does a host when it has neither
    // client.xml nor common.xml, as players would have nothing to load. Otherwise the permission
    // keeps its default.
    if (gSession.isClientMode())
        m_permission = EModulePermission::Disallow;
    else if (gSession.isHosting() && !hasPlayerData())
        m_permission = EModulePermission::Disallow;

    for (CDataNodePtr item = root->getChild("replaces"); item; item = root->nextNamedChild())
        if (const char* text = item->getText(); text && *text)
            m_replaces.insert(text);
    m_hasTokens = scanForTokens();

    CDataFilePtr thumbnail = openFile("thumbnail.png");
    CModuleManager::setModuleThumbnail(m_name, thumbnail ? thumbnail->getBuffer() : nullptr,
                                       thumbnail ? thumbnail->getSize() : 0);
    computeCombinedDigest();
    return true;
}

CDataFilePtr CModule::openFile(const std::string& relativePath) const
{
    std::string path;
    if (!normaliseRelativePath(relativePath, path))
        return nullptr;
    if (m_source == EModuleSource::Archive)
        return openArchiveDataFile(path, m_archivePath);
    std::string folder;
    // The folder must be a single path segment: a name that still holds a slash after normalising
    // is refused.
    if (!normaliseRelativePath(m_folderName, folder) || folder.find('/') != std::string::npos)
        return nullptr;
    return openDiskDataFile("modules/" + folder + "/" + path, false);
}

void CModule::computeCombinedDigest()
{
    if (m_source == EModuleSource::Archive)
    {
        // An archive is hashed as one whole file, so a changed picture alters this digest but not
        // dataDigest. If the file cannot be opened, the slot stays as it was.
        if (CDataFilePtr file = openDiskDataFile(m_archivePath, true))
            std::memcpy(m_digests[kDigestCombined].data(), file->getDigest(), 20);
        return;
    }
    m_digests[kDigestCombined] = dataDigest();
}

ModuleDigest CModule::dataDigest() const
{
    std::string text;
    // The order is part of the result: joining the same three digests in another order would give
    // a different stamp for unchanged files.
    for (int slot : {kDigestDb, kDigestClient, kDigestCommon})
        text += digestToHex(m_digests[slot].data());
    ModuleDigest digest{};
    computeSha1(text.data(), text.size(), digest.data());
    return digest;
}

bool CModule::scanForTokens() const
{
    if (m_source == EModuleSource::Archive)
        return archiveHasEntryPrefix("tokens/", m_archivePath);
    bool found = false;
    forEachFileBelow(gDataDir + "modules/" + m_folderName + "/", "tokens",
                     [&found](const std::string&, const std::string&) { found = true; });
    return found;
}

void CModule::loadTokens() const
{
    std::vector<std::string> paths;
    if (m_source == EModuleSource::Archive)
    {
        for (const std::string& entry : listArchiveEntryNames(m_archivePath))
        {
            std::string path = entry;
            toForwardSlashes(path);
            // The entry "tokens/" is exactly 7 characters long and names the folder itself; it and
            // subfolders ending in a slash are no images to register.
            if (isTokenEntry(path) && path.size() > 7 && path.back() != '/')
                paths.push_back(path);
        }
    }
    else
    {
        // A leading slash is dropped so that a folder module gives the same form as an archive,
        // such as "tokens/orc.png".
        forEachFileBelow(gDataDir + "modules/" + m_folderName + "/", "tokens",
                         [&paths](const std::string& relative, const std::string&)
                         { paths.push_back(relative.substr(relative[0] == '/' ? 1 : 0)); });
    }
    for (const std::string& path : paths)
        CTokenPrototype::findOrCreate(path + "@" + m_name);
    refreshTokenBag();
}

void CModule::setPermission(EModulePermission permission)
{
    m_permission = permission;
    CModuleManager::rememberPermission(m_name, permission);
}
