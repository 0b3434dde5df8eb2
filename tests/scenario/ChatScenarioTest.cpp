// The chat between real processes over loopback: a host and two clients greet each other, the host
// whispers to Ann alone, Ann asks a question with the vote command typed into her entry box and answers
// it with a click on the poll, and Bob sees her vote; her roll of the random command shows without a
// sender, as the host's does. The host's chat log holds every public line once, escaped, and not the
// whisper. Polls asked by late joiners and players on a second start keep their own votes; the chat
// window's sends reach whom the Comm package's reach; a line too long to send stays in its sender's entry.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace
{
// In the tall chat of the poll steps: the box of the fourth entry from the bottom, and of the newest.
constexpr SPoint kReadyPollBox{390, 475};
constexpr SPoint kFourthPollBox{390, 550};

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
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, "Poll 0 ('Rest here?'): 'Ann' votes 1", 60))
        << readConsoleLog(hostHome);
    EXPECT_TRUE(waitForLogLine(group, 2, bobHome, "Poll 0 ('Rest here?'): 'Ann' votes 1", 60))
        << readConsoleLog(bobHome);
    EXPECT_TRUE(waitForLogLine(group, 1, annHome, "Poll 0 ('Rest here?'): 'Ann' votes 1", 60))
        << readConsoleLog(annHome);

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

// Polls asked by the host, by a player on her program's second start and by a late joiner: each is its own
// question on every screen. The votes Ann clicks on the first and the newest poll are counted on those
// polls, and only there (before, a player's program counted poll ids from 0 again after every start, and
// Ann's vote on the first question showed on the late joiner's).
TEST(ChatScenario, EveryPollCountsItsOwnVotesForLateJoinersAndSecondStarts)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer annScreen;
    ASSERT_TRUE(annScreen.start(1024, 768));
    CXInputDriver annInput;
    ASSERT_TRUE(annInput.open(annScreen.display()));

    const int port = freeLoopbackPort();
    CTempDir hostHome, annHome, bobHome, cyHome;
    CProcessGroup group;
    // Each peer types its lines into its chat entry, one at each cue.
    auto peer = [port](const CTempDir& home, const std::string& role, const std::string& user,
                       const std::string& lines, const std::string& display)
    {
        std::vector<std::string> env = {"QM_SCENARIO_LINES=" + lines};
        if (!display.empty())
            env.push_back("DISPLAY=" + display);
        return hostsAndJoinsPeer(home, port, "ruleset_poll_steps", "NetSteps", role, user, env);
    };
    auto say = [&group](size_t index, const CTempDir& home, const std::string& line)
    {
        group.sendSignal(index, SIGUSR1);
        return waitForLogLine(group, index, home, "says: " + line, 60);
    };
    ASSERT_EQ(group.start(peer(hostHome, "host", "", "/vote Ready?|/vote Fourth?", "")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60));
    ASSERT_EQ(group.start(peer(annHome, "client", "Ann", "", annScreen.display())), 1);
    ASSERT_TRUE(annInput.attachToProcess(group.pid(1), 60)) << "Ann's program showed no window";
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60));
    ASSERT_EQ(group.start(peer(bobHome, "client", "Bob", "", "")), 2);
    ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "in the session as Bob", 60));

    ASSERT_TRUE(say(0, hostHome, "/vote Ready?"));
    for (auto [index, home] : {std::pair{1, &annHome}, std::pair{2, &bobHome}})
        ASSERT_TRUE(waitForLogLine(group, index, *home, "got: Ready?", 60));

    // Bob's program ends and starts again: its second start asks the next question.
    group.sendSignal(2, SIGTERM);
    EXPECT_EQ(group.wait(2, 60000).status, 0) << readConsoleLog(bobHome);
    ASSERT_EQ(group.start(peer(bobHome, "client", "Bob", "/vote Second?", "")), 3);
    ASSERT_TRUE(waitForLogLine(group, 3, bobHome, "in the session as Bob", 60));
    ASSERT_TRUE(say(3, bobHome, "/vote Second?"));
    for (auto [index, home] : {std::pair{0, &hostHome}, std::pair{1, &annHome}, std::pair{3, &bobHome}})
        ASSERT_TRUE(waitForLogLine(group, index, *home, "got: Second?", 60));

    // Cy joins late and asks the third; then the host asks the fourth.
    ASSERT_EQ(group.start(peer(cyHome, "client", "Cy", "/vote Third?", "")), 4);
    ASSERT_TRUE(waitForLogLine(group, 4, cyHome, "in the session as Cy", 60));
    ASSERT_TRUE(say(4, cyHome, "/vote Third?"));
    for (auto [index, home] :
         {std::pair{0, &hostHome}, std::pair{1, &annHome}, std::pair{3, &bobHome}, std::pair{4, &cyHome}})
        ASSERT_TRUE(waitForLogLine(group, index, *home, "got: Third?", 60));
    ASSERT_TRUE(say(0, hostHome, "/vote Fourth?"));
    for (auto [index, home] : {std::pair{1, &annHome}, std::pair{3, &bobHome}, std::pair{4, &cyHome}})
        ASSERT_TRUE(waitForLogLine(group, index, *home, "got: Fourth?", 60));

    // Ann's chat, newest at the bottom: Fourth?, Third?, Second? and Ready? above it, each poll's box at the
    // right end of its entry. She votes on the first question, then on the newest.
    annInput.click(kReadyPollBox.x, kReadyPollBox.y);
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, "('Ready?'): 'Ann' votes 1", 60));
    EXPECT_TRUE(waitForLogLine(group, 1, annHome, "('Ready?'): 'Ann' votes 1", 60));
    annInput.click(kFourthPollBox.x, kFourthPollBox.y);
    // Bob's second start and Cy hold no first question: her first vote counts on none of their polls.
    for (auto [index, home] :
         {std::pair{0, &hostHome}, std::pair{1, &annHome}, std::pair{3, &bobHome}, std::pair{4, &cyHome}})
    {
        EXPECT_TRUE(waitForLogLine(group, index, *home, "('Fourth?'): 'Ann' votes 1", 60));
        const std::string log = readConsoleLog(*home);
        EXPECT_EQ(occurrences(log, "'Ann' votes 1"), 2u) << log;
        EXPECT_EQ(occurrences(log, "('Ready?'): 'Ann' votes 1"), index <= 1 ? 1u : 0u) << log;
        EXPECT_EQ(occurrences(log, "which this chat does not hold: 'Ann' votes 1"), index <= 1 ? 0u : 1u)
            << log;
    }

    endSessionCleanly(group, {&hostHome, &annHome, nullptr, &bobHome, &cyHome});
}

// Ann's line of 70,003 letters is more than one message holds. Before, every screen showed "Ann:" and
// nothing after it, and her text had left the entry. Now only Ann is told, the line stays in her entry
// (Enter refuses it again), and once she clears the entry with Escape a short line reaches everyone.
TEST(ChatScenario, ALineTooLongToSendStaysInTheSendersEntry)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer annScreen;
    ASSERT_TRUE(annScreen.start(1024, 768));
    CXInputDriver annInput;
    ASSERT_TRUE(annInput.open(annScreen.display()));

    const int port = freeLoopbackPort();
    CTempDir hostHome, annHome, bobHome;
    auto peer = [port](const CTempDir& home, const std::string& role, const std::string& user,
                       const std::string& lines, const std::string& display)
    {
        std::vector<std::string> env = {"QM_SCENARIO_LINES=" + lines,
                                        "QM_TEST_CHAT_TRACE=" + home.file("chat-seen.html")};
        if (!display.empty())
            env.push_back("DISPLAY=" + display);
        return hostsAndJoinsPeer(home, port, "ruleset_poll_steps", "NetSteps", role, user, env);
    };
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, "host", "", "", "")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60));
    ASSERT_EQ(group.start(peer(annHome, "client", "Ann", "*70003", annScreen.display())), 1);
    ASSERT_TRUE(annInput.attachToProcess(group.pid(1), 60)) << "Ann's program showed no window";
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60));
    ASSERT_EQ(group.start(peer(bobHome, "client", "Bob", "", "")), 2);
    ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "in the session as Bob", 60));

    const std::string refused =
        "A chat message too long for one network message was not sent (70003 characters";
    group.sendSignal(1, SIGUSR1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, refused, 60));
    // Enter in her entry (its line at the foot of the chat panel) sends what it holds: the same line.
    annInput.click(200, 582);
    ASSERT_TRUE(annInput.pressKey("Return"));
    ASSERT_TRUE(waitForStep(
        "Ann's second refusal", [&] { return occurrences(readConsoleLog(annHome), refused) == 2; }, 60));
    ASSERT_TRUE(annInput.pressKey("Escape"));
    ASSERT_TRUE(annInput.typeText("short line"));
    ASSERT_TRUE(annInput.pressKey("Return"));
    for (auto [index, home] : {std::pair{0, &hostHome}, std::pair{1, &annHome}, std::pair{2, &bobHome}})
        ASSERT_TRUE(waitForLogLine(group, index, *home, "got: short line (from 'Ann')", 60));

    group.sendSignal(0, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    const CTempDir* homes[] = {&hostHome, &annHome, &bobHome};
    for (size_t i = 0; i < results.size(); ++i)
    {
        const std::string log = readConsoleLog(*homes[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].name << "\n" << log;
        EXPECT_TRUE(logProblemsExcept(log, {"Network Warning: Host connection closed"}).empty())
            << results[i].name << "\n"
            << log;
        // Ann's one line that went out is the only one of hers anybody saw.
        const std::string seen = readFileBytes(homes[i]->file("chat-seen.html"));
        EXPECT_EQ(occurrences(seen, "Ann: "), 1u) << results[i].name << "\n" << seen;
        EXPECT_EQ(occurrences(seen, "Ann: short line</font>"), 1u) << results[i].name << "\n" << seen;
        EXPECT_EQ(occurrences(seen, "Your chat line was not sent: it is too long for one message."),
                  i == 1 ? 2u : 0u)
            << results[i].name << "\n"
            << seen;
    }
}

// The host's ruleset sends through the chat window to "ann" and through the Comm package to an empty list
// of names. Before, the chat window's send reached nobody (its names were not read as the users' names, as
// the Comm package's are), and the Comm package answered that its send to everyone had reached nobody.
TEST(ChatScenario, TheChatWindowsSendsReachWhomTheCommPackagesReach)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome, annHome, bobHome;
    auto peer = [port](const CTempDir& home, const std::string& role, const std::string& user,
                       const std::string& lines)
    {
        return hostsAndJoinsPeer(home, port, "ruleset_poll_steps", "NetSteps", role, user,
                                 {"QM_SCENARIO_LINES=" + lines});
    };
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, "host", "", "/tell ann for Ann alone|/tellall for everyone")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60));
    ASSERT_EQ(group.start(peer(annHome, "client", "Ann", "")), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60));
    ASSERT_EQ(group.start(peer(bobHome, "client", "Bob", "")), 2);
    ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "in the session as Bob", 60));

    group.sendSignal(0, SIGUSR1);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "reached: Ann'", 60));
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "got: for Ann alone (from 'Gm')", 60));
    group.sendSignal(0, SIGUSR1);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "reached: Ann,Bob", 60));
    for (auto [index, home] : {std::pair{0, &hostHome}, std::pair{1, &annHome}, std::pair{2, &bobHome}})
        ASSERT_TRUE(waitForLogLine(group, index, *home, "got: for everyone (from 'Gm')", 60));

    group.sendSignal(0, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    const CTempDir* homes[] = {&hostHome, &annHome, &bobHome};
    for (size_t i = 0; i < results.size(); ++i)
    {
        const std::string log = readConsoleLog(*homes[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].name << "\n" << log;
        EXPECT_TRUE(logProblemsExcept(log, {"Network Warning: Host connection closed"}).empty())
            << results[i].name << "\n"
            << log;
        EXPECT_EQ(occurrences(log, "got: for Ann alone"), i == 1 ? 1u : 0u) << results[i].name << "\n" << log;
    }
}
