#include "chat/SceneClock.h"

#include <algorithm>

int CSceneClock::advance(uint64_t nowMilliseconds)
{
    if (!m_started)
    {
        m_started = true;
        m_last = nowMilliseconds;
    }
    const int64_t elapsed = nowMilliseconds >= m_last
                                ? int64_t(std::min<uint64_t>(nowMilliseconds - m_last, 1u << 30)) * 1000
                                : 0;
    m_last = nowMilliseconds;
    m_frameMicroseconds = std::clamp<int64_t>(elapsed, 0, kMaxFrameMicroseconds);
    m_accumulator += m_frameMicroseconds;
    int steps = 0;
    // Only time beyond a whole step runs it, so a frame of exactly 6 ms waits for the next.
    while (m_accumulator > kStepMicroseconds)
    {
        m_accumulator -= kStepMicroseconds;
        ++steps;
    }
    return steps;
}

void CSceneClock::reset()
{
    m_started = false;
    m_last = 0;
    m_frameMicroseconds = 0;
    m_accumulator = 0;
}
