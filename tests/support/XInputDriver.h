// Drives a program under an X server as a person would: pointer moves, button clicks and key presses are
// synthesised through the XTEST extension and arrive as real X events. Points are given relative to the
// program's window. When the program keeps a test trace (QM_TEST_TRACE in its environment), no event is
// sent while it loads content (it drops input then): each waits until the program says it takes input.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct _XDisplay;

class CXInputDriver
{
public:
    CXInputDriver() = default;
    ~CXInputDriver();
    CXInputDriver(const CXInputDriver&) = delete;
    CXInputDriver& operator=(const CXInputDriver&) = delete;

    // Connects to the display; false without a server or without the XTEST extension.
    bool open(const std::string& display);
    // Waits until the process shows a window, then gives it the keyboard focus (as a window manager would
    // on a click) and takes its position as the origin of later points. The process's test trace is read
    // from its environment.
    bool attachToProcess(pid_t pid, int seconds);

    void moveTo(int x, int y);
    // Button 1 is the left button, 3 the right one.
    void click(int x, int y, int button = 1);
    // Two left clicks sent together, so that the program takes them within its double-click time however
    // late it gets to them.
    void doubleClick(int x, int y);
    // A press and its release sent together, so that the program reads both at once (a quick click).
    void quickClick(int x, int y, int button = 1);
    void pressButton(int button);
    void releaseButton(int button);
    // Types printable ASCII text key by key, with Shift where the keyboard map needs it.
    bool typeText(const std::string& text);
    // Presses and releases one key by its X key name ("Return", "Tab", "Print", "BackSpace").
    bool pressKey(const std::string& keyName);
    // Presses (down) or releases a key by its X name ("Control_L") and leaves it so.
    bool holdKey(const std::string& keyName, bool down);

    // Gives the keyboard focus to the top window at the point (another window of the program, such as its
    // console, or the program's own); false when no window lies there.
    bool focusWindowAt(int x, int y);
    // Gives the keyboard focus back to the program's window.
    void focusProgram();
    // Takes the keyboard focus from every window, as switching to another program does.
    void focusNowhere();
    // Takes the keyboard focus away from the program and gives it back, as a person does who works in
    // another program for a while.
    void leaveAndReturn();
    // Gives the program's window another size (its top-left corner stays), as a person does who drags
    // its edge or whose screen is smaller.
    void resizeProgram(int width, int height);
    // Moves the program's window to the screen's point, as a person drags it by its title bar.
    void moveProgram(int x, int y);
    // Takes the program's window off the screen (the window is unmapped).
    void minimizeProgram();
    // Minimizes the program's window as a user does under a window manager (the manager iconifies it), and
    // waits until the program has seen it leave. A window withdrawn instead is handed back to the root
    // window, and SDL takes an unmap followed by that hand-over for a reparenting it does not report: on a
    // slow machine the program never saw its window go.
    void iconifyProgram();
    // Puts the window back with the keyboard focus; after an iconify, once the window shows where it was.
    void restoreProgram();
    // Waits until a window manager announces itself on the display's root window.
    testing::AssertionResult waitForWindowManager(int seconds);
    // Asks the program's window to close as a window manager does when its close button is pressed: the
    // window gets WM_DELETE_WINDOW. Sent whether or not the program takes input.
    void closeProgram();

    // Drops files from another program onto the window under the pointer, as a file manager does (the
    // XDND protocol, offering "text/uri-list"); true once the window says it has taken them.
    bool dropFiles(const std::vector<std::string>& paths, int seconds);

    // Waits until a viewable top-level window of the display carries the title (another program's, or a
    // message box the program shows beside its own window).
    testing::AssertionResult waitForWindowTitled(const std::string& title, int seconds);
    // What a viewable top-level window with the title shows, row by row as 0xRRGGBB; empty without one.
    std::vector<uint32_t> windowPixelsTitled(const std::string& title, int& width, int& height);
    // Gives the keyboard focus to the top-level window of the title (a message box, whose keys answer it).
    bool focusWindowTitled(const std::string& title);
    // Waits until no window of the screen has the title (one that closed, or whose process ended).
    testing::AssertionResult waitForNoWindowTitled(const std::string& title, int seconds);

    // The program window's client area in screen pixels as the X server has it now; false without one.
    bool windowGeometry(int& x, int& y, int& width, int& height);
    // The names of the atoms a property of the program's window lists (such as "_NET_WM_STATE").
    std::vector<std::string> windowAtomList(const std::string& property);
    // The 32-bit items of a property of the program's window (such as "_MOTIF_WM_HINTS").
    std::vector<long> windowCardinals(const std::string& property);

    // What the screen shows at the point, as 0xRRGGBB; 0 outside the screen.
    uint32_t pixelAt(int x, int y);
    // The same for a rectangle of the program's window, row by row; empty when it cannot be read.
    std::vector<uint32_t> pixelsIn(int x, int y, int width, int height);
    // Waits until the pixel at the point passes the test; a failure naming the point when the time runs out
    // first.
    testing::AssertionResult waitForPixel(int x, int y, const std::function<bool(uint32_t)>& test,
                                          int seconds);

    // The attached program's test trace: how many of its lines are the line, and a wait until there are
    // more than `after` of them.
    int traceCount(const std::string& line) const;
    testing::AssertionResult waitForTrace(const std::string& line, int after, int seconds) const;
    // The presses and releases the attached program has taken, as its trace has them ("mouse 513 at
    // 120,140": message and window pixels): how many so far, and those after the first `after` of them,
    // so that a failed wait for a click says where it went ("none" when it took none).
    int buttonsTaken() const;
    std::string buttonsTakenAfter(int after) const;
    // Waits until the attached program takes input (at once without a trace).
    testing::AssertionResult waitUntilTakingInput(int seconds);

private:
    bool tapKeysym(unsigned long keysym);
    // Takes the window's position on the screen as the origin of points again (a window manager moves it).
    void followWindow();
    void settle();
    // Before each event: the program is not loading content. A wait that ran out fails the test once.
    void gateInput();

    _XDisplay* m_display = nullptr;
    unsigned long m_window = 0;
    int m_originX = 0;
    int m_originY = 0;
    std::string m_tracePath;
    bool m_gateTimedOut = false;
    // Where the window's client area was as it was iconified, until it is restored.
    bool m_iconified = false;
    int m_iconifiedX = 0;
    int m_iconifiedY = 0;
};
