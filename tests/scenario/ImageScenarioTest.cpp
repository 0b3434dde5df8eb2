// A map shared with real processes over loopback: the host reveals part of the map's mask and draws a
// line before a client joins; the client downloads the picture and snapshots of both layers and has them
// pixel for pixel as the host does; the client's arrow, in its character's name, appears on the host.
// The map window is not part of this: the scenario's scripts drive the image records. A client's ink shows
// on the host's open map window as it arrives, with nothing else happening on the host's screen.
#include "support/QuillmoorProcess.h"
#include "support/RenderFixtures.h"
#include "support/ScenarioWait.h"
#include "support/TcpProxy.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

namespace
{
SProcessSpec peer(const CTempDir& home, int port, const std::string& role, const std::string& user,
                  const std::string& picture)
{
    return hostsAndJoinsPeer(home, port, "ruleset_image_steps", "ImageSteps", role, user,
                             {"QM_SCENARIO_PICTURE=" + picture});
}

// Ends the program at the index: it exits with 0, with no problem in its log but the closed connection.
void endCleanly(CProcessGroup& group, size_t index, const CTempDir& home)
{
    group.sendSignal(index, SIGTERM);
    EXPECT_EQ(group.wait(index, 60000).status, 0) << readConsoleLog(home);
    const std::string log = readConsoleLog(home);
    EXPECT_TRUE(logProblemsExcept(log, {"Network Warning: Host connection closed"}).empty()) << log;
}

// Ends the client (process 1), then the host (process 0), each cleanly.
void endClientThenHost(CProcessGroup& group, const CTempDir& hostHome, const CTempDir& clientHome)
{
    endCleanly(group, 1, clientHome);
    endCleanly(group, 0, hostHome);
}

// A hand's line over the board on a program's screen: pressed, moved through the corners in the steps of
// each leg at a hand's pace, released.
void drawLine(CXInputDriver& input, const std::vector<std::pair<int, int>>& corners, int steps = 8,
              int pauseMs = 25)
{
    input.moveTo(corners[0].first, corners[0].second);
    input.pressButton(1);
    for (size_t leg = 1; leg < corners.size(); ++leg)
        for (int step = 1; step <= steps; ++step)
        {
            const auto [ax, ay] = corners[leg - 1];
            const auto [bx, by] = corners[leg];
            input.moveTo(ax + (bx - ax) * step / steps, ay + (by - ay) * step / steps);
            // The pace of a hand's move, not a wait for the program.
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    input.releaseButton(1);
}

uint32_t white(int, int)
{
    return 0xffffffffu;
}

// The host on an X server of the test's own, with a white board picture of 128 by 128 to show.
class ImageScenarioOnScreen : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(screen.start(1024, 768));
        ASSERT_TRUE(input.open(screen.display()));
        writeFileMakingFolders(picture, makePng(128, 128, white));
    }

    CXvfbServer screen;
    CXInputDriver input;
    CTempDir hostHome, files;
    const std::string picture = files.file("board.png");
};
} // namespace

TEST(ImageScenario, ClientSeesTheHostsLayersAndTheHostSeesTheClientsPointer)
{
    CTempDir hostHome, annHome, files;
    const std::string picture = files.file("map.png");
    writeFileMakingFolders(picture, makePng(64, 64, testPattern));
    writeFileMakingFolders(quillmoorDataDir(annHome) + "characters/ImageSteps.xml",
                           "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                           "<root version=\"3.3\" release=\"1.0\">\n"
                           "\t<character>\n"
                           "\t\t<name type=\"string\">Aldra</name>\n"
                           "\t</character>\n"
                           "</root>\n");
    const int port = freeLoopbackPort();
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "", picture)), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    const std::string layers = lastLine(readConsoleLog(hostHome), "host layers: ");
    ASSERT_TRUE(std::regex_match(layers, std::regex("64x64 [0-9a-f]{40} / 64x64 [0-9a-f]{40}"))) << layers;

    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann", picture)), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "granted: true ", 60)) << readConsoleLog(annHome);
    const std::string identity = lastLine(readConsoleLog(annHome), "granted: true ");
    EXPECT_TRUE(cueUntilLogLine(group, 1, annHome, "client layers: " + layers, 60))
        << readConsoleLog(annHome);
    EXPECT_TRUE(cueUntilLogLine(group, 1, annHome, "pointer made", 30)) << readConsoleLog(annHome);
    EXPECT_TRUE(cueUntilLogLine(group, 0, hostHome, "host pointers: " + identity + ":1:1:10,12-50,40 ", 30))
        << readConsoleLog(hostHome);

    // Regression: a player who joined after Ann took her character was sent her identity's colour as still
    // unset (white), after the pointer colours, and drew her arrow white where the host draws it black.
    const std::string pointers = lastLine(readConsoleLog(hostHome), "host pointers: ");
    CTempDir bobHome;
    ASSERT_EQ(
        group.start(hostsAndJoinsPeer(bobHome, port, "ruleset_image_steps", "ImageSteps", "client", "Bob",
                                      {"QM_SCENARIO_PICTURE=" + picture, "QM_SCENARIO_WATCHER=1"})),
        2);
    ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "in the session as Bob", 60)) << readConsoleLog(bobHome);
    EXPECT_TRUE(cueUntilLogLine(group, 2, bobHome, "Bob pointers: " + pointers, 60))
        << readConsoleLog(bobHome);
    endCleanly(group, 2, bobHome);

    endClientThenHost(group, hostHome, annHome);
}

// Received ink redraws the map's views at once: the host's screen shows the client's block of ink without
// a mouse move or any other input on the host.
TEST_F(ImageScenarioOnScreen, ClientsInkShowsOnTheHostsOpenMapWithoutInput)
{
    CTempDir annHome;
    const int port = freeLoopbackPort();
    auto spec = [&](const CTempDir& home, const std::string& role, const std::string& user,
                    std::vector<std::string> env)
    {
        env.insert(env.end(), {"QM_SCENARIO_PICTURE=" + picture, "QM_SCENARIO_STEPS=ink"});
        return hostsAndJoinsPeer(home, port, "ruleset_image_steps", "ImageSteps", role, user, env);
    };
    CProcessGroup group;
    ASSERT_EQ(group.start(spec(hostHome, "host", "", {"DISPLAY=" + screen.display()})), 0);
    ASSERT_TRUE(input.attachToProcess(group.pid(0), 60)) << "the host showed no window";
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    // The middle of the board: white until the ink arrives.
    const int x = 164, y = 164;
    auto isWhite = [](uint32_t rgb) { return rgb == 0xffffffu; };
    auto isInk = [](uint32_t rgb)
    { return (rgb >> 16) < 0x40 && ((rgb >> 8) & 0xff) < 0x40 && (rgb & 0xff) < 0x40; };
    ASSERT_TRUE(input.waitForPixel(x, y, isWhite, 30));

    ASSERT_EQ(group.start(spec(annHome, "client", "Ann", {})), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60)) << readConsoleLog(annHome);
    ASSERT_TRUE(cueUntilLogLine(group, 1, annHome, "client inked the board", 60)) << readConsoleLog(annHome);
    // The ink travels through the host: once the host's record has it, its open map shows it.
    ASSERT_TRUE(cueUntilLogLine(group, 0, hostHome, "the host has the client's ink", 120))
        << readConsoleLog(hostHome);
    EXPECT_TRUE(input.waitForPixel(x, y, isInk, 30));

    endClientThenHost(group, hostHome, annHome);
}

// A window the ruleset opens while its scripts start, before the desktop has its panels, is drawn above the
// panel it overlaps and takes the mouse there too; beside it the panel takes the mouse. Real X clicks.
TEST_F(ImageScenarioOnScreen, AWindowOpenedAtTheStartTakesTheMouseAboveThePanelItCovers)
{
    CProcessGroup group;
    ASSERT_EQ(
        group.start(hostsAndJoinsPeer(
            hostHome, freeLoopbackPort(), "ruleset_image_steps", "ImageSteps", "host", "",
            {"QM_SCENARIO_PICTURE=" + picture, "QM_SCENARIO_STEPS=desktop", "DISPLAY=" + screen.display()})),
        0);
    ASSERT_TRUE(input.attachToProcess(group.pid(0), 60)) << "the host showed no window";
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    ASSERT_TRUE(input.waitUntilTakingInput(60));
    // The board's corner control lies over the panel's top left part (the panel spans 300..500).
    ASSERT_TRUE(input.waitForPixel(
        450, 150, [](uint32_t rgb) { return rgb == 0x2a6f97u; }, 30));
    input.click(315, 15);
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, "the board took the click", 30))
        << readConsoleLog(hostHome);
    input.click(450, 150);
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, "the strip took the click", 30))
        << readConsoleLog(hostHome);

    group.sendSignal(0, SIGTERM);
    const SProcessResult result = group.wait(0, 60000);
    const std::string log = readConsoleLog(hostHome);
    EXPECT_EQ(result.status, 0) << log;
    EXPECT_TRUE(logProblems(log).empty()) << log;
    size_t strip = 0;
    for (size_t at = log.find("the strip took the click"); at != std::string::npos;
         at = log.find("the strip took the click", at + 1))
        ++strip;
    EXPECT_EQ(strip, 1u) << log;
}

// A picture added to a hosted campaign through the script package keeps its name and extension in the
// campaign's image folder, and its record is named after it; added again, its copy is there already. A
// picture that does not exist adds nothing, and the log names it.
TEST(ImageScenario, APictureAddedByAScriptKeepsItsNameAndExtension)
{
    CTempDir hostHome, files;
    const std::string picture = files.file("img.png");
    writeFileMakingFolders(picture, makePng(16, 16, testPattern));
    CProcessGroup group;
    ASSERT_EQ(group.start(hostsAndJoinsPeer(hostHome, freeLoopbackPort(), "ruleset_image_files", "ImageFiles",
                                            "host", "", {"QM_SCENARIO_PICTURE=" + picture})),
              0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 60000).status, 0) << readConsoleLog(hostHome);

    const std::string campaign = quillmoorDataDir(hostHome) + "campaigns/NetCampaign/";
    const std::string log = readConsoleLog(hostHome);
    EXPECT_NE(log.find("s'added: true, again: false, missing: false; records: img'"), std::string::npos)
        << log;
    // A picture that is not there is named as what could not be opened, not as a copy that failed.
    EXPECT_NE(log.find("Runtime Error: Unable to open file to copy (No such file or directory): " +
                       files.file("missing.png")),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Unable to copy to file destination"), std::string::npos) << log;
    EXPECT_EQ(readFileBytes(campaign + "images/img.png"), readFileBytes(picture));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(campaign + "images"))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"img.png"});
    EXPECT_NE(readFileBytes(campaign + "db.xml").find("images/img.png"), std::string::npos);
    std::vector<std::string> problems = logProblems(log);
    std::erase_if(
        problems,
        [&](const std::string& line)
        {
            return line.find("Runtime Error: File or directory with the target name already exists: " +
                             campaign + "images/img.png") != std::string::npos ||
                   line.find("Runtime Error: Unable to open file to copy (No such file or directory): " +
                             files.file("missing.png")) != std::string::npos;
        });
    EXPECT_TRUE(problems.empty()) << log;
}

// Regression: the program that drew a freehand line inked the stroke in progress into its drawing again
// at every frame, so its line came out darker and wider than on the host and every other player (and
// changed under the player who joined again). Drawn with the mouse by a player, then by the host, the
// line's drawing is the same on the host, on the player who watched and on one who joins afterwards.
TEST_F(ImageScenarioOnScreen, AFreehandLineIsTheSameOnTheDrawerTheHostAndALateJoiner)
{
    for (const std::string drawer : {"Ann", "host"})
    {
        SCOPED_TRACE("drawn by " + drawer);
        CTempDir gmHome, annHome, bobHome;
        const int port = freeLoopbackPort();
        auto spec = [&](const CTempDir& home, const std::string& role, const std::string& user)
        {
            std::vector<std::string> env{"QM_SCENARIO_PICTURE=" + picture, "QM_SCENARIO_STEPS=freehand",
                                         "QM_SCENARIO_DRAWER=" + drawer};
            if ((role == "host" ? "host" : user) == drawer)
                env.push_back("DISPLAY=" + screen.display());
            return hostsAndJoinsPeer(home, port, "ruleset_image_steps", "ImageSteps", role, user, env);
        };
        CProcessGroup group;
        ASSERT_EQ(group.start(spec(gmHome, "host", "")), 0);
        ASSERT_TRUE(waitForLogLine(group, 0, gmHome, "in the session as the host", 60))
            << readConsoleLog(gmHome);
        ASSERT_EQ(group.start(spec(annHome, "client", "Ann")), 1);
        ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60))
            << readConsoleLog(annHome);
        const size_t drawerIndex = drawer == "host" ? 0 : 1;
        const CTempDir& drawerHome = drawer == "host" ? gmHome : annHome;
        ASSERT_TRUE(input.attachToProcess(group.pid(drawerIndex), 60)) << "the drawer showed no window";
        ASSERT_TRUE(cueUntilLogLine(group, drawerIndex, drawerHome, drawer + " holds the paint tool", 60))
            << readConsoleLog(drawerHome);
        ASSERT_TRUE(input.waitForPixel(
            164, 164, [](uint32_t rgb) { return rgb == 0xffffffu; }, 30));
        // The program that watches takes the finished stroke whole; the drawer inks it as the mouse moves.
        const size_t watcherIndex = 1 - drawerIndex;
        const CTempDir& watcherHome = drawer == "host" ? annHome : gmHome;
        const std::string watcherLine = std::string(drawer == "host" ? "Ann" : "host") + " drawing: ";
        ASSERT_TRUE(cueUntilLogLine(group, watcherIndex, watcherHome, watcherLine + "128x128 ", 30));
        const std::string before = lastLine(readConsoleLog(watcherHome), watcherLine);

        // A hand's line across the board, bending twice, in many short moves.
        drawLine(input, {{115, 120}, {200, 150}, {140, 210}, {215, 215}}, 10, 30);

        // The watcher has the line once its drawing changes; the drawer and a player who joins afterwards
        // must then hold the same pixels.
        std::string inked;
        const bool arrived = static_cast<bool>(waitForStep(
            "the line in the watcher's drawing",
            [&]
            {
                group.sendSignal(watcherIndex, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                inked = lastLine(readConsoleLog(watcherHome), watcherLine);
                return !inked.empty() && inked != before;
            },
            30));
        ASSERT_TRUE(arrived) << readConsoleLog(watcherHome);
        EXPECT_TRUE(cueUntilLogLine(group, drawerIndex, drawerHome, drawer + " drawing: " + inked, 30))
            << readConsoleLog(drawerHome);
        ASSERT_EQ(group.start(spec(bobHome, "client", "Bob")), 2);
        ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "in the session as Bob", 60))
            << readConsoleLog(bobHome);
        EXPECT_TRUE(cueUntilLogLine(group, 2, bobHome, "Bob drawing: " + inked, 60))
            << readConsoleLog(bobHome);

        endCleanly(group, 2, bobHome);
        endClientThenHost(group, gmHome, annHome);
    }
}

namespace
{
// Three programs on one shared board (QM_SCENARIO_STEPS "everyone"), each reporting its drawing's digest
// when cued; a program that paints opens the board at 100,100 on an X server of its own.
class DrawingAgreement
{
public:
    DrawingAgreement(const std::string& picture, int hostPort) : m_picture(picture), m_port(hostPort) {}

    SProcessSpec spec(const CTempDir& home, const std::string& role, const std::string& user,
                      std::vector<std::string> env, int port = 0) const
    {
        env.insert(env.end(), {"QM_SCENARIO_PICTURE=" + m_picture, "QM_SCENARIO_STEPS=everyone",
                               "QM_SCENARIO_LAYER_DUMP=" + layerDump(home)});
        return hostsAndJoinsPeer(home, port ? port : m_port, "ruleset_image_steps", "ImageSteps", role, user,
                                 env);
    }

    // Starts the game master's program (the group's first) on the display, painting, and waits until it
    // hosts.
    void startPaintingHost(CProcessGroup& group, const CTempDir& home, const std::string& display) const
    {
        ASSERT_EQ(group.start(spec(home, "host", "", {"DISPLAY=" + display, "QM_SCENARIO_PAINTS=1"})), 0);
        ASSERT_TRUE(waitForLogLine(group, 0, home, "in the session as the host", 60)) << readConsoleLog(home);
    }

    // The drawing the program reports at a cue ("nil" without one); a cue to report only (SIGUSR2) leaves
    // what the program does at a cue undone.
    static std::string drawingOf(CProcessGroup& group, size_t index, const CTempDir& home,
                                 const std::string& name, int signal = SIGUSR1)
    {
        const std::string before = readConsoleLog(home);
        group.sendSignal(index, signal);
        std::string report;
        waitForStep(
            name + "'s report",
            [&]
            {
                const std::string log = readConsoleLog(home);
                if (log.size() <= before.size())
                    return false;
                report = lastLine(log.substr(before.size()), name + " drawing: ");
                return !report.empty();
            },
            30);
        return report;
    }

    // Where two programs' last reported drawings differ: the count of pixels, their box, and which copy
    // holds more ink there (a stroke one of them lacks or has twice).
    static std::string difference(const CTempDir& home, const std::string& name, const CTempDir& otherHome,
                                  const std::string& otherName)
    {
        const std::string a = readFileBytes(layerDump(home));
        const std::string b = readFileBytes(layerDump(otherHome));
        const size_t aStart = a.find('\n'), bStart = b.find('\n');
        if (aStart == std::string::npos || bStart == std::string::npos)
            return "no drawing of " + std::string(aStart == std::string::npos ? name : otherName) +
                   " to compare";
        if (a.compare(0, aStart, b, 0, bStart) != 0 || a.size() != b.size())
            return name + "'s drawing is " + a.substr(0, aStart) + ", " + otherName + "'s " +
                   b.substr(0, bStart);
        const int width = std::stoi(a.substr(0, a.find(' ')));
        int count = 0, more = 0, less = 0, left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
        std::string samples;
        for (size_t i = aStart + 1; i < a.size(); ++i)
        {
            const int alpha = uint8_t(a[i]), other = uint8_t(b[i + bStart - aStart]);
            if (alpha == other)
                continue;
            const int x = int(i - aStart - 1) % width, y = int(i - aStart - 1) / width;
            ++count;
            (alpha > other ? more : less) += 1;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
            if (count <= 8)
                samples += " (" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(alpha) +
                           " vs " + std::to_string(other) + ";";
        }
        if (count == 0)
            return name + "'s and " + otherName + "'s last reported drawings are alike";
        return std::to_string(count) + " pixels of " + name + "'s drawing differ from " + otherName +
               "'s, within (" + std::to_string(left) + "," + std::to_string(top) + ")-(" +
               std::to_string(right) + "," + std::to_string(bottom) + "); " + name + " has more ink at " +
               std::to_string(more) + " of them, less at " + std::to_string(less) + ";" + samples;
    }

private:
    static std::string layerDump(const CTempDir& home) { return home.file("drawing-alphas"); }

    std::string m_picture;
    int m_port;
};

bool isWhitePixel(uint32_t rgb)
{
    return rgb == 0xffffffu;
}
} // namespace

// Regression: the host cancelled a stroke of its hand that Ann's line had crossed while the button was
// held, and the cancel wrote back the blocks kept before her line came: her line went from the host's
// drawing alone. The host's drawing ends as Ann's, which never had the cancelled stroke.
TEST_F(ImageScenarioOnScreen, AStrokeCancelledAfterAnotherCrossedItLeavesTheOtherLineOnTheHost)
{
    CTempDir gmHome, annHome;
    const int port = freeLoopbackPort();
    DrawingAgreement table(picture, port);
    CProcessGroup group;
    ASSERT_NO_FATAL_FAILURE(table.startPaintingHost(group, gmHome, screen.display()));
    ASSERT_EQ(group.start(table.spec(annHome, "client", "Ann", {"QM_SCENARIO_SCRIBBLE=1"})), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60)) << readConsoleLog(annHome);
    ASSERT_TRUE(input.attachToProcess(group.pid(0), 60)) << "the host showed no window";
    ASSERT_TRUE(cueUntilLogLine(group, 0, gmHome, "host holds the paint tool", 60)) << readConsoleLog(gmHome);
    ASSERT_TRUE(input.waitForPixel(164, 164, isWhitePixel, 30));
    // Ann's first cue only reports; her second inks (82,14) (97,18) (88,31) of the board.
    ASSERT_FALSE(DrawingAgreement::drawingOf(group, 1, annHome, "Ann").empty()) << readConsoleLog(annHome);

    // The board on the host's screen: the white square around the point it showed.
    int left = 164, top = 164, right = 164, bottom = 164;
    while (left > 0 && isWhitePixel(input.pixelAt(left - 1, 164)))
        --left;
    while (right < 1023 && isWhitePixel(input.pixelAt(right + 1, 164)))
        ++right;
    while (top > 0 && isWhitePixel(input.pixelAt(164, top - 1)))
        --top;
    while (bottom < 767 && isWhitePixel(input.pixelAt(164, bottom + 1)))
        ++bottom;
    auto onScreen = [&](int x, int y) -> std::pair<int, int> {
        return {left + x * (right - left + 1) / 128, top + y * (bottom - top + 1) / 128};
    };

    // The host's hand presses and draws across where Ann's line comes, and holds the button.
    const auto [ax, ay] = onScreen(60, 22);
    const auto [bx, by] = onScreen(120, 26);
    input.moveTo(ax, ay);
    input.pressButton(1);
    for (int step = 1; step <= 12; ++step)
    {
        input.moveTo(ax + (bx - ax) * step / 12, ay + (by - ay) * step / 12);
        // The pace of a hand's move, not a wait for the program.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::string held;
    ASSERT_TRUE(waitForStep(
        "the host's stroke in its drawing",
        [&]
        {
            held = DrawingAgreement::drawingOf(group, 0, gmHome, "host");
            return held.find("128x128 ") == 0;
        },
        30))
        << readConsoleLog(gmHome);
    // Ann's drawing from here on: her line alone (her program never had the host's stroke).
    const std::string annLine = DrawingAgreement::drawingOf(group, 1, annHome, "Ann");
    ASSERT_TRUE(waitForStep(
        "Ann's line in the host's drawing",
        [&] { return DrawingAgreement::drawingOf(group, 0, gmHome, "host") != held; }, 30))
        << readConsoleLog(gmHome);

    // Escape cancels the stroke; the button comes up after.
    ASSERT_TRUE(input.pressKey("Escape"));
    input.moveTo(bx, by + 20);
    input.releaseButton(1);
    std::string seen;
    EXPECT_TRUE(waitForStep(
        "the host's drawing as Ann's",
        [&]
        {
            seen = DrawingAgreement::drawingOf(group, 0, gmHome, "host");
            return seen == annLine;
        },
        30))
        << "host drawing: " << seen << ", Ann's: " << annLine << "\n"
        << readConsoleLog(gmHome);
    endClientThenHost(group, gmHome, annHome);
}

// Regression: a player whose program got another's stroke on a shared map with no drawing yet asked the
// host for the layer and dropped the stroke; a host that held no such layer (the map not open there) never
// answered, and the player's program dropped every stroke after it, from anyone, for the rest of the
// evening. Strokes drawn with the mouse, in turns, by a player and the game master: every program ends each
// turn with the drawer's drawing, pixel for pixel.
TEST_F(ImageScenarioOnScreen, EveryStrokeReachesEveryPlayerWhoeverDrawsFirst)
{
    struct SCase
    {
        const char* name;
        std::vector<std::string> turns;
    };
    const SCase cases[] = {
        {"a player first, on a map the host has not open", {"Ann", "host", "Ann"}},
        {"the host first", {"host", "Ann", "host"}},
    };
    CXvfbServer annScreen;
    CXInputDriver annInput;
    ASSERT_TRUE(annScreen.start(1024, 768));
    ASSERT_TRUE(annInput.open(annScreen.display()));
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        CTempDir gmHome, annHome, bobHome;
        DrawingAgreement table(picture, freeLoopbackPort());
        CProcessGroup group;
        ASSERT_NO_FATAL_FAILURE(table.startPaintingHost(group, gmHome, screen.display()));
        ASSERT_EQ(group.start(table.spec(annHome, "client", "Ann",
                                         {"DISPLAY=" + annScreen.display(), "QM_SCENARIO_PAINTS=1"})),
                  1);
        ASSERT_EQ(group.start(table.spec(bobHome, "client", "Bob", {})), 2);
        ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60))
            << readConsoleLog(annHome);
        ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "in the session as Bob", 60))
            << readConsoleLog(bobHome);
        ASSERT_TRUE(input.attachToProcess(group.pid(0), 60)) << "the host showed no window";
        ASSERT_TRUE(annInput.attachToProcess(group.pid(1), 60)) << "Ann showed no window";

        struct SProgram
        {
            size_t index;
            const CTempDir& home;
            std::string name;
        };
        const SProgram programs[] = {{0, gmHome, "host"}, {1, annHome, "Ann"}, {2, bobHome, "Bob"}};
        std::set<std::string> opened;
        for (size_t turn = 0; turn < row.turns.size(); ++turn)
        {
            const std::string& drawer = row.turns[turn];
            SCOPED_TRACE("turn " + std::to_string(turn + 1) + " by " + drawer);
            const SProgram& program = drawer == "host" ? programs[0] : programs[1];
            CXInputDriver& hand = drawer == "host" ? input : annInput;
            if (opened.insert(drawer).second)
            {
                ASSERT_TRUE(
                    cueUntilLogLine(group, program.index, program.home, drawer + " holds the paint tool", 60))
                    << readConsoleLog(program.home);
                ASSERT_TRUE(hand.waitForPixel(164, 164, isWhitePixel, 30));
            }
            const std::string before =
                DrawingAgreement::drawingOf(group, program.index, program.home, drawer);
            const int shift = int(turn) * 9;
            drawLine(hand, {{125 + shift, 125}, {200, 140 + shift}, {130 + shift, 215}});
            std::string inked;
            ASSERT_TRUE(waitForStep(
                "the line in the drawer's drawing",
                [&]
                {
                    inked = DrawingAgreement::drawingOf(group, program.index, program.home, drawer);
                    return inked != before && inked != "nil";
                },
                30))
                << readConsoleLog(program.home);
            // The player who never draws first, then the other: each ends with the drawer's drawing.
            for (const SProgram* other : {&programs[2], &programs[drawer == "host" ? 1 : 0]})
            {
                std::string seen;
                EXPECT_TRUE(waitForStep(
                    other->name + " has the drawer's drawing",
                    [&]
                    {
                        seen = DrawingAgreement::drawingOf(group, other->index, other->home, other->name);
                        return seen == inked;
                    },
                    60))
                    << other->name << " drawing: " << seen << ", the drawer's: " << inked << "\n"
                    << readConsoleLog(other->home);
            }
        }
        endCleanly(group, 2, bobHome);
        endClientThenHost(group, gmHome, annHome);
    }
}

// Regression: a player who joined again while others drew ended with a drawing unlike the host's: strokes
// that arrived while the snapshot of the drawing was on its way were lost, and the snapshot's ink was added
// to what the layer already held. The host draws with the mouse and Ann inks lines of her own while Bob
// leaves and joins again (on one map through a route that holds what it carries for 150 ms at every
// stroke); once the drawing stops, the three programs hold the same drawing.
TEST_F(ImageScenarioOnScreen, APlayerWhoJoinsAgainWhileOthersDrawEndsWithTheHostsDrawing)
{
    struct SCase
    {
        const char* name;
        int width;
        int height;
        bool stalls;
    };
    const SCase cases[] = {{"a small map", 128, 128, false},
                           {"a map of 3200 by 2400", 3200, 2400, false},
                           {"a small map, Bob's route stalling", 128, 128, true}};
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        CTempDir gmHome, annHome, bobHome, pictures;
        const std::string board = pictures.file("board.png");
        writeFileMakingFolders(board, makePng(row.width, row.height, white));
        const int port = freeLoopbackPort();
        DrawingAgreement table(board, port);
        CTcpProxy route(port);
        ASSERT_NE(route.port(), 0);
        const int bobPort = row.stalls ? route.port() : 0;
        CProcessGroup group;
        ASSERT_NO_FATAL_FAILURE(table.startPaintingHost(group, gmHome, screen.display()));
        ASSERT_EQ(group.start(table.spec(annHome, "client", "Ann", {"QM_SCENARIO_SCRIBBLE=1"})), 1);
        ASSERT_EQ(group.start(table.spec(bobHome, "client", "Bob", {})), 2);
        ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60))
            << readConsoleLog(annHome);
        ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "in the session as Bob", 60))
            << readConsoleLog(bobHome);
        ASSERT_TRUE(input.attachToProcess(group.pid(0), 60)) << "the host showed no window";
        ASSERT_TRUE(cueUntilLogLine(group, 0, gmHome, "host holds the paint tool", 60))
            << readConsoleLog(gmHome);
        ASSERT_TRUE(input.waitForPixel(164, 164, isWhitePixel, 30));

        // Ann's program reports her drawing once for each cue it handled. Each cue waits for the report of
        // the one before: on a busy machine a cue still waiting to be handled when her drawing was taken
        // inked one more line after it, and the drawing taken was never the one she ended with.
        size_t annCues = 0;
        auto annCaughtUp = [&]
        {
            return waitForStep(
                "Ann's report of her last cue",
                [&] { return occurrences(readConsoleLog(annHome), "Ann drawing: ") >= annCues; }, 30);
        };
        // Strokes of the host's hand, each with a line of Ann's; Bob leaves after the third and comes back,
        // and the two draw on until six strokes after his return.
        size_t bob = 2;
        int afterReturn = -1;
        std::string lastRelease;
        int releasesBefore = 0;
        for (int stroke = 0; stroke < 60 && afterReturn < 6; ++stroke)
        {
            // Beside the board's corner control, which takes the clicks on its top left.
            const int x = 125 + (stroke * 29) % 80;
            const int y = 125 + (stroke * 41) % 80;
            ASSERT_TRUE(annCaughtUp()) << readConsoleLog(annHome);
            group.sendSignal(1, SIGUSR1);
            ++annCues;
            if (row.stalls && bob == 3)
                route.holdFor(150);
            lastRelease = "mouse 514 at " + std::to_string(x + 4) + "," + std::to_string(y + 20);
            releasesBefore = input.traceCount(lastRelease);
            drawLine(input, {{x, y}, {x + 20, y + 12}, {x + 4, y + 20}});
            if (stroke == 3)
            {
                group.sendSignal(bob, SIGTERM);
                ASSERT_EQ(group.wait(bob, 60000).status, 0) << readConsoleLog(bobHome);
                bob = size_t(group.start(table.spec(bobHome, "client", "Bob", {}, bobPort)));
                ASSERT_EQ(bob, 3u);
            }
            if (afterReturn >= 0)
                ++afterReturn;
            else if (bob == 3 && readConsoleLog(bobHome).find("in the session as Bob") != std::string::npos)
                afterReturn = 0;
        }
        ASSERT_GE(afterReturn, 0) << readConsoleLog(bobHome);

        // The drawing ends with Ann's last line and the host's last stroke, which the host has taken once
        // its release is in its trace. On a busy machine that stroke may still be on its way to Ann when
        // her last line is inked: the three programs, asked to report only, end with one drawing.
        ASSERT_TRUE(annCaughtUp()) << readConsoleLog(annHome);
        ASSERT_TRUE(input.waitForTrace(lastRelease, releasesBefore, 60));
        struct SCopy
        {
            size_t index;
            const CTempDir* home;
            std::string name;
            std::string drawing;
        };
        SCopy copies[] = {{0, &gmHome, "host", ""}, {1, &annHome, "Ann", ""}, {bob, &bobHome, "Bob", ""}};
        const testing::AssertionResult agreed = waitForStep(
            "the host, Ann and Bob holding one drawing",
            [&]
            {
                for (SCopy& copy : copies)
                    copy.drawing =
                        DrawingAgreement::drawingOf(group, copy.index, *copy.home, copy.name, SIGUSR2);
                return copies[0].drawing == copies[1].drawing && copies[0].drawing == copies[2].drawing;
            },
            60);
        EXPECT_TRUE(agreed) << [&]
        {
            std::string report;
            for (const SCopy& copy : copies)
                report += copy.name + " drawing: " + copy.drawing + "\n";
            for (const SCopy* copy : {&copies[1], &copies[2]})
                report += DrawingAgreement::difference(*copy->home, copy->name, gmHome, "host") + "\n";
            for (const SCopy& copy : copies)
                report += copy.name + "'s log:\n" + readConsoleLog(*copy.home) + "\n";
            return report;
        }();
        endCleanly(group, bob, bobHome);
        endClientThenHost(group, gmHome, annHome);
    }
}

namespace
{
// Ink that does not compress: the red channel (a drawing file's ink) of each pixel from a hash of its place.
uint32_t noise(int x, int y)
{
    uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    h ^= h >> 13;
    h *= 2246822519u;
    h ^= h >> 16;
    return 0xFF000000u | (h & 0xFFu) << 16;
}
} // namespace

// Regression: a player on a slow line asked for the drawing's snapshot again 30 s after she asked, while its
// download was still under way: the host deleted the file being downloaded and copied, encoded and sent
// the layer again, seven times in 250 s, and her drawing never became the host's. On a line of 40 KB/s a
// player who joins ends with the host's drawing of 2.7 MB without asking again; a player on a fast line
// beside her gets it as ever.
TEST(ImageScenario, APlayerOnASlowLineEndsWithTheHostsLargeDrawing)
{
    CTempDir gmHome, annHome, bobHome, pictures;
    const std::string board = pictures.file("board.png");
    const std::string drawing = pictures.file("drawing.png");
    writeFileMakingFolders(board, makePng(1800, 1500, white));
    writeFileMakingFolders(drawing, makePng(1800, 1500, noise));
    ASSERT_GT(std::filesystem::file_size(drawing), 2'700'000u);
    const int port = freeLoopbackPort();
    DrawingAgreement table(board, port);
    CTcpProxy line(port);
    ASSERT_NE(line.port(), 0);
    line.setRate(40 * 1024);
    CProcessGroup group;
    ASSERT_EQ(group.start(table.spec(gmHome, "host", "", {"QM_SCENARIO_DRAWING=" + drawing})), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, gmHome, "in the session as the host", 60)) << readConsoleLog(gmHome);
    ASSERT_EQ(group.start(table.spec(annHome, "client", "Ann", {}, line.port())), 1);
    ASSERT_EQ(group.start(table.spec(bobHome, "client", "Bob", {})), 2);
    ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "in the session as Bob", 60)) << readConsoleLog(bobHome);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 120)) << readConsoleLog(annHome);

    // Bob, on the fast line, has the drawing first; by then the host holds it loaded.
    std::string bobs;
    ASSERT_TRUE(waitForStep(
        "Bob has a drawing",
        [&]
        {
            bobs = DrawingAgreement::drawingOf(group, 2, bobHome, "Bob");
            return !bobs.empty() && bobs != "nil";
        },
        60))
        << readConsoleLog(bobHome);
    const std::string hosts = DrawingAgreement::drawingOf(group, 0, gmHome, "host");
    EXPECT_EQ(bobs, hosts);
    std::string anns;
    EXPECT_TRUE(waitForStep(
        "Ann has the host's drawing over the slow line",
        [&]
        {
            anns = DrawingAgreement::drawingOf(group, 1, annHome, "Ann");
            return anns == hosts;
        },
        300))
        << "Ann's drawing: " << anns << ", the host's: " << hosts << "\n"
        << readConsoleLog(annHome);
    const std::string annLog = readConsoleLog(annHome);
    EXPECT_EQ(annLog.find("asking the host again"), std::string::npos) << annLog;
    for (auto [index, home] : {std::pair<size_t, const CTempDir*>{1, &annHome}, {2, &bobHome}})
        endCleanly(group, index, *home);
    endCleanly(group, 0, gmHome);
}
