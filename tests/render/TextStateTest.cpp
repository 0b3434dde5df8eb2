// Fonts on the recording backend: glyph files, measuring and hit tests, drawing passes, "font" elements
// and TrueType rendering.
#include "support/RenderFixtures.h"
#include "support/SeamRecorders.h"

#include "content/AssetManager.h"
#include "io/DataNode.h"
#include "platform/FontRaster.h"
#include "platform/TextCodec.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "render/TextState.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <map>
#include <optional>

using qmplat::ERecordedKind;
using qmplat::SRecordedDraw;

namespace
{
struct SGlyph
{
    uint8_t code;
    uint8_t width;
    uint8_t height;
};

// A glyph file: the spacing, then one record per glyph (every pixel's alpha = 200), padded with empty
// records up to the full count unless short is asked for.
std::string makeGlyphFile(int32_t spacing, const std::vector<SGlyph>& glyphs, bool full = true)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(char(uint32_t(spacing) >> (8 * i)));
    for (const SGlyph& g : glyphs)
    {
        out.push_back(char(g.code));
        out.push_back(char(g.width));
        out.push_back(char(g.height));
        out.append(size_t(g.width) * g.height, char(200));
    }
    for (size_t i = glyphs.size(); full && i < CTextState::kGlyphRecords; ++i)
        out.append(std::string("\x01\x00\x00", 3));
    return out;
}

std::map<std::string, std::string> gFiles;

bool serveFile(const std::string& name, std::string& bytes)
{
    auto it = gFiles.find(name);
    if (it == gFiles.end())
        return false;
    bytes = it->second;
    return true;
}

// A minimal TrueType face built byte by byte: 16 units per em (ascent 12, descent 4), glyph 0 empty and
// glyph 1, mapped from 'W', a rectangle outlineWidth units wide and 12 high; every glyph advances by
// advance units. A unit is a sixteenth of the cell height.
std::string makeTrueTypeFace(int advance, int outlineWidth)
{
    const int w = 'W';
    auto u16 = [](std::string& out, uint32_t v)
    {
        out.push_back(char(v >> 8));
        out.push_back(char(v));
    };
    auto u32 = [&](std::string& out, uint32_t v)
    {
        u16(out, v >> 16);
        u16(out, v & 0xffff);
    };
    std::string head;
    u32(head, 0x00010000);
    u32(head, 0x00010000);
    u32(head, 0);          // checksum adjustment
    u32(head, 0x5F0F3CF5); // magic
    u16(head, 0);          // flags
    u16(head, 16);         // units per em
    head.append(16, '\0'); // created, modified
    for (int v : {0, 0, outlineWidth, 12})
        u16(head, uint16_t(v)); // bounding box
    for (int v : {0, 8, 2, 1, 0})
        u16(head, uint16_t(v)); // style, lowest size, direction, long offsets, glyph format
    std::string hhea;
    u32(hhea, 0x00010000);
    for (int v : {12, -4, 0, advance, 0, 0, outlineWidth, 1, 0, 0, 0, 0, 0, 0, 0, 2})
        u16(hhea, uint16_t(v));
    std::string maxp;
    u32(maxp, 0x00010000);
    for (int v : {2, 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0})
        u16(maxp, uint16_t(v));
    std::string hmtx;
    for (int i = 0; i < 2; ++i)
    {
        u16(hmtx, uint32_t(advance));
        u16(hmtx, 0);
    }
    std::string glyf;
    for (int v : {1, 0, 0, outlineWidth, 12, 3, 0})
        u16(glyf, uint16_t(v)); // one contour, its box, last point 3, no instructions
    glyf.append(4, '\x01');     // four points on the curve, coordinates as 16-bit deltas
    for (int v : {0, outlineWidth, 0, -outlineWidth, 0, 0, 12, -12})
        u16(glyf, uint16_t(v));
    glyf.append(2, '\0');
    std::string loca;
    for (uint32_t v : {0u, 0u, uint32_t(glyf.size())})
        u32(loca, v);
    std::string cmap;
    for (int v : {0, 1, 3, 1})
        u16(cmap, uint16_t(v));
    u32(cmap, 12);
    for (int v : {4, 32, 0, 4, 4, 1, 0, w, 0xffff, 0, w, 0xffff, (1 - w) & 0xffff, 1, 0, 0})
        u16(cmap, uint16_t(v));

    const std::pair<const char*, std::string*> tables[] = {{"cmap", &cmap}, {"glyf", &glyf}, {"head", &head},
                                                           {"hhea", &hhea}, {"hmtx", &hmtx}, {"loca", &loca},
                                                           {"maxp", &maxp}};
    std::string font;
    u32(font, 0x00010000);
    for (int v : {7, 64, 2, 48})
        u16(font, uint16_t(v));
    std::string data;
    size_t offset = 12 + 16 * std::size(tables);
    for (const auto& [tag, table] : tables)
    {
        while (table->size() % 4)
            table->push_back('\0');
        uint32_t sum = 0;
        for (size_t i = 0; i < table->size(); i += 4)
            sum += uint32_t(uint8_t((*table)[i])) << 24 | uint32_t(uint8_t((*table)[i + 1])) << 16 |
                   uint32_t(uint8_t((*table)[i + 2])) << 8 | uint8_t((*table)[i + 3]);
        font.append(tag, 4);
        u32(font, sum);
        u32(font, uint32_t(offset + data.size()));
        u32(font, uint32_t(table->size()));
        data += *table;
    }
    return font + data;
}

class TextStateTest : public CRecordingFixture
{
protected:
    void SetUp() override
    {
        CRecordingFixture::SetUp();
        gFiles.clear();
        gFiles["font.qmf"] = makeGlyphFile(1, {{' ', 4, 12}, {'A', 7, 12}, {'b', 6, 12}});
        m_render.emplace();
        m_render->onOpenRulesetDataFile = serveFile;
        ASSERT_TRUE(m_target.createRenderTarget(200, 100));
        m_graphics = m_target.GetGraphics();
    }
    void TearDown() override
    {
        m_target.releaseGraphics();
        m_render.reset();
        gAssetManager.registerFont("f", nullptr);
        CRecordingFixture::TearDown();
    }
    std::shared_ptr<CTextState> parse(const std::string& xml)
    {
        CDataNodePtr node = parseXmlText(xml.c_str(), "fonts.xml");
        EXPECT_TRUE(node);
        return node ? parseFontElement(*node, "fonts.xml") : nullptr;
    }
    CBitmap m_target;
    CGraphics* m_graphics = nullptr;
    std::optional<CRenderServicesRecorder> m_render;
};
} // namespace

TEST_F(TextStateTest, GlyphFileMeasuresBySumOfAdvances)
{
    CTextState font;
    ASSERT_TRUE(font.loadGlyphFile("font.qmf"));
    EXPECT_EQ(font.getSpacing(), 1);
    EXPECT_EQ(font.getHeight(), 12);
    struct SCase
    {
        std::string text;
        int width;
    };
    const SCase cases[] = {{"A", 6},
                           {"AA", 12},
                           {"A\x01"
                            "A",
                            12},
                           {"Ab ", 14},
                           {"", 0},
                           {"zzz", 0}};
    for (const SCase& c : cases)
    {
        int width = -1;
        int height = -1;
        font.measureText(c.text, width, height);
        EXPECT_EQ(width, c.width) << c.text;
        EXPECT_EQ(height, 12);
    }
    ASSERT_TRUE(font.getGlyph('A'));
    EXPECT_FALSE(font.loadGlyphFile(""));
    EXPECT_FALSE(font.loadGlyphFile("missing.qmf"));
}

TEST_F(TextStateTest, GlyphRowsAreStoredBottomUpAndLaterRecordsReplace)
{
    std::string file = makeGlyphFile(0, {{'x', 2, 2}, {'x', 1, 2}, {'y', 3, 0}}, false);
    file[4 + 3 + 4 + 3] = char(10);     // second 'x': bottom row
    file[4 + 3 + 4 + 3 + 1] = char(20); // top row
    CTextState font;
    ASSERT_TRUE(font.loadGlyphBytes(file));
    const CBitmap* x = font.getGlyph('x');
    ASSERT_TRUE(x);
    EXPECT_EQ(x->getWidth(), 1);
    EXPECT_EQ(font.getGlyph('y'), nullptr);
    CBitmap copy;
    copy.copyFrom(const_cast<CBitmap&>(*x));
    ASSERT_TRUE(copy.lock());
    EXPECT_EQ(copy.getPixel(0, 0, true), 0x14ffffffu);
    EXPECT_EQ(copy.getPixel(0, 1, true), 0x0affffffu);
}

// Regression: glyph files come from hosts, and a record whose size ran past the end was read beyond
// the buffer. Every record is now checked against the bytes left; the glyphs before it are kept.
TEST_F(TextStateTest, TruncatedGlyphFileKeepsWhatFitsAndReadsNoFurther)
{
    CLogCapture log;
    std::string file = makeGlyphFile(2, {{'A', 5, 5}, {'B', 200, 200}}, false);
    file.resize(file.size() - 39000);
    CTextState font;
    EXPECT_TRUE(font.loadGlyphBytes(file));
    EXPECT_TRUE(font.getGlyph('A'));
    EXPECT_FALSE(font.getGlyph('B'));
    EXPECT_TRUE(log.contains("Glyph file record 1 runs past the end of the file"));

    // A damaged spacing is held in range, so that measuring long texts cannot overflow.
    std::string wild = makeGlyphFile(0, {{'A', 5, 5}}, false);
    wild.replace(0, 4, std::string("\x01\x00\x00\xa0", 4));
    CTextState damaged;
    EXPECT_TRUE(damaged.loadGlyphBytes(wild));
    EXPECT_EQ(damaged.getSpacing(), -CTextState::kMaxSpacing);
    EXPECT_TRUE(log.contains("Glyph file spacing -1610612735 out of range"));
    int w = 0;
    int h = 0;
    damaged.measureText(std::string(1000, 'A'), w, h);
    EXPECT_EQ(w, 1000 * (5 + CTextState::kMaxSpacing));

    const std::string cuts[] = {std::string("\x01\x00", 2), std::string("\x01\x00\x00\x00\x41\x05", 6)};
    for (const std::string& cut : cuts)
    {
        CTextState other;
        other.loadGlyphBytes(cut);
        EXPECT_FALSE(other.getGlyph('A'));
    }
}

// Only the covered part of a glyph is drawn: a blank glyph (the space) draws nothing but still moves
// the pen, and a glyph's empty rows and columns are left out of its sprite.
TEST_F(TextStateTest, BlankGlyphsAndEmptyColumnsDrawNoSprite)
{
    std::string file = makeGlyphFile(0, {{' ', 4, 4}, {'x', 5, 4}}, false);
    std::fill(file.begin() + 4 + 3, file.begin() + 4 + 3 + 16, char(0)); // a blank space
    std::fill(file.begin() + 4 + 3 + 16 + 3, file.end(), char(0));
    file[4 + 3 + 16 + 3 + 1] = char(90); // bottom row, columns 1 and 2
    file[4 + 3 + 16 + 3 + 2] = char(90);
    CTextState font;
    ASSERT_TRUE(font.loadGlyphBytes(file));
    m_graphics->setFont(&font);
    m_device->clearLog();
    m_graphics->drawText(10, 20, "x x", 0xffffffff);
    std::vector<SRecordedDraw> drawn = sprites();
    ASSERT_EQ(drawn.size(), 2u);
    const float expected[2][4] = {{11, 23, 13, 24}, {20, 23, 22, 24}};
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(drawn[i].corners[0], expected[i][0]);
        EXPECT_EQ(drawn[i].corners[1], expected[i][1]);
        EXPECT_EQ(drawn[i].corners[4], expected[i][2]);
        EXPECT_EQ(drawn[i].corners[5], expected[i][3]);
        EXPECT_EQ(drawn[i].source[0], 1.0f);
        EXPECT_EQ(drawn[i].source[1], 3.0f);
    }
    // A clip that misses the covered part draws nothing.
    m_device->clearLog();
    RECT clip{10, 20, 30, 23};
    m_graphics->drawText(10, 20, "x x", 0xffffffff, &clip);
    EXPECT_TRUE(sprites().empty());
    m_graphics->setFont(nullptr);
}

TEST_F(TextStateTest, HitTestGivesIndexAdvancesAndSize)
{
    gFiles["five.qmf"] = makeGlyphFile(0, {{' ', 5, 9}, {'a', 5, 9}});
    CTextState font;
    ASSERT_TRUE(font.loadGlyphFile("five.qmf"));
    std::vector<int> advances;
    int width = 0;
    int height = 0;
    EXPECT_EQ(font.hitTest("aaa", 7, &advances, &width, &height), 1);
    EXPECT_EQ(width, 5);
    EXPECT_EQ(font.hitTest("aaa", 15, &advances, &width, &height), 3);
    EXPECT_EQ(advances, (std::vector<int>{5, 10, 15}));
    EXPECT_EQ(width, 15);
    EXPECT_EQ(height, 9);
    EXPECT_EQ(font.hitTest("aaa", 0, nullptr, nullptr, nullptr), 0);
}

TEST_F(TextStateTest, ShadowPassThenTextPassGlyphByGlyph)
{
    auto font = parse("<font name=\"f\"><qmffile name=\"font.qmf\"/><color>#80ff0000</color>"
                      "<shadow><offset>1,1</offset><color>000000</color></shadow></font>");
    ASSERT_TRUE(font);
    EXPECT_EQ(font->getColor(), 0xffff0000u);
    m_graphics->setFont(font.get());
    m_device->clearLog();
    m_graphics->drawTextFontColor(10, 20,
                                  "A\x01"
                                  "b");
    std::vector<SRecordedDraw> drawn = sprites();
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[0].corners[0], 11.0f);
    EXPECT_EQ(drawn[0].corners[1], 21.0f);
    EXPECT_EQ(drawn[0].argb, 0xff000000u);
    EXPECT_EQ(drawn[1].corners[0], 17.0f);
    EXPECT_EQ(drawn[2].corners[0], 10.0f);
    EXPECT_EQ(drawn[2].argb, 0xffff0000u);
    EXPECT_EQ(drawn[3].corners[0], 16.0f);

    m_device->clearLog();
    font->setShadow(0, 0, 0);
    m_graphics->drawTextOutlinedCentered(50, 50, "AA", 0xffffffff); // 12 x 12, top-left (44, 44)
    drawn = sprites();
    ASSERT_EQ(drawn.size(), 10u);
    const float expected[5][2] = {{45, 44}, {44, 45}, {43, 44}, {44, 43}, {44, 44}};
    for (int pass = 0; pass < 5; ++pass)
    {
        EXPECT_EQ(drawn[pass * 2].corners[0], expected[pass][0]);
        EXPECT_EQ(drawn[pass * 2].corners[1], expected[pass][1]);
        EXPECT_EQ(drawn[pass * 2].argb, pass < 4 ? 0x7f000000u : 0xffffffffu);
    }
}

TEST_F(TextStateTest, FontElementFailures)
{
    gFiles["short.qmf"] = "ab";
    gFiles["broken.ttf"] = std::string(4096, 'x');
    struct SCase
    {
        const char* xml;
        const char* warning;
    };
    const SCase cases[] = {
        {"<font><qmffile name=\"font.qmf\"/></font>", "font: Must have a name attribute. File (fonts.xml)"},
        {"<font name=\"f\"><file>missing.qmf</file></font>",
         "font: QMF initialization failed. Name (f). File (fonts.xml)"},
        // A file too short to hold its spacing used to load as a font without glyphs.
        {"<font name=\"f\"><file>short.qmf</file></font>",
         "font: QMF initialization failed. Name (f). File (fonts.xml)"},
        {"<font name=\"f\"><color>ff0000</color></font>",
         "font: Must have one of the following attributes (qmffile, file or ttf). Name (f). File "
         "(fonts.xml)"},
        {"<font name=\"f\"><ttf><name>ABCDEFGHIJKLMNOPQRSTUVWXYZ012345</name><file>x.ttf</file></ttf></font>",
         "font: Logical font name maximum size exceeded (31). Name (f). File (fonts.xml)"},
        // Neither a file nor a face: nothing to draw with. (A face alone is the installed font.)
        {"<font name=\"f\"><ttf size=\"12\"/></font>",
         "font: TTF initialization failed. Name (f). File (fonts.xml)"},
        {"<font name=\"f\"><ttf name=\"Sans\" file=\"x.ttf\" size=\"100000\"/></font>",
         "Font (f): size 100000 is larger than 512"},
        // A file that cannot be opened, of a face that is not installed: nothing stands in for it.
        {"<font name=\"f\"><ttf file=\"gothic.ttf\" name=\"Gothic Quill\"/></font>",
         "font: TTF initialization failed. Name (f). File (fonts.xml)"},
        {"<font name=\"f\"><ttf file=\"broken.ttf\" name=\"Gothic Quill\"/></font>",
         "font: TTF initialization failed. Name (f). File (fonts.xml)"},
        {"<font name=\"f\"><ttf file=\"broken.ttf\"/></font>",
         "font: TTF initialization failed. Name (f). File (fonts.xml)"},
    };
    for (const SCase& c : cases)
    {
        CLogCapture log;
        EXPECT_EQ(parse(c.xml), nullptr) << c.xml;
        EXPECT_TRUE(log.contains(c.warning)) << c.xml;
        EXPECT_EQ(gAssetManager.findFont("f"), nullptr);
    }
}

TEST_F(TextStateTest, TrueTypeGlyphsAreCellHighAndFallBackToDejaVu)
{
    std::string dejavu;
    if (!readRenderFileBytes(qmplat::fallbackFontPath(), dejavu))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    gFiles["dejavu.ttf"] = dejavu;
    struct SCase
    {
        const char* ttf;
        int height;
        bool replaced;
    };
    const SCase cases[] = {
        {"<ttf><file>dejavu.ttf</file><name>DejaVu Sans</name><size>4</size></ttf>", 6, false},
        {"<ttf file=\"dejavu.ttf\" name=\"DejaVu Sans\"/>", 10, false},
        {"<ttf><file>dejavu.ttf</file><name>Gothic Quill</name><size>20</size><bold/></ttf>", 20, true},
        {"<ttf><file>missing.ttf</file><name>DejaVu Sans</name><size>16</size><italic/><underline/></ttf>",
         16, false},
    };
    for (const SCase& c : cases)
    {
        CLogCapture log;
        auto font = parse(std::string("<font name=\"f\">") + c.ttf + "</font>");
        ASSERT_TRUE(font) << c.ttf;
        EXPECT_EQ(font->getHeight(), c.height) << c.ttf;
        EXPECT_EQ(font->getSpacing(), c.height / 2);
        EXPECT_EQ(log.contains("Windows replaced specified font face (Gothic Quill) with (DejaVu Sans)"),
                  c.replaced);
        ASSERT_TRUE(font->getGlyph('W'));
        EXPECT_FALSE(font->getGlyph(31));
        int w = 0;
        int h = 0;
        font->measureText("WW", w, h);
        EXPECT_EQ(w, 2 * (font->getGlyph('W')->getWidth() - font->getSpacing()));
        EXPECT_GT(w, c.height / 2);
    }
}

// A TrueType face renders each glyph when it is first asked for: whichever reader comes first (a width,
// a hit test, the height, a drawing), the text measures and draws as the face's own glyphs give it.
TEST_F(TextStateTest, TrueTypeGlyphsFirstNeededByAnyReaderMeasureAsTheFaceGives)
{
    std::string dejavu;
    if (!readRenderFileBytes(qmplat::fallbackFontPath(), dejavu))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    gFiles["dejavu.ttf"] = dejavu;
    const int cell = 18;
    const std::string text = "Quill, 7\xe9\x80!";
    qmplat::CFontRaster raster;
    qmplat::SFontRequest request;
    request.faceName = "DejaVu Sans";
    request.cellHeight = cell;
    std::string problem;
    ASSERT_TRUE(raster.open(dejavu, request, problem)) << problem;
    auto advance = [&](uint8_t code)
    {
        qmplat::SGlyphImage image;
        EXPECT_TRUE(raster.renderGlyph(code, cell / 2, image));
        return image.width - cell / 2;
    };
    int expected = 0;
    for (unsigned char c : text)
        expected += advance(c);

    for (const char* first : {"measure", "hitTest", "height", "draw"})
    {
        auto font =
            parse("<font name=\"f\"><ttf file=\"dejavu.ttf\" name=\"DejaVu Sans\" size=\"18\"/></font>");
        ASSERT_TRUE(font);
        const std::string reader = first;
        int width = 0;
        int height = 0;
        if (reader == "measure")
            font->measureText(text, width, height);
        else if (reader == "hitTest")
        {
            std::vector<int> advances;
            EXPECT_EQ(font->hitTest(text, 1 << 20, &advances, &width, &height), int(text.size()));
            EXPECT_EQ(advances.back(), expected);
        }
        else if (reader == "height")
        {
            EXPECT_EQ(font->getHeight(), cell);
            font->measureText(text, width, height);
        }
        else
        {
            m_graphics->setFont(font.get());
            m_device->clearLog();
            m_graphics->drawText(0, 0, "WWW", 0xffffffff);
            m_graphics->setFont(nullptr);
            std::vector<SRecordedDraw> drawn = sprites();
            ASSERT_EQ(drawn.size(), 3u);
            EXPECT_EQ(drawn[1].corners[0] - drawn[0].corners[0], float(advance('W')));
            EXPECT_EQ(drawn[2].corners[0] - drawn[1].corners[0], float(advance('W')));
            font->measureText(text, width, height);
        }
        EXPECT_EQ(width, expected) << reader;
        EXPECT_EQ(height, cell) << reader;
    }
}

// Regression: a TrueType face has no glyph for a tab, and the tab of a text (a script's, a pasted line's)
// took no room at all. It is blank and as wide as the spaces up to the next stop.
TEST_F(TextStateTest, ATabIsBlankSpacing)
{
    std::string dejavu;
    if (!readRenderFileBytes(qmplat::fallbackFontPath(), dejavu))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    gFiles["dejavu.ttf"] = dejavu;
    auto font = parse("<font name=\"f\"><ttf file=\"dejavu.ttf\" name=\"DejaVu Sans\" size=\"18\"/></font>");
    ASSERT_TRUE(font);
    int tabbed = 0, spaced = 0, height = 0;
    font->measureText("a\tb", tabbed, height);
    font->measureText("a" + std::string(qmplat::kTabStop, ' ') + "b", spaced, height);
    EXPECT_EQ(tabbed, spaced);
    m_graphics->setFont(font.get());
    m_device->clearLog();
    m_graphics->drawText(0, 0, "\t", 0xffffffff);
    m_graphics->setFont(nullptr);
    EXPECT_TRUE(sprites().empty()) << "nothing is drawn for a tab";
}

// Regression: a font whose file the content does not carry (the shipped archives carry none) was drawn in
// DejaVu Sans whatever its face. A "ttf" without a file is the installed font of its face, with no line;
// a file named but not carried, or not a face, is a warning, and the installed font of its face stands in;
// a face named without a file that is not installed falls back to DejaVu Sans with a warning. Each warning
// comes while the content loads, not when the font is first drawn (or never, for a font nobody draws).
TEST_F(TextStateTest, FontWithoutAFileIsTheInstalledFontOfItsFace)
{
    std::string file;
    int index = 0;
    if (!qmplat::findInstalledFont("DejaVu Sans Mono", 400, false, true, file, index) ||
        !qmplat::findInstalledFont("DejaVu Serif", 700, true, true, file, index))
        GTEST_SKIP() << "fonts-dejavu-core and fonts-dejavu-extra are not installed";
    EXPECT_EQ(file.substr(file.rfind('/') + 1), "DejaVuSerif-BoldItalic.ttf");
    EXPECT_FALSE(qmplat::findInstalledFont("Gothic Quill", 400, false, true, file, index));

    CLogCapture log;
    auto mono = parse("<font name=\"f\"><ttf name=\"DejaVu Sans Mono\" size=\"15\"/></font>");
    ASSERT_TRUE(mono);
    ASSERT_TRUE(mono->getGlyph('i') && mono->getGlyph('W'));
    EXPECT_EQ(mono->getGlyph('i')->getWidth(), mono->getGlyph('W')->getWidth()) << "a monospaced face";
    auto serif =
        parse("<font name=\"f\"><ttf name=\"DejaVu Serif\" size=\"16\" bold=\"\" italic=\"\"/></font>");
    ASSERT_TRUE(serif);
    EXPECT_EQ(serif->getHeight(), 16);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();

    struct SCase
    {
        const char* definition;
        std::vector<std::string> lines;
    };
    const SCase cases[] = {
        {"<font name=\"f\"><ttf file=\"graphics/fonts/DejaVuSansMono.ttf\" name=\"DejaVu Sans "
         "Mono\"/></font>",
         {"Ruleset Warning: Font (f): Could not load font file (graphics/fonts/DejaVuSansMono.ttf)"}},
        {"<font name=\"f\"><ttf file=\"broken.ttf\" name=\"DejaVu Sans Mono\"/></font>",
         {"Ruleset Warning: Font (f): Could not load font file (broken.ttf)"}},
        {"<font name=\"f\"><ttf name=\"Gothic Quill\"/></font>",
         {"Ruleset Warning: Font (f): Windows replaced specified font face (Gothic Quill) with (DejaVu "
          "Sans)"}},
    };
    gFiles["broken.ttf"] = std::string(4096, 'x');
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.definition);
        log.clear();
        auto font = parse(c.definition);
        ASSERT_TRUE(font);
        for (const std::string& line : c.lines)
            EXPECT_TRUE(log.contains(line)) << line;
        EXPECT_EQ(log.lines().size(), c.lines.size());
        int w = 0;
        int h = 0;
        font->measureText("Quill", w, h);
        EXPECT_EQ(h, 10);
        EXPECT_GT(w, 10);
        EXPECT_EQ(log.lines().size(), c.lines.size()) << "nothing more when the font is drawn";
    }
}

// Regression: advances were never bounded, so a 1 KB face advancing 1000 units at size 256 made every
// glyph 16,128 x 256 pixels (7 GB and 25 s to load). Each glyph is held within a few cells, an outline
// beyond them is left blank, the font as a whole within a budget, each with one log line.
TEST_F(TextStateTest, HostileTrueTypeAdvancesAndOutlinesAreBounded)
{
    gFiles["wide.ttf"] = makeTrueTypeFace(1000, 1000);
    CLogCapture log;
    CTextState font;
    font.setName("wide");
    const int cell = 64;
    ASSERT_TRUE(font.createFromSystemFont("wide.ttf", SLogFont{}, cell));
    int64_t pixels = 0;
    int glyphs = 0;
    for (int code = 32; code < 256; ++code)
        if (const CBitmap* glyph = font.getGlyph(uint8_t(code)))
        {
            ++glyphs;
            EXPECT_EQ(glyph->getWidth(), qmplat::kMaxGlyphCells * cell + font.getSpacing()) << code;
            EXPECT_EQ(glyph->getHeight(), cell);
            pixels += int64_t(glyph->getWidth()) * glyph->getHeight();
        }
    EXPECT_GT(glyphs, 0);
    EXPECT_LT(glyphs, CTextState::kGlyphRecords);
    EXPECT_LE(pixels, int64_t(CTextState::kGlyphRecords) * CTextState::kGlyphCellsAverage * cell * cell);
    EXPECT_TRUE(log.contains("Ruleset Warning: Font (wide): 224 glyphs of (wide.ttf) exceed 4 cells"));
    EXPECT_TRUE(log.contains("glyphs of (wide.ttf) left out: the font's glyphs would take more than"));

    // The outline far wider than the glyph bounds is left out; a plausible one at a plausible advance is
    // drawn as it is.
    ASSERT_TRUE(font.getGlyph('W'));
    int w = 0;
    int h = 0;
    font.measureText("W", w, h);
    EXPECT_EQ(w, qmplat::kMaxGlyphCells * cell);
    std::string problem;
    qmplat::SFontRequest request;
    request.cellHeight = cell;
    for (int outline : {1000, 8})
    {
        qmplat::CFontRaster raster;
        ASSERT_TRUE(raster.open(makeTrueTypeFace(10, outline), request, problem)) << problem;
        qmplat::SGlyphImage image;
        ASSERT_TRUE(raster.renderGlyph('W', 0, image));
        EXPECT_EQ(image.advance, 40);
        EXPECT_EQ(image.bounded, outline == 1000);
        bool ink = false;
        for (uint8_t c : image.coverage)
            ink = ink || c != 0;
        EXPECT_EQ(ink, outline == 8);
    }
}

TEST(FontRaster, CodePage1252MapsTheHighControlRange)
{
    EXPECT_EQ(qmplat::cp1252ToUnicode(0x80), 0x20ACu);
    EXPECT_EQ(qmplat::cp1252ToUnicode(0x9F), 0x0178u);
    EXPECT_EQ(qmplat::cp1252ToUnicode(0xE9), 0xE9u);
    EXPECT_EQ(qmplat::cp1252ToUnicode('A'), uint32_t('A'));
}

TEST(FontRaster, SyntheticStylesAndRules)
{
    std::string dejavu;
    if (!readRenderFileBytes(qmplat::fallbackFontPath(), dejavu))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    auto render = [&](qmplat::SFontRequest request, qmplat::SGlyphImage& image)
    {
        qmplat::CFontRaster raster;
        std::string problem;
        request.faceName = "DejaVu Sans";
        request.cellHeight = 20;
        ASSERT_TRUE(raster.open(dejavu, request, problem)) << problem;
        EXPECT_EQ(raster.chosenFace(), "DejaVu Sans");
        ASSERT_TRUE(raster.renderGlyph('o', 3, image));
        EXPECT_EQ(image.height, 20);
        EXPECT_EQ(image.width, image.advance + 3);
    };
    // Rows whose every column across the advance is fully covered.
    auto fullRows = [](const qmplat::SGlyphImage& image)
    {
        int rows = 0;
        for (int y = 0; y < image.height; ++y)
        {
            bool full = true;
            for (int x = 0; x < image.advance; ++x)
                full = full && image.coverage[size_t(y) * image.width + x] == 255;
            rows += full ? 1 : 0;
        }
        return rows;
    };
    qmplat::SGlyphImage plain;
    render({}, plain);
    EXPECT_EQ(fullRows(plain), 0);

    qmplat::SFontRequest styled;
    styled.underline = true;
    qmplat::SGlyphImage underlined;
    render(styled, underlined);
    EXPECT_GE(fullRows(underlined), 1);
    styled.underline = false;
    styled.strikeOut = true;
    qmplat::SGlyphImage struck;
    render(styled, struck);
    EXPECT_GE(fullRows(struck), 1);

    qmplat::SFontRequest bold;
    bold.weight = 700;
    qmplat::SGlyphImage heavy;
    render(bold, heavy);
    EXPECT_GT(heavy.advance, plain.advance);
    auto coverage = [](const qmplat::SGlyphImage& image)
    {
        long sum = 0;
        for (uint8_t c : image.coverage)
            sum += c;
        return sum;
    };
    EXPECT_GT(coverage(heavy), coverage(plain));

    qmplat::SFontRequest italic;
    italic.italic = true;
    qmplat::SGlyphImage slanted;
    render(italic, slanted);
    EXPECT_NE(slanted.coverage, plain.coverage);

    qmplat::CFontRaster raster;
    std::string problem;
    EXPECT_FALSE(raster.open("not a font", {}, problem));
    EXPECT_FALSE(problem.empty());
}

// Regression: a face whose Windows metrics claim a one-unit cell was scaled to thousands of pixels per
// em, so every glyph took seconds and hundreds of megabytes. Such a face is refused (the caller falls back).
TEST(FontRaster, FaceWithImplausibleMetricsIsRefused)
{
    std::string bytes;
    if (!readRenderFileBytes(qmplat::fallbackFontPath(), bytes))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    auto u16 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])) << 8 | uint8_t(bytes[at + 1]); };
    qmplat::SFontRequest request;
    request.cellHeight = 12;
    std::string problem;
    qmplat::CFontRaster raster;
    ASSERT_TRUE(raster.open(bytes, request, problem));
    for (uint32_t i = 0, tables = u16(4); i < tables; ++i)
    {
        size_t entry = 12 + 16 * i;
        if (bytes.compare(entry, 4, "OS/2") != 0)
            continue;
        size_t table = size_t(u16(entry + 8)) << 16 | u16(entry + 10);
        bytes.replace(table + 74, 4, std::string("\x00\x01\x00\x00", 4)); // usWinAscent 1, usWinDescent 0
    }
    EXPECT_FALSE(raster.open(bytes, request, problem));
    EXPECT_EQ(problem, "face cannot be scaled");
}
