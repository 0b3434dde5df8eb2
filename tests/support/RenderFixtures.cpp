/*
 * Draws with the real OpenGL backend in a hidden window and hands the result to tests as pixels,
 * and makes small pictures for them to draw. One context serves the whole test process, while
 * SetUp attaches a new device for each test. Pixels are 0xAARRGGBB words with the top row first,
 * and the FreeImage helpers turn the rows over because that library stores the bottom row first.
 */
#include "support/RenderFixtures.h"

#include "render/Graphics.h"
#include "render/PixelAccess.h"
#include "windows/WindowInstance.h"

#include <FreeImage.h>

#include <cstdlib>
#include <cstring>

qmplat::CGlContext* CGlFixture::context()
{
    static std::unique_ptr<qmplat::CGlContext> shared;
    static bool tried = false;
    if (!tried)
    {
        // Set before the attempt, so a failure is remembered too: later tests get null at once and
        // skip, without trying again or repeating the message.
        tried = true;
        // Without an X server, SDL's off-screen driver (EGL) draws; the program takes it only when asked.
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            setenv("SDL_VIDEODRIVER", "offscreen", 0);
        std::string error;
        shared = qmplat::CGlContext::createHidden(640, 480, error);
        if (!shared)
            std::fprintf(stderr, "No OpenGL context: %s\n", error.c_str());
    }
    return shared.get();
}

void CGlFixture::SetUp()
{
    gUiScale = 1.0f;
    // Has to come before attach, which dereferences the context.
    if (!context())
        GTEST_SKIP() << "no OpenGL 3.3 core context";
    attach(640, 480);
    // ASSERT_TRUE inside attach returns from attach alone, so SetUp must look at the device itself
    // before it sets m_ready.
    if (!gDevice)
        GTEST_SKIP() << "no OpenGL device";
    m_ready = true;
}

void CGlFixture::attach(int clientWidth, int clientHeight)
{
    std::string error;
    // OpenGL calls act on the thread's current context, so this comes before the device is
    // created.
    context()->makeCurrent();
    std::unique_ptr<qmplat::IRenderDevice> device = qmplat::createGlDevice(*context(), error);
    ASSERT_TRUE(device) << error;
    gDXCore.attachDevice(std::move(device), clientWidth, clientHeight);
}

std::vector<uint32_t> CGlFixture::readPresented(int width, int height)
{
    std::vector<uint32_t> pixels(size_t(width) * height);
    // The row stride is in bytes, 4 for each pixel: a width of 640 gives 2560.
    EXPECT_TRUE(
        gDevice->readPresented(0, 0, width, height, reinterpret_cast<uint8_t*>(pixels.data()), width * 4));
    return pixels;
}

void savePng(const std::vector<uint32_t>& pixels, int width, int height, const std::string& path)
{
    FIBITMAP* image =
        FreeImage_Allocate(width, height, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    for (int y = 0; y < height; ++y)
        std::memcpy(FreeImage_GetScanLine(image, height - 1 - y), &pixels[size_t(y) * width],
                    size_t(width) * 4);
    FreeImage_Save(FIF_PNG, image, path.c_str(), 0);
    FreeImage_Unload(image);
}

uint32_t testPattern(int x, int y)
{
    // Blue holds x / 256 in its low four bits and y / 256 in its high four, so colours repeat only
    // beyond 4096 pixels either way. The pixel (300, 10) has red 300 & 255 = 44, green 10 and blue
    // 1, which is 0xff2c0a01.
    return 0xff000000u | uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 |
           uint32_t((x / 256 + y / 256 * 16) & 255);
}

std::vector<uint32_t> CGlFixture::shootWindow(CWindowInstance& window, int width, int height,
                                              uint32_t background, const std::string& fileName)
{
    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    EXPECT_NE(g, nullptr);
    // EXPECT_NE records the failure but goes on, so the null pointer must be caught here. Callers
    // then get an empty vector and must not index it.
    if (!g)
        return {};
    // Drawn before the window, so the background shows wherever the window leaves it uncovered.
    g->drawRectangle(0, 0, width, height, background, true);
    window.draw(*g, nullptr);
    gDXCore.endFrame();
    std::vector<uint32_t> pixels = readPresented(width, height);
    savePng(pixels, width, height, std::string(QM_BINARY_DIR) + "/" + fileName);
    return pixels;
}

std::string encodeAndUnload(FIBITMAP* image, int format, int flags)
{
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(FREE_IMAGE_FORMAT(format), image, memory, flags);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    // The data belongs to the memory stream and is gone once that is closed, so it is copied
    // first.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(image);
    return bytes;
}

std::string makePng(int width, int height, uint32_t (*pattern)(int x, int y))
{
    FIBITMAP* image =
        FreeImage_Allocate(width, height, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    for (int y = 0; y < height; ++y)
    {
        // Scan lines count from the bottom, so pattern's y = 0 ends up as the top row of the PNG.
        uint8_t* row = FreeImage_GetScanLine(image, height - 1 - y);
        for (int x = 0; x < width; ++x)
        {
            uint32_t p = pattern(x, y);
            std::memcpy(row + x * 4, &p, 4);
        }
    }
    return encodeAndUnload(image, FIF_PNG, PNG_Z_BEST_SPEED);
}

std::unique_ptr<CBitmapFrame> makeTestFrame(const char* name, uint32_t border, uint32_t middle)
{
    auto picture = std::make_unique<CBitmap>();
    if (!picture->create(16, 16, false, false) || !picture->lock())
        return nullptr;
    // Columns and rows 4 to 11 form the 8 x 8 middle, which matches the offsets of 4 given to
    // setPartsFromOffset below.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            picture->setPixel(x, y, (x < 4 || y < 4 || x >= 12 || y >= 12) ? border : middle);
    picture->unlock();
    auto frame = std::make_unique<CBitmapFrame>();
    frame->setName(name);
    frame->setBitmap(std::move(picture));
    frame->setPartsFromOffset(4, 4, 4, 4);
    return frame;
}

std::shared_ptr<CBitmap> makeSolidBitmap(int width, int height, uint32_t argb)
{
    SPixelImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(size_t(width) * height, argb);
    return getBitmapAccess().createBitmap(image);
}
