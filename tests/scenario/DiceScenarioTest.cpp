// Dice between real processes over loopback: a client throws three dice into its tray; the host and the
// other client get the same throw as die states, and all three see the same results in the chat once the
// dice have settled on the thrower's side.
#include "support/QuillmoorProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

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
}
