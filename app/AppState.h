// The application's state flags in one place: what the main loop, the mode switch and the main window's
// input handling tell each other. app/ owns them; the layers below learn of them through their seams.
#pragma once

#include <cstdint>

class CDieBody;

// One gesture of the mouse: from the press of the first button until every button is up again. Whether it
// is a drag is the cursor's dragging flag (the cursor shows it); the rest is kept here.
struct SMouseGesture
{
    // The press message that began it; 0 while every button is up.
    uint32_t button = 0;
    // Ended early (another button went down, Escape, its holder went away): nothing more comes of it, no
    // drag, drop, click or window move, until every button is up.
    bool cancelled = false;
};

struct SAppState
{
    // The main loop and the mode switch.
    bool quitRequested = false;
    bool reloadRulesetPending = false;
    bool reloadDataPending = false;
    bool modeSwitchInProgress = false;
    // Set for the whole of any mode switch: input is dropped and a close request waits for its end.
    bool contentLoading = false;
    bool closeDeferred = false;
    bool resizePending = false;
    // The campaign's save on the way out failed: the program ends with a failure status.
    bool exitSaveFailed = false;
    // The main window's input handling.
    bool diceInHand = false;
    bool diceOverTray = false;
    SMouseGesture mouseGesture;
    bool windowMaximized = false;
    // The main window was placed with the frame its window manager drew (never set without one; cleared
    // when the borderless maximized state ends, so that the frame that comes back is fitted too).
    bool mainWindowFramed = false;
    bool gesturesAvailable = false;
    bool userTyping = false;
    bool userIdle = false;
    // The die whose radial menu is open; null otherwise.
    CDieBody* diceMenuDie = nullptr;
    bool inFileDrop = false;
    bool updateImageFoldersRequested = false;
    // A maximize command came during a mode switch; it is posted again when the switch ends.
    bool maximizeDeferredBySwitch = false;
    // The kind of the last size message that came during a mode switch, -1 for none.
    int sizeDeferredBySwitch = -1;
};

extern SAppState gAppState;
