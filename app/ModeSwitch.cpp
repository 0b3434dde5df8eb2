#include "app/ModeSwitch.h"

#include "app/Application.h"
#include "app/Console.h"
#include "app/Settings.h"
#include "base/Log.h"
#include "windows/WindowStack.h"

void requestReload(bool reloadRuleset, bool reloadData)
{
    clearConsole();
    gAppState.reloadRulesetPending = reloadRuleset;
    gAppState.reloadDataPending = reloadData;
}

void switchMode(EModeSwitchKind kind, bool reloadRuleset, bool reloadData)
{
    switch (kind)
    {
    case kModeSwitchStart:
        restoreWindowPlacement();
        logMessage("Quillmoor starting", kLogRuntime, kLogNotice);
        break;
    case kModeSwitchReload:
        (void)reloadRuleset;
        (void)reloadData;
        gAppState.modeSwitchInProgress = true;
        invalidateMainWindow();
        gAppState.modeSwitchInProgress = false;
        break;
    case kModeSwitchExit:
        logMessage("Quillmoor exiting", kLogRuntime, kLogNotice);
        gWindowStack.closeAllWindows();
        break;
    }
}
