// The window control of the "imagecontrol" tag: shows one image value (a map) with its layers, grid and
// pointers under a zoom and pan of its own, and is the surface on which users mask, draw, erase, place
// the grid, select and target tokens and draw pointers.
#pragma once

#include "images/ImageInkBackup.h"
#include "images/ImageTool.h"
#include "images/ImageView.h"
#include "images/ImageViewport.h"
#include "images/PointerContainer.h"
#include "images/TokenLayer.h"
#include "windows/WindowControl.h"

#include <optional>
#include <string>
#include <vector>

class CBitmap;
class CImageLink;
class CImageValue;
class CPointerInstance;
struct SImageMenuState;
struct SImagePoint;

// One pointer type of the definition's "pointertypes": type 1 arrow, 2 circle, 3 cone, 4 rectangle,
// 5 custom, 0 an unknown element; the parameter is the cone's angle or the custom type's name.
struct SPointerTypeDefinition
{
    int type = 0;
    std::string parameter;
    std::string icon;
    std::string label;
};

// The control's own script functions, in the order they are added (for tests pinning the names).
const SScriptMethod* imageControlScriptMethods(int& count);

class CImageControl : public CWindowControl, public IImageView, public IPointerView
{
public:
    explicit CImageControl(CWindowInstance* window);
    ~CImageControl() override;

    static CWindowControl* create(CWindowInstance& window, CDataNode& definition, CDataBaseNode* node,
                                  int version);
    // 0, or -1 when the control cannot be made (no name, no image value, an image that cannot load).
    int parseDefinition(CDataNode& definition, CDataBaseNode* node, int version);

    // IMouseTarget.
    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onWheel(int code, uint32_t keyFlags, int notches, UiPoint point) override;
    // A pinch zooms about the fingers, two fingers moved together pan.
    EMouseResult onGesture(const SGestureInfo& info, UiPoint point) override;
    IMouseTarget* hitTest(int x, int y) override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    void onMenuCommand(int itemId) override;
    // On the host over a link pin: the link's own menu instead of the window's.
    CRadialMenu* openRadialMenu() override;
    CRadialMenu* addRadialMenuItems(CRadialMenu* menu) override;
    void onHover(bool entered, UiPoint point) override;
    void onHoverUpdate(UiPoint point) override;
    // The tooltip of the link whose pin lies under the mouse.
    bool getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment) override;
    // A link's tooltip names a pin on the map, not the whole map: it may lie over the map.
    bool getTooltipClearArea(RECT&) override { return false; }

    // CWindowControl.
    void restoreViewState() override;
    void saveViewState() override;
    CDataBaseNode* getDatabaseNode() override;
    void draw(CGraphics& graphics, const RECT* clip) override;
    void getContentSize(int& width, int& height, int proposedWidth) override;
    void onWindowShared() override;
    void onValueChanged() override;
    void onVisibilityChanged() override;
    void getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight, int& y,
                        int& visibleHeight) override;
    bool setScrollPosition(int dx, int dy) override;
    void commitScroll() override;
    void zoomBy(int step, UiPoint point) override;
    // Sends the centre and zoom of this view to a user, or to all without one (CTLVR).
    void answerValueQuery(CNetUser* user) override;
    void receiveValueReply(CNetMessage& message) override;
    const char* getTypeName() const override { return "imagecontrol"; }
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void nodeDeleted(CDataBaseNode* node) override;
    void valueReplaced(CDataBaseNode* node, IDataBaseValue* oldValue, IDataBaseValue* newValue) override;

    // IImageView.
    void onImageRedraw() override;
    void onGridStateChanged() override;
    void onDrawingSizeChanged() override;
    void onDrawingLocked() override;
    bool isInkingStroke() const override { return m_tool.isDragging(); }
    void liftUnsentInk() override;
    void reinkUnsentInk() override;
    // The token layer hears of the tokens already on an image it starts to show.
    CTokenInterface* getTokenView() override { return &m_tokenLayer; }
    // IPointerView.
    void onPointerRemoved(CPointerInstance* pointer) override;
    void onCaptureCancelled(uint32_t keyFlags) override;

    CImageValue* getImage() const { return m_image; }
    CTokenLayer& tokenLayer() { return m_tokenLayer; }
    CImageViewport& viewport() { return m_view; }
    const CImageTool& tool() const { return m_tool; }
    // The image's top-left corner on the desktop (tokens and pointers place themselves by it).
    UiPoint imageOrigin() const;
    // The visible part of the image in image coordinates.
    RECT getViewRect();
    bool clampView();
    void setViewpoint(int x, int y, int zoomPercent);
    void setViewpointCenter(int imageX, int imageY, int zoomPercent);
    void setCursorMode(EImageCursorMode mode);
    void resetTool();
    // Grows the drawing surface of an image without base picture, moving pointers by the offset.
    void setDrawingSize(int width, int height, int offsetX, int offsetY);
    void fireGridStateChanged();
    void fireDrawingSizeChanged();
    bool isNavigatorShown() const { return m_navigatorShown; }
    bool areLinksShown() const { return m_linksShown; }
    // The first link (in the image's order) whose pin lies under a desktop point; none without a pin icon.
    const CImageLink* findLinkAt(UiPoint desktop) const;
    int getGridToolType() const { return m_gridToolType; }
    // True when the type changed.
    bool setGridToolType(int type)
    {
        const bool changed = type != m_gridToolType;
        m_gridToolType = type;
        return changed;
    }
    const std::vector<SPointerTypeDefinition>& pointerTypes() const { return m_pointerTypes; }
    // Marks every pointer for rebuilding and redraws.
    void resetPointers();
    // The label drawn at a pointer of the given length: the script's onMeasurePointer, else the image's
    // distance label.
    std::string pointerLabel(const CPointerInstance& pointer, float length);
    // The menu state the image and tools give now.
    SImageMenuState menuState(bool windowShareInSlot6) const;

private:
    void readDefaults(CDataNode& definition);
    void readPointerTypes(CDataNode& types);
    CBitmap* indicator(CBitmap*& icon, const std::string& name);
    void syncImageSize();
    // A client asks the host for its view of this control (CTLVQ).
    void queryHostView();
    void fireCursorModeChanged();
    // Fires an event whose one argument is a text or nil.
    void fireTextEvent(const char* name, const char* text);
    void handleDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current);
    void dragStroke(int code, uint32_t keyFlags, UiPoint press, UiPoint current);
    void dragRectangle(int code, uint32_t keyFlags, UiPoint press, UiPoint current);
    void finishStroke(uint32_t keyFlags);
    // Inks the freehand stroke's segments that are not in the drawing yet, each one once, as every
    // other program applies the finished stroke.
    void inkNewStrokeSegments();
    void finishGridPlacement();
    // The owner of this side's pointers: empty on the host, the active identity on a client (false
    // without one).
    bool pointerOwner(std::string& owner) const;
    // Pointers (ImageControlPointers.cpp). The host may change every pointer, a client its identity's.
    bool mayChangePointer(const CPointerInstance& pointer, const std::string& owner) const;
    std::vector<CPointerInstance*> pointerSnapshot() const;
    bool isLivePointer(const CPointerInstance* pointer) const;
    // Places a new pointer (mode 8) or moves a pointer or its end point under the left button; false
    // when the drag is not the pointer layer's.
    bool handlePointerDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current);
    // The script's onPointerSnap, else the image's grid; nothing while snapping is off.
    void snapPointer(SImagePoint& start, SImagePoint& end, int type, const std::string& customType);
    // The script's onBuildCustomPointer gives a custom pointer its curves, label offset and arrowhead.
    void buildCustomPointer(CPointerInstance& pointer);
    // The pointer nearest the mouse that the user may change becomes the hovered one.
    void updateHoveredPointer(UiPoint desktop);
    // The local user's quick pointer (id 0) goes; false when there was none.
    bool deleteQuickPointer();
    // A cancelled drag takes back what it changed on this side only: the pointer it was placing (a quick
    // pointer goes everywhere, as both buttons take it away) and the pointer it was moving goes back.
    void cancelPointerDrag();
    // The pointer this drag was placing, never sent, leaves this screen; the placement is over.
    void dropPlacedPointer();
    // A gesture ended by anything but its release (the window closing, the image replaced) is taken back
    // as a cancelled one is: a pen stroke's unsent ink leaves the drawing, a pointer being placed this
    // screen. True when ink was taken back.
    bool abandonGesture();
    // A cancelled freehand stroke's ink leaves the drawing.
    void takeBackInk();
    UiPoint desktopToImage(UiPoint desktop) const;
    UiPoint controlOrigin() const;
    bool isHost() const;
    void drawToolFeedback(CGraphics& graphics, const RECT& clip, UiPoint origin);
    void drawIndicators(CGraphics& graphics, const RECT& clip);
    // The grid placement box (a hexagon for hex tools) and its size.
    void drawGridBox(CGraphics& graphics, const RECT& clip, UiPoint origin);
    void drawPointerAreas(CGraphics& graphics, const RECT& clip);
    void drawPointers(CGraphics& graphics, const RECT& clip, UiPoint origin);
    // Link pins (ImageControlLinks.cpp).
    void readPinSettings(CDataNode& definition);
    void findPinIcons();
    // Links are shown, or Control shows them for the moment.
    bool linksUsable() const;
    void drawLinkPins(CGraphics& graphics, const RECT& clip, UiPoint origin);
    // The desktop point of a link pin's top left corner (the image drawn from origin).
    UiPoint pinCorner(const CImageLink& link, UiPoint origin) const;
    // The left button on a pin: press holds the link, release opens it (or, on the host with Shift,
    // shares or unshares it). False when the button is not the control's to take for links.
    bool onLinkButton(int code, uint32_t keyFlags, UiPoint point);
    // The host moves a held link; false when no link is held.
    bool dragHeldLink(int code, UiPoint press, UiPoint current);
    // The host places a new private link where a shortcut is dropped.
    bool dropShortcut(uint32_t keyFlags, UiPoint point, IDragDropData* data);
    // The menu over the pin under the mouse (host only), and its commands; false for other commands.
    CRadialMenu* openLinkMenu();
    bool onLinkMenuCommand(int itemId);
    // The link cursor over a pin (0 elsewhere); the pin's tooltip shows at once.
    int linkHoverCursor(UiPoint point);
    void attachImage(CImageValue* image);
    void detachImage();

    CImageValue* m_image = nullptr;
    // A value without node belongs to its control.
    bool m_ownsImage = false;
    CImageViewport m_view;
    CImageTool m_tool;
    bool m_navigatorShown = false;
    // How many points of the freehand stroke in progress have their segment in the drawing, and what
    // the drawing held there before.
    size_t m_inkedStrokePoints = 0;
    // A change of tool ended the stroke or pointer placement of the drag under way: the rest of that drag
    // does nothing.
    bool m_strokeEndedByTool = false;
    CImageInkBackup m_inkBackup;
    bool m_linksShown = true;
    int m_gridToolType = 0;
    // The grid placement box of the drag in progress, image coordinates.
    RECT m_gridBox;
    bool m_gridBoxShown = false;
    std::string m_availabilityIconName, m_lockIconName, m_zoomIconName, m_linksIconName, m_loadingIconName;
    CBitmap* m_availabilityIcon = nullptr;
    CBitmap* m_lockIcon = nullptr;
    CBitmap* m_zoomIcon = nullptr;
    CBitmap* m_linksIcon = nullptr;
    CBitmap* m_loadingIcon = nullptr;
    std::vector<SPointerTypeDefinition> m_pointerTypes;
    CPointerInstance* m_hoveredPointer = nullptr;
    // An existing pointer dragged by its start (the whole pointer) or by its end point.
    bool m_editing = false;
    bool m_editWhole = false;
    CPointerInstance* m_editedPointer = nullptr;
    // Where the moved pointer lay before the drag: start x, start y, end x, end y.
    int32_t m_editedFrom[4] = {0, 0, 0, 0};
    // The pointer placed by the drag in progress is in the image (not sent yet), under this id.
    std::optional<int32_t> m_placingId;
    int m_pointerType = 1;
    std::string m_customTypeName;
    CBitmap* m_cellBitmap = nullptr;
    CTokenLayer m_tokenLayer{*this};
    // Link pins: the icons (from the ruleset's image settings, or the definition's own), the icon point
    // that sits on the link, and the link under the left button (by id, as the list may change).
    std::string m_pinIconName, m_publicPinIconName;
    CBitmap* m_pinIcon = nullptr;
    CBitmap* m_publicPinIcon = nullptr;
    int m_pinHotspotX = 0;
    int m_pinHotspotY = 0;
    std::optional<int32_t> m_heldLink;
    UiPoint m_linkAnchor{0, 0};
    UiPoint m_hoverPoint{0, 0};
    // The key flags of the latest drag message (the outline's colour shows what Control will do).
    uint32_t m_dragKeyFlags = 0;
};
