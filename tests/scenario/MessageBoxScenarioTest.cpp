// The real program, hosting a campaign under an X server of the test's own, shows a message box that
// nobody answers; asked to end (SIGTERM) while the box is open, it gives up the wait, saves the campaign
// and ends, and the box with it. The box that tells of a database left by a crash shows its paths indented,
// without a stray glyph where its text holds a tab. The box that tells of a data folder that cannot be
// written fits a 1024 x 768 screen with its text whole, and the launcher then says the same.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace
{
// The host of the test campaign on the screen, with the test rulesets in its home and the extension of the
// test folder when one is named. No scripted answers: a box is a real one on the screen.
SQuillmoorOptions hostOnScreen(const CXvfbServer& screen, const CTempDir& home,
                               const std::string& folder = "", const std::string& extension = "")
{
    installTestContent(home, "ruleset_chat_steps", "rulesets/NetSteps");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    SQuillmoorOptions options;
    options.name = "host";
    options.args = {"-p" + std::to_string(freeLoopbackPort())};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=host", "QM_SCENARIO_USER=", "QM_SCENARIO_PASSWORD=pw",
                   "DISPLAY=" + screen.display()};
    if (!folder.empty())
    {
        installTestContent(home, folder, "extensions/" + extension);
        options.env.push_back("QM_SCENARIO_EXTENSION=" + extension);
    }
    options.outputFile = home.file("output.txt");
    return options;
}
} // namespace

TEST(MessageBoxScenario, SigtermWithAnOpenMessageBoxSavesTheCampaignAndEnds)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer screen;
    ASSERT_TRUE(screen.start(1024, 768));
    CTempDir home;
    const SQuillmoorOptions options = hostOnScreen(screen, home, "extension_message_box", "MessageBox");
    CProcessGroup group;
    ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, home, "message box cue ready", 120)) << readConsoleLog(home);
    ASSERT_TRUE(cueUntilLogLine(group, 0, home, "a message box opens", 60)) << readConsoleLog(home);
    CXInputDriver screenReader;
    ASSERT_TRUE(screenReader.open(screen.display()));
    ASSERT_TRUE(screenReader.waitForWindowTitled("An unanswered question", 60)) << readConsoleLog(home);

    const auto signalled = std::chrono::steady_clock::now();
    group.sendSignal(0, SIGTERM);
    SProcessResult result = group.wait(0, 30000);
    std::printf("ended %lld ms after SIGTERM\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - signalled)
                                           .count()));
    const std::string log = readConsoleLog(home);
    EXPECT_EQ(result.status, 0) << result.output << log;
    // The box went with the program: SDL shows it in a copy of the program, which outlived it until
    // someone answered the box.
    EXPECT_TRUE(screenReader.waitForNoWindowTitled("An unanswered question", 10));
    EXPECT_NE(result.output.find("A dialog was left open: the program was asked to end"), std::string::npos)
        << result.output;
    // The wait gave the box's safe answer; the script that asked then either ended by itself or was
    // stopped at its next step, as any script running when the program is asked to end is.
    const std::string stopped = "Script Error: script stopped: the program is closing";
    EXPECT_TRUE(log.find("the message box gave no") != std::string::npos ||
                log.find(stopped) != std::string::npos)
        << log;
    EXPECT_NE(log.find("Runtime Notice: Quillmoor exiting"), std::string::npos) << log;
    std::vector<std::string> problems = logProblems(log);
    std::erase_if(problems, [&](const std::string& line) { return line.find(stopped) != std::string::npos; });
    EXPECT_TRUE(problems.empty()) << log;
    const std::string database = readFileBytes(quillmoorDataDir(home) + "campaigns/NetCampaign/db.xml");
    EXPECT_NE(database.find("noted before the box"), std::string::npos) << database;
}

namespace
{
// The lines of text a message box shows, top to bottom: the first and last row of each run of rows with
// bright (text) pixels, and the leftmost such pixel of the run.
struct STextLine
{
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
};

std::vector<STextLine> textLines(const std::vector<uint32_t>& pixels, int width, int height)
{
    auto bright = [](uint32_t rgb)
    { return ((rgb >> 16) & 0xff) + ((rgb >> 8) & 0xff) + (rgb & 0xff) > 3 * 128; };
    std::vector<STextLine> lines;
    bool inLine = false;
    for (int y = 0; y < height; ++y)
    {
        int left = -1, right = -1;
        for (int x = 0; x < width; ++x)
            if (bright(pixels[size_t(y) * size_t(width) + size_t(x)]))
            {
                left = left < 0 ? x : left;
                right = x;
            }
        if (left < 0)
        {
            inLine = false;
            continue;
        }
        if (!inLine)
            lines.push_back(STextLine{y, y, left, right});
        lines.back().bottom = y;
        lines.back().left = std::min(lines.back().left, left);
        lines.back().right = std::max(lines.back().right, right);
        inLine = true;
    }
    return lines;
}
} // namespace

// Regression: the box's text puts a tab before each path, which the message box drew as the glyph of a
// missing character at the left of the path's line. The paths are indented by blank space.
TEST(MessageBoxScenario, TheCrashBoxIndentsItsPathsWithBlankSpace)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer screen;
    ASSERT_TRUE(screen.start(1024, 768));
    CTempDir home;
    // What a save cut short by a crash leaves beside the campaign's database.
    const std::string campaign = quillmoorDataDir(home) + "campaigns/NetCampaign/";
    std::filesystem::create_directories(campaign);
    writeFileBytes(campaign + "db.restore.xml",
                   "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root />\n");
    const SQuillmoorOptions options = hostOnScreen(screen, home);
    CProcessGroup group;
    ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
    CXInputDriver screenReader;
    ASSERT_TRUE(screenReader.open(screen.display()));
    const std::string title = "Possible campaign database corruption";
    ASSERT_TRUE(screenReader.waitForWindowTitled(title, 120)) << readConsoleLog(home);

    // The text's lines: two of explanation, the backup's path, one more, the database's path, the last.
    std::vector<STextLine> lines;
    waitForStep(
        "the box to draw its text",
        [&]
        {
            int width = 0, height = 0;
            const std::vector<uint32_t> pixels = screenReader.windowPixelsTitled(title, width, height);
            lines = textLines(pixels, width, height);
            return lines.size() >= 6;
        },
        30);
    ASSERT_GE(lines.size(), 6u);
    const int margin = std::min(lines[0].left, lines[1].left);
    for (size_t path : {size_t(2), size_t(4)})
        EXPECT_GE(lines[path].left, margin + 8)
            << "line " << path << " starts at " << lines[path].left << ", the text at " << margin;
    EXPECT_LT(lines[3].left, margin + 4);

    group.sendSignal(0, SIGTERM);
    group.wait(0, 30000);
}

// Regression: the box that tells of a data folder that cannot be written drew its advice on one row, 1395
// pixels wide, cut at the edge of a 1024 x 768 screen. Its rows are wrapped now: the box fits the screen
// with each row whole inside it. Answered with Return, the launcher's line names the folder that cannot be
// written (it advised putting a ruleset into it).
TEST(MessageBoxScenario, TheUnwritableDataFolderBoxFitsASmallScreenAndTheLauncherSaysSo)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer screen;
    ASSERT_TRUE(screen.start(1024, 768));
    CTempDir home;
    // A file where the data folder's parent should be: the tests run as root, who may write anywhere else.
    home.write("blocker", "a file where the data folder should be");
    const std::string folder = home.file("blocker/quillmoor") + "/";
    SQuillmoorOptions options;
    options.env = {"XDG_DATA_HOME=" + home.file("blocker"), "DISPLAY=" + screen.display()};
    options.outputFile = home.file("stderr.txt");
    CProcessGroup group;
    ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
    CXInputDriver screenReader;
    ASSERT_TRUE(screenReader.open(screen.display()));
    const std::string title = "Permissions error";
    ASSERT_TRUE(screenReader.waitForWindowTitled(title, 120)) << home.read("stderr.txt");

    int width = 0, height = 0;
    std::vector<STextLine> lines;
    waitForStep(
        "the box to draw its text",
        [&]
        {
            const std::vector<uint32_t> pixels = screenReader.windowPixelsTitled(title, width, height);
            lines = textLines(pixels, width, height);
            // The folder, the advice over several rows, the button's label.
            return lines.size() >= 5;
        },
        30);
    ASSERT_GE(lines.size(), 5u) << width << " x " << height;
    EXPECT_LE(width, 1024);
    EXPECT_LE(height, 768);
    for (const STextLine& line : lines)
        EXPECT_LT(line.right, width - 4) << "a row of text reaches the box's edge at y " << line.top;

    ASSERT_TRUE(screenReader.focusWindowTitled(title));
    ASSERT_TRUE(screenReader.pressKey("Return"));
    EXPECT_TRUE(screenReader.waitForNoWindowTitled(title, 30));
    EXPECT_TRUE(waitForStep(
        "the launcher's line on the data folder",
        [&]
        {
            // console.log cannot be written: its lines go to the error output.
            return home.read("stderr.txt")
                       .find("Script Notice: Launcher: Your data folder " + folder +
                             " cannot be written: nothing can be saved or installed.\n") != std::string::npos;
        },
        120))
        << home.read("stderr.txt");
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 60000).status, 0);
}
