// What the main window's input handling hands to the desktop, the hot-key bar and the token movement,
// which are built elsewhere. app/ installs the implementation.
#pragma once

#include "base/Seam.h"
#include "windows/MouseTarget.h"

class CRadialMenu;
class IDragDropData;

class IDesktopInput
{
public:
    virtual ~IDesktopInput() = default;
    // CHotKeyBar::activateKey with index 0-11 of the current bank.
    virtual void activateHotKey(int index) = 0;
    // The hot-key bar's rectangle (empty when none).
    virtual RECT hotKeyBarRect() = 0;
    // CWindowStack::onWindowMaximized.
    virtual void onWindowMaximized(bool maximized) = 0;
    // tickTokenMovement, run by the 30 ms timer.
    virtual void tickTokenMovement() = 0;
    // The desktop commands of the main window: the program's radial menu (none outside a session), its
    // commands, and a drop on the empty desktop.
    virtual CRadialMenu* buildProgramRadialMenu() = 0;
    virtual void runProgramMenuCommand(int command) = 0;
    virtual void dropOnDesktop(UiPoint point, IDragDropData* data) = 0;
    virtual void takeScreenshot() = 0;
};

inline CSeam<IDesktopInput>& desktopInputSeam()
{
    static CSeam<IDesktopInput> seam;
    return seam;
}
