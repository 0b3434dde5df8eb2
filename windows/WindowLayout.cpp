// The anchored layout pass of a window: static bounds and anchors of every control become rectangles,
// in the window's control order, and windows without a placement size are fitted to their controls.
// Every control is visited once and each anchor looks its sibling up once, so a pass costs time linear
// in the controls (the sibling look-up goes through a name index built at the start of the pass).
#include "windows/WindowInstance.h"

#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"

#include <algorithm>
#include <unordered_map>

namespace
{
// A minimum larger than the value wins; else a maximum smaller than it wins.
int limitSize(int value, int minimum, int maximum)
{
    // A negative limit means no limit on that side. The minimum is tested first, so contradictory
    // limits settle on it: value 50 with minimum 80 and maximum 60 gives 80.
    if (minimum >= 0 && minimum > value)
        return minimum;
    if (maximum >= 0 && maximum < value)
        return maximum;
    return value;
}

// Gives the one coordinate an anchor refers to. The centre edges are integer means, so a rectangle
// from 0 to 25 has its centre at 12.
int edgeOf(const RECT& r, EAnchorEdge edge)
{
    switch (edge)
    {
    case EAnchorEdge::kTop:
        return r.top;
    case EAnchorEdge::kBottom:
        return r.bottom;
    case EAnchorEdge::kLeft:
        return r.left;
    case EAnchorEdge::kRight:
        return r.right;
    case EAnchorEdge::kCenterX:
        return (r.left + r.right) / 2;
    case EAnchorEdge::kCenterY:
        return (r.top + r.bottom) / 2;
    }
    return 0;
}

std::string controlLabel(const CWindowControl& control)
{
    return control.getName().empty() ? std::string("unnamed control") : "control (" + control.getName() + ")";
}
} // namespace

// Takes the rectangle inside the margins, while the class limits count the margins in. The left
// and top edges stay put and the right and bottom edges move. With margins of 10 on both sides, a
// width of 70 counts as 90; a minimum of 100 then moves the right edge to left - 20 + 100, an
// inner width of 80.
void CWindowInstance::applySizeLimits(RECT& rect) const
{
    if (!m_class)
        return;
    // These start values stand for no limit: no size is below 0, and a negative maximum is skipped
    // in the tests below.
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = -1;
    int maxHeight = -1;
    m_class->getMinimumSize(minWidth, minHeight, m_embedded, m_panel != nullptr);
    m_class->getMaximumSize(maxWidth, maxHeight, m_embedded);
    const int marginsX = m_class->m_marginLeft + m_class->m_marginRight;
    const int marginsY = m_class->m_marginTop + m_class->m_marginBottom;
    const int width = rectWidth(rect) + marginsX;
    if (width < minWidth)
        rect.right = rect.left - marginsX + minWidth;
    else if (maxWidth >= 0 && width > maxWidth)
        rect.right = rect.left - marginsX + maxWidth;
    const int height = rectHeight(rect) + marginsY;
    if (height < minHeight)
        rect.bottom = rect.top - marginsY + minHeight;
    else if (maxHeight >= 0 && height > maxHeight)
        rect.bottom = rect.top - marginsY + maxHeight;
}

// Control rectangles are stored relative to the window's corner, margins included. They are
// shifted to margin-relative coordinates, resolved one after another, shifted back, and then the
// window's own rectangle is settled. The loops walk a copy of the control list, so a callback that
// changes the list does not upset them, but the copy holds plain pointers and the controls must
// outlive the pass.
void CWindowInstance::layoutControls(bool initial)
{
    if (!m_class)
        return;
    const CWindowClass& c = *m_class;
    const int ml = c.m_marginLeft;
    const int mt = c.m_marginTop;
    const int mr = c.m_marginRight;
    const int mb = c.m_marginBottom;
    RECT& target = normalRect();
    RECT area{target.left + ml, target.top + mt, target.right - mr, target.bottom - mb};
    // Margins wider than the window would give a negative size, so the area collapses to zero
    // instead. A window 30 wide with margins of 20 and 20 would have its right edge 10 left of its
    // left edge.
    area.right = std::max(area.right, area.left);
    area.bottom = std::max(area.bottom, area.top);
    // Cleared before the controls run, so that a request setting it again during the pass is not
    // lost.
    m_layoutPending = false;
    RECT client;
    const bool haveClient = getUiClientRect(client);
    const bool topLevel = !m_parent && !m_embedded;
    // The limits come before the controls, because anchors to the right, bottom and centre edges
    // read the size of this area.
    applySizeLimits(area);

    // The pass works in coordinates relative to the area's top-left.
    const std::vector<CWindowControl*> controls = m_controls;
    std::unordered_map<std::string, CWindowControl*> byName;
    byName.reserve(controls.size());
    for (CWindowControl* control : controls)
    {
        // The marks of the whole list are reset before the first control is placed. An anchor to a
        // control further down the list is thereby recognised, rather than reading a rectangle
        // from the previous pass.
        control->m_laidOut = false;
        control->m_contentsLaidOut = false;
        offsetRect(control->m_rect, -ml, -mt);
        offsetRect(control->m_layoutRect, -ml, -mt);
        // Unnamed controls stay out of the index, as an empty parent name in an anchor means the
        // window area. With duplicate names the first control keeps the entry, since emplace does
        // not overwrite.
        if (!control->getName().empty())
            byName.emplace(control->getName(), control);
    }
    auto sibling = [&](const std::string& name) -> CWindowControl*
    {
        const auto found = byName.find(name);
        return found == byName.end() ? nullptr : found->second;
    };

    bool enlarged = false;
    for (CWindowControl* control : controls)
    {
        // Taken after the margin shift, so it compares directly with the new rectangle at the end
        // of the loop body.
        const RECT before = control->m_rect;
        const bool visible = control->m_visible;
        if (control->hasStaticBounds())
        {
            const RECT& bounds = control->getStaticBounds();
            // On the first layout of a window without a size, a visible static control can enlarge
            // the area to hold its content. The provisional rectangle is set before the content is
            // measured.
            if (initial && !c.m_hasSize && visible)
            {
                RECT reference{0, 0, rectWidth(area), rectHeight(area)};
                RECT resolved;
                resolveRelativeRect(reference, bounds, resolved);
                control->m_rect = resolved;
                // The space kept free beside the control: a positive left bound plus a negative
                // right bound taken as a distance. Left 10 and right -15 make 25, so content 200
                // wide needs an area of 225.
                const int outsideX = std::max(0, bounds.left) + (bounds.right < 0 ? -bounds.right : 0);
                const int outsideY = std::max(0, bounds.top) + (bounds.bottom < 0 ? -bounds.bottom : 0);
                int width = 0;
                int height = 0;
                control->getContentSize(width, height, rectWidth(area) - outsideX);
                // A positive right or bottom bound acts as a least size for the content.
                width = std::max(width, std::max(0, bounds.right));
                height = std::max(height, std::max(0, bounds.bottom));
                int neededWidth = width + outsideX;
                int neededHeight = height + outsideY;
                // Only a top-level window is held to the client area here, and only when its
                // rectangle could be read.
                if (topLevel && haveClient)
                {
                    neededWidth = std::min(neededWidth, rectWidth(client));
                    neededHeight = std::min(neededHeight, rectHeight(client));
                }
                // The area only grows at this step, so a small control does not undo the room made
                // for an earlier one. The class limits are applied afterwards and have the last
                // word.
                if (neededWidth > rectWidth(area))
                    area.right = area.left + neededWidth;
                if (neededHeight > rectHeight(area))
                    area.bottom = area.top + neededHeight;
                applySizeLimits(area);
                // Set even when the area was already large enough. It keeps a window that is not
                // embedded from being fitted again after the loop.
                enlarged = true;
            }
            // Resolved against the area as it now stands, which may be larger than the one used
            // for the provisional rectangle.
            RECT reference{0, 0, rectWidth(area), rectHeight(area)};
            RECT resolved;
            resolveRelativeRect(reference, bounds, resolved);
            control->m_rect = resolved;
            control->m_layoutRect = resolved;
            // A hidden control keeps its full m_rect but takes no room in the layout: relative
            // anchors see an empty rectangle at its top-left corner, absolute ones still see
            // m_rect.
            if (!visible)
                control->m_layoutRect = RECT{resolved.left, resolved.top, resolved.left, resolved.top};
        }
        else
        {
            const CAnchorRecord& top = control->getAnchor(EAnchorSide::kTop);
            const CAnchorRecord& bottom = control->getAnchor(EAnchorSide::kBottom);
            const CAnchorRecord& left = control->getAnchor(EAnchorSide::kLeft);
            const CAnchorRecord& right = control->getAnchor(EAnchorSide::kRight);
            // Each axis needs at least one anchor. A control without one is skipped: it keeps its
            // old place and stays marked as not laid out, so siblings anchoring to it are reported
            // too.
            if (!top.defined && !bottom.defined)
            {
                logDefinitionError("window: No vertical anchor defined for " + controlLabel(*control));
                continue;
            }
            if (!left.defined && !right.defined)
            {
                logDefinitionError("window: No horizontal anchor defined for " + controlLabel(*control));
                continue;
            }
            // Two anchors on one axis already determine the size, so the static value loses. This
            // is only a warning and the layout goes on.
            if (control->getAnchoredHeight() >= 0 && top.defined && bottom.defined)
                logDefinitionWarning("window: Anchored static height ignored for control (" +
                                     control->getName() + ")");
            if (control->getAnchoredWidth() >= 0 && left.defined && right.defined)
                logDefinitionWarning("window: Anchored static width ignored for control (" +
                                     control->getName() + ")");
            RECT r = control->m_rect;
            // The order must match the numbering of EAnchorSide, because the same index selects
            // the anchor and the edge it writes.
            int* edges[kAnchorCount] = {&r.top, &r.bottom, &r.left, &r.right};
            for (int side = 0; side < kAnchorCount; ++side)
            {
                const CAnchorRecord& a = control->getAnchor(EAnchorSide(side));
                if (!a.defined)
                    continue;
                int coordinate = 0;
                if (a.parent.empty())
                {
                    // The area starts at 0,0 here. In an area 300 wide, an anchor to the right
                    // edge with offset -10 gives 290.
                    coordinate = edgeOf(RECT{0, 0, rectWidth(area), rectHeight(area)}, a.edge);
                }
                else
                {
                    CWindowControl* parent = sibling(a.parent);
                    if (!parent)
                    {
                        logDefinitionError("window: Control(" + control->getName() +
                                           ") anchoring to an undefined control (" + a.parent + ")");
                        continue;
                    }
                    // A parent has to stand earlier in the control order. A control naming itself
                    // ends here as well, as its mark is still unset.
                    if (!parent->m_laidOut)
                    {
                        logDefinitionError("window: Control(" + control->getName() +
                                           ") anchoring to uncalculated control (" + a.parent + ")");
                        continue;
                    }
                    // An absolute anchor uses the parent's real rectangle, others the layout
                    // rectangle that earlier siblings may have extended. The offset is added in 64
                    // bits, so the sum cannot overflow before it is clamped.
                    coordinate = edgeOf(a.absolute ? parent->m_rect : parent->m_layoutRect, a.edge);
                }
                *edges[side] = clampControlCoordinate(int64_t(coordinate) + a.offset);
            }

            bool heightFixed = top.defined && bottom.defined;
            // With one anchor and a static height the free edge follows from the anchored one:
            // bottom at 200 and height 50 put the top at 150.
            if (!heightFixed && control->getAnchoredHeight() >= 0)
            {
                if (top.defined)
                    r.bottom = r.top + control->getAnchoredHeight();
                else
                    r.top = r.bottom - control->getAnchoredHeight();
                heightFixed = true;
            }
            bool widthFixed = left.defined && right.defined;
            if (!widthFixed && control->getAnchoredWidth() >= 0)
            {
                if (left.defined)
                    r.right = r.left + control->getAnchoredWidth();
                else
                    r.left = r.right - control->getAnchoredWidth();
                widthFixed = true;
            }
            // What neither anchors nor static sizes have fixed comes from the content, measured
            // for a proposed width: the fixed width if there is one, else the area's width within
            // the control's own limits.
            if (!heightFixed || !widthFixed)
            {
                const int proposed =
                    widthFixed ? rectWidth(r)
                               : limitSize(rectWidth(area), control->m_minWidth, control->m_maxWidth);
                int width = 0;
                int height = 0;
                control->getContentSize(width, height, proposed);
                if (!heightFixed)
                {
                    height =
                        clampControlCoordinate(limitSize(height, control->m_minHeight, control->m_maxHeight));
                    if (top.defined)
                        r.bottom = r.top + height;
                    else
                        r.top = r.bottom - height;
                }
                if (!widthFixed)
                {
                    width =
                        clampControlCoordinate(limitSize(width, control->m_minWidth, control->m_maxWidth));
                    if (left.defined)
                        r.right = r.left + width;
                    else
                        r.left = r.right - width;
                }
            }
            // A hidden control shrinks onto its anchored edge, so siblings anchored to it close
            // up. Anchored only at the right, it collapses to its right edge, otherwise to its
            // left one; top and bottom work alike.
            if (!visible)
            {
                if (left.defined || !right.defined)
                    r.right = r.left;
                else
                    r.left = r.right;
                if (top.defined || !bottom.defined)
                    r.bottom = r.top;
                else
                    r.top = r.bottom;
            }
            else
            {
                // Relative anchors stack siblings by extending the parent's layout rectangle. With
                // the parent's bottom at 100, a control 20 high at offset 5 covers 105 to 125 and
                // moves that bottom to 125, so the next one with the same anchor starts at 130.
                // The parent's m_rect is untouched.
                for (int side = 0; side < kAnchorCount; ++side)
                {
                    const CAnchorRecord& a = control->getAnchor(EAnchorSide(side));
                    if (!a.defined || a.parent.empty() || !a.isRelative())
                        continue;
                    CWindowControl* parent = sibling(a.parent);
                    if (!parent)
                        continue;
                    RECT& grow = parent->m_layoutRect;
                    switch (a.edge)
                    {
                    case EAnchorEdge::kTop:
                        grow.top = std::min(grow.top, r.top);
                        break;
                    case EAnchorEdge::kBottom:
                        grow.bottom = std::max(grow.bottom, r.bottom);
                        break;
                    case EAnchorEdge::kLeft:
                        grow.left = std::min(grow.left, r.left);
                        break;
                    case EAnchorEdge::kRight:
                        grow.right = std::max(grow.right, r.right);
                        break;
                    // Centre edges have no side to extend, so controls anchored there do not push
                    // each other.
                    default:
                        break;
                    }
                }
            }
            control->m_rect = r;
            control->m_layoutRect = r;
        }
        // The contents are arranged after the control's final rectangle is stored, and the control
        // is marked as laid out last, which opens it to anchors of later siblings.
        control->layoutContents();
        if (!(control->m_rect == before) || control->wantsVisibilityAfterEveryLayout())
            control->onVisibilityChanged();
        control->m_laidOut = true;
    }

    // Back to outer coordinates, for the area and for the controls. Skipped controls are shifted
    // too, which returns them exactly to where they were.
    area = RECT{area.left - ml, area.top - mt, area.right + mr, area.bottom + mb};
    for (CWindowControl* control : controls)
    {
        offsetRect(control->m_rect, ml, mt);
        offsetRect(control->m_layoutRect, ml, mt);
    }
    // An embedded window is measured in each pass, others only on a first layout without a size.
    if ((initial && !c.m_hasSize && !enlarged) || m_embedded)
    {
        int neededWidth = 0;
        int neededHeight = 0;
        for (CWindowControl* control : controls)
        {
            if (!control->m_visible)
                continue;
            // The right edge already contains the left margin after the shift back, so only the
            // right one is added: an edge at 210 with a margin of 10 needs 220. Hidden controls do
            // not count.
            neededWidth = std::max(neededWidth, control->m_rect.right + mr);
            neededHeight = std::max(neededHeight, control->m_rect.bottom + mb);
        }
        if (!m_embedded)
        {
            if (haveClient)
            {
                neededWidth = std::min(neededWidth, rectWidth(client));
                neededHeight = std::min(neededHeight, rectHeight(client));
            }
            // The size is set outright and may shrink the window; the embedded case below only
            // grows.
            area.right = area.left + neededWidth;
            area.bottom = area.top + neededHeight;
        }
        else
        {
            area.right = std::max(area.right, area.left + neededWidth);
            area.bottom = std::max(area.bottom, area.top + neededHeight);
        }
    }
    if (initial)
    {
        // applySizeLimits expects the rectangle without margins, so they are taken off and put
        // back around the call.
        RECT inner{area.left + ml, area.top + mt, area.right - mr, area.bottom - mb};
        applySizeLimits(inner);
        area.right = inner.right + mr;
        area.bottom = inner.bottom + mb;
        if (topLevel && !c.m_hasSize)
        {
            if (haveClient)
                offsetRect(area, (client.left + client.right - rectWidth(area)) >> 1,
                           (client.top + client.bottom - rectHeight(area)) >> 1);
            // Comes last and cancels whatever offset was applied before, leaving the left and top
            // edges exactly at the class's default position.
            if (c.m_hasPosition)
                offsetRect(area, c.m_defaultX - area.left, c.m_defaultY - area.top);
        }
    }
    normalRect() = area;
    invalidate();
}
