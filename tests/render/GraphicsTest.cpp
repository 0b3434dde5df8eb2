// The drawing surface on the recording backend: colour words, shapes, clipping, batching, polygon masks.
#include "support/RenderFixtures.h"

#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/TextState.h"

#include <limits>

using qmplat::ERecordedKind;
using qmplat::SRecordedDraw;

namespace
{
// Checks the drawing surface by the draws it hands to a recording device instead of by finished
// pixels. Each fixture test draws through m_graphics into an 800 by 600 render target, then reads
// the recorded triangles and sprites or the number of draw calls. The log adds up until it is
// cleared, so a test clears it between cases, and pending work has to be flushed before calls are
// counted. Colour parsing, line clipping and polygon masks are plain functions and are tested
// without the fixture.
class GraphicsTest : public CRecordingFixture
{
protected:
    void SetUp() override
    {
        CRecordingFixture::SetUp();
        ASSERT_TRUE(m_target.createRenderTarget(800, 600));
        m_graphics = m_target.GetGraphics();
        ASSERT_NE(m_graphics, nullptr);
        // Setup must leave the log empty, because some tests assert that no draws at all were
        // recorded.
        m_device->clearLog();
    }
    void TearDown() override
    {
        // The surface is given up before the base class tears down, the reverse of the order in
        // SetUp.
        m_target.releaseGraphics();
        CRecordingFixture::TearDown();
    }
    // Segments drawn by the shape calls so far (two triangles each).
    size_t segments() const
    {
        size_t count = 0;
        // Two triangles are six points of two floats, so 12 floats make a segment. The sum is the
        // same whether the segments arrive in one draw or in several.
        for (const SRecordedDraw& d : draws(ERecordedKind::kTriangles))
            count += d.points.size() / 12;
        return count;
    }
    CBitmap m_target;
    CGraphics* m_graphics = nullptr;
};
} // namespace

TEST(ColourWords, ParseContrastAndLineColours)
{
    struct SParse
    {
        const char* text;
        bool swap;
        uint32_t expected;
    };
    // Without alpha digits the colour is opaque. The swap exchanges red and blue but keeps alpha,
    // so 80ff0000 becomes 800000ff. "#123" is read as the number 0x123, not widened as web
    // shorthand, and null, empty or unreadable text gives opaque black.
    const SParse parses[] = {
        {"ff0000", false, 0xffff0000}, {"#80ff0000", false, 0x80ff0000}, {"#80ff0000", true, 0x800000ff},
        {"", false, 0xff000000},       {nullptr, false, 0xff000000},     {"#00ff00", true, 0xff00ff00},
        {"junk", false, 0xff000000},   {"#123", false, 0xff000123},
    };
    for (const SParse& p : parses)
        EXPECT_EQ(parseColor(p.text, p.swap), p.expected)
            << (p.text ? p.text : "(none)") << " swap " << p.swap;

    // The answer is half-transparent black or white: a full low or middle byte counts as light and
    // gets black, while a full third byte or zero counts as dark and gets white.
    const uint32_t contrasts[][2] = {
        {0x000000ff, 0x7f000000}, {0x00ff0000, 0x7fffffff}, {0x0000ff00, 0x7f000000}, {0, 0x7fffffff}};
    for (const auto& c : contrasts)
        EXPECT_EQ(contrastColor(c[0]), c[1]) << std::hex << c[0];

    // Line colours carry red in the low byte, so red and blue change places. A top byte of zero
    // means opaque, while any other alpha, such as 0x80 here, is kept.
    const uint32_t lines[][2] = {
        {0x0000ff00, 0xff00ff00}, {0x800000ff, 0x80ff0000}, {0x00ff0000, 0xff0000ff}};
    for (const auto& l : lines)
        EXPECT_EQ(lineColorToArgb(l[0]), l[1]) << std::hex << l[0];
}

TEST(LineClipping, CohenSutherlandWithEdgesInside)
{
    const RECT r{0, 0, 10, 10};
    struct SCase
    {
        float in[4];
        bool visible;
        float out[4];
    };
    // A line lying on the far edge x = 10 stays visible. The line from (-5,-5) to (-1,20) has both
    // ends left of the rectangle and is rejected, although it spans the full height.
    const SCase cases[] = {
        {{-5, 5, 15, 5}, true, {0, 5, 10, 5}}, {{10, 0, 10, 10}, true, {10, 0, 10, 10}},
        {{-5, -5, -1, 20}, false, {}},         {{5, -10, 5, 20}, true, {5, 0, 5, 10}},
        {{2, 3, 4, 5}, true, {2, 3, 4, 5}},
    };
    for (const SCase& c : cases)
    {
        float x1 = c.in[0], y1 = c.in[1], x2 = c.in[2], y2 = c.in[3];
        ASSERT_EQ(clipLineToRect(r, x1, y1, x2, y2), c.visible);
        // A rejected line has no meaningful end points, so its zeros in the table are not
        // compared.
        if (!c.visible)
            continue;
        EXPECT_FLOAT_EQ(x1, c.out[0]);
        EXPECT_FLOAT_EQ(y1, c.out[1]);
        EXPECT_FLOAT_EQ(x2, c.out[2]);
        EXPECT_FLOAT_EQ(y2, c.out[3]);
    }
    // The two points lie beyond opposite corners and must share no bit (5 and 10). A shared bit
    // would reject the line between them, which can cross the rectangle.
    EXPECT_EQ(lineOutCode(-1, 11, r), 1 | 4);
    EXPECT_EQ(lineOutCode(11, -1, r), 2 | 8);
}

TEST_F(GraphicsTest, EllipseAndArcSegmentCounts)
{
    struct SEllipse
    {
        RECT box;
        size_t segments;
    };
    // The number of segments follows the size of the box, here from 20 for the small circle to 40
    // for the large one.
    const SEllipse ellipses[] = {{{0, 0, 30, 30}, 20}, {{0, 0, 300, 300}, 40}, {{0, 0, 150, 90}, 25}};
    for (const SEllipse& e : ellipses)
    {
        m_device->clearLog();
        m_graphics->drawEllipse(e.box.left, e.box.top, e.box.right, e.box.bottom, 0, 1);
        EXPECT_EQ(segments(), e.segments) << e.box.right << "x" << e.box.bottom;
    }

    m_device->clearLog();
    m_graphics->drawArc(100, 100, 90, 3.0f, 1.0f, 0, 2);
    EXPECT_EQ(segments(), 20u);
    m_device->clearLog();
    m_graphics->drawArc(100, 100, 9, 0.0f, 0.5f, 0, 2);
    EXPECT_EQ(segments(), 10u) << "at least 10 segments";
    m_device->clearLog();
    // A zero radius draws nothing, so the minimum of ten segments does not apply to it.
    m_graphics->drawArc(100, 100, 0, 0.0f, 1.0f, 0, 2);
    EXPECT_EQ(segments(), 0u);
}

TEST_F(GraphicsTest, RectanglesAndLinesThatDrawNothing)
{
    // Four ways to draw nothing: no height, no width, a line of zero thickness, and a line that
    // ends at (50,10), short of a clip starting at (100,100).
    m_graphics->drawRectangle(10, 20, 50, 20, 0, true);
    m_graphics->drawRectangle(10, 20, 10, 60, 0, false);
    m_graphics->drawLine(0, 0, 10, 10, 0, 0);
    RECT clip{100, 100, 200, 200};
    m_graphics->drawLine(0, 0, 50, 10, 0, 1, &clip);
    EXPECT_TRUE(m_device->draws().empty());

    // An outline is four thick lines, one for each side.
    m_graphics->drawRectangle(10, 20, 30, 40, 0x000000ff, false);
    EXPECT_EQ(segments(), 4u);
    m_device->clearLog();
    m_graphics->drawRectangle(10, 20, 30, 40, 0x000000ff, true);
    auto filled = draws(ERecordedKind::kTriangles);
    // The filled shape is a single draw. Floats 0 and 1 are its top-left corner, 4 and 5 the third
    // point, which is the opposite corner at exactly the right and bottom passed in.
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_EQ(filled[0].argb, 0xffff0000u);
    EXPECT_EQ(filled[0].points[0], 10.0f);
    EXPECT_EQ(filled[0].points[1], 20.0f);
    EXPECT_EQ(filled[0].points[4], 30.0f);
    EXPECT_EQ(filled[0].points[5], 40.0f);
}

TEST_F(GraphicsTest, BitmapsAreCutToTheClipAndTilesOutsideCostNothing)
{
    CBitmap picture;
    ASSERT_TRUE(picture.create(100, 50, false, false));
    RECT clip{0, 0, 50, 40};
    // The picture would cover x -10 to 90 and y 20 to 70. The clip leaves 0 to 50 and 20 to 40, so
    // the source starts 10 pixels in and runs to (60,20), keeping its scale.
    m_graphics->drawBitmap(&picture, -10, 20, 0x80ffffff, &clip);
    auto sprites = draws(ERecordedKind::kSprite);
    ASSERT_EQ(sprites.size(), 1u);
    const float source[4] = {10, 0, 60, 20};
    const float corners[8] = {0, 20, 50, 20, 50, 40, 0, 40};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sprites[0].source[i], source[i]);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(sprites[0].corners[i], corners[i]);
    EXPECT_EQ(sprites[0].argb, 0x80ffffffu);

    m_device->clearLog();
    CBitmap map;
    ASSERT_TRUE(map.create(1100, 600, false, true));
    RECT view{0, 0, 600, 400};
    // The map is three tiles across and two down, each at most 512 pixels a side. The view reaches
    // only the first two, and the second is cut at 600 - 512 = 88.
    m_graphics->drawBitmap(&map, 0, 0, 0xffffffff, &view);
    sprites = draws(ERecordedKind::kSprite);
    ASSERT_EQ(sprites.size(), 2u);
    EXPECT_EQ(sprites[0].texture, map.texture(0));
    EXPECT_EQ(sprites[1].texture, map.texture(1));
    EXPECT_EQ(sprites[1].source[2], 88.0f);

    m_device->clearLog();
    RECT away{900, 900, 950, 950};
    m_graphics->drawBitmap(&picture, 0, 0, 0xffffffff, &away);
    EXPECT_TRUE(m_device->draws().empty());
}

TEST_F(GraphicsTest, ScaledAndRotatedBitmapsTransformTheirCorners)
{
    CBitmap picture;
    ASSERT_TRUE(picture.create(20, 10, false, false));
    // Scaling keeps the top-left corner in place: 20 by 10 doubled from (100,50) ends at (140,70).
    m_graphics->drawBitmapScaled(&picture, 100, 50, 2.0f, 0xffffffff);
    auto sprites = draws(ERecordedKind::kSprite);
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_FLOAT_EQ(sprites[0].corners[0], 100);
    EXPECT_FLOAT_EQ(sprites[0].corners[4], 140);
    EXPECT_FLOAT_EQ(sprites[0].corners[5], 70);

    m_device->clearLog();
    // Seen from the centre, the top-left corner lies at (-10,-5). With y pointing down, the turn
    // takes it to (5,-10), which is (115,45).
    m_graphics->drawBitmapRotated(&picture, 100, 50, 1.0f, 3.14159265f / 2, 0xffffffff);
    sprites = draws(ERecordedKind::kSprite);
    ASSERT_EQ(sprites.size(), 1u);
    // A quarter turn clockwise about the centre (110, 55): the top-left corner goes to the top right.
    EXPECT_NEAR(sprites[0].corners[0], 115, 1e-3);
    EXPECT_NEAR(sprites[0].corners[1], 45, 1e-3);
}

TEST_F(GraphicsTest, SpritesShareDrawCallsUpToSixteenTextures)
{
    std::vector<std::unique_ptr<CBitmap>> textures;
    for (int i = 0; i < 17; ++i)
    {
        textures.push_back(std::make_unique<CBitmap>());
        ASSERT_TRUE(textures.back()->create(8, 8, false, false));
    }
    struct SCase
    {
        int distinct;
        uint64_t drawCalls;
    };
    // With 17 textures in rotation, every 17th sprite needs a texture the batch has no room for. A
    // hundred sprites thus split into six batches of 16 and one of 4.
    const SCase cases[] = {{1, 1}, {2, 1}, {16, 1}, {17, 7}};
    for (const SCase& c : cases)
    {
        m_device->resetDrawCallCount();
        for (int i = 0; i < 100; ++i)
            m_graphics->drawBitmap(textures[i % c.distinct].get(), i, i, 0xffffffff);
        // The flush submits the last batch, which would otherwise be missing from the count.
        m_device->flush();
        EXPECT_EQ(m_device->drawCallCount(), c.drawCalls) << c.distinct << " textures";
    }
    // Large quads of different textures do not share a call.
    CBitmap big;
    ASSERT_TRUE(big.create(100, 100, false, false));
    m_device->resetDrawCallCount();
    m_graphics->drawBitmap(textures[0].get(), 0, 0, 0xffffffff);
    m_graphics->drawBitmap(&big, 0, 0, 0xffffffff);
    m_graphics->drawBitmap(&big, 5, 0, 0xffffffff);
    m_graphics->drawBitmap(textures[1].get(), 0, 0, 0xffffffff);
    m_device->flush();
    // The two neighbouring large quads use one texture and share a call. The small sprites before
    // and after them cannot join, and draw order keeps those two apart.
    EXPECT_EQ(m_device->drawCallCount(), 3u);
    // A change of clip submits what was drawn before it.
    m_device->resetDrawCallCount();
    m_graphics->drawLine(0, 0, 5, 5, 0, 1);
    RECT clip{0, 0, 5, 5};
    m_graphics->drawLine(0, 0, 5, 5, 0, 1, &clip);
    m_graphics->setScissorBase(&clip);
    m_graphics->drawLine(0, 0, 5, 5, 0, 1);
    m_device->flush();
    // Three lines take two calls, since passing a clip and then setting the same rectangle as the
    // base does not cost a submission each time.
    EXPECT_EQ(m_device->drawCallCount(), 2u);
    m_graphics->setScissorBase(nullptr);
}

TEST_F(GraphicsTest, FontStackAndMeasuringSurface)
{
    CTextState font;
    CGraphics measuring;
    EXPECT_FALSE(measuring.hasSprite());
    measuring.setFont(&font);
    measuring.pushFont();
    measuring.setFont(nullptr);
    measuring.popFont();
    EXPECT_EQ(measuring.getFont(), &font);
    // Nothing is left on the stack, so this pop leaves the surface without a font.
    measuring.popFont();
    EXPECT_EQ(measuring.getFont(), nullptr);
    EXPECT_EQ(measuring.getFontHeight(), 0);
    EXPECT_EQ(measuring.getFontColor(), 0u);
    int width = -1;
    int height = -1;
    measuring.measureText("abc", width, height);
    EXPECT_EQ(width, -1) << "no font leaves the outputs untouched";

    // Popping an empty stack is harmless here too, and text without a font records no draw.
    m_graphics->popFont();
    m_graphics->drawText(0, 0, "abc", 0xffffffff);
    EXPECT_TRUE(m_device->draws().empty());
}

TEST(PolygonMask, BoundsAndEvenOddFill)
{
    SPolygonMask mask;
    // Two points enclose no area and are refused.
    EXPECT_FALSE(createPolygonMask({{0, 0}, {4, 0}}, mask));
    ASSERT_TRUE(createPolygonMask({{0, 0}, {4, 0}, {4, 3}}, mask));
    // Right and bottom are exclusive, one past the largest coordinate, so x from 0 to 4 gives 5.
    EXPECT_EQ(mask.bounds, (RECT{0, 0, 5, 4}));
    EXPECT_TRUE(mask.covers(3, 1));
    EXPECT_TRUE(mask.covers(4, 3)); // the outline holds the corners
    EXPECT_FALSE(mask.covers(0, 3));

    // A five-pointed star drawn in one stroke: its centre is crossed twice, so even-odd leaves it empty.
    ASSERT_TRUE(createPolygonMask({{50, 0}, {79, 90}, {2, 34}, {98, 34}, {21, 90}}, mask));
    EXPECT_EQ(mask.bounds, (RECT{2, 0, 99, 91}));
    // Mask coordinates count from the corner of the bounds, hence the 2 taken off x; the top is 0
    // and needs no shift.
    EXPECT_FALSE(mask.covers(50 - 2, 50));
    EXPECT_TRUE(mask.covers(50 - 2, 20)); // inside the top point
    deletePolygonMask(mask);
    EXPECT_EQ(mask.width, 0);

    // Points at the ends of the coordinate range used to overflow the bounds into an empty mask, which
    // the outline then wrote past; they are refused like any mask too large to hold.
    const int far = std::numeric_limits<int>::max();
    EXPECT_FALSE(createPolygonMask({{far, 0}, {far, 1}, {far - 1, 1}}, mask));
    EXPECT_FALSE(createPolygonMask({{-far - 1, 0}, {far, 0}, {0, 1}}, mask));
    // Nothing overflows here; the width alone is over the limit.
    EXPECT_FALSE(createPolygonMask({{0, 0}, {kMaxImageSide + 1, 0}, {0, 1}}, mask));
}
