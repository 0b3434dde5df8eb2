#include "io/XmlDepthScan.h"

#include <cctype>
#include <cstring>
#include <vector>

// Each helper below answers what the TinyXML routine of the same role answers, pointer for pointer: null
// where the parse gives up. The comments name that routine.
namespace
{
// TiXmlBase::IsWhiteSpace.
bool isWhite(char c)
{
    return std::isspace((unsigned char)c) || c == '\n' || c == '\r';
}

// TiXmlBase::IsAlpha and IsAlphaNum: every byte from 127 on counts as a letter.
bool isAlpha(unsigned char c)
{
    return c < 127 ? std::isalpha(c) != 0 : true;
}

bool isAlphaNum(unsigned char c)
{
    return c < 127 ? std::isalnum(c) != 0 : true;
}

// TiXmlBase::SkipWhiteSpace: null at the end of the text.
const char* skipWhite(const char* p)
{
    if (!p || !*p)
        return nullptr;
    while (*p && isWhite(*p))
        ++p;
    return p;
}

// TiXmlBase::StringEqual: the text at p begins with tag.
bool startsWith(const char* p, const char* tag, bool ignoreCase = false)
{
    if (!p || !*p)
        return false;
    for (; *p && *tag; ++p, ++tag)
    {
        if (ignoreCase ? std::tolower(*p) != std::tolower(*tag) : *p != *tag)
            return false;
    }
    return *tag == 0;
}

// TiXmlBase::ReadName: past the name, or null when no name starts at p.
const char* readName(const char* p)
{
    if (!p || !*p || !(isAlpha((unsigned char)*p) || *p == '_'))
        return nullptr;
    while (*p && (isAlphaNum((unsigned char)*p) || *p == '_' || *p == '-' || *p == '.' || *p == ':'))
        ++p;
    return p;
}

// TiXmlBase::GetEntity, called at a '&'. A hexadecimal reference reaches to the next ';' and checks only
// the digits after the last 'x' before it, so it can pass over markup.
const char* readEntity(const char* p)
{
    if (p[1] == '#' && p[2])
    {
        const bool hex = p[2] == 'x';
        if (hex && !p[3])
            return nullptr;
        const char* semicolon = std::strchr(p + (hex ? 3 : 2), ';');
        if (!semicolon)
            return nullptr;
        for (const char* q = semicolon - 1; *q != (hex ? 'x' : '#'); --q)
        {
            const bool digit =
                (*q >= '0' && *q <= '9') || (hex && ((*q >= 'a' && *q <= 'f') || (*q >= 'A' && *q <= 'F')));
            if (!digit)
                return nullptr;
        }
        return semicolon + 1;
    }
    static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (const char* entity : kEntities)
    {
        if (std::strncmp(entity, p, std::strlen(entity)) == 0)
            return p + std::strlen(entity);
    }
    return p + 1;
}

// TiXmlBase::ReadText: past the end tag, or null when the text ends before it or right after it.
const char* readText(const char* p, const char* endTag)
{
    const size_t endLength = std::strlen(endTag);
    const char stops[] = {endTag[0], '&', '\0'};
    while (p && *p)
    {
        // Plain bytes are taken one by one there: jump over them.
        p += std::strcspn(p, stops);
        if (!*p || startsWith(p, endTag))
            break;
        p = *p == '&' ? readEntity(p) : p + 1;
    }
    if (p && *p)
        p += endLength;
    return p && *p ? p : nullptr;
}

// TiXmlAttribute::Parse.
const char* readAttribute(const char* p)
{
    p = skipWhite(p);
    if (!p || !*p)
        return nullptr;
    p = readName(p);
    if (!p || !*p)
        return nullptr;
    p = skipWhite(p);
    if (!p || !*p || *p != '=')
        return nullptr;
    p = skipWhite(p + 1);
    if (!p || !*p)
        return nullptr;
    if (*p == '\'')
        return readText(p + 1, "'");
    if (*p == '"')
        return readText(p + 1, "\"");
    for (; *p && !isWhite(*p) && *p != '/' && *p != '>'; ++p)
    {
        if (*p == '\'' || *p == '"')
            return nullptr;
    }
    return p;
}

// TiXmlDeclaration::Parse, at "<?xml".
const char* readDeclaration(const char* p)
{
    p += 5;
    while (p && *p)
    {
        if (*p == '>')
            return p + 1;
        p = skipWhite(p);
        if (!p || !*p)
            break;
        if (startsWith(p, "version", true) || startsWith(p, "encoding", true) ||
            startsWith(p, "standalone", true))
            p = readAttribute(p);
        else
            while (*p && *p != '>' && !isWhite(*p))
                ++p;
    }
    return nullptr;
}

// TiXmlComment::Parse, at "<!--": at the end of the text when it is not closed.
const char* readComment(const char* p)
{
    const char* end = std::strstr(p + 4, "-->");
    return end ? end + 3 : p + std::strlen(p);
}

// TiXmlText::Parse of a CDATA section, at "<![CDATA[".
const char* readCData(const char* p)
{
    const char* end = std::strstr(p + 9, "]]>");
    return readText(end ? end : p + std::strlen(p), "]]>");
}

// TiXmlUnknown::Parse: to the first '>', quotes or not; at the end of the text when there is none.
const char* readUnknown(const char* p)
{
    const char* end = std::strchr(p + 1, '>');
    return end ? end + 1 : p + std::strlen(p);
}

// TiXmlText::Parse of plain text: the '<' that ends it.
const char* readPlainText(const char* p)
{
    p = readText(p, "<");
    return p && *p ? p - 1 : nullptr;
}

enum class ENodeKind
{
    None,
    Declaration,
    Comment,
    CData,
    Unknown,
    Element,
};

// TiXmlNode::Identify.
ENodeKind identify(const char* p)
{
    p = skipWhite(p);
    if (!p || *p != '<')
        return ENodeKind::None;
    if (startsWith(p, "<?xml", true))
        return ENodeKind::Declaration;
    if (startsWith(p, "<!--"))
        return ENodeKind::Comment;
    if (startsWith(p, "<![CDATA["))
        return ENodeKind::CData;
    if (startsWith(p, "<!"))
        return ENodeKind::Unknown;
    if (isAlpha((unsigned char)p[1]) || p[1] == '_')
        return ENodeKind::Element;
    return ENodeKind::Unknown;
}

const char* readOther(ENodeKind kind, const char* p)
{
    switch (kind)
    {
    case ENodeKind::Declaration:
        return readDeclaration(p);
    case ENodeKind::Comment:
        return readComment(p);
    case ENodeKind::CData:
        return readCData(p);
    default:
        return readUnknown(p);
    }
}

struct SOpenElement
{
    const char* name;
    size_t length;
};

// TiXmlElement::Parse and ReadValue, with the open elements on a list of our own instead of the stack.
// At an element's '<'; past the element, or null where the parse gives up (or the limit was passed).
const char* readElement(const char* p, const char* text, int limit, SXmlDepth& result)
{
    std::vector<SOpenElement> open;
    while (true)
    {
        // An element begins at p: its name and attributes, then either "/>" or its content.
        const char* start = p;
        const int depth = int(open.size()) + 1;
        if (depth > result.depth)
            result.depth = depth;
        const char* name = p + 1;
        p = readName(name);
        if (!p || !*p)
            return nullptr;
        const size_t nameLength = size_t(p - name);
        bool closed = false;
        while (true)
        {
            p = skipWhite(p);
            if (!p || !*p)
                return nullptr;
            if (*p == '/')
            {
                if (p[1] != '>')
                    return nullptr;
                p += 2;
                closed = true;
                break;
            }
            if (*p == '>')
            {
                ++p;
                break;
            }
            p = readAttribute(p);
            if (!p || !*p)
                return nullptr;
        }
        if (!closed)
        {
            if (depth > limit)
            {
                result.tooDeep = true;
                result.deepAt = size_t(start - text);
                return nullptr;
            }
            open.push_back({name, nameLength});
        }
        // The content of the innermost open element, until a child element begins or the open ones close.
        bool child = false;
        while (!child)
        {
            if (closed)
            {
                if (open.empty())
                    return p;
            }
            closed = false;
            p = skipWhite(p);
            while (p && *p)
            {
                if (*p != '<')
                    p = readPlainText(p);
                else if (startsWith(p, "</"))
                    break;
                else
                {
                    ENodeKind kind = identify(p);
                    if (kind == ENodeKind::Element)
                    {
                        child = true;
                        break;
                    }
                    p = readOther(kind, p);
                }
                p = skipWhite(p);
            }
            if (child)
                break;
            if (!p || !*p)
                return nullptr;
            // The end tag must name the innermost open element.
            const SOpenElement& inner = open.back();
            if (std::strncmp(p + 2, inner.name, inner.length) != 0)
                return nullptr;
            p = skipWhite(p + 2 + inner.length);
            if (!p || *p != '>')
                return nullptr;
            ++p;
            open.pop_back();
            closed = true;
        }
    }
}
} // namespace

SXmlDepth scanXmlDepth(const char* text, int limit)
{
    SXmlDepth result;
    if (!text)
        return result;
    // TiXmlDocument::Parse: the nodes at the top level, until one gives up or something else than a node
    // follows.
    const char* p = skipWhite(text);
    while (p && *p)
    {
        ENodeKind kind = identify(p);
        if (kind == ENodeKind::None)
            break;
        p = kind == ENodeKind::Element ? readElement(p, text, limit, result) : readOther(kind, p);
        p = skipWhite(p);
    }
    return result;
}
