// What a frame asks of the token pictures floating on the desktop: to be drawn in list order
// (CTokenFloater::draw). The images subsystem installs the entry; empty, nothing floats.
#pragma once

#include <functional>

class CGraphics;

struct STokenFloaterSeam
{
    std::function<void(CGraphics& graphics)> drawFloaters;
};

inline STokenFloaterSeam& tokenFloaterSeam()
{
    static STokenFloaterSeam seam;
    return seam;
}
