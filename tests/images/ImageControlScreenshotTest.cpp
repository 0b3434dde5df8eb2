// Under a real OpenGL context: a map window's image control showing a 640 x 480 picture with a square
// grid, a mask that hides all but a revealed block, an ink stroke and two pointers, at zoom 100 and at zoom
// 200 about the same corner; and the pins of the map's links with what a click, a drag, a drop and the
// menu over a pin do. The pictures are written beside the build (image_control_100.png,
// image_control_200.png, image_pins_*.png) for a person to look at.
#include "controls/ControlsTestSupport.h"
#include "support/RenderFixtures.h"

#include "base/Session.h"
#include "content/AssetManager.h"
#include "images/ImageControl.h"
#include "images/ImageMenu.h"
#include "images/ImageStroke.h"
#include "images/ImageValue.h"
#include "images/PointerContainer.h"
#include "platform/FontRaster.h"
#include "platform/Messages.h"
#include "platform/Shell.h"
#include "protocol/NetManager.h"
#include "render/RenderFiles.h"
#include "windows/DragDataSeam.h"
#include "windows/RadialMenu.h"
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

        ASSERT_TRUE(openMapWindow("map", "<imagecontrol name='image'><bounds>10,10,500,360</bounds>"
                                         "<indicators availability='ia' locked='il' zoom='iz' shortcuts='is' "
                                         "loading='ig'/></imagecontrol>"));
    }
    // A window of the class (of the image control's XML) on the record "maps.one"; false when the class
    // cannot be read.
    bool openMapWindow(const std::string& name, const std::string& controlXml)
    {
        CDataNodePtr element = parseXmlText(
            ("<windowclass name='" + name + "'><sheetdata>" + controlXml + "</sheetdata></windowclass>")
                .c_str(),
            name + ".xml");
        if (!element)
            return false;
        CWindowClass::parseDefinition(element, 3003, name + ".xml");
        m_window = std::make_unique<CWindowInstance>(findWindowClassShared(name));
        m_window->m_rect = RECT{kWindowX, kWindowY, kWindowX + 520, kWindowY + 380};
        m_window->initialize(gCampaignRoot->findNodeByPath("maps.one", false), true);
        m_window->layoutControls(false);
        return true;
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
        return shootWindow(*m_window, kWidth, kHeight, kDesktop, fileName);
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

// A shortcut carried by a drag, as a list row or a chat link gives one.
class CShortcutDrag : public IDragDropData
{
public:
    std::string getType() const override { return "shortcut"; }
    bool getShortcut(std::string& className, std::string& recordPath) const override
    {
        className = "url";
        recordPath = "https://example.org/inn";
        return true;
    }
    int pushScriptObject(lua_State*) override { return 0; }
};

std::vector<std::string>& openedLinks()
{
    static std::vector<std::string> opened;
    return opened;
}

// The pins of a map's links: the link pin icon (the public one for a shared link) with its hotspot on the
// link's point, at the zoomed position but in the icon's own size, hidden with the links; a click on a pin
// opens its link, a pin's tooltip names the linked record, and the host moves pins, shares them with Shift
// and places new ones from dropped shortcuts.
TEST_F(ImageControlScreenshotTest, LinkPinsAreDrawnAtTheirLinksAndOpenThemWhenClicked)
{
    if (!m_ready)
        return;
    constexpr uint32_t kPin = 0xffe02020;
    constexpr uint32_t kPublicPin = 0xff20e020;
    gResourceTable.registerIcon("pin", makeSolidBitmap(8, 12, kPin));
    gResourceTable.registerIcon("pinpub", makeSolidBitmap(8, 12, kPublicPin));
    // The hotspot comes from the ruleset's image settings, the icons from the control's own definition.
    const int oldHotspotX = gAssetManager.m_shortcutHotSpotX;
    const int oldHotspotY = gAssetManager.m_shortcutHotSpotY;
    gAssetManager.m_shortcutHotSpotX = 4;
    gAssetManager.m_shortcutHotSpotY = 11;
    const bool opened = openMapWindow("pinmap", "<imagecontrol name='image'><bounds>10,10,500,360</bounds>"
                                                "<shortcut icon='pin' iconpublic='pinpub'/></imagecontrol>");
    gAssetManager.m_shortcutHotSpotX = oldHotspotX;
    gAssetManager.m_shortcutHotSpotY = oldHotspotY;
    ASSERT_TRUE(opened);
    CImageControl* map = control();
    ASSERT_NE(map, nullptr);
    m_image->addLink(-1, false, 140, 60, "url", "https://example.org/tower", true);
    m_image->addLink(-1, true, 300, 200, "url", "https://example.org/gate", true);

    // With the hotspot (4, 11) the 8 x 12 icon spans x - 4 .. x + 3 and y - 11 .. y about a link's point.
    auto pinMiddle = [](int imageX, int imageY, int zoom) {
        return UiPoint{screenX(imageX, zoom), screenY(imageY, zoom) - 5};
    };
    for (const int zoom : {100, 200})
    {
        SCOPED_TRACE(zoom);
        map->setViewpoint(0, 0, zoom);
        const std::vector<uint32_t> pixels = shoot(zoom == 100 ? "image_pins_100.png" : "image_pins_200.png");
        ASSERT_FALSE(pixels.empty());
        const UiPoint tower = pinMiddle(140, 60, zoom);
        EXPECT_EQ(at(pixels, tower.x, tower.y), kPin & 0xffffff);
        // The icon keeps its size: 8 wide whatever the zoom, its hotspot on the link's point.
        EXPECT_EQ(at(pixels, screenX(140, zoom) - 4, screenY(60, zoom) - 11), kPin & 0xffffff);
        EXPECT_EQ(at(pixels, screenX(140, zoom) + 3, screenY(60, zoom)), kPin & 0xffffff);
        EXPECT_EQ(at(pixels, screenX(140, zoom) + 4, screenY(60, zoom) - 5), 0xd8c8a0u);
        EXPECT_EQ(at(pixels, screenX(140, zoom) - 5, screenY(60, zoom) - 5), 0xd8c8a0u);
        if (zoom == 100)
        {
            const UiPoint gate = pinMiddle(300, 200, zoom);
            EXPECT_EQ(at(pixels, gate.x, gate.y), kPublicPin & 0xffffff);
        }
    }
    map->setViewpoint(0, 0, 100);

    // Which pin lies under a point.
    const struct
    {
        UiPoint point;
        const char* record;
    } hits[] = {
        {pinMiddle(140, 60, 100), "https://example.org/tower"},
        {{screenX(140, 100) - 4, screenY(60, 100) - 11}, "https://example.org/tower"},
        {{screenX(140, 100) + 4, screenY(60, 100)}, nullptr},
        {{screenX(140, 100), screenY(60, 100) + 1}, nullptr},
        {pinMiddle(300, 200, 100), "https://example.org/gate"},
    };
    for (const auto& hit : hits)
    {
        const CImageLink* link = map->findLinkAt(hit.point);
        EXPECT_EQ(link ? link->m_recordName : std::string("none"), hit.record ? hit.record : "none")
            << hit.point.x << "," << hit.point.y;
    }

    // A click on a pin opens its link; a click beside it opens nothing.
    openedLinks().clear();
    const qmplat::ShellOpener previousOpener = qmplat::setShellOpener(
        [](const std::string& target)
        {
            openedLinks().push_back(target);
            return true;
        });
    const UiPoint tower = pinMiddle(140, 60, 100);
    // Button messages as the mouse walk hands them to the control under the mouse that holds the capture.
    auto button = [&](int code, uint32_t keys, UiPoint point)
    {
        setCurrentMouseTarget(map);
        gCaptureTarget = map;
        map->onMouseButton(code, keys, point);
        gCaptureTarget = nullptr;
        setCurrentMouseTarget(nullptr);
    };
    auto click = [&](UiPoint point, uint32_t keys)
    {
        button(int(qmplat::kWmLButtonDown), qmplat::kMkLButton | keys, point);
        button(int(qmplat::kWmLButtonUp), keys, point);
    };
    click(tower, 0);
    click({tower.x + 40, tower.y}, 0);
    EXPECT_EQ(openedLinks(), (std::vector<std::string>{"https://example.org/tower"}));
    // On the host, Shift shares the link instead of opening it.
    click(tower, qmplat::kMkShift);
    EXPECT_EQ(openedLinks().size(), 1u);
    EXPECT_TRUE(m_image->getLinks()[0].m_public);

    // The host drags a pin: the link moves by the mouse's way at this zoom.
    map->setViewpoint(0, 0, 200);
    const UiPoint grab = pinMiddle(140, 60, 200);
    button(int(qmplat::kWmLButtonDown), qmplat::kMkLButton, grab);
    map->onDragStart(int(qmplat::kWmMouseMove), qmplat::kMkLButton, grab, grab);
    map->onDrag(int(qmplat::kWmMouseMove), qmplat::kMkLButton, grab, {grab.x + 40, grab.y - 20});
    map->onDrag(int(qmplat::kWmLButtonUp), 0, grab, {grab.x + 40, grab.y - 20});
    EXPECT_EQ(m_image->getLinks()[0].m_x, 160);
    EXPECT_EQ(m_image->getLinks()[0].m_y, 50);
    EXPECT_TRUE(openedLinks().size() == 1u) << "moving a pin does not open its link";

    // A dropped shortcut becomes a private link where it fell; with the links hidden it is refused.
    CShortcutDrag drag;
    EXPECT_EQ(map->onDrop(0, 0, {screenX(250, 200), screenY(50, 200)}, &drag), EMouseResult::Handled);
    ASSERT_EQ(m_image->getLinks().size(), 3u);
    EXPECT_EQ(m_image->getLinks()[2].m_x, 250);
    EXPECT_EQ(m_image->getLinks()[2].m_y, 50);
    EXPECT_FALSE(m_image->getLinks()[2].m_public);
    EXPECT_EQ(m_image->getLinks()[2].m_recordName, "https://example.org/inn");

    // A pin's tooltip: the linked record's field that its window class names, the class's own text, or
    // none for a class that is not registered (a web link) or a record without that field.
    CDataNodePtr classes = parseXmlText("<root><windowclass name='note'><datasource name='notes'/>"
                                        "<tooltip field='name'/></windowclass><windowclass name='handout'>"
                                        "<tooltip text='A handout'/></windowclass></root>",
                                        "notes.xml");
    ASSERT_TRUE(classes);
    for (CDataNodePtr windowClass = classes->getChild("windowclass"); windowClass;
         windowClass = classes->nextNamedChild())
        CWindowClass::parseDefinition(windowClass, 3003, "notes.xml");
    CDataBaseNode* inn =
        gCampaignRoot->findOrCreateNode("notes.inn.name", false, kValueString, nullptr, kNotifyDefault);
    ASSERT_NE(inn, nullptr);
    static_cast<CStringValue*>(inn->getValue())->setValue("The Drowned Inn", true);
    map->setViewpoint(0, 0, 100);
    m_image->addLink(-1, false, 400, 100, "note", "notes.inn", true);
    m_image->addLink(-1, false, 400, 200, "handout", "handouts.map", true);
    m_image->addLink(-1, false, 400, 300, "note", "notes.missing", true);
    const struct
    {
        int imageY;
        const char* tooltip;
    } tooltips[] = {{100, "The Drowned Inn"}, {200, "A handout"}, {300, nullptr}};
    for (const auto& expected : tooltips)
    {
        map->onHoverUpdate(pinMiddle(400, expected.imageY, 100));
        std::string text;
        int anchor = 0, alignment = 0;
        UiPoint offset;
        const bool shown = map->getTooltip(text, anchor, offset, alignment);
        EXPECT_EQ(shown ? text : std::string("none"), expected.tooltip ? expected.tooltip : "none");
    }
    map->onHoverUpdate(pinMiddle(250, 50, 100));
    std::string text;
    int anchor = 0, alignment = 0;
    UiPoint offset;
    EXPECT_FALSE(map->getTooltip(text, anchor, offset, alignment)) << "a web link has no window class";
    hideTooltip();

    // Links hidden: no pins are drawn and a click on one opens nothing.
    map->onMenuCommand(kImageMenuLinks);
    ASSERT_FALSE(map->areLinksShown());
    map->setViewpoint(0, 0, 100);
    const UiPoint gate = pinMiddle(300, 200, 100);
    const std::vector<uint32_t> hidden = shoot("image_pins_hidden.png");
    ASSERT_FALSE(hidden.empty());
    EXPECT_NE(at(hidden, gate.x, gate.y), kPublicPin & 0xffffff);
    click(gate, 0);
    EXPECT_EQ(openedLinks().size(), 1u);
    EXPECT_NE(map->onDrop(0, 0, {screenX(50, 100), screenY(50, 100)}, &drag), EMouseResult::Handled);
    EXPECT_EQ(m_image->getLinks().size(), 6u);
    qmplat::setShellOpener(previousOpener);

    // The host's menu over a pin (only while links are shown): share or unshare it, or delete it. Every
    // icon counts as registered, so that each item finds its place.
    setRadialIconLookup(
        [](const std::string&) -> CBitmap*
        {
            static CBitmap icon;
            return &icon;
        });
    map->onHoverUpdate(pinMiddle(160, 50, 100));
    std::unique_ptr<CRadialMenu> hiddenMenu(map->openRadialMenu());
    EXPECT_TRUE(!hiddenMenu || hiddenMenu->getSlotValue(5) != kImageMenuLinkPrivate);
    map->onMenuCommand(kImageMenuLinks);
    ASSERT_TRUE(map->areLinksShown());
    std::unique_ptr<CRadialMenu> menu(map->openRadialMenu());
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(m_image->getLinks()[0].m_public);
    EXPECT_EQ(menu->getSlotValue(5), kImageMenuLinkPrivate);
    EXPECT_EQ(menu->getSlotValue(4), kImageMenuAllLinksPrivate);
    auto* deleteMenu = reinterpret_cast<CRadialMenu*>(menu->getSlotValue(24 + 0));
    ASSERT_NE(deleteMenu, nullptr);
    EXPECT_EQ(deleteMenu->getSlotValue(6), kImageMenuDeleteLink);
    map->onMenuCommand(kImageMenuLinkPrivate);
    EXPECT_FALSE(m_image->getLinks()[0].m_public);
    EXPECT_TRUE(m_image->getLinks()[1].m_public) << "only the pin under the menu";
    menu.reset(map->openRadialMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getSlotValue(5), kImageMenuLinkPublic);
    map->onMenuCommand(kImageMenuDeleteLink);
    ASSERT_EQ(m_image->getLinks().size(), 5u);
    EXPECT_EQ(m_image->getLinks()[0].m_recordName, "https://example.org/gate");
    // A command without a pin under the menu deletes nothing.
    map->onMenuCommand(kImageMenuDeleteLink);
    EXPECT_EQ(m_image->getLinks().size(), 5u);
    setRadialIconLookup(nullptr);
}
} // namespace
