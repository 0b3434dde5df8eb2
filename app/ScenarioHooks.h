// Hooks that let scenario tests drive the real program: a test launcher folder run in place of the
// launcher archive's scripts, the content check that parses content without opening a session, and the
// main loop's wake-up count. Each is inert unless its environment variable or switch is given.
#pragma once

#include <string>

// With QM_TEST_LAUNCHER naming a folder: loads the "script" elements of its "base.xml" (each a package
// whose "file" lies in that folder) with a Launcher package that offers exit, then runs their onInit.
void runTestLauncher();
// The test launcher's Launcher package (only exit); publishes nothing unless QM_TEST_LAUNCHER is set.
void publishTestLauncherPackage();

// Counted once per pass of the main loop; reported at exit on the error output when QM_LOOP_STATS is set
// as "Main loop: <wake-ups> wake-ups in <ms> ms".
void noteMainLoopWakeUp();
void reportMainLoopWakeUps();

// "quillmoor --check-content <folder or archive>": reads the data directory from the settings, checks
// the content and returns the exit status (0 clean, 1 problems found, 2 nothing to check).
int runContentCheckCommand(const std::string& path);
