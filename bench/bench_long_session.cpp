// A long session at a constant table, as four players and a host play it: the real program as the host
// and as each player (drawing off screen), on the test ruleset SessionLoad. The host sets out a map with
// tokens and a list of records; then at every cue each player says a line, moves a token, draws a stroke,
// changes one of its records and now and then throws dice, and the host moves a token, changes a record,
// says a line and, every few cues, saves the campaign. The activity is compressed (a cue every 100 ms, a
// save every 0.5 s) so that minutes show what an evening would.
// Figures, goal about 1: the host's memory at the end against the start of the measured time, and the
// processor time it took in the last minute against the first; the players' memory likewise, for
// reference. Nothing the players do makes the table grow, so a host whose cost grows with the session's
// age keeps or repeats something it should not.
// A second run sets the table out (map, mask, tokens, records) while the players are connected and loads a
// module for the first time a little later, as an evening that starts with an empty table does; each
// player's map window shows the map. Its goal is the players' memory, flat at the constant table that
// follows (players_memory_end_vs_start_ratio, goal at most 1.1).
// Variables given to the benchmark make a longer or slower evening for a look: QM_BENCH_MINUTES,
// QM_BENCH_CUE_MS, QM_BENCH_PLAYERS (1-4), QM_BENCH_TOKENS, QM_BENCH_RECORDS, QM_BENCH_MAP_SIDE (the map's
// side in pixels), QM_BENCH_LORE (the module's records); QM_BENCH_TRACE names a file for every program's
// memory each half minute; QM_SCENARIO_EXTRA adds acts (see the ruleset's script).
#include "support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kSaveEveryCues = 5;
constexpr const char* kPlayers[] = {"Ann", "Bob", "Cy", "Dee"};

// QM_BENCH_<name>, given to the benchmark, in place of the default (a longer or slower evening for a look).
int knob(const char* name, int fallback)
{
    const char* value = std::getenv((std::string("QM_BENCH_") + name).c_str());
    return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}
const int kCueMs = knob("CUE_MS", 100);
const int kTokens = knob("TOKENS", 400);
const int kRecords = knob("RECORDS", 1000);
const int kPlayerCount = std::min(knob("PLAYERS", 4), 4);
const int kMapSide = knob("MAP_SIDE", 64);

void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

bool fileHolds(const fs::path& path, const std::string& text)
{
    std::ifstream file(path);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

struct SProgram
{
    pid_t pid = -1;
    fs::path home;
    std::string joined;

    fs::path log() const { return home / "data/quillmoor/console.log"; }
};

// Starts the program in a home of its own under `root`, as the host or as the named player.
SProgram startProgram(const fs::path& root, const std::string& name, int port, const fs::path& picture,
                      bool buildLate)
{
    SProgram program;
    program.home = root / name;
    const fs::path data = program.home / "data/quillmoor";
    const fs::path tests = fs::path(QM_SOURCE_DIR) / "data/test";
    fs::create_directories(data / "rulesets");
    fs::copy(tests / "ruleset_session_load", data / "rulesets/SessionLoad", fs::copy_options::recursive);
    fs::copy(tests / "ruleset_reload_base", data / "rulesets/ReloadBase", fs::copy_options::recursive);
    const bool host = name == "host";
    if (host)
        writeFile(data / "tokens/shared/orc.png", makeFlatPicture(FIF_PNG, 8, 8, 32, 90));
    // The module the host loads for the first time while the players play, and they load from it.
    if (host && buildLate)
    {
        const std::string head = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n";
        writeFile(data / "modules/lore/definition.xml",
                  head + "\t<name>Lore</name>\n\t<ruleset>SessionLoad</ruleset>\n</root>\n");
        std::string lore = head + "\t<lore>\n";
        for (int i = 1; i <= knob("LORE", 200); ++i)
            lore += "\t\t<id-" + std::to_string(i) + ">\n\t\t\t<name type=\"string\">Lore " +
                    std::to_string(i) + "</name>\n\t\t</id-" + std::to_string(i) + ">\n";
        writeFile(data / "modules/lore/client.xml", lore + "\t</lore>\n</root>\n");
    }
    std::string players;
    for (int i = 0; i < kPlayerCount; ++i)
        players += (players.empty() ? "" : ",") + std::string(kPlayers[i]);
    const std::string home = program.home.string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        const std::string entry = *e;
        bool drop = false;
        for (const char* prefix :
             {"HOME=", "XDG_", "QM_", "DISPLAY=", "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER="})
            drop = drop || entry.rfind(prefix, 0) == 0;
        if (!drop)
            env.push_back(entry);
    }
    env.insert(
        env.end(),
        {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
         "XDG_CACHE_HOME=" + home + "/cache", "LIBGL_ALWAYS_SOFTWARE=1", "QM_NO_ROUTER=1",
         "QM_TEST_TRACE=" + home + "/trace.txt", "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
         "QM_TEST_LAUNCHER=" + (tests / "launcher_hosts_and_joins").string(),
         "QM_SCENARIO_RULESET=SessionLoad", std::string("QM_SCENARIO_ROLE=") + (host ? "host" : "client"),
         "QM_SCENARIO_USER=" + (host ? std::string() : name), "QM_SCENARIO_PASSWORD=pw",
         "QM_SCENARIO_PICTURE=" + picture.string(), "QM_SCENARIO_PLAYERS=" + players,
         "QM_SCENARIO_TOKENS=" + std::to_string(kTokens), "QM_SCENARIO_RECORDS=" + std::to_string(kRecords),
         "QM_SCENARIO_SAVE_EVERY=" + std::to_string(kSaveEveryCues)});
    // QM_SCENARIO_ACTS, given to the benchmark, narrows the players' acts (c, m, s, r, d): which of them
    // costs the host.
    if (const char* acts = std::getenv("QM_SCENARIO_ACTS"))
        env.push_back(std::string("QM_SCENARIO_ACTS=") + acts);
    // QM_SCENARIO_EXTRA adds acts: the host's mask strokes (k) and changes of module records (l), the
    // players' record windows (w).
    if (const char* extra = std::getenv("QM_SCENARIO_EXTRA"))
        env.push_back(std::string("QM_SCENARIO_EXTRA=") + extra);
    if (buildLate)
        env.insert(env.end(), {"QM_SCENARIO_BUILD_LATE=1", "QM_SCENARIO_MODULE=Lore"});
    // QM_BENCH_FIRST_PLAYER_ENV adds variables (separated by spaces) to the first player's environment: a
    // heap profiler's preload, say.
    if (const char* extra = std::getenv("QM_BENCH_FIRST_PLAYER_ENV"); extra && name == kPlayers[0])
    {
        std::istringstream entries(extra);
        for (std::string entry; entries >> entry;)
            env.push_back(entry);
    }
    program.joined = "in the session as " + (host ? std::string("the host") : name);
    const std::string binary = std::string(QM_BINARY_DIR) + "/quillmoor";
    const std::string portArg = "-p" + std::to_string(port);
    std::vector<char*> argv{const_cast<char*>(binary.c_str()), const_cast<char*>(portArg.c_str()), nullptr};
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&program.pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        program.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return program;
}

bool waitUntilIn(const SProgram& program, Clock::time_point deadline)
{
    while (Clock::now() < deadline)
    {
        if (fileHolds(program.log(), program.joined))
            return true;
        if (waitpid(program.pid, nullptr, WNOHANG) == program.pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The process's resident memory in megabytes and its processor time in seconds so far.
struct SUsage
{
    double megabytes = 0;
    double cpuSeconds = 0;
};
SUsage usageOf(pid_t pid)
{
    SUsage usage;
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    usage.megabytes = double(resident) * double(sysconf(_SC_PAGESIZE)) / double(1 << 20);
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // utime and stime are the 12th and 13th fields after the command's name.
    for (int i = 0; i < 13 && fields >> field; ++i)
        if (i >= 11)
            ticks += std::atol(field.c_str());
    usage.cpuSeconds = double(ticks) / double(sysconf(_SC_CLK_TCK));
    return usage;
}

void runLongSession(benchmark::State& state, bool buildLate)
{
    const int minutes = knob("MINUTES", int(state.range(0)));
    char folder[] = "/tmp/qm-bench-session.XXXXXX";
    if (!mkdtemp(folder))
        return state.SkipWithError("no temporary folder");
    const fs::path root = folder;
    const fs::path picture = root / "map.png";
    writeFile(picture, makeFlatPicture(FIF_PNG, kMapSide, kMapSide, 24, 120));
    const int port = 20000 + int(getpid() % 20000);
    std::vector<SProgram> programs;
    auto stopAll = [&]
    {
        for (SProgram& program : programs)
            if (program.pid > 0)
                kill(program.pid, SIGTERM);
        for (SProgram& program : programs)
            if (program.pid > 0)
                waitpid(program.pid, nullptr, 0);
        // QM_BENCH_KEEP keeps the programs' homes (their logs) for a look afterwards.
        std::error_code ignored;
        if (!std::getenv("QM_BENCH_KEEP"))
            fs::remove_all(root, ignored);
    };
    programs.push_back(startProgram(root, "host", port, picture, buildLate));
    bool ready = programs[0].pid > 0 && waitUntilIn(programs[0], Clock::now() + std::chrono::minutes(5));
    for (int i = 0; i < kPlayerCount; ++i)
        if (const char* player = kPlayers[i]; ready)
        {
            programs.push_back(startProgram(root, player, port, picture, buildLate));
            ready = programs.back().pid > 0;
        }
    for (size_t i = 1; i < programs.size() && ready; ++i)
        ready = waitUntilIn(programs[i], Clock::now() + std::chrono::minutes(5));
    if (!ready)
    {
        stopAll();
        return state.SkipWithError("the session did not start");
    }
    std::vector<double> cpuPerMinute;
    SUsage hostStart, hostEnd;
    std::vector<SUsage> playersStart, playersEnd;
    for (auto _ : state)
    {
        // A minute and a half of play first: the first cues fill what a session holds anyway (the chat up
        // to its 5,000 entries, at seven a cue with every act; the queues, the script's heap).
        const auto start = Clock::now();
        const auto measured = start + std::chrono::seconds(90);
        const auto end = measured + std::chrono::minutes(minutes);
        auto nextCue = start;
        auto nextMinute = measured;
        double minuteCpu = 0;
        std::ofstream trace;
        if (const char* path = std::getenv("QM_BENCH_TRACE"))
            trace.open(path);
        auto nextSample = start;
        while (Clock::now() < end)
        {
            for (const SProgram& program : programs)
                kill(program.pid, SIGUSR1);
            nextCue += std::chrono::milliseconds(kCueMs);
            std::this_thread::sleep_until(nextCue);
            // QM_BENCH_TRACE names a file that gets every program's memory every half minute.
            if (trace && Clock::now() >= nextSample)
            {
                trace << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
                for (const SProgram& program : programs)
                    trace << ' ' << usageOf(program.pid).megabytes;
                trace << std::endl;
                nextSample += std::chrono::seconds(30);
            }
            if (Clock::now() >= nextMinute)
            {
                const SUsage host = usageOf(programs[0].pid);
                if (nextMinute == measured)
                {
                    hostStart = host;
                    playersStart.clear();
                    for (size_t i = 1; i < programs.size(); ++i)
                        playersStart.push_back(usageOf(programs[i].pid));
                }
                else
                    cpuPerMinute.push_back(host.cpuSeconds - minuteCpu);
                minuteCpu = host.cpuSeconds;
                nextMinute += std::chrono::minutes(1);
            }
        }
        hostEnd = usageOf(programs[0].pid);
        // A last part shorter than half a minute is left out: as a minute's figure it would read low.
        if (Clock::now() - (nextMinute - std::chrono::minutes(1)) >= std::chrono::seconds(30))
            cpuPerMinute.push_back(hostEnd.cpuSeconds - minuteCpu);
        for (size_t i = 1; i < programs.size(); ++i)
            playersEnd.push_back(usageOf(programs[i].pid));
    }
    stopAll();
    if (cpuPerMinute.size() < 2 || cpuPerMinute.front() <= 0 || hostStart.megabytes <= 0)
        return state.SkipWithError("the host was not measured");
    double playersRatio = 0;
    double playersStartMb = 0;
    double playersEndMb = 0;
    for (size_t i = 0; i < playersStart.size() && i < playersEnd.size(); ++i)
    {
        playersRatio = std::max(playersRatio, playersEnd[i].megabytes / playersStart[i].megabytes);
        playersStartMb = std::max(playersStartMb, playersStart[i].megabytes);
        playersEndMb = std::max(playersEndMb, playersEnd[i].megabytes);
    }
    if (buildLate)
    {
        state.counters["players_memory_end_vs_start_ratio"] = playersRatio;
        state.counters["players_memory_start_mb_most"] = playersStartMb;
        state.counters["players_memory_end_mb_most"] = playersEndMb;
        state.counters["host_memory_end_vs_start"] = hostEnd.megabytes / hostStart.megabytes;
        return;
    }
    state.counters["host_memory_end_vs_start_ratio"] = hostEnd.megabytes / hostStart.megabytes;
    state.counters["host_cpu_last_vs_first_minute_ratio"] = cpuPerMinute.back() / cpuPerMinute.front();
    state.counters["host_memory_start_mb"] = hostStart.megabytes;
    state.counters["host_memory_end_mb"] = hostEnd.megabytes;
    state.counters["host_cpu_first_minute_s"] = cpuPerMinute.front();
    state.counters["host_cpu_last_minute_s"] = cpuPerMinute.back();
    state.counters["players_memory_end_vs_start_most"] = playersRatio;
}
void BM_LongSessionAtAConstantTable(benchmark::State& state)
{
    runLongSession(state, false);
}

void BM_LongSessionTableSetOutWhilePlayersAreIn(benchmark::State& state)
{
    runLongSession(state, true);
}
} // namespace

// The argument is the measured time in minutes.
BENCHMARK(BM_LongSessionTableSetOutWhilePlayersAreIn)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LongSessionAtAConstantTable)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
