/*
 * Turns a mouse drag into a grid. dragBox maps two control points to a box in image coordinates
 * and settles a hex tool's orientation; finish then reads size and offsets from such a box. No
 * state is kept between the calls, so the caller carries the box and tool type across.
 */
#include "images/ImageGridPlacement.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// The remainder taking the dividend's sign, raised by lift when negative.
int wrapped(int value, int period, int lift)
{
    if (period <= 0)
        return 0;
    const int rest = value % period;
    // With lift equal to period the result lies in 0 to period - 1: -10 with 64 and 64 gives 54.
    return rest < 0 ? rest + lift : rest;
}
} // namespace

RECT CImageGridPlacement::dragBox(UiPoint press, UiPoint current, int& toolType, UiPoint scroll, float zoom,
                                  HexElementOf hex)
{
    const double z = zoom > 0.0f ? zoom : 1.0;
    const int dx = std::abs(current.x - press.x);
    const int dy = std::abs(current.y - press.y);
    int size = 0;
    int x = 0;
    int y = 0;
    if (toolType == 0)
    {
        size = std::max(dx, dy);
        x = current.x < press.x ? press.x - size : press.x;
        y = current.y < press.y ? press.y - size : press.y;
    }
    else
    {
        // Chosen anew on every call, so the orientation can flip during a drag; equal distances
        // give 1.
        toolType = dx > dy ? 2 : 1;
        size = toolType == 2 ? dx : dy;
        const SHexElement element = hex ? hex(size) : SHexElement();
        if (toolType == 2)
        {
            x = current.x < press.x ? press.x - dx : press.x;
            y = current.y < press.y ? press.y - 2 * element.a : press.y;
        }
        else
        {
            x = current.x < press.x ? press.x - 2 * element.a : press.x;
            y = current.y < press.y ? press.y - dy : press.y;
        }
    }
    RECT box;
    box.left = int((x - scroll.x) / z);
    box.top = int((y - scroll.y) / z);
    // The extent is converted apart from the corner, so width and height stay equal after
    // truncation: on the square tool, press (100, 100), current (70, 90), no scroll and zoom 2
    // give 35, 35, 50, 50.
    box.right = box.left + int(size / z);
    box.bottom = box.top + int(size / z);
    return box;
}

SGridPlacement CImageGridPlacement::finish(const RECT& box, int toolType, HexElementOf hex)
{
    SGridPlacement grid;
    grid.size = std::max(std::abs(box.right - box.left), std::abs(box.bottom - box.top));
    if (grid.size == 0)
        return grid;
    if (toolType == 0)
    {
        grid.offsetX = wrapped(box.left, grid.size, grid.size);
        grid.offsetY = wrapped(box.top, grid.size, grid.size);
        return grid;
    }
    // Without a hex function the element is all zeros, and the grid keeps its size with offsets 0.
    const SHexElement element = hex ? hex(grid.size) : SHexElement();
    // Sizes below 4 have no hex rows to line up with.
    if (element.a < 1)
        return grid;
    if (toolType == 1)
    {
        grid.offsetX = wrapped(box.left, 6 * element.a, 6 * element.a);
        grid.offsetY = wrapped(box.top, grid.size, 2 * element.b);
    }
    else
    {
        grid.offsetX = wrapped(box.left, grid.size, 2 * element.b);
        grid.offsetY = wrapped(box.top, 6 * element.a, 6 * element.a);
    }
    return grid;
}
