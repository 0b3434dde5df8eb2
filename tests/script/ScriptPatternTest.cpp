// The sandbox's string.find, match, gmatch and gsub run on a matcher of our own: each case runs the same
// calls through it and through Lua's own string library in a bare Lua state, and both must answer alike,
// errors included.
#include "support/ScriptTestSupport.h"

#include <cstring>

namespace
{
// Every pattern function on one subject, pattern and start, with the results (or the error, without its
// position) written out as text.
const char* const kProbe = R"(
local function pack(...)
    local out = {}
    for i = 1, select('#', ...) do out[#out + 1] = tostring((select(i, ...))) end
    return table.concat(out, ',')
end
local function gather(s, p)
    local out = {}
    for a, b in string.gmatch(s, p) do out[#out + 1] = tostring(a) .. '/' .. tostring(b) end
    return table.concat(out, ';')
end
function answer(ok, ...)
    if ok then return pack(...) end
    return 'E:' .. (tostring((...)):gsub('^[^:]*:%d+: ', ''))
end
function probe(s, p, init)
    local out = {}
    local function add(...) out[#out + 1] = answer(...) end
    add(pcall(string.find, s, p, init))
    add(pcall(string.find, s, p, init, true))
    add(pcall(string.match, s, p, init))
    add(pcall(gather, s, p))
    add(pcall(string.gsub, s, p, '<%0>'))
    add(pcall(string.gsub, s, p, '[%1%%]'))
    add(pcall(string.gsub, s, p, function(a, b) return b and (a .. '+' .. tostring(b)) end, 3))
    add(pcall(string.gsub, s, p, {a = 'A', b = false, l = 7}))
    return table.concat(out, ' | ')
end
)";

std::string repeated(const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

struct SPatternCase
{
    std::string subject;
    std::string pattern;
    int init; // 0: none given
};

const SPatternCase kCases[] = {
    {"hello world", "o", 0},
    {"hello world", "(o)(r)", 0},
    {"hello", "l+", 0},
    {"hello", "l*", 0},
    {"hello", "l-", 0},
    {"hello", "^h", 0},
    {"hello", "o$", 0},
    {"hello", "$", 0},
    {"hello", "^", 0},
    {"a.b.c", "%.", 0},
    {"  key = value  ", "^%s*(%w+)%s*=%s*(%w+)%s*$", 0},
    {"THE (quick) fox", "%((%a+)%)", 0},
    {"f(a(b)c)d(e", "%b()", 0},
    {"THE (quick) fox", "%f[%a]%a+", 0},
    {"THE (quick) fox", "%f[%A]", 0},
    {"hello", "()ll()", 0},
    {"abcabc", "(abc)%1", 0},
    {"hello", "[^aeiou]+", 0},
    {"x-y", "[a-]", 0},
    {"]x]", "[]]", 0},
    {"a^b", "[%^b]", 0},
    {"abc", "", 0},
    {"abc", "", 10},
    {"abc", "b", -1},
    {"abc", "b", -10},
    {"abc", "[a-c]+", 2},
    {std::string("a\0b", 3), "%z", 0},
    {std::string("a\0b", 3), std::string("a\0c", 3), 0},
    {"aaa", "a?a?a?aaa", 0},
    {"hello", "(h)(e)(l)(l)(o)", 0},
    {"word1 word2 3", "%w+", 0},
    {"", "x*", 0},
    {"abcb", ".-b", 0},
    {"aaab", "a-b", 0},
    {"12ab 7c", "(%d+)(%a)", 0},
    {"hello", "h.-o$", 0},
    {"a,b,,c", "([^,]*)", 0},
    {"AbC dE", "%u%l*", 0},
    {"tab\there\n", "%c", 0},
    {"x1 y22", "%x", 0},
    {"p.u,n;c", "%p", 0},
    {"abc", "((a)(b))", 0},
    {"aXb", "%W", 0},
    // errors
    {"abc", "%", 0},
    {"abc", "[a", 0},
    {"abc", "(a", 0},
    {"abc", "a)", 0},
    {"abc", "%1", 0},
    {"abc", "(a)%2", 0},
    {"abc", "%f", 0},
    {"abc", "%fa", 0},
    {"abc", "%b", 0},
    {"abc", "%ba", 0},
    {"abc", "[%", 0},
    {"abc", "(()", 0},
    {"abcdefghijklmnopqrstuvwxyzabcdefgh", repeated("(.)", 33), 0},
    // long patterns that Lua answers, and its own errors behind many items
    {"x", repeated("a?", 201), 0},
    {"aaaa", repeated("a*", 300), 0},
    {"a", repeated("a-", 300), 0},
    {"aaa", repeated("%f[a]", 201), 0},
    {"a", repeated("%bab%f[a]", 101), 0},
    {"x", repeated("a?", 300) + "[a", 0},
    {"x", repeated("(a?)", 20) + repeated("a?", 300) + "%", 0},
    // the pattern ends at its first zero byte
    {"abc", std::string("b\0", 2) + repeated("a?", 300), 0},
    {"abc", std::string("b\0[", 3), 0},
};

// Numbers as arguments (huge, fractional, not a number, text): each converted as Lua converts it.
const char* const kNumberCases[] = {
    "string.gsub('hello', 'l', 'x', math.huge)",
    "string.gsub('hello', 'l', 'x', -math.huge)",
    "string.gsub('hello', 'l', 'x', 0/0)",
    "string.gsub('hello', 'l', 'x', 2^31)",
    "string.gsub('hello', 'l', 'x', 2^53)",
    "string.gsub('hello', 'l', 'x', 2^32 + 1)",
    "string.gsub('hello', 'l', 'x', -2^31 - 1)",
    "string.gsub('hello', 'l', 'x', 2^63)",
    "string.gsub('hello', 'l', 'x', 1.9)",
    "string.gsub('hello', 'l', 'x', -0.5)",
    "string.gsub('hello', 'l', 'x', ' 0x1 ')",
    "string.gsub('hello', 'l', 'x', 'one')",
    "string.gsub('hello', 'l', 'x', {})",
    "string.find('hello', 'l', math.huge)",
    "string.find('hello', 'l', -math.huge)",
    "string.find('hello', 'l', 0/0)",
    "string.find('hello', 'l', 2^31)",
    "string.find('hello', 'l', 2^32 + 4)",
    "string.find('hello', 'l', 2^53)",
    "string.find('hello', 'l', 2^63)",
    "string.find('hello', 'l', -2^63)",
    "string.find('hello', 'l', 3.9)",
    "string.find('hello', 'l', -2.5)",
    "string.find('hello', 'l', '4')",
    "string.find('hello', 'l', math.huge, true)",
    "string.find('hello', 'l', -math.huge, true)",
    "string.match('hello', 'l', math.huge)",
    "string.match('hello', '()', 2^32 + 2)",
    "string.rep('ab', 2^32 + 2)",
    "string.rep('ab', 2^31)",
    "string.rep('ab', math.huge)",
    "string.rep('ab', 0/0)",
    "string.rep('ab', 2.9)",
    "string.rep('ab', -1)",
    "string.rep('ab', '3')",
    "string.rep('', 2^20)",
    "string.rep('ab')",
    "string.rep(nil, 2)",
    "string.rep(7, 2)",
};

// One case in a state whose string functions the probe uses; the probe's text or the error.
std::string probeIn(lua_State* L, int env, const SPatternCase& c)
{
    lua_getfield(L, env, "probe");
    lua_pushlstring(L, c.subject.data(), c.subject.size());
    lua_pushlstring(L, c.pattern.data(), c.pattern.size());
    if (c.init != 0)
        lua_pushinteger(L, c.init);
    else
        lua_pushnil(L);
    if (protectedScriptCall(L, 3, 1) != 0)
    {
        std::string error = std::string("probe failed: ") + lua_tostring(L, -1);
        lua_pop(L, 1);
        return error;
    }
    std::string result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(none)";
    lua_pop(L, 1);
    return result;
}

int openBareLibraries(lua_State* L)
{
    for (lua_CFunction opener : {luaopen_base, luaopen_table, luaopen_string, luaopen_math})
    {
        lua_pushcfunction(L, opener);
        lua_call(L, 0, 0);
    }
    return 0;
}

// The answer of one expression in a state, as the probe's answer writes it.
std::string answerIn(lua_State* L, int env, const std::string& expression)
{
    const std::string chunk = "return answer(pcall(function() return " + expression + " end))";
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "case") != 0)
    {
        std::string error = std::string("load failed: ") + lua_tostring(L, -1);
        lua_pop(L, 1);
        return error;
    }
    lua_pushvalue(L, env);
    lua_setfenv(L, -2);
    if (protectedScriptCall(L, 0, 1) != 0)
    {
        std::string error = std::string("answer failed: ") + lua_tostring(L, -1);
        lua_pop(L, 1);
        return error;
    }
    std::string result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(none)";
    lua_pop(L, 1);
    return result;
}

class ScriptPattern : public CScriptStateTest
{
protected:
    // The sandbox's state with the probe in an environment (at m_env), and a bare Lua state with Lua's own
    // string library and the probe in its globals.
    void SetUp() override
    {
        CScriptStateTest::SetUp();
        L = startState();
        pushEnvironment();
        m_env = lua_gettop(L);
        ASSERT_EQ(run(kProbe, m_env), "");
        m_bare = luaL_newstate();
        ASSERT_NE(m_bare, nullptr);
        ASSERT_EQ(lua_cpcall(m_bare, openBareLibraries, nullptr), 0);
        ASSERT_EQ(luaL_loadbuffer(m_bare, kProbe, std::strlen(kProbe), "probe"), 0);
        ASSERT_EQ(lua_pcall(m_bare, 0, 0, 0), 0) << lua_tostring(m_bare, -1);
    }

    void TearDown() override
    {
        if (m_bare)
            lua_close(m_bare);
        CScriptStateTest::TearDown();
    }

    lua_State* L = nullptr;
    int m_env = 0;
    lua_State* m_bare = nullptr;
};
} // namespace

TEST_F(ScriptPattern, AnswersAsLuasOwnStringLibrary)
{
    for (const SPatternCase& c : kCases)
    {
        const std::string ours = probeIn(L, m_env, c);
        const std::string luas = probeIn(m_bare, LUA_GLOBALSINDEX, c);
        EXPECT_EQ(ours, luas) << "subject '" << c.subject << "', pattern '" << c.pattern << "'";
    }
}

// Regression: a replacement limit of math.huge replaced every match where Lua replaces none, a start of
// math.huge found nothing where Lua searches from the first byte, and string.rep of 2^32 + 2 copies
// failed for memory where Lua makes two.
TEST_F(ScriptPattern, ConvertsNumbersAsLuaDoes)
{
    for (const char* expression : kNumberCases)
        EXPECT_EQ(answerIn(L, m_env, expression), answerIn(m_bare, LUA_GLOBALSINDEX, expression))
            << expression;
}
