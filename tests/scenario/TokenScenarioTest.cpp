// Tokens on maps shared with real processes over loopback: the host places tokens on two public maps, one
// with its tokens locked; the client receives what it may see (never the hidden token), moves the token it
// may move, which the host then holds too, and targets with it; its moves of a token it may not change and
// of a locked token leave both sides as the host had them, and the host logs why it refused them. When a
// token picture is removed from the host's folder, or drawn again, the placed tokens let go of it or show
// the new one once the host's window is focused again. A map window shared with everyone brings each
// player the tokens placed on it before; a player's copy of a map has the host's tokens however they were
// placed and moved while she joined, was in or came back.
#include "support/QuillmoorProcess.h"
#include "support/RenderFixtures.h"
#include "support/ScenarioWait.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace
{
SProcessSpec peer(const CTempDir& home, int port, const std::string& role, const std::string& user,
                  const std::string& picture)
{
    return hostsAndJoinsPeer(home, port, "ruleset_token_steps", "TokenSteps", role, user,
                             {"QM_SCENARIO_PICTURE=" + picture});
}

} // namespace

TEST(TokenScenario, ClientMovesAndTargetsOnlyWhatItMayAndNeverSeesHiddenTokens)
{
    CTempDir hostHome, annHome, files;
    const std::string picture = files.file("map.png");
    writeFileMakingFolders(picture, makePng(64, 64, testPattern));
    writeFileMakingFolders(quillmoorDataDir(hostHome) + "tokens/shared/orc.png", makePng(8, 8, testPattern));
    const int port = freeLoopbackPort();
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "", picture)), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    EXPECT_TRUE(cueUntilLogLine(group, 0, hostHome,
                                "host tokens: map 1:10,10:; 2:30,30:; 3:50,50: / vault 1:10,10:", 30))
        << readConsoleLog(hostHome);

    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann", picture)), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60)) << readConsoleLog(annHome);
    ASSERT_TRUE(cueUntilLogLine(group, 1, annHome, "client acted", 60)) << readConsoleLog(annHome);
    // The hidden token 3 never reached the client; its refused moves were set back by the host.
    EXPECT_TRUE(
        cueUntilLogLine(group, 1, annHome, "client tokens: map 1:20,22:2; 2:30,30: / vault 1:10,10:", 30))
        << readConsoleLog(annHome);
    EXPECT_TRUE(cueUntilLogLine(group, 0, hostHome,
                                "host tokens: map 1:20,22:2; 2:30,30:; 3:50,50: / vault 1:10,10:", 30))
        << readConsoleLog(hostHome);

    group.sendSignal(1, SIGTERM);
    EXPECT_EQ(group.wait(1, 60000).status, 0) << readConsoleLog(annHome);
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 60000).status, 0) << readConsoleLog(hostHome);
    const std::string hostLog = readConsoleLog(hostHome);
    EXPECT_NE(hostLog.find("Refused a change of an unmodifiable token of token 2 from 'Ann'"),
              std::string::npos)
        << hostLog;
    EXPECT_NE(hostLog.find("Refused a move of a locked token of token 1 from 'Ann'"), std::string::npos)
        << hostLog;
    for (const CTempDir* home : {&hostHome, &annHome})
    {
        const std::string log = readConsoleLog(*home);
        EXPECT_TRUE(
            logProblemsExcept(log, {"Network Warning: Host connection closed", "Network Warning: Refused a "})
                .empty())
            << log;
    }
}

// A share to everyone (no user named) sends each player the tokens placed before it, as a share to one
// player does: the host's tokens 1 and 2 arrive with the map, the hidden token 3 does not.
TEST(TokenScenario, MapSharedWithEveryoneArrivesWithTheTokensEachPlayerMaySee)
{
    CTempDir hostHome, annHome, bobHome, files;
    const std::string picture = files.file("map.png");
    writeFileMakingFolders(picture, makePng(64, 64, testPattern));
    writeFileMakingFolders(quillmoorDataDir(hostHome) + "tokens/shared/orc.png", makePng(8, 8, testPattern));
    const int port = freeLoopbackPort();
    auto spec = [&](const CTempDir& home, const std::string& role, const std::string& user)
    {
        return hostsAndJoinsPeer(home, port, "ruleset_image_steps", "ImageSteps", role, user,
                                 {"QM_SCENARIO_PICTURE=" + picture, "QM_SCENARIO_STEPS=share"});
    };
    CProcessGroup group;
    ASSERT_EQ(group.start(spec(hostHome, "host", "")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(spec(annHome, "client", "Ann")), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60)) << readConsoleLog(annHome);
    ASSERT_EQ(group.start(spec(bobHome, "client", "Bob")), 2);
    ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "in the session as Bob", 60)) << readConsoleLog(bobHome);

    ASSERT_TRUE(cueUntilLogLine(group, 0, hostHome, "host shared the board with everyone", 30))
        << readConsoleLog(hostHome);
    EXPECT_TRUE(cueUntilLogLine(group, 1, annHome, "Ann board tokens: 1:10,10:; 2:30,30: (end)", 30))
        << readConsoleLog(annHome);
    EXPECT_TRUE(cueUntilLogLine(group, 2, bobHome, "Bob board tokens: 1:10,10:; 2:30,30: (end)", 30))
        << readConsoleLog(bobHome);

    group.sendSignal(0, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    const CTempDir* homes[] = {&hostHome, &annHome, &bobHome};
    for (size_t i = 0; i < results.size(); ++i)
    {
        const std::string log = readConsoleLog(*homes[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].name << "\n" << log;
        // The players may still be fetching the map's picture when the host ends.
        EXPECT_TRUE(logProblemsExcept(log, {"Network Warning: Host connection closed",
                                            "Network Warning: Download error for file"})
                        .empty())
            << results[i].name << "\n"
            << log;
    }
}

TEST(TokenScenario, PlacedTokensFollowTheirPicturesRemovedOrRedrawnOnDisk)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer screen;
    ASSERT_TRUE(screen.start(1024, 768));
    CXInputDriver input;
    ASSERT_TRUE(input.open(screen.display()));
    CTempDir hostHome, files;
    const std::string picture = files.file("map.png");
    writeFileMakingFolders(picture, makePng(64, 64, testPattern));
    const std::string tokens = quillmoorDataDir(hostHome) + "tokens/host/";
    writeFileMakingFolders(tokens + "gone.png", makePng(8, 8, testPattern));
    writeFileMakingFolders(tokens + "redrawn.png", makePng(8, 8, testPattern));
    CProcessGroup group;
    ASSERT_EQ(group.start(hostsAndJoinsPeer(
                  hostHome, freeLoopbackPort(), "ruleset_token_pictures", "TokenPictures", "host", "",
                  {"QM_SCENARIO_PICTURE=" + picture, "DISPLAY=" + screen.display()})),
              0);
    ASSERT_TRUE(input.attachToProcess(group.pid(0), 60)) << "the host showed no window";
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    ASSERT_TRUE(cueUntilLogLine(group, 0, hostHome, "pictures: 1 8x8, 2 8x8", 30))
        << readConsoleLog(hostHome);

    // Another program has the focus meanwhile; when the host's window has it again, it looks at its folders.
    input.focusNowhere();
    std::filesystem::remove(tokens + "gone.png");
    writeFileMakingFolders(tokens + "redrawn.png", makePng(12, 6, testPattern));
    input.focusProgram();
    EXPECT_TRUE(cueUntilLogLine(group, 0, hostHome, "pictures: 1 none, 2 12x6", 30))
        << readConsoleLog(hostHome);

    group.sendSignal(0, SIGTERM);
    const SProcessResult result = group.wait(0, 60000);
    const std::string log = readConsoleLog(hostHome);
    EXPECT_EQ(result.status, 0) << log;
    EXPECT_TRUE(logProblems(log).empty()) << log;
}

// The host places and moves tokens on its public map at every cue, also while Ann's program joins and while
// it joins again after she left: her copy's tokens are the host's once she holds the map, whenever they were
// placed or moved (before she came, while she joined, while she was in), and the messages that came for
// the map before she held it leave no warning (before, one each: "TOKUR for an unknown image dropped").
// A token the host's script sent to (-40000, 30) stands at (-32768, 30) on the host, in its saved campaign
// and on Ann's copy, and her program reads the host's messages about it without a warning (before, the
// host kept -40000 and each join warned "A TOKAR position out of range from  was brought into range").
TEST(TokenScenario, APlayersTokensAreTheHostsWheneverSheGetsTheMap)
{
    CTempDir hostHome, annHome, files;
    const std::string picture = files.file("map.png");
    writeFileMakingFolders(picture, makePng(64, 64, testPattern));
    writeFileMakingFolders(quillmoorDataDir(hostHome) + "tokens/shared/orc.png", makePng(8, 8, testPattern));
    const int port = freeLoopbackPort();
    auto spec = [&](const CTempDir& home, const std::string& role, const std::string& user)
    {
        return hostsAndJoinsPeer(home, port, "ruleset_image_steps", "ImageSteps", role, user,
                                 {"QM_SCENARIO_PICTURE=" + picture, "QM_SCENARIO_STEPS=moves"});
    };
    // The host's newest report of its board.
    auto hostsBoard = [&]
    {
        const std::string log = readConsoleLog(hostHome);
        const size_t cue = log.rfind("host board after cue ");
        const size_t at = cue == std::string::npos ? cue : log.find(": ", cue);
        return at == std::string::npos ? std::string() : log.substr(at + 2, log.find(" (end)", at) - at - 2);
    };
    CProcessGroup group;
    ASSERT_EQ(group.start(spec(hostHome, "host", "")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60));
    int cues = 0;
    auto cueHost = [&]
    {
        group.sendSignal(0, SIGUSR1);
        ++cues;
        return waitForLogLine(group, 0, hostHome, "host board after cue " + std::to_string(cues) + ":", 60);
    };
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(cueHost());

    size_t ann = 0;
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE(start == 0 ? "Ann's first start" : "Ann's second start");
        ann = group.start(spec(annHome, "client", "Ann"));
        // The host goes on while she joins, and once she is in.
        ASSERT_TRUE(waitForStep(
            "Ann in the session while the host moves its tokens",
            [&]
            {
                cueHost();
                return bool(waitForLogLine(group, ann, annHome, "in the session as Ann", 0));
            },
            120));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(cueHost());
        EXPECT_TRUE(cueUntilLogLine(group, ann, annHome, "Ann board tokens: " + hostsBoard() + " (end)", 60))
            << hostsBoard();
        const std::string log = readConsoleLog(annHome);
        EXPECT_TRUE(logProblems(log).empty()) << log;
        if (start == 0)
        {
            group.sendSignal(ann, SIGTERM);
            EXPECT_EQ(group.wait(ann, 60000).status, 0) << readConsoleLog(annHome);
        }
    }

    EXPECT_NE(hostsBoard().find(":-32768,30:"), std::string::npos) << hostsBoard();
    EXPECT_NE(readConsoleLog(hostHome).find("Script Notice: setPosition: (-40000, 30) lies outside where a "
                                            "token may stand; placed at (-32768, 30)"),
              std::string::npos);

    group.sendSignal(0, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    for (const SProcessResult& result : results)
        EXPECT_EQ(result.status, 0) << result.name;
    EXPECT_TRUE(logProblems(readConsoleLog(hostHome)).empty()) << readConsoleLog(hostHome);
    std::string saved;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(quillmoorDataDir(hostHome) + "campaigns"))
        if (entry.path().filename() == "db.xml")
            saved = readFileBytes(entry.path().string());
    EXPECT_NE(saved.find("<x>-32768</x>\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("-40000"), std::string::npos) << saved;
}
