// The chat between real processes over loopback: a host and two clients greet each other, the host
// whispers to Ann alone, Ann asks a question with the vote command typed into her entry box and answers
// it with a click on the poll, and Bob sees her vote; her roll of the random command shows without a
// sender, as the host's does. The host's chat log holds every public line once, escaped, and not the
// whisper.
#include "support/QuillmoorProcess.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace
{
SProcessSpec peer(const CTempDir& home, int port, const std::string& role, const std::string& user,
                  const std::string& display)
{
    installTestContent(home, "ruleset_chat_steps", "rulesets/NetSteps");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    SQuillmoorOptions options;
    options.name = role == "host" ? "host" : user;
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=" + role, "QM_SCENARIO_USER=" + user, "QM_SCENARIO_PASSWORD=pw"};
    if (!display.empty())
        options.env.push_back("DISPLAY=" + display);
    options.outputFile = home.file("output.txt");
    return quillmoorProcess(home, options);
}

} // namespace

TEST(ChatScenario, HostAndTwoClientsChatWhisperAndVote)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer annScreen;
    ASSERT_TRUE(annScreen.start(1024, 768));
    CXInputDriver annInput;
    ASSERT_TRUE(annInput.open(annScreen.display()));

    int port = freeLoopbackPort();
    CTempDir hostHome, annHome, bobHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "", "")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann", annScreen.display())), 1);
    ASSERT_TRUE(annInput.attachToProcess(group.pid(1), 60)) << "Ann's program showed no window";
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60)) << readConsoleLog(annHome);
    ASSERT_EQ(group.start(peer(bobHome, port, "client", "Bob", "")), 2);
    ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "in the session as Bob", 60)) << readConsoleLog(bobHome);

    // Each hello reaches everyone in the session at the time (Bob joins after Ann's); once both have
    // spoken the host whispers to Ann and greets everyone.
    for (auto [index, home] : {std::pair{0, &hostHome}, std::pair{1, &annHome}, std::pair{2, &bobHome}})
    {
        EXPECT_TRUE(waitForLogLine(group, index, *home, "got: all <here> & ready", 60))
            << readConsoleLog(*home);
        EXPECT_TRUE(waitForLogLine(group, index, *home, "got: hello from Bob", 60)) << readConsoleLog(*home);
        const std::string log = readConsoleLog(*home);
        EXPECT_EQ(occurrences(log, "got: hello from Ann"), index == 2 ? 0u : 1u) << log;
        EXPECT_EQ(occurrences(log, "got: hello from Bob"), 1u) << log;
    }
    EXPECT_NE(readConsoleLog(annHome).find("got: whisper for Ann"), std::string::npos);

    // Ann types the vote command into her entry box, below the chat panel in the top left corner.
    // The newest entry's poll box sits at the chat's bottom right, where the entry before it shows
    // something else; a click votes yes.
    const int pollX = 394, pollY = 254;
    const uint32_t beforePoll = annInput.pixelAt(pollX, pollY);
    annInput.click(200, 282);
    // A vote without a question makes no poll: the one poll of the chat log below is the question's.
    ASSERT_TRUE(annInput.typeText("/vote  "));
    ASSERT_TRUE(annInput.pressKey("Return"));
    annInput.click(200, 282);
    ASSERT_TRUE(annInput.typeText("/vote Rest here?"));
    ASSERT_TRUE(annInput.pressKey("Return"));
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "got: Rest here?", 60));
    ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "got: Rest here?", 60));
    ASSERT_TRUE(annInput.waitForPixel(
        pollX, pollY, [beforePoll](uint32_t rgb) { return rgb != beforePoll; }, 30))
        << "the poll's box drawn in Ann's chat";
    annInput.click(pollX, pollY);
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, "Poll 0: 'Ann' votes 1", 60)) << readConsoleLog(hostHome);
    EXPECT_TRUE(waitForLogLine(group, 2, bobHome, "Poll 0: 'Ann' votes 1", 60)) << readConsoleLog(bobHome);
    EXPECT_TRUE(waitForLogLine(group, 1, annHome, "Poll 0: 'Ann' votes 1", 60)) << readConsoleLog(annHome);

    // Ann's roll of the random command shows on every screen as the host's own does, without a sender.
    annInput.click(200, 282);
    ASSERT_TRUE(annInput.typeText("/random 1"));
    ASSERT_TRUE(annInput.pressKey("Return"));
    for (auto [index, home] : {std::pair{0, &hostHome}, std::pair{1, &annHome}, std::pair{2, &bobHome}})
        EXPECT_TRUE(waitForLogLine(group, index, *home, "got: Ann rolled a 1 of 1. (from '')", 60))
            << readConsoleLog(*home);

    group.sendSignal(0, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    const CTempDir* homes[] = {&hostHome, &annHome, &bobHome};
    for (size_t i = 0; i < results.size(); ++i)
    {
        std::string log = readConsoleLog(*homes[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].name << "\n" << log;
        std::vector<std::string> problems = logProblems(log);
        std::erase_if(problems, [](const std::string& line)
                      { return line.find("Network Warning: Host connection closed") != std::string::npos; });
        EXPECT_TRUE(problems.empty()) << results[i].name << "\n" << log;
    }
    EXPECT_EQ(readConsoleLog(bobHome).find("whisper for Ann"), std::string::npos) << readConsoleLog(bobHome);

    const std::string chatLog =
        readFileBytes(quillmoorDataDir(hostHome) + "campaigns/NetCampaign/chatlog.html");
    EXPECT_NE(chatLog.find("Chat log started at"), std::string::npos) << readConsoleLog(hostHome);
    for (const char* line : {"Ann: hello from Ann</font>", "Bob: hello from Bob</font>",
                             "Gm: all &#60;here&#62; &#38; ready</font>", "Ann: (POLL) Rest here?</font>",
                             "\">Ann rolled a 1 of 1.</font>"})
        EXPECT_EQ(occurrences(chatLog, line), 1u) << line << "\n" << chatLog;
    EXPECT_EQ(occurrences(chatLog, "(POLL)"), 1u) << chatLog;
    EXPECT_EQ(chatLog.find("whisper"), std::string::npos) << chatLog;
}
