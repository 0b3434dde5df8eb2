// Hit testing, relative rectangles, script-registered menu items, double clicks and keyboard focus.
#include "InputTestSupport.h"

#include "content/AssetManager.h"
#include "io/DataNode.h"
#include "platform/GlRecorder.h"
#include "render/DXCore.h"
#include "render/TextState.h"
#include "script/ScriptBinding.h"

// Checks mouse, menu, tooltip and keyboard focus code with small targets in place of real windows.
// Targets enter one global list, ordered by layer, and a lookup goes from there down to their
// children. For script menus a fixture binds one Lua function to a target, lets short chunks fill
// its slots and builds a radial menu from them. Focus targets write their gains and losses to the
// fixture's log, so the order of calls can be compared. Tooltip style, fonts and focus records are
// global too, which is why tests put them back at their end.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace
{
class MouseTargetTest : public CInputFixture
{
};

TEST_F(MouseTargetTest, DisabledOrInvisibleParentHidesChildren)
{
    CRecordingTarget window("window", log, {0, 0, 100, 100});
    CRecordingTarget child("child", log, {10, 10, 50, 50}, &window);
    addTopLevelMouseTarget(&window);
    EXPECT_EQ(findTopLevelMouseTarget({20, 20}), &child);
    // This point lies outside the child, whose rectangle ends at 50, and so falls to the window.
    EXPECT_EQ(findTopLevelMouseTarget({60, 60}), &window);
    window.m_disabled = true;
    // A disabled parent takes itself out along with its children, so the lookup finds nothing and
    // does not fall back to the window.
    EXPECT_EQ(findTopLevelMouseTarget({20, 20}), nullptr);
    window.m_disabled = false;
    window.m_visible = false;
    EXPECT_EQ(findTopLevelMouseTarget({20, 20}), nullptr);
    window.m_visible = true;
    child.m_visible = false;
    EXPECT_EQ(findTopLevelMouseTarget({20, 20}), &window);
}

TEST_F(MouseTargetTest, TopLevelListAddsAtFrontAndRemovesEveryOccurrence)
{
    CRecordingTarget a("a", log, {0, 0, 10, 10});
    CRecordingTarget b("b", log, {0, 0, 10, 10});
    addTopLevelMouseTarget(&a);
    addTopLevelMouseTarget(&b);
    addTopLevelMouseTarget(&a);
    // Each addition goes in front and duplicates stay: a, then b a, then a b a. One removal takes
    // both entries of a.
    EXPECT_EQ(topLevelMouseTargets(), (std::vector<IMouseTarget*>{&a, &b, &a}));
    removeTopLevelMouseTarget(&a);
    EXPECT_EQ(topLevelMouseTargets(), (std::vector<IMouseTarget*>{&b}));
}

// The mouse reaches the top-level targets in the order they are drawn, top first: windows, floating
// tokens, panels, the hot key bar, whatever order they were added in (a window opened while a ruleset
// starts comes before the panels are made); within a layer the one added last.
TEST_F(MouseTargetTest, TopLevelListFollowsTheDrawingLayersWhateverTheOrderOfAdding)
{
    CRecordingTarget window("window", log, {0, 0, 10, 10});
    CRecordingTarget later("later", log, {0, 0, 10, 10});
    CRecordingTarget floater("floater", log, {0, 0, 10, 10});
    CRecordingTarget panel("panel", log, {0, 0, 10, 10});
    CRecordingTarget bar("bar", log, {0, 0, 10, 10});
    // Without a layer argument a target joins the windows, which is why window and later end up
    // ahead of the floater.
    addTopLevelMouseTarget(&window);
    addTopLevelMouseTarget(&bar, EMouseLayer::kHotKeyBar);
    addTopLevelMouseTarget(&panel, EMouseLayer::kPanel);
    addTopLevelMouseTarget(&floater, EMouseLayer::kFloater);
    addTopLevelMouseTarget(&later);
    EXPECT_EQ(topLevelMouseTargets(), (std::vector<IMouseTarget*>{&later, &window, &floater, &panel, &bar}));
    EXPECT_EQ(findTopLevelMouseTarget({5, 5}), &later);
    removeTopLevelMouseTarget(&later);
    removeTopLevelMouseTarget(&window);
    EXPECT_EQ(findTopLevelMouseTarget({5, 5}), &floater);
    addTopLevelMouseTarget(&window);
    EXPECT_EQ(findTopLevelMouseTarget({5, 5}), &window);
}

TEST_F(MouseTargetTest, ResolveRelativeRectTable)
{
    struct Case
    {
        RECT relative;
        RECT expected;
    };
    const RECT reference{0, 0, 200, 100};
    // A negative edge counts from the far side of the reference; a right or bottom of zero or more
    // is a size added to left or top. First row: left 200 - 50 = 150, right 200 - 10 = 190, bottom
    // 10 + 20 = 30. Second row: top 100 - 30 = 70, right 10 + 20 = 30, and bottom 0 is a height of
    // zero, giving 70.
    const Case cases[] = {
        {{-50, 10, -10, 20}, {150, 10, 190, 30}},
        {{10, -30, 20, 0}, {10, 70, 30, 70}},
        {{150, 10, -100, -95}, {150, 10, 150, 10}}, // right and bottom raised to left and top
    };
    for (const Case& c : cases)
    {
        RECT out;
        resolveRelativeRect(reference, c.relative, out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(MouseTargetTest, WheelNotchesTruncateTowardZero)
{
    EXPECT_EQ(wheelNotches(60), 0);
    EXPECT_EQ(wheelNotches(-240), -2);
    // A notch is 120 units. Rounding down instead of toward zero would make -119 a full notch
    // backwards.
    EXPECT_EQ(wheelNotches(-119), 0);
    EXPECT_EQ(wheelNotches(360), 3);
}

// A double click needs a previous press; a first press at tick 0 still counts as one.
TEST_F(MouseTargetTest, DoubleClickDoesNotTreatTickZeroAsEarlierPress)
{
    CDoubleClickTimer timer;
    EXPECT_FALSE(timer.isDoubleClick(100));
    // No press is set yet, so the time must not be measured against a starting value of 0.
    EXPECT_FALSE(timer.isDoubleClick(0));
    timer.setPress(0);
    EXPECT_TRUE(timer.isDoubleClick(200));
    timer.clear();
    EXPECT_FALSE(timer.isDoubleClick(200));
    timer.setPress(1000);
    EXPECT_FALSE(timer.isDoubleClick(1600));
}

int registerOnTarget(lua_State* L)
{
    auto* target = static_cast<IMouseTarget*>(lua_touserdata(L, lua_upvalueindex(1)));
    return target->scriptRegisterMenuItem(L, 1);
}

class RegisterMenuItemTest : public CInputFixture
{
protected:
    void SetUp() override
    {
        CInputFixture::SetUp();
        L = luaL_newstate();
        // Cast before the pointer becomes void*, because registerOnTarget casts it back to
        // IMouseTarget*, and the address of that base can differ from the object's own.
        lua_pushlightuserdata(L, static_cast<IMouseTarget*>(&target));
        lua_pushcclosure(L, scriptEntry<registerOnTarget>, 1);
        lua_setglobal(L, "registerMenuItem");
    }
    void TearDown() override
    {
        // The closure holds a raw pointer to target, so the state is closed while the target still
        // exists.
        lua_close(L);
        CInputFixture::TearDown();
    }
    // Runs a chunk; gives the error message or "".
    std::string run(const std::string& code)
    {
        // A chunk that does not compile is not run, as || stops at the first failure. Either
        // failure leaves its message on top of the stack.
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0)
        {
            // Copied before the pop, after which Lua may collect the text.
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        return "";
    }

    CRecordingTarget target{"target", log, {0, 0, 10, 10}};
    lua_State* L = nullptr;
};

TEST_F(RegisterMenuItemTest, PathsFillSlotsAndSubMenus)
{
    EXPECT_EQ(run("registerMenuItem('Top', 'icon', 3)"), "");
    ASSERT_EQ(target.m_menuItems.size(), 8u);
    // Scripts count positions from 1 and the slots count from 0, so 3 lands in index 2. The path
    // 3, 1 below means index 2 and then index 0 in that slot's own eight.
    EXPECT_EQ(target.m_menuItems[2].used, 1);
    EXPECT_EQ(target.m_menuItems[2].label, "Top");
    EXPECT_EQ(run("registerMenuItem(7, 'deep', 3, 1)"), "");
    ASSERT_EQ(target.m_menuItems[2].subItems.size(), 8u);
    EXPECT_EQ(target.m_menuItems[2].subItems[0].label, "7");
    EXPECT_EQ(run("registerMenuItem(nil, 'other', 4, 2)"), "");
    // The path 4, 2 fills a submenu slot under index 3 without marking index 3 itself as used.
    EXPECT_EQ(target.m_menuItems[3].used, 0);
    EXPECT_EQ(target.m_menuItems[3].subItems[1].used, 1);

    CRadialMenu menu;
    target.addRegisteredMenuItems(&menu, target.m_menuItems);
    // Slot values lie in blocks of eight: the command from 0, the target's item data from 8, the
    // submenu from 24. Slot 2 thus keeps its submenu at 26, a pointer stored as a number and cast
    // back here.
    auto* submenu = reinterpret_cast<CRadialMenu*>(menu.getSlotValue(24 + 2));
    ASSERT_NE(submenu, nullptr);
    EXPECT_EQ(menu.getLabel(2), "Top");
    EXPECT_EQ(submenu->getTitle(), "Top");
    EXPECT_EQ(submenu->getSlotValue(0), kRegisteredMenuItemId);
    EXPECT_EQ(submenu->getSlotValue(8), mouseTargetItemData(&target));
    EXPECT_EQ(findLiveMouseTarget(submenu->getSlotValue(8)), &target);
    // Slot 3 holds only a deeper path and shows nothing.
    EXPECT_EQ(menu.getSlotValue(3), 0);
    EXPECT_EQ(menu.getSlotValue(24 + 3), 0);

    target.resetMenuItems();
    EXPECT_TRUE(target.m_menuItems.empty());
}

TEST_F(RegisterMenuItemTest, ArgumentErrors)
{
    const std::pair<const char*, const char*> cases[] = {
        {"registerMenuItem({}, 'icon', 1)", "registerMenuItem: Invalid parameter 1"},
        {"registerMenuItem('label')", "registerMenuItem: Invalid parameter 2"},
        {"registerMenuItem('label', 'icon')", "registerMenuItem: Invalid slot position argument(s)"},
        {"registerMenuItem('label', 'icon', 9)", "registerMenuItem: Invalid slot position argument(s)"},
        {"registerMenuItem('label', 'icon', 2, 'x')", "registerMenuItem: Invalid slot position argument(s)"},
    };
    for (const auto& [code, message] : cases)
    {
        const std::string error = run(code);
        EXPECT_NE(error.find(message), std::string::npos) << code << " gave " << error;
    }
    // Covers the path 2, 'x' as well: its valid first step must not leave slots behind when the
    // second is refused.
    EXPECT_TRUE(target.m_menuItems.empty());
}

TEST_F(MouseTargetTest, TooltipElementSetsStyleAndResetKeepsRadialFrame)
{
    CDataNodePtr element = parseXmlText("<tooltip><frame name=\"tipframe\" offset=\"5,4,5,4\">"
                                        "<wrapwidth>300</wrapwidth></frame>"
                                        "<radial><name>labels</name><margins>2,1,2,1</margins></radial>"
                                        "<font>tipfont</font></tooltip>",
                                        "tooltip.xml");
    ASSERT_TRUE(element);
    parseTooltipDefinition(*element);
    const STooltipStyle& style = getTooltipStyle();
    EXPECT_EQ(style.frameName, "tipframe");
    EXPECT_EQ(style.frameOffset, (RECT{5, 4, 5, 4}));
    EXPECT_EQ(style.wrapWidth, 300);
    EXPECT_EQ(style.radialFrameName, "labels");
    EXPECT_EQ(style.radialFrameOffset, (RECT{2, 1, 2, 1}));
    EXPECT_EQ(style.fontName, "tipfont");

    CDataNodePtr fontOnly = parseXmlText("<tooltip><font name=\"other\"/></tooltip>", "tooltip.xml");
    ASSERT_TRUE(fontOnly);
    parseTooltipDefinition(*fontOnly);
    // The second definition names just a font, so the frame from the first one stays.
    EXPECT_EQ(getTooltipStyle().fontName, "other");
    EXPECT_EQ(getTooltipStyle().frameName, "tipframe");

    resetMouseState();
    EXPECT_EQ(getTooltipStyle().frameName, "");
    EXPECT_EQ(getTooltipStyle().fontName, "");
    EXPECT_EQ(getTooltipStyle().wrapWidth, 10000);
    EXPECT_EQ(getTooltipStyle().radialFrameName, "labels");
    // The reset keeps the radial frame, so the whole style is put back here for later tests.
    setTooltipStyle(STooltipStyle());
}

// The tooltip text goes through the program's one text wrapper with the registered tooltip font.
TEST_F(MouseTargetTest, TooltipTextIsWrappedWithTheRegisteredFont)
{
    gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 800, 600);
    // Every character 32-255 is 10 by 12.
    std::string glyphs(4, '\0');
    for (int code = 32; code < 256; ++code)
    {
        // One record is the character, its width 10, its height 12 and then 10 * 12 = 120 bytes,
        // one for each pixel.
        glyphs += {char(code), char(10), char(12)};
        glyphs.append(120, char(255));
    }
    auto font = std::make_shared<CTextState>();
    ASSERT_TRUE(font->loadGlyphBytes(glyphs));
    gAssetManager.registerFont("tipfont", font);

    STooltipTextLayout out;
    EXPECT_FALSE(wrapTextWithFont("nofont", "x", 100, out));
    ASSERT_TRUE(wrapTextWithFont("tipfont", "aaa bbb ccc\nd", 75, out));
    // A width of 75 holds seven characters of 10. The first line has eight, but the blank at its
    // end does not count, so the width is 70 and not 80. Three lines of 12 give the height 36.
    EXPECT_EQ(out.lines, (std::vector<std::string>{"aaa bbb ", "ccc", "d"}));
    EXPECT_EQ(out.width, 70);
    EXPECT_EQ(out.height, 36);
    EXPECT_EQ(out.lineHeight, 12);
    // A word wider than the wrap width is cut.
    ASSERT_TRUE(wrapTextWithFont("tipfont", "abcdefgh", 35, out));
    EXPECT_EQ(out.lines, (std::vector<std::string>{"abc", "def", "gh"}));

    gAssetManager.registerFont("tipfont", nullptr);
    gDXCore.releaseDevice();
}

class CFocus : public IKeyboardFocusTarget
{
public:
    CFocus(std::string name, CallLog& log) : m_name(std::move(name)), m_log(log) {}
    ~CFocus() override
    {
        // Cleared before the base destructor runs; otherwise the record would point at a dying
        // object, and the focus could fall back to it.
        if (getChatEntryBoxFocusTarget() == this)
            setChatEntryBoxFocusTarget(nullptr);
    }
    // Adds " still" if the target holds the focus when told of its loss, so the expected log also
    // proves that the focus moves before the call.
    void onFocusLost() override { m_log.push_back(m_name + ":lost" + (hasFocus() ? " still" : "")); }
    void onFocusGained() override { m_log.push_back(m_name + ":gained"); }
    int onKey(uint32_t, uint32_t, uint32_t) override { return 0; }

private:
    std::string m_name;
    CallLog& m_log;
};

class CPlainFocus : public IKeyboardFocusTarget
{
public:
    int onKey(uint32_t, uint32_t, uint32_t) override { return 0; }
};

TEST_F(MouseTargetTest, KeyboardFocusMovesAndFallsBackToChatEntryBox)
{
    CFocus chat("chat", log);
    setChatEntryBoxFocusTarget(&chat);
    auto* field = new CFocus("field", log);
    EXPECT_EQ(field->takeFocus(), nullptr);
    const int redraws = invalidateAllCount;
    // Taking a focus already held returns the target itself, with no redraw and no entry in the
    // log.
    EXPECT_EQ(field->takeFocus(), field);
    EXPECT_EQ(invalidateAllCount, redraws);
    EXPECT_TRUE(field->hasFocus());

    CFocus other("other", log);
    EXPECT_EQ(setKeyboardFocusTarget(&other), field);
    EXPECT_EQ(setKeyboardFocusTarget(field), &other);
    // The focus falls to the chat entry box. No second field:lost is logged, since the derived
    // part of the object is gone when the base class gives up the focus.
    delete field;
    EXPECT_TRUE(chat.hasFocus());
    EXPECT_EQ(log, (CallLog{"field:gained", "field:lost", "other:gained", "other:lost", "field:gained",
                            "chat:gained"}));

    // A chat entry box destroyed while focused leaves no focus target.
    log.clear();
    {
        CFocus box("box", log);
        // Replaces chat as the recorded box, so when this one dies the focus does not go back to
        // chat, although chat still exists.
        setChatEntryBoxFocusTarget(&box);
        focusChatEntryBox();
    }
    EXPECT_EQ(getKeyboardFocusTarget(), nullptr);

    // Also one that does not clear its record itself: it once took the focus back while dying.
    {
        CPlainFocus box;
        setChatEntryBoxFocusTarget(&box);
        focusChatEntryBox();
    }
    EXPECT_EQ(getKeyboardFocusTarget(), nullptr);
    EXPECT_EQ(getChatEntryBoxFocusTarget(), nullptr);
}
} // namespace
