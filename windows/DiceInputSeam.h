// What the main window's input handling hands to the chat and the three-dimensional dice. The chat and
// dice subsystem installs these entries; empty entries mean "no dice scene, no chat entry box".
#pragma once

#include "windows/MouseTarget.h"

#include <functional>

class CRadialMenu;
class IDragDropData;

struct SDiceInputSeam
{
    // A dice scene exists.
    std::function<bool()> hasScene;
    // CScene::handleMouseAction: 0 pick up (true when a die was taken), 1 release, 2 throw, 4 cancel.
    std::function<bool(UiPoint point, int action, IDragDropData* data)> handleMouseAction;
    // CScene::findDieAtPoint; null when no die lies there.
    std::function<void*(UiPoint point)> findDieAtPoint;
    // The dice menu of a die and its commands (desktop commands of the main window).
    std::function<CRadialMenu*(void* die)> buildDiceRadialMenu;
    std::function<void(void* die, int command)> runDiceMenuCommand;
    // Puts the dice held by the scene into the cursor's drag data.
    std::function<void()> pickUpTrayDice;
    // The dice landing area kept by the chat window (UI units; empty when none).
    std::function<RECT()> landingArea;
    // The chat entry box's rectangle (empty when none).
    std::function<RECT()> chatEntryRect;
    // Moves the tray's drag point (the held dice follow it) and adds one die there (CScene::addDieAtPoint).
    std::function<void(UiPoint point)> setTrayDragPoint;
    std::function<void(UiPoint point, void* shape, uint32_t colour)> addDieAtPoint;
    // The chat lighting fade, run by the 30 ms timer.
    std::function<void()> updateLighting;
};

inline SDiceInputSeam& diceInputSeam()
{
    static SDiceInputSeam seam;
    return seam;
}
