// A scroll bar: shows and drives the vertical scrolling of another control of its window (its target,
// found by name). Its thumb follows the target's scroll state; dragging the thumb or pressing beside it
// scrolls the target. It hides itself while the target has nothing to scroll.
#pragma once

#include "controls/TargetedControl.h"
#include "render/Frame.h"

#include <string>

class CScrollbarControl : public CTargetedControl
{
public:
    static constexpr int kDefaultMinimumThumbHeight = 20;

    explicit CScrollbarControl(CWindowInstance* window);
    ~CScrollbarControl() override;

    // The factory's creator for the "scrollbarcontrol" tag.
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    // 0, or -1 when the name cannot be read.
    int parseDefinition(CDataNode& definition, CDataBaseNode* node, int version);
    // The target is found, visible, and scrolled or larger than its view.
    bool canScroll() override;
    // Stops following the target and looks for the control of this name when next needed.
    void setTarget(const std::string& name);
    // The thumb in window coordinates; false while no thumb is shown.
    bool getThumbRect(RECT& out);
    bool isDragging() const { return m_dragging; }
    int getMinimumThumbHeight() const { return m_minThumbHeight; }

    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    void onCaptureCancelled(uint32_t keyFlags) override;
    void draw(CGraphics& graphics, const RECT* clip) override;
    const char* getTypeName() const override { return "scrollbarcontrol"; }
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;

    void onControlDestroyed(CWindowControl* control) override;
    void onControlVisibilityChanged(CWindowControl* control) override;
    void onControlScrolled(CWindowControl* control) override;

private:
    // The target's content height, position and view height.
    struct SScroll
    {
        int content = 0;
        int position = 0;
        int view = 0;
    };
    SScroll readScroll() const;
    int thumbHeight(const SScroll& scroll) const;
    int thumbTop(const SScroll& scroll, int height) const;
    void detachTarget();
    // While the thumb is held: scrolls the target to the pointer's place.
    void applyDrag(const SScroll& scroll);

    CFrame m_normalThumb;
    CFrame m_pressedThumb;
    int m_minThumbHeight = kDefaultMinimumThumbHeight;
    bool m_dragging = false;
    int m_grabOffsetY = 0;
    int m_appliedPointerY = 0;
    UiPoint m_pointer;
};
