// The dice scene's clock: fixed 6 ms steps from a 64-bit millisecond tick count, with every frame held
// within 0 .. 0.25 s. Guards against a stalled frame running thousands of physics steps, and against a
// float clock that stops advancing after days of uptime.
#include "chat/SceneClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
TEST(SceneClockTest, FramesBecomeWholeStepsAndKeepTheRest)
{
    struct SCase
    {
        const char* name;
        uint64_t start;
        std::vector<uint64_t> frames; // tick counts after the start
        std::vector<int> steps;
        float pending;
    };
    const uint64_t longUptime = 40ull * 24 * 3600 * 1000; // beyond a float's whole milliseconds
    const SCase cases[] = {
        {"a 20 ms frame runs three steps and keeps 2 ms", 1000, {1020}, {3}, 0.002f},
        {"exactly one step waits for more", 1000, {1006, 1013}, {0, 2}, 0.001f},
        {"a stalled frame is cut to 0.25 s", 1000, {61000}, {41}, 0.004f},
        {"a clock that goes back runs nothing", 5000, {4000, 4012}, {0, 1}, 0.006f},
        {"after forty days of uptime", longUptime, {longUptime + 20, longUptime + 40}, {3, 3}, 0.004f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CSceneClock clock;
        EXPECT_EQ(clock.advance(c.start), 0) << "the first frame only starts the clock";
        std::vector<int> steps;
        for (uint64_t now : c.frames)
            steps.push_back(clock.advance(now));
        EXPECT_EQ(steps, c.steps);
        EXPECT_NEAR(clock.pending(), c.pending, 1e-6);
    }
    CSceneClock clock;
    clock.advance(0);
    clock.advance(10000);
    EXPECT_FLOAT_EQ(clock.frameTime(), 0.25f);
}
} // namespace
