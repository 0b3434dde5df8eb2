// One HTTP/1.0 GET of an "http://" address that never waits: each run step finishes the name lookup or
// the connection, sends the request and reads what has arrived. The reply's size is capped and the whole
// request has a time-out; a status other than 2xx is a failure.
#pragma once

#include "platform/HttpReply.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qmplat
{
class CConnection;

enum class EHttpGetState
{
    Idle,
    Running,
    Finished,
    Failed,
};

struct SHttpUrl
{
    std::string host;
    int port = 80;
    // The path and query, beginning with "/".
    std::string path;
};

class CHttpGet
{
public:
    static constexpr size_t kDefaultMaxBody = 16384;
    static constexpr uint32_t kReceiveBufferSize = 16384;
    static constexpr uint64_t kDefaultTimeoutMs = 30000;

    explicit CHttpGet(size_t maxBodyBytes = kDefaultMaxBody, uint64_t timeoutMs = kDefaultTimeoutMs);
    ~CHttpGet();
    CHttpGet(const CHttpGet&) = delete;
    CHttpGet& operator=(const CHttpGet&) = delete;

    // Splits "http://host[:port][/path]"; false for any other form, for a port out of range and for
    // bytes that cannot travel in a request line (blanks, control bytes, bytes of 128 and more).
    static bool parseUrl(const std::string& url, SHttpUrl& out);

    // Starts the request; false (Failed, with the error text) when the address is unusable.
    bool start(const std::string& url);
    // One step; the state after it.
    EHttpGetState run();

    EHttpGetState getState() const { return m_state; }
    const std::string& getErrorText() const { return m_errorText; }
    // The reply's body once Finished.
    const std::string& getBody() const { return m_reply.getBody(); }
    int getStatus() const { return m_reply.getStatus(); }

private:
    EHttpGetState fail(const std::string& text);
    EHttpGetState finishReply();

    size_t m_maxBody;
    uint64_t m_timeoutMs;
    uint64_t m_deadline = 0;
    EHttpGetState m_state = EHttpGetState::Idle;
    std::string m_errorText;
    std::string m_request;
    bool m_requestSent = false;
    std::unique_ptr<CConnection> m_connection;
    CHttpReply m_reply;
};
} // namespace qmplat
