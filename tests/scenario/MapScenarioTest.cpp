// Wayfarer's map window in the real program on an X server of the test's own, driven as a person would
// with real X events: a campaign whose images folder holds the sample map Riverford is played; the map
// list opens from the sidebar, the map from the list; the fog is revealed over a block with the reveal tool,
// a line is drawn with the draw tool, a grid is placed and a distance measured from the radial menu.
// Then the token bag opens from the sidebar, a token picture of the ruleset is dragged from it onto the
// map and the placed token dragged on to another spot, and a picture file dropped from a file manager
// joins the bag. After the session the campaign's database names the layer files and holds the pointer
// and the token at its new place, the layer files hold what was done and the dropped picture lies in the
// host's tokens. A second scenario drops a picture of the game master's own onto a hosted campaign, finds
// it in the bag, places it on a map shared through the chat, and a player who joined sees it there; then
// the game master reveals around it with Control on the hide tool, selects it with the select tool, and
// draws, moves and removes a measuring arrow, all of which the player's screen shows.
#include "support/QuillmoorProcess.h"
#include "support/RenderFixtures.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The map window's tool bar (top right), and the token bag's second cell.
constexpr SPoint kToolReveal{662, 140};
constexpr SPoint kToolHide{698, 140};
constexpr SPoint kToolDraw{734, 140};
constexpr SPoint kToolSelect{806, 140};
constexpr SPoint kBagSecondCell{kBagFirstCell.x + kBagCell, kBagFirstCell.y};
// The first slot of the bag's bar, which opens the top bag.
constexpr SPoint kBagTopSlot{472, 194};
// The map list's first row: the link beside its name, which is dragged to share the map.
constexpr SPoint kMapListFirstLink{372, 169};
// The chat's line left of an open map list.
constexpr SPoint kChatLineLeft{40, 421};
// The chat's log where the map list leaves it free, and its line left of the map window.
constexpr SPoint kChatLogFree{44, 200};
constexpr SPoint kChatLine{80, 421};
// The token bag's search field.
constexpr SPoint kBagSearch{590, 139};
// A radial menu's diagonal slots.
constexpr int kRadialDiagonal = 57;

// The test's own token picture: a magenta square, a colour no map or ruleset picture shows.
uint32_t magenta(int, int)
{
    return 0xffe010d0u;
}
bool isMagenta(uint32_t rgb)
{
    return (rgb >> 16) > 0xb0 && ((rgb >> 8) & 0xff) < 0x50 && (rgb & 0xff) > 0xa0;
}

// Points just outside the magenta token around a point on it (right, left, below, above), where the dark
// disc a selected token stands on shows.
std::vector<SPoint> besideToken(CXInputDriver& input, SPoint on)
{
    std::vector<SPoint> points;
    const int directions[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& d : directions)
    {
        SPoint edge = on;
        for (int i = 0; i < 80 && isMagenta(input.pixelAt(edge.x, edge.y)); ++i)
            edge = {edge.x + d[0], edge.y + d[1]};
        // Past the token's own shadow, which lies a pixel or two right of it and below.
        points.push_back({edge.x + 5 * d[0], edge.y + 5 * d[1]});
    }
    return points;
}

// The wolf token's dark grey ground, beside its face.
bool isWolfGround(uint32_t rgb)
{
    return (rgb >> 16) < 0x90 && ((rgb >> 8) & 0xff) < 0x90 && (rgb & 0xff) < 0x90;
}

std::string between(const std::string& text, const std::string& open, const std::string& close)
{
    const size_t start = text.find(open);
    if (start == std::string::npos)
        return "";
    const size_t end = text.find(close, start + open.size());
    return end == std::string::npos ? "" : text.substr(start + open.size(), end - start - open.size());
}

// The strength of a layer file at the points (the files keep it as grey: the red channel); -1 for each
// when the file does not load.
std::vector<int> alphasAt(const std::string& path, const std::vector<SPoint>& points)
{
    std::vector<int> out(points.size(), -1);
    FIBITMAP* loaded = FreeImage_Load(FIF_PNG, path.c_str(), 0);
    if (!loaded)
        return out;
    FIBITMAP* image = FreeImage_ConvertTo32Bits(loaded);
    FreeImage_Unload(loaded);
    const int height = int(FreeImage_GetHeight(image));
    for (size_t i = 0; i < points.size(); ++i)
    {
        RGBQUAD pixel;
        // FreeImage counts rows from the bottom.
        if (FreeImage_GetPixelColor(image, unsigned(points[i].x), unsigned(height - 1 - points[i].y), &pixel))
            out[i] = pixel.rgbRed;
    }
    FreeImage_Unload(image);
    return out;
}

class MapScenarioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_server.start(kScreenWidth, kScreenHeight));
        ASSERT_TRUE(m_input.open(m_server.display())) << "no XTEST on " << m_server.display();
        std::filesystem::create_directories(quillmoorDataDir(m_home) + "rulesets");
        std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                                   quillmoorDataDir(m_home) + "rulesets/Wayfarer.pak");
    }

    testing::AssertionResult waitForDesktop() { return waitForWayfarerDesktop(m_input); }
    testing::AssertionResult waitForLauncher() { return ::waitForLauncher(m_input); }

    // A left-button drag over the map between two of its points, in steps as a hand moves.
    void dragOnMap(SPoint from, SPoint to)
    {
        dragOnScreen(m_input, {kMapOrigin.x + from.x, kMapOrigin.y + from.y},
                     {kMapOrigin.x + to.x, kMapOrigin.y + to.y});
    }
    void doubleClick(SPoint at) { m_input.doubleClick(at.x, at.y); }

    void keepScreenshot(const std::string& name)
    {
        ASSERT_FALSE(::keepScreenshot(m_input, m_home, name).empty());
    }

    std::string log() const { return readConsoleLog(m_home); }

    // From the launcher: a new Wayfarer campaign of the name, chosen, with the sample map Riverford put into
    // its images folder before it is played. Its folder.
    std::string makeCampaignWithRiverford(const std::string& name)
    {
        m_input.click(kLauncherFirstRuleset.x, kLauncherFirstRuleset.y);
        typeInto(m_input, kLauncherNewCampaignName, name);
        m_input.click(kLauncherNewCampaign.x, kLauncherNewCampaign.y);
        EXPECT_TRUE(
            m_input.waitForPixel(kLauncherFirstCampaign.x - 100, kLauncherFirstCampaign.y, isChosenRow, 30));
        const std::string campaign = quillmoorDataDir(m_home) + "campaigns/" + name + "/";
        std::filesystem::create_directories(campaign + "images");
        std::filesystem::copy_file(testDataPath("build:mapart/maps/Riverford.png"),
                                   campaign + "images/Riverford.png");
        return campaign;
    }

    // The program on the test's screen.
    SQuillmoorOptions programOptions()
    {
        SQuillmoorOptions options;
        options.env.push_back("DISPLAY=" + m_server.display());
        // Playing a campaign alone listens for players: on a port of its own, beside other test runs.
        options.args = {"-p" + std::to_string(freeLoopbackPort())};
        options.outputFile = m_home.file("output.txt");
        return options;
    }

    // The program started on the test's screen, a new campaign of the name made with Riverford from the
    // launcher and played alone, and its first map open. The campaign's folder goes to `campaign`.
    void playAloneOnFirstMap(const std::string& name, std::string* campaign = nullptr)
    {
        ASSERT_EQ(m_group.start(quillmoorProcess(m_home, programOptions())), 0);
        ASSERT_TRUE(m_input.attachToProcess(m_group.pid(0), 60)) << "the program showed no window";
        ASSERT_TRUE(waitForLogLine(m_group, 0, m_home, "Runtime Notice: Quillmoor starting", 60));
        ASSERT_TRUE(waitForLauncher());
        const std::string folder = makeCampaignWithRiverford(name);
        ASSERT_FALSE(HasFailure());
        if (campaign)
            *campaign = folder;
        m_input.click(kLauncherPlayAlone.x, kLauncherPlayAlone.y);
        ASSERT_TRUE(waitForDesktop()) << log();
        ASSERT_TRUE(openFromSidebar(m_input, kSidebarMaps, "imagelist"));
        ASSERT_TRUE(openFirstMap(m_input, 30));
    }

    // The game master hosts a new campaign of the name, made with Riverford, on the test's screen, and Ann
    // joins from a program of her own on `playerServer`, driven by `player`, with `playerHome` as her home.
    // The campaign's folder goes to `campaign`.
    void hostWithAnnJoined(const std::string& name, CXvfbServer& playerServer, CXInputDriver& player,
                           const CTempDir& playerHome, std::string* campaign)
    {
        ASSERT_TRUE(playerServer.start(kScreenWidth, kScreenHeight));
        ASSERT_TRUE(player.open(playerServer.display())) << "no XTEST on " << playerServer.display();
        std::filesystem::create_directories(quillmoorDataDir(playerHome) + "rulesets");
        std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                                   quillmoorDataDir(playerHome) + "rulesets/Wayfarer.pak");
        const int port = freeLoopbackPort();
        auto start = [&](const std::string& user, const std::string& display, const CTempDir& home)
        {
            SQuillmoorOptions options;
            options.name = user;
            options.env.push_back("DISPLAY=" + display);
            // Every chat message the program shows.
            options.env.push_back("QM_TEST_CHAT_TRACE=" + home.file("chat-seen.html"));
            options.args = {"-p" + std::to_string(port)};
            options.outputFile = home.file("output.txt");
            return m_group.start(quillmoorProcess(home, options));
        };

        ASSERT_EQ(start("Marta", m_server.display(), m_home), 0);
        ASSERT_TRUE(m_input.attachToProcess(m_group.pid(0), 60)) << "the host showed no window";
        ASSERT_TRUE(waitForLauncher());
        *campaign = makeCampaignWithRiverford(name);
        ASSERT_FALSE(HasFailure());
        typeInto(m_input, kLauncherUsername, "Marta");
        m_input.click(kLauncherHost.x, kLauncherHost.y);
        ASSERT_TRUE(waitForLogLine(m_group, 0, m_home, "Host session started", 60));
        ASSERT_TRUE(waitForDesktop());

        ASSERT_EQ(start("Ann", playerServer.display(), playerHome), 1);
        ASSERT_TRUE(player.attachToProcess(m_group.pid(1), 60)) << "the player showed no window";
        ASSERT_TRUE(::waitForLauncher(player));
        typeInto(player, kLauncherUsername, "Ann");
        typeInto(player, kLauncherAddress, "127.0.0.1");
        player.click(kLauncherJoin.x, kLauncherJoin.y);
        ASSERT_TRUE(waitForWayfarerDesktop(player, 120));
    }

    // The game master drags the map list's first link into the chat, which shares the map with Ann (her
    // chat, in `playerHome`, shows it), and opens the map.
    void shareAndOpenFirstMap(const CTempDir& playerHome)
    {
        ASSERT_TRUE(openFromSidebar(m_input, kSidebarMaps, "imagelist"));
        dragOnScreen(m_input, kMapListFirstLink, kChatLogFree);
        ASSERT_TRUE(waitForStep(
            "the shared map in the player's chat",
            [&] {
                return readFileBytes(playerHome.file("chat-seen.html")).find("Riverford") !=
                       std::string::npos;
            },
            30));
        ASSERT_TRUE(openFirstMap(m_input, 30));
    }

    // The game master goes back to the launcher, Ann (`player`, at home in `playerHome`) follows, and both
    // leave: each program exits with 0 and no problem in its log but the host's connection closing, which
    // can reach a player as the game master leaves (a player's closing is a notice).
    void bothLeave(CXInputDriver& player, const CTempDir& playerHome)
    {
        returnToLauncher(m_input);
        for (CXInputDriver* input : {&m_input, &player})
        {
            ASSERT_TRUE(::waitForLauncher(*input));
            input->click(kLauncherExit.x, kLauncherExit.y);
        }
        for (size_t index : {0u, 1u})
        {
            const CTempDir& home = index == 0 ? m_home : playerHome;
            SProcessResult result = m_group.wait(index, 120000);
            const std::string text = readConsoleLog(home);
            EXPECT_EQ(result.status, 0) << result.output << text;
            EXPECT_TRUE(logProblemsExcept(text, {"Network Warning: Host connection closed"}).empty()) << text;
        }
    }

    CXvfbServer m_server;
    CXInputDriver m_input;
    CTempDir m_home;
    CProcessGroup m_group;
};
} // namespace

TEST_F(MapScenarioTest, RevealDrawMeasureAndMoveATokenOnTheSampleMap)
{
    // A new campaign; the sample map goes into its images folder before it is played.
    std::string campaign;
    playAloneOnFirstMap("Maps", &campaign);
    ASSERT_FALSE(HasFailure());

    // Reveal the block 100..300 x 60..200 of the map, then draw a line across its south.
    m_input.click(kToolReveal.x, kToolReveal.y);
    dragOnMap({100, 60}, {300, 200});
    m_input.click(kToolDraw.x, kToolDraw.y);
    dragOnMap({80, 400}, {500, 420});
    m_input.click(kToolDraw.x, kToolDraw.y);

    // The map's radial menu: its layers (down-right) set a grid, placed by dragging over one cell of 32
    // pixels; then its pointers (up-left), the first of which measures, and the measured drag.
    const SPoint menu = kMapMenu;
    m_input.click(menu.x, menu.y, 3);
    m_input.click(menu.x + kRadialDiagonal, menu.y + kRadialDiagonal);
    m_input.click(menu.x + kRadialDiagonal, menu.y + kRadialDiagonal + kRadialRadius);
    dragOnMap({64, 64}, {96, 96});
    m_input.click(menu.x, menu.y, 3);
    m_input.click(menu.x - kRadialDiagonal, menu.y - kRadialDiagonal);
    m_input.click(menu.x - kRadialDiagonal, menu.y - kRadialDiagonal - kRadialRadius);
    dragOnMap({120, 460}, {440, 460});

    // The token bag: its top bag holds the ruleset's bag, which holds the characters' bag, whose first
    // picture (the archer) is dragged onto the map left of the bag; the token placed there is then
    // dragged into the revealed block.
    ASSERT_TRUE(openFromSidebar(m_input, kSidebarTokens, "tokenbag"));
    doubleClick(kBagFirstCell);
    doubleClick(kBagFirstCell);
    dragOnScreen(m_input, kBagFirstCell, {kMapOrigin.x + 100, kMapOrigin.y + 300});
    dragOnMap({100, 300}, {190, 140});
    keepScreenshot("wayfarer_map.png");

    // A picture file dropped from a file manager onto the top bag is copied into the host's tokens and
    // lies in that bag after the ruleset's bag.
    const std::string picture = m_home.file("Ghost.png");
    std::filesystem::copy_file(testDataPath("build:mapart/tokens/monsters/wolf.png"), picture);
    // The top bag shows nothing of a wolf where the picture will lie, once the click has reached it.
    m_input.click(kBagTopSlot.x, kBagTopSlot.y);
    m_input.moveTo(kBagFirstCell.x + 100, kBagFirstCell.y + 150);
    EXPECT_TRUE(m_input.waitForPixel(
        kBagSecondCell.x - 10, kBagSecondCell.y, [](uint32_t rgb) { return !isWolfGround(rgb); }, 20));
    ASSERT_TRUE(m_input.dropFiles({picture}, 20)) << log();
    EXPECT_TRUE(m_input.waitForPixel(kBagSecondCell.x - 10, kBagSecondCell.y, isWolfGround, 20));
    keepScreenshot("wayfarer_tokenbag_drop.png");

    // Back to the launcher (the program menu on the free desktop), and out.
    EXPECT_TRUE(leaveThroughLauncher(m_input, m_group, 0, m_home));

    const std::string db = readFileBytes(campaign + "db.xml");
    EXPECT_NE(db.find("<bitmap>images/Riverford.png</bitmap>"), std::string::npos) << db;
    EXPECT_NE(db.find("Riverford"), std::string::npos) << db;
    const std::string mask = between(db, "<mask>", "</mask>");
    const std::string drawing = between(db, "<drawing>", "</drawing>");
    ASSERT_FALSE(mask.empty()) << db;
    ASSERT_FALSE(drawing.empty()) << db;
    // Revealed inside the block, hidden outside it.
    EXPECT_EQ(alphasAt(campaign + mask, {{200, 130}, {120, 80}, {600, 500}, {40, 40}}),
              (std::vector<int>{255, 255, 0, 0}));
    // Ink along the line's middle, none far from it.
    std::vector<SPoint> column;
    for (int y = 395; y <= 430; ++y)
        column.push_back({290, y});
    const std::vector<int> inked = alphasAt(campaign + drawing, column);
    EXPECT_GT(*std::max_element(inked.begin(), inked.end()), 0);
    EXPECT_EQ(alphasAt(campaign + drawing, {{290, 200}}), (std::vector<int>{0}));
    EXPECT_NE(db.find("<gridsize>32</gridsize>"), std::string::npos) << db;
    // The measuring arrow, kept with the map: level, as long as it was dragged (its ends snapped to the
    // grid).
    const std::string pointer = between(db, "<pointer>", "</pointer>");
    EXPECT_NE(pointer.find("<type>1</type>"), std::string::npos) << db;
    auto number = [&pointer](const char* tag)
    { return std::atoi(between(pointer, std::string("<") + tag + ">", "</").c_str()); };
    EXPECT_EQ(number("starty"), number("endy")) << pointer;
    EXPECT_EQ(number("endx") - number("startx"), 320) << pointer;
    // The token, where it was dragged to (give or take the snapping to the grid of 32).
    const std::string token = between(db, "<token>", "</token>");
    EXPECT_NE(token.find("<prototype>ruleset/Wayfarer/tokens/characters/archer.png</prototype>"),
              std::string::npos)
        << db;
    auto tokenNumber = [&token](const char* tag)
    { return std::atoi(between(token, std::string("<") + tag + ">", "</").c_str()); };
    EXPECT_NEAR(tokenNumber("x"), 190, 32) << token;
    EXPECT_NEAR(tokenNumber("y"), 140, 32) << token;
    EXPECT_TRUE(std::filesystem::exists(quillmoorDataDir(m_home) + "tokens/host/Ghost.png"));
}

// A ruleset of the test's own (Wayfarer with a custom pointer type on its maps) builds the pointer's shape
// in its onBuildCustomPointer: picked from the map's menu and dragged, the pointer is drawn as the curve
// the script gave, well below the straight line of the drag.
TEST_F(MapScenarioTest, ATestRulesetBuildsACustomPointerOnTheMap)
{
    installTestContent(m_home, "ruleset_map_pointers", "rulesets/Blastfarer");
    writeFileMakingFolders(quillmoorDataDir(m_home) + "rulesets/Blastfarer/logo.png",
                           makePng(64, 64, magenta));
    // The test's ruleset is listed first.
    playAloneOnFirstMap("Blasts");
    ASSERT_FALSE(HasFailure());

    // The map's menu: pointers (up-left), then the fifth type, "Blast", below; dragged level across.
    const SPoint dip{kMapOrigin.x + 200, kMapOrigin.y + 160};
    const uint32_t before = m_input.pixelAt(dip.x, dip.y);
    const SPoint menu = kMapMenu;
    m_input.click(menu.x, menu.y, 3);
    m_input.click(menu.x - kRadialDiagonal, menu.y - kRadialDiagonal);
    m_input.click(menu.x - kRadialDiagonal, menu.y - kRadialDiagonal + kRadialRadius);
    dragOnMap({100, 100}, {300, 100});
    EXPECT_TRUE(waitForLogLine(m_group, 0, m_home, "custom pointer blast from 100,100 to 300,100", 20))
        << log();
    EXPECT_TRUE(m_input.waitForPixel(
        dip.x, dip.y, [&](uint32_t rgb) { return rgb != before; }, 20));
    keepScreenshot("wayfarer_custom_pointer.png");

    EXPECT_TRUE(leaveThroughLauncher(m_input, m_group, 0, m_home));
}

// The game master hosts a campaign and a player joins from a program of her own, each on an X server of
// their own. A picture file dropped from a file manager onto the free desktop is not taken; dropped onto
// the token bag it joins the top bag, where the search field finds it; dragged onto the map, which the
// game master shared by dragging its link into the chat, it appears on the player's copy of the map.
TEST_F(MapScenarioTest, DroppedPictureGoesFromTheBagOntoASharedMapThatAPlayerSees)
{
    CXvfbServer playerServer;
    CXInputDriver player;
    CTempDir playerHome;
    std::string campaign;
    hostWithAnnJoined("Drops", playerServer, player, playerHome, &campaign);
    ASSERT_FALSE(HasFailure());
    // Every chat message the player's program shows.
    const std::string playerChat = playerHome.file("chat-seen.html");

    // The game master's picture, in a folder of a file manager.
    CTempDir files;
    const std::string picture = files.file("Ghost.png");
    {
        const std::string bytes = makePng(48, 48, magenta);
        std::ofstream(picture, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }

    // Dropped onto the free desktop, where no window takes files: nothing is copied (the drop onto the bag
    // below, handled after it, is the only copy).
    m_input.moveTo(kDesktopFree.x, kDesktopFree.y);
    ASSERT_TRUE(m_input.dropFiles({picture}, 20)) << log();

    // The map list: its first map's link dragged into the chat shares the map with the players; then the
    // map opens.
    ASSERT_TRUE(openFromSidebar(m_input, kSidebarMaps, "imagelist"));
    dragOnScreen(m_input, kMapListFirstLink, kChatLogFree);
    EXPECT_TRUE(waitForStep(
        "the shared map in the player's chat",
        [&] { return readFileBytes(playerChat).find("Riverford") != std::string::npos; }, 30));
    ASSERT_TRUE(openFirstMap(m_input, 30));

    // The token bag opens over the map at its top bag; the picture dropped onto it joins it, and the
    // search field finds it in the first cell.
    ASSERT_TRUE(openFromSidebar(m_input, kSidebarTokens, "tokenbag"));
    m_input.moveTo(kBagFirstCell.x + 100, kBagFirstCell.y + 150);
    ASSERT_TRUE(m_input.dropFiles({picture}, 20)) << log();
    ASSERT_TRUE(waitForLogLine(m_group, 0, m_home, "tokenbag: Added token (tokens/host/Ghost.png)", 20));
    EXPECT_FALSE(isMagenta(m_input.pixelAt(kBagFirstCell.x, kBagFirstCell.y)));
    typeInto(m_input, kBagSearch, "ghost");
    ASSERT_TRUE(m_input.waitForPixel(kBagFirstCell.x, kBagFirstCell.y, isMagenta, 20));

    // Dragged onto the map left of the bag.
    const SPoint onMap{kMapOrigin.x + 100, kMapOrigin.y + 300};
    EXPECT_FALSE(isMagenta(m_input.pixelAt(onMap.x, onMap.y)));
    dragOnScreen(m_input, kBagFirstCell, onMap);
    EXPECT_TRUE(m_input.waitForPixel(onMap.x, onMap.y, isMagenta, 20));
    keepScreenshot("wayfarer_drop_host.png");

    // The player opens the shared map from her own map list and sees the token where it was put.
    ASSERT_TRUE(openFromSidebar(player, kSidebarMaps, "imagelist"));
    ASSERT_TRUE(openFirstMap(player, 60));
    EXPECT_TRUE(player.waitForPixel(onMap.x, onMap.y, isMagenta, 60));
    EXPECT_FALSE(::keepScreenshot(player, playerHome, "wayfarer_drop_player.png").empty());

    // The game master holds Control on the hide tool, which shows it as revealing: the block he drags over
    // (around the token) stays in the player's sight while the rest of the map goes into the fog. Had the
    // stroke hidden, as the tool does without Control, the token would vanish from the player's screen.
    // A click on the map's free corner brings its window (and tool bar) in front of the token bag.
    m_input.click(kMapOrigin.x + 600, kMapOrigin.y + 410);
    const SPoint outside{kMapOrigin.x + 500, kMapOrigin.y + 100};
    const uint32_t outsideBefore = player.pixelAt(outside.x, outside.y);
    m_input.click(kToolHide.x, kToolHide.y);
    ASSERT_TRUE(m_input.holdKey("Control_L", true));
    dragOnMap({40, 200}, {300, 420});
    ASSERT_TRUE(m_input.holdKey("Control_L", false));
    EXPECT_TRUE(player.waitForPixel(
        outside.x, outside.y, [&](uint32_t rgb) { return rgb != outsideBefore; }, 30));
    EXPECT_TRUE(player.waitForPixel(onMap.x, onMap.y, isMagenta, 30)) << "the revealed block keeps the token";
    EXPECT_FALSE(::keepScreenshot(player, playerHome, "wayfarer_control_reveal_player.png").empty());

    // The select tool's outline around the token selects it: the token stands on a dark disc. The tool ends
    // with the drag.
    const std::vector<SPoint> beside = besideToken(m_input, onMap);
    std::vector<uint32_t> unselected;
    for (const SPoint& point : beside)
        unselected.push_back(m_input.pixelAt(point.x, point.y));
    const uint32_t selectRaised = m_input.pixelAt(kToolSelect.x - 14, kToolSelect.y - 14);
    m_input.click(kToolSelect.x, kToolSelect.y);
    dragOnMap({60, 250}, {150, 350});
    EXPECT_TRUE(m_input.waitForPixel(
        kToolSelect.x - 14, kToolSelect.y - 14, [&](uint32_t rgb) { return rgb == selectRaised; }, 20));
    EXPECT_TRUE(waitForStep(
        "the token to show as selected",
        [&]
        {
            for (size_t i = 0; i < beside.size(); ++i)
            {
                const uint32_t now = m_input.pixelAt(beside[i].x, beside[i].y);
                // Darker: the disc is drawn in the shadow's translucent black.
                if ((now & 0xff) + ((now >> 8) & 0xff) + (now >> 16) + 24 <
                    (unselected[i] & 0xff) + ((unselected[i] >> 8) & 0xff) + (unselected[i] >> 16))
                    return true;
            }
            return false;
        },
        20));

    // A measuring arrow (the map's menu: pointers, up-left; its first type), then moved by its start: the
    // player sees it where it went; its own menu item "Remove This" takes it away again.
    const SPoint lineMiddle{kMapOrigin.x + 140, kMapOrigin.y + 380};
    const uint32_t groundBefore = player.pixelAt(lineMiddle.x, lineMiddle.y);
    const SPoint menu = kMapMenu;
    m_input.click(menu.x, menu.y, 3);
    m_input.click(menu.x - kRadialDiagonal, menu.y - kRadialDiagonal);
    m_input.click(menu.x - kRadialDiagonal, menu.y - kRadialDiagonal - kRadialRadius);
    dragOnMap({60, 230}, {200, 230});
    dragOnMap({61, 231}, {70, 380});
    EXPECT_TRUE(player.waitForPixel(
        lineMiddle.x, lineMiddle.y, [&](uint32_t rgb) { return rgb != groundBefore; }, 30));
    keepScreenshot("wayfarer_pointer_moved.png");
    m_input.click(lineMiddle.x, lineMiddle.y, 3);
    m_input.click(lineMiddle.x - kRadialDiagonal, lineMiddle.y - kRadialDiagonal);
    m_input.click(lineMiddle.x - kRadialDiagonal + kRadialRadius, lineMiddle.y - kRadialDiagonal);
    EXPECT_TRUE(player.waitForPixel(
        lineMiddle.x, lineMiddle.y, [&](uint32_t rgb) { return rgb == groundBefore; }, 30));

    ASSERT_NO_FATAL_FAILURE(bothLeave(player, playerHome));

    // One copy of the picture, and the campaign keeps the token on its map.
    std::vector<std::string> stored;
    for (const auto& entry : std::filesystem::directory_iterator(quillmoorDataDir(m_home) + "tokens/host"))
        stored.push_back(entry.path().filename().string());
    EXPECT_EQ(stored, std::vector<std::string>{"Ghost.png"});
    const std::string db = readFileBytes(campaign + "db.xml");
    EXPECT_NE(db.find("<prototype>tokens/host/Ghost.png</prototype>"), std::string::npos) << db;
    EXPECT_EQ(db.find("<pointer>"), std::string::npos) << "the pointer was removed from its menu";
}

// Regression: with the map left open, "/save" said the campaign was saved and the exit saved it again, but
// the database named a mask file that was never written (the layers were written only as the last view of
// the map closed): the next start discarded the mask, and every reveal was lost. A save writes the open
// maps' layers before the database that names them.
TEST_F(MapScenarioTest, ARevealOnAMapLeftOpenIsSavedBySlashSaveAndTheExit)
{
    std::string campaign;
    playAloneOnFirstMap("Kept", &campaign);
    ASSERT_FALSE(HasFailure());
    m_input.click(kToolReveal.x, kToolReveal.y);
    dragOnMap({100, 60}, {300, 200});

    // "/save" typed into the chat's line, left of the map window: the database names the mask, and its
    // file holds the reveal while the map is still open.
    m_input.click(kChatLine.x, kChatLine.y);
    ASSERT_TRUE(m_input.typeText("/save") && m_input.pressKey("Return"));
    ASSERT_TRUE(waitForStep(
        "the database names the mask after /save",
        [&] { return !between(readFileBytes(campaign + "db.xml"), "<mask>", "</mask>").empty(); }, 30))
        << log();
    const std::string saved = between(readFileBytes(campaign + "db.xml"), "<mask>", "</mask>");
    const std::vector<SPoint> probes = {{200, 130}, {120, 80}, {600, 500}, {40, 40}};
    const std::vector<int> revealed = {255, 255, 0, 0};
    EXPECT_EQ(alphasAt(campaign + saved, probes), revealed) << saved;

    // Out through the program menu with the map still open; the next start finds the same mask.
    ASSERT_TRUE(exitThroughProgramMenu(m_input, m_group, 0, m_home));
    const std::string mask = between(readFileBytes(campaign + "db.xml"), "<mask>", "</mask>");
    EXPECT_EQ(alphasAt(campaign + mask, probes), revealed) << mask;

    ASSERT_EQ(m_group.start(quillmoorProcess(m_home, programOptions())), 1);
    ASSERT_TRUE(m_input.attachToProcess(m_group.pid(1), 60)) << "the program showed no window";
    ASSERT_TRUE(waitForLauncher());
    chooseFirstCampaign(m_input);
    m_input.click(kLauncherPlayAlone.x, kLauncherPlayAlone.y);
    ASSERT_TRUE(waitForDesktop());
    ASSERT_TRUE(openFromSidebar(m_input, kSidebarMaps, "imagelist"));
    ASSERT_TRUE(openFirstMap(m_input, 30));
    keepScreenshot("wayfarer_map_kept_reveal.png");
    // The log check of the way out fails on a mask that could not be read or was discarded.
    EXPECT_TRUE(exitThroughProgramMenu(m_input, m_group, 1, m_home));
    EXPECT_EQ(between(readFileBytes(campaign + "db.xml"), "<mask>", "</mask>"), mask);
}

// A token holds its press: a left or middle press on it released just off it (9 units away, short of a
// drag) is no click and leaves the selection as it was, and an extra button pressed on it and released far
// away is no click either; a press and release on it is one. A test ruleset logs the token's presses (with
// the number of selected tokens) and clicks.
TEST_F(MapScenarioTest, APressOnATokenReleasedOffItIsNoClick)
{
    installTestContent(m_home, "ruleset_token_release", "rulesets/Releasefarer");
    // The test's ruleset is listed first.
    playAloneOnFirstMap("Releases");
    ASSERT_FALSE(HasFailure());

    // The archer from the characters' bag onto the map; its right edge along the row through its centre is
    // where the map shows again as it did before.
    const SPoint centre{kMapOrigin.x + 100, kMapOrigin.y + 300};
    std::vector<uint32_t> row;
    for (int x = centre.x; x < centre.x + 120; ++x)
        row.push_back(m_input.pixelAt(x, centre.y));
    ASSERT_TRUE(openFromSidebar(m_input, kSidebarTokens, "tokenbag"));
    doubleClick(kBagFirstCell);
    doubleClick(kBagFirstCell);
    dragOnScreen(m_input, kBagFirstCell, centre);
    ASSERT_TRUE(m_input.waitForPixel(
        centre.x, centre.y, [&](uint32_t rgb) { return rgb != row[0]; }, 30));
    int edge = -1;
    for (int x = 0; x < int(row.size()) && edge < 0; ++x)
        if (x > 4 && m_input.pixelAt(centre.x + x, centre.y) == row[size_t(x)] &&
            m_input.pixelAt(centre.x + x + 1, centre.y) == row[size_t(x) + 1])
            edge = centre.x + x;
    ASSERT_GT(edge, centre.x) << "the token's right edge";

    auto lines = [this](const std::string& text)
    {
        const std::string seen = log();
        int count = 0;
        for (size_t at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1))
            ++count;
        return count;
    };
    // A click selects the token.
    m_input.click(centre.x, centre.y);
    ASSERT_TRUE(waitForLogLine(m_group, 0, m_home, "token click 1", 20)) << log();
    // Pressed just inside its edge and released 9 units on, off it, with the left and the middle button.
    for (int button : {1, 2})
    {
        m_input.moveTo(edge - 3, centre.y);
        m_input.pressButton(button);
        m_input.moveTo(edge + 6, centre.y);
        m_input.releaseButton(button);
    }
    // The extra button pressed on it and released far away.
    m_input.moveTo(centre.x, centre.y);
    m_input.pressButton(8);
    m_input.moveTo(kMapOrigin.x + 400, kMapOrigin.y + 100);
    m_input.releaseButton(8);
    // A last press on it shows the selection the releases left; its click ends the steps.
    m_input.click(centre.x, centre.y);
    ASSERT_TRUE(waitForStep(
        "the last click", [&] { return lines("token click 1") >= 2; }, 20))
        << log();
    // Four presses reached the token (the extra button is the scripts' button 4) and two clicks were taken;
    // the selection the first click made is the one the last press finds.
    std::vector<std::string> steps;
    const std::regex step("s'(token [^']*)'");
    const std::string seen = log();
    for (std::sregex_iterator it(seen.begin(), seen.end(), step), end; it != end; ++it)
        steps.push_back((*it)[1].str());
    EXPECT_EQ(steps, (std::vector<std::string>{"token down 1 with 0 selected", "token click 1",
                                               "token down 1 with 1 selected", "token down 2 with 1 selected",
                                               "token down 4 with 1 selected", "token down 1 with 1 selected",
                                               "token click 1"}))
        << seen;
    EXPECT_TRUE(leaveThroughLauncher(m_input, m_group, 0, m_home));
}

// Regression: a token dragged on the map and cancelled by Escape stayed drawn where the cancel found it;
// with button 8 pressed during the drag it dropped where that button went up; and a picture dragged out of
// the bag with the middle button left its cell in the bag empty. A cancelled drag puts the token back where
// it was, and every drag out of the bag gives the cell its picture again.
TEST_F(MapScenarioTest, ACancelledTokenDragPutsTheTokenBackAndTheBagShowsItsPictureAgain)
{
    installTestContent(m_home, "ruleset_token_release", "rulesets/Releasefarer");
    playAloneOnFirstMap("Cancels");
    ASSERT_FALSE(HasFailure());
    const SPoint centre{kMapOrigin.x + 100, kMapOrigin.y + 300};
    const SPoint away{kMapOrigin.x + 260, kMapOrigin.y + 300};
    const uint32_t mapAtCentre = m_input.pixelAt(centre.x, centre.y);
    ASSERT_TRUE(openFromSidebar(m_input, kSidebarTokens, "tokenbag"));
    doubleClick(kBagFirstCell);
    ASSERT_TRUE(m_input.waitForTrace("token bag opened Ruleset/", 0, 30));
    const uint32_t folder = m_input.pixelAt(kBagFirstCell.x, kBagFirstCell.y);
    doubleClick(kBagFirstCell);
    // The cell's picture is read once the folder's pictures are drawn, not while the folders still show.
    ASSERT_TRUE(m_input.waitForTrace("token bag opened Ruleset/characters/", 0, 30));
    ASSERT_TRUE(m_input.waitForPixel(
        kBagFirstCell.x, kBagFirstCell.y, [&](uint32_t rgb) { return rgb != folder; }, 30));
    const uint32_t cell = m_input.pixelAt(kBagFirstCell.x, kBagFirstCell.y);

    // Out of the bag onto the map with the middle button: the cell is empty while the picture travels.
    m_input.moveTo(kBagFirstCell.x, kBagFirstCell.y);
    m_input.pressButton(2);
    for (int step = 1; step <= 12; ++step)
    {
        m_input.moveTo(kBagFirstCell.x + (centre.x - kBagFirstCell.x) * step / 12,
                       kBagFirstCell.y + (centre.y - kBagFirstCell.y) * step / 12);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(m_input.waitForPixel(
        kBagFirstCell.x, kBagFirstCell.y, [&](uint32_t rgb) { return rgb != cell; }, 20))
        << "the cell empties while its picture is dragged";
    m_input.releaseButton(2);
    ASSERT_TRUE(m_input.waitForPixel(
        centre.x, centre.y, [&](uint32_t rgb) { return rgb != mapAtCentre; }, 30))
        << "the token on the map";
    EXPECT_TRUE(m_input.waitForPixel(
        kBagFirstCell.x, kBagFirstCell.y, [&](uint32_t rgb) { return rgb == cell; }, 20))
        << "the cell shows its picture again";
    const uint32_t token = m_input.pixelAt(centre.x, centre.y);
    const uint32_t mapAway = m_input.pixelAt(away.x, away.y);

    for (const char* cancel : {"Escape", "button 8"})
    {
        SCOPED_TRACE(cancel);
        m_input.moveTo(centre.x, centre.y);
        m_input.pressButton(1);
        for (int step = 1; step <= 12; ++step)
        {
            m_input.moveTo(centre.x + (away.x - centre.x) * step / 12, centre.y);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        ASSERT_TRUE(m_input.waitForPixel(
            away.x, away.y, [&](uint32_t rgb) { return rgb != mapAway; }, 20))
            << "the token follows the drag";
        if (std::string(cancel) == "Escape")
        {
            ASSERT_TRUE(m_input.pressKey("Escape"));
        }
        else
        {
            m_input.pressButton(8);
            m_input.releaseButton(8);
        }
        m_input.moveTo(away.x + 30, away.y);
        m_input.releaseButton(1);
        EXPECT_TRUE(m_input.waitForPixel(
            away.x, away.y, [&](uint32_t rgb) { return rgb == mapAway; }, 20))
            << "nothing stays where the drag was cancelled";
        if (HasFailure())
            keepScreenshot(std::string("cancelled-") + cancel);
        EXPECT_TRUE(m_input.waitForPixel(
            centre.x, centre.y, [&](uint32_t rgb) { return rgb == token; }, 20))
            << "the token is back where it was";
    }
    EXPECT_TRUE(leaveThroughLauncher(m_input, m_group, 0, m_home));
}

// Regression: Escape during a token drag on a shared map left the drawer's screen with a dim token at the
// cancelled point and an outline at its origin, and when the host drew, the cancelled point was what the
// campaign stored. The game master and then the player a map is shared with each drag the token, press
// Escape and release further on: on both screens the token stands at its origin, and the campaign keeps
// it there. The same when the drawer's window leaves the screen mid-drag and comes back with the button
// still down (the token went back at once, then moved on with the release). A chat line from the drawer,
// which follows any message its drag sent, marks when the other screen must show the token where it was.
TEST_F(MapScenarioTest, EscapeDuringATokenDragOnASharedMapPutsItBackOnEveryScreenAndStoresNothing)
{
    CXvfbServer playerServer;
    CXInputDriver player;
    CTempDir playerHome;
    std::string campaign;
    hostWithAnnJoined("Cancels", playerServer, player, playerHome, &campaign);
    ASSERT_FALSE(HasFailure());

    // The map shared through the chat and opened; the game master's magenta picture onto it from the bag.
    CTempDir files;
    const std::string picture = files.file("Ghost.png");
    writeFileMakingFolders(picture, makePng(48, 48, magenta));
    ASSERT_NO_FATAL_FAILURE(shareAndOpenFirstMap(playerHome));
    ASSERT_TRUE(openFromSidebar(m_input, kSidebarTokens, "tokenbag"));
    m_input.moveTo(kBagFirstCell.x + 100, kBagFirstCell.y + 150);
    ASSERT_TRUE(m_input.dropFiles({picture}, 20)) << log();
    typeInto(m_input, kBagSearch, "ghost");
    ASSERT_TRUE(m_input.waitForPixel(kBagFirstCell.x, kBagFirstCell.y, isMagenta, 20));
    const SPoint origin{kMapOrigin.x + 100, kMapOrigin.y + 300};
    const SPoint away{kMapOrigin.x + 200, kMapOrigin.y + 380};
    dragOnScreen(m_input, kBagFirstCell, origin);
    ASSERT_TRUE(m_input.waitForPixel(origin.x, origin.y, isMagenta, 20));
    ASSERT_TRUE(openFromSidebar(player, kSidebarMaps, "imagelist"));
    ASSERT_TRUE(openFirstMap(player, 60));
    ASSERT_TRUE(player.waitForPixel(origin.x, origin.y, isMagenta, 60));

    // Where the campaign keeps the token before any drag.
    const std::regex stored("Ghost\\.png</prototype>\\s*<id>\\d+</id>\\s*<x>(-?\\d+)</x>\\s*<y>(-?\\d+)</y>");
    auto storedPlace = [&]
    {
        std::smatch match;
        const std::string db = readFileBytes(campaign + "db.xml");
        return std::regex_search(db, match, stored) ? match[1].str() + "," + match[2].str() : std::string();
    };
    auto saves = [&]
    {
        const std::string chat = readFileBytes(m_home.file("chat-seen.html"));
        int count = 0;
        for (size_t at = chat.find("Campaign saved."); at != std::string::npos;
             at = chat.find("Campaign saved.", at + 1))
            ++count;
        return count;
    };
    auto save = [&]
    {
        const int done = saves();
        m_input.click(kChatLineLeft.x, kChatLineLeft.y);
        EXPECT_TRUE(m_input.typeText("/save") && m_input.pressKey("Return"));
        EXPECT_TRUE(waitForStep(
            "the campaign saved", [&] { return saves() > done; }, 30))
            << log();
        return storedPlace();
    };
    const std::string before = save();
    ASSERT_FALSE(before.empty());

    struct SDrawer
    {
        const char* name;
        CXInputDriver& drawer;
        CXInputDriver& other;
        const CTempDir& otherHome;
        bool windowLeaves; // the drawer's window leaves the screen and comes back, in place of Escape
    };
    const SDrawer drawers[] = {{"the game master", m_input, player, playerHome, false},
                               {"the player", player, m_input, m_home, false},
                               {"the game master, window away and back", m_input, player, playerHome, true},
                               {"the player, window away and back", player, m_input, m_home, true}};
    int mark = 0;
    for (const SDrawer& row : drawers)
    {
        SCOPED_TRACE(row.name);
        CXInputDriver& input = row.drawer;
        ASSERT_TRUE(input.waitForPixel(origin.x, origin.y, isMagenta, 20));
        const uint32_t ground = input.pixelAt(away.x, away.y);
        input.moveTo(origin.x, origin.y);
        input.pressButton(1);
        for (int step = 1; step <= 12; ++step)
        {
            input.moveTo(origin.x + (away.x - origin.x) * step / 12,
                         origin.y + (away.y - origin.y) * step / 12);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        // The dragged token is drawn faded where the pointer is.
        ASSERT_TRUE(input.waitForPixel(
            away.x, away.y, [&](uint32_t rgb) { return rgb != ground; }, 20))
            << "the token follows the drag";
        if (row.windowLeaves)
        {
            input.minimizeProgram();
            input.restoreProgram();
        }
        else
        {
            ASSERT_TRUE(input.pressKey("Escape"));
        }
        // On with the button still down, then up further away.
        for (int step = 1; step <= 6; ++step)
        {
            input.moveTo(away.x + 8 * step, away.y);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        input.releaseButton(1);
        EXPECT_TRUE(input.waitForPixel(
            away.x, away.y, [&](uint32_t rgb) { return rgb == ground; }, 20))
            << "nothing stays where the drag was cancelled";
        EXPECT_TRUE(input.waitForPixel(origin.x, origin.y, isMagenta, 20)) << "the drawer sees it back";

        const std::string line = "after cancel " + std::to_string(++mark);
        input.click(kChatLineLeft.x, kChatLineLeft.y);
        ASSERT_TRUE(input.typeText(line) && input.pressKey("Return"));
        ASSERT_TRUE(waitForStep(
            "the drawer's chat line on the other screen",
            [&]
            { return readFileBytes(row.otherHome.file("chat-seen.html")).find(line) != std::string::npos; },
            30));
        EXPECT_TRUE(isMagenta(row.other.pixelAt(origin.x, origin.y)))
            << "the other screen has it at its origin";
        EXPECT_EQ(row.other.pixelAt(away.x, away.y), ground);
        if (HasFailure())
        {
            keepScreenshot("cancelled-token-drag-host.png");
            EXPECT_FALSE(::keepScreenshot(player, playerHome, "cancelled-token-drag-player.png").empty());
        }
    }
    EXPECT_EQ(save(), before) << "the campaign keeps the token at its origin";

    ASSERT_NO_FATAL_FAILURE(bothLeave(player, playerHome));
    EXPECT_EQ(storedPlace(), before) << "the campaign kept the token at its origin on the way out";
}

// Regression: a token dragged from a map onto the empty desktop became a floater and left the map, and
// "/reload" then removed the floater: the token was nowhere. The floater outlives the reload, still drawn
// where it was left and still taken by the mouse: dragged on, it lies where it was dropped.
TEST_F(MapScenarioTest, ATokenDraggedOffAMapOntoTheDesktopOutlivesAReload)
{
    playAloneOnFirstMap("Floaters");
    ASSERT_FALSE(HasFailure());
    const SPoint onMap{kMapOrigin.x + 100, kMapOrigin.y + 300};
    const uint32_t mapThere = m_input.pixelAt(onMap.x, onMap.y);
    ASSERT_TRUE(openFromSidebar(m_input, kSidebarTokens, "tokenbag"));
    doubleClick(kBagFirstCell);
    doubleClick(kBagFirstCell);
    dragOnScreen(m_input, kBagFirstCell, onMap);
    ASSERT_TRUE(m_input.waitForPixel(
        onMap.x, onMap.y, [&](uint32_t rgb) { return rgb != mapThere; }, 30));

    // Off the map onto the free desktop below the chat: the map shows its ground again, the desktop the
    // token.
    const SPoint left{60, 560};
    const SPoint later{60, 620};
    ASSERT_TRUE(isSlate(m_input.pixelAt(left.x, left.y)));
    ASSERT_TRUE(isSlate(m_input.pixelAt(later.x, later.y)));
    dragOnScreen(m_input, onMap, left);
    EXPECT_TRUE(m_input.waitForPixel(
        left.x, left.y, [](uint32_t rgb) { return !isSlate(rgb); }, 30));
    EXPECT_TRUE(m_input.waitForPixel(
        onMap.x, onMap.y, [&](uint32_t rgb) { return rgb == mapThere; }, 30));
    const uint32_t floater = m_input.pixelAt(left.x, left.y);
    keepScreenshot("wayfarer_floater_before_reload.png");

    // "/reload" typed into the chat's line.
    const int ready = traceCount(m_home.file(kTestTraceFile), "ready for input");
    m_input.click(kChatLine.x, kChatLine.y);
    ASSERT_TRUE(m_input.typeText("/reload") && m_input.pressKey("Return"));
    ASSERT_TRUE(waitForReady(m_home, ready, 120)) << log();
    ASSERT_TRUE(waitForDesktop()) << log();
    EXPECT_TRUE(m_input.waitForPixel(
        left.x, left.y, [&](uint32_t rgb) { return isNear(rgb, floater); }, 30));
    keepScreenshot("wayfarer_floater_after_reload.png");

    // The mouse still takes it: dragged on, it lies where it was dropped and no longer where it was.
    dragOnScreen(m_input, left, later);
    EXPECT_TRUE(m_input.waitForPixel(
        later.x, later.y, [&](uint32_t rgb) { return isNear(rgb, floater); }, 30));
    EXPECT_TRUE(m_input.waitForPixel(left.x, left.y, isSlate, 30));
    EXPECT_TRUE(exitThroughProgramMenu(m_input, m_group, 0, m_home));
}

// Regression: a pen stroke cancelled by Escape, button 8 or a right press stayed on the drawer's screen and
// in the drawing layer (and so in the saved drawing file) though no other screen had it; a quick pointer
// (both buttons, then a drag) cancelled by Escape stayed on the drawer's screen and left the map drawing
// pointers at the next plain drag. On a shared map that Ann watches, the game master draws and cancels
// each way, and draws and cancels a quick pointer: nothing of them shows on either screen, the campaign's
// drawing holds none of it, and a plain drag on the free map afterwards draws no pointer.
TEST_F(MapScenarioTest, ACancelledPenStrokeOrQuickPointerLeavesNothingOnAnyScreenOrFile)
{
    CXvfbServer playerServer;
    CXInputDriver player;
    CTempDir playerHome;
    std::string campaign;
    hostWithAnnJoined("Inkless", playerServer, player, playerHome, &campaign);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(shareAndOpenFirstMap(playerHome));
    ASSERT_TRUE(openFromSidebar(player, kSidebarMaps, "imagelist"));
    ASSERT_TRUE(openFirstMap(player, 60));

    // The points the cancelled strokes and pointer cross, on the screen and on the map (right of where the
    // chat window comes over the map when its line is clicked).
    const SPoint from{kMapOrigin.x + 250, kMapOrigin.y + 250};
    const SPoint to{kMapOrigin.x + 560, kMapOrigin.y + 250};
    std::vector<SPoint> onScreen, onMap;
    for (int x = from.x + 20; x < to.x - 20; x += 10)
    {
        onScreen.push_back({x, from.y});
        onMap.push_back({x - kMapOrigin.x, from.y - kMapOrigin.y});
    }
    auto pixels = [&](CXInputDriver& input)
    {
        std::vector<uint32_t> out;
        for (const SPoint& p : onScreen)
            out.push_back(input.pixelAt(p.x, p.y));
        return out;
    };
    const std::vector<uint32_t> hostGround = pixels(m_input);
    const std::vector<uint32_t> playerGround = pixels(player);
    auto drag = [&](SPoint a, SPoint b)
    {
        for (int step = 1; step <= 12; ++step)
        {
            m_input.moveTo(a.x + (b.x - a.x) * step / 12, a.y + (b.y - a.y) * step / 12);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    };
    auto groundAgain = [&] { return pixels(m_input) == hostGround; };

    const char* cancels[] = {"Escape", "button 8", "right press"};
    for (const char* cancel : cancels)
    {
        SCOPED_TRACE(cancel);
        m_input.click(kToolDraw.x, kToolDraw.y);
        m_input.moveTo(from.x, from.y);
        m_input.pressButton(1);
        drag(from, to);
        ASSERT_TRUE(waitForStep(
            "the pen inking as it moves", [&] { return !groundAgain(); }, 20));
        if (std::string(cancel) == "Escape")
        {
            ASSERT_TRUE(m_input.pressKey("Escape"));
        }
        else
        {
            const int button = std::string(cancel) == "button 8" ? 8 : 3;
            m_input.pressButton(button);
            m_input.releaseButton(button);
        }
        drag(to, {to.x, to.y + 60});
        m_input.releaseButton(1);
        EXPECT_TRUE(waitForStep("the drawer's map as it was", groundAgain, 20));
        if (std::string(cancel) == "Escape")
            keepScreenshot("cancelled-pen-stroke.png");
    }

    // The quick pointer: both buttons on the map, a drag, Escape, both up.
    m_input.moveTo(from.x, from.y);
    m_input.pressButton(1);
    m_input.pressButton(3);
    drag(from, to);
    ASSERT_TRUE(waitForStep(
        "the quick pointer drawn", [&] { return !groundAgain(); }, 20));
    ASSERT_TRUE(m_input.pressKey("Escape"));
    drag(to, {to.x, to.y + 60});
    m_input.releaseButton(3);
    m_input.releaseButton(1);
    EXPECT_TRUE(waitForStep("no quick pointer on the drawer's map", groundAgain, 20));
    // A plain left drag on the free map afterwards draws no pointer.
    m_input.moveTo(from.x, from.y);
    m_input.pressButton(1);
    drag(from, to);
    m_input.releaseButton(1);

    // A chat line from the game master follows whatever the gestures sent.
    m_input.click(kChatLineLeft.x, kChatLineLeft.y);
    ASSERT_TRUE(m_input.typeText("after the cancels") && m_input.pressKey("Return"));
    ASSERT_TRUE(waitForStep(
        "the chat line on Ann's screen",
        [&] {
            return readFileBytes(playerHome.file("chat-seen.html")).find("after the cancels") !=
                   std::string::npos;
        },
        30));
    EXPECT_EQ(pixels(m_input), hostGround) << "a plain drag drew a pointer";
    EXPECT_EQ(pixels(player), playerGround) << "Ann's screen shows something of the cancelled gestures";
    if (HasFailure())
    {
        keepScreenshot("cancels-host.png");
        EXPECT_FALSE(::keepScreenshot(player, playerHome, "cancels-player.png").empty());
    }

    // The campaign saved: its drawing, when it has one, holds no ink along the line.
    m_input.click(kChatLineLeft.x, kChatLineLeft.y);
    ASSERT_TRUE(m_input.typeText("/save") && m_input.pressKey("Return"));
    ASSERT_TRUE(waitForStep(
        "the campaign saved",
        [&]
        { return readFileBytes(m_home.file("chat-seen.html")).find("Campaign saved.") != std::string::npos; },
        30))
        << log();
    const std::string db = readFileBytes(campaign + "db.xml");
    const std::string drawing = between(db, "<drawing>", "</drawing>");
    if (!drawing.empty())
    {
        EXPECT_EQ(alphasAt(campaign + drawing, onMap), std::vector<int>(onMap.size(), 0)) << drawing;
    }
    EXPECT_EQ(between(db, "<pointer>", "</pointer>"), "") << db;

    ASSERT_NO_FATAL_FAILURE(bothLeave(player, playerHome));
}
