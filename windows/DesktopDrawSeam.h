// What the main loop asks of the desktop on each idle pass and frame: the layout after a size change and
// the desktop's layers in their drawing order. app/ installs the implementation.
#pragma once

#include "base/Rect.h"
#include "base/Seam.h"

class CGraphics;

class IDesktopDraw
{
public:
    virtual ~IDesktopDraw() = default;
    // CWindowStack::refreshLayout: lays the panels out again after the client size changed.
    virtual void refreshLayout() = 0;
    // The ruleset's desktop frame over the whole client rectangle (UI units) in the desktop tint.
    virtual void drawDesktopFrame(CGraphics& graphics, const RECT& client) = 0;
    // CHotKeyBar, CWindowStack::drawPanels and CWindowStack::drawWindows.
    virtual void drawHotKeyBar(CGraphics& graphics) = 0;
    virtual void drawPanels(CGraphics& graphics) = 0;
    virtual void drawWindows(CGraphics& graphics) = 0;
};

inline CSeam<IDesktopDraw>& desktopDrawSeam()
{
    static CSeam<IDesktopDraw> seam;
    return seam;
}
