/*
 * Prepares element text for XML and rewrites XML text for a reader of single-byte characters. One
 * white-space test decides whether an element's text is written as a CDATA section or escaped, and
 * also drives the folding of white-space runs. Independently of that, numeric character references
 * past 255 in a whole XML text are turned into references to their code page 1252 byte, or into a
 * question mark. Nothing is kept between calls.
 */
#include "io/XmlText.h"

#include "base/Util.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace
{
// The parser's own test of white space.
bool isXmlWhite(char c)
{
    return std::isspace((unsigned char)c) || c == '\n' || c == '\r';
}

// The length of a numeric character reference at the text's start ("&#8364;", "&#x20ac;" as the parser
// knows them: a lower-case x), and its number, capped past the last code point; 0 where none starts.
size_t readCharacterReference(std::string_view text, uint32_t& number)
{
    if (text.size() < 4 || text[0] != '&' || text[1] != '#')
        return 0;
    const bool hex = text[2] == 'x';
    size_t at = hex ? 3 : 2;
    const size_t first = at;
    uint64_t value = 0;
    for (; at < text.size() && text[at] != ';'; ++at)
    {
        const char c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return 0;
        // Capping after each digit keeps the product below 2^25, so a long run of digits cannot
        // wrap round to a small number.
        value = std::min<uint64_t>(value * (hex ? 16 : 10) + uint64_t(digit), 0x110000);
    }
    // Refuses "&#;" and "&#x;", which have no digits, and a reference whose ';' is missing.
    if (at == first || at >= text.size())
        return 0;
    number = uint32_t(value);
    return at + 1;
}
} // namespace

bool isXmlBlankText(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
    {
        if (!isXmlWhite(c))
            return false;
    }
    return true;
}

bool isCDataStringValue(std::string_view text)
{
    // Stricter than the test in escapeXmlElementText, which also wraps blank text holding line
    // breaks.
    return isXmlBlankText(text) && text.find_first_of("\r\n") == std::string_view::npos;
}

std::string escapeXmlElementText(const std::string& text)
{
    // Blank text cannot contain "]]>", so it needs no escaping inside the section.
    return isXmlBlankText(text) ? "<![CDATA[" + text + "]]>" : escapeXml(text);
}

std::string condenseXmlWhiteSpace(const char* text)
{
    std::string out;
    bool white = false;
    for (const char* p = text ? text : ""; *p; ++p)
    {
        if (isXmlWhite(*p))
        {
            white = true;
            continue;
        }
        // A space is written only between two kept characters, so both ends are trimmed: "  a \n b
        // " gives "a b".
        if (white && !out.empty())
            out += ' ';
        white = false;
        out += *p;
    }
    return out;
}

// On false, out is left untouched and text holds nothing to replace.
bool mapWideCharacterReferences(std::string_view text, std::string& out)
{
    // Most texts hold no reference at all: only a text with one past 255 is copied.
    bool mapped = false;
    // End of the part of text already handled in out; unchanged stretches are appended in one
    // piece.
    size_t copied = 0;
    size_t at = 0;
    while ((at = text.find_first_of("&<", at)) != std::string_view::npos)
    {
        if (text[at] == '<')
        {
            // The text of CDATA sections and comments is not read for references.
            const std::string_view rest = text.substr(at);
            const char* close = rest.starts_with("<![CDATA[") ? "]]>"
                                : rest.starts_with("<!--")    ? "-->"
                                                              : nullptr;
            if (!close)
            {
                // Steps over the '<' alone, so references in a tag's attribute values are still
                // found.
                ++at;
                continue;
            }
            const size_t end = text.find(close, at + 4);
            if (end == std::string_view::npos)
                break;
            at = end + 3;
            continue;
        }
        uint32_t number = 0;
        const size_t length = readCharacterReference(text.substr(at), number);
        if (length == 0 || number <= 255)
        {
            at += length ? length : 1;
            continue;
        }
        if (!mapped)
        {
            out.clear();
            out.reserve(text.size());
        }
        mapped = true;
        out.append(text.substr(copied, at - copied));
        unsigned char byte = 0;
        // The euro sign "&#8364;" is byte 128 there and becomes "&#128;".
        if (qmplat::unicodeToCodePage1252(number, byte))
            out += "&#" + std::to_string(unsigned(byte)) + ";";
        else
            out += '?';
        at += length;
        copied = at;
    }
    if (mapped)
        out.append(text.substr(copied));
    return mapped;
}
