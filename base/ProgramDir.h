// Where the program's own files (the launcher archive, the shipped rulesets) are looked for: beside the
// start folder, beside the executable, or in the installed share folder.
#pragma once

#include <string>

// The program directory, with "/" separators and a trailing "/": currentDir when it holds "launcher.pak",
// else executableDir when it does, else "../share/quillmoor/" beside executableDir (resolved, so an
// executable in "/usr/bin/" gives "/usr/share/quillmoor/"). An empty executableDir (not known) gives
// currentDir.
std::string findProgramDir(const std::string& currentDir, const std::string& executableDir);
