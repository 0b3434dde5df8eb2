// The sweep of the script state's garbage in short steps: what was let go before the request is freed once
// the sweep ends, each step keeps to its budget but for one basic step of the collector, and a sweep asked
// for a state that was closed meanwhile does nothing.
#include "support/ScriptTestSupport.h"

#include "script/ScriptGarbage.h"

#include <lua.hpp>

namespace
{
class ScriptGarbage : public CScriptStateTest
{
protected:
    // Memory the state holds, in KB.
    static int heldKb() { return lua_gc(gScriptState, LUA_GCCOUNT, 0); }

    // A table of many small tables, kept in a global until it is let go.
    void buildGarbage()
    {
        ASSERT_EQ(luaL_dostring(gScriptState, "heap = {} for i = 1, 200000 do heap[i] = {i} end"), 0);
        ASSERT_EQ(luaL_dostring(gScriptState, "heap = nil"), 0);
    }
};
} // namespace

TEST_F(ScriptGarbage, ASweepFreesWhatWasLetGoInManyShortSteps)
{
    startState();
    lua_gc(gScriptState, LUA_GCSTOP, 0);
    buildGarbage();
    lua_gc(gScriptState, LUA_GCRESTART, 0);
    const int before = heldKb();
    EXPECT_FALSE(stepScriptGarbageSweep(2)) << "no sweep was asked for";
    requestScriptGarbageSweep();
    int steps = 0;
    while (stepScriptGarbageSweep(1) && steps < 100000)
        ++steps;
    EXPECT_FALSE(isScriptGarbageSweepPending());
    EXPECT_GT(steps, 1) << "the sweep took one long step";
    EXPECT_LT(heldKb(), before / 4) << before;
}

TEST_F(ScriptGarbage, ASweepOfAClosedStateEnds)
{
    startState();
    requestScriptGarbageSweep();
    ASSERT_TRUE(isScriptGarbageSweepPending());
    closeScriptState();
    EXPECT_FALSE(isScriptGarbageSweepPending());
    startState();
    EXPECT_FALSE(stepScriptGarbageSweep(2));
}
