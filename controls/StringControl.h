// The string field of ruleset windows: a text field whose text is a database string value ("stringfield",
// bound to a node under the window's node) or a free value of its own ("stringcontrol"). It is where a
// player's edit enters the campaign database; it can show a placeholder, be dragged as a "string" drag,
// take dropped strings, and hold edits back until it loses the keyboard focus.
#pragma once

#include "controls/TextField.h"
#include "controls/ValueHolder.h"

#include <string>

class CStringValue;

class CStringControl : public ITextField
{
public:
    explicit CStringControl(CWindowInstance* window);
    ~CStringControl() override;

    // The factory's creator for "stringfield" (with the window's node) and "stringcontrol" (without).
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    bool parseDefinition(CDataNode& definition, CDataBaseNode* windowNode, int version);

    // IMouseTarget.
    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onWheel(int code, uint32_t keyFlags, int notches, UiPoint point) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    void onHover(bool entered, UiPoint point) override;
    // CWindowControl.
    CDataBaseNode* getDatabaseNode() override;
    void draw(CGraphics& graphics, const RECT* clip) override;
    void getContentSize(int& width, int& height, int proposedWidth) override;
    void onValueChanged() override;
    bool canTakeFocus() override;
    CWindowControl* findFocusable(bool forward) override;
    const char* getTypeName() const override { return "stringcontrol"; }
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    bool isReadOnly(bool ignoreAttribute = false) const override;
    // ITextField.
    const std::string* getTextPointer(bool noPlaceholder) override;
    std::string getText(bool noPlaceholder) override;
    void setText(const std::string& text, bool edited) override;
    bool isEmpty() override;
    void onTextEdited() override;
    bool commitEdit(std::string& text) override;
    void redraw() override;
    // IKeyboardFocusTarget.
    void onFocusLost() override;
    void onFocusGained() override;
    int onKey(uint32_t message, uint32_t key, uint32_t scanCode) override;
    // IDataBaseNodeObserver.
    void nodeDeleted(CDataBaseNode* node) override;
    void valueReplaced(CDataBaseNode* node, IDataBaseValue* oldValue, IDataBaseValue* newValue) override;

    // The script's setValue: an edit of the value's text, refused on a node this user may not write.
    void setValueFromScript(const std::string& text);
    const std::string& getEmptyText() const { return m_emptyText; }
    void setEmptyText(const std::string& text) { m_emptyText = text; }
    bool getHideEmptyReadOnly() const { return m_hideEmptyReadOnly; }
    void setHideEmptyReadOnly(bool hide) { m_hideEmptyReadOnly = hide; }
    bool isEditing() const { return m_editing; }
    CStringValue* getValue() const { return m_value.get(); }

    // The script methods the string control adds, in the order they are added (for tests pinning names).
    static const SScriptMethod* stringControlScriptMethods(int& count);

private:
    UiPoint toControl(UiPoint desktop);
    // Stores the text in the value, cut to the field's limit.
    int storeValue(const std::string& text, bool noMark);

    CValueHolder<CStringValue> m_value;
    bool m_eventsEnabled = false;
    std::string m_emptyText;
    bool m_hideEmptyReadOnly = false;
    bool m_dragAllowed = true;
    bool m_dropAllowed = true;
    bool m_noDragSelect = false;
    bool m_delayedUpdate = false;
    bool m_editing = false;
    std::string m_editBuffer;
};
