#include "protocol/LoginGate.h"

#include "base/Log.h"
#include "platform/Socket.h"

#include <algorithm>
#include <tuple>

CLoginGate::CLoginGate() = default;

CLoginGate::~CLoginGate() = default;

void CLoginGate::add(SPending pending)
{
    m_pending.push_back(std::move(pending));
}

void CLoginGate::clear()
{
    m_pending.clear();
    m_slowed.clear();
    m_slowedPerGroup.clear();
    m_slowedOpen = 0;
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

bool CLoginGate::admit(const std::string& address, const std::string& group, bool seat)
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
    if (fromGroup >= kMaxPendingPerAddress && !seat)
    {
        turnAway("Connection from " + address + " refused: " + std::to_string(kMaxPendingPerAddress) +
                 " connections from there are waiting for login");
        return false;
    }
    if (waiting >= kMaxWaitingLogins && slowedIn(group) > 0 && !seat)
    {
        turnAway("Connection from " + address + " refused: " + std::to_string(kMaxWaitingLogins) +
                 " logins wait while their networks' wrong passwords are answered");
        return false;
    }
    if (unframed >= kMaxPendingConnections)
    {
        const size_t before = m_pending.size();
        if (!makeRoomFor(address, group, seat))
        {
            turnAway("Connection from " + address + " refused: " + std::to_string(kMaxPendingConnections) +
                     " connections are waiting for login");
            return false;
        }
        if (m_pending.size() < before)
            spendTurnAway();
    }
    return true;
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

void CLoginGate::checkWaitingLogins(
    const std::function<bool(const SPending&)>& isSeat,
    const std::function<ECheck(SPending&, std::unique_ptr<CNetMessage>)>& check, uint64_t now)
{
    // A held seat's reconnection goes first and never waits for its group; then every other login in the
    // order it came.
    for (const bool seatsOnly : {true, false})
    {
        for (auto it = m_pending.begin(); it != m_pending.end();)
        {
            if (!it->login || !it->connection)
            {
                ++it;
                continue;
            }
            const size_t slowed = slowedIn(it->group);
            // A seat's own address guessing through its reconnections is held back all the same.
            const bool seat = isSeat(*it) && slowed < 2 * kMaxSlowedPerGroup;
            if (seatsOnly != seat || (!seat && slowed >= kMaxSlowedPerGroup))
            {
                ++it;
                continue;
            }
            const ECheck outcome = check(*it, std::move(it->login));
            if (outcome == ECheck::Stop)
                return;
            if (outcome == ECheck::Left)
                it = m_pending.erase(it);
            else
            {
                it->acceptedAt = now;
                ++it;
            }
        }
    }
}

void CLoginGate::countWrongPassword(const std::string& group, uint64_t now)
{
    // Groups without a wrong password in the window are forgotten once many are remembered.
    if (m_wrongPasswords.size() >= kMaxRememberedGuessers)
        std::erase_if(m_wrongPasswords,
                      [now](const auto& entry) {
                          return entry.second.empty() || now - entry.second.back() >= kWrongPasswordWindowMs;
                      });
    std::vector<uint64_t>& times = m_wrongPasswords[group];
    times.erase(std::remove_if(times.begin(), times.end(),
                               [now](uint64_t t) { return now - t >= kWrongPasswordWindowMs; }),
                times.end());
    times.push_back(now);
    if (times.size() > 1)
        logMessage("Wrong passwords from " + group + " are answered after " +
                       std::to_string(wrongPasswordDelay(group) / 1000) +
                       " seconds: " + std::to_string(times.size()) + " wrong passwords within a minute",
                   kLogNetwork, kLogNotice);
}

uint64_t CLoginGate::wrongPasswordDelay(const std::string& group) const
{
    auto found = m_wrongPasswords.find(group);
    if (found == m_wrongPasswords.end() || found->second.empty())
        return kGuessIntervalMs;
    const size_t doublings = std::min<size_t>(found->second.size() - 1, 16);
    return std::min(kGuessIntervalMs << doublings, kMaxGuessDelayMs);
}

size_t CLoginGate::slowedIn(const std::string& group) const
{
    auto found = m_slowedPerGroup.find(group);
    return found == m_slowedPerGroup.end() ? 0 : found->second;
}

void CLoginGate::slowAnswer(std::unique_ptr<qmplat::CConnection> connection, const std::string& address,
                            const CNetMessage& reply, bool keepOpen, uint64_t now)
{
    SSlowedAnswer slowed;
    slowed.address = address;
    slowed.group = qmplat::addressGroup(address);
    slowed.answerAt = now + wrongPasswordDelay(slowed.group);
    slowed.connection = std::move(connection);
    slowed.reply = std::make_unique<CNetMessage>(reply);
    slowed.keepOpen = keepOpen;
    ++m_slowedPerGroup[slowed.group];
    ++m_slowedOpen;
    m_slowed.push_back(std::move(slowed));
    // Open sockets are bounded; a closed one keeps its group's place until its time.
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
    for (auto it = m_slowed.begin(); it != m_slowed.end();)
    {
        if (now < it->answerAt)
        {
            ++it;
            continue;
        }
        if (auto count = m_slowedPerGroup.find(it->group);
            count != m_slowedPerGroup.end() && --count->second == 0)
            m_slowedPerGroup.erase(count);
        if (it->connection)
            --m_slowedOpen;
        due.push_back(std::move(*it));
        it = m_slowed.erase(it);
    }
    return due;
}
