// A campaign of 1,000,000 nodes: building it, looking nodes up by path, and changing values with and
// without observers. Goals against baselines measured in the same run: bytes per number node against 256,
// and a value change without observers or handlers against a std::map lookup of the node's name in a map
// of the same shape (one map of field names per record).
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseNodeObserver.h"
#include "database/DataBaseValue.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int kRecords = 1000;
constexpr int kFields = 999; // plus the record itself: 1000 nodes per record
// With 1000 records of 1 + 999 nodes this is 1,000,000. The "charsheet" list node above them is
// not counted.
constexpr int kNodes = kRecords * (kFields + 1);
constexpr int kSamples = 200000;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

size_t heapInUse()
{
    // Large blocks that malloc maps straight from the system are counted in hblkhd and not in
    // uordblks, so both are needed for the total.
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::string recordName(int record)
{
    // Records count from 0 but names from 1: record 0 becomes "id-00001" and record 999 becomes
    // "id-01000".
    char name[16];
    std::snprintf(name, sizeof(name), "id-%05d", record + 1);
    return name;
}

std::string fieldName(int field)
{
    char name[16];
    std::snprintf(name, sizeof(name), "f%03d", field);
    return name;
}

// Builds the campaign as a database file is read: no notifications.
CDataBaseNode* buildCampaign()
{
    CDataBaseNode* list = gCampaignRoot->createChildNode("charsheet", kValueNone, "", 0, kNotifyInternal);
    for (int r = 0; r < kRecords; ++r)
    {
        CDataBaseNode* record = list->createChildNode(recordName(r), kValueNone, "", 0, kNotifyInternal);
        for (int f = 0; f < kFields; ++f)
            record->createChildNode(fieldName(f), kValueNumber, "", 0, kNotifyInternal);
    }
    return list;
}

struct SSample
{
    int record;
    int field;
};

std::vector<SSample> makeSamples()
{
    // The fixed seed gives the same samples on every run, so runs can be compared. Draws are
    // independent, so the same field may turn up more than once.
    std::mt19937 rng(11);
    std::vector<SSample> samples(kSamples);
    for (SSample& s : samples)
        s = {int(rng() % kRecords), int(rng() % kFields)};
    return samples;
}

// Times the build with its own clock, since the loop's time also covers the first clear and the
// heap readings. Seconds add up over the iterations, while bytesPerNode keeps the last iteration's
// figure.
void BM_BuildCampaign(benchmark::State& state)
{
    double seconds = 0;
    double bytesPerNode = 0;
    for (auto _ : state)
    {
        clearDatabase();
        // Read after the clear and before the build, so that the difference holds what the build
        // allocated. The subtraction is unsigned and relies on the heap having grown.
        size_t before = heapInUse();
        auto start = std::chrono::steady_clock::now();
        buildCampaign();
        seconds += secondsSince(start);
        bytesPerNode = double(heapInUse() - before) / kNodes;
        state.PauseTiming();
        clearDatabase();
        state.ResumeTiming();
    }
    // Three builds taking 6 seconds in total would give 1,000,000 * 3 / 6 = 500,000 nodes per
    // second.
    state.counters["nodes_per_second"] = double(kNodes) * double(state.iterations()) / seconds;
    state.counters["bytes_per_node"] = bytesPerNode;
    // Goal: at most 256 bytes per number node without observers (ratio at most 1).
    state.counters["bytes_per_number_node_vs_256_ratio"] = bytesPerNode / 256.0;
}
BENCHMARK(BM_BuildCampaign)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LookupByPath(benchmark::State& state)
{
    clearDatabase();
    buildCampaign();
    std::vector<SSample> samples = makeSamples();
    // Paths such as "charsheet.id-00001.f000" are put together before the loop, so that the timing
    // covers the lookups and not the string work.
    std::vector<std::string> paths;
    paths.reserve(samples.size());
    for (const SSample& s : samples)
        paths.push_back("charsheet." + recordName(s.record) + "." + fieldName(s.field));
    // Adds up hits over all iterations. This also uses each lookup's result, and a single miss
    // makes the total differ from paths times iterations and fails the benchmark.
    size_t found = 0;
    for (auto _ : state)
        for (const std::string& path : paths)
            found += gCampaignRoot->findNodeByPath(path, false) != nullptr;
    if (found != paths.size() * state.iterations())
        state.SkipWithError("a path was not found");
    state.counters["lookups_per_second"] =
        benchmark::Counter(double(paths.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    clearDatabase();
}
BENCHMARK(BM_LookupByPath)->Unit(benchmark::kMillisecond);

class CCountingObserver : public IDataBaseNodeObserver
{
public:
    void nodeUpdated(CDataBaseNode*) override { ++updates; }
    void childUpdated(int) override { ++updates; }
    size_t updates = 0;
};

// The value change as scripts and controls make it: the setter, then one notification.
inline void changeValue(CNumberValue* value, float number)
{
    // When the setter returns false, no notification is sent.
    if (value->setValue(number, true))
        value->notifyChanged(0, kNotifyDefault);
}

// Times two loops over the same samples in each iteration, value changes and then map lookups, so
// both sides of the ratio come from the same run and have equal counts.
void BM_ValueChange(benchmark::State& state)
{
    clearDatabase();
    CDataBaseNode* list = buildCampaign();
    std::vector<SSample> samples = makeSamples();
    std::vector<CNumberValue*> values;
    std::vector<std::map<std::string, float*>> maps(kRecords);
    std::vector<std::string> names;
    // One flat array, record after record: record 2, field 5 is at 2 * 999 + 5 = 2003. It has its
    // full size before the maps take pointers into it, because growing it later could move the
    // elements.
    std::vector<float> plain(size_t(kRecords) * kFields);
    for (int r = 0; r < kRecords; ++r)
        for (int f = 0; f < kFields; ++f)
            maps[r][fieldName(f)] = &plain[size_t(r) * kFields + f];
    for (const SSample& s : samples)
    {
        // Nodes are resolved here so that the timed loop holds only the change. The cast relies on
        // buildCampaign creating the fields as kValueNumber, and the unchecked findChild calls
        // rely on it using the same name functions.
        values.push_back(static_cast<CNumberValue*>(
            list->findChild(recordName(s.record))->findChild(fieldName(s.field))->getValue()));
        names.push_back(fieldName(s.field));
    }

    double changeSeconds = 0, lookupSeconds = 0;
    float number = 0;
    for (auto _ : state)
    {
        // A new number for each iteration, so that a value does not simply receive what the
        // previous pass gave it.
        number += 1;
        auto start = std::chrono::steady_clock::now();
        for (CNumberValue* value : values)
            changeValue(value, number);
        changeSeconds += secondsSince(start);

        start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < samples.size(); ++i)
        {
            auto it = maps[samples[i].record].find(names[i]);
            // Keeps the compiler from dropping a lookup whose result is not used.
            benchmark::DoNotOptimize(it);
        }
        lookupSeconds += secondsSince(start);
    }
    double changes = double(values.size()) * double(state.iterations());
    // The count of changes serves for the lookups too, since values and names each hold one entry
    // per sample.
    state.counters["changes_per_second"] = changes / changeSeconds;
    state.counters["map_lookups_per_second"] = changes / lookupSeconds;
    // Goal: a value change without observers or handlers costs at most 10 map lookups of its name.
    state.counters["value_change_vs_map_lookup_ratio"] = changeSeconds / lookupSeconds;
    clearDatabase();
}
BENCHMARK(BM_ValueChange)->Unit(benchmark::kMillisecond);

void BM_ValueChangeWithObservers(benchmark::State& state)
{
    clearDatabase();
    CDataBaseNode* list = buildCampaign();
    std::vector<SSample> samples = makeSamples();
    std::vector<CNumberValue*> values;
    // The nodes are given this local object's address, so it has to outlive their use of it; the
    // clear at the end runs while it still exists.
    CCountingObserver observer;
    for (const SSample& s : samples)
    {
        CDataBaseNode* record = list->findChild(recordName(s.record));
        CDataBaseNode* field = record->findChild(fieldName(s.field));
        // Runs once per sample, so a record drawn several times is passed the same observer each
        // time; 200,000 samples over 1000 records make about 200 calls per record.
        record->addObserver(&observer);
        field->addObserver(&observer);
        values.push_back(static_cast<CNumberValue*>(field->getValue()));
    }
    list->addObserver(&observer);
    float number = 0;
    for (auto _ : state)
    {
        number += 1;
        for (CNumberValue* value : values)
            changeValue(value, number);
    }
    state.counters["changes_per_second"] =
        benchmark::Counter(double(values.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    // A plain total over all iterations, not a rate, so it grows with the number of iterations the
    // library chooses.
    state.counters["observer_calls"] = double(observer.updates);
    clearDatabase(); // the observer goes with the nodes
}
BENCHMARK(BM_ValueChangeWithObservers)->Unit(benchmark::kMillisecond);
} // namespace
