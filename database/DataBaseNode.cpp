#include "database/DataBaseNode.h"

#include "base/Log.h"
#include "base/Util.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNodeObserver.h"
#include "database/DataBaseValue.h"
#include "database/ModuleRoots.h"
#include "database/NodePool.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <set>

// The state that few nodes need, allocated on first use.
struct CDataBaseNode::SExtra
{
    IDataBaseValue* pristine = nullptr;
    std::vector<CDataBaseNode*> removedChildren; // in the order hidden
    std::vector<CNetUser*> holders;
    std::vector<IDataBaseNodeObserver*> observers;
    std::vector<CWindowControl*> controls;
    std::vector<std::string> runningNames;
    uint32_t batchFlags = 0;
    // The number of the owner's latest change (see SChangeStamp).
    uint32_t ownerChangeNumber = 0;
    // Host: the user the node was last taken from, and the owner's change number of its latest give.
    CNetUser* formerOwner = nullptr;
    uint32_t giveNumber = 0;
    bool given = false;

    // Every child of a node shared with holders has one: pooled like the nodes.
    static void* operator new(size_t size) { return CNodePool<sizeof(SExtra)>::allocate(size); }
    static void operator delete(void* pointer, size_t size)
    {
        CNodePool<sizeof(SExtra)>::release(pointer, size);
    }
};

uint32_t CDataBaseNode::getOwnerChangeNumber() const
{
    return m_extra ? m_extra->ownerChangeNumber : 0;
}

void CDataBaseNode::setOwnerChangeNumber(uint32_t number)
{
    // Most nodes never change on their owner's side: their number stays 0 without the extra state.
    if (number != 0 || m_extra)
        extra().ownerChangeNumber = number;
}

CNetUser* CDataBaseNode::getFormerOwner() const
{
    return m_extra ? m_extra->formerOwner : nullptr;
}

bool CDataBaseNode::precedesGive(uint32_t changeNumber) const
{
    return m_extra && m_extra->given && int32_t(changeNumber - m_extra->giveNumber) <= 0;
}

CNodeBusy::CNodeBusy(CDataBaseNode* node) : m_node(node)
{
    ++m_node->m_busy;
}

CNodeBusy::~CNodeBusy()
{
    if (--m_node->m_busy == 0 && m_node->m_dead)
        delete m_node;
}

namespace
{
const std::vector<CNetUser*> kNoHolders;
const std::vector<CDataBaseNode*> kNoNodes;

// Nodes whose removal steps are running, innermost last. The heads are those that did not start as a
// child of the removal before them (the first, and those that handlers started): every other one lies
// on an unbroken chain of removing nodes below a head.
std::vector<CDataBaseNode*> gRemovals;
std::vector<CDataBaseNode*> gRemovalHeads;

// The node a depth difference above, none when the chain ends first.
const CDataBaseNode* ancestorAt(const CDataBaseNode* node, int levelsUp)
{
    for (; node && levelsUp > 0; --levelsUp)
        node = node->getParent();
    return node;
}

// The last node refused a child for depth: a deep file then logs once per parent, not once per element.
const CDataBaseNode* gLastDepthRefusal = nullptr;

struct SDeferredRemoval
{
    CDataBaseNode* node;
    ERemoveFlags flags;
    uint32_t notifyFlags;
    CNetUser* sender;
};
std::vector<SDeferredRemoval> gDeferredRemovals;
bool gRunningDeferred = false;

bool isClientSide()
{
    return gSession.getNetMode() == kNetModeClient || gSession.getNetMode() == kNetModeClientJoin;
}

// A child name bound that says nothing: some child's name may be this long or longer.
constexpr uint16_t kUnboundedChildName = 0xFFFF;

// Whether the node, which is not itself being removed, is a proper ancestor of a node whose removal is
// running. Such a node lies above a head: between a head and the removals below it every node is
// removing. Only deeper heads are walked, so a removal descending through its subtree pays nothing here.
bool isAncestorOfRemoval(const CDataBaseNode* node)
{
    for (const CDataBaseNode* head : gRemovalHeads)
        if (head->getDepth() > node->getDepth() &&
            ancestorAt(head, head->getDepth() - node->getDepth()) == node)
            return true;
    return false;
}

void clearImagesForDelete(CDataBaseNode* node)
{
    if (IDataBaseValue* value = node->getValue())
    {
        if (value->getTypeId() == kValueImage)
            value->clearForDelete();
        return;
    }
    for (CDataBaseNode* child : node->children())
        clearImagesForDelete(child);
}

// Calls f for each child of a snapshot of the children's names that is still a child when its turn
// comes; handlers run by f may add, remove or rename children.
template <typename F> void forEachChildSafe(CDataBaseNode* node, F f)
{
    if (node->children().empty())
        return;
    std::vector<std::string> names;
    names.reserve(node->children().size());
    for (CDataBaseNode* child : node->children())
        names.push_back(child->getName());
    for (const std::string& name : names)
        if (CDataBaseNode* child = node->findChild(name))
            f(child);
}

// Links of the node's value: each node that the value links to and that exists.
template <typename F> void forEachLinkedNode(CDataBaseNode* node, F f)
{
    IDataBaseValue* value = node->getValue();
    if (!value)
        return;
    std::set<std::string> paths;
    value->collectLinkedPaths(paths);
    for (const std::string& path : paths)
        if (CDataBaseNode* linked = findNodeByFullPath(path))
            f(linked);
}
} // namespace

CDataBaseNode::CDataBaseNode() : CScriptBase("databasenode"), m_root(this)
{
    setScriptOwner(this);
}

CDataBaseNode::CDataBaseNode(const char* name, CDataBaseNode* parent)
    : CScriptBase("databasenode"), m_name(name ? name : ""), m_root(parent ? parent->m_root : this),
      m_parent(parent), m_depth(parent ? uint16_t(parent->m_depth + 1) : uint16_t(0))
{
    setScriptOwner(this);
    if (!parent)
        return;
    m_owner = parent->m_owner;
    if (parent->m_extra && !parent->m_extra->holders.empty())
        extra().holders = parent->m_extra->holders;
}

CDataBaseNode::~CDataBaseNode()
{
    // A node destroyed without a removal (a module root, what a removal could not remove) still tells
    // its observers, which would otherwise keep pointing at it.
    if (m_dead && m_extra && !m_extra->observers.empty())
        notifyDeleted();
    destroyScriptObject();
    // Children are normally removed before; whatever is left goes silently with the node (a child whose
    // notifications still run goes when they return).
    for (CDataBaseNode* child : m_children)
    {
        child->m_parent = nullptr;
        child->destroyWhenIdle();
    }
    if (m_removalDeferred)
        std::erase_if(gDeferredRemovals,
                      [this](const SDeferredRemoval& entry) { return entry.node == this; });
    if (m_hasManagerEntries)
        gDataBaseManager.forgetNode(this);
    delete m_value;
    if (m_extra)
    {
        delete m_extra->pristine;
        for (CDataBaseNode* hidden : m_extra->removedChildren)
        {
            hidden->m_parent = nullptr;
            hidden->destroyWhenIdle();
        }
        delete m_extra;
    }
}

void* CDataBaseNode::operator new(size_t size)
{
    return CNodePool<sizeof(CDataBaseNode)>::allocate(size);
}

void CDataBaseNode::operator delete(void* pointer, size_t size)
{
    CNodePool<sizeof(CDataBaseNode)>::release(pointer, size);
}

CDataBaseNode::SExtra& CDataBaseNode::extra()
{
    if (!m_extra)
        m_extra = new SExtra;
    return *m_extra;
}

// --- tree ---

namespace
{
bool nameLess(const CDataBaseNode* node, std::string_view name)
{
    return std::string_view(node->getName()) < name;
}
} // namespace

CDataBaseNode* CDataBaseNode::findChild(std::string_view name) const
{
    // makeNodeName never shortens a name: one longer than every child's finds none either way (a peer's
    // long unknown name is refused without reading it through).
    if (m_childNameBound != kUnboundedChildName && name.size() > m_childNameBound)
        return nullptr;
    if (CDataBaseNode* child = findChildExactly(name))
        return child;
    // Every child was named through makeNodeName, so a name that it changes ("2", "hero one") can only
    // mean the child that creating it would have made ("id-2", "hero_one").
    if (name.empty() || isNodeName(name))
        return nullptr;
    return findChildExactly(makeNodeName(name));
}

CDataBaseNode* CDataBaseNode::findChildExactly(std::string_view name) const
{
    auto it = std::lower_bound(m_children.begin(), m_children.end(), name, nameLess);
    if (it != m_children.end() && (*it)->m_name == name)
        return *it;
    return nullptr;
}

namespace
{
// The number of a generated name ("id-" and digits), else -1.
int32_t generatedNameNumber(std::string_view name)
{
    if (name.size() < 4 || name.size() > 12 || name.substr(0, 3) != "id-")
        return -1;
    int32_t number = 0;
    for (char c : name.substr(3))
    {
        if (c < '0' || c > '9')
            return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}
} // namespace

void CDataBaseNode::insertChild(CDataBaseNode* child)
{
    child->m_parent = this;
    // Generated names never go back below one that was here, wherever it was made: the other side's
    // children of a shared node arrive under names of their own side's count.
    const int32_t number = generatedNameNumber(child->m_name);
    if (number >= m_nextChildId && number < INT32_MAX)
        m_nextChildId = number + 1;
    m_childNameBound =
        std::max(m_childNameBound, uint16_t(std::min<size_t>(child->m_name.size(), kUnboundedChildName)));
    if (m_children.empty() || m_children.back()->m_name < child->m_name)
    {
        m_children.push_back(child);
        return;
    }
    auto it =
        std::lower_bound(m_children.begin(), m_children.end(), std::string_view(child->m_name), nameLess);
    m_children.insert(it, child);
}

bool CDataBaseNode::detachChild(CDataBaseNode* child)
{
    auto it =
        std::lower_bound(m_children.begin(), m_children.end(), std::string_view(child->m_name), nameLess);
    if (it == m_children.end() || *it != child)
        return false;
    m_children.erase(it);
    if (m_children.empty())
        m_childNameBound = 0;
    return true;
}

void CDataBaseNode::getChildren(std::vector<CDataBaseNode*>& out) const
{
    out.insert(out.end(), m_children.begin(), m_children.end());
}

std::string CDataBaseNode::makeUniqueChildName()
{
    // The host and the owner of a node both make children of it, at the same moment as often as not,
    // and each learns of the other's only when they arrive: the host takes odd numbers and the owner's
    // program even ones, so that neither takes a name the other made or deleted meanwhile.
    int parity = -1;
    if (m_owner && CNetManager::isNetworked())
    {
        if (CNetManager::isHost())
            parity = 1;
        else if (m_owner == CNetUser::getLocalUser())
            parity = 0;
    }
    char buffer[32];
    while (true)
    {
        if (parity >= 0 && (m_nextChildId & 1) != parity)
            ++m_nextChildId;
        std::snprintf(buffer, sizeof(buffer), "id-%05d", m_nextChildId);
        ++m_nextChildId;
        if (!findChild(buffer))
            return buffer;
    }
}

int CDataBaseNode::getValueType() const
{
    return m_value ? m_value->getTypeId() : kValueNone;
}

CDataBaseNode* CDataBaseNode::createChild(std::string_view name, int type, uint32_t notifyFlags)
{
    return createChildNode(name, type, getDefaultChildCategory(), 0, notifyFlags);
}

CDataBaseNode* CDataBaseNode::createChildNode(std::string_view name, int type, const std::string& category,
                                              uint32_t moduleFlags, uint32_t notifyFlags)
{
    // A node on its way out takes no new children: its removal could otherwise never finish.
    if (m_dead || m_removing || m_insideDeletion)
        return nullptr;
    std::string childName = makeNodeName(name);
    // A plain node named "public" could not be told from the public marker in the database files.
    if (childName.empty() ||
        (childName == "public" && !std::unique_ptr<IDataBaseValue>(createValueOfType(type, nullptr))))
        return nullptr;
    if (CDataBaseNode* existing = findChild(childName))
        return existing;
    // Paths are capped at this depth; a tree built deeper by other ways would make every notification of
    // the ancestors and every removal pay for its depth.
    if (m_depth >= kMaxNodePathDepth)
    {
        if (gLastDepthRefusal != this)
            logMessage("Node " + childName + " not created below " + getFullPath(true) + ": deeper than " +
                           std::to_string(kMaxNodePathDepth) + " levels",
                       kLogDatabase, kLogWarning);
        gLastDepthRefusal = this;
        return nullptr;
    }

    CNodeBusy busy(this);
    CDataBaseNode* child = new CDataBaseNode(childName.c_str(), this);
    // Handlers of the integrity and category events below may delete the new child at once.
    CNodeBusy childBusy(child);
    insertChild(child);
    child->m_value = createValueOfType(type, child);

    child->m_moduleFlags |= moduleFlags;
    if (moduleFlags == 0 && m_moduleFlags)
    {
        child->m_moduleFlags = m_moduleFlags;
        if (!child->m_value)
        {
            child->m_added = true;
            // An added node is not as loaded, so its ancestors stop being intact and revert finds it.
            if (!isClientSide())
                child->m_intact = false;
            updateIntegrity(notifyFlags);
        }
    }
    if (!child->m_moduleFlags && findModuleNameOfRoot(m_root))
        child->m_moduleFlags = kModuleRuntime;

    if (m_public)
    {
        child->m_public = true;
        if (child->m_extra)
            child->m_extra->holders.clear();
    }
    if (m_static)
        child->m_static = true;

    if (!category.empty() && !child->m_dead)
    {
        addChildCategory(SChildCategoryEntry{category, 0, 0}, notifyFlags);
        child->setCategory(category, notifyFlags);
    }
    if (!child->m_dead)
        notifyChildAdded(child, notifyFlags);
    notifyChildUpdated(0, notifyFlags);
    if (!(notifyFlags & kNotifyInternal) && !child->m_value && !child->m_moduleFlags && !child->m_dead)
    {
        if (CNetManager::isHost())
            child->sendToHolders(nullptr, true);
        else
            child->sendToUser(nullptr, true);
    }
    // A child of a parent that went meanwhile goes with it.
    return child->m_dead || m_dead ? nullptr : child;
}

void CDataBaseNode::setInsideDeletionBelow(bool flag)
{
    for (CDataBaseNode* child : m_children)
    {
        child->m_insideDeletion = flag;
        child->setInsideDeletionBelow(flag);
    }
}

void CDataBaseNode::remove(ERemoveFlags flags, uint32_t notifyFlags, CNetUser* sender)
{
    // A second removal while one runs, a node already gone or hidden, and a root are left alone.
    if (m_removing || m_dead || !m_parent || m_parent->findChild(m_name) != this)
        return;
    if (isAncestorOfRemoval(this))
    {
        // Removing the node now would pull the subtree from under a removal in progress: do it after.
        if (!m_removalDeferred)
        {
            m_removalDeferred = true;
            gDeferredRemovals.push_back({this, flags, notifyFlags, sender});
        }
        return;
    }

    // A plain node added below module data after loading is deleted outright: there is nothing to revert.
    bool deleteMode = m_moduleFlags == 0 || hasFlag(flags, ERemoveFlags::Force) || m_added;
    if (deleteMode)
    {
        // Inside the removal of an ancestor the ancestor's call has cleared the whole subtree.
        if (!(notifyFlags & kNotifyInternal) && !m_insideDeletion)
            clearImagesForDelete(this);
        CNodeBusy busy(this);
        runRemoval(true, notifyFlags, flags, sender);
        m_dead = true; // destroyed as the last guard goes
    }
    else
    {
        if (m_moduleFlags & kModuleRuntime)
        {
            m_moduleFlags &= ~kModuleRuntime;
            if (m_moduleFlags)
                return;
        }
        CNodeBusy busy(this);
        runRemoval(false, notifyFlags, flags, sender);
    }

    if (gRemovals.empty() && !gRunningDeferred && !gDeferredRemovals.empty())
    {
        gRunningDeferred = true;
        while (!gDeferredRemovals.empty())
        {
            SDeferredRemoval entry = gDeferredRemovals.front();
            gDeferredRemovals.erase(gDeferredRemovals.begin());
            entry.node->m_removalDeferred = false;
            entry.node->remove(entry.flags, entry.notifyFlags, entry.sender);
        }
        gRunningDeferred = false;
    }
}

void CDataBaseNode::removeChildrenUntilNone(ERemoveFlags flags, uint32_t notifyFlags, CNetUser* sender)
{
    // Rounds over snapshots: a hidden child with the runtime flag survives its first removal, and
    // handlers may meddle; a bounded number of rounds always ends.
    for (int round = 0; round < 4 && !m_children.empty(); ++round)
        forEachChildSafe(this, [&](CDataBaseNode* child) { child->remove(flags, notifyFlags, sender); });
    // Whatever still refuses to go is deleted without events, so nothing outlives its parent.
    if (hasFlag(flags, ERemoveFlags::Force))
        dropAllChildrenSilently();
}

void CDataBaseNode::dropAllChildrenSilently()
{
    std::vector<CDataBaseNode*> rest;
    rest.swap(m_children);
    m_childNameBound = 0;
    for (CDataBaseNode* child : rest)
    {
        child->m_parent = nullptr;
        child->destroyWhenIdle();
    }
}

void CDataBaseNode::resetAccess()
{
    m_owner = nullptr;
    m_public = false;
    if (m_extra)
    {
        m_extra->holders.clear();
        m_extra->formerOwner = nullptr;
    }
}

void CDataBaseNode::runRemoval(bool deleteMode, uint32_t notifyFlags, ERemoveFlags flags, CNetUser* sender)
{
    CNodeBusy busy(this);
    m_removing = true;
    bool head = gRemovals.empty() || gRemovals.back() != m_parent;
    gRemovals.push_back(this);
    if (head)
        gRemovalHeads.push_back(this);
    // Inside the removal of an ancestor the subtree is marked already: marking it again at every level
    // would make removing a deep subtree pay for its depth at each node.
    if (!m_insideDeletion)
        setInsideDeletionBelow(true);

    ERemoveFlags send = flags & ERemoveFlags::Send;
    if (hasFlag(flags, ERemoveFlags::Send))
        sendDelete(sender);
    gDataBaseManager.dispatchNodeEvent(kEventOnDelete, this);
    forgetNodeView(this);
    notifyDeleted();

    // The parent is read only now: handlers of the children's removal may have taken it away.
    if (deleteMode)
    {
        removeChildrenUntilNone(ERemoveFlags::Force | send, notifyFlags, sender);
        CDataBaseNode* parent = m_parent;
        if (m_hasManagerEntries)
        {
            gDataBaseManager.setCategoryEntry(this, "");
            gDataBaseManager.eraseChildCategories(this);
            gDataBaseManager.setDefaultChildCategory(this, "");
        }
        // A deleted node that handlers still hold must not reach a parent that may go before it does.
        m_parent = nullptr;
        if (parent && parent->detachChild(this))
        {
            if (!m_insideDeletion)
            {
                CNodeBusy parentBusy(parent);
                parent->notifyChildUpdated(0, notifyFlags);
                if ((notifyFlags & kNotifyScripts) && !parent->m_dead)
                    gDataBaseManager.dispatchChildDeleted(parent);
                // An added node that goes again takes back what its creation did to the module data.
                if (m_added && !parent->m_dead && !parent->m_reverting)
                    parent->updateIntegrity(kNotifyDefault);
            }
        }
        delete m_value;
        m_value = nullptr;
        if (m_extra)
        {
            delete m_extra->pristine;
            m_extra->pristine = nullptr;
        }
    }
    else
    {
        removeChildrenUntilNone(send, notifyFlags, sender);
        CDataBaseNode* parent = m_parent;
        if (parent && parent->detachChild(this))
        {
            parent->extra().removedChildren.push_back(this);
            CNodeBusy parentBusy(parent);
            parent->notifyChildUpdated(0, notifyFlags);
            if ((notifyFlags & kNotifyScripts) && !parent->m_dead)
                gDataBaseManager.dispatchChildDeleted(parent);
            if (!parent->m_dead)
                parent->updateIntegrity(kNotifyDefault);
        }
        if (m_value && m_extra && m_extra->pristine)
        {
            delete m_value;
            m_value = m_extra->pristine;
            m_extra->pristine = nullptr;
            m_intact = true;
            m_stateRecorded = false;
        }
        // A hidden node is no longer part of any removal.
        m_insideDeletion = false;
        if (m_extra)
            for (CDataBaseNode* hidden : m_extra->removedChildren)
            {
                hidden->m_insideDeletion = false;
                hidden->setInsideDeletionBelow(false);
            }
    }

    setInsideDeletionBelow(false);
    destroyScriptFace();
    m_removing = false;
    gRemovals.erase(std::prev(std::find(gRemovals.rbegin(), gRemovals.rend(), this).base()));
    if (head)
        gRemovalHeads.erase(std::prev(std::find(gRemovalHeads.rbegin(), gRemovalHeads.rend(), this).base()));
}

void CDataBaseNode::destroyWhenIdle()
{
    m_dead = true;
    if (m_busy == 0)
        delete this;
}

namespace
{
int gModuleDataUnloads = 0;
} // namespace

bool CDataBaseNode::isUnloadingModuleData()
{
    return gModuleDataUnloads > 0;
}

void CDataBaseNode::deleteChildren(uint32_t mask)
{
    CNodeBusy busy(this);
    struct SUnloadScope
    {
        SUnloadScope() { ++gModuleDataUnloads; }
        ~SUnloadScope() { --gModuleDataUnloads; }
    } unload;
    forEachChildSafe(this,
                     [mask](CDataBaseNode* child)
                     {
                         if ((child->m_moduleFlags & ~mask) == 0)
                             child->remove(ERemoveFlags::Force | ERemoveFlags::Send, kNotifyInternal);
                         else if (child->m_moduleFlags & mask)
                             child->deleteChildren(mask);
                     });
    m_moduleFlags &= ~mask;
}

CDataBaseNode* CDataBaseNode::findCampaignCounterpart() const
{
    return findCounterpartUnder(gCampaignRoot, this);
}

// --- categories ---

std::string CDataBaseNode::getCategory() const
{
    const std::string* category = m_hasManagerEntries ? gDataBaseManager.getCategory(this) : nullptr;
    return category ? *category : std::string();
}

const std::string* CDataBaseNode::findCategory() const
{
    return m_hasManagerEntries ? gDataBaseManager.getCategory(this) : nullptr;
}

std::string CDataBaseNode::getDefaultChildCategory() const
{
    const std::string* category =
        m_hasManagerEntries ? gDataBaseManager.getDefaultChildCategory(this) : nullptr;
    return category ? *category : std::string();
}

void CDataBaseNode::setCategory(const std::string& name, uint32_t notifyFlags)
{
    if (name == getCategory())
        return;
    CNodeBusy busy(this);
    if (!(notifyFlags & kNotifyInternal))
        markModified();
    if (m_dead)
        return;
    gDataBaseManager.setCategoryEntry(this, name);
    if (CDataBaseNode* parent = m_parent)
    {
        CNodeBusy parentBusy(parent);
        parent->addChildCategory(SChildCategoryEntry{name, 0, 0}, notifyFlags);
    }
    if (notifyFlags & kNotifyScripts)
        fireCategoryChange(notifyFlags);
}

void CDataBaseNode::fireCategoryChange(uint32_t notifyFlags)
{
    if ((notifyFlags & kNotifyScripts) && !m_dead)
        gDataBaseManager.dispatchNodeEvent(kEventOnCategoryChange, this);
}

const SChildCategoryEntry* CDataBaseNode::findChildCategory(const std::string& name) const
{
    const ChildCategoryMap* map = m_hasManagerEntries ? gDataBaseManager.getChildCategories(this) : nullptr;
    if (!map)
        return nullptr;
    auto it = map->find(name);
    return it == map->end() ? nullptr : &it->second;
}

bool CDataBaseNode::hasChildCategory(const std::string& name) const
{
    return name.empty() || findChildCategory(name);
}

bool CDataBaseNode::addChildCategory(const SChildCategoryEntry& entry, uint32_t notifyFlags)
{
    if (entry.name.empty() || hasChildCategory(entry.name))
        return false;
    CNodeBusy busy(this);
    if (!(notifyFlags & kNotifyInternal))
    {
        if (!isOwner())
            return false;
        markModified();
        if (m_dead)
            return false;
    }
    gDataBaseManager.childCategoriesFor(this)[entry.name] = entry;
    notifyChildCategoriesChanged(notifyFlags);
    return true;
}

bool CDataBaseNode::removeChildCategory(const std::string& name, uint32_t notifyFlags)
{
    if (!findChildCategory(name))
        return false;
    CNodeBusy busy(this);
    markModified();
    if (m_dead)
        return false;
    ChildCategoryMap& map = gDataBaseManager.childCategoriesFor(this);
    map.erase(name);
    if (map.empty())
        gDataBaseManager.eraseChildCategories(this);
    notifyChildCategoriesChanged(notifyFlags);
    return true;
}

void CDataBaseNode::syncChildCategories()
{
    CNodeBusy busy(this);
    std::set<std::string> used;
    for (CDataBaseNode* child : m_children)
        used.insert(child->getCategory());
    for (const std::string& name : used)
        addChildCategory(SChildCategoryEntry{name, 0, 0}, kNotifyInternal);
    bool removed = false;
    if (const ChildCategoryMap* map =
            m_hasManagerEntries ? gDataBaseManager.getChildCategories(this) : nullptr)
    {
        std::vector<std::string> unused;
        for (const auto& [name, entry] : *map)
            if (!used.count(name))
                unused.push_back(name);
        for (const std::string& name : unused)
            if (!m_dead)
                removed |= removeChildCategory(name, 0);
    }
    if ((!m_children.empty() || removed) && !m_dead)
        markModified();
}

// --- paths ---

CDataBaseNode* CDataBaseNode::appendPath(std::string& out) const
{
    if (!m_parent)
        return nullptr;
    const CDataBaseNode* chain[kMaxNodePathDepth * 2];
    size_t count = 0;
    std::vector<const CDataBaseNode*> deep; // only for trees deeper than the fixed chain
    for (const CDataBaseNode* node = this; node->m_parent; node = node->m_parent)
    {
        if (count < std::size(chain))
            chain[count++] = node;
        else
            deep.push_back(node);
    }
    for (auto it = deep.rbegin(); it != deep.rend(); ++it)
    {
        if (!out.empty())
            out += '.';
        out += (*it)->m_name;
    }
    while (count > 0)
    {
        if (!out.empty())
            out += '.';
        out += chain[--count]->m_name;
    }
    return m_root;
}

void CDataBaseNode::getFullPath(std::string& out, bool withModule) const
{
    out.clear();
    if (!m_parent)
        return;
    appendPath(out);
    if (withModule)
        if (const std::string* module = findModuleNameOfRoot(m_root))
        {
            out += '@';
            out += *module;
        }
}

std::string CDataBaseNode::getFullPath(bool withModule) const
{
    std::string path;
    getFullPath(path, withModule);
    return path;
}

CDataBaseNode* CDataBaseNode::resolvePath(std::string_view path, bool relative, bool create, int type,
                                          CNetUser* requiredOwner, uint32_t notifyFlags)
{
    size_t at = path.find('@');
    std::string_view nodePath = path.substr(0, at);
    if (nodePath.empty())
        return this;
    if (create && (path.size() > kMaxNodePathLength ||
                   size_t(std::count(nodePath.begin(), nodePath.end(), '.')) >= kMaxNodePathDepth))
    {
        logMessage("Node path refused: longer than " + std::to_string(kMaxNodePathLength) +
                       " bytes or deeper than " + std::to_string(kMaxNodePathDepth) + " levels",
                   kLogDatabase, kLogWarning);
        return nullptr;
    }

    CDataBaseNode* start = this;
    CDataBaseNode* base = m_root;
    if (at != std::string_view::npos)
    {
        std::string_view module = path.substr(at + 1);
        if (module.empty())
            base = gCampaignRoot;
        else if (module == "*")
        {
            for (const auto& [name, root] : gModuleRoots)
                if (CDataBaseNode* found = root->findNodeByPath(nodePath, relative))
                    return found;
            return nullptr;
        }
        else
        {
            const std::string* own = findModuleNameOfRoot(m_root);
            if (!own || *own != module)
            {
                base = CModuleRoots::getModuleRootNode(std::string(module), create, true);
                if (!base)
                    return nullptr;
                std::string startPath;
                appendPath(startPath);
                start = base->findNodeByPath(startPath, relative);
                if (!start)
                    return nullptr;
            }
        }
    }

    CDataBaseNode* current;
    if (nodePath[0] == '.')
    {
        nodePath.remove_prefix(1);
        current = start;
        while (!nodePath.empty() && nodePath[0] == '.')
        {
            current = current->m_parent;
            if (!current)
                return nullptr;
            nodePath.remove_prefix(1);
        }
        if (nodePath.empty())
            return current;
    }
    else
        current = relative ? start : base;

    while (true)
    {
        size_t dot = nodePath.find('.');
        bool last = dot == std::string_view::npos;
        std::string_view name = nodePath.substr(0, dot);
        CDataBaseNode* child = current->findChild(name);
        if (!child)
        {
            if (!create || (requiredOwner && requiredOwner != current->m_owner))
                return nullptr;
            child = current->createChild(name, last ? type : kValueNone, notifyFlags);
            if (!child)
                return nullptr;
        }
        if (last)
            return child;
        current = child;
        nodePath.remove_prefix(dot + 1);
    }
}

CDataBaseNode* CDataBaseNode::findNodeByPath(std::string_view path, bool relative)
{
    return resolvePath(path, relative, false, kValueNone, nullptr, kNotifyDefault);
}

CDataBaseNode* CDataBaseNode::findOrCreateNode(std::string_view path, bool relative, int type,
                                               CNetUser* requiredOwner, uint32_t notifyFlags)
{
    return resolvePath(path, relative, true, type, requiredOwner, notifyFlags);
}

// --- ownership, holders and access ---

bool CDataBaseNode::isOwner() const
{
    if (hasHostRights())
        return true;
    return m_owner && m_owner == CNetUser::find(gLocalUser.getName());
}

bool CDataBaseNode::isWritable() const
{
    if (m_insideDeletion || m_static || m_dead)
        return false;
    return isOwner();
}

const std::vector<CNetUser*>& CDataBaseNode::getHolders() const
{
    return m_extra ? m_extra->holders : kNoHolders;
}

bool CDataBaseNode::isHolder(const CNetUser* user) const
{
    const std::vector<CNetUser*>& holders = getHolders();
    return std::find(holders.begin(), holders.end(), user) != holders.end();
}

int CDataBaseNode::setOwner(CNetUser* user, bool noSend, bool silent)
{
    if (m_owner == user)
        return 0;
    if (user)
        user->markKnownToCampaign();
    CNodeBusy busy(this);
    CNetUser* former = m_owner;
    m_owner = user;
    if (CNetManager::isHost() && CNetManager::isNetworked())
    {
        // A change the former owner sent before she learned of the take, or before she learned that the
        // node came back to her, is the ordinary race of the two: the host knows it by these.
        const bool givenBack = user && m_extra && m_extra->formerOwner == user;
        if (former)
            extra().formerOwner = former;
        if (givenBack)
        {
            const uint32_t number = getOwnerChangeNumber() + kGiveNumberStep;
            setOwnerChangeNumber(number);
            extra().giveNumber = number;
            extra().given = true;
        }
    }
    forEachChildSafe(this, [user](CDataBaseNode* child) { child->setOwner(user, true, true); });
    if (!noSend)
        sendToHolders(nullptr, false);
    if (!m_value)
        markModified();
    if (!silent && !m_dead)
        gDataBaseManager.dispatchNodeEvent(kEventOnObserverUpdate, this);
    return 1;
}

void CDataBaseNode::addHolder(const std::string& name, EAccessFlags flags)
{
    bool makeOwner = hasFlag(flags, EAccessFlags::MakeOwner);
    bool noSend = hasFlag(flags, EAccessFlags::NoSend);
    bool silent = hasFlag(flags, EAccessFlags::Silent);
    CNetUser* user = CNetUser::findOrCreate(name);
    if (!user || m_dead)
        return;
    if (m_public || isHolder(user))
    {
        if (makeOwner)
            setOwner(user, noSend, silent);
        return;
    }
    if (m_holderGuard)
        return;
    CNodeBusy busy(this);
    m_holderGuard = true;
    if (!m_value)
        markModified();
    extra().holders.push_back(user);
    // The campaign's data now name the user, and keep the name for the user in the sessions to come. What
    // the user holds already (sent to it again) gives nothing.
    user->markKnownToCampaign();
    if (makeOwner)
        setOwner(user, true, silent);
    else if (!silent)
        gDataBaseManager.dispatchNodeEvent(kEventOnObserverUpdate, this);
    EAccessFlags owner = flags & EAccessFlags::MakeOwner;
    forEachChildSafe(this, [&](CDataBaseNode* child)
                     { child->addHolder(name, owner | EAccessFlags::NoSend | EAccessFlags::Silent); });
    forEachLinkedNode(this, [&](CDataBaseNode* linked)
                      { linked->addHolder(name, owner | (flags & EAccessFlags::Silent)); });
    if (!noSend && !m_dead)
    {
        if (makeOwner)
            sendToHolders(nullptr, false);
        else
            sendToUser(user, false);
    }
    m_holderGuard = false;
}

void CDataBaseNode::addHolderByName(const char* name, EAccessFlags flags)
{
    addHolder(name ? name : "", flags & (EAccessFlags::MakeOwner | EAccessFlags::NoSend));
}

void CDataBaseNode::removeHolder(const std::string& name, bool silent)
{
    if (!CNetManager::isHost() || name.empty() || m_dead)
        return;
    if (m_public)
    {
        CNetUser* user = CNetUser::find(name);
        if (user && m_owner == user)
            setOwner(nullptr, true, silent);
        return;
    }
    if (m_unholderGuard)
        return;
    CNodeBusy busy(this);
    m_unholderGuard = true;
    std::vector<CNetUser*> holders = getHolders();
    for (CNetUser* holder : holders)
    {
        if (holder->getName() != name || !isHolder(holder))
            continue;
        sendDeleteToConnectedUser(holder);
        if (holder == m_owner)
        {
            setOwner(nullptr, true, silent);
            std::erase(extra().holders, holder);
        }
        else
        {
            std::erase(extra().holders, holder);
            if (!m_value)
                markModified();
            if (!silent)
                gDataBaseManager.dispatchNodeEvent(kEventOnObserverUpdate, this);
        }
    }
    forEachChildSafe(this, [&](CDataBaseNode* child) { child->removeHolder(name, silent); });
    forEachLinkedNode(this, [&](CDataBaseNode* linked) { linked->removeHolder(name, false); });
    m_unholderGuard = false;
}

void CDataBaseNode::removeAllHolders(bool keepOwner)
{
    if (!CNetManager::isHost() || m_dead)
        return;
    CNodeBusy busy(this);
    if (m_public)
    {
        if (!keepOwner && m_owner)
            setOwner(nullptr, true, false);
        return;
    }
    std::vector<CNetUser*> holders = getHolders();
    for (CNetUser* holder : holders)
        if (!(keepOwner && holder == m_owner))
            removeHolder(holder->getName(), true);
    forEachChildSafe(this, [keepOwner](CDataBaseNode* child) { child->removeAllHolders(keepOwner); });
    if (!holders.empty() && !m_dead)
        gDataBaseManager.dispatchNodeEvent(kEventOnObserverUpdate, this);
}

void CDataBaseNode::setPublic(bool flag, EAccessFlags flags)
{
    bool noSend = hasFlag(flags, EAccessFlags::NoSend);
    bool host = CNetManager::isHost();
    if ((!host && !CNetManager::isClient()) || m_dead || m_publicGuard)
        return;
    if (!host && !noSend && !isOwner())
        return;
    CNodeBusy busy(this);
    m_publicGuard = true;
    bool changed = m_public != flag;
    if (changed)
    {
        m_public = flag;
        if (host)
        {
            if (!flag && m_owner)
            {
                // The owner keeps what it owns: no give.
                CNetUser::CNoGiveScope keeps;
                addHolder(m_owner->getName(), EAccessFlags::MakeOwner);
            }
            if (flag && m_extra)
                m_extra->holders.clear();
        }
    }
    // Children follow without sending: the change of this node carries theirs.
    EAccessFlags childFlags = changed ? flags | EAccessFlags::NoSend : flags;
    forEachChildSafe(this, [&](CDataBaseNode* child) { child->setPublic(flag, childFlags); });
    if (changed)
    {
        forEachLinkedNode(this,
                          [flag](CDataBaseNode* linked) { linked->setPublic(flag, EAccessFlags::None); });
        if (!noSend)
        {
            if (!host)
                sendToUser(nullptr, true);
            else if (flag)
                sendToHolders(nullptr, false);
            else
            {
                sendDeleteToConnectedUsersExcept(m_owner);
                if (m_owner)
                    sendToUser(m_owner, false);
            }
        }
        if (host && !m_value)
            markModified();
        if (!hasFlag(flags, EAccessFlags::Silent) && !m_dead)
            gDataBaseManager.dispatchNodeEvent(kEventOnObserverUpdate, this);
    }
    m_publicGuard = false;
}

// --- notifications, observers and events ---

namespace
{
template <typename T> bool addUnique(std::vector<T>& list, T entry)
{
    if (std::find(list.begin(), list.end(), entry) != list.end())
        return false;
    list.push_back(entry);
    return true;
}
} // namespace

void CDataBaseNode::addObserver(IDataBaseNodeObserver* observer)
{
    if (observer)
        addUnique(extra().observers, observer);
}

void CDataBaseNode::removeObserver(IDataBaseNodeObserver* observer)
{
    if (m_extra)
        std::erase(m_extra->observers, observer);
}

void CDataBaseNode::addControl(CWindowControl* control)
{
    if (control)
        addUnique(extra().controls, control);
}

void CDataBaseNode::removeControl(CWindowControl* control)
{
    if (m_extra)
        std::erase(m_extra->controls, control);
}

namespace
{
// Calls f for each observer of a copy of the list that is still registered when its turn comes.
template <typename F> void forEachObserver(const std::vector<IDataBaseNodeObserver*>* list, F f)
{
    if (!list || list->empty())
        return;
    std::vector<IDataBaseNodeObserver*> copy = *list;
    for (IDataBaseNodeObserver* observer : copy)
        if (std::find(list->begin(), list->end(), observer) != list->end())
            f(observer);
}
} // namespace

const std::vector<IDataBaseNodeObserver*>* CDataBaseNode::observerList() const
{
    return m_extra ? &m_extra->observers : nullptr;
}

void CDataBaseNode::notifyValueChanged(int noReplicate, uint32_t notifyFlags)
{
    if (m_dead)
        return;
    CNodeBusy busy(this);
    if (!noReplicate)
    {
        if (CNetManager::isHost())
            sendToHolders(nullptr, false);
        else
            sendToUser(nullptr, false);
    }
    if (m_parent)
        m_parent->notifyChildUpdated(1, notifyFlags);
    if ((notifyFlags & kNotifyScripts) && !m_dead)
        gDataBaseManager.dispatchNodeEvent(kEventOnUpdate, this);
    if ((notifyFlags & kNotifyObservers) && m_extra && !m_dead)
    {
        std::vector<CWindowControl*> controls = m_extra->controls;
        for (CWindowControl* control : controls)
            if (m_extra && std::find(m_extra->controls.begin(), m_extra->controls.end(), control) !=
                               m_extra->controls.end())
                notifyBoundControl(control);
        forEachObserver(observerList(), [this](IDataBaseNodeObserver* o) { o->nodeUpdated(this); });
    }
}

void CDataBaseNode::notifyChildUpdated(int deep, uint32_t notifyFlags)
{
    // Without observers or scripts to tell, no ancestor has anything to do (a load creates every node so).
    if (m_dead || !(notifyFlags & (kNotifyObservers | kNotifyScripts)))
        return;
    if (m_batchOpen)
    {
        extra().batchFlags |= notifyFlags;
        return;
    }
    CNodeBusy busy(this);
    if (notifyFlags & kNotifyObservers)
    {
        if (m_moduleFlags)
            if (CDataBaseNode* counterpart = findCampaignCounterpart())
            {
                CNodeBusy counterpartBusy(counterpart);
                forEachObserver(counterpart->observerList(),
                                [deep](IDataBaseNodeObserver* o) { o->childUpdated(deep); });
            }
        forEachObserver(observerList(), [deep](IDataBaseNodeObserver* o) { o->childUpdated(deep); });
    }
    if (!m_moduleFlags && m_parent && !m_dead)
        m_parent->notifyChildUpdated(1, notifyFlags);
    if ((notifyFlags & kNotifyScripts) && !m_dead)
        gDataBaseManager.dispatchNodeEvent(kEventOnChildUpdate, this, nullptr, deep == 0);
}

void CDataBaseNode::notifyChildAdded(CDataBaseNode* child, uint32_t notifyFlags)
{
    if (m_dead || child->m_dead)
        return;
    CNodeBusy busy(this);
    // Whoever hears of the child first may delete it: the others then hear nothing of it.
    CNodeBusy childBusy(child);
    auto tell = [&](IDataBaseNodeObserver* o)
    {
        if (!child->m_dead)
            o->childAdded(child, this);
    };
    if (notifyFlags & kNotifyObservers)
    {
        if (m_moduleFlags)
            if (CDataBaseNode* counterpart = findCampaignCounterpart())
            {
                CNodeBusy counterpartBusy(counterpart);
                forEachObserver(counterpart->observerList(), tell);
            }
        forEachObserver(observerList(), tell);
    }
    if ((notifyFlags & kNotifyScripts) && !m_dead && !child->m_dead)
        gDataBaseManager.dispatchNodeEvent(kEventOnChildAdded, this, child);
}

void CDataBaseNode::notifyChildCategoriesChanged(uint32_t notifyFlags)
{
    if (m_dead)
        return;
    CNodeBusy busy(this);
    if (notifyFlags & kNotifyObservers)
        forEachObserver(observerList(), [](IDataBaseNodeObserver* o) { o->childCategoriesChanged(); });
    if ((notifyFlags & kNotifyScripts) && !m_dead)
        gDataBaseManager.dispatchNodeEvent(kEventOnChildCategoriesChange, this);
}

void CDataBaseNode::notifyIntegrityChanged(uint32_t notifyFlags)
{
    if (m_dead || !m_moduleFlags)
        return;
    CNodeBusy busy(this);
    if (notifyFlags & kNotifyObservers)
        forEachObserver(observerList(), [this](IDataBaseNodeObserver* o) { o->integrityChanged(this); });
    if ((notifyFlags & kNotifyScripts) && !m_dead)
        gDataBaseManager.dispatchNodeEvent(kEventOnIntegrityChange, this);
}

void CDataBaseNode::notifyDeleted()
{
    if (!m_extra)
        return;
    forEachObserver(observerList(), [this](IDataBaseNodeObserver* o) { o->nodeDeleted(this); });
    if (m_extra)
        m_extra->observers.clear();
}

void CDataBaseNode::beginUpdateBatch()
{
    if (m_batchOpen)
        return;
    m_batchOpen = true;
    extra().batchFlags = 0;
}

void CDataBaseNode::endUpdateBatch()
{
    if (!m_batchOpen)
        return;
    m_batchOpen = false;
    uint32_t gathered = m_extra ? m_extra->batchFlags : 0;
    if (gathered)
        notifyChildUpdated(0, gathered);
}

bool CDataBaseNode::enterGuard(const std::string& name)
{
    std::vector<std::string>& running = extra().runningNames;
    if (std::find(running.begin(), running.end(), name) != running.end())
        return true;
    running.push_back(name);
    return false;
}

void CDataBaseNode::leaveGuard(const std::string& name)
{
    if (!m_extra)
        return;
    auto it = std::find(m_extra->runningNames.begin(), m_extra->runningNames.end(), name);
    if (it != m_extra->runningNames.end())
        m_extra->runningNames.erase(it);
}

void CDataBaseNode::fireOnUpdate()
{
    if (!hasScriptFace())
        return;
    if (enterGuard("onUpdate"))
    {
        logMessage("onUpdate: Recursive node event or call terminated (" + getFullPath(true) + ")",
                   kLogScript, kLogWarning);
        return;
    }
    CNodeBusy busy(this);
    fireScriptEvent(kEventOnUpdate, nullptr, false);
    leaveGuard("onUpdate");
}

// --- module data changes ---

IDataBaseValue* CDataBaseNode::getPristineValue() const
{
    return m_extra ? m_extra->pristine : nullptr;
}

const std::vector<CDataBaseNode*>& CDataBaseNode::getRemovedChildren() const
{
    return m_extra ? m_extra->removedChildren : kNoNodes;
}

void CDataBaseNode::markModified()
{
    // The node's own state is recorded at its first change, also when a changed child has already
    // cleared its intact flag: otherwise revert could not restore its categories.
    if (isClientSide() || m_stateRecorded || !m_moduleFlags || m_dead)
        return;
    m_stateRecorded = true;
    if (m_value && !(m_extra && m_extra->pristine))
        extra().pristine = m_value->clone();
    if (m_hasManagerEntries)
    {
        if (const std::string* category = gDataBaseManager.getCategory(this); category && !category->empty())
            gDataBaseManager.setPristineCategory(this, *category);
        if (const ChildCategoryMap* map = gDataBaseManager.getChildCategories(this))
            gDataBaseManager.setPristineChildCategories(this, *map);
    }
    if (!m_intact)
        return;
    CNodeBusy busy(this);
    m_intact = false;
    notifyIntegrityChanged(kNotifyDefault);
    if (m_parent && !m_dead)
        m_parent->updateIntegrity(kNotifyDefault);
}

bool CDataBaseNode::computeIntact() const
{
    if (m_extra && (!m_extra->removedChildren.empty() || m_extra->pristine))
        return false;
    if (m_hasManagerEntries &&
        (gDataBaseManager.getPristineCategory(this) || gDataBaseManager.getPristineChildCategories(this)))
        return false;
    for (const CDataBaseNode* child : m_children)
        if (!child->m_intact)
            return false;
    return true;
}

void CDataBaseNode::updateIntegrity(uint32_t notifyFlags)
{
    if (isClientSide())
        return;
    // Up to and including the root: a module root's intact state says whether the module's data has
    // changes to save.
    for (CDataBaseNode* node = this; node && !node->m_dead; node = node->m_parent)
    {
        bool intact = node->computeIntact();
        if (intact == node->m_intact)
            return;
        node->m_intact = intact;
        if (intact)
            node->m_stateRecorded = false; // as loaded again: the next change records afresh
        CNodeBusy busy(node);
        node->notifyIntegrityChanged(notifyFlags);
        if (node->m_dead)
            return;
    }
}

void CDataBaseNode::revert()
{
    if (isClientSide() || m_intact || m_dead)
        return;
    CNodeBusy busy(this);
    bool categoryChanged = false;
    bool childCategoriesChanged = false;
    if (m_value)
    {
        if (m_extra && m_extra->pristine)
        {
            IDataBaseValue* old = m_value;
            m_value = m_extra->pristine;
            m_extra->pristine = nullptr;
            m_value->copyStateFrom(*old);
            forEachObserver(observerList(),
                            [&](IDataBaseNodeObserver* o)
                            {
                                o->valueReplaced(this, old, m_value);
                                o->nodeUpdated(this);
                            });
            delete old;
        }
        if (m_hasManagerEntries)
        {
            gDataBaseManager.erasePristineCategory(this);
            gDataBaseManager.erasePristineChildCategories(this);
        }
    }
    else
    {
        // The added children go without telling this node's integrity: revert tells it once, at the end.
        m_reverting = true;
        forEachChildSafe(this,
                         [](CDataBaseNode* child)
                         {
                             if (child->m_added)
                                 child->remove(ERemoveFlags::Force | ERemoveFlags::Send, kNotifyDefault);
                             else
                                 child->revert();
                         });
        m_reverting = false;
        std::vector<CDataBaseNode*> hidden;
        if (m_extra)
            hidden.swap(m_extra->removedChildren);
        for (size_t i = 0; i < hidden.size(); ++i)
        {
            CDataBaseNode* child = hidden[i];
            if (m_dead)
            {
                // The node went meanwhile: the rest of the hidden children go with it.
                child->m_parent = nullptr;
                child->destroyWhenIdle();
                continue;
            }
            // The loaded node wins its name back from a node created meanwhile.
            if (CDataBaseNode* taken = findChild(child->m_name))
            {
                taken->remove(ERemoveFlags::Force | ERemoveFlags::Send, kNotifyDefault);
                if (findChild(child->m_name))
                {
                    child->m_parent = nullptr;
                    child->destroyWhenIdle();
                    continue;
                }
            }
            CNodeBusy childBusy(child);
            insertChild(child);
            child->revert();
            if (!child->m_dead && !m_dead)
                notifyChildAdded(child, kNotifyDefault);
        }
        if (m_dead)
            return;
        if (const std::string* pristine =
                m_hasManagerEntries ? gDataBaseManager.getPristineCategory(this) : nullptr)
        {
            std::string category = *pristine;
            gDataBaseManager.erasePristineCategory(this);
            if (category != getCategory())
            {
                setCategory(category, kNotifyInternal);
                categoryChanged = true;
            }
        }
        if (const ChildCategoryMap* pristine =
                m_hasManagerEntries ? gDataBaseManager.getPristineChildCategories(this) : nullptr)
        {
            ChildCategoryMap map = *pristine;
            gDataBaseManager.erasePristineChildCategories(this);
            if (map.empty())
                gDataBaseManager.eraseChildCategories(this);
            else
                gDataBaseManager.childCategoriesFor(this) = map;
            gDataBaseManager.setDefaultChildCategory(this, "");
            childCategoriesChanged = true;
        }
    }
    m_intact = true;
    m_stateRecorded = false;
    if (!m_value)
    {
        notifyChildUpdated(0, kNotifyDefault);
        sendToHolders(nullptr, false);
    }
    if (categoryChanged)
        fireCategoryChange(kNotifyDefault);
    if (childCategoriesChanged)
        notifyChildCategoriesChanged(kNotifyDefault);
    notifyIntegrityChanged(kNotifyDefault);
    if (m_parent && !m_dead)
        m_parent->updateIntegrity(kNotifyDefault);
}

CDataBaseNode* CDataBaseNode::overrideChild(const std::string& name, int type, uint32_t moduleFlags,
                                            const std::function<void(IDataBaseValue&)>& readValue)
{
    if (name.empty())
        return nullptr;
    CDataBaseNode* child = findChild(name);
    if (child)
    {
        if (child->getValueType() != type || !child->m_value)
            return nullptr;
        child->m_intact = false;
        child->m_stateRecorded = true;
        // The first pristine value is the loaded one; a later override must not replace it.
        if (!child->m_extra || !child->m_extra->pristine)
            child->extra().pristine = child->m_value->clone();
        readValue(*child->m_value);
        updateIntegrity(kNotifyDefault);
        return child;
    }
    child = createChildNode(name, type, std::string(), moduleFlags, kNotifyInternal);
    if (child && child->m_value)
    {
        child->m_intact = false;
        readValue(*child->m_value);
        updateIntegrity(kNotifyDefault);
    }
    return child;
}
