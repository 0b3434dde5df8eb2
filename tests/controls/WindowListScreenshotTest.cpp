// Under a real OpenGL context: a window list showing one category of its entries, with alternating row
// colours, scrolled part way down. The picture is written beside the build for a person to look at.
#include "controls/ControlsTestSupport.h"
#include "controls/StringControl.h"
#include "controls/WindowListControl.h"
#include "support/ControlShotFixture.h"

#include "platform/FontRaster.h"
#include "render/Graphics.h"
#include "render/PixelAccess.h"
#include "render/RenderFiles.h"

#include <FreeImage.h>

#include <cstring>
#include <optional>

namespace
{
constexpr int kWidth = 260;
constexpr int kHeight = 200;
// The window's origin on the desktop and the list's bounds inside it.
constexpr int kWindowX = 20;
constexpr int kWindowY = 20;
constexpr int kListLeft = 10;
constexpr int kListTop = 10;
constexpr int kListHeight = 140;
constexpr int kRow = 25;

class WindowListScreenshotTest : public CControlShotFixture
{
protected:
    void SetUp() override
    {
        CGlFixture::SetUp();
        if (!m_ready)
            return;
        startControls(kWidth, kHeight, EShotData::Campaign);
        setControlCreator("genericcontrol", &CGenericControl::create);
        setControlCreator("stringfield", &CStringControl::create);
        setControlCreator("windowlist", &CWindowListControl::create);
        gResourceTable.registerIcon("red", makeSolidBitmap(16, 16, 0xffe04040));
        gResourceTable.registerIcon("blue", makeSolidBitmap(16, 16, 0xff4060e0));
        std::string dejavu;
        if (readRenderFileBytes(qmplat::fallbackFontPath(), dejavu))
        {
            auto font = std::make_shared<CTextState>();
            SLogFont logFont;
            logFont.faceName = "DejaVu Sans";
            logFont.height = 14;
            if (font->createFromSystemFont(qmplat::fallbackFontPath(), logFont, 14))
            {
                font->setColor(0xfff0f0f0);
                gResourceTable.registerFont("defaultstringcontrol", font);
            }
        }
        // Twelve records, every other one in the category "Red" (with a red swatch), the others in "Blue".
        CDataBaseNode* items = gCampaignRoot->findOrCreateNode("items", false, 0, nullptr, kNotifyDefault);
        for (int i = 0; i < 12; ++i)
        {
            CDataBaseNode* item = items->createChild(items->makeUniqueChildName(), 0, kNotifyDefault);
            const bool red = i % 2 == 0;
            item->setCategory(red ? "Red" : "Blue", kNotifyDefault);
            CDataBaseNode* name = item->findOrCreateNode("name", true, kValueString, nullptr, kNotifyDefault);
            static_cast<CStringValue*>(name->getValue())
                ->setValue((red ? "Red record " : "Blue record ") + std::to_string(i + 1), false);
            CDataBaseNode* swatch =
                item->findOrCreateNode("swatch", true, kValueString, nullptr, kNotifyDefault);
            static_cast<CStringValue*>(swatch->getValue())->setValue(red ? "red" : "blue", false);
        }
        const char* classes[] = {
            "<windowclass name='row'><sheetdata>"
            "<genericcontrol name='swatch'><bounds>4,4,16,16</bounds>"
            "<script>function onInit() setIcon(window.getDatabaseNode().getChild('swatch').getValue()) end"
            "</script></genericcontrol>"
            "<stringfield name='name'><bounds>26,4,170,17</bounds><readonly/></stringfield>"
            "<genericcontrol name='height'><bounds>0,0,1,25</bounds></genericcontrol>"
            "</sheetdata></windowclass>",
            "<windowclass name='sheet'><sheetdata>"
            "<windowlist name='list'><bounds>10,10,200,140</bounds><class>row</class>"
            "<datasource>items</datasource>"
            "<child><backcolor>ff303848</backcolor></child><child><backcolor>ff505868</backcolor></child>"
            "</windowlist></sheetdata></windowclass>",
        };
        for (const char* xml : classes)
        {
            CDataNodePtr element = parseXmlText(xml, "sheet.xml");
            ASSERT_TRUE(element);
            CWindowClass::parseDefinition(element, 3003, "sheet.xml");
        }
        m_window = std::make_unique<CWindowInstance>(findWindowClassShared("sheet"));
        m_window->m_rect = RECT{kWindowX, kWindowY, kWindowX + 230, kWindowY + 170};
        m_window->initialize(nullptr, true);
        m_window->layoutControls(false);
    }

    std::vector<uint32_t> shoot(const char* fileName)
    {
        return shootWindow(*m_window, kWidth, kHeight, 0xff101010, fileName);
    }
    static uint32_t at(const std::vector<uint32_t>& pixels, int x, int y)
    {
        return pixels[size_t(y) * kWidth + x] & 0xffffff;
    }
};

TEST_F(WindowListScreenshotTest, OneCategoryScrolledWithAlternatingRows)
{
    if (!m_ready)
        return;
    auto* list = dynamic_cast<CWindowListControl*>(m_window->findControl("list"));
    ASSERT_TRUE(list);
    list->setCategory("Red");
    m_window->layoutControls(false);
    // Six red rows of 25 in a list 140 high: 10 units to scroll, then scrolled to the end.
    ASSERT_EQ(list->getContentHeight(), 6 * kRow);
    list->setScrollPosition(0, -100);
    ASSERT_EQ(list->getScrollOffset(), kListHeight - 6 * kRow);

    const std::vector<uint32_t> pixels = shoot("window_list_category_scrolled.png");
    ASSERT_FALSE(pixels.empty());
    const int listX = kWindowX + kListLeft;
    const int listY = kWindowY + kListTop;
    // Rows start 10 units above the list's top: the first shown row is cut, the next starts at 15.
    const uint32_t first = at(pixels, listX + 190, listY + 2);
    const uint32_t second = at(pixels, listX + 190, listY + 20);
    const uint32_t third = at(pixels, listX + 190, listY + 45);
    EXPECT_EQ(first, 0x303848u) << std::hex << first;
    EXPECT_EQ(second, 0x505868u) << std::hex << second;
    EXPECT_EQ(third, 0x303848u) << std::hex << third;
    // Every shown row carries a red swatch: the blue records are filtered out.
    for (int row = 1; row < 6; ++row)
    {
        const int y = listY - 10 + row * kRow + 8;
        EXPECT_EQ(at(pixels, listX + 8, y), 0xe04040u) << "row " << row;
    }
    // Nothing is drawn below the list.
    EXPECT_EQ(at(pixels, listX + 100, listY + kListHeight + 5), 0x101010u);
}
} // namespace
