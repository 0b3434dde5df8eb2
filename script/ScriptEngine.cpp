#include "script/ScriptEngine.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "io/SharedFile.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "script/ScriptBase.h"
#include "script/ScriptBinding.h"
#include "script/ScriptLibrary.h"
#include "script/ScriptPattern.h"
#include "script/ScriptWatchdog.h"

#include <dlfcn.h>
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_set>

lua_State* gScriptState = nullptr;
void* gSandboxEnvKey = nullptr;
std::map<std::string, void*> gScriptPackages;
std::vector<void*> gScriptPackageOrder;

namespace
{
// The names copied from the globals into the sandbox when the state is created.
const char* const kSandboxNames[] = {
    "math",
    "table",
    "string",
    "os",
    "assert",
    "error",
    "ipairs",
    "next",
    "pairs",
    "pcall",
    "select",
    "tonumber",
    "tostring",
    "_VERSION",
    "xpcall",
    "unpack",
    "type",
    "print",
    "printstack",
    "GlobalRegistry",
    "CampaignRegistry",
    "LauncherRegistry",
};

const char* const kRemovedOsNames[] = {"execute", "exit",      "getenv", "remove",
                                       "rename",  "setlocale", "tmpname"};

const char* const kRemovedGlobals[] = {"dofile",   "_G",           "getfenv",  "getmetatable", "load",
                                       "loadfile", "print",        "rawequal", "rawget",       "rawset",
                                       "setfenv",  "setmetatable", "type",     "module",       "require"};

// A chunk deeper than this would fail Lua's parser limit on reload and lose the whole file.
constexpr int kMaxWriteDepth = 150;
// The most a persistent table file may hold; a value that would pass it is left out.
constexpr size_t kMaxWriteLength = 64u << 20;

// The time limit of one call from the system into Lua; the clock is read every so many instructions.
constexpr uint64_t kDefaultTimeLimitMs = 10000;
constexpr int kTimeCheckInstructions = 10000;
uint64_t gTimeLimitMs = kDefaultTimeLimitMs;

// What the one script state holds and may hold; every allocation of the state goes through limitedAlloc.
constexpr uint64_t kDefaultMemoryLimit = uint64_t(1) << 30;
struct SScriptMemory
{
    uint64_t used = 0;
    uint64_t limit = kDefaultMemoryLimit;
};
SScriptMemory gScriptMemory;

void* limitedAlloc(void* ud, void* ptr, size_t oldSize, size_t newSize)
{
    auto* memory = static_cast<SScriptMemory*>(ud);
    if (newSize == 0)
    {
        std::free(ptr);
        memory->used -= std::min<uint64_t>(memory->used, oldSize);
        return nullptr;
    }
    // Lua counts on a shrink never failing; only growth is refused.
    if (newSize > oldSize &&
        memory->used - std::min<uint64_t>(memory->used, oldSize) + newSize > memory->limit)
        return nullptr;
    void* block = std::realloc(ptr, newSize);
    if (block == nullptr)
        return nullptr;
    memory->used = memory->used - std::min<uint64_t>(memory->used, oldSize) + newSize;
    return block;
}
// Calls from the system into Lua under way (nested ones run inside the outermost), the outermost's
// deadline, and why it must stop (null while it may go on). A termination request (SIGTERM) that arrives
// while the outermost call runs ends it as its deadline would, so that the program can close.
int gCallDepth = 0;
// The outermost call's number, and its deadline: 0 until the call first looks at the clock (a reading for
// every call would cost a good part of a small event's time), from when its time counts; the watchdog
// counts it from its own first look at the call.
uint64_t gCallGeneration = 0;
uint64_t gDeadline = 0;
const char* gStopReason = nullptr;
bool gStartedTerminating = false;
// Whether this thread is running the outermost call (the script thread is the main thread).
thread_local bool tInScriptCall = false;
// While the state closes.
bool gClosingState = false;

const char* const kTooLong = "script ran too long";
const char* const kClosing = "script stopped: the program is closing";

void timeLimitHook(lua_State* L, lua_Debug*);

CScriptWatchdog& scriptWatchdog()
{
    static CScriptWatchdog watchdog(timeLimitHook);
    return watchdog;
}

bool callPastDeadline()
{
    const uint64_t now = qmplat::tickCount();
    if (gDeadline == 0)
        gDeadline = now + gTimeLimitMs;
    return now >= gDeadline;
}

// Decides, once, whether the outermost call must stop now; from then on every instruction stops, so
// that the script's own pcall cannot carry on.
const char* checkStop(lua_State* L)
{
    if (gStopReason != nullptr || gCallDepth == 0)
        return gStopReason;
    if (!gStartedTerminating && qmplat::terminationRequested())
        gStopReason = kClosing;
    else if (scriptWatchdog().timeUp(gCallGeneration) || callPastDeadline())
        gStopReason = kTooLong;
    else
    {
        scriptWatchdog().clearHint();
        return nullptr;
    }
    lua_sethook(L, timeLimitHook, LUA_MASKCOUNT, 1);
    return gStopReason;
}

// Runs at every kTimeCheckInstructions-th instruction, and at every instruction once the call must stop
// (the watchdog sets that pace when the time is up).
void timeLimitHook(lua_State* L, lua_Debug*)
{
    if (gCallDepth == 0)
    {
        // A thread left checking every instruction by an earlier call goes back to the usual pace.
        if (lua_gethookcount(L) != kTimeCheckInstructions)
            lua_sethook(L, timeLimitHook, LUA_MASKCOUNT, kTimeCheckInstructions);
        return;
    }
    const char* reason = checkStop(L);
    if (reason == nullptr)
    {
        if (lua_gethookcount(L) != kTimeCheckInstructions)
            lua_sethook(L, timeLimitHook, LUA_MASKCOUNT, kTimeCheckInstructions);
        return;
    }
    lua_pushstring(L, reason);
    lua_error(L);
}

// A printed text longer than this is logged cut, as the Debug package's output is: the whole of a text as
// large as the script's memory would take seconds to write, and as much memory again outside its limit.
constexpr size_t kMaxPrintLength = 1u << 20;

int scriptPrint(lua_State* L)
{
    const char* text = lua_tostring(L, 1);
    if (text == nullptr)
    {
        logMessageSz("", kLogScript, kLogNotice);
        return 0;
    }
    // Logged up to its first zero byte.
    const size_t length = strnlen(text, kMaxPrintLength + 1);
    if (length <= kMaxPrintLength)
    {
        logMessageSz(text, kLogScript, kLogNotice);
        return 0;
    }
    logMessage(std::string(text, kMaxPrintLength) + "...", kLogScript, kLogNotice);
    logMessage("Printed text cut at " + std::to_string(kMaxPrintLength) + " bytes", kLogScript, kLogWarning);
    return 0;
}

int scriptPrintStack(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (!lua_istable(L, -1))
    {
        return 0;
    }
    lua_getfield(L, -1, "traceback");
    if (!lua_isfunction(L, -1))
    {
        return 0;
    }
    lua_pushliteral(L, "");
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    const char* text = lua_tostring(L, -1);
    logMessageSz(text ? text : "", kLogScript, kLogNotice);
    return 0;
}

// The type of the first argument, as Lua's own type answers: type(x, nil) and type(next(t)) name x and
// the key, not what follows them.
int scriptType(lua_State* L)
{
    if (lua_gettop(L) == 0)
    {
        return 0;
    }
    switch (lua_type(L, 1))
    {
    case LUA_TNIL:
        lua_pushliteral(L, "nil");
        break;
    case LUA_TBOOLEAN:
        lua_pushliteral(L, "boolean");
        break;
    case LUA_TNUMBER:
        lua_pushliteral(L, "number");
        break;
    case LUA_TSTRING:
        lua_pushliteral(L, "string");
        break;
    case LUA_TTABLE:
        lua_pushliteral(L, "table");
        break;
    case LUA_TFUNCTION:
        lua_pushliteral(L, "function");
        break;
    case LUA_TUSERDATA:
    {
        const char* name = getUserdataTypeName(L, 1);
        lua_pushstring(L, name ? name : "error");
        break;
    }
    default:
        lua_pushliteral(L, "undefined");
        break;
    }
    return 1;
}

// loadstring of the globals goes through the one chunk helper as well.
int scriptLoadString(lua_State* L)
{
    const char* text = nullptr;
    const char* chunkName = nullptr;
    if (!checkScriptString(L, 1, text) || !optScriptString(L, 2, text, chunkName))
    {
        return kScriptFault;
    }
    size_t length = lua_objlen(L, 1);
    if (loadScriptChunk(L, text, length, chunkName) != 0)
    {
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    return 1;
}

// unpack(list [, i [, j]]) of our own: Debian's Lua 5.1 lost the count check of its unpack, and a range
// such as (0, 2^31 - 1) wrote past the end of the stack. The range is worked out in 64 bits.
int scriptUnpack(lua_State* L)
{
    if (!lua_istable(L, 1))
    {
        return failArgType(L, 1, lua_typename(L, LUA_TTABLE));
    }
    // Indices as Lua's own argument readers give them (truncated), held to where doubles are exact.
    constexpr double kLimit = 9007199254740992.0;
    double first = 1;
    double last = double(lua_objlen(L, 1));
    if (!lua_isnoneornil(L, 2) && !checkScriptNumber(L, 2, first))
    {
        return kScriptFault;
    }
    if (!lua_isnoneornil(L, 3) && !checkScriptNumber(L, 3, last))
    {
        return kScriptFault;
    }
    int64_t from = std::isnan(first) ? 0 : int64_t(std::clamp(first, -kLimit, kLimit));
    int64_t to = std::isnan(last) ? 0 : int64_t(std::clamp(last, -kLimit, kLimit));
    if (from > to)
    {
        return 0;
    }
    int64_t count = to - from + 1;
    if (count <= 0 || count >= INT32_MAX || !lua_checkstack(L, int(count)))
    {
        return failScriptAt("too many results to unpack");
    }
    for (int64_t i = from; i <= to; ++i)
    {
        lua_pushnumber(L, double(i));
        lua_rawget(L, 1);
    }
    return int(count);
}

// xpcall's handler runs inside the raise of the error it handles. An error raised by the time limit's
// hook leaves Lua's hooks switched off until the protected call ends, so a handler would run unchecked:
// once the time is up the message is passed on without calling it. Upvalue 1 is the script's handler.
int guardedErrorHandler(lua_State* L)
{
    if (gStopReason != nullptr)
    {
        lua_settop(L, 1);
        return 1;
    }
    int count = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, count, 1);
    return 1;
}

// xpcall(f, handler) as Lua's own, with the handler behind guardedErrorHandler.
int scriptXpcall(lua_State* L)
{
    if (lua_isnone(L, 2))
    {
        return failArgError(2, "value expected");
    }
    lua_settop(L, 2);
    lua_pushcclosure(L, scriptEntry<guardedErrorHandler>, 1);
    lua_insert(L, 1);
    int status = lua_pcall(L, 0, LUA_MULTRET, 1);
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);
    return lua_gettop(L);
}

// string.rep as Lua 5.1 answers it (the count converted as its own luaL_checkint does). Lua's own builds
// the result inside one C call that neither the time limit nor a close can stop (half a gigabyte takes a
// minute): this one fills it a block at a time and reads the clock between blocks. A result past the
// memory still free fails before it starts.
constexpr uint64_t kRepBlockBytes = uint64_t(1) << 20;
constexpr uint64_t kRepBytesBetweenTimeChecks = uint64_t(1) << 24;

int guardedStringRep(lua_State* L)
{
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const int count = luaL_checkint(L, 2);
    if (count <= 0 || length == 0)
    {
        lua_pushliteral(L, "");
        return 1;
    }
    const uint64_t total = uint64_t(length) * uint64_t(count);
    const uint64_t room = gScriptMemory.limit - std::min(gScriptMemory.limit, gScriptMemory.used);
    // Lua's own memory error carries no script position.
    if (total > room)
        return failScript("not enough memory");
    char* result = static_cast<char*>(lua_newuserdata(L, size_t(total)));
    std::memcpy(result, text, length);
    // Every copy is a whole number of repetitions taken from the start, so the text's bytes stay in step.
    const uint64_t block = std::max<uint64_t>(length, kRepBlockBytes / length * length);
    uint64_t filled = length;
    uint64_t sinceTimeCheck = 0;
    while (filled < total)
    {
        const uint64_t piece = std::min({filled, total - filled, block});
        std::memcpy(result + filled, result, size_t(piece));
        filled += piece;
        sinceTimeCheck += piece;
        if (sinceTimeCheck < kRepBytesBetweenTimeChecks)
            continue;
        sinceTimeCheck = 0;
        if (const char* reason = scriptCallStopReason(L))
            return failScript("%s", reason);
    }
    lua_pushlstring(L, result, size_t(total));
    return 1;
}

// Reached only by an error outside any protected call (a fault of ours): say so before Lua ends the
// process.
int scriptPanic(lua_State* L)
{
    const char* text = lua_tostring(L, -1);
    logMessage(std::string("Unprotected script error: ") + (text ? text : "?"), kLogScript, kLogError);
    return 0;
}

// Runs protected: opens the libraries and trims the globals.
int setUpState(lua_State* L)
{
    const lua_CFunction openers[] = {luaopen_base, luaopen_table, luaopen_string,
                                     luaopen_math, luaopen_debug, luaopen_os};
    for (lua_CFunction opener : openers)
    {
        lua_pushcfunction(L, opener);
        lua_call(L, 0, 0);
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "os");
    if (lua_istable(L, -1))
    {
        for (const char* name : kRemovedOsNames)
        {
            lua_pushnil(L);
            lua_setfield(L, -2, name);
        }
    }
    lua_pop(L, 1);
    for (const char* name : kRemovedGlobals)
    {
        lua_pushnil(L);
        lua_setfield(L, LUA_GLOBALSINDEX, name);
    }
    lua_pushcfunction(L, scriptEntry<scriptType>);
    lua_setfield(L, LUA_GLOBALSINDEX, "type");
    lua_pushcfunction(L, scriptEntry<scriptPrint>);
    lua_setfield(L, LUA_GLOBALSINDEX, "print");
    lua_pushcfunction(L, scriptEntry<scriptPrintStack>);
    lua_setfield(L, LUA_GLOBALSINDEX, "printstack");
    lua_pushcfunction(L, scriptEntry<scriptLoadString>);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadstring");
    lua_pushcfunction(L, scriptEntry<scriptUnpack>);
    lua_setfield(L, LUA_GLOBALSINDEX, "unpack");
    // The string table is also the string metatable's __index, so methods are guarded alike.
    lua_getfield(L, LUA_GLOBALSINDEX, "string");
    installScriptPatternFunctions(L);
    lua_pushcfunction(L, scriptEntry<guardedStringRep>);
    lua_setfield(L, -2, "rep");
    lua_pop(L, 1);
    installScriptLibraryFunctions(L);
    lua_pushcfunction(L, scriptEntry<scriptXpcall>);
    lua_setfield(L, LUA_GLOBALSINDEX, "xpcall");
    return 0;
}

int setUpSandbox(lua_State* L)
{
    lua_pushlightuserdata(L, gSandboxEnvKey);
    lua_newtable(L);
    for (const char* name : kSandboxNames)
    {
        lua_getfield(L, LUA_GLOBALSINDEX, name);
        lua_setfield(L, -2, name);
    }
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

void writeNumber(double value, std::string& out)
{
    if (std::isnan(value))
    {
        out += "(0/0)";
        return;
    }
    if (std::isinf(value))
    {
        out += value > 0 ? "1e+9999" : "-1e+9999";
        return;
    }
    // Six significant digits where they give the number back exactly; more where they would not, so
    // that a saved time stamp or a large record number (as a value or a key) reads back unchanged.
    char buffer[64];
    for (int digits : {6, 15, 17})
    {
        std::snprintf(buffer, sizeof(buffer), "%.*g", digits, value);
        if (std::strtod(buffer, nullptr) == value)
        {
            break;
        }
    }
    out += buffer;
}

// Double quote and backslash escaped; line breaks and other control bytes as decimal escapes, so that
// every byte string reads back unchanged.
void writeString(const char* text, size_t length, std::string& out)
{
    out += '"';
    for (size_t i = 0; i < length; ++i)
    {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char>(c);
        }
        else if (c < 32 || c == 127)
        {
            char buffer[8];
            std::snprintf(buffer, sizeof(buffer), "\\%03u", c);
            out += buffer;
        }
        else
        {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

bool isWritableValue(lua_State* L, int index)
{
    int type = lua_type(L, index);
    return type == LUA_TNUMBER || type == LUA_TSTRING || type == LUA_TBOOLEAN || type == LUA_TTABLE;
}

// One persistent-table write: the text, every table already written (a table met again, shared or in a
// cycle, is left out where it comes again, so that shared subtables cannot multiply the output), and
// whether the value being written would pass the size limit.
struct SValueWriter
{
    std::string& out;
    std::unordered_set<const void*> written;
    bool overLimit = false;
};

void writeValue(lua_State* L, int index, int depth, SValueWriter& writer);

void writeTable(lua_State* L, int index, int depth, SValueWriter& writer)
{
    std::string& out = writer.out;
    writer.written.insert(lua_topointer(L, index));
    out += "{\n";
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        int keyType = lua_type(L, -2);
        bool skip = !isWritableValue(L, -1) || (keyType != LUA_TNUMBER && keyType != LUA_TSTRING);
        if (keyType == LUA_TNUMBER && std::isnan(lua_tonumber(L, -2)))
        {
            skip = true;
        }
        if (lua_istable(L, -1))
        {
            // A table written already (a table holding itself, or one held twice) or one too deep is left
            // out.
            skip = skip || writer.written.count(lua_topointer(L, -1)) != 0 || depth + 1 >= kMaxWriteDepth ||
                   !lua_checkstack(L, 4);
        }
        if (!skip)
        {
            size_t mark = out.size();
            out.append(static_cast<size_t>(depth + 1), '\t');
            // A text key stays text even where it reads as a number ("10", "1e5", " 0x10 ", "-0").
            if (keyType == LUA_TNUMBER)
            {
                out += '[';
                writeNumber(lua_tonumber(L, -2), out);
                out += "] = ";
            }
            else
            {
                size_t length = 0;
                const char* key = lua_tolstring(L, -2, &length);
                out += '[';
                writeString(key, length, out);
                out += "] = ";
            }
            writeValue(L, lua_gettop(L), depth + 1, writer);
            out += ",\n";
            if (writer.overLimit || out.size() > kMaxWriteLength)
            {
                out.resize(mark);
                writer.overLimit = false;
                std::string key = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : "(number)";
                logMessage("A value too large to save is left out (key " + key.substr(0, 64) + ")",
                           kLogScript, kLogError);
            }
        }
        lua_pop(L, 1);
    }
    out.append(static_cast<size_t>(depth), '\t');
    out += '}';
}

void writeValue(lua_State* L, int index, int depth, SValueWriter& writer)
{
    std::string& out = writer.out;
    switch (lua_type(L, index))
    {
    case LUA_TTABLE:
        writeTable(L, index, depth, writer);
        break;
    case LUA_TNUMBER:
        writeNumber(lua_tonumber(L, index), out);
        break;
    case LUA_TSTRING:
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        // Refused before it is copied: the text alone may be far over the limit.
        if (out.size() + length > kMaxWriteLength)
        {
            writer.overLimit = true;
            break;
        }
        writeString(text, length, out);
        break;
    }
    case LUA_TBOOLEAN:
        out += lua_toboolean(L, index) ? "true" : "false";
        break;
    default:
        break;
    }
}

// t[k] with metatables followed, for a protected call: stack t, k.
int getFieldOf(lua_State* L)
{
    lua_gettable(L, 1);
    return 1;
}

void callPackageFunction(lua_State* L, void* key, const char* name, bool raw)
{
    int top = lua_gettop(L);
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1))
    {
        if (raw)
        {
            lua_pushstring(L, name);
            lua_rawget(L, -2);
            if (lua_isfunction(L, -1))
            {
                callScriptProtected(L, 0, 0);
            }
        }
        else
        {
            // Metatables followed: a lookup that runs into a faulty __index is itself protected.
            lua_pushcfunction(L, scriptEntry<getFieldOf>);
            lua_pushvalue(L, -2);
            lua_pushstring(L, name);
            if (protectedScriptCall(L, 2, 1) != 0)
            {
                lua_pop(L, 1);
            }
            else if (lua_isfunction(L, -1))
            {
                callScriptProtected(L, 0, 0);
            }
        }
    }
    lua_settop(L, top);
}

const SScriptPackageEntry* gPackageList = nullptr;
size_t gPackageCount = 0;
} // namespace

void setScriptPackageList(const SScriptPackageEntry* entries, size_t count)
{
    gPackageList = entries;
    gPackageCount = count;
}

const SScriptPackageEntry* scriptPackageList(size_t& count)
{
    count = gPackageCount;
    return gPackageList;
}

namespace
{
// Lua's compiler runs without its hook: a chunk of tens of megabytes (one huge table constructor) took
// seconds, and SIGTERM waited for it. The text goes to the compiler a piece at a time, and before each
// piece after the first the compile is stopped as a running call would be: inside a call from the
// system, by that call's limit; else by a limit of its own, as long as a call's, and by a termination
// request, also one made before it began (a program asked to end loads no more scripts of that size).
constexpr size_t kCompilePiece = size_t(1) << 18;

struct SChunkReader
{
    const char* text;
    size_t left;
    bool first;
    uint64_t deadline;
    const char* chunkName;
};

const char* compileStopReason(lua_State* L, const SChunkReader& reader)
{
    if (gCallDepth > 0)
        return checkStop(L);
    if (qmplat::terminationRequested())
        return kClosing;
    if (qmplat::tickCount() >= reader.deadline)
        return kTooLong;
    return nullptr;
}

// The reader holds no C++ object: lua_error unwinds to lua_load's own protected parse, which hands the
// error back as the load's result.
const char* readChunkPiece(lua_State* L, void* data, size_t* size)
{
    auto* reader = static_cast<SChunkReader*>(data);
    *size = 0;
    if (reader->left == 0)
        return nullptr;
    if (!reader->first)
    {
        if (const char* reason = compileStopReason(L, *reader))
        {
            lua_pushfstring(L, "%s: %s", reader->chunkName, reason);
            lua_error(L);
        }
    }
    reader->first = false;
    const char* piece = reader->text;
    *size = std::min(reader->left, kCompilePiece);
    reader->text += *size;
    reader->left -= *size;
    return piece;
}
} // namespace

int loadScriptChunk(lua_State* L, const char* text, size_t length, const char* chunkName)
{
    if (chunkName == nullptr)
        chunkName = "?";
    if (length > 0 && static_cast<unsigned char>(text[0]) == 0x1B)
    {
        lua_pushfstring(L, "%s: precompiled chunks are not accepted", chunkName);
        return LUA_ERRSYNTAX;
    }
    SChunkReader reader{text, length, true, 0, chunkName};
    if (length > kCompilePiece && gCallDepth == 0)
        reader.deadline = qmplat::tickCount() + gTimeLimitMs;
    return lua_load(L, readChunkPiece, &reader, chunkName);
}

int clampScriptNumber(double value, int low, int high)
{
    if (std::isnan(value))
        return 0;
    return int(std::clamp(value, double(low), double(high)));
}

const char* scriptCallStopReason(lua_State* L)
{
    return checkStop(L);
}

bool scriptCallStopHinted()
{
    return gStopReason != nullptr || scriptWatchdog().stopHinted();
}

void setScriptTimeLimit(uint32_t seconds)
{
    gTimeLimitMs = uint64_t(seconds) * 1000;
}

void setScriptMemoryLimit(uint64_t bytes)
{
    gScriptMemory.limit = bytes;
}

uint64_t getScriptMemoryUsed()
{
    return gScriptMemory.used;
}

int protectedScriptCall(lua_State* L, int nargs, int nresults)
{
    bool outermost = gCallDepth == 0;
    if (outermost)
    {
        gDeadline = 0;
        ++gCallGeneration;
        gStopReason = nullptr;
        gStartedTerminating = qmplat::terminationRequested();
        tInScriptCall = true;
        if (!gClosingState)
            scriptWatchdog().arm(L, gCallGeneration, gTimeLimitMs, gStartedTerminating);
    }
    ++gCallDepth;
    int status = lua_pcall(L, nargs, nresults, 0);
    --gCallDepth;
    if (outermost)
    {
        scriptWatchdog().disarm();
        tInScriptCall = false;
        if (gStopReason != nullptr)
        {
            gStopReason = nullptr;
            lua_sethook(L, timeLimitHook, LUA_MASKCOUNT, kTimeCheckInstructions);
        }
    }
    return status;
}

// Lua orders strings with strcoll, once for each run of bytes up to a zero byte, all inside one
// instruction: two long strings of many short runs ("a\0a\0...", or zero bytes alone) take seconds to
// compare. While the running script must stop, a comparison ends at its next run, whatever that run holds
// (its result is never seen: the script stops at its next instruction); otherwise this is the C library's
// own.
extern "C" int strcoll(const char* a, const char* b) noexcept
{
    using Collate = int (*)(const char*, const char*);
    static const Collate libraryCollate = reinterpret_cast<Collate>(dlsym(RTLD_NEXT, "strcoll"));
    if (tInScriptCall && scriptWatchdog().stopHinted() && checkStop(gScriptState) != nullptr)
        return -1;
    return libraryCollate != nullptr ? libraryCollate(a, b) : std::strcmp(a, b);
}

bool callScriptProtected(lua_State* L, int nargs, int nresults)
{
    if (protectedScriptCall(L, nargs, nresults) != 0)
    {
        const char* text = lua_tostring(L, -1);
        logMessageSz(text ? text : "(error object is not a string)", kLogScript, kLogError);
        lua_pop(L, 1);
        return false;
    }
    return true;
}

void setSandboxMetatable(lua_State* L)
{
    lua_newtable(L);
    lua_pushliteral(L, "__index");
    lua_pushlightuserdata(L, gSandboxEnvKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_rawset(L, -3);
    lua_setmetatable(L, -2);
}

void createScriptState()
{
    if (gScriptState != nullptr)
    {
        closeScriptState();
    }
    gScriptMemory.used = 0;
    lua_State* L = lua_newstate(limitedAlloc, &gScriptMemory);
    if (L == nullptr)
    {
        logMessage("Unable to create the script state", kLogScript, kLogError);
        return;
    }
    gScriptState = L;
    lua_atpanic(L, scriptPanic);
    lua_sethook(L, timeLimitHook, LUA_MASKCOUNT, kTimeCheckInstructions);
    gSandboxEnvKey = new char(0);
    if (lua_cpcall(L, scriptEntry<setUpState>, nullptr) != 0)
    {
        logMessageSz(lua_tostring(L, -1), kLogScript, kLogError);
        lua_pop(L, 1);
    }
    if (gSession.getNetMode() != kNetModeNone)
    {
        loadScriptRegistry("GlobalRegistry", "GlobalRegistry.lua", true);
        loadScriptRegistry("CampaignRegistry", "CampaignRegistry.lua", false);
    }
    else
    {
        loadScriptRegistry("LauncherRegistry", "LauncherRegistry.lua", true);
    }
    if (lua_cpcall(L, scriptEntry<setUpSandbox>, nullptr) != 0)
    {
        logMessageSz(lua_tostring(L, -1), kLogScript, kLogError);
        lua_pop(L, 1);
    }
}

void publishScriptPackages()
{
    if (gScriptState == nullptr)
    {
        return;
    }
    bool inLauncher = gSession.getNetMode() == kNetModeNone;
    for (size_t i = 0; i < gPackageCount; ++i)
    {
        const SScriptPackageEntry& entry = gPackageList[i];
        if ((entry.scope == EScriptPackageScope::Session && inLauncher) ||
            (entry.scope == EScriptPackageScope::Launcher && !inLauncher))
        {
            continue;
        }
        entry.publish();
    }
}

void* registerScriptPackage(const char* name)
{
    lua_State* L = gScriptState;
    if (name == nullptr || L == nullptr)
    {
        return nullptr;
    }
    // A package published again under its name replaces the earlier one.
    removeScriptPackage(name);
    void* key = new char(0);
    lua_pushlightuserdata(L, key);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    gScriptPackages[name] = key;
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_GLOBALSINDEX, name);
    lua_pushlightuserdata(L, gSandboxEnvKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1))
    {
        lua_pushstring(L, name);
        lua_pushvalue(L, -3);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    return key;
}

void removeScriptPackage(const std::string& name)
{
    auto found = gScriptPackages.find(name);
    if (found == gScriptPackages.end())
    {
        return;
    }
    void* key = found->second;
    if (gScriptState != nullptr)
    {
        lua_pushlightuserdata(gScriptState, key);
        lua_pushnil(gScriptState);
        lua_rawset(gScriptState, LUA_REGISTRYINDEX);
    }
    gScriptPackages.erase(found);
    std::erase(gScriptPackageOrder, key);
    delete static_cast<char*>(key);
}

void loadScriptPackage(CDataNode* scriptElement)
{
    lua_State* L = gScriptState;
    if (L == nullptr || scriptElement == nullptr)
    {
        return;
    }
    stampScriptElementSource(scriptElement);
    const char* name = scriptElement->getAttribute("name");
    if (name != nullptr)
    {
        removeScriptPackage(name);
    }
    // No metatable yet: the chunk's top-level statements see only the package itself.
    lua_newtable(L);
    loadNodeScripts(L, scriptElement, name ? name : "(unnamed)");
    if (void* key = registerScriptPackage(name))
    {
        gScriptPackageOrder.push_back(key);
    }
    lua_pop(L, 1);
}

void initScriptPackages()
{
    lua_State* L = gScriptState;
    if (L == nullptr)
    {
        return;
    }
    // Copy the order first: an onInit may load or replace packages.
    std::vector<void*> order = gScriptPackageOrder;
    for (void* key : order)
    {
        lua_pushlightuserdata(L, key);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (lua_istable(L, -1))
        {
            setSandboxMetatable(L);
        }
        lua_pop(L, 1);
    }
    for (void* key : order)
    {
        if (std::find(gScriptPackageOrder.begin(), gScriptPackageOrder.end(), key) !=
            gScriptPackageOrder.end())
        {
            callPackageFunction(L, key, "onInit", true);
        }
    }
}

namespace
{
std::vector<ScriptCloseListener>& scriptCloseListeners()
{
    static std::vector<ScriptCloseListener> listeners;
    return listeners;
}
} // namespace

void addScriptCloseListener(ScriptCloseListener listener)
{
    auto& listeners = scriptCloseListeners();
    if (listener && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void closeScriptState()
{
    lua_State* L = gScriptState;
    if (L != nullptr)
    {
        for (ScriptCloseListener listener : scriptCloseListeners())
            listener(L);
        std::vector<void*> keys;
        for (const auto& entry : gScriptPackages)
        {
            keys.push_back(entry.second);
        }
        for (void* key : keys)
        {
            callPackageFunction(L, key, "onClose", false);
        }
        // The watchdog lets go of the state before it goes, and calls made while it closes (finalizers)
        // are not watched.
        gClosingState = true;
        scriptWatchdog().forget();
        lua_close(L);
        gClosingState = false;
    }
    gScriptState = nullptr;
    delete static_cast<char*>(gSandboxEnvKey);
    gSandboxEnvKey = nullptr;
    for (const auto& entry : gScriptPackages)
    {
        delete static_cast<char*>(entry.second);
    }
    gScriptPackages.clear();
    gScriptPackageOrder.clear();
}

namespace
{
// A table file that does not load is copied aside first: the next save replaces it with what the
// scripts hold, which starts out empty. A client's campaign table is the host's, kept in its cache.
void keepUnreadableRegistry(const char* fileName, bool inDataDir)
{
    std::string folder;
    if (inDataDir)
    {
        folder = gDataDir;
    }
    else if (gSession.isHosting())
    {
        folder = gSession.getCampaignFolder();
    }
    std::string path;
    if (folder.empty() || !joinSafePath(folder, fileName, path, kLogScript))
    {
        return;
    }
    if (copyFileReplacing(path, path + ".broken"))
    {
        logMessage(std::string("The unreadable file is kept as ") + fileName + ".broken", kLogScript,
                   kLogWarning);
    }
}
} // namespace

namespace
{
// A registry file of the data folder, which the programs that share the folder share; empty when the name
// cannot be one there.
std::string sharedRegistryPath(const char* fileName)
{
    std::string path;
    return gDataDir.empty() || !joinSafePath(gDataDir, fileName, path, kLogScript) ? std::string() : path;
}

// A registry file's text as a table pushed on the stack (an empty text, or one that gives no table, gives an
// empty table); false with nothing pushed when the text does not run, which is logged as the global's.
bool pushRegistryTable(lua_State* L, const std::string& text, const char* globalName, const char* fileName)
{
    if (text.empty())
    {
        lua_newtable(L);
        return true;
    }
    int status = static_cast<unsigned char>(text[0]) == 0x1B
                     ? loadScriptChunk(L, text.data(), text.size(), fileName)
                     : loadScriptChunk(L, ("return " + text).c_str(), text.size() + 7, fileName);
    if (status != 0)
    {
        logMessage(std::string("Error parsing ") + globalName, kLogScript, kLogError);
        logMessageSz(lua_tostring(L, -1), kLogScript, kLogError);
        lua_pop(L, 1);
        return false;
    }
    // The file is data: it runs in an empty environment and sees no globals.
    lua_newtable(L);
    lua_setfenv(L, -2);
    if (protectedScriptCall(L, 0, 1) != 0)
    {
        logMessage(std::string("Error loading ") + globalName, kLogScript, kLogError);
        logMessageSz(lua_tostring(L, -1), kLogScript, kLogError);
        lua_pop(L, 1);
        return false;
    }
    // A file that holds no table stands for an empty one.
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        lua_newtable(L);
    }
    return true;
}
} // namespace

void loadScriptRegistry(const char* globalName, const char* fileName, bool inDataDir)
{
    lua_State* L = gScriptState;
    if (L == nullptr)
    {
        return;
    }
    CDataFilePtr file = inDataDir ? openDiskDataFile(fileName, false) : openCampaignDataFile(fileName);
    std::string text = file ? std::string(file->getText(), file->getSize()) : std::string();
    file.reset();
    if (!pushRegistryTable(L, text, globalName, fileName))
    {
        keepUnreadableRegistry(fileName, inDataDir);
        lua_newtable(L);
    }
    lua_setfield(L, LUA_GLOBALSINDEX, globalName);
    // What this program read is what the other programs' later changes are told apart from.
    if (const std::string path = inDataDir ? sharedRegistryPath(fileName) : std::string(); !path.empty())
        CSharedFile::remember(path, std::move(text));
}

void writeScriptValue(lua_State* L, int index, int depth, std::string& out)
{
    if (index < 0 && index > LUA_REGISTRYINDEX)
    {
        index = lua_gettop(L) + index + 1;
    }
    SValueWriter writer{out, {}, false};
    int top = lua_gettop(L);
    writeValue(L, index, depth, writer);
    lua_settop(L, top);
}

namespace
{
constexpr int kRegistryMergeDepth = 64;

// Whether the values at the two (absolute) indices are alike: equal, or tables with alike values under the
// same keys. One of them is always a table read from a file, a tree: the walk follows it and ends.
bool sameRegistryValue(lua_State* L, int a, int b, int depth)
{
    if (lua_type(L, a) != lua_type(L, b))
        return false;
    if (!lua_istable(L, a) || lua_rawequal(L, a, b))
        return lua_rawequal(L, a, b) != 0;
    if (depth >= kRegistryMergeDepth)
        return false;
    lua_checkstack(L, 6);
    lua_pushnil(L);
    while (lua_next(L, a) != 0)
    {
        lua_pushvalue(L, -2);
        lua_rawget(L, b);
        const bool same = sameRegistryValue(L, lua_gettop(L) - 1, lua_gettop(L), depth + 1);
        lua_pop(L, 2);
        if (!same)
        {
            lua_pop(L, 1);
            return false;
        }
    }
    lua_pushnil(L);
    while (lua_next(L, b) != 0)
    {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_rawget(L, a);
        const bool missing = lua_isnil(L, -1);
        lua_pop(L, 1);
        if (missing)
        {
            lua_pop(L, 1);
            return false;
        }
    }
    return true;
}

// Takes into this program's table (ours) what another program changed in the file since this one read it
// (from base to theirs): a key whose value the file changed and this program did not. Where both changed
// it, tables are merged key by key and otherwise this program's value stands.
void takeRegistryChanges(lua_State* L, int ours, int base, int theirs, int depth)
{
    lua_checkstack(L, 8);
    for (int table : {theirs, base})
    {
        lua_pushnil(L);
        while (lua_next(L, table) != 0)
        {
            lua_pop(L, 1);
            const int key = lua_gettop(L);
            lua_pushvalue(L, key);
            lua_rawget(L, base);
            lua_pushvalue(L, key);
            lua_rawget(L, theirs);
            lua_pushvalue(L, key);
            lua_rawget(L, ours);
            const int baseValue = key + 1, theirValue = key + 2, ourValue = key + 3;
            // The keys of theirs were seen in the first round; base adds only the keys theirs removed.
            if ((table == theirs || lua_isnil(L, theirValue)) &&
                !sameRegistryValue(L, theirValue, baseValue, 0))
            {
                if (sameRegistryValue(L, ourValue, baseValue, 0))
                {
                    lua_pushvalue(L, key);
                    lua_pushvalue(L, theirValue);
                    lua_rawset(L, ours);
                }
                else if (lua_istable(L, ourValue) && lua_istable(L, baseValue) &&
                         lua_istable(L, theirValue) && depth < kRegistryMergeDepth)
                {
                    takeRegistryChanges(L, ourValue, baseValue, theirValue, depth + 1);
                }
            }
            lua_settop(L, key);
        }
    }
}

// Stack: ours, base, theirs.
int mergeRegistryTables(lua_State* L)
{
    takeRegistryChanges(L, 1, 2, 3, 0);
    return 0;
}

// Before a shared registry file is written over a text (theirs) another program wrote since this one read
// or wrote it (known): the table on top of the stack takes in what that program changed, so that its
// changes are not lost to this program's write.
void mergeSharedRegistry(lua_State* L, const char* globalName, const char* fileName, const std::string& known,
                         const std::string& theirs)
{
    const int ours = lua_gettop(L);
    // A file this program could not read at its load (kept aside then) is no base: what another program
    // wrote over it since stays, but for the keys this program set.
    if (!pushRegistryTable(L, known, globalName, fileName))
        lua_newtable(L);
    // A file another program left unreadable is copied aside, as at a load, and this program's table
    // replaces it.
    if (!pushRegistryTable(L, theirs, globalName, fileName))
    {
        keepUnreadableRegistry(fileName, true);
        lua_settop(L, ours);
        return;
    }
    lua_pushcfunction(L, scriptEntry<mergeRegistryTables>);
    lua_insert(L, ours + 1);
    lua_pushvalue(L, ours);
    lua_insert(L, ours + 2);
    if (protectedScriptCall(L, 3, 0) != 0)
    {
        logMessage(std::string("Error merging ") + globalName, kLogScript, kLogError);
        logMessageSz(lua_tostring(L, -1), kLogScript, kLogError);
    }
    lua_settop(L, ours);
}

// Only a loaded table is written: a state without it (the launcher has no GlobalRegistry) must not
// replace the file with an empty one.
void saveScriptRegistry(lua_State* L, const char* globalName, const char* fileName, bool campaignFlag,
                        bool campaignPrefix)
{
    lua_getfield(L, LUA_GLOBALSINDEX, globalName);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        return;
    }
    const std::string sharedPath = !campaignFlag && !campaignPrefix ? sharedRegistryPath(fileName) : "";
    const std::string* known = sharedPath.empty() ? nullptr : CSharedFile::remembered(sharedPath);
    if (known)
    {
        const std::string knownText = *known;
        const bool saved =
            CSharedFile::save(sharedPath,
                              [&](const std::string* theirs)
                              {
                                  if (theirs)
                                      mergeSharedRegistry(L, globalName, fileName, knownText, *theirs);
                                  std::string text;
                                  writeScriptValue(L, -1, 0, text);
                                  return text;
                              });
        if (!saved)
            logSaveError(sharedPath);
        lua_pop(L, 1);
        return;
    }
    std::string text;
    writeScriptValue(L, -1, 0, text);
    lua_pop(L, 1);
    CDataFile file;
    file.setContents(text);
    if (file.save(fileName, campaignFlag, campaignPrefix) && !sharedPath.empty())
        CSharedFile::remember(sharedPath, std::move(text));
}
} // namespace

void saveScriptRegistries(bool writeGlobal, bool writeCampaign, bool campaignFlag)
{
    lua_State* L = gScriptState;
    if (L == nullptr)
    {
        return;
    }
    if (writeGlobal)
    {
        saveScriptRegistry(L, "GlobalRegistry", "GlobalRegistry.lua", false, false);
    }
    if (writeCampaign)
    {
        saveScriptRegistry(L, "CampaignRegistry", "CampaignRegistry.lua", campaignFlag, true);
    }
}
