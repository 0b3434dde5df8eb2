// The module manager's messages: the host's announcements of its modules ("MODSR", "MODLR") and a
// client's request to load a module the host did not announce ("MODAQ").
#include "content/ModuleManager.h"

#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"

#include <map>
#include <vector>

namespace
{
// Names and display names longer than this are refused (they name files and icons).
constexpr size_t kMaxModuleNameLength = 255;
// Passed to readCount as the limit for the list of replaced names in a MODSR message, so the
// peer's own count does not alone decide how long handleMODSR keeps reading.
constexpr uint32_t kMaxReplacedNames = 256;

// Requests counted per sender name. The count belongs to the name and not to a connection, and it
// only falls when forgetActivationRequests clears the whole map.
std::map<std::string, int> gActivationRequests;

// A module name from a peer names a cache file, an icon and a change file: it must be usable as a
// single relative path component.
bool isAcceptableModuleName(const std::string& name)
{
    // Comparing with the normalised form refuses a name that normalising would alter instead of
    // quietly using another one. The slash test is still needed, since "a/b" can be a normal
    // relative path and yet has two components.
    std::string normalised;
    return !name.empty() && name.size() <= kMaxModuleNameLength && normaliseRelativePath(name, normalised) &&
           normalised == name && name.find('/') == std::string::npos;
}

// The sender is not used: the session test in applyModuleAnnouncement decides whether an
// announcement counts.
void receiveMODSR(CNetMessage& message, CNetUser&)
{
    CModuleManager::handleMODSR(message);
}

void receiveMODLR(CNetMessage& message, CNetUser&)
{
    CModuleManager::handleMODLR(message);
}

// The sender's name comes from the connected user and not from the message, so a request is
// counted against the user it arrived from.
void receiveMODAQ(CNetMessage& message, CNetUser& sender)
{
    CModuleManager::handleMODAQ(message, sender.getName());
}
} // namespace

void CModuleManager::installMessageHandlers()
{
    CNetManager::setMessageHandler("MODSR", receiveMODSR);
    CNetManager::setMessageHandler("MODLR", receiveMODLR);
    CNetManager::setMessageHandler("MODAQ", receiveMODAQ);
}

// The order of the writes is the message format. handleMODSR reads the same fields in the same
// order, so a change here needs the same change there.
void CModuleManager::buildMODSR(CNetMessage& message, const CModule& record)
{
    message.setCode("MODSR");
    message.writeCString(record.m_name.c_str());
    message.writeInt(record.m_placeholder ? 1 : 0);
    message.writeInt(record.m_size);
    message.writeInt(int32_t(record.m_permission));
    message.writeInt(int32_t(record.m_dataFiles));
    // The receiver skips this value, but it must be written to keep the fields after it in place.
    message.writeInt(record.m_loaded ? 1 : 0);
    message.writeInt(record.m_hasTokens ? 1 : 0);
    // The receiver stores the three digests at kDigestDb, kDigestDb + 1 and kDigestDb + 2, so this
    // order and the slot numbers have to agree.
    for (int slot : {kDigestDb, kDigestClient, kDigestCommon})
        message.writeDigest(record.m_digests[slot].data());
    message.writeInt(int32_t(record.m_replaces.size()));
    for (const std::string& name : record.m_replaces)
        message.writeCString(name.c_str());
    message.writeCString(record.m_displayName.c_str());
}

// Announces one record as it stands now, so callers change the record first. Without a record, or
// when not the host, nothing is sent. A null user selects the general send instead of a single
// recipient.
void CModuleManager::sendMODSR(const std::string& name, CNetUser* user)
{
    const CModule* record = findModule(name);
    if (!record || !CNetManager::isHost())
        return;
    CNetMessage message;
    buildMODSR(message, *record);
    if (user)
        CNetManager::sendToUser(message, user);
    else
        CNetManager::send(message, nullptr);
}

void CModuleManager::sendMODLR(CNetUser* user)
{
    if (!user || !CNetManager::isHost())
        return;
    // Every record goes out, disallowed ones included, since the message carries the permission.
    // MODLR must follow the last of them: on it the client works out which of its modules were not
    // announced.
    for (const auto& [name, record] : modules())
        sendMODSR(name, user);
    CNetMessage message("MODLR");
    CNetManager::sendToUser(message, user);
}

void CModuleManager::sendMODAQ(const std::string& name)
{
    const CModule* record = findModule(name);
    // The client needs a record of its own to ask. Its display name goes along because the host
    // may not have the module and then has no other label for it.
    if (!record || !gSession.isClientMode())
        return;
    CNetMessage message("MODAQ");
    message.writeCString(record->m_name.c_str());
    message.writeCString(record->m_displayName.c_str());
    CNetManager::sendToHost(message);
}

void CModuleManager::handleMODSR(CNetMessage& message)
{
    const std::string name = message.readString();
    const bool placeholder = message.readInt() != 0;
    int32_t size = message.readInt();
    const int32_t permission = message.readInt();
    const int32_t dataFiles = message.readInt();
    message.readInt(); // loaded on the host: not used
    const bool hasTokens = message.readInt() != 0;
    ModuleDigest digests[3] = {};
    for (ModuleDigest& digest : digests)
        message.readDigest(digest.data());
    std::set<std::string> replaces;
    const uint32_t count = message.readCount(kMaxReplacedNames);
    // A message that turns bad ends the loop early, and the set drops repeated names.
    for (uint32_t i = 0; i < count && !message.isBad(); ++i)
        replaces.insert(message.readString());
    const std::string displayName = message.readString();
    // Checked before a record is created or a file requested, as both use the name.
    if (!isAcceptableModuleName(name))
    {
        logMessage("Module announcement refused: unusable module name (" + name + ")", kLogNetwork,
                   kLogWarning);
        return;
    }
    if (size < 0)
        size = 0;
    // Only -1 means disallow; any other number counts as allow. Bits outside EModuleDataFile::All
    // are masked off, so the record never holds a data file flag unknown here.
    applyModuleAnnouncement(name, placeholder, size,
                            permission == -1 ? EModulePermission::Disallow : EModulePermission::Allow,
                            EModuleDataFile(dataFiles & int32_t(EModuleDataFile::All)), hasTokens, digests,
                            replaces, displayName);
}

// Merges one announcement into the client's records. Whether the record existed at the start picks
// the event fired at the end, and a module that becomes disallowed is deactivated in between.
void CModuleManager::applyModuleAnnouncement(const std::string& name, bool placeholder, int32_t size,
                                             EModulePermission permission, EModuleDataFile dataFiles,
                                             bool hasTokens, const ModuleDigest* digests,
                                             const std::set<std::string>& replaces,
                                             const std::string& displayName)
{
    if (!gSession.isClientMode())
        return;
    CModule* record = findModule(name);
    const bool existed = record != nullptr;
    if (placeholder)
    {
        // A placeholder changes nothing but the permission of a module the client already has. For
        // an unknown name it is dropped without an event.
        if (!existed)
            return;
        record->setPermission(permission);
    }
    else
    {
        if (!record)
        {
            record = &createRecord(name);
            record->m_name = name;
            record->m_displayName = displayName.empty() ? name : displayName;
        }
        // Must run before the digests are overwritten below, or the comparison would always
        // succeed. One difference is enough: with an equal db digest and a different client
        // digest, the loop stops at i = 1 and the module no longer counts as installed.
        if (record->m_installed)
        {
            for (int i = 0; i < 3; ++i)
                if (record->m_digests[kDigestDb + i] != digests[i])
                {
                    record->m_installed = false;
                    break;
                }
        }
        // Relies on the installed flag just updated: a copy that still matches is handled as if
        // its thumbnail had arrived, otherwise the picture is requested from the host. Without an
        // installed download service the request is skipped.
        if (permission != EModulePermission::Disallow && !hasModuleThumbnail(name))
        {
            if (record->m_installed)
                onThumbnailReceived(name);
            else if (IModuleDownloads* downloads = moduleDownloadsSeam().get())
                downloads->requestModuleFile("thumbnail.png@" + name, EModuleTransfer::Thumbnail);
        }
        // handleMODLR reads this mark and does not request a module that carries it.
        record->m_announced = true;
        record->m_dataFiles = dataFiles;
        record->setPermission(permission);
        record->m_hasTokens = hasTokens;
        record->m_replaces = replaces;
        record->m_size = size;
        for (int i = 0; i < 3; ++i)
            record->m_digests[kDigestDb + i] = digests[i];
        publishReplacements(*record);
    }
    // Applies to placeholders too. It runs after the record has its new permission and before the
    // event, so handlers see the module already deactivated.
    if (permission == EModulePermission::Disallow)
        deactivateModule(name);
    gModuleManager.fireModuleEvent(existed ? "onModuleUpdated" : "onModuleAdded", name);
}

void CModuleManager::handleMODLR(CNetMessage&)
{
    if (!gSession.isClientMode())
        return;
    // Picks modules the host did not announce, that are disallowed here and have data for players.
    // This depends on the MODSR messages having been handled first.
    std::vector<std::string> requests;
    for (const auto& [name, record] : modules())
        if (!record.m_announced && record.m_permission == EModulePermission::Disallow &&
            record.hasPlayerData())
            requests.push_back(name);
    for (const std::string& name : requests)
        sendMODAQ(name);
    // Loaded only now, when the announcements have already set the permissions.
    loadCampaignModuleState();
}

void CModuleManager::handleMODAQ(CNetMessage& message, const std::string& sender)
{
    const std::string name = message.readString();
    const std::string displayName = message.readString();
    // Refused messages return before the counter, so they do not use up the sender's requests.
    if (message.isBad() || !isAcceptableModuleName(name) || displayName.size() > kMaxModuleNameLength)
    {
        logMessage("Module activation request from '" + sender + "' refused: unusable module name",
                   kLogNetwork, kLogWarning);
        return;
    }
    // Requests 1 to 256 pass. Number 257 is dropped with one warning, and later ones are dropped
    // silently, so a flood of requests does not flood the log.
    if (++gActivationRequests[sender] > kMaxActivationRequestsPerUser)
    {
        if (gActivationRequests[sender] == kMaxActivationRequestsPerUser + 1)
            logMessage("Module activation requests from '" + sender + "' dropped: too many", kLogNetwork,
                       kLogWarning);
        return;
    }
    acceptActivationRequest(name, displayName);
}

void CModuleManager::forgetActivationRequests()
{
    gActivationRequests.clear();
}

// An unknown module gets a placeholder record, so the host can permit a module it does not have.
// The remembered permission applies to it, which is disallow when there is none.
void CModuleManager::acceptActivationRequest(const std::string& name, const std::string& displayName)
{
    if (!gSession.isHosting())
        return;
    CModule* record = findModule(name);
    if (!record)
    {
        record = &createRecord(name);
        record->m_name = name;
        record->m_displayName = displayName.empty() ? name : displayName;
        record->m_dataFiles = EModuleDataFile::All;
        record->m_placeholder = true;
        record->m_permission = rememberedPermission(name);
        setModuleThumbnail(name, nullptr, 0);
        gModuleManager.fireModuleEvent("onModuleAdded", name);
        // Looked up again because script handlers ran during the event: the record may have
        // changed, and a permission they set counts in the test below.
        record = findModule(name);
    }
    // A disallowed request gets no answer here. If the host allows the module later,
    // setModulePermissions sends the announcement.
    if (record && record->m_permission == EModulePermission::Allow)
        sendMODSR(name, nullptr);
}
