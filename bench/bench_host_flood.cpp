// A host over loopback with two logged-in clients: an honest one that says a line and waits for the host
// to send it back, and a hostile one that floods "CNDBQ" (a thousand queries, 9 KB, before each of the
// honest line's trips). The figure is the honest round trip under the flood against the same without it
// (medians of many trips), goal at most 3: one client's frames must not take the host's step from the
// others.
#include "base/Session.h"
#include "network/SessionHandlers.h"
#include "platform/Socket.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kTrips = 300;
constexpr int kQueriesPerTrip = 1000;

// The chat's relay as the host does it, without a chat window: the line goes back to everyone.
void echoChat(CNetMessage& message, const std::string&)
{
    if (message.isCode("CHATQ", 5))
        CNetManager::relayQueryToOthers(message, nullptr);
}

std::string frameOf(CNetMessage message)
{
    const uint8_t* frame = message.prepareFrame();
    return std::string(reinterpret_cast<const char*>(frame), message.getFrameSize());
}

// Reads whole frames off the connection; true when one of them has the code.
bool takeFrames(qmplat::CConnection& connection, const char* code)
{
    bool seen = false;
    for (;;)
    {
        uint8_t head[4];
        if (connection.peek(head, 4) < 4)
            return seen;
        const uint32_t length =
            uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
        if (connection.getReceiveBytesAvailable() < length + CNetMessage::kHeaderSize)
            return seen;
        std::string frame(length + CNetMessage::kHeaderSize, '\0');
        connection.receive(frame.data(), uint32_t(frame.size()));
        seen = seen || frame.compare(4, 5, code) == 0;
    }
}

std::unique_ptr<qmplat::CConnection> logIn(const std::string& name)
{
    auto connection = std::make_unique<qmplat::CConnection>();
    connection->connect("127.0.0.1", CNetManager::getListenPort());
    CNetMessage login("CONNQ");
    login.writeString(name);
    login.writeString("");
    for (int byte : {3, 3, 5})
        login.writeByte(uint8_t(byte));
    const std::string frame = frameOf(login);
    connection->send(frame.data(), uint32_t(frame.size()));
    for (int round = 0; round < 100000 && CNetManager::findConnectedUser(name) == nullptr; ++round)
    {
        connection->run();
        CNetManager::update();
    }
    takeFrames(*connection, "CONNR");
    return connection;
}

// One honest line there and back, in seconds.
double roundTrip(qmplat::CConnection& honest, const std::string& line)
{
    const auto start = std::chrono::steady_clock::now();
    honest.send(line.data(), uint32_t(line.size()));
    honest.run();
    for (int round = 0; round < 1000000; ++round)
    {
        CNetManager::update();
        honest.run();
        if (takeFrames(honest, "CHATR"))
            break;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_HostStepUnderQueryFlood(benchmark::State& state)
{
    gSession.setNetMode(kNetModeHost);
    CNetManager::startSession(kNetModeHost);
    if (!CNetManager::startHosting(0))
    {
        state.SkipWithError("no listener");
        return;
    }
    installSessionHandlers();
    CNetManager::setMessageHandler("CHAT", echoChat);
    // The attacker logs in first, so the host's step reaches its frames before the honest line.
    std::unique_ptr<qmplat::CConnection> hostile = logIn("Mallory");
    std::unique_ptr<qmplat::CConnection> honest = logIn("Ann");
    CNetMessage chat("CHATQ");
    chat.writeString("a line");
    const std::string line = frameOf(chat);
    std::string flood;
    for (int i = 0; i < kQueriesPerTrip; ++i)
        flood += frameOf(CNetMessage("CNDBQ"));

    std::vector<double> idle, flooded;
    for (auto _ : state)
    {
        for (int trip = 0; trip < kTrips; ++trip)
        {
            idle.push_back(roundTrip(*honest, line));
            takeFrames(*hostile, "");
        }
        for (int trip = 0; trip < kTrips; ++trip)
        {
            hostile->send(flood.data(),
                          uint32_t(std::min<size_t>(flood.size(), hostile->getSendBytesAvailable())));
            hostile->run();
            flooded.push_back(roundTrip(*honest, line));
            takeFrames(*hostile, "");
        }
    }
    std::sort(idle.begin(), idle.end());
    std::sort(flooded.begin(), flooded.end());
    const double idleTrip = idle[idle.size() / 2];
    const double floodTrip = flooded[flooded.size() / 2];
    state.counters["idle_round_trip_us"] = idleTrip * 1e6;
    state.counters["flood_round_trip_us"] = floodTrip * 1e6;
    state.counters["host_step_under_query_flood_vs_idle_ratio"] = floodTrip / idleTrip;

    CNetManager::setMessageHandler("CHAT", nullptr);
    CNetManager::setHasSession(false);
    gSession.setNetMode(kNetModeNone);
    CNetUser::deleteAll();
}
} // namespace

BENCHMARK(BM_HostStepUnderQueryFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
