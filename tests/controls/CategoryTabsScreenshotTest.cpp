// Under a real OpenGL context: the category tabs above a window list (the chosen tab in its selected
// look, decals at their two positions) and a link icon beside them. The picture is written beside the
// build for a person to look at.
#include "controls/CategorySelectionControl.h"
#include "controls/CategorySelectionSettings.h"
#include "controls/ControlsTestSupport.h"
#include "controls/WindowListControl.h"
#include "controls/WindowOpenControl.h"
#include "database/DataBaseCategories.h"
#include "support/ControlShotFixture.h"

#include "render/Graphics.h"
#include "render/PixelAccess.h"

#include <FreeImage.h>

#include <cstring>
#include <optional>

namespace
{
// Builds one sheet window whose tabs, window list and link icon are fed from a record with two
// categories, draws it once and compares single pixels with the solid colours of its icons. The
// fixture's SetUp depends on its order: context, controls, icons and category settings, record and
// categories, window classes, and last the window that uses them. The test then links the tabs to
// the list and chooses a category before drawing, since the selected look follows the list's
// category.
constexpr int kWidth = 240;
constexpr int kHeight = 120;

class CategoryTabsScreenshotTest : public CControlShotFixture
{
protected:
    void SetUp() override
    {
        // Returning below leaves only SetUp; the test body still runs, so it has to check m_ready
        // again before it touches m_window, which is still null without a context.
        CGlFixture::SetUp();
        if (!m_ready)
            return;
        startControls(kWidth, kHeight, EShotData::Campaign);
        setControlCreator("genericcontrol", &CGenericControl::create);
        setControlCreator("windowlist", &CWindowListControl::create);
        setControlCreator("categoryselectioncontrol", &CCategorySelectionControl::create);
        setControlCreator("windowreferencecontrol", &CWindowOpenControl::create);

        // Grey tabs 24 by 16, the selected one white and 4 higher; a red and a blue decal.
        const char* names[] = {"tab", "tabsel", "red", "blue", "link"};
        const std::shared_ptr<CBitmap> bitmaps[] = {
            makeSolidBitmap(24, 16, 0xff808080), makeSolidBitmap(24, 20, 0xffffffff),
            makeSolidBitmap(8, 8, 0xffff0000), makeSolidBitmap(8, 8, 0xff0000ff),
            makeSolidBitmap(20, 20, 0xff00c000)};
        for (int i = 0; i < 5; ++i)
            gResourceTable.registerIcon(names[i], bitmaps[i]);
        CCategorySelectionSettings& s = gCategorySelectionSettings;
        // The settings keep plain pointers, while this array of shared pointers ends with SetUp.
        // The bitmaps live on because the resource table was handed them in the loop above.
        s.m_baseIcons.push_back({"tab", "tabsel", bitmaps[0].get(), bitmaps[1].get()});
        // The order matters: the last number of each category entry below picks the decal, 0 for
        // Armor giving red and 1 for Weapons giving blue.
        s.m_decalIcons.push_back({"red", bitmaps[2].get()});
        s.m_decalIcons.push_back({"blue", bitmaps[3].get()});
        s.m_normalIconX = 2;
        s.m_normalIconY = 4;
        s.m_selectedIconX = 14;
        s.m_selectedIconY = 2;

        CDataBaseNode* record =
            gCampaignRoot->findOrCreateNode("sheet.one.items", false, 0, nullptr, kNotifyDefault);
        ASSERT_TRUE(record);
        addChildCategoryEntryAtPath("sheet.one.items", SChildCategoryEntry{"Armor", 0, 0}, kNotifyDefault);
        addChildCategoryEntryAtPath("sheet.one.items", SChildCategoryEntry{"Weapons", 0, 1}, kNotifyDefault);

        const char* classes[] = {
            "<windowclass name='entry'><sheetdata><genericcontrol name='body'><bounds>0,0,20,10</bounds>"
            "</genericcontrol></sheetdata></windowclass>",
            "<windowclass name='sheet'><sheetdata>"
            "<windowlist name='list'><bounds>10,40,150,60</bounds><class>entry</class>"
            "<datasource>.items</datasource></windowlist>"
            "<categoryselectioncontrol name='tabs'><bounds>10,10,150,20</bounds>"
            "<targetcontrol>list</targetcontrol></categoryselectioncontrol>"
            "<windowreferencecontrol name='link'><bounds>180,10,40,40</bounds><icon normal='link'/>"
            "<class>entry</class></windowreferencecontrol>"
            "</sheetdata></windowclass>",
        };
        for (const char* xml : classes)
        {
            CDataNodePtr element = parseXmlText(xml, "sheet.xml");
            ASSERT_TRUE(element);
            CWindowClass::parseDefinition(element, 3003, "sheet.xml");
        }
        m_window = std::make_unique<CWindowInstance>(findWindowClassShared("sheet"));
        m_window->m_rect = RECT{0, 0, kWidth, kHeight};
        m_window->initialize(gCampaignRoot->findNodeByPath("sheet.one", false), true);
        m_window->layoutControls(false);
    }
    // The settings are global and SetUp appends to them, so leftovers would shift the icon numbers
    // of a later test.
    void clearTestState() override { clearCategorySelectionSettings(); }
};

TEST_F(CategoryTabsScreenshotTest, TabsWithTheChosenOneSelectedAndALinkIcon)
{
    if (!m_ready)
        return;
    auto* tabs = dynamic_cast<CCategorySelectionControl*>(m_window->findControl("tabs"));
    ASSERT_TRUE(tabs);
    tabs->bindTarget();
    ASSERT_TRUE(tabs->getTarget());
    // The category is set on the list, not on the tabs; the tabs show as selected the one that
    // matches their target.
    tabs->getTarget()->setCategory("Armor");

    const std::vector<uint32_t> pixels =
        shootWindow(*m_window, kWidth, kHeight, 0xff202020, "category_tabs.png");
    ASSERT_FALSE(pixels.empty());

    auto at = [&](int x, int y) { return pixels[size_t(y) * kWidth + size_t(x)] & 0xffffff; };
    RECT box;
    tabs->getControlRectOnDesktop(box);
    const int left = box.left;
    const int top = box.top;
    // The tab of the entries without a category (grey, red decal at 2,4), Armor selected (white, 4
    // higher, red decal at 14,2), Weapons (grey, blue decal).
    EXPECT_EQ(at(left + 1, top + 1), 0x808080u) << "first tab";
    EXPECT_EQ(at(left + 3, top + 5), 0xff0000u) << "its decal";
    // Tabs are 24 wide, so the second starts at 24. Row 18 lies below the 16 rows of a grey tab
    // but inside the 20 of the selected one, so white here proves the taller picture.
    EXPECT_EQ(at(left + 24 + 1, top + 18), 0xffffffu) << "the selected tab, taller";
    EXPECT_EQ(at(left + 24 + 15, top + 3), 0xff0000u) << "its decal at the selected position";
    EXPECT_EQ(at(left + 48 + 1, top + 1), 0x808080u) << "third tab";
    EXPECT_EQ(at(left + 48 + 3, top + 5), 0x0000ffu) << "its decal";
    EXPECT_EQ(at(left + 72 + 1, top + 1), 0x202020u) << "past the last tab";
    RECT link;
    m_window->findControl("link")->getControlRectOnDesktop(link);
    // A 20 by 20 icon covers point 10,10 of this 40 by 40 control whether it sits in the corner or
    // in the centre.
    EXPECT_EQ(at(link.left + 10, link.top + 10), 0x00c000u) << "the link's icon";
}
} // namespace
