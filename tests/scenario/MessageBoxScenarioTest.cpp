// The real program, hosting a campaign under an X server of the test's own, shows a message box that
// nobody answers; asked to end (SIGTERM) while the box is open, it gives up the wait, saves the campaign
// and ends, and the box with it.
#include "support/QuillmoorProcess.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>

TEST(MessageBoxScenario, SigtermWithAnOpenMessageBoxSavesTheCampaignAndEnds)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer screen;
    ASSERT_TRUE(screen.start(1024, 768));
    CTempDir home;
    installTestContent(home, "ruleset_chat_steps", "rulesets/NetSteps");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    installTestContent(home, "extension_message_box", "extensions/MessageBox");
    SQuillmoorOptions options;
    options.name = "host";
    options.args = {"-p" + std::to_string(freeLoopbackPort())};
    // No scripted answers: the box is a real one on the screen.
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=host",
                   "QM_SCENARIO_USER=",
                   "QM_SCENARIO_PASSWORD=pw",
                   "QM_SCENARIO_EXTENSION=MessageBox",
                   "DISPLAY=" + screen.display()};
    options.outputFile = home.file("output.txt");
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
    // The wait gave the box's safe answer, and the script went on.
    EXPECT_NE(log.find("the message box gave no"), std::string::npos) << log;
    EXPECT_NE(log.find("Runtime Notice: Quillmoor exiting"), std::string::npos) << log;
    EXPECT_TRUE(logProblems(log).empty()) << log;
    const std::string database = readFileBytes(quillmoorDataDir(home) + "campaigns/NetCampaign/db.xml");
    EXPECT_NE(database.find("noted before the box"), std::string::npos) << database;
}
