// The identity messages: requests and grants, announcements, activation, labels, releases, lists of
// characters, and the users' chat states. The host checks every request against the sender before it
// changes anything.
#include "base/Log.h"
#include "base/NodeName.h"
#include "base/Session.h"
#include "base/ShownName.h"
#include "base/Util.h"
#include "content/AssetManager.h"
#include "database/DBPackage.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "database/WindowReferenceValue.h"
#include "network/IdentityManager.h"
#include "network/ImageSessionSeam.h"
#include "protocol/Identity.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "script/ScriptEngine.h"

#include <algorithm>
#include <lua.hpp>

namespace
{
// Request numbers of "IDLSQ": one counter for the process, never reset.
uint32_t gNextListRequest = 0;

// Returns void so that a void handler can log and leave in one statement, as in "return
// dropMessage(...)". It writes a log line and nothing else: no reply goes back and no state
// changes. Handlers that do not use their sender pass an empty name.
void dropMessage(const CNetMessage& message, const std::string& sender, const char* reason)
{
    logMessage("Dropped '" + message.getCode() + "' from " + CNetManager::senderForLog(sender) + ": " +
                   reason,
               kLogNetwork, kLogWarning);
}

void receiveIdentityQuery(CNetMessage& message, CNetUser& sender)
{
    gIdentityManager.onIdentityQuery(message, sender);
}

void receiveIdentityReply(CNetMessage& message, CNetUser&)
{
    gIdentityManager.onIdentityReply(message);
}

void receiveLogin(CNetMessage& message, CNetUser&)
{
    // The host writes a further byte after these two strings, whether a character came with the
    // request. It is not read here, so the entry depends on the id and the owner alone.
    std::string id = message.readString();
    std::string owner = message.readString();
    if (message.isBad() || id.empty())
        return dropMessage(message, "", "incomplete");
    gIdentityManager.addIdentityEntry(id, owner);
}

// "IDEAQ" travels both ways: a client's own activation to the host, which relays it to the others as
// "IDEAR", and the host's announcements to the clients.
void receiveActivation(CNetMessage& message, CNetUser& sender)
{
    // The owner comes first and the id second, the reverse of "LGINR". Both strings have the same
    // type, so a swap would go unnoticed by the reader.
    std::string owner = message.readString();
    std::string id = message.readString();
    if (message.isBad())
        return dropMessage(message, sender.getName(), "incomplete");
    if (CNetManager::isHost())
    {
        // On the host the owner in the message has to be the sender's own name, so a client cannot
        // switch the active identity in another user's name.
        CNetUser* user = CNetManager::asClient(sender);
        if (user == nullptr || owner != user->getName())
            return dropMessage(message, sender.getName(), "the owner is not the sender");
        gIdentityManager.setActiveIdentity(id, owner);
        CNetManager::relayQueryToOthers(message, user);
        return;
    }
    // A client takes the host's word: both the host's own "IDEAQ" and the relayed "IDEAR" end here
    // without an owner comparison.
    gIdentityManager.setActiveIdentity(id, owner);
}

void receiveLabel(CNetMessage& message, CNetUser&)
{
    std::string id = message.readString();
    std::string label = message.readString();
    if (message.isBad())
        return dropMessage(message, "", "incomplete");
    gIdentityManager.setIdentityLabel(id, label);
}

void receiveLogoutQuery(CNetMessage& message, CNetUser& sender)
{
    std::string id = message.readString();
    if (message.isBad())
        return dropMessage(message, sender.getName(), "incomplete");
    const CIdentityEntry* entry = gIdentityManager.findIdentity(id);
    CNetUser* user = CNetManager::asClient(sender);
    // An id with no entry is refused in the same way as one that belongs to someone else. The
    // entry pointer is used before the removal below, which may end its life.
    if (user == nullptr || entry == nullptr || entry->owner != user->getName())
        return dropMessage(message, sender.getName(), "the sender does not own the identity");
    gIdentityManager.removeIdentityEntry(id);
    // The request carries an id alone, and the reply repeats it: receiveLogoutReply on each client
    // removes the entry by that id.
    CNetMessage reply("LGOTR");
    reply.writeString(id);
    CNetManager::broadcast(reply, nullptr);
}

void receiveLogoutReply(CNetMessage& message, CNetUser&)
{
    std::string id = message.readString();
    if (message.isBad())
        return dropMessage(message, "", "incomplete");
    gIdentityManager.removeIdentityEntry(id);
}

void receiveIdentityList(CNetMessage& message, CNetUser& sender)
{
    gIdentityManager.onIdentityList(message, sender);
}

void receiveIdentityListReply(CNetMessage& message, CNetUser&)
{
    gIdentityManager.onIdentityListReply(message);
}

void receiveUserStateQuery(CNetMessage& message, CNetUser& sender)
{
    std::string name = message.readString();
    int32_t state = message.readInt();
    if (message.isBad())
        return dropMessage(message, sender.getName(), "incomplete");
    CNetUser* user = CNetManager::asClient(sender);
    if (user == nullptr || name != user->getName())
        return dropMessage(message, sender.getName(), "the user is not the sender");
    // The last argument suppresses sending, because relaying the query below already tells the
    // others. With false the host would also broadcast a "CHINR" of its own and they would hear
    // the state twice.
    gIdentityManager.setUserState(name, state, true);
    CNetManager::relayQueryToOthers(message, user);
}

void receiveUserStateReply(CNetMessage& message, CNetUser&)
{
    std::string name = message.readString();
    int32_t state = message.readInt();
    if (message.isBad())
        return dropMessage(message, "", "incomplete");
    // Sending is suppressed here too: a client would otherwise answer with a "CHINQ" naming
    // another user, which the host drops because the name is not the sender's.
    gIdentityManager.setUserState(name, state, true);
}

// Lays out one node: path, value type, owner, a zero integer, then the value's own payload. The
// fields have no tags, so their order is part of the protocol.
void writeValueMessage(CNetMessage& message, const std::string& path, const CDataBaseNode* node,
                       const std::string& owner)
{
    message.writeString(path);
    message.writeByte(uint8_t(node->getValueType()));
    message.writeString(owner);
    message.writeInt(0);
    // A node without a value, such as one that just groups children, ends its message after the
    // integer.
    if (const IDataBaseValue* value = node->getValue())
        value->writeNetPayload(message);
}

// A standalone character's subtree as "DATAR" messages under the path it will have on the host.
void sendSubtreeAs(const CDataBaseNode* node, const std::string& path, const std::string& owner)
{
    // One message goes out per node, the parent ahead of its children. The path is built from the
    // target path, not from the node's present place: with the path "list.id-7", a child "hp" is
    // sent as "list.id-7.hp" whatever its parent is called locally.
    CNetMessage message("DATAR");
    writeValueMessage(message, path, node, owner);
    CNetManager::sendToHost(message);
    for (const CDataBaseNode* child : node->children())
        sendSubtreeAs(child, path + "." + child->getName(), owner);
}
} // namespace

// Ties each five-letter code to its handler. "IDEAQ" and "IDEAR" share one because both carry an
// owner and an id. Where a handler has to know who sent the message, it asks CNetManager::asClient
// itself.
void CIdentityManager::installMessageHandlers()
{
    CNetManager::setMessageHandler("IDENQ", receiveIdentityQuery);
    CNetManager::setMessageHandler("IDENR", receiveIdentityReply);
    CNetManager::setMessageHandler("LGINR", receiveLogin);
    CNetManager::setMessageHandler("IDEAQ", receiveActivation);
    CNetManager::setMessageHandler("IDEAR", receiveActivation);
    CNetManager::setMessageHandler("IDELR", receiveLabel);
    CNetManager::setMessageHandler("LGOTQ", receiveLogoutQuery);
    CNetManager::setMessageHandler("LGOTR", receiveLogoutReply);
    CNetManager::setMessageHandler("IDLSQ", receiveIdentityList);
    CNetManager::setMessageHandler("IDLSR", receiveIdentityListReply);
    CNetManager::setMessageHandler("CHINQ", receiveUserStateQuery);
    CNetManager::setMessageHandler("CHINR", receiveUserStateReply);
    CNetManager::setMessageHandler("CHPDQ", [](CNetMessage& message, CNetUser& sender)
                                   { gIdentityManager.onPortraitChunk(message, sender); });
    CNetManager::setMessageHandler("CHPRR", [](CNetMessage& message, CNetUser&)
                                   { gIdentityManager.onPortraitDigest(message); });
}

// --- Requests -----------------------------------------------------------------------------------------

bool CIdentityManager::requestIdentity(const std::string& name, const std::string& listPath,
                                       const std::string& labelPath, CDataBaseNode* characterNode,
                                       int callback)
{
    // Waiting requests are keyed by the name asked for, which the reply repeats, so two with one
    // name could not be told apart. On false nothing was stored and the callback remains the
    // caller's; on true onIdentityReply releases it.
    if (m_identityRequests.count(name))
        return false;
    CIdentityRequest& request = m_identityRequests[name];
    request.callback = callback;
    // This is a bare pointer that may outlive its node while the host's answer is awaited, so
    // onIdentityReply looks it up again before using it.
    request.characterNode = characterNode;
    request.listPath = listPath;
    request.labelPath = labelPath;
    if (CNetManager::isClient())
    {
        CNetMessage message("IDENQ");
        message.writeString(name);
        message.writeString(listPath);
        message.writeString(labelPath);
        // Tells the host whether a character will follow. The node's contents are sent after the
        // grant, when the id and therefore the new path are known.
        message.writeInt(characterNode ? 1 : 0);
        CNetManager::sendToHost(message);
    }
    return true;
}

// Runs in two stages. The first settles the result, 0 for granted or 2 for refused, and creates or
// claims the character's node on the way. The second sends the result to the requester and, on 0,
// announces the login, records and binds the identity and makes it active.
void CIdentityManager::onIdentityQuery(CNetMessage& message, CNetUser& from)
{
    CNetUser* user = CNetManager::asClient(from);
    if (user == nullptr)
        return;
    const std::string& sender = user->getName();
    const std::string name = message.readString();
    const std::string listPath = message.readString();
    const std::string labelPath = message.readString();
    const int32_t hasCharacter = message.readInt();
    if (message.isBad())
        return dropMessage(message, sender, "incomplete");

    // The client names where its character lives: the character list itself, by plain names. The name
    // it asks for is one child of that list, the one that creating it makes ("7" is id-7, "a.b" is a_b):
    // no name reaches past the list.
    // Both paths name nodes as the database does for scripts (a label path "full name" is full_name).
    const std::string listNodes = plainNodePath(listPath);
    // An empty label path is allowed and means no label node was named, but a path that is given
    // must convert to a node path. The name's length is bounded because a node name is made from
    // it.
    const bool allowed = !listNodes.empty() && listNodes == characterListRoot() &&
                         (labelPath.empty() || !plainNodePath(labelPath).empty()) &&
                         name.size() <= kMaxNodePathLength;
    // A missing list is created here, so the first character of a campaign needs no preparation.
    // The path is tested first, so a refused request creates no nodes.
    CDataBaseNode* list =
        allowed ? gCampaignRoot->findOrCreateNode(listNodes, false, kValueNone, nullptr, kNotifyDefault)
                : nullptr;
    int32_t result = 0;
    std::string id = makeNodeName(name);
    // What the name owns already counts, the characters of earlier logins among it: logging in again
    // must not start the count anew.
    auto owned = std::count_if(m_entries.begin(), m_entries.end(),
                               [&sender](const CIdentityEntry& entry) { return entry.owner == sender; });
    // The entries cover identities in use, while the nodes also cover characters the user owns but
    // has not activated since joining.
    if (list != nullptr)
    {
        const std::vector<CDataBaseNode*>& characters = list->children();
        // The larger count is taken, not the sum, since one character can appear in both: 3
        // entries and 5 owned nodes count as 5, not 8.
        owned = std::max<long>(owned, std::count_if(characters.begin(), characters.end(),
                                                    [user](const CDataBaseNode* character)
                                                    { return character->getOwner() == user; }));
    }
    // Asking again for a character the user already owns adds nothing to the count, so it stays
    // possible at the limit. The empty id is ruled out before the list is searched.
    const bool ownsIt = list != nullptr && !id.empty() && list->findChild(id) != nullptr &&
                        list->findChild(id)->getOwner() == user;
    if (list == nullptr)
    {
        logMessage("Identity request '" + nameForLog(name) + "' from '" + sender + "' in '" +
                       nameForLog(listPath) + "' refused: it names nodes outside the character list",
                   kLogNetwork, kLogWarning);
        // Every refusal uses the value 2, and the client distinguishes just zero from anything
        // else. The reason is kept in the host's log.
        result = 2;
    }
    else if (owned >= kMaxIdentitiesPerUser && !ownsIt)
    {
        logMessage("Identity request '" + nameForLog(name) + "' from '" + sender + "' refused: " +
                       std::to_string(kMaxIdentitiesPerUser) + " identities are the most one user may hold",
                   kLogNetwork, kLogWarning);
        result = 2;
    }
    else
    {
        // Four cases follow: no such child, so it is created for the sender; a child without an
        // owner, which the sender takes over; another user's child, which is refused; and the
        // sender's own child, which matches no branch and is granted unchanged.
        CDataBaseNode* child = id.empty() ? nullptr : list->findChild(id);
        if (child == nullptr)
        {
            // When the requested name yields no node name, the list picks a free one. The reply
            // then tells the client which id it received.
            if (id.empty())
                id = list->makeUniqueChildName();
            child = list->createChild(id, kValueNone, kNotifyDefault);
            if (child)
                child->addHolder(sender, EAccessFlags::MakeOwner);
            else
                result = 2;
        }
        else if (child->getOwner() == nullptr)
        {
            // Earlier holders go first, so that the new owner does not share the character with
            // access left from before.
            child->removeAllHolders(false);
            child->addHolder(sender, EAccessFlags::MakeOwner);
        }
        else if (child->getOwner() != user)
        {
            result = 2;
        }
    }

    // Sent for grants and refusals alike. It carries both the name as asked, by which the client
    // finds its waiting request, and the id that was made from it, since the two can differ.
    CNetMessage reply("IDENR");
    reply.writeInt(result);
    reply.writeString(name);
    reply.writeString(id);
    reply.writeInt(hasCharacter);
    CNetManager::sendToUser(reply, user);
    // A refusal concerns the requester alone; the other users are told nothing and the tables stay
    // as they were.
    if (result != 0)
        return;

    // The login is announced ahead of the "IDEAQ" below, so that the others have an entry for the
    // id when they are told that it is active.
    CNetMessage login("LGINR");
    login.writeString(id);
    login.writeString(sender);
    login.writeByte(uint8_t(hasCharacter != 0));
    CNetManager::broadcast(login, nullptr);
    // The host updates its own tables by direct calls, with the same id and owner it has just
    // broadcast. The entry is added before it is bound to nodes and activated.
    addIdentityEntry(id, sender);
    bindIdentityNodes(id, listPath, labelPath);
    setActiveIdentity(id, sender);
    CNetMessage active("IDEAQ");
    active.writeString(sender);
    active.writeString(id);
    CNetManager::broadcast(active, nullptr);
}

// A grant first gives the local user a current identity. Then the waiting request, if there is
// one, is completed: its character is moved to the host under the new id, and the script callback
// hears the outcome.
void CIdentityManager::onIdentityReply(CNetMessage& message)
{
    const int32_t result = message.readInt();
    const std::string name = message.readString();
    const std::string id = message.readString();
    // The host's echo of the character flag is not needed, but reading it lets isBad below catch a
    // message that ends too early.
    message.readInt();
    if (message.isBad())
        return dropMessage(message, "", "incomplete");
    if (result == 0 && !id.empty())
    {
        // An identity that already exists under this id is reused, so a repeated grant does not
        // make a second one. It becomes current even when no request is waiting under the name.
        CIdentity* identity = gLocalUser.findIdentity(id);
        if (identity == nullptr)
        {
            identity = new CIdentity(&gLocalUser);
            identity->setLabel(id);
            identity->setId(id);
        }
        CUser::setCurrentIdentity(identity);
    }
    auto found = m_identityRequests.find(name);
    if (found == m_identityRequests.end())
        return;
    // The request is copied and erased before the callback runs, so a script may ask for the same
    // name again from inside its callback, and no reference into the map is left dangling.
    CIdentityRequest request = found->second;
    m_identityRequests.erase(found);
    CDataBaseNode* node = request.characterNode;
    // The node may have gone while the request waited.
    if (node && !findLocalIdentity(node))
        node = nullptr;
    if (result == 0 && node && !id.empty())
    {
        const std::string newPath = request.listPath + "." + id;
        const std::string root = characterListRoot();
        // References inside the character still point at its old record. They are rewritten before
        // the subtree is sent, so the host receives the new paths, and once for each of the two
        // record name forms, "id-" and "localid-".
        rewriteWindowReferences(node, root + ".id-", 5, newPath);
        rewriteWindowReferences(node, root + ".localid-", 5, newPath);
        rewriteTokenPortraitPaths(node, id);
        sendSubtreeAs(node, newPath, gLocalUser.getName());
        // The request for the new path follows the subtree, so that the host has been sent the
        // nodes before it is asked for them.
        CNetMessage fetch("DATAQ");
        fetch.writeString(newPath);
        CNetManager::sendToHost(fetch);
        if (const CLocalIdentity* local = findLocalIdentity(node); local && !local->portrait.empty())
            sendPortraitChunks(local->portrait, id);
        addIdentityEntry(id, gLocalUser.getName());
        bindIdentityNodes(id, request.listPath, request.labelPath);
    }
    // The callback also runs on a refusal, with false as its first argument. Its reference is
    // released right after, as a request gets one answer.
    callRequestCallback(request.callback, result == 0, id);
    releaseScriptCallback(request.callback);
}

void CIdentityManager::callRequestCallback(int callback, bool granted, const std::string& id)
{
    lua_State* L = gScriptState;
    // Zero and negative values stand for no callback; Lua's own LUA_NOREF and LUA_REFNIL are
    // negative and end here too.
    if (L == nullptr || callback <= 0)
        return;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, callback);
    if (lua_isfunction(L, -1))
    {
        lua_pushboolean(L, granted);
        lua_pushlstring(L, id.data(), id.size());
        callScriptProtected(L, 2, 0);
    }
    // Restores the stack height whether the registry held a function, which the call consumes, or
    // something else, which is still on the stack.
    lua_settop(L, top);
}

// --- Window references and token pictures of a character that moves to the host -------------------------

void CIdentityManager::rewriteWindowReferences(CDataBaseNode* node, const std::string& prefix, size_t digits,
                                               const std::string& newPrefix)
{
    // Walks the subtree and changes window references whose record starts with the prefix. With
    // the prefix "R.id-", 5 digits and the new prefix "R.id-00040", the record "R.id-00012.inv"
    // loses its first 10 characters and becomes "R.id-00040.inv".
    if (node == nullptr)
        return;
    const int type = node->getValueType();
    if (type == kValueNone)
    {
        // The loop runs over a copy of the child list, so a change to the node's own list during
        // the walk does not invalidate the iteration.
        std::vector<CDataBaseNode*> children = node->children();
        for (CDataBaseNode* child : children)
            rewriteWindowReferences(child, prefix, digits, newPrefix);
        return;
    }
    if (type != kValueWindowReference)
        return;
    auto* value = static_cast<CWindowReferenceValue*>(node->getValue());
    const std::string& record = value->getRecordName();
    // The record name must hold the prefix and its digits before anything is cut from it.
    if (record.size() < prefix.size() + digits || record.compare(0, prefix.size(), prefix) != 0)
        return;
    // The new text is complete before setValue is called, because the record name is held by
    // reference and may be the very string that gets replaced. What follows the digits is kept, so
    // links to nodes deeper in the character survive.
    const std::string rewritten = newPrefix + record.substr(prefix.size() + digits);
    value->setValue(value->getClassName(), rewritten, true);
}

// Puts the new id into the token pictures made from the character's portrait. With the id
// "id-00040", "portrait_localid-00003_token" becomes "portrait_id-00040_token"; other prototypes
// stay as they are.
void CIdentityManager::rewriteTokenPortraitPaths(CDataBaseNode* node, const std::string& id)
{
    if (node == nullptr)
        return;
    const int type = node->getValueType();
    if (type == kValueNone)
    {
        std::vector<CDataBaseNode*> children = node->children();
        for (CDataBaseNode* child : children)
            rewriteTokenPortraitPaths(child, id);
        return;
    }
    if (type != kValueToken || node->getValue() == nullptr)
        return;
    std::string prototype;
    if (!valueScriptAccessSeam()->tokenPrototype(*node->getValue(), prototype))
        return;
    // The prefix "portrait_" is 9 characters long, and at least one more must follow for there to
    // be an old id to replace.
    if (prototype.size() <= 9 || prototype.compare(0, 9, "portrait_") != 0)
        return;
    // The search starts after the prefix, so it finds the underscore that ends the old id. That
    // underscore is kept as the start of the remainder; without one the name has another form and
    // is left alone.
    const size_t underscore = prototype.find('_', 9);
    if (underscore == std::string::npos)
        return;
    valueScriptAccessSeam()->setTokenPrototype(*node->getValue(),
                                               "portrait_" + id + prototype.substr(underscore));
}

// --- Lists of characters ------------------------------------------------------------------------------

void CIdentityManager::requestRemoteIdentities(const std::string& listPath, const std::string& fields,
                                               int callback)
{
    // The number links the replies to this request, so several lists can be under way at once,
    // even for the same path.
    const uint32_t number = gNextListRequest++;
    // The counter can wrap round to a number whose request is still open. The old callback is
    // released before it is overwritten, or its registry reference would be lost and never freed.
    auto old = m_listRequests.find(number);
    if (old != m_listRequests.end())
        releaseScriptCallback(old->second);
    m_listRequests[number] = callback;
    CNetMessage message("IDLSQ");
    message.writeDword(number);
    message.writeString(listPath);
    message.writeString(fields);
    CNetManager::sendToHost(message);
}

// Answers with one "IDLSR" per character the user may see, then a closing one with an empty name.
// The closing message is sent even when the path is refused or missing, since the client keeps its
// callback until that arrives.
void CIdentityManager::onIdentityList(CNetMessage& message, CNetUser& from)
{
    CNetUser* user = CNetManager::asClient(from);
    if (user == nullptr)
        return;
    const std::string& sender = user->getName();
    const uint32_t number = message.readDword();
    const std::string listPath = message.readString();
    const std::string fieldList = message.readString();
    if (message.isBad())
        return dropMessage(message, sender, "incomplete");
    // Only looks: a list of characters never creates the nodes it names.
    CDataBaseNode* list = isInsideCharacterList(listPath)
                              ? gCampaignRoot->findNodeByPath(plainNodePath(listPath), false)
                              : nullptr;
    if (list)
    {
        const std::vector<std::string> fields = splitString(fieldList, ",", " \t");
        std::vector<CDataBaseNode*> children = list->children();
        for (CDataBaseNode* child : children)
        {
            // Characters without an owner are listed along with the user's own, as they are the
            // ones a request can claim; those of other users are left out.
            if (child->getOwner() != nullptr && child->getOwner() != user)
                continue;
            CNetMessage reply("IDLSR");
            reply.writeDword(number);
            reply.writeString(child->getName());
            reply.writeInt(int32_t(fields.size()));
            for (const std::string& field : fields)
            {
                if (field.empty())
                {
                    // An empty field still takes its place, as kind 0, so that the values keep the
                    // positions of the requested fields.
                    reply.writeByte(0);
                    continue;
                }
                // The mark decides the type on the wire: "#level" sends kind 1 with a number,
                // "name" sends kind 2 with a string. A missing node or a value of another type
                // gives 0 or an empty string, so the kind depends on the request and not on the
                // data.
                const bool numeric = field[0] == '#';
                // A field names nodes as DB.setValue does: "#7" reads the number node id-7.
                const std::string path = plainNodePath(numeric ? field.substr(1) : field);
                CDataBaseNode* node = path.empty() ? nullptr : child->findNodeByPath(path, true);
                const IDataBaseValue* value = node ? node->getValue() : nullptr;
                if (numeric)
                {
                    reply.writeByte(1);
                    reply.writeFloat(value && value->getTypeId() == kValueNumber
                                         ? static_cast<const CNumberValue*>(value)->getValue()
                                         : 0.0f);
                }
                else
                {
                    reply.writeByte(2);
                    reply.writeString(value && value->getTypeId() == kValueString
                                          ? static_cast<const CStringValue*>(value)->getValue()
                                          : std::string());
                }
            }
            CNetManager::sendToUser(reply, user);
        }
    }
    CNetMessage last("IDLSR");
    last.writeDword(number);
    last.writeString(std::string());
    last.writeInt(0);
    CNetManager::sendToUser(last, user);
}

void CIdentityManager::onIdentityListReply(CNetMessage& message)
{
    const uint32_t number = message.readDword();
    const std::string child = message.readString();
    // Each value takes at least a byte.
    const uint32_t count = message.readCount(CNetMessage::kMaxPayload);
    if (message.isBad())
        return dropMessage(message, "", "incomplete");
    gAssetManager.requestIdentityPortrait(child);
    auto found = m_listRequests.find(number);
    if (found == m_listRequests.end())
        return;
    // The empty name closes the list. Until then the request stays in the map, because each
    // character arrives in a message of its own and uses the same callback.
    if (child.empty())
    {
        releaseScriptCallback(found->second);
        m_listRequests.erase(found);
        return;
    }
    // Without a script state or enough stack space this one character is skipped; the request
    // stays open for the messages that follow.
    lua_State* L = gScriptState;
    if (L == nullptr || !lua_checkstack(L, 8))
        return;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, found->second);
    if (!lua_isfunction(L, -1))
    {
        lua_settop(L, top);
        return;
    }
    // The callback takes the character's name and one further argument: nil when no fields were
    // asked for, the bare value for a single field, and a table for two or more.
    lua_pushlstring(L, child.data(), child.size());
    // Each branch leaves exactly one value on the stack, nil for an unknown kind, which the table
    // loop below and the argument count of the call depend on.
    auto pushValue = [&]()
    {
        const uint8_t kind = message.readByte();
        if (kind == 1)
            lua_pushnumber(L, message.readFloat());
        else if (kind == 2)
        {
            const std::string text = message.readString();
            lua_pushlstring(L, text.data(), text.size());
        }
        else
            lua_pushnil(L);
    };
    if (count == 0)
        lua_pushnil(L);
    else if (count == 1)
        pushValue();
    else
    {
        lua_newtable(L);
        // Indices start at 1, as Lua expects, and follow the order of the requested fields; an
        // empty field leaves nil at its index. A count larger than the data ends the loop as soon
        // as a read fails.
        for (uint32_t i = 1; i <= count && !message.isBad(); ++i)
        {
            pushValue();
            lua_rawseti(L, -2, int(i));
        }
    }
    // A value that could not be read spoils the whole message: the function and its partly built
    // arguments are dropped, and the script does not see a half-filled character.
    if (message.isBad())
    {
        lua_settop(L, top);
        return dropMessage(message, "", "incomplete");
    }
    callScriptProtected(L, 2, 0);
    lua_settop(L, top);
}

// --- Users joining and leaving ------------------------------------------------------------------------

void CIdentityManager::sendAllIdentitiesToUser(CNetUser* user)
{
    // Brings one user up to date with the host's table. For each entry the login goes first,
    // because the label, colour and activation that follow refer to its id.
    if (user == nullptr || !CNetManager::isHost())
        return;
    IImageSession* images = imageSessionSeam().get();
    for (const CIdentityEntry& entry : m_entries)
    {
        CNetMessage login("LGINR");
        login.writeString(entry.id);
        login.writeString(entry.owner);
        login.writeByte(0);
        CNetManager::sendToUser(login, user);
        CNetMessage label("IDELR");
        label.writeString(entry.id);
        label.writeString(entry.label);
        CNetManager::sendToUser(label, user);
        CNetMessage colour("PNTCR");
        colour.writeString(entry.id);
        // The colour the host draws the identity's pointers in: an entry's own colour stays white until
        // someone sets one, while its pointers are drawn from the pointer colours.
        colour.writeDword(images ? images->pointerColour(entry.id) : entry.colour);
        CNetManager::sendToUser(colour, user);
        if (entry.active)
        {
            CNetMessage active("IDEAQ");
            active.writeString(entry.owner);
            active.writeString(entry.id);
            CNetManager::sendToUser(active, user);
        }
    }
}

void CIdentityManager::removeUserIdentities(const std::string& userName)
{
    // Unfinished portrait uploads are keyed by a pair that begins with the user's name, so
    // everything this user had started is dropped, for whichever identity it was.
    for (auto it = m_uploads.begin(); it != m_uploads.end();)
    {
        if (it->first.first == userName)
            it = m_uploads.erase(it);
        else
            ++it;
    }
    // The ids are copied out first, because removeIdentityEntry changes the table that this loop
    // walks.
    std::vector<std::string> ids;
    for (const CIdentityEntry& entry : m_entries)
    {
        if (entry.owner == userName)
            ids.push_back(entry.id);
    }
    for (const std::string& id : ids)
    {
        CNetMessage message("LGOTR");
        message.writeString(id);
        CNetManager::broadcast(message, nullptr);
    }
    for (const std::string& id : ids)
        removeIdentityEntry(id);
}

// --- User state ---------------------------------------------------------------------------------------

void CIdentityManager::setUserState(const std::string& userName, int state, bool noSend)
{
    // The position is the number sent over the network, so the order must match on both sides: 1
    // reaches the script as "typing".
    static const char* const kNames[] = {"active", "typing", "idle"};
    // A number outside 0 to 2 has no name and fires no event. This bound also keeps the array
    // index in range.
    if (state >= 0 && state <= 2)
    {
        lua_State* L = gScriptState;
        if (L != nullptr && pushExistingScriptObject())
        {
            // One less than the present height, so that the script object just pushed is removed
            // along with whatever the event leaves behind.
            const int top = lua_gettop(L) - 1;
            lua_pushlstring(L, userName.data(), userName.size());
            lua_pushstring(L, kNames[state]);
            lua_pushboolean(L, 1);
            fireEvent(L, "onUserStateChange", 3);
            lua_settop(L, top);
        }
    }
    // Handlers of received messages pass true and stop here; a change made locally goes on to the
    // network.
    if (noSend)
        return;
    // The host announces the state directly, while a client asks the host, which compares the name
    // with the sender and relays it. With neither role there is no one to tell, and just the
    // script event has fired.
    if (CNetManager::isHost())
    {
        CNetMessage message("CHINR");
        message.writeString(userName);
        message.writeInt(state);
        CNetManager::broadcast(message, nullptr);
    }
    else if (CNetManager::isClient())
    {
        CNetMessage message("CHINQ");
        message.writeString(userName);
        message.writeInt(state);
        CNetManager::sendToHost(message);
    }
}
