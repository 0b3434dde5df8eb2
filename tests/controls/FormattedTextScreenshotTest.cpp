// Under a real OpenGL context: the sample formatted text (every paragraph kind and style) drawn by a
// focused control with a selection; the picture is written beside the build for a person to look at, and
// pixels are checked where the layout placed its records.
#include "support/ControlShotFixture.h"
#include "windows/ControlTestSupport.h"

#include "controls/FormattedTextControl.h"
#include "database/FormattedTextValue.h"
#include "render/Graphics.h"
#include "render/PixelAccess.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"

#include <FreeImage.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace
{
// Glyphs 10 wide and 12 high whose ink is columns 0-5 of rows 2-9; the space has none.
std::shared_ptr<CTextState> makeInkFont(uint32_t argb)
{
    // After four leading bytes each glyph follows as its code, width and height and then 120
    // bytes, one per pixel, row by row.
    std::string glyphs(4, '\0');
    for (int code = 32; code < 256; ++code)
    {
        glyphs += {char(code), char(10), char(12)};
        // The rows without ink let a test read the selection colour at row 1 of a line and the
        // glyph colour at row 5 of the same character.
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 10; ++x)
                glyphs += char(code != 32 && x < 6 && y >= 2 && y <= 9 ? 255 : 0);
    }
    auto font = std::make_shared<CTextState>();
    font->loadGlyphBytes(glyphs);
    font->setColor(argb);
    return font;
}

// The colours have no alpha, because the pixels read back are masked to 24 bits; alpha is added
// when a resource is registered. No two are alike, so a pixel tells what drew it.
constexpr uint32_t kNormal = 0x000000;
constexpr uint32_t kBold = 0x800000;
constexpr uint32_t kItalic = 0x000080;
constexpr uint32_t kTitle = 0x006000;
constexpr uint32_t kLink = 0x00c000;
constexpr uint32_t kShared = 0xe0e000;
constexpr uint32_t kSpeech = 0x9000a0;
// Must stay equal to the selectioncolor value in the window XML, which is opaque so that the pixel
// matches exactly.
constexpr uint32_t kSelection = 0x40a0ff;
// Grey and not black, because cell outlines are black with little alpha and would not show on
// black.
constexpr uint32_t kBackground = 0x808080;

// Registers fonts and icons of one plain colour under the names that the window XML uses, so that
// the test can recognise a drawn item from a single pixel.
class FormattedTextScreenshotTest : public CControlShotFixture
{
protected:
    void SetUp() override
    {
        CGlFixture::SetUp();
        // When no context is ready nothing is registered, and the test returns early on the same
        // flag.
        if (!m_ready)
            return;
        startControls(640, 480, EShotData::None);
        // The creator has to be known before the window class is opened, since the control is
        // found there by its tag.
        setControlCreator("formattedtextcontrol", &CFormattedTextControl::create);
        gResourceTable.registerFont("ftnormal", makeInkFont(0xff000000 | kNormal));
        gResourceTable.registerFont("ftbold", makeInkFont(0xff000000 | kBold));
        gResourceTable.registerFont("ftitalic", makeInkFont(0xff000000 | kItalic));
        gResourceTable.registerFont("fttitle", makeInkFont(0xff000000 | kTitle));
        gResourceTable.registerIcon("ftlink", makeSolidBitmap(16, 16, 0xff000000 | kLink));
        gResourceTable.registerIcon("ftshared", makeSolidBitmap(16, 16, 0xff000000 | kShared));
        gResourceTable.registerIcon("ftspeech", makeSolidBitmap(20, 20, 0xff000000 | kSpeech));
    }
};

TEST_F(FormattedTextScreenshotTest, SampleDrawn)
{
    if (!m_ready)
        return;
    m_window = openTestWindowClass(
        "<windowclass name='w'><placement><size width='420' height='460'/></placement><sheetdata>"
        "<formattedtextcontrol name='f'><bounds>20,10,380,440</bounds>"
        "<font normal='ftnormal' bold='ftbold' italic='ftitalic' bolditalic='ftbold' title='fttitle'/>"
        "<linkicon link='ftlink' linkshare='ftshared' emptylink='ftlink'/><icon chat='ftspeech'/>"
        "<selectioncolor value='#ff40a0ff'/></formattedtextcontrol></sheetdata></windowclass>");
    ASSERT_TRUE(m_window);
    auto* field = dynamic_cast<CFormattedTextControl*>(m_window->findControl("f"));
    ASSERT_NE(field, nullptr);
    std::ifstream file(std::string(QM_SOURCE_DIR) + "/data/test/formattedtext/sample.xml");
    std::stringstream sample;
    sample << file.rdbuf();
    field->getValue()->setXmlString(sample.str());
    // The text was set on the value itself, so the control is told of it before the caret is
    // placed.
    field->onValueChanged();
    field->takeFocus();
    // The first call sets both ends of the selection at 0 and the second moves only the caret,
    // selecting seven characters, x 0 to 70. That is why x 75 is checked as lying past it.
    field->setCaret(0, false);
    field->setCaret(7, true);

    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    ASSERT_NE(g, nullptr);
    g->drawRectangle(0, 0, 640, 480, 0xff000000 | kBackground, true);
    const RECT clip = gDXCore.frameRect();
    // The control is drawn directly, not through its window, so nothing but the grey fill lies
    // behind it.
    field->draw(*g, &clip);
    gDXCore.endFrame();
    const std::vector<uint32_t> pixels = readPresented(640, 480);
    // Saved before the pixel checks, so the picture is there to look at when they fail.
    savePng(pixels, 640, 480, std::string(QM_BINARY_DIR) + "/formatted_text.png");

    RECT box;
    field->getControlRectOnDesktop(box);
    // Takes coordinates relative to the control's corner, the same ones the display records use,
    // and drops the alpha byte.
    auto at = [&](int x, int y)
    { return pixels[size_t(box.top + y) * 640 + size_t(box.left + x)] & 0xffffff; };
    EXPECT_EQ(at(1, 1), kSelection) << "the selected start of the heading, above its ink";
    EXPECT_EQ(at(1, 5), kTitle) << "heading ink over the selection";
    EXPECT_EQ(at(75, 1), kBackground) << "past the selection";
    // The heading takes 12 pixels and its spacing 10, so the body starts at y 22. The bold word
    // begins at its fifth character, x 40.
    EXPECT_EQ(at(1, 22 + 5), kNormal) << "the body paragraph";
    EXPECT_EQ(at(41, 22 + 5), kBold) << "its bold word";

    // Icons, bullets and outlines where the layout put them.
    int icons = 0;
    int bullets = 0;
    int outlines = 0;
    for (const SDisplayRecord& r : field->getLayout().displayList())
    {
        if (r.kind == SDisplayRecord::kBitmap)
        {
            // In a bitmap record right and bottom hold the width and height, not the far corner,
            // so half of them leads to the middle.
            const uint32_t colour = at(r.x + r.right / 2, r.y + r.bottom / 2);
            EXPECT_TRUE(colour == kLink || colour == kShared || colour == kSpeech) << std::hex << colour;
            ++icons;
        }
        else if (r.kind == SDisplayRecord::kRectangle && r.filled && r.right - r.x == 3)
        {
            // Filled rectangles 3 pixels wide are the marks; their width tells them from the
            // selection and underlines. The middle pixel is read.
            EXPECT_EQ(at(r.x + 1, r.y + 1), kNormal) << "bullet or speaker mark";
            ++bullets;
        }
        else if (r.kind == SDisplayRecord::kRectangle && !r.filled && r.color == 0x1f000000)
        {
            // The outline is translucent, so the check asks only that the background has changed
            // and not for an exact blended colour.
            EXPECT_NE(at(r.x + 2, r.y), kBackground) << "cell outline";
            ++outlines;
        }
    }
    // The counts keep the loop from passing without having checked anything.
    EXPECT_EQ(icons, 4) << "two speech icons and two link icons";
    EXPECT_GE(bullets, 3);
    EXPECT_EQ(outlines, 5);
}
} // namespace
