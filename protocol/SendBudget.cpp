#include "protocol/SendBudget.h"

#include "protocol/NetMessage.h"

#include <algorithm>

void CSendBudget::onQueued(const std::string& name, uint64_t bytes, bool wasEmpty, uint64_t now)
{
    if (wasEmpty)
        m_queueMoved[name] = now;
    m_queuedBytes[name] += bytes;
}

void CSendBudget::onSent(const std::string& name, uint64_t bytes, uint64_t now)
{
    onRemoved(name, bytes);
    // An empty queue has nothing to move; the first frame queued into it marks it moved.
    if (bytes > 0)
        m_queueMoved[name] = now;
}

void CSendBudget::onRemoved(const std::string& name, uint64_t bytes)
{
    uint64_t& queued = m_queuedBytes[name];
    queued -= std::min(queued, bytes);
}

void CSendBudget::erase(const std::string& name)
{
    m_queuedBytes.erase(name);
    m_queueMoved.erase(name);
}

uint64_t CSendBudget::queuedBytes(const std::string& name) const
{
    auto found = m_queuedBytes.find(name);
    return found == m_queuedBytes.end() ? 0 : found->second;
}

bool CSendBudget::isReading(const std::string& name, uint64_t now) const
{
    auto moved = m_queueMoved.find(name);
    return moved != m_queueMoved.end() && now - moved->second < kReaderStallMs;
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

void CSendBudget::charge(Charges& charges, const std::string& reader, const std::list<CNetMessage>& queue,
                         const PayerOf& payerOf, uint64_t now) const
{
    const bool reading = isReading(reader, now);
    for (const CNetMessage& message : queue)
    {
        std::string payer;
        if (reading && message.getCause() != 0)
            payer = payerOf(message.getCause());
        charges[payer.empty() ? reader : payer] += message.getFrameSize();
    }
}

CSendBudget::SDrop
CSendBudget::nextDrop(const std::vector<std::string>& users,
                      const std::function<Charges(const std::string* reader)>& chargesOf) const
{
    auto mostOf = [](const Charges& charges)
    {
        return std::max_element(charges.begin(), charges.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; });
    };
    // A queue past its cap: the one that answers for most of it goes, the reader or a client whose
    // messages fill it.
    const std::string* reader = nullptr;
    for (const std::string& name : users)
        if (queuedBytes(name) > kMaxQueuedBytes)
            reader = &name;
    if (reader != nullptr)
    {
        const Charges charges = chargesOf(reader);
        auto most = mostOf(charges);
        if (most == charges.end() || most->first == *reader)
            return {EDrop::Reader, *reader,
                    "more than " + std::to_string(kMaxQueuedBytes >> 20) + " MB waiting to be sent"};
        return {EDrop::Sender, most->first,
                std::to_string(most->second >> 20) + " MB of its messages waiting for '" + *reader +
                    "', more than " + std::to_string(kMaxQueuedBytes >> 20) + " MB there"};
    }
    // Many users that each stay under their own share can still hold the host's memory together.
    uint64_t total = 0;
    for (const std::string& name : users)
        total += queuedBytes(name);
    if (total <= kMaxSessionQueuedBytes)
        return {};
    const Charges charges = chargesOf(nullptr);
    auto most = mostOf(charges);
    if (most == charges.end())
        return {};
    return {EDrop::Sender, most->first,
            std::to_string(most->second >> 20) +
                " MB waiting to be sent on its account, the most of all users while " +
                "their queues hold more than " + std::to_string(kMaxSessionQueuedBytes >> 20) +
                " MB together"};
}
