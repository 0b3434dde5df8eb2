#include "script/ScriptWatchdog.h"

#include "platform/Clock.h"
#include "platform/Messages.h"

#include <lua.hpp>

#include <chrono>

namespace
{
// How often a running call is looked at, and how long the watchdog stays awake without calls before it
// sleeps until the next one begins.
constexpr std::chrono::milliseconds kLookInterval{25};
constexpr int kIdleLooksBeforeSleep = 40;
} // namespace

CScriptWatchdog::CScriptWatchdog(Hook hook) : m_hook(hook)
{
    m_thread = std::thread([this] { run(); });
}

CScriptWatchdog::~CScriptWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

// Every call from the system into Lua arms and disarms: one full barrier in all, as each costs about as
// much as a tenth of a small event. The figures go out unordered before the state (a look that mixes two
// calls' figures is harmless, see run); the state goes out with the one barrier, which orders it before the
// look at whether the watchdog sleeps, as the watchdog orders its going to sleep before its look at the
// state: one of the two sees the other, so a call never runs beside a watchdog that went to sleep unseen.
void CScriptWatchdog::arm(lua_State* L, uint64_t generation, uint64_t limit, bool startedTerminating)
{
    m_hint.store(false, std::memory_order_relaxed);
    m_generation.store(generation, std::memory_order_relaxed);
    m_limit.store(limit, std::memory_order_relaxed);
    m_startedTerminating.store(startedTerminating, std::memory_order_relaxed);
    m_state.store(L, std::memory_order_seq_cst);
    if (m_asleep.load(std::memory_order_seq_cst))
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wake.notify_one();
    }
}

void CScriptWatchdog::disarm()
{
    // A look that still finds the state after this only makes its next call look at the clock sooner.
    m_state.store(nullptr, std::memory_order_release);
}

void CScriptWatchdog::forget()
{
    m_state.store(nullptr, std::memory_order_seq_cst);
    // The watchdog holds the lock while it looks at a state: once the lock is had, any look is over.
    std::lock_guard<std::mutex> lock(m_mutex);
}

// What the watchdog reads may mix two calls' figures (one ends, the next begins); a wrong look only makes
// the script's own thread look at its clock sooner, and the next look is right.
void CScriptWatchdog::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    int idleLooks = 0;
    // The call last seen, and when it was first seen.
    uint64_t seenGeneration = 0;
    uint64_t seenSince = 0;
    while (!m_quit)
    {
        lua_State* L = m_state.load();
        if (L == nullptr && ++idleLooks >= kIdleLooksBeforeSleep)
        {
            m_asleep.store(true);
            m_wake.wait(lock, [this] { return m_quit || m_state.load() != nullptr; });
            m_asleep.store(false);
            idleLooks = 0;
            continue;
        }
        if (L != nullptr)
        {
            idleLooks = 0;
            const uint64_t generation = m_generation.load();
            const uint64_t now = qmplat::tickCount();
            if (generation != seenGeneration)
            {
                seenGeneration = generation;
                seenSince = now;
            }
            const bool closing = !m_startedTerminating.load() && qmplat::terminationRequested();
            const bool timeUp = now - seenSince >= m_limit.load();
            if (timeUp)
                m_timeUpGeneration.store(generation);
            if (closing || timeUp)
            {
                m_hint.store(true, std::memory_order_relaxed);
                // Lua's documented way to stop a running state from elsewhere (its own interpreter does it
                // from a signal handler). Done again at every look while the call runs, in case the
                // running instruction's own count of the hook overwrote it.
                lua_sethook(L, m_hook, LUA_MASKCOUNT, 1);
            }
        }
        m_wake.wait_for(lock, kLookInterval);
    }
}
