#include "protocol/HostDoor.h"

#include "base/Log.h"
#include "base/LogRepeats.h"
#include "base/Util.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "platform/WebServer.h"
#include "protocol/IdentityLookup.h"
#include "protocol/NetManager.h"
#include "protocol/NetManagerCommon.h"
#include "protocol/NetMessage.h"
#include "protocol/NetSessionHost.h"
#include "protocol/NetUser.h"
#include "protocol/Protocol.h"
#include "protocol/SessionLoginFacts.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>

namespace
{
using EFrameRead = CNetManager::EFrameRead;
constexpr uint64_t kLoginTimeoutMs = CNetManager::kLoginTimeoutMs;
constexpr uint64_t kLoginFrameMs = CNetManager::kLoginFrameMs;
constexpr int kMaxAcceptsPerStep = CNetManager::kMaxAcceptsPerStep;
constexpr size_t kMaxQueuedConnections = CNetManager::kMaxQueuedConnections;
constexpr uint64_t kWaitingLoginPollMs = CNetManager::kWaitingLoginPollMs;
constexpr uint64_t kLoginPatienceMs = CNetManager::kLoginPatienceMs;

using netcommon::now;
using netcommon::ownVersionText;
using netcommon::sessionHost;
using netcommon::systemMessage;
using netcommon::versionText;

// Tells the host's chat and log that the user came in, and when its build differs from the host's.
void announceArrival(const SLogin& login, const char* how)
{
    systemMessage("'" + login.name + "' " + how);
    logMessage("'" + login.name + "' " + how, kLogNetwork, kLogNotice);
    if (login.build != CNetManager::kProtocolBuild)
    {
        std::string text = "Host (" + ownVersionText() + ") is running different version than client (" +
                           versionText(login.major, login.minor, login.build) + ").";
        logMessage(text, kLogNetwork, kLogNotice);
        systemMessage(text);
    }
}

// The answer to a login or reconnection that was not checked: too many logins from its network.
CNetMessage tooManyLogins(const char* code, uint32_t seconds, bool ownNetwork)
{
    CNetMessage reply(code);
    reply.writeByte(CNetManager::kProtocolMajor);
    reply.writeByte(CNetManager::kProtocolMinor);
    reply.writeByte(uint8_t(int8_t(EConnectResult::TooManyLogins)));
    reply.writeInt(int32_t(seconds));
    reply.writeByte(ownNetwork ? 1 : 0);
    return reply;
}

// The answer to a login or reconnection: the version, the result and, for a refused name, why.
CNetMessage loginAnswer(const char* code, EConnectResult result, ENameRefusal reason)
{
    CNetMessage reply(code);
    reply.writeByte(CNetManager::kProtocolMajor);
    reply.writeByte(CNetManager::kProtocolMinor);
    reply.writeByte(uint8_t(int8_t(result)));
    if (result == EConnectResult::NameRefused)
        reply.writeByte(uint8_t(reason));
    return reply;
}

// The log line of a refused login or reconnection.
void logLoginFailed(const std::string& name, EConnectResult result, ENameRefusal reason)
{
    const std::string text = result == EConnectResult::NameRefused
                                 ? CNetManager::getNameRefusalText(reason)
                                 : CNetManager::getConnectErrorText(int(result));
    logMessage("'" + nameForLog(name) + "' login failed - " + text, kLogNetwork, kLogNotice);
}

// The log line of a refused reconnection, which says what really happened to a seat whose login was given
// a key: its own program's earlier connection is still counted, another login took it, or the reconnection
// lacks its key.
void logReconnectionFailed(const SLogin& login, const SVerdict& verdict)
{
    using ESeatKey = ILoginFacts::ESeatKey;
    std::string why;
    if (verdict.result == EConnectResult::NameRefused && verdict.key == ESeatKey::Matches &&
        verdict.reason == ENameRefusal::Taken)
        why = "it carries the seat's key, but the seat's earlier connection has not been seen to end yet";
    else if (verdict.result == EConnectResult::NameRefused && verdict.key == ESeatKey::Differs &&
             verdict.reason == ENameRefusal::Held)
        why = std::string("the seat is held for the program its login's key went to, and this reconnection "
                          "carries ") +
              (login.key.empty() ? "no key" : "another key");
    else if (verdict.result == EConnectResult::NameRefused && verdict.reason == ENameRefusal::SeatTaken)
        why = "the seat is another login's now, not the one its key went to";
    if (why.empty())
        logLoginFailed(login.name, verdict.result, verdict.reason);
    else
        logMessage("'" + nameForLog(login.name) + "' reconnection refused - " + why, kLogNetwork, kLogNotice);
}

// What the connection's received bytes tell of its first frame: still coming, whole (a reconnection's or
// another), or longer than a login can be (refused as soon as the connection has its place).
enum class EFirstFrame
{
    Coming,
    Whole,
    WholeReconnection,
    TooLong,
};

EFirstFrame firstFrameOf(const qmplat::CConnection& connection)
{
    uint8_t head[9];
    const uint32_t available = connection.getReceiveBytesAvailable();
    if (available < 4 || connection.peek(head, 4) != 4)
        return EFirstFrame::Coming;
    const uint32_t length =
        uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    if (length > CLoginGate::kMaxLoginPayload)
        return EFirstFrame::TooLong;
    if (available < CNetMessage::kHeaderSize + length)
        return EFirstFrame::Coming;
    const bool reconnection = connection.peek(head, 9) == 9 && std::memcmp(head + 4, "RCONQ", 5) == 0;
    return reconnection ? EFirstFrame::WholeReconnection : EFirstFrame::Whole;
}
} // namespace

void CHostDoor::open(qmplat::CListener& listener, qmplat::CWebServer* fileServer)
{
    m_listener = &listener;
    m_fileServer = fileServer;
}

bool CHostDoor::step()
{
    const CNetManager* owner = CNetManager::get();
    acceptConnections();
    // Only the waiting connections that have something to read are run; the others are only timed, all
    // by one reading of the clock.
    const uint64_t current = now();
    m_pendingSockets.clear();
    std::list<CLoginGate::SPending>& waiting = m_gate.pending();
    // A complete login waiting for its check reads nothing further: its socket is asked only every
    // kWaitingLoginPollMs whether its peer went away, so that a crowd of guessers' waiting logins does not
    // cost every step a question about each.
    const bool askWaiting = current - m_waitingLoginsPolledAt >= kWaitingLoginPollMs;
    if (askWaiting)
        m_waitingLoginsPolledAt = current;
    for (const CLoginGate::SPending& pending : waiting)
    {
        const bool skipped = !askWaiting && pending.login &&
                             pending.connection->getState() == qmplat::EConnectionState::Connected;
        m_pendingSockets.push_back(skipped ? nullptr : pending.connection.get());
    }
    qmplat::CConnection::findActive(m_pendingSockets, m_pendingActive);
    size_t index = 0;
    for (auto it = waiting.begin(); it != waiting.end(); ++index)
    {
        if (m_pendingSockets[index] == nullptr)
        {
            ++it;
            continue;
        }
        CLogPeerScope peerLines(&it->group, ELogLines::Access);
        if (stepPending(*it, m_pendingActive[index] != 0, current))
            ++it;
        else
            it = waiting.erase(it);
    }
    checkWaitingLogins();
    if (CNetManager::get() != owner)
        return false;
    sendSlowedAnswers();
    refuseOverdueLogins();
    return true;
}

void CHostDoor::clear()
{
    m_gate.clear();
    m_queuedFirst.clear();
    m_queued.clear();
}

void CHostDoor::acceptConnections()
{
    // A crowd that reopens every connection the host closes keeps the listener's queue full, where a
    // newcomer used to wait unseen for many seconds before its time even began. So the host takes the
    // listener's queue into its own, where each connection's time counts from when it was taken, and a
    // whole login from a line that never guessed goes to its place ahead of the crowd. What the host closes
    // or turns away stays within the gate's budget of turn-aways, so that a crowd never takes the step.
    const uint64_t current = now();
    m_gate.refillTurnAways(current);
    placeQueued(m_queuedFirst, current);
    takeFromListener(current);
    // Whose time ran out goes before any is placed: a place is given only to a connection with time left.
    stepQueued(current);
    placeQueued(m_queuedFirst, current);
    placeQueued(m_queued, current);
    if (m_queuedClosed > 0 && current - m_queuedClosedLoggedAt >= 1000)
    {
        logMessage(std::to_string(m_queuedClosed) + " connections closed while they waited for a place (" +
                       std::to_string(m_queuedFirst.size() + m_queued.size()) + " waiting, at most " +
                       std::to_string(kMaxQueuedConnections) + ")",
                   kLogNetwork, kLogNotice);
        m_queuedClosed = 0;
        m_queuedClosedLoggedAt = current;
    }
}

void CHostDoor::takeFromListener(uint64_t current)
{
    // The listener's queue is first come, first taken: the connections that arrived by now are those
    // taken so far and those it holds. A connection taken later counts its time from the first step that
    // saw it there.
    if (const uint32_t waiting = m_listener->getWaitingCount(); waiting > 0)
    {
        const uint64_t arrived = m_listenerTaken + waiting;
        if (m_listenerArrivals.empty() || m_listenerArrivals.back().second < arrived)
        {
            if (!m_listenerArrivals.empty() && m_listenerArrivals.back().first == current)
                m_listenerArrivals.back().second = arrived;
            else
                m_listenerArrivals.emplace_back(current, arrived);
            if (m_listenerArrivals.size() > kMaxListenerArrivals)
                m_listenerArrivals.pop_front();
        }
    }
    for (int accepted = 0; accepted < kMaxAcceptsPerStep; ++accepted)
    {
        // Past the bound a newcomer takes the place of the crowd's oldest waiting connection, and costs a
        // turn-away as any connection the host closes does; not while a login that never guessed waits
        // for the turn-aways to place it (nor is one of those closed unanswered).
        const bool full = m_queuedFirst.size() + m_queued.size() >= kMaxQueuedConnections;
        if (full && (m_queued.empty() || !m_queuedFirst.empty() || !m_gate.mayTakeNewcomer()))
            return;
        std::unique_ptr<qmplat::CConnection> connection = m_listener->accept();
        if (!connection)
            return;
        if (full)
        {
            m_queued.front().connection->close(true);
            m_queued.pop_front();
            m_gate.spendQueuedTurnAway();
            ++m_queuedClosed;
        }
        ++m_listenerTaken;
        while (!m_listenerArrivals.empty() && m_listenerArrivals.front().second < m_listenerTaken)
            m_listenerArrivals.pop_front();
        const uint64_t arrivedAt = m_listenerArrivals.empty() ? current : m_listenerArrivals.front().first;
        // A login sent right after the connection opened is often here already: it was whole from then.
        connection->run();
        m_queued.push_back({std::move(connection), arrivedAt, 0});
        noteFirstFrame(std::prev(m_queued.end()), arrivedAt, current);
    }
}

void CHostDoor::noteFirstFrame(std::list<SQueuedConnection>::iterator it, uint64_t since, uint64_t current)
{
    const EFirstFrame frame = firstFrameOf(*it->connection);
    if (frame == EFirstFrame::Coming)
        return;
    it->wholeSince = since;
    const std::string& address = it->connection->getRemoteAddress();
    const bool reconnection = frame == EFirstFrame::WholeReconnection;
    if ((reconnection && bearsSeatKey(*it->connection)) ||
        m_gate.goesFirst(address, qmplat::addressGroup(address), reconnection, current))
        m_queuedFirst.splice(m_queuedFirst.end(), m_queued, it);
}

void CHostDoor::placeQueued(std::list<SQueuedConnection>& queued, uint64_t current)
{
    while (!queued.empty())
    {
        SQueuedConnection& front = queued.front();
        qmplat::CConnection& connection = *front.connection;
        const qmplat::EConnectionState state = connection.getState();
        if (state != qmplat::EConnectionState::Connected)
        {
            logQueuedClosed(connection);
            queued.pop_front();
            continue;
        }
        const std::string address = connection.getRemoteAddress();
        const std::string group = qmplat::addressGroup(address);
        // The log counts a network (an IPv6 /64) as one peer, as the limits on logins do.
        CLogPeerScope peerLines(group, ELogLines::Access);
        const bool whole = front.wholeSince != 0;
        const CLoginGate::EAdmission admission =
            m_gate.admit(address, group, holdsSeat(address), whole, current);
        // The turn-aways are spent: the rest wait for a later step, in their order.
        if (admission == CLoginGate::EAdmission::Later)
            return;
        SQueuedConnection taken = std::move(front);
        queued.pop_front();
        if (admission == CLoginGate::EAdmission::Refused)
            continue;
        CLoginGate::SPending pending;
        pending.address = address;
        pending.group = group;
        pending.connection = std::move(taken.connection);
        pending.acceptedAt = taken.acceptedAt;
        pending.wholeSince = taken.wholeSince;
        pending.heard = pending.connection->getReceiveBytesAvailable() > 0;
        m_gate.add(std::move(pending));
        // Its first frame is read now, so that it holds no place among the connections still sending theirs.
        if (whole && !stepPending(m_gate.pending().back(), false, current))
            m_gate.pending().pop_back();
    }
}

void CHostDoor::logQueuedClosed(const qmplat::CConnection& connection)
{
    // As a pending connection's end is logged, its network counted as one peer.
    CLogPeerScope peerLines(qmplat::addressGroup(connection.getRemoteAddress()), ELogLines::Access);
    CNetManager::logPlayerConnectionState("Client connection", &connection);
}

void CHostDoor::stepQueued(uint64_t current)
{
    // Only the connections still sending their first frame are read, all asked together now and then: the
    // others have what they need, and a closed one is found when its place comes.
    if (current - m_queuedPolledAt >= kWaitingLoginPollMs)
    {
        m_queuedPolledAt = current;
        m_pendingSockets.clear();
        for (const SQueuedConnection& queued : m_queued)
            m_pendingSockets.push_back(queued.wholeSince == 0 ? queued.connection.get() : nullptr);
        qmplat::CConnection::findActive(m_pendingSockets, m_pendingActive);
        size_t index = 0;
        for (auto it = m_queued.begin(); it != m_queued.end(); ++index)
        {
            if (m_pendingActive[index] == 0)
            {
                ++it;
                continue;
            }
            it->connection->run();
            const auto next = std::next(it);
            if (it->connection->getState() != qmplat::EConnectionState::Connected)
            {
                logQueuedClosed(*it->connection);
                m_queued.erase(it);
            }
            else
                noteFirstFrame(it, current, current);
            it = next;
        }
    }
    // Whose time ran out: no connection before one that arrived later than kLoginFrameMs ago can be, in the
    // crowd's list (in the order they arrived). The other list is short, and looked at whole.
    static_assert(kLoginFrameMs == CLoginGate::kLoginPatienceMs);
    std::vector<CLoginGate::SPending> unplaced;
    for (std::list<SQueuedConnection>* list : {&m_queuedFirst, &m_queued})
    {
        for (auto it = list->begin(); it != list->end();)
        {
            if (current - it->acceptedAt < kLoginFrameMs && list == &m_queued)
                break;
            qmplat::CConnection& connection = *it->connection;
            // A frame that came since the connection was last read is not missed.
            if (it->wholeSince == 0 && current - it->acceptedAt >= kLoginFrameMs)
            {
                connection.run();
                if (connection.getState() == qmplat::EConnectionState::Connected &&
                    firstFrameOf(connection) != EFirstFrame::Coming)
                    it->wholeSince = it->acceptedAt;
            }
            const bool frameLate = it->wholeSince == 0 && current - it->acceptedAt >= kLoginFrameMs;
            const bool placeLate = it->wholeSince != 0 && current - it->wholeSince >= kLoginPatienceMs;
            if (connection.getState() != qmplat::EConnectionState::Connected)
                logQueuedClosed(connection);
            else if (!frameLate && !placeLate)
            {
                ++it;
                continue;
            }
            else
            {
                // A complete login is answered as one that waited too long for its check is.
                std::unique_ptr<CNetMessage> login;
                if (placeLate && CNetManager::readFrame(connection, login) == EFrameRead::Frame &&
                    (login->isCode("CONNQ", 5) || login->isCode("RCONQ", 5)))
                {
                    CLoginGate::SPending pending;
                    pending.address = connection.getRemoteAddress();
                    pending.group = qmplat::addressGroup(pending.address);
                    pending.connection = std::move(it->connection);
                    pending.acceptedAt = it->acceptedAt;
                    pending.wholeSince = it->wholeSince;
                    pending.heard = pending.framed = true;
                    pending.login = std::move(login);
                    unplaced.push_back(std::move(pending));
                }
                else
                {
                    connection.close(true);
                    ++m_queuedClosed;
                }
            }
            it = list->erase(it);
        }
    }
    m_gate.refuseUnplaced(std::move(unplaced), current);
}

bool CHostDoor::bearsSeatKey(const qmplat::CConnection& connection)
{
    uint8_t head[4];
    if (connection.peek(head, 4) != 4)
        return false;
    const uint32_t length =
        uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    const uint32_t frameSize = length + CNetMessage::kHeaderSize;
    CNetMessage frame;
    if (length > CLoginGate::kMaxLoginPayload || connection.getReceiveBytesAvailable() < frameSize ||
        !frame.reserve(length) || connection.peek(frame.getBuffer(), frameSize) != frameSize)
        return false;
    frame.beginRead();
    const SLogin login = readLoginFrame(frame);
    if (!login.reconnection || login.key.empty())
        return false;
    const CSessionLoginFacts facts;
    return facts.seatKeyOf(login.name, login.key) == ILoginFacts::ESeatKey::Matches;
}

bool CHostDoor::holdsSeat(const std::string& address) const
{
    const std::vector<CNetUser*> users = CNetManager::getConnectedUsers();
    return std::any_of(users.begin(), users.end(),
                       [&address](const CNetUser* user)
                       { return user->getConnection() == nullptr && user->getRemoteAddress() == address; });
}

bool CHostDoor::stepPending(CLoginGate::SPending& pending, bool active, uint64_t current)
{
    qmplat::CConnection& connection = *pending.connection;
    if (active)
        connection.run();
    qmplat::EConnectionState state = connection.getState();
    if (state == qmplat::EConnectionState::Error || state == qmplat::EConnectionState::Closed)
    {
        CNetManager::logPlayerConnectionState("Client connection", &connection);
        return false;
    }
    if (state != qmplat::EConnectionState::Connected)
        return true;
    if (connection.getReceiveBytesAvailable() > 0)
        pending.heard = true;
    // A complete login waiting for its check reads nothing further and has no deadline.
    if (pending.login)
        return true;
    if (!pending.framed && current - pending.acceptedAt >= kLoginFrameMs)
    {
        logMessage("Connection from " + connection.getRemoteAddress() + " closed: no whole login within " +
                       std::to_string(kLoginFrameMs / 1000) + " seconds",
                   kLogNetwork, kLogNotice);
        return false;
    }
    if (current - pending.acceptedAt >= kLoginTimeoutMs)
    {
        logMessage("Connection from " + connection.getRemoteAddress() + " closed: no login within " +
                       std::to_string(kLoginTimeoutMs / 1000) + " seconds",
                   kLogNetwork, kLogNotice);
        return false;
    }
    for (;;)
    {
        // A login is short: a longer first frame is refused as soon as its length is known, before its
        // bytes pile up.
        uint8_t head[4];
        if (connection.getReceiveBytesAvailable() >= 4 && connection.peek(head, 4) == 4 &&
            int32_t(uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
                    uint32_t(head[3]) << 24) > int32_t(CLoginGate::kMaxLoginPayload))
        {
            logMessage("Connection from " + connection.getRemoteAddress() +
                           " closed: a first frame longer than a login can be (" +
                           std::to_string(CLoginGate::kMaxLoginPayload) + " bytes)",
                       kLogNetwork, kLogWarning);
            return false;
        }
        std::unique_ptr<CNetMessage> message;
        EFrameRead read = CNetManager::readFrame(*pending.connection, message);
        if (read == EFrameRead::None)
            return true;
        if (read == EFrameRead::TooLong)
        {
            logMessage("Connection from " + pending.connection->getRemoteAddress() +
                           " closed: a frame longer than the protocol allows",
                       kLogNetwork, kLogWarning);
            return false;
        }
        const SProtocolCode* entry = findProtocolCode(*message);
        if (entry == nullptr || entry->direction != EDirection::FirstFrame)
            continue;
        pending.framed = true;
        if (message->isCode("CONNQ", 5) || message->isCode("RCONQ", 5))
        {
            // Checked in this same step (checkWaitingLogins).
            m_gate.loginArrived(pending, std::move(message), now());
            return true;
        }
        // "FILEX": the rest of the connection is an HTTP request for the file server, which serves only the
        // machines of users in the session.
        std::string address = pending.connection->getRemoteAddress();
        if (!m_fileServer || !isFileRequestAllowed(address))
        {
            logMessage("File request from " + address + " refused: " +
                           (m_fileServer ? "no user of the session connects from there" : "no file server"),
                       kLogNetwork, kLogNotice);
            return false;
        }
        m_fileServer->attachConnection(std::move(pending.connection), m_listener ? m_listener->getPort() : 0);
        return false;
    }
}

void CHostDoor::checkWaitingLogins()
{
    const CNetManager* owner = CNetManager::get();
    const CSessionLoginFacts facts;
    m_gate.checkWaitingLogins(
        facts,
        [this, owner](CLoginGate::SPending& pending, const SLogin& login, const SVerdict& verdict)
        {
            CLogPeerScope peerLines(pending.group, ELogLines::Access);
            if (login.reconnection)
                onReconnectQuery(login, verdict, pending.connection);
            else
                onConnectQuery(login, verdict, pending.connection);
            return CNetManager::get() != owner ? CLoginGate::ECheck::Stop : CLoginGate::ECheck::Left;
        },
        now());
}

void CHostDoor::sendSlowedAnswers()
{
    const uint64_t current = now();
    for (CLoginGate::SSlowedAnswer& slowed : m_gate.takeDueAnswers(current))
    {
        if (!slowed.connection)
            continue;
        slowed.connection->run();
        const qmplat::EConnectionState state = slowed.connection->getState();
        if (state != qmplat::EConnectionState::Connected)
            continue;
        if (!CNetManager::writeDirect(*slowed.connection, *slowed.reply))
            continue;
        slowed.connection->run();
        if (!slowed.keepOpen)
        {
            slowed.connection->close(false);
            continue;
        }
        // The login may be tried again on the same connection, within the login time-out.
        CLoginGate::SPending pending;
        pending.address = slowed.address;
        pending.group = slowed.group;
        pending.connection = std::move(slowed.connection);
        pending.acceptedAt = current;
        pending.heard = true;
        pending.framed = true;
        m_gate.add(std::move(pending));
    }
}

void CHostDoor::refuseOverdueLogins()
{
    for (CLoginGate::SPending& pending : m_gate.takeOverdueLogins(now()))
    {
        CLogPeerScope peerLines(pending.group, ELogLines::Access);
        const SLogin login = readLoginFrame(*pending.login);
        CNetMessage refusal =
            tooManyLogins(login.reconnection ? "RCONR" : "CONNR", pending.retrySeconds, pending.ownNetwork);
        logMessage("'" + nameForLog(login.name) + "' login failed - " +
                       CNetManager::getConnectErrorText(int(EConnectResult::TooManyLogins),
                                                        pending.retrySeconds, pending.ownNetwork),
                   kLogNetwork, kLogNotice);
        if (CNetManager::writeDirect(*pending.connection, refusal))
            pending.connection->run();
        pending.connection->close(false);
    }
}

bool CHostDoor::isFileRequestAllowed(const std::string& address) const
{
    // Logged-in users and users held for reconnection alike.
    const std::vector<CNetUser*> users = CNetManager::getConnectedUsers();
    return std::any_of(users.begin(), users.end(),
                       [&address](const CNetUser* user) { return user->getRemoteAddress() == address; });
}

void CHostDoor::onConnectQuery(const SLogin& login, const SVerdict& verdict,
                               std::unique_ptr<qmplat::CConnection>& connection)
{
    INetSessionHost* host = sessionHost();
    const EConnectResult result = verdict.result;
    const std::string address = connection->getRemoteAddress();
    CNetMessage reply = loginAnswer("CONNR", result, verdict.reason);
    // The token of this login, which the client's file requests carry, and the key its reconnections carry.
    const std::string fileToken = result == EConnectResult::Accepted ? makeUnguessableName() : std::string();
    const std::string reconnectKey =
        result == EConnectResult::Accepted ? makeUnguessableName() : std::string();
    if (result == EConnectResult::Accepted)
    {
        reply.writeByte(CNetManager::kProtocolBuild);
        if (host)
            host->writeSessionFacts(reply);
        else
        {
            reply.writeString("");
            reply.writeString("");
            reply.writeInt(0);
        }
        reply.writeString(fileToken);
        reply.writeString(reconnectKey);
    }
    if (result == EConnectResult::WrongPassword)
    {
        // Only this answer waits; the peer may try again on the same connection once it has it.
        logLoginFailed(login.name, result, verdict.reason);
        m_gate.holdWrongAnswer(std::move(connection), address, reply, true, now());
        return;
    }
    if (!CNetManager::writeDirect(*connection, reply))
    {
        CNetManager::closeConnection(std::move(connection));
        logMessage("Buffer read failed on connect.", kLogNetwork, kLogError);
        return;
    }
    if (result != EConnectResult::Accepted)
    {
        logLoginFailed(login.name, result, verdict.reason);
        CNetManager::closeConnection(std::move(connection));
        return;
    }
    // A seat held for this machine: the login takes the name anew.
    if (CNetUser* held = CNetManager::findConnectedUser(login.name))
        CNetManager::disconnectUser(held, "a new login took the name");
    CNetUser* user = CNetUser::findOrCreate(login.name);
    // A name the campaign knows is its user's: a look-alike that came in before the campaign knew the name
    // gives way.
    if (user->isKnownToCampaign())
    {
        for (CNetUser* squatter : CNetManager::findListedUsersReadAs(user->getNameKeys()))
        {
            if (squatter == user)
                continue;
            logMessage("'" + squatter->getName() + "' leaves the session: the name reads as that of '" +
                           login.name + "', a player of this campaign",
                       kLogNetwork, kLogNotice);
            CNetManager::disconnectUser(squatter, "the name went to a player of this campaign");
        }
    }
    user->setRemoteAddress(address);
    user->setFileToken(fileToken);
    user->setReconnectKey(reconnectKey);
    m_campaignUsers.noteLogin(login.name, int64_t(time(nullptr)));
    CNetManager::get()->addUser(user, std::move(connection), 0);
    CNetManager::beginUserTime(login.name);
    // A user's own name wins: a character of another user labelled with it loses that label now.
    if (IIdentityLookup* identities = identityLookupSeam().get())
        identities->resetLabelsTakingName(login.name);
    announceArrival(login, "connected");
}

void CHostDoor::onReconnectQuery(const SLogin& login, const SVerdict& verdict,
                                 std::unique_ptr<qmplat::CConnection>& connection)
{
    const EConnectResult result = verdict.result;
    CNetMessage reply = loginAnswer("RCONR", result, verdict.reason);
    if (result == EConnectResult::WrongPassword)
    {
        // The seat stays held for its own player: a wrong password only waits for its answer, as it does
        // whatever the name.
        logLoginFailed(login.name, result, verdict.reason);
        const std::string address = connection->getRemoteAddress();
        m_gate.holdWrongAnswer(std::move(connection), address, reply, false, now());
        return;
    }
    CNetUser* user =
        result == EConnectResult::Accepted ? CNetManager::findConnectedUser(login.name) : nullptr;
    // A reconnection refused before its password was found right ends nobody's seat: the seat stays held
    // for its own player until its time runs out.
    if (!CNetManager::writeDirect(*connection, reply))
    {
        CNetManager::closeConnection(std::move(connection));
        if (user != nullptr)
            CNetManager::disconnectUser(user, "its reconnection could not be answered");
        logMessage("Buffer read failed on reconnect.", kLogNetwork, kLogError);
        return;
    }
    if (user == nullptr)
    {
        CNetManager::closeConnection(std::move(connection));
        logReconnectionFailed(login, verdict);
        return;
    }
    // The key is honoured from any address: the seat's program may come back from another (a mobile
    // network, a NAT's new mapping), and the user is at that address from now on.
    user->setRemoteAddress(connection->getRemoteAddress());
    user->setConnection(std::move(connection));
    user->setReconnectDeadline(0);
    announceArrival(login, "reconnected");
}
