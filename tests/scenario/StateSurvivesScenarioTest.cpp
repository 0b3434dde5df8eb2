// What a session changed survives every reload and a new start of the program: "/reload", "/reload data"
// and "/reload all" typed into the chat, and a campaign conversion a script asks for, each find the script
// registries and the database as they were left; numbers come back from the saved database with every
// digit; a script backup of a campaign hosted for the first time is made, never only announced, and a
// module export makes the modules folder it needs. Local
// characters with and without ids, and with ids that cannot name a node, are all kept; a campaign cached from
// a host starts by the name the launcher lists; a module's change file outlives the module packed again.
#include "base/Sha1.h"
#include "io/DataFile.h"
#include "io/FileUtil.h"
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>

namespace
{
namespace fs = std::filesystem;

// The lines the extension ReloadKeeps logged, without their time stamps and its "keeps: " prefix.
std::vector<std::string> keepsLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (size_t at = line.find("s'keeps: "); at != std::string::npos)
            lines.push_back(line.substr(at + 9, line.size() - at - 10));
    return lines;
}

// The log's problems, less the chat's missing ruleset logos: the test rulesets draw none.
std::vector<std::string> problems(const std::string& log)
{
    return logProblemsExcept(log, {"Could not find icon (rulesetlogo_"});
}

// Runs the test launcher, which plays a local session and ends the program; its console.log.
std::string runLocalLauncher(const CTempDir& home, const std::string& launcher)
{
    SQuillmoorOptions options;
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/" + launcher), "QM_DIALOG_ANSWERS=no"};
    options.outputFile = home.file("output.txt");
    CProcessGroup group;
    EXPECT_EQ(group.start(quillmoorProcess(home, options)), 0);
    const SProcessResult result = group.wait(0, 120000);
    const std::string log = readConsoleLog(home);
    EXPECT_EQ(result.status, 0) << result.output << log;
    EXPECT_TRUE(problems(log).empty()) << log;
    return log;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

class StateSurvivesScenarioTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_screen.start(1024, 768));
        installTestContent(m_home, "ruleset_save_crash", "rulesets/SaveCrash");
        installTestContent(m_home, "extension_reload_keeps", "extensions/ReloadKeeps");
    }

    // Hosts the campaign NetCampaign on SaveCrash with the extension; SIGUSR1 ends the program.
    void startHost()
    {
        fs::remove(quillmoorDataDir(m_home) + "console.log");
        fs::remove(testTracePath(m_home));
        m_group = std::make_unique<CProcessGroup>();
        ASSERT_EQ(m_group->start(hostsAndJoinsPeer(
                      m_home, freeLoopbackPort(), "ruleset_save_crash", "SaveCrash", "host", "Gm",
                      {"QM_SCENARIO_EXTENSION=ReloadKeeps", "DISPLAY=" + m_screen.display(),
                       "QM_DIALOG_ANSWERS=no"})),
                  0);
        waitForSession("keeps: campaign");
        ASSERT_TRUE(m_input.open(m_screen.display()));
        ASSERT_TRUE(m_input.attachToProcess(m_group->pid(0), 60));
    }

    // Waits for the extension's line, then for the session's desktop to take input.
    void waitForSession(const std::string& line)
    {
        ASSERT_TRUE(waitForLogLine(*m_group, 0, m_home, line, 120));
        ASSERT_TRUE(waitForStep(
            "the session to take input", [&] { return takesInput(testTracePath(m_home)); }, 120));
    }

    // Types the command into the chat entry below the chat panel and waits for the reload to end.
    void typeCommand(const std::string& command)
    {
        const int ready = traceCount(testTracePath(m_home), kTraceReady);
        m_input.click(200, 282);
        ASSERT_TRUE(m_input.typeText(command));
        ASSERT_TRUE(m_input.pressKey("Return"));
        ASSERT_TRUE(waitForReady(m_home, ready, 120)) << command;
    }

    void endProgram()
    {
        m_group->sendSignal(0, SIGUSR1);
        const SProcessResult result = m_group->wait(0, 60000);
        const std::string log = readConsoleLog(m_home);
        EXPECT_EQ(result.status, 0) << result.output << log;
        EXPECT_TRUE(problems(log).empty()) << log;
    }

    CXvfbServer m_screen;
    CTempDir m_home;
    std::unique_ptr<CProcessGroup> m_group;
    CXInputDriver m_input;
};
} // namespace

// Regression: a data reload read db.xml back without writing it first, so everything since the last autosave
// was lost; a ruleset reload a script asked for closed the scripts without writing the registries; numbers of
// seven digits were saved with six; a backup of a new campaign failed for want of its folder and was
// announced all the same; a module export without a modules folder returned false and said nothing.
TEST_F(StateSurvivesScenarioTest, ReloadsAndANewStartKeepWhatTheSessionChanged)
{
    const std::string campaign = quillmoorDataDir(m_home) + "campaigns/NetCampaign/";
    startHost();
    ASSERT_FALSE(HasFatalFailure());
    typeCommand("/reload");
    typeCommand("/reload data");
    // The export on the fourth load finds no modules folder.
    fs::remove_all(quillmoorDataDir(m_home) + "modules");
    typeCommand("/reload all");
    // The fourth load converts the campaign; the fifth comes of that.
    waitForSession("keeps: campaign 4, global 4, count 4");
    ASSERT_FALSE(HasFatalFailure());
    endProgram();
    EXPECT_EQ(joined(keepsLines(readConsoleLog(m_home))),
              joined({
                  "campaign nil, global nil, count nil, big nil", "backup made",
                  "campaign 1, global 1, count 1, big 1234567", // /reload: new scripts, the database kept
                  "campaign 2, global 2, count 2, big 1234567", // /reload data: the database saved first
                  "campaign 3, global 3, count 3, big 1234567", // /reload all
                  "exported true", "converted true",
                  "campaign 4, global 4, count 4, big 1234567", // the conversion's ruleset reload
              }));
    const std::string database = readFileBytes(campaign + "db.xml");
    EXPECT_NE(database.find("<big type=\"number\">1234567</big>"), std::string::npos) << database;
    EXPECT_NE(database.find("<count type=\"number\">5</count>"), std::string::npos) << database;
    int backups = 0;
    for (const auto& entry : fs::directory_iterator(campaign))
        backups += entry.path().filename().string().rfind("db.script.", 0) == 0 ? 1 : 0;
    EXPECT_EQ(backups, 1);
    EXPECT_TRUE(fs::exists(quillmoorDataDir(m_home) + "modules/keeps.mod"));

    // The next start reads every digit back, and the registries and the database as the exit left them.
    startHost();
    ASSERT_FALSE(HasFatalFailure());
    endProgram();
    EXPECT_EQ(joined(keepsLines(readConsoleLog(m_home))), "campaign 5, global 5, count 5, big 1234567\n");
}

// Regression: a characters file whose first characters had no id and a later one the id "localid-00001"
// gave the first the same id; the later one then overwrote it, and the save held it twice and lost the first.
// A character whose id could not name a node ("7", "hero one", "public") was skipped, and the next save
// wrote the file without it.
TEST(StateSurvivesScenario, LocalCharactersWithAndWithoutIdsAreAllKept)
{
    CTempDir home;
    installTestContent(home, "ruleset_reload_steps", "rulesets/ReloadSteps");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    installTestContent(home, "extension_side_rules", "extensions/SideRules");
    const std::string file = quillmoorDataDir(home) + "characters/ReloadSteps.xml";
    writeFileMakingFolders(file,
                           "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                           "\t<character><name type=\"string\">Anna</name></character>\n"
                           "\t<character><name type=\"string\">Bert</name></character>\n"
                           "\t<character id=\"localid-00001\"><name type=\"string\">Cora</name></character>\n"
                           "\t<character id=\"7\"><name type=\"string\">Dora</name></character>\n"
                           "\t<character id=\"hero one\"><name type=\"string\">Emil</name></character>\n"
                           "\t<character id=\"public\"><name type=\"string\">Fina</name></character>\n"
                           "\t<character id=\"7\"><name type=\"string\">Gert</name></character>\n"
                           "</root>\n");
    // The session reads the file, reloads its data twice and saves it each time; the second start reads
    // what the first saved.
    for (int start = 1; start <= 2; ++start)
    {
        const std::string log = runLocalLauncher(home, "launcher_starts_local_session");
        const std::string saved = readFileBytes(file);
        for (const char* name : {">Anna<", ">Bert<", ">Cora<", ">Dora<", ">Emil<", ">Fina<", ">Gert<"})
        {
            size_t count = 0;
            for (size_t at = saved.find(name); at != std::string::npos; at = saved.find(name, at + 1))
                ++count;
            EXPECT_EQ(count, 1u) << "start " << start << ": " << name << " in\n" << saved;
        }
        if (start == 1)
        {
            EXPECT_NE(log.find("Character 'hero one' read as localid-"), std::string::npos) << log;
        }
    }
}

// Regression: texts were read back folded, runs of blanks to one and the ends trimmed: a local character
// "Aldra  two spaces" came back as "Aldra two spaces" at the next start, and its next save wrote it so.
TEST(StateSurvivesScenario, ALocalCharactersTextsKeepTheirWhiteSpace)
{
    CTempDir home;
    installTestContent(home, "ruleset_reload_steps", "rulesets/ReloadSteps");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    installTestContent(home, "extension_side_rules", "extensions/SideRules");
    const std::string file = quillmoorDataDir(home) + "characters/ReloadSteps.xml";
    writeFileMakingFolders(file, "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                                 "\t<character><name type=\"string\">Aldra  two spaces</name>"
                                 "<motto type=\"string\">  lead and trail  </motto>"
                                 "<blank type=\"string\"><![CDATA[   ]]></blank></character>\n"
                                 "</root>\n");
    for (int start = 1; start <= 2; ++start)
    {
        runLocalLauncher(home, "launcher_starts_local_session");
        const std::string saved = readFileBytes(file);
        for (const char* text : {">Aldra  two spaces<", ">  lead and trail  <",
                                 "<blank type=\"string\"><![CDATA[   ]]></blank>"})
            EXPECT_NE(saved.find(text), std::string::npos) << "start " << start << ": " << text << " in\n"
                                                           << saved;
    }
}

// Regression: the launcher listed a campaign cached from a host by its folder's name ("hc%2Fx" for "hc/x");
// starting it by that name encoded it again, and the session found no ruleset.
TEST(StateSurvivesScenario, ACachedCampaignStartsByTheNameTheLauncherLists)
{
    CTempDir home;
    installTestContent(home, "ruleset_reload_steps", "rulesets/ReloadSteps");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    CDataFile session;
    session.setContents("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                        "\t<ruleset>ReloadSteps</ruleset>\n</root>\n");
    const std::string cache = quillmoorDataDir(home) + "cache/" + encodeFileName("hc/x") + "/";
    fs::create_directories(cache);
    ASSERT_TRUE(session.saveToArchive("clientsession.xml", cache + "campaign.dat"));
    const std::string log = runLocalLauncher(home, "launcher_starts_cached_campaign");
    EXPECT_NE(log.find("s'cached campaign hc/x on ReloadSteps'"), std::string::npos) << log;
    EXPECT_NE(log.find("s'session step 2: "), std::string::npos) << log;
}

// Regression: the module's change file in the campaign was stamped with the digest of the whole archive, so
// a module packed again with only its description changed was taken for changed data: a warning and a copy
// of the change file at every start. The stamp is the digest of the module's data files; a file stamped by
// earlier versions with the archive's digest, or with db.xml's alone, is taken as it was.
TEST(StateSurvivesScenario, AModulesChangeFileOutlivesTheModulePackedAgain)
{
    CTempDir home;
    installTestContent(home, "ruleset_save_crash", "rulesets/SaveCrash");
    installTestContent(home, "extension_module_override", "extensions/ModuleOverride");
    const std::string data = quillmoorDataDir(home);
    const std::string moduleDb = data + "campaigns/NetCampaign/moduledb/";
    writeFileMakingFolders(data + "campaigns/NetCampaign/modulestate.xml",
                           "<modulestate version=\"3.3\">\n\t<module name=\"A &amp; B\">\n\t\t<loaded />\n"
                           "\t</module>\n</modulestate>\n");
    const std::string database = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                                 "\t<notes>\n\t\t<first type=\"string\">as shipped</first>\n\t</notes>\n"
                                 "</root>\n";
    std::string changeFile;
    auto pack = [&](const std::string& author)
    {
        const std::string archive = data + "modules/ab.mod";
        fs::create_directories(data + "modules");
        fs::remove(archive);
        CDataFile definition;
        definition.setContents("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                               "\t<name>A &amp; B</name>\n\t<author>" +
                               author + "</author>\n\t<ruleset>SaveCrash</ruleset>\n</root>\n");
        CDataFile db;
        db.setContents(database);
        EXPECT_TRUE(definition.saveToArchive("definition.xml", archive) &&
                    db.saveToArchive("db.xml", archive));
        const std::string bytes = readFileBytes(archive);
        uint8_t digest[20];
        computeSha1(bytes.data(), bytes.size(), digest);
        return digestToHex(digest);
    };
    auto play = [&](const std::string& expected)
    {
        CProcessGroup group;
        fs::remove(data + "console.log");
        ASSERT_EQ(group.start(hostsAndJoinsPeer(home, freeLoopbackPort(), "ruleset_save_crash", "SaveCrash",
                                                "host", "Gm", {"QM_SCENARIO_EXTENSION=ModuleOverride"})),
                  0);
        ASSERT_TRUE(waitForLogLine(group, 0, home, "override: note", 120));
        EXPECT_TRUE(cueUntilLogLine(group, 0, home, "Quillmoor exiting", 60));
        const SProcessResult result = group.wait(0, 60000);
        const std::string log = readConsoleLog(home);
        EXPECT_EQ(result.status, 0) << result.output << log;
        EXPECT_TRUE(problems(log).empty()) << log;
        EXPECT_NE(log.find("s'override: note " + expected + "'"), std::string::npos) << log;
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(moduleDb))
            files.push_back(entry.path().filename().string());
        ASSERT_EQ(files.size(), 1u) << "the change file and nothing beside it";
        changeFile = moduleDb + files[0];
    };

    pack("First");
    play("as shipped");
    uint8_t dbDigest[20];
    computeSha1(database.data(), database.size(), dbDigest);
    // The data files' digests in their order (db.xml, client.xml, common.xml; zeros for a missing one).
    const std::string digests = digestToHex(dbDigest) + std::string(80, '0');
    uint8_t dataDigest[20];
    computeSha1(digests.data(), digests.size(), dataDigest);
    EXPECT_NE(readFileBytes(changeFile).find("integrity=\"" + digestToHex(dataDigest) + "\""),
              std::string::npos)
        << readFileBytes(changeFile);
    pack("Second");
    play("changed by the campaign");

    // A change file stamped by an earlier version with the archive's digest, or with db.xml's.
    for (const std::string& earlier : {pack("Third"), digestToHex(dbDigest)})
    {
        std::string stamped = readFileBytes(changeFile);
        const size_t at = stamped.find("integrity=\"") + 11;
        stamped.replace(at, 40, earlier);
        writeFileBytes(changeFile, stamped);
        play("changed by the campaign");
    }
}

// Regression: the change file's stamp was the digest of the module's db.xml alone: zero for a module
// without one (every module for players), blind to edits of client.xml. A module of definition.xml and
// client.xml whose note the campaign changed: client.xml edited, the next start warns and keeps a copy of
// the change file, the campaign's change still shown; the start after that no longer warns. A change file
// an earlier version stamped (zeros, the digest of the absent db.xml) is compared as before.
TEST(StateSurvivesScenario, AnEditOfAnyOfAModulesDataFilesIsNoticedOverTheCampaignsChanges)
{
    CTempDir home;
    installTestContent(home, "ruleset_save_crash", "rulesets/SaveCrash");
    installTestContent(home, "extension_module_override", "extensions/ModuleOverride");
    const std::string data = quillmoorDataDir(home);
    const std::string moduleDb = data + "campaigns/NetCampaign/moduledb/";
    const std::string changeFile = moduleDb + encodeFileName("A & B") + ".xml";
    writeFileMakingFolders(data + "campaigns/NetCampaign/modulestate.xml",
                           "<modulestate version=\"3.3\">\n\t<module name=\"A &amp; B\">\n\t\t<loaded />\n"
                           "\t</module>\n</modulestate>\n");
    auto pack = [&](const std::string& light)
    {
        const std::string archive = data + "modules/ab.mod";
        fs::create_directories(data + "modules");
        fs::remove(archive);
        CDataFile definition, client;
        definition.setContents("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                               "\t<name>A &amp; B</name>\n\t<ruleset>SaveCrash</ruleset>\n</root>\n");
        client.setContents(
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
            "\t<notes>\n\t\t<first type=\"string\">as shipped</first>\n\t\t<lamp type=\"string\">" +
            light + "</lamp>\n\t</notes>\n</root>\n");
        EXPECT_TRUE(definition.saveToArchive("definition.xml", archive) &&
                    client.saveToArchive("client.xml", archive));
    };
    const struct
    {
        const char* light;
        const char* earlierStamp;
        const char* note;
        bool warned;
        size_t copies;
    } starts[] = {
        {"Light", nullptr, "as shipped", false, 0},
        {"Light", nullptr, "changed by the campaign", false, 0},
        {"Light v2", nullptr, "changed by the campaign", true, 1},
        {"Light v2", nullptr, "changed by the campaign", false, 1},
        {"Light v3", "0000000000000000000000000000000000000000", "changed by the campaign", false, 1},
        {"Light v4", nullptr, "changed by the campaign", true, 2},
    };
    int number = 0;
    for (const auto& start : starts)
    {
        SCOPED_TRACE("start " + std::to_string(++number) + " (" + start.light + ")");
        pack(start.light);
        if (start.earlierStamp)
        {
            std::string stamped = readFileBytes(changeFile);
            const size_t at = stamped.find("integrity=\"") + 11;
            stamped.replace(at, 40, start.earlierStamp);
            writeFileBytes(changeFile, stamped);
        }
        const std::string before = fs::exists(changeFile) ? readFileBytes(changeFile) : std::string();
        CProcessGroup group;
        fs::remove(data + "console.log");
        ASSERT_EQ(group.start(hostsAndJoinsPeer(home, freeLoopbackPort(), "ruleset_save_crash", "SaveCrash",
                                                "host", "Gm", {"QM_SCENARIO_EXTENSION=ModuleOverride"})),
                  0);
        ASSERT_TRUE(waitForLogLine(group, 0, home, "override: note", 120));
        EXPECT_TRUE(cueUntilLogLine(group, 0, home, "Quillmoor exiting", 60));
        const SProcessResult result = group.wait(0, 60000);
        const std::string log = readConsoleLog(home);
        EXPECT_EQ(result.status, 0) << result.output << log;
        EXPECT_NE(log.find(std::string("s'override: note ") + start.note + "'"), std::string::npos) << log;
        const std::string warning =
            "Database Warning: Module override data exists and base module data has changed for (A & B)";
        EXPECT_EQ(occurrences(log, warning), start.warned ? 1u : 0u) << log;
        std::vector<std::string> others = problems(log);
        std::erase_if(others,
                      [&](const std::string& line) { return line.find(warning) != std::string::npos; });
        EXPECT_TRUE(others.empty()) << log;
        std::vector<std::string> copies;
        for (const auto& entry : fs::directory_iterator(moduleDb))
            if (entry.path() != changeFile)
                copies.push_back(entry.path().string());
        EXPECT_EQ(copies.size(), start.copies);
        // The copy is the change file as the start found it.
        if (start.warned)
        {
            std::sort(copies.begin(), copies.end());
            EXPECT_EQ(readFileBytes(copies.back()), before);
        }
    }
}

namespace
{
// The data folder of a home that hosts NetCampaign on SaveCrash with the extension ModuleSteps and the
// module "A & B" loaded, whose notes hold one text.
std::string installModuleSteps(const CTempDir& home)
{
    installTestContent(home, "ruleset_save_crash", "rulesets/SaveCrash");
    installTestContent(home, "extension_module_steps", "extensions/ModuleSteps");
    const std::string data = quillmoorDataDir(home);
    writeFileMakingFolders(data + "campaigns/NetCampaign/modulestate.xml",
                           "<modulestate version=\"3.3\">\n\t<module name=\"A &amp; B\">\n\t\t<loaded />\n"
                           "\t</module>\n</modulestate>\n");
    const std::string archive = data + "modules/ab.mod";
    fs::create_directories(data + "modules");
    CDataFile definition, db;
    definition.setContents("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                           "\t<name>A &amp; B</name>\n\t<ruleset>SaveCrash</ruleset>\n</root>\n");
    db.setContents("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                   "\t<notes>\n\t\t<first type=\"string\">as shipped</first>\n\t</notes>\n</root>\n");
    EXPECT_TRUE(definition.saveToArchive("definition.xml", archive) && db.saveToArchive("db.xml", archive));
    return data;
}

// One start of the host for the extension's step, ended by the program's own exit once the extension
// logged the last line: its console.log, which must be clean.
std::string playModuleStep(const CTempDir& home, const std::string& step, const std::string& lastLine)
{
    CProcessGroup group;
    fs::remove(quillmoorDataDir(home) + "console.log");
    EXPECT_EQ(group.start(hostsAndJoinsPeer(
                  home, freeLoopbackPort(), "ruleset_save_crash", "SaveCrash", "host", "Gm",
                  {"QM_SCENARIO_EXTENSION=ModuleSteps", "QM_SCENARIO_MODULE_STEP=" + step})),
              0);
    EXPECT_TRUE(waitForLogLine(group, 0, home, "steps: " + lastLine, 120));
    EXPECT_TRUE(cueUntilLogLine(group, 0, home, "Quillmoor exiting", 60));
    const SProcessResult result = group.wait(0, 60000);
    const std::string log = readConsoleLog(home);
    EXPECT_EQ(result.status, 0) << result.output << log;
    EXPECT_TRUE(problems(log).empty()) << log;
    return log;
}
} // namespace

// Regression: a record the campaign added to a module's data was read back from the change file as if the
// module's own data held it. The second start found it, but its exit wrote the change file as an empty
// category without it, and the third start had lost it; a revert after a restart kept it and said the
// data were as loaded. An addition stays one through any number of starts, a revert takes it away for
// good, and the change file holds no empty category.
TEST(StateSurvivesScenario, WhatTheCampaignAddedToAModuleStaysAddedThroughEveryStart)
{
    CTempDir home;
    const std::string changeFile =
        installModuleSteps(home) + "campaigns/NetCampaign/moduledb/" + encodeFileName("A & B") + ".xml";
    const struct
    {
        const char* step;
        std::vector<std::string> lines;
        bool changeFileNamesIt;
    } starts[] = {
        {"add", {"start added false, intact true", "after add added true, intact false"}, true},
        {"", {"start added true, intact false"}, true},
        {"", {"start added true, intact false"}, true},
        {"revert", {"start added true, intact false", "after revert added false, intact true"}, false},
        {"", {"start added false, intact true"}, false},
    };
    int number = 0;
    for (const auto& start : starts)
    {
        SCOPED_TRACE("start " + std::to_string(++number) + " (" + start.step + ")");
        const std::string log = playModuleStep(home, start.step, start.lines.back());
        for (const std::string& line : start.lines)
            EXPECT_NE(log.find("s'steps: " + line + "'"), std::string::npos) << line << "\n" << log;
        const std::string changes = readFileBytes(changeFile);
        EXPECT_EQ(changes.find("<added>") != std::string::npos, start.changeFileNamesIt) << changes;
        EXPECT_FALSE(std::regex_search(changes, std::regex("<category[^>]*>\\s*</category>"))) << changes;
    }
}

// Regression: texts a module export created were written escaped for XML alone: blanks and a tab came
// back empty and a backslash began a line break or a blank. Exported, then read by the next start from the
// module, every text is as a string value keeps it (a tab is read back as a blank, as in every string
// value).
TEST(StateSurvivesScenario, TextsAModuleExportCreatesReadBackAsStringValuesKeepThem)
{
    CTempDir home;
    installModuleSteps(home);
    const std::string exported = playModuleStep(home, "export", "exported");
    EXPECT_NE(exported.find("s'steps: exported true'"), std::string::npos) << exported;
    const std::string read = playModuleStep(home, "read", "mark");
    for (const char* line :
         {"blank [  ]", "tab [ ]", "path [c:<92>new<92>tab]", "lines [one<10>two]", "mark [R&D <1>]"})
        EXPECT_NE(read.find(std::string("s'steps: ") + line + "'"), std::string::npos) << line << "\n"
                                                                                       << read;
}

// Regression: an export remapped a link to an exported record only when the link wrote the record's name as
// the database holds it ("src.id-3rd"); written as a lookup takes it ("src.3rd"), it stayed a link to the
// campaign's record, which the module's copy does not hold. Exported, then followed by the next start from
// the module, each form of the link leads to the exported record.
TEST(StateSurvivesScenario, EveryFormOfALinkToAnExportedRecordFollowsTheExport)
{
    CTempDir home;
    installModuleSteps(home);
    const std::string exported = playModuleStep(home, "links", "exported");
    EXPECT_NE(exported.find("s'steps: exported true'"), std::string::npos) << exported;
    const std::string read = playModuleStep(home, "follow", "own");
    for (const char* line :
         {"short [items.id-3rd@Links] names [Orc]", "own [items.id-3rd@Links] names [Orc]"})
        EXPECT_NE(read.find(std::string("s'steps: ") + line + "'"), std::string::npos) << line << "\n"
                                                                                       << read;
}

// Regression: a character reference past 255 in the campaign's data was read as the low byte of its
// number: the euro sign "&#8364;" came back as "\xAC". A character code page 1252 holds is read as its
// byte (written back as "&#128;"), one it lacks as "?"; a CDATA section keeps its text as written. The
// second start reads what the first one saved alike.
TEST(StateSurvivesScenario, ACharacterReferencePast255IsReadAsTheCodePagesCharacter)
{
    CTempDir home;
    const std::string database = installModuleSteps(home) + "campaigns/NetCampaign/db.xml";
    writeFileMakingFolders(database,
                           "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                           "\t<euro>\n\t\t<rich type=\"formattedtext\"><p>&#8364;1 &#x2026; &#12354; "
                           "&#233;<![CDATA[&#8364;]]></p></rich>\n"
                           "\t\t<plain type=\"string\">&#8364;&#x201a;&#x10FFFF;&#99999999999;</plain>\n"
                           "\t</euro>\n</root>\n");
    for (int start = 1; start <= 2; ++start)
    {
        SCOPED_TRACE("start " + std::to_string(start));
        const std::string log = playModuleStep(home, "euro", "euro plain");
        for (const char* line : {"euro rich [<128>1 <133> ? <233> &#8364;]", "euro plain [<128><130>??]"})
            EXPECT_NE(log.find(std::string("s'steps: ") + line + "'"), std::string::npos) << line << "\n"
                                                                                          << log;
        const std::string saved = readFileBytes(database);
        EXPECT_NE(saved.find("&#128;&#130;??"), std::string::npos) << saved;
        EXPECT_EQ(saved.find("&#172;"), std::string::npos) << saved;
    }
}

// Regression: two programs on one data folder, each hosting a campaign of its own, share the file of the
// GlobalRegistry; the one that exited last wrote the table as it had read it at its start, and what the
// other had set and removed meanwhile was lost. Each program writes back what it changed over what the
// other wrote since: B sets and removes entries and exits first, A exits after it.
TEST(StateSurvivesScenario, TwoProgramsOnOneDataFolderKeepEachOthersRegistryEntries)
{
    CTempDir home;
    installTestContent(home, "extension_registry_steps", "extensions/RegistrySteps");
    const std::string registry = quillmoorDataDir(home) + "GlobalRegistry.lua";
    writeFileMakingFolders(registry, "{\n\t[\"both\"] = \"start\",\n\t[\"gone\"] = \"start\",\n"
                                     "\t[\"shared\"] = \"start\",\n\t[\"nested\"] = {\n"
                                     "\t\t[\"kept\"] = \"start\",\n\t},\n}");
    const struct
    {
        const char* campaign;
        const char* entries;
    } programs[] = {
        {"Alpha", "alpha=A,both=A,nested.a=A"},
        {"Beta", "beta=B,both=B,shared=B,gone=,nested.b=B"},
    };
    CProcessGroup group;
    for (const auto& program : programs)
    {
        const int index = group.start(hostsAndJoinsPeer(
            home, freeLoopbackPort(), "ruleset_save_crash", "SaveCrash", "host", "Gm",
            {"QM_SCENARIO_EXTENSION=RegistrySteps", std::string("QM_SCENARIO_CAMPAIGN=") + program.campaign,
             std::string("QM_SCENARIO_REGISTRY=") + program.entries}));
        ASSERT_TRUE(waitForLogLine(group, size_t(index), home,
                                   std::string("registry: ") + program.campaign + " ready", 120));
    }
    // B first, then A; each program's exit is awaited before the next is cued.
    for (size_t index : {size_t(1), size_t(0)})
    {
        EXPECT_TRUE(cueUntilLogLine(group, index, home,
                                    std::string("registry: ") + programs[index].campaign + " set", 60));
        EXPECT_EQ(group.wait(index, 60000).status, 0) << readConsoleLog(home);
    }
    EXPECT_TRUE(problems(readConsoleLog(home)).empty()) << readConsoleLog(home);

    const std::string text = readFileBytes(registry);
    const struct
    {
        const char* entry;
        bool kept;
    } expected[] = {
        {"[\"alpha\"] = \"A\"", true}, {"[\"beta\"] = \"B\"", true}, {"[\"shared\"] = \"B\"", true},
        {"[\"a\"] = \"A\"", true},     {"[\"b\"] = \"B\"", true},    {"[\"kept\"] = \"start\"", true},
        {"[\"both\"] = \"A\"", true},  {"[\"gone\"]", false},        {"[\"shared\"] = \"start\"", false},
    };
    for (const auto& entry : expected)
        EXPECT_EQ(text.find(entry.entry) != std::string::npos, entry.kept) << entry.entry << "\n" << text;
}

namespace
{
// The host of the module fetch scenarios, in the session as process 0: it shares the module Tales.
void startModuleFetchHost(CProcessGroup& group, const CTempDir& hostHome, int port)
{
    installTestContent(hostHome, "module_tales", "modules/tales");
    writeFileMakingFolders(quillmoorDataDir(hostHome) + "campaigns/NetCampaign/modulestate.xml",
                           "<modulestate version=\"3.3\">\n\t<module name=\"Tales\">\n\t\t<allow />\n"
                           "\t</module>\n</modulestate>\n");
    ASSERT_EQ(
        group.start(hostsAndJoinsPeer(hostHome, port, "ruleset_module_fetch", "ModuleFetch", "host", "")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60));
}
} // namespace

// Regression: a player who joined 127.0.0.1 as "ab:cd:ef" found at the next start the address
// "127.0.0.1:ab:cd" of the user "ef" (the names' parts read as an IPv6 address's). Two players' joins on one
// data folder, by names with colons: the next start lists both as they joined and removes the first, the
// start after that lists the other alone.
TEST(StateSurvivesScenario, NamesWithColonsAreListedAsTheyJoined)
{
    CTempDir hostHome, playerHome;
    const int port = freeLoopbackPort();
    CProcessGroup group;
    ASSERT_NO_FATAL_FAILURE(startModuleFetchHost(group, hostHome, port));
    for (const char* name : {"ab:cd:ef", "Dad:Bea:Ann"})
    {
        fs::remove(quillmoorDataDir(playerHome) + "console.log");
        const int player = group.start(
            hostsAndJoinsPeer(playerHome, port, "ruleset_module_fetch", "ModuleFetch", "client", name));
        ASSERT_TRUE(waitForLogLine(group, player, playerHome, std::string("in the session as ") + name, 60))
            << readConsoleLog(playerHome);
        group.sendSignal(player, SIGTERM);
        EXPECT_EQ(group.wait(player, 60000).status, 0) << readConsoleLog(playerHome);
    }
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 60000).status, 0) << readConsoleLog(hostHome);

    std::string log = runLocalLauncher(playerHome, "launcher_keeps_history");
    EXPECT_NE(log.find("s'history: Dad:Bea:Ann at 127.0.0.1; ab:cd:ef at 127.0.0.1'"), std::string::npos)
        << log;
    EXPECT_NE(log.find("s'history: ab:cd:ef at 127.0.0.1'"), std::string::npos) << log;
    fs::remove(quillmoorDataDir(playerHome) + "console.log");
    log = runLocalLauncher(playerHome, "launcher_keeps_history");
    EXPECT_NE(log.find("s'history: ab:cd:ef at 127.0.0.1'"), std::string::npos) << log;
    EXPECT_EQ(log.find("Dad:Bea:Ann at"), std::string::npos) << log;
}

// Regression: a join of "::1" was kept as "::1:bob" and read back as the address "" of the user ":1:bob";
// every join added a copy, and the launcher's remove button raised an error. A player joins ::1 twice: the
// next start lists one entry, removes it, and the start after that finds it gone. The address and port
// are shown as "[::1]:port" in the greeting of the player's chat and in its log ("::1:port" ran the two
// together).
TEST(StateSurvivesScenario, AnIpv6HostIsListedOnceAndRemovedForGood)
{
    CTempDir hostHome, bobHome;
    const int port = freeLoopbackPort();
    CProcessGroup group;
    ASSERT_NO_FATAL_FAILURE(startModuleFetchHost(group, hostHome, port));
    for (int join = 0; join < 2; ++join)
    {
        fs::remove(quillmoorDataDir(bobHome) + "console.log");
        const std::string chatTrace = bobHome.file("chat-seen.html");
        const int bob = group.start(
            hostsAndJoinsPeer(bobHome, port, "ruleset_module_fetch", "ModuleFetch", "client", "bob",
                              {"QM_SCENARIO_ADDRESS=::1", "QM_TEST_CHAT_TRACE=" + chatTrace}));
        ASSERT_TRUE(waitForLogLine(group, bob, bobHome, "in the session as bob", 60));
        const std::string shown = "[::1]:" + std::to_string(port);
        EXPECT_TRUE(waitForStep(
            "the greeting in bob's chat",
            [&] { return readFileBytes(chatTrace).find("at " + shown) != std::string::npos; }, 60))
            << readFileBytes(chatTrace);
        EXPECT_NE(readConsoleLog(bobHome).find("attempting connection to '" + shown + "'"), std::string::npos)
            << readConsoleLog(bobHome);
        group.sendSignal(bob, SIGTERM);
        EXPECT_EQ(group.wait(bob, 60000).status, 0) << readConsoleLog(bobHome);
    }
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 60000).status, 0) << readConsoleLog(hostHome);

    // One entry, with its address as typed; the remove button's call takes it away.
    std::string log = runLocalLauncher(bobHome, "launcher_keeps_history");
    EXPECT_NE(log.find("s'history: bob at ::1'"), std::string::npos) << log;
    EXPECT_NE(log.find("s'history: '"), std::string::npos) << log;
    fs::remove(quillmoorDataDir(bobHome) + "console.log");
    log = runLocalLauncher(bobHome, "launcher_keeps_history");
    EXPECT_NE(log.find("s'history: '"), std::string::npos) << log;
    EXPECT_EQ(log.find("bob at"), std::string::npos) << log;
}
