// Process-wide settings read at start-up and used across the system.
#pragma once

#include <string>

// The data directory with "/" separators and a trailing "/"; empty until start-up has read it.
extern std::string gDataDir;
// False when start-up found that nothing can be written into the data directory.
extern bool gDataDirWritable;
// The program directory (where "launcher.pak" lies), same form.
extern std::string gProgramDir;
// Client pixels per UI unit, the scale the interface is drawn at: the chosen "ScaleUI" percent / 100, or
// less while the launcher shows on a screen too small for it at the chosen scale.
extern float gUiScale;
// The whole UI units a span of client pixels holds at gUiScale, and the fewest client pixels that hold a
// number of units. The scale is a float: 960 / 1.2f falls a hair short of 800, and a window at its least
// size would otherwise lay its interface out a unit short of what it was sized for. Every conversion of a
// client pixel position or span into UI units goes through uiUnitsInPixels (a point in pixels is in the
// unit its distance from the client's corner reaches). A negative span gives the same count negated: a
// position left of or above the client is truncated toward zero.
int uiUnitsInPixels(int pixels);
int pixelsForUiUnits(int units);
// The game port (default 1802, command-line "p").
extern int gGamePort;
