// The main window under a real window manager (openbox on an X server of the test's own): "Maximize
// Window" from the program menu keeps the window maximized without its frame until the user restores it
// with "Restore Window", which gives the frame back; the maximized state is saved when the program ends.
// On a screen of the window's own size the window and its frame lie whole on the screen.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>

extern char** environ;

namespace
{
// A screen larger than the program's 1024 x 768 window, so that its frame fits beside it.
constexpr int kWideScreenWidth = 1280;
constexpr int kWideScreenHeight = 1024;
// A free point of the desktop that lies outside the window before it is maximized.
constexpr SPoint kGrownDesktop{1100, 600};

bool openboxAvailable()
{
    return access("/usr/bin/openbox", X_OK) == 0;
}

// This process's environment with DISPLAY pointing at the server.
std::vector<std::string> environmentFor(const std::string& display)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0)
            env.push_back(*entry);
    env.push_back("DISPLAY=" + display);
    return env;
}

// Whether a window manager that follows the desktop conventions runs on the display.
bool windowManagerRuns(const std::string& displayName)
{
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        return false;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    bool runs = false;
    if (check != None)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        runs = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                                  &type, &format, &items, &after, &data) == Success &&
               items == 1;
        if (data)
            XFree(data);
    }
    XCloseDisplay(display);
    return runs;
}

class WindowManagerScenarioTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
        if (!openboxAvailable())
            GTEST_SKIP() << "openbox is not installed";
        ASSERT_TRUE(m_server.start(m_screenWidth, m_screenHeight));
        ASSERT_TRUE(m_input.open(m_server.display()));
        SProcessSpec openbox;
        openbox.name = "openbox";
        openbox.argv = {"/usr/bin/openbox", "--sm-disable"};
        openbox.env = environmentFor(m_server.display());
        openbox.outputFile = m_home.file("openbox.txt");
        ASSERT_EQ(m_group.start(openbox), 0);
        ASSERT_TRUE(waitForStep(
            "openbox to manage the display", [&] { return windowManagerRuns(m_server.display()); }, 60));
        std::filesystem::create_directories(quillmoorDataDir(m_home) + "rulesets");
        std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                                   quillmoorDataDir(m_home) + "rulesets/Wayfarer.pak");
    }

    // Starts the program (a local session on Wayfarer) and waits for its desktop.
    void start()
    {
        SQuillmoorOptions options;
        options.env = {"DISPLAY=" + m_server.display(),
                       "QM_TEST_LAUNCHER=" + testDataPath("test/launcher_plays_wayfarer")};
        options.outputFile = m_home.file("output.txt");
        const int index = m_group.start(quillmoorProcess(m_home, options));
        ASSERT_GE(index, 0);
        m_index = size_t(index);
        ASSERT_TRUE(m_input.attachToProcess(m_group.pid(m_index), 60));
        ASSERT_TRUE(waitForLogLine(m_group, m_index, m_home, "Network Notice: Local session started", 60));
        ASSERT_TRUE(waitForWayfarerDesktop(m_input));
    }

    // The item on the right of the program menu: "Maximize Window", or "Restore Window" while maximized.
    void chooseMaximizeOrRestore()
    {
        m_input.click(kDesktopFree.x, kDesktopFree.y, 3);
        m_input.click(kDesktopFree.x + kRadialRadius, kDesktopFree.y);
    }

    // The window as the X server and the window manager have it: "x,y wxh", whether it shows a frame
    // (its decorations hint and the frame the manager drew), and whether the manager holds it maximized.
    std::string place()
    {
        int x = 0, y = 0, w = 0, h = 0;
        if (!m_input.windowGeometry(x, y, w, h))
            return "no window";
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
               std::to_string(h);
    }
    bool framed()
    {
        // _MOTIF_WM_HINTS: flags, functions, decorations, ...; decorations count when flag 2 is set.
        const std::vector<long> hints = m_input.windowCardinals("_MOTIF_WM_HINTS");
        const bool undecorated = hints.size() >= 3 && (hints[0] & 2) && hints[2] == 0;
        const std::vector<long> frame = m_input.windowCardinals("_NET_FRAME_EXTENTS");
        const bool drawn = std::any_of(frame.begin(), frame.end(), [](long side) { return side > 0; });
        return !undecorated && drawn;
    }
    bool maximized()
    {
        const std::vector<std::string> state = m_input.windowAtomList("_NET_WM_STATE");
        return std::count(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_VERT") == 1 &&
               std::count(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_HORZ") == 1;
    }
    testing::AssertionResult waitForMaximized()
    {
        const std::string full =
            "0,0 " + std::to_string(kWideScreenWidth) + "x" + std::to_string(kWideScreenHeight);
        std::string seen;
        testing::AssertionResult done = waitForStep(
            "the window to cover the screen without a frame, maximized",
            [&]
            {
                seen = place() + (framed() ? " framed" : " unframed") + (maximized() ? " maximized" : "");
                return seen == full + " unframed maximized";
            },
            60);
        return done << " (last seen: " << seen << ")";
    }

    void exitByTheMenu() { EXPECT_TRUE(exitThroughProgramMenu(m_input, m_group, m_index, m_home)); }

    std::string savedFullScreen() const
    {
        const std::string settings = readFileBytes(m_home.file("config/quillmoor/settings.xml"));
        std::smatch found;
        if (!std::regex_search(settings, found, std::regex("name=\"WindowFullScreen\"[^>]*>([^<]*)<")))
            return "none";
        return found[1];
    }

    int m_screenWidth = kWideScreenWidth;
    int m_screenHeight = kWideScreenHeight;
    CXvfbServer m_server;
    CXInputDriver m_input;
    CTempDir m_home;
    CProcessGroup m_group;
    size_t m_index = 0;
};

// The screen of many laptops and projectors: as large as the program's window without its frame.
class WindowManagerSmallScreenTest : public WindowManagerScenarioTest
{
protected:
    WindowManagerSmallScreenTest()
    {
        m_screenWidth = 1024;
        m_screenHeight = 768;
    }
};
} // namespace

// Regression: the window entered its borderless state by restoring itself first, so the window manager's
// answer to that restore ended the maximized state with no input at all, and the state was never saved.
TEST_F(WindowManagerScenarioTest, MaximizeStaysUntilRestoredAndIsSaved)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForStep(
        "openbox to frame the window", [&] { return framed(); }, 60))
        << place();
    EXPECT_FALSE(maximized());

    chooseMaximizeOrRestore();
    ASSERT_TRUE(waitForMaximized());
    // The desktop is laid out anew over the whole screen; the window is still maximized once it has.
    ASSERT_TRUE(m_input.waitForPixel(kGrownDesktop.x, kGrownDesktop.y, isSlate, 60));
    EXPECT_TRUE(waitForMaximized());

    // "Restore Window" brings the frame back; maximized again, the state is saved when the program ends.
    chooseMaximizeOrRestore();
    std::string seen;
    EXPECT_TRUE(waitForStep(
        "the window to be framed and not maximized",
        [&]
        {
            seen = place();
            return framed() && !maximized();
        },
        60))
        << seen;
    chooseMaximizeOrRestore();
    EXPECT_TRUE(waitForMaximized());
    exitByTheMenu();
    EXPECT_EQ(savedFullScreen(), "1");
}

// Regression: the window was centred before the window manager had drawn its frame, so on a 1024 x 768
// screen the window kept its 1024 x 768 client area and its frame pushed the bottom of the desktop (the
// hot-key bar's edge) off the screen.
TEST_F(WindowManagerSmallScreenTest, TheWindowAndItsFrameLieWholeOnTheScreen)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    std::string seen;
    EXPECT_TRUE(waitForStep(
        "the framed window to lie whole on the screen",
        [&]
        {
            int x = 0, y = 0, w = 0, h = 0;
            const std::vector<long> frame = m_input.windowCardinals("_NET_FRAME_EXTENTS");
            if (!framed() || frame.size() != 4 || !m_input.windowGeometry(x, y, w, h))
                return false;
            // _NET_FRAME_EXTENTS: left, right, top, bottom.
            seen = place() + " frame " + std::to_string(frame[0]) + "," + std::to_string(frame[1]) + "," +
                   std::to_string(frame[2]) + "," + std::to_string(frame[3]);
            return x - frame[0] >= 0 && y - frame[2] >= 0 && x + w + frame[1] <= m_screenWidth &&
                   y + h + frame[3] <= m_screenHeight;
        },
        60))
        << seen;
    EXPECT_FALSE(maximized());
    // The desktop is laid out for the smaller client area: the hot-key bar's lower edge is on the screen
    // (a point off the screen reads 0).
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(m_input.windowGeometry(x, y, w, h));
    EXPECT_TRUE(m_input.waitForPixel(
        100, h - 2, [](uint32_t rgb) { return rgb != 0 && !isSlate(rgb); }, 30));
    exitByTheMenu();
}
