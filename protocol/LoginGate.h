// The host's login admission: the connections whose login has not been answered yet, which newcomers
// the host takes or turns away (and at what rate), which complete logins it checks now (a held seat's
// reconnection first), and how long the answer to a wrong password waits. The network manager's step
// tells the gate of arrivals and answers and does the socket work; the gate itself needs no socket.
#pragma once

#include "protocol/NetMessage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qmplat
{
class CConnection;
} // namespace qmplat

class CLoginGate
{
public:
    // Connections whose whole login has not arrived yet. When the list is full a newcomer takes the place
    // of such a connection from the address group that holds the most of them (a silent one first, then
    // the oldest); a newcomer from that group itself is refused instead, unless a seat is held for its
    // machine. A complete login is never the one to go.
    static constexpr size_t kMaxPendingConnections = 64;
    // How many connections the host turns away (refuses, or closes to give a newcomer the place): each
    // costs a close, so a crowd that reopens each connection as soon as it is closed gets only so many;
    // the other newcomers wait in the listener's queue (a few thousand of them are through in seconds).
    static constexpr uint64_t kTurnAwaysPerMs = 1;
    static constexpr uint64_t kMaxTurnAwaysAtOnce = 16;
    // Pending connections from one address group (an IPv4 address, an IPv6 /64): one machine or network
    // cannot fill the list for everyone else. More than the file server takes from one address at once
    // (32; each file transfer starts as a pending connection and is refused by the file server's own rule
    // past that), with room for the game connection itself.
    static constexpr size_t kMaxPendingPerAddress = 40;
    // Complete logins that wait for their check (their address group has kMaxSlowedPerGroup answers to
    // wrong passwords waiting); past it, groups with such answers waiting have new connections refused.
    static constexpr size_t kMaxWaitingLogins = 256;
    // Every login is checked when it arrives and the right password is answered at once. Only the answer
    // to a wrong password waits: kGuessIntervalMs, doubled for each earlier wrong password of its address
    // group within kWrongPasswordWindowMs, up to kMaxGuessDelayMs. Its connection reads nothing meanwhile,
    // and the group checks no more logins while kMaxSlowedPerGroup such answers wait (kept for their
    // time even when the connection closed sooner), so a network guesses only so fast.
    static constexpr uint64_t kGuessIntervalMs = 1000;
    static constexpr uint64_t kMaxGuessDelayMs = 32000;
    static constexpr size_t kMaxSlowedPerGroup = 8;
    // Connections kept open for a slowed answer; past it the oldest is closed without it (its place in its
    // group's count stays until the answer's time).
    static constexpr size_t kMaxSlowedConnections = 256;
    static constexpr size_t kMaxRememberedGuessers = 4096;
    static constexpr uint64_t kWrongPasswordWindowMs = 60000;

    struct SPending
    {
        std::unique_ptr<qmplat::CConnection> connection;
        // Its peer's address, and the address group it counts in (qmplat::addressGroup of the address).
        std::string address;
        std::string group;
        uint64_t acceptedAt = 0;
        // Whether any byte has arrived (a silent connection gives its place first).
        bool heard = false;
        // Whether its first login frame has arrived.
        bool framed = false;
        // A complete login or reconnection waiting for its check, and since when.
        std::unique_ptr<CNetMessage> login;
        uint64_t waitingSince = 0;
    };
    // The answer to a wrong password, sent when its time comes.
    struct SSlowedAnswer
    {
        // Null once closed before its time (the place in the group's count stays).
        std::unique_ptr<qmplat::CConnection> connection;
        std::string address;
        std::string group;
        uint64_t answerAt = 0;
        std::unique_ptr<CNetMessage> reply;
        // A login may try again on the same connection; a reconnection ends with its answer.
        bool keepOpen = false;
    };

    CLoginGate();
    ~CLoginGate();
    CLoginGate(const CLoginGate&) = delete;
    CLoginGate& operator=(const CLoginGate&) = delete;

    std::list<SPending>& pending() { return m_pending; }
    const std::list<SPending>& pending() const { return m_pending; }

    // --- Arrivals -------------------------------------------------------------------------------------
    // Refills the turn-away budget up to now; whether one more newcomer may be taken from the listener.
    void refillTurnAways(uint64_t now);
    bool mayTakeNewcomer() const { return m_turnAways > 0; }
    // Whether a newcomer from the address is taken (seat: a seat is held for that very address). A refusal
    // is logged and spent from the turn-away budget; so is a waiting connection closed to make room.
    bool admit(const std::string& address, const std::string& group, bool seat);
    void add(SPending pending);

    // --- Checks and answers ---------------------------------------------------------------------------
    enum class ECheck
    {
        // The connection left the pending list (logged in, answered, closed).
        Left,
        // It stays pending (its login may be tried again).
        Stays,
        // The session ended during the check: stop.
        Stop,
    };
    // Checks the complete logins: a held seat's reconnection first (isSeat), then the others in their
    // order, except those of groups whose slowed answers are at kMaxSlowedPerGroup.
    void checkWaitingLogins(const std::function<bool(const SPending&)>& isSeat,
                            const std::function<ECheck(SPending&, std::unique_ptr<CNetMessage>)>& check,
                            uint64_t now);
    // A wrong password from the address's group, at now (it lengthens the group's delay).
    void countWrongPassword(const std::string& group, uint64_t now);
    uint64_t wrongPasswordDelay(const std::string& group) const;
    size_t slowedIn(const std::string& group) const;
    // Holds the connection's answer to a wrong password until the group's delay has passed.
    void slowAnswer(std::unique_ptr<qmplat::CConnection> connection, const std::string& address,
                    const CNetMessage& reply, bool keepOpen, uint64_t now);
    // The slowed answers whose time came, in their order (those whose connection closed early included,
    // without one).
    std::vector<SSlowedAnswer> takeDueAnswers(uint64_t now);

    // Ends every pending connection and held answer.
    void clear();

private:
    // Makes room in the full pending list for a connection from the address: false when the newcomer is
    // the one to refuse.
    bool makeRoomFor(const std::string& address, const std::string& group, bool seat);
    void turnAway(const std::string& line);
    void spendTurnAway();

    std::list<SPending> m_pending;
    // The times of each address group's wrong passwords within the window.
    std::map<std::string, std::vector<uint64_t>> m_wrongPasswords;
    std::list<SSlowedAnswer> m_slowed;
    std::map<std::string, size_t> m_slowedPerGroup;
    size_t m_slowedOpen = 0;
    uint64_t m_turnAways = kMaxTurnAwaysAtOnce;
    uint64_t m_turnAwaysRefilledAt = 0;
};
