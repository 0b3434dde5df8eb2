// CPU use of the real program while it idles: the process's CPU time over a few seconds of wall time, as
// a ratio (the goal is under 2% of one core). Runs quillmoor with an empty home of its own, drawing off
// screen unless an X server is given.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Starts the program as a child process, waits for its log to report the start, then reads its
// processor time from /proc before and after a sleep. The benchmark's own thread only sleeps
// meanwhile, so the figure comes from the child's counters, not from the library's timing. The
// child is ended before its temporary home is removed.
extern char** environ;

namespace
{
// User and system time of a process, in seconds.
double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or parentheses, so
    // counting fields is reliable only after the last one.
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long ticks = 0;
    // Counting starts at 3 because the pid and the name are already passed. Fields 14 and 15 are
    // user and system ticks: 150 and 50 at 100 ticks a second give 2.0 s.
    for (int i = 3; fields >> field && i <= 15; ++i)
    {
        if (i == 14 || i == 15)
            ticks += std::stoll(field);
    }
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// Rereads the whole file every 50 ms; one that does not exist yet reads as empty. Gives up early
// when the child has exited.
bool waitForText(const std::string& path, const std::string& text, pid_t pid, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        std::ifstream file(path);
        std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos)
            return true;
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void BM_IdleCpu(benchmark::State& state)
{
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char folder[] = "/tmp/qm-bench-idle.XXXXXX";
    if (!mkdtemp(folder))
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string home = folder;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        std::string entry = *e;
        // Inherited values are dropped so that the ones appended below are not shadowed by earlier
        // duplicates.
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_", 0) != 0 &&
            entry.rfind("SDL_VIDEODRIVER=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + home + "/config");
    env.push_back("XDG_DATA_HOME=" + home + "/data");
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    if (!std::getenv("DISPLAY"))
        env.push_back("SDL_VIDEODRIVER=offscreen");
    std::string program = std::string(QM_BINARY_DIR) + "/quillmoor";
    std::vector<char*> argv{program.data(), nullptr};
    std::vector<char*> envp;
    // These pointers refer into the strings of env, which must not change or grow until the spawn
    // is done.
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, QM_BINARY_DIR);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    bool started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);

    double ratio = 0;
    if (!started || !waitForText(home + "/data/quillmoor/console.log", "Quillmoor starting", pid, 120))
        state.SkipWithError("the program did not start");
    else
    {
        // The first frames are drawn during the first half second; the idling comes after them.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (auto _ : state)
        {
            double before = cpuSeconds(pid);
            auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
            double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // 0.05 s of processor time over 5 s gives 0.01, or 1% of one core; several busy
            // threads could exceed 1.
            ratio = (cpuSeconds(pid) - before) / wall;
        }
    }
    if (pid > 0)
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    state.counters["idle_cpu_time_vs_wall_time_ratio"] = ratio;
}
} // namespace

// The argument is the seconds slept in the single iteration.
BENCHMARK(BM_IdleCpu)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
