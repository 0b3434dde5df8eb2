// The shipped ruleset Wayfarer in the real program on an X server of the test's own, driven as a person
// would: pointer moves, clicks and key presses arrive as real X events, never as script calls.
#include "support/QuillmoorProcess.h"
#include "support/RenderFixtures.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace
{
// More of Wayfarer's controls, from its window definitions: fields of a character's sheet.
constexpr SPoint kSheetStrength{424, 277};
constexpr SPoint kSheetNotes{432, 494};
// The portrait on the sheet opens the portrait chooser (320 x 280, centred at 352, 244): the candidate
// between the previous and next buttons, and the button that gives it to the character.
constexpr SPoint kSheetPortrait{304, 146};
constexpr SPoint kChooserCandidate{512, 348};
constexpr SPoint kChooserNext{588, 348};
constexpr SPoint kChooserUse{512, 468};
// With no pictures yet the same place holds "Open the folder".
constexpr SPoint kChooserOpenFolder = kChooserUse;
// The list of characters opens at 392, 24, beside the chat; its window list starts 36 units in and 70 down,
// and a click on the name of its first row opens that character's sheet.
constexpr SPoint kListFirstRow{560, 111};
// A free point of the chat's log, left of where the windows above open.
constexpr SPoint kChatLogFree{44, 200};

// The modules window (520 x 480 at 420, 60): the first row's Load button and its box for the players, the
// bestiary button, and free parchment below the list. The bestiary (360 x 480 at 60, 80): the first row's
// link, and free parchment in its list. A creature's sheet opens over both; the point below is slate
// until it does.
constexpr SPoint kModulesFirstToggle{828, 154};
constexpr SPoint kModulesFirstPlayers{748, 192};
constexpr SPoint kModulesBestiary{832, 496};
constexpr SPoint kModulesFree{470, 470};
constexpr SPoint kBestiaryFirstLink{352, 169};
constexpr SPoint kBestiaryFree{120, 450};
constexpr SPoint kSheetBottom{300, 660};

// The two pictures of a player's portrait folder: moss green, then ember red.
uint32_t mossPixel(int, int)
{
    return 0xff3c8c3c;
}
uint32_t emberPixel(int, int)
{
    return 0xffc03020;
}
bool isMoss(uint32_t rgb)
{
    return ((rgb >> 8) & 0xff) > 0x70 && (rgb >> 16) < 0x60 && (rgb & 0xff) < 0x60;
}
bool isEmber(uint32_t rgb)
{
    return (rgb >> 16) > 0xa0 && ((rgb >> 8) & 0xff) < 0x60 && (rgb & 0xff) < 0x60;
}

// The text of every campaign database below the data directory.
std::string campaignDatabases(const std::string& dataDir)
{
    std::string all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir + "campaigns", error))
        all += readFileBytes(entry.path().string() + "/db.xml");
    return all;
}

class WayfarerScenarioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_server.start(kScreenWidth, kScreenHeight));
        ASSERT_TRUE(m_input.open(m_server.display())) << "no XTEST on " << m_server.display();
        // The shipped ruleset as the build packed it, where the program finds rulesets.
        std::filesystem::create_directories(quillmoorDataDir(m_home) + "rulesets");
        std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                                   quillmoorDataDir(m_home) + "rulesets/Wayfarer.pak");
    }

    // Starts the program on the private display with the given test launcher (empty: the real one) and
    // further settings of its environment.
    void startProgram(const std::string& testLauncher, const std::vector<std::string>& env = {},
                      const std::vector<std::string>& args = {})
    {
        SQuillmoorOptions options;
        options.env = env;
        options.args = args;
        // Playing a campaign alone hosts it: on a port of its own, so that scenarios running side by side
        // never share one.
        if (options.args.empty())
            options.args = {"-p" + std::to_string(freeLoopbackPort())};
        options.env.push_back("DISPLAY=" + m_server.display());
        if (!testLauncher.empty())
            options.env.push_back("QM_TEST_LAUNCHER=" + testDataPath("test/" + testLauncher));
        options.outputFile = m_home.file("output.txt");
        const int index = m_group.start(quillmoorProcess(m_home, options));
        ASSERT_GE(index, 0);
        m_program = size_t(index);
        ASSERT_TRUE(m_input.attachToProcess(m_group.pid(m_program), 60)) << "the program showed no window";
    }

    // In the launcher: makes a campaign of the first ruleset under the name and plays it alone, until the
    // desktop shows.
    void playNewCampaignAlone(const std::string& name)
    {
        m_input.click(kLauncherFirstRuleset.x, kLauncherFirstRuleset.y);
        m_input.click(kLauncherNewCampaignName.x, kLauncherNewCampaignName.y);
        ASSERT_TRUE(m_input.typeText(name));
        m_input.click(kLauncherNewCampaign.x, kLauncherNewCampaign.y);
        // A new campaign is chosen as it is made.
        ASSERT_TRUE(
            m_input.waitForPixel(kLauncherFirstCampaign.x - 100, kLauncherFirstCampaign.y, isChosenRow, 30))
            << log();
        m_input.click(kLauncherPlayAlone.x, kLauncherPlayAlone.y);
        ASSERT_TRUE(waitForDesktop());
    }

    // Opens the character list and its radial menu on the empty list below its rows, where "New character"
    // lies down; the sheet it opens gets the name.
    void newCharacterFromList(const std::string& name)
    {
        ASSERT_TRUE(clickOpens(kSidebarCharacters, "charlist"));
        const SPoint listFree{560, 300};
        const int sheetsBefore = m_input.traceCount("window opened charsheet");
        m_input.click(listFree.x, listFree.y, 3);
        m_input.click(listFree.x, listFree.y + kRadialRadius);
        ASSERT_TRUE(m_input.waitForTrace("window opened charsheet", sheetsBefore, 30));
        ASSERT_TRUE(m_input.waitForPixel(kSheetNotes.x, kSheetNotes.y, isParchment, 30)) << "no sheet drawn";
        typeInto(m_input, kSheetName, name);
    }

    void returnToLauncher() { ::returnToLauncher(m_input); }

    testing::AssertionResult waitForDesktop() { return waitForWayfarerDesktop(m_input); }
    // Waits until the same point shows the launcher's parchment again and the launcher takes input.
    testing::AssertionResult waitForLauncher() { return ::waitForLauncher(m_input); }
    // Clicks the point and waits until the program says that a window of the class opened.
    testing::AssertionResult clickOpens(SPoint at, const std::string& windowClass)
    {
        return openFromSidebar(m_input, at, windowClass);
    }

    void keepScreenshot(const std::string& name)
    {
        ASSERT_FALSE(::keepScreenshot(m_input, m_home, name).empty());
    }

    std::string log() const { return readConsoleLog(m_home); }

    CXvfbServer m_server;
    CXInputDriver m_input;
    CTempDir m_home;
    CProcessGroup m_group;
    // The process of the group that takes the input.
    size_t m_program = 0;
};
} // namespace

// From the sidebar a new character's sheet opens; the name, a score and notes are typed into it, and the
// sheet with its worked-out modifier is kept as build/wayfarer_sheet.png for a person to look at.
TEST_F(WayfarerScenarioTest, SidebarOpensANewSheetThatTakesTypedValues)
{
    startProgram("launcher_plays_wayfarer");
    ASSERT_TRUE(waitForLogLine(m_group, 0, m_home, "Network Notice: Local session started", 60));
    // The session's desktop is built by the reload that follows; it is there once the slate shows.
    ASSERT_TRUE(waitForDesktop());

    ASSERT_TRUE(clickOpens(kSidebarNewCharacter, "charsheet"));
    ASSERT_TRUE(m_input.waitForPixel(kSheetNotes.x, kSheetNotes.y, isParchment, 30)) << "no sheet opened";
    m_input.click(kSheetName.x, kSheetName.y);
    ASSERT_TRUE(m_input.typeText("Aldric the Bold"));
    m_input.click(kSheetStrength.x, kSheetStrength.y);
    ASSERT_TRUE(m_input.typeText("15"));
    m_input.click(kSheetNotes.x, kSheetNotes.y);
    ASSERT_TRUE(m_input.typeText("Walked out of the salt marshes with a borrowed map."));
    ASSERT_TRUE(m_input.pressKey("Return"));
    ASSERT_TRUE(m_input.typeText("Owes the ferryman three silver."));
    keepScreenshot("wayfarer_sheet.png");

    returnToLauncher();
    SProcessResult result = m_group.wait(0, 120000);
    const std::string text = log();
    EXPECT_EQ(result.status, 0) << result.output << text;
    EXPECT_TRUE(logProblems(text).empty()) << text;
    EXPECT_NE(text.find("Runtime Notice: Returning to launcher"), std::string::npos) << text;
}

// A newcomer's way through the real launcher: choose the shipped ruleset, make a campaign, play it alone,
// make a character and name it, go back to the launcher, play the same campaign again, find the
// character in the list and open its sheet from there; what was typed is in the campaign's database.
TEST_F(WayfarerScenarioTest, LauncherCampaignKeepsACharacterNamedInItsSheet)
{
    const int port = freeLoopbackPort();
    startProgram("", {}, {"-p" + std::to_string(port)});
    ASSERT_TRUE(waitForLogLine(m_group, 0, m_home, "Runtime Notice: Quillmoor starting", 60));
    ASSERT_TRUE(waitForLauncher());

    ASSERT_NO_FATAL_FAILURE(playNewCampaignAlone("The Salt Road"));
    // Played alone, the game listens on this computer alone and asks no router for its port.
    ASSERT_TRUE(waitForLogLine(m_group, 0, m_home, "Runtime Notice: Host session started", 60));
    EXPECT_EQ(listeningAddresses(port), (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(log().find("Port mapping"), std::string::npos) << log();

    ASSERT_TRUE(clickOpens(kSidebarNewCharacter, "charsheet"));
    // Its fields take a click once the sheet is laid out and drawn.
    ASSERT_TRUE(m_input.waitForPixel(kSheetNotes.x, kSheetNotes.y, isParchment, 30)) << "no sheet drawn";
    m_input.click(kSheetName.x, kSheetName.y);
    ASSERT_TRUE(m_input.typeText("Aldric of the Salt Road"));
    returnToLauncher();
    ASSERT_TRUE(waitForLauncher());
    EXPECT_NE(campaignDatabases(quillmoorDataDir(m_home)).find("Aldric of the Salt Road"), std::string::npos)
        << "saved on leaving the session";

    // The campaign played last is chosen again; a person chooses it when it is not.
    chooseFirstCampaign(m_input);
    m_input.click(kLauncherPlayAlone.x, kLauncherPlayAlone.y);
    ASSERT_TRUE(waitForDesktop());
    ASSERT_TRUE(clickOpens(kSidebarCharacters, "charlist"));
    keepScreenshot("wayfarer_character_list.png");
    // The row opens the character's own sheet: notes typed into it land in that record.
    ASSERT_TRUE(openFromRow(m_input, kListFirstRow, "charsheet"));
    ASSERT_TRUE(m_input.waitForPixel(kSheetNotes.x, kSheetNotes.y, isParchment, 30)) << "no sheet drawn";
    m_input.click(kSheetNotes.x, kSheetNotes.y);
    ASSERT_TRUE(m_input.typeText("Found again."));
    keepScreenshot("wayfarer_campaign_again.png");
    EXPECT_TRUE(leaveThroughLauncher(m_input, m_group, 0, m_home));
    const std::string saved = campaignDatabases(quillmoorDataDir(m_home));
    EXPECT_NE(saved.find("Aldric of the Salt Road"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Found again."), std::string::npos) << saved;
}

// Played alone without a campaign, the characters a player makes are the player's own: one made by the list's
// radial menu and one by the sidebar's button, each named in its sheet, are in the local character file
// after the exit and listed at the next start, where a note typed into the first row's sheet is kept too.
// The list after the restart is kept as build/wayfarer_local_characters.png for a person to look at.
TEST_F(WayfarerScenarioTest, CharactersMadeAloneAreKeptInTheLocalCharacterFile)
{
    const std::string file = quillmoorDataDir(m_home) + "characters/Wayfarer.xml";
    startProgram("launcher_plays_wayfarer");
    ASSERT_TRUE(waitForLogLine(m_group, m_program, m_home, "Network Notice: Local session started", 60));
    ASSERT_TRUE(waitForDesktop());

    // A new character from the list's radial menu.
    ASSERT_NO_FATAL_FAILURE(newCharacterFromList("Maren Ashdown"));

    // The sidebar's sheet opens a step down and to the right of the first.
    const int step = 28;
    ASSERT_TRUE(clickOpens(kSidebarNewCharacter, "charsheet"));
    ASSERT_TRUE(m_input.waitForPixel(kSheetNotes.x + step, kSheetNotes.y + step, isParchment, 30));
    typeInto(m_input, {kSheetName.x + step, kSheetName.y + step}, "Brannoc Vale");
    ASSERT_TRUE(exitThroughProgramMenu(m_input, m_group, m_program, m_home));

    const std::string saved = readFileBytes(file);
    EXPECT_EQ(occurrences(saved, "<character "), 2u) << saved;
    for (const char* name : {"Maren Ashdown", "Brannoc Vale"})
        EXPECT_EQ(occurrences(saved, std::string(">") + name + "<"), 1u) << name << "\n" << saved;

    // The next start lists both, sorted by name.
    startProgram("launcher_plays_wayfarer");
    ASSERT_TRUE(waitForDesktop());
    ASSERT_TRUE(clickOpens(kSidebarCharacters, "charlist"));
    keepScreenshot("wayfarer_local_characters.png");
    ASSERT_TRUE(openFromRow(m_input, kListFirstRow, "charsheet"));
    ASSERT_TRUE(m_input.waitForPixel(kSheetNotes.x, kSheetNotes.y, isParchment, 30)) << "no sheet drawn";
    m_input.click(kSheetNotes.x, kSheetNotes.y);
    ASSERT_TRUE(m_input.typeText("Back from the fens."));
    ASSERT_TRUE(exitThroughProgramMenu(m_input, m_group, m_program, m_home));

    const std::string again = readFileBytes(file);
    EXPECT_EQ(occurrences(again, "<character "), 2u) << again;
    const size_t brannoc = again.find(">Brannoc Vale<");
    const size_t note = again.find("Back from the fens.");
    ASSERT_NE(brannoc, std::string::npos) << again;
    ASSERT_NE(note, std::string::npos) << again;
    EXPECT_EQ(again.rfind("<character ", note), again.rfind("<character ", brannoc))
        << "the note is in the first row's character\n"
        << again;
    EXPECT_NE(again.find(">Maren Ashdown<"), std::string::npos) << again;
}

// A campaign played through the launcher is hosted: there the list's radial menu makes a record of the
// campaign, as the sidebar's button does, and its sheet opens to be named; the name is in the campaign's
// database after the session.
TEST_F(WayfarerScenarioTest, HostedCampaignListMenuMakesACharacterOfTheCampaign)
{
    startProgram("");
    ASSERT_TRUE(waitForLauncher());
    ASSERT_NO_FATAL_FAILURE(playNewCampaignAlone("Fenwatch"));
    ASSERT_TRUE(waitForLogLine(m_group, m_program, m_home, "Runtime Notice: Host session started", 60));

    // A new character from the list's radial menu.
    ASSERT_NO_FATAL_FAILURE(newCharacterFromList("Ysolde of Fenwatch"));
    EXPECT_TRUE(leaveThroughLauncher(m_input, m_group, m_program, m_home));

    const std::string saved = campaignDatabases(quillmoorDataDir(m_home));
    EXPECT_EQ(occurrences(saved, ">Ysolde of Fenwatch<"), 1u) << saved;
    EXPECT_FALSE(std::filesystem::exists(quillmoorDataDir(m_home) + "characters/Wayfarer.xml"))
        << "a campaign's character is not one of the player's own";
}

// A newcomer finds the sample module that comes with Wayfarer: the modules window (opened, closed and
// opened again) lists it; the host loads it and keeps it from the players; the bestiary lists its
// creatures, one of them opens on the sheet and takes a note. The campaign keeps the loaded module, the
// permission and the note. The windows are kept as build/wayfarer_modules.png and
// build/wayfarer_bestiary.png for a person to look at.
TEST_F(WayfarerScenarioTest, ModulesWindowLoadsTheSampleModule)
{
    startProgram("");
    ASSERT_TRUE(waitForLogLine(m_group, 0, m_home, "Runtime Notice: Quillmoor starting", 60));
    ASSERT_TRUE(waitForLauncher());
    ASSERT_NO_FATAL_FAILURE(playNewCampaignAlone("Salt Marsh"));

    // Its handlers go with the first window: the second one's are the only ones left to run.
    m_input.click(kSidebarModules.x, kSidebarModules.y);
    ASSERT_TRUE(m_input.waitForPixel(kModulesFree.x, kModulesFree.y, isParchment, 30));
    m_input.click(kSidebarModules.x, kSidebarModules.y);
    ASSERT_TRUE(m_input.waitForPixel(kModulesFree.x, kModulesFree.y, isSlate, 30));
    m_input.click(kSidebarModules.x, kSidebarModules.y);
    ASSERT_TRUE(m_input.waitForPixel(kModulesFree.x, kModulesFree.y, isParchment, 30));
    m_input.click(kModulesFirstToggle.x, kModulesFirstToggle.y);
    m_input.click(kModulesFirstPlayers.x, kModulesFirstPlayers.y);
    m_input.moveTo(kDesktopFree.x, kDesktopFree.y);
    keepScreenshot("wayfarer_modules.png");

    m_input.click(kModulesBestiary.x, kModulesBestiary.y);
    ASSERT_TRUE(m_input.waitForPixel(kBestiaryFree.x, kBestiaryFree.y, isParchment, 30));
    keepScreenshot("wayfarer_bestiary.png");
    m_input.click(kBestiaryFirstLink.x, kBestiaryFirstLink.y);
    ASSERT_TRUE(m_input.waitForPixel(kSheetBottom.x, kSheetBottom.y, isParchment, 30));
    m_input.click(kSheetNotes.x, kSheetNotes.y);
    ASSERT_TRUE(m_input.typeText("Seen near the old lighthouse."));
    std::string text;
    EXPECT_TRUE(leaveThroughLauncher(m_input, m_group, 0, m_home, &text));
    EXPECT_NE(text.find("Shipped module installed (wayfarer_bestiary)"), std::string::npos) << text;
    std::string state;
    std::string changes;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(quillmoorDataDir(m_home) + "campaigns", error))
    {
        state += readFileBytes(entry.path().string() + "/modulestate.xml");
        changes += readFileBytes(entry.path().string() + "/moduledb/wayfarer_bestiary.xml");
    }
    EXPECT_NE(state.find("<module name=\"wayfarer_bestiary\">\n\t\t<loaded />\n\t\t<disallow />"),
              std::string::npos)
        << state;
    // The first creature by name is the Dune Warden (id-00003); the note went into its record.
    EXPECT_NE(changes.find("<id-00003>"), std::string::npos) << changes;
    EXPECT_NE(changes.find("Seen near the old lighthouse."), std::string::npos) << changes;
}

// A newcomer without a file manager: the empty portrait chooser's "Open the folder" finds no xdg-open in
// PATH, and the chooser and the log name the folder to open by hand (the chooser is kept as
// build/wayfarer_portrait_folder_by_hand.png). With an xdg-open in PATH the same button hands it the folder.
TEST_F(WayfarerScenarioTest, TheEmptyPortraitChooserNamesItsFolderWhenNoFileManagerStarts)
{
    CTempDir bin;
    startProgram("", {"PATH=" + bin.path()});
    ASSERT_TRUE(waitForLauncher());
    ASSERT_NO_FATAL_FAILURE(playNewCampaignAlone("No Files"));
    ASSERT_TRUE(clickOpens(kSidebarNewCharacter, "charsheet"));
    ASSERT_TRUE(m_input.waitForPixel(kSheetNotes.x, kSheetNotes.y, isParchment, 30));
    ASSERT_TRUE(clickOpens(kSheetPortrait, "portraitselect"));

    const std::string folder = quillmoorDataDir(m_home) + "portraits";
    m_input.click(kChooserOpenFolder.x, kChooserOpenFolder.y);
    ASSERT_TRUE(waitForLogLine(m_group, 0, m_home,
                               "Runtime Warning: Unable to start xdg-open (No such file or directory): open "
                               "the folder by hand: " +
                                   folder,
                               30));
    m_input.moveTo(kDesktopFree.x, kDesktopFree.y);
    keepScreenshot("wayfarer_portrait_folder_by_hand.png");

    const std::string argv = bin.file("argv");
    writeFileBytes(bin.file("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argv + ".part'\n/bin/mv '" +
                                             argv + ".part' '" + argv + "'\n");
    std::filesystem::permissions(bin.file("xdg-open"), std::filesystem::perms::owner_all);
    m_input.click(kChooserOpenFolder.x, kChooserOpenFolder.y);
    EXPECT_TRUE(waitForStep(
        "the folder handed to xdg-open", [&] { return std::filesystem::exists(argv); }, 30));
    EXPECT_EQ(readFileBytes(argv), folder + "\n");

    returnToLauncher();
    ASSERT_TRUE(waitForLauncher());
    m_input.click(kLauncherExit.x, kLauncherExit.y);
    SProcessResult result = m_group.wait(0, 120000);
    const std::string text = log();
    EXPECT_EQ(result.status, 0) << result.output << text;
    std::vector<std::string> problems = logProblems(text);
    EXPECT_EQ(problems.size(), 1u) << text;
}

// A player of a hosted campaign gives their new character a portrait from their own portraits folder: a
// click on the sheet's portrait opens the chooser with the folder's first picture, the next button shows
// the second, and using it sends it to the host, which keeps it in the campaign and hands it back; the
// sheet then shows it (the chooser is kept as build/wayfarer_portrait_chooser.png, the sheet as
// build/wayfarer_portrait.png).
TEST_F(WayfarerScenarioTest, PlayerChoosesAPortraitThatTheSheetShows)
{
    const std::string moss = makePng(48, 48, mossPixel);
    const std::string ember = makePng(48, 48, emberPixel);
    const std::string portraits = quillmoorDataDir(m_home) + "portraits/";
    std::filesystem::create_directories(portraits);
    std::ofstream(portraits + "a_moss.png", std::ios::binary) << moss;
    std::ofstream(portraits + "b_ember.png", std::ios::binary) << ember;

    // The host runs on the suite's display and takes no input.
    CTempDir hostHome;
    std::filesystem::create_directories(quillmoorDataDir(hostHome) + "rulesets");
    std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                               quillmoorDataDir(hostHome) + "rulesets/Wayfarer.pak");
    const int port = freeLoopbackPort();
    SQuillmoorOptions hostOptions;
    hostOptions.name = "host";
    hostOptions.args = {"-p" + std::to_string(port)};
    hostOptions.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                       "QM_SCENARIO_ROLE=host", "QM_SCENARIO_RULESET=Wayfarer"};
    hostOptions.outputFile = hostHome.file("output.txt");
    ASSERT_EQ(m_group.start(quillmoorProcess(hostHome, hostOptions)), 0);
    ASSERT_TRUE(waitForLogLine(m_group, 0, hostHome, "Runtime Notice: Host session started", 60))
        << readConsoleLog(hostHome);
    // A hosted game listens on every interface and offers its port to the router (none is asked here).
    const std::vector<std::string> hostAddresses = listeningAddresses(port);
    EXPECT_TRUE(hostAddresses == std::vector<std::string>{"::"} ||
                hostAddresses == std::vector<std::string>{"0.0.0.0"})
        << testing::PrintToString(hostAddresses);
    EXPECT_NE(readConsoleLog(hostHome).find("Port mapping of port " + std::to_string(port) + " skipped"),
              std::string::npos)
        << readConsoleLog(hostHome);

    startProgram("launcher_hosts_and_joins",
                 {"QM_SCENARIO_ROLE=client", "QM_SCENARIO_USER=Ann", "QM_SCENARIO_PASSWORD=pw"},
                 {"-p" + std::to_string(port)});
    ASSERT_TRUE(waitForDesktop());
    // Before any map is shared with her she opens the Maps list: her copy of its data source stays hers
    // (the host's log, checked at the end, has no refusal of it), and the list closes by its button.
    ASSERT_TRUE(clickOpens(kSidebarMaps, "imagelist"));
    const int closed = m_input.traceCount("window closed imagelist");
    m_input.click(kSidebarMaps.x, kSidebarMaps.y);
    ASSERT_TRUE(m_input.waitForTrace("window closed imagelist", closed, 30));
    // A right click on her chat, which has no item for a player, opens no menu; one on the desktop does.
    const std::string chatMenu =
        "radial menu opened at " + std::to_string(kChatLogFree.x) + "," + std::to_string(kChatLogFree.y);
    const std::string desktopMenu =
        "radial menu opened at " + std::to_string(kDesktopFree.x) + "," + std::to_string(kDesktopFree.y);
    const int desktopMenus = m_input.traceCount(desktopMenu);
    m_input.click(kChatLogFree.x, kChatLogFree.y, 3);
    m_input.click(kDesktopFree.x, kDesktopFree.y, 3);
    ASSERT_TRUE(m_input.waitForTrace(desktopMenu, desktopMenus, 30));
    EXPECT_EQ(m_input.traceCount(chatMenu), 0) << "a menu opened on the player's chat";
    ASSERT_TRUE(m_input.pressKey("Escape"));
    // The host makes the record and grants it; its sheet opens then.
    ASSERT_TRUE(clickOpens(kSidebarNewCharacter, "charsheet"));
    ASSERT_TRUE(m_input.waitForPixel(kSheetNotes.x, kSheetNotes.y, isParchment, 30));

    ASSERT_TRUE(clickOpens(kSheetPortrait, "portraitselect"));
    ASSERT_TRUE(m_input.waitForPixel(kChooserCandidate.x, kChooserCandidate.y, isMoss, 30));
    m_input.click(kChooserNext.x, kChooserNext.y);
    ASSERT_TRUE(m_input.waitForPixel(kChooserCandidate.x, kChooserCandidate.y, isEmber, 30));
    keepScreenshot("wayfarer_portrait_chooser.png");
    m_input.click(kChooserUse.x, kChooserUse.y);
    EXPECT_TRUE(m_input.waitForPixel(kSheetPortrait.x, kSheetPortrait.y, isEmber, 60));
    keepScreenshot("wayfarer_portrait.png");

    returnToLauncher();
    SProcessResult client = m_group.wait(m_program, 120000);
    EXPECT_EQ(client.status, 0) << client.output << log();
    m_group.sendSignal(0, SIGTERM);
    SProcessResult host = m_group.wait(0, 60000);
    EXPECT_EQ(host.status, 0) << readConsoleLog(hostHome);

    // The host keeps the picture in the campaign under the character's record name.
    std::vector<std::string> kept;
    std::error_code error;
    const std::string campaign = quillmoorDataDir(hostHome) + "campaigns/NetCampaign/";
    for (const auto& entry : std::filesystem::directory_iterator(campaign + "portraits", error))
        kept.push_back(entry.path().filename().string());
    ASSERT_EQ(kept.size(), 1u) << readConsoleLog(hostHome);
    EXPECT_EQ(readFileBytes(campaign + "portraits/" + kept[0]), ember);
    EXPECT_NE(readFileBytes(campaign + "db.xml").find("<" + kept[0]), std::string::npos);
    for (const std::string& text : {log(), readConsoleLog(hostHome)})
    {
        std::vector<std::string> problems = logProblems(text);
        std::erase_if(problems, [](const std::string& line)
                      { return line.find("connection closed") != std::string::npos; });
        EXPECT_TRUE(problems.empty()) << text;
    }
}

// The hints under the token bag and the map list name the folders the program uses (here the data folder
// lies in ~/data, not in ~/.local/share): the host's buttons open them and, with no file manager to start,
// name them whole in the log and the hint. A player's bag and list have no such button, and their hints
// ask nothing only a host can do. The windows are kept as build/wayfarer_hint_*.png for a person to look
// at.
TEST_F(WayfarerScenarioTest, HintsNameTheFoldersInUseAndAPlayerGetsOnlyWhatAPlayerCanDo)
{
    CTempDir bin;
    // The token bag (340 x 500 at 420, 60) and the map list (360 x 420 at 80, 80): their buttons "Open the
    // folder", 180 x 34, 54 units above their bottom edges.
    constexpr SPoint kBagOpenFolder{420 + 80 + 90, 60 + 500 - 54 + 17};
    constexpr SPoint kMapsOpenFolder{80 + 90 + 90, 80 + 420 - 54 + 17};
    const int port = freeLoopbackPort();
    startProgram("launcher_hosts_and_joins",
                 {"QM_SCENARIO_ROLE=host", "QM_SCENARIO_RULESET=Wayfarer", "PATH=" + bin.path()},
                 {"-p" + std::to_string(port)});
    ASSERT_TRUE(waitForDesktop());
    const std::string data = quillmoorDataDir(m_home);
    const std::string byHand =
        "Runtime Warning: Unable to start xdg-open (No such file or directory): open the "
        "folder by hand: ";

    ASSERT_TRUE(clickOpens(kSidebarTokens, "tokenbag"));
    m_input.moveTo(kDesktopFree.x, kDesktopFree.y);
    keepScreenshot("wayfarer_hint_bag_host.png");
    m_input.click(kBagOpenFolder.x, kBagOpenFolder.y);
    ASSERT_TRUE(waitForLogLine(m_group, m_program, m_home, byHand + data + "tokens/host", 30));
    m_input.moveTo(kDesktopFree.x, kDesktopFree.y);
    keepScreenshot("wayfarer_hint_bag_host_folder.png");
    m_input.click(kSidebarTokens.x, kSidebarTokens.y);
    ASSERT_TRUE(m_input.waitForTrace("window closed tokenbag", 0, 30));

    ASSERT_TRUE(clickOpens(kSidebarMaps, "imagelist"));
    m_input.moveTo(kDesktopFree.x, kDesktopFree.y);
    keepScreenshot("wayfarer_hint_maps_host.png");
    m_input.click(kMapsOpenFolder.x, kMapsOpenFolder.y);
    ASSERT_TRUE(
        waitForLogLine(m_group, m_program, m_home, byHand + data + "campaigns/NetCampaign/images", 30));
    m_input.moveTo(kDesktopFree.x, kDesktopFree.y);
    keepScreenshot("wayfarer_hint_maps_host_folder.png");

    // The player, on a screen of her own.
    CXvfbServer playerServer;
    CXInputDriver player;
    CTempDir playerHome;
    ASSERT_TRUE(playerServer.start(kScreenWidth, kScreenHeight));
    ASSERT_TRUE(player.open(playerServer.display()));
    SQuillmoorOptions options;
    options.name = "Ann";
    options.args = {"-p" + std::to_string(port)};
    options.env = {"DISPLAY=" + playerServer.display(),
                   "QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=client",
                   "QM_SCENARIO_USER=Ann",
                   "QM_SCENARIO_PASSWORD=pw",
                   "PATH=" + bin.path()};
    options.outputFile = playerHome.file("output.txt");
    const int index = m_group.start(quillmoorProcess(playerHome, options));
    ASSERT_GE(index, 0);
    ASSERT_TRUE(player.attachToProcess(m_group.pid(size_t(index)), 60));
    ASSERT_TRUE(waitForWayfarerDesktop(player, 120)) << readConsoleLog(playerHome);
    ASSERT_TRUE(openFromSidebar(player, kSidebarTokens, "tokenbag"));
    player.moveTo(kDesktopFree.x, kDesktopFree.y);
    EXPECT_FALSE(::keepScreenshot(player, playerHome, "wayfarer_hint_bag_player.png").empty());
    player.click(kBagOpenFolder.x, kBagOpenFolder.y);
    player.click(kSidebarTokens.x, kSidebarTokens.y);
    ASSERT_TRUE(player.waitForTrace("window closed tokenbag", 0, 30));
    ASSERT_TRUE(openFromSidebar(player, kSidebarMaps, "imagelist"));
    player.moveTo(kDesktopFree.x, kDesktopFree.y);
    EXPECT_FALSE(::keepScreenshot(player, playerHome, "wayfarer_hint_maps_player.png").empty());
    player.click(kMapsOpenFolder.x, kMapsOpenFolder.y);
    player.click(kSidebarMaps.x, kSidebarMaps.y);
    ASSERT_TRUE(player.waitForTrace("window closed imagelist", 0, 30));
    EXPECT_EQ(readConsoleLog(playerHome).find("Unable to start xdg-open"), std::string::npos)
        << "a button the player has no use for: " << readConsoleLog(playerHome);

    returnToLauncher();
    for (size_t process : {m_program, size_t(index)})
    {
        SProcessResult result = m_group.wait(process, 120000);
        const std::string text = readConsoleLog(process == m_program ? m_home : playerHome);
        EXPECT_EQ(result.status, 0) << result.output << text;
        EXPECT_TRUE(logProblemsExcept(text, {"Unable to start xdg-open", "Host connection closed"}).empty())
            << text;
    }
}
