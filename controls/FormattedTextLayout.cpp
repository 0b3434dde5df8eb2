/*
 * Turns a formatted text value, a string plus a map of paragraph and run records keyed by text
 * position, into a vertical stack of blocks that can be drawn, hit tested and asked for the caret.
 * Edits and selection changes first widen one dirty region; the next layout call then walks the
 * entries again from just before that region until it meets an old block it can keep, or walks
 * everything when the width or the resources changed. Positions and y values inside a block are
 * relative to its start and top, so a kept block moves by changing those two fields. The display
 * list, the caret placement and the hit test read the same blocks and add the block top back, so
 * their answers are as current as the last layout call.
 */
#include "controls/FormattedTextLayout.h"

#include "database/FormattedTextValue.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/TextState.h"
#include "render/TextWrap.h"

#include <algorithm>

namespace
{
constexpr uint32_t kCellOutlineColor = 0x1f000000;
constexpr uint32_t kUntinted = 0xffffffff;
// Bounds the indent level read from a record, so a negative or huge value can't push the text off
// to the side.
constexpr int kMaxIndentLevel = 64;

// A run carries on the paragraph before it, while a record without the run flag opens a new one. A
// null record gives false here and in isParagraphOf, which lets endEntry pass its missing
// successor at the end of the text.
bool isRunOf(const CParagraphRecord* record, EParagraphType type)
{
    return record && record->m_run && record->m_type == type;
}

bool isParagraphOf(const CParagraphRecord* record, EParagraphType type)
{
    return record && !record->m_run && record->m_type == type;
}
} // namespace

// One pass of the layout walk over entries of the value, appending finished blocks.
class CFormattedTextLayout::CWalk
{
public:
    // The caret may lie before or after the anchor, so the two are sorted here and the rest of the
    // walk can rely on m_selFrom <= m_selTo. The value, resources and view are held by reference
    // and have to outlive the walk.
    CWalk(const CFormattedTextValue& value, CGraphics& graphics, const SFormattedTextResources& resources,
          const SFormattedTextView& view, int width)
        : m_value(value), m_text(value.getText()), m_g(graphics), m_res(resources), m_view(view),
          m_width(width)
    {
        m_selFrom = std::min(view.caret, view.anchor);
        m_selTo = std::max(view.caret, view.anchor);
    }

    // Lays out from the entry at the index, with the block top given. After each finished block, stop
    // is asked with the position of the next entry; true ends the walk there.
    template <class Stop>
    void run(size_t index, int top, std::vector<SBlock>& out, Stop&& stop, size_t& endIndex)
    {
        const CParagraphMap& entries = m_value.entries();
        const uint32_t length = uint32_t(m_text.size());
        // Entries keyed past the end of the text are left out, since substr would throw for them.
        // One keyed exactly at the length stays, as it stands for an empty last paragraph.
        size_t count = entries.size();
        while (count > 0 && entries.keyAt(count - 1) > length)
            --count;
        m_blockTop = top;
        startBlock(out, entries.keyAt(index), top);
        const CParagraphRecord* previous = nullptr;
        // Table and speaker entries look at what came before them, so a walk that starts in the
        // middle needs the real predecessor to give the same result as a full walk.
        if (index > 0)
            previous = &entries.at(index - 1);
        for (size_t i = index; i < count; ++i)
        {
            const uint32_t key = entries.keyAt(i);
            const CParagraphRecord& record = entries.at(i);
            const CParagraphRecord* next = i + 1 < count ? &entries.at(i + 1) : nullptr;
            uint32_t end = length;
            if (next)
            {
                const uint32_t nextKey = entries.keyAt(i + 1);
                // A run starts right where the previous text ends, but before a new paragraph
                // there is one separator character that must not be laid out. With a paragraph at
                // 0 and the next at 6, the segment is 0 to 5 and the character at position 5 is
                // skipped.
                end = next->m_run ? nextKey : std::max(key, nextKey - 1);
            }
            beginEntry(key, record, previous);
            layoutSegment(key, m_text.substr(key, end - key), end);
            const bool blockEnded = endEntry(record, next);
            previous = &record;
            if (blockEnded && next)
            {
                finishBlock();
                const uint32_t nextKey = entries.keyAt(i + 1);
                // Asked before the next block is opened, so stopping leaves no empty block at the
                // end of the output.
                if (stop(nextKey, m_blockTop))
                {
                    endIndex = i + 1;
                    return;
                }
                startBlock(out, nextKey, m_blockTop);
            }
        }
        finishBlock();
        endIndex = count;
    }

private:
    void startBlock(std::vector<SBlock>& out, uint32_t start, int top)
    {
        out.emplace_back();
        // Points into the output vector and is valid only until the next emplace_back, which is
        // why it is taken anew for each block and cleared by finishBlock.
        m_block = &out.back();
        m_block->start = start;
        m_block->top = top;
        m_lineHeight = 0;
    }
    void finishBlock()
    {
        // endEntry has already moved m_blockTop below the block, so the height includes the
        // paragraph spacing and the next block starts exactly where this one ends.
        m_block->height = m_blockTop - m_block->top;
        m_block = nullptr;
    }
    int local(int documentY) const { return documentY - m_block->top; }

    void addRect(int left, int top, int right, int bottom, uint32_t color, bool filled)
    {
        SDisplayRecord r;
        r.kind = SDisplayRecord::kRectangle;
        r.x = left;
        r.y = local(top);
        r.right = right;
        r.bottom = local(bottom);
        r.color = color;
        r.filled = filled;
        m_block->records.push_back(std::move(r));
    }
    void addBitmap(int x, int top, int width, int height, const CBitmap* bitmap)
    {
        SDisplayRecord r;
        r.kind = SDisplayRecord::kBitmap;
        r.x = x;
        r.y = local(top);
        // For bitmaps these two fields hold the width and height, not edges as they do for
        // rectangles. displayList depends on this when it decides whether to shift bottom.
        r.right = width;
        r.bottom = height;
        r.color = kUntinted;
        r.bitmap = bitmap;
        m_block->records.push_back(std::move(r));
    }
    SEntryInfo& entryInfo() { return m_block->entries.back(); }
    // Writes to the newest entry, so that entry must be pushed first. An entry has room for one
    // hot rectangle, and a second call would replace the first.
    void setHot(EHotKind kind, int left, int top, int width, int height)
    {
        SEntryInfo& info = entryInfo();
        info.hot = true;
        info.hotKind = kind;
        info.hotRect = RECT{left, local(top), left + width, local(top) + height};
    }
    uint32_t fontColor() const { return m_g.getFontColor(); }

    // A missing title font falls back to the styled fonts, and a missing styled font to the normal
    // one. The line height only grows here, so runs sharing a line end up with the tallest of
    // their fonts; beginEntry is what resets it.
    void selectFont(bool heading, bool bold, bool italic)
    {
        using R = SFormattedTextResources;
        CTextState* font = nullptr;
        if (heading && m_res.fonts[R::kTitle])
            font = m_res.fonts[R::kTitle];
        else
        {
            const int which = bold && italic ? R::kBoldItalic
                              : bold         ? R::kBold
                              : italic       ? R::kItalic
                                             : R::kNormal;
            font = m_res.fonts[which] ? m_res.fonts[which] : m_res.fonts[R::kNormal];
        }
        m_g.setFont(font);
        m_lineHeight = std::max(m_lineHeight, m_g.getFontHeight());
    }

    // Sets the pen (m_x, m_contX, m_y, m_inset) for the entry and draws its decoration. It must
    // run before layoutSegment, which wraps between those edges with the font selected here.
    void beginEntry(uint32_t key, const CParagraphRecord& e, const CParagraphRecord* p)
    {
        SEntryInfo info;
        info.position = key - m_block->start;
        // An empty line range for now; layoutSegment sets the end once the lines exist.
        info.firstLine = info.endLine = m_block->lines.size();
        m_block->entries.push_back(info);

        const bool styled = e.isStyled();
        const bool bold = styled && e.hasStyle(ETextStyle::Bold);
        const bool italic = styled && e.hasStyle(ETextStyle::Italic);
        m_underline = styled && e.hasStyle(ETextStyle::Underline);
        // A styled run keeps the height gathered so far on its line, while a paragraph or an
        // unstyled run starts again from its own font.
        if (!styled || !e.m_run)
            m_lineHeight = 0;
        selectFont(e.m_type == EParagraphType::Heading, bold, italic);

        switch (e.m_type)
        {
        case EParagraphType::ListItem:
            if (e.m_run)
                break;
            m_x = m_contX = std::clamp(e.m_indent, 0, kMaxIndentLevel) * kListIndent;
            {
                // Centres a 3 pixel square bullet on the first line: with a line height of 16 the
                // offset is (16 - 4) / 2 + 1 = 7, so it covers rows 7 to 9.
                const int top = m_blockTop + m_y + (m_lineHeight - 4) / 2 + 1;
                addRect(m_x - 8, top, m_x - 5, top + 3, fontColor(), true);
            }
            break;
        case EParagraphType::Link:
            if (e.m_run)
                break;
            m_x = m_contX = kLinkIndent;
            if (const CBitmap* link = m_res.linkIcon)
            {
                const CBitmap* icon = link;
                // An empty link class wins over the public flag, and each special icon is used
                // only if it was supplied. Without the basic link icon there is neither an icon
                // nor a hot area.
                if (e.m_linkClass.empty() && m_res.emptyLinkIcon)
                    icon = m_res.emptyLinkIcon;
                else if (e.m_public && m_res.sharedLinkIcon)
                    icon = m_res.sharedLinkIcon;
                const int left = kLinkIndent - icon->getWidth() - 5;
                const int top = m_blockTop + m_y;
                addBitmap(left, top, icon->getWidth(), icon->getHeight(), icon);
                setHot(EHotKind::Link, left, top, icon->getWidth(), icon->getHeight());
                // Centres a line lower than the icon. For an icon of 20 and a line of 15, 2 pixels
                // go above here and endEntry adds the other 3 below, making 20 in all. Both places
                // measure linkIcon, even when another icon is drawn, and have to stay in step.
                if (link->getHeight() > m_lineHeight)
                    m_y += (link->getHeight() - m_lineHeight) / 2;
            }
            break;
        case EParagraphType::RowStart:
            if (!p || !isTableCell(p->m_type))
            {
                // Worked out at the first row and kept for the following rows, which stay in the
                // same block. Changing the pen reset between rows must leave these two values
                // alone.
                m_columnCount = std::max(1, int(m_value.tableColumnCount(key)));
                m_tableWidth = m_width - m_inset - m_contX;
            }
            if (e.m_run)
                break;
            m_columnIndex = 0;
            m_rowCells.clear();
            beginCell(e);
            break;
        case EParagraphType::Cell:
            if (!e.m_run)
                beginCell(e);
            break;
        // After a speaker line the speech box is already drawn and the pen stands to the right of
        // the speaker text, so starting again would draw a second box over it.
        case EParagraphType::FrameBody:
            if (p && p->m_type == EParagraphType::SpeakerLine)
                break;
            beginSpeaker();
            break;
        case EParagraphType::SpeakerLine:
            beginSpeaker();
            break;
        default:
            break;
        }
    }

    void beginCell(const CParagraphRecord& e)
    {
        const int colspan = std::max(1, e.m_colspan);
        m_y += 5;
        m_columnWidth = m_tableWidth / m_columnCount;
        // Leaves 5 pixels of padding on both sides. With a table and layout width of 300, three
        // columns, index 1 and span 1, the text starts at 105 and the inset is 300 - 200 + 5 =
        // 105, so it wraps at 195.
        m_x = m_contX = m_columnWidth * m_columnIndex + 5;
        m_inset = m_tableWidth - m_columnWidth * (m_columnIndex + colspan) + 5;
        // Remembered because the outlines can be drawn only when the last cell has settled the row
        // height.
        m_rowCells.push_back({m_columnIndex, colspan});
        m_columnIndex += colspan;
    }

    void beginSpeaker()
    {
        const int left = m_contX;
        if (m_res.speechIcon)
            addBitmap(left, m_blockTop, kSpeechBox, kSpeechBox, m_res.speechIcon);
        else
            addRect(left, m_blockTop, left + kSpeechBox, m_blockTop + kSpeechBox, fontColor(), true);
        setHot(EHotKind::Speech, left, m_blockTop, kSpeechBox, kSpeechBox);
        m_y += 5;
        m_x = m_contX = 35;
        m_inset = 5;
    }

    // Wraps one segment from the current pen position and records its text, selection, underline,
    // caret and line data. It leaves m_x behind the last character and m_y still on the last line,
    // so a following run carries on there.
    void layoutSegment(uint32_t start, const std::string& text, uint32_t end)
    {
        SDisplayRecord fontRecord;
        fontRecord.kind = SDisplayRecord::kFont;
        fontRecord.font = m_g.getFont();
        // Goes in ahead of the segment's text records, which don't name a font themselves.
        m_block->records.push_back(std::move(fontRecord));

        wrapTextLines(m_starts, m_g, text, m_wrapWidth, m_wrapHeight, &m_edges, m_width - m_inset, m_x,
                      m_contX);
        const int fontHeight = m_g.getFontHeight();
        const uint32_t color = fontColor();
        const size_t lineCount = m_starts.size();
        int lastTop = m_blockTop + m_y;
        for (size_t i = 0; i < lineCount; ++i)
        {
            const uint32_t ls = uint32_t(m_starts[i]);
            const uint32_t le = i + 1 < lineCount ? uint32_t(m_starts[i + 1]) : uint32_t(text.size());
            const int lineX = i == 0 ? m_x : m_contX;
            // The edges are running widths measured from the start of their own line, so the last
            // character's edge is the width of the line. An empty line has no edge to read.
            const int lineWidth = le > ls ? m_edges[le - 1] : 0;
            const int top = m_blockTop + m_y;
            lastTop = top;
            auto advanceBefore = [&](uint32_t position) { return position > ls ? m_edges[position - 1] : 0; };

            const uint32_t absStart = start + ls;
            const uint32_t absEnd = start + le;
            // Both ranges are half open, and an empty selection draws nothing. For a selection of
            // 3 to 8 on a line covering 5 to 12, the rectangle runs from the line's left edge to
            // the right edge of character 7. It is added before the text so that the text is drawn
            // on top.
            if (m_selFrom < m_selTo && m_selFrom < absEnd && m_selTo > absStart)
            {
                const int left = m_selFrom > absStart ? advanceBefore(m_selFrom - start) : 0;
                const int right = m_selTo < absEnd ? advanceBefore(m_selTo - start) : lineWidth;
                addRect(lineX + left, top, lineX + right, top + fontHeight, m_res.selectionColor, true);
            }
            SDisplayRecord textRecord;
            textRecord.kind = SDisplayRecord::kText;
            textRecord.x = lineX;
            textRecord.y = local(top);
            textRecord.text.assign(text, ls, le - ls);
            m_block->records.push_back(std::move(textRecord));
            if (m_underline)
                addRect(lineX, top + fontHeight - 1, lineX + lineWidth + 1, top + fontHeight, color, true);
            // The end is excluded, so a caret at a wrap point appears at the start of the lower
            // line and not at the end of the upper one.
            if (m_view.caret >= absStart && m_view.caret < absEnd)
                setCaret(lineX + advanceBefore(m_view.caret - start), top, fontHeight);

            SLine line;
            line.start = absStart - m_block->start;
            line.length = le - ls;
            line.segmentStart = start - m_block->start;
            line.left = lineX;
            line.top = local(top);
            line.height = fontHeight;
            line.width = lineWidth;
            // All lines of a block share one advances array; this index must be taken before the
            // line's own values are appended.
            line.advances = m_block->advances.size();
            line.wrappedNotLast = i + 1 < lineCount;
            // False for a run that begins in the middle of a line. The hit test then knows that a
            // point to its left may belong to an earlier segment.
            line.startsAtContinuation = lineX == m_contX;
            m_block->advances.insert(m_block->advances.end(), m_edges.begin() + ls, m_edges.begin() + le);
            m_block->lines.push_back(line);

            if (i + 1 < lineCount)
            {
                m_x = m_contX;
                m_y += fontHeight;
            }
            else
                m_x = lineX + lineWidth;
        }
        // No line range above includes the segment's end, so the caret behind the last character,
        // or in an empty paragraph, is handled here and only with focus. If a non-empty run starts
        // at the same position, its first line sets the caret again.
        if (m_view.focused && m_view.caret == end)
            setCaret(m_x, lastTop, fontHeight);
        SEntryInfo& info = entryInfo();
        info.endLine = m_block->lines.size();
        info.lastLineTop = local(lastTop);
    }

    void setCaret(int x, int top, int height)
    {
        m_block->hasCaret = true;
        m_block->caretRect = RECT{x, local(top), x + 1, local(top) + height};
        m_block->caretX = x;
        m_block->caretMiddleY = local(top) + height / 2;
    }

    // The lines of the entry just laid out whose text goes on to the right in the next segment.
    void markContinues(bool lastOnly)
    {
        SEntryInfo& info = entryInfo();
        for (size_t i = info.firstLine; i < info.endLine; ++i)
            if (!lastOnly || i + 1 == info.endLine)
                m_block->lines[i].continuesRight = true;
    }

    // True when the entry ended its block.
    bool endEntry(const CParagraphRecord& e, const CParagraphRecord* n)
    {
        bool ended = false;
        switch (e.m_type)
        {
        case EParagraphType::Body:
            if (isRunOf(n, EParagraphType::Body))
                markContinues(true);
            else
            {
                m_y += m_lineHeight;
                ended = true;
            }
            break;
        case EParagraphType::Heading:
            m_y += m_lineHeight;
            ended = true;
            break;
        case EParagraphType::SpeakerLine:
        {
            // The frame body will stand to the right of every speaker line, so a point beyond any
            // of them must be looked up further on.
            markContinues(false);
            m_contX = m_x + 13;
            const int top = m_blockTop + m_y + (m_lineHeight - 3) / 2;
            addRect(m_x + 5, top, m_x + 8, top + 3, fontColor(), true);
            m_x = m_contX;
            m_blockHeight = std::max(m_blockHeight, m_y + m_lineHeight);
            // Back to the top padding so the body starts beside the speaker text, not below it.
            // The speaker's height is kept in m_blockHeight and counts when the block ends.
            m_y = 5;
            break;
        }
        case EParagraphType::FrameBody:
            m_y += m_lineHeight + 5;
            addRect(30, m_blockTop, m_width, m_blockTop + m_y, fontColor(), false);
            ended = true;
            break;
        case EParagraphType::ListItem:
        case EParagraphType::Link:
            if (isRunOf(n, e.m_type))
            {
                markContinues(true);
                break;
            }
            m_y += m_lineHeight;
            if (e.m_type == EParagraphType::Link && m_res.linkIcon &&
                m_res.linkIcon->getHeight() > m_lineHeight)
            {
                const int difference = m_res.linkIcon->getHeight() - m_lineHeight;
                m_y += difference - difference / 2;
            }
            // A further item of the same type stays in this block and so gets no paragraph
            // spacing.
            ended = !isParagraphOf(n, e.m_type);
            break;
        case EParagraphType::RowStart:
        case EParagraphType::Cell:
        {
            if (isRunOf(n, e.m_type))
            {
                markContinues(true);
                break;
            }
            const bool furtherCell = isParagraphOf(n, EParagraphType::Cell);
            if (!furtherCell)
            {
                // The row is as high as its tallest cell. If earlier cells reached 40 and this one
                // ends at 5 + 16 + 5 = 26, every outline is 40 high.
                const int rowHeight = std::max(m_blockHeight, m_y + m_lineHeight + 5);
                for (const SCell& cell : m_rowCells)
                    addRect(m_columnWidth * cell.first, m_blockTop, m_columnWidth * (cell.first + cell.span),
                            m_blockTop + rowHeight, kCellOutlineColor, false);
            }
            else
                markContinues(true);
            m_y += m_lineHeight;
            if (furtherCell)
            {
                m_blockHeight = std::max(m_blockHeight, m_y + 5);
                // The next cell starts at the top of the same row; beginCell adds its padding
                // again.
                m_y = 0;
            }
            else if (isParagraphOf(n, EParagraphType::RowStart))
            {
                // Moves to the next row without closing the block. m_block->top stays at the first
                // row, and local() turns the new row's coordinates into offsets from there.
                m_blockTop += std::max(m_blockHeight, m_y + 5);
                m_x = m_contX = m_inset = m_y = m_blockHeight = 0;
            }
            else
            {
                if (!n)
                    m_y += 5;
                ended = true;
            }
            break;
        }
        }
        if (ended)
        {
            // Takes the taller of the current column and the earlier ones, then clears the pen
            // state so that nothing leaks into the next block.
            m_blockTop += std::max(m_y, m_blockHeight) + kParagraphSpacing;
            m_x = m_contX = m_inset = m_y = m_blockHeight = 0;
        }
        // Read after m_blockTop may have moved, so for an entry that ends a block or row it is the
        // top of what follows. hitBlock uses it to tell whether a point lies above that.
        entryInfo().topAfterEnd = local(m_blockTop);
        return ended;
    }

    struct SCell
    {
        int first;
        int span;
    };

    const CFormattedTextValue& m_value;
    const std::string& m_text;
    CGraphics& m_g;
    const SFormattedTextResources& m_res;
    const SFormattedTextView& m_view;
    const int m_width;
    uint32_t m_selFrom = 0;
    uint32_t m_selTo = 0;
    SBlock* m_block = nullptr;

    int m_x = 0;
    // Left edge for wrapped lines; m_x can be further right when a run continues a line.
    int m_contX = 0;
    // Width kept free at the right, subtracted from m_width when wrapping.
    int m_inset = 0;
    // Offset of the current line from m_blockTop.
    int m_y = 0;
    // Document y of the current block or, inside a table, of the current row.
    int m_blockTop = 0;
    // Height reached by parts already finished beside the current one: earlier cells of a row, or
    // the speaker text.
    int m_blockHeight = 0;
    bool m_underline = false;
    int m_lineHeight = 0;
    int m_tableWidth = 0;
    int m_columnCount = 1;
    int m_columnIndex = 0;
    int m_columnWidth = 0;
    std::vector<SCell> m_rowCells;

    // Scratch buffers filled for each segment and kept as members so their storage can be reused.
    std::vector<int> m_starts;
    std::vector<int> m_edges;
    int m_wrapWidth = 0;
    int m_wrapHeight = 0;
};

// Positions are those after the edit, and delta is the change in text length. Edits made before
// the next layout are merged into one region with one summed delta: a region of 10 to 15 with
// delta 5, followed by an edit of 2 to 4 with delta 2, becomes 2 to 17 with delta 7.
void CFormattedTextLayout::invalidateEdit(uint32_t from, uint32_t to, int64_t delta)
{
    if (m_allDirty)
        return;
    if (!m_dirty)
    {
        m_dirty = true;
        m_dirtyFrom = from;
        m_dirtyTo = to;
        m_dirtyDelta = delta;
        return;
    }
    // The earlier region, moved by this edit where it lies behind it, joined with this one.
    uint32_t earlierTo = m_dirtyTo;
    if (earlierTo > from)
        earlierTo = uint32_t(std::max<int64_t>(from, int64_t(earlierTo) + delta));
    m_dirtyFrom = std::min(m_dirtyFrom, from);
    m_dirtyTo = std::max(std::max(earlierTo, to), m_dirtyFrom);
    m_dirtyDelta += delta;
}

void CFormattedTextLayout::invalidatePositions(uint32_t from, uint32_t to)
{
    // The text keeps its length, so delta is 0. The extra 1 makes the half-open region include the
    // last position: 5 and 5 give 5 to 6.
    invalidateEdit(std::min(from, to), std::max(from, to) + 1, 0);
}

int CFormattedTextLayout::layout(CFormattedTextValue& value, int width,
                                 const SFormattedTextResources& resources, const SFormattedTextView& view)
{
    value.ensureFirstEntry();
    // Must be compared before the new values are stored below. Records hold font and bitmap
    // pointers from the resources, so a change there makes all old blocks unusable.
    if (width != m_width || !(resources == m_resources))
        m_allDirty = true;
    m_width = width;
    m_resources = resources;
    m_textLength = value.length();
    CGraphics measure;
    measure.pushFont();
    // layoutDirty returns false only before it has changed any block, so the full layout can take
    // over at that point.
    if (m_allDirty || !layoutDirty(value, measure, view))
        layoutAll(value, measure, view);
    measure.popFont();
    m_allDirty = false;
    m_dirty = false;
    m_dirtyDelta = 0;
    const int end = m_blocks.empty() ? 0 : m_blocks.back().top + m_blocks.back().height;
    m_contentHeight = end + resources.footerHeight;
    placeCaret(view);
    return m_contentHeight;
}

int CFormattedTextLayout::measure(CFormattedTextValue& value, int width,
                                  const SFormattedTextResources& resources)
{
    // A separate object keeps the blocks and dirty state of any live layout untouched. The value
    // isn't const because layout calls ensureFirstEntry on it.
    CFormattedTextLayout scratch;
    return scratch.layout(value, width, resources, SFormattedTextView{});
}

void CFormattedTextLayout::layoutAll(CFormattedTextValue& value, CGraphics& graphics,
                                     const SFormattedTextView& view)
{
    m_blocks.clear();
    if (value.entries().empty())
        return;
    CWalk walk(value, graphics, m_resources, view, m_width);
    size_t endIndex = 0;
    walk.run(
        0, 0, m_blocks, [](uint32_t, int) { return false; }, endIndex);
    m_lastLaidOut = m_blocks.size();
}

bool CFormattedTextLayout::layoutDirty(CFormattedTextValue& value, CGraphics& graphics,
                                       const SFormattedTextView& view)
{
    if (!m_dirty)
    {
        m_lastLaidOut = 0;
        return true;
    }
    if (m_blocks.empty())
        return false;
    const CParagraphMap& entries = value.entries();
    // The block holding the start of the change, and the one before it (its end depends on what follows).
    auto after =
        std::upper_bound(m_blocks.begin(), m_blocks.end(), m_dirtyFrom,
                         [](uint32_t position, const SBlock& block) { return position < block.start; });
    // With blocks at 0, 10 and 20 and a change at 12, the search finds block 1, and the step back
    // below makes the walk start at block 0.
    size_t first = after == m_blocks.begin() ? 0 : size_t(after - m_blocks.begin()) - 1;
    if (first > 0)
        --first;
    // The walk can start only at an existing entry. If the edit removed the one this block began
    // with, everything is laid out again.
    const size_t entryIndex = entries.find(m_blocks[first].start);
    if (entryIndex == CParagraphMap::kNone)
        return false;

    // Old blocks keep their old positions until the splice: the block at an old position p shows what now
    // starts at p + delta.
    const int64_t delta = m_dirtyDelta;
    const uint32_t dirtyTo = m_dirtyTo;
    size_t resume = m_blocks.size();
    std::vector<SBlock> fresh;
    CWalk walk(value, graphics, m_resources, view, m_width);
    size_t endIndex = 0;
    walk.run(
        entryIndex, m_blocks[first].top, fresh,
        [&](uint32_t nextKey, int /*top*/)
        {
            // Within the changed region an old block can't be reused even if its start happens to
            // match.
            if (nextKey < dirtyTo)
                return false;
            // Signed, since the subtraction can go below zero; such a key simply matches nothing.
            // After 5 characters are inserted at 12, a next key of 25 maps to old key 20, and the
            // old block starting there is kept with all that follow.
            const int64_t oldKey = int64_t(nextKey) - delta;
            auto it = std::lower_bound(m_blocks.begin() + long(first), m_blocks.end(), oldKey,
                                       [](const SBlock& block, int64_t key) { return block.start < key; });
            if (it == m_blocks.end() || int64_t(it->start) != oldKey)
                return false;
            resume = size_t(it - m_blocks.begin());
            return true;
        },
        endIndex);
    m_lastLaidOut = fresh.size();
    const int newEnd = fresh.empty() ? m_blocks[first].top : fresh.back().top + fresh.back().height;
    if (resume < m_blocks.size())
    {
        // Start and top are all that needs changing in the kept blocks, because their contents are
        // relative. This has to happen before the splice, while resume still indexes the old
        // vector. If no block matched, resume is the size and the whole tail is replaced.
        const int move = newEnd - m_blocks[resume].top;
        for (size_t i = resume; i < m_blocks.size(); ++i)
        {
            m_blocks[i].start = uint32_t(int64_t(m_blocks[i].start) + delta);
            m_blocks[i].top += move;
        }
    }
    m_blocks.erase(m_blocks.begin() + long(first), m_blocks.begin() + long(resume));
    m_blocks.insert(m_blocks.begin() + long(first), std::make_move_iterator(fresh.begin()),
                    std::make_move_iterator(fresh.end()));
    return true;
}

void CFormattedTextLayout::placeCaret(const SFormattedTextView& view)
{
    auto after =
        std::upper_bound(m_blocks.begin(), m_blocks.end(), view.caret,
                         [](uint32_t position, const SBlock& block) { return position < block.start; });
    if (after == m_blocks.begin())
        return;
    const SBlock& block = *(after - 1);
    // The caret fields then keep their last values, for example when the caret is at the end of a
    // segment without focus.
    if (!block.hasCaret)
        return;
    m_caretRect = block.caretRect;
    m_caretRect.top += block.top;
    m_caretRect.bottom += block.top;
    m_caretX = block.caretX;
    m_caretMiddleY = block.caretMiddleY + block.top;
}

std::vector<SDisplayRecord> CFormattedTextLayout::displayList() const
{
    std::vector<SDisplayRecord> out;
    for (const SBlock& block : m_blocks)
        for (SDisplayRecord record : block.records)
        {
            record.y += block.top;
            if (record.kind == SDisplayRecord::kRectangle)
                record.bottom += block.top;
            out.push_back(std::move(record));
        }
    return out;
}

// Finds the text position or hot area at a point, falling back to the end of the text. With
// nearestAfter, a point above a line counts as lying on that line's top.
SHitResult CFormattedTextLayout::hitTest(int x, int y, bool nearestAfter, bool wantHot) const
{
    SHitResult result;
    result.found = true;
    result.position = m_textLength;
    if (m_blocks.empty())
        return result;
    auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), y,
                                  [](int point, const SBlock& block) { return point < block.top; });
    size_t first = after == m_blocks.begin() ? 0 : size_t(after - m_blocks.begin()) - 1;
    if (first > 0)
        --first;
    for (size_t i = first; i < m_blocks.size(); ++i)
    {
        int retryY = 0;
        switch (hitBlock(m_blocks[i], x, y, nearestAfter, wantHot, result, retryY))
        {
        case EBlockHit::Found:
            return result;
        case EBlockHit::Retry:
            // Goes one level deep at most, because hitBlock asks for a retry only when
            // nearestAfter is false.
            return hitTest(x, retryY, true, wantHot);
        case EBlockHit::None:
            break;
        }
    }
    result.position = m_textLength;
    result.hot = EHotKind::None;
    return result;
}

// Checks the entries in text order, each with its hot area before its lines. It writes to out only
// when it returns Found, and to retryY only when it returns Retry.
CFormattedTextLayout::EBlockHit CFormattedTextLayout::hitBlock(const SBlock& block, int x, int y,
                                                               bool nearestAfter, bool wantHot,
                                                               SHitResult& out, int& retryY) const
{
    for (const SEntryInfo& entry : block.entries)
    {
        if (wantHot && entry.hot && x >= entry.hotRect.left && x < entry.hotRect.right &&
            y >= block.top + entry.hotRect.top && y < block.top + entry.hotRect.bottom)
        {
            out.position = block.start + entry.position;
            out.hot = entry.hotKind;
            return EBlockHit::Found;
        }
        for (size_t i = entry.firstLine; i < entry.endLine; ++i)
        {
            const SLine& line = block.lines[i];
            const int top = block.top + line.top;
            const int py = nearestAfter && y < top ? top : y;
            if (py < top || py >= top + line.height)
                continue;
            const uint32_t lineStart = block.start + line.start;
            if (x < line.left)
            {
                // The run starts in the middle of a line, so the point belongs to another segment.
                if (!line.startsAtContinuation)
                    continue;
                out.position = lineStart;
                return EBlockHit::Found;
            }
            if (x >= line.left + line.width)
            {
                if (line.continuesRight)
                    continue;
                // The position after a wrapped line's last character is also the start of the next
                // line, so one is taken off to stay on this line: start 10 and length 8 give 17,
                // not 18.
                out.position = lineStart + line.length - (line.wrappedNotLast && line.length > 0 ? 1 : 0);
                return EBlockHit::Found;
            }
            if (line.length == 0)
            {
                out.position = block.start + line.segmentStart;
                return EBlockHit::Found;
            }
            uint32_t index = line.length;
            for (uint32_t c = 0; c < line.length; ++c)
                if (block.advances[line.advances + c] > x - line.left)
                {
                    index = c;
                    break;
                }
            out.position = lineStart + index;
            return EBlockHit::Found;
        }
        // The point is above the end of this entry but on none of its lines, such as in padding or
        // spacing. The search is repeated at the height of the entry's last line.
        if (!nearestAfter && y < block.top + entry.topAfterEnd)
        {
            retryY = block.top + entry.lastLineTop;
            return EBlockHit::Retry;
        }
    }
    return EBlockHit::None;
}
