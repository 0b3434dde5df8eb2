// Lua 5.1's string patterns (string.find, match, gmatch, gsub) on a matcher of our own. Lua's own runs a
// whole match inside one C call that neither the time limit nor a close can stop, and a pattern of a few
// dozen optional items backtracks for hours: ours counts its steps and gives up when the script's time is
// up, as a loop of Lua code does.
#pragma once

struct lua_State;

// With the string table on top of the stack: puts ours in place of its find, match, gmatch, gsub and
// gfind (Lua 5.1's old name of gmatch).
void installScriptPatternFunctions(lua_State* L);
