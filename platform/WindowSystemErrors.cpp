#include "platform/WindowSystemErrors.h"

#include <SDL.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{
// Errors come from whichever thread made the request; the main loop collects them.
std::mutex gMutex;
std::vector<std::string> gErrors;
size_t gUncounted = 0;
std::atomic<bool> gPending{false};
const size_t kKeptErrors = 8;

std::string describe(int errorCode, int requestCode, int minorCode, unsigned long resource, const char* name)
{
    char text[256];
    std::snprintf(text, sizeof(text),
                  "Window system error ignored: %s (code %d) in request %d.%d, resource 0x%lx",
                  *name ? name : "unknown error", errorCode, requestCode, minorCode, resource);
    return text;
}

void keep(std::string text)
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (gErrors.size() < kKeptErrors)
        gErrors.push_back(std::move(text));
    else
        ++gUncounted;
    gPending = true;
}

std::atomic<bool> gDisplayLost{false};
std::atomic<qmplat::DisplayLostHandler> gDisplayLostHandler{nullptr};
std::thread::id gMainThread;

int onIoError(Display* display)
{
    const bool again = gDisplayLost.exchange(true);
    if (std::this_thread::get_id() != gMainThread)
    {
        // Another thread's request met the loss (SDL wakes the main loop through a connection of its own):
        // the main thread meets it at its next request and ends the process.
        for (;;)
            pause();
    }
    if (again)
    {
        // The handler itself asked the display for something: what it had not saved by then stays unsaved.
        static const char kAgain[] = "Quillmoor: the display was asked for again after it was lost\n";
        (void)!write(2, kAgain, sizeof(kAgain) - 1);
        _exit(1);
    }
    char cause[256];
    const char* name = display ? DisplayString(display) : nullptr;
    std::snprintf(cause, sizeof(cause), "the connection to the X display %s was lost",
                  name && *name ? name : "(unnamed)");
    if (qmplat::DisplayLostHandler handler = gDisplayLostHandler.load())
        handler(cause);
    _exit(1);
}

int onError(Display* display, XErrorEvent* error)
{
    // XGetErrorText reads Xlib's own tables and sends nothing to the server, which an error handler must
    // not do.
    char name[128] = "";
    XGetErrorText(display, error->error_code, name, sizeof(name));
    keep(describe(error->error_code, error->request_code, error->minor_code, error->resourceid, name));
    return 0;
}
} // namespace

namespace qmplat
{
void installWindowSystemErrorHandler()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "x11") == 0)
    {
        XSetErrorHandler(&onError);
        gMainThread = std::this_thread::get_id();
        XSetIOErrorHandler(&onIoError);
    }
}

void setDisplayLostHandler(DisplayLostHandler handler)
{
    gDisplayLostHandler = handler;
}

bool isDisplayLost()
{
    return gDisplayLost;
}

std::vector<std::string> takeWindowSystemErrors()
{
    if (!gPending)
        return {};
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<std::string> errors;
    errors.swap(gErrors);
    if (gUncounted)
        errors.push_back("Window system errors ignored: " + std::to_string(gUncounted) + " more");
    gUncounted = 0;
    gPending = false;
    return errors;
}
} // namespace qmplat
