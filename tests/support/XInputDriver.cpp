#include "support/XInputDriver.h"

#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

namespace
{
// A pause after each event, so that the program sees the events as separate moments, as a hand makes
// them (pacing of the input, not a wait for the program: waits are for what it reports).
constexpr int kSettleMs = 60;
// How long input waits for a program that loads content.
constexpr int kInputGateSeconds = 180;

// QM_TEST_TRACE from the process's environment; empty without one.
std::string tracePathOf(pid_t pid)
{
    const std::string environment = readFileBytes("/proc/" + std::to_string(pid) + "/environ");
    const std::string name = "QM_TEST_TRACE=";
    size_t start = 0;
    while (start < environment.size())
    {
        size_t end = environment.find('\0', start);
        if (end == std::string::npos)
            end = environment.size();
        if (environment.compare(start, name.size(), name) == 0)
            return environment.substr(start + name.size(), end - start - name.size());
        start = end + 1;
    }
    return {};
}

// A property's items as the bytes Xlib hands over (32-bit items as longs), with its format; empty when
// the window has no such property.
std::string propertyOf(Display* display, Window window, Atom property, long length, Atom type, int& format)
{
    Atom actualType = None;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    format = 0;
    if (XGetWindowProperty(display, window, property, 0, length, False, type, &actualType, &format, &items,
                           &after, &data) != Success ||
        !data)
        return {};
    const size_t itemSize = format == 32 ? sizeof(unsigned long) : size_t(format / 8);
    std::string bytes(reinterpret_cast<const char*>(data), items * itemSize);
    XFree(data);
    return bytes;
}

// The process id a window carries in _NET_WM_PID; 0 without one.
pid_t pidOf(Display* display, Window window)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return 0;
    int format = 0;
    const std::string pidBytes = propertyOf(display, window, pidAtom, 1, XA_CARDINAL, format);
    // Xlib hands 32-bit items over as longs.
    unsigned long value = 0;
    if (format == 32 && pidBytes.size() == sizeof(value))
        std::memcpy(&value, pidBytes.data(), sizeof(value));
    return pid_t(value);
}

// The first viewable window of the process among the children of the window, looking one level deeper
// into each child that is not the process's own (a window manager's frame holds the program's window).
Window findWindowBelow(Display* display, Window parentWindow, pid_t pid, int depth)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parentWindow, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (pidOf(display, children[i]) == pid)
            found = children[i];
        else if (depth > 0)
            found = findWindowBelow(display, children[i], pid, depth - 1);
    }
    if (children)
        XFree(children);
    return found;
}

// The process's viewable top-level window (inside its frame when a window manager runs).
Window findWindowOf(Display* display, pid_t pid)
{
    return pid > 0 ? findWindowBelow(display, DefaultRootWindow(display), pid, 1) : 0;
}

// The window's title: its _NET_WM_NAME, else its WM_NAME, as the bytes stored (SDL stores both as UTF-8,
// which XFetchName does not return).
std::string titleOf(Display* display, Window window)
{
    for (const char* property : {"_NET_WM_NAME", "WM_NAME"})
    {
        const Atom atom = XInternAtom(display, property, True);
        if (atom == None)
            continue;
        int format = 0;
        const std::string title = propertyOf(display, window, atom, 1024, AnyPropertyType, format);
        if (format == 8 && !title.empty())
            return title;
    }
    return {};
}

// A viewable window below the window, down to the depth, that carries the title, or 0.
Window windowTitledBelow(Display* display, Window window, const std::string& title, int depth)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (titleOf(display, children[i]) == title)
            found = children[i];
        else if (depth > 1)
            found = windowTitledBelow(display, children[i], title, depth - 1);
    }
    if (children)
        XFree(children);
    return found;
}

// A viewable top-level window that carries the title (inside its frame when a window manager runs), or 0.
Window windowTitled(Display* display, const std::string& title)
{
    return windowTitledBelow(display, DefaultRootWindow(display), title, 3);
}

bool hasWindowTitled(Display* display, const std::string& title)
{
    return windowTitled(display, title) != 0;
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

testing::AssertionResult CXInputDriver::waitForWindowTitled(const std::string& title, int seconds)
{
    if (!m_display)
        return testing::AssertionFailure() << "no display";
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(scaledSeconds(seconds));
    while (std::chrono::steady_clock::now() < end)
    {
        if (hasWindowTitled(m_display, title))
            return testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return testing::AssertionFailure()
           << "no window titled '" << title << "' showed within " << seconds << " s";
}

std::vector<uint32_t> CXInputDriver::windowPixelsTitled(const std::string& title, int& width, int& height)
{
    std::vector<uint32_t> pixels;
    width = height = 0;
    const Window window = m_display ? windowTitled(m_display, title) : 0;
    XWindowAttributes attributes;
    if (!window || !XGetWindowAttributes(m_display, window, &attributes))
        return pixels;
    XImage* image = XGetImage(m_display, window, 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    width = attributes.width;
    height = attributes.height;
    pixels.reserve(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(uint32_t(XGetPixel(image, x, y)) & 0xffffff);
    XDestroyImage(image);
    return pixels;
}

bool CXInputDriver::focusWindowTitled(const std::string& title)
{
    const Window window = m_display ? windowTitled(m_display, title) : 0;
    if (!window)
        return false;
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    settle();
    return true;
}

testing::AssertionResult CXInputDriver::waitForNoWindowTitled(const std::string& title, int seconds)
{
    if (!m_display)
        return testing::AssertionFailure() << "no display";
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(scaledSeconds(seconds));
    while (std::chrono::steady_clock::now() < end)
    {
        if (!hasWindowTitled(m_display, title))
            return testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return testing::AssertionFailure()
           << "a window titled '" << title << "' still shows after " << seconds << " s";
}

bool CXInputDriver::attachToProcess(pid_t pid, int seconds)
{
    if (!m_display)
        return false;
    // A program started again on the same screen: its window (and its environment, read once the window
    // shows) are looked for anew, not taken from the one before.
    m_window = 0;
    m_tracePath.clear();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(scaledSeconds(seconds));
    while (!m_window && std::chrono::steady_clock::now() < end)
    {
        m_window = findWindowOf(m_display, pid);
        if (!m_window)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!m_window)
        return false;
    // Read once the window shows: by then the process runs the program with its own environment.
    m_tracePath = tracePathOf(pid);
    followWindow();
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    settle();
    return true;
}

testing::AssertionResult CXInputDriver::waitUntilTakingInput(int seconds)
{
    if (m_tracePath.empty())
        return testing::AssertionSuccess();
    return waitForStep(
        "the program to take input (\"" + std::string(kTraceReady) + "\" last in " + m_tracePath + ")",
        [this] { return takesInput(m_tracePath); }, seconds);
}

void CXInputDriver::gateInput()
{
    if (m_tracePath.empty() || m_gateTimedOut)
        return;
    testing::AssertionResult ready = waitUntilTakingInput(kInputGateSeconds);
    if (!ready)
    {
        m_gateTimedOut = true;
        ADD_FAILURE() << ready.message();
    }
}

int CXInputDriver::traceCount(const std::string& line) const
{
    return m_tracePath.empty() ? 0 : ::traceCount(m_tracePath, line);
}

testing::AssertionResult CXInputDriver::waitForTrace(const std::string& line, int after, int seconds) const
{
    return waitForStep(
        "the test trace line \"" + line + "\" (after " + std::to_string(after) + " of them) in " +
            m_tracePath,
        [&] { return traceCount(line) > after; }, seconds);
}

namespace
{
std::vector<std::string> buttonLines(const std::string& tracePath)
{
    std::vector<std::string> taken;
    std::istringstream lines(tracePath.empty() ? std::string() : readFileBytes(tracePath));
    for (std::string seen; std::getline(lines, seen);)
    {
        if (seen.rfind("mouse ", 0) == 0)
            taken.push_back(seen);
    }
    return taken;
}
} // namespace

int CXInputDriver::buttonsTaken() const
{
    return int(buttonLines(m_tracePath).size());
}

std::string CXInputDriver::buttonsTakenAfter(int after) const
{
    const std::vector<std::string> taken = buttonLines(m_tracePath);
    std::string out;
    for (size_t i = size_t(std::max(after, 0)); i < taken.size(); ++i)
        out += (out.empty() ? "" : "; ") + taken[i];
    return out.empty() ? "none" : out;
}

void CXInputDriver::followWindow()
{
    if (!m_display || !m_window)
        return;
    Window child = 0;
    int x = 0;
    int y = 0;
    // A window that went away keeps the last origin.
    if (XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child))
    {
        m_originX = x;
        m_originY = y;
    }
}

bool CXInputDriver::windowGeometry(int& x, int& y, int& width, int& height)
{
    XWindowAttributes attributes;
    if (!m_display || !m_window || !XGetWindowAttributes(m_display, m_window, &attributes))
        return false;
    followWindow();
    x = m_originX;
    y = m_originY;
    width = attributes.width;
    height = attributes.height;
    return true;
}

std::vector<std::string> CXInputDriver::windowAtomList(const std::string& property)
{
    std::vector<std::string> names;
    const Atom atom = m_display ? XInternAtom(m_display, property.c_str(), True) : None;
    if (atom == None || !m_window)
        return names;
    int format = 0;
    const std::string bytes = propertyOf(m_display, m_window, atom, 64, XA_ATOM, format);
    for (size_t at = 0; format == 32 && at + sizeof(unsigned long) <= bytes.size();
         at += sizeof(unsigned long))
    {
        unsigned long item = 0;
        std::memcpy(&item, bytes.data() + at, sizeof(item));
        if (char* name = XGetAtomName(m_display, Atom(item)))
        {
            names.push_back(name);
            XFree(name);
        }
    }
    return names;
}

std::vector<long> CXInputDriver::windowCardinals(const std::string& property)
{
    std::vector<long> items;
    const Atom atom = m_display ? XInternAtom(m_display, property.c_str(), True) : None;
    if (atom == None || !m_window)
        return items;
    int format = 0;
    const std::string bytes = propertyOf(m_display, m_window, atom, 64, AnyPropertyType, format);
    for (size_t at = 0; format == 32 && at + sizeof(long) <= bytes.size(); at += sizeof(long))
    {
        long item = 0;
        std::memcpy(&item, bytes.data() + at, sizeof(item));
        items.push_back(item);
    }
    return items;
}

void CXInputDriver::moveTo(int x, int y)
{
    gateInput();
    // A window manager may have moved the window since (placed, maximized or restored it).
    followWindow();
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), m_originX + x, m_originY + y, CurrentTime);
    settle();
}

bool CXInputDriver::focusWindowAt(int x, int y)
{
    if (!m_display)
        return false;
    const Window root = DefaultRootWindow(m_display);
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    XTranslateCoordinates(m_display, root, root, m_originX + x, m_originY + y, &rootX, &rootY, &child);
    if (!child)
        return false;
    XSetInputFocus(m_display, child, RevertToParent, CurrentTime);
    settle();
    return true;
}

void CXInputDriver::focusProgram()
{
    if (!m_display || !m_window)
        return;
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    settle();
}

void CXInputDriver::focusNowhere()
{
    if (!m_display)
        return;
    XSetInputFocus(m_display, None, RevertToNone, CurrentTime);
    settle();
}

void CXInputDriver::leaveAndReturn()
{
    focusNowhere();
    focusProgram();
}

void CXInputDriver::resizeProgram(int width, int height)
{
    if (!m_display || !m_window)
        return;
    XResizeWindow(m_display, m_window, unsigned(width), unsigned(height));
    settle();
}

void CXInputDriver::moveProgram(int x, int y)
{
    if (!m_display || !m_window)
        return;
    XMoveWindow(m_display, m_window, x, y);
    settle();
}

namespace
{
// A window manager announces itself on the root window.
bool windowManagerRuns(Display* display)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                                          &type, &format, &count, &left, &data) == Success &&
                       count == 1;
    if (data)
        XFree(data);
    return found;
}
} // namespace

void CXInputDriver::minimizeProgram()
{
    if (!m_display || !m_window)
        return;
    XUnmapWindow(m_display, m_window);
    settle();
}

void CXInputDriver::iconifyProgram()
{
    if (!m_display || !m_window)
        return;
    if (!windowManagerRuns(m_display))
    {
        ADD_FAILURE() << "no window manager runs to iconify the program's window";
        return;
    }
    const char* left = "window left the screen";
    const int before = traceCount(left);
    int width = 0;
    int height = 0;
    m_iconified = windowGeometry(m_iconifiedX, m_iconifiedY, width, height);
    XIconifyWindow(m_display, m_window, DefaultScreen(m_display));
    settle();
    EXPECT_TRUE(waitForTrace(left, before, 30)) << "the program never saw its window leave the screen";
}

testing::AssertionResult CXInputDriver::waitForWindowManager(int seconds)
{
    if (!m_display)
        return testing::AssertionFailure() << "no display";
    return waitForStep(
        "a window manager to manage the display", [&] { return windowManagerRuns(m_display); }, seconds);
}

void CXInputDriver::restoreProgram()
{
    if (!m_display || !m_window)
        return;
    XMapRaised(m_display, m_window);
    settle();
    if (m_iconified)
    {
        // A window manager may bring an iconified window back with an animation that moves its frame: a
        // point given meanwhile lands elsewhere in the window, and the focus cannot go to it until it shows.
        m_iconified = false;
        const std::string place = std::to_string(m_iconifiedX) + "," + std::to_string(m_iconifiedY);
        EXPECT_TRUE(waitForStep(
            "the window shown again at " + place + ", where it was",
            [&]
            {
                XWindowAttributes attributes;
                int x = 0, y = 0, width = 0, height = 0;
                return XGetWindowAttributes(m_display, m_window, &attributes) &&
                       attributes.map_state == IsViewable && windowGeometry(x, y, width, height) &&
                       x == m_iconifiedX && y == m_iconifiedY;
            },
            30));
    }
    focusProgram();
}

void CXInputDriver::closeProgram()
{
    if (!m_display || !m_window)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = m_window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, m_window, False, NoEventMask, &event);
    XFlush(m_display);
}

void CXInputDriver::click(int x, int y, int button)
{
    moveTo(x, y);
    pressButton(button);
    releaseButton(button);
}

void CXInputDriver::doubleClick(int x, int y)
{
    moveTo(x, y);
    gateInput();
    for (int i = 0; i < 2; ++i)
    {
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    }
    settle();
}

void CXInputDriver::quickClick(int x, int y, int button)
{
    moveTo(x, y);
    gateInput();
    XTestFakeButtonEvent(m_display, unsigned(button), True, CurrentTime);
    XTestFakeButtonEvent(m_display, unsigned(button), False, CurrentTime);
    settle();
}

void CXInputDriver::pressButton(int button)
{
    gateInput();
    XTestFakeButtonEvent(m_display, unsigned(button), True, CurrentTime);
    settle();
}

void CXInputDriver::releaseButton(int button)
{
    gateInput();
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

bool CXInputDriver::holdKey(const std::string& keyName, bool down)
{
    const KeySym keysym = XStringToKeysym(keyName.c_str());
    const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(m_display, keysym);
    if (code == 0)
        return false;
    gateInput();
    XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
    settle();
    return true;
}

bool CXInputDriver::tapKeysym(unsigned long keysym)
{
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    if (code == 0)
        return false;
    gateInput();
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
    followWindow();
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), m_originX + x, m_originY + y, 1, 1,
                              AllPlanes, ZPixmap);
    if (!image)
        return 0;
    const uint32_t pixel = uint32_t(XGetPixel(image, 0, 0)) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

std::vector<uint32_t> CXInputDriver::pixelsIn(int x, int y, int width, int height)
{
    std::vector<uint32_t> pixels;
    followWindow();
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), m_originX + x, m_originY + y,
                              unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    pixels.reserve(size_t(width) * size_t(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back(uint32_t(XGetPixel(image, column, row)) & 0xffffff);
    XDestroyImage(image);
    return pixels;
}

testing::AssertionResult CXInputDriver::waitForPixel(int x, int y, const std::function<bool(uint32_t)>& test,
                                                     int seconds)
{
    uint32_t last = 0;
    testing::AssertionResult found = waitForStep(
        "the pixel at " + std::to_string(x) + ", " + std::to_string(y) + " of the window to pass its test",
        [&]
        {
            last = pixelAt(x, y);
            return test(last);
        },
        seconds);
    if (!found)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%06x", unsigned(last));
        found << "(the pixel was " << text << ")";
    }
    return found;
}

bool CXInputDriver::dropFiles(const std::vector<std::string>& paths, int seconds)
{
    if (!m_window)
        return false;
    gateInput();
    std::string uris;
    for (const std::string& path : paths)
        uris += "file://" + path + "\r\n";
    auto atom = [this](const char* name) { return XInternAtom(m_display, name, False); };
    const Atom selection = atom("XdndSelection");
    const Atom uriList = atom("text/uri-list");
    const Atom finished = atom("XdndFinished");
    const Window source = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(m_display, selection, source, CurrentTime);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    auto send = [&](const char* type, long l1, long l2, long l3, long l4)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = m_window;
        event.xclient.message_type = atom(type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(m_display, m_window, False, NoEventMask, &event);
        XFlush(m_display);
    };
    send("XdndEnter", 5L << 24, long(uriList), 0, 0);
    send("XdndPosition", 0, (long(rootX) << 16) | long(rootY), CurrentTime, long(atom("XdndActionCopy")));
    send("XdndDrop", 0, CurrentTime, 0, 0);
    // The window asks for the list (a selection request), then says the drop is finished.
    bool done = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(scaledSeconds(seconds));
    while (!done && std::chrono::steady_clock::now() < end)
    {
        if (!XPending(m_display))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == SelectionRequest && event.xselectionrequest.selection == selection)
        {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent answer{};
            answer.xselection.type = SelectionNotify;
            answer.xselection.requestor = request.requestor;
            answer.xselection.selection = request.selection;
            answer.xselection.target = request.target;
            answer.xselection.time = request.time;
            answer.xselection.property = None;
            if (request.target == uriList)
            {
                XChangeProperty(m_display, request.requestor, request.property, uriList, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uris.data()), int(uris.size()));
                answer.xselection.property = request.property;
            }
            XSendEvent(m_display, request.requestor, False, NoEventMask, &answer);
            XFlush(m_display);
        }
        else if (event.type == ClientMessage && event.xclient.message_type == finished)
        {
            done = true;
        }
    }
    XDestroyWindow(m_display, source);
    settle();
    return done;
}

void CXInputDriver::settle()
{
    XSync(m_display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
}
