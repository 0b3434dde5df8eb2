// The host's login admission and answers: the connections whose login has not been answered yet, which
// newcomers the host takes or turns away (and at what rate), which complete logins it checks now, what each
// login is answered and when the answer to a wrong password goes out. The network manager's step reads the
// frames, tells the gate of arrivals, and carries out what the gate decided (writes the answer, lists the
// user); the gate itself needs no socket.
//
// Guessing is bounded for the whole campaign, however many address groups (IPv4 addresses, IPv6 /64s)
// take part: a password is looked at only when the campaign's budget of checks pays for it (at most
// kChecksPerMinute in any minute), and the payment is given back when the password was right. So every
// login waits alike for its check, whatever its group's past, and a late answer says nothing about the
// password. The password is looked at before anything else about the login: a wrong one is answered alike
// whatever the name (connected, held or unknown), so that only a player who showed the password learns
// who plays. Logins are checked in turn, one line at a time: first the lines that neither guessed nor were
// turned away often (nor belong to a wider network that guesses), the one waiting longest first (a line
// keeps its place for a while after a refusal, so that a player who tries again as told is next), then the
// others. A group's logins and its reconnections stand in two lines of their own, so that guesses of one
// kind do not hold up the other, and reconnections are paid for and slowed after wrong passwords like any
// logins (whatever seat they name, so that the wait tells nobody which seats are held where). A held
// seat's own program is told apart by the key the host gave it at its login: its reconnection is checked
// at once, ahead of whatever its neighbours keep waiting at its address, and only it takes the seat back
// (a login, or a reconnection with another key or none, is refused while the seat is held, whatever its
// address; a seat of a login that was given no key goes back to its address). A line of a group that
// logged in during this session is checked at once until it guesses. What cannot be checked within
// kLoginPatienceMs is refused as "too many logins", naming when its turn will have come.
#pragma once

#include "protocol/NetMessage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace qmplat
{
class CConnection;
} // namespace qmplat

// Result of a login or a reconnection; travels as one signed byte.
enum class EConnectResult : int
{
    Accepted = 0,
    NameRefused = -1,
    WrongPassword = -2,
    // The host plays its campaign alone: no password can open it.
    PlayedAlone = -3,
    IncompatibleVersion = -5,
    ConnectionFailed = -6,
    ConnectionClosed = -7,
    UnknownUser = -11,
    // The login was not checked: its network (address group) guessed passwords, or the host is busy with
    // many logins; the answer says in how many seconds to try again and which of the two (older peers read
    // only the result).
    TooManyLogins = -12,
    // The joining client's own: the host took the connection but answered no login within
    // CNetManager::kJoinAnswerMs (never sent on the wire).
    NoAnswer = -13,
};

// Why the host refused a login's name: the byte that follows the result of a name refusal. Older peers read
// no further than the result; an answer from an older host has no such byte (None: no reason given).
enum class ENameRefusal : uint8_t
{
    None = 0,
    Empty = 1,
    TooLong = 2,
    // The host's rule for names would change it.
    NotAllowed = 3,
    HostsName = 4,
    // It reads as the name of someone in the session now (compared as namesLookAlike does).
    LooksLike = 5,
    Taken = 6,
    // A player of that name lost the connection, and the host keeps the seat for its own program (the one
    // its login's key went to; for an older program given no key, its machine).
    Held = 7,
    // It reads as one of the program's own voices ("System", "Host", "Narrator"...).
    Reserved = 8,
    // It reads as the name of a player who lost the connection, whose seat the host holds.
    LooksLikeHeld = 9,
    // It reads as the name of a player the campaign knows (the owner of one of its characters, or a user
    // its data name from an earlier session).
    LooksLikeKnown = 10,
    // A reconnection's seat went to another login of that name: the key it carries is not that login's.
    SeatTaken = 11,
};

// A login ("CONNQ") or reconnection ("RCONQ") as its frame reads.
struct SLogin
{
    std::string name;
    std::string password;
    int major = 0;
    int minor = 0;
    int build = 0;
    bool reconnection = false;
    // The key a reconnection carries after the build byte (empty: none, as from an older program).
    std::string key;
};
// Reads the frame's fields from its start (the frame itself is left as it is).
SLogin readLoginFrame(const CNetMessage& frame);

// What the gate asks of the session to answer a login.
class ILoginFacts
{
public:
    // The user of a name, as seen from a login's address.
    enum class ESeat
    {
        None,
        Connected,
        // Held for reconnection, for the machine at that address, or for another.
        HeldHere,
        HeldElsewhere,
    };
    // What the key a reconnection carries says of the seat of its name.
    enum class ESeatKey
    {
        // The seat's user was given no key (or there is no seat): the address alone tells its machine.
        Unkeyed,
        // The key the host gave the seat's login: only its own program has it.
        Matches,
        // Another key, or none, for a seat whose login was given one.
        Differs,
    };
    virtual ~ILoginFacts() = default;
    virtual bool isPlayedAlone() const = 0;
    virtual bool isCampaignPassword(const std::string& password) const = 0;
    virtual ESeat seatOf(const std::string& name, const std::string& address) const = 0;
    // Why a login under the name from the address may not take it (None: it may).
    virtual ENameRefusal whyNameRefused(const std::string& name, const std::string& address) const = 0;
    // Whether the key (empty: none) is the one the host gave the login of the name's seat, held or
    // connected. It is 128 bits at random, so it is honoured from any address: a player's program may come
    // back from another (a mobile network, a NAT that changed its mapping).
    virtual ESeatKey seatKeyOf(const std::string& name, const std::string& key) const = 0;
};

// The gate's answer to a checked login.
struct SVerdict
{
    EConnectResult result = EConnectResult::Accepted;
    ENameRefusal reason = ENameRefusal::None;
    // For a reconnection with the right password: what its key says of the seat it names.
    ILoginFacts::ESeatKey key = ILoginFacts::ESeatKey::Unkeyed;
};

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
    static constexpr uint64_t kTurnAwaysPerMs = 2;
    static constexpr uint64_t kMaxTurnAwaysAtOnce = 64;
    // Pending connections from one address group (an IPv4 address, an IPv6 /64): one machine or network
    // cannot fill the list for everyone else (a newcomer past it takes the place of the group's oldest
    // login waiting for its check, which is refused unchecked). More than the file server takes from one
    // address at once (32; each file transfer starts as a pending connection and is refused by the file
    // server's own rule past that), with room for the game connection itself.
    static constexpr size_t kMaxPendingPerAddress = 40;
    // Complete logins that wait for their check, whatever their groups: past it a newcomer from a group
    // that guesses is refused, any other takes the place of the login that would be checked last (refused
    // unchecked), so that what strangers hold stays bounded.
    static constexpr size_t kMaxWaitingLogins = 256;
    // The longest first frame of a connection: a login holds a user name, a password and the version.
    static constexpr uint32_t kMaxLoginPayload = 1024;
    // The campaign's budget of password checks: at most kChecksPerMinute in any minute, a few at once
    // (kCheckBurst) and the rest evenly spaced.
    static constexpr uint64_t kChecksPerMinute = 90;
    static constexpr uint64_t kCheckBurst = 6;
    // Rounded up, so that a minute never holds one more.
    static constexpr uint64_t kCheckSpacingMs =
        (60000 + kChecksPerMinute - kCheckBurst - 1) / (kChecksPerMinute - kCheckBurst);
    // A group's wrong passwords, and its logins refused unchecked, are remembered this long.
    static constexpr uint64_t kGuesserMemoryMs = 600000;
    // A player's mistakes: a group with no more wrong passwords than this remembered is no guesser.
    static constexpr size_t kPlayerMistakes = 2;
    // A group with this many logins refused unchecked remembered waits behind the quiet ones.
    static constexpr size_t kCrowdRefusals = 3;
    // A wider network (qmplat::addressNetwork) with more wrong passwords than this remembered, from any of
    // its groups, waits behind the quiet ones too: a party that takes a fresh IPv6 /64 (or IPv4 address)
    // for each guess gets no place ahead of a newcomer who never guessed. A few players' mistakes.
    static constexpr size_t kNetworkMistakes = 4 * kPlayerMistakes;
    // The answer to a wrong password leaves kGuessIntervalMs after it. A guesser's next login is checked
    // no sooner than kGuessIntervalMs after its last wrong password, doubled for each one past the
    // player's mistakes, up to kMaxGuessDelayMs.
    static constexpr uint64_t kGuessIntervalMs = 1000;
    static constexpr uint64_t kMaxGuessDelayMs = 32000;
    // A login or reconnection not checked within this is refused as too many logins.
    static constexpr uint64_t kLoginPatienceMs = 5000;
    // How long after its login left unchecked a group keeps its place in line, past the wait it was told.
    static constexpr uint64_t kKeepPlaceMs = 30000;
    // Connections kept open for an answer to a wrong password; past it the oldest is answered early.
    static constexpr size_t kMaxSlowedConnections = 256;
    static constexpr size_t kMaxRememberedGroups = 8192;
    // Wrong passwords, or refusals, remembered for one group (its delay is long before it).
    static constexpr size_t kMaxRememberedPerGroup = 64;

    struct SPending
    {
        std::unique_ptr<qmplat::CConnection> connection;
        // Its peer's address, and the address group it counts in (qmplat::addressGroup of the address).
        std::string address;
        std::string group;
        // Set by the gate when its login arrives: the line it waits in (its group's logins or its group's
        // reconnections) and its wider network (qmplat::addressNetwork).
        std::string line;
        std::string network;
        uint64_t acceptedAt = 0;
        // Whether any byte has arrived (a silent connection gives its place first).
        bool heard = false;
        // Whether its first login frame has arrived.
        bool framed = false;
        // Since when the host had its whole login while it waited for a place (0: it had not).
        uint64_t wholeSince = 0;
        // A complete login or reconnection waiting for its check, and since when.
        std::unique_ptr<CNetMessage> login;
        uint64_t waitingSince = 0;
        // The gate has given its line a place.
        bool noted = false;
        // The gate has looked whether it is a held seat's reconnection with the seat's key.
        bool keyLooked = false;
        SLogin parsed;
        // For a login refused unchecked: in how many seconds its network may try again, and whether its own
        // network's guessing (rather than the host being busy) is why.
        uint32_t retrySeconds = 0;
        bool ownNetwork = false;
    };
    // The answer to a wrong password, sent once its time came.
    struct SSlowedAnswer
    {
        std::unique_ptr<qmplat::CConnection> connection;
        std::string address;
        std::string group;
        // The line whose check it answers (the next check of that line waits for it).
        std::string line;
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
    // Whether a newcomer from the address is taken (seat: a seat is held for that very address, whose
    // machine may have up to twice kMaxPendingPerAddress connections waiting, and past that takes the place
    // of its group's oldest waiting login, a plain login before a reconnection). A refusal is logged and
    // spent from the turn-away budget; so is a waiting connection closed to make room. A newcomer whose
    // whole login has arrived (`framed`) takes no place among the connections still sending theirs.
    // A newcomer that would cost a turn-away while none is left is neither taken nor refused: it waits.
    enum class EAdmission
    {
        Taken,
        Refused,
        Later,
    };
    EAdmission admit(const std::string& address, const std::string& group, bool seat, bool framed,
                     uint64_t now);
    void add(SPending pending);
    // The pending connection's complete login arrived: it waits for its check from now, or from when the
    // host had it whole while the connection waited for its place (pending.wholeSince).
    void loginArrived(SPending& pending, std::unique_ptr<CNetMessage> login, uint64_t now);
    // A connection the host took but had not placed yet was closed to make room for a newcomer: it is
    // spent from the turn-away budget as any connection turned away.
    void spendQueuedTurnAway();
    // Whether a whole first frame from the address goes to its place ahead of the others waiting for one:
    // its line and wider network never guessed (nor were turned away often).
    bool goesFirst(const std::string& address, const std::string& group, bool reconnection,
                   uint64_t now) const;
    // Complete logins that waited kLoginPatienceMs for a place since the host had them whole: refused
    // unchecked as too many logins (takeOverdueLogins hands them out), as overdue waiting logins are.
    void refuseUnplaced(std::vector<SPending> logins, uint64_t now);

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
    // The answer to a login whose check came: the version, then the password (a wrong one is answered
    // alike whatever the name), then the name; the reason of a name refusal only after a right password.
    static SVerdict decide(const SLogin& login, const std::string& address, const ILoginFacts& facts);
    // Carries out a verdict on a pending login (writes the answer, lists the user, holds a wrong
    // password's answer with holdWrongAnswer); the login's frame has been taken from the pending entry.
    using Answer = std::function<ECheck(SPending&, const SLogin&, const SVerdict&)>;
    // Checks the complete logins whose turn came (see the top of this file) and has each answered.
    void checkWaitingLogins(const ILoginFacts& facts, const Answer& answer, uint64_t now);
    // The line a login of the group waits in: its logins, or its reconnections.
    static std::string lineOf(const std::string& group, bool reconnection);
    // A wrong password in the line, from the wider network, at now (the check's payment is kept).
    void countWrongPassword(const std::string& line, const std::string& network, uint64_t now);
    // A login or reconnection of the group was let in: its lines are checked at once from now on, each
    // while it has no more than the player's mistakes remembered.
    void countLogin(const std::string& group);
    // Whether the line waits behind the quiet ones: it guessed, or was turned away often.
    bool isGuessing(const std::string& line, uint64_t now) const;
    uint64_t wrongPasswordDelay(const std::string& line, uint64_t now) const;
    // Holds the connection's answer to a wrong password for kGuessIntervalMs.
    void holdWrongAnswer(std::unique_ptr<qmplat::CConnection> connection, const std::string& address,
                         const CNetMessage& reply, bool keepOpen, uint64_t now);
    // The answers whose time came, in their order.
    std::vector<SSlowedAnswer> takeDueAnswers(uint64_t now);
    // The complete logins that waited kLoginPatienceMs unchecked or gave their place to a newcomer of their
    // group, taken from the pending list with retrySeconds set:
    // each is to be refused as too many logins.
    std::vector<SPending> takeOverdueLogins(uint64_t now);
    // Ends every pending connection and held answer.
    void clear();

private:
    // A group's place in line and what it did.
    struct SGroup
    {
        // Since when it waits for a check (0: it has no place), and until when it keeps its place without a
        // login waiting.
        uint64_t askingSince = 0;
        uint64_t keepUntil = 0;
        uint64_t servedAt = 0;
        // Its logins refused unchecked, oldest first.
        std::vector<uint64_t> refusals;
    };
    // Whether a login of the line is ranked with the quiet ones (0) or behind them (1), since when its line
    // waits, since when it waits.
    using Rank = std::tuple<int, uint64_t, uint64_t>;
    Rank rankOf(const SPending& pending, uint64_t now) const;
    // Makes room in the full pending list for a connection from the address: false when the newcomer is
    // the one to refuse.
    bool makeRoomFor(const std::string& address, const std::string& group, bool seat);
    // The oldest waiting login of the group that may give its place to a newcomer of it (plain logins
    // first when `plainFirst`); end() when there is none.
    std::list<SPending>::iterator oldestWaitingOf(const std::string& group, bool plainFirst);
    // Reads a login that arrived and sets its line and network.
    static void readArrival(SPending& pending);
    // Says that the newcomer from the group takes the last free place of kMaxPendingConnections.
    void logLastPlaceTaken(const std::string& group) const;
    void turnAway(const std::string& line);
    void spendTurnAway();
    // Gives the lines of the logins that arrived since the last step their places.
    void noteArrivals(uint64_t now);
    SGroup& groupOf(const std::string& line);
    // The times still remembered at now, of a list oldest first.
    static size_t countRemembered(const std::vector<uint64_t>& times, uint64_t now);
    static void remember(std::vector<uint64_t>& times, uint64_t now);
    size_t wrongPasswordsOf(const std::string& line, uint64_t now) const;
    size_t refusalsOf(const std::string& line, uint64_t now) const;
    bool isNetworkGuessing(const std::string& network, uint64_t now) const;
    // Whether the pending login's line is checked at once: its group logged in, and the line did not guess.
    bool isTrusted(const SPending& pending, uint64_t now) const;
    uint64_t nextCheckAt(const std::string& line, uint64_t now) const;
    void refillBudget(uint64_t now);
    bool mayPay() const { return m_budget >= int64_t(kCheckSpacingMs); }
    // Checks one login, paid for by the budget (a trusted line's may leave it owing); the payment comes back
    // when no wrong password kept it. The login is erased when it left.
    ECheck checkOne(std::list<SPending>::iterator it, const ILoginFacts& facts, const Answer& answer,
                    uint64_t now);
    // The waiting login that would be checked last (not a trusted line's), to give its
    // place to a newcomer when kMaxWaitingLogins wait; end() when there is none.
    std::list<SPending>::iterator lastInLine(uint64_t now);
    // The waiting lines, each by its best ranked login.
    struct SInLine
    {
        Rank rank;
        std::string line;
        // When the last of its waiting logins will have had its check or been refused unchecked.
        uint64_t leavesBy = 0;
        bool operator<(const SInLine& other) const
        {
            return std::tie(rank, line) < std::tie(other.rank, other.line);
        }
    };
    struct SLine
    {
        std::vector<SInLine> ranks;
    };
    SLine lineNow(uint64_t now) const;
    // In how many seconds a login of the pending's line, arriving then, will find its turn come: the lines
    // ahead of it and its own delay after a wrong password.
    uint32_t retrySeconds(const SPending& pending, uint64_t now, const SLine& line) const;
    // Refuses (into m_refused) the login, leaving its group its place in line for the wait it is told.
    void refuseUnchecked(std::list<SPending>::iterator it, uint64_t now, const SLine& line);

    std::list<SPending> m_pending;
    // Logins refused unchecked, to be answered.
    std::vector<SPending> m_refused;
    // The times of each line's, and each wider network's, remembered wrong passwords, oldest first.
    std::map<std::string, std::vector<uint64_t>> m_wrongPasswords;
    std::map<std::string, std::vector<uint64_t>> m_networkWrongPasswords;
    std::map<std::string, SGroup> m_groups;
    // Groups that logged in during this session.
    std::set<std::string> m_trusted;
    std::list<SSlowedAnswer> m_slowed;
    std::map<std::string, size_t> m_slowedPerLine;
    // The line whose login is being answered (its wrong answer is held for that line).
    const std::string* m_answering = nullptr;
    size_t m_slowedOpen = 0;
    uint64_t m_turnAways = kMaxTurnAwaysAtOnce;
    uint64_t m_turnAwaysRefilledAt = 0;
    // The budget of checks, in milliseconds of spacing: each check costs kCheckSpacingMs. Below zero while
    // trusted groups' checks are owed.
    int64_t m_budget = int64_t(kCheckBurst * kCheckSpacingMs);
    uint64_t m_budgetRefilledAt = 0;
    bool m_budgetStarted = false;
    // The last look for a turn found none before m_idleUntil; a new login looks again.
    uint64_t m_idleUntil = 0;
    // What a step need not look at again: logins arrived since the last look, a group that logged in (its
    // waiting logins are checked at once), the soonest a waiting login can be overdue and a held answer due.
    bool m_arrivals = false;
    bool m_trustChanged = false;
    uint64_t m_overdueAt = 0;
    uint64_t m_nextAnswerAt = 0;
};
