// Hooks that let scenario tests drive the real program: a test launcher folder loaded in place of the
// launcher archive, the small script packages through which its scripts and test rulesets drive the
// program, the content check that parses content without opening a session, and the main loop's wake-up
// count. Each is inert unless its environment variable or switch is given.
#pragma once

#include <string>

// The folder QM_TEST_LAUNCHER names (with a trailing "/"), whose content is loaded as the launcher's;
// empty when it is not set.
std::string testLauncherFolder();
// The Scenario package of test runs, in the launcher and in sessions: exit, nextStep (a count kept over
// the whole run), reload (ruleset, data), returnToLauncher, getEnv and onSignal (a function run when the
// test sends SIGUSR1). Publishes nothing unless QM_TEST_LAUNCHER is set.
void publishScenarioPackage();

// QM_TEST_CHAT_TRACE names a file to which every chat message this process shows is appended in the
// chat log's form, so a test can compare what each player saw.
void startChatTrace();

// Counted once per pass of the main loop; reported at exit on the error output when QM_LOOP_STATS is set
// as "Main loop: <wake-ups> wake-ups in <ms> ms". A pass also hands a SIGUSR1 to the script's onSignal.
void noteMainLoopWakeUp();
void reportMainLoopWakeUps();

// The test trace (QM_TEST_TRACE) of the content loads: "loading" as a mode switch begins, where input
// starts being dropped; "ready for input" at the main loop's first idle pass after it, once the new content
// is drawn and the input that waited has been taken.
void traceContentLoading();
void traceIdlePass();

// "quillmoor --check-content <folder or archive>": reads the data directory from the settings, checks
// the content and returns the exit status (0 clean, 1 problems found, 2 nothing to check).
int runContentCheckCommand(const std::string& path);
