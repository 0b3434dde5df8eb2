// What the main window's input handling hands to the chat and the three-dimensional dice. app/ installs
// the implementation; without the dice subsystem there is no dice scene and no chat entry box.
#pragma once

#include "base/Seam.h"
#include "windows/MouseTarget.h"

#include <string>

class CDieBody;
class CRadialMenu;
class IDragDropData;

// What the mouse does to the dice scene (CScene::handleMouseAction).
enum class EDiceMouseAction
{
    PickUp = 0,
    Release = 1,
    Throw = 2,
    Cancel = 4,
};

class IDiceInput
{
public:
    virtual ~IDiceInput() = default;
    // A dice scene exists.
    virtual bool hasScene() = 0;
    // CScene::handleMouseAction; for a pick-up, true when a die was taken.
    virtual bool handleMouseAction(UiPoint point, EDiceMouseAction action, IDragDropData* data) = 0;
    // CScene::findDieAtPoint; null when no die lies there.
    virtual CDieBody* findDieAtPoint(UiPoint point) = 0;
    // The dice menu of a die and its commands (desktop commands of the main window).
    virtual CRadialMenu* buildDiceRadialMenu(CDieBody* die) = 0;
    virtual void runDiceMenuCommand(CDieBody* die, int command) = 0;
    // Puts the dice held by the scene into the cursor's drag data.
    virtual void pickUpTrayDice() = 0;
    // The dice landing area kept by the chat window (UI units; empty when none).
    virtual RECT landingArea() = 0;
    // The chat entry box's rectangle (empty when none).
    virtual RECT chatEntryRect() = 0;
    // Moves the tray's drag point (the held dice follow it) and adds one die there (CScene::addDieAtPoint).
    virtual void setTrayDragPoint(UiPoint point) = 0;
    virtual void addDieAtPoint(UiPoint point, const std::string& dieName, uint32_t colour) = 0;
    // The chat lighting fade, run by the 30 ms timer.
    virtual void updateLighting() = 0;
};

inline CSeam<IDiceInput>& diceInputSeam()
{
    static CSeam<IDiceInput> seam;
    return seam;
}
