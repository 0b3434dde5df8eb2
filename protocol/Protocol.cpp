#include "protocol/Protocol.h"

#include "protocol/NetMessage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <utility>

namespace
{
// The table's codes as numbers, sorted: every received frame is looked up here, so a flood of cheap
// messages costs a binary search each, not a walk of the table.
using CodeIndex = std::array<std::pair<uint64_t, const SProtocolCode*>, std::size(kProtocolCodes)>;

const CodeIndex& codeIndex()
{
    static const CodeIndex index = []
    {
        CodeIndex built{};
        for (size_t i = 0; i < std::size(kProtocolCodes); ++i)
            built[i] = {CNetMessage::codeKey(kProtocolCodes[i].code), &kProtocolCodes[i]};
        std::sort(built.begin(), built.end());
        return built;
    }();
    return index;
}

const SProtocolCode* findByKey(uint64_t key)
{
    const CodeIndex& index = codeIndex();
    auto found = std::lower_bound(index.begin(), index.end(), key,
                                  [](const auto& entry, uint64_t wanted) { return entry.first < wanted; });
    return found != index.end() && found->first == key ? found->second : nullptr;
}
} // namespace

const SProtocolCode* findProtocolCode(const CNetMessage& message)
{
    return findByKey(message.getCodeKey());
}

const SProtocolCode* findProtocolCode(const std::string& code)
{
    // Only a code of the table's length can be one of its codes.
    return code.size() == CNetMessage::kCodeSize ? findByKey(CNetMessage::codeKey(code.c_str())) : nullptr;
}

size_t protocolCodeIndex(const SProtocolCode& entry)
{
    return size_t(&entry - kProtocolCodes);
}
