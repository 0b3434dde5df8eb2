// The settings read at start-up (data directory, program directory, interface scale), the command
// line, and the saved placement of the main window.
#pragma once

#include <string>

// Command-line "f": full-screen device and a borderless maximized window.
extern bool gFullScreenOption;
// Command-line "r": every frame redraws the whole window; tokens are hit anywhere in their rectangle.
extern bool gFullRedrawOption;

// Data directory ("DataDir", else $XDG_DATA_HOME/quillmoor/, created), program directory, deletion of
// the previous "console.log", interface scale ("ScaleUI" percent), the time limit of a call into scripts
// ("ScriptTimeLimit" seconds), the web services' address ("WebServiceAddress") and the launcher's
// connection history.
void loadStartupSettings();
// Whether the data directory is the one the "DataDir" setting names (else it is the XDG data folder's).
bool dataDirFromSetting();
// Tokens separated by blanks, with "CommandLineParameters" appended; "p<port>", "f", "r", "c".
void parseCommandLine(const std::string& commandLine);

// Places the main window as it was saved ("WindowPos", "WindowFullScreen"); once, after the launcher loaded.
void restoreWindowPlacement();
// Places the window again at the rectangle restoreWindowPlacement restored, now with the frame the window
// manager drew (the saved rectangle holds it); false when no rectangle was restored. Once.
bool placeRestoredWindowWithFrame();
// Saves the main window's rectangle and its borderless maximized state; when the main window is destroyed.
void saveWindowPlacement();

// The folder of the running executable, with a trailing "/".
std::string getExecutableDir();
