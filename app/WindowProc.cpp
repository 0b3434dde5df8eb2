#include "app/WindowProc.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/TestTrace.h"
#include "network/UserStateSeam.h"
#include "platform/Messages.h"
#include "protocol/NetManager.h"
#include "windows/Cursor.h"
#include "windows/DesktopInputSeam.h"
#include "windows/DiceInputSeam.h"
#include "windows/DragDataSeam.h"
#include "windows/KeyboardFocus.h"
#include "windows/MouseTargetHost.h"
#include "windows/RadialMenu.h"

#include <bit>
#include <cstdio>
#include <exception>
#include <memory>

namespace
{
std::unique_ptr<CRadialMenu> gRadialMenu;
UiPoint gRadialMenuCenter;

// Who built the open radial menu, and so what its choice runs. A menu built for a target or a die runs
// only that target's or die's commands: when they are gone, its choice does nothing.
enum class EMenuOwner
{
    kProgram,
    kTarget,
    kDie,
};
EMenuOwner gRadialMenuOwner = EMenuOwner::kProgram;

IMainWindowServices* services()
{
    return mainWindowServicesSeam().get();
}

bool modeSwitchInProgress()
{
    return services()->isModeSwitchInProgress();
}

void setResizePending()
{
    services()->setResizePending();
}

bool keyDown(uint32_t virtualKey)
{
    return hostKeyDown(virtualKey);
}

bool isNetworkedSession()
{
    return gSession.getNetMode() == kNetModeHost || gSession.getNetMode() == kNetModeClient ||
           gSession.getNetMode() == kNetModeClientJoin;
}

void setUserState(EUserState state)
{
    userStateSeam()->setLocalUserState(state);
}

bool chatEntryHasFocus()
{
    IKeyboardFocusTarget* chat = getChatEntryBoxFocusTarget();
    return chat && getKeyboardFocusTarget() == chat;
}

void invalidateModifierLabels()
{
    for (const RECT& area : {desktopInputSeam()->hotKeyBarRect(), diceInputSeam()->chatEntryRect()})
    {
        if (!isRectEmpty(area))
            hostInvalidateRect(area);
    }
}

bool hasDiceScene()
{
    return diceInputSeam()->hasScene();
}

bool sceneMouseAction(UiPoint point, EDiceMouseAction action, IDragDropData* data)
{
    return diceInputSeam()->handleMouseAction(point, action, data);
}

// Focus for a key: the focus target, else the chat entry box; null when there is neither.
IKeyboardFocusTarget* keyTarget()
{
    if (!getKeyboardFocusTarget())
        focusChatEntryBox();
    return getKeyboardFocusTarget();
}

void putDiceBack();

constexpr uint32_t kButtonFlags =
    qmplat::kMkLButton | qmplat::kMkRButton | qmplat::kMkMButton | qmplat::kMkXButton1 | qmplat::kMkXButton2;

int buttonsHeld(uint32_t keyFlags)
{
    return std::popcount(keyFlags & kButtonFlags);
}

// Ends the gesture before its release: the target holding it is told and ends what its press started
// (through cancelMouseCapture, which marks the gesture cancelled), and the drag and what it carries end.
void cancelGesture(uint32_t keyFlags)
{
    CMouseCursor& cursor = mouseCursor();
    cancelMouseCapture(keyFlags);
    noteMouseCaptureEnded();
    cursor.clearDragData();
}

// The last button is up: the gesture is over, and what a cancelled one still carried goes.
void endGestureIfAllUp(uint32_t keyFlags)
{
    if (keyFlags & kButtonFlags)
        return;
    CMouseCursor& cursor = mouseCursor();
    if (gAppState.mouseGesture.cancelled)
        cursor.clearDragData();
    cursor.setDragging(false);
    if (!gRadialMenu)
        gCaptureTarget = nullptr;
    gAppState.mouseGesture = {};
}

// Closes an open radial menu without running anything, as Escape does; its owner is let go.
void dismissRadialMenu()
{
    hostKillTimer(kTimerRadialMenu);
    closeRadialMenu();
    gAppState.diceMenuDie = nullptr;
    gCaptureTarget = nullptr;
}

void handleKeyDown(uint32_t virtualKey, uint32_t keyData)
{
    noteUserActivity(false);
    updateTypingState(virtualKey);
    if (virtualKey == qmplat::kVkShift || virtualKey == qmplat::kVkControl || virtualKey == qmplat::kVkMenu)
    {
        mouseCursor().fireModifierEvent(int(virtualKey), true);
        invalidateModifierLabels();
        return;
    }
    if (virtualKey >= qmplat::kVkF1 && virtualKey <= (qmplat::kVkF1 + 11) && !(keyData & kKeyRepeatBit))
    {
        desktopInputSeam()->activateHotKey(int(virtualKey - qmplat::kVkF1));
        return;
    }
    CMouseCursor& cursor = mouseCursor();
    // Escape closes an open radial menu without running anything. A right button still held then counts as
    // a chord, so that its release does not open the menu again.
    if (virtualKey == qmplat::kVkEscape && gRadialMenu)
    {
        dismissRadialMenu();
        if (keyDown(qmplat::kVkRButton))
            cursor.setChord(true);
        return;
    }
    // Dice in hand are a drag as well: Escape ends it and the dice go back where they were taken from.
    if (virtualKey == qmplat::kVkEscape && gAppState.diceInHand)
        putDiceBack();
    if (virtualKey == qmplat::kVkEscape && cursor.isDragging())
        cancelGesture(0);
    if (IKeyboardFocusTarget* target = keyTarget())
        target->onKey(qmplat::kWmKeyDown, virtualKey, (keyData >> 16) & 0xFF);
}

void handleKeyUp(uint32_t virtualKey)
{
    noteUserActivity(false);
    if (virtualKey == qmplat::kVkShift || virtualKey == qmplat::kVkControl || virtualKey == qmplat::kVkMenu)
    {
        mouseCursor().fireModifierEvent(int(virtualKey), false);
        invalidateModifierLabels();
    }
    if (virtualKey == qmplat::kVkSnapshot)
        desktopInputSeam()->takeScreenshot();
}

void handleCharacter(uint32_t character, uint32_t keyData)
{
    noteUserActivity(false);
    updateTypingState(character);
    if (IKeyboardFocusTarget* target = keyTarget())
        target->onKey(qmplat::kWmChar, character, (keyData >> 16) & 0xFF);
}

// Where each press and release went, in client pixels: a test that waits in vain for a click says where
// it landed.
void traceButton(uint32_t message, int64_t lParam)
{
    testTrace("mouse " + std::to_string(message) + " at " + std::to_string(qmplat::pointParamX(lParam)) +
              "," + std::to_string(qmplat::pointParamY(lParam)));
}

void handleMouseButtonDown(uint32_t message, uint32_t keyFlags, int64_t lParam)
{
    traceButton(message, lParam);
    noteUserActivity(false);
    services()->captureMouse(true);
    CMouseCursor& cursor = mouseCursor();
    SMouseGesture& gesture = gAppState.mouseGesture;
    // A press with no other button held begins a gesture, whatever a release that never came left behind:
    // a target still holding a capture (without an open radial menu) hears that its release is lost. A
    // cancelled gesture stays so until every button has been seen going up.
    if (buttonsHeld(keyFlags) <= 1 && !gesture.cancelled)
    {
        if (gCaptureTarget && !gRadialMenu && !gAppState.diceInHand)
            cancelMouseCapture(keyFlags);
        gesture = {message, false};
    }
    if (gAppState.diceInHand)
    {
        if (message == qmplat::kWmRButtonDown && cursor.getDragData())
            cursor.getDragData()->addDie(std::string());
        // Dice in hand are a left drag: any other button (the middle one, 8, 9) cancels it as Escape does.
        // The dice go back, and nothing more comes of the gesture until every button is up.
        else if (message != qmplat::kWmRButtonDown)
        {
            putDiceBack();
            cursor.setChord(true);
            gesture.cancelled = true;
        }
        return;
    }
    if (message == qmplat::kWmRButtonDown && !gRadialMenu)
        hostSetTimer(kTimerRadialMenu, 1000);
    // Any other button pressed during a gesture, the extra ones too, is a chord: its holder hears that what
    // its press began is cancelled. A chord during a drag ends the gesture: nothing more comes of it until
    // every button is up. One on a press that has not become a drag is a press of its own, which goes on to
    // the targets (both buttons on a map draw its quick pointer).
    if (buttonsHeld(keyFlags) >= 2)
    {
        const bool ends = cursor.isDragging() || gesture.cancelled;
        cursor.setChord(true);
        hostKillTimer(kTimerRadialMenu);
        closeRadialMenu();
        cancelGesture(keyFlags);
        cursor.setPressPosition(uint32_t(lParam));
        gesture.cancelled = ends;
    }
    if (gesture.cancelled || gRadialMenu || gCaptureTarget)
        return;
    cursor.setDragging(false);
    cursor.setPressPosition(uint32_t(lParam));
    const UiPoint press = cursor.getPressPosition();
    if (message == qmplat::kWmLButtonDown && hasDiceScene() && !hostModalWindowShown())
    {
        if (sceneMouseAction(press, EDiceMouseAction::PickUp, nullptr))
        {
            gAppState.diceInHand = true;
            diceInputSeam()->pickUpTrayDice();
            cursor.setCursor(kCursorDrag);
            updateMouseHover();
            hideTooltip();
            return;
        }
    }
    walkMouseButton(int(message), keyFlags, press);
}

void releaseDice(uint32_t message, uint32_t keyFlags)
{
    CMouseCursor& cursor = mouseCursor();
    const UiPoint point = cursor.getPosition();
    IDragDropData* data = cursor.getDragData();
    bool noTarget = false;
    const RECT area = diceInputSeam()->landingArea();
    const bool overLanding = rectContains(area, point.x, point.y);
    // The landing area is the chat window, itself a target that refuses dice so that they are thrown here:
    // over it, dice that no target took are thrown; over any other target they return to rest.
    const bool onTarget = findTopLevelMouseTarget(point) != nullptr;
    const bool taken = onTarget && walkDrop(int(message), keyFlags, point, data, true, noTarget);
    if (taken || (onTarget && !overLanding))
        sceneMouseAction(point, EDiceMouseAction::Cancel, cursor.getDragData());
    else if (overLanding)
    {
        if (data && CNetManager::isHost() && (keyFlags & qmplat::kMkControl) && !keyDown(qmplat::kVkMenu))
            data->clearSecret();
        sceneMouseAction(point, EDiceMouseAction::Throw, data);
    }
    else
        sceneMouseAction(point, EDiceMouseAction::Release, data);
    if (IMouseTarget* capture = gCaptureTarget)
        capture->onDrag(int(message), keyFlags, cursor.getPressPosition(), point);
    cursor.clearDragData();
    gCaptureTarget = nullptr;
    gAppState.diceInHand = false;
    gAppState.diceOverTray = false;
    cursor.setDragging(false);
    setCurrentMouseTarget(findTopLevelMouseTarget(point));
    updateMouseHover();
}

void putDiceBack()
{
    CMouseCursor& cursor = mouseCursor();
    sceneMouseAction(cursor.getPosition(), EDiceMouseAction::Cancel, cursor.getDragData());
    cancelMouseCapture(0);
    cursor.clearDragData();
    gCaptureTarget = nullptr;
    gAppState.diceInHand = false;
    gAppState.diceOverTray = false;
    cursor.setDragging(false);
    setCurrentMouseTarget(findTopLevelMouseTarget(cursor.getPosition()));
    updateMouseHover();
}

void handleMouseButtonUp(uint32_t message, uint32_t keyFlags, int64_t lParam)
{
    traceButton(message, lParam);
    noteUserActivity(false);
    services()->captureMouse(false);
    CMouseCursor& cursor = mouseCursor();
    cursor.onMouseMove(uint32_t(lParam));
    if (message == qmplat::kWmRButtonUp)
        hostKillTimer(kTimerRadialMenu);
    if (gAppState.diceInHand)
    {
        // The left release alone drops them: a release of a button pressed before they were picked up
        // does not.
        if (message == qmplat::kWmLButtonUp)
            releaseDice(message, keyFlags);
        endGestureIfAllUp(keyFlags);
        return;
    }
    const UiPoint point = cursor.getPosition();
    if (gRadialMenu)
    {
        selectRadialMenuItem(point);
        endGestureIfAllUp(keyFlags);
        return;
    }
    if (message == qmplat::kWmRButtonUp && !cursor.isChord() && !gCaptureTarget &&
        !gAppState.mouseGesture.cancelled)
    {
        openRadialMenuAt(point.x, point.y);
        endGestureIfAllUp(keyFlags);
        return;
    }
    if (!(keyFlags & (qmplat::kMkLButton | qmplat::kMkRButton)))
        cursor.setChord(false);
    IMouseTarget* capture = gAppState.mouseGesture.cancelled ? nullptr : gCaptureTarget;
    if (capture)
    {
        if (cursor.isDragging())
        {
            IDragDropData* data = cursor.getDragData();
            bool noTarget = false;
            if (data)
            {
                walkDrop(int(message), keyFlags, point, data, false, noTarget);
                if (noTarget)
                    desktopInputSeam()->dropOnDesktop(point, data);
            }
            if (IMouseTarget* still = gCaptureTarget)
                still->onDrag(int(message), keyFlags, cursor.getPressPosition(), point);
            cursor.clearDragData();
            gCaptureTarget = nullptr;
            setCurrentMouseTarget(nullptr);
        }
        else
        {
            setCurrentMouseTarget(capture);
            capture->onMouseButton(int(message), keyFlags, point);
        }
    }
    endGestureIfAllUp(keyFlags);
}

void handleMouseMove(uint32_t message, uint32_t keyFlags, int64_t lParam)
{
    noteUserActivity(false);
    CMouseCursor& cursor = mouseCursor();
    cursor.onMouseMove(uint32_t(lParam));
    const UiPoint point = cursor.getPosition();
    if (gAppState.diceInHand)
    {
        sceneMouseAction(point, EDiceMouseAction::PickUp, nullptr);
        const RECT area = diceInputSeam()->landingArea();
        const bool inside = rectContains(area, point.x, point.y);
        if (inside != gAppState.diceOverTray)
        {
            hostInvalidateRect(area);
            gAppState.diceOverTray = inside;
        }
        setCurrentMouseTarget(findTopLevelMouseTarget(point));
        updateMouseHover();
        return;
    }
    if (gRadialMenu)
    {
        gRadialMenu->trackMouse(gRadialMenuCenter, point);
        return;
    }
    // A cancelled gesture neither drags again nor opens a menu until every button is up.
    if (!gAppState.mouseGesture.cancelled && cursor.isDragThresholdExceeded())
    {
        if ((keyFlags & (qmplat::kMkLButton | qmplat::kMkRButton)) == qmplat::kMkRButton && !cursor.isChord())
        {
            openRadialMenuAt(point.x, point.y);
            return;
        }
        if (cursor.isDragging())
        {
            if (IMouseTarget* capture = gCaptureTarget)
                capture->onDrag(int(message), keyFlags, cursor.getPressPosition(), point);
        }
        else if (keyFlags & (qmplat::kMkLButton | qmplat::kMkMButton))
        {
            cursor.setDragging(true);
            walkDragStart(kMouseCodeDragStart, keyFlags, cursor.getPressPosition());
        }
    }
    if (hasDiceScene() && !hostModalWindowShown() && diceInputSeam()->findDieAtPoint(point))
    {
        cursor.setCursor(kCursorHand);
        return;
    }
    setCurrentMouseTarget(findTopLevelMouseTarget(point));
    updateMouseHover();
}

void handleMouseWheel(uint32_t message, uint64_t wParam, int64_t lParam)
{
    noteUserActivity(false);
    // The position of a wheel message is in screen pixels.
    int x = qmplat::pointParamX(lParam);
    int y = qmplat::pointParamY(lParam);
    services()->screenToClient(x, y);
    const UiPoint point{uiUnitsInPixels(x), uiUnitsInPixels(y)};
    const uint32_t keyFlags = uint32_t(wParam) & 0xFFFF;
    const int delta = int16_t((uint32_t(wParam) >> 16) & 0xFFFF);
    walkWheel(int(message), keyFlags, wheelNotches(delta), point);
}

void handleTimer(int id)
{
    if (modeSwitchInProgress())
        return;
    switch (id)
    {
    case kTimerTick:
        userStateSeam()->networkUpdate();
        desktopInputSeam()->tickTokenMovement();
        diceInputSeam()->updateLighting();
        tickTargets();
        break;
    case kTimerRadialMenu:
        hostKillTimer(kTimerRadialMenu);
        if (keyDown(qmplat::kVkRButton) && gCaptureTarget)
            openRadialMenuAtCursor();
        break;
    case kTimerTyping:
        hostKillTimer(kTimerTyping);
        updateTypingState(0);
        break;
    case kTimerIdle:
        hostKillTimer(kTimerIdle);
        noteUserActivity(true);
        break;
    case kTimerAutosave:
        // A save that failed is not reported as done.
        services()->saveCampaign(
            [](bool saved)
            {
                if (saved)
                    logMessage("Campaign saved.", kLogDatabase, kLogNotice);
            });
        break;
    case kTimerTooltip:
        hostKillTimer(kTimerTooltip);
        showTooltip();
        break;
    default:
        break;
    }
}

bool handleGesture(uint64_t handle)
{
    if (!gAppState.gesturesAvailable)
        return false;
    noteUserActivity(false);
    if (gRadialMenu)
        return true;
    CMouseCursor& cursor = mouseCursor();
    cursor.clearDragData();
    SGestureInfo info;
    if (!services()->readGesture(handle, info))
        return false;
    if (info.flags & 1)
    {
        // The gesture record holds a screen position.
        int x = info.x;
        int y = info.y;
        services()->screenToClient(x, y);
        const UiPoint point{uiUnitsInPixels(x), uiUnitsInPixels(y)};
        cursor.setGesturePoint(point);
        walkGesture(info, point);
    }
    else if (IMouseTarget* capture = gCaptureTarget)
    {
        capture->onGesture(info, cursor.getGesturePoint());
    }
    return true;
}

void handleDropFiles(uint64_t handle, int64_t lParam, const std::vector<std::string>& paths)
{
    gAppState.inFileDrop = true;
    CMouseCursor& cursor = mouseCursor();
    cursor.onMouseMove(uint32_t(lParam));
    cancelGesture(0);
    const UiPoint point = cursor.getPosition();
    std::vector<std::unique_ptr<IDragDropData>> files;
    for (const std::string& path : paths)
    {
        if (auto data = services()->makeFileDragData(path))
            files.push_back(std::move(data));
    }
    if (!files.empty())
    {
        // Every file goes to one target; at the first file it refuses, the whole list goes to its parent.
        CMouseTargetRef target(findTopLevelMouseTarget(point));
        while (IMouseTarget* t = target.get())
        {
            CMouseTargetRef parent(t->m_parent);
            setCurrentMouseTarget(t);
            bool all = true;
            for (auto& file : files)
            {
                if (t->onDrop(int(qmplat::kWmDropFiles), uint32_t(handle), point, file.get()) !=
                    EMouseResult::Handled)
                {
                    all = false;
                    break;
                }
                if (!target.get())
                    break;
            }
            if (all || !target.get())
                break;
            target = parent;
        }
    }
    if (services()->takeTokenFolderRescanRequest())
        services()->rescanTokenFolders();
    if (gAppState.updateImageFoldersRequested)
        services()->updateImageFolders();
    gAppState.updateImageFoldersRequested = false;
    gAppState.inFileDrop = false;
}

void handleSize(uint32_t kind)
{
    // The window is not re-laid out while a mode switch rebuilds the desktop; the last size change is
    // applied once the switch ends.
    if (modeSwitchInProgress())
    {
        gAppState.sizeDeferredBySwitch = int(kind);
        return;
    }
    // A tooltip shown before the window changed size would stay where the old layout put it.
    hideTooltip();
    if (services()->isFullScreenOption())
    {
        setResizePending();
        return;
    }
    if (kind == qmplat::kSizeMaximized)
    {
        if (!gAppState.windowMaximized)
        {
            gAppState.windowMaximized = true;
            services()->enterBorderlessMaximized();
            desktopInputSeam()->onWindowMaximized(true);
        }
    }
    else if (kind == qmplat::kSizeRestored && gAppState.windowMaximized)
    {
        gAppState.windowMaximized = false;
        services()->leaveBorderlessMaximized();
        desktopInputSeam()->onWindowMaximized(false);
    }
    setResizePending();
}

void handleSizing(uint32_t edge, RECT& rect)
{
    if (modeSwitchInProgress())
    {
        rect = services()->windowRect();
        return;
    }
    int minWidth = 0;
    int minHeight = 0;
    services()->minimumWindowSize(minWidth, minHeight);
    const bool right = edge == kWmszRight || edge == kWmszTopRight || edge == kWmszBottomRight;
    const bool left = edge == kWmszLeft || edge == kWmszTopLeft || edge == kWmszBottomLeft;
    const bool bottom = edge == kWmszBottom || edge == kWmszBottomLeft || edge == kWmszBottomRight;
    const bool top = edge == kWmszTop || edge == kWmszTopLeft || edge == kWmszTopRight;
    if (rectWidth(rect) < minWidth)
    {
        if (right)
            rect.right = rect.left + minWidth;
        else if (left)
            rect.left = rect.right - minWidth;
    }
    if (rectHeight(rect) < minHeight)
    {
        if (bottom)
            rect.bottom = rect.top + minHeight;
        else if (top)
            rect.top = rect.bottom - minHeight;
    }
}

void handleActivate(uint64_t wParam)
{
    const bool active = (wParam & 0xFFFF) != 0;
    services()->tabletActivate(active);
    // Whatever covered the window meanwhile (the console, another program, with or without a window
    // manager to say so), it is drawn whole again.
    if (active)
        hostInvalidateAll();
    if (active && services()->isDeviceUsable())
    {
        services()->updateImageFolders();
        services()->rescanTokenFolders();
    }
    if (active && gAppState.windowMaximized)
        services()->raiseWindow();
    const RECT bar = desktopInputSeam()->hotKeyBarRect();
    if (!isRectEmpty(bar))
        hostInvalidateRect(bar);
}

// Mouse, keyboard, gesture, tablet and drop messages: none of them reaches a desktop that is being built.
bool isInputMessage(uint32_t message)
{
    switch (message)
    {
    case qmplat::kWmKeyDown:
    case qmplat::kWmSysKeyDown:
    case qmplat::kWmKeyUp:
    case qmplat::kWmSysKeyUp:
    case qmplat::kWmChar:
    case kWmSysChar:
    case kWmGesture:
    case qmplat::kWmMouseMove:
    case qmplat::kWmLButtonDown:
    case qmplat::kWmRButtonDown:
    case qmplat::kWmMButtonDown:
    case qmplat::kWmXButtonDown:
    case qmplat::kWmLButtonUp:
    case qmplat::kWmRButtonUp:
    case qmplat::kWmMButtonUp:
    case qmplat::kWmXButtonUp:
    case qmplat::kWmMouseWheel:
    case qmplat::kWmDropFiles:
    case kWmTabletPacket:
    case kWmTabletProximity:
        return true;
    default:
        return false;
    }
}

intptr_t dispatch(uint32_t message, uint64_t wParam, int64_t lParam)
{
    if (gAppState.contentLoading && isInputMessage(message))
        return 0;
    switch (message)
    {
    case qmplat::kWmDestroy:
        services()->saveWindowPlacement();
        services()->postQuit(-1);
        return 0;
    case qmplat::kWmSize:
        handleSize(uint32_t(wParam));
        return 0;
    case qmplat::kWmCancelMode:
        // The window left the screen with buttons held (wParam): the gesture is cancelled as Escape cancels
        // it, an open radial menu closes without running anything, dice in hand go back, and nothing more
        // comes of it, whatever the pointer does when the window is back, until every button is up.
        testTrace("window left the screen");
        if (gRadialMenu)
            dismissRadialMenu();
        hostKillTimer(kTimerRadialMenu);
        if (gAppState.diceInHand)
            putDiceBack();
        if (gAppState.mouseGesture.button || gCaptureTarget)
            cancelGesture(0);
        endGestureIfAllUp(uint32_t(wParam));
        return 0;
    case qmplat::kWmActivate:
        handleActivate(wParam);
        return 0;
    case qmplat::kWmPaint:
        hostInvalidateAll();
        if (modeSwitchInProgress())
            services()->drawLoadingScreen();
        return 0;
    case kWmEraseBkgnd:
        return 1;
    case qmplat::kWmKeyDown:
    case qmplat::kWmSysKeyDown:
        handleKeyDown(uint32_t(wParam), uint32_t(lParam));
        return 0;
    case qmplat::kWmKeyUp:
    case qmplat::kWmSysKeyUp:
        handleKeyUp(uint32_t(wParam));
        return 0;
    case qmplat::kWmChar:
    case kWmSysChar:
        handleCharacter(uint32_t(wParam), uint32_t(lParam));
        return 0;
    case qmplat::kWmSysCommand:
        // While a mode switch reloads, minimize and maximize are swallowed; the window system does the rest.
        return 0;
    case qmplat::kWmTimer:
        handleTimer(int(wParam));
        return 0;
    case kWmGesture:
        handleGesture(uint64_t(lParam));
        return 0;
    case qmplat::kWmMouseMove:
        handleMouseMove(message, uint32_t(wParam), lParam);
        return 0;
    case qmplat::kWmLButtonDown:
    case qmplat::kWmRButtonDown:
    case qmplat::kWmMButtonDown:
    case qmplat::kWmXButtonDown:
        handleMouseButtonDown(message, uint32_t(wParam), lParam);
        return 0;
    case qmplat::kWmLButtonUp:
    case qmplat::kWmRButtonUp:
    case qmplat::kWmMButtonUp:
    case qmplat::kWmXButtonUp:
        handleMouseButtonUp(message, uint32_t(wParam), lParam);
        return 0;
    case qmplat::kWmMouseWheel:
        handleMouseWheel(message, wParam, lParam);
        return 0;
    case kWmSizing:
    {
        // The long parameter points at the window rectangle being dragged.
        RECT* rect = reinterpret_cast<RECT*>(lParam);
        if (rect)
            handleSizing(uint32_t(wParam), *rect);
        return 1;
    }
    case qmplat::kWmDropFiles:
        handleDropFiles(wParam, lParam, {});
        return 0;
    case kWmTabletPacket:
        services()->tabletPacket(wParam);
        return 0;
    case kWmTabletProximity:
        services()->tabletProximity(int(uint32_t(lParam) & 0xFFFF));
        return 0;
    default:
        return 0;
    }
}
} // namespace

namespace
{
// An exception that escaped a handler goes to the debugger output (standard error) and the log.
void reportHandlerException(const std::exception& e)
{
    const std::string text = std::string("Exception: ") + e.what() + "\n";
    std::fputs(text.c_str(), stderr);
    logMessage(text, kLogRuntime, kLogError);
}
} // namespace

CSeam<IMainWindowServices>& mainWindowServicesSeam()
{
    static CSeam<IMainWindowServices> instance;
    return instance;
}

intptr_t mainWindowProc(uint32_t message, uint64_t wParam, int64_t lParam)
{
    try
    {
        return dispatch(message, wParam, lParam);
    }
    catch (const std::exception& e)
    {
        reportHandlerException(e);
        return 0;
    }
}

intptr_t mainWindowProc(const qmplat::SMessage& message)
{
    if (message.message != qmplat::kWmDropFiles)
        return mainWindowProc(message.message, message.wParam, message.lParam);
    if (gAppState.contentLoading)
        return 0;
    try
    {
        // Every file of one drop goes through one walk, so a target refusing any of them passes all of
        // them to its parent.
        std::vector<std::string> paths = message.files;
        if (paths.empty() && !message.text.empty())
            paths.push_back(message.text);
        handleDropFiles(message.wParam, message.lParam, paths);
    }
    catch (const std::exception& e)
    {
        reportHandlerException(e);
    }
    return 0;
}

void drawInputOverlays(CGraphics& graphics)
{
    if (isTooltipShown() && getTooltipTarget())
        drawTooltip(graphics);
    mouseCursor().drawDragLabel(graphics);
    if (gRadialMenu)
        gRadialMenu->draw(graphics, gRadialMenuCenter.x, gRadialMenuCenter.y);
}

CRadialMenu* getOpenRadialMenu()
{
    return gRadialMenu.get();
}

UiPoint getRadialMenuCenter()
{
    return gRadialMenuCenter;
}

void closeRadialMenu()
{
    if (gRadialMenu)
    {
        hostInvalidateAll();
        gRadialMenu.reset();
    }
}

void openRadialMenuAt(int x, int y)
{
    if (hostModalWindowShown())
        return;
    if (!gRadialMenu)
    {
        const UiPoint point{x, y};
        CRadialMenu* menu = nullptr;
        EMenuOwner owner = EMenuOwner::kProgram;
        CDieBody* die = hasDiceScene() ? diceInputSeam()->findDieAtPoint(point) : nullptr;
        if (die)
        {
            menu = diceInputSeam()->buildDiceRadialMenu(die);
            if (menu)
                gAppState.diceMenuDie = die;
            owner = EMenuOwner::kDie;
        }
        else
        {
            IMouseTarget* target = nullptr;
            menu = walkOpenRadialMenu(point, target);
            if (menu)
            {
                gCaptureTarget = target;
                owner = EMenuOwner::kTarget;
            }
            else
                menu = desktopInputSeam()->buildProgramRadialMenu();
        }
        // Whatever built it, a menu without an item does not open (a player's chat has none, say).
        if (menu && menu->isEmpty())
        {
            delete menu;
            menu = nullptr;
            gAppState.diceMenuDie = nullptr;
            gCaptureTarget = nullptr;
        }
        if (menu)
        {
            testTrace("radial menu opened at " + std::to_string(x) + "," + std::to_string(y));
            gRadialMenu.reset(menu);
            gRadialMenuOwner = owner;
            gRadialMenuCenter = menu->hasFixedCenter() ? menu->getFixedCenter() : point;
            RECT extent{gRadialMenuCenter.x, gRadialMenuCenter.y, gRadialMenuCenter.x, gRadialMenuCenter.y};
            menu->accumulateExtent(gRadialMenuCenter.x, gRadialMenuCenter.y, extent);
            extent = {extent.left - 15, extent.top - 15, extent.right + 15, extent.bottom + 15};
            RECT client;
            if (getUiClientRect(client))
            {
                int dx = 0;
                int dy = 0;
                if (extent.left < client.left)
                    dx = client.left - extent.left;
                else if (extent.right > client.right)
                    dx = client.right - extent.right;
                if (extent.top < client.top)
                    dy = client.top - extent.top;
                else if (extent.bottom > client.bottom)
                    dy = client.bottom - extent.bottom;
                if (dx != 0 || dy != 0)
                {
                    gRadialMenuCenter.x += dx;
                    gRadialMenuCenter.y += dy;
                    services()->movePointerBy(pixelsForUiUnits(dx), pixelsForUiUnits(dy));
                }
            }
        }
    }
    mouseCursor().setCursor(kCursorArrow);
    if (gRadialMenu)
    {
        hideTooltip();
        hostInvalidateAll();
    }
}

void openRadialMenuAtCursor()
{
    const UiPoint point = mouseCursor().getPosition();
    openRadialMenuAt(point.x, point.y);
}

void selectRadialMenuItem(UiPoint point)
{
    if (!gRadialMenu)
        return;
    std::vector<int> path;
    intptr_t itemData = 0;
    const int result = gRadialMenu->select(gRadialMenuCenter, point, path, itemData);
    if (result < 0)
        return;
    // The menu closes whatever the command does; a command may destroy the target that built it.
    std::unique_ptr<CRadialMenu> menu = std::move(gRadialMenu);
    CDieBody* die = gAppState.diceMenuDie;
    CMouseTargetRef capture(gCaptureTarget);
    // The item's data names the target that registered it by serial; it may have died meanwhile, and a new
    // target may have been built at its address.
    IMouseTarget* named = findLiveMouseTarget(itemData);
    IMouseTarget* target = named ? named : capture.get();
    // Only the program's own menu runs program commands: a target's or a die's menu whose owner is gone
    // (the window left the screen, the window closed) runs nothing.
    if (gRadialMenuOwner == EMenuOwner::kDie)
    {
        if (die)
            diceInputSeam()->runDiceMenuCommand(die, result);
    }
    else if (gRadialMenuOwner == EMenuOwner::kProgram)
    {
        desktopInputSeam()->runProgramMenuCommand(result);
    }
    else if (target)
    {
        if (result == kRegisteredMenuItemId)
            target->onMenuSelection(path);
        else
            target->onMenuCommand(result);
    }
    hostInvalidateAll();
    menu.reset();
    gAppState.diceMenuDie = nullptr;
    gCaptureTarget = nullptr;
}

void noteMouseCaptureEnded()
{
    if (gAppState.mouseGesture.button)
        gAppState.mouseGesture.cancelled = true;
    mouseCursor().setDragging(false);
}

void releaseMouseTargetReferences(IMouseTarget* target)
{
    if (target && target == gCaptureTarget)
    {
        // The gesture lost its holder: its release has nowhere to go, and no other target may take it on.
        noteMouseCaptureEnded();
        closeRadialMenu();
        gAppState.diceMenuDie = nullptr;
        gCaptureTarget = nullptr;
    }
    if (target && target == getCurrentMouseTarget())
        setCurrentMouseTarget(nullptr);
}

void setMouseClickConsumed(bool flag)
{
    gAppState.diceInHand = flag;
}

void noteUserActivity(bool idleExpired)
{
    if (!isNetworkedSession())
        return;
    if (!idleExpired)
    {
        hostSetTimer(kTimerIdle, 120000);
        if (gAppState.userIdle)
        {
            setUserState(EUserState::Active);
            gAppState.userIdle = false;
        }
        return;
    }
    if (!gAppState.userIdle)
        setUserState(EUserState::Idle);
    gAppState.userIdle = true;
}

void updateTypingState(uint32_t keyCode)
{
    if (!isNetworkedSession())
        return;
    if (keyCode == 0 || keyCode == 13 || keyCode == 27)
    {
        if (gAppState.userTyping && chatEntryHasFocus())
            setUserState(EUserState::Active);
        gAppState.userTyping = false;
        return;
    }
    if (keyCode == 16 || keyCode == 17 || keyCode == 18)
        return;
    hostSetTimer(kTimerTyping, 5000);
    if (!gAppState.userTyping && chatEntryHasFocus())
        setUserState(EUserState::Typing);
    gAppState.userTyping = true;
}

void resetWindowProcState()
{
    gRadialMenu.reset();
    gRadialMenuCenter = {};
    gRadialMenuOwner = EMenuOwner::kProgram;
    gAppState.diceInHand = false;
    gAppState.diceOverTray = false;
    gAppState.userTyping = false;
    gAppState.userIdle = false;
    gAppState.diceMenuDie = nullptr;
    gAppState.inFileDrop = false;
    gAppState.mouseGesture = {};
    gCaptureTarget = nullptr;
}

void applySizeDeferredBySwitch()
{
    const int kind = gAppState.sizeDeferredBySwitch;
    gAppState.sizeDeferredBySwitch = -1;
    if (kind >= 0 && !modeSwitchInProgress())
        handleSize(uint32_t(kind));
}
