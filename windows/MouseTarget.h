// Everything on the desktop that takes mouse input is an IMouseTarget: windows, controls, panels, the
// hot-key bar, floating token pictures. This unit also keeps the process-wide input state that belongs to
// targets: the top-level list, the capture, current and hover targets, the hover chain, the tick set and
// the tooltip, plus the walks that offer one mouse event to a target and its parents.
#pragma once

#include "base/Rect.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CRadialMenu;
class IDragDropData;

struct UiPoint
{
    int x = 0;
    int y = 0;
    bool operator==(const UiPoint&) const = default;
};

inline int rectWidth(const RECT& r)
{
    return r.right - r.left;
}
inline int rectHeight(const RECT& r)
{
    return r.bottom - r.top;
}
inline bool rectContains(const RECT& r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The part of a touch gesture message that targets read (the platform's 48-byte record).
struct SGestureInfo
{
    uint32_t flags = 0; // 1 begins a gesture, 4 ends it
    uint32_t id = 0;
    int x = 0;
    int y = 0;
    uint64_t arguments = 0;
};

// One slot of a radial menu level registered by script; sub-items is empty or exactly eight slots.
struct CRegisteredMenuItem
{
    int used = 0;
    std::string label;
    std::string icon;
    std::vector<CRegisteredMenuItem> subItems;
};

class IMouseTarget;

// A weak reference to a target: walks over snapshots skip the targets that died meanwhile. It names its
// target by serial as well, so a new target built where a dead one lay is never taken for it.
class CMouseTargetRef
{
public:
    CMouseTargetRef() = default;
    explicit CMouseTargetRef(IMouseTarget* target);
    IMouseTarget* get() const { return m_life.expired() ? nullptr : m_target; }
    uint64_t serial() const { return m_serial; }
    // Whether this reference names the given target, which must be alive (a dead reference names none).
    bool refersTo(const IMouseTarget* target) const { return target && get() == target; }

private:
    IMouseTarget* m_target = nullptr;
    std::weak_ptr<int> m_life;
    uint64_t m_serial = 0;
};

// Results of the mouse operations: Handled takes the event; the others pass it on to the parent. The
// numbers are the ones script handlers give.
enum class EMouseResult
{
    NotHandled = 0,
    Handled = 1,
    // No script handler was set for the event.
    NoHandler = 2,
};

constexpr int kRegisteredMenuItemId = 111111;
constexpr int kMouseCodeDragStart = 527;

class IMouseTarget
{
public:
    IMouseTarget();
    virtual ~IMouseTarget();
    IMouseTarget(const IMouseTarget&) = delete;
    IMouseTarget& operator=(const IMouseTarget&) = delete;

    virtual float getContentScale() { return 1.0f; }
    virtual int getTooltipDelay() { return 500; }
    // Anchor mode 0 the mouse, 1 the target, 2 the desktop; alignment flags 2/4 left by half/whole width,
    // 8/16 up by half/whole height.
    virtual bool getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment);
    // The desktop area that a tooltip anchored at the mouse must leave uncovered (what it explains); false
    // when the tooltip may lie anywhere.
    virtual bool getTooltipClearArea(RECT& area);
    // The desktop areas of text beside the target (its window's labels and fields) that its tooltip should
    // leave readable where it can.
    virtual void getTooltipTextAreas(std::vector<RECT>& areas);
    virtual IMouseTarget* hitTest(int x, int y);
    virtual void getPosition(UiPoint& out);
    virtual EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point);
    virtual EMouseResult onWheel(int code, uint32_t keyFlags, int notches, UiPoint point);
    virtual EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2);
    virtual void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current);
    virtual EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data);
    // The interaction this target held is over without its release: another button went down, Escape ended
    // a drag, or the release came off the target. Whatever the press started (scrolling, a pressed look, a
    // drag of its own) ends here.
    virtual void onCaptureCancelled(uint32_t keyFlags);
    // A press this target was offered and passed on was taken by a target further up: its release will not
    // come here.
    virtual void onPressTakenElsewhere();
    virtual EMouseResult onGesture(const SGestureInfo& info, UiPoint point);
    virtual void onTick();
    virtual void onMenuCommand(int itemId);
    virtual void onMenuSelection(const std::vector<int>& path);
    virtual CRadialMenu* openRadialMenu();
    virtual CRadialMenu* createRadialMenu();
    virtual CRadialMenu* addRadialMenuItems(CRadialMenu* menu);
    virtual void bringToFront();
    virtual void removeChild(IMouseTarget* target);
    virtual void scrollIntoView(const RECT& rect);
    virtual void onHover(bool entered, UiPoint point);
    virtual void onHoverUpdate(UiPoint point);

    // Script method resetMenuItems.
    void resetMenuItems() { m_menuItems.clear(); }
    // Adds a level of registered items to a radial menu (sub-menus for items with sub-items).
    void addRegisteredMenuItems(CRadialMenu* menu, const std::vector<CRegisteredMenuItem>& items);
    // Script method registerMenuItem(label, icon, position, ...): a body for scriptEntry
    // (script/ScriptBinding.h), which raises the script errors it records.
    int scriptRegisterMenuItem(struct lua_State* L, int firstArg);
    // The arguments of a script's onMenuSelection: the chosen slot of each menu level (the radial menu's
    // slots count from 0) as the position it was registered at, 1 to 8; returns how many were pushed.
    static int pushMenuSelection(struct lua_State* L, const std::vector<int>& path);

    CMouseTargetRef ref() { return CMouseTargetRef(this); }
    const std::shared_ptr<int>& lifeToken() const { return m_life; }
    // Unique for the life of the process and never given out again, unlike the target's address.
    uint64_t serial() const { return m_serial; }

    std::vector<IMouseTarget*> m_children;
    RECT m_rect;
    IMouseTarget* m_parent = nullptr;
    bool m_hovered = false;
    bool m_disabled = false;
    bool m_visible = true;
    std::vector<CRegisteredMenuItem> m_menuItems;

private:
    std::shared_ptr<int> m_life;
    uint64_t m_serial;
};

// Targets kept as plain data (the item data of a radial menu slot) are kept by serial, never by address:
// the memory of a destroyed target may hold a new one by the time the data is read. Serials start far above
// any user-space address, so neither a small number nor an address is ever mistaken for one.
intptr_t mouseTargetItemData(const IMouseTarget* target);
// The living target that item data names, or none (0, a target that died, or data naming no target).
IMouseTarget* findLiveMouseTarget(intptr_t itemData);

// The process-wide input state. gCaptureTarget is the target that took the current interaction.
extern IMouseTarget* gCaptureTarget;
// Ends the capture and tells the target that held it (onCaptureCancelled), which ends what its press
// started. Every way a capture is cancelled goes through here.
void cancelMouseCapture(uint32_t keyFlags);
// The same when the capture is held by the target or one of its children (a window that closes, a control
// that is hidden).
void cancelMouseCaptureWithin(IMouseTarget* target);
IMouseTarget* getCurrentMouseTarget();
void setCurrentMouseTarget(IMouseTarget* target);
IMouseTarget* getHoverTarget();
size_t hoverChainSize();

// The layers of the desktop's top-level targets, from the one drawn last (on top) to the one drawn first.
// The mouse reaches them in that order, so what is drawn on top takes the mouse wherever and whenever it
// was added; within a layer the target added last is drawn on top and hit first.
enum class EMouseLayer
{
    kWindow,
    kFloater,
    kPanel,
    kHotKeyBar,
};
void addTopLevelMouseTarget(IMouseTarget* target, EMouseLayer layer = EMouseLayer::kWindow);
void removeTopLevelMouseTarget(IMouseTarget* target);
const std::vector<IMouseTarget*>& topLevelMouseTargets();
IMouseTarget* findTopLevelMouseTarget(UiPoint point);
void addTickTarget(IMouseTarget* target);
void removeTickTarget(IMouseTarget* target);
void tickTargets();
void updateMouseHover();
void resetMouseState();
void resolveRelativeRect(const RECT& reference, const RECT& relative, RECT& out);

// The walks of one mouse event over a target and its parents (the main window procedure decides when).
// Each starts at the top-level hit target of the point and returns the target that took the event.
IMouseTarget* walkMouseButton(int code, uint32_t keyFlags, UiPoint point);
IMouseTarget* walkDragStart(int code, uint32_t keyFlags, UiPoint press);
// Offers drag data to the target under the point and its parents, skipping the capture target (or, with
// captureTakes, counting it and missing data as taken); true when some target took it, or when a handler
// deleted the cursor's drag data (the walk ends there). noTarget is set when no target lies under the
// point.
bool walkDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data, bool captureTakes,
              bool& noTarget);
bool walkWheel(int code, uint32_t keyFlags, int notches, UiPoint point);
IMouseTarget* walkGesture(const SGestureInfo& info, UiPoint point);
// Asks openRadialMenu of the hit target and its parents; the answering target is returned in owner.
CRadialMenu* walkOpenRadialMenu(UiPoint point, IMouseTarget*& owner);

// Wheel notches: the signed delta / 120, truncated toward zero.
int wheelNotches(int delta);

// The tooltip.
void startTooltipTimer();
void showTooltip();
void refreshTooltip();
void hideTooltip();
bool layoutTooltip();
IMouseTarget* getTooltipTarget();
bool isTooltipShown();
const RECT& getTooltipRect();

class CGraphics;
// Draws the shown tooltip: its frame around the text area and the wrapped text in the font's colour.
void drawTooltip(CGraphics& graphics);
// Draws the tooltip frame around the text area (the frame's offset grows it).
void drawTooltipFrame(CGraphics& graphics, const RECT& area);

// The style read from the "tooltip" ruleset element: tooltip frame and wrap width, the frame behind radial
// menu labels, and the tooltip font.
struct STooltipStyle
{
    std::string frameName;
    RECT frameOffset;
    std::string radialFrameName = "mini_name";
    RECT radialFrameOffset{7, 0, 7, 0};
    std::string fontName;
    int wrapWidth = 10000;
};
const STooltipStyle& getTooltipStyle();
void setTooltipStyle(const STooltipStyle& style);
// Reads a "tooltip" ruleset element ("frame" with "wrapwidth", "radial", "font"); a later element
// replaces what an earlier one set.
class CDataNode;
void parseTooltipDefinition(CDataNode& element);

// The time of the previous left press for double clicks. "No previous press" is its own state: the
// program's tick count may well be 0 at the first press.
class CDoubleClickTimer
{
public:
    // True when a previous press lies within the double-click time before now.
    bool isDoubleClick(uint64_t now, uint64_t doubleClickTime = 500) const
    {
        return m_hasPress && now >= m_lastPress && now - m_lastPress <= doubleClickTime;
    }
    void setPress(uint64_t now)
    {
        m_hasPress = true;
        m_lastPress = now;
    }
    void clear() { m_hasPress = false; }

private:
    bool m_hasPress = false;
    uint64_t m_lastPress = 0;
};
