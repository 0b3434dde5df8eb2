// What a pointer covers on a square grid and where its measurement label goes: the cells of the visible
// part of the map that an arrow, circle, cone or square reaches, the length it measures, and the label's
// screen position. The image control's pointer layer draws from it.
#pragma once

#include "windows/MouseTarget.h"

#include <vector>

// Pointer types as the definition and the pointers name them.
enum class EPointerShape : int
{
    kNone = 0,
    kArrow = 1,
    kCircle = 2,
    kCone = 3,
    kRectangle = 4,
    kCustom = 5,
};

struct SPointerAreaInput
{
    EPointerShape type = EPointerShape::kNone;
    UiPoint start;
    UiPoint end;
    // The cone's opening in radians.
    float coneAngle = 0.0f;
    // A custom pointer's label offset.
    UiPoint labelOffset;
    int gridSize = 0;
    // 0 square; the hex types cover no cells.
    int gridType = 0;
    UiPoint gridOffset;
    // The scroll plus pending pan, and the control's size and desktop position.
    UiPoint viewOffset;
    int controlWidth = 0;
    int controlHeight = 0;
    UiPoint controlPosition;
    float zoom = 1.0f;
};

struct SPointerArea
{
    // Covered cells as (column, row).
    std::vector<UiPoint> cells;
    float length = 0.0f;
    bool hasLabel = false;
    float labelX = 0.0f;
    float labelY = 0.0f;
};

class CImagePointerArea
{
public:
    static SPointerArea compute(const SPointerAreaInput& input);
    // A covered cell's top-left corner in image pixels.
    static UiPoint cellOrigin(UiPoint cell, int gridSize, UiPoint gridOffset);
};
