// The process: start-up in its fixed order, the one main loop that alternates message dispatch with
// idle work and drawing, and the exit. Everything runs on the main thread.
#pragma once

#include "app/AppState.h"

#include <string>

struct SDL_Window;
namespace qmplat
{
struct SRect;
}

extern SDL_Window* gMainWindow;
extern std::string gWindowTitle;
extern std::string gWindowClassName;

// The whole program: start-up, main loop, exit. Returns the process exit code.
int runApplication(const std::string& commandLine);

// The main loop: message dispatch, idle work and frames, and the reloads between passes, until a
// WM_QUIT is seen (here or by pumpWindowMessages).
void runMainLoop();

void checkUpdaterReplaced();
void initProcess();
// Seeds the generator behind the scripts' math.random from the system's entropy: the launcher makes a
// session's one-time password with it, which must not follow from the clock or from a seed that a
// session's scripts chose.
void seedRandomGenerator();
void startNetworkAndImageLibraries();
bool checkDataDirectoryWritable();
void createMainWindow();
// The least client size of the main window: 800 x 600 interface units at the present interface scale
// (the window manager adds its frame).
void applyMinimumWindowSize();
void initGraphicsAndCom(SDL_Window* window);
void showMainWindow(SDL_Window* window);
// Maximizes the main window where the desktop has no room for its least size with its frame; otherwise
// centres it again when it does not lie whole on the desktop, taking the desktop's extent where larger.
void placeMainWindowOnDesktop(SDL_Window* window);
// The same, once, as soon as the window manager's frame is known.
void placeMainWindowOnceFramed();
void runDeferredUpdates();
bool renderFrame();
// Dispatches every waiting message without idle work (long loading steps call it); a WM_QUIT sets
// gAppState.quitRequested and stops the pump without being dispatched.
void pumpWindowMessages();
// Centres the main window on the desktop; on an axis where it is larger it takes the desktop's extent.
void centerMainWindow();
// Centres the main window with its frame in the rectangle, taking the rectangle's extent on an axis where
// the window is larger.
void centreMainWindowIn(const qmplat::SRect& area);

// Shuts the window and video down and ends the process with the code.
[[noreturn]] void endProcess(int exitCode);

// Asks for the whole main window to be drawn again at the next idle pass.
void invalidateMainWindow();
