// The main window under a real window manager (openbox on an X server of the test's own): "Maximize
// Window" from the program menu keeps the window maximized without its frame until the user restores it
// with "Restore Window", which gives the frame back; the maximized state is saved when the program ends
// and the next start opens maximized, with or without a window manager. A framed window comes back with
// the same place and size at every start. On a screen of the window's own size the window and its frame
// lie whole on the screen. The least window size follows the interface scale set in the chat; the
// launcher is drawn whole at a scale the screen holds it at, whatever scale was chosen.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>

namespace
{
// A screen larger than the program's 1024 x 768 window, so that its frame fits beside it.
constexpr int kWideScreenWidth = 1280;
constexpr int kWideScreenHeight = 1024;
// A free point of the desktop that lies outside the window before it is maximized.
constexpr SPoint kGrownDesktop{1100, 600};
// A free point of Wayfarer's desktop in its least size between the chat and the sidebar, for the program
// menu.
constexpr SPoint kSessionFree{480, 270};

bool openboxAvailable()
{
    return access("/usr/bin/openbox", X_OK) == 0;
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
        ASSERT_EQ(m_group.start(openboxOn(m_server.display(), m_home.file("openbox.txt"))), 0);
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

    // Sends the program a quit as a session manager does (its placement is saved as the window is
    // destroyed) and waits for it to end well.
    void endBySignal()
    {
        m_group.sendSignal(m_index, SIGTERM);
        EXPECT_EQ(m_group.wait(m_index, 120000).status, 0) << readConsoleLog(m_home);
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
    // The least client size the window asks the window system for (its WM_NORMAL_HINTS), "WxH".
    std::string leastSize()
    {
        // XSizeHints: flags, x, y, width, height, min_width, min_height, ...; PMinSize is flag 16.
        const std::vector<long> hints = m_input.windowCardinals("WM_NORMAL_HINTS");
        if (hints.size() < 7 || !(hints[0] & 16))
            return "none";
        return std::to_string(hints[5]) + "x" + std::to_string(hints[6]);
    }
    // The frame the window manager drew around the window (left, right, top, bottom); zeros without one.
    std::vector<long> frameExtents()
    {
        std::vector<long> frame = m_input.windowCardinals("_NET_FRAME_EXTENTS");
        if (frame.size() != 4)
            frame.assign(4, 0);
        return frame;
    }
    // Whether the window with its frame lies whole on the screen; what was seen is left in `seen`.
    bool wholeOnScreen(std::string& seen)
    {
        int x = 0, y = 0, w = 0, h = 0;
        if (!m_input.windowGeometry(x, y, w, h))
            return false;
        const std::vector<long> frame = frameExtents();
        seen = place() + " frame " + std::to_string(frame[0]) + "," + std::to_string(frame[1]) + "," +
               std::to_string(frame[2]) + "," + std::to_string(frame[3]);
        return x - frame[0] >= 0 && y - frame[2] >= 0 && x + w + frame[1] <= m_screenWidth &&
               y + h + frame[3] <= m_screenHeight;
    }
    // Whether the window lies where the program put it once it knew its frame: the program places it again
    // then, and a click sent before the window manager has moved it there lands off by the distance.
    bool placedByTheProgram()
    {
        int x = 0, y = 0, w = 0, h = 0;
        return !m_windowManager || (m_input.windowGeometry(x, y, w, h) &&
                                    m_input.traceCount("main window placed with its frame at " +
                                                       std::to_string(x) + "," + std::to_string(y)) > 0);
    }
    // Waits until the window manager has framed the window and the window lies whole on the screen (at
    // once without a window manager); after a start or a restore, also where the program placed it.
    testing::AssertionResult waitForFramedAndWhole(bool placedByProgram = true)
    {
        std::string seen;
        testing::AssertionResult done = waitForStep(
            "the window, framed, to lie whole on the screen" +
                std::string(placedByProgram ? " where the program placed it" : ""),
            [&]
            {
                return (!m_windowManager || framed()) && !maximized() && wholeOnScreen(seen) &&
                       (!placedByProgram || placedByTheProgram());
            },
            60);
        return done << " (last seen: " << seen << ")";
    }

    testing::AssertionResult waitForMaximized()
    {
        const std::string full =
            "0,0 " + std::to_string(m_screenWidth) + "x" + std::to_string(m_screenHeight);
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
    // until the window manager has given the window that least size. The program's own placing after a
    // change of scale may reach the window manager after the request and give the window its size back:
    // as a person would, the request is made again while the window keeps the size it had.
    testing::AssertionResult shrinksTo(const std::string& size)
    {
        const std::string before = place();
        const std::string had = before.substr(before.find(' ') + 1);
        m_input.resizeProgram(500, 400);
        std::string seen;
        testing::AssertionResult done = waitForStep(
            "the window to take its least size, " + size,
            [&]
            {
                seen = place();
                if (seen.ends_with(" " + had) && had != size)
                    m_input.resizeProgram(500, 400);
                return seen.ends_with(" " + size);
            },
            30);
        return done << " (last seen: " << seen << ")";
    }

    // The launcher as its user sees it, at the scale it is drawn at.
    struct SLauncherView
    {
        float scale = 0; // client pixels per unit
        int unitsWide = 0;
        int unitsHigh = 0;
        int width = 0; // the client area in pixels
        int height = 0;
        // A point given in units from the launcher's left and bottom edges.
        SPoint fromBottom(int unitX, int unitsUp) const
        {
            return {int(unitX * scale), height - int(unitsUp * scale)};
        }
    };

    // The launcher is whole when it lays out the 800 x 600 units it is made for. Its window asks for the
    // least size of those units at the scale it draws at, which gives that scale; the client area holds
    // the units at it, and the launcher is drawn at it: the dark right edge of its Exit button (178 units
    // from the left, with its frame) lies where the scale puts it.
    testing::AssertionResult launcherWhole(SLauncherView& view)
    {
        std::string seen;
        testing::AssertionResult whole = waitForStep(
            "the launcher drawn whole at the scale of its least size",
            [&]
            {
                int x = 0, y = 0, w = 0, h = 0;
                const std::vector<long> hints = m_input.windowCardinals("WM_NORMAL_HINTS");
                if (hints.size() < 7 || !(hints[0] & 16) || !m_input.windowGeometry(x, y, w, h))
                    return false;
                const long leastWide = hints[5];
                const long leastHigh = hints[6];
                seen = std::to_string(w) + "x" + std::to_string(h) + " pixels, least " + leastSize();
                // 800 x 600 units at one scale.
                if (leastWide <= 0 || 3 * leastWide != 4 * leastHigh)
                    return false;
                view.scale = float(leastWide) / 800.0f;
                view.width = w;
                view.height = h;
                view.unitsWide = int(w * 800L / leastWide);
                view.unitsHigh = int(h * 600L / leastHigh);
                const int row = h - int(50 * view.scale);
                int edge = -1;
                for (int px = int(150 * view.scale); px < int(200 * view.scale) && edge < 0; ++px)
                    if ((m_input.pixelAt(px, row) >> 16) < 0x60)
                        edge = px;
                seen += ", " + std::to_string(view.unitsWide) + "x" + std::to_string(view.unitsHigh) +
                        " units, Exit's right edge at " + std::to_string(edge);
                return view.unitsWide >= 800 && view.unitsHigh >= 600 &&
                       std::abs(edge - int(178 * view.scale)) <= 3;
            },
            60);
        return whole << " (last seen: " << seen << ")";
    }

    // On a 1024 x 768 screen a chosen scale beyond it draws the launcher whole at the largest scale that
    // holds it there, with the frame a window manager draws: more than 100%.
    testing::AssertionResult launcherWholeAtTheLargestScale(SLauncherView& view)
    {
        testing::AssertionResult whole = launcherWhole(view);
        if (!whole)
            return whole;
        if (view.scale > 1.19f && view.scale < 1.29f)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the launcher is drawn at the scale " << view.scale
                                           << ", not the largest that 1024 x 768 holds (1.2 to 1.28)";
    }

    // The launcher's Exit, at its place at the scale it is drawn at, ends the program well.
    void exitLauncher(const SLauncherView& view)
    {
        clickExitUntilTheProgramEnds(view.fromBottom(102, 50));
        EXPECT_EQ(m_group.wait(m_index, 10000).status, 0) << readConsoleLog(m_home);
    }

    // Exit is clicked again while the program runs: the click may come before the launcher takes input,
    // or before it has laid its buttons out for a new size the window system already shows.
    void clickExitUntilTheProgramEnds(SPoint exit)
    {
        auto lastClick = std::chrono::steady_clock::time_point{};
        ASSERT_TRUE(waitForStep(
            "the launcher's Exit to end the program",
            [&]
            {
                if (!m_group.isRunning(m_index))
                    return true;
                if (std::chrono::steady_clock::now() - lastClick > std::chrono::seconds(3))
                {
                    m_input.click(exit.x, exit.y);
                    lastClick = std::chrono::steady_clock::now();
                }
                return false;
            },
            120));
    }

    // The launcher's "Restore Window", in its top right corner while it is maximized, gives back the
    // frame around a window that lies whole on the screen. It is clicked again while the window stays
    // maximized (a click may come before the button shows).
    testing::AssertionResult restoreLauncher(const SLauncherView& view)
    {
        const SPoint restore{view.width - int((32 + 75) * view.scale), int(20 * view.scale)};
        std::string seen;
        testing::AssertionResult done = waitForStep(
            "the launcher's \"Restore Window\" to give back a framed window whole on the screen",
            [&]
            {
                if (maximized())
                    m_input.click(restore.x, restore.y);
                return framed() && !maximized() && wholeOnScreen(seen);
            },
            60);
        return done << " (last seen: " << seen << ")";
    }

    void saveSettings(const std::string& values)
    {
        m_home.write("config/quillmoor/settings.xml", "<settings>" + values + "</settings>");
    }

    // "/scaleui 150" on a screen that cannot hold 800 x 600 units at that scale, then a second start on the
    // launcher with the scale saved. The window carries a least size that leaves it whole on the screen.
    // The launcher is drawn whole, at the largest scale the screen holds it at: framed (under a window
    // manager), maximized and restored, and after a session played from it at the chosen scale.
    void scaleBeyondTheScreen()
    {
        start();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForFramedAndWhole());
        typeChatLine("/scaleui 150", 1.0f);
        ASSERT_FALSE(HasFatalFailure());
        std::string least;
        std::string seen;
        const std::vector<long> frame = frameExtents();
        const std::string room = std::to_string(m_screenWidth - frame[0] - frame[1]) + "x" +
                                 std::to_string(m_screenHeight - frame[2] - frame[3]);
        EXPECT_TRUE(waitForStep(
            "the least size to be the screen's room and the window to lie whole on the screen",
            [&] { return (least = leastSize()) == room && wholeOnScreen(seen) && place().ends_with(room); },
            60))
            << "least " << least << ", window " << seen;
        // The window manager keeps it so when asked for less.
        m_input.resizeProgram(500, 400);
        EXPECT_TRUE(waitForFramedAndWhole(false));
        endBySignal();
        EXPECT_EQ(savedSetting("ScaleUI"), "150");

        startLauncher();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForFramedAndWhole());
        SLauncherView view;
        ASSERT_TRUE(launcherWholeAtTheLargestScale(view));

        // Played alone from it (its "Play alone" under the campaigns, at the scale it is drawn at): the
        // session has the chosen scale, whose least size is the screen's room again.
        const int readyBefore = traceCount(testTracePath(m_home), kTraceReady);
        const SPoint playAlone = view.fromBottom(3 * view.unitsWide / 8 + 46, 50);
        m_input.click(playAlone.x, playAlone.y);
        ASSERT_TRUE(waitForLogLine(m_group, m_index, m_home, "Network Notice: Local session started", 60));
        ASSERT_TRUE(waitForReady(m_home, readyBefore, 60));
        EXPECT_TRUE(waitForStep(
            "the session's least size to be the screen's room", [&] { return (least = leastSize()) == room; },
            60))
            << least;
        // Back on the launcher by the program menu (at the session's scale): whole again.
        const float sessionScale = 1.5f;
        const SPoint free{int(kSessionFree.x * sessionScale), int(kSessionFree.y * sessionScale)};
        const int loadsBefore = m_input.traceCount(kTraceLoading);
        m_input.click(free.x, free.y, 3);
        m_input.click(free.x, free.y - int(kRadialRadius * sessionScale));
        m_input.click(free.x, free.y - int(2 * kRadialRadius * sessionScale));
        ASSERT_TRUE(m_input.waitForTrace(kTraceLoading, loadsBefore, 60));
        ASSERT_TRUE(waitForReady(m_home, readyBefore + 1, 60));
        ASSERT_TRUE(launcherWholeAtTheLargestScale(view));

        // Maximized by a double click on its title bar, and restored by its own button: whole each time.
        if (m_windowManager)
        {
            m_input.doubleClick(300, -int(frameExtents()[2]) / 2);
            ASSERT_TRUE(waitForMaximized());
            ASSERT_TRUE(launcherWholeAtTheLargestScale(view));
            ASSERT_TRUE(restoreLauncher(view));
            ASSERT_TRUE(launcherWholeAtTheLargestScale(view));
        }
        exitLauncher(view);
        EXPECT_EQ(savedSetting("ScaleUI"), "150");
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

// The same screen without a window manager.
class NoWindowManagerSmallScreenTest : public WindowManagerSmallScreenTest
{
protected:
    NoWindowManagerSmallScreenTest() { m_windowManager = false; }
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
            if (!framed() || frame.size() != 4 || !m_input.windowGeometry(x, y, w, h) ||
                !placedByTheProgram())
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
    // Each shrink waits until the window carries the new least size: the window manager reads it from
    // there before it takes the request to shrink (the saved setting comes earlier, and said nothing of
    // what the window manager had).
    typeChatLine("/scaleui 120", 1.0f);
    ASSERT_FALSE(HasFatalFailure());
    std::string least;
    ASSERT_TRUE(waitForStep(
        "the window to ask for the least size of the scale",
        [&] { return (least = leastSize()) == "960x720"; }, 30))
        << least;
    EXPECT_TRUE(shrinksTo("960x720"));

    typeChatLine("/scaleui 100", 1.2f);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForStep(
        "the window to ask for the least size of the scale",
        [&] { return (least = leastSize()) == "800x600"; }, 30))
        << least;
    EXPECT_TRUE(shrinksTo("800x600"));
    EXPECT_EQ(savedSetting("ScaleUI"), "none");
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
    clickExitUntilTheProgramEnds(exit);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(m_group.wait(m_index, 10000).status, 0);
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

// Regression: on a 1024 x 768 screen "/scaleui 150" made the window 1200 x 900 (its edges, the sidebar, the
// dice and the hot-key bar off the screen, maximized too), and the next start opened the launcher so,
// without a frame, where "Restore Window" changed nothing. Under openbox the second start's maximize
// kept the frame: the window was already as large as the work area, so the maximize changed no size and
// the program never heard of it (framed, 1024 x 768 at 0,19, off the bottom of the screen). Then the
// launcher, maximized or restored, was laid out in 683 x 512 units at 150%, its texts cut.
TEST_F(WindowManagerSmallScreenTest, AScaleBeyondTheScreenKeepsTheWindowOnItAtTheNextStartToo)
{
    scaleBeyondTheScreen();
}

TEST_F(NoWindowManagerSmallScreenTest, AScaleBeyondTheScreenKeepsTheWindowOnItAtTheNextStartToo)
{
    scaleBeyondTheScreen();
}

// Regression: with a saved scale the 1024 x 768 screen cannot hold 800 x 600 units at, the launcher was
// laid out in fewer units (683 x 512 at 150%): its texts were cut ("Campa", "Name of a new car") and ran into
// its buttons, maximized and restored alike. The largest saved scale, the window saved maximized.
TEST_F(WindowManagerSmallScreenTest, TheLauncherIsWholeAtTheLargestScaleMaximizedAndRestored)
{
    saveSettings("<value name=\"ScaleUI\" type=\"dword\">200</value>"
                 "<value name=\"WindowFullScreen\" type=\"dword\">1</value>");
    startLauncher();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForMaximized());
    SLauncherView view;
    ASSERT_TRUE(launcherWholeAtTheLargestScale(view));
    ASSERT_TRUE(restoreLauncher(view));
    ASSERT_TRUE(launcherWholeAtTheLargestScale(view));
    exitLauncher(view);
    EXPECT_EQ(savedSetting("ScaleUI"), "200");
}

TEST_F(NoWindowManagerSmallScreenTest, TheLauncherIsWholeAtTheLargestScaleMaximized)
{
    saveSettings("<value name=\"ScaleUI\" type=\"dword\">200</value>"
                 "<value name=\"WindowFullScreen\" type=\"dword\">1</value>");
    startLauncher();
    ASSERT_FALSE(HasFatalFailure());
    std::string seen;
    ASSERT_TRUE(waitForStep(
        "the window to cover the screen", [&] { return (seen = place()) == "0,0 1024x768"; }, 60))
        << seen;
    SLauncherView view;
    ASSERT_TRUE(launcherWholeAtTheLargestScale(view));
    exitLauncher(view);
    EXPECT_EQ(savedFullScreen(), "1");
}

// Regression: the launcher and its title bar were taller than a 1024 x 768 screen; the bottom of the frame
// was cut off.
TEST_F(WindowManagerSmallScreenTest, TheLauncherAndItsFrameLieWholeOnTheScreen)
{
    startLauncher();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitForFramedAndWhole());
    // The launcher is laid out for the client area it has: its Exit button, along the bottom, ends it.
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(m_input.windowGeometry(x, y, w, h));
    ASSERT_TRUE(waitForLauncher(m_input));
    m_input.click(kLauncherExit.x, h - (kScreenHeight - kLauncherExit.y));
    EXPECT_EQ(m_group.wait(m_index, 120000).status, 0) << readConsoleLog(m_home);
}

// A window saved hanging off the screen comes back whole, moved no further than that takes: near where
// the person left it rather than centred.
TEST_F(WindowManagerScenarioTest, AWindowSavedHangingOffTheScreenComesBackWholeNearWhereItWas)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForFramedAndWhole());
    m_input.moveProgram(kWideScreenWidth - 600, 40);
    std::string seen;
    long top = 0;
    ASSERT_TRUE(waitForStep(
        "the window to hang off the screen's right edge",
        [&]
        {
            int x = 0, y = 0, w = 0, h = 0;
            if (!m_input.windowGeometry(x, y, w, h))
                return false;
            seen = place();
            top = y - frameExtents()[2];
            return x + w > kWideScreenWidth && top > 0;
        },
        30))
        << seen;
    endBySignal();

    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForFramedAndWhole());
    const std::vector<long> frame = frameExtents();
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(m_input.windowGeometry(x, y, w, h));
    EXPECT_EQ(x + w + frame[1], kWideScreenWidth) << place();
    EXPECT_EQ(y - frame[2], top) << place();
    endBySignal();
}

// The console opened by the command line's "c" switch, in the launcher where the local user has no name
// yet, is titled "Console ()" (before, "Quillmoor Console"): the title names the local user.
TEST_F(WindowManagerScenarioTest, TheConsoleIsTitledWithTheLocalUsersName)
{
    SQuillmoorOptions options;
    options.env = {"DISPLAY=" + m_server.display()};
    options.args = {"-c"};
    options.outputFile = m_home.file("output.txt");
    const int index = m_group.start(quillmoorProcess(m_home, options));
    ASSERT_GE(index, 0);
    m_index = size_t(index);
    ASSERT_TRUE(waitForLogLine(m_group, m_index, m_home, "Runtime Notice: Quillmoor starting", 60));
    EXPECT_TRUE(m_input.waitForWindowTitled("Console ()", 60));
    endBySignal();
}
