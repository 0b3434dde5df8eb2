// The host's send budget: the bytes waiting in each user's queue, whether each reader keeps reading, and
// who is treated as lost when the queues hold too much (a reader that does not read, or a client whose
// messages fill the readers' queues). The network manager tells it of queued, sent and removed bytes and
// drops whom it names; the budget itself needs no socket.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

class CNetMessage;

class CSendBudget
{
public:
    // Bytes that may wait in one user's queue; past it the user is treated as lost.
    static constexpr uint64_t kMaxQueuedBytes = 48u << 20;
    // Bytes that may wait in all users' queues together; past it the user that answers for the most of
    // them is treated as lost, then the next, until the rest fit. A client answers for what the host
    // relays of its messages to readers that keep reading and to held seats, and a reader for the rest of
    // its queue.
    static constexpr uint64_t kMaxSessionQueuedBytes = 128u << 20;
    // A user that answers for less than this is never the one to go: what it causes is no burden.
    static constexpr uint64_t kMinDropBytes = 1u << 20;
    // A reader is judged by what it read over this window: a pause shorter than it (a busy machine, a
    // client that reads in bursts) is no stall.
    static constexpr uint64_t kReaderWindowMs = 5000;
    // A reader keeps reading when, within the window, it took at least this share of what it had to take
    // (what it read and what still waits), unless its queue emptied within it. The share scales with what
    // it is sent: a trickle keeps a small queue moving but not one that writers fill with megabytes.
    static constexpr uint64_t kMinReadShareDivisor = 128;
    static constexpr uint64_t kDeliveredSampleMs = 100;

    // --- What the queues hold (by queue name; the empty name is a client's queue toward its host) ------
    // A frame joined the queue; a reader has kept up with everything before the first frame of an empty
    // queue.
    void onQueued(const std::string& name, uint64_t bytes, bool wasEmpty, uint64_t now);
    // Frames whose bytes have left the connection left the queue; an emptied queue has been kept up with.
    void onSent(const std::string& name, uint64_t bytes, uint64_t now);
    // Frames that left the queue unsent (dropped, or gone after a loss).
    void onRemoved(const std::string& name, uint64_t bytes);
    // What the reader's system has taken from its connection in all (CConnection::getBytesDelivered),
    // told at the steps its queue holds something: it read what was taken since it was last told.
    void onDelivered(const std::string& name, uint64_t totalDelivered, uint64_t now);
    // Whether to tell onDelivered now: while kMinDropBytes or more wait, every kDeliveredSampleMs.
    bool wantsDelivered(const std::string& name, uint64_t now) const;
    // The reader's connection is gone: what a new one passes on counts from nothing.
    void onConnectionGone(const std::string& name);
    void erase(const std::string& name);
    uint64_t queuedBytes(const std::string& name) const;
    // Whether the reader kept up within kReaderWindowMs (its queue emptied) or read in it at least
    // 1/kMinReadShareDivisor of what it read and what waits for it.
    bool isReading(const std::string& name, uint64_t now) const;
    // Whether any queue passes its cap or all of them together pass the session's.
    bool isOverBudget() const;

    // --- Who answers for the waiting bytes --------------------------------------------------------------
    // Bytes by the name of the user that answers for them.
    using Charges = std::map<std::string, uint64_t>;
    // The name of a connected sender that answers for a frame it caused (the frame's cause number), or
    // empty when the reader itself answers for it.
    using PayerOf = std::function<std::string(uint32_t cause)>;
    // Whose account a reader's queue goes on.
    enum class ECharge
    {
        // Its own queue alone: a held seat past its own cap waits for nobody that is there, and a writer is
        // not judged by it.
        OwnQueue,
        // All queues together: a held seat (which cannot read until its user comes back) answers only for
        // the frames no connected sender caused, as a reader that keeps reading does.
        Session,
    };
    // Adds the reader's queue to the charges: a connected reader that keeps reading is charged only for
    // the frames no connected sender caused, and one that does not read answers for all of its queue; a
    // held seat as `scope` says.
    void charge(Charges& charges, const std::string& reader, bool held, ECharge scope,
                const std::list<CNetMessage>& queue, const PayerOf& payerOf, uint64_t now) const;

    enum class EDrop
    {
        None,
        // The reader itself goes, and its queue.
        Reader,
        // A sender goes, and the frames of its that wait for others.
        Sender,
    };
    struct SDrop
    {
        EDrop kind = EDrop::None;
        std::string name;
        std::string reason;
    };
    // The next users to treat as lost among the listed users (in their order). For a queue past its cap:
    // the reader when it answers for the most of it, else every sender over its share of the cap (the cap
    // split evenly among the reader and the senders that answer for a megabyte or more of the queue). While
    // all queues together pass the session's cap: the user that answers for the most of all, and with it
    // every sender over its share of the session's cap. Nobody that answers for less than kMinDropBytes is
    // named. chargesOf(reader) gives one reader's charges (ECharge::OwnQueue), chargesOf(nullptr) every
    // listed user's (ECharge::Session).
    std::vector<SDrop> nextDrops(const std::vector<std::string>& users,
                                 const std::function<Charges(const std::string* reader)>& chargesOf) const;

private:
    struct SReader
    {
        // The connection's total when last told, and when.
        uint64_t delivered = 0;
        uint64_t told = 0;
        // When the queue last held nothing.
        uint64_t caughtUp = 0;
        // What it read, and when, within the window.
        std::deque<std::pair<uint64_t, uint64_t>> reads;
    };
    std::map<std::string, uint64_t> m_queuedBytes;
    std::map<std::string, SReader> m_readers;
};
