// The window procedure of the main window: every message the event pump produces comes through here and
// becomes calls on the mouse targets, the keyboard focus, the cursor, the radial menu, the hot keys and
// the dice; it also runs the main window's numbered timers and keeps the user's activity state.
#pragma once

#include "app/AppState.h"
#include "base/Seam.h"
#include "windows/MouseTarget.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CRadialMenu;
class IDragDropData;
namespace qmplat
{
struct SMessage;
}

// Messages and parameters the procedure reads besides the event pump's vocabulary (platform/Messages.h).
constexpr uint32_t kWmEraseBkgnd = 0x0014;
constexpr uint32_t kWmSysChar = 0x0106;
constexpr uint32_t kWmGesture = 0x0119;
constexpr uint32_t kWmSizing = 0x0214;
constexpr uint32_t kWmTabletPacket = 0x7FF0;
constexpr uint32_t kWmTabletProximity = 0x7FF5;
constexpr uint32_t kScMinimize = 0xF020;
// Key data: bit 30 marks an auto-repeated key-down; bits 16-23 hold the scan code.
constexpr int64_t kKeyRepeatBit = int64_t(1) << 30;
// WM_SIZING edges.
constexpr uint32_t kWmszLeft = 1;
constexpr uint32_t kWmszRight = 2;
constexpr uint32_t kWmszTop = 3;
constexpr uint32_t kWmszTopLeft = 4;
constexpr uint32_t kWmszTopRight = 5;
constexpr uint32_t kWmszBottom = 6;
constexpr uint32_t kWmszBottomLeft = 7;
constexpr uint32_t kWmszBottomRight = 8;

// Timers of the main window.
constexpr int kTimerTick = 1;       // 30 ms, periodic
constexpr int kTimerRadialMenu = 2; // right button held 1000 ms
constexpr int kTimerTyping = 4;     // 5 s after the last typing key
constexpr int kTimerIdle = 5;       // 120 s without input
constexpr int kTimerAutosave = 6;   // 300 s while hosting
constexpr int kTimerTooltip = 7;    // the tooltip delay

// What the procedure needs of the rest of the application shell (start-up, settings, desktop commands,
// the tablet, the resource registry, the main window itself).
class IMainWindowServices
{
public:
    virtual ~IMainWindowServices() = default;
    virtual bool isModeSwitchInProgress() = 0;
    virtual bool isFullScreenOption() = 0;
    virtual void setResizePending() = 0;
    virtual void saveWindowPlacement() = 0;
    virtual void postQuit(int exitCode) = 0;
    virtual void drawLoadingScreen() = 0;
    // The autosave: done(false) when something could not be written (the writer has logged what), called
    // once every file is written; the main loop goes on meanwhile.
    virtual void saveCampaign(std::function<void(bool)> done) = 0;
    virtual void updateImageFolders() = 0;
    virtual void rescanTokenFolders() = 0;
    // Whether a drop target asked the asset registry for a token folder rescan (the request is cleared).
    virtual bool takeTokenFolderRescanRequest() = 0;
    virtual bool isDeviceUsable() = 0;
    // The tablet manager.
    virtual void tabletPacket(uint64_t serial) = 0;
    virtual void tabletProximity(int proximity) = 0;
    virtual void tabletActivate(bool active) = 0;
    // The borderless maximized state of the main window: cover the work area without a frame / return to
    // a framed window at its current rectangle.
    virtual void enterBorderlessMaximized() = 0;
    virtual void leaveBorderlessMaximized() = 0;
    virtual void raiseWindow() = 0;
    // The current window rectangle (screen pixels), and the least size of that rectangle (the least client
    // size, capped at the usable desktop, with the frame) that sizing keeps.
    virtual RECT windowRect() = 0;
    virtual void minimumWindowSize(int& width, int& height) = 0;
    // Mouse capture for the main window and moving the pointer by screen pixels.
    virtual void captureMouse(bool capture) = 0;
    virtual void movePointerBy(int dx, int dy) = 0;
    // The gesture record of a gesture message.
    virtual bool readGesture(uint64_t gestureHandle, SGestureInfo& info) = 0;
    // Screen pixels to client pixels (the wheel message carries a screen position).
    virtual void screenToClient(int& x, int& y) = 0;
    // Makes drag data of type "file" for a dropped file; none when it cannot.
    virtual std::unique_ptr<IDragDropData> makeFileDragData(const std::string& path) = 0;
};

CSeam<IMainWindowServices>& mainWindowServicesSeam();

// Connects timers, client size, key state, mouse capture and pointer moves to the platform layer for
// the main window (start-up calls it once the window exists; app/InstallServices.cpp defines it).
struct SDL_Window;
void installMainWindowInput(SDL_Window* window);

intptr_t mainWindowProc(uint32_t message, uint64_t wParam, int64_t lParam);
// A message of the event pump; a WM_DROPFILES message carries the paths of every file of the drop.
intptr_t mainWindowProc(const qmplat::SMessage& message);

// The state of the main window's input handling is kept in gAppState (app/AppState.h).

// Draws what lies above everything else, in this order: the tooltip, the drag label, the radial menu.
class CGraphics;
void drawInputOverlays(CGraphics& graphics);

CRadialMenu* getOpenRadialMenu();
UiPoint getRadialMenuCenter();
void closeRadialMenu();

void openRadialMenuAt(int x, int y);
void openRadialMenuAtCursor();
void selectRadialMenuItem(UiPoint point);
void releaseMouseTargetReferences(IMouseTarget* target);
// The capture of the gesture in progress ended before its release (cancelMouseCapture, or its target went
// away): the gesture stays cancelled, with its drag ended, until every button is up.
void noteMouseCaptureEnded();
void setMouseClickConsumed(bool flag);
void noteUserActivity(bool idleExpired);
void updateTypingState(uint32_t keyCode);

// Clears the state of this unit (mode switch; tests).
void resetWindowProcState();
// Applies the last size change that came while a mode switch was running (the switch has ended).
void applySizeDeferredBySwitch();
