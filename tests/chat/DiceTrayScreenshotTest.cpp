// The dice tray drawn through OpenGL: one die of each of the eight types lying in a row, each in its own
// colour, lit, numbered and casting a shadow on the desktop. The picture is written to dice_tray.png in
// the build folder.
#include "chat/DiceMeshRenderer.h"
#include "chat/Scene.h"
#include "render/Graphics.h"
#include "support/RenderFixtures.h"

#include <algorithm>
#include <array>
#include <vector>

namespace
{
constexpr int kWidth = 800;
constexpr int kHeight = 300;
constexpr uint32_t kBackground = 0xff30302a;

class DiceTrayScreenshotTest : public CGlFixture
{
protected:
    void SetUp() override
    {
        CGlFixture::SetUp();
        if (m_ready)
            attach(kWidth, kHeight);
    }
};

int channel(uint32_t argb, int shift)
{
    return int((argb >> shift) & 0xff);
}
} // namespace

TEST_F(DiceTrayScreenshotTest, OneDieOfEachShape)
{
    if (!m_ready)
        return;
    CScene scene(false);
    scene.setupCamera(kWidth, kHeight);
    // Red, green, blue and their mixes, so that each die shows which colour it was given.
    const std::array<uint32_t, 8> colours = {0xffd02020, 0xff20b030, 0xff2040e0, 0xffd0b020,
                                             0xffc020c0, 0xff20b0c0, 0xffe07020, 0xff8040e0};
    std::array<SScreenPoint, 8> centres;
    for (int type = 0; type < 8; ++type)
    {
        const float x = 90.0f + 90.0f * float(type);
        const Vec3 at = scene.tray().camera().screenToTray(x, 140);
        CDieBody* body = scene.createDieBody(EDieType(type), at.x, at.y, -4.0f, colours[type], 1);
        body->setRotation(0.4f, 0.5f + 0.1f * float(type), 0.2f);
        body->updateOrientation();
        centres[type] = scene.tray().projectToScreen(body->centre());
    }
    CDiceMeshRenderer renderer;
    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    ASSERT_NE(g, nullptr);
    g->drawRectangle(0, 0, kWidth, kHeight, kBackground, true);
    scene.render(&renderer, true);
    gDXCore.endFrame();
    const std::vector<uint32_t> pixels = readPresented(kWidth, kHeight);
    savePng(pixels, kWidth, kHeight, std::string(QM_BINARY_DIR) + "/dice_tray.png");

    auto at = [&](int x, int y) { return pixels[size_t(y) * kWidth + size_t(x)] & 0xffffff; };
    // Shapes take their colour with red in the low byte: read the desktop's colour back from a corner.
    const uint32_t background = at(0, 0);
    for (int type = 0; type < 8; ++type)
    {
        SCOPED_TRACE(dieTypeName(type));
        // Around its centre the die covers the desktop, mostly in its own colour's strongest channel.
        int covered = 0;
        long sums[3] = {0, 0, 0};
        const int cx = int(centres[type].x);
        const int cy = int(centres[type].y);
        for (int y = cy - 10; y <= cy + 10; ++y)
            for (int x = cx - 10; x <= cx + 10; ++x)
            {
                const uint32_t p = at(x, y);
                if (p == background)
                    continue;
                ++covered;
                sums[0] += channel(p, 16);
                sums[1] += channel(p, 8);
                sums[2] += channel(p, 0);
            }
        EXPECT_GT(covered, 21 * 21 * 3 / 4);
        const int strongest = int(std::max_element(sums, sums + 3) - sums);
        const int wanted[3] = {channel(colours[type], 16), channel(colours[type], 8),
                               channel(colours[type], 0)};
        EXPECT_EQ(strongest, int(std::max_element(wanted, wanted + 3) - wanted));
        // Far from every die the desktop shows through untouched.
        EXPECT_EQ(at(cx, 280), background);
    }
    // The light comes from the upper left: the shadows fall to the lower right of the dice, darker than the
    // desktop.
    int shadowed = 0;
    for (int type = 0; type < 8; ++type)
    {
        for (int d = 20; d < 45; ++d)
        {
            const uint32_t p = at(int(centres[type].x) + d, int(centres[type].y) + d);
            if (channel(p, 16) < channel(background, 16) && channel(p, 8) < channel(background, 8))
            {
                ++shadowed;
                break;
            }
        }
    }
    EXPECT_GE(shadowed, 6);
}

// The meshes are device objects: a device reset drops them and builds them again, and the dice look the
// same after it.
TEST_F(DiceTrayScreenshotTest, ADeviceResetBuildsTheMeshesAgain)
{
    if (!m_ready)
        return;
    CScene scene(false);
    scene.setupCamera(kWidth, kHeight);
    for (int type = 0; type < 8; ++type)
    {
        const Vec3 at = scene.tray().camera().screenToTray(90.0f + 90.0f * float(type), 140);
        scene.createDieBody(EDieType(type), at.x, at.y, -4.0f, 0xff2040e0, 1)->setRotation(0.4f, 0.6f, 0.2f);
    }
    CDiceMeshRenderer renderer;
    CDXCore::registerObject(&renderer);
    auto draw = [&]
    {
        gDXCore.invalidateAll();
        CGraphics* g = gDXCore.beginFrame();
        if (g == nullptr)
            return std::vector<uint32_t>();
        g->drawRectangle(0, 0, kWidth, kHeight, kBackground, true);
        scene.render(&renderer, true);
        gDXCore.endFrame();
        return readPresented(kWidth, kHeight);
    };
    const std::vector<uint32_t> before = draw();
    gDXCore.resetDevice();
    const std::vector<uint32_t> after = draw();
    CDXCore::unregisterObject(&renderer);
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(before == after);
    EXPECT_NE(std::count(before.begin(), before.end(), before[0]), long(before.size()));
}
