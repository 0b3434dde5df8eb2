// The "DB" script package: how ruleset and extension scripts reach the node database. Its script face
// carries the 52 DB functions and the events "onIntegrityChange", "onImport" and "onAuxCharLoad"; it is
// also where node events meet the handlers that scripts attach by path pattern. The bodies that the node
// object's methods share with the DB functions are declared here too.
#pragma once

#include "base/Seam.h"
#include "database/DataBaseManager.h"

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;
class CDataBaseNode;
class IDataBaseValue;

// The manager's face is the DB package: CDataBaseManager registers these on it.
void registerDBPackageFunctions(lua_State* L, void* manager);
void unregisterDBPackageFunctions(lua_State* L);

// Publishes the manager's face as "DB", routes node events to its handlers and fires its events.
class CDBPackage : public IDataBaseEventHandlers
{
public:
    // Creates the face, publishes it as "DB" and routes node events to it; the stack is left as it was.
    void publishScriptPackage();
    // Stops routing node events and destroys the face (at script engine teardown).
    void shutdownScript();

    // The package's own events, each handler called with the node alone.
    void onImport(CDataBaseNode* node);
    void onAuxCharLoad(CDataBaseNode* node);

    bool hasPathHandlers(ENodeEvent event) override;
    void firePathHandlers(ENodeEvent event, const std::string& path, CDataBaseNode* node,
                          CDataBaseNode* child, bool flag) override;
    void firePackageIntegrityChange(CDataBaseNode* node) override;

private:
    void fireNodeEvent(const char* eventName, CDataBaseNode* node);
};

extern CDBPackage gDBPackage;

// What the package needs of neighbouring subsystems that do not exist yet. app/ installs the
// implementation.
class IDBPackageServices
{
public:
    virtual ~IDBPackageServices() = default;
    // The next local identity id ("localid-%05d"); false when no identities are kept (an import then names
    // its children itself). The registration of an imported character.
    virtual bool makeLocalIdentityId(std::string& id) = 0;
    virtual void addLocalIdentity(CDataBaseNode* node) = 0;
    // The session's user name, and its password in the form the campaign settings keep it ("" when the
    // session has none); convertCampaign writes them back as they are.
    virtual std::string sessionUserName() = 0;
    virtual std::string sessionPassword() = 0;
};
CSeam<IDBPackageServices>& dbPackageServicesSeam();

// The fields of an image value as scripts see them.
struct SImageValueFields
{
    std::string image;
    std::string mask;
    std::string drawing;
    bool viewLock = false;
    double gridSize = 0;
    double gridOffsetX = 0;
    double gridOffsetY = 0;
    double gridType = 0;
    double gridSnap = 0;
    bool tokenLock = false;
    bool hasTokenScale = false;
    double tokenScale = 0;
    int orientationCount = 0;
    int orientationMode = 0;
};

// The value classes of other subsystems (formatted text, image, dice, token) as the DB package reads and
// sets them. A reader answers false when it has nothing for scripts (they then get no value); setters
// answer whether the content changed. app/ installs the implementation.
class IValueScriptAccess
{
public:
    virtual ~IValueScriptAccess() = default;
    virtual bool formattedTextXml(const IDataBaseValue& value, std::string& xml) = 0;
    virtual bool formattedTextPlain(const IDataBaseValue& value, std::string& text) = 0;
    virtual void setFormattedTextXml(IDataBaseValue& value, const std::string& xml) = 0;
    virtual bool imageFields(const IDataBaseValue& value, SImageValueFields& fields) = 0;
    virtual void diceNames(const IDataBaseValue& value, std::vector<std::string>& dice) = 0;
    virtual bool removeAllDice(IDataBaseValue& value) = 0;
    virtual void addDie(IDataBaseValue& value, const std::string& die) = 0;
    virtual bool tokenPrototype(const IDataBaseValue& value, std::string& prototype) = 0;
    virtual bool setTokenPrototype(IDataBaseValue& value, const std::string& prototype) = 0;
};
CSeam<IValueScriptAccess>& valueScriptAccessSeam();

// --- bodies shared by DB functions and node methods ---
// Each returns the number of results pushed, or kScriptFault after recording a script error. index is
// the stack index of the first argument after the node.

int pushNodeValue(lua_State* L, CDataBaseNode* node);
int pushNodeText(lua_State* L, CDataBaseNode* node);
// The name of the module a node comes from; nil for a campaign node or none.
int pushModuleName(lua_State* L, CDataBaseNode* node);
int setNodeValueFromScript(lua_State* L, CDataBaseNode* node, int index);
int createChildFromArguments(lua_State* L, CDataBaseNode* parent, int index);
int pushNodeChildren(lua_State* L, CDataBaseNode* node);
// Removal by a script: when the caller owns the node. True when it was removed.
bool deleteNodeFromScript(CDataBaseNode* node);

int pushHolders(lua_State* L, CDataBaseNode* node);
int addHolderBody(lua_State* L, CDataBaseNode* node, int index);
int removeHolderBody(lua_State* L, CDataBaseNode* node, int index);
int removeAllHoldersBody(lua_State* L, CDataBaseNode* node, int index);
int setPublicBody(lua_State* L, CDataBaseNode* node, int index, const char* missingMessage);
int pushCategory(lua_State* L, CDataBaseNode* node);
int setCategoryBody(lua_State* L, CDataBaseNode* node, int index);
int setDefaultChildCategoryBody(lua_State* L, CDataBaseNode* node, int index);
int getChildCategoriesBody(lua_State* L, const std::string& path, int index);
int updateChildCategoryBody(lua_State* L, const std::string& path, int index);
int addChildCategoryBody(lua_State* L, const std::string& path, int index);
int removeChildCategoryBody(lua_State* L, const std::string& path, int index);
// The ruleset release of a module's or the campaign's records, checked first so that nothing raises
// from below: "getRulesetVersion: Module not loaded" for a module name that is not loaded.
int pushRulesetVersionChecked(lua_State* L, const char* module);
