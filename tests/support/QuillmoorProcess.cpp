/*
 * Prepares the program under test to run in a temporary home and then follows it from outside
 * through the files it leaves there. quillmoorProcess turns options into the command line and
 * environment of a process that callers start in a CProcessGroup. The environment ties the two
 * halves together: it points the program at the same data folder and trace file that the waiting
 * functions read. Those functions poll the trace or console.log until a line appears or time runs
 * out. endSessionCleanly comes last, since it judges exit statuses and logs once the processes
 * have ended.
 */
#include "support/QuillmoorProcess.h"

#include "support/ScenarioWait.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

// The environment is built in three steps: inherited entries that survive the filter, then
// defaults for names the options leave out, then the options' own entries.
SProcessSpec quillmoorProcess(const CTempDir& home, const SQuillmoorOptions& options)
{
    SProcessSpec spec;
    spec.name = options.name;
    spec.argv = {options.executable.empty() ? std::string(QM_BINARY_DIR) + "/quillmoor" : options.executable};
    spec.argv.insert(spec.argv.end(), options.args.begin(), options.args.end());
    // The options' own entries replace inherited ones of the same name.
    auto given = [&options](const std::string& entry)
    {
        // The name keeps its "=", so an own entry "HOMEPAGE=x" does not count as giving "HOME=".
        // The same test serves whole entries such as "HOME=/a" and the bare "HOME=" used further
        // down.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const std::string& own : options.env)
            if (own.rfind(name, 0) == 0)
                return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
    {
        std::string entry = *e;
        // Inherited home and XDG folders would lead the program to the settings of whoever runs
        // the tests, and inherited QM_ variables would change its behaviour from shell to shell.
        // DISPLAY is not filtered, so an X server in the environment stays in use.
        if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 ||
            entry.rfind("SDL_VIDEODRIVER=", 0) == 0 || entry.rfind("SDL_AUDIODRIVER=", 0) == 0 ||
            entry.rfind("QM_", 0) == 0 || given(entry))
            continue;
        spec.env.push_back(entry);
    }
    if (!given("HOME="))
        spec.env.push_back("HOME=" + home.path());
    if (!given("XDG_CONFIG_HOME="))
        spec.env.push_back("XDG_CONFIG_HOME=" + home.file("config"));
    if (!given("XDG_DATA_HOME="))
        spec.env.push_back("XDG_DATA_HOME=" + home.file("data"));
    spec.env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    // The program asks no router for the game port, and says in its test trace when it takes input.
    if (!given("QM_NO_ROUTER="))
        spec.env.push_back("QM_NO_ROUTER=1");
    // waitForReady reads testTracePath(home). A caller that sends the trace elsewhere with its own
    // QM_TEST_TRACE cannot wait with it.
    if (!given("QM_TEST_TRACE="))
        spec.env.push_back("QM_TEST_TRACE=" + testTracePath(home));
    noteScenarioProgram(options.name, home.path());
    // The bell plays into SDL's silent driver, never into a real device.
    if (!given("SDL_AUDIODRIVER="))
        spec.env.push_back("SDL_AUDIODRIVER=dummy");
    // Without an X server the program draws off screen.
    if (!std::getenv("DISPLAY") && !given("DISPLAY="))
        spec.env.push_back("SDL_VIDEODRIVER=offscreen");
    spec.env.insert(spec.env.end(), options.env.begin(), options.env.end());
    spec.workDir = options.workDir;
    spec.outputFile = options.outputFile;
    return spec;
}

std::string quillmoorDataDir(const CTempDir& home)
{
    // Has to agree with the XDG_DATA_HOME that quillmoorProcess sets by default, which is the
    // home's "data" folder.
    return home.file("data/quillmoor/");
}

std::string readConsoleLog(const CTempDir& home)
{
    return readFileBytes(quillmoorDataDir(home) + "console.log");
}

std::string testDataPath(const std::string& name)
{
    // The prefix is 6 characters long, so "build:pack.zip" becomes pack.zip in the build folder,
    // while "test/a" becomes data/test/a in the source folder.
    if (name.rfind("build:", 0) == 0)
        return std::string(QM_BINARY_DIR) + "/" + name.substr(6);
    return std::string(QM_SOURCE_DIR) + "/data/" + name;
}

void installTestContent(const CTempDir& home, const std::string& testFolder, const std::string& as,
                        std::filesystem::copy_options existing)
{
    std::filesystem::path target = quillmoorDataDir(home) + as;
    // A recursive copy creates the target folder itself but not the folders above it, so for
    // "rulesets/NetSteps" the "rulesets" folder must exist first. The copy throws when a file is
    // already there and existing is none.
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy(testDataPath("test/" + testFolder), target,
                          std::filesystem::copy_options::recursive | existing);
}

std::string testTracePath(const CTempDir& home)
{
    return home.file(kTestTraceFile);
}

int traceCount(const std::string& tracePath, const std::string& line)
{
    int count = 0;
    std::istringstream lines(readFileBytes(tracePath));
    // Whole lines are compared, so a longer line that merely contains the text is not counted.
    for (std::string seen; std::getline(lines, seen);)
        count += seen == line ? 1 : 0;
    return count;
}

bool takesInput(const std::string& tracePath)
{
    // The last of the load lines counts; window lines may come between them.
    std::string state;
    std::istringstream lines(readFileBytes(tracePath));
    for (std::string seen; std::getline(lines, seen);)
    {
        // A trace of loading, ready, window opened gives true; ready followed by loading gives
        // false. With neither line the state stays empty and the answer is false.
        if (seen == kTraceLoading || seen == kTraceReady)
            state = seen;
    }
    return state == kTraceReady;
}

// Callers pass the number of ready lines seen before the step they wait for. With after = 1, the
// trace ready, loading still waits, and the next ready makes the count 2 and ends the wait. The
// takesInput test also rejects a program that has begun loading again in the meantime.
testing::AssertionResult waitForReady(const CTempDir& home, int after, int seconds)
{
    const std::string trace = testTracePath(home);
    return waitForStep(
        "the program in " + home.path() + " to say \"" + kTraceReady + "\" (after " + std::to_string(after) +
            " times)",
        [&] { return traceCount(trace, kTraceReady) > after && takesInput(trace); }, seconds);
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search moves on by one character, so overlapping matches count: "aaa" holds "aa" twice.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::string lastLine(const std::string& log, const std::string& prefix)
{
    size_t at = log.rfind(prefix);
    if (at == std::string::npos)
        return std::string();
    // The search for the end starts at the prefix, so the prefix itself must hold no quote or
    // newline. For "score: 12'" and the prefix "score: ", at is 0 and end is 9, which leaves 9 - 0
    // - 7 = 2 characters, "12".
    size_t end = log.find_first_of("'\n", at);
    return log.substr(at + prefix.size(),
                      end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

namespace
{
// The home's console.log as the process may have written it: empty while the file was last written before
// the process started. A program started again in the same home begins a new log, and until it does the
// lines there are its predecessor's, which must not answer a wait for this one's.
std::string consoleLogSinceStart(CProcessGroup& group, size_t index, const CTempDir& home)
{
    struct stat info
    {
    };
    // A log that does not exist yet reads as empty, so the waits simply go on polling.
    if (::stat((quillmoorDataDir(home) + "console.log").c_str(), &info) != 0)
        return std::string();
    const struct timespec started = group.startedAt(index);
    // Nanoseconds matter only within the same second: for a start at 100.5 s, a file written at
    // 100.2 s is old and one written at 100.7 s is new. Equal times count as new.
    if (info.st_mtim.tv_sec < started.tv_sec ||
        (info.st_mtim.tv_sec == started.tv_sec && info.st_mtim.tv_nsec < started.tv_nsec))
        return std::string();
    return readConsoleLog(home);
}
} // namespace

testing::AssertionResult waitForLogLine(CProcessGroup& group, size_t index, const CTempDir& home,
                                        const std::string& text, int seconds)
{
    bool ended = false;
    testing::AssertionResult found = waitForStep(
        "the log line \"" + text + "\" of " + home.path() + "data/quillmoor/console.log",
        [&]
        {
            if (consoleLogSinceStart(group, index, home).find(text) != std::string::npos)
                return true;
            // The end of the process also stops the wait, so that a crash does not use up the
            // whole timeout. A true result from waitForStep can therefore mean either case, and
            // ended tells them apart.
            ended = !group.isRunning(index);
            return ended;
        },
        seconds);
    // The log is read once more because the program may have written the line and exited between
    // the last read and the isRunning check.
    if (found && ended && consoleLogSinceStart(group, index, home).find(text) == std::string::npos)
        return testing::AssertionFailure() << "the program ended before it logged \"" << text << "\"\n"
                                           << scenarioLogTails();
    return found;
}

// Unlike waitForLogLine, this does not notice that the process has ended and then runs to its
// timeout. SIGUSR1 ends a process that has no handler for it, so the program must have installed
// one before the first cue.
testing::AssertionResult cueUntilLogLine(CProcessGroup& group, size_t index, const CTempDir& home,
                                         const std::string& text, int seconds)
{
    // The cue is sent again each second (a script may not listen yet); the log is looked at in between.
    auto nextCue = std::chrono::steady_clock::now();
    return waitForStep(
        "the log line \"" + text + "\" of " + home.path() + "data/quillmoor/console.log, cueing with SIGUSR1",
        [&]
        {
            if (consoleLogSinceStart(group, index, home).find(text) != std::string::npos)
                return true;
            // nextCue starts at the current time, so the first poll that misses the line sends a
            // cue at once. The script may get several cues before its line shows up.
            if (std::chrono::steady_clock::now() >= nextCue)
            {
                group.sendSignal(index, SIGUSR1);
                nextCue += std::chrono::seconds(1);
            }
            return false;
        },
        seconds);
}

std::vector<std::string> logProblems(const std::string& log)
{
    // Matches lines such as "[12:00:01] Network Warning: Host connection closed": a bracketed
    // part, one word, then the severity. The word Warning later in a message does not make a line
    // a problem.
    static const std::regex problem(R"(^\[[^\]]*\] \w+ (Warning|Error): .*)");
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        if (std::regex_match(line, problem))
            found.push_back(line);
    }
    return found;
}

std::vector<std::string> logProblemsExcept(const std::string& log, const std::vector<std::string>& expected)
{
    std::vector<std::string> problems = logProblems(log);
    // One expected text removes every line that contains it, however often it occurs. An expected
    // text that never occurs is not reported.
    std::erase_if(problems,
                  [&expected](const std::string& line)
                  {
                      return std::any_of(expected.begin(), expected.end(),
                                         [&line](const std::string& text)
                                         { return line.find(text) != std::string::npos; });
                  });
    return problems;
}

void endSessionCleanly(CProcessGroup& group, const std::vector<const CTempDir*>& homes,
                       const std::vector<std::string>& expected)
{
    // Only the first process is signalled; the others have to end by themselves. The logs are read
    // after waitAll, when the programs can no longer add to them.
    group.sendSignal(0, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    // homes must follow the order of the group's processes, and processes beyond its end go
    // unchecked.
    for (size_t i = 0; i < results.size() && i < homes.size(); ++i)
    {
        if (homes[i] == nullptr)
            continue;
        const std::string log = readConsoleLog(*homes[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].name << "\n" << log;
        EXPECT_TRUE(logProblemsExcept(log, expected).empty()) << results[i].name << "\n" << log;
    }
}

SProcessSpec hostsAndJoinsPeer(const CTempDir& home, int port, const std::string& testFolder,
                               const std::string& ruleset, const std::string& role, const std::string& user,
                               const std::vector<std::string>& extraEnv)
{
    // skip_existing lets a second peer or a restarted one use the same home without the copy
    // throwing, and keeps files that a test has changed there.
    installTestContent(home, testFolder, "rulesets/" + ruleset, std::filesystem::copy_options::skip_existing);
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase",
                       std::filesystem::copy_options::skip_existing);
    SQuillmoorOptions options;
    options.name = role == "host" ? std::string("host") : user;
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_RULESET=" + ruleset, "QM_SCENARIO_ROLE=" + role, "QM_SCENARIO_USER=" + user,
                   "QM_SCENARIO_PASSWORD=pw"};
    options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
    options.outputFile = home.file("output.txt");
    return quillmoorProcess(home, options);
}

SProcessSpec memoryCapped(SProcessSpec spec, uint64_t bytes)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space for its shadow memory: under a cap the program
    // cannot start. The sanitizer build checks the same paths uncapped.
    (void)bytes;
#else
    // prlimit replaces itself with the program, so signals and the exit status still belong to the
    // program. The "--" keeps the program's own arguments from being read as options of prlimit.
    // Where the tool is absent the program runs uncapped.
    if (std::filesystem::exists("/usr/bin/prlimit"))
        spec.argv.insert(spec.argv.begin(), {"/usr/bin/prlimit", "--as=" + std::to_string(bytes), "--"});
#endif
    return spec;
}

std::string fileServerStatus(int port, const std::string& path, const std::string& source,
                             const std::string& loginToken)
{
    CTempDir dir;
    const std::string header = loginToken.empty() ? std::string() : " -H 'Login-Token: " + loginToken + "'";
    // curl puts the -X text unchanged at the start of the request, which places the frame header
    // before GET. The $'...' quoting needs bash, and its \xff takes two hex digits at most, so the
    // F of FILEX stays a letter. The options -g and --path-as-is send brackets and "/../" in the
    // path as written.
    dir.write("ask.sh", "curl -s -g -o /dev/null --path-as-is --max-time 20 --interface " + source + header +
                            " -w '%{http_code}' -X $'\\xff\\xff\\xff\\xffFILEXGET' 'http://127.0.0.1:" +
                            std::to_string(port) + path + "' > '" + dir.file("status") + "'\n");
    // curl's exit status is not needed: the status it wrote (000 when it got no answer) says what happened.
    int ran = std::system(("bash " + dir.file("ask.sh")).c_str());
    static_cast<void>(ran);
    return dir.read("status");
}
