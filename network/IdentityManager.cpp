/*
 * Keeps the table of identities in step with the database nodes behind them, the scripts and the
 * peers. A label enters through an observed node: nodeUpdated picks up the change, a host checks
 * labels of other users, setIdentityLabel stores the text, refreshes the name index and tells the
 * scripts, and a host then broadcasts it. Deleting an observed character node ends its identity
 * and announces that over the network. Script events run in the middle of these steps, so ids are
 * copied and entries looked up again instead of pointers being kept. An entry must exist before
 * bindIdentityNodes can attach nodes to it.
 */
#include "network/IdentityManager.h"

#include "base/Log.h"
#include "base/NodeName.h"
#include "base/Session.h"
#include "base/ShownName.h"
#include "content/AssetManager.h"
#include "content/RulesetManager.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "protocol/Identity.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <algorithm>
#include <iterator>

CIdentityManager gIdentityManager;

// Only the owner link and the message handlers are set up here; the script package needs a Lua
// state and is registered later by publishScriptPackage.
CIdentityManager::CIdentityManager() : CScriptBase("User")
{
    setScriptOwner(this);
    installMessageHandlers();
}

CIdentityManager::~CIdentityManager()
{
    destroyScriptObject();
}

void CIdentityManager::publishScriptPackage()
{
    lua_State* L = gScriptState;
    if (L == nullptr)
        return;
    // The pushed object is what gets registered, and the pop afterwards leaves the Lua stack as it
    // was found.
    pushScriptObject();
    registerScriptPackage("User");
    lua_pop(L, 1);
}

void CIdentityManager::declareScriptEvents()
{
    declareEvent("onLogin");
    declareEvent("onUserStateChange");
    declareEvent("onIdentityActivation");
    declareEvent("onIdentityStateChange");
}

void CIdentityManager::clear()
{
    // Scripts go first: once the script object is destroyed, the rest of the teardown has no
    // package to raise events on. The local user's own character records are not touched here.
    closeScripts();
    for (const CIdentityEntry& entry : m_entries)
    {
        // The observer link must end before the entry is dropped, as the entry holds the only
        // record here of which nodes it watched.
        unobserve(entry.characterNode);
        unobserve(entry.labelNode);
    }
    m_entries.clear();
    m_labelFolds.clear();
    m_uploads.clear();
}

void CIdentityManager::closeScripts()
{
    destroyScriptObject();
    // The references have to be released one by one before the map is emptied; clearing alone
    // would leave the callbacks held in the Lua registry.
    for (const auto& [number, callback] : m_listRequests)
        releaseScriptCallback(callback);
    m_listRequests.clear();
    for (const auto& [name, request] : m_identityRequests)
        releaseScriptCallback(request.callback);
    m_identityRequests.clear();
}

int CIdentityManager::storeScriptCallback(lua_State* L, int index)
{
    // luaL_ref pops the value it stores, so a copy is pushed first and the caller's stack keeps
    // its shape.
    lua_pushvalue(L, index);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

void CIdentityManager::releaseScriptCallback(int reference)
{
    // 0 stands for no callback, and luaL_ref gives a negative constant for nil, which occupies no
    // slot; only positive references are released. Without a script state there is no registry
    // left to release from.
    if (reference > 0 && gScriptState != nullptr)
        luaL_unref(gScriptState, LUA_REGISTRYINDEX, reference);
}

void CIdentityManager::observe(CDataBaseNode* node)
{
    if (node)
        node->addObserver(this);
}

void CIdentityManager::unobserve(CDataBaseNode* node)
{
    if (node)
        node->removeObserver(this);
}

// --- Events -------------------------------------------------------------------------------------------

void CIdentityManager::fireIdentityActivation(const std::string& id, const std::string& owner, bool added)
{
    lua_State* L = gScriptState;
    if (L == nullptr || !pushExistingScriptObject())
        return;
    // The script object is already on the stack, hence the minus one: with 5 values before the
    // call, the top is now 6 and 5 is restored at the end, removing the object and whatever the
    // event left behind.
    const int top = lua_gettop(L) - 1;
    lua_pushstring(L, id.c_str());
    lua_pushstring(L, owner.c_str());
    lua_pushboolean(L, added);
    fireEvent(L, "onIdentityActivation", 3);
    lua_settop(L, top);
}

void CIdentityManager::fireIdentityStateChange(const std::string& id, const std::string& owner,
                                               const char* what, const std::string* label, bool current)
{
    lua_State* L = gScriptState;
    if (L == nullptr || !pushExistingScriptObject())
        return;
    const int top = lua_gettop(L) - 1;
    lua_pushstring(L, id.c_str());
    lua_pushstring(L, owner.c_str());
    lua_pushstring(L, what);
    // The fourth argument depends on the kind of change: the label's text when one is given,
    // otherwise a boolean, which has a meaning only for "current". The text is pushed with its
    // length, so its size does not depend on a terminating zero.
    if (label)
        lua_pushlstring(L, label->data(), label->size());
    else
        lua_pushboolean(L, current);
    fireEvent(L, "onIdentityStateChange", 4);
    lua_settop(L, top);
}

void CIdentityManager::fireLogin(const std::string& userName, bool loggedIn)
{
    lua_State* L = gScriptState;
    if (L == nullptr || !pushExistingScriptObject())
        return;
    const int top = lua_gettop(L) - 1;
    lua_pushstring(L, userName.c_str());
    lua_pushboolean(L, loggedIn);
    fireEvent(L, "onLogin", 2);
    lua_settop(L, top);
}

// --- Entries ------------------------------------------------------------------------------------------

CIdentityEntry* CIdentityManager::findIdentity(const std::string& id)
{
    // A linear search that returns a pointer into the vector. Adding or removing an entry can
    // invalidate it, so look the entry up again after anything that may run a script handler.
    for (CIdentityEntry& entry : m_entries)
    {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

CIdentityEntry* CIdentityManager::findActiveIdentityOfOwner(const std::string& owner)
{
    for (CIdentityEntry& entry : m_entries)
    {
        if (entry.owner == owner && entry.active)
            return &entry;
    }
    return nullptr;
}

void CIdentityManager::addIdentityEntry(const std::string& id, const std::string& owner)
{
    // A repeated announcement of the same id is ignored: the first owner stays and no second event
    // is raised.
    if (findIdentity(id))
        return;
    CIdentityEntry entry;
    entry.id = id;
    entry.owner = owner;
    m_entries.push_back(entry);
    gAssetManager.requestIdentityPortrait(id);
    // Raised last, so that a handler which looks the identity up already finds it in the table.
    fireIdentityActivation(id, owner, true);
}

void CIdentityManager::removeIdentityEntry(const std::string& id)
{
    bool found = false;
    std::string owner;
    // The owner is copied out now because the closing event still needs it after the entry is
    // gone.
    if (CIdentityEntry* entry = findIdentity(id))
    {
        found = true;
        owner = entry->owner;
        unobserve(entry->characterNode);
        unobserve(entry->labelNode);
    }
    // The id is copied: the caller's text may live in the entry erased below.
    const std::string key = id;
    gLocalUser.removeIdentity(key);
    // Runs after the local user has given up the identity, so what a client reports to the host is
    // the identity that is current from then on, if there is one.
    if (gCurrentIdentity && CNetManager::isClient())
    {
        CNetMessage message("IDEAQ");
        message.writeString(gLocalUser.getName());
        message.writeString(gCurrentIdentity->getId());
        CNetManager::sendToHost(message);
    }
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&key](const CIdentityEntry& entry) { return entry.id == key; }),
                    m_entries.end());
    // The label index is separate from the table; an entry left in it would keep the name counted
    // as taken by this owner.
    forgetLabelFold(key);
    // Removing an unknown id still goes through the steps above but raises no event.
    if (found)
        fireIdentityActivation(key, owner, false);
}

void CIdentityManager::setActiveIdentity(const std::string& id, const std::string& owner)
{
    // Handlers may change the table: walk by id, finding each entry again.
    const std::string key = id;
    const std::string who = owner;
    std::vector<std::string> wasActive;
    for (const CIdentityEntry& entry : m_entries)
    {
        if (entry.owner == who && entry.active)
            wasActive.push_back(entry.id);
    }
    // Each event comes before its flag changes, so handlers still see the old state. If A is
    // active and B is chosen, the scripts get A false, then A is cleared, then they get B true and
    // B is set. Choosing A again sends false and then true for A.
    for (const std::string& other : wasActive)
    {
        fireIdentityStateChange(other, who, "current", nullptr, false);
        if (CIdentityEntry* entry = findIdentity(other))
            entry->active = false;
    }
    // An id that is unknown or belongs to another owner activates nothing, yet the owner's former
    // identity has been deactivated by then, which leaves the owner without an active one.
    if (CIdentityEntry* entry = findIdentity(key); entry && entry->owner == who)
    {
        fireIdentityStateChange(key, who, "current", nullptr, true);
        // The handler just called may have removed the entry or moved the table in memory, so the
        // earlier pointer is not used again.
        if ((entry = findIdentity(key)) != nullptr && entry->owner == who)
            entry->active = true;
    }
}

void CIdentityManager::setIdentityLabel(const std::string& id, const std::string& label)
{
    CIdentityEntry* entry = findIdentity(id);
    if (entry == nullptr)
        return;
    // Copies, since the arguments may refer to strings inside the entry that is overwritten here
    // or changed by a handler.
    const std::string key = id;
    const std::string text = label;
    entry->label = text;
    const std::string owner = entry->owner;
    // The old keys go before the new ones are added; otherwise a character renamed from "Alice" to
    // "Bob" would still be found under "Alice".
    forgetLabelFold(key);
    m_labelFolds.add(nameKeys(text), std::make_pair(key, owner));
    fireIdentityStateChange(key, owner, "label", &text, false);
    // Only the local user's own characters are also renamed in the local user's record; other
    // owners' labels live in the table alone.
    if (owner == gLocalUser.getName())
        gLocalUser.renameIdentity(key, text);
}

void CIdentityManager::setIdentityColor(uint32_t colour, const std::string& id)
{
    CIdentityEntry* entry = findIdentity(id);
    if (entry == nullptr)
        return;
    // The top byte is forced to opaque whatever the caller passes: 0x12345678 is stored as
    // 0xFF345678.
    entry->colour = (colour & 0x00FFFFFF) | 0xFF000000;
    const std::string key = id;
    const std::string owner = entry->owner;
    fireIdentityStateChange(key, owner, "color", nullptr, false);
}

void CIdentityManager::bindIdentityNodes(const std::string& id, const std::string& listPath,
                                         const std::string& labelPath)
{
    CIdentityEntry* entry = findIdentity(id);
    if (entry == nullptr)
        return;
    const std::string listNodes = plainNodePath(listPath);
    // The list is only looked up, never created, and the character must already be its child;
    // otherwise nothing is bound.
    CDataBaseNode* list = listNodes.empty() ? nullptr : gCampaignRoot->findNodeByPath(listNodes, false);
    CDataBaseNode* character = list ? list->findChild(id) : nullptr;
    if (character == nullptr)
        return;
    // The observer moves only when the node really differs, so binding the same character twice
    // does not register twice.
    if (entry->characterNode != character)
    {
        unobserve(entry->characterNode);
        entry->characterNode = character;
        observe(character);
    }
    const std::string labelNodes = plainNodePath(labelPath);
    // An empty or malformed label path leaves the character bound without a label node; its
    // deletion is still noticed, but no label is tracked.
    if (labelNodes.empty())
        return;
    CDataBaseNode* label =
        character->findOrCreateNode(labelNodes, true, kValueString, nullptr, kNotifyDefault);
    if (label == nullptr)
        return;
    // Creating the label node can notify others, who may change the table, so the entry is looked
    // up afresh before it is written to.
    entry = findIdentity(id);
    if (entry == nullptr)
        return;
    if (entry->labelNode != label)
    {
        unobserve(entry->labelNode);
        entry->labelNode = label;
        observe(label);
    }
    // A node that already holds a name sends no update by itself, so its present value is put
    // through the same path as a later change, including the host's check.
    nodeUpdated(label);
}

void CIdentityManager::getActiveUserNames(std::vector<std::string>& names)
{
    // The names passed in are kept and merged with the local user and every owner. The set drops
    // duplicates, so the result comes back sorted, with each name once.
    std::set<std::string> sorted(names.begin(), names.end());
    sorted.insert(gLocalUser.getName());
    for (const CIdentityEntry& entry : m_entries)
        sorted.insert(entry.owner);
    names.assign(sorted.begin(), sorted.end());
}

namespace
{
void copyFacts(const CIdentityEntry& entry, SIdentityFacts& out)
{
    out.id = entry.id;
    out.label = entry.label;
    out.owner = entry.owner;
    out.colour = entry.colour;
    out.active = entry.active;
}
} // namespace

bool CIdentityManager::findIdentityFacts(const std::string& id, SIdentityFacts& out)
{
    const CIdentityEntry* entry = findIdentity(id);
    if (entry)
        copyFacts(*entry, out);
    return entry != nullptr;
}

bool CIdentityManager::findActiveIdentityFacts(const std::string& owner, SIdentityFacts& out)
{
    const CIdentityEntry* entry = findActiveIdentityOfOwner(owner);
    if (entry)
        copyFacts(*entry, out);
    return entry != nullptr;
}

bool CIdentityManager::ownsIdentityLabel(const std::string& owner, const std::string& label)
{
    // An empty label belongs to nobody, even though a character without a name has one stored.
    if (label.empty())
        return false;
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const CIdentityEntry& entry)
                       {
                           if (entry.owner != owner)
                               return false;
                           if (!entry.label.empty())
                               return entry.label == label;
                           // A character without a name yet: its owner's copy shows it as unnamed, or
                           // by its id until the label arrives. Neither may pass for another's character.
                           return (label == kUnnamedIdentityLabel || label == entry.id) &&
                                  !isLabelOfOthers(label, owner);
                       });
}

bool CIdentityManager::isLabelOfOthers(const std::string& label, const std::string& owner)
{
    return isLabelKeysOfOthers(nameKeys(label), owner);
}

bool CIdentityManager::isLabelKeysOfOthers(const SNameKeys& keys, const std::string& owner)
{
    // The lookup uses the folded keys, so a label counts as taken when it matches under those keys
    // and not only when the text is identical. The second member of each pair is the owner, the
    // first the id.
    const std::vector<std::pair<std::string, std::string>> labels = m_labelFolds.find(keys);
    return std::any_of(labels.begin(), labels.end(),
                       [&owner](const auto& label) { return label.second != owner; });
}

void CIdentityManager::forgetLabelFold(const std::string& id)
{
    m_labelFolds.removeIf([&id](const auto& label) { return label.first == id; });
}

// --- Paths --------------------------------------------------------------------------------------------

std::string CIdentityManager::characterListRoot()
{
    std::string root = CRulesetManager::getCharacterDbRoot(gSession.getRulesetName());
    // A ruleset without a root of its own falls back to "charsheet" only while a session is
    // running; outside one the result stays empty and no path counts as inside the list.
    if (root.empty() && gSession.getNetMode() != kNetModeNone)
        root = "charsheet";
    return root;
}

std::string CIdentityManager::plainNodePath(const std::string& path)
{
    std::string mapped = makeNodePath(path);
    // The length is tested after the mapping, since mapping can change it.
    if (mapped.empty() || mapped.size() > kMaxNodePathLength)
        return std::string();
    size_t start = 0;
    while (true)
    {
        size_t dot = mapped.find('.', start);
        const size_t end = dot == std::string::npos ? mapped.size() : dot;
        // Checks one name at a time. For "charsheet.id-7" it tests "charsheet", moves past the dot
        // at 9 and tests "id-7", then returns the whole path. A trailing or doubled dot yields an
        // empty name, which rejects the path.
        if (!isNodeName(std::string_view(mapped).substr(start, end - start)))
            return std::string();
        if (dot == std::string::npos)
            return mapped;
        start = dot + 1;
    }
}

bool CIdentityManager::isInsideCharacterList(const std::string& listPath)
{
    const std::string root = characterListRoot();
    const std::string list = plainNodePath(listPath);
    if (root.empty() || list.empty())
        return false;
    // The dot after the root is what separates a child from a longer name: with the root
    // "charsheet", "charsheet.party" is inside but "charsheets" is not. The size test comes first
    // so that the indexed character exists.
    return list == root ||
           (list.size() > root.size() && list.compare(0, root.size(), root) == 0 && list[root.size()] == '.');
}

// --- Observer -----------------------------------------------------------------------------------------

void CIdentityManager::nodeDeleted(CDataBaseNode* node)
{
    std::string endedId;
    for (CIdentityEntry& entry : m_entries)
    {
        // Losing the label node does not end the identity: the entry keeps its last label and
        // merely stops following a node.
        if (entry.labelNode == node)
        {
            unobserve(node);
            entry.labelNode = nullptr;
        }
        if (entry.characterNode == node)
        {
            // Only the id is noted here; removal changes the vector being walked and so waits
            // until the loop has ended.
            endedId = entry.id;
            break;
        }
    }
    if (!endedId.empty())
    {
        // The host tells every client with "LGOTR", while a client reports to the host with
        // "LGOTQ". With neither role the message is built but not sent.
        CNetMessage message(CNetManager::isHost() ? "LGOTR" : "LGOTQ");
        message.writeString(endedId);
        if (CNetManager::isHost())
            CNetManager::broadcast(message, nullptr);
        else if (CNetManager::isClient())
            CNetManager::sendToHost(message);
        removeIdentityEntry(endedId);
        return;
    }
    for (auto it = m_localIdentities.begin(); it != m_localIdentities.end();)
    {
        if (it->node == node)
        {
            unobserve(node);
            it = m_localIdentities.erase(it);
        }
        else
            ++it;
    }
}

namespace
{
// Whether the label reads as the name, or as the name speaking in one of the chat's forms.
bool labelReadsAs(const std::string& label, const std::string& name)
{
    // The plain comparison comes first; the chat forms are taken apart only when the label as a
    // whole does not resemble the name.
    if (namesLookAlike(label, name))
        return true;
    const std::vector<std::string> speakers = chatFormSpeakers(label);
    return std::any_of(speakers.begin(), speakers.end(),
                       [&name](const std::string& speaker) { return namesLookAlike(speaker, name); });
}

CNetMessage labelMessage(const std::string& id, const std::string& label)
{
    CNetMessage message("IDELR");
    message.writeString(id);
    message.writeString(label);
    return message;
}

// Why a character of another user may not carry the label, or empty when it may; the label is put into
// the form it is shown in. A character may not pass for the game master, another user or another user's
// character, nor read as one of them speaking in one of the chat's forms ("Alice whispers", "Alice (Cyra)").
std::string whyLabelRefused(std::string& label, const std::string& owner)
{
    // Cleaning may alter the label, so it comes before the name checks, which then judge the text
    // that will be shown.
    if (!cleanShownName(label))
        return "it holds a line break or a control character";
    if (CNetManager::isNameTaken(label, owner))
        return "someone else goes by that name";
    for (const std::string& speaker : chatFormSpeakers(label))
        if (CNetManager::isNameTaken(speaker, owner))
            return "it reads as a line of someone else";
    return std::string();
}
} // namespace

void CIdentityManager::nodeUpdated(CDataBaseNode* node)
{
    std::vector<std::string> ids;
    for (const CIdentityEntry& entry : m_entries)
    {
        // The ids are gathered before any is handled, because setting a label runs script handlers
        // that may alter the table. The type test is also what makes the cast to CStringValue
        // below valid.
        if (entry.labelNode == node && node->getValueType() == kValueString)
            ids.push_back(entry.id);
    }
    for (const std::string& id : ids)
    {
        const IDataBaseValue* value = node->getValue();
        const std::string text = value ? static_cast<const CStringValue*>(value)->getValue() : std::string();
        std::string label = text;
        const CIdentityEntry* entry = findIdentity(id);
        // Only a host judges labels, and only those of other users: its own characters and entries
        // without an owner pass unchecked, and a client takes the value as it comes.
        const bool othersLabel = entry != nullptr && CNetManager::isHost() && !entry->owner.empty() &&
                                 entry->owner != gLocalUser.getName();
        const std::string why = othersLabel ? whyLabelRefused(label, entry->owner) : std::string();
        if (!why.empty())
        {
            // The label stays as it was, on the owner's screen too.
            logMessage("Label '" + nameForLog(text) + "' of a character of '" + entry->owner +
                           "' refused: " + why,
                       kLogNetwork, kLogWarning);
            // An owner who has left has no screen to put it back on.
            if (CNetUser* owner = CNetManager::findConnectedUser(entry->owner))
                CNetManager::sendToUser(labelMessage(id, entry->label), owner);
            // Skipping the rest keeps the old label in the table and the index, while the database
            // node itself is not written back.
            continue;
        }
        setIdentityLabel(id, label);
        // Sends the label as whyLabelRefused may have cleaned it, not the raw text of the node, so
        // the peers get the same form as this table.
        if (CNetManager::isHost())
            CNetManager::broadcast(labelMessage(id, label), nullptr);
    }
}

void CIdentityManager::resetLabelsTakingName(const std::string& userName)
{
    std::vector<std::string> ids;
    for (const CIdentityEntry& entry : m_entries)
    {
        // The user's own characters are left out, so someone may log in under a name that one of
        // their own characters carries.
        if (entry.owner != userName && labelReadsAs(entry.label, userName))
            ids.push_back(entry.id);
    }
    for (const std::string& id : ids)
    {
        const CIdentityEntry* entry = findIdentity(id);
        if (entry == nullptr)
            continue;
        // Its owner's copy shows the character as unnamed; a new label is checked as any label is.
        logMessage("Label '" + nameForLog(entry->label) + "' of a character of '" + entry->owner +
                       "' reset: '" + userName + "' logged in, and a user's own name wins over a label",
                   kLogNetwork, kLogNotice);
        // An empty label takes the entry's old name out of the index too, and the broadcast after
        // it gives the peers the same empty label.
        setIdentityLabel(id, std::string());
        CNetManager::broadcast(labelMessage(id, std::string()), nullptr);
    }
}
