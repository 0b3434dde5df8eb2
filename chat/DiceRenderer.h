// How the dice scene draws: a mesh per die type with the fixed-function lighting and texture stages of the
// dice, and flat shadows. The rendering layer provides it; app/ hands it to the scene.
#pragma once

#include "render/DieType.h"
#include "render/Matrix4.h"

#include <cstdint>

class IDiceRenderer
{
public:
    virtual ~IDiceRenderer() = default;
    // False while the device cannot draw (nothing is drawn then).
    virtual bool begin(const Matrix4& view, const Matrix4& projection) = 0;
    // The die in colour (0xAARRGGBB) with light or dark pips.
    virtual void drawDie(EDieType type, const Matrix4& world, uint32_t colour, bool lightPips) = 0;
    // The die's shadow on the floor: black with the given alpha (0..1).
    virtual void drawShadow(EDieType type, const Matrix4& world, float alpha) = 0;
    virtual void end() = 0;
};
