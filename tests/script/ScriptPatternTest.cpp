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
function probe(s, p, init)
    local out = {}
    local function add(ok, ...)
        if ok then out[#out + 1] = pack(...)
        else out[#out + 1] = 'E:' .. (tostring((...)):gsub('^[^:]*:%d+: ', '')) end
    end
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
    for (lua_CFunction opener : {luaopen_base, luaopen_table, luaopen_string})
    {
        lua_pushcfunction(L, opener);
        lua_call(L, 0, 0);
    }
    return 0;
}

class ScriptPattern : public CScriptStateTest
{
};
} // namespace

TEST_F(ScriptPattern, AnswersAsLuasOwnStringLibrary)
{
    lua_State* L = startState();
    pushEnvironment();
    const int env = lua_gettop(L);
    ASSERT_EQ(run(kProbe, env), "");

    lua_State* bare = luaL_newstate();
    ASSERT_NE(bare, nullptr);
    ASSERT_EQ(lua_cpcall(bare, openBareLibraries, nullptr), 0);
    ASSERT_EQ(luaL_loadbuffer(bare, kProbe, std::strlen(kProbe), "probe"), 0);
    ASSERT_EQ(lua_pcall(bare, 0, 0, 0), 0) << lua_tostring(bare, -1);

    for (const SPatternCase& c : kCases)
    {
        const std::string ours = probeIn(L, env, c);
        const std::string luas = probeIn(bare, LUA_GLOBALSINDEX, c);
        EXPECT_EQ(ours, luas) << "subject '" << c.subject << "', pattern '" << c.pattern << "'";
    }
    lua_close(bare);
}
