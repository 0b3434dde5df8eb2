// The window list's layout of its shown entries in a column, columns or rows, its scrolling, drawing
// (row styles, empty text, footer icon), mouse and key input with middle-button auto-scrolling, hit
// testing and keyboard focus. Drawing visits only the entries that lie in the visible area.
#include "controls/WindowListControl.h"

#include "platform/Clock.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/TextState.h"
#include "windows/KeyboardFocus.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <algorithm>

namespace
{
constexpr int kWheelStep = 30;
constexpr int kKeyStep = 40;
constexpr uint32_t kAutoScrollTicks = 30;
constexpr int kAutoScrollDivisor = 200;
constexpr uint32_t kMkMButton = 0x0010;

// These and the key codes below carry the values of the Windows messages and virtual keys, since
// the input methods get the raw codes.
constexpr int kWmMouseMove = 512;
constexpr int kWmLButtonDown = 513;
constexpr int kWmLButtonUp = 514;
constexpr int kWmRButtonDown = 516;
constexpr int kWmRButtonUp = 517;
constexpr int kWmMButtonDown = 519;
constexpr int kWmMButtonUp = 520;
constexpr int kWmXButtonDown = 523;
constexpr int kWmXButtonUp = 524;
constexpr uint32_t kWmKeyDown = 256;

constexpr uint32_t kVkPrior = 0x21;
constexpr uint32_t kVkNext = 0x22;
constexpr uint32_t kVkEnd = 0x23;
constexpr uint32_t kVkHome = 0x24;
constexpr uint32_t kVkUp = 0x26;
constexpr uint32_t kVkDown = 0x28;

// The rectangles are half-open: one that ends at 100 and one that starts at 100 share no pixel and
// do not overlap.
bool rectsOverlap(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
} // namespace

// A width of 0 means no columns are asked for. Otherwise as many whole columns as fit, and at
// least one: a list 500 wide with columns of 150 gives 3, one 100 wide still gives 1.
int CWindowListControl::getColumnCount() const
{
    if (m_columnWidth <= 0)
        return 1;
    return std::max(1, rectWidth(m_rect) / m_columnWidth);
}

void CWindowListControl::setColumnWidth(int width)
{
    // A negative width counts as 0, which switches the columns off. The layout is marked stale
    // before the call because layoutWindows returns early for a hidden list; draw then sees the
    // mark and lays out later.
    m_columnWidth = std::max(0, width);
    m_layoutValid = false;
    layoutWindows();
}

// Works in two passes. The first gives each shown entry its width and lets it find its height; the
// second places the entries, since the column breaks need the sum of the heights. It also rebuilds
// m_shown, which drawing and hit testing walk.
void CWindowListControl::layoutWindows()
{
    if (!m_visible || !m_childClass)
        return;
    CEventScope scope(this);
    // Pending updates come first, as they may change which entries exist and which are hidden.
    // They may also end the list, hence the check before a member is touched again.
    processPendingUpdates();
    if (!scope.survives())
        return;
    // Matched by the decrement at the end. The early returns on a failed survives() skip it on
    // purpose, as no member may be touched any more by then.
    ++m_busy;
    const int width = rectWidth(m_rect);
    const int height = rectHeight(m_rect);
    const int columns = getColumnCount();
    // With a single column the entries take the list's full width, even when a smaller or larger
    // column width is set.
    const int columnWidth = columns > 1 ? m_columnWidth : width;
    UiPoint origin;
    if (CWindowInstance* owner = getWindow())
        owner->getPosition(origin);

    // Laying an entry out may run its scripts: the walk goes over the shown entries as they were.
    std::vector<CMouseTargetRef> shown;
    shown.reserve(m_entries.size());
    for (const SEntry& entry : m_entries)
        if (entry.hidden == 0)
            shown.push_back(entry.window->ref());

    int total = 0;
    for (const CMouseTargetRef& r : shown)
    {
        auto* window = static_cast<CWindowInstance*>(r.get());
        if (!window)
            continue;
        const CWindowClass* windowClass = window->getClass();
        // The starting height is the class's default height if it has a size, otherwise 0;
        // layoutControls then works from that rectangle, and its resulting height is what counts
        // below.
        const int placed = windowClass && windowClass->m_hasSize ? windowClass->m_defaultHeight : 0;
        const RECT before = window->m_rect;
        window->m_rect = RECT{before.left, before.top, before.left + columnWidth, before.top + placed};
        window->layoutControls(true);
        if (!scope.survives())
            return;
        // The entry may have gone while its controls were laid out, so its rectangle is read only
        // if the reference still holds.
        if (r.get())
            total += rectHeight(window->m_rect);
    }

    // Rows fill from left to right and wrap after the last column. Without m_fillWidth a set
    // column width fills each column downwards before the next.
    const bool rows = m_columnWidth > 0 && m_fillWidth;
    int x = 0, y = 0, column = 0, rowHeight = 0, bottom = 0;
    m_shown.clear();
    // The shown windows stand in the entries' order: the search for each goes on from the last one found.
    size_t cursor = 0;
    for (const CMouseTargetRef& r : shown)
    {
        auto* window = static_cast<CWindowInstance*>(r.get());
        if (!window)
            continue;
        size_t at = cursor;
        // Entries normally turn up at or after the cursor, which keeps the whole pass linear. If
        // the search runs off the end, the order may have changed, so findEntry decides whether
        // the window still belongs to the list; the cursor stays where it was.
        while (at < m_entries.size() && m_entries[at].window != window)
            ++at;
        if (at < m_entries.size())
            cursor = at + 1;
        else if (!findEntry(window))
            continue;
        const int h = rectHeight(window->m_rect);
        int dx = 0;
        int dy = h;
        if (rows)
        {
            // A full row ends here: y moves down by the tallest entry of that row, and column
            // restarts at 1 because the current entry already takes the first place of the new
            // row.
            if (column >= columns)
            {
                y += rowHeight;
                x = 0;
                rowHeight = 0;
                column = 1;
            }
            else
                ++column;
            dx = columnWidth;
            dy = 0;
        }
        else if (m_columnWidth > 0 && y > total / columns && (!m_fillDown || y + h > height))
        {
            x += columnWidth;
            y = 0;
            ++column;
        }
        // Entry rectangles are in desktop coordinates, so the owner's origin, the list's place in
        // it and the scroll offset are added. move takes a distance, hence the difference to where
        // the entry stands now.
        const int left = origin.x + m_rect.left + x;
        const int top = origin.y + m_rect.top + m_scrollOffset + y;
        window->move(left - window->m_rect.left, top - window->m_rect.top, true);
        if (!scope.survives())
            return;
        m_shown.push_back(window);
        x += dx;
        y += dy;
        bottom = std::max(bottom, y);
        rowHeight = std::max(rowHeight, h);
    }
    // In rows y does not move past the last row, so its height is added here. Seven entries of 50
    // in three columns give rows at 0, 50 and 100, thus 100 + 50 = 150.
    m_contentHeight = rows ? bottom + rowHeight : bottom;
    // The footer icon counts as part of the content and scrolls with it; draw places it in this
    // reserved strip at the bottom.
    if (CBitmap* icon = footerIcon())
        m_contentHeight += icon->getHeight();
    // layoutContents compares these two with the current state to tell whether this layout still
    // fits.
    m_laidOutRect = m_rect;
    m_laidOutOrigin = origin;
    m_layoutValid = true;
    // A change of zero clamps the old offset to the new content height, so m_contentHeight must be
    // set before. At height 300 and offset -700, content that shrank from 1000 to 600 brings the
    // offset to -300 and moves the entries along.
    setScrollPosition(0, 0);
    --m_busy;
}

void CWindowListControl::layoutContents()
{
    // The window lays its controls out when something in it asked for it, an entry among them: the entries
    // are laid out again then, unless a layout for this very rectangle has just been made.
    UiPoint origin;
    if (CWindowInstance* owner = getWindow())
        owner->getPosition(origin);
    // m_freshLayout is set by getContentSize when it had to lay out, and it serves for one call.
    // That spares a second pass when measuring is followed by laying out, while a later request
    // from an entry does lead to a new layout.
    if (m_layoutValid && m_laidOutRect == m_rect && m_laidOutOrigin == origin && m_freshLayout)
    {
        m_freshLayout = false;
        return;
    }
    m_freshLayout = false;
    m_layoutValid = false;
    layoutWindows();
}

void CWindowListControl::getContentSize(int& width, int& height, int proposedWidth)
{
    if (!m_layoutValid)
    {
        layoutWindows();
        // Copies m_layoutValid instead of setting true, because layoutWindows returns without a
        // layout for a hidden list or one without a child class.
        m_freshLayout = m_layoutValid;
    }
    width = proposedWidth;
    height = m_contentHeight;
}

// Called when the surroundings move the list. The remembered origin shifts by the same distance,
// so that layoutContents still recognises the layout as fitting.
void CWindowListControl::moveContentsBy(int dx, int dy)
{
    moveEntries(dx, dy, false);
    m_laidOutOrigin.x += dx;
    m_laidOutOrigin.y += dy;
}

// Moves the hidden entries too, so that each keeps its place relative to the list. The references
// let the walk skip an entry that goes while another is being moved.
void CWindowListControl::moveEntries(int dx, int dy, bool invalidateRects)
{
    std::vector<CMouseTargetRef> refs;
    refs.reserve(m_entries.size());
    for (const SEntry& entry : m_entries)
        refs.push_back(entry.window->ref());
    ++m_busy;
    for (const CMouseTargetRef& r : refs)
        if (auto* window = static_cast<CWindowInstance*>(r.get()))
            window->move(dx, dy, invalidateRects);
    --m_busy;
}

void CWindowListControl::releaseFocusIfMinimized()
{
    CWindowControl::releaseFocusIfMinimized();
    for (CWindowInstance* window : entryWindows())
        window->releaseControlFocus();
}

void CWindowListControl::getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight,
                                        int& y, int& visibleHeight)
{
    // The list scrolls vertically, so the horizontal values are zero. The offset is kept as zero
    // or negative and handed out as a positive distance: -200 becomes 200.
    contentWidth = 0;
    x = 0;
    visibleWidth = 0;
    contentHeight = m_contentHeight;
    y = -m_scrollOffset;
    visibleHeight = rectHeight(m_rect);
}

// Gives the origin of the scrolled content, not of the visible frame. The wheel handling, the
// footer icon and the getWindowAt script function measure from it.
void CWindowListControl::getPosition(UiPoint& out)
{
    CWindowControl::getPosition(out);
    out.y += m_scrollOffset;
}

// Takes a change, not a position: a positive dy moves the content down, towards its start. Returns
// true only if the offset really changed, which onWheel passes on as handled or not handled.
bool CWindowListControl::setScrollPosition(int, int dy)
{
    if (m_noScroll)
        return false;
    const int height = rectHeight(m_rect);
    int offset = 0;
    // The offset runs from height - m_contentHeight to 0, for example -700 to 0 for content of
    // 1000 in a height of 300. The condition keeps the lower bound below the upper one, as
    // std::clamp demands; content that fits goes back to 0.
    if (m_contentHeight > height)
        offset = std::clamp(m_scrollOffset + dy, height - m_contentHeight, 0);
    if (offset == m_scrollOffset)
        return false;
    scrollTo(offset);
    return true;
}

void CWindowListControl::scrollTo(int offset)
{
    const int delta = offset - m_scrollOffset;
    // The offset is stored before the entries move and onScroll runs, so code called from there
    // already reads the new position.
    m_scrollOffset = offset;
    const CMouseTargetRef self = ref();
    // The owner window is drawn again as a whole below; the entries need not mark their rectangles.
    moveEntries(0, delta, getWindow() == nullptr);
    if (!self.get())
        return;
    onScroll();
    if (self.get())
        invalidateWindow();
}

// Takes a rectangle in desktop coordinates, scrolls the list as little as needed, then asks the
// owner window to do the same for its own scrolling.
void CWindowListControl::scrollIntoView(const RECT& rect)
{
    RECT desktop;
    getControlRectOnDesktop(desktop);
    RECT relative = rect;
    offsetRect(relative, -desktop.left, -desktop.top);
    const int height = rectHeight(m_rect);
    // At height 300 an entry from 350 to 400 gives -100, which brings its bottom to the lower
    // edge. One from 100 to 500 would give -200 and lose its top, so the next test makes it -100
    // and the top edge wins. One from -50 to 0 gives 50.
    int change = relative.bottom > height ? height - relative.bottom : 0;
    if (relative.top < -change)
        change = -relative.top;
    const CMouseTargetRef self = ref();
    if (change != 0)
        setScrollPosition(0, change);
    if (!self.get())
        return;
    offsetRect(relative, m_rect.left, m_rect.top);
    if (CWindowInstance* owner = getWindow())
        owner->scrollIntoView(relative);
}

// Drawing.

void CWindowListControl::draw(CGraphics& graphics, const RECT* clip)
{
    CEventScope scope(this);
    processPendingUpdates();
    if (!scope.survives())
        return;
    if (!m_layoutValid)
        layoutWindows();
    if (!scope.survives())
        return;
    if (m_listChanged)
    {
        // Cleared before the handlers run, so a change they mark themselves is kept for the next
        // drawing.
        m_listChanged = false;
        fireListRearranged(true);
        if (!scope.survives())
            return;
        fireListChanged();
        if (!scope.survives())
            return;
    }
    drawFrames(graphics, clip);
    CBitmap* icon = footerIcon();
    RECT visible;
    getControlRectOnDesktop(visible);
    if (clip && !intersectRect(visible, visible, *clip))
        return;
    if (visible.right <= visible.left || visible.bottom <= visible.top)
        return;
    // The empty text depends on there being no entries at all; a list whose entries are all
    // filtered out draws neither entries nor text.
    if (!m_entries.empty())
        drawEntries(graphics, visible);
    else if (!m_emptyText.empty())
        drawEmptyText(graphics);
    if (!scope.survives())
        return;
    if (icon)
    {
        UiPoint origin;
        if (CWindowInstance* owner = getWindow())
            owner->getPosition(origin);
        UiPoint content;
        getPosition(content);
        // m_contentHeight includes the icon, so its top lies one icon height above the content's
        // end: with content of 500 and an icon of 40 it stands at 460.
        graphics.drawBitmap(icon, origin.x + (m_rect.left + m_rect.right - icon->getWidth()) / 2,
                            content.y + m_contentHeight - icon->getHeight(), 0xffffffff, &visible);
    }
}

void CWindowListControl::drawEntries(CGraphics& graphics, const RECT& visible)
{
    // In one column the entries stand in order from top to bottom: the first one reaching into the
    // visible area is found by halving, and the walk stops at the first one below it.
    const bool ordered = getColumnCount() == 1;
    size_t first = 0;
    if (ordered)
        first =
            size_t(std::partition_point(m_shown.begin(), m_shown.end(),
                                        [&](CWindowInstance* w) { return w->m_rect.bottom <= visible.top; }) -
                   m_shown.begin());
    // The entries to draw are collected with their index first, because drawing one may make
    // others go or rebuild m_shown.
    std::vector<std::pair<CMouseTargetRef, size_t>> drawn;
    for (size_t i = first; i < m_shown.size(); ++i)
    {
        CWindowInstance* window = m_shown[i];
        if (ordered && window->m_rect.top >= visible.bottom)
            break;
        if (rectsOverlap(window->m_rect, visible) && !window->m_disabled)
            drawn.emplace_back(window->ref(), i);
    }
    ++m_busy;
    for (const auto& [r, index] : drawn)
    {
        auto* window = static_cast<CWindowInstance*>(r.get());
        if (!window)
            continue;
        if (!m_childStyles.empty())
        {
            // The index counts the shown entries, not the drawn ones, so a style stays with its
            // entry while scrolling. With two styles, entry 5 takes style 1 even if it is the
            // first one visible.
            CWindowListChildStyle& style = m_childStyles[index % m_childStyles.size()];
            RECT fill;
            if (style.hasColor && intersectRect(fill, window->m_rect, visible))
                graphics.drawRectangle(fill.left, fill.top, fill.right, fill.bottom, style.color, true);
            if (!style.frame.getName().empty())
                style.frame.draw(graphics, window->m_rect, 0xffffffff, &visible);
        }
        window->draw(graphics, &visible);
    }
    --m_busy;
}

void CWindowListControl::drawEmptyText(CGraphics& graphics)
{
    CTextState* font = emptyFont();
    if (!font)
        return;
    STooltipTextLayout layout;
    const int width = rectWidth(m_rect);
    if (!wrapTextWithFont(m_emptyFontName, m_emptyText, width, layout))
        return;
    RECT desktop;
    getControlRectOnDesktop(desktop);
    graphics.pushFont();
    graphics.setFont(font);
    const int lineHeight = graphics.getFontHeight();
    // Centres the block of wrapped lines vertically; each line is then centred by its own width,
    // and one wider than the list starts at the left edge.
    int y = desktop.top + (rectHeight(m_rect) - layout.height) / 2;
    for (const std::string& line : layout.lines)
    {
        int lineWidth = 0;
        int lineHeightMeasured = 0;
        graphics.measureText(line, lineWidth, lineHeightMeasured);
        const int x = desktop.left + std::max(0, (width - lineWidth) / 2);
        if (m_hasEmptyColor)
            graphics.drawText(x, y, line, m_emptyColor);
        else
            graphics.drawTextFontColor(x, y, line);
        y += lineHeight;
    }
    graphics.popFont();
}

// Input.

IMouseTarget* CWindowListControl::hitTest(int x, int y)
{
    // A result other than this list, null included, is final. The entries are searched only when
    // the point lies on the list itself.
    IMouseTarget* hit = CWindowControl::hitTest(x, y);
    if (hit != this)
        return hit;
    UiPoint origin;
    if (CWindowInstance* owner = getWindow())
        owner->getPosition(origin);
    for (CWindowInstance* window : m_shown)
    {
        if (!rectContains(window->m_rect, x + origin.x, y + origin.y))
            continue;
        // x and y are relative to the owner window, while entry rectangles are on the desktop,
        // hence the added origin. If no entry claims the point the list takes it.
        if (IMouseTarget* target = window->hitTest(x + origin.x, y + origin.y))
            return target;
    }
    return this;
}

EMouseResult CWindowListControl::onWheel(int code, uint32_t keyFlags, int notches, UiPoint point)
{
    const CMouseTargetRef self = ref();
    const EMouseResult result = CWindowControl::onWheel(code, keyFlags, notches, point);
    // The base control has the first say; the list scrolls only if there was no handler and the
    // list still exists after it.
    if (result != EMouseResult::NoHandler || !self.get())
        return result;
    UiPoint content;
    getPosition(content);
    // Below the last content the wheel is not taken. Otherwise two notches up move the content by
    // 60 pixels, and at either end of the range the answer is NotHandled.
    if (point.y - content.y >= m_contentHeight)
        return EMouseResult::NotHandled;
    return setScrollPosition(0, notches * kWheelStep) ? EMouseResult::Handled : EMouseResult::NotHandled;
}

int CWindowListControl::onKey(uint32_t message, uint32_t key, uint32_t)
{
    if (message != kWmKeyDown)
        return 1;
    const int height = rectHeight(m_rect);
    int change = 0;
    switch (key)
    {
    case kVkPrior:
        // A page is the visible height less 40 pixels, so a strip of the former view stays in
        // sight: 260 at a height of 300.
        change = height - kKeyStep;
        break;
    case kVkNext:
        change = kKeyStep - height;
        break;
    case kVkHome:
        change = -m_scrollOffset;
        break;
    case kVkEnd:
        // Aims beyond the end and leaves the rest to the clamping. At height 300, content 1000 and
        // offset -200 the change is -540; the resulting -740 becomes -700.
        change = height - m_contentHeight - m_scrollOffset - kKeyStep;
        break;
    case kVkUp:
        change = kKeyStep;
        break;
    case kVkDown:
        change = -kKeyStep;
        break;
    default:
        return 1;
    }
    const CMouseTargetRef self = ref();
    setScrollPosition(0, change);
    if (self.get())
        invalidateWindow();
    return 1;
}

EMouseResult CWindowListControl::onMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    const CMouseTargetRef self = ref();
    const EMouseResult result = CWindowControl::onMouseButton(code, keyFlags, point);
    if (result != EMouseResult::NoHandler || !self.get())
        return result;
    if (code == kWmRButtonDown || code == kWmRButtonUp)
        return EMouseResult::NoHandler;
    // Content that fits leaves nothing to scroll, so the list takes neither the press nor the
    // focus.
    if (m_contentHeight <= rectHeight(m_rect))
        return EMouseResult::NotHandled;
    switch (code)
    {
    case kWmLButtonDown:
    case kWmXButtonDown:
        takeFocus();
        return EMouseResult::Handled;
    case kWmMButtonDown:
        takeFocus();
        // Taking the focus may end the list, so it is checked before its members are set and it is
        // added as a tick target.
        if (self.get())
            startAutoScroll();
        return EMouseResult::Handled;
    case kWmMButtonUp:
        stopAutoScroll();
        return EMouseResult::Handled;
    case kWmLButtonUp:
    case kWmXButtonUp:
        return EMouseResult::Handled;
    default:
        return EMouseResult::NotHandled;
    }
}

// The speed starts at 0, so the list stands still until the mouse is dragged. The tick is taken
// now so that the first onTick measures from the press.
void CWindowListControl::startAutoScroll()
{
    m_autoScrolling = true;
    m_autoScrollSpeed = 0;
    m_autoScrollTick = qmplat::tickCount();
    addTickTarget(this);
}

// May be called at any time: the release, the end of a drag and a cancelled capture all lead here,
// and a second call does nothing.
void CWindowListControl::stopAutoScroll()
{
    if (!m_autoScrolling)
        return;
    m_autoScrolling = false;
    removeTickTarget(this);
}

EMouseResult CWindowListControl::onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2)
{
    const CMouseTargetRef self = ref();
    const EMouseResult result = CWindowControl::onDragStart(code, keyFlags, press, press2);
    if (result != EMouseResult::NoHandler || !self.get())
        return result;
    if (!(keyFlags & kMkMButton))
        return EMouseResult::NotHandled;
    // The speed is the vertical distance from the pressed point, so it grows with the distance and
    // changes sign above that point.
    m_autoScrollSpeed = press2.y - press.y;
    return EMouseResult::Handled;
}

void CWindowListControl::onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    const CMouseTargetRef self = ref();
    CWindowControl::onDrag(code, keyFlags, press, current);
    if (!self.get())
        return;
    if (code == kWmMButtonUp)
    {
        stopAutoScroll();
        return;
    }
    if ((code == kWmMouseMove || code == kMouseCodeDragStart) && (keyFlags & kMkMButton))
        m_autoScrollSpeed = current.y - press.y;
}

void CWindowListControl::onCaptureCancelled(uint32_t keyFlags)
{
    stopAutoScroll();
    CWindowControl::onCaptureCancelled(keyFlags);
}

void CWindowListControl::onTick()
{
    if (!m_autoScrolling)
        return;
    const uint64_t now = qmplat::tickCount();
    const auto elapsed = int64_t(now - m_autoScrollTick);
    // Scrolls by the elapsed ticks times the distance, divided by 200. Held 100 pixels below the
    // press for 20 ticks, that is 2000 / 200 = 10, negated so that the content moves up.
    const auto change = int(-(elapsed * m_autoScrollSpeed) / kAutoScrollDivisor);
    m_autoScrollTick = now;
    if (change != 0)
        setScrollPosition(0, change);
}

// Focus.

CWindowControl* CWindowListControl::findFocusable(bool forward)
{
    if (m_disabled || !m_visible)
        return nullptr;
    const std::vector<CWindowInstance*> windows = entryWindows();
    if (forward)
    {
        for (CWindowInstance* window : windows)
            if (CWindowControl* found = window->findFirstFocusable(true))
                return found;
    }
    else
    {
        // Going backwards, the last entry is asked first and each entry for its own last control,
        // so the order mirrors the forward one.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            if (CWindowControl* found = (*it)->findFirstFocusable(false))
                return found;
    }
    return nullptr;
}

// Climbs from the focused control to its window and on to the control that holds that window,
// until a window's parent is this list. The focus may therefore sit in a list nested inside an
// entry; the outer entry is still found.
CWindowInstance* CWindowListControl::focusedEntry() const
{
    auto* control = dynamic_cast<CWindowControl*>(getKeyboardFocusTarget());
    for (CWindowInstance* window = control ? control->getWindow() : nullptr; window;)
    {
        if (window->m_parent == this)
            return window;
        auto* container = dynamic_cast<CWindowControl*>(window->m_parent);
        window = container ? container->getWindow() : nullptr;
    }
    return nullptr;
}

bool CWindowListControl::tabToNext(ETabDirection direction)
{
    // An entry's own tab order ran past its end: the entries after (before) it come next, then the owner
    // window's order after the list.
    CWindowInstance* from = focusedEntry();
    if (!from)
        return CWindowControl::tabToNext(direction);
    const int index = indexOfWindow(from);
    // A focused entry that is no longer in the list or is hidden gives no place to go on from.
    if (index < 0 || getHiddenWord(from) != 0)
        return false;
    const bool forward = direction != ETabDirection::kBackward;
    const std::vector<CWindowInstance*> windows = entryWindows();
    const int step = forward ? 1 : -1;
    for (int i = index + step; i >= 0 && i < int(windows.size()); i += step)
    {
        if (CWindowControl* found = windows[size_t(i)]->findFirstFocusable(forward))
        {
            found->setFocus();
            return true;
        }
    }
    // No entry further on could take the focus, so the owner's order follows. Each direction other
    // than backward goes on as forward.
    return CWindowControl::tabToNext(forward ? ETabDirection::kForward : ETabDirection::kBackward);
}
