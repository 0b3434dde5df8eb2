// The window list's script functions in the real sandbox: what each does and the exact texts of their
// errors, and definitions the list refuses or warns about.
#include "controls/WindowListTestSupport.h"

namespace
{
// Drives a window list through script calls and compares both the error text and the value left in
// the script global "r". The first three tests fill a table of calls and hand it to runCalls,
// which plays it against m_window, so openList has to come first. The rows of a table share one
// list: the entries, sources and class left by one row are the starting point of the next, and
// moving a row can change the results expected further down. The last test opens one list per
// faulty definition and looks for the message in the log.
class WindowListScriptTest : public CWindowListFixture
{
protected:
    struct SCall
    {
        const char* call;
        const char* error;  // "" when the call succeeds
        const char* result; // the global "r" afterwards as text, or null
    };
    void runCalls(const SCall* calls, size_t count)
    {
        // The checks here don't stop the loop, so one wrong row can make later rows fail as well;
        // look at the first failure.
        for (size_t i = 0; i < count; ++i)
        {
            const SCall& c = calls[i];
            EXPECT_EQ(scriptError(m_window, c.call), c.error) << c.call;
            // Rows with a null result don't assign r, which would still hold the value of an
            // earlier row.
            if (c.result)
            {
                EXPECT_EQ(field(m_window, "r"), c.result) << c.call;
            }
        }
    }
};

TEST_F(WindowListScriptTest, SourcedListFunctionsAndErrors)
{
    addItem("a");
    addItem("b");
    // A second source with the single child x, for the row near the end that sets two sources at
    // once.
    m_record->findOrCreateNode("other.x", true, 0, nullptr, kNotifyDefault);
    CWindowListControl* list = openList("<class>entry</class><datasource>.items</datasource>");
    ASSERT_TRUE(list);
    // The counts build on each other. The list starts with a and b; three createWindow calls make
    // 5 entries and three createWindowWithClass calls make 8. Setting the sources to other and
    // items rebuilds the list from nodes alone: x, plus a, b, new_one, id-00001, id-00002 and c,
    // gives 7. The second entry for a and the one without a node are gone. An explicit nil starts
    // getNextWindow at the first entry and getPrevWindow at the last, while a missing argument is
    // an error.
    const SCall calls[] = {
        {"r = list.getChildClass()", "", "entry"},
        {"r = list.getWindowCount()", "", "2"},
        {"r = list.getDatabaseNode().getName()", "", "items"},
        {"r = list.getNextWindow(nil).getDatabaseNode().getName()", "", "a"},
        {"r = list.getNextWindow(list.getNextWindow(nil)).getDatabaseNode().getName()", "", "b"},
        {"r = tostring(list.getNextWindow(list.getPrevWindow(nil)))", "", "nil"},
        {"r = list.getPrevWindow(nil).getDatabaseNode().getName()", "", "b"},
        {"r = tostring(list.getNextWindow(self))", "", "nil"},
        {"list.getNextWindow()", "getNextWindow: Invalid parameter", nullptr},
        {"list.getNextWindow(5)", "getNextWindow: Invalid parameter", nullptr},
        {"list.getPrevWindow({})", "getPrevWindow: Invalid parameter", nullptr},
        {"list.closeAll()", "closeAll: Only valid for sourceless windowlists", nullptr},
        {"r = list.getWindowCount()", "", "2"},
        // A named target: a second entry for an existing node, a new node otherwise.
        {"r = list.createWindow('a').getDatabaseNode().getName()", "", "a"},
        {"r = list.createWindow('new one').getDatabaseNode().getName()", "", "new_one"},
        {"r = list.createWindow().getDatabaseNode().getName()", "", "id-00001"},
        {"r = list.getWindowCount()", "", "5"},
        {"list.createWindow(true)", "createWindow: Invalid parameter 1", nullptr},
        {"list.createWindowWithClass()", "createWindowWithClass: Invalid parameter 1", nullptr},
        {"list.createWindowWithClass('nosuch')", "createWindowWithClass: Class (nosuch) does not exist",
         nullptr},
        {"list.createWindowWithClass('tall', false)", "createWindowWithClass: Invalid parameter 2", nullptr},
        // With only a class the entry has no node, even in a list with sources.
        {"r = tostring(list.createWindowWithClass('tall').getDatabaseNode() == nil)", "", "true"},
        {"r = list.createWindowWithClass('tall', true).getDatabaseNode().getName()", "", "id-00002"},
        {"r = list.createWindowWithClass('tall', 'c').getClass()", "", "tall"},
        {"r = list.getWindowCount()", "", "8"},
        {"r = #list.getWindows()", "", "8"},
        {"list.setColumnWidth(-5) r = list.getColumnWidth()", "", "0"},
        {"list.setColumnWidth(70.9) r = list.getColumnWidth()", "", "70"},
        {"list.setColumnWidth() r = list.getColumnWidth()", "", "0"},
        {"list.setFocus() r = tostring(list.hasFocus())", "", "true"},
        {"list.setFocus(false) r = tostring(list.hasFocus())", "", "false"},
        {"list.scrollToWindow(1)", "scrollToWindow: Invalid parameter", nullptr},
        {"list.scrollToWindow(list.getPrevWindow(nil))", "", nullptr},
        {"r = list.getWindowAt(5, 5).getDatabaseNode().getName()", "", "a"},
        {"r = tostring(list.getWindowAt(5, 5000))", "", "nil"},
        // One invalid value leaves the sources and entries as they were.
        {"list.setDatabaseNode({'sheet.one.later', true})", "setDatabaseNode: Invalid parameter", nullptr},
        {"list.setDatabaseNode({'sheet.one.later', 'a..b'})", "setDatabaseNode: Invalid parameter", nullptr},
        {"r = list.getDatabaseNode().getName() .. list.getWindowCount()", "", "items8"},
        {"list.setDatabaseNode({'sheet.one.other', 'sheet.one.items'}) r = #list.getDatabaseNode()", "", "2"},
        {"r = list.getWindowCount()", "", "7"},
        {"list.setDatabaseNode('sheet.one.fresh') r = list.getWindowCount()", "", "0"},
        {"list.setDatabaseNode() r = tostring(list.getDatabaseNode()) .. list.getWindowCount()", "", "nil1"},
    };
    runCalls(calls, std::size(calls));
    // The invalid path created nothing.
    EXPECT_EQ(m_record->findChild("later"), nullptr);
    // In 'a..b' the part before the dots would have landed directly under the root, so both places
    // are checked: "later" under the record and "a" here.
    EXPECT_EQ(gCampaignRoot->findChild("a"), nullptr);
    // A well-formed path to a node that does not exist is accepted, and the node is created.
    EXPECT_TRUE(m_record->findChild("fresh"));
    clearKeyboardFocus();
}

TEST_F(WindowListScriptTest, SourcelessListAndChildClass)
{
    // With "skipempty" the list starts at 0 and is back at 0 after closeAll; without it, a list
    // without sources gets a default entry that has no node.
    CWindowListControl* list = openList("<class>entry</class><skipempty/>");
    ASSERT_TRUE(list);
    // Has to exist before the calls run: an unknown class given to setChildClass raises no script
    // error, it is only logged, and the list keeps its old class.
    CLogCapture log;
    const SCall calls[] = {
        {"r = list.getWindowCount()", "", "0"},
        {"list.createWindow() list.createWindow() r = list.getWindowCount()", "", "2"},
        {"list.setChildClass('nosuch') r = list.getChildClass()", "", "entry"},
        {"list.setChildClass('tall') r = list.createWindow().getClass()", "", "tall"},
        {"list.closeAll() r = list.getWindowCount()", "", "0"},
        {"r = tostring(list.getNextWindow(nil))", "", "nil"},
    };
    runCalls(calls, std::size(calls));
    EXPECT_TRUE(log.contains("setChildClass: Could not find windowclass (nosuch) for control (list) in "
                             "windowclass (sheet)"));
}

TEST_F(WindowListScriptTest, FilterAndSortFromScripts)
{
    addItem("a");
    addItem("b");
    addItem("c");
    // Until set is called, hide and reverse are nil, so onFilter accepts all three entries and
    // onSortCompare returns false. Arguments left out of a later set call become nil again, which
    // switches nested off.
    CWindowListControl* list = openList("<class>entry</class><datasource>.items</datasource>", true, 3003,
                                        "function onFilter(w) if nested then applyFilter(true) end "
                                        "return w.getDatabaseNode().getName() ~= hide end "
                                        "function onSortCompare(a, b) return reverse == true end "
                                        "function set(h, r, n) hide = h reverse = r nested = n end");
    ASSERT_TRUE(list);
    // Hiding b shows 2 of 3 entries. Hiding a also leaves 2 shown, hence "23" from the two
    // getWindows lengths put together. A compare function that returns true brings c to the front.
    // In the last row onFilter calls applyFilter itself; if that were not ignored, the two would
    // call each other without end.
    const SCall calls[] = {
        {"list.set('b', false) list.applyFilter() r = list.getWindowCount(true) .. '/' .. "
         "list.getWindowCount()",
         "", "2/3"},
        // The hidden entry is still the first one reached from nil.
        {"list.set('a', false) list.applyFilter(true) r = "
         "list.getNextWindow(nil).getDatabaseNode().getName()",
         "", "a"},
        {"r = #list.getWindows(true) .. #list.getWindows()", "", "23"},
        {"list.set('a', true) list.applySort(true) r = list.getNextWindow(nil).getDatabaseNode().getName()",
         "", "c"},
        // applyFilter from inside "onFilter" (the list is busy) does nothing.
        {"list.set('c', false, true) list.applyFilter(true) r = list.getWindowCount(true)", "", "2"},
    };
    runCalls(calls, std::size(calls));
}

TEST_F(WindowListScriptTest, DefinitionProblemsAreLogged)
{
    struct SCase
    {
        const char* elements;
        const char* message;
    };
    const SCase cases[] = {
        {"<class>nosuch</class>",
         "windowlist: Could not find windowclass (nosuch) for control (list) in windowclass "
         "(sheet)"},
        {"<class>entry</class><empty><text>Nothing</text><font>nofont</font></empty>",
         "windowlist: Could not find empty font (nofont)"},
        {"<class>entry</class><empty text='Nothing' font=''/>",
         "windowlist: Empty text defined without a font"},
        {"<class>entry</class><footer>noicon</footer>", "windowlist: Could not find footer icon (noicon)"},
    };
    for (const SCase& c : cases)
    {
        // A new capture for each case, so that a message logged by an earlier definition cannot
        // satisfy this one.
        CLogCapture log;
        CWindowListControl* list = openList(c.elements);
        // A faulty definition costs the list its class, font or icon, but the control itself is
        // still created.
        ASSERT_TRUE(list) << c.elements;
        EXPECT_TRUE(log.contains(c.message)) << c.elements;
        gWindowStack.closeAllWindows();
    }
    // Without a class the list stays, without entries, until a script gives it one.
    CWindowListControl* list = openList("<class>nosuch</class>");
    // There is no "skipempty" here, yet the default entry is missing too, because there is no
    // class to build it from.
    EXPECT_EQ(list->getEntryCount(), 0u);
    EXPECT_EQ(scriptError(m_window, "list.setChildClass('entry') r = list.createWindow().getClass()"), "");
    EXPECT_EQ(field(m_window, "r"), "entry");
}
} // namespace
