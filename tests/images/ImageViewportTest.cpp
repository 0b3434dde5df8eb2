// The image control's view: zoom limits, zoom about a point, pan limits, both coordinate mappings, the
// navigator, and outside values that must not break the view.
#include "images/ImageViewport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
CImageViewport makeView(int controlWidth, int controlHeight, int imageWidth, int imageHeight)
{
    CImageViewport view;
    view.setControlSize(controlWidth, controlHeight);
    view.setImageSize(imageWidth, imageHeight);
    return view;
}

TEST(ImageViewportTest, ClampKeepsTheZoomedImageOverTheControl)
{
    struct SCase
    {
        int imageWidth, imageHeight, scrollX, scrollY, zoomPercent;
        bool changed;
        int wantScrollX, wantScrollY, wantPercent;
    };
    const SCase cases[] = {
        {1000, 500, 50, -900, 100, false, 0, -200, 100}, // scroll past both edges
        {1000, 500, -300, -100, 100, false, -300, -100, 100},
        {200, 100, 0, 0, 100, true, 0, 0, 300},          // a small image raises the zoom to fit
        {1000, 1000, -900, -900, 30, true, 0, -100, 40}, // zoomed out too far: covers again
        {0, 0, 70, 80, 20, false, 70, 80, 20},           // no picture yet: nothing is limited
    };
    for (const SCase& c : cases)
    {
        CImageViewport view = makeView(400, 300, c.imageWidth, c.imageHeight);
        view.setScroll(c.scrollX, c.scrollY);
        view.restore(c.scrollX, c.scrollY, float(c.zoomPercent) / 100.0f);
        EXPECT_EQ(view.clamp(), c.changed) << c.imageWidth;
        EXPECT_EQ(view.scrollX(), c.wantScrollX) << c.imageWidth;
        EXPECT_EQ(view.scrollY(), c.wantScrollY) << c.imageWidth;
        EXPECT_EQ(view.zoomPercent(), c.wantPercent) << c.imageWidth;
    }
}

TEST(ImageViewportTest, ZoomByKeepsTheImagePointUnderTheMouse)
{
    struct SCase
    {
        int step, px, py, wantScrollX, wantScrollY, wantPercent;
    };
    const SCase cases[] = {
        {10, 200, 150, -130, -125, 110},
        {-10, 0, 0, -89, -89, 90}, // 0.9 as a float is a little below
        {100, 399, 299, -599, -499, 200},
    };
    for (const SCase& c : cases)
    {
        CImageViewport view = makeView(400, 300, 2000, 2000);
        view.setViewpoint(-100, -100, 100);
        const double imageXBefore = (c.px - view.scrollX()) / double(view.zoom());
        view.zoomBy(c.step, {c.px, c.py});
        EXPECT_EQ(view.zoomPercent(), c.wantPercent) << c.step;
        EXPECT_EQ(view.scrollX(), c.wantScrollX) << c.step;
        EXPECT_EQ(view.scrollY(), c.wantScrollY) << c.step;
        // Within one screen pixel of truncation.
        EXPECT_NEAR((c.px - view.scrollX()) / double(view.zoom()), imageXBefore, 1.0 / view.zoom()) << c.step;
    }
}

TEST(ImageViewportTest, ZoomNeverReachesZeroWhileThePictureIsMissing)
{
    CImageViewport view = makeView(400, 300, 0, 0);
    for (int notch = 0; notch < 30; ++notch)
        view.zoomBy(-10, {200, 150});
    EXPECT_EQ(view.zoomPercent(), CImageViewport::kMinZoomPercent);
    EXPECT_GT(view.zoom(), 0.0f);
    // The first clamp once the picture is there raises the zoom to the fitting minimum.
    view.setImageSize(800, 600);
    EXPECT_TRUE(view.clamp());
    EXPECT_EQ(view.zoomPercent(), 50);
}

TEST(ImageViewportTest, AZoomRaisedForAStandInComesDownWhenThePictureArrives)
{
    // A player who fetches a shared map first sees a small stand-in; the real picture must not stay at the
    // zoom that made the stand-in cover the control, but return to the zoom asked for.
    struct SCase
    {
        int askedPercent, standInPercent, pictureWidth, pictureHeight, wantPercent;
    };
    const SCase cases[] = {
        {100, 335, 1344, 952, 100}, // the default view of a map larger than the control
        {150, 335, 1344, 952, 150}, // a saved or chosen zoom comes back
        {100, 335, 600, 400, 119},  // a picture smaller than the control still covers it
    };
    for (const SCase& c : cases)
    {
        CImageViewport view = makeView(672, 476, 200, 200);
        view.setViewpoint(0, 0, c.askedPercent);
        EXPECT_EQ(view.zoomPercent(), c.standInPercent);
        view.setImageSize(c.pictureWidth, c.pictureHeight);
        EXPECT_TRUE(view.clamp());
        EXPECT_EQ(view.zoomPercent(), c.wantPercent) << c.askedPercent << " " << c.pictureWidth;
        EXPECT_FALSE(view.clamp()) << "a second clamp changes nothing";
    }
}

TEST(ImageViewportTest, PanStaysWithinTheImage)
{
    struct SCase
    {
        int imageWidth, imageHeight;
        UiPoint to;
        int wantPanX, wantPanY, wantScrollX, wantScrollY;
    };
    const SCase cases[] = {
        {1000, 1000, {150, -1000}, 100, -600, 0, -700},
        {1000, 1000, {-20, 30}, -20, 30, -120, -70},
        // An image smaller than the control moves inside it.
        {200, 100, {500, 500}, 300, 300, 200, 200},
    };
    for (const SCase& c : cases)
    {
        CImageViewport view = makeView(400, 300, c.imageWidth, c.imageHeight);
        view.setScroll(-100, -100);
        view.beginPan({0, 0});
        EXPECT_TRUE(view.isPanning());
        view.updatePan({0, 0}, c.to);
        EXPECT_EQ(view.panX(), c.wantPanX) << c.imageWidth;
        EXPECT_EQ(view.panY(), c.wantPanY) << c.imageWidth;
        EXPECT_EQ(view.anchor(), c.to);
        view.commitPan();
        EXPECT_FALSE(view.isPanning());
        EXPECT_EQ(view.scrollX(), c.wantScrollX) << c.imageWidth;
        EXPECT_EQ(view.scrollY(), c.wantScrollY) << c.imageWidth;
        EXPECT_EQ(view.panX(), 0);
    }
    // Scroll bars add to the pending pan under the same limits.
    CImageViewport view = makeView(400, 300, 1000, 1000);
    view.addPan(-500, 0);
    view.addPan(-500, 0);
    int state[6];
    view.scrollState(state);
    const int expected[6] = {1000, 600, 400, 1000, 0, 300};
    for (int index = 0; index < 6; ++index)
        EXPECT_EQ(state[index], expected[index]) << index;
}

TEST(ImageViewportTest, ViewpointCenterNearAnEdgeEndsAtTheEdge)
{
    struct SCase
    {
        int x, y, percent, wantScrollX, wantScrollY;
    };
    const SCase cases[] = {
        {500, 500, 100, -300, -350},
        {990, 10, 100, -600, 0},
        {500, 500, 200, -800, -850},
        {-50, 5000, 100, 0, -700},
    };
    for (const SCase& c : cases)
    {
        CImageViewport view = makeView(400, 300, 1000, 1000);
        view.setViewpointCenter(c.x, c.y, c.percent);
        EXPECT_EQ(view.scrollX(), c.wantScrollX) << c.x << "," << c.y;
        EXPECT_EQ(view.scrollY(), c.wantScrollY) << c.x << "," << c.y;
    }
}

TEST(ImageViewportTest, ControlAndImageCoordinatesBothWays)
{
    CImageViewport view = makeView(400, 300, 1000, 1000);
    view.setViewpoint(-100, -50, 200);
    struct SCase
    {
        UiPoint control, image;
    };
    const SCase cases[] = {{{10, 10}, {55, 30}}, {{0, 0}, {50, 25}}, {{398, 298}, {249, 174}}};
    for (const SCase& c : cases)
    {
        EXPECT_EQ(view.controlToImage(c.control), c.image) << c.control.x;
    }
    const RECT rect = view.viewRect();
    EXPECT_EQ(rect, (RECT{50, 25, 250, 175}));
    // Desktop points are kept inside the control before the pan is taken off.
    EXPECT_EQ(view.toControlPoint({5, 500}, {10, 20}), (UiPoint{0, 299}));
    EXPECT_EQ(view.toControlPoint({110, 70}, {10, 20}), (UiPoint{100, 50}));
    // Stroke points are 16-bit values.
    view.setScroll(0, 0);
    view.restore(0, 0, 0.01f);
    EXPECT_EQ(view.controlToImage({400, 0}).x, int16_t(40000));
}

TEST(ImageViewportTest, NavigatorPreviewAndFrame)
{
    CImageViewport view = makeView(500, 250, 1000, 500);
    view.setViewpoint(-100, -50, 100);
    RECT preview, frame;
    const float scale = view.navigatorLayout(1000, 500, RECT{0, 0, 500, 250}, preview, frame);
    EXPECT_FLOAT_EQ(scale, 0.4f);
    EXPECT_EQ(preview, (RECT{50, 25, 450, 225}));
    EXPECT_EQ(frame, (RECT{90, 45, 291, 146}));
    // A click in the preview's middle centres the view on the picture's middle.
    view.moveNavigatorView({250, 125}, preview, scale);
    EXPECT_TRUE(view.isPanning());
    EXPECT_NEAR(view.scrollX(), -250, 1);
    EXPECT_NEAR(view.scrollY(), -125, 1);
    EXPECT_EQ(view.navigatorLayout(0, 0, RECT{0, 0, 500, 250}, preview, frame), 1.0f);
    EXPECT_EQ(preview, RECT());
}

// Scripts, saved window state and peers give zooms and offsets: none of them may leave a zero, negative or
// non-finite zoom, or an offset that cannot be converted.
TEST(ImageViewportTest, OutsideValuesAreBroughtIntoRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct SZoomCase
    {
        double percent;
        int want;
    };
    const SZoomCase zooms[] = {{nan, 100}, {inf, 100},   {-inf, 100}, {0, 1},
                               {-50, 1},   {1e12, 3200}, {150.7, 150}};
    for (const SZoomCase& c : zooms)
        EXPECT_EQ(CImageViewport::sanitizeZoomPercent(c.percent), c.want) << c.percent;
    struct SOffsetCase
    {
        double value;
        int want;
    };
    const SOffsetCase offsets[] = {{nan, 7}, {inf, 7}, {1e300, 1 << 28}, {-1e300, -(1 << 28)}, {-12.9, -12}};
    for (const SOffsetCase& c : offsets)
        EXPECT_EQ(CImageViewport::sanitizeOffset(c.value, 7), c.want) << c.value;

    CImageViewport view = makeView(400, 300, 1000, 1000);
    view.restore(-10, -10, float(nan));
    EXPECT_EQ(view.zoomPercent(), 100);
    view.restore(-10, -10, -2.0f);
    EXPECT_GT(view.zoom(), 0.0f);
    view.setViewpoint(0, 0, 0);
    EXPECT_GT(view.zoom(), 0.0f);
    view.setViewpointCenter(std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 3200);
    EXPECT_EQ(view.scrollX(), -(32000 - 400));
    EXPECT_EQ(view.scrollY(), 0);
}
} // namespace
