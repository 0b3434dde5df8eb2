/*
 * Turns XML text into a tree of nodes that wrap TinyXML's own, and writes such a tree back as
 * text. Parsing checks the text before and after TinyXML reads it, then hands the document to the
 * root node, since the nodes hold plain pointers into it. Each node indexes its children twice, by
 * name and in document order, and has a separate cursor for each walk. Lookups by name and both
 * walks see only children that loadChildren() has indexed, while text, attributes and content kind
 * are read straight from the XML.
 */
#include "io/DataNode.h"

#include "base/Log.h"
#include "base/Util.h"
#include "io/XmlDepthScan.h"
#include "io/XmlText.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>

CDataNode::CDataNode(TiXmlNode* xmlNode)
    : m_xmlNode(xmlNode), m_namedCursor(m_childrenByName.end()), m_namedEnd(m_childrenByName.end())
{
}

CDataNode::~CDataNode()
{
    // Children point into the document: release them before it goes.
    m_childrenByName.clear();
    m_children.clear();
}

TiXmlElement* CDataNode::getElement() const
{
    return m_xmlNode ? m_xmlNode->ToElement() : nullptr;
}

// A second node over the same XML with its own index and cursors, so walking it leaves this node's
// walks alone. It is not given the document, which must outlive it.
CDataNodePtr CDataNode::indexedView() const
{
    auto view = std::make_shared<CDataNode>(m_xmlNode);
    view->loadChildren();
    return view;
}

// Run this once per node: nothing is cleared first, so a second call would list each child twice.
// It returns false for a node that is not an element.
bool CDataNode::loadChildren()
{
    TiXmlElement* element = getElement();
    if (!element)
        return false;
    for (TiXmlNode* child = element->FirstChild(); child; child = child->NextSibling())
    {
        if (child->ToElement())
        {
            auto node = std::make_shared<CDataNode>(child);
            // Both indexes share one node object. Entries of an equal name keep the order they
            // were added in, so a walk by name follows the document.
            m_childrenByName.emplace(child->ValueStr(), node);
            m_children.push_back(node);
            node->loadChildren();
        }
        else if (child->ToText())
        {
            auto node = std::make_shared<CDataNode>(child);
            // Text is filed under the empty name, which getChild() also looks up when given null.
            // Comments and other kinds of node are left out of both indexes.
            m_childrenByName.emplace(std::string(), node);
            m_children.push_back(node);
        }
    }
    m_namedCursor = m_namedEnd = m_childrenByName.end();
    return true;
}

const char* CDataNode::getName() const
{
    TiXmlElement* element = getElement();
    if (!element || element->ValueStr().empty())
        return nullptr;
    return element->Value();
}

const char* CDataNode::getText() const
{
    if (!m_xmlNode)
        return nullptr;
    // TinyXML gives an element's text only when its first child is text: "<a>1<b/></a>" gives "1",
    // "<a><b/>1</a>" gives null.
    if (TiXmlElement* element = m_xmlNode->ToElement())
        return element->GetText();
    if (TiXmlText* text = m_xmlNode->ToText())
        return text->Value();
    return nullptr;
}

const char* CDataNode::getAttribute(const char* name) const
{
    TiXmlElement* element = getElement();
    if (!element || !name)
        return nullptr;
    return element->Attribute(name);
}

const char* CDataNode::getTextOrAttribute(const char* name) const
{
    if (!m_xmlNode)
        return nullptr;
    if (TiXmlElement* element = m_xmlNode->ToElement())
    {
        // The element's own text wins over the attribute: asked for "v", "<a v="2">1</a>" gives
        // "1" and "<a v="2"/>" gives "2".
        if (const char* text = element->GetText())
            return text;
        return name ? element->Attribute(name) : nullptr;
    }
    return getText();
}

CDataNodePtr CDataNode::getChild(const char* name)
{
    auto range = m_childrenByName.equal_range(name ? name : "");
    // There is one named cursor per node, so a getChild() call inside a nextNamedChild() loop on
    // the same node replaces the walk in progress, even when it finds nothing.
    m_namedCursor = range.first;
    m_namedEnd = range.second;
    if (m_namedCursor == m_namedEnd)
        return nullptr;
    return m_namedCursor->second;
}

CDataNodePtr CDataNode::nextNamedChild()
{
    if (m_namedCursor == m_namedEnd)
        return nullptr;
    ++m_namedCursor;
    if (m_namedCursor == m_namedEnd)
        return nullptr;
    return m_namedCursor->second;
}

CDataNodePtr CDataNode::firstChild()
{
    m_orderedCursor = 0;
    return m_children.empty() ? nullptr : m_children[0];
}

CDataNodePtr CDataNode::nextChild()
{
    if (m_orderedCursor >= m_children.size())
        return nullptr;
    // With two children the cursor goes 0, 1, 2; at 2 the result is null and the check above keeps
    // it there until firstChild() starts again.
    ++m_orderedCursor;
    return m_orderedCursor < m_children.size() ? m_children[m_orderedCursor] : nullptr;
}

CDataNode::NamedChildren::const_iterator CDataNode::firstNamed(const char* name) const
{
    // The first in document order: find() may give any entry of an equal key.
    std::string key = name ? name : "";
    // This gives the first key not less than the one asked for, which may be a different name,
    // hence the comparison. The named cursor is untouched, so the const lookups can be used in the
    // middle of a walk.
    auto found = m_childrenByName.lower_bound(key);
    if (found == m_childrenByName.end() || found->first != key)
        return m_childrenByName.end();
    return found;
}

const char* CDataNode::getChildText(const char* name) const
{
    auto found = firstNamed(name);
    if (found == m_childrenByName.end())
        return nullptr;
    return found->second->getText();
}

const char* CDataNode::getChildTextOrAttribute(const char* name) const
{
    if (!getElement())
        return nullptr;
    auto found = firstNamed(name);
    // A child that exists decides the result even when it has no text: asked for "v", "<a
    // v="1"><v/></a>" gives null, not "1".
    if (found != m_childrenByName.end())
        return found->second->getText();
    return getAttribute(name);
}

void CDataNode::setExtensionAttribute(const char* text)
{
    if (TiXmlElement* element = getElement())
        element->SetAttribute("extension", text ? text : "");
}

void CDataNode::setRulesetAttribute(const char* text)
{
    if (TiXmlElement* element = getElement())
        element->SetAttribute("ruleset", text ? text : "");
}

int CDataNode::getContentKind() const
{
    if (!m_xmlNode)
        return kContentOther;
    // The first child decides before anything else, so "<a>x<b/></a>" counts as text. A comment
    // followed by an element counts as elements, and a comment alone as other.
    TiXmlNode* first = m_xmlNode->FirstChild();
    if (first && first->ToText())
        return kContentText;
    if (!m_xmlNode->ToElement())
        return kContentOther;
    if (!first)
        return kContentEmpty;
    for (TiXmlNode* child = first; child; child = child->NextSibling())
    {
        if (child->ToElement())
            return kContentElements;
    }
    return kContentOther;
}

namespace
{
// TinyXML stops without an error at the first thing at the top level it cannot take for a node (text, the
// rest of a DOCTYPE's internal subset) and keeps every element it met there: a document it read in part
// would load as less than it holds. What the reader cannot read whole is a parse error; empty when the
// document is whole, else the fault, with its line in line.
std::string wholeDocumentFault(const TiXmlDocument& document, const char* text, const char* end, int& line)
{
    auto lineAt = [text](const char* at) { return 1 + int(std::count(text, at, '\n')); };
    // TinyXML returns where it stopped; anything but the end of the text there was left unread.
    if (end && *end)
    {
        line = lineAt(end);
        const TiXmlNode* last = document.LastChild();
        // TinyXML ends a DOCTYPE at the first ">", so in "<!DOCTYPE a [<!ENTITY b "c">]>" the
        // node's value holds the "[" and "]>" is left over.
        const bool subset = last && last->ToUnknown() && std::strncmp(last->Value(), "!DOCTYPE", 8) == 0 &&
                            std::strchr(last->Value(), '[');
        return subset ? "A DOCTYPE with an internal subset is not read."
                      : "Text after the document's root element or outside it.";
    }
    const TiXmlElement* root = document.RootElement();
    // A document of comments alone parses without an error and is caught here, so the caller can
    // rely on a root element.
    if (!root)
    {
        line = std::max(1, lineAt(end ? end : text + std::strlen(text)));
        return "The document has no root element.";
    }
    if (const TiXmlElement* second = root->NextSiblingElement())
    {
        line = std::max(1, second->Row());
        return "A second root element.";
    }
    return {};
}

CDataNodePtr parseDocument(const char* text, const std::string& fileName, std::string* errorText, bool index,
                           EXmlParseFlags flags)
{
    auto document = std::make_shared<TiXmlDocument>();
    if (!text)
        text = "";
    // Files saved by Windows editors may start with a UTF-8 byte order mark, which TinyXML's 8-bit mode
    // would take for content before the root element.
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0)
        text += 3;
    std::string mapped;
    // From here text may point into mapped, which therefore has to live until the parse is over.
    // The lambda below copies the pointer, so text must not change after it.
    if (mapWideCharacterReferences(text, mapped))
        text = mapped.c_str();
    // TinyXML and the tree builder recurse once per level: a document nested deeper than the limit would
    // end the program on its stack, so the nesting is measured first, as the parse would meet it.
    auto lineAt = [text](const char* at) { return 1 + int(std::count(text, at, '\n')); };
    const SXmlDepth nesting = scanXmlDepth(text, kMaxXmlDepth);
    int faultLine = 0;
    std::string fault;
    if (nesting.tooDeep)
    {
        faultLine = lineAt(text + nesting.deepAt);
        fault = "Elements nested too deeply.";
    }
    else
    {
        // TinyXML's white-space mode is one switch for the whole process, set back right after the parse.
        bool condense = TiXmlBase::IsWhiteSpaceCondensed();
        TiXmlBase::SetCondenseWhiteSpace(!hasFlag(flags, EXmlParseFlags::KeepWhiteSpace));
        const char* end = document->Parse(text, nullptr, TIXML_ENCODING_LEGACY);
        // Restored before the error is looked at, so a failed parse also leaves the switch as it
        // was.
        TiXmlBase::SetCondenseWhiteSpace(condense);
        if (document->Error())
        {
            // The row can be zero when TinyXML has no position for the error; messages count lines
            // from 1.
            faultLine = std::max(1, document->ErrorRow());
            fault = document->ErrorDesc();
        }
        else
            fault = wholeDocumentFault(*document, text, end, faultLine);
    }
    if (!fault.empty())
    {
        std::string message = "A XML parse error occurred processing file " + fileName + " - " +
                              "Error on line " + std::to_string(faultLine) + ": " + fault;
        // The caller gets the message even with NoLog, which silences only the log. On success
        // errorText is left untouched.
        if (errorText)
            *errorText = message;
        if (!hasFlag(flags, EXmlParseFlags::NoLog))
            logMessage(message, kLogDatabase, kLogError);
        return nullptr;
    }
    auto root = std::make_shared<CDataNode>(document->RootElement());
    if (index)
        root->loadChildren();
    // The move comes last because the root element is looked up through document above.
    root->setDocument(std::move(document));
    return root;
}
} // namespace

CDataNodePtr parseXmlText(const char* text, const std::string& fileName, std::string* errorText,
                          EXmlParseFlags flags)
{
    return parseDocument(text, fileName, errorText, true, flags);
}

// The root comes back without its children indexed, so getChild() finds nothing on it until
// loadChildren() runs; indexedView() gives an indexed node instead.
CDataNodePtr parseXmlTextShallow(const char* text, const std::string& fileName, std::string* errorText)
{
    // Database files are the program's own: their texts come back as they were written. (Formatted text
    // folds its own white space as its form needs.)
    return parseDocument(text, fileName, errorText, false, EXmlParseFlags::KeepWhiteSpace);
}

namespace
{
// Takes ownership of a heap-allocated element that has no parent yet: the new document frees it,
// and the root returned keeps that document.
CDataNodePtr adoptElement(TiXmlElement* element)
{
    auto document = std::make_shared<TiXmlDocument>();
    document->LinkEndChild(element);
    auto root = std::make_shared<CDataNode>(element);
    root->loadChildren();
    root->setDocument(std::move(document));
    return root;
}
} // namespace

CDataNodePtr cloneDataNode(const CDataNode& node)
{
    const TiXmlElement* element = node.getElement();
    if (!element)
        return nullptr;
    // Clone() copies the whole subtree, so the result does not depend on the source's document and
    // changes to one do not show in the other.
    return adoptElement(static_cast<TiXmlElement*>(element->Clone()));
}

CDataNodePtr makeDataNodeElement(const char* name, const std::vector<CDataNodePtr>& children)
{
    auto* element = new TiXmlElement(name ? name : "");
    for (const CDataNodePtr& child : children)
    {
        // Children are copied because an XML node can have only one parent; the nodes passed in
        // stay in their own documents. Null entries are skipped.
        if (child && child->getXmlNode())
            element->LinkEndChild(child->getXmlNode()->Clone());
    }
    return adoptElement(element);
}

namespace
{
void appendXmlChildren(const TiXmlNode& parent, const std::string& tabs, std::string& out)
{
    for (const TiXmlNode* child = parent.FirstChild(); child; child = child->NextSibling())
    {
        if (const TiXmlText* text = child->ToText())
        {
            // Values come from TinyXML already decoded, so they are escaped again, or a "<" in a
            // text would read back as a tag.
            out += tabs + escapeXml(text->Value()) + "\n";
            continue;
        }
        const TiXmlElement* element = child->ToElement();
        if (!element)
            continue;
        out += tabs + "<" + element->Value();
        for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute;
             attribute = attribute->Next())
            out += std::string(" ") + attribute->Name() + "=\"" + escapeXml(attribute->Value()) + "\"";
        out += ">";
        const TiXmlNode* first = element->FirstChild();
        // A sole text child stays on the tag's line, so no tabs or line breaks get into its value.
        // Other content goes one level deeper: "<a><b/></a>" becomes "<a>", a tabbed "<b></b>" and
        // "</a>" on three lines.
        if (first && first->ToText() && !first->NextSibling())
            out += escapeXml(first->Value());
        else if (first)
        {
            out += "\n";
            appendXmlChildren(*element, tabs + "\t", out);
            out += tabs;
        }
        out += std::string("</") + element->Value() + ">\n";
    }
}
} // namespace

std::string xmlTextOfChildren(const CDataNode& element, int indent)
{
    std::string out;
    // Only what is inside the element is written, not its own tags. A negative indent counts as
    // zero, and a node without XML gives an empty string.
    if (const TiXmlNode* node = element.getXmlNode())
        appendXmlChildren(*node, std::string(size_t(std::max(0, indent)), '\t'), out);
    return out;
}
