// Under a real OpenGL context: a focused string field with a selection and the caret, drawn through the
// control's own draw; the picture is written beside the build for a person to look at.
#include "support/ControlShotFixture.h"
#include "windows/ControlTestSupport.h"

#include "controls/StringControl.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"

#include <FreeImage.h>

#include <cstring>
#include <memory>
#include <optional>

namespace
{
// Glyphs 10 wide and 12 high whose ink is columns 0-5 of rows 2-9; the space has none.
std::shared_ptr<CTextState> makeInkFont()
{
    std::string glyphs(4, '\0');
    for (int code = 32; code < 256; ++code)
    {
        glyphs += {char(code), char(10), char(12)};
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 10; ++x)
                glyphs += char(code != 32 && x < 6 && y >= 2 && y <= 9 ? 255 : 0);
    }
    auto font = std::make_shared<CTextState>();
    font->loadGlyphBytes(glyphs);
    return font;
}

class StringFieldScreenshotTest : public CControlShotFixture
{
protected:
    void SetUp() override
    {
        CGlFixture::SetUp();
        if (!m_ready)
            return;
        startControls(640, 480, EShotData::None);
        setControlCreator("stringcontrol", &CStringControl::create);
        gResourceTable.registerFont("inkfont", makeInkFont());
    }
};

TEST_F(StringFieldScreenshotTest, CaretAndSelection)
{
    if (!m_ready)
        return;
    m_window = openTestWindowClass(
        "<windowclass name='w'><placement><size width='300' height='100'/></placement><sheetdata>"
        "<stringcontrol name='f'><bounds>20,30,200,24</bounds><font>inkfont</font><color>#ff000000</color>"
        "<selectioncolor value='#ff0000ff'/><default>Hello world</default></stringcontrol>"
        "</sheetdata></windowclass>");
    ASSERT_TRUE(m_window);
    auto* field = dynamic_cast<CStringControl*>(m_window->findControl("f"));
    ASSERT_NE(field, nullptr);
    field->takeFocus();
    field->setCursorPosition(8, true);
    field->setSelectionPosition(2);

    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    ASSERT_NE(g, nullptr);
    g->drawRectangle(0, 0, 640, 480, 0xff808080, true);
    const RECT clip = gDXCore.frameRect();
    field->draw(*g, &clip);
    gDXCore.endFrame();
    const std::vector<uint32_t> pixels = readPresented(640, 480);
    savePng(pixels, 640, 480, std::string(QM_BINARY_DIR) + "/string_field.png");

    RECT box;
    field->getControlRectOnDesktop(box);
    // Text rows start 6 below the top: the 12-pixel line is centred in the 24-pixel field.
    const int top = box.top + 6;
    auto at = [&](int x, int y) { return pixels[size_t(y) * 640 + size_t(x)] & 0xffffff; };
    EXPECT_EQ(at(box.left + 28, top + 1), 0x0000ffu) << "selection between the glyphs";
    EXPECT_EQ(at(box.left + 22, top + 5), 0x000000u) << "text over the selection";
    EXPECT_EQ(at(box.left + 18, top + 1), 0x808080u) << "before the selection";
    EXPECT_EQ(at(box.left + 80, top + 0), 0x000000u) << "the caret";
    EXPECT_EQ(at(box.left + 80, top + 11), 0x000000u) << "the caret's foot";
    EXPECT_EQ(at(box.left + 81, top + 0), 0x808080u) << "right of the caret, past the selection";
    EXPECT_EQ(at(box.left + 92, top + 5), 0x000000u) << "text past the selection";
    EXPECT_EQ(at(box.left + 80, top + 12), 0x808080u) << "below the caret";
}
} // namespace
