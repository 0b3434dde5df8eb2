// The one gate for file names that come from outside the program (network messages, peers' files,
// archive entries, script arguments, database values): they may only name something below a base folder.
#pragma once

#include <string>

// Turns "\" into "/", drops "." components and repeated separators. Returns false for a name that
// is empty, absolute ("/x", "C:x", "\\server"), holds a NUL byte or a ".." component.
bool normaliseRelativePath(const std::string& name, std::string& out);

// base + the normalised name. base is a folder with or without a trailing "/". On refusal logs
// "Refused unsafe path (name)" under the given log category and returns false.
bool joinSafePath(const std::string& base, const std::string& name, std::string& out, int logCategory = 0);

// Content written on Windows names files in any letter case. Returns base + name when that exists;
// otherwise the first case-insensitive match of each component in turn; otherwise base + name as given.
// The name must already be normalised.
std::string resolvePathIgnoringCase(const std::string& base, const std::string& name);

// For file names that scripts give (clients run the host's scripts): base + the name, where the name is
// relative (normalised as above) or an absolute path inside base without ".." components. Links are
// followed: the existing part of the result must still lie inside base, and a final link that leads
// nowhere is refused. On refusal logs "Refused unsafe path (name)" under the given log category and
// returns false.
bool resolvePathInsideFolder(const std::string& base, const std::string& name, std::string& out,
                             int logCategory = 0);
