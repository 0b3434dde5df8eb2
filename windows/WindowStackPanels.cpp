// The desktop's panel windows: built from the registered panels, placed by their bounds or anchors.
#include "windows/WindowStack.h"

#include "base/Log.h"
#include "windows/DesktopPanel.h"
#include "windows/MouseTarget.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <algorithm>

namespace
{
// Starts with a space and is empty for an unnamed panel, so callers can append it straight to a
// message without leaving empty parentheses.
std::string panelSuffix(const CDesktopPanel& panel)
{
    return panel.m_name.empty() ? std::string() : " (" + panel.m_name + ")";
}

void logPanel(const std::string& text, const CDesktopPanel& panel, ELogLevel level)
{
    logMessage("desktop: " + text + panelSuffix(panel), kLogRuleset, level);
}

// Works on any rectangle, not only the client area: layoutPanel also passes a target panel's
// rectangle. Centres use integer division, so edges 0 and 1025 give 512.
int32_t clientEdge(const RECT& client, EAnchorEdge edge)
{
    switch (edge)
    {
    case EAnchorEdge::kTop:
        return client.top;
    case EAnchorEdge::kBottom:
        return client.bottom;
    case EAnchorEdge::kLeft:
        return client.left;
    case EAnchorEdge::kRight:
        return client.right;
    case EAnchorEdge::kCenterX:
        return (client.left + client.right) / 2;
    case EAnchorEdge::kCenterY:
        return (client.top + client.bottom) / 2;
    }
    return 0;
}

// Returns a reference into the caller's rectangle, so assigning to the result moves that side and
// leaves the other three alone.
int32_t& rectSide(RECT& rect, EAnchorSide side)
{
    switch (side)
    {
    case EAnchorSide::kTop:
        return rect.top;
    case EAnchorSide::kBottom:
        return rect.bottom;
    case EAnchorSide::kLeft:
        return rect.left;
    case EAnchorSide::kRight:
        break;
    }
    return rect.right;
}
} // namespace

// Gives each registered panel whose class exists a window, then places them together. A panel with
// an unknown class is logged and skipped, and the rest still get theirs.
void CWindowStack::createPanels()
{
    for (const std::shared_ptr<CDesktopPanel>& panel : desktopPanels())
    {
        std::shared_ptr<CWindowClass> windowClass = findWindowClassShared(panel->m_className);
        if (!windowClass)
        {
            logMessage("Panel" + panelSuffix(*panel) + " defined with a class (" + panel->m_className +
                           ") that does not exist.",
                       kLogRuleset, kLogError);
            continue;
        }
        auto* window = new CWindowInstance(windowClass, panel.get());
        // Initializing or restoring the window may destroy it; this reference then yields null,
        // while the raw pointer would dangle.
        const CMouseTargetRef alive = window->ref();
        // Listed before initialize, so the window can already be found among the panel windows
        // while it sets itself up.
        m_panelWindows.push_back(window);
        window->initialize(nullptr, true);
        if (!alive.get())
            continue;
        if (panel->m_dynamic)
            applySavedState(window);
        else
            forgetWindowPosition(window);
        if (alive.get())
            addTopLevelMouseTarget(window, EMouseLayer::kPanel);
    }
    // Runs after the loop because a panel may be anchored to another one.
    layoutPanels();
}

// Recomputes each panel's rectangle and carries the change over to its window; a window whose
// rectangle stays the same gets no event and no repaint. Without a client area nothing is touched.
void CWindowStack::layoutPanels()
{
    RECT client;
    if (!getUiClientRect(client))
        return;
    // A window's onSizeChanged may close panel windows: walk a snapshot.
    std::vector<CMouseTargetRef> snapshot;
    for (CWindowInstance* window : m_panelWindows)
        snapshot.push_back(window->ref());
    for (const CMouseTargetRef& ref : snapshot)
    {
        auto* window = static_cast<CWindowInstance*>(ref.get());
        if (!window || !window->getPanel())
            continue;
        CDesktopPanel& panel = *window->getPanel();
        layoutPanel(panel, client);
        const RECT old = window->m_rect;
        const RECT& placed = panel.m_rect;
        panel.m_lastLayoutRect = placed;
        if (old == placed)
            continue;
        // Set before the controls move and the event fires, so handlers see the new rectangle.
        // Both areas are repainted: the old one to uncover what lay beneath, the new one to show
        // the panel.
        window->m_rect = placed;
        hostInvalidateRect(old);
        hostInvalidateRect(placed);
        // Controls shift by the distance the top-left corner travelled: left going from 100 to 140
        // with the same top gives (40, 0). A change of the right or bottom side alone shifts
        // nothing.
        if (placed.left != old.left || placed.top != old.top)
            window->moveControls(placed.left - old.left, placed.top - old.top);
        if (!ref.get())
            continue;
        window->fireScriptEvent("onSizeChanged", true);
        // The handler may have closed the window, so it is checked again before its controls are
        // laid out.
        if (ref.get())
            window->layoutControls(false);
    }
}

// Updates only panel.m_rect; layoutPanels applies it to the window. A moved panel keeps its
// rectangle, and bounds take precedence over anchors. With anchors, each axis needs two anchored
// sides, or one plus a static size; otherwise the error is logged and the rectangle stays as it
// was.
void CWindowStack::layoutPanel(CDesktopPanel& panel, const RECT& client)
{
    if (!panel.m_moved && panel.m_hasBounds)
        resolveRelativeRect(client, panel.m_bounds, panel.m_rect);
    else if (!panel.m_moved)
    {
        const auto& top = panel.anchor(EAnchorSide::kTop);
        const auto& bottom = panel.anchor(EAnchorSide::kBottom);
        const auto& left = panel.anchor(EAnchorSide::kLeft);
        const auto& right = panel.anchor(EAnchorSide::kRight);
        if (!top.defined && !bottom.defined)
        {
            logPanel("No vertical anchor defined for panel", panel, kLogError);
            return;
        }
        if (!left.defined && !right.defined)
        {
            logPanel("No horizontal anchor defined for panel", panel, kLogError);
            return;
        }
        // A negative height or width means no static size. Two opposite anchors already fix the
        // size, so a static one only earns a warning.
        if (panel.m_height >= 0 && top.defined && bottom.defined)
            logPanel("Anchored static height ignored for panel", panel, kLogWarning);
        if (panel.m_width >= 0 && left.defined && right.defined)
            logPanel("Anchored static width ignored for panel", panel, kLogWarning);

        // Worked on as a copy, so a failure further down leaves the panel's rectangle untouched.
        RECT rect = panel.m_rect;
        for (int side = 0; side < kAnchorCount; ++side)
        {
            const CAnchorRecord& anchor = panel.m_anchors[side];
            if (!anchor.defined)
                continue;
            // Every panel anchor is absolute: a target panel's own rectangle is the reference.
            int32_t reference = 0;
            // A target's rectangle is read as it stands now: a target earlier in the panel order
            // has been placed in this pass, a later one still has its previous rectangle.
            if (anchor.parent.empty())
                reference = clientEdge(client, anchor.edge);
            else if (CDesktopPanel* target = findPanelByName(anchor.parent))
                reference = clientEdge(target->m_rect, anchor.edge);
            else
            {
                logMessage("desktop: Panel" + panelSuffix(panel) +
                               " anchoring to uninitialized target panel (" + anchor.parent + ")",
                           kLogRuleset, kLogError);
                // The side keeps the value copied from the panel's current rectangle.
                continue;
            }
            // Offsets grow rightwards and downwards, so a gap inside the right or bottom edge
            // needs a negative one.
            rectSide(rect, EAnchorSide(side)) = reference + anchor.offset;
        }
        bool heightKnown = top.defined && bottom.defined;
        if (!heightKnown && panel.m_height >= 0)
        {
            if (top.defined)
                rect.bottom = rect.top + panel.m_height;
            else
                rect.top = rect.bottom - panel.m_height;
            heightKnown = true;
        }
        // With only a right anchor at offset -10, a client right edge of 1000 and a width of 200,
        // right is 990 and left becomes 790.
        bool widthKnown = left.defined && right.defined;
        if (!widthKnown && panel.m_width >= 0)
        {
            if (left.defined)
                rect.right = rect.left + panel.m_width;
            else
                rect.left = rect.right - panel.m_width;
            widthKnown = true;
        }
        if (!heightKnown || !widthKnown)
        {
            logPanel("Dynamic sizes not allowed for panel", panel, kLogError);
            return;
        }
        panel.m_rect = rect;
    }
}
