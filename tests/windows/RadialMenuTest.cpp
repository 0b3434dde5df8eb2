// Slots, hit testing, sub-menus and selection of the radial menu.
#include "windows/RadialMenu.h"
#include "content/AssetManager.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/TextState.h"
#include "support/RenderFixtures.h"
#include "support/SeamRecorders.h"
#include "support/TestSupport.h"
#include "windows/Cursor.h"
#include "windows/MouseTargetHost.h"

#include <gtest/gtest.h>

namespace
{
// Replaces the icon lookup and the mouse button state by functions of its own, so slots, tracking
// and selection can be tested without registered assets or a real mouse. Each icon name except
// "missing" is found.
class RadialMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setRadialIconLookup(
            [](const std::string& name) -> CBitmap*
            {
                // Static, because the menus are handed a pointer to it and it has to outlive them.
                // It is never given a size, which is enough as long as nothing is drawn.
                static CBitmap icon;
                return name == "missing" ? nullptr : &icon;
            });
        setRadialButtonState([] { return buttonDown; });
        // The flag is static and keeps its value from one test to the next, so it is set back for
        // tests that expect a held button.
        buttonDown = true;
    }
    void TearDown() override
    {
        setRadialIconLookup(nullptr);
        setRadialButtonState(nullptr);
    }
    static inline bool buttonDown = true;
};

TEST_F(RadialMenuTest, SlotOffsetsTable)
{
    CRadialMenu menu;
    // Slots run clockwise from the top in steps of 45 degrees, with y growing downwards. The
    // radius is 80; on the diagonals 80 * 0.7071 = 56.57 is cut to 56, not rounded to 57.
    const UiPoint expected[8] = {{0, -80}, {56, -56}, {80, 0},  {56, 56},
                                 {0, 80},  {-56, 56}, {-80, 0}, {-56, -56}};
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(menu.getSlotOffset(slot), expected[slot]) << slot;
}

TEST_F(RadialMenuTest, HitTestAndLabels)
{
    CRadialMenu menu;
    menu.setItem(0, "icon", 1, "Up", 0, false);
    menu.setItem(2, "icon", 2, "Right", 0, false);
    struct Case
    {
        int dx, dy, slot;
    };
    // The distance to the slot's centre decides. (3, -75) is about 6 from slot 0 and (80, 20) is
    // 20 from slot 2, both hits; (80, 30) is 30 away and misses, as does (40, 0). (0, 80) is
    // exactly on slot 4, but that slot is empty.
    const Case cases[] = {{3, -75, 0}, {40, 0, -1}, {80, 30, -1}, {80, 20, 2}, {0, 80, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(menu.slotAt(c.dx, c.dy), c.slot) << c.dx << "," << c.dy;
    EXPECT_EQ(menu.labelAt(0, 0, {3, -75}), "Up");
    EXPECT_EQ(menu.labelAt(0, 0, {40, 0}), "");
    EXPECT_EQ(menu.labelAt(0, 0, {0, 20}), ""); // the title is empty for a top menu
    EXPECT_EQ(pointDistance(0, 0, 3, 4), 5);
}

TEST_F(RadialMenuTest, SetItemRefusesOccupiedSlotsAndCutsLabels)
{
    CRadialMenu menu;
    EXPECT_FALSE(menu.setItem(8, "icon", 1, "x", 0, false));
    EXPECT_FALSE(menu.setItem(0, "", 1, "x", 0, false));
    // A label is cut to 50 characters and the item is still accepted. Slot 8 and an empty icon
    // name are refused outright.
    EXPECT_TRUE(menu.setItem(0, "icon", 1, std::string(60, 'a'), 7, false));
    EXPECT_EQ(menu.getLabel(0), std::string(50, 'a'));
    EXPECT_FALSE(menu.setItem(0, "icon", 2, "b", 0, false));
    EXPECT_EQ(menu.getSlotValue(0), 1);
    // Indexes from 8 on do not name slots but further values of them: 8 gives the number passed
    // after the label for slot 0.
    EXPECT_EQ(menu.getSlotValue(8), 7);
    ASSERT_NE(menu.addSubmenu(3, "icon", "Sub", false), nullptr);
    EXPECT_EQ(menu.addSubmenu(3, "icon", "Again", false), nullptr);
    // The last argument permits replacing what is in the slot, here a sub-menu. Afterwards index
    // 24 + 3 reads 0 and the slot has the item's value 9.
    EXPECT_TRUE(menu.setItem(3, "icon", 9, "Item", 0, true));
    EXPECT_EQ(menu.getSlotValue(24 + 3), 0);
    EXPECT_EQ(menu.getSlotValue(3), 9);
    EXPECT_FALSE(menu.isEmpty());

    CLogCapture capture;
    EXPECT_TRUE(menu.setItem(5, "missing", 4, "Lost", 0, false));
    EXPECT_TRUE(capture.contains("radial: Could not find menu icon (missing)"));
    EXPECT_EQ(menu.slotAt(-56, 56), -1); // a slot without icon can be neither seen nor hit
}

TEST_F(RadialMenuTest, SubMenuOpensAroundItsSlotAndBackSlotCloses)
{
    CRadialMenu menu;
    CRadialMenu* sub = menu.addSubmenu(1, "icon", "Sub", false);
    ASSERT_NE(sub, nullptr);
    // The back slot is the one opposite the slot that the sub-menu opens from: 1 and 5 are four
    // steps apart.
    EXPECT_EQ(sub->getBackSlot(), 5);
    EXPECT_EQ(sub->getTitle(), "Sub");
    sub->setItem(2, "icon", 77, "Deep", 5, false);
    const UiPoint centre{200, 200};

    std::vector<int> path;
    intptr_t data = 0;
    // Releasing over the sub-menu's slot opens it, centred at (56, -56) from the parent.
    EXPECT_EQ(menu.select(centre, {256, 144}, path, data), -1);
    EXPECT_EQ(menu.getOpenSubmenu(), sub);
    EXPECT_EQ(sub->getCenterOffset(), (UiPoint{56, -56}));
    // Its back slot (down-left) lies on the parent's centre: closes the sub-menu, keeps the menu open.
    path.clear();
    EXPECT_EQ(menu.select(centre, {200, 200}, path, data), -1);
    EXPECT_EQ(menu.getOpenSubmenu(), nullptr);

    // Track into the sub-menu, then select its item.
    EXPECT_EQ(menu.trackMouse(centre, {256, 144}), 0);
    EXPECT_EQ(menu.getOpenSubmenu(), sub);
    path.clear();
    // The sub-menu is centred on (256, 144) and its slot 2 lies 80 to the right, at (336, 144).
    // The path names the slot taken at each level, 1 in the parent and then 2, and data receives
    // the 5 given to setItem.
    EXPECT_EQ(menu.select(centre, {336, 144}, path, data), 77);
    EXPECT_EQ(path, (std::vector<int>{1, 2}));
    EXPECT_EQ(data, 5);
}

TEST_F(RadialMenuTest, EmptyAreaGivesZeroAndTrackingNeedsButton)
{
    CRadialMenu menu;
    CRadialMenu* sub = menu.addSubmenu(0, "icon", "Sub", false);
    ASSERT_NE(sub, nullptr);
    buttonDown = false;
    // Without the button only the label changes: the screen is redrawn when it does.
    int redraws = 0;
    CInputHostRecorder host;
    host.onInvalidateAll = [&] { ++redraws; };
    // The label changes from none to "Sub", which costs one redraw. (2, -78) is still over the
    // same slot and costs none; (200, 200) leaves it, so the label goes away and the count becomes
    // 2.
    EXPECT_EQ(menu.trackMouse({0, 0}, {0, -80}), 0);
    EXPECT_EQ(menu.getOpenSubmenu(), nullptr);
    EXPECT_EQ(redraws, 1);
    menu.trackMouse({0, 0}, {2, -78});
    EXPECT_EQ(redraws, 1);
    menu.trackMouse({0, 0}, {200, 200});
    EXPECT_EQ(redraws, 2);
    host.onInvalidateAll = nullptr;
    std::vector<int> path;
    intptr_t data = 0;
    EXPECT_EQ(menu.select({0, 0}, {200, 200}, path, data), 0);
    EXPECT_TRUE(path.empty());
}

TEST_F(RadialMenuTest, ExtentCoversItemsAndSubMenus)
{
    CRadialMenu menu;
    menu.setItem(6, "icon", 1, "Left", 0, false);
    CRadialMenu* sub = menu.addSubmenu(0, "icon", "Sub", false);
    sub->setItem(0, "icon", 2, "Top", 0, false);
    // The extent is grown from what the caller passes in, so it starts as the centre point. Slot 6
    // reaches left to 100 - 80 = 20. The sub-menu counts although it is not open: it is centred at
    // y = 20 and its own top slot is at -60.
    RECT extent{100, 100, 100, 100};
    menu.accumulateExtent(100, 100, extent);
    EXPECT_EQ(extent, (RECT{20, -60, 100, 100}));
}
} // namespace

namespace
{
// A font whose only glyph is 'U', width pixels wide and 4 high.
std::shared_ptr<CTextState> makeLabelFont(int width)
{
    // The length is given because the text would otherwise end at its first zero byte. After the
    // four zeros come the character, its width and height in one byte each, and one byte for each
    // pixel, all set to 255.
    std::string file("\0\0\0\0", 4);
    file += 'U';
    file += char(width);
    file += char(4);
    file.append(size_t(width) * 4, char(255));
    auto font = std::make_shared<CTextState>();
    font->loadGlyphBytes(file);
    return font;
}

// Draws menus into a 400 x 400 render target on a recording device, so a test can count the
// sprites that used a certain texture.
class RadialMenuLabelTest : public CRecordingFixture
{
protected:
    void SetUp() override
    {
        CRecordingFixture::SetUp();
        ASSERT_TRUE(m_icon.create(8, 8, false, false));
        // Static, so that the lookup function can reach the fixture's icon without capturing
        // anything.
        gIcon = &m_icon;
        setRadialIconLookup([](const std::string&) { return gIcon; });
        setRadialButtonState([] { return false; });
        ASSERT_TRUE(m_target.createRenderTarget(400, 400));
        m_graphics = m_target.GetGraphics();
    }
    void TearDown() override
    {
        // The graphics object is given back before the base fixture is torn down.
        m_target.releaseGraphics();
        gAssetManager.registerFont("mini_name", nullptr);
        setRadialIconLookup(nullptr);
        setRadialButtonState(nullptr);
        mouseCursor().setPosition(0, 0);
        CRecordingFixture::TearDown();
    }
    // Sprites drawn with the given glyph's texture.
    size_t spritesOf(const CBitmap* glyph) const
    {
        size_t count = 0;
        for (const qmplat::SRecordedDraw& d : sprites())
            count += d.texture == glyph->texture(0);
        return count;
    }
    static inline CBitmap* gIcon = nullptr;
    CBitmap m_icon;
    CBitmap m_target;
    CGraphics* m_graphics = nullptr;
};
} // namespace

// The label font was looked up once and kept for good: after a ruleset reload replaced "mini_name", the
// menu drew its labels with the freed font.
TEST_F(RadialMenuLabelTest, LabelFontIsTheOneRegisteredNow)
{
    gAssetManager.registerFont("mini_name", makeLabelFont(5));
    CRadialMenu menu;
    ASSERT_TRUE(menu.setItem(0, "icon", 1, "U", 0, false));
    mouseCursor().setPosition(200, 200 - 80); // over the top slot
    m_graphics->beginDraw();
    menu.draw(*m_graphics, 200, 200);
    m_graphics->endDraw();
    EXPECT_EQ(spritesOf(gAssetManager.findFont("mini_name")->getGlyph('U')), 1u);

    gAssetManager.registerFont("mini_name", makeLabelFont(7));
    // Drops the sprites of the first draw, so the count below covers the second one alone.
    m_device->clearLog();
    m_graphics->beginDraw();
    menu.draw(*m_graphics, 200, 200);
    m_graphics->endDraw();
    // findFont now returns the 7 pixel wide font, whose glyph has a texture of its own. A menu
    // that held on to the earlier font would give 0 here. The label is a single character, hence
    // exactly one sprite.
    EXPECT_EQ(spritesOf(gAssetManager.findFont("mini_name")->getGlyph('U')), 1u);
}
