// The window's script methods, its declared handler events and the calls of the script functions that a
// window class's scripts define. Every method checks its arguments before it builds any object with a
// destructor, since a script error unwinds with longjmp; errors of our own are raised once the C++
// objects are gone.
#include "windows/WindowInstance.h"

#include "base/Util.h"
#include "database/DataBaseNode.h"
#include "render/Graphics.h"
#include "script/ScriptBase.h"
#include "script/ScriptEngine.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowStack.h"

#include <lua.hpp>

#include <cstdio>
#include <stdexcept>

namespace
{
// Coordinates and sizes given by scripts are held within this range.
constexpr int kMaxWindowCoordinate = 1 << 20;

CWindowInstance* windowOf(lua_State* L)
{
    return static_cast<CWindowInstance*>(getScriptMethodObject(L));
}

// Runs a method body: nothing when the window is gone; a C++ exception becomes a script error raised
// after the body's objects are destroyed.
int runMethod(lua_State* L, int (*body)(lua_State*, CWindowInstance&))
{
    char message[256] = "";
    int results = 0;
    {
        CWindowInstance* window = windowOf(L);
        if (!window)
            return 0;
        try
        {
            results = body(L, *window);
        }
        catch (const std::exception& e)
        {
            std::snprintf(message, sizeof(message), "%s", e.what());
        }
    }
    if (message[0] != '\0')
        return luaL_error(L, "%s", message);
    return results;
}

template <int (*Body)(lua_State*, CWindowInstance&)> int method(lua_State* L)
{
    return runMethod(L, Body);
}

[[noreturn]] void fail(const char* text)
{
    throw std::runtime_error(text);
}

int coordinate(lua_Number value)
{
    return clampScriptNumber(value, -kMaxWindowCoordinate, kMaxWindowCoordinate);
}

// A control tag as the factory knows them: letters, digits and "_" only.
bool isPlainTag(const char* tag)
{
    if (!tag || !*tag)
        return false;
    for (const char* p = tag; *p; ++p)
    {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

int mBringToFront(lua_State*, CWindowInstance& w)
{
    if (w.getPanel())
        fail("bringToFront: Panel display order can not be changed");
    const CMouseTargetRef alive = w.ref();
    gWindowStack.bringWindowToFront(&w);
    if (alive.get() && w.isMinimized())
        w.toggleMinimized(nullptr);
    return 0;
}

int mClose(lua_State* L, CWindowInstance& w)
{
    w.close(lua_toboolean(L, 1) ? EWindowClose::kForAllUsers : EWindowClose::kNormal);
    return 0;
}

int mCreateControl(lua_State* L, CWindowInstance& w)
{
    const char* tag = luaL_checkstring(L, 1);
    const char* name = luaL_checkstring(L, 2);
    CWindowControl* control = nullptr;
    if (isPlainTag(tag))
    {
        const std::string xml = std::string("<") + tag + " name=\"" + escapeXml(name) + "\"/>";
        CDataNodePtr element = parseXmlText(xml.c_str(), "createControl");
        if (element)
        {
            const int top = lua_gettop(L);
            w.pushScriptObject();
            control = w.createControls(*element, w.getBoundNode(), 3003);
            lua_settop(L, top);
        }
    }
    if (!control)
    {
        lua_pushnil(L);
        return 1;
    }
    const CMouseTargetRef alive = control->ref();
    const CMouseTargetRef window = w.ref();
    control->callScriptFunction("onInit");
    if (window.get())
        w.layoutControls(false);
    if (auto* made = static_cast<CWindowControl*>(alive.get()))
        made->pushScriptTable();
    else
        lua_pushnil(L);
    return 1;
}

int mGetClass(lua_State* L, CWindowInstance& w)
{
    lua_pushstring(L, w.getClass() ? w.getClass()->m_name.c_str() : "");
    return 1;
}

int mGetControls(lua_State* L, CWindowInstance& w)
{
    lua_newtable(L);
    int index = 0;
    for (CWindowControl* control : w.controls())
    {
        control->pushScriptTable();
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

int mGetDatabaseNode(lua_State*, CWindowInstance& w)
{
    CDataBaseNode* node = w.getBoundNode();
    if (!node)
        return 0;
    node->pushScriptObject();
    return 1;
}

int mGetFrame(lua_State* L, CWindowInstance& w)
{
    lua_pushstring(L, w.frame().getName().c_str());
    return 1;
}

int mGetLockState(lua_State* L, CWindowInstance&)
{
    // Panels lock; the desktop's panels are not built yet, so no window is locked.
    lua_pushboolean(L, 0);
    return 1;
}

int mGetPosition(lua_State* L, CWindowInstance& w)
{
    const RECT& normal = w.normalRect();
    lua_pushnumber(L, normal.left);
    lua_pushnumber(L, normal.top);
    return 2;
}

int mGetSize(lua_State* L, CWindowInstance& w)
{
    const RECT& normal = w.normalRect();
    lua_pushnumber(L, rectWidth(normal));
    lua_pushnumber(L, rectHeight(normal));
    return 2;
}

int mGetTooltipText(lua_State* L, CWindowInstance& w)
{
    lua_pushstring(L, w.getTooltipText().c_str());
    return 1;
}

int mGetViewers(lua_State* L, CWindowInstance&)
{
    // Viewers are recorded by the desktop for shared windows in network sessions.
    lua_newtable(L);
    return 1;
}

int mIsMinimized(lua_State* L, CWindowInstance& w)
{
    lua_pushboolean(L, w.isMinimized());
    return 1;
}

int mIsShared(lua_State* L, CWindowInstance& w)
{
    lua_pushboolean(L, w.isShared());
    return 1;
}

int mNotifyUpdate(lua_State*, CWindowInstance& w)
{
    w.notifyUpdate();
    return 0;
}

int mRegisterMenuItem(lua_State* L, CWindowInstance& w)
{
    return w.scriptRegisterMenuItem(L, 1);
}

int mResetMenuItems(lua_State*, CWindowInstance& w)
{
    w.resetMenuItems();
    return 0;
}

int mSetBackColor(lua_State* L, CWindowInstance& w)
{
    // The same colour reader as the class's and the controls' back colours.
    const int type = lua_type(L, 1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER)
        w.setBackColor(true, parseColor(lua_tostring(L, 1), true));
    else
        w.setBackColor(false, 0);
    return 0;
}

int mSetFrame(lua_State* L, CWindowInstance& w)
{
    const int type = lua_type(L, 1);
    if (type != LUA_TSTRING && type != LUA_TNIL)
        fail("setFrame: Invalid parameter");
    w.frame().reset();
    if (type == LUA_TSTRING)
        w.frame().setName(lua_tostring(L, 1));
    w.invalidate();
    return 0;
}

int mSetLockState(lua_State*, CWindowInstance& w)
{
    if (!w.getPanel())
        fail("setLock: Only panel window lock state can be changed");
    return 0;
}

int mSetPosition(lua_State* L, CWindowInstance& w)
{
    int x = coordinate(luaL_checknumber(L, 1));
    int y = coordinate(luaL_checknumber(L, 2));
    if (lua_toboolean(L, 3))
    {
        RECT client;
        if (!getUiClientRect(client))
            client = RECT();
        if (x < 0)
            x += rectWidth(client);
        if (y < 0)
            y += rectHeight(client);
    }
    UiPoint position;
    w.getPosition(position);
    w.move(x - position.x, y - position.y, true);
    return 0;
}

int mSetSize(lua_State* L, CWindowInstance& w)
{
    const int width = coordinate(luaL_checknumber(L, 1));
    const int height = coordinate(luaL_checknumber(L, 2));
    w.setSize(width, height, false);
    return 0;
}

int mSetTooltipText(lua_State* L, CWindowInstance& w)
{
    if (lua_gettop(L) < 1)
    {
        w.setTooltipText("");
        return 0;
    }
    const int type = lua_type(L, 1);
    const char* text = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, 1) : "";
    w.setTooltipText(text ? text : "");
    return 0;
}

int mShare(lua_State*, CWindowInstance& w)
{
    if (w.getPanel())
        fail("share: Panels can not be shared");
    // Sharing reaches other users through the network session's window messages.
    return 0;
}

// In the order in which they are added.
const SScriptMethod kWindowMethods[] = {
    {"bringToFront", method<mBringToFront>},
    {"close", method<mClose>},
    {"createControl", method<mCreateControl>},
    {"getClass", method<mGetClass>},
    {"getControls", method<mGetControls>},
    {"getDatabaseNode", method<mGetDatabaseNode>},
    {"getFrame", method<mGetFrame>},
    {"getLockState", method<mGetLockState>},
    {"getPosition", method<mGetPosition>},
    {"getSize", method<mGetSize>},
    {"getTooltipText", method<mGetTooltipText>},
    {"getViewers", method<mGetViewers>},
    {"isMinimized", method<mIsMinimized>},
    {"isShared", method<mIsShared>},
    {"notifyUpdate", method<mNotifyUpdate>},
    {"registerMenuItem", method<mRegisterMenuItem>},
    {"resetMenuItems", method<mResetMenuItems>},
    {"setBackColor", method<mSetBackColor>},
    {"setFrame", method<mSetFrame>},
    {"setLockState", method<mSetLockState>},
    {"setPosition", method<mSetPosition>},
    {"setSize", method<mSetSize>},
    {"setTooltipText", method<mSetTooltipText>},
    {"share", method<mShare>},
};
constexpr int kWindowMethodCount = int(sizeof(kWindowMethods) / sizeof(kWindowMethods[0]));

// The handler events of every window, in the order they are declared.
constexpr const char* kWindowEvents[] = {"onShare", "onSizeChanged", "onLockChanged", "onMove",
                                         "onViewersChanged"};
} // namespace

const SScriptMethod* CWindowInstance::scriptMethods(int& count)
{
    count = kWindowMethodCount;
    return kWindowMethods;
}

void CWindowInstance::registerScriptMethods(lua_State* L)
{
    registerMethodClosures(L, this, kWindowMethods, kWindowMethodCount);
}

void CWindowInstance::declareScriptEvents()
{
    lua_State* L = gScriptState;
    if (!L)
        return;
    const int top = lua_gettop(L);
    pushScriptObject();
    for (const char* name : kWindowEvents)
    {
        lua_pushstring(L, name);
        addEventSlot(L);
        lua_pop(L, 1);
    }
    lua_settop(L, top);
}

void CWindowInstance::callScriptFunction(const char* name)
{
    lua_State* L = gScriptState;
    if (!L || !lua_checkstack(L, 8))
        return;
    const CMouseTargetRef self = ref();
    std::vector<CMouseTargetRef> snapshot;
    snapshot.reserve(m_controls.size());
    for (CWindowControl* control : m_controls)
        snapshot.push_back(control->ref());
    for (const CMouseTargetRef& r : snapshot)
    {
        auto* control = static_cast<CWindowControl*>(r.get());
        if (!control)
            continue;
        const int top = lua_gettop(L);
        if (pushScriptHandler(L, static_cast<const void*>(control), name))
            callScriptProtected(L, 0, 0);
        lua_settop(L, top);
        if (!self.get())
            return;
    }
    const int top = lua_gettop(L);
    if (pushScriptFunction(name))
        callScriptProtected(L, 0, 0);
    lua_settop(L, top);
}

void CWindowInstance::fireScriptEvent(const char* name, bool withWindow)
{
    lua_State* L = gScriptState;
    if (!L || !m_hasScriptObject || !lua_checkstack(L, 8))
        return;
    const int top = lua_gettop(L);
    pushScriptObject();
    if (lua_type(L, -1) == LUA_TUSERDATA)
    {
        if (withWindow)
            lua_pushvalue(L, -1);
        fireEvent(L, name, withWindow ? 1 : 0);
    }
    lua_settop(L, top);
}

bool CWindowInstance::pushScriptFunction(const char* name)
{
    lua_State* L = gScriptState;
    if (!L || !m_hasScriptObject || !lua_checkstack(L, 8))
        return false;
    pushScriptObject();
    if (lua_type(L, -1) != LUA_TUSERDATA)
    {
        lua_pop(L, 1);
        return false;
    }
    lua_getfield(L, -1, name);
    if (!lua_isfunction(L, -1))
    {
        lua_pop(L, 2);
        return false;
    }
    lua_remove(L, -2);
    return true;
}

EMouseResult CWindowInstance::callScriptHandler(int nargs)
{
    lua_State* L = gScriptState;
    const int base = lua_gettop(L) - nargs - 1;
    EMouseResult result = EMouseResult::NoHandler;
    if (callScriptProtected(L, nargs, 1) && !lua_isnil(L, -1))
        result = lua_toboolean(L, -1) ? EMouseResult::Handled : EMouseResult::NotHandled;
    lua_settop(L, base);
    return result;
}
