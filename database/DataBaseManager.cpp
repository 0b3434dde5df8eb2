/*
 * Holds the global state of the node database and the services that work across the campaign and
 * the modules. The manager keeps category data in maps beside the nodes, keyed by node pointer.
 * Node changes reach dispatchNodeEvent or dispatchChildDeleted, which run the node's own script
 * handlers first and then those registered by path. The other functions find, copy, share,
 * announce and clear nodes, and push versions to Lua. Handlers can delete or move nodes in the
 * middle of this work, so the code holds CNodeBusy guards, looks nodes up again and tests isDead
 * before going on.
 */
#include "database/DataBaseManager.h"
#include "base/Session.h"
#include "database/DataBaseReplication.h"

#include "database/DBPackage.h"
#include "database/DataBaseHost.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "database/FormattedTextValue.h"
#include "database/ModuleRoots.h"
#include "database/NodePathRemap.h"
#include "database/WindowReferenceValue.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"

#include <lua.hpp>

#include <memory>
#include <optional>

// The globals of the database, in their order of creation.
// A campaign reports the current format until its file says otherwise; no import has a version yet.
SDataBaseVersionRecord gCampaignVersion = currentFormatVersionRecord();
std::map<std::string, SDataBaseVersionRecord> gModuleVersions;
SDataBaseVersionRecord gImportVersion;
// While this is not zero, hasHostRights grants the rights in any net mode.
int gInModuleEvent = 0;
CDataBaseManager gDataBaseManager;
namespace
{
CDataBaseNode gCampaignRootNode;
}
CDataBaseNode* const gCampaignRoot = &gCampaignRootNode;
std::map<std::string, CDataBaseNode*> gModuleRoots;
namespace
{
// Deletes the module roots at exit, while the manager still lives.
struct SModuleRootsOwner
{
    // Objects at namespace scope in one source file are destroyed in reverse order of definition.
    // This one must stay below gModuleRoots, the campaign root and gDataBaseManager so that it
    // runs before they go.
    ~SModuleRootsOwner() { CModuleRoots::clearModuleDatabases(); }
} gModuleRootsOwner;

// Indexed by the ENodeEvent value, so the order must match that enum. A list that is too short
// would leave null pointers at its end.
const char* const kEventNames[kNodeEventCount] = {
    "onUpdate",
    "onDelete",
    "onObserverUpdate",
    "onChildAdded",
    "onChildUpdate",
    "onChildDeleted",
    "onIntegrityChange",
    "onCategoryChange",
    "onChildCategoriesChange",
    "onAdd",
};
} // namespace

const char* nodeEventName(ENodeEvent event)
{
    // A value out of range gives an empty text, not null.
    return event >= 0 && event < kNodeEventCount ? kEventNames[event] : "";
}

void notifyBoundControl(CWindowControl* control)
{
    dataBaseHostSeam()->notifyBoundControl(control);
}

void forgetNodeView(CDataBaseNode* node)
{
    dataBaseHostSeam()->forgetNodeView(node);
}

// --- the manager's maps ---

CDataBaseManager::CDataBaseManager() : CScriptBase("DB")
{
    setScriptOwner(this);
}

CDataBaseManager::~CDataBaseManager()
{
    // Called while the object is still a CDataBaseManager: once the base destructor runs, virtual
    // calls no longer reach the overrides of this class.
    destroyScriptObject();
}

void CDataBaseManager::registerScriptMethods(lua_State* L)
{
    registerDBPackageFunctions(L, this);
}

void CDataBaseManager::unregisterScriptMethods(lua_State* L)
{
    unregisterDBPackageFunctions(L);
}

void CDataBaseManager::declareScriptEvents()
{
    declareEvent("onIntegrityChange");
    declareEvent("onImport");
    declareEvent("onAuxCharLoad");
}

namespace
{
// Returns a pointer into the map, not a copy, so it must not be kept past an erase or clear of the
// entry. Null means that there is no entry, which differs from an entry holding an empty name.
template <typename Map> auto* findEntry(const Map& map, const CDataBaseNode* node)
{
    auto it = map.find(node);
    return it == map.end() ? nullptr : &it->second;
}

// Stores the node's name in the map, or removes its entry for an empty name; true when it stored one.
template <typename Map> bool storeName(Map& map, CDataBaseNode* node, const std::string& name)
{
    if (name.empty())
    {
        map.erase(node);
        return false;
    }
    map[node] = name;
    return true;
}
} // namespace

const ChildCategoryMap* CDataBaseManager::getChildCategories(const CDataBaseNode* node) const
{
    return findEntry(m_childCategories, node);
}

// Makes an empty entry when the node has none, so use getChildCategories for a mere look. The flag
// on the node is set here and not taken back by eraseChildCategories: it says that entries may
// exist, not that they do.
ChildCategoryMap& CDataBaseManager::childCategoriesFor(CDataBaseNode* node)
{
    node->m_hasManagerEntries = true;
    return m_childCategories[node];
}

void CDataBaseManager::eraseChildCategories(const CDataBaseNode* node)
{
    m_childCategories.erase(node);
}

const std::string* CDataBaseManager::getCategory(const CDataBaseNode* node) const
{
    return findEntry(m_categories, node);
}

void CDataBaseManager::setCategoryEntry(CDataBaseNode* node, const std::string& name)
{
    if (storeName(m_categories, node, name))
        node->m_hasManagerEntries = true;
}

const std::string* CDataBaseManager::getDefaultChildCategory(const CDataBaseNode* node) const
{
    return findEntry(m_defaultChildCategories, node);
}

void CDataBaseManager::setDefaultChildCategory(CDataBaseNode* node, const std::string& name)
{
    if (storeName(m_defaultChildCategories, node, name))
        node->m_hasManagerEntries = true;
}

const std::string* CDataBaseManager::getPristineCategory(const CDataBaseNode* node) const
{
    return findEntry(m_pristineCategories, node);
}

const ChildCategoryMap* CDataBaseManager::getPristineChildCategories(const CDataBaseNode* node) const
{
    return findEntry(m_pristineChildCategories, node);
}

// Unlike setCategoryEntry, this stores an empty name too. getPristineCategory can then tell a node
// recorded without a category (empty text) from one not recorded (null).
void CDataBaseManager::setPristineCategory(CDataBaseNode* node, const std::string& name)
{
    node->m_hasManagerEntries = true;
    m_pristineCategories[node] = name;
}

void CDataBaseManager::setPristineChildCategories(CDataBaseNode* node, const ChildCategoryMap& map)
{
    node->m_hasManagerEntries = true;
    m_pristineChildCategories[node] = map;
}

void CDataBaseManager::erasePristineCategory(const CDataBaseNode* node)
{
    m_pristineCategories.erase(node);
}

void CDataBaseManager::erasePristineChildCategories(const CDataBaseNode* node)
{
    m_pristineChildCategories.erase(node);
}

// The maps are keyed by address: an entry left behind would pass to a new node that happens to get
// the same address. A new map needs a line here and in clearMaps.
void CDataBaseManager::forgetNode(const CDataBaseNode* node)
{
    m_childCategories.erase(node);
    m_pristineChildCategories.erase(node);
    m_defaultChildCategories.erase(node);
    m_categories.erase(node);
    m_pristineCategories.erase(node);
}

void CDataBaseManager::clearMaps()
{
    m_childCategories.clear();
    m_pristineChildCategories.clear();
    m_defaultChildCategories.clear();
    m_categories.clear();
    m_pristineCategories.clear();
}

// --- events ---

void CDataBaseManager::dispatchNodeEvent(ENodeEvent event, CDataBaseNode* node, CDataBaseNode* child,
                                         bool flag)
{
    if (!node || node->isDead())
        return;
    IDataBaseEventHandlers* handlers = m_eventHandlers;
    // Two events count as having path handlers for a further reason: an integrity change also goes
    // to the package handler, and a child added may have to be reported as "onAdd" of the child.
    bool pathHandlers = handlers && (handlers->hasPathHandlers(event) || event == kEventOnIntegrityChange ||
                                     (event == kEventOnChildAdded && handlers->hasPathHandlers(kEventOnAdd)));
    // "onAdd" has no event on the node's own script face, so without path handlers it ends here.
    if (!pathHandlers && (event == kEventOnAdd || !node->hasScriptFace()))
        return;

    // Keeps the object readable if a handler deletes the node; the isRoot and isDead calls below
    // depend on that.
    CNodeBusy busy(node);
    // The handlers may delete the child that the event names.
    std::optional<CNodeBusy> childBusy;
    if (child)
        childBusy.emplace(child);
    // Only the path handlers need the path (taken before the script event may move the node): a node's
    // own script face does not pay for building it and finding the node again at every change.
    std::string path;
    if (pathHandlers)
        path = node->getFullPath(true);
    if (event == kEventOnUpdate)
        node->fireOnUpdate();
    else if (event != kEventOnAdd)
        node->fireScriptEvent(event, child, flag);
    // The member is read again, since the script event may have removed the handlers.
    if (!pathHandlers || !m_eventHandlers)
        return;

    // A handler may have deleted or moved the node. A root's path is empty, which would name the
    // campaign root also for a module root: a root stands for itself.
    auto lookup = [&]() -> CDataBaseNode*
    {
        if (node->isRoot())
            return node->isDead() ? nullptr : node;
        // Goes by the path taken before the handlers ran: a node that moved away is not found
        // there, and a node now standing in its place is taken.
        return gCampaignRoot->findNodeByPath(path, false);
    };
    CDataBaseNode* found = lookup();
    if (!found)
        return;
    if (event == kEventOnIntegrityChange)
    {
        m_eventHandlers->firePackageIntegrityChange(found);
        // The package handler may have removed the handlers or the node, so both are checked
        // before the path handlers run.
        if (!m_eventHandlers || !(found = lookup()))
            return;
    }
    if (m_eventHandlers->hasPathHandlers(event))
        m_eventHandlers->firePathHandlers(event, path, found, child, flag);
    // "onAdd" follows "onChildAdded" and goes to the child's own path. The child is tested again
    // because the handlers just run may have deleted it, and its path is built only now because
    // they may have moved it.
    if (event == kEventOnChildAdded && child && !child->isDead() && m_eventHandlers &&
        m_eventHandlers->hasPathHandlers(kEventOnAdd))
    {
        std::string childPath = child->getFullPath(true);
        if (CDataBaseNode* added = gCampaignRoot->findNodeByPath(childPath, false))
            m_eventHandlers->firePathHandlers(kEventOnAdd, childPath, added, nullptr, false);
    }
}

// Separate from dispatchNodeEvent because the child is already gone: the handlers get the parent
// and a null child.
void CDataBaseManager::dispatchChildDeleted(CDataBaseNode* parent)
{
    if (!parent || parent->isDead())
        return;
    CNodeBusy busy(parent);
    std::string path = parent->getFullPath(true);
    // As for every node event: a root stands for itself, since its empty path names the campaign root.
    auto lookup = [&]() -> CDataBaseNode*
    {
        if (parent->isRoot())
            return parent->isDead() ? nullptr : parent;
        return gCampaignRoot->findNodeByPath(path, false);
    };
    CDataBaseNode* node = lookup();
    if (node && node->hasScriptFace())
    {
        // The node found by path may be another object than the parent, so it gets a guard of its
        // own.
        CNodeBusy nodeBusy(node);
        node->fireScriptEvent(kEventOnChildDeleted, nullptr, false);
        node = lookup();
    }
    if (node && m_eventHandlers && m_eventHandlers->hasPathHandlers(kEventOnChildDeleted))
        m_eventHandlers->firePathHandlers(kEventOnChildDeleted, path, node, nullptr, false);
}

// --- services ---

bool hasHostRights()
{
    // No session, a local one and hosting all carry the rights; in other modes they last just as
    // long as gInModuleEvent is not zero.
    if (gSession.getNetMode() == kNetModeNone || gSession.getNetMode() == kNetModeLocal ||
        gSession.getNetMode() == kNetModeHost)
        return true;
    return gInModuleEvent != 0;
}

const std::string* findModuleNameOfRoot(const CDataBaseNode* root)
{
    if (!root || root == gCampaignRoot)
        return nullptr;
    // The map is keyed by name, so finding a root means walking through it. The result points at
    // the map's own key and is valid while the module stays in the map.
    for (const auto& [name, moduleRoot] : gModuleRoots)
        if (moduleRoot == root)
            return &name;
    return nullptr;
}

std::string getNodeModuleName(const CDataBaseNode* node)
{
    const std::string* name = node ? findModuleNameOfRoot(node->getDatabaseRoot()) : nullptr;
    return name ? *name : std::string();
}

// "npc.orc@Beasts" is looked up as "npc.orc" in the module "Beasts". "npc.orc", "npc.orc@" and
// "npc.orc@*" all search the campaign alone. A module without a root gives null.
CDataBaseNode* findNodeByFullPath(const std::string& path)
{
    size_t at = path.find('@');
    std::string nodePath = path.substr(0, at);
    CDataBaseNode* root = gCampaignRoot;
    if (at != std::string::npos)
    {
        std::string module = path.substr(at + 1);
        if (!module.empty() && module != "*")
            root = CModuleRoots::getModuleRootNode(module, false, true);
    }
    return root ? root->findNodeByPath(nodePath, false) : nullptr;
}

CDataBaseNode* findCounterpartUnder(CDataBaseNode* root, const CDataBaseNode* node)
{
    if (!root || !node)
        return nullptr;
    // A root has an empty path, so the two roots are matched directly.
    if (node->isRoot())
        return root;
    std::string path;
    node->appendPath(path);
    return root->findNodeByPath(path, false);
}

void collectChildrenGlobal(CDataBaseNode* node, std::vector<CDataBaseNode*>& out)
{
    if (!node)
        return;
    // A module's node is left to the loop below, which reaches it as its own counterpart; taking
    // its children here as well would list them twice. Nodes of the same name from different
    // databases all stay in the list.
    if (!node->getModuleFlags())
        node->getChildren(out);
    for (const auto& [name, root] : gModuleRoots)
        if (CDataBaseNode* counterpart = findCounterpartUnder(root, node))
            counterpart->getChildren(out);
}

void collectChildrenGlobalByPath(const std::string& path, std::vector<CDataBaseNode*>& out)
{
    // The module part is dropped: "npc@Beasts" collects the children of "npc" from the campaign
    // and all modules.
    std::string nodePath = path.substr(0, path.find('@'));
    if (nodePath.empty())
        return;
    if (CDataBaseNode* node = gCampaignRoot->findNodeByPath(nodePath, false))
        node->getChildren(out);
    for (const auto& [name, root] : gModuleRoots)
        if (CDataBaseNode* node = root->findNodeByPath(nodePath, false))
            node->getChildren(out);
}

// Copies the value and then the children through copyNodeToPath, which calls back here for each
// level. The outermost call makes the remap if none was given, and the deeper ones share it.
CDataBaseNode* copyNodeInto(CDataBaseNode* source, CDataBaseNode* target, CNodePathRemap* remap)
{
    if (!source || !target)
        return nullptr;
    std::unique_ptr<CNodePathRemap> ownRemap;
    if (!remap)
    {
        // Refuses to copy a node into itself or below itself, where the copy would feed on its own
        // output. The walk is skipped when a remap is passed in, so a caller with its own remap
        // must rule this case out.
        for (CDataBaseNode* node = target; node; node = node->getParent())
            if (node == source)
                return nullptr;
        ownRemap = std::make_unique<CNodePathRemap>();
        ownRemap->addRecord(source, target);
        remap = ownRemap.get();
    }
    CNodeBusy sourceBusy(source);
    CNodeBusy targetBusy(target);
    target->beginUpdateBatch();
    // The result is not used: children are copied even where the value is not, as with an image.
    copyNodeValue(source, target, remap);
    std::string targetPath = target->getFullPath(false);
    std::string module = getNodeModuleName(target);
    // The module goes after the whole path: child "hp" of "npc.orc" in "Beasts" is created as
    // "npc.orc.hp@Beasts".
    std::string suffix = module.empty() ? std::string() : "@" + module;
    // Names rather than pointers, because handlers run by the copying may add or delete children
    // during the loop.
    std::vector<std::string> names;
    for (CDataBaseNode* child : source->children())
        names.push_back(child->getName());
    for (const std::string& name : names)
    {
        if (source->isDead() || target->isDead())
            break;
        if (CDataBaseNode* child = source->findChild(name))
            copyNodeToPath(child, targetPath + "." + name + suffix, remap);
    }
    target->endUpdateBatch();
    return target->isDead() ? nullptr : target;
}

CDataBaseNode* copyNodeToPath(CDataBaseNode* source, const std::string& path, CNodePathRemap* remap)
{
    if (!source || path.empty())
        return nullptr;
    // Without host rights the created node gets the local user as its owner.
    CNetUser* owner = hasHostRights() ? nullptr : CNetUser::getLocalUser();
    // The handlers of the creation may delete the source.
    CNodeBusy sourceBusy(source);
    CDataBaseNode* node =
        gCampaignRoot->findOrCreateNode(path, false, source->getValueType(), owner, kNotifyDefault);
    return node && !source->isDead() ? copyNodeInto(source, node, remap) : nullptr;
}

// Copies between nodes of equal value type. The cases only store the value; the change is
// announced once at the end, after a check that the target still holds it.
bool copyNodeValue(CDataBaseNode* source, CDataBaseNode* target, CNodePathRemap* remap)
{
    if (!source || !target || source->getValueType() != target->getValueType())
        return false;
    if (source->getValueType() == kValueNone)
        return true;
    IDataBaseValue* from = source->getValue();
    IDataBaseValue* to = target->getValue();
    if (!from || !to)
        return false;
    CNodeBusy sourceBusy(source);
    CNodeBusy targetBusy(target);
    switch (from->getTypeId())
    {
    case kValueNumber:
        static_cast<CNumberValue*>(to)->setValue(static_cast<CNumberValue*>(from)->getValue(), true);
        break;
    case kValueString:
    {
        // A copy: the handlers of the marking may delete the source.
        std::string text = static_cast<CStringValue*>(from)->getValue();
        static_cast<CStringValue*>(to)->setValue(text, false);
        break;
    }
    case kValueFormattedText:
    {
        // Links into the copied subtree follow the copy.
        std::string xml = static_cast<CFormattedTextValue*>(from)->toXmlString(remap);
        static_cast<CFormattedTextValue*>(to)->setXmlString(xml);
        break;
    }
    case kValueWindowReference:
    {
        const auto* link = static_cast<CWindowReferenceValue*>(from);
        std::string record;
        // With a remap, the link is worked out relative to the source so that it can follow the
        // copy; without one the stored path is taken over unchanged.
        if (remap)
            remap->remapPath(record, link->getRecordName(), source);
        else
            record = link->getRecordPath();
        std::string className = link->getClassName();
        static_cast<CWindowReferenceValue*>(to)->setValue(className, record, false);
        break;
    }
    case kValueToken:
    {
        std::string path;
        IValueScriptAccess* access = valueScriptAccessSeam().get();
        if (!access || !access->tokenPrototype(*from, path))
            return false;
        access->setTokenPrototype(*to, path);
        break;
    }
    case kValueDice:
    {
        IValueScriptAccess* access = valueScriptAccessSeam().get();
        if (!access)
            return false;
        std::vector<std::string> dice;
        access->diceNames(*from, dice);
        // Replaces the target's dice instead of adding to them: copying a d6 onto a target with a
        // d8 leaves one d6.
        access->removeAllDice(*to);
        for (const std::string& die : dice)
            access->addDie(*to, die);
        break;
    }
    default:
        // Images never copy.
        return false;
    }
    // Handlers of the marking may have deleted the target or reverted its value.
    if (target->isDead() || target->getValue() != to)
        return false;
    to->notifyChanged(0, kNotifyDefault);
    return true;
}

void shareLinkedNode(bool grant, CDataBaseNode* source, const std::string& path)
{
    CDataBaseNode* linked = gCampaignRoot->findNodeByPath(path, false);
    if (!linked || !source)
        return;
    // A public source passes on its public state instead of a list of holders.
    if (source->isPublic())
    {
        linked->setPublic(grant, EAccessFlags::None);
        return;
    }
    // The linked record follows the holders the source has: no give of its own.
    CNetUser::CNoGiveScope follows;
    // Works from the holders the source has now, so a withdrawal must come while they are still
    // listed.
    std::vector<CNetUser*> holders = source->getHolders();
    for (CNetUser* holder : holders)
    {
        if (grant)
            linked->addHolder(holder->getName(), EAccessFlags::None);
        else
            linked->removeHolder(holder->getName(), false);
    }
}

// Goes depth first. For a > b > c, "c" is announced to "b", then "b" hears that its children
// changed, and only then is "b" announced to "a", so a subtree is reported before its top.
void announceLoadedSubtree(CDataBaseNode* node, uint32_t notifyFlags)
{
    if (!node || node->isDead())
        return;
    CNodeBusy busy(node);
    node->beginUpdateBatch();
    std::vector<std::string> names;
    for (CDataBaseNode* child : node->children())
        names.push_back(child->getName());
    for (const std::string& name : names)
    {
        CDataBaseNode* child = node->findChild(name);
        if (!child || node->isDead())
            continue;
        announceLoadedSubtree(child, notifyFlags);
        // Looked up again, since the handlers of the deeper levels may have deleted the child.
        if ((child = node->findChild(name)))
            node->notifyChildAdded(child, notifyFlags);
    }
    if (!node->children().empty())
        node->notifyChildUpdated(0, notifyFlags);
    node->endUpdateBatch();
}

void clearDatabase()
{
    // Rounds over snapshots: a handler of "onDelete" may add or remove nodes meanwhile.
    for (int round = 0; round < 4 && !gCampaignRoot->children().empty(); ++round)
    {
        std::vector<std::string> names;
        for (CDataBaseNode* child : gCampaignRoot->children())
            names.push_back(child->getName());
        for (const std::string& name : names)
            if (CDataBaseNode* child = gCampaignRoot->findChild(name))
                child->remove(ERemoveFlags::Force, kNotifyInternal);
    }
    // Whatever four rounds leave goes without events, so a handler that keeps adding nodes cannot
    // hold up the clearing.
    gCampaignRoot->dropAllChildrenSilently();
    // Follows the removal of the campaign's nodes, whose handlers may still read the categories.
    gDataBaseManager.clearMaps();
    CModuleRoots::clearModuleDatabases();
    // The records go: nothing may point at them any longer.
    gCampaignRoot->resetAccess();
    forgetNodeDataWritten();
    forgetDeletionsAwaitingAnswer();
    CNetUser::deleteAll();
}

// --- versions ---

bool findRulesetRelease(const std::string& name, int32_t& release)
{
    return dataBaseHostSeam()->findRulesetRelease(name, release);
}

namespace
{
const SDataBaseVersionRecord* findModuleVersion(const char* moduleName)
{
    // The name must not be null, since the lookup builds a string from it; both callers test it
    // first.
    auto it = gModuleVersions.find(moduleName);
    return it == gModuleVersions.end() ? nullptr : &it->second;
}

bool moduleMissing(const char* moduleName)
{
    // A null or empty name stands for the campaign and is not missing.
    return moduleName && *moduleName && !CModuleRoots::isModuleLoaded(moduleName);
}

// Pushes one table of name to number, holding one half of the release: 4012 gives 4 for the major
// table and 12 for the other. lua_rawset pops the key and the value, so the table is on top again
// after each round.
void pushReleaseTable(lua_State* L, const std::map<std::string, int32_t>& releases, bool major)
{
    lua_newtable(L);
    for (const auto& [name, number] : releases)
    {
        lua_pushlstring(L, name.data(), name.size());
        lua_pushnumber(L, major ? number / 1000 : number % 1000);
        lua_rawset(L, -3);
    }
}
} // namespace

// Pushes the two halves of the version: 3003 becomes 3 and 3. A module without a record gives 0
// and 0.
int pushDatabaseVersion(lua_State* L, const char* moduleName)
{
    int32_t version = 0;
    if (!moduleName || !*moduleName)
        version = gCampaignVersion.version;
    else if (const SDataBaseVersionRecord* record = findModuleVersion(moduleName))
        version = record->version;
    lua_pushnumber(L, version / 1000);
    lua_pushnumber(L, version % 1000);
    return 2;
}

int pushRulesetVersion(lua_State* L, const char* moduleName)
{
    // luaL_error does not return, so nothing below runs for a module that is not loaded.
    if (moduleMissing(moduleName))
        return luaL_error(L, "getRulesetVersion: Module not loaded");
    const SDataBaseVersionRecord* record = &gCampaignVersion;
    // A module's record counts only if it has a release text; otherwise the campaign's numbers are
    // given.
    if (moduleName && *moduleName)
        if (const SDataBaseVersionRecord* own = findModuleVersion(moduleName);
            own && !own->releaseText.empty())
            record = own;
    lua_pushnumber(L, record->rulesetRelease / 1000);
    lua_pushnumber(L, record->rulesetRelease % 1000);
    pushReleaseTable(L, record->releases, true);
    pushReleaseTable(L, record->releases, false);
    return 4;
}

int updateDatabaseVersion(const char* moduleName)
{
    // Modules keep their version; just the campaign's record is brought up to date.
    if (moduleName && *moduleName)
        return 0;
    gCampaignVersion.version = 3003;
    int32_t release = 0;
    if (findRulesetRelease(gSession.getRulesetName(), release))
        gCampaignVersion.rulesetRelease = release;
    // Writes through the reference into the record. A ruleset that the host does not know keeps
    // its old number.
    for (auto& [name, number] : gCampaignVersion.releases)
        if (findRulesetRelease(name, release))
            number = release;
    return 0;
}
