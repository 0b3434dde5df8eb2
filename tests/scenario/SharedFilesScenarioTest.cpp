// Programs playing one ruleset alone on one data folder write the same character database and module state.
// Two and three of them, on a fresh folder and on files an earlier session left, each make a character and
// load a module while the ruleset loads, and end in either order or at the same instant (SIGTERM, which
// saves): a later start finds every program's character and module once. A character both change is kept
// once, the other copy set aside. A program whose file another process holds past a few seconds sets its
// copy aside, says where, and still ends promptly on SIGTERM.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

constexpr const char* kCharacterFile = "characters/SharedFiles.xml";
constexpr const char* kModuleStateFile = "characters/SharedFiles/modulestate.xml";
constexpr const char* kNames[] = {"Ann", "Bob", "Cy"};
constexpr const char* kModules[] = {"Mapa", "Mapb", "Mapc"};

enum class EExit
{
    InTurn,
    Reversed,
    AtOnce,
};

struct SProgramSpec
{
    std::string name;
    std::string character;
    std::string module;
    std::string suffix;
};

class SharedFilesScenarioTest : public testing::Test
{
protected:
    void SetUp() override
    {
        installTestContent(m_home, "ruleset_shared_files", "rulesets/SharedFiles");
        installTestContent(m_home, "ruleset_reload_base", "rulesets/ReloadBase");
        for (const char* module : kModules)
        {
            const std::string folder = dataDir() + "modules/" + module + "/";
            writeFileMakingFolders(folder + "definition.xml",
                                   std::string("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root "
                                               "version=\"3.3\">\n\t<name>") +
                                       module + "</name>\n\t<ruleset>Any</ruleset>\n</root>\n");
            writeFileMakingFolders(folder + "common.xml",
                                   "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                                   "\t<note type=\"string\">A map.</note>\n</root>\n");
        }
    }

    std::string dataDir() const { return quillmoorDataDir(m_home); }
    std::string dataFile(const char* name) const { return readFileBytes(dataDir() + name); }

    // Starts the programs and waits until each holds its session; their indexes in the group.
    std::vector<size_t> start(const std::vector<SProgramSpec>& programs)
    {
        std::vector<size_t> started;
        for (const SProgramSpec& program : programs)
        {
            SQuillmoorOptions options;
            options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_plays_twice"),
                           "QM_SCENARIO_RULESET=SharedFiles",
                           "QM_SCENARIO_NAME=" + program.name,
                           "QM_SCENARIO_CHARACTER=" + program.character,
                           "QM_SCENARIO_MODULE=" + program.module,
                           "QM_SCENARIO_SUFFIX=" + program.suffix,
                           "QM_DIALOG_ANSWERS=no"};
            options.outputFile = m_home.file("output-" + program.name + ".txt");
            const int index = m_group.start(quillmoorProcess(m_home, options));
            EXPECT_GE(index, 0);
            if (index < 0)
                return {};
            started.push_back(size_t(index));
        }
        for (size_t i = 0; i < programs.size(); ++i)
            EXPECT_TRUE(
                waitForLogLine(m_group, started[i], m_home, "shared " + programs[i].name + ": ", 120));
        return started;
    }

    // Ends the programs by SIGTERM in the order asked, each in turn awaited, or all signalled at once.
    void end(const std::vector<size_t>& programs, EExit order)
    {
        std::vector<size_t> turn = programs;
        if (order == EExit::Reversed)
            turn.assign(programs.rbegin(), programs.rend());
        if (order == EExit::AtOnce)
            for (size_t index : turn)
                m_group.sendSignal(index, SIGTERM);
        for (size_t index : turn)
        {
            if (order != EExit::AtOnce)
                m_group.sendSignal(index, SIGTERM);
            const SProcessResult result = m_group.wait(index, 60000);
            EXPECT_EQ(result.status, 0) << result.output;
            m_outputs += result.output;
        }
    }

    // What a program started now finds: its line "characters ...; modules ...".
    std::string findings()
    {
        const std::vector<size_t> later = start({{"Dee", "", "", ""}});
        if (later.empty())
            return std::string();
        const std::string found = lastLine(readConsoleLog(m_home), "shared Dee: ");
        end(later, EExit::InTurn);
        return found;
    }

    CTempDir m_home;
    CProcessGroup m_group;
    // What the programs ended so far wrote to their output (the log of each).
    std::string m_outputs;
};
} // namespace

// Regression: on a fresh data folder the first save of the character database took no lock and merged
// nothing, so the last rename won (3 of 11 runs lost a character); a module loaded while the ruleset loaded
// was taken for one the state file held, and only the first program's load was kept. Every program's
// character and module are now kept once, whichever order the programs end in, on a fresh folder and
// over files an earlier session left; the race at the same instant is run ten times.
TEST_F(SharedFilesScenarioTest, EveryProgramsCharacterAndModuleAreKeptOnce)
{
    const struct
    {
        int programs;
        EExit order;
        bool earlierFiles;
        int runs;
    } cases[] = {
        {2, EExit::InTurn, false, 1}, {2, EExit::Reversed, false, 1}, {2, EExit::AtOnce, false, 10},
        {2, EExit::AtOnce, true, 3},  {3, EExit::AtOnce, false, 3},   {3, EExit::Reversed, true, 1},
    };
    for (const auto& c : cases)
        for (int run = 1; run <= c.runs; ++run)
        {
            SCOPED_TRACE(std::to_string(c.programs) + " programs, order " + std::to_string(int(c.order)) +
                         (c.earlierFiles ? ", earlier files" : ", fresh folder") + ", run " +
                         std::to_string(run));
            fs::remove_all(dataDir() + "characters");
            std::vector<std::string> characters;
            std::vector<std::string> modules;
            if (c.earlierFiles)
            {
                writeFileMakingFolders(
                    dataDir() + kCharacterFile,
                    "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                    "\t<character portrait=\"\">\n\t\t<name type=\"string\">Old</name>\n"
                    "\t</character>\n</root>\n");
                writeFileMakingFolders(dataDir() + kModuleStateFile,
                                       "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<modulestate "
                                       "version=\"3.3\">\n\t<module name=\"Mapc\">\n\t\t<loaded />\n"
                                       "\t</module>\n</modulestate>\n");
                characters.push_back("Old");
                modules.push_back("Mapc");
            }
            std::vector<SProgramSpec> programs;
            for (int i = 0; i < c.programs; ++i)
            {
                const std::string name = kNames[i];
                programs.push_back({name, name + std::to_string(run), kModules[i], ""});
                characters.push_back(name + std::to_string(run));
                if (!c.earlierFiles || i != 2)
                    modules.push_back(kModules[i]);
            }
            const std::vector<size_t> started = start(programs);
            ASSERT_EQ(started.size(), programs.size());
            end(started, c.order);

            const std::string saved = dataFile(kCharacterFile);
            for (const std::string& character : characters)
                EXPECT_EQ(occurrences(saved, ">" + character + "<"), 1u) << character << "\n" << saved;
            EXPECT_EQ(occurrences(saved, "<character "), characters.size()) << saved;
            const std::string state = dataFile(kModuleStateFile);
            for (const std::string& module : modules)
                EXPECT_EQ(occurrences(state, "<module name=\"" + module + "\">\n\t\t<loaded />"), 1u)
                    << module << "\n"
                    << state;
            if (run == 1)
            {
                std::sort(characters.begin(), characters.end());
                std::sort(modules.begin(), modules.end());
                std::string characterList, moduleList;
                for (const std::string& character : characters)
                    characterList += (characterList.empty() ? "" : ",") + character;
                for (const std::string& module : modules)
                    moduleList += (moduleList.empty() ? "" : ",") + module;
                EXPECT_EQ(findings(), "characters " + characterList + "; modules " + moduleList);
            }
            EXPECT_TRUE(logProblems(readConsoleLog(m_home)).empty()) << readConsoleLog(m_home);
            if (HasFailure())
                return;
        }
}

// Regression: a character both programs changed was kept twice, and again after every round (1, 2, 3, 4, 6
// copies). Rounds of two and of three programs renaming every character they read, ending at the same
// instant: the file keeps each character once, each copy a later save went over is set aside (the log says
// where), and no program's rename is lost: each one is in the file or in a copy set aside.
TEST_F(SharedFilesScenarioTest, ACharacterBothProgramsChangeIsNeverMultiplied)
{
    for (const size_t programs : {size_t(2), size_t(3)})
    {
        fs::remove_all(dataDir() + "characters");
        writeFileMakingFolders(dataDir() + kCharacterFile,
                               "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                               "\t<character portrait=\"\">\n\t\t<name type=\"string\">Anna</name>\n"
                               "\t</character>\n</root>\n");
        std::string read = "Anna";
        size_t setAside = 0;
        for (int round = 1; round <= 3; ++round)
        {
            SCOPED_TRACE(std::to_string(programs) + " programs, round " + std::to_string(round));
            std::vector<SProgramSpec> specs;
            for (size_t i = 0; i < programs; ++i)
                specs.push_back({kNames[i], "", "", std::string(1, char('A' + i))});
            const std::vector<size_t> started = start(specs);
            ASSERT_EQ(started.size(), programs);
            end(started, EExit::AtOnce);
            const std::string saved = dataFile(kCharacterFile);
            EXPECT_EQ(occurrences(saved, "<character "), 1u) << saved;
            std::vector<std::string> aside;
            for (const auto& entry : fs::directory_iterator(dataDir() + "characters"))
                if (entry.path().filename().string().find("SharedFiles.overwritten.") == 0)
                    aside.push_back(entry.path().string());
            // Every program but the last to save went over another's copy.
            setAside += programs - 1;
            ASSERT_EQ(aside.size(), setAside);
            std::string everyCopy = saved;
            for (const std::string& file : aside)
            {
                EXPECT_EQ(occurrences(readFileBytes(file), "<character "), 1u) << readFileBytes(file);
                everyCopy += readFileBytes(file);
            }
            for (size_t i = 0; i < programs; ++i)
            {
                const std::string renamed = read + char('A' + i);
                EXPECT_EQ(occurrences(everyCopy, ">" + renamed + "<"), 1u) << renamed << "\n" << everyCopy;
            }
            EXPECT_EQ(logProblemsExcept(readConsoleLog(m_home), {"the other's is kept in "}).size(), 0u)
                << readConsoleLog(m_home);
            const size_t name = saved.find("<name type=\"string\">");
            ASSERT_NE(name, std::string::npos);
            read = saved.substr(name + 20, saved.find('<', name + 20) - name - 20);
        }
    }
    EXPECT_EQ(occurrences(m_outputs, "the other's is kept in "), size_t(3 + 6)) << m_outputs;
}

// Regression: another process held the file's lock (a stopped program, a disk that hangs), and SIGTERM left
// the program waiting without limit and without a word. It now ends at once, its characters saved aside in a
// file named as such, which the log names; the database stays as the holder left it.
TEST_F(SharedFilesScenarioTest, AFileHeldByAnotherProcessIsSetAsideAndSigtermStillEnds)
{
    writeFileMakingFolders(
        dataDir() + kCharacterFile,
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n</root>\n");
    const std::vector<size_t> started = start({{"Ann", "Anna", "", ""}});
    ASSERT_EQ(started.size(), 1u);
    // This test's own process holds the lock, as a stopped program would.
    const int lock =
        ::open((dataDir() + kCharacterFile + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const auto signalled = std::chrono::steady_clock::now();
    m_group.sendSignal(started[0], SIGTERM);
    const SProcessResult result = m_group.wait(started[0], 30000);
    // For the record, not asserted: how long the end took.
    RecordProperty("ms_from_sigterm_to_exit", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - signalled)
                                                      .count()));
    ::close(lock);
    // The exit says the session's data could not all be saved.
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_EQ(dataFile(kCharacterFile).find("Anna"), std::string::npos);
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(dataDir() + "characters"))
        if (entry.path().filename().string().find("SharedFiles.unsaved.") == 0)
            aside.push_back(entry.path().string());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(readFileBytes(aside[0]).find(">Anna<"), std::string::npos) << readFileBytes(aside[0]);
    const std::string log = readConsoleLog(m_home);
    EXPECT_NE(log.find("This program's copy was saved as " + aside[0]), std::string::npos) << log;
}
