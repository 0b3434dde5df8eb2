// The control's script object: its face and environment chain, the methods every control offers, the
// declared events "onScroll" and "onZoom", and the calls of the script functions that controls define.
#include "windows/WindowControl.h"

#include "base/Log.h"
#include "database/DataBaseNode.h"
#include "render/Graphics.h"
#include "script/ScriptBase.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"
#include "windows/Cursor.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace
{
// Finds the control behind a script closure. Upvalue 1 holds the handle, whose pointer
// releaseScriptObject clears, so a closure that a script kept beyond the control's life yields
// null instead of a stale pointer.
CWindowControl* controlOf(lua_State* L)
{
    auto* handle = static_cast<SControlHandle*>(lua_touserdata(L, lua_upvalueindex(1)));
    return handle ? handle->control : nullptr;
}

bool isNilOrNone(lua_State* L, int index)
{
    return lua_isnoneornil(L, index);
}

// The words are case-sensitive, and side is left unset when false is returned, so callers must
// check the result before using it.
bool readAnchorSide(const char* name, EAnchorSide& side)
{
    const std::pair<const char*, EAnchorSide> kSides[] = {{"top", EAnchorSide::kTop},
                                                          {"bottom", EAnchorSide::kBottom},
                                                          {"left", EAnchorSide::kLeft},
                                                          {"right", EAnchorSide::kRight}};
    for (const auto& [word, value] : kSides)
    {
        if (std::strcmp(name, word) == 0)
        {
            side = value;
            return true;
        }
    }
    return false;
}

// Brings a script's number into the coordinate range before a setter gets it.
int coordinate(lua_Number value)
{
    return clampScriptNumber(value, -kMaxControlCoordinate, kMaxControlCoordinate);
}

int controlIsVisible(lua_State* L, CWindowControl& c)
{
    lua_pushboolean(L, c.m_visible);
    return 1;
}

int controlSetVisible(lua_State* L, CWindowControl& c)
{
    const int top = scriptArgumentCount(L);
    if (top < 1)
        return failScriptAt("setVisible: Missing parameter");
    // The last argument decides, not the first: setVisible(true, false) hides the control.
    c.setVisible(lua_toboolean(L, top) != 0);
    return 0;
}

int controlIsEnabled(lua_State* L, CWindowControl& c)
{
    lua_pushboolean(L, !c.m_disabled);
    return 1;
}

int controlSetEnabled(lua_State* L, CWindowControl& c)
{
    // A missing argument reads as false and disables the control.
    c.setEnabled(lua_toboolean(L, 1) != 0);
    return 0;
}

int controlSetTooltipText(lua_State* L, CWindowControl& c)
{
    const int type = lua_type(L, 1);
    // Numbers are accepted and turned into text; any other type, nil included, empties the
    // tooltip.
    const char* text = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, 1) : "";
    c.setTooltipText(text ? text : "");
    return 0;
}

int controlGetTooltipText(lua_State* L, CWindowControl& c)
{
    lua_pushstring(L, c.getTooltipText().c_str());
    return 1;
}

int controlGetDatabaseNode(lua_State* L, CWindowControl& c)
{
    CDataBaseNode* node = c.getDatabaseNode();
    // One value is pushed either way, so a script always gets a result and sees nil for a control
    // without a node.
    if (node)
        node->pushScriptObject();
    else
        lua_pushnil(L);
    return 1;
}

int controlGetName(lua_State* L, CWindowControl& c)
{
    lua_pushstring(L, c.getName().c_str());
    return 1;
}

int controlGetPosition(lua_State* L, CWindowControl& c)
{
    // The position comes from the control's current rectangle, as the size below does, and not
    // from the static bounds or anchors that were asked for.
    lua_pushnumber(L, c.m_rect.left);
    lua_pushnumber(L, c.m_rect.top);
    return 2;
}

int controlGetSize(lua_State* L, CWindowControl& c)
{
    lua_pushnumber(L, rectWidth(c.m_rect));
    lua_pushnumber(L, rectHeight(c.m_rect));
    return 2;
}

int controlSendToBack(lua_State*, CWindowControl& c)
{
    // A control without a window has no order to change, and the call passes silently.
    if (CWindowInstance* window = c.getWindow())
    {
        window->moveControlToBack(&c);
        window->requestLayout();
    }
    return 0;
}

int controlBringToFront(lua_State*, CWindowControl& c)
{
    if (CWindowInstance* window = c.getWindow())
    {
        window->moveControlToFront(&c);
        window->requestLayout();
    }
    return 0;
}

int controlDestroy(lua_State*, CWindowControl& c)
{
    // The control may be gone after this, so nothing touches c afterwards.
    c.destroy();
    return 0;
}

int controlGetStaticBounds(lua_State* L, CWindowControl& c)
{
    // Returns no values at all when the control is not placed by static bounds, so a script can
    // test the first result for nil.
    if (!c.hasStaticBounds())
        return 0;
    const RECT& b = c.getStaticBounds();
    lua_pushnumber(L, b.left);
    lua_pushnumber(L, b.top);
    // These fields hold width and height, as setStaticBounds stored them, so the four results can
    // be passed straight back to it.
    lua_pushnumber(L, b.right);
    lua_pushnumber(L, b.bottom);
    return 4;
}

int controlSetStaticBounds(lua_State* L, CWindowControl& c)
{
    for (int i = 1; i <= 4; ++i)
    {
        // All four types are checked before anything is set. The check is strict: a numeric string
        // such as "10" is refused.
        if (lua_type(L, i) != LUA_TNUMBER)
            return failScriptAt("setStaticBounds: Invalid argument(s)");
    }
    c.setStaticBounds(coordinate(lua_tonumber(L, 1)), coordinate(lua_tonumber(L, 2)),
                      coordinate(lua_tonumber(L, 3)), coordinate(lua_tonumber(L, 4)));
    return 0;
}

// Takes side, target, edge, relation and offset. Only the side is required, and every other
// argument has a default, so setAnchor("left") attaches to the bottom edge with an absolute
// relation, offset 0 and an empty target.
int controlSetAnchor(lua_State* L, CWindowControl& c)
{
    if (lua_type(L, 1) != LUA_TSTRING || !(lua_type(L, 2) == LUA_TSTRING || isNilOrNone(L, 2)))
        return failScriptAt("setAnchor: Invalid argument(s)");
    EAnchorSide side;
    if (!readAnchorSide(lua_tostring(L, 1), side))
    {
        // The precision limits how much of a script's string goes into the message, here 120
        // characters.
        return failScriptAt("setAnchor: Invalid anchor point '%.120s' specified", lua_tostring(L, 1));
    }
    const bool vertical = side == EAnchorSide::kTop || side == EAnchorSide::kBottom;
    const char* edgeWord = lua_type(L, 3) == LUA_TSTRING ? lua_tostring(L, 3) : "";
    // The default for a missing or unknown edge word. The definition reader differs: there the
    // side's own name is the default and an unknown word changes nothing.
    EAnchorEdge edge = EAnchorEdge::kBottom;
    if (std::strcmp(edgeWord, "left") == 0)
        edge = EAnchorEdge::kLeft;
    else if (std::strcmp(edgeWord, "right") == 0)
        edge = EAnchorEdge::kRight;
    else if (std::strcmp(edgeWord, "top") == 0)
        edge = EAnchorEdge::kTop;
    else if (std::strcmp(edgeWord, "center") == 0)
        edge = vertical ? EAnchorEdge::kCenterY : EAnchorEdge::kCenterX;
    const char* relation = lua_type(L, 4) == LUA_TSTRING ? lua_tostring(L, 4) : "";
    const EAnchorRelation anchorRelation = std::strcmp(relation, "relative") == 0 ? EAnchorRelation::kRelative
                                           : std::strcmp(relation, "current") == 0
                                               ? EAnchorRelation::kCurrent
                                               : EAnchorRelation::kAbsolute;
    // Anything but a real number counts as 0, without an error.
    const int offset = lua_type(L, 5) == LUA_TNUMBER ? coordinate(lua_tonumber(L, 5)) : 0;
    const char* target = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "";
    c.setAnchor(side, target, edge, anchorRelation, offset);
    return 0;
}

int controlResetAnchor(lua_State* L, CWindowControl& c)
{
    if (lua_type(L, 1) != LUA_TSTRING)
        return failScriptAt("resetAnchor: Invalid argument");
    EAnchorSide side;
    // An unknown side name is ignored here, while setAnchor reports it.
    if (readAnchorSide(lua_tostring(L, 1), side))
        c.resetAnchor(side);
    return 0;
}

int controlSetAnchoredWidth(lua_State* L, CWindowControl& c)
{
    if (lua_type(L, 1) != LUA_TNUMBER && !isNilOrNone(L, 1))
        return failScriptAt("setAnchoredWidth: Invalid argument");
    // Nil or no argument removes the width by passing -1, which is also what the setter makes of
    // any negative number.
    c.setAnchoredWidth(lua_type(L, 1) == LUA_TNUMBER ? coordinate(lua_tonumber(L, 1)) : -1);
    return 0;
}

int controlSetAnchoredHeight(lua_State* L, CWindowControl& c)
{
    if (lua_type(L, 1) != LUA_TNUMBER && !isNilOrNone(L, 1))
        return failScriptAt("setAnchoredHeight: Invalid argument");
    c.setAnchoredHeight(lua_type(L, 1) == LUA_TNUMBER ? coordinate(lua_tonumber(L, 1)) : -1);
    return 0;
}

// Reads the frame name and offsets of setFrame / setStateFrame; false after recording an argument error.
bool applyFrame(lua_State* L, CWindowControl& c, CFrameExt& frame, int nameIndex, bool withOffsets)
{
    // A missing or nil name is passed on as an empty name.
    const bool hasName = !isNilOrNone(L, nameIndex);
    RECT offset;
    if (withOffsets)
    {
        double sides[4] = {};
        // All numbers are read before the frame is changed, so a bad argument leaves the frame as
        // it was.
        for (int i = 0; i < 4; ++i)
            if (!checkScriptNumber(L, nameIndex + 1 + i, sides[i]))
                return false;
        offset = {coordinate(sides[0]), coordinate(sides[1]), coordinate(sides[2]), coordinate(sides[3])};
    }
    frame.setName(hasName ? lua_tostring(L, nameIndex) : "");
    frame.setOffset(offset);
    // Resolved last, once name and offset are both in place.
    c.resolveFrame(frame);
    return true;
}

int controlSetFrame(lua_State* L, CWindowControl& c)
{
    if (!isNilOrNone(L, 1) && lua_type(L, 1) != LUA_TSTRING)
        return failArgType(L, 1, "string");
    const int top = scriptArgumentCount(L);
    CFrameExt& frame = c.frame(EControlFrame::kFrame);
    // The name is argument 1 and the offsets are 2 to 5, so they are read only if five arguments
    // came; with two to four, the surplus is ignored.
    if (!applyFrame(L, c, frame, 1, top >= 5))
        return kScriptFault;
    // Leaving out argument 6 switches the flag off, unlike setStateFrame, where a missing flag
    // keeps its value.
    frame.setHideReadOnly(top >= 6 && lua_toboolean(L, 6));
    c.invalidateWindow();
    return 0;
}

int controlSetStateFrame(lua_State* L, CWindowControl& c)
{
    const char* state = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "";
    const std::pair<const char*, EControlFrame> kStates[] = {
        {"hover", EControlFrame::kHover},         {"drophilight", EControlFrame::kDropHilight},
        {"drophover", EControlFrame::kDropHover}, {"keyedit", EControlFrame::kKeyEdit},
        {"pressed", EControlFrame::kPressed},
    };
    CFrameExt* frame = nullptr;
    for (const auto& [word, which] : kStates)
    {
        if (std::strcmp(state, word) == 0)
            frame = &c.frame(which);
    }
    // Also catches a state that is missing or no string, since that was turned into an empty word
    // above.
    if (!frame)
        return failScriptAt("setStateFrame: Invalid state parameter");
    if (!isNilOrNone(L, 2) && lua_type(L, 2) != LUA_TSTRING)
        return failArgType(L, 2, "string");
    const int top = scriptArgumentCount(L);
    // The state word shifts everything by one: name at 2, offsets at 3 to 6.
    if (!applyFrame(L, c, *frame, 2, top >= 6))
        return kScriptFault;
    // The two flags are changed only when given, so a script can replace a frame without losing
    // them.
    if (top >= 7)
        frame->setNoBaseFrame(lua_toboolean(L, 7) != 0);
    if (top >= 8)
        frame->setHideReadOnly(lua_toboolean(L, 8) != 0);
    c.invalidateWindow();
    return 0;
}

int controlSetHoverCursor(lua_State* L, CWindowControl& c)
{
    const int top = lastScriptArgument(L);
    if (lua_type(L, top) != LUA_TSTRING)
        return failArgType(L, top, "string");
    const char* name = lua_tostring(L, top);
    // An unknown name gives 0, which removes the control's own cursor and lets the class's cursor
    // show again.
    c.setHoverCursor(std::strcmp(name, "arrow") == 0  ? kCursorArrow
                     : std::strcmp(name, "hand") == 0 ? kCursorHand
                                                      : 0);
    return 0;
}

int controlRegisterMenuItem(lua_State* L, CWindowControl& c)
{
    return c.scriptRegisterMenuItem(L, 1);
}

int controlResetMenuItems(lua_State*, CWindowControl& c)
{
    c.resetMenuItems();
    return 0;
}

int controlGetScrollState(lua_State* L, CWindowControl& c)
{
    int v[6] = {0, 0, 0, 0, 0, 0};
    // The six values are two groups of three, horizontal first; setScrollPosition below uses the
    // second of each group.
    c.getScrollState(v[0], v[1], v[2], v[3], v[4], v[5]);
    for (int value : v)
        lua_pushnumber(L, value);
    return 6;
}

int controlSetScrollPosition(lua_State* L, CWindowControl& c)
{
    double dx = 0;
    double dy = 0;
    if (!checkScriptNumber(L, 1, dx) || !checkScriptNumber(L, 2, dy))
        return kScriptFault;
    const int x = coordinate(dx);
    const int y = coordinate(dy);
    int v[6] = {0, 0, 0, 0, 0, 0};
    c.getScrollState(v[0], v[1], v[2], v[3], v[4], v[5]);
    // The arguments are subtracted from the current state, so they act as distances: with 50 in
    // v[1], an argument of 20 passes 30 on.
    c.setScrollPosition(v[1] - x, v[4] - y);
    return 0;
}

int controlIsReadOnly(lua_State* L, CWindowControl& c)
{
    lua_pushboolean(L, c.isReadOnly(false));
    return 1;
}

int controlSetReadOnly(lua_State* L, CWindowControl& c)
{
    if (scriptArgumentCount(L) < 1)
        return failScriptAt("setReadOnly: Missing argument");
    c.setReadOnly(lua_toboolean(L, 1) != 0);
    return 0;
}

int controlSetBackColor(lua_State* L, CWindowControl& c)
{
    const int type = lua_type(L, 1);
    // Text and numbers are parsed as a colour; anything else, such as nil, takes the background
    // colour away.
    if (type == LUA_TSTRING || type == LUA_TNUMBER)
        c.setBackColor(true, parseColor(lua_tostring(L, 1), true));
    else
        c.setBackColor(false, 0);
    return 0;
}

int controlGetTabTarget(lua_State* L, CWindowControl& c)
{
    if (!isNilOrNone(L, 1) && !lua_isboolean(L, 1))
        return failScriptAt("getTabTarget: Invalid argument");
    // No argument means the next target; only an explicit false asks for the previous one.
    const bool next = isNilOrNone(L, 1) || lua_toboolean(L, 1);
    lua_pushstring(L, c.getTabTarget(next).c_str());
    return 1;
}

int controlSetTabTarget(lua_State* L, CWindowControl& c)
{
    if (!isNilOrNone(L, 1) && !lua_isboolean(L, 1))
        return failScriptAt("setTabTarget: Invalid argument 1");
    if (!isNilOrNone(L, 2) && lua_type(L, 2) != LUA_TSTRING)
        return failScriptAt("setTabTarget: Invalid argument 2");
    const bool next = isNilOrNone(L, 1) || lua_toboolean(L, 1);
    // A nil or missing name clears the target.
    c.setTabTarget(next, lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "");
    return 0;
}

// Wraps a method body at compile time into a function the script engine can call. The handle it
// needs is not bound here; addScriptMethods attaches it as upvalue 1.
template <int (*Body)(lua_State*, CWindowControl&)> constexpr lua_CFunction bound()
{
    return scriptEntry<controlFunction<CWindowControl, Body>>;
}

// In the order in which they are added.
const SScriptMethod kControlFunctions[] = {
    {"isVisible", bound<controlIsVisible>()},
    {"setVisible", bound<controlSetVisible>()},
    {"isEnabled", bound<controlIsEnabled>()},
    {"setEnabled", bound<controlSetEnabled>()},
    {"setTooltipText", bound<controlSetTooltipText>()},
    {"getTooltipText", bound<controlGetTooltipText>()},
    {"getDatabaseNode", bound<controlGetDatabaseNode>()},
    {"getName", bound<controlGetName>()},
    {"getPosition", bound<controlGetPosition>()},
    {"getSize", bound<controlGetSize>()},
    {"sendToBack", bound<controlSendToBack>()},
    {"bringToFront", bound<controlBringToFront>()},
    {"destroy", bound<controlDestroy>()},
    {"getStaticBounds", bound<controlGetStaticBounds>()},
    {"setStaticBounds", bound<controlSetStaticBounds>()},
    {"setAnchor", bound<controlSetAnchor>()},
    {"resetAnchor", bound<controlResetAnchor>()},
    {"setAnchoredWidth", bound<controlSetAnchoredWidth>()},
    {"setAnchoredHeight", bound<controlSetAnchoredHeight>()},
    {"setFrame", bound<controlSetFrame>()},
    {"setStateFrame", bound<controlSetStateFrame>()},
    {"setHoverCursor", bound<controlSetHoverCursor>()},
    {"registerMenuItem", bound<controlRegisterMenuItem>()},
    {"resetMenuItems", bound<controlResetMenuItems>()},
    {"getScrollState", bound<controlGetScrollState>()},
    {"setScrollPosition", bound<controlSetScrollPosition>()},
    {"isReadOnly", bound<controlIsReadOnly>()},
    {"setReadOnly", bound<controlSetReadOnly>()},
    {"setBackColor", bound<controlSetBackColor>()},
    {"getTabTarget", bound<controlGetTabTarget>()},
    {"setTabTarget", bound<controlSetTabTarget>()},
};

// __newindex of a control's face: every assignment is a handler assignment (upvalue 1: the handle).
int controlNewIndex(lua_State* L)
{
    // After the control's release the assignment is dropped without an error.
    return controlOf(L) ? assignFaceHandler(L) : 0;
}
} // namespace

// Registration and removal both go through this table, so a method added to it is also taken away
// again on release.
const SScriptMethod* controlScriptMethods(int& count)
{
    count = int(std::size(kControlFunctions));
    return kControlFunctions;
}

// Looks up name on the object's face. On true two values are left on the stack, the face and what
// was found; on false the stack is as before. What was found need not be a function.
bool pushScriptHandler(lua_State* L, const void* object, const char* name)
{
    if (!L || !object)
        return false;
    // Faces are filed in the registry under the object's address. The pointer passed must
    // therefore be the same one used for storing, which is why callers cast to CWindowControl*
    // first.
    lua_pushlightuserdata(L, const_cast<void*>(object));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_type(L, -1) != LUA_TUSERDATA)
    {
        lua_pop(L, 1);
        return false;
    }
    // This lookup follows the metatables, so it also finds functions from the control's scripts
    // and the levels beneath them.
    lua_getfield(L, -1, name);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 2);
        return false;
    }
    return true;
}

// Pushes the handle itself, found under its own address; it serves as the upvalue of the control's
// closures.
void CWindowControl::pushScriptHandle(lua_State* L)
{
    lua_pushlightuserdata(L, m_scriptHandle);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Expects the table to fill on top of the stack and leaves it there, so the container's methods go
// into the same table. They come second and would replace a method of the same name.
void CWindowControl::registerScriptMethods(lua_State* L)
{
    int count = 0;
    const SScriptMethod* methods = controlScriptMethods(count);
    addScriptMethods(L, methods, count);
    CWidgetContainer::registerScriptMethods(L);
}

// Adds the methods to the table on top of the stack, each a closure over this control's handle.
void CWindowControl::addScriptMethods(lua_State* L, const SScriptMethod* methods, int count)
{
    const int table = lua_gettop(L);
    pushScriptHandle(L);
    for (int i = 0; i < count; ++i)
    {
        lua_pushstring(L, methods[i].name);
        // The handle was pushed once, right above the table, and is copied for each closure; all
        // methods therefore go dead together when it is cleared.
        lua_pushvalue(L, table + 1);
        lua_pushcclosure(L, methods[i].function, 1);
        // A raw write, so the table's metatable plays no part.
        lua_rawset(L, table);
    }
    // Drops the handle and leaves the table on top, as the next caller expects.
    lua_settop(L, table);
}

// The counterpart of addScriptMethods, with the same rule: the table is on top and stays there.
// Functions a script saved elsewhere remain, but their handle leads to no control.
void CWindowControl::removeScriptMethods(lua_State* L, const SScriptMethod* methods, int count)
{
    const int table = lua_gettop(L);
    for (int i = 0; i < count; ++i)
    {
        lua_pushstring(L, methods[i].name);
        lua_pushnil(L);
        lua_rawset(L, table);
    }
}

CWindowControl* scriptFunctionControl(lua_State* L)
{
    return controlOf(L);
}

void CWindowControl::unregisterScriptMethods(lua_State* L)
{
    int count = 0;
    const SScriptMethod* methods = controlScriptMethods(count);
    removeScriptMethods(L, methods, count);
    CWidgetContainer::unregisterScriptMethods(L);
}

void CWindowControl::declareEvents()
{
    declareEvent("onScroll");
    declareEvent("onZoom");
}

// Builds the face, the userdata that scripts hold for this control, and the tables behind it. A
// lookup goes from the face to the script level, if any, and then to the base table with methods
// and definition values.
void CWindowControl::createScriptObject(CDataNode* definition)
{
    lua_State* L = gScriptState;
    // An existing handle makes a second call do nothing. The stack space is reserved at once
    // because many values stay on the stack during the build.
    if (!L || m_scriptHandle || !lua_checkstack(L, 24))
        return;
    const int top = lua_gettop(L);
    // The weak handle, kept alive by the registry while the control lives.
    auto* handle = static_cast<SControlHandle*>(lua_newuserdata(L, sizeof(SControlHandle)));
    handle->control = this;
    m_scriptHandle = handle;
    // Filed under its own address, this entry keeps the handle from being collected until
    // releaseScriptObject removes it.
    lua_pushlightuserdata(L, handle);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_settop(L, top);

    pushObjectUserdata(L, getTypeName(), static_cast<CWindowControl*>(this));
    // Face, metatable and base table stay at these fixed indices until the end; code in between
    // has to leave them in place.
    const int face = lua_gettop(L);
    lua_newtable(L);
    const int meta = face + 1;
    lua_newtable(L);
    const int base = face + 2;
    setSandboxMetatable(L);
    // The definition's values go in first, so that methods, "window" and "self" written after them
    // win over a value of the same name.
    copyNodeValuesToScriptTable(L, definition, nullptr);
    registerScriptMethods(L);
    lua_pushliteral(L, "window");
    if (m_window)
        m_window->pushScriptObject();
    else
        lua_pushnil(L);
    lua_rawset(L, base);
    lua_pushliteral(L, "self");
    lua_pushvalue(L, face);
    lua_rawset(L, base);

    // The definition's scripts, each level in a table of its own above the base table.
    int env = base;
    CDataNodePtr script = definition ? definition->getChild("script") : nullptr;
    if (script)
    {
        lua_newtable(L);
        env = lua_gettop(L);
        // "super" lets a script reach the base level, and the index metatable makes names missing
        // in env fall through to it.
        lua_pushliteral(L, "super");
        lua_pushvalue(L, base);
        lua_rawset(L, env);
        setIndexMetatable(L, base);
        lua_pushliteral(L, "__index");
        lua_pushvalue(L, env);
        lua_rawset(L, meta);
        lua_pushliteral(L, "__newindex");
        pushScriptHandle(L);
        lua_pushcclosure(L, scriptEntry<controlNewIndex>, 1);
        lua_rawset(L, meta);
        lua_pushliteral(L, "__tostring");
        pushFaceToString(L);
        lua_rawset(L, meta);
        // The metatable is attached and the face registered before the scripts are loaded, so that
        // code run during loading can already use the control.
        lua_pushvalue(L, meta);
        lua_setmetatable(L, face);
        lua_pushlightuserdata(L, static_cast<CWindowControl*>(this));
        lua_pushvalue(L, face);
        lua_rawset(L, LUA_REGISTRYINDEX);
        const std::string className = m_window && m_window->getClass() ? m_window->getClass()->m_name : "";
        // Names the scripts' chunk for messages, for example "sheet:title", or "sheet:<unnamed>"
        // for a control without a name.
        const std::string chunk = className + ":" + (m_name.empty() ? "<unnamed>" : m_name);
        lua_pushvalue(L, env);
        loadNodeScripts(L, script.get(), chunk.c_str());
        // The deepest inherited level falls back to the base table.
        pushSuperChainBase(L);
        // If the chain ends in base already, linking it would make the base table its own "super"
        // and lookups would run in a circle.
        if (!lua_rawequal(L, -1, base))
        {
            lua_pushliteral(L, "super");
            lua_pushvalue(L, base);
            lua_rawset(L, -3);
            setIndexMetatable(L, base);
        }
        lua_settop(L, env);
    }
    else
    {
        // Without scripts there is no level in between, and the face looks directly into the base
        // table.
        lua_pushliteral(L, "__index");
        lua_pushvalue(L, base);
        lua_rawset(L, meta);
        lua_pushliteral(L, "__newindex");
        pushScriptHandle(L);
        lua_pushcclosure(L, scriptEntry<controlNewIndex>, 1);
        lua_rawset(L, meta);
        lua_pushliteral(L, "__tostring");
        pushFaceToString(L);
        lua_rawset(L, meta);
        lua_pushvalue(L, meta);
        lua_setmetatable(L, face);
        lua_pushlightuserdata(L, static_cast<CWindowControl*>(this));
        lua_pushvalue(L, face);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    // Publishes a named control in the window's scope, so scripts there reach it by name. If two
    // controls share a name, the later one takes the entry.
    if (!m_name.empty() && m_window && m_window->pushScriptScope())
    {
        lua_pushstring(L, m_name.c_str());
        lua_pushvalue(L, face);
        lua_rawset(L, -3);
    }
    lua_settop(L, top);
    // Comes last because declareEvent needs the handle and the registered face.
    declareEvents();
}

// Takes the script object apart when the control goes. Scripts may still hold the face, so it is
// emptied rather than just forgotten; a second call does nothing.
void CWindowControl::releaseScriptObject()
{
    lua_State* L = gScriptState;
    if (!m_scriptHandle)
        return;
    // Done first and without the script engine, so the methods lose their control even if the
    // cleanup below cannot run.
    m_scriptHandle->control = nullptr;
    if (!L || !lua_checkstack(L, 24))
    {
        m_scriptHandle = nullptr;
        return;
    }
    const int top = lua_gettop(L);
    lua_pushlightuserdata(L, static_cast<CWindowControl*>(this));
    lua_rawget(L, LUA_REGISTRYINDEX);
    const int face = lua_gettop(L);
    // Without a registered face there is nothing to unlink, and only the registry entries are
    // cleared.
    if (lua_type(L, face) == LUA_TUSERDATA)
    {
        // The window forgets the name, unless another control took it meanwhile.
        if (!m_name.empty() && m_window && m_window->pushScriptScope())
        {
            lua_pushstring(L, m_name.c_str());
            lua_rawget(L, -2);
            if (lua_rawequal(L, -1, face))
            {
                lua_pushstring(L, m_name.c_str());
                lua_pushnil(L);
                // The scope is at -4 here, beneath the value found, the name and the nil.
                lua_rawset(L, -4);
            }
            lua_settop(L, face);
        }
        // Handlers are unlinked while the face and its tables are still whole, since the steps
        // below find them through these tables.
        unlinkHandlerTargets(L);
        if (lua_getmetatable(L, face))
        {
            lua_pushliteral(L, "__index");
            // Yields the script level or, for a control without scripts, the base table itself.
            lua_rawget(L, -2);
            if (lua_istable(L, -1))
            {
                removeOwnedHandlers(L);
                removeSuperChainHandlers(L);
                // The base table of the chain holds the methods.
                pushSuperChainBase(L);
                unregisterScriptMethods(L);
            }
            lua_settop(L, face);
        }
        // Cuts the face off from the C++ object, so a script that kept it no longer reaches the
        // control.
        clearUserdataObject(L, face);
    }
    lua_settop(L, top);
    // This entry must go: a later object at the same address would otherwise find the old face.
    lua_pushlightuserdata(L, static_cast<CWindowControl*>(this));
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, m_scriptHandle);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    m_scriptHandle = nullptr;
}

// Leaves one value for the caller to pop: the face, or nil if none is registered. Without a script
// state nothing is pushed.
void CWindowControl::pushScriptTable()
{
    lua_State* L = gScriptState;
    if (!L)
        return;
    lua_pushlightuserdata(L, static_cast<CWindowControl*>(this));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

void CWindowControl::declareEvent(const char* name)
{
    lua_State* L = gScriptState;
    // Without a script object there is no place for the slot, so the event is skipped.
    if (!L || !m_scriptHandle)
        return;
    pushScriptTable();
    lua_pushstring(L, name);
    addEventSlot(L);
    lua_pop(L, 2);
}

// On true the face and the function are on the stack. The caller must push the arguments and run
// callEventFunction, which removes everything; on false nothing is left behind.
bool CWindowControl::pushScriptFunction(const char* name)
{
    lua_State* L = gScriptState;
    if (!L || !m_scriptHandle || !lua_checkstack(L, 12))
        return false;
    if (!pushScriptHandler(L, static_cast<CWindowControl*>(this), name))
        return false;
    if (!lua_isfunction(L, -1))
    {
        // Something other than a function under the event's name is a handler that cannot be called:
        // the call fails as the script language reports it, once per firing.
        logMessage(std::string("attempt to call a ") + luaL_typename(L, -1) + " value", kLogScript,
                   kLogError);
        lua_pop(L, 2);
        return false;
    }
    return true;
}

// Calls the function prepared by pushScriptFunction and restores the stack. True becomes Handled
// and false NotHandled; a failed call or any other result, including none, counts as NoHandler, so
// the control's own handling goes on.
EMouseResult CWindowControl::callEventFunction(int nargs)
{
    lua_State* L = gScriptState;
    // Below: the face, the function, then the arguments.
    const int face = lua_gettop(L) - nargs - 1;
    EMouseResult result = EMouseResult::NoHandler;
    if (callScriptProtected(L, nargs, 1))
    {
        if (lua_isboolean(L, -1))
            result = lua_toboolean(L, -1) ? EMouseResult::Handled : EMouseResult::NotHandled;
    }
    lua_settop(L, face - 1);
    return result;
}

namespace
{
// Calls a function with one optional boolean; a null argument means none is passed. The result
// follows the script language's truth, so a returned number or string counts as true, unlike in
// callEventFunction.
bool callControlFunction(CWindowControl& control, const char* name, const bool* argument)
{
    lua_State* L = gScriptState;
    if (!control.pushScriptFunction(name))
        return false;
    const int face = lua_gettop(L) - 1;
    if (argument)
        lua_pushboolean(L, *argument);
    bool result = false;
    if (callScriptProtected(L, argument ? 1 : 0, 1))
        result = lua_toboolean(L, -1) != 0;
    // Removes the face along with the result, on success and failure alike.
    lua_settop(L, face - 1);
    return result;
}
} // namespace

bool CWindowControl::callScriptFunction(const char* name)
{
    return callControlFunction(*this, name, nullptr);
}

bool CWindowControl::callScriptFunction(const char* name, bool argument)
{
    return callControlFunction(*this, name, &argument);
}

// Guards an event against starting itself again. True means it is already running and the caller
// must return at once; false marks it as running, and endEvent has to follow or the event stays
// blocked.
bool CWindowControl::beginEvent(const std::string& name, bool log)
{
    if (m_runningEvents.count(name))
    {
        if (log)
            logMessage(name + ": Recursive control event or call terminated (" + getTypeName() + ":" +
                           m_name + ")",
                       kLogScript, kLogWarning);
        return true;
    }
    m_runningEvents.insert(name);
    return false;
}

void CWindowControl::endEvent(const std::string& name)
{
    m_runningEvents.erase(name);
}

// Observers hear of the scrolling before the script does. A handler that scrolls the control again
// ends at the guard with a warning instead of recursing without limit.
void CWindowControl::onScroll()
{
    if (beginEvent("onScroll", true))
        return;
    CEventScope scope(this);
    notifyObservers(&IControlObserver::onControlScrolled);
    if (lua_State* L = gScriptState; L && m_scriptHandle && lua_checkstack(L, 8))
    {
        pushScriptTable();
        fireEvent(L, "onScroll", 0);
        // Removes the face that pushScriptTable left.
        lua_pop(L, 1);
    }
    endEvent("onScroll");
}

// Follows the same sequence as onScroll under a guard name of its own, so a zoom handler may
// scroll the control and the other way round.
void CWindowControl::onZoom()
{
    if (beginEvent("onZoom", true))
        return;
    CEventScope scope(this);
    notifyObservers(&IControlObserver::onControlZoomed);
    if (lua_State* L = gScriptState; L && m_scriptHandle && lua_checkstack(L, 8))
    {
        pushScriptTable();
        fireEvent(L, "onZoom", 0);
        lua_pop(L, 1);
    }
    endEvent("onZoom");
}
