// The outside forms of CFormattedTextValue: its XML body, its plain text and its "DATAR" chunks.
#include "database/FormattedTextValue.h"
#include "database/FormattedTextWire.h"

#include "base/Log.h"
#include "base/Util.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseReplication.h"
#include "database/DataBaseXml.h"
#include "database/FormattedTextHost.h"
#include "database/ModuleImport.h"
#include "database/NodePathRemap.h"
#include "database/XmlTagWriter.h"
#include "io/DataNode.h"
#include "io/XmlDepthScan.h"
#include "io/XmlText.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{
// Empty until an implementation is put in through formattedTextHostSeam(), so the link reader
// tests the pointer it gets from here before using it.
CSeam<IFormattedTextHost> gFormattedTextHost;

// The order of this table is the nesting order of the inline tags. A text that is bold and
// underlined opens b and then u. Closing needs just the number of tags, as closeTag() is given no
// name.
const struct
{
    ETextStyle bit;
    const char* tag;
} kInlineTags[] = {{ETextStyle::Bold, "b"}, {ETextStyle::Italic, "i"}, {ETextStyle::Underline, "u"}};

// Counts the inline tags that writeOpeningTags() opened for a style, so that writeClosingTags()
// closes the same number: Bold with Underline gives 2. Both sides go through kInlineTags, so a
// style added there is opened and closed alike.
int styleBitCount(ETextStyle style)
{
    int count = 0;
    for (const auto& tag : kInlineTags)
        count += hasFlag(style, tag.bit) ? 1 : 0;
    return count;
}

// An attribute that holds a whole number of 2 or more, clamped to the limit; 0 when it is absent or
// below 2. Anything that is not a number is logged.
int32_t readSpanAttribute(CDataNode& element, const char* name, int32_t limit)
{
    const char* text = element.getAttribute(name);
    if (!text)
        return 0;
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would
    // otherwise turn a good number into the limit.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    // No digits were consumed. Text after a number is tolerated: "3x" reads as 3.
    if (end == text)
    {
        logMessage(std::string("Formatted text: the ") + name + " \"" + text + "\" is not a number",
                   kLogDatabase, kLogWarning);
        return 0;
    }
    // Zero, one and negative numbers mean the same as a missing attribute. A number too far below
    // zero ends here as well, before ERANGE is looked at, so it is not taken for the limit.
    if (value < 2)
        return 0;
    if (value > limit || errno == ERANGE)
    {
        logMessage(std::string("Formatted text: the ") + name + " " + text + " is cut to " +
                       std::to_string(limit),
                   kLogDatabase, kLogWarning);
        return limit;
    }
    return int32_t(value);
}
} // namespace

CSeam<IFormattedTextHost>& formattedTextHostSeam()
{
    return gFormattedTextHost;
}

// --- XML writing ---

void CFormattedTextValue::writeOpeningTags(CXmlTagWriter& writer, size_t index,
                                           const CNodePathRemap* remap) const
{
    // Opens what the entry at index needs, judged by the entry before it. The tests here must
    // mirror those in writeClosingTags(), which looks at the entry after: a wrapper such as list
    // or table is opened by the first entry of a group and closed by the last.
    uint32_t key = m_entries.keyAt(index);
    const CParagraphRecord& entry = m_entries.at(index);
    const CParagraphRecord* previous = index > 0 ? &m_entries.at(index - 1) : nullptr;
    // A run of the previous entry's type goes on inside that entry's element, so no new row or
    // cell is opened for it.
    bool continuesRun = entry.m_run && previous && previous->m_type == entry.m_type;
    switch (entry.m_type)
    {
    case EParagraphType::Body:
        if (!entry.m_run)
            writer.openTag("p", true);
        break;
    // Headings and the two frame types return instead of breaking out of the switch, which skips
    // the inline tags at the end.
    case EParagraphType::Heading:
        writer.openTag("h", true);
        return;
    // The speaker's name and the message share one frame element. The frame opened here stays open
    // when a FrameBody follows, and that entry then opens none of its own.
    case EParagraphType::SpeakerLine:
        writer.openTag("frame", true);
        writer.openTag("frameid", false);
        return;
    case EParagraphType::FrameBody:
        if (!previous || previous->m_type != EParagraphType::SpeakerLine)
            writer.openTag("frame", true);
        return;
    case EParagraphType::ListItem:
        if (entry.m_run)
            break;
        // The wrapper is opened by the first item of a group. A run of the item before has the
        // same type, so an item ending in a styled run does not split the list.
        if (key == 0 || !previous || previous->m_type != EParagraphType::ListItem)
        {
            writer.openTag("list", true);
            writer.raiseDepth();
        }
        writer.openTag("li", true,
                       entry.m_indent >= 2 ? "indent=\"" + std::to_string(entry.m_indent) + "\""
                                           : std::string());
        break;
    case EParagraphType::Link:
    {
        if (entry.m_run)
            break;
        if (key == 0 || !previous || previous->m_type != EParagraphType::Link)
        {
            writer.openTag("linklist", true);
            writer.raiseDepth();
        }
        // Remapping works on a copy; the stored record keeps its path, as writing is const.
        std::string record = entry.m_linkRecord;
        if (remap)
            remap->remapPath(record, entry.m_linkRecord, getNode());
        std::string attributes =
            "class=\"" + escapeXml(entry.m_linkClass) + "\" recordname=\"" + escapeXml(record) + "\"";
        if (entry.m_public)
            attributes += " public=\"true\"";
        writer.openTag("link", true, attributes);
        break;
    }
    // The first cell of a row opens up to three levels: the table if no table cell came before,
    // the row, and then its own td through the fall-through. For a row with cells A and B the
    // result is table, tr, td A, td B, where B opens a td alone.
    case EParagraphType::RowStart:
        if (key == 0 || !previous || !isTableCell(previous->m_type))
        {
            writer.openTag("table", true);
            writer.raiseDepth();
        }
        if (!continuesRun)
        {
            writer.openTag("tr", true);
            writer.raiseDepth();
        }
        [[fallthrough]];
    case EParagraphType::Cell:
        if (!continuesRun)
            writer.openTag("td", true,
                           entry.m_colspan >= 2 ? "colspan=\"" + std::to_string(entry.m_colspan) + "\""
                                                : std::string());
        break;
    }
    // Reached by the types that can carry a style. A run reopens its complete style, not the
    // difference from the text before, because the tags of the previous entry were closed with
    // that entry.
    for (const auto& tag : kInlineTags)
        if (hasFlag(entry.m_style, tag.bit))
            writer.openTag(tag.tag, false);
}

// Closes in the reverse order of opening: inline tags, then the element, then the row or wrapper
// if the next entry does not continue it.
void CFormattedTextValue::writeClosingTags(CXmlTagWriter& writer, size_t index) const
{
    const CParagraphRecord& entry = m_entries.at(index);
    const CParagraphRecord* next = nullptr;
    // Entries beyond the end of the text are not written, so they must not keep an element open
    // either.
    if (index + 1 < m_entries.size() && m_entries.keyAt(index + 1) <= length())
        next = &m_entries.at(index + 1);
    // The next entry is styled text of the same paragraph, so the paragraph's element stays open
    // for it.
    bool nextRunOfType = next && next->m_run && next->m_type == entry.m_type;
    if (entry.isStyled())
        for (int i = styleBitCount(entry.m_style); i > 0; --i)
            writer.closeTag(false);
    switch (entry.m_type)
    {
    case EParagraphType::Body:
        if (!nextRunOfType)
            writer.closeTag(false);
        break;
    case EParagraphType::Heading:
    case EParagraphType::FrameBody:
        writer.closeTag(false);
        break;
    // The first close ends frameid. The frame itself is closed here if no message follows;
    // otherwise the FrameBody entry closes it.
    case EParagraphType::SpeakerLine:
        writer.closeTag(false);
        if (!next || next->m_type != EParagraphType::FrameBody)
            writer.closeTag(false);
        break;
    case EParagraphType::ListItem:
    case EParagraphType::Link:
        if (nextRunOfType)
            break;
        writer.closeTag(false);
        // The type of the next entry decides: another item keeps the wrapper open, whatever else
        // or the end of the text closes it.
        if (!next || next->m_type != entry.m_type)
        {
            writer.lowerDepth();
            writer.closeTag(true);
        }
        break;
    case EParagraphType::RowStart:
    case EParagraphType::Cell:
        if (nextRunOfType)
            break;
        writer.closeTag(false);
        // A following Cell stays in the row. Anything else ends the row, and unless it is a
        // RowStart, the table too. After the last cell of a table this closes td, tr and table in
        // turn.
        if (!next || next->m_type != EParagraphType::Cell)
        {
            writer.lowerDepth();
            writer.closeTag(true);
            if (!next || next->m_type != EParagraphType::RowStart)
            {
                writer.lowerDepth();
                writer.closeTag(true);
            }
        }
        break;
    }
}

// The text is appended to out directly between the writer's tags, so writer must have been built
// on the same string; otherwise tags and text would end up apart.
void CFormattedTextValue::writeXmlBody(std::string& out, CXmlTagWriter& writer,
                                       const CNodePathRemap* remap) const
{
    // Every operation leaves the value normalised, so the body is written as it stands.
    for (size_t index = 0; index < m_entries.size() && m_entries.keyAt(index) <= length(); ++index)
    {
        writeOpeningTags(writer, index, remap);
        uint32_t key = m_entries.keyAt(index);
        // segmentEnd() leaves out the line feed in front of the next paragraph. The paragraph
        // elements stand for it, and the reader puts it back.
        out += escapeXml(m_text.substr(key, segmentEnd(index) - key));
        writeClosingTags(writer, index);
    }
    writer.closeAll();
}

std::string CFormattedTextValue::toXmlString(const CNodePathRemap* remap) const
{
    std::string out;
    CXmlTagWriter writer(out, 0);
    writeXmlBody(out, writer, remap);
    return out;
}

// The body is built in a string first because the tag writer works on a string, not on a
// CXmlOutput. Its tags lie one level deeper than the element that encloses them.
void CFormattedTextValue::writeXml(CXmlOutput& out, const std::string& name, int indent,
                                   CDataBaseExportInfo* /*exportInfo*/, const CNodePathRemap* remap) const
{
    std::string body;
    CXmlTagWriter writer(body, indent + 1);
    writeXmlBody(body, writer, remap);
    out.appendIndent(indent);
    out << '<' << name << " type=\"formattedtext\">" << body << '\n';
    out.appendIndent(indent);
    out << "</" << name << ">\n";
}

// --- XML reading ---

bool CFormattedTextValue::appendRaw(SXmlReadState& state, const std::string& text)
{
    // Once the limit has been hit nothing more is taken, not even a shorter piece that would fit,
    // so the text ends at one place instead of having gaps.
    if (state.full)
        return false;
    // A piece is taken whole or not at all. Setting full also ends the loops in readXmlChildren()
    // on all levels.
    if (m_text.size() + text.size() > kMaxTextLength)
    {
        logMessage("Formatted text longer than " + std::to_string(kMaxTextLength) +
                       " characters: the rest is not read",
                   kLogDatabase, kLogWarning);
        state.full = true;
        return false;
    }
    m_text += text;
    return true;
}

void CFormattedTextValue::startParagraph(SXmlReadState& state, EParagraphType type)
{
    // The first body paragraph uses the entry at 0 as it is; a later one is set off by a line
    // feed. Reading p "A" and then h "B" gives the text "A\nB" with Body at 0 and Heading at 2.
    // Empty body paragraphs at the very start collapse into one, since neither condition holds for
    // them.
    if (state.type != EParagraphType::Body || !m_text.empty())
    {
        if (!appendRaw(state, "\n"))
            return;
        state.position = length();
    }
    m_entries[state.position].m_type = type;
    // Styles do not reach over a paragraph border. rowStart notes that the row's first entry
    // exists but has not yet been taken by a td.
    state.type = type;
    state.style = ETextStyle::None;
    state.rowStart = type == EParagraphType::RowStart;
}

// Adds a style at the current end of the text. With ETextStyle::None it adds nothing and instead
// starts a run in the style already in force, which appendText() uses after a closing tag.
void CFormattedTextValue::beginStyle(SXmlReadState& state, ETextStyle bit)
{
    if (!isStyledType(state.type))
        return;
    state.style = state.style | bit;
    // The entry has no text yet, so it can take the style itself. In a paragraph that begins in
    // bold, the paragraph's own record is bold and no run is made.
    if (state.position == length())
    {
        CParagraphRecord& entry = m_entries[state.position];
        entry.m_style = entry.m_style | bit;
        return;
    }
    // The blank replaces white space lost at the tag and belongs to the text before the run. For
    // "a" followed by a bold "c" the text becomes "a c" with a bold run at 2.
    if (!appendRaw(state, " "))
        return;
    state.position = length();
    CParagraphRecord& run = m_entries[state.position];
    run.reset(state.type);
    run.m_run = true;
    run.m_style = state.style;
}

void CFormattedTextValue::appendText(SXmlReadState& state, const char* text)
{
    if (!text || !*text || state.full)
        return;
    std::string piece = text;
    // Line feeds belong to the paragraph structure; inside text every control byte is a blank.
    for (char& c : piece)
        if (static_cast<unsigned char>(c) < 32)
            c = ' ';
    // There is text since the last entry, so this piece needs a blank before it. If a tag has
    // closed in between, the entry's style differs from the state's and a new run starts: after
    // "a", bold "c" and then "d", the text is "a c d" with a plain run at 4.
    if (length() > state.position)
    {
        const CParagraphRecord* entry = m_entries.get(state.position);
        ETextStyle entryStyle = entry ? entry->m_style : ETextStyle::None;
        if (isStyledType(state.type) && entryStyle != state.style)
            beginStyle(state, ETextStyle::None);
        else
            appendRaw(state, " ");
    }
    appendRaw(state, piece);
}

void CFormattedTextValue::readLinkAttributes(CDataNode& element, SXmlReadState& state)
{
    const char* linkClass = element.getAttribute("class");
    const char* linkRecord = element.getAttribute("recordname");
    CParagraphRecord& entry = m_entries[state.position];
    // A link needs both attributes for a target. With one missing, the paragraph stays a link
    // without a target and nothing is logged.
    if (linkClass && linkRecord)
    {
        std::string record = linkRecord;
        std::string source;
        IFormattedTextHost* host = formattedTextHostSeam().get();
        // A record starting with a dot is relative to the data source of its window class: with
        // the source "db", ".a.b" becomes "db.a.b". Without a host or a source it is kept as
        // written.
        if (!record.empty() && record[0] == '.' && host && host->windowClassSource(linkClass, source) &&
            !source.empty())
            record = source + record;
        CDataBaseImportInfo* import = state.import;
        // Records from a module import get the module's name, "db.a" becoming "db.a@mod" in the
        // module "mod". A record that already names a module keeps it, and a url is no node path.
        // This comes after the source is put in front, so the check below sees the final record.
        if (std::strcmp(linkClass, "url") != 0 && import && import->hasModuleSuffix() &&
            !import->getModuleName().empty() && record.find('@') == std::string::npos)
            record += "@" + import->getModuleName();
        if (isValidLinkTarget(linkClass, record))
        {
            entry.m_linkClass = linkClass;
            entry.m_linkRecord = record;
        }
        else
        {
            logMessage("Formatted text: a link's target is not a window class and record path; the link "
                       "keeps no target",
                       kLogDatabase, kLogWarning);
        }
    }
    const char* isPublic = element.getAttribute("public");
    if (isPublic && std::strcmp(isPublic, "true") == 0)
        entry.m_public = true;
}

void CFormattedTextValue::readXmlElement(CDataNode& element, SXmlReadState& state)
{
    // The limit bounds the recursion. An element past it is skipped with its text, while its
    // shallower siblings are still read; tooDeep keeps the log to one line per read.
    if (state.depth >= kMaxNesting)
    {
        if (!state.tooDeep)
            logMessage("Formatted text nested deeper than " + std::to_string(kMaxNesting) +
                           " elements: the deeper content is skipped",
                       kLogDatabase, kLogWarning);
        state.tooDeep = true;
        return;
    }
    const char* rawName = element.getName();
    // A name that matches no branch below creates no entry, but its children are read all the
    // same. The wrappers list, linklist and table pass through this way, and text in an unknown
    // element joins the current paragraph.
    std::string name = rawName ? rawName : "";
    ETextStyle bit = ETextStyle::None;
    if (name == "p")
        startParagraph(state, EParagraphType::Body);
    else if (name == "h")
        startParagraph(state, EParagraphType::Heading);
    else if (name == "frame")
        startParagraph(state, EParagraphType::FrameBody);
    else if (name == "frameid")
    {
        // The enclosing frame has already started a FrameBody; it is turned into the speaker line,
        // so no empty paragraph is left in front. A frame with the frameid "Ann" and the text "Hi"
        // gives "Ann\nHi", SpeakerLine at 0 and FrameBody at 4.
        if (state.type == EParagraphType::FrameBody)
        {
            m_entries[state.position].m_type = EParagraphType::SpeakerLine;
            state.type = EParagraphType::SpeakerLine;
        }
        else
        {
            startParagraph(state, EParagraphType::SpeakerLine);
        }
    }
    else if (name == "li")
    {
        startParagraph(state, EParagraphType::ListItem);
        if (int32_t indent = readSpanAttribute(element, "indent", kMaxIndent))
            m_entries[state.position].m_indent = indent;
    }
    else if (name == "link")
    {
        startParagraph(state, EParagraphType::Link);
        readLinkAttributes(element, state);
    }
    else if (name == "tr")
        startParagraph(state, EParagraphType::RowStart);
    else if (name == "td")
    {
        // The first td takes over the entry its tr made, later ones start a Cell, and a td outside
        // a row starts a row itself. A row of A and B reads as "A\nB" with RowStart at 0 and Cell
        // at 2.
        if (state.type == EParagraphType::RowStart && state.rowStart)
            state.rowStart = false;
        else if (isTableCell(state.type))
            startParagraph(state, EParagraphType::Cell);
        else
            startParagraph(state, EParagraphType::RowStart);
        // Also needed after the last branch, where startParagraph() has just set the flag: the
        // next td must become a second cell, not reuse this entry.
        state.rowStart = false;
        if (int32_t colspan = readSpanAttribute(element, "colspan", kMaxColspan))
            m_entries[state.position].m_colspan = colspan;
    }
    else if (name == "b")
        bit = ETextStyle::Bold;
    else if (name == "i")
        bit = ETextStyle::Italic;
    else if (name == "u")
        bit = ETextStyle::Underline;
    if (bit != ETextStyle::None)
        beginStyle(state, bit);

    ++state.depth;
    readXmlChildren(element, state);
    --state.depth;

    // What follows the name inside the frame is the message. Closing a style tag just changes the
    // state; the run for it starts when more text arrives, so a tag closed at the end of a
    // paragraph leaves no empty run.
    if (name == "frameid")
        startParagraph(state, EParagraphType::FrameBody);
    else if (bit != ETextStyle::None)
        state.style = withStyle(state.style, bit, false);
}

void CFormattedTextValue::readXmlChildren(CDataNode& element, SXmlReadState& state)
{
    for (CDataNodePtr child = element.firstChild(); child && !state.full; child = element.nextChild())
    {
        if (child->getElement())
            readXmlElement(*child, state);
        else
        {
            // The reader's blanks at style boundaries restore the spacing: the text's own white space is
            // folded as the default parse folds it, also where the file was parsed keeping it.
            appendText(state, condenseXmlWhiteSpace(child->getText()).c_str());
        }
    }
}

void CFormattedTextValue::setFromXml(CDataNode& element, CDataBaseImportInfo* import)
{
    // The old content goes before reading starts. Callers that may refuse their input, such as
    // setXmlString(), must do so before they come here.
    m_text.clear();
    m_entries.clear();
    SXmlReadState state;
    state.import = import;
    readXmlChildren(*element.indexedView(), state);
    // An empty last paragraph is dropped with its line feed. From "A\n" with entries at 0 and 2,
    // "A" with the entry at 0 remains. If the text was a lone line feed, no entry is left, which
    // is why the first one is ensured afterwards.
    if (!m_text.empty() && m_text.back() == '\n')
    {
        m_text.pop_back();
        m_entries.truncate(m_entries.lowerBound(length()));
    }
    ensureFirstEntry();
    normalize();
}

void CFormattedTextValue::readXml(CDataNode& element, CDataBaseImportInfo* import)
{
    setFromXml(element, import);
}

void CFormattedTextValue::setXmlString(const std::string& xml)
{
    // This and the two later refusals return before setFromXml(), so the value keeps its content
    // and the node is not marked as modified.
    if (xml.size() > kMaxPendingLength)
    {
        logMessage("Formatted text of " + std::to_string(xml.size()) + " bytes of XML is not read",
                   kLogDatabase, kLogWarning);
        return;
    }
    // The body can hold several elements side by side, which is no XML document by itself, so it
    // is wrapped in one root. The declared encoding makes the parser take a byte as one character.
    std::string document = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n";
    document += xml;
    document += "</root>";
    // The reader goes no deeper than kMaxNesting levels. The parse's cost grows with the square of the
    // depth, so a document nested far past that is refused before it is parsed.
    constexpr int kMaxDocumentDepth = 2 * kMaxNesting;
    if (scanXmlDepth(document.c_str(), kMaxDocumentDepth).tooDeep)
    {
        logMessage("Formatted text nested deeper than " + std::to_string(kMaxDocumentDepth) +
                       " elements is not read",
                   kLogDatabase, kLogWarning);
        return;
    }
    CDataNodePtr root = parseXmlText(document.c_str(), "");
    if (!root)
        return;
    setFromXml(*root, nullptr);
    markNodeModified();
}

// --- plain text ---

void CFormattedTextValue::appendPlainText(std::string& out, uint32_t from, uint32_t end,
                                          uint32_t nextLimit) const
{
    // Appends the text of [from, end) with line breaks and cell brackets in place of the paragraph
    // structure. An entry at or after nextLimit does not count as a successor, so no separator is
    // written towards it. A row of A and B followed by a paragraph X reads "[A] [B]\n\nX".
    size_t index = m_entries.floor(from);
    if (index == CParagraphMap::kNone)
    {
        // Text before any entry reads as a body paragraph.
        uint32_t stop = std::min(end, m_entries.empty() ? length() : m_entries.keyAt(0));
        out.append(m_text, from, stop - from);
        index = 0;
    }
    // When the range reaches the end of the text, an empty last paragraph, whose key equals
    // length(), is visited too. For "A\n" with entries at 0 and 2 the bound becomes 3 instead of
    // 2.
    for (; index < m_entries.size() && m_entries.keyAt(index) < end + (end == length() ? 1 : 0); ++index)
    {
        uint32_t key = m_entries.keyAt(index);
        if (key > length())
            break;
        const CParagraphRecord& entry = m_entries.at(index);
        const CParagraphRecord* next = nullptr;
        if (index + 1 < m_entries.size() && m_entries.keyAt(index + 1) < nextLimit &&
            m_entries.keyAt(index + 1) <= length())
            next = &m_entries.at(index + 1);
        if (isTableCell(entry.m_type) && !entry.m_run)
            out += '[';
        uint32_t start = std::max(key, from);
        uint32_t stop = std::min(segmentEnd(index), end);
        if (stop > start)
            out.append(m_text, start, stop - start);
        // The paragraph goes on in a run, so its separator or closing bracket waits for the last
        // of its entries.
        if (next && next->m_run)
            continue;
        switch (entry.m_type)
        {
        case EParagraphType::Body:
        case EParagraphType::Heading:
        case EParagraphType::FrameBody:
            if (next)
                out += '\n';
            break;
        case EParagraphType::SpeakerLine:
            out += '\n';
            break;
        case EParagraphType::ListItem:
        case EParagraphType::Link:
            if (next)
                out += next->m_type != entry.m_type ? "\n\n" : "\n";
            break;
        case EParagraphType::RowStart:
        case EParagraphType::Cell:
            out += ']';
            if (next)
                out += next->m_type == EParagraphType::Cell       ? " "
                       : next->m_type == EParagraphType::RowStart ? "\n"
                                                                  : "\n\n";
            break;
        }
    }
}

std::string CFormattedTextValue::toPlainText() const
{
    std::string out;
    // The limit of length() + 1 lets an empty last paragraph count as a successor, so the break in
    // front of it is kept.
    appendPlainText(out, 0, length(), length() + 1);
    return out;
}

void CFormattedTextValue::writePlainTextRange(std::string& out, uint32_t from, uint32_t to) const
{
    uint32_t end = std::min(to, length());
    // A range that stops just before a line feed takes it in. Selecting the "A" of "A\nB" yields
    // "A\n".
    if (end < length() && m_text[end] == '\n')
        ++end;
    if (from >= end)
        return;
    // A range inside one entry is its text alone.
    size_t next = m_entries.upperBound(from);
    if (next >= m_entries.size() || m_entries.keyAt(next) >= end)
    {
        out.append(m_text, from, end - from);
        return;
    }
    // With end as the limit too, the last paragraph touched gets no separator towards text outside
    // the range.
    appendPlainText(out, from, end, end);
}

// --- network form ---

void CFormattedTextValue::sendToUser(CNetUser* user) const
{
    CDataBaseNode* node = getNode();
    if (!node)
        return;
    std::string body = toXmlString(nullptr);
    if (body.empty())
        return;
    // Every chunk of one change carries its stamp, where the node's values carry one.
    const bool stamped = node->isValueSendStamped();
    const SChangeStamp stamp = stamped ? node->stampValueSend() : SChangeStamp{};
    // The last chunk is recognised by what remains, so a body that is an exact multiple of
    // kChunkSize needs no empty closing message. Two and a half chunks go out as three messages
    // with the flags 0, 0 and 1.
    for (size_t start = 0; start < body.size();)
    {
        size_t remaining = body.size() - start;
        bool final = remaining <= kChunkSize;
        size_t size = final ? remaining : kChunkSize;
        CNetMessage message("DATAR");
        node->writeNetHeader(message);
        // The flag comes before the text because readFormattedTextChunk() reads them in this
        // order.
        message.writeByte(final ? 1 : 0);
        message.writeString(body.substr(start, size));
        if (stamped)
            writeChangeStamp(message, stamp);
        CNetManager::send(message, user);
        start += size;
    }
}

// Both results are filled before the checks, so they mean something to the caller when true is
// returned. The message is tested once after both reads, which covers a failure in either.
bool readFormattedTextChunk(CNetMessage& message, uint8_t& final, std::string& chunk)
{
    final = message.readByte();
    chunk = message.readString();
    if (message.isBad())
        return false;
    if (chunk.size() > CFormattedTextValue::kChunkSize)
    {
        logMessage("Formatted text update in a chunk of " + std::to_string(chunk.size()) +
                       " bytes (at most " + std::to_string(CFormattedTextValue::kChunkSize) + "): dropped",
                   kLogNetwork, kLogWarning);
        return false;
    }
    return true;
}

bool CFormattedTextValue::readNetMessage(CNetMessage& message)
{
    uint8_t final = 0;
    std::string chunk;
    if (!readFormattedTextChunk(message, final, chunk))
    {
        // A broken sequence is not continued by its later chunks.
        m_pendingText.clear();
        return false;
    }
    // Checked before appending, so the collected text stays within the limit however many chunks
    // arrive. Going over it drops what was collected so far as well.
    if (m_pendingText.size() + chunk.size() > kMaxPendingLength)
    {
        logMessage("Formatted text update longer than " + std::to_string(kMaxPendingLength) +
                       " bytes: dropped",
                   kLogNetwork, kLogWarning);
        m_pendingText.clear();
        return false;
    }
    m_pendingText += chunk;
    if (final)
        applyPendingText();
    return true;
}

// The swap empties the buffer before the XML is read, so the next sequence starts afresh even when
// setXmlString() refuses this one.
void CFormattedTextValue::applyPendingText()
{
    std::string xml;
    xml.swap(m_pendingText);
    setXmlString(xml);
}

// True from the first chunk with text until the final one is applied or the sequence is dropped.
bool CFormattedTextValue::isAwaitingChunks() const
{
    return !m_pendingText.empty();
}
