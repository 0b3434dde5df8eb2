// Runs the real program with an empty home of its own and checks what it logs and how it ends.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
struct SProgram
{
    pid_t pid = -1;
    std::string dataDir;
};

struct SOptions
{
    std::string workDir = QM_BINARY_DIR;
    std::vector<std::string> env;
    // The program's error output goes to this file when set.
    std::string errorFile;
};

SProgram startProgram(const CTempDir& home, const std::vector<std::string>& arguments,
                      const SOptions& options = SOptions())
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        std::string entry = *e;
        if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 ||
            entry.rfind("SDL_VIDEODRIVER=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("HOME=" + home.path());
    env.push_back("XDG_CONFIG_HOME=" + home.file("config"));
    env.push_back("XDG_DATA_HOME=" + home.file("data"));
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    // Without an X server the program draws off screen.
    if (!getenv("DISPLAY"))
        env.push_back("SDL_VIDEODRIVER=offscreen");
    env.insert(env.end(), options.env.begin(), options.env.end());

    std::string program = std::string(QM_BINARY_DIR) + "/quillmoor";
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
    if (!options.errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    SProgram started;
    if (posix_spawn(&started.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        started.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    started.dataDir = home.file("data/quillmoor/");
    return started;
}

bool waitForLogLine(const SProgram& program, const std::string& text, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        if (readFileBytes(program.dataDir + "console.log").find(text) != std::string::npos)
            return true;
        if (waitpid(program.pid, nullptr, WNOHANG) == program.pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits for the program to end; -1000 when it did not within the time.
int waitForExit(pid_t pid, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1 - WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1000;
}

// User and system time of a process, in clock ticks.
long long cpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i)
    {
        if (i == 14)
            utime = std::stoll(field);
        else if (i == 15)
        {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}
} // namespace

TEST(StartupScenario, StartsLogsIdlesAndEndsCleanlyOnSigterm)
{
    CTempDir home;
    SProgram program = startProgram(home, {});
    ASSERT_GT(program.pid, 0);
    ASSERT_TRUE(waitForLogLine(program, "Runtime Notice: Quillmoor starting", 60))
        << readFileBytes(program.dataDir + "console.log");

    // Idle, the loop sleeps between its passes instead of spinning: under 2% of one core.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int kSeconds = 3;
    long long before = cpuTicks(program.pid);
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    long long used = cpuTicks(program.pid) - before;
    EXPECT_LT(used * 100, 2 * kSeconds * sysconf(_SC_CLK_TCK))
        << "ticks used in " << kSeconds << " s of idling: " << used;

    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(waitForExit(program.pid, 30), 0);

    std::string log = readFileBytes(program.dataDir + "console.log");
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

// The log of the previous run is deleted at start, so the file holds one run.
TEST(StartupScenario, ConsoleLogHoldsOneRun)
{
    CTempDir home;
    home.write("data/quillmoor/console.log", "[01.01.2000 00:00:00] Runtime Notice: an old run\n");
    SProgram program = startProgram(home, {"-c"});
    ASSERT_GT(program.pid, 0);
    ASSERT_TRUE(waitForLogLine(program, "Quillmoor starting", 60));
    kill(program.pid, SIGTERM);
    EXPECT_EQ(waitForExit(program.pid, 30), 0);
    EXPECT_EQ(readFileBytes(program.dataDir + "console.log").find("an old run"), std::string::npos);
}

// A new copy of the updater in the start folder: the program says so, reports that there is no
// updater here, and ends with 0 without opening its window.
TEST(StartupScenario, UpdaterCopyEndsTheStart)
{
    CTempDir home;
    home.write("start/Patchrunner.exe.new", "");
    SOptions options;
    options.workDir = home.file("start");
    options.env.push_back("QM_DIALOG_ANSWERS=ok,ok");
    options.errorFile = home.file("stderr.txt");
    SProgram program = startProgram(home, {}, options);
    ASSERT_GT(program.pid, 0);
    EXPECT_EQ(waitForExit(program.pid, 30), 0);
    std::string errors = home.read("stderr.txt");
    EXPECT_NE(
        errors.find("Dialog (Updater Executable Updated): The Quillmoor Updater program has been updated."),
        std::string::npos)
        << errors;
    EXPECT_NE(errors.find("The Quillmoor Updater is not available on this system."), std::string::npos);
    EXPECT_EQ(readFileBytes(program.dataDir + "console.log").find("Quillmoor starting"), std::string::npos);
}

// A data directory that cannot be written: OK ends the start after the (absent) updater; Cancel goes on.
TEST(StartupScenario, UnwritableDataDirectory)
{
    for (const char* answer : {"ok", "cancel"})
    {
        CTempDir home;
        home.write("blocker", "a file where the data folder should be");
        home.write("config/quillmoor/settings.xml", "<settings><value name=\"DataDir\" type=\"string\">" +
                                                        home.file("blocker/data") + "</value></settings>");
        SOptions options;
        options.env.push_back(std::string("QM_DIALOG_ANSWERS=") + answer + ",ok,ok");
        options.errorFile = home.file("stderr.txt");
        SProgram program = startProgram(home, {}, options);
        ASSERT_GT(program.pid, 0);
        if (std::string(answer) == "cancel")
        {
            // The start goes on: the window opens and the program runs until it is told to end.
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (home.read("stderr.txt").find("Platform services started") == std::string::npos &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(program.pid, SIGTERM);
        }
        EXPECT_EQ(waitForExit(program.pid, 60), 0) << answer;
        std::string errors = home.read("stderr.txt");
        EXPECT_NE(
            errors.find("Dialog (Permissions error): Unable to write to data directory.\nWould you like to "
                        "run the updater to attempt to fix?."),
            std::string::npos)
            << errors;
        bool updaterAsked = errors.find("The Quillmoor Updater is not available") != std::string::npos;
        EXPECT_EQ(updaterAsked, std::string(answer) == "ok") << errors;
        bool started = errors.find("Platform services started") != std::string::npos;
        EXPECT_EQ(started, std::string(answer) == "cancel") << errors;
    }
}
