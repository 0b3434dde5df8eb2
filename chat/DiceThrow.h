// Dice thrown from scripts (Comm.throwDice and the chat window's throwDice): the arguments are checked,
// a drag data is made of them, and the dice scene throws it as a mouse would.
#pragma once

#include <memory>

struct lua_State;

class CDragDropToken;

// The body of both script functions; kScriptFault after recording the script error.
int throwDiceFromScript(lua_State* L);
// Throws the dice of the drag data into the chat window's part of the tray and sends them to the others.
// While a session's dice scene is being built the throw waits for it.
void throwDiceToken(std::unique_ptr<CDragDropToken> data);
// The scene was built: the throws that waited for it are thrown. forgetWaitingDice drops them (the scene,
// and the scripts their data may refer to, go).
void throwWaitingDice();
void forgetWaitingDice();
// While the chat window handles a drop, a throw started by its scripts aims from the mouse's last place in
// the tray and lands at the drop point.
void beginChatDropThrow(int dropX, int dropY);
void endChatDropThrow();
