#include "script/ScriptLibrary.h"

#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"
#include "script/ScriptWatchdog.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

namespace
{
// The clock is read after so much work: a byte copied or converted counts one, an item of a table (a
// comparison, a call, a key) kItemWork.
constexpr uint64_t kWorkBetweenLooks = uint64_t(1) << 16;
constexpr uint64_t kItemWork = 64;
constexpr size_t kBlockBytes = size_t(1) << 16;
// string.format quotes ("%q") at most so many bytes in one call: Lua's quoting adds one byte at a time, and
// 16 MB held SIGTERM for more than two seconds on a busy machine.
constexpr uint64_t kMaxQuotedBytes = uint64_t(4) << 20;
// tonumber converts at most so long a run of what could be a number's characters: the C library reads
// every digit, twice in Lua's tonumber, and 256 MB of digits held SIGTERM for more than two seconds.
constexpr size_t kMaxNumberText = size_t(16) << 20;

// Counts a library call's work; stops it (with the time limit's error, which carries no script position)
// once the script's time is up. Nothing in the callers needs destroying, so the raise may unwind them.
class CWorkMeter
{
public:
    explicit CWorkMeter(lua_State* L) : m_state(L) {}

    void charge(uint64_t work)
    {
        m_work += work;
        if (m_work < m_nextLook && !scriptCallStopHinted())
            return;
        m_nextLook = m_work + kWorkBetweenLooks;
        if (const char* reason = scriptCallStopReason(m_state))
        {
            lua_pushstring(m_state, reason);
            lua_error(m_state);
        }
    }

private:
    lua_State* m_state;
    uint64_t m_work = 0;
    uint64_t m_nextLook = kWorkBetweenLooks;
};

// table.sort: Lua 5.1's quicksort, comparison for comparison, with its work counted.
bool sortLess(lua_State* L, int a, int b, CWorkMeter& meter)
{
    meter.charge(kItemWork);
    if (!lua_isnil(L, 2))
    {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, a - 1);
        lua_pushvalue(L, b - 2);
        lua_call(L, 2, 1);
        const bool result = lua_toboolean(L, -1);
        lua_pop(L, 1);
        return result;
    }
    return lua_lessthan(L, a, b);
}

void setTwo(lua_State* L, int i, int j)
{
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
}

void sortRange(lua_State* L, int l, int u, CWorkMeter& meter)
{
    while (l < u)
    {
        lua_rawgeti(L, 1, l);
        lua_rawgeti(L, 1, u);
        if (sortLess(L, -1, -2, meter))
            setTwo(L, l, u);
        else
            lua_pop(L, 2);
        if (u - l == 1)
            break;
        int i = l + (u - l) / 2;
        lua_rawgeti(L, 1, i);
        lua_rawgeti(L, 1, l);
        if (sortLess(L, -2, -1, meter))
            setTwo(L, i, l);
        else
        {
            lua_pop(L, 1);
            lua_rawgeti(L, 1, u);
            if (sortLess(L, -1, -2, meter))
                setTwo(L, i, u);
            else
                lua_pop(L, 2);
        }
        if (u - l == 2)
            break;
        lua_rawgeti(L, 1, i);
        lua_pushvalue(L, -1);
        lua_rawgeti(L, 1, u - 1);
        setTwo(L, i, u - 1);
        i = l;
        int j = u - 1;
        for (;;)
        {
            while (lua_rawgeti(L, 1, ++i), sortLess(L, -1, -2, meter))
            {
                if (i > u)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            while (lua_rawgeti(L, 1, --j), sortLess(L, -3, -1, meter))
            {
                if (j < l)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            if (j < i)
            {
                lua_pop(L, 3);
                break;
            }
            setTwo(L, i, j);
        }
        lua_rawgeti(L, 1, u - 1);
        lua_rawgeti(L, 1, i);
        setTwo(L, u - 1, i);
        // The smaller part recursively, the larger one in this loop.
        if (i - l < u - i)
        {
            j = l;
            i = i - 1;
            l = i + 2;
        }
        else
        {
            j = i + 1;
            i = u;
            u = j - 2;
        }
        sortRange(L, j, i, meter);
    }
}

int tableSort(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const int n = int(lua_objlen(L, 1));
    luaL_checkstack(L, 40, "");
    if (!lua_isnoneornil(L, 2))
        luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    CWorkMeter meter(L);
    sortRange(L, 1, n, meter);
    return 0;
}

// table.concat: the length first (and Lua's error for a value that is not text), then one copy.
int tableConcat(lua_State* L)
{
    size_t separatorLength = 0;
    const char* separator = luaL_optlstring(L, 2, "", &separatorLength);
    luaL_checktype(L, 1, LUA_TTABLE);
    const int first = luaL_optint(L, 3, 1);
    const int last = luaL_opt(L, luaL_checkint, 4, int(lua_objlen(L, 1)));
    if (first > last)
    {
        lua_pushliteral(L, "");
        return 1;
    }
    CWorkMeter meter(L);
    uint64_t total = 0;
    for (int64_t i = first; i <= last; ++i)
    {
        lua_rawgeti(L, 1, int(i));
        if (!lua_isstring(L, -1))
            luaL_error(L, "invalid value (%s) at index %d in table for 'concat'", luaL_typename(L, -1),
                       int(i));
        total += lua_objlen(L, -1) + (i < last ? separatorLength : 0);
        lua_pop(L, 1);
        meter.charge(kItemWork);
    }
    if (total > SIZE_MAX / 2)
        luaL_error(L, "not enough memory");
    char* result = static_cast<char*>(lua_newuserdata(L, size_t(total)));
    const int buffer = lua_gettop(L);
    size_t at = 0;
    for (int64_t i = first; i <= last; ++i)
    {
        lua_rawgeti(L, 1, int(i));
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        std::memcpy(result + at, text, length);
        at += length;
        lua_pop(L, 1);
        if (i < last)
        {
            std::memcpy(result + at, separator, separatorLength);
            at += separatorLength;
        }
        meter.charge(kItemWork + length + separatorLength);
    }
    lua_pushlstring(L, result, at);
    lua_remove(L, buffer);
    return 1;
}

// table.foreachi and table.foreach: the function for each entry until one returns a value.
int tableForeachi(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const int n = int(lua_objlen(L, 1));
    luaL_checktype(L, 2, LUA_TFUNCTION);
    CWorkMeter meter(L);
    for (int i = 1; i <= n; ++i)
    {
        meter.charge(kItemWork);
        lua_pushvalue(L, 2);
        lua_pushinteger(L, i);
        lua_rawgeti(L, 1, i);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1))
            return 1;
        lua_pop(L, 1);
    }
    return 0;
}

int tableForeach(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    CWorkMeter meter(L);
    lua_pushnil(L);
    while (lua_next(L, 1) != 0)
    {
        meter.charge(kItemWork);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, -3);
        lua_pushvalue(L, -3);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1))
            return 1;
        lua_pop(L, 2);
    }
    return 0;
}

int tableMaxn(lua_State* L)
{
    lua_Number max = 0;
    luaL_checktype(L, 1, LUA_TTABLE);
    CWorkMeter meter(L);
    lua_pushnil(L);
    while (lua_next(L, 1) != 0)
    {
        meter.charge(kItemWork);
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TNUMBER)
            max = std::max(max, lua_tonumber(L, -1));
    }
    lua_pushnumber(L, max);
    return 1;
}

// string.upper, string.lower and string.reverse: the result built a block at a time.
enum class EStringChange
{
    Upper,
    Lower,
    Reverse,
};

template <EStringChange Change> int changeString(lua_State* L)
{
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    if (length == 0)
    {
        lua_pushliteral(L, "");
        return 1;
    }
    char* result = static_cast<char*>(lua_newuserdata(L, length));
    CWorkMeter meter(L);
    for (size_t from = 0; from < length; from += kBlockBytes)
    {
        const size_t to = std::min(length, from + kBlockBytes);
        for (size_t i = from; i < to; ++i)
        {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if constexpr (Change == EStringChange::Upper)
                result[i] = char(std::toupper(c));
            else if constexpr (Change == EStringChange::Lower)
                result[i] = char(std::tolower(c));
            else
                result[length - 1 - i] = char(c);
        }
        meter.charge(to - from);
    }
    lua_pushlstring(L, result, length);
    return 1;
}

// os.date: Lua 5.1's, one conversion at a time with its work counted.
void setDateField(lua_State* L, const char* key, int value)
{
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

// A script's number as Lua's own conversion gives it on this machine: what does not fit (NaN included)
// becomes the smallest time.
std::time_t dateTime(double value)
{
    constexpr double kLimit = 9223372036854775808.0;
    if (!(value >= -kLimit && value < kLimit))
        return std::numeric_limits<std::time_t>::min();
    return std::time_t(value);
}

int osDate(lua_State* L)
{
    size_t length = 0;
    const char* format = luaL_optlstring(L, 1, "%c", &length);
    std::time_t t = lua_isnoneornil(L, 2) ? std::time(nullptr) : dateTime(luaL_checknumber(L, 2));
    std::tm storage{};
    const std::tm* stm = nullptr;
    if (*format == '!')
    {
        stm = gmtime_r(&t, &storage);
        ++format;
    }
    else
        stm = localtime_r(&t, &storage);
    if (stm == nullptr)
    {
        lua_pushnil(L);
        return 1;
    }
    if (std::strcmp(format, "*t") == 0)
    {
        lua_createtable(L, 0, 9);
        setDateField(L, "sec", stm->tm_sec);
        setDateField(L, "min", stm->tm_min);
        setDateField(L, "hour", stm->tm_hour);
        setDateField(L, "day", stm->tm_mday);
        setDateField(L, "month", stm->tm_mon + 1);
        setDateField(L, "year", stm->tm_year + 1900);
        setDateField(L, "wday", stm->tm_wday + 1);
        setDateField(L, "yday", stm->tm_yday + 1);
        lua_pushboolean(L, stm->tm_isdst);
        lua_setfield(L, -2, "isdst");
        return 1;
    }
    CWorkMeter meter(L);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    char conversion[3] = {'%', '\0', '\0'};
    // As Lua reads it: up to the first zero byte.
    for (const char* s = format; *s != '\0'; ++s)
    {
        if (*s != '%' || *(s + 1) == '\0')
        {
            luaL_addchar(&buffer, *s);
            meter.charge(1);
            continue;
        }
        conversion[1] = *(++s);
        char item[200];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The conversion is the script's, as Lua's own passes it.
        const size_t itemLength = std::strftime(item, sizeof(item), conversion, stm);
#pragma GCC diagnostic pop
        luaL_addlstring(&buffer, item, itemLength);
        meter.charge(kItemWork);
    }
    luaL_pushresult(&buffer);
    return 1;
}

// Calls the library's own function (upvalue 1) with this call's arguments. Called from C, its errors would
// carry no script position, and its argument errors would name it '?' and count a method's self: they are
// given what the script's call of this function gives, as Lua's own would have had.
int callLibraryOriginal(lua_State* L)
{
    const int count = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    const int status = lua_pcall(L, count, LUA_MULTRET, 0);
    if (status == 0)
        return lua_gettop(L);
    const char* message = lua_tostring(L, -1);
    if (status == LUA_ERRMEM || message == nullptr)
        return lua_error(L);
    int index = 0;
    int consumed = 0;
    luaL_where(L, 1);
    if (std::sscanf(message, "bad argument #%d to '?' %n", &index, &consumed) == 1 && consumed > 0)
    {
        lua_Debug ar{};
        const char* name = "?";
        bool method = false;
        if (lua_getstack(L, 0, &ar) != 0 && lua_getinfo(L, "n", &ar) != 0)
        {
            name = ar.name != nullptr ? ar.name : "?";
            method = ar.namewhat != nullptr && std::strcmp(ar.namewhat, "method") == 0;
        }
        const char* rest = message + consumed;
        if (method && --index == 0)
            lua_pushfstring(L, "calling '%s' on bad self %s", name, rest);
        else
            lua_pushfstring(L, "bad argument #%d to '%s' %s", index, name, rest);
    }
    else
        lua_pushvalue(L, -2);
    lua_concat(L, 2);
    return lua_error(L);
}

// string.format as Lua's own, refused when it would quote more than kMaxQuotedBytes ("%q" adds one byte
// at a time, seconds for a few tens of megabytes).
int guardedFormat(lua_State* L)
{
    size_t length = 0;
    const char* format = lua_tolstring(L, 1, &length);
    if (format != nullptr)
    {
        const int top = lua_gettop(L);
        uint64_t quoted = 0;
        int argument = 1;
        for (size_t i = 0; i + 1 < length; ++i)
        {
            if (format[i] != '%')
                continue;
            if (format[++i] == '%')
                continue;
            ++argument;
            while (i < length && std::strchr("-+ #0.0123456789", format[i]) != nullptr && format[i] != '\0')
                ++i;
            if (i < length && format[i] == 'q' && argument <= top && lua_type(L, argument) == LUA_TSTRING)
            {
                quoted += lua_objlen(L, argument);
                if (quoted > kMaxQuotedBytes)
                    return failArgError(argument, "too much to quote");
            }
        }
    }
    return callLibraryOriginal(L);
}

// tonumber as Lua's own, refused for a text that begins with more than kMaxNumberText characters that a
// number may hold (a longer text that is no number soon stops the C library's reading and is let through).
int guardedToNumber(lua_State* L)
{
    size_t length = 0;
    if (lua_type(L, 1) == LUA_TSTRING && (length = lua_objlen(L, 1)) > kMaxNumberText)
    {
        const char* text = lua_tostring(L, 1);
        size_t run = 0;
        while (run <= kMaxNumberText && text[run] != '\0' &&
               (std::isxdigit(static_cast<unsigned char>(text[run])) ||
                std::isspace(static_cast<unsigned char>(text[run])) ||
                std::strchr("+-.xX", text[run]) != nullptr))
            ++run;
        if (run > kMaxNumberText)
            return failArgError(1, "too long a number to convert");
    }
    return callLibraryOriginal(L);
}

void replaceFunction(lua_State* L, const char* table, const char* name, lua_CFunction function)
{
    lua_getfield(L, LUA_GLOBALSINDEX, table);
    if (lua_istable(L, -1))
    {
        lua_pushcfunction(L, function);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
}
} // namespace

void installScriptLibraryFunctions(lua_State* L)
{
    replaceFunction(L, "table", "sort", tableSort);
    replaceFunction(L, "table", "concat", tableConcat);
    replaceFunction(L, "table", "foreachi", tableForeachi);
    replaceFunction(L, "table", "foreach", tableForeach);
    replaceFunction(L, "table", "maxn", tableMaxn);
    replaceFunction(L, "string", "upper", changeString<EStringChange::Upper>);
    replaceFunction(L, "string", "lower", changeString<EStringChange::Lower>);
    replaceFunction(L, "string", "reverse", changeString<EStringChange::Reverse>);
    replaceFunction(L, "os", "date", osDate);
    lua_getfield(L, LUA_GLOBALSINDEX, "string");
    if (lua_istable(L, -1))
    {
        lua_getfield(L, -1, "format");
        lua_pushcclosure(L, scriptEntry<guardedFormat>, 1);
        lua_setfield(L, -2, "format");
    }
    lua_pop(L, 1);
    lua_getfield(L, LUA_GLOBALSINDEX, "tonumber");
    lua_pushcclosure(L, scriptEntry<guardedToNumber>, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "tonumber");
}
