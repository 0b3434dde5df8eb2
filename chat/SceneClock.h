// The dice scene's time: a 64-bit millisecond clock turned into fixed simulation steps of 6 ms. A frame's
// time is held within 0 .. 0.25 s, so a stalled frame (a dialog, a debugger, a clock jump) runs at most
// 41 steps instead of thousands, and a clock that goes back runs none.
#pragma once

#include <cstdint>

class CSceneClock
{
public:
    static constexpr int64_t kStepMicroseconds = 6000;
    static constexpr int64_t kMaxFrameMicroseconds = 250000;

    // Takes the tick count of this frame (milliseconds); the number of steps to run now. The first call
    // only starts the clock.
    int advance(uint64_t nowMilliseconds);
    // The time of the last frame in seconds, after clamping.
    float frameTime() const { return float(m_frameMicroseconds) / 1e6f; }
    // The time waiting for the next step, in seconds.
    float pending() const { return float(m_accumulator) / 1e6f; }
    void reset();

private:
    bool m_started = false;
    uint64_t m_last = 0;
    int64_t m_frameMicroseconds = 0;
    int64_t m_accumulator = 0;
};
