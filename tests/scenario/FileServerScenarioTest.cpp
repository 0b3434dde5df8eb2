// The host's file server with real processes over loopback: a client without the host's rulesets
// fetches them while it joins (the launcher hears the progress) and plays on them; joining again fetches
// nothing, since its cache holds the files; and a plain HTTP client on the host's port, from the player's
// own machine but without a logged-in user's token, gets nothing but "not found".
#include "support/QuillmoorProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

namespace
{
SProcessSpec peer(const CTempDir& home, int port, const std::string& role, const std::string& user,
                  const std::string& outputName)
{
    SQuillmoorOptions options;
    options.name = role == "host" ? "host" : user;
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=" + role, "QM_SCENARIO_USER=" + user, "QM_SCENARIO_PASSWORD=pw"};
    options.outputFile = home.file(outputName);
    return quillmoorProcess(home, options);
}

} // namespace

TEST(FileServerScenario, AClientFetchesTheHostsRulesetsOnceAndStrangersGetNotFound)
{
    int port = freeLoopbackPort();
    CTempDir hostHome, annHome;
    installTestContent(hostHome, "ruleset_net_steps", "rulesets/NetSteps");
    installTestContent(hostHome, "ruleset_reload_base", "rulesets/ReloadBase");
    hostHome.write("data/quillmoor/campaigns/NetCampaign/scripts/notes.lua", "secret = 1");
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "", "host.txt")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 90))
        << readConsoleLog(hostHome);

    // Ann has neither ruleset: both come from the host, and her session runs on them.
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann", "ann1.txt")), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 90)) << readConsoleLog(annHome);
    std::string firstJoin = readConsoleLog(annHome);
    // Everything announced arrives (the size follows the test rulesets, so only its agreement is checked).
    std::smatch done;
    ASSERT_TRUE(std::regex_search(
        firstJoin, done, std::regex("join download done: ([1-9][0-9]*) KB announced, ([0-9]+) KB received")))
        << firstJoin;
    EXPECT_EQ(done[1].str(), done[2].str()) << firstJoin;
    EXPECT_NE(firstJoin.find("join download under way"), std::string::npos) << firstJoin;

    // A request that never logged in, whose path forges a line of the host's log: the refusal is one line,
    // the line break in it escaped.
    EXPECT_EQ(fileServerStatus(port, "/campaign/x.png%0A[17.12.2026%2002:00:00]%20Network%20Notice:%20Ann%20"
                                     "logged%20in%20as%20host"),
              "404");
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "File server: Refused 'campaign/x.png\\n[17.12.2026", 30));
    {
        const std::string hostLog = readConsoleLog(hostHome);
        EXPECT_NE(
            hostLog.find("] Network Warning: File server: Refused 'campaign/x.png\\n[17.12.2026 02:00:00] "
                         "Network Notice: Ann logged in as host' to 127.0.0.1: the request carries no "
                         "logged-in user's token\n"),
            std::string::npos)
            << hostLog;
        EXPECT_EQ(hostLog.find("\n[17.12.2026 02:00:00] Network Notice: Ann"), std::string::npos) << hostLog;
    }

    // While Ann's machine is in the session, a plain HTTP client from it that never logged in gets nothing,
    // not even what is published.
    for (const char* path : {"/ruleset/ReloadBase/scripts/base.lua", "/campaign/db.xml"})
        EXPECT_EQ(fileServerStatus(port, path), "404") << path;
    for (const char* path :
         {"/campaign/db.xml", "/campaign/scripts/notes.lua", "/ruleset/NetSteps/../../settings.xml",
          "/../../config/quillmoor/settings.xml", "/campaign/%2e%2e/%2e%2e/settings.xml",
          "/images/map.png@NotLoaded", "/ruleset/NotLoaded/base.xml"})
        EXPECT_EQ(fileServerStatus(port, path, "127.0.0.1", std::string(32, '0')), "404") << path;

    group.sendSignal(1, SIGTERM);
    SProcessResult first = group.wait(1, 60000);
    EXPECT_EQ(first.status, 0) << readConsoleLog(annHome);
    EXPECT_TRUE(logProblemsExcept(readConsoleLog(annHome), {}).empty()) << readConsoleLog(annHome);

    // Joining again: the cache holds every file with the host's digest, so nothing is announced as fetched.
    std::filesystem::remove(quillmoorDataDir(annHome) + "console.log");
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann", "ann2.txt")), 2);
    ASSERT_TRUE(waitForLogLine(group, 2, annHome, "in the session as Ann", 90)) << readConsoleLog(annHome);
    std::string secondJoin = readConsoleLog(annHome);
    EXPECT_NE(secondJoin.find("join download done: 0 KB announced, 0 KB received"), std::string::npos)
        << secondJoin;

    group.sendSignal(0, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    EXPECT_EQ(results[0].status, 0);
    EXPECT_EQ(results[2].status, 0);
    std::string hostLog = readConsoleLog(hostHome);
    EXPECT_TRUE(logProblemsExcept(
                    hostLog, {"File server: Refused", "Client connection closed", "Client connection 'Ann'"})
                    .empty())
        << hostLog;
    for (const char* line :
         {"File server: Refused 'ruleset/ReloadBase/scripts/base.lua' to 127.0.0.1: the request carries no "
          "logged-in user's token",
          "File server: Refused 'campaign/db.xml' to 127.0.0.1"})
        EXPECT_NE(hostLog.find(line), std::string::npos) << line << "\n" << hostLog;
    EXPECT_TRUE(logProblemsExcept(readConsoleLog(annHome), {"Host connection closed"}).empty())
        << readConsoleLog(annHome);
}

// A ruleset file edited on the host's disk after a player had joined: the host kept announcing it as it had
// been while its file server sent it as it now was, and every later player's join stopped on the refused
// file. The next player is told of the file as it now is and joins.
TEST(FileServerScenario, ARulesetFileEditedWhileHostingReachesTheNextJoiningPlayer)
{
    int port = freeLoopbackPort();
    CTempDir hostHome, beaHome, annHome;
    installTestContent(hostHome, "ruleset_net_steps", "rulesets/NetSteps");
    installTestContent(hostHome, "ruleset_reload_base", "rulesets/ReloadBase");
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "", "host.txt")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 90))
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(peer(beaHome, port, "client", "Bea", "bea.txt")), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, beaHome, "in the session as Bea", 90)) << readConsoleLog(beaHome);

    {
        std::ofstream script(quillmoorDataDir(hostHome) + "rulesets/NetSteps/scripts/session.lua",
                             std::ios::app);
        script << "-- A line the game master added while hosting.\n";
    }
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann", "ann.txt")), 2);
    ASSERT_TRUE(waitForLogLine(group, 2, annHome, "in the session as Ann", 90)) << readConsoleLog(annHome);
    const std::string annLog = readConsoleLog(annHome);
    std::smatch done;
    ASSERT_TRUE(std::regex_search(
        annLog, done, std::regex("join download done: ([1-9][0-9]*) KB announced, ([0-9]+) KB received")))
        << annLog;
    EXPECT_EQ(done[1].str(), done[2].str()) << annLog;
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome,
                               "'ruleset/NetSteps/scripts/session.lua' changed since it was announced", 30))
        << readConsoleLog(hostHome);

    group.sendSignal(0, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    EXPECT_EQ(results[0].status, 0);
    const std::string hostLog = readConsoleLog(hostHome);
    EXPECT_TRUE(logProblemsExcept(hostLog, {"Client connection closed", "Client connection '"}).empty())
        << hostLog;
    for (const CTempDir* home : {&beaHome, &annHome})
        EXPECT_TRUE(logProblemsExcept(readConsoleLog(*home), {"Host connection closed"}).empty())
            << readConsoleLog(*home);
}
