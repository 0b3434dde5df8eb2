// What the main loop asks of the desktop on each idle pass and frame: the layout after a size change and
// the desktop's layers in their drawing order. The desktop subsystem installs these entries; empty
// entries draw nothing.
#pragma once

#include "base/Rect.h"

#include <functional>

class CGraphics;

struct SDesktopDrawSeam
{
    // CWindowStack::refreshLayout: lays the panels out again after the client size changed.
    std::function<void()> refreshLayout;
    // The ruleset's desktop frame over the whole client rectangle (UI units) in the desktop tint.
    std::function<void(CGraphics& graphics, const RECT& client)> drawDesktopFrame;
    // CHotKeyBar, CWindowStack::drawPanels and CWindowStack::drawWindows.
    std::function<void(CGraphics& graphics)> drawHotKeyBar;
    std::function<void(CGraphics& graphics)> drawPanels;
    std::function<void(CGraphics& graphics)> drawWindows;
};

inline SDesktopDrawSeam& desktopDrawSeam()
{
    static SDesktopDrawSeam seam;
    return seam;
}
