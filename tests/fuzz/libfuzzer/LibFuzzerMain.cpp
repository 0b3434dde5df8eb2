// The libFuzzer face of one entry point: built once per entry with QM_FUZZ_TARGET naming it, when the
// build uses clang with QM_FUZZ=ON. Run it as "fuzz_<name> corpus/ tests/fuzz/corpus/<name>"; with
// QM_FUZZ_SEEDS naming a folder the entry's seeds are first written there, to start a corpus from. An
// input it finds is added to tests/fuzz/corpus/<name>/ once mended, so that the suite runs it every time.
#include "../FuzzEntries.h"
#include "app/InstallServices.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{
const SFuzzEntry& entry()
{
    static const SFuzzEntry* found = findFuzzEntry(QM_FUZZ_TARGET);
    if (found == nullptr)
    {
        std::fprintf(stderr, "no fuzz entry named %s\n", QM_FUZZ_TARGET);
        std::abort();
    }
    return *found;
}
} // namespace

// The flag-set headers specialise kIsFlagSet without "inline", so clang gives every unit that includes them
// a definition of its own: identical constants, which the sanitizer would otherwise stop on at start-up.
extern "C" const char* __asan_default_options()
{
    return "detect_odr_violation=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installServices();
    entry().setUp();
    if (const char* folder = std::getenv("QM_FUZZ_SEEDS"))
    {
        std::vector<std::string> seeds = entry().seeds();
        for (size_t i = 0; i < seeds.size(); ++i)
            std::ofstream(std::string(folder) + "/seed" + std::to_string(i), std::ios::binary) << seeds[i];
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    entry().run(data, size);
    return 0;
}
