// Buffered non-blocking TCP for the peer protocol: a connection with bounded send and receive buffers
// that moves bytes only when stepped (once per frame, on the main thread), and a listener on a port of
// every interface. Host names are looked up on a worker thread; IPv4 and IPv6 both work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qmplat
{
// The group a numeric peer address counts in for per-address limits: an IPv4 address itself, an IPv6
// address by its /64 network ("2001:db8:1:2::/64"), since one machine or home network holds a whole /64; a
// link-local one by its /64 on its link ("fe80::%eth0/64"). Anything else is its own group.
std::string addressGroup(const std::string& address);
// The wider network a numeric peer address belongs to, where one party can hold many groups: an IPv6
// address by its /48 ("2001:db8:1::/48", a site's usual prefix), an IPv4 address by its /24
// ("192.0.2.0/24"), a link-local one by its link. Anything else is its own network.
std::string addressNetwork(const std::string& address);

enum class EConnectionState
{
    Resolving,
    Connecting,
    Connected,
    Closing,
    Closed,
    Error,
};

struct SNameLookup;

// One piece of bytes handed to CConnection::sendPieces (a frame the caller keeps until it has left).
struct SSendPiece
{
    const void* bytes;
    uint32_t count;
};

// The send and receive buffers are limits: memory is taken as bytes arrive or wait (a connection that
// never says anything holds none), growing up to the limit.
class CConnection
{
public:
    static constexpr uint32_t kDefaultBufferSize = 65535;
    static constexpr uint32_t kFirstBufferSize = 2048;

    explicit CConnection(uint32_t sendBufferSize = kDefaultBufferSize,
                         uint32_t receiveBufferSize = kDefaultBufferSize);
    // Takes an accepted socket (already connected).
    CConnection(int socket, const std::string& remoteAddress, uint32_t sendBufferSize,
                uint32_t receiveBufferSize);
    ~CConnection();
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    // Starts connecting: a numeric address at once, a host name after its lookup on a worker thread.
    void connect(const std::string& host, int port);
    // The numeric IPv4 or IPv6 address later connections leave from (empty: the system's choice). Tests
    // use other loopback addresses to stand for other machines.
    void setLocalAddress(const std::string& address) { m_localAddress = address; }
    // One step that never waits: finishes the lookup or the connect, writes what the send buffer holds
    // and reads what fits into the receive buffer.
    void run();
    // Asks for the connection to end once the send buffer is written (quick: at once).
    void close(bool quick);

    EConnectionState getState() const { return m_state; }
    const std::string& getErrorText() const { return m_errorText; }
    // Which side ended a closed connection and how ("by the other end", "reset by the other end", "by this
    // program"); empty while it is open or when it never was.
    const std::string& getEndText() const { return m_endText; }
    // The peer's numeric address ("127.0.0.1", "::1"); empty before a connection exists.
    const std::string& getRemoteAddress() const { return m_remoteAddress; }

    uint32_t getSendBytesInQueue() const { return uint32_t(m_sendLength); }
    // Every byte of this connection that the peer's system has taken so far: what was written, less what
    // still waits in this system's send queue (asked of the system at each call).
    uint64_t getBytesDelivered() const;
    uint32_t getSendBytesAvailable() const { return uint32_t(m_sendCapacity - m_sendLength); }
    // Queues all the bytes or none; false when they do not fit. With nothing waiting before them, what the
    // system takes at once is written straight away.
    bool send(const void* bytes, uint32_t count);
    // Queues whole pieces in their order until one does not fit and answers how many were taken. With
    // nothing waiting before them, what the system takes of them leaves at once in one call (a step's
    // frames go out together, not a call and a packet each) and only the rest is copied.
    size_t sendPieces(const SSendPiece* pieces, size_t count);
    void discardSendBuffer() { m_sendLength = 0; }
    // Bulk transfers (the file server and its client) write into the send buffer in place and read past
    // the receive buffer: a larger send buffer (what it holds stays), the free end of the send buffer
    // and the queueing of what was written there, and a receive that takes the buffered bytes and then
    // reads the socket straight into the caller's memory (never waiting).
    void setSendBufferSize(uint32_t size);
    uint8_t* getSendSpace(uint32_t& room);
    void commitSend(uint32_t count);
    uint32_t receiveDirect(void* bytes, uint32_t count);

    uint32_t getReceiveBytesAvailable() const { return uint32_t(m_receiveLength); }
    // Copies up to count received bytes; peek leaves them, receive takes them.
    uint32_t peek(void* bytes, uint32_t count) const;
    uint32_t receive(void* bytes, uint32_t count);

    // Which of the connections have something for their next run (bytes or an end to read, bytes to
    // write that the system can take, a connect to finish), asked of the system once for all of them:
    // active[i] answers connections[i] (a null entry is never active). A crowd of idle connections, or of
    // readers that never read, costs one call a step instead of two each.
    static void findActive(const std::vector<CConnection*>& connections, std::vector<uint8_t>& active);

private:
    void fail(const std::string& text);
    void startNextAddress();
    void finishConnect();
    void pumpSend();
    void pumpReceive();
    void closeSocket();
    // Closes the socket and enters the closed state, saying how it came to its end.
    void endAs(const char* text);
    // Makes room for `more` bytes after what the buffer holds (up to its limit).
    void growSend(size_t more);
    void growReceive();

    EConnectionState m_state = EConnectionState::Closed;
    int m_socket = -1;
    std::string m_errorText;
    std::string m_endText;
    std::string m_remoteAddress;
    std::string m_localAddress;
    int m_port = 0;
    std::shared_ptr<SNameLookup> m_lookup;
    size_t m_nextAddress = 0;
    std::unique_ptr<uint8_t[]> m_sendBuffer;
    size_t m_sendCapacity;
    size_t m_sendAllocated = 0;
    size_t m_sendLength = 0;
    uint64_t m_bytesWritten = 0;
    std::unique_ptr<uint8_t[]> m_receiveBuffer;
    size_t m_receiveCapacity;
    size_t m_receiveAllocated = 0;
    // The received bytes not taken yet begin at m_receiveStart.
    size_t m_receiveStart = 0;
    size_t m_receiveLength = 0;
};

// Where a listener takes connections from.
enum class EListenScope
{
    // Every interface (IPv6 and IPv4 where the system allows both).
    Everywhere,
    // This computer alone (127.0.0.1).
    Loopback,
};

class CListener
{
public:
    // Listens on the port (port 0 picks a free port). isOpen tells whether it worked.
    explicit CListener(int port, EListenScope scope = EListenScope::Everywhere);
    ~CListener();
    CListener(const CListener&) = delete;
    CListener& operator=(const CListener&) = delete;

    bool isOpen() const { return m_socket >= 0; }
    int getPort() const { return m_port; }
    // Why the port could not be opened (an errno value such as EADDRINUSE); 0 when it is open.
    int getError() const { return m_error; }
    // How many connections the system holds for this listener, not accepted yet (0 when it cannot tell).
    uint32_t getWaitingCount() const;
    // A connection waiting to be accepted, or null; never waits.
    std::unique_ptr<CConnection> accept(uint32_t sendBufferSize = CConnection::kDefaultBufferSize,
                                        uint32_t receiveBufferSize = CConnection::kDefaultBufferSize);

private:
    int m_socket = -1;
    int m_port = 0;
    int m_error = 0;
};

// Sleeps the calling thread (the shutdown flush waits between its rounds).
void sleepMilliseconds(uint32_t milliseconds);
} // namespace qmplat
