// Where a die shape finds the resting three-dimensional die it follows: the dice tray answers; app/
// installs it while a dice scene exists.
#pragma once

#include "base/Seam.h"
#include "render/DieType.h"

struct UiPoint;

class IDieTrayLocator
{
public:
    virtual ~IDieTrayLocator() = default;
    // The desktop point of the centre of the tray's first die of that type; false when there is none.
    virtual bool trayDieScreenPoint(EDieType type, UiPoint& out) = 0;
};

inline CSeam<IDieTrayLocator>& dieTrayLocatorSeam()
{
    static CSeam<IDieTrayLocator> seam;
    return seam;
}
