// A newcomer's first hour with the shipped launcher and Wayfarer, each person on an X server of their own
// and driven with real X events. The game master plays a new campaign alone: every window of the sidebar
// opens and closes by its X, a second character's sheet opens beside the first rather than over it, the
// sidebar's button closes its window, the resting dice stay on their places while windows open, close and
// move, every radial menu of the program opens without a missing icon, and tokens are put on the sample
// map: one moved onto another is the one its menu deletes, and the fog revealed over the first leaves the
// resting dice drawn. A player who joins the campaign played alone is refused, also with the password the
// game master then sets for it. Then the campaign is hosted (the game master's chat says where players
// join), the player joins by host:port with that password (after one refused try that keeps what she
// typed) and makes a character, a second player joins, the map is shared from its list and the player
// sees the revealed token, then the one the game master moves into the revealed area; the game master
// deletes a token from its own menu, throws the resting d20 into the chat (it reports and goes back to its
// place), and the player's "/roll 2d6+1" reaches both chats. Last the game master shares a map larger than
// the player's screen becomes: it fits the player's screen with its close button in reach. A second
// scenario raises a script error, closes the console and sees the desktop draw again. Another finds the
// game port taken by another program: Host and Play alone open nothing and the launcher says why.
#include "support/QuillmoorProcess.h"
#include "support/RenderFixtures.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

namespace
{
// The map window's reveal tool, the map list's first link (dragged into the chat to share the map), a
// free point of the chat's log beside the map list, the chat's entry line and a point of its log where a
// thrown die lands.
constexpr SPoint kToolReveal{662, 140};
constexpr SPoint kMapListFirstLink{372, 169};
constexpr SPoint kChatLogFree{44, 200};
constexpr SPoint kChatEntry{100, 421};
constexpr SPoint kChatLog{190, 250};
// The token bag's search field, which narrows its pictures to those whose path holds the text.
constexpr SPoint kBagSearch{590, 139};
// The last circle of a poll that is the newest line of the chat, and the step between circles.
constexpr SPoint kPollLastCircle{344, 380};
constexpr int kPollCircle = 24;
// A radial menu's diagonal slots.
constexpr int kRadialDiagonal = 57;
// A hot key of the bar along the bottom.
constexpr SPoint kHotKey{40, 740};

// A window of the sidebar: its button, its class, and where it opens (left, top, width); its close button
// lies 30 units in from its right edge and 28 down.
struct SSidebarWindow
{
    SPoint button;
    const char* windowClass;
    int left;
    int top;
    int width;
};
const SSidebarWindow kSidebarWindows[] = {
    {kSidebarCharacters, "charlist", 392, 24, 360},
    {kSidebarMaps, "imagelist", 80, 80, 360},
    {kSidebarTokens, "tokenbag", 420, 60, 340},
    {kSidebarModules, "modulelist", 420, 60, 520},
};
SPoint closeButton(int left, int top, int width)
{
    return {left + width - 30, top + 28};
}
// A new character's sheet (560 x 620) opens centred; a second one a step of 28 down and right.
constexpr SPoint kFirstSheet{232, 74};
// The sheet's portrait, which opens the portrait chooser.
constexpr SPoint kSheetPortrait{304, 146};
constexpr int kSheetWidth = 560;
constexpr int kCascadeStep = 28;
// The map window (720 x 560 at 152, 104).
constexpr SPoint kMapWindow{152, 104};
constexpr int kMapWidth = 720;

// A face of the dark red dice, rather than a number on it.
bool isDie(uint32_t rgb)
{
    return (rgb >> 16) > 0x40 && (rgb >> 16) > 2 * (rgb & 0xff);
}

// Waits for the resting d20 at its place. A die comes to rest on any face, so one point may fall on that
// face's number: the die's red at any of a few points across it counts.
testing::AssertionResult waitForRestingD20(CXInputDriver& input, int seconds)
{
    return waitForStep(
        "the d20 at rest in its place",
        [&]
        {
            for (const SPoint& probe :
                 {SPoint{kRestingD20.x - 10, kRestingD20.y}, SPoint{kRestingD20.x, kRestingD20.y + 12},
                  SPoint{kRestingD20.x + 10, kRestingD20.y - 8}})
                if (isDie(input.pixelAt(probe.x, probe.y)))
                    return true;
            return false;
        },
        seconds);
}

// Whether Riverford's grass shows somewhere in the screen's rectangle (sampled every 8 units).
bool showsGrass(CXInputDriver& input, SPoint topLeft, SPoint bottomRight)
{
    for (int y = topLeft.y; y < bottomRight.y; y += 8)
        for (int x = std::max(0, topLeft.x); x < bottomRight.x; x += 8)
            if (isGrass(input.pixelAt(x, y)))
                return true;
    return false;
}

uint32_t greyPixel(int, int)
{
    return 0xff808080u;
}

uint32_t purplePixel(int, int)
{
    return 0xff8020c0u;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A tooltip the program showed, as its test trace tells it: where (desktop units) and its first line.
struct STooltipSeen
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    std::string text;

    bool covers(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool overlapsRows(int from, int to) const { return top < to && bottom > from; }
};

std::vector<STooltipSeen> tooltipsShown(const std::string& tracePath)
{
    std::vector<STooltipSeen> shown;
    std::istringstream lines(readFileBytes(tracePath));
    for (std::string line; std::getline(lines, line);)
    {
        STooltipSeen seen;
        int used = 0;
        if (std::sscanf(line.c_str(), "tooltip shown %d,%d,%d,%d %n", &seen.left, &seen.top, &seen.right,
                        &seen.bottom, &used) == 4 &&
            used > 0)
        {
            seen.text = line.substr(size_t(used));
            shown.push_back(seen);
        }
    }
    return shown;
}

std::ostream& operator<<(std::ostream& out, const STooltipSeen& seen)
{
    return out << "\"" << seen.text << "\" at " << seen.left << "," << seen.top << "," << seen.right << ","
               << seen.bottom;
}

struct SSeat
{
    std::string name;
    CXvfbServer server;
    CXInputDriver input;
    CTempDir home;
    size_t process = 0;

    std::string log() const { return readConsoleLog(home); }
    std::vector<STooltipSeen> tooltips() const { return tooltipsShown(testTracePath(home)); }
    std::string chatTrace() const { return home.file("chat-seen.html"); }
    std::string chatSeen() const { return readFileBytes(chatTrace()); }
};

// On the seat's launcher: Wayfarer, a new campaign of the name with Riverford in its images folder, chosen,
// and the seat's name typed; the campaign's folder. Play alone or Host starts it.
std::string newCampaignWithRiverford(SSeat& seat, const std::string& campaignName)
{
    seat.input.click(kLauncherFirstRuleset.x, kLauncherFirstRuleset.y);
    typeInto(seat.input, kLauncherNewCampaignName, campaignName);
    seat.input.click(kLauncherNewCampaign.x, kLauncherNewCampaign.y);
    EXPECT_TRUE(
        seat.input.waitForPixel(kLauncherFirstCampaign.x - 100, kLauncherFirstCampaign.y, isChosenRow, 30));
    const std::string campaign = quillmoorDataDir(seat.home) + "campaigns/" + campaignName + "/";
    std::filesystem::create_directories(campaign + "images");
    std::filesystem::copy_file(testDataPath("build:mapart/maps/Riverford.png"),
                               campaign + "images/Riverford.png");
    typeInto(seat.input, kLauncherUsername, seat.name);
    return campaign;
}

class NewcomerScenarioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
    }

    void addSeat(SSeat& seat, const std::string& name, int width = kScreenWidth, int height = kScreenHeight)
    {
        seat.name = name;
        ASSERT_TRUE(seat.server.start(width, height));
        ASSERT_TRUE(seat.input.open(seat.server.display())) << "no XTEST on " << seat.server.display();
        std::filesystem::create_directories(quillmoorDataDir(seat.home) + "rulesets");
        std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                                   quillmoorDataDir(seat.home) + "rulesets/Wayfarer.pak");
    }

    // Marta's program on a screen of its own, with a new campaign of the name, Riverford in its images
    // folder, played alone; the campaign's folder. A failure on the way is the test's.
    std::string martaPlaysAloneOnRiverford(SSeat& seat, const std::string& campaignName)
    {
        addSeat(seat, "Marta");
        if (HasFatalFailure())
            return {};
        startProgram(seat, freeLoopbackPort());
        if (HasFatalFailure())
            return {};
        const std::string campaign = newCampaignWithRiverford(seat, campaignName);
        seat.input.click(kLauncherPlayAlone.x, kLauncherPlayAlone.y);
        EXPECT_TRUE(waitForWayfarerDesktop(seat.input));
        return campaign;
    }

    // The seat's program with the real launcher, listening on the port when it hosts.
    void startProgram(SSeat& seat, int port)
    {
        SQuillmoorOptions options;
        options.name = seat.name;
        options.env.push_back("DISPLAY=" + seat.server.display());
        options.env.push_back("QM_TEST_CHAT_TRACE=" + seat.chatTrace());
        options.args = {"-p" + std::to_string(port)};
        options.outputFile = seat.home.file("output.txt");
        const int index = m_group.start(quillmoorProcess(seat.home, options));
        ASSERT_GE(index, 0);
        seat.process = size_t(index);
        ASSERT_TRUE(seat.input.attachToProcess(m_group.pid(seat.process), 60))
            << "no window for " << seat.name;
        ASSERT_TRUE(waitForLauncher(seat.input)) << seat.name;
    }

    // Clicks the window's X and waits until the program says that a window of the class closed.
    static testing::AssertionResult closeByX(SSeat& seat, SPoint x, const std::string& windowClass)
    {
        const std::string line = "window closed " + windowClass;
        const int before = seat.input.traceCount(line);
        seat.input.click(x.x, x.y);
        return seat.input.waitForTrace(line, before, 30) << " (" << windowClass << " closed by its X)";
    }

    // Opens a radial menu with the right button and closes it again with a click on its hub.
    void openAndCloseMenu(SSeat& seat, SPoint at, const std::string& screenshot = "")
    {
        seat.input.click(at.x, at.y, 3);
        if (!screenshot.empty())
        {
            EXPECT_FALSE(keepScreenshot(seat.input, seat.home, screenshot).empty());
        }
        seat.input.click(at.x, at.y);
    }

    static SPoint onMap(SPoint point) { return {kMapOrigin.x + point.x, kMapOrigin.y + point.y}; }

    // Waits until the seat's program has ended: a failure unless it ended with 0 and its log holds no Warning
    // or Error but the connection closing as the others leave. The log is handed back.
    std::string expectEndedCleanly(SSeat& seat)
    {
        SProcessResult result = m_group.wait(seat.process, 120000);
        const std::string text = seat.log();
        EXPECT_EQ(result.status, 0) << seat.name << ": " << result.output << text;
        std::vector<std::string> problems = logProblems(text);
        // Leaving can reach a player as the host's connection closing. (A player's connection that closes,
        // refused or leaving, is a notice on the host.)
        std::erase_if(problems, [](const std::string& line)
                      { return contains(line, "Network Warning: Host connection closed"); });
        EXPECT_TRUE(problems.empty()) << seat.name << ": " << text;
        return text;
    }

    // Waits until the pixel of the player's screen is the host's at the same point.
    testing::AssertionResult playerShowsWhatHostShows(SSeat& host, SSeat& player, SPoint at, int seconds)
    {
        const uint32_t seen = host.input.pixelAt(at.x, at.y);
        return player.input.waitForPixel(
            at.x, at.y, [seen](uint32_t rgb) { return rgb == seen; }, seconds);
    }

    // Rests the pointer on a point, after a move from elsewhere, until a tooltip whose text begins with the
    // given text shows.
    static testing::AssertionResult waitForTooltip(SSeat& seat, SPoint at, const std::string& text,
                                                   STooltipSeen& seen, SPoint from = kDesktopFree)
    {
        const size_t before = seat.tooltips().size();
        seat.input.moveTo(from.x, from.y);
        seat.input.moveTo(at.x, at.y);
        return waitForStep(
            "the tooltip \"" + text + "\" on " + seat.name + "'s screen",
            [&]
            {
                const std::vector<STooltipSeen> shown = seat.tooltips();
                for (size_t i = before; i < shown.size(); ++i)
                    if (shown[i].text.rfind(text, 0) == 0)
                    {
                        seen = shown[i];
                        return true;
                    }
                return false;
            },
            20);
    }

    // The folders a user puts pictures into exist from the first start, before any campaign.
    static void expectPictureFolders(const SSeat& seat)
    {
        for (const char* folder : {"portraits", "tokens/host"})
            EXPECT_TRUE(std::filesystem::is_directory(quillmoorDataDir(seat.home) + folder)) << folder;
    }

    // On the launcher, with an error line shown: the password field's tooltip leaves its label and the
    // field readable, and the Join button's leaves the error line readable. (The launcher's rows, from its
    // definition: the password label at 298 to 320, the field to 354, the error line at 656 to 682.)
    static void expectLauncherTooltipsClearOfText(SSeat& seat)
    {
        STooltipSeen seen;
        ASSERT_TRUE(waitForTooltip(seat, kLauncherPassword, "The game's password", seen));
        EXPECT_FALSE(seen.overlapsRows(298, 354)) << seen << " covers the password's label or field";
        EXPECT_FALSE(keepScreenshot(seat.input, seat.home, "newcomer_password_tooltip.png").empty());
        ASSERT_TRUE(waitForTooltip(seat, kLauncherJoin, "Join the game", seen));
        EXPECT_FALSE(seen.overlapsRows(656, 682)) << seen << " covers the error line";
        EXPECT_FALSE(keepScreenshot(seat.input, seat.home, "newcomer_join_tooltip.png").empty());
    }

    // The map list's link opens the map: its tooltip ("Open the map") goes with the click and does not come
    // back over the map while the pointer rests where it was.
    static void openMapByItsLink(SSeat& seat)
    {
        STooltipSeen seen;
        ASSERT_TRUE(waitForTooltip(seat, kMapListFirstLink, "Open the map", seen));
        const int hidden = seat.input.traceCount("tooltip hidden");
        const int opened = seat.input.traceCount("window opened imagewindow");
        const size_t shown = seat.tooltips().size();
        seat.input.click(kMapListFirstLink.x, kMapListFirstLink.y);
        ASSERT_TRUE(seat.input.waitForTrace("window opened imagewindow", opened, 30));
        EXPECT_TRUE(seat.input.waitForTrace("tooltip hidden", hidden, 10))
            << "the tooltip went with the click";
        ASSERT_TRUE(waitForRiverford(seat.input, 30));
        EXPECT_EQ(seat.tooltips().size(), shown) << "a tooltip came back: " << seat.tooltips().back();
        EXPECT_FALSE(keepScreenshot(seat.input, seat.home, "newcomer_map_opened_by_link.png").empty());
    }

    // The sheet's portrait opens the chooser; with no pictures yet it names the folder they go into (a
    // screenshot shows it) and closes by its X. (The chooser, 320 x 280, opens centred.)
    static void expectEmptyPortraitChooser(SSeat& seat)
    {
        ASSERT_TRUE(openFromSidebar(seat.input, kSheetPortrait, "portraitselect"));
        EXPECT_TRUE(std::filesystem::is_empty(quillmoorDataDir(seat.home) + "portraits"));
        EXPECT_FALSE(keepScreenshot(seat.input, seat.home, "newcomer_portrait_chooser_empty.png").empty());
        ASSERT_TRUE(closeByX(seat, closeButton((kScreenWidth - 320) / 2, (kScreenHeight - 280) / 2, 320),
                             "portraitselect"));
    }

    // A roll's sum, last in its box at the chat's right edge, is drawn in dark ink, as its modifier is (a sum
    // in the modifier's font was drawn in faint grey).
    static void expectReadableSum(SSeat& seat)
    {
        const std::string before = seat.chatSeen();
        const auto rolled = std::count(before.begin(), before.end(), '[');
        typeInto(seat.input, kChatEntry, "/roll 1d6+1");
        ASSERT_TRUE(seat.input.pressKey("Return"));
        ASSERT_TRUE(waitForStep(
            "the roll in " + seat.name + "'s chat",
            [&]
            {
                const std::string seen = seat.chatSeen();
                return std::count(seen.begin(), seen.end(), '[') > rolled;
            },
            60));
        EXPECT_TRUE(waitForStep(
            "the roll's sum in dark ink",
            [&]
            {
                for (int y = 368; y < 392; ++y)
                    for (int x = 340; x < 357; ++x)
                    {
                        const uint32_t rgb = seat.input.pixelAt(x, y);
                        if (((rgb >> 16) & 0xff) < 0x70 && ((rgb >> 8) & 0xff) < 0x70 && (rgb & 0xff) < 0x70)
                            return true;
                    }
                return false;
            },
            20));
        EXPECT_FALSE(keepScreenshot(seat.input, seat.home, "newcomer_roll_sum.png").empty());
    }

    // A player's poll: her own circle's tooltip says what a click does; she votes, and the game master's
    // tooltip over her circle says how she voted. The poll is the newest line of the chat, its box at the
    // chat's right edge, the circles 24 apart in the order of the names, the last one nearest the edge.
    void expectPollExplained(SSeat& gm, SSeat& voter)
    {
        typeInto(voter.input, kChatEntry, "/vote Shall we rest?");
        ASSERT_TRUE(voter.input.pressKey("Return"));
        for (SSeat* seat : {&gm, &voter})
            ASSERT_TRUE(waitForStep(
                "the poll in " + seat->name + "'s chat",
                [&] { return contains(seat->chatSeen(), "Shall we rest?"); }, 30));
        STooltipSeen seen;
        ASSERT_TRUE(waitForTooltip(voter, kPollLastCircle, "Your vote: no vote yet. Click to vote: yes", seen,
                                   kChatLogFree));
        EXPECT_FALSE(keepScreenshot(voter.input, voter.home, "newcomer_poll_tooltip.png").empty());
        voter.input.click(kPollLastCircle.x, kPollLastCircle.y);
        ASSERT_TRUE(waitForLogLine(m_group, gm.process, gm.home, "'" + voter.name + "' votes 1", 30));
        // The game master's poll lists every connected player: Ann before Bob.
        const SPoint annCircle{kPollLastCircle.x - kPollCircle, kPollLastCircle.y};
        ASSERT_TRUE(waitForTooltip(gm, annCircle, voter.name + ": yes", seen, kChatLogFree));
        EXPECT_FALSE(keepScreenshot(gm.input, gm.home, "newcomer_poll_gm.png").empty());
        gm.input.moveTo(kDesktopFree.x, kDesktopFree.y);
    }

    CProcessGroup m_group;
};
} // namespace

TEST_F(NewcomerScenarioTest, FirstHourAloneThenHostedWithAPlayer)
{
    SSeat host;
    SSeat player;
    SSeat bob;
    addSeat(host, "Marta");
    ASSERT_FALSE(HasFatalFailure());
    const int port = freeLoopbackPort();
    startProgram(host, port);
    ASSERT_FALSE(HasFatalFailure());
    expectPictureFolders(host);

    // A new campaign with the sample map in its images folder, played alone.
    const std::string campaign = newCampaignWithRiverford(host, "First Hour");
    ASSERT_FALSE(HasFailure());
    host.input.click(kLauncherPlayAlone.x, kLauncherPlayAlone.y);
    ASSERT_TRUE(waitForWayfarerDesktop(host.input));
    ASSERT_TRUE(waitForRestingD20(host.input, 30));

    // Every window of the sidebar opens from its button and closes by its X.
    for (const SSidebarWindow& window : kSidebarWindows)
    {
        ASSERT_TRUE(openFromSidebar(host.input, window.button, window.windowClass)) << window.windowClass;
        ASSERT_TRUE(closeByX(host, closeButton(window.left, window.top, window.width), window.windowClass));
    }
    // Two new characters: the second sheet opens a step down and right of the first, where the first
    // leaves slate; both close by their X.
    const SPoint besideFirst{kFirstSheet.x + kSheetWidth + kCascadeStep / 2, 400};
    ASSERT_TRUE(openFromSidebar(host.input, kSidebarNewCharacter, "charsheet"));
    EXPECT_TRUE(isSlate(host.input.pixelAt(besideFirst.x, besideFirst.y)));
    ASSERT_TRUE(openFromSidebar(host.input, kSidebarNewCharacter, "charsheet"));
    EXPECT_TRUE(host.input.waitForPixel(
        besideFirst.x, besideFirst.y, [](uint32_t rgb) { return !isSlate(rgb); }, 20))
        << "the second sheet lies over the first";
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_two_sheets.png").empty());
    ASSERT_TRUE(closeByX(host,
                         closeButton(kFirstSheet.x + kCascadeStep, kFirstSheet.y + kCascadeStep, kSheetWidth),
                         "charsheet"));
    ASSERT_TRUE(closeByX(host, closeButton(kFirstSheet.x, kFirstSheet.y, kSheetWidth), "charsheet"));

    // The sidebar's button closes the window it opened when that window is on top; with another window
    // over it, the first press brings it to the front and the second closes it.
    ASSERT_TRUE(openFromSidebar(host.input, kSidebarCharacters, "charlist"));
    ASSERT_TRUE(closeByX(host, kSidebarCharacters, "charlist")) << "the sidebar's button toggles";
    ASSERT_TRUE(openFromSidebar(host.input, kSidebarCharacters, "charlist"));
    ASSERT_TRUE(openFromSidebar(host.input, kSidebarMaps, "imagelist"));
    host.input.click(kSidebarCharacters.x, kSidebarCharacters.y);
    ASSERT_TRUE(closeByX(host, kSidebarCharacters, "charlist"));
    // The map list is moved by its title and back (the desktop keeps where a window was last closed); the
    // resting dice stay where they lie through all of it.
    dragOnScreen(host.input, {160, 100}, {220, 140});
    EXPECT_TRUE(waitForRestingD20(host.input, 20));
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_dice_tray.png").empty());
    dragOnScreen(host.input, {220, 140}, {160, 100});
    ASSERT_TRUE(closeByX(host, closeButton(80, 80, 360), "imagelist"));

    // The radial menus of the desktop, the chat, a window, a resting die and a hot key.
    openAndCloseMenu(host, kDesktopFree, "newcomer_menu_desktop.png");
    openAndCloseMenu(host, kChatLog);
    openAndCloseMenu(host, {kRestingD20.x, kRestingD20.y}, "newcomer_menu_die.png");
    openAndCloseMenu(host, kHotKey);

    // The sample map; two tokens of the ruleset's bag go onto it, and the fog is revealed over the first.
    ASSERT_TRUE(openFromSidebar(host.input, kSidebarMaps, "imagelist"));
    openMapByItsLink(host);
    ASSERT_FALSE(HasFatalFailure());
    openAndCloseMenu(host, {kMapWindow.x + 200, kMapWindow.y + 20});
    openAndCloseMenu(host, kMapMenu, "newcomer_menu_map.png");
    // The label of the item under the pointer ("Selection Modes", down-left) shows in its box at the hub and
    // fits between the icons left and right of it: the map still shows just inside those icons.
    {
        const SPoint inLabel{kMapMenu.x - 30, kMapMenu.y};
        const SPoint besideLeft{kMapMenu.x - 58, kMapMenu.y};
        const SPoint besideRight{kMapMenu.x + 58, kMapMenu.y};
        const uint32_t mapInLabel = host.input.pixelAt(inLabel.x, inLabel.y);
        const uint32_t mapLeft = host.input.pixelAt(besideLeft.x, besideLeft.y);
        const uint32_t mapRight = host.input.pixelAt(besideRight.x, besideRight.y);
        host.input.click(kMapMenu.x, kMapMenu.y, 3);
        host.input.moveTo(kMapMenu.x - kRadialDiagonal, kMapMenu.y + kRadialDiagonal);
        EXPECT_TRUE(host.input.waitForPixel(
            inLabel.x, inLabel.y, [&](uint32_t rgb) { return rgb != mapInLabel; }, 20))
            << "the label's box";
        EXPECT_EQ(host.input.pixelAt(besideLeft.x, besideLeft.y), mapLeft)
            << "the label reaches the left icon";
        EXPECT_EQ(host.input.pixelAt(besideRight.x, besideRight.y), mapRight)
            << "the label reaches the right icon";
        EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_menu_label.png").empty());
        host.input.click(kMapMenu.x, kMapMenu.y);
    }
    const SPoint first = onMap({100, 300});
    const SPoint second = onMap({220, 420});
    ASSERT_TRUE(openFromSidebar(host.input, kSidebarTokens, "tokenbag"));
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_token_bag_folders.png").empty());
    for (int i = 0; i < 2; ++i)
        host.input.doubleClick(kBagFirstCell.x, kBagFirstCell.y);
    // A picture's tooltip names it without its file's extension.
    {
        STooltipSeen seen;
        EXPECT_TRUE(waitForTooltip(host, kBagFirstCell, "", seen, {kBagFirstCell.x, kBagFirstCell.y + 40}));
        EXPECT_FALSE(seen.text.empty());
        EXPECT_EQ(seen.text.find(".png"), std::string::npos) << seen;
    }
    const uint32_t groundFirst = host.input.pixelAt(first.x, first.y);
    const uint32_t groundSecond = host.input.pixelAt(second.x, second.y);
    dragOnScreen(host.input, kBagFirstCell, first);
    dragOnScreen(host.input, {kBagFirstCell.x + kBagCell, kBagFirstCell.y}, second);
    EXPECT_TRUE(host.input.waitForPixel(
        first.x, first.y, [&](uint32_t rgb) { return rgb != groundFirst; }, 20));
    EXPECT_TRUE(host.input.waitForPixel(
        second.x, second.y, [&](uint32_t rgb) { return rgb != groundSecond; }, 20));
    // A third token, moved onto the first, lies over it; its menu deletes it, not the one underneath.
    const SPoint spare = onMap({40, 400});
    const uint32_t groundSpare = host.input.pixelAt(spare.x, spare.y);
    dragOnScreen(host.input, {kBagFirstCell.x + 2 * kBagCell, kBagFirstCell.y}, spare);
    EXPECT_TRUE(host.input.waitForPixel(
        spare.x, spare.y, [&](uint32_t rgb) { return rgb != groundSpare; }, 20));
    ASSERT_TRUE(closeByX(host, closeButton(420, 60, 340), "tokenbag"));
    const uint32_t firstSeen = host.input.pixelAt(first.x, first.y);
    dragOnScreen(host.input, spare, first);
    EXPECT_TRUE(host.input.waitForPixel(
        spare.x, spare.y, [&](uint32_t rgb) { return rgb == groundSpare; }, 20))
        << "the third token left its place";
    EXPECT_TRUE(host.input.waitForPixel(
        first.x, first.y, [&](uint32_t rgb) { return rgb != firstSeen; }, 20))
        << "the third token over the first";
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_tokens_stacked.png").empty());
    host.input.click(first.x, first.y, 3);
    host.input.click(first.x, first.y - kRadialRadius);
    host.input.click(first.x - kRadialRadius, first.y - kRadialRadius);
    EXPECT_TRUE(host.input.waitForPixel(
        first.x, first.y, [&](uint32_t rgb) { return rgb == firstSeen; }, 20))
        << "the token on top was deleted and the first shows again";
    openAndCloseMenu(host, first, "newcomer_menu_token.png");
    // A drag in the map (the fog revealed over the first token) leaves the resting dice drawn.
    host.input.click(kToolReveal.x, kToolReveal.y);
    dragOnScreen(host.input, onMap({10, 240}), onMap({140, 340}));
    host.input.click(kToolReveal.x, kToolReveal.y);
    EXPECT_TRUE(waitForRestingD20(host.input, 20)) << "after a drag in the map";
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_alone_fog.png").empty());

    // Playing alone is private. A player's program (her own would listen on another port) joins by host
    // and port and is refused; so it is with the password the game master then sets for the campaign,
    // which "campaign.xml" keeps for the next time it is hosted. Her launcher says why each time.
    addSeat(player, "Ann");
    ASSERT_FALSE(HasFatalFailure());
    startProgram(player, freeLoopbackPort());
    ASSERT_FALSE(HasFatalFailure());
    const std::string hostAddress = "127.0.0.1:" + std::to_string(port);
    typeInto(player.input, kLauncherUsername, "Ann");
    typeInto(player.input, kLauncherAddress, hostAddress);
    player.input.click(kLauncherJoin.x, kLauncherJoin.y);
    const std::string playedAlone =
        "Launcher: The game at " + hostAddress + " is played alone: nobody can join it";
    ASSERT_TRUE(waitForLogLine(m_group, player.process, player.home, playedAlone, 60));
    typeInto(host.input, kChatEntry, "/password secret");
    ASSERT_TRUE(host.input.pressKey("Return"));
    ASSERT_TRUE(waitForStep(
        "the password confirmed", [&] { return contains(host.chatSeen(), "Campaign password: ON"); }, 30));
    EXPECT_FALSE(contains(host.chatSeen(), "secret")) << host.chatSeen();
    EXPECT_TRUE(contains(readFileBytes(campaign + "campaign.xml"), "<password>secret</password>"));
    typeInto(player.input, kLauncherPassword, "secret");
    player.input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(waitForStep(
        "the second refusal of the game played alone",
        [&]
        {
            const std::string log = player.log();
            return log.find(playedAlone) != log.rfind(playedAlone);
        },
        60));
    EXPECT_FALSE(contains(player.log(), "The host refused the password")) << "no password can open it";
    EXPECT_FALSE(contains(host.chatSeen(), "'Ann' connected"));

    // Back to the launcher; the same campaign is hosted, and the game master's chat tells where players
    // join (only loopback is up here).
    returnToLauncher(host.input);
    ASSERT_TRUE(waitForLauncher(host.input));
    chooseFirstCampaign(host.input);
    host.input.click(kLauncherHost.x, kLauncherHost.y);
    ASSERT_TRUE(waitForLogLine(m_group, host.process, host.home, "Host session started", 60));
    ASSERT_TRUE(waitForWayfarerDesktop(host.input));
    EXPECT_TRUE(waitForStep(
        "the address players join in the game master's chat",
        [&] {
            return contains(host.chatSeen(),
                            "Players join this game at " + hostAddress + " (on this computer only");
        },
        30))
        << host.chatSeen();
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_host_address.png").empty());

    // A password one letter short is refused and stays typed (hidden); the missing letter added, she joins.
    typeInto(player.input, kLauncherPassword, "secre");
    player.input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(waitForStep(
        "the second refusal on the player's launcher",
        [&]
        {
            // The refusals of the game played alone said that; this is the first refusal of a password.
            return contains(player.log(), "Launcher: The host refused the password at " + hostAddress);
        },
        60));
    EXPECT_FALSE(keepScreenshot(player.input, player.home, "newcomer_password_refused.png").empty());
    expectLauncherTooltipsClearOfText(player);
    ASSERT_FALSE(HasFatalFailure());
    player.input.click(kLauncherPassword.x, kLauncherPassword.y);
    ASSERT_TRUE(player.input.pressKey("End"));
    ASSERT_TRUE(player.input.typeText("t"));
    player.input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(waitForWayfarerDesktop(player.input, 120)) << player.log();
    EXPECT_TRUE(waitForStep(
        "whose game she joined, in the player's chat",
        [&]
        {
            return contains(player.chatSeen(),
                            "You joined the game 'First Hour' at " + hostAddress + " (Wayfarer).");
        },
        30))
        << player.chatSeen();
    EXPECT_FALSE(contains(player.log(), "secret")) << player.log();
    EXPECT_FALSE(contains(host.log(), "secret")) << host.log();

    // She makes a character: the host makes the record and hands it to her, and her sheet takes its name.
    ASSERT_TRUE(openFromSidebar(player.input, kSidebarNewCharacter, "charsheet"));
    ASSERT_TRUE(player.input.waitForPixel(kSheetName.x, kSheetName.y, isParchment, 30));
    // Before her character has a name she greets the table, and both chats show it.
    typeInto(player.input, kChatEntry, "Hello before my name");
    ASSERT_TRUE(player.input.pressKey("Return"));
    for (SSeat* seat : {&host, &player})
        EXPECT_TRUE(waitForStep(
            "the greeting in " + seat->name + "'s chat",
            [&] { return contains(seat->chatSeen(), "Hello before my name"); }, 30));
    typeInto(player.input, kSheetName, "Ilsa Vane");
    ASSERT_TRUE(player.input.pressKey("Return"));
    expectEmptyPortraitChooser(player);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(closeByX(player, closeButton(kFirstSheet.x, kFirstSheet.y, kSheetWidth), "charsheet"));

    // A second player joins with the password before the map is shared with both.
    addSeat(bob, "Bob");
    ASSERT_FALSE(HasFatalFailure());
    startProgram(bob, freeLoopbackPort());
    ASSERT_FALSE(HasFatalFailure());
    typeInto(bob.input, kLauncherUsername, "Bob");
    typeInto(bob.input, kLauncherAddress, hostAddress);
    typeInto(bob.input, kLauncherPassword, "secret");
    bob.input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(waitForWayfarerDesktop(bob.input, 120)) << bob.log();

    // The game master shares the map from the list without opening it; the player opens it and sees the
    // token in the revealed area as the game master does once he opens it too.
    ASSERT_TRUE(openFromSidebar(host.input, kSidebarMaps, "imagelist"));
    dragOnScreen(host.input, kMapListFirstLink, kChatLogFree);
    ASSERT_TRUE(waitForStep(
        "the shared map in the player's chat", [&] { return contains(player.chatSeen(), "Riverford"); }, 30));
    ASSERT_TRUE(openFromSidebar(player.input, kSidebarMaps, "imagelist"));
    ASSERT_TRUE(openFirstMap(player.input, 60));
    ASSERT_TRUE(openFirstMap(host.input, 30));
    EXPECT_TRUE(host.input.waitForPixel(
        first.x, first.y, [&](uint32_t rgb) { return rgb != groundFirst; }, 20));
    EXPECT_TRUE(playerShowsWhatHostShows(host, player, first, 60)) << "the token placed alone, revealed";
    EXPECT_FALSE(keepScreenshot(player.input, player.home, "newcomer_player_map.png").empty());

    // A large picture put into the host's token folder while the program runs: back in the program, the
    // bag shows it (narrowed to it by its name), and dropped on the map it fits a grid square.
    writeFileMakingFolders(quillmoorDataDir(host.home) + "tokens/host/bigpicture.png",
                           makePng(1200, 1200, purplePixel));
    host.input.leaveAndReturn();
    ASSERT_TRUE(openFromSidebar(host.input, kSidebarTokens, "tokenbag"));
    typeInto(host.input, kBagSearch, "bigpicture");
    const SPoint bigSpot = onMap({100, 450});
    const SPoint besideBig{bigSpot.x - 40, bigSpot.y - 40};
    const uint32_t groundBeside = host.input.pixelAt(besideBig.x, besideBig.y);
    const uint32_t groundBig = host.input.pixelAt(bigSpot.x, bigSpot.y);
    dragOnScreen(host.input, kBagFirstCell, bigSpot);
    EXPECT_TRUE(host.input.waitForPixel(
        bigSpot.x, bigSpot.y, [&](uint32_t rgb) { return rgb != groundBig; }, 30))
        << "the picture's token on the map";
    host.input.moveTo(kDesktopFree.x, kDesktopFree.y);
    EXPECT_TRUE(host.input.waitForPixel(
        besideBig.x, besideBig.y, [&](uint32_t rgb) { return rgb == groundBeside; }, 30))
        << "the token fits a grid square";
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_big_picture_token.png").empty());
    ASSERT_TRUE(closeByX(host, closeButton(420, 60, 340), "tokenbag"));

    // The game master moves the second token into the revealed area; the player sees it arrive.
    // (The game master's copy of the token shows its selection; the player's shows the token alone.)
    const SPoint moved = onMap({50, 270});
    const uint32_t groundMoved = player.input.pixelAt(moved.x, moved.y);
    dragOnScreen(host.input, second, moved);
    EXPECT_TRUE(player.input.waitForPixel(
        moved.x, moved.y, [&](uint32_t rgb) { return rgb != groundMoved; }, 60))
        << "the token moved into the revealed area";
    EXPECT_FALSE(keepScreenshot(player.input, player.home, "newcomer_player_token_moved.png").empty());

    // The first token's menu: "Delete Token" (up), then "Confirm Delete" (its left); it leaves the player's
    // map.
    const uint32_t tokenSeen = player.input.pixelAt(first.x, first.y);
    host.input.click(first.x, first.y, 3);
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_token_menu.png").empty());
    host.input.click(first.x, first.y - kRadialRadius);
    host.input.click(first.x - kRadialRadius, first.y - kRadialRadius);
    EXPECT_TRUE(player.input.waitForPixel(
        first.x, first.y, [&](uint32_t rgb) { return rgb != tokenSeen; }, 30))
        << "the deleted token left the player's map";
    ASSERT_TRUE(closeByX(host, closeButton(kMapWindow.x, kMapWindow.y, kMapWidth), "imagewindow"));
    ASSERT_TRUE(closeByX(host, closeButton(80, 80, 360), "imagelist"));

    // The resting d20 thrown into the chat: it leaves its place, reports in both chats and goes back.
    host.input.moveTo(kRestingD20.x, kRestingD20.y);
    host.input.pressButton(1);
    for (int step = 1; step <= 20; ++step)
    {
        // The pace of a hand's move, not a wait for the program.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        host.input.moveTo(kRestingD20.x + (kChatLog.x - kRestingD20.x) * step / 20,
                          kRestingD20.y + (kChatLog.y - kRestingD20.y) * step / 20);
    }
    host.input.releaseButton(1);
    EXPECT_TRUE(host.input.waitForPixel(kRestingD20.x - 10, kRestingD20.y, isSlate, 20))
        << "the d20 left its place";
    for (SSeat* seat : {&host, &player})
    {
        EXPECT_TRUE(waitForStep(
            "the d20's result in " + seat->name + "'s chat",
            [&] { return contains(seat->chatSeen(), "[1d20 = "); }, 60));
    }
    EXPECT_TRUE(waitForRestingD20(host.input, 60)) << "the d20 is back";
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_die_back.png").empty());

    // The player's "/roll 2d6+1" reaches both chats.
    typeInto(player.input, kChatEntry, "/roll 2d6+1");
    ASSERT_TRUE(player.input.pressKey("Return"));
    const std::regex rolled(R"(\[2d6\+1 = \d+\])");
    for (SSeat* seat : {&host, &player})
    {
        EXPECT_TRUE(waitForStep(
            "the roll in " + seat->name + "'s chat",
            [&] { return std::regex_search(seat->chatSeen(), rolled); }, 60))
            << seat->chatSeen();
    }
    EXPECT_FALSE(keepScreenshot(player.input, player.home, "newcomer_player_roll.png").empty());

    // The game master makes the map larger (the Control key and a drag) and shares it from its menu; the
    // player's screen then becomes smaller than it: the map shrinks onto it with its close button in reach.
    // Shared again to the smaller screen, it opens inside it.
    ASSERT_TRUE(closeByX(player, closeButton(kMapWindow.x, kMapWindow.y, kMapWidth), "imagewindow"));
    ASSERT_TRUE(openFromSidebar(host.input, kSidebarMaps, "imagelist"));
    ASSERT_TRUE(openFirstMap(host.input, 30));
    const SPoint mapTitle{kMapWindow.x + 200, kMapWindow.y + 20};
    const SPoint larger{130, 100};
    ASSERT_TRUE(host.input.holdKey("Control_L", true));
    dragOnScreen(host.input, mapTitle, {mapTitle.x + larger.x, mapTitle.y + larger.y});
    ASSERT_TRUE(host.input.holdKey("Control_L", false));
    // Shared again to the smaller screen, which it would cover, it opens in the free desktop: from the
    // third of the chat it leaves in sight to the sidebar (at 724), from the top to the hot keys.
    const SPoint smallScreen{800, 600};
    const SPoint smallCloses[] = {closeButton(0, 0, smallScreen.x), closeButton(133, 0, 724 - 133)};
    for (int share = 0; share < 2; ++share)
    {
        const SPoint smallClose = smallCloses[share];
        const int opened = player.input.traceCount("window opened imagewindow");
        host.input.click(mapTitle.x, mapTitle.y, 3);
        host.input.click(mapTitle.x - kRadialRadius, mapTitle.y);
        ASSERT_TRUE(player.input.waitForTrace("window opened imagewindow", opened, 60)) << "share " << share;
        if (share == 0)
            player.input.resizeProgram(smallScreen.x, smallScreen.y);
        EXPECT_TRUE(player.input.waitForPixel(
            smallClose.x, smallClose.y, [](uint32_t rgb) { return !isSlate(rgb); }, 30))
            << "share " << share << ": the map's close button on the smaller screen";
        EXPECT_TRUE(waitForStep(
            "the revealed grass on the smaller screen",
            [&] {
                return showsGrass(player.input, {smallClose.x - 740, smallClose.y}, {smallClose.x, 560});
            },
            30))
            << "share " << share;
        EXPECT_FALSE(keepScreenshot(player.input, player.home,
                                    share == 0 ? "newcomer_player_screen_shrank.png"
                                               : "newcomer_player_small_screen_share.png")
                         .empty());
        ASSERT_TRUE(closeByX(player, smallClose, "imagewindow")) << "share " << share;
    }
    player.input.resizeProgram(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(closeByX(host, closeButton(kMapWindow.x, kMapWindow.y, kMapWidth + larger.x), "imagewindow"));
    ASSERT_TRUE(closeByX(host, closeButton(80, 80, 360), "imagelist"));

    // With the chat in view, the player's roll shows its sum in dark ink, and her poll explains its circles.
    ASSERT_TRUE(closeByX(player, closeButton(80, 80, 360), "imagelist"));
    expectReadableSum(player);
    expectPollExplained(host, player);
    ASSERT_FALSE(HasFatalFailure());

    // All leave.
    returnToLauncher(host.input);
    for (SSeat* seat : {&host, &player, &bob})
    {
        ASSERT_TRUE(waitForLauncher(seat->input)) << seat->name;
        seat->input.click(kLauncherExit.x, kLauncherExit.y);
    }
    for (SSeat* seat : {&host, &player, &bob})
    {
        const std::string text = expectEndedCleanly(*seat);
        EXPECT_FALSE(contains(text, "Could not find menu icon")) << text;
        EXPECT_FALSE(contains(text, "Script Error")) << text;
        // Wayfarer and the launcher name installed faces, without font files.
        EXPECT_FALSE(contains(text, "Could not load font file")) << text;
    }
}

// A script error opens the console over the desktop; Escape in the console closes it, and the desktop
// draws again where the console lay and answers the pointer (the sidebar's tooltip), without a window
// manager to ask for it.
TEST_F(NewcomerScenarioTest, TheDesktopDrawsAgainAfterTheConsoleCloses)
{
    SSeat seat;
    addSeat(seat, "Marta");
    ASSERT_FALSE(HasFatalFailure());
    installTestContent(seat.home, "ruleset_wayfarer_fault", "rulesets/Faultfarer");
    writeFileMakingFolders(quillmoorDataDir(seat.home) + "rulesets/Faultfarer/logo.png",
                           makePng(64, 64, greyPixel));
    startProgram(seat, freeLoopbackPort());
    ASSERT_FALSE(HasFatalFailure());
    // The test's ruleset is listed first.
    seat.input.click(kLauncherFirstRuleset.x, kLauncherFirstRuleset.y);
    typeInto(seat.input, kLauncherNewCampaignName, "Faults");
    seat.input.click(kLauncherNewCampaign.x, kLauncherNewCampaign.y);
    ASSERT_TRUE(
        seat.input.waitForPixel(kLauncherFirstCampaign.x - 100, kLauncherFirstCampaign.y, isChosenRow, 30));
    seat.input.click(kLauncherPlayAlone.x, kLauncherPlayAlone.y);
    ASSERT_TRUE(waitForWayfarerDesktop(seat.input)) << seat.log();

    // A point of the free desktop that the console (opened at the screen's top left) covers.
    const SPoint underConsole{500, 300};
    ASSERT_TRUE(isSlate(seat.input.pixelAt(underConsole.x, underConsole.y)));
    typeInto(seat.input, kChatEntry, "/fault");
    ASSERT_TRUE(seat.input.pressKey("Return"));
    ASSERT_TRUE(waitForLogLine(m_group, seat.process, seat.home, "planted fault", 30));
    ASSERT_TRUE(seat.input.waitForPixel(
        underConsole.x, underConsole.y, [](uint32_t rgb) { return !isSlate(rgb); }, 30))
        << "the console over the desktop";
    ASSERT_TRUE(seat.input.focusWindowAt(underConsole.x, underConsole.y));
    ASSERT_TRUE(seat.input.pressKey("Escape"));
    seat.input.focusProgram();
    EXPECT_TRUE(seat.input.waitForPixel(underConsole.x, underConsole.y, isSlate, 30))
        << "the desktop drawn again where the console lay";
    EXPECT_TRUE(waitForWayfarerDesktop(seat.input, 30)) << "the sidebar's tooltip";
    EXPECT_FALSE(keepScreenshot(seat.input, seat.home, "newcomer_console_closed.png").empty());

    returnToLauncher(seat.input);
    ASSERT_TRUE(waitForLauncher(seat.input));
    seat.input.click(kLauncherExit.x, kLauncherExit.y);
    SProcessResult result = m_group.wait(seat.process, 120000);
    const std::string text = seat.log();
    EXPECT_EQ(result.status, 0) << result.output << text;
    std::vector<std::string> problems = logProblems(text);
    std::erase_if(problems, [](const std::string& line) { return contains(line, "planted fault"); });
    EXPECT_TRUE(problems.empty()) << text;
}

namespace
{
// Types a line into the chat's entry (at its left end, which the map list leaves free) and sends it.
void sayInChat(SSeat& seat, const std::string& text)
{
    typeInto(seat.input, {50, kChatEntry.y}, text);
    EXPECT_TRUE(seat.input.pressKey("Return"));
}

testing::AssertionResult waitForChatLine(SSeat& seat, const std::string& text, int seconds = 30)
{
    return waitForStep(
        "\"" + text + "\" in " + seat.name + "'s chat", [&] { return contains(seat.chatSeen(), text); },
        seconds);
}

// An entry of the chat trace with neither sender nor text (and no box after it).
bool hasEmptyChatLine(const std::string& chat)
{
    return std::regex_search(chat, std::regex(R"(<font color="#[0-9a-f]{6}"></font>(?!\s*\[))"));
}
} // namespace

// The map window is moved by its title, also by the game master who may rename the map: the drag moves it
// and leaves the name alone, and what is typed next goes to the chat. A double-click on the title renames
// the map; a click on the map or Enter keeps the new name and Escape puts the old one back, and each
// ends the renaming, so the next chat line stays a chat line.
TEST_F(NewcomerScenarioTest, TheMapIsDraggedByItsTitleAndRenamedOnPurpose)
{
    SSeat host;
    const std::string campaign = martaPlaysAloneOnRiverford(host, "Title Walk");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(openFromSidebar(host.input, kSidebarMaps, "imagelist"));
    ASSERT_TRUE(openFirstMap(host.input, 30));

    // The title (the map's name) dragged 60 down and right: the window's old top edge shows the desktop.
    const SPoint title{kMapWindow.x + 200, kMapWindow.y + 36};
    const SPoint step{60, 60};
    const SPoint oldTopEdge{kMapWindow.x + 300, kMapWindow.y + 10};
    ASSERT_FALSE(isSlate(host.input.pixelAt(oldTopEdge.x, oldTopEdge.y)));
    dragOnScreen(host.input, title, {title.x + step.x, title.y + step.y});
    EXPECT_TRUE(host.input.waitForPixel(oldTopEdge.x, oldTopEdge.y, isSlate, 20)) << "the map window moved";
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_map_title_dragged.png").empty());
    sayInChat(host, "hello from map");
    EXPECT_TRUE(waitForChatLine(host, "hello from map"));

    // Renamed on purpose: a double-click on the title, the new name typed over the old, then a click on the
    // map; the next line goes to the chat.
    const SPoint movedTitle{title.x + step.x, title.y + step.y};
    host.input.doubleClick(movedTitle.x, movedTitle.y);
    ASSERT_TRUE(host.input.typeText("Ford"));
    host.input.click(kMapOrigin.x + step.x + 200, kMapOrigin.y + step.y + 200);
    ASSERT_TRUE(host.input.typeText("after the rename"));
    ASSERT_TRUE(host.input.pressKey("Return"));
    EXPECT_TRUE(waitForChatLine(host, "after the rename"));
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_map_renamed.png").empty());

    // Renamed again, then Escape: the old name comes back (the title shows as it did) and the keys go to
    // the chat. (The title's text runs from 28 units in, 22 down, 28 high.)
    const SPoint titleFrom{kMapWindow.x + step.x + 28, kMapWindow.y + step.y + 24};
    auto titleShown = [&]
    {
        std::vector<uint32_t> pixels;
        for (int y = titleFrom.y; y < titleFrom.y + 24; y += 2)
            for (int x = titleFrom.x; x < titleFrom.x + 160; x += 2)
                pixels.push_back(host.input.pixelAt(x, y));
        return pixels;
    };
    const std::vector<uint32_t> fordShown = titleShown();
    host.input.doubleClick(movedTitle.x, movedTitle.y);
    ASSERT_TRUE(host.input.typeText("Z"));
    ASSERT_TRUE(waitForStep(
        "the new name typed", [&] { return titleShown() != fordShown; }, 20));
    ASSERT_TRUE(host.input.pressKey("Escape"));
    EXPECT_TRUE(waitForStep(
        "the old name back", [&] { return titleShown() == fordShown; }, 20));
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_map_rename_escaped.png").empty());
    ASSERT_TRUE(host.input.typeText("after the escape"));
    ASSERT_TRUE(host.input.pressKey("Return"));
    EXPECT_TRUE(waitForChatLine(host, "after the escape"));
    // Enter keeps a new name as a click on the map does.
    host.input.doubleClick(movedTitle.x, movedTitle.y);
    ASSERT_TRUE(host.input.typeText("Ferry"));
    ASSERT_TRUE(host.input.pressKey("Return"));
    EXPECT_TRUE(waitForStep(
        "the name kept", [&] { return titleShown() != fordShown; }, 20));
    ASSERT_TRUE(host.input.typeText("after the enter"));
    ASSERT_TRUE(host.input.pressKey("Return"));
    EXPECT_TRUE(waitForChatLine(host, "after the enter"));

    ASSERT_TRUE(
        closeByX(host, closeButton(kMapWindow.x + step.x, kMapWindow.y + step.y, kMapWidth), "imagewindow"));
    ASSERT_TRUE(leaveThroughLauncher(host.input, m_group, host.process, host.home));
    const std::string db = readFileBytes(campaign + "db.xml");
    EXPECT_TRUE(contains(db, "<name type=\"string\">Ferry</name>")) << db;
    EXPECT_FALSE(contains(db, "hello")) << db;
    EXPECT_FALSE(contains(db, "after the")) << db;
}

// A roll of four fudge dice shows on each die the sign it rolled, on a plain face; a token dragged from
// the bag and dropped on the chat says nothing there.
TEST_F(NewcomerScenarioTest, FudgeDiceShowTheirSignsAndABagTokenSaysNothingInTheChat)
{
    SSeat host;
    martaPlaysAloneOnRiverford(host, "Chat Walk");
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(openFromSidebar(host.input, kSidebarTokens, "tokenbag"));
    for (int i = 0; i < 2; ++i)
        host.input.doubleClick(kBagFirstCell.x, kBagFirstCell.y);
    dragOnScreen(host.input, kBagFirstCell, kChatLog);
    ASSERT_TRUE(closeByX(host, closeButton(420, 60, 340), "tokenbag"));
    sayInChat(host, "/roll 4dF");
    EXPECT_TRUE(waitForChatLine(host, "[4dF = ", 60)) << host.chatSeen();
    EXPECT_FALSE(hasEmptyChatLine(host.chatSeen())) << "the token dropped on the chat: " << host.chatSeen();
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_fudge_roll.png").empty());
    EXPECT_TRUE(leaveThroughLauncher(host.input, m_group, host.process, host.home));
}

namespace
{
// The ink of a bag's name in a cell of the token bag: the last run of rows, up from the cell's foot, that
// hold the name font's dark brown (a row without it parts the name from the picture above it), and its
// columns.
struct SNameInk
{
    int top = -1;
    int bottom = -1;
    int left = -1;
    int right = -1;
};

SNameInk nameInkOfCell(CXInputDriver& input, SPoint cellCentre)
{
    const int cellLeft = cellCentre.x - kBagCell / 2;
    const int cellTop = cellCentre.y - kBagCell / 2;
    auto inked = [&](int x, int y)
    {
        const uint32_t rgb = input.pixelAt(cellLeft + x, cellTop + y);
        const int r = int(rgb >> 16) & 0xff, g = int(rgb >> 8) & 0xff, b = int(rgb) & 0xff;
        // #2B2118 and its anti-aliased edges over the light window.
        return r < 0x80 && g < 0x80 && b < 0x80;
    };
    SNameInk ink;
    for (int y = kBagCell - 1; y >= kBagCell / 2; --y)
    {
        bool any = false;
        for (int x = 0; x < kBagCell; ++x)
        {
            if (!inked(x, y))
                continue;
            any = true;
            ink.left = ink.left < 0 ? x : std::min(ink.left, x);
            ink.right = std::max(ink.right, x + 1);
        }
        if (any)
        {
            ink.bottom = ink.bottom < 0 ? y + 1 : ink.bottom;
            ink.top = y;
        }
        else if (ink.bottom >= 0)
            break;
    }
    return ink;
}
} // namespace

// Regression: Wayfarer's bag "characters" showed as "charact...", then broken into "character" / "s". Each
// folder's name under its bag stands whole on one line inside its cell; "characters", wider than the cell
// in the bag's font, is shown a little smaller rather than broken.
TEST_F(NewcomerScenarioTest, TheTokenBagShowsEachFolderNameWholeInItsCell)
{
    SSeat host;
    martaPlaysAloneOnRiverford(host, "Bag Names");
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(openFromSidebar(host.input, kSidebarTokens, "tokenbag"));
    // The ruleset's bag holds the bags "characters" and "monsters", in that order.
    const SPoint characters = kBagFirstCell;
    const SPoint monsters{kBagFirstCell.x + kBagCell, kBagFirstCell.y};
    host.input.doubleClick(kBagFirstCell.x, kBagFirstCell.y);
    EXPECT_TRUE(waitForStep(
        "the bags' names drawn", [&] { return nameInkOfCell(host.input, monsters).top >= 0; }, 30));
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_token_bag_names.png").empty());
    const SNameInk longName = nameInkOfCell(host.input, characters);
    const SNameInk shortName = nameInkOfCell(host.input, monsters);
    ASSERT_GE(longName.top, 0) << "no name under the first bag";
    // One line each, of no more than the bag font's height (14), at the cell's foot and inside it.
    EXPECT_LE(longName.bottom - longName.top, 14) << "rows " << longName.top << ".." << longName.bottom;
    EXPECT_LE(shortName.bottom - shortName.top, 14) << "rows " << shortName.top << ".." << shortName.bottom;
    EXPECT_GT(longName.left, 0);
    EXPECT_LT(longName.right, kBagCell);
    // A word's width, not a piece of one.
    EXPECT_GE(longName.right - longName.left, 48) << longName.left << ".." << longName.right;
    EXPECT_TRUE(leaveThroughLauncher(host.input, m_group, host.process, host.home));
}

namespace
{
// Die-red pixels of the screen's rectangle, sampled every other pixel.
int diePixels(CXInputDriver& input, int left, int top, int right, int bottom)
{
    int count = 0;
    for (int y = top; y < bottom; y += 2)
        for (int x = left; x < right; x += 2)
            count += isDie(input.pixelAt(x, y)) ? 1 : 0;
    return count;
}

// Whether a die lies at the place: its red fills much of the square around it (a face's number covers
// some of it).
bool dieShowsAt(CXInputDriver& input, SPoint at)
{
    return diePixels(input, at.x - 10, at.y - 10, at.x + 10, at.y + 10) > 20;
}
} // namespace

// At the smallest size the window allows (800 x 600) the resting dice lie in the free corner above the
// hot-key bar, clear of each other; three dice taken from the d20's menu ("Roll 3") and carried to the
// window's edge stay inside it, and Escape puts them back.
TEST_F(NewcomerScenarioTest, TheDiceFitTheSmallestWindow)
{
    SSeat host;
    martaPlaysAloneOnRiverford(host, "Small Table");
    ASSERT_FALSE(HasFailure());
    const SPoint small{800, 600};
    host.input.resizeProgram(small.x, small.y);
    const SPoint d20{small.x - 44, small.y - 78};
    ASSERT_TRUE(waitForStep(
        "the d20 at rest in the smaller window", [&] { return dieShowsAt(host.input, d20); }, 30));
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_dice_800x600.png").empty());

    // A row of five with the d20 at its right end, two above its right end; no die's red between them. The
    // dice roll to their places, so the whole arrangement is waited for, not the first die seen at a place.
    const SPoint places[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {0, 1}, {1, 1}};
    std::string misplaced;
    const auto arranged = [&]
    {
        for (const SPoint& place : places)
        {
            const SPoint at{d20.x - place.x * kRestingDiceStep, d20.y - place.y * kRestingDiceStep};
            const std::string which =
                std::to_string(place.x) + " left and " + std::to_string(place.y) + " up";
            if (!dieShowsAt(host.input, at))
                misplaced = "no die " + which;
            else if (isDie(host.input.pixelAt(at.x - kRestingDiceStep / 2, at.y)))
                misplaced = "red left of the die " + which;
            else if (isDie(host.input.pixelAt(at.x, at.y - kRestingDiceStep / 2)))
                misplaced = "red above the die " + which;
            else
                continue;
            return false;
        }
        return true;
    };
    EXPECT_TRUE(waitForStep("the resting dice in their places", arranged, 30)) << misplaced;

    // "Roll 3" (up and right in the die's menu, which moves in from the corner with the pointer: its
    // items and their 32-unit icons reach 80 + 16 + 15 units from its middle).
    constexpr int kMenuReach = 111;
    const SPoint menu{std::min(d20.x, small.x - kMenuReach), std::min(d20.y, small.y - kMenuReach)};
    const std::string menuOpened =
        "radial menu opened at " + std::to_string(d20.x) + "," + std::to_string(d20.y);
    const int menus = host.input.traceCount(menuOpened);
    host.input.click(d20.x, d20.y, 3);
    ASSERT_TRUE(host.input.waitForTrace(menuOpened, menus, 30));
    host.input.click(menu.x + kRadialDiagonal, menu.y - kRadialDiagonal);
    // Beside the window's edge below the sidebar, above the resting dice. The held dice follow the pointer
    // there; they are looked at once they have come to it, and none may cross the edge.
    const SPoint edge{small.x - 2, 360};
    host.input.moveTo(edge.x - 40, edge.y);
    host.input.moveTo(edge.x, edge.y);
    int overEdge = 0;
    EXPECT_TRUE(waitForStep(
        "the held dice by the window's edge, inside it",
        [&]
        {
            overEdge = diePixels(host.input, small.x - 6, edge.y - 70, small.x, edge.y + 70);
            return diePixels(host.input, edge.x - 140, edge.y - 70, small.x, edge.y + 70) > 60 &&
                   overEdge == 0;
        },
        30))
        << overEdge << " die pixels over the window's edge";
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_held_dice_edge.png").empty());
    ASSERT_TRUE(host.input.pressKey("Escape"));
    EXPECT_TRUE(waitForStep(
        "the held dice let go",
        [&] { return diePixels(host.input, edge.x - 140, edge.y - 70, small.x, edge.y + 70) == 0; }, 30));
    EXPECT_TRUE(waitForStep(
        "the d20 back at rest", [&] { return dieShowsAt(host.input, d20); }, 30));
    host.input.resizeProgram(kScreenWidth, kScreenHeight);
    EXPECT_TRUE(waitForRestingD20(host.input, 30));
    EXPECT_TRUE(leaveThroughLauncher(host.input, m_group, host.process, host.home));
}

// A map the game master shares from a 1920 x 1080 screen, made larger there than a 1024 x 768 screen,
// opens on the player's 1024 x 768 screen at Wayfarer's default size with the whole picture the game master
// sees, and the chat stays in reach beside it: a click on its free part brings it over the map, where she
// types. Then the game master leaves and the player is back on her launcher, which says why.
TEST_F(NewcomerScenarioTest, ASharedMapLeavesThePlayersChatInReach)
{
    SSeat host;
    SSeat player;
    addSeat(host, "Marta", 1920, 1080);
    ASSERT_FALSE(HasFatalFailure());
    const int port = freeLoopbackPort();
    startProgram(host, port);
    ASSERT_FALSE(HasFatalFailure());
    newCampaignWithRiverford(host, "Shared Walk");
    ASSERT_FALSE(HasFailure());
    host.input.click(kLauncherHost.x, kLauncherHost.y);
    ASSERT_TRUE(waitForLogLine(m_group, host.process, host.home, "Host session started", 60));
    ASSERT_TRUE(waitForWayfarerDesktop(host.input));

    addSeat(player, "Ann");
    ASSERT_FALSE(HasFatalFailure());
    startProgram(player, freeLoopbackPort());
    ASSERT_FALSE(HasFatalFailure());
    typeInto(player.input, kLauncherUsername, "Ann");
    typeInto(player.input, kLauncherAddress, "127.0.0.1:" + std::to_string(port));
    player.input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(waitForWayfarerDesktop(player.input, 120)) << player.log();

    // The game master opens Riverford, fills his larger screen with the program, makes the map larger than
    // the player's screen (the Control key and a drag) and shares it from its menu.
    ASSERT_TRUE(openFromSidebar(host.input, kSidebarMaps, "imagelist"));
    ASSERT_TRUE(openFirstMap(host.input, 30));
    host.input.click(kToolReveal.x, kToolReveal.y);
    dragOnScreen(host.input, {kMapOrigin.x + 10, kMapOrigin.y + 10},
                 {kMapOrigin.x + 600, kMapOrigin.y + 420});
    host.input.click(kToolReveal.x, kToolReveal.y);
    host.input.moveProgram(0, 0);
    host.input.resizeProgram(1920, 1080);
    const SPoint mapTitle{kMapWindow.x + 200, kMapWindow.y + 20};
    ASSERT_TRUE(host.input.holdKey("Control_L", true));
    dragOnScreen(host.input, mapTitle, {mapTitle.x + 500, mapTitle.y + 300});
    ASSERT_TRUE(host.input.holdKey("Control_L", false));
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_host_large_map.png").empty());
    const int opened = player.input.traceCount("window opened imagewindow");
    host.input.click(mapTitle.x, mapTitle.y, 3);
    host.input.click(mapTitle.x - kRadialRadius, mapTitle.y);
    ASSERT_TRUE(player.input.waitForTrace("window opened imagewindow", opened, 60));
    const SPoint mapClose = closeButton(kMapWindow.x, kMapWindow.y, kMapWidth);
    EXPECT_TRUE(player.input.waitForPixel(
        mapClose.x, mapClose.y, [](uint32_t rgb) { return !isSlate(rgb); }, 30))
        << "the shared map at Wayfarer's size, centred";
    EXPECT_TRUE(isSlate(player.input.pixelAt(mapClose.x + 40, mapClose.y))) << "and no larger";
    EXPECT_TRUE(waitForStep(
        "the revealed grass in the shared map",
        [&] {
            return showsGrass(player.input, kMapOrigin, {mapClose.x, kMapWindow.y + 540});
        },
        30));

    // Left of the map the chat's log shows; under the map it does not, until a click on the chat.
    const SPoint chatBesideMap{60, 300};
    const SPoint chatUnderMap{300, 300};
    EXPECT_TRUE(isParchment(player.input.pixelAt(chatBesideMap.x, chatBesideMap.y)));
    EXPECT_FALSE(isParchment(player.input.pixelAt(chatUnderMap.x, chatUnderMap.y)));
    EXPECT_FALSE(keepScreenshot(player.input, player.home, "newcomer_shared_map_beside_chat.png").empty());
    player.input.click(chatBesideMap.x, chatBesideMap.y);
    EXPECT_TRUE(player.input.waitForPixel(chatUnderMap.x, chatUnderMap.y, isParchment, 20))
        << "the chat over the map";
    sayInChat(player, "over the map");
    EXPECT_TRUE(waitForChatLine(host, "over the map"));
    EXPECT_FALSE(keepScreenshot(player.input, player.home, "newcomer_chat_over_map.png").empty());

    // The game master closes the map and leaves; the player's program goes back to its launcher.
    ASSERT_TRUE(closeByX(host, closeButton(kMapWindow.x, kMapWindow.y, kMapWidth + 500), "imagewindow"));
    ASSERT_TRUE(closeByX(host, closeButton(80, 80, 360), "imagelist"));
    host.input.resizeProgram(kScreenWidth, kScreenHeight);
    returnToLauncher(host.input);
    ASSERT_TRUE(waitForLauncher(host.input));
    ASSERT_TRUE(waitForLauncher(player.input)) << player.log();
    // Her launcher says why the game ended; the game master's, who left himself, says nothing.
    EXPECT_TRUE(
        waitForLogLine(m_group, player.process, player.home, "Launcher: The host ended the game.", 30))
        << player.log();
    EXPECT_FALSE(contains(host.log(), "Launcher: The host ended")) << host.log();
    EXPECT_FALSE(keepScreenshot(player.input, player.home, "newcomer_player_back_on_launcher.png").empty());
    for (SSeat* seat : {&host, &player})
        seat->input.click(kLauncherExit.x, kLauncherExit.y);
    for (SSeat* seat : {&host, &player})
        expectEndedCleanly(*seat);
}

// A map the game master shares from its menu opens on every player's screen, also for those who were not
// there: Ann's program is killed and started again, and as she takes her seat back the map opens for her;
// Bob joins afterwards and it opens for him. The game master ends the evening with the map still shared and
// hosts the campaign again the next: as he opens the map it is shared again, and Ann, joining, has it on her
// screen.
TEST_F(NewcomerScenarioTest, ASharedMapOpensForPlayersWhoComeBackJoinLateOrComeTheNextEvening)
{
    SSeat host;
    SSeat ann;
    SSeat bob;
    addSeat(host, "Marta");
    ASSERT_FALSE(HasFatalFailure());
    const int port = freeLoopbackPort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    startProgram(host, port);
    ASSERT_FALSE(HasFatalFailure());
    newCampaignWithRiverford(host, "Evenings");
    ASSERT_FALSE(HasFailure());
    host.input.click(kLauncherHost.x, kLauncherHost.y);
    ASSERT_TRUE(waitForLogLine(m_group, host.process, host.home, "Host session started", 60));
    ASSERT_TRUE(waitForWayfarerDesktop(host.input));

    // A player's program started, on her launcher: she joins, and the map opens on her screen.
    auto joinAndSeeTheMap = [&](SSeat& seat)
    {
        typeInto(seat.input, kLauncherUsername, seat.name);
        typeInto(seat.input, kLauncherAddress, address);
        const int opened = seat.input.traceCount("window opened imagewindow");
        seat.input.click(kLauncherJoin.x, kLauncherJoin.y);
        EXPECT_TRUE(waitForWayfarerDesktop(seat.input, 120)) << seat.log();
        EXPECT_TRUE(seat.input.waitForTrace("window opened imagewindow", opened, 60)) << seat.name;
        EXPECT_TRUE(waitForRiverford(seat.input, 60)) << seat.name;
    };
    addSeat(ann, "Ann");
    ASSERT_FALSE(HasFatalFailure());
    startProgram(ann, freeLoopbackPort());
    ASSERT_FALSE(HasFatalFailure());
    typeInto(ann.input, kLauncherUsername, ann.name);
    typeInto(ann.input, kLauncherAddress, address);
    ann.input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(waitForWayfarerDesktop(ann.input, 120)) << ann.log();

    // The game master opens Riverford and shares it from its title's menu.
    ASSERT_TRUE(openFromSidebar(host.input, kSidebarMaps, "imagelist"));
    ASSERT_TRUE(openFirstMap(host.input, 30));
    const SPoint mapTitle{kMapWindow.x + 200, kMapWindow.y + 20};
    const int opened = ann.input.traceCount("window opened imagewindow");
    host.input.click(mapTitle.x, mapTitle.y, 3);
    host.input.click(mapTitle.x - kRadialRadius, mapTitle.y);
    ASSERT_TRUE(ann.input.waitForTrace("window opened imagewindow", opened, 60));
    ASSERT_TRUE(waitForRiverford(ann.input, 60));

    // Ann's program is killed: her seat is held for that program, which alone has its key, until the hold
    // ends. Started again, her program joins, and the map opens.
    m_group.sendSignal(ann.process, SIGKILL);
    ASSERT_TRUE(waitForLogLine(m_group, host.process, host.home, "Client connection 'Ann'", 60));
    m_group.wait(ann.process, 10000);
    ASSERT_TRUE(waitForLogLine(m_group, host.process, host.home, "'Ann' disconnected", 120));
    startProgram(ann, freeLoopbackPort());
    ASSERT_FALSE(HasFatalFailure());
    joinAndSeeTheMap(ann);
    EXPECT_FALSE(keepScreenshot(ann.input, ann.home, "newcomer_map_back_after_kill.png").empty());

    // Bob joins late.
    addSeat(bob, "Bob");
    ASSERT_FALSE(HasFatalFailure());
    startProgram(bob, freeLoopbackPort());
    ASSERT_FALSE(HasFatalFailure());
    joinAndSeeTheMap(bob);
    EXPECT_FALSE(keepScreenshot(bob.input, bob.home, "newcomer_map_for_late_joiner.png").empty());

    // The evening ends with the map shared; the next one the game master hosts the campaign again and
    // opens the map, and Ann joins.
    returnToLauncher(host.input);
    for (SSeat* seat : {&host, &ann, &bob})
        ASSERT_TRUE(waitForLauncher(seat->input)) << seat->name;
    bob.input.click(kLauncherExit.x, kLauncherExit.y);
    chooseFirstCampaign(host.input);
    host.input.click(kLauncherHost.x, kLauncherHost.y);
    ASSERT_TRUE(waitForWayfarerDesktop(host.input));
    ASSERT_TRUE(openFromSidebar(host.input, kSidebarMaps, "imagelist"));
    ASSERT_TRUE(openFirstMap(host.input, 30));
    joinAndSeeTheMap(ann);
    EXPECT_FALSE(keepScreenshot(ann.input, ann.home, "newcomer_map_next_evening.png").empty());
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_map_next_evening_host.png").empty());

    returnToLauncher(host.input);
    for (SSeat* seat : {&host, &ann})
    {
        ASSERT_TRUE(waitForLauncher(seat->input)) << seat->name;
        seat->input.click(kLauncherExit.x, kLauncherExit.y);
    }
    for (SSeat* seat : {&host, &ann, &bob})
    {
        SProcessResult result = m_group.wait(seat->process, 120000);
        const std::string text = seat->log();
        EXPECT_EQ(result.status, 0) << seat->name << ": " << result.output << text;
        // The killed program's connection is a warning on the host.
        EXPECT_TRUE(logProblemsExcept(text, {"Host connection closed", "Client connection 'Ann'"}).empty())
            << seat->name << ": " << text;
    }
}

// The launcher said "The name '?q' is already in use" where nobody had that name. A name it can judge on
// its own (here one with a '?', which its name field shows for a letter it cannot take) it now refuses
// before the host is asked, saying which character is the trouble; the host's refusal of its game master's
// own name says that, and the same Join works with the next name typed.
TEST_F(NewcomerScenarioTest, TheLauncherSaysWhyANameCannotJoin)
{
    // A host of the chat steps ruleset, whose game master goes by "Gm".
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    installTestContent(hostHome, "ruleset_chat_steps", "rulesets/NetSteps");
    installTestContent(hostHome, "ruleset_reload_base", "rulesets/ReloadBase");
    SQuillmoorOptions options;
    options.name = "host";
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=host", "QM_SCENARIO_USER=", "QM_SCENARIO_PASSWORD=pw"};
    options.outputFile = hostHome.file("output.txt");
    const int hostIndex = m_group.start(quillmoorProcess(hostHome, options));
    ASSERT_GE(hostIndex, 0);
    ASSERT_TRUE(waitForLogLine(m_group, size_t(hostIndex), hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);

    SSeat player;
    addSeat(player, "Ann");
    ASSERT_FALSE(HasFatalFailure());
    startProgram(player, freeLoopbackPort());
    ASSERT_FALSE(HasFatalFailure());
    const std::string hostAddress = "127.0.0.1:" + std::to_string(port);
    typeInto(player.input, kLauncherAddress, hostAddress);
    typeInto(player.input, kLauncherPassword, "pw");
    typeInto(player.input, kLauncherUsername, "?q");
    player.input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(
        waitForLogLine(m_group, player.process, player.home, "Launcher: The name '?q' cannot hold '?'", 30))
        << player.log();
    EXPECT_FALSE(keepScreenshot(player.input, player.home, "newcomer_name_refused_by_launcher.png").empty());
    EXPECT_FALSE(contains(readConsoleLog(hostHome), "login failed")) << "the host was not asked";

    typeInto(player.input, kLauncherUsername, "gm");
    player.input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(waitForLogLine(
        m_group, player.process, player.home,
        "Launcher: The name 'gm' was refused at " + hostAddress + ": The host goes by that name.", 30))
        << player.log();
    EXPECT_FALSE(keepScreenshot(player.input, player.home, "newcomer_name_refused_by_host.png").empty());
    EXPECT_TRUE(contains(readConsoleLog(hostHome), "'gm' login failed - The host goes by that name."))
        << readConsoleLog(hostHome);
    EXPECT_FALSE(contains(player.log(), "already in use")) << player.log();

    player.input.click(kLauncherExit.x, kLauncherExit.y);
    expectEndedCleanly(player);
    m_group.sendSignal(size_t(hostIndex), SIGTERM);
    EXPECT_EQ(m_group.wait(size_t(hostIndex), 30000).status, 0) << readConsoleLog(hostHome);
}

namespace
{
// Another program's listener on a port of every interface, as a second game on the game port would be.
class CPortHolder
{
public:
    // Close-on-exec: the program the test starts must not hold the port too.
    explicit CPortHolder(int port) : m_socket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const int on = 1;
        setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(uint16_t(port));
        m_listening = bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      listen(m_socket, 4) == 0;
    }
    ~CPortHolder() { release(); }
    bool listening() const { return m_listening; }
    void release()
    {
        if (m_socket >= 0)
            close(m_socket);
        m_socket = -1;
    }

private:
    int m_socket;
    bool m_listening = false;
};
} // namespace

// Regression: with another program on the game port, Host opened the table and its chat gave a join
// address where the other program listened. Host and Play alone now open nothing: the launcher's line
// says that the port is taken and how to choose another, and no join address is given. Once the port is
// free, Host opens the table and gives the address where it listens.
TEST_F(NewcomerScenarioTest, HostAndPlayAloneOnATakenPortSayWhyAndOpenNothing)
{
    SSeat seat;
    addSeat(seat, "Marta");
    ASSERT_FALSE(HasFatalFailure());
    const int port = freeLoopbackPort();
    CPortHolder other(port);
    ASSERT_TRUE(other.listening()) << port;
    startProgram(seat, port);
    ASSERT_FALSE(HasFatalFailure());
    newCampaignWithRiverford(seat, "Taken Port");
    ASSERT_FALSE(HasFailure());

    // The launcher's line, logged as the plain text it shows.
    const std::string refusal = "] Script Notice: Launcher: Another program uses port " +
                                std::to_string(port) +
                                ": close it, or start Quillmoor with -p<port> to use another port (say -p" +
                                std::to_string(port + 1) + ").\n";
    const std::vector<SPoint> buttons = {kLauncherHost, kLauncherPlayAlone};
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        seat.input.click(buttons[i].x, buttons[i].y);
        ASSERT_TRUE(waitForStep(
            "the launcher's line on the taken port",
            [&]
            {
                const std::string log = seat.log();
                size_t seen = 0;
                for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1))
                    ++seen;
                return seen > i;
            },
            60))
            << seat.log();
        EXPECT_TRUE(waitForLauncher(seat.input, 10));
    }
    // Nothing opened: no session started, no chat, and no address given anywhere.
    EXPECT_FALSE(contains(seat.log(), "Host session started")) << seat.log();
    EXPECT_FALSE(contains(seat.log(), "Players join this game")) << seat.log();
    EXPECT_FALSE(contains(seat.chatSeen(), "Players join this game")) << seat.chatSeen();

    // The port freed, the same Host opens the table, which gives the port it listens on.
    other.release();
    seat.input.click(kLauncherHost.x, kLauncherHost.y);
    ASSERT_TRUE(waitForLogLine(m_group, seat.process, seat.home, "Host session started", 60));
    ASSERT_TRUE(waitForWayfarerDesktop(seat.input));
    EXPECT_TRUE(waitForStep(
        "the address players join in the chat",
        [&]
        {
            // Each address of the computer (only loopback in the suite's network) with the port.
            const std::string chat = seat.chatSeen();
            const size_t at = chat.find("Players join this game at ");
            return at != std::string::npos &&
                   chat.find(":" + std::to_string(port), at) < chat.find("</font>", at);
        },
        30))
        << seat.chatSeen();
    returnToLauncher(seat.input);
    ASSERT_TRUE(waitForLauncher(seat.input));
    seat.input.click(kLauncherExit.x, kLauncherExit.y);
    const SProcessResult result = m_group.wait(seat.process, 120000);
    EXPECT_EQ(result.status, 0) << result.output;
    // The two refused starts are the run's only errors.
    EXPECT_TRUE(logProblemsExcept(seat.log(), {"Unable to listen on port " + std::to_string(port),
                                               "Unable to listen on port " + std::to_string(port)})
                    .empty())
        << seat.log();
}

// The game master whispers with "/w name text": to a name nobody in the game has, the chat says so and
// nothing is sent; to a name typed in another case ("ash" for Ash), the player it reads as gets it and the
// game master's copy names her as she is called.
TEST_F(NewcomerScenarioTest, AWhisperReachesThePlayerItsNameReadsAsOrSaysNobodyHasIt)
{
    SSeat host;
    SSeat player;
    addSeat(host, "Marta");
    ASSERT_FALSE(HasFatalFailure());
    const int port = freeLoopbackPort();
    startProgram(host, port);
    ASSERT_FALSE(HasFatalFailure());
    newCampaignWithRiverford(host, "Whispers");
    ASSERT_FALSE(HasFailure());
    host.input.click(kLauncherHost.x, kLauncherHost.y);
    ASSERT_TRUE(waitForLogLine(m_group, host.process, host.home, "Host session started", 60));
    ASSERT_TRUE(waitForWayfarerDesktop(host.input));

    addSeat(player, "Ash");
    ASSERT_FALSE(HasFatalFailure());
    startProgram(player, freeLoopbackPort());
    ASSERT_FALSE(HasFatalFailure());
    typeInto(player.input, kLauncherUsername, "Ash");
    typeInto(player.input, kLauncherAddress, "127.0.0.1:" + std::to_string(port));
    player.input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(waitForWayfarerDesktop(player.input, 120)) << player.log();

    sayInChat(host, "/w Zed hello");
    EXPECT_TRUE(waitForChatLine(host, "No player named Zed: the whisper was not sent."));
    sayInChat(host, "/w ash hi there");
    EXPECT_TRUE(waitForChatLine(player, "Marta whispers: hi there"));
    EXPECT_TRUE(waitForChatLine(host, "To Ash: hi there"));
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_whisper_to_nobody.png").empty());
    const std::string seenByHost = host.chatSeen();
    EXPECT_FALSE(contains(seenByHost, "To Zed")) << seenByHost;
    EXPECT_FALSE(contains(seenByHost, "To ash")) << seenByHost;
    EXPECT_FALSE(contains(player.chatSeen(), "hello")) << player.chatSeen();

    returnToLauncher(host.input);
    ASSERT_TRUE(waitForLauncher(host.input));
    ASSERT_TRUE(waitForLauncher(player.input)) << player.log();
    for (SSeat* seat : {&host, &player})
        seat->input.click(kLauncherExit.x, kLauncherExit.y);
    for (SSeat* seat : {&host, &player})
        expectEndedCleanly(*seat);
}

namespace
{
// Mounts made by a test stay in a mount namespace of the test's own: the programs it starts afterwards see
// them, the machine does not.
bool ownMountNamespace()
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

struct SUnmountLater
{
    std::string path;
    ~SUnmountLater()
    {
        if (!path.empty())
            umount2(path.c_str(), MNT_DETACH);
    }
};
} // namespace

// A player whose data folder cannot take the host's files presses Join. Its cache folder read-only (a
// read-only mount, which also stops root): the launcher says at once which folder cannot be written, and
// the host is not asked. Its cache a disk too small for the host's ruleset (a full tmpfs): the download
// stops at the first file that cannot be written, with one line that names it, and the launcher says why;
// nothing is asked for again.
TEST_F(NewcomerScenarioTest, AJoinThatCannotStoreTheHostsFilesSaysWhyAtOnceOrStops)
{
    if (!ownMountNamespace())
        GTEST_SKIP() << "no mount namespace of the test's own can be made here (" << std::strerror(errno)
                     << ")";
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    installTestContent(hostHome, "ruleset_chat_steps", "rulesets/NetSteps");
    installTestContent(hostHome, "ruleset_reload_base", "rulesets/ReloadBase");
    SQuillmoorOptions options;
    options.name = "host";
    options.args = {"-p" + std::to_string(port)};
    // The host needs no screen: drawn off screen, it does not wait on the suite's display, where it was
    // seen to hang for good in its connection to the X server.
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=host", "QM_SCENARIO_USER=", "QM_SCENARIO_PASSWORD=pw",
                   "SDL_VIDEODRIVER=offscreen"};
    options.outputFile = hostHome.file("output.txt");
    const int hostIndex = m_group.start(quillmoorProcess(hostHome, options));
    ASSERT_GE(hostIndex, 0);
    ASSERT_TRUE(waitForLogLine(m_group, size_t(hostIndex), hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);

    SSeat player;
    addSeat(player, "Ann");
    ASSERT_FALSE(HasFatalFailure());
    startProgram(player, freeLoopbackPort());
    ASSERT_FALSE(HasFatalFailure());
    typeInto(player.input, kLauncherPassword, "pw");
    const std::string cache = quillmoorDataDir(player.home) + "cache/";
    std::filesystem::create_directories(cache);
    SUnmountLater unmount{cache};
    ASSERT_EQ(mount("tmpfs", cache.c_str(), "tmpfs", MS_RDONLY, "size=64k"), 0) << std::strerror(errno);

    const std::string hostAddress = "127.0.0.1:" + std::to_string(port);
    typeInto(player.input, kLauncherAddress, hostAddress);
    typeInto(player.input, kLauncherUsername, "Ann");
    player.input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(waitForLogLine(m_group, player.process, player.home,
                               "Launcher: Could not join the game at " + hostAddress + ": the folder " +
                                   cache + " of your data folder cannot be written (Read-only file system)",
                               30))
        << player.log();
    EXPECT_FALSE(contains(readConsoleLog(hostHome), "'Ann'")) << "the host was not asked";
    EXPECT_FALSE(contains(player.log(), "File write error")) << player.log();
    // Her own setup, not a fault of the program: a notice, and no console over the launcher's line, which
    // shows the whole text, the advice at its end too.
    EXPECT_TRUE(logProblems(player.log()).empty()) << player.log();
    EXPECT_FALSE(keepScreenshot(player.input, player.home, "newcomer_cache_read_only.png").empty());

    // A cache that takes a few bytes and no more.
    ASSERT_EQ(umount2(cache.c_str(), MNT_DETACH), 0);
    ASSERT_EQ(mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=4k"), 0) << std::strerror(errno);
    player.input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(waitForLogLine(m_group, player.process, player.home, "could not be received", 60))
        << player.log();
    ASSERT_TRUE(waitForLauncher(player.input)) << player.log();
    ASSERT_TRUE(waitForLogLine(m_group, player.process, player.home, "Launcher: The host's file '", 30))
        << player.log();
    // The join ended with its downloads: nothing was asked for again.
    const std::string log = player.log();
    size_t lines = 0;
    for (size_t at = log.find("could not be received"); at != std::string::npos;
         at = log.find("could not be received", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << "the error and the launcher's line: " << log;
    EXPECT_FALSE(contains(log, "Retrying")) << log;

    player.input.click(kLauncherExit.x, kLauncherExit.y);
    m_group.wait(player.process, 60000);
    m_group.sendSignal(size_t(hostIndex), SIGTERM);
    EXPECT_EQ(m_group.wait(size_t(hostIndex), 30000).status, 0) << readConsoleLog(hostHome);
}

// A campaign whose name begins with a dot is made, listed and chosen like any other: its folder's name does
// not begin with the dot that would hide it from the list.
TEST_F(NewcomerScenarioTest, ACampaignNamedWithALeadingDotIsListedAndChosen)
{
    SSeat seat;
    addSeat(seat, "Marta");
    ASSERT_FALSE(HasFatalFailure());
    startProgram(seat, freeLoopbackPort());
    ASSERT_FALSE(HasFatalFailure());
    seat.input.click(kLauncherFirstRuleset.x, kLauncherFirstRuleset.y);
    typeInto(seat.input, kLauncherNewCampaignName, ".secret");
    seat.input.click(kLauncherNewCampaign.x, kLauncherNewCampaign.y);
    EXPECT_TRUE(
        seat.input.waitForPixel(kLauncherFirstCampaign.x - 100, kLauncherFirstCampaign.y, isChosenRow, 30))
        << seat.log();
    EXPECT_FALSE(keepScreenshot(seat.input, seat.home, "newcomer_dot_campaign.png").empty());
    const std::string campaigns = quillmoorDataDir(seat.home) + "campaigns/";
    EXPECT_TRUE(std::filesystem::exists(campaigns + "%2Esecret/campaign.xml"));
    EXPECT_FALSE(std::filesystem::exists(campaigns + ".secret"));
    EXPECT_FALSE(contains(seat.log(), "could not be saved")) << seat.log();
    // Made again, it exists already.
    typeInto(seat.input, kLauncherNewCampaignName, ".secret");
    seat.input.click(kLauncherNewCampaign.x, kLauncherNewCampaign.y);
    EXPECT_TRUE(waitForLogLine(m_group, seat.process, seat.home,
                               "Launcher: A campaign called '.secret' exists already.", 30))
        << seat.log();
    seat.input.click(kLauncherExit.x, kLauncherExit.y);
    expectEndedCleanly(seat);
}

namespace
{
// Wayfarer's desktop at 150% on the 1024 x 768 screen, in screen pixels (units times 1.5): the sidebar's
// buttons (from -76, 12 units), the hot-key bar's first key (the bar's 52 units along the bottom), the map
// list's first row (the list, 420 units high at 80, 80, opens moved up to 80, 40, clear of the hot keys),
// a point of the chat's left part (the chat is at 12, 12 units) and one near the top of its log that it
// covers only at 150% (at 100% the desktop shows there).
constexpr SPoint kScaledSidebarCharacters{957, 69};
constexpr SPoint kScaledSidebarMaps{957, 219};
constexpr SPoint kScaledHotKey{40, 740};
constexpr SPoint kScaledMapListFirstRow{372, 190};
constexpr SPoint kScaledChatLeft{60, 300};
constexpr SPoint kScaledChatLog{450, 100};
constexpr SPoint kScaledChatEntry{75, 631};
} // namespace

// At 150% a map that opens, and the same map shared with a player whose screen is at 150% as well, is no
// larger than the desktop the sidebar, the hot keys and the chat leave free: the sidebar still opens its
// windows with a click, the hot keys show, and the left part of the chat stays in reach.
TEST_F(NewcomerScenarioTest, AtALargeScaleAMapOpensAndIsSharedBesideTheChatSidebarAndHotKeys)
{
    SSeat host;
    SSeat player;
    addSeat(host, "Marta");
    ASSERT_FALSE(HasFatalFailure());
    const int port = freeLoopbackPort();
    startProgram(host, port);
    ASSERT_FALSE(HasFatalFailure());
    newCampaignWithRiverford(host, "Large Print");
    ASSERT_FALSE(HasFailure());
    host.input.click(kLauncherHost.x, kLauncherHost.y);
    ASSERT_TRUE(waitForLogLine(m_group, host.process, host.home, "Host session started", 60));
    ASSERT_TRUE(waitForWayfarerDesktop(host.input));

    addSeat(player, "Ann");
    ASSERT_FALSE(HasFatalFailure());
    startProgram(player, freeLoopbackPort());
    ASSERT_FALSE(HasFatalFailure());
    typeInto(player.input, kLauncherUsername, "Ann");
    typeInto(player.input, kLauncherAddress, "127.0.0.1:" + std::to_string(port));
    player.input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(waitForWayfarerDesktop(player.input, 120)) << player.log();

    // The player makes her interface larger; the game master, at 100%, opens the map and shares it from
    // its menu.
    sayInChat(player, "/scaleui 150");
    ASSERT_TRUE(player.input.waitForPixel(kScaledChatLog.x, kScaledChatLog.y, isParchment, 30));
    const uint32_t hotKeys = player.input.pixelAt(kScaledHotKey.x, kScaledHotKey.y);
    ASSERT_TRUE(openFromSidebar(host.input, kSidebarMaps, "imagelist"));
    ASSERT_TRUE(openFirstMap(host.input, 30));
    const SPoint mapTitle{kMapWindow.x + 200, kMapWindow.y + 20};
    const int opened = player.input.traceCount("window opened imagewindow");
    host.input.click(mapTitle.x, mapTitle.y, 3);
    host.input.click(mapTitle.x - kRadialRadius, mapTitle.y);
    ASSERT_TRUE(player.input.waitForTrace("window opened imagewindow", opened, 60));
    EXPECT_FALSE(keepScreenshot(player.input, player.home, "newcomer_scaled_map_player.png").empty());
    ASSERT_TRUE(closeByX(host, closeButton(kMapWindow.x, kMapWindow.y, kMapWidth), "imagewindow"));
    ASSERT_TRUE(closeByX(host, closeButton(80, 80, 360), "imagelist"));

    // At 150% the game master opens the map himself.
    sayInChat(host, "/scaleui 150");
    ASSERT_TRUE(host.input.waitForPixel(kScaledChatLog.x, kScaledChatLog.y, isParchment, 30));
    ASSERT_TRUE(openFromSidebar(host.input, kScaledSidebarMaps, "imagelist"));
    ASSERT_TRUE(openFromRow(host.input, kScaledMapListFirstRow, "imagewindow"));
    EXPECT_FALSE(keepScreenshot(host.input, host.home, "newcomer_scaled_map_host.png").empty());

    for (SSeat* seat : {&host, &player})
    {
        EXPECT_TRUE(isParchment(seat->input.pixelAt(kScaledChatLeft.x, kScaledChatLeft.y)))
            << seat->name << ": the chat's left part beside the map";
        EXPECT_TRUE(isNear(seat->input.pixelAt(kScaledHotKey.x, kScaledHotKey.y), hotKeys))
            << seat->name << ": the hot keys under the map";
        EXPECT_TRUE(openFromSidebar(seat->input, kScaledSidebarCharacters, "charlist"))
            << seat->name << ": a click on the sidebar reaches it";
    }

    // Back at 100% (the chat's entry line at 150% lies in the chat's left part), both leave.
    for (SSeat* seat : {&host, &player})
    {
        typeInto(seat->input, kScaledChatEntry, "/scaleui 100");
        EXPECT_TRUE(seat->input.pressKey("Return"));
        ASSERT_TRUE(waitForWayfarerDesktop(seat->input)) << seat->name;
    }
    returnToLauncher(host.input);
    ASSERT_TRUE(waitForLauncher(host.input));
    ASSERT_TRUE(waitForLauncher(player.input)) << player.log();
    for (SSeat* seat : {&host, &player})
        seat->input.click(kLauncherExit.x, kLauncherExit.y);
    for (SSeat* seat : {&host, &player})
        expectEndedCleanly(*seat);
}
