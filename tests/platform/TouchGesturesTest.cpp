// Touch fingers on a window turned into gesture messages by the event translation: a pinch zooms, two
// fingers moved together pan, a turn rotates; each message's record is read once, positions are screen
// points, and a lifted finger ends what it began.
#include "platform/TouchGestures.h"
#include "platform/Messages.h"
#include "support/DummyVideoTest.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace qmplat;

namespace
{
// Builds synthetic SDL touch events, runs them through translateEvent and compares the gesture
// records behind the resulting messages with expected text. The finger events set where each
// finger is, and the multi-gesture event that follows is where movement shows up as records. A
// message carries only a handle, so each record is fetched from the tracker that gestureTracker()
// returns and closed there. That tracker outlives a single test, so it has to be reset around each
// test and each table case.
class TouchGesturesTest : public CDummyVideoTest
{
protected:
    void SetUp() override
    {
        gestureTracker().reset();
        // 400 x 300 points at (100, 50) on the screen.
        m_window = SDL_CreateWindow("touch", 100, 50, 400, 300, SDL_WINDOW_HIDDEN);
        ASSERT_NE(m_window, nullptr) << SDL_GetError();
        SDL_SetWindowPosition(m_window, 100, 50);
    }
    void TearDown() override
    {
        gestureTracker().reset();
        SDL_DestroyWindow(m_window);
    }

    // SDL gives finger positions as fractions of the window, so x 0.25 is 100 points into the
    // 400-point width and lands at screen x 200. All fingers share one touchId and differ only in
    // fingerId.
    SDL_Event finger(Uint32 type, int id, float x, float y) const
    {
        SDL_Event e{};
        e.type = type;
        e.tfinger.touchId = 7;
        e.tfinger.fingerId = id;
        e.tfinger.x = x;
        e.tfinger.y = y;
        e.tfinger.windowID = SDL_GetWindowID(m_window);
        return e;
    }
    // Carries no positions and no window, so the motions must be fed before it. It claims two
    // fingers even in the one-finger case, which still has to yield no records.
    static SDL_Event multi()
    {
        SDL_Event e{};
        e.type = SDL_MULTIGESTURE;
        e.mgesture.numFingers = 2;
        return e;
    }

    // Feeds the events and describes each gesture record produced: "pan+ 300,200 200" (+ begins, - ends,
    // then the screen point and the argument; rotate arguments as whole degrees).
    std::vector<std::string> feed(const std::vector<SDL_Event>& events)
    {
        std::vector<std::string> out;
        for (const SDL_Event& event : events)
        {
            // A fresh list for each event, so no message is described twice.
            std::vector<SMessage> messages;
            translateEvent(event, messages);
            for (const SMessage& m : messages)
            {
                EXPECT_EQ(m.message, kWmGesture);
                EXPECT_EQ(m.window, m_window);
                SGestureRecord r;
                const uint64_t handle = uint64_t(m.lParam);
                if (!gestureTracker().readRecord(handle, r))
                {
                    // Matches no expected string, so a lost record fails the comparison instead of
                    // passing unseen.
                    out.push_back("unreadable");
                    continue;
                }
                gestureTracker().closeRecord(handle);
                // The same r is described just below, so the expected strings also rely on a
                // failed read leaving it unchanged.
                EXPECT_FALSE(gestureTracker().readRecord(handle, r)) << "a closed record is gone";
                const char* name = r.id == kGestureZoom ? "zoom" : r.id == kGesturePan ? "pan" : "rotate";
                const char* mark = r.flags & kGestureFlagBegin ? "+" : r.flags & kGestureFlagEnd ? "-" : "";
                // Rotation is packed into an integer, and rounding to whole degrees hides the
                // small packing loss. For zoom and pan the argument is the distance between the
                // fingers in points.
                const long argument = r.id == kGestureRotate
                                          ? std::lround(rotateAngleFromArgument(r.arguments) * 180 / M_PI)
                                          : long(r.arguments);
                out.push_back(std::string(name) + mark + " " + std::to_string(r.x) + "," +
                              std::to_string(r.y) + " " + std::to_string(argument));
            }
        }
        return out;
    }

    SDL_Window* m_window = nullptr;
};

TEST_F(TouchGesturesTest, TwoFingerInteractionsBecomeGestureRecords)
{
    struct SCase
    {
        const char* name;
        std::vector<SDL_Event> events;
        // Pan opens first and closes last, around any zoom or rotation. A zoom or rotation begins
        // with its starting value and gives the current one in the same step: moving from 0.25 and
        // 0.75 to 0.2 and 0.8 gives "zoom+" with 200, then "zoom" with 240. End records repeat the
        // last point and argument.
        std::vector<std::string> expected;
    };
    // The two fingers start 200 points apart around the window's centre, screen point (300, 200).
    const SCase cases[] = {
        {"pinch out",
         {finger(SDL_FINGERDOWN, 1, 0.25f, 0.5f), finger(SDL_FINGERDOWN, 2, 0.75f, 0.5f),
          finger(SDL_FINGERMOTION, 1, 0.2f, 0.5f), finger(SDL_FINGERMOTION, 2, 0.8f, 0.5f), multi(),
          finger(SDL_FINGERMOTION, 2, 0.9f, 0.5f), multi(), finger(SDL_FINGERUP, 1, 0.2f, 0.5f),
          finger(SDL_FINGERUP, 2, 0.9f, 0.5f)},
         {"pan+ 300,200 240", "zoom+ 300,200 200", "zoom 300,200 240", "pan 320,200 280", "zoom 320,200 280",
          "zoom- 320,200 280", "pan- 320,200 280"}},
        {"two-finger pan",
         {finger(SDL_FINGERDOWN, 1, 0.25f, 0.5f), finger(SDL_FINGERDOWN, 2, 0.75f, 0.5f),
          finger(SDL_FINGERMOTION, 1, 0.25f, 0.6f), finger(SDL_FINGERMOTION, 2, 0.75f, 0.6f), multi(),
          finger(SDL_FINGERMOTION, 1, 0.3f, 0.7f), finger(SDL_FINGERMOTION, 2, 0.8f, 0.7f), multi(),
          finger(SDL_FINGERUP, 2, 0.8f, 0.7f)},
         {"pan+ 300,230 200", "pan 320,260 200", "pan- 320,260 200"}},
        {"a quarter turn",
         {finger(SDL_FINGERDOWN, 1, 0.25f, 0.5f), finger(SDL_FINGERDOWN, 2, 0.75f, 0.5f),
          finger(SDL_FINGERMOTION, 1, 0.5f, 0.0f), finger(SDL_FINGERMOTION, 2, 0.5f, 1.0f), multi(),
          finger(SDL_FINGERUP, 1, 0.5f, 0.0f)},
         {"pan+ 300,200 300", "zoom+ 300,200 200", "zoom 300,200 300", "rotate+ 300,200 0",
          "rotate 300,200 90", "zoom- 300,200 300", "rotate- 300,200 90", "pan- 300,200 300"}},
        {"fingers that hardly move",
         {finger(SDL_FINGERDOWN, 1, 0.25f, 0.5f), finger(SDL_FINGERDOWN, 2, 0.75f, 0.5f),
          finger(SDL_FINGERMOTION, 2, 0.755f, 0.5f), multi(), finger(SDL_FINGERUP, 1, 0.25f, 0.5f)},
         {}},
        {"one finger only",
         {finger(SDL_FINGERDOWN, 1, 0.25f, 0.5f), finger(SDL_FINGERMOTION, 1, 0.75f, 0.5f), multi(),
          finger(SDL_FINGERUP, 1, 0.75f, 0.5f)},
         {}},
        {"a third finger and unknown lifts change nothing",
         {finger(SDL_FINGERDOWN, 1, 0.25f, 0.5f), finger(SDL_FINGERDOWN, 2, 0.75f, 0.5f),
          finger(SDL_FINGERDOWN, 3, 0.5f, 0.1f), finger(SDL_FINGERUP, 9, 0.5f, 0.5f),
          finger(SDL_FINGERMOTION, 1, 0.25f, 0.6f), finger(SDL_FINGERMOTION, 2, 0.75f, 0.6f), multi(),
          finger(SDL_FINGERUP, 3, 0.5f, 0.1f), finger(SDL_FINGERUP, 1, 0.25f, 0.6f),
          finger(SDL_FINGERUP, 2, 0.75f, 0.6f)},
         {"pan+ 300,230 200", "pan- 300,230 200"}},
    };
    for (const SCase& c : cases)
    {
        // Some cases end with a finger still down, such as the two-finger pan, which lifts only
        // finger 2. Without the reset that finger would leak into the next case.
        gestureTracker().reset();
        EXPECT_EQ(feed(c.events), c.expected) << c.name;
        // feed() closes each record it reads, so one left open here was never announced by a
        // message.
        EXPECT_EQ(gestureTracker().openRecordCount(), 0u) << c.name;
    }
}

TEST_F(TouchGesturesTest, RotateArgumentsAndUnreadRecords)
{
    const double angles[] = {-2 * M_PI, -M_PI / 2, 0.0, 1.0, 2 * M_PI};
    for (double a : angles)
        EXPECT_NEAR(rotateAngleFromArgument(rotateAngleToArgument(a)), a, 0.001) << a;
    // Zero sits mid-range, which lets an unsigned argument hold turns in both directions.
    EXPECT_EQ(rotateAngleToArgument(0), 32767u);
    EXPECT_EQ(rotateAngleToArgument(100.0), 65535u) << "clamped to two turns";

    // Records nobody reads are dropped beyond the cap; the newest stay readable.
    std::vector<SMessage> messages;
    translateEvent(finger(SDL_FINGERDOWN, 1, 0.25f, 0.5f), messages);
    translateEvent(finger(SDL_FINGERDOWN, 2, 0.75f, 0.5f), messages);
    // Finger 1 stays at 0.25 while finger 2 swings between 0.6 and 0.9, so the distance jumps
    // between 140 and 260 points and each round is a clear change.
    for (int i = 0; i < 400; ++i)
    {
        translateEvent(finger(SDL_FINGERMOTION, 2, i % 2 ? 0.9f : 0.6f, 0.5f), messages);
        translateEvent(multi(), messages);
    }
    // Makes sure the cap was really exceeded; otherwise the checks below would prove nothing about
    // dropping.
    ASSERT_GT(messages.size(), CGestureTracker::kMaxOpenRecords);
    EXPECT_EQ(gestureTracker().openRecordCount(), CGestureTracker::kMaxOpenRecords);
    SGestureRecord r;
    // The list was never cleared, so its front is the oldest message and its record is among those
    // dropped.
    EXPECT_FALSE(gestureTracker().readRecord(uint64_t(messages.front().lParam), r));
    EXPECT_TRUE(gestureTracker().readRecord(uint64_t(messages.back().lParam), r));
    // An unknown handle reads as nothing.
    EXPECT_FALSE(gestureTracker().readRecord(0, r));
}
} // namespace
