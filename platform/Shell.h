// Hands a link or a folder to the desktop (xdg-open), started with an argument vector, never a shell.
#pragma once

#include <string>

namespace qmplat
{
// Opens an "http://" or "https://" link, or a folder that exists. Anything else is refused.
// The name is 8-bit text and is converted to UTF-8. Returns whether the opener was started.
bool openWithDesktop(const std::string& target);

// Tests install a replacement that records what would be opened (null restores xdg-open).
using ShellOpener = bool (*)(const std::string& utf8Target);
ShellOpener setShellOpener(ShellOpener opener);

// Collects finished helper processes so that none stays a zombie; called once per main-loop pass.
void reapChildProcesses();
} // namespace qmplat
