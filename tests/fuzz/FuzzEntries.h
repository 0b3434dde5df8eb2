// One fuzz entry point per reader of outside input: each takes any bytes, feeds them to the reader as a
// peer, a ruleset or a user's file would, and must neither crash nor touch memory it does not own. The
// seeded mutation test runs them in the normal suite; with clang they also become libFuzzer targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SFuzzEntry
{
    const char* name;
    // Once per process, before the first input.
    void (*setUp)();
    // True when the reader took the input as good: it succeeded and logged no warning or error. Seeds
    // must be taken; mutated inputs may be refused.
    bool (*run)(const uint8_t* data, size_t size);
    // Valid inputs the mutations start from.
    std::vector<std::string> (*seeds)();
    // Inputs of the seeded mutation run in the normal suite.
    int iterations;
};

const std::vector<SFuzzEntry>& fuzzEntries();
// Null for an unknown name.
const SFuzzEntry* findFuzzEntry(const std::string& name);
