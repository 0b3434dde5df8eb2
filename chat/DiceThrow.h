// Dice thrown from scripts (Comm.throwDice and the chat window's throwDice): the arguments are checked
// here; the throw itself belongs to the three-dimensional dice tray.
#pragma once

struct lua_State;

// The body of both script functions; kScriptFault after recording the script error.
int throwDiceFromScript(lua_State* L);
