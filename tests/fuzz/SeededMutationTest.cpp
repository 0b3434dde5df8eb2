// The seeded mutation run of every fuzz entry point: a fixed seed and a bounded number of inputs, so a
// fault it finds is found again on every machine. Under ./scripts/test --asan it also checks memory.
#include "FuzzEntries.h"
#include "Mutator.h"

#include <gtest/gtest.h>

#include <set>

void PrintTo(const SFuzzEntry& entry, std::ostream* out)
{
    *out << entry.name;
}

class SeededMutation : public testing::TestWithParam<SFuzzEntry>
{
};

TEST_P(SeededMutation, ReaderSurvivesMutatedInput)
{
    const SFuzzEntry& entry = GetParam();
    entry.setUp();
    std::vector<std::string> seeds = entry.seeds();
    ASSERT_FALSE(seeds.empty());
    for (const std::string& seed : seeds)
    {
        ASSERT_FALSE(seed.empty()) << "a seed of " << entry.name << " could not be made";
        // A seed the reader refuses would leave the mutations testing only its first checks.
        EXPECT_TRUE(entry.run(reinterpret_cast<const uint8_t*>(seed.data()), seed.size()))
            << "seed " << (&seed - seeds.data()) << " refused";
    }
    CMutator mutator(0x5eed0000u + uint32_t(std::hash<std::string>()(entry.name) & 0xffff), seeds);
    int taken = 0;
    for (int i = 0; i < entry.iterations; ++i)
    {
        std::string input = mutator.next();
        taken += entry.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    RecordProperty("inputs_taken", taken);
}

INSTANTIATE_TEST_SUITE_P(, SeededMutation, testing::ValuesIn(fuzzEntries()),
                         [](const testing::TestParamInfo<SFuzzEntry>& param)
                         { return std::string(param.param.name); });

// The same seed gives the same inputs: a failing input can be found again by its iteration number.
TEST(Mutator, IsDeterministic)
{
    CMutator first(7, {"<root a=\"1\">text</root>", "\x01\x02\x03"});
    CMutator second(7, {"<root a=\"1\">text</root>", "\x01\x02\x03"});
    std::set<std::string> distinct;
    for (int i = 0; i < 200; ++i)
    {
        std::string input = first.next();
        ASSERT_EQ(input, second.next()) << "iteration " << i;
        distinct.insert(input);
    }
    EXPECT_GT(distinct.size(), 100u);
}
