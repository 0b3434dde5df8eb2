#include "base/Globals.h"

#include <gtest/gtest.h>

// Regression: at 120% a window at its least size (960 x 720 pixels, from 800 * 1.2f) laid its interface out
// in 799 x 600 units, as 960 / 1.2f falls a hair short of 800; at 53% the least size itself fell a pixel
// short. At every scale in whole percents the least pixels hold the units, and one pixel fewer does not.
TEST(UiScale, TheLeastPixelsHoldTheUnitsAtEveryScaleInWholePercents)
{
    const float saved = gUiScale;
    for (int percent = 1; percent <= 1000; ++percent)
    {
        gUiScale = float(percent) / 100.0f;
        for (int units : {800, 600, 1})
        {
            const int pixels = pixelsForUiUnits(units);
            EXPECT_EQ(pixels, (units * percent + 99) / 100) << units << " units at " << percent << "%";
            EXPECT_GE(uiUnitsInPixels(pixels), units) << pixels << " pixels at " << percent << "%";
            EXPECT_LT(uiUnitsInPixels(pixels - 1), units) << pixels - 1 << " pixels at " << percent << "%";
        }
    }
    gUiScale = saved;
}
