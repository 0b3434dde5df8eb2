// The main window's own commands outside any ruleset window: the program radial menu on the empty
// desktop and its commands, a drop on the empty desktop, screenshots, the clipboard text and the interface
// set-up after a ruleset load.
#pragma once

#include "windows/MouseTarget.h"

#include <functional>
#include <string>

class CRadialMenu;
class IDragDropData;

// Program menu item ids.
enum EProgramMenuCommand : int
{
    kProgramExit = 1,
    kProgramRestore = 2,
    kProgramMaximize = 3,
    kProgramArrangeDice = 4,
    kProgramLockDice = 5,
    kProgramReturnToLauncher = 10,
};

// None in the launcher.
CRadialMenu* buildProgramRadialMenu();
void runProgramMenuCommand(int itemId);
void dropOnDesktop(UiPoint point, IDragDropData* data);
// Saves what was last presented as the data directory's next free "screenshotNNNN.png"; the path written,
// empty on failure.
std::string takeScreenshot();
// Saves through the function under the data directory's next free "screenshotNNNN.png" and returns the
// path, empty on failure. The function must take its path only while nothing is there (failing with
// EEXIST otherwise): the save itself claims the name, so two shots at the same moment never pick the same
// one and a crash leaves no empty file behind.
std::string saveUnderFreeScreenshotName(const std::function<bool(const std::string& path)>& save);
// Decimal, zero-padded to at least four digits.
std::string formatZeroPadded4(int number);
// After every ruleset load: checks the interface resources of a session and builds the desktop.
void setupInterface();

// Whether the dice are locked to their arrangement positions (program menu item 5).
extern bool gDiceArrangeLocked;
