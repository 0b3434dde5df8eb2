// Rules of the mouse as a person meets them, with real X input on a 1024 x 768 screen: what a drop on the
// chat says (dice are thrown and reported with their dice; a drop that carries nothing to say says
// nothing). And names of files outside ASCII as the program shows them.
#include "support/QuillmoorProcess.h"
#include "support/RenderFixtures.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>

namespace
{
// Wayfarer's chat at 12, 12 (360 x 440): a point of its log and of its entry line. A new character's sheet
// (at 232, 74) has its damage die field at 410, 308 (110 x 32).
constexpr SPoint kChatLog{190, 250};
constexpr SPoint kChatEntry{100, 421};
constexpr SPoint kChatNewest{100, 380};
constexpr SPoint kSheetDamage{232 + 465, 74 + 324};
constexpr SPoint kSheetNotes{232 + 200, 74 + 420};

class InputRulesScenarioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_server.start(kScreenWidth, kScreenHeight));
        ASSERT_TRUE(m_input.open(m_server.display()));
    }

    // Wayfarer played alone, with the chat traced.
    void playWayfarerAlone()
    {
        std::filesystem::create_directories(quillmoorDataDir(m_home) + "rulesets");
        std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                                   quillmoorDataDir(m_home) + "rulesets/Wayfarer.pak");
        SQuillmoorOptions options;
        options.env = {"DISPLAY=" + m_server.display(),
                       "QM_TEST_LAUNCHER=" + testDataPath("test/launcher_plays_wayfarer"),
                       "QM_TEST_CHAT_TRACE=" + chatTrace()};
        options.outputFile = m_home.file("output.txt");
        ASSERT_EQ(m_group.start(quillmoorProcess(m_home, options)), 0);
        ASSERT_TRUE(m_input.attachToProcess(m_group.pid(0), 60));
        ASSERT_TRUE(waitForLogLine(m_group, 0, m_home, "Network Notice: Local session started", 60));
        ASSERT_TRUE(waitForWayfarerDesktop(m_input));
    }

    std::string chatTrace() const { return m_home.file("chat-seen.html"); }
    std::string chatSeen() const { return readFileBytes(chatTrace()); }

    // Ends the program; its log holds no problem.
    void finish()
    {
        m_group.sendSignal(0, SIGTERM);
        std::vector<SProcessResult> results = m_group.waitAll(60000);
        const std::string log = readConsoleLog(m_home);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].status, 0) << log;
        EXPECT_TRUE(logProblems(log).empty()) << log;
    }

    CXvfbServer m_server;
    CXInputDriver m_input;
    CTempDir m_home;
    CProcessGroup m_group;
};
} // namespace

// Each drop on the chat either says what it carries or says nothing: a die field without dice, dropped on
// the log or on the entry line, says nothing; its d20 dropped on the log is thrown and reported with the
// die; that report dragged back onto the log says its total again. No line of the chat is a name alone.
TEST_F(InputRulesScenarioTest, DiceDroppedOnTheChatAreThrownAndReportedWithTheirDice)
{
    playWayfarerAlone();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(openFromSidebar(m_input, kSidebarNewCharacter, "charsheet"));
    ASSERT_TRUE(m_input.waitForPixel(kSheetNotes.x, kSheetNotes.y, isParchment, 30)) << "no sheet drawn";
    dragOnScreen(m_input, kSheetDamage, kChatLog);
    dragOnScreen(m_input, kSheetDamage, kChatEntry);
    dragOnScreen(m_input, kRestingD20, kSheetDamage);
    dragOnScreen(m_input, kSheetDamage, kChatLog);
    ASSERT_TRUE(waitForStep(
        "the d20's result in the chat", [&] { return chatSeen().find("[1d20 = ") != std::string::npos; }, 60))
        << chatSeen();
    const std::string reported = chatSeen();
    const auto reports = std::count(reported.begin(), reported.end(), '\n');
    // The report is the newest line, at the foot of the log; dragged back onto the log it is said again.
    dragOnScreen(m_input, kChatNewest, kChatLog);
    ASSERT_TRUE(waitForStep(
        "the total said again",
        [&]
        {
            const std::string seen = chatSeen();
            return std::count(seen.begin(), seen.end(), '\n') > reports;
        },
        30))
        << chatSeen();
    const std::string seen = chatSeen();
    std::smatch roll;
    ASSERT_TRUE(std::regex_search(seen, roll, std::regex(R"(\[1d20 = ([0-9]+)\])"))) << seen;
    EXPECT_NE(seen.find("[" + roll[1].str() + "]"), std::string::npos) << seen;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 2) << seen;
    EXPECT_FALSE(std::regex_search(seen, std::regex(R"(</font>\s*<br />)"))) << seen;
    finish();
}

// Regression: a picture whose file name holds letters outside ASCII (UTF-8 on disk) got a record named with
// the name's UTF-8 bytes read as 8-bit text ("DrachenhÃ¶hle"); then, letters the program's text has no byte
// for all became "?", so that "\xE5\x9C\xB0\xE5\x9B\xBE.png" and "\xE5\x9B\xBE\xE5\x9C\xB0.png" were both
// "??". The record's name is the program's text ("Drachenh\xF6hle", as a list shows it and db.xml keeps it),
// with the code of each letter it lacks, so that no two records read alike; the picture's path keeps the
// file's bytes.
TEST(InputRulesScenario, APictureNamedOutsideAsciiKeepsItsLettersInItsRecordsName)
{
    CTempDir hostHome, files;
    const std::string picture = files.file("Drachenh\xC3\xB6hle.png");
    writeFileMakingFolders(picture, makePng(16, 16, testPattern));
    const std::string images = quillmoorDataDir(hostHome) + "campaigns/NetCampaign/images/";
    for (const char* name : {"\xE5\x9C\xB0\xE5\x9B\xBE.png", "\xE5\x9B\xBE\xE5\x9C\xB0.png"})
        writeFileMakingFolders(images + name, makePng(16, 16, testPattern));
    CProcessGroup group;
    ASSERT_EQ(group.start(hostsAndJoinsPeer(hostHome, freeLoopbackPort(), "ruleset_image_files", "ImageFiles",
                                            "host", "", {"QM_SCENARIO_PICTURE=" + picture})),
              0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 60000).status, 0) << readConsoleLog(hostHome);

    const std::string log = readConsoleLog(hostHome);
    EXPECT_NE(log.find("; records: Drachenh\xF6hle,[U+56FE][U+5730],[U+5730][U+56FE]'"), std::string::npos)
        << log;
    const std::string database = readFileBytes(quillmoorDataDir(hostHome) + "campaigns/NetCampaign/db.xml");
    // db.xml writes letters past ASCII as character references.
    EXPECT_NE(database.find(">Drachenh&#246;hle</name>"), std::string::npos) << database;
    EXPECT_NE(database.find(">images/Drachenh&#195;&#182;hle.png</bitmap>"), std::string::npos) << database;
    EXPECT_NE(database.find(">[U+5730][U+56FE]</name>"), std::string::npos) << database;
    EXPECT_NE(database.find(">[U+56FE][U+5730]</name>"), std::string::npos) << database;
    EXPECT_TRUE(std::filesystem::exists(quillmoorDataDir(hostHome) +
                                        "campaigns/NetCampaign/images/Drachenh\xC3\xB6hle.png"));
}
