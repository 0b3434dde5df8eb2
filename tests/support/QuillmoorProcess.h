// The real quillmoor program as a test process: a home folder of its own (settings in "config/", data in
// "data/quillmoor/"), Mesa's software OpenGL, and off-screen drawing when no X server is given. Also the
// strict log check that scenario tests apply to its "console.log".
#pragma once

#include "support/ProcessGroup.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

struct SQuillmoorOptions
{
    std::string name = "quillmoor";
    // The program to run; empty runs the build folder's.
    std::string executable;
    std::vector<std::string> args;
    // Added to the environment ("NAME=value"), in place of an inherited entry of the same name; a
    // DISPLAY given here makes the program draw on that X server.
    std::vector<std::string> env;
    std::string workDir = QM_BINARY_DIR;
    // Standard output and error go here when set.
    std::string outputFile;
};

SProcessSpec quillmoorProcess(const CTempDir& home, const SQuillmoorOptions& options = SQuillmoorOptions());
// The data directory the program uses in that home, with a trailing "/".
std::string quillmoorDataDir(const CTempDir& home);
std::string readConsoleLog(const CTempDir& home);
// A folder below data/ by its name there ("test/<folder>" for test content); "build:<name>" names a file
// of the build folder (the packed launcher archive).
std::string testDataPath(const std::string& name);
// Copies the test content data/test/<testFolder> into the home's data directory as <as> (such as
// "rulesets/NetSteps"); the extra options say what happens to files that are there already.
void installTestContent(const CTempDir& home, const std::string& testFolder, const std::string& as,
                        std::filesystem::copy_options existing = std::filesystem::copy_options::none);

// A host or client of the test launcher "launcher_hosts_and_joins" playing the test ruleset data/test/
// <testFolder> (installed as rulesets/<ruleset> beside its base ReloadBase) on the port, logging in as the
// user with the password "pw"; extra entries join its environment.
SProcessSpec hostsAndJoinsPeer(const CTempDir& home, int port, const std::string& testFolder,
                               const std::string& ruleset, const std::string& role, const std::string& user,
                               const std::vector<std::string>& extraEnv = {});

// The program's test trace (QM_TEST_TRACE, which quillmoorProcess points into the home): "loading" when
// a mode switch begins (input is dropped from then on), "ready for input" once it takes input again, and
// "window opened <class>" as a window opens.
constexpr const char* kTraceLoading = "loading";
constexpr const char* kTraceReady = "ready for input";
std::string testTracePath(const CTempDir& home);
// How many lines of the trace file are the line.
int traceCount(const std::string& tracePath, const std::string& line);
// True once the program has said "ready for input" and has not begun loading again since.
bool takesInput(const std::string& tracePath);
// Waits until the program in the home has said "ready for input" more than `after` times and takes input.
testing::AssertionResult waitForReady(const CTempDir& home, int after, int seconds);

// How many times the part is in the text (a log's lines, a chat trace).
size_t occurrences(const std::string& text, const std::string& part);
// The text after the last "<prefix>" of the log, up to the end of its message (the closing quote of a
// script's text or the line's end); empty when there is none.
std::string lastLine(const std::string& log, const std::string& prefix);

// Waits until the home's console.log holds the text, written since the process started (a log left by an
// earlier program in the home does not count); fails when the process ended or the time ran out
// first, naming the line and showing the programs' log tails.
testing::AssertionResult waitForLogLine(CProcessGroup& group, size_t index, const CTempDir& home,
                                        const std::string& text, int seconds);

// Signals the process (SIGUSR1, the scenario scripts' cue) once a second until the home's console.log holds
// the text; fails after the timeout.
testing::AssertionResult cueUntilLogLine(CProcessGroup& group, size_t index, const CTempDir& home,
                                         const std::string& text, int seconds);

// The spec with its program's address space capped (prlimit --as), so a program that swells fails its
// test in place of the machine. Not in the sanitizer build, whose shadow memory needs terabytes of it.
SProcessSpec memoryCapped(SProcessSpec spec, uint64_t bytes);
// The HTTP status curl gets for a path from the host's file server on the port, asked from the source
// address with the "FILEX" frame header in front of the request line, as the program's own file client
// asks, carrying the login token when one is given; "000" without an answer.
std::string fileServerStatus(int port, const std::string& path, const std::string& source = "127.0.0.1",
                             const std::string& loginToken = "");

// Strict log mode: the Warning and Error lines of a console.log, which fail a strict scenario.
std::vector<std::string> logProblems(const std::string& log);
// The log's problems less those that contain one of the expected texts.
std::vector<std::string> logProblemsExcept(const std::string& log, const std::vector<std::string>& expected);
// Asks the host's program (the group's first) to close and waits for every program: each one whose home is
// given (null: not checked) exits with 0 and a console.log without problems but the expected ones.
void endSessionCleanly(CProcessGroup& group, const std::vector<const CTempDir*>& homes,
                       const std::vector<std::string>& expected = {
                           "Network Warning: Host connection closed"});
