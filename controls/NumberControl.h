// A number on a sheet: shows one number centred and changes it by typed digits, the mouse wheel, a
// middle-button drag or click, and by dropping a number drag; it can itself be dragged as a number. The
// number is bound to a node ("numberfield") or private to the control ("numbercontrol"). Limits clamp
// every change except typing, which is clamped when the control loses the keyboard focus.
#pragma once

#include "controls/ValueHolder.h"
#include "windows/WindowControl.h"

#include <cfloat>
#include <cstdint>
#include <string>

class CNumberValue;
class CTextState;

class CNumberControl : public CWindowControl
{
public:
    explicit CNumberControl(CWindowInstance* window);
    ~CNumberControl() override;

    // The factory's creator for "numbercontrol" (no node) and "numberfield" (the window's node).
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    // False when the name cannot be read or no value can be bound.
    bool parseDefinition(CDataNode& definition, CDataBaseNode* node, int version);

    // The value's number; 0 without one.
    float getValue() const;
    // Every change goes through here: limits unless unclamped, then the value (or, during a delayed
    // edit, only the shown number). NaN is refused and infinities are held at the largest finite
    // numbers, so no node ever stores either.
    void setNumber(float number, bool unclamped = false);
    // The text on display.
    std::string shownText() const;

    // Limits; the largest finite floats mean no limit.
    void setMinimum(float minimum);
    void setMaximum(float maximum);
    float getMinimum() const { return m_minimum; }
    float getMaximum() const { return m_maximum; }
    bool hasMinimum() const { return m_minimum != -FLT_MAX; }
    bool hasMaximum() const { return m_maximum != FLT_MAX; }
    float getDefault() const { return m_default; }
    bool isEditing() const { return m_editing; }
    // Script setValue: the recursion guard, the number (the default for nil) clamped, editing kept.
    void scriptSetValue(const float* number);
    void scriptSetFocus(bool focus);
    void setDescriptionText(const std::string& text);
    void setDescriptionField(const std::string& name);
    void setFontName(const std::string& name);
    const std::string& getFontName() const { return m_fontName; }
    void setTextColor(bool given, uint32_t argb);
    // The description carried by the control's drags.
    std::string dragDescription() const;

    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onWheel(int code, uint32_t keyFlags, int notches, UiPoint point) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    void onCaptureCancelled(uint32_t keyFlags) override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    void onHover(bool entered, UiPoint point) override;
    CDataBaseNode* getDatabaseNode() override;
    void draw(CGraphics& graphics, const RECT* clip) override;
    void getContentSize(int& width, int& height, int proposedWidth) override;
    void onValueChanged() override;
    void setFocus() override;
    bool canTakeFocus() override;
    CWindowControl* findFocusable(bool forward) override;
    const char* getTypeName() const override { return "numbercontrol"; }
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void declareEvents() override;
    bool isReadOnly(bool ignoreField = false) const override;
    void onFocusLost() override;
    void onFocusGained() override;
    int onKey(uint32_t message, uint32_t key, uint32_t scanCode) override;
    void nodeDeleted(CDataBaseNode* node) override;
    void valueReplaced(CDataBaseNode* node, IDataBaseValue* oldValue, IDataBaseValue* newValue) override;

private:
    // The number being changed: the edited number while editing, else the value's.
    float currentNumber() const;
    void typeCharacter(uint32_t code);
    void resetToDefault();
    // Tab and Enter move the focus on; a field that keeps it (no other control takes it) still ends what
    // was typed, its value clamped as on leaving.
    void moveFocusOn();
    // The typed number goes to the value, clamped; the next digit starts a new number.
    void commitTyping();
    // What is shown goes to the value, clamped, and a typed minus is dropped; false when a handler of the
    // change destroyed the control (the caller's scope, which must be open, then deletes it).
    bool storeShownNumber(const CEventScope& scope);
    // Fires a handler with no arguments or one number; its boolean answer.
    bool fireEvent(const char* name, const double* argument = nullptr);
    CTextState* font();

    CValueHolder<CNumberValue> m_value;
    bool m_resetAllowed = true;
    bool m_noKeyEdit = false;
    std::string m_fontName = "defaultnumbercontrol";
    bool m_hasHideValue = false;
    int m_hideValue = 0;
    bool m_displaySign = false;
    uint32_t m_lastKeyTime = 0;
    bool m_editing = false;
    float m_shownNumber = 0;
    bool m_delayedUpdate = false;
    bool m_minusArmed = false;
    int m_decimalsTyped = 0;
    float m_minimum = -FLT_MAX;
    float m_maximum = FLT_MAX;
    float m_default = 0;
    uint32_t m_color = 0xff000000;
    bool m_hasColor = false;
    bool m_eventsEnabled = false;
    int m_dragStart = 0;
    bool m_middleDrag = false;
    bool m_dragAllowed = true;
    bool m_dropAllowed = true;
    std::string m_descriptionText;
    std::string m_descriptionField;
};
