// The rich text control of ruleset windows: shows and edits a formatted text value, bound to a node under
// the window's node ("formattedtextfield") or holding a value of its own ("formattedtextcontrol"). It lays
// the paragraphs out, draws them scrolled, takes the caret, selection and editing keys, links and chat
// frames, drops, the radial menu and undo, and offers its script methods and events.
#pragma once

#include "controls/FormattedTextLayout.h"
#include "controls/FormattedTextUndo.h"
#include "controls/ValueHolder.h"
#include "windows/WindowControl.h"

#include <cstdint>
#include <string>

class CDataNode;
class CFormattedTextValue;
class IDragDropData;

class CFormattedTextControl : public CWindowControl
{
public:
    // Middle-button scrolling steps every this many milliseconds.
    static constexpr int kScrollTick = 30;
    static constexpr int kWheelStep = 40;

    // Menu item ids of the radial menu.
    enum EMenuItem
    {
        kMenuBody = 21,
        kMenuHeading = 22,
        kMenuChat = 23,
        kMenuList = 24,
        kMenuLink = 25,
        kMenuTable = 26,
        kMenuBold = 27,
        kMenuItalic = 28,
        kMenuUnderline = 29,
        kMenuAssignSpeaker = 30,
        kMenuShareLink = 31,
        kMenuShareAll = 32,
        kMenuUnshareLink = 33,
        kMenuUnshareAll = 34,
    };

    explicit CFormattedTextControl(CWindowInstance* window);
    ~CFormattedTextControl() override;

    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    bool parseDefinition(CDataNode& definition, CDataBaseNode* windowNode, int version);

    // IMouseTarget.
    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onWheel(int code, uint32_t keyFlags, int notches, UiPoint point) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    void onCaptureCancelled(uint32_t keyFlags) override;
    void onTick() override;
    void onMenuCommand(int itemId) override;
    CRadialMenu* addRadialMenuItems(CRadialMenu* menu) override;
    void onHoverUpdate(UiPoint point) override;
    // CWindowControl.
    CDataBaseNode* getDatabaseNode() override;
    void draw(CGraphics& graphics, const RECT* clip) override;
    void getContentSize(int& width, int& height, int proposedWidth) override;
    RECT getRevealRect() override;
    void getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight, int& y,
                        int& visibleHeight) override;
    bool setScrollPosition(int dx, int dy) override;
    void onValueChanged() override;
    void onVisibilityChanged() override;
    void setFocus() override;
    bool canTakeFocus() override;
    CWindowControl* findFocusable(bool forward) override;
    const char* getTypeName() const override { return "formattedtextcontrol"; }
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void declareEvents() override;
    void screenToControl(UiPoint screen, UiPoint& out) override;
    void desktopToControl(UiPoint desktop, UiPoint& out) override;
    bool isReadOnly(bool ignoreAttribute = false) const override;
    // IKeyboardFocusTarget.
    void onFocusLost() override;
    void onFocusGained() override;
    int onKey(uint32_t message, uint32_t key, uint32_t scanCode) override;
    // IDataBaseNodeObserver.
    void nodeDeleted(CDataBaseNode* node) override;
    void valueReplaced(CDataBaseNode* node, IDataBaseValue* oldValue, IDataBaseValue* newValue) override;

    // Script methods.
    std::string getValueXml() const;
    bool isValueEmpty() const;
    void setFocusFromScript(bool take);
    void setValueFromScript(const std::string& xml);
    // Shows the content of an XML element (patch notes) as the text, without committing it anywhere.
    void showXml(CDataNode& element);

    // Caret and selection.
    uint32_t getCaret() const { return m_caret; }
    uint32_t getAnchor() const { return m_anchor; }
    void setCaret(uint32_t position, bool extend);
    void setAnchor(uint32_t position);
    void collapseSelection();

    // Scrolling: the offset is 0 or negative (the content is drawn moved up by its size).
    int getScrollOffset() const { return m_scrollOffset; }
    bool scrollBy(int dy);
    // Lays the text out now when it is due (as drawing would), on a measuring surface.
    void updateLayout();
    // A hit test in content coordinates on an up-to-date layout; the control's own hit test of desktop
    // points stays beside it.
    using CWindowControl::hitTest;
    SHitResult hitTest(UiPoint content, bool nearestAfter, bool wantHot);

    CFormattedTextValue* getValue() const { return m_value.get(); }
    const CFormattedTextLayout& getLayout() const { return m_layout; }
    const SFormattedTextResources& resources();
    size_t getUndoCount() const { return m_undo.size(); }
    const std::string& getEmptyText() const { return m_emptyText; }
    bool getHideEmptyReadOnly() const { return m_hideEmptyReadOnly; }
    const std::string& getFontName(int which) const { return m_fontNames[which]; }
    const std::string& getFooterName() const { return m_footerName; }
    uint32_t getSelectionColor() const { return m_selectionColor; }
    int getMenuLinkPosition() const { return int(m_menuLinkPosition); }

    // The script methods the control adds, in the order they are added (for tests pinning names).
    static const SScriptMethod* formattedTextScriptMethods(int& count);

private:
    friend class CFormattedTextEditing;

    // Keys.
    bool onKeyDown(uint32_t key, bool shift, bool control);
    bool onControlKey(uint32_t key);
    bool onCharTyped(uint32_t key, bool control);
    void moveCaretTo(uint32_t position, bool shift);
    SHitResult hitAtCaret(int x, int y, bool nearestAfter);

    // Editing. edit() runs a change of the value within the window around [from, to): the undo list and
    // the layout learn which part changed.
    template <class Change> void edit(uint32_t from, uint32_t to, Change&& change);
    void editAll();
    void editWindow(uint32_t from, uint32_t to, uint32_t& windowFrom, uint32_t& windowTo) const;
    void pushUndo();
    void undo();
    bool deleteSelection();
    void commitEdit();
    void invalidate(bool layout);
    void insertCharAtCaret(char c);
    bool setParagraphTypeAtCaret(int type);
    bool toggleStyleOverSelection(uint32_t bit);
    void assignSpeaker();
    void splitCell();
    void copySelection();
    void paste();
    // Notifies the node (or, without one, runs the own value-changed path); what it sets off is the
    // control's own doing.
    void notifyOwn(uint32_t flags);

    // Links and chat frames.
    void linkAction(bool drag, uint32_t position, uint32_t keyFlags);
    void speakerAction(bool drag, uint32_t position);
    bool dropShortcut(UiPoint content, IDragDropData& data);
    void setLinkTarget(uint32_t paragraph, const std::string& className, const std::string& record,
                       const std::string& description);
    uint32_t insertLinkAt(uint32_t position, const std::string& description);

    void resolveResources();
    UiPoint toContent(UiPoint desktop);
    int width() const { return m_rect.right - m_rect.left; }
    int height() const { return m_rect.bottom - m_rect.top; }
    void layoutNow(CGraphics* graphics);
    void revealCaret();
    void fireEvent(const char* name);

    CValueHolder<CFormattedTextValue> m_value;
    CFormattedTextUndo m_undo;
    CFormattedTextLayout m_layout;

    std::string m_fontNames[SFormattedTextResources::kFontCount];
    std::string m_linkIconName;
    std::string m_sharedLinkIconName;
    std::string m_emptyLinkIconName;
    std::string m_speechIconName;
    std::string m_footerName;
    const class CBitmap* m_footer = nullptr;
    // 0xAARRGGBB.
    uint32_t m_selectionColor = 0xc0ffffff;
    SFormattedTextResources m_resources;

    uint32_t m_caret = 0;
    uint32_t m_anchor = 0;
    std::string m_emptyText;
    bool m_hideEmptyReadOnly = false;
    // A new layout is due: the content (or caret, selection, focus) changed, or the visibility did.
    bool m_contentChanged = true;
    bool m_visibilityChanged = true;
    int m_scrollOffset = 0;
    uint32_t m_menuLinkPosition = 0xffffffffu;

    bool m_middleScrolling = false;
    uint64_t m_lastTick = 0;
    int m_middleDistance = 0;
    int m_middlePressY = 0;

    // While set, value notifications come from this control's own edits.
    int m_ownNotify = 0;
    // Edits made while focused that the node has not heard of yet.
    bool m_editedWhileFocused = false;
    bool m_eventsEnabled = false;
};
