#include "support/XInputDriver.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace
{
// A pause after each event, so that the program sees the events as separate moments.
constexpr int kSettleMs = 60;

// The first viewable top-level window whose _NET_WM_PID is the process.
Window findWindowOf(Display* display, pid_t pid)
{
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 0;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    Window found = 0;
    for (unsigned int i = 0; i < count && !found && pidAtom != None; ++i)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success &&
            data)
        {
            if (format == 32 && items == 1 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid)
                found = children[i];
            XFree(data);
        }
    }
    if (children)
        XFree(children);
    return found;
}
// A request that fails (a window that went away, a point off the screen) gives an empty answer instead of
// ending the test process.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

CXInputDriver::~CXInputDriver()
{
    if (m_display)
        XCloseDisplay(m_display);
}

bool CXInputDriver::open(const std::string& display)
{
    m_display = XOpenDisplay(display.c_str());
    if (!m_display)
        return false;
    XSetErrorHandler(&ignoreXError);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension(m_display, &eventBase, &errorBase, &major, &minor);
}

bool CXInputDriver::attachToProcess(pid_t pid, int seconds)
{
    if (!m_display)
        return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!m_window && std::chrono::steady_clock::now() < end)
    {
        m_window = findWindowOf(m_display, pid);
        if (!m_window)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!m_window)
        return false;
    Window child = 0;
    XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &m_originX, &m_originY,
                          &child);
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    settle();
    return true;
}

void CXInputDriver::moveTo(int x, int y)
{
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), m_originX + x, m_originY + y, CurrentTime);
    settle();
}

void CXInputDriver::click(int x, int y, int button)
{
    moveTo(x, y);
    pressButton(button);
    releaseButton(button);
}

void CXInputDriver::pressButton(int button)
{
    XTestFakeButtonEvent(m_display, unsigned(button), True, CurrentTime);
    settle();
}

void CXInputDriver::releaseButton(int button)
{
    XTestFakeButtonEvent(m_display, unsigned(button), False, CurrentTime);
    settle();
}

bool CXInputDriver::typeText(const std::string& text)
{
    for (char c : text)
    {
        // Printable ASCII characters are their own key symbols.
        if (c < 0x20 || c > 0x7e || !tapKeysym(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

bool CXInputDriver::pressKey(const std::string& keyName)
{
    const KeySym keysym = XStringToKeysym(keyName.c_str());
    return keysym != NoSymbol && tapKeysym(keysym);
}

bool CXInputDriver::tapKeysym(unsigned long keysym)
{
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    if (code == 0)
        return false;
    // The symbol on the key's second level needs Shift held.
    const bool shifted = XkbKeycodeToKeysym(m_display, code, 0, 0) != keysym &&
                         XkbKeycodeToKeysym(m_display, code, 0, 1) == keysym;
    const KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent(m_display, shift, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(m_display, shift, False, CurrentTime);
    settle();
    return true;
}

uint32_t CXInputDriver::pixelAt(int x, int y)
{
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), m_originX + x, m_originY + y, 1, 1,
                              AllPlanes, ZPixmap);
    if (!image)
        return 0;
    const uint32_t pixel = uint32_t(XGetPixel(image, 0, 0)) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

bool CXInputDriver::waitForPixel(int x, int y, const std::function<bool(uint32_t)>& test, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        if (test(pixelAt(x, y)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

void CXInputDriver::settle()
{
    XSync(m_display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
}
