// The login gate without sockets: the test stands for the network manager, answering each login the gate
// lets it check (the right password "pw") and noting what the gate answers, on the test's clock; clients
// stand for guessers, crowds and players who try again as the launcher does.
#include "protocol/LoginGate.h"

#include "base/Log.h"
#include "base/Version.h"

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
CNetMessage loginOf(const char* code, const std::string& name, const std::string& password,
                    const std::string& key = std::string())
{
    CNetMessage message(code);
    message.writeString(name);
    message.writeString(password);
    message.writeByte(uint8_t(kCompatibilityMajor));
    message.writeByte(uint8_t(kCompatibilityMinor));
    message.writeByte(uint8_t(kCompatibilityPoint));
    if (!key.empty())
        message.writeString(key);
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
constexpr int kNameRefused = int(EConnectResult::NameRefused);
constexpr int kWrongPassword = int(EConnectResult::WrongPassword);
constexpr int kUnknownUser = int(EConnectResult::UnknownUser);
constexpr int kTooManyLogins = int(EConnectResult::TooManyLogins);

struct SAnswer
{
    int result = 0;
    uint32_t retrySeconds = 0;
    ENameRefusal reason = ENameRefusal::None;
    bool ownNetwork = false;
};

// The manager's part: logins arrive on connections without sockets (each login under a name of its own),
// the gate's verdicts are carried out, its answers noted by name (a reconnection, which names its seat, by
// its password). The campaign's password is "pw"; seats are held for the addresses given, and a seat taken
// back is connected.
struct SHost : ILoginFacts
{
    CLoginGate gate;
    uint64_t now = 1000000;
    std::map<std::string, SAnswer> answers;
    // The times of the checks that found a wrong password.
    std::vector<uint64_t> wrongChecks;
    std::vector<std::string> checked;
    // Held seats and the address each is held for, the key each seat's program holds; connected users.
    std::map<std::string, std::string> seats;
    std::map<std::string, std::string> seatKeys;
    std::set<std::string> connected;

    bool isPlayedAlone() const override { return false; }
    bool isCampaignPassword(const std::string& password) const override { return password == "pw"; }
    ESeat seatOf(const std::string& name, const std::string& address) const override
    {
        if (connected.count(name) != 0)
            return ESeat::Connected;
        auto seat = seats.find(name);
        if (seat == seats.end())
            return ESeat::None;
        return seat->second == address ? ESeat::HeldHere : ESeat::HeldElsewhere;
    }
    ENameRefusal whyNameRefused(const std::string& name, const std::string&) const override
    {
        return connected.count(name) != 0 ? ENameRefusal::Taken : ENameRefusal::None;
    }
    ESeatKey seatKeyOf(const std::string& name, const std::string& key) const override
    {
        auto own = seatKeys.find(name);
        if (own == seatKeys.end() || (seats.count(name) == 0 && connected.count(name) == 0))
            return ESeatKey::Unkeyed;
        return own->second == key ? ESeatKey::Matches : ESeatKey::Differs;
    }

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
                const char* code = "CONNQ", const std::string& key = std::string())
    {
        const std::string group = qmplat::addressGroup(address);
        const bool seat =
            std::any_of(seats.begin(), seats.end(), [&](const auto& held) { return held.second == address; });
        if (gate.admit(address, group, seat, true, now) != CLoginGate::EAdmission::Taken)
            return false;
        CLoginGate::SPending pending;
        pending.connection = std::make_unique<qmplat::CConnection>();
        pending.address = address;
        pending.group = group;
        pending.acceptedAt = now;
        pending.heard = pending.framed = true;
        pending.login = std::make_unique<CNetMessage>(loginOf(code, name, password, key));
        pending.waitingSince = now;
        gate.add(std::move(pending));
        return true;
    }
    void step()
    {
        acceptConnections();
        gate.checkWaitingLogins(
            *this,
            [this](CLoginGate::SPending& pending, const SLogin& login, const SVerdict& verdict)
            {
                // Reconnections all name their seat: each is noted by its password.
                const std::string name = login.reconnection ? login.password : login.name;
                checked.push_back(name);
                if (verdict.result == EConnectResult::WrongPassword)
                {
                    wrongChecks.push_back(now);
                    CNetMessage reply("CONNR");
                    reply.writeString(name);
                    gate.holdWrongAnswer(std::move(pending.connection), pending.address, reply, false, now);
                    return CLoginGate::ECheck::Left;
                }
                answers[name] = {int(verdict.result), 0, verdict.reason};
                if (verdict.result == EConnectResult::Accepted && login.reconnection)
                {
                    seats.erase(login.name);
                    connected.insert(login.name);
                }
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
            const SLogin login = readLoginFrame(*pending.login);
            answers[login.reconnection ? login.password : login.name] = {
                kTooManyLogins, pending.retrySeconds, ENameRefusal::None, pending.ownNetwork};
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
    // Tries again a second after a refusal, whatever wait it names.
    bool eager = false;
    SClient client;
    int tries = 0;
    uint64_t startedAt = 0;
    uint64_t inAt = 0;
    std::vector<uint32_t> toldSeconds;
    // When the first "too many logins" came, and whether it blamed the player's own network.
    uint64_t firstToldAt = 0;
    bool blamedOwnNetwork = false;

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
            {
                if (toldSeconds.empty())
                    firstToldAt = host.now;
                toldSeconds.push_back(answer->retrySeconds);
                blamedOwnNetwork = blamedOwnNetwork || answer->ownNetwork;
            }
            client.nextAt = host.now + (answer->result != kTooManyLogins ? 2000
                                        : eager                          ? 1000
                                                                         : answer->retrySeconds * 1000);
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

// Bob played from the address and lost his connection: his seat is held for it.
void holdBobsSeat(SHost& host, const std::string& address)
{
    ASSERT_TRUE(host.arrive(address, "Bob", "pw"));
    host.step();
    ASSERT_EQ(host.answerOf("Bob")->result, kAccepted);
    host.connected.erase("Bob");
    host.seats["Bob"] = address;
}
} // namespace

// Guessing from many address groups, each guess from a group never used before or from groups that keep
// guessing: a guess is checked only as the campaign's budget pays (a right password gives the payment
// back), so no more than 90 passwords are tested in any minute however many groups take part; yet a player
// who arrives meanwhile is let in on the first try (a fresh address or /64 for each guess still counts in
// the guessing network around it), within 30 s after mistyping the password once, and the wait each
// refusal names was long enough for the player's turn.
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
        // A player of the session logged in from 127.1.0.1 before the crowd came; a second machine there
        // joins later.
        ASSERT_TRUE(host.arrive("127.1.0.1", "Host's friend", "pw"));
        host.step();
        SPlayer known;
        known.address = "127.1.0.1";
        // Four minutes; a new player every 40 s once the crowd is at it, every third one eager.
        for (uint64_t tick = 0; tick < 4 * 60000 / kTickMs; ++tick, host.now += kTickMs)
        {
            crowd.step(host);
            if (tick % (40000 / kTickMs) == 20000 / kTickMs)
            {
                SPlayer player;
                player.address = "127.0.0." + std::to_string(players.size() + 2);
                player.mistyped = c.mistyped && players.size() % 2 == 0;
                player.eager = players.size() % 3 == 1;
                players.push_back(player);
            }
            if (tick >= 30000 / kTickMs)
                known.step(host);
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
            // The crowd's networks guess, the player's never did: its login goes ahead of theirs.
            if (!player.mistyped)
            {
                EXPECT_EQ(player.tries, 1);
            }
            // A player's network sent one login: the host says it is busy, not that the network is to blame.
            EXPECT_FALSE(player.blamedOwnNetwork);
            if (player.toldSeconds.empty())
                continue;
            const uint64_t told = uint64_t(player.toldSeconds[0]) * 1000;
            if (player.eager)
            {
                // The wait it was told is the one it had, within a factor of two (and a check's spacing).
                const uint64_t waited = player.inAt - player.firstToldAt;
                EXPECT_LE(told, 2 * waited + 2000) << player.tries << " tries";
                EXPECT_LE(waited, 2 * told + 2000) << player.tries << " tries";
            }
            else
                // Told a wait, the player was checked on coming back after it.
                EXPECT_LE(player.toldSeconds.size(), 1u) << player.tries << " tries";
        }
        // A machine of a network that logged in earlier is let in on its first try, whatever the crowd:
        // checked as soon as the host takes its connection from the listener's queue.
        ASSERT_NE(known.inAt, 0u);
        EXPECT_EQ(known.tries, 1);
        EXPECT_TRUE(known.toldSeconds.empty());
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

// A held seat's reconnections are paid for and slowed like any logins, in a line of their own beside the
// plain logins of their address: wrong logins from the player's own address (a neighbour behind the same
// router) never keep the player's reconnection out, up to the most connections that address may have
// waiting, and the player, whose network logged in earlier, is back at once; wrong reconnections there
// are checked no faster than any group's guesses, within the campaign's budget, and never ahead of the
// newcomers from elsewhere.
TEST(LoginGateTest, AHeldSeatsReconnectionsPayLikeAnyLogin)
{
    struct SCase
    {
        const char* what;
        // Wrong logins kept waiting from the seat's address, of each kind.
        int logins;
        int reconnections;
        // The player's own reconnection, sent after a minute of it.
        bool player;
    };
    const SCase cases[] = {
        {"nobody guesses", 0, 0, true},
        {"40 wrong logins waiting at the seat's address", 40, 0, true},
        {"80 wrong logins waiting at the seat's address", 80, 0, true},
        {"40 wrong reconnections for the seat waiting at its address", 0, 40, false},
        {"40 wrong logins and 40 wrong reconnections waiting there", 40, 40, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        SHost host;
        const std::string nat = "192.0.2.7";
        // Bob played from the neighbour's network and lost his connection.
        ASSERT_NO_FATAL_FAILURE(holdBobsSeat(host, nat));
        int guesses = 0;
        // The guesser keeps its wrong ones waiting, each with a password of its own.
        auto keepWaiting = [&]
        {
            int logins = 0;
            int reconnections = 0;
            for (const CLoginGate::SPending& pending : host.gate.pending())
                if (pending.login && pending.address == nat)
                    ++(pending.parsed.reconnection ? reconnections : logins);
            for (; logins < c.logins; ++logins, ++guesses)
                host.arrive(nat, "guess" + std::to_string(guesses), "wrong");
            for (; reconnections < c.reconnections; ++reconnections, ++guesses)
                host.arrive(nat, "Bob", "guess" + std::to_string(guesses), "RCONQ");
        };
        // A newcomer from an address of its own every second.
        std::vector<std::string> newcomers;
        for (uint64_t tick = 0; tick < 60000 / kTickMs; ++tick, host.now += kTickMs)
        {
            keepWaiting();
            if (tick % (1000 / kTickMs) == 0)
            {
                newcomers.push_back("Newcomer" + std::to_string(newcomers.size()));
                host.connect(ipv4(int(newcomers.size())), newcomers.back(), "pw");
            }
            host.step();
        }
        // Never more than the budget; a line that guesses is checked only as its delay allows.
        EXPECT_LE(host.mostWrongChecksInAMinute(), CLoginGate::kChecksPerMinute);
        // Each line that guesses: the player's mistakes at once, then each check after a doubled delay.
        const auto guessesChecked =
            std::count_if(host.checked.begin(), host.checked.end(),
                          [](const std::string& name) { return name.rfind("guess", 0) == 0; });
        EXPECT_LE(guessesChecked, 12 * ((c.logins > 0 ? 1 : 0) + (c.reconnections > 0 ? 1 : 0)));
        // Every newcomer was let in on its first try.
        for (size_t i = 0; i + 1 < newcomers.size(); ++i)
        {
            ASSERT_NE(host.answerOf(newcomers[i]), nullptr) << newcomers[i];
            EXPECT_EQ(host.answerOf(newcomers[i])->result, kAccepted) << newcomers[i];
        }
        if (!c.player)
            continue;
        keepWaiting();
        ASSERT_TRUE(host.arrive(nat, "Bob", "pw", "RCONQ"));
        const uint64_t sent = host.now;
        while (host.answerOf("pw") == nullptr && host.now - sent < 10000)
        {
            host.now += 20;
            keepWaiting();
            host.step();
        }
        ASSERT_NE(host.answerOf("pw"), nullptr);
        EXPECT_EQ(host.answerOf("pw")->result, kAccepted);
        EXPECT_LE(host.now - sent, 1000u);
    }
}

// A neighbour at a held seat's address kept wrong reconnections for the seat waiting: the seat's player,
// trying again as his program does, was refused "too many logins from your network" and back only 9.7 s
// after his first try. The host now gives each login a key that its program sends with its reconnections:
// the seat's own reconnection is checked at once, ahead of whatever its neighbours keep waiting at its
// address, and never blamed for their guesses; a reconnection with another key, or none, ranks and pays as
// any login, and the neighbours' keys buy their guesses nothing.
TEST(LoginGateTest, AHeldSeatsOwnProgramIsBackAtOnceWhateverWaitsAtItsAddress)
{
    struct SCase
    {
        const char* what;
        // Wrong ones kept waiting at the seat's address, and of which kind.
        int waiting;
        const char* code;
        // The key the reconnection with the right password carries.
        const char* key;
        bool atOnce;
    };
    const SCase cases[] = {
        {"10 wrong reconnections waiting, the seat's key", 10, "RCONQ", "bobs-key", true},
        {"40 wrong reconnections waiting, the seat's key", 40, "RCONQ", "bobs-key", true},
        {"80 wrong reconnections waiting, the seat's key", 80, "RCONQ", "bobs-key", true},
        {"10 wrong logins waiting, the seat's key", 10, "CONNQ", "bobs-key", true},
        {"40 wrong logins waiting, the seat's key", 40, "CONNQ", "bobs-key", true},
        {"80 wrong logins waiting, the seat's key", 80, "CONNQ", "bobs-key", true},
        {"40 wrong reconnections waiting, another key", 40, "RCONQ", "bobs-kez", false},
        {"40 wrong reconnections waiting, no key", 40, "RCONQ", "", false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        SHost host;
        const std::string nat = "192.0.2.7";
        ASSERT_NO_FATAL_FAILURE(holdBobsSeat(host, nat));
        host.seatKeys["Bob"] = "bobs-key";
        int guesses = 0;
        // The neighbour keeps its wrong ones waiting, each reconnection with a key of its own.
        auto keepWaiting = [&]
        {
            const auto& pending = host.gate.pending();
            for (auto waiting = std::count_if(pending.begin(), pending.end(),
                                              [&](const auto& p) { return p.login && p.address == nat; });
                 waiting < c.waiting; ++waiting, ++guesses)
            {
                const std::string guess = "guess" + std::to_string(guesses);
                if (std::string(c.code) == "RCONQ")
                    host.arrive(nat, "Bob", guess, "RCONQ", "key" + std::to_string(guesses));
                else
                    host.arrive(nat, guess, "wrong");
            }
        };
        for (uint64_t tick = 0; tick < 60000 / kTickMs; ++tick, host.now += kTickMs)
        {
            keepWaiting();
            host.step();
        }
        const auto guessesChecked =
            std::count_if(host.checked.begin(), host.checked.end(),
                          [](const std::string& name) { return name.rfind("guess", 0) == 0; });
        EXPECT_LE(guessesChecked, 12);
        keepWaiting();
        ASSERT_TRUE(host.arrive(nat, "Bob", "pw", "RCONQ", c.key));
        const uint64_t sent = host.now;
        host.step();
        EXPECT_EQ(host.answerOf("pw") != nullptr, c.atOnce);
        while (host.answerOf("pw") == nullptr && host.now - sent < 10000)
        {
            host.now += 20;
            keepWaiting();
            host.step();
        }
        ASSERT_NE(host.answerOf("pw"), nullptr);
        if (c.atOnce)
        {
            EXPECT_EQ(host.answerOf("pw")->result, kAccepted);
            EXPECT_EQ(host.now, sent);
        }
        else if (host.answerOf("pw")->result == kTooManyLogins)
            EXPECT_TRUE(host.answerOf("pw")->ownNetwork);
        else
            EXPECT_GT(host.now - sent, 1000u);
    }
}

// A neighbour at a dropped player's address sent a reconnection for his seat without a key, or with a wrong
// one, and took the seat: the player's own keyed reconnection was then refused "User name already in use".
// A seat whose login was given a key now goes back only to the reconnection carrying it, from any address
// (a mobile network or a NAT may give the player's program another); without it the answer says the seat is
// held. A seat whose login was given no key (an older program) goes back to its address, as before. The
// verdict tells the host's log whose seat it is.
TEST(LoginGateTest, AHeldSeatGoesOnlyToTheReconnectionWithItsKey)
{
    using ESeatKey = ILoginFacts::ESeatKey;
    struct SCase
    {
        const char* what;
        // Bob's seat: held (for "192.0.2.7") or connected, and the key his login was given (empty: none).
        bool held;
        const char* seatKey;
        const char* from;
        const char* key;
        int result;
        ENameRefusal reason;
        ESeatKey verdictKey;
    };
    const char* bobs = "192.0.2.7";
    const char* other = "198.51.100.9";
    const SCase cases[] = {
        {"keyed seat, its key from its address", true, "bobs-key", bobs, "bobs-key", kAccepted,
         ENameRefusal::None, ESeatKey::Matches},
        {"keyed seat, its key from another address", true, "bobs-key", other, "bobs-key", kAccepted,
         ENameRefusal::None, ESeatKey::Matches},
        {"keyed seat, no key from its address", true, "bobs-key", bobs, "", kNameRefused, ENameRefusal::Held,
         ESeatKey::Differs},
        {"keyed seat, a wrong key from its address", true, "bobs-key", bobs, "bobs-kez", kNameRefused,
         ENameRefusal::Held, ESeatKey::Differs},
        {"keyed seat, no key from another address", true, "bobs-key", other, "", kNameRefused,
         ENameRefusal::Held, ESeatKey::Differs},
        {"keyed seat, a wrong key from another address", true, "bobs-key", other, "x", kNameRefused,
         ENameRefusal::Held, ESeatKey::Differs},
        {"unkeyed seat, no key from its address", true, "", bobs, "", kAccepted, ENameRefusal::None,
         ESeatKey::Unkeyed},
        {"unkeyed seat, no key from another address", true, "", other, "", kNameRefused, ENameRefusal::Held,
         ESeatKey::Unkeyed},
        {"connected seat, its own key: its earlier connection", false, "bobs-key", bobs, "bobs-key",
         kNameRefused, ENameRefusal::Taken, ESeatKey::Matches},
        {"connected seat, an old key: another login's seat now", false, "bobs-key", other, "old-key",
         kNameRefused, ENameRefusal::SeatTaken, ESeatKey::Differs},
        {"connected seat, no key", false, "bobs-key", bobs, "", kNameRefused, ENameRefusal::Taken,
         ESeatKey::Differs},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        SHost facts;
        if (c.held)
            facts.seats["Bob"] = bobs;
        else
            facts.connected.insert("Bob");
        if (*c.seatKey != 0)
            facts.seatKeys["Bob"] = c.seatKey;
        for (const char* password : {"pw", "x"})
        {
            SLogin login;
            login.name = "Bob";
            login.password = password;
            login.major = kCompatibilityMajor;
            login.minor = kCompatibilityMinor;
            login.reconnection = true;
            login.key = c.key;
            const SVerdict verdict = CLoginGate::decide(login, c.from, facts);
            // A wrong password is answered alike whatever the key.
            if (std::string(password) != "pw")
            {
                EXPECT_EQ(int(verdict.result), kWrongPassword);
                continue;
            }
            EXPECT_EQ(int(verdict.result), c.result);
            EXPECT_EQ(verdict.reason, c.reason);
            EXPECT_EQ(verdict.key, c.verdictKey);
        }
    }
}

// Nothing a login's answer says tells a stranger who plays before the password is right: a wrong password
// is answered "wrong password", or refused unchecked, after the same wait whatever the name names (a
// connected user, a seat held for that very address or another, nobody), from any address; after the right
// one the answer names the refusal and why.
TEST(LoginGateTest, AWrongPasswordIsAnsweredAlikeWhateverTheName)
{
    struct SName
    {
        const char* name;
        const char* code;
        int result;
        ENameRefusal reason;
    };
    const SName names[] = {
        {"Ann", "CONNQ", kNameRefused, ENameRefusal::Taken},
        {"Ann", "RCONQ", kNameRefused, ENameRefusal::Taken},
        {"Bob", "RCONQ", kAccepted, ENameRefusal::None},
        {"Cy", "RCONQ", kNameRefused, ENameRefusal::Held},
        {"Nobody", "RCONQ", kUnknownUser, ENameRefusal::None},
        {"Nobody", "CONNQ", kAccepted, ENameRefusal::None},
    };
    const std::string bobsAddress = "2001:db8:5::1";
    struct SFrom
    {
        const char* what;
        std::string address;
        // Wrong logins the address sent before, a minute earlier; whether its network logged in.
        int guessedBefore;
        bool loggedIn;
    };
    const SFrom froms[] = {
        {"Bob's address", bobsAddress, 0, false},
        {"Bob's address, where he logged in", bobsAddress, 0, true},
        {"Bob's address, a neighbour who guessed", bobsAddress, 12, false},
        {"an address of its own", "2001:db8:9::1", 0, false},
        {"an address of its own that guessed", "2001:db8:9::1", 12, false},
    };
    for (const SFrom& from : froms)
    {
        SCOPED_TRACE(from.what);
        // By kind of login: its answers to a wrong password and after how long.
        std::map<std::string, std::set<std::pair<int, uint64_t>>> wrongAnswers;
        for (const SName& n : names)
        {
            SCOPED_TRACE(std::string(n.code) + " " + n.name);
            for (const bool right : {false, true})
            {
                SHost host;
                if (from.loggedIn)
                    host.gate.countLogin(qmplat::addressGroup(from.address));
                for (int i = 0; i < from.guessedBefore; ++i)
                {
                    host.arrive(from.address, "before" + std::to_string(i), "wrong");
                    for (int tick = 0; tick < 100; ++tick, host.now += 20)
                        host.step();
                }
                host.now += 60000;
                host.step();
                host.connected.insert("Ann");
                host.seats["Bob"] = bobsAddress;
                host.seats["Cy"] = "2001:db8:6::1";
                // Guesses from fresh /64s ahead of it.
                for (int i = 0; i < 10; ++i)
                    host.arrive(ipv6Network(i), "guess" + std::to_string(i), "wrong");
                ASSERT_TRUE(host.arrive(from.address, n.name, right ? "pw" : "x", n.code));
                const uint64_t sent = host.now;
                const std::string key = std::string(n.code) == "RCONQ" ? (right ? "pw" : "x") : n.name;
                while (host.answerOf(key) == nullptr && host.now - sent < 60000)
                {
                    host.now += 10;
                    host.step();
                }
                ASSERT_NE(host.answerOf(key), nullptr);
                const SAnswer& answer = *host.answerOf(key);
                if (!right)
                {
                    wrongAnswers[n.code].insert({answer.result, host.now - sent});
                    EXPECT_TRUE(answer.result == kWrongPassword || answer.result == kTooManyLogins);
                    continue;
                }
                if (answer.result == kTooManyLogins)
                    continue;
                // Bob's seat is held for his own address only.
                const bool elsewhere = std::string(n.name) == "Bob" && from.address != bobsAddress;
                EXPECT_EQ(answer.result, elsewhere ? kNameRefused : n.result);
                EXPECT_EQ(answer.reason, elsewhere ? ENameRefusal::Held : n.reason);
            }
        }
        // The same answer after the same wait for any name.
        for (const auto& [code, answers] : wrongAnswers)
            EXPECT_EQ(answers.size(), 1u) << code;
    }
}

// However many complete logins strangers send, from groups fresh or guessing, the logins waiting for their
// check stay bounded, so that what strangers hold of the host's memory does too.
TEST(LoginGateTest, WaitingLoginsStayBoundedForEveryCrowd)
{
    const std::pair<const char*, std::function<std::string(int)>> cases[] = {
        {"a fresh IPv6 /64 for each login", [](int i) { return ipv6Network(i); }},
        {"a fresh IPv4 address for each login", [](int i) { return ipv4(i); }},
        {"200 IPv4 addresses, each in a network of its own", [](int i) { return ipv4(i % 200 * 250); }},
    };
    for (const auto& [what, addressFor] : cases)
    {
        SCOPED_TRACE(what);
        SHost host;
        size_t most = 0;
        int logins = 0;
        for (int tick = 0; tick < 150; ++tick, host.now += 30)
        {
            for (int i = 0; i < 64; ++i, ++logins)
                host.connect(addressFor(logins), "guess" + std::to_string(logins), "wrong");
            host.step();
            most = std::max(most, host.gate.pending().size());
        }
        EXPECT_LE(most, CLoginGate::kMaxWaitingLogins + CLoginGate::kMaxPendingConnections);
        // The crowd was answered, not left waiting in the list.
        EXPECT_GT(host.answers.size(), 1000u);
    }
}

// A guesser behind the player's own address keeps many wrong logins waiting: the network's logins are
// checked one at a time, each later after a wrong password, so the player's login there is refused as too
// many logins within a few seconds rather than left waiting, unchecked. A held seat's reconnection from
// there, in a line of its own clear of the guesses, goes first.
TEST(LoginGateTest, AGuessingNetworkIsRefusedUncheckedAndAHeldSeatGoesFirst)
{
    SHost host;
    const std::string nat = "192.0.2.7";
    host.seats["Seat"] = nat;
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
// that is no address count on their own. Around them, a /48 or a /24 is the network a party may rotate in.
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
    // The wider network around a group: a site's /48, an IPv4 /24, a link.
    const std::pair<const char*, const char*> networks[] = {
        {"192.0.2.7", "192.0.2.0/24"},
        {"10.1.250.3", "10.1.250.0/24"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1::/48"},
        {"fd51:7100:7:40::1", "fd51:7100:7::/48"},
        {"fe80::1%eth0", "fe80::%eth0/64"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, network] : networks)
        EXPECT_EQ(qmplat::addressNetwork(address), network) << address;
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
        if (gate.admit(address, address, false, false, now) != CLoginGate::EAdmission::Taken)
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

// Every place for connections still sending their login is held by a crowd (one network with many of them,
// the rest one each). A newcomer whose whole login came with its connection takes no place there: it closes
// none of the crowd's connections and is let in even from the network that holds the most, and even when
// the host may turn nobody more away. A newcomer still sending its login takes a crowd connection's place,
// or is refused from the network that holds the most, while the host may turn connections away; when it
// may not, the newcomer waits to be taken later.
TEST(LoginGateTest, AWholeLoginTakesNoPlaceFromConnectionsStillSendingTheirs)
{
    using EAdmission = CLoginGate::EAdmission;
    const std::string crowdNetwork = "203.0.113.7";
    struct SCase
    {
        std::string from;
        bool framed;
        bool turnAwaysSpent;
        EAdmission admission;
        size_t crowdClosed;
    };
    const SCase cases[] = {
        {"198.51.100.1", true, false, EAdmission::Taken, 0},
        {"198.51.100.1", false, false, EAdmission::Taken, 1},
        {crowdNetwork, true, false, EAdmission::Taken, 0},
        {crowdNetwork, false, false, EAdmission::Refused, 0},
        {"198.51.100.1", true, true, EAdmission::Taken, 0},
        {"198.51.100.1", false, true, EAdmission::Later, 0},
        {crowdNetwork, true, true, EAdmission::Taken, 0},
        {crowdNetwork, false, true, EAdmission::Later, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.from + (c.framed ? ", whole login" : ", login still coming") +
                     (c.turnAwaysSpent ? ", no turn-away left" : ""));
        CLoginGate gate;
        const uint64_t now = 1000000;
        gate.refillTurnAways(now);
        for (size_t i = 0; i < CLoginGate::kMaxPendingConnections; ++i)
        {
            const std::string address = i < 20 ? crowdNetwork : "192.0.2." + std::to_string(i + 1);
            ASSERT_EQ(gate.admit(address, address, false, false, now), EAdmission::Taken);
            CLoginGate::SPending pending;
            pending.connection = std::make_unique<qmplat::CConnection>();
            pending.address = pending.group = address;
            pending.acceptedAt = now;
            pending.heard = true;
            gate.add(std::move(pending));
        }
        // The crowd's own newcomers are refused until no turn-away is left.
        for (int i = 0; c.turnAwaysSpent && gate.mayTakeNewcomer(); ++i)
        {
            ASSERT_LT(i, 1000);
            ASSERT_EQ(gate.admit(crowdNetwork, crowdNetwork, false, false, now), EAdmission::Refused);
        }
        EXPECT_EQ(gate.admit(c.from, c.from, false, c.framed, now), c.admission);
        EXPECT_EQ(CLoginGate::kMaxPendingConnections - gate.pending().size(), c.crowdClosed);
    }
}

// The host takes the listener's queue into its own, and a whole first frame there goes to its place ahead
// of the others unless its line (a group's logins, or its reconnections) or its wider network guessed, or
// its line was refused unchecked often: a crowd that guesses or is turned away again and again waits
// behind a newcomer that never guessed, whatever addresses it takes.
TEST(LoginGateTest, AWholeLoginWaitingForAPlaceGoesFirstUnlessItsLineOrNetworkGuessed)
{
    const std::string guesser = "198.51.100.7";
    const std::string crowd = "198.51.100.9";
    struct SCase
    {
        const char* what;
        std::string address;
        bool reconnection;
        bool first;
    };
    const SCase cases[] = {
        {"an address never seen", "203.0.113.1", false, true},
        {"a login from an address with three wrong passwords", guesser, false, false},
        {"a reconnection from that address, whose reconnections never guessed", guesser, true, true},
        {"a login from its neighbour in the same /24, which guessed only twice", "198.51.100.8", false, true},
        {"a /64 never seen of a /48 whose other /64s guessed nine times", ipv6Network(100), false, false},
        {"a login from an address refused unchecked three times", crowd, false, false},
        {"a reconnection from there", crowd, true, true},
    };
    SHost host;
    for (int i = 0; i < 3; ++i)
        host.gate.countWrongPassword(guesser, qmplat::addressNetwork(guesser), host.now);
    for (int i = 0; i < 9; ++i)
        host.gate.countWrongPassword(ipv6Network(i), qmplat::addressNetwork(ipv6Network(i)), host.now);
    for (int i = 0; i < 3; ++i)
    {
        CLoginGate::SPending pending;
        pending.connection = std::make_unique<qmplat::CConnection>();
        pending.address = pending.group = crowd;
        pending.wholeSince = host.now;
        pending.login = std::make_unique<CNetMessage>(loginOf("CONNQ", "Crowd" + std::to_string(i), "guess"));
        std::vector<CLoginGate::SPending> unplaced;
        unplaced.push_back(std::move(pending));
        host.gate.refuseUnplaced(std::move(unplaced), host.now);
        host.step();
        const SAnswer* answer = host.answerOf("Crowd" + std::to_string(i));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->result, kTooManyLogins);
    }
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host.gate.goesFirst(c.address, qmplat::addressGroup(c.address), c.reconnection, host.now),
                  c.first);
    }
}

// A whole login waited in the host's queue for its place before its check could begin. Its patience counts
// from when the host had it whole: when a crowd has just spent the campaign's checks, a login that got its
// place 4.5 s after it was here is answered "too many logins" once 5 s have passed since then, not 5 s
// after its place; one that got its place at once is checked when the budget pays again.
TEST(LoginGateTest, ALoginsPatienceCountsFromWhenTheHostHadItWhole)
{
    struct SCase
    {
        uint64_t placedAfterMs;
        int result;
        uint64_t answeredByMs;
    };
    const SCase cases[] = {
        {0, kAccepted, CLoginGate::kLoginPatienceMs},
        {4500, kTooManyLogins, CLoginGate::kLoginPatienceMs},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE("placed after " + std::to_string(c.placedAfterMs) + " ms");
        SHost host;
        const uint64_t whole = host.now;
        // Just before the login's place comes, a crowd's wrong passwords spend the budget, and more of its
        // logins wait behind.
        host.now += c.placedAfterMs;
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(host.arrive(ipv4(i), "Crowd" + std::to_string(i), "guess"));
        host.step();
        ASSERT_EQ(host.wrongChecks.size(), CLoginGate::kCheckBurst);
        host.now += 100;
        const std::string address = "203.0.113.1";
        ASSERT_EQ(host.gate.admit(address, address, false, true, host.now), CLoginGate::EAdmission::Taken);
        CLoginGate::SPending pending;
        pending.connection = std::make_unique<qmplat::CConnection>();
        pending.address = pending.group = address;
        pending.acceptedAt = pending.wholeSince = whole;
        pending.heard = pending.framed = true;
        host.gate.add(std::move(pending));
        host.gate.loginArrived(host.gate.pending().back(),
                               std::make_unique<CNetMessage>(loginOf("CONNQ", "Newcomer", "pw")), host.now);
        while (host.answerOf("Newcomer") == nullptr && host.now < whole + 60000)
        {
            host.now += 10;
            host.step();
        }
        const SAnswer* answer = host.answerOf("Newcomer");
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->result, c.result);
        EXPECT_LE(host.now - whole, c.answeredByMs);
    }
}
