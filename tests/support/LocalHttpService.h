// A tiny HTTP service of the tests' own: a thread that listens on a free loopback port, records the
// request line of every request and answers each with the raw reply its handler gives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CLocalHttpService
{
public:
    // The request target ("/sessionkeyrequest.php?...") gives the raw reply bytes.
    using Handler = std::function<std::string(const std::string& target)>;

    explicit CLocalHttpService(Handler handler);
    ~CLocalHttpService();
    CLocalHttpService(const CLocalHttpService&) = delete;
    CLocalHttpService& operator=(const CLocalHttpService&) = delete;

    int getPort() const { return m_port; }
    // "127.0.0.1:<port>", as the web services' address setting holds it.
    std::string getAddress() const;
    // The targets of the requests received so far.
    std::vector<std::string> getTargets() const;
    // Waits (a generous bound, not a timing check) until at least count requests have arrived.
    bool waitForRequests(size_t count) const;

    // "HTTP/1.0 200 OK" with a Content-Length and the body.
    static std::string okReply(const std::string& body);

private:
    void serve();

    Handler m_handler;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_targets;
    std::thread m_thread;
};
