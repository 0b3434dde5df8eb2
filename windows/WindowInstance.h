// One window made from a window class: its rectangle, the controls its class's "sheetdata" describes (in
// draw order, owned), the node it is bound to, its script object and the anchored layout of its controls;
// moving, sizing and minimizing it, by script or by dragging, and closing it. Windows live on the heap:
// closing one deletes it.
#pragma once

#include "database/DataBaseNodeObserver.h"
#include "io/DataNode.h"
#include "render/Frame.h"
#include "windows/KeyboardFocus.h"
#include "windows/MouseTarget.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CBitmap;
class CDataBaseNode;
class CNetUser;
class CRadialMenu;
class CDesktopPanel;
class CGraphics;
class CWindowClass;
class CWindowControl;
struct SScriptMethod;
struct lua_State;

// How a window closes; the flags combine.
enum class EWindowClose : uint32_t
{
    kNormal = 0,
    // The host asks every user to close the window too.
    kForAllUsers = 1,
    // A "softclose" window is destroyed instead of hidden.
    kForce = 2,
    // "onClose" does not run.
    kSkipCloseEvent = 4,
};
constexpr EWindowClose operator|(EWindowClose a, EWindowClose b)
{
    return EWindowClose(uint32_t(a) | uint32_t(b));
}
constexpr bool hasFlag(EWindowClose set, EWindowClose flag)
{
    return (uint32_t(set) & uint32_t(flag)) != 0;
}

// Resize direction of a resize drag.
enum class EWindowResizeMode : int32_t
{
    kBoth = 0,
    kHeightOnly = 1,
    kWidthOnly = 2,
};

class CWindowInstance : public IMouseTarget, public IDataBaseNodeObserver
{
public:
    CWindowInstance(std::shared_ptr<CWindowClass> windowClass, CDesktopPanel* panel = nullptr);
    ~CWindowInstance() override;

    // Binds the node (the campaign root counts as none), builds the script object, the controls and
    // (for a top-level window) the first layout, then runs the init sequence.
    void initialize(CDataBaseNode* node, bool embedded);
    // Binds the node at the path below the class's data source (found or created; the window opens
    // unbound when that fails); an empty path leaves the window unbound.
    void initializeFromPath(const std::string& path, bool embedded);
    // The control factory: the control of the element's tag, or of the template the tag names.
    CWindowControl* createControls(CDataNode& element, CDataBaseNode* node, int version);
    void buildControls(CDataNode& sheet, CDataBaseNode* node, int version);
    // Adds a control to the control list and the child-target list: appended without an insert-before
    // name, first for an empty one, else before the first control of that name.
    void insertControl(CWindowControl* control, const char* insertBefore);
    CWindowControl* findControl(const std::string& name) const;
    int getControlIndex(const CWindowControl* control) const;
    const std::vector<CWindowControl*>& controls() const { return m_controls; }
    // Draw order (script bringToFront and sendToBack of a control).
    void moveControlToFront(CWindowControl* control);
    void moveControlToBack(CWindowControl* control);

    // The anchored layout of the controls (initial: the first layout of a top-level window).
    void layoutControls(bool initial);
    void applySizeLimits(RECT& rect) const;
    // Asks the outermost window for a layout before its next draw.
    void requestLayout();
    bool isLayoutPending() const { return m_layoutPending; }
    void invalidate();
    void draw(CGraphics& graphics, const RECT* clip);

    // Geometry. move and setSize mark the window updated; setSize fires "onSizeChanged" and lays out.
    void move(int dx, int dy, bool invalidateRects);
    void setSize(int width, int height, bool applyLimits);
    // Minimizes (the icon centred on the point at the first minimize) or restores the window.
    void toggleMinimized(const UiPoint* point);
    // Destroys the window (running "onClose" first), or hides a "softclose" window. A close asked for
    // while the window is closing already is ignored; nothing of the window may be used afterwards.
    void close(EWindowClose flags);
    // Sends the bound node and then the window to the user (every user for none): from the host as
    // "WINCR", from a client to the host as "WINBQ". The window counts as shared from then on.
    void share(CNetUser* user);
    // The class name other users open: the class's "shareas" name when it has one.
    std::string getShareClassName() const;
    void moveControls(int dx, int dy);
    void releaseControlFocus();
    // Tab order: the first (going backward the last) control that takes the focus, following the controls'
    // next and previous tab targets; none in a disabled window.
    CWindowControl* findFirstFocusable(bool forward) const;
    // Gives the focus to the control after (before) the given one in the tab order, handing on to the
    // window's container past the end and wrapping round; true when some control took the focus.
    bool tabToNext(CWindowControl* control, ETabDirection direction);
    // A minimized window glows.
    void notifyUpdate();
    bool isClosing() const { return m_closing; }
    bool isSoftClosed() const { return m_softClosed; }
    bool isUpdated() const { return m_updated; }
    bool isShared() const { return m_shared; }
    void setShared(bool shared) { m_shared = shared; }
    // Host: whether a user who arrives in the session (a newcomer, or a player back after their program
    // ended) gets the window as those present did: it was shared with everyone, or with that user by name,
    // and the user may still see its record.
    bool isSharedWithArrival(const CNetUser& user) const;
    bool isSharedWithEveryone() const { return m_sharedWithEveryone; }
    // The share message alone ("WINCR" from the host, "WINBQ" from a client), to the user or every user.
    void sendShareMessage(CNetUser* user) const;
    // How much smaller than on the sender's desktop a shared window opened here (1 when not smaller): the
    // sender's zoom of a picture in it is scaled by it, so that it shows what the sender's showed.
    float sharedViewScale() const { return m_sharedViewScale; }
    void setSharedViewScale(float scale) { m_sharedViewScale = scale; }
    bool isDragging() const { return m_dragging; }
    // The minimize icon rectangle while normal (all zero before the first minimize).
    const RECT& iconRect() const { return m_otherRect; }
    void setBackColor(bool given, uint32_t abgr);
    bool hasBackColor() const { return m_hasBackColor; }
    uint32_t getBackColor() const { return m_backColor; }
    CFrame& frame() { return m_frame; }
    const std::string& getTooltipText() const { return m_tooltipText; }
    void setTooltipText(const std::string& text) { m_tooltipText = text; }

    void logDefinitionError(const std::string& text) const;
    void logDefinitionWarning(const std::string& text) const;

    // Script object: the face ("windowinstance"), and the table named controls are published in.
    void pushScriptObject();
    bool pushScriptScope();
    void setScriptGlobal(const std::string& name, CWindowControl* control);
    // Calls the script function of that name in every control that has one, then in the window.
    void callScriptFunction(const char* name);
    // Fires a handler event of the window, with the window as its argument when asked.
    void fireScriptEvent(const char* name, bool withWindow);
    // The window's script methods, in the order they are put into the scope (for tests pinning names).
    static const SScriptMethod* scriptMethods(int& count);

    // IMouseTarget.
    bool getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment) override;
    IMouseTarget* hitTest(int x, int y) override;
    void getPosition(UiPoint& out) override;
    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onWheel(int, uint32_t, int, UiPoint) override { return EMouseResult::NotHandled; }
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    void onCaptureCancelled(uint32_t keyFlags) override;
    void onMenuSelection(const std::vector<int>& path) override;
    // The window menu (windows/WindowMenu.cpp): close, minimize, share and delete, the panel's lock and
    // place, then the items scripts registered on the window.
    void onMenuCommand(int itemId) override;
    CRadialMenu* openRadialMenu() override;
    CRadialMenu* createRadialMenu() override;
    CRadialMenu* addRadialMenuItems(CRadialMenu* menu) override;
    void bringToFront() override;
    void removeChild(IMouseTarget* target) override;
    void scrollIntoView(const RECT& rect) override;
    void onHover(bool entered, UiPoint point) override;
    void onHoverUpdate(UiPoint point) override;
    // IDataBaseNodeObserver.
    void nodeDeleted(CDataBaseNode* node) override;
    void childUpdated(int deep) override;

    CWindowClass* getClass() const { return m_class.get(); }
    const std::shared_ptr<CWindowClass>& getClassShared() const { return m_class; }
    CDesktopPanel* getPanel() const { return m_panel; }
    // The window of a disabled panel is never hit and takes no buttons, drags or drops.
    bool isDisabledPanel() const;
    // The window of a locked panel cannot be dragged or resized.
    bool isLockedPanel() const;
    CDataBaseNode* getBoundNode() const { return m_boundNode; }
    // The window closes because its record was deleted: nothing of it is remembered for the path.
    bool isNodeDeleted() const { return m_nodeDeleted; }
    const std::string& getNodePath() const { return m_nodePath; }
    bool isEmbedded() const { return m_embedded; }
    bool isMinimized() const { return m_minimized; }
    bool isResizable() const { return m_resizable; }
    // The window's normal rectangle (its shown rectangle unless minimized).
    RECT& normalRect() { return m_minimized ? m_otherRect : m_rect; }

protected:
    void createScriptObject();
    void releaseScriptObject();
    void registerScriptMethods(lua_State* L);
    void declareScriptEvents();
    // Pushes the window script's function of that name (found through the object); false without one.
    bool pushScriptFunction(const char* name);
    // Calls the function pushed by pushScriptFunction with nargs arguments above it; the result as a
    // mouse result (1 true, 0 false, 2 nil, none or an error).
    EMouseResult callScriptHandler(int nargs);
    EMouseResult dragStep(int code, uint32_t keyFlags, UiPoint press, UiPoint point);
    void updateResizeCursor(UiPoint point);
    CBitmap* minimizeIcon();

    std::shared_ptr<CWindowClass> m_class;
    std::string m_nodePath;
    // In draw order: first drawn first; owned.
    std::vector<CWindowControl*> m_controls;
    CDataBaseNode* m_boundNode = nullptr;
    bool m_nodeDeleted = false;
    bool m_minimized = false;
    CDesktopPanel* m_panel = nullptr;
    bool m_embedded = false;
    bool m_layoutPending = false;
    // While normal: the last minimize-icon rectangle; while minimized: the saved normal rectangle.
    RECT m_otherRect;
    std::map<std::string, CWindowControl*> m_scriptNames;
    bool m_hasScriptObject = false;
    bool m_hasBackColor = false;
    // 0xAABBGGRR for the shape functions.
    uint32_t m_backColor = 0;
    CFrame m_frame;
    std::string m_tooltipText;
    bool m_softClosed = false;
    bool m_shared = false;
    // Host: whom the window was shared with since it opened: everyone, or these users by name.
    bool m_sharedWithEveryone = false;
    std::set<std::string> m_sharedWithUsers;
    float m_sharedViewScale = 1.0f;
    bool m_updated = false;
    bool m_closing = false;
    bool m_movable = true;
    bool m_resizable = false;
    bool m_closable = true;
    bool m_minimizable = false;
    bool m_sharable = false;
    bool m_dragging = false;
    bool m_resizing = false;
    EWindowResizeMode m_resizeMode = EWindowResizeMode::kBoth;
    UiPoint m_dragAnchor;
    bool m_moveEventRunning = false;
};
