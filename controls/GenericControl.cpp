/*
 * Draws an optional tinted icon between the control's frames and its widgets, and lets scripts
 * change the icon and its colour. The control keeps the icon's name, not the bitmap, and findIcon
 * resolves it again for drawing and for hasIcon. The script functions change the state through the
 * setters and then invalidate the window themselves, since the setters do not.
 */
#include "controls/GenericControl.h"

#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "script/ScriptBinding.h"
#include "windows/ControlFactorySeam.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <iterator>

namespace
{
// A string or number argument's text, cut at a zero byte.
std::string argumentText(lua_State* L, int index)
{
    // For a number, lua_tostring also turns the stack slot itself into a string; for other types
    // that are not strings it gives null.
    const char* text = lua_tostring(L, index);
    return text ? std::string(text) : std::string();
}

bool isTextArgument(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    return type == LUA_TSTRING || type == LUA_TNUMBER;
}

// An argument that is neither string nor number takes the clearing path. The second argument is
// the keep flag and counts as false when left out.
int genericSetIcon(lua_State* L, CGenericControl& c)
{
    if (isTextArgument(L, 1))
        c.setIcon(argumentText(L, 1), scriptArgumentGiven(L, 2) && lua_toboolean(L, 2));
    else
        c.setIcon("", false);
    c.invalidateWindow();
    return 0;
}

int genericHasIcon(lua_State* L, CGenericControl& c)
{
    lua_pushboolean(L, c.hasIcon());
    return 1;
}

int genericSetColor(lua_State* L, CGenericControl& c)
{
    // Nil brings back opaque white. A missing argument is not nil to Lua and goes on to the string
    // check, which can end the call before the colour changes.
    if (lua_isnil(L, 1))
        c.setIconColor(0xffffffff);
    else
    {
        const char* text = nullptr;
        if (!checkScriptString(L, 1, text))
            return kScriptFault;
        c.setIconColor(parseColor(text, false));
    }
    c.invalidateWindow();
    return 0;
}

const SScriptMethod kGenericFunctions[] = {
    {"setIcon", scriptEntry<controlFunction<CGenericControl, genericSetIcon>>},
    {"hasIcon", scriptEntry<controlFunction<CGenericControl, genericHasIcon>>},
    {"setColor", scriptEntry<controlFunction<CGenericControl, genericSetColor>>},
};
} // namespace

CGenericControl::CGenericControl(CWindowInstance* window) : CWindowControl(window) {}

CGenericControl::~CGenericControl()
{
    // Done in this destructor's body, while the members of this class still exist.
    releaseScriptObject();
}

CWindowControl* CGenericControl::create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                        int version)
{
    return createParsedControl<CGenericControl>(window, element, node, version);
}

// Only an unreadable name fails the parse. An unknown icon is logged but its name is kept, so it
// is drawn once an icon of that name is registered.
int CGenericControl::parseDefinition(CDataNode& definition, CDataBaseNode* node, int version)
{
    if (!readName(definition, node))
        return -1;
    parseCommonAttributes(definition, version);
    if (CDataNodePtr icon = definition.getChild("icon"))
    {
        const char* name = icon->getTextOrAttribute("name");
        if (name)
        {
            m_hasIcon = true;
            m_iconName = name;
            if (!m_iconName.empty() && !findIcon())
                logDefinitionError("genericcontrol: Could not find icon (" + m_iconName + ")");
        }
    }
    if (const char* colour = definition.getChildText("iconcolor"))
        m_iconColor = parseColor(colour, false);
    return 0;
}

void CGenericControl::draw(CGraphics& graphics, const RECT* clip)
{
    drawFrames(graphics, clip);
    RECT desktop;
    getControlRectOnDesktop(desktop);
    if (CBitmap* icon = findIcon())
    {
        float scale = 1;
        int dx = 0;
        int dy = 0;
        // The fit yields one scale for both directions and the offsets of the icon inside the
        // control.
        icon->fitScaleAndOffset(rectWidth(m_rect), rectHeight(m_rect), scale, dx, dy);
        graphics.drawBitmapScaled(icon, desktop.left + dx, desktop.top + dy, scale, m_iconColor, clip);
    }
    drawWidgets(graphics, desktop, clip);
}

void CGenericControl::setIcon(const std::string& name, bool keep)
{
    if (keep || gResourceTable.findIcon(name))
    {
        m_hasIcon = true;
        m_iconName = name;
        return;
    }
    // Identities' portrait icons appear once their portraits arrive: asking for one early is no fault.
    if (!name.empty() && name.rfind("portrait_", 0) != 0)
        logDefinitionError("setIcon: Could not find icon (" + name + ")");
    m_hasIcon = false;
    m_iconName.clear();
}

CBitmap* CGenericControl::findIcon() const
{
    return m_hasIcon ? gResourceTable.findIcon(m_iconName) : nullptr;
}

// A kept name without a registered icon gives false here, although m_hasIcon is set.
bool CGenericControl::hasIcon() const
{
    return findIcon() != nullptr;
}

void CGenericControl::setIconColor(uint32_t argb)
{
    m_iconColor = argb;
}

void CGenericControl::registerScriptMethods(lua_State* L)
{
    CWindowControl::registerScriptMethods(L);
    // The same table serves here and in unregisterScriptMethods, so a function added to it is also
    // removed again.
    addScriptMethods(L, kGenericFunctions, int(std::size(kGenericFunctions)));
}

void CGenericControl::unregisterScriptMethods(lua_State* L)
{
    CWindowControl::unregisterScriptMethods(L);
    removeScriptMethods(L, kGenericFunctions, int(std::size(kGenericFunctions)));
}
