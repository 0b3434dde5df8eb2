// A node of the campaign's shared tree: a name, at most one typed value, children kept by name, a parent,
// and the access, sharing and module-tracking state. Nodes are kept small, since campaigns hold hundreds
// of thousands of them: rarely used state (observers, holders, pristine value, hidden children) lives in
// a side block allocated on first use.
#pragma once

#include "base/Flags.h"
#include "base/NodeName.h"
#include "database/NodeEvent.h"
#include "script/ScriptBase.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CDataBaseExportInfo;
class CDataBaseExportNodeSet;
class CDataBaseImportInfo;
class CDataBaseNode;
class CDataNode;
class CNetMessage;
class CNetUser;
class CNodePathRemap;
class CXmlOutput;
class CWindowControl;
class IDataBaseValue;
class IDataBaseNodeObserver;
struct SChildCategoryEntry;

// Notify flags passed through the database operations.
constexpr uint32_t kNotifyObservers = 1; // observers and bound controls
constexpr uint32_t kNotifyScripts = 2;   // script events and DB path handlers
constexpr uint32_t kNotifyInternal = 4;  // internal or received change: no replication, ownership or marking
constexpr uint32_t kNotifyDefault = kNotifyObservers | kNotifyScripts;

// Module flags: the module sources a node comes from.
constexpr uint32_t kModuleFromDb = 1;
constexpr uint32_t kModuleFromClient = 2;
constexpr uint32_t kModuleFromCommon = 4;
constexpr uint32_t kModuleRuntime = 8; // came or changed at run time

// How remove takes a node away; flags combine.
enum class ERemoveFlags : unsigned
{
    None = 0,
    // Module data are deleted rather than hidden, and children that refuse to go are dropped.
    Force = 1,
    // The deletion is sent to the peers.
    Send = 2,
};
template <> inline constexpr bool kIsFlagSet<ERemoveFlags> = true;

// How addHolder and setPublic change a node's access; flags combine.
enum class EAccessFlags : unsigned
{
    None = 0,
    // The holder becomes the owner as well (addHolder).
    MakeOwner = 1,
    // The change is not sent to the peers (it came from them, or the caller sends it).
    NoSend = 2,
    // No "onObserverUpdate" events.
    Silent = 4,
};
template <> inline constexpr bool kIsFlagSet<EAccessFlags> = true;

// Limits on paths that arrive from outside before any node is created for them. No node is created
// deeper than the path depth either, whichever way it is made.
constexpr size_t kMaxNodePathLength = 4096;
constexpr size_t kMaxNodePathDepth = 100;

// What follows a value's payload in a "DATAR" (readers that stop after the payload never see it): the number
// of the owner's latest change of the node, and, from the owner, whether the host had the node before this
// change. The owner keeps its own change over a value of the host's that has not seen it yet. From the
// host, it also says that the host answers an owner's deletion (see CDataBaseNode::sendDelete).
struct SChangeStamp
{
    uint32_t number = 0;
    bool knownToHost = false;
    bool answersDeletions = false;
};

// Keeps a node alive while code that handlers may re-enter works on it: a node deleted meanwhile is
// destroyed when the last guard goes.
class CNodeBusy
{
public:
    explicit CNodeBusy(CDataBaseNode* node);
    ~CNodeBusy();
    CNodeBusy(const CNodeBusy&) = delete;
    CNodeBusy& operator=(const CNodeBusy&) = delete;

private:
    CDataBaseNode* m_node;
};

class CDataBaseNode : public CScriptBase
{
public:
    // A root: empty name, no parent, its own database root.
    CDataBaseNode();
    // A child: owner and holders copied from the parent.
    CDataBaseNode(const char* name, CDataBaseNode* parent);
    ~CDataBaseNode() override;
    CDataBaseNode(const CDataBaseNode&) = delete;
    CDataBaseNode& operator=(const CDataBaseNode&) = delete;
    // Nodes come from a pool of their own (database/NodePool.h).
    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

    // The script face "databasenode": its methods come with the DB package; its nine events.
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void declareScriptEvents() override;

    // --- tree ---
    const std::string& getName() const { return m_name; }
    CDataBaseNode* getParent() const { return m_parent; }
    CDataBaseNode* getDatabaseRoot() const { return m_root; }
    bool isRoot() const { return m_parent == nullptr; }
    // Levels below the database root (0 for a root).
    int getDepth() const { return m_depth; }
    // Case-sensitive lookup of the child that createChild with this name makes or finds: the name goes
    // through makeNodeName, so "2" finds "id-2". Every lookup of a name from a script, a file or a peer
    // goes through here (and so through findNodeByPath, path segment by segment).
    CDataBaseNode* findChild(std::string_view name) const;
    // The child whose stored name is exactly this one.
    CDataBaseNode* findChildExactly(std::string_view name) const;
    // Appends every child in name order.
    void getChildren(std::vector<CDataBaseNode*>& out) const;
    // The children in byte-wise name order.
    const std::vector<CDataBaseNode*>& children() const { return m_children; }
    size_t getChildCount() const { return m_children.size(); }
    // The first free generated name "id-%05d"; the counter only grows.
    std::string makeUniqueChildName();
    // createChildNode with the default child category and no module flags.
    CDataBaseNode* createChild(std::string_view name, int type, uint32_t notifyFlags);
    // Creates the child, or returns the existing child of that name whatever its type; none for an empty
    // name, below a node that is being removed, or deeper than kMaxNodePathDepth levels.
    CDataBaseNode* createChildNode(std::string_view name, int type, const std::string& category,
                                   uint32_t moduleFlags, uint32_t notifyFlags);
    int getValueType() const;
    IDataBaseValue* getValue() const { return m_value; }
    // Deletes the node, or for module data hides it. A second removal while one runs is ignored; removing
    // an ancestor of a node under removal is put off until that removal has finished.
    void remove(ERemoveFlags flags, uint32_t notifyFlags, CNetUser* sender = nullptr);
    // Deletes every child without events (what a removal or clearing could not remove).
    void dropAllChildrenSilently();
    // Forgets owner, holders and the public flag (before the user records go).
    void resetAccess();
    // Unloads the module sources of the mask from the subtree.
    void deleteChildren(uint32_t mask);
    // True while deleteChildren runs: what goes then is a module's data unloaded, not records deleted.
    static bool isUnloadingModuleData();
    CDataBaseNode* findCampaignCounterpart() const;
    bool isStatic() const { return m_static; }
    void setStatic(bool flag) { m_static = flag; }
    // True while the node's removal runs, or while it is inside the removal of an ancestor.
    bool isBeingRemoved() const { return m_removing || m_insideDeletion; }
    // Deleted, but kept until the notifications of the node that run have returned.
    bool isDead() const { return m_dead; }
    // Deletes a node outside the tree (a root) now, or once the notifications of it that run have returned.
    void destroyWhenIdle();

    // --- categories (the data live in the database manager) ---
    std::string getCategory() const;
    // The category without a copy; none when the node has no category.
    const std::string* findCategory() const;
    void setCategory(const std::string& name, uint32_t notifyFlags);
    bool addChildCategory(const SChildCategoryEntry& entry, uint32_t notifyFlags);
    bool removeChildCategory(const std::string& name, uint32_t notifyFlags);
    bool hasChildCategory(const std::string& name) const;
    const SChildCategoryEntry* findChildCategory(const std::string& name) const;
    std::string getDefaultChildCategory() const;
    void syncChildCategories();
    // "onCategoryChange" with the notify flags.
    void fireCategoryChange(uint32_t notifyFlags);

    // --- paths ---
    // Appends the dotted path; returns the node's root, none for a root.
    CDataBaseNode* appendPath(std::string& out) const;
    // The dotted path; with withModule and in a module database, "@" and the module name follow.
    void getFullPath(std::string& out, bool withModule) const;
    std::string getFullPath(bool withModule) const;
    CDataBaseNode* resolvePath(std::string_view path, bool relative, bool create, int type,
                               CNetUser* requiredOwner, uint32_t notifyFlags);
    CDataBaseNode* findNodeByPath(std::string_view path, bool relative);
    CDataBaseNode* findOrCreateNode(std::string_view path, bool relative, int type, CNetUser* requiredOwner,
                                    uint32_t notifyFlags);

    // --- ownership, holders and access ---
    CNetUser* getOwner() const { return m_owner; }
    bool isPublic() const { return m_public; }
    bool isOwner() const;
    bool isWritable() const;
    const std::vector<CNetUser*>& getHolders() const;
    bool isHolder(const CNetUser* user) const;
    int setOwner(CNetUser* user, bool noSend, bool silent);
    // flags: MakeOwner, NoSend and Silent.
    void addHolder(const std::string& name, EAccessFlags flags);
    // flags: MakeOwner and NoSend.
    void addHolderByName(const char* name, EAccessFlags flags);
    void removeHolder(const std::string& name, bool silent);
    void removeAllHolders(bool keepOwner);
    // flags: NoSend and Silent.
    void setPublic(bool flag, EAccessFlags flags);

    // --- notifications, observers and events ---
    void addObserver(IDataBaseNodeObserver* observer);
    void removeObserver(IDataBaseNodeObserver* observer);
    void addControl(CWindowControl* control);
    void removeControl(CWindowControl* control);
    void notifyValueChanged(int noReplicate, uint32_t notifyFlags);
    void notifyChildAdded(CDataBaseNode* child, uint32_t notifyFlags);
    void notifyChildUpdated(int deep, uint32_t notifyFlags);
    void notifyChildCategoriesChanged(uint32_t notifyFlags);
    void notifyIntegrityChanged(uint32_t notifyFlags);
    void notifyDeleted();
    void beginUpdateBatch();
    void endUpdateBatch();
    // True when the name is running on the node (the caller must stop); else records it.
    bool enterGuard(const std::string& name);
    void leaveGuard(const std::string& name);
    // Fires the node's own "onUpdate" through the recursion guard.
    void fireOnUpdate();

    // --- module data changes ---
    uint32_t getModuleFlags() const { return m_moduleFlags; }
    void setModuleFlags(uint32_t flags) { m_moduleFlags = flags; }
    bool isIntact() const { return m_intact; }
    bool isAdded() const { return m_added; }
    IDataBaseValue* getPristineValue() const;
    const std::vector<CDataBaseNode*>& getRemovedChildren() const;
    void markModified();
    void updateIntegrity(uint32_t notifyFlags);
    void revert();
    // The core of applying a saved change of module data: an existing child of the type gets readValue
    // (keeping the first pristine value); a missing child is created with the module flags and read;
    // a child of another type is left alone (none).
    CDataBaseNode* overrideChild(const std::string& name, int type, uint32_t moduleFlags,
                                 const std::function<void(IDataBaseValue&)>& readValue);

    // --- script face ---
    bool hasScriptFace() const;
    // Fires the event on the node's own script face (nothing without one).
    void fireScriptEvent(ENodeEvent event, CDataBaseNode* child, bool flag);
    void destroyScriptFace();

    // --- files (database/DataBaseXml.cpp) ---
    // The node's element; in changes-only mode (module override files) intact nodes write nothing.
    void writeXml(CXmlOutput& out, const std::string& name, int level, bool changesOnly) const;
    // The subtree export form: no sharing lines, module data left out; the entry's created values are
    // written at the entry's own element.
    void exportXml(CXmlOutput& out, int level, const CDataBaseExportNodeSet* nodeSet,
                   CDataBaseExportInfo* exportInfo, const std::string& name,
                   const CNodePathRemap* remap) const;
    void createChildFromXml(CDataNode& element, int type, CDataBaseImportInfo* import);
    void overrideChildFromXml(CDataNode& element, int type, CDataBaseImportInfo* import);

    // --- replication (database/DataBaseReplication.cpp) ---
    // Path with module, type, owner name and public flag: the header of every "DATAR".
    void writeNetHeader(CNetMessage& message) const;
    int sendToUser(CNetUser* user, bool headerOnly);
    // When the node is public or the user holds it, the whole node; else the same for each child.
    void sendToUserIfEntitled(CNetUser* user);
    void sendToAllEntitledUsers();
    // Host: "DATDR" marked as a deletion for each module record hidden in the subtree that the user was
    // entitled to, so that the player's own copy of the module does not bring it back.
    void sendDeletedRecordsToUser(CNetUser* user);
    // When the node is public or the user holds it, "DATDR" to that user; else the same for each child.
    void sendDeleteToUser(CNetUser* user);
    void sendDeleteToAllUsers();
    void sendToHolders(CNetUser* skip, bool headerOnly);
    // The stamp of a value about to be sent: on a client that owns the node, the number of this new change
    // of its own; on the host, the number of the owner's latest change it applied.
    SChangeStamp stampValueSend();
    // Whether a value sent of this node carries the stamp: a client's always; the host's only for an owned
    // node (the owner's copy alone needs the number, and a join of a large campaign would carry it on every
    // value).
    bool isValueSendStamped() const;
    // The number of the owner's latest change of the node: on the owner's client the last one it sent, on
    // the host the last one it applied (0 before any).
    uint32_t getOwnerChangeNumber() const;
    void setOwnerChangeNumber(uint32_t number);
    // Client: the host has had the node (it came from the host, or the client sent it).
    void setKnownToHost() { m_knownToHost = true; }
    // Client: the local owner sent a change of the value that no copy from the host has shown it holds.
    bool hasUnconfirmedChange() const { return m_changeUnconfirmed; }
    // Client, after a reconnection: the host was asked for the node again, and its answer shows whether
    // the owner's change reached it before the old connection was lost.
    bool isAwaitingResync() const { return m_awaitingResync; }
    void setAwaitingResync(bool flag) { m_awaitingResync = flag; }
    // Client: a copy from the host shows what it holds now; nothing of the owner waits for it.
    void clearChangeWaits() { m_changeUnconfirmed = m_awaitingResync = false; }
    // Host: the user the node was last taken from (none before any take).
    CNetUser* getFormerOwner() const;
    // Host: the owner's change of this number was sent before the host's latest give of the node back to
    // her reached her (such a give numbers her changes on from past every number she can have had in
    // flight).
    bool precedesGive(uint32_t changeNumber) const;
    // How far a give moves the owner's change numbers on: more than the changes she can have in flight.
    static constexpr uint32_t kGiveNumberStep = 1u << 16;
    void sendDelete(CNetUser* sender);
    // "DATDR" with the node's full path to the user when connected.
    void sendDeleteToConnectedUser(CNetUser* user);
    // "DATDR" with the node's full path to every connected user but one.
    void sendDeleteToConnectedUsersExcept(CNetUser* except);

private:
    struct SExtra;
    friend class CNodeBusy;
    friend class CDataBaseManager;

    SExtra& extra();
    const std::vector<IDataBaseNodeObserver*>* observerList() const;
    const SExtra* extraOrNull() const { return m_extra; }
    void insertChild(CDataBaseNode* child);
    bool detachChild(CDataBaseNode* child);
    void setInsideDeletionBelow(bool flag);
    void runRemoval(bool deleteMode, uint32_t notifyFlags, ERemoveFlags flags, CNetUser* sender);
    void removeChildrenUntilNone(ERemoveFlags flags, uint32_t notifyFlags, CNetUser* sender);
    bool computeIntact() const;
    bool isModified() const;
    void setNodeValue(IDataBaseValue* value);

    std::string m_name;
    IDataBaseValue* m_value = nullptr;
    CDataBaseNode* m_root = nullptr;
    CDataBaseNode* m_parent = nullptr;
    std::vector<CDataBaseNode*> m_children; // sorted by name, byte-wise
    CNetUser* m_owner = nullptr;
    SExtra* m_extra = nullptr;
    int32_t m_nextChildId = 1;
    uint32_t m_moduleFlags = 0;
    uint16_t m_busy = 0; // notifications of this node in progress
    uint16_t m_depth = 0;
    // At least the length of the longest child name (0xFFFF for a name that long or longer: no bound): a
    // longer name finds no child, whatever makeNodeName makes of it. Shrinks only when no child is left.
    uint16_t m_childNameBound = 0;
    bool m_intact : 1 = true;
    bool m_added : 1 = false;
    bool m_static : 1 = false;
    bool m_public : 1 = false;
    bool m_removing : 1 = false;
    bool m_insideDeletion : 1 = false;
    bool m_publicGuard : 1 = false;
    bool m_holderGuard : 1 = false;
    bool m_unholderGuard : 1 = false;
    bool m_batchOpen : 1 = false;
    bool m_dead : 1 = false;            // deleted; destroyed once no notification of it runs
    bool m_removalDeferred : 1 = false; // waits in the deferred removal list
    bool m_hasManagerEntries : 1 = false;
    bool m_stateRecorded : 1 = false; // pristine state taken at the first change of module data
    bool m_reverting : 1 = false;     // revert is putting the children back
    bool m_knownToHost : 1 = false;   // client: the host has had the node
    bool m_changeUnconfirmed : 1 = false;
    bool m_awaitingResync : 1 = false;
};
