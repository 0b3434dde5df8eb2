#include "support/ProcessGroup.h"

#include "support/ScenarioWait.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace
{
// How much of each program's output a failed test's report shows: its last part, where it stopped.
constexpr size_t kReportedOutputBytes = 6000;

int statusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return kProcessSignalled - WTERMSIG(waitStatus);
    return kProcessNotStarted;
}

std::map<std::string, TestChildMain>& childRoles()
{
    static std::map<std::string, TestChildMain> roles;
    return roles;
}

std::string ownExecutable()
{
    char buffer[4096];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return length > 0 ? std::string(buffer, size_t(length)) : std::string();
}
// The frames a program printed as it died ("/path/quillmoor(+0x1a2b)[0x...]", as the C library's backtrace
// writes them) as functions and source lines, by addr2line with the program's debug information; empty when
// there are none or no addr2line.
std::string sourceLinesOfStack(const std::string& output)
{
    const size_t report = output.rfind("Fatal signal ");
    if (report == std::string::npos || access("/usr/bin/addr2line", X_OK) != 0)
        return {};
    static const std::regex kFrame(R"(^(/[^\s()]+)\(\+(0x[0-9a-f]+)\))");
    std::map<std::string, std::string> offsetsByFile;
    std::istringstream lines(output.substr(report));
    for (std::string frame; std::getline(lines, frame);)
    {
        std::smatch match;
        // The path is the program's own: it goes to a shell quoted, and only as the printed path shows it.
        if (std::regex_search(frame, match, kFrame) && match[1].str().find('\'') == std::string::npos)
            offsetsByFile[match[1].str()] += " " + match[2].str();
    }
    std::string text;
    for (const auto& [file, offsets] : offsetsByFile)
    {
        const std::string command =
            "/usr/bin/addr2line -f -C -p -e '" + file + "'" + offsets + " 2>/dev/null";
        if (FILE* pipe = popen(command.c_str(), "r"))
        {
            text += "--- its stack in " + file + ":\n";
            char buffer[1024];
            while (std::fgets(buffer, sizeof(buffer), pipe))
                text += buffer;
            pclose(pipe);
        }
    }
    return text;
}
} // namespace

void CProcessGroup::printStacks(const SProcess& process) const
{
    // Where each of its threads stood, when a debugger is at hand: a program that hangs says why.
    if (access("/usr/bin/gdb", X_OK) != 0)
        return;
    const std::string command =
        "/usr/bin/gdb -p " + std::to_string(process.pid) +
        " -batch -nx -ex 'thread apply all bt 30' 2>/dev/null | grep -E '^(Thread|#)' 1>&2";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "(no stacks of %s)\n", process.spec.name.c_str());
}

void CProcessGroup::noteTimeOut(const SProcess& process) const
{
    std::fprintf(stderr, "%s (pid %d) outstayed its time-out and is ended\n%s", process.spec.name.c_str(),
                 int(process.pid), scenarioLogTails().c_str());
    printStacks(process);
}

std::string CProcessGroup::describe(size_t index)
{
    SProcess& process = m_processes[index];
    char line[512];
    if (!reap(process, false))
        std::snprintf(line, sizeof(line), "%s (pid %d) still runs\n", process.spec.name.c_str(),
                      int(process.pid));
    else if (process.status <= kProcessSignalled && process.status > kProcessSignalled - 65)
        std::snprintf(line, sizeof(line), "%s (pid %d) ended by signal %d (%s)\n", process.spec.name.c_str(),
                      int(process.pid), kProcessSignalled - process.status,
                      strsignal(kProcessSignalled - process.status));
    else
        std::snprintf(line, sizeof(line), "%s (pid %d) ended with status %d\n", process.spec.name.c_str(),
                      int(process.pid), process.status);
    std::string text = line;
    const std::string output = result(process).output;
    const size_t from = output.size() - std::min<size_t>(output.size(), kReportedOutputBytes);
    if (!output.empty())
        text += "--- its output, from byte " + std::to_string(from) + ":\n" + output.substr(from) + "\n";
    text += sourceLinesOfStack(output.substr(from));
    return text;
}

namespace
{
// The groups alive in this test process: a failure reports theirs at once.
std::set<CProcessGroup*>& liveGroups()
{
    static std::set<CProcessGroup*> groups;
    return groups;
}
} // namespace

CProcessGroup::CProcessGroup()
{
    liveGroups().insert(this);
}

void CProcessGroup::report()
{
    if (m_processes.empty())
        return;
    m_reported = true;
    for (size_t index = 0; index < m_processes.size(); ++index)
    {
        if (m_processes[index].pid <= 0)
            continue;
        std::fputs(describe(index).c_str(), stderr);
        if (!reap(m_processes[index], false))
            printStacks(m_processes[index]);
    }
}

void CProcessGroup::reportOnFailure()
{
    // Said as the test fails, while the programs, their screens and their homes are as the failure found
    // them (a test's seats, and with them the programs' displays, are gone before a fixture's group ends).
    for (CProcessGroup* group : liveGroups())
        if (!group->m_reported)
            group->report();
}

void CProcessGroup::endProgramsOnDisplay(const std::string& display)
{
    // The display a program draws on is the first DISPLAY of its environment, as getenv finds it.
    auto drawsOn = [&display](const SProcessSpec& spec)
    {
        auto entry = std::find_if(spec.env.begin(), spec.env.end(),
                                  [](const std::string& e) { return e.rfind("DISPLAY=", 0) == 0; });
        return entry != spec.env.end() && entry->substr(8) == display;
    };
    for (CProcessGroup* group : liveGroups())
        for (SProcess& process : group->m_processes)
            if (process.pid > 0 && !process.done && drawsOn(process.spec))
                group->end(process);
}

CProcessGroup::~CProcessGroup()
{
    liveGroups().erase(this);
    if (testing::Test::HasFailure() && !m_reported)
        report();
    for (SProcess& process : m_processes)
    {
        end(process);
        if (process.outputFd >= 0)
            close(process.outputFd);
    }
}

int CProcessGroup::start(const SProcessSpec& spec)
{
    SProcess process;
    process.spec = spec;
    if (spec.argv.empty())
        return -1;
    std::vector<std::string> args = spec.argv;
    std::vector<std::string> env = spec.env;
    if (env.empty())
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!spec.workDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, spec.workDir.c_str());
    if (!spec.outputFile.empty())
    {
        // The group keeps a handle of the file: what the process wrote stays readable after its folder is
        // gone (a failed test's homes are removed before the group reports).
        process.outputFd = open(spec.outputFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (process.outputFd < 0)
        {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, process.outputFd, 1);
        posix_spawn_file_actions_adddup2(&actions, process.outputFd, 2);
    }
    // Each child leads a process group of its own, so ending it also ends what it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    clock_gettime(CLOCK_REALTIME, &process.startedAt);
    int error = posix_spawn(&process.pid, args[0].c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
    {
        if (process.outputFd >= 0)
            close(process.outputFd);
        return -1;
    }
    m_processes.push_back(process);
    return int(m_processes.size() - 1);
}

bool CProcessGroup::reap(SProcess& process, bool block)
{
    if (process.done || process.pid <= 0)
        return true;
    int waitStatus = 0;
    pid_t got = waitpid(process.pid, &waitStatus, block ? 0 : WNOHANG);
    if (got != process.pid)
        return false;
    process.done = true;
    process.status = statusOf(waitStatus);
    return true;
}

void CProcessGroup::end(SProcess& process)
{
    if (reap(process, false))
        return;
    kill(-process.pid, SIGTERM);
    auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!reap(process, false) && std::chrono::steady_clock::now() < grace)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!process.done)
    {
        kill(-process.pid, SIGKILL);
        reap(process, true);
    }
}

bool CProcessGroup::isRunning(size_t index)
{
    return !reap(m_processes[index], false);
}

void CProcessGroup::sendSignal(size_t index, int signal)
{
    if (!m_processes[index].done)
        kill(m_processes[index].pid, signal);
}

SProcessResult CProcessGroup::result(const SProcess& process) const
{
    SProcessResult out;
    out.name = process.spec.name;
    out.status = process.status;
    if (process.outputFd >= 0)
    {
        char buffer[65536];
        off_t at = 0;
        for (ssize_t got; (got = pread(process.outputFd, buffer, sizeof(buffer), at)) > 0; at += got)
            out.output.append(buffer, size_t(got));
    }
    return out;
}

SProcessResult CProcessGroup::wait(size_t index, int timeoutMs)
{
    SProcess& process = m_processes[index];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * deadlineScale();
    while (!reap(process, false) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!process.done)
    {
        noteTimeOut(process);
        end(process);
        process.status = kProcessTimedOut;
    }
    return result(process);
}

std::vector<SProcessResult> CProcessGroup::waitAll(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * deadlineScale();
    for (;;)
    {
        bool allDone = true;
        for (SProcess& process : m_processes)
            allDone = reap(process, false) && allDone;
        if (allDone || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<SProcessResult> results;
    for (SProcess& process : m_processes)
    {
        if (!process.done)
        {
            noteTimeOut(process);
            end(process);
            process.status = kProcessTimedOut;
        }
        results.push_back(result(process));
    }
    return results;
}

namespace
{
// The lowest port the system hands out to outgoing connections (32768 unless configured otherwise).
int ephemeralPortsStart()
{
    int low = 0, high = 0;
    if (FILE* file = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r"))
    {
        if (std::fscanf(file, "%d %d", &low, &high) != 2)
            low = 0;
        std::fclose(file);
    }
    return low > 0 ? low : 32768;
}

bool canListenOn(int port)
{
    const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    if (socketFd < 0)
        return false;
    const int on = 1;
    setsockopt(socketFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(uint16_t(port));
    const bool free = bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(socketFd);
    return free;
}
} // namespace

int freeLoopbackPort()
{
    // Ports below the range the system gives outgoing connections: a port picked from that range can be
    // taken as the local end of some other test's connection before the host listens on it. Tests run side
    // by side, each in a process of its own: a port is taken only while this process holds the lock of its
    // file, which the system lets go when the process ends.
    const std::string folder = "/tmp/quillmoor-test-ports";
    mkdir(folder.c_str(), 0777);
    const int end = ephemeralPortsStart();
    const int start = std::max(1024, end - 8192);
    const int count = end - start;
    if (count <= 0)
        return 0;
    const int first = int((unsigned(getpid()) * 131u) % unsigned(count));
    for (int step = 0; step < count; ++step)
    {
        const int port = start + (first + step) % count;
        const std::string lockPath = folder + "/" + std::to_string(port);
        const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lockFd < 0)
            continue;
        if (flock(lockFd, LOCK_EX | LOCK_NB) != 0)
        {
            close(lockFd);
            continue;
        }
        if (canListenOn(port))
            return port; // the lock is kept until the process ends
        close(lockFd);
    }
    return 0;
}

std::vector<std::string> listeningAddresses(int port)
{
    // /proc/net/tcp and tcp6: "sl local_address rem_address st ...", the local address in hex as the
    // system stores it (network order read as host words) and the port in hex; state 0A is LISTEN.
    std::vector<std::string> addresses;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const size_t colon = local.find(':');
            if (state != "0A" || colon == std::string::npos ||
                std::stoi(local.substr(colon + 1), nullptr, 16) != port)
                continue;
            const std::string hex = local.substr(0, colon);
            unsigned char bytes[16] = {};
            const size_t words = hex.size() / 8;
            for (size_t word = 0; word < words && word < 4; ++word)
            {
                const uint32_t value = uint32_t(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
                std::memcpy(bytes + word * 4, &value, 4);
            }
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(words == 1 ? AF_INET : AF_INET6, bytes, text, sizeof text);
            addresses.emplace_back(text);
        }
    }
    return addresses;
}

void registerTestChild(const std::string& role, TestChildMain main)
{
    childRoles()[role] = std::move(main);
}

SProcessSpec testChildProcess(const std::string& role, const std::vector<std::string>& extraEnv)
{
    SProcessSpec spec;
    spec.name = role;
    spec.argv = {ownExecutable()};
    for (char** e = environ; *e; ++e)
        spec.env.push_back(*e);
    spec.env.push_back("QM_TEST_CHILD=" + role);
    spec.env.insert(spec.env.end(), extraEnv.begin(), extraEnv.end());
    return spec;
}

int runTestChildIfAsked()
{
    const char* role = std::getenv("QM_TEST_CHILD");
    if (role == nullptr || *role == '\0')
        return -1;
    auto found = childRoles().find(role);
    if (found == childRoles().end())
        return 125;
    return found->second();
}
