// Start-up time of the real program: from its exec to its first launcher frame (the "ready for input"
// line of its test trace, written at the first idle pass after the frame), against a bare SDL2 +
// OpenGL program that opens a window and presents one frame (bare_window), both started from exec on
// the same X server in the same run. The goal is a ratio of at most 2 for a first start, in an empty home;
// the usual start, in a home an earlier start left, is measured beside it. Without DISPLAY the benchmark
// starts an Xvfb of its own that listens on no network socket.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

// The environment of the caller without the entries named, plus the given ones.
std::vector<std::string> environmentWith(const std::vector<std::string>& dropped,
                                         const std::vector<std::string>& added)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        std::string entry = *e;
        bool drop = false;
        for (const std::string& prefix : dropped)
            drop = drop || entry.rfind(prefix, 0) == 0;
        if (!drop)
            env.push_back(entry);
    }
    env.insert(env.end(), added.begin(), added.end());
    return env;
}

pid_t spawn(const std::string& program, std::vector<std::string> env, posix_spawn_file_actions_t* actions)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// An Xvfb of the benchmark's own: no TCP, no socket file, only the abstract local socket.
class COwnXServer
{
public:
    COwnXServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        std::vector<std::string> args{"Xvfb",      "-displayfd", "3",       "-nolisten", "tcp",
                                      "-nolisten", "unix",       "-screen", "0",         "1024x768x24"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        char c;
        while (m_pid > 0 && poll(&wait, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~COwnXServer()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

bool fileHolds(const std::string& path, const std::string& text)
{
    std::ifstream file(path);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

// Milliseconds from exec of quillmoor, with the given home, to its first launcher frame; negative when it
// did not get there.
double programStart(const std::vector<std::string>& display, const std::string& home)
{
    std::string trace = home + "/trace.txt";
    std::error_code ignored;
    std::filesystem::remove(trace, ignored);
    std::vector<std::string> added{"HOME=" + home,
                                   "XDG_CONFIG_HOME=" + home + "/config",
                                   "XDG_DATA_HOME=" + home + "/data",
                                   "XDG_CACHE_HOME=" + home + "/cache",
                                   "LIBGL_ALWAYS_SOFTWARE=1",
                                   "QM_NO_ROUTER=1",
                                   "QM_TEST_TRACE=" + trace};
    added.insert(added.end(), display.begin(), display.end());
    std::vector<std::string> env =
        environmentWith({"HOME=", "XDG_", "SDL_VIDEODRIVER=", "QM_", "DISPLAY="}, added);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, QM_BINARY_DIR);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid = spawn(std::string(QM_BINARY_DIR) + "/quillmoor", env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    double ms = -1;
    auto end = start + std::chrono::seconds(60);
    while (pid > 0 && Clock::now() < end)
    {
        if (fileHolds(trace, "ready for input"))
        {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid)
        {
            pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (pid > 0)
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return ms;
}

std::string makeHome()
{
    char folder[] = "/tmp/qm-bench-start.XXXXXX";
    return mkdtemp(folder) ? std::string(folder) : std::string();
}

// A first start: the home is empty, so the program installs its shipped content and the drawing driver
// compiles its shaders afresh.
double firstStart(const std::vector<std::string>& display)
{
    const std::string home = makeHome();
    if (home.empty())
        return -1;
    const double ms = programStart(display, home);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return ms;
}

// Milliseconds from exec of the bare window program to its "presented"; negative when it failed.
double bareStart(const std::vector<std::string>& display)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    std::vector<std::string> added{"LIBGL_ALWAYS_SOFTWARE=1"};
    added.insert(added.end(), display.begin(), display.end());
    std::vector<std::string> env = environmentWith({"SDL_VIDEODRIVER=", "DISPLAY="}, added);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid = spawn(std::string(QM_BINARY_DIR) + "/bench/bare_window", env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string said;
    double ms = -1;
    pollfd wait{fds[0], POLLIN, 0};
    char c;
    while (pid > 0 && poll(&wait, 1, 60000) > 0 && read(fds[0], &c, 1) == 1)
    {
        said += c;
        if (said.find("presented") != std::string::npos)
        {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_StartToLauncher(benchmark::State& state)
{
    std::unique_ptr<COwnXServer> server;
    std::vector<std::string> display;
    if (const char* given = std::getenv("DISPLAY"); given && *given)
        display.push_back(std::string("DISPLAY=") + given);
    else
    {
        server = std::make_unique<COwnXServer>();
        if (server->display().empty())
        {
            state.SkipWithError("no X server could be started");
            return;
        }
        display.push_back("DISPLAY=" + server->display());
    }
    // The usual start: a home an earlier start made, with the installed content, the settings and the
    // driver's shader cache it left.
    const std::string usedHome = makeHome();
    if (usedHome.empty() || programStart(display, usedHome) < 0)
    {
        state.SkipWithError("the program did not start");
        return;
    }
    std::vector<double> first, usual, bare;
    for (auto _ : state)
    {
        // Alternated, so that a passing load weighs on all alike.
        for (int i = 0; i < state.range(0); ++i)
        {
            bare.push_back(bareStart(display));
            first.push_back(firstStart(display));
            usual.push_back(programStart(display, usedHome));
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(usedHome, ignored);
    if (*std::min_element(first.begin(), first.end()) < 0 ||
        *std::min_element(usual.begin(), usual.end()) < 0 || *std::min_element(bare.begin(), bare.end()) <= 0)
    {
        state.SkipWithError("a program did not show its frame");
        return;
    }
    state.counters["start_to_launcher_ms"] = median(first);
    state.counters["usual_start_to_launcher_ms"] = median(usual);
    state.counters["bare_window_ms"] = median(bare);
    state.counters["start_to_launcher_vs_bare_window_ratio"] = median(first) / median(bare);
    state.counters["usual_start_vs_bare_window_ratio"] = median(usual) / median(bare);
}
} // namespace

BENCHMARK(BM_StartToLauncher)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
