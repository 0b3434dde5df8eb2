#include "protocol/LoginGate.h"

#include "base/Log.h"
#include "platform/Socket.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

CLoginGate::CLoginGate() = default;

CLoginGate::~CLoginGate() = default;

void CLoginGate::add(SPending pending)
{
    m_pending.push_back(std::move(pending));
}

void CLoginGate::clear()
{
    m_pending.clear();
    m_refused.clear();
    m_slowed.clear();
    m_slowedPerGroup.clear();
    m_slowedOpen = 0;
    m_idleUntil = 0;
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

void CLoginGate::turnAway(const std::string& line)
{
    logMessage(line, kLogNetwork, kLogNotice);
    spendTurnAway();
}

bool CLoginGate::admit(const std::string& address, const std::string& group, bool seat, uint64_t now)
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
    // than finding the door shut.
    auto oldest = m_pending.end();
    if (fromGroup >= kMaxPendingPerAddress && !seat)
    {
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
            if (it->login && it->connection && it->group == group &&
                (oldest == m_pending.end() || it->waitingSince < oldest->waitingSince))
                oldest = it;
        if (oldest == m_pending.end())
        {
            turnAway("Connection from " + address + " refused: " + std::to_string(kMaxPendingPerAddress) +
                     " connections from there are waiting for login");
            return false;
        }
    }
    if (waiting >= kMaxWaitingLogins && isGuessing(group, now) && !seat)
    {
        turnAway("Connection from " + address + " refused: " + std::to_string(kMaxWaitingLogins) +
                 " logins wait while guessing networks' passwords are checked");
        return false;
    }
    if (unframed >= kMaxPendingConnections)
    {
        const size_t before = m_pending.size();
        // Only connections without a login give their place there: the one found above stays valid.
        if (!makeRoomFor(address, group, seat))
        {
            turnAway("Connection from " + address + " refused: " + std::to_string(kMaxPendingConnections) +
                     " connections are waiting for login");
            return false;
        }
        if (m_pending.size() < before)
            spendTurnAway();
    }
    if (oldest != m_pending.end())
    {
        oldest->retrySeconds = retrySeconds(group, now);
        m_refused.push_back(std::move(*oldest));
        m_pending.erase(oldest);
        spendTurnAway();
    }
    if (unframed + 1 == kMaxPendingConnections)
        logLastPlaceTaken(group);
    return true;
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

size_t CLoginGate::wrongPasswordsOf(const std::string& group, uint64_t now) const
{
    auto found = m_wrongPasswords.find(group);
    if (found == m_wrongPasswords.end())
        return 0;
    // Oldest first: the forgotten ones are a prefix.
    const std::vector<uint64_t>& times = found->second;
    return size_t(times.end() - firstRemembered(times, now));
}

std::vector<uint64_t>::const_iterator CLoginGate::firstRemembered(const std::vector<uint64_t>& times,
                                                                  uint64_t now)
{
    return std::partition_point(times.begin(), times.end(),
                                [now](uint64_t t) { return now - t >= kGuesserMemoryMs; });
}

bool CLoginGate::isGuessing(const std::string& group, uint64_t now) const
{
    return wrongPasswordsOf(group, now) > 0 || m_slowedPerGroup.count(group) != 0;
}

uint64_t CLoginGate::wrongPasswordDelay(const std::string& group, uint64_t now) const
{
    const size_t count = wrongPasswordsOf(group, now);
    return std::min(kGuessIntervalMs << std::min<size_t>(count, 16), kMaxGuessDelayMs);
}

uint64_t CLoginGate::nextCheckAt(const std::string& group, uint64_t now) const
{
    auto found = m_wrongPasswords.find(group);
    if (found == m_wrongPasswords.end() || found->second.empty())
        return now;
    return found->second.back() + wrongPasswordDelay(group, now);
}

std::map<std::string, size_t> CLoginGate::waitingLoginsPerGroup() const
{
    std::map<std::string, size_t> logins;
    for (const SPending& pending : m_pending)
        if (pending.login)
            ++logins[pending.group];
    return logins;
}

uint32_t CLoginGate::retrySeconds(const std::string& group, uint64_t now) const
{
    return retrySeconds(group, now, waitingLoginsPerGroup());
}

uint32_t CLoginGate::retrySeconds(const std::string& group, uint64_t now,
                                  const std::map<std::string, size_t>& logins) const
{
    // The group's next turn, a turn of the group's delay for each of its logins waiting, and one spacing
    // of the budget for each guessing group; never past the time its wrong passwords are forgotten.
    uint64_t wait = nextCheckAt(group, now) > now ? nextCheckAt(group, now) - now : 0;
    if (auto own = logins.find(group); own != logins.end())
        wait += own->second * wrongPasswordDelay(group, now);
    wait += logins.size() * kWrongAnswerSpacingMs;
    auto found = m_wrongPasswords.find(group);
    if (found != m_wrongPasswords.end() && !found->second.empty())
        wait = std::min(wait, found->second.back() + kGuesserMemoryMs - std::min(now, found->second.back()));
    return uint32_t(std::max<uint64_t>(1, (wait + 999) / 1000));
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
        m_budget = std::min(kWrongAnswerBurst * kWrongAnswerSpacingMs, m_budget + (now - m_budgetRefilledAt));
        m_budgetRefilledAt = now;
    }
}

CLoginGate::ECheck
CLoginGate::checkOne(std::list<SPending>::iterator it,
                     const std::function<ECheck(SPending&, std::unique_ptr<CNetMessage>)>& check, bool paid,
                     uint64_t now)
{
    if (paid)
    {
        pay();
        m_servedAt[it->group] = now;
    }
    m_checkPaid = paid;
    const ECheck outcome = check(*it, std::move(it->login));
    // No wrong answer took the payment (the password was right, or the login failed otherwise).
    if (m_checkPaid)
        m_budget = std::min(kWrongAnswerBurst * kWrongAnswerSpacingMs, m_budget + kWrongAnswerSpacingMs);
    m_checkPaid = false;
    if (outcome == ECheck::Stays)
        it->acceptedAt = now;
    return outcome;
}

void CLoginGate::checkWaitingLogins(
    const std::function<bool(const SPending&)>& isSeat,
    const std::function<ECheck(SPending&, std::unique_ptr<CNetMessage>)>& check, uint64_t now)
{
    refillBudget(now);
    auto waiting = [](const SPending& pending) { return pending.login && pending.connection; };
    // A login that arrived since the budget last looked for a turn may be due at once.
    bool newcomer = false;
    // A held seat's reconnection goes first: at once while its network has guessed only a little, else
    // with the budget's next check before anyone else's.
    // Then every login of a network that does not guess, at once, in the order they came.
    for (const bool seatsOnly : {true, false})
    {
        for (auto it = m_pending.begin(); it != m_pending.end();)
        {
            if (!waiting(*it))
            {
                ++it;
                continue;
            }
            bool paid = false;
            if (seatsOnly)
            {
                if (!isSeat(*it))
                {
                    ++it;
                    continue;
                }
                paid = wrongPasswordsOf(it->group, now) >= kSeatGuessesChecked;
                if (paid && !mayPay())
                {
                    ++it;
                    continue;
                }
            }
            else if (it->guessing || (it->guessing = isGuessing(it->group, now)))
            {
                newcomer = newcomer || it->waitingSince >= m_idleScanAt;
                ++it;
                continue;
            }
            const ECheck outcome = checkOne(it, check, paid, now);
            if (outcome == ECheck::Stop)
                return;
            it = outcome == ECheck::Left ? m_pending.erase(it) : std::next(it);
        }
    }
    // The budget pays, one at a time, for the answers waiting for it and the checks of guessing networks'
    // logins whose turn came: the network with the fewest remembered wrong passwords first, then the one
    // served longest ago, then what waits longest.
    // When a look found nothing to pay for, nothing can be due before m_idleUntil unless a login arrives
    // or an answer is held: the step does not look again before then.
    if (newcomer)
        m_idleUntil = 0;
    while (mayPay() && now >= m_idleUntil)
    {
        using Rank = std::tuple<size_t, uint64_t, uint64_t>;
        auto rank = [&](const std::string& group, uint64_t since)
        {
            auto served = m_servedAt.find(group);
            return Rank{wrongPasswordsOf(group, now), served == m_servedAt.end() ? 0 : served->second, since};
        };
        // The earliest a login or an answer not due now may become due: its group's next turn, or the
        // time its group's oldest remembered wrong password is forgotten (its delay shrinks then).
        uint64_t soonest = std::numeric_limits<uint64_t>::max();
        auto bestLogin = m_pending.end();
        Rank loginRank{};
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
        {
            if (!waiting(*it))
                continue;
            if (const uint64_t turn = nextCheckAt(it->group, now); turn > now)
            {
                soonest = std::min(soonest, turn);
                auto found = m_wrongPasswords.find(it->group);
                if (found != m_wrongPasswords.end())
                {
                    auto first = firstRemembered(found->second, now);
                    if (first != found->second.end())
                        soonest = std::min(soonest, *first + kGuesserMemoryMs);
                }
                continue;
            }
            const Rank r = rank(it->group, it->waitingSince);
            if (bestLogin == m_pending.end() || r < loginRank)
            {
                bestLogin = it;
                loginRank = r;
            }
        }
        auto bestAnswer = m_slowed.end();
        Rank answerRank{};
        for (auto it = m_slowed.begin(); it != m_slowed.end(); ++it)
        {
            if (it->paid)
                continue;
            if (it->answerAt > now)
            {
                soonest = std::min(soonest, it->answerAt);
                continue;
            }
            const Rank r = rank(it->group, it->since);
            if (bestAnswer == m_slowed.end() || r < answerRank)
            {
                bestAnswer = it;
                answerRank = r;
            }
        }
        if (bestAnswer != m_slowed.end() && (bestLogin == m_pending.end() || answerRank <= loginRank))
        {
            pay();
            m_servedAt[bestAnswer->group] = now;
            bestAnswer->paid = true;
            ++m_wrongAnswers;
            continue;
        }
        if (bestLogin == m_pending.end())
        {
            m_idleUntil = soonest;
            m_idleScanAt = now;
            return;
        }
        const ECheck outcome = checkOne(bestLogin, check, true, now);
        if (outcome == ECheck::Stop)
            return;
        if (outcome == ECheck::Left)
            m_pending.erase(bestLogin);
    }
}

void CLoginGate::countWrongPassword(const std::string& group, uint64_t now)
{
    // Groups without a remembered wrong password are forgotten once many are remembered.
    if (m_wrongPasswords.size() >= kMaxRememberedGuessers)
    {
        std::erase_if(m_wrongPasswords, [now](const auto& entry)
                      { return entry.second.empty() || now - entry.second.back() >= kGuesserMemoryMs; });
        std::erase_if(m_servedAt,
                      [this](const auto& entry) { return m_wrongPasswords.count(entry.first) == 0; });
    }
    std::vector<uint64_t>& times = m_wrongPasswords[group];
    std::erase_if(times, [now](uint64_t t) { return now - t >= kGuesserMemoryMs; });
    if (times.size() >= kMaxRememberedPerGroup)
        times.erase(times.begin());
    times.push_back(now);
    if (times.size() > 1)
        logMessage("Logins from " + group + " are checked only as the campaign's budget of wrong answers " +
                       "allows, after " + std::to_string(wrongPasswordDelay(group, now) / 1000) +
                       " seconds at the soonest: " + std::to_string(times.size()) + " wrong passwords",
                   kLogNetwork, kLogNotice);
}

void CLoginGate::holdWrongAnswer(std::unique_ptr<qmplat::CConnection> connection, const std::string& address,
                                 const CNetMessage& reply, bool keepOpen, uint64_t now)
{
    SSlowedAnswer slowed;
    slowed.address = address;
    slowed.group = qmplat::addressGroup(address);
    slowed.since = now;
    // A login the budget let be checked waited its group's turn already; a first wrong password waits the
    // interval, and the budget.
    slowed.paid = std::exchange(m_checkPaid, false);
    slowed.answerAt = slowed.paid ? now : now + kGuessIntervalMs;
    if (slowed.paid)
        ++m_wrongAnswers;
    slowed.connection = std::move(connection);
    slowed.reply = std::make_unique<CNetMessage>(reply);
    slowed.keepOpen = keepOpen;
    ++m_slowedPerGroup[slowed.group];
    ++m_slowedOpen;
    m_idleUntil = 0;
    m_slowed.push_back(std::move(slowed));
    // Open sockets are bounded.
    for (auto it = m_slowed.begin(); m_slowedOpen > kMaxSlowedConnections && it != m_slowed.end(); ++it)
    {
        if (!it->connection)
            continue;
        it->connection->close(true);
        it->connection.reset();
        --m_slowedOpen;
    }
}

std::vector<CLoginGate::SSlowedAnswer> CLoginGate::takeDueAnswers(uint64_t now)
{
    std::vector<SSlowedAnswer> due;
    // Counted once for all the answers refused in this call (the pending list does not change here).
    std::optional<std::map<std::string, size_t>> logins;
    for (auto it = m_slowed.begin(); it != m_slowed.end();)
    {
        const bool ready = it->paid && now >= it->answerAt;
        const bool overdue = !it->paid && now - it->since >= kLoginPatienceMs;
        if (!ready && !overdue)
        {
            ++it;
            continue;
        }
        if (auto count = m_slowedPerGroup.find(it->group);
            count != m_slowedPerGroup.end() && --count->second == 0)
            m_slowedPerGroup.erase(count);
        if (it->connection)
            --m_slowedOpen;
        if (overdue)
        {
            if (!logins)
                logins = waitingLoginsPerGroup();
            it->retrySeconds = retrySeconds(it->group, now, *logins);
        }
        due.push_back(std::move(*it));
        it = m_slowed.erase(it);
    }
    return due;
}

std::vector<CLoginGate::SPending> CLoginGate::takeOverdueLogins(uint64_t now)
{
    std::vector<SPending> overdue = std::move(m_refused);
    m_refused.clear();
    // Counted once, then kept as each refused login leaves the list.
    std::optional<std::map<std::string, size_t>> logins;
    for (auto it = m_pending.begin(); it != m_pending.end();)
    {
        if (!it->login || !it->connection || now - it->waitingSince < kLoginPatienceMs)
        {
            ++it;
            continue;
        }
        if (!logins)
            logins = waitingLoginsPerGroup();
        it->retrySeconds = retrySeconds(it->group, now, *logins);
        if (auto own = logins->find(it->group); own != logins->end() && --own->second == 0)
            logins->erase(own);
        overdue.push_back(std::move(*it));
        it = m_pending.erase(it);
    }
    return overdue;
}
