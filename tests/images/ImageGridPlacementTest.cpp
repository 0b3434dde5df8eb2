// The grid placement tool's box and the grid it leaves.
#include "images/ImageGridPlacement.h"

#include <gtest/gtest.h>

namespace
{
SHexElement quarterAndHalf(int size)
{
    return {size / 4, size / 2};
}

TEST(ImageGridPlacementTest, DragBoxTable)
{
    struct SCase
    {
        UiPoint press, current, scroll;
        float zoom;
        int toolType, wantToolType;
        RECT want;
    };
    const SCase cases[] = {
        // A square follows the longer side and grows away from the press point.
        {{100, 100}, {60, 130}, {-50, -20}, 2.0f, 0, 0, RECT{55, 60, 75, 80}},
        {{10, 10}, {30, 15}, {0, 0}, 1.0f, 0, 0, RECT{10, 10, 30, 30}},
        // A hex tool picks rows for a wide drag and columns for a tall one.
        {{0, 0}, {40, 10}, {0, 0}, 1.0f, 1, 2, RECT{0, 0, 40, 40}},
        {{0, 0}, {-40, -10}, {0, 0}, 1.0f, 1, 2, RECT{-40, -20, 0, 20}},
        {{0, 0}, {-10, -40}, {0, 0}, 1.0f, 2, 1, RECT{-20, -40, 20, 0}},
    };
    for (const SCase& c : cases)
    {
        int toolType = c.toolType;
        const RECT box =
            CImageGridPlacement::dragBox(c.press, c.current, toolType, c.scroll, c.zoom, &quarterAndHalf);
        EXPECT_EQ(box, c.want) << c.current.x << "," << c.current.y;
        EXPECT_EQ(toolType, c.wantToolType) << c.current.x << "," << c.current.y;
    }
}

TEST(ImageGridPlacementTest, FinishedGridTable)
{
    struct SCase
    {
        RECT box;
        int toolType;
        int size, offsetX, offsetY;
    };
    const SCase cases[] = {
        {RECT{55, 60, 75, 80}, 0, 20, 15, 0},
        {RECT{-7, -30, 13, -10}, 0, 20, 13, 10},
        {RECT{5, 5, 5, 5}, 0, 0, 0, 0},
        {RECT{-45, -25, -5, 15}, 2, 40, 35, 35},
        {RECT{-25, -45, 15, -5}, 1, 40, 35, 35},
        // Hex elements of sizes below 4 are too small to line up with.
        {RECT{-7, -5, -4, -2}, 1, 3, 0, 0},
    };
    for (const SCase& c : cases)
    {
        const SGridPlacement grid = CImageGridPlacement::finish(c.box, c.toolType, &quarterAndHalf);
        EXPECT_EQ(grid.size, c.size) << c.box.left;
        EXPECT_EQ(grid.offsetX, c.offsetX) << c.box.left;
        EXPECT_EQ(grid.offsetY, c.offsetY) << c.box.left;
    }
}
} // namespace
