/*
 * Turns die definition elements into shapes in the asset manager and lets a shape's script change
 * a roll. parseDieDefinition builds a shape, gives it a model, an icon name and either a menu icon
 * or a desktop position, loads its scripts and registers it. A built-in shape has two sources for
 * its screen position: the written one, resolved against the client area, or a die in the tray
 * while linked. Neither takes effect until enableDesktopPosition has been called.
 */
#include "content/DieShape.h"

#include "base/Log.h"
#include "content/AssetManager.h"
#include "content/DieTrayLocator.h"
#include "io/DataNode.h"
#include "script/ScriptEngine.h"
#include "windows/MouseTargetHost.h"

#include <lua.hpp>

#include <cmath>
#include <cstdio>

namespace
{
std::string text(const char* s)
{
    return s ? s : "";
}

// "x,y" as two 32-bit values (a written -30 wraps to the same int32); both 0 unless both read.
UiPoint readPosition(const char* s)
{
    unsigned x = 0, y = 0;
    if (s == nullptr || std::sscanf(s, "%u,%u", &x, &y) != 2)
        return UiPoint{};
    return UiPoint{static_cast<int>(x), static_cast<int>(y)};
}
} // namespace

CDieShape::CDieShape() : CScriptBase("customdie")
{
    setScriptOwner(this);
}

CDieShape::~CDieShape()
{
    destroyScriptObject();
}

void CDieShape::registerScriptMethods(lua_State*) {}

void CDieShape::unregisterScriptMethods(lua_State*) {}

void CDieShape::parseDieDefinition(CDataNode& element, const std::string& file, bool custom)
{
    const std::string prefix = custom ? "customdie:" : "die:";
    const char* nameText = element.getAttribute("name");
    if (nameText == nullptr)
    {
        logMessage(prefix + " Must have a name attribute. File (" + file + ")", kLogRuleset, kLogWarning);
        return;
    }
    const std::string name = nameText;
    // A merge attribute of whatever value ends here without defining a shape: "delete" registers
    // null under the name, and the other cases are logged and skipped.
    if (const char* merge = element.getAttribute("merge"))
    {
        if (std::string(merge) != "delete")
            logMessage(prefix + " Defined with unrecognized merge attribute value (" + merge +
                           "). Skipped. File (" + file + ")",
                       kLogRuleset, kLogError);
        else if (CDieShape* found = gAssetManager.findDieShape(name);
                 found == nullptr || found->m_name != name)
            logMessage(prefix + " Defined with a merge attribute, but the name attribute (" + name +
                           ") does not match an existing die. Skipped. File (" + file + ")",
                       kLogRuleset, kLogError);
        else
            gAssetManager.registerDieShape(name, nullptr);
        return;
    }

    auto shape = std::make_shared<CDieShape>();
    shape->m_name = name;
    const char* model = element.getChildText("model");
    shape->m_model = static_cast<EDieType>(dieTypeIndex(model ? model : name));
    // An icon of its own wins; otherwise the icon name is copied from the model's shape as
    // registered now, so that shape has to be defined earlier.
    if (const char* icon = element.getChildText("icon"))
        shape->m_iconName = icon;
    else if (model != nullptr)
    {
        if (CDieShape* modelShape = gAssetManager.findDieShape(model))
            shape->m_iconName = modelShape->m_iconName;
    }
    if (custom)
    {
        shape->m_custom = true;
        shape->m_menuIconName = text(element.getChildText("menuicon"));
    }
    else if (CDataNodePtr position = element.getChild("position"))
    {
        const char* written = position->getText();
        if (written == nullptr || *written == '\0')
            written = position->getAttribute("point");
        shape->m_position = readPosition(written);
        shape->updateScreenPosition();
    }
    if (CDataNodePtr script = element.getChild("script"))
    {
        shape->m_hasScript = true;
        if (lua_State* L = gScriptState)
        {
            // Restoring this top drops whatever the calls below left on the Lua stack, on either
            // outcome of the table check.
            const int top = lua_gettop(L);
            shape->createScriptObject();
            shape->pushMethodTable();
            if (lua_istable(L, -1))
                loadNodeScripts(L, script.get(), name.c_str());
            lua_settop(L, top);
        }
    }
    gAssetManager.registerDieShape(name, std::move(shape));
}

CBitmap* CDieShape::getIcon()
{
    if (!m_iconLooked)
    {
        // Set before the lookup, so a null result is remembered too and not searched for again.
        m_iconLooked = true;
        m_icon = gAssetManager.findIcon(m_iconName);
    }
    return m_icon;
}

void CDieShape::enableDesktopPosition()
{
    m_positionEnabled = true;
    updateScreenPosition();
}

void CDieShape::updateScreenPosition()
{
    if (m_linked || m_custom || !m_positionEnabled)
        return;
    RECT client;
    if (!getUiClientRect(client))
        return;
    // With a client area 1920 wide, a written x of -30 becomes 1890, while 40 stays 40.
    m_screenPosition = m_position;
    if (m_screenPosition.x < 0)
        m_screenPosition.x += rectWidth(client);
    if (m_screenPosition.y < 0)
        m_screenPosition.y += rectHeight(client);
}

void CDieShape::linkToTrayDie(bool on)
{
    if (m_custom || !m_positionEnabled)
        return;
    if (!on)
    {
        // Cleared first because updateScreenPosition returns early while the shape is linked.
        m_linked = false;
        updateScreenPosition();
        return;
    }
    UiPoint point;
    // The point is taken once per call, so following a moving die needs repeated calls. Without a
    // locator or a matching die, link and position stay as they were.
    if (dieTrayLocatorSeam().get() &&
        dieTrayLocatorSeam()->trayDieScreenPoint(static_cast<EDieType>(dieTypeIndex(m_name)), point))
    {
        m_linked = true;
        m_screenPosition = point;
    }
}

int CDieShape::applyOnValue(int result)
{
    lua_State* L = gScriptState;
    if (!m_hasScript || L == nullptr || !lua_checkstack(L, 8))
        return result;
    const int top = lua_gettop(L);
    pushMethodTable();
    if (lua_istable(L, -1))
    {
        lua_getfield(L, -1, "onValue");
        if (lua_isfunction(L, -1))
        {
            lua_pushnumber(L, result);
            // The type check refuses a numeric string such as "12", which lua_isnumber would
            // accept. A failed call or another type keeps the rolled result.
            if (callScriptProtected(L, 1, 1) && lua_type(L, -1) == LUA_TNUMBER)
            {
                // Truncation goes toward zero: 7.9 gives 7. NaN fails both comparisons below and
                // so keeps the rolled result.
                const double value = std::trunc(lua_tonumber(L, -1));
                // A value outside the int range is no die result.
                if (value >= -2147483648.0 && value <= 2147483647.0)
                    result = static_cast<int>(value);
            }
        }
    }
    lua_settop(L, top);
    return result;
}
