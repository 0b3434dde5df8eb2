// The login gate without sockets: the test stands for the network manager, answering each login the gate
// lets it check (the right password "pw") and counting what the gate sends, on the test's clock.
#include "protocol/LoginGate.h"

#include "base/Log.h"

#include "platform/Socket.h"
#include "protocol/NetMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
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

// The manager's part: logins arrive on connections without sockets, the gate's checks are answered, the
// wrong answers and refusals it lets out are counted.
struct SHost
{
    CLoginGate gate;
    uint64_t now = 1000000;
    // Names let in, in order, with the time of their check.
    std::vector<std::pair<std::string, uint64_t>> accepted;
    // Every check, by name.
    std::vector<std::string> checked;
    // The times wrong answers went out; refusals as too many logins by name.
    std::vector<uint64_t> wrongAnswers;
    std::vector<std::string> refused;
    std::map<std::string, size_t> answeredByGroup;
    std::set<std::string> seats;

    void arrive(const std::string& address, const std::string& name, const std::string& password,
                const char* code = "CONNQ")
    {
        CLoginGate::SPending pending;
        pending.connection = std::make_unique<qmplat::CConnection>();
        pending.address = address;
        pending.group = qmplat::addressGroup(address);
        pending.acceptedAt = now;
        pending.heard = pending.framed = true;
        pending.login = std::make_unique<CNetMessage>(loginOf(code, name, password));
        pending.waitingSince = now;
        gate.add(std::move(pending));
    }
    void step()
    {
        gate.checkWaitingLogins(
            [this](const CLoginGate::SPending& pending)
            {
                CNetMessage copy(*pending.login);
                copy.beginRead();
                return pending.login->isCode("RCONQ", 5) && seats.count(copy.readString()) != 0;
            },
            [this](CLoginGate::SPending& pending, std::unique_ptr<CNetMessage> login)
            {
                const std::string name = login->readString();
                const std::string password = login->readString();
                checked.push_back(name);
                if (password == "pw")
                {
                    accepted.emplace_back(name, now);
                    return CLoginGate::ECheck::Left;
                }
                gate.countWrongPassword(pending.group, now);
                gate.holdWrongAnswer(std::move(pending.connection), pending.address, CNetMessage("CONNR"),
                                     false, now);
                return CLoginGate::ECheck::Left;
            },
            now);
        for (CLoginGate::SSlowedAnswer& answer : gate.takeDueAnswers(now))
        {
            if (answer.retrySeconds > 0)
                refused.push_back("answer of " + answer.group);
            else
                wrongAnswers.push_back(now);
            ++answeredByGroup[answer.group];
        }
        for (CLoginGate::SPending& pending : gate.takeOverdueLogins(now))
        {
            EXPECT_GT(pending.retrySeconds, 0u);
            CNetMessage copy(*pending.login);
            copy.beginRead();
            refused.push_back(copy.readString());
            ++answeredByGroup[pending.group];
        }
    }
    // The most wrong answers within any minute.
    size_t mostInAMinute() const
    {
        size_t most = 0;
        for (size_t i = 0; i < wrongAnswers.size(); ++i)
        {
            const auto end =
                std::lower_bound(wrongAnswers.begin() + long(i), wrongAnswers.end(), wrongAnswers[i] + 60000);
            most = std::max(most, size_t(end - (wrongAnswers.begin() + long(i))));
        }
        return most;
    }
    bool wasAccepted(const std::string& name) const
    {
        return std::any_of(accepted.begin(), accepted.end(), [&](const auto& a) { return a.first == name; });
    }
};

std::string ipv4(int i)
{
    return "10." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1) + ".1";
}
std::string ipv6Network(int i)
{
    return "fd51:7100:" + std::to_string(i / 1000 + 1) + ":" + std::to_string(i % 1000 + 1) + "::1";
}
} // namespace

// Guessers from many networks at once, each sending its next guess as soon as its last one is answered
// (or refused): the campaign answers at most 90 wrong passwords a minute however many networks guess
// (IPv4 addresses, IPv6 /64s), while a right password from a network that did not guess is let in at the
// check it arrives for.
TEST(LoginGateTest, WrongAnswersOfTheWholeCampaignStayWithinTheBudget)
{
    struct SCase
    {
        const char* what;
        int groups;
        std::string (*address)(int);
    };
    for (const SCase& c : {SCase{"100 IPv4 addresses", 100, ipv4}, SCase{"750 IPv4 addresses", 750, ipv4},
                           SCase{"400 IPv6 networks", 400, ipv6Network}})
    {
        SCOPED_TRACE(c.what);
        SHost host;
        std::map<std::string, size_t> sent;
        int players = 0;
        // Four minutes in steps of 50 ms.
        for (int tick = 0; tick < 4800; ++tick)
        {
            for (int g = 0; g < c.groups; ++g)
            {
                const std::string address = c.address(g);
                const std::string group = qmplat::addressGroup(address);
                // Each guesser keeps one guess waiting for its answer.
                if (sent[group] == host.answeredByGroup[group])
                {
                    host.arrive(address, "Guesser", "guess" + std::to_string(tick));
                    ++sent[group];
                }
            }
            if (tick % 200 == 100)
            {
                const std::string name = "Player" + std::to_string(++players);
                host.arrive("127.0.0." + std::to_string(players + 1), name, "pw");
                const size_t before = host.accepted.size();
                host.step();
                ASSERT_EQ(host.accepted.size(), before + 1) << name;
                EXPECT_EQ(host.accepted.back().first, name);
            }
            else
                host.step();
            host.now += 50;
        }
        EXPECT_LE(host.mostInAMinute(), CLoginGate::kWrongAnswersPerMinute);
        // The budget is spent, not hoarded.
        EXPECT_GE(host.wrongAnswers.size(), 3 * CLoginGate::kWrongAnswersPerMinute);
        EXPECT_FALSE(host.wasAccepted("Guesser"));
    }
}

// A guesser behind the player's own address keeps many wrong logins waiting: the player's login is
// checked only as the budget allows, and is refused as too many logins within a few seconds rather than
// left waiting; no login refused so was checked. A held seat's reconnection from there is checked first.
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
            host.arrive(nat, "Guesser", "guess" + std::to_string(++guesses));
    };
    for (int tick = 0; tick < 1000; ++tick, host.now += 20)
    {
        keepForty();
        host.step();
    }
    // Checked only as the network's turns came: a handful of the guesses, the rest refused unchecked.
    EXPECT_LE(host.checked.size(), 6u);
    EXPECT_GT(host.refused.size(), 100u);
    keepForty();
    host.arrive(nat, "Ann", "pw");
    host.now += 20;
    host.arrive(nat, "Seat", "pw", "RCONQ");
    host.step();
    EXPECT_TRUE(host.wasAccepted("Seat"));
    EXPECT_FALSE(host.wasAccepted("Ann"));
    uint64_t waited = 0;
    while (std::find(host.refused.begin(), host.refused.end(), "Ann") == host.refused.end() &&
           !host.wasAccepted("Ann") && waited < 60000)
    {
        host.now += 20;
        waited += 20;
        keepForty();
        host.step();
    }
    EXPECT_FALSE(host.wasAccepted("Ann"));
    EXPECT_LE(waited, CLoginGate::kLoginPatienceMs);
    // What was refused unchecked was never checked.
    EXPECT_NE(std::find(host.refused.begin(), host.refused.end(), "Ann"), host.refused.end());
    EXPECT_EQ(std::count(host.checked.begin(), host.checked.end(), "Ann"), 0);
    EXPECT_GT(host.gate.retrySeconds(nat, host.now), 0u);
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
