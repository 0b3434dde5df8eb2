// The base of a small HTTP/1.0 server that owns no listener: connections are handed to it after their
// first bytes were read elsewhere, it reads each one's request head, asks the derived class for the reply
// and streams the reply's body from a page generator. One request per connection; every step is
// non-blocking and bounded, so a frame never waits on a file transfer.
#pragma once

#include "platform/HttpRequest.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace qmplat
{
class CConnection;

// Produces a reply's body piece by piece.
class IPageGenerator
{
public:
    virtual ~IPageGenerator() = default;
    // Copies up to size bytes of the body into the buffer; 0 ends the body.
    virtual uint32_t GetData(uint8_t* buffer, uint32_t size) = 0;
};

struct SHttpReply
{
    // The status line without its line end ("HTTP/1.1 200 OK").
    std::string status;
    // Header lines without line ends ("Content-Length: 12").
    std::vector<std::string> headers;
};

class CWebServer
{
public:
    static constexpr size_t kMaxConnections = 100;
    // A home network behind one address may download for several players at once.
    static constexpr size_t kMaxConnectionsPerAddress = 32;
    // A request head must arrive within this time of the hand-over.
    static constexpr uint64_t kRequestTimeoutMs = 10000;
    // A reply whose peer takes nothing for this long is given up.
    static constexpr uint64_t kStallTimeoutMs = 90000;
    // What one step writes: per connection and for all together.
    static constexpr size_t kMaxStepBytesPerConnection = 4u << 20;
    static constexpr size_t kMaxStepBytes = 16u << 20;
    // The send buffer of a connection while it streams a body.
    static constexpr uint32_t kReplyBufferSize = 1u << 20;

    CWebServer();
    virtual ~CWebServer();
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // Takes a connection whose request follows (bytes it already received are the request's first ones).
    // False, with the connection closed and a log line, when the limits refuse it.
    bool attachConnection(std::unique_ptr<CConnection> connection, int port);
    // One step of every connection.
    void run();
    // Closes every connection.
    void clear();
    size_t getConnectionCount() const { return m_connections.size(); }

protected:
    // Fills in the reply to a complete request from the peer's address; the body generator, or null for
    // a reply without a body.
    virtual std::unique_ptr<IPageGenerator> onConnection(const CHttpRequest& request, int port,
                                                         const std::string& remoteAddress,
                                                         SHttpReply& reply) = 0;

private:
    struct SServed;
    // False when the connection is finished and leaves the list.
    bool step(SServed& served, size_t& budget);
    bool readRequest(SServed& served);
    bool writeReply(SServed& served, size_t& budget);

    std::list<std::unique_ptr<SServed>> m_connections;
};
} // namespace qmplat
