// Deterministic mutations for the seeded fuzz run: the same seed gives the same inputs on every machine.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

class CMutator
{
public:
    CMutator(uint32_t seed, std::vector<std::string> seeds);
    // A seed changed by one to four mutations (bit flips, chosen bytes, inserts, deletes, copies, splices
    // with another seed, truncation); never longer than kMaxSize.
    std::string next();

    static constexpr size_t kMaxSize = 1 << 20;

private:
    void mutate(std::string& input);
    size_t below(size_t n) { return n == 0 ? 0 : size_t(m_random() % n); }

    std::mt19937 m_random;
    std::vector<std::string> m_seeds;
};
