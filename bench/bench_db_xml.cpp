// Loading and saving a generated campaign database of about 50 MB (500,000 nodes): load against a bare
// TinyXML parse of the same text, save against writing the same bytes through the same atomic save, both
// measured in one run; the median of seven runs is reported.
#include "content/RulesetManager.h"
#include "database/CampaignDatabase.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "database/DataBaseXml.h"
#include "io/AtomicFile.h"
#include "io/DataNode.h"
#include "protocol/NetManager.h"

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr int kGroups = 10;
constexpr int kRecordsPerGroup = 500;
constexpr int kValuesPerRecord = 96; // with the record and its inventory: 100 nodes per record
// A save and a write of the same bytes swing with the machine's load; each repetition times this many
// pairs of them, back to back, and takes the median.
constexpr int kSavePairs = 7;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string scratchFolder()
{
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/";
}

// A campaign as a ruleset fills it: groups of records in categories with icons, shared with holders or
// with everybody, each record holding strings (some with bytes above 127 and markup characters) and
// numbers, and a nested inventory.
void buildDatabase()
{
    char name[32];
    for (int g = 0; g < kGroups; ++g)
    {
        std::snprintf(name, sizeof name, "group%02d", g);
        CDataBaseNode* group = gCampaignRoot->createChild(name, kValueNone, kNotifyInternal);
        if (g % 3 == 0)
            group->setPublic(true, EAccessFlags::NoSend | EAccessFlags::Silent);
        else
            group->addHolder("player" + std::to_string(g),
                             (g % 2 == 0 ? EAccessFlags::MakeOwner : EAccessFlags::None) |
                                 EAccessFlags::NoSend | EAccessFlags::Silent);
        for (int c = 0; c < 5; ++c)
            group->addChildCategory(SChildCategoryEntry{"Category " + std::to_string(c), c, c * 2},
                                    kNotifyInternal);
        for (int r = 0; r < kRecordsPerGroup; ++r)
        {
            std::snprintf(name, sizeof name, "id-%05d", r + 1);
            CDataBaseNode* record = group->createChildNode(
                name, kValueNone, "Category " + std::to_string(r % 5), 0, kNotifyInternal);
            for (int v = 0; v < kValuesPerRecord; ++v)
            {
                std::snprintf(name, sizeof name, "field%03d", v);
                if (v % 2 == 0)
                {
                    auto* value = static_cast<CStringValue*>(
                        record->createChildNode(name, kValueString, "", 0, kNotifyInternal)->getValue());
                    value->setValue("Caf\xe9 & tavern <" + std::to_string(r * 100 + v) +
                                        "> of the north road, by the old mill where the carts stop for the "
                                        "night and the river bends east",
                                    true);
                }
                else
                {
                    auto* value = static_cast<CNumberValue*>(
                        record->createChildNode(name, kValueNumber, "", 0, kNotifyInternal)->getValue());
                    value->setValue(float(r * 7 + v) / 8.0f, false);
                }
            }
            CDataBaseNode* inventory =
                record->createChildNode("inventory", kValueNone, "", 0, kNotifyInternal);
            for (int i = 0; i < 2; ++i)
            {
                std::snprintf(name, sizeof name, "item%d", i);
                auto* value = static_cast<CStringValue*>(
                    inventory->createChildNode(name, kValueString, "", 0, kNotifyInternal)->getValue());
                value->setValue("Longsword +1", true);
            }
        }
    }
}

// Hands the chunks that the previous step freed back to the allocator's free lists, so that no step pays
// for the clean-up after the one before it.
void settleHeap()
{
    malloc_trim(0);
}

long peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The scratch files: the saved database and the baseline's copy. They live from the first repetition to
// the end of the program, so that every repetition writes over files that exist, as a save does.
struct SScratchFiles
{
    std::string database = scratchFolder() + "qm-bench-db-" + std::to_string(getpid()) + ".xml";
    std::string baseline = scratchFolder() + "qm-bench-db-" + std::to_string(getpid()) + "-fwrite.xml";
    ~SScratchFiles()
    {
        unlink(database.c_str());
        unlink(baseline.c_str());
    }
};
SScratchFiles gScratchFiles;

// The generated campaign's text, made once for all repetitions.
const std::string& campaignText(const std::string& path)
{
    static std::string text;
    if (!text.empty())
        return text;
    buildDatabase();
    if (writeDatabaseFile(path, gCampaignRoot, false) == 0)
        if (FILE* file = fopen(path.c_str(), "rb"))
        {
            char buffer[1 << 16];
            size_t count;
            while ((count = fread(buffer, 1, sizeof buffer, file)) > 0)
                text.append(buffer, count);
            fclose(file);
        }
    clearDatabase();
    return text;
}

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

struct SSaveFigures
{
    double ratio = 0;
    double saveSeconds = 0;
    double writeSeconds = 0;
};

// The database saved, then the same bytes written as a save writes them (temporary file, sync, check,
// rename, folder sync) and nothing else: each pair sees the same moment of the machine, and the median of
// the pairs' ratios is the figure.
SSaveFigures timeSavePairs(const std::string& path, const std::string& baselinePath, const std::string& text)
{
    std::vector<double> ratios, saves, writes;
    for (int i = 0; i < kSavePairs; ++i)
    {
        settleHeap();
        auto start = std::chrono::steady_clock::now();
        writeDatabaseFile(path, gCampaignRoot, false);
        saves.push_back(secondsSince(start));
        settleHeap();
        start = std::chrono::steady_clock::now();
        writeFileAtomically(baselinePath, text.data(), text.size());
        writes.push_back(secondsSince(start));
        ratios.push_back(saves.back() / writes.back());
    }
    return {median(ratios), median(saves), median(writes)};
}

// Each repetition loads and parses once and times several pairs of save and write; the figures reported
// are the medians of the repetitions, so that a moment of load on a shared machine does not decide them.
void BM_DatabaseLoadAndSave(benchmark::State& state)
{
    gSession.setNetMode(kNetModeHost);
    CNetManager::setHasSession(true);
    gRulesetManager.setCurrentVersion(3003);
    const std::string& path = gScratchFiles.database;
    const std::string& baselinePath = gScratchFiles.baseline;
    const std::string& text = campaignText(path);
    if (text.empty())
    {
        state.SkipWithError("cannot write the generated database");
        return;
    }

    double load = 0, parse = 0, save = 0, write = 0, saveRatio = 0, loadParse = 0, loadBuild = 0;
    for (auto _ : state)
    {
        clearDatabase();
        settleHeap();
        auto start = std::chrono::steady_clock::now();
        {
            CDataNodePtr root = parseXmlTextShallow(text.c_str(), "db.xml");
            auto t1 = std::chrono::steady_clock::now();
            readNodeXml(root.get(), gCampaignRoot, nullptr, nullptr);
            auto t2 = std::chrono::steady_clock::now();
            loadParse += std::chrono::duration<double>(t1 - start).count();
            loadBuild += std::chrono::duration<double>(t2 - t1).count();
        }
        load += secondsSince(start);
        settleHeap();

        start = std::chrono::steady_clock::now();
        {
            TiXmlDocument document;
            document.Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
            benchmark::DoNotOptimize(document.RootElement());
        }
        parse += secondsSince(start);
        settleHeap();

        const SSaveFigures figures = timeSavePairs(path, baselinePath, text);
        save += figures.saveSeconds;
        write += figures.writeSeconds;
        saveRatio += figures.ratio;
    }
    state.counters["db_megabytes"] = double(text.size()) / 1e6;
    state.counters["db_load_time_vs_tinyxml_ratio"] = load / parse;
    state.counters["db_save_time_vs_fwrite_ratio"] = saveRatio / double(state.iterations());
    double n = double(state.iterations()) / 1000.0;
    state.counters["load_ms"] = load / n;
    state.counters["tinyxml_parse_ms"] = parse / n;
    state.counters["load_parse_ms"] = loadParse / n;
    state.counters["load_build_ms"] = loadBuild / n;
    state.counters["save_ms"] = save / n;
    state.counters["fwrite_ms"] = write / n;
    state.counters["peak_rss_megabytes"] = double(peakMegabytes());
    clearDatabase();
    gSession.setNetMode(kNetModeNone);
    CNetManager::setHasSession(false);
}
} // namespace

BENCHMARK(BM_DatabaseLoadAndSave)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
