/*
 * Parses the head of an HTTP request from a buffer that the caller keeps. Each parse() starts
 * afresh, so after NeedMore the caller passes the whole buffer again with the new bytes added. The
 * request line goes through parseRequestLine(), which stores the path decoded and without its
 * query; header lines follow until an empty line. On Complete, m_headSize is the offset of the
 * first byte after the head.
 */
#include "platform/HttpRequest.h"

#include <algorithm>

namespace qmplat
{
namespace
{
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first, so std::equal cannot read past the end of b. Only the letters
    // A to Z are folded.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y)
                                              {
                                                  auto lower = [](char c)
                                                  { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
                                                  return lower(x) == lower(y);
                                              });
}

// The result is a view into the same bytes, so a caller that keeps it must copy it, as parse()
// does.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

// Decodes in a single pass: "%2541" becomes "%41" and is not decoded again. After a failure, out
// may hold the part decoded so far.
bool CHttpRequest::decodePercent(std::string_view text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c == '\0')
            return false;
        if (c != '%')
        {
            out += c;
            continue;
        }
        // Both digits must lie within the text: in "a%4" the sign is at 1, and 1 + 2 reaches the
        // size 3.
        if (i + 2 >= text.size())
            return false;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        // "%00" is refused like a raw zero byte, so a decoded path never contains one.
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return false;
        out += char(high * 16 + low);
        i += 2;
    }
    return true;
}

bool CHttpRequest::parseRequestLine(std::string_view line)
{
    size_t first = line.find(' ');
    if (first == std::string_view::npos || first == 0)
        return false;
    size_t second = line.find(' ', first + 1);
    // Two blanks in a row would make an empty target. Refusing them here also makes target.front()
    // valid below.
    if (second == std::string_view::npos || second == first + 1)
        return false;
    m_method.assign(line.substr(0, first));
    std::string_view target = line.substr(first + 1, second - first - 1);
    std::string_view version = line.substr(second + 1);
    if (version.find(' ') != std::string_view::npos || (version != "HTTP/1.0" && version != "HTTP/1.1"))
        return false;
    m_version.assign(version);
    if (target.front() != '/')
        return false;
    // The query is cut before decoding, so an encoded "%3F" stays in the path as a plain "?".
    if (size_t query = target.find('?'); query != std::string_view::npos)
        target = target.substr(0, query);
    return decodePercent(target, m_path);
}

EHttpParse CHttpRequest::parse(std::string_view bytes)
{
    m_method.clear();
    m_path.clear();
    m_version.clear();
    m_headers.clear();
    m_headSize = 0;
    // Without a zero byte, find() returns npos, which is never below the limit.
    if (bytes.find('\0') < std::min(bytes.size(), kMaxHeadSize))
        return EHttpParse::Bad;
    size_t position = 0;
    bool requestLine = true;
    for (;;)
    {
        size_t end = bytes.find('\n', position);
        // A line end must come within the first kMaxHeadSize bytes. While the buffer is shorter
        // than that it may still arrive; afterwards it is too late.
        if (end == std::string_view::npos || end >= kMaxHeadSize)
            return bytes.size() >= kMaxHeadSize ? EHttpParse::TooLong : EHttpParse::NeedMore;
        std::string_view line = bytes.substr(position, end - position);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        position = end + 1;
        if (requestLine)
        {
            if (!parseRequestLine(line))
                return EHttpParse::Bad;
            requestLine = false;
            continue;
        }
        if (line.empty())
        {
            // Position is already past the empty line's end, so the head size includes it.
            m_headSize = position;
            return EHttpParse::Complete;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return EHttpParse::Bad;
        // Repeated names are kept as separate entries in order of arrival, and findHeader()
        // returns the first.
        m_headers.emplace_back(std::string(trim(line.substr(0, colon))),
                               std::string(trim(line.substr(colon + 1))));
    }
}

// The pointer refers into m_headers and becomes invalid when parse() is called again.
const std::string* CHttpRequest::findHeader(std::string_view name) const
{
    for (const auto& [key, value] : m_headers)
    {
        if (equalsIgnoringCase(key, name))
            return &value;
    }
    return nullptr;
}
} // namespace qmplat
