// The row of category tabs above a window list: one tab per child category of the list's data sources,
// drawn from the category selection settings. A click on a tab makes the list show that category; the
// radial menu adds, deletes and restyles categories, a dropped text renames one and a dropped record's
// shortcut moves the record into it.
#pragma once

#include "windows/ControlObserver.h"
#include "windows/WindowControl.h"

#include <cstdint>
#include <string>
#include <vector>

class CBitmap;
class CWindowListControl;

// One tab as laid out: its category, its icon indexes, its bitmap and where it lies.
struct SCategoryTab
{
    std::string name;
    int32_t base = 0;
    int32_t decal = 0;
    bool selected = false;
    CBitmap* bitmap = nullptr;
    CBitmap* decalBitmap = nullptr;
    RECT rect{0, 0, 0, 0}; // desktop coordinates
};

class CCategorySelectionControl : public CWindowControl, public IControlObserver
{
public:
    // Radial menu commands.
    static constexpr int kMenuAdd = 1;
    static constexpr int kMenuDelete = 2;
    static constexpr int kMenuCycleStyle = 3;
    static constexpr int kMenuCycleIcon = 4;

    explicit CCategorySelectionControl(CWindowInstance* window);
    ~CCategorySelectionControl() override;

    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    // 0, or -1 when the control cannot be named.
    int parseDefinition(CDataNode& definition, CDataBaseNode* windowNode, int version);

    // Looks the target list up once (the first draw or size request).
    void bindTarget();
    CWindowListControl* getTarget() const { return m_target; }
    // The tabs in their row from the control's top-left; with decalsOnly the tabs that are drawn.
    std::vector<SCategoryTab> layoutTabs(bool decalsOnly);
    // The tab under the point (desktop coordinates); false when there is none.
    bool tabAt(UiPoint point, SCategoryTab& tab);

    int getTooltipDelay() override { return 0; }
    bool getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment) override;
    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    void onMenuCommand(int itemId) override;
    CRadialMenu* addRadialMenuItems(CRadialMenu* menu) override;
    void onHover(bool entered, UiPoint point) override;
    void onHoverUpdate(UiPoint point) override;
    void draw(CGraphics& graphics, const RECT* clip) override;
    void getContentSize(int& width, int& height, int proposedWidth) override;
    const char* getTypeName() const override { return "categoryselectioncontrol"; }

    // IControlObserver.
    void onControlDestroyed(CWindowControl* control) override;
    void onControlContentChanged(CWindowControl* control) override;

private:
    std::string m_targetName;
    std::string m_hoveredName;
    int32_t m_hoveredBase = 0;
    int32_t m_hoveredDecal = 0;
    UiPoint m_menuPosition{0, 0};
    bool m_bindTried = false;
    bool m_bindFailed = false;
    CWindowListControl* m_target = nullptr;
};
