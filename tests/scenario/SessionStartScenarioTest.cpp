// What a hosted session does as it starts, and input at an interface scale that is not whole, on the real
// program with the test ruleset StartSteps:
// - a new campaign reports the versions it reports once saved and read again at the next start;
// - pictures of one name in the shared, host and campaign token folders stay apart in an exported module,
//   and the module loads back with each;
// - a die thrown by a window as the desktop opens lands, at the session's start and after a /reload;
// - a close of the window and SIGTERM end a program whose ruleset asks for a reload each time it loads;
// - a search of a wide set as the ruleset starts stops at the script time limit, and at SIGTERM;
// - so does the compile of a huge ruleset script, and a database that cannot be read whole is kept;
// - at 120% the pointer is in the unit its pixel lies in, and a hot key pressed and released off the bar
//   does not run.
#include "io/ArchiveFile.h"
#include "io/DataFile.h"
#include "support/QuillmoorProcess.h"
#include "support/RenderFixtures.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>

namespace
{
constexpr const char* kCampaignFolder = "campaigns/NetCampaign/";

SProcessSpec startSteps(const CTempDir& home, const std::string& steps,
                        const std::vector<std::string>& env = {})
{
    std::vector<std::string> extra = {"QM_SCENARIO_STEPS=" + steps};
    extra.insert(extra.end(), env.begin(), env.end());
    return hostsAndJoinsPeer(home, freeLoopbackPort(), "ruleset_start_steps", "StartSteps", "host", "",
                             extra);
}

// The rest of the first line of the log that holds the text, from the text on.
std::string lineFrom(const std::string& log, const std::string& text)
{
    const size_t at = log.find(text);
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

// The program ended with 0 and a log without problems.
void expectCleanEnd(const SProcessResult& result, const CTempDir& home)
{
    const std::string log = readConsoleLog(home);
    EXPECT_EQ(result.status, 0) << log;
    EXPECT_TRUE(logProblems(log).empty()) << log;
}

// The time limit of scripts, in seconds, in the settings the program starts with.
void writeScriptTimeLimit(CTempDir& home, const char* seconds)
{
    home.write("config/quillmoor/settings.xml",
               std::string("<settings><value name=\"ScriptTimeLimit\" type=\"dword\">") + seconds +
                   "</value></settings>");
}

long long millisecondsBetween(std::chrono::steady_clock::time_point from,
                              std::chrono::steady_clock::time_point to)
{
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

uint32_t plain(int, int)
{
    return 0xff808080u;
}
} // namespace

// Regression: a campaign without a database file yet reported version 0.0 and no ruleset release, and the
// same campaign 3.3 and its release after an exit and a second start; a ruleset that converts older
// campaigns took the new one for an old one.
TEST(SessionStartScenario, ANewCampaignReportsTheVersionsItHasOnceSavedAndReadAgain)
{
    CTempDir home;
    std::string reported[2];
    for (int run = 0; run < 2; ++run)
    {
        CProcessGroup group;
        ASSERT_EQ(group.start(startSteps(home, "version")), 0);
        expectCleanEnd(group.wait(0, 120000), home);
        reported[run] = lineFrom(readConsoleLog(home), "campaign version ");
        EXPECT_TRUE(std::filesystem::exists(quillmoorDataDir(home) + kCampaignFolder + "db.xml"));
    }
    EXPECT_EQ(reported[0].rfind("campaign version 3.3, ruleset release 1.0 (", 0), 0u) << reported[0];
    EXPECT_NE(reported[0].find("StartSteps=1.0"), std::string::npos) << reported[0];
    EXPECT_EQ(reported[0], reported[1]);
}

// Regression: a db.xml whose DOCTYPE carries an internal subset was read in part without an error: the
// campaign loaded empty, the exit save wrote a near-empty db.xml over it and removed the restore copy, and
// after a second start the campaign was in no file. Now the file is copied aside and the user is told at
// each start, and no save of the session writes over it; the exit says the campaign was not saved.
TEST(SessionStartScenario, ADatabaseTheReaderCannotReadWholeIsKeptThroughTwoStarts)
{
    CTempDir home;
    const std::string folder = quillmoorDataDir(home) + kCampaignFolder;
    const std::string text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                             "<!DOCTYPE root [ <!ENTITY x \"y\"> ]>\n<root version=\"3.3\">\n\t<notes>\n"
                             "\t\t<id-00001>\n\t\t\t<name type=\"string\">Kept</name>\n\t\t</id-00001>\n"
                             "\t</notes>\n</root>\n";
    writeFileMakingFolders(folder + "db.xml", text);
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        CProcessGroup group;
        ASSERT_EQ(group.start(startSteps(home, "version", {"QM_DIALOG_ANSWERS=ok"})), 0);
        const SProcessResult result = group.wait(0, 120000);
        const std::string log = readConsoleLog(home);
        // The exit's save reports what was not saved.
        EXPECT_EQ(result.status, 1) << log;
        EXPECT_NE(log.find("A XML parse error occurred processing file db.xml - Error on line 2: A DOCTYPE "
                           "with an internal subset is not read."),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("The campaign database was not saved: " + folder + "db.xml"), std::string::npos)
            << log;
        const std::string output = readFileBytes(home.file("output.txt"));
        EXPECT_NE(output.find("Dialog (Error loading data): Error while loading campaign database."),
                  std::string::npos)
            << output;
        // No crash is reported at the second start: the restore copy went at the exit.
        EXPECT_EQ(output.find("Possible campaign database corruption"), std::string::npos) << output;
        EXPECT_EQ(readFileBytes(folder + "db.xml"), text);
        EXPECT_FALSE(std::filesystem::exists(folder + "db.restore.xml"));
        int backups = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().rfind("db.backup.", 0) == 0)
            {
                ++backups;
                EXPECT_EQ(readFileBytes(entry.path().string()), text);
            }
        // A copy each start (two starts in one second share the stamp, and the second copy replaces the
        // first: the same bytes).
        EXPECT_GE(backups, 1);
    }
}

// Regression: an export wrote tokens/shared/orc.png and tokens/host/orc.png both as the entry
// tokens/orc.png, and both nodes named it: one picture was lost. So were tokens/shared/campaign/x.png and
// the campaign's tokens/x.png.
TEST(SessionStartScenario, ExportedPicturesOfOneNameInTwoTokenFoldersStayApartAndLoadBack)
{
    CTempDir home;
    const std::string data = quillmoorDataDir(home);
    // Each node's picture, where the program finds it, and the entry the module holds it under.
    struct SPicture
    {
        const char* node;
        const char* file;
        const char* entry;
        int size;
    };
    const SPicture pictures[] = {
        {"orc", "tokens/shared/orc.png", "tokens/orc.png", 8},
        {"hostorc", "tokens/host/orc.png", "tokens/host/orc.png", 12},
        {"x", "tokens/shared/campaign/x.png", "tokens/shared/campaign/x.png", 10},
        {"campaignx", "campaigns/NetCampaign/tokens/x.png", "tokens/campaign/x.png", 14},
    };
    for (const SPicture& picture : pictures)
        writeFileMakingFolders(data + picture.file, makePng(picture.size, picture.size, plain));
    {
        CProcessGroup group;
        ASSERT_EQ(group.start(startSteps(home, "export")), 0);
        // The cue waits for the script's handler: without one SIGUSR1 would end the program.
        ASSERT_TRUE(waitForLogLine(group, 0, home, "StartSteps is ready", 60));
        ASSERT_TRUE(cueUntilLogLine(group, 0, home, "exported: true", 60)) << readConsoleLog(home);
        group.sendSignal(0, SIGTERM);
        expectCleanEnd(group.wait(0, 120000), home);
    }
    const std::string archive = data + "modules/book.mod";
    std::vector<std::string> entries = listArchiveEntryNames(archive);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"db.xml", "definition.xml", "tokens/campaign/x.png",
                                                 "tokens/host/orc.png", "tokens/orc.png",
                                                 "tokens/shared/campaign/x.png"}));
    for (const SPicture& picture : pictures)
    {
        CDataFilePtr file = openArchiveDataFile(picture.entry, archive);
        ASSERT_NE(file, nullptr) << picture.entry;
        EXPECT_EQ(std::string(file->getText(), file->getSize()), readFileBytes(data + picture.file))
            << picture.entry;
    }

    // The next start loads the module: each node names its own picture, which the program has.
    writeFileMakingFolders(data + kCampaignFolder + "modulestate.xml",
                           "<modulestate version=\"3.3\">\n\t<module name=\"Book\">\n\t\t<loaded />\n"
                           "\t</module>\n</modulestate>\n");
    // The waits read the new run's log, not the last one's.
    std::filesystem::remove(data + "console.log");
    CProcessGroup group;
    ASSERT_EQ(group.start(startSteps(home, "book")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, home, "StartSteps is ready", 60));
    EXPECT_TRUE(cueUntilLogLine(group, 0, home, "book token campaignx:", 60)) << readConsoleLog(home);
    const std::string log = readConsoleLog(home);
    for (const SPicture& picture : pictures)
        EXPECT_NE(log.find("book token " + std::string(picture.node) + ": " + picture.entry + "@Book true"),
                  std::string::npos)
            << picture.node << "\n"
            << log;
    group.sendSignal(0, SIGTERM);
    expectCleanEnd(group.wait(0, 120000), home);
}

// Regression: one wide set in a ruleset's onInit ran its search for a quarter of an hour, past the script
// time limit, and SIGTERM waited for it: every byte tried read the whole set, and counted as one step.
TEST(SessionStartScenario, AWideSetInTheRulesetsStartStopsAtTheTimeLimitAndAtSigterm)
{
    struct SCase
    {
        const char* limit;
        const char* waitFor; // before SIGTERM
        const char* stopped;
    };
    const SCase cases[] = {
        {"1", "Script Error: script ran too long", "script ran too long"},
        {"3600", "wide set search begins", "Script Error: script stopped: the program is closing"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.limit);
        CTempDir home;
        writeScriptTimeLimit(home, c.limit);
        CProcessGroup group;
        ASSERT_EQ(group.start(startSteps(home, "wideset")), 0);
        ASSERT_TRUE(waitForLogLine(group, 0, home, c.waitFor, 120)) << readConsoleLog(home);
        group.sendSignal(0, SIGTERM);
        const SProcessResult result = group.wait(0, 60000);
        const std::string log = readConsoleLog(home);
        EXPECT_EQ(result.status, 0) << log;
        EXPECT_NE(log.find(c.stopped), std::string::npos) << log;
        EXPECT_EQ(log.find("wide set search found"), std::string::npos) << log;
        EXPECT_EQ(logProblemsExcept(log, {c.stopped}), std::vector<std::string>()) << log;
    }
}

// Regression: one comparison of long strings, or one library call (a sort, a quoted format, a date), costs
// seconds, and the clock was read only every so many instructions: a ruleset's start that ran them for ever
// went on for minutes past the time limit, and held SIGTERM. Each now ends at the limit, and at SIGTERM.
TEST(SessionStartScenario, CostlyCallsInTheRulesetsStartStopAtTheTimeLimitAndAtSigterm)
{
    struct SCase
    {
        const char* steps;
        const char* limit;
        const char* waitFor; // before SIGTERM
        const char* stopped;
    };
    const SCase cases[] = {
        {"compare", "1", "Script Error: script ran too long", "script ran too long"},
        {"compare", "3600", "costly call begins", "Script Error: script stopped: the program is closing"},
        {"sort", "1", "Script Error: script ran too long", "script ran too long"},
        {"sort", "3600", "costly call begins", "Script Error: script stopped: the program is closing"},
        {"quote", "1", "Script Error: script ran too long", "script ran too long"},
        {"date", "3600", "costly call begins", "Script Error: script stopped: the program is closing"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.steps) + " " + c.limit);
        CTempDir home;
        writeScriptTimeLimit(home, c.limit);
        CProcessGroup group;
        ASSERT_EQ(group.start(startSteps(home, c.steps)), 0);
        ASSERT_TRUE(waitForLogLine(group, 0, home, "costly call begins", 120)) << readConsoleLog(home);
        const auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitForLogLine(group, 0, home, c.waitFor, 120)) << readConsoleLog(home);
        const auto signalled = std::chrono::steady_clock::now();
        std::printf("%s, limit %s: \"%s\" %lld ms after the call began\n", c.steps, c.limit, c.waitFor,
                    millisecondsBetween(began, signalled));
        group.sendSignal(0, SIGTERM);
        const SProcessResult result = group.wait(0, 60000);
        std::printf("%s, limit %s: ended %lld ms after SIGTERM\n", c.steps, c.limit,
                    millisecondsBetween(signalled, std::chrono::steady_clock::now()));
        const std::string log = readConsoleLog(home);
        EXPECT_EQ(result.status, 0) << log;
        EXPECT_NE(log.find(c.stopped), std::string::npos) << log;
        EXPECT_EQ(log.find("costly call ended"), std::string::npos) << log;
        EXPECT_EQ(logProblemsExcept(log, {c.stopped}), std::vector<std::string>()) << log;
    }
}

// Regression: Lua compiled a script whole, without the time limit's hook: a ruleset script of one table
// constructor of tens of megabytes held SIGTERM for seconds while it compiled. The compile now stops at the
// time limit and at SIGTERM, and the program ends cleanly.
TEST(SessionStartScenario, TheCompileOfAHugeRulesetScriptStopsAtTheTimeLimitAndAtSigterm)
{
    struct SCase
    {
        const char* limit;
        const char* waitFor; // before SIGTERM
        const char* stopped;
    };
    const SCase cases[] = {
        {"1", "Script Error: scripts/huge.lua: script ran too long", "scripts/huge.lua: script ran too long"},
        {"3600", "the_huge_script_compiles_next",
         "Script Error: scripts/huge.lua: script stopped: the program is closing"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.limit);
        CTempDir home;
        writeScriptTimeLimit(home, c.limit);
        // The test ruleset with two scripts more after its own: one that says the next compiles now (by the
        // error of a call of a name nobody gave: a script's chunk runs in an empty table), and 64 MB of one
        // table constructor.
        installTestContent(home, "ruleset_start_steps", "rulesets/StartSteps");
        const std::string folder = quillmoorDataDir(home) + "rulesets/StartSteps/";
        std::string base = readFileBytes(folder + "base.xml");
        const size_t end = base.rfind("</root>");
        ASSERT_NE(end, std::string::npos);
        base.insert(end, "\t<script name=\"Before\">the_huge_script_compiles_next()</script>\n"
                         "\t<script name=\"Huge\" file=\"scripts/huge.lua\" />\n");
        writeFileBytes(folder + "base.xml", base);
        std::string huge = "the_huge_script_ran()\nlocal t = {";
        huge.reserve((64u << 20) + 8);
        while (huge.size() < (64u << 20))
            huge += "1,";
        writeFileBytes(folder + "scripts/huge.lua", huge + "}\n");

        CProcessGroup group;
        ASSERT_EQ(group.start(startSteps(home, "")), 0);
        ASSERT_TRUE(waitForLogLine(group, 0, home, "the_huge_script_compiles_next", 120))
            << readConsoleLog(home);
        const auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitForLogLine(group, 0, home, c.waitFor, 120)) << readConsoleLog(home);
        const auto signalled = std::chrono::steady_clock::now();
        group.sendSignal(0, SIGTERM);
        const SProcessResult result = group.wait(0, 60000);
        std::printf("huge compile, limit %s: \"%s\" %lld ms after it began; ended %lld ms after SIGTERM\n",
                    c.limit, c.waitFor, millisecondsBetween(began, signalled),
                    millisecondsBetween(signalled, std::chrono::steady_clock::now()));
        const std::string log = readConsoleLog(home);
        EXPECT_EQ(result.status, 0) << log;
        EXPECT_NE(log.find(c.stopped), std::string::npos) << log;
        EXPECT_EQ(log.find("the_huge_script_ran"), std::string::npos) << log;
    }
}

// Input through a real X server: the program's window on a screen of its own.
class SessionStartInputTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_server.start(kScreenWidth, kScreenHeight));
        ASSERT_TRUE(m_input.open(m_server.display()));
    }

    // Starts the program hosting a new campaign of StartSteps with the steps, and waits until the session
    // takes input (with waitForInput).
    void start(const std::string& steps, bool waitForInput = true)
    {
        ASSERT_EQ(m_group.start(startSteps(m_home, steps, {"DISPLAY=" + m_server.display()})), 0);
        ASSERT_TRUE(m_input.attachToProcess(m_group.pid(0), 60));
        ASSERT_TRUE(waitForLogLine(m_group, 0, m_home, "StartSteps is ready", 60));
        if (waitForInput)
        {
            ASSERT_TRUE(m_input.waitUntilTakingInput(60));
        }
    }

    // Waits until the console log holds the text `times` times.
    testing::AssertionResult waitForLogCount(const std::string& text, size_t times, int seconds)
    {
        return waitForStep(
            "\"" + text + "\" " + std::to_string(times) + " times in the log",
            [&] { return occurrences(readConsoleLog(m_home), text) >= times; }, seconds);
    }

    CXvfbServer m_server;
    CXInputDriver m_input;
    CTempDir m_home;
    CProcessGroup m_group;
};

// Regression: a die thrown by a window's onInit was lost without a word at the session's start and after
// a /reload: the windows open before the dice scene is built.
TEST_F(SessionStartInputTest, ADieThrownAsTheDesktopOpensLandsAtTheStartAndAfterAReload)
{
    start("dice");
    ASSERT_FALSE(HasFatalFailure());
    const std::string landed = "dice: thrown as the desktop opens d6=";
    EXPECT_TRUE(waitForLogCount(landed, 1, 60)) << readConsoleLog(m_home);

    const int ready = traceCount(testTracePath(m_home), kTraceReady);
    // The chat entry of StartSteps lies at 0,270 and is 400 x 24.
    m_input.click(100, 282);
    ASSERT_TRUE(m_input.typeText("/reload"));
    ASSERT_TRUE(m_input.pressKey("Return"));
    ASSERT_TRUE(waitForReady(m_home, ready, 120));
    EXPECT_TRUE(waitForLogCount(landed, 2, 60)) << readConsoleLog(m_home);

    m_group.sendSignal(0, SIGTERM);
    expectCleanEnd(m_group.wait(0, 120000), m_home);
}

// Regression: a ruleset that asked for a reload as it loaded kept the program reloading for ever; the close
// of its window and SIGTERM were put off behind each next reload, and only SIGKILL ended it.
TEST_F(SessionStartInputTest, AClosedWindowEndsAProgramThatReloadsForEver)
{
    start("reload", false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForLogCount("asking for another reload", 2, 120)) << readConsoleLog(m_home);
    m_input.closeProgram();
    expectCleanEnd(m_group.wait(0, 120000), m_home);
}

TEST(SessionStartScenario, SigtermEndsAProgramThatReloadsForEver)
{
    CTempDir home;
    CProcessGroup group;
    ASSERT_EQ(group.start(startSteps(home, "reload")), 0);
    ASSERT_TRUE(waitForStep(
        "a second reload asked for",
        [&] { return occurrences(readConsoleLog(home), "asking for another reload") >= 2; }, 120))
        << readConsoleLog(home);
    group.sendSignal(0, SIGTERM);
    expectCleanEnd(group.wait(0, 120000), home);
}

// The interface at 120%, as "/scaleui 120" leaves it.
class ScaledInputTest : public SessionStartInputTest
{
protected:
    void SetUp() override
    {
        SessionStartInputTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_home.write("config/quillmoor/settings.xml",
                     "<settings><value name=\"ScaleUI\" type=\"dword\">120</value></settings>");
    }

    // The first client pixel of the unit.
    static int pixelOf(int unit) { return int(std::ceil(unit * 1.2 - 5e-4)); }
};

// Regression: the pointer at client pixel 480, 300 was at 399, 249 (the pixel divided by a float scale
// and truncated), where 400, 250 is right.
TEST_F(ScaledInputTest, ThePointerIsInTheUnitItsPixelLiesIn)
{
    start("mouse");
    ASSERT_FALSE(HasFatalFailure());
    m_input.moveTo(480, 300);
    EXPECT_TRUE(cueUntilLogLine(m_group, 0, m_home, "mouse at ", 60)) << readConsoleLog(m_home);
    EXPECT_EQ(lineFrom(readConsoleLog(m_home), "mouse at "), "mouse at 400 250'");
    m_group.sendSignal(0, SIGTERM);
    expectCleanEnd(m_group.wait(0, 120000), m_home);
}

// Regression: a hot key pressed near the bar's top edge and released over the desktop, less than the drag
// distance away, ran: the bar looked at the release point's x alone.
TEST_F(ScaledInputTest, AHotKeyReleasedOffTheBarDoesNotRun)
{
    start("keys");
    ASSERT_FALSE(HasFatalFailure());
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(m_input.windowGeometry(x, y, width, height));
    // The bar is the desktop's bottom 52 units; the first key its left twelfth.
    const int barTop = int(std::floor(height / 1.2 + 5e-4)) - 52;
    const SPoint key{pixelOf(20), pixelOf(barTop + 2)};
    const SPoint entry{pixelOf(100), pixelOf(282)};

    m_input.click(entry.x, entry.y);
    ASSERT_TRUE(m_input.typeText("hotkey line"));
    dragOnScreen(m_input, entry, key);
    m_input.click(key.x, key.y);
    const std::string said = "s'got: hotkey line'";
    ASSERT_TRUE(waitForLogCount(said, 1, 60)) << readConsoleLog(m_home);

    // Ten pixels up is less than the drag distance of ten units: a click, released above the bar.
    m_input.moveTo(key.x, key.y);
    m_input.pressButton(1);
    m_input.moveTo(key.x, key.y - 10);
    m_input.releaseButton(1);
    // Input is taken in order: once a line typed after the release is in the chat, the release was handled.
    m_input.click(entry.x, entry.y);
    ASSERT_TRUE(m_input.typeText("after"));
    ASSERT_TRUE(m_input.pressKey("Return"));
    ASSERT_TRUE(waitForLogCount("after'", 1, 60)) << readConsoleLog(m_home);
    EXPECT_EQ(occurrences(readConsoleLog(m_home), said), 1u) << readConsoleLog(m_home);

    m_group.sendSignal(0, SIGTERM);
    expectCleanEnd(m_group.wait(0, 120000), m_home);
}

// Regression: a second program with the same data folder hosted a campaign the first one hosted: it told of
// a campaign database left by a crash (the first program's restore copy), emptied the first one's
// console.log, and whichever program ended last wrote the campaign's database over the other's. A campaign
// is open in one program at a time: the second host and a second "play alone" open nothing and say why,
// the first program's log keeps its lines, and the box about a crash comes only after a real one.
TEST(SessionStartScenario, ACampaignIsOpenInOneProgramAtATime)
{
    CTempDir home;
    CProcessGroup group;
    auto host = [&home](const std::string& output, bool alone)
    {
        SProcessSpec spec = hostsAndJoinsPeer(home, freeLoopbackPort(), "ruleset_chat_steps", "NetSteps",
                                              "host", "", {"QM_DIALOG_ANSWERS=ok,ok,ok"});
        if (alone)
            spec.env.push_back("QM_SCENARIO_ALONE=1");
        spec.outputFile = home.file(output);
        return spec;
    };
    // A campaign saved before: its database is what a crash puts at risk.
    const std::string campaign = quillmoorDataDir(home) + kCampaignFolder;
    writeFileMakingFolders(
        campaign + "db.xml",
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n</root>\n");
    ASSERT_EQ(group.start(host("first.txt", false)), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, home, "in the session as the host", 120)) << readConsoleLog(home);

    for (const bool alone : {false, true})
    {
        const int second = group.start(host(alone ? "alone.txt" : "second.txt", alone));
        ASSERT_GT(second, 0);
        const SProcessResult result = group.wait(size_t(second), 120000);
        const std::string log = readConsoleLog(home);
        EXPECT_EQ(result.status, 0) << log;
        EXPECT_NE(log.find("host refused: The campaign 'NetCampaign' is open in another Quillmoor"),
                  std::string::npos)
            << log;
        // The first program's lines are all still there, and the second program showed no box.
        EXPECT_NE(log.find("in the session as the host"), std::string::npos) << log;
        EXPECT_EQ(occurrences(log, "Quillmoor starting"), alone ? 3u : 2u) << log;
        const std::string output = readFileBytes(home.file(alone ? "alone.txt" : "second.txt"));
        EXPECT_EQ(output.find("Dialog ("), std::string::npos) << output;
    }

    // A real crash: the next program finds the restore copy, says so, and hosts the campaign.
    group.sendSignal(0, SIGKILL);
    group.wait(0, 60000);
    std::filesystem::remove(quillmoorDataDir(home) + "console.log");
    const int started = group.start(host("third.txt", false));
    ASSERT_GT(started, 0);
    const size_t third = size_t(started);
    ASSERT_TRUE(waitForLogLine(group, third, home, "in the session as the host", 120))
        << readConsoleLog(home);
    EXPECT_NE(readFileBytes(home.file("third.txt")).find("Dialog (Possible campaign database corruption)"),
              std::string::npos);
    group.sendSignal(third, SIGTERM);
    EXPECT_EQ(group.wait(third, 120000).status, 0) << readConsoleLog(home);
}
