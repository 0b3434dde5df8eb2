// DB.addHandler and DB.removeHandler: argument checks, the pattern table, owners and replacement.
#include "DBPackageTestSupport.h"

namespace
{
class DBHandlers : public CDBScriptTest
{
protected:
    // Runs text in a second environment of its own.
    void runInOtherEnvironment(const std::string& text)
    {
        lua_newtable(L);
        setSandboxMetatable(L);
        m_other = luaL_ref(L, LUA_REGISTRYINDEX);
        ASSERT_EQ(loadScriptChunk(L, text.data(), text.size(), "other"), 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_other);
        lua_setfenv(L, -2);
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
    }
    int m_other = LUA_NOREF;
};
} // namespace

TEST_F(DBHandlers, ArgumentChecks)
{
    expectCases({
        {"DB.addHandler()", "error: addHandler: Invalid parameter 1"},
        {"DB.addHandler({}, 'onUpdate', print)", "error: addHandler: Invalid parameter 1"},
        {"DB.addHandler('a')", "error: addHandler: Invalid parameter 2"},
        {"DB.addHandler('a', 'onValueChanged', print)", "error: addHandler: Invalid parameter 2"},
        {"DB.addHandler('a', 5, print)", "error: addHandler: Invalid parameter 2"},
        {"DB.addHandler('a', 'onAdd')", "error: addHandler: Invalid parameter 3"},
        {"DB.addHandler('a', 'onAdd', 'f')", "error: addHandler: Invalid parameter 3"},
        {"DB.addHandler('a', 'onAdd', function() end)", ""},
        {"DB.removeHandler()", "error: removeHandler: Invalid parameter 1"},
        {"DB.removeHandler('a', 'onadd', print)", "error: removeHandler: Invalid parameter 2"},
        {"DB.removeHandler('a', 'onAdd', nil)", "error: removeHandler: Invalid parameter 3"},
        {"DB.removeHandler('never', 'onDelete', function() end)", ""},
    });
    for (const char* event :
         {"onUpdate", "onAdd", "onDelete", "onObserverUpdate", "onChildAdded", "onChildUpdate",
          "onChildDeleted", "onIntegrityChange", "onCategoryChange", "onChildCategoriesChange"})
        EXPECT_EQ(eval(std::string("DB.addHandler('a', '") + event + "', function() end)"), "") << event;
}

// Which nodes a pattern reaches, through real events: each node in turn gets a new holder, which fires
// "onObserverUpdate" for that node alone.
TEST_F(DBHandlers, PatternTable)
{
    for (const char* path : {"a.x.y", "a.id-00001", "a.ab_"})
        make(path);
    loadModuleNode("m", "a.x");
    loadModuleNode("other", "a.x");
    const struct
    {
        const char* pattern;
        const char* hits;
    } cases[] = {
        {"a.*", "a.x a.id-00001 a.ab_"},
        {"a.*@*", "a.x a.id-00001 a.x@m a.x@other a.ab_"},
        {"a.*@m", "a.x@m"},
        {"a", "a"},
        {"*", "a"},
        {"a.*.*", "a.x.y"},
        {"a.x.y", "a.x.y"},
        {"a.id-*", ""},
        // Regression: "ab*" was mapped to ab_ and fired for that node.
        {"a.ab*", ""},
        {"A.*", ""},
        {"a.*@", "a.x a.id-00001 a.ab_"},
        // Names in a pattern are mapped as a path's are: "00001" reaches the node that the path a.00001
        // reaches. Kept as given, it matched nothing.
        {"a.00001", "a.id-00001"},
        {"a.id-00001", "a.id-00001"},
        {"a.00001@*", "a.id-00001"},
    };
    for (const auto& c : cases)
    {
        start(kNetModeHost);
        ASSERT_EQ(
            run(std::string("hits = {}\nDB.addHandler('") + c.pattern +
                "', 'onObserverUpdate', function(n) hits[#hits + 1] = n.getNodeName() end)\n"
                "for i, p in ipairs({'a', 'a.x', 'a.x.y', 'a.id-00001', 'a.x@m', 'a.x@other', 'a.ab_'}) do\n"
                "  DB.addHolder(DB.findNode(p), '" +
                c.pattern + "' .. i) end"),
            "");
        EXPECT_EQ(eval("table.concat(hits, ' ')"), std::string("\"") + c.hits + "\"") << c.pattern;
    }
}

// One handler per environment, event and pattern: adding again replaces it, removing takes whichever
// function that environment stored, and the handlers of two environments both run.
TEST_F(DBHandlers, OwnersReplaceAndRemove)
{
    make("a.x", kValueNumber);
    ASSERT_EQ(run("hits = ''\n"
                  "DB.addHandler('a.*', 'onUpdate', function(n) hits = hits .. 'first ' end)\n"
                  "DB.addHandler('a.*', 'onUpdate', function(n) hits = hits .. 'second ' end)\n"),
              "");
    runInOtherEnvironment("DB.addHandler('a.*', 'onUpdate', function(n) other = (other or 0) + 1 end)");
    ASSERT_EQ(run("DB.setValue('a.x', 'number', 1)"), "");
    EXPECT_EQ(eval("hits"), "\"second \"");
    ASSERT_EQ(run("DB.removeHandler('a.*', 'onUpdate', function() end)\nDB.setValue('a.x', 'number', 2)"),
              "");
    EXPECT_EQ(eval("hits"), "\"second \"");
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_other);
    lua_getfield(L, -1, "other");
    EXPECT_EQ(lua_tonumber(L, -1), 2);
    lua_pop(L, 2);
}

// onChildAdded reaches the list's handlers with list and child; onAdd then reaches the child's.
TEST_F(DBHandlers, ChildAddedThenAdd)
{
    make("a.list");
    ASSERT_EQ(run("log = {}\n"
                  "DB.addHandler('a.list', 'onChildAdded', function(p, c) "
                  "log[#log + 1] = 'added ' .. p.getNodeName() .. ' ' .. c.getName() end)\n"
                  "DB.addHandler('a.list.*', 'onAdd', function(c) log[#log + 1] = 'onAdd ' .. "
                  "c.getNodeName() end)\n"
                  "DB.addHandler('a', 'onChildUpdate', function(n, listChanged) "
                  "log[#log + 1] = 'childupdate ' .. tostring(listChanged) end)\n"
                  "DB.createChild('a.list', 'k')"),
              "");
    EXPECT_EQ(eval("table.concat(log, '|')"), "\"added a.list k|onAdd a.list.k|childupdate false\"");
}

// The integrity change reaches the node's face, then the DB event, then the path handlers.
TEST_F(DBHandlers, IntegrityChangeOrder)
{
    CDataBaseNode* item = loadModuleNode("m", "lib.item", kValueString, "old");
    ASSERT_EQ(run("log = {}\n"
                  "item = DB.findNode('lib.item@m')\n"
                  "item.onIntegrityChange = function(n) log[#log + 1] = 'face' end\n"
                  "DB.onIntegrityChange = function(n) log[#log + 1] = 'DB ' .. n.getNodeName() end\n"
                  "DB.addHandler('lib.item@m', 'onIntegrityChange', function(n) log[#log + 1] = 'path' end)\n"
                  "item.setValue('new')"),
              "");
    EXPECT_FALSE(item->isIntact());
    // The parent's integrity follows; its face has no handler.
    EXPECT_EQ(eval("table.concat(log, '|')"), "\"face|DB lib.item@m|path|DB lib@m\"");
    EXPECT_EQ(eval("item.isIntact()"), "false");
    ASSERT_EQ(run("log = {}\nitem.revert()"), "");
    EXPECT_EQ(eval("item.getValue(), item.isIntact(), table.concat(log, '|')"),
              "\"old\", true, \"face|DB lib.item@m|path|DB lib@m\"");
}

// The package's own events take the node alone.
TEST_F(DBHandlers, PackageEvents)
{
    CDataBaseNode* node = make("chars.aux");
    ASSERT_EQ(run("seen = {}\n"
                  "DB.onAuxCharLoad = function(...) seen[#seen + 1] = select('#', ...) .. ' ' .. "
                  "select(1, ...).getNodeName() end\n"
                  "DB.onImport = function(n) seen[#seen + 1] = 'import ' .. n.getName() end"),
              "");
    gDBPackage.onAuxCharLoad(node);
    gDBPackage.onImport(node);
    EXPECT_EQ(eval("table.concat(seen, '|')"), "\"1 chars.aux|import aux\"");
    EXPECT_EQ(eval("(pcall(function() DB.onSomething = print end))"), "false");
}

// Category changes reach the node's face first and then the path handlers, each with the node.
TEST_F(DBHandlers, CategoryEventsReachFaceThenPathHandlers)
{
    make("list.rec");
    ASSERT_EQ(run("log = {}\n"
                  "function note(s) log[#log + 1] = s end\n"
                  "list = DB.findNode('list')\nrec = DB.findNode('list.rec')\n"
                  "list.onChildCategoriesChange = function(n) note('face children ' .. n.getNodeName()) end\n"
                  "rec.onCategoryChange = function(n) note('face category ' .. n.getNodeName()) end\n"
                  "DB.addHandler('list', 'onChildCategoriesChange', function(...) "
                  "note('path children ' .. select('#', ...) .. ' ' .. (...).getNodeName()) end)\n"
                  "DB.addHandler('list.*', 'onCategoryChange', function(...) "
                  "note('path category ' .. select('#', ...) .. ' ' .. (...).getNodeName()) end)\n"),
              "");
    ASSERT_EQ(run("DB.addChildCategory(list, 'Loot')"), "");
    EXPECT_EQ(eval("table.concat(log, '|')"), "\"face children list|path children 1 list\"");
    ASSERT_EQ(run("log = {}\nrec.setCategory('Loot')"), "");
    EXPECT_EQ(eval("table.concat(log, '|')"), "\"face category list.rec|path category 1 list.rec\"");
}
