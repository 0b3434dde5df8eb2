// Under a real OpenGL context: a map window's image control showing a 640 x 480 picture with a square
// grid, a mask that hides all but a revealed block, an ink stroke and two pointers, at zoom 100 and at zoom
// 200 about the same corner. The pictures are written beside the build (image_control_100.png,
// image_control_200.png) for a person to look at.
#include "controls/ControlsTestSupport.h"
#include "support/RenderFixtures.h"

#include "base/Session.h"
#include "images/ImageControl.h"
#include "images/ImageStroke.h"
#include "images/ImageValue.h"
#include "images/PointerContainer.h"
#include "network/core/NetManager.h"
#include "platform/FontRaster.h"
#include "render/RenderFiles.h"
#include "windows/WindowClass.h"

#include <filesystem>
#include <fstream>
#include <optional>

namespace
{
constexpr int kWidth = 560;
constexpr int kHeight = 420;
// The window's place on the desktop and the control's bounds inside it.
constexpr int kWindowX = 20;
constexpr int kWindowY = 20;
constexpr int kControlX = 10;
constexpr int kControlY = 10;
constexpr int kControlW = 500;
constexpr int kControlH = 360;
constexpr int kGrid = 40;
constexpr uint32_t kDesktop = 0xff101010;
constexpr uint32_t kPointerOwnerColour = 0x0000c0ff; // red in the low byte: orange

// The picture: a light sand colour with a thin blue diagonal band, so that a wrong scale or offset moves
// the band.
uint32_t mapPattern(int x, int y)
{
    return std::abs(x - y) < 3 ? 0xff2040c0u : 0xffd8c8a0u;
}

class ImageControlScreenshotTest : public CGlFixture
{
protected:
    void SetUp() override
    {
        CGlFixture::SetUp();
        if (!m_ready)
            return;
        attach(kWidth, kHeight);
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
        gSession.setCampaign("campaign", "campaign");
        // Campaign files are read from disk only while hosting (a client reads its cache of the host's
        // files): without the role the picture is "image: Invalid file" and the control is not made.
        CNetManager::setHasSession(false);
        gSession.setNetMode(kNetModeHost);
        CNetManager::setHasSession(true);
        registerImageValue();
        createScriptState();
        m_inputHost.emplace();
        m_inputHost->onInvalidateRect = [](const RECT&) {};
        m_inputHost->onInvalidateAll = [] {};
        m_inputHost->onGetClientPixelRect = [](RECT& out)
        {
            out = RECT{0, 0, kWidth, kHeight};
            return true;
        };
        clearDatabase();
        setControlCreator("imagecontrol", &CImageControl::create);
        const std::pair<const char*, uint32_t> indicators[] = {{"ia", 0xff00ff00},
                                                               {"il", 0xffff00ff},
                                                               {"iz", 0xff00ffff},
                                                               {"is", 0xffffff00},
                                                               {"ig", 0xffffffff}};
        for (const auto& [name, colour] : indicators)
            gResourceTable.registerIcon(name, makeSolidBitmap(12, 12, colour));
        SLogFont logFont;
        logFont.faceName = "DejaVu Sans";
        logFont.height = 14;
        auto font = std::make_shared<CTextState>();
        if (font->createFromSystemFont(qmplat::fallbackFontPath(), logFont, 14))
            gResourceTable.registerFont("modcollectorlabel", font);

        const std::string picture = gSession.getCampaignFolder() + "images/map.png";
        std::filesystem::create_directories(std::filesystem::path(picture).parent_path());
        std::ofstream(picture, std::ios::binary) << makePng(640, 480, mapPattern);
        CDataBaseNode* node =
            gCampaignRoot->findOrCreateNode("maps.one.image", false, kValueImage, nullptr, kNotifyDefault);
        ASSERT_NE(node, nullptr);
        m_image = static_cast<CImageValue*>(node->getValue());
        SImageState state;
        state.baseName = "images/map.png";
        m_image->setState(state);

        CDataNodePtr element =
            parseXmlText("<windowclass name='map'><sheetdata><imagecontrol name='image'>"
                         "<bounds>10,10,500,360</bounds>"
                         "<indicators availability='ia' locked='il' zoom='iz' shortcuts='is' loading='ig'/>"
                         "</imagecontrol></sheetdata></windowclass>",
                         "map.xml");
        ASSERT_TRUE(element);
        CWindowClass::parseDefinition(element, 3003, "map.xml");
        m_window = std::make_unique<CWindowInstance>(findWindowClassShared("map"));
        m_window->m_rect = RECT{kWindowX, kWindowY, kWindowX + 520, kWindowY + 380};
        m_window->initialize(gCampaignRoot->findNodeByPath("maps.one", false), true);
        m_window->layoutControls(false);
    }
    void TearDown() override
    {
        if (m_ready)
        {
            m_window.reset();
            clearWindowClasses();
            clearControlCreators();
            gResourceTable.clear();
            clearDatabase();
            clearPointerColors();
            resetMouseState();
            m_inputHost.reset();
            closeScriptState();
            setValueFactory(kValueImage, nullptr);
            CNetManager::setHasSession(false);
            gSession.setNetMode(kNetModeNone);
            gSession.setCampaign("", "");
            gDataDir = m_oldDataDir;
        }
        CGlFixture::TearDown();
    }

    CImageControl* control() const
    {
        for (CWindowControl* c : m_window->controls())
            if (auto* image = dynamic_cast<CImageControl*>(c))
                return image;
        return nullptr;
    }

    // Draws the window over the desktop colour, writes the picture and returns its pixels.
    std::vector<uint32_t> shoot(const char* fileName)
    {
        gDXCore.invalidateAll();
        CGraphics* g = gDXCore.beginFrame();
        EXPECT_NE(g, nullptr);
        if (!g)
            return {};
        g->drawRectangle(0, 0, kWidth, kHeight, kDesktop, true);
        m_window->draw(*g, nullptr);
        gDXCore.endFrame();
        std::vector<uint32_t> pixels = readPresented(kWidth, kHeight);
        savePng(pixels, kWidth, kHeight, std::string(QM_BINARY_DIR) + "/" + fileName);
        return pixels;
    }
    static uint32_t at(const std::vector<uint32_t>& pixels, int x, int y)
    {
        return pixels[size_t(y) * kWidth + size_t(x)] & 0xffffff;
    }
    // The screen point of an image point at the zoom, with the view at the image's top-left corner.
    static int screenX(int imageX, int zoomPercent)
    {
        return kWindowX + kControlX + imageX * zoomPercent / 100;
    }
    static int screenY(int imageY, int zoomPercent)
    {
        return kWindowY + kControlY + imageY * zoomPercent / 100;
    }

    CTempDir m_dir;
    std::string m_oldDataDir;
    std::optional<CInputHostRecorder> m_inputHost;
    std::unique_ptr<CWindowInstance> m_window;
    CImageValue* m_image = nullptr;
};

TEST_F(ImageControlScreenshotTest, GridMaskDrawingAndPointerAtTwoZoomLevels)
{
    if (!m_ready)
        return;
    CImageControl* map = control();
    ASSERT_NE(map, nullptr);
    ASSERT_NE(m_image->getBaseBitmap(), nullptr) << "the 640 x 480 picture loads under the OpenGL device";
    ASSERT_EQ(m_image->getSize(), (SImagePoint{640, 480}));

    // Grid of 40 pixels; everything hidden but the block 40..200 x 40..160; an ink line along y = 100 from
    // x = 60 to 180; an arrow of the host along y = 140 from x = 60 to 180, and its circle of radius 40 about
    // 60, 60.
    m_image->setGridSize(kGrid);
    m_image->createMaskLayer();
    CImageStroke reveal;
    reveal.m_layer = int32_t(EImageLayer::Mask);
    reveal.m_shape = int32_t(EStrokeShape::Polygon);
    reveal.m_mode = 0;
    reveal.m_points = {{40, 40}, {200, 40}, {200, 160}, {40, 160}};
    m_image->applyStroke(reveal);
    CImageStroke ink;
    ink.m_layer = int32_t(EImageLayer::Drawing);
    ink.m_shape = int32_t(EStrokeShape::Freehand);
    ink.m_points = {{60, 100}, {120, 100}, {180, 100}};
    ink.m_weights = {255, 255, 255};
    m_image->createDrawingLayer();
    m_image->applyStroke(ink);
    setPointerColor(kPointerOwnerColour, "", true);
    ASSERT_NE(m_image->CPointerContainer::addOrReplace("", 1, 60, 140, 180, 140, 1, ""), nullptr);
    ASSERT_NE(m_image->CPointerContainer::addOrReplace("", 2, 60, 60, 100, 60, 2, ""), nullptr);
    // Tokens lie on the image through its token layer; when they come, they join this picture.

    struct SZoom
    {
        int percent;
        const char* file;
    };
    for (const SZoom zoom : {SZoom{100, "image_control_100.png"}, SZoom{200, "image_control_200.png"}})
    {
        SCOPED_TRACE(zoom.percent);
        map->setViewpoint(0, 0, zoom.percent);
        const std::vector<uint32_t> pixels = shoot(zoom.file);
        ASSERT_FALSE(pixels.empty());
        const int z = zoom.percent;
        auto image = [&](int x, int y) { return at(pixels, screenX(x, z), screenY(y, z)); };

        // Revealed and away from every line: the picture's own colour; the band lies on the diagonal.
        EXPECT_EQ(image(150, 75), 0xd8c8a0u);
        EXPECT_EQ(image(150, 150), 0x2040c0u);
        // Hidden: the host sees the picture dimmed over the desktop, neither the picture nor the desktop.
        const uint32_t hidden = image(220, 75);
        EXPECT_NE(hidden, 0xd8c8a0u);
        EXPECT_NE(hidden, kDesktop & 0xffffff);
        EXPECT_LT((hidden >> 16) & 0xff, 0xd8u);
        // Grid lines every 40 image pixels, scaled with the zoom: darker than the picture beside them.
        EXPECT_LT(image(160, 55) & 0xff, image(150, 55) & 0xff) << "vertical line at x = 160";
        EXPECT_LT(image(170, 80) & 0xff, image(170, 75) & 0xff) << "horizontal line at y = 80";
        // The ink line over the picture: dark.
        const uint32_t inked = image(150, 100);
        EXPECT_LT((inked >> 16) & 0xff, 0x60u) << std::hex << inked;
        // The circle's cells (centres within 40 of 60, 60) take its owner's orange over the picture: red
        // gains on blue; a cell whose centre lies further out does not.
        const uint32_t covered = image(52, 70);
        const uint32_t uncovered = image(100, 110);
        EXPECT_EQ(uncovered, 0xd8c8a0u);
        EXPECT_GT(int((covered >> 16) & 0xff) - int(covered & 0xff),
                  int((uncovered >> 16) & 0xff) - int(uncovered & 0xff))
            << std::hex << covered;
        // The indicators along the top edge from the top-right corner leftwards: the host's links (yellow),
        // with the zoom indicator (cyan) before it away from zoom 100.
        const int top = kWindowY + kControlY + 6;
        const int right = kWindowX + kControlX + kControlW - 6;
        EXPECT_EQ(at(pixels, right, top), z == 100 ? 0xffff00u : 0x00ffffu);
        if (z != 100)
        {
            EXPECT_EQ(at(pixels, right - 12, top), 0xffff00u);
        }
    }
}
} // namespace
