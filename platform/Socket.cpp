/*
 * Carries byte streams over TCP without waiting on the network: a connection is a state machine
 * that run() moves on a step per call. connect() goes through Resolving and Connecting to
 * Connected, trying the resolved addresses in turn, while a connection from the listener starts at
 * Connected. Outgoing bytes go straight to the system or wait in a send buffer that run() empties;
 * incoming bytes gather in a receive buffer for peek() and receive(). An end leads to Closed and a
 * failure to Error, both with the socket closed. Name lookups run on a worker thread that shares
 * only its SNameLookup with the connection.
 */
#include "platform/Socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qmplat
{
// The result of one lookup, filled by a worker thread and read by the connection. The other fields
// have no lock: they belong to the worker until done is true and to the connection afterwards.
struct SNameLookup
{
    std::atomic<bool> done{false};
    std::vector<sockaddr_storage> addresses;
    // lengths[i] is the size of addresses[i]; the two are filled in step.
    std::vector<socklen_t> lengths;
    std::string error;
};

namespace
{
// Appends what the resolver finds, in its order, or sets the error text. With numericOnly it
// accepts just a written-out address, so it returns without asking a name server; otherwise
// getaddrinfo can block for seconds.
void lookUp(SNameLookup& lookup, const std::string& host, int port, bool numericOnly)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int result = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (result != 0)
    {
        lookup.error = std::string("can't resolve host - ") + gai_strerror(result);
        return;
    }
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next)
    {
        sockaddr_storage address{};
        // Copied because freeaddrinfo below releases the whole list. sockaddr_storage is large
        // enough for either family.
        std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
        lookup.addresses.push_back(address);
        lookup.lengths.push_back(entry->ai_addrlen);
    }
    freeaddrinfo(found);
}

// The address as text without its port, or an empty string when the system can't format it.
std::string numericAddress(const sockaddr* address, socklen_t length)
{
    // A link-local address carries its interface's name ("fe80::1%eth0"), longer than INET6_ADDRSTRLEN.
    char text[NI_MAXHOST] = {};
    if (getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return std::string();
    std::string result = text;
    // An IPv4 peer on a dual-stack listener shows as "::ffff:a.b.c.d".
    if (result.rfind("::ffff:", 0) == 0 && result.find('.') != std::string::npos)
        result.erase(0, 7);
    return result;
}

} // namespace

// Reduces an IPv6 address to its /64 and returns anything else, IPv4 included, unchanged.
// "2001:db8:1:2:3::9" gives "2001:db8:1:2::/64", and "fe80::1%eth0" gives "fe80::%eth0/64".
std::string addressGroup(const std::string& address)
{
    // A link-local address names its interface after "%": the same /64 on another link is another network.
    const size_t zoneAt = address.find('%');
    // Without a zone zoneAt is npos, and substr then takes the whole text. The zone has to come
    // off because inet_pton refuses it.
    const std::string numeric = address.substr(0, zoneAt);
    const std::string zone = zoneAt == std::string::npos ? std::string() : address.substr(zoneAt);
    in6_addr bytes{};
    if (numeric.find(':') == std::string::npos || inet_pton(AF_INET6, numeric.c_str(), &bytes) != 1)
        return address;
    // The first 8 of the 16 bytes are the 64 bits that stay.
    std::memset(bytes.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN + 1] = {};
    if (inet_ntop(AF_INET6, &bytes, text, sizeof text) == nullptr)
        return address;
    return std::string(text) + zone + "/64";
}

std::string addressNetwork(const std::string& address)
{
    const size_t zoneAt = address.find('%');
    const std::string numeric = address.substr(0, zoneAt);
    const std::string zone = zoneAt == std::string::npos ? std::string() : address.substr(zoneAt);
    in_addr v4{};
    if (inet_pton(AF_INET, numeric.c_str(), &v4) == 1)
    {
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&v4.s_addr);
        // s_addr is kept in network order, so byte 3 is the last number of the address on any
        // host.
        bytes[3] = 0;
        char text[INET_ADDRSTRLEN + 1] = {};
        if (inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr)
            return address;
        return std::string(text) + "/24";
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, numeric.c_str(), &v6) != 1)
        return address;
    // Every link-local address is in fe80::/64: its link is the network.
    const bool linkLocal = v6.s6_addr[0] == 0xfe && (v6.s6_addr[1] & 0xc0) == 0x80;
    // Keeps 6 bytes (48 bits) and clears 10, or for a link-local address keeps 8 and clears 8.
    std::memset(v6.s6_addr + (linkLocal ? 8 : 6), 0, linkLocal ? 8 : 10);
    char text[INET6_ADDRSTRLEN + 1] = {};
    if (inet_ntop(AF_INET6, &v6, text, sizeof text) == nullptr)
        return address;
    return std::string(text) + zone + (linkLocal ? "/64" : "/48");
}

namespace
{
// A peer's program that closes its socket, or ends (by any means), sends an orderly end; one that ends with
// bytes it never read, or a system that gave the connection up, resets it.
constexpr const char* kEndedByPeer = "by the other end";
constexpr const char* kResetByPeer = "reset by the other end";
constexpr const char* kEndedHere = "by this program";

// TCP_NODELAY goes with it: small writes leave at once instead of being held back until earlier
// data is acknowledged.
void makeNonBlocking(int socket)
{
    int flags = fcntl(socket, F_GETFL, 0);
    fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A buffer of `size` bytes holding the `used` bytes of the old one from `start` at its front.
void regrow(std::unique_ptr<uint8_t[]>& buffer, size_t& allocated, size_t size, size_t start, size_t used)
{
    // The new bytes are left uninitialised; only the used ones copied below have a meaning. The
    // old buffer is freed by the move further down, so the copy must come first.
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[size]);
    if (used > 0)
        std::memcpy(bigger.get(), buffer.get() + start, used);
    buffer = std::move(bigger);
    allocated = size;
}
} // namespace

// The sizes are limits, not allocations: the buffers are allocated when the first bytes need them.
CConnection::CConnection(uint32_t sendBufferSize, uint32_t receiveBufferSize)
    : m_sendCapacity(sendBufferSize), m_receiveCapacity(receiveBufferSize)
{
}

// Makes room for more bytes behind those waiting, never beyond the capacity. It at least doubles,
// so many small sends cause few copies: with 1000 allocated, 900 waiting and 300 more, the need is
// 1200 and the new size at least 2000, if the capacity allows.
void CConnection::growSend(size_t more)
{
    const size_t need = std::min(m_sendCapacity, m_sendLength + more);
    if (need <= m_sendAllocated)
        return;
    regrow(m_sendBuffer, m_sendAllocated,
           std::min(m_sendCapacity, std::max({need, m_sendAllocated * 2, size_t(kFirstBufferSize)})), 0,
           m_sendLength);
}

// Doubles the receive buffer up to twice the receive capacity. The held bytes land at the front of
// the new one, which is why the start offset returns to 0.
void CConnection::growReceive()
{
    regrow(m_receiveBuffer, m_receiveAllocated,
           std::min(2 * m_receiveCapacity, std::max(m_receiveAllocated * 2, size_t(kFirstBufferSize))),
           m_receiveStart, m_receiveLength);
    m_receiveStart = 0;
}

// Takes over an accepted socket, which the destructor closes. There is nothing to resolve or
// connect, so the state is Connected from the start.
CConnection::CConnection(int socket, const std::string& remoteAddress, uint32_t sendBufferSize,
                         uint32_t receiveBufferSize)
    : CConnection(sendBufferSize, receiveBufferSize)
{
    // The listener's accept made the socket non-blocking.
    m_socket = socket;
    m_remoteAddress = remoteAddress;
    m_state = EConnectionState::Connected;
    int one = 1;
    setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

CConnection::~CConnection()
{
    closeSocket();
}

// May be called repeatedly, as -1 marks "no socket". Buffers and state are left alone, so bytes
// already received can still be read after the end.
void CConnection::closeSocket()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

void CConnection::endAs(const char* text)
{
    closeSocket();
    m_endText = text;
    m_state = EConnectionState::Closed;
}

void CConnection::fail(const std::string& text)
{
    closeSocket();
    m_errorText = text;
    m_state = EConnectionState::Error;
}

// Starts over, dropping any earlier socket and buffered bytes. A numeric address is tried at once
// on this thread; a name leaves the state at Resolving until run() sees the lookup done.
void CConnection::connect(const std::string& host, int port)
{
    closeSocket();
    m_port = port;
    m_errorText.clear();
    m_endText.clear();
    m_remoteAddress.clear();
    m_sendLength = 0;
    m_receiveLength = 0;
    m_receiveStart = 0;
    m_nextAddress = 0;
    // A new object for each attempt: a worker still busy with an earlier name writes into its own
    // one, and its late result is never seen here.
    m_lookup = std::make_shared<SNameLookup>();
    m_state = EConnectionState::Resolving;
    lookUp(*m_lookup, host, port, true);
    if (!m_lookup->addresses.empty())
    {
        m_lookup->done = true;
        startNextAddress();
        return;
    }
    // A name: looked up on a worker thread that owns its share of the result.
    m_lookup->error.clear();
    // The thread captures this pointer and copies of host and port, not the connection itself, so
    // the connection may be destroyed while the lookup is still running.
    std::shared_ptr<SNameLookup> lookup = m_lookup;
    std::thread(
        [lookup, host, port]
        {
            lookUp(*lookup, host, port, false);
            // Set last: once the connection reads true, the addresses and the error written before
            // it are complete and visible.
            lookup->done = true;
        })
        .detach();
}

// Tries the addresses from m_nextAddress on until one connects or is under way, and ends in Error
// when none is left. finishConnect() calls it again when an attempt fails later, so a dead first
// address does not end the connection.
void CConnection::startNextAddress()
{
    closeSocket();
    while (m_nextAddress < m_lookup->addresses.size())
    {
        const sockaddr_storage& address = m_lookup->addresses[m_nextAddress];
        socklen_t length = m_lookup->lengths[m_nextAddress];
        // Advanced before the attempt, so that every way out of this step, including a later
        // failure, goes on with the following address.
        ++m_nextAddress;
        m_socket = socket(address.ss_family, SOCK_STREAM, 0);
        if (m_socket < 0)
            continue;
        makeNonBlocking(m_socket);
        m_remoteAddress = numericAddress(reinterpret_cast<const sockaddr*>(&address), length);
        if (!m_localAddress.empty() && (address.ss_family == AF_INET || address.ss_family == AF_INET6))
        {
            // The zeroed port lets the system choose the local port. A local address of one family
            // does not parse as the other, so remote addresses of the other family are skipped
            // here.
            sockaddr_in local{};
            sockaddr_in6 local6{};
            local.sin_family = AF_INET;
            local6.sin6_family = AF_INET6;
            const bool v4 = address.ss_family == AF_INET;
            if ((v4 ? inet_pton(AF_INET, m_localAddress.c_str(), &local.sin_addr)
                    : inet_pton(AF_INET6, m_localAddress.c_str(), &local6.sin6_addr)) != 1 ||
                ::bind(m_socket,
                       v4 ? reinterpret_cast<const sockaddr*>(&local)
                          : reinterpret_cast<const sockaddr*>(&local6),
                       v4 ? sizeof local : sizeof local6) != 0)
            {
                m_errorText = "bind to " + m_localAddress + " failed";
                closeSocket();
                continue;
            }
        }
        // EINPROGRESS is the normal answer of a non-blocking connect. Even an immediate success
        // goes to Connecting, and finishConnect() confirms it on the next run.
        if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
            errno == EINPROGRESS)
        {
            m_state = EConnectionState::Connecting;
            return;
        }
        m_errorText = std::string("connect failed - ") + std::strerror(errno);
        closeSocket();
    }
    // The last address's failure is the most telling reason; without one it is the lookup's, and
    // failing that a general text.
    fail(m_errorText.empty() ? (m_lookup->error.empty() ? "can't resolve host" : m_lookup->error)
                             : m_errorText);
}

// Checks the attempt without waiting: it leaves the state at Connecting while undecided, moves to
// the next address on failure, and sets Connected once there is a peer.
void CConnection::finishConnect()
{
    // SO_ERROR hands over the result of the background connect and clears it, so it has to be used
    // here. Zero means only that no error has been reported so far.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == EINPROGRESS || error == EALREADY)
        return;
    if (error != 0)
    {
        m_errorText = std::string("connect failed - ") + std::strerror(error);
        startNextAddress();
        return;
    }
    // Writable without an error can still mean "not yet" on some systems: ask for the peer.
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (getpeername(m_socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
    {
        if (errno == ENOTCONN)
        {
            char probe;
            // A read of zero bytes takes no data but brings out a pending error. "Would block"
            // means the handshake is still going on, so the next run asks again.
            if (::recv(m_socket, &probe, 0, 0) < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            {
                m_errorText = std::string("connect failed - ") + std::strerror(errno);
                startNextAddress();
            }
            return;
        }
    }
    m_state = EConnectionState::Connected;
}

// Hands waiting bytes to the system until none are left or it takes no more. A full socket or an
// interrupted call is no failure; the rest stays for the next run.
void CConnection::pumpSend()
{
    while (m_sendLength > 0 && m_socket >= 0)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error code; without it SIGPIPE
        // would by default end the program.
        ssize_t written = ::send(m_socket, m_sendBuffer.get(), m_sendLength, MSG_NOSIGNAL);
        if (written > 0)
        {
            m_bytesWritten += uint64_t(written);
            // The waiting bytes always begin at offset 0, which growSend() and the appending code
            // rely on. The ranges can overlap, hence memmove.
            std::memmove(m_sendBuffer.get(), m_sendBuffer.get() + written, m_sendLength - size_t(written));
            m_sendLength -= size_t(written);
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        fail(std::string("send failed - ") + std::strerror(errno));
        return;
    }
}

// Reads until the system has nothing more or the receive capacity is reached. In the second case
// the rest stays in the system's buffer, and TCP slows the sender down until receive() makes room.
void CConnection::pumpReceive()
{
    // Frames are taken from the front one by one. The buffer may grow to twice what it holds at most, so
    // that a connection that always has more waiting (a flood) slides along it and what is left moves to
    // the front only once the end is reached, not at every step.
    while (m_receiveLength < m_receiveCapacity && m_socket >= 0)
    {
        // No free space behind the held bytes. This also holds before the first allocation, when
        // all three values are 0, and then leads to growReceive().
        if (m_receiveStart + m_receiveLength == m_receiveAllocated)
        {
            // Grows only while at least half the buffer is in use; otherwise moving is enough.
            // With a capacity of 1000, a buffer of 2000 and 400 bytes held from 1600, those 400
            // move to the front and free 1600.
            if (m_receiveAllocated < 2 * m_receiveCapacity && m_receiveStart <= m_receiveAllocated / 2)
                growReceive();
            else
            {
                std::memmove(m_receiveBuffer.get(), m_receiveBuffer.get() + m_receiveStart, m_receiveLength);
                m_receiveStart = 0;
            }
        }
        // Must not be 0, since recv would then return 0 and look like the peer's end. The loop
        // condition and the step above see to that.
        const size_t room = std::min(m_receiveAllocated - m_receiveStart - m_receiveLength,
                                     m_receiveCapacity - m_receiveLength);
        ssize_t got = ::recv(m_socket, m_receiveBuffer.get() + m_receiveStart + m_receiveLength, room, 0);
        if (got > 0)
        {
            m_receiveLength += size_t(got);
            continue;
        }
        if (got == 0)
        {
            endAs(kEndedByPeer);
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        // A reset counts as an end with its own text, not as an Error.
        if (errno == ECONNRESET)
        {
            endAs(kResetByPeer);
            return;
        }
        fail(std::string("receive failed - ") + std::strerror(errno));
        return;
    }
}

// Moves the connection on as far as it can go without waiting; meant to be called again and again.
// In Closed and Error it does nothing.
void CConnection::run()
{
    switch (m_state)
    {
    case EConnectionState::Resolving:
        if (m_lookup && m_lookup->done)
            startNextAddress();
        break;
    case EConnectionState::Connecting:
        finishConnect();
        // Runs once more as Connected, so bytes queued during the connect leave in the same pass.
        if (m_state == EConnectionState::Connected)
            run();
        break;
    case EConnectionState::Connected:
        pumpSend();
        // pumpSend() may have failed and closed the socket, so the state is asked again before
        // reading.
        if (m_state == EConnectionState::Connected)
            pumpReceive();
        break;
    // Nothing is read any more; the socket stays open only until the waiting bytes have been
    // handed to the system.
    case EConnectionState::Closing:
        pumpSend();
        if (m_state == EConnectionState::Closing && m_sendLength == 0)
            endAs(kEndedHere);
        break;
    case EConnectionState::Closed:
    case EConnectionState::Error:
        break;
    }
}

// An unhurried close of a Connected connection lets later runs send what is waiting. A quick one,
// or one in any other open state, ends at once and drops those bytes; so does a second call while
// Closing.
void CConnection::close(bool quick)
{
    if (m_state == EConnectionState::Closed || m_state == EConnectionState::Error)
        return;
    if (quick || m_state != EConnectionState::Connected)
    {
        endAs(kEndedHere);
        return;
    }
    m_state = EConnectionState::Closing;
}

// Bytes the peer's system has acknowledged: those written less those still in the socket's send
// queue, so 5000 written with 1200 queued gives 3800. Without a socket to ask, it is the number
// written.
uint64_t CConnection::getBytesDelivered() const
{
    int unacknowledged = 0;
    if (m_socket < 0 || ::ioctl(m_socket, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0)
        return m_bytesWritten;
    // The limit keeps the unsigned subtraction from wrapping below zero.
    return m_bytesWritten - std::min<uint64_t>(m_bytesWritten, uint64_t(unacknowledged));
}

// Takes all the bytes or, when they don't fit the free space, none and returns false. The check
// comes before the direct send, so whatever the system leaves over is sure to fit the buffer.
bool CConnection::send(const void* bytes, uint32_t count)
{
    if (count > m_sendCapacity - m_sendLength)
        return false;
    if (count == 0)
        return true;
    // Nothing waits before these bytes: the system takes what it can at once and only the rest is copied,
    // so a frame the host relays to many readers is not copied once more for each of them. A failure is
    // left for the next run to find.
    if (m_sendLength == 0 && m_state == EConnectionState::Connected && m_socket >= 0)
    {
        const ssize_t written = ::send(m_socket, bytes, count, MSG_NOSIGNAL);
        if (written > 0)
        {
            m_bytesWritten += uint64_t(written);
            bytes = static_cast<const uint8_t*>(bytes) + written;
            count -= uint32_t(written);
            if (count == 0)
                return true;
        }
    }
    growSend(count);
    std::memcpy(m_sendBuffer.get() + m_sendLength, bytes, count);
    m_sendLength += count;
    return true;
}

// Returns how many pieces, counted from the first, were taken whole; the caller keeps the others.
// With pieces of 100, 200 and 300 bytes of which the system takes 250, taken is 1 and partial 150:
// the last 50 of the second are copied, then the third if it fits.
size_t CConnection::sendPieces(const SSendPiece* pieces, size_t count)
{
    size_t taken = 0;
    // How much of pieces[taken] has left already.
    size_t partial = 0;
    if (m_sendLength == 0 && m_state == EConnectionState::Connected && m_socket >= 0)
    {
        // No more pieces than one call takes, and no more than fit the buffer should the system take
        // none of them: what it does not take is copied.
        constexpr size_t kMaxPiecesPerCall = 1024;
        iovec vector[kMaxPiecesPerCall];
        while (taken < count)
        {
            size_t asked = 0;
            size_t bytes = 0;
            while (asked < kMaxPiecesPerCall && taken + asked < count)
            {
                const SSendPiece& piece = pieces[taken + asked];
                // iovec has no const pointer, but sendmsg only reads from it.
                vector[asked].iov_base = const_cast<void*>(piece.bytes);
                vector[asked].iov_len = piece.count;
                bytes += piece.count;
                ++asked;
            }
            msghdr message{};
            message.msg_iov = vector;
            message.msg_iovlen = asked;
            const ssize_t written = ::sendmsg(m_socket, &message, MSG_NOSIGNAL);
            if (written <= 0)
                break; // a failure is left for the next run to find
            m_bytesWritten += uint64_t(written);
            size_t left = size_t(written);
            // The >= also passes over empty pieces, which would otherwise never count as taken.
            while (taken < count && left >= pieces[taken].count)
                left -= pieces[taken++].count;
            partial = left;
            // Less than offered means the system's buffer is full; after a full write the next
            // batch is tried.
            if (size_t(written) < bytes)
                break;
        }
    }
    // The rest is copied while it fits; a piece begun is always finished (a piece is never larger than
    // the buffer).
    while (taken < count)
    {
        const uint32_t rest = pieces[taken].count - uint32_t(partial);
        if (rest > m_sendCapacity - m_sendLength)
            break;
        growSend(rest);
        std::memcpy(m_sendBuffer.get() + m_sendLength,
                    static_cast<const uint8_t*>(pieces[taken].bytes) + partial, rest);
        m_sendLength += rest;
        // Only the first piece copied can have been begun, so the following ones start at their
        // first byte.
        partial = 0;
        ++taken;
    }
    return taken;
}

// Only raises the limit, so waiting bytes always fit; the memory itself follows when growSend()
// needs it.
void CConnection::setSendBufferSize(uint32_t size)
{
    if (size <= m_sendCapacity)
        return;
    m_sendCapacity = size;
}

// Lets the caller write straight into the send buffer, grown here to its full capacity. Write at
// most room bytes and call commitSend() before any run or send: those can move or append bytes,
// and the pointer would no longer mark the end.
uint8_t* CConnection::getSendSpace(uint32_t& room)
{
    growSend(m_sendCapacity - m_sendLength);
    room = uint32_t(m_sendCapacity - m_sendLength);
    return m_sendBuffer.get() + m_sendLength;
}

void CConnection::commitSend(uint32_t count)
{
    // Limited to the allocated space, so a count that is too large can't push the length past the
    // buffer; the inner min keeps the subtraction from wrapping.
    m_sendLength += std::min<size_t>(count, m_sendAllocated - std::min(m_sendLength, m_sendAllocated));
}

// Reads into the caller's memory and spares the copy through the receive buffer. Buffered bytes go
// first, and the socket is read only once they are used up, which keeps the stream in order. The
// state may be Closed or Error afterwards although bytes were returned.
uint32_t CConnection::receiveDirect(void* bytes, uint32_t count)
{
    uint32_t got = receive(bytes, count);
    auto* target = static_cast<uint8_t*>(bytes);
    while (got < count && m_state == EConnectionState::Connected && m_socket >= 0)
    {
        ssize_t n = ::recv(m_socket, target + got, count - got, 0);
        if (n > 0)
        {
            got += uint32_t(n);
            continue;
        }
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            endAs(n == 0 ? kEndedByPeer : kResetByPeer);
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            fail(std::string("receive failed - ") + std::strerror(errno));
        break;
    }
    return got;
}

uint32_t CConnection::peek(void* bytes, uint32_t count) const
{
    size_t n = std::min<size_t>(count, m_receiveLength);
    if (n > 0)
        std::memcpy(bytes, m_receiveBuffer.get() + m_receiveStart, n);
    return uint32_t(n);
}

// Takes bytes from the front and returns how many; a null target discards them.
uint32_t CConnection::receive(void* bytes, uint32_t count)
{
    size_t n = std::min<size_t>(count, m_receiveLength);
    if (bytes != nullptr && n > 0)
        std::memcpy(bytes, m_receiveBuffer.get() + m_receiveStart, n);
    m_receiveLength -= n;
    // Once empty, the buffer is used from its front again, which saves a later move.
    m_receiveStart = m_receiveLength == 0 ? 0 : m_receiveStart + n;
    return uint32_t(n);
}

// Binds and listens at once. On failure the socket stays -1 and m_error holds the error number of
// the IPv4 attempt, which is the last one made.
CListener::CListener(int port, EListenScope scope)
{
    const bool everywhere = scope == EListenScope::Everywhere;
    // One dual-stack socket where IPv6 exists, else IPv4 alone; this computer alone on IPv4's loopback.
    m_socket = everywhere ? socket(AF_INET6, SOCK_STREAM, 0) : -1;
    if (m_socket >= 0)
    {
        int zero = 0, one = 1;
        // Off, so that IPv4 peers reach this socket too; they show up as mapped addresses, which
        // numericAddress() shortens.
        setsockopt(m_socket, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        // Lets the port be bound again while old connections on it are still in TIME_WAIT after a
        // restart.
        setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(uint16_t(port));
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_socket, SOMAXCONN) != 0)
        {
            ::close(m_socket);
            m_socket = -1;
        }
    }
    if (m_socket < 0)
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        if (m_socket < 0)
        {
            m_error = errno;
            return;
        }
        int one = 1;
        setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(everywhere ? INADDR_ANY : INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(port));
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_socket, SOMAXCONN) != 0)
        {
            // Saved before the close, which may change errno.
            m_error = errno;
            ::close(m_socket);
            m_socket = -1;
            return;
        }
    }
    // A peer can vanish between the poll and the accept; a blocking socket would then hold the
    // caller until the next one comes.
    int flags = fcntl(m_socket, F_GETFL, 0);
    fcntl(m_socket, F_SETFL, flags | O_NONBLOCK);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // Port 0 lets the system pick a free one, so the real port is read back from the socket.
    if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
    {
        m_port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
}

CListener::~CListener()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

uint32_t CListener::getWaitingCount() const
{
    // For a listening socket the system reports its accept queue's length as the unacknowledged count.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (m_socket < 0 || getsockopt(m_socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return 0;
    return info.tcpi_unacked;
}

// Returns one waiting connection, or null when there is none; call it again for more. The result
// owns its socket.
std::unique_ptr<CConnection> CListener::accept(uint32_t sendBufferSize, uint32_t receiveBufferSize)
{
    if (m_socket < 0)
        return nullptr;
    // The kernel makes a whole socket for every accept before it finds the queue empty: a host that asks
    // every step looks first.
    pollfd waiting{m_socket, POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0 || (waiting.revents & POLLIN) == 0)
        return nullptr;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // The new socket does not inherit the listener's non-blocking mode on Linux, and the
    // connection's constructor relies on it being set here.
    int socket = ::accept4(m_socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK);
    if (socket < 0)
        return nullptr;
    return std::make_unique<CConnection>(socket, numericAddress(reinterpret_cast<sockaddr*>(&peer), length),
                                         sendBufferSize, receiveBufferSize);
}

// Sets active[i] to 1 where connections[i] has something to do in run(), and to 0 for idle or null
// entries. One poll answers for all connected sockets, instead of failed reads on each.
void CConnection::findActive(const std::vector<CConnection*>& connections, std::vector<uint8_t>& active)
{
    active.assign(connections.size(), 0);
    std::vector<pollfd> asked;
    // asker[k] is the index in connections of asked[k]; the two differ as soon as an entry is
    // skipped.
    std::vector<size_t> asker;
    asked.reserve(connections.size());
    asker.reserve(connections.size());
    for (size_t i = 0; i < connections.size(); ++i)
    {
        const CConnection* connection = connections[i];
        if (connection == nullptr)
            continue;
        // Only a connected socket can be idle (every other state moves on its own): nothing to read and
        // nothing to write, or bytes to write that the system cannot take yet (a peer that does not read).
        if (connection->m_state != EConnectionState::Connected || connection->m_socket < 0)
        {
            active[i] = 1;
            continue;
        }
        // POLLOUT is asked for only with bytes waiting: an idle socket is nearly always writable
        // and would count as active each time.
        asked.push_back(
            pollfd{connection->m_socket, short(connection->m_sendLength > 0 ? POLLIN | POLLOUT : POLLIN), 0});
        asker.push_back(i);
    }
    if (asked.empty())
        return;
    if (::poll(asked.data(), nfds_t(asked.size()), 0) < 0)
    {
        // Asked nothing (interrupted): everyone runs, as without the question.
        for (size_t i : asker)
            active[i] = 1;
        return;
    }
    // Any flag counts, since poll also reports errors and hang-ups it was not asked for, and run()
    // has to find those.
    for (size_t k = 0; k < asked.size(); ++k)
        active[asker[k]] = asked[k].revents != 0 ? 1 : 0;
}

// Blocks the calling thread for at least this long, so no connection run from that thread moves
// meanwhile.
void sleepMilliseconds(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
} // namespace qmplat
