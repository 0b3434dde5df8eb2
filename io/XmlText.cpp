#include "io/XmlText.h"

#include "base/Util.h"

#include <cctype>

namespace
{
// The parser's own test of white space.
bool isXmlWhite(char c)
{
    return std::isspace((unsigned char)c) || c == '\n' || c == '\r';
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
    return isXmlBlankText(text) && text.find_first_of("\r\n") == std::string_view::npos;
}

std::string escapeXmlElementText(const std::string& text)
{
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
        if (white && !out.empty())
            out += ' ';
        white = false;
        out += *p;
    }
    return out;
}
