// The grid placement tool: the box a drag spans (a square, or a hexagon's bounding box that picks rows or
// columns from the drag's main direction) and the grid size and offset the box gives when the drag ends.
#pragma once

#include "base/Rect.h"
#include "windows/MouseTarget.h"

// The hex element dimensions of a grid size: the flat side is 2a long, b is half a row.
struct SHexElement
{
    int a = 0;
    int b = 0;
};
using HexElementOf = SHexElement (*)(int gridSize);

struct SGridPlacement
{
    int size = 0;
    int offsetX = 0;
    int offsetY = 0;
};

class CImageGridPlacement
{
public:
    // The box in image coordinates for control points press and current under the view's scroll and zoom;
    // a hex tool (toolType not 0) becomes 2 (rows) for a wide drag, 1 (columns) otherwise.
    static RECT dragBox(UiPoint press, UiPoint current, int& toolType, UiPoint scroll, float zoom,
                        HexElementOf hex);
    // The grid a finished box gives: its size, and the offset of its first cell (0, 0 for sizes whose hex
    // elements are too small to line up with).
    static SGridPlacement finish(const RECT& box, int toolType, HexElementOf hex);
};
