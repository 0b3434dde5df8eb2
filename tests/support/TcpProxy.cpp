#include "support/TcpProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// One forwarded connection: the peer that came to the proxy and the proxy's connection to the target,
// with what each side sent that the other has not taken yet.
struct SLink
{
    int from = -1;
    int to = -1;
    std::string toTarget;
    std::string toPeer;
    // Bytes still to leave one at a time, each way.
    int trickleToTarget = 0;
    int trickleToPeer = 0;
    // Chunks read while a delay is set, each with the time it may leave, each way.
    std::deque<std::pair<long long, std::string>> delayedToTarget;
    std::deque<std::pair<long long, std::string>> delayedToPeer;
    // A side that closed: what it sent still crosses to the other side before the link ends.
    bool peerClosed = false;
    bool targetClosed = false;
};

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void closeLink(SLink& link)
{
    for (int fd : {link.from, link.to})
    {
        if (fd >= 0)
        {
            shutdown(fd, SHUT_RDWR);
            close(fd);
        }
    }
    link.from = link.to = -1;
}

int connectToTarget(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// Moves what one side has to say into the other side's pending bytes; false when the side closed.
bool readInto(int fd, std::string& pending)
{
    char buffer[65536];
    ssize_t count = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count > 0)
        pending.append(buffer, size_t(count));
    return count > 0 || (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

// What one side has to say, kept until the delay from now has passed.
bool readDelayed(int fd, std::deque<std::pair<long long, std::string>>& delayed, long long leaveAt)
{
    std::string chunk;
    const bool open = readInto(fd, chunk);
    if (!chunk.empty())
        delayed.emplace_back(leaveAt, std::move(chunk));
    return open;
}

// Moves the delayed chunks whose time has come into the pending bytes.
void releaseDelayed(std::deque<std::pair<long long, std::string>>& delayed, std::string& pending,
                    long long now)
{
    while (!delayed.empty() && delayed.front().first <= now)
    {
        pending += delayed.front().second;
        delayed.pop_front();
    }
}

// limit: the most bytes the line takes now (counted down by what left).
bool writeFrom(int fd, std::string& pending, int& trickle, long long& limit)
{
    if (pending.empty() || limit <= 0)
        return true;
    if (trickle > 0)
    {
        // One byte, pushed out at once; the next one a millisecond later.
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ssize_t count = send(fd, pending.data(), 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count > 0)
        {
            pending.erase(0, 1);
            --trickle;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return count >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    }
    ssize_t count = send(fd, pending.data(), size_t(std::min<long long>(limit, (long long)pending.size())),
                         MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count > 0)
    {
        pending.erase(0, size_t(count));
        limit -= count;
    }
    return count >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

// A narrow line's share of bytes for each direction: it fills at the rate, holding at most a 50 ms burst.
struct SLine
{
    long long toTarget = 0;
    long long toPeer = 0;
    long long lastMs = 0;

    void fill(int rate, long long now)
    {
        const long long burst = std::max<long long>(rate / 20, 1500);
        const long long gained = lastMs == 0 ? burst : (now - lastMs) * rate / 1000;
        if (gained > 0 || lastMs == 0)
            lastMs = now;
        toTarget = std::min(burst, toTarget + gained);
        toPeer = std::min(burst, toPeer + gained);
    }
};
// While a line is bounded, a side is read only while less than this waits to cross toward the other.
constexpr size_t kBoundedBacklog = 64 * 1024;
} // namespace

CTcpProxy::CTcpProxy(int targetPort) : m_targetPort(targetPort)
{
    m_listenFd = socket(AF_INET, SOCK_STREAM, 0);
    if (m_listenFd < 0)
        return;
    int on = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listenFd, 16) != 0 ||
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        close(m_listenFd);
        m_listenFd = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

CTcpProxy::~CTcpProxy()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        close(m_listenFd);
}

void CTcpProxy::cutAll()
{
    ++m_cutRequests;
}

void CTcpProxy::holdFor(int milliseconds)
{
    m_holdUntilMs = nowMs() + milliseconds;
}

void CTcpProxy::trickle(int count)
{
    m_trickleRequest = count;
}

void CTcpProxy::setDelay(int milliseconds)
{
    m_delayMs = milliseconds;
}

void CTcpProxy::setRate(int bytesPerSecond)
{
    m_rate = bytesPerSecond;
}

void CTcpProxy::run()
{
    std::vector<SLink> links;
    int cutsDone = 0;
    SLine line;
    while (!m_stop)
    {
        if (cutsDone != m_cutRequests)
        {
            cutsDone = m_cutRequests;
            for (SLink& link : links)
                closeLink(link);
            links.clear();
        }
        if (int count = m_trickleRequest.exchange(0); count > 0)
        {
            for (SLink& link : links)
                link.trickleToTarget = link.trickleToPeer = count;
        }
        const long long now = nowMs();
        const bool held = now < m_holdUntilMs;
        const int delay = m_delayMs;
        const int rate = m_rate;
        long long unbounded = LLONG_MAX;
        if (rate > 0)
            line.fill(rate, now);
        long long& toTargetLimit = rate > 0 ? line.toTarget : unbounded;
        long long& toPeerLimit = rate > 0 ? line.toPeer : unbounded;
        bool delaying = rate > 0;
        std::vector<pollfd> fds{{m_listenFd, POLLIN, 0}};
        for (SLink& link : links)
        {
            releaseDelayed(link.delayedToTarget, link.toTarget, now);
            releaseDelayed(link.delayedToPeer, link.toPeer, now);
            delaying = delaying || !link.delayedToTarget.empty() || !link.delayedToPeer.empty();
            const bool readFrom = !link.peerClosed && (rate == 0 || link.toTarget.size() < kBoundedBacklog);
            const bool readTo = !link.targetClosed && (rate == 0 || link.toPeer.size() < kBoundedBacklog);
            fds.push_back(
                {link.from, short((readFrom ? POLLIN : 0) | (link.toPeer.empty() || held ? 0 : POLLOUT)), 0});
            fds.push_back(
                {link.to, short((readTo ? POLLIN : 0) | (link.toTarget.empty() || held ? 0 : POLLOUT)), 0});
        }
        // Chunks waiting for their time are looked at again soon.
        if (poll(fds.data(), fds.size(), delaying ? 2 : 20) < 0)
            continue;
        if (fds[0].revents & POLLIN)
        {
            int peer = accept(m_listenFd, nullptr, nullptr);
            if (peer >= 0)
            {
                ++m_accepted;
                int target = connectToTarget(m_targetPort);
                if (target < 0)
                    close(peer);
                else
                {
                    SLink& link = links.emplace_back();
                    link.from = peer;
                    link.to = target;
                }
            }
        }
        for (size_t i = 0; i < links.size() && 1 + 2 * i + 1 < fds.size(); ++i)
        {
            SLink& link = links[i];
            const pollfd& from = fds[1 + 2 * i];
            const pollfd& to = fds[2 + 2 * i];
            bool open = true;
            // Once a link has delayed chunks, what follows them waits its turn behind them.
            const bool delayToTarget = delay > 0 || !link.delayedToTarget.empty();
            const bool delayToPeer = delay > 0 || !link.delayedToPeer.empty();
            if (!link.peerClosed && (from.revents & (POLLIN | POLLHUP | POLLERR)))
                link.peerClosed = !(delayToTarget ? readDelayed(link.from, link.delayedToTarget, now + delay)
                                                  : readInto(link.from, link.toTarget));
            if (!link.targetClosed && (to.revents & (POLLIN | POLLHUP | POLLERR)))
                link.targetClosed = !(delayToPeer ? readDelayed(link.to, link.delayedToPeer, now + delay)
                                                  : readInto(link.to, link.toPeer));
            // A hold asked for while the proxy waited in poll holds what arrived meanwhile too.
            if (!held && nowMs() >= m_holdUntilMs)
                open = writeFrom(link.to, link.toTarget, link.trickleToTarget, toTargetLimit) &&
                       writeFrom(link.from, link.toPeer, link.trickleToPeer, toPeerLimit);
            // One side closing ends the whole link once what that side sent has crossed (a bounded line
            // holds some of it a while); a failed write ends it at once, as the loss of a route would.
            if ((link.peerClosed && link.toTarget.empty() && link.delayedToTarget.empty()) ||
                (link.targetClosed && link.toPeer.empty() && link.delayedToPeer.empty()))
                open = false;
            if (!open)
                closeLink(link);
        }
        std::erase_if(links, [](const SLink& link) { return link.from < 0; });
    }
    for (SLink& link : links)
        closeLink(link);
}
