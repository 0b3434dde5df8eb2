// Two programs on one data folder, each playing the shipped ruleset Wayfarer alone, share the files of a
// local session: the hot keys and the local character database. Each program's edits, made with real
// input on a screen of its own, survive the other's exit, whichever exits last; and a program alone on the
// folder afterwards keeps its own edits and everything the two left.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace
{
constexpr const char* kHotKeyFile = "characters/Wayfarer/hotkeys_local.xml";
constexpr const char* kCharacterFile = "characters/Wayfarer.xml";

// A string key as the bar saves it: its label, and the line it says.
std::string stringKey(int key, const std::string& label, const std::string& line)
{
    return "\t\t<key number=\"" + std::to_string(key) + "\">\n\t\t\t<description>" + label +
           "</description>\n\t\t\t<data>\n\t\t\t\t<type>string</type>\n\t\t\t\t<slot number=\"0\">\n"
           "\t\t\t\t\t<string>" +
           line + "</string>\n\t\t\t\t</slot>\n\t\t\t</data>\n\t\t</key>\n";
}

// The first row's name in the list of characters (the list at 428, 94 in the window at 392, 24).
constexpr SPoint kCharacterListFirstRow{528, 113};

// The bar along the bottom: twelve equal keys over the width, 52 units high.
SPoint hotKey(int key)
{
    return {(2 * key + 1) * kScreenWidth / 24, kScreenHeight - 26};
}

// One program of the pair: its own screen and input, its own trace.
struct SProgram
{
    CXvfbServer screen;
    CXInputDriver input;
    size_t index = 0;
};

class SharedDataFolderScenarioTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
        std::filesystem::create_directories(quillmoorDataDir(m_home) + "rulesets");
        std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                                   quillmoorDataDir(m_home) + "rulesets/Wayfarer.pak");
        // Two keys from an earlier session: F1 "alpha" and F2 "beta".
        std::string keys = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<hotkeys version=\"3.3\">\n"
                           "\t<bank number=\"0\">\n" +
                           stringKey(0, "alpha", "/ooc alpha said") + stringKey(1, "beta", "/ooc beta said") +
                           "\t</bank>\n</hotkeys>\n";
        writeFileMakingFolders(quillmoorDataDir(m_home) + kHotKeyFile, keys);
        // Two characters of an earlier session: Anna and Bert.
        writeFileMakingFolders(quillmoorDataDir(m_home) + kCharacterFile,
                               "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                               "\t<character portrait=\"\">\n\t\t<name type=\"string\">Anna</name>\n"
                               "\t</character>\n\t<character portrait=\"\">\n"
                               "\t\t<name type=\"string\">Bert</name>\n\t</character>\n</root>\n");
    }

    // Starts a program (a local session on Wayfarer) on a screen of its own, in the one home.
    void start(SProgram& program, const std::string& name)
    {
        ASSERT_TRUE(program.screen.start(kScreenWidth, kScreenHeight));
        ASSERT_TRUE(program.input.open(program.screen.display()));
        SQuillmoorOptions options;
        options.env = {"DISPLAY=" + program.screen.display(),
                       "QM_TEST_LAUNCHER=" + testDataPath("test/launcher_plays_wayfarer"),
                       "QM_TEST_TRACE=" + m_home.file("trace-" + name + ".txt")};
        options.outputFile = m_home.file("output-" + name + ".txt");
        const int index = m_group.start(quillmoorProcess(m_home, options));
        ASSERT_GE(index, 0);
        program.index = size_t(index);
        ASSERT_TRUE(program.input.attachToProcess(m_group.pid(program.index), 60));
        ASSERT_TRUE(waitForWayfarerDesktop(program.input));
    }

    // The key's menu (where the right button is released), its "Edit Label" (up-right), then the text
    // typed at the end of the label and Enter.
    static void editLabel(SProgram& program, int key, const std::string& typed)
    {
        const SPoint at = hotKey(key);
        const int diagonal = 57;
        program.input.click(at.x, at.y, 3);
        program.input.click(at.x + diagonal, at.y - diagonal);
        ASSERT_TRUE(program.input.typeText(typed));
        ASSERT_TRUE(program.input.pressKey("Return"));
    }

    // The sheet of a character of the list (its rows sorted by name, 38 units apart), renamed.
    static void renameCharacter(SProgram& program, int row, const std::string& name)
    {
        ASSERT_TRUE(openFromSidebar(program.input, kSidebarCharacters, "charlist"));
        ASSERT_TRUE(openFromRow(
            program.input, {kCharacterListFirstRow.x, kCharacterListFirstRow.y + 38 * row}, "charsheet"));
        typeInto(program.input, kSheetName, name);
    }

    std::string dataFile(const char* name) const { return readFileBytes(quillmoorDataDir(m_home) + name); }

    CTempDir m_home;
    CProcessGroup m_group;
};
} // namespace

// Regression: each program wrote the files whole as it held them, and the one that exited last put back
// what the other had changed: A's label "betaAAA" read "beta" again, and A's character its old name. Now
// each program's changes go over what the other saved.
TEST_F(SharedDataFolderScenarioTest, EachProgramsEditsSurviveTheOthersExit)
{
    auto ann = std::make_unique<SProgram>();
    auto bob = std::make_unique<SProgram>();
    start(*ann, "ann");
    ASSERT_FALSE(HasFatalFailure());
    start(*bob, "bob");
    ASSERT_FALSE(HasFatalFailure());

    editLabel(*ann, 1, "AAA");
    renameCharacter(*ann, 0, "AnnaAAA");
    editLabel(*bob, 0, "BBB");
    renameCharacter(*bob, 1, "BertBBB");
    ASSERT_FALSE(HasFatalFailure());

    // A leaves first, then B, who read the files before A wrote them.
    EXPECT_TRUE(exitThroughProgramMenu(ann->input, m_group, ann->index, m_home));
    EXPECT_NE(dataFile(kHotKeyFile).find("<description>betaAAA</description>"), std::string::npos)
        << dataFile(kHotKeyFile);
    EXPECT_TRUE(exitThroughProgramMenu(bob->input, m_group, bob->index, m_home));

    const std::string keys = dataFile(kHotKeyFile);
    for (const char* label : {"alphaBBB", "betaAAA"})
        EXPECT_NE(keys.find(std::string("<description>") + label + "</description>"), std::string::npos)
            << label << "\n"
            << keys;
    const std::string characters = dataFile(kCharacterFile);
    for (const char* name : {"AnnaAAA", "BertBBB"})
        EXPECT_EQ(occurrences(characters, std::string(">") + name + "<"), 1u) << name << "\n" << characters;
    EXPECT_EQ(occurrences(characters, "<character "), 2u) << characters;
    // Neither start took the other's running session for a crash.
    EXPECT_FALSE(std::filesystem::exists(quillmoorDataDir(m_home) + "characters/Wayfarer.restore.xml"));
    for (const auto& entry : std::filesystem::directory_iterator(quillmoorDataDir(m_home) + "characters"))
        EXPECT_EQ(entry.path().filename().string().find(".backup."), std::string::npos) << entry.path();

    // One program alone afterwards: its edit is saved, and all that the two left stays, once each.
    auto cleo = std::make_unique<SProgram>();
    start(*cleo, "cleo");
    ASSERT_FALSE(HasFatalFailure());
    editLabel(*cleo, 1, "C");
    renameCharacter(*cleo, 1, "BertC");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(exitThroughProgramMenu(cleo->input, m_group, cleo->index, m_home));
    const std::string keysAfter = dataFile(kHotKeyFile);
    for (const char* label : {"alphaBBB", "betaAAAC"})
        EXPECT_NE(keysAfter.find(std::string("<description>") + label + "</description>"), std::string::npos)
            << label << "\n"
            << keysAfter;
    const std::string charactersAfter = dataFile(kCharacterFile);
    for (const char* name : {"AnnaAAA", "BertC"})
        EXPECT_EQ(occurrences(charactersAfter, std::string(">") + name + "<"), 1u) << name << "\n"
                                                                                   << charactersAfter;
    EXPECT_EQ(occurrences(charactersAfter, "<character "), 2u) << charactersAfter;
}
