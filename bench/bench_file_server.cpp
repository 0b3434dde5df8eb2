// The host's file server and the file client over loopback. Throughput: one 100 MB file through the
// server and the client (the host stepping as fast as it can, in a thread of its own, as it is another
// process in play) against a plain copy of the same file over a loopback socket (read from disk, written
// to the socket, read into memory). Latency: a game
// message's round trip through the host while 16 clients download at once, against the same round trip
// idle; the host steps at the program's frame rate (one step per 30 ms timer tick), as in play.
#include "base/Globals.h"
#include "base/Session.h"
#include "platform/Socket.h"
#include "protocol/ImageClient.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr size_t kBigFile = 100u << 20;
constexpr size_t kSmallFile = 8u << 20;
constexpr int kDownloaders = 16;
constexpr int kRoundTrips = 40;
constexpr auto kFramePeriod = std::chrono::milliseconds(30);

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A hosted session in a data folder of its own, serving two campaign portraits (the pictures every user
// may fetch; a map picture goes only to those it is shared with), with a user logged in from 127.0.0.1
// whose connection carries the round trips.
class CBenchHost
{
public:
    CBenchHost()
    {
        m_folder = std::filesystem::temp_directory_path() / ("qm-bench-files-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder / "campaigns/Bench/portraits");
        writeFile("campaigns/Bench/portraits/big.png", kBigFile);
        writeFile("campaigns/Bench/portraits/small.png", kSmallFile);
        m_oldDataDir = gDataDir;
        gDataDir = m_folder.string() + "/";
        CNetManager::startSession(kNetModeHost);
        gSession.setCampaign("Bench", "Bench");
        CNetManager::startHosting(0);
        m_port = CNetManager::getListenPort();
        CNetManager::setMessageHandler("DATAQ", echo);
        m_user.connect("127.0.0.1", m_port);
        CNetMessage login("CONNQ");
        login.writeString("Pinger");
        login.writeString("");
        login.writeByte(CNetManager::kProtocolMajor);
        login.writeByte(CNetManager::kProtocolMinor);
        login.writeByte(CNetManager::kProtocolBuild);
        send(login);
        for (int round = 0; round < 5000 && !CNetManager::findConnectedUser("Pinger"); ++round)
        {
            CNetManager::update();
            m_user.run();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The login reply: without a session host its facts are two empty names and no ruleset, and the
        // token every file request carries follows them.
        std::unique_ptr<CNetMessage> reply;
        for (int round = 0;
             round < 200 && CNetManager::readFrame(m_user, reply) != CNetManager::EFrameRead::Frame; ++round)
        {
            m_user.run();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (reply)
        {
            for (int i = 0; i < 4; ++i)
                reply->readByte();
            reply->readString();
            reply->readString();
            reply->readInt();
            m_token = reply->readString();
        }
    }
    ~CBenchHost()
    {
        stop();
        CNetManager::setMessageHandler("DATAQ", nullptr);
        CNetManager::setHasSession(false);
        gSession.setNetMode(kNetModeNone);
        CNetUser::deleteAll();
        gDataDir = m_oldDataDir;
        std::filesystem::remove_all(m_folder);
    }
    bool ready() { return CNetManager::findConnectedUser("Pinger") != nullptr; }
    std::string path(const std::string& name) const { return (m_folder / name).string(); }
    int port() const { return m_port; }
    const std::string& token() const { return m_token; }

    // The host steps in a thread of its own: back to back, or once per frame period.
    void start(bool paced)
    {
        m_running = true;
        m_thread = std::thread(
            [this, paced]
            {
                auto next = Clock::now();
                while (m_running)
                {
                    CNetManager::update();
                    if (paced)
                    {
                        next += kFramePeriod;
                        std::this_thread::sleep_until(next);
                    }
                }
            });
    }
    void stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }

    // One game message to the host and its answer back; the seconds it took.
    double roundTrip()
    {
        CNetMessage change("DATAQ");
        change.writeString("charsheet.id-00001.hp");
        change.writeInt(12);
        auto start = Clock::now();
        send(change);
        for (;;)
        {
            m_user.run();
            std::unique_ptr<CNetMessage> answer;
            if (CNetManager::readFrame(m_user, answer) == CNetManager::EFrameRead::Frame)
                return secondsSince(start);
            if (m_user.getState() != qmplat::EConnectionState::Connected || secondsSince(start) > 10)
                return 10;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

private:
    static void echo(CNetMessage& message, CNetUser& sender)
    {
        message.makeReply();
        CNetManager::sendToUser(message, &sender);
    }
    void send(CNetMessage& message)
    {
        const uint8_t* frame = message.prepareFrame();
        m_user.send(frame, message.getFrameSize());
        m_user.run();
    }
    void writeFile(const std::string& name, size_t size)
    {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = char(i * 2654435761u >> 13);
        // The server sends only pictures from a picture folder: the file starts as a PNG file does.
        const char signature[] = "\x89PNG\r\n\x1a\n";
        bytes.replace(0, sizeof(signature) - 1, signature, sizeof(signature) - 1);
        std::ofstream(m_folder / name, std::ios::binary).write(bytes.data(), std::streamsize(size));
    }

    std::filesystem::path m_folder;
    std::string m_oldDataDir;
    int m_port = 0;
    std::string m_token;
    qmplat::CConnection m_user{65535, 65535};
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

bool download(int port, const std::string& token, const char* path)
{
    CImageClient client("127.0.0.1", port, path, true, EFileTransferType::Image, "", nullptr, 0);
    client.setLoginToken(token);
    for (;;)
    {
        CImageClient::EResult result = client.poll();
        if (result != CImageClient::EResult::Working)
            return result == CImageClient::EResult::Finished;
        if (client.takeStepBytes() == 0)
            std::this_thread::yield();
    }
}

// The same file through a plain loopback TCP connection: one thread reads it from disk in 1 MB pieces
// and writes them to the socket, this one reads them into memory taken for the file.
double plainSocketCopy(const std::string& path, size_t size)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    auto start = Clock::now();
    std::thread writer(
        [&]
        {
            int out = socket(AF_INET, SOCK_STREAM, 0);
            connect(out, reinterpret_cast<sockaddr*>(&address), sizeof address);
            std::ifstream file(path, std::ios::binary);
            std::vector<char> piece(1 << 20);
            while (file.read(piece.data(), std::streamsize(piece.size())) || file.gcount() > 0)
            {
                size_t count = size_t(file.gcount());
                for (size_t sent = 0; sent < count;)
                {
                    ssize_t n = ::send(out, piece.data() + sent, count - sent, 0);
                    if (n <= 0)
                        break;
                    sent += size_t(n);
                }
            }
            close(out);
        });
    int in = accept(listener, nullptr, nullptr);
    std::unique_ptr<char[]> target(new char[size]);
    for (size_t got = 0; got < size;)
    {
        ssize_t n = recv(in, target.get() + got, size - got, 0);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    double seconds = secondsSince(start);
    writer.join();
    close(in);
    close(listener);
    return seconds;
}

void BM_DownloadVsSocketCopy(benchmark::State& state)
{
    CBenchHost host;
    if (!host.ready())
    {
        state.SkipWithError("the host did not start");
        return;
    }
    host.start(false);
    double ours = 0, plain = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        if (!download(host.port(), host.token(), "campaign/portraits/big.png"))
            state.SkipWithError("the download failed");
        ours += secondsSince(start);
        plain += plainSocketCopy(host.path("campaigns/Bench/portraits/big.png"), kBigFile);
    }
    host.stop();
    double megabytes = double(kBigFile) * double(state.iterations()) / 1e6;
    state.counters["download_mb_per_s"] = megabytes / ours;
    state.counters["socket_copy_mb_per_s"] = megabytes / plain;
    state.counters["download_vs_socket_ratio"] = plain / ours;
}

void BM_LatencyUnderDownloads(benchmark::State& state)
{
    CBenchHost host;
    if (!host.ready())
    {
        state.SkipWithError("the host did not start");
        return;
    }
    host.start(true);
    auto meanRoundTrip = [&host]
    {
        double total = 0;
        for (int i = 0; i < kRoundTrips; ++i)
            total += host.roundTrip();
        return total / kRoundTrips;
    };
    double idle = 0, loaded = 0;
    for (auto _ : state)
    {
        idle += meanRoundTrip();
        std::atomic<bool> downloading{true};
        std::atomic<int> finished{0};
        std::thread downloaders(
            [&]
            {
                // 16 downloads at once, each started again when it ends.
                std::vector<std::unique_ptr<CImageClient>> clients(kDownloaders);
                while (downloading)
                {
                    bool moved = false;
                    for (auto& client : clients)
                    {
                        if (!client)
                        {
                            client = std::make_unique<CImageClient>("127.0.0.1", host.port(),
                                                                    "campaign/portraits/small.png", true,
                                                                    EFileTransferType::Image, "", nullptr, 0);
                            client->setLoginToken(host.token());
                        }
                        CImageClient::EResult result = client->poll();
                        moved = client->takeStepBytes() > 0 || moved;
                        if (result != CImageClient::EResult::Working)
                        {
                            finished += result == CImageClient::EResult::Finished ? 1 : 0;
                            client.reset();
                        }
                    }
                    if (!moved)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        // The downloads get going first.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        loaded += meanRoundTrip();
        downloading = false;
        downloaders.join();
        state.counters["downloads_finished"] = double(finished.load());
    }
    host.stop();
    state.counters["idle_round_trip_ms"] = idle * 1000 / double(state.iterations());
    state.counters["loaded_round_trip_ms"] = loaded * 1000 / double(state.iterations());
    state.counters["latency_under_downloads_ratio"] = loaded / idle;
}
} // namespace

BENCHMARK(BM_DownloadVsSocketCopy)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LatencyUnderDownloads)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
