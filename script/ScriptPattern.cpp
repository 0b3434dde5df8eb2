#include "script/ScriptPattern.h"

#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// Patterns are read as Lua 5.1 reads them: up to their first zero byte, with the escape character '%'.
constexpr char kEscape = '%';
constexpr const char* kSpecials = "^$*+?.([%-";
constexpr int kMaxCaptures = 32;
constexpr ptrdiff_t kCaptureUnfinished = -1;
constexpr ptrdiff_t kCapturePosition = -2;
// The matcher recurses once for each item in progress (an optional or repeated item, a capture). Lua's
// own has no bound and overflows the C stack; past this depth a match fails "pattern too complex".
constexpr int kMaxMatchDepth = 1000;
// The clock is read after so many steps of a match. A step is a byte of work: an attempt at an item costs
// the item's length (a set is read to its end, and again for each character tested against it), a byte
// compared, searched or copied costs one, so that no step hides more than a few bytes' work.
constexpr uint64_t kStepsBetweenTimeChecks = 1u << 16;

struct SCapture
{
    const char* init;
    ptrdiff_t length;
};

// One match of a pattern against a subject. Nothing in it needs destroying, and a failure unwinds by
// return values: the message is in error, and every caller stops at it.
struct SMatchState
{
    lua_State* L;
    const char* sourceInit;
    const char* sourceEnd;
    int level;
    SCapture capture[kMaxCaptures];
    int depth;
    uint64_t steps;
    uint64_t nextTimeCheck;
    const char* error;
    // The error is the time limit's (or the close's): it carries no script position.
    bool timeUp;
};

void startMatch(SMatchState& ms, lua_State* L, const char* subject, size_t length)
{
    ms.L = L;
    ms.sourceInit = subject;
    ms.sourceEnd = subject + length;
    ms.level = 0;
    ms.depth = 0;
    ms.steps = 0;
    ms.nextTimeCheck = kStepsBetweenTimeChecks;
    ms.error = nullptr;
    ms.timeUp = false;
}

bool fail(SMatchState& ms, const char* message)
{
    if (ms.error == nullptr)
        ms.error = message;
    return false;
}

// Counts steps; false once the script's time is up.
bool charge(SMatchState& ms, uint64_t steps)
{
    ms.steps += steps;
    if (ms.steps < ms.nextTimeCheck)
        return true;
    ms.nextTimeCheck = ms.steps + kStepsBetweenTimeChecks;
    const char* reason = scriptCallStopReason(ms.L);
    if (reason == nullptr)
        return true;
    ms.timeUp = true;
    return fail(ms, reason);
}

// The body's way out after a failed match: the time limit's message as the hook gives it, a pattern
// error with the script's position, as Lua's own string library raises them.
int raiseMatchError(const SMatchState& ms)
{
    if (ms.timeUp)
        return failScript("%s", ms.error);
    return failScriptAt("%s", ms.error);
}

unsigned char byteAt(const char* p)
{
    return static_cast<unsigned char>(*p);
}

// The end of the single-character class at p (an escape, a set or one character), or null after an error.
const char* classEnd(SMatchState& ms, const char* p)
{
    switch (*p++)
    {
    case kEscape:
        if (*p == '\0')
        {
            fail(ms, "malformed pattern (ends with '%')");
            return nullptr;
        }
        return p + 1;
    case '[':
        if (*p == '^')
            ++p;
        // A ']' right after the opening is a member, not the end.
        do
        {
            if (*p == '\0')
            {
                fail(ms, "malformed pattern (missing ']')");
                return nullptr;
            }
            if (*(p++) == kEscape && *p != '\0')
                ++p;
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

bool matchClass(int c, int cl)
{
    bool result;
    switch (std::tolower(cl))
    {
    case 'a':
        result = std::isalpha(c);
        break;
    case 'c':
        result = std::iscntrl(c);
        break;
    case 'd':
        result = std::isdigit(c);
        break;
    case 'l':
        result = std::islower(c);
        break;
    case 'p':
        result = std::ispunct(c);
        break;
    case 's':
        result = std::isspace(c);
        break;
    case 'u':
        result = std::isupper(c);
        break;
    case 'w':
        result = std::isalnum(c);
        break;
    case 'x':
        result = std::isxdigit(c);
        break;
    case 'z':
        result = c == 0;
        break;
    default:
        return cl == c;
    }
    return std::isupper(cl) ? !result : result;
}

// A set "[...]" from p (its '[') to ec (its ']').
bool matchBracketClass(int c, const char* p, const char* ec)
{
    bool found = true;
    if (*(p + 1) == '^')
    {
        found = false;
        ++p;
    }
    while (++p < ec)
    {
        if (*p == kEscape)
        {
            ++p;
            if (matchClass(c, byteAt(p)))
                return found;
        }
        else if (*(p + 1) == '-' && p + 2 < ec)
        {
            p += 2;
            if (byteAt(p - 2) <= c && c <= byteAt(p))
                return found;
        }
        else if (byteAt(p) == c)
            return found;
    }
    return !found;
}

bool singleMatch(int c, const char* p, const char* ep)
{
    switch (*p)
    {
    case '.':
        return true;
    case kEscape:
        return matchClass(c, byteAt(p + 1));
    case '[':
        return matchBracketClass(c, p, ep - 1);
    default:
        return byteAt(p) == c;
    }
}

const char* doMatch(SMatchState& ms, const char* s, const char* p);

// The first error Lua's matcher would raise reading the pattern from p to its end, or null: the depth limit
// is ours, and a pattern that is malformed further on is reported as malformed, as Lua reports it.
const char* patternFault(const char* p)
{
    SMatchState check{};
    while (*p != '\0' && check.error == nullptr)
    {
        if (*p == '(' || *p == ')')
        {
            ++p;
            continue;
        }
        if (*p == kEscape && *(p + 1) == 'b')
        {
            if (*(p + 2) == '\0' || *(p + 3) == '\0')
                return "unbalanced pattern";
            p += 4;
            continue;
        }
        if (*p == kEscape && *(p + 1) == 'f')
        {
            p += 2;
            if (*p != '[')
                return "missing '[' after '%f' in pattern";
        }
        else if (*p == kEscape && std::isdigit(byteAt(p + 1)))
        {
            p += 2;
            continue;
        }
        const char* ep = classEnd(check, p);
        if (ep == nullptr)
            break;
        p = ep;
        if (*p == '?' || *p == '*' || *p == '+' || *p == '-')
            ++p;
    }
    return check.error;
}

const char* match(SMatchState& ms, const char* s, const char* p)
{
    if (ms.error != nullptr)
        return nullptr;
    if (ms.depth >= kMaxMatchDepth)
    {
        const char* fault = patternFault(p);
        fail(ms, fault != nullptr ? fault : "pattern too complex");
        return nullptr;
    }
    ++ms.depth;
    const char* result = doMatch(ms, s, p);
    --ms.depth;
    return result;
}

const char* matchBalance(SMatchState& ms, const char* s, const char* p)
{
    if (*p == '\0' || *(p + 1) == '\0')
    {
        fail(ms, "unbalanced pattern");
        return nullptr;
    }
    // At the end of the subject this reads its terminating zero, which no opening character is.
    if (*s != *p)
        return nullptr;
    const char open = *p;
    const char close = *(p + 1);
    int count = 1;
    while (++s < ms.sourceEnd)
    {
        if (!charge(ms, 1))
            return nullptr;
        if (*s == close)
        {
            if (--count == 0)
                return s + 1;
        }
        else if (*s == open)
            ++count;
    }
    return nullptr;
}

// What testing one character against the item from p to ep costs.
uint64_t itemCost(const char* p, const char* ep)
{
    return uint64_t(ep - p);
}

const char* maxExpand(SMatchState& ms, const char* s, const char* p, const char* ep)
{
    const uint64_t cost = itemCost(p, ep);
    ptrdiff_t i = 0;
    for (;;)
    {
        if (!charge(ms, cost))
            return nullptr;
        if (s + i >= ms.sourceEnd || !singleMatch(byteAt(s + i), p, ep))
            break;
        ++i;
    }
    // Tries the longest run first, then one shorter each time.
    for (; i >= 0; --i)
    {
        const char* result = match(ms, s + i, ep + 1);
        if (result != nullptr || ms.error != nullptr)
            return result;
    }
    return nullptr;
}

const char* minExpand(SMatchState& ms, const char* s, const char* p, const char* ep)
{
    for (;;)
    {
        const char* result = match(ms, s, ep + 1);
        if (result != nullptr || ms.error != nullptr)
            return result;
        if (!charge(ms, itemCost(p, ep)))
            return nullptr;
        if (s < ms.sourceEnd && singleMatch(byteAt(s), p, ep))
            ++s;
        else
            return nullptr;
    }
}

const char* startCapture(SMatchState& ms, const char* s, const char* p, ptrdiff_t what)
{
    if (ms.level >= kMaxCaptures)
    {
        fail(ms, "too many captures");
        return nullptr;
    }
    ms.capture[ms.level].init = s;
    ms.capture[ms.level].length = what;
    ++ms.level;
    const char* result = match(ms, s, p);
    if (result == nullptr)
        --ms.level;
    return result;
}

const char* endCapture(SMatchState& ms, const char* s, const char* p)
{
    int open = ms.level - 1;
    while (open >= 0 && ms.capture[open].length != kCaptureUnfinished)
        --open;
    if (open < 0)
    {
        fail(ms, "invalid pattern capture");
        return nullptr;
    }
    ms.capture[open].length = s - ms.capture[open].init;
    const char* result = match(ms, s, p);
    if (result == nullptr)
        ms.capture[open].length = kCaptureUnfinished;
    return result;
}

// A back reference "%1" to "%9".
const char* matchCapture(SMatchState& ms, const char* s, int digit)
{
    const int index = digit - '1';
    if (index < 0 || index >= ms.level || ms.capture[index].length == kCaptureUnfinished)
    {
        fail(ms, "invalid capture index");
        return nullptr;
    }
    const ptrdiff_t length = ms.capture[index].length;
    if (length < 0 || ms.sourceEnd - s < length)
        return nullptr;
    if (!charge(ms, uint64_t(length)))
        return nullptr;
    return std::memcmp(ms.capture[index].init, s, size_t(length)) == 0 ? s + length : nullptr;
}

const char* doMatch(SMatchState& ms, const char* s, const char* p)
{
    for (;;)
    {
        if (!charge(ms, 1))
            return nullptr;
        switch (*p)
        {
        case '(':
            if (*(p + 1) == ')')
                return startCapture(ms, s, p + 2, kCapturePosition);
            return startCapture(ms, s, p + 1, kCaptureUnfinished);
        case ')':
            return endCapture(ms, s, p + 1);
        case '\0':
            return s;
        case kEscape:
            if (*(p + 1) == 'b')
            {
                s = matchBalance(ms, s, p + 2);
                if (s == nullptr)
                    return nullptr;
                p += 4;
                continue;
            }
            if (*(p + 1) == 'f')
            {
                p += 2;
                if (*p != '[')
                {
                    fail(ms, "missing '[' after '%f' in pattern");
                    return nullptr;
                }
                const char* ep = classEnd(ms, p);
                if (ep == nullptr || !charge(ms, 3 * itemCost(p, ep)))
                    return nullptr;
                const int previous = s == ms.sourceInit ? 0 : byteAt(s - 1);
                // At the end of the subject the next character is its terminating zero.
                if (matchBracketClass(previous, p, ep - 1) || !matchBracketClass(byteAt(s), p, ep - 1))
                    return nullptr;
                p = ep;
                continue;
            }
            if (std::isdigit(byteAt(p + 1)))
            {
                s = matchCapture(ms, s, byteAt(p + 1));
                if (s == nullptr)
                    return nullptr;
                p += 2;
                continue;
            }
            break;
        case '$':
            if (*(p + 1) == '\0')
                return s == ms.sourceEnd ? s : nullptr;
            break;
        default:
            break;
        }
        // One single-character class, perhaps with a repetition after it.
        const char* ep = classEnd(ms, p);
        if (ep == nullptr || !charge(ms, 2 * itemCost(p, ep)))
            return nullptr;
        const bool matched = s < ms.sourceEnd && singleMatch(byteAt(s), p, ep);
        switch (*ep)
        {
        case '?':
        {
            if (matched)
            {
                const char* result = match(ms, s + 1, ep + 1);
                if (result != nullptr || ms.error != nullptr)
                    return result;
            }
            p = ep + 1;
            continue;
        }
        case '*':
            return maxExpand(ms, s, p, ep);
        case '+':
            return matched ? maxExpand(ms, s + 1, p, ep) : nullptr;
        case '-':
            return minExpand(ms, s, p, ep);
        default:
            if (!matched)
                return nullptr;
            ++s;
            p = ep;
            continue;
        }
    }
}

// Pushes capture i of a match from s to e (the whole match when the pattern has no captures).
bool pushOneCapture(SMatchState& ms, int i, const char* s, const char* e)
{
    if (i >= ms.level)
    {
        if (i != 0)
            return fail(ms, "invalid capture index");
        if (!charge(ms, uint64_t(e - s)))
            return false;
        lua_pushlstring(ms.L, s, size_t(e - s));
        return true;
    }
    const ptrdiff_t length = ms.capture[i].length;
    if (length == kCaptureUnfinished)
        return fail(ms, "unfinished capture");
    if (length == kCapturePosition)
    {
        lua_pushinteger(ms.L, ms.capture[i].init - ms.sourceInit + 1);
        return true;
    }
    if (!charge(ms, uint64_t(length)))
        return false;
    lua_pushlstring(ms.L, ms.capture[i].init, size_t(length));
    return true;
}

// Pushes every capture (or the whole match from s to e when there is none and s is given); the count,
// or -1 after an error.
int pushCaptures(SMatchState& ms, const char* s, const char* e)
{
    const int count = ms.level == 0 && s != nullptr ? 1 : ms.level;
    if (!lua_checkstack(ms.L, count))
    {
        fail(ms, "too many captures");
        return -1;
    }
    for (int i = 0; i < count; ++i)
        if (!pushOneCapture(ms, i, s, e))
            return -1;
    return count;
}

// A number argument converted as Lua 5.1's luaL_optinteger converts it (lua_tointeger, whatever the
// number's size), so that huge counts and positions answer as they do in Lua.
bool integerArgument(lua_State* L, int index, lua_Integer fallback, lua_Integer& out)
{
    out = fallback;
    if (lua_isnoneornil(L, index))
        return true;
    double value = 0;
    if (!checkScriptNumber(L, index, value))
        return false;
    out = lua_tointeger(L, index);
    return true;
}

// A position counted from the end when negative, as Lua's string functions take it.
ptrdiff_t relativePosition(ptrdiff_t position, size_t length)
{
    if (position < 0)
        position += ptrdiff_t(length) + 1;
    return position >= 0 ? position : 0;
}

// The plain search of find: each place where the first byte matches compares the rest.
const char* findPlain(SMatchState& ms, const char* s, size_t ls, const char* p, size_t lp)
{
    if (lp == 0)
        return s;
    if (lp > ls)
        return nullptr;
    const char* last = s + (ls - lp);
    const char* at = s;
    while (at <= last)
    {
        const char* from = at;
        at = static_cast<const char*>(std::memchr(at, *p, size_t(last - at) + 1));
        if (at == nullptr)
        {
            // A search that finds nothing is work all the same.
            charge(ms, uint64_t(last - from) + 1);
            return nullptr;
        }
        if (!charge(ms, uint64_t(at - from) + lp))
            return nullptr;
        if (std::memcmp(at + 1, p + 1, lp - 1) == 0)
            return at;
        ++at;
    }
    return nullptr;
}

int findOrMatch(lua_State* L, bool find)
{
    const char* subject = nullptr;
    const char* pattern = nullptr;
    if (!checkScriptString(L, 1, subject) || !checkScriptString(L, 2, pattern))
        return kScriptFault;
    const size_t subjectLength = lua_objlen(L, 1);
    const size_t patternLength = lua_objlen(L, 2);
    lua_Integer start = 1;
    if (!integerArgument(L, 3, 1, start))
        return kScriptFault;
    const ptrdiff_t init = std::clamp<ptrdiff_t>(relativePosition(ptrdiff_t(start), subjectLength) - 1, 0,
                                                 ptrdiff_t(subjectLength));
    SMatchState ms;
    startMatch(ms, L, subject, subjectLength);
    // The look for special characters reads the pattern up to its first zero byte.
    const bool plain = find && (lua_toboolean(L, 4) || std::strpbrk(pattern, kSpecials) == nullptr);
    if (find && !lua_toboolean(L, 4) && !charge(ms, std::strlen(pattern)))
        return raiseMatchError(ms);
    if (plain)
    {
        const char* found =
            findPlain(ms, subject + init, subjectLength - size_t(init), pattern, patternLength);
        if (ms.error != nullptr)
            return raiseMatchError(ms);
        if (found == nullptr)
        {
            lua_pushnil(L);
            return 1;
        }
        lua_pushinteger(L, found - subject + 1);
        lua_pushinteger(L, found - subject + ptrdiff_t(patternLength));
        return 2;
    }
    const bool anchor = *pattern == '^';
    if (anchor)
        ++pattern;
    const char* s1 = subject + init;
    do
    {
        ms.level = 0;
        const char* end = match(ms, s1, pattern);
        if (ms.error != nullptr)
            return raiseMatchError(ms);
        if (end != nullptr)
        {
            if (!find)
            {
                const int count = pushCaptures(ms, s1, end);
                return count < 0 ? raiseMatchError(ms) : count;
            }
            lua_pushinteger(L, s1 - subject + 1);
            lua_pushinteger(L, end - subject);
            const int count = pushCaptures(ms, nullptr, nullptr);
            return count < 0 ? raiseMatchError(ms) : count + 2;
        }
    } while (s1++ < ms.sourceEnd && !anchor);
    lua_pushnil(L);
    return 1;
}

int scriptFind(lua_State* L)
{
    return findOrMatch(L, true);
}

int scriptMatch(lua_State* L)
{
    return findOrMatch(L, false);
}

// The iterator gmatch returns; upvalues: the subject, the pattern and where the next match starts.
int gmatchStep(lua_State* L)
{
    size_t subjectLength = 0;
    const char* subject = lua_tolstring(L, lua_upvalueindex(1), &subjectLength);
    const char* pattern = lua_tostring(L, lua_upvalueindex(2));
    SMatchState ms;
    startMatch(ms, L, subject, subjectLength);
    // Past the end (after an empty match at the end) there is nothing more.
    const ptrdiff_t start = ptrdiff_t(lua_tointeger(L, lua_upvalueindex(3)));
    if (start < 0 || start > ptrdiff_t(subjectLength))
        return 0;
    for (const char* at = subject + start; at <= ms.sourceEnd; ++at)
    {
        ms.level = 0;
        const char* end = match(ms, at, pattern);
        if (ms.error != nullptr)
            return raiseMatchError(ms);
        if (end == nullptr)
            continue;
        // An empty match moves on by one, so that the next call does not find it again.
        ptrdiff_t next = end - subject;
        if (end == at)
            ++next;
        lua_pushinteger(L, next);
        lua_replace(L, lua_upvalueindex(3));
        const int count = pushCaptures(ms, at, end);
        return count < 0 ? raiseMatchError(ms) : count;
    }
    return 0;
}

int scriptGmatch(lua_State* L)
{
    const char* subject = nullptr;
    const char* pattern = nullptr;
    if (!checkScriptString(L, 1, subject) || !checkScriptString(L, 2, pattern))
        return kScriptFault;
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, scriptEntry<gmatchStep>, 3);
    return 1;
}

// Adds the replacement of one match from s to e to the buffer (the replacement is argument 3).
bool addReplacement(SMatchState& ms, luaL_Buffer& buffer, const char* s, const char* e)
{
    lua_State* L = ms.L;
    switch (lua_type(L, 3))
    {
    case LUA_TNUMBER:
    case LUA_TSTRING:
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, 3, &length);
        if (!charge(ms, length))
            return false;
        for (size_t i = 0; i < length; ++i)
        {
            if (text[i] != kEscape)
            {
                luaL_addchar(&buffer, text[i]);
                continue;
            }
            // A '%' at the very end adds the string's terminating zero, as Lua 5.1 does.
            ++i;
            if (!std::isdigit(byteAt(text + i)))
                luaL_addchar(&buffer, text[i]);
            else if (text[i] == '0')
            {
                if (!charge(ms, uint64_t(e - s)))
                    return false;
                luaL_addlstring(&buffer, s, size_t(e - s));
            }
            else
            {
                if (!pushOneCapture(ms, text[i] - '1', s, e))
                    return false;
                luaL_addvalue(&buffer);
            }
        }
        return true;
    }
    case LUA_TFUNCTION:
    {
        lua_pushvalue(L, 3);
        const int count = pushCaptures(ms, s, e);
        if (count < 0)
            return false;
        lua_call(L, count, 1);
        break;
    }
    case LUA_TTABLE:
        if (!pushOneCapture(ms, 0, s, e))
            return false;
        lua_gettable(L, 3);
        break;
    default:
        break;
    }
    if (!lua_toboolean(L, -1))
    {
        // False or nil keeps the match as it was.
        lua_pop(L, 1);
        lua_pushlstring(L, s, size_t(e - s));
    }
    else if (!lua_isstring(L, -1))
    {
        failScriptAt("invalid replacement value (a %s)", luaL_typename(L, -1));
        return false;
    }
    luaL_addvalue(&buffer);
    return true;
}

int scriptGsub(lua_State* L)
{
    const char* subject = nullptr;
    const char* pattern = nullptr;
    if (!checkScriptString(L, 1, subject) || !checkScriptString(L, 2, pattern))
        return kScriptFault;
    const size_t subjectLength = lua_objlen(L, 1);
    const int replacementType = lua_type(L, 3);
    // As Lua's luaL_optint: the integer cut to an int.
    lua_Integer limit = 0;
    if (!integerArgument(L, 4, lua_Integer(subjectLength) + 1, limit))
        return kScriptFault;
    const int maxReplacements = int(limit);
    if (replacementType != LUA_TNUMBER && replacementType != LUA_TSTRING &&
        replacementType != LUA_TFUNCTION && replacementType != LUA_TTABLE)
        return failArgError(3, "string/function/table expected");
    const bool anchor = *pattern == '^';
    if (anchor)
        ++pattern;
    SMatchState ms;
    startMatch(ms, L, subject, subjectLength);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    const char* s = subject;
    int replaced = 0;
    while (replaced < maxReplacements)
    {
        ms.level = 0;
        const char* end = match(ms, s, pattern);
        if (ms.error != nullptr)
            return raiseMatchError(ms);
        if (end != nullptr)
        {
            ++replaced;
            if (!addReplacement(ms, buffer, s, end))
                return ms.error != nullptr ? raiseMatchError(ms) : kScriptFault;
        }
        if (end != nullptr && end > s)
            s = end;
        else if (s < ms.sourceEnd)
            luaL_addchar(&buffer, *s++);
        else
            break;
        if (anchor)
            break;
    }
    luaL_addlstring(&buffer, s, size_t(ms.sourceEnd - s));
    luaL_pushresult(&buffer);
    lua_pushinteger(L, replaced);
    return 2;
}
} // namespace

void installScriptPatternFunctions(lua_State* L)
{
    const luaL_Reg functions[] = {
        {"find", scriptEntry<scriptFind>},     {"match", scriptEntry<scriptMatch>},
        {"gmatch", scriptEntry<scriptGmatch>}, {"gfind", scriptEntry<scriptGmatch>},
        {"gsub", scriptEntry<scriptGsub>},
    };
    for (const luaL_Reg& function : functions)
    {
        lua_pushcfunction(L, function.func);
        lua_setfield(L, -2, function.name);
    }
}
