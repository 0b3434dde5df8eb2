// The value of nodes that hold rich text (type 4, "formattedtext"): one 8-bit text whose paragraphs are
// separated by line feeds, the paragraph map that formats it, the editing operations the formatted text
// control calls, and the XML, plain text and "DATAR" forms.
#pragma once

#include "database/DataBaseValue.h"
#include "database/ParagraphMap.h"

#include <cstdint>
#include <string>

class CXmlTagWriter;

class CFormattedTextValue : public IDataBaseValue
{
public:
    // "None" for positions and keys.
    static constexpr uint32_t kNoPosition = 0xFFFFFFFFu;
    // Limits that keep text from a file or a peer within what layout and editing handle.
    static constexpr uint32_t kMaxTextLength = 4u << 20;
    static constexpr uint32_t kMaxPendingLength = 8u << 20; // XML of one chunked network update
    static constexpr int32_t kMaxIndent = 16;
    static constexpr int32_t kMaxColspan = 64; // also the largest column count of a table
    static constexpr int kMaxNesting = 32;     // element depth inside one value
    // Bytes of XML per "DATAR" message.
    static constexpr size_t kChunkSize = 4000;

    explicit CFormattedTextValue(CDataBaseNode* node) : IDataBaseValue(node) {}

    // --- IDataBaseValue ---
    IDataBaseValue* clone() const override;
    int getTypeId() const override { return kValueFormattedText; }
    const char* getTypeName() const override { return "formattedtext"; }
    // The records of the public links that name a window class.
    void collectLinkedPaths(std::set<std::string>& paths) const override;
    void writeXml(CXmlOutput& out, const std::string& name, int indent, CDataBaseExportInfo* exportInfo,
                  const CNodePathRemap* remap) const override;
    void readXml(CDataNode& element, CDataBaseImportInfo* import) override;
    // The XML body cut into chunks, one "DATAR" message each; nothing without a node or without entries.
    void sendToUser(CNetUser* user) const override;
    // One chunk: appended to the pending text, applied when it is the final one; a chunk larger than
    // kChunkSize is refused and drops what was pending. Safe on a value without a node.
    bool readNetMessage(CNetMessage& message) override;
    bool isAwaitingChunks() const override;
    void dropPendingChunks() override { m_pendingText.clear(); }

    // --- content ---
    const std::string& getText() const { return m_text; }
    const CParagraphMap& entries() const { return m_entries; }
    uint32_t length() const { return uint32_t(m_text.size()); }
    bool isEmpty() const { return m_text.empty(); }
    // Replaces text and entries as they are (undo); no normalisation, no marking.
    void restore(const std::string& text, const CParagraphMap& entries);
    // The record of the entry exactly at the key, or none: for callers that set a link's target.
    CParagraphRecord* entryAt(uint32_t key) { return m_entries.get(key); }
    // The target a link may name, by the rules of window references: a class name and a record path
    // within the node path limits, without control bytes.
    static bool isValidLinkTarget(const std::string& linkClass, const std::string& record);
    // Creates the entry at position 0 when missing.
    void ensureFirstEntry();
    const std::string& getPendingText() const { return m_pendingText; }

    // --- forms ---
    // The XML body (paragraph and inline tags, no root element) at tab depth 0; begins with a line feed.
    std::string toXmlString(const CNodePathRemap* remap) const;
    // Wraps and parses the text and replaces the whole value; marks the node modified, does not notify.
    // Text that does not parse leaves the value as it was.
    void setXmlString(const std::string& xml);
    // Replaces text and entries from the element's children.
    void setFromXml(CDataNode& element, CDataBaseImportInfo* import);
    void writeXmlBody(std::string& out, CXmlTagWriter& writer, const CNodePathRemap* remap) const;
    // Applies and clears the pending network text.
    void applyPendingText();
    std::string toPlainText() const;
    // Plain text of the range (the clipboard), appended to out.
    void writePlainTextRange(std::string& out, uint32_t from, uint32_t to) const;

    // --- lookups ---
    // The record that applies at the position: the entry with the largest key not above it, else a
    // default record. recordAt also gives that key (kNoPosition when there is none).
    const CParagraphRecord& paragraphAt(uint32_t position) const;
    const CParagraphRecord& recordAt(uint32_t position, uint32_t& key) const;
    // Key of the entry that applies at the position (only paragraph entries when asked); 0 when there is
    // none or the position lies beyond the text.
    uint32_t paragraphStart(uint32_t position, bool paragraphsOnly) const;
    // First entry key above the position and not beyond the text, else kNoPosition.
    uint32_t nextEntryStart(uint32_t position, bool paragraphsOnly) const;
    // Last entry key below the start of the entry that applies at the position; kNoPosition when that
    // start is 0.
    uint32_t previousEntryStart(uint32_t position, bool paragraphsOnly) const;
    // The text from the position to the next line feed or the end.
    std::string lineTextFrom(uint32_t position) const;
    // The end of the segment of the entry at index: before the next paragraph's line feed, at the next
    // run, or the end of the text.
    uint32_t segmentEnd(size_t index) const;
    // 1 unless a row start sits exactly there; else the largest sum of colspans over the table's rows.
    int32_t tableColumnCount(uint32_t rowStart) const;

    // --- editing (none marks or notifies, except setXmlString and setLinkPublic) ---
    void insertChar(uint32_t position, char c);
    // Line breaks normalised, other control bytes become blanks. Returns the inserted length.
    uint32_t insertText(uint32_t position, const std::string& text);
    // A new paragraph of the type holding the text, before the position. Returns the inserted length,
    // the appended line feed included.
    uint32_t insertParagraph(uint32_t position, EParagraphType type, const std::string& text);
    bool deleteRange(uint32_t from, uint32_t to);
    bool joinParagraphs(uint32_t from, uint32_t to);
    bool joinWithNext(uint32_t position);
    bool setParagraphType(uint32_t position, EParagraphType type);
    // The start of the speaker line of the chat frame at the position, made when the frame has none.
    uint32_t ensureSpeakerLine(uint32_t position);
    void toggleStyle(uint32_t from, uint32_t to, ETextStyle bit);
    void adjustColspan(uint32_t position, int32_t delta);
    // All links (position kNoPosition) or the link entry at the position; marks, shares the targets and
    // notifies when anything changed.
    void setLinkPublic(bool isPublic, uint32_t position);
    void normalize();
    // Removes the entry at the key, joining its paragraph into the one before; at 0 resets the record.
    void eraseEntry(uint32_t key);

private:
    // Where the XML reader stands while it rebuilds the value.
    struct SXmlReadState
    {
        uint32_t position = 0; // where the current paragraph or style run began
        EParagraphType type = EParagraphType::Body;
        ETextStyle style = ETextStyle::None;
        bool rowStart = false; // a row has begun and its first cell element is still to come
        CDataBaseImportInfo* import = nullptr;
        int depth = 0;
        bool full = false;    // the text reached its limit: the rest is skipped
        bool tooDeep = false; // logged once
    };
    void readXmlChildren(CDataNode& element, SXmlReadState& state);
    void readXmlElement(CDataNode& element, SXmlReadState& state);
    void startParagraph(SXmlReadState& state, EParagraphType type);
    void beginStyle(SXmlReadState& state, ETextStyle bit);
    void appendText(SXmlReadState& state, const char* text);
    bool appendRaw(SXmlReadState& state, const std::string& text);
    void readLinkAttributes(CDataNode& element, SXmlReadState& state);
    void writeOpeningTags(CXmlTagWriter& writer, size_t index, const CNodePathRemap* remap) const;
    void writeClosingTags(CXmlTagWriter& writer, size_t index) const;
    // Plain text of [from, end); a following entry counts as a next one when its key is below nextLimit.
    void appendPlainText(std::string& out, uint32_t from, uint32_t end, uint32_t nextLimit) const;

    // Moves the entries behind an insertion of count characters at the position: those above it, and
    // the one at it when it is a run (a paragraph entry at the position stays).
    void shiftForInsert(uint32_t position, uint32_t count);

    std::string m_text;
    CParagraphMap m_entries;
    std::string m_pendingText;
};

// Registers the value class with the node database (setValueFactory).
void registerFormattedTextValue();
