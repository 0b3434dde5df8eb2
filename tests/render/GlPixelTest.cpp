// Pixel tests through the real OpenGL backend (Mesa's software renderer under Xvfb or EGL).
#include "support/RenderFixtures.h"

#include "base/Log.h"
#include "render/Graphics.h"
#include "support/TestSupport.h"

#include <algorithm>

using GlPixelTest = CGlFixture;

// Regression: the off-screen target was cleared whole each frame and only the frame rectangle was
// copied, which shows black elsewhere once the window's buffers swap. Now the target keeps its pixels,
// drawing is scissored to the frame rectangle and the whole target is presented.
TEST_F(GlPixelTest, DirtyRectangleAtScaleOneAndAHalfChangesOnlyItsPixels)
{
    gUiScale = 1.5f;
    attach(90, 60); // 60 x 40 UI units
    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    ASSERT_NE(g, nullptr);
    g->drawRectangle(0, 0, 60, 40, 0xffff0000, true); // blue
    gDXCore.endFrame();
    std::vector<uint32_t> before = readPresented(90, 60);
    EXPECT_EQ(before[0], 0xff0000ffu);

    RECT dirty{10, 10, 20, 20};
    gDXCore.invalidateRect(&dirty);
    g = gDXCore.beginFrame();
    ASSERT_NE(g, nullptr);
    g->drawRectangle(0, 0, 60, 40, 0xff0000ff, true); // red, over everything
    gDXCore.endFrame();
    std::vector<uint32_t> after = readPresented(90, 60);

    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 90; ++x)
        {
            bool inside = x >= 15 && x <= 29 && y >= 15 && y <= 29;
            uint32_t expected = inside ? 0xffff0000u : 0xff0000ffu;
            ASSERT_EQ(after[size_t(y) * 90 + x], expected) << "pixel " << x << "," << y;
        }
}

TEST_F(GlPixelTest, FullSizeImageLoadsAsTileGridWithCutLastTiles)
{
    std::string png = makePng(3000, 1000, testPattern);
    CBitmap tiled;
    ASSERT_TRUE(tiled.loadFromMemory(png.data(), png.size(), true));
    EXPECT_EQ(tiled.tilesAcross(), 6);
    EXPECT_EQ(tiled.tilesDown(), 2);
    RECT last = tiled.tileRect(11);
    EXPECT_EQ(last, (RECT{2560, 512, 3000, 1000}));
    ASSERT_TRUE(tiled.lock());
    const int probes[][2] = {{0, 0}, {511, 511}, {512, 0}, {2999, 999}, {2560, 512}, {1234, 777}};
    for (const auto& p : probes)
        EXPECT_EQ(tiled.getPixel(p[0], p[1], true), testPattern(p[0], p[1])) << p[0] << "," << p[1];
    tiled.unlock();

    CBitmap single;
    ASSERT_TRUE(single.loadFromMemory(png.data(), png.size(), false));
    EXPECT_EQ(single.tileCount(), 1);
    EXPECT_EQ(single.getSize(), std::make_pair(2048, 682));
}

TEST_F(GlPixelTest, SavePngRoundTripsPixels)
{
    CTempDir dir;
    CBitmap original;
    ASSERT_TRUE(original.create(37, 21, false, false));
    ASSERT_TRUE(original.lock());
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x)
            original.setPixel(x, y,
                              uint32_t(x * 7) << 24 | uint32_t(x * 5) << 16 | uint32_t(y * 11) << 8 | 99);
    original.unlock();
    ASSERT_TRUE(original.savePng(dir.file("round.png")));

    CBitmap loaded;
    ASSERT_TRUE(loaded.loadFromFile(dir.file("round.png"), false));
    ASSERT_EQ(loaded.getSize(), original.getSize());
    ASSERT_TRUE(loaded.lock());
    ASSERT_TRUE(original.lock());
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x)
            ASSERT_EQ(loaded.getPixel(x, y, true), original.getPixel(x, y, true)) << x << "," << y;
}

TEST_F(GlPixelTest, LockingAnAreaAcrossTwoTilesLeavesOtherTilesReadingZero)
{
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.create(1100, 600, false, true));
    ASSERT_EQ(bitmap.tileCount(), 6);
    ASSERT_TRUE(bitmap.lock());
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 1100; ++x)
            bitmap.setPixel(x, y, testPattern(x, y));
    bitmap.unlock();

    RECT area{500, 100, 530, 140}; // tiles 0 and 1
    ASSERT_TRUE(bitmap.lock(&area));
    EXPECT_EQ(bitmap.getPixel(505, 120, true), testPattern(505, 120));
    EXPECT_EQ(bitmap.getPixel(520, 120, true), testPattern(520, 120));
    const int outside[][2] = {{600, 520}, {1050, 10}, {100, 550}, {10, 10}, {700, 120}};
    for (const auto& p : outside)
        EXPECT_EQ(bitmap.getPixel(p[0], p[1], true), 0u) << p[0] << "," << p[1];
    bitmap.unlock();
}

TEST_F(GlPixelTest, ResizeRunsOneReleaseAndRestoreThenRedrawsEverything)
{
    CCountingObject a;
    CCountingObject b;
    CBitmap target;
    ASSERT_TRUE(target.createRenderTarget(16, 16));
    uint32_t oldTexture = target.texture();
    gDXCore.invalidateAll();
    ASSERT_NE(gDXCore.beginFrame(), nullptr);
    gDXCore.endFrame();

    gDXCore.onWindowResized(320, 200);
    EXPECT_EQ(a.releases, 1);
    EXPECT_EQ(a.restores, 1);
    EXPECT_EQ(b.releases, 1);
    EXPECT_EQ(b.restores, 1);
    EXPECT_TRUE(target.isCreated());
    EXPECT_NE(target.texture(), 0u);
    (void)oldTexture;
    EXPECT_EQ(gDXCore.dirtyRect(), (RECT{0, 0, 320, 200}));
    CGraphics* g = gDXCore.beginFrame();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(gDXCore.frameRect(), (RECT{0, 0, 320, 200}));
    g->drawRectangle(0, 0, 320, 200, 0xff00ff00, true);
    gDXCore.endFrame();
    std::vector<uint32_t> pixels = readPresented(320, 200);
    EXPECT_EQ(pixels[0], 0xff00ff00u);
    EXPECT_EQ(pixels.back(), 0xff00ff00u);
}

TEST_F(GlPixelTest, SpritesModulateAndBlendIntoARenderTarget)
{
    CBitmap sprite;
    ASSERT_TRUE(sprite.create(4, 4, false, false));
    ASSERT_TRUE(sprite.lock());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            sprite.setPixel(x, y, x < 2 ? 0xffffffffu : 0x80ffffffu);
    sprite.unlock();
    CBitmap target;
    ASSERT_TRUE(target.createRenderTarget(8, 8));
    CGraphics* g = target.GetGraphics();
    ASSERT_NE(g, nullptr);
    g->clear(0xff000000);
    g->beginDraw();
    g->drawBitmap(&sprite, 2, 2, 0xffff0000); // red modulation
    g->endDraw();
    target.releaseGraphics();
    ASSERT_TRUE(target.lock());
    EXPECT_EQ(target.getPixel(2, 2, true), 0xffff0000u);
    uint32_t half = target.getPixel(5, 5, true);
    EXPECT_NEAR(int(half >> 16 & 255), 128, 2); // half red over black
    EXPECT_EQ(half & 0xffff, 0u);
    EXPECT_EQ(target.getPixel(0, 0, true), 0xff000000u);
    EXPECT_EQ(target.getPixel(6, 6, true), 0xff000000u);
}

TEST_F(GlPixelTest, SmallTexturesSharingPagesKeepTheirOwnPixels)
{
    std::vector<std::unique_ptr<CBitmap>> icons;
    for (int i = 0; i < 100; ++i)
    {
        auto icon = std::make_unique<CBitmap>();
        ASSERT_TRUE(icon->create(20 + i % 3, 20, false, false));
        ASSERT_TRUE(icon->lock());
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < icon->getWidth(); ++x)
                icon->setPixel(x, y, 0xff000000u | uint32_t(i) << 16 | uint32_t(x) << 8 | uint32_t(y));
        icon->unlock();
        icons.push_back(std::move(icon));
    }
    CBitmap target;
    ASSERT_TRUE(target.createRenderTarget(300, 300));
    CGraphics* g = target.GetGraphics();
    ASSERT_NE(g, nullptr);
    g->clear(0);
    g->beginDraw();
    gDevice->resetDrawCallCount();
    for (int i = 0; i < 100; ++i)
        g->drawBitmap(icons[i].get(), (i % 10) * 30, (i / 10) * 30, 0xffffffff);
    g->endDraw();
    EXPECT_EQ(gDevice->drawCallCount(), 1u);
    target.releaseGraphics();
    ASSERT_TRUE(target.lock());
    for (int i = 0; i < 100; ++i)
    {
        int left = (i % 10) * 30;
        int top = (i / 10) * 30;
        EXPECT_EQ(target.getPixel(left + 19, top + 7, true), 0xff001307u | uint32_t(i) << 16) << i;
        EXPECT_EQ(target.getPixel(left + 23, top + 7, true), 0u) << "nothing beside icon " << i;
    }
    target.unlock();

    // A place given up and taken again starts transparent; copies and read-back use each texture's own place.
    icons.resize(50);
    CBitmap fresh;
    ASSERT_TRUE(fresh.create(20, 20, false, false));
    std::vector<uint32_t> pixels(400, 1);
    ASSERT_TRUE(
        gDevice->readPixels(fresh.texture(), 0, 0, 20, 20, reinterpret_cast<uint8_t*>(pixels.data()), 80));
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0u), 400);
    CBitmap copy;
    copy.copyFrom(*icons[3]);
    ASSERT_TRUE(copy.lock());
    EXPECT_EQ(copy.getPixel(5, 6, true), 0xff030506u);
    copy.unlock();
}

TEST_F(GlPixelTest, CreateDeviceUsesTheWindowsContextAndReportsFailure)
{
    static std::string gCaption;
    CDXCore::setErrorReporter([](const std::string& caption, const std::string&) { gCaption = caption; });
    gDXCore.releaseDevice();
    EXPECT_EQ(gDXCore.createDevice(nullptr), -1);
    EXPECT_EQ(gCaption, "Could not initialize DirectX");
    EXPECT_EQ(gDevice, nullptr);

    context()->makeCurrent();
    ASSERT_EQ(gDXCore.createDevice(context()->window()), 0);
    ASSERT_NE(gDevice, nullptr);
    EXPECT_EQ(gDXCore.dirtyRect(), (RECT{0, 0, 640, 480}));
    ASSERT_NE(gDXCore.beginFrame(), nullptr);
    gDXCore.endFrame();
    CDXCore::setErrorReporter(nullptr);
}

// Quads go to the card as four vertices each through a shared index buffer, a triangle as a quad whose
// last corner repeats its third. A batch of thousands of quads must draw every one of them (the index
// buffer grows) in one draw call, and a triangle must cover its own half of a square and nothing of the
// other half. A batch of 40,000 quads runs past the end of the stream buffer the vertices are written
// into: every quad must still be drawn, and drawn again, the batch takes one draw call (the buffer grew).
TEST_F(GlPixelTest, ABatchOfThousandsOfQuadsAndTrianglesDrawsEachInPlace)
{
    const std::shared_ptr<CBitmap> white = makeSolidBitmap(4, 4, 0xffffffffu);
    ASSERT_TRUE(white);
    auto cellColour = [](int i)
    { return 0xff000000u | uint32_t(i & 0xff) << 16 | uint32_t(i >> 8) << 8 | 0x55u; };
    int round = 0;
    for (const int cells : {64, 200, 200})
    {
        SCOPED_TRACE(cells);
        ++round;
        CBitmap target;
        ASSERT_TRUE(target.createRenderTarget(cells * 4, cells * 4 + 16));
        CGraphics* g = target.GetGraphics();
        ASSERT_NE(g, nullptr);
        g->clear(0xff000000);
        g->beginDraw();
        gDevice->resetDrawCallCount();
        for (int i = 0; i < cells * cells; ++i)
            g->drawBitmap(white.get(), (i % cells) * 4, (i / cells) * 4, cellColour(i));
        // Below the cells: the lower left half of the square (0, top)-(16, top + 16).
        const int top = cells * 4;
        const float triangle[6] = {0, float(top), 16, float(top + 16), 0, float(top + 16)};
        gDevice->drawTriangles(triangle, 3, 0xff00ff00u);
        g->endDraw();
        if (round != 2)
        {
            EXPECT_EQ(gDevice->drawCallCount(), 1u);
        }
        target.releaseGraphics();
        ASSERT_TRUE(target.lock());
        int wrong = 0;
        for (int i = 0; i < cells * cells; ++i)
            if (target.getPixel((i % cells) * 4 + 1, (i / cells) * 4 + 2, true) != cellColour(i) &&
                ++wrong < 5)
                ADD_FAILURE() << "cell " << i;
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(target.getPixel(2, top + 12, true), 0xff00ff00u);
        EXPECT_EQ(target.getPixel(12, top + 2, true), 0xff000000u);
        EXPECT_EQ(target.getPixel(20, top + 12, true), 0xff000000u);
        target.unlock();
    }
}
