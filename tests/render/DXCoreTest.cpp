// The device core on the recording backend: dirty rectangle, frames, the release and restore passes.
#include "support/RenderFixtures.h"
#include "support/SeamRecorders.h"

#include "render/Graphics.h"

#include <algorithm>

using qmplat::ERecordedKind;

using DXCoreTest = CRecordingFixture;

TEST_F(DXCoreTest, InvalidateRectClipsNegativeLeftAndTopOnly)
{
    struct SCase
    {
        RECT in;
        RECT expected;
    };
    const SCase cases[] = {
        {{-5, -7, 20, 30}, {0, 0, 20, 30}},
        {{10, -7, 20, 30}, {10, 0, 20, 30}},
        {{10, 12, 900, 700}, {10, 12, 900, 700}},
    };
    for (const SCase& c : cases)
    {
        CGraphics* g = gDXCore.beginFrame(); // drain whatever is dirty
        if (g)
            gDXCore.endFrame();
        gDXCore.invalidateRect(&c.in);
        EXPECT_EQ(gDXCore.dirtyRect(), c.expected);
    }
    gDXCore.invalidateRect(nullptr);
    EXPECT_EQ(gDXCore.dirtyRect(), (RECT{0, 0, 800, 600}));
}

TEST_F(DXCoreTest, EmptyDirtyRectangleGivesNoFrameUnlessFullRedraw)
{
    gDXCore.invalidateAll();
    ASSERT_NE(gDXCore.beginFrame(), nullptr);
    gDXCore.endFrame();
    EXPECT_EQ(gDXCore.beginFrame(), nullptr);

    gDXCore.setFullRedraw(true);
    for (int pass = 0; pass < 2; ++pass)
    {
        ASSERT_NE(gDXCore.beginFrame(), nullptr);
        EXPECT_EQ(gDXCore.frameRect(), (RECT{0, 0, 800, 600}));
        gDXCore.endFrame();
    }
    gDXCore.setFullRedraw(false);
}

// Regression: every frame cleared the whole off-screen target, so a partial redraw presented black
// outside the dirty rectangle. Clearing and drawing now stay inside the frame rectangle.
TEST_F(DXCoreTest, FrameClearsAndDrawsOnlyInsideItsRectangle)
{
    gDXCore.invalidateAll();
    ASSERT_NE(gDXCore.beginFrame(), nullptr);
    gDXCore.endFrame();
    m_device->clearLog();

    RECT dirty{10, 10, 20, 20};
    gDXCore.invalidateRect(&dirty);
    CGraphics* g = gDXCore.beginFrame();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(gDXCore.frameRect(), dirty);
    EXPECT_EQ(g->getClipRect(), (RECT{9, 9, 21, 21}));
    g->drawRectangle(0, 0, 800, 600, 0xff0000ff, true);
    gDXCore.endFrame();

    const auto& draws = m_device->draws();
    ASSERT_GE(draws.size(), 3u);
    EXPECT_EQ(draws[0].kind, ERecordedKind::kClear);
    EXPECT_TRUE(draws[0].clipped);
    EXPECT_EQ(draws[0].clip.left, 10);
    EXPECT_EQ(draws[0].clip.bottom, 20);
    EXPECT_EQ(draws[1].kind, ERecordedKind::kTriangles);
    EXPECT_TRUE(draws[1].clipped);
    EXPECT_EQ(draws[1].clip.right, 20);
    // The whole target is presented, unclipped.
    const auto& present = draws.back();
    EXPECT_EQ(present.target, 0u);
    EXPECT_FALSE(present.clipped);
    EXPECT_EQ(present.source[2], 800.0f);
    EXPECT_EQ(present.source[3], 600.0f);
}

TEST_F(DXCoreTest, PresentMagnifiesWithPointFilterOnlyFromScaleOne)
{
    struct SCase
    {
        float scale;
        qmplat::ETextureFilter filter;
        int targetWidth;
    };
    const SCase cases[] = {{1.5f, qmplat::ETextureFilter::kPoint, 533},
                           {0.8f, qmplat::ETextureFilter::kLinear, 1000}};
    for (const SCase& c : cases)
    {
        gUiScale = c.scale;
        gDXCore.onWindowResized(800, 600);
        m_device->clearLog();
        ASSERT_NE(gDXCore.beginFrame(), nullptr);
        gDXCore.endFrame();
        const auto& present = m_device->draws().back();
        EXPECT_EQ(present.filter, c.filter);
        EXPECT_EQ(present.source[2], float(c.targetWidth));
        EXPECT_FLOAT_EQ(present.corners[2], c.targetWidth * c.scale);
    }
}

TEST_F(DXCoreTest, ResetReleasesAndRestoresEveryObjectOnceThenRedrawsAll)
{
    CCountingObject a;
    CCountingObject b;
    auto* dropped = new CCountingObject;
    a.victim = dropped; // released by a: must not be called afterwards
    b.victim = nullptr;
    gDXCore.invalidateAll();
    ASSERT_NE(gDXCore.beginFrame(), nullptr);
    gDXCore.endFrame();
    ASSERT_EQ(gDXCore.dirtyRect(), RECT());

    gDXCore.onWindowResized(640, 480);
    EXPECT_EQ(a.releases, 1);
    EXPECT_EQ(a.restores, 1);
    EXPECT_EQ(b.releases, 1);
    EXPECT_EQ(b.restores, 1);
    EXPECT_EQ(gDXCore.dirtyRect(), (RECT{0, 0, 640, 480}));
    EXPECT_FALSE(gDXCore.isLost());
    ASSERT_NE(gDXCore.beginFrame(), nullptr);
    EXPECT_EQ(gDXCore.backBuffer()->getWidth(), 640);
    gDXCore.endFrame();
}

TEST_F(DXCoreTest, FailedResetsReleaseOnceAndBlockFramesUntilOneSucceeds)
{
    CCountingObject a;
    gDXCore.onWindowResized(0, 0); // a minimised window: the reset cannot complete
    gDXCore.resetDevice();
    EXPECT_TRUE(gDXCore.isLost());
    EXPECT_EQ(a.releases, 1);
    EXPECT_EQ(a.restores, 0);
    gDXCore.invalidateAll();
    EXPECT_EQ(gDXCore.beginFrame(), nullptr);

    gDXCore.onWindowResized(300, 200);
    EXPECT_FALSE(gDXCore.isLost());
    EXPECT_EQ(a.releases, 1);
    EXPECT_EQ(a.restores, 1);
    EXPECT_NE(gDXCore.beginFrame(), nullptr);
    gDXCore.endFrame();
}

TEST_F(DXCoreTest, SceneDrawsWithTheDepthTestInsideAnOpenFrameOnly)
{
    // A scene that notes whether the depth test was on while it was drawn.
    class CSceneRecorder : public ISceneRenderer
    {
    public:
        bool hasScene() override { return present; }
        void renderScene() override
        {
            depthDuringScene = gDevice->depthTest();
            ++runs;
        }
        bool present = true;
        bool depthDuringScene = false;
        int runs = 0;
    } scene;
    CSeamOverride<ISceneRenderer> installed(sceneRendererSeam(), &scene);
    gDXCore.renderScene(); // no frame open
    EXPECT_EQ(scene.runs, 0);
    gDXCore.invalidateAll();
    ASSERT_NE(gDXCore.beginFrame(), nullptr);
    EXPECT_FALSE(gDevice->depthTest());
    gDXCore.renderScene();
    EXPECT_EQ(m_device->depthClears(), 1);
    EXPECT_EQ(scene.runs, 1);
    EXPECT_TRUE(scene.depthDuringScene);
    EXPECT_FALSE(gDevice->depthTest());
    gDXCore.endFrame();
    scene.present = false;

    // Every frame cleared the whole depth buffer, with a scene to draw or not.
    gDXCore.invalidateAll();
    ASSERT_NE(gDXCore.beginFrame(), nullptr);
    gDXCore.renderScene();
    gDXCore.endFrame();
    EXPECT_EQ(m_device->depthClears(), 1);
}

// Regression: the dice were drawn under the scissor of the last clipped drawing before them (a map's clip),
// so a drag in a map wiped every resting die outside the map until the dice moved again.
TEST_F(DXCoreTest, TheSceneDrawsOverTheWholeFrameWhateverClipCameBefore)
{
    class CSceneDraw : public ISceneRenderer
    {
    public:
        bool hasScene() override { return true; }
        void renderScene() override
        {
            const float points[6] = {700, 500, 710, 500, 700, 510};
            gDevice->drawTriangles(points, 3, 0xffff0000);
            gDevice->flush();
        }
    } scene;
    CSeamOverride<ISceneRenderer> installed(sceneRendererSeam(), &scene);
    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    ASSERT_NE(g, nullptr);
    // A map zoomed in, drawn scaled under its control's clip.
    const RECT mapClip{100, 100, 300, 300};
    auto map = makeSolidBitmap(64, 64, 0xff00ff00);
    g->drawBitmapScaled(map.get(), 110, 110, 2.0f, 0xffffffff, &mapClip);
    gDXCore.renderScene();
    gDXCore.endFrame();
    const auto& draws = m_device->draws();
    const auto die = std::find_if(draws.begin(), draws.end(),
                                  [](const qmplat::SRecordedDraw& d) { return d.argb == 0xffff0000; });
    ASSERT_NE(die, draws.end());
    EXPECT_TRUE(die->clipped);
    EXPECT_EQ(die->clip.left, 0);
    EXPECT_EQ(die->clip.top, 0);
    EXPECT_EQ(die->clip.right, 800);
    EXPECT_EQ(die->clip.bottom, 600);
}
