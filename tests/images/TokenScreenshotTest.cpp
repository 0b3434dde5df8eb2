// Under a real OpenGL context: a map with tokens (one selected targeting an active one, one with a
// proposed path and its length, one hidden that only the host sees faintly) and a sheet with token fields.
// The pictures are written beside the build as token_layer.png and token_field.png for a person to look at.
#include "images/TokenTestSupport.h"

#include "content/TokenPrototype.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "images/ImageControl.h"
#include "images/ImageValue.h"
#include "images/TokenControl.h"
#include "images/TokenLayer.h"
#include "images/TokenValue.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "platform/FontRaster.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "script/ScriptEngine.h"
#include "support/RenderFixtures.h"
#include "support/ScriptRunSupport.h"
#include "windows/ControlFactorySeam.h"
#include "windows/MouseTarget.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <cmath>
#include <optional>

namespace
{
constexpr int kWidth = 420;
constexpr int kHeight = 260;
constexpr uint32_t kDesktop = 0xff1f2a3a;

uint32_t disc(int x, int y, uint32_t colour)
{
    const int dx = x - 16, dy = y - 16;
    // The radius 14 around (16, 16) leaves a clear margin in the 32 pixel picture: on the middle
    // row x = 30 gives 14 * 14 = 196 and is inside, x = 31 gives 225 and is transparent.
    return dx * dx + dy * dy <= 14 * 14 ? colour : 0x00000000u;
}
uint32_t redDisc(int x, int y)
{
    return disc(x, y, 0xffd03030);
}
uint32_t blueDisc(int x, int y)
{
    return disc(x, y, 0xff3050e0);
}
uint32_t greenDisc(int x, int y)
{
    return disc(x, y, 0xff30b050);
}

class TokenScreenshotTest : public CGlFixture
{
protected:
    void SetUp() override
    {
        CGlFixture::SetUp();
        // Without a usable context nothing is set up here, so the tests return at once and
        // TearDown skips its own part under the same condition.
        if (!m_ready)
            return;
        attach(kWidth, kHeight);
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
        createScriptState();
        clearDatabase();
        registerImageValue();
        registerTokenValue();
        setControlCreator("imagecontrol", &CImageControl::create);
        setControlCreator("tokencontrol", &CTokenControl::create);
        setControlCreator("tokenfield", &CTokenControl::create);
        gSession.setNetMode(kNetModeLocal);
        gResourceTable.registerFrame("well", makeTestFrame("well", 0xff6a4a2a, 0xfff1e6c8));
        auto font = std::make_shared<CTextState>();
        SLogFont logFont;
        logFont.faceName = "DejaVu Sans";
        logFont.height = 14;
        if (font->createFromSystemFont(qmplat::fallbackFontPath(), logFont, 14))
            gResourceTable.registerFont("modcollectorlabel", font);
    }
    void TearDown() override
    {
        if (m_ready)
        {
            // The window goes first, since its token layer may still point at m_tokens. The tokens
            // go before the prototypes that they draw from, and the script state is closed after
            // the window and the database.
            m_window.reset();
            m_tokens.destroyAllTokens();
            gAssetManager.clearTokenPrototypes();
            clearWindowClasses();
            clearControlCreators();
            gResourceTable.clear();
            clearDatabase();
            resetMouseState();
            closeScriptState();
            gSession.setNetMode(kNetModeNone);
            gDataDir = m_oldDataDir;
        }
        CGlFixture::TearDown();
    }

    std::shared_ptr<CTokenPrototype> picture(const std::string& path, uint32_t (*pattern)(int, int))
    {
        CDataFile file;
        file.setContents(makePng(32, 32, pattern));
        return CTokenPrototype::findOrCreate(path, &file);
    }

    void openWindow(const std::string& sheet, const char* node)
    {
        const std::string xml =
            "<windowclass name='sheet'><sheetdata>" + sheet + "</sheetdata></windowclass>";
        CDataNodePtr element = parseXmlText(xml.c_str(), "sheet.xml");
        ASSERT_TRUE(element);
        CWindowClass::parseDefinition(element, 3003, "sheet.xml");
        m_window = std::make_unique<CWindowInstance>(findWindowClassShared("sheet"));
        // With this margin a control's point (x, y) appears at (20 + x, 20 + y) in the picture,
        // and the window measures 380 by 220.
        m_window->m_rect = RECT{20, 20, kWidth - 20, kHeight - 20};
        m_window->initialize(
            node ? gCampaignRoot->findOrCreateNode(node, false, 0, nullptr, kNotifyDefault) : nullptr, true);
        m_window->layoutControls(false);
    }

    std::vector<uint32_t> shoot(const char* fileName)
    {
        return shootWindow(*m_window, kWidth, kHeight, kDesktop, fileName);
    }
    static uint32_t at(const std::vector<uint32_t>& pixels, int x, int y)
    {
        // The rows lie one after another, kWidth pixels each; the mask drops the alpha byte so
        // that a colour compares as plain RGB.
        return pixels[size_t(y) * kWidth + size_t(x)] & 0xffffff;
    }
    static int brightness(uint32_t rgb)
    {
        return int((rgb >> 16) & 0xff) + int((rgb >> 8) & 0xff) + int(rgb & 0xff);
    }
    static int countWhite(const std::vector<uint32_t>& pixels, RECT area)
    {
        int count = 0;
        // The right and bottom edges are excluded. White means a channel sum above 700 out of at
        // most 765, which lets slightly blended pixels count.
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                count += brightness(at(pixels, x, y)) > 700;
        return count;
    }

    CTempDir m_dir;
    std::string m_oldDataDir;
    CFakeImage m_tokens{"map.one"};
    std::unique_ptr<CWindowInstance> m_window;
};
} // namespace

TEST_F(TokenScreenshotTest, TokenLayerWithLabelsAndHighlights)
{
    if (!m_ready)
        return;
    openWindow("<imagecontrol name='map'><bounds>0,0,380,220</bounds></imagecontrol>", "map.one");
    auto* map = dynamic_cast<CImageControl*>(m_window->findControl("map"));
    ASSERT_NE(map, nullptr);
    map->setDrawingSize(380, 220, 0, 0);
    map->setViewpoint(0, 0, 100);
    ASSERT_TRUE(map->getImage()->setGridSize(20));
    // The layer is pointed at the fixture's container, so the tokens added to m_tokens below are
    // the ones drawn.
    map->tokenLayer().setContainer(&m_tokens);

    CTokenInstance* hunter =
        m_tokens.addToken(picture("tokens/shared/hunter.png", redDisc), 60, 60, -1, false, true);
    CTokenInstance* wolf =
        m_tokens.addToken(picture("tokens/shared/wolf.png", blueDisc), 220, 60, -1, false, true);
    CTokenInstance* scout =
        m_tokens.addToken(picture("tokens/shared/scout.png", greenDisc), 80, 160, -1, false, true);
    CTokenInstance* ghost =
        m_tokens.addToken(picture("tokens/shared/ghost.png", blueDisc), 320, 170, -1, false, true);
    ASSERT_TRUE(hunter && wolf && scout && ghost);
    hunter->setTarget(wolf->getId(), true, true);
    map->tokenLayer().selectTokenId(hunter, true);
    wolf->setActivable(1);
    wolf->setActive(1, true, true);
    // Path points are offsets from the point before: from (80, 160) the path runs to (180, 160)
    // and ends at (180, 120), which is where the check of its length looks.
    scout->addPathPoint(100, 0);
    scout->addPathPoint(0, -40);
    ghost->setVisibility(0, 1, true);

    const std::vector<uint32_t> pixels = shoot("token_layer.png");
    ASSERT_FALSE(pixels.empty());
    int originX = 0, originY = 0;
    map->tokenLayer().getViewOrigin(originX, originY);
    const float zoom = map->tokenLayer().getViewZoom();
    // Turns map positions into picture pixels. With origin (20, 20) and zoom 1 the hunter at (60,
    // 60) would be at (80, 80). Asking the layer for both values keeps the checks in step with its
    // view.
    auto desk = [&](int x, int y) {
        return std::pair<int, int>{originX + int(x * zoom), originY + int(y * zoom)};
    };
    const auto [hx, hy] = desk(60, 60);
    const auto [wx, wy] = desk(220, 60);
    const auto [sx, sy] = desk(80, 160);
    const auto [gx, gy] = desk(320, 170);
    EXPECT_EQ(at(pixels, hx, hy), 0xd03030u) << "the hunter's picture, untinted";
    // The point (5, 5) lies in the margin outside the window, so this is the brightness of the
    // desktop. The rings are then read 17 pixels from a token's centre, beyond the disc's radius
    // of 14.
    const int background = brightness(at(pixels, 5, 5));
    EXPECT_LT(brightness(at(pixels, hx + 17, hy)), background) << "a dark ring marks the selected hunter";
    EXPECT_GT(brightness(at(pixels, wx + 17, wy)), background) << "a light ring marks the active wolf";
    // The strip keeps 25 pixels away from both centres, so that the discs and their rings stay out
    // of the count.
    EXPECT_GT(countWhite(pixels, RECT{hx + 25, hy - 3, wx - 25, hy + 4}), 40) << "the target line";
    // The box is 60 pixels wide and takes in the target line itself. A line one pixel thick gives
    // at most 60 white pixels, so the limit asks for more than that.
    EXPECT_GT(countWhite(pixels, RECT{(hx + wx) / 2 - 30, hy - 6, (hx + wx) / 2 + 30, hy + 14}), 60)
        << "the target line's distance label";
    const int endX = sx + int(100 * zoom), endY = sy - int(40 * zoom);
    EXPECT_GT(countWhite(pixels, RECT{sx + 20, sy - 2, endX - 2, sy + 3}), 40) << "the proposed path";
    EXPECT_GT(countWhite(pixels, RECT{endX - 30, endY - 20, endX + 30, endY - 2}), 5) << "the path's length";
    const uint32_t faint = at(pixels, gx, gy);
    EXPECT_NE(faint, 0x3050e0u) << "the hidden token is faint on the host";
    EXPECT_GT(brightness(faint), 0);
}

TEST_F(TokenScreenshotTest, TokenFieldsOnASheet)
{
    if (!m_ready)
        return;
    // The result can be dropped: a shared prototype stays with the asset manager, and
    // setPrototypePath below finds it by its path.
    picture("tokens/shared/hunter.png", redDisc);
    openWindow("<genericcontrol name='bg'><bounds>0,0,380,220</bounds><frame><name>well</name></frame>"
               "</genericcontrol>"
               "<tokenfield name='token'><bounds>40,40,64,64</bounds></tokenfield>"
               "<tokencontrol name='small'><bounds>160,60,16,16</bounds></tokencontrol>"
               "<tokencontrol name='empty'><bounds>240,40,64,64</bounds></tokencontrol>",
               "sheet.one");
    for (const char* name : {"token", "small"})
    {
        auto* field = dynamic_cast<CTokenControl*>(m_window->findControl(name));
        ASSERT_NE(field, nullptr);
        field->setPrototypePath("tokens/shared/hunter.png");
    }
    const std::vector<uint32_t> pixels = shoot("token_field.png");
    ASSERT_FALSE(pixels.empty());
    // Window at 20,20: the 32 pixel picture centred in the 64 pixel field, scaled to half in the small one.
    EXPECT_EQ(at(pixels, 20 + 72, 20 + 72), 0xd03030u);
    // The small control's centre is 160 + 8 = 168 and 60 + 8 = 68, moved by the window's 20.
    EXPECT_EQ(at(pixels, 20 + 168, 20 + 68), 0xd03030u);
    // The point 15 right and 1 down is just off the disc (225 + 1 = 226, above 196), where the
    // shadow falls; 24 to the right is past the picture's half width of 16 and shows the
    // background.
    EXPECT_LT(brightness(at(pixels, 20 + 72 + 15, 20 + 72 + 1)),
              brightness(at(pixels, 20 + 72 + 24, 20 + 72)))
        << "the shadow to the lower right";
    // The point (350, 180) is background clear of the three fields, so the same colour at the
    // empty field's centre (240 + 32, 40 + 32) means that nothing was drawn there.
    EXPECT_EQ(at(pixels, 20 + 272, 20 + 72), at(pixels, 20 + 350, 20 + 180))
        << "an empty field draws nothing";
}
