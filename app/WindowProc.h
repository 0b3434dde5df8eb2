// The window procedure of the main window: every message the event pump produces comes through here and
// becomes calls on the mouse targets, the keyboard focus, the cursor, the radial menu, the hot keys and
// the dice; it also runs the main window's numbered timers and keeps the user's activity state.
#pragma once

#include "app/AppState.h"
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
// the tablet, the resource registry). The shell installs the entries it has.
struct SMainWindowServices
{
    std::function<bool()> isModeSwitchInProgress;
    std::function<bool()> isFullScreenOption;
    std::function<void()> setResizePending;
    std::function<void()> saveWindowPlacement;
    std::function<void(int exitCode)> postQuit;
    std::function<void()> drawLoadingScreen;
    // The autosave; false when something could not be written (the writer has logged what).
    std::function<bool()> saveCampaign;
    std::function<void()> updateImageFolders;
    std::function<void()> rescanTokenFolders;
    std::function<bool()> isDeviceUsable;
    // The tablet manager.
    std::function<void(uint64_t serial)> tabletPacket;
    std::function<void(int proximity)> tabletProximity;
    std::function<void(bool active)> tabletActivate;
    // The borderless maximized state of the main window: cover the work area without a frame / return to
    // a framed window at its current rectangle.
    std::function<void()> enterBorderlessMaximized;
    std::function<void()> leaveBorderlessMaximized;
    std::function<void()> raiseWindow;
    // The current window rectangle (screen pixels) and the frame metrics (frame width and height,
    // caption height) used when sizing.
    std::function<RECT()> windowRect;
    std::function<void(int& frameWidth, int& frameHeight, int& captionHeight)> frameMetrics;
    // Mouse capture for the main window and moving the pointer by screen pixels.
    std::function<void(bool capture)> captureMouse;
    std::function<void(int dx, int dy)> movePointerBy;
    // The gesture record of a gesture message.
    std::function<bool(uint64_t gestureHandle, SGestureInfo& info)> readGesture;
    // Screen pixels to client pixels (the wheel message carries a screen position).
    std::function<void(int& x, int& y)> screenToClient;
    // Makes drag data of type "file" for a dropped file.
    std::function<std::unique_ptr<IDragDropData>(const std::string& path)> makeFileDragData;
};

SMainWindowServices& mainWindowServices();

// Connects timers, client size, key state, mouse capture and pointer moves to the platform layer for
// the main window (start-up calls it once the window exists).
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

bool resolveAnchoredPosition(UiPoint point, UiPoint& out);
void openRadialMenuAt(int x, int y);
void openRadialMenuAtCursor();
void selectRadialMenuItem(UiPoint point);
void releaseMouseTargetReferences(IMouseTarget* target);
void setMouseClickConsumed(bool flag);
void noteUserActivity(bool idleExpired);
void updateTypingState(uint32_t keyCode);

// Clears the state of this unit (mode switch; tests).
void resetWindowProcState();
