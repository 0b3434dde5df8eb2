/*
 * Each call to next() copies one seed, passes it through one to four random edits and cuts the
 * result to kMaxSize. The seeds stay unchanged, so edits pile up within a call but not across
 * calls. An edit may leave the input empty, and a later one must cope with that.
 */
#include "Mutator.h"

#include <algorithm>

namespace
{
// Values that sit on the edges of counts and sizes.
const uint8_t kInterestingBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, 0x20, 0x3C, 0x3E, 0x2F};
const uint32_t kInterestingWords[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0x10000, 65526};
} // namespace

CMutator::CMutator(uint32_t seed, std::vector<std::string> seeds) : m_random(seed), m_seeds(std::move(seeds))
{
    // next() and the splice both pick a seed by index, so the list must hold at least one, even an
    // empty one.
    if (m_seeds.empty())
        m_seeds.push_back(std::string());
}

std::string CMutator::next()
{
    std::string input = m_seeds[below(m_seeds.size())];
    int count = 1 + int(below(4));
    for (int i = 0; i < count; ++i)
        mutate(input);
    if (input.size() > kMaxSize)
        input.resize(kMaxSize);
    return input;
}

void CMutator::mutate(std::string& input)
{
    switch (below(8))
    {
    case 0:
        if (!input.empty())
            input[below(input.size())] ^= char(1u << below(8));
        break;
    case 1:
        if (!input.empty())
            input[below(input.size())] = char(kInterestingBytes[below(sizeof(kInterestingBytes))]);
        break;
    case 2:
        if (input.size() >= 4)
        {
            // Written low byte first: 65526 (0xFFF6) becomes F6 FF 00 00. With 4 bytes of input,
            // the only offset is 0.
            uint32_t word = kInterestingWords[below(sizeof(kInterestingWords) / sizeof(uint32_t))];
            size_t at = below(input.size() - 3);
            for (int i = 0; i < 4; ++i)
                input[at + i] = char(word >> (8 * i));
        }
        break;
    case 3:
    {
        size_t at = below(input.size() + 1);
        std::string bytes;
        for (size_t n = 1 + below(16); n > 0; --n)
            bytes.push_back(char(m_random()));
        input.insert(at, bytes);
        break;
    }
    case 4:
        if (!input.empty())
        {
            size_t at = below(input.size());
            // The erased run stops at the end: from offset 7 of 10, at most 3 bytes go.
            input.erase(at, 1 + below(std::min<size_t>(input.size() - at, 64)));
        }
        break;
    case 5:
        if (!input.empty())
        {
            // A copy of a piece somewhere else: repeated structures, nesting, counts that lie.
            size_t from = below(input.size());
            size_t length = 1 + below(std::min<size_t>(input.size() - from, 256));
            // Taken out before the inserts, which shift the bytes it came from.
            std::string piece = input.substr(from, length);
            for (size_t n = 1 + below(3); n > 0; --n)
                input.insert(below(input.size() + 1), piece);
        }
        break;
    case 6:
    {
        const std::string& other = m_seeds[below(m_seeds.size())];
        size_t cut = below(input.size() + 1);
        // Either part may be empty, since both cuts can fall at the very end.
        input = input.substr(0, cut) + other.substr(below(other.size() + 1));
        break;
    }
    default:
        input.resize(below(input.size() + 1));
        break;
    }
}
