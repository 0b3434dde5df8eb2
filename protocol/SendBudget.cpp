#include "protocol/SendBudget.h"

#include "protocol/NetMessage.h"

#include <algorithm>

void CSendBudget::onQueued(const std::string& name, uint64_t bytes, bool wasEmpty, uint64_t now)
{
    if (wasEmpty)
        m_readers[name].caughtUp = now;
    m_queuedBytes[name] += bytes;
}

void CSendBudget::onSent(const std::string& name, uint64_t bytes, uint64_t now)
{
    onRemoved(name, bytes);
    if (bytes > 0 && queuedBytes(name) == 0)
        m_readers[name].caughtUp = now;
}

void CSendBudget::onRemoved(const std::string& name, uint64_t bytes)
{
    uint64_t& queued = m_queuedBytes[name];
    queued -= std::min(queued, bytes);
}

void CSendBudget::onDelivered(const std::string& name, uint64_t totalDelivered, uint64_t now)
{
    SReader& reader = m_readers[name];
    // A total below the last one is a new connection's. What was taken since a telling older than the
    // window (or before the first) may have been taken long ago: it only sets the count to go on from.
    const bool recent = reader.told != 0 && now - reader.told < kReaderWindowMs;
    const uint64_t read = recent ? totalDelivered - std::min(totalDelivered, reader.delivered) : 0;
    reader.delivered = totalDelivered;
    reader.told = now;
    while (!reader.reads.empty() && now - reader.reads.front().first >= kReaderWindowMs)
        reader.reads.pop_front();
    if (read > 0)
        reader.reads.emplace_back(now, read);
}

bool CSendBudget::wantsDelivered(const std::string& name, uint64_t now) const
{
    if (queuedBytes(name) < kMinDropBytes)
        return false;
    auto found = m_readers.find(name);
    return found == m_readers.end() || now - found->second.told >= kDeliveredSampleMs;
}

void CSendBudget::onConnectionGone(const std::string& name)
{
    auto found = m_readers.find(name);
    if (found != m_readers.end())
        found->second.delivered = 0;
}

void CSendBudget::erase(const std::string& name)
{
    m_queuedBytes.erase(name);
    m_readers.erase(name);
}

uint64_t CSendBudget::queuedBytes(const std::string& name) const
{
    auto found = m_queuedBytes.find(name);
    return found == m_queuedBytes.end() ? 0 : found->second;
}

bool CSendBudget::isReading(const std::string& name, uint64_t now) const
{
    auto found = m_readers.find(name);
    if (found == m_readers.end())
        return false;
    const SReader& reader = found->second;
    if (now - reader.caughtUp < kReaderWindowMs)
        return true;
    uint64_t read = 0;
    for (const auto& [when, bytes] : reader.reads)
        read += now - when < kReaderWindowMs ? bytes : 0;
    // Judged against what it had to take: a reader that read a little of a queue that writers keep
    // filling lets it grow, however steadily it reads.
    return read > 0 && read * kMinReadShareDivisor >= read + queuedBytes(name);
}

bool CSendBudget::isOverBudget() const
{
    uint64_t total = 0;
    bool full = false;
    for (const auto& [name, bytes] : m_queuedBytes)
    {
        total += bytes;
        full = full || bytes > kMaxQueuedBytes;
    }
    return full || total > kMaxSessionQueuedBytes;
}

void CSendBudget::charge(Charges& charges, const std::string& reader, bool held, ECharge scope,
                         const std::list<CNetMessage>& queue, const PayerOf& payerOf, uint64_t now) const
{
    const bool senderPays = held ? scope == ECharge::Session : isReading(reader, now);
    for (const CNetMessage& message : queue)
    {
        std::string payer;
        if (senderPays && message.getCause() != 0)
            payer = payerOf(message.getCause());
        charges[payer.empty() ? reader : payer] += message.getFrameSize();
    }
}

namespace
{
// Whole megabytes; less than one in kilobytes, so that a small amount never reads as none.
std::string megabytes(uint64_t bytes)
{
    if (bytes < (1u << 20))
        return std::to_string((bytes + 1023) >> 10) + " KB";
    return std::to_string(bytes >> 20) + " MB";
}

// The part of `cap` that falls to each of the users that answer for a burden of it (at least
// kMinDropBytes), and to `reader` (whose own part always counts), never less than a burden.
uint64_t shareOf(const CSendBudget::Charges& charges, uint64_t cap, const std::string* reader)
{
    size_t parties = 0;
    for (const auto& [name, bytes] : charges)
        parties += bytes >= CSendBudget::kMinDropBytes || (reader != nullptr && name == *reader) ? 1 : 0;
    if (reader != nullptr && charges.find(*reader) == charges.end())
        ++parties;
    return std::max<uint64_t>(cap / std::max<size_t>(parties, 1), CSendBudget::kMinDropBytes);
}

// Every sender (any charged user but `self`) whose charge passes `share`, largest first.
std::vector<std::pair<std::string, uint64_t>> sendersOver(const CSendBudget::Charges& charges,
                                                          const std::string& self, uint64_t share)
{
    std::vector<std::pair<std::string, uint64_t>> over;
    for (const auto& [name, bytes] : charges)
        if (name != self && bytes > share)
            over.emplace_back(name, bytes);
    std::stable_sort(over.begin(), over.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return over;
}
} // namespace

std::vector<CSendBudget::SDrop>
CSendBudget::nextDrops(const std::vector<std::string>& users,
                       const std::function<Charges(const std::string* reader)>& chargesOf) const
{
    auto mostOf = [](const Charges& charges)
    {
        return std::max_element(charges.begin(), charges.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; });
    };
    std::vector<SDrop> drops;
    // A queue past its cap: the reader goes when it answers for most of it; otherwise every client whose
    // messages take more than its share of it (the cap split evenly among the reader and the clients that
    // fill it) goes, not only the one with the most.
    const std::string* reader = nullptr;
    for (const std::string& name : users)
        if (queuedBytes(name) > kMaxQueuedBytes)
            reader = &name;
    if (reader != nullptr)
    {
        const Charges charges = chargesOf(reader);
        auto most = mostOf(charges);
        if (most == charges.end() || most->first == *reader)
            return {
                {EDrop::Reader, *reader, "more than " + megabytes(kMaxQueuedBytes) + " waiting to be sent"}};
        auto over = sendersOver(charges, *reader, shareOf(charges, kMaxQueuedBytes, reader));
        // Many senders that each stay under a megabyte: the one with the most goes first.
        if (over.empty())
            over.emplace_back(most->first, most->second);
        for (const auto& [name, bytes] : over)
            drops.push_back({EDrop::Sender, name,
                             megabytes(bytes) + " of its messages waiting for '" + *reader + "', more than " +
                                 megabytes(kMaxQueuedBytes) + " there"});
        return drops;
    }
    // Many users that each stay under their own share can still hold the host's memory together.
    uint64_t total = 0;
    for (const std::string& name : users)
        total += queuedBytes(name);
    if (total <= kMaxSessionQueuedBytes)
        return {};
    const Charges charges = chargesOf(nullptr);
    auto most = mostOf(charges);
    if (most == charges.end() || most->second < kMinDropBytes)
        return {};
    const std::string reason =
        " waiting to be sent on its account, the most of all users while their queues hold "
        "more than " +
        megabytes(kMaxSessionQueuedBytes) + " together";
    drops.push_back({EDrop::Sender, most->first, megabytes(most->second) + reason});
    // Every sender whose messages to others pass its share goes with it: a reader's slowness is no
    // reason to keep the next flood.
    const uint64_t share = shareOf(charges, kMaxSessionQueuedBytes, nullptr);
    for (const auto& [name, bytes] : sendersOver(charges, most->first, share))
    {
        const Charges own = chargesOf(&name);
        auto self = own.find(name);
        const uint64_t forOthers = bytes - std::min(bytes, self == own.end() ? 0 : self->second);
        if (forOthers > share)
            drops.push_back({EDrop::Sender, name,
                             megabytes(forOthers) +
                                 " of its messages waiting for other users while their queues "
                                 "hold more than " +
                                 megabytes(kMaxSessionQueuedBytes) + " together"});
    }
    return drops;
}
