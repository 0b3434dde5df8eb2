// Formatted text layout: the display list of each paragraph kind against positions worked out by hand
// (10 by 12 pixel glyphs), hit testing with and without nearest-after, and the incremental layout giving
// what a whole new layout gives.
#include "controls/FormattedTextTestSupport.h"

#include "platform/GlRecorder.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Turns small XML texts into display records on a recording device and compares the records,
// written as short strings, with exact coordinates. The fixture's layOut builds a new value and a
// new layout from the current resources and view, so fonts, icons, caret and focus have to be set
// before it is called. Hit tests and caret queries that follow read the layout left by the latest
// call. The incremental test instead edits the value in place, lays out again with the same layout
// object, and holds the result against a second layout made from nothing.
class FormattedTextLayoutTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The device sits in a global, so TearDown releases it before the next test attaches its
        // own. The bitmaps and the font are members and are destroyed after that release.
        gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 800, 600);
        m_font = makeFormattedTestFont();
        m_link.create(20, 20, false, false);
        m_emptyLink.create(16, 16, false, false);
        // Styled runs in the tests below use this font as well, unless a test fills another slot
        // itself.
        m_resources.fonts[SFormattedTextResources::kNormal] = m_font.get();
    }
    void TearDown() override { gDXCore.releaseDevice(); }

    std::vector<std::string> layOut(const std::string& xml, int width, int* height = nullptr)
    {
        m_value = makeFormattedValue(xml);
        // A new layout object drops the blocks, caret and pending edits of an earlier call, so
        // this is a whole layout and not an incremental one.
        m_layout = CFormattedTextLayout();
        const int h = m_layout.layout(*m_value, width, m_resources, m_view);
        if (height)
            *height = h;
        return describeDisplayList(m_layout);
    }

    // The resources hold plain pointers to this font and to the bitmaps, so the fixture must own
    // them for as long as it lays anything out.
    std::shared_ptr<CTextState> m_font;
    CBitmap m_link;
    CBitmap m_emptyLink;
    SFormattedTextResources m_resources;
    SFormattedTextView m_view;
    std::unique_ptr<CFormattedTextValue> m_value;
    CFormattedTextLayout m_layout;
};

struct SLayoutCase
{
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    const char* xml;
    int width;
    bool icons;
    // Counts the 10 pixels of spacing below the last block: one 12 pixel line gives 22.
    int height;
    // In drawing order, with font records left out, so a change of order fails as well as a change
    // of place.
    std::vector<std::string> records;
};

// Glyphs are 10 by 12, so a width of 100 holds exactly the ten characters of "aaaa bbbb " and the
// rest goes to y 12. List text starts at 30 pixels per indent level, 90 for level 3, with its
// bullet 8 pixels to the left. Cells have 5 pixels of padding, so a row is 5 + 12 + 5 = 22 high.
// In a frame the name starts at 35; "Bob" ends at 65, the mark stands at 70 and the body at 78.
// Link icons end at x 25 whatever their width: 5 + 20 and 9 + 16.
const SLayoutCase kLayoutCases[] = {
    {"Body", "<p>Hello</p>", 300, false, 22, {"T 0,0 Hello"}},
    {"LineBreaking", "<p>aaaa bbbb cccc</p>", 100, false, 34, {"T 0,0 aaaa bbbb ", "T 0,12 cccc"}},
    {"ListItemsShareABlock",
     "<list><li indent=\"3\">Item</li><li>Two</li></list><p>After</p>",
     300,
     false,
     56,
     {"R 82,5,85,8 f ff000000", "T 90,0 Item", "R 22,17,25,20 f ff000000", "T 30,12 Two", "T 0,34 After"}},
    {"TableWithColspan",
     "<table><tr><td colspan=\"2\">Wide</td><td>C</td></tr><tr><td>A</td><td>B</td><td>D</td></tr></table>",
     300,
     false,
     54,
     {"T 5,5 Wide", "T 205,5 C", "R 0,0,200,22 o 1f000000", "R 200,0,300,22 o 1f000000", "T 5,27 A",
      "T 105,27 B", "T 205,27 D", "R 0,22,100,44 o 1f000000", "R 100,22,200,44 o 1f000000",
      "R 200,22,300,44 o 1f000000"}},
    {"StyleRunInACellDrawsNoOutline",
     "<table><tr><td>a<b>b</b></td><td>c</td></tr></table>",
     300,
     false,
     32,
     {"T 5,5 a ", "T 25,5 b", "T 155,5 c", "R 0,0,150,22 o 1f000000", "R 150,0,300,22 o 1f000000"}},
    {"ChatFrame",
     "<frame><frameid>Bob</frameid>Hi there</frame>",
     300,
     false,
     32,
     {"R 0,0,25,25 f ff000000", "T 35,5 Bob", "R 70,9,73,12 f ff000000", "T 78,5 Hi there",
      "R 30,0,300,22 o ff000000"}},
    {"LinksWithIcons",
     "<linklist><link class=\"npc\" recordname=\"npc.a\">Ann</link><link>Bob</link></linklist>",
     300,
     true,
     50,
     {"B 5,0 20x20", "T 30,4 Ann", "B 9,20 16x16", "T 30,24 Bob"}},
    {"WrappedFrameBodyAlignsUnderItsStart",
     "<frame><frameid>Al</frameid>aaaa bbbb cccc</frame>",
     200,
     false,
     44,
     {"R 0,0,25,25 f ff000000", "T 35,5 Al", "R 60,9,63,12 f ff000000", "T 68,5 aaaa bbbb ", "T 68,17 cccc",
      "R 30,0,200,34 o ff000000"}},
};

// A separate class carries the parameter, so the plain tests of the base fixture run once and not
// once per case.
class FormattedTextLayoutCases : public FormattedTextLayoutTest,
                                 public testing::WithParamInterface<SLayoutCase>
{
};

TEST_P(FormattedTextLayoutCases, RecordsAtKnownPositions)
{
    const SLayoutCase& c = GetParam();
    if (c.icons)
    {
        // A link with a class and a record name draws the 20 pixel icon, and one without them the
        // 16 pixel icon, so the sizes in the records tell which was chosen.
        m_resources.linkIcon = &m_link;
        m_resources.emptyLinkIcon = &m_emptyLink;
    }
    int height = 0;
    // This call also fills height, so it has to come before the height check.
    EXPECT_EQ(layOut(c.xml, c.width, &height), c.records);
    EXPECT_EQ(height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FormattedTextLayoutCases, testing::ValuesIn(kLayoutCases),
                         [](const testing::TestParamInfo<SLayoutCase>& param) { return param.param.name; });

TEST_F(FormattedTextLayoutTest, FontChoiceFallsBackToTheNormalFont)
{
    auto bold = makeFormattedTestFont(0xffff0000);
    auto title = makeFormattedTestFont(0xff00ff00);
    m_resources.fonts[SFormattedTextResources::kBold] = bold.get();
    m_resources.fonts[SFormattedTextResources::kTitle] = title.get();
    // The four runs are title, bold, bold with italic, and italic. The last two both give the
    // normal font yet each still has its own font record, so four entries are expected.
    layOut("<h>T</h><p><b>b</b><b><i>bi</i></b><i>i</i></p>", 300);
    std::vector<const CTextState*> fonts;
    // The string form leaves font records out, so the fonts are collected here and compared by
    // address.
    for (const SDisplayRecord& r : m_layout.displayList())
        if (r.kind == SDisplayRecord::kFont)
            fonts.push_back(r.font);
    const std::vector<const CTextState*> expected = {title.get(), bold.get(), m_font.get(), m_font.get()};
    EXPECT_EQ(fonts, expected) << "bold italic without its font is the normal font, not the bold one";
}

TEST_F(FormattedTextLayoutTest, SelectionUnderlineAndCaret)
{
    // The caret lies before the anchor, a selection made backwards. It still covers characters 1
    // and 2, x 10 to 30, and its rectangle comes before the text so that the glyphs are drawn over
    // it.
    m_view.caret = 1;
    m_view.anchor = 3;
    m_view.focused = true;
    const std::vector<std::string> expected = {"R 10,0,30,12 f c0ffffff", "T 0,0 abcd",
                                               "R 0,11,41,12 f ff000000", "T 0,22 ef"};
    EXPECT_EQ(layOut("<p><u>abcd</u></p><p>ef</p>", 300), expected);
    // The caret is one pixel wide at the left edge of character 1, and its middle is half of the
    // 12 pixel line.
    const RECT caret = m_layout.getCaretRect();
    EXPECT_EQ((std::vector<int>{caret.left, caret.top, caret.right, caret.bottom}),
              (std::vector<int>{10, 0, 11, 12}));
    EXPECT_EQ(m_layout.getCaretMiddleY(), 6);

    // At the end of a paragraph the caret shows only with the focus.
    m_view.caret = m_view.anchor = 4;
    // The view is handed over during layout, so a changed caret or focus shows only after another
    // layout.
    layOut("<p><u>abcd</u></p><p>ef</p>", 300);
    EXPECT_EQ(m_layout.getCaretRect().left, 40);
    m_view.focused = false;
    // The text is "abcd", one position for the break, then "ef", so 7 is its end. That place would
    // be x 20 on the second line, and the 0 below shows that it was not taken.
    m_view.caret = m_view.anchor = 7;
    layOut("<p><u>abcd</u></p><p>ef</p>", 300);
    EXPECT_EQ(m_layout.getCaretRect().left, 0) << "unfocused, the end of the text keeps the last caret found";
}

struct SHitCase
{
    const char* name;
    int x;
    int y;
    // Decides only the points between two paragraphs here: true takes the lower one, false the
    // upper one.
    bool nearestAfter;
    uint32_t position;
};

TEST_F(FormattedTextLayoutTest, HitTests)
{
    // "Hello" holds positions 0 to 4, the break is 5 and "World" starts at 6. The lines cover y 0
    // to 12 and 22 to 34, so y 16 falls in the spacing; x 25 is two characters in, giving 2 above
    // or 6 + 2 = 8 below.
    layOut("<p>Hello</p><p>World</p>", 300);
    const SHitCase cases[] = {
        {"inside the first line", 25, 5, true, 2},
        {"spacing, nearest after: the lower paragraph", 25, 16, true, 8},
        {"spacing, not nearest after: the upper paragraph", 25, 16, false, 2},
        {"below the text: its end", 25, 100, true, 11},
        {"right of a line: its end", 100, 5, true, 5},
        {"left of a line at its indent: its start", -5, 5, true, 0},
    };
    for (const SHitCase& c : cases)
    {
        const SHitResult hit = m_layout.hitTest(c.x, c.y, c.nearestAfter, false);
        EXPECT_TRUE(hit.found) << c.name;
        EXPECT_EQ(hit.position, c.position) << c.name;
    }
    layOut("<p>aaaa bbbb cccc</p>", 100);
    // Position 10 already belongs to the second line, so a click right of the first line must stop
    // at 9, before the space that ends it.
    EXPECT_EQ(m_layout.hitTest(100, 5, true, false).position, 9u) << "a wrapped line ends before the break";
    EXPECT_EQ(m_layout.hitTest(0, 14, true, false).position, 10u);
}

TEST_F(FormattedTextLayoutTest, HotZonesOfIcons)
{
    m_resources.linkIcon = &m_link;
    // The link row starts at y 22 and is 20 high, and the frame starts at 22 + 20 + 10 = 52, so y
    // 27 and y 60 fall on their icons. In the text "x" and its break take two positions and "Ann"
    // and its break four, which puts the link at 2 and the frame at 6.
    layOut("<p>x</p><linklist><link class=\"npc\" recordname=\"a\">Ann</link></linklist>"
           "<frame><frameid>Bo</frameid>Hi</frame>",
           300);
    SHitResult hit = m_layout.hitTest(10, 27, true, true);
    EXPECT_EQ(hit.hot, EHotKind::Link);
    EXPECT_EQ(hit.position, 2u);
    hit = m_layout.hitTest(10, 27, true, false);
    EXPECT_EQ(hit.hot, EHotKind::None) << "without hot zones the icon is no target";
    // No speech icon is set, yet the 25 pixel box drawn in its place is a target all the same.
    hit = m_layout.hitTest(10, 60, true, true);
    EXPECT_EQ(hit.hot, EHotKind::Speech);
    EXPECT_EQ(hit.position, 6u);
}

// An edit lays out only the blocks around it, and the result is what a whole new layout gives.
TEST_F(FormattedTextLayoutTest, IncrementalLayoutMatchesAWholeLayout)
{
    std::string xml;
    for (int i = 0; i < 40; ++i)
        xml += i == 20 ? "<list><li>one</li><li>two</li></list>"
                       : "<p>paragraph " + std::to_string(i) + " text</p>";
    struct SEdit
    {
        const char* name;
        std::function<void(CFormattedTextValue&, uint32_t)> apply;
    };
    const SEdit edits[] = {
        {"a character", [](CFormattedTextValue& v, uint32_t at) { v.insertChar(at, 'x'); }},
        {"a wrapping run",
         [](CFormattedTextValue& v, uint32_t at) { v.insertText(at, std::string(60, 'w')); }},
        {"a paragraph break", [](CFormattedTextValue& v, uint32_t at) { v.insertChar(at, '\n'); }},
        {"a joined paragraph", [](CFormattedTextValue& v, uint32_t at) { v.deleteRange(at - 3, at + 1); }},
        {"bold",
         [](CFormattedTextValue& v, uint32_t at) { v.toggleStyle(at - 2, at + 2, ETextStyle::Bold); }},
    };
    for (const SEdit& e : edits)
    {
        // Each edit starts from the unedited text, so a failure belongs to the named edit alone.
        layOut(xml, 200);
        // In the middle of paragraph 10, the window from paragraph 9 to the start of paragraph 12.
        const uint32_t at = m_value->getText().find("paragraph 10") + 5;
        const uint32_t from = m_value->getText().find("paragraph 9 ");
        const uint32_t to = m_value->getText().find("paragraph 12");
        // Signed, because a deletion makes the difference negative: the 60 letters give 60,
        // removing four characters gives -4, and bold gives 0.
        const int64_t before = m_value->length();
        e.apply(*m_value, at);
        const int64_t delta = int64_t(m_value->length()) - before;
        // The start lies before the edit and stays as it was. The end was found in the old text
        // and lies after the edit, so it is moved by the difference into the new text.
        m_layout.invalidateEdit(from, uint32_t(to + delta), delta);
        m_layout.layout(*m_value, 200, m_resources, m_view);
        // Shows that the layout really was incremental, since a whole one goes over forty blocks.
        EXPECT_LE(m_layout.lastLaidOutBlocks(), 5u) << e.name;
        const std::vector<std::string> incremental = describeDisplayList(m_layout);
        const int height = m_layout.getContentHeight();
        CFormattedTextLayout whole;
        EXPECT_EQ(whole.layout(*m_value, 200, m_resources, m_view), height) << e.name;
        EXPECT_EQ(describeDisplayList(whole), incremental) << e.name;
        // A height of 400 lies well below the edited paragraph, so this checks that blocks which
        // were not laid out again still had their text positions and heights moved.
        EXPECT_EQ(whole.hitTest(30, 400, true, false).position,
                  m_layout.hitTest(30, 400, true, false).position)
            << e.name;
    }
}
} // namespace
