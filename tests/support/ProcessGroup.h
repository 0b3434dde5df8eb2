// Runs a group of real processes side by side (a host and its clients, or any helpers), waits for them
// with a bounded time-out, collects their exit statuses and output, and ends the ones that outstay it.
// Test executables can also serve as a trivial child: a role registered with registerTestChild runs
// instead of the tests when the executable is started with QM_TEST_CHILD naming it.
#pragma once

#include <sys/types.h>

#include <ctime>

#include <functional>
#include <string>
#include <vector>

struct SProcessSpec
{
    std::string name;
    // argv[0] is the program's path.
    std::vector<std::string> argv;
    // The whole environment of the process; empty gives it this process's own.
    std::vector<std::string> env;
    std::string workDir;
    // Standard output and error go to this file when set.
    std::string outputFile;
};

// Exit statuses: the process's own code (0..255), or one of these.
constexpr int kProcessNotStarted = -1000;
constexpr int kProcessTimedOut = -1001;
// A process ended by signal n gives kProcessSignalled - n.
constexpr int kProcessSignalled = -100;

struct SProcessResult
{
    std::string name;
    int status = kProcessNotStarted;
    // What the process wrote to its output file (empty without one), also once the file is removed.
    std::string output;
};

class CProcessGroup
{
public:
    CProcessGroup();
    // Ends what still runs; for a failed test that has not been told yet, how each program stood first.
    ~CProcessGroup();
    CProcessGroup(const CProcessGroup&) = delete;
    CProcessGroup& operator=(const CProcessGroup&) = delete;

    // Starts one more process; its index in the group, or -1 when it could not start.
    int start(const SProcessSpec& spec);
    size_t size() const { return m_processes.size(); }
    pid_t pid(size_t index) const { return m_processes[index].pid; }
    // The wall-clock time just before the process was started, as file times are stamped.
    struct timespec startedAt(size_t index) const { return m_processes[index].startedAt; }
    // True while the process runs (collects its status once it ended).
    bool isRunning(size_t index);
    void sendSignal(size_t index, int signal);
    // Waits for every process until the time-out; those still running then are ended (SIGTERM, then
    // SIGKILL after a grace of a second) and get kProcessTimedOut. Results are in start order.
    std::vector<SProcessResult> waitAll(int timeoutMs);
    // Waits for one process the same way.
    SProcessResult wait(size_t index, int timeoutMs);
    // How the process stands, for a failed test's report: running, or its exit status or signal; the last
    // part of its output; and, for one that printed its stack as it died, that stack's source lines.
    std::string describe(size_t index);
    // Called on a test's first failure: every live group says how each of its programs stands (describe,
    // and the threads' stacks of those still running), once.
    static void reportOnFailure();
    // Ends every live group's programs that draw on the display: its X server is about to go, and a
    // program that loses its display dies of it, which a failed test's report would show as the fault.
    static void endProgramsOnDisplay(const std::string& display);

private:
    struct SProcess
    {
        SProcessSpec spec;
        pid_t pid = -1;
        struct timespec startedAt = {};
        bool done = false;
        int status = kProcessNotStarted;
        // The group's own handle of the output file (-1 without one).
        int outputFd = -1;
    };
    bool reap(SProcess& process, bool block);
    void end(SProcess& process);
    // A process outstayed its time-out: its name and the last lines of the programs' logs go to the error
    // output.
    void noteTimeOut(const SProcess& process) const;
    // The stacks of the process's threads, on the error output.
    void printStacks(const SProcess& process) const;
    SProcessResult result(const SProcess& process) const;
    void report();

    std::vector<SProcess> m_processes;
    bool m_reported = false;
};

// A free TCP port on 127.0.0.1 at the time of asking, for a host process to listen on; no other test
// process running meanwhile is handed the same port.
int freeLoopbackPort();
// The local addresses that TCP sockets listening on the port are bound to, as the system lists them (as
// "ss -ltn" does): "127.0.0.1", "0.0.0.0", "::1", "::" and so on; empty when nothing listens there.
std::vector<std::string> listeningAddresses(int port);

// Roles a test executable plays as a child process (see runTestChildIfAsked in TestMain).
using TestChildMain = std::function<int()>;
void registerTestChild(const std::string& role, TestChildMain main);
// The spec that starts this same test executable in a child role; extra entries join its environment.
SProcessSpec testChildProcess(const std::string& role, const std::vector<std::string>& extraEnv = {});
// Called by the test main: runs the role named by QM_TEST_CHILD and gives its exit status, or -1 when
// the process is no child.
int runTestChildIfAsked();
