// Widgets: placement, drawing on the recording backend, the owner's and the widgets' script functions,
// and the weak handle that keeps script functions of a destroyed widget harmless.
#include "support/RenderFixtures.h"

#include "content/AssetManager.h"
#include "script/ScriptBase.h"
#include "script/ScriptEngine.h"
#include "render/Graphics.h"
#include "render/TextState.h"
#include "render/Widget.h"
#include "support/ScriptRunSupport.h"
#include "support/TestSupport.h"

#include <lua.hpp>

using qmplat::ERecordedKind;
using qmplat::SRecordedDraw;

namespace
{
// A glyph file whose characters 32-255 are all 10 by 12 with no spacing.
std::string makeWideFont()
{
    // Four zero bytes come first, then one record per code: the code itself, width 10, height 12
    // and 10 * 12 = 120 bytes of 255.
    std::string out(4, '\0');
    // The counter is an int because a char could not reach 256, so the loop would not end.
    for (int code = 32; code < 256; ++code)
    {
        out.push_back(char(code));
        out.push_back(char(10));
        out.push_back(char(12));
        out.append(120, char(255));
    }
    return out;
}

// Smallest owner that is both a script object and a widget container, so the tests can drive
// widgets from C++ and from Lua through the same object. It joins the two bases by passing itself
// to the container as script owner and forwarding the registration hooks.
class CTestOwner : public CScriptBase, public CWidgetContainer
{
public:
    CTestOwner() : CScriptBase("testowner") { setScriptOwner(this); }
    // Widgets go first, while the owner's script object still exists. Both calls sit in this
    // destructor rather than being left to the bases, because the overrides below are no longer
    // reached once its body has ended.
    ~CTestOwner() override
    {
        destroyAllWidgets();
        destroyScriptObject();
    }
    // The qualified call picks the container's version; an unqualified one would call this
    // override again without end. Through it a script gets functions such as owner.addTextWidget.
    void registerScriptMethods(lua_State* L) override { CWidgetContainer::registerScriptMethods(L); }
    void unregisterScriptMethods(lua_State* L) override { CWidgetContainer::unregisterScriptMethods(L); }
    // Counts the redraw requests, so a test can tell that changes made by a script reached the
    // owner.
    void ownerRedraw() override { ++redraws; }
    int redraws = 0;
};

// Adds a known font, a known icon and an owner to the recording backend. The owner is a member, so
// it is destroyed after TearDown has run, together with the widgets it still holds.
class WidgetTest : public CRecordingFixture
{
protected:
    void SetUp() override
    {
        CRecordingFixture::SetUp();
        auto font = std::make_shared<CTextState>();
        ASSERT_TRUE(font->loadGlyphBytes(makeWideFont()));
        // A colour unlikely to appear by chance: the ellipsis test expects it on each glyph, as
        // proof that a text widget without its own colour takes the font's.
        font->setColor(0xff102030);
        gAssetManager.registerFont("wide", font);
        auto icon = std::make_shared<CBitmap>();
        ASSERT_TRUE(icon->create(32, 32, false, false));
        gAssetManager.registerIcon("star", icon);
    }
    void TearDown() override
    {
        // The asset manager is global, so what SetUp registered has to be taken out again or it
        // would carry over into later tests.
        gAssetManager.registerFont("wide", nullptr);
        gAssetManager.registerIcon("star", nullptr);
        CRecordingFixture::TearDown();
    }
    CTestOwner owner;
};

// Checks that a position name picks a point of the owner rectangle and that the widget is centred
// on it, then moved by the offset. For "leftright" with 5, -3 the right edge wins: the centre is
// (100 + 5, 25 - 3) = (105, 22), so a 20 by 10 widget covers {95, 17, 115, 27}.
TEST_F(WidgetTest, PlacementTable)
{
    struct SCase
    {
        const char* position;
        int x, y;
        RECT expected;
    };
    const RECT ownerRect{0, 0, 100, 50};
    const SCase cases[] = {
        {"topleft", 0, 0, {-10, -5, 10, 5}},      {"", 0, 0, {40, 20, 60, 30}},
        {"bottomright", 0, 0, {90, 45, 110, 55}}, {"topbottom", 0, 0, {40, 45, 60, 55}},
        {"leftright", 5, -3, {95, 17, 115, 27}},  {"top", 0, 2, {40, -3, 60, 7}},
    };
    auto* widget = owner.createBitmapWidget();
    widget->setExplicitSize(true, 20, 10);
    for (const SCase& c : cases)
    {
        widget->setPlacement(parseWidgetPosition(c.position), c.x, c.y);
        EXPECT_EQ(widget->placeRect(ownerRect, 20, 10), c.expected) << c.position;
        // The left and top edges belong to the widget, the right edge does not, as is usual for a
        // RECT.
        EXPECT_TRUE(widget->containsPoint(c.expected.left, c.expected.top, ownerRect)) << c.position;
        EXPECT_FALSE(widget->containsPoint(c.expected.right, c.expected.top, ownerRect)) << c.position;
    }
    // Pins the numeric value of the combined flags, so renumbering them is noticed here.
    EXPECT_EQ(parseWidgetPosition("bottomright"), 12);

    struct SRadial
    {
        int radius, angle, x, y;
    };
    // Angles run clockwise from the top with 100 to the full turn, and y grows downwards: 25 is to
    // the right, 50 below, 75 to the left.
    const SRadial radial[] = {{40, 25, 40, 0}, {40, 50, 0, 40}, {40, 0, 0, -40}, {40, 75, -40, 0}};
    for (const SRadial& r : radial)
    {
        // With the radial flag the two numbers are radius and angle. They are turned into a plain
        // offset at once, which is why the flags read back as 0, the owner's centre.
        widget->setPlacement(kWidgetRadial, r.radius, r.angle);
        EXPECT_EQ(widget->getPositionFlags(), 0);
        EXPECT_EQ(widget->getOffsetX(), r.x) << r.angle;
        EXPECT_EQ(widget->getOffsetY(), r.y) << r.angle;
    }
    widget->setVisible(false);
    EXPECT_FALSE(widget->containsPoint(50, 25, ownerRect));
}

// Both widgets share name, size and place, so the list order alone decides which one a lookup
// returns.
TEST_F(WidgetTest, WidgetAtFindsFirstInListOrderAfterReordering)
{
    auto* first = owner.createBitmapWidget();
    auto* second = owner.createBitmapWidget();
    first->setExplicitSize(true, 20, 20);
    second->setExplicitSize(true, 20, 20);
    first->setName("same");
    second->setName("same");
    const RECT ownerRect{0, 0, 100, 100};
    // Moves the widget to the end of the list: first, second becomes second, first. Both lookups
    // search from the start and so now return second.
    owner.bringToFront(first);
    EXPECT_EQ(owner.widgets().back(), first);
    EXPECT_EQ(owner.widgetAt(50, 50, ownerRect), second);
    EXPECT_EQ(owner.findWidgetByName("same"), second);
    EXPECT_EQ(owner.findWidgetByName("other"), nullptr);
    owner.setHoveredWidget(second);
    // Removing a widget also clears the hover pointer to it, which would otherwise dangle after
    // the delete below. The container gives up ownership here without deleting, so the test has
    // to.
    owner.removeWidget(second);
    EXPECT_EQ(owner.getHoveredWidget(), nullptr);
    delete second;
}

// Draws a 32 by 32 icon in a 16 by 16 widget, first cropped and then scaled, and reads the source
// rectangle and the corners from the recorded sprite.
TEST_F(WidgetTest, CroppedAndScaledIconDrawing)
{
    CBitmap target;
    ASSERT_TRUE(target.createRenderTarget(200, 200));
    CGraphics* graphics = target.GetGraphics();
    ASSERT_TRUE(graphics);
    auto* widget = owner.createBitmapWidget();
    widget->setBitmapByName("star");
    widget->setExplicitSize(true, 16, 16);
    // The crop position tells which part of the icon is kept. "right" names no vertical edge, so
    // the rows are centred: (32 - 16) / 2 = 8.
    widget->setCrop(true, parseWidgetPosition("right"));
    // The log is emptied before each draw so that the sprite counted below comes from that draw
    // alone.
    m_device->clearLog();
    widget->draw(*graphics, RECT{0, 0, 100, 100}, nullptr);
    std::vector<SRecordedDraw> drawn = sprites();
    ASSERT_EQ(drawn.size(), 1u);
    // Columns 16 to 31 and rows 8 to 23 of the icon, at full size.
    EXPECT_FLOAT_EQ(drawn[0].source[0], 16);
    EXPECT_FLOAT_EQ(drawn[0].source[1], 8);
    EXPECT_FLOAT_EQ(drawn[0].source[2], 32);
    EXPECT_FLOAT_EQ(drawn[0].source[3], 24);
    // The widget has the default centred placement: (100 - 16) / 2 = 42.
    EXPECT_FLOAT_EQ(drawn[0].corners[0], 42);
    EXPECT_FLOAT_EQ(drawn[0].corners[1], 42);

    // Near edge across, far edge down: columns 0 to 15, rows 16 to 31.
    widget->setCrop(true, parseWidgetPosition("bottomleft"));
    m_device->clearLog();
    widget->draw(*graphics, RECT{0, 0, 100, 100}, nullptr);
    drawn = sprites();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_FLOAT_EQ(drawn[0].source[0], 0);
    EXPECT_FLOAT_EQ(drawn[0].source[1], 16);

    widget->setCrop(false);
    m_device->clearLog();
    widget->draw(*graphics, RECT{0, 0, 100, 100}, nullptr);
    drawn = sprites();
    ASSERT_EQ(drawn.size(), 1u);
    // Half size: the whole icon onto 16 by 16.
    EXPECT_FLOAT_EQ(drawn[0].corners[4] - drawn[0].corners[0], 16);
    target.releaseGraphics();
}

// Follows the cached picture that scaled drawing makes: built on first use, reused while nothing
// changes, dropped by invalidate or releaseDeviceObjects, and not retried on each frame after a
// failure.
TEST_F(WidgetTest, ScaledDrawingKeepsPictureUntilInvalidated)
{
    CBitmap target;
    ASSERT_TRUE(target.createRenderTarget(200, 200));
    CGraphics* graphics = target.GetGraphics();
    auto* widget = owner.createBitmapWidget();
    widget->setBitmapByName("star");
    widget->frame().setOffset(RECT{2, 2, 2, 2});
    widget->setPlacement(kWidgetTop | kWidgetLeft, 10, 10);
    widget->drawScaled(*graphics, RECT{0, 0, 100, 100}, 0.5f, nullptr);
    const CBitmap* picture = widget->getCachedPicture();
    ASSERT_NE(picture, nullptr);
    // The picture is made at full size, not at the 0.5 of the drawing: 32 for the icon plus a
    // frame offset of 2 on either side.
    EXPECT_EQ(picture->getWidth(), 36);
    EXPECT_EQ(picture->getHeight(), 36);
    widget->drawScaled(*graphics, RECT{0, 0, 100, 100}, 0.5f, nullptr);
    // The same address means that the second draw reused the picture.
    EXPECT_EQ(widget->getCachedPicture(), picture);
    widget->setColor(true, 0xff00ff00);
    widget->invalidate();
    EXPECT_EQ(widget->getCachedPicture(), nullptr);
    widget->drawScaled(*graphics, RECT{0, 0, 100, 100}, 0.5f, nullptr);
    // Compared with null and not with the old address, since a new picture may be allocated where
    // the old one was.
    EXPECT_NE(widget->getCachedPicture(), nullptr);
    widget->releaseDeviceObjects();
    EXPECT_EQ(widget->getCachedPicture(), nullptr);

    // A picture too large to make used to be tried, and its failure logged, on every frame.
    CLogCapture log;
    widget->setExplicitSize(true, 100000, 10);
    widget->invalidate();
    for (int frame = 0; frame < 3; ++frame)
        widget->drawScaled(*graphics, RECT{0, 0, 100, 100}, 0.5f, nullptr);
    EXPECT_EQ(widget->getCachedPicture(), nullptr);
    // Three frames give one line: the failure is remembered until the next invalidate, after which
    // one more attempt is made and logged.
    EXPECT_EQ(log.lines().size(), 1u);
    log.clear();
    widget->invalidate();
    widget->drawScaled(*graphics, RECT{0, 0, 100, 100}, 0.5f, nullptr);
    EXPECT_EQ(log.lines().size(), 1u);
    target.releaseGraphics();
}

TEST_F(WidgetTest, TextWidgetCutsWithEllipsisWithinMaximumWidth)
{
    CBitmap target;
    ASSERT_TRUE(target.createRenderTarget(200, 200));
    CGraphics* graphics = target.GetGraphics();
    auto* widget = owner.createTextWidget();
    widget->setFontByName("wide");
    widget->setText("abcdefgh"); // 80 wide
    int width = 0;
    int height = 0;
    widget->getContentSize(width, height);
    EXPECT_EQ(width, 80);
    EXPECT_EQ(height, 12);
    widget->setMaxWidth(50);
    // The limit leaves room for two letters and three dots, 2 * 10 + 3 * 10 = 50, so the reported
    // width is that of the shortened text.
    widget->getContentSize(width, height);
    EXPECT_EQ(width, 50);
    m_device->clearLog();
    // The widget is centred on the owner's corner, so an offset of half its 50 by 12 size brings
    // its top left corner to (0, 0) and keeps the glyphs inside the target.
    widget->setPlacement(kWidgetTop | kWidgetLeft, 25, 6);
    widget->draw(*graphics, RECT{0, 0, 100, 100}, nullptr);
    float right = 0;
    // Starts beyond the 200 pixel target so that the first glyph replaces it.
    float left = 1000;
    for (const SRecordedDraw& d : sprites())
    {
        left = std::min(left, d.corners[0]);
        right = std::max(right, d.corners[4]);
        EXPECT_EQ(d.argb, 0xff102030u);
    }
    // "ab" and "..." from x = 0: five glyphs of 10.
    EXPECT_EQ(sprites().size(), 5u);
    EXPECT_LE(right - left, 50.0f);
    target.releaseGraphics();
}

// The widget kept the icon's address from when its name was set: a portrait icon dropped with its
// identity left the widget drawing a freed bitmap. The icon is found by name when it is used.
TEST_F(WidgetTest, PortraitIconDroppedAndMadeAgainIsFollowed)
{
    auto portrait = std::make_shared<CBitmap>();
    ASSERT_TRUE(portrait->create(16, 16, false, false));
    gAssetManager.registerIcon("portrait_ann_chat", portrait);
    CBitmapWidget* widget = owner.createBitmapWidget();
    widget->setBitmapByName("portrait_ann_chat");
    int width = 0;
    int height = 0;
    widget->getContentSize(width, height);
    EXPECT_EQ(width, 16);

    // The test lets go of its own reference first; otherwise the bitmap would outlive its
    // registration and a stale pointer in the widget would go unnoticed.
    portrait.reset();
    gAssetManager.registerIcon("portrait_ann_chat", nullptr);
    widget->getContentSize(width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(widget->getIcon(), nullptr);

    // The size differs from the first icon's, so a width kept from before would show up as 16.
    auto again = std::make_shared<CBitmap>();
    ASSERT_TRUE(again->create(24, 24, false, false));
    gAssetManager.registerIcon("portrait_ann_chat", again);
    widget->getContentSize(width, height);
    EXPECT_EQ(width, 24);
    EXPECT_EQ(widget->getIcon(), again.get());
    // TearDown takes out just the font and icon made in SetUp, so this name has to be removed
    // here.
    gAssetManager.registerIcon("portrait_ann_chat", nullptr);
}

// Three names are missing but two warnings are expected: an absent icon whose name starts with
// "portrait_" is not reported.
TEST_F(WidgetTest, MissingResourcesLogWarnings)
{
    CLogCapture capture;
    auto* icon = owner.createBitmapWidget();
    icon->setBitmapByName("nothing");
    icon->setBitmapByName("portrait_someone");
    auto* text = owner.createTextWidget();
    text->setFontByName("nofont");
    EXPECT_EQ(capture.lines().size(), 2u);
    EXPECT_TRUE(capture.contains("bitmapwidget: Logical icon (nothing) does not exist"));
    EXPECT_TRUE(capture.contains("textwidget: Logical font (nofont) does not exist"));
}

// Adds a Lua state and an environment table in which the scripts run, with the test owner visible
// to them as "owner". Values a script assigns land in that table, where the test reads them back.
class WidgetScriptTest : public WidgetTest
{
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        oldDataDir = gDataDir;
        // The data directory is a global, so its old value is kept and put back in TearDown;
        // meanwhile it points to a temporary directory.
        gDataDir = dir.path();
        createScriptState();
        L = gScriptState;
        lua_newtable(L);
        setSandboxMetatable(L);
        // The table stays on the Lua stack for the whole test and is addressed by this absolute
        // index, which holds however much is pushed above it.
        env = lua_gettop(L);
        owner.pushScriptObject();
        lua_setfield(L, env, "owner");
    }
    void TearDown() override
    {
        // The owner outlives the Lua state, so its widgets and its script object must let go of
        // the state before it is closed. The owner's destructor makes the same two calls later,
        // when nothing is left to destroy.
        owner.destroyAllWidgets();
        owner.destroyScriptObject();
        closeScriptState();
        gDataDir = oldDataDir;
        WidgetTest::TearDown();
    }
    // Returns an empty string on success and the error text otherwise, so tests compare with "" or
    // search the message.
    std::string run(const std::string& text) { return runScriptIn(L, text, env); }
    std::string value(const char* name) { return scriptFieldText(L, env, name); }

    CTempDir dir;
    std::string oldDataDir;
    lua_State* L = nullptr;
    int env = 0;
};

TEST_F(WidgetScriptTest, MethodsFromLua)
{
    // The functions are called with a dot, so no self is passed: each one is already bound to its
    // widget or owner.
    ASSERT_EQ(run("t = owner.addTextWidget('wide', 'abc')\n"
                  "w, h = t.getSize()\n"
                  "t.setPosition('bottomright', 3.7, -2)\n"
                  "pos, x, y = t.getPosition()\n"
                  "t.setName('label'); t.setTooltipText('tip')\n"
                  "found = owner.findWidget('label') == t\n"
                  "missing = owner.findWidget('none')\n"
                  "b = owner.addBitmapWidget('star')\n"
                  "b.setSize(16, 16, 'right')\n"
                  "bw, bh = b.getSize()\n"
                  "b.setRadialPosition(40, 50)\n"
                  "ox, oy = b.getOffset()\n"
                  "list = owner.getWidgets()\n"
                  "count = #list; firstIsText = list[1] == t\n"
                  "t.setVisible(false); visible = t.isVisible()\n"
                  "text = t.getText(); tip = t.getTooltipText()\n"
                  "b.setColor('#80ff0000'); b.setFrame('none', 1, 2, 3, 4)\n"
                  "iconName = b.getBitmapName()\n"),
              "");
    // "abc" is 3 * 10 = 30 wide, 3.7 loses its fraction, and radius 40 at angle 50 points straight
    // down, giving the offset 0, 40.
    const std::pair<const char*, const char*> expected[] = {
        {"w", "30"},
        {"h", "12"},
        {"pos", "bottomright"},
        {"x", "3"},
        {"y", "-2"},
        {"found", "true"},
        {"missing", "nil"},
        {"bw", "16"},
        {"bh", "16"},
        {"ox", "0"},
        {"oy", "40"},
        {"count", "2"},
        {"firstIsText", "true"},
        {"visible", "false"},
        {"text", "abc"},
        {"tip", "tip"},
        {"iconName", "star"},
    };
    for (const auto& [name, text] : expected)
        EXPECT_EQ(value(name), text) << name;
    ASSERT_EQ(owner.widgets().size(), 2u);
    CWidgetBase* icon = owner.widgets()[1];
    EXPECT_TRUE(icon->hasColor());
    EXPECT_EQ(icon->getColor(), 0x80ff0000u);
    EXPECT_EQ(icon->frame().getOffset(), (RECT{1, 2, 3, 4}));
    // Checks that script changes asked for a redraw at all; the exact number is left open.
    EXPECT_GT(owner.redraws, 0);

    // From here on the calls are wrong on purpose: a missing or mistyped argument must come back
    // as a script error.
    EXPECT_NE(run("owner.findWidget()").find("findWidget: Missing parameter"), std::string::npos);
    EXPECT_NE(run("t.setVisible()").find("setVisible: Missing parameter"), std::string::npos);
    EXPECT_NE(run("t.setPosition('top', 'x', 1)"), "");
    EXPECT_NE(run("owner.addBitmapWidget({})"), "");
}

// Numbers beyond int's range were converted unchecked (undefined; in practice INT_MIN, which overflowed
// when the widget was placed): they are clamped, and NaN counts as 0.
TEST_F(WidgetScriptTest, HugeAndNanNumbersAreClamped)
{
    // 0/0 is NaN in Lua. It compares false with both limits, so clamping by comparison alone would
    // not settle it.
    ASSERT_EQ(run("t = owner.addTextWidget('wide', 'abc')\n"
                  "t.setPosition('top', 1e300, -1e300)\n"
                  "pos, x, y = t.getPosition()\n"
                  "b = owner.addBitmapWidget('star')\n"
                  "b.setSize(0/0, 1e12)\n"
                  "bw, bh = b.getSize()\n"),
              "");
    // The limit is 1048576, or 2^20, in either direction, far enough inside int's range for later
    // sums with rectangle edges.
    EXPECT_EQ(value("x"), "1048576");
    EXPECT_EQ(value("y"), "-1048576");
    EXPECT_EQ(value("bw"), "0");
    EXPECT_EQ(value("bh"), "1048576");
}

// A widget's "__gc" used to be "destroy" itself: a face collected after its widget was gone deleted it
// again. Through the weak handle every kept function does nothing once the widget is destroyed.
TEST_F(WidgetScriptTest, FunctionsOfDestroyedWidgetDoNothing)
{
    // The functions are saved in variables before the widget goes, then called again afterwards; a
    // getter returns nil instead of a text.
    ASSERT_EQ(run("t = owner.addTextWidget('wide', 'abc')\n"
                  "destroy = t.destroy; gc = t.__gc; getText = t.getText; setText = t.setText\n"
                  "t.destroy()\n"
                  "destroy(); gc(); setText('x'); afterText = getText()\n"),
              "");
    EXPECT_EQ(value("afterText"), "nil");
    EXPECT_TRUE(owner.widgets().empty());

    // Destroyed from the owner's side (the control goes away): the same.
    ASSERT_EQ(run("b = owner.addBitmapWidget('star'); bgc = b.__gc; bname = b.getBitmapName"), "");
    owner.destroyAllWidgets();
    ASSERT_EQ(run("bgc(); n = bname(); b = nil"), "");
    EXPECT_EQ(value("n"), "nil");
    // Forces a full collection so that the face dropped by "b = nil" is finalized now, after its
    // widget has already been deleted.
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_TRUE(owner.widgets().empty());

    // A face torn down while its widget lives (by whoever tears faces down) also lets go of the widget,
    // so functions kept from it cannot reach the widget after it is deleted.
    ASSERT_EQ(run("k = owner.addTextWidget('wide', 'kept'); keptText = k.getText; k = nil"), "");
    // Clearing the script's variable does not remove the widget, since the container owns it and
    // not the script.
    ASSERT_EQ(owner.widgets().size(), 1u);
    // Tears down the face alone; the widget itself stays in the list until destroyAllWidgets
    // below, and the kept function is tried both before and after that.
    owner.widgets()[0]->destroyScriptObject();
    ASSERT_EQ(run("kept = keptText()"), "");
    EXPECT_EQ(value("kept"), "nil");
    owner.destroyAllWidgets();
    ASSERT_EQ(run("kept = keptText()"), "");
    EXPECT_EQ(value("kept"), "nil");
}
} // namespace
