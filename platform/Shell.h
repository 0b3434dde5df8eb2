// Hands a link or a folder to the desktop (xdg-open), started with an argument vector, never a shell.
#pragma once

#include <string>

namespace qmplat
{
enum class EDesktopOpen
{
    Started,
    // Not a link, a folder or the program's own file.
    Refused,
    // The opener could not be started (no xdg-open on this system): logged with what to open by hand.
    NoOpener,
};

// Opens an "http://" or "https://" link, a folder that exists, or a file that the program itself wrote
// and named with allowOpeningOwnFile (while it is still that file). Anything else is refused.
// The name is 8-bit text and is converted to UTF-8. An opener that was started but could not open the
// target is logged when it ends.
EDesktopOpen openWithDesktop(const std::string& target);

// Whether the text is an "http://" or "https://" link; the scheme in any letter case, as links are typed.
bool isWebLink(const std::string& target);

// Where the opener (xdg-open) lies on the PATH the program would start it from; empty when there is none.
std::string findDesktopOpener();

// Marks a regular file the program has just written as one the desktop may open. A later file at the
// same path (replaced, or a link put there) is not the one marked.
void allowOpeningOwnFile(const std::string& path);

// Tests install a replacement that records what would be opened (null restores xdg-open).
using ShellOpener = bool (*)(const std::string& utf8Target);
ShellOpener setShellOpener(ShellOpener opener);

// Collects finished helper processes so that none stays a zombie; called once per main-loop pass.
void reapChildProcesses();
} // namespace qmplat
