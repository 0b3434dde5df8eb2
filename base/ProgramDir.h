// Where the program's own files (the launcher archive, the shipped rulesets) are looked for: beside the
// executable, in the installed share folder, or in the start folder.
#pragma once

#include <string>

// The program directory, with "/" separators and a trailing "/": executableDir when it holds "launcher.pak",
// else "../share/quillmoor/" beside executableDir (resolved, so an executable in "/usr/bin/" gives
// "/usr/share/quillmoor/") when that does, else currentDir when it does. The start folder comes last: it
// may be any folder (a shared /tmp), and an archive planted there must not run its scripts in place of
// the installed launcher. When none holds it, the share folder (or, with an empty executableDir, which is
// not known, currentDir).
std::string findProgramDir(const std::string& currentDir, const std::string& executableDir);
