// The link control: shows a window reference as an icon. A click opens (or, configured so, toggles) the
// window of the linked class on the linked record; dragging carries the link away as a shortcut, a
// dropped shortcut relinks it, a middle click clears it. "windowreferencefield" keeps the link in a node
// under the window's record; "windowreferencecontrol" and "windowopencontrol" keep their own.
#pragma once

#include "controls/ValueHolder.h"
#include "windows/WindowControl.h"

#include <string>

class CBitmap;
class CWindowReferenceValue;

class CWindowOpenControl : public CWindowControl
{
public:
    explicit CWindowOpenControl(CWindowInstance* window);
    ~CWindowOpenControl() override;

    // The factory's creator for the three tags.
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    // 0, or -1 when the control cannot be named or bound.
    int parseDefinition(CDataNode& definition, CDataBaseNode* windowNode, int version);

    // No value, or a value without a class.
    bool isEmpty() const;
    // The value's record path; when that is empty and the link stands for the window's own record, the
    // full path of the window's node.
    std::string getTargetPath() const;
    // Opens or toggles the linked window; none when empty or refused.
    CWindowInstance* activate();
    // Stores the link and tells whoever must hear of a change.
    void setAndNotify(const std::string& className, const std::string& recordName);
    // Script setValue: nothing when read-only (ignoring the read-only flag) or while it runs already.
    void scriptSetValue(const std::string& className, const std::string& recordName);
    // New normal and pressed icons, looked up at the next draw.
    void setIcons(const std::string& normal, const std::string& pressed);

    CWindowReferenceValue* getValue() const { return m_value.get(); }
    const std::string& getIconName(int which) const { return m_iconNames[which]; }

    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    void onHover(bool entered, UiPoint point) override;
    CDataBaseNode* getDatabaseNode() override;
    void draw(CGraphics& graphics, const RECT* clip) override;
    void onValueChanged() override;
    const char* getTypeName() const override { return "windowreferencecontrol"; }
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void declareEvents() override;
    bool isReadOnly(bool ignoreField = false) const override;
    void nodeDeleted(CDataBaseNode* node) override;
    void valueReplaced(CDataBaseNode* node, IDataBaseValue* oldValue, IDataBaseValue* newValue) override;

    // The script methods in the order they are added (for tests pinning names).
    static const SScriptMethod* scriptMethods(int& count);

    // Icon slots.
    static constexpr int kIconNormal = 0;
    static constexpr int kIconEmpty = 1;
    static constexpr int kIconPressed = 2;

private:
    void lookUpIcons();
    // The drag description: the named field's text, else the named string control's, else the
    // description.
    std::string dragDescription() const;

    CBitmap* m_icons[3] = {nullptr, nullptr, nullptr};
    bool m_noDrag = false;
    bool m_allowDrop = false;
    bool m_closeToggle = false;
    bool m_resettable = true;
    bool m_useWindowRecord = false;
    CValueHolder<CWindowReferenceValue> m_value;
    std::string m_description;
    std::string m_descriptionField;
    std::string m_descriptionControl;
    std::string m_iconNames[3];
    CDataBaseNode* m_windowNode = nullptr;
};
