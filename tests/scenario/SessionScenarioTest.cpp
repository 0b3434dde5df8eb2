// The real program moving from its launcher into a local session on a test ruleset, through each kind of
// reload, back to the launcher and out; and a ruleset that fails to load sending it back to the launcher.
// A hosted campaign keeps its portraits and its token values' pictures through every kind of reload, and a
// link into a module that is not loaded has the ruleset's handler load it. A click on a link to a record that
// does not exist makes the record and opens it; a file the user chose in a dialog is the scripts' to write
// only in that session. Fonts whose faces cannot be had are told of while the ruleset loads.
#include "support/QuillmoorProcess.h"
#include "support/RenderFixtures.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace
{
// The test content goes into the program's data directory as the rulesets and extensions it finds.
// The log's lines without their time stamps.
std::vector<std::string> logLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
}

// Whether the lines hold the expected ones in this order (others may come between).
::testing::AssertionResult inOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected)
{
    size_t next = 0;
    for (const std::string& line : lines)
    {
        if (next < expected.size() && line == expected[next])
            ++next;
    }
    if (next == expected.size())
        return ::testing::AssertionSuccess();
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return ::testing::AssertionFailure() << "missing in order: \"" << expected[next] << "\" in:\n" << all;
}

SProcessResult runLauncher(const CTempDir& home,
                           const std::string& launcher = "launcher_starts_local_session")
{
    SQuillmoorOptions options;
    options.env.push_back("QM_TEST_LAUNCHER=" + testDataPath("test/" + launcher));
    // Nobody is there to answer a question: the program is told no (and prints what it asked), where a
    // message box on the test's display would wait for a person.
    options.env.push_back("QM_DIALOG_ANSWERS=no");
    options.outputFile = home.file("output.txt");
    // A hosted session listens: on a port of its own, so scenarios running side by side never share one.
    options.args = {"-p" + std::to_string(freeLoopbackPort())};
    CProcessGroup group;
    EXPECT_EQ(group.start(quillmoorProcess(home, options)), 0);
    return group.wait(0, 120000);
}
} // namespace

TEST(SessionScenario, LauncherSessionReloadsAndBack)
{
    CTempDir home;
    installTestContent(home, "ruleset_reload_steps", "rulesets/ReloadSteps");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    installTestContent(home, "extension_side_rules", "extensions/SideRules");
    SProcessResult result = runLauncher(home);
    std::string log = readConsoleLog(home);
    EXPECT_EQ(result.status, 0) << result.output << log;
    EXPECT_TRUE(logProblems(log).empty()) << log;
    EXPECT_TRUE(
        inOrder(logLines(log),
                {
                    "Runtime Notice: s'launcher step 1, extensions 0'",
                    "Network Notice: Local session started",
                    "Runtime Notice: Quillmoor starting",
                    // A new session: new scripts, an empty database, the imported ruleset's scripts and the
                    // chosen extension's after the ruleset's.
                    "Runtime Notice: s'session step 2: scripts from step nil, db mark none, base ReloadBase'",
                    "Runtime Notice: s'extension loaded over ReloadBase'",
                    // The ruleset alone: new scripts, the database kept.
                    "Runtime Notice: s'session step 3: scripts from step nil, db mark 2, base ReloadBase'",
                    // The data alone: the scripts kept, a new database.
                    "Runtime Notice: s'session step 4: scripts from step 3, db mark none, base ReloadBase'",
                    // Both.
                    "Runtime Notice: s'session step 5: scripts from step nil, db mark none, base ReloadBase'",
                    "Runtime Notice: Returning to launcher",
                    "Runtime Notice: s'launcher step 6, extensions 0'",
                    "Runtime Notice: Quillmoor exiting",
                }));
}

TEST(SessionScenario, RulesetThatFailsToLoadReturnsToTheLauncher)
{
    CTempDir home;
    installTestContent(home, "ruleset_missing_import", "rulesets/ReloadSteps");
    SProcessResult result = runLauncher(home);
    std::string log = readConsoleLog(home);
    EXPECT_EQ(result.status, 0) << result.output << log;
    EXPECT_TRUE(inOrder(logLines(log), {
                                           "Runtime Notice: s'launcher step 1, extensions 0'",
                                           "Network Notice: Local session started",
                                           "Runtime Notice: s'launcher step 2, extensions 0'",
                                           "Runtime Notice: Quillmoor exiting",
                                       }));
    // The loader asked whether to try again; nobody was there to say yes.
    EXPECT_NE(result.output.find("Error: References missing child ruleset (NotInstalled)"), std::string::npos)
        << result.output;
}

// Regression: a font whose file was missing, or whose face was not installed, was told of only when a
// text was first drawn with it (never, for a font nobody draws), and one that nothing could stand in for
// stayed registered. The warnings come while the ruleset loads, and that font is dropped.
TEST(SessionScenario, FontsWithoutTheirFacesAreToldWhileTheRulesetLoads)
{
    CTempDir home;
    installTestContent(home, "ruleset_font_faults", "rulesets/ReloadSteps");
    SProcessResult result = runLauncher(home);
    std::string log = readConsoleLog(home);
    EXPECT_EQ(result.status, 0) << result.output << log;
    EXPECT_TRUE(inOrder(
        logLines(log),
        {
            "Network Notice: Local session started",
            "Ruleset Warning: Font (keptmono): Could not load font file (graphics/fonts/missing-mono.ttf)",
            "Ruleset Warning: Font (lostgothic): Could not load font file (graphics/fonts/gothic.ttf)",
            "Ruleset Warning: font: TTF initialization failed. Name (lostgothic). File (base.xml)",
            "Ruleset Warning: Font (replacedgothic): Windows replaced specified font face (Gothic Quill) "
            "with "
            "(DejaVu Sans)",
            "Runtime Notice: s'fonts loaded'",
            "Runtime Notice: Returning to launcher",
        }));
    EXPECT_EQ(log.find("Font (keptmono): Windows replaced"), std::string::npos) << log;
}

TEST(SessionScenario, ScriptsOpenMoveResizeAndCloseAWindow)
{
    CTempDir home;
    installTestContent(home, "ruleset_window_steps", "rulesets/WindowSteps");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    SProcessResult result = runLauncher(home, "launcher_starts_window_steps");
    std::string log = readConsoleLog(home);
    EXPECT_EQ(result.status, 0) << result.output << log;
    EXPECT_TRUE(logProblems(log).empty()) << log;
    EXPECT_TRUE(
        inOrder(logLines(log), {
                                   "Network Notice: Local session started",
                                   "Runtime Notice: s'dice colours ff102030 dark pips true'",
                                   "Runtime Notice: s'note opened on notes.first'",
                                   "Runtime Notice: s'opened note'",
                                   "Runtime Notice: s'moved to 100,120'",
                                   "Runtime Notice: s'sized 300x200'",
                                   // The class's minimum size holds.
                                   "Runtime Notice: s'held at 100x80'",
                                   // The same class on the same node is the window already open.
                                   "Runtime Notice: s'same window true'",
                                   "Runtime Notice: s'minimized false'",
                                   "Runtime Notice: s'nil answers: 1 1 1'",
                                   "Runtime Notice: s'note closing'",
                                   "Runtime Notice: s'found after close false'",
                                   "Runtime Notice: s'kept after close: getClass 0, getDatabaseNode 0, "
                                   "getPosition 0, setSize 0, close 0, share 0'",
                                   // "2" is no node name: the record is made as "id-2", and the same
                                   // path text finds it again, so there is one window and a toggle
                                   // closes it.
                                   "Runtime Notice: s'note opened on enc.id-2'",
                                   "Runtime Notice: s'enc.2 opened again true, found true, node enc.id-2, "
                                   "windows 1'",
                                   "Runtime Notice: s'note closing'",
                                   "Runtime Notice: s'enc.2 toggled nil, windows 0'",
                                   "Runtime Notice: s'note opened on enc.id-2'",
                                   "Runtime Notice: s'enc.2 toggled back true, windows 1'",
                                   "Runtime Notice: s'note closing'",
                                   "Runtime Notice: s'enc.2 toggled shut, windows 0'",
                                   "Runtime Notice: Returning to launcher",
                                   "Runtime Notice: Quillmoor exiting",
                               }));
}

// A session on a ruleset that names every interface resource and defines none: each check of the desktop's
// set-up logs the one it misses, in the order of the checks, before the desktop is built.
TEST(SessionScenario, EachMissingInterfaceResourceIsLoggedWhenTheDesktopIsSetUp)
{
    CTempDir home;
    installTestContent(home, "ruleset_bare_interface", "rulesets/WindowSteps");
    SProcessResult result = runLauncher(home, "launcher_starts_window_steps");
    std::string log = readConsoleLog(home);
    EXPECT_EQ(result.status, 0) << result.output << log;
    struct SCheck
    {
        const char* resource;
        const char* line;
    };
    const SCheck checks[] = {
        {"drag font", "mouse: Could not find drag font (draglabel)"},
        {"tooltip font", "desktop: Could not find tooltip font (tipfont)"},
        {"radial hub icon", "radial: Could not find icon (menuhub)"},
        {"radial back icon", "radial: Could not find icon (menuback)"},
        {"die modifier font", "desktop: Could not find die modifier font (modfont)"},
        {"die sum font", "desktop: Could not find die sum font (sumfont)"},
        {"die result font", "desktop: Could not find die result font (resultfont)"},
        {"poll empty icon", "desktop: Could not find poll empty icon (pollempty)"},
        {"poll positive icon", "desktop: Could not find poll positive icon (pollchecked)"},
        {"die shape icon", "desktop: Could not find die shape icon (d6icon) for die (d6)"},
        {"distance font", "imagecontrol: Could not find distance font (modcollectorlabel)"},
    };
    std::vector<std::string> expected;
    const std::vector<std::string> lines = logLines(log);
    for (const SCheck& check : checks)
    {
        const std::string line = std::string("Ruleset Error: ") + check.line;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << check.resource << "\n" << log;
        expected.push_back(line);
    }
    expected.push_back("Runtime Notice: s'desktop built'");
    expected.push_back("Runtime Notice: Returning to launcher");
    EXPECT_TRUE(inOrder(lines, expected));
}

TEST(SessionScenario, HostedSessionReopensItsWindowsWhereTheyWereLeft)
{
    CTempDir home;
    installTestContent(home, "ruleset_window_places", "rulesets/WindowPlaces");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    SProcessResult result = runLauncher(home, "launcher_hosts_window_places");
    std::string log = readConsoleLog(home);
    EXPECT_EQ(result.status, 0) << result.output << log;
    EXPECT_TRUE(logProblems(log).empty()) << log;
    EXPECT_TRUE(inOrder(logLines(log), {
                                           "Runtime Notice: s'placed first at 100,120 size 240x160'",
                                           "Runtime Notice: s'placed second at 420,260 size 300x200'",
                                           "Runtime Notice: Returning to launcher",
                                           // The campaign is hosted again: its window state brings both
                                           // windows back where they were left, at their sizes.
                                           "Runtime Notice: s'reopened first at 100,120 size 240x160'",
                                           "Runtime Notice: s'reopened second at 420,260 size 300x200'",
                                           "Runtime Notice: s'placed third at 500,300 size 240x160'",
                                           // A data reload saves the session first: the third note,
                                           // placed since the session began, comes back where it was.
                                           "Runtime Notice: s'after the data reload first at 100,120 size "
                                           "240x160'",
                                           "Runtime Notice: s'after the data reload third at 500,300 size "
                                           "240x160'",
                                           "Runtime Notice: Returning to launcher",
                                           "Runtime Notice: Quillmoor exiting",
                                       }));
    // The state file the second session read, as the end of it wrote it again.
    EXPECT_EQ(readFileBytes(quillmoorDataDir(home) + "campaigns/Places/windowstate.xml"),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
              "<windowstate version=\"3.3\">\n"
              "\t<window data=\"notes.first\" class=\"note\" pos=\"100,120,340,280\" />\n"
              "\t<window data=\"notes.second\" class=\"note\" pos=\"420,260,720,460\" />\n"
              "\t<window data=\"notes.third\" class=\"note\" pos=\"600,400,840,560\" />\n"
              "</windowstate>\n");
}

namespace
{
// Hosts "NetCampaign" on the test ruleset ReloadAssets, whose script does what the part names, and returns
// the host's console.log once it has left the session and ended.
std::string hostReloadAssets(const CTempDir& home, const std::string& part)
{
    installTestContent(home, "module_annals", "modules/annals");
    CProcessGroup group;
    EXPECT_EQ(group.start(hostsAndJoinsPeer(home, freeLoopbackPort(), "ruleset_reload_assets", "ReloadAssets",
                                            "host", "", {"QM_SCENARIO_PART=" + part})),
              0);
    SProcessResult result = group.wait(0, 120000);
    std::string log = readConsoleLog(home);
    EXPECT_EQ(result.status, 0) << result.output << log;
    EXPECT_TRUE(logProblems(log).empty()) << log;
    return log;
}
} // namespace

// The campaign's portraits become icons again after a reload of the ruleset alone (which empties the
// icons), a token value read with the data holds its picture again after each reload, and the scripts a
// data reload keeps still reach the Module package, which knows the campaign's modules again (the data
// reload once destroyed the package under the scripts that held it).
TEST(SessionScenario, PortraitsAndTokenPicturesComeBackAfterEachReload)
{
    CTempDir home;
    const std::string data = quillmoorDataDir(home);
    writeFileMakingFolders(data + "tokens/shared/orc.png", makePng(12, 8, testPattern));
    writeFileMakingFolders(data + "campaigns/NetCampaign/portraits/id-00001", makePng(16, 16, testPattern));
    // No window shows the token value: only the reload binds it to its picture.
    writeFileMakingFolders(data + "campaigns/NetCampaign/db.xml",
                           "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                           "<root version=\"3.3\" release=\"1.0\">\n"
                           "\t<tokenref type=\"token\">tokens/shared/orc.png</tokenref>\n"
                           "</root>\n");
    const std::vector<std::string> lines = logLines(hostReloadAssets(home, "reloads"));
    std::vector<std::string> expected;
    for (const char* stage : {"session start", "ruleset reload", "data reload", "full reload"})
        expected.push_back(std::string("Runtime Notice: s'") + stage +
                           ": portrait true, token value 12x8, module Annals known true'");
    expected.push_back("Runtime Notice: Returning to launcher");
    // The host's name goes with the session.
    expected.push_back("Runtime Notice: s'local user in the launcher: name '', identities 0, current none'");
    EXPECT_TRUE(inOrder(lines, expected));
}

// A link into a module that is not loaded asks the ruleset's handler, which loads the module: the record's
// window opens on the module's data.
TEST(SessionScenario, LinkIntoAnUnloadedModuleHasTheRulesetsHandlerLoadIt)
{
    CTempDir home;
    const std::vector<std::string> lines = logLines(hostReloadAssets(home, "link"));
    EXPECT_TRUE(
        inOrder(lines, {
                           "Runtime Notice: s'Annals loaded before the link: false'",
                           "Runtime Notice: s'unloaded reference into Annals: tale tales.first@Annals'",
                           "Runtime Notice: s'opened tale on tales.first@Annals: The First Milestone'",
                           "Runtime Notice: s'Annals loaded after the link: true'",
                           "Runtime Notice: Returning to launcher",
                       }));
}

// A person clicks a link (a panel's windowreferencecontrol) to a note that does not exist yet: the note is
// made and its window opens, as Interface.toggleWindow would do for the same path. Before that, a quick
// click on a probe beside it finds its own button held while the press is handled.
TEST(SessionScenario, ClickOnALinkToAMissingRecordMakesItAndOpensIt)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer screen;
    ASSERT_TRUE(screen.start(1024, 768));
    CXInputDriver input;
    ASSERT_TRUE(input.open(screen.display()));
    CTempDir home;
    installTestContent(home, "ruleset_link_steps", "rulesets/LinkSteps");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    SQuillmoorOptions options;
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_plays_twice"),
                   "QM_SCENARIO_RULESET=LinkSteps", "DISPLAY=" + screen.display()};
    options.outputFile = home.file("output.txt");
    CProcessGroup group;
    ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
    ASSERT_TRUE(input.attachToProcess(group.pid(0), 60)) << "the program showed no window";
    ASSERT_TRUE(waitForLogLine(group, 0, home, "link to a missing note: nil", 60)) << readConsoleLog(home);
    ASSERT_TRUE(input.waitUntilTakingInput(60));
    // A quick click with Shift held, its press and release read together: while the press is handled,
    // its button and Shift are down (not what the window system says once it has read the release).
    ASSERT_TRUE(input.holdKey("Shift_L", true));
    input.quickClick(90, 40);
    ASSERT_TRUE(input.holdKey("Shift_L", false));
    EXPECT_TRUE(waitForLogLine(
        group, 0, home, "probe pressed with button 1: left held true, right held false, shift held true", 60))
        << readConsoleLog(home);
    // The link's icon lies at 20, 20 in the panel at the top left corner.
    input.click(34, 34);
    EXPECT_TRUE(waitForLogLine(group, 0, home, "note opened on notes.missing", 60)) << readConsoleLog(home);

    group.sendSignal(0, SIGTERM);
    const SProcessResult result = group.wait(0, 60000);
    const std::string log = readConsoleLog(home);
    EXPECT_EQ(result.status, 0) << log;
    EXPECT_TRUE(logProblems(log).empty()) << log;
}

// The first session exports to a file outside the data directory that the user chose in the save dialog
// (a stand-in for the dialog program answers with it); the next session, after Return to Launcher, may not
// write it without asking again.
TEST(SessionScenario, AFileChosenInADialogIsTheScriptsOnlyForThatSession)
{
    CTempDir home, files;
    const std::string chosen = files.file("notes-export.xml");
    const std::string dialog = files.file("bin/zenity");
    writeFileMakingFolders(dialog, "#!/bin/sh\necho '" + chosen + "'\n");
    std::filesystem::permissions(dialog, std::filesystem::perms::owner_all);
    installTestContent(home, "ruleset_chosen_files", "rulesets/ChosenFiles");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    SQuillmoorOptions options;
    const char* path = std::getenv("PATH");
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_plays_twice"),
                   "QM_SCENARIO_RULESET=ChosenFiles", "QM_SCENARIO_CHOSEN=" + chosen,
                   "PATH=" + files.file("bin") + ":" + (path ? path : "/usr/bin:/bin")};
    options.outputFile = home.file("output.txt");
    CProcessGroup group;
    ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
    const SProcessResult result = group.wait(0, 120000);
    const std::string log = readConsoleLog(home);
    EXPECT_EQ(result.status, 0) << log;
    EXPECT_NE(log.find("session 2 export to " + chosen + ": true"), std::string::npos) << log;
    EXPECT_NE(log.find("session 4 export to " + chosen + ": false (export: Unable to create file)"),
              std::string::npos)
        << log;
    // What the first session wrote stays as it was.
    EXPECT_NE(readFileBytes(chosen).find("kept"), std::string::npos);
}
