// The three-dimensional dice as the main loop, the window procedure and the desktop see them: the scene of
// a game session, its input, its drawing and the menu of a die lying on the desktop.
#pragma once

class IDiceRenderer;

void installDiceServices();
// Creates the dice scene of a game session (once; nothing outside a session) and destroys it at its end.
void createDiceScene();
void destroyDiceScene();
// The session ends: the dice colour its scripts chose goes with it (a reload keeps it for the next scene).
void forgetChosenDiceColour();
// How the scene draws; none leaves the dice undrawn while the simulation runs.
void setDiceRenderer(IDiceRenderer* renderer);
