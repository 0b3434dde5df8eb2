/*
 * Asks the web service for a session key, for the address behind a key, or to keep a key alive,
 * and turns the reply into a result. The three request methods build a path and hand it to begin,
 * which starts a web request; poll then drives that request, has its reply read and lets go of it
 * once it has settled. The state leaves Idle with the first request and is not set back, so one
 * resolver serves one request.
 */
#include "protocol/SessionKeyResolver.h"

#include "base/Util.h"
#include "protocol/WebRequest.h"

namespace
{
// The reply's first line: the bytes before the first NUL, carriage return or line feed.
std::string firstLine(const std::string& body)
{
    std::string head = body.substr(0, CSessionKeyResolver::kMaxReadBytes);
    // The length is given because the set starts with a NUL; as a plain C string it would be empty
    // and match nothing.
    size_t end = head.find_first_of(std::string("\0\r\n", 3));
    return end == std::string::npos ? head : head.substr(0, end);
}
} // namespace

CSessionKeyResolver::CSessionKeyResolver() = default;
CSessionKeyResolver::~CSessionKeyResolver() = default;

std::string CSessionKeyResolver::encodeQueryText(const std::string& text)
{
    std::string encoded;
    size_t start = 0;
    // Each pass encodes the piece before the next blank: "a b" gives "a+b", and a trailing blank
    // leaves an empty last piece, so "a " gives "a+".
    for (;;)
    {
        size_t blank = text.find(' ', start);
        encoded +=
            urlEncode(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos)
            return encoded;
        encoded += '+';
        start = blank + 1;
    }
}

bool CSessionKeyResolver::readKeyReply(const std::string& body, std::string& key, std::string& error)
{
    key = firstLine(body).substr(0, kMaxKeyLength);
    if (key.empty())
    {
        error = "the session-key service sent no key";
        return false;
    }
    return true;
}

bool CSessionKeyResolver::readAddressReply(const std::string& body, uint32_t& address, std::string& dotted,
                                           std::string& error)
{
    std::string line = firstLine(body);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    uint32_t value = 0;
    int parts = 0;
    size_t position = 0;
    bool valid = !line.empty();
    while (valid && parts < 4)
    {
        size_t digits = 0;
        uint32_t part = 0;
        // A fourth digit is still taken so that an overlong part is refused below; part stays
        // within 9999 and cannot overflow.
        while (position < line.size() && line[position] >= '0' && line[position] <= '9' && digits < 4)
        {
            part = part * 10 + uint32_t(line[position] - '0');
            ++position;
            ++digits;
        }
        valid = digits >= 1 && digits <= 3 && part <= 255;
        value = (value << 8) | part;
        ++parts;
        if (valid && parts < 4)
        {
            valid = position < line.size() && line[position] == '.';
            ++position;
        }
    }
    // Four parts must use up the whole line, so "1.2.3.4.5" fails here, with address and dotted
    // still untouched.
    if (!valid || position != line.size())
    {
        error = "the session-key service's reply is not an address (\"" + line.substr(0, 64) + "\")";
        return false;
    }
    address = value;
    dotted = std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 255) + "." +
             std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255);
    return true;
}

void CSessionKeyResolver::begin(ESessionKeyRequest state, const std::string& pathAndQuery)
{
    m_state = state;
    m_errorText.clear();
    m_request = std::make_unique<CWebRequest>();
    std::string url = CWebRequest::makeUrl(pathAndQuery);
    // An unusable service address gives an empty URL, which passes this test and is reported by
    // start instead.
    if (url.size() > kMaxUrlLength)
    {
        m_request->markFailed("the session key or its text is too long");
        return;
    }
    m_request->start(pathAndQuery);
}

void CSessionKeyResolver::requestKey()
{
    if (m_state == ESessionKeyRequest::Idle)
        begin(ESessionKeyRequest::Request, "/sessionkeyrequest.php");
}

void CSessionKeyResolver::translateKey(const std::string& key)
{
    if (m_state == ESessionKeyRequest::Idle)
        begin(ESessionKeyRequest::Translate, "/sessionkeytranslate.php?key=" + encodeQueryText(key));
}

void CSessionKeyResolver::refreshKey(const std::string& key, const std::string& text)
{
    if (m_state != ESessionKeyRequest::Idle)
        return;
    std::string query = "/sessionkeyrefresh.php?key=" + encodeQueryText(key);
    if (!text.empty())
        query += "&rs=" + encodeQueryText(text);
    begin(ESessionKeyRequest::Refresh, query);
}

int CSessionKeyResolver::poll()
{
    if (!m_request)
        return 0;
    int result = m_request->poll();
    if (result == 0)
        return 0;
    if (result > 0)
    {
        const std::string& body = m_request->getBody();
        std::string error;
        if (m_state == ESessionKeyRequest::Request)
        {
            m_keyText.clear();
            if (!readKeyReply(body, m_keyText, error))
                m_request->markFailed(error);
        }
        else if (m_state == ESessionKeyRequest::Translate)
        {
            m_keyText.clear();
            m_hostAddress = 0;
            if (!readAddressReply(body, m_hostAddress, m_keyText, error))
                m_request->markFailed(error);
        }
        // Asked again because markFailed may have turned the success into -1.
        result = m_request->poll();
    }
    if (result < 0 && !m_request->getErrorText().empty())
        m_errorText = m_request->getErrorText();
    // The result is told once: without a request, later calls return 0. The error text is copied
    // first because it goes with the request.
    m_request.reset();
    return result;
}
