// Firing an event with one Lua handler against a bare protected call of the same Lua function.
#include "base/Globals.h"
#include "base/Log.h"
#include "protocol/NetManager.h"
#include "script/ScriptBase.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace
{
// A scriptable object with one event is placed in a sandboxed Lua environment, where a short chunk
// assigns its handler. A second function with the same body is compiled into that environment and
// stays on the stack as the baseline. timeLoop drives either path, and the benchmark alternates
// them. The object lives in an inner block so that it is destroyed before closeScriptState() runs.
const SScriptMethod kNoMethods[] = {{"noop", [](lua_State*) -> int { return 0; }}};

class CBenchObject : public CScriptBase
{
public:
    CBenchObject() : CScriptBase("benchobject") { setScriptOwner(this); }
    ~CBenchObject() override { destroyScriptObject(); }
    // The count must match the entries of kNoMethods, which holds one method that does nothing.
    void registerScriptMethods(lua_State* L) override { registerMethodClosures(L, this, kNoMethods, 1); }
    void unregisterScriptMethods(lua_State* L) override { unregisterMethodClosures(L, kNoMethods, 1); }
    void declareScriptEvents() override { declareEvent("onUpdate"); }
};

const char* const kHandler = "counter = 0\nobj.onUpdate = function(o) counter = counter + 1; return true end";

double timeLoop(int iterations, bool viaEvent, CBenchObject& object, lua_State* L, int handler)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i)
    {
        if (viaEvent)
        {
            object.pushScriptObject();
            lua_pushvalue(L, -1);
            benchmark::DoNotOptimize(fireEvent(L, "onUpdate", 1));
            lua_pop(L, 2);
        }
        else
        {
            // lua_pcall expects the function below its arguments, so it goes on first, copied from
            // its fixed stack index.
            lua_pushvalue(L, handler);
            object.pushScriptObject();
            if (lua_pcall(L, 1, 1, 0) == 0)
            {
                benchmark::DoNotOptimize(lua_toboolean(L, -1));
            }
            // One result was asked for, and a failure leaves one error message instead, so a
            // single pop balances the stack either way.
            lua_pop(L, 1);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FireEventVsProtectedCall(benchmark::State& state)
{
    gDataDir = "/nonexistent-quillmoor-bench/";
    gSession.setNetMode(kNetModeNone);
    createScriptState();
    lua_State* L = gScriptState;
    {
        CBenchObject object;
        lua_newtable(L);
        setSandboxMetatable(L);
        // An absolute index stays right while later pushes move the top.
        int env = lua_gettop(L);
        object.pushScriptObject();
        lua_setfield(L, env, "obj");
        luaL_loadstring(L, kHandler);
        // Lua 5.1 functions inherit the environment of the chunk that creates them, so setting it
        // before the run makes obj and counter resolve in env.
        lua_pushvalue(L, env);
        lua_setfenv(L, -2);
        lua_pcall(L, 0, 0, 0);
        // The very function the event calls, for the baseline.
        lua_pushnil(L);
        lua_pushvalue(L, env);
        luaL_loadstring(L, "return function(o) counter = counter + 1; return true end");
        lua_pushvalue(L, env);
        lua_setfenv(L, -2);
        // Running the chunk returns the inner function, which stays on top; its index becomes the
        // handler.
        lua_pcall(L, 0, 1, 0);
        int handler = lua_gettop(L);

        const int iterations = 200000;
        double eventTime = 0;
        double callTime = 0;
        for (auto _ : state)
        {
            // Interleaved rounds, best of each, so that machine noise hits both sides alike.
            double bestEvent = 1e30;
            double bestCall = 1e30;
            for (int round = 0; round < 5; ++round)
            {
                bestCall = std::min(bestCall, timeLoop(iterations, false, object, L, handler));
                bestEvent = std::min(bestEvent, timeLoop(iterations, true, object, L, handler));
            }
            eventTime = bestEvent;
            callTime = bestCall;
        }
        state.counters["fire_event_vs_pcall_ratio"] = eventTime / callTime;
        // Seconds for a whole round become nanoseconds per call: 0.04 s over 200,000 calls is 200
        // ns.
        state.counters["fire_event_ns"] = eventTime / iterations * 1e9;
        state.counters["pcall_ns"] = callTime / iterations * 1e9;
        // Drops the environment and the handler while the object still exists.
        lua_settop(L, 0);
    }
    closeScriptState();
}
BENCHMARK(BM_FireEventVsProtectedCall)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
