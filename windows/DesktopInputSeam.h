// What the main window's input handling hands to the desktop, the hot-key bar and the token movement,
// which are built elsewhere. Their owners install the entries at start-up; empty entries do nothing.
#pragma once

#include "windows/MouseTarget.h"

#include <functional>

class CRadialMenu;
class IDragDropData;

struct SDesktopInputSeam
{
    // CHotKeyBar::activateKey with index 0-11 of the current bank.
    std::function<void(int index)> activateHotKey;
    // The hot-key bar's rectangle (empty when none).
    std::function<RECT()> hotKeyBarRect;
    // CWindowStack::onWindowMaximized.
    std::function<void(bool maximized)> onWindowMaximized;
    // tickTokenMovement, run by the 30 ms timer.
    std::function<void()> tickTokenMovement;
    // The desktop commands of the main window: the program's radial menu (none outside a session), its
    // commands, and a drop on the empty desktop.
    std::function<CRadialMenu*()> buildProgramRadialMenu;
    std::function<void(int command)> runProgramMenuCommand;
    std::function<void(UiPoint point, IDragDropData* data)> dropOnDesktop;
    std::function<void()> takeScreenshot;
};

inline SDesktopInputSeam& desktopInputSeam()
{
    static SDesktopInputSeam seam;
    return seam;
}
