// The DB functions that find, create, read, write, copy and delete nodes, run from Lua in the sandbox.
#include "DBPackageTestSupport.h"

#include "database/DataBaseNode.h"

namespace
{
// The tests share nothing but the fixture: run and eval use the same environment, so a global set
// by one call, such as n or list, is visible to the later calls of that test and gone in the next
// one.
class DBPackageNodes : public CDBScriptTest
{
};
} // namespace

// Finding never creates a node, while creating hands back a node that is already there. The cases
// depend on their order, since some of them change the database that later ones read.
TEST_F(DBPackageNodes, FindAndCreateNodes)
{
    // This one call also makes the parents chars and chars.c1, which carry no value and report the
    // type "node". The global n lets a case pass the node itself instead of its path.
    ASSERT_EQ(run("n = DB.createNode('chars.c1.hp', 'number')"), "");
    // 'chars c1' is looked up twice: nil at first, then node:chars_c1 once createNode has made it,
    // so both functions map the space to an underscore. A top-level node such as chars reports nil
    // as its parent, not the root, although getRoot does return a node with an empty path.
    expectCases({
        {"DB.findNode()", "error: findNode: Invalid number of parameters"},
        {"DB.findNode({})", "error: findNode: Invalid parameter 1"},
        {"DB.findNode('chars.c1.hp')", "node:chars.c1.hp"},
        {"DB.findNode('chars c1')", "nil"},
        {"DB.createNode('chars c1')", "node:chars_c1"},
        {"DB.findNode('chars c1')", "node:chars_c1"},
        {"DB.findNode('nothing.here')", "nil"},
        {"DB.createNode()", "error: createNode: Invalid number of parameters"},
        {"DB.createNode(true)", "error: createNode: Invalid parameter 1"},
        {"DB.createNode('a', {})", "error: createNode: Invalid parameter 2"},
        // An existing node comes back whatever its type.
        {"DB.createNode('chars.c1.hp', 'string')", "node:chars.c1.hp"},
        {"DB.getType('chars.c1.hp')", "\"number\""},
        {"DB.getType('chars.c1')", "\"node\""},
        {"DB.getType('nothing')", "nil"},
        {"DB.createNode('')", "nil"},
        {"DB.getRoot()", "node:"},
        {"DB.getRoot({})", "error: getRoot: Invalid parameter"},
        // An explicit nil is no argument.
        {"DB.getRoot(nil)", "node:"},
        {"DB.getRoot('nomodule')", "nil"},
        {"DB.getParent('chars.c1')", "node:chars"},
        {"DB.getParent('chars')", "nil"},
        {"DB.getParent(n)", "node:chars.c1"},
        {"DB.getParent()", "error: getParent: Missing parameter 1"},
        {"DB.getParent(true)", "error: getParent: Invalid parameter 1"},
    });
}

// Covers both ways to call createChild. Error messages count arguments as the caller wrote them,
// so a bad name is argument 2 of DB.createChild('list', {}) but argument 1 of
// list.createChild({}).
TEST_F(DBPackageNodes, CreateChildAndGetChild)
{
    ASSERT_EQ(run("list = DB.createNode('list')"), "");
    // Unnamed children get the next free number, id-00001 and then id-00002. The name 'a.b' is a
    // path, so it adds the child a with b below it; with y that makes the expected 4 children of
    // list, as the failing 'z' calls add none. In '..y' the dots climb from list.a to list before
    // y is looked up. A nil first argument stands for a missing node: getChildren(nil, 'list.a')
    // is empty even though list.a has a child.
    expectCases({
        {"DB.createChild('list')", "node:list.id-00001"},
        {"list.createChild()", "node:list.id-00002"},
        {"DB.createChild('list', 'a.b', 'number')", "node:list.a.b"},
        {"DB.getType('list.a.b')", "\"number\""},
        {"DB.createChild('list', 'a.b', 'string')", "node:list.a.b"},
        {"DB.createChild('fresh.parent', 'x')", "node:fresh.parent.x"},
        {"DB.createChild(list, 'y', 'string')", "node:list.y"},
        {"DB.createChild()", "error: createChild: Invalid argument 1"},
        {"DB.createChild({})", "error: createChild: Invalid argument 1"},
        {"DB.createChild('list', {})", "error: createChild: Invalid argument 2"},
        {"DB.createChild('list', 'z', {})", "error: createChild: Invalid argument 3"},
        {"list.createChild({})", "error: createChild: Invalid argument 1"},
        {"list.createChild('z', true)", "error: createChild: Invalid argument 2"},
        {"DB.getChild('list', 'a.b')", "node:list.a.b"},
        {"DB.getChild('list.a', '..y')", "node:list.y"},
        {"DB.getChild('list')", "error: getChild: Invalid argument"},
        {"DB.getChild('nothing', 'x')", ""},
        {"DB.getChildCount('list')", "4"},
        {"DB.getChildCount(list, 'a')", "1"},
        {"DB.getChildCount('nothing')", "0"},
        {"DB.getChildCount(nil)", "error: getChildCount: Missing parameter 2"},
        {"DB.getChildCount(list, {})", "error: getChildCount: Invalid parameter 2"},
        {"DB.getChildren('list.a')", "{b=node:list.a.b}"},
        {"DB.getChildren(nil, 'list.a')", "{}"},
    });
}

// The kind of the first argument decides how the second is read. After a path it is already a
// default, so DB.getValue('c', 7) gives 7; after a node it is a subpath, so DB.getValue(c) fails
// for lack of one.
TEST_F(DBPackageNodes, GetValueAndDefaults)
{
    ASSERT_EQ(run("DB.setValue('c.hp', 'number', 12.5)\n"
                  "DB.setValue('c.name', 'string', 'Arn')\n"
                  "c = DB.findNode('c')"),
              "");
    // When there is no value, all defaults come back, as in "1, 2", and a single nil if none were
    // given. A nil in the node's place yields the default even though c.hp exists. The quotes that
    // describe puts around strings tell getText's "12.5" from the number 12.5 of getValue.
    expectCases({
        {"DB.getValue('c.hp')", "12.5"},
        {"DB.getValue(c, 'name')", "\"Arn\""},
        {"DB.getValue('c.missing')", "nil"},
        {"DB.getValue('c.missing', 1, 2)", "1, 2"},
        {"DB.getValue(c)", "error: getValue: Missing parameter 2"},
        {"DB.getValue(c, 'missing', 'd')", "\"d\""},
        {"DB.getValue(nil, 'c.hp', 'd')", "\"d\""},
        {"DB.getValue(nil)", "error: getValue: Missing parameter 2"},
        {"DB.getValue(true)", "error: getValue: Invalid parameter 1"},
        {"DB.getValue('c', 7)", "7"},
        {"DB.getText('c.hp')", "\"12.5\""},
        {"DB.getText('c.name')", "\"Arn\""},
        {"DB.getText('c', 'x')", "\"x\""},
        {"c.getChild('hp').getText()", "\"12.5\""},
        {"c.getChild('hp').getValue()", "12.5"},
        {"c.getValue()", "nil"},
    });
}

// An explicit nil and a left-out value are different here: nil resets the number to 0, a missing
// value is an error. Code that forwards arguments must keep that difference.
TEST_F(DBPackageNodes, SetValueChecksArgumentsAndTypes)
{
    ASSERT_EQ(run("c = DB.createNode('c')"), "");
    // Messages that begin with [string "test"]:1: carry the chunk name that eval loads under, so
    // changing that name breaks these expectations. In DB.setValue(c, 'number', 5) the node comes
    // first, so 'number' is taken as the subpath and 5 as the data type, which is why the type is
    // reported as invalid. The number 42 is accepted for a string node and reads back as "42".
    expectCases({
        {"DB.setValue('c.a.b', 'number', 3)", ""},
        {"DB.getType('c.a')", "\"node\""},
        {"DB.getValue('c.a.b')", "3"},
        {"DB.setValue('c.a.b', 'string', 'x')", "error: setValue: Database node type mismatch"},
        {"DB.setValue('c.a.b', 'number', nil)", ""},
        {"DB.getValue('c.a.b')", "0"},
        {"DB.setValue('c.a.b', 'number')",
         "error: [string \"test\"]:1: bad argument #3 to 'setValue' (number expected, got no value)"},
        {"DB.setValue('c.a.b', 'number', {})",
         "error: [string \"test\"]:1: bad argument #3 to 'setValue' (number expected, got table)"},
        {"DB.setValue('c.s', 'string', 42)", ""},
        {"DB.getValue('c.s')", "\"42\""},
        {"DB.setValue('c.s', 'string', true)",
         "error: [string \"test\"]:1: bad argument #3 to 'setValue' (string expected, got boolean)"},
        {"DB.setValue('c.s')", "error: setValue: Missing data type parameter"},
        {"DB.setValue('c.s', {})", "error: setValue: Invalid data type parameter"},
        {"DB.setValue(c, 'number', 5)", "error: setValue: Invalid data type parameter"},
        {"DB.setValue(c)", "error: setValue: Missing subpath parameter"},
        {"DB.setValue(c, {})", "error: setValue: Invalid subpath parameter"},
        {"DB.setValue(c, 'n', 'number', 5)", ""},
        {"DB.getValue('c.n')", "5"},
        {"DB.setValue(nil, 'whatever')", ""},
        {"DB.setValue({})", "error: setValue: Invalid parameter 1"},
        {"DB.setValue()", "error: setValue: Missing parameter 1"},
        {"c.getChild('n').setValue(8)", ""},
        {"DB.getValue('c.n')", "8"},
        {"c.getChild('n').setValue()",
         "error: [string \"test\"]:1: bad argument #1 to 'setValue' (number expected, got no value)"},
    });
}

TEST_F(DBPackageNodes, GetPathJoinsPiecesAndModules)
{
    // The module gets its own x.y beside the campaign's. Those are the 2 entries that
    // getChildrenGlobal('x') is expected to count.
    loadModuleNode("mod", "x.y");
    ASSERT_EQ(run("n = DB.createNode('x.y')\nm = DB.findNode('x.y@mod')"), "");
    // A module name may come from any one piece and moves to the end of the result: x.y, a and
    // b@mod give x.y.a.b@mod. A second module name is an error, even in a later piece. Nil and
    // empty pieces are skipped without leaving a double dot, so 'x', '' and 3 give x.3.
    expectCases({
        {"DB.getPath(n, 'a', 'b@mod')", "\"x.y.a.b@mod\""},
        {"DB.getPath('x.y', nil, 'z')", "\"x.y.z\""},
        {"DB.getPath('x', '', 3)", "\"x.3\""},
        {"DB.getPath(m, 'a')", "\"x.y.a@mod\""},
        {"DB.getPath(m, 'a@other')", "error: getPath: Extra module designation in parameter 2"},
        {"DB.getPath('a@m', 'b@n')", "error: getPath: Extra module designation in parameter 2"},
        {"DB.getPath('x', {})", "error: getPath: Invalid parameter 2"},
        {"n.getPath('a', 'b@mod')", "\"x.y.a.b@mod\""},
        {"m.getPath('a@other')", "error: getPath: Extra module designation in parameter 1"},
        {"n.getPath({})", "error: getPath: Invalid parameter 1"},
        {"DB.getModule(m)", "\"mod\""},
        {"DB.getModule(n)", "nil"},
        {"#DB.getChildrenGlobal('x')", "2"},
        {"DB.getChildrenGlobal('')", "{}"},
    });
}

// A destination given as a path is created if needed, while one given as a node must exist
// already; the two forms report a destination inside the source with different messages.
TEST_F(DBPackageNodes, CopyNode)
{
    ASSERT_EQ(run("DB.setValue('src.a', 'string', 'A')\nDB.setValue('src.b.c', 'number', 2)\n"
                  "src = DB.findNode('src')\ndst = DB.createNode('dst')"),
              "");
    // Reading copy.b.c shows that the copy goes below the direct children. A copy into src.inner
    // has to be refused, because the destination would be part of what is being copied.
    expectCases({
        {"DB.copyNode('missing', 'x')", "error: copyNode: Source node does not exist"},
        {"DB.copyNode('src')", "error: copyNode: Missing parameter 2"},
        {"DB.copyNode('src', '')", "error: copyNode: Empty destination node name"},
        {"DB.copyNode('src', true)", "error: copyNode: Invalid parameter 2"},
        {"DB.copyNode('src', 'copy')", "node:copy"},
        {"DB.getValue('copy.b.c')", "2"},
        {"DB.copyNode('src', 'src.inner')", "error: copyNode: Unable to create destination node, or "
                                            "destination node can not be the same as or a "
                                            "child of the source node."},
        {"DB.copyNode(src, dst)", "node:dst"},
        {"DB.getValue('dst.a')", "\"A\""},
        {"DB.copyNode(src, src)",
         "error: copyNode: Destination node can not be the same as or a child of the source node"},
    });
}

TEST_F(DBPackageNodes, DeleteFunctions)
{
    ASSERT_EQ(run("DB.setValue('d.a', 'number', 1)\nDB.setValue('d.b', 'number', 2)\n"
                  "DB.setValue('d.c.x', 'number', 3)\nd = DB.findNode('d')"),
              "");
    // The children a, b and c go in turn: a by deleteChild, b by deleteNode, and c with its own
    // child x by deleteChildren. Repeating a deletion gives false, whereas a missing parent gives
    // no result at all. The empty path names the root, which deleteNode refuses.
    expectCases({
        {"DB.deleteChild('d')", "error: deleteChild: Invalid argument 2"},
        {"DB.deleteChild('d', 'a')", "true"},
        {"DB.deleteChild('d', 'a')", "false"},
        {"DB.deleteChild('missing', 'a')", ""},
        {"DB.deleteNode('d.b')", "true"},
        {"DB.deleteNode('d.b')", "false"},
        {"DB.deleteNode('')", "false"},
        {"DB.deleteChildren('missing')", ""},
        {"DB.deleteChildren(d)", "error: deleteChildren: Missing parameter 2"},
        {"DB.deleteChildren('d')", "true"},
        {"DB.getChildCount('d')", "0"},
    });
    // deleteChildren empties the node but must leave the node itself in place.
    EXPECT_NE(find("d"), nullptr);
}

TEST_F(DBPackageNodes, RevertRestoresModuleData)
{
    loadModuleNode("mod", "lib.item", kValueString, "sword");
    // The write replaces the loaded "sword", which makes the node differ from its module data and
    // lose its intact state.
    ASSERT_EQ(run("DB.setValue('lib.item@mod', 'string', 'axe')"), "");
    EXPECT_EQ(eval("DB.getValue('lib.item@mod'), DB.isIntact('lib.item@mod')"), "\"axe\", false");
    // The revert is called on the parent, so the next check also proves that it reaches the
    // changed child.
    EXPECT_EQ(eval("DB.revert('lib@mod')"), "");
    EXPECT_EQ(eval("DB.getValue('lib.item@mod'), DB.isIntact('lib.item@mod')"), "\"sword\", true");
    EXPECT_EQ(eval("DB.revert()"), "error: revert: Missing parameter 1");
    // A path that finds nothing is ignored, unlike a call without an argument, which is an error.
    EXPECT_EQ(eval("DB.revert('missing')"), "");
}

// A handler that puts a child back whenever one is deleted used to keep deleteChildren going for as long
// as it did so (forever for a handler that always does): the passes are bounded.
TEST_F(DBPackageNodes, DeleteChildrenEndsWhenAHandlerRecreatesChildren)
{
    // The limit of 1000 ends the test even if the passes were unbounded: made would then reach
    // 1000 and fail the check below instead of hanging the run.
    ASSERT_EQ(run("DB.setValue('list.a', 'number', 1)\n"
                  "made = 0\n"
                  "DB.addHandler('list', 'onChildDeleted', function(n)\n"
                  "  if made < 1000 then made = made + 1; DB.createNode('list.a', 'number') end\n"
                  "end)"),
              "");
    EXPECT_EQ(eval("DB.deleteChildren('list')"), "true");
    // The list holds one child at a time, so each deletion allows one recreation and made follows
    // the number of passes. std::stoi can read the text because describe prints a whole number
    // without a fraction.
    EXPECT_LE(std::stoi(eval("made")), 4);
}

// A client changes only what its user owns: deleteNode refuses, and deleteChildren skips every child
// that belongs to somebody else (it used to remove them all).
TEST_F(DBPackageNodes, ClientDeletesOnlyOwnedNodes)
{
    CDataBaseNode* mine = make("list.mine", kValueNumber);
    make("list.theirs", kValueNumber);
    // start replaces the script state but keeps the database, so the pointer in mine stays usable.
    // It also names the local user alice, which has to happen before ownership is handed out.
    start(kNetModeClient);
    mine->setOwner(CNetUser::getLocalUser(), true, true);
    CDataBaseNode* list = find("list");
    // The list itself must belong to the local user too, so that the outcome of deleteChildren
    // depends on the children's owners and not on the parent's.
    list->setOwner(CNetUser::getLocalUser(), true, true);
    find("list.theirs")->setOwner(CNetUser::findOrCreate("bob"), true, true);
    // The node's own delete() returns nothing, so its refusal shows only in the node still being
    // there. deleteChildren returns true even though it leaves a child behind.
    expectCases({
        {"DB.deleteNode('list.theirs')", "false"},
        {"DB.findNode('list.theirs').delete()", ""},
        {"DB.deleteChildren('list')", "true"},
    });
    // Looked up by path because the pointer mine no longer refers to a living node.
    EXPECT_EQ(find("list.mine"), nullptr);
    EXPECT_NE(find("list.theirs"), nullptr);

    CLogCapture log;
    // Writing to a node of another user raises no Lua error; the refusal is visible only in the
    // log, so the capture has to exist before the call.
    EXPECT_EQ(eval("DB.setValue('list.theirs', 'number', 4)"), "");
    EXPECT_TRUE(log.contains("Script Warning: setValue: Database node not owned (list.theirs)"));
}

// Defaults beyond the stack room a C function starts with used to be pushed without growing the stack.
TEST_F(DBPackageNodes, ManyDefaultsComeBackWhole)
{
    // 300 values are far more than the 20 free stack slots that Lua guarantees to a C function.
    ASSERT_EQ(run("t = {}\nfor i = 1, 300 do t[i] = i end"), "");
    EXPECT_EQ(eval("select('#', DB.getValue('missing', unpack(t)))"), "300");
    // select(300, ...) returns everything from the 300th value on, so the single result 300 shows
    // that the last default arrived intact and nothing follows it.
    EXPECT_EQ(eval("select(300, DB.getText('missing', unpack(t)))"), "300");
}

// A setValue that a handler of the same change starts again on the same node ends without change and
// with a warning; the outer call's value stays.
TEST_F(DBPackageNodes, NestedSetValueOnTheSameNodeIsStopped)
{
    // The handler is added after the first write, so calls starts counting with the write of 5.
    ASSERT_EQ(run("DB.setValue('a.b', 'number', 0)\n"
                  "calls = 0\n"
                  "DB.addHandler('a.b', 'onUpdate', function(n) calls = calls + 1; n.setValue(99) end)"),
              "");
    CLogCapture log;
    EXPECT_EQ(eval("DB.setValue('a.b', 'number', 5)"), "");
    // The value 5 shows that the nested write of 99 was dropped, and the count of 1 that it did
    // not run the handler again.
    EXPECT_EQ(eval("DB.getValue('a.b'), calls"), "5, 1");
    EXPECT_TRUE(log.contains("Script Warning: setValue: Recursive node event or call terminated (a.b)"));
    // The guard was left: a later call from outside a handler changes the value again.
    EXPECT_EQ(eval("DB.findNode('a.b').setValue(6)"), "");
    EXPECT_EQ(eval("DB.getValue('a.b'), calls"), "6, 2");
}

// Without host rights nodes are created only below nodes that the local user owns.
TEST_F(DBPackageNodes, ClientCreatesOnlyBelowOwnedNodes)
{
    make("theirs");
    make("mine");
    start(kNetModeClient);
    // One parent belongs to bob and the other to the local user, whom start has named alice, so
    // ownership is what separates the two groups of cases.
    find("theirs")->setOwner(CNetUser::findOrCreate("bob"), true, true);
    find("mine")->setOwner(CNetUser::getLocalUser(), true, true);
    // A refusal looks different by function: createNode and createChild return nil, while setValue
    // raises an error, as does createChild when the parent itself cannot be made. The last case
    // shows that a new node belongs to its creator without a separate setOwner call.
    expectCases({
        {"DB.createNode('theirs.x')", "nil"},
        {"DB.createNode('mine.x', 'number')", "node:mine.x"},
        {"DB.setValue('theirs.y', 'number', 1)", "error: setValue: Unable to create node"},
        {"DB.setValue('mine.y', 'number', 1)", ""},
        {"DB.createChild('theirs', 'z')", "nil"},
        {"DB.findNode('theirs').createChild()", "nil"},
        {"DB.createChild('nothere.p', 'z')", "error: createChild: Unable to create parent node"},
        {"DB.createChild('mine', 'z')", "node:mine.z"},
        {"DB.getOwner('mine.z')", "\"alice\""},
    });
    // The database is checked as well as the return values, since a refused call must not leave a
    // node behind.
    EXPECT_EQ(find("theirs")->getChildCount(), 0u);
    EXPECT_EQ(find("nothere"), nullptr);
}
