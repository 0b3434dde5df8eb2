// The sandbox's own versions of the Lua 5.1 library functions whose work a script can make as large as its
// memory allows (table.sort, table.concat, table.foreach, table.foreachi, table.maxn, string.upper,
// string.lower, string.reverse, os.date), and bounds on string.format's quoting and on tonumber. Lua's own
// do that work inside one C call that neither the time limit nor a close can stop; these answer as Lua's do
// and stop when the script's time is up.
#pragma once

struct lua_State;

// Puts them in place of Lua's own in the globals' table, string and os tables.
void installScriptLibraryFunctions(lua_State* L);
