// One kind of die a ruleset offers: a built-in die ("d20", "d6" ...) or a custom die that borrows the
// solid of a built-in one and may change its result by script. Defined by "die" and "customdie"
// elements and registered by name in the resource registry.
#pragma once

#include "render/DieType.h"
#include "script/ScriptBase.h"
#include "windows/MouseTarget.h"

#include <memory>
#include <string>

class CBitmap;
class CDataNode;

class CDieShape : public CScriptBase
{
public:
    CDieShape();
    ~CDieShape() override;

    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;

    // Reads one "die" (custom false) or "customdie" (custom true) element of file and registers, replaces
    // or removes the shape it names.
    static void parseDieDefinition(CDataNode& element, const std::string& file, bool custom);

    // The icon, looked up once by its name; null when there is none.
    CBitmap* getIcon();
    void enableDesktopPosition();
    // Resolves the written position against the desktop's size (negative coordinates count from the
    // right and bottom); only for a built-in shape whose position is enabled and that is not linked.
    void updateScreenPosition();
    // Makes the screen position follow the tray's resting die of this shape's type, or stop following.
    void linkToTrayDie(bool on);
    // The die's final result: the script's "onValue" may replace it.
    int applyOnValue(int result);

    const std::string& name() const { return m_name; }
    const std::string& iconName() const { return m_iconName; }
    const std::string& menuIconName() const { return m_menuIconName; }
    UiPoint position() const { return m_position; }
    UiPoint screenPosition() const { return m_screenPosition; }
    EDieType model() const { return m_model; }
    bool isCustom() const { return m_custom; }
    bool hasScript() const { return m_hasScript; }
    bool isLinked() const { return m_linked; }
    bool isPositionEnabled() const { return m_positionEnabled; }

private:
    std::string m_name;
    std::string m_iconName;
    CBitmap* m_icon = nullptr;
    bool m_iconLooked = false;
    UiPoint m_position;
    UiPoint m_screenPosition;
    bool m_linked = false;
    std::string m_menuIconName;
    EDieType m_model = EDieType::D20;
    bool m_custom = false;
    bool m_hasScript = false;
    bool m_positionEnabled = false;
};
