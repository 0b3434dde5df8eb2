#include "database/DataBaseReplication.h"
#include "base/Session.h"

#include "base/Log.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "database/FormattedTextWire.h"
#include "database/ModuleRoots.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{
bool sharesWithEverybody()
{
    // Rulesets from 3.0 on share a node with everybody by making it public; older ones by making every
    // user connected at that moment a holder.
    return gSession.getRulesetVersion() >= 3000;
}

// What a "DATDR" says the host did to the node.
enum class EDeleteKind : uint8_t
{
    // The node is taken from the user's view (no longer shared with the user, or its module unloaded).
    Withdrawn = 0,
    // The host deleted the module record: the player's own copy of the module must not bring it back.
    RecordDeleted = 1,
    // The host's answer to the user's own deletion of the node, whether it took it or not: all it sent of
    // the node before was sent before it knew of the deletion, and what it sends afterwards is how it has
    // the node now. It goes to that user alone.
    OwnDeletionAnswered = 2,
};

// A deletion request whose trailing byte has this bit asks the host to answer it.
constexpr uint8_t kDeletionAnswerWanted = 1;

// Flags of the change stamp's byte.
constexpr uint8_t kStampKnownToHost = 1;
constexpr uint8_t kStampAnswersDeletions = 2;
constexpr uint8_t kStampPiece = 4;

// Client: the host answers the owner's deletions (its change stamps say so).
bool gHostAnswersDeletions = false;
// Client: the paths of the nodes the local user deleted and the host has not answered yet, with how many
// deletions of each are unanswered. What the host sent of a node below such a path before it took the
// deletion describes what the user deleted: applying it would make the node again on this copy alone.
std::map<std::string, int> gDeletionsAwaitingAnswer;

// True when path names the node top or a node below it (full paths with their module).
bool isAtOrBelow(const std::string& path, const std::string& top)
{
    const size_t pathAt = path.find('@');
    const size_t topAt = top.find('@');
    const std::string_view pathModule =
        pathAt == std::string::npos ? "" : std::string_view(path).substr(pathAt);
    const std::string_view topModule = topAt == std::string::npos ? "" : std::string_view(top).substr(topAt);
    if (pathModule != topModule)
        return false;
    const std::string_view pathNode = std::string_view(path).substr(0, std::min(pathAt, path.size()));
    const std::string_view topNode = std::string_view(top).substr(0, std::min(topAt, top.size()));
    if (topNode.empty() || pathNode.size() < topNode.size() || pathNode.substr(0, topNode.size()) != topNode)
        return false;
    return pathNode.size() == topNode.size() || pathNode[topNode.size()] == '.';
}

// Client: what the host said of the node at path was sent before it took a deletion of the local user's.
bool precedesOwnDeletion(const std::string& path)
{
    for (const auto& [top, count] : gDeletionsAwaitingAnswer)
        if (isAtOrBelow(path, top))
            return true;
    return false;
}

void sendDeleteMessage(const CDataBaseNode* node, CNetUser* user, const char* code,
                       EDeleteKind kind = EDeleteKind::Withdrawn)
{
    CNetMessage message(code);
    message.writeString(node->getFullPath(true));
    // The kind follows only when it says more than a withdrawal: a reader that stops after the path takes
    // every "DATDR" as one.
    if (kind != EDeleteKind::Withdrawn)
        message.writeByte(uint8_t(kind));
    CNetManager::send(message, user);
}

// The module record deleted on the host reaches the users that hold it or see it as public.
bool entitledToModuleRecord(const CDataBaseNode* node, const CNetUser* user)
{
    return node->isPublic() || node->isHolder(user);
}

bool ownedByLocalUser(const CDataBaseNode* node)
{
    CNetUser* local = CNetUser::getLocalUser();
    return local && node->getOwner() == local;
}

// Children as they are now; a handler may add or delete children while the walk runs.
std::vector<CDataBaseNode*> snapshotChildren(const CDataBaseNode* node)
{
    return node->children();
}

void dropMessage(const CNetMessage& message, const char* why)
{
    logMessage("Dropped message " + message.getCode() + ": " + why, kLogNetwork, kLogWarning);
}

// A refusal of what a user sent about a node: the line names the user and the path the message gave.
void dropMessageFrom(const CNetMessage& message, const CNetUser* sender, const char* why,
                     const std::string& path)
{
    logMessage("Dropped message " + message.getCode() + " from '" + peerTextForLog(sender->getName()) +
                   "': " + why + " (" + peerTextForLog(path) + ")",
               kLogNetwork, kLogWarning);
}
} // namespace

// --- sending ---

void CDataBaseNode::writeNetHeader(CNetMessage& message) const
{
    message.writeString(getFullPath(true));
    message.writeByte(uint8_t(getValueType()));
    message.writeString(m_owner ? m_owner->getName() : std::string());
    message.writeInt(m_public ? 1 : 0);
}

void IDataBaseValue::sendToUser(CNetUser* user) const
{
    CDataBaseNode* node = getNode();
    if (!node)
        return;
    CNetMessage message("DATAR");
    node->writeNetHeader(message);
    writeNetPayload(message);
    if (node->isValueSendStamped())
        writeChangeStamp(message, node->stampValueSend());
    CNetManager::send(message, user);
}

void writeChangeStamp(CNetMessage& message, const SChangeStamp& stamp, const SValuePiece* piece)
{
    message.writeInt(int32_t(stamp.number));
    message.writeByte(uint8_t((stamp.knownToHost ? kStampKnownToHost : 0) |
                              (stamp.answersDeletions ? kStampAnswersDeletions : 0) |
                              (piece ? kStampPiece : 0)));
    if (piece)
    {
        message.writeDword(piece->offset);
        message.writeDword(piece->total);
    }
}

void forgetDeletionsAwaitingAnswer()
{
    gHostAnswersDeletions = false;
    gDeletionsAwaitingAnswer.clear();
}

bool CDataBaseNode::isValueSendStamped() const
{
    return !CNetManager::isHost() || m_owner != nullptr;
}

SChangeStamp CDataBaseNode::stampValueSend()
{
    SChangeStamp stamp;
    if (CNetManager::isHost())
    {
        stamp.number = getOwnerChangeNumber();
        stamp.answersDeletions = true;
        return stamp;
    }
    if (ownedByLocalUser(this))
    {
        stamp.number = getOwnerChangeNumber() + 1;
        setOwnerChangeNumber(stamp.number);
        m_changeUnconfirmed = true;
    }
    stamp.knownToHost = m_knownToHost;
    m_knownToHost = true;
    return stamp;
}

int CDataBaseNode::sendToUser(CNetUser* user, bool headerOnly)
{
    if (m_dead || m_removing || m_insideDeletion || !CNetManager::isNetworked())
        return 0;
    // A standalone tree (a client's local character) is its own database: none of its paths name a node
    // of the session's.
    if (m_root != gCampaignRoot && findModuleNameOfRoot(m_root) == nullptr && this != gCampaignRoot)
        return 0;
    bool host = CNetManager::isHost();
    if (host && user && !CNetManager::isConnectedUser(user))
        return -1;
    // The host takes a change only from the node's owner: a client keeps to itself what it does not own
    // (a list's data source it made for its own view, say), but still sends the children it owns.
    const bool sendsSelf = host || ownedByLocalUser(this);
    CNodeBusy busy(this);
    if (host && !m_public)
    {
        // Record who has the node now.
        if (user)
            addHolder(user->getName(), EAccessFlags::NoSend);
        else if (sharesWithEverybody())
            setPublic(true, EAccessFlags::NoSend);
        else
        {
            // Whoever is present gets it: no give to any of them.
            CNetUser::CNoGiveScope everyone;
            for (CNetUser* connected : CNetManager::getConnectedUsers())
                addHolder(connected->getName(), EAccessFlags::NoSend);
        }
        if (m_dead)
            return 0;
    }
    if (sendsSelf && m_value && !headerOnly)
    {
        m_value->sendToUser(user);
    }
    else if (sendsSelf)
    {
        CNetMessage message("DATAR");
        writeNetHeader(message);
        CNetManager::send(message, user);
        if (!host)
            m_knownToHost = true;
    }
    for (CDataBaseNode* child : snapshotChildren(this))
    {
        CNodeBusy childBusy(child);
        if (!child->m_dead && child->m_parent == this)
            child->sendToUser(user, headerOnly);
    }
    return 0;
}

void CDataBaseNode::sendToHolders(CNetUser* skip, bool headerOnly)
{
    if (!CNetManager::isHost() || m_dead)
        return;
    CNodeBusy busy(this);
    std::vector<CNetUser*> targets = m_public ? CNetManager::getConnectedUsers() : getHolders();
    for (CNetUser* user : targets)
    {
        if (user == skip || m_dead)
            continue;
        sendToUser(user, headerOnly);
    }
}

void CDataBaseNode::sendToUserIfEntitled(CNetUser* user)
{
    if (m_dead || !user)
        return;
    if (m_public || isHolder(user))
    {
        sendToUser(user, false);
        return;
    }
    CNodeBusy busy(this);
    for (CDataBaseNode* child : snapshotChildren(this))
    {
        CNodeBusy childBusy(child);
        if (!child->m_dead && child->m_parent == this)
            child->sendToUserIfEntitled(user);
    }
}

void CDataBaseNode::sendToAllEntitledUsers()
{
    if (!CNetManager::isHost())
        return;
    for (CNetUser* user : CNetManager::getConnectedUsers())
    {
        sendToUserIfEntitled(user);
        // Records the campaign's saved changes deleted stay deleted on the players' copies too.
        if (m_moduleFlags && !m_dead)
            sendDeletedRecordsToUser(user);
    }
}

void sendDatabaseToUser(CNetUser* user)
{
    if (!CNetManager::isHost() || !user)
        return;
    gCampaignRoot->sendToUserIfEntitled(user);
    std::vector<CDataBaseNode*> roots;
    for (const auto& [name, root] : gModuleRoots)
        roots.push_back(root);
    for (CDataBaseNode* root : roots)
    {
        root->sendToUserIfEntitled(user);
        if (!root->isDead())
            root->sendDeletedRecordsToUser(user);
    }
}

void CDataBaseNode::sendDeletedRecordsToUser(CNetUser* user)
{
    if (m_dead || !user || !CNetManager::isHost() || !CNetManager::isConnectedUser(user))
        return;
    for (const CDataBaseNode* hidden : getRemovedChildren())
        if (entitledToModuleRecord(hidden, user))
            sendDeleteMessage(hidden, user, "DATDR", EDeleteKind::RecordDeleted);
    CNodeBusy busy(this);
    for (CDataBaseNode* child : snapshotChildren(this))
    {
        CNodeBusy childBusy(child);
        if (!child->m_dead && child->m_parent == this)
            child->sendDeletedRecordsToUser(user);
    }
}

void CDataBaseNode::sendDelete(CNetUser* sender)
{
    if (m_insideDeletion || !CNetManager::isNetworked())
        return;
    if (m_moduleFlags)
    {
        // A module's unload withdraws its data from every user itself; a client keeps module data to itself.
        if (!CNetManager::isHost() || isUnloadingModuleData())
            return;
        for (CNetUser* user : CNetManager::getConnectedUsers())
            if (user != sender && entitledToModuleRecord(this, user))
                sendDeleteMessage(this, user, "DATDR", EDeleteKind::RecordDeleted);
        return;
    }
    if (CNetManager::isHost())
    {
        sendDeleteToConnectedUsersExcept(sender);
        return;
    }
    if (!ownedByLocalUser(this))
        return;
    // The host answers the deletion (a host that stops after the path does not): until then, what it sends
    // of the node was sent before it knew of the deletion, and is not taken.
    const std::string path = getFullPath(true);
    CNetMessage message("DATDQ");
    message.writeString(path);
    message.writeByte(kDeletionAnswerWanted);
    CNetManager::send(message, nullptr);
    if (gHostAnswersDeletions)
        ++gDeletionsAwaitingAnswer[path];
}

void CDataBaseNode::sendDeleteToUser(CNetUser* user)
{
    if (!user || m_dead)
        return;
    if (m_public || isHolder(user))
    {
        if (CNetManager::isConnectedUser(user))
            sendDeleteMessage(this, user, "DATDR");
        return;
    }
    for (CDataBaseNode* child : snapshotChildren(this))
        child->sendDeleteToUser(user);
}

void CDataBaseNode::sendDeleteToAllUsers()
{
    if (!CNetManager::isHost())
        return;
    for (CNetUser* user : CNetManager::getConnectedUsers())
        sendDeleteToUser(user);
}

void CDataBaseNode::sendDeleteToConnectedUser(CNetUser* user)
{
    if (CNetManager::isHost() && CNetManager::isConnectedUser(user))
        sendDeleteMessage(this, user, "DATDR");
}

void CDataBaseNode::sendDeleteToConnectedUsersExcept(CNetUser* except)
{
    if (!CNetManager::isHost())
        return;
    for (CNetUser* user : CNetManager::getConnectedUsers())
        if (user != except)
            sendDeleteMessage(this, user, "DATDR");
}

// --- receiving ---

namespace
{
struct SNodeHeader
{
    std::string path;
    int type = 0;
    std::string owner;
    bool isPublic = false;
};

// On the host (a sender given) a refusal names the user and the path.
bool readHeader(CNetMessage& message, SNodeHeader& header, const CNetUser* sender)
{
    header.path = message.readString();
    header.type = int8_t(message.readByte());
    header.owner = message.readString();
    header.isPublic = message.readInt() != 0;
    if (message.isBad())
    {
        if (sender)
            dropMessageFrom(message, sender, "the node header is incomplete", header.path);
        else
            dropMessage(message, "the node header is incomplete");
        return false;
    }
    if (header.type < 0 || header.type == kValueNoType || header.type > kValueWindowReference)
    {
        if (sender)
            dropMessageFrom(message, sender, "unknown value type", header.path);
        else
            dropMessage(message, "unknown value type");
        return false;
    }
    return true;
}

// A path that names a module database whose root does not exist: a peer may not make one appear.
bool namesUnknownModule(const std::string& path)
{
    size_t at = path.find('@');
    if (at == std::string::npos)
        return false;
    std::string module = path.substr(at + 1);
    if (module.empty() || module == "*")
        return false;
    return CModuleRoots::getModuleRootNode(module, false, true) == nullptr;
}

// The connected users that hold the node or see it because it is public.
std::vector<CNetUser*> entitledUsers(const CDataBaseNode* node)
{
    std::vector<CNetUser*> users;
    for (CNetUser* user : CNetManager::getConnectedUsers())
        if (node->isPublic() || node->isHolder(user))
            users.push_back(user);
    return users;
}

bool contains(const std::vector<CNetUser*>& users, const CNetUser* user)
{
    return std::find(users.begin(), users.end(), user) != users.end();
}

// A node of a subtree whose public flag a received flag changes, with the users who saw it before.
struct SPublicChange
{
    CDataBaseNode* node;
    std::vector<CNetUser*> entitledBefore;
};

// The topmost nodes of the subtree whose public flag differs from the flag (setPublic brings each of
// their subtrees in line with it); each is kept alive until the changes have been sent.
void collectPublicChanges(CDataBaseNode* node, bool flag, std::vector<SPublicChange>& out,
                          std::vector<std::unique_ptr<CNodeBusy>>& guards)
{
    if (node->isPublic() != flag)
    {
        guards.push_back(std::make_unique<CNodeBusy>(node));
        out.push_back({node, entitledUsers(node)});
        return;
    }
    for (CDataBaseNode* child : node->children())
        collectPublicChanges(child, flag, out, guards);
}

CDataBaseNode* findFromCampaignRoot(const std::string& path)
{
    if (namesUnknownModule(path))
        return nullptr;
    return gCampaignRoot->findNodeByPath(path, false);
}

// The node a request or delete message names by its path; a message without a path is dropped.
CDataBaseNode* readNamedNode(CNetMessage& message)
{
    std::string path = message.readString();
    if (message.isBad())
    {
        dropMessage(message, "the path is missing");
        return nullptr;
    }
    return findFromCampaignRoot(path);
}
} // namespace

namespace
{
// What each user's changes added to the node data in this session, by user name.
std::map<std::string, long long> gNodeDataWritten;

// The bytes of the value's "DATAR" payload as it stands.
size_t currentPayloadSize(const IDataBaseValue* value)
{
    if (!value)
        return 0;
    // A text is measured as it is: written into a message, a text too long for one would count nothing.
    if (value->getTypeId() == kValueString)
    {
        const std::string& text = static_cast<const CStringValue*>(value)->getValue();
        return strnlen(text.data(), text.size()) + 1;
    }
    CNetMessage current("DATAR");
    value->writeNetPayload(current);
    return current.getPayloadLength();
}

// Counts the change's growth of the node's value against the sender's quota; false (logged) when it
// would pass it. A piece of a text that more pieces follow is only checked: the text counts once, whole,
// with its last piece.
bool chargeNodeData(const CDataBaseNode* node, size_t payloadSize, const CNetUser* sender, bool commit)
{
    const long long growth = (long long)payloadSize - (long long)currentPayloadSize(node->getValue());
    long long& written = gNodeDataWritten[sender->getName()];
    if (growth > 0 && written + growth > kMaxNodeDataPerUser)
    {
        logMessage("Dropped message DATAR from '" + sender->getName() + "': its node data would pass " +
                       std::to_string(kMaxNodeDataPerUser >> 20) + " MB written in this session (" +
                       node->getFullPath(true) + ")",
                   kLogNetwork, kLogWarning);
        return false;
    }
    if (commit)
        written = std::max(0ll, written + growth);
    return true;
}

// What a copy of the message shows of the payload, read without storing anything.
struct SPayloadProbe
{
    bool whole = false;
    size_t size = 0; // bytes of the payload
    bool stamped = false;
    SChangeStamp stamp;
    // A piece of a value sent in several messages, and where it lies.
    bool isPiece = false;
    SValuePiece piece;
};

// Reads the payload on a copy of the message, storing nothing: a formatted text's chunk only as far as its
// form (a chunk means nothing before its last one, and its XML is read only then, on the node); the small
// values of other types on a scratch value. The change stamp after the payload is read when it is there.
SPayloadProbe probePayload(const CNetMessage& message, int type)
{
    SPayloadProbe result;
    CNetMessage probe(message);
    const size_t start = probe.getReadPosition();
    if (type == kValueFormattedText)
    {
        uint8_t final = 0;
        std::string chunk;
        result.whole = readFormattedTextChunk(probe, final, chunk);
    }
    else
    {
        std::unique_ptr<IDataBaseValue> scratch(createValueOfType(type, nullptr));
        if (!scratch)
        {
            result.whole = true;
            result.size = probe.getPayloadLength() - start;
            return result;
        }
        result.whole = scratch->readNetMessage(probe) && !probe.isBad();
    }
    if (!result.whole)
        return result;
    result.size = probe.getReadPosition() - start;
    if (probe.isAtEnd())
        return result;
    const uint32_t number = uint32_t(probe.readInt());
    const uint8_t flags = probe.readByte();
    if (probe.isBad())
        return result;
    result.stamped = true;
    result.stamp.number = number;
    result.stamp.knownToHost = (flags & kStampKnownToHost) != 0;
    result.stamp.answersDeletions = (flags & kStampAnswersDeletions) != 0;
    if (flags & kStampPiece)
    {
        result.piece.offset = probe.readDword();
        result.piece.total = probe.readDword();
        // A piece that does not say where it lies is no part of anything.
        result.whole = !probe.isBad();
        result.isPiece = true;
    }
    return result;
}

// True when change number a comes after b (the numbers wrap).
bool isLaterChange(uint32_t a, uint32_t b)
{
    return int32_t(a - b) > 0;
}
} // namespace

void forgetNodeDataWritten()
{
    gNodeDataWritten.clear();
}

void onNetNodeUpdate(CNetMessage& message, CNetUser* sender)
{
    bool host = CNetManager::isHost();
    if (!CNetManager::isNetworked() || (host && !sender))
        return;
    SNodeHeader header;
    if (!readHeader(message, header, host ? sender : nullptr))
        return;
    // The host sent this before it took the local user's deletion of the node: the node is gone on every
    // copy once it has.
    if (!host && precedesOwnDeletion(header.path))
        return;
    // The host's refusals name the user and the path the message gave.
    auto refuse = [&](const char* why)
    {
        if (host)
            dropMessageFrom(message, sender, why, header.path);
        else
            dropMessage(message, why);
    };
    // A client may not make the host grow a database for a module that the host has not loaded.
    if (host && namesUnknownModule(header.path))
    {
        refuse("the node lies in a module that is not loaded");
        return;
    }
    // The payload's form is checked on a copy first, without interpreting the value (that waits for the
    // checks of node, owner and size): a malformed message must not leave behind the nodes that its path
    // would have created.
    const bool headerOnly = message.isAtEnd();
    SPayloadProbe probe;
    if (header.type != kValueNone && !headerOnly)
    {
        probe = probePayload(message, header.type);
        if (!probe.whole)
        {
            refuse("the value is incomplete");
            return;
        }
    }
    // An owner's change of a node the host had, for a node the host no longer has: the host deleted it
    // while the change was on its way, and the owner took the deletion after sending it.
    const bool crossedDeletion =
        host && probe.stamped && probe.stamp.knownToHost && !findFromCampaignRoot(header.path);
    CDataBaseNode* node = gCampaignRoot->findOrCreateNode(
        header.path, false, header.type, host ? sender : nullptr, kNotifyDefault | kNotifyInternal);
    if (!node)
    {
        refuse("the node cannot be found or made there");
        return;
    }
    if (node->getValueType() != header.type)
    {
        refuse("the value type does not match the node's");
        return;
    }
    // The host took the node from the sender, or gave it back to her, while her change was on its way:
    // the ordinary race of the two, not a stranger's message. The give brought her the host's copy.
    auto refuseCrossing = [&](const char* what)
    {
        logMessage("Dropped message DATAR from '" + peerTextForLog(sender->getName()) +
                       "': sent before the host's " + what + " of the node reached the sender (" +
                       peerTextForLog(header.path) + ")",
                   kLogNetwork, kLogNotice);
        if (IDataBaseValue* value = node->getValue())
            value->dropPendingChunks();
    };
    if (host && node->getOwner() != sender)
    {
        if (node->getFormerOwner() == sender)
            refuseCrossing("take");
        else
            refuse("the sender does not own the node");
        return;
    }
    if (host && probe.stamped && node->precedesGive(probe.stamp.number))
    {
        refuseCrossing("give");
        return;
    }
    CNodeBusy busy(node);

    // The owner's change is taken as seen whether or not its value is stored: the owner does not wait
    // for it any longer.
    if (host && probe.stamped)
        node->setOwnerChangeNumber(probe.stamp.number);
    CNetUser* local = host ? nullptr : CNetUser::getLocalUser();
    const bool ownedBefore = !host && ownedByLocalUser(node);
    const bool ownedAfter = !host && local && header.owner == local->getName();
    // The owner's own change that the host has not applied yet is newer than this value: it stays, and the
    // host applies it after this one everywhere else. A value that takes the node from the owner is taken.
    const bool ownChangePending = ownedBefore && ownedAfter && probe.stamped &&
                                  isLaterChange(node->getOwnerChangeNumber(), probe.stamp.number);
    if (!host)
        node->setKnownToHost();
    if (!host && probe.stamped && probe.stamp.answersDeletions)
        gHostAnswersDeletions = true;
    const bool carriesValue = header.type != kValueNone && !headerOnly;
    // A part of a value sent in several messages that is not taken ends that value: the parts taken before
    // it would otherwise stand before the next value's.
    auto dropUnfinishedValue = [node]
    {
        if (IDataBaseValue* value = node->getValue())
            value->dropPendingChunks();
    };
    // A piece of a value that more pieces follow: the value changes with its last piece.
    const bool morePieces = probe.isPiece && uint64_t(probe.piece.offset) + probe.size <= probe.piece.total;
    if (host && carriesValue &&
        !chargeNodeData(node, probe.size + node->getValue()->getPendingBytes(), sender, !morePieces))
    {
        dropUnfinishedValue();
        return;
    }
    if (carriesValue && ownChangePending)
        dropUnfinishedValue();
    if (carriesValue && !ownChangePending)
    {
        // The readers store nothing until the whole value was read.
        IDataBaseValue* value = node->getValue();
        const bool read =
            probe.isPiece ? value->readNetPiece(message, probe.piece) : value->readNetMessage(message);
        if (!read || message.isBad())
        {
            refuse("the value is incomplete");
            return;
        }
        // A part of a value sent in several messages: the value changes with its last part.
        if (!node->isDead() && node->getValue() && node->getValue()->isAwaitingChunks())
            return;
    }
    if (node->isDead())
        return;
    // Marked only once the message proved whole: a module node marked as changed at run time is merely
    // unmarked by its next removal, so a malformed message must not mark it.
    if (node->getModuleFlags())
        for (CDataBaseNode* at = node; at && !at->isRoot(); at = at->getParent())
            at->setModuleFlags(at->getModuleFlags() | kModuleRuntime);

    // The flag is applied also when the node's own flag already equals it: children whose flags differ
    // are brought in line.
    std::vector<SPublicChange> changes;
    std::vector<std::unique_ptr<CNodeBusy>> changeGuards;
    if (host)
    {
        if (sharesWithEverybody() && node->getOwner() && sender)
        {
            collectPublicChanges(node, header.isPublic, changes, changeGuards);
            node->setPublic(header.isPublic, EAccessFlags::NoSend);
        }
    }
    else
    {
        if (sharesWithEverybody())
            node->setPublic(header.isPublic, EAccessFlags::NoSend);
        node->setOwner(ownedAfter ? local : nullptr, true, false);
        // Taking the node over, the owner numbers its changes on from the host's count.
        if (ownedAfter && probe.stamped &&
            (!ownedBefore || isLaterChange(probe.stamp.number, node->getOwnerChangeNumber())))
            node->setOwnerChangeNumber(probe.stamp.number);
        // The host holds the owner's latest change, or the node is no longer hers: nothing waits for it.
        if (!ownChangePending && (probe.stamped || !ownedAfter))
            node->clearChangeWaits();
        if (node->getModuleFlags() || header.path.find('@') != std::string::npos)
            CModuleRoots::forgetHostDeletedRecord(header.path);
    }
    if (node->isDead())
        return;

    if (ownChangePending)
    {
        // Asked again after a reconnection, the host still lacks the owner's latest change: it was lost
        // with the old connection, and goes again.
        if (node->isAwaitingResync())
        {
            node->clearChangeWaits();
            if (IDataBaseValue* value = node->getValue())
                value->sendToUser(nullptr);
        }
        return;
    }
    node->notifyValueChanged(1, kNotifyDefault);
    if (!host || node->isDead())
        return;
    bool nodeChanged = !changes.empty() && changes.front().node == node;
    if (!nodeChanged)
        node->sendToHolders(sender, headerOnly);
    // The host made the node again from the owner's change, which crossed its deletion: the owner has
    // deleted it meanwhile and gets it back as every other copy now has it.
    if (crossedDeletion && !headerOnly && !node->isDead())
        node->sendToUser(sender, false);
    // Where a flag changed: users who now see the changed subtree get all of it (a header would leave them
    // an empty structure), users who no longer see it are told to drop it, and the others get the change
    // (with the node's own change when that was the node; below it, unless the node's send carried it).
    for (const SPublicChange& change : changes)
    {
        CDataBaseNode* changed = change.node;
        if (changed->isDead() || node->isDead())
            continue;
        std::vector<CNetUser*> entitledAfter = entitledUsers(changed);
        for (CNetUser* user : CNetManager::getConnectedUsers())
        {
            if (user == sender || changed->isDead())
                continue;
            bool before = contains(change.entitledBefore, user);
            bool after = contains(entitledAfter, user);
            if (after && !before)
                changed->sendToUser(user, false);
            else if (after && changed == node)
                node->sendToUser(user, headerOnly);
            else if (after && !node->isPublic() && !node->isHolder(user))
                changed->sendToUser(user, true);
            else if (!after && before)
                sendDeleteMessage(changed, user, "DATDR");
        }
    }
}

void onNetNodeRequest(CNetMessage& message, CNetUser* sender)
{
    if (!sender)
        return;
    CDataBaseNode* node = readNamedNode(message);
    if (node && node->getOwner() == sender)
        node->sendToUser(sender, false);
}

void onNetNodeDeleteRequest(CNetMessage& message, CNetUser* sender)
{
    if (!sender)
        return;
    const std::string path = message.readString();
    if (message.isBad())
    {
        dropMessage(message, "the path is missing");
        return;
    }
    const bool answerWanted = !message.isAtEnd() && (message.readByte() & kDeletionAnswerWanted) != 0;
    CDataBaseNode* node = findFromCampaignRoot(path);
    if (node && !node->isRoot() && node->getOwner() == sender)
    {
        CNodeBusy busy(node);
        node->remove(ERemoveFlags::Send, kNotifyDefault, sender);
    }
    if (!answerWanted || !CNetManager::isConnectedUser(sender))
        return;
    // The owner deleted the node on her copy at once, and what the host sent her of it meanwhile does not
    // count there: she learns that the host has taken the deletion, and where the host keeps the node (it
    // was no longer hers when the deletion came), she gets it back as the host has it.
    CNetMessage answer("DATDR");
    answer.writeString(path);
    answer.writeByte(uint8_t(EDeleteKind::OwnDeletionAnswered));
    CNetManager::send(answer, sender);
    CDataBaseNode* kept = findFromCampaignRoot(path);
    if (kept && !kept->isRoot())
        kept->sendToUserIfEntitled(sender);
}

void onNetNodeDelete(CNetMessage& message, CNetUser* /*sender*/)
{
    std::string path = message.readString();
    if (message.isBad())
    {
        dropMessage(message, "the path is missing");
        return;
    }
    const EDeleteKind kind = message.isAtEnd() ? EDeleteKind::Withdrawn : EDeleteKind(message.readByte());
    if (kind == EDeleteKind::OwnDeletionAnswered)
    {
        // The node went on this copy when the local user deleted it; what is here now is newer.
        auto waiting = gDeletionsAwaitingAnswer.find(path);
        if (waiting != gDeletionsAwaitingAnswer.end() && --waiting->second <= 0)
            gDeletionsAwaitingAnswer.erase(waiting);
        return;
    }
    if (kind == EDeleteKind::RecordDeleted)
        CModuleRoots::noteHostDeletedRecord(path);
    // Sent before the host took the local user's own deletion: whatever is at the path now is newer.
    if (precedesOwnDeletion(path))
        return;
    CDataBaseNode* node = findFromCampaignRoot(path);
    // What the host takes back goes whole, also from a module the player has loaded from her own files:
    // hidden, or kept for those files, it would go on showing the host's values that the host no longer
    // has. A client never reverts module data, so there is nothing to hide it for.
    if (node && !node->isRoot())
        node->remove(ERemoveFlags::Force, kNotifyDefault);
}

namespace
{
// The database handlers take the sending client's user; none for what comes from the host.
template <void (*Handler)(CNetMessage&, CNetUser*)> void fromSender(CNetMessage& message, CNetUser& sender)
{
    Handler(message, CNetManager::asClient(sender));
}
} // namespace

namespace
{
// Client: asks the host for every node of the local owner whose change it has not been seen to hold; the
// answer says whether the change was lost (see onNetNodeUpdate).
void askForUnconfirmedChanges(CDataBaseNode* node, CNetUser* local)
{
    if (node->getOwner() == local && node->hasUnconfirmedChange() && node->getValue() && !node->isDead())
    {
        node->setAwaitingResync(true);
        CNetMessage request("DATAQ");
        request.writeString(node->getFullPath(true));
        CNetManager::send(request, nullptr);
    }
    for (CDataBaseNode* child : node->children())
        askForUnconfirmedChanges(child, local);
}

} // namespace

// What was sent on the lost connection may never have reached the host, and its answers may be lost too.
// A node made again under a deleted path since is newer than the deletion, which is forgotten.
void askAgainAfterReconnection()
{
    if (CNetManager::isHost() || !CNetManager::isNetworked())
        return;
    for (auto it = gDeletionsAwaitingAnswer.begin(); it != gDeletionsAwaitingAnswer.end();)
    {
        if (findFromCampaignRoot(it->first))
        {
            it = gDeletionsAwaitingAnswer.erase(it);
            continue;
        }
        CNetMessage message("DATDQ");
        message.writeString(it->first);
        message.writeByte(kDeletionAnswerWanted);
        CNetManager::send(message, nullptr);
        // One answer comes for the deletion asked again; one that was on its way before ends the wait as
        // well.
        it->second = 1;
        ++it;
    }
    CNetUser* local = CNetUser::getLocalUser();
    if (!local)
        return;
    askForUnconfirmedChanges(gCampaignRoot, local);
    for (const auto& [name, root] : gModuleRoots)
        askForUnconfirmedChanges(root, local);
}

void registerDatabaseMessageHandlers()
{
    CNetManager::addReconnectHandler(askAgainAfterReconnection);
    CNetManager::setMessageHandler("DATAR", fromSender<onNetNodeUpdate>);
    CNetManager::setMessageHandler("DATAQ", fromSender<onNetNodeRequest>);
    CNetManager::setMessageHandler("DATDQ", fromSender<onNetNodeDeleteRequest>);
    CNetManager::setMessageHandler("DATDR", fromSender<onNetNodeDelete>);
}

// --- number and string payloads ---

void CNumberValue::writeNetPayload(CNetMessage& message) const
{
    message.writeFloat(m_value);
}

bool CNumberValue::readNetMessage(CNetMessage& message)
{
    float value = message.readFloat();
    if (message.isBad())
        return false;
    setValue(value, true);
    return true;
}

void CStringValue::writeNetPayload(CNetMessage& message) const
{
    message.writeString(m_value);
}

bool CStringValue::readNetMessage(CNetMessage& message)
{
    std::string value = message.readString();
    if (message.isBad())
        return false;
    setValue(value, false);
    return true;
}

namespace
{
// The pieces received of texts whose last piece has not come, by the value they are for. Rare and short
// lived: kept beside the values rather than in every one of them.
std::unordered_map<const CStringValue*, std::string> gStringPieces;
// The bytes a "DATAR" needs after the payload for the change stamp.
constexpr size_t kChangeStampSize = 5;
} // namespace

void CStringValue::sendToUser(CNetUser* user) const
{
    CDataBaseNode* node = getNode();
    if (!node)
        return;
    CNetMessage message("DATAR");
    node->writeNetHeader(message);
    // The text ends at its first NUL on the wire, as writeString ends it (looked for only in a long one).
    const size_t used = message.getPayloadLength() + 1 + kChangeStampSize;
    const size_t room = used < CNetMessage::kMaxPayload ? CNetMessage::kMaxPayload - used : 0;
    const size_t length = m_value.size() <= room ? m_value.size() : strnlen(m_value.data(), m_value.size());
    if (length <= room)
    {
        writeNetPayload(message);
        if (node->isValueSendStamped())
            writeChangeStamp(message, node->stampValueSend());
        CNetManager::send(message, user);
        return;
    }
    if (length > kMaxPiecedLength)
    {
        logMessage("String value of " + node->getFullPath(true) + " not sent: its " + std::to_string(length) +
                       " bytes pass the " + std::to_string(kMaxPiecedLength >> 20) + " MB a peer takes",
                   kLogNetwork, kLogWarning);
        return;
    }
    // Every piece carries the change's stamp; the host's stamp says nothing to a node without an owner.
    const SChangeStamp stamp = node->stampValueSend();
    SValuePiece piece;
    piece.total = uint32_t(length);
    for (size_t start = 0; start < length; start += kPieceSize)
    {
        const size_t size = std::min(kPieceSize, length - start);
        piece.offset = uint32_t(start);
        CNetMessage part("DATAR");
        node->writeNetHeader(part);
        part.writeString(m_value.substr(start, size));
        writeChangeStamp(part, stamp, &piece);
        CNetManager::send(part, user);
    }
}

bool CStringValue::readNetPiece(CNetMessage& message, const SValuePiece& piece)
{
    std::string text = message.readString();
    if (message.isBad())
    {
        dropPendingChunks();
        return false;
    }
    // The first piece begins the text anew; every other one continues what came before it.
    if (piece.offset == 0)
        dropPendingChunks();
    const size_t received = getPendingBytes();
    const char* fault = nullptr;
    if (piece.total > kMaxPiecedLength)
        fault = "longer than a peer takes";
    else if (piece.offset != received)
        fault = "a piece does not follow the ones before it";
    else if (uint64_t(piece.offset) + text.size() > piece.total)
        fault = "a piece runs past its end";
    if (fault)
    {
        CDataBaseNode* node = getNode();
        logMessage("String value of " + (node ? node->getFullPath(true) : std::string("a node")) + " in " +
                       std::to_string(piece.total) + " bytes dropped: " + fault,
                   kLogNetwork, kLogWarning);
        dropPendingChunks();
        return false;
    }
    if (piece.offset + text.size() < piece.total)
    {
        gStringPieces[this] += text;
        return true;
    }
    std::string whole;
    if (auto pending = gStringPieces.find(this); pending != gStringPieces.end())
    {
        whole.swap(pending->second);
        gStringPieces.erase(pending);
    }
    whole += text;
    swapValue(whole, false);
    return true;
}

size_t CStringValue::getPendingBytes() const
{
    if (gStringPieces.empty())
        return 0;
    auto pending = gStringPieces.find(this);
    return pending == gStringPieces.end() ? 0 : pending->second.size();
}

bool CStringValue::isAwaitingChunks() const
{
    return !gStringPieces.empty() && gStringPieces.count(this) != 0;
}

void CStringValue::dropPendingChunks()
{
    if (!gStringPieces.empty())
        gStringPieces.erase(this);
}

namespace
{
// The database messages are handled from the start, like every other code of the dispatcher.
const bool kHandlersRegistered = (registerDatabaseMessageHandlers(), true);
} // namespace
