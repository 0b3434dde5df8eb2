// Under a real OpenGL context: a token bag with a bag, two pictures and its bar, drawn through the control's
// own draw; the picture is written beside the build for a person to look at.
#include "support/ControlShotFixture.h"
#include "windows/ControlTestSupport.h"

#include "base/Session.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "images/TokenBagControl.h"
#include "io/DataFile.h"
#include "protocol/NetManager.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "windows/MouseTarget.h"

#include <memory>
#include <optional>

namespace
{
template <uint32_t Colour> uint32_t solid(int, int)
{
    return Colour;
}

class TokenBagScreenshotTest : public CControlShotFixture
{
protected:
    void SetUp() override
    {
        CGlFixture::SetUp();
        if (!m_ready)
            return;
        startControls(640, 480, EShotData::None);
        gSession.setNetMode(kNetModeLocal);
        setControlCreator("tokenbag", &CTokenBagControl::create);
        registerIcon("bagicon", makePng(16, 16, solid<0xFF00C000u>));
        registerIcon("topicon", makePng(16, 16, solid<0xFF0000FFu>));
        registerIcon("upicon", makePng(16, 16, solid<0xFFFFFF00u>));
        registerIcon("sharedicon", makePng(16, 16, solid<0xFF00C0C0u>));
        // The tooltip's font names the bags in the token area.
        SLogFont logFont;
        logFont.faceName = "DejaVu Sans";
        logFont.height = 14;
        auto font = std::make_shared<CTextState>();
        if (font->createFromSystemFont("", logFont, 14))
            gResourceTable.registerFont("tipfont", font);
        STooltipStyle style = getTooltipStyle();
        style.fontName = "tipfont";
        setTooltipStyle(style);
    }
    void clearTestState() override { gAssetManager.clearTokenPrototypes(); }
    void TearDown() override
    {
        STooltipStyle style = getTooltipStyle();
        style.fontName.clear();
        setTooltipStyle(style);
        CControlShotFixture::TearDown();
        if (m_ready)
            gSession.setNetMode(kNetModeNone);
    }
    static void registerIcon(const std::string& name, const std::string& png)
    {
        auto icon = std::make_shared<CBitmap>();
        icon->loadFromMemory(png.data(), png.size(), false, name);
        gResourceTable.registerIcon(name, icon);
    }
    static void addPicture(const std::string& path, const std::string& png)
    {
        CDataFile file;
        file.setContents(png);
        CTokenPrototype::findOrCreate(path, &file);
    }
};

TEST_F(TokenBagScreenshotTest, BagsPicturesShadowsAndTheBar)
{
    if (!m_ready)
        return;
    addPicture("tokens/shared/red.png", makePng(40, 40, solid<0xFFFF0000u>));
    addPicture("tokens/shared/small.png", makePng(20, 10, solid<0xFFFFFFFFu>));
    addPicture("tokens/shared/orcs/orc.png", makePng(40, 40, solid<0xFF000000u>));
    m_window = openTestWindowClass(
        "<windowclass name='w'><placement><size width='300' height='200'/></placement><sheetdata>"
        "<tokenbag name='bag'><bounds>20,20,200,150</bounds>"
        "<tokenarea><rect>0,50,200,100</rect></tokenarea>"
        "<bag><icon>bagicon</icon><top>topicon</top><up>upicon</up><shared>sharedicon</shared></bag>"
        "<bagbar><rect>0,0,200,50</rect><slotsize>50,50</slotsize></bagbar>"
        "<grid><width>50</width><height>50</height></grid></tokenbag>"
        "</sheetdata></windowclass>");
    ASSERT_TRUE(m_window);
    auto* bag = dynamic_cast<CTokenBagControl*>(m_window->findControl("bag"));
    ASSERT_NE(bag, nullptr);
    // The shared bag of the folder "orcs" first (its name fits one line), then red.png and small.png.
    bag->arrangeSlots(false);
    STokenBagEntry* orcs = bag->tree().root().children.front().get();
    ASSERT_TRUE(orcs->isBag());
    bag->tree().setSlot(0, orcs);

    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    ASSERT_NE(g, nullptr);
    g->drawRectangle(0, 0, 640, 480, 0xff808080, true);
    const RECT clip = gDXCore.frameRect();
    bag->draw(*g, &clip);
    gDXCore.endFrame();
    const std::vector<uint32_t> pixels = readPresented(640, 480);
    savePng(pixels, 640, 480, std::string(QM_BINARY_DIR) + "/token_bag.png");

    RECT box;
    bag->getControlRectOnDesktop(box);
    const int areaTop = box.top + 50;
    auto at = [&](int x, int y) { return pixels[size_t(y) * 640 + size_t(x)] & 0xffffff; };
    auto grey = [](uint32_t colour)
    {
        const uint32_t r = (colour >> 16) & 0xff, gr = (colour >> 8) & 0xff, b = colour & 0xff;
        return r == gr && gr == b;
    };
    // Cells of 50: the bag's icon (16 x 16, never enlarged) in the middle of the first, the red picture
    // (40 x 40) in the second from 5 to 45, its shadow one right and two down of it.
    EXPECT_EQ(at(box.left + 25, areaTop + 25), 0x00c0c0u) << "the shared bag's own icon";
    EXPECT_EQ(at(box.left + 50 + 25, areaTop + 25), 0xff0000u) << "the red picture";
    EXPECT_EQ(at(box.left + 50 + 4, areaTop + 25), 0x808080u) << "left of the picture";
    const uint32_t shadow = at(box.left + 50 + 45, areaTop + 46);
    EXPECT_TRUE(grey(shadow) && shadow < 0x606060u) << std::hex << shadow << " under the picture";
    EXPECT_EQ(at(box.left + 100 + 25, areaTop + 25), 0xffffffu) << "the small picture, centred";
    EXPECT_EQ(at(box.left + 100 + 10, areaTop + 25), 0x808080u) << "left of the small picture";
    // The bar: top and up dimmed while the top bag is open, the slot's bag at full strength.
    const uint32_t top = at(box.left + 25, box.top + 25);
    EXPECT_NE(top, 0x0000ffu);
    EXPECT_GT(top & 0xff, 0x80u) << "the top icon, half over the grey";
    EXPECT_EQ(at(box.left + 100 + 25, box.top + 25), 0x00c0c0u) << "the bag in slot 2";
    EXPECT_EQ(at(box.left + 150 + 25, box.top + 25), 0x808080u) << "an empty slot";
    // Regression: a bag showed its icon alone, so every folder looked the same. Its name lies under it,
    // inside its cell, and a picture has none.
    auto inked = [&](int left, int right)
    {
        int count = 0;
        for (int y = areaTop + 36; y < areaTop + 50; ++y)
            for (int x = left; x < right; ++x)
                count += at(x, y) != 0x808080u ? 1 : 0;
        return count;
    };
    EXPECT_GT(inked(box.left + 2, box.left + 48), 20) << "the bag's name under its icon";
    EXPECT_EQ(inked(box.left + 100 + 2, box.left + 100 + 48), 0) << "no name under a picture";
}
} // namespace

namespace
{
// Regression: "characters" was cut to "charact...", then broken into "character" / "s", in a cell 64 wide.
// A folder's name breaks only between words; a word wider than the cell takes a smaller size of the face
// (never below three quarters), and only a name that cannot fit so ends in "...".
TEST_F(TokenBagScreenshotTest, AFolderNameBreaksBetweenWordsAndALongWordShowsWholeAndSmaller)
{
    if (!m_ready)
        return;
    CTextState* font = gResourceTable.findFont("tipfont");
    ASSERT_NE(font, nullptr);
    const int width = 60;
    const int room = 43;
    const int full = font->getHeight();
    const struct
    {
        const char* name;
        std::vector<std::string> lines;
        bool smaller;
    } cases[] = {
        {"npcs", {"npcs"}, false},
        {"old sea charts", {"old sea", "charts"}, false},
        {"characters", {"characters"}, true},
        {"ancient characters", {"ancient", "characters"}, true},
        {"  two   blanks ", {"two", "blanks"}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CTokenBagControl::SBagNameLayout layout =
            CTokenBagControl::layoutBagName(*font, c.name, width, room);
        ASSERT_NE(layout.font, nullptr);
        EXPECT_EQ(layout.lines, c.lines);
        EXPECT_EQ(layout.font->getHeight() < full, c.smaller) << layout.font->getHeight();
        EXPECT_GE(layout.font->getHeight() * 4, full * 3);
        EXPECT_EQ(layout.lineHeight, layout.font->getHeight());
        for (const std::string& line : layout.lines)
        {
            int w = 0;
            int h = 0;
            layout.font->measureText(line, w, h);
            EXPECT_LE(w, width) << line;
        }
    }
    // The last resort: a name no size holds in two lines is cut short at the least size.
    const CTokenBagControl::SBagNameLayout cut =
        CTokenBagControl::layoutBagName(*font, "the great northern wastes beyond the sea", width, room);
    ASSERT_EQ(cut.lines.size(), 2u);
    EXPECT_TRUE(cut.lines.back().ends_with("...")) << cut.lines.back();
    EXPECT_EQ(cut.lines.front().find("..."), std::string::npos) << cut.lines.front();
    // Room for one line only: two words that fit side by side at a smaller size share it.
    const CTokenBagControl::SBagNameLayout one =
        CTokenBagControl::layoutBagName(*font, "old orcs", width, full);
    EXPECT_EQ(one.lines, std::vector<std::string>{"old orcs"});
    // No room for a line of the least size: no name.
    EXPECT_TRUE(CTokenBagControl::layoutBagName(*font, "npcs", width, full / 2).lines.empty());
}
} // namespace
