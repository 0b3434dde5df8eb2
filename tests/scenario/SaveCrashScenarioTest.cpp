// The campaign saves as a crash meets them: the real program hosting a campaign of a few megabytes is
// killed at random moments while it saves (the "/save" typed into the chat, the save on the way out, the
// crash backup at start-up), and what it leaves must always open again. Then a disk that fills up under
// "/save": the command says the save failed and the old database stays, and an end asked for then fails
// with a status and a line on the error output.
#include "io/DataNode.h"
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

namespace
{
namespace fs = std::filesystem;

constexpr const char* kCampaign = "campaigns/Crash/";

// A campaign database of about three megabytes whose "crash.generation" counts the sessions that saved it.
std::string generatedDatabase(int generation)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                       "\t<crash>\n\t\t<generation type=\"number\">" +
                       std::to_string(generation) + "</generation>\n\t</crash>\n\t<filler>\n";
    for (int i = 0; i < 25000; ++i)
        text += "\t\t<id-" + std::to_string(100000 + i) +
                ">\n\t\t\t<text type=\"string\">The salt road runs past the old mill and on to the "
                "river</text>\n\t\t\t<count type=\"number\">" +
                std::to_string(i) + "</count>\n\t\t</id-" + std::to_string(100000 + i) + ">\n";
    return text + "\t</filler>\n</root>\n";
}

// The generation a database file holds; -1 when it does not parse or holds none.
int generationOf(const std::string& path)
{
    const std::string text = readFileBytes(path);
    std::string error;
    CDataNodePtr root = parseXmlText(text.c_str(), path, &error, EXmlParseFlags::NoLog);
    if (!root)
        return -1;
    CDataNodePtr crash = root->getChild("crash");
    CDataNodePtr generation = crash ? crash->getChild("generation") : nullptr;
    return generation && generation->getText() ? std::atoi(generation->getText()) : -1;
}

std::vector<std::string> filesMatching(const std::string& folder, const std::string& part)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.path().filename().string().find(part) != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// The host's spec. The last run's console.log goes first: a killed run may have got further than the
// database it left says, and its log lines must not be taken for the new run's.
SProcessSpec crashHost(const CTempDir& home, const std::string& display)
{
    fs::remove(quillmoorDataDir(home) + "console.log");
    SQuillmoorOptions options;
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_save_crash"),
                   "QM_DIALOG_ANSWERS=no", "QM_TEST_CHAT_TRACE=" + home.file("chat.html")};
    if (!display.empty())
        options.env.push_back("DISPLAY=" + display);
    options.outputFile = home.file("output.txt");
    options.args = {"-p" + std::to_string(freeLoopbackPort())};
    return quillmoorProcess(home, options);
}

void installCrashRuleset(const CTempDir& home)
{
    installTestContent(home, "ruleset_save_crash", "rulesets/SaveCrash");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
}

// Types "/save" into the chat entry box below the chat panel in the top left corner.
bool typeSave(CXInputDriver& input)
{
    input.click(200, 282);
    return input.typeText("/save") && input.pressKey("Return");
}

enum class EKillMoment
{
    SlashSave,
    ExitSave,
    StartUp,
};
} // namespace

TEST(SaveCrashScenarioTest, KillsDuringSavesLeaveADatabaseThatOpens)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer screen;
    ASSERT_TRUE(screen.start(1024, 768));
    CTempDir home;
    installCrashRuleset(home);
    const std::string folder = quillmoorDataDir(home) + kCampaign;
    fs::create_directories(folder);
    writeFileBytes(folder + "db.xml", generatedDatabase(0));

    // Seeded, so that a failure can be run again as it was; bounded in count and in time.
    const unsigned seed = 20261215;
    std::mt19937 random(seed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(scaledSeconds(60));
    int generation = 0;
    int kills = 0;
    int savesCut = 0;
    size_t temporariesLeft = 0;
    for (int round = 0; round < 24 && std::chrono::steady_clock::now() < deadline; ++round)
    {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        const auto moment = EKillMoment(round % 3);
        CProcessGroup group;
        ASSERT_EQ(group.start(crashHost(home, screen.display())), 0);
        if (moment == EKillMoment::StartUp)
        {
            // Somewhere in the start, where the crash backup of the last killed session is copied.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
        }
        else
        {
            const std::string ready = "generation " + std::to_string(generation + 1) + " ready";
            ASSERT_TRUE(waitForLogLine(group, 0, home, ready, 120)) << readConsoleLog(home);
            if (moment == EKillMoment::SlashSave)
            {
                CXInputDriver input;
                ASSERT_TRUE(input.open(screen.display()));
                ASSERT_TRUE(input.attachToProcess(group.pid(0), 60));
                // Nothing but the started session writes into the folder before the save.
                EXPECT_TRUE(filesMatching(folder, ".tmp").empty()) << "a temporary file survived the start";
                ASSERT_TRUE(typeSave(input));
            }
            else
            {
                group.sendSignal(0, SIGUSR1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
        }
        group.sendSignal(0, SIGKILL);
        group.waitAll(10000);
        ++kills;
        temporariesLeft += filesMatching(folder, ".tmp").size();

        // The database is the one before the session or the one it saved, whole either way.
        const int found = generationOf(folder + "db.xml");
        ASSERT_GE(found, 0) << "db.xml does not parse after a kill";
        EXPECT_TRUE(found == generation || found == generation + 1) << found;
        savesCut += found == generation && moment != EKillMoment::StartUp ? 1 : 0;
        generation = found;
        // Every finished backup parses; one the kill cut short is still a temporary file (counted above,
        // removed at the next start).
        for (const char* kind : {"db.backup.", "db.session."})
            for (const std::string& backup : filesMatching(folder, kind))
            {
                if (backup.find(".tmp") != std::string::npos)
                    continue;
                EXPECT_GE(generationOf(backup), 0) << backup << " does not parse";
            }
    }
    // One start more, as a player would after the last crash: it opens the campaign, leaves no temporary
    // file, and ends cleanly when asked.
    CProcessGroup group;
    ASSERT_EQ(group.start(crashHost(home, screen.display())), 0);
    ASSERT_TRUE(
        waitForLogLine(group, 0, home, "generation " + std::to_string(generation + 1) + " ready", 120))
        << readConsoleLog(home);
    EXPECT_TRUE(filesMatching(folder, ".tmp").empty()) << readConsoleLog(home);
    group.sendSignal(0, SIGUSR1);
    EXPECT_EQ(group.wait(0, 60000).status, 0) << readConsoleLog(home);
    EXPECT_EQ(generationOf(folder + "db.xml"), generation + 1);
    std::printf("save crash test: seed %u, %d kills, %d saves cut short, %zu temporary files left by kills "
                "(all removed at the next start), %zu crash backups, all parsed\n",
                seed, kills, savesCut, temporariesLeft, filesMatching(folder, "db.backup.").size());
}

TEST(SaveCrashScenarioTest, ASaveOnAFullDiskSaysSoAndKeepsTheOldDatabase)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CTempDir home;
    installCrashRuleset(home);
    const std::string dataDir = quillmoorDataDir(home);
    const std::string folder = dataDir + kCampaign;
    fs::create_directories(folder);
    // The campaign's folder is a disk with room for its database and for half a copy of it more.
    const std::string database = generatedDatabase(7);
    const std::string size = "size=" + std::to_string(database.size() * 3 / 2 / 1024) + "k";
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno)
                     << "): the full-disk case is not run";
    struct SUnmount
    {
        std::string path;
        ~SUnmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{folder};
    writeFileBytes(folder + "db.xml", database);

    CXvfbServer screen;
    ASSERT_TRUE(screen.start(1024, 768));
    CProcessGroup group;
    ASSERT_EQ(group.start(crashHost(home, screen.display())), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, home, "generation 8 ready", 120)) << readConsoleLog(home);
    CXInputDriver input;
    ASSERT_TRUE(input.open(screen.display()));
    ASSERT_TRUE(input.attachToProcess(group.pid(0), 60));
    ASSERT_TRUE(typeSave(input));
    ASSERT_TRUE(waitForLogLine(group, 0, home, "Unable to save file (" + folder + "db.xml)", 60))
        << readConsoleLog(home);
    // The chat reaches its trace once the command is done.
    EXPECT_TRUE(waitForStep(
        "the failed save's line in the chat",
        [&]
        {
            return readFileBytes(home.file("chat.html"))
                       .find("Campaign could not be saved: No space left on device.") != std::string::npos;
        },
        30));
    const std::string chat = readFileBytes(home.file("chat.html"));
    EXPECT_EQ(chat.find("Campaign saved."), std::string::npos) << chat;
    EXPECT_EQ(readFileBytes(folder + "db.xml"), database);
    EXPECT_TRUE(filesMatching(folder, ".tmp").empty());

    // Asked to end, the save on the way out fails as well: the program ended with status 0 and said so
    // only in console.log. Its status and its error output now tell whoever ended it.
    group.sendSignal(0, SIGTERM);
    const SProcessResult result = group.wait(0, 30000);
    EXPECT_EQ(result.status, 1) << result.output << readConsoleLog(home);
    EXPECT_NE(result.output.find("Quillmoor: the campaign could not be saved on the way out"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(readFileBytes(folder + "db.xml"), database);
}

// A module export or a settings save killed halfway left its temporary file in the data directory or
// beside the settings; only the campaign's folder was cleaned, so they outlived every restart.
TEST(SaveCrashScenarioTest, TemporaryFilesOfAKilledSaveGoAtTheNextStartWhereverTheyLie)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CTempDir home;
    installCrashRuleset(home);
    const std::string dataDir = quillmoorDataDir(home);
    fs::create_directories(dataDir + kCampaign);
    writeFileBytes(dataDir + kCampaign + "db.xml", generatedDatabase(0));
    const std::string leftovers[] = {dataDir + "modules/Atlas.mod.tmpAb12Cd",
                                     dataDir + "GlobalRegistry.lua.tmpXy7890",
                                     dataDir + "cache/Host/images/map.png.tmpQq11Zz",
                                     home.file("config/quillmoor/settings.xml.tmpSe77ng")};
    for (const std::string& file : leftovers)
    {
        fs::create_directories(fs::path(file).parent_path());
        writeFileBytes(file, "half");
    }
    // Names of the user's own that only look alike stay.
    writeFileBytes(dataDir + "modules/notes.tmp", "mine");
    writeFileBytes(dataDir + "modules/atlas.tmp-draft", "mine");

    CXvfbServer screen;
    ASSERT_TRUE(screen.start(1024, 768));
    CProcessGroup group;
    ASSERT_EQ(group.start(crashHost(home, screen.display())), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, home, "generation 1 ready", 120)) << readConsoleLog(home);
    for (const std::string& file : leftovers)
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(dataDir + "modules/notes.tmp"));
    EXPECT_TRUE(fs::exists(dataDir + "modules/atlas.tmp-draft"));
    EXPECT_NE(
        readConsoleLog(home).find("Removed 3 temporary files that an interrupted save left in " + dataDir),
        std::string::npos)
        << readConsoleLog(home);
    group.sendSignal(0, SIGKILL);
    group.waitAll(10000);
}
