// The category tabs above a window list: their row (base pairs, decals, selection, byte order), size,
// clicks and tooltips, the radial menu and its commands, drops of records and texts, and targets that
// are missing or not lists.
#include "base/Session.h"
#include "controls/CategorySelectionControl.h"
#include "controls/CategorySelectionSettings.h"
#include "controls/ControlInput.h"
#include "controls/WindowListTestSupport.h"
#include "database/DataBaseCategories.h"
#include "protocol/NetManager.h"
#include "support/TestSupport.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/RadialMenu.h"

#include <tuple>

using namespace controlinput;

namespace
{
// A drag payload that tests fill in through its public fields. m_type decides what it passes for:
// "shortcut" makes getShortcut succeed with m_class and m_record, and the tests use "string" for a
// text drop read from m_text.
class CDroppedData : public IDragDropData
{
public:
    std::string getType() const override { return m_type; }
    // Both outputs are written whatever the type is; only the return value tells the caller
    // whether they mean anything.
    bool getShortcut(std::string& className, std::string& recordPath) const override
    {
        className = m_class;
        recordPath = m_record;
        return m_type == "shortcut";
    }
    std::string getString() const override { return m_text; }
    // One nil is pushed and 1 returned, so the count matches what is on the Lua stack even though
    // the payload has no script object.
    int pushScriptObject(lua_State* L) override
    {
        lua_pushnil(L);
        return 1;
    }
    std::string m_type;
    std::string m_class;
    std::string m_record;
    std::string m_text;
};

// Fixture for a window list with category tabs above it. The tabs take their pictures from the
// global gCategorySelectionSettings, so SetUp fills it with three base pairs with selected icons
// and two decals, and a test that needs others calls useSettings before it opens the window.
class CategorySelectionTest : public CWindowListFixture
{
protected:
    void SetUp() override
    {
        CWindowListFixture::SetUp();
        // The control type must be registered before a sheet with a categoryselectioncontrol
        // element is opened.
        setControlCreator("categoryselectioncontrol", &CCategorySelectionControl::create);
        useSettings(3, true, 2);
    }
    void TearDown() override
    {
        // The settings are global and hold icon pointers, so they are emptied here; otherwise this
        // test's pairs and decals would still be there for whatever runs next.
        clearCategorySelectionSettings();
        CWindowListFixture::TearDown();
    }

    // Base pairs of normal width 20 + i (height 10) and selected width 30 + i (height 12), decals of
    // width 5 + i; a decal sits at 1,2 on a normal tab and 3,4 on a selected one.
    void useSettings(int pairs, bool selected, int decals)
    {
        // The loops below append, so without this clear a second call would add to the earlier
        // pairs: three from SetUp plus three more would make six, and base index 7 would no longer
        // be tested against three.
        clearCategorySelectionSettings();
        CCategorySelectionSettings& s = gCategorySelectionSettings;
        for (int i = 0; i < pairs; ++i)
        {
            SCategoryBaseIcon pair;
            pair.normal = addIcon("base" + std::to_string(i), 20 + i, 10);
            // A null selected icon makes the chosen tab fall back to its normal picture, at the
            // normal decal offset: the "no selected icons" case expects 21x10 at 60 with its decal
            // at 61,2.
            pair.selected = selected ? addIcon("sel" + std::to_string(i), 30 + i, 12) : nullptr;
            s.m_baseIcons.push_back(pair);
        }
        for (int i = 0; i < decals; ++i)
        {
            SCategoryDecalIcon decal;
            decal.bitmap = addIcon("decal" + std::to_string(i), 5 + i, 5 + i);
            s.m_decalIcons.push_back(decal);
        }
        s.m_normalIconX = 1;
        s.m_normalIconY = 2;
        s.m_selectedIconX = 3;
        s.m_selectedIconY = 4;
    }
    void addCategory(const std::string& name, int base, int decal)
    {
        items();
        addChildCategoryEntryAtPath("sheet.one.items", SChildCategoryEntry{name, base, decal},
                                    kNotifyDefault);
    }
    // The list and the tabs above it, bound to each other by the first draw.
    CCategorySelectionControl* openTabs(const std::string& target = "list")
    {
        items();
        m_list =
            openList("<class>entry</class><datasource>.items</datasource>", true, 3003, "",
                     "<categoryselectioncontrol name='tabs'><anchored><left offset='10'/><top/></anchored>"
                     "<targetcontrol>" +
                         target + "</targetcontrol></categoryselectioncontrol>");
        // The result is null when the window did not open or has no such control, so callers
        // assert it before use.
        auto* tabs = m_window ? find<CCategorySelectionControl>(m_window, "tabs") : nullptr;
        // Drawing once makes the control look up its target. Tests that call getTarget or send
        // clicks straight after openTabs rely on this.
        if (tabs)
            drawnSprites(tabs);
        return tabs;
    }
    // "WxH +x,+y" of every picture drawn, relative to the control.
    std::string drawn(CCategorySelectionControl* tabs)
    {
        // Sprites are listed in window coordinates. Subtracting the control's origin keeps the
        // expected strings free of the 10 pixel anchor offset.
        UiPoint origin;
        tabs->getPosition(origin);
        std::string out;
        for (const std::string& sprite : drawnSprites(tabs))
        {
            int w = 0;
            int h = 0;
            int x = 0;
            int y = 0;
            // Only the size and position are read; the colour that follows them in the sprite text
            // is ignored.
            std::sscanf(sprite.c_str(), "%dx%d@%d,%d", &w, &h, &x, &y);
            out += (out.empty() ? "" : " ") + std::to_string(w) + "x" + std::to_string(h) + " +" +
                   std::to_string(x - origin.x) + ",+" + std::to_string(y - origin.y);
        }
        return out;
    }
    // Turns an offset from the control's top left corner into the coordinates the mouse and drop
    // handlers take. The default dy of 1 lies inside the tab row.
    static UiPoint at(CCategorySelectionControl* tabs, int dx, int dy = 1)
    {
        UiPoint origin;
        tabs->getPosition(origin);
        return UiPoint{origin.x + dx, origin.y + dy};
    }

    CWindowListControl* m_list = nullptr;
};

// Each case installs its settings, opens a fresh window, chooses a category and compares the
// pictures and the measured size. The width is the sum of the tab widths and the height that of
// the tallest: with armor selected, 20 + 20 + 20 + 31 = 91 and 12.
TEST_F(CategorySelectionTest, TabsInByteOrderWithTheirPairsDecalsAndSize)
{
    struct SCase
    {
        const char* what;
        int pairs;
        bool selectedIcons;
        int decals;
        const char* category;
        const char* drawn;
        int width;
        int height;
    };
    const SCase cases[] = {
        // The entries without a category have the first tab; then upper case before lower case. Base
        // index 7 of three pairs takes the first pair.
        {"selected armor", 3, true, 2, "armor",
         "20x10 +0,+0 5x5 +1,+2 20x10 +20,+0 5x5 +21,+2 20x10 +40,+0 5x5 +41,+2 31x12 +60,+0 6x6 +63,+4", 91,
         12},
        {"uncategorised selected", 3, true, 2, "",
         "30x12 +0,+0 5x5 +3,+4 20x10 +30,+0 5x5 +31,+2 20x10 +50,+0 5x5 +51,+2 21x10 +70,+0 6x6 +71,+2", 91,
         12},
        {"no selected icons", 3, false, 2, "armor",
         "20x10 +0,+0 5x5 +1,+2 20x10 +20,+0 5x5 +21,+2 20x10 +40,+0 5x5 +41,+2 21x10 +60,+0 6x6 +61,+2", 81,
         10},
        {"no decals", 3, true, 0, "", "", 0, 0},
        {"no base pairs", 0, true, 2, "", "", 0, 0},
    };
    // Added out of order on purpose: the expected row is the empty category, Armor, Weapons,
    // armor.
    addCategory("armor", 1, 1);
    addCategory("Weapons", 7, 0);
    addCategory("Armor", 0, 0);
    for (const SCase& c : cases)
    {
        useSettings(c.pairs, c.selectedIcons, c.decals);
        CCategorySelectionControl* tabs = openTabs();
        ASSERT_TRUE(tabs) << c.what;
        ASSERT_EQ(tabs->getTarget(), m_list);
        m_list->setCategory(c.category);
        EXPECT_EQ(drawn(tabs), c.drawn) << c.what;
        // Starting from -1 shows that a size of 0 was really written in the cases without decals
        // or base pairs.
        int width = -1;
        int height = -1;
        tabs->getContentSize(width, height, 0);
        EXPECT_EQ(width, c.width) << c.what;
        EXPECT_EQ(height, c.height) << c.what;
        gWindowStack.closeAllWindows();
    }
}

// Icons that were missing when the content loaded (resolveCategorySelectionIcons found none) are looked
// up again when the tabs are drawn and measured, so tabs appear once the icons are registered.
TEST_F(CategorySelectionTest, IconsMissingAtLoadAreLookedUpAgainOnDrawAndMeasure)
{
    // Replaces the settings from SetUp with entries that have names but null bitmaps, the state
    // left by a failed look-up.
    clearCategorySelectionSettings();
    gCategorySelectionSettings.m_baseIcons.push_back(SCategoryBaseIcon{"late", "latesel", nullptr, nullptr});
    gCategorySelectionSettings.m_decalIcons.push_back(SCategoryDecalIcon{"latedecal", nullptr});
    addCategory("Armor", 0, 0);
    CCategorySelectionControl* tabs = openTabs();
    ASSERT_TRUE(tabs);
    EXPECT_EQ(drawn(tabs), "");

    for (const auto& [name, width, height] :
         {std::tuple<const char*, int, int>{"late", 20, 10}, {"latesel", 30, 12}, {"latedecal", 5, 5}})
        m_host.m_icons[name] = addIcon(name, width, height);
    int width = -1;
    int height = -1;
    // Measured before the next draw, so measuring has to find the icons by itself. The width is 30
    // for the selected empty tab plus 20 for Armor.
    tabs->getContentSize(width, height, 0);
    EXPECT_EQ(width, 50);
    EXPECT_EQ(height, 12);
    // The decals sit in the tab corners because no icon offsets were set after the clear.
    EXPECT_EQ(drawn(tabs), "30x12 +0,+0 5x5 +0,+0 20x10 +30,+0 5x5 +30,+0");
}

TEST_F(CategorySelectionTest, ClicksChooseTheCategoryAndTabsShowTheirNames)
{
    addCategory("Armor", 0, 0);
    addCategory("Weapons", 1, 1);
    // An entry for the empty category does not give a second empty tab: Armor still starts at 20.
    addCategory("", 0, 0);
    useSettings(3, true, 0); // no decals: nothing is drawn, but the tabs are still found
    CCategorySelectionControl* tabs = openTabs();
    ASSERT_TRUE(tabs);
    EXPECT_EQ(m_list->getCategory(), "");
    EXPECT_TRUE(m_list->isCategoryFilterOn());
    // Tabs: "" 0..20, Armor 20..40, Weapons 40..61 (none selected).
    const struct
    {
        int x;
        const char* category;
    } clicks[] = {{25, "Armor"}, {45, "Weapons"}, {5, ""}, {200, ""}};
    for (const auto& c : clicks)
    {
        // No tab is named x, so every tab has its normal width and the ranges above hold. It also
        // shows when a click chose nothing: at 200 the category stays x, though the click is still
        // Handled.
        m_list->setCategory("x");
        EXPECT_EQ(tabs->onMouseButton(kLButtonDown, 1, at(tabs, c.x)), EMouseResult::Handled);
        EXPECT_EQ(m_list->getCategory(), c.x < 100 ? c.category : "x") << c.x;
    }
    EXPECT_EQ(tabs->onMouseButton(kRButtonDown, 0, at(tabs, 25)), EMouseResult::NoHandler);
    EXPECT_EQ(tabs->onMouseButton(kLButtonUp, 0, at(tabs, 25)), EMouseResult::NotHandled);

    const struct
    {
        int x;
        bool shown;
        const char* text;
        int centre;
    } tips[] = {{25, true, "Armor", 30}, {59, true, "Weapons", 50}, {5, false, "", 0}, {300, false, "", 0}};
    for (const auto& t : tips)
    {
        // getTooltip takes no point; the tab is found from the mouse cursor, which therefore has
        // to be moved first.
        mouseCursor().setPosition(at(tabs, t.x).x, at(tabs, t.x).y);
        std::string text;
        int anchor = -1;
        UiPoint offset{-1, -1};
        int align = -1;
        EXPECT_EQ(tabs->getTooltip(text, anchor, offset, align), t.shown) << t.x;
        if (!t.shown)
            continue;
        EXPECT_EQ(text, t.text);
        EXPECT_EQ(anchor, kTooltipAnchorControl);
        // The offset is the middle of the tab, not the mouse position: at 59 the Weapons tab gives
        // 40 + 21 / 2 = 50.
        EXPECT_EQ(offset.x, t.centre);
        EXPECT_EQ(offset.y, rectHeight(tabs->m_rect) / 2);
        EXPECT_EQ(align, 18);
    }
    EXPECT_EQ(tabs->getTooltipDelay(), 0);
}

// Checks which commands the menu offers over a named tab, over the empty category (no Delete
// Group) and beyond the tabs (only Add New Group), then runs the commands on Group 1.
TEST_F(CategorySelectionTest, RadialMenuItemsAndCommands)
{
    addCategory("", 0, 0);
    addCategory("Group 1", 2, 1);
    for (const char* icon : {"insert", "delete", "rotatecw"})
        m_host.m_icons[icon] = addIcon(icon, 8, 8);
    CCategorySelectionControl* tabs = openTabs();
    ASSERT_TRUE(tabs);
    // Tabs: "" 0..30 (selected), "Group 1" 30..52.
    struct SCase
    {
        int x;
        const char* labels; // slots 0..7
    };
    const SCase cases[] = {
        {35, "||Delete Group|Add New Group|Cycle Style|Cycle Icon||"},
        {5, "|||Add New Group|Cycle Style|Cycle Icon||"},
        {300, "|||Add New Group||||"},
    };
    for (const SCase& c : cases)
    {
        mouseCursor().setPosition(at(tabs, c.x).x, at(tabs, c.x).y);
        // The caller owns the returned menu, hence the unique_ptr.
        std::unique_ptr<CRadialMenu> menu(tabs->addRadialMenuItems(nullptr));
        ASSERT_TRUE(menu);
        std::string labels;
        for (int slot = 0; slot < 8; ++slot)
            labels += (slot ? "|" : "") + menu->getLabel(slot);
        EXPECT_EQ(labels, c.labels) << c.x;
    }
    // The last case left the cursor at 300, beyond the tabs, so it goes back over Group 1 and the
    // menu is built again before any command is sent.
    mouseCursor().setPosition(at(tabs, 35).x, at(tabs, 35).y);
    std::unique_ptr<CRadialMenu> menu(tabs->addRadialMenuItems(nullptr));

    const std::string items = "sheet.one.items";
    tabs->onMenuCommand(CCategorySelectionControl::kMenuCycleStyle);
    EXPECT_EQ(findChildCategoryAtPath(items, "Group 1")->base, 0) << "the last pair wraps to the first";
    // With two decals the index goes from 1 to 0, and the second call brings it back to 1.
    tabs->onMenuCommand(CCategorySelectionControl::kMenuCycleIcon);
    EXPECT_EQ(findChildCategoryAtPath(items, "Group 1")->decal, 0);
    tabs->onMenuCommand(CCategorySelectionControl::kMenuCycleIcon);
    EXPECT_EQ(findChildCategoryAtPath(items, "Group 1")->decal, 1);
    // Group 1 must still exist here: its name is taken, so the new group becomes Group 2. The
    // delete after it removes Group 1 and leaves the new group alone.
    tabs->onMenuCommand(CCategorySelectionControl::kMenuAdd);
    EXPECT_TRUE(findChildCategoryAtPath(items, "Group 2"));
    tabs->onMenuCommand(CCategorySelectionControl::kMenuDelete);
    EXPECT_FALSE(findChildCategoryAtPath(items, "Group 1"));
    EXPECT_TRUE(findChildCategoryAtPath(items, "Group 2"));
}

TEST_F(CategorySelectionTest, DropsMoveRecordsAndRenameCategories)
{
    CDataBaseNode* sword = addItem("sword");
    addCategory("Armor", 0, 0);
    addCategory("Group 1", 0, 0);
    CCategorySelectionControl* tabs = openTabs();
    ASSERT_TRUE(tabs);
    // Tabs: "" 0..30 (selected), Armor 30..50, Group 1 50..70.
    CDroppedData shortcut;
    shortcut.m_type = "shortcut";
    shortcut.m_class = "entry";
    shortcut.m_record = "sheet.one.items.sword";
    EXPECT_EQ(tabs->onDrop(0, 0, at(tabs, 35), &shortcut), EMouseResult::Handled);
    EXPECT_EQ(sword->getCategory(), "Armor");
    // Beyond the last tab a drop is not taken, while one without data on a tab is taken and
    // changes nothing checked here.
    EXPECT_EQ(tabs->onDrop(0, 0, at(tabs, 300), &shortcut), EMouseResult::NotHandled);
    EXPECT_EQ(tabs->onDrop(0, 0, at(tabs, 5), nullptr), EMouseResult::Handled);

    CDroppedData text;
    text.m_type = "string";
    text.m_text = "New Name";
    // A text dropped on a tab renames its category. New Name still sorts after Armor, so offset 35
    // keeps meaning Armor below.
    EXPECT_EQ(tabs->onDrop(0, 0, at(tabs, 55), &text), EMouseResult::Handled);
    EXPECT_TRUE(findChildCategoryAtPath("sheet.one.items", "New Name"));
    EXPECT_FALSE(findChildCategoryAtPath("sheet.one.items", "Group 1"));
    // An empty text is taken too, but the category keeps its name.
    text.m_text = "";
    EXPECT_EQ(tabs->onDrop(0, 0, at(tabs, 35), &text), EMouseResult::Handled);
    EXPECT_TRUE(findChildCategoryAtPath("sheet.one.items", "Armor"));

    // A record the user may not write (another user's, on a client) keeps its category; the drop is taken.
    sword->setCategory("", kNotifyInternal);
    // Client mode together with a session makes the record read-only for this user, as the
    // assertion below confirms. Both are global and are put back at the end.
    gSession.setNetMode(kNetModeClient);
    CNetManager::setHasSession(true);
    ASSERT_FALSE(sword->isWritable());
    EXPECT_EQ(tabs->onDrop(0, 0, at(tabs, 35), &shortcut), EMouseResult::Handled);
    EXPECT_EQ(sword->getCategory(), "");
    gSession.setNetMode(kNetModeNone);
    CNetManager::setHasSession(false);
}

// With no usable target the control logs the reason and stays unbound: clicks are not handled,
// there is no menu, and a drop is still taken.
TEST_F(CategorySelectionTest, TargetsThatAreMissingOrNotLists)
{
    const struct
    {
        const char* target;
        const char* logged;
    } cases[] = {
        {"nothing", "categoryselectioncontrol: Could not find target control (nothing)"},
        {"title", "categoryselectioncontrol: Target control (title) is not a window list"},
    };
    for (const auto& c : cases)
    {
        // The capture starts before the window opens, so the message is caught whether the look-up
        // runs on opening or on measuring.
        CLogCapture log;
        items();
        m_list = openList("<class>entry</class><datasource>.items</datasource>", true, 3003, "",
                          "<stringcontrol name='title'><bounds>0,0,10,10</bounds></stringcontrol>"
                          "<categoryselectioncontrol name='tabs'><anchored><left/><top/></anchored>"
                          "<targetcontrol name='" +
                              std::string(c.target) + "'/></categoryselectioncontrol>");
        // Here the target is given in a name attribute, whereas openTabs writes it as the
        // element's text; the logged names show that the attribute is read.
        auto* tabs = find<CCategorySelectionControl>(m_window, "tabs");
        ASSERT_TRUE(tabs);
        int width = -7;
        int height = -7;
        tabs->getContentSize(width, height, 0);
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        EXPECT_EQ(tabs->getTarget(), nullptr);
        EXPECT_EQ(width, -7) << "after a failed look-up the size is left alone";
        EXPECT_EQ(tabs->onMouseButton(kLButtonDown, 1, at(tabs, 1)), EMouseResult::NotHandled);
        CDroppedData data;
        data.m_type = "string";
        EXPECT_EQ(tabs->onDrop(0, 0, at(tabs, 1), &data), EMouseResult::Handled);
        std::unique_ptr<CRadialMenu> menu(tabs->addRadialMenuItems(nullptr));
        EXPECT_EQ(menu, nullptr);
        gWindowStack.closeAllWindows();
    }
}
} // namespace
