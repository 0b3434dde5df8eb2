// Portraits of identities: the user's portrait folder with its packs, the campaign's "portraits/" folder
// on the host and its cached copy on a client, the digests that tell a client whether its copy is
// current, and a client's upload of a portrait to the host in chunks.
#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "content/AssetManager.h"
#include "database/DBPackageArgs.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "io/DataFile.h"
#include "io/DataFileSet.h"
#include "io/FileUtil.h"
#include "network/IdentityManager.h"
#include "protocol/Identity.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"
#include "script/ScriptBinding.h"

#include <lua.hpp>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

namespace
{
// Looks just at what follows the last dot and is case-sensitive: "orcs.old.ppk" is a pack,
// "orcs.PPK" is not. Callers rely on a match meaning exactly four characters to cut off.
bool hasPackExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot + 1, std::string::npos, "ppk") == 0;
}

// stat follows links, so a link to a folder counts as a folder here, unlike in
// listPortraitFilesRecursive, which uses lstat. A path that cannot be examined counts as no
// folder.
bool isFolderEntry(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names in a folder that do not begin with ".".
std::vector<std::string> visibleEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const std::string& name : listFolder(folder))
    {
        // This also keeps out "." and "..", which would send the recursive listing round in a
        // circle or up out of its folder.
        if (!name.empty() && name[0] != '.')
            names.push_back(name);
    }
    return names;
}

// Adds the image entries of a pack as "entry@pack", the form that splitModulePath takes apart
// again: "grunt.png" in the pack "orcs" becomes "grunt.png@orcs". Entries that are not images are
// skipped.
void addPackEntries(const std::string& archive, const std::string& packName, std::set<std::string>& files)
{
    CDataFileSet set("", archive);
    for (CDataFile* file = set.current(); file; file = set.next() ? set.current() : nullptr)
    {
        if (isImageData(file))
            files.insert(file->getName() + "@" + packName);
    }
}

// A portrait named by a script or a file: a file below the portrait folder, or an entry of a pack there.
bool isSafePortraitName(const std::string& name)
{
    std::string entry, pack, normalised;
    if (splitModulePath(name, entry, pack))
        return normaliseRelativePath(pack, normalised);
    return normaliseRelativePath(name, normalised);
}
} // namespace

// --- Loading and announcing ---------------------------------------------------------------------------

void CIdentityManager::loadPortrait(const std::string& id, const std::string& fileName, bool campaign)
{
    // The bitmap is registered even when the name is empty or the file cannot be opened, so the
    // identity then gets an empty portrait in place of the one registered before.
    auto bitmap = std::make_shared<CBitmap>();
    if (!fileName.empty())
    {
        if (CDataFilePtr file = openPortraitDataFile(fileName, campaign); file && file->getBuffer())
            bitmap->loadFromMemory(file->getBuffer(), file->getSize(), false, fileName);
    }
    gAssetManager.registerIdentityPortrait(id, bitmap);
    gDXCore.invalidateAll();
}

void CIdentityManager::loadCampaignPortraits()
{
    // Without a campaign name there is no campaign folder to read, and a client gets its portraits
    // through onPortraitDigest instead.
    if (!gSession.isHosting() || gSession.getCampaignName().empty())
        return;
    const std::string folder = gSession.getCampaignFolder() + "portraits/";
    for (const std::string& name : visibleEntries(folder))
    {
        // Names with a dot anywhere and subfolders are passed over, so a stray "notes.txt" is not
        // registered as somebody's portrait.
        if (name.find('.') != std::string::npos || isFolderEntry(folder + name))
            continue;
        loadPortrait(identityOfPortraitFile(name), name, true);
    }
}

// Announces the digest of the campaign's copy, to one user or, when user is null, to all. The
// campaign copy must be written before this is called, since the digest is taken from that file;
// without one nothing is sent.
void CIdentityManager::sendPortraitDigest(const std::string& id, CNetUser* user)
{
    if (!CNetManager::isHost() || id.empty())
        return;
    CDataFilePtr file = openPortraitDataFile(identityPortraitFileName(id), true);
    if (!file)
        return;
    CNetMessage message;
    buildPortraitDigestMessage(message, id, file->getDigest());
    if (user)
        CNetManager::sendToUser(message, user);
    else
        CNetManager::broadcast(message, nullptr);
}

// Client side of sendPortraitDigest: a cached copy with the same digest is loaded at once, and
// otherwise the file is requested from the host. Either way the portrait ends up loaded from the
// campaign's cache.
void CIdentityManager::onPortraitDigest(CNetMessage& message)
{
    const std::string id = message.readString();
    uint8_t digest[CNetMessage::kDigestSize] = {};
    message.readDigest(digest);
    if (message.isBad() || id.empty())
    {
        logMessage("Bad portrait digest dropped", kLogNetwork, kLogWarning);
        return;
    }
    // The host's file, its server and this cache all name the portrait by the one rule.
    const std::string fileName = identityPortraitFileName(id);
    std::string normalised;
    // The name must already be in normal form, not merely be convertible to it: the same string is
    // used for the cache and for the request, so both have to mean the same file.
    if (!normaliseRelativePath(fileName, normalised) || normalised != fileName)
    {
        logMessage("Refused unsafe path (" + peerTextForLog(id) + ")", kLogNetwork, kLogWarning);
        return;
    }
    CDataFilePtr cached = openPortraitDataFile(fileName, true);
    if (cached && std::equal(digest, digest + CNetMessage::kDigestSize, cached->getDigest()))
    {
        loadPortrait(id, fileName, true);
        return;
    }
    // A missing or changed portrait comes from the host's file server into the campaign's cache, checked
    // against the digest just announced; the finished download loads it (CNetFiles).
    SFileExpectation expectation;
    // The message carries a digest but no size, so the size given here is the upper limit for a
    // portrait.
    expectation.size = kMaxPortraitSize;
    std::copy(digest, digest + CNetMessage::kDigestSize, expectation.digest);
    CNetManager::requestFile("campaign/portraits/" + fileName, false, EFileTransferType::Portrait, "",
                             &expectation);
}

// --- Uploads ------------------------------------------------------------------------------------------

bool CIdentityManager::sendPortraitChunks(const std::string& fileName, const std::string& id)
{
    if (!isSafePortraitName(fileName))
    {
        logMessage("Refused unsafe path (" + fileName + ")", kLogNetwork, kLogWarning);
        return false;
    }
    // The picture comes from the user's own portrait folder or its packs, not from the campaign's.
    CDataFilePtr file = openPortraitDataFile(fileName, false);
    if (!file || file->getSize() == 0 || file->getSize() > kMaxPortraitSize)
    {
        logMessage("Portrait file '" + fileName + "' cannot be sent", kLogNetwork, kLogWarning);
        return false;
    }
    const uint32_t total = file->getSize();
    // Rounds up so that a partial last chunk is counted. If the chunk size were 1000, a file of
    // 2500 bytes would give (2500 + 999) / 1000 = 3 chunks, at offsets 0, 1000 and 2000, the last
    // holding 500 bytes.
    const uint32_t count = (total + kPortraitChunkSize - 1) / kPortraitChunkSize;
    for (uint32_t index = 1; index <= count; ++index)
    {
        const uint32_t offset = (index - 1) * kPortraitChunkSize;
        const uint32_t size = std::min(kPortraitChunkSize, total - offset);
        CNetMessage message("CHPDQ");
        // Index, counted from 1, and count travel as one byte each, so kMaxPortraitSize must never
        // need more than 255 chunks. The order of the fields has to match the reads in
        // onPortraitChunk.
        message.writeByte(uint8_t(index));
        message.writeByte(uint8_t(count));
        message.writeInt(int32_t(total));
        message.writeInt(int32_t(size));
        message.writeString(id);
        message.writeBytes(file->getBuffer() + offset, size);
        CNetManager::sendToHost(message);
    }
    return true;
}

// Host side of sendPortraitChunks: reads one chunk, settles which identity it is for and checks
// that the sender owns it, then leaves the assembling to receivePortraitChunk. The sender's name
// comes from the connection's user and not from the message.
void CIdentityManager::onPortraitChunk(CNetMessage& message, CNetUser& from)
{
    CNetUser* user = CNetManager::asClient(from);
    if (user == nullptr)
        return;
    const std::string& sender = user->getName();
    const uint32_t index = message.readByte();
    const uint32_t count = message.readByte();
    const int32_t total = message.readInt();
    const int32_t size = message.readInt();
    std::string id = message.readString();
    // The bytes are read only when the size is in range, so a negative size is never converted
    // into a huge unsigned one. The null pointer left otherwise drops the chunk below.
    const uint8_t* bytes =
        size > 0 && size <= int32_t(kPortraitChunkSize) ? message.readBytes(uint32_t(size)) : nullptr;
    if (message.isBad() || bytes == nullptr || total <= 0)
    {
        logMessage("Portrait chunk from '" + sender + "' dropped: malformed", kLogNetwork, kLogWarning);
        return;
    }
    // An empty id stands for the sender's active identity. If the sender has none, the id stays
    // empty and the chunk is dropped by the next check.
    if (id.empty())
    {
        const CIdentityEntry* active = findActiveIdentityOfOwner(sender);
        id = active ? active->id : std::string();
    }
    const CIdentityEntry* entry = id.empty() ? nullptr : findIdentity(id);
    if (entry == nullptr || entry->owner != sender)
    {
        logMessage("Portrait chunk from '" + sender + "' dropped: not its identity", kLogNetwork,
                   kLogWarning);
        return;
    }
    receivePortraitChunk(sender, id, index, count, uint32_t(total), bytes, uint32_t(size));
}

// Collects the chunks of an upload, keyed by sender and identity, and stores the portrait when the
// last missing one arrives. Chunk 1 opens the upload and fixes its total and count, which later
// chunks must repeat. The result is true only once the complete portrait has been written to disk;
// false covers refused chunks, a failed write and also a good chunk that leaves others
// outstanding.
bool CIdentityManager::receivePortraitChunk(const std::string& sender, const std::string& id, uint32_t index,
                                            uint32_t count, uint32_t total, const uint8_t* bytes,
                                            uint32_t size)
{
    const auto key = std::make_pair(sender, id);
    auto drop = [&](const char* reason)
    {
        logMessage("Portrait chunk " + std::to_string(index) + " of '" + id + "' from '" + sender +
                       "' dropped: " + reason,
                   kLogNetwork, kLogWarning);
        return false;
    };
    if (total == 0 || total > kMaxPortraitSize)
        return drop("size out of range");
    if (size == 0 || size > kPortraitChunkSize)
        return drop("chunk size out of range");
    // The count must be able to cover the total: with chunks of 1000 bytes, a total of 2500
    // announced in 2 chunks is refused since 2000 < 2500. The product is taken in 64 bits so that
    // it cannot wrap and pass the test.
    if (count == 0 || index == 0 || index > count || uint64_t(count) * kPortraitChunkSize < total)
        return drop("index out of range");
    const uint64_t offset = uint64_t(index - 1) * kPortraitChunkSize;
    // Keeps the final copy inside its buffer. In the same example chunk 3 starts at 2000 and may
    // bring at most 500 bytes.
    if (offset + size > total)
        return drop("beyond the announced size");
    if (index == 1)
    {
        // One upload per user at a time: a new first chunk ends the user's other uploads.
        for (auto it = m_uploads.begin(); it != m_uploads.end();)
            it = it->first.first == sender ? m_uploads.erase(it) : std::next(it);
        // The loop above has also removed an earlier upload under this same key, so a repeated
        // first chunk starts again from a fresh entry instead of being refused as repeated.
        SUpload& upload = m_uploads[key];
        upload.total = total;
        // An empty chunk means "not received yet". That works because chunks of size 0 are refused
        // above.
        upload.chunks.assign(count, {});
        upload.remaining = count;
    }
    auto found = m_uploads.find(key);
    if (found == m_uploads.end())
        return drop("no upload started");
    SUpload& upload = found->second;
    // Equal counts also make the access below valid, as index was checked against count and not
    // against the stored vector.
    if (upload.total != total || upload.chunks.size() != count)
        return drop("does not match the upload");
    if (!upload.chunks[index - 1].empty())
        return drop("repeated");
    upload.chunks[index - 1].assign(bytes, bytes + size);
    --upload.remaining;
    upload.bytes += size;
    // The counter runs across all uploads, so a lower value marks an upload that has waited longer
    // for its next chunk.
    upload.lastChunk = ++m_chunksReceived;
    if (upload.remaining != 0)
    {
        // The sender sends its chunks in order, so when the highest index arrives while others are
        // missing, they are not expected any more and the upload is given up.
        if (index == count)
        {
            m_uploads.erase(found);
            return drop("chunks are missing");
        }
        // Many users each holding an upload one chunk short would hold the host's memory together.
        while (pendingPortraitBytes() > kMaxPendingPortraitBytes)
        {
            // Finds the upload whose latest chunk is oldest. The one being received is left out,
            // so the current sender's progress is not thrown away.
            auto stalest = m_uploads.end();
            for (auto it = m_uploads.begin(); it != m_uploads.end(); ++it)
                if (it->first != key &&
                    (stalest == m_uploads.end() || it->second.lastChunk < stalest->second.lastChunk))
                    stalest = it;
            // Only the current upload is left, so there is nothing more to give up; without this
            // exit the loop would erase an end iterator.
            if (stalest == m_uploads.end())
                break;
            // Logged before the erase, because the names are read from the entry itself.
            logMessage("Portrait upload of '" + stalest->first.second + "' from '" + stalest->first.first +
                           "' given up: the unfinished uploads hold more than " +
                           std::to_string(kMaxPendingPortraitBytes >> 20) + " MB together",
                       kLogNetwork, kLogWarning);
            m_uploads.erase(stalest);
        }
        return false;
    }
    // Each chunk is placed by its index and not by the sizes of those before it, so the order of
    // arrival within the upload does not matter here.
    std::vector<uint8_t> whole(upload.total, 0);
    for (uint32_t chunk = 0; chunk < count; ++chunk)
        std::copy(upload.chunks[chunk].begin(), upload.chunks[chunk].end(),
                  whole.begin() + std::ptrdiff_t(uint64_t(chunk) * kPortraitChunkSize));
    // This ends the life of upload and its chunks, so they must have been copied into whole first.
    // Being erased before the write, the upload is also gone when the write fails, and the sender
    // has to begin again with chunk 1.
    m_uploads.erase(found);
    CDataFile file;
    file.setBuffer(whole.data(), uint32_t(whole.size()));
    const std::string name = identityPortraitFileName(id);
    std::string path;
    if (!joinSafePath(gSession.getCampaignFolder() + "portraits/", name, path, kLogNetwork) ||
        !file.writeToDisk(path))
        return false;
    // Comes after the write because the digest is read from the stored file. The broadcast makes
    // the clients fetch the new portrait, the uploader included.
    sendPortraitDigest(id, nullptr);
    loadPortrait(id, name, true);
    return true;
}

// --- Scripts ------------------------------------------------------------------------------------------

int CIdentityManager::scriptSetPortrait(lua_State* L, const char* function, const std::string& fileName)
{
    // Takes the character from parameter 1, as an id string or a database node, or from the
    // client's current identity when there are no arguments. The picture is fileName or, if that
    // is empty, parameter 2. The change is then stored locally, published by the host or uploaded
    // by a client, depending on the node and the mode.
    const ENetMode mode = gSession.getNetMode();
    if (mode == kNetModeNone)
        return 0;
    const int arguments = scriptArgumentCount(L);
    std::string id;
    CDataBaseNode* node = nullptr;
    // The exact type is tested because lua_isstring would also accept a number.
    if (arguments >= 1 && lua_type(L, 1) == LUA_TSTRING)
    {
        if (mode == kNetModeLocal)
            return failScript("%s: Must use databasenode object as parameter 1 in local mode", function);
        id = lua_tostring(L, 1);
    }
    else if (arguments >= 1)
    {
        node = toDataBaseNode(L, 1);
        if (node == nullptr)
            return failScript("%s: Invalid parameter 1", function);
    }
    else
    {
        if (!CNetManager::isClient() || gCurrentIdentity == nullptr)
            return 0;
        id = gCurrentIdentity->getId();
    }
    std::string picture = fileName;
    if (picture.empty())
    {
        if (lua_type(L, 2) != LUA_TSTRING)
            return failScript("%s: Invalid parameter 2", function);
        picture = lua_tostring(L, 2);
    }
    if (!isSafePortraitName(picture))
    {
        logMessage("Refused unsafe path (" + picture + ")", kLogScript, kLogWarning);
        return failScript("%s: Unable to open specified portrait file", function);
    }
    if (node)
    {
        // A local identity just remembers the picture's name; nothing is copied or sent. In local
        // mode this is the one way to succeed, while in a networked mode other nodes go on under
        // their name as the id.
        if (CLocalIdentity* local = findLocalIdentity(node))
        {
            local->portrait = picture;
            return 0;
        }
        if (mode == kNetModeLocal)
            return failScript("%s: Unable to locate local character specified in parameter 1", function);
        id = node->getName();
    }
    const std::string root = characterListRoot();
    CDataBaseNode* list = root.empty() ? nullptr : gCampaignRoot->findNodeByPath(root, false);
    // The id must be a child of the character list, so a script cannot create a portrait for a
    // character that does not exist.
    if (list == nullptr || id.empty() || list->findChild(id) == nullptr)
        return failScript("%s: Unable to locate character specified in parameter 1", function);
    if (mode == kNetModeHost)
    {
        CDataFilePtr file = openPortraitDataFile(picture, false);
        if (!file)
            return failScript("%s: Unable to open specified portrait file", function);
        std::string path;
        if (joinSafePath(gSession.getCampaignFolder() + "portraits/", identityPortraitFileName(id), path,
                         kLogScript))
            file->writeToDisk(path);
        // The picture has been copied into the campaign folder by now, which is the copy whose
        // digest goes out. The host itself then loads the picture from its own portrait folder.
        sendPortraitDigest(id, nullptr);
        loadPortrait(id, picture, false);
        return 0;
    }
    // The client does not load the picture here: it shows the new portrait once the host has
    // stored it and broadcast its digest.
    if (CNetManager::isClient())
        sendPortraitChunks(picture, id);
    return 0;
}

// Lists one level below base for browsing. Folders are returned as bare names and files with their
// folder in front, so "grunt.png" in "orcs" gives "orcs/grunt.png". A pack "orcs.ppk" shows up as
// a folder "orcs", and listing that name gives the pack's entries.
void CIdentityManager::listPortraitFolder(const std::string& base, const std::string& folder,
                                          std::set<std::string>& files, std::set<std::string>& folders)
{
    std::string path = base;
    if (!folder.empty())
    {
        std::string normalised;
        if (!normaliseRelativePath(folder, normalised))
        {
            logMessage("Refused unsafe path (" + folder + ")", kLogScript, kLogWarning);
            return;
        }
        path += "/" + normalised;
    }
    // If no such folder exists, the name may be that of a pack shown without its extension. If
    // there is no pack either, both sets stay as they were.
    if (!isFolderEntry(path))
    {
        if (fileExists(path + ".ppk"))
            addPackEntries(path + ".ppk", folder, files);
        return;
    }
    for (const std::string& name : visibleEntries(path))
    {
        const std::string full = path + "/" + name;
        if (isFolderEntry(full))
            folders.insert(name);
        else if (hasPackExtension(name))
            folders.insert(name.substr(0, name.size() - 4));
        else if (isImageFileByContent(full))
            files.insert(folder.empty() ? name : folder + "/" + name);
    }
}

// Collects the images at every depth under base into one set, packs included, with names relative
// to base. The folder parameter carries the path walked so far: "orcs/elite.ppk" holding
// "chief.png" adds "chief.png@orcs/elite".
void CIdentityManager::listPortraitFilesRecursive(const std::string& base, const std::string& folder,
                                                  std::set<std::string>& files)
{
    const std::string path = folder.empty() ? base : base + "/" + folder;
    for (const std::string& name : visibleEntries(path))
    {
        const std::string full = path + "/" + name;
        const std::string relative = folder.empty() ? name : folder + "/" + name;
        struct stat info;
        // Links are not followed: a link could lead out of the portrait folder or round in a circle.
        if (lstat(full.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            listPortraitFilesRecursive(base, relative, files);
        else if (hasPackExtension(name))
            addPackEntries(full, relative.substr(0, relative.size() - 4), files);
        else if (S_ISREG(info.st_mode) && isImageFileByContent(full))
            files.insert(relative);
    }
}
