// A scroller: a small handle drawn as an icon that scrolls another control of its window (its target,
// found by name) while a button is held on it, faster the farther the pointer moves from the press
// point; with Control held it zooms the target instead. It shows itself only while the target has
// something to scroll, or while Control is held.
#pragma once

#include "controls/TargetedControl.h"

#include <cstdint>
#include <string>

class CBitmap;

class CScrollerControl : public CTargetedControl
{
public:
    explicit CScrollerControl(CWindowInstance* window);
    ~CScrollerControl() override;

    // The factory's creator for the "scrollercontrol" tag.
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    // 0, or -1 when the name cannot be read.
    int parseDefinition(CDataNode& definition, CDataBaseNode* node, int version);
    // Control held, or the held target is scrolled or larger than its view in either axis.
    bool canScroll() override;
    void startScrolling();
    void stopScrolling();
    bool isActive() const { return m_active; }
    CWindowControl* getTarget() const { return m_target; }

    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    void onCaptureCancelled(uint32_t keyFlags) override;
    void onTick() override;
    void draw(CGraphics& graphics, const RECT* clip) override;
    void getContentSize(int& width, int& height, int proposedWidth) override;
    const char* getTypeName() const override { return "scrollercontrol"; }

    void onControlDestroyed(CWindowControl* control) override;
    void onControlVisibilityChanged(CWindowControl* control) override;
    void onControlScrolled(CWindowControl* control) override;

private:
    enum EIcon
    {
        kNormal,
        kPressed,
        kZoom,
        kZoomPressed,
        kIconCount,
    };
    // Icons are looked up by name at each use: the registry may replace them while the control lives.
    CBitmap* icon(EIcon which) const;
    static bool controlHeld();

    std::string m_iconNames[kIconCount];
    bool m_active = false;
    uint32_t m_lastTick = 0;
    int m_offsetX = 0;
    int m_offsetY = 0;
};
