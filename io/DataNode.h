// The read-mostly view of a parsed XML document: every loader reads rulesets, modules, campaign and
// settings files through a tree of CDataNode objects built by parseXmlText.
#pragma once

#include "base/Flags.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

class CDataNode;
using CDataNodePtr = std::shared_ptr<CDataNode>;

// What a node holds (getContentKind).
enum EDataNodeContent
{
    kContentOther = 0,
    kContentElements = 1,
    kContentText = 2,
    kContentEmpty = 3,
};

class CDataNode
{
public:
    explicit CDataNode(TiXmlNode* xmlNode);
    virtual ~CDataNode();
    CDataNode(const CDataNode&) = delete;
    CDataNode& operator=(const CDataNode&) = delete;

    // Builds the child nodes recursively; false when this node is not an element.
    bool loadChildren();
    // A node over the same element with its children built: database readers hand over elements whose
    // children are not.
    CDataNodePtr indexedView() const;

    const char* getName() const;
    const char* getText() const;
    const char* getAttribute(const char* name) const;
    const char* getTextOrAttribute(const char* name) const;

    // First child element of that name; nextNamedChild then walks the others of that name.
    CDataNodePtr getChild(const char* name);
    CDataNodePtr nextNamedChild();
    // All children (elements and texts) in document order.
    CDataNodePtr firstChild();
    CDataNodePtr nextChild();

    const char* getChildText(const char* name) const;
    const char* getChildTextOrAttribute(const char* name) const;

    const char* getExtensionAttribute() const { return getAttribute("extension"); }
    const char* getRulesetAttribute() const { return getAttribute("ruleset"); }
    void setExtensionAttribute(const char* text);
    void setRulesetAttribute(const char* text);

    int getContentKind() const;

    TiXmlNode* getXmlNode() const { return m_xmlNode; }
    TiXmlElement* getElement() const;
    // The root keeps the document its nodes point into.
    void setDocument(std::shared_ptr<TiXmlDocument> document) { m_document = std::move(document); }

private:
    using NamedChildren = std::multimap<std::string, CDataNodePtr>;
    NamedChildren::const_iterator firstNamed(const char* name) const;

    TiXmlNode* m_xmlNode;
    std::shared_ptr<TiXmlDocument> m_document;
    NamedChildren m_childrenByName;
    NamedChildren::iterator m_namedCursor;
    NamedChildren::iterator m_namedEnd;
    std::vector<CDataNodePtr> m_children;
    size_t m_orderedCursor = 0;
};

// An owning copy of an element and everything below it, as a new root; null for a node that is no element.
CDataNodePtr cloneDataNode(const CDataNode& node);
// A new root element of that name holding copies of the given nodes (elements and texts), in order.
CDataNodePtr makeDataNodeElement(const char* name, const std::vector<CDataNodePtr>& children);

// The children of an element written as the program's own files write them: an element a line, indented by
// that many tabs and one more at each level, attributes and texts escaped with escapeXml, an element that
// holds one text with it on its line (comments are left out). What was written in that form comes back
// byte for byte, whatever a reader of it would have made of it.
std::string xmlTextOfChildren(const CDataNode& element, int indent);

// Deeper element nesting is refused as a parse error (the parser recurses once per level).
constexpr int kMaxXmlDepth = 1000;

// How parseXmlText reads a document; flags combine.
enum class EXmlParseFlags : unsigned
{
    None = 0,
    // Text keeps its white space as written; by default runs of it become one blank and the ends are
    // trimmed. (Text of white space alone is dropped either way.)
    KeepWhiteSpace = 1,
    // A parse error is handed back in errorText only, not logged.
    NoLog = 2,
};
template <> inline constexpr bool kIsFlagSet<EXmlParseFlags> = true;

// Parses a zero-terminated XML text (8-bit: character references become single bytes). Returns the tree
// of the document's root element, or null on a parse error, which is logged (and handed back in
// errorText when given) as "A XML parse error occurred processing file <fileName> - Error on line ...".
CDataNodePtr parseXmlText(const char* text, const std::string& fileName, std::string* errorText = nullptr,
                          EXmlParseFlags flags = EXmlParseFlags::None);
// The parse of database files, which the program writes and reads back: white space is kept, so that
// texts come back as they were written, and the root indexes none of its children, for readers that walk
// the elements themselves (database files run to tens of megabytes, and the index would double their
// cost).
CDataNodePtr parseXmlTextShallow(const char* text, const std::string& fileName,
                                 std::string* errorText = nullptr);
