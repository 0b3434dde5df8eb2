// The script functions of widgets and the widget functions of their owners. Every function checks its
// arguments before it builds any object with a destructor, since a script error unwinds with longjmp.
#include "script/ScriptEngine.h"
#include "render/Graphics.h"
#include "render/Widget.h"

#include <lua.hpp>

#include <cstring>
#include <iterator>

namespace
{
// The widget behind a function's weak handle, or null once the widget is gone.
CWidgetBase* widgetOf(lua_State* L)
{
    auto* handle = static_cast<SWidgetHandle*>(lua_touserdata(L, lua_upvalueindex(1)));
    return handle ? handle->widget : nullptr;
}

// Widget sizes and offsets from scripts: far beyond any screen, small enough that placing never overflows.
constexpr int kMaxWidgetCoordinate = 1 << 20;

int coordinate(lua_Number value)
{
    return clampScriptNumber(value, -kMaxWidgetCoordinate, kMaxWidgetCoordinate);
}

bool given(lua_State* L, int index)
{
    return !lua_isnoneornil(L, index) && !(lua_isboolean(L, index) && !lua_toboolean(L, index));
}

int widgetDestroy(lua_State* L)
{
    CWidgetBase* widget = widgetOf(L);
    if (!widget)
        return 0;
    widget->invalidate();
    if (CWidgetContainer* owner = widget->getOwner())
        owner->removeWidget(widget);
    delete widget;
    return 0;
}

int widgetGetSize(lua_State* L)
{
    CWidgetBase* widget = widgetOf(L);
    if (!widget)
        return 0;
    int width = 0;
    int height = 0;
    widget->getContentSize(width, height);
    lua_pushnumber(L, width);
    lua_pushnumber(L, height);
    return 2;
}

int widgetSetPosition(lua_State* L)
{
    const char* text = luaL_checkstring(L, 1);
    const lua_Number x = luaL_checknumber(L, 2);
    const lua_Number y = luaL_checknumber(L, 3);
    CWidgetBase* widget = widgetOf(L);
    if (!widget)
        return 0;
    widget->setPlacement(parseWidgetPosition(text), coordinate(x), coordinate(y));
    widget->invalidate();
    return 0;
}

int widgetGetPosition(lua_State* L)
{
    CWidgetBase* widget = widgetOf(L);
    if (!widget)
        return 0;
    const int flags = widget->getPositionFlags();
    char text[16] = "";
    if (flags & kWidgetTop)
        std::strcat(text, "top");
    else if (flags & kWidgetBottom)
        std::strcat(text, "bottom");
    if (flags & kWidgetLeft)
        std::strcat(text, "left");
    else if (flags & kWidgetRight)
        std::strcat(text, "right");
    lua_pushstring(L, text);
    lua_pushnumber(L, widget->getOffsetX());
    lua_pushnumber(L, widget->getOffsetY());
    return 3;
}

int widgetGetOffset(lua_State* L)
{
    CWidgetBase* widget = widgetOf(L);
    if (!widget)
        return 0;
    lua_pushnumber(L, widget->getOffsetX());
    lua_pushnumber(L, widget->getOffsetY());
    return 2;
}

int widgetSetRadialPosition(lua_State* L)
{
    const lua_Number radius = luaL_checknumber(L, 1);
    const lua_Number angle = luaL_checknumber(L, 2);
    CWidgetBase* widget = widgetOf(L);
    if (!widget)
        return 0;
    widget->setPlacement(kWidgetRadial, coordinate(radius), coordinate(angle));
    widget->invalidate();
    return 0;
}

int widgetSetFrame(lua_State* L)
{
    const char* name = luaL_optstring(L, 1, "");
    RECT offset;
    const bool withOffset = lua_gettop(L) > 4;
    if (withOffset)
        offset = {coordinate(luaL_checknumber(L, 2)), coordinate(luaL_checknumber(L, 3)),
                  coordinate(luaL_checknumber(L, 4)), coordinate(luaL_checknumber(L, 5))};
    CWidgetBase* widget = widgetOf(L);
    if (!widget)
        return 0;
    widget->frame().setName(name);
    if (withOffset)
        widget->frame().setOffset(offset);
    widget->invalidate();
    return 0;
}

int widgetSetColor(lua_State* L)
{
    const bool set = given(L, 1);
    const char* text = set ? luaL_checkstring(L, 1) : nullptr;
    CWidgetBase* widget = widgetOf(L);
    if (!widget)
        return 0;
    widget->setColor(set, set ? parseColor(text, false) : 0);
    widget->invalidate();
    return 0;
}

int widgetSetVisible(lua_State* L)
{
    if (lua_gettop(L) < 1)
        return luaL_error(L, "setVisible: Missing parameter");
    CWidgetBase* widget = widgetOf(L);
    if (widget)
        widget->setVisible(lua_toboolean(L, 1) != 0);
    return 0;
}

int widgetIsVisible(lua_State* L)
{
    CWidgetBase* widget = widgetOf(L);
    if (!widget)
        return 0;
    lua_pushboolean(L, widget->isVisible());
    return 1;
}

int widgetBringToFront(lua_State* L)
{
    CWidgetBase* widget = widgetOf(L);
    if (widget && widget->getOwner())
        widget->getOwner()->bringToFront(widget);
    return 0;
}

int widgetSendToBack(lua_State* L)
{
    CWidgetBase* widget = widgetOf(L);
    if (widget && widget->getOwner())
        widget->getOwner()->sendToBack(widget);
    return 0;
}

int widgetSetName(lua_State* L)
{
    const char* name = lua_gettop(L) >= 1 ? luaL_checkstring(L, 1) : "";
    if (CWidgetBase* widget = widgetOf(L))
        widget->setName(name);
    return 0;
}

int widgetGetName(lua_State* L)
{
    CWidgetBase* widget = widgetOf(L);
    if (!widget)
        return 0;
    lua_pushstring(L, widget->getName().c_str());
    return 1;
}

int widgetSetTooltipText(lua_State* L)
{
    const char* text = luaL_checkstring(L, 1);
    if (CWidgetBase* widget = widgetOf(L))
        widget->setTooltipText(text);
    return 0;
}

int widgetGetTooltipText(lua_State* L)
{
    CWidgetBase* widget = widgetOf(L);
    if (!widget)
        return 0;
    lua_pushstring(L, widget->getTooltipText().c_str());
    return 1;
}

CBitmapWidget* bitmapWidgetOf(lua_State* L)
{
    return dynamic_cast<CBitmapWidget*>(widgetOf(L));
}

CTextWidget* textWidgetOf(lua_State* L)
{
    return dynamic_cast<CTextWidget*>(widgetOf(L));
}

int bitmapGetBitmap(lua_State*)
{
    return 0;
}

int bitmapSetBitmap(lua_State* L)
{
    const char* name = given(L, 1) ? luaL_checkstring(L, 1) : nullptr;
    if (CBitmapWidget* widget = bitmapWidgetOf(L))
        widget->setBitmapByName(name);
    return 0;
}

int bitmapGetBitmapName(lua_State* L)
{
    CBitmapWidget* widget = bitmapWidgetOf(L);
    if (!widget)
        return 0;
    lua_pushstring(L, widget->getIconName().c_str());
    return 1;
}

int bitmapSetSize(lua_State* L)
{
    const bool set = given(L, 1);
    int width = 0;
    int height = 0;
    const char* alignment = nullptr;
    if (set)
    {
        width = coordinate(luaL_checknumber(L, 1));
        height = coordinate(luaL_checknumber(L, 2));
        if (lua_type(L, 3) == LUA_TSTRING)
            alignment = lua_tostring(L, 3);
    }
    CBitmapWidget* widget = bitmapWidgetOf(L);
    if (!widget)
        return 0;
    widget->setExplicitSize(set, width, height);
    widget->setCrop(alignment != nullptr, parseWidgetPosition(alignment));
    widget->invalidate();
    return 0;
}

int textSetText(lua_State* L)
{
    const char* text = luaL_checkstring(L, 1);
    if (CTextWidget* widget = textWidgetOf(L))
        widget->setText(text);
    return 0;
}

int textGetText(lua_State* L)
{
    CTextWidget* widget = textWidgetOf(L);
    if (!widget)
        return 0;
    lua_pushstring(L, widget->getText().c_str());
    return 1;
}

int textSetFont(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    if (CTextWidget* widget = textWidgetOf(L))
        widget->setFontByName(name);
    return 0;
}

int textSetMaxWidth(lua_State* L)
{
    const lua_Number width = luaL_checknumber(L, 1);
    if (CTextWidget* widget = textWidgetOf(L))
    {
        widget->setMaxWidth(coordinate(width));
        widget->invalidate();
    }
    return 0;
}

// "destroy" also stands under "__gc": through the weak handle both do nothing once the widget is gone.
const SScriptMethod kWidgetMethods[] = {
    {"__gc", widgetDestroy},
    {"bringToFront", widgetBringToFront},
    {"destroy", widgetDestroy},
    {"getName", widgetGetName},
    {"getOffset", widgetGetOffset},
    {"getPosition", widgetGetPosition},
    {"getSize", widgetGetSize},
    {"getTooltipText", widgetGetTooltipText},
    {"isVisible", widgetIsVisible},
    {"sendToBack", widgetSendToBack},
    {"setColor", widgetSetColor},
    {"setFrame", widgetSetFrame},
    {"setName", widgetSetName},
    {"setPosition", widgetSetPosition},
    {"setRadialPosition", widgetSetRadialPosition},
    {"setTooltipText", widgetSetTooltipText},
    {"setVisible", widgetSetVisible},
};

const SScriptMethod kBitmapWidgetMethods[] = {
    {"getBitmap", bitmapGetBitmap},
    {"getBitmapName", bitmapGetBitmapName},
    {"setBitmap", bitmapSetBitmap},
    {"setSize", bitmapSetSize},
};

const SScriptMethod kTextWidgetMethods[] = {
    {"getText", textGetText},
    {"setFont", textSetFont},
    {"setMaxWidth", textSetMaxWidth},
    {"setText", textSetText},
};

template <size_t N> void addClosures(lua_State* L, int table, int handle, const SScriptMethod (&methods)[N])
{
    for (const SScriptMethod& method : methods)
    {
        lua_pushstring(L, method.name);
        lua_pushvalue(L, handle);
        lua_pushcclosure(L, method.function, 1);
        lua_rawset(L, table);
    }
}

template <size_t N> void removeClosures(lua_State* L, int table, const SScriptMethod (&methods)[N])
{
    for (const SScriptMethod& method : methods)
    {
        lua_pushstring(L, method.name);
        lua_pushnil(L);
        lua_rawset(L, table);
    }
}

// The owner's widget functions; upvalue 1 is the container.
CWidgetContainer* containerOf(lua_State* L)
{
    return static_cast<CWidgetContainer*>(getScriptMethodObject(L));
}

int ownerAddBitmapWidget(lua_State* L)
{
    const char* name = luaL_optstring(L, 1, nullptr);
    CWidgetContainer* container = containerOf(L);
    if (!container)
        return 0;
    CBitmapWidget* widget = container->createBitmapWidget();
    widget->setBitmapByName(name);
    container->ownerRedraw();
    widget->pushScriptObject();
    return 1;
}

int ownerAddTextWidget(lua_State* L)
{
    const char* font = luaL_optstring(L, 1, nullptr);
    const char* text = luaL_optstring(L, 2, nullptr);
    CWidgetContainer* container = containerOf(L);
    if (!container)
        return 0;
    CTextWidget* widget = container->createTextWidget();
    widget->setFontByName(font);
    widget->setText(text);
    container->ownerRedraw();
    widget->pushScriptObject();
    return 1;
}

int ownerFindWidget(lua_State* L)
{
    if (lua_gettop(L) < 1)
        return luaL_error(L, "findWidget: Missing parameter");
    const char* name = luaL_checkstring(L, 1);
    CWidgetContainer* container = containerOf(L);
    CWidgetBase* widget = container ? container->findWidgetByName(name) : nullptr;
    if (widget)
        widget->pushScriptObject();
    else
        lua_pushnil(L);
    return 1;
}

int ownerGetWidgets(lua_State* L)
{
    CWidgetContainer* container = containerOf(L);
    lua_newtable(L);
    if (!container)
        return 1;
    int index = 1;
    for (CWidgetBase* widget : container->widgets())
    {
        widget->pushScriptObject();
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

const SScriptMethod kContainerMethods[] = {
    {"addBitmapWidget", ownerAddBitmapWidget},
    {"addTextWidget", ownerAddTextWidget},
    {"findWidget", ownerFindWidget},
    {"getWidgets", ownerGetWidgets},
};
} // namespace

void CWidgetBase::registerScriptMethods(lua_State* L)
{
    const int table = lua_gettop(L);
    m_handle = static_cast<SWidgetHandle*>(lua_newuserdata(L, sizeof(SWidgetHandle)));
    m_handle->widget = this;
    const int handle = lua_gettop(L);
    addClosures(L, table, handle, kWidgetMethods);
    if (getScriptTypeName() == "bitmapwidget")
        addClosures(L, table, handle, kBitmapWidgetMethods);
    else
        addClosures(L, table, handle, kTextWidgetMethods);
    lua_settop(L, table);
}

void CWidgetBase::unregisterScriptMethods(lua_State* L)
{
    // Functions that scripts kept stop reaching the widget, whoever tears the face down.
    if (m_handle)
        m_handle->widget = nullptr;
    m_handle = nullptr;
    const int table = lua_gettop(L);
    removeClosures(L, table, kWidgetMethods);
    removeClosures(L, table, kBitmapWidgetMethods);
    removeClosures(L, table, kTextWidgetMethods);
}

void CWidgetContainer::registerScriptMethods(lua_State* L)
{
    registerMethodClosures(L, this, kContainerMethods, int(std::size(kContainerMethods)));
}

void CWidgetContainer::unregisterScriptMethods(lua_State* L)
{
    unregisterMethodClosures(L, kContainerMethods, int(std::size(kContainerMethods)));
}
