// A hosted campaign with real processes over loopback: a host and two clients log in, a third with a
// wrong password is refused with the login's answer, and the host ending the session sends both clients
// back to their launchers. Every process must exit with 0 and a console.log without warnings.
#include "support/QuillmoorProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace
{
void install(const CTempDir& home, const std::string& testFolder, const std::string& as)
{
    std::filesystem::path target = quillmoorDataDir(home) + as;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy(testDataPath("test/" + testFolder), target,
                          std::filesystem::copy_options::recursive);
}

SProcessSpec peer(const CTempDir& home, int port, const std::string& role, const std::string& user,
                  const std::string& password)
{
    install(home, "ruleset_net_steps", "rulesets/NetSteps");
    install(home, "ruleset_reload_base", "rulesets/ReloadBase");
    SQuillmoorOptions options;
    options.name = role == "host" ? "host" : user;
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=" + role, "QM_SCENARIO_USER=" + user,
                   "QM_SCENARIO_PASSWORD=" + password};
    options.outputFile = home.file("output.txt");
    return quillmoorProcess(home, options);
}
} // namespace

TEST(NetScenario, HostAndTwoClientsLogInAndTheHostEndsTheSession)
{
    int port = freeLoopbackPort();
    CTempDir hostHome, annHome, bobHome, cyHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "", "")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Host session started", 60)) << readConsoleLog(hostHome);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann", "pw")), 1);
    ASSERT_EQ(group.start(peer(bobHome, port, "client", "Bob", "pw")), 2);
    ASSERT_EQ(group.start(peer(cyHome, port, "client", "Cy", "guess")), 3);
    EXPECT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60)) << readConsoleLog(annHome);
    EXPECT_TRUE(waitForLogLine(group, 2, bobHome, "in the session as Bob", 60)) << readConsoleLog(bobHome);
    SProcessResult cy = group.wait(3, 60000);
    EXPECT_EQ(cy.status, 0) << readConsoleLog(cyHome);
    EXPECT_NE(readConsoleLog(cyHome).find("join refused (-2): Invalid password."), std::string::npos)
        << readConsoleLog(cyHome);

    // The host's program is asked to close, which ends its session: the clients go back to the launcher.
    group.sendSignal(0, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    const CTempDir* homes[] = {&hostHome, &annHome, &bobHome, &cyHome};
    for (size_t i = 0; i < results.size(); ++i)
    {
        std::string log = readConsoleLog(*homes[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].name << "\n" << log;
        std::vector<std::string> problems = logProblems(log);
        // The refused client's connection closing on the host, and the host's connection closing on a
        // client as the host ends the session, are the warnings expected.
        const char* expected =
            i == 0 ? "Network Warning: Client connection closed" : "Network Warning: Host connection closed";
        std::erase_if(problems, [expected](const std::string& line)
                      { return line.find(expected) != std::string::npos; });
        EXPECT_TRUE(problems.empty()) << results[i].name << "\n" << log;
    }
    std::string hostLog = readConsoleLog(hostHome);
    for (const char* line : {"'Ann' connected", "'Bob' connected"})
        EXPECT_NE(hostLog.find(line), std::string::npos) << line << "\n" << hostLog;
    for (const CTempDir* home : {&annHome, &bobHome})
    {
        std::string log = readConsoleLog(*home);
        EXPECT_NE(log.find("Returning to launcher (Lost connection)"), std::string::npos) << log;
        EXPECT_NE(log.find("back in the launcher"), std::string::npos) << log;
    }
}
