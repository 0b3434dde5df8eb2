// A person on a 1024 x 768 screen who makes the interface larger ("/scaleui 150"), driven with real X
// events. In Wayfarer the windows that open (a new character's sheet, taller than the screen at that
// scale, the map list, a map and the character list) leave the chat in reach and the sidebar and the hot
// keys whole, and each can be closed by its X. The launcher the program menu goes back to from there, with
// seven rulesets and eight campaigns to list, shows as many rows as fit above the logo and the "Name of a
// new campaign" label: each row is chosen by a click, the arrows bring every other one into reach, and the
// last ruleset chosen so is the one Play alone starts.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

namespace
{
// Wayfarer at 150% on the 1024 x 768 screen (682 x 512 units), as screen pixels of points given in units.
constexpr float kScale = 1.5f;
SPoint scaled(int x, int y)
{
    return {int(x * kScale), int(y * kScale)};
}
// The sidebar (from -76, 12 units, 64 x 268) and its buttons; the hot-key bar, the bottom 52 units.
const SPoint kSidebarCharactersAt150 = scaled(638, 46);
const SPoint kSidebarNewCharacterAt150 = scaled(638, 96);
const SPoint kSidebarMapsAt150 = scaled(638, 146);
// A point of the chat's log in its left part (the chat is 360 x 440 at 12, 12), and one near the top of
// its log, clear of the lines, that the chat covers only at 150%.
const SPoint kChatLeftAt150 = scaled(40, 200);
const SPoint kChatLogAt150 = scaled(300, 67);
// A free point of the desktop below the chat and above the hot keys, where the pointer rests while the
// screen is read, and the chat's entry line at 150% (its left part).
const SPoint kRestAt150 = scaled(20, 456);
const SPoint kChatEntryAt150 = scaled(50, 421);
// The room the sidebar and the hot keys leave: 606 x 460 units from the top left corner. The sheet (560
// wide, made as tall as the room) lies against its right edge; the map list (360 x 420 at 80, 80) moves up
// into it; its first row opens the map.
constexpr int kRoomRight = 606;
constexpr SPoint kSheetAt150{kRoomRight - 560, 0};
const SPoint kMapListFirstRowAt150 = scaled(248, 127);

// A window's X lies 30 units in from its right edge and 28 down.
SPoint closeButtonAt150(int right, int top)
{
    return scaled(right - 30, top + 28);
}

// What the screen shows at points across the sidebar and the hot-key bar (not where the resting dice lie).
std::vector<SPoint> sidebarAndHotKeyPoints()
{
    std::vector<SPoint> points;
    for (int y = 16; y < 278; y += 6)
        for (int x = 610; x < 668; x += 6)
            points.push_back(scaled(x, y));
    for (int y : {463, 480, 497, 509})
        for (int x = 2; x < 680; x += 8)
            points.push_back(scaled(x, y));
    return points;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class LargeScaleScenarioTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
    }

    void startServer(int width, int height)
    {
        ASSERT_TRUE(m_server.start(width, height));
        ASSERT_TRUE(m_input.open(m_server.display())) << "no XTEST on " << m_server.display();
        std::filesystem::create_directories(quillmoorDataDir(m_home) + "rulesets");
        std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                                   quillmoorDataDir(m_home) + "rulesets/Wayfarer.pak");
    }

    // The program with the real launcher.
    void startProgram()
    {
        SQuillmoorOptions options;
        options.name = "Marta";
        options.env.push_back("DISPLAY=" + m_server.display());
        options.args = {"-p" + std::to_string(freeLoopbackPort())};
        options.outputFile = m_home.file("output.txt");
        const int index = m_group.start(quillmoorProcess(m_home, options));
        ASSERT_GE(index, 0);
        m_index = size_t(index);
        ASSERT_TRUE(m_input.attachToProcess(m_group.pid(m_index), 60));
    }

    std::string log() const { return readConsoleLog(m_home); }

    // Ends the program as a session manager does: a failure unless it ends with 0 and a clean log.
    void endBySignal()
    {
        m_group.sendSignal(m_index, SIGTERM);
        const SProcessResult result = m_group.wait(m_index, 120000);
        EXPECT_EQ(result.status, 0) << result.output << log();
        EXPECT_TRUE(logProblems(log()).empty()) << log();
    }

    // Waits until every point shows what it showed before, the chat's left part shows its log and the
    // pointer rests on the free desktop; the points that differ are named on a failure.
    testing::AssertionResult sidebarHotKeysAndChatShow(const std::vector<SPoint>& points,
                                                       const std::vector<uint32_t>& before)
    {
        std::string differing;
        testing::AssertionResult shown = waitForStep(
            "the sidebar and the hot keys whole and the chat's left part in view",
            [&]
            {
                m_input.moveTo(kRestAt150.x, kRestAt150.y);
                std::ostringstream out;
                int count = 0;
                for (size_t i = 0; i < points.size(); ++i)
                    if (m_input.pixelAt(points[i].x, points[i].y) != before[i] && ++count <= 5)
                        out << " " << points[i].x << "," << points[i].y;
                if (!isParchment(m_input.pixelAt(kChatLeftAt150.x, kChatLeftAt150.y)))
                    out << " the chat's left part";
                differing = std::to_string(count) + " points differ:" + out.str();
                return count == 0 && isParchment(m_input.pixelAt(kChatLeftAt150.x, kChatLeftAt150.y));
            },
            30);
        return shown << " (" << differing << ")";
    }

    testing::AssertionResult clickOpens(SPoint at, const std::string& windowClass)
    {
        return openFromSidebar(m_input, at, windowClass);
    }

    testing::AssertionResult closeByX(SPoint x, const std::string& windowClass)
    {
        const std::string line = "window closed " + windowClass;
        const int before = m_input.traceCount(line);
        m_input.click(x.x, x.y);
        return m_input.waitForTrace(line, before, 30) << " (" << windowClass << " closed by its X)";
    }

    CXvfbServer m_server;
    CXInputDriver m_input;
    CTempDir m_home;
    CProcessGroup m_group;
    size_t m_index = 0;
};

// Regression: at 150% a new character's sheet (560 x 620 units, taller than the 512 units of the screen)
// opened over the hot keys and the sidebar, and the map list (its place 80, 80) covered the hot keys.
TEST_F(LargeScaleScenarioTest, TheSheetMapListMapAndCharacterListLeaveTheChatSidebarAndHotKeysInView)
{
    startServer(kScreenWidth, kScreenHeight);
    ASSERT_FALSE(HasFatalFailure());
    startProgram();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForLauncher(m_input));
    m_input.click(kLauncherFirstRuleset.x, kLauncherFirstRuleset.y);
    typeInto(m_input, kLauncherNewCampaignName, "Large Print");
    m_input.click(kLauncherNewCampaign.x, kLauncherNewCampaign.y);
    ASSERT_TRUE(
        m_input.waitForPixel(kLauncherFirstCampaign.x - 100, kLauncherFirstCampaign.y, isChosenRow, 30));
    const std::string campaign = quillmoorDataDir(m_home) + "campaigns/Large Print/";
    std::filesystem::create_directories(campaign + "images");
    std::filesystem::copy_file(testDataPath("build:mapart/maps/Riverford.png"),
                               campaign + "images/Riverford.png");
    typeInto(m_input, kLauncherUsername, "Marta");
    m_input.click(kLauncherPlayAlone.x, kLauncherPlayAlone.y);
    ASSERT_TRUE(waitForWayfarerDesktop(m_input)) << log();

    // The chat's entry line at 100%, then the chat at its place at 150%.
    typeInto(m_input, {50, 421}, "/scaleui 150");
    ASSERT_TRUE(m_input.pressKey("Return"));
    ASSERT_TRUE(m_input.waitForPixel(kChatLogAt150.x, kChatLogAt150.y, isParchment, 30));
    m_input.moveTo(kRestAt150.x, kRestAt150.y);
    ASSERT_TRUE(m_input.waitUntilTakingInput(30));
    // What the sidebar and the hot keys show once the resting dice have settled beside them: the same on
    // two reads in a row.
    const std::vector<SPoint> points = sidebarAndHotKeyPoints();
    std::vector<uint32_t> before;
    ASSERT_TRUE(waitForStep(
        "the sidebar and the hot keys drawn still at 150%",
        [&]
        {
            std::vector<uint32_t> now;
            for (const SPoint& point : points)
                now.push_back(m_input.pixelAt(point.x, point.y));
            const bool still = now == before;
            before = now;
            return still;
        },
        30));
    EXPECT_FALSE(keepScreenshot(m_input, m_home, "large_scale_desktop.png").empty());

    // A new character's sheet: as tall as the room, its notes shorter, its X in reach.
    ASSERT_TRUE(clickOpens(kSidebarNewCharacterAt150, "charsheet"));
    const SPoint sheetBody = scaled(kSheetAt150.x + 400, kSheetAt150.y + 150);
    EXPECT_TRUE(m_input.waitForPixel(
        sheetBody.x, sheetBody.y, [](uint32_t rgb) { return !isSlate(rgb); }, 30));
    EXPECT_TRUE(sidebarHotKeysAndChatShow(points, before));
    EXPECT_FALSE(keepScreenshot(m_input, m_home, "large_scale_sheet.png").empty());
    EXPECT_TRUE(closeByX(closeButtonAt150(kRoomRight, kSheetAt150.y), "charsheet"));

    // The map list, then its first map, then the character list from the sidebar beside the map.
    ASSERT_TRUE(clickOpens(kSidebarMapsAt150, "imagelist"));
    EXPECT_TRUE(sidebarHotKeysAndChatShow(points, before));
    ASSERT_TRUE(openFromRow(m_input, kMapListFirstRowAt150, "imagewindow"));
    EXPECT_TRUE(sidebarHotKeysAndChatShow(points, before));
    EXPECT_FALSE(keepScreenshot(m_input, m_home, "large_scale_map.png").empty());
    ASSERT_TRUE(clickOpens(kSidebarCharactersAt150, "charlist"));
    EXPECT_TRUE(sidebarHotKeysAndChatShow(points, before));
    EXPECT_FALSE(keepScreenshot(m_input, m_home, "large_scale_character_list.png").empty());
    EXPECT_TRUE(closeByX(closeButtonAt150(kRoomRight, 0), "charlist"));
    EXPECT_TRUE(closeByX(closeButtonAt150(kRoomRight, 0), "imagewindow"));

    // Back at 100% (the chat's entry line at 150% lies in its left part).
    typeInto(m_input, kChatEntryAt150, "/scaleui 100");
    EXPECT_TRUE(m_input.pressKey("Return"));
    ASSERT_TRUE(waitForWayfarerDesktop(m_input));
    EXPECT_TRUE(leaveThroughLauncher(m_input, m_group, m_index, m_home));
}

// The launcher laid out in units of its scale: its width and height in units and the scale (client pixels
// per unit), read from the least size the window asks for (800 x 600 units at the scale it draws at).
struct SLauncherUnits
{
    float scale = 0;
    int wide = 0;
    int high = 0;
    SPoint at(int x, int y) const { return {int(x * scale), int(y * scale)}; }
};

// A list of the launcher: the rows one under another from 124 units down, 32 high every 40, between the
// left and right edges of its group (units), its down arrow, and the top of what lies under the rows.
struct SLauncherList
{
    const char* name;
    int left;
    int right;
    SPoint down;
    int under;
    int count;

    int rowTop(int row) const { return 124 + 40 * (row - 1); }
    // A point of the row's right part, clear of its text.
    SPoint probe(int row) const { return {right - 34, rowTop(row) + 16}; }
    SPoint click(int row) const { return {left + 40, rowTop(row) + 16}; }
    // The rows that end above what lies under them.
    int rowsThatFit() const
    {
        int rows = 0;
        while (rowTop(rows + 1) + 32 <= under)
            ++rows;
        return rows;
    }
};

class LauncherAtALargeScaleTest : public LargeScaleScenarioTest,
                                  public testing::WithParamInterface<std::pair<int, int>>
{
protected:
    testing::AssertionResult readLauncherUnits(SLauncherUnits& units)
    {
        std::string seen;
        testing::AssertionResult read = waitForStep(
            "the launcher's least size",
            [&]
            {
                int x = 0, y = 0, w = 0, h = 0;
                const std::vector<long> hints = m_input.windowCardinals("WM_NORMAL_HINTS");
                if (hints.size() < 7 || !(hints[0] & 16) || !m_input.windowGeometry(x, y, w, h))
                    return false;
                seen = std::to_string(hints[5]) + "x" + std::to_string(hints[6]) + " least, " +
                       std::to_string(w) + "x" + std::to_string(h);
                if (hints[5] <= 0 || 3 * hints[5] != 4 * hints[6])
                    return false;
                units.scale = float(hints[5]) / 800.0f;
                units.wide = int(w / units.scale);
                units.high = int(h / units.scale);
                return true;
            },
            60);
        return read << " (" << seen << ")";
    }

    // Waits until the row (and no other row of the list, nor anything under the rows) shows as chosen.
    testing::AssertionResult waitForChosen(const SLauncherUnits& units, const SLauncherList& list, int row)
    {
        std::string seen;
        testing::AssertionResult chosen = waitForStep(
            std::string("row ") + std::to_string(row) + " of the " + list.name + " chosen",
            [&]
            {
                seen.clear();
                bool only = true;
                for (int other = 1; list.rowTop(other) + 32 <= list.under + 60; ++other)
                {
                    const SPoint at = units.at(list.probe(other).x, list.probe(other).y);
                    const bool shows = isChosenRow(m_input.pixelAt(at.x, at.y));
                    if (shows)
                        seen += " " + std::to_string(other);
                    if (shows != (other == row))
                        only = false;
                }
                return only;
            },
            30);
        return chosen << " (rows shown as chosen:" << seen << ")";
    }

    // Under the last row that fits, in the band where the next row would lie (over the ruleset's logo and
    // name), the list's own background shows: what a point beside the rows shows, give or take its grain.
    testing::AssertionResult nothingUnderTheRows(const SLauncherUnits& units, const SLauncherList& list)
    {
        const int next = list.rowsThatFit() + 1;
        const SPoint at = units.at(list.probe(next).x, list.probe(next).y);
        const SPoint beside = units.at(list.left - 12, list.probe(next).y);
        const uint32_t seen = m_input.pixelAt(at.x, at.y);
        const uint32_t background = m_input.pixelAt(beside.x, beside.y);
        for (int shift : {0, 8, 16})
            if (std::abs(int((seen >> shift) & 0xff) - int((background >> shift) & 0xff)) > 0x10)
                return testing::AssertionFailure()
                       << "the " << list.name << " show " << std::hex << seen << " where row " << std::dec
                       << next << " would lie, their background " << std::hex << background;
        return testing::AssertionSuccess();
    }

    // A click, then the pointer off the lists (a row under the pointer shows its hover frame).
    void clickAway(const SLauncherUnits& units, SPoint unitsAt)
    {
        const SPoint at = units.at(unitsAt.x, unitsAt.y);
        m_input.click(at.x, at.y);
        const SPoint away = units.at(120, 40);
        m_input.moveTo(away.x, away.y);
    }

    // Every row of the list is chosen by a click on it, the visible ones first; the down arrow moves the
    // list by one row, after which the last visible row is the next one.
    void chooseEveryRow(const SLauncherUnits& units, const SLauncherList& list)
    {
        const int rows = list.rowsThatFit();
        ASSERT_GE(rows, 2) << list.name;
        for (int row = 1; row <= rows; ++row)
        {
            clickAway(units, list.click(row));
            ASSERT_TRUE(waitForChosen(units, list, row)) << list.name;
        }
        for (int next = rows + 1; next <= list.count; ++next)
        {
            clickAway(units, list.down);
            ASSERT_TRUE(waitForChosen(units, list, rows - 1))
                << list.name << ": the down arrow towards " << next;
            clickAway(units, list.click(rows));
            ASSERT_TRUE(waitForChosen(units, list, rows)) << list.name << ": entry " << next;
        }
    }
};

// Regression: with seven rulesets and eight campaigns the launcher after "/scaleui 150" on a 1024 x 768
// screen drew ruleset rows over the ruleset's logo and text, and the last campaign rows under the "Name of
// a new campaign" label, where a click did not choose them. On 1024 x 768 the launcher is drawn at the
// largest scale that holds its 800 x 600 units; on 1280 x 1024 at 150% itself.
TEST_P(LauncherAtALargeScaleTest, ShowsTheRowsThatFitAndTheArrowsBringEveryOtherIntoReach)
{
    const auto [width, height] = GetParam();
    startServer(width, height);
    ASSERT_FALSE(HasFatalFailure());
    const std::string data = quillmoorDataDir(m_home);
    for (int i = 2; i <= 7; ++i)
        std::filesystem::copy_file(data + "rulesets/Wayfarer.pak",
                                   data + "rulesets/Wayfarer" + std::to_string(i) + ".pak");
    for (int i = 1; i <= 8; ++i)
        m_home.write("data/quillmoor/campaigns/Campaign " + std::to_string(i) + "/campaign.xml",
                     "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                     "\t<ruleset>Wayfarer</ruleset>\n</root>\n");
    startProgram();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForLauncher(m_input));

    // Wayfarer played alone without a campaign; "/scaleui 150" in its chat; back on the launcher by the
    // program menu, opened on the free desktop at that scale.
    m_input.click(kLauncherPlayAlone.x, kLauncherPlayAlone.y);
    ASSERT_TRUE(waitForWayfarerDesktop(m_input)) << log();
    typeInto(m_input, {50, 421}, "/scaleui 150");
    ASSERT_TRUE(m_input.pressKey("Return"));
    ASSERT_TRUE(m_input.waitForPixel(kChatLogAt150.x, kChatLogAt150.y, isParchment, 30));
    ASSERT_TRUE(m_input.waitUntilTakingInput(30));
    const int loadsBefore = m_input.traceCount(kTraceLoading);
    const int readyBefore = m_input.traceCount(kTraceReady);
    const SPoint free = scaled(480, 300);
    const int radius = int(kRadialRadius * kScale);
    m_input.click(free.x, free.y, 3);
    m_input.click(free.x, free.y - radius);
    m_input.click(free.x, free.y - 2 * radius);
    ASSERT_TRUE(m_input.waitForTrace(kTraceLoading, loadsBefore, 60));
    ASSERT_TRUE(waitForReady(m_home, readyBefore, 60));
    SLauncherUnits units;
    ASSERT_TRUE(readLauncherUnits(units));
    ASSERT_GE(units.scale, 1.2f);

    // Rulesets in the left quarter, under them the logo 204 units above the column's end (124 above the
    // window's bottom); campaigns in the middle, under them the label 184 units above it.
    const int columnBottom = units.high - 124;
    const int quarter = units.wide / 4;
    const SLauncherList rulesets{"rulesets", 46, quarter + 58, {quarter + 46, 102}, columnBottom - 204, 7};
    const SLauncherList campaigns{
        "campaigns", quarter + 114, 3 * quarter - 114, {3 * quarter - 126, 102}, columnBottom - 184, 8};
    ASSERT_TRUE(waitForChosen(units, rulesets, 1));
    EXPECT_FALSE(keepScreenshot(m_input, m_home,
                                "large_scale_launcher_" + std::to_string(width) + "x" +
                                    std::to_string(height) + ".png")
                     .empty());
    EXPECT_TRUE(nothingUnderTheRows(units, rulesets));
    chooseEveryRow(units, campaigns);
    ASSERT_FALSE(HasFatalFailure());
    chooseEveryRow(units, rulesets);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(nothingUnderTheRows(units, rulesets));
    EXPECT_FALSE(keepScreenshot(m_input, m_home,
                                "large_scale_launcher_last_" + std::to_string(width) + "x" +
                                    std::to_string(height) + ".png")
                     .empty());

    // Play alone (under the campaigns, 50 units above the bottom) opens the last ruleset.
    const SPoint playAlone = units.at(3 * units.wide / 8 + 46, units.high - 50);
    m_input.click(playAlone.x, playAlone.y);
    EXPECT_TRUE(waitForLogLine(m_group, m_index, m_home, "Network Notice: Local session started", 60));
    EXPECT_TRUE(waitForStep(
        "Wayfarer7 kept as the ruleset played alone last",
        [&] { return contains(m_home.read("config/quillmoor/settings.xml"), ">Wayfarer7<"); }, 30))
        << m_home.read("config/quillmoor/settings.xml");
    endBySignal();
}

INSTANTIATE_TEST_SUITE_P(Screens, LauncherAtALargeScaleTest,
                         testing::Values(std::make_pair(1024, 768), std::make_pair(1280, 1024)),
                         [](const testing::TestParamInfo<std::pair<int, int>>& screen) {
                             return std::to_string(screen.param.first) + "x" +
                                    std::to_string(screen.param.second);
                         });
} // namespace
