// The geometry of a formatted text: its paragraphs laid out into lines within a width, the display list
// that drawing replays, the caret's rectangle and hit testing. The text is kept as a column of blocks
// (a paragraph, a list, a chat frame, a table), each laid out in its own coordinates, so that an edit lays
// out again only the blocks it touched and moves the ones after it.
#pragma once

#include "base/Rect.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

class CBitmap;
class CFormattedTextValue;
class CGraphics;
class CTextState;

// The fonts, icons and colours a layout draws with; missing ones are null.
struct SFormattedTextResources
{
    enum EFont
    {
        kNormal = 0,
        kBold = 1,
        kItalic = 2,
        kBoldItalic = 3,
        kTitle = 4,
        kFontCount = 5,
    };
    CTextState* fonts[kFontCount] = {};
    const CBitmap* linkIcon = nullptr;
    const CBitmap* sharedLinkIcon = nullptr;
    const CBitmap* emptyLinkIcon = nullptr;
    const CBitmap* speechIcon = nullptr;
    int footerHeight = 0;
    // 0xAARRGGBB.
    uint32_t selectionColor = 0xc0ffffff;

    bool operator==(const SFormattedTextResources&) const = default;
};

// What a layout shows besides the text.
struct SFormattedTextView
{
    uint32_t caret = 0;
    uint32_t anchor = 0;
    bool focused = false;
};

// One drawing step. Positions are relative to the block's top while stored, to the content's top once
// handed out.
struct SDisplayRecord
{
    enum EKind
    {
        kText = 0,
        kBitmap = 1,
        kRectangle = 2,
        kFont = 3,
    };
    EKind kind = kText;
    int x = 0;
    int y = 0;
    // Bitmaps: the box's width and height; rectangles: right and bottom.
    int right = 0;
    int bottom = 0;
    // 0xAARRGGBB.
    uint32_t color = 0;
    bool filled = false;
    std::string text;
    const CBitmap* bitmap = nullptr;
    CTextState* font = nullptr;
};

// Icons that a hit test can land on.
enum class EHotKind : int
{
    None = 0,
    Speech = 3,
    Link = 5,
};

struct SHitResult
{
    bool found = false;
    uint32_t position = 0;
    EHotKind hot = EHotKind::None;
};

class CFormattedTextLayout
{
public:
    static constexpr int kParagraphSpacing = 10;
    static constexpr int kListIndent = 30;
    static constexpr int kLinkIndent = 30;
    static constexpr int kSpeechBox = 25;

    // Everything is laid out again by the next layout.
    void invalidateAll() { m_allDirty = true; }
    // The control changed the text within [from, to) as it is now (entries in it included), moving what
    // follows by delta characters; the blocks there are laid out again and the ones after moved.
    void invalidateEdit(uint32_t from, uint32_t to, int64_t delta);
    // The blocks holding the positions are laid out again (caret, selection or focus moved).
    void invalidatePositions(uint32_t from, uint32_t to);
    bool isValid() const { return !m_allDirty && !m_dirty; }

    // Lays the value out for the width: only the invalidated blocks unless the width, the resources or
    // the value itself changed. Creates the value's first entry when missing. Returns the content height.
    int layout(CFormattedTextValue& value, int width, const SFormattedTextResources& resources,
               const SFormattedTextView& view);
    // The content height for another width, laying out on the side.
    static int measure(CFormattedTextValue& value, int width, const SFormattedTextResources& resources);

    // Replays the blocks that meet the visible band [top, bottom) of the content through the visitor.
    template <class Visit> void forEachRecord(int top, int bottom, Visit&& visit) const;
    // The whole display list in content coordinates (for tests).
    std::vector<SDisplayRecord> displayList() const;

    // Hit testing on the last layout, in content coordinates (Part of the layout walk's rules).
    SHitResult hitTest(int x, int y, bool nearestAfter, bool wantHot) const;

    int getContentHeight() const { return m_contentHeight; }
    const RECT& getCaretRect() const { return m_caretRect; }
    int getCaretX() const { return m_caretX; }
    int getCaretMiddleY() const { return m_caretMiddleY; }
    int getWidth() const { return m_width; }
    size_t blockCount() const { return m_blocks.size(); }
    // Blocks laid out by the last layout (for tests and benchmarks of the incremental path).
    size_t lastLaidOutBlocks() const { return m_lastLaidOut; }

private:
    struct SLine
    {
        uint32_t start = 0; // relative to the block's first position
        uint32_t length = 0;
        uint32_t segmentStart = 0;
        int left = 0;
        int top = 0; // relative to the block's top
        int height = 0;
        int width = 0;
        size_t advances = 0; // index into the block's advances
        bool wrappedNotLast = false;
        bool startsAtContinuation = false;
        bool continuesRight = false;
    };
    struct SEntryInfo
    {
        uint32_t position = 0; // relative to the block's first position
        size_t firstLine = 0;
        size_t endLine = 0;
        bool hot = false;
        EHotKind hotKind = EHotKind::None;
        RECT hotRect{0, 0, 0, 0};
        int lastLineTop = 0;
        int topAfterEnd = 0; // the walk's block top after the entry ended, relative to the block's top
    };
    struct SBlock
    {
        uint32_t start = 0;
        int top = 0;
        int height = 0;
        std::vector<SDisplayRecord> records;
        std::vector<SLine> lines;
        std::vector<int> advances;
        std::vector<SEntryInfo> entries;
        bool hasCaret = false;
        RECT caretRect{0, 0, 0, 0};
        int caretX = 0;
        int caretMiddleY = 0;
    };
    class CWalk;

    void layoutAll(CFormattedTextValue& value, CGraphics& graphics, const SFormattedTextView& view);
    bool layoutDirty(CFormattedTextValue& value, CGraphics& graphics, const SFormattedTextView& view);
    void placeCaret(const SFormattedTextView& view);
    enum class EBlockHit
    {
        None,
        Found,
        // The point lies in the spacing below an entry: test again on that entry's last line.
        Retry,
    };
    EBlockHit hitBlock(const SBlock& block, int x, int y, bool nearestAfter, bool wantHot, SHitResult& out,
                       int& retryY) const;

    std::vector<SBlock> m_blocks;
    int m_width = -1;
    SFormattedTextResources m_resources;
    int m_contentHeight = 0;
    uint32_t m_textLength = 0;
    RECT m_caretRect{0, 0, 0, 0};
    int m_caretX = 0;
    int m_caretMiddleY = 0;
    bool m_allDirty = true;
    // The edited part in present positions, and how far the text after it moved since the last layout.
    bool m_dirty = false;
    uint32_t m_dirtyFrom = 0;
    uint32_t m_dirtyTo = 0;
    int64_t m_dirtyDelta = 0;
    size_t m_lastLaidOut = 0;
};

template <class Visit> void CFormattedTextLayout::forEachRecord(int top, int bottom, Visit&& visit) const
{
    // Icons may reach a little below their block: blocks are taken from one icon's height above.
    auto it = std::partition_point(m_blocks.begin(), m_blocks.end(),
                                   [top](const SBlock& block)
                                   { return block.top + block.height + kSpeechBox < top; });
    for (; it != m_blocks.end() && it->top < bottom; ++it)
        for (const SDisplayRecord& record : it->records)
            visit(record, it->top);
}
