// Checks a ruleset, extension or launcher (a folder or an archive) without loading it: every XML file
// is parsed, every Lua file and inline script is compiled, and every script element's file must exist.
// Each problem is logged as one line; nothing of the content is run.
#pragma once

#include <string>

struct SContentCheckResult
{
    int files = 0;
    int problems = 0;
};

// False when the path is neither a folder nor a readable archive (logged); the counts are filled in
// either way.
bool checkContent(const std::string& path, SContentCheckResult& result);
