// One token placed on one image: a token picture at a position, with its scale, orientation, name, flags,
// targets and underlays. Every change goes through a setter that tells the container and, unless it came
// from the network, sends just that field (TOKUQ from a client, TOKUR from the host). The token takes its
// own mouse input, builds its radial menu and highlight pictures, and has the script face "tokeninstance".
#pragma once

#include "render/Widget.h"
#include "script/ScriptBase.h"
#include "windows/MouseTarget.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CBitmap;
class CNetMessage;
class CNetUser;
class CTokenContainer;
class CTokenInterface;
class CTokenPrototype;
struct STokenUpdate;

// A coloured square drawn under a token.
struct CTokenUnderlay
{
    int size = 0;      // the script's size times two
    int modeFlags = 0; // ETokenUnderlayMode bits
    uint32_t colour = 0;
    bool operator==(const CTokenUnderlay&) const = default;
};

enum class ETokenUnderlayMode : int
{
    Hover = 0x1,  // only while the mouse is over the token
    GmOnly = 0x2, // only on the host
};

// The bits of an update's field mask; all bits set (-1) means every field.
enum class ETokenUpdateField : int
{
    Position = 0x001,
    Orientation = 0x002,
    Name = 0x004,
    Flags = 0x008,
    Active = 0x010,
    Underlays = 0x020,
    Scale = 0x040,
    Targets = 0x080,
    GridSize = 0x100,
    All = -1,
};

constexpr int operator|(ETokenUpdateField a, ETokenUpdateField b)
{
    return static_cast<int>(a) | static_cast<int>(b);
}

// The flag bits of the Flags field.
enum class ETokenFlag : int
{
    Modifiable = 0x1,
    Activable = 0x2,
    Visible = 0x4,
    VisibilityExplicit = 0x8,
};

class CTokenInstance : public IMouseTarget, public CScriptBase, public CWidgetContainer
{
public:
    // Caps on what a token holds and an update carries, checked before anything is allocated: together they
    // keep a token's whole update (what a player who joins later gets) within one message. kMaxPathPoints
    // bounds the pending path and the waypoints each.
    static constexpr uint32_t kMaxPathPoints = 2048;
    static constexpr uint32_t kMaxTargets = 1024;
    static constexpr uint32_t kMaxUnderlays = 256;
    static constexpr uint32_t kMaxNameLength = 16384;
    // The least scale the mouse leaves a token at; a scale of zero or less (never drawn, never hit) is
    // brought to it wherever it comes from.
    static constexpr float kSmallestScale = 0.1f;

    // Brings a position from the network into the range a token may stand in (no map is wider or taller
    // than the largest picture, and a token stands at most that far off its picture), before anything adds
    // to it; true when it had to be moved.
    static bool bringPositionIntoRange(int& x, int& y);

    CTokenInstance(std::shared_ptr<CTokenPrototype> prototype, CTokenContainer* container, int x, int y);
    ~CTokenInstance() override;

    // --- Setters (fromNetwork: applied from a message, nothing sent; silent: no events) ------------------
    void setPosition(int x, int y, bool fromNetwork);
    void setOrientation(int index, bool fromNetwork, bool force);
    // A name longer than kMaxNameLength is refused (logged); the token keeps its name.
    void setName(const std::string& name, bool fromNetwork);
    void setModifiable(int modifiable, bool fromNetwork);
    void setVisibility(int visible, int explicitly, bool fromNetwork);
    void setActive(int active, bool fromNetwork, bool silent);
    void setScale(float scale, bool fromNetwork, bool silent);
    void setTarget(int id, bool targeted, bool fromNetwork);
    bool setGridSize(int size, bool fromNetwork);
    void setTargets(const std::set<int>& ids);
    void clearTargets();
    void setActivable(int activable) { m_activable = activable; }
    void setOwnOrientationMode(int mode) { m_ownOrientationMode = mode; }
    void setTargetsVisible(int visible) { m_targetsVisible = visible != 0; }
    void setUnderlays(std::vector<CTokenUnderlay> underlays) { m_underlays = std::move(underlays); }
    // False (nothing added) once the token holds as many underlays as an update may carry.
    bool addUnderlay(const CTokenUnderlay& underlay);

    // --- Pending path (a move proposed while tokens are locked) ------------------------------------------
    void addPathPoint(int dx, int dy);
    void setLastPathPoint(int dx, int dy);
    void clearPath();
    void acceptMove();

    // --- Replication -----------------------------------------------------------------------------------
    // TOKUR on the host (to the user, or to everyone who may see the token), TOKUQ from a client.
    void sendUpdate(int mask, CNetUser* user);
    void writeUpdate(CNetMessage& message, int mask, bool withUnderlays) const;
    // The receiver has read the path and the id and found the token. fromClient: the host's own TOKUQ on
    // the host; it then broadcasts the result. A damaged update, or one with a field past its bound, is
    // logged with its sender and changes nothing.
    void applyUpdate(CNetMessage& message, bool fromClient, const std::string& sender = std::string());
    // Host: a client's update (read from after the id), read once and applied only when whole and within
    // what the client may change: the token must be modifiable, and while tokens are locked a client only
    // proposes a path (no move, turn or scale). Returns the refusal, empty once applied.
    std::string applyClientUpdate(CNetMessage& message, bool tokensLocked);

    // --- Reading -----------------------------------------------------------------------------------------
    int getOrientationMode() const;
    CBitmap* getBitmap() const;
    float getDisplayScale() const;
    std::pair<int, int> getDisplaySize() const;
    // Whether the local user may move, turn, scale or delete the token (host, or modifiable).
    bool mayUserModify() const;

    CTokenPrototype* getPrototype() const { return m_prototype.get(); }
    const std::shared_ptr<CTokenPrototype>& getPrototypeShared() const { return m_prototype; }
    void setPrototype(std::shared_ptr<CTokenPrototype> prototype);
    const std::string& getPrototypePath() const { return m_prototypePath; }
    CTokenContainer* getContainer() const { return m_container; }
    // A token in motion leaves the motion of the container it had.
    void setContainer(CTokenContainer* container);
    CTokenInterface* getView() const { return m_view; }
    void setView(CTokenInterface* view) { m_view = view; }
    int getId() const { return m_id; }
    void setId(int id) { m_id = id; }
    int getCurrentX() const { return m_currentX; }
    int getCurrentY() const { return m_currentY; }
    void setCurrentPosition(int x, int y);
    // Pulls the token inside a picture of that size (only the upper bounds): no event, no message.
    void clampPosition(int width, int height);
    int getDestinationX() const { return m_destinationX; }
    int getDestinationY() const { return m_destinationY; }
    // The points the token passes through, in order, before its destination (at most kMaxPathPoints
    // are kept). Setting them neither sends nor fires anything.
    std::vector<std::pair<int, int>> getWaypoints() const;
    void setWaypoints(const std::vector<std::pair<int, int>>& points);

    // --- Motion --------------------------------------------------------------------------------------------
    // At its destination with no waypoint left: the container's motion step passes the token by.
    bool isAtRest() const
    {
        return !m_hasWaypoint && m_currentX == m_destinationX && m_currentY == m_destinationY;
    }
    // Asks the processor early for the memory a frame reads of the token (its motion step and drawing):
    // a frame walks thousands of tokens, each in memory of its own.
    void prefetchFrameState() const
    {
        __builtin_prefetch(&m_currentX);
        __builtin_prefetch(&m_pendingPath);
    }
    // The motion state may straddle two cache lines: both are asked for.
    void prefetchMotionState() const
    {
        __builtin_prefetch(&m_currentX, 1);
        __builtin_prefetch(&m_dragging, 1);
    }
    // One motion step: 10 units toward the next waypoint or the destination, the rest when closer, a
    // waypoint reached dropped; the visibility follows the mask at the new place unless it is explicit.
    // True when the token moved.
    bool stepMotion();
    const std::vector<std::pair<int, int>>& getPendingPath() const { return m_pendingPath; }
    float getScale() const { return m_scale; }
    int getOrientation() const { return m_orientation; }
    int getOwnOrientationMode() const { return m_ownOrientationMode; }
    const std::string& getName() const { return m_name; }
    int isModifiable() const { return m_modifiable ? 1 : 0; }
    int isActivable() const { return m_activable; }
    int isActive() const { return m_active ? 1 : 0; }
    int isVisible() const { return m_visible ? 1 : 0; }
    int isVisibilityExplicit() const { return m_visibilityExplicit ? 1 : 0; }
    const std::set<int>& getTargets() const { return m_targets; }
    // Whether the token targets any token (read by every frame, so kept beside what the frame reads).
    bool hasTargets() const { return m_hasTargets; }
    // Whether the token has widgets (kept beside what a frame reads, so a frame reads the widget list only
    // of tokens that have some).
    bool hasWidgets() const { return m_hasWidgets; }
    int areTargetsVisible() const { return m_targetsVisible ? 1 : 0; }
    const std::vector<CTokenUnderlay>& getUnderlays() const { return m_underlays; }
    int getGridSize() const { return m_gridSize; }
    bool isDragging() const { return m_dragging; }
    bool isPathMode() const { return m_pathMode; }
    int getDragAnchorX() const { return m_dragAnchorX; }
    int getDragAnchorY() const { return m_dragAnchorY; }
    bool hasSnappedPosition() const { return m_snapped; }
    int getSnappedX() const { return m_snappedX; }
    int getSnappedY() const { return m_snappedY; }
    void setSnappedPosition(int x, int y);
    bool isPathEndGrabbed() const { return m_grabbedPathEnd; }
    void setPathEndGrabbed(bool grabbed) { m_grabbedPathEnd = grabbed; }
    // Clears the drag state the container resets when it places the token.
    void resetInputState();

    // The scale after a Ctrl + wheel turn (wholeSteps: with Shift as well).
    static float wheelScale(float scale, int notches, bool wholeSteps);

    // Radial menu command ids.
    static constexpr int kTokenMenuDelete = 1;
    static constexpr int kTokenMenuDeleteAll = 2;
    static constexpr int kTokenMenuUnlock = 3;
    static constexpr int kTokenMenuLock = 4;
    static constexpr int kTokenMenuRotateRight = 5;
    static constexpr int kTokenMenuRotateLeft = 6;
    static constexpr int kTokenMenuAcceptMove = 7;
    static constexpr int kTokenMenuScaleLock = 8;
    static constexpr int kTokenMenuVisibilityMask = 9;
    static constexpr int kTokenMenuAlwaysHidden = 10;
    static constexpr int kTokenMenuAlwaysVisible = 11;
    static constexpr int kTokenMenuResetScale = 12;

    // --- Highlight pictures (built on first use) -----------------------------------------------------------
    CBitmap* getHighlightBitmap();
    CBitmap* getTargetRingBitmap();
    // The anti-aliased shapes of the highlight pictures, as alpha values of a (2r + 1) square.
    static std::vector<uint8_t> discAlpha(int radius, int side);
    static std::vector<uint8_t> ringAlpha(int outer, int inner, int side);

    // --- IMouseTarget ------------------------------------------------------------------------------------
    int getTooltipDelay() override { return 0; }
    bool getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment) override;
    IMouseTarget* hitTest(int x, int y) override;
    void getPosition(UiPoint& out) override;
    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onWheel(int code, uint32_t keyFlags, int notches, UiPoint point) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint point, UiPoint press) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    // A drag cancelled before its drop (Escape, another button): the token and the selected tokens dragged
    // with it go back where they were, and nothing is sent or stored.
    void onCaptureCancelled(uint32_t keyFlags) override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    EMouseResult onGesture(const SGestureInfo& info, UiPoint point) override;
    void onMenuCommand(int itemId) override;
    void onMenuSelection(const std::vector<int>& path) override;
    CRadialMenu* openRadialMenu() override;
    CRadialMenu* createRadialMenu() override;
    CRadialMenu* addRadialMenuItems(CRadialMenu* menu) override;
    void onHover(bool entered, UiPoint point) override;
    void onHoverUpdate(UiPoint point) override;

    // --- Script face ---------------------------------------------------------------------------------------
    // The face's own functions (the widget functions come on top).
    static const SScriptMethod* tokenInstanceScriptMethods(int& count);
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void declareScriptEvents() override;
    void ownerRedraw() override;
    // Pushes an event's arguments after the token; returns how many.
    using PushArgs = std::function<int(lua_State*)>;
    // The token's own event (token, arguments...); true when a handler took it.
    bool fireOwnEvent(const char* eventName, const PushArgs& pushArgs);
    // The Token package's event (token, arguments...).
    bool firePackageEvent(const char* eventName, const PushArgs& pushArgs);
    // The token's own event and, unless that took it, the package's; true when handled.
    bool fireHandledEvent(const char* eventName, const PushArgs& pushArgs);

    // The orientation step of an index: floored modulo of the count; a count below 1 keeps the previous.
    static int normaliseOrientation(int index, int count, int previous);
    // The picture's turn in degrees for an orientation step.
    static int rotationDegrees(int orientation, int count);

private:
    friend class CTokenContainer;

    // The position, destination or waypoints changed: a token that is not at rest joins its container's
    // motion.
    void motionChanged();
    void widgetsChanged() override { m_hasWidgets = !widgets().empty(); }
    void dropWaypoint();
    void rebuildRotatedBitmap();
    void tellContainer(bool fromNetwork);
    // What the client's update would change that it may not change; empty when it may be applied.
    std::string refuseClientUpdate(const STokenUpdate& update, bool tokensLocked) const;
    void apply(const STokenUpdate& update, bool fromClient);
    void sendField(ETokenUpdateField field);
    void fireTargetEvents(int id, bool targeted);
    bool mayMoveByMouse() const;
    void dragStep(UiPoint press, UiPoint point, bool end);

    // What every frame reads of a token lies together, in two cache lines: the first holds all that a
    // motion step reads and writes, the next waypoint included; the drawing of the token layer reads both
    // (and the widget list after the bases only when the token has widgets). A frame of thousands of
    // tokens then touches two neighbouring lines of each.
    int m_currentX = 0;
    int m_currentY = 0;
    int m_destinationX = 0;
    int m_destinationY = 0;
    int m_waypointX = 0;
    int m_waypointY = 0;
    CTokenContainer* m_container = nullptr;
    int m_dragAnchorX = 0;
    int m_dragAnchorY = 0;
    // The place in the container's list of moving tokens, -1 at rest.
    int m_motionIndex = -1;
    bool m_hasWaypoint = false;
    bool m_visible = true;
    bool m_visibilityExplicit = false;
    bool m_dragging = false;
    std::shared_ptr<CTokenPrototype> m_prototype;
    std::unique_ptr<CBitmap> m_rotatedBitmap;
    std::vector<std::pair<int, int>> m_pendingPath;
    float m_scale = 1.0f;
    int m_id = 0;
    int m_ownOrientationMode = 0;
    bool m_snapped = false;
    bool m_active = false;
    bool m_modifiable = true;
    bool m_targetsVisible = false;
    bool m_hasTargets = false;
    bool m_hasWidgets = false;

    int m_orientation = 0;
    int m_snappedX = 0;
    int m_snappedY = 0;
    // The waypoints after the next one, the last first (the step takes from the back).
    std::vector<std::pair<int, int>> m_laterWaypoints;
    CTokenInterface* m_view = nullptr;
    bool m_pathMode = false;
    uint64_t m_lastClick = 0;
    std::unique_ptr<CBitmap> m_highlightBitmap;
    std::unique_ptr<CBitmap> m_targetRingBitmap;
    std::string m_name;
    bool m_grabbedPathEnd = false;
    int m_activable = 0;
    std::set<int> m_targets;
    std::vector<CTokenUnderlay> m_underlays;
    int m_gridSize = 0;
    std::string m_prototypePath;
    int m_dragPressX = 0;
    int m_dragPressY = 0;
    CWidgetBase* m_hoverWidget = nullptr;
};
