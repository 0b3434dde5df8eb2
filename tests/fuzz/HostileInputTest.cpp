// Inputs that once broke a reader, run through the fuzz entry points as the fuzzers feed them: each is
// survived and refused. A change that lets one through again fails here before it lands.
#include "FuzzEntries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct SHostileInput
{
    const char* entry;
    const char* what;
    std::string input;
};

std::string repeat(const std::string& piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

std::vector<SHostileInput> hostileInputs()
{
    // Nesting that the nesting check once missed: 100,000 levels behind a quote right after '<'.
    const std::string hidden = "<'>" + repeat("<a>", 100000);
    return {
        {"xml_text", "nesting behind <'>", hidden},
        {"xml_text", "nesting behind <\"", "<\"" + repeat("<a>", 100000)},
        {"xml_text", "nesting behind a declaration's quoted '>'",
         "<?xml version='>'<x '>" + repeat("<a>", 100000)},
        {"xml_depth", "nesting behind <'>", hidden},
        {"settings_file", "a settings file with nesting behind <'>", "<settings>" + hidden},
        // A player who owns a character sends it as formatted text in six frames of 50 KB...
        {"peer_formatted_text", "hidden nesting in six frames", char(49 << 2 | 2) + hidden},
        // ...or cut as senders cut it, in 75 frames.
        {"peer_formatted_text", "hidden nesting in 4000-byte chunks", char(0) + hidden},
        // One 65 KB frame of nested text to a node the player may not write.
        {"peer_formatted_text", "65 KB of nesting to a node of another",
         char(63 << 2 | 2 | 1) + repeat("<b>", 21000)},
    };
}
} // namespace

TEST(HostileInput, EveryKnownBreakerIsSurvivedAndRefused)
{
    for (const SHostileInput& hostile : hostileInputs())
    {
        const SFuzzEntry* entry = findFuzzEntry(hostile.entry);
        ASSERT_TRUE(entry) << hostile.entry;
        entry->setUp();
        EXPECT_FALSE(entry->run(reinterpret_cast<const uint8_t*>(hostile.input.data()), hostile.input.size()))
            << hostile.entry << ": " << hostile.what;
    }
}
