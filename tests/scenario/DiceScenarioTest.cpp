// Dice between real processes over loopback: a client throws three dice into its tray; the host and the
// other client get the same throw as die states, and all three see the same results in the chat once the
// dice have settled on the thrower's side. Then a custom die of the ruleset, whose script gives the final
// value of each result.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

namespace
{
SProcessSpec peer(const CTempDir& home, int port, const std::string& role, const std::string& user)
{
    installTestContent(home, "ruleset_dice_steps", "rulesets/NetSteps");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    SQuillmoorOptions options;
    options.name = role == "host" ? "host" : user;
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=" + role, "QM_SCENARIO_USER=" + user, "QM_SCENARIO_PASSWORD=pw"};
    options.outputFile = home.file("output.txt");
    return quillmoorProcess(home, options);
}

// The line of the thrown dice in a console log: "dice: three dice d6=.. d6=.. d6=..".
std::string resultLine(const std::string& log)
{
    std::smatch match;
    static const std::regex line("dice: three dice d6=[1-6] d6=[1-6] d6=[1-6]");
    return std::regex_search(log, match, line) ? match.str() : std::string();
}

// Points of the chat window's log, bottom part, on a 1024 x 768 desktop (Wayfarer's chat panel lies at
// 12, 12 and is 360 x 440) that are not its plain parchment.
int markedChatPoints(CXInputDriver& input)
{
    int marked = 0;
    for (int y = 300; y < 390; y += 3)
        for (int x = 30; x < 350; x += 3)
        {
            const uint32_t rgb = input.pixelAt(x, y);
            const bool parchment = (rgb >> 16) > 0xc0 && (rgb >> 16) > (rgb & 0xff) + 0x10;
            marked += parchment ? 0 : 1;
        }
    return marked;
}
} // namespace

TEST(DiceScenario, ClientThrowsThreeDiceAndEveryoneSeesTheSameResult)
{
    int port = freeLoopbackPort();
    CTempDir hostHome, annHome, bobHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann")), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60)) << readConsoleLog(annHome);
    ASSERT_EQ(group.start(peer(bobHome, port, "client", "Bob")), 2);
    ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "in the session as Bob", 60)) << readConsoleLog(bobHome);

    // The host and Bob build Ann's three dice from her die states.
    for (auto [index, home] : {std::pair{0, &hostHome}, std::pair{2, &bobHome}})
        EXPECT_TRUE(waitForLogLine(group, index, *home, "Dice thrown by another user: d6 d6 d6", 60))
            << readConsoleLog(*home);
    const CTempDir* homes[] = {&hostHome, &annHome, &bobHome};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(waitForLogLine(group, i, *homes[i], "dice: three dice d6=", 90))
            << readConsoleLog(*homes[i]);
    const std::string thrown = resultLine(readConsoleLog(annHome));
    ASSERT_FALSE(thrown.empty()) << readConsoleLog(annHome);
    EXPECT_EQ(resultLine(readConsoleLog(hostHome)), thrown);
    EXPECT_EQ(resultLine(readConsoleLog(bobHome)), thrown);
    // The custom die's script turns every result it settles on into 1, and a negated one into 0: everyone
    // sees what the script made of the thrower's dice. Each die is given by its shape's name (before, the
    // negated one's was "-dsign").
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(waitForLogLine(group, i, *homes[i], "dice: custom dice dsign=1 dsign=0", 90))
            << readConsoleLog(*homes[i]);

    group.sendSignal(0, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    for (size_t i = 0; i < results.size(); ++i)
    {
        std::string log = readConsoleLog(*homes[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].name << "\n" << log;
        std::vector<std::string> problems = logProblems(log);
        std::erase_if(problems, [](const std::string& line)
                      { return line.find("Network Warning: Host connection closed") != std::string::npos; });
        EXPECT_TRUE(problems.empty()) << results[i].name << "\n" << log;
    }
    // The host's chat log counts the dice by shape, the negated one with its sign (before, "1-dsign+1dsign").
    const std::string chatLog =
        readFileBytes(quillmoorDataDir(hostHome) + "campaigns/NetCampaign/chatlog.html");
    EXPECT_EQ(occurrences(chatLog, "custom dice</font> [1dsign-1dsign = 1]<br />"), 1u) << chatLog;
    EXPECT_EQ(occurrences(chatLog, "three dice</font> [3d6 = "), 1u) << chatLog;
}

// Wayfarer's resting d20, lying below the sidebar, is dragged into the chat: it tumbles in the tray
// (build/wayfarer_dice_thrown.png) and, once settled, its result shows in the chat
// (build/wayfarer_dice_result.png).
TEST(DiceScenario, WayfarerRestingDieDraggedIntoTheChatRollsAndReports)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer server;
    CXInputDriver input;
    CTempDir home;
    CProcessGroup group;
    ASSERT_TRUE(server.start(1024, 768));
    ASSERT_TRUE(input.open(server.display()));
    std::filesystem::create_directories(quillmoorDataDir(home) + "rulesets");
    std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                               quillmoorDataDir(home) + "rulesets/Wayfarer.pak");
    SQuillmoorOptions options;
    const std::string chatTrace = home.file("chat-seen.html");
    options.env = {"DISPLAY=" + server.display(),
                   "QM_TEST_LAUNCHER=" + testDataPath("test/launcher_plays_wayfarer"),
                   "QM_TEST_CHAT_TRACE=" + chatTrace};
    options.outputFile = home.file("output.txt");
    ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
    ASSERT_TRUE(input.attachToProcess(group.pid(0), 60));
    ASSERT_TRUE(waitForLogLine(group, 0, home, "Network Notice: Local session started", 60));
    // The resting d20 is there once drawn (a point beside its centre, where a face shows its colour rather
    // than a number).
    const int dieX = kRestingD20.x, dieY = kRestingD20.y;
    auto dieColour = [](uint32_t rgb) { return (rgb >> 16) > 0x40 && (rgb >> 16) > 2 * (rgb & 0xff); };
    ASSERT_TRUE(input.waitForPixel(dieX - 10, dieY, dieColour, 60));
    ASSERT_TRUE(waitForWayfarerDesktop(input));
    input.moveTo(120, 680);
    const int before = markedChatPoints(input);

    input.moveTo(dieX, dieY);
    input.pressButton(1);
    for (int step = 1; step <= 20; ++step)
    {
        // The pace of a hand's move, not a wait for the program.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        input.moveTo(dieX + (190 - dieX) * step / 20, dieY + (250 - dieY) * step / 20);
    }
    input.releaseButton(1);
    EXPECT_FALSE(keepScreenshot(input, home, "wayfarer_dice_thrown.png").empty());
    // Once the die has settled, its result is in the chat.
    EXPECT_TRUE(waitForStep(
        "the d20's result in the chat",
        [&] { return readFileBytes(chatTrace).find("[1d20 = ") != std::string::npos; }, 60));
    // The entry of the result is new in the chat log: more of it is ink, icons and frame than before.
    EXPECT_TRUE(waitForStep(
        "the result's entry drawn in the chat", [&] { return markedChatPoints(input) > before + 20; }, 30));
    EXPECT_FALSE(keepScreenshot(input, home, "wayfarer_dice_result.png").empty());

    group.sendSignal(0, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    const std::string log = readConsoleLog(home);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 0) << log;
    EXPECT_TRUE(logProblems(log).empty()) << log;
}
