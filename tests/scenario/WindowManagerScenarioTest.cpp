// The main window under a real window manager (openbox on an X server of the test's own): "Maximize
// Window" from the program menu keeps the window maximized without its frame until the user restores it
// with "Restore Window", which gives the frame back; the maximized state is saved when the program ends
// and the next start opens maximized, with or without a window manager. A framed window comes back with
// the same place and size at every start. On a screen of the window's own size the window and its frame
// lie whole on the screen. The least window size follows the interface scale set in the chat.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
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
        std::filesystem::create_directories(quillmoorDataDir(m_home) + "rulesets");
        std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                                   quillmoorDataDir(m_home) + "rulesets/Wayfarer.pak");
        if (!m_windowManager)
            return;
        SProcessSpec openbox;
        openbox.name = "openbox";
        openbox.argv = {"/usr/bin/openbox", "--sm-disable"};
        openbox.env = environmentFor(m_server.display());
        openbox.outputFile = m_home.file("openbox.txt");
        ASSERT_EQ(m_group.start(openbox), 0);
        ASSERT_TRUE(waitForStep(
            "openbox to manage the display", [&] { return windowManagerRuns(m_server.display()); }, 60));
    }

    // Starts the program (a local session on Wayfarer) and waits for its desktop; a window that opens
    // maximized lays the desktop out over the whole screen, where only its free part is waited for.
    void start(bool opensMaximized = false)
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
        if (opensMaximized)
            ASSERT_TRUE(waitForReady(m_home, 0, 60));
        else
            ASSERT_TRUE(waitForWayfarerDesktop(m_input));
    }

    // Starts the program on its own launcher and waits until the launcher takes input.
    void startLauncher()
    {
        SQuillmoorOptions options;
        options.env = {"DISPLAY=" + m_server.display()};
        options.outputFile = m_home.file("output.txt");
        const int index = m_group.start(quillmoorProcess(m_home, options));
        ASSERT_GE(index, 0);
        m_index = size_t(index);
        ASSERT_TRUE(m_input.attachToProcess(m_group.pid(m_index), 60));
        ASSERT_TRUE(waitForLauncher(m_input));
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

    std::string savedSetting(const std::string& name) const
    {
        const std::string settings = readFileBytes(m_home.file("config/quillmoor/settings.xml"));
        std::smatch found;
        if (!std::regex_search(settings, found, std::regex("name=\"" + name + "\"[^>]*>([^<]*)<")))
            return "none";
        return found[1];
    }
    std::string savedFullScreen() const { return savedSetting("WindowFullScreen"); }

    // Types a line into Wayfarer's chat entry (at its place for the interface scale) and sends it.
    void typeChatLine(const std::string& line, float scale)
    {
        m_input.click(int(100 * scale), int(421 * scale));
        ASSERT_TRUE(m_input.typeText(line));
        ASSERT_TRUE(m_input.pressKey("Return"));
    }

    // Asks for a window far smaller than the least size, as a person dragging its corner does, and waits
    // until the window manager has given the window the size it allows.
    std::string shrinkAsFarAsItGoes()
    {
        m_input.resizeProgram(500, 400);
        std::string seen;
        std::string previous;
        waitForStep(
            "the window to take the size the window manager allows",
            [&]
            {
                previous = seen;
                seen = place();
                return seen == previous && seen.find(" 1024x768") == std::string::npos;
            },
            30);
        return seen.substr(seen.find(' ') + 1);
    }

    bool m_windowManager = true;

    int m_screenWidth = kWideScreenWidth;
    int m_screenHeight = kWideScreenHeight;
    CXvfbServer m_server;
    CXInputDriver m_input;
    CTempDir m_home;
    CProcessGroup m_group;
    size_t m_index = 0;
};

// No window manager at all: the program's own window procedure makes the window maximized.
class NoWindowManagerScenarioTest : public WindowManagerScenarioTest
{
protected:
    NoWindowManagerScenarioTest() { m_windowManager = false; }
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

// Regression: the maximize that restores the saved state came while the launcher already switched into
// the session and was dropped, so the window opened framed and the next exit deleted the setting.
TEST_F(WindowManagerScenarioTest, AMaximizedWindowOpensMaximizedAtTheNextStart)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    chooseMaximizeOrRestore();
    ASSERT_TRUE(waitForMaximized());
    exitByTheMenu();
    ASSERT_EQ(savedFullScreen(), "1");

    start(true);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitForMaximized());
    ASSERT_TRUE(m_input.waitForPixel(kGrownDesktop.x, kGrownDesktop.y, isSlate, 60));
    exitByTheMenu();
    EXPECT_EQ(savedFullScreen(), "1");
}

// Regression: without a window manager nobody answered the program's maximize: "Maximize Window" did
// nothing, and a start with the saved state deleted it at the exit.
TEST_F(NoWindowManagerScenarioTest, MaximizeCoversTheScreenAndComesBackAtTheNextStart)
{
    const std::string full =
        "0,0 " + std::to_string(kWideScreenWidth) + "x" + std::to_string(kWideScreenHeight);
    for (int run = 1; run <= 2; ++run)
    {
        start(run > 1);
        ASSERT_FALSE(HasFatalFailure());
        if (run == 1)
            chooseMaximizeOrRestore();
        std::string seen;
        EXPECT_TRUE(waitForStep(
            "the window to cover the screen", [&] { return (seen = place()) == full; }, 60))
            << "run " << run << ": " << seen;
        ASSERT_TRUE(m_input.waitForPixel(kGrownDesktop.x, kGrownDesktop.y, isSlate, 60));
        exitByTheMenu();
        EXPECT_EQ(savedFullScreen(), "1") << "run " << run;
    }
}

// Regression: the saved rectangle holds the frame, which the window manager had not drawn yet when the
// placement was restored: the window grew by its frame at every start.
TEST_F(WindowManagerScenarioTest, AFramedWindowComesBackTheSameAtEveryStart)
{
    std::string first;
    std::string firstSaved;
    for (int run = 1; run <= 3; ++run)
    {
        start();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForStep(
            "openbox to frame the window", [&] { return framed(); }, 60));
        std::string seen = place();
        if (run > 1)
            EXPECT_TRUE(waitForStep(
                "the window where it was", [&] { return (seen = place()) == first; }, 30))
                << "run " << run << ": " << seen << ", first " << first;
        else
            first = seen;
        exitByTheMenu();
        if (run == 1)
            firstSaved = savedSetting("WindowPos");
        EXPECT_EQ(savedSetting("WindowPos"), firstSaved) << "run " << run;
    }
}

// Regression: the least window size was set once at start-up; after "/scaleui" the window could be made
// smaller than the interface it shows, or could not be made as small as the new scale allows.
TEST_F(WindowManagerScenarioTest, TheLeastWindowSizeFollowsTheInterfaceScale)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForStep(
        "openbox to frame the window", [&] { return framed(); }, 60));
    typeChatLine("/scaleui 120", 1.0f);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForStep(
        "the scale to be saved", [&] { return savedSetting("ScaleUI") == "120"; }, 30));
    EXPECT_EQ(shrinkAsFarAsItGoes(), "960x720");

    typeChatLine("/scaleui 100", 1.2f);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForStep(
        "the scale to be saved", [&] { return savedSetting("ScaleUI") == "none"; }, 30));
    EXPECT_EQ(shrinkAsFarAsItGoes(), "800x600");
    m_input.resizeProgram(1024, 768);
    ASSERT_TRUE(waitForStep(
        "the window to take its size again", [&] { return place().ends_with(" 1024x768"); }, 30));
    exitByTheMenu();
}

// Regression: a double click on the launcher's title bar maximized it without its frame, and nothing on
// the launcher gave the frame back, in that run or after a restart (the program menu's "Restore Window"
// is a session's).
TEST_F(WindowManagerScenarioTest, AMaximizedLauncherOffersTheWayBack)
{
    // The launcher's "Restore Window" lies in its top right corner; its Exit button at the bottom left.
    const SPoint restore{kWideScreenWidth - 32 - 75, 20};
    const SPoint exit{kLauncherExit.x, kWideScreenHeight - 50};
    startLauncher();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<long> frame;
    ASSERT_TRUE(waitForStep(
        "openbox to frame the window",
        [&]
        {
            frame = m_input.windowCardinals("_NET_FRAME_EXTENTS");
            return framed() && frame.size() == 4;
        },
        60));
    // The title bar lies above the client area, in the frame's top part.
    m_input.doubleClick(300, -int(frame[2]) / 2);
    ASSERT_TRUE(waitForMaximized());
    ASSERT_TRUE(waitForLauncher(m_input));
    m_input.click(exit.x, exit.y);
    ASSERT_EQ(m_group.wait(m_index, 120000).status, 0);
    ASSERT_EQ(savedFullScreen(), "1");

    startLauncher();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForMaximized());
    std::string seen;
    ASSERT_TRUE(waitForStep(
        "the launcher's \"Restore Window\" to give the frame back",
        [&]
        {
            // Clicked again while the window stays maximized (a click may come before the button shows).
            if (maximized())
                m_input.click(restore.x, restore.y);
            seen = place();
            return framed() && !maximized();
        },
        60))
        << seen;
    // Closed as a session manager closes it: the placement is saved as the window is destroyed.
    m_group.sendSignal(m_index, SIGTERM);
    EXPECT_EQ(m_group.wait(m_index, 120000).status, 0);
    EXPECT_EQ(savedFullScreen(), "none");
}
