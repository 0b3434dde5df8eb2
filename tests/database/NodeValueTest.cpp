// Number and string values: setters report changes, marking, type names.
#include "DataBaseTestSupport.h"

#include "content/ModuleManager.h"
#include "database/ModuleRoots.h"
#include "support/SeamRecorders.h"

#include <lua.hpp>

#include <cmath>

namespace
{
class NodeValue : public CDataBaseTest
{
};

// Matching ignores case, and a name that stands for no value type, an empty name and a null
// pointer all give 0, so callers can test the result against 0.
TEST(ValueTypeNames, NamesMapToIdsWithoutRegardToCase)
{
    const struct
    {
        const char* name;
        int type;
    } cases[] = {{"Number", 1}, {"string", 2},          {"FORMATTEDTEXT", 4}, {"image", 5}, {"dice", 6},
                 {"token", 7},  {"windowreference", 8}, {"node", 0},          {"", 0},      {nullptr, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(valueTypeFromName(c.name), c.type) << (c.name ? c.name : "(null)");
}

TEST(ValueWithoutNode, AcceptsSettersAndAnswersMinusOne)
{
    // With no node behind them the setters still compare and store: 1 means the value changed, 0
    // that it was equal already. Only the notification has nowhere to go and answers -1.
    CNumberValue number(nullptr);
    EXPECT_EQ(number.setValue(2.5f, true), 1);
    EXPECT_EQ(number.setValue(2.5f, true), 0);
    EXPECT_EQ(number.setValue(NAN, true), 1);
    EXPECT_EQ(number.setValue(NAN, true), 1); // NaN never compares equal
    EXPECT_EQ(number.notifyChanged(0, kNotifyDefault), -1);
    EXPECT_TRUE(number.isWritable());
    CStringValue text(nullptr);
    EXPECT_EQ(text.setValue("", false), 0);
    // The explicit length 3 keeps the embedded zero. This text and the next differ only after it,
    // so a comparison that stopped at the zero would answer 0 for the second.
    EXPECT_EQ(text.setValue(std::string("a\0b", 3), false), 1);
    EXPECT_EQ(text.setValue(std::string("a\0c", 3), false), 1);
    std::unique_ptr<IDataBaseValue> copy(text.clone());
    EXPECT_EQ(static_cast<CStringValue*>(copy.get())->getValue(), std::string("a\0c", 3));
}

TEST_F(NodeValue, EqualTextNeitherNotifiesNorMarksModuleData)
{
    CDataBaseNode* node = loadModuleNode("m", "text", kValueString, "same");
    CRecordingObserver observer;
    observer.watch(node);
    setString(node, "same");
    EXPECT_TRUE(node->isIntact());
    EXPECT_TRUE(observer.calls.empty());
    // The counterpart of the equal text above: only this call clears the intact state, and the
    // single "updated" covers both calls.
    setString(node, "other");
    EXPECT_FALSE(node->isIntact());
    EXPECT_EQ(observer.count("updated"), 1u);
}

TEST_F(NodeValue, UnmarkedSettersLeaveModuleDataIntact)
{
    CDataBaseNode* number = loadModuleNode("m", "n", kValueNumber);
    // The second argument has opposite senses in the two classes: false leaves a number unmarked,
    // while a string is left unmarked by true. Swapping them here would mark the module data.
    static_cast<CNumberValue*>(number->getValue())->setValue(3, false);
    CDataBaseNode* text = loadModuleNode("m", "s", kValueString);
    static_cast<CStringValue*>(text->getValue())->setValue("x", true);
    EXPECT_TRUE(number->isIntact());
    EXPECT_TRUE(text->isIntact());
    // The pristine copy is taken when a node is marked, so an unmarked change leaves none.
    EXPECT_EQ(number->getPristineValue(), nullptr);
}
// Regression: marking fires the integrity events before the store; a handler that deleted the node or
// reverted its value left the setter writing into a freed value and the caller notifying through it.
TEST_F(NodeValue, SetterStoresNothingWhenMarkingHandlersTakeTheValueAway)
{
    const struct
    {
        bool deleteNode;
        int type;
    } cases[] = {{true, kValueNumber}, {true, kValueString}, {false, kValueNumber}, {false, kValueString}};
    for (const auto& c : cases)
    {
        setMode(kNetModeHost);
        CDataBaseNode* node = loadModuleNode("m", "list.v", c.type);
        {
            // The parent is fetched and observed before the setter runs, because in two of the
            // cases the node is gone afterwards.
            CDataBaseNode* list = node->getParent();
            CRecordingObserver observer;
            observer.watch(list);
            CEventRecorder recorder;
            recorder.onEvent = [&](ENodeEvent event, CDataBaseNode* target)
            {
                if (event != kEventOnIntegrityChange || target != node)
                    return;
                if (c.deleteNode)
                    node->remove(ERemoveFlags::Force, kNotifyDefault);
                else
                    node->revert(); // puts the pristine value taken just now in place
            };
            CNodeBusy keep(node);
            IDataBaseValue* value = node->getValue();
            // Both calls ask for marking, which runs the handler above inside the setter. The
            // result must be 0, since a caller that saw 1 would go on to notify through the node.
            int changed = c.type == kValueNumber ? static_cast<CNumberValue*>(value)->setValue(7, true)
                                                 : static_cast<CStringValue*>(value)->setValue("new", false);
            EXPECT_EQ(changed, 0) << c.deleteNode << c.type;
            EXPECT_EQ(observer.count("childUpdated 1"), 0u);
            if (!c.deleteNode)
            {
                // The old pointer is only compared, never dereferenced: after the revert the node
                // holds another value object.
                EXPECT_NE(node->getValue(), value);
                EXPECT_EQ(list->findChild("v"), node);
            }
        }
        // Runs after the inner block, so the observer and the recorder are destroyed before the
        // database they watch is reset.
        resetAll();
    }
}

TEST(Versions, DatabaseAndRulesetVersionsForScripts)
{
    lua_State* L = luaL_newstate();
    // Versions pack two numbers as major * 1000 + minor: 2005 reads as 2 and 5, 3012 as 3 and 12.
    gCampaignVersion = {3003, 2005, {{"Core", 3012}, {"Extra", 1000}}, "text"};
    gModuleVersions["known"] = {2008, 1002, {}, ""};
    EXPECT_EQ(pushDatabaseVersion(L, ""), 2);
    EXPECT_EQ(lua_tonumber(L, -2), 3);
    EXPECT_EQ(lua_tonumber(L, -1), 3);
    lua_settop(L, 0);
    pushDatabaseVersion(L, "never");
    EXPECT_EQ(lua_tonumber(L, -2), 0);
    EXPECT_EQ(lua_tonumber(L, -1), 0);
    lua_settop(L, 0);

    CDataBaseNode* root = CModuleRoots::getModuleRootNode("bare", true, false); // loaded, no records
    CModuleRoots::setModuleLoaded("bare", true);
    // "bare" is loaded but has no entry in gModuleVersions, so the campaign's numbers are
    // answered: major, minor, then one table of majors and one of minors keyed by release name.
    EXPECT_EQ(pushRulesetVersion(L, "bare"), 4);
    EXPECT_EQ(lua_tonumber(L, 1), 2);
    EXPECT_EQ(lua_tonumber(L, 2), 5);
    lua_getfield(L, 3, "Core");
    EXPECT_EQ(lua_tonumber(L, -1), 3);
    lua_getfield(L, 4, "Core");
    EXPECT_EQ(lua_tonumber(L, -1), 12);
    lua_settop(L, 0);
    // An unloaded module raises a Lua error, which needs a protected call; outside one, Lua would
    // panic and abort the process.
    lua_pushcfunction(L, [](lua_State* S) { return pushRulesetVersion(S, "absent"); });
    ASSERT_NE(lua_pcall(L, 0, 4, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), "getRulesetVersion: Module not loaded");
    lua_close(L);
    (void)root;

    CDataBaseHostRecorder host;
    host.onFindRulesetRelease = [](const std::string& name, int32_t& release)
    {
        if (name != "Core")
            return false;
        release = 3013;
        return true;
    };
    // Only releases the host finds are replaced: Core goes from 3012 to 3013, while Extra,
    // answered with false, keeps 1000.
    updateDatabaseVersion("");
    EXPECT_EQ(gCampaignVersion.version, 3003);
    EXPECT_EQ(gCampaignVersion.releases["Core"], 3013);
    EXPECT_EQ(gCampaignVersion.releases["Extra"], 1000);
    // This test has no fixture, so it clears the global versions and loaded modules itself, or
    // later tests would see them.
    gCampaignVersion = {};
    gModuleVersions.clear();
    CModuleManager::clearModuleDatabases();
    CModuleRoots::forgetLoadedModules();
}
} // namespace
