/*
 * Serves one connection at a time on its own thread: it reads the request head, records the
 * target, asks the handler for the reply, sends it and closes. The test's thread reads the
 * recorded targets meanwhile, so m_mutex guards them, while m_stop tells the loop to end. As the
 * handler runs on the service thread, whatever it shares with the test needs guarding of its own.
 */
#include "support/LocalHttpService.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

CLocalHttpService::CLocalHttpService(Handler handler) : m_handler(std::move(handler))
{
    m_socket = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, which getsockname then reports; m_port stays 0
    // when bind or listen fails.
    address.sin_port = 0;
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(m_socket, 16) == 0)
    {
        socklen_t length = sizeof address;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    // Started last, so that the thread finds the socket and port already set.
    m_thread = std::thread([this] { serve(); });
}

CLocalHttpService::~CLocalHttpService()
{
    // The flag comes before the join, which would otherwise never return, and the socket is closed
    // only once the thread has stopped polling it.
    m_stop = true;
    m_thread.join();
    close(m_socket);
}

std::string CLocalHttpService::getAddress() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> CLocalHttpService::getTargets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_targets;
}

bool CLocalHttpService::waitForRequests(size_t count) const
{
    // 3000 rounds of 5 ms give at least 15 seconds before the wait fails.
    for (int round = 0; round < 3000; ++round)
    {
        if (getTargets().size() >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string CLocalHttpService::okReply(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

void CLocalHttpService::serve()
{
    while (!m_stop)
    {
        pollfd waiting{m_socket, POLLIN, 0};
        // The 20 ms limit brings an idle loop back to check m_stop.
        if (poll(&waiting, 1, 20) <= 0)
            continue;
        int client = accept(m_socket, nullptr, nullptr);
        if (client < 0)
            continue;
        std::string head;
        char buffer[1024];
        // Reads until the blank line that ends the head; a silent client is dropped after 5
        // seconds, and a head of 16384 bytes or more is read no further.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384)
        {
            pollfd readable{client, POLLIN, 0};
            if (poll(&readable, 1, 5000) <= 0)
                break;
            ssize_t got = recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            head.append(buffer, size_t(got));
        }
        // "GET <target> HTTP/1.0"
        std::string line = head.substr(0, head.find("\r\n"));
        size_t first = line.find(' ');
        size_t last = line.rfind(' ');
        // For "GET /a?b=1 HTTP/1.0" the spaces are at 3 and 10, so substr(4, 6) gives "/a?b=1"; a
        // line without two spaces is recorded whole.
        std::string target =
            first != std::string::npos && last > first ? line.substr(first + 1, last - first - 1) : line;
        {
            // The lock is released before the handler runs, so a handler may call getTargets,
            // which already includes its own request.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_targets.push_back(target);
        }
        std::string reply = m_handler(target);
        size_t sent = 0;
        while (sent < reply.size())
        {
            // send may take only part of the reply, hence the loop; MSG_NOSIGNAL turns a closed
            // connection into an error instead of a SIGPIPE that would end the test process.
            ssize_t written = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (written <= 0)
                break;
            sent += size_t(written);
        }
        close(client);
    }
}
