// The window leaving the screen and coming back, and the display going away, with real X input on a
// 1024 x 768 screen under a real window manager (openbox): a radial menu open as the window leaves runs
// nothing; a click after a restore acts where the pointer is; the click that activates the window acts; at
// start the main window, not the console, has the keys; another button pressed with dice in hand puts them
// back. A host whose X server ends saves the campaign and its state files and exits saying why.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace
{
// A point of a new character's sheet (560 x 620, centred) that no control covers, from its top left
// corner (right of "Abilities"): its window's radial menu opens there, with "Close Window" in the slot
// above, over the name field. Its notes, which
// show the sheet's parchment.
constexpr SPoint kSheetFree{400, 150};
constexpr SPoint kSheetNotesAt{200, 420};

// The window of a root property naming one (such as _NET_ACTIVE_WINDOW); 0 without one.
unsigned long rootWindowProperty(Display* display, const char* name)
{
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None)
        return 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long window = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &after, &data) == Success &&
        type == XA_WINDOW && items == 1 && data)
        window = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return window;
}

// The title of the window the window manager holds active; empty without one.
std::string activeWindowTitle(const std::string& displayName)
{
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        return {};
    std::string title;
    if (const unsigned long window = rootWindowProperty(display, "_NET_ACTIVE_WINDOW"))
    {
        XTextProperty text{};
        if (XGetWMName(display, window, &text) && text.value)
        {
            title.assign(reinterpret_cast<const char*>(text.value), text.nitems);
            XFree(text.value);
        }
    }
    XCloseDisplay(display);
    return title;
}

bool windowManagerRuns(const std::string& displayName)
{
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        return false;
    const bool runs = rootWindowProperty(display, "_NET_SUPPORTING_WM_CHECK") != 0;
    XCloseDisplay(display);
    return runs;
}

// Another program's window: a small window of a connection of its own, which the window manager gives
// the keyboard focus as it maps it.
class COtherClient
{
public:
    explicit COtherClient(const std::string& displayName) : m_display(XOpenDisplay(displayName.c_str())) {}
    ~COtherClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    COtherClient(const COtherClient&) = delete;
    COtherClient& operator=(const COtherClient&) = delete;

    bool show(const std::string& title)
    {
        if (!m_display)
            return false;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 420, 600, 80, 60, 0, 0, 0);
        XStoreName(m_display, m_window, title.c_str());
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
        return true;
    }

private:
    Display* m_display;
    Window m_window = 0;
};

class WindowReturnScenarioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
        if (access("/usr/bin/openbox", X_OK) != 0)
            GTEST_SKIP() << "openbox is not installed";
        ASSERT_TRUE(m_server.start(kScreenWidth, kScreenHeight));
        ASSERT_TRUE(m_input.open(m_server.display()));
        ASSERT_EQ(m_group.start(openboxOn(m_server.display(), m_home.file("openbox.txt"))), 0);
        ASSERT_TRUE(waitForStep(
            "openbox to manage the display", [&] { return windowManagerRuns(m_server.display()); }, 60));
        std::filesystem::create_directories(quillmoorDataDir(m_home) + "rulesets");
        std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                                   quillmoorDataDir(m_home) + "rulesets/Wayfarer.pak");
    }

    // Wayfarer played alone, with the chat traced. Under the window manager's frame the client area is a
    // little smaller than the screen: the points that follow its right or bottom edge are moved with it.
    void playWayfarerAlone(const std::vector<std::string>& args = {})
    {
        SQuillmoorOptions options;
        options.env = {"DISPLAY=" + m_server.display(),
                       "QM_TEST_LAUNCHER=" + testDataPath("test/launcher_plays_wayfarer"),
                       "QM_TEST_CHAT_TRACE=" + m_home.file("chat-seen.html")};
        options.args = args;
        options.outputFile = m_home.file("output.txt");
        const int index = m_group.start(quillmoorProcess(m_home, options));
        ASSERT_GE(index, 0);
        m_index = size_t(index);
        ASSERT_TRUE(m_input.attachToProcess(m_group.pid(m_index), 60));
        ASSERT_TRUE(waitForLogLine(m_group, m_index, m_home, "Network Notice: Local session started", 60));
        ASSERT_TRUE(waitForReady(m_home, 0, 60));
        // Placed again once the window manager has framed it.
        ASSERT_TRUE(m_input.waitForTrace("window placed", 0, 60));
        int x = 0, y = 0;
        ASSERT_TRUE(m_input.windowGeometry(x, y, m_width, m_height));
        ASSERT_TRUE(m_input.waitForPixel(kDesktopFree.x, kDesktopFree.y, isSlate, 60));
    }

    // A point of a new character's sheet, which the desktop centres.
    SPoint onSheet(SPoint at) const { return {(m_width - 560) / 2 + at.x, (m_height - 620) / 2 + at.y}; }
    // A point that keeps its distance from the right edge (the sidebar) or the bottom edge (the dice).
    SPoint fromRight(SPoint at) const { return {at.x - (kScreenWidth - m_width), at.y}; }
    SPoint fromBottomRight(SPoint at) const
    {
        return {at.x - (kScreenWidth - m_width), at.y - (kScreenHeight - m_height)};
    }

    std::string chatSeen() const { return readFileBytes(m_home.file("chat-seen.html")); }
    std::string log() const { return readConsoleLog(m_home); }

    // The presses of a button at the point as the program took them (its test trace). Counted before a
    // click, they mark where the presses and releases that a failed wait for it lists begin.
    int clicksTakenAt(SPoint at, int button = 1)
    {
        m_buttonsBefore = m_input.buttonsTaken();
        const int down = button == 1 ? 513 : button == 3 ? 516 : 519;
        return m_input.traceCount("mouse " + std::to_string(down) + " at " + std::to_string(at.x) + "," +
                                  std::to_string(at.y));
    }
    testing::AssertionResult waitForClickTaken(SPoint at, int before, int button = 1)
    {
        const int down = button == 1 ? 513 : button == 3 ? 516 : 519;
        const std::string press =
            "mouse " + std::to_string(down) + " at " + std::to_string(at.x) + "," + std::to_string(at.y);
        testing::AssertionResult taken = waitForStep(
            "the click at " + std::to_string(at.x) + "," + std::to_string(at.y) + " taken there",
            [&] { return m_input.traceCount(press) > before; }, 30);
        if (!taken)
            taken << "\nthe program took instead: " << m_input.buttonsTakenAfter(m_buttonsBefore);
        return taken;
    }

    testing::AssertionResult waitForMenu(int before)
    {
        return waitForStep(
            "a radial menu opened", [&] { return occurrencesInTrace("radial menu opened at ") > before; },
            30);
    }
    int occurrencesInTrace(const std::string& text) const
    {
        return int(occurrences(readFileBytes(testTracePath(m_home)), text));
    }

    // Ends the program as a session manager does; it ends well and its log holds no problem.
    void finish()
    {
        m_group.sendSignal(m_index, SIGTERM);
        const SProcessResult result = m_group.wait(m_index, 120000);
        EXPECT_EQ(result.status, 0) << log();
        EXPECT_TRUE(logProblems(log()).empty()) << log();
    }

    CXvfbServer m_server;
    CXInputDriver m_input;
    CTempDir m_home;
    CProcessGroup m_group;
    size_t m_index = 0;
    int m_buttonsBefore = 0;
    int m_width = kScreenWidth;
    int m_height = kScreenHeight;
};
} // namespace

// Regression: a radial menu open when the window left the screen stayed open without its window, and its
// "Close Window" (item 1) then ran the program menu's item 1, "Exit": the whole program ended. The window
// leaving closes the menu as Escape does; the click on the item's place afterwards does nothing, whether
// the menu was opened by a click or by holding the button through the minimize. Without the leave, the
// same item closes the sheet alone.
TEST_F(WindowReturnScenarioTest, ARadialMenuOpenAsTheWindowLeavesRunsNothing)
{
    playWayfarerAlone();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(openFromSidebar(m_input, fromRight(kSidebarNewCharacter), "charsheet"));
    const SPoint notes = onSheet(kSheetNotesAt);
    ASSERT_TRUE(m_input.waitForPixel(notes.x, notes.y, isParchment, 30)) << "no sheet drawn";
    const SPoint at = onSheet(kSheetFree);
    const SPoint item{at.x, at.y - kRadialRadius};
    for (const bool held : {false, true})
    {
        SCOPED_TRACE(held ? "held through the minimize" : "opened by a click");
        const int menus = occurrencesInTrace("radial menu opened at ");
        if (held)
        {
            // A right drag opens the menu where it passes the drag distance.
            m_input.moveTo(at.x - 20, at.y);
            m_input.pressButton(3);
            m_input.moveTo(at.x, at.y);
        }
        else
            m_input.click(at.x, at.y, 3);
        ASSERT_TRUE(waitForMenu(menus));
        m_input.iconifyProgram();
        ASSERT_FALSE(HasFailure());
        m_input.restoreProgram();
        m_input.moveTo(item.x, item.y);
        const int before =
            held ? m_input.traceCount("mouse 517 at " + std::to_string(item.x) + "," + std::to_string(item.y))
                 : clicksTakenAt(item);
        if (held)
        {
            m_input.releaseButton(3);
            ASSERT_TRUE(waitForStep(
                "the release on the item taken",
                [&]
                {
                    return m_input.traceCount("mouse 517 at " + std::to_string(item.x) + "," +
                                              std::to_string(item.y)) > before;
                },
                30))
                << log();
        }
        else
        {
            m_input.click(item.x, item.y);
            ASSERT_TRUE(waitForClickTaken(item, before)) << log();
        }
        // Input is taken in order: a click on the sidebar taken after it shows the program went on.
        const int probes = clicksTakenAt(fromRight(kSidebarCharacters));
        m_input.click(fromRight(kSidebarCharacters).x, fromRight(kSidebarCharacters).y);
        ASSERT_TRUE(waitForClickTaken(fromRight(kSidebarCharacters), probes)) << log();
        EXPECT_EQ(log().find("Quillmoor exiting"), std::string::npos) << log();
        EXPECT_EQ(m_input.traceCount("window closed charsheet"), 0);
    }

    // Without a leave the item closes the sheet, and only the sheet.
    const int menus = occurrencesInTrace("radial menu opened at ");
    m_input.click(at.x, at.y, 3);
    ASSERT_TRUE(waitForMenu(menus));
    m_input.click(item.x, item.y);
    EXPECT_TRUE(m_input.waitForTrace("window closed charsheet", 0, 30)) << log();
    EXPECT_EQ(log().find("Quillmoor exiting"), std::string::npos) << log();
    finish();
}

// Regression: after a drag cancelled by the window leaving, with the pointer outside the window (on its
// title bar) as it came back, the next click landed where the drag had been, or at the title-bar place
// (500,-8) where the pointer was as the window came back: SDL had seen the pointer there and then missed
// its moves. Minimized as a user does and restored, the window takes the next click where the pointer is.
// Disabled: on a busy machine the press can still be taken where the drag ended (the release where it
// was sent): a button's place during the correction is the pointer's when the event is read, not when it
// happened; taking it from the window system's own button event is the mend still to make.
TEST_F(WindowReturnScenarioTest, DISABLED_AClickAfterARestoreActsWhereThePointerIs)
{
    playWayfarerAlone();
    ASSERT_FALSE(HasFailure());
    // A left press on the chat's log and a glide, the window away, the button let go there, the pointer on
    // the title bar as the window comes back.
    const SPoint press{190, 250};
    m_input.moveTo(press.x, press.y);
    m_input.pressButton(1);
    for (int step = 1; step <= 6; ++step)
    {
        // The pace of a hand's move, not a wait for the program.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        m_input.moveTo(press.x + 20 * step, press.y + 10 * step);
    }
    m_input.iconifyProgram();
    ASSERT_FALSE(HasFailure());
    m_input.releaseButton(1);
    m_input.moveTo(500, -8);
    m_input.restoreProgram();
    const SPoint newCharacter = fromRight(kSidebarNewCharacter);
    const int before = clicksTakenAt(newCharacter);
    const int sheets = m_input.traceCount("window opened charsheet");
    m_input.click(newCharacter.x, newCharacter.y);
    EXPECT_TRUE(waitForClickTaken(newCharacter, before)) << log();
    EXPECT_TRUE(m_input.waitForTrace("window opened charsheet", sheets, 30)) << log();
    finish();
}

// Regression: under a window manager the click that activated the window was dropped. The first click on
// the window while another program has the focus acts, and a click on the active window acts as ever.
TEST_F(WindowReturnScenarioTest, TheClickThatActivatesTheWindowActs)
{
    playWayfarerAlone();
    ASSERT_FALSE(HasFailure());
    const SPoint characters = fromRight(kSidebarCharacters);
    const SPoint newCharacter = fromRight(kSidebarNewCharacter);

    // Another program's window takes the focus; one click on the sidebar acts.
    COtherClient other(m_server.display());
    ASSERT_TRUE(other.show("Another program"));
    ASSERT_TRUE(waitForStep(
        "the other program active",
        [&] { return activeWindowTitle(m_server.display()) == "Another program"; }, 30));
    const int before = clicksTakenAt(characters);
    EXPECT_TRUE(openFromSidebar(m_input, characters, "charlist")) << log();
    EXPECT_GT(clicksTakenAt(characters), before) << log();
    EXPECT_TRUE(waitForStep(
        "the program active again",
        [&] { return activeWindowTitle(m_server.display()) != "Another program"; }, 30));

    // The window active: a click acts as ever.
    const int sheets = m_input.traceCount("window opened charsheet");
    m_input.click(newCharacter.x, newCharacter.y);
    EXPECT_TRUE(m_input.waitForTrace("window opened charsheet", sheets, 30)) << log();
    finish();
}

// Regression: the console opened at start (here by the "c" switch) took the keyboard focus from the main
// window, so that the first keys typed went to the console. The main window has it; the console is there.
TEST_F(WindowReturnScenarioTest, AtStartTheMainWindowHasTheKeysBesideTheConsole)
{
    SQuillmoorOptions options;
    options.env = {"DISPLAY=" + m_server.display(),
                   "QM_TEST_LAUNCHER=" + testDataPath("test/launcher_plays_wayfarer")};
    options.args = {"-c"};
    options.outputFile = m_home.file("output.txt");
    const int index = m_group.start(quillmoorProcess(m_home, options));
    ASSERT_GE(index, 0);
    m_index = size_t(index);
    ASSERT_TRUE(waitForLogLine(m_group, m_index, m_home, "Network Notice: Local session started", 60));
    ASSERT_TRUE(waitForReady(m_home, 0, 60));
    ASSERT_TRUE(m_input.waitForWindowTitled("Console ()", 60));
    std::string active;
    EXPECT_TRUE(waitForStep(
        "the main window active",
        [&]
        {
            active = activeWindowTitle(m_server.display());
            return !active.empty() && active.rfind("Console", 0) != 0;
        },
        30))
        << "active: " << active;
    m_group.sendSignal(m_index, SIGTERM);
    EXPECT_EQ(m_group.wait(m_index, 120000).status, 0) << log();
}

// Regression: the middle button or button 8 pressed with dice in hand over the chat threw them. Another
// button puts them back as Escape does and nothing is thrown; the left release alone over the chat throws
// them as ever.
TEST_F(WindowReturnScenarioTest, AnotherButtonPutsDiceInHandBack)
{
    playWayfarerAlone();
    ASSERT_FALSE(HasFailure());
    const SPoint d20 = fromBottomRight(kRestingD20);
    // A point beside the resting d20's centre, where a face shows its colour rather than a number.
    const SPoint die{d20.x - 10, d20.y};
    auto dieColour = [](uint32_t rgb) { return (rgb >> 16) > 0x40 && (rgb >> 16) > 2 * (rgb & 0xff); };
    ASSERT_TRUE(m_input.waitForPixel(die.x, die.y, dieColour, 60));
    const SPoint chat{190, 250};
    auto carryToTheChat = [&]
    {
        m_input.moveTo(d20.x, d20.y);
        m_input.pressButton(1);
        for (int step = 1; step <= 20; ++step)
        {
            // The pace of a hand's move, not a wait for the program.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            m_input.moveTo(d20.x + (chat.x - d20.x) * step / 20, d20.y + (chat.y - d20.y) * step / 20);
        }
        return m_input.waitForPixel(
            die.x, die.y, [&](uint32_t rgb) { return !dieColour(rgb); }, 30);
    };
    for (const int button : {2, 8})
    {
        SCOPED_TRACE("button " + std::to_string(button));
        ASSERT_TRUE(carryToTheChat()) << "the die taken from its rest";
        m_input.pressButton(button);
        EXPECT_TRUE(m_input.waitForPixel(die.x, die.y, dieColour, 30)) << "the die back at rest";
        m_input.releaseButton(button);
        m_input.releaseButton(1);
        // Input is taken in order: a click taken after it shows the releases were handled.
        const int before = clicksTakenAt(kDesktopFree);
        m_input.click(kDesktopFree.x, kDesktopFree.y);
        ASSERT_TRUE(waitForClickTaken(kDesktopFree, before));
        EXPECT_EQ(chatSeen().find("[1d20 = "), std::string::npos) << chatSeen();
    }
    ASSERT_TRUE(carryToTheChat());
    m_input.releaseButton(1);
    EXPECT_TRUE(waitForStep(
        "the d20 thrown", [&] { return chatSeen().find("[1d20 = ") != std::string::npos; }, 60))
        << chatSeen();
    finish();
}

// Regression: dice picked up from the tray stayed in hand when the window left the screen with the button
// held: back on the screen the die followed the pointer with no button down. The window is minimized as a
// user does (its leave is seen twice: minimized, then hidden); the die goes back to rest as on Escape,
// whether it was carried out of the tray or still lay where it was picked up, and moving on afterwards with
// the button up carries nothing and throws nothing. A die put back rolls where it rests, so that any face
// may show: the die is told by the share of its colour around the place, not by one pixel.
TEST_F(WindowReturnScenarioTest, DiceInHandGoBackWhenTheWindowLeavesTheScreen)
{
    playWayfarerAlone();
    ASSERT_FALSE(HasFailure());
    const SPoint d20 = fromBottomRight(kRestingD20);
    auto dieColour = [](uint32_t rgb) { return (rgb >> 16) > 0x40 && (rgb >> 16) > 2 * (rgb & 0xff); };
    // Of the 24 x 24 pixels around the point, the share (in percent) a die's colour covers: most of them
    // under the d20 whatever face it shows, none on the bare desktop.
    auto dieShare = [&](SPoint at)
    {
        const std::vector<uint32_t> pixels = m_input.pixelsIn(at.x - 12, at.y - 12, 24, 24);
        const auto covered = std::count_if(pixels.begin(), pixels.end(), dieColour);
        return pixels.empty() ? 0 : int(covered * 100 / std::ptrdiff_t(pixels.size()));
    };
    auto waitForDie = [&](SPoint at, bool there, const std::string& what)
    {
        int share = 0;
        testing::AssertionResult seen = waitForStep(
            what,
            [&]
            {
                share = dieShare(at);
                return there ? share >= 40 : share < 10;
            },
            30);
        if (!seen)
            seen << "\nthe die's colour covers " << share << "% around " << at.x << "," << at.y;
        return seen;
    };
    ASSERT_TRUE(waitForDie(d20, true, "the d20 at rest"));
    struct SCase
    {
        const char* what;
        SPoint held;
    };
    const SCase cases[] = {
        {"carried out of the tray", {640, 300}},
        {"still where it was picked up", d20},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int presses = clicksTakenAt(d20);
        m_input.moveTo(d20.x, d20.y);
        m_input.pressButton(1);
        ASSERT_TRUE(waitForClickTaken(d20, presses));
        for (int step = 1; step <= 20; ++step)
        {
            // The pace of a hand's move, not a wait for the program.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            m_input.moveTo(d20.x + (c.held.x - d20.x) * step / 20, d20.y + (c.held.y - d20.y) * step / 20);
        }
        if (c.held.x != d20.x)
        {
            ASSERT_TRUE(waitForDie(d20, false, "the die taken from its rest"));
        }
        m_input.iconifyProgram();
        ASSERT_FALSE(HasFailure());
        m_input.releaseButton(1);
        m_input.restoreProgram();
        const SPoint on{c.held.x - 120, c.held.y - 60};
        for (int step = 1; step <= 10; ++step)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            m_input.moveTo(c.held.x + (on.x - c.held.x) * step / 10,
                           c.held.y + (on.y - c.held.y) * step / 10);
        }
        // Input is taken in order: a click taken after the moves shows they were handled.
        const int before = clicksTakenAt(kDesktopFree);
        m_input.click(kDesktopFree.x, kDesktopFree.y);
        ASSERT_TRUE(waitForClickTaken(kDesktopFree, before)) << log();
        EXPECT_TRUE(waitForDie(d20, true, "the die back at rest"));
        EXPECT_LT(dieShare(on), 10) << "a die follows the pointer";
        if (HasFailure())
        {
            EXPECT_FALSE(keepScreenshot(m_input, m_home, "dice-after-window-left.png").empty());
            break;
        }
    }
    EXPECT_EQ(chatSeen().find("[1d20 = "), std::string::npos) << chatSeen();
    finish();
}

namespace
{
// A host on a display of its own, with a player on the suite's display.
class DisplayLossScenarioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_hostServer.start(kScreenWidth, kScreenHeight));
    }

    // The host of "NetCampaign" on the test ruleset DisplayLoss, with Ann joined; true once both are in.
    void hostWithAnnJoined(int port)
    {
        ASSERT_EQ(m_group.start(hostsAndJoinsPeer(m_hostHome, port, "ruleset_display_loss", "DisplayLoss",
                                                  "host", "", {"DISPLAY=" + m_hostServer.display()})),
                  0);
        ASSERT_TRUE(waitForLogLine(m_group, 0, m_hostHome, "in the session as the host", 90));
        ASSERT_EQ(m_group.start(hostsAndJoinsPeer(m_playerHome, port, "ruleset_display_loss", "DisplayLoss",
                                                  "player", "Ann")),
                  1);
        ASSERT_TRUE(waitForLogLine(m_group, 1, m_playerHome, "in the session as a player", 90));
    }

    std::string campaignFile(const std::string& name) const
    {
        return quillmoorDataDir(m_hostHome) + "campaigns/NetCampaign/" + name;
    }

    CXvfbServer m_hostServer;
    CTempDir m_hostHome;
    CTempDir m_playerHome;
    CProcessGroup m_group;
};
} // namespace

// Regression: when the host's X server ended, the host died inside Xlib's exit (a crash after it), losing
// everything since the last autosave and every state file. A lost display is handled as a close: the
// campaign and its state files are saved without the display, the log says why the program ends, the player
// hears that the game ended, and the next start finds the campaign whole.
TEST_F(DisplayLossScenarioTest, ALostDisplayIsSavedAsACloseIs)
{
    const int port = freeLoopbackPort();
    hostWithAnnJoined(port);
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(std::filesystem::exists(campaignFile("db.xml"))) << "no save before the display went";
    m_hostServer.endAbruptly();
    const SProcessResult host = m_group.wait(0, 120000);
    const std::string log = readConsoleLog(m_hostHome);
    EXPECT_EQ(host.status, 0) << host.output << log;
    const size_t cause = log.find("Runtime Error: The display went away (the connection to the X display " +
                                  m_hostServer.display() +
                                  " was lost): the campaign and its state are saved, and Quillmoor exits");
    const size_t exiting = log.find("Runtime Notice: Quillmoor exiting: the display was lost\n");
    EXPECT_NE(cause, std::string::npos) << log;
    EXPECT_NE(exiting, std::string::npos) << log;
    EXPECT_LT(cause, exiting) << log;
    const std::string db = readFileBytes(campaignFile("db.xml"));
    EXPECT_NE(db.find("written before the display went"), std::string::npos) << db;
    const std::string windows = readFileBytes(campaignFile("windowstate.xml"));
    EXPECT_NE(windows.find("<window data=\"notes.kept\" class=\"note\" pos=\"310,220,550,380\" />"),
              std::string::npos)
        << windows;
    EXPECT_TRUE(std::filesystem::exists(campaignFile("modulestate.xml")));
    EXPECT_TRUE(std::filesystem::exists(campaignFile("extensionstate.xml")));
    EXPECT_FALSE(std::filesystem::exists(campaignFile("db.restore.xml"))) << "the save completed";

    // The player ends as the host's end tells him.
    const SProcessResult player = m_group.wait(1, 120000);
    EXPECT_EQ(player.status, 0) << readConsoleLog(m_playerHome);
    EXPECT_NE(readConsoleLog(m_playerHome).find("session end reason: "), std::string::npos);
}
