// The plainest control: the common control behaviour plus an optional icon, fitted into the control and
// tinted with a colour. Rulesets use it for pictures, decorations and script-driven click areas.
#pragma once

#include "windows/WindowControl.h"

class CBitmap;

class CGenericControl : public CWindowControl
{
public:
    explicit CGenericControl(CWindowInstance* window);
    ~CGenericControl() override;

    // The factory's creator for the "genericcontrol" tag.
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    // 0, or -1 when the name cannot be read.
    int parseDefinition(CDataNode& definition, CDataBaseNode* node, int version);

    void draw(CGraphics& graphics, const RECT* clip) override;
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;

    // A registered icon, or with keep a name that is held until such an icon exists; anything else
    // clears the icon (logged unless the name is empty or a portrait icon that may come later).
    void setIcon(const std::string& name, bool keep);
    // Whether the icon named is registered now.
    bool hasIcon() const;
    const std::string& getIconName() const { return m_iconName; }
    void setIconColor(uint32_t argb);
    uint32_t getIconColor() const { return m_iconColor; }

private:
    // Looked up by name at each use: the registry may replace or drop an icon while the control lives.
    CBitmap* findIcon() const;

    bool m_hasIcon = false;
    std::string m_iconName;
    uint32_t m_iconColor = 0xffffffff;
};
