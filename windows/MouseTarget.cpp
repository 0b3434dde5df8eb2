#include "windows/MouseTarget.h"

#include "base/Globals.h"
#include "base/TestTrace.h"
#include "render/DXCore.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/MouseTargetHost.h"

#include <algorithm>
#include <unordered_map>

// Called by a target's destructor: the main window forgets its references (app/WindowProc.cpp).
void releaseMouseTargetReferences(IMouseTarget* target);

IMouseTarget* gCaptureTarget = nullptr;

static_assert(sizeof(intptr_t) >= sizeof(uint64_t), "target serials travel as item data");

namespace
{
// The living targets by serial.
std::unordered_map<uint64_t, IMouseTarget*>& liveTargets()
{
    static std::unordered_map<uint64_t, IMouseTarget*> live;
    return live;
}

// Above every user-space address and far below the end of the signed range item data travels in.
constexpr uint64_t kFirstTargetSerial = uint64_t(1) << 56;
uint64_t gNextTargetSerial = kFirstTargetSerial;

IMouseTarget* gCurrentTarget = nullptr;
IMouseTarget* gHoverTarget = nullptr;
std::vector<CMouseTargetRef> gHoverChain;
std::vector<CMouseTargetRef> gTickSet;
std::vector<IMouseTarget*> gTopLevel;
// The layer of each entry of gTopLevel; the entries are ordered by layer.
std::vector<EMouseLayer> gTopLevelLayers;

IMouseTarget* gTooltipTarget = nullptr;
bool gTooltipShown = false;
RECT gTooltipRect;
STooltipStyle gTooltipStyle;
// The lines of the tooltip laid out last and the text they were wrapped from, so that every redraw of a
// shown tooltip does not wrap its text again.
std::string gTooltipText;
STooltipTextLayout gTooltipLayout;
// A press took the tooltip away: it stays away while the pointer stays on the same target and that target's
// tooltip says the same.
bool gTooltipDismissed = false;
std::string gDismissedText;

std::string hoverTooltipText()
{
    std::string text;
    int anchorMode = 0;
    UiPoint offset;
    int alignment = 0;
    if (!gHoverTarget || !gHoverTarget->getTooltip(text, anchorMode, offset, alignment))
        return {};
    return text;
}

void forgetTooltipLayout()
{
    gTooltipText.clear();
    gTooltipLayout = STooltipTextLayout();
}

bool chainContains(const std::vector<CMouseTargetRef>& chain, const IMouseTarget* target)
{
    return std::any_of(chain.begin(), chain.end(),
                       [&](const CMouseTargetRef& r) { return r.refersTo(target); });
}

// Whether the chain holds the target a reference names (compared by serial: a dead reference matches only
// itself, never a new target at its old address).
bool chainContains(const std::vector<CMouseTargetRef>& chain, const CMouseTargetRef& ref)
{
    return std::any_of(chain.begin(), chain.end(),
                       [&](const CMouseTargetRef& r) { return r.serial() == ref.serial(); });
}

std::vector<CMouseTargetRef> chainOf(IMouseTarget* target)
{
    std::vector<CMouseTargetRef> chain;
    for (IMouseTarget* t = target; t; t = t->m_parent)
    {
        if (!chainContains(chain, t))
            chain.push_back(t->ref());
    }
    return chain;
}

UiPoint cursorPoint()
{
    return mouseCursor().getPosition();
}

// The target the walk is offering the event to; a destroyed target clears it.
bool offerTo(IMouseTarget* target)
{
    gCurrentTarget = target;
    return true;
}
} // namespace

CMouseTargetRef::CMouseTargetRef(IMouseTarget* target) : m_target(target)
{
    if (target)
    {
        m_life = target->lifeToken();
        m_serial = target->serial();
    }
}

IMouseTarget::IMouseTarget() : m_life(std::make_shared<int>(0)), m_serial(gNextTargetSerial++)
{
    liveTargets().emplace(m_serial, this);
}

IMouseTarget::~IMouseTarget()
{
    m_life.reset();
    liveTargets().erase(m_serial);
    releaseMouseTargetReferences(this);
    if (gCurrentTarget == this)
        gCurrentTarget = nullptr;
    if (gCaptureTarget == this)
        gCaptureTarget = nullptr;
    if (gHoverTarget == this)
    {
        gHoverTarget = nullptr;
        if (!inputHostSeam()->isQuitting())
            gHoverChain.clear();
    }
    // A tooltip shown for the target leaves the screen with it.
    if (gTooltipTarget == this)
        hideTooltip();
    // The owner removes its target from the top-level list and the tick set; dead weak references left
    // in the sets are skipped and pruned.
    std::erase_if(gHoverChain, [](const CMouseTargetRef& r) { return !r.get(); });
}

bool IMouseTarget::getTooltip(std::string&, int&, UiPoint&, int&)
{
    return false;
}

bool IMouseTarget::getTooltipClearArea(RECT&)
{
    return false;
}

void IMouseTarget::getTooltipTextAreas(std::vector<RECT>&) {}

IMouseTarget* IMouseTarget::hitTest(int x, int y)
{
    if (m_disabled || !m_visible || !rectContains(m_rect, x, y))
        return nullptr;
    for (IMouseTarget* child : m_children)
    {
        if (IMouseTarget* hit = child->hitTest(x, y))
            return hit;
    }
    return this;
}

void IMouseTarget::getPosition(UiPoint& out)
{
    out = {m_rect.left, m_rect.top};
}

EMouseResult IMouseTarget::onMouseButton(int, uint32_t, UiPoint)
{
    return EMouseResult::NotHandled;
}
EMouseResult IMouseTarget::onWheel(int, uint32_t, int, UiPoint)
{
    return EMouseResult::NotHandled;
}
EMouseResult IMouseTarget::onDragStart(int, uint32_t, UiPoint, UiPoint)
{
    return EMouseResult::NotHandled;
}
void IMouseTarget::onDrag(int, uint32_t, UiPoint, UiPoint) {}
EMouseResult IMouseTarget::onDrop(int, uint32_t, UiPoint, IDragDropData*)
{
    return EMouseResult::NotHandled;
}
void IMouseTarget::onCaptureCancelled(uint32_t) {}
void IMouseTarget::onPressTakenElsewhere() {}
EMouseResult IMouseTarget::onGesture(const SGestureInfo&, UiPoint)
{
    return EMouseResult::NotHandled;
}
void IMouseTarget::onTick() {}
void IMouseTarget::onMenuCommand(int) {}
void IMouseTarget::onMenuSelection(const std::vector<int>&) {}

CRadialMenu* IMouseTarget::openRadialMenu()
{
    return addRadialMenuItems(createRadialMenu());
}

CRadialMenu* IMouseTarget::createRadialMenu()
{
    return m_parent ? m_parent->createRadialMenu() : nullptr;
}

CRadialMenu* IMouseTarget::addRadialMenuItems(CRadialMenu* menu)
{
    return m_parent ? m_parent->addRadialMenuItems(menu) : menu;
}

void IMouseTarget::bringToFront()
{
    if (m_parent)
        m_parent->bringToFront();
}

void IMouseTarget::removeChild(IMouseTarget*) {}
void IMouseTarget::scrollIntoView(const RECT&) {}
void IMouseTarget::onHover(bool, UiPoint) {}
void IMouseTarget::onHoverUpdate(UiPoint) {}

intptr_t mouseTargetItemData(const IMouseTarget* target)
{
    return target ? intptr_t(target->serial()) : 0;
}

IMouseTarget* findLiveMouseTarget(intptr_t itemData)
{
    if (itemData <= 0 || uint64_t(itemData) < kFirstTargetSerial)
        return nullptr;
    const auto found = liveTargets().find(uint64_t(itemData));
    return found == liveTargets().end() ? nullptr : found->second;
}

IMouseTarget* getCurrentMouseTarget()
{
    return gCurrentTarget;
}

void setCurrentMouseTarget(IMouseTarget* target)
{
    gCurrentTarget = target;
}

IMouseTarget* getHoverTarget()
{
    return gHoverTarget;
}

size_t hoverChainSize()
{
    return gHoverChain.size();
}

void addTopLevelMouseTarget(IMouseTarget* target, EMouseLayer layer)
{
    // The front of its layer: after every target of the layers drawn above it.
    const auto at = std::find_if(gTopLevelLayers.begin(), gTopLevelLayers.end(),
                                 [layer](EMouseLayer other) { return other >= layer; });
    const auto index = at - gTopLevelLayers.begin();
    gTopLevel.insert(gTopLevel.begin() + index, target);
    gTopLevelLayers.insert(at, layer);
}

void removeTopLevelMouseTarget(IMouseTarget* target)
{
    for (size_t i = gTopLevel.size(); i-- > 0;)
    {
        if (gTopLevel[i] == target)
        {
            gTopLevel.erase(gTopLevel.begin() + std::ptrdiff_t(i));
            gTopLevelLayers.erase(gTopLevelLayers.begin() + std::ptrdiff_t(i));
        }
    }
}

const std::vector<IMouseTarget*>& topLevelMouseTargets()
{
    return gTopLevel;
}

IMouseTarget* findTopLevelMouseTarget(UiPoint point)
{
    if (hostModalWindowShown())
        return gTopLevel.empty() ? nullptr : gTopLevel.front()->hitTest(point.x, point.y);
    for (IMouseTarget* target : gTopLevel)
    {
        if (IMouseTarget* hit = target->hitTest(point.x, point.y))
            return hit;
    }
    return nullptr;
}

void addTickTarget(IMouseTarget* target)
{
    std::erase_if(gTickSet, [](const CMouseTargetRef& r) { return !r.get(); });
    if (!chainContains(gTickSet, target))
        gTickSet.push_back(target->ref());
}

void removeTickTarget(IMouseTarget* target)
{
    std::erase_if(gTickSet, [&](const CMouseTargetRef& r) { return r.refersTo(target) || !r.get(); });
}

void tickTargets()
{
    const std::vector<CMouseTargetRef> snapshot = gTickSet;
    for (const CMouseTargetRef& r : snapshot)
    {
        // A target removed from the set by an earlier tick is not ticked any more.
        IMouseTarget* target = r.get();
        if (target && chainContains(gTickSet, target))
            target->onTick();
    }
}

void updateMouseHover()
{
    const UiPoint point = cursorPoint();
    if (!gCurrentTarget)
    {
        if (gHoverTarget)
        {
            gHoverTarget->m_hovered = false;
            const std::vector<CMouseTargetRef> left = gHoverChain;
            gHoverTarget = nullptr;
            gHoverChain.clear();
            for (const CMouseTargetRef& r : left)
            {
                if (IMouseTarget* t = r.get())
                    t->onHover(false, point);
            }
            hideTooltip();
        }
        gHoverTarget = nullptr;
        gHoverChain.clear();
        gTooltipDismissed = false;
        mouseCursor().setCursor(kCursorArrow);
        return;
    }
    if (gCurrentTarget == gHoverTarget)
    {
        const std::vector<CMouseTargetRef> chain = gHoverChain;
        for (const CMouseTargetRef& r : chain)
        {
            if (IMouseTarget* t = r.get())
                t->onHoverUpdate(point);
        }
        refreshTooltip();
        return;
    }
    CMouseTargetRef newHover(gCurrentTarget);
    std::vector<CMouseTargetRef> newChain = chainOf(gCurrentTarget);
    std::vector<CMouseTargetRef> entered;
    std::vector<CMouseTargetRef> stayed;
    if (gHoverTarget)
    {
        gHoverTarget->m_hovered = false;
        std::vector<CMouseTargetRef> left;
        for (const CMouseTargetRef& r : gHoverChain)
        {
            if (chainContains(newChain, r))
                stayed.push_back(r);
            else
                left.push_back(r);
        }
        for (const CMouseTargetRef& r : newChain)
        {
            if (!chainContains(gHoverChain, r))
                entered.push_back(r);
        }
        for (const CMouseTargetRef& r : left)
        {
            if (IMouseTarget* t = r.get())
                t->onHover(false, point);
        }
        hideTooltip();
    }
    else
    {
        entered = newChain;
    }
    // A handler of the leaving targets may have destroyed the new hover target.
    std::erase_if(newChain, [](const CMouseTargetRef& r) { return !r.get(); });
    gHoverChain = newChain;
    gHoverTarget = newHover.get();
    if (!gHoverTarget)
        return;
    gHoverTarget->m_hovered = true;
    for (const CMouseTargetRef& r : stayed)
    {
        if (IMouseTarget* t = r.get())
            t->onHoverUpdate(point);
    }
    for (const CMouseTargetRef& r : entered)
    {
        if (IMouseTarget* t = r.get())
            t->onHover(true, point);
    }
    gTooltipDismissed = false;
    startTooltipTimer();
}

void cancelMouseCapture(uint32_t keyFlags)
{
    CMouseTargetRef capture(gCaptureTarget);
    gCaptureTarget = nullptr;
    if (IMouseTarget* target = capture.get())
        target->onCaptureCancelled(keyFlags);
    gCaptureTarget = nullptr;
    if (IInputHost* host = inputHostSeam().get())
        host->captureCancelled();
}

void cancelMouseCaptureWithin(IMouseTarget* target)
{
    for (IMouseTarget* holder = gCaptureTarget; holder; holder = holder->m_parent)
    {
        if (holder == target)
        {
            cancelMouseCapture(0);
            return;
        }
    }
}

void resetMouseState()
{
    forgetTooltipLayout();
    gTooltipDismissed = false;
    gTooltipTarget = nullptr;
    gTooltipShown = false;
    gTooltipRect = {};
    gTooltipStyle.frameName.clear();
    gTooltipStyle.frameOffset = {};
    gTooltipStyle.fontName.clear();
    gTooltipStyle.wrapWidth = 10000;
    gCaptureTarget = nullptr;
    gCurrentTarget = nullptr;
    gHoverTarget = nullptr;
    gHoverChain.clear();
    gTickSet.clear();
    gTopLevel.clear();
    gTopLevelLayers.clear();
}

void resolveRelativeRect(const RECT& reference, const RECT& relative, RECT& out)
{
    const int width = rectWidth(reference);
    const int height = rectHeight(reference);
    out.left = relative.left < 0 ? relative.left + width : relative.left;
    out.top = relative.top < 0 ? relative.top + height : relative.top;
    out.right = relative.right >= 0 ? out.left + relative.right : relative.right + width;
    out.bottom = relative.bottom >= 0 ? out.top + relative.bottom : relative.bottom + height;
    if (out.bottom < out.top)
        out.bottom = out.top;
    if (out.right < out.left)
        out.right = out.left;
}

IMouseTarget* walkMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    // A press on a control takes its tooltip away: what the click opens or changes is not to lie under it.
    gDismissedText = hoverTooltipText();
    gTooltipDismissed = true;
    hideTooltip();
    IMouseTarget* start = findTopLevelMouseTarget(point);
    gCurrentTarget = start;
    // Walk by weak reference: a handler may destroy its own target or one of its parents.
    CMouseTargetRef target(start);
    // The targets that passed the press on: when one further up takes it, or none does, they are told that
    // its release will not reach them (a control's pressed look ends there).
    std::vector<CMouseTargetRef> passed;
    while (IMouseTarget* t = target.get())
    {
        CMouseTargetRef parent(t->m_parent);
        if (IMouseTarget* p = parent.get())
        {
            p->bringToFront();
            if (!target.get())
                return nullptr;
        }
        offerTo(t);
        const EMouseResult result = t->onMouseButton(code, keyFlags, point);
        if (!gCurrentTarget || !target.get())
            return nullptr; // destroyed by its own handler: counts as handled
        if (result == EMouseResult::Handled)
        {
            gCaptureTarget = t;
            for (const CMouseTargetRef& before : passed)
            {
                if (IMouseTarget* p = before.get())
                    p->onPressTakenElsewhere();
            }
            return t;
        }
        passed.push_back(target);
        target = parent;
    }
    for (const CMouseTargetRef& before : passed)
    {
        if (IMouseTarget* p = before.get())
            p->onPressTakenElsewhere();
    }
    return nullptr;
}

// Offers an event up the chain from the top-level target at the point; the first target whose handler
// returns Handled takes the capture. A target destroyed by its own handler ends the walk.
template <typename Offer> static IMouseTarget* walkToCapture(UiPoint point, Offer offer)
{
    CMouseTargetRef target(findTopLevelMouseTarget(point));
    while (IMouseTarget* t = target.get())
    {
        CMouseTargetRef parent(t->m_parent);
        offerTo(t);
        const EMouseResult result = offer(t);
        if (!target.get())
            return nullptr;
        if (result == EMouseResult::Handled)
        {
            gCaptureTarget = t;
            return t;
        }
        target = parent;
    }
    return nullptr;
}

IMouseTarget* walkDragStart(int code, uint32_t keyFlags, UiPoint press)
{
    return walkToCapture(press,
                         [&](IMouseTarget* t) { return t->onDragStart(code, keyFlags, press, press); });
}

bool walkDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data, bool captureTakes,
              bool& noTarget)
{
    IMouseTarget* start = findTopLevelMouseTarget(point);
    noTarget = start == nullptr;
    // A handler may delete the cursor's drag data (its token went away): the drag then ends without
    // further offers.
    const bool cursorData = data && data == mouseCursor().getDragData();
    CMouseTargetRef target(start);
    while (IMouseTarget* t = target.get())
    {
        if (cursorData && mouseCursor().getDragData() != data)
            return true;
        CMouseTargetRef parent(t->m_parent);
        if (t == gCaptureTarget || !data)
        {
            if (captureTakes)
                return true;
        }
        else
        {
            offerTo(t);
            data->setCurrentSlot(0);
            const EMouseResult result = t->onDrop(code, keyFlags, point, data);
            // A target destroyed by its own handler counts as having taken the drop.
            if (result == EMouseResult::Handled || !target.get())
                return true;
        }
        target = parent;
    }
    return false;
}

bool walkWheel(int code, uint32_t keyFlags, int notches, UiPoint point)
{
    CMouseTargetRef target(findTopLevelMouseTarget(point));
    while (IMouseTarget* t = target.get())
    {
        CMouseTargetRef parent(t->m_parent);
        offerTo(t);
        if (t->onWheel(code, keyFlags, notches, point) == EMouseResult::Handled)
            return true;
        if (!target.get())
            return true;
        target = parent;
    }
    return false;
}

IMouseTarget* walkGesture(const SGestureInfo& info, UiPoint point)
{
    return walkToCapture(point, [&](IMouseTarget* t) { return t->onGesture(info, point); });
}

CRadialMenu* walkOpenRadialMenu(UiPoint point, IMouseTarget*& owner)
{
    owner = nullptr;
    CMouseTargetRef target(findTopLevelMouseTarget(point));
    while (IMouseTarget* t = target.get())
    {
        CMouseTargetRef parent(t->m_parent);
        offerTo(t);
        CRadialMenu* menu = t->openRadialMenu();
        if (menu)
        {
            if (target.get())
                owner = t;
            return menu;
        }
        if (!target.get())
            return nullptr;
        target = parent;
    }
    return nullptr;
}

int wheelNotches(int delta)
{
    return delta / 120;
}

// Tooltips.

bool wrapTooltipText(const std::string& text, STooltipTextLayout& out)
{
    if (gTooltipStyle.fontName.empty())
        return false;
    return inputHostSeam()->wrapTooltipText(gTooltipStyle.fontName, text, gTooltipStyle.wrapWidth, out);
}

void startTooltipTimer()
{
    // The tooltip on screen goes before another target's can come.
    if (gTooltipShown)
        hostInvalidateRect(gTooltipRect);
    gTooltipTarget = gCurrentTarget;
    gTooltipShown = false;
    if (gTooltipTarget)
        hostSetTimer(7, uint32_t(std::max(0, gTooltipTarget->getTooltipDelay())));
}

void showTooltip()
{
    // A target whose tooltip changes with the point under the mouse shows it again: the one shown before
    // is cleared first, so only one is ever on screen.
    if (gTooltipShown)
        hostInvalidateRect(gTooltipRect);
    gTooltipShown = layoutTooltip();
    if (gTooltipShown)
    {
        hostInvalidateRect(gTooltipRect);
        testTrace("tooltip shown " + std::to_string(gTooltipRect.left) + "," +
                  std::to_string(gTooltipRect.top) + "," + std::to_string(gTooltipRect.right) + "," +
                  std::to_string(gTooltipRect.bottom) + " " +
                  gTooltipText.substr(0, gTooltipText.find('\n')));
    }
}

void refreshTooltip()
{
    if (gTooltipDismissed)
    {
        if (hoverTooltipText() == gDismissedText)
            return;
        gTooltipDismissed = false;
    }
    if (!gTooltipTarget)
    {
        startTooltipTimer();
        return;
    }
    if (gTooltipShown)
    {
        hostInvalidateRect(gTooltipRect);
        layoutTooltip();
        hostInvalidateRect(gTooltipRect);
    }
}

void hideTooltip()
{
    if (gTooltipShown && gTooltipTarget)
    {
        hostInvalidateRect(gTooltipRect);
        testTrace("tooltip hidden");
    }
    gTooltipTarget = nullptr;
    gTooltipShown = false;
    gTooltipRect = {};
    forgetTooltipLayout();
}

// Moves a tooltip that covers the area it explains off it: above the area, else below it, else beside it.
// A button in a column along the window's left or right edge (nearer to that edge than its tooltip is wide,
// and not much wider than high) gets it beside first, clear of the buttons above and below. A place is
// taken only when the whole tooltip fits into the client area; where none does, the tooltip stays.
static void moveTooltipOffArea(RECT& rect, const RECT& area, const RECT& client)
{
    RECT overlap;
    if (!intersectRect(overlap, rect, area))
        return;
    constexpr int kGap = 2;
    const int width = rectWidth(rect);
    const int height = rectHeight(rect);
    const bool atSide = (area.left - client.left < width || client.right - area.right < width) &&
                        rectWidth(area) <= 2 * rectHeight(area);
    const int besideTop = std::clamp((area.top + area.bottom) / 2 - height / 2, client.top,
                                     std::max(client.top, client.bottom - height));
    const RECT above{rect.left, area.top - kGap - height, rect.right, area.top - kGap};
    const RECT below{rect.left, area.bottom + kGap, rect.right, area.bottom + kGap + height};
    const RECT left{area.left - kGap - width, besideTop, area.left - kGap, besideTop + height};
    const RECT right{area.right + kGap, besideTop, area.right + kGap + width, besideTop + height};
    // The side with more room comes first.
    const bool leftFirst = area.left - client.left > client.right - area.right;
    const RECT& nearSide = leftFirst ? left : right;
    const RECT& farSide = leftFirst ? right : left;
    const RECT* order[] = {atSide ? &nearSide : &above, atSide ? &above : &below, atSide ? &below : &nearSide,
                           &farSide};
    for (const RECT* place : order)
    {
        if (place->left >= client.left && place->top >= client.top && place->right <= client.right &&
            place->bottom <= client.bottom)
        {
            rect = *place;
            return;
        }
    }
}

// Places a tooltip clear of the area it explains and of the text around it: the nearest place above or
// below the area (stepping past the text in the way), then beside it, that lies inside the client area and
// covers none of the text. False, leaving the rectangle, where no such place exists.
static bool moveTooltipOffText(RECT& rect, const RECT& area, const std::vector<RECT>& texts,
                               const RECT& client)
{
    constexpr int kGap = 2;
    const int width = rectWidth(rect);
    const int height = rectHeight(rect);
    auto clear = [&](const RECT& place)
    {
        RECT overlap;
        if (place.left < client.left || place.top < client.top || place.right > client.right ||
            place.bottom > client.bottom || intersectRect(overlap, place, area))
            return false;
        for (const RECT& text : texts)
            if (intersectRect(overlap, place, text))
                return false;
        return true;
    };
    if (clear(rect))
        return true;
    // Tops to try, nearest to the area first: just above and just below it, and just past each text.
    std::vector<int> tops = {area.top - kGap - height, area.bottom + kGap};
    for (const RECT& text : texts)
    {
        tops.push_back(text.top - kGap - height);
        tops.push_back(text.bottom + kGap);
    }
    const int middle = (area.top + area.bottom) / 2;
    std::sort(tops.begin(), tops.end(),
              [&](int a, int b)
              { return std::abs(a + height / 2 - middle) < std::abs(b + height / 2 - middle); });
    for (int top : tops)
    {
        const RECT place{rect.left, top, rect.right, top + height};
        if (clear(place))
        {
            rect = place;
            return true;
        }
    }
    const int besideTop =
        std::clamp(middle - height / 2, client.top, std::max(client.top, client.bottom - height));
    for (const RECT& place :
         {RECT{area.right + kGap, besideTop, area.right + kGap + width, besideTop + height},
          RECT{area.left - kGap - width, besideTop, area.left - kGap, besideTop + height}})
    {
        if (clear(place))
        {
            rect = place;
            return true;
        }
    }
    return false;
}

bool layoutTooltip()
{
    if (!gTooltipTarget)
        return false;
    std::string text;
    int anchorMode = 0;
    UiPoint offset;
    int alignment = 0;
    if (!gTooltipTarget->getTooltip(text, anchorMode, offset, alignment) || text.empty())
        return false;
    STooltipTextLayout wrapped;
    if (!wrapTooltipText(text, wrapped))
        return false;

    UiPoint anchor;
    RECT client;
    const bool haveClient = getUiClientRect(client);
    if (anchorMode == 1)
    {
        gTooltipTarget->getPosition(anchor);
        anchor.x += offset.x;
        anchor.y += offset.y;
    }
    else if (anchorMode == 2)
    {
        anchor = offset;
        if (anchor.x < 0)
            anchor.x += client.right;
        if (anchor.y < 0)
            anchor.y += client.bottom;
    }
    else
    {
        anchor = cursorPoint();
        anchor.x += offset.x;
        anchor.y += offset.y;
    }

    const RECT& grow = gTooltipStyle.frameOffset;
    RECT rect{-grow.left, -grow.top, wrapped.width + grow.right, wrapped.height + grow.bottom};
    const int width = rectWidth(rect);
    const int height = rectHeight(rect);
    int dx = anchor.x - rect.left;
    int dy = anchor.y - rect.top;
    if (alignment & 4)
        dx -= width;
    else if (alignment & 2)
        dx -= width / 2;
    if (alignment & 16)
        dy -= height;
    else if (alignment & 8)
        dy -= height / 2;
    rect = {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};

    if (rect.left < 0)
        rect = {0, rect.top, rect.right - rect.left, rect.bottom};
    if (rect.top < 0)
        rect = {rect.left, 0, rect.right, rect.bottom - rect.top};
    if (haveClient)
    {
        if (rect.right > client.right)
            rect = {rect.left - (rect.right - client.right), rect.top, client.right, rect.bottom};
        if (rect.bottom > client.bottom)
            rect = {rect.left, rect.top - (rect.bottom - client.bottom), rect.right, client.bottom};
    }
    RECT clearArea;
    if (anchorMode == 0 && haveClient && gTooltipTarget->getTooltipClearArea(clearArea))
    {
        std::vector<RECT> texts;
        gTooltipTarget->getTooltipTextAreas(texts);
        const RECT atMouse = rect;
        moveTooltipOffArea(rect, clearArea, client);
        RECT overlap;
        if (std::any_of(texts.begin(), texts.end(),
                        [&](const RECT& area) { return intersectRect(overlap, rect, area); }))
        {
            RECT clear = atMouse;
            if (moveTooltipOffText(clear, clearArea, texts, client))
                rect = clear;
        }
    }
    gTooltipRect = rect;
    gTooltipText = text;
    gTooltipLayout = std::move(wrapped);
    return true;
}

const STooltipTextLayout* shownTooltipLayout(const std::string& text)
{
    return gTooltipShown && !gTooltipText.empty() && text == gTooltipText ? &gTooltipLayout : nullptr;
}

IMouseTarget* getTooltipTarget()
{
    return gTooltipTarget;
}

bool isTooltipShown()
{
    return gTooltipShown;
}

const RECT& getTooltipRect()
{
    return gTooltipRect;
}

const STooltipStyle& getTooltipStyle()
{
    return gTooltipStyle;
}

void setTooltipStyle(const STooltipStyle& style)
{
    forgetTooltipLayout();
    gTooltipStyle = style;
}

// The input host.

CSeam<IInputHost>& inputHostSeam()
{
    static CSeam<IInputHost> host;
    return host;
}

void hostSetTimer(int id, uint32_t milliseconds)
{
    inputHostSeam()->setTimer(id, milliseconds);
}

void hostKillTimer(int id)
{
    inputHostSeam()->killTimer(id);
}

void hostInvalidateRect(const RECT& rect)
{
    inputHostSeam()->invalidateRect(rect);
}

void hostInvalidateAll()
{
    inputHostSeam()->invalidateAll();
}

bool hostModalWindowShown()
{
    return inputHostSeam()->isModalWindowShown();
}

bool hostKeyDown(uint32_t virtualKey)
{
    return inputHostSeam()->isKeyDown(virtualKey);
}

bool getUiClientRect(RECT& out)
{
    RECT pixels;
    if (!inputHostSeam()->getClientPixelRect(pixels))
        return false;
    out = {pixels.left, pixels.top, uiUnitsInPixels(pixels.right), uiUnitsInPixels(pixels.bottom)};
    return true;
}
