// The one database manager of the process: the category maps of all nodes, the campaign root, the
// module roots, the version records, host rights, node copies, the announcement of freshly read
// subtrees, clearing, and the single entry point through which node events reach scripts.
#pragma once

#include "database/NodeEvent.h"
#include "script/ScriptBase.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class CDataBaseNode;
class CNetUser;
struct lua_State;
class CNodePathRemap;
class CWindowControl;

// A category that a node offers its children, with its icons.
struct SChildCategoryEntry
{
    std::string name;
    int32_t base = 0;
    int32_t decal = 0;
};
// Child categories by name, in byte-wise name order.
using ChildCategoryMap = std::map<std::string, SChildCategoryEntry>;

// Where node events go after the node's own script face: the DB package's handlers by path pattern and
// its own "onIntegrityChange". Installed by the DB package; tests install their own.
class IDataBaseEventHandlers
{
public:
    virtual ~IDataBaseEventHandlers() = default;
    // Cheap test whether any path handler could take the event.
    virtual bool hasPathHandlers(ENodeEvent event) = 0;
    // Calls the path handlers of the event that match the path. child is given for onChildAdded;
    // flag is the boolean argument of onChildUpdate.
    virtual void firePathHandlers(ENodeEvent event, const std::string& path, CDataBaseNode* node,
                                  CDataBaseNode* child, bool flag) = 0;
    // The DB package's own "onIntegrityChange".
    virtual void firePackageIntegrityChange(CDataBaseNode* /*node*/) {}
};

// Version records of one database file root.
struct SDataBaseVersionRecord
{
    int32_t version = 0;
    int32_t rulesetRelease = 0;
    std::map<std::string, int32_t> releases;
    std::string releaseText;
};

// The records of the current format (version 3003), without ruleset releases.
inline SDataBaseVersionRecord currentFormatVersionRecord()
{
    SDataBaseVersionRecord record;
    record.version = 3003;
    return record;
}

// The script face of the manager is the DB package.
class CDataBaseManager : public CScriptBase
{
public:
    CDataBaseManager();
    ~CDataBaseManager() override;

    // The DB package's functions are registered by the package itself.
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    // "onIntegrityChange", "onImport", "onAuxCharLoad".
    void declareScriptEvents() override;

    // Category data by node; entries exist only for nodes that need one.
    const ChildCategoryMap* getChildCategories(const CDataBaseNode* node) const;
    ChildCategoryMap& childCategoriesFor(CDataBaseNode* node);
    void eraseChildCategories(const CDataBaseNode* node);
    const std::string* getCategory(const CDataBaseNode* node) const;
    void setCategoryEntry(CDataBaseNode* node, const std::string& name);
    const std::string* getDefaultChildCategory(const CDataBaseNode* node) const;
    void setDefaultChildCategory(CDataBaseNode* node, const std::string& name);
    const std::string* getPristineCategory(const CDataBaseNode* node) const;
    const ChildCategoryMap* getPristineChildCategories(const CDataBaseNode* node) const;
    void setPristineCategory(CDataBaseNode* node, const std::string& name);
    void setPristineChildCategories(CDataBaseNode* node, const ChildCategoryMap& map);
    void erasePristineCategory(const CDataBaseNode* node);
    void erasePristineChildCategories(const CDataBaseNode* node);
    // Erases every entry of the node: its category, child categories, default and pristine entries.
    void forgetNode(const CDataBaseNode* node);
    void clearMaps();

    // The one entry point of node events: the node's own script event, then (when a node is still found
    // at the node's full path) the DB path handlers. child goes with onChildAdded, flag with onChildUpdate.
    void dispatchNodeEvent(ENodeEvent event, CDataBaseNode* node, CDataBaseNode* child = nullptr,
                           bool flag = false);
    // onChildDeleted: the node at the parent's path fires its own event, then the path handlers.
    void dispatchChildDeleted(CDataBaseNode* parent);
    void setEventHandlers(IDataBaseEventHandlers* handlers) { m_eventHandlers = handlers; }
    IDataBaseEventHandlers* getEventHandlers() const { return m_eventHandlers; }

private:
    std::unordered_map<const CDataBaseNode*, ChildCategoryMap> m_childCategories;
    std::unordered_map<const CDataBaseNode*, ChildCategoryMap> m_pristineChildCategories;
    std::unordered_map<const CDataBaseNode*, std::string> m_defaultChildCategories;
    std::unordered_map<const CDataBaseNode*, std::string> m_categories;
    std::unordered_map<const CDataBaseNode*, std::string> m_pristineCategories;
    IDataBaseEventHandlers* m_eventHandlers = nullptr;
};

// The globals of the database, in their order of creation.
extern SDataBaseVersionRecord gCampaignVersion;
extern std::map<std::string, SDataBaseVersionRecord> gModuleVersions;
extern SDataBaseVersionRecord gImportVersion;
extern int gInModuleEvent;
extern CDataBaseManager gDataBaseManager;
extern CDataBaseNode* const gCampaignRoot;
// Module name to the root of that module's database.
extern std::map<std::string, CDataBaseNode*> gModuleRoots;

// True in the modes none, local and host; on a client only while a module's load or unload event runs.
bool hasHostRights();
// The name under which the node's database root stands in the module root map; "" otherwise.
std::string getNodeModuleName(const CDataBaseNode* node);
// The module name of a database root, or none for the campaign and unknown roots.
const std::string* findModuleNameOfRoot(const CDataBaseNode* root);

// Paths across databases.
CDataBaseNode* findNodeByFullPath(const std::string& path);
CDataBaseNode* findCounterpartUnder(CDataBaseNode* root, const CDataBaseNode* node);
void collectChildrenGlobal(CDataBaseNode* node, std::vector<CDataBaseNode*>& out);
void collectChildrenGlobalByPath(const std::string& path, std::vector<CDataBaseNode*>& out);

// Copies.
CDataBaseNode* copyNodeInto(CDataBaseNode* source, CDataBaseNode* target, CNodePathRemap* remap);
CDataBaseNode* copyNodeToPath(CDataBaseNode* source, const std::string& path, CNodePathRemap* remap);
bool copyNodeValue(CDataBaseNode* source, CDataBaseNode* target, CNodePathRemap* remap);
// Gives (or withdraws from) the node at the path the sharing of the source.
void shareLinkedNode(bool grant, CDataBaseNode* source, const std::string& path);
// Tells observers and scripts of every node of a subtree that was read without notifications.
void announceLoadedSubtree(CDataBaseNode* node, uint32_t notifyFlags);
// Empties the campaign database, the category maps, the module databases and the user registry.
void clearDatabase();

// Versions (major times 1000 plus minor) for the DB package. Each pushes its script results and returns
// their count: the database version of the campaign (empty name) or of a module, as major and minor;
// the ruleset release and release list as major, minor and two tables. pushRulesetVersion raises
// "getRulesetVersion: Module not loaded" for a module that is not loaded, so call it only from a C
// function that scripts call.
int pushDatabaseVersion(lua_State* L, const char* moduleName);
int pushRulesetVersion(lua_State* L, const char* moduleName);
// For the campaign (empty name): version 3003 and the releases of the rulesets the registry knows.
int updateDatabaseVersion(const char* moduleName);
// Short forms of the database host's calls (database/DataBaseHost.h): the release of a ruleset known to
// the ruleset registry (false for an unknown one); a bound control hears of its node's value change; the
// window stack forgets the saved view of a node that goes.
bool findRulesetRelease(const std::string& name, int32_t& release);
void notifyBoundControl(CWindowControl* control);
void forgetNodeView(CDataBaseNode* node);
