// The base of every control a window class places in a window: at once a mouse target, a keyboard focus
// target, a container of widgets and an observer of a database node. It owns what all controls share:
// name, placement (static bounds or anchors), the binding to a node, six frames, background colour,
// tooltip, drop types, tab targets, read-only state, hover cursor, control observers and the script
// object. Concrete controls override draw and what they add.
#pragma once

#include "database/DataBaseNodeObserver.h"
#include "io/DataNode.h"
#include "render/Frame.h"
#include "render/Widget.h"
#include "windows/AnchorRecord.h"
#include "windows/ControlObserver.h"
#include "windows/KeyboardFocus.h"
#include "windows/MouseTarget.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class CDataBaseNode;
class CGraphics;
class CNetMessage;
class CNetUser;
class CWindowInstance;
class IDataBaseValue;

// The control kinds that the system tells apart.
enum class EControlKind : int32_t
{
    kPlain = 0,
    kNumber = 1,
    kString = 2,
    kWindowList = 3,
    kWindowReference = 4,
    kToken = 6,
    kSubwindow = 7,
    kButton = 8,
    kPortraitSelection = 9,
    kFormattedText = 10,
};

// The six frames of a control.
enum class EControlFrame : int
{
    kFrame = 0,
    kKeyEdit = 1,
    kHover = 2,
    kDropHilight = 3,
    kDropHover = 4,
    kPressed = 5,
};
constexpr int kControlFrameCount = 6;

// Tooltip anchor modes and the default alignment (bottom centre).
constexpr int kTooltipAnchorMouse = 0;
constexpr int kTooltipAnchorControl = 1;
constexpr int kTooltipAnchorDesktop = 2;
constexpr int kTooltipAlignDefault = 18; // centred over the anchor
constexpr int kTooltipAlignBelow = 2;    // centred under the anchor

// The weak handle that the control's script functions hold: the control clears it when it dies, so a
// function kept by a script does nothing afterwards.
struct SControlHandle
{
    class CWindowControl* control;
};

class CWindowControl : public IMouseTarget,
                       public IKeyboardFocusTarget,
                       public CWidgetContainer,
                       public IDataBaseNodeObserver
{
public:
    explicit CWindowControl(CWindowInstance* window);
    ~CWindowControl() override;

    // IMouseTarget.
    int getTooltipDelay() override { return m_tooltipDelay; }
    bool getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment) override;
    // The control's own box: a tooltip that follows the mouse stays clear of what it explains.
    bool getTooltipClearArea(RECT& area) override;
    // The boxes of the other controls of the window that show text.
    void getTooltipTextAreas(std::vector<RECT>& areas) override;
    IMouseTarget* hitTest(int x, int y) override;
    void getPosition(UiPoint& out) override;
    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onWheel(int code, uint32_t keyFlags, int notches, UiPoint point) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    void onCaptureCancelled(uint32_t keyFlags) override;
    void onPressTakenElsewhere() override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    void onMenuCommand(int itemId) override;
    void onMenuSelection(const std::vector<int>& path) override;
    CRadialMenu* addRadialMenuItems(CRadialMenu* menu) override;
    void onHover(bool entered, UiPoint point) override;
    void onHoverUpdate(UiPoint point) override;

    // Own operations, with the behaviour of the base.
    virtual void restoreViewState() {}
    virtual void saveViewState() {}
    virtual CDataBaseNode* getDatabaseNode() { return nullptr; }
    virtual void draw(CGraphics& graphics, const RECT* clip) = 0;
    virtual void getContentSize(int& width, int& height, int proposedWidth);
    virtual RECT getRevealRect() { return m_rect; }
    virtual void getFrameExtents(RECT& out);
    virtual void onWindowShared() {}
    virtual void moveContentsBy(int /*dx*/, int /*dy*/) {}
    virtual void releaseFocusIfMinimized();
    virtual void notifyObserversValueChanged();
    virtual void onValueChanged() {}
    virtual void layoutContents() {}
    virtual void onVisibilityChanged();
    // A control that follows its place on the desktop (the chat window's dice landing area) hears
    // onVisibilityChanged after every layout, not only when its rectangle in the window changed.
    virtual bool wantsVisibilityAfterEveryLayout() const { return false; }
    // The control shows text now (a label, a field's value, a button's caption), which a tooltip of
    // another control of the window leaves readable.
    virtual bool showsText() { return false; }
    virtual void getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight, int& y,
                                int& visibleHeight);
    virtual bool setScrollPosition(int /*dx*/, int /*dy*/) { return false; }
    virtual void commitScroll() {}
    virtual void zoomBy(int /*step*/, UiPoint /*point*/) {}
    virtual void onScroll();
    virtual void onZoom();
    virtual void answerValueQuery(CNetUser* /*user*/) {}
    virtual void receiveValueReply(CNetMessage& /*message*/) {}
    virtual void notifyObserversContentChanged();
    virtual void setFocus() {}
    virtual bool canTakeFocus() { return false; }
    // The control itself or a focusable control inside it (the first, or going backward the last); none
    // when nothing in it takes the focus.
    virtual CWindowControl* findFocusable(bool /*forward*/) { return nullptr; }
    // Moves the focus on from this control along its window's tab order; true when some control took it.
    virtual bool tabToNext(ETabDirection direction);
    virtual const char* getTypeName() const { return "windowcontrol"; }
    // With the control's base script table on top of the stack: add or remove the methods.
    virtual void registerScriptMethods(lua_State* L);
    virtual void unregisterScriptMethods(lua_State* L);
    virtual void declareEvents();
    virtual void onBeforeWindowInit() {}
    virtual void onAfterWindowInit() {}
    virtual void screenToControl(UiPoint screen, UiPoint& out);
    virtual void desktopToControl(UiPoint desktop, UiPoint& out);
    virtual bool isReadOnly(bool ignoreField = false) const { return ignoreField ? false : m_readOnly; }
    virtual void setReadOnly(bool flag);

    // IKeyboardFocusTarget: the base takes no keys.
    int onKey(uint32_t, uint32_t, uint32_t) override { return 0; }
    // CWidgetContainer.
    void ownerRedraw() override;
    // IDataBaseNodeObserver.
    void nodeDeleted(CDataBaseNode* node) override;

    void addObserver(IControlObserver* observer);
    void removeObserver(IControlObserver* observer);
    // Sends one notification to every observer; one removed while the others are told is skipped.
    void notifyObservers(void (IControlObserver::*notification)(CWindowControl*));
    // The "name" attribute; false (with the warning) for an unnamed control given the window's node.
    bool readName(CDataNode& definition, CDataBaseNode* windowNode);
    // Binds the control to the node named by "source" (else the name) below the window's node, or makes
    // a free-standing value without one; none on failure (logged). existed, when given, tells whether the
    // node already held a value of that type (a control seeds only a value it made).
    IDataBaseValue* bindDataSource(CDataNode& definition, CDataBaseNode* windowNode, int valueType,
                                   bool* existed = nullptr);
    // Reads the attributes every control understands; ends by creating the script object and putting the
    // control into its window.
    void parseCommonAttributes(CDataNode& definition, int version);
    void drawFrames(CGraphics& graphics, const RECT* clip);
    bool acceptsCurrentDrag() const;
    void getControlRectOnDesktop(RECT& out) const;
    // Whether a point on the desktop lies on the control as a press finds it (its frame included).
    bool isOver(UiPoint point);
    // A release of any button (left, middle, right or an extra one).
    static bool isButtonRelease(int code);
    void logDefinitionError(const std::string& text) const;
    void logDefinitionWarning(const std::string& text) const;

    // Anchors and bounds (script methods and the layout pass).
    bool setAnchor(EAnchorSide side, const std::string& target, EAnchorEdge edge, EAnchorRelation relation,
                   int offset);
    void resetAnchor(EAnchorSide side);
    void setAnchoredWidth(int width);
    void setAnchoredHeight(int height);
    void setStaticBounds(int x, int y, int width, int height);
    void setVisible(bool visible);
    void setEnabled(bool enabled);
    void setBackColor(bool given, uint32_t abgr);
    void setTooltipText(const std::string& text);
    // Destroys the control now, or at the end of the outermost of its events that runs.
    void destroy();
    // The window is going: the control goes with it, at once or, inside one of its events, when the
    // event returns (cut off from the window meanwhile).
    void destroyWithWindow();
    void invalidateWindow();
    void requestWindowLayout();
    // Resolves a frame read from a definition or a script once: an unknown name is logged and dropped.
    void resolveFrame(CFrameExt& frame);

    // Script object.
    void createScriptObject(CDataNode* definition);
    void releaseScriptObject();
    // Pushes the control's script object (nil when it has none).
    void pushScriptTable();
    // Calls the control's script function of that name in protected mode, without or with a boolean
    // argument; its result as a boolean (false without the function, a result or on an error).
    bool callScriptFunction(const char* name);
    bool callScriptFunction(const char* name, bool argument);
    void declareEvent(const char* name);
    // Pushes the control's script object and its function of that name; false (nothing pushed) when it
    // has none.
    bool pushScriptFunction(const char* name);
    // Calls a script function pushed by pushScriptFunction with nargs arguments above it; the result as
    // Handled (true), NotHandled (false) or NoHandler (nil, none or an error).
    EMouseResult callEventFunction(int nargs);
    // True when the event runs already (logging the recursion warning when asked); else records it.
    bool beginEvent(const std::string& name, bool log);
    void endEvent(const std::string& name);

    CWindowInstance* getWindow() const { return m_window; }
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    EControlKind getKind() const { return m_kind; }
    CDataBaseNode* getBoundNode() const { return m_boundNode; }
    int getVersion() const { return m_version; }
    bool hasStaticBounds() const { return m_staticBoundsGiven; }
    const RECT& getStaticBounds() const { return m_staticBounds; }
    const CAnchorRecord& getAnchor(EAnchorSide side) const { return m_anchors[int(side)]; }
    int getAnchoredWidth() const { return m_anchoredWidth; }
    int getAnchoredHeight() const { return m_anchoredHeight; }
    CFrameExt& frame(EControlFrame which) { return m_frames[int(which)]; }
    const std::string& getTooltipText() const { return m_tooltipText; }
    bool hasBackColor() const { return m_hasBackColor; }
    uint32_t getBackColor() const { return m_backColor; }
    const std::set<std::string>& getDropTypes() const { return m_dropTypes; }
    const std::string& getTabTarget(bool next) const { return next ? m_nextTabTarget : m_prevTabTarget; }
    void setTabTarget(bool next, const std::string& name)
    {
        (next ? m_nextTabTarget : m_prevTabTarget) = name;
    }
    int getHoverCursor() const { return m_hoverCursor; }
    void setHoverCursor(int cursor) { m_hoverCursor = cursor; }
    bool isPressed() const { return m_pressed; }
    bool hasScriptObject() const { return m_scriptHandle != nullptr; }
    // The control's own events that run now (a destroy during them is deferred).
    bool isInEvent() const { return m_eventDepth > 0; }
    bool isDestroyPending() const { return m_destroyPending; }

    // The layout pass's view of the control (the window lays its controls out).
    RECT m_layoutRect;
    bool m_laidOut = false;
    // Cleared as each pass starts; a control whose contents are laid out once per pass keeps it here.
    bool m_contentsLaidOut = false;
    int m_minWidth = -1;
    int m_minHeight = -1;
    int m_maxWidth = -1;
    int m_maxHeight = -1;

protected:
    // Brackets one of the control's own events: a destroy asked for inside is carried out when the
    // outermost bracket closes. The caller must not touch the control after the scope when
    // survived() is false.
    class CEventScope
    {
    public:
        explicit CEventScope(CWindowControl* control);
        ~CEventScope();
        CEventScope(const CEventScope&) = delete;
        CEventScope& operator=(const CEventScope&) = delete;
        bool survives() const;

    private:
        CWindowControl* m_control;
    };

    // For a concrete control's registerScriptMethods and unregisterScriptMethods, with the control's
    // script table on top: binds the control's own functions to it, or removes them by name.
    void addScriptMethods(lua_State* L, const SScriptMethod* methods, int count);
    void removeScriptMethods(lua_State* L, const SScriptMethod* methods, int count);

    // For a concrete control's mouse events: the handling of this base (the script's handlers) first;
    // true when that settles the event, with what to return in `result` (the control may be gone then).
    bool mouseButtonSettled(int code, uint32_t keyFlags, UiPoint point, EMouseResult& result);
    bool dragStartSettled(int code, uint32_t keyFlags, UiPoint press, UiPoint current, EMouseResult& result);
    bool dropSettled(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data, EMouseResult& result);

    void setClassHoverCursor(int cursor) { m_classHoverCursor = cursor; }
    void setKind(EControlKind kind) { m_kind = kind; }
    void setBoundNode(CDataBaseNode* node) { m_boundNode = node; }

    std::vector<IControlObserver*> m_observers;
    CWindowInstance* m_window;
    std::string m_name;
    EControlKind m_kind = EControlKind::kPlain;
    CDataBaseNode* m_boundNode = nullptr;
    bool m_staticBoundsGiven = false;
    // x, y, width, height as written (negative values count from the far edge).
    RECT m_staticBounds;
    CAnchorRecord m_anchors[kAnchorCount];
    int m_anchoredWidth = -1;
    int m_anchoredHeight = -1;
    std::string m_nextTabTarget;
    std::string m_prevTabTarget;
    bool m_readOnly = false;
    int m_version = 3003;
    bool m_hasBackColor = false;
    // 0xAABBGGRR for the shape functions.
    uint32_t m_backColor = 0;
    CFrameExt m_frames[kControlFrameCount];
    std::string m_tooltipText;
    UiPoint m_tooltipPosition;
    int m_tooltipAnchor = kTooltipAnchorMouse;
    int m_tooltipAlign = kTooltipAlignDefault;
    int m_tooltipDelay = 1000;
    std::set<std::string> m_dropTypes;
    int m_classHoverCursor = 0;
    int m_hoverCursor = 0;
    CDoubleClickTimer m_doubleClick;
    bool m_pressed = false;
    UiPoint m_eventPosition;
    std::set<std::string> m_runningEvents;

    // Pushes the weak handle that the control's script functions hold (their upvalue).
    void pushScriptHandle(lua_State* L);

private:
    void parseAnchored(CDataNode& anchored);
    void parseTooltip(CDataNode& tooltip);
    // Brings the control into a running drag: "onDragStart"/"onDrag" with fresh drag data when needed.
    EMouseResult runDragHandler(int code, uint32_t keyFlags, UiPoint current);

    SControlHandle* m_scriptHandle = nullptr;
    int m_eventDepth = 0;
    bool m_destroyPending = false;
};

// Pushes the object's script object (registry lookup by address) and its field of that name and returns
// true; when the field is not set, both are popped and the result is false.
bool pushScriptHandler(lua_State* L, const void* object, const char* name);
// The control whose script function runs (the function's bound handle); none once the control is gone.
CWindowControl* scriptFunctionControl(lua_State* L);
// The entry of a concrete control's script function: the body runs on the control the function is bound
// to, and does nothing once that control is gone. Wrap it in scriptEntry.
template <class Control, int (*Body)(lua_State*, Control&)> int controlFunction(lua_State* L)
{
    auto* control = static_cast<Control*>(scriptFunctionControl(L));
    return control ? Body(L, *control) : 0;
}
// The methods every control offers, in the order they are added (for tests pinning the names).
const SScriptMethod* controlScriptMethods(int& count);
