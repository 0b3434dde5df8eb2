// A button: shows one of several states and moves to the next state at each click. The state index is a
// number, bound to a node ("buttonfield") or private to the button ("buttoncontrol"); every state has a
// look (frame, icon or text, colour, offset), with further looks while held down and while hovered.
#pragma once

#include "controls/ValueHolder.h"
#include "render/Frame.h"
#include "windows/WindowControl.h"

#include <cstdint>
#include <string>
#include <vector>

class CNumberValue;

// One look of a button state. Icons and fonts are looked up by name when drawn.
struct CButtonStateRecord
{
    CFrame frame;
    std::string iconName;
    std::string text;
    std::string fontName;
    bool hasColor = false;
    uint32_t color = 0;
    bool hasOffset = false;
    int offsetX = 0;
    int offsetY = 0;
};

// Which list of looks a script or a definition addresses.
enum class EButtonLook
{
    kNormal,
    kPressed,
    kHover,
};

class CButtonControl : public CWindowControl
{
public:
    // Scripts may not name state indexes from this on: lists of looks are never grown that far.
    static constexpr uint32_t kMaxStates = 256;

    explicit CButtonControl(CWindowInstance* window);
    ~CButtonControl() override;

    // The factory's creator for "buttoncontrol" (no node) and "buttonfield" (the window's node).
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    // 0, or -1 when the name cannot be read or no value can be bound.
    int parseDefinition(CDataNode& definition, CDataBaseNode* node, int version);

    // The bound number rounded down as an unsigned 32-bit index (negative numbers wrap); 0 without one.
    uint32_t getState() const;
    // Stores the index (0 when it is not below the number of states) and notifies the change.
    void setState(uint32_t index);
    // The script face's check on a state argument: false (logged once per button) from kMaxStates on. The
    // warning shows the number the script gave (-1, not the index 4294967295 it wraps to).
    bool acceptStateIndex(double given, uint32_t index, const char* function);
    // Script setValue: the recursion guard, then the state (the number truncated) when it is accepted.
    void scriptSetValue(double number);

    bool getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment) override;
    // The caption of the current state, when it has one.
    bool showsText() override;
    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    CDataBaseNode* getDatabaseNode() override;
    void draw(CGraphics& graphics, const RECT* clip) override;
    void getFrameExtents(RECT& out) override;
    void onValueChanged() override;
    const char* getTypeName() const override { return "buttoncontrol"; }
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void declareEvents() override;
    bool isReadOnly(bool ignoreField = false) const override;
    void nodeDeleted(CDataBaseNode* node) override;
    void valueReplaced(CDataBaseNode* node, IDataBaseValue* oldValue, IDataBaseValue* newValue) override;

    std::vector<CButtonStateRecord>& looks(EButtonLook which);
    std::vector<std::string>& stateTooltips() { return m_stateTooltips; }
    bool hasValue() const { return bool(m_value); }
    bool hasControlColor() const { return m_hasColor; }
    void setControlColor(bool given, uint32_t argb);
    // Fires the no-argument event of that name; false when the button died in the handler.
    bool fireEvent(const char* name);
    // Shows the tooltip anew (or hides it for an empty text) when the button is the tooltip target.
    void refreshOwnTooltip(const std::string& text);

private:
    CButtonStateRecord readStateRecord(CDataNode& element, const std::string& defaultFont,
                                       const std::string& defaultText);
    // Advances the state and fires "onButtonPress".
    void click();
    // The desktop point lies on the button.

    CValueHolder<CNumberValue> m_value;
    bool m_definitionRead = false;
    std::vector<CButtonStateRecord> m_states;
    std::vector<CButtonStateRecord> m_pressedLooks;
    std::vector<CButtonStateRecord> m_hoverLooks;
    std::vector<std::string> m_stateTooltips;
    uint32_t m_color = 0xff000000;
    bool m_hasColor = false;
    bool m_rangeLogged = false;
};

// The state index of a script or database number: rounded down (or truncated), wrapped to 32 bits; NaN
// gives 0.
uint32_t buttonStateIndex(double number, bool truncate);
