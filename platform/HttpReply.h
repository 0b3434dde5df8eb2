// Reads an HTTP/1.x reply as its bytes arrive: the status line and the headers (capped together), then a
// body up to a cap given by the caller. A body without a length ends with the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qmplat
{
enum class EHttpReplyState
{
    Headers,
    Body,
    Complete,
    Failed,
};

class CHttpReply
{
public:
    // Status line and headers together may not be longer than this.
    static constexpr size_t kMaxHeaderBytes = 8192;

    explicit CHttpReply(size_t maxBodyBytes);

    // Takes the next received bytes; bytes past the announced length are ignored.
    EHttpReplyState feed(const char* bytes, size_t count);
    // The connection has ended: a body without a length is complete, anything else is cut short.
    EHttpReplyState finish();

    EHttpReplyState getState() const { return m_state; }
    // The status code (200), or 0 before the status line.
    int getStatus() const { return m_status; }
    // The status line without its line end ("HTTP/1.0 404 Not Found").
    const std::string& getStatusLine() const { return m_statusLine; }
    // The announced body length, or -1 when the reply gave none.
    int64_t getContentLength() const { return m_contentLength; }
    const std::string& getBody() const { return m_body; }
    const std::string& getErrorText() const { return m_errorText; }

private:
    EHttpReplyState fail(const std::string& text);
    // Reads the status line and the headers once the blank line has arrived.
    bool parseHeaders(const std::string& block);
    EHttpReplyState takeBody(const char* bytes, size_t count);

    size_t m_maxBody;
    EHttpReplyState m_state = EHttpReplyState::Headers;
    std::string m_head;
    int m_status = 0;
    std::string m_statusLine;
    int64_t m_contentLength = -1;
    std::string m_body;
    std::string m_errorText;
};
} // namespace qmplat
