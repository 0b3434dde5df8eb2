// Reading every entry of a 1000-entry archive through the archive layer, against `unzip -p` of the same
// archive to /dev/null, measured in one run.
#include "io/ArchiveFile.h"
#include "io/DataFileSet.h"

#include <benchmark/benchmark.h>
#include <minizip/zip.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

namespace
{
constexpr int kEntries = 1000;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ruleset-like content: text of a few to some tens of kilobytes that deflates as XML and scripts do.
std::string makeEntry(std::mt19937& rng)
{
    static const char* kWords[] = {"<windowclass", "name=",    "\"charsheet\"", "<sheetdata>",
                                   "</sheetdata>", "function", "onInit()",      "local",
                                   "DB.getValue(", "end\n",    "<anchored>",    "0,0,200,20",
                                   "\t",           "\n"};
    std::string text;
    // Sizes run from 2000 to 31999 bytes; the last word added may carry the text a little past its
    // target.
    size_t size = 2000 + rng() % 30000;
    while (text.size() < size)
    {
        text += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        text += std::to_string(rng() % 1000);
        text += ' ';
    }
    return text;
}

bool writeArchive(const std::string& path)
{
    zipFile zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, getArchiveFileFunctions());
    if (!zip)
        return false;
    // The fixed seed yields the same 1000 entries in each run, so that results can be compared
    // between runs.
    std::mt19937 rng(7);
    bool ok = true;
    for (int i = 0; i < kEntries && ok; ++i)
    {
        // Entries spread over 20 folders: entry 37 becomes folder17/entry37.xml.
        std::string name = "folder" + std::to_string(i % 20) + "/entry" + std::to_string(i) + ".xml";
        std::string bytes = makeEntry(rng);
        ok = writeArchiveEntry(zip, name, reinterpret_cast<const uint8_t*>(bytes.data()),
                               uint32_t(bytes.size()));
    }
    // Closing comes first in the expression so that the archive is closed even after an entry
    // failed; with ok in front, the short circuit would skip it.
    return closeArchiveForWriting(zip) && ok;
}

void BM_ArchiveReadVsUnzip(benchmark::State& state)
{
    if (system("command -v unzip >/dev/null 2>&1") != 0)
    {
        state.SkipWithError("unzip is not installed");
        return;
    }
    // /dev/shm is held in memory on Linux, which keeps disk speed out of both timings.
    std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string path = folder + "/qm-bench-archive-" + std::to_string(getpid()) + ".zip";
    if (!writeArchive(path))
    {
        // A failed write can leave a partial file behind.
        unlink(path.c_str());
        state.SkipWithError("cannot write the archive");
        return;
    }
    std::string command = "unzip -p '" + path + "' >/dev/null";
    double ours = 0, theirs = 0;
    size_t bytes = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        // A new set for each pass puts opening the archive inside the timed span, as it is for
        // unzip.
        CDataFileSet set("", path);
        for (CDataFile* file = set.current(); file; set.next(), file = set.current())
            bytes += file->getSize();
        ours += secondsSince(start);
        if (set.size() != size_t(kEntries))
            state.SkipWithError("entries missing");
        start = std::chrono::steady_clock::now();
        // The time includes starting a shell and the unzip process.
        if (system(command.c_str()) != 0)
            state.SkipWithError("unzip failed");
        theirs += secondsSince(start);
    }
    unlink(path.c_str());
    // Using the sum keeps the compiler from dropping the reads as work without a result.
    benchmark::DoNotOptimize(bytes);
    state.counters["archive_read_ms"] = 1000 * ours / double(state.iterations());
    state.counters["unzip_ms"] = 1000 * theirs / double(state.iterations());
    // Above 1 the archive layer is the faster: 40 ms against 60 ms for unzip gives 1.5.
    state.counters["archive_read_vs_unzip_ratio"] = theirs / ours;
}
} // namespace

BENCHMARK(BM_ArchiveReadVsUnzip)->Iterations(5)->Unit(benchmark::kMillisecond);
