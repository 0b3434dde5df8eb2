// A token picture lying on the desktop itself, outside every window: left where a token drag was dropped
// on the empty desktop, dragged again onto a map (or anywhere), or deleted from its radial menu. Floaters
// are drawn after the panels and before the windows, in the order they were made, and the mouse reaches
// them in the same order (a window over a floater takes the mouse).
#pragma once

#include "windows/MouseTarget.h"

#include <memory>
#include <vector>

class CGraphics;
class CTokenPrototype;

class CTokenFloater : public IMouseTarget
{
public:
    // Radial menu command: delete the floater.
    static constexpr int kMenuDelete = 1;

    // Centred on (x, y) with the picture's size; put in front of the top-level mouse targets.
    CTokenFloater(std::shared_ptr<CTokenPrototype> prototype, int x, int y);
    ~CTokenFloater() override;
    CTokenFloater(const CTokenFloater&) = delete;
    CTokenFloater& operator=(const CTokenFloater&) = delete;

    // Makes a floater and adds it to the list; none without a picture.
    static CTokenFloater* create(std::shared_ptr<CTokenPrototype> prototype, int x, int y);
    // The floaters in creation order.
    static std::vector<CTokenFloater*> all();
    static void drawAll(CGraphics& graphics);
    // Deletes every floater at once (shutdown, before the pictures' device goes; tests).
    static void destroyAll();
    // Floaters outlive reloads and mode switches: once the mouse targets were reset, they are put back in
    // front of the top-level targets in their order, none of them dragged.
    static void rejoinMouseTargets();
    // Frees the floaters that removed themselves during an event; their objects live until then.
    static void collectRemoved();

    void draw(CGraphics& graphics);
    // Takes the floater off the desktop; the object itself goes at the next collectRemoved.
    void remove();

    CTokenPrototype* getPrototype() const { return m_prototype.get(); }
    void setPrototype(std::shared_ptr<CTokenPrototype> prototype) { m_prototype = std::move(prototype); }
    bool isDragging() const { return m_dragging; }

    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    void onCaptureCancelled(uint32_t keyFlags) override;
    void onMenuCommand(int itemId) override;
    CRadialMenu* openRadialMenu() override;
    void onHover(bool entered, UiPoint point) override;

private:
    std::shared_ptr<CTokenPrototype> m_prototype;
    bool m_dragging = false;
};
