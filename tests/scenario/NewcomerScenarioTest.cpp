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
// scenario raises a script error, closes the console and sees the desktop draw again.
#include "support/QuillmoorProcess.h"
#include "support/RenderFixtures.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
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

struct SSeat
{
    std::string name;
    CXvfbServer server;
    CXInputDriver input;
    CTempDir home;
    size_t process = 0;

    std::string log() const { return readConsoleLog(home); }
    std::string chatTrace() const { return home.file("chat-seen.html"); }
    std::string chatSeen() const { return readFileBytes(chatTrace()); }
};

class NewcomerScenarioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
    }

    void addSeat(SSeat& seat, const std::string& name)
    {
        seat.name = name;
        ASSERT_TRUE(seat.server.start(kScreenWidth, kScreenHeight));
        ASSERT_TRUE(seat.input.open(seat.server.display())) << "no XTEST on " << seat.server.display();
        std::filesystem::create_directories(quillmoorDataDir(seat.home) + "rulesets");
        std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                                   quillmoorDataDir(seat.home) + "rulesets/Wayfarer.pak");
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

    // Waits until the pixel of the player's screen is the host's at the same point.
    testing::AssertionResult playerShowsWhatHostShows(SSeat& host, SSeat& player, SPoint at, int seconds)
    {
        const uint32_t seen = host.input.pixelAt(at.x, at.y);
        return player.input.waitForPixel(
            at.x, at.y, [seen](uint32_t rgb) { return rgb == seen; }, seconds);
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

    // A new campaign with the sample map in its images folder, played alone.
    host.input.click(kLauncherFirstRuleset.x, kLauncherFirstRuleset.y);
    typeInto(host.input, kLauncherNewCampaignName, "First Hour");
    host.input.click(kLauncherNewCampaign.x, kLauncherNewCampaign.y);
    ASSERT_TRUE(
        host.input.waitForPixel(kLauncherFirstCampaign.x - 100, kLauncherFirstCampaign.y, isChosenRow, 30));
    const std::string campaign = quillmoorDataDir(host.home) + "campaigns/First Hour/";
    std::filesystem::create_directories(campaign + "images");
    std::filesystem::copy_file(testDataPath("build:mapart/maps/Riverford.png"),
                               campaign + "images/Riverford.png");
    typeInto(host.input, kLauncherUsername, "Marta");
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
    ASSERT_TRUE(openFirstMap(host.input, 30));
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
    for (int i = 0; i < 2; ++i)
        host.input.doubleClick(kBagFirstCell.x, kBagFirstCell.y);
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
    ASSERT_TRUE(waitForLogLine(m_group, player.process, player.home,
                               "Launcher: The game at " + hostAddress + " is locked with a password", 60));
    typeInto(host.input, kChatEntry, "/password secret");
    ASSERT_TRUE(host.input.pressKey("Return"));
    ASSERT_TRUE(waitForStep(
        "the password confirmed", [&] { return contains(host.chatSeen(), "Campaign password: ON"); }, 30));
    EXPECT_FALSE(contains(host.chatSeen(), "secret")) << host.chatSeen();
    EXPECT_TRUE(contains(readFileBytes(campaign + "campaign.xml"), "<password>secret</password>"));
    typeInto(player.input, kLauncherPassword, "secret");
    player.input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(waitForLogLine(m_group, player.process, player.home,
                               "Launcher: The host refused the password at " + hostAddress, 60));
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
            const std::string log = player.log();
            const std::string line = "Launcher: The host refused the password at " + hostAddress;
            return log.find(line) != log.rfind(line);
        },
        60));
    EXPECT_FALSE(keepScreenshot(player.input, player.home, "newcomer_password_refused.png").empty());
    player.input.click(kLauncherPassword.x, kLauncherPassword.y);
    ASSERT_TRUE(player.input.pressKey("End"));
    ASSERT_TRUE(player.input.typeText("t"));
    player.input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(waitForWayfarerDesktop(player.input, 120)) << player.log();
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
    const SPoint smallScreen{800, 600};
    const SPoint smallClose = closeButton(0, 0, smallScreen.x);
    for (int share = 0; share < 2; ++share)
    {
        const int opened = player.input.traceCount("window opened imagewindow");
        host.input.click(mapTitle.x, mapTitle.y, 3);
        host.input.click(mapTitle.x - kRadialRadius, mapTitle.y);
        ASSERT_TRUE(player.input.waitForTrace("window opened imagewindow", opened, 60)) << "share " << share;
        if (share == 0)
            player.input.resizeProgram(smallScreen.x, smallScreen.y);
        EXPECT_TRUE(player.input.waitForPixel(
            smallClose.x, smallClose.y, [](uint32_t rgb) { return !isSlate(rgb); }, 30))
            << "share " << share << ": the map's close button on the smaller screen";
        EXPECT_TRUE(player.input.waitForPixel(140, 315, isGrass, 30))
            << "share " << share << ": the revealed grass on the smaller screen";
        EXPECT_FALSE(keepScreenshot(player.input, player.home,
                                    share == 0 ? "newcomer_player_screen_shrank.png"
                                               : "newcomer_player_small_screen_share.png")
                         .empty());
        ASSERT_TRUE(closeByX(player, smallClose, "imagewindow")) << "share " << share;
    }
    player.input.resizeProgram(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(closeByX(host, closeButton(kMapWindow.x, kMapWindow.y, kMapWidth + larger.x), "imagewindow"));
    ASSERT_TRUE(closeByX(host, closeButton(80, 80, 360), "imagelist"));

    // All leave.
    returnToLauncher(host.input);
    for (SSeat* seat : {&host, &player, &bob})
    {
        ASSERT_TRUE(waitForLauncher(seat->input)) << seat->name;
        seat->input.click(kLauncherExit.x, kLauncherExit.y);
    }
    for (SSeat* seat : {&host, &player, &bob})
    {
        SProcessResult result = m_group.wait(seat->process, 120000);
        const std::string text = seat->log();
        EXPECT_EQ(result.status, 0) << seat->name << ": " << result.output << text;
        EXPECT_FALSE(contains(text, "Could not find menu icon")) << text;
        EXPECT_FALSE(contains(text, "Script Error")) << text;
        std::vector<std::string> problems = logProblems(text);
        // Leaving can reach either side as the connection closing.
        std::erase_if(problems,
                      [](const std::string& line)
                      {
                          return contains(line, "Network Warning: Client connection") ||
                                 contains(line, "Network Warning: Host connection closed");
                      });
        EXPECT_TRUE(problems.empty()) << seat->name << ": " << text;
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
