// The formatting of a formatted text: paragraph records keyed by the character position where they start,
// kept in key order. Keys live in an array of their own, so moving every key behind an edit is one pass
// over plain integers even in a text of megabytes.
#pragma once

#include "base/Flags.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The kind of paragraph an entry belongs to; the values are those of the stored and wire forms.
enum class EParagraphType : int32_t
{
    Body = 0,
    Heading = 1,
    SpeakerLine = 2, // chat frame: the speaker's name
    FrameBody = 3,   // chat frame: what is said
    ListItem = 4,
    Link = 5,
    RowStart = 6, // first cell of a table row
    Cell = 7,     // further cell of the same row
};

// Inline style bits.
enum class ETextStyle : uint32_t
{
    None = 0,
    Bold = 1,
    Italic = 2,
    Underline = 4,
};
template <> inline constexpr bool kIsFlagSet<ETextStyle> = true;

// The style with the bits of bit set or cleared.
constexpr ETextStyle withStyle(ETextStyle style, ETextStyle bit, bool on)
{
    return on ? ETextStyle(uint32_t(style) | uint32_t(bit)) : ETextStyle(uint32_t(style) & ~uint32_t(bit));
}

// True for the paragraph types that carry inline styles and style runs (body, list item, link, cells).
constexpr bool isStyledType(EParagraphType type)
{
    return type == EParagraphType::Body || type >= EParagraphType::ListItem;
}

constexpr bool isTableCell(EParagraphType type)
{
    return type == EParagraphType::RowStart || type == EParagraphType::Cell;
}

// One entry of the map: the start of a paragraph, or (run) a change of inline style inside the paragraph
// before it.
class CParagraphRecord
{
public:
    CParagraphRecord() = default;
    explicit CParagraphRecord(EParagraphType type) : m_type(type) {}

    // A fresh paragraph record of the type: no run, no style, no link, indent and colspan 1.
    void reset(EParagraphType type) { *this = CParagraphRecord(type); }
    bool isStyled() const { return isStyledType(m_type); }
    bool hasStyle(ETextStyle bit) const { return hasFlag(m_style, bit); }

    bool operator==(const CParagraphRecord& other) const = default;

    EParagraphType m_type = EParagraphType::Body;
    bool m_run = false;
    ETextStyle m_style = ETextStyle::None;
    int32_t m_indent = 1;     // list items: nesting level
    bool m_public = false;    // links: the target is shared with every user
    std::string m_linkClass;  // links: window class that opens the target
    std::string m_linkRecord; // links: database path of the target, "@module" when in a module
    int32_t m_colspan = 1;    // table cells: columns spanned
};

class CParagraphMap
{
public:
    static constexpr size_t kNone = size_t(-1);

    // What iteration yields.
    struct SEntry
    {
        uint32_t key;
        const CParagraphRecord& record;
    };
    class CIterator
    {
    public:
        CIterator(const CParagraphMap* map, size_t index) : m_map(map), m_index(index) {}
        SEntry operator*() const { return {m_map->m_keys[m_index], m_map->m_records[m_index]}; }
        CIterator& operator++()
        {
            ++m_index;
            return *this;
        }
        bool operator==(const CIterator& other) const { return m_index == other.m_index; }
        bool operator!=(const CIterator& other) const { return m_index != other.m_index; }
        size_t index() const { return m_index; }

    private:
        const CParagraphMap* m_map;
        size_t m_index;
    };

    CIterator begin() const { return CIterator(this, 0); }
    CIterator end() const { return CIterator(this, m_keys.size()); }

    size_t size() const { return m_keys.size(); }
    bool empty() const { return m_keys.empty(); }
    uint32_t keyAt(size_t index) const { return m_keys[index]; }
    const CParagraphRecord& at(size_t index) const { return m_records[index]; }
    CParagraphRecord& at(size_t index) { return m_records[index]; }

    // Index of the entry with exactly that key, else kNone.
    size_t find(uint32_t key) const;
    // Index of the entry with the largest key not above the position, else kNone.
    size_t floor(uint32_t position) const;
    // Index of the first entry whose key is at least / above the position; size() when none.
    size_t lowerBound(uint32_t position) const;
    size_t upperBound(uint32_t position) const;

    const CParagraphRecord* get(uint32_t key) const;
    CParagraphRecord* get(uint32_t key);
    // The entry with that key, created with a default record when missing.
    CParagraphRecord& operator[](uint32_t key);
    void set(uint32_t key, const CParagraphRecord& record) { (*this)[key] = record; }

    // False when there was no such entry.
    bool erase(uint32_t key);
    void eraseAt(size_t index);
    // Removes the entries from the index to the end.
    void truncate(size_t index);
    // Adds delta to the keys of the entries from the index on. The caller keeps the order: moving down
    // must not pass the key before the index.
    void shiftFrom(size_t index, int64_t delta);
    void clear();

    bool operator==(const CParagraphMap& other) const = default;

private:
    std::vector<uint32_t> m_keys;
    std::vector<CParagraphRecord> m_records;
};
