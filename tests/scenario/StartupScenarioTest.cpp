// Runs the real program with an empty home of its own and checks what it logs and how it ends.
#include "support/QuillmoorProcess.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

TEST(StartupScenario, StartsLogsIdlesAndEndsCleanlyOnSigterm)
{
    CTempDir home;
    SQuillmoorOptions options;
    options.env.push_back("QM_LOOP_STATS=1");
    options.outputFile = home.file("output.txt");
    CProcessGroup group;
    ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, home, "Runtime Notice: Quillmoor starting", 60));
    ASSERT_TRUE(waitForReady(home, 0, 60));

    // Idle, the loop sleeps between its passes instead of spinning: it wakes for the 30 ms tick and the
    // idle pass after it. A busy machine only makes the count smaller. The three seconds are the span
    // measured, not a wait for the program.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    group.sendSignal(0, SIGTERM);
    SProcessResult result = group.wait(0, 30000);
    EXPECT_EQ(result.status, 0) << result.output;
    std::smatch stats;
    ASSERT_TRUE(
        std::regex_search(result.output, stats, std::regex(R"(Main loop: (\d+) wake-ups in (\d+) ms)")))
        << result.output;
    long long wakeUps = std::stoll(stats[1]);
    long long milliseconds = std::stoll(stats[2]);
    EXPECT_LE(wakeUps, 4 * (milliseconds / 30 + 1) + 50) << "in " << milliseconds << " ms";

    std::string log = readConsoleLog(home);
    std::regex line(R"(\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\] .*)");
    std::istringstream lines(log);
    std::vector<std::string> all;
    for (std::string l; std::getline(lines, l);)
    {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        all.push_back(l.substr(l.find("] ") + 2));
    }
    ASSERT_GE(all.size(), 2u);
    // The log names what really started: the OpenGL device with its renderer and version, then the
    // platform services (no Direct3D or COM on this system).
    EXPECT_EQ(all.front().rfind("Runtime Notice: OpenGL device started: renderer ", 0), 0u) << all.front();
    EXPECT_NE(all.front().find(", version "), std::string::npos) << all.front();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[1].rfind("Runtime Notice: Platform services started: SDL ", 0), 0u) << all[1];
    EXPECT_EQ(log.find("Initializing"), std::string::npos);
    EXPECT_EQ(all.back(), "Runtime Notice: Quillmoor exiting");
    EXPECT_NE(log.find("Runtime Notice: Quillmoor starting"), std::string::npos);

    // The window's place was saved in the user's settings, not in the system's.
    EXPECT_NE(readFileBytes(home.file("config/quillmoor/settings.xml")).find("\"WindowPos\""),
              std::string::npos);
}

// Regression: the start-up line said that links and folders open through xdg-open where none was
// installed. It names the opener it found on PATH, or says that there is none.
TEST(StartupScenario, TheStartLineNamesTheOpenerItFound)
{
    CTempDir folders;
    folders.write("tools/xdg-open", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(folders.file("tools/xdg-open"), std::filesystem::perms::owner_all);
    folders.write("empty/readme", "no opener here");
    struct Case
    {
        std::string path, said;
    };
    const Case cases[] = {
        {folders.file("tools"), "links and folders through " + folders.file("tools") + "/xdg-open"},
        {folders.file("empty"), "links and folders logged to be opened by hand (no xdg-open found)"},
    };
    for (const Case& c : cases)
    {
        CTempDir home;
        SQuillmoorOptions options;
        options.env.push_back("PATH=" + c.path);
        CProcessGroup group;
        ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
        ASSERT_TRUE(waitForReady(home, 0, 60)) << c.path;
        group.sendSignal(0, SIGTERM);
        EXPECT_EQ(group.wait(0, 30000).status, 0) << c.path;
        const std::string log = readConsoleLog(home);
        EXPECT_NE(log.find("Platform services started: "), std::string::npos) << log;
        EXPECT_NE(log.find("the clipboard through SDL, " + c.said + "\n"), std::string::npos) << log;
    }
}

// The log of the previous run is deleted at start, so the file holds one run.
TEST(StartupScenario, ConsoleLogHoldsOneRun)
{
    CTempDir home;
    home.write("data/quillmoor/console.log", "[01.01.2000 00:00:00] Runtime Notice: an old run\n");
    SQuillmoorOptions options;
    options.args = {"-c"};
    CProcessGroup group;
    ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, home, "Quillmoor starting", 60));
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    EXPECT_EQ(readConsoleLog(home).find("an old run"), std::string::npos);
}

// A new copy of the updater in the start folder: the program says so, reports that there is no
// updater here, and ends with 0 without opening its window.
TEST(StartupScenario, UpdaterCopyEndsTheStart)
{
    CTempDir home;
    home.write("start/Patchrunner.exe.new", "");
    SQuillmoorOptions options;
    options.workDir = home.file("start");
    options.env.push_back("QM_DIALOG_ANSWERS=ok,ok");
    options.outputFile = home.file("stderr.txt");
    CProcessGroup group;
    ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    std::string errors = home.read("stderr.txt");
    EXPECT_NE(
        errors.find("Dialog (Updater Executable Updated): The Quillmoor Updater program has been updated."),
        std::string::npos)
        << errors;
    EXPECT_NE(errors.find("The Quillmoor Updater is not available on this system."), std::string::npos);
    EXPECT_EQ(readConsoleLog(home).find("Quillmoor starting"), std::string::npos);
}

// A data directory that cannot be written (a file stands where a folder of its path should be: the tests
// run as root, who may write into any folder), named by the DataDir setting or found through XDG_DATA_HOME.
// There is no updater to offer: the box names the folder and how to give the program one it can write to,
// offers OK alone (an unanswered box falls back to its only button), and the start goes on.
TEST(StartupScenario, UnwritableDataDirectory)
{
    struct Case
    {
        bool setting;
        std::string advice;
    };
    const Case cases[] = {
        {true, "or name another folder in the DataDir setting, and start Quillmoor again."},
        {false, "or set XDG_DATA_HOME to a folder you can write to (the data then lives in its quillmoor "
                "folder), and start Quillmoor again."},
    };
    for (const Case& c : cases)
    {
        CTempDir home;
        home.write("blocker", "a file where the data folder should be");
        SQuillmoorOptions options;
        std::string folder;
        if (c.setting)
        {
            folder = home.file("blocker/data") + "/";
            home.write("config/quillmoor/settings.xml", "<settings><value name=\"DataDir\" type=\"string\">" +
                                                            home.file("blocker/data") +
                                                            "</value></settings>");
        }
        else
        {
            folder = home.file("blocker/quillmoor") + "/";
            options.env.push_back("XDG_DATA_HOME=" + home.file("blocker"));
        }
        // No answer given: the box is answered with the button it falls back to.
        options.env.push_back("QM_DIALOG_ANSWERS=");
        options.outputFile = home.file("stderr.txt");
        CProcessGroup group;
        ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
        // The start goes on: the window opens and the program runs until it is told to end.
        EXPECT_TRUE(waitForReady(home, 0, 60)) << c.setting;
        group.sendSignal(0, SIGTERM);
        EXPECT_EQ(group.wait(0, 60000).status, 0) << c.setting;
        std::string errors = home.read("stderr.txt");
        // "-> 1": OK, the answer of a box whose only button is OK.
        EXPECT_NE(errors.find("Dialog (Permissions error): Unable to write to data directory:\n" + folder +
                              "\n\nMake this folder one you can write to, " + c.advice +
                              " Until then nothing can be saved. -> 1\n"),
                  std::string::npos)
            << errors;
        EXPECT_EQ(errors.find("updater"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("Updater"), std::string::npos) << errors;
        EXPECT_NE(errors.find("Platform services started"), std::string::npos) << errors;
    }
}

// A start that fails before any window exists (here no video driver of that name, or no graphical session
// and no driver asked for, or a display that is named but does not answer, where SDL would pick its
// off-screen driver and the program would run unseen; on a minimal system the missing EGL library) says why
// in console.log as well as on stderr, and ends at once with a failure status.
TEST(StartupScenario, FailureBeforeTheWindowIsInConsoleLogAndOnStderr)
{
    // No X server answers on this display in the test's namespace, and no compositor on this socket.
    const std::string silentDisplay = ":4711", silentWayland = "quillmoor-no-compositor";
    ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X4711"));
    struct Case
    {
        std::string driver, display, wayland, logged;
    };
    const Case cases[] = {
        {"no-such-driver", "", "", "Runtime Error: Unable to open a display: "},
        {"", "", "",
         "Runtime Error: Unable to open a display: Quillmoor needs a graphical session: neither DISPLAY nor "
         "WAYLAND_DISPLAY is set"},
        {"", silentDisplay, "",
         "Runtime Error: Unable to open a display: Quillmoor needs a graphical session it can reach: "
         "DISPLAY=:4711 does not answer"},
        {"", silentDisplay, silentWayland,
         "Runtime Error: Unable to open a display: Quillmoor needs a graphical session it can reach: "
         "neither DISPLAY=:4711 nor WAYLAND_DISPLAY=quillmoor-no-compositor answers"},
        // The dummy driver opens when asked for, but has no OpenGL to give a window.
        {"dummy", silentDisplay, "", "Runtime Error: Unable to create the main window: "},
    };
    for (const Case& c : cases)
    {
        CTempDir home;
        SQuillmoorOptions options;
        options.env = {"SDL_VIDEODRIVER=" + c.driver, "DISPLAY=" + c.display, "WAYLAND_DISPLAY=" + c.wayland,
                       "QM_DIALOG_ANSWERS=ok,ok"};
        options.outputFile = home.file("stderr.txt");
        CProcessGroup group;
        ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
        SProcessResult result = group.wait(0, 60000);
        EXPECT_NE(result.status, 0) << c.driver << " " << c.display;
        const std::string log = readConsoleLog(home);
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.driver << " " << c.display << "\n" << log;
        EXPECT_NE(home.read("stderr.txt").find(c.logged), std::string::npos) << c.driver << " " << c.display;
        EXPECT_EQ(log.find("Quillmoor starting"), std::string::npos) << log;
    }
}

// Regression: a settings file holding nesting behind a quote right after '<', which the nesting check
// misread, ended the program at its start on the parser's recursion (exit 139). The file is now refused
// as nested too deeply, set aside, and the launcher opens.
TEST(StartupScenario, ASettingsFileNestedPastTheLimitIsSetAsideAndTheLauncherOpens)
{
    CTempDir home;
    std::string nested = "<settings><'>";
    for (int i = 0; i < 100000; ++i)
        nested += "<a>";
    home.write("config/quillmoor/settings.xml", nested);
    SQuillmoorOptions options;
    options.outputFile = home.file("output.txt");
    CProcessGroup group;
    ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
    ASSERT_TRUE(waitForReady(home, 0, 60)) << home.read("output.txt");
    group.sendSignal(0, SIGTERM);
    SProcessResult result = group.wait(0, 30000);
    EXPECT_EQ(result.status, 0) << result.output;
    const std::string said = readConsoleLog(home) + home.read("output.txt");
    EXPECT_NE(said.find("Elements nested too deeply."), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::exists(home.file("config/quillmoor/settings.xml.broken")));
}

// A "LauncherRegistry.lua" whose pattern backtracks for hours held the start at full load past the script
// time limit, and SIGTERM with it: the table's load stops at the limit, and the launcher shows.
TEST(StartupScenario, ARegistryWhosePatternNeverEndsStopsAtTheTimeLimit)
{
    CTempDir home;
    home.write("config/quillmoor/settings.xml",
               "<settings><value name=\"ScriptTimeLimit\" type=\"dword\">1</value></settings>");
    home.write("data/quillmoor/LauncherRegistry.lua",
               "{ a = (\"a\"):rep(34):find((\"a?\"):rep(34) .. (\"a\"):rep(34)) }");
    SQuillmoorOptions options;
    options.outputFile = home.file("output.txt");
    CProcessGroup group;
    ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, home, "Script Error: Error loading LauncherRegistry", 60))
        << readConsoleLog(home);
    ASSERT_TRUE(waitForReady(home, 0, 60)) << readConsoleLog(home);
    const std::string log = readConsoleLog(home);
    EXPECT_NE(log.find("Script Error: script ran too long"), std::string::npos) << log;
    EXPECT_NE(log.find("Runtime Notice: Quillmoor starting"), std::string::npos) << log;
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
}

// A launcher script that never ends (a long match, over and over) held the program through SIGTERM until
// its time limit: the script stops at once, and the program closes.
TEST(StartupScenario, SigtermEndsAScriptThatNeverEnds)
{
    CTempDir home;
    home.write("config/quillmoor/settings.xml",
               "<settings><value name=\"ScriptTimeLimit\" type=\"dword\">3600</value></settings>");
    SQuillmoorOptions options;
    options.env.push_back("QM_TEST_LAUNCHER=" + testDataPath("test/launcher_script_runs_forever"));
    options.outputFile = home.file("output.txt");
    CProcessGroup group;
    ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, home, "endless script begins", 60)) << readConsoleLog(home);
    group.sendSignal(0, SIGTERM);
    SProcessResult result = group.wait(0, 60000);
    EXPECT_EQ(result.status, 0) << result.output;
    const std::string log = readConsoleLog(home);
    EXPECT_NE(log.find("Script Error: script stopped: the program is closing"), std::string::npos) << log;
    EXPECT_NE(log.find("Runtime Notice: Quillmoor exiting"), std::string::npos) << log;
}
