// Under a real OpenGL context: a sheet with one control of each kind (generic picture, button, number,
// a subwindow scrolled by a scroll bar and a scroller, portrait selection), drawn before and after one
// script changes them all. Both pictures are written beside the build for a person to look at.
#include "controls/ControlsTestSupport.h"
#include "controls/PortraitSelectionSeam.h"
#include "support/ControlShotFixture.h"

#include "platform/FontRaster.h"
#include "render/Graphics.h"
#include "render/PixelAccess.h"
#include "render/RenderFiles.h"

#include <FreeImage.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace
{
// Draws one window twice with a Lua script run in between, and compares a few pixels of each
// picture with the known colours of frames, icons and a generated portrait. SetUp registers the
// control creators, the portrait host and the pictures first, then writes the portrait file,
// parses the two window classes and opens the window unbound. The script reaches the controls by
// name through the window's scope, so the second picture shows what the script methods changed and
// nothing else. The probe points are desktop coordinates worked out from the bounds in the
// definitions.
constexpr int kWidth = 400;
constexpr int kHeight = 240;

// Shows the portrait file's picture as it is.
class CCopyingPortraitHost : public IPortraitSelectionHost
{
public:
    // The copy goes through the bitmap access hooks: read the pixels, then create a new bitmap
    // from them. Either hook may be unset, so both are tested before the read; a null result means
    // no portrait. The two strings are ignored.
    std::shared_ptr<CBitmap> composePortrait(const CBitmap& image, const std::string&,
                                             const std::string&) override
    {
        const SBitmapAccess access = getBitmapAccess();
        SPixelImage pixels;
        if (!access.readPixels || !access.createBitmap || !access.readPixels(&image, pixels))
            return nullptr;
        return access.createBitmap(pixels);
    }
    int scriptSetPortrait(lua_State*, const char*, const std::string&) override { return 0; }
};

// Squares of 8 pixels in two colours: the sum of the square's column and row picks one. Pixel 0,0
// gives 0 and the blue 2080e0, pixel 8,0 gives 1 and the orange e08020, and 8,8 gives 2 and blue
// again.
uint32_t portraitPattern(int x, int y)
{
    return ((x / 8 + y / 8) & 1) ? 0xffe08020u : 0xff2080e0u;
}

class ControlSheetScreenshotTest : public CControlShotFixture
{
protected:
    void SetUp() override
    {
        CGlFixture::SetUp();
        if (!m_ready)
            return;
        startControls(kWidth, kHeight, EShotData::Campaign);
        setControlCreator("genericcontrol", &CGenericControl::create);
        setControlCreator("buttoncontrol", &CButtonControl::create);
        setControlCreator("numbercontrol", &CNumberControl::create);
        setControlCreator("scrollbarcontrol", &CScrollbarControl::create);
        setControlCreator("scrollercontrol", &CScrollerControl::create);
        setControlCreator("portraitselectioncontrol", &CPortraitSelectionControl::create);
        setControlCreator("subwindow", &CWindowContainerControl::create);
        // The seam gets a plain pointer to a member of this fixture, which is why clearTestState
        // puts null back.
        portraitSelectionHostSeam().install(&m_portraits);

        // The second colour is the one the probes find inside the frame: 3060c0 for "off", e08020
        // for "on" and f0f0f0 for the thumb.
        gResourceTable.registerFrame("off", makeTestFrame("off", 0xffe0e0e0, 0xff3060c0));
        gResourceTable.registerFrame("on", makeTestFrame("on", 0xffe0e0e0, 0xffe08020));
        gResourceTable.registerFrame("thumb", makeTestFrame("thumb", 0xff808080, 0xfff0f0f0));
        gResourceTable.registerFrame("well", makeTestFrame("well", 0xff404040, 0xff202020));
        gResourceTable.registerIcon("swatch", makeSolidBitmap(30, 30, 0xffffffff));
        gResourceTable.registerIcon("handle", makeSolidBitmap(16, 16, 0xff00e0e0));
        gResourceTable.registerIcon("mask", makeSolidBitmap(48, 48, 0xffffffff));
        std::string dejavu;
        if (readRenderFileBytes(qmplat::fallbackFontPath(), dejavu))
        {
            // The window definitions name no font, so the font goes under the controls' default
            // names; both names share one object.
            auto font = std::make_shared<CTextState>();
            SLogFont logFont;
            logFont.faceName = "DejaVu Sans";
            logFont.height = 16;
            if (font->createFromSystemFont(qmplat::fallbackFontPath(), logFont, 16))
            {
                gResourceTable.registerFont("defaultnumbercontrol", font);
                gResourceTable.registerFont("defaultstringcontrol", font);
            }
        }
        std::filesystem::create_directories(m_dir.path() + "portraits");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the script asks for it.
        std::ofstream(m_dir.path() + "portraits/face.png", std::ios::binary)
            << makePng(48, 48, portraitPattern);

        // The body of "tall" is 400 high and the subwindow showing it 100, which leaves 300 to
        // scroll. That is the distance the script uses to reach the bottom.
        const char* classes[] = {
            "<windowclass name='tall'><sheetdata><genericcontrol name='body'><bounds>0,0,150,400</bounds>"
            "<frame><name>well</name></frame></genericcontrol></sheetdata></windowclass>",
            "<windowclass name='sheet'><sheetdata>"
            "<genericcontrol name='pic'><bounds>10,10,60,60</bounds><icon>swatch</icon></genericcontrol>"
            "<buttoncontrol name='btn'><bounds>90,10,80,30</bounds><state><frame>off</frame><text>Off</text>"
            "</state><state><frame>on</frame><text>On</text><color>ffffff00</color></state></buttoncontrol>"
            "<numbercontrol name='num'><bounds>190,10,80,30</bounds><frame><name>off</name></frame>"
            "<color>ffff00ff</color><default>7</default></numbercontrol>"
            "<subwindow name='list'><bounds>10,90,150,100</bounds><class>tall</class><activate/><fastinit/>"
            "</subwindow>"
            "<scrollbarcontrol name='bar'><bounds>165,90,12,100</bounds><target>list</target>"
            "<normal><name>thumb</name></normal></scrollbarcontrol>"
            "<scrollercontrol name='scr'><bounds>185,90,16,16</bounds><target>list</target>"
            "<button normal='handle' pressed='handle' zoom='handle' zoompressed='handle'/></scrollercontrol>"
            "<portraitselectioncontrol name='por'><bounds>260,90,64,64</bounds><mask>mask</mask>"
            "</portraitselectioncontrol>"
            "</sheetdata></windowclass>",
        };
        for (const char* xml : classes)
        {
            CDataNodePtr element = parseXmlText(xml, "sheet.xml");
            ASSERT_TRUE(element);
            CWindowClass::parseDefinition(element, 3003, "sheet.xml");
        }
        m_window = std::make_unique<CWindowInstance>(findWindowClassShared("sheet"));
        m_window->m_rect = RECT{20, 20, 380, 230};
        m_window->initialize(nullptr, true);
        m_window->layoutControls(false);
    }
    void clearTestState() override { portraitSelectionHostSeam().install(nullptr); }

    // Draws the window over a dark desktop, writes the picture under the name and returns its pixels.
    std::vector<uint32_t> shoot(const char* fileName)
    {
        return shootWindow(*m_window, kWidth, kHeight, 0xff101010, fileName);
    }
    static uint32_t at(const std::vector<uint32_t>& pixels, int x, int y)
    {
        return pixels[size_t(y) * kWidth + x] & 0xffffff;
    }
    // The right and bottom edges are left out. Only exact matches count, so blended pixels at the
    // edges of a digit add nothing.
    static int countColour(const std::vector<uint32_t>& pixels, RECT area, uint32_t rgb)
    {
        int count = 0;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                count += at(pixels, x, y) == rgb;
        return count;
    }

    CCopyingPortraitHost m_portraits;
};

TEST_F(ControlSheetScreenshotTest, OneOfEachControlBeforeAndAfterAScriptedChange)
{
    if (!m_ready)
        return;
    // Window origin 20,20: each control's place on the desktop is its bounds plus 20.
    const std::vector<uint32_t> before = shoot("control_sheet_before.png");
    ASSERT_FALSE(before.empty());
    // The picture's box starts at 30,30 on the desktop. Point 45,45 is inside the 30 by 30 swatch
    // whether it is drawn in the corner or centred in the 60 by 60 box.
    EXPECT_EQ(at(before, 45, 45), 0xffffffu) << "the picture, untinted";
    EXPECT_EQ(at(before, 116, 36), 0x3060c0u) << "the button's state 0 frame";
    const int numberInkBefore = countColour(before, RECT{210, 30, 290, 60}, 0xff00ff);
    EXPECT_GT(numberInkBefore, 0) << "the number in its colour";
    // The bar covers 185,110 to 197,210, so this point is 5 below its top and the next one 10
    // above its bottom. After the scroll the two swap colours.
    EXPECT_EQ(at(before, 190, 115), 0xf0f0f0u) << "the thumb at the top of the track";
    EXPECT_EQ(at(before, 190, 200), 0x101010u) << "the track below the thumb is empty";
    EXPECT_EQ(at(before, 212, 117), 0x00e0e0u) << "the scroller's handle";
    EXPECT_EQ(at(before, 300, 140), 0x101010u) << "no portrait before a file is chosen";

    lua_State* L = gScriptState;
    const int top = lua_gettop(L);
    // The scope is left on top of the Lua stack, where index -1 of runScriptIn finds it;
    // lua_settop below takes it off again.
    ASSERT_TRUE(m_window->pushScriptScope());
    ASSERT_EQ(runScriptIn(L,
                          "pic.setColor('ff40c040') btn.setValue(1) num.setValue(1234) "
                          "list.setScrollPosition(0, 300) por.setFile('face.png')",
                          -1),
              "");
    lua_settop(L, top);

    const std::vector<uint32_t> after = shoot("control_sheet_after.png");
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(at(after, 45, 45), 0x40c040u) << "the picture tinted";
    EXPECT_EQ(at(after, 116, 36), 0xe08020u) << "the button's state 1 frame";
    EXPECT_GT(countColour(after, RECT{210, 30, 290, 60}, 0xff00ff), numberInkBefore) << "four digits";
    EXPECT_EQ(at(after, 190, 115), 0x101010u) << "the thumb has left the top";
    EXPECT_EQ(at(after, 190, 200), 0xf0f0f0u) << "and sits at the bottom";
    // Which square of the pattern lies under this point depends on where the picture is placed, so
    // either of its colours will do.
    const uint32_t portrait = at(after, 300, 140);
    EXPECT_TRUE(portrait == 0xe08020u || portrait == 0x2080e0u) << std::hex << portrait;
}
} // namespace
