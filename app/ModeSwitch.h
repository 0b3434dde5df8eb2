// Moving between the launcher and a game session, reloading the ruleset or the data, and leaving: one
// switch that the main loop runs between two passes, with the loading screen shown meanwhile, and the
// ruleset load and unload steps it is made of.
#pragma once

enum EModeSwitchKind
{
    kModeSwitchStart = 0,
    kModeSwitchReload = 1,
    kModeSwitchExit = 2,
};

// Empties the console's list and sets (or clears) the two pending reload flags.
void requestReload(bool reloadRuleset, bool reloadData);
void switchMode(EModeSwitchKind kind, bool reloadRuleset, bool reloadData);
// Creates the script state and loads the session's ruleset (the launcher's content in the launcher) with
// its extensions. False when the ruleset failed (in a session the next pass returns to the launcher).
bool loadActiveRuleset();
// Whether the content loaded last is a session's ruleset (the net mode was set when it loaded); false for
// the launcher, even when the launcher starts a session from its own start-up.
bool sessionRulesetLoaded();
// Tears down everything the ruleset made and closes the script state.
void unloadRuleset();
// Frees the data the last mode read (the databases with their images and tokens, the local user's own
// characters, the token pictures) while everything they call on the way is still there: the end of the
// process leaves nothing for the static destructors to tear down.
void releaseLoadedData();
// One frame of the loading screen.
void drawLoadingScreen();
// Host: the campaign's temporary mask and drawing layers are deleted.
void deleteTemporaryLayerFiles();
// What the exit saves, saved without closing anything and without the display (it is gone): the places
// of the open windows, the hot keys, the campaign with its state files and the chat log; then the players
// are told the session ended. False when the campaign could not be saved, or not safely (content was being
// loaded or torn down).
bool saveWithoutTheDisplay();
