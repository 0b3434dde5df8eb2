// The seeded mutation run of every fuzz entry point: a fixed seed and a bounded number of inputs, so a
// fault it finds is found again on every machine. Under ./scripts/test --asan it also checks memory.
#include "FuzzEntries.h"
#include "Mutator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

void PrintTo(const SFuzzEntry& entry, std::ostream* out)
{
    *out << entry.name;
}

class SeededMutation : public testing::TestWithParam<SFuzzEntry>
{
};

namespace
{
// The entry's corpus: inputs that once broke its reader (and libFuzzer's findings, added as they are
// found), one file each in tests/fuzz/corpus/<entry>/, in name order.
std::vector<std::string> corpusOf(const std::string& entry)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(
             std::string(QM_SOURCE_DIR) + "/tests/fuzz/corpus/" + entry, error))
        if (file.is_regular_file())
            files.push_back(file.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> inputs;
    for (const auto& file : files)
    {
        std::ifstream in(file, std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}
} // namespace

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
    // Every corpus input runs as it is (taken or refused, it must not crash), then the mutations start
    // from the seeds and the corpus alike.
    for (const std::string& input : corpusOf(entry.name))
    {
        entry.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        seeds.push_back(input);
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
