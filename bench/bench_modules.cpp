// Activating a generated module of 200,000 nodes against loading the same "db.xml" as a campaign's
// database (read, parse and build the nodes), in pairs measured back to back; the median of the pairs'
// ratios is the figure.
#include "base/Globals.h"
#include "base/Session.h"
#include "content/ModuleManager.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseXml.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "network/SessionManager.h"
#include "protocol/NetManager.h"

#include <benchmark/benchmark.h>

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
constexpr int kRecords = 2000;
constexpr int kValuesPerRecord = 99; // with the record itself: 100 nodes per record
constexpr int kPairs = 5;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string generatedDb()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n\t<list>\n";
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

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

void BM_ModuleActivateVsCampaignLoad(benchmark::State& state)
{
    const std::string oldDataDir = gDataDir;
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
            malloc_trim(0);
            auto start = std::chrono::steady_clock::now();
            CModuleManager::activateModule("generated", false);
            activations.push_back(secondsSince(start));
            CModuleManager::deactivateModule("generated");
            clearDatabase();
            malloc_trim(0);

            start = std::chrono::steady_clock::now();
            if (CDataFilePtr file = openCampaignDataFile("db.xml"))
            {
                CDataNodePtr root = parseXmlTextShallow(file->getText(), "db.xml");
                readNodeXml(root.get(), gCampaignRoot, nullptr, nullptr);
            }
            loads.push_back(secondsSince(start));
            clearDatabase();
            ratios.push_back(activations.back() / loads.back());
        }
    }
    state.counters["module_nodes"] = double(kRecords * (kValuesPerRecord + 1));
    state.counters["module_activate_vs_campaign_load_ratio"] = median(ratios);
    state.counters["activate_ms"] = median(activations) * 1000;
    state.counters["campaign_load_ms"] = median(loads) * 1000;

    CModuleManager::clearModuleDatabases();
    CModuleManager::reset(true);
    CSessionManager::setCampaignName("");
    CNetManager::setHasSession(false);
    gSession = CSession();
    gDataDir = oldDataDir;
    std::filesystem::remove_all(folder);
}
} // namespace

BENCHMARK(BM_ModuleActivateVsCampaignLoad)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
