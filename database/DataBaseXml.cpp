#include "database/DataBaseXml.h"
#include "base/Session.h"

#include "base/NodeName.h"
#include "base/Util.h"
#include "database/DataBaseExportNodeSet.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "database/ModuleImport.h"
#include "io/DataNode.h"
#include "io/XmlText.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"

#include <tinyxml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// --- output ---

CXmlOutput& CXmlOutput::operator<<(int32_t value)
{
    ensure(16);
    m_size = size_t(std::to_chars(m_data + m_size, m_data + m_size + 16, value).ptr - m_data);
    return *this;
}

void CXmlOutput::grow(size_t count)
{
    size_t capacity = std::max(m_capacity * 2, m_size + count + 256);
    char* data = static_cast<char*>(std::realloc(m_data, capacity));
    if (!data)
        throw std::bad_alloc();
    m_data = data;
    m_capacity = capacity;
}

void CXmlOutput::appendNumber(float value)
{
    ensure(kFloatTextSize);
    m_size = size_t(writeFloatText(m_data + m_size, value) - m_data);
}

namespace
{
// Bytes that escapeXml writes as character references (1), and, for string values, the line breaks and
// the backslash that escapeLineBreaks writes first (2).
struct SEscapeTable
{
    uint8_t kind[256];
    constexpr explicit SEscapeTable(bool lineBreaks) : kind()
    {
        for (int c = 0; c < 256; ++c)
            kind[c] = (c < 32 || c >= 128 || c == '"' || c == '&' || c == '<' || c == '>') ? 1 : 0;
        if (lineBreaks)
            kind['\r'] = kind['\n'] = kind['\\'] = 2;
    }
};
constexpr SEscapeTable kEscapeXml(false);
constexpr SEscapeTable kEscapeString(true);

// The first byte from p on (before end) that the table marks; end when there is none. String values are
// most of a campaign file, so plain runs are skipped sixteen bytes at a time: taken as signed, a byte
// below 32 or of 128 or more is less than 32, and the few marked printable characters are compared.
const unsigned char* findMarkedByte(const unsigned char* p, const unsigned char* end, const uint8_t* table,
                                    bool lineBreaks)
{
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(32);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i backslash = _mm_set1_epi8(lineBreaks ? '\\' : '"');
    while (end - p >= 16)
    {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i marked = _mm_or_si128(
            _mm_or_si128(_mm_cmplt_epi8(bytes, below), _mm_cmpeq_epi8(bytes, quote)),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, backslash)),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, lt), _mm_cmpeq_epi8(bytes, gt))));
        if (int mask = _mm_movemask_epi8(marked))
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#else
    (void)lineBreaks;
#endif
    while (p != end && !table[*p])
        ++p;
    return p;
}
} // namespace

void CXmlOutput::appendEscapedText(std::string_view text, bool lineBreaks)
{
    const uint8_t* table = lineBreaks ? kEscapeString.kind : kEscapeXml.kind;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (true)
    {
        const unsigned char* q = findMarkedByte(p, end, table, lineBreaks);
        append(reinterpret_cast<const char*>(p), size_t(q - p));
        if (q == end)
            break;
        unsigned char c = *q;
        p = q + 1;
        if (table[c] == 2)
        {
            char pair[2] = {'\\', c == '\r' ? 'r' : c == '\n' ? 'n' : '\\'};
            append(pair, 2);
            continue;
        }
        char buffer[8] = {'&', '#'};
        auto result = std::to_chars(buffer + 2, buffer + sizeof buffer, unsigned(c));
        *result.ptr++ = ';';
        append(buffer, size_t(result.ptr - buffer));
    }
    if (m_file && m_size >= kFlushSize)
        flush();
}

void CXmlOutput::appendStringValue(std::string_view text)
{
    if (isCDataStringValue(text))
        *this << "<![CDATA[" << text << "]]>";
    else
        appendEscapedText(text, true);
}

bool CXmlOutput::flush()
{
    if (m_file && !m_failed && m_size && fwrite(m_data, 1, m_size, m_file) != m_size)
        m_failed = true;
    if (m_file)
    {
        m_flushed += m_size;
        m_size = 0;
    }
    return !m_failed;
}

std::string makeIndent(int count)
{
    return std::string(count > 0 ? size_t(count) : 0, '\t');
}

int valueTypeFromXmlName(const char* name)
{
    static const struct
    {
        const char* name;
        int type;
    } kNames[] = {
        {"number", kValueNumber},
        {"string", kValueString},
        {"formattedtext", kValueFormattedText},
        {"image", kValueImage},
        {"dice", kValueDice},
        {"token", kValueToken},
        {"windowreference", kValueWindowReference},
        {"intvalue", kValueNumber},
        {"numbervalue", kValueNumber},
        {"stringvalue", kValueString},
        {"node", kValueNone},
        {"deleted", kXmlTypeDeleted},
    };
    if (!name)
        return kXmlTypeUnknown;
    for (const auto& entry : kNames)
        if (std::strcmp(name, entry.name) == 0)
            return entry.type;
    return kXmlTypeUnknown;
}

// --- writers ---

namespace
{
// Node names are element names already (they were made so when the nodes were created); only a name that
// came in some other way needs the mapping (and its copy).
struct SElementName
{
    explicit SElementName(const std::string& name)
        : m_converted(isNodeName(name) ? std::string() : makeNodeName(name)),
          m_name(m_converted.empty() ? name : m_converted)
    {
    }
    std::string m_converted;
    const std::string& m_name;
};

void writeGroupOpen(CXmlOutput& out, const CDataBaseNode* node, const std::string& category, int level)
{
    out.appendIndent(level);
    out << "<category name=\"";
    out.appendEscaped(category);
    if (const SChildCategoryEntry* entry = node->findChildCategory(category))
        out << "\" baseicon=\"" << entry->base << "\" decalicon=\"" << entry->decal << "\">\n";
    else
        out << "\">\n";
}

// The children of a node as the file form groups them: the uncategorised ones first, then each category
// in byte-wise name order, children in name order inside each group. One pass over the children: the
// uncategorised ones are written as they come, the others afterwards. Children the writer leaves out
// (skip) are left out before grouping, so that no category is opened for nothing.
template <typename Skip, typename WriteChild>
void writeGrouped(CXmlOutput& out, const CDataBaseNode* node, int level, Skip skip, WriteChild writeChild)
{
    std::vector<std::pair<const std::string*, const CDataBaseNode*>> categorised;
    const std::vector<CDataBaseNode*>& children = node->children();
    const size_t count = children.size();
    for (size_t i = 0; i < count; ++i)
    {
        // Nodes and their values lie all over the heap: fetch them a few children ahead, the value once
        // its node has arrived, so that writing is not one cache miss after another.
        if (i + 8 < count)
            __builtin_prefetch(children[i + 8]);
        if (i + 4 < count)
            __builtin_prefetch(children[i + 4]->getValue());
        const CDataBaseNode* child = children[i];
        if (skip(child))
            continue;
        const std::string* category = child->findCategory();
        if (!category || category->empty())
            writeChild(child, level);
        else
            categorised.emplace_back(category, child);
    }
    if (categorised.empty())
        return;
    std::stable_sort(categorised.begin(), categorised.end(),
                     [](const auto& a, const auto& b) { return *a.first < *b.first; });
    for (size_t i = 0; i < categorised.size();)
    {
        const std::string& category = *categorised[i].first;
        writeGroupOpen(out, node, category, level);
        for (; i < categorised.size() && *categorised[i].first == category; ++i)
            writeChild(categorised[i].second, level + 1);
        out.appendIndent(level);
        out << "</category>\n";
    }
}
} // namespace

void CDataBaseNode::writeXml(CXmlOutput& out, const std::string& name, int level, bool changesOnly) const
{
    if (changesOnly && m_intact)
        return;
    SElementName element(name);
    if (m_value)
    {
        m_value->writeXml(out, element.m_name, level, nullptr, nullptr);
        return;
    }
    out.appendIndent(level);
    out << '<' << element.m_name << ">\n";

    if (!m_public)
    {
        for (const CNetUser* holder : getHolders())
        {
            out.appendIndent(level + 1);
            out << "<holder name=\"";
            out.appendEscaped(holder->getName());
            out << (holder == m_owner ? "\" owner=\"true\" />\n" : "\" />\n");
        }
    }
    else
    {
        out.appendIndent(level + 1);
        out << "<public />\n";
        if (m_owner)
        {
            out.appendIndent(level + 1);
            out << "<holder name=\"";
            out.appendEscaped(m_owner->getName());
            out << "\" owner=\"true\" />\n";
        }
    }
    if (changesOnly)
    {
        for (const CDataBaseNode* removed : getRemovedChildren())
        {
            out.appendIndent(level + 1);
            out << '<' << SElementName(removed->getName()).m_name << " type=\"deleted\" />\n";
        }
    }
    writeCategorizedChildren(out, this, level + 1, changesOnly);
    out.appendIndent(level);
    out << "</" << element.m_name << ">\n";
}

void writeCategorizedChildren(CXmlOutput& out, const CDataBaseNode* node, int level, bool changesOnly)
{
    if (!node || (changesOnly && node->isIntact()))
        return;
    writeGrouped(
        out, node, level,
        [changesOnly](const CDataBaseNode* child) { return changesOnly && child->isIntact(); },
        [&](const CDataBaseNode* child, int childLevel)
        { child->writeXml(out, child->getName(), childLevel, changesOnly); });
}

void CDataBaseNode::exportXml(CXmlOutput& out, int level, const CDataBaseExportNodeSet* nodeSet,
                              CDataBaseExportInfo* exportInfo, const std::string& name,
                              const CNodePathRemap* remap) const
{
    if (m_moduleFlags)
        return;
    std::string elementName;
    if (m_parent)
        elementName = makeNodeName(name.empty() ? m_name : name);
    if (m_value)
    {
        m_value->writeXml(out, elementName, level, exportInfo, remap);
        return;
    }
    if (!elementName.empty())
    {
        out.appendIndent(level);
        out << '<' << elementName << ">\n";
    }
    int inner = elementName.empty() ? level : level + 1;
    // The children are exported without the entry: the values that an entry creates belong at the
    // entry's own element only, not inside every node of the subtree it imports.
    writeCategorizedExport(out, this, inner, nullptr, exportInfo, remap);
    if (nodeSet)
        nodeSet->writeCreatedValues(out, inner);
    if (!elementName.empty())
    {
        out.appendIndent(level);
        out << "</" << elementName << ">\n";
    }
}

void writeCategorizedExport(CXmlOutput& out, const CDataBaseNode* node, int level,
                            const CDataBaseExportNodeSet* nodeSet, CDataBaseExportInfo* exportInfo,
                            const CNodePathRemap* remap)
{
    if (!node)
        return;
    static const std::string kNoName;
    // Module data are not exported (exportXml leaves them out).
    writeGrouped(
        out, node, level, [](const CDataBaseNode* child) { return child->getModuleFlags() != 0; },
        [&](const CDataBaseNode* child, int childLevel)
        { child->exportXml(out, childLevel, nodeSet, exportInfo, kNoName, remap); });
}

// --- readers ---

namespace
{
bool readNodeElements(const TiXmlElement* element, CDataBaseNode* parent, CDataBaseImportInfo* import,
                      const std::string* category);
bool readOverrideElements(const TiXmlElement* element, CDataBaseNode* parent, CDataBaseImportInfo* import,
                          const std::string* category);

int32_t readIconAttribute(const TiXmlElement* element, const char* name)
{
    const char* text = element->Attribute(name);
    return text ? int32_t(std::strtol(text, nullptr, 10)) : 0;
}

SChildCategoryEntry readCategoryEntry(const TiXmlElement* element, const char* name,
                                      const CDataBaseImportInfo* import)
{
    SChildCategoryEntry entry;
    entry.name = name;
    if (import && entry.name.empty())
        entry.name = import->getModuleName();
    entry.base = readIconAttribute(element, "baseicon");
    entry.decal = readIconAttribute(element, "decalicon");
    return entry;
}

const std::string& moduleNameOf(const CDataBaseImportInfo* import)
{
    static const std::string kEmpty;
    return import ? import->getModuleName() : kEmpty;
}

uint32_t moduleFlagsOf(const CDataBaseImportInfo* import)
{
    return import ? import->getSourceBit() : 0;
}

void readPublicMarker(CDataBaseNode* parent)
{
    if (gSession.getRulesetVersion() >= 3000)
        parent->setPublic(true, EAccessFlags::NoSend | EAccessFlags::Silent);
}

void readHolderLine(const TiXmlElement* element, CDataBaseNode* parent, const char* name)
{
    // A file says who held a record, not who gave it: the names the game master gave are the campaign
    // users list's.
    CNetUser::CNoGiveScope readBack;
    const char* owner = element->Attribute("owner");
    parent->addHolder(
        name, (owner && std::strcmp(owner, "true") == 0 ? EAccessFlags::MakeOwner : EAccessFlags::None) |
                  EAccessFlags::NoSend | EAccessFlags::Silent);
}

bool readNodeElements(const TiXmlElement* element, CDataBaseNode* parent, CDataBaseImportInfo* import,
                      const std::string* category)
{
    if (!element || !parent)
        return false;
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
    {
        const std::string& name = child->ValueStr();
        if (name.empty())
            continue;
        const char* typeName = child->Attribute("type");
        if (typeName)
        {
            int type = valueTypeFromXmlName(typeName);
            if (type > 0)
            {
                CDataNode view(const_cast<TiXmlElement*>(child));
                parent->createChildFromXml(view, type, import);
                continue;
            }
            if (type != kValueNone)
                continue;
        }
        else if (name == "public")
        {
            // The host alone says who sees a node it sent.
            if (!import || !import->isHostSent(parent))
                readPublicMarker(parent);
            continue;
        }
        else if (name == "holder" || name == "category")
        {
            if (const char* attribute = child->Attribute("name"))
            {
                if (name == "holder")
                {
                    if (!import || !import->isHostSent(parent))
                        readHolderLine(child, parent, attribute);
                }
                else
                {
                    SChildCategoryEntry entry = readCategoryEntry(child, attribute, import);
                    parent->addChildCategory(entry, kNotifyInternal);
                    readNodeElements(child, parent, import, &entry.name);
                }
                continue;
            }
        }

        // A node without a value.
        // An existing child is returned as it is (its category kept); with import information it gains
        // the file's module flag either way.
        const std::string& nodeCategory = category ? *category : moduleNameOf(import);
        CDataBaseNode* node =
            parent->createChildNode(name, kValueNone, nodeCategory, moduleFlagsOf(import), kNotifyInternal);
        if (!node)
            continue;
        if (import)
            node->setModuleFlags(node->getModuleFlags() | moduleFlagsOf(import));
        if (child->Attribute("static"))
            node->setStatic(true);
        readNodeElements(child, node, import, nullptr);
    }
    return true;
}

bool readOverrideElements(const TiXmlElement* element, CDataBaseNode* parent, CDataBaseImportInfo* import,
                          const std::string* category)
{
    if (!element || !parent)
        return false;
    // Unlike a plain load, applying changes marks module data as changed, and handlers of the integrity
    // events (and of a hidden node's deletion) may delete the nodes being read into.
    CNodeBusy parentBusy(parent);
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
    {
        if (parent->isDead())
            return false;
        const std::string& name = child->ValueStr();
        if (name.empty())
            continue;
        const char* typeName = child->Attribute("type");
        int type = typeName ? valueTypeFromXmlName(typeName) : kValueNone;
        if (!typeName && name == "public")
        {
            readPublicMarker(parent);
            continue;
        }
        const char* nameAttribute = typeName ? nullptr : child->Attribute("name");
        if (nameAttribute && name == "holder")
        {
            readHolderLine(child, parent, nameAttribute);
            continue;
        }
        if (nameAttribute && name == "category")
        {
            if (parent->isStatic())
            {
                readOverrideElements(child, parent, import, nullptr);
            }
            else
            {
                SChildCategoryEntry entry = readCategoryEntry(child, nameAttribute, import);
                parent->addChildCategory(entry, kNotifyInternal);
                readOverrideElements(child, parent, import, &entry.name);
            }
            continue;
        }
        if (typeName && type != kValueNone)
        {
            if (parent->isStatic())
                return false;
            if (type == kXmlTypeDeleted)
            {
                if (CDataBaseNode* existing = parent->findChild(name))
                    existing->remove(ERemoveFlags::None, kNotifyInternal);
            }
            else if (type > 0)
            {
                CDataNode view(const_cast<TiXmlElement*>(child));
                parent->overrideChildFromXml(view, type, import);
            }
            continue;
        }

        // A node element.
        CDataBaseNode* node = parent->findChild(name);
        if (parent->isStatic())
        {
            if (node)
                readOverrideElements(child, node, import, nullptr);
            continue;
        }
        const std::string& nodeCategory = category ? *category : moduleNameOf(import);
        bool created = !node;
        if (created)
        {
            // A node the module's own data lack was added in an earlier session: created without the
            // import's flags it takes its parent's and stays added, so that the next save writes it again
            // and a revert removes it.
            node = parent->createChildNode(name, kValueNone, nodeCategory,
                                           parent->getModuleFlags() ? 0 : moduleFlagsOf(import),
                                           kNotifyInternal);
            if (!node)
                continue;
        }
        CNodeBusy nodeBusy(node);
        if (created)
            parent->updateIntegrity(kNotifyDefault);
        else
            node->setCategory(nodeCategory, 0);
        if (node->isDead())
            continue;
        readOverrideElements(child, node, import, nullptr);
        if (!node->isDead())
            node->syncChildCategories();
    }
    return true;
}
} // namespace

bool readNodeXml(CDataNode* element, CDataBaseNode* parent, CDataBaseImportInfo* import,
                 const std::string* category)
{
    return element && readNodeElements(element->getElement(), parent, import, category);
}

bool readOverrideXml(CDataNode* element, CDataBaseNode* parent, CDataBaseImportInfo* import,
                     const std::string* category)
{
    return element && readOverrideElements(element->getElement(), parent, import, category);
}

void CDataBaseNode::createChildFromXml(CDataNode& element, int type, CDataBaseImportInfo* import)
{
    const char* name = element.getName();
    if (!name)
        return;
    uint32_t flags = moduleFlagsOf(import);
    if (flags && CNetManager::isClient())
    {
        if (CDataBaseNode* existing = findChild(name))
        {
            existing->m_moduleFlags |= flags;
            // What the host sent stays as it sent it: the player's own copy of the module never shows
            // what the host changed or hid.
            if (import && import->isHostSent(existing))
                return;
        }
    }
    static const std::string kNoCategory;
    CDataBaseNode* child = createChildNode(name, type, kNoCategory, flags, kNotifyInternal);
    if (child && child->m_value && child->getValueType() == type)
        child->m_value->readXml(element, import);
}

void CDataBaseNode::overrideChildFromXml(CDataNode& element, int type, CDataBaseImportInfo* import)
{
    const char* name = element.getName();
    if (!name)
        return;
    overrideChild(name, type, moduleFlagsOf(import),
                  [&](IDataBaseValue& value) { value.readXml(element, import); });
}

void readRootElement(CDataNode* element, int32_t& version, int32_t& release,
                     std::map<std::string, int32_t>& releases, std::string& releaseText)
{
    version = 3003;
    release = 0;
    releases.clear();
    releaseText.clear();
    const char* name = element ? element->getName() : nullptr;
    if (!name || std::strcmp(name, "root") != 0)
        return;
    if (const char* text = element->getAttribute("version"))
        version = parseVersion(text);
    if (const char* text = element->getAttribute("release"))
        readReleaseText(text, release, releases, releaseText);
}

void readReleaseText(const std::string& text, int32_t& release, std::map<std::string, int32_t>& releases,
                     std::string& releaseText)
{
    release = 0;
    releases.clear();
    releaseText = text;
    std::vector<std::string> pieces = splitString(releaseText, "|", nullptr);
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        if (i == 0)
        {
            release = parseVersion(pieces[0].c_str());
            releases[gSession.getRulesetName()] = release;
            continue;
        }
        size_t colon = pieces[i].find(':');
        if (colon != std::string::npos && colon > 0)
            releases[pieces[i].substr(0, colon)] = parseVersion(pieces[i].c_str() + colon + 1);
    }
}

// --- number and string values ---

void CNumberValue::writeXml(CXmlOutput& out, const std::string& name, int indent, CDataBaseExportInfo*,
                            const CNodePathRemap*) const
{
    out.appendIndent(indent);
    out << '<' << name << " type=\"number\">";
    out.appendNumber(m_value);
    out << "</" << name << ">\n";
}

void CNumberValue::readXml(CDataNode& element, CDataBaseImportInfo*)
{
    const char* text = element.getText();
    if (text)
        setValue(float(std::strtod(text, nullptr)), false);
}

void CStringValue::writeXml(CXmlOutput& out, const std::string& name, int indent, CDataBaseExportInfo*,
                            const CNodePathRemap*) const
{
    if (m_value.empty())
        return;
    out.appendIndent(indent);
    out << '<' << name << " type=\"string\">";
    out.appendStringValue(m_value);
    out << "</" << name << ">\n";
}

void CStringValue::readXml(CDataNode& element, CDataBaseImportInfo*)
{
    const char* text = element.getText();
    if (!text)
        text = "";
    // Only a text with a backslash or a control byte is changed by the unescaping. Stored as setValue
    // without marking would store it, without a second copy.
    const char* end = text;
    bool plain = true;
    for (; *end; ++end)
        plain = plain && static_cast<unsigned char>(*end) >= 32 && *end != '\\';
    if (!plain)
    {
        std::string unescaped = unescapeLineBreaks(text);
        setValue(unescaped, true);
        return;
    }
    std::string_view view(text, size_t(end - text));
    if (m_value != view)
        m_value.assign(view);
}

// --- version records ---

void readDatabaseVersionInfo(CDataNode* root, const std::string& moduleName)
{
    SDataBaseVersionRecord record;
    readRootElement(root, record.version, record.rulesetRelease, record.releases, record.releaseText);
    if (moduleName.empty())
    {
        gCampaignVersion = std::move(record);
        return;
    }
    // A module's record keeps the release text its file carried: without one the module has no ruleset
    // release of its own and reports the campaign's.
    gModuleVersions[moduleName] = std::move(record);
}

void resetCampaignVersion()
{
    SDataBaseVersionRecord record = currentFormatVersionRecord();
    // A file is written without a release attribute when no ruleset release is known.
    if (!gSession.getRulesetRelease().empty())
        readReleaseText(gSession.getRulesetRelease(), record.rulesetRelease, record.releases,
                        record.releaseText);
    gCampaignVersion = std::move(record);
}

void readRootVersionInfo(CDataNode* root, const std::string& text)
{
    SDataBaseVersionRecord record;
    readRootElement(root, record.version, record.rulesetRelease, record.releases, record.releaseText);
    if (text.empty() && gSession.getNetMode() == kNetModeLocal)
    {
        gCampaignVersion = std::move(record);
        return;
    }
    record.releaseText.clear();
    gImportVersion = std::move(record);
}
