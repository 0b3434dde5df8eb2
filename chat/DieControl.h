// A row of die icons on a sheet bound to a "dice" node, such as a weapon's damage dice: dice are added by
// dropping a dice drag or by script, removed with the middle button or the radial menu, and dragged out as
// a dice drag that can be thrown into the chat.
#pragma once

#include "controls/ValueHolder.h"
#include "windows/WindowControl.h"

#include <string>
#include <vector>

class CDiceValue;

class CDieControl : public CWindowControl
{
public:
    explicit CDieControl(CWindowInstance* window);
    ~CDieControl() override;

    // The factory's creator for "diecontrol".
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    // False when the name cannot be read or no dice value can be bound.
    bool parseDefinition(CDataNode& definition, CDataBaseNode* node, int version);

    // Adds the registered names (after clearing when asked) and tells the node, or the control itself
    // when the value has no node.
    void addDice(const std::vector<std::string>& names, bool clearFirst);
    void resetDice();
    const std::vector<std::string>* getDice() const;
    bool isResetAllowed() const { return m_resetAllowed; }

    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    void onMenuCommand(int itemId) override;
    CRadialMenu* addRadialMenuItems(CRadialMenu* menu) override;
    CDataBaseNode* getDatabaseNode() override;
    void draw(CGraphics& graphics, const RECT* clip) override;
    void onValueChanged() override;
    const char* getTypeName() const override { return "diecontrol"; }
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    bool isReadOnly(bool ignoreField = false) const override;
    // The script methods (for tests pinning names).
    static const SScriptMethod* dieControlScriptMethods(int& count);
    void nodeDeleted(CDataBaseNode* node) override;
    void valueReplaced(CDataBaseNode* node, IDataBaseValue* oldValue, IDataBaseValue* newValue) override;

    // Where the icons of a row go: the scaled icon size, the step between icons and the first icon's left
    // edge relative to the control, for n icons of iconWidth by iconHeight in a control of that size.
    struct SIconRow
    {
        int width = 0;
        int height = 0;
        int step = 0;
        int left = 0;
    };
    static SIconRow layoutIcons(int count, int iconWidth, int iconHeight, int controlWidth,
                                int controlHeight);

private:
    void notifyDiceChanged();

    CValueHolder<CDiceValue> m_value;
    bool m_resetAllowed = true;
};
