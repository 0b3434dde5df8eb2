/*
 * Serves one HTTP reply per handed-over connection, advanced a little on each call of run(). A
 * connection first gathers its request head over as many steps as that takes, then the derived
 * class's onConnection supplies status, headers and an optional body generator, and later steps
 * pump that generator into the send buffer. Once the body ends the connection is closed but stays
 * listed until its queued bytes are gone or the peer stalls. A step that returns false drops the
 * connection, and its state with it.
 */
#include "platform/WebServer.h"

#include "base/Log.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

#include <algorithm>

namespace qmplat
{
struct CWebServer::SServed
{
    std::unique_ptr<CConnection> connection;
    int port = 0;
    // Start of the request deadline; arriving bytes do not extend it, so a head sent in drips
    // still has to be complete in time.
    uint64_t attachedAt = 0;
    // Moves on when the send queue shrinks or body bytes are queued; the stall timeout counts from
    // here.
    uint64_t lastProgress = 0;
    bool replying = false;
    std::string head;
    std::unique_ptr<IPageGenerator> body;
    bool bodyDone = false;
};

namespace
{
void closeQuietly(CConnection& connection)
{
    connection.discardSendBuffer();
    connection.close(true);
}
} // namespace

// Constructor and destructor are defined here because the list's unique_ptr needs the complete
// SServed, which the header only declares.
CWebServer::CWebServer() = default;

CWebServer::~CWebServer() = default;

// Takes ownership in either case: a refused connection is destroyed along with the parameter. With
// 32 connections from one address the next from there is refused, even if the total is far below
// 100.
bool CWebServer::attachConnection(std::unique_ptr<CConnection> connection, int port)
{
    if (!connection)
        return false;
    const std::string& address = connection->getRemoteAddress();
    size_t fromAddress = size_t(std::count_if(m_connections.begin(), m_connections.end(),
                                              [&address](const std::unique_ptr<SServed>& served)
                                              { return served->connection->getRemoteAddress() == address; }));
    if (m_connections.size() >= kMaxConnections || fromAddress >= kMaxConnectionsPerAddress)
    {
        logMessage("File request from " + address + " refused: " +
                       (fromAddress >= kMaxConnectionsPerAddress
                            ? std::to_string(kMaxConnectionsPerAddress) + " file transfers from that address"
                            : std::to_string(kMaxConnections) + " file transfers") +
                       " are under way",
                   kLogNetwork, kLogNotice);
        closeQuietly(*connection);
        return false;
    }
    auto served = std::make_unique<SServed>();
    served->connection = std::move(connection);
    // Anything queued before the hand-over would otherwise go out ahead of the status line.
    served->connection->discardSendBuffer();
    served->port = port;
    served->attachedAt = served->lastProgress = tickCount();
    m_connections.push_back(std::move(served));
    return true;
}

void CWebServer::clear()
{
    for (auto& served : m_connections)
        closeQuietly(*served->connection);
    m_connections.clear();
}

void CWebServer::run()
{
    size_t budget = kMaxStepBytes;
    // Fixed before the loop, because survivors are appended to the same list and would otherwise
    // be stepped again in this call. The test for an empty list covers an onConnection that calls
    // clear().
    size_t count = m_connections.size();
    // The connection stepped first moves to the back, so a step that runs out of budget is fair.
    for (size_t i = 0; i < count && !m_connections.empty(); ++i)
    {
        std::unique_ptr<SServed> served = std::move(m_connections.front());
        m_connections.pop_front();
        if (step(*served, budget))
            m_connections.push_back(std::move(served));
    }
}

bool CWebServer::step(SServed& served, size_t& budget)
{
    CConnection& connection = *served.connection;
    // Taken before run(), so that a smaller queue afterwards shows that bytes left it.
    uint32_t waiting = connection.getSendBytesInQueue();
    connection.run();
    EConnectionState state = connection.getState();
    if (state == EConnectionState::Error || state == EConnectionState::Closed)
        return false;
    if (connection.getSendBytesInQueue() < waiting)
        served.lastProgress = tickCount();
    if (state == EConnectionState::Closing)
    {
        // The last bytes of a reply that the peer does not take.
        if (tickCount() - served.lastProgress < kStallTimeoutMs)
            return true;
        closeQuietly(connection);
        return false;
    }
    if (!served.replying)
        return readRequest(served);
    return writeReply(served, budget);
}

bool CWebServer::readRequest(SServed& served)
{
    CConnection& connection = *served.connection;
    uint8_t chunk[4096];
    while (uint32_t got = connection.receive(chunk, sizeof chunk))
        served.head.append(reinterpret_cast<const char*>(chunk), got);
    const std::string& address = connection.getRemoteAddress();
    CHttpRequest request;
    EHttpParse result = request.parse(served.head);
    // The deadline is checked only while the head is incomplete: a request found complete after 10
    // seconds is still answered.
    if (result == EHttpParse::NeedMore)
    {
        if (tickCount() - served.attachedAt < kRequestTimeoutMs)
            return true;
        logMessage("File request from " + address + " closed: no complete request within " +
                       std::to_string(kRequestTimeoutMs / 1000) + " seconds",
                   kLogNetwork, kLogNotice);
        closeQuietly(connection);
        return false;
    }
    if (result != EHttpParse::Complete || request.getMethod() != "GET")
    {
        logMessage(
            "File request from " + address + " refused: " +
                (result == EHttpParse::TooLong
                     ? "a request head longer than " + std::to_string(CHttpRequest::kMaxHeadSize) + " bytes"
                     : std::string("not a request this server reads")),
            kLogNetwork, kLogNotice);
        std::string reply = "HTTP/1.1 400 BAD REQUEST\r\nConnection: close\r\n\r\n";
        connection.send(reply.data(), uint32_t(reply.size()));
        // Returning true keeps the connection listed, so that later steps can deliver the queued
        // reply; step() handles the closing state before it would read a request again.
        connection.close(false);
        return true;
    }
    SHttpReply reply;
    served.body = onConnection(request, served.port, address, reply);
    std::string text = reply.status + "\r\n";
    for (const std::string& header : reply.headers)
        text += header + "\r\n";
    text += "Connection: close\r\n\r\n";
    // The head is not read again once replying is set; clear() alone could hold its memory for the
    // whole transfer.
    served.head.clear();
    served.head.shrink_to_fit();
    if (!connection.send(text.data(), uint32_t(text.size())))
    {
        closeQuietly(connection);
        return false;
    }
    served.replying = true;
    // Without a generator the body counts as done, and the next writeReply() goes straight to
    // closing.
    served.bodyDone = !served.body;
    if (served.body)
        connection.setSendBufferSize(kReplyBufferSize);
    served.lastProgress = tickCount();
    return true;
}

bool CWebServer::writeReply(SServed& served, size_t& budget)
{
    CConnection& connection = *served.connection;
    // With the full 16 MiB budget a connection may write 4 MiB, so a 10 MiB body needs at least
    // three steps; with the budget used up the loop below is skipped.
    size_t allowance = std::min(budget, kMaxStepBytesPerConnection);
    size_t written = 0;
    uint32_t waitingBefore = connection.getSendBytesInQueue();
    // Fill the send buffer in place, hand it to the socket, again, until the socket takes no more or the
    // step's share is used up.
    while (!served.bodyDone && written < allowance)
    {
        uint32_t room = 0;
        uint8_t* space = connection.getSendSpace(room);
        room = uint32_t(std::min<size_t>(room, allowance - written));
        // Must come before GetData: a call with size 0 would return 0, which is taken as the end
        // of the body.
        if (room == 0)
            break;
        uint32_t got = served.body->GetData(space, room);
        if (got == 0)
        {
            served.bodyDone = true;
            break;
        }
        connection.commitSend(got);
        written += got;
        // Measured after the commit, so the comparison below sees only what run() moved to the
        // socket.
        uint32_t waiting = connection.getSendBytesInQueue();
        connection.run();
        if (connection.getState() != EConnectionState::Connected)
            return connection.getState() == EConnectionState::Closing;
        // The socket took nothing: it is full for now.
        if (connection.getSendBytesInQueue() >= waiting)
            break;
    }
    budget -= std::min(budget, written);
    if (written > 0 || connection.getSendBytesInQueue() < waitingBefore)
        served.lastProgress = tickCount();
    if (served.bodyDone)
    {
        served.body.reset();
        // Closes only after the last bytes are queued. If run() already finishes the close, the
        // connection leaves the list now; otherwise step() watches over the rest.
        connection.close(false);
        connection.run();
        return connection.getState() == EConnectionState::Closing;
    }
    if (tickCount() - served.lastProgress >= kStallTimeoutMs)
    {
        logMessage("File transfer to " + connection.getRemoteAddress() +
                       " closed: the peer took nothing for " + std::to_string(kStallTimeoutMs / 1000) +
                       " seconds",
                   kLogNetwork, kLogNotice);
        closeQuietly(connection);
        return false;
    }
    return true;
}
} // namespace qmplat
