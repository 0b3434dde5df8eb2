// The token bag, the window control "tokenbag": the user's browser of token pictures. It shows the bags of
// the token folders with their pictures in a token area that scrolls and zooms, a bar of shortcut slots
// for bags, and a filter over every picture's path. Pictures are dragged out onto maps; on the host,
// picture files dropped from the desktop become token files of the open bag. There is at most one.
#pragma once

#include "content/TokenBagView.h"
#include "images/TokenBagTree.h"
#include "render/Frame.h"
#include "windows/ControlObserver.h"
#include "windows/WindowControl.h"

#include <cstdint>
#include <string>
#include <vector>

class CBitmap;
class CTextState;
class CWindowInstance;

class CTokenBagControl : public CWindowControl, public IControlObserver, public ITokenBagView
{
public:
    static constexpr float kMinZoom = 0.6f;
    static constexpr float kMaxZoom = 4.0f;
    static constexpr int kMinCellSize = 30;
    // Radial menu items.
    static constexpr int kMenuClearSlot = 10;
    static constexpr int kMenuArrange = 11;
    static constexpr int kMenuShuffle = 12;
    static constexpr int kMenuZoomIn = 13;
    static constexpr int kMenuZoomOut = 14;
    static constexpr int kMenuZoomReset = 15;

    explicit CTokenBagControl(CWindowInstance* window);
    ~CTokenBagControl() override;

    // The factory's creator for "tokenbag".
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    // False for a second bag or a control without a name.
    bool parseDefinition(CDataNode& definition, CDataBaseNode* node, int version);
    // The one token bag, or none.
    static CTokenBagControl* instance();

    // ITokenBagView.
    void addPrototype(CTokenPrototype* prototype) override;
    void removePrototype(CTokenPrototype* prototype) override;
    void refreshBag() override;

    // Builds the tree again from the registry, keeping the open bag and the slots' bags where they still
    // exist.
    void rebuildBags();
    void arrangeSlots(bool shuffle);
    // Null opens the top bag.
    void openBag(STokenBagEntry* bag);
    // Empties the filter's source; false when there was no filter.
    bool clearFilter();
    void applyFilter();
    // Clamped to the zoom range; true when the zoom changed.
    bool setZoom(float zoom);
    float getZoom() const { return m_zoom; }

    CTokenBagTree& tree() { return m_tree; }
    // In control coordinates.
    const RECT& tokenArea() const { return m_tokenArea; }
    const RECT& bagBar() const { return m_bagBar; }
    int slotWidth() const { return m_slotWidth; }
    int slotHeight() const { return m_slotHeight; }
    int scrollOffset() const { return m_scrollOffset; }
    int contentHeight() const { return m_contentHeight; }
    // The entry drawn on top under a point of the control; none outside the token area.
    STokenBagEntry* entryAt(UiPoint local);
    // The bag bar slot under a point of the control; -1 outside the bar.
    int slotAt(UiPoint local) const;

    // IMouseTarget.
    int getTooltipDelay() override { return 0; }
    bool getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment) override;
    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onWheel(int code, uint32_t keyFlags, int notches, UiPoint point) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    void onCaptureCancelled(uint32_t keyFlags) override;
    void onMenuCommand(int itemId) override;
    CRadialMenu* addRadialMenuItems(CRadialMenu* menu) override;
    void onHover(bool entered, UiPoint point) override;
    void onHoverUpdate(UiPoint point) override;

    // CWindowControl.
    void draw(CGraphics& graphics, const RECT* clip) override;
    void layoutContents() override;
    void getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight, int& y,
                        int& visibleHeight) override;
    bool setScrollPosition(int dx, int dy) override;
    const char* getTypeName() const override { return "tokenbag"; }
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    static const SScriptMethod* tokenBagScriptMethods(int& count);

    // Observing the filter's source.
    void onControlDestroyed(CWindowControl* control) override;
    void onControlValueChanged(CWindowControl* control) override;
    void nodeDeleted(CDataBaseNode* node) override;
    void nodeUpdated(CDataBaseNode* node) override;

    // How a bag's name is shown in the room under its picture: the font (the given one, or the same face
    // smaller) and the lines, each as wide as the width at most.
    struct SBagNameLayout
    {
        const CTextState* font = nullptr;
        int lineHeight = 0;
        std::vector<std::string> lines;
    };
    // Lines break only between words, in at most two lines that fit the height. A word wider than the width
    // takes a smaller size of the face, down to three quarters of its height; only a name that cannot fit
    // so is cut short with "..." at that smallest size.
    static SBagNameLayout layoutBagName(const CTextState& font, const std::string& name, int width,
                                        int height);
    // Where an entry lies in its cell, for drawing and for the pointer alike: the picture fitted into the
    // cell's width and the picture height, and a bag's name in the lines below it, each centred.
    struct SEntryPlace
    {
        CBitmap* picture = nullptr;
        int pictureHeight = 0;
        SBagNameLayout name;
        int nameTop = 0;
        std::vector<RECT> nameLines;
    };
    SEntryPlace placeEntry(const STokenBagEntry& entry);

private:
    void resolveAreas();
    void redraw();
    void goUp();
    void stopDragging();
    bool connectFilter();
    void disconnectFilter();
    std::string filterSourceText() const;
    // The shown entries' positions: the filter results while filtering, else the open bag's children.
    std::vector<STokenBagResult> shownEntries();
    // Moves an entry to the end of its bag's children (drawn on top); slots keep following their bags.
    void bringToTop(STokenBagEntry* entry);
    // A picture entry's picture, decoded on first use; a bag's icon.
    CBitmap* entryPicture(const STokenBagEntry& entry);
    CBitmap* bagIcon(const STokenBagEntry& bag) const;
    void drawFitted(CGraphics& graphics, CBitmap* bitmap, int left, int top, int boxWidth, int boxHeight,
                    uint32_t argb, const RECT* clip, int shadowDx = 0, int shadowDy = 0);
    void setSlotBag(int slot, STokenBagEntry* bag);

    std::string m_bagIconName;
    std::string m_upIconName;
    std::string m_topIconName;
    std::string m_sharedIconName;
    CBitmap* m_bagIcon = nullptr;
    CBitmap* m_upIcon = nullptr;
    CBitmap* m_topIcon = nullptr;
    CBitmap* m_sharedIcon = nullptr;
    CFrame m_bagBarFrame;
    RECT m_bagBarDefined{0, 0, 0, 0};
    RECT m_tokenAreaDefined{0, 0, -1, -1};
    RECT m_bagBar{0, 0, 0, 0};
    RECT m_tokenArea{0, 0, 0, 0};
    int m_slotWidth = 50;
    int m_slotHeight = 50;
    int m_cellWidth = 50;
    int m_cellHeight = 50;
    float m_zoom = 1.0f;
    int m_pressedSlot = -1;
    // The entry under the left press, compared with the one under its release (never read through).
    const STokenBagEntry* m_pressedEntry = nullptr;
    int m_menuSlot = -1;
    int m_contentHeight = 0;
    int m_scrollOffset = 0;
    bool m_caseSensitive = false;
    std::string m_filterFieldName;
    std::string m_filterControlName;
    CDataBaseNode* m_filterNode = nullptr;
    CWindowControl* m_filterControl = nullptr;
    CTokenBagTree m_tree;
    bool m_ready = false;
    STokenBagEntry* m_draggedEntry = nullptr;
    STokenBagEntry* m_hoveredEntry = nullptr;
    // The bag-bar slot under the pointer (-1: none): its tooltip changes with it.
    int m_hoveredSlot = -1;
    STokenBagEntry* m_lastClickedBag = nullptr;
    uint64_t m_lastClickTime = 0;
    UiPoint m_lastPoint;
    // A dropped picture was copied: the token folders are scanned again at the next draw, once the
    // operating system's drop has been handled.
};
