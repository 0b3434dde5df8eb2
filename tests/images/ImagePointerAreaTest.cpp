// The cells that pointers cover on a square grid, their lengths and label positions.
#include "images/ImagePointerArea.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace
{
using P = EPointerShape;

std::set<std::pair<int, int>> cellsOf(const SPointerArea& area)
{
    // Pairs have an ordering that the set can use. Repeated cells collapse here, whereas the
    // checks on area.cells.size() further down count them.
    std::set<std::pair<int, int>> out;
    for (const UiPoint& cell : area.cells)
        out.insert({cell.x, cell.y});
    return out;
}

// With cells of 10 pixels, cell n has its centre at 10n + 5, so the start (25, 25) used in most
// cases is the centre of cell (2, 2).
SPointerAreaInput onGrid(P type, UiPoint start, UiPoint end)
{
    SPointerAreaInput in;
    in.type = type;
    in.start = start;
    in.end = end;
    in.gridSize = 10;
    in.controlWidth = 200;
    in.controlHeight = 200;
    return in;
}

TEST(ImagePointerAreaTest, CoveredCellsTable)
{
    using Cells = std::set<std::pair<int, int>>;
    // For the circle of radius 15, the corner cell (3, 3) has its centre at (35, 35), about 14.1
    // away, and is covered; (4, 2) is 20 away and is not.
    const Cells block = {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}};
    SPointerAreaInput cone = onGrid(P::kCone, {25, 25}, {25, 5});
    // The angle is the full opening in radians. Cell (1, 1) lies exactly on the 45 degree edge and
    // (2, 0) exactly at the length of 20, so both limits are inclusive.
    cone.coneAngle = float(M_PI / 2);
    SPointerAreaInput hex = onGrid(P::kCircle, {25, 25}, {25, 40});
    hex.gridType = 1;
    struct SCase
    {
        const char* what;
        SPointerAreaInput input;
        Cells want;
        float length;
    };
    const SCase cases[] = {
        {"circle", onGrid(P::kCircle, {25, 25}, {25, 40}), block, 15.0f},
        {"circle below half a cell", onGrid(P::kCircle, {20, 20}, {20, 24}), {}, 4.0f},
        // The apex is a cell centre: that cell and the ones within 45 degrees of straight up.
        {"cone", cone, {{2, 2}, {2, 1}, {2, 0}, {1, 1}, {3, 1}}, 20.0f},
        {"square", onGrid(P::kRectangle, {25, 25}, {25, 15}), block, 20.0f},
        {"arrow", onGrid(P::kArrow, {25, 25}, {55, 25}), {}, 30.0f},
        {"hex grid", hex, {}, 15.0f},
        // Only the visible cells (from one before the view) are tested: (-2, 0) and (0, -2) are not.
        {"circle at the edge",
         onGrid(P::kCircle, {5, 5}, {5, 25}),
         {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}, {2, 0}, {-1, 1}, {0, 1}, {1, 1}, {0, 2}},
         20.0f},
    };
    for (const SCase& c : cases)
    {
        const SPointerArea area = CImagePointerArea::compute(c.input);
        EXPECT_EQ(cellsOf(area), c.want) << c.what;
        EXPECT_FLOAT_EQ(area.length, c.length) << c.what;
        // The label and the length are there even when no cell is covered, as for the arrow and
        // the hex grid.
        EXPECT_TRUE(area.hasLabel) << c.what;
    }
}

TEST(ImagePointerAreaTest, LabelPositions)
{
    struct SCase
    {
        const char* what;
        SPointerAreaInput input;
        float x, y;
    };
    SPointerAreaInput zoomed = onGrid(P::kCircle, {25, 25}, {25, 40});
    // Picture positions are scaled first and then shifted by the control and the view: 25 * 2 +
    // 100 - 20 = 130 across and 25 * 2 + 50 - 10 = 90 down.
    zoomed.zoom = 2.0f;
    zoomed.controlPosition = {100, 50};
    zoomed.viewOffset = {-20, -10};
    SPointerAreaInput custom = onGrid(P::kCustom, {25, 25}, {55, 25});
    custom.labelOffset = {10, 20};
    const SCase cases[] = {
        {"arrow: 30 pixels behind its start", onGrid(P::kArrow, {25, 25}, {55, 25}), -5.0f, 25.0f},
        {"cone pointing up", onGrid(P::kCone, {25, 25}, {25, 5}), 25.0f, 55.0f},
        {"circle at its centre, zoomed", zoomed, 130.0f, 90.0f},
        {"custom offset", custom, 15.0f, 25.0f},
    };
    for (const SCase& c : cases)
    {
        const SPointerArea area = CImagePointerArea::compute(c.input);
        EXPECT_NEAR(area.labelX, c.x, 1e-3) << c.what;
        EXPECT_NEAR(area.labelY, c.y, 1e-3) << c.what;
    }
    // Zoom moves the label but not the cells: the same nine are covered as without it.
    EXPECT_EQ(cellsOf(CImagePointerArea::compute(zoomed)).size(), 9u);
    const SPointerArea none = CImagePointerArea::compute(onGrid(P::kNone, {1, 1}, {2, 2}));
    EXPECT_FALSE(none.hasLabel);
    EXPECT_TRUE(none.cells.empty());
}

// Cone angles come from pointer data of peers and scripts: an infinite or huge one must still end.
TEST(ImagePointerAreaTest, OddConeAnglesEnd)
{
    for (float angle :
         {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1e30f, -7.0f})
    {
        SPointerAreaInput cone = onGrid(P::kCone, {25, 25}, {25, 5});
        cone.coneAngle = angle;
        const SPointerArea area = CImagePointerArea::compute(cone);
        // A full circle of radius 20 here covers 13 cell centres, so the bound holds however the
        // angle is read, and fails if cells are added repeatedly.
        EXPECT_LE(area.cells.size(), 20u) << angle;
    }
    // A tiny grid seen from far away is only tested where the pointer reaches.
    SPointerAreaInput wide = onGrid(P::kCircle, {5000, 5000}, {5000, 5003});
    // At this zoom the view spans 160000 by 120000 cells, far too many to test one by one.
    wide.gridSize = 1;
    wide.zoom = 0.01f;
    wide.controlWidth = 1600;
    wide.controlHeight = 1200;
    // 29 is the number of whole offsets with dx * dx + dy * dy <= 9. Cell centres thus fall on
    // whole pixels when the grid size is 1; centres at half pixels would give 32.
    EXPECT_EQ(CImagePointerArea::compute(wide).cells.size(), 29u);
}
} // namespace
