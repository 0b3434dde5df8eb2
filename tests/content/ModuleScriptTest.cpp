// The Module package's functions as scripts call them: results and the exact error texts, by role.
#include "ModuleTestSupport.h"

#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"
#include "windows/WindowStack.h"

namespace
{
// The call is a Lua expression, not a statement, because eval() wraps it in tostring(...). Results
// are therefore compared as text: nil gives "nil", false gives "false" and the number 0 gives "0".
struct SCallCase
{
    ENetMode role;
    const char* call;
    const char* result; // the value, or "error: " and the message
};

class ModuleScriptTest : public CModuleTest
{
protected:
    void SetUp() override
    {
        CModuleTest::SetUp();
        // The base SetUp has to come first. Its TearDown puts the campaign name back to the empty
        // string, so this class needs no TearDown of its own.
        CSessionManager::setCampaignName("Camp");
    }
};

// The two modules are written once and the table runs over them. 'Book' has a client.xml beside
// its definition and 'Gm' has the definition alone, which is what the differing permission and
// hasdata rows rest on.
TEST_F(ModuleScriptTest, CallsAndErrors)
{
    writeFolderModule("book",
                      {{"definition.xml", moduleDefinition("Book", "Test",
                                                           "<displayname>The Book</displayname>"
                                                           "<category>Lore</category><author>Me</author>")},
                       {"client.xml", moduleDb("<a/>")}});
    writeFolderModule("gm", {{"definition.xml", moduleDefinition("Gm")}});
    // The expected texts are exact, negative argument numbers included. getModuleInfo('x', 'Book')
    // answers for 'Book', the last argument; setModulePermissions with two arguments reports #-3,
    // the place counted from the end where the name would stand. The parentheses around the call
    // for 'Nothing' cut its results to exactly one value, as tostring raises an error when it is
    // given none. The number 7 passes as a string in export, while a table in the same place is
    // refused.
    const SCallCase cases[] = {
        {kNetModeHost, "table.concat(Module.getModules(), ',')", "Book,Gm"},
        {kNetModeHost, "Module.getModuleInfo('Nothing')", "nil"},
        {kNetModeHost, "Module.getModuleInfo('Book').displayname", "The Book"},
        {kNetModeHost, "Module.getModuleInfo('Book').category", "Lore"},
        {kNetModeHost, "Module.getModuleInfo('Book').author", "Me"},
        {kNetModeHost, "Module.getModuleInfo('Book').size", "0"},
        {kNetModeHost, "Module.getModuleInfo('Book').permission", "allow"},
        {kNetModeHost, "Module.getModuleInfo('Gm').permission", "disallow"},
        {kNetModeHost, "Module.getModuleInfo('Gm').hasdata", "false"},
        {kNetModeHost, "Module.getModuleInfo('Book').intact", "true"},
        {kNetModeHost, "Module.getModuleInfo('Book').loading", "false"},
        {kNetModeHost, "Module.getModuleInfo('Book').hastokens", "false"},
        {kNetModeHost, "#Module.getModuleInfo('Book').replaces", "0"},
        {kNetModeHost, "Module.getModuleInfo('x', 'Book').name", "Book"},
        {kNetModeHost, "Module.getModuleInfo()",
         "error: [string \"test\"]:1: bad argument #-1 to 'getModuleInfo' (string expected, got no value)"},
        {kNetModeHost, "Module.getModuleInfo({})",
         "error: [string \"test\"]:1: bad argument #1 to 'getModuleInfo' (string expected, got table)"},
        {kNetModeHost, "Module.revert()",
         "error: [string \"test\"]:1: bad argument #-1 to 'revert' (string expected, got no value)"},
        {kNetModeHost, "Module.setModulePermissions('Book', false)",
         "error: [string \"test\"]:1: bad argument #-3 to 'setModulePermissions' (string expected, got no "
         "value)"},
        {kNetModeHost, "(Module.setModulePermissions('Nothing', true, 0))", "nil"},
        {kNetModeClient, "Module.setModulePermissions('Book', true, 0)",
         "error: setModulePermissions: Only available on host."},
        {kNetModeLocal, "Module.setModulePermissions('Book', true, 0)",
         "error: setModulePermissions: Only available on host."},
        {kNetModeClient, "Module.export('n', 'c', 'a', 'f', '', nil, nil, nil)",
         "error: export: Only available on host."},
        {kNetModeHost, "Module.export('n', 'c', 'a', 'f', '')", "error: export: Invalid parameters"},
        {kNetModeHost, "Module.export('n', 'c', 'a', 'f', '', {}, {}, 1)",
         "error: export: Invalid parameters"},
        {kNetModeHost, "Module.export('n', 'c', 'a', {}, '', nil, nil, nil)",
         "error: export: Invalid parameters"},
        {kNetModeHost, "Module.export('n', 'c', 'a', 7, '', nil, nil, nil)", "true"},
        {kNetModeHost, "Module.export('n', 'c', 'a', 'f', 'missing.png', nil, nil, nil)",
         "error: export: Unable to locate thumbnail file"},
        {kNetModeClient, "#Module.getModules()", "0"},
        {kNetModeClient, "Module.getModuleInfo('Book').permission", "disallow"},
        {kNetModeClient, "Module.getModuleInfo('Book').installed", "true"},
    };
    for (const SCallCase& c : cases)
    {
        // Loaded databases and changed permissions would otherwise carry over from one row to the
        // next, so the rows can be reordered or extended freely.
        CModuleManager::clearModuleDatabases();
        CModuleManager::reset(true);
        // The role is set before discovery, so that both the discovery and the call run under it:
        // the same folders give "Book,Gm" on the host and an empty list on a client.
        setRole(c.role);
        CModuleManager::discoverModules();
        startScripts();
        EXPECT_EQ(eval(c.call), c.result) << c.call;
    }
}

// A handler assignment is a script statement, so run() is used here; it returns an empty string on
// success and the error text otherwise.
TEST_F(ModuleScriptTest, EventsThatNothingFiresAcceptHandlers)
{
    startScripts();
    EXPECT_EQ(run("Module.onActivationRequested = function() error('called') end\n"
                  "Module.onModuleRemoved = function() error('called') end"),
              "");
    // An unknown event name is refused, which shows that the two names above are accepted because
    // they are known and not because anything may be assigned.
    EXPECT_NE(run("Module.onSomethingElse = function() end"), "");
}

// A handler goes with the script that assigned it (a window's goes when the window closes); assigning nil
// is refused, as for every object's events, and leaves the handler in place.
TEST_F(ModuleScriptTest, AssigningNilIsRefusedAndKeepsTheHandler)
{
    writeFolderModule("book",
                      {{"definition.xml", moduleDefinition("Book")}, {"client.xml", moduleDb("<a/>")}});
    CModuleManager::discoverModules();
    startScripts();
    // The handler's global 'seen' lands in the test's script environment, where eval() finds it
    // later.
    ASSERT_EQ(run("Module.onModuleUpdated = function(n) seen = n end"), "");
    EXPECT_NE(run("Module.onModuleUpdated = nil").find("attempting to set a nil value as a handler function"),
              std::string::npos);
    // Activating the module fires the event again after the refused assignment, so 'seen' can hold
    // "Book" only if the first handler is still in place.
    ASSERT_EQ(run("Module.activate('Book')"), "");
    EXPECT_EQ(eval("seen"), "Book");
}

TEST_F(ModuleScriptTest, UnloadedReferenceAsksTheHandlers)
{
    startScripts();
    // startScripts() installs handlers for four other events but none for this one, so the first
    // query finds nobody to ask and returns false.
    EXPECT_FALSE(CModuleManager::onUnloadedReference("Book", "note", "notes.n1@Book"));
    // Joining the three arguments with '|' lets one comparison check their values and their order.
    // The handler's true becomes the result of onUnloadedReference().
    ASSERT_EQ(run("Module.onUnloadedReference = function(m, c, p) seen = m .. '|' .. c .. '|' .. p return "
                  "true end"),
              "");
    EXPECT_TRUE(CModuleManager::onUnloadedReference("Book", "note", "notes.n1@Book"));
    EXPECT_EQ(eval("seen"), "Book|note|notes.n1@Book");
}

// Opening a record of a module that is not loaded asks the module scripts, as the desktop does it in the
// program: without a handler, or when the handler leaves the module unloaded, no window opens; a handler
// that loads the module gets the window.
TEST_F(ModuleScriptTest, OpeningARecordOfAnUnloadedModuleAsksTheModuleScripts)
{
    writeFolderModule("book", {{"definition.xml", moduleDefinition("Book")},
                               {"client.xml", moduleDb("<notes><n1><t type=\"string\">x</t></n1></notes>")}});
    CModuleManager::discoverModules();
    // The class must be registered for the last case to open a window; that case also shows that
    // the two refusals before it come from the unloaded module and not from a missing class.
    CWindowClass::parseDefinition(
        parseXmlText("<windowclass name='note'><sheetdata/></windowclass>", "t.xml"), 3003, "t.xml");
    startScripts();
    // The rows depend on their order, since they share one script state: an assigned handler stays
    // for the next row, and the module loaded by the last row stays loaded. The second row returns
    // true without loading anything, so the return value alone does not open a window.
    const struct
    {
        const char* handler; // null: none
        bool opens;
    } cases[] = {
        {nullptr, false},
        {"function(m, c, p) seen = m .. '|' .. c .. '|' .. p return true end", false},
        {"function(m, c, p) seen = m .. '|' .. c .. '|' .. p Module.activate(m) return true end", true},
    };
    for (const auto& c : cases)
    {
        if (c.handler)
        {
            ASSERT_EQ(run(std::string("Module.onUnloadedReference = ") + c.handler), "");
        }
        // The part before '@' is the record's path and the part after it is the module's name, the
        // same pair the handler receives in 'c' and 'p'.
        CWindowInstance* window = gWindowStack.openWindowByPath("note", "notes.n1@Book");
        EXPECT_EQ(window != nullptr, c.opens) << (c.handler ? c.handler : "no handler");
        // The window and the loaded module must agree: a refused opening may not leave the module
        // loaded behind it.
        EXPECT_EQ(CModuleManager::isModuleLoaded("Book"), c.opens);
        if (c.handler)
        {
            EXPECT_EQ(eval("seen"), "Book|note|notes.n1@Book");
        }
    }
    // Windows close while the database and script state still exist, as the base TearDown removes
    // both. The classes go after their windows, and are cleared because they would outlast this
    // test.
    gWindowStack.closeAllWindows();
    clearWindowClasses();
}
} // namespace
