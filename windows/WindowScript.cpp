// The window's script methods, its declared handler events and the calls of the script functions that a
// window class's scripts define. The methods run through scriptEntry, which raises their script errors
// once their C++ objects are gone.
#include "windows/WindowInstance.h"

#include "base/Util.h"
#include "database/DataBaseNode.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"
#include "render/Graphics.h"
#include "script/ScriptBase.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"
#include "windows/DesktopPanel.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowStack.h"

#include <lua.hpp>

#include <iterator>

namespace
{
// Coordinates and sizes given by scripts are held within this range.
constexpr int kMaxWindowCoordinate = 1 << 20;

// The cast is unchecked. It relies on the method closures being registered with a CWindowInstance
// as their object, as registerScriptMethods does.
CWindowInstance* windowOf(lua_State* L)
{
    return static_cast<CWindowInstance*>(getScriptMethodObject(L));
}

// A window method's body, run by scriptEntry: nothing when the window is gone.
template <int (*Body)(lua_State*, CWindowInstance&)> int windowMethod(lua_State* L)
{
    CWindowInstance* window = windowOf(L);
    return window ? Body(L, *window) : 0;
}

// Clamps in floating point before the value becomes an int: 5000000 gives 1048576 and -5000000
// gives -1048576. Adding a client width to such a value stays far from the limits of an int.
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
        // The ranges are spelled out, so the answer does not depend on the locale. Spaces, quotes,
        // "<" and "/" all fail, which lets windowCreateControl paste the tag into XML unescaped.
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

int windowBringToFront(lua_State*, CWindowInstance& w)
{
    if (w.getPanel())
        return failScriptAt("bringToFront: Panel display order can not be changed");
    // The reference is taken before the window is raised, because w may be touched afterwards only
    // while the reference still resolves.
    const CMouseTargetRef alive = w.ref();
    gWindowStack.bringWindowToFront(&w);
    if (alive.get() && w.isMinimized())
        w.toggleMinimized(nullptr);
    return 0;
}

int windowClose(lua_State* L, CWindowInstance& w)
{
    // Closing may destroy the window, so nothing may read w after this call.
    w.close(lua_toboolean(L, 1) ? EWindowClose::kForAllUsers : EWindowClose::kNormal);
    return 0;
}

// Builds a one-element XML text from the tag and name, lets the window create the control from it,
// runs the control's onInit and lays the window out again. The script gets the control's table, or
// nil when the tag is not plain, the text does not parse or no control results. Only arguments
// that fail the string check raise a script error.
int windowCreateControl(lua_State* L, CWindowInstance& w)
{
    const char* tag = nullptr;
    const char* name = nullptr;
    if (!checkScriptString(L, 1, tag) || !checkScriptString(L, 2, name))
        return kScriptFault;
    CWindowControl* control = nullptr;
    if (isPlainTag(tag))
    {
        // The tag "label" with the name "a&b" becomes <label name="a&amp;b"/>. The name may hold
        // any text because it is escaped; the tag cannot be escaped and was checked instead.
        const std::string xml = std::string("<") + tag + " name=\"" + escapeXml(name) + "\"/>";
        CDataNodePtr element = parseXmlText(xml.c_str(), "createControl");
        if (element)
        {
            // The window's script object lies on the stack while createControls runs. Restoring
            // the old top drops it along with anything left above it.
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
    // onInit is script code and may remove the new control or close the whole window, so each has
    // its own reference and is checked on its own before use.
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

int windowGetClass(lua_State* L, CWindowInstance& w)
{
    lua_pushstring(L, w.getClass() ? w.getClass()->m_name.c_str() : "");
    return 1;
}

int windowGetControls(lua_State* L, CWindowInstance& w)
{
    // The new table stays on the stack as the result. Each control's table is pushed above it and
    // popped again by lua_rawseti, which is why the target is at -2. Indexes start at 1, and a
    // window without controls gives an empty table.
    lua_newtable(L);
    int index = 0;
    for (CWindowControl* control : w.controls())
    {
        control->pushScriptTable();
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

int windowGetDatabaseNode(lua_State* L, CWindowInstance& w)
{
    // A window without a node (a panel, a list entry of no record) gives nil, as controls do.
    CDataBaseNode* node = w.getBoundNode();
    if (node)
        node->pushScriptObject();
    else
        lua_pushnil(L);
    return 1;
}

int windowGetFrame(lua_State* L, CWindowInstance& w)
{
    lua_pushstring(L, w.frame().getName().c_str());
    return 1;
}

int windowGetLockState(lua_State* L, CWindowInstance& w)
{
    lua_pushboolean(L, w.isLockedPanel());
    return 1;
}

// Returns two numbers, left and then top. They come from normalRect(), as the size in
// windowGetSize does, and not from m_rect, so the two methods describe the same rectangle.
int windowGetPosition(lua_State* L, CWindowInstance& w)
{
    const RECT& normal = w.normalRect();
    lua_pushnumber(L, normal.left);
    lua_pushnumber(L, normal.top);
    return 2;
}

int windowGetSize(lua_State* L, CWindowInstance& w)
{
    const RECT& normal = w.normalRect();
    lua_pushnumber(L, rectWidth(normal));
    lua_pushnumber(L, rectHeight(normal));
    return 2;
}

int windowGetTooltipText(lua_State* L, CWindowInstance& w)
{
    lua_pushstring(L, w.getTooltipText().c_str());
    return 1;
}

int windowGetViewers(lua_State* L, CWindowInstance& w)
{
    std::vector<std::string> viewers;
    gWindowStack.getViewers(&w, viewers);
    lua_createtable(L, int(viewers.size()), 0);
    for (size_t i = 0; i < viewers.size(); ++i)
    {
        // The length is passed along, so the name is not cut at a zero byte. The index i + 1 makes
        // the first viewer entry 1, as Lua lists expect.
        lua_pushlstring(L, viewers[i].data(), viewers[i].size());
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

int windowIsMinimized(lua_State* L, CWindowInstance& w)
{
    lua_pushboolean(L, w.isMinimized());
    return 1;
}

int windowIsShared(lua_State* L, CWindowInstance& w)
{
    lua_pushboolean(L, w.isShared());
    return 1;
}

int windowNotifyUpdate(lua_State*, CWindowInstance& w)
{
    w.notifyUpdate();
    return 0;
}

int windowRegisterMenuItem(lua_State* L, CWindowInstance& w)
{
    // The result count is that method's own and is handed on unchanged; the 1 is the stack index
    // where its arguments begin.
    return w.scriptRegisterMenuItem(L, 1);
}

int windowResetMenuItems(lua_State*, CWindowInstance& w)
{
    w.resetMenuItems();
    return 0;
}

int windowSetBackColor(lua_State* L, CWindowInstance& w)
{
    // The same colour reader as the class's and the controls' back colours.
    const int type = lua_type(L, 1);
    // A number is accepted too, since lua_tostring turns it into text. Nil, a missing argument or
    // a value of another type switches the window's own back colour off.
    if (type == LUA_TSTRING || type == LUA_TNUMBER)
        w.setBackColor(true, parseColor(lua_tostring(L, 1), true));
    else
        w.setBackColor(false, 0);
    return 0;
}

int windowSetFrame(lua_State* L, CWindowInstance& w)
{
    // A missing argument has the type LUA_TNONE, not LUA_TNIL. So setFrame() fails, while
    // setFrame(nil) removes the frame.
    const int type = lua_type(L, 1);
    if (type != LUA_TSTRING && type != LUA_TNIL)
        return failScriptAt("setFrame: Invalid parameter");
    // The old frame is reset in both cases; with nil nothing is set after it, and the window is
    // left without a frame name.
    w.frame().reset();
    if (type == LUA_TSTRING)
        w.frame().setName(lua_tostring(L, 1));
    w.invalidate();
    return 0;
}

int windowSetLockState(lua_State* L, CWindowInstance& w)
{
    if (!w.getPanel())
        return failScriptAt("setLock: Only panel window lock state can be changed");
    // Lua truth applies: a missing argument, nil or false unlocks, and everything else locks, even
    // the number 0.
    w.getPanel()->m_locked = lua_toboolean(L, 1) != 0;
    return 0;
}

int windowSetPosition(lua_State* L, CWindowInstance& w)
{
    lua_Number xArg = 0;
    lua_Number yArg = 0;
    if (!checkScriptNumber(L, 1, xArg) || !checkScriptNumber(L, 2, yArg))
        return kScriptFault;
    int x = coordinate(xArg);
    int y = coordinate(yArg);
    // With a true third argument, a negative coordinate counts from the far edge: in a client 1920
    // wide, x = -200 becomes 1720. Without it, negative values are used as they are.
    if (lua_toboolean(L, 3))
    {
        RECT client;
        // With an empty rectangle the width and height added below are 0, so negative coordinates
        // then stay unchanged.
        if (!getUiClientRect(client))
            client = RECT();
        if (x < 0)
            x += rectWidth(client);
        if (y < 0)
            y += rectHeight(client);
    }
    // move() takes a distance, not a target. From position 100, 50 to the target 300, 40 it gets
    // 200 and -10.
    UiPoint position;
    w.getPosition(position);
    w.move(x - position.x, y - position.y, true);
    return 0;
}

int windowSetSize(lua_State* L, CWindowInstance& w)
{
    lua_Number width = 0;
    lua_Number height = 0;
    if (!checkScriptNumber(L, 1, width) || !checkScriptNumber(L, 2, height))
        return kScriptFault;
    w.setSize(coordinate(width), coordinate(height), false);
    return 0;
}

int windowSetTooltipText(lua_State* L, CWindowInstance& w)
{
    if (scriptArgumentCount(L) < 1)
    {
        w.setTooltipText("");
        return 0;
    }
    const int type = lua_type(L, 1);
    // Strings and numbers become the text; nil, tables and other types clear it, just as a call
    // without arguments does.
    const char* text = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, 1) : "";
    w.setTooltipText(text ? text : "");
    return 0;
}

int windowShare(lua_State* L, CWindowInstance& w)
{
    if (w.getPanel())
        return failScriptAt("share: Panels can not be shared");
    const int top = scriptArgumentCount(L);
    // No argument at all means sharing with everyone. Arguments that name no connected user do not
    // fall back to this: the loop below then shares with nobody.
    if (top == 0)
    {
        w.share(nullptr);
        return 0;
    }
    // Each argument names a connected user; other names are skipped.
    std::vector<std::string> names;
    for (int arg = 1; arg <= top; ++arg)
    {
        if (lua_type(L, arg) == LUA_TSTRING)
            names.emplace_back(lua_tostring(L, arg));
    }
    // Sharing may end the window, so the reference is checked after each name and the loop stops
    // once it is gone. The names were copied beforehand and do not depend on the Lua stack.
    const CMouseTargetRef alive = w.ref();
    for (const std::string& name : names)
    {
        if (CNetUser* user = CNetManager::findConnectedUser(name))
            w.share(user);
        if (!alive.get())
            break;
    }
    return 0;
}

// In the order in which they are added.
const SScriptMethod kWindowFunctions[] = {
    {"bringToFront", scriptEntry<windowMethod<windowBringToFront>>},
    {"close", scriptEntry<windowMethod<windowClose>>},
    {"createControl", scriptEntry<windowMethod<windowCreateControl>>},
    {"getClass", scriptEntry<windowMethod<windowGetClass>>},
    {"getControls", scriptEntry<windowMethod<windowGetControls>>},
    {"getDatabaseNode", scriptEntry<windowMethod<windowGetDatabaseNode>>},
    {"getFrame", scriptEntry<windowMethod<windowGetFrame>>},
    {"getLockState", scriptEntry<windowMethod<windowGetLockState>>},
    {"getPosition", scriptEntry<windowMethod<windowGetPosition>>},
    {"getSize", scriptEntry<windowMethod<windowGetSize>>},
    {"getTooltipText", scriptEntry<windowMethod<windowGetTooltipText>>},
    {"getViewers", scriptEntry<windowMethod<windowGetViewers>>},
    {"isMinimized", scriptEntry<windowMethod<windowIsMinimized>>},
    {"isShared", scriptEntry<windowMethod<windowIsShared>>},
    {"notifyUpdate", scriptEntry<windowMethod<windowNotifyUpdate>>},
    {"registerMenuItem", scriptEntry<windowMethod<windowRegisterMenuItem>>},
    {"resetMenuItems", scriptEntry<windowMethod<windowResetMenuItems>>},
    {"setBackColor", scriptEntry<windowMethod<windowSetBackColor>>},
    {"setFrame", scriptEntry<windowMethod<windowSetFrame>>},
    {"setLockState", scriptEntry<windowMethod<windowSetLockState>>},
    {"setPosition", scriptEntry<windowMethod<windowSetPosition>>},
    {"setSize", scriptEntry<windowMethod<windowSetSize>>},
    {"setTooltipText", scriptEntry<windowMethod<windowSetTooltipText>>},
    {"share", scriptEntry<windowMethod<windowShare>>},
};

// The handler events of every window, in the order they are declared.
constexpr const char* kWindowEvents[] = {"onShare", "onSizeChanged", "onLockChanged", "onMove",
                                         "onViewersChanged"};
} // namespace

// The count is taken from the array itself, so a new row in kWindowFunctions needs no other change
// here or in registerScriptMethods.
const SScriptMethod* CWindowInstance::scriptMethods(int& count)
{
    count = int(std::size(kWindowFunctions));
    return kWindowFunctions;
}

void CWindowInstance::registerScriptMethods(lua_State* L)
{
    registerMethodClosures(L, this, kWindowFunctions, int(std::size(kWindowFunctions)));
}

// Adds a slot for each name in kWindowEvents to the window's script object. The object stays
// beneath the name for addEventSlot, and one value is popped per round so that the object is on
// top again for the next name. Does nothing before the script state exists.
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

// Calls the named function on each control and then on the window itself, without arguments or
// results. Whatever one call leaves on the stack is dropped before the next.
void CWindowInstance::callScriptFunction(const char* name)
{
    lua_State* L = gScriptState;
    if (!L || !lua_checkstack(L, 8))
        return;
    const CMouseTargetRef self = ref();
    // A handler may add or remove controls, which would break a loop over m_controls. Controls
    // removed meanwhile are skipped through their references; those added meanwhile are not called
    // in this round.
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
        // A control's handler may have closed the window. Its members must not be touched after
        // that, so the window's own function is not called either.
        if (!self.get())
            return;
    }
    const int top = lua_gettop(L);
    if (pushScriptFunction(name))
        callScriptProtected(L, 0, 0);
    lua_settop(L, top);
}

// Fires an event on the window's script object, and does nothing if the window has none yet. With
// withWindow set, the handlers also get the window as their one argument.
void CWindowInstance::fireScriptEvent(const char* name, bool withWindow)
{
    lua_State* L = gScriptState;
    if (!L || !m_hasScriptObject || !lua_checkstack(L, 8))
        return;
    const int top = lua_gettop(L);
    pushScriptObject();
    if (lua_type(L, -1) == LUA_TUSERDATA)
    {
        // The copy is the argument; the original below it remains the object on which fireEvent
        // raises the event.
        if (withWindow)
            lua_pushvalue(L, -1);
        fireEvent(L, name, withWindow ? 1 : 0);
    }
    lua_settop(L, top);
}

// On success exactly one value, the function, is added to the stack. On every failure the stack is
// as before, so callers may push arguments straight after a true result and need no cleanup after
// a false one.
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
    // Takes the object out from under the function, leaving the function alone on top.
    lua_remove(L, -2);
    return true;
}

// Expects the function and its nargs arguments on top of the stack and consumes them. A failed
// call or a nil result gives NoHandler, false gives NotHandled, and any other value gives Handled,
// 0 included.
EMouseResult CWindowInstance::callScriptHandler(int nargs)
{
    lua_State* L = gScriptState;
    // The height below the function: with 5 values on the stack and 2 arguments, base is 2.
    // Resetting to it removes the result, or whatever a failed call left.
    const int base = lua_gettop(L) - nargs - 1;
    EMouseResult result = EMouseResult::NoHandler;
    if (callScriptProtected(L, nargs, 1) && !lua_isnil(L, -1))
        result = lua_toboolean(L, -1) ? EMouseResult::Handled : EMouseResult::NotHandled;
    lua_settop(L, base);
    return result;
}
