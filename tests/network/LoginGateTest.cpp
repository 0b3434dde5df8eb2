// The login gate without sockets: the test stands for the network manager, answering each login the gate
// lets it check (the right password "pw") and noting what the gate answers, on the test's clock; clients
// stand for guessers, crowds and players who try again as the launcher does.
#include "protocol/LoginGate.h"

#include "base/Log.h"

#include "platform/Socket.h"
#include "protocol/NetMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
CNetMessage loginOf(const char* code, const std::string& name, const std::string& password)
{
    CNetMessage message(code);
    message.writeString(name);
    message.writeString(password);
    message.prepareFrame();
    message.beginRead();
    return message;
}

std::string nameOf(const CNetMessage& message)
{
    CNetMessage copy(message);
    copy.prepareFrame();
    copy.beginRead();
    return copy.readString();
}

constexpr int kAccepted = 0;
constexpr int kWrongPassword = -2;
constexpr int kTooManyLogins = -12;

struct SAnswer
{
    int result = 0;
    uint32_t retrySeconds = 0;
};

// The manager's part: logins arrive on connections without sockets (each login under a name of its own),
// the gate's checks are answered, its answers noted by name.
struct SHost
{
    CLoginGate gate;
    uint64_t now = 1000000;
    std::map<std::string, SAnswer> answers;
    // The times of the checks that found a wrong password.
    std::vector<uint64_t> wrongChecks;
    std::vector<std::string> checked;
    std::set<std::string> seats;

    // Connections wait in the listener's queue, first come first served, for the host to take them while
    // its budget of turn-aways lasts (64 a step, as the manager's step takes).
    struct SConnecting
    {
        std::string address, name, password;
        const char* code;
    };
    std::deque<SConnecting> listener;
    // Names whose connection the gate turned away.
    std::set<std::string> turnedAway;

    void connect(const std::string& address, const std::string& name, const std::string& password,
                 const char* code = "CONNQ")
    {
        listener.push_back({address, name, password, code});
    }
    void acceptConnections()
    {
        gate.refillTurnAways(now);
        for (int accepted = 0; accepted < 64 && gate.mayTakeNewcomer() && !listener.empty(); ++accepted)
        {
            const SConnecting next = listener.front();
            listener.pop_front();
            if (!arrive(next.address, next.name, next.password, next.code))
                turnedAway.insert(next.name);
        }
    }
    // False when the gate turned the connection away.
    bool arrive(const std::string& address, const std::string& name, const std::string& password,
                const char* code = "CONNQ")
    {
        const std::string group = qmplat::addressGroup(address);
        if (!gate.admit(address, group, false, now))
            return false;
        CLoginGate::SPending pending;
        pending.connection = std::make_unique<qmplat::CConnection>();
        pending.address = address;
        pending.group = group;
        pending.acceptedAt = now;
        pending.heard = pending.framed = true;
        pending.login = std::make_unique<CNetMessage>(loginOf(code, name, password));
        pending.waitingSince = now;
        gate.add(std::move(pending));
        return true;
    }
    void step()
    {
        acceptConnections();
        gate.checkWaitingLogins(
            [this](const CLoginGate::SPending& pending)
            { return pending.login->isCode("RCONQ", 5) && seats.count(nameOf(*pending.login)) != 0; },
            [this](CLoginGate::SPending& pending, std::unique_ptr<CNetMessage> login)
            {
                const bool reconnection = login->isCode("RCONQ", 5);
                std::string name = login->readString();
                const std::string password = login->readString();
                // Reconnections all name their seat: each is noted by its password.
                if (reconnection)
                    name = password;
                checked.push_back(name);
                if (password == "pw")
                {
                    answers[name] = {kAccepted, 0};
                    gate.countLogin(pending.group);
                    return CLoginGate::ECheck::Left;
                }
                wrongChecks.push_back(now);
                gate.countWrongPassword(pending.group, now);
                CNetMessage reply("CONNR");
                reply.writeString(name);
                gate.holdWrongAnswer(std::move(pending.connection), pending.address, reply, false, now);
                return CLoginGate::ECheck::Left;
            },
            now);
        for (CLoginGate::SSlowedAnswer& answer : gate.takeDueAnswers(now))
        {
            EXPECT_TRUE(answer.connection) << "a wrong password's connection closed without its answer";
            answers[nameOf(*answer.reply)] = {kWrongPassword, 0};
        }
        for (CLoginGate::SPending& pending : gate.takeOverdueLogins(now))
        {
            EXPECT_GT(pending.retrySeconds, 0u);
            answers[nameOf(*pending.login)] = {kTooManyLogins, pending.retrySeconds};
        }
    }
    // The most checks that found a wrong password within any minute.
    size_t mostWrongChecksInAMinute() const
    {
        size_t most = 0;
        for (size_t i = 0; i < wrongChecks.size(); ++i)
        {
            const auto end =
                std::lower_bound(wrongChecks.begin() + long(i), wrongChecks.end(), wrongChecks[i] + 60000);
            most = std::max(most, size_t(end - (wrongChecks.begin() + long(i))));
        }
        return most;
    }
    const SAnswer* answerOf(const std::string& name) const
    {
        auto found = answers.find(name);
        return found == answers.end() ? nullptr : &found->second;
    }
};

std::string ipv4(int i)
{
    return "10." + std::to_string(i / 62500 % 250) + "." + std::to_string(i / 250 % 250) + "." +
           std::to_string(i % 250 + 1);
}
// A /64 of its own in one /48.
std::string ipv6Network(int i)
{
    char text[64];
    std::snprintf(text, sizeof text, "fd51:7100:7:%x::1", unsigned(i % 65536));
    return text;
}

// One connection of an attacker or a player: it sends a login, waits for its answer, and sends the next
// (from the address its owner picks) when its owner says.
struct SClient
{
    std::string name;
    uint64_t nextAt = 0;
    bool waiting = false;
};

// A crowd of connections around the host: each sends its next login `pause` ms after the answer to its
// last (or after being turned away), from the address `addressFor` gives it.
struct SCrowd
{
    std::vector<SClient> clients;
    uint64_t pause = 0;
    std::function<std::string(size_t client, int login)> addressFor;
    int logins = 0;

    void step(SHost& host)
    {
        for (size_t i = 0; i < clients.size(); ++i)
        {
            SClient& client = clients[i];
            if (client.waiting)
            {
                if (host.answerOf(client.name) == nullptr && host.turnedAway.erase(client.name) == 0)
                    continue;
                client.waiting = false;
                client.nextAt = host.now + pause;
            }
            if (host.now < client.nextAt)
                continue;
            client.name = "guess" + std::to_string(++logins);
            host.connect(addressFor(i, logins), client.name, client.name);
            client.waiting = true;
        }
    }
};

// A player who tries again as the launcher shows: after "try again in N s", N seconds later; after a wrong
// password (typed first, when `mistyped`), with the right one two seconds later. How long until let in.
struct SPlayer
{
    std::string address;
    bool mistyped = false;
    SClient client;
    int tries = 0;
    uint64_t startedAt = 0;
    uint64_t inAt = 0;
    std::vector<uint32_t> toldSeconds;

    void step(SHost& host)
    {
        if (inAt != 0)
            return;
        if (client.waiting)
        {
            const SAnswer* answer = host.answerOf(client.name);
            if (answer == nullptr && host.turnedAway.erase(client.name) != 0)
            {
                // Turned away: the player presses Join again a second later.
                client.waiting = false;
                client.nextAt = host.now + 1000;
            }
            if (answer == nullptr)
                return;
            client.waiting = false;
            if (answer->result == kAccepted)
            {
                inAt = host.now;
                return;
            }
            if (answer->result == kTooManyLogins)
                toldSeconds.push_back(answer->retrySeconds);
            client.nextAt =
                host.now + (answer->result == kTooManyLogins ? answer->retrySeconds * 1000 : 2000);
        }
        if (host.now < client.nextAt)
            return;
        if (startedAt == 0)
            startedAt = host.now;
        client.name = address + "#" + std::to_string(++tries);
        const bool wrong = mistyped && tries == 1;
        host.connect(address, client.name, wrong ? "typo" : "pw");
        client.waiting = true;
    }
};

constexpr uint64_t kTickMs = 50;
} // namespace

// Guessing from many address groups, each guess from a group never used before or from groups that keep
// guessing: a guess is checked only as the campaign's budget pays (a right password gives the payment
// back), so no more than 90 passwords are tested in any minute however many groups take part; yet a player
// who arrives meanwhile and tries again as the launcher says is let in within 30 s, also after mistyping
// the password once, and the wait each refusal names was long enough for the player's turn.
TEST(LoginGateTest, ChecksStayWithinTheBudgetAndAPlayerWhoTriesAgainAsToldGetsIn)
{
    struct SCase
    {
        const char* what;
        size_t connections;
        uint64_t pause;
        std::function<std::string(size_t client, int login)> addressFor;
        bool mistyped;
    };
    const SCase cases[] = {
        {"32 connections, a new IPv6 /64 for each guess", 32, 600,
         [](size_t, int login) { return ipv6Network(login); }, false},
        {"128 connections, a new IPv6 /64 for each guess, the player mistyped once", 128, 600,
         [](size_t, int login) { return ipv6Network(login); }, true},
        {"128 connections, a new IPv4 address for each guess", 128, 600,
         [](size_t, int login) { return ipv4(login); }, false},
        {"750 IPv4 addresses with 4 connections each, again after every answer", 3000, 0,
         [](size_t client, int) { return ipv4(int(client / 4)); }, false},
        {"1500 IPv6 /64s with 4 connections each, again after every answer", 6000, 0,
         [](size_t client, int) { return ipv6Network(int(client / 4)); }, true},
        {"400 IPv4 addresses, one guess waiting each", 400, 0,
         [](size_t client, int) { return ipv4(int(client)); }, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        SHost host;
        SCrowd crowd;
        crowd.clients.resize(c.connections);
        crowd.pause = c.pause;
        crowd.addressFor = c.addressFor;
        std::vector<SPlayer> players;
        // Four minutes; a new player every 40 s once the crowd is at it.
        for (uint64_t tick = 0; tick < 4 * 60000 / kTickMs; ++tick, host.now += kTickMs)
        {
            crowd.step(host);
            if (tick % (40000 / kTickMs) == 20000 / kTickMs)
            {
                SPlayer player;
                player.address = "127.0.0." + std::to_string(players.size() + 2);
                player.mistyped = c.mistyped && players.size() % 2 == 0;
                players.push_back(player);
            }
            for (SPlayer& player : players)
                player.step(host);
            host.step();
        }
        EXPECT_LE(host.mostWrongChecksInAMinute(), CLoginGate::kChecksPerMinute);
        // The budget is spent, not hoarded.
        EXPECT_GE(host.wrongChecks.size(), 3 * CLoginGate::kChecksPerMinute);
        ASSERT_GE(players.size(), 5u);
        for (const SPlayer& player : players)
        {
            SCOPED_TRACE(player.address);
            if (player.startedAt + 60000 > host.now)
                continue;
            ASSERT_NE(player.inAt, 0u) << player.tries << " tries";
            EXPECT_LE(player.inAt - player.startedAt, 30000u) << player.tries << " tries";
            // Told a wait, the player was checked on coming back after it.
            EXPECT_LE(player.toldSeconds.size(), 1u) << player.tries << " tries";
        }
    }
}

// A group that logged in during this session is checked at once, even while the budget is spent, until it
// gives more wrong passwords than a player mistypes; then its logins wait like any others.
TEST(LoginGateTest, AGroupThatLoggedInIsCheckedAtOnceUntilItGuesses)
{
    SHost host;
    ASSERT_TRUE(host.arrive("192.0.2.7", "Ann", "pw"));
    host.step();
    ASSERT_NE(host.answerOf("Ann"), nullptr);
    // The budget is spent.
    for (int i = 0; i < int(CLoginGate::kCheckBurst) + 2; ++i)
        host.arrive(ipv4(i), "guess" + std::to_string(i), "wrong");
    host.step();
    ASSERT_EQ(host.wrongChecks.size(), CLoginGate::kCheckBurst);
    for (size_t mistake = 1; mistake <= CLoginGate::kPlayerMistakes; ++mistake)
    {
        const std::string name = "Typo" + std::to_string(mistake);
        host.arrive("192.0.2.7", name, "typo");
        host.step();
        EXPECT_EQ(host.checked.back(), name);
        host.now += CLoginGate::kGuessIntervalMs;
        host.step();
    }
    host.arrive("192.0.2.7", "Ann2", "pw");
    host.step();
    ASSERT_NE(host.answerOf("Ann2"), nullptr);
    EXPECT_EQ(host.answerOf("Ann2")->result, kAccepted);
    // One wrong password more and the group is a guesser: it waits for the budget, which its wrong
    // passwords left owing.
    host.arrive("192.0.2.7", "Typo3", "typo");
    host.step();
    host.now += CLoginGate::kGuessIntervalMs;
    host.step();
    host.arrive("192.0.2.7", "Ann3", "pw");
    host.step();
    EXPECT_EQ(host.answerOf("Ann3"), nullptr);
}

// A held seat's reconnection is checked before anyone else's, the newest first, and is never refused as too
// many logins while its seat is held: twenty wrong reconnections sent from its address before its player's
// do not hold the player's up.
TEST(LoginGateTest, GuessesFromASeatsAddressDoNotHoldUpItsPlayer)
{
    SHost host;
    host.seats.insert("Bob");
    host.arrive("192.0.2.7", "Bob0", "pw");
    host.step();
    for (int i = 0; i < 20; ++i)
        host.arrive("192.0.2.7", "Bob", "guess" + std::to_string(i), "RCONQ");
    host.now += 20;
    host.step();
    host.now += 20;
    host.arrive("192.0.2.7", "Bob", "pw", "RCONQ");
    const size_t before = host.checked.size();
    host.step();
    for (int tick = 0; tick < 40 && host.answers.count("pw") == 0; ++tick)
    {
        host.now += kTickMs;
        host.step();
    }
    ASSERT_NE(host.answerOf("pw"), nullptr);
    EXPECT_EQ(host.answerOf("pw")->result, kAccepted);
    ASSERT_GT(host.checked.size(), before);
    EXPECT_EQ(host.checked[before], "pw");

    // The guesses wait while the seat is held; none is refused as too many logins.
    host.now += 10 * CLoginGate::kLoginPatienceMs;
    host.step();
    for (const auto& [name, answer] : host.answers)
        EXPECT_NE(answer.result, kTooManyLogins) << name;
}

// A guesser behind the player's own address keeps many wrong logins waiting: the network's logins are
// checked one at a time, each later after a wrong password, so the player's login there is refused as too
// many logins within a few seconds rather than left waiting, unchecked. A held seat's reconnection from
// there is checked first.
TEST(LoginGateTest, AGuessingNetworkIsRefusedUncheckedAndAHeldSeatGoesFirst)
{
    SHost host;
    const std::string nat = "192.0.2.7";
    host.seats.insert("Seat");
    int guesses = 0;
    auto keepForty = [&]
    {
        const auto& pending = host.gate.pending();
        for (auto waiting =
                 std::count_if(pending.begin(), pending.end(), [](const auto& p) { return bool(p.login); });
             waiting < 40; ++waiting)
            host.arrive(nat, "guess" + std::to_string(++guesses), "wrong");
    };
    for (int tick = 0; tick < 1000; ++tick, host.now += 20)
    {
        keepForty();
        host.step();
    }
    // Checked only as the network's turns came: a handful of the guesses, the rest refused unchecked.
    EXPECT_LE(host.checked.size(), 8u);
    EXPECT_GT(guesses, 100);
    keepForty();
    host.arrive(nat, "Ann", "pw");
    host.now += 20;
    host.arrive(nat, "Seat", "pw", "RCONQ");
    host.step();
    ASSERT_NE(host.answerOf("pw"), nullptr);
    EXPECT_EQ(host.answerOf("pw")->result, kAccepted);
    uint64_t waited = 0;
    while (host.answerOf("Ann") == nullptr && waited < 60000)
    {
        host.now += 20;
        waited += 20;
        keepForty();
        host.step();
    }
    ASSERT_NE(host.answerOf("Ann"), nullptr);
    EXPECT_EQ(host.answerOf("Ann")->result, kTooManyLogins);
    EXPECT_LE(waited, CLoginGate::kLoginPatienceMs);
    EXPECT_EQ(std::count(host.checked.begin(), host.checked.end(), "Ann"), 0);
}

// Answers held for wrong passwords past the bound of open connections go out early, never lost: every login
// is answered before its connection closes.
TEST(LoginGateTest, HeldAnswersPastTheBoundGoOutEarly)
{
    SHost host;
    for (size_t i = 0; i < CLoginGate::kMaxSlowedConnections + 44; ++i)
    {
        CNetMessage reply("CONNR");
        reply.writeString("guess" + std::to_string(i));
        host.gate.holdWrongAnswer(std::make_unique<qmplat::CConnection>(), ipv4(int(i)), reply, false,
                                  host.now);
    }
    host.step();
    EXPECT_EQ(host.answers.size(), 44u);
    host.now += CLoginGate::kGuessIntervalMs;
    host.step();
    EXPECT_EQ(host.answers.size(), CLoginGate::kMaxSlowedConnections + 44);
}

// An IPv6 address counts by its /64, a link-local one by its /64 on its link; IPv4 addresses and anything
// that is no address count on their own.
TEST(LoginGateTest, AddressesGroupByNetwork)
{
    const std::pair<const char*, const char*> cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"fd51:7100::1:5", "fd51:7100::/64"},
        {"fe80::1%eth0", "fe80::%eth0/64"},
        {"fe80::aa:bbff:fecc:dd%eth0", "fe80::%eth0/64"},
        {"fe80::1%wlan0", "fe80::%wlan0/64"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, group] : cases)
        EXPECT_EQ(qmplat::addressGroup(address), group) << address;
}

// The host says when silent connections take the last place for a login and who holds the most of them, once
// each time the places fill, not for every newcomer that takes another's place meanwhile.
TEST(LoginGateTest, TheLastPlaceTakenIsLoggedOnceEachTimeThePlacesFill)
{
    static std::vector<std::string> lines;
    lines.clear();
    const LogSink saved = setLogSink([](const std::string& line, ELogLevel) { lines.push_back(line); });
    CLoginGate gate;
    uint64_t now = 1000000;
    auto arrive = [&](const std::string& address)
    {
        gate.refillTurnAways(now += 100);
        if (!gate.admit(address, address, false, now))
            return;
        CLoginGate::SPending pending;
        pending.connection = std::make_unique<qmplat::CConnection>();
        pending.address = pending.group = address;
        pending.acceptedAt = now;
        gate.add(std::move(pending));
    };
    auto placeLines = [&]
    {
        return std::count_if(
            lines.begin(), lines.end(),
            [](const std::string& line)
            { return line.find("places for connections waiting for login") != std::string::npos; });
    };
    for (size_t i = 0; i + 1 < CLoginGate::kMaxPendingConnections; ++i)
        arrive(i < CLoginGate::kMaxPendingPerAddress ? "192.0.2.10" : "192.0.2.9");
    EXPECT_EQ(placeLines(), 0);
    arrive("192.0.2.9");
    ASSERT_EQ(placeLines(), 1);
    EXPECT_NE(
        lines.back().find("All 64 places for connections waiting for login are taken, 40 by 192.0.2.10"),
        std::string::npos)
        << lines.back();
    for (int i = 0; i < 10; ++i)
        arrive("198.51.100." + std::to_string(i + 1));
    EXPECT_EQ(placeLines(), 1);
    gate.pending().pop_back();
    arrive("198.51.100.99");
    EXPECT_EQ(placeLines(), 2);
    setLogSink(saved);
}
