// SHA-1 throughput against the system's sha1sum over the same 256 MB of data, measured in one run.
#include "base/Sha1.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Pseudo-random bytes are hashed from a buffer in this process and by sha1sum from a file, and
// each side's time is summed over the iterations. The sha1sum side runs through system(), so its
// time includes starting a shell and the program.
constexpr size_t kBufferSize = 256u << 20;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Sha1VsSha1sum(benchmark::State& state)
{
    if (system("command -v sha1sum >/dev/null 2>&1") != 0)
    {
        state.SkipWithError("sha1sum is not installed");
        return;
    }
    std::vector<uint8_t> buffer(kBufferSize);
    // A fixed seed gives the same bytes on every run.
    std::mt19937_64 rng(42);
    // Each 64-bit number fills eight bytes, lowest first; the buffer size is a multiple of 8, so i
    // + k stays in range.
    for (size_t i = 0; i < kBufferSize; i += 8)
    {
        uint64_t v = rng();
        for (int k = 0; k < 8; ++k)
            buffer[i + k] = uint8_t(v >> (8 * k));
    }
    // The baseline reads the same bytes from a file kept in memory (tmpfs where there is one).
    std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string path = folder + "/qm-bench-sha1-" + std::to_string(getpid());
    FILE* file = fopen(path.c_str(), "wb");
    if (!file || fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size())
    {
        if (file)
            fclose(file);
        state.SkipWithError("cannot write the baseline file");
        return;
    }
    fclose(file);
    std::string command = "sha1sum '" + path + "' >/dev/null";
    if (system(command.c_str()) != 0) // warm the page cache
    {
        unlink(path.c_str());
        state.SkipWithError("sha1sum failed");
        return;
    }

    double ours = 0, theirs = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        uint8_t digest[20];
        computeSha1(buffer.data(), buffer.size(), digest);
        // Keeps the compiler from dropping a hash whose result is otherwise unused.
        benchmark::DoNotOptimize(digest);
        ours += secondsSince(start);
        start = std::chrono::steady_clock::now();
        if (system(command.c_str()) != 0)
            state.SkipWithError("sha1sum failed");
        theirs += secondsSince(start);
    }
    unlink(path.c_str());
    // Decimal megabytes over all iterations, to match the summed times: 268,435,456 bytes three
    // times is about 805 MB.
    double megabytes = double(kBufferSize) * double(state.iterations()) / 1e6;
    state.counters["sha1_mb_per_s"] = megabytes / ours;
    state.counters["sha1sum_mb_per_s"] = megabytes / theirs;
    // Both sides hash equal amounts, so the throughput ratio is the inverse time ratio: 1.2 s
    // against 0.8 s gives 1.5, and above 1 computeSha1 is faster.
    state.counters["sha1_throughput_vs_sha1sum_ratio"] = theirs / ours;
}
} // namespace

BENCHMARK(BM_Sha1VsSha1sum)->Iterations(3)->Unit(benchmark::kMillisecond);
