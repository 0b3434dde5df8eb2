// Activating a generated module of 200,000 nodes against loading the same "db.xml" as a campaign's
// database (read, parse and build the nodes), in pairs measured back to back; the median of the pairs'
// ratios is the figure. And a module's unload beside a large table (5,000 records and a map of 2,000
// tokens, each with its script object) against the same module's load: the unload is one step of the
// host's, and the garbage it leaves in the script state is swept over the idle passes that follow, whose
// longest step is reported beside it.
#include "base/Globals.h"
#include "base/Session.h"
#include "content/AssetManager.h"
#include "content/ModuleManager.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "database/DataBaseXml.h"
#include "database/ModuleRoots.h"
#include "images/ImageValue.h"
#include "images/TokenContainer.h"
#include "images/TokenInstance.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "network/SessionManager.h"
#include "protocol/NetManager.h"
#include "script/ScriptEngine.h"
#include "script/ScriptGarbage.h"
#include "support/BenchPictures.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// 2,000 records of 99 values plus the record node itself make the 200,000 nodes reported as
// module_nodes; the enclosing list node is not counted.
constexpr int kRecords = 2000;
constexpr int kValuesPerRecord = 99; // with the record itself: 100 nodes per record
constexpr int kPairs = 5;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns the same text on each call, so runs can be compared. Even fields are strings and odd
// ones numbers: record 3 has "Entry 304 ..." in field004 and the number 8 in field005. The
// ampersand is written as an entity because a bare one would not be well-formed XML.
std::string generatedDb()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n\t<list>\n";
    // Each line must fit in here with its terminator: snprintf cuts a longer one short, which
    // would drop its closing tag and break the XML.
    char line[256];
    for (int r = 0; r < kRecords; ++r)
    {
        std::snprintf(line, sizeof line, "\t\t<id-%05d>\n", r + 1);
        text += line;
        for (int v = 0; v < kValuesPerRecord; ++v)
        {
            if (v % 2 == 0)
                std::snprintf(
                    line, sizeof line,
                    "\t\t\t<field%03d type=\"string\">Entry %d of the old road &amp; the mill</field%03d>\n",
                    v, r * 100 + v, v);
            else
                std::snprintf(line, sizeof line, "\t\t\t<field%03d type=\"number\">%d</field%03d>\n", v,
                              r + v, v);
            text += line;
        }
        std::snprintf(line, sizeof line, "\t\t</id-%05d>\n", r + 1);
        text += line;
    }
    return text + "\t</list>\n</root>\n";
}

// Takes a copy because nth_element reorders the values, and the callers' vectors must keep their
// order. Needs at least one value. Five values give the third smallest; an even count gives the
// upper of the two middle ones, not their mean.
double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Works on global state (data folder, session, campaign name), so it sets all of that up for a
// throwaway folder and puts it back at the end; each repetition runs the whole function again in
// the same process.
void BM_ModuleActivateVsCampaignLoad(benchmark::State& state)
{
    const std::string oldDataDir = gDataDir;
    // /dev/shm is held in memory on Linux, which keeps disk speed out of the timings; /tmp is the
    // fallback. The process id keeps two simultaneous runs apart. The closing slash matters, since
    // file names are appended directly.
    const std::string folder = (access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/") +
                               std::string("qm-bench-mod-") + std::to_string(getpid()) + "/";
    gDataDir = folder;
    gSession.setNetMode(kNetModeHost);
    gSession.setRulesetName("Bench");
    CNetManager::setHasSession(true);
    CSessionManager::setCampaignName("Camp");
    const std::string db = generatedDb();
    std::filesystem::create_directories(folder + "modules/generated");
    std::filesystem::create_directories(gSession.getCampaignFolder());
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before discoverModules looks for it. The same holds for the two databases below.
    std::ofstream(folder + "modules/generated/definition.xml")
        << "<root><name>generated</name><ruleset>Any</ruleset></root>";
    std::ofstream(folder + "modules/generated/db.xml") << db;
    std::ofstream(gSession.getCampaignFolder() + "db.xml") << db;
    CModuleManager::discoverModules();

    std::vector<double> ratios, activations, loads;
    for (auto _ : state)
    {
        for (int i = 0; i < kPairs; ++i)
        {
            // Hands freed heap memory back to the system before the clock starts, here and again
            // before the load, so that neither side gains from pages the other has just released.
            malloc_trim(0);
            auto start = std::chrono::steady_clock::now();
            CModuleManager::activateModule("generated", false);
            activations.push_back(secondsSince(start));
            // The clean-up between the two halves lies outside both timed spans; the campaign load
            // then starts with the module deactivated and an empty database.
            CModuleManager::deactivateModule("generated");
            clearDatabase();
            malloc_trim(0);

            start = std::chrono::steady_clock::now();
            if (CDataFilePtr file = openCampaignDataFile("db.xml"))
            {
                // The parsed tree and the file go out of scope at the end of this block, before
                // the clock is read, so releasing them counts towards the load time.
                CDataNodePtr root = parseXmlTextShallow(file->getText(), "db.xml");
                readNodeXml(root.get(), gCampaignRoot, nullptr, nullptr);
            }
            loads.push_back(secondsSince(start));
            clearDatabase();
            // Above 1 the activation is the slower side: 30 ms against a load of 20 ms gives 1.5.
            ratios.push_back(activations.back() / loads.back());
        }
    }
    state.counters["module_nodes"] = double(kRecords * (kValuesPerRecord + 1));
    // The median of the ratios need not equal activate_ms divided by campaign_load_ms, since those
    // two medians may come from different pairs.
    state.counters["module_activate_vs_campaign_load_ratio"] = median(ratios);
    state.counters["activate_ms"] = median(activations) * 1000;
    state.counters["campaign_load_ms"] = median(loads) * 1000;

    // The modules go first, while the session and data folder they were set up under are still in
    // place; the globals follow and the files go last.
    CModuleManager::clearModuleDatabases();
    CModuleManager::reset(true);
    CSessionManager::setCampaignName("");
    CNetManager::setHasSession(false);
    gSession = CSession();
    gDataDir = oldDataDir;
    std::filesystem::remove_all(folder);
}
// With 10 fields each, these records make 55,000 nodes, against 10,500 in the module that is
// loaded and unloaded beside them (500 records of 20 fields).
constexpr int kTableRecords = 5000;
constexpr int kTableFieldsPerRecord = 10;
constexpr int kTableTokens = 2000;
constexpr int kUnloadModuleRecords = 500;
constexpr int kUnloadModuleFields = 20;
constexpr int kUnloadPairs = 5;
// Passed to each sweep call below; longest_sweep_step_ms can be read against it.
constexpr uint32_t kSweepStepMs = 2;

// A campaign's records ("npc.id-NNNNN" with their fields) and one map holding the tokens.
std::string tableDb()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n\t<npc>\n";
    char line[256];
    for (int r = 0; r < kTableRecords; ++r)
    {
        std::snprintf(line, sizeof line, "\t\t<id-%05d>\n", r + 1);
        text += line;
        for (int v = 0; v < kTableFieldsPerRecord; ++v)
        {
            std::snprintf(line, sizeof line, "\t\t\t<field%02d type=\"string\">Field %d of %d</field%02d>\n",
                          v, v, r, v);
            text += line;
        }
        std::snprintf(line, sizeof line, "\t\t</id-%05d>\n", r + 1);
        text += line;
    }
    text += "\t</npc>\n\t<map>\n\t\t<image type=\"image\">\n\t\t\t<tokens>\n";
    for (int t = 0; t < kTableTokens; ++t)
    {
        // Lays the tokens out 40 apart in a grid of 50 columns and 40 rows, with 50 pictures
        // shared between them. For t = 123 that is column 23, row 2: x 920, y 80, picture t23.png
        // and id 124.
        std::snprintf(
            line, sizeof line,
            "\t\t\t\t<token><prototype>tokens/shared/t%02d.png</prototype><id>%d</id><x>%d</x><y>%d</y>"
            "<name>Token %d</name></token>\n",
            t % 50, t + 1, (t % 50) * 40, (t / 50) * 40, t + 1);
        text += line;
    }
    return text + "\t\t\t</tokens>\n\t\t</image>\n\t</map>\n</root>\n";
}

std::string unloadModuleDb()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n\t<list>\n";
    char line[256];
    for (int r = 0; r < kUnloadModuleRecords; ++r)
    {
        std::snprintf(line, sizeof line, "\t\t<id-%05d>\n", r + 1);
        text += line;
        for (int v = 0; v < kUnloadModuleFields; ++v)
        {
            std::snprintf(line, sizeof line, "\t\t\t<field%02d type=\"number\">%d</field%02d>\n", v, r + v,
                          v);
            text += line;
        }
        std::snprintf(line, sizeof line, "\t\t</id-%05d>\n", r + 1);
        text += line;
    }
    return text + "\t</list>\n</root>\n";
}

// Every node below the node gets its script object, as a ruleset's lists and sheets give them.
void faceAll(CDataBaseNode* node)
{
    for (CDataBaseNode* child : node->children())
    {
        child->pushScriptObject();
        // The push leaves the object on the Lua stack. Popping it at once keeps the stack level
        // through the recursion; otherwise it would grow by one entry per node.
        lua_pop(gScriptState, 1);
        faceAll(child);
    }
}

// Builds the large table once, outside the timing, and keeps it through all pairs. Each pair then
// loads the small module, unloads it and runs the sweep to its end before the next pair starts.
void BM_ModuleUnloadVsLoadBesideALargeTable(benchmark::State& state)
{
    const std::string oldDataDir = gDataDir;
    const std::string folder = (access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/") +
                               std::string("qm-bench-unload-") + std::to_string(getpid()) + "/";
    gDataDir = folder;
    gSession.setNetMode(kNetModeHost);
    gSession.setRulesetName("Bench");
    CNetManager::setHasSession(true);
    CSessionManager::setCampaignName("Camp");
    std::filesystem::create_directories(folder + "modules/small");
    std::filesystem::create_directories(gSession.getCampaignFolder());
    std::ofstream(folder + "modules/small/definition.xml")
        << "<root><name>small</name><ruleset>Any</ruleset></root>";
    std::ofstream(folder + "modules/small/db.xml") << unloadModuleDb();
    std::filesystem::create_directories(folder + "tokens/shared");
    // The names t00.png to t49.png must match the prototypes written by tableDb. The last argument
    // reaches 245 at most, so it fits in a byte.
    for (int t = 0; t < 50; ++t)
    {
        char name[32];
        std::snprintf(name, sizeof name, "t%02d.png", t);
        std::ofstream(folder + "tokens/shared/" + name, std::ios::binary)
            << makeFlatPicture(FIF_PNG, 32, 32, 32, uint8_t(t * 5));
    }
    CModuleManager::discoverModules();
    createScriptState();
    // Has to precede reading the table, whose map holds a node of type image. The teardown clears
    // the factory of that value type again.
    registerImageValue();
    {
        // The text is declared before the tree and so outlives it. Both are gone at the end of the
        // block, before any timing starts.
        const std::string table = tableDb();
        CDataNodePtr root = parseXmlTextShallow(table.c_str(), "db.xml");
        readNodeXml(root.get(), gCampaignRoot, nullptr, nullptr);
    }
    faceAll(gCampaignRoot);
    // Counted rather than taken from the constant, so the reported table_tokens shows how many
    // tokens the map really held; it stays 0 if no container is found at that path.
    int tokens = 0;
    if (CTokenContainer* map = CTokenContainer::findByPath("map.image"))
        for (CTokenInstance* token : map->getTokens())
        {
            token->pushScriptObject();
            lua_pop(gScriptState, 1);
            ++tokens;
        }

    std::vector<double> ratios, loads, unloads, longestSteps;
    for (auto _ : state)
    {
        for (int i = 0; i < kUnloadPairs; ++i)
        {
            auto start = std::chrono::steady_clock::now();
            CModuleManager::activateModule("small", false);
            // Making the script objects belongs to the load time, because the unload has to deal
            // with nodes that carry them.
            if (CDataBaseNode* moduleRoot = CModuleRoots::getModuleRootNode("small", false, false))
                faceAll(moduleRoot);
            loads.push_back(secondsSince(start));

            start = std::chrono::steady_clock::now();
            CModuleManager::deactivateModule("small");
            unloads.push_back(secondsSince(start));
            ratios.push_back(unloads.back() / loads.back());

            // The idle passes after it, each with its share of the sweep.
            double longest = 0;
            // The bound only keeps the loop finite; normally a false return from the sweep ends
            // it. That last call is not timed into the longest step, which stays 0 if the very
            // first call returns false.
            for (int pass = 0; pass < 100000; ++pass)
            {
                start = std::chrono::steady_clock::now();
                if (!stepScriptGarbageSweep(kSweepStepMs))
                    break;
                longest = std::max(longest, secondsSince(start));
            }
            longestSteps.push_back(longest);
        }
    }
    state.counters["table_records"] = kTableRecords;
    state.counters["table_tokens"] = tokens;
    state.counters["module_unload_vs_load_ratio"] = median(ratios);
    state.counters["load_ms"] = median(loads) * 1000;
    state.counters["unload_ms"] = median(unloads) * 1000;
    state.counters["longest_sweep_step_ms"] = median(longestSteps) * 1000;

    // The nodes and tokens were given script objects, so the databases and token prototypes are
    // cleared while the script state is still open, and the state is closed after them.
    CModuleManager::clearModuleDatabases();
    CModuleManager::reset(true);
    clearDatabase();
    gAssetManager.clearTokenPrototypes();
    setValueFactory(kValueImage, nullptr);
    closeScriptState();
    CSessionManager::setCampaignName("");
    CNetManager::setHasSession(false);
    gSession = CSession();
    gDataDir = oldDataDir;
    std::filesystem::remove_all(folder);
}
} // namespace

// One iteration is enough, as the function runs its own five pairs. The three repetitions redo the
// whole setup, and only their aggregates are printed.
BENCHMARK(BM_ModuleUnloadVsLoadBesideALargeTable)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The library's own time covers the whole loop, clean-up between the halves included; the
// comparison is in the counters.
BENCHMARK(BM_ModuleActivateVsCampaignLoad)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
