#include "platform/Window.h"

#include "platform/ConsoleWindow.h"
#include "platform/Messages.h"
#include "platform/TextCodec.h"
#include "platform/WindowSystemErrors.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

namespace qmplat
{
bool checkGraphicalSession(std::string& error)
{
    auto set = [](const char* name)
    {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("SDL_VIDEODRIVER"))
        return true;
    error = "Quillmoor needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set "
            "(SDL_VIDEODRIVER=offscreen draws without a screen)";
    return false;
}

namespace
{
// True when SDL_VIDEODRIVER names the driver `name` (it may list several, separated by commas).
bool driverAskedFor(const char* name)
{
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (!asked)
        return false;
    std::string list = asked;
    size_t start = 0;
    while (start <= list.size())
    {
        size_t end = std::min(list.find(',', start), list.size());
        if (SDL_strcasecmp(list.substr(start, end - start).c_str(), name) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// "Quillmoor needs a graphical session it can reach: DISPLAY=:5 does not answer ...", naming what the
// environment gives.
std::string unreachedSession()
{
    std::vector<std::string> named;
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"})
    {
        const char* value = std::getenv(variable);
        if (value && *value)
            named.push_back(std::string(variable) + "=" + value);
    }
    std::string which = named.empty()       ? "no display is named"
                        : named.size() == 1 ? named[0] + " does not answer"
                                            : "neither " + named[0] + " nor " + named[1] + " answers";
    return "Quillmoor needs a graphical session it can reach: " + which +
           " (SDL_VIDEODRIVER=offscreen draws without a screen)";
}
} // namespace

bool checkReachedSession(std::string& error)
{
    const char* chosen = SDL_GetCurrentVideoDriver();
    std::string driver = chosen ? chosen : "";
    if (driver != "offscreen" && driver != "dummy")
        return true;
    if (driverAskedFor(driver.c_str()))
        return true;
    error = unreachedSession();
    return false;
}

bool initVideo(std::string& error)
{
    if (!checkGraphicalSession(error))
        return false;
    // The program decides when it ends: closing its last window is handled as a window message.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // A window drawn from a surface (the console) goes to the window system directly: an accelerated
    // surface would draw through a renderer of its own, whose OpenGL context then stays current in place
    // of the main window's, and the main window would show nothing new until it was resized.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The click that brings the window forward acts as any click does.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    {
        // Without a driver asked for, no driver started: the display given does not answer (an SDL that
        // does not fall back to its off-screen driver says so here).
        const std::string reason = SDL_GetError();
        const char* asked = std::getenv("SDL_VIDEODRIVER");
        error = asked && *asked ? reason : unreachedSession() + ": " + reason;
        return false;
    }
    // SDL falls back to its off-screen driver when the display it was given does not answer.
    if (!checkReachedSession(error))
    {
        SDL_Quit();
        return false;
    }
    installTerminationWatch();
    installWindowSystemErrorHandler();
    return true;
}

void shutdownVideo()
{
    releaseConsoleWindow();
    SDL_Quit();
}

std::string describeVideo()
{
    SDL_version version;
    SDL_GetVersion(&version);
    const char* driver = SDL_GetCurrentVideoDriver();
    return "SDL " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.patch) + " with the " + (driver ? driver : "no") + " video driver";
}

namespace
{
// Pixels per window point: above 1 on HiDPI screens where SDL sizes windows in points.
void pixelRatio(SDL_Window* window, double& rx, double& ry)
{
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    rx = w > 0 && pw > 0 ? double(pw) / w : 1.0;
    ry = h > 0 && ph > 0 ? double(ph) / h : 1.0;
}

SRect toRect(const SDL_Rect& r)
{
    return SRect{r.x, r.y, r.x + r.w, r.y + r.h};
}
} // namespace

SDL_Window* createWindow(const std::string& title, int x, int y, int width, int height, unsigned flags,
                         bool centred, std::string& error)
{
    Uint32 sdlFlags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (flags & kWindowOpenGl)
        sdlFlags |= SDL_WINDOW_OPENGL;
    if (flags & kWindowResizable)
        sdlFlags |= SDL_WINDOW_RESIZABLE;
    int px = centred ? int(SDL_WINDOWPOS_CENTERED) : x;
    int py = centred ? int(SDL_WINDOWPOS_CENTERED) : y;
    SDL_Window* window = SDL_CreateWindow(latin1ToUtf8(title).c_str(), px, py, std::max(1, width),
                                          std::max(1, height), sdlFlags);
    if (!window)
    {
        error = SDL_GetError();
        return nullptr;
    }
    double rx = 1, ry = 1;
    pixelRatio(window, rx, ry);
    if (rx != 1.0 || ry != 1.0)
        SDL_SetWindowSize(window, std::max(1, int(width / rx)), std::max(1, int(height / ry)));
    return window;
}

void destroyWindow(SDL_Window* window)
{
    if (window)
        SDL_DestroyWindow(window);
}

void showWindow(SDL_Window* window)
{
    SDL_ShowWindow(window);
}

void raiseWindow(SDL_Window* window)
{
    SDL_RaiseWindow(window);
}

namespace
{
bool x11WindowOf(SDL_Window* window, Display*& display, Window& xwindow)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    display = info.info.x11.display;
    xwindow = info.info.x11.window;
    return true;
}
} // namespace

void showWindowWithoutFocus(SDL_Window* window)
{
    Display* display = nullptr;
    Window xwindow = 0;
    if (!x11WindowOf(window, display, xwindow))
    {
        SDL_ShowWindow(window);
        return;
    }
    // A user time of 0 asks the window manager not to give the window the focus as it is mapped. Without
    // a window manager SDL gives a window it shows the focus itself: it goes back where it was.
    const Atom userTime = XInternAtom(display, "_NET_WM_USER_TIME", False);
    const long zero = 0;
    XChangeProperty(display, xwindow, userTime, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&zero), 1);
    Window focused = None;
    int revert = RevertToNone;
    XGetInputFocus(display, &focused, &revert);
    SDL_ShowWindow(window);
    if (!hasWindowManager(window) && focused != None && focused != PointerRoot && focused != xwindow)
    {
        XSetInputFocus(display, focused, revert, CurrentTime);
        XFlush(display);
    }
}

void raiseWindowWithoutFocus(SDL_Window* window)
{
    Display* display = nullptr;
    Window xwindow = 0;
    if (!x11WindowOf(window, display, xwindow))
    {
        SDL_RaiseWindow(window);
        return;
    }
    // SDL's raise also asks the window manager to activate the window.
    XRaiseWindow(display, xwindow);
    XFlush(display);
}

void maximizeWindow(SDL_Window* window)
{
    SDL_MaximizeWindow(window);
}

void restoreWindow(SDL_Window* window)
{
    SDL_RestoreWindow(window);
}

bool isWindowMinimized(SDL_Window* window)
{
    return (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0;
}

bool isWindowMaximized(SDL_Window* window)
{
    return (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
}

bool hasWindowManager(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info))
        return false;
    if (info.subsystem != SDL_SYSWM_X11)
        return info.subsystem == SDL_SYSWM_WAYLAND;
    Display* display = info.info.x11.display;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool announced = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                              XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
                           type == XA_WINDOW && items == 1;
    if (data)
        XFree(data);
    return announced;
}

bool queryPointerInWindow(SDL_Window* window, int& x, int& y)
{
    if (!window)
        return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
    {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &rootX, &rootY,
                           &windowX, &windowY, &mask))
            return false; // on another screen
        x = windowX;
        y = windowY;
        return true;
    }
    int globalX = 0, globalY = 0, windowX = 0, windowY = 0;
    SDL_GetGlobalMouseState(&globalX, &globalY);
    SDL_GetWindowPosition(window, &windowX, &windowY);
    x = globalX - windowX;
    y = globalY - windowY;
    return true;
}

void setWindowBorderlessFull(SDL_Window* window, bool on)
{
    SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void setWindowBordered(SDL_Window* window, bool bordered)
{
    SDL_SetWindowBordered(window, bordered ? SDL_TRUE : SDL_FALSE);
}

void getClientSize(SDL_Window* window, int& width, int& height)
{
    width = height = 0;
    if (window)
        SDL_GetWindowSizeInPixels(window, &width, &height);
}

SRect getWindowFrame(SDL_Window* window)
{
    int top = 0, left = 0, bottom = 0, right = 0;
    if (window && SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0)
        top = left = bottom = right = 0;
    return SRect{left, top, right, bottom};
}

SRect getWindowRect(SDL_Window* window)
{
    SRect rect;
    if (!window)
        return rect;
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &w, &h);
    SRect frame = getWindowFrame(window);
    rect.left = x - frame.left;
    rect.top = y - frame.top;
    rect.right = x + w + frame.right;
    rect.bottom = y + h + frame.bottom;
    return rect;
}

void setWindowRect(SDL_Window* window, const SRect& rect)
{
    if (!window)
        return;
    SRect frame = getWindowFrame(window);
    int w = std::max(1, rect.width() - frame.left - frame.right);
    int h = std::max(1, rect.height() - frame.top - frame.bottom);
    SDL_SetWindowSize(window, w, h);
    const int x = rect.left + frame.left, y = rect.top + frame.top;
    SDL_SetWindowPosition(window, x, y);
    // SDL 3 (under SDL 2's name, through sdl2-compat) keeps the first place the window manager gave the
    // window after SDL itself has moved the window away, and takes a move back to that place for one
    // already made: the window stays, its title bar above the screen. SDL 2 reports a move at once; one
    // not taken is made through the point beside it.
    int placedX = x, placedY = y;
    SDL_GetWindowPosition(window, &placedX, &placedY);
    if (placedX != x || placedY != y)
    {
        SDL_SetWindowPosition(window, x + 1, y + 1);
        SDL_SetWindowPosition(window, x, y);
    }
}

void setMinimumClientSize(SDL_Window* window, int width, int height)
{
    double rx = 1, ry = 1;
    pixelRatio(window, rx, ry);
    SDL_SetWindowMinimumSize(window, std::max(1, int(width / rx)), std::max(1, int(height / ry)));
}

SRect getDesktopRect()
{
    SDL_Rect r{0, 0, 1024, 768};
    if (SDL_GetDisplayUsableBounds(0, &r) != 0)
        SDL_GetDisplayBounds(0, &r);
    return toRect(r);
}

SRect getWindowMonitorUsableRect(SDL_Window* window)
{
    const int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
    SDL_Rect r{0, 0, 1024, 768};
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0)
        return getDesktopRect();
    return toRect(r);
}

SRect getVirtualScreenRect()
{
    int count = SDL_GetNumVideoDisplays();
    SRect all;
    bool first = true;
    for (int i = 0; i < count; ++i)
    {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(i, &r) != 0)
            continue;
        SRect d = toRect(r);
        if (first)
            all = d;
        else
        {
            all.left = std::min(all.left, d.left);
            all.top = std::min(all.top, d.top);
            all.right = std::max(all.right, d.right);
            all.bottom = std::max(all.bottom, d.bottom);
        }
        first = false;
    }
    return first ? getDesktopRect() : all;
}

int getNearestMonitor(const SRect& rect)
{
    int count = SDL_GetNumVideoDisplays();
    int best = 0;
    long long bestScore = LLONG_MIN;
    int cx = rect.left + rect.width() / 2, cy = rect.top + rect.height() / 2;
    for (int i = 0; i < count; ++i)
    {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(i, &r) != 0)
            continue;
        long long iw = std::min(rect.right, r.x + r.w) - std::max(rect.left, r.x);
        long long ih = std::min(rect.bottom, r.y + r.h) - std::max(rect.top, r.y);
        long long score = iw > 0 && ih > 0 ? iw * ih : 0;
        if (score == 0)
        {
            long long dx = std::max({0, r.x - cx, cx - (r.x + r.w)});
            long long dy = std::max({0, r.y - cy, cy - (r.y + r.h)});
            score = -(dx * dx + dy * dy);
        }
        if (score > bestScore)
        {
            bestScore = score;
            best = i;
        }
    }
    return best;
}

SRect getMonitorRect(int monitor)
{
    SDL_Rect r{0, 0, 1024, 768};
    SDL_GetDisplayBounds(monitor, &r);
    return toRect(r);
}

void pointsToPixels(int& x, int& y, int w, int h, int pw, int ph)
{
    if (w > 0 && h > 0 && (pw != w || ph != h))
    {
        x = int(int64_t(x) * pw / w);
        y = int(int64_t(y) * ph / h);
    }
}

void windowPointsToPixels(SDL_Window* window, int& x, int& y)
{
    if (!window)
        return;
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    pointsToPixels(x, y, w, h, pw, ph);
}

void screenToClient(SDL_Window* window, int& x, int& y)
{
    if (!window)
        return;
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window, &wx, &wy);
    x -= wx;
    y -= wy;
    windowPointsToPixels(window, x, y);
}
} // namespace qmplat
