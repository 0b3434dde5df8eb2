// The list of scenarios (tests/scenario/scenarios.txt): what each runs and the exit status it must give.
#pragma once

#include <string>
#include <vector>

enum class EScenarioMode
{
    // Starts the program with QM_TEST_LAUNCHER naming the target folder; its scripts end the program.
    Run,
    // "quillmoor --check-content <target>".
    Check,
};

enum class EScenarioLog
{
    // A Warning or Error line in console.log fails the scenario.
    Strict,
    // Problems are logged on purpose; the expected text names the one that must be there.
    Lenient,
    // The scenario proves the strict check: its log must hold a Warning or Error line.
    FailsStrict,
};

struct SScenario
{
    std::string name;
    EScenarioMode mode = EScenarioMode::Run;
    // Below data/: "test/<folder>" for test content, "launcher" for the shipped launcher; "build:<name>"
    // for a file of the build folder.
    std::string target;
    int exitStatus = 0;
    EScenarioLog log = EScenarioLog::Strict;
    // Must appear in console.log when not empty.
    std::string expectedLog;
};

// Reads the list; a malformed line is returned as a scenario named "malformed_line_<n>" with an
// empty target, which fails when run.
std::vector<SScenario> readScenarioList(const std::string& path);
