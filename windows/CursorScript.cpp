// The cursor's drag label and its script package "Input".
#include "platform/Messages.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/MouseTargetHost.h"

#include <lua.hpp>

namespace
{
CMouseCursor* cursorOf(lua_State* L)
{
    return static_cast<CMouseCursor*>(getScriptMethodObject(L));
}

// Gives the script the dragged data's object, or nil when there is no drag or its type is "none".
int inputGetDragData(lua_State* L)
{
    CMouseCursor* cursor = cursorOf(L);
    IDragDropData* data = cursor ? cursor->getDragData() : nullptr;
    if (!data || data->isType("none"))
    {
        lua_pushnil(L);
        return 1;
    }
    // A count below 1 means no object was pushed, so nil takes its place and the one promised
    // result is there.
    if (data->pushScriptObject(L) < 1)
        lua_pushnil(L);
    return 1;
}

int inputGetMousePosition(lua_State* L)
{
    CMouseCursor* cursor = cursorOf(L);
    // Without a cursor the script gets no values at all, not a pair of nils.
    if (!cursor)
        return 0;
    const UiPoint position = cursor->getPosition();
    lua_pushnumber(L, position.x);
    lua_pushnumber(L, position.y);
    return 2;
}

// 1 the right button, 2 the middle one, 3 the left one (buttons are never swapped here).
int inputGetMouseButtonState(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TNUMBER)
        return failScriptAt("getMouseButtonState: Invalid parameter");
    // Numbers outside 1 to 3 leave key at 0, so 7 answers false without the host being asked for a
    // key.
    const int button = clampScriptNumber(lua_tonumber(L, 1), 0, 8);
    uint32_t key = 0;
    if (button == 1)
        key = qmplat::kVkRButton;
    else if (button == 2)
        key = qmplat::kVkMButton;
    else if (button == 3)
        key = qmplat::kVkLButton;
    lua_pushboolean(L, key != 0 && hostKeyDown(key));
    return 1;
}

int inputIsShiftPressed(lua_State* L)
{
    lua_pushboolean(L, hostKeyDown(qmplat::kVkShift));
    return 1;
}

int inputIsControlPressed(lua_State* L)
{
    lua_pushboolean(L, hostKeyDown(qmplat::kVkControl));
    return 1;
}

int inputIsAltPressed(lua_State* L)
{
    lua_pushboolean(L, hostKeyDown(qmplat::kVkMenu));
    return 1;
}

// Registering and unregistering both walk this table, so a function added here is also removed
// again. The count below follows from the array's size.
const SScriptMethod kInputFunctions[] = {
    {"getDragData", scriptEntry<inputGetDragData>},
    {"getMousePosition", scriptEntry<inputGetMousePosition>},
    {"getMouseButtonState", scriptEntry<inputGetMouseButtonState>},
    {"isShiftPressed", scriptEntry<inputIsShiftPressed>},
    {"isControlPressed", scriptEntry<inputIsControlPressed>},
    {"isAltPressed", scriptEntry<inputIsAltPressed>},
};
constexpr int kInputFunctionCount = int(sizeof(kInputFunctions) / sizeof(kInputFunctions[0]));
} // namespace

void CMouseCursor::registerScriptMethods(lua_State* L)
{
    registerMethodClosures(L, this, kInputFunctions, kInputFunctionCount);
}

void CMouseCursor::unregisterScriptMethods(lua_State* L)
{
    unregisterMethodClosures(L, kInputFunctions, kInputFunctionCount);
}

void CMouseCursor::declareScriptEvents()
{
    declareEvent("onControl");
    declareEvent("onShift");
    declareEvent("onAlt");
}

// Does nothing for keys other than Control, Shift and Alt, without a Lua state, or when the cursor
// has no script object yet. It does not create the object itself, so publishScriptPackage has to
// run first for handlers to be reached.
void CMouseCursor::fireModifierEvent(int virtualKey, bool pressed)
{
    const char* event = nullptr;
    if (virtualKey == int(qmplat::kVkControl))
        event = "onControl";
    else if (virtualKey == int(qmplat::kVkShift))
        event = "onShift";
    else if (virtualKey == int(qmplat::kVkMenu))
        event = "onAlt";
    lua_State* L = gScriptState;
    if (!event || !L || !pushExistingScriptObject())
        return;
    // The copy of the object is the event's first argument and the pressed flag its second, hence
    // the count of 2.
    lua_pushvalue(L, -1);
    lua_pushboolean(L, pressed);
    fireEvent(L, event, 2);
    // Takes off the three values pushed above: the object, its copy and the flag. The early return
    // pops nothing.
    lua_pop(L, 3);
}

void CMouseCursor::publishScriptPackage()
{
    lua_State* L = gScriptState;
    if (!L)
        return;
    createScriptObject();
    registerScriptPackage("Input");
    lua_pop(L, 1);
}

void CMouseCursor::shutdownScript()
{
    // The drag data goes before the cursor's script object. Unlike clearDragData, this touches
    // neither the label area nor the cursor shape and asks for no repaint.
    m_dragData.reset();
    destroyScriptObject();
}

// Ten characters pass unchanged, so a cut text is never longer than the shortest text that gets
// cut: the 11 of "Longsword+1" become "Longswor...", also 11. Lengths are counted in bytes.
std::string CMouseCursor::cutDragLabel(const std::string& text)
{
    return text.size() > 10 ? text.substr(0, 8) + "..." : text;
}

// The icon comes first, then text when there is no token prototype, then the token's picture.
// drawDragLabel chooses in the same order, and the two must stay alike or the invalidated area
// will not match what is drawn. Dice are not handled here; updateDragLabelArea sorts them out
// before calling.
RECT CMouseCursor::measureDragLabel() const
{
    if (!m_dragData || m_dragData->isType("none"))
        return {};
    int width = 0;
    int height = 0;
    if (const CBitmap* icon = m_dragData->getIconBitmap())
    {
        width = icon->getWidth();
        height = icon->getHeight();
    }
    else if (!m_dragData->hasTokenPrototype())
    {
        // Without the font no text can be drawn either, so the area stays empty.
        CTextState* font = gResourceTable.findFont("draglabel");
        if (!font)
            return {};
        font->measureText(cutDragLabel(m_dragData->getDisplayText()), width, height);
    }
    else if (!m_dragData->getTokenPictureSize(width, height))
    {
        return {};
    }
    // The right and bottom edges are built from left and top, so an odd size keeps its full
    // extent: width 33 at x 100 spans 84 to 117.
    const int left = m_position.x - width / 2;
    const int top = m_position.y - height / 2;
    return RECT{left, top, left + width, top + height};
}

void CMouseCursor::drawDragLabel(CGraphics& graphics)
{
    if (!m_dragData || m_dragData->isType("none"))
        return;
    // As in setPosition, the type is reset before the data is asked what it holds. Dice then
    // return early because they are shown in the tray.
    m_dragData->resetType();
    if (m_dragData->hasDice())
        return;
    if (const CBitmap* icon = m_dragData->getIconBitmap())
    {
        graphics.drawBitmap(icon, m_position.x - icon->getWidth() / 2, m_position.y - icon->getHeight() / 2,
                            0xffffffff);
        return;
    }
    if (!m_dragData->hasTokenPrototype())
    {
        CTextState* font = gResourceTable.findFont("draglabel");
        if (!font)
            return;
        const std::string text = cutDragLabel(m_dragData->getDisplayText());
        // The caller's font is saved here and restored by popFont, so what is drawn after the
        // label keeps its own font. The early return for a missing font comes before the push,
        // which keeps the two calls paired.
        graphics.pushFont();
        graphics.setFont(font);
        int width = 0;
        int height = 0;
        graphics.measureText(text, width, height);
        graphics.drawTextFontColor(m_position.x - width / 2, m_position.y - height / 2, text);
        graphics.popFont();
        return;
    }
    // The token picture gets the cursor position itself, while the icon and text above are shifted
    // by half their size first.
    m_dragData->drawTokenPicture(graphics, m_position.x, m_position.y);
}
