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
// Tells the user, with the folder's path and what to do, when the data directory cannot be written to; the
// start goes on.
void checkDataDirectoryWritable();
void createMainWindow();
// The least client size of a main window, in pixels: 800 x 600 interface units at the present interface
// scale (the window manager adds its frame), where the usable desktop of the window's monitor holds it
// with the frame; on a smaller desktop that desktop less the frame.
void minimumClientSize(SDL_Window* window, int& width, int& height);
// The same with the window's frame around it: the least size of the window's rectangle.
void minimumWindowSize(SDL_Window* window, int& width, int& height);
// Gives the main window that least client size.
void applyMinimumWindowSize();
// The interface scale the user chose (client pixels per unit). A session's desktop is drawn at it; the
// launcher, which must show its 800 x 600 units whole, at no more than its monitor's usable desktop holds
// with the window's frame (never below 100% for that). Sets gUiScale to the scale the present desktop is
// drawn at.
void setChosenUiScale(float scale);
// Gives gUiScale the scale the present desktop is drawn at when it has changed (the mode switch between
// launcher and session, the window manager's frame becoming known), with the least window size and the
// resize pass that lays the desktop out anew; true when it changed.
bool updateInterfaceScale();
void initGraphicsAndCom(SDL_Window* window);
void showMainWindow(SDL_Window* window);
// Maximizes the main window where the desktop has no room for the interface's least size with the frame;
// otherwise fits it on its monitor's usable desktop (fitMainWindowOnMonitor).
void placeMainWindowOnDesktop(SDL_Window* window);
// Moves the main window, with its frame, the least distance that puts it whole on its monitor's usable
// desktop, first taking that desktop's extent on an axis where the window is larger.
void fitMainWindowOnMonitor(SDL_Window* window);
// Fits the framed window once as soon as the window manager's frame is known (at start-up, and after
// the borderless maximized state ends), with the least size that leaves room for that frame.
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
