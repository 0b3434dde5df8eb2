#include "app/DebugManager.h"

#include "base/Log.h"
#include "chat/ChatWindow.h"
#include "database/DataBaseNode.h"
#include "render/Widget.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <cstdio>
#include <map>
#include <unordered_set>

CDebugManager gDebugManager;

namespace
{
// The longest dump one call gives; a value that would pass it is shown as "..." instead.
constexpr size_t kMaxDumpLength = 1u << 20;

// One dump: its text and every table already shown. A table met again (shared or in a cycle) is shown
// as "{ ... }", so that shared subtables cannot multiply the output.
struct SDump
{
    std::string& out;
    std::unordered_set<const void*> shown;
    bool cut = false;
};

void appendNumber(std::string& out, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%g", value);
    out += buffer;
}

void dumpNodeDetail(std::string& out, void* object)
{
    out += static_cast<CDataBaseNode*>(object)->getFullPath(true);
}

// "x,y,w,h = " with the widget's offset and its content size.
void appendWidgetRect(std::string& out, const CWidgetBase& widget)
{
    int width = 0;
    int height = 0;
    widget.getContentSize(width, height);
    out += "x,y,w,h = " + std::to_string(widget.getOffsetX()) + "," + std::to_string(widget.getOffsetY()) +
           "," + std::to_string(width) + "," + std::to_string(height);
}

// A widget's face carries the CWidgetBase address.
void dumpTextWidgetDetail(std::string& out, void* object)
{
    auto* widget = dynamic_cast<CTextWidget*>(static_cast<CWidgetBase*>(object));
    if (widget == nullptr)
    {
        return;
    }
    out += "name = s'" + widget->getName() + "', text = s'" + widget->getText() + "', ";
    appendWidgetRect(out, *widget);
}

void dumpBitmapWidgetDetail(std::string& out, void* object)
{
    auto* widget = dynamic_cast<CBitmapWidget*>(static_cast<CWidgetBase*>(object));
    if (widget == nullptr)
    {
        return;
    }
    out += "name = s'" + widget->getName() + "', bitmap = s'" + widget->getIconName() + "', ";
    appendWidgetRect(out, *widget);
}

std::map<std::string, ScriptDumpDetail>& detailWriters()
{
    // A face carries the whole object's address: for "databasenode" the node itself.
    static std::map<std::string, ScriptDumpDetail> writers = {
        {"databasenode", dumpNodeDetail},
        {"textwidget", dumpTextWidgetDetail},
        {"bitmapwidget", dumpBitmapWidgetDetail},
    };
    return writers;
}

void dumpValue(SDump& dump, lua_State* L, int index)
{
    std::string& out = dump.out;
    switch (lua_type(L, index))
    {
    case LUA_TNONE:
        out += "none";
        break;
    case LUA_TNIL:
        out += "nil";
        break;
    case LUA_TBOOLEAN:
        out += lua_toboolean(L, index) ? "bTRUE" : "bFALSE";
        break;
    case LUA_TLIGHTUSERDATA:
        out += "lightuserdata";
        break;
    case LUA_TNUMBER:
        out += '#';
        appendNumber(out, lua_tonumber(L, index));
        break;
    case LUA_TSTRING:
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        if (out.size() + length > kMaxDumpLength)
        {
            out += "...";
            dump.cut = true;
            break;
        }
        out += "s'";
        out.append(text, length);
        out += '\'';
        break;
    }
    case LUA_TTABLE:
    {
        // A table met again is shown, not followed.
        if (!dump.shown.insert(lua_topointer(L, index)).second || !lua_checkstack(L, 3))
        {
            out += "{ ... }";
            return;
        }
        out += "{ ";
        bool first = true;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            if (!first)
            {
                out += ", ";
            }
            first = false;
            int top = lua_gettop(L);
            if (out.size() > kMaxDumpLength)
            {
                out += "...";
                dump.cut = true;
                lua_pop(L, 2);
                break;
            }
            dumpValue(dump, L, top - 1);
            out += " = ";
            dumpValue(dump, L, top);
            lua_pop(L, 1);
        }
        out += " }";
        break;
    }
    case LUA_TFUNCTION:
        out += "fn";
        break;
    case LUA_TUSERDATA:
    {
        const char* typeName = getUserdataTypeName(L, index);
        if (typeName == nullptr)
        {
            out += "qm unk";
            break;
        }
        out += typeName;
        out += " = { ";
        void* object = getUserdataObject(L, index);
        auto found = detailWriters().find(typeName);
        if (object != nullptr && found != detailWriters().end() && found->second != nullptr)
        {
            found->second(out, object);
        }
        out += " }";
        break;
    }
    case LUA_TTHREAD:
        out += "thread";
        break;
    default:
        out += "unk";
        break;
    }
}

// The two functions keep no C++ object alive across a call that could raise a script error: the text
// is built and logged by a helper that returns before anything else touches the state.
void logArguments(lua_State* L)
{
    logMessage(dumpScriptArguments(L), kLogRuntime, kLogNotice);
}

void chatArguments(lua_State* L)
{
    if (gChatWindow == nullptr)
    {
        logArguments(L);
        return;
    }
    addSystemMessage(dumpScriptArguments(L));
}

int debugChat(lua_State* L)
{
    chatArguments(L);
    return 0;
}

int debugConsole(lua_State* L)
{
    logArguments(L);
    return 0;
}

const SScriptMethod kDebugFunctions[] = {
    {"chat", scriptEntry<debugChat>},
    {"console", scriptEntry<debugConsole>},
};
constexpr int kDebugFunctionCount = sizeof(kDebugFunctions) / sizeof(kDebugFunctions[0]);
} // namespace

CDebugManager::CDebugManager() : CScriptBase("Debug")
{
    setScriptOwner(this);
}

CDebugManager::~CDebugManager()
{
    destroyScriptObject();
}

void CDebugManager::registerScriptMethods(lua_State* L)
{
    registerMethodClosures(L, this, kDebugFunctions, kDebugFunctionCount);
}

void CDebugManager::unregisterScriptMethods(lua_State* L)
{
    unregisterMethodClosures(L, kDebugFunctions, kDebugFunctionCount);
}

void CDebugManager::publishScriptPackage()
{
    lua_State* L = gScriptState;
    if (L == nullptr)
    {
        return;
    }
    pushScriptObject();
    registerScriptPackage("Debug");
    lua_pop(L, 1);
}

std::string dumpScriptArguments(lua_State* L)
{
    std::string out;
    SDump dump{out, {}, false};
    int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i)
    {
        if (i > 1)
        {
            out += " | ";
        }
        dumpValue(dump, L, i);
    }
    if (dump.cut)
    {
        logMessage("Debug output cut at " + std::to_string(kMaxDumpLength) + " bytes", kLogRuntime,
                   kLogWarning);
    }
    return out;
}

void dumpScriptValue(std::string& out, lua_State* L, int index)
{
    if (index < 0 && index > LUA_REGISTRYINDEX)
    {
        index = lua_gettop(L) + index + 1;
    }
    SDump dump{out, {}, false};
    dumpValue(dump, L, index);
}

void setScriptDumpDetail(const char* typeName, ScriptDumpDetail writer)
{
    detailWriters()[typeName] = writer;
}
