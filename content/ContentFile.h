// Reading a file of a content package (a ruleset or an extension) from its folder in the data directory.
#pragma once

#include <string>

// Reads fileName from the folder packageName under gDataDir + rootFolder (e.g. "rulesets/"); both names
// come from outside and must stay inside that folder. The file name is matched ignoring case. False,
// with text untouched, when a name is unsafe or the file cannot be read.
bool readContentPackageFile(const std::string& rootFolder, const std::string& packageName,
                            const std::string& fileName, std::string& text);
