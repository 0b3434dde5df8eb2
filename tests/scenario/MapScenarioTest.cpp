// Wayfarer's map window in the real program on an X server of the test's own, driven as a person would
// with real X events: a campaign whose images folder holds the sample map Riverford is played; the map
// list opens from the sidebar, the map from the list; the fog is revealed over a block with the reveal tool,
// a line is drawn with the draw tool, a grid is placed and a distance measured from the radial menu.
// Then the token bag opens from the sidebar, a token picture of the ruleset is dragged from it onto the
// map and the placed token dragged on to another spot, and a picture file dropped from a file manager
// joins the bag. After the session the campaign's database names the layer files and holds the pointer
// and the token at its new place, the layer files hold what was done and the dropped picture lies in the
// host's tokens.
#include "support/QuillmoorProcess.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

namespace
{
// Wayfarer's desktop (its definitions): the map list at 80, 80, whose first row's name opens the map; the map
// window (720 x 560) centred at 152, 104 with its tool bar top right and the map from 176, 164, shown at zoom
// 100.
constexpr SPoint kMapListFirstRow{248, 167};
constexpr SPoint kToolReveal{662, 140};
constexpr SPoint kToolDraw{734, 140};
constexpr SPoint kMapOrigin{176, 164};
// The token bag (340 x 500 at 420, 60): the centre of the first cell of its token area (cells of 64).
constexpr SPoint kBagFirstCell{484, 264};
constexpr SPoint kBagSecondCell{548, 264};
// The first slot of the bag's bar, which opens the top bag.
constexpr SPoint kBagTopSlot{472, 194};
// A radial menu's diagonal slots.
constexpr int kRadialDiagonal = 57;

// Riverford's grass is green above red and blue.
bool isGrass(uint32_t rgb)
{
    return ((rgb >> 8) & 0xff) > (rgb >> 16) && ((rgb >> 8) & 0xff) > (rgb & 0xff) + 0x20;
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

    bool waitForDesktop() { return waitForWayfarerDesktop(m_input); }
    bool waitForLauncher() { return m_input.waitForPixel(kDesktopFree.x, kDesktopFree.y, isParchment, 60); }

    // A left-button drag over the map between two of its points, in steps as a hand moves.
    void dragOnMap(SPoint from, SPoint to)
    {
        dragOnScreen({kMapOrigin.x + from.x, kMapOrigin.y + from.y},
                     {kMapOrigin.x + to.x, kMapOrigin.y + to.y});
    }
    void dragOnScreen(SPoint from, SPoint to)
    {
        m_input.moveTo(from.x, from.y);
        m_input.pressButton(1);
        for (int step = 1; step <= 12; ++step)
        {
            m_input.moveTo(from.x + (to.x - from.x) * step / 12, from.y + (to.y - from.y) * step / 12);
            pause(30);
        }
        m_input.releaseButton(1);
        pause(300);
    }
    // Two clicks within the double-click time.
    void doubleClick(SPoint at)
    {
        m_input.click(at.x, at.y);
        m_input.click(at.x, at.y);
        pause(500);
    }

    void keepScreenshot(const std::string& name)
    {
        ASSERT_FALSE(::keepScreenshot(m_input, m_home, name).empty()) << log();
    }

    std::string log() const { return readConsoleLog(m_home); }

    CXvfbServer m_server;
    CXInputDriver m_input;
    CTempDir m_home;
    CProcessGroup m_group;
};
} // namespace

TEST_F(MapScenarioTest, RevealDrawMeasureAndMoveATokenOnTheSampleMap)
{
    SQuillmoorOptions options;
    options.env.push_back("DISPLAY=" + m_server.display());
    // Playing a campaign alone listens for players: on a port of its own, beside other test runs.
    options.args = {"-p" + std::to_string(freeLoopbackPort())};
    options.outputFile = m_home.file("output.txt");
    ASSERT_EQ(m_group.start(quillmoorProcess(m_home, options)), 0);
    ASSERT_TRUE(m_input.attachToProcess(m_group.pid(0), 60)) << "the program showed no window";
    ASSERT_TRUE(waitForLogLine(m_group, 0, m_home, "Runtime Notice: Quillmoor starting", 60)) << log();
    ASSERT_TRUE(waitForLauncher()) << log();

    // A new campaign; the sample map goes into its images folder before it is played.
    m_input.click(kLauncherFirstRuleset.x, kLauncherFirstRuleset.y);
    m_input.click(kLauncherNewCampaignName.x, kLauncherNewCampaignName.y);
    ASSERT_TRUE(m_input.typeText("Maps"));
    m_input.click(kLauncherNewCampaign.x, kLauncherNewCampaign.y);
    ASSERT_TRUE(
        m_input.waitForPixel(kLauncherFirstCampaign.x - 100, kLauncherFirstCampaign.y, isChosenRow, 30))
        << log();
    const std::string campaign = quillmoorDataDir(m_home) + "campaigns/Maps/";
    std::filesystem::create_directories(campaign + "images");
    std::filesystem::copy_file(testDataPath("build:mapart/maps/Riverford.png"),
                               campaign + "images/Riverford.png");
    m_input.click(kLauncherPlayAlone.x, kLauncherPlayAlone.y);
    ASSERT_TRUE(waitForDesktop()) << log();

    m_input.click(kSidebarMaps.x, kSidebarMaps.y);
    pause(500);
    m_input.click(kMapListFirstRow.x, kMapListFirstRow.y);
    ASSERT_TRUE(m_input.waitForPixel(kMapOrigin.x + 20, kMapOrigin.y + 250, isGrass, 30)) << log();

    // Reveal the block 100..300 x 60..200 of the map, then draw a line across its south.
    m_input.click(kToolReveal.x, kToolReveal.y);
    dragOnMap({100, 60}, {300, 200});
    m_input.click(kToolDraw.x, kToolDraw.y);
    dragOnMap({80, 400}, {500, 420});
    m_input.click(kToolDraw.x, kToolDraw.y);

    // The map's radial menu: its layers (down-right) set a grid, placed by dragging over one cell of 32
    // pixels; then its pointers (up-left), the first of which measures, and the measured drag.
    const SPoint menu{kMapOrigin.x + 330, kMapOrigin.y + 300};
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
    m_input.click(kSidebarTokens.x, kSidebarTokens.y);
    pause(800);
    doubleClick(kBagFirstCell);
    doubleClick(kBagFirstCell);
    dragOnScreen(kBagFirstCell, {kMapOrigin.x + 100, kMapOrigin.y + 300});
    dragOnMap({100, 300}, {190, 140});
    keepScreenshot("wayfarer_map.png");

    // A picture file dropped from a file manager onto the top bag is copied into the host's tokens and
    // lies in that bag after the ruleset's bag.
    const std::string picture = m_home.file("Ghost.png");
    std::filesystem::copy_file(testDataPath("build:mapart/tokens/monsters/wolf.png"), picture);
    m_input.click(kBagTopSlot.x, kBagTopSlot.y);
    m_input.moveTo(kBagFirstCell.x + 100, kBagFirstCell.y + 150);
    EXPECT_FALSE(isWolfGround(m_input.pixelAt(kBagSecondCell.x - 20, kBagSecondCell.y)));
    ASSERT_TRUE(m_input.dropFiles({picture}, 20)) << log();
    EXPECT_TRUE(m_input.waitForPixel(kBagSecondCell.x - 20, kBagSecondCell.y, isWolfGround, 20)) << log();
    keepScreenshot("wayfarer_tokenbag_drop.png");

    // Back to the launcher (the program menu on the free desktop), and out.
    m_input.click(kDesktopFree.x, kDesktopFree.y, 3);
    m_input.click(kDesktopFree.x, kDesktopFree.y - kRadialRadius);
    m_input.click(kDesktopFree.x, kDesktopFree.y - 2 * kRadialRadius);
    ASSERT_TRUE(waitForLauncher()) << log();
    m_input.click(kLauncherExit.x, kLauncherExit.y);
    SProcessResult result = m_group.wait(0, 120000);
    const std::string text = log();
    EXPECT_EQ(result.status, 0) << result.output << text;
    EXPECT_TRUE(logProblems(text).empty()) << text;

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
