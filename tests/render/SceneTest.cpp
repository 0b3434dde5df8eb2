// A composed scene through the real OpenGL path: a frame, text in DejaVu and in a glyph-file font, a
// rotated bitmap and lines, presented at twice the UI scale and saved as a screenshot.
#include "support/RenderFixtures.h"
#include "support/SeamRecorders.h"

#include "platform/FontRaster.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "render/TextState.h"

#include <optional>

namespace
{
// A glyph file rendered from a TrueType face: the system's own format, made from our own fonts.
std::string glyphFileFromFace(const std::string& faceBytes, const std::string& faceName, int cellHeight)
{
    qmplat::CFontRaster raster;
    qmplat::SFontRequest request;
    request.faceName = faceName;
    request.cellHeight = cellHeight;
    std::string problem;
    if (!raster.open(faceBytes, request, problem))
        return std::string();
    // The spacing is four bytes, lowest first, so setting the first byte alone gives 1. It matches
    // the extra column asked of renderGlyph below.
    std::string out(4, '\0');
    out[0] = char(1); // spacing
    int records = 0;
    qmplat::SGlyphImage image;
    for (int code = 32; code < 256 && records < CTextState::kGlyphRecords; ++code, ++records)
    {
        // Width is stored in one byte, so a glyph wider than 255, or one that fails to render,
        // becomes a record of zero size. The reader still finds the next record in its place.
        if (!raster.renderGlyph(uint8_t(code), 1, image) || image.width > 255)
        {
            out += std::string(1, char(code)) + std::string(2, '\0');
            continue;
        }
        out.push_back(char(code));
        out.push_back(char(image.width));
        out.push_back(char(image.height));
        // Rows go out last first, because the format stores glyphs bottom-up.
        for (int row = image.height - 1; row >= 0; --row)
            out.append(reinterpret_cast<const char*>(&image.coverage[size_t(row) * image.width]),
                       image.width);
    }
    return out;
}

std::unique_ptr<CBitmap> makeFramePicture()
{
    auto bitmap = std::make_unique<CBitmap>();
    if (!bitmap->create(32, 32, false, false) || !bitmap->lock())
        return nullptr;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
        {
            // The border is 8 pixels wide on every side, matching the offsets given to
            // setPartsFromOffset in the scene.
            bool border = x < 8 || y < 8 || x >= 24 || y >= 24;
            bool corner = (x < 8 || x >= 24) && (y < 8 || y >= 24);
            bool groove =
                border && !corner &&
                ((x >= 3 && x < 5) || (y >= 3 && y < 5) || (x >= 27 && x < 29) || (y >= 27 && y < 29));
            // The order decides: corner wins over groove, groove over border. Pixel (4,16) is
            // groove, (6,16) plain border and (16,16) the pale middle.
            uint32_t colour = corner ? 0xffd4a017 : groove ? 0xff3a2410 : border ? 0xff7a4a22 : 0xfff1e6c8;
            bitmap->setPixel(x, y, colour);
        }
    bitmap->unlock();
    return bitmap;
}
} // namespace

using SceneTest = CGlFixture;

TEST_F(SceneTest, ComposedSceneLooksRight)
{
    std::string sans;
    std::string serif;
    if (!readRenderFileBytes(qmplat::fallbackFontPath(), sans) ||
        !readRenderFileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", serif))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";

    gUiScale = 2.0f;
    attach(640, 480); // 320 x 240 UI units

    CBitmapFrame frame;
    frame.setBitmap(makeFramePicture());
    // makeFramePicture returns null when the bitmap cannot be created or locked, and that shows up
    // here.
    ASSERT_TRUE(frame.getBitmap());
    frame.setPartsFromOffset(8, 8, 8, 8);

    CTextState dejavu;
    SLogFont logFont;
    logFont.faceName = "DejaVu Sans";
    // Being static, the bytes can be reached by the handler below without a capture.
    static std::string gSans;
    gSans = sans;
    // The recorder answers file requests only while this font loads. Its handler ignores the name
    // and serves the face read above.
    std::optional<CRenderServicesRecorder> render(std::in_place);
    render->onOpenRulesetDataFile = [](const std::string&, std::string& bytes)
    {
        bytes = gSans;
        return true;
    };
    ASSERT_TRUE(dejavu.createFromSystemFont("DejaVuSans.ttf", logFont, 16));
    render.reset();

    CTextState glyphFont;
    std::string qmf = glyphFileFromFace(serif, "DejaVu Serif", 20);
    ASSERT_FALSE(qmf.empty());
    ASSERT_TRUE(glyphFont.loadGlyphBytes(qmf));
    glyphFont.setColor(0xff1f3f8f);
    glyphFont.setShadow(1, 1, 0xffa0a0a0);

    CBitmap arrow;
    ASSERT_TRUE(arrow.create(48, 16, false, false));
    ASSERT_TRUE(arrow.lock());
    // The opaque part ends at x = 39 in row 8 but at x = 31 in row 0, which makes a point facing
    // right. Red fades and blue rises along the shaft, so a wrong rotation is easy to see in the
    // screenshot.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 48; ++x)
            arrow.setPixel(x, y,
                           x >= 40 - std::abs(y - 8)
                               ? 0
                               : 0xff000000u | uint32_t(255 - x * 4) << 16 | 0x40u << 8 | uint32_t(x * 5));
    arrow.unlock();

    // Marking everything dirty makes the frame cover the whole window, not just a part of it.
    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    ASSERT_NE(g, nullptr);
    g->drawRectangle(0, 0, 320, 240, 0xff303030, true);
    frame.draw(*g, {10, 10, 310, 230}, 0xffffffff);
    g->setFont(&dejavu);
    // Text is in code page 1252, where byte 0x80 is the euro sign and 0xe9 is e with an acute
    // accent.
    g->drawText(24, 24, "DejaVu Sans: Quillmoor \x80 caf\xe9", 0xff000000);
    g->setFont(&glyphFont);
    g->drawTextFontColor(24, 50, "Glyph file: The Tabletop");
    g->drawBitmapRotated(&arrow, 200, 120, 1.5f, 0.6f, 0xffffffff);
    g->drawLine(24, 200, 150, 120, 0x000000ff, 2);       // red
    g->drawEllipse(40, 110, 140, 190, 0x0000a000, 1);    // green
    g->drawArc(240, 180, 30, 4.0f, 1.0f, 0x00ff0000, 3); // blue
    g->drawRectangle(180, 80, 300, 110, 0x00800080, false);
    gDXCore.endFrame();

    // The picture is written to the build directory for viewing; the checks below read the
    // presented pixels instead.
    std::string path = std::string(QM_BINARY_DIR) + "/render_scene.png";
    ASSERT_TRUE(gDXCore.saveBackBufferPng(path));
    std::vector<uint32_t> pixels = readPresented(640, 480);
    // Takes UI units and doubles them to window pixels: (150,12) reads pixel (300,24), at index 24
    // * 640 + 300 = 15660.
    auto at = [&](int uiX, int uiY) { return pixels[size_t(uiY * 2) * 640 + uiX * 2]; };
    EXPECT_EQ(at(12, 12), 0xffd4a017u) << "frame corner";
    // The frame starts at y = 10, so this is row 2 of its border, just outside the groove in rows
    // 3 and 4.
    EXPECT_EQ(at(150, 12), 0xff7a4a22u) << "top edge";
    EXPECT_EQ(at(150, 160), 0xfff1e6c8u) << "middle";
    EXPECT_EQ(at(5, 5), 0xff303030u) << "background outside the frame";
    // The outline was drawn with a zero top byte and comes out opaque.
    EXPECT_EQ(at(180, 95), 0xff800080u) << "rectangle outline";
    // Row 32 runs through the middle of the 16-unit text line starting at 24. The pale background
    // has a blue byte of 0xc8, so only samples darkened by letters fall below 0x80.
    int dark = 0;
    for (int x = 24; x < 200; ++x)
        dark += (at(x, 32) & 0xff) < 0x80 ? 1 : 0;
    EXPECT_GT(dark, 10) << "DejaVu text";
}
