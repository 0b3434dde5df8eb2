#include "protocol/LoginGate.h"

#include "base/Log.h"
#include "base/Version.h"
#include "platform/Socket.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <tuple>
#include <utility>

SLogin readLoginFrame(const CNetMessage& frame)
{
    CNetMessage copy(frame);
    copy.beginRead();
    SLogin login;
    login.reconnection = frame.isCode("RCONQ", 5);
    login.name = copy.readString();
    login.password = copy.readString();
    login.major = copy.readByte();
    login.minor = copy.readByte();
    // The build byte is optional, and so is a reconnection's key after it.
    login.build = copy.isAtEnd() ? 0 : copy.readByte();
    if (login.reconnection && !copy.isAtEnd())
        login.key = copy.readString();
    return login;
}

SVerdict CLoginGate::decide(const SLogin& login, const std::string& address, const ILoginFacts& facts)
{
    using ESeat = ILoginFacts::ESeat;
    using ESeatKey = ILoginFacts::ESeatKey;
    if (login.major != kCompatibilityMajor || login.minor != kCompatibilityMinor)
        return {EConnectResult::IncompatibleVersion, ENameRefusal::None};
    if (facts.isPlayedAlone())
        return {EConnectResult::PlayedAlone, ENameRefusal::None};
    // Before the password nothing about the name is told: who plays, who dropped and who is unknown are
    // answered alike.
    if (!facts.isCampaignPassword(login.password))
        return {EConnectResult::WrongPassword, ENameRefusal::None};
    if (!login.reconnection)
    {
        const ENameRefusal reason = facts.whyNameRefused(login.name, address);
        return {reason == ENameRefusal::None ? EConnectResult::Accepted : EConnectResult::NameRefused,
                reason};
    }
    // A seat whose login was given a key goes back only to the reconnection that carries it, from whatever
    // address; one whose login was given none (an older program) only to the machine it logged in from. A
    // seat whose player is still connected is never taken.
    const ESeat seat = facts.seatOf(login.name, address);
    if (seat == ESeat::None)
        return {EConnectResult::UnknownUser, ENameRefusal::None};
    const ESeatKey key = facts.seatKeyOf(login.name, login.key);
    switch (seat)
    {
    case ESeat::Connected:
        // Its own program's earlier connection, not yet seen to end; or another login's seat now.
        return {EConnectResult::NameRefused,
                key == ESeatKey::Differs && !login.key.empty() ? ENameRefusal::SeatTaken
                                                               : ENameRefusal::Taken,
                key};
    case ESeat::HeldHere:
    case ESeat::HeldElsewhere:
        if (key == ESeatKey::Matches || (key == ESeatKey::Unkeyed && seat == ESeat::HeldHere))
            return {EConnectResult::Accepted, ENameRefusal::None, key};
        return {EConnectResult::NameRefused, ENameRefusal::Held, key};
    case ESeat::None:
        break;
    }
    return {EConnectResult::UnknownUser, ENameRefusal::None};
}

CLoginGate::CLoginGate() = default;

CLoginGate::~CLoginGate() = default;

namespace
{
const std::string kReconnectionsFrom = "reconnections from ";
} // namespace

std::string CLoginGate::lineOf(const std::string& group, bool reconnection)
{
    return reconnection ? kReconnectionsFrom + group : group;
}

void CLoginGate::readArrival(SPending& pending)
{
    pending.parsed = readLoginFrame(*pending.login);
    pending.line = lineOf(pending.group, pending.parsed.reconnection);
    pending.network = qmplat::addressNetwork(pending.address);
}

void CLoginGate::add(SPending pending)
{
    if (pending.login)
    {
        readArrival(pending);
        m_arrivals = true;
    }
    m_pending.push_back(std::move(pending));
}

void CLoginGate::loginArrived(SPending& pending, std::unique_ptr<CNetMessage> login, uint64_t now)
{
    pending.login = std::move(login);
    pending.waitingSince = pending.wholeSince != 0 ? std::min(now, pending.wholeSince) : now;
    pending.keyLooked = false;
    readArrival(pending);
    m_arrivals = true;
}

void CLoginGate::clear()
{
    m_pending.clear();
    m_refused.clear();
    m_groups.clear();
    m_slowed.clear();
    m_slowedPerLine.clear();
    m_slowedOpen = 0;
    m_idleUntil = 0;
    m_arrivals = m_trustChanged = false;
    m_overdueAt = m_nextAnswerAt = 0;
}

void CLoginGate::refillTurnAways(uint64_t now)
{
    if (now > m_turnAwaysRefilledAt)
    {
        m_turnAways = std::min<uint64_t>(kMaxTurnAwaysAtOnce,
                                         m_turnAways + (now - m_turnAwaysRefilledAt) * kTurnAwaysPerMs);
        m_turnAwaysRefilledAt = now;
    }
}

void CLoginGate::spendTurnAway()
{
    m_turnAways -= std::min<uint64_t>(m_turnAways, 1);
}

void CLoginGate::spendQueuedTurnAway()
{
    spendTurnAway();
}

bool CLoginGate::goesFirst(const std::string& address, const std::string& group, bool reconnection,
                           uint64_t now) const
{
    return !isGuessing(lineOf(group, reconnection), now) &&
           !isNetworkGuessing(qmplat::addressNetwork(address), now);
}

void CLoginGate::refuseUnplaced(std::vector<SPending> logins, uint64_t now)
{
    if (logins.empty())
        return;
    for (SPending& pending : logins)
    {
        pending.waitingSince = pending.wholeSince;
        readArrival(pending);
        m_pending.push_back(std::move(pending));
    }
    // The line as it stands with them, for all of them; each leaves it in turn from the back.
    const SLine line = lineNow(now);
    for (size_t i = 0; i < logins.size(); ++i)
        refuseUnchecked(std::prev(m_pending.end()), now, line);
}

void CLoginGate::turnAway(const std::string& line)
{
    logMessage(line, kLogNetwork, kLogNotice);
    spendTurnAway();
}

CLoginGate::EAdmission CLoginGate::admit(const std::string& address, const std::string& group, bool seat,
                                         bool framed, uint64_t now)
{
    size_t fromGroup = 0;
    size_t waiting = 0;
    size_t unframed = 0;
    for (const SPending& pending : m_pending)
    {
        if (pending.login)
            ++waiting;
        else
            ++unframed;
        if (pending.connection && pending.group == group)
            ++fromGroup;
    }
    // A network whose places hold logins waiting for their check: its oldest is refused unchecked (as too
    // many logins) and the newcomer waits in its place, so that a player behind a guesser hears why rather
    // than finding the door shut. A machine that holds a seat may have twice as many waiting, and there a
    // plain login gives its place before a reconnection, so that guesses from the player's own address
    // never keep the player's reconnection at the door.
    const size_t bound = seat ? 2 * kMaxPendingPerAddress : kMaxPendingPerAddress;
    // A newcomer that would cost a turn-away waits in the host's queue while none is left.
    if (!mayTakeNewcomer() && (fromGroup >= bound || (waiting >= kMaxWaitingLogins && !seat) ||
                               (unframed >= kMaxPendingConnections && !framed)))
        return EAdmission::Later;
    auto oldest = m_pending.end();
    if (fromGroup >= bound)
    {
        oldest = oldestWaitingOf(group, seat);
        if (oldest == m_pending.end())
        {
            turnAway("Connection from " + address + " refused: " + std::to_string(bound) +
                     " connections from there are waiting for login");
            return EAdmission::Refused;
        }
    }
    // So many complete logins wait that a newcomer takes the place of the one that would be checked last;
    // a guessing group's newcomer is refused instead.
    auto last = m_pending.end();
    if (waiting >= kMaxWaitingLogins && oldest == m_pending.end() && !seat)
    {
        if (!isGuessing(group, now))
            last = lastInLine(now);
        if (last == m_pending.end())
        {
            turnAway("Connection from " + address + " refused: " + std::to_string(kMaxWaitingLogins) +
                     " logins wait for their check");
            return EAdmission::Refused;
        }
    }
    if (unframed >= kMaxPendingConnections && !framed)
    {
        const size_t before = m_pending.size();
        // Only connections without a login give their place there: the one found above stays valid.
        if (!makeRoomFor(address, group, seat))
        {
            turnAway("Connection from " + address + " refused: " + std::to_string(kMaxPendingConnections) +
                     " connections are waiting for login");
            return EAdmission::Refused;
        }
        if (m_pending.size() < before)
            spendTurnAway();
    }
    if (oldest != m_pending.end() || last != m_pending.end())
    {
        refuseUnchecked(oldest != m_pending.end() ? oldest : last, now, lineNow(now));
        spendTurnAway();
    }
    if (unframed + 1 == kMaxPendingConnections && !framed)
        logLastPlaceTaken(group);
    return EAdmission::Taken;
}

std::list<CLoginGate::SPending>::iterator CLoginGate::oldestWaitingOf(const std::string& group,
                                                                      bool plainFirst)
{
    auto oldest = m_pending.end();
    auto before = [plainFirst](const SPending& a, const SPending& b)
    {
        const bool aLater = plainFirst && a.parsed.reconnection;
        const bool bLater = plainFirst && b.parsed.reconnection;
        return std::tie(aLater, a.waitingSince) < std::tie(bLater, b.waitingSince);
    };
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
        if (it->login && it->connection && it->group == group &&
            (oldest == m_pending.end() || before(*it, *oldest)))
            oldest = it;
    return oldest;
}

void CLoginGate::logLastPlaceTaken(const std::string& group) const
{
    std::map<std::string, size_t> counts;
    ++counts[group];
    for (const SPending& pending : m_pending)
        if (!pending.login)
            ++counts[pending.group];
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    logMessage("All " + std::to_string(kMaxPendingConnections) +
                   " places for connections waiting for login are taken, " + std::to_string(most->second) +
                   " by " + most->first +
                   ": newcomers now take the places of the network that holds the most",
               kLogNetwork, kLogNotice);
}

bool CLoginGate::makeRoomFor(const std::string& address, const std::string& group, bool seat)
{
    // Only connections whose login has not arrived give their place: a complete login is never dropped.
    std::map<std::string, size_t> counts;
    for (const SPending& pending : m_pending)
        if (!pending.login)
            ++counts[pending.group];
    const size_t own = counts[group] + 1;
    size_t mostOfOthers = 0;
    for (const auto& [from, count] : counts)
        if (from != group)
            mostOfOthers = std::max(mostOfOthers, count);
    if (own > mostOfOthers && !seat)
        return false;
    // The newcomer's own group gives a place only when it is the one that holds the most.
    auto victim = m_pending.end();
    auto rank = [&](const SPending& pending)
    {
        const size_t count = pending.group == group ? own : counts[pending.group];
        return std::make_tuple(count, !pending.heard, ~pending.acceptedAt);
    };
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
    {
        if (!it->login && (victim == m_pending.end() || rank(*it) > rank(*victim)))
            victim = it;
    }
    if (victim == m_pending.end())
        return seat;
    logMessage("Connection from " + victim->address + " closed: its place went to a connection from " +
                   address,
               kLogNetwork, kLogNotice);
    if (victim->connection)
        victim->connection->close(true);
    m_pending.erase(victim);
    return true;
}

std::list<CLoginGate::SPending>::iterator CLoginGate::lastInLine(uint64_t now)
{
    auto last = m_pending.end();
    Rank lastRank{};
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
    {
        if (!it->login || !it->connection || isTrusted(*it, now))
            continue;
        const Rank rank = rankOf(*it, now);
        if (last == m_pending.end() || rank > lastRank)
        {
            last = it;
            lastRank = rank;
        }
    }
    return last;
}

size_t CLoginGate::countRemembered(const std::vector<uint64_t>& times, uint64_t now)
{
    // Oldest first: the forgotten ones are a prefix.
    return size_t(times.end() - std::partition_point(times.begin(), times.end(),
                                                     [now](uint64_t t)
                                                     { return now - t >= kGuesserMemoryMs; }));
}

void CLoginGate::remember(std::vector<uint64_t>& times, uint64_t now)
{
    std::erase_if(times, [now](uint64_t t) { return now - t >= kGuesserMemoryMs; });
    if (times.size() >= kMaxRememberedPerGroup)
        times.erase(times.begin());
    times.push_back(now);
}

size_t CLoginGate::wrongPasswordsOf(const std::string& line, uint64_t now) const
{
    auto found = m_wrongPasswords.find(line);
    return found == m_wrongPasswords.end() ? 0 : countRemembered(found->second, now);
}

size_t CLoginGate::refusalsOf(const std::string& line, uint64_t now) const
{
    auto found = m_groups.find(line);
    return found == m_groups.end() ? 0 : countRemembered(found->second.refusals, now);
}

bool CLoginGate::isNetworkGuessing(const std::string& network, uint64_t now) const
{
    auto found = m_networkWrongPasswords.find(network);
    return found != m_networkWrongPasswords.end() && countRemembered(found->second, now) > kNetworkMistakes;
}

bool CLoginGate::isTrusted(const SPending& pending, uint64_t now) const
{
    return m_trusted.count(pending.group) != 0 && wrongPasswordsOf(pending.line, now) <= kPlayerMistakes;
}

bool CLoginGate::isGuessing(const std::string& line, uint64_t now) const
{
    return wrongPasswordsOf(line, now) > kPlayerMistakes || refusalsOf(line, now) >= kCrowdRefusals;
}

uint64_t CLoginGate::wrongPasswordDelay(const std::string& line, uint64_t now) const
{
    const size_t count = wrongPasswordsOf(line, now);
    if (count <= kPlayerMistakes)
        return 0;
    return std::min(kGuessIntervalMs << std::min<size_t>(count - kPlayerMistakes, 16), kMaxGuessDelayMs);
}

uint64_t CLoginGate::nextCheckAt(const std::string& line, uint64_t now) const
{
    auto found = m_wrongPasswords.find(line);
    if (found == m_wrongPasswords.end() || found->second.empty())
        return now;
    return found->second.back() + wrongPasswordDelay(line, now);
}

void CLoginGate::countLogin(const std::string& group)
{
    if (m_trusted.size() < kMaxRememberedGroups && m_trusted.insert(group).second)
        m_trustChanged = true;
}

CLoginGate::SGroup& CLoginGate::groupOf(const std::string& line)
{
    if (m_groups.size() >= kMaxRememberedGroups && m_groups.count(line) == 0)
    {
        // Groups without a place in line or a remembered refusal are forgotten first, then those whose
        // place would be lost soonest.
        const uint64_t now = m_budgetRefilledAt;
        std::erase_if(m_groups,
                      [now](const auto& entry)
                      {
                          return (entry.second.askingSince == 0 || entry.second.keepUntil < now) &&
                                 countRemembered(entry.second.refusals, now) == 0;
                      });
        while (m_groups.size() >= kMaxRememberedGroups)
            m_groups.erase(std::min_element(m_groups.begin(), m_groups.end(),
                                            [](const auto& a, const auto& b)
                                            { return a.second.keepUntil < b.second.keepUntil; }));
    }
    return m_groups[line];
}

void CLoginGate::noteArrivals(uint64_t now)
{
    for (SPending& pending : m_pending)
    {
        if (!pending.login || !pending.connection || pending.noted)
            continue;
        pending.noted = true;
        m_overdueAt = std::min(m_overdueAt, pending.waitingSince + kLoginPatienceMs);
        m_idleUntil = 0;
        SGroup& group = groupOf(pending.line);
        // A group that came back in time keeps its place; one that did not takes the last.
        if (group.askingSince == 0 || group.keepUntil < now)
            group.askingSince = std::max(pending.waitingSince, group.servedAt);
        group.keepUntil = std::max(group.keepUntil, pending.waitingSince + kLoginPatienceMs + kKeepPlaceMs);
    }
}

CLoginGate::Rank CLoginGate::rankOf(const SPending& pending, uint64_t now) const
{
    auto found = m_groups.find(pending.line);
    const uint64_t since = found == m_groups.end() || found->second.askingSince == 0
                               ? pending.waitingSince
                               : found->second.askingSince;
    const bool behind = isGuessing(pending.line, now) || isNetworkGuessing(pending.network, now);
    return Rank{behind ? 1 : 0, since, pending.waitingSince};
}

CLoginGate::SLine CLoginGate::lineNow(uint64_t now) const
{
    SLine line;
    std::map<std::string, SInLine> best;
    for (const SPending& pending : m_pending)
    {
        if (!pending.login || !pending.connection)
            continue;
        const Rank rank = rankOf(pending, now);
        const uint64_t leavesBy = pending.waitingSince + kLoginPatienceMs;
        auto [found, added] = best.try_emplace(pending.line, SInLine{rank, pending.line, leavesBy});
        if (!added)
        {
            found->second.rank = std::min(found->second.rank, rank);
            found->second.leavesBy = std::max(found->second.leavesBy, leavesBy);
        }
    }
    line.ranks.reserve(best.size());
    for (auto& entry : best)
        line.ranks.push_back(std::move(entry.second));
    std::sort(line.ranks.begin(), line.ranks.end());
    return line;
}

uint32_t CLoginGate::retrySeconds(const SPending& pending, uint64_t now, const SLine& line) const
{
    // The turns of the waiting lines ranked before it (one each), then its own, as the budget pays; never
    // before its delay after a wrong password has passed. Each waiting login ahead either has its check
    // or, unchecked within its patience, is refused: once the last of them has left, the line is next.
    SPending probe;
    probe.group = pending.group;
    probe.line = pending.line;
    probe.network = pending.network;
    probe.waitingSince = now;
    const Rank own = rankOf(probe, now);
    SInLine key{own, std::string(), 0};
    const auto end = std::lower_bound(line.ranks.begin(), line.ranks.end(), key);
    size_t ahead = 0;
    uint64_t lastLeaves = now;
    for (auto it = line.ranks.begin(); it != end; ++it)
    {
        if (it->line == pending.line)
            continue;
        ++ahead;
        lastLeaves = std::max(lastLeaves, it->leavesBy);
    }
    const size_t turns = ahead + 1;
    const int64_t owed = int64_t(turns * kCheckSpacingMs) - m_budget;
    uint64_t wait =
        std::min<uint64_t>(uint64_t(std::max<int64_t>(0, owed)), lastLeaves - now + kCheckSpacingMs);
    if (const uint64_t turn = nextCheckAt(pending.line, now); turn > now)
        wait = std::max(wait, turn - now);
    return uint32_t(std::clamp<uint64_t>((wait + 999) / 1000, 1, kGuesserMemoryMs / 1000));
}

void CLoginGate::refillBudget(uint64_t now)
{
    if (!m_budgetStarted)
    {
        m_budgetStarted = true;
        m_budgetRefilledAt = now;
    }
    if (now > m_budgetRefilledAt)
    {
        m_budget = std::min<int64_t>(int64_t(kCheckBurst * kCheckSpacingMs),
                                     m_budget + int64_t(now - m_budgetRefilledAt));
        m_budgetRefilledAt = now;
    }
}

CLoginGate::ECheck CLoginGate::checkOne(std::list<SPending>::iterator it, const ILoginFacts& facts,
                                        const Answer& answer, uint64_t now)
{
    m_budget -= int64_t(kCheckSpacingMs);
    // The line's other logins wait behind those already in line: it takes the last place.
    const bool more = std::any_of(m_pending.begin(), m_pending.end(),
                                  [&](const SPending& other)
                                  { return &other != &*it && other.login && other.line == it->line; });
    SGroup& group = groupOf(it->line);
    group.askingSince = more ? now : 0;
    group.servedAt = now;
    const SLogin login = std::move(it->parsed);
    const std::string groupName = it->group;
    const std::string line = it->line;
    const std::string network = it->network;
    it->login.reset();
    const SVerdict verdict = decide(login, it->address, facts);
    // A wrong password keeps the payment and counts against its line; anything else gives it back (the
    // password was right, or was not looked at).
    if (verdict.result == EConnectResult::WrongPassword)
        countWrongPassword(line, network, now);
    else
        m_budget =
            std::min<int64_t>(int64_t(kCheckBurst * kCheckSpacingMs), m_budget + int64_t(kCheckSpacingMs));
    m_answering = &line;
    const ECheck outcome = answer(*it, login, verdict);
    m_answering = nullptr;
    if (outcome == ECheck::Stop)
        return outcome;
    if (verdict.result == EConnectResult::Accepted)
        countLogin(groupName);
    if (outcome == ECheck::Stays)
    {
        it->acceptedAt = now;
        it->noted = false;
        m_arrivals = true;
    }
    else
        m_pending.erase(it);
    return outcome;
}

void CLoginGate::checkWaitingLogins(const ILoginFacts& facts, const Answer& answer, uint64_t now)
{
    refillBudget(now);
    if (m_arrivals)
        noteArrivals(now);
    auto waiting = [](const SPending& pending) { return pending.login && pending.connection; };
    // A held seat's reconnection that carries the seat's key comes from the seat's own program: it is
    // checked at once, ahead of every login waiting in its line or any other, and the budget may be left
    // owing for it. Without the key a reconnection ranks and pays as any login. Only arrivals can be such.
    for (auto it = m_arrivals ? m_pending.begin() : m_pending.end(); it != m_pending.end();)
    {
        auto next = std::next(it);
        if (waiting(*it) && !it->keyLooked)
        {
            it->keyLooked = true;
            if (it->parsed.reconnection && !it->parsed.key.empty() &&
                facts.seatKeyOf(it->parsed.name, it->parsed.key) == ILoginFacts::ESeatKey::Matches)
            {
                if (checkOne(it, facts, answer, now) == ECheck::Stop)
                    return;
                next = m_pending.begin();
            }
        }
        it = next;
    }
    // The lines of groups that logged in during this session are checked at once; the budget may be left
    // owing for them. Only arrivals, or a group that logged in meanwhile, can have made one such.
    const bool trustedMayWait = m_arrivals || m_trustChanged;
    m_arrivals = m_trustChanged = false;
    for (auto it = trustedMayWait ? m_pending.begin() : m_pending.end(); it != m_pending.end();)
    {
        auto next = std::next(it);
        if (waiting(*it) && isTrusted(*it, now))
        {
            if (checkOne(it, facts, answer, now) == ECheck::Stop)
                return;
            // The answer may have changed the list: start again from the front, where what is left before
            // it was checked already.
            next = m_pending.begin();
        }
        it = next;
    }
    // The others one at a time as the budget pays, one line at a time in the order of rankOf. When a look
    // finds nothing due, nothing can be before m_idleUntil unless a login arrives.
    while (mayPay() && now >= m_idleUntil)
    {
        auto best = m_pending.end();
        Rank bestRank{};
        uint64_t soonest = std::numeric_limits<uint64_t>::max();
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
        {
            if (!waiting(*it))
                continue;
            // One check of a line at a time: not while the answer to its last wrong password waits.
            if (m_slowedPerLine.count(it->line) != 0)
                continue;
            if (const uint64_t turn = nextCheckAt(it->line, now); turn > now)
            {
                soonest = std::min(soonest, turn);
                continue;
            }
            const Rank rank = rankOf(*it, now);
            if (best == m_pending.end() || rank < bestRank)
            {
                best = it;
                bestRank = rank;
            }
        }
        if (best == m_pending.end())
        {
            // A held answer going out lets its group's next login be checked.
            for (const SSlowedAnswer& slowed : m_slowed)
                soonest = std::min(soonest, slowed.answerAt);
            m_idleUntil = soonest;
            return;
        }
        if (checkOne(best, facts, answer, now) == ECheck::Stop)
            return;
    }
}

void CLoginGate::countWrongPassword(const std::string& line, const std::string& network, uint64_t now)
{
    // Lines and networks without a remembered wrong password are forgotten once many are remembered.
    for (auto* remembered : {&m_wrongPasswords, &m_networkWrongPasswords})
        if (remembered->size() >= kMaxRememberedGroups)
            std::erase_if(*remembered, [now](const auto& entry)
                          { return entry.second.empty() || now - entry.second.back() >= kGuesserMemoryMs; });
    if (!network.empty())
        remember(m_networkWrongPasswords[network], now);
    std::vector<uint64_t>& times = m_wrongPasswords[line];
    remember(times, now);
    if (times.size() > kPlayerMistakes)
    {
        const bool reconnections = line.rfind(kReconnectionsFrom, 0) == 0;
        logMessage((reconnections ? "Reconnections from " + line.substr(kReconnectionsFrom.size())
                                  : "Logins from " + line) +
                       " are checked no sooner than " + std::to_string(wrongPasswordDelay(line, now) / 1000) +
                       " seconds after its last wrong password: " + std::to_string(times.size()) +
                       " wrong passwords",
                   kLogNetwork, kLogNotice);
    }
}

void CLoginGate::holdWrongAnswer(std::unique_ptr<qmplat::CConnection> connection, const std::string& address,
                                 const CNetMessage& reply, bool keepOpen, uint64_t now)
{
    SSlowedAnswer slowed;
    slowed.address = address;
    slowed.group = qmplat::addressGroup(address);
    slowed.line = m_answering != nullptr ? *m_answering : slowed.group;
    slowed.answerAt = now + kGuessIntervalMs;
    slowed.connection = std::move(connection);
    slowed.reply = std::make_unique<CNetMessage>(reply);
    slowed.keepOpen = keepOpen;
    ++m_slowedPerLine[slowed.line];
    ++m_slowedOpen;
    m_nextAnswerAt = m_slowed.empty() ? slowed.answerAt : std::min(m_nextAnswerAt, slowed.answerAt);
    m_slowed.push_back(std::move(slowed));
    // Open sockets are bounded: the oldest answers go out early rather than never.
    for (auto it = m_slowed.begin(); m_slowedOpen > kMaxSlowedConnections && it != m_slowed.end(); ++it)
    {
        if (it->answerAt <= now)
            continue;
        it->answerAt = now;
        m_nextAnswerAt = now;
        --m_slowedOpen;
    }
}

std::vector<CLoginGate::SSlowedAnswer> CLoginGate::takeDueAnswers(uint64_t now)
{
    std::vector<SSlowedAnswer> due;
    if (m_slowed.empty() || now < m_nextAnswerAt)
        return due;
    m_nextAnswerAt = std::numeric_limits<uint64_t>::max();
    for (auto it = m_slowed.begin(); it != m_slowed.end();)
    {
        if (now < it->answerAt)
        {
            m_nextAnswerAt = std::min(m_nextAnswerAt, it->answerAt);
            ++it;
            continue;
        }
        if (auto count = m_slowedPerLine.find(it->line);
            count != m_slowedPerLine.end() && --count->second == 0)
            m_slowedPerLine.erase(count);
        due.push_back(std::move(*it));
        it = m_slowed.erase(it);
    }
    m_slowedOpen = m_slowed.size();
    if (!due.empty())
        m_idleUntil = 0;
    return due;
}

void CLoginGate::refuseUnchecked(std::list<SPending>::iterator it, uint64_t now, const SLine& line)
{
    it->retrySeconds = retrySeconds(*it, now, line);
    it->ownNetwork = isGuessing(it->line, now);
    SGroup& group = groupOf(it->line);
    remember(group.refusals, now);
    if (group.askingSince == 0)
        group.askingSince = it->waitingSince;
    group.keepUntil = std::max(group.keepUntil, now + uint64_t(it->retrySeconds) * 1000 + kKeepPlaceMs);
    m_refused.push_back(std::move(*it));
    m_pending.erase(it);
}

std::vector<CLoginGate::SPending> CLoginGate::takeOverdueLogins(uint64_t now)
{
    auto isOverdue = [now](const SPending& pending)
    { return pending.login && pending.connection && now - pending.waitingSince >= kLoginPatienceMs; };
    if (now >= m_overdueAt && std::any_of(m_pending.begin(), m_pending.end(), isOverdue))
    {
        // The line as it stands when the first of them leaves it, for all of them.
        const SLine line = lineNow(now);
        for (auto it = m_pending.begin(); it != m_pending.end();)
        {
            auto next = std::next(it);
            if (isOverdue(*it))
                refuseUnchecked(it, now, line);
            it = next;
        }
    }
    if (now >= m_overdueAt)
    {
        m_overdueAt = std::numeric_limits<uint64_t>::max();
        for (const SPending& pending : m_pending)
            if (pending.login && pending.connection)
                m_overdueAt = std::min(m_overdueAt, pending.waitingSince + kLoginPatienceMs);
    }
    std::vector<SPending> overdue = std::move(m_refused);
    m_refused.clear();
    return overdue;
}
