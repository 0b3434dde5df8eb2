// Keeps the time limit of a call from the system into Lua from a thread of its own. A single instruction
// or library call can run for seconds (a comparison of long strings, a huge format), far longer than the
// count of instructions between the running script's own looks at the clock: the watchdog looks at the
// clock and at termination requests every few tens of milliseconds, and once the call has run out of time
// it makes Lua's hook fire at every instruction, so that the script stops at the next one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct lua_State;
struct lua_Debug;

class CScriptWatchdog
{
public:
    using Hook = void (*)(lua_State*, lua_Debug*);

    // The hook the watchdog sets on the state of a call that must stop.
    explicit CScriptWatchdog(Hook hook);
    ~CScriptWatchdog();
    CScriptWatchdog(const CScriptWatchdog&) = delete;
    CScriptWatchdog& operator=(const CScriptWatchdog&) = delete;

    // The outermost call on L begins, the generation-th (each call's number differs from the last one's); it
    // must stop once it has run for limit milliseconds, or at a termination request unless one was already
    // made when it began. No clock is read here: the watchdog counts the call's time from its first look at
    // it (at once when it slept, within a look's interval otherwise), as every call would pay for a reading.
    void arm(lua_State* L, uint64_t generation, uint64_t limit, bool startedTerminating);
    // The call has ended.
    void disarm();
    // Whether the watchdog found the running call out of time or asked to end: a hint that the script's
    // own thread should look now (cheap enough for every step of a long loop).
    bool stopHinted() const { return m_hint.load(std::memory_order_relaxed); }
    void clearHint() { m_hint.store(false, std::memory_order_relaxed); }
    // Whether the watchdog found the call of that generation out of time.
    bool timeUp(uint64_t generation) const { return m_timeUpGeneration.load() == generation; }
    // Before a state is closed: the call ends, and once this returns the watchdog touches the state no more.
    void forget();

private:
    void run();

    Hook m_hook;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<lua_State*> m_state{nullptr};
    std::atomic<uint64_t> m_generation{0};
    std::atomic<uint64_t> m_limit{0};
    std::atomic<uint64_t> m_timeUpGeneration{0};
    std::atomic<bool> m_startedTerminating{false};
    std::atomic<bool> m_hint{false};
    std::atomic<bool> m_asleep{false};
    bool m_quit = false;
    std::thread m_thread;
};

// For C functions that run long without a Lua instruction, at every step: true when the running call's
// time may be up (the watchdog found it so), and scriptCallStopReason should be asked now rather than after
// their usual amount of work. Cheap: no clock is read.
bool scriptCallStopHinted();
