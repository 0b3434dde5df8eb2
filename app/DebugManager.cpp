/*
 * Turns script values into readable text and gives scripts the Debug functions that print it.
 * dumpScriptArguments starts a dump and dumpValue walks each value, following tables recursively;
 * for a system object it looks up a writer by type name and lets it add details. A writer with
 * script values of its own calls dumpScriptValue, which finds the running dump through
 * gCurrentDump and joins it. That shared pointer is saved and put back around a dump, so dumps can
 * nest. Until installScriptDumpDetails has registered the writers here, their objects show empty
 * details.
 */
#include "app/DebugManager.h"

#include "base/Log.h"
#include "chat/ChatWindow.h"
#include "chat/DragDropToken.h"
#include "content/TokenPrototype.h"
#include "controls/NumberControl.h"
#include "controls/StringControl.h"
#include "controls/WindowListControl.h"
#include "database/DataBaseNode.h"
#include "images/TokenContainer.h"
#include "images/TokenInstance.h"
#include "render/Widget.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

CDebugManager gDebugManager;

namespace
{
// The longest dump one call gives; a value that would pass it is shown as "..." instead.
constexpr size_t kMaxDumpLength = 1u << 20;

// One dump: its text and every table already shown. A table met again (shared or in a cycle) is shown
// as "{ ... }", so that shared subtables cannot multiply the output.
struct SDump
{
    // A reference to the caller's string: dumpScriptValue compares its address to tell whether it
    // is called from within this dump.
    std::string& out;
    std::unordered_set<const void*> shown;
    // Set when a string or a table was shortened for length, not when a table is met again.
    // dumpScriptArguments turns it into a single warning.
    bool cut = false;
};

// The format keeps six significant digits and drops trailing zeros: 3.0 gives 3 and 1234567 gives
// 1.23457e+06.
void appendNumber(std::string& out, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%g", value);
    out += buffer;
}

// The dump in progress: a writer's own script values join it, so that a table met again stays cut.
SDump* gCurrentDump = nullptr;

void appendFloat(std::string& out, double value)
{
    appendNumber(out, value);
}

void dumpNodeDetail(std::string& out, void* object, lua_State*)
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
void dumpTextWidgetDetail(std::string& out, void* object, lua_State*)
{
    // The void pointer must first go back to the type it was stored as; only from there can
    // dynamic_cast check for the derived class and reach it. A widget of another class leaves the
    // details empty.
    auto* widget = dynamic_cast<CTextWidget*>(static_cast<CWidgetBase*>(object));
    if (widget == nullptr)
    {
        return;
    }
    out += "name = s'" + widget->getName() + "', text = s'" + widget->getText() + "', ";
    appendWidgetRect(out, *widget);
}

void dumpBitmapWidgetDetail(std::string& out, void* object, lua_State*)
{
    auto* widget = dynamic_cast<CBitmapWidget*>(static_cast<CWidgetBase*>(object));
    if (widget == nullptr)
    {
        return;
    }
    out += "name = s'" + widget->getName() + "', bitmap = s'" + widget->getIconName() + "', ";
    appendWidgetRect(out, *widget);
}

// A control's face carries the CWindowControl address.
void appendControlRect(std::string& out, const CWindowControl& control)
{
    const RECT& r = control.m_rect;
    out += "x,y,w,h = " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top);
}

void dumpControlDetail(std::string& out, void* object, lua_State*)
{
    appendControlRect(out, *static_cast<CWindowControl*>(object));
}

void dumpStringControlDetail(std::string& out, void* object, lua_State*)
{
    auto* control = dynamic_cast<CStringControl*>(static_cast<CWindowControl*>(object));
    if (control == nullptr)
    {
        return;
    }
    out += "value = s'" + control->getText(true) + "', ";
    appendControlRect(out, *control);
}

void dumpNumberControlDetail(std::string& out, void* object, lua_State*)
{
    auto* control = dynamic_cast<CNumberControl*>(static_cast<CWindowControl*>(object));
    if (control == nullptr)
    {
        return;
    }
    out += "value = #";
    appendFloat(out, control->getValue());
    out += ", ";
    appendControlRect(out, *control);
}

void dumpWindowListDetail(std::string& out, void* object, lua_State*)
{
    auto* control = dynamic_cast<CWindowListControl*>(static_cast<CWindowControl*>(object));
    if (control == nullptr)
    {
        return;
    }
    out += "windows = #" + std::to_string(control->getEntryCount()) + ", ";
    appendControlRect(out, *control);
}

// The position is taken from m_rect but the size from normalRect, so a change to either rectangle
// shows in only half of the numbers. A window without a class gives an empty name, one without a
// node shows nil.
void dumpWindowDetail(std::string& out, void* object, lua_State*)
{
    auto* window = static_cast<CWindowInstance*>(object);
    CDataBaseNode* node = window->getBoundNode();
    const RECT& normal = window->normalRect();
    out += "class = " + (window->getClass() ? window->getClass()->m_name : std::string()) +
           ", node = " + (node ? node->getFullPath(true) : std::string("nil")) +
           ", x,y,w,h = " + std::to_string(window->m_rect.left) + "," + std::to_string(window->m_rect.top) +
           "," + std::to_string(normal.right - normal.left) + "," +
           std::to_string(normal.bottom - normal.top);
}

void appendTokenDump(std::string& out, const CTokenInstance& token)
{
    out += "{ container = ";
    if (const CTokenContainer* container = token.getContainer())
        if (CDataBaseNode* node = container->getNode())
            out += node->getFullPath(true);
    out += ", id = " + std::to_string(token.getId()) + ", scale = ";
    appendFloat(out, token.getScale());
    out +=
        ", x,y = " + std::to_string(token.getCurrentX()) + "," + std::to_string(token.getCurrentY()) + " }";
}

void dumpTokenDetail(std::string& out, void* object, lua_State*)
{
    appendTokenDump(out, *static_cast<CTokenInstance*>(object));
}

void dumpDragDataDetail(std::string& out, void* object, lua_State* L)
{
    const auto* data = static_cast<CDragDropToken*>(object);
    out += "type = s'" + data->getType() + "', desc = s'" + data->getDescription() + "', #slots = #" +
           std::to_string(data->getSlotCount()) + ", slot = #" + std::to_string(data->getCurrentSlot() + 1) +
           ", string = s'" + data->getStringData() + "', num = #";
    appendFloat(out, data->getNumberData(false));
    out += ", dice = { ";
    const std::vector<std::string> dice = data->getDieNames();
    const std::vector<int32_t> results = data->getDieResults();
    // Names and results are matched by position, and a die without a result shows its name alone:
    // dice d6 and d8 with the single result 4 give "{ d6 = 4 }{ d8 }".
    for (size_t i = 0; i < dice.size(); ++i)
    {
        out += "{ " + dice[i];
        if (i < results.size())
            out += " = " + std::to_string(results[i]);
        out += " }";
    }
    out += " }, shortcut = { ";
    std::string className;
    std::string recordName;
    if (data->getShortcutData(className, recordName))
        out += className + ", " + recordName;
    out += " }, token = { prototype = ";
    if (const std::shared_ptr<CTokenPrototype> prototype = data->getTokenPrototype())
        out += prototype->getPath();
    out += ", instance = ";
    if (const CTokenInstance* token = data->getTokenInstance())
        appendTokenDump(out, *token);
    out += " }, custom = ";
    // pushCustomData has to leave exactly one value on the stack: the dump reads it at -1 and the
    // pop removes it. Without a state or without stack room, nil is written instead.
    if (L != nullptr && lua_checkstack(L, 2))
    {
        data->pushCustomData(L);
        dumpScriptValue(out, L, -1);
        lua_pop(L, 1);
    }
    else
    {
        out += "nil";
    }
}

// A static inside the function is built on first use, so writers can be registered even while
// other global objects are still being constructed.
std::map<std::string, ScriptDumpDetail>& detailWriters()
{
    static std::map<std::string, ScriptDumpDetail> writers;
    return writers;
}

// The index must be absolute, because the table branch pushes keys and values while it goes on
// using it. The table walk leaves the stack at the height it found. The table {a = 1} gives "{
// s'a' = #1 }".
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
        // The value is a true string here, so lua_tolstring converts nothing in place; converting
        // a numeric key that way would confuse lua_next. The length also covers embedded zero
        // bytes. With 1048570 bytes written, a string of 10 would pass the limit of 1048576 and
        // becomes "...".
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
        // The nil starts the walk. lua_next takes the key from the top and pushes the next key and
        // value, so each round must end with only the key left for the following call.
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
                // Leaving before lua_next has ended means that both the key and the value are
                // still on the stack.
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
        // A null object or a type without a writer still prints its type name, with nothing
        // between the braces.
        if (object != nullptr && found != detailWriters().end() && found->second != nullptr)
        {
            found->second(out, object, L);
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
    logScriptOutput(dumpScriptArguments(L), kLogRuntime, kLogNotice);
}

// Without a chat window the text goes to the log instead, as Debug.console would send it.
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
// Derived from the table, so that registering and unregistering cover the same functions when an
// entry is added.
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

// Does nothing while there is no script state, so it has to be called after gScriptState is set.
// The pop takes off the object that pushScriptObject left.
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

// All arguments share one dump and so one set of shown tables: with t = {a = 1}, Debug.console(t,
// t) prints "{ s'a' = #1 } | { ... }".
std::string dumpScriptArguments(lua_State* L)
{
    std::string out;
    SDump dump{out, {}, false};
    SDump* outer = gCurrentDump;
    gCurrentDump = &dump;
    // Every value written is shown, a nil at the end too: Debug.console(x, nil) prints both.
    const int count = scriptArgumentsWritten(L);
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
    // The dump is a local, so the pointer must be put back before returning, or the next
    // dumpScriptValue would read a dead object.
    gCurrentDump = outer;
    return out;
}

void dumpScriptValue(std::string& out, lua_State* L, int index)
{
    if (index < 0 && index > LUA_REGISTRYINDEX)
    {
        // A relative index becomes absolute before anything is pushed: with five values on the
        // stack, -1 gives 5 - 1 + 1 = 5. Pseudo-indices, at LUA_REGISTRYINDEX and below, do not
        // depend on the stack height and stay as they are.
        index = lua_gettop(L) + index + 1;
    }
    // Inside a writer the value joins the dump in progress (its text, its tables already shown).
    if (gCurrentDump != nullptr && &gCurrentDump->out == &out)
    {
        dumpValue(*gCurrentDump, L, index);
        return;
    }
    // A different string starts a dump of its own, with no tables marked as shown, even while
    // another dump is in progress; that one is put back afterwards.
    SDump dump{out, {}, false};
    SDump* outer = gCurrentDump;
    gCurrentDump = &dump;
    dumpValue(dump, L, index);
    gCurrentDump = outer;
}

void setScriptDumpDetail(const char* typeName, ScriptDumpDetail writer)
{
    detailWriters()[typeName] = writer;
}

void installScriptDumpDetails()
{
    // A face carries the whole object's address: for "databasenode" the node itself, for controls the
    // CWindowControl, for widgets the CWidgetBase.
    setScriptDumpDetail("databasenode", dumpNodeDetail);
    setScriptDumpDetail("textwidget", dumpTextWidgetDetail);
    setScriptDumpDetail("bitmapwidget", dumpBitmapWidgetDetail);
    setScriptDumpDetail("stringcontrol", dumpStringControlDetail);
    setScriptDumpDetail("numbercontrol", dumpNumberControlDetail);
    setScriptDumpDetail("windowlist", dumpWindowListDetail);
    // These types share the writer that shows only the rectangle. A type registered above with its
    // own writer must not be listed here, as the later registration replaces the earlier one.
    for (const char* type : {"windowcontrol", "buttoncontrol", "categoryselectioncontrol", "chatentry",
                             "chatwindow", "diecontrol", "formattedtextcontrol", "imagecontrol",
                             "portraitselectioncontrol", "scrollbarcontrol", "scrollercontrol", "subwindow",
                             "tokenbag", "tokencontrol", "windowreferencecontrol"})
        setScriptDumpDetail(type, dumpControlDetail);
    setScriptDumpDetail("windowinstance", dumpWindowDetail);
    setScriptDumpDetail("tokeninstance", dumpTokenDetail);
    setScriptDumpDetail("dragdata", dumpDragDataDetail);
}
