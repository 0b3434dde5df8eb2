/*
 * Fetches one address by small steps that the caller drives. start() splits the address, builds
 * the request text and opens the connection; run() is then called repeatedly until the state is no
 * longer Running. Received bytes go to m_reply, which decides when the reply is complete, and
 * finishReply() turns its verdict into Finished or Failed. Either outcome drops the connection,
 * and start() may then be called again for another request.
 */
#include "platform/HttpGet.h"

#include "platform/Clock.h"
#include "platform/Socket.h"

#include <vector>

namespace qmplat
{
namespace
{
constexpr const char* kUserAgent = "Vantor (Mozilla)";
} // namespace

CHttpGet::CHttpGet(size_t maxBodyBytes, uint64_t timeoutMs)
    : m_maxBody(maxBodyBytes), m_timeoutMs(timeoutMs), m_reply(maxBodyBytes)
{
}

CHttpGet::~CHttpGet() = default;

bool CHttpGet::parseUrl(const std::string& url, SHttpUrl& out)
{
    static const std::string kScheme = "http://";
    if (url.size() <= kScheme.size() || url.compare(0, kScheme.size(), kScheme) != 0)
        return false;
    // A line break let through here would end up in the request text and add lines to it.
    for (unsigned char c : url)
    {
        if (c <= 0x20 || c >= 0x7F)
            return false;
    }
    std::string rest = url.substr(kScheme.size());
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    // "host:8080/a?b=1" splits into the authority "host:8080" and the path "/a?b=1". Without a
    // slash the whole rest is the authority.
    out.path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (authority.find('@') != std::string::npos)
        return false;
    size_t colon = authority.rfind(':');
    // A bracketed IPv6 address keeps its colons.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos)
    {
        std::string port = authority.substr(colon + 1);
        // At most five digits reach std::stoi, so it cannot throw; the range check then refuses
        // values such as 0 and 70000.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out.port = std::stoi(port);
        if (out.port < 1 || out.port > 65535)
            return false;
        authority.resize(colon);
    }
    else
        out.port = 80;
    if (authority.size() > 2 && authority.front() == '[' && authority.back() == ']')
        authority = authority.substr(1, authority.size() - 2);
    // A bracket still present is misplaced, and "?" or "#" gets here when it follows the host
    // without a slash.
    if (authority.empty() || authority.find_first_of("[]/?#") != std::string::npos)
        return false;
    out.host = authority;
    return true;
}

EHttpGetState CHttpGet::fail(const std::string& text)
{
    m_state = EHttpGetState::Failed;
    // Copied before the connection is destroyed, so a text belonging to the connection can be
    // passed in.
    m_errorText = text;
    m_connection.reset();
    return m_state;
}

bool CHttpGet::start(const std::string& url)
{
    m_connection.reset();
    m_reply = CHttpReply(m_maxBody);
    m_requestSent = false;
    m_errorText.clear();
    SHttpUrl parts;
    if (!parseUrl(url, parts))
    {
        fail("the address \"" + url.substr(0, 200) + "\" cannot be requested");
        return false;
    }
    // parseUrl() removed the brackets of an IPv6 host, and the Host field needs them back: "::1"
    // with port 8080 becomes "[::1]:8080".
    std::string hostField = parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
    if (parts.port != 80)
        hostField += ":" + std::to_string(parts.port);
    m_request = "GET " + parts.path + " HTTP/1.0\r\nHost: " + hostField + "\r\nUser-Agent: " + kUserAgent +
                "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    m_connection = std::make_unique<CConnection>(uint32_t(m_request.size()), kReceiveBufferSize);
    m_connection->connect(parts.host, parts.port);
    m_deadline = tickCount() + m_timeoutMs;
    m_state = EHttpGetState::Running;
    return true;
}

EHttpGetState CHttpGet::finishReply()
{
    if (m_reply.getState() == EHttpReplyState::Failed)
        return fail(m_reply.getErrorText());
    // Redirects are not followed; they fail here like any other status outside 200 to 299.
    if (m_reply.getStatus() < 200 || m_reply.getStatus() > 299)
        return fail("the server answered \"" + m_reply.getStatusLine().substr(0, 200) + "\"");
    m_connection.reset();
    m_state = EHttpGetState::Finished;
    return m_state;
}

EHttpGetState CHttpGet::run()
{
    // Past this test m_connection is set: start() creates it before entering Running, and whatever
    // drops it also leaves that state.
    if (m_state != EHttpGetState::Running)
        return m_state;
    CConnection& connection = *m_connection;
    connection.run();
    EConnectionState state = connection.getState();
    if (state == EConnectionState::Error)
        return fail(connection.getErrorText());
    if (state == EConnectionState::Connected && !m_requestSent)
    {
        // If send() returns false, the next step tries again. The extra run() lets the connection
        // work on the request at once, and the state is read again because that may change it.
        m_requestSent = connection.send(m_request.data(), uint32_t(m_request.size()));
        connection.run();
        state = connection.getState();
    }
    // Whatever arrived is taken, also after the peer closed.
    char buffer[4096];
    while (connection.getReceiveBytesAvailable() > 0)
    {
        uint32_t got = connection.receive(buffer, sizeof buffer);
        EHttpReplyState replyState = m_reply.feed(buffer, got);
        if (replyState == EHttpReplyState::Complete || replyState == EHttpReplyState::Failed)
            return finishReply();
    }
    // Tested only after the buffer is drained, since a body without a length ends with the close
    // and its last bytes must be fed first.
    if (state == EConnectionState::Closed)
    {
        if (!m_requestSent)
            return fail("the connection closed before the request was sent");
        m_reply.finish();
        return finishReply();
    }
    // Tested last, so a reply completed in this very step still counts after the deadline.
    if (tickCount() > m_deadline)
        return fail("no complete reply within " + std::to_string(m_timeoutMs / 1000) + " s");
    return m_state;
}
} // namespace qmplat
