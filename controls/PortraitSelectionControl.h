// Shows a candidate portrait while the user picks one for an identity: a script hands it a portrait file
// name, the control shows that picture composed with the ruleset's portrait mask and base icons, and on
// confirmation the script has the file applied as the identity's portrait.
#pragma once

#include "windows/WindowControl.h"

#include <memory>
#include <string>

class CBitmap;

class CPortraitSelectionControl : public CWindowControl
{
public:
    explicit CPortraitSelectionControl(CWindowInstance* window);
    ~CPortraitSelectionControl() override;

    // The factory's creator for the "portraitselectioncontrol" tag.
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    // 0, or -1 when the name cannot be read.
    int parseDefinition(CDataNode& definition, CDataBaseNode* node, int version);
    // Remembers the name and shows the file's picture; a file that cannot be opened or decoded keeps the
    // picture shown so far. A name that leaves the portrait folders is refused (logged) and not kept.
    void loadPortraitFile(const std::string& fileName);
    const std::string& getFile() const { return m_file; }
    const CBitmap* getPortrait() const { return m_portrait.get(); }

    void draw(CGraphics& graphics, const RECT* clip) override;
    const char* getTypeName() const override { return "portraitselectioncontrol"; }
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;

private:
    std::string m_maskIcon;
    std::string m_baseIcon;
    std::string m_file;
    std::shared_ptr<CBitmap> m_portrait;
};
