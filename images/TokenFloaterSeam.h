// What a frame asks of the token pictures floating on the desktop: to be drawn in list order
// (CTokenFloater::draw). app/ installs the implementation.
#pragma once

#include "base/Seam.h"

class CGraphics;

class ITokenFloaters
{
public:
    virtual ~ITokenFloaters() = default;
    virtual void drawFloaters(CGraphics& graphics) = 0;
};

inline CSeam<ITokenFloaters>& tokenFloaterSeam()
{
    static CSeam<ITokenFloaters> seam;
    return seam;
}
