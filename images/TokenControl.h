// A token field on a sheet, bound to a "token" node (such as a character's token): it shows the token's
// picture, gives it as a token drag to put on a map, and takes a dropped token to change it.
#pragma once

#include "controls/ValueHolder.h"
#include "windows/WindowControl.h"

#include <string>

class CBitmap;
class CTokenValue;

class CTokenControl : public CWindowControl
{
public:
    explicit CTokenControl(CWindowInstance* window);
    ~CTokenControl() override;

    // The factory's creator for "tokencontrol".
    static CWindowControl* create(CWindowInstance& window, CDataNode& definition, CDataBaseNode* node,
                                  int version);
    // 0, or -1 when the control cannot be made (no name, no token value).
    int parseDefinition(CDataNode& definition, CDataBaseNode* node, int version);
    // Stores a picture path in the value and tells the node (or the control, for a value without node).
    void setPrototypePath(const std::string& path);

    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    void onHover(bool entered, UiPoint point) override;
    CDataBaseNode* getDatabaseNode() override;
    void draw(CGraphics& graphics, const RECT* clip) override;
    void onValueChanged() override;
    const char* getTypeName() const override { return "tokencontrol"; }
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    bool isReadOnly(bool ignoreField = false) const override;
    void nodeDeleted(CDataBaseNode* node) override;
    void valueReplaced(CDataBaseNode* node, IDataBaseValue* oldValue, IDataBaseValue* newValue) override;

    CTokenValue* getValue() const { return m_value.get(); }
    // The script methods (for tests pinning names).
    static const SScriptMethod* tokenControlScriptMethods(int& count);

private:
    CValueHolder<CTokenValue> m_value;
    std::string m_emptyIconName;
    CBitmap* m_emptyIcon = nullptr;
    bool m_draggable = true;
    bool m_droppable = true;
};
