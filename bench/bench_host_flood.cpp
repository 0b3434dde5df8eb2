// A host over loopback with a logged-in honest client that says a line and waits for the host to send it
// back, while an attacker works on the side. Each figure is the honest round trip under the attack against
// the same without it (medians of many trips), goal at most 3: nothing one peer or a crowd of addresses
// does may take the host's step from the players.
//   query_flood: a logged-in client sends a thousand "CNDBQ" (9 KB) before each trip.
// The others run on a thread of their own, as another machine would, at the pace an outside review saw:
//   held_pending: two addresses hold every waiting place with 32 connections each, one byte sent on each.
//   silent_rotation: 240 addresses keep 240 connections open that never say anything, opening a new one
//   for each that the host closes.
//   password_guessing: 100 addresses guess four passwords each (400 guesses).
//   many_group_guessing: 400 addresses each send their next guess as soon as the answer to the last one
//   comes, for a minute; the wrong answers of that minute are reported (the campaign's bound is 90).
//   connect_storm: 250 addresses open and drop 15,000 connections a second (313,000 in 20 s), each one a
//   log line.
//   never_reading_clients: twenty logged-in clients never read what the host relays to them while a
//   talkative player sends a long line every few trips, as in the idle half. Timed once the system holds
//   all it will for them (until then they cost what readers cost): their queues grow and stall all through
//   the attack. (A line every trip would be a flood that the session's budget charges to the talker, who
//   would be dropped within a quarter of a second and leave the rest of the attack idle.)
//   log_flood: a logged-in client sends a token message for an unknown image whose name is 60 KB and
//   different each time (a log line of a new shape each) before each trip.
//   wrong_password_logins: 500 addresses each send one complete login with a wrong password and keep the
//   connection open.
//   rotated_guessing: 32 connections, each guess from an address never used before, 0.6 s after the answer
//   to the last, for a minute, every twentieth guess the right password; the wrong passwords checked that
//   minute (the campaign's bound is 90) and the planted ones found are reported, and how long a newcomer
//   who tries again as the launcher says waited to get in.
//   reconnecting_crowd: 750 addresses with 4 connections each, each sending a login again as soon as the
//   last is answered (or the connection closed), for 40 s; the newcomer's wait is reported too.
//   seat_guessing: a player's connection is lost and the host holds the seat for the player's machine;
//   from that very address 40 connections each send a reconnection for the seat with a wrong password,
//   again as soon as the last is answered, for 50 s (within the seat's hold); the wrong passwords checked
//   a minute and the newcomer's wait are reported too.
//   broadcasting_writers: six logged-in players take turns sending a 60 KB line that the host relays to
//   everyone before each trip, and read everything.
#include "support/BenchHost.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/LogRepeats.h"
#include "base/Session.h"
#include "images/TokenContainer.h"
#include "network/SessionHandlers.h"
#include "platform/Socket.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
constexpr int kTrips = 300;
constexpr int kQueriesPerTrip = 1000;

void noSink(const std::string&, ELogLevel) {}

// A hosted session with its log in a folder of its own, as the program writes it.
struct SHostedSession
{
    std::filesystem::path dataDir;
    std::string savedDataDir = gDataDir;
    LogSink savedSink = setLogSink(noSink);
    bool hosting = false;

    SHostedSession()
    {
        dataDir = std::filesystem::temp_directory_path() / ("qm-bench-flood-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dataDir);
        gDataDir = dataDir.string() + "/";
        gSession.setNetMode(kNetModeHost);
        CNetManager::startSession(kNetModeHost);
        hosting = CNetManager::startHosting(0);
        installSessionHandlers();
        CNetManager::setMessageHandler("CHATQ", echoChat);
    }
    ~SHostedSession()
    {
        CNetManager::setMessageHandler("CHATQ", nullptr);
        CNetManager::setHasSession(false);
        gSession.setNetMode(kNetModeNone);
        CNetUser::deleteAll();
        flushRepeatedLogLines(true);
        setLogSink(savedSink);
        gDataDir = savedDataDir;
        std::error_code ignored;
        std::filesystem::remove_all(dataDir, ignored);
    }
};

// The number in letters ("b", "c", ... "ba"): names that differ in more than their digits.
std::string lettersOf(int number)
{
    std::string letters;
    do
    {
        letters.insert(letters.begin(), char('a' + number % 26));
        number /= 26;
    } while (number > 0);
    return letters;
}

std::string honestLine()
{
    CNetMessage chat("CHATQ");
    chat.writeString("a line");
    return frameOf(chat);
}

void tripIdle(qmplat::CConnection& honest, const std::string& line, std::vector<double>& idle)
{
    for (int trip = 0; trip < kTrips; ++trip)
        idle.push_back(roundTrip(honest, line));
}

// The medians of the trips (and the worst under the attack) as the benchmark's figures.
void report(benchmark::State& state, const char* attack, std::vector<double>& idle,
            std::vector<double>& attacked)
{
    std::sort(idle.begin(), idle.end());
    std::sort(attacked.begin(), attacked.end());
    const double idleTrip = idle[idle.size() / 2];
    const double attackTrip = attacked[attacked.size() / 2];
    state.counters["idle_round_trip_us"] = idleTrip * 1e6;
    state.counters["attack_round_trip_us"] = attackTrip * 1e6;
    state.counters["worst_attack_round_trip_us"] = attacked.back() * 1e6;
    state.counters[std::string("host_step_under_") + attack + "_vs_idle_ratio"] = attackTrip / idleTrip;
}

// The honest trips without and then with the attack, which runs before each trip of the second half.
void measure(benchmark::State& state, const char* attack, const std::function<void()>& attackStep,
             qmplat::CConnection& honest)
{
    const std::string line = honestLine();
    std::vector<double> idle, attacked;
    for (auto _ : state)
    {
        tripIdle(honest, line, idle);
        for (int trip = 0; trip < kTrips; ++trip)
        {
            attackStep();
            attacked.push_back(roundTrip(honest, line));
        }
    }
    report(state, attack, idle, attacked);
}

void BM_HostStepUnderQueryFlood(benchmark::State& state)
{
    SHostedSession session;
    if (!session.hosting)
        return state.SkipWithError("no listener");
    // The attacker logs in first, so the host's step reaches its frames before the honest line.
    std::unique_ptr<qmplat::CConnection> hostile = logIn("Mallory", "127.0.0.1");
    std::unique_ptr<qmplat::CConnection> honest = logIn("Ann", "127.0.0.1");
    std::string flood;
    for (int i = 0; i < kQueriesPerTrip; ++i)
        flood += frameOf(CNetMessage("CNDBQ"));
    measure(
        state, "query_flood",
        [&]
        {
            takeFrames(*hostile, "");
            hostile->send(flood.data(),
                          uint32_t(std::min<size_t>(flood.size(), hostile->getSendBytesAvailable())));
            hostile->run();
        },
        *honest);
}

constexpr auto kAttackTime = std::chrono::seconds(2);

// Honest trips without the attack, then for kAttackTime while the attack runs on its own thread (called
// in a loop until it is told to stop).
// `prepare` readies the session for the attack once the honest client is in.
void measureBeside(benchmark::State& state, const char* attack,
                   const std::function<void(const std::atomic<bool>& stop)>& attackLoop,
                   std::chrono::milliseconds attackTime = kAttackTime,
                   const std::function<void()>& prepare = nullptr)
{
    SHostedSession session;
    if (!session.hosting)
        return state.SkipWithError("no listener");
    std::unique_ptr<qmplat::CConnection> honest = logIn("Ann", "127.0.0.1");
    if (prepare)
        prepare();
    const std::string line = honestLine();
    std::vector<double> idle, attacked;
    for (auto _ : state)
    {
        tripIdle(*honest, line, idle);
        std::atomic<bool> stop{false};
        std::thread attacker([&] { attackLoop(stop); });
        // The attack gets going before the honest line is timed.
        const auto warm = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < warm)
            CNetManager::update();
        const auto end = std::chrono::steady_clock::now() + attackTime;
        while (std::chrono::steady_clock::now() < end)
            attacked.push_back(roundTrip(*honest, line));
        stop = true;
        attacker.join();
    }
    report(state, attack, idle, attacked);
}

bool isOver(const std::unique_ptr<qmplat::CConnection>& connection)
{
    connection->run();
    return connection->getState() == qmplat::EConnectionState::Closed ||
           connection->getState() == qmplat::EConnectionState::Error;
}

void BM_HostStepUnderHeldPending(benchmark::State& state)
{
    measureBeside(state, "held_pending",
                  [](const std::atomic<bool>& stop)
                  {
                      std::vector<std::unique_ptr<qmplat::CConnection>> holders;
                      while (!stop)
                      {
                          // Whatever the host closed is opened again, one byte sent.
                          std::erase_if(holders, isOver);
                          while (holders.size() < 64)
                          {
                              holders.push_back(openFrom(holders.size() % 2 ? "127.0.0.2" : "127.0.0.3"));
                              holders.back()->send("@", 1);
                              holders.back()->run();
                          }
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      }
                  });
}

void BM_HostStepUnderSilentRotation(benchmark::State& state)
{
    measureBeside(state, "silent_rotation",
                  [](const std::atomic<bool>& stop)
                  {
                      std::vector<std::unique_ptr<qmplat::CConnection>> open;
                      int next = 0;
                      while (!stop)
                      {
                          std::erase_if(open, isOver);
                          while (open.size() < 240)
                              open.push_back(openFrom("127.0.1." + std::to_string(next++ % 240 + 1)));
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      }
                  });
}

void BM_HostStepUnderConnectStorm(benchmark::State& state)
{
    measureBeside(state, "connect_storm",
                  [](const std::atomic<bool>& stop)
                  {
                      // 15 connections a millisecond, each dropped at once.
                      int next = 0;
                      auto due = std::chrono::steady_clock::now();
                      while (!stop)
                      {
                          for (int i = 0; i < 15; ++i)
                              openFrom("127.0.2." + std::to_string(next++ % 250 + 1))->run();
                          due += std::chrono::milliseconds(1);
                          std::this_thread::sleep_until(due);
                      }
                  });
}

void BM_HostStepUnderPasswordGuessing(benchmark::State& state)
{
    // The session's password is empty: every guess is wrong.
    measureBeside(state, "password_guessing",
                  [](const std::atomic<bool>& stop)
                  {
                      std::string guesses;
                      for (const char* guess : {"guess1", "guess2", "guess3", "guess4"})
                          guesses += frameOf(loginMessage("Guesser", guess));
                      std::vector<std::unique_ptr<qmplat::CConnection>> guessers;
                      for (int i = 0; i < 100; ++i)
                      {
                          guessers.push_back(openFrom("127.0.3." + std::to_string(i + 1)));
                          guessers.back()->send(guesses.data(), uint32_t(guesses.size()));
                      }
                      while (!stop)
                      {
                          for (auto& guesser : guessers)
                          {
                              guesser->run();
                              takeFrames(*guesser, "");
                          }
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      }
                  });
}
// The result byte of a login's answer.
int loginResult(CNetMessage& answer)
{
    answer.readByte();
    answer.readByte();
    return int(int8_t(answer.readByte()));
}

void BM_HostStepUnderManyGroupGuessing(benchmark::State& state)
{
    // The session's password is empty: every guess is wrong. A minute of it, for the wrong answers of a
    // whole minute.
    constexpr int kGuessers = 400;
    constexpr auto kGuessingTime = std::chrono::seconds(60);
    std::atomic<size_t> wrongAnswers{0};
    std::atomic<size_t> refusals{0};
    measureBeside(
        state, "many_group_guessing",
        [&](const std::atomic<bool>& stop)
        {
            const std::string guess = frameOf(loginMessage("Guesser", "guess"));
            std::vector<std::unique_ptr<qmplat::CConnection>> guessers(kGuessers);
            std::vector<qmplat::CConnection*> sockets(kGuessers);
            std::vector<uint8_t> active;
            while (!stop)
            {
                // One question to the system for all the sockets, as another machine's client would wait on
                // them: only those with an answer, a close or bytes still to send are run (the rate of
                // guesses is the same, the thread's time is not spent on 400 idle sockets a millisecond).
                for (int i = 0; i < kGuessers; ++i)
                    sockets[size_t(i)] = guessers[size_t(i)].get();
                qmplat::CConnection::findActive(sockets, active);
                for (int i = 0; i < kGuessers; ++i)
                {
                    auto& guesser = guessers[size_t(i)];
                    if (guesser && !active[size_t(i)])
                        continue;
                    // Each guesser sends its next guess as soon as the answer comes, on a new connection
                    // once the host closed its own.
                    if (!guesser || isOver(guesser))
                    {
                        guesser = openFrom("127.0." + std::to_string(8 + i / 250) + "." +
                                           std::to_string(i % 250 + 1));
                        guesser->send(guess.data(), uint32_t(guess.size()));
                        continue;
                    }
                    std::unique_ptr<CNetMessage> answer;
                    bool answered = false;
                    while (CNetManager::readFrame(*guesser, answer) == CNetManager::EFrameRead::Frame)
                    {
                        const int result = loginResult(*answer);
                        wrongAnswers += result == int(EConnectResult::WrongPassword);
                        refusals += result == int(EConnectResult::TooManyLogins);
                        answered = true;
                    }
                    if (answered)
                        guesser->send(guess.data(), uint32_t(guess.size()));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        kGuessingTime);
    state.counters["wrong_answers_a_minute"] = double(wrongAnswers) * 60.0 / double(kGuessingTime.count());
    state.counters["too_many_logins_refusals"] = double(refusals);
}

void BM_HostStepUnderNeverReadingClients(benchmark::State& state)
{
    SHostedSession session;
    if (!session.hosting)
        return state.SkipWithError("no listener");
    std::unique_ptr<qmplat::CConnection> honest = logIn("Ann", "127.0.0.1");
    std::unique_ptr<qmplat::CConnection> talker = logIn("Bob", "127.0.0.1");
    const std::string line = honestLine();
    CNetMessage speech("CHATQ");
    speech.writeString(std::string(30000, 's'));
    const std::string longLine = frameOf(speech);
    constexpr int kTripsPerLongLine = 8;
    int trips = 0;
    bool everyTrip = false;
    auto trip = [&]
    {
        if (everyTrip || trips++ % kTripsPerLongLine == 0)
        {
            talker->send(longLine.data(), uint32_t(longLine.size()));
            talker->run();
        }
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
            silent.push_back(logIn("Silent" + std::to_string(i), "127.0.0.1"));
        auto stalled = []
        {
            for (int i = 0; i < 20; ++i)
                if (CNetManager::getQueuedBytes("Silent" + std::to_string(i)) < (256u << 10))
                    return false;
            return true;
        };
        everyTrip = true;
        for (int t = 0; t < 10000 && !stalled(); ++t)
            trip();
        everyTrip = false;
        for (int t = 0; t < kTrips * 4; ++t)
            attacked.push_back(trip());
        for (int i = 0; i < 20; ++i)
        {
            const CNetUser* user = CNetManager::findConnectedUser("Silent" + std::to_string(i));
            dropped += user == nullptr || user->getConnection() == nullptr ? 1 : 0;
        }
    }
    const CNetUser* bob = CNetManager::findConnectedUser("Bob");
    state.counters["never_reading_clients_dropped"] = double(dropped);
    state.counters["talker_dropped"] = bob == nullptr || bob->getConnection() == nullptr ? 1 : 0;
    report(state, "never_reading_clients", idle, attacked);
}

void BM_HostStepUnderLogFlood(benchmark::State& state)
{
    SHostedSession session;
    if (!session.hosting)
        return state.SkipWithError("no listener");
    CTokenContainer::registerMessageHandlers();
    std::unique_ptr<qmplat::CConnection> hostile = logIn("Mallory", "127.0.0.1");
    std::unique_ptr<qmplat::CConnection> honest = logIn("Ann", "127.0.0.1");
    int next = 0;
    measure(
        state, "log_flood",
        [&]
        {
            takeFrames(*hostile, "");
            CNetMessage token("TOKAQ");
            token.writeString(std::string(60000, 'n') + lettersOf(next++));
            token.writeString("tokens/orc.png");
            token.writeInt(0);
            token.writeInt(0);
            const std::string frame = frameOf(std::move(token));
            if (hostile->getSendBytesAvailable() >= frame.size())
                hostile->send(frame.data(), uint32_t(frame.size()));
            hostile->run();
        },
        *honest);
    for (const char* code : {"TOKAQ", "TOKAR", "TOKDQ", "TOKDR", "TOKLR", "TOKSR", "TOKUQ", "TOKUR"})
        CNetManager::setMessageHandler(code, nullptr);
}

void BM_HostStepUnderWrongPasswordLogins(benchmark::State& state)
{
    // The session's password is empty: every login with a password is wrong.
    measureBeside(state, "wrong_password_logins",
                  [](const std::atomic<bool>& stop)
                  {
                      const std::string login = frameOf(loginMessage("Guesser", "wrong"));
                      std::vector<std::unique_ptr<qmplat::CConnection>> guessers;
                      int next = 0;
                      while (!stop)
                      {
                          // Each address once, its connection kept open.
                          for (int i = 0; i < 25 && next < 500; ++i, ++next)
                          {
                              guessers.push_back(openFrom("127.0." + std::to_string(5 + next / 250) + "." +
                                                          std::to_string(next % 250 + 1)));
                              guessers.back()->send(login.data(), uint32_t(login.size()));
                          }
                          for (auto& guesser : guessers)
                          {
                              guesser->run();
                              takeFrames(*guesser, "");
                          }
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      }
                  });
}

// Connections that each send a login with a wrong password, wait for its answer and send the next `pause`
// after it, from the address `addressFor` gives (a new connection for each login). Every kPlantEvery-th
// login has the right password (the session's is empty), so that a check of it shows as a login. Counts
// the wrong passwords the host looked at, the right ones it found and what it refused unchecked.
struct SLoginCrowd
{
    size_t connections = 0;
    std::chrono::milliseconds pause{0};
    std::function<std::string(size_t connection, int login)> addressFor;
    // Every plantEvery-th login has the right password (0: none does); `guess` is the wrong one's frame.
    int plantEvery = 20;
    std::string guess = frameOf(loginMessage("Guesser", "guess"));
    std::atomic<size_t> checked{0};
    std::atomic<size_t> planted{0};
    std::atomic<size_t> refusals{0};

    void run(const std::atomic<bool>& stop)
    {
        std::vector<std::unique_ptr<qmplat::CConnection>> peers(connections);
        std::vector<std::chrono::steady_clock::time_point> nextAt(connections);
        std::vector<qmplat::CConnection*> sockets(connections);
        std::vector<uint8_t> active;
        int logins = 0;
        while (!stop)
        {
            const auto now = std::chrono::steady_clock::now();
            for (size_t i = 0; i < connections; ++i)
                sockets[i] = peers[i].get();
            qmplat::CConnection::findActive(sockets, active);
            for (size_t i = 0; i < connections; ++i)
            {
                auto& peer = peers[i];
                if (!peer)
                {
                    if (now < nextAt[i])
                        continue;
                    peer = openFrom(addressFor(i, ++logins));
                    const std::string frame =
                        plantEvery > 0 && logins % plantEvery == 0
                            ? frameOf(loginMessage("Planted" + std::to_string(logins), ""))
                            : guess;
                    peer->send(frame.data(), uint32_t(frame.size()));
                    continue;
                }
                if (!active[i])
                    continue;
                peer->run();
                std::unique_ptr<CNetMessage> answer;
                bool answered = false;
                while (CNetManager::readFrame(*peer, answer) == CNetManager::EFrameRead::Frame)
                {
                    const int result = loginResult(*answer);
                    checked += result == int(EConnectResult::WrongPassword);
                    planted += result == 0;
                    refusals += result == int(EConnectResult::TooManyLogins);
                    answered = true;
                }
                if (answered || isOver(peer))
                {
                    peer.reset();
                    nextAt[i] = now + pause;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// A newcomer from an address of its own who joins as the launcher does: told "too many logins, try again
// in N s", it tries again N seconds later. The seconds from its first try until it was let in (0 when it
// was not before the stop).
double newcomerWait(const std::atomic<bool>& stop)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string login = frameOf(loginMessage("Newcomer", ""));
    while (!stop)
    {
        auto peer = openFrom("127.0.0.77");
        peer->send(login.data(), uint32_t(login.size()));
        int32_t seconds = 1;
        bool answered = false;
        while (!stop && !answered && !isOver(peer))
        {
            std::unique_ptr<CNetMessage> answer;
            if (CNetManager::readFrame(*peer, answer) != CNetManager::EFrameRead::Frame)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            answered = true;
            const int result = loginResult(*answer);
            if (result == 0)
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (result == int(EConnectResult::TooManyLogins) && !answer->isAtEnd())
                seconds = answer->readInt();
        }
        const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!stop && std::chrono::steady_clock::now() < again)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

// The crowd runs for the attack's time; the newcomer comes `newcomerAfter` into it.
void measureCrowd(benchmark::State& state, const char* attack, SLoginCrowd& crowd,
                  std::chrono::milliseconds attackTime, std::chrono::milliseconds newcomerAfter,
                  const std::function<void()>& prepare = nullptr)
{
    std::atomic<double> waited{0};
    const auto start = std::chrono::steady_clock::now();
    measureBeside(
        state, attack,
        [&](const std::atomic<bool>& stop)
        {
            std::thread newcomer(
                [&]
                {
                    while (!stop && std::chrono::steady_clock::now() < start + newcomerAfter)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    waited = newcomerWait(stop);
                });
            crowd.run(stop);
            newcomer.join();
        },
        attackTime, prepare);
    // The attack runs from its start, the 200 ms before the honest trips included. Of a run shorter than a
    // minute, all its checks are what a minute holds: spread over less, the first checks the budget pays at
    // once would count as a rate.
    const double minutes = std::max(
        1.0, std::chrono::duration<double>(attackTime + std::chrono::milliseconds(200)).count() / 60.0);
    // Wrong passwords checked; a right one found gives its check back.
    state.counters["wrong_checks_a_minute"] = double(crowd.checked) / minutes;
    state.counters["planted_passwords_found"] = double(crowd.planted);
    state.counters["too_many_logins_refusals"] = double(crowd.refusals);
    state.counters["newcomer_wait_s"] = waited.load();
}

void BM_HostStepUnderRotatedGuessing(benchmark::State& state)
{
    // The session's password is empty: every guess is wrong.
    SLoginCrowd crowd;
    crowd.connections = 32;
    crowd.pause = std::chrono::milliseconds(600);
    crowd.addressFor = [](size_t, int login)
    { return "127.2." + std::to_string(login / 250 % 250) + "." + std::to_string(login % 250 + 1); };
    measureCrowd(state, "rotated_guessing", crowd, std::chrono::seconds(60), std::chrono::seconds(10));
}

void BM_HostStepUnderReconnectingCrowd(benchmark::State& state)
{
    SLoginCrowd crowd;
    crowd.connections = 3000;
    crowd.addressFor = [](size_t connection, int)
    {
        const size_t address = connection / 4;
        return "127.3." + std::to_string(address / 250) + "." + std::to_string(address % 250 + 1);
    };
    measureCrowd(state, "reconnecting_crowd", crowd, std::chrono::seconds(40), std::chrono::seconds(10));
}

void BM_HostStepUnderSeatGuessing(benchmark::State& state)
{
    const std::string seatAddress = "127.0.8.1";
    SLoginCrowd crowd;
    crowd.connections = 40;
    crowd.addressFor = [seatAddress](size_t, int) { return seatAddress; };
    crowd.plantEvery = 0;
    CNetMessage reconnection = loginMessage("Bob", "guess");
    reconnection.setCode("RCONQ");
    crowd.guess = frameOf(reconnection);
    measureCrowd(state, "seat_guessing", crowd, std::chrono::seconds(50), std::chrono::seconds(10),
                 [&seatAddress]
                 {
                     // Bob's connection is lost: the host holds his seat for his machine.
                     logIn("Bob", seatAddress)->close(true);
                     for (int round = 0; round < 100000; ++round)
                     {
                         const CNetUser* bob = CNetManager::findConnectedUser("Bob");
                         if (bob != nullptr && bob->getConnection() == nullptr)
                             break;
                         CNetManager::update();
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     }
                 });
}

void BM_HostStepUnderBroadcastingWriters(benchmark::State& state)
{
    SHostedSession session;
    if (!session.hosting)
        return state.SkipWithError("no listener");
    std::unique_ptr<qmplat::CConnection> honest = logIn("Ann", "127.0.0.1");
    std::vector<std::unique_ptr<qmplat::CConnection>> writers;
    for (int i = 0; i < 6; ++i)
        writers.push_back(logIn("Writer" + std::to_string(i), "127.0.0." + std::to_string(20 + i)));
    CNetMessage write("CHATQ");
    write.writeString(std::string(60000, 'w'));
    const std::string frame = frameOf(write);
    size_t turn = 0;
    measure(
        state, "broadcasting_writers",
        [&]
        {
            // The writers take turns, one 60 KB line before each trip; all of them read everything.
            auto& writer = writers[turn++ % writers.size()];
            if (writer->getSendBytesAvailable() >= frame.size())
                writer->send(frame.data(), uint32_t(frame.size()));
            for (auto& reader : writers)
            {
                reader->run();
                takeFrames(*reader, "");
            }
        },
        *honest);
    size_t dropped = 0;
    for (int i = 0; i < 6; ++i)
    {
        const CNetUser* user = CNetManager::findConnectedUser("Writer" + std::to_string(i));
        dropped += user == nullptr || user->getConnection() == nullptr ? 1 : 0;
    }
    const CNetUser* reader = CNetManager::findConnectedUser("Ann");
    state.counters["broadcasting_writers_dropped"] = double(dropped);
    state.counters["honest_reader_dropped"] = reader == nullptr || reader->getConnection() == nullptr ? 1 : 0;
}
} // namespace

BENCHMARK(BM_HostStepUnderQueryFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStepUnderHeldPending)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStepUnderSilentRotation)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStepUnderConnectStorm)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStepUnderPasswordGuessing)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStepUnderManyGroupGuessing)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStepUnderNeverReadingClients)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStepUnderLogFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStepUnderWrongPasswordLogins)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStepUnderBroadcastingWriters)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStepUnderRotatedGuessing)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStepUnderReconnectingCrowd)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostStepUnderSeatGuessing)->Iterations(1)->Unit(benchmark::kMillisecond);
