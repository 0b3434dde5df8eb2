// The waits of scenario steps: each step waits, with a deadline, for a state a program reports (a log
// line, a test trace line, the chat trace, a pixel), never for a fixed time. When the deadline passes, the
// failure names the step waited on and shows the last lines of the log and test trace of every program the
// test started.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

// The file in a program's home that QM_TEST_TRACE names (quillmoorProcess sets it).
constexpr const char* kTestTraceFile = "test-trace.txt";

// A program of the running test, by its name and home (its console.log and test trace are shown when a
// wait runs out). quillmoorProcess notes each one; the list is emptied as each test starts.
void noteScenarioProgram(const std::string& name, const std::string& home);
void forgetScenarioPrograms();

// The last lines of every noted program's console.log and test trace.
std::string scenarioLogTails(size_t lines = 15);

// How many times longer every deadline of a scenario is than the seconds its step names: 1, or the whole
// number QM_TEST_DEADLINE_SCALE gives (scripts/test --under-load sets it for a machine kept busy). A deadline
// only ends a wait that failed; a step that holds goes on at once.
int deadlineScale();
int scaledSeconds(int seconds);

// Polls the condition until it holds; after the (scaled) seconds, a failure that names the step and shows the
// programs' log tails.
testing::AssertionResult waitForStep(const std::string& step, const std::function<bool()>& condition,
                                     int seconds);
