// A host over loopback with two logged-in clients: an honest one that says a line and waits for the host
// to send it back, and a hostile one that floods "CNDBQ" (a thousand queries, 9 KB, before each of the
// honest line's trips). The figure is the honest round trip under the flood against the same without it
// (medians of many trips), goal at most 3: one client's frames must not take the host's step from the
// others. The second figure is the same round trip while twenty logged-in clients never read what the
// host relays to them and a talkative player sends long lines: their queues grow until the session's
// budget drops the slowest readers, and the honest player's trips must not slow down meanwhile.
#include "base/Session.h"
#include "network/SessionHandlers.h"
#include "network/core/NetManager.h"
#include "network/core/NetMessage.h"
#include "network/core/NetUser.h"
#include "platform/Socket.h"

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

// A host that sends every chat line back to everyone, on a port of the system's choice.
bool startHost(benchmark::State& state)
{
    gSession.setNetMode(kNetModeHost);
    CNetManager::startSession(kNetModeHost);
    if (!CNetManager::startHosting(0))
    {
        state.SkipWithError("no listener");
        return false;
    }
    installSessionHandlers();
    CNetManager::setMessageHandler("CHAT", echoChat);
    return true;
}

void stopHost()
{
    CNetManager::setMessageHandler("CHAT", nullptr);
    CNetManager::setHasSession(false);
    gSession.setNetMode(kNetModeNone);
    CNetUser::deleteAll();
}

void BM_HostStepUnderQueryFlood(benchmark::State& state)
{
    if (!startHost(state))
        return;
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

    stopHost();
}
void BM_HostStepUnderNeverReadingClients(benchmark::State& state)
{
    if (!startHost(state))
        return;
    std::unique_ptr<qmplat::CConnection> honest = logIn("Ann");
    std::unique_ptr<qmplat::CConnection> talker = logIn("Bob");
    CNetMessage chat("CHATQ");
    chat.writeString("a line");
    const std::string line = frameOf(chat);
    CNetMessage speech("CHATQ");
    speech.writeString(std::string(30000, 's'));
    const std::string longLine = frameOf(speech);
    auto trip = [&]
    {
        talker->send(longLine.data(), uint32_t(longLine.size()));
        talker->run();
        const double seconds = roundTrip(*honest, line);
        takeFrames(*talker, "");
        return seconds;
    };

    std::vector<double> idle, attacked;
    size_t dropped = 0;
    for (auto _ : state)
    {
        for (int t = 0; t < kTrips; ++t)
            idle.push_back(trip());
        std::vector<std::unique_ptr<qmplat::CConnection>> silent;
        for (int i = 0; i < 20; ++i)
            silent.push_back(logIn("Silent" + std::to_string(i)));
        for (int t = 0; t < kTrips * 4; ++t)
            attacked.push_back(trip());
        for (int i = 0; i < 20; ++i)
        {
            const CNetUser* user = CNetManager::findConnectedUser("Silent" + std::to_string(i));
            dropped += user == nullptr || user->getConnection() == nullptr ? 1 : 0;
        }
    }
    std::sort(idle.begin(), idle.end());
    std::sort(attacked.begin(), attacked.end());
    const double idleTrip = idle[idle.size() / 2];
    const double attackedTrip = attacked[attacked.size() / 2];
    state.counters["idle_round_trip_us"] = idleTrip * 1e6;
    state.counters["never_reading_round_trip_us"] = attackedTrip * 1e6;
    state.counters["never_reading_clients_dropped"] = double(dropped);
    state.counters["host_step_under_never_reading_clients_vs_idle_ratio"] = attackedTrip / idleTrip;

    stopHost();
}
} // namespace

BENCHMARK(BM_HostStepUnderNeverReadingClients)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStepUnderQueryFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
