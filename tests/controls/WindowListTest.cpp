// The window list: entries built from its sources and kept in step with the database, the creation and
// deletion rules, layout in columns and rows, scrolling by wheel, keys and middle-button auto-scroll,
// drawing of row styles, the radial menu and dropped shortcuts, and drags over the entries' text fields.
#include "controls/WindowListTestSupport.h"

#include "app/WindowProc.h"
#include "platform/Messages.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/RadialMenu.h"

namespace
{
class WindowListTest : public CWindowListFixture
{
};

TEST_F(WindowListTest, BuildsAnEntryPerChildAndFollowsTheDatabase)
{
    addItem("b");
    addItem("a");
    addItem("c");
    CWindowListControl* list = openList("<class>entry</class><datasource>.items</datasource>");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->getKind(), EControlKind::kWindowList);
    EXPECT_EQ(names(list), "a b c");
    EXPECT_EQ(list->getSourcePath(), "sheet.one.items");

    // Each entry sees its list under the name "windowlist", and is bound to its node.
    CWindowInstance* first = list->windowAtIndex(0);
    EXPECT_EQ(run(first, "record(windowlist.getName())"), "");
    EXPECT_EQ(steps(), "list");
    EXPECT_EQ(first->m_parent, list);
    EXPECT_TRUE(first->isEmbedded());

    // A new child gets an entry; a deleted one loses it.
    items()->createChild("d", 0, kNotifyDefault);
    EXPECT_EQ(names(list), "a b c d");
    items()->findChild("b")->remove(ERemoveFlags::None, kNotifyDefault);
    EXPECT_EQ(names(list), "a c d");
    EXPECT_EQ(list->getEntryCount(), 3u);
}

// The rules for lists that would be empty: a default entry without node, none with "skipempty", and
// with "createonempty" a new child named by the database whenever the last entry goes.
TEST_F(WindowListTest, CreationRulesForEmptyLists)
{
    struct SCase
    {
        const char* elements;
        const char* names;
        const char* afterDeletingAll;
    };
    const SCase cases[] = {
        {"<class>entry</class>", "-", "-"},
        {"<class>entry</class><skipempty/>", "", ""},
        {"<class>entry</class><datasource>.items</datasource>", "", ""},
        {"<class>entry</class><datasource>.items</datasource><createonempty/>", "id-00001", "id-00002"},
        {"<class>missing</class><datasource>.items</datasource><createonempty/>", "", ""},
    };
    for (const SCase& c : cases)
    {
        clearDatabase();
        m_record = gCampaignRoot->findOrCreateNode("sheet.one", false, 0, nullptr, kNotifyDefault);
        CLogCapture log;
        CWindowListControl* list = openList(c.elements);
        ASSERT_TRUE(list) << c.elements;
        EXPECT_EQ(names(list), c.names) << c.elements;
        // Deleting every node (or closing the node-less entry) leaves what the rules give.
        if (CDataBaseNode* source = list->getFirstSource())
        {
            std::vector<CDataBaseNode*> children;
            source->getChildren(children);
            for (CDataBaseNode* child : children)
                child->remove(ERemoveFlags::None, kNotifyDefault);
        }
        EXPECT_EQ(names(list), c.afterDeletingAll) << c.elements;
        gWindowStack.closeAllWindows();
    }
}

// A rebuild made new nodes while it ran, and an entry's script that set new sources rebuilt the list
// inside its own rebuild.
TEST_F(WindowListTest, ARebuildNeverRunsInsideItselfAndCreatesOnlyAtItsEnd)
{
    addItem("a");
    addItem("b");
    m_record->findOrCreateNode("other.x", true, 0, nullptr, kNotifyDefault);
    // The first entry's init moves the list to other sources.
    defineEntryClass("mover", 10, "",
                     "function onInit() if getDatabaseNode() and getDatabaseNode().getName() == 'a' then "
                     "windowlist.setDatabaseNode('sheet.one.other') end record('init ' .. "
                     "(getDatabaseNode() and getDatabaseNode().getName() or '-')) end");
    CWindowListControl* list =
        openList("<class>mover</class><datasource>.items</datasource><createonempty/>");
    ASSERT_TRUE(list);
    EXPECT_EQ(names(list), "x");
    EXPECT_EQ(list->getSourcePath(), "sheet.one.other");
    // The first rebuild stopped at "a"; the one asked for then ran after it, once.
    EXPECT_EQ(steps(), "init a init x");
    EXPECT_EQ(items()->getChildCount(), 2u);
}

TEST_F(WindowListTest, EntriesThatCloseThemselvesLeaveTheList)
{
    addItem("a");
    addItem("b");
    addItem("c");
    defineEntryClass("closer", 10, "",
                     "function onInit() if getDatabaseNode().getName() == 'b' then close() end end");
    CWindowListControl* list = openList("<class>closer</class><datasource>.items</datasource>");
    ASSERT_TRUE(list);
    EXPECT_EQ(names(list), "a c");
}

TEST_F(WindowListTest, ColumnsAndRowsPlaceTheShownEntries)
{
    struct SCase
    {
        const char* columns;
        int entries;
        int columnCount;
        const char* placement;
        int contentHeight;
    };
    // The list is 200 wide and 100 high; entries are 10 high.
    const SCase cases[] = {
        {"", 3, 1, "0,0,10 0,10,10 0,20,10", 30},
        {"<columns><width>100</width></columns>", 4, 2, "0,0,10 0,10,10 0,20,10 100,0,10", 30},
        {"<columns><width>300</width></columns>", 2, 1, "0,0,10 0,10,10", 20},
        {"<columns width='-5'/>", 2, 1, "0,0,10 0,10,10", 20},
        {"<columns><width>60</width><fillwidth/></columns>", 7, 3,
         "0,0,10 60,0,10 120,0,10 0,10,10 60,10,10 120,10,10 0,20,10", 30},
        {"<columns><fillwidth/></columns>", 7, 1, "0,0,10 0,10,10 0,20,10 0,30,10 0,40,10 0,50,10 0,60,10",
         70},
        // Fill down: a column breaks past the average only when the next entry would leave the list.
        {"<columns><width>100</width><filldown/></columns>", 4, 2, "0,0,10 0,10,10 0,20,10 0,30,10", 40},
    };
    for (const SCase& c : cases)
    {
        clearDatabase();
        m_record = gCampaignRoot->findOrCreateNode("sheet.one", false, 0, nullptr, kNotifyDefault);
        for (int i = 0; i < c.entries; ++i)
            addItem("e" + std::to_string(i));
        CWindowListControl* list =
            openList(std::string("<class>entry</class><datasource>.items</datasource>") + c.columns);
        ASSERT_TRUE(list) << c.columns;
        layout(list);
        EXPECT_EQ(list->getColumnCount(), c.columnCount) << c.columns;
        EXPECT_EQ(placement(list), c.placement) << c.columns;
        EXPECT_EQ(list->getContentHeight(), c.contentHeight) << c.columns;
        gWindowStack.closeAllWindows();
    }
}

TEST_F(WindowListTest, ScrollsByWheelKeysAndAutoScrollWithinItsContent)
{
    for (int i = 0; i < 20; ++i)
        addItem("e" + std::to_string(100 + i));
    CWindowListControl* list = openList("<class>entry</class><datasource>.items</datasource>");
    ASSERT_TRUE(list);
    layout(list);
    ASSERT_EQ(list->getContentHeight(), 200);
    const UiPoint inside = pointIn(list, 5, 5);

    struct SStep
    {
        const char* what;
        int wheel;    // notches, or 0
        uint32_t key; // virtual key, or 0
        int offset;
    };
    const SStep steps[] = {
        {"wheel down 3", -3, 0, -90}, {"wheel down 2", -2, 0, -100}, {"up key", 0, 0x26, -60},
        {"home", 0, 0x24, 0},         {"page down", 0, 0x22, -60},   {"end", 0, 0x23, -100},
        {"page up", 0, 0x21, -40},    {"down key", 0, 0x28, -80},    {"wheel up 3", 3, 0, 0},
    };
    for (const SStep& s : steps)
    {
        if (s.wheel)
            list->onWheel(522, 0, s.wheel, inside);
        else
            EXPECT_EQ(list->onKey(256, s.key, 0), 1) << s.what;
        EXPECT_EQ(list->getScrollOffset(), s.offset) << s.what;
    }
    // The entries move with the content; the first one's top is the content top.
    list->setScrollPosition(0, -35);
    UiPoint content;
    list->getPosition(content);
    EXPECT_EQ(list->windowAtIndex(0)->m_rect.top, content.y);
    RECT desktop;
    list->getControlRectOnDesktop(desktop);
    EXPECT_EQ(content.y, desktop.top - 35);
    int cw = 0, x = 0, vw = 0, ch = 0, y = 0, vh = 0;
    list->getScrollState(cw, x, vw, ch, y, vh);
    EXPECT_EQ(y, 35);
    EXPECT_EQ(ch, 200);
    EXPECT_EQ(vh, 100);
    // The hit entry follows the scroll: 35 + 5 units into the content is the fifth entry.
    EXPECT_EQ(list->windowAtPoint(inside.x, inside.y), list->windowAtIndex(4));
    list->setScrollPosition(0, 35);

    // Middle-button auto-scroll: 100 units below the press point moves 15 per 30 ms tick, 5 units none.
    EXPECT_EQ(mouse(list, 519, 0x10, inside), EMouseResult::Handled);
    EXPECT_TRUE(list->isAutoScrolling());
    EXPECT_TRUE(list->hasFocus());
    for (const auto& [distance, moved] : {std::pair{100, -15}, std::pair{5, 0}})
    {
        const int before = list->getScrollOffset();
        list->onDrag(512, 0x10, inside, UiPoint{inside.x, inside.y + distance});
        testClock() += 30;
        list->onTick();
        EXPECT_EQ(list->getScrollOffset() - before, moved) << distance;
    }
    list->onDrag(520, 0, inside, inside);
    EXPECT_FALSE(list->isAutoScrolling());
    clearKeyboardFocus();
}

// Regression: a middle drag over an entry's text field dragged the text away (the field took any button)
// and the list never scrolled. Through the window procedure: a left drag over the field carries its text,
// a middle drag over it auto-scrolls the list as it does over empty space.
TEST_F(WindowListTest, OnlyTheLeftButtonDragsAFieldsTextAMiddleDragScrollsTheList)
{
    defineEntryClass("named", 20, "<stringfield name='name'><bounds>0,0,150,20</bounds></stringfield>");
    for (int i = 0; i < 20; ++i)
        static_cast<CStringValue*>(addItem("e" + std::to_string(100 + i))
                                       ->findOrCreateNode("name", true, kValueString, nullptr, kNotifyDefault)
                                       ->getValue())
            ->setValue("Name " + std::to_string(i), false);
    struct SCase
    {
        const char* name;
        uint32_t down, up, held;
        const char* dragged; // the text the cursor carries, "" for none
        bool scrolled;
    };
    const SCase cases[] = {
        {"left drag", qmplat::kWmLButtonDown, qmplat::kWmLButtonUp, qmplat::kMkLButton, "Name 0", false},
        {"middle drag", qmplat::kWmMButtonDown, qmplat::kWmMButtonUp, qmplat::kMkMButton, "", true},
    };
    for (const SCase& c : cases)
    {
        resetWindowProcState();
        CWindowListControl* list = openList("<class>named</class><datasource>.items</datasource>");
        ASSERT_TRUE(list) << c.name;
        layout(list);
        const UiPoint field = pointIn(list, 20, 5);
        ASSERT_NE(dynamic_cast<CStringControl*>(findTopLevelMouseTarget(field)), nullptr) << c.name;
        auto send = [](uint32_t message, uint64_t flags, UiPoint p)
        { mainWindowProc(message, flags, int64_t(qmplat::makePointParam(p.x, p.y))); };
        send(qmplat::kWmMouseMove, 0, field);
        send(c.down, c.held, field);
        send(qmplat::kWmMouseMove, c.held, {field.x, field.y + 20});
        send(qmplat::kWmMouseMove, c.held, {field.x, field.y + 60});
        const IDragDropData* data = mouseCursor().getDragData();
        EXPECT_EQ(data ? data->getString() : std::string(), c.dragged) << c.name;
        for (int tick = 0; tick < 5; ++tick)
        {
            testClock() += 30;
            mainWindowProc(qmplat::kWmTimer, kTimerTick, 0);
        }
        EXPECT_EQ(list->getScrollOffset() < 0, c.scrolled) << c.name;
        send(c.up, 0, {field.x, field.y + 60});
        EXPECT_FALSE(list->isAutoScrolling()) << c.name;
        mouseCursor().clearDragData();
        clearKeyboardFocus();
        gWindowStack.closeAllWindows();
    }
}

TEST_F(WindowListTest, AListThatFitsNeverScrollsNorTakesTheFocus)
{
    addItem("a");
    addItem("b");
    CWindowListControl* list = openList("<class>entry</class><datasource>.items</datasource>");
    ASSERT_TRUE(list);
    layout(list);
    const UiPoint inside = pointIn(list, 5, 5);
    for (uint32_t key : {0x23u, 0x24u, 0x22u})
    {
        list->onKey(256, key, 0);
        EXPECT_EQ(list->getScrollOffset(), 0);
    }
    EXPECT_EQ(mouse(list, 513, 0, inside), EMouseResult::NotHandled);
    EXPECT_FALSE(list->hasFocus());
    // The wheel below the last entry is not used.
    EXPECT_EQ(list->onWheel(522, 0, -1, pointIn(list, 5, 50)), EMouseResult::NotHandled);
}

TEST_F(WindowListTest, DrawsOnlyTheVisibleShownEntriesWithAlternatingRowStyles)
{
    for (int i = 0; i < 30; ++i)
        addItem("e" + std::to_string(100 + i));
    CWindowListControl* list = openList("<class>entry</class><datasource>.items</datasource>"
                                        "<child><backcolor>ff0000</backcolor></child>"
                                        "<child><backcolor>0000ff</backcolor></child>");
    ASSERT_TRUE(list);
    layout(list);
    // The rectangles are the row fills: ten entries fit the list, in turn red and blue (red and blue
    // swapped for the fill).
    m_device->clearLog();
    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    list->draw(*g, nullptr);
    gDXCore.endFrame();
    std::vector<uint32_t> fills;
    for (const qmplat::SRecordedDraw& d : m_device->draws())
        if (d.kind == qmplat::ERecordedKind::kTriangles)
            fills.push_back(d.argb);
    ASSERT_EQ(fills.size(), 10u);
    EXPECT_NE(fills[0], fills[1]);
    EXPECT_EQ(fills[0], fills[2]);
    EXPECT_EQ(fills[1], fills[9]);
}

TEST_F(WindowListTest, RadialMenuCreatesAndDeletesEntries)
{
    addItem("a");
    for (const char* icon : {"listinsert", "delete"})
        m_host.m_icons[icon] = addIcon(icon, 16, 16);
    CWindowListControl* list =
        openList("<class>entry</class><datasource>.items</datasource><allowcreate/><allowdelete/>");
    ASSERT_TRUE(list);
    layout(list);
    // Over an entry both are offered; create makes a new child and its entry.
    {
        const UiPoint p = pointIn(list, 5, 5);
        mouseCursor().setPosition(p.x, p.y);
    }
    std::unique_ptr<CRadialMenu> menu(list->addRadialMenuItems(nullptr));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->getLabel(kRadialDown), "Create Item");
    EXPECT_EQ(menu->getLabel(kRadialDownLeft), "Delete Item");
    list->onMenuCommand(10);
    EXPECT_EQ(names(list), "a id-00001");
    // Delete removes the node under the pointer when the menu was built, and so its entry; each command
    // uses up the target.
    list->onMenuCommand(11);
    EXPECT_EQ(names(list), "a id-00001");
    menu.reset(list->addRadialMenuItems(nullptr));
    list->onMenuCommand(11);
    EXPECT_EQ(names(list), "id-00001");
    EXPECT_EQ(items()->findChild("a"), nullptr);

    // Below the entries nothing is offered for deletion.
    {
        const UiPoint p = pointIn(list, 5, 80);
        mouseCursor().setPosition(p.x, p.y);
    }
    menu.reset(list->addRadialMenuItems(nullptr));
    EXPECT_EQ(menu->getLabel(kRadialDownLeft), "");
}
// Shortcut drag data naming a class and a record.
class CShortcutData : public IDragDropData
{
public:
    CShortcutData(std::string windowClass, std::string path)
        : m_class(std::move(windowClass)), m_path(std::move(path))
    {
    }
    std::string getType() const override { return "shortcut"; }
    bool getShortcut(std::string& className, std::string& recordPath) const override
    {
        className = m_class;
        recordPath = m_path;
        return true;
    }
    int pushScriptObject(lua_State*) override { return 0; }

private:
    std::string m_class;
    std::string m_path;
};

TEST_F(WindowListTest, DroppedShortcutsCopyTheAcceptedFields)
{
    defineEntryClass("note", 10);
    CDataBaseNode* record = gCampaignRoot->findOrCreateNode("notes.n1", false, 0, nullptr, kNotifyDefault);
    for (const char* field : {"name", "text"})
        static_cast<CStringValue*>(
            record->findOrCreateNode(field, true, kValueString, nullptr, kNotifyDefault)->getValue())
            ->setValue(std::string("my ") + field, false);
    struct SCase
    {
        const char* accept;
        const char* dropped;
        EMouseResult result;
        const char* children; // of the new entry's node, or "" when none was made
    };
    const SCase cases[] = {
        {"<class>other</class><field>*</field>", "note", EMouseResult::NotHandled, ""},
        {"<class>note</class>", "note", EMouseResult::NotHandled, ""},
        {"<class>note</class><class>unknown</class><field>*</field>", "unknown", EMouseResult::Handled, ""},
        {"<class>note</class><field>*</field>", "note", EMouseResult::Handled, "name text"},
        {"<class>note</class><field>text</field><field>missing</field>", "note", EMouseResult::Handled,
         "text"},
    };
    for (const SCase& c : cases)
    {
        items()->dropAllChildrenSilently();
        CWindowListControl* list = openList(std::string("<class>entry</class><datasource>.items</datasource>"
                                                        "<acceptdrop>") +
                                            c.accept + "</acceptdrop>");
        ASSERT_TRUE(list) << c.accept;
        CShortcutData data(c.dropped, "notes.n1");
        EXPECT_EQ(list->onDrop(515, 0, pointIn(list), &data), c.result) << c.accept;
        std::string children;
        if (CDataBaseNode* made = items()->children().empty() ? nullptr : items()->children().front())
            for (CDataBaseNode* child : made->children())
                children += (children.empty() ? "" : " ") + child->getName();
        EXPECT_EQ(children, c.children) << c.accept;
        // The new node's entry came through the list's node observer.
        EXPECT_EQ(list->getEntryCount(), std::string(c.children).empty() ? 0u : 1u) << c.accept;
        gWindowStack.closeAllWindows();
    }
}
} // namespace
