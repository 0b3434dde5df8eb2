// Compiling a script without running it, for checks of content before it is loaded.
#pragma once

#include <string>

// True when the text compiles as a chunk; otherwise false with Lua's message (chunk name and line) in
// error. Precompiled chunks are refused as loading refuses them.
bool checkScriptSyntax(const std::string& text, const std::string& chunkName, std::string& error);
