// The message queue of the program's windows in the vocabulary the system speaks: SDL events become
// Windows message numbers with their key-state flags, virtual-key codes and parameters; posted
// messages, the quit request and the numbered timers follow the Windows queue rules (a timer message
// only when nothing else waits). Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace qmplat
{
// Message numbers.
inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmSize = 0x0005;
inline constexpr uint32_t kWmActivate = 0x0006;
inline constexpr uint32_t kWmSetFocus = 0x0007;
inline constexpr uint32_t kWmKillFocus = 0x0008;
inline constexpr uint32_t kWmPaint = 0x000F;
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmQuit = 0x0012;
inline constexpr uint32_t kWmKeyDown = 0x0100;
inline constexpr uint32_t kWmKeyUp = 0x0101;
inline constexpr uint32_t kWmChar = 0x0102;
inline constexpr uint32_t kWmSysKeyDown = 0x0104;
inline constexpr uint32_t kWmSysKeyUp = 0x0105;
inline constexpr uint32_t kWmTimer = 0x0113;
inline constexpr uint32_t kWmSysCommand = 0x0112;
inline constexpr uint32_t kWmMouseMove = 0x0200;
inline constexpr uint32_t kWmLButtonDown = 0x0201;
inline constexpr uint32_t kWmLButtonUp = 0x0202;
inline constexpr uint32_t kWmLButtonDblClk = 0x0203;
inline constexpr uint32_t kWmRButtonDown = 0x0204;
inline constexpr uint32_t kWmRButtonUp = 0x0205;
inline constexpr uint32_t kWmRButtonDblClk = 0x0206;
inline constexpr uint32_t kWmMButtonDown = 0x0207;
inline constexpr uint32_t kWmMButtonUp = 0x0208;
inline constexpr uint32_t kWmMButtonDblClk = 0x0209;
inline constexpr uint32_t kWmMouseWheel = 0x020A;
inline constexpr uint32_t kWmXButtonDown = 0x020B;
inline constexpr uint32_t kWmXButtonUp = 0x020C;
inline constexpr uint32_t kWmXButtonDblClk = 0x020D;
inline constexpr uint32_t kWmMouseHWheel = 0x020E;
inline constexpr uint32_t kWmDropFiles = 0x0233;
inline constexpr uint32_t kWmMouseLeave = 0x02A3;
// The window left the screen (minimized or hidden): a button held on it is released where it cannot see.
// wParam: the button flags (kMkLButton and the others) held as it left.
inline constexpr uint32_t kWmCancelMode = 0x001F;

// WM_SIZE kinds and WM_SYSCOMMAND commands.
inline constexpr uint32_t kSizeRestored = 0;
inline constexpr uint32_t kSizeMinimized = 1;
inline constexpr uint32_t kSizeMaximized = 2;
inline constexpr uint32_t kScMaximize = 0xF030;
inline constexpr uint32_t kScRestore = 0xF120;

// Key-state flags of mouse messages.
inline constexpr uint32_t kMkLButton = 0x01;
inline constexpr uint32_t kMkRButton = 0x02;
inline constexpr uint32_t kMkShift = 0x04;
inline constexpr uint32_t kMkControl = 0x08;
inline constexpr uint32_t kMkMButton = 0x10;
inline constexpr uint32_t kMkXButton1 = 0x20;
inline constexpr uint32_t kMkXButton2 = 0x40;

// Virtual-key codes beyond the letters ('A'-'Z') and digits ('0'-'9'), which are their ASCII codes.
inline constexpr uint32_t kVkLButton = 0x01;
inline constexpr uint32_t kVkRButton = 0x02;
inline constexpr uint32_t kVkMButton = 0x04;
inline constexpr uint32_t kVkBack = 0x08;
inline constexpr uint32_t kVkTab = 0x09;
inline constexpr uint32_t kVkReturn = 0x0D;
inline constexpr uint32_t kVkShift = 0x10;
inline constexpr uint32_t kVkControl = 0x11;
inline constexpr uint32_t kVkMenu = 0x12;
inline constexpr uint32_t kVkPause = 0x13;
inline constexpr uint32_t kVkCapital = 0x14;
inline constexpr uint32_t kVkEscape = 0x1B;
inline constexpr uint32_t kVkSpace = 0x20;
inline constexpr uint32_t kVkPrior = 0x21;
inline constexpr uint32_t kVkNext = 0x22;
inline constexpr uint32_t kVkEnd = 0x23;
inline constexpr uint32_t kVkHome = 0x24;
inline constexpr uint32_t kVkLeft = 0x25;
inline constexpr uint32_t kVkUp = 0x26;
inline constexpr uint32_t kVkRight = 0x27;
inline constexpr uint32_t kVkDown = 0x28;
inline constexpr uint32_t kVkSnapshot = 0x2C;
inline constexpr uint32_t kVkInsert = 0x2D;
inline constexpr uint32_t kVkDelete = 0x2E;
inline constexpr uint32_t kVkLWin = 0x5B;
inline constexpr uint32_t kVkRWin = 0x5C;
inline constexpr uint32_t kVkApps = 0x5D;
inline constexpr uint32_t kVkNumpad0 = 0x60;
inline constexpr uint32_t kVkMultiply = 0x6A;
inline constexpr uint32_t kVkAdd = 0x6B;
inline constexpr uint32_t kVkSubtract = 0x6D;
inline constexpr uint32_t kVkDecimal = 0x6E;
inline constexpr uint32_t kVkDivide = 0x6F;
inline constexpr uint32_t kVkF1 = 0x70;
inline constexpr uint32_t kVkNumLock = 0x90;
inline constexpr uint32_t kVkScroll = 0x91;
inline constexpr uint32_t kVkOem1 = 0xBA;
inline constexpr uint32_t kVkOemPlus = 0xBB;
inline constexpr uint32_t kVkOemComma = 0xBC;
inline constexpr uint32_t kVkOemMinus = 0xBD;
inline constexpr uint32_t kVkOemPeriod = 0xBE;
inline constexpr uint32_t kVkOem2 = 0xBF;
inline constexpr uint32_t kVkOem3 = 0xC0;
inline constexpr uint32_t kVkOem4 = 0xDB;
inline constexpr uint32_t kVkOem5 = 0xDC;
inline constexpr uint32_t kVkOem6 = 0xDD;
inline constexpr uint32_t kVkOem7 = 0xDE;

struct SMessage
{
    SDL_Window* window = nullptr;
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    // WM_DROPFILES: the first dropped file's path (8-bit).
    std::string text;
    // WM_DROPFILES: every file of the drop, in the order the window system lists them (one message per
    // drop, however many files it holds).
    std::vector<std::string> files;
    // Messages made from window-system input: the modifier keys (SDL_Keymod bits) held when the input
    // happened. Taking such a message from the queue makes that the state getKeyState reports.
    bool fromInput = false;
    uint16_t keyMod = 0;
    // The same for the mouse buttons held (kMkLButton and the other button flags): a press and its
    // release read together leave the button down while the press is handled.
    uint8_t mouseButtons = 0;
};

// Packs two signed 16-bit coordinates as Windows does.
inline int64_t makePointParam(int x, int y)
{
    return int64_t(uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16));
}
inline int pointParamX(int64_t lParam)
{
    return int16_t(uint16_t(lParam & 0xffff));
}
inline int pointParamY(int64_t lParam)
{
    return int16_t(uint16_t((lParam >> 16) & 0xffff));
}

// Reads waiting SDL events into the queue. Called by peekMessage; the loop may call it directly.
void pumpEvents();
// Looks at the first waiting message; with remove it is taken from the queue. A due timer gives
// WM_TIMER only when nothing else waits; WM_QUIT comes after the other queued messages.
bool peekMessage(SMessage& out, bool remove);
// Takes the first waiting message of that number from wherever it stands in the queue (WM_QUIT: the
// posted quit), as a filtered PeekMessage does; false when none waits.
bool takeMessageOf(SMessage& out, uint32_t message);
void postMessage(SDL_Window* window, uint32_t message, uint64_t wParam, int64_t lParam);
// Asks the queue to deliver WM_QUIT (wParam the exit code) once the queue is empty.
void postQuitMessage(int exitCode);
// Sleeps until an event arrives, a timer falls due, or at most milliseconds pass.
void waitForEvents(int milliseconds);

// Numbered timers of a window: setting a timer again restarts it.
void setTimer(SDL_Window* window, uint32_t id, uint32_t intervalMs);
void killTimer(SDL_Window* window, uint32_t id);
// The window that receives WM_CLOSE when SDL reports a quit request (SIGTERM and the like).
void setQuitRequestTarget(SDL_Window* window);
// Notes SIGTERM and SIGINT as they arrive (after SDL's own handling, which still asks the window to
// close), so that waits that hold the main thread, like an open message box, can give up.
void installTerminationWatch();
bool terminationRequested();
void clearTerminationRequest();

// Forgets every timer and queued message of a window (it is being destroyed).
void forgetWindowMessages(SDL_Window* window);

// The system's double-click time in milliseconds: SDL's double-click hint when set, else the desktop's
// setting (the GTK settings file's "gtk-double-click-time"), else 500.
uint32_t doubleClickTime();

// The buttons (kMkLButton and the others) the pointer holds at this moment, as the window system tells, and
// those SDL believes held after the events it has read; replaceable so that tests of the translation can
// say them. Null restores the window system's answer.
using HeldButtonsQuery = void (*)(uint32_t& pointer, uint32_t& sdl);
void setHeldButtonsQuery(HeldButtonsQuery query);

// Where the pointer is in the window, in drawable pixels, as the window system tells; false when it cannot
// say. Replaceable so that tests of the translation can say it; null restores the window system's answer.
using PointerQuery = bool (*)(SDL_Window* window, int& x, int& y);
void setPointerQuery(PointerQuery query);

// The current state of a key or mouse button by virtual-key code: bit 15 set while it is down.
int16_t getKeyState(uint32_t virtualKey);

// Translates one SDL event into zero or more messages (the table-driven core of pumpEvents).
// Mouse coordinates are scaled to drawable pixels; the SDL window is looked up from the event.
void translateEvent(const SDL_Event& event, std::vector<SMessage>& out);
// The virtual-key code of an SDL key (SDL_Keycode); 0 when it has none.
uint32_t virtualKeyFromSdl(int32_t keycode);
} // namespace qmplat
