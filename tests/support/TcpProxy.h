// A small TCP proxy for scenario tests: it listens on a loopback port of its own and forwards every
// connection made to it to a target port on 127.0.0.1, both ways, on a thread of its own. The test can cut
// every connection that passes through it at once (new connections are forwarded again afterwards), hold
// all traffic for a while as a stalled route would, delay every chunk as a slow link does, bound the bytes
// per second as a narrow line does, and pass the next bytes on one at a time.
#pragma once

#include <atomic>
#include <thread>

class CTcpProxy
{
public:
    explicit CTcpProxy(int targetPort);
    // Stops the thread and closes every socket.
    ~CTcpProxy();
    CTcpProxy(const CTcpProxy&) = delete;
    CTcpProxy& operator=(const CTcpProxy&) = delete;

    // 0 when the proxy could not listen.
    int port() const { return m_port; }
    // Closes both sides of every connection forwarded now, as a broken network would.
    void cutAll();
    // Nothing is forwarded for that long from now; what arrives meanwhile follows afterwards, in order.
    void holdFor(int milliseconds);
    // The next count bytes in each direction leave one byte per segment, a millisecond apart.
    void trickle(int count);
    // From now on every chunk read leaves that long after it came, each way, as over a slow link (the
    // bytes keep their order).
    void setDelay(int milliseconds);
    // From now on each direction carries at most that many bytes a second, all connections together, as
    // one narrow line does (a side's bytes wait unread while the line is full); 0: no bound.
    void setRate(int bytesPerSecond);
    // Connections accepted since the start.
    int acceptedCount() const { return m_accepted; }

private:
    void run();

    int m_targetPort;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_cutRequests{0};
    std::atomic<int> m_accepted{0};
    std::atomic<long long> m_holdUntilMs{0};
    std::atomic<int> m_trickleRequest{0};
    std::atomic<int> m_delayMs{0};
    std::atomic<int> m_rate{0};
    std::thread m_thread;
};
