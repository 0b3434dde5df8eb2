#include "base/Globals.h"

#include <cmath>

std::string gDataDir;
bool gDataDirWritable = true;
std::string gProgramDir;
float gUiScale = 1.0f;
int gGamePort = 1802;

namespace
{
// Less than any true fraction of a unit that a whole number of pixels gives at a scale of whole percents,
// far more than the float's rounding.
constexpr double kUnitRounding = 5e-4;

double uiScaleOrOne()
{
    return gUiScale > 0.0f ? double(gUiScale) : 1.0;
}
} // namespace

int uiUnitsInPixels(int pixels)
{
    if (pixels < 0)
        return -uiUnitsInPixels(-pixels);
    return int(std::floor(double(pixels) / uiScaleOrOne() + kUnitRounding));
}

int pixelsForUiUnits(int units)
{
    if (units < 0)
        return -pixelsForUiUnits(-units);
    return int(std::ceil(double(units) * uiScaleOrOne() - kUnitRounding));
}
