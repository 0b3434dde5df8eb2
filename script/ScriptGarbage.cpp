#include "script/ScriptGarbage.h"

#include "platform/Clock.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

namespace
{
// The state a sweep was asked for, and how many collector cycles it still waits to end.
lua_State* gSweepState = nullptr;
int gSweepCyclesLeft = 0;

void forgetSweep(lua_State*)
{
    gSweepState = nullptr;
    gSweepCyclesLeft = 0;
}
} // namespace

void requestScriptGarbageSweep()
{
    // A state closed before its sweep ended takes the request with it (a new one may get its address).
    static const bool listening = (addScriptCloseListener(forgetSweep), true);
    (void)listening;
    gSweepState = gScriptState;
    gSweepCyclesLeft = gSweepState ? 2 : 0;
}

bool isScriptGarbageSweepPending()
{
    return gSweepCyclesLeft > 0 && gSweepState != nullptr && gSweepState == gScriptState;
}

bool stepScriptGarbageSweep(uint32_t budgetMs)
{
    if (!isScriptGarbageSweepPending())
    {
        forgetSweep(nullptr);
        return false;
    }
    const uint64_t deadline = qmplat::tickCount() + budgetMs;
    do
    {
        // One basic step of the incremental collector; 1 when it ended a cycle.
        if (lua_gc(gSweepState, LUA_GCSTEP, 0) != 0 && --gSweepCyclesLeft == 0)
        {
            gSweepState = nullptr;
            break;
        }
    } while (qmplat::tickCount() < deadline);
    return true;
}
