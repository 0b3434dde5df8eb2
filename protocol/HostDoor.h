// The host's door: it takes newcomers from the listener into a queue of its own, gives them places among
// the pending connections as the login gate (protocol/LoginGate.h) allows, reads their first frames, hands
// a file request to the file server, and carries out the gate's verdicts (answers the login, lists the user
// or gives the seat back, and tells the campaign's users list). The network manager owns it and steps it.
#pragma once

#include "protocol/CampaignUsers.h"
#include "protocol/LoginGate.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qmplat
{
class CConnection;
class CListener;
class CWebServer;
} // namespace qmplat

class CHostDoor
{
public:
    // Opens the door on the host's listener; a file request goes to the file server (null: refused). Both
    // outlive the door's steps.
    void open(qmplat::CListener& listener, qmplat::CWebServer* fileServer);
    // Takes newcomers, steps the pending connections and checks and answers the waiting logins; false when
    // the session ended meanwhile (the door is gone with it).
    bool step();
    // Closes every connection that waits at the door.
    void clear();
    size_t getPendingCount() const { return m_gate.pending().size(); }
    // The hosted campaign's users of earlier sessions.
    CCampaignUsers& campaignUsers() { return m_campaignUsers; }

private:
    void acceptConnections();
    struct SQueuedConnection;
    // Takes newcomers from the listener into the host's queue (see CNetManager::kMaxQueuedConnections).
    void takeFromListener(uint64_t current);
    // When the queued connection's whole first frame (or the length of one too long) is here, it waits for
    // its place from `since`, ahead of the others when its line never guessed (moved to m_queuedFirst).
    void noteFirstFrame(std::list<SQueuedConnection>::iterator it, uint64_t since, uint64_t current);
    // Gives the queued connections of the list places among the pending ones, in their order, while the
    // gate takes them.
    void placeQueued(std::list<SQueuedConnection>& queued, uint64_t current);
    // Reads the queued connections still sending their first frame (every kWaitingLoginPollMs), closes
    // those without a whole first frame within kLoginFrameMs and refuses the complete logins that found no
    // place within kLoginPatienceMs.
    void stepQueued(uint64_t current);
    // A queued connection that its peer closed (or that failed) is logged as a pending one is.
    static void logQueuedClosed(const qmplat::CConnection& connection);
    bool holdsSeat(const std::string& address) const;
    // Whether the connection's whole first frame is a reconnection with the key of the seat held under its
    // name for the connection's address.
    static bool bearsSeatKey(const qmplat::CConnection& connection);
    bool isFileRequestAllowed(const std::string& address) const;
    // Checks the complete logins in the order the gate gives them.
    void checkWaitingLogins();
    // Sends the answers to wrong passwords whose time came; a login's connection goes back to the pending
    // list. Those the budget did not pay for in time are refused as too many logins instead.
    void sendSlowedAnswers();
    // Refuses, unchecked, the logins that waited too long for their check.
    void refuseOverdueLogins();
    // False when the pending connection has left the list (logged in, closed, handed on). Only an active
    // one (something to read or write) is run.
    bool stepPending(CLoginGate::SPending& pending, bool active, uint64_t current);
    // Carry out the gate's verdict on a login or a reconnection on the host: answer it, and list the user
    // or give the seat back.
    void onConnectQuery(const SLogin& login, const SVerdict& verdict,
                        std::unique_ptr<qmplat::CConnection>& connection);
    void onReconnectQuery(const SLogin& login, const SVerdict& verdict,
                          std::unique_ptr<qmplat::CConnection>& connection);

    qmplat::CListener* m_listener = nullptr;
    qmplat::CWebServer* m_fileServer = nullptr;
    CLoginGate m_gate;
    CCampaignUsers m_campaignUsers;
    // The waiting connections of this step and which of them are active (kept to spare allocations).
    std::vector<qmplat::CConnection*> m_pendingSockets;
    std::vector<uint8_t> m_pendingActive;
    uint64_t m_waitingLoginsPolledAt = 0;
    // Connections taken from the listener that wait for a place among the pending ones, each with the time
    // it was taken and since when its whole first frame (or the length of one longer than a login) is
    // here: those whose line never guessed, then the others, each list oldest first. How many were closed
    // unplaced since the last log line about it.
    struct SQueuedConnection
    {
        std::unique_ptr<qmplat::CConnection> connection;
        uint64_t acceptedAt = 0;
        uint64_t wholeSince = 0;
    };
    // The steps that saw connections arrive in the listener's queue: when, and how many had arrived in all
    // by then (taken or held by the listener); how many were taken in all.
    static constexpr size_t kMaxListenerArrivals = 8192;
    std::deque<std::pair<uint64_t, uint64_t>> m_listenerArrivals;
    uint64_t m_listenerTaken = 0;
    std::list<SQueuedConnection> m_queuedFirst;
    std::list<SQueuedConnection> m_queued;
    uint64_t m_queuedPolledAt = 0;
    size_t m_queuedClosed = 0;
    uint64_t m_queuedClosedLoggedAt = 0;
};
