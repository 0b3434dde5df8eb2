/*
 * Maps a prototype path to its source file, decodes the picture and keeps a client's copy in step
 * with the host's. The constructor classifies the path first, and later loads go by the kind and
 * source path found there. Folder and archive scans create prototypes in bulk and register them
 * with gAssetManager under the full path. A client that decodes a file sends its digest in
 * "TOKHQ"; the host answers with "TOKHR" only when its own file is missing or differs, and the
 * client then drops the picture or downloads it again.
 */
#include "content/TokenPrototype.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "base/Sha1.h"
#include "content/AssetManager.h"
#include "content/RulesetManager.h"
#include "io/DataFile.h"
#include "io/DataFileSet.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"

#include <cctype>
#include <cstring>

#include <sys/stat.h>

namespace
{
// Splits a path at its first "@" (module part) and the last "/" or "\" before it.
void splitTokenPath(const std::string& path, std::string& folder, std::string& file, std::string& module)
{
    // "maps/orc.png@Crypt" gives folder "maps", file "orc.png" and module "Crypt"; without a slash
    // the folder is empty. Slashes after the "@" stay in the module part.
    size_t at = path.find('@');
    std::string body = path.substr(0, at);
    module = at == std::string::npos ? std::string() : path.substr(at + 1);
    size_t slash = body.find_last_of("/\\");
    folder = slash == std::string::npos ? std::string() : body.substr(0, slash);
    file = slash == std::string::npos ? body : body.substr(slash + 1);
}

// Set while a folder scan registers the files it has just listed.
bool gListedByScan = false;

// The modification time in nanoseconds and the size of a file; false when it cannot be read.
bool fileStamp(const std::string& path, int64_t& time, int64_t& size)
{
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return false;
    // Widened to 64 bits before multiplying: 2 s and 5 ns become 2000000005.
    time = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    size = int64_t(st.st_size);
    return true;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The position of the n-th "/" (1-based), or npos.
size_t nthSlash(const std::string& text, int n)
{
    // npos doubles as "not started", which makes the first search begin at 0. For "a/b/c" the
    // second slash is at 3 and the third gives npos.
    size_t pos = std::string::npos;
    for (int i = 0; i < n; ++i)
    {
        pos = text.find('/', pos == std::string::npos ? 0 : pos + 1);
        if (pos == std::string::npos)
            break;
    }
    return pos;
}

// The text up to the first slash names the ruleset and the rest the file in it:
// "Core/tokens/orc.png" reads "tokens/orc.png" of "Core". Imports are not searched, so the file
// comes from the ruleset the path names. Null without a slash or when the read fails.
CDataFilePtr openRulesetTokenFile(const std::string& sourcePath)
{
    size_t slash = sourcePath.find('/');
    if (slash == std::string::npos)
        return nullptr;
    std::string bytes;
    if (!CRulesetManager::openRulesetFile(sourcePath.substr(0, slash), sourcePath.substr(slash + 1), bytes,
                                          false))
        return nullptr;
    auto file = std::make_unique<CDataFile>();
    file->setContents(bytes);
    return file;
}

// The host's own copy of a file named by a prototype path, or none.
CDataFilePtr openHostTokenFile(const std::string& path)
{
    // The path arrives in a client's query, so it is checked before any file is opened.
    if (!CTokenPrototype::isSafeHostPath(path))
        return nullptr;
    std::string folder, file, module;
    splitTokenPath(path, folder, file, module);
    size_t at = path.find('@');
    if (at != std::string::npos)
        return openModuleDataFile(module, path.substr(0, at));
    // The folder has no trailing slash, so the file must lie at least one folder below the root:
    // "tokens/shared/a.png" matches and is opened as "shared/a.png", while "tokens/a.png" does not
    // match.
    if (startsWith(folder, "tokens/"))
        return openTokenDataFile(path.substr(7));
    if (startsWith(folder, "campaign/"))
        return openCampaignDataFile(path.substr(9));
    if (startsWith(folder, "ruleset/"))
        return openRulesetTokenFile(path.substr(8));
    return nullptr;
}

} // namespace

// Accepts a relative path without a drive letter or a ".." segment that normaliseRelativePath also
// takes. Both slash kinds separate segments, so "a\..\b" is refused like "a/../b".
bool CTokenPrototype::isSafeHostPath(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path[0] == '\\')
        return false;
    // isalpha is undefined for negative values, hence the cast for bytes above 127.
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
        return false;
    size_t start = 0;
    std::string body = path.substr(0, path.find('@'));
    // With "<=" the empty segment after a trailing slash is still visited; the step past the end
    // then stops the loop.
    while (start <= body.size())
    {
        size_t end = body.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = body.size();
        if (body.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    std::string normal;
    return normaliseRelativePath(body, normal);
}

// The picture comes from the given file, is left for later, or is loaded at once. A path that
// cannot be parsed ends construction early, and create() discards a prototype that is not valid.
CTokenPrototype::CTokenPrototype(const std::string& path, CDataFile* file) : m_path(path)
{
    if (!parsePath())
        return;
    if (file)
    {
        // A picture that does not decode leaves a valid prototype with an empty bitmap.
        loadFromMemory(file->getBuffer(), file->getSize());
        m_valid = true;
    }
    else if (!gSession.isClientMode() && (m_kind == kTokenKindShared || m_kind == kTokenKindHost))
    {
        // A picture of the host's own token folders is checked by its content now and decoded when it is
        // first shown: a folder of thousands of pictures costs only what is on screen.
        std::string full;
        // During a folder scan the first operand settles it, so no listed file is opened here.
        // Otherwise m_sourcePath, such as "shared/orc.png", is joined below the "tokens/" folder.
        m_valid = gListedByScan ||
                  (joinSafePath(gDataDir + "tokens/", m_sourcePath, full) && isImageFileByContent(full));
        m_decodePending = m_valid;
    }
    else
    {
        // On a client this holds even without a local file, because loadBitmap then requests it
        // from the host.
        m_valid = loadBitmap();
    }
}

void CTokenPrototype::decodePending() const
{
    // Prototypes are never const objects; the decode only fills in what the picture always was.
    const_cast<CTokenPrototype*>(this)->loadBitmap();
}

CTokenPrototype::~CTokenPrototype() = default;

// Derives the kind, source path and display folder from m_path. A module part is tested first and
// so wins over any prefix. False for an empty path, the module "*" or a bare prefix; an unknown
// prefix is still accepted, as kTokenKindOther.
bool CTokenPrototype::parsePath()
{
    if (m_path.empty())
        return false;
    std::string folder;
    splitTokenPath(m_path, folder, m_fileName, m_moduleName);
    if (m_path.find('@') != std::string::npos)
    {
        if (m_moduleName == "*")
            return false;
        m_kind = kTokenKindModule;
        m_sourcePath = m_path;
        // Seven characters is the length of "tokens/": "tokens/undead/orc.png@Crypt" shows under
        // "Crypt/undead", and "tokens/orc.png@Crypt" under "Crypt".
        m_displayFolder = folder.size() >= 8 ? m_moduleName + "/" + folder.substr(7) : m_moduleName;
        return true;
    }
    struct SPrefix
    {
        const char* prefix;
        ETokenPrototypeKind kind;
    };
    // No prefix is the beginning of another, so the order of the entries does not matter. The
    // fixed offsets below depend on these texts and must change with them.
    static const SPrefix kPrefixes[] = {{"tokens/shared/", kTokenKindShared},
                                        {"tokens/host/", kTokenKindHost},
                                        {"ruleset/", kTokenKindRuleset},
                                        {"campaign/tokens/", kTokenKindCampaign}};
    for (const SPrefix& entry : kPrefixes)
    {
        if (!startsWith(m_path, entry.prefix))
            continue;
        if (m_path.size() <= std::strlen(entry.prefix))
            return false;
        m_kind = entry.kind;
        switch (entry.kind)
        {
        case kTokenKindShared:
            // Only "tokens/" is cut, as the file is opened relative to that folder:
            // "tokens/shared/undead/orc.png" gives source "shared/undead/orc.png" and display
            // folder "undead".
            m_sourcePath = m_path.substr(7);
            m_displayFolder = folder.size() >= 15 ? folder.substr(14) : std::string();
            break;
        case kTokenKindHost:
            m_sourcePath = m_path.substr(7);
            m_displayFolder = folder.size() > 12 ? folder.substr(12) : std::string();
            break;
        case kTokenKindRuleset:
        {
            // "ruleset/Core/tokens/undead/orc.png" gives source "Core/tokens/undead/orc.png". The
            // third slash of its folder stands before "undead", so it shows under
            // "Ruleset/undead"; a picture directly in "tokens" has only two and shows under
            // "Ruleset".
            m_sourcePath = m_path.substr(8);
            size_t third = nthSlash(folder, 3);
            m_displayFolder = third == std::string::npos ? "Ruleset" : "Ruleset/" + folder.substr(third + 1);
            break;
        }
        default:
            // The source keeps its "campaign/" prefix, unlike the kinds above, so loadBitmap and
            // hostFilePath cut those nine characters themselves.
            m_sourcePath = m_path;
            m_displayFolder = folder.size() < 17 ? "Campaign" : "Campaign/" + folder.substr(16);
            break;
        }
        return true;
    }
    // Without a source path there is no file to open; such a prototype gets an empty bitmap until
    // setBitmap or loadFromMemory fills it.
    m_kind = kTokenKindOther;
    m_sourcePath.clear();
    m_displayFolder.clear();
    return true;
}

// Opens the source by kind and decodes it. A missing or undecodable file leaves no bitmap at all;
// a client then asks the host for it and still returns true, so the prototype stays valid while
// the download runs.
bool CTokenPrototype::loadBitmap()
{
    // Cleared before the attempt, so a picture that fails to decode is not left pending.
    m_decodePending = false;
    m_opaqueRadius = 0;
    m_bitmap = std::make_shared<CBitmap>();
    if (m_kind == kTokenKindOther)
        return true;
    CDataFilePtr file;
    switch (m_kind)
    {
    case kTokenKindShared:
    case kTokenKindHost:
        file = openTokenDataFile(m_sourcePath);
        break;
    case kTokenKindRuleset:
        file = openRulesetTokenFile(m_sourcePath);
        break;
    case kTokenKindCampaign:
        file = openCampaignDataFile(m_sourcePath.substr(9));
        break;
    case kTokenKindModule:
    {
        size_t at = m_sourcePath.find('@');
        if (at != std::string::npos)
            file = openModuleDataFile(m_sourcePath.substr(at + 1), m_sourcePath.substr(0, at));
        break;
    }
    default:
        break;
    }
    if (file && m_bitmap->loadFromMemory(file->getBuffer(), file->getSize(), false, m_path))
    {
        // A client has the host compare its copy. Elsewhere the file's stamp is kept for
        // changedOnDisk, with size -1 meaning there is none.
        if (CNetManager::isClient())
            sendFreshnessQuery(file.get());
        else if (!fileStamp(hostFilePath(), m_fileTime, m_fileSize))
            m_fileSize = -1;
        m_opaqueRadius = m_bitmap->opaqueRadius();
        return true;
    }
    m_bitmap.reset();
    if (CNetManager::isClient())
    {
        CNetManager::requestFile(m_path, false, EFileTransferType::Token, "");
        return true;
    }
    return false;
}

// Null data or a failed decode returns false but leaves an empty bitmap rather than none, unlike
// loadBitmap.
bool CTokenPrototype::loadFromMemory(const void* data, size_t size)
{
    m_decodePending = false;
    m_opaqueRadius = 0;
    m_bitmap = std::make_shared<CBitmap>();
    bool loaded = data != nullptr && m_bitmap->loadFromMemory(data, size, false, m_path);
    if (loaded)
        m_opaqueRadius = m_bitmap->opaqueRadius();
    return loaded;
}

void CTokenPrototype::setBitmap(CBitmap* source)
{
    if (!source)
        return;
    m_decodePending = false;
    m_opaqueRadius = 0;
    // A new bitmap replaces the old one, so a holder of the earlier shared pointer keeps the
    // earlier picture.
    m_bitmap = std::make_shared<CBitmap>();
    m_bitmap->copyFrom(*source);
    m_opaqueRadius = m_bitmap->opaqueRadius();
}

// Clearing the pending flag as well keeps a dropped picture from being decoded from its file
// again. The prototype itself stays registered.
void CTokenPrototype::dropBitmap()
{
    m_decodePending = false;
    m_bitmap.reset();
    m_opaqueRadius = 0;
}

// Empty for ruleset, module and other kinds, for a campaign token while no campaign folder is set,
// and for a path joinSafePath refuses. fileStamp fails on an empty path, so such prototypes get no
// stamp.
std::string CTokenPrototype::hostFilePath() const
{
    std::string full;
    if (m_kind == kTokenKindShared || m_kind == kTokenKindHost)
        return joinSafePath(gDataDir + "tokens/", m_sourcePath, full) ? full : std::string();
    const std::string campaign = gSession.getCampaignFolder();
    if (m_kind == kTokenKindCampaign && !campaign.empty() && m_sourcePath.size() > 9)
        return joinSafePath(campaign, m_sourcePath.substr(9), full) ? full : std::string();
    return std::string();
}

// A pending picture has not been read yet and will pick up the current file anyway, so it does not
// count as changed. Any difference in time counts, even an older one; a deleted file gives false.
bool CTokenPrototype::changedOnDisk() const
{
    if (m_fileSize < 0 || m_decodePending)
        return false;
    int64_t time = 0, size = 0;
    return fileStamp(hostFilePath(), time, size) && (time != m_fileTime || size != m_fileSize);
}

// Builds a new prototype without looking for a registered one; findOrCreate does that lookup. An
// empty path or an invalid prototype gives null and never reaches the registry.
std::shared_ptr<CTokenPrototype> CTokenPrototype::create(const std::string& path, CDataFile* file)
{
    if (path.empty())
        return nullptr;
    auto prototype = std::make_shared<CTokenPrototype>(path, file);
    if (!prototype->isValid())
        return nullptr;
    gAssetManager.registerTokenPrototype(path, prototype, prototype->getKind() != kTokenKindOther);
    // A portrait token's picture comes with its identity's portrait: a client that has not got that
    // portrait yet asks the host for it (once; the portrait then gives the token its picture).
    if (prototype->getKind() == kTokenKindOther && CNetManager::isClient())
        gAssetManager.requestIdentityPortrait(gAssetManager.portraitTokenIdentity(path));
    return prototype;
}

std::shared_ptr<CTokenPrototype> CTokenPrototype::findOrCreate(const std::string& path, CDataFile* file)
{
    if (std::shared_ptr<CTokenPrototype> found = gAssetManager.findTokenPrototypeShared(path))
    {
        found->m_seen = true;
        // A known prototype takes its picture from the given file; without a file its picture
        // stays as it is.
        if (file)
            found->loadFromMemory(file->getBuffer(), file->getSize());
        return found;
    }
    return create(path, file);
}

// Only a module token is unregistered when its count reaches zero; the other kinds stay in the
// registry. That may destroy this object, so nothing here may touch a member afterwards.
void CTokenPrototype::release()
{
    if (--m_referenceCount == 0 && !m_moduleName.empty())
        unregister();
}

void CTokenPrototype::unregister()
{
    // The registry may hold the last reference: pass a copy of the path.
    std::string path = m_path;
    gAssetManager.registerTokenPrototype(path, nullptr, true);
}

// Silence from the host means the digests match, so no answer needs to be waited for.
void CTokenPrototype::sendFreshnessQuery(CDataFile* file)
{
    if (!file)
        return;
    CNetMessage message;
    message.setCode("TOKHQ");
    message.writeString(m_path);
    message.writeDigest(file->getDigest());
    CNetManager::sendToHost(message);
}

void CTokenPrototype::handleTOKHQ(CNetMessage& message, CNetUser& sender)
{
    CNetUser* user = CNetManager::asClient(sender);
    if (!user)
        return;
    // Read in the order sendFreshnessQuery writes: path, then digest.
    std::string path = message.readString();
    uint8_t digest[CNetMessage::kDigestSize] = {};
    message.readDigest(digest);
    CDataFilePtr file = openHostTokenFile(path);
    // -1 means the copies match and sends nothing, 0 that the host has no such file, 1 that the
    // contents differ.
    int status = -1;
    if (!file)
        status = 0;
    else if (std::memcmp(file->getDigest(), digest, CNetMessage::kDigestSize) != 0)
        status = 1;
    if (status < 0)
        return;
    CNetMessage answer;
    answer.setCode("TOKHR");
    answer.writeString(path);
    answer.writeInt(status);
    CNetManager::send(answer, user);
}

void CTokenPrototype::handleTOKHR(CNetMessage& message)
{
    std::string path = message.readString();
    int status = message.readInt();
    if (message.isBad())
    {
        logMessage("Bad token picture answer dropped", kLogNetwork, kLogWarning);
        return;
    }
    if (status == 1)
    {
        // The host names the file; it must pass the host's own rule before it becomes a download.
        std::string normal;
        if (!isSafeHostPath(path) || !normaliseRelativePath(path.substr(0, path.find('@')), normal))
        {
            logMessage("Refused unsafe path (" + path + ")", kLogNetwork, kLogWarning);
            return;
        }
        // The full path is sent, module part included, because the host finds the file by it.
        CNetManager::requestFile(path, false, EFileTransferType::Token, "");
    }
    else if (status == 0)
    {
        if (CTokenPrototype* prototype = gAssetManager.findTokenPrototype(path))
        {
            prototype->dropBitmap();
            // Redraws what may still be showing the dropped picture.
            gDXCore.invalidateAll();
        }
    }
}

void CTokenPrototype::scanFolder(const std::string& folder, ETokenPrototypeKind kind,
                                 const std::string& prefix)
{
    (void)kind;
    // A folder of thousands of pictures is registered from its listing: the names tell the picture
    // formats, and each picture's content is checked when it is decoded for showing.
    gListedByScan = true;
    // The prefix must come without a trailing slash, since path starts with one: "tokens/shared"
    // and "/undead/orc.png" form the full path parsePath expects. The "/." test skips hidden files
    // and everything inside hidden folders.
    forEachFileBelow(gDataDir + folder, "",
                     [&prefix](const std::string& path, const std::string&)
                     {
                         // path is "/" and the path below the folder.
                         if (path.find("/.") == std::string::npos && hasPictureExtension(path))
                         {
                             // A picture written again since it was shown comes back as a new prototype.
                             std::shared_ptr<CTokenPrototype> known =
                                 gAssetManager.findTokenPrototypeShared(prefix + path);
                             if (known && known->changedOnDisk())
                                 create(prefix + path, nullptr);
                             else
                                 findOrCreate(prefix + path);
                         }
                     });
    // Prototypes made outside a scan must have their content checked again.
    gListedByScan = false;
}

// Registers the pictures below a ruleset's token folder from its archive, on a client from the
// cached archive. An empty token folder takes in the whole archive.
void CTokenPrototype::scanRulesetArchive(const std::string& rulesetName, const std::string& tokenFolder)
{
    std::string archive = CRulesetManager::getRulesetSource(rulesetName);
    if (CNetManager::isClient())
        archive = gSession.getClientCacheArchivePath();
    if (archive.empty())
        return;
    // Entries of "tokens/", not of a neighbouring "tokensextra/".
    const std::string folder =
        tokenFolder.empty() || tokenFolder.back() == '/' ? tokenFolder : tokenFolder + "/";
    const std::string prefix = "ruleset/" + rulesetName + "/" + folder;
    CDataFileSet set(folder, archive);
    // With "tokens/" seven characters are skipped: the entry "tokens/undead/orc.png" of "Core"
    // becomes "undead/orc.png" and is registered as "ruleset/Core/tokens/undead/orc.png".
    const size_t skip = folder.size();
    for (CDataFile* file = set.current(); file; file = set.next() ? set.current() : nullptr)
    {
        const std::string& name = file->getName();
        // A name no longer than the folder is the folder's own entry, not a picture in it.
        if (name.size() <= skip || !hasPictureExtension(name))
            continue;
        // The path is what clients ask the host for, so it names nothing outside the folder.
        std::string relative;
        if (!normaliseRelativePath(name.substr(skip), relative))
        {
            logMessage("Refused unsafe path (" + name + ")", kLogRuleset, kLogWarning);
            continue;
        }
        // Handing over the open file decodes the picture now, and also renews that of a prototype
        // already registered.
        findOrCreate(prefix + relative, file);
    }
}
