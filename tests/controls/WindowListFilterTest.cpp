// The window list's filter (by text in a field or a control, by script), category filter, sort (by
// script, by field and control keys, by node name; an inconsistent script comparison), and its list
// events with their order.
#include "controls/WindowListTestSupport.h"

#include "base/Session.h"
#include "database/DataBaseCategories.h"

#include <algorithm>

namespace
{
class WindowListFilterTest : public CWindowListFixture
{
protected:
    void TearDown() override
    {
        gSession.setRulesetVersion(3003);
        CWindowListFixture::TearDown();
    }
    // An item with a string child "name".
    CDataBaseNode* addNamed(const std::string& node, const std::string& text)
    {
        CDataBaseNode* item = addItem(node);
        CDataBaseNode* child = item->findOrCreateNode("name", true, kValueString, nullptr, kNotifyDefault);
        static_cast<CStringValue*>(child->getValue())->setValue(text, false);
        return item;
    }
    CDataBaseNode* addNumbered(const std::string& node, float number)
    {
        CDataBaseNode* item = addItem(node);
        CDataBaseNode* child = item->findOrCreateNode("n", true, kValueNumber, nullptr, kNotifyDefault);
        static_cast<CNumberValue*>(child->getValue())->setValue(number, false);
        return item;
    }
    void setFilterText(const std::string& text)
    {
        CDataBaseNode* node =
            m_record->findOrCreateNode("search", true, kValueString, nullptr, kNotifyDefault);
        auto* value = static_cast<CStringValue*>(node->getValue());
        if (value->setValue(text, false))
            value->notifyChanged(1, kNotifyDefault);
    }
};

TEST_F(WindowListFilterTest, TextFilterOnAFieldOrAControl)
{
    struct SCase
    {
        const char* options;
        const char* text;
        const char* shown;
    };
    const SCase cases[] = {
        {"", "ab", "x"},
        {"<casesensitive/>", "ab", ""},
        {"<casesensitive/>", "AB", "x"},
        {"", "", "x y z"},
        // A missing field and a number field count as the empty value.
        {"", "q", ""},
        {"", "ONLY", "y"},
    };
    addNamed("x", "xABy");
    addNamed("y", "only y");
    addNumbered("z", 3);
    m_record->findOrCreateNode("search", true, kValueString, nullptr, kNotifyDefault);
    for (const char* on : {"<filteron field='name'/>", "<filteron><control>label</control></filteron>"})
    {
        for (const SCase& c : cases)
        {
            defineEntryClass("labelled", 10,
                             "<stringfield name='label' source='name'><bounds>0,0,50,10</bounds>"
                             "</stringfield>");
            CWindowListControl* list =
                openList(std::string("<class>labelled</class><datasource>.items</datasource>") + on +
                         "<filter><field>search</field>" + c.options + "</filter>");
            ASSERT_TRUE(list);
            setFilterText(c.text);
            list->processPendingUpdates();
            EXPECT_EQ(names(list, true), c.shown) << on << c.options << " '" << c.text << "'";
            // Hidden entries stay in the list and are counted without the argument.
            EXPECT_EQ(list->getEntryCount(), 3u);
            gWindowStack.closeAllWindows();
        }
    }
}

TEST_F(WindowListFilterTest, ScriptFilterAndOwnedOnly)
{
    addItem("a");
    addItem("b");
    addItem("c");
    struct SCase
    {
        const char* result;
        const char* shown;
    };
    // nil and false hide, anything else (0 too) shows; an error leaves the entry as it was.
    const SCase cases[] = {
        {"nil", ""},
        {"false", ""},
        {"0", "a b c"},
        {"w.getDatabaseNode().getName() ~= 'b'", "a c"},
    };
    for (const SCase& c : cases)
    {
        CWindowListControl* list = openList("<class>entry</class><datasource>.items</datasource>", true, 3003,
                                            std::string("function onFilter(w) return ") + c.result + " end");
        ASSERT_TRUE(list);
        list->processPendingUpdates();
        EXPECT_EQ(names(list, true), c.shown) << c.result;
        gWindowStack.closeAllWindows();
    }
    CLogCapture log;
    CWindowListControl* list = openList("<class>entry</class><datasource>.items</datasource>", true, 3003,
                                        "function onFilter(w) error('bad filter') end");
    ASSERT_TRUE(list);
    list->processPendingUpdates();
    EXPECT_EQ(names(list, true), "a b c");
    EXPECT_TRUE(log.contains("bad filter"));

    // The host owns every node, so "ownedonly" hides nothing there.
    list = openList("<class>entry</class><datasource>.items</datasource><ownedonly/>");
    list->processPendingUpdates();
    EXPECT_EQ(names(list, true), "a b c");
}

TEST_F(WindowListFilterTest, CategoryFilterShowsOneCategory)
{
    addItem("a")->setCategory("Red", kNotifyDefault);
    addItem("b");
    addItem("c")->setCategory("Blue", kNotifyDefault);
    addChildCategoryAtPath("sheet.one.items", "Red", kNotifyDefault);
    addChildCategoryAtPath("sheet.one.items", "Blue", kNotifyDefault);
    CWindowListControl* list = openList("<class>entry</class><datasource>.items</datasource>");
    ASSERT_TRUE(list);
    list->processPendingUpdates();
    EXPECT_EQ(names(list, true), "a b c");
    struct SCase
    {
        const char* category;
        const char* shown;
    };
    const SCase cases[] = {{"Red", "a"}, {"Blue", "c"}, {"", "b"}, {"Green", ""}};
    for (const SCase& c : cases)
    {
        list->setCategory(c.category);
        list->processPendingUpdates();
        EXPECT_EQ(names(list, true), c.shown) << c.category;
        EXPECT_EQ(list->getHiddenWord(list->windowAtIndex(0)), std::string(c.shown).find('a') == 0 ? 0u : 2u);
    }
    // Deleting the selected category falls back to the entries without one.
    list->setCategory("Blue");
    list->processPendingUpdates();
    removeChildCategoryAtPath("sheet.one.items", false, "Blue");
    EXPECT_EQ(list->getCategory(), "");
    list->processPendingUpdates();
    EXPECT_EQ(names(list, true), "b c");
}

TEST_F(WindowListFilterTest, SortsByScriptKeysAndNames)
{
    struct SCase
    {
        const char* sortBy;
        const char* script;
        const char* order;
    };
    // k1 has n 2 and name "Beta", k2 5 and "alpha", k3 1 and "Gamma"; the id- entries have neither, so
    // every key says nothing about them and their names place them.
    const SCase cases[] = {
        {"", "", "id-00002 id-00010 k1 k2 k3"},
        {"<sortby><field>n</field></sortby>", "", "id-00002 id-00010 k3 k1 k2"},
        {"<sortby><field desc=''>n</field></sortby>", "", "id-00002 id-00010 k2 k1 k3"},
        // Texts: case-insensitive unless the key says otherwise.
        {"<sortby><field>name</field></sortby>", "", "id-00002 id-00010 k2 k1 k3"},
        {"<sortby><field case=''>name</field></sortby>", "", "id-00002 id-00010 k1 k3 k2"},
        {"<sortby><control>label</control></sortby>", "", "id-00002 id-00010 k2 k1 k3"},
        {"<sortby><control desc=''>label</control><field>n</field></sortby>", "",
         "k3 k1 k2 id-00002 id-00010"},
        // The script decides; a non-boolean answer or an error falls back to the keys and names.
        {"<sortby><field>n</field></sortby>",
         "function onSortCompare(a, b) return b.getDatabaseNode().getName() > a.getDatabaseNode().getName() "
         "end",
         "k3 k2 k1 id-00010 id-00002"},
        {"<sortby><field>n</field></sortby>", "function onSortCompare(a, b) return 1 end",
         "id-00002 id-00010 k3 k1 k2"},
        {"<sortby><field>n</field></sortby>", "function onSortCompare(a, b) error('x') end",
         "id-00002 id-00010 k3 k1 k2"},
    };
    defineEntryClass("labelled", 10,
                     "<stringfield name='label' source='name'><bounds>0,0,50,10</bounds>"
                     "</stringfield>");
    for (const SCase& c : cases)
    {
        clearDatabase();
        m_record = gCampaignRoot->findOrCreateNode("sheet.one", false, 0, nullptr, kNotifyDefault);
        addNumbered("k1", 2);
        addNumbered("k2", 5);
        addNumbered("k3", 1);
        for (const char* node : {"k1", "k2", "k3"})
        {
            CDataBaseNode* name = items()->findChild(node)->findOrCreateNode("name", true, kValueString,
                                                                             nullptr, kNotifyDefault);
            static_cast<CStringValue*>(name->getValue())
                ->setValue(std::string(node) == "k1"   ? "Beta"
                           : std::string(node) == "k2" ? "alpha"
                                                       : "Gamma",
                           false);
        }
        addItem("id-00010");
        addItem("id-00002");
        CLogCapture log;
        CWindowListControl* list =
            openList(std::string("<class>labelled</class><datasource>.items</datasource>") + c.sortBy, true,
                     3003, c.script);
        ASSERT_TRUE(list);
        list->processPendingUpdates();
        EXPECT_EQ(names(list), c.order) << c.sortBy << c.script;
        gWindowStack.closeAllWindows();
    }
}

// The sort takes the runs already in order as they stand and merges the rest: for lists sorted, reversed,
// in runs, with one entry out of place and with ties, by keys and by a script that sees only the number
// (ties keep the list's order), the result is that of std::stable_sort.
TEST_F(WindowListFilterTest, SortOrdersEveryShapeOfInputAsAStableSortDoes)
{
    const struct
    {
        const char* shape;
        std::vector<int> numbers;
    } cases[] = {
        {"sorted", {1, 2, 3, 4, 5, 6, 7, 8, 9}},     {"reversed", {9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"two runs", {1, 4, 7, 10, 2, 5, 8, 11, 3}}, {"one late", {2, 3, 4, 5, 6, 7, 8, 9, 1}},
        {"one early", {9, 1, 2, 3, 4, 5, 6, 7, 8}},  {"sawtooth", {3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 2}},
        {"ties", {2, 2, 1, 1, 2, 1, 2, 2}},          {"single", {4}},
    };
    const std::string byScript =
        "function onSortCompare(a, b) return a.getDatabaseNode().getChild('n').getValue() > "
        "b.getDatabaseNode().getChild('n').getValue() end";
    for (const auto& c : cases)
    {
        for (const std::string& script : {std::string(), byScript})
        {
            clearDatabase();
            m_record = gCampaignRoot->findOrCreateNode("sheet.one", false, 0, nullptr, kNotifyDefault);
            // The entries come in the order of their names, e10, e11, ...
            std::vector<std::pair<int, std::string>> expected;
            for (size_t i = 0; i < c.numbers.size(); ++i)
            {
                const std::string name = "e" + std::to_string(10 + i);
                addNumbered(name, float(c.numbers[i]));
                expected.emplace_back(c.numbers[i], name);
            }
            std::stable_sort(expected.begin(), expected.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::string order;
            for (const auto& e : expected)
                order += (order.empty() ? "" : " ") + e.second;
            CWindowListControl* list = openList(
                "<class>entry</class><datasource>.items</datasource><sortby><field>n</field></sortby>", true,
                3003, script);
            ASSERT_TRUE(list);
            list->processPendingUpdates();
            EXPECT_EQ(names(list), order) << c.shape << (script.empty() ? " by keys" : " by script");
            gWindowStack.closeAllWindows();
        }
    }
}

// std::sort and std::stable_sort may read out of range or never end with a comparison that contradicts
// itself; the list's own merge sort only compares. A comparison true for every pair puts the later entry
// first every time, so each sort reverses the list.
TEST_F(WindowListFilterTest, AnInconsistentComparisonEndsWellDefined)
{
    for (int i = 0; i < 40; ++i)
        addItem("e" + std::to_string(100 + i));
    CWindowListControl* list = openList("<class>entry</class><datasource>.items</datasource>", true, 3003,
                                        "function onSortCompare(a, b) return true end");
    ASSERT_TRUE(list);
    list->processPendingUpdates();
    EXPECT_EQ(names(list).substr(0, 14), "e139 e138 e137");
    list->requestSort();
    list->processPendingUpdates();
    EXPECT_EQ(names(list).substr(0, 14), "e100 e101 e102");

    // Random answers: every entry is still there once.
    openList("<class>entry</class><datasource>.items</datasource>", true, 3003,
             "local n = 7 function onSortCompare(a, b) n = (n * 1103515245 + 12345) % 2147483648 "
             "return n % 3 == 0 end");
    list = find<CWindowListControl>(m_window, "list");
    list->processPendingUpdates();
    EXPECT_EQ(list->getEntryCount(), 40u);
    std::vector<CWindowInstance*> windows = list->entryWindows();
    std::sort(windows.begin(), windows.end());
    EXPECT_EQ(std::unique(windows.begin(), windows.end()), windows.end());
}

// A script closing entries while the list sorts or filters: the closed ones are skipped, the rest stay.
TEST_F(WindowListFilterTest, EntriesClosedDuringAWalkAreSkipped)
{
    for (const char* name : {"a", "b", "c", "d"})
        addItem(name);
    for (const char* script :
         {"function onSortCompare(a, b) local w = getNextWindow(nil) if w then w.close() end "
          "return false end",
          "function onFilter(w) local n = getNextWindow(w) if n then n.close() end return true end"})
    {
        CWindowListControl* list =
            openList("<class>entry</class><datasource>.items</datasource>", true, 3003, script);
        ASSERT_TRUE(list);
        list->requestSort();
        list->requestFilter();
        list->processPendingUpdates();
        EXPECT_LT(list->getEntryCount(), 4u) << script;
        for (CWindowInstance* window : list->entryWindows())
            EXPECT_EQ(window->m_parent, list) << script;
        gWindowStack.closeAllWindows();
    }
}

TEST_F(WindowListFilterTest, ListEventsAndTheirOrder)
{
    addItem("a");
    const std::string script = "function onListChanged() record('changed') end "
                               "function onListRearranged(c) record('rearranged ' .. tostring(c)) end";
    struct SCase
    {
        int version;
        const char* steps;
    };
    // After the window's init: rearranged(true) then changed. At the first draw the added entries give
    // the pair again; a category run that changes nothing says nothing from 2008 on, and before 2008
    // every category run says false, the one of the window's first layout too.
    const SCase cases[] = {
        {3003, "rearranged true changed | rearranged true changed |"},
        {2007, "rearranged false rearranged true changed | rearranged true changed | rearranged false"},
    };
    for (const SCase& c : cases)
    {
        gSession.setRulesetVersion(c.version);
        recordedSteps().clear();
        CWindowListControl* list =
            openList("<class>entry</class><datasource>.items</datasource>", true, c.version, script);
        ASSERT_TRUE(list);
        recordedSteps().push_back("|");
        drawnSprites(list);
        recordedSteps().push_back("|");
        list->requestCategoryFilter();
        list->processPendingUpdates();
        EXPECT_EQ(steps(), c.steps) << c.version;
        gWindowStack.closeAllWindows();
    }
    gSession.setRulesetVersion(3003);
    // A change of visibility is told once, after the filter and the sort ran.
    recordedSteps().clear();
    CWindowListControl* list = openList("<class>entry</class><datasource>.items</datasource>", true, 3003,
                                        script + " function onFilter(w) return not hidden end "
                                                 "function hideAll() hidden = true end");
    drawnSprites(list);
    recordedSteps().clear();
    ASSERT_EQ(run(m_window, "list.hideAll()"), "");
    list->requestFilter();
    list->processPendingUpdates();
    EXPECT_EQ(steps(), "rearranged false");
}
} // namespace
