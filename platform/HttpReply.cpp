/*
 * Parses a reply piece by piece, however its bytes are divided between calls. feed() gathers the
 * head in m_head until a blank line, gives it to parseHeaders() and passes what follows to
 * takeBody(). The state moves from Headers through Body to Complete, or to Failed, and further
 * bytes change nothing once either end is reached. With an announced length the body completes by
 * itself; without one the owner must call finish() when the connection ends. An object serves one
 * reply, so the next needs a new one.
 */
#include "platform/HttpReply.h"

#include <algorithm>
#include <cctype>

namespace qmplat
{
namespace
{
std::string lowerCase(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, hence the cast for bytes of
    // 128 and more.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A decimal length of at most 18 digits and nothing else; -1 otherwise.
int64_t parseLength(const std::string& text)
{
    // Eighteen nines still fit in int64_t, so the sum below cannot overflow. A sign or an inner
    // blank fails the digit test.
    if (text.empty() || text.size() > 18)
        return -1;
    int64_t value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}
} // namespace

CHttpReply::CHttpReply(size_t maxBodyBytes) : m_maxBody(maxBodyBytes) {}

EHttpReplyState CHttpReply::fail(const std::string& text)
{
    m_state = EHttpReplyState::Failed;
    m_errorText = text;
    // No partial body stays readable after a failure, while the status and its line remain for
    // messages.
    m_body.clear();
    return m_state;
}

bool CHttpReply::parseHeaders(const std::string& block)
{
    size_t lineEnd = block.find('\n');
    std::string statusLine = block.substr(0, lineEnd);
    if (!statusLine.empty() && statusLine.back() == '\r')
        statusLine.pop_back();
    // Stored before the check, so a malformed line can still be read after the failure.
    m_statusLine = statusLine;
    // "HTTP/1.x NNN reason"
    if (statusLine.size() < 12 || statusLine.compare(0, 7, "HTTP/1.") != 0 || statusLine[8] != ' ' ||
        !std::isdigit(static_cast<unsigned char>(statusLine[9])) ||
        !std::isdigit(static_cast<unsigned char>(statusLine[10])) ||
        !std::isdigit(static_cast<unsigned char>(statusLine[11])) ||
        (statusLine.size() > 12 && statusLine[12] != ' '))
    {
        fail("the reply's status line is malformed");
        return false;
    }
    // The size check above makes these positions valid. In "HTTP/1.0 404 Not Found" they hold 4, 0
    // and 4, giving 400 + 0 + 4.
    m_status = (statusLine[9] - '0') * 100 + (statusLine[10] - '0') * 10 + (statusLine[11] - '0');
    size_t position = lineEnd == std::string::npos ? block.size() : lineEnd + 1;
    while (position < block.size())
    {
        size_t end = block.find('\n', position);
        // The block was cut before its blank line, so the last header has no line end. Position
        // then passes the block's size and the loop stops.
        if (end == std::string::npos)
            end = block.size();
        std::string line = block.substr(position, end - position);
        position = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
        {
            fail("a reply header is malformed");
            return false;
        }
        std::string name = lowerCase(trimmed(line.substr(0, colon)));
        std::string value = trimmed(line.substr(colon + 1));
        if (name == "content-length")
        {
            int64_t length = parseLength(value);
            // The same length may be given twice, but 10 followed by 12 fails because the end of
            // the body would be unclear.
            if (length < 0 || (m_contentLength >= 0 && m_contentLength != length))
            {
                fail("the reply's length is malformed");
                return false;
            }
            m_contentLength = length;
        }
        else if (name == "transfer-encoding" && lowerCase(value) != "identity")
        {
            // takeBody() stores bytes as they come and cannot undo chunks, so only "identity" is
            // let through.
            fail("the reply uses a transfer encoding (" + value + ")");
            return false;
        }
    }
    // An announced length is refused before any body is stored. The -1 of a reply without one
    // passes, and takeBody() applies the cap instead.
    if (m_contentLength > int64_t(m_maxBody))
    {
        fail("the reply is too large (" + std::to_string(m_contentLength) + " bytes, at most " +
             std::to_string(m_maxBody) + ")");
        return false;
    }
    return true;
}

EHttpReplyState CHttpReply::takeBody(const char* bytes, size_t count)
{
    if (m_contentLength >= 0)
    {
        // The body never grows past the announced length, so this cannot wrap. With 10 announced
        // and 7 stored, 3 of 5 new bytes are taken.
        size_t missing = size_t(m_contentLength) - m_body.size();
        m_body.append(bytes, std::min(count, missing));
        if (m_body.size() == size_t(m_contentLength))
            m_state = EHttpReplyState::Complete;
        return m_state;
    }
    // Tested before appending, so the body never exceeds the cap; exactly m_maxBody bytes are
    // still allowed.
    if (m_body.size() + count > m_maxBody)
        return fail("the reply is too large (more than " + std::to_string(m_maxBody) + " bytes)");
    m_body.append(bytes, count);
    return m_state;
}

EHttpReplyState CHttpReply::feed(const char* bytes, size_t count)
{
    if (m_state == EHttpReplyState::Body)
        return takeBody(bytes, count);
    if (m_state != EHttpReplyState::Headers)
        return m_state;
    // Only what can still belong to the head is kept; the blank line may straddle two calls.
    size_t searchFrom = m_head.size() < 3 ? 0 : m_head.size() - 3;
    // One byte more than the limit is let in, so that a longer m_head proves the head too long.
    // The subtraction cannot wrap, because a head that reached that size has already failed.
    size_t room = kMaxHeaderBytes + 1 - m_head.size();
    size_t taken = std::min(count, room);
    m_head.append(bytes, taken);
    size_t end = m_head.find("\r\n\r\n", searchFrom);
    size_t endLength = 4;
    size_t bare = m_head.find("\n\n", searchFrom);
    // The earlier of the two blank-line forms ends the head; a later one belongs to the body.
    if (bare != std::string::npos && (end == std::string::npos || bare < end))
    {
        end = bare;
        endLength = 2;
    }
    // The blank line counts towards the limit: found at 8189 with 4 bytes, it makes 8193 and
    // fails.
    if (end == std::string::npos || end + endLength > kMaxHeaderBytes)
    {
        if (m_head.size() > kMaxHeaderBytes || (end != std::string::npos))
            return fail("the reply's headers are too long");
        return m_state;
    }
    size_t headLength = end + endLength;
    std::string rest = m_head.substr(headLength);
    if (!parseHeaders(m_head.substr(0, end)))
        return m_state;
    m_head.clear();
    // With a length of 0 no body byte will come to complete the reply, so it is completed here.
    m_state = m_contentLength == 0 ? EHttpReplyState::Complete : EHttpReplyState::Body;
    // What followed the head in this call: the part of the head buffer after the blank line and the
    // bytes that did not fit into it.
    if (m_state == EHttpReplyState::Body && !rest.empty())
        takeBody(rest.data(), rest.size());
    // The state is tested again because the first part may already have completed the body or
    // broken the cap.
    if (m_state == EHttpReplyState::Body && taken < count)
        takeBody(bytes + taken, count - taken);
    return m_state;
}

EHttpReplyState CHttpReply::finish()
{
    switch (m_state)
    {
    case EHttpReplyState::Headers:
        return fail("the connection closed before the reply's headers ended");
    case EHttpReplyState::Body:
        // takeBody() completes on the last announced byte, so being here with a length means some
        // are missing.
        if (m_contentLength >= 0)
            return fail("the reply was cut short (" + std::to_string(m_body.size()) + " of " +
                        std::to_string(m_contentLength) + " bytes)");
        m_state = EHttpReplyState::Complete;
        return m_state;
    case EHttpReplyState::Complete:
    case EHttpReplyState::Failed:
        break;
    }
    return m_state;
}
} // namespace qmplat
