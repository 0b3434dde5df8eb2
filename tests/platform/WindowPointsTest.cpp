#include "platform/Window.h"

#include <gtest/gtest.h>

// Regression: the wheel message's screen position reached the targets in points while every other
// mouse message was in pixels, so on a HiDPI screen the wheel turned the wrong control.
TEST(WindowPoints, ScaleToDrawablePixels)
{
    struct Case
    {
        int x, y, w, h, pw, ph, px, py;
    };
    const Case cases[] = {
        {100, 50, 800, 600, 800, 600, 100, 50},     // no HiDPI: unchanged
        {100, 50, 800, 600, 1600, 1200, 200, 100},  // twice the pixels
        {101, 51, 800, 600, 1200, 900, 151, 76},    // 1.5 rounds toward zero
        {-10, -4, 800, 600, 1600, 1200, -20, -8},   // left of or above the window
        {100, 50, 0, 0, 1600, 1200, 100, 50},       // a window with no size yet
    };
    for (const Case& c : cases)
    {
        int x = c.x, y = c.y;
        qmplat::pointsToPixels(x, y, c.w, c.h, c.pw, c.ph);
        EXPECT_EQ(x, c.px) << c.x;
        EXPECT_EQ(y, c.py) << c.y;
    }
}
