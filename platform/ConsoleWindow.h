// The console: a second, small top-level window that lists log lines in their colours, with a
// "Copy to Clipboard" command bar. It draws itself in software (SDL window surface and FreeType), so
// it works whatever state the main window's graphics are in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

namespace qmplat
{
struct SMessage;

// Commands the console window reports from its input.
inline constexpr int kConsoleCommandNone = 0;
inline constexpr int kConsoleCommandCancel = 2;
inline constexpr int kConsoleCommandCopy = 106;

// Shows the console window (caption 8-bit) when it is closed, made the first time; false when it cannot be
// made.
bool openConsoleWindow(const std::string& caption);
// Hides it; it is kept for the next time.
void closeConsoleWindow();
// Destroys it, before the video system ends.
void releaseConsoleWindow();
bool isConsoleWindowOpen();
SDL_Window* getConsoleWindow();
// Brings it above the other windows.
void raiseConsoleWindow();

// The lines an open console keeps: past them the oldest go (the log file keeps every line), so that a
// console left open through a long session does not grow with it.
inline constexpr size_t kMaxConsoleLines = 5000;

// Appends a line (colour 0x00BBGGRR) and selects it, which scrolls the list to it.
void addConsoleLine(const std::string& text, uint32_t colorRef);
void clearConsoleLines();
const std::vector<std::string>& getConsoleLines();

// Handles one message addressed to the console window and returns the command it asks for.
int handleConsoleMessage(const SMessage& message);
// Redraws the window when its content changed.
void updateConsoleWindow();
} // namespace qmplat
