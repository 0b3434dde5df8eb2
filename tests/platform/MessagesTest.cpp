#include "platform/Messages.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "platform/TextCodec.h"
#include "support/DummyVideoTest.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace qmplat;

namespace
{
SDL_Event keyEvent(Uint32 type, SDL_Keycode key, Uint16 mod, Uint8 repeat = 0)
{
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}

// SDL's dummy video driver: events and windows without a display.
class MessagesTest : public CDummyVideoTest
{
protected:
    void SetUp() override
    {
        // No key held from an earlier test: a key-up without modifiers resets the keys' state.
        SDL_Event release = keyEvent(SDL_KEYUP, SDLK_a, KMOD_NONE);
        SDL_PushEvent(&release);
        SMessage m;
        while (peekMessage(m, true))
        {
        }
        SDL_SetModState(KMOD_NONE);
    }
    void TearDown() override { setTickSource(nullptr); }
};

uint64_t gFakeNow = 1000;
uint64_t fakeClock()
{
    return gFakeNow;
}

SDL_Event buttonEvent(Uint32 type, Uint8 button, int x, int y)
{
    SDL_Event e{};
    e.type = type;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    return e;
}

struct SExpected
{
    uint32_t message;
    uint64_t wParam;
    int64_t lParam; // -1: not checked
};

// The messages one event became, against those expected; `where` names the case in a failure.
void expectMessages(const std::vector<SMessage>& out, const std::vector<SExpected>& expected,
                    const std::string& where)
{
    ASSERT_EQ(out.size(), expected.size()) << where;
    for (size_t i = 0; i < out.size(); ++i)
    {
        EXPECT_EQ(out[i].message, expected[i].message) << where;
        EXPECT_EQ(out[i].wParam, expected[i].wParam) << where;
        if (expected[i].lParam != -1)
        {
            EXPECT_EQ(out[i].lParam, expected[i].lParam) << where;
        }
    }
}
} // namespace

TEST_F(MessagesTest, TranslatesEventsIntoWindowsMessages)
{
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 30;
    motion.motion.y = -2;
    motion.motion.state = SDL_BUTTON_LMASK | SDL_BUTTON_RMASK;
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = -2;
    wheel.wheel.preciseY = -2.0f;
    // A fast fling once wrapped the 16-bit delta around to the other direction.
    SDL_Event fling = wheel;
    fling.wheel.y = 400;
    fling.wheel.preciseY = 400.0f;
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, "a\xc3\xa9\xe2\x82\xac"); // a, e acute, euro sign
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_Event quit{};
    quit.type = SDL_QUIT;

    const int64_t kFirstPress = 1 | (int64_t(SDL_SCANCODE_A) << 16);
    struct Case
    {
        const char* name;
        SDL_Event event;
        std::vector<SExpected> expected;
    } cases[] = {
        // The buttons of a move are those the button messages hold (none here), whatever SDL's state says.
        {"move", motion, {{kWmMouseMove, 0, makePointParam(30, -2)}}},
        {"left down",
         buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 6),
         {{kWmLButtonDown, kMkLButton, makePointParam(5, 6)}}},
        {"left up",
         buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 5, 6),
         {{kWmLButtonUp, 0, makePointParam(5, 6)}}},
        {"right down",
         buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 1, 2),
         {{kWmRButtonDown, kMkRButton, -1}}},
        {"right up", buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 1, 2), {{kWmRButtonUp, 0, -1}}},
        {"middle down",
         buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 1, 2),
         {{kWmMButtonDown, kMkMButton, -1}}},
        {"middle up", buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE, 1, 2), {{kWmMButtonUp, 0, -1}}},
        {"x2 down",
         buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X2, 1, 2),
         {{kWmXButtonDown, kMkXButton2 | (2u << 16), -1}}},
        {"x2 up", buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_X2, 1, 2), {{kWmXButtonUp, 2u << 16, -1}}},
        {"wheel two notches down", wheel, {{kWmMouseWheel, uint64_t(uint16_t(int16_t(-240))) << 16, -1}}},
        {"wheel fling up", fling, {{kWmMouseWheel, uint64_t(32767) << 16, -1}}},
        {"letter", keyEvent(SDL_KEYDOWN, SDLK_a, KMOD_NONE), {{kWmKeyDown, 'A', kFirstPress}}},
        {"letter repeat",
         keyEvent(SDL_KEYDOWN, SDLK_a, KMOD_NONE, 1),
         {{kWmKeyDown, 'A', kFirstPress | (int64_t(1) << 30)}}},
        {"letter up",
         keyEvent(SDL_KEYUP, SDLK_a, KMOD_NONE),
         {{kWmKeyUp, 'A', kFirstPress | (int64_t(1) << 30) | (int64_t(1) << 31)}}},
        {"alt letter",
         keyEvent(SDL_KEYDOWN, SDLK_a, KMOD_LALT),
         {{kWmSysKeyDown, 'A', kFirstPress | (int64_t(1) << 29)}}},
        {"F10", keyEvent(SDL_KEYDOWN, SDLK_F10, KMOD_NONE), {{kWmSysKeyDown, kVkF1 + 9, -1}}},
        {"backspace",
         keyEvent(SDL_KEYDOWN, SDLK_BACKSPACE, KMOD_NONE),
         {{kWmKeyDown, kVkBack, -1}, {kWmChar, 8, -1}}},
        {"tab", keyEvent(SDL_KEYDOWN, SDLK_TAB, KMOD_NONE), {{kWmKeyDown, kVkTab, -1}, {kWmChar, 9, -1}}},
        {"return",
         keyEvent(SDL_KEYDOWN, SDLK_RETURN, KMOD_NONE),
         {{kWmKeyDown, kVkReturn, -1}, {kWmChar, 13, -1}}},
        {"keypad enter",
         keyEvent(SDL_KEYDOWN, SDLK_KP_ENTER, KMOD_NONE),
         {{kWmKeyDown, kVkReturn, -1}, {kWmChar, 13, -1}}},
        {"escape",
         keyEvent(SDL_KEYDOWN, SDLK_ESCAPE, KMOD_NONE),
         {{kWmKeyDown, kVkEscape, -1}, {kWmChar, 27, -1}}},
        {"control tab", keyEvent(SDL_KEYDOWN, SDLK_TAB, KMOD_LCTRL), {{kWmKeyDown, kVkTab, -1}}},
        {"escape up", keyEvent(SDL_KEYUP, SDLK_ESCAPE, KMOD_NONE), {{kWmKeyUp, kVkEscape, -1}}},
        {"F5", keyEvent(SDL_KEYDOWN, SDLK_F5, KMOD_NONE), {{kWmKeyDown, kVkF1 + 4, -1}}},
        {"shift", keyEvent(SDL_KEYDOWN, SDLK_RSHIFT, KMOD_NONE), {{kWmKeyDown, kVkShift, -1}}},
        {"delete", keyEvent(SDL_KEYDOWN, SDLK_DELETE, KMOD_NONE), {{kWmKeyDown, kVkDelete, -1}}},
        {"keypad 7", keyEvent(SDL_KEYDOWN, SDLK_KP_7, KMOD_NONE), {{kWmKeyDown, kVkNumpad0 + 7, -1}}},
        {"comma", keyEvent(SDL_KEYDOWN, SDLK_COMMA, KMOD_NONE), {{kWmKeyDown, kVkOemComma, -1}}},
        {"text as code page 1252", text, {{kWmChar, 'a', 1}, {kWmChar, 0xe9, 1}, {kWmChar, 0x80, 1}}},
        {"close box", close, {{kWmClose, 0, 0}}},
        {"quit request", quit, {{kWmClose, 0, 0}}},
    };
    for (const Case& c : cases)
    {
        std::vector<SMessage> out;
        translateEvent(c.event, out);
        ASSERT_NO_FATAL_FAILURE(expectMessages(out, c.expected, c.name));
    }
}

// One read of the window system can hold a whole Control-drag, and SDL's own key and button state is at its
// end by the time the first message is handled: each message keeps the keys and buttons of its own moment.
TEST_F(MessagesTest, EachMessageCarriesTheKeysHeldWhenItHappened)
{
    std::vector<SDL_Event> stroke = {
        keyEvent(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL),
        buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 6),
        buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 9, 9),
        keyEvent(SDL_KEYUP, SDLK_LCTRL, KMOD_NONE),
        keyEvent(SDL_KEYDOWN, SDLK_g, KMOD_NONE),
        buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 6),
        keyEvent(SDL_KEYUP, SDLK_g, KMOD_NONE),
    };
    for (SDL_Event& event : stroke)
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    SDL_SetModState(KMOD_NONE); // where SDL's state ends once it has read the whole stroke

    struct Expected
    {
        uint32_t message;
        bool control; // in the message's flags (mouse) and from getKeyState while it is handled
        bool letterG;
        bool leftButton; // from getKeyState: a press read together with its release is down meanwhile
    } expected[] = {
        {kWmKeyDown, true, false, false},   {kWmLButtonDown, true, false, true},
        {kWmLButtonUp, true, false, false}, {kWmKeyUp, false, false, false},
        {kWmKeyDown, false, true, false},   {kWmLButtonDown, false, true, true},
        {kWmKeyUp, false, false, true},
    };
    for (const Expected& e : expected)
    {
        SMessage m;
        ASSERT_TRUE(peekMessage(m, true));
        ASSERT_EQ(m.message, e.message);
        if (m.message == kWmLButtonDown || m.message == kWmLButtonUp)
        {
            EXPECT_EQ((m.wParam & kMkControl) != 0, e.control) << m.message;
        }
        EXPECT_EQ((getKeyState(kVkControl) & 0x8000) != 0, e.control) << m.message;
        EXPECT_EQ((getKeyState('G') & 0x8000) != 0, e.letterG) << m.message;
        EXPECT_EQ((getKeyState(kVkLButton) & 0x8000) != 0, e.leftButton) << m.message;
    }
    // The last press is let go again for the tests that follow.
    SDL_Event release = buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 5, 6);
    ASSERT_EQ(SDL_PushEvent(&release), 1);
    SMessage m;
    while (peekMessage(m, true))
    {
    }
    EXPECT_EQ(getKeyState(kVkLButton), 0);
}

namespace
{
uint32_t gPointerButtons = 0;
uint32_t gSdlButtons = 0;
void heldButtons(uint32_t& pointer, uint32_t& sdl)
{
    pointer = gPointerButtons;
    sdl = gSdlButtons;
}

SDL_Event windowEvent(Uint8 what)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
}

SDL_Event motionEvent(Uint32 state, Uint32 which = 0)
{
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 7;
    e.motion.y = 8;
    e.motion.state = state;
    e.motion.which = which;
    return e;
}
} // namespace

// A window that leaves the screen with a button held may never see its release: the button stays held in
// every message (moves too) until its release comes or the pointer shows it up, and then it is released
// once. SDL, which saw no release either, swallows the button's next press: the press comes when the
// pointer shows it, or just before the release SDL reports. The mouse SDL makes of a finger moves nothing,
// as its buttons press nothing.
TEST_F(MessagesTest, AButtonHeldAsTheWindowLeftIsReleasedOnceAndPressedAgainOnce)
{
    setHeldButtonsQuery(&heldButtons);
    const SDL_Event leftDown = buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 6);
    const SDL_Event leftUp = buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 9, 9);
    SDL_Event touchUp = leftUp;
    touchUp.button.which = SDL_TOUCH_MOUSEID;
    const SDL_Event minimized = windowEvent(SDL_WINDOWEVENT_MINIMIZED);
    const SDL_Event back = windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    const std::vector<SExpected> leaving{{kWmCancelMode, kMkLButton, 0}, {kWmSize, kSizeMinimized, 0}};
    const std::vector<SExpected> activated{{kWmActivate, 1, -1}, {kWmSetFocus, 0, -1}};
    const uint32_t kL = kMkLButton;
    struct Step
    {
        SDL_Event event;
        uint32_t pointer; // the buttons the pointer holds as the event is read
        uint32_t sdl;     // those SDL believes held
        std::vector<SExpected> expected;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"back with the button held, released over the window",
         {{leftDown, kL, kL, {{kWmLButtonDown, kL, -1}}},
          {minimized, kL, kL, leaving},
          {back, kL, kL, activated},
          {motionEvent(SDL_BUTTON_LMASK), kL, kL, {{kWmMouseMove, kL, -1}}},
          {leftUp, 0, 0, {{kWmLButtonUp, 0, makePointParam(9, 9)}}},
          {motionEvent(0), 0, 0, {{kWmMouseMove, 0, -1}}}}},
        {"released over the window, read by SDL before the window came back",
         {{leftDown, kL, kL, {{kWmLButtonDown, kL, -1}}},
          {minimized, kL, kL, leaving},
          {back, 0, 0, activated},
          {leftUp, 0, 0, {{kWmLButtonUp, 0, -1}}}}},
        {"released elsewhere, then a drag: its press comes with its first move",
         {{leftDown, kL, kL, {{kWmLButtonDown, kL, -1}}},
          {windowEvent(SDL_WINDOWEVENT_HIDDEN), kL, kL, {{kWmCancelMode, kL, 0}}},
          {windowEvent(SDL_WINDOWEVENT_SHOWN), 0, kL, {{kWmLButtonUp, 0, -1}}},
          {motionEvent(SDL_BUTTON_LMASK), 0, kL, {{kWmMouseMove, 0, makePointParam(7, 8)}}},
          {motionEvent(SDL_BUTTON_LMASK),
           kL,
           kL,
           {{kWmLButtonDown, kL, makePointParam(7, 8)}, {kWmMouseMove, kL, makePointParam(7, 8)}}},
          {leftUp, 0, 0, {{kWmLButtonUp, 0, makePointParam(9, 9)}}},
          {motionEvent(0), 0, 0, {{kWmMouseMove, 0, -1}}}}},
        {"released elsewhere, then a click: its press comes just before its release",
         {{leftDown, kL, kL, {{kWmLButtonDown, kL, -1}}},
          {minimized, kL, kL, leaving},
          {motionEvent(SDL_BUTTON_LMASK),
           0,
           kL,
           {{kWmLButtonUp, 0, makePointParam(7, 8)}, {kWmMouseMove, 0, makePointParam(7, 8)}}},
          {leftUp,
           0,
           0,
           {{kWmLButtonDown, kL, makePointParam(9, 9)}, {kWmLButtonUp, 0, makePointParam(9, 9)}}},
          {leftUp, 0, 0, {}},
          {leftDown, kL, kL, {{kWmLButtonDown, kL, -1}}},
          {leftUp, 0, 0, {{kWmLButtonUp, 0, -1}}}}},
        {"nothing held as the window leaves",
         {{minimized, 0, 0, {{kWmCancelMode, 0, 0}, {kWmSize, kSizeMinimized, 0}}}, {back, 0, 0, activated}}},
        {"a finger's moves and buttons",
         {{motionEvent(SDL_BUTTON_LMASK, SDL_TOUCH_MOUSEID), kL, kL, {}},
          {touchUp, 0, 0, {}},
          {motionEvent(SDL_BUTTON_LMASK), 0, 0, {{kWmMouseMove, 0, -1}}}}},
    };
    for (const Case& c : cases)
    {
        for (size_t step = 0; step < c.steps.size(); ++step)
        {
            gPointerButtons = c.steps[step].pointer;
            gSdlButtons = c.steps[step].sdl;
            std::vector<SMessage> out;
            translateEvent(c.steps[step].event, out);
            ASSERT_NO_FATAL_FAILURE(expectMessages(out, c.steps[step].expected,
                                                   std::string(c.name) + ", step " + std::to_string(step)));
        }
    }
    setHeldButtonsQuery(nullptr);
}

namespace
{
// Where the window system says the pointer is; unknown when x is negative.
int gRealX = -1;
int gRealY = -1;
bool realPointer(SDL_Window*, int& x, int& y)
{
    x = gRealX;
    y = gRealY;
    return gRealX >= 0;
}
} // namespace

// Regression: after a minimize and a restore SDL may report no enter and no motion, and its events carry
// the place the pointer had before: the first clicks landed where a cancelled drag had been. From the window
// leaving until an event of SDL's carries the place the window system gives, the window system's place
// counts: a move there when the window is back and before the first press, and every button and move
// event carries it. Without a leave, and once SDL agrees again, SDL's places count as ever.
TEST_F(MessagesTest, AClickAfterARestoreActsWhereThePointerIs)
{
    setHeldButtonsQuery(&heldButtons);
    setPointerQuery(&realPointer);
    gPointerButtons = gSdlButtons = 0;
    const SDL_Event leftDown = buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 6);
    const SDL_Event leftUp = buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 5, 6);
    const int64_t there = makePointParam(100, 120);
    struct Step
    {
        SDL_Event event;
        int realX, realY; // the window system's place; x -1 when it cannot say
        std::vector<SExpected> expected;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"no leave: SDL's places",
         {{motionEvent(0), 7, 8, {{kWmMouseMove, 0, makePointParam(7, 8)}}},
          {leftDown, 100, 120, {{kWmLButtonDown, kMkLButton, makePointParam(5, 6)}}},
          {leftUp, 100, 120, {{kWmLButtonUp, 0, makePointParam(5, 6)}}}}},
        {"restored with the pointer elsewhere: a move there, then clicks there until SDL sees a motion",
         {{windowEvent(SDL_WINDOWEVENT_MINIMIZED),
           5,
           6,
           {{kWmCancelMode, 0, 0}, {kWmSize, kSizeMinimized, 0}}},
          {windowEvent(SDL_WINDOWEVENT_RESTORED),
           100,
           120,
           {{kWmSize, kSizeRestored, -1}, {kWmMouseMove, 0, there}}},
          {windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED), 100, 120, {{kWmActivate, 1, -1}, {kWmSetFocus, 0, -1}}},
          {leftDown, 100, 120, {{kWmLButtonDown, kMkLButton, there}}},
          {leftUp, 100, 120, {{kWmLButtonUp, 0, there}}},
          {leftDown, 100, 120, {{kWmLButtonDown, kMkLButton, there}}},
          {leftUp, 100, 120, {{kWmLButtonUp, 0, there}}},
          {motionEvent(0), 300, 300, {{kWmMouseMove, 0, makePointParam(300, 300)}}},
          {leftDown, 300, 300, {{kWmLButtonDown, kMkLButton, makePointParam(300, 300)}}},
          {leftUp, 300, 300, {{kWmLButtonUp, 0, makePointParam(300, 300)}}},
          {motionEvent(0), 7, 8, {{kWmMouseMove, 0, makePointParam(7, 8)}}},
          {leftDown, 300, 300, {{kWmLButtonDown, kMkLButton, makePointParam(5, 6)}}},
          {leftUp, 300, 300, {{kWmLButtonUp, 0, makePointParam(5, 6)}}}}},
        {"restored with the pointer on the title bar, then moved in by the window system only",
         {{windowEvent(SDL_WINDOWEVENT_HIDDEN), 5, 6, {{kWmCancelMode, 0, 0}}},
          {windowEvent(SDL_WINDOWEVENT_SHOWN), -1, -1, {}},
          {leftDown, 100, 120, {{kWmMouseMove, 0, there}, {kWmLButtonDown, kMkLButton, there}}},
          {leftUp, 100, 120, {{kWmLButtonUp, 0, there}}},
          {motionEvent(0), 7, 8, {{kWmMouseMove, 0, makePointParam(7, 8)}}}}},
        {"a move read after the leave but before the return, at the place the pointer then had",
         {{windowEvent(SDL_WINDOWEVENT_MINIMIZED),
           5,
           6,
           {{kWmCancelMode, 0, 0}, {kWmSize, kSizeMinimized, 0}}},
          {motionEvent(0), 7, 8, {{kWmMouseMove, 0, makePointParam(7, 8)}}},
          {windowEvent(SDL_WINDOWEVENT_RESTORED), -1, -1, {{kWmSize, kSizeRestored, -1}}},
          {leftDown, 100, 120, {{kWmMouseMove, 0, there}, {kWmLButtonDown, kMkLButton, there}}},
          {leftUp, 100, 120, {{kWmLButtonUp, 0, there}}}}},
        {"a click where SDL's place agrees by chance, then SDL misses the move to the next",
         {{windowEvent(SDL_WINDOWEVENT_HIDDEN), 5, 6, {{kWmCancelMode, 0, 0}}},
          {windowEvent(SDL_WINDOWEVENT_SHOWN), -1, -1, {}},
          {leftDown,
           5,
           6,
           {{kWmMouseMove, 0, makePointParam(5, 6)}, {kWmLButtonDown, kMkLButton, makePointParam(5, 6)}}},
          {leftUp, 5, 6, {{kWmLButtonUp, 0, makePointParam(5, 6)}}},
          {leftDown, 100, 120, {{kWmMouseMove, 0, there}, {kWmLButtonDown, kMkLButton, there}}},
          {leftUp, 100, 120, {{kWmLButtonUp, 0, there}}},
          {motionEvent(0), 7, 8, {{kWmMouseMove, 0, makePointParam(7, 8)}}},
          {leftDown, 100, 120, {{kWmLButtonDown, kMkLButton, makePointParam(5, 6)}}},
          {leftUp, 100, 120, {{kWmLButtonUp, 0, makePointParam(5, 6)}}}}},
    };
    for (const Case& c : cases)
    {
        for (size_t step = 0; step < c.steps.size(); ++step)
        {
            gRealX = c.steps[step].realX;
            gRealY = c.steps[step].realY;
            std::vector<SMessage> out;
            translateEvent(c.steps[step].event, out);
            ASSERT_NO_FATAL_FAILURE(expectMessages(out, c.steps[step].expected,
                                                   std::string(c.name) + ", step " + std::to_string(step)));
        }
    }
    setPointerQuery(nullptr);
    setHeldButtonsQuery(nullptr);
}

TEST_F(MessagesTest, FilesOfOneDropBecomeOneMessage)
{
    auto dropEvent = [](Uint32 type, const char* file)
    {
        SDL_Event e{};
        e.type = type;
        e.drop.file = const_cast<char*>(file);
        return e;
    };
    std::vector<SMessage> out;
    translateEvent(dropEvent(SDL_DROPBEGIN, nullptr), out);
    translateEvent(dropEvent(SDL_DROPFILE, "/tmp/a.png"), out);
    translateEvent(dropEvent(SDL_DROPFILE, "/tmp/b.png"), out);
    EXPECT_TRUE(out.empty());
    translateEvent(dropEvent(SDL_DROPCOMPLETE, nullptr), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message, kWmDropFiles);
    EXPECT_EQ(out[0].text, "/tmp/a.png");
    EXPECT_EQ(out[0].files, (std::vector<std::string>{"/tmp/a.png", "/tmp/b.png"}));

    // A file that arrives outside a begin/complete pair is a drop of its own.
    out.clear();
    translateEvent(dropEvent(SDL_DROPFILE, "/tmp/c.png"), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].files, (std::vector<std::string>{"/tmp/c.png"}));

    // Regression: a dropped path was turned into 8-bit text ("Drachenh\xF6hle", "??.png"), a name the file
    // system does not have. It stays the file system's bytes.
    for (const char* path :
         {"/tmp/Drachenh\xC3\xB6hle.png", "/tmp/\xE6\x97\xA5\xE6\x9C\xAC.png", "/tmp/latin\xF6.png"})
    {
        out.clear();
        translateEvent(dropEvent(SDL_DROPFILE, path), out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].files, (std::vector<std::string>{path}));
        EXPECT_EQ(out[0].text, path);
    }
}

TEST_F(MessagesTest, PointParamKeepsNegativeCoordinates)
{
    int64_t p = makePointParam(-5, 32000);
    EXPECT_EQ(pointParamX(p), -5);
    EXPECT_EQ(pointParamY(p), 32000);
}

TEST_F(MessagesTest, QueueOrderPostedThenQuitThenTimers)
{
    setTickSource(&fakeClock);
    gFakeNow = 1000;
    setTimer(nullptr, 1, 30);
    setTimer(nullptr, 6, 300000);
    SMessage m;
    EXPECT_FALSE(peekMessage(m, false));

    gFakeNow = 1030;
    postMessage(nullptr, kWmSize, 0, 0);
    ASSERT_TRUE(peekMessage(m, false));
    EXPECT_EQ(m.message, kWmSize);
    ASSERT_TRUE(peekMessage(m, true));
    EXPECT_EQ(m.message, kWmSize);

    // A timer message only when nothing else waits; peeking does not restart the timer.
    ASSERT_TRUE(peekMessage(m, false));
    EXPECT_EQ(m.message, kWmTimer);
    EXPECT_EQ(m.wParam, 1u);
    ASSERT_TRUE(peekMessage(m, true));
    EXPECT_EQ(m.message, kWmTimer);
    EXPECT_FALSE(peekMessage(m, true));

    // Setting a timer again restarts it.
    gFakeNow = 1050;
    setTimer(nullptr, 1, 30);
    gFakeNow = 1079;
    EXPECT_FALSE(peekMessage(m, true));
    gFakeNow = 1080;
    EXPECT_TRUE(peekMessage(m, true));

    // WM_QUIT comes once the posted messages are gone, before any timer.
    gFakeNow = 5000;
    postQuitMessage(3);
    postMessage(nullptr, kWmPaint, 0, 0);
    ASSERT_TRUE(peekMessage(m, true));
    EXPECT_EQ(m.message, kWmPaint);
    ASSERT_TRUE(peekMessage(m, true));
    EXPECT_EQ(m.message, kWmQuit);
    EXPECT_EQ(m.wParam, 3u);
    ASSERT_TRUE(peekMessage(m, true));
    EXPECT_EQ(m.message, kWmTimer);

    killTimer(nullptr, 1);
    killTimer(nullptr, 6);
    gFakeNow = 1000000;
    EXPECT_FALSE(peekMessage(m, true));
}

// A close or a quit is taken from behind other messages, as a filtered PeekMessage takes it; the others
// keep their order.
TEST_F(MessagesTest, AMessageOfOneNumberIsTakenFromBehindTheOthers)
{
    SMessage m;
    EXPECT_FALSE(takeMessageOf(m, kWmClose));
    EXPECT_FALSE(takeMessageOf(m, kWmQuit));
    postMessage(nullptr, kWmPaint, 1, 0);
    postMessage(nullptr, kWmClose, 2, 0);
    postMessage(nullptr, kWmSize, 3, 0);
    postMessage(nullptr, kWmClose, 4, 0);
    postQuitMessage(7);
    ASSERT_TRUE(takeMessageOf(m, kWmClose));
    EXPECT_EQ(m.wParam, 2u);
    ASSERT_TRUE(takeMessageOf(m, kWmQuit));
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(takeMessageOf(m, kWmQuit));
    for (uint64_t expected : {1u, 3u, 4u})
    {
        ASSERT_TRUE(peekMessage(m, true));
        EXPECT_EQ(m.wParam, expected);
    }
    EXPECT_FALSE(peekMessage(m, true));
}

TEST(TextCodec, RoundTripsCodePage1252)
{
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += char(c);
    EXPECT_EQ(utf8ToLatin1(latin1ToUtf8(all)), all);
    EXPECT_EQ(latin1ToUtf8("\x80\xe9"), "\xe2\x82\xac\xc3\xa9");
    EXPECT_EQ(utf8ToLatin1("\xe4\xb8\xad x \xc3"), "? x ?");
}

// A path is shown as text and kept as bytes: UTF-8 names read as the letters they are, letters the code
// page lacks as their codes (they once all became "?", so that two such names read alike), names in an
// 8-bit code page (no UTF-8) as they are.
TEST(TextCodec, PathsForDisplay)
{
    const struct
    {
        const char* path;
        const char* shown;
    } cases[] = {
        {"/home/j\xC3\xB6rg/tokens", "/home/j\xF6rg/tokens"},
        {"/data/\xE6\x97\xA5\xE6\x9C\xAC.png", "/data/[U+65E5][U+672C].png"},
        {"\xE5\x9C\xB0\xE5\x9B\xBE.png", "[U+5730][U+56FE].png"},
        {"die \xF0\x9F\x8E\xB2 \xE2\x82\xAC", "die [U+1F3B2] \x80"},
        {"map [v2] [U.png", "map [v2] [U.png"},
        {"[U+5730].png", "[U+005B]U+5730].png"},
        {"/data/latin\xF6.png", "/data/latin\xF6.png"},
        {"/data/cut\xC3", "/data/cut\xC3"},
        {"/data/overlong\xC0\xAF", "/data/overlong\xC0\xAF"},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathForDisplay(c.path), c.shown) << c.path;

    // Different names never show alike, whatever their letters.
    const std::vector<std::string> names = {
        "\xE5\x9C\xB0\xE5\x9B\xBE",
        "\xE5\x9B\xBE\xE5\x9C\xB0",
        "\xE6\x97\xA5\xE6\x9C\xAC",
        "??",
        "[U+5730][U+56FE]",
        "[U+005B]U+5730][U+56FE]",
        "[\xE5\x9C\xB0",
        "[U+",
        "[[U+0041]",
    };
    std::set<std::string> shown;
    for (const std::string& name : names)
        EXPECT_TRUE(shown.insert(pathForDisplay(name)).second)
            << name << " shows as " << pathForDisplay(name);
}

// Message boxes and the console draw a tab as the glyph of a missing character: text for them has its tabs
// turned into the blanks up to the next stop of their line.
TEST(TextCodec, ExpandsTabsToTheNextStopOfTheLine)
{
    const struct
    {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"\tpath", "    path"},   {"ab\tc", "ab  c"},
        {"abcd\te", "abcd    e"}, {"to: \n\n\t/home/db.xml\n", "to: \n\n    /home/db.xml\n"},
        {"\t\t", "        "},     {"none", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expandTabs(c.text), c.expanded) << c.text;
}

// A message box that nobody answers held the main thread through SIGTERM for minutes: the wait for a
// dialog's answer ends as soon as the signal arrives, with the answer it was given for that case, while
// an answered dialog still gives its own answer.
TEST(TerminationWatch, ADialogWaitEndsWhenSigtermArrives)
{
    qmplat::installTerminationWatch();
    qmplat::clearTerminationRequest();
    EXPECT_EQ(qmplat::waitForDialogAnswer([] { return 7; }, -1), 7);

    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::thread signaller([] { std::raise(SIGTERM); });
    const int answer = qmplat::waitForDialogAnswer(
        [released]
        {
            released.wait();
            return 1;
        },
        -1);
    signaller.join();
    EXPECT_EQ(answer, -1);
    EXPECT_TRUE(qmplat::terminationRequested());
    release->set_value();
    qmplat::clearTerminationRequest();
}
