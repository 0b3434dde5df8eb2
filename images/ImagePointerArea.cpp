/*
 * Works out what a pointer drawn from start to end measures, where its label goes and which grid
 * cells it covers. compute first sets length and label by shape, then returns early unless a
 * circle, cone or rectangle lies on a square grid. For those it narrows the grid to a block of
 * candidate cells and tests each cell's centre, as an offset from the pointer's start. Nothing is
 * kept between calls, and cellOrigin turns a resulting cell back into image pixels.
 */
#include "images/ImagePointerArea.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kTurn = 6.28318;
// The cone's bearing window: a little wider than the cone so that cells on its edges count.
constexpr double kConeSlack = 0.01;

struct SCorner
{
    double x, y;
};

// A point is inside when it lies on the same side of all four edges, or on one. The corners must
// run clockwise on screen, with y pointing down; in the opposite order inner points would fail.
bool insideSquare(const SCorner (&corners)[4], double x, double y)
{
    for (int index = 0; index < 4; ++index)
    {
        const SCorner& a = corners[index];
        const SCorner& b = corners[(index + 1) % 4];
        if ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) < 0.0)
            return false;
    }
    return true;
}
} // namespace

// With size 50 and offset (10, 0), cell (2, 1) starts at (110, 50).
UiPoint CImagePointerArea::cellOrigin(UiPoint cell, int gridSize, UiPoint gridOffset)
{
    return {cell.x * gridSize + gridOffset.x, cell.y * gridSize + gridOffset.y};
}

SPointerArea CImagePointerArea::compute(const SPointerAreaInput& in)
{
    SPointerArea area;
    // A zoom of zero or less counts as 1, since the visible range below divides by it.
    const double zoom = in.zoom > 0.0f ? in.zoom : 1.0;
    const double dx = in.end.x - in.start.x;
    const double dy = in.end.y - in.start.y;
    // A bearing that is 0 straight up and grows clockwise, so the direction is (sin, -cos) in
    // screen axes.
    const double theta = std::atan2(dx, -dy);
    const double length = std::sqrt(dx * dx + dy * dy);
    const double originX = in.controlPosition.x + in.viewOffset.x;
    const double originY = in.controlPosition.y + in.viewOffset.y;
    const double startX = in.start.x * zoom + originX;
    const double startY = in.start.y * zoom + originY;

    auto label = [&](double x, double y)
    {
        area.hasLabel = true;
        area.labelX = float(x);
        area.labelY = float(y);
    };
    switch (in.type)
    {
    case EPointerShape::kArrow:
    case EPointerShape::kCone:
        area.length = float(length);
        // Puts the label 30 screen pixels behind the start, whatever the zoom: for a pointer going
        // straight up it lies below the start.
        label(startX - std::sin(theta) * 30.0, startY + std::cos(theta) * 30.0);
        break;
    case EPointerShape::kCircle:
        area.length = float(std::trunc(length));
        label(startX, startY);
        break;
    case EPointerShape::kRectangle:
        // The drag runs from the centre to the middle of a side, so a drag of 50 measures a side
        // of 100.
        area.length = float(2.0 * length);
        label(startX, startY);
        break;
    case EPointerShape::kCustom:
        area.length = float(length);
        label(startX - std::sin(theta) * in.labelOffset.x, startY + std::cos(theta) * in.labelOffset.y);
        break;
    default:
        return area;
    }

    const int g = in.gridSize;
    // The check on g also guards the divisions by it below.
    const bool coversCells = in.gridType == 0 && g > 0 &&
                             (in.type == EPointerShape::kCircle || in.type == EPointerShape::kCone ||
                              in.type == EPointerShape::kRectangle);
    if (!coversCells)
        return area;

    const double radius = std::trunc(length);
    const double angle = std::isfinite(in.coneAngle) ? in.coneAngle : 0.0;
    double from = theta - angle * 0.5;
    double to = theta + angle * 0.5;
    // Only a negative angle puts from above to; the added turn keeps the window running upwards.
    if (from > to)
        to += kTurn;
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    const double side = std::trunc(length);
    // Straight up with length 10 this gives (-10,-10), (10,-10), (10,10), (-10,10), the clockwise
    // order insideSquare needs.
    const SCorner corners[4] = {
        {std::trunc((s - c) * side), std::trunc((-s - c) * side)},
        {std::trunc((s + c) * side), std::trunc((s - c) * side)},
        {std::trunc((c - s) * side), std::trunc((s + c) * side)},
        {std::trunc((-s - c) * side), std::trunc((c - s) * side)},
    };

    // The visible cells, narrowed to those the shape can reach (a square's corner lies √2 lengths out), so
    // a small grid seen from far away costs no more than the shape's own cells.
    const double reach = 1.5 * length + g;
    // With cells of 50, a length of 100 and the start at 500, reach is 200 and the shape's bounds
    // are 5 and 16, before the visible range cuts them.
    auto range = [&](double low, double high, int start, int offset, int& first, int& last)
    {
        first = int(std::max(low, (start - reach - offset) / g - 1.0));
        last = int(std::min(high, (start + reach - offset) / g + 2.0));
    };
    int firstCol, lastCol, firstRow, lastRow;
    range((-in.viewOffset.x - in.gridOffset.x) / zoom / g - 1,
          (in.controlWidth - in.viewOffset.x - in.gridOffset.x) / zoom / g + 2, in.start.x, in.gridOffset.x,
          firstCol, lastCol);
    range((-in.viewOffset.y - in.gridOffset.y) / zoom / g - 1,
          (in.controlHeight - in.viewOffset.y - in.gridOffset.y) / zoom / g + 2, in.start.y, in.gridOffset.y,
          firstRow, lastRow);
    for (int row = firstRow; row <= lastRow; ++row)
    {
        for (int col = firstCol; col < lastCol; ++col)
        {
            const double cx = double(col) * g + in.gridOffset.x + g / 2 - in.start.x;
            const double cy = double(row) * g + in.gridOffset.y + g / 2 - in.start.y;
            bool covered = false;
            if (in.type == EPointerShape::kCircle)
            {
                covered = cx * cx + cy * cy <= radius * radius;
            }
            else if (in.type == EPointerShape::kCone)
            {
                // A centre exactly on the start has no bearing to compare, so it counts as
                // covered.
                if (cx == 0.0 && cy == 0.0)
                {
                    covered = true;
                }
                else if (cx * cx + cy * cy <= dx * dx + dy * dy)
                {
                    const double low = from - kConeSlack;
                    // Measures the bearing as a turn onwards from low, so a cone across the jump
                    // from π to -π stays in one piece. With from 2.5 and to 3.5, a cell at -3.0
                    // becomes about 3.28 and is covered.
                    double phi = std::fmod(std::atan2(cx, -cy) - low, kTurn);
                    if (phi < 0.0)
                        phi += kTurn;
                    phi += low;
                    covered = phi >= low && phi <= to + kConeSlack;
                }
            }
            else
            {
                covered = insideSquare(corners, cx, cy);
            }
            if (covered)
                area.cells.push_back({col, row});
        }
    }
    return area;
}
