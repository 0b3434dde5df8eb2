// Message boxes. Every dialog the program shows goes through one replaceable handler, so tests and
// scripted runs can answer them without a person; the default handler shows an SDL message box.
#pragma once

#include <functional>
#include <string>

struct SDL_Window;

namespace qmplat
{
// Button sets and icons, combinable as in the system's message box flags.
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbOkCancel = 0x1;
inline constexpr unsigned kMbYesNoCancel = 0x3;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbButtonMask = 0xf;
inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr unsigned kMbIconInformation = 0x40;
inline constexpr unsigned kMbIconMask = 0xf0;

// Answers.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// text and caption are 8-bit (code page 1252). Returns one of the answers.
using DialogHandler = int (*)(const std::string& text, const std::string& caption, unsigned flags);

// Installs a handler (null restores the SDL one); returns the previous handler.
DialogHandler setDialogHandler(DialogHandler handler);

// Shows a message box owned by a window (or none) and returns the answer. A scripted run answers from
// the environment variable QM_DIALOG_ANSWERS ("ok,cancel,..." in order) and prints each dialog to the
// error output instead. Without a display the
// box cannot be shown: the answer is then Cancel when the buttons offer it, else No, else OK.
int showMessageBox(SDL_Window* owner, const std::string& text, const std::string& caption, unsigned flags);
// The text with each line longer than `columns` characters broken at its last blank (or, in a path
// without one, after its last "/") before the limit, the rest indented as the line was: a message box
// draws every line whole on one row, as wide as it needs, and a long one would leave the screen.
std::string wrapMessageText(const std::string& text, size_t columns);
// Runs show on a thread of its own and waits for its answer; a termination request (SIGTERM) ends the
// wait at once with `abandoned`, leaving the thread to end with the process.
int waitForDialogAnswer(std::function<int()> show, int abandoned);
} // namespace qmplat
