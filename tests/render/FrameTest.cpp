// Frames on the recording backend: part rectangles from definitions, piece placement and copy counts.
#include "support/RenderFixtures.h"
#include "support/SeamRecorders.h"

#include "content/AssetManager.h"
#include "io/DataNode.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "support/TestSupport.h"

#include <optional>

using qmplat::ERecordedKind;
using qmplat::SRecordedDraw;

namespace
{
// Pixel source for the test picture: the same opaque grey at every position. The tests read
// recorded rectangles, not colours.
uint32_t opaque(int, int)
{
    return 0xff808080u;
}

std::string gPicture;

// Serves the one known picture and reports failure for any other name, which is how the missing
// picture case below comes about.
bool servePicture(const std::string& name, std::string& bytes)
{
    if (name != "frame.png")
        return false;
    bytes = gPicture;
    return true;
}

// The version reported while a definition loads, which the parsed frame keeps. Setup puts it back
// to 3003, since one test lowers it.
int gVersion = 3003;
int loadingVersion()
{
    return gVersion;
}

// Parses frame definitions against a served 64 by 48 picture, draws them into an off-screen bitmap
// and reads the pieces back from the device log.
class FrameTest : public CRecordingFixture
{
protected:
    void SetUp() override
    {
        CRecordingFixture::SetUp();
        gPicture = makePng(64, 48, opaque);
        // The recorder has to exist before the two handlers can be set on it.
        m_render.emplace();
        m_render->onOpenRulesetDataFile = servePicture;
        m_render->onGetLoadingVersion = loadingVersion;
        gVersion = 3003;
        ASSERT_TRUE(m_target.createRenderTarget(400, 300));
        m_graphics = m_target.GetGraphics();
        ASSERT_NE(m_graphics, nullptr);
    }
    void TearDown() override
    {
        // The graphics object belongs to the target bitmap and is given back while the device
        // still exists. The registry outlives the test, so the entry for "test" is overwritten to
        // keep this frame from reaching the next one.
        m_target.releaseGraphics();
        m_render.reset();
        gAssetManager.registerFrame("test", nullptr);
        CRecordingFixture::TearDown();
    }
    // Wraps the body in a definition named "test" that uses the served picture. A parse failure is
    // recorded without stopping the test, so the result can be null.
    std::shared_ptr<CBitmapFrame> parse(const std::string& body)
    {
        std::string text = "<framedef name=\"test\"><bitmap>frame.png</bitmap>" + body + "</framedef>";
        CDataNodePtr node = parseXmlText(text.c_str(), "frames.xml");
        EXPECT_TRUE(node);
        std::shared_ptr<CBitmapFrame> frame = node ? parseFramedefElement(*node, "frames.xml") : nullptr;
        // Registered by name as the ruleset loader does.
        if (frame)
            gAssetManager.registerFrame(frame->getName(), frame);
        return frame;
    }
    // The sprites drawn so far, as their destination rectangles (drawing clips each piece to its place).
    std::vector<RECT> spriteRects() const
    {
        std::vector<RECT> out;
        // The corners are stored as x and y pairs. Values 0 and 1 are the top left corner, 4 and 5
        // the opposite one.
        for (const SRecordedDraw& d : sprites())
            out.push_back(RECT{int(d.corners[0]), int(d.corners[1]), int(d.corners[4]), int(d.corners[5])});
        return out;
    }
    // Clears the log first, so the result holds the pieces of this draw alone.
    std::vector<RECT> drawFrame(const CBitmapFrame& frame, const RECT& dest)
    {
        m_device->clearLog();
        frame.draw(*m_graphics, dest, 0xffffffff);
        return spriteRects();
    }
    CBitmap m_target;
    CGraphics* m_graphics = nullptr;
    std::optional<CRenderServicesRecorder> m_render;
};
} // namespace

TEST_F(FrameTest, PartsFromOffsetAndExplicitRectangles)
{
    CLogCapture log;
    // The four offsets are the left, top, right and bottom border widths. On the 64 by 48 picture
    // they leave 10 to 54 across and 10 to 38 down for the middle.
    auto frame = parse("<offset>10,10,10,10</offset>");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getPart(CBitmapFrame::kTopLeft), (RECT{0, 0, 10, 10}));
    EXPECT_EQ(frame->getPart(CBitmapFrame::kTop), (RECT{10, 0, 54, 10}));
    EXPECT_EQ(frame->getPart(CBitmapFrame::kMiddle), (RECT{10, 10, 54, 38}));
    EXPECT_EQ(frame->getPart(CBitmapFrame::kBottomRight), (RECT{54, 38, 64, 48}));
    EXPECT_TRUE(log.lines().empty());

    // An explicit rectangle is x, y, width and height, so 12,0,4,10 ends at x = 16, and it
    // overrides what the offset gave for that part. The inside offset is four plain distances and
    // is stored unchanged.
    frame = parse("<offset>10,10,10,10</offset><top><rect>12,0,4,10</rect></top>"
                  "<decal rect=\"1,2,3,4\" /><insideoffset>1,2,3,4</insideoffset>");
    EXPECT_EQ(frame->getPart(CBitmapFrame::kTop), (RECT{12, 0, 16, 10}));
    EXPECT_EQ(frame->getPart(CBitmapFrame::kDecal), (RECT{1, 2, 4, 6}));
    EXPECT_EQ(frame->getInsideOffset(), (RECT{1, 2, 3, 4}));
    EXPECT_TRUE(log.lines().empty());

    struct SWarn
    {
        const char* body;
        const char* warning;
    };
    // Each body sets one side to 1 or 2, just below the suggested minimum of 3, along the
    // direction in which that part is tiled.
    const SWarn warnings[] = {
        {"<top>12,0,2,10</top>",
         "framedef: Top edge width (2) of frame (test) less than minimum suggested width (3)"},
        {"<bottom>0,0,1,5</bottom>",
         "framedef: Bottom edge width (1) of frame (test) less than minimum suggested width (3)"},
        {"<left>0,0,5,2</left>",
         "framedef: Left edge height (2) of frame (test) less than minimum suggested height (3)"},
        {"<right>0,0,5,1</right>",
         "framedef: Right edge height (1) of frame (test) less than minimum suggested height (3)"},
        {"<middle>0,0,2,9</middle>",
         "framedef: Middle width (2) of frame (test) less than minimum suggested width (3)"},
        {"<middle>0,0,9,2</middle>",
         "framedef: Middle height (2) of frame (test) less than minimum suggested height (3)"},
    };
    for (const SWarn& w : warnings)
    {
        log.clear();
        parse(w.body);
        EXPECT_TRUE(log.contains(w.warning)) << w.body;
    }
    log.clear();
    parse("<top>12,0,0,10</top>"); // an empty part is not warned about
    EXPECT_TRUE(log.lines().empty());
}

// A definition without a name gives no frame at all. One whose picture cannot be loaded still
// gives a frame, which has no bitmap and draws nothing.
TEST_F(FrameTest, DefinitionFailures)
{
    CLogCapture log;
    CDataNodePtr nameless = parseXmlText("<framedef><offset>1,1,1,1</offset></framedef>", "frames.xml");
    EXPECT_EQ(parseFramedefElement(*nameless, "frames.xml"), nullptr);
    EXPECT_TRUE(log.contains("framedef: Must have a name attribute. File (frames.xml)"));

    CDataNodePtr missing =
        parseXmlText("<framedef name=\"test\"><bitmap file=\"nope.png\"/></framedef>", "f.xml");
    auto frame = parseFramedefElement(*missing, "f.xml");
    ASSERT_TRUE(frame);
    EXPECT_TRUE(log.contains("framedef: Could not load file (nope.png) for resource (test)"));
    EXPECT_EQ(frame->getBitmap(), nullptr);
    EXPECT_TRUE(drawFrame(*frame, {0, 0, 100, 100}).empty());
}

TEST_F(FrameTest, EdgesAreTiledAndTheLastCopyCut)
{
    // Between the corners 80 pixels remain each way. The top part covers them as 44 + 36 and the
    // 28 high side parts as 28 + 28 + 24, so the middle needs two copies across and three down.
    auto frame = parse("<offset>10,10,10,10</offset>"); // top part 44 wide
    std::vector<RECT> pieces = drawFrame(*frame, {0, 0, 100, 100});
    // 4 corners, top 2, left 2 (80 / 28 high), right 2, bottom 2, middle 2 x 3.
    EXPECT_EQ(pieces.size(), 4u + 2 + 3 + 3 + 2 + 6);
    std::vector<RECT> top;
    // Keeps the pieces that start at the top and lie between the two corners. The middle starts at
    // y = 10 and drops out.
    for (const RECT& r : pieces)
        if (r.top == 0 && r.left >= 10 && r.right <= 90)
            top.push_back(r);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0], (RECT{10, 0, 54, 10}));
    EXPECT_EQ(top[1], (RECT{54, 0, 90, 10}));

    // Narrower than the two top corners together: no top edge, no middle.
    pieces = drawFrame(*frame, {0, 0, 15, 100});
    for (const RECT& r : pieces)
        EXPECT_FALSE(r.top == 0 && r.bottom == 10 && r.left >= 10 && r.right <= 5) << r.left;
    // At 15 wide the two 10 wide corners already overlap, so they must be the only pieces that
    // start at y = 0.
    size_t topBand = 0;
    for (const RECT& r : pieces)
        topBand += r.top == 0 ? 1 : 0;
    EXPECT_EQ(topBand, 2u) << "the two corners only";
}

// Regression: a part with no width (or no height) never advanced the tiling loop.
TEST_F(FrameTest, EmptyPartIsSkippedBeforeTiling)
{
    auto frame = parse("<offset>10,10,10,10</offset><top>10,0,0,10</top><middle>10,10,20,0</middle>");
    std::vector<RECT> pieces = drawFrame(*frame, {0, 0, 100, 100});
    // The full frame has 20 pieces at this size. Leaving out the top's two and the middle's six
    // gives these 12.
    EXPECT_EQ(pieces.size(), 4u + 3 + 3 + 2);
}

// Part sizes near the top of int's range overflowed the tiling steps, which then wrapped round and
// drew copies outside the part's area. Sizes are capped at the largest picture side.
TEST_F(FrameTest, HugePartSizesAreCapped)
{
    // The top has a huge width and the middle a huge x. Both are cut to the limit, and the
    // middle's right edge is then worked out from the capped x.
    auto frame = parse("<offset>10,10,10,10</offset><top>0,0,2147483647,10</top>"
                       "<middle>4294967295,10,10,10</middle>");
    EXPECT_EQ(frame->getPart(CBitmapFrame::kTop), (RECT{0, 0, kMaxImageSide, 10}));
    EXPECT_EQ(frame->getPart(CBitmapFrame::kMiddle), (RECT{kMaxImageSide, 10, kMaxImageSide + 10, 20}));
    const std::vector<RECT> pieces = drawFrame(*frame, {100, 100, 200, 200});
    size_t inTopBand = 0;
    for (const RECT& piece : pieces)
    {
        EXPECT_TRUE(piece.left >= 100 && piece.top >= 100 && piece.right <= 200 && piece.bottom <= 200)
            << piece.left << "," << piece.top << "," << piece.right << "," << piece.bottom;
        // Counts the pieces between the two top corners, from 110 to 190. The capped part is wider
        // than those 80 pixels, so one cut copy fills them.
        inTopBand += piece.left >= 110 && piece.right <= 190 && piece.bottom <= 110;
    }
    EXPECT_EQ(inTopBand, 1u);
}

// A small part repeated over a huge destination draws only the copies that reach into the clip; the
// first copy starts where the tiling from the area's corner puts it.
TEST_F(FrameTest, CopiesOutsideTheClipAreNotVisited)
{
    auto frame = parse("<offset>10,10,10,10</offset><middle>10,10,3,3</middle>");
    m_device->clearLog();
    RECT clip{0, 0, 7, 4};
    // The corner takes 10 pixels, so the middle starts at -991. After 330 steps of 3 a copy starts
    // at -1, which the clip cuts to 0 to 2. The next ones start at 2 and 5, the last cut at 7, and
    // the two rows work the same way.
    frame->draw(*m_graphics, {-1001, -1001, 2000, 2000}, 0xffffffff, &clip);
    std::vector<RECT> pieces = spriteRects();
    const std::vector<RECT> expected = {{0, 0, 2, 2}, {2, 0, 5, 2}, {5, 0, 7, 2},
                                        {0, 2, 2, 4}, {2, 2, 5, 4}, {5, 2, 7, 4}};
    EXPECT_EQ(pieces, expected);
}

TEST_F(FrameTest, DecalIsCentredAndShowsItsMiddleWhenLarger)
{
    // A 20 pixel decal in a 10 pixel area loses 5 on each side, so the source runs from 25 to 35.
    auto frame = parse("<decal>20,20,20,20</decal>");
    std::vector<RECT> pieces = drawFrame(*frame, {100, 100, 110, 110});
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], (RECT{100, 100, 110, 110}));
    const SRecordedDraw& d = m_device->draws().front();
    EXPECT_EQ(d.source[0], 25.0f);
    EXPECT_EQ(d.source[1], 25.0f);
    EXPECT_EQ(d.source[2], 35.0f);

    // Here the decal fits and keeps its size. The left gap is (41 - 20) / 2 = 10, rounded down,
    // and the top gap is (30 - 20) / 2 = 5.
    pieces = drawFrame(*frame, {0, 0, 41, 30});
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], (RECT{10, 5, 30, 25}));
}

TEST_F(FrameTest, OldFramesTakeTheRightEdgeFromTheLeftPartsRows)
{
    gVersion = 2008;
    // The two side parts differ only in position, rows 10 to 30 against 20 to 40, so the source
    // top shows which one the right edge was taken from.
    auto frame = parse("<left>0,10,10,20</left><right>54,20,10,20</right>");
    ASSERT_EQ(frame->getVersion(), 2008);
    drawFrame(*frame, {0, 0, 100, 20});
    std::vector<float> tops;
    // The right edge is 10 wide in a 100 wide area, so its pieces start at x = 90.
    for (const SRecordedDraw& d : m_device->draws())
        if (d.corners[0] >= 90)
            tops.push_back(d.source[1]);
    ASSERT_EQ(tops.size(), 1u);
    EXPECT_EQ(tops[0], 10.0f);

    // The same frame is drawn again with only its version changed, so the rule is applied when
    // drawing and not when parsing. At 3000 the right part's own rows are used.
    frame->setVersion(3000);
    drawFrame(*frame, {0, 0, 100, 20});
    for (const SRecordedDraw& d : m_device->draws())
    {
        if (d.corners[0] >= 90)
        {
            EXPECT_EQ(d.source[1], 20.0f);
        }
    }
}

TEST_F(FrameTest, ReferencesOffsetsAndFlags)
{
    auto frame = parse("<offset>10,10,10,10</offset>");
    CFrameExt reference;
    // The reference finds its definition through the name registered by the parse above. The
    // negative offset pulls the frame inwards, so the first corner lands at x = 4 instead of 0.
    CDataNodePtr node =
        parseXmlText("<frame><name>test</name><offset>-4,-4,-4,-4</offset><nobaseframe/></frame>", "w.xml");
    reference.readXml(*node);
    EXPECT_TRUE(reference.noBaseFrame());
    EXPECT_FALSE(reference.hideReadOnly());
    m_device->clearLog();
    ASSERT_TRUE(reference.draw(*m_graphics, {0, 0, 100, 100}, 0xffffffff));
    EXPECT_EQ(m_device->draws().front().corners[0], 4.0f);
    EXPECT_EQ(reference.getDefinition(), frame.get());

    // A name that nothing is registered under makes the draw return false.
    CFrame unknown;
    unknown.setName("nothing");
    EXPECT_FALSE(unknown.draw(*m_graphics, {0, 0, 10, 10}, 0xffffffff));

    CFrame margins;
    // The margins give the name and offset as attributes, with one number short: the missing
    // fourth value becomes 0.
    CDataNodePtr m = parseXmlText("<frame name=\"x\" margins=\"5,5,5\"/>", "w.xml");
    margins.readXml(*m);
    EXPECT_EQ(margins.getName(), "x");
    EXPECT_EQ(margins.getOffset(), (RECT{5, 5, 5, 0}));
    margins.setOffset({5, 5, 5, 5});
    // Each side takes the larger of its margin and the offset: 2, 1 and 0 rise to 5, while 9
    // stays.
    RECT wide{2, 9, 1, 0};
    margins.growMarginsToOffset(&wide);
    EXPECT_EQ(wide, (RECT{5, 9, 5, 5}));
    // A reset clears the flags and the name together, so the object can be read from another
    // element without leftovers.
    reference.reset();
    EXPECT_FALSE(reference.noBaseFrame());
    EXPECT_EQ(reference.getName(), "");
}
