// The DB functions on owner, holders, flags and categories.
#include "DBPackageTestSupport.h"

#include "content/RulesetManager.h"
#include "database/DataBaseNode.h"

namespace
{
// Runs the DB script functions for ownership, holders, flags and categories as scripts call them,
// and compares what they return as text. In the case tables an empty expectation means that the
// call returns nothing, which differs from "nil", and a failure reads "error: " and its message.
// Cases run in order on one database, so many depend on the calls before them; inserting or moving
// one can change later results. The tests also switch between host and client and change the
// global ruleset version.
class DBAccess : public CDBScriptTest
{
protected:
    void TearDown() override
    {
        // The ruleset manager is global and one test lowers its version, so 3003 (version 3.3) is
        // put back for the tests that follow.
        gRulesetManager.setCurrentVersion(3003);
        CDBScriptTest::TearDown();
    }
};
} // namespace

TEST_F(DBAccess, OwnerHoldersAndFlagsOnHost)
{
    // Setting the value also creates c.n above it, which gives the cases a node and a child to see
    // the owner passed down to.
    ASSERT_EQ(run("DB.setValue('c.n.v', 'number', 1)"), "");
    // The number 42 becomes the user name "42", the child c.n.v reports its parent's owner, and
    // setOwner without a name clears it. Adding a holder makes an owner only with the third
    // argument true, so carl owns the node and bob does not. With true, removeAllHolders spares
    // the owner; without it, carl goes too. The host counts as owner of a node that has none.
    // Leaving a flag out is an error, but an explicit nil is accepted, so the binding must tell an
    // absent argument from a nil one.
    expectCases({
        {"DB.getOwner('c.n')", "nil"},
        {"DB.getOwner('missing')", "nil"},
        {"DB.setOwner('c.n', {})", "error: setOwner: Invalid parameter 2."},
        {"DB.setOwner('missing', 'bob')", "false"},
        {"DB.setOwner('c.n', 42)", "true"},
        {"DB.getOwner('c.n')", "\"42\""},
        {"DB.getOwner('c.n.v')", "\"42\""},
        {"DB.getHolders('c.n')", "{1=\"42\"}"},
        {"DB.setOwner('c.n')", "true"},
        {"DB.getOwner('c.n')", "nil"},
        {"DB.addHolder('c.n', 'bob')", ""},
        {"DB.addHolder('c.n', 'carl', true)", ""},
        {"DB.getOwner('c.n')", "\"carl\""},
        {"DB.addHolder('c.n', {})",
         "error: [string \"test\"]:1: bad argument #2 to 'addHolder' (string expected, got table)"},
        {"DB.removeHolder('c.n', 'bob')", ""},
        {"DB.removeHolder('c.n')",
         "error: [string \"test\"]:1: bad argument #2 to 'removeHolder' (string expected, got no value)"},
        {"DB.removeAllHolders('c.n', true)", ""},
        {"DB.getHolders('c.n')", "{1=\"carl\"}"},
        {"DB.removeAllHolders('c.n')", ""},
        {"DB.getHolders('c.n')", "{}"},
        {"DB.getHolders('missing')", ""},
        {"DB.isOwner('c.n')", "true"},
        {"DB.isOwner('missing')", "nil"},
        {"DB.isReadOnly('missing')", ""},
        {"DB.isStatic('missing')", "nil"},
        {"DB.setStatic('c.n')", "error: setStatic: Invalid argument"},
        {"DB.setStatic('c.n', 1)", ""},
        {"DB.isStatic('c.n')", "true"},
        {"DB.isReadOnly('c.n')", "true"},
        {"DB.isIntact()", "error: isIntact: Missing parameter 1"},
        {"DB.isIntact('c.n')", "true"},
        {"DB.isPublic('missing')", ""},
        {"DB.setPublic('c.n')", "error: setPublic: Invalid argument 2"},
        {"DB.setPublic('c.n', true)", ""},
        {"DB.isPublic('c.n')", "true"},
        // A nil flag is written and clears the flag (a flag variable that is nil), as false does.
        {"DB.setPublic('c.n', nil)", ""},
        {"DB.isPublic('c.n')", "false"},
        {"DB.setStatic('c.n', nil)", ""},
        {"DB.isStatic('c.n')", "false"},
    });
}

TEST_F(DBAccess, SetPublicChecksInOrder)
{
    find("x") ? void() : void(make("x"));
    start(kNetModeClient);
    // Bob owns x and the local user owns the other node, so the client meets both a refused and a
    // permitted owner.
    find("x")->setOwner(CNetUser::findOrCreate("bob"), true, true);
    make("own")->setOwner(CNetUser::getLocalUser(), true, true);
    // 2009 lies below 3.0, so the version check would fail for both nodes; which message appears
    // therefore shows which check ran first.
    gRulesetManager.setCurrentVersion(2009);
    // The argument is checked first, then ownership, then the version: x without a flag reports
    // the argument although its owner and the version are wrong too, and x with a flag reports the
    // owner. A missing node ends the call quietly, even under the old version.
    expectCases({
        {"DB.setPublic('x')", "error: setPublic: Invalid argument 2"},
        {"DB.setPublic('x', true)", "error: setPublic: Only available on owned nodes"},
        {"DB.setPublic('own', true)",
         "error: setPublic: Requires ruleset compatibility version 3.0 or higher"},
        {"DB.setPublic('missing', true)", ""},
        // Host only: a client gets nothing and no error, even for bad names.
        {"DB.getHolders('own')", ""},
        {"DB.addHolder('own', {})", ""},
        {"DB.removeHolder('own')", ""},
        {"DB.setStatic('x', true)", ""},
        {"DB.isStatic('x')", "true"},
    });
    // The host may change bob's node, so the ownership error is gone, but the version check still
    // holds for it.
    start(kNetModeHost);
    expectCases({
        {"DB.setPublic('x', true)", "error: setPublic: Requires ruleset compatibility version 3.0 or higher"},
    });
    // 3000 is 3.0 itself, so the limit is inclusive.
    gRulesetManager.setCurrentVersion(3000);
    expectCases({
        {"DB.setPublic('x', true)", ""},
        {"DB.isPublic('x')", "true"},
    });
}

TEST_F(DBAccess, Categories)
{
    loadModuleNode("mod", "items.sword");
    // The script variable stays global, so that the later cases can pass the node itself as well
    // as its path.
    ASSERT_EQ(run("items = DB.createNode('items')\nDB.createChild(items, 'axe')"), "");
    // Lists are sorted by name with the empty one first, so the five are the empty name, Group 1,
    // Group 2, Plain and Rare. A base of 3.9 is cut to 3. An update replaces the whole entry: Epic
    // gives no base and gets 0, not the 3 of Rare. Updating the unknown Nope declares nothing, so
    // after Plain is removed four remain. The number 1.5 is taken as the name "1.5". A missing
    // argument is an error even for a missing node, while a given one is then ignored.
    expectCases({
        {"DB.addChildCategory('items')", "\"Group 1\""},
        {"DB.addChildCategory(items)", "\"Group 2\""},
        {"DB.addChildCategory('items', {name='Rare', base=3.9, decal=1})", "\"Rare\""},
        {"DB.addChildCategory('items', 'Plain')", "\"Plain\""},
        {"DB.addChildCategory('items', true)", "error: addChildCategory: Invalid argument"},
        {"#DB.getChildCategories('items')", "5"},
        {"DB.getChildCategories('items')[1]", "{base=0, decal=0, name=\"\"}"},
        {"DB.getChildCategories('items')[5]", "{base=3, decal=1, name=\"Rare\"}"},
        {"DB.updateChildCategory('items', 'Rare', {name='Epic', decal=4})", ""},
        {"DB.getChildCategories('items')[2]", "{base=0, decal=4, name=\"Epic\"}"},
        {"DB.updateChildCategory('items', {}, true)", "error: updateChildCategory: Invalid argument 3"},
        {"DB.updateChildCategory('items', true, 'x')", "error: updateChildCategory: Invalid argument 2"},
        {"DB.updateChildCategory('items', 'Nope', 'Other')", ""},
        {"DB.removeChildCategory('items', 'Plain')", ""},
        {"DB.removeChildCategory('items')", "error: removeChildCategory: Invalid argument"},
        {"#DB.getChildCategories('items')", "4"},
        {"DB.setCategory('items.axe', 'Epic')", ""},
        {"DB.getCategory('items.axe')", "{base=0, decal=4, name=\"Epic\"}"},
        {"DB.getCategory('missing')", ""},
        {"DB.setCategory('items.axe', 1.5)", ""},
        {"DB.getCategory('items.axe')", "{base=0, decal=0, name=\"1.5\"}"},
        {"DB.setCategory('items.axe')", "error: setCategory: Invalid argument"},
        {"DB.setCategory('missing', 'x')", ""},
        {"DB.setDefaultChildCategory('items')", "error: setDefaultChildCategory: Invalid argument"},
        {"DB.setDefaultChildCategory('missing', {})", ""},
        {"DB.setDefaultChildCategory('missing')", "error: setDefaultChildCategory: Invalid argument"},
        {"DB.setDefaultChildCategory('items', {name='Epic'})", ""},
        {"DB.getDefaultChildCategory('items')", "\"Epic\""},
        {"DB.setDefaultChildCategory('items', '')", ""},
        {"DB.getDefaultChildCategory('items')", "\"\""},
        {"DB.getDefaultChildCategory('missing')", "\"\""},
    });
}

// Icon numbers beyond an int used to be converted with undefined behaviour (x86 made 1e20 negative).
TEST_F(DBAccess, CategoryIconNumbersOutOfRangeAreHeld)
{
    // Defines a global helper that finds a category by name and returns both icons, so the cases
    // need not know its place in the sorted list.
    ASSERT_EQ(run("DB.createNode('items')\n"
                  "function icons(name)\n"
                  "  for _, c in ipairs(DB.getChildCategories('items')) do\n"
                  "    if c.name == name then return c.base, c.decal end\n"
                  "  end\n"
                  "end"),
              "");
    // Values beyond an int are held at its limits: 1e20 gives 2147483647 and -1e20 gives
    // -2147483648. 0/0 is not a number and gives 0, without touching the decal of 2 beside it.
    expectCases({
        {"DB.addChildCategory('items', {name='Huge', base=1e20, decal=-1e20})", "\"Huge\""},
        {"icons('Huge')", "2147483647, -2147483648"},
        {"DB.addChildCategory('items', {name='NaN', base=0/0, decal=2})", "\"NaN\""},
        {"icons('NaN')", "0, 2"},
    });
}
