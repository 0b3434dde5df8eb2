#include "platform/Messages.h"

#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "platform/TouchGestures.h"
#include "platform/Window.h"

#include <SDL.h>

#include <algorithm>
#include <bitset>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>

namespace
{
struct STimer
{
    SDL_Window* window;
    uint32_t id;
    uint32_t interval;
    uint64_t deadline;
};

std::deque<qmplat::SMessage> gQueue;
std::vector<STimer> gTimers;
bool gQuitPending = false;
int gQuitCode = 0;
SDL_Window* gQuitTarget = nullptr;
// The modifier keys as the events translated so far left them. One read of the window system can hold a
// whole stroke (Control down, a drag, Control up), and SDL's own state is already at its end: each message
// carries the modifiers of its own moment instead.
uint16_t gEventMod = KMOD_NONE;
// The keys held as of the last input message the program took from the queue; getKeyState answers from
// these, so a handler sees the keys of the message it handles.
uint16_t gTakenMod = KMOD_NONE;
std::bitset<256> gTakenKeys;
uint8_t gTakenButtons = 0;
// The drop being collected between the window system's begin and complete events.
qmplat::SMessage gPendingDrop;
bool gDropOpen = false;

struct SKeyMapping
{
    SDL_Keycode key;
    uint32_t vk;
};

const SKeyMapping kKeyTable[] = {
    {SDLK_BACKSPACE, qmplat::kVkBack},
    {SDLK_TAB, qmplat::kVkTab},
    {SDLK_RETURN, qmplat::kVkReturn},
    {SDLK_KP_ENTER, qmplat::kVkReturn},
    {SDLK_LSHIFT, qmplat::kVkShift},
    {SDLK_RSHIFT, qmplat::kVkShift},
    {SDLK_LCTRL, qmplat::kVkControl},
    {SDLK_RCTRL, qmplat::kVkControl},
    {SDLK_LALT, qmplat::kVkMenu},
    {SDLK_RALT, qmplat::kVkMenu},
    {SDLK_PAUSE, qmplat::kVkPause},
    {SDLK_CAPSLOCK, qmplat::kVkCapital},
    {SDLK_ESCAPE, qmplat::kVkEscape},
    {SDLK_SPACE, qmplat::kVkSpace},
    {SDLK_PAGEUP, qmplat::kVkPrior},
    {SDLK_PAGEDOWN, qmplat::kVkNext},
    {SDLK_END, qmplat::kVkEnd},
    {SDLK_HOME, qmplat::kVkHome},
    {SDLK_LEFT, qmplat::kVkLeft},
    {SDLK_UP, qmplat::kVkUp},
    {SDLK_RIGHT, qmplat::kVkRight},
    {SDLK_DOWN, qmplat::kVkDown},
    {SDLK_PRINTSCREEN, qmplat::kVkSnapshot},
    {SDLK_INSERT, qmplat::kVkInsert},
    {SDLK_DELETE, qmplat::kVkDelete},
    {SDLK_LGUI, qmplat::kVkLWin},
    {SDLK_RGUI, qmplat::kVkRWin},
    {SDLK_APPLICATION, qmplat::kVkApps},
    {SDLK_KP_0, qmplat::kVkNumpad0},
    {SDLK_KP_1, qmplat::kVkNumpad0 + 1},
    {SDLK_KP_2, qmplat::kVkNumpad0 + 2},
    {SDLK_KP_3, qmplat::kVkNumpad0 + 3},
    {SDLK_KP_4, qmplat::kVkNumpad0 + 4},
    {SDLK_KP_5, qmplat::kVkNumpad0 + 5},
    {SDLK_KP_6, qmplat::kVkNumpad0 + 6},
    {SDLK_KP_7, qmplat::kVkNumpad0 + 7},
    {SDLK_KP_8, qmplat::kVkNumpad0 + 8},
    {SDLK_KP_9, qmplat::kVkNumpad0 + 9},
    {SDLK_KP_MULTIPLY, qmplat::kVkMultiply},
    {SDLK_KP_PLUS, qmplat::kVkAdd},
    {SDLK_KP_MINUS, qmplat::kVkSubtract},
    {SDLK_KP_PERIOD, qmplat::kVkDecimal},
    {SDLK_KP_DIVIDE, qmplat::kVkDivide},
    {SDLK_NUMLOCKCLEAR, qmplat::kVkNumLock},
    {SDLK_SCROLLLOCK, qmplat::kVkScroll},
    {SDLK_SEMICOLON, qmplat::kVkOem1},
    {SDLK_EQUALS, qmplat::kVkOemPlus},
    {SDLK_COMMA, qmplat::kVkOemComma},
    {SDLK_MINUS, qmplat::kVkOemMinus},
    {SDLK_PERIOD, qmplat::kVkOemPeriod},
    {SDLK_SLASH, qmplat::kVkOem2},
    {SDLK_BACKQUOTE, qmplat::kVkOem3},
    {SDLK_LEFTBRACKET, qmplat::kVkOem4},
    {SDLK_BACKSLASH, qmplat::kVkOem5},
    {SDLK_RIGHTBRACKET, qmplat::kVkOem6},
    {SDLK_QUOTE, qmplat::kVkOem7},
};

// Mouse buttons held, as the events have reported them. Button messages and motion messages both carry
// these, so that a move never reports a button whose release the program has already handled.
uint32_t gButtonFlags = 0;
// The buttons held as the window left the screen whose release has not been seen: it may have gone to
// another window, so they are checked against the pointer itself until each is seen going up.
uint32_t gUnseenReleases = 0;
// Buttons whose release SDL never saw: SDL still counts them as down, so it swallows their next press and
// reports only the release that follows it.
uint32_t gSdlThinksHeld = 0;
qmplat::HeldButtonsQuery gHeldButtonsQuery = nullptr;
// Set when the window left the screen: SDL learns where the pointer is only from the events it is sent,
// and after a restore it may miss the pointer's moves while its events carry a place the pointer had
// before (where a cancelled drag ended, or where the pointer was as the window came back, even outside
// it). Until SDL reports a move of its own inside the window, after the window is back, at the place the
// window system gives, the window system's place counts.
bool gPointerStale = false;
// Set when the window is back on the screen after it left.
bool gWindowBack = false;
// The place last reported by a move made for a stale pointer, so that a click there makes no more moves.
int gStaleMoveX = INT32_MIN;
int gStaleMoveY = INT32_MIN;
qmplat::PointerQuery gPointerQuery = nullptr;

uint32_t buttonFlag(uint8_t button)
{
    switch (button)
    {
    case SDL_BUTTON_LEFT:
        return qmplat::kMkLButton;
    case SDL_BUTTON_RIGHT:
        return qmplat::kMkRButton;
    case SDL_BUTTON_MIDDLE:
        return qmplat::kMkMButton;
    case SDL_BUTTON_X1:
        return qmplat::kMkXButton1;
    case SDL_BUTTON_X2:
        return qmplat::kMkXButton2;
    default:
        return 0;
    }
}

uint32_t flagsOfSdlState(Uint32 state)
{
    uint32_t flags = 0;
    for (uint8_t button = SDL_BUTTON_LEFT; button <= SDL_BUTTON_X2; ++button)
        if (state & SDL_BUTTON(button))
            flags |= buttonFlag(button);
    return flags;
}

// What the pointer holds now, and what SDL believes held after the events it has read.
void heldButtonsNow(uint32_t& pointer, uint32_t& sdl)
{
    if (gHeldButtonsQuery)
    {
        gHeldButtonsQuery(pointer, sdl);
        return;
    }
    pointer = flagsOfSdlState(SDL_GetGlobalMouseState(nullptr, nullptr));
    sdl = flagsOfSdlState(SDL_GetMouseState(nullptr, nullptr));
}

uint32_t modifierFlags()
{
    const uint16_t mod = gEventMod;
    return ((mod & KMOD_SHIFT) ? qmplat::kMkShift : 0) | ((mod & KMOD_CTRL) ? qmplat::kMkControl : 0);
}

// Window points to drawable pixels (they differ on HiDPI screens).
bool isExtendedKey(SDL_Keycode key)
{
    switch (key)
    {
    case SDLK_RCTRL:
    case SDLK_RALT:
    case SDLK_INSERT:
    case SDLK_DELETE:
    case SDLK_HOME:
    case SDLK_END:
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN:
    case SDLK_LEFT:
    case SDLK_RIGHT:
    case SDLK_UP:
    case SDLK_DOWN:
    case SDLK_KP_ENTER:
    case SDLK_KP_DIVIDE:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_PRINTSCREEN:
        return true;
    default:
        return false;
    }
}

void push(std::vector<qmplat::SMessage>& out, SDL_Window* window, uint32_t message, uint64_t wParam,
          int64_t lParam)
{
    qmplat::SMessage m;
    m.window = window;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.fromInput = true;
    m.keyMod = gEventMod;
    m.mouseButtons = uint8_t(gButtonFlags);
    out.push_back(std::move(m));
}

uint32_t buttonMessageOf(uint32_t flag, bool down)
{
    switch (flag)
    {
    case qmplat::kMkLButton:
        return down ? qmplat::kWmLButtonDown : qmplat::kWmLButtonUp;
    case qmplat::kMkRButton:
        return down ? qmplat::kWmRButtonDown : qmplat::kWmRButtonUp;
    case qmplat::kMkMButton:
        return down ? qmplat::kWmMButtonDown : qmplat::kWmMButtonUp;
    default:
        return down ? qmplat::kWmXButtonDown : qmplat::kWmXButtonUp;
    }
}

// A button message made here, for a press or release SDL did not report.
void pushButton(std::vector<qmplat::SMessage>& out, SDL_Window* window, uint32_t flag, bool down, int x,
                int y)
{
    if (down)
        gButtonFlags |= flag;
    else
        gButtonFlags &= ~flag;
    uint64_t extra = 0;
    if (flag == qmplat::kMkXButton1 || flag == qmplat::kMkXButton2)
        extra = uint64_t(flag == qmplat::kMkXButton1 ? 1 : 2) << 16;
    push(out, window, buttonMessageOf(flag, down), (gButtonFlags | modifierFlags()) | extra,
         qmplat::makePointParam(x, y));
}

// After the window left the screen with buttons held, the events are checked against the pointer (except
// for the button of the event itself). A button held as the window left that neither the pointer nor SDL
// holds any more was released where this program could not see it: its release comes now. One SDL never
// saw released and that the pointer holds again was pressed again, and SDL swallowed that press: the press
// comes now (at the given point).
void reconcileButtons(std::vector<qmplat::SMessage>& out, SDL_Window* window, int x, int y,
                      uint32_t exceptFlag = 0)
{
    if (!gUnseenReleases && !gSdlThinksHeld)
        return;
    uint32_t pointer = 0, sdl = 0;
    heldButtonsNow(pointer, sdl);
    for (uint32_t flag : {qmplat::kMkLButton, qmplat::kMkRButton, qmplat::kMkMButton, qmplat::kMkXButton1,
                          qmplat::kMkXButton2})
    {
        if (flag == exceptFlag)
            continue;
        if ((gUnseenReleases & flag) && !(pointer & flag))
        {
            gUnseenReleases &= ~flag;
            // Else SDL has read the release and reports it in an event of its own.
            if (sdl & flag)
            {
                gSdlThinksHeld |= flag;
                pushButton(out, window, flag, false, x, y);
            }
        }
        else if ((gSdlThinksHeld & flag) && !(gButtonFlags & flag) && (pointer & flag))
        {
            pushButton(out, window, flag, true, x, y);
        }
    }
}

// The pointer's place in the window as the window system tells, in drawable pixels.
bool realPointerInWindow(SDL_Window* window, int& x, int& y)
{
    if (gPointerQuery)
        return gPointerQuery(window, x, y);
    if (!qmplat::queryPointerInWindow(window, x, y))
        return false;
    qmplat::windowPointsToPixels(window, x, y);
    return true;
}

bool insideWindow(SDL_Window* window, int x, int y)
{
    int width = 0, height = 0;
    if (window)
        SDL_GetWindowSizeInPixels(window, &width, &height);
    return !window || (x >= 0 && y >= 0 && x < width && y < height);
}

// The pointer's place in the window, in drawable pixels, for a release that came with no event of its own.
void pointerInWindow(SDL_Window* window, int& x, int& y)
{
    if (gPointerStale && realPointerInWindow(window, x, y))
        return;
    SDL_GetMouseState(&x, &y);
    qmplat::windowPointsToPixels(window, x, y);
}

// A button event read while SDL's idea of the pointer is stale carries the pointer's real place, even
// where SDL's place agrees (SDL may still miss the moves that follow). The first one at a new place moves
// the pointer there first, so that what is under it hears of it before the press.
void correctStalePosition(std::vector<qmplat::SMessage>& out, SDL_Window* window, int& x, int& y)
{
    int realX = 0, realY = 0;
    if (!gPointerStale || !realPointerInWindow(window, realX, realY))
        return;
    if (realX != gStaleMoveX || realY != gStaleMoveY)
    {
        push(out, window, qmplat::kWmMouseMove, gButtonFlags | modifierFlags(),
             qmplat::makePointParam(realX, realY));
        gStaleMoveX = realX;
        gStaleMoveY = realY;
    }
    x = realX;
    y = realY;
}

// The window is back (shown, restored, activated, entered): when SDL's idea of the pointer may be stale,
// a move to the pointer's real place, if it is over the window, tells the targets where it is.
void notePointerOnReturn(std::vector<qmplat::SMessage>& out, SDL_Window* window)
{
    gWindowBack = true;
    int x = 0, y = 0;
    if (!gPointerStale || !realPointerInWindow(window, x, y))
        return;
    if (!insideWindow(window, x, y) || (x == gStaleMoveX && y == gStaleMoveY))
        return;
    push(out, window, qmplat::kWmMouseMove, gButtonFlags | modifierFlags(), qmplat::makePointParam(x, y));
    gStaleMoveX = x;
    gStaleMoveY = y;
}

// The window left the screen (minimized, hidden: an iconify under a window manager is both, so this comes
// twice, and the window procedure ends the gesture alike either time). It holds no capture: the window
// system dropped its grab, and SDL, still believing it held, would keep the pointer's moves from the window
// when it is back. The release of a button held now goes to whatever window is under the pointer; the
// buttons stay held here until the window sees them go up or finds the pointer without them.
void noteWindowLeft(std::vector<qmplat::SMessage>& out, SDL_Window* window)
{
    if (gButtonFlags)
        SDL_CaptureMouse(SDL_FALSE);
    gUnseenReleases = gButtonFlags;
    gPointerStale = true;
    gWindowBack = false;
    gStaleMoveX = gStaleMoveY = INT32_MIN;
    push(out, window, qmplat::kWmCancelMode, gButtonFlags, 0);
}

void translateKey(const SDL_KeyboardEvent& key, SDL_Window* window, std::vector<qmplat::SMessage>& out)
{
    gEventMod = key.keysym.mod;
    uint32_t vk = qmplat::virtualKeyFromSdl(key.keysym.sym);
    if (vk == 0)
        return;
    bool down = key.type == SDL_KEYDOWN;
    bool alt = (key.keysym.mod & KMOD_ALT) != 0;
    bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
    int64_t lParam = 1 | (int64_t(key.keysym.scancode & 0xff) << 16);
    if (isExtendedKey(key.keysym.sym))
        lParam |= int64_t(1) << 24;
    if (alt)
        lParam |= int64_t(1) << 29;
    if (!down || key.repeat)
        lParam |= int64_t(1) << 30;
    if (!down)
        lParam |= int64_t(1) << 31;
    bool system = alt || vk == qmplat::kVkF1 + 9;
    uint32_t message = down ? (system ? qmplat::kWmSysKeyDown : qmplat::kWmKeyDown)
                            : (system ? qmplat::kWmSysKeyUp : qmplat::kWmKeyUp);
    push(out, window, message, vk, lParam);
    if (!down || alt)
        return;
    // These keys give no text input; the system expects their characters all the same.
    uint32_t ch = 0;
    if (vk == qmplat::kVkEscape)
        ch = 27;
    else if (!ctrl && (vk == qmplat::kVkBack || vk == qmplat::kVkTab || vk == qmplat::kVkReturn))
        ch = vk;
    if (ch)
        push(out, window, qmplat::kWmChar, ch, lParam);
}

const STimer* dueTimer(uint64_t now)
{
    const STimer* best = nullptr;
    for (const STimer& timer : gTimers)
        if (timer.deadline <= now && (!best || timer.deadline < best->deadline))
            best = &timer;
    return best;
}
} // namespace

namespace qmplat
{
uint32_t virtualKeyFromSdl(int32_t keycode)
{
    if (keycode >= 'a' && keycode <= 'z')
        return uint32_t(keycode - 'a' + 'A');
    if (keycode >= '0' && keycode <= '9')
        return uint32_t(keycode);
    if (keycode >= SDLK_F1 && keycode <= SDLK_F12)
        return kVkF1 + uint32_t(keycode - SDLK_F1);
    for (const SKeyMapping& m : kKeyTable)
        if (m.key == keycode)
            return m.vk;
    return 0;
}

void translateEvent(const SDL_Event& event, std::vector<SMessage>& out)
{
    switch (event.type)
    {
    case SDL_MOUSEMOTION:
    {
        // The mouse that SDL makes of a finger is not ours, as its buttons are not: fingers come as
        // gestures. Its button state would otherwise start a drag from the last real press.
        if (event.motion.which == SDL_TOUCH_MOUSEID)
            break;
        SDL_Window* window = SDL_GetWindowFromID(event.motion.windowID);
        int x = event.motion.x, y = event.motion.y;
        windowPointsToPixels(window, x, y);
        // A move SDL reports from where it believes the pointer is goes where the pointer is. One read
        // before the window is back, or outside it (as the pointer crosses the frame), shows no more than
        // that SDL knew the place then.
        int realX = 0, realY = 0;
        if (gPointerStale && realPointerInWindow(window, realX, realY))
        {
            gPointerStale = realX != x || realY != y || !gWindowBack || !insideWindow(window, x, y);
            x = realX;
            y = realY;
            gStaleMoveX = x;
            gStaleMoveY = y;
        }
        reconcileButtons(out, window, x, y);
        push(out, window, kWmMouseMove, gButtonFlags | modifierFlags(), makePointParam(x, y));
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    {
        if (event.button.which == SDL_TOUCH_MOUSEID)
            break;
        SDL_Window* window = SDL_GetWindowFromID(event.button.windowID);
        bool down = event.type == SDL_MOUSEBUTTONDOWN;
        uint32_t flag = buttonFlag(event.button.button);
        if (!flag)
            break;
        int x = event.button.x, y = event.button.y;
        windowPointsToPixels(window, x, y);
        correctStalePosition(out, window, x, y);
        reconcileButtons(out, window, x, y, flag);
        gUnseenReleases &= ~flag;
        if (gSdlThinksHeld & flag)
        {
            gSdlThinksHeld &= ~flag;
            // The release of a press SDL swallowed: the press comes first, here.
            if (!down && !(gButtonFlags & flag))
                pushButton(out, window, flag, true, x, y);
            // A press already given when the pointer showed it.
            if (down && (gButtonFlags & flag))
                break;
        }
        // A release already given (the pointer showed the button up while the window was away) comes once.
        if (!down && !(gButtonFlags & flag))
            break;
        if (down)
            gButtonFlags |= flag;
        else
            gButtonFlags &= ~flag;
        uint32_t message = 0;
        uint64_t extra = 0;
        switch (event.button.button)
        {
        case SDL_BUTTON_LEFT:
            message = down ? kWmLButtonDown : kWmLButtonUp;
            break;
        case SDL_BUTTON_RIGHT:
            message = down ? kWmRButtonDown : kWmRButtonUp;
            break;
        case SDL_BUTTON_MIDDLE:
            message = down ? kWmMButtonDown : kWmMButtonUp;
            break;
        default:
            message = down ? kWmXButtonDown : kWmXButtonUp;
            extra = uint64_t(event.button.button == SDL_BUTTON_X1 ? 1 : 2) << 16;
            break;
        }
        push(out, window, message, (gButtonFlags | modifierFlags()) | extra, makePointParam(x, y));
        break;
    }
    case SDL_MOUSEWHEEL:
    {
        SDL_Window* window = SDL_GetWindowFromID(event.wheel.windowID);
        int sign = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
        // The wheel message carries the cursor's screen position, as on Windows.
        int sx = 0, sy = 0;
        SDL_GetGlobalMouseState(&sx, &sy);
        uint32_t flags = gButtonFlags | modifierFlags();
        // The delta travels as a signed 16-bit number: a fast fling must not wrap to the other way.
        auto delta = [sign](float notches)
        { return int(std::clamp(sign * notches * 120.0f, -32767.0f, 32767.0f)); };
        int dy = delta(event.wheel.preciseY);
        int dx = delta(event.wheel.preciseX);
        if (dy != 0)
            push(out, window, kWmMouseWheel, flags | (uint64_t(uint16_t(int16_t(dy))) << 16),
                 makePointParam(sx, sy));
        if (dx != 0)
            push(out, window, kWmMouseHWheel, flags | (uint64_t(uint16_t(int16_t(dx))) << 16),
                 makePointParam(sx, sy));
        break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        translateKey(event.key, SDL_GetWindowFromID(event.key.windowID), out);
        break;
    case SDL_TEXTINPUT:
    {
        SDL_Window* window = SDL_GetWindowFromID(event.text.windowID);
        for (unsigned char c : utf8ToLatin1(event.text.text))
            push(out, window, kWmChar, c, 1);
        break;
    }
    case SDL_WINDOWEVENT:
    {
        SDL_Window* window = SDL_GetWindowFromID(event.window.windowID);
        int pw = 0, ph = 0;
        if (window)
            SDL_GetWindowSizeInPixels(window, &pw, &ph);
        switch (event.window.event)
        {
        case SDL_WINDOWEVENT_CLOSE:
            push(out, window, kWmClose, 0, 0);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        {
            Uint32 flags = window ? SDL_GetWindowFlags(window) : 0;
            // A window covering its monitor without a frame counts as maximized.
            uint32_t kind = (flags & SDL_WINDOW_MINIMIZED)                             ? kSizeMinimized
                            : (flags & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN)) ? kSizeMaximized
                                                                                       : kSizeRestored;
            push(out, window, kWmSize, kind, kind == kSizeMinimized ? 0 : makePointParam(pw, ph));
            break;
        }
        case SDL_WINDOWEVENT_RESTORED:
            push(out, window, kWmSize, kSizeRestored, makePointParam(pw, ph));
            notePointerOnReturn(out, window);
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_ENTER:
        {
            int x = 0, y = 0;
            pointerInWindow(window, x, y);
            reconcileButtons(out, window, x, y);
            notePointerOnReturn(out, window);
            break;
        }
        case SDL_WINDOWEVENT_MAXIMIZED:
            push(out, window, kWmSize, kSizeMaximized, makePointParam(pw, ph));
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            noteWindowLeft(out, window);
            push(out, window, kWmSize, kSizeMinimized, 0);
            break;
        case SDL_WINDOWEVENT_HIDDEN:
            noteWindowLeft(out, window);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            push(out, window, kWmPaint, 0, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        {
            // Keys pressed or let go while another program had the keyboard sent us no events.
            gEventMod = SDL_GetModState();
            int x = 0, y = 0;
            pointerInWindow(window, x, y);
            reconcileButtons(out, window, x, y);
            push(out, window, kWmActivate, 1, 0);
            push(out, window, kWmSetFocus, 0, 0);
            notePointerOnReturn(out, window);
            break;
        }
        case SDL_WINDOWEVENT_FOCUS_LOST:
            push(out, window, kWmActivate, 0, 0);
            push(out, window, kWmKillFocus, 0, 0);
            break;
        case SDL_WINDOWEVENT_LEAVE:
            push(out, window, kWmMouseLeave, 0, 0);
            break;
        default:
            break;
        }
        break;
    }
    case SDL_DROPBEGIN:
        // The files of one drop arrive one event each; they are collected into one message.
        gPendingDrop = SMessage();
        gDropOpen = true;
        break;
    case SDL_DROPFILE:
    {
        if (!event.drop.file)
            break;
        // A dropped file's path is the file system's bytes, kept as they are up to the file call.
        const std::string path = event.drop.file;
        if (gDropOpen && !gPendingDrop.files.empty())
        {
            gPendingDrop.files.push_back(path);
            break;
        }
        SDL_Window* window = SDL_GetWindowFromID(event.drop.windowID);
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        windowPointsToPixels(window, x, y);
        SMessage drop;
        drop.window = window;
        drop.message = kWmDropFiles;
        drop.lParam = makePointParam(x, y);
        drop.text = path;
        drop.files.push_back(path);
        if (gDropOpen)
            gPendingDrop = std::move(drop);
        else
            out.push_back(std::move(drop));
        break;
    }
    case SDL_DROPCOMPLETE:
        if (gDropOpen && !gPendingDrop.files.empty())
            out.push_back(std::move(gPendingDrop));
        gPendingDrop = SMessage();
        gDropOpen = false;
        break;
    case SDL_QUIT:
        // A quit request from outside (SIGTERM, the session ending) closes the main window.
        push(out, gQuitTarget, kWmClose, 0, 0);
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
    case SDL_MULTIGESTURE:
        gestureTracker().translate(event, out);
        break;
    default:
        break;
    }
}

namespace
{
volatile std::sig_atomic_t gTerminationRequested = 0;
struct sigaction gPreviousTerm;
struct sigaction gPreviousInt;

void onTerminationSignal(int number)
{
    gTerminationRequested = 1;
    // SDL's own handler (when it had one) turns the signal into a quit request for the window.
    const struct sigaction& previous = number == SIGTERM ? gPreviousTerm : gPreviousInt;
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr)
        previous.sa_handler(number);
}
} // namespace

void installTerminationWatch()
{
    struct sigaction action
    {
    };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // A wait of ours sees the signal as an interruption and looks at the flag.
    action.sa_flags = 0;
    struct sigaction current
    {
    };
    sigaction(SIGTERM, nullptr, &current);
    if (current.sa_handler == onTerminationSignal)
        return;
    sigaction(SIGTERM, &action, &gPreviousTerm);
    sigaction(SIGINT, &action, &gPreviousInt);
}

bool terminationRequested()
{
    return gTerminationRequested != 0;
}

void clearTerminationRequest()
{
    gTerminationRequested = 0;
}

void setQuitRequestTarget(SDL_Window* window)
{
    gQuitTarget = window;
}

static void takeKeyState(const SMessage& m)
{
    if (!m.fromInput)
        return;
    gTakenMod = m.keyMod;
    gTakenButtons = m.mouseButtons;
    const bool keyMessage = m.message == kWmKeyDown || m.message == kWmSysKeyDown || m.message == kWmKeyUp ||
                            m.message == kWmSysKeyUp;
    if (keyMessage && m.wParam < gTakenKeys.size())
        gTakenKeys[size_t(m.wParam)] = m.message == kWmKeyDown || m.message == kWmSysKeyDown;
}

void pumpEvents()
{
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return;
    SDL_Event event;
    std::vector<SMessage> messages;
    while (SDL_PollEvent(&event))
    {
        messages.clear();
        translateEvent(event, messages);
        if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT)
            SDL_free(event.drop.file);
        for (SMessage& m : messages)
            gQueue.push_back(std::move(m));
    }
}

bool peekMessage(SMessage& out, bool remove)
{
    pumpEvents();
    if (!gQueue.empty())
    {
        out = gQueue.front();
        if (remove)
        {
            gQueue.pop_front();
            takeKeyState(out);
        }
        return true;
    }
    if (gQuitPending)
    {
        out = SMessage();
        out.message = kWmQuit;
        out.wParam = uint64_t(int64_t(gQuitCode));
        if (remove)
            gQuitPending = false;
        return true;
    }
    uint64_t now = tickCount();
    if (const STimer* timer = dueTimer(now))
    {
        out = SMessage();
        out.window = timer->window;
        out.message = kWmTimer;
        out.wParam = timer->id;
        if (remove)
            const_cast<STimer*>(timer)->deadline = now + timer->interval;
        return true;
    }
    return false;
}

bool takeMessageOf(SMessage& out, uint32_t message)
{
    pumpEvents();
    if (message == kWmQuit)
    {
        if (!gQuitPending)
            return false;
        out = SMessage();
        out.message = kWmQuit;
        out.wParam = uint64_t(int64_t(gQuitCode));
        gQuitPending = false;
        return true;
    }
    for (auto it = gQueue.begin(); it != gQueue.end(); ++it)
    {
        if (it->message != message)
            continue;
        out = std::move(*it);
        gQueue.erase(it);
        takeKeyState(out);
        return true;
    }
    return false;
}

void postMessage(SDL_Window* window, uint32_t message, uint64_t wParam, int64_t lParam)
{
    SMessage m;
    m.window = window;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    gQueue.push_back(std::move(m));
}

void postQuitMessage(int exitCode)
{
    gQuitPending = true;
    gQuitCode = exitCode;
}

void waitForEvents(int milliseconds)
{
    pumpEvents();
    if (!gQueue.empty() || gQuitPending)
        return;
    uint64_t now = tickCount();
    int wait = milliseconds;
    for (const STimer& timer : gTimers)
        wait = std::min<int64_t>(wait, timer.deadline > now ? int64_t(timer.deadline - now) : 0);
    if (wait <= 0)
        return;
    // Video drivers without input (offscreen, dummy) cannot wake a waiting SDL, which then polls every
    // millisecond: they sleep plainly.
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    bool canWake = driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
    if (canWake)
        SDL_WaitEventTimeout(nullptr, wait);
    else
        SDL_Delay(Uint32(wait));
}

void setTimer(SDL_Window* window, uint32_t id, uint32_t intervalMs)
{
    uint64_t deadline = tickCount() + intervalMs;
    for (STimer& timer : gTimers)
    {
        if (timer.window == window && timer.id == id)
        {
            timer.interval = intervalMs;
            timer.deadline = deadline;
            return;
        }
    }
    gTimers.push_back({window, id, intervalMs, deadline});
}

void killTimer(SDL_Window* window, uint32_t id)
{
    gTimers.erase(std::remove_if(gTimers.begin(), gTimers.end(),
                                 [&](const STimer& t) { return t.window == window && t.id == id; }),
                  gTimers.end());
}

void forgetWindowMessages(SDL_Window* window)
{
    gTimers.erase(
        std::remove_if(gTimers.begin(), gTimers.end(), [&](const STimer& t) { return t.window == window; }),
        gTimers.end());
    gQueue.erase(
        std::remove_if(gQueue.begin(), gQueue.end(), [&](const SMessage& m) { return m.window == window; }),
        gQueue.end());
    if (gPendingDrop.window == window)
        gPendingDrop.files.clear();
}

void setPointerQuery(PointerQuery query)
{
    gPointerQuery = query;
}

void setHeldButtonsQuery(HeldButtonsQuery query)
{
    gHeldButtonsQuery = query;
}

int16_t getKeyState(uint32_t virtualKey)
{
    const int16_t kDown = int16_t(0x8000);
    bool down = false;
    if (virtualKey == kVkLButton || virtualKey == kVkRButton || virtualKey == kVkMButton)
    {
        // As of the message being handled, like the keys: SDL's own state is already at the end of
        // everything read, so a quick click would show its button up while its press is handled.
        const uint32_t state = gTakenButtons;
        down = (virtualKey == kVkLButton && (state & kMkLButton)) ||
               (virtualKey == kVkRButton && (state & kMkRButton)) ||
               (virtualKey == kVkMButton && (state & kMkMButton));
        return down ? kDown : 0;
    }
    const uint16_t mod = gTakenMod;
    if (virtualKey == kVkShift)
        return (mod & KMOD_SHIFT) ? kDown : 0;
    if (virtualKey == kVkControl)
        return (mod & KMOD_CTRL) ? kDown : 0;
    if (virtualKey == kVkMenu)
        return (mod & KMOD_ALT) ? kDown : 0;
    return virtualKey < gTakenKeys.size() && gTakenKeys[virtualKey] ? kDown : 0;
}
namespace
{
// A positive number of milliseconds below a minute; 0 for anything else.
uint32_t readMilliseconds(const std::string& text)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && value > 0 && value < 60000 ? uint32_t(value) : 0;
}

uint32_t desktopDoubleClickTime()
{
    std::string folder;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        folder = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        folder = std::string(home) + "/.config";
    if (folder.empty())
        return 0;
    std::ifstream file(folder + "/gtk-3.0/settings.ini");
    std::string line;
    while (std::getline(file, line))
    {
        const size_t key = line.find("gtk-double-click-time");
        const size_t equals = line.find('=');
        if (key == line.find_first_not_of(" \t") && key != std::string::npos && equals != std::string::npos)
            return readMilliseconds(line.substr(equals + 1));
    }
    return 0;
}
} // namespace

uint32_t doubleClickTime()
{
    if (const char* hint = SDL_GetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME))
        if (const uint32_t time = readMilliseconds(hint))
            return time;
    if (const uint32_t time = desktopDoubleClickTime())
        return time;
    return 500;
}
} // namespace qmplat
