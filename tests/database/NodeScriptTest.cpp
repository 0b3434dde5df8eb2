// The "databasenode" script object: its 38 methods, its events and what a dead node's object does.
#include "DBPackageTestSupport.h"

#include "database/DataBaseCategories.h"
#include "database/DataBaseNode.h"

namespace
{
// Drives the script object of a node from Lua and compares what each call gives back. A test
// builds its nodes with run, which returns the error text or nothing, and then lists expressions
// with their printed results: node: and a path for a node, nil for a nil value, and an empty text
// for a call that returns no value at all. The rows of a table run in order on the same nodes, so
// a call that changes something is checked by the rows after it and rows cannot be moved freely.
// Events are followed through a Lua table named log, which the handlers fill.
class NodeScript : public CDBScriptTest
{
};
} // namespace

TEST_F(NodeScript, ReadingMethods)
{
    loadModuleNode("mod", "lib.item", kValueString, "sword");
    // Setting a value creates the missing nodes on its path, so this one call makes c, c.id-00003
    // and hp. The module node comes from the line before and is reached with its module part.
    ASSERT_EQ(run("DB.setValue('c.id-00003.hp', 'number', 7)\n"
                  "n = DB.findNode('c.id-00003')\nhp = n.getChild('hp')\n"
                  "m = DB.findNode('lib.item@mod')\nroot = DB.getRoot()"),
              "");
    // The root is kept out of sight: c has nil as its parent although it hangs below the root.
    // getChild takes a path, so ".." gives the parent, and a missing or wrong argument raises an
    // error that names the method. getVersion returns two values, which are printed with a comma
    // between them.
    expectCases({
        {"n.getName()", "\"id-00003\""},
        {"root.getName()", "nil"},
        {"n.getNodeName()", "\"c.id-00003\""},
        {"m.getNodeName()", "\"lib.item@mod\""},
        {"m.getModule()", "\"mod\""},
        {"n.getModule()", "nil"},
        {"n.getParent()", "node:c"},
        {"DB.findNode('c').getParent()", "nil"},
        {"n.getChild('..')", "node:c"},
        {"n.getChild()", "error: getChild: Invalid argument"},
        {"n.getChild({})", "error: getChild: Invalid argument"},
        {"n.getChildren()", "{hp=node:c.id-00003.hp}"},
        {"n.getChildCount()", "1"},
        {"n.getType()", "\"node\""},
        {"hp.getType()", "\"number\""},
        {"m.getType()", "\"string\""},
        {"hp.getValue()", "7"},
        {"m.getText()", "\"sword\""},
        {"n.getText()", "nil"},
        {"n.getOwner()", "nil"},
        {"n.isOwner()", "true"},
        {"n.isStatic()", "false"},
        {"n.isReadOnly()", "false"},
        {"n.isPublic()", "false"},
        {"n.isIntact()", "true"},
        {"n.getVersion()", "3, 3"},
        {"m.getVersion()", "0, 0"},
        {"n.getHolders()", "{}"},
        {"n.getDefaultChildCategory()", "\"\""},
        {"n.getCategory()", "{name=\"\"}"},
        {"root.getCategory()", "{name=\"\"}"},
    });
}

TEST_F(NodeScript, ChangingMethods)
{
    ASSERT_EQ(run("n = DB.createNode('c.n')\nlist = DB.createNode('c.list')"), "");
    // An argument left out is an error, while an explicit nil counts as false: setStatic() fails
    // and setStatic(nil) clears the flag. Creating without a name takes the next generated one,
    // and 'a.b' makes two levels. Three categories are added but four are listed, so one was there
    // before. Renaming Loot to Booty also stores base 5, which shows up later in the category of
    // c.n.x.
    expectCases({
        {"list.createChild()", "node:c.list.id-00001"},
        {"list.createChild()", "node:c.list.id-00002"},
        {"list.createChild('a.b')", "node:c.list.a.b"},
        {"n.setStatic()", "error: setStatic: Invalid argument"},
        {"n.setStatic(true)", ""},
        {"n.isStatic()", "true"},
        {"n.isReadOnly()", "true"},
        {"n.setStatic(false)", ""},
        {"n.setStatic(true)", ""},
        {"n.setStatic(nil)", ""},
        {"n.isStatic()", "false"},
        {"n.setPublic()", "error: setPublic: Invalid argument"},
        {"n.addChildCategory()", "\"Group 1\""},
        {"n.addChildCategory('Loot')", "\"Loot\""},
        {"n.addChildCategory({name='Gear', base=2.7, decal=3})", "\"Gear\""},
        {"n.addChildCategory(true)", "error: addChildCategory: Invalid argument"},
        {"#n.getChildCategories()", "4"},
        {"n.updateChildCategory('Loot', {name='Booty', base=5})", ""},
        {"n.updateChildCategory({}, true)", "error: updateChildCategory: Invalid argument 2"},
        {"n.updateChildCategory(true, 'x')", "error: updateChildCategory: Invalid argument 1"},
        {"n.removeChildCategory('Gear')", ""},
        {"n.removeChildCategory()", "error: removeChildCategory: Invalid argument"},
        {"n.setDefaultChildCategory('Booty')", ""},
        {"n.getDefaultChildCategory()", "\"Booty\""},
        {"n.setDefaultChildCategory()", "error: setDefaultChildCategory: Invalid argument"},
        {"n.setDefaultChildCategory('')", ""},
        {"n.getDefaultChildCategory()", "\"\""},
        {"DB.createChild(n, 'x').setCategory('Booty')", ""},
        {"DB.findNode('c.n.x').getCategory()", "{base=5, decal=0, name=\"Booty\"}"},
        {"DB.findNode('c.n.x').setCategory(false)", "error: setCategory: Invalid argument"},
        {"n.delete()", ""},
        {"DB.findNode('c.n')", "nil"},
    });
    // The neighbour of the deleted node must still be there.
    CDataBaseNode* list = find("c.list");
    ASSERT_NE(list, nullptr);
    ChildCategoryMap categories;
    // Categories belong to the node: with c.n deleted, nothing may be left under its path.
    collectChildCategoriesAtPath("c.n", false, categories);
    EXPECT_TRUE(categories.empty());
}

TEST_F(NodeScript, AccessMethodsOnHostAndClient)
{
    ASSERT_EQ(run("n = DB.createNode('c.n')"), "");
    // The number 5 is taken as the name "5", and the second argument makes that holder the owner.
    // removeAllHolders(true) then spares the owner, so "5" is left alone in the list. The node
    // ends up public, which the client half relies on when it tries to take that back.
    expectCases({
        {"n.addHolder('bob')", ""},
        {"n.addHolder(5, true)", ""},
        {"n.getHolders()", "{1=\"bob\", 2=\"5\"}"},
        {"n.getOwner()", "\"5\""},
        {"n.addHolder({})",
         "error: [string \"test\"]:1: bad argument #1 to 'addHolder' (string expected, got table)"},
        {"n.removeHolder('bob')", ""},
        {"n.removeAllHolders(true)", ""},
        {"n.getHolders()", "{1=\"5\"}"},
        {"n.setPublic(true)", ""},
        {"n.isPublic()", "true"},
        {"n.setPublic(nil)", ""},
        {"n.isPublic()", "false"},
        {"n.setPublic(true)", ""},
    });
    start(kNetModeClient);
    // Gives the node to bob, who is not the local user, so that the rows below meet a node owned
    // by somebody else.
    find("c.n")->setOwner(CNetUser::findOrCreate("bob"), true, true);
    // Looks the node up again, because the rows below need n in the state that the client mode
    // runs with.
    ASSERT_EQ(run("n = DB.findNode('c.n')"), "");
    // As a client the holder methods return nothing, even for the table argument that raised an
    // error above. Public and category changes are refused with an error, the static flag can
    // still be set, and delete returns quietly but leaves the node in place.
    expectCases({
        {"n.getHolders()", ""},
        {"n.addHolder({})", ""},
        {"n.isOwner()", "false"},
        {"n.isReadOnly()", "true"},
        {"n.setPublic(false)", "error: setPublic: Only available on owned nodes"},
        {"n.setCategory('x')", "error: setCategory: Only available on owned nodes"},
        {"n.setStatic(true)", ""},
        {"n.isStatic()", "true"},
        {"n.delete()", ""},
        {"DB.findNode('c.n')", "node:c.n"},
    });
}

// Once a node is gone its object and the methods a script kept do nothing and return nothing.
TEST_F(NodeScript, MethodsOfDeletedNodeReturnNothing)
{
    // Keeps the method itself in a variable, so that the call below goes through a function taken
    // while the node was still alive.
    ASSERT_EQ(run("n = DB.createNode('c.n')\ngetName = n.getName\nDB.deleteNode('c.n')"), "");
    expectCases({
        {"getName()", ""},
        {"DB.getType(n)", "nil"},
    });
    // Clearing the database drops nodes without a removal; their faces go too.
    ASSERT_EQ(run("k = DB.createNode('c.k')\nkeep = k.getNodeName"), "");
    clearDatabase();
    // A call after the clearing returns no value and raises no error.
    EXPECT_EQ(eval("keep()"), "");
}

// Node events fire on the node's own face first, then on the DB path handlers; an error in one handler
// is logged and the others still run.
TEST_F(NodeScript, EventsFireOnFaceThenPathHandlers)
{
    ASSERT_EQ(
        run("log = {}\n"
            "function note(s) log[#log + 1] = s end\n"
            "a = DB.createNode('a')\n"
            "a.onChildAdded = function(p, c) note('face added ' .. c.getName()) end\n"
            "a.onChildUpdate = function(p, listChanged) note('face childupdate ' .. tostring(listChanged)) "
            "end\n"
            "DB.addHandler('a', 'onChildAdded', function(p, c) note('path added ' .. c.getName()) end)\n"
            "DB.addHandler('a.*', 'onAdd', function(c) note('path onAdd ' .. c.getName()) end)\n"
            "DB.addHandler('a.*', 'onUpdate', function(n) error('broken') end)\n"),
        "");
    // The log is replaced first, so that it holds only what the creation of x causes. The handler
    // that raises an error listens to onUpdate and does not run yet.
    ASSERT_EQ(run("log = {}\nx = DB.createChild('a', 'x', 'number')"), "");
    EXPECT_EQ(eval("table.concat(log, '|')"),
              "\"face added x|path added x|path onAdd x|face childupdate true\"");

    // A second environment's handler runs even though the first one raises.
    lua_newtable(L);
    setSandboxMetatable(L);
    lua_pushvalue(L, -1);
    // The copy pushed before is used up as the field value, so the table refers to itself and is
    // still on top of the stack for luaL_ref.
    lua_setfield(L, -2, "_ENVSELF");
    // The reference takes the table off the stack and keeps it alive in the registry, from where
    // it is fetched once to run the chunk and once to read the result.
    int other = luaL_ref(L, LUA_REGISTRYINDEX);
    std::string chunk = "hits = 0\nDB.addHandler('a.*', 'onUpdate', function(n) hits = hits + 1 end)";
    ASSERT_EQ(loadScriptChunk(L, chunk.data(), chunk.size(), "other"), 0);
    lua_rawgeti(L, LUA_REGISTRYINDEX, other);
    // Pops the table and makes it the environment of the loaded chunk, so hits becomes a field of
    // this table and not of the first environment.
    lua_setfenv(L, -2);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);

    CLogCapture log;
    ASSERT_EQ(run("log = {}\nx.onUpdate = function(n) note('face update') end\nx.setValue(3)"), "");
    // The parent is told before the node itself, with false because a value changed and not its
    // list of children.
    EXPECT_EQ(eval("table.concat(log, '|')"), "\"face childupdate false|face update\"");
    EXPECT_TRUE(log.contains("Script Error: [string \"test\"]:8: broken"));
    lua_rawgeti(L, LUA_REGISTRYINDEX, other);
    lua_getfield(L, -1, "hits");
    // The handler of the second environment ran once, for the single setValue call, despite the
    // error in the other one.
    EXPECT_EQ(lua_tonumber(L, -1), 1);
    // Takes off the number and the environment table.
    lua_pop(L, 2);
}

// When the node's own onDelete handler cannot keep the node, the path handlers of onDelete do not see
// it; onChildDeleted reaches the parent's face and the handlers of the parent's path.
TEST_F(NodeScript, DeleteEventsAndReLookup)
{
    ASSERT_EQ(run("log = {}\n"
                  "function note(s) log[#log + 1] = s end\n"
                  "p = DB.createNode('p')\nk = DB.createChild(p, 'k')\n"
                  "k.onDelete = function(n) note('face delete ' .. n.getName()) end\n"
                  "p.onChildDeleted = function(n) note('face childdeleted ' .. n.getName()) end\n"
                  "DB.addHandler('p.k', 'onDelete', function(n) note('path delete') end)\n"
                  "DB.addHandler('p', 'onChildDeleted', function(n) note('path childdeleted ' .. "
                  "n.getName()) end)\n"
                  "k.delete()"),
              "");
    // Both childdeleted handlers receive the parent p and not the node that went.
    EXPECT_EQ(eval("table.concat(log, '|')"),
              "\"face delete k|path delete|face childdeleted p|path childdeleted p\"");
    // A handler of the node's own event that deletes it keeps it from the path handlers.
    ASSERT_EQ(run("log = {}\nu = DB.createChild(p, 'u', 'number')\n"
                  "u.onUpdate = function(n) n.delete() end\n"
                  "DB.addHandler('p.u', 'onUpdate', function(n) note('path update') end)\n"
                  "u.setValue(2)"),
              "");
    // The update of u leaves no entry from the path handler, as u was gone by then. What is logged
    // comes from the handlers on p that the first chunk set and that are still active.
    EXPECT_EQ(eval("table.concat(log, '|')"), "\"face childdeleted p|path childdeleted p\"");
    EXPECT_EQ(find("p.u"), nullptr);
}
