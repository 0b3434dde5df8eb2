// Moving between the launcher and a game session, reloading, and leaving: one switch that the main
// loop runs between two passes. This is its start and exit frame; the loading and teardown of
// rulesets, data and sessions join it as their subsystems arrive.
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
