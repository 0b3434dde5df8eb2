/*
 * Carries out what the user does to the desktop as a whole and prepares it for a session. The
 * program's radial menu holds only command numbers, and runProgramMenuCommand acts on the one that
 * is chosen. Both share gDiceArrangeLocked: the menu reads it to pick an entry, the command flips
 * it. Drops go to the tokens first and then open record windows, and screenshots look for an
 * unused file name. setupInterface reports missing fonts and icons, sets up the desktop, posts the
 * notices and gives the chat entry the focus.
 */
#include "app/DesktopCommands.h"

#include "app/AppState.h"
#include "app/Application.h"
#include "app/HostNotice.h"
#include "app/ModeSwitch.h"
#include "app/TokenFloaterInstall.h"
#include "base/Globals.h"
#include "base/Log.h"
#include "base/Session.h"
#include "base/Util.h"
#include "chat/ChatWindow.h"
#include "chat/DiceSceneSeam.h"
#include "chat/DieBox.h"
#include "chat/PollBox.h"
#include "content/AssetManager.h"
#include "content/DieShape.h"
#include "content/ExtensionManager.h"
#include "content/RulesetManager.h"
#include "platform/Messages.h"
#include "protocol/NetManager.h"
#include "render/DXCore.h"
#include "render/ResourceTable.h"
#include "windows/DragDataSeam.h"
#include "windows/KeyboardFocus.h"
#include "windows/MouseTarget.h"
#include "windows/RadialMenu.h"
#include "windows/WindowInstance.h"
#include "windows/WindowStack.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

// Change it through runProgramMenuCommand, which also passes the new value to every registered die
// shape; setting it alone would leave the shapes and the menu in disagreement.
bool gDiceArrangeLocked = false;

namespace
{
std::string label(const char* key, const char* fallback)
{
    return gAssetManager.getStringResourceOr(key, fallback);
}

std::string icon(const char* first, const char* second)
{
    return gAssetManager.pickExistingIcon(first, second, nullptr);
}
} // namespace

// Returns null while the session has no net mode, so the caller must test for it. The menu is a
// snapshot: the maximized state and the dice lock are read once, during building, so a menu kept
// across a change would offer the wrong entry.
CRadialMenu* buildProgramRadialMenu()
{
    if (gSession.getNetMode() == kNetModeNone)
        return nullptr;
    auto* menu = new CRadialMenu();
    CRadialMenu* close = menu->addSubmenu(kRadialUp, icon("closeprogrammenu", "closeprogram"),
                                          label("closeprogrammenu", "Exit Program"), true);
    if (close)
    {
        close->setItem(kRadialUp, icon("return", "rotateccw"), kProgramReturnToLauncher,
                       label("closereturn", "Return to Launcher"), 0, true);
        close->setItem(kRadialUpRight, "closeprogram", kProgramExit, label("closeprogram", "Exit Program"), 0,
                       true);
    }
    if (gAppState.windowMaximized)
        menu->setItem(kRadialRight, "restorewindow", kProgramRestore,
                      label("desktoprestore", "Restore Window"), 0, true);
    else
        menu->setItem(kRadialRight, "maximizewindow", kProgramMaximize,
                      label("desktopmaximize", "Maximize Window"), 0, true);
    // Both entries carry the same command, which toggles the lock; only the icon and the label
    // differ.
    if (!gDiceArrangeLocked)
        menu->setItem(kRadialDownLeft, "lockdice", kProgramLockDice,
                      label("dicelock", "Set Arrange Position"), 0, true);
    else
        menu->setItem(kRadialDownLeft, "unlockdice", kProgramLockDice,
                      label("diceunlock", "Default Arrange Position"), 0, true);
    menu->setItem(kRadialLeft, "arrangedice", kProgramArrangeDice, label("dicearrange", "Arrange Dice"), 0,
                  true);
    return menu;
}

void runProgramMenuCommand(int itemId)
{
    switch (itemId)
    {
    // Through the window procedure, as the window's own buttons go: it saves the placement on closing and
    // makes a maximized window borderless.
    case kProgramExit:
        if (gMainWindow)
            qmplat::postMessage(gMainWindow, qmplat::kWmClose, 0, 0);
        break;
    case kProgramRestore:
        if (gMainWindow)
            qmplat::postMessage(gMainWindow, qmplat::kWmSysCommand, qmplat::kScRestore, 0);
        break;
    case kProgramMaximize:
        if (gMainWindow)
            qmplat::postMessage(gMainWindow, qmplat::kWmSysCommand, qmplat::kScMaximize, 0);
        break;
    case kProgramArrangeDice:
        diceSceneSeam()->returnAllDiceToRest();
        break;
    case kProgramLockDice:
        // Flipped first, because the loop below hands the new value to each shape.
        gDiceArrangeLocked = !gDiceArrangeLocked;
        for (const std::string& name : gAssetManager.getDieShapeNames())
        {
            if (CDieShape* shape = gAssetManager.findDieShape(name))
                shape->linkToTrayDie(gDiceArrangeLocked);
        }
        break;
    case kProgramReturnToLauncher:
        gSessionState = 5;
        requestReload(true, true);
        break;
    default:
        break;
    }
}

// A token drop is tried first and ends the work when it is taken. Otherwise only a shortcut that
// yields a class and a record has an effect; other data is ignored.
void dropOnDesktop(UiPoint point, IDragDropData* data)
{
    if (dropTokenOnDesktop(point, data))
        return;
    std::string className;
    std::string recordPath;
    if (!data || !data->isType("shortcut") || !data->getShortcut(className, recordPath))
        return;
    CWindowInstance* window = gWindowStack.openWindowByPath(className, recordPath, true);
    if (!window)
        return;
    const RECT& r = window->m_rect;
    // Moves the window by the distance from its centre to the drop point: with its left edge at
    // 100 and a width of 200 the centre is at 200, so a drop at x = 500 moves it by 300.
    window->move(point.x - (r.left + rectWidth(r) / 2), point.y - (r.top + rectHeight(r) / 2), true);
}

// Pads to at least four digits and cuts nothing off: 7 gives 0007 and 12345 gives 12345.
std::string formatZeroPadded4(int number)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%04d", number);
    return text;
}

// Returns the path that was written, or an empty string. On failure save must return false with
// errno set by that failure, because errno decides whether the next number is tried; a stale
// EEXIST would keep the search going.
std::string saveUnderFreeScreenshotName(const std::function<bool(const std::string& path)>& save)
{
    for (int n = 1; n > 0; ++n)
    {
        const std::string path = gDataDir + "screenshot" + formatZeroPadded4(n) + ".png";
        // lstat does not follow links, so a link whose target is missing still counts as a taken
        // name.
        struct stat existing;
        if (lstat(path.c_str(), &existing) == 0)
            continue;
        if (save(path))
            return path;
        // Another shot took the name meanwhile: on to the next one; any other failure ends the search.
        if (errno != EEXIST)
            return std::string();
    }
    return std::string();
}

std::string takeScreenshot()
{
    return saveUnderFreeScreenshotName([](const std::string& path)
                                       { return gDXCore.saveBackBufferPng(path, ESaveMode::NewNameOnly); });
}

void setupInterface()
{
    // An older ruleset, or a session with none loaded, skips only these checks; the rest of the
    // setup runs for it too.
    if (sessionRulesetLoaded() && gSession.getRulesetVersion() >= 3000)
    {
        // A finding is only logged and the setup goes on, so one run lists everything these checks
        // find missing. The lines are errors, the level at which CConsoleLogDisplay opens the
        // console by itself.
        auto missing = [](const std::string& text) { logMessage(text, kLogRuleset, kLogError); };
        auto checkFont = [&missing](const std::string& name, const char* what)
        {
            if (!gResourceTable.findFont(name))
                missing(std::string("desktop: Could not find ") + what + " (" + name + ")");
        };
        auto checkIcon = [&missing](const std::string& name, const char* what)
        {
            if (!gResourceTable.findIcon(name))
                missing(std::string("desktop: Could not find ") + what + " (" + name + ")");
        };
        if (!gResourceTable.findFont("draglabel"))
            missing("mouse: Could not find drag font (draglabel)");
        // A ruleset without a tooltip definition names no font, and shows no tooltips: nothing to find.
        if (!getTooltipStyle().fontName.empty())
            checkFont(getTooltipStyle().fontName, "tooltip font");
        if (!gResourceTable.findIcon("menuhub"))
            missing("radial: Could not find icon (menuhub)");
        if (!gResourceTable.findIcon("menuback"))
            missing("radial: Could not find icon (menuback)");
        checkFont(gDieBoxLayout.modifierFontName, "die modifier font");
        checkFont(gDieBoxLayout.totalFontName, "die sum font");
        checkFont(gDieBoxLayout.resultFontName, "die result font");
        checkIcon(gPollBoxLayout.emptyIconName, "poll empty icon");
        checkIcon(gPollBoxLayout.positiveIconName, "poll positive icon");
        for (const std::string& die : gAssetManager.getDieShapeNames())
        {
            const CDieShape* shape = gAssetManager.findDieShape(die);
            if (shape && !gResourceTable.findIcon(shape->iconName()))
                missing("desktop: Could not find die shape icon (" + shape->iconName() + ") for die (" + die +
                        ")");
        }
        // The category selection icons were looked up and reported when the content loaded.
        if (!gResourceTable.findFont("modcollectorlabel"))
            missing("imagecontrol: Could not find distance font (modcollectorlabel)");
    }
    gWindowStack.initDesktop();
    // The host's own chat shows what its players are shown when they join.
    if (gSession.isHosting())
    {
        CRulesetManager::deliverAnnouncements("");
        CExtensionManager::deliverAnnouncements("");
        // An empty notice means there is nothing to tell, and the test keeps a blank line out of
        // the chat.
        const std::string notice = joinAddressNotice();
        if (!notice.empty())
            addSystemMessage(notice);
    }
    else if (const std::string joined = joinedGameNotice(); !joined.empty())
        addSystemMessage(joined);
    // Done last, for host and player alike, so that none of the steps above can take the focus
    // away again.
    focusChatEntryBox();
}
