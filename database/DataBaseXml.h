// The one XML form that every node database on disk shares (campaign "db.xml", module data and their
// override files, exported subtrees, character files): the writers that produce it from a node tree, the
// readers that build a node tree from it, and the version attributes of the root element.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

class CDataBaseExportInfo;
class CDataBaseExportNodeSet;
class CDataBaseImportInfo;
class CDataBaseNode;
class CDataNode;
class CNodePathRemap;

// The output the database writers append to: a text buffer that, given a file, is written out in large
// blocks. Campaign files reach tens of megabytes, so the writers format into it directly instead of
// going through a stream. A failed file write is remembered and ends all further output.
class CXmlOutput
{
public:
    CXmlOutput() = default;
    // Writes to the file (which the caller opened and closes) whenever the buffer grows large.
    explicit CXmlOutput(FILE* file) : m_file(file) { ensure(kFlushSize + 4096); }
    ~CXmlOutput() { std::free(m_data); }
    CXmlOutput(const CXmlOutput&) = delete;
    CXmlOutput& operator=(const CXmlOutput&) = delete;

    CXmlOutput& operator<<(std::string_view text)
    {
        append(text.data(), text.size());
        if (m_file && m_size >= kFlushSize)
            flush();
        return *this;
    }
    CXmlOutput& operator<<(char c)
    {
        ensure(1);
        m_data[m_size++] = c;
        return *this;
    }
    CXmlOutput& operator<<(int32_t value);
    // The number as the standard stream writes a float: six significant digits, the shorter of fixed
    // and exponent notation (0.1, 1.5, 100000, 1.23457e+06).
    void appendNumber(float value);
    // Level tab characters.
    void appendIndent(int level)
    {
        if (level <= 0)
            return;
        ensure(size_t(level));
        std::memset(m_data + m_size, '\t', size_t(level));
        m_size += size_t(level);
    }
    // The text through escapeXml, without building a second string.
    void appendEscaped(std::string_view text) { appendEscapedText(text, false); }
    // With lineBreaks, as escapeXml(escapeLineBreaks(text)).
    void appendEscapedText(std::string_view text, bool lineBreaks);
    // A string value's text, by the one rule its reader undoes: escaped with its line breaks, or a CDATA
    // section for white space alone (isCDataStringValue).
    void appendStringValue(std::string_view text);

    // Writes what is buffered to the file; false once any write failed.
    bool flush();
    bool failed() const { return m_failed; }
    // Bytes handed to the file so far plus those still buffered.
    uint64_t size() const { return m_flushed + m_size; }
    // Without a file: everything written so far.
    std::string text() const { return std::string(m_data ? m_data : "", m_size); }

private:
    static constexpr size_t kFlushSize = 1 << 20;

    void append(const char* bytes, size_t count)
    {
        if (count == 0)
            return;
        ensure(count);
        std::memcpy(m_data + m_size, bytes, count);
        m_size += count;
    }
    void ensure(size_t count)
    {
        if (m_size + count > m_capacity)
            grow(count);
    }
    void grow(size_t count);

    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    FILE* m_file = nullptr;
    uint64_t m_flushed = 0;
    bool m_failed = false;
};

// A text of count tab characters.
std::string makeIndent(int count);

// The value type of a "type" attribute, compared exactly: 1..8 for the value types and their aliases,
// 0 for "node", -1 for "deleted", -2 for anything else.
constexpr int kXmlTypeDeleted = -1;
constexpr int kXmlTypeUnknown = -2;
int valueTypeFromXmlName(const char* name);

// Groups the children of a node by category and writes them (uncategorised first, then the groups in
// byte-wise name order, declared categories with their icons).
void writeCategorizedChildren(CXmlOutput& out, const CDataBaseNode* node, int level, bool changesOnly);
// The same grouping for the subtree export form.
void writeCategorizedExport(CXmlOutput& out, const CDataBaseNode* node, int level,
                            const CDataBaseExportNodeSet* nodeSet, CDataBaseExportInfo* exportInfo,
                            const CNodePathRemap* remap);

// Reads the node elements below element into parent. False when either is missing.
bool readNodeXml(CDataNode* element, CDataBaseNode* parent, CDataBaseImportInfo* import,
                 const std::string* category);
// Merges the campaign's saved changes of a module's data. False when the reading was stopped below a
// static node.
bool readOverrideXml(CDataNode* element, CDataBaseNode* parent, CDataBaseImportInfo* import,
                     const std::string* category);

// The version attributes of a database file's root element.
void readRootElement(CDataNode* element, int32_t& version, int32_t& release,
                     std::map<std::string, int32_t>& releases, std::string& releaseText);
// A root's "release" text: the first piece is the session ruleset's release, each further "name:version"
// piece another ruleset's.
void readReleaseText(const std::string& text, int32_t& release, std::map<std::string, int32_t>& releases,
                     std::string& releaseText);

// The version attributes of a file's root into the version records: of the campaign (empty module name,
// release text included) or of the module.
void readDatabaseVersionInfo(CDataNode* root, const std::string& moduleName);
// The campaign's records as a database file written now carries them (version 3003 and the release text of
// the session's ruleset): what a campaign without a database file yet reports, as it will once it is saved
// and read again.
void resetCampaignVersion();
// For the character file reader: with an empty text in local mode into the campaign records, otherwise
// into the import records (without the release text).
void readRootVersionInfo(CDataNode* root, const std::string& text);
