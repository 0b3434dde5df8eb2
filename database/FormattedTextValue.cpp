/*
 * Holds formatted text as one string plus a sorted map from text positions to records, and looks
 * up and edits both together. An entry without m_run starts a paragraph, after a line feed unless
 * it is at 0; one with m_run changes the style inside the paragraph. The edits that alter the
 * structure ensure an entry at 0, change the text, move or create entries to match, and end in
 * normalize(), which removes what the change left inconsistent. Lookups ignore entries beyond the
 * end of the text. Apart from setLinkPublic(), the edits neither mark the node nor send a
 * notification, so that is up to their callers.
 */
#include "database/FormattedTextValue.h"

#include "base/Log.h"
#include "base/Util.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace
{
// Returned by reference from recordAt() when no entry covers a position, so it has to outlive the
// call.
const CParagraphRecord kDefaultRecord;

CParagraphRecord makeRun(EParagraphType type, ETextStyle style)
{
    CParagraphRecord run(type);
    run.m_run = true;
    run.m_style = style;
    return run;
}
} // namespace

void registerFormattedTextValue()
{
    setValueFactory(kValueFormattedText,
                    [](CDataBaseNode* node) -> IDataBaseValue* { return new CFormattedTextValue(node); });
}

// Copies the text and its entries. Chunks of a network update collected so far stay with the
// original, so a copy does not continue a half-received sequence.
IDataBaseValue* CFormattedTextValue::clone() const
{
    CFormattedTextValue* copy = new CFormattedTextValue(getNode());
    copy->m_text = m_text;
    copy->m_entries = m_entries;
    return copy;
}

// Gathers the records of public links that have a complete target; runs are passed over because
// the target sits on the paragraph's record. Two links to the same record give one path.
void CFormattedTextValue::collectLinkedPaths(std::set<std::string>& paths) const
{
    for (const auto& entry : m_entries)
    {
        // Keys ascend, so the entries after this one lie beyond the text as well.
        if (entry.key > length())
            break;
        const CParagraphRecord& record = entry.record;
        if (record.m_type == EParagraphType::Link && !record.m_run && record.m_public &&
            !record.m_linkClass.empty() && !record.m_linkRecord.empty())
            paths.insert(record.m_linkRecord);
    }
}

bool CFormattedTextValue::isValidLinkTarget(const std::string& linkClass, const std::string& record)
{
    auto hasControlBytes = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 32; });
    };
    std::string_view nodePath = std::string_view(record).substr(0, record.find('@'));
    return linkClass.size() <= kMaxNodePathLength && record.size() <= kMaxNodePathLength &&
           size_t(std::count(nodePath.begin(), nodePath.end(), '.')) < kMaxNodePathDepth &&
           !hasControlBytes(linkClass) && !hasControlBytes(record);
}

// Takes both parts as they are, without normalising. They must come from the same state, since the
// keys are positions in this text.
void CFormattedTextValue::restore(const std::string& text, const CParagraphMap& entries)
{
    m_text = text;
    m_entries = entries;
}

// Edits rely on an entry at 0: with it, floor() finds a holder for every position, and
// toggleStyle() uses that result without a test.
void CFormattedTextValue::ensureFirstEntry()
{
    if (m_entries.empty() || m_entries.keyAt(0) != 0)
        m_entries[0];
}

// --- lookups ---

const CParagraphRecord& CFormattedTextValue::paragraphAt(uint32_t position) const
{
    // The record found may be a run. To reach the paragraph itself, pass a position from
    // paragraphStart(position, true).
    uint32_t key = 0;
    return recordAt(position, key);
}

// Finds the last entry at or before the position and reports where it starts. With no such entry,
// key is kNoPosition and the record is the default one. The reference points into m_entries, so it
// must not be held across an edit.
const CParagraphRecord& CFormattedTextValue::recordAt(uint32_t position, uint32_t& key) const
{
    size_t index = m_entries.floor(position);
    if (index == CParagraphMap::kNone)
    {
        key = kNoPosition;
        return kDefaultRecord;
    }
    key = m_entries.keyAt(index);
    return m_entries.at(index);
}

// Returns 0 for a position past the text and when no entry is found, so 0 does not prove that the
// position lies in the first paragraph.
uint32_t CFormattedTextValue::paragraphStart(uint32_t position, bool paragraphsOnly) const
{
    if (position > length())
        return 0;
    size_t index = m_entries.floor(position);
    // A run belongs to the nearest paragraph entry before it, so the search steps back over runs.
    while (paragraphsOnly && index != CParagraphMap::kNone && m_entries.at(index).m_run)
        index = index == 0 ? CParagraphMap::kNone : index - 1;
    return index == CParagraphMap::kNone ? 0 : m_entries.keyAt(index);
}

// Looks strictly after the position: from the start of a paragraph it finds the following one. An
// entry at length() counts, as that is an empty last paragraph.
uint32_t CFormattedTextValue::nextEntryStart(uint32_t position, bool paragraphsOnly) const
{
    size_t index = m_entries.upperBound(position);
    while (paragraphsOnly && index < m_entries.size() && m_entries.at(index).m_run)
        ++index;
    if (index >= m_entries.size() || m_entries.keyAt(index) > length())
        return kNoPosition;
    return m_entries.keyAt(index);
}

// Steps back from the start of the entry holding the position, not from the position itself. With
// paragraphs at 0, 5 and 9, position 7 belongs to 5 and the result is 0.
uint32_t CFormattedTextValue::previousEntryStart(uint32_t position, bool paragraphsOnly) const
{
    uint32_t start = paragraphStart(position, paragraphsOnly);
    if (start == 0)
        return kNoPosition;
    size_t index = m_entries.lowerBound(start);
    while (index > 0)
    {
        --index;
        if (!paragraphsOnly || !m_entries.at(index).m_run)
            return m_entries.keyAt(index);
    }
    return kNoPosition;
}

// Reads from the position itself, not from the start of its line, up to the next line feed. A
// position past the end gives an empty string.
std::string CFormattedTextValue::lineTextFrom(uint32_t position) const
{
    size_t from = std::min<size_t>(position, m_text.size());
    size_t end = m_text.find('\n', from);
    return m_text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Where the text of an entry ends. Before a run that is the run's key; before a paragraph the line
// feed is left out. In "AB\nCD" with paragraphs at 0 and 3, the first segment ends at 2.
uint32_t CFormattedTextValue::segmentEnd(size_t index) const
{
    size_t next = index + 1;
    if (next >= m_entries.size() || m_entries.keyAt(next) > length())
        return length();
    uint32_t key = m_entries.keyAt(next);
    if (m_entries.at(next).m_run)
        return key;
    return std::max(m_entries.keyAt(index), key - 1);
}

// The widest row from rowStart to the end of its table, in columns. Rows above rowStart are not
// looked at, so the first row's start must be passed for the whole table. Rows with the colspans 2
// + 1 and 1 + 1 give 3; a position that starts no row gives 1.
int32_t CFormattedTextValue::tableColumnCount(uint32_t rowStart) const
{
    size_t index = m_entries.find(rowStart);
    if (index == CParagraphMap::kNone || m_entries.at(index).m_run ||
        m_entries.at(index).m_type != EParagraphType::RowStart)
        return 1;
    // The sums are 64 bits wide because a row can have many cells of the largest span; the result
    // is cut to kMaxColspan at the end.
    int64_t best = 1;
    int64_t sum = 0;
    for (; index < m_entries.size() && m_entries.keyAt(index) <= length(); ++index)
    {
        const CParagraphRecord& record = m_entries.at(index);
        if (record.m_run)
            continue;
        int32_t colspan = std::clamp(record.m_colspan, 1, kMaxColspan);
        if (record.m_type == EParagraphType::RowStart)
            sum = colspan;
        else if (record.m_type == EParagraphType::Cell)
            sum += colspan;
        else
            break;
        best = std::max(best, sum);
    }
    return int32_t(std::min<int64_t>(best, kMaxColspan));
}

// --- normalisation ---

void CFormattedTextValue::normalize()
{
    // The first pass marks entries and corrects types, the second removes the marked ones. Keeping
    // these apart leaves the indexes valid while neighbours are compared.
    uint32_t textLength = length();
    size_t count = m_entries.size();
    std::vector<bool> removed(count, false);
    // The style in force at the entry being looked at, compared with the next run to see whether
    // that run changes anything.
    ETextStyle current = ETextStyle::None;
    // Inside a table row: the row's further cells and the runs of its cells belong to it.
    bool inRow = false;
    size_t i = 0;
    while (i < count)
    {
        uint32_t key = m_entries.keyAt(i);
        CParagraphRecord& record = m_entries.at(i);
        if (key > textLength)
        {
            removed[i++] = true;
            continue;
        }
        EParagraphType type = record.m_type;
        if (record.isStyled())
        {
            bool rowStart = type == EParagraphType::RowStart && !record.m_run;
            // A row is made of its start, the cells after it and the runs of both. Another type
            // ends it, and a Cell found later has no row.
            bool ofRow = rowStart || (inRow && (type == EParagraphType::Cell ||
                                                (type == EParagraphType::RowStart && record.m_run)));
            inRow = ofRow;
            // A cell without a row start goes, and its text joins the paragraph before.
            // setParagraphType() relies on this when it turns a whole row into one paragraph.
            if (type == EParagraphType::Cell && !ofRow)
                removed[i] = true;
            else if (record.m_run && record.m_style == current)
                removed[i] = true;
            else
                current = record.m_style;
            ++i;
            continue;
        }
        inRow = false;
        if (record.m_run)
        {
            // Headings and chat frames are unstyled: the run and the runs right after it go.
            while (i < count && m_entries.at(i).m_run)
                removed[i++] = true;
            continue;
        }
        // A speaker line has to be followed by its message, with runs in between disregarded.
        // Without one it becomes a FrameBody, which can stand alone.
        if (type == EParagraphType::SpeakerLine)
        {
            size_t next = i + 1;
            while (next < count && m_entries.at(next).m_run)
                ++next;
            if (next >= count || m_entries.keyAt(next) > textLength ||
                m_entries.at(next).m_type != EParagraphType::FrameBody)
                record.m_type = EParagraphType::FrameBody;
        }
        ++i;
    }
    // Back to front, so that an erasure does not move the entries still to be visited.
    for (size_t index = count; index-- > 0;)
    {
        if (!removed[index])
            continue;
        // A paragraph that goes joins the one before, so that every line feed keeps starting an entry.
        uint32_t key = m_entries.keyAt(index);
        // The line feed is replaced, not deleted, so the text keeps its length and the other keys
        // stay right. "A\nB" losing its entry at 2 becomes "A B".
        if (!m_entries.at(index).m_run && key > 0 && key <= textLength && m_text[key - 1] == '\n')
            m_text[key - 1] = ' ';
        m_entries.eraseAt(index);
    }
}

void CFormattedTextValue::eraseEntry(uint32_t key)
{
    // The entry at 0 has to exist, so it is turned into a plain body paragraph instead of being
    // removed.
    if (key == 0)
    {
        m_entries[0].reset(EParagraphType::Body);
        return;
    }
    if (key <= length() && m_text[key - 1] == '\n')
        m_text[key - 1] = ' ';
    m_entries.erase(key);
}

// --- editing ---

void CFormattedTextValue::shiftForInsert(uint32_t position, uint32_t count)
{
    // A paragraph starting exactly at the position stays and takes in the new text; a run starting
    // there moves behind it, so the new text has the style of the text before. With 2 characters
    // inserted at 5, a paragraph at 5 stays at 5 and a run at 5 goes to 7.
    size_t index = m_entries.lowerBound(position);
    if (index < m_entries.size() && m_entries.keyAt(index) == position && !m_entries.at(index).m_run)
        ++index;
    m_entries.shiftFrom(index, count);
}

void CFormattedTextValue::insertChar(uint32_t position, char c)
{
    if (m_text.size() >= kMaxTextLength)
        return;
    uint32_t pos = std::min(position, length());
    ensureFirstEntry();
    m_text.insert(m_text.begin() + pos, c);
    shiftForInsert(pos, 1);
    // An ordinary character just moves entries; the rest deals with the new paragraph a line feed
    // starts.
    if (c != '\n')
        return;
    EParagraphType type = paragraphAt(pos).m_type;
    if (type == EParagraphType::SpeakerLine)
    {
        // Speaker lines hold one line.
        m_text[pos] = ' ';
    }
    else
    {
        // Lists and links continue with another item, a table cell is followed by a new row, and
        // headings and frames by a body paragraph.
        EParagraphType next = EParagraphType::Body;
        if (type == EParagraphType::ListItem || type == EParagraphType::Link)
            next = type;
        else if (isTableCell(type))
            next = EParagraphType::RowStart;
        m_entries[pos + 1].reset(next);
    }
    normalize();
}

uint32_t CFormattedTextValue::insertText(uint32_t position, const std::string& text)
{
    std::string inserted = normalizeLineBreaks(text, '\n');
    // The inner minimum keeps the unsigned subtraction from wrapping if the text is already longer
    // than the limit; the room left is then 0.
    if (inserted.size() > kMaxTextLength - std::min<size_t>(m_text.size(), kMaxTextLength))
    {
        logMessage("Formatted text is limited to " + std::to_string(kMaxTextLength) +
                       " characters; the inserted text was cut",
                   kLogDatabase, kLogWarning);
        inserted.resize(kMaxTextLength - std::min<size_t>(m_text.size(), kMaxTextLength));
    }
    if (inserted.empty())
        return 0;
    uint32_t pos = std::min(position, length());
    ensureFirstEntry();
    EParagraphType type = paragraphAt(pos).m_type;
    // Line feeds in the inserted text continue lists and links and otherwise start body
    // paragraphs. That holds in a table cell too, where insertChar() would start a row.
    EParagraphType next =
        type == EParagraphType::ListItem || type == EParagraphType::Link ? type : EParagraphType::Body;
    m_text.insert(pos, inserted);
    uint32_t count = uint32_t(inserted.size());
    shiftForInsert(pos, count);
    // The entry belongs behind its line feed: with "x\ny" inserted at 4, the line feed is at 5 and
    // the new paragraph at 6.
    for (uint32_t i = 0; i < count; ++i)
        if (inserted[i] == '\n')
            m_entries[pos + i + 1].reset(next);
    normalize();
    // The number of characters that went in after line breaks were unified and the text was cut,
    // which can differ from text.size(). Callers moving a cursor need this number.
    return count;
}

uint32_t CFormattedTextValue::insertParagraph(uint32_t position, EParagraphType type, const std::string& text)
{
    std::string body = normalizeLineBreaks(text, '\n');
    // One character is reserved for the line feed that separates the paragraph. A text that does
    // not fit is refused whole with 0, not shortened as insertText() does.
    if (body.size() + 1 > kMaxTextLength - std::min<size_t>(m_text.size(), kMaxTextLength))
        return 0;
    ensureFirstEntry();
    uint32_t pos = std::min(position, length());
    // A paragraph starts after a line feed: a position inside a paragraph moves to the next one.
    if (pos > 0 && m_text[pos - 1] != '\n')
    {
        uint32_t next = nextEntryStart(pos, true);
        pos = next == kNoPosition ? length() : next;
    }
    std::string inserted;
    // Where the new paragraph starts. Adding "C" at the end of "AB" inserts "\nC" at 2 and starts
    // at 3; putting it in front inserts "C\n" at 0 and starts at 0.
    uint32_t first = pos;
    // In an empty value the paragraph that was there follows the new one's line feed, as anywhere else.
    if (!m_text.empty() && pos == length() && m_text.back() != '\n')
    {
        // At the end of a last paragraph that has text, the line feed goes in front of the new one.
        inserted = "\n" + body;
        first = pos + 1;
    }
    else
    {
        inserted = body + "\n";
    }
    uint32_t count = uint32_t(inserted.size());
    const bool trailingBreak = first == pos;
    m_text.insert(pos, inserted);
    // Unlike shiftForInsert(), this moves a paragraph that starts at pos as well, since it now
    // follows the new one. The entry for the new paragraph is made after the shift, when its key
    // is free.
    m_entries.shiftFrom(m_entries.lowerBound(pos), count);
    m_entries[first].reset(type);
    // Every line feed of the text starts another paragraph of the type; the appended one ends the last.
    for (uint32_t i = first - pos; i < count; ++i)
        if (inserted[i] == '\n' && !(trailingBreak && i == count - 1))
            m_entries[pos + i + 1].reset(type);
    normalize();
    return count;
}

bool CFormattedTextValue::deleteRange(uint32_t from, uint32_t to)
{
    uint32_t textLength = length();
    if (from >= textLength)
        return false;
    uint32_t end = std::min(to, textLength);
    if (end <= from)
        return false;
    ensureFirstEntry();
    uint32_t fromStart = paragraphStart(from, true);
    // The deletion reaches into a later paragraph and takes the speaker line's line feed with it.
    // The merged text is therefore kept as a message: deleting the line feed of "Ann\nHi" leaves
    // "AnnHi" as a FrameBody.
    if (paragraphAt(fromStart).m_type == EParagraphType::SpeakerLine &&
        paragraphStart(end, true) != fromStart)
        m_entries[fromStart].m_type = EParagraphType::FrameBody;
    uint32_t removedCount = end - from;
    m_text.erase(from, removedCount);

    // Entries after from up to and including end go. A paragraph starting at end loses the line
    // feed in front of it and so joins the text before; one starting at from keeps its place.
    size_t first = m_entries.upperBound(from);
    size_t last = m_entries.upperBound(end);
    // A run that began exactly at the old end begins where the deletion was, unless an entry sits there.
    bool keepRun = last > first && m_entries.keyAt(last - 1) == end && m_entries.at(last - 1).m_run &&
                   m_entries.find(from) == CParagraphMap::kNone;
    // Copied before the erasure, which removes the original. If "abcd" has a bold run at 2 and the
    // "b" is deleted, the run is set again at 1, and "cd" stays bold.
    CParagraphRecord run;
    if (keepRun)
        run = m_entries.at(last - 1);
    for (size_t index = last; index-- > first;)
        m_entries.eraseAt(index);
    m_entries.shiftFrom(first, -int64_t(removedCount));
    if (keepRun)
        m_entries.set(from, run);
    normalize();
    return true;
}

// Removes the entries after from up to and including to, runs too, so the joined text takes the
// type and style of the entry holding from. Returns false when there was nothing to remove.
bool CFormattedTextValue::joinParagraphs(uint32_t from, uint32_t to)
{
    uint32_t textLength = length();
    uint32_t end = std::min(to, textLength);
    if (from >= textLength || from >= end)
        return false;
    // Collected first because erasing changes the indexes. The keys themselves stay valid, as
    // eraseEntry() keeps the length of the text.
    std::vector<uint32_t> keys;
    for (size_t index = m_entries.upperBound(from); index < m_entries.size(); ++index)
    {
        uint32_t key = m_entries.keyAt(index);
        if (key <= end || key > textLength)
            keys.push_back(key);
    }
    for (uint32_t key : keys)
        eraseEntry(key);
    normalize();
    return !keys.empty();
}

bool CFormattedTextValue::joinWithNext(uint32_t position)
{
    uint32_t next = nextEntryStart(position, true);
    if (next == kNoPosition)
        return false;
    // The range includes the start of the next paragraph, so exactly that border goes, along with
    // the runs before it.
    return joinParagraphs(position, next);
}

bool CFormattedTextValue::setParagraphType(uint32_t position, EParagraphType type)
{
    if (position == kNoPosition)
        return false;
    ensureFirstEntry();
    uint32_t start = paragraphStart(position, true);
    CParagraphRecord* record = m_entries.get(start);
    if (!record || record->m_type == type)
        return false;
    // Where the retyped paragraph starts. It moves back when a message or a cell is changed
    // through the entry before it, and the loop at the end follows it.
    uint32_t changed = start;
    switch (record->m_type)
    {
    case EParagraphType::SpeakerLine:
    {
        // A speaker line does not become a message by itself, because its message already follows
        // it.
        if (type == EParagraphType::FrameBody)
            return false;
        record->reset(type);
        uint32_t next = nextEntryStart(start, true);
        // The name and the message become one paragraph of the new type, separated by a blank in
        // place of the line feed.
        if (next != kNoPosition && m_entries.get(next)->m_type == EParagraphType::FrameBody)
            eraseEntry(next);
        break;
    }
    case EParagraphType::FrameBody:
    {
        uint32_t previous = start == 0 ? kNoPosition : previousEntryStart(start, true);
        // A message under a speaker line takes that line along, the reverse of the case above. The
        // previous record is looked up again after the erasure, and record must not be used from
        // there on.
        if (type != EParagraphType::SpeakerLine && previous != kNoPosition &&
            m_entries.get(previous)->m_type == EParagraphType::SpeakerLine)
        {
            eraseEntry(start);
            m_entries.get(previous)->reset(type);
            changed = previous;
        }
        else
        {
            record->reset(type);
        }
        break;
    }
    case EParagraphType::Cell:
    {
        // The whole row becomes one paragraph: its row start changes, normalisation drops the cells.
        size_t index = m_entries.find(start);
        // Walks back over cells and runs to the paragraph that starts the row.
        while (index > 0 && isTableCell(m_entries.at(index).m_type) &&
               !(m_entries.at(index).m_type == EParagraphType::RowStart && !m_entries.at(index).m_run))
            --index;
        CParagraphRecord& row = m_entries.at(index);
        // The walk ended outside a row, so the cell is changed alone.
        if (row.m_type != EParagraphType::RowStart)
        {
            record->reset(type);
            break;
        }
        // Asking for RowStart on a cell ends here: a row is not split this way.
        if (row.m_type == type)
            return false;
        row.reset(type);
        changed = m_entries.keyAt(index);
        break;
    }
    default:
        record->reset(type);
        break;
    }
    // The runs of the paragraph carry its type.
    for (size_t index = m_entries.upperBound(changed); index < m_entries.size() && m_entries.at(index).m_run;
         ++index)
        m_entries.at(index).m_type = type;
    normalize();
    return true;
}

// Returns the start of the speaker line of the frame at the position, adding an empty one if the
// frame has none. Outside a frame, or when the text is full, the position comes back unchanged, so
// callers must check the type there.
uint32_t CFormattedTextValue::ensureSpeakerLine(uint32_t position)
{
    ensureFirstEntry();
    uint32_t start = paragraphStart(position, true);
    EParagraphType type = paragraphAt(start).m_type;
    if (type == EParagraphType::SpeakerLine)
        return start;
    if (type != EParagraphType::FrameBody)
        return position;
    uint32_t previous = start == 0 ? kNoPosition : previousEntryStart(start, true);
    if (previous != kNoPosition && paragraphAt(previous).m_type == EParagraphType::SpeakerLine)
        return previous;
    if (m_text.size() >= kMaxTextLength)
        return position;
    // "Hi" at 0 becomes "\nHi". insertChar() makes a body paragraph behind the line feed, so that
    // entry is set back to FrameBody. Both types must be in place before normalize(), which would
    // turn a speaker line without a message into a FrameBody.
    insertChar(start, '\n');
    m_entries[start + 1].reset(EParagraphType::FrameBody);
    m_entries[start].reset(EParagraphType::SpeakerLine);
    normalize();
    return start;
}

void CFormattedTextValue::toggleStyle(uint32_t from, uint32_t to, ETextStyle bit)
{
    uint32_t textLength = length();
    uint32_t end = std::min(to, textLength);
    if (from >= textLength || end <= from)
        return;
    if (end < textLength && m_text[end] == '\n')
        ++end;
    ensureFirstEntry();
    size_t holder = m_entries.floor(from);
    // The style is taken away if the styled entries in the range have it throughout; a single one
    // without it means the style is added to the whole range.
    bool clear = true;
    for (size_t index = holder; index < m_entries.size() && m_entries.keyAt(index) < end; ++index)
        if (m_entries.at(index).isStyled() && !m_entries.at(index).hasStyle(bit))
            clear = false;
    // The style that the text behind the range keeps.
    size_t endHolder = m_entries.floor(end);
    bool restoreAtEnd =
        end < textLength && m_entries.keyAt(endHolder) != end && m_entries.at(endHolder).isStyled();
    // Read before the records change, since the entry that holds the end may be the one restyled
    // below. Making "bc" in "abcd" bold sets a bold run at 1 and a plain run at 3, whose style
    // comes from the entry at 0.
    ETextStyle endStyle = m_entries.at(endHolder).m_style;
    EParagraphType endType = m_entries.at(endHolder).m_type;

    CParagraphRecord& first = m_entries.at(holder);
    ETextStyle style = first.isStyled() ? withStyle(first.m_style, bit, !clear) : ETextStyle::None;
    // An entry that starts at from is changed in place. Otherwise a run is started there, and the
    // text before it keeps its style.
    if (m_entries.keyAt(holder) == from)
        first.m_style = style;
    else
        m_entries.set(from, makeRun(first.m_type, style));
    for (size_t index = m_entries.upperBound(from); index < m_entries.size() && m_entries.keyAt(index) < end;
         ++index)
    {
        CParagraphRecord& record = m_entries.at(index);
        if (record.isStyled())
            record.m_style = withStyle(record.m_style, bit, !clear);
    }
    if (restoreAtEnd)
        m_entries.set(end, makeRun(endType, endStyle));
    // Removes runs the change has made redundant, such as one whose style now equals that of the
    // text before it.
    normalize();
}

void CFormattedTextValue::adjustColspan(uint32_t position, int32_t delta)
{
    CParagraphRecord* record = m_entries.get(paragraphStart(position, true));
    if (!record || !isTableCell(record->m_type))
        return;
    // Added in 64 bits, so a large delta cannot overflow before the result is brought into 1 to
    // kMaxColspan.
    int64_t colspan = int64_t(record->m_colspan) + delta;
    record->m_colspan = int32_t(std::clamp<int64_t>(colspan, 1, kMaxColspan));
}

void CFormattedTextValue::setLinkPublic(bool isPublic, uint32_t position)
{
    // The links that really change are collected first, so a call without effect neither marks the
    // node nor notifies. With kNoPosition as the position, every link of the text qualifies.
    std::vector<uint32_t> keys;
    for (const auto& entry : m_entries)
    {
        const CParagraphRecord& record = entry.record;
        if (entry.key > length() || record.m_run || record.m_type != EParagraphType::Link ||
            record.m_public == isPublic)
            continue;
        if (position == kNoPosition || entry.key == position)
            keys.push_back(entry.key);
    }
    // Asked before the first record is touched: if it returns false, the links stay as they are.
    if (keys.empty() || !markBeforeStore())
        return;
    // Copies of the records, because this value and its entries may be gone once sharing has
    // begun.
    std::vector<std::string> records;
    for (uint32_t key : keys)
    {
        CParagraphRecord* record = m_entries.get(key);
        record->m_public = isPublic;
        records.push_back(record->m_linkRecord);
    }
    CDataBaseNode* node = getNode();
    if (!node)
        return;
    // Sharing runs handlers that may replace this value; the node stays while they run.
    CNodeBusy busy(node);
    for (const std::string& record : records)
    {
        if (node->isDead())
            return;
        shareLinkedNode(isPublic, node, record);
    }
    // Compares the pointer before using a member: if a handler has replaced the value, this object
    // must not be touched again, and there is nothing to report for it.
    if (!node->isDead() && node->getValue() == this)
        notifyChanged(0, kNotifyDefault);
}
