// Process-wide settings read at start-up and used across the system.
#pragma once

#include <string>

// The data directory with "/" separators and a trailing "/"; empty until start-up has read it.
extern std::string gDataDir;
// The program directory (where "launcher.pak" lies), same form.
extern std::string gProgramDir;
// Client pixels per UI unit ("ScaleUI" percent / 100).
extern float gUiScale;
// The game port (default 1802, command-line "p").
extern int gGamePort;
