// Faults that hostile ruleset scripts could reach through the sandbox, each case run as a Lua chunk in
// the real sandbox through the system's protected call.
#include "support/ScriptTestSupport.h"

#include "app/DebugManager.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "script/ScriptBinding.h"
#include "windows/Cursor.h"

#include <atomic>
#include <csignal>
#include <new>
#include <stdexcept>
#include <thread>

namespace
{
// A clock that moves one second on at every reading by the script's thread, so that the time limit is
// reached after a fixed number of the limit's checks whatever the machine's speed. The thread that keeps the
// limit reads it without moving it.
std::atomic<uint64_t> gFakeNow{0};
std::thread::id gScriptThread;
uint64_t steppingClock()
{
    if (std::this_thread::get_id() != gScriptThread)
        return gFakeNow.load();
    return gFakeNow += 1000;
}

int throwBadAlloc(lua_State*)
{
    throw std::bad_alloc();
}

int throwRuntimeError(lua_State*)
{
    throw std::runtime_error("boom");
}

int raiseTermination(lua_State*)
{
    std::raise(SIGTERM);
    return 0;
}

// A clock that moves as the stepping clock does and raises SIGTERM at its third reading.
std::atomic<int> gReadingsBeforeTermination{0};
uint64_t terminatingClock()
{
    if (std::this_thread::get_id() == gScriptThread && --gReadingsBeforeTermination == 0)
        std::raise(SIGTERM);
    return steppingClock();
}

// compileText(text): compiles the text as the system compiles scripts, inside the running call.
int compileText(lua_State* L)
{
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    if (text == nullptr || loadScriptChunk(L, text, length, "huge") != 0)
        return lua_error(L);
    return 1;
}

class SandboxHardening : public CScriptStateTest
{
protected:
    void SetUp() override
    {
        CScriptStateTest::SetUp();
        gScriptThread = std::this_thread::get_id();
        qmplat::setTickSource(steppingClock);
        L = startState(kNetModeHost);
        publishScriptPackages();
        pushEnvironment();
        env = lua_gettop(L);
        lua_pushcfunction(L, scriptEntry<throwBadAlloc>);
        lua_setfield(L, env, "throwBadAlloc");
        lua_pushcfunction(L, scriptEntry<throwRuntimeError>);
        lua_setfield(L, env, "throwRuntimeError");
    }

    void TearDown() override
    {
        mouseCursor().shutdownScript();
        gDebugManager.destroyScriptObject();
        CScriptStateTest::TearDown();
        qmplat::setTickSource(nullptr);
        setScriptTimeLimit(10);
        setScriptMemoryLimit(uint64_t(1) << 30);
    }

    // Runs the chunk in the environment as the system calls scripts; "" or the error message.
    std::string call(const std::string& text)
    {
        if (loadScriptChunk(L, text.data(), text.size(), "case") != 0)
        {
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        lua_pushvalue(L, env);
        lua_setfenv(L, -2);
        if (protectedScriptCall(L, 0, 0) != 0)
        {
            std::string error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
            lua_pop(L, 1);
            return error;
        }
        return "";
    }

    lua_State* L = nullptr;
    int env = 0;
};

struct SSandboxCase
{
    const char* fault;
    const char* code;
    const char* error; // a part of the error message, or "" for success
};

const SSandboxCase kCases[] = {
    // unpack
    {"unpack of a huge range wrote past the end of the Lua stack", "unpack({}, 0, 2^31 - 1)",
     "too many results to unpack"},
    {"unpack of a range beyond int", "unpack({}, -2^40, 2^40)", "too many results to unpack"},
    {"unpack still unpacks",
     "local a, b, c = unpack({1, 2, 3}, 2)\n"
     "assert(a == 2 and b == 3 and c == nil)\n"
     "assert(select('#', unpack({1, 2, 3})) == 3 and select('#', unpack({}, 3, 1)) == 0)\n"
     "assert(select('#', unpack({}, 1, 5000)) == 5000)",
     ""},
    {"unpack keeps Lua's argument errors", "unpack(nil)",
     "bad argument #1 to 'unpack' (table expected, got nil)"},
    // patterns
    {"a pattern of 200000 optional items overflowed the C stack in string.find",
     "string.find(string.rep('a', 200000), string.rep('a?', 200000))", "pattern too complex"},
    {"string.match as a method", "('a'):match(string.rep('a*', 2000))", "pattern too complex"},
    {"string.gmatch", "for _ in string.gmatch('a', string.rep('a-', 2000)) do end", "pattern too complex"},
    {"string.gsub as a method", "('a'):rep(2000):gsub(string.rep('a?', 2000), '')", "pattern too complex"},
    {"a registry's pattern backtracked for hours inside one call of find, past the time limit",
     "('a'):rep(34):find(('a?'):rep(34) .. ('a'):rep(34))", "script ran too long"},
    {"string.match", "string.match(('a'):rep(34), ('a?'):rep(34) .. ('a'):rep(34))", "script ran too long"},
    {"string.gmatch's iterator", "for _ in ('a'):rep(34):gmatch(('a?'):rep(34) .. ('a'):rep(34)) do end",
     "script ran too long"},
    {"string.gfind, Lua 5.1's old name of gmatch, reached Lua's own matcher unguarded",
     "for _ in string.gfind(('a'):rep(34), ('a?'):rep(34) .. ('a'):rep(34)) do end", "script ran too long"},
    {"string.gfind's depth limit", "for _ in string.gfind('a', string.rep('a-', 2000)) do end",
     "pattern too complex"},
    {"a pattern malformed past the depth limit was called too complex",
     "string.find(('a'):rep(1001), ('a?'):rep(1001) .. '[')", "malformed pattern (missing ']')"},
    {"one malformed at its end", "string.match(('a'):rep(1001), ('a?'):rep(1001) .. '%')",
     "malformed pattern (ends with '%')"},
    {"string.gsub", "(('a'):rep(34)):gsub(('a?'):rep(34) .. ('a'):rep(34), 'x')", "script ran too long"},
    {"a plain find of a long near miss compares for minutes",
     "local s = ('a'):rep(2^20) string.find(s, s:sub(2^19) .. 'b', 1, true)", "script ran too long"},
    // Each attempt read a whole set (or copied a whole match) and counted as one step: a second's work
    // between the time limit's checks.
    {"a wide set read to its end and through at every byte tried",
     "string.find(string.rep('c', 2000), '[' .. string.rep('b', 2^20) .. 'a]')", "script ran too long"},
    {"a wide set repeated", "string.find(string.rep('c', 64), '[' .. string.rep('b', 2^20) .. 'c]*x')",
     "script ran too long"},
    {"a wide set repeated lazily", "string.find(string.rep('c', 64), '[' .. string.rep('b', 2^20) .. 'c]-x')",
     "script ran too long"},
    {"a wide optional set", "string.find(string.rep('c', 2000), '[' .. string.rep('b', 2^20) .. 'a]?x')",
     "script ran too long"},
    {"a wide frontier", "string.find(string.rep('c', 500), '%f[' .. string.rep('b', 2^20) .. 'a]')",
     "script ran too long"},
    {"a replacement that copies a long match many times",
     "string.gsub(string.rep('a', 2^14), '.+', string.rep('%0', 2^11))", "script ran too long"},
    {"a long match kept alive by the script's own pcall",
     "while true do pcall(string.find, ('a'):rep(34), ('a?'):rep(34) .. ('a'):rep(34)) end",
     "script ran too long"},
    {"ordinary patterns still match",
     "assert(string.find('aaa', string.rep('a?', 200)) == 1)\n"
     "assert(('key = value'):match('^(%w+)%s*=%s*(%w+)$') == 'key')\n"
     "assert(select(2, ('a.b.c'):gsub('%.', '/')) == 2)\n"
     "assert(string.find('x', string.rep('a?', 1000), 1, true) == nil)\n"
     "assert(string.find('?', '[' .. string.rep('?*', 500) .. ']') == 1)",
     ""},
    // exceptions at the boundary
    {"a C++ exception unwound through Lua's C frames",
     "local ok, e = pcall(throwBadAlloc)\n"
     "assert(not ok and e == 'not enough memory', e)\n"
     "for i = 1, 500 do pcall(throwRuntimeError) end\n"
     "ok, e = pcall(throwRuntimeError)\n"
     "assert(not ok and e == 'internal error: boom', e)\n"
     "assert(select(2, pcall(function() return 1 end)) == 1)",
     ""},
    // dumps
    {"shared subtables made Debug.console write 2^40 copies",
     "local t = {'x'} for i = 1, 40 do t = {t, t} end Debug.console(t)", ""},
    {"Debug.console of a table repeating a 16 MB string ran out of memory",
     "local s = string.rep('x', 2^24) local t = {} for i = 1, 200 do t[i] = s end Debug.console(t, s)", ""},
    // faces
    {"tostring on system objects gave heap addresses",
     "assert(tostring(Debug) == 'Debug' and tostring(Input) == 'Input')", ""},
    // runaway scripts
    {"an endless loop froze the program", "while true do end", "script ran too long"},
    {"an endless loop kept alive by its own pcall",
     "while true do pcall(function() while true do end end) end", "script ran too long"},
    {"xpcall still calls its handler",
     "local ok, e = xpcall(function() error('x', 0) end, function(m) return 'handled ' .. m end)\n"
     "assert(not ok and e == 'handled x')\n"
     "assert(select('#', xpcall(function() return 1, 2 end, print)) == 3)",
     ""},
    {"xpcall keeps Lua's argument error", "xpcall(print)", "bad argument #2 to 'xpcall' (value expected)"},
    {"an endless loop kept alive by error handlers",
     "local function f() while true do end end\n"
     "while true do xpcall(f, function() while true do end end) end",
     "script ran too long"},
};
} // namespace

TEST_F(SandboxHardening, LuaCases)
{
    for (const SSandboxCase& entry : kCases)
    {
        CLogCapture log;
        std::string error = call(entry.code);
        if (*entry.error == '\0')
            EXPECT_EQ(error, "") << entry.fault;
        else
            EXPECT_NE(error.find(entry.error), std::string::npos) << entry.fault << ": " << error;
        // The state is sound afterwards.
        EXPECT_EQ(call("local x = 0 for i = 1, 1000 do x = x + i end assert(x == 500500)"), "")
            << entry.fault;
    }
}

TEST_F(SandboxHardening, DumpsWriteASharedTableOnceAndStayBounded)
{
    CLogCapture log;
    ASSERT_EQ(call("local t = {'x'} for i = 1, 40 do t = {t, t} end shared = t\n"
                   "Debug.console(t)\n"
                   "big = {} local s = string.rep('y', 2^24) for i = 1, 200 do big[i] = s end"),
              "");
    lua_getfield(L, env, "shared");
    std::string dump;
    dumpScriptValue(dump, L, -1);
    std::string saved;
    writeScriptValue(L, -1, 0, saved);
    lua_pop(L, 1);
    // 41 levels, each written once.
    EXPECT_LT(dump.size(), 2000u);
    EXPECT_LT(saved.size(), 10000u);
    EXPECT_NE(dump.find("{ ... }"), std::string::npos);

    lua_getfield(L, env, "big");
    dump.clear();
    dumpScriptValue(dump, L, -1);
    lua_pop(L, 1);
    EXPECT_LT(dump.size(), (1u << 20) + 100);
}

// A persistent table over the size limit: the value that passes it is left out with a log line, the
// rest is saved.
TEST_F(SandboxHardening, RegistryOverTheSizeLimitKeepsTheRest)
{
    CLogCapture log;
    ASSERT_EQ(call("GlobalRegistry.first = 'kept'\n"
                   "GlobalRegistry.huge = string.rep('z', 2^26)\n"
                   "GlobalRegistry.last = {n = 3}"),
              "");
    saveScriptRegistries(true, false, false);
    std::string text = m_dir.read("GlobalRegistry.lua");
    EXPECT_NE(text.find("[\"first\"] = \"kept\""), std::string::npos);
    EXPECT_NE(text.find("[\"n\"] = 3"), std::string::npos);
    EXPECT_EQ(text.find("zzzz"), std::string::npos);
    EXPECT_LT(text.size(), 1000u);
    EXPECT_TRUE(log.contains("A value too large to save is left out (key huge)"));
}

TEST_F(SandboxHardening, TimeLimitIsASettingAndLogsLikeAnyScriptError)
{
    // A long loop well inside a generous limit finishes.
    setScriptTimeLimit(3600);
    EXPECT_EQ(call("local x = 0 for i = 1, 300000 do x = x + 1 end"), "");

    setScriptTimeLimit(1);
    CLogCapture log;
    ASSERT_EQ(loadScriptChunk(L, "while true do end", 17, "runaway"), 0);
    EXPECT_FALSE(callScriptProtected(L, 0, 0));
    EXPECT_TRUE(log.contains("Script Error: script ran too long"));
    // The next call has its own time.
    EXPECT_EQ(call("local x = 0 for i = 1, 1000 do x = x + i end"), "");
}

// One instruction (a comparison of long strings) or one library call could run for seconds, and the clock
// was read only every so many instructions: a loop of them ran for minutes past the limit, and SIGTERM
// waited. With a real clock and a one-second limit, each ends with the limit's error or a bound's. (A
// comparison was once cut short only at runs that began with a zero byte: one of "a\0a\0..." ran on.)
// Each case's values are made beforehand under a limit they cannot reach: on a busy machine making 32 MB
// alone took longer than the second, and the case reported the limit where the bound was to answer.
TEST_F(SandboxHardening, CostlyInstructionsAndLibraryCallsEndAtTheTimeLimit)
{
    qmplat::setTickSource(nullptr);
    qmplat::installTerminationWatch();
    lua_pushcfunction(L, raiseTermination);
    lua_setfield(L, env, "raiseTermination");
    struct SCase
    {
        const char* what;
        const char* setUp; // run under a limit of an hour
        const char* code;  // run under a limit of one second
        const char* error;
    };
    const SCase cases[] = {
        {"comparisons of 16 MB of zero bytes", "a = string.rep('\\0', 2^24) b = a",
         "for i = 1, 1e9 do local x = a < b end", "script ran too long"},
        {"comparisons of 128 MB of one-letter runs, each compared apart", "a = ('a\\0'):rep(2^26) b = a",
         "for i = 1, 1e9 do local x = a < b end", "script ran too long"},
        {"a plain find that finds nothing in 64 MB", "s = string.rep('a', 2^26)",
         "for i = 1, 1e9 do string.find(s, 'b', 1, true) end", "script ran too long"},
        {"a find whose look for special characters reads 64 MB", "p = string.rep('a', 2^26)",
         "for i = 1, 1e9 do string.find('', p) end", "script ran too long"},
        {"os.date with a format of sixteen million conversions", "f = string.rep('%H', 2^24)",
         "while true do os.date(f) end", "script ran too long"},
        {"string.format quoting 32 MB", "s = string.rep('\\0', 2^25)", "string.format('%q', s)",
         "bad argument #2 to 'format' (too much to quote)"},
        {"string.format quoting by method, counting the method's self as Lua does", "s = ('x'):rep(2^21 + 1)",
         "local r = ('%q%q'):format(s, s)", "bad argument #2 to 'format' (too much to quote)"},
        {"table.concat of a million items",
         "t = {} for i = 1, 2^20 do t[i] = 'x' end sep = string.rep('-', 10)",
         "while true do table.concat(t, sep) end", "script ran too long"},
        {"table.sort of references to one 16 MB zero-byte string",
         "s = string.rep('\\0', 2^24) t = {} for i = 1, 300 do t[i] = s end", "table.sort(t)",
         "script ran too long"},
        {"table.sort with the script's own comparison",
         "s = string.rep('\\0', 2^24) t = {} for i = 1, 300 do t[i] = s end",
         "table.sort(t, function(a, b) return a < b end)", "script ran too long"},
        {"table.sort with a library function as its comparison", "t = {} for i = 1, 2^21 do t[i] = i end",
         "while true do table.sort(t, math.randomseed) end", "script ran too long"},
        {"table.foreachi calling a library function", "t = {} for i = 1, 2^21 do t[i] = i end",
         "while true do table.foreachi(t, math.randomseed) end", "script ran too long"},
        {"table.foreach and table.maxn", "t = {} for i = 1, 2^21 do t[i] = i end",
         "while true do table.foreach(t, math.randomseed) table.maxn(t) end", "script ran too long"},
        {"string.upper, lower and reverse of 64 MB", "s = string.rep('a', 2^26)",
         "while true do s:upper() s:lower() s:reverse() end", "script ran too long"},
        {"SIGTERM during comparisons of long strings", "a = string.rep('\\0', 2^24)",
         "raiseTermination() for i = 1, 1e9 do local x = a < a end",
         "script stopped: the program is closing"},
        {"SIGTERM during comparisons of one-letter runs", "a = ('a\\0'):rep(2^26)",
         "raiseTermination() for i = 1, 1e9 do local x = a < a end",
         "script stopped: the program is closing"},
        {"SIGTERM during a sort", "s = string.rep('\\0', 2^24) t = {} for i = 1, 300 do t[i] = s end",
         "raiseTermination() table.sort(t)", "script stopped: the program is closing"},
    };
    for (const SCase& c : cases)
    {
        CLogCapture log;
        setScriptTimeLimit(3600);
        ASSERT_EQ(call(c.setUp), "") << c.what;
        setScriptTimeLimit(1);
        const std::string error = call(c.code);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        qmplat::clearTerminationRequest();
        ASSERT_EQ(call("a, b, s, p, f, t, sep = nil"), "");
        lua_gc(L, LUA_GCCOLLECT, 0);
        EXPECT_EQ(call("local x = 0 for i = 1, 100000 do x = x + i end assert(('b'):rep(3) < ('b'):rep(4))"),
                  "")
            << c.what;
    }
}

// Regression: Lua's compiler runs without the hook, and a script of one huge table constructor (32 MB)
// held SIGTERM for seconds while it compiled, outside the time limit. The text reaches the compiler a piece
// at a time, and between pieces the compile stops as a running call does: at the time limit (of the call
// it runs in, or its own), and at a termination request. (The stepping clock moves a second at each look.)
TEST_F(SandboxHardening, AHugeCompileStopsAtTheTimeLimitAndAtTermination)
{
    std::string text = "local t = {";
    text.reserve((8u << 20) + 16);
    while (text.size() < (8u << 20))
        text += "1,";
    text += "} return #t";
    auto load = [&](const char* name)
    {
        const int status = loadScriptChunk(L, text.data(), text.size(), name);
        const std::string result = status == 0 ? std::string() : lua_tostring(L, -1);
        lua_pop(L, 1);
        return result;
    };
    setScriptTimeLimit(10);
    EXPECT_EQ(load("huge"), "huge: script ran too long");
    setScriptTimeLimit(3600);
    EXPECT_EQ(load("huge"), "");
    // SIGTERM while it compiles.
    qmplat::installTerminationWatch();
    gReadingsBeforeTermination = 3;
    qmplat::setTickSource(terminatingClock);
    EXPECT_EQ(load("huge"), "huge: script stopped: the program is closing");
    qmplat::setTickSource(steppingClock);
    qmplat::clearTerminationRequest();
    // A compile inside a call: the call's own limit, and the call stops with it.
    setScriptTimeLimit(10);
    lua_pushcfunction(L, compileText);
    lua_setfield(L, env, "compileText");
    lua_pushlstring(L, text.data(), text.size());
    lua_setfield(L, env, "hugeText");
    EXPECT_NE(call("local f = compileText(hugeText) ran = true").find("script ran too long"),
              std::string::npos);
    lua_getfield(L, env, "ran");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    // The ordinary path beside it: a short chunk compiles in a call and runs, a precompiled one is still
    // refused.
    EXPECT_EQ(call("hugeText = nil assert(compileText('return 1 + 1')() == 2)"), "");
    EXPECT_EQ(loadScriptChunk(L, "\x1BLua", 4, "compiled"), LUA_ERRSYNTAX);
    EXPECT_STREQ(lua_tostring(L, -1), "compiled: precompiled chunks are not accepted");
    lua_pop(L, 1);
}

// tonumber of 256 MB of digits read them all, twice, in one C call that neither the time limit nor SIGTERM
// could stop: more than 16 MB of what a number may hold is refused; other texts answer as Lua's own.
TEST_F(SandboxHardening, TonumberOfAHugeNumberTextIsRefused)
{
    setScriptTimeLimit(3600);
    EXPECT_NE(call("tonumber(string.rep('1', 2^24 + 1))")
                  .find("bad argument #1 to 'tonumber' (too long a number to convert)"),
              std::string::npos);
    EXPECT_NE(call("tonumber(' ' .. string.rep('0', 2^24) .. '1 ')").find("too long a number to convert"),
              std::string::npos);
    EXPECT_EQ(call("assert(tonumber(string.rep('1', 2^24)) == math.huge)\n"
                   "assert(tonumber(string.rep('z', 2^25)) == nil and tonumber('1' .. string.rep('z', 2^25)) "
                   "== nil)\n"
                   "assert(tonumber('0x1F') == 31 and tonumber(' 12 ') == 12 and tonumber('ff', 16) == 255)\n"
                   "assert(tonumber(7) == 7 and tonumber('x') == nil and tonumber({}) == nil)"),
              "");
}

// print of hundreds of megabytes wrote it all to the log, with copies outside the script's memory: a text
// past 1 MB is logged cut, and says so; a shorter one whole.
TEST_F(SandboxHardening, PrintOfAHugeTextIsCut)
{
    setScriptTimeLimit(3600);
    CLogCapture log;
    EXPECT_EQ(call("print(string.rep('p', 2^22)) print(string.rep('q', 2^20))"), "");
    EXPECT_TRUE(log.contains("Script Warning: Printed text cut at 1048576 bytes"));
    EXPECT_TRUE(log.contains(std::string(1u << 20, 'p') + "..."));
    EXPECT_TRUE(log.contains(std::string(1u << 20, 'q')));
    EXPECT_FALSE(log.contains(std::string((1u << 20) + 1, 'p')));
}

// A script error whose message was as large as the script's memory was logged whole: the line is cut at
// 4 MB.
TEST_F(SandboxHardening, AHugeErrorMessageIsLoggedCut)
{
    setScriptTimeLimit(3600);
    CLogCapture log;
    const std::string code = "error(string.rep('e', 2^23), 0)";
    ASSERT_EQ(loadScriptChunk(L, code.data(), code.size(), "huge"), 0);
    EXPECT_FALSE(callScriptProtected(L, 0, 0));
    EXPECT_TRUE(log.contains("Script Error: " + std::string((4u << 20) - 3, 'e') + "..."));
    EXPECT_TRUE(log.contains("Script Warning: Log line cut at 4194304 bytes"));
    EXPECT_FALSE(log.contains(std::string((4u << 20) - 2, 'e')));
}

// The sandbox's own library functions answer as Lua's own.
TEST_F(SandboxHardening, LibraryFunctionsAnswerAsLuas)
{
    EXPECT_EQ(
        call("local t = {5, 2, 8, 1, 9, 3} table.sort(t) assert(table.concat(t, ',') == '1,2,3,5,8,9')\n"
             "table.sort(t, function(a, b) return a > b end) assert(table.concat(t) == '985321')\n"
             "assert(table.concat({1, 'a', 2.5}, '-', 2) == 'a-2.5' and table.concat({}, 'x') == '')\n"
             "assert(table.concat({'a', 'b', 'c'}, ', ', 2, 3) == 'b, c' and table.maxn({[7] = 1, 2}) == 7)\n"
             "assert(table.foreachi({'a', 'b'}, function(i, v) if v == 'b' then return i end end) == 2)\n"
             "assert(table.foreach({k = 'v'}, function(k, v) return k .. v end) == 'kv')\n"
             "assert(('aBc'):upper() == 'ABC' and ('aBc'):lower() == 'abc' and ('abc'):reverse() == 'cba')\n"
             "assert(os.date('!%Y-%m-%d %H', 86400) == '1970-01-02 00' and os.date('!*t', 0).year == 1970)\n"
             "assert(string.format('%5.2f|%s', 3.14159, 'x') == ' 3.14|x')"),
        "");
    const std::pair<const char*, const char*> errors[] = {
        {"table.concat({1, {}, 3})",
         "[string \"case\"]:1: invalid value (table) at index 2 in table for 'concat'"},
        {"table.sort({3, 2, 1, 4, 5}, function() return true end)", "invalid order function for sorting"},
        {"table.sort({1, 'x'})", "attempt to compare"},
        {"string.format('%d', 'x')",
         "[string \"case\"]:1: bad argument #2 to 'format' (number expected, got string)"},
        {"('%d'):format('x')", "bad argument #1 to 'format' (number expected, got string)"},
        {"string.format('%y', 1)", "[string \"case\"]:1: invalid option '%y' to 'format'"},
        {"os.date({})", "bad argument #1 to 'date' (string expected, got table)"},
    };
    for (const auto& [code, error] : errors)
    {
        const std::string got = call(code);
        EXPECT_NE(got.find(error), std::string::npos) << code << ": " << got;
    }
}

// A "LauncherRegistry.lua" whose pattern backtracks for hours held the start at full load, beyond the
// time limit: its load stops like any script, and the table starts empty.
TEST_F(SandboxHardening, RegistryFileStopsAtTheTimeLimit)
{
    m_dir.write("LauncherRegistry.lua", "{ a = ('a'):rep(34):find(('a?'):rep(34) .. ('a'):rep(34)) }");
    CLogCapture log;
    L = startState(kNetModeNone);
    EXPECT_TRUE(log.contains("Script Error: Error loading LauncherRegistry"));
    EXPECT_TRUE(log.contains("script ran too long"));
    lua_getfield(L, LUA_GLOBALSINDEX, "LauncherRegistry");
    ASSERT_TRUE(lua_istable(L, -1));
    lua_pushnil(L);
    EXPECT_EQ(lua_next(L, -2), 0);
    lua_pop(L, 1);
}

// SIGTERM while a script runs (a loop, a long match, a long string.rep) ends the script, so that the program
// can close; a call that begins after the request (the close's own scripts) runs as usual.
TEST_F(SandboxHardening, ATerminationRequestStopsTheRunningScript)
{
    qmplat::installTerminationWatch();
    setScriptTimeLimit(3600);
    lua_pushcfunction(L, raiseTermination);
    lua_setfield(L, env, "raiseTermination");
    for (const char* code :
         {"raiseTermination() while true do end",
          "raiseTermination() local r = ('a'):rep(34):find(('a?'):rep(34) .. ('a'):rep(34))",
          "raiseTermination() local s = string.rep('x', 2^27)"})
    {
        CLogCapture log;
        EXPECT_EQ(call(code), "script stopped: the program is closing") << code;
        EXPECT_TRUE(qmplat::terminationRequested());
        EXPECT_EQ(call("local x = 0 for i = 1, 100000 do x = x + i end"), "") << code;
        qmplat::clearTerminationRequest();
    }
}

// string.rep of a gigabyte ran for a minute inside one C call that the time limit cannot stop, and took
// 4 GB: the state's allocator holds it to its limit, and past it the script fails with Lua's own error.
TEST_F(SandboxHardening, MemoryLimitFailsTheScriptWithNotEnoughMemory)
{
    setScriptMemoryLimit(uint64_t(64) << 20);
    struct SCase
    {
        const char* chunk;
        bool fails;
    };
    const SCase cases[] = {
        {"local s = string.rep('x', 2^30)", true},
        {"local s = ('xy'):rep(2^29)", true},
        {"local t = {} for i = 1, 100 do t[i] = string.rep('x', 2^20) .. i end", true},
        {"local s = string.rep('x', 2^20) local t = {} for i = 1, 20 do t[i] = s .. i end", false},
        {"local s = string.rep('ab', 1000, nil)", false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.chunk);
        const std::string error = call(c.chunk);
        // Lua's own memory error, with no script position.
        if (c.fails)
            EXPECT_EQ(error, "not enough memory");
        else
            EXPECT_EQ(error, "");
        lua_gc(L, LUA_GCCOLLECT, 0);
        EXPECT_LT(getScriptMemoryUsed(), uint64_t(16) << 20);
    }
}
