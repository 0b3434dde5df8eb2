// The script functions of widgets and the widget functions of their owners.
#include "render/Graphics.h"
#include "render/Widget.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <cstring>
#include <iterator>

namespace
{
// The widget behind a function's weak handle, or null once the widget is gone.
CWidgetBase* widgetOf(lua_State* L)
{
    // addClosures stores the handle as upvalue 1 of each widget function, so stack index 1 is
    // already the script's first argument.
    auto* handle = static_cast<SWidgetHandle*>(lua_touserdata(L, lua_upvalueindex(1)));
    return handle ? handle->widget : nullptr;
}

// Widget sizes and offsets from scripts: far beyond any screen, small enough that placing never overflows.
constexpr int kMaxWidgetCoordinate = 1 << 20;

int coordinate(lua_Number value)
{
    // The limit is 1048576 either way. A float holds every whole number up to 16777216 exactly, so
    // the arithmetic in setPlacement and placeRect starts from exact values.
    return clampScriptNumber(value, -kMaxWidgetCoordinate, kMaxWidgetCoordinate);
}

// Tells a value from a request to switch something off: nil, false and a left-out argument are not
// given, while 0 and an empty text are.
bool given(lua_State* L, int index)
{
    return !lua_isnoneornil(L, index) && !(lua_isboolean(L, index) && !lua_toboolean(L, index));
}

int widgetDestroy(lua_State* L)
{
    CWidgetBase* widget = widgetOf(L);
    if (!widget)
        return 0;
    // The owner is asked to redraw while the widget still knows it. Removing before deleting lets
    // widgetsChanged run while the widget is whole; the second removeWidget, from the destructor,
    // then finds nothing and stays silent.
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
    const char* text = nullptr;
    double x = 0;
    double y = 0;
    // Arguments are checked before the widget is looked up, so wrong ones are reported even after
    // the widget has gone. The setters below keep this order.
    if (!checkScriptString(L, 1, text) || !checkScriptNumber(L, 2, x) || !checkScriptNumber(L, 3, y))
        return kScriptFault;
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
    // The longest text, "bottomright", takes 11 characters and a closing zero, so 16 are enough.
    // The vertical word comes first, giving texts such as "topleft" that setPosition accepts
    // again. A radial placement reads back as an empty text with the computed offsets.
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

// The angle counts hundredths of a full turn, not degrees: radius 40 and angle 50 put the widget
// straight below the owner's centre, at offset 0, 40.
int widgetSetRadialPosition(lua_State* L)
{
    double radius = 0;
    double angle = 0;
    if (!checkScriptNumber(L, 1, radius) || !checkScriptNumber(L, 2, angle))
        return kScriptFault;
    CWidgetBase* widget = widgetOf(L);
    if (!widget)
        return 0;
    widget->setPlacement(kWidgetRadial, coordinate(radius), coordinate(angle));
    widget->invalidate();
    return 0;
}

int widgetSetFrame(lua_State* L)
{
    const char* name = nullptr;
    if (!optScriptString(L, 1, "", name))
        return kScriptFault;
    RECT offset;
    // The four sides count only together, as arguments 2 to 5 after the name. With fewer arguments
    // the present offset stays.
    const bool withOffset = scriptArgumentCount(L) > 4;
    if (withOffset)
    {
        // All sides are read before the frame is touched, so a bad one leaves it unchanged. Their
        // order is left, top, right, bottom.
        double sides[4] = {};
        for (int i = 0; i < 4; ++i)
            if (!checkScriptNumber(L, i + 2, sides[i]))
                return kScriptFault;
        offset = {coordinate(sides[0]), coordinate(sides[1]), coordinate(sides[2]), coordinate(sides[3])};
    }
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
    // Nil or false removes the widget's own colour: an icon is then drawn with 0xffffffff and a
    // text in its font's colour. The stored 0 is not used while hasColor is false.
    const bool set = given(L, 1);
    const char* text = nullptr;
    if (set && !checkScriptString(L, 1, text))
        return kScriptFault;
    CWidgetBase* widget = widgetOf(L);
    if (!widget)
        return 0;
    widget->setColor(set, set ? parseColor(text, false) : 0);
    widget->invalidate();
    return 0;
}

int widgetSetVisible(lua_State* L)
{
    // The count is tested because lua_toboolean reads a missing argument as false, so an empty
    // call would hide the widget. A nil that is passed does hide it; 0 is true in Lua and shows
    // it.
    if (scriptArgumentCount(L) < 1)
        return failScriptAt("setVisible: Missing parameter");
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

// A left-out name becomes empty. No redraw follows, since the name is not part of the picture.
int widgetSetName(lua_State* L)
{
    const char* name = "";
    if (scriptArgumentGiven(L, 1) && !checkScriptString(L, 1, name))
        return kScriptFault;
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
    const char* text = nullptr;
    if (!checkScriptString(L, 1, text))
        return kScriptFault;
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

// A null from widgetOf passes through the cast as null, so one test by the caller covers both a
// widget that is gone and one of another type.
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
    const char* name = nullptr;
    if (given(L, 1) && !checkScriptString(L, 1, name))
        return kScriptFault;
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
        double w = 0;
        double h = 0;
        if (!checkScriptNumber(L, 1, w) || !checkScriptNumber(L, 2, h))
            return kScriptFault;
        width = coordinate(w);
        height = coordinate(h);
        // lua_tostring would also turn a number into text, so the type is tested first. Any string
        // switches cropping on; one without a direction word crops around the centre.
        if (lua_type(L, 3) == LUA_TSTRING)
            alignment = lua_tostring(L, 3);
    }
    CBitmapWidget* widget = bitmapWidgetOf(L);
    if (!widget)
        return 0;
    // After size 30, 30 and "right", an icon 50 wide shows its right 30 columns. Without a size
    // both calls reset their settings. Neither redraws, so one invalidate follows both.
    widget->setExplicitSize(set, width, height);
    widget->setCrop(alignment != nullptr, parseWidgetPosition(alignment));
    widget->invalidate();
    return 0;
}

int textSetText(lua_State* L)
{
    const char* text = nullptr;
    if (!checkScriptString(L, 1, text))
        return kScriptFault;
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
    const char* name = nullptr;
    if (!checkScriptString(L, 1, name))
        return kScriptFault;
    if (CTextWidget* widget = textWidgetOf(L))
        widget->setFontByName(name);
    return 0;
}

int textSetMaxWidth(lua_State* L)
{
    double width = 0;
    if (!checkScriptNumber(L, 1, width))
        return kScriptFault;
    if (CTextWidget* widget = textWidgetOf(L))
    {
        // A width of 0 or less removes the limit. The setter only stores it, so the redraw has to
        // be asked for here.
        widget->setMaxWidth(coordinate(width));
        widget->invalidate();
    }
    return 0;
}

// "destroy" also stands under "__gc": through the weak handle both do nothing once the widget is gone.
const SScriptMethod kWidgetFunctions[] = {
    {"__gc", scriptEntry<widgetDestroy>},
    {"bringToFront", scriptEntry<widgetBringToFront>},
    {"destroy", scriptEntry<widgetDestroy>},
    {"getName", scriptEntry<widgetGetName>},
    {"getOffset", scriptEntry<widgetGetOffset>},
    {"getPosition", scriptEntry<widgetGetPosition>},
    {"getSize", scriptEntry<widgetGetSize>},
    {"getTooltipText", scriptEntry<widgetGetTooltipText>},
    {"isVisible", scriptEntry<widgetIsVisible>},
    {"sendToBack", scriptEntry<widgetSendToBack>},
    {"setColor", scriptEntry<widgetSetColor>},
    {"setFrame", scriptEntry<widgetSetFrame>},
    {"setName", scriptEntry<widgetSetName>},
    {"setPosition", scriptEntry<widgetSetPosition>},
    {"setRadialPosition", scriptEntry<widgetSetRadialPosition>},
    {"setTooltipText", scriptEntry<widgetSetTooltipText>},
    {"setVisible", scriptEntry<widgetSetVisible>},
};

// These go into the same table after kWidgetFunctions, so a name used in both lists would replace
// the general function.
const SScriptMethod kBitmapWidgetFunctions[] = {
    {"getBitmap", scriptEntry<bitmapGetBitmap>},
    {"getBitmapName", scriptEntry<bitmapGetBitmapName>},
    {"setBitmap", scriptEntry<bitmapSetBitmap>},
    {"setSize", scriptEntry<bitmapSetSize>},
};

const SScriptMethod kTextWidgetFunctions[] = {
    {"getText", scriptEntry<textGetText>},
    {"setFont", scriptEntry<textSetFont>},
    {"setMaxWidth", scriptEntry<textSetMaxWidth>},
    {"setText", scriptEntry<textSetText>},
};

// Both indexes must be absolute, because the pushes shift relative ones. Each round leaves the
// stack as it was: the closure takes the handle as its upvalue, and lua_rawset pops name and
// closure. The closures share one handle, so clearing it once cuts them all off, and any one of
// them keeps the block from being collected.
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

// Setting a key to nil deletes it, and a key that is not there does no harm, so a list may be
// removed that was never added.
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
    const char* name = nullptr;
    if (!optScriptString(L, 1, nullptr, name))
        return kScriptFault;
    CWidgetContainer* container = containerOf(L);
    if (!container)
        return 0;
    // The constructor has already listed the widget in the container, which goes on owning it; the
    // script gets only its face. A null name makes a widget without an icon, to be set later.
    CBitmapWidget* widget = container->createBitmapWidget();
    widget->setBitmapByName(name);
    container->ownerRedraw();
    widget->pushScriptObject();
    return 1;
}

int ownerAddTextWidget(lua_State* L)
{
    const char* font = nullptr;
    const char* text = nullptr;
    if (!optScriptString(L, 1, nullptr, font) || !optScriptString(L, 2, nullptr, text))
        return kScriptFault;
    CWidgetContainer* container = containerOf(L);
    if (!container)
        return 0;
    CTextWidget* widget = container->createTextWidget();
    // Without a font name the widget has no font and draws no text until setFont gives it one, but
    // its text is kept.
    widget->setFontByName(font);
    widget->setText(text);
    container->ownerRedraw();
    widget->pushScriptObject();
    return 1;
}

int ownerFindWidget(lua_State* L)
{
    if (scriptArgumentCount(L) < 1)
        return failScriptAt("findWidget: Missing parameter");
    const char* name = nullptr;
    if (!checkScriptString(L, 1, name))
        return kScriptFault;
    CWidgetContainer* container = containerOf(L);
    // Nil in the script stands both for a name that no widget has and for a missing container.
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
    // Made before the test, so that a script can loop over the result even without a container.
    lua_newtable(L);
    if (!container)
        return 1;
    int index = 1;
    for (CWidgetBase* widget : container->widgets())
    {
        // Lua lists start at 1, and the order is the drawing order, back to front. The table lies
        // at -2, below the face just pushed, which lua_rawseti pops.
        widget->pushScriptObject();
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

const SScriptMethod kOwnerFunctions[] = {
    {"addBitmapWidget", scriptEntry<ownerAddBitmapWidget>},
    {"addTextWidget", scriptEntry<ownerAddTextWidget>},
    {"findWidget", scriptEntry<ownerFindWidget>},
    {"getWidgets", scriptEntry<ownerGetWidgets>},
};
} // namespace

// Expects the method table on top of the stack and leaves it there. The handle is a Lua block,
// freed by the collector and not by the widget: the closures in the table keep it alive, and until
// they exist the stack does.
void CWidgetBase::registerScriptMethods(lua_State* L)
{
    const int table = lua_gettop(L);
    m_handle = static_cast<SWidgetHandle*>(lua_newuserdata(L, sizeof(SWidgetHandle)));
    m_handle->widget = this;
    const int handle = lua_gettop(L);
    addClosures(L, table, handle, kWidgetFunctions);
    // Any type name other than "bitmapwidget" gets the text functions, so a further widget type
    // needs its own branch here.
    if (getScriptTypeName() == "bitmapwidget")
        addClosures(L, table, handle, kBitmapWidgetFunctions);
    else
        addClosures(L, table, handle, kTextWidgetFunctions);
    lua_settop(L, table);
}

void CWidgetBase::unregisterScriptMethods(lua_State* L)
{
    // Functions that scripts kept stop reaching the widget, whoever tears the face down.
    if (m_handle)
        m_handle->widget = nullptr;
    // Once no closure refers to the block the collector may free it, so the pointer must not
    // outlive this call.
    m_handle = nullptr;
    const int table = lua_gettop(L);
    // The lists of both widget types are removed without a test of the type, as missing names do
    // no harm.
    removeClosures(L, table, kWidgetFunctions);
    removeClosures(L, table, kBitmapWidgetFunctions);
    removeClosures(L, table, kTextWidgetFunctions);
}

void CWidgetContainer::registerScriptMethods(lua_State* L)
{
    registerMethodClosures(L, this, kOwnerFunctions, int(std::size(kOwnerFunctions)));
}

void CWidgetContainer::unregisterScriptMethods(lua_State* L)
{
    unregisterMethodClosures(L, kOwnerFunctions, int(std::size(kOwnerFunctions)));
}
