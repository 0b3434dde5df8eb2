// A data folder's cache of a host's campaign, which a joining program fills with the host's files and a
// local session on the cached campaign reads and writes, is held by one program at a time: a second program
// of the same data folder that joins the same campaign, or plays it from the cache, is told that the campaign
// is open in another program and opens nothing, while the first one plays on. Real processes over loopback.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
constexpr const char* kOpenElsewhere =
    "The campaign 'NetCampaign' is open in another Quillmoor on this computer: end it there first.";

SProcessSpec peer(const CTempDir& home, int port, const std::string& user, const std::string& output)
{
    SProcessSpec spec = hostsAndJoinsPeer(home, port, "ruleset_chat_steps", "NetSteps",
                                          user.empty() ? "host" : "client", user);
    spec.outputFile = home.file(output);
    return spec;
}

// The host (process 0) and Ann (process 1) in its session, each in its own home.
void startHostAndAnn(CProcessGroup& group, const CTempDir& hostHome, const CTempDir& playerHome, int port)
{
    ASSERT_EQ(group.start(peer(hostHome, port, "", "host.txt")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(peer(playerHome, port, "Ann", "ann.txt")), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, playerHome, "in the session as Ann", 60))
        << readConsoleLog(playerHome);
}
} // namespace

// Regression: two programs joining one host from the same data folder wrote its files into one cache at
// once, each rewriting the cache's archives over what the other had just put there.
TEST(PlayerCacheScenario, TheCacheOfAHostsCampaignIsOpenInOneProgramAtATime)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome, playerHome;
    CProcessGroup group;
    startHostAndAnn(group, hostHome, playerHome, port);
    ASSERT_FALSE(HasFatalFailure());

    // Bob joins the same host from Ann's data folder: told why, he leaves the host again and ends.
    ASSERT_EQ(group.start(peer(playerHome, port, "Bob", "bob.txt")), 2);
    SProcessResult bob = group.wait(2, 120000);
    std::string log = readConsoleLog(playerHome);
    EXPECT_EQ(bob.status, 0) << log;
    EXPECT_NE(log.find(std::string("join refused (-20): ") + kOpenElsewhere), std::string::npos) << log;
    EXPECT_EQ(log.find("in the session as Bob"), std::string::npos) << log;
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, "'Bob'", 60)) << readConsoleLog(hostHome);

    // A local session on the cached campaign from the same data folder is refused too.
    SQuillmoorOptions cached;
    cached.name = "cached";
    cached.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_starts_cached_campaign")};
    cached.outputFile = playerHome.file("cached.txt");
    ASSERT_EQ(group.start(quillmoorProcess(playerHome, cached)), 3);
    EXPECT_EQ(group.wait(3, 120000).status, 0) << readConsoleLog(playerHome);
    log = readConsoleLog(playerHome);
    EXPECT_NE(log.find(std::string("local session refused: ") + kOpenElsewhere), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "Local session started"), 0u) << log;

    // Ann played on all the while; once her program has ended, Bob joins from the same folder.
    EXPECT_EQ(occurrences(readConsoleLog(playerHome), "Returning to launcher"), 0u);
    group.sendSignal(1, SIGTERM);
    EXPECT_EQ(group.wait(1, 120000).status, 0) << readConsoleLog(playerHome);
    ASSERT_EQ(group.start(peer(playerHome, port, "Bob", "bob-again.txt")), 4);
    EXPECT_TRUE(waitForLogLine(group, 4, playerHome, "in the session as Bob", 60))
        << readConsoleLog(playerHome);

    group.sendSignal(0, SIGTERM);
    for (const SProcessResult& result : group.waitAll(120000))
        EXPECT_EQ(result.status, 0) << result.name << "\n" << readConsoleLog(playerHome);
    for (const CTempDir* home : {&hostHome, &playerHome})
    {
        std::vector<std::string> problems = logProblems(readConsoleLog(*home));
        std::erase_if(problems, [](const std::string& line)
                      { return line.find("Network Warning: Host connection closed") != std::string::npos; });
        EXPECT_TRUE(problems.empty()) << readConsoleLog(*home);
    }
}

// Regression: a join refused because the data folder's cache cannot be written reached the launcher's
// script with the code 0, which means "accepted", and was logged as a Runtime Error, which opens the console
// over the launcher. It is a refusal like any other: a negative code, the reason in its text, a notice.
TEST(PlayerCacheScenario, AJoinRefusedForACacheThatCannotBeWrittenHasARefusalsCodeAndIsANotice)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome, playerHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "", "host.txt")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    // A file where the cache folder belongs: nothing can be written there.
    const std::string cache = quillmoorDataDir(playerHome) + "cache";
    writeFileMakingFolders(cache, "not a folder");

    ASSERT_EQ(group.start(peer(playerHome, port, "Ann", "ann.txt")), 1);
    EXPECT_EQ(group.wait(1, 120000).status, 0) << readConsoleLog(playerHome);
    const std::string log = readConsoleLog(playerHome);
    EXPECT_NE(
        log.find("join refused (-21): the folder " + cache + "/ of your data folder cannot be written ("),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Network Notice: Client unable to join host - the cache folder " + cache + "/"),
              std::string::npos)
        << log;
    EXPECT_TRUE(logProblems(log).empty()) << log;
    EXPECT_EQ(readConsoleLog(hostHome).find("'Ann'"), std::string::npos) << "the host was not asked";

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 120000).status, 0) << readConsoleLog(hostHome);
}

// The same as a person meets it: Bob types the host's address, his name and the password into the launcher
// of a program that shares Ann's data folder and presses Join. His launcher's line says why he cannot join
// (as a second host's does, whole on the screen), he can still use it, and Ann plays on.
TEST(PlayerCacheScenario, TheLauncherSaysWhyASecondProgramCannotJoinTheSameCampaign)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    const int port = freeLoopbackPort();
    CTempDir hostHome, playerHome;
    CProcessGroup group;
    startHostAndAnn(group, hostHome, playerHome, port);
    ASSERT_FALSE(HasFatalFailure());

    CXvfbServer screen;
    ASSERT_TRUE(screen.start(kScreenWidth, kScreenHeight));
    CXInputDriver input;
    ASSERT_TRUE(input.open(screen.display()));
    SQuillmoorOptions bob;
    bob.name = "Bob";
    bob.env = {"DISPLAY=" + screen.display()};
    bob.args = {"-p" + std::to_string(freeLoopbackPort())};
    bob.outputFile = playerHome.file("bob.txt");
    ASSERT_EQ(group.start(quillmoorProcess(playerHome, bob)), 2);
    ASSERT_TRUE(input.attachToProcess(group.pid(2), 60)) << "Bob's program showed no window";
    ASSERT_TRUE(waitForLauncher(input));
    const std::string hostAddress = "127.0.0.1:" + std::to_string(port);
    typeInto(input, kLauncherPassword, "pw");
    typeInto(input, kLauncherAddress, hostAddress);
    typeInto(input, kLauncherUsername, "Bob");
    input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(waitForLogLine(group, 2, playerHome, std::string("Launcher: ") + kOpenElsewhere, 60))
        << readConsoleLog(playerHome);
    EXPECT_FALSE(keepScreenshot(input, playerHome, "cache_open_elsewhere.png").empty());
    ASSERT_TRUE(waitForLauncher(input));
    input.click(kLauncherExit.x, kLauncherExit.y);
    EXPECT_EQ(group.wait(2, 60000).status, 0) << readConsoleLog(playerHome);

    EXPECT_EQ(occurrences(readConsoleLog(playerHome), "Returning to launcher"), 0u)
        << readConsoleLog(playerHome);
    group.sendSignal(0, SIGTERM);
    for (const SProcessResult& result : group.waitAll(120000))
        EXPECT_EQ(result.status, 0) << result.name << "\n" << readConsoleLog(playerHome);
}
