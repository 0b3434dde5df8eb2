// The text field's geometry: line layout (rewrapping only the paragraphs an edit touched), drawing,
// vertical scrolling and hit testing.
#include "controls/TextField.h"

#include "render/Graphics.h"
#include "render/TextState.h"
#include "render/TextWrap.h"
#include "windows/WindowInstance.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{
// Compared in blocks, then smaller ones, so that a long text costs memcmp calls rather than a byte loop.
constexpr size_t kCompareBlocks[] = {4096, 64};

// Returns how many leading bytes the two strings share. A block that differs ends its loop, and
// the next smaller size carries on from there: with 5000 equal bytes, one step of 4096, fourteen
// of 64 and then 8 single bytes.
size_t commonPrefix(const std::string& a, const std::string& b)
{
    const size_t limit = std::min(a.size(), b.size());
    size_t i = 0;
    for (size_t block : kCompareBlocks)
        while (i + block <= limit && std::memcmp(a.data() + i, b.data() + i, block) == 0)
            i += block;
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

// The same walk backwards from both ends. The caller's limit must not exceed either size, as the
// reads go that far in front of the ends.
size_t commonSuffix(const std::string& a, const std::string& b, size_t limit)
{
    const char* endA = a.data() + a.size();
    const char* endB = b.data() + b.size();
    size_t i = 0;
    for (size_t block : kCompareBlocks)
        while (i + block <= limit && std::memcmp(endA - i - block, endB - i - block, block) == 0)
            i += block;
    while (i < limit && endA[-1 - long(i)] == endB[-1 - long(i)])
        ++i;
    return i;
}

// 0xAARRGGBB to the 0xAABBGGRR of the shape functions.
uint32_t toAbgr(uint32_t argb)
{
    // Alpha and green keep their places while red and blue change theirs: 0xff112233 becomes
    // 0xff332211.
    return (argb & 0xff00ff00u) | ((argb >> 16) & 0xffu) | ((argb & 0xffu) << 16);
}

// A filled rectangle cut to the clip rectangle.
void fillClipped(CGraphics& graphics, RECT r, const RECT& clip, uint32_t abgr)
{
    r.left = std::max(r.left, clip.left);
    r.top = std::max(r.top, clip.top);
    r.right = std::min(r.right, clip.right);
    r.bottom = std::min(r.bottom, clip.bottom);
    // Rectangles that do not overlap come out inverted or empty here and draw nothing.
    if (r.left < r.right && r.top < r.bottom)
        graphics.drawRectangle(r.left, r.top, r.right, r.bottom, abgr, true);
}

// Splits the character edges of a wrapped text into one list per line.
void splitEdges(const std::vector<int>& starts, const std::vector<int>& edges, size_t textLength, size_t base,
                std::vector<unsigned>& outStarts, std::vector<std::vector<int>>& outEdges)
{
    // Expects ascending starts and one edge per byte of the text, so that the same range indexes
    // both. With starts 0 and 4, a length of 6 and base 10, the lines start at 10 and 14 and get 4
    // and 2 edges.
    for (size_t i = 0; i < starts.size(); ++i)
    {
        const size_t from = size_t(starts[i]);
        const size_t to = i + 1 < starts.size() ? size_t(starts[i + 1]) : textLength;
        outStarts.push_back(unsigned(base + from));
        outEdges.emplace_back(edges.begin() + long(from), edges.begin() + long(std::max(from, to)));
    }
}
} // namespace

// The end is exclusive and equals the next line's start, so a line feed that closes a line belongs
// to that line.
unsigned ITextField::lineEnd(size_t line, size_t textLength) const
{
    return line + 1 < m_lineStarts.size() ? m_lineStarts[line + 1] : unsigned(textLength);
}

// Wraps m_layoutText as it stands, so callers set it first. The font and width are recorded
// because the lines hold for these alone; relayout compares them before it reuses anything.
void ITextField::wrapAll(CGraphics& graphics, int wrapWidth)
{
    std::vector<int> starts;
    std::vector<int> edges;
    int width = 0;
    int height = 0;
    wrapTextLines(starts, graphics, m_layoutText, width, height, &edges, wrapWidth, 0, 0);
    m_lineStarts.clear();
    m_lineEdges.clear();
    splitEdges(starts, edges, m_layoutText.size(), 0, m_lineStarts, m_lineEdges);
    m_layoutFont = graphics.getFont();
    m_layoutWidth = wrapWidth;
    m_layoutValid = true;
}

// Brings the stored lines in step with the given text. Without a usable layout for this font and
// width it wraps everything; equal text costs a comparison; otherwise the changed paragraphs are
// wrapped and spliced into the old lines.
void ITextField::relayout(CGraphics& graphics, const std::string& text, int wrapWidth)
{
    if (!m_layoutValid || graphics.getFont() != m_layoutFont || wrapWidth != m_layoutWidth ||
        m_lineStarts.empty())
    {
        m_layoutText = text;
        wrapAll(graphics, wrapWidth);
        return;
    }
    // An alias of m_layoutText, not a copy: the old sizes must be read before the text is replaced
    // at the end.
    const std::string& old = m_layoutText;
    const size_t prefix = commonPrefix(old, text);
    if (prefix == old.size() && prefix == text.size())
        return;
    // The prefix is taken off the limit so that no byte counts in both runs. From "aa" to "aaa"
    // the prefix is 2, which leaves a suffix of 0 instead of an overlapping 2.
    const size_t suffix = commonSuffix(old, text, std::min(old.size(), text.size()) - prefix);

    // A line starts after every line feed, and the lines of a paragraph depend on that paragraph only:
    // rewrap from the start of the first changed paragraph to the end of the last one.
    const size_t feedBefore = prefix == 0 ? std::string::npos : text.rfind('\n', prefix - 1);
    // For example "ab\ncd\nef" becoming "ab\ncXd\nef" has a prefix and a suffix of 4. The feed at
    // 2 gives segStart 3, the feed at 6 gives newSegEnd 7, and only "cXd\n" is wrapped again.
    const size_t segStart = feedBefore == std::string::npos ? 0 : feedBefore + 1;
    const size_t feedAfter = text.find('\n', text.size() - suffix);
    const size_t newSegEnd = feedAfter == std::string::npos ? text.size() : feedAfter + 1;
    // What follows the segment is part of the common suffix, so it has the same length in both
    // texts. In the example above, 7 + 8 - 9 gives 6, where "ef" started in the old text.
    const size_t oldSegEnd = newSegEnd + old.size() - text.size();

    const auto firstIt = std::lower_bound(m_lineStarts.begin(), m_lineStarts.end(), unsigned(segStart));
    // A segment that reaches the end also replaces an empty last line, whose start equals the text
    // length. A search for oldSegEnd would stop at that line and leave it in place twice.
    const bool toEnd = oldSegEnd >= old.size();
    const auto lastIt =
        toEnd ? m_lineStarts.end() : std::lower_bound(firstIt, m_lineStarts.end(), unsigned(oldSegEnd));
    // Both ends of the segment must be known line starts, or the splice would join lines that do
    // not fit. If one is missing, the whole text is wrapped.
    if (firstIt == m_lineStarts.end() || *firstIt != segStart ||
        (!toEnd && (lastIt == m_lineStarts.end() || *lastIt != oldSegEnd)))
    {
        m_layoutText = text;
        wrapAll(graphics, wrapWidth);
        return;
    }

    const std::string segment = text.substr(segStart, newSegEnd - segStart);
    std::vector<int> starts;
    std::vector<int> edges;
    int width = 0;
    int height = 0;
    wrapTextLines(starts, graphics, segment, width, height, &edges, wrapWidth, 0, 0);
    // The empty line after the segment's closing line feed is the next paragraph's, which stays.
    if (newSegEnd < text.size())
        while (!starts.empty() && size_t(starts.back()) >= segment.size())
            starts.pop_back();
    // Wrapping counted from the start of the segment; segStart as the base turns the starts into
    // positions in the whole text.
    std::vector<unsigned> newStarts;
    std::vector<std::vector<int>> newEdges;
    splitEdges(starts, edges, segment.size(), segStart, newStarts, newEdges);

    // Kept as indices, since the erase and insert below invalidate the iterators.
    const size_t first = size_t(firstIt - m_lineStarts.begin());
    const size_t last = size_t(lastIt - m_lineStarts.begin());
    // Signed, because a deletion gives a negative shift.
    const long delta = long(text.size()) - long(old.size());
    // Lines behind the segment keep their edges, which are measured from the line's own start;
    // their text positions alone move by delta.
    for (size_t i = last; i < m_lineStarts.size(); ++i)
        m_lineStarts[i] = unsigned(long(m_lineStarts[i]) + delta);
    // Lines replaced one for one stay where they are; only a change in their number moves the rest.
    const size_t common = std::min(last - first, newStarts.size());
    for (size_t i = 0; i < common; ++i)
    {
        m_lineStarts[first + i] = newStarts[i];
        m_lineEdges[first + i].swap(newEdges[i]);
    }
    // At most one of erase and insert has something to do: three old lines against two new ones
    // erase one, two against four insert two. Starts and edges get the same treatment, as they
    // share the line index.
    m_lineStarts.erase(m_lineStarts.begin() + long(first + common), m_lineStarts.begin() + long(last));
    m_lineStarts.insert(m_lineStarts.begin() + long(first + common), newStarts.begin() + long(common),
                        newStarts.end());
    m_lineEdges.erase(m_lineEdges.begin() + long(first + common), m_lineEdges.begin() + long(last));
    m_lineEdges.insert(m_lineEdges.begin() + long(first + common),
                       std::make_move_iterator(newEdges.begin() + long(common)),
                       std::make_move_iterator(newEdges.end()));
    m_layoutText.replace(segStart, oldSegEnd - segStart, text, segStart, newSegEnd - segStart);
}

// Turns a text index into a line and an x within that line. The line is the last one starting at
// or before the index, so an index on a wrap boundary belongs to the lower line, at x 0.
void ITextField::placeEnd(unsigned index, unsigned& line, int& x) const
{
    const auto it = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), index);
    const size_t found = it == m_lineStarts.begin() ? 0 : size_t(it - m_lineStarts.begin()) - 1;
    line = unsigned(found);
    const unsigned start = m_lineStarts.empty() ? 0 : m_lineStarts[found];
    const std::vector<int>* edges = found < m_lineEdges.size() ? &m_lineEdges[found] : nullptr;
    // An edge is the right side of its character, so the place in front of character n is the edge
    // of n - 1. With a line starting at 5, index 7 takes edge 1; an index past the line's edges
    // takes the last one.
    if (index <= start || !edges || edges->empty())
        x = 0;
    else
        x = (*edges)[std::min<size_t>(index - start, edges->size()) - 1];
}

// Prepares what drawing and hit testing read: the lines of the shown text, then the places of the
// caret and the selection's other end. Drawing and updateLayout both come through here.
void ITextField::layoutLines(CGraphics& graphics, int wrapWidth)
{
    const std::string* shown = getTextPointer(false);
    // With no text there is still one empty line, so that the caret has a line to stand on. The
    // layout is marked invalid, which makes the next text wrap from scratch.
    if (!shown)
    {
        m_lineStarts.assign(1, 0);
        m_lineEdges.assign(1, {});
        m_layoutText.clear();
        m_layoutValid = false;
        m_caretLine = 0;
        m_caretX = hasFocus() && m_centered ? wrapWidth / 2 : 0;
        m_anchorLine = 0;
        m_anchorX = m_caretX;
        return;
    }
    // Masking applies when the shown text is the real one; another text shown in its place stays
    // readable. One mask character per byte keeps text indices the same.
    if (m_hidden && shown == getTextPointer(true))
        relayout(graphics, std::string(shown->size(), kHiddenCharacter),
                 isMultiline() ? wrapWidth : kSingleLineWrapWidth);
    else if (isMultiline())
        relayout(graphics, *shown, wrapWidth);
    else
    {
        // Line feeds become spaces one for one, so a single line does not break and its indices
        // still match the real text.
        std::string flat = *shown;
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        relayout(graphics, flat, kSingleLineWrapWidth);
    }
    // Done even when relayout found nothing to change, since the caret and the selection move
    // without an edit.
    placeEnd(getCursorPosition(), m_caretLine, m_caretX);
    placeEnd(getSelectionPosition(), m_anchorLine, m_anchorX);
}

// Lays out between draws, for callers that need lines or caret positions now. It uses the same
// font and width as drawText; with others, the two would keep discarding each other's layout.
void ITextField::updateLayout()
{
    CGraphics measure;
    measure.pushFont();
    measure.setFont(getFont());
    layoutLines(measure, int(m_rect.right - m_rect.left));
    measure.popFont();
}

// The x at which a line starts within the control; negative when the text is shifted left. It
// relies on m_caretX, so the layout must be current.
int ITextField::lineOffsetX(int lineWidth) const
{
    const int width = int(m_rect.right - m_rect.left);
    const bool focusedSingle = !isMultiline() && hasFocus();
    // A long focused line keeps its caret mid-field until an end of the text is reached. At width
    // 100 and line width 300, a caret at 200 gives -150 and shows at 50; at 290 the offset stops
    // at -200, with the text's end on the right edge.
    if (!m_centered)
        return focusedSingle ? std::min(0, std::max(width - lineWidth, width / 2 - m_caretX)) : 0;
    if (lineWidth <= width)
        return (width - lineWidth) / 2;
    // A centered line that is too long shifts just far enough to put the caret on the right edge:
    // width 100 and caret 130 give -30.
    return focusedSingle && m_caretX > width ? width - m_caretX : 0;
}

// Centers the font in its line, or in the whole control when there is a single line. A font of 14
// in a spacing of 20 moves down by 3; one that does not fit stays at the top. Versions below 3000
// do not center.
int ITextField::verticalTextOffset(int fontHeight) const
{
    if (getVersion() < 3000)
        return 0;
    const int slot = isMultiline() ? int(m_lineSpacing) : int(m_rect.bottom - m_rect.top);
    return fontHeight < slot ? (slot - fontHeight) / 2 : 0;
}

// Lays the text out, then paints the ruled lines and, line by line, selection, text, underline and
// caret. That order matters: the selection has to lie beneath the text.
void ITextField::drawText(CGraphics& graphics, const RECT* clip, int dx, int dy, int* widestLine)
{
    graphics.pushFont();
    CTextState* font = getFont();
    graphics.setFont(font);
    const int width = int(m_rect.right - m_rect.left);
    layoutLines(graphics, width);

    const bool multiline = isMultiline();
    const int spacing = int(m_lineSpacing);
    int originX = m_rect.left + dx;
    int originY = m_rect.top + dy;
    size_t firstLine = 0;
    if (multiline)
    {
        firstLine = size_t(-m_scrollOffset / spacing);
        originY -= -m_scrollOffset % spacing;
    }
    RECT box{m_rect.left + dx, m_rect.top + dy, m_rect.right + dx, m_rect.bottom + dy};
    if (clip)
    {
        box.left = std::max(box.left, clip->left);
        box.top = std::max(box.top, clip->top);
        box.right = std::min(box.right, clip->right);
        box.bottom = std::min(box.bottom, clip->bottom);
    }
    // The field's own color goes first, then the font's, then opaque black when there is no font.
    const uint32_t color = m_hasColor ? m_color : (font ? font->getColor() : 0xff000000u);
    const uint32_t lineColor = toAbgr(color);
    const int fontHeight = graphics.getFontHeight();
    const bool focused = hasFocus();

    if (m_ruledLines)
    {
        // The rules run down to the bottom of the visible box, whether or not there is text on
        // them. A single-line field gets one.
        for (int y = originY + m_ruledLineOffset + fontHeight; y < box.bottom; y += spacing)
        {
            if (y >= box.top)
                fillClipped(graphics, RECT{box.left, y, box.right, y + 1}, box, lineColor);
            if (!multiline)
                break;
        }
    }

    // The selection's ends in text order.
    const bool hasSelection = m_caret != m_anchor;
    const bool caretFirst = m_caret < m_anchor;
    const unsigned upperLine = caretFirst ? m_caretLine : m_anchorLine;
    const int upperX = caretFirst ? m_caretX : m_anchorX;
    const unsigned lowerLine = caretFirst ? m_anchorLine : m_caretLine;
    const int lowerX = caretFirst ? m_anchorX : m_caretX;
    // Grows the bar into the gap between lines so that the bars of neighboring lines meet: spacing
    // 20 and font 14 add 3 above and 3 below. A font taller than the spacing makes this negative
    // and trims the bar instead.
    const int selectionGrow = multiline ? (spacing - fontHeight) / 2 : 0;
    const int verticalOffset = verticalTextOffset(fontHeight);

    int widest = 0;
    int y = originY;
    for (size_t line = firstLine; line < m_lineStarts.size(); ++line)
    {
        // Lines below the clip rectangle show nothing.
        if (multiline && y >= box.bottom)
            break;
        const unsigned start = m_lineStarts[line];
        const unsigned end = lineEnd(line, m_layoutText.size());
        const std::string text = m_layoutText.substr(start, end - start);
        int lineWidth = 0;
        int lineHeight = 0;
        graphics.measureText(text, lineWidth, lineHeight);
        widest = std::max(widest, lineWidth);
        const int offsetX = lineOffsetX(lineWidth);
        const int left = originX + offsetX;
        const int textTop = y + verticalOffset;

        if (hasSelection && line >= upperLine && line <= lowerLine)
        {
            // A line between the two ends is selected over its whole width; the upper end cuts the
            // left side and the lower end the right. When both ends share a line, both cuts apply.
            int from = 0;
            int to = lineWidth;
            if (line == upperLine)
                from = upperX;
            if (line == lowerLine)
                to = lowerX;
            if (from != to)
                fillClipped(graphics,
                            RECT{left + std::min(from, to), textTop - selectionGrow,
                                 left + std::max(from, to), textTop + fontHeight + selectionGrow},
                            box, m_selectionColor);
        }
        graphics.drawText(left, textTop, text, color, &box);
        if (m_underline)
        {
            const int underY = textTop + fontHeight + m_underlineOffset;
            fillClipped(graphics, RECT{left, underY, left + lineWidth, underY + 1}, box, lineColor);
        }
        if (focused && line == m_caretLine)
        {
            const int caretX = left + m_caretX;
            // A caret on the clip rectangle's right edge still shows.
            if (caretX >= box.left && caretX <= box.right)
            {
                RECT caretBox = box;
                caretBox.right = std::max(box.right, caretX + 1);
                fillClipped(graphics, RECT{caretX, textTop, caretX + 1, textTop + fontHeight}, caretBox,
                            lineColor);
            }
        }
        if (multiline)
            y += spacing;
    }
    // Counts the lines measured above; those scrolled off the top or lying below the clip
    // rectangle are not included.
    if (widestLine)
        *widestLine = widest;
    graphics.popFont();
    // The lines were laid out for the control's width just now.
    if (m_pendingReveal)
    {
        // Cleared before the call, so that a draw started from within the reveal does not reveal
        // again.
        m_pendingReveal = false;
        revealCaret(true);
    }
}

// Takes a point relative to the control and returns the index of the character under it. The shown
// text may differ from the real one in length, so results are capped at the real length.
unsigned ITextField::getIndexAt(int x, int y)
{
    const std::string* real = getTextPointer(true);
    if (!real || real->empty())
        return 0;
    const unsigned length = unsigned(real->size());
    updateLayout();
    long line = 0;
    if (isMultiline())
        line = (long(y) - m_scrollOffset) / long(m_lineSpacing);
    // A point above or below the lines counts as the end of the text.
    if (line < 0 || size_t(line) >= m_lineStarts.size())
        return length;
    const unsigned start = m_lineStarts[size_t(line)];
    const unsigned end = lineEnd(size_t(line), m_layoutText.size());
    const std::string text = m_layoutText.substr(start, end - start);
    std::vector<int> edges;
    int width = 0;
    CTextState* font = getFont();
    // Without a font the zero edges match no character, so a point at or right of the line's start
    // falls through to the end of the line.
    if (font)
        font->hitTest(text, INT_MAX, &edges, &width, nullptr);
    else
        edges.assign(text.size(), 0);
    const int offsetX = lineOffsetX(width);
    if (x < offsetX)
        return std::min(start, length);
    // Picks the first character whose right edge lies beyond the point. With edges 8, 16 and 24, a
    // distance of 10 gives character 1.
    for (size_t i = 0; i < edges.size(); ++i)
        if (edges[i] > x - offsetX)
            return std::min(unsigned(start + i), length);
    // Right of the text, a line that has a successor gives end - 1, because end is already the
    // next line's first index. An empty range keeps end, so the result cannot fall before the
    // start.
    const bool lastLine = size_t(line) + 1 >= m_lineStarts.size();
    return std::min(lastLine || end == start ? end : end - 1, length);
}

// Adds delta to the offset and tells whether it moved. Ten lines of 20 in a height of 100 allow
// offsets from -100 to 0.
bool ITextField::scrollBy(int /*ignored*/, int delta)
{
    if (!isMultiline())
        return false;
    const long spacing = long(m_lineSpacing);
    const long lines = long(m_lineStarts.size());
    const long height = long(m_rect.bottom - m_rect.top);
    const long limit = -spacing * (lines - height / spacing);
    const int old = m_scrollOffset;
    // With fewer lines than fit, the limit is positive and would be an invalid lower bound for the
    // clamp.
    if (limit > 0)
        m_scrollOffset = 0;
    else
        m_scrollOffset = int(std::clamp(long(old) + delta, limit, 0L));
    return m_scrollOffset != old;
}

bool ITextField::setScrollPosition(int /*dx*/, int dy)
{
    if (!scrollBy(0, dy))
        return false;
    onScroll();
    invalidateWindow();
    return true;
}

// Reports the scroll position as a positive distance. The height comes from the lines of the last
// layout; nothing is laid out here.
void ITextField::getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight, int& y,
                                int& visibleHeight)
{
    contentWidth = x = visibleWidth = 0;
    if (!isMultiline())
    {
        contentHeight = y = visibleHeight = 0;
        return;
    }
    contentHeight = int(m_lineStarts.size() * m_lineSpacing);
    y = -m_scrollOffset;
    visibleHeight = int(m_rect.bottom - m_rect.top);
}

RECT ITextField::getRevealRect()
{
    if (isMultiline())
        updateLayout();
    return revealRectOfLayout();
}

RECT ITextField::revealRectOfLayout() const
{
    RECT rect = m_rect;
    if (!isMultiline())
        return rect;
    rect.top = m_rect.top + int(m_caretLine * m_lineSpacing) + m_scrollOffset;
    rect.bottom = rect.top + int(m_lineSpacing);
    return rect;
}

void ITextField::scrollCaretIntoView()
{
    revealCaret(false);
}

// Scrolls the field until the caret's line is visible, then asks the window to do the same for the
// field. Pass true when the layout is current, as after drawing, to spare another one.
void ITextField::revealCaret(bool laidOut)
{
    if (isMultiline())
    {
        if (!laidOut)
            updateLayout();
        const long spacing = long(m_lineSpacing);
        // Whole lines that fit, but at least one, so that a field lower than a line still follows
        // its caret.
        const long visible = std::max(1L, long(m_rect.bottom - m_rect.top) / spacing);
        const long lines = long(m_lineStarts.size());
        if (lines * spacing <= visible * spacing)
            m_scrollOffset = 0;
        else
        {
            const long top = long(m_caretLine) * spacing;
            const long offset = m_scrollOffset;
            long delta = 0;
            // A caret line above the view is brought to the top: line top 40 at offset -60 gives a
            // delta of 20.
            if (top < -offset)
                delta = -(offset + top);
            // One below becomes the last whole line: five visible lines of 20, offset 0 and line
            // top 120 give 100 - 20 - 120 = -40.
            if (visible * spacing - offset < spacing + top)
                delta = visible * spacing - offset - spacing - top;
            if (delta != 0 && scrollBy(0, int(delta)))
            {
                onScroll();
                invalidateWindow();
            }
        }
    }
    // An unfocused field does not make the window scroll. The stored layout is enough here, as it
    // was refreshed above or by the caller.
    if (hasFocus() && getWindow())
        getWindow()->scrollIntoView(revealRectOfLayout());
}
