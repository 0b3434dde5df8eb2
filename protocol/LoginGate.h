// The host's login admission: the connections whose login has not been answered yet, which newcomers
// the host takes or turns away (and at what rate), which complete logins it checks now (a held seat's
// reconnection first), and when the answer to a wrong password goes out. The network manager's step
// tells the gate of arrivals and answers and does the socket work; the gate itself needs no socket.
//
// Guessing is bounded for the whole campaign, however many address groups (IPv4 addresses, IPv6 /64s)
// take part: at most kWrongAnswersPerMinute wrong-password answers leave in any minute. A login from a
// group without a wrong password in the last kGuesserMemoryMs is checked at once, so a right password
// from there is answered at once; a login from a group that guessed wrong is checked only as the
// campaign's budget of wrong answers allows (and no sooner than its group's own delay), so its right
// password tells nothing a wrong one would not. What waits past kLoginPatienceMs unchecked is refused as
// "too many logins" (a refusal that says nothing about the password) rather than left in silence.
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
    // cannot fill the list for everyone else (a newcomer past it takes the place of the group's oldest
    // login waiting for its check, which is refused unchecked). More than the file server takes from one
    // address at once (32; each file transfer starts as a pending connection and is refused by the file
    // server's own rule past that), with room for the game connection itself.
    static constexpr size_t kMaxPendingPerAddress = 40;
    // Complete logins that wait for their check; past it, groups that guess have new connections refused.
    static constexpr size_t kMaxWaitingLogins = 256;
    // Wrong-password answers of the whole campaign: at most kWrongAnswersPerMinute in any minute, a few at
    // once (kWrongAnswerBurst) and the rest evenly spaced.
    static constexpr uint64_t kWrongAnswersPerMinute = 90;
    static constexpr uint64_t kWrongAnswerBurst = 6;
    static constexpr uint64_t kWrongAnswerSpacingMs = 60000 / (kWrongAnswersPerMinute - kWrongAnswerBurst);
    // A group's wrong passwords are remembered this long: until then its logins wait for the budget.
    static constexpr uint64_t kGuesserMemoryMs = 600000;
    // The answer to a wrong password of a group that did not guess leaves kGuessIntervalMs after it. A
    // guessing group's next login is checked no sooner than kGuessIntervalMs after its last wrong
    // password, doubled for each one it is remembered for, up to kMaxGuessDelayMs.
    static constexpr uint64_t kGuessIntervalMs = 1000;
    static constexpr uint64_t kMaxGuessDelayMs = 32000;
    // A login not checked (or a wrong answer not sent) within this is refused as too many logins.
    static constexpr uint64_t kLoginPatienceMs = 5000;
    // A held seat's reconnection from its own address is checked at once while its group has fewer wrong
    // passwords than this remembered; past it, it takes the budget's next check before anyone else.
    static constexpr size_t kSeatGuessesChecked = 4;
    // Connections kept open for an answer to a wrong password; past it the oldest is closed without it.
    static constexpr size_t kMaxSlowedConnections = 256;
    static constexpr size_t kMaxRememberedGuessers = 4096;
    // Wrong passwords remembered for one group (its delay is long before it).
    static constexpr size_t kMaxRememberedPerGroup = 64;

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
        // Its group was found guessing: it waits for the budget (a group's wrong passwords are remembered
        // far longer than a login waits).
        bool guessing = false;
        // For a login refused unchecked: in how many seconds its network may try again.
        uint32_t retrySeconds = 0;
    };
    // The answer to a wrong password, sent once its time came and the campaign's budget paid for it.
    struct SSlowedAnswer
    {
        // Null once closed before its time.
        std::unique_ptr<qmplat::CConnection> connection;
        std::string address;
        std::string group;
        uint64_t since = 0;
        uint64_t answerAt = 0;
        bool paid = false;
        std::unique_ptr<CNetMessage> reply;
        // A login may try again on the same connection; a reconnection ends with its answer.
        bool keepOpen = false;
        // Not paid for within kLoginPatienceMs: refused as too many logins instead (seconds to wait).
        uint32_t retrySeconds = 0;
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
    bool admit(const std::string& address, const std::string& group, bool seat, uint64_t now);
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
    // Checks the complete logins that may be checked now: a held seat's reconnection first (isSeat),
    // then those of groups that do not guess, then, as the budget of wrong answers allows, those of
    // guessing groups (the group with the fewest remembered wrong passwords first, then the one served
    // longest ago, then the login waiting longest).
    void checkWaitingLogins(const std::function<bool(const SPending&)>& isSeat,
                            const std::function<ECheck(SPending&, std::unique_ptr<CNetMessage>)>& check,
                            uint64_t now);
    // A wrong password from the group, at now.
    void countWrongPassword(const std::string& group, uint64_t now);
    // Whether the group gave a wrong password that is still remembered, or has an answer to one waiting.
    bool isGuessing(const std::string& group, uint64_t now) const;
    uint64_t wrongPasswordDelay(const std::string& group, uint64_t now) const;
    // Holds the connection's answer to a wrong password until its time came and the budget paid for it
    // (a login the budget let be checked is paid for already).
    void holdWrongAnswer(std::unique_ptr<qmplat::CConnection> connection, const std::string& address,
                         const CNetMessage& reply, bool keepOpen, uint64_t now);
    // The answers to send: those paid for whose time came, and those refused for waiting too long
    // (retrySeconds set), in their order.
    std::vector<SSlowedAnswer> takeDueAnswers(uint64_t now);
    // The complete logins that waited kLoginPatienceMs unchecked or gave their place to a newcomer of
    // their group, taken from the pending list with retrySeconds set: each is to be refused as too many
    // logins.
    std::vector<SPending> takeOverdueLogins(uint64_t now);
    // In how many seconds a login of the group may hope to be checked: its next turn, at most until the
    // group's wrong passwords are forgotten.
    uint32_t retrySeconds(const std::string& group, uint64_t now) const;
    // Wrong answers the budget paid for so far.
    uint64_t getWrongAnswers() const { return m_wrongAnswers; }

    // Ends every pending connection and held answer.
    void clear();

private:
    // Makes room in the full pending list for a connection from the address: false when the newcomer is
    // the one to refuse.
    bool makeRoomFor(const std::string& address, const std::string& group, bool seat);
    // Says that the newcomer from the group takes the last free place of kMaxPendingConnections.
    void logLastPlaceTaken(const std::string& group) const;
    void turnAway(const std::string& line);
    void spendTurnAway();
    // The remembered wrong passwords of the group at now.
    size_t wrongPasswordsOf(const std::string& group, uint64_t now) const;
    // The first of a group's times (oldest first) still remembered at now.
    static std::vector<uint64_t>::const_iterator firstRemembered(const std::vector<uint64_t>& times,
                                                                 uint64_t now);
    uint64_t nextCheckAt(const std::string& group, uint64_t now) const;
    // The complete logins waiting in the pending list, by address group.
    std::map<std::string, size_t> waitingLoginsPerGroup() const;
    uint32_t retrySeconds(const std::string& group, uint64_t now,
                          const std::map<std::string, size_t>& logins) const;
    void refillBudget(uint64_t now);
    bool mayPay() const { return m_budget >= kWrongAnswerSpacingMs; }
    void pay() { m_budget -= kWrongAnswerSpacingMs; }
    // Checks one login; the budget's payment is returned when no wrong answer took it.
    ECheck checkOne(std::list<SPending>::iterator it,
                    const std::function<ECheck(SPending&, std::unique_ptr<CNetMessage>)>& check, bool paid,
                    uint64_t now);

    std::list<SPending> m_pending;
    // Logins that gave their place to a newcomer, to be refused.
    std::vector<SPending> m_refused;
    // The times of each address group's remembered wrong passwords, oldest first.
    std::map<std::string, std::vector<uint64_t>> m_wrongPasswords;
    // When the budget last checked a login of the group or paid for its answer.
    std::map<std::string, uint64_t> m_servedAt;
    std::list<SSlowedAnswer> m_slowed;
    std::map<std::string, size_t> m_slowedPerGroup;
    size_t m_slowedOpen = 0;
    uint64_t m_turnAways = kMaxTurnAwaysAtOnce;
    uint64_t m_turnAwaysRefilledAt = 0;
    // The budget of wrong answers, in milliseconds of spacing: each answer costs kWrongAnswerSpacingMs.
    uint64_t m_budget = kWrongAnswerBurst * kWrongAnswerSpacingMs;
    uint64_t m_budgetRefilledAt = 0;
    bool m_budgetStarted = false;
    // Set while a login the budget paid for is checked: its wrong answer takes the payment.
    bool m_checkPaid = false;
    uint64_t m_wrongAnswers = 0;
    // The budget's last look found nothing due before m_idleUntil (made at m_idleScanAt).
    uint64_t m_idleUntil = 0;
    uint64_t m_idleScanAt = 0;
};
