// Under a real OpenGL context: a radial menu with labels, one with an open sub-menu, and text and icon
// widgets on a framed panel, drawn through the device core; the picture is written beside the build
// for a person to look at, and a few pixels are checked.
#include "support/RenderFixtures.h"
#include "support/SeamRecorders.h"

#include "app/WindowProc.h"
#include "content/AssetManager.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/TextState.h"
#include "render/Widget.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/MouseTargetHost.h"
#include "windows/RadialMenu.h"

#include "support/TestSupport.h"

#include <FreeImage.h>

#include <cstring>
#include <optional>

#include <cmath>

namespace
{
// A round icon: a filled disc of the colour with a white rim, transparent outside.
std::shared_ptr<CBitmap> makeDisc(int size, uint32_t argb)
{
    auto bitmap = std::make_shared<CBitmap>();
    if (!bitmap->create(size, size, false, false) || !bitmap->lock())
        return nullptr;
    // Distances run from the middle of the pixel grid, so the disc is symmetrical. For size 32 the
    // centre is 15.5: pixels up to 13.5 away take the colour, those up to 15.5 the white rim, and
    // the corners stay 0, fully transparent.
    const float centre = (size - 1) / 2.0f;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const float d = std::hypot(x - centre, y - centre);
            uint32_t word = 0;
            if (d <= centre - 2)
                word = argb;
            else if (d <= centre)
                word = 0xffffffff;
            bitmap->setPixel(x, y, word);
        }
    bitmap->unlock();
    return bitmap;
}

// Drag data that exists for its display text, which the overlay pass paints at the cursor. It
// pushes nothing to Lua and so returns 0.
class CLabelDrag : public IDragDropData
{
public:
    std::string getType() const override { return "string"; }
    std::string getDisplayText() const override { return "Longsword of flames"; }
    int pushScriptObject(lua_State*) override { return 0; }
};

class CTooltipTarget : public IMouseTarget
{
public:
    bool getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment) override
    {
        // The text is long enough to need more than one line at the wrap width of 220 set in the
        // test. With a target of 640 x 480, the offset of -10, -10 puts the tooltip's right and
        // bottom edges at 630 and 470.
        text = "A tooltip wrapped at the wrap width of the tooltip element";
        anchorMode = 2;
        offset = {-10, -10};
        alignment = 20;
        return true;
    }
};

// A container with no window behind it: a redraw request does nothing, because the test paints the
// widgets itself with one drawWidgets call.
class COwnerPanel : public CWidgetContainer
{
public:
    void ownerRedraw() override {}
};

class RadialMenuScreenshotTest : public CGlFixture
{
protected:
    void SetUp() override
    {
        CGlFixture::SetUp();
        // A plain return from SetUp does not stop GoogleTest from running the test body, so the
        // test checks m_ready again. TearDown runs in this case too and must cope with nothing
        // having been registered.
        if (!m_ready)
            return;
        CLogCapture quiet; // the fallback face is reported when the named file is missing
        auto font = std::make_shared<CTextState>();
        SLogFont logFont;
        logFont.faceName = "DejaVu Sans";
        ASSERT_TRUE(font->createFromSystemFont("dejavu-not-shipped.ttf", logFont, 14));
        font->setColor(0xffffffff);
        gAssetManager.registerFont("mini_name", font);
        auto title = std::make_shared<CTextState>();
        ASSERT_TRUE(title->createFromSystemFont("dejavu-not-shipped.ttf", logFont, 18));
        title->setColor(0xffffe080);
        gAssetManager.registerFont("title", title);
        // The same font object is registered under two names, so TearDown has to clear both to let
        // go of it.
        gAssetManager.registerFont("draglabel", title);
        const std::pair<const char*, uint32_t> icons[] = {
            {"menuhub", 0xff606060}, {"menuback", 0xff404040}, {"red", 0xffd03030},    {"green", 0xff30b040},
            {"blue", 0xff3050e0},    {"gold", 0xffe0b020},     {"purple", 0xff9040c0}, {"cyan", 0xff20c0c0},
        };
        // The name is a plain character pointer; comparing it with a std::string compares the text
        // and not the addresses. The hub disc is 20 pixels wide, the other icons 32.
        for (const auto& [name, colour] : icons)
            gAssetManager.registerIcon(name, makeDisc(name == std::string("menuhub") ? 20 : 32, colour));
        gAssetManager.registerFrame("mini_name", makeTestFrame("mini_name", 0xffc0a060, 0xe0202020));
        gAssetManager.registerFrame("panel", makeTestFrame("panel", 0xff8090a0, 0xff283038));
        m_inputHost.emplace();
        // The test draws one whole frame by itself, so requests to invalidate the screen are
        // swallowed.
        m_inputHost->onInvalidateAll = [] {};
        m_inputHost->onInvalidateRect = [](const RECT&) {};
        // The button is reported as held down, which trackMouse needs before it opens a sub-menu.
        setRadialButtonState([] { return true; });
    }
    void TearDown() override
    {
        // The asset manager, the cursor and the mouse state are global and outlive the fixture.
        // Whatever the test put there is taken out again, so that later tests do not find these
        // icons, fonts, frames or the drag label.
        for (const char* name : {"menuhub", "menuback", "red", "green", "blue", "gold", "purple", "cyan"})
            gAssetManager.registerIcon(name, nullptr);
        gAssetManager.registerFont("mini_name", nullptr);
        gAssetManager.registerFont("title", nullptr);
        gAssetManager.registerFont("draglabel", nullptr);
        mouseCursor().clearDragData();
        resetMouseState();
        gAssetManager.registerFrame("mini_name", nullptr);
        gAssetManager.registerFrame("panel", nullptr);
        m_inputHost.reset();
        setRadialButtonState(nullptr);
        mouseCursor().setPosition(0, 0);
        CGlFixture::TearDown();
    }

    // Optional, so that the recorder starts in SetUp after the base fixture and ends in TearDown
    // before it, instead of living as long as the fixture object.
    std::optional<CInputHostRecorder> m_inputHost;
};

TEST_F(RadialMenuScreenshotTest, MenusAndWidgetsLookRight)
{
    if (!m_ready)
        return;
    // A top menu with four items and the mouse over the right one.
    CRadialMenu plain;
    plain.setItem(kRadialUp, "red", 1, "Delete", 0, false);
    plain.setItem(kRadialRight, "green", 2, "Share with all", 0, false);
    plain.setItem(kRadialDown, "blue", 3, "Lock", 0, false);
    plain.setItem(kRadialLeft, "gold", 4, "Bring to front", 0, false);
    // A menu whose up-right slot is a sub-menu, opened, with the mouse over its first item.
    CRadialMenu nested;
    nested.setItem(kRadialLeft, "gold", 4, "Close", 0, false);
    nested.setItem(kRadialDown, "blue", 3, "Minimize", 0, false);
    // The up-right slot lies at (56, -56), so the sub-menu is centred on (486, 264) when the
    // parent is at (430, 320). Its back slot is the opposite one, at (-56, 56) from there, which
    // leads back to (430, 320).
    CRadialMenu* sub = nested.addSubmenu(kRadialUpRight, "purple", "Colours", false);
    ASSERT_NE(sub, nullptr);
    sub->setItem(kRadialUp, "red", 11, "Red token", 0, false);
    sub->setItem(kRadialRight, "cyan", 12, "Cyan token", 0, false);
    sub->setItem(kRadialUpLeft, "green", 13, "Green token", 0, false);
    const UiPoint nestedCentre{430, 320};
    nested.trackMouse(nestedCentre, {nestedCentre.x + 56, nestedCentre.y - 56});
    ASSERT_EQ(nested.getOpenSubmenu(), sub);

    COwnerPanel panel;
    CTextWidget* text = panel.createTextWidget();
    text->setFontByName("title");
    text->setText("Widgets on a frame");
    text->setPlacement(kWidgetTop, 0, 24);
    CTextWidget* framed = panel.createTextWidget();
    framed->setFontByName("mini_name");
    framed->setText("framed label");
    framed->frame().setName("mini_name");
    framed->frame().setOffset(RECT{7, 0, 7, 0});
    CBitmapWidget* icon = panel.createBitmapWidget();
    icon->setBitmapByName("green");
    // Measured from the bottom right corner of panelRect: 280 - 24 = 256 and 180 - 24 = 156, the
    // pixel tested at the end.
    icon->setPlacement(kWidgetBottom | kWidgetRight, -24, -24);
    CBitmapWidget* cropped = panel.createBitmapWidget();
    cropped->setBitmapByName("red");
    // Half the width of the 32 pixel icon at its full height, so with cropping on the disc must
    // look cut and not squeezed. The blue icon below has a reduced size without cropping, for
    // comparison.
    cropped->setExplicitSize(true, 16, 32);
    cropped->setCrop(true, kWidgetLeft);
    cropped->setPlacement(kWidgetBottom | kWidgetLeft, 24, -24);
    CBitmapWidget* small = panel.createBitmapWidget();
    small->setBitmapByName("blue");
    small->setExplicitSize(true, 16, 16);
    small->setPlacement(kWidgetRadial, 40, 12);

    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    ASSERT_NE(g, nullptr);
    // drawRectangle takes red and blue in the opposite order to the bitmap words: 0xff403020 here
    // is read back as 0x203040.
    g->drawRectangle(0, 0, 640, 480, 0xff403020, true);
    const RECT panelRect{20, 20, 280, 180};
    CFrame panelFrame;
    panelFrame.setName("panel");
    panelFrame.draw(*g, panelRect, 0xffffffff);
    panel.drawWidgets(*g, panelRect, nullptr);
    // A menu picks the label to show from the cursor position at the time it is drawn, so the
    // cursor is moved before each of the two draw calls. Here it is on the right slot, 80 units
    // from the centre.
    mouseCursor().setPosition(150 + 80, 330);
    plain.draw(*g, 150, 330);
    // The sub-menu's centre (486, 264) plus its up slot (0, -80) gives (486, 184).
    mouseCursor().setPosition(nestedCentre.x + 56, nestedCentre.y - 56 - 80);
    nested.draw(*g, nestedCentre.x, nestedCentre.y);

    // The overlays: a tooltip anchored 10 units from the bottom right, a drag label at the cursor.
    STooltipStyle style;
    style.fontName = "mini_name";
    style.frameName = "mini_name";
    style.frameOffset = RECT{6, 4, 6, 4};
    style.wrapWidth = 220;
    setTooltipStyle(style);
    CTooltipTarget target;
    target.m_rect = RECT{0, 0, 640, 480};
    addTopLevelMouseTarget(&target);
    setCurrentMouseTarget(&target);
    // The target has to be registered and current before this. showTooltip is then called
    // directly, so the test does not wait for the timer to run out.
    startTooltipTimer();
    showTooltip();
    ASSERT_TRUE(isTooltipShown());
    // The cursor takes ownership of the drag data. It is moved only after both menus are drawn, so
    // their labels are not affected, and the overlays come last to lie on top of everything else.
    mouseCursor().setDragData(std::make_unique<CLabelDrag>());
    mouseCursor().setPosition(560, 80);
    drawInputOverlays(*g);
    gDXCore.endFrame();

    const std::vector<uint32_t> pixels = readPresented(640, 480);
    savePng(pixels, 640, 480, std::string(QM_BINARY_DIR) + "/radial_menu_widgets.png");
    // The picture is stored row by row, 640 pixels each. The mask drops alpha, so the expected
    // values are plain red, green and blue.
    auto at = [&](int x, int y) { return pixels[size_t(y) * 640 + x] & 0xffffff; };
    EXPECT_EQ(at(150, 250), 0xd03030u);           // the up item of the top menu
    // 12 pixels below the slot's centre is clear of the label but still inside the coloured part
    // of the disc, which reaches 13.5 pixels before the white rim starts.
    EXPECT_EQ(at(150 + 80, 330 + 12), 0x30b040u); // its right item, below the label box
    EXPECT_EQ(at(nestedCentre.x + 56, nestedCentre.y - 56 - 80), 0xd03030u); // the sub-menu's up item
    EXPECT_EQ(at(nestedCentre.x, nestedCentre.y), 0x404040u); // its back slot, on the parent centre
    EXPECT_EQ(at(256, 156), 0x30b040u);                       // the icon widget near the panel's bottom right
    EXPECT_EQ(at(5, 5), 0x203040u);                           // the background
    const RECT tip = getTooltipRect();
    EXPECT_EQ(tip.right, 630);
    EXPECT_EQ(tip.bottom, 470);
    // One pixel in from the corner is still on the frame's border, so this is the border colour
    // given to makeTestFrame and not the dark fill.
    EXPECT_EQ(at(tip.left + 1, tip.top + 1), 0xc0a060u); // the tooltip's frame
}
} // namespace
