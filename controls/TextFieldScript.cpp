// The text field's definition attributes and the script methods every text field offers.
#include "controls/TextField.h"

#include "render/Graphics.h"
#include "script/ScriptBase.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace
{
// The methods carry their control's handle as the first upvalue. The result is null when there is
// no handle, when its control is gone or when the control is no text field.
ITextField* fieldOf(lua_State* L)
{
    auto* handle = static_cast<SControlHandle*>(lua_touserdata(L, lua_upvalueindex(1)));
    return handle ? dynamic_cast<ITextField*>(handle->control) : nullptr;
}

// A script position (1-based; 0 counts as 1) as a text index.
unsigned scriptPosition(double value)
{
    // Written as a negation so that NaN lands here too; a plain "value < 1.0" would let it through
    // to the cast.
    if (!(value >= 1.0))
        return 0;
    // The cast is undefined beyond the range of unsigned, so large positions are capped first. A
    // fraction is dropped: 3.7 becomes index 2.
    return value >= 4294967295.0 ? 0xffffffffu : unsigned(value) - 1;
}

// The number argument at the top of the stack (the last one).
bool readLastNumber(lua_State* L, double& out)
{
    return checkScriptNumber(L, lastScriptArgument(L), out);
}

// The length is passed along, so a zero byte inside the text does not cut it short.
int fieldGetValue(lua_State* L, ITextField& f)
{
    const std::string text = f.getText(true);
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int fieldIsEmpty(lua_State* L, ITextField& f)
{
    lua_pushboolean(L, f.isEmpty());
    return 1;
}

// Reads the last argument, whatever comes before it. The field stays untouched when that is not a
// number.
int fieldSetCursorPosition(lua_State* L, ITextField& f)
{
    double position = 0;
    if (!readLastNumber(L, position))
        return kScriptFault;
    f.setCursorPosition(scriptPosition(position), false);
    f.redraw();
    return 0;
}

int fieldGetCursorPosition(lua_State* L, ITextField& f)
{
    // The way back from an index to a script position: index 0 is reported as 1.
    lua_pushnumber(L, double(f.getCursorPosition()) + 1);
    return 1;
}

int fieldSetSelectionPosition(lua_State* L, ITextField& f)
{
    double position = 0;
    if (!readLastNumber(L, position))
        return kScriptFault;
    // Below 1 the selection is dropped instead of being moved to the start, unlike the cursor
    // position, where 0 counts as 1. NaN fails this test as well and also collapses the selection.
    if (position >= 1.0)
        f.setSelectionPosition(scriptPosition(position));
    else
        f.collapseSelection();
    f.redraw();
    return 0;
}

int fieldGetSelectionPosition(lua_State* L, ITextField& f)
{
    lua_pushnumber(L, double(f.getSelectionPosition()) + 1);
    return 1;
}

// Takes x and y as the first two arguments, relative to the field, and answers with a 1-based
// position.
int fieldGetIndexAt(lua_State* L, ITextField& f)
{
    double x = 0;
    double y = 0;
    if (!checkScriptNumber(L, 1, x) || !checkScriptNumber(L, 2, y))
        return kScriptFault;
    // Clamped before the cast, as a double outside the range of int has no defined conversion.
    const int ix = int(clampScriptNumber(x, -kMaxControlCoordinate, kMaxControlCoordinate));
    const int iy = int(clampScriptNumber(y, -kMaxControlCoordinate, kMaxControlCoordinate));
    lua_pushnumber(L, double(f.getIndexAt(ix, iy)) + 1);
    return 1;
}

int fieldGetFont(lua_State* L, ITextField& f)
{
    lua_pushstring(L, f.getFontName().c_str());
    return 1;
}

int fieldSetFont(lua_State* L, ITextField& f)
{
    const char* name = nullptr;
    if (!checkScriptString(L, lastScriptArgument(L), name))
        return kScriptFault;
    f.setFontName(name);
    f.redraw();
    return 0;
}

int fieldSetColor(lua_State* L, ITextField& f)
{
    // A nil gives up the field's own color, after which drawText takes the font's. It has to be
    // passed: without any argument lua_isnil is false and the string check below runs.
    if (lua_isnil(L, 1))
        f.setColor(false, 0);
    else
    {
        const char* text = nullptr;
        if (!checkScriptString(L, 1, text))
            return kScriptFault;
        f.setColor(true, parseColor(text, false));
    }
    f.redraw();
    return 0;
}

// setUnderline and setLine: no arguments turn it off; else the truth of the first, and an offset.
template <bool Underline> int fieldSetLine(lua_State* L, ITextField& f)
{
    bool on = false;
    int offset = 0;
    // Whether an offset was given is remembered separately, because 0 is a valid offset. The
    // setters get a null pointer when there was none.
    const bool hasOffset = scriptArgumentGiven(L, 2);
    if (scriptArgumentGiven(L, 1))
        on = lua_toboolean(L, 1) != 0;
    // Checked before either setter runs, so a bad offset leaves the line's state as it was.
    if (hasOffset)
    {
        double value = 0;
        if (!checkScriptNumber(L, 2, value))
            return kScriptFault;
        offset = int(clampScriptNumber(value, -kMaxControlCoordinate, kMaxControlCoordinate));
    }
    if (Underline)
        f.setUnderline(on, hasOffset ? &offset : nullptr);
    else
        f.setRuledLines(on, hasOffset ? &offset : nullptr);
    f.invalidateWindow();
    return 0;
}

int fieldHasFocus(lua_State* L, ITextField& f)
{
    lua_pushboolean(L, f.hasFocus());
    return 1;
}

// A read-only field ignores the call. No argument or a true one takes the focus; false or nil
// hands it to the chat entry box, even if this field did not have it.
int fieldSetFocus(lua_State* L, ITextField& f)
{
    if (f.isReadOnly(false))
        return 0;
    if (scriptArgumentCount(L) < 1 || lua_toboolean(L, 1))
        f.setFocus();
    else
        focusChatEntryBox();
    return 0;
}

// Makes a plain Lua function out of a body that expects a field. When the field is gone the call
// does nothing and returns no values, so the bodies need no null check.
template <int (*Body)(lua_State*, ITextField&)> int fieldMethod(lua_State* L)
{
    ITextField* field = fieldOf(L);
    return field ? Body(L, *field) : 0;
}

// In the order in which they are added.
const SScriptMethod kTextFieldFunctions[] = {
    {"getValue", scriptEntry<fieldMethod<fieldGetValue>>},
    {"isEmpty", scriptEntry<fieldMethod<fieldIsEmpty>>},
    {"setCursorPosition", scriptEntry<fieldMethod<fieldSetCursorPosition>>},
    {"getCursorPosition", scriptEntry<fieldMethod<fieldGetCursorPosition>>},
    {"setSelectionPosition", scriptEntry<fieldMethod<fieldSetSelectionPosition>>},
    {"getSelectionPosition", scriptEntry<fieldMethod<fieldGetSelectionPosition>>},
    {"getIndexAt", scriptEntry<fieldMethod<fieldGetIndexAt>>},
    {"getFont", scriptEntry<fieldMethod<fieldGetFont>>},
    {"setFont", scriptEntry<fieldMethod<fieldSetFont>>},
    {"setColor", scriptEntry<fieldMethod<fieldSetColor>>},
    {"setUnderline", scriptEntry<fieldMethod<fieldSetLine<true>>>},
    {"setLine", scriptEntry<fieldMethod<fieldSetLine<false>>>},
    {"hasFocus", scriptEntry<fieldMethod<fieldHasFocus>>},
    {"setFocus", scriptEntry<fieldMethod<fieldSetFocus>>},
};

// "on" in the "default" attribute, and the element's text as an integer.
void readLineElement(CDataNode& definition, const char* name, bool& on, int& offset)
{
    CDataNodePtr element = definition.getChild(name);
    if (!element)
        return;
    const char* state = element->getAttribute("default");
    // Switches on but not off: another value, or a missing attribute, leaves the flag as the
    // caller had it.
    if (state && std::strcmp(state, "on") == 0)
        on = true;
    // An element without text keeps the old offset, while text that does not start with a number
    // gives 0.
    if (const char* text = element->getText())
        offset = std::atoi(text);
}
} // namespace

// Reads the text settings of a definition. Absent elements leave the members at their present
// values.
void ITextField::parseTextAttributes(CDataNode& definition)
{
    // Scratch space for sscanf; m_lineSpacing is assigned after a successful read, so unreadable
    // text keeps the old spacing.
    unsigned spacing = 0;
    if (CDataNodePtr multiline = definition.getChild("multiline"))
    {
        const char* text = multiline->getChildTextOrAttribute("spacing");
        if (text && std::sscanf(text, "%u", &spacing) == 1)
            m_lineSpacing = spacing;
    }
    // Read after the "multiline" element, so it wins when both name a spacing.
    if (const char* text = definition.getChildText("multilinespacing"))
        if (std::sscanf(text, "%u", &spacing) == 1)
            m_lineSpacing = spacing;
    // A spacing beyond any sensible line height would overflow the line arithmetic.
    m_lineSpacing = std::min(m_lineSpacing, unsigned(kMaxControlCoordinate));
    // For "center" and "password" the element's presence is enough; its content is not looked at.
    if (definition.getChild("center"))
        m_centered = true;
    if (definition.getChild("password"))
        m_hidden = true;
    if (CDataNodePtr font = definition.getChild("font"))
    {
        const char* name = font->getTextOrAttribute("name");
        setFontName(name ? name : "");
    }
    if (CDataNodePtr color = definition.getChild("color"))
    {
        // The element alone makes the field use its own color over the font's, even when it has no
        // text.
        const char* text = color->getText();
        m_hasColor = true;
        m_color = parseColor(text ? text : "", false);
    }
    if (CDataNodePtr selection = definition.getChild("selectioncolor"))
    {
        const char* text = selection->getTextOrAttribute("value");
        // drawText hands this color to fillClipped without toAbgr, so it has to be in the byte
        // order of the shape functions, unlike m_color.
        m_selectionColor = parseColor(text ? text : "", true);
    }
    readLineElement(definition, "underlineoffset", m_underline, m_underlineOffset);
    readLineElement(definition, "lineoffset", m_ruledLines, m_ruledLineOffset);
}

// The count is taken from the table itself, so a new row needs no change here. The table is
// static, and callers may keep the pointer.
const SScriptMethod* ITextField::textFieldScriptMethods(int& count)
{
    count = int(std::size(kTextFieldFunctions));
    return kTextFieldFunctions;
}

// The base class's methods go in first, then the text field's.
void ITextField::registerScriptMethods(lua_State* L)
{
    CWindowControl::registerScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = textFieldScriptMethods(count);
    addScriptMethods(L, methods, count);
}

// Walks the same table as the registration, so that what was added is also removed; the two
// functions must stay in step.
void ITextField::unregisterScriptMethods(lua_State* L)
{
    CWindowControl::unregisterScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = textFieldScriptMethods(count);
    removeScriptMethods(L, methods, count);
}
