// Top-level windows on SDL: creation, placement in screen pixels, client sizes in drawable pixels
// (HiDPI aware), the desktop and monitor rectangles, maximize, minimize and the borderless full-screen
// state. Titles are 8-bit text.
#pragma once

#include <string>

struct SDL_Window;

namespace qmplat
{
struct SRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool isEmpty() const { return right <= left || bottom <= top; }
};

// True when the environment names a graphical session (DISPLAY, WAYLAND_DISPLAY) or a video driver
// (SDL_VIDEODRIVER, such as offscreen); otherwise false with the reason. SDL would otherwise pick its
// off-screen driver by itself, and the program would run unseen.
bool checkGraphicalSession(std::string& error);
// After SDL's video start: false (with the reason, naming the display) when SDL chose its off-screen or
// dummy driver without SDL_VIDEODRIVER asking for it, because the display it was given did not answer.
bool checkReachedSession(std::string& error);
// Starts SDL's video and event parts; false (with the reason) when no display can be opened.
bool initVideo(std::string& error);
void shutdownVideo();
// The SDL version and video driver in use, for the log.
std::string describeVideo();

enum : unsigned
{
    kWindowOpenGl = 1,
    kWindowResizable = 2,
};
// Creates a hidden window whose client area is width x height drawable pixels, at (x, y) in screen
// pixels, or centred on the primary monitor when centred is set. Null on failure (error filled).
SDL_Window* createWindow(const std::string& title, int x, int y, int width, int height, unsigned flags,
                         bool centred, std::string& error);
void destroyWindow(SDL_Window* window);

void showWindow(SDL_Window* window);
void raiseWindow(SDL_Window* window);
// Shows or raises a window the user did not ask for (the console opened by an error) without taking the
// keyboard focus from the window that has it.
void showWindowWithoutFocus(SDL_Window* window);
void raiseWindowWithoutFocus(SDL_Window* window);
void maximizeWindow(SDL_Window* window);
void restoreWindow(SDL_Window* window);
bool isWindowMinimized(SDL_Window* window);
// Whether the window system holds the window maximized.
bool isWindowMaximized(SDL_Window* window);
// Whether a window manager runs that answers maximize and restore requests (on X11: one that announces
// itself on the root window). Without one those requests change nothing on the screen.
bool hasWindowManager(SDL_Window* window);
// Borderless and covering its whole monitor (the full-screen option).
void setWindowBorderlessFull(SDL_Window* window, bool on);
// Shows or hides the frame and caption.
void setWindowBordered(SDL_Window* window, bool bordered);

// The client area in drawable pixels.
void getClientSize(SDL_Window* window, int& width, int& height);
// The window rectangle with its frame, in screen pixels; moving sets the frame's top-left corner.
SRect getWindowRect(SDL_Window* window);
void setWindowRect(SDL_Window* window, const SRect& rect);
// The frame around the client area (left, top with the caption, right, bottom), in pixels.
SRect getWindowFrame(SDL_Window* window);
// The smallest client area the user may size the window to.
void setMinimumClientSize(SDL_Window* window, int width, int height);

// The usable area of the primary monitor (without panels), in screen pixels.
SRect getDesktopRect();
// The usable area (without panels and task bars) of the monitor the window is on, in screen pixels.
SRect getWindowMonitorUsableRect(SDL_Window* window);
// The union of all monitors.
SRect getVirtualScreenRect();
// The monitor nearest to a rectangle (0 is the primary one) and its full area.
int getNearestMonitor(const SRect& rect);
SRect getMonitorRect(int monitor);
// A point in screen coordinates (as the wheel message carries it) made relative to the client area, in
// the client's pixels: on a HiDPI screen the window has more pixels than the desktop has points.
void screenToClient(SDL_Window* window, int& x, int& y);
// Scales a point from a window's points to its drawable pixels (w x h points, pw x ph pixels).
void pointsToPixels(int& x, int& y, int w, int h, int pw, int ph);
// The same for a window's own sizes.
void windowPointsToPixels(SDL_Window* window, int& x, int& y);
// Where the pointer is now relative to the window's client area, in window points, as the window system
// tells (SDL's own idea may be stale: it learns only from the events it was sent). False when it cannot
// be asked.
bool queryPointerInWindow(SDL_Window* window, int& x, int& y);
} // namespace qmplat
