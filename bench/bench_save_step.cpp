// The host's longest step while it saves the campaign ("/save" or the autosave) at a table of 5,000 records
// and 2,000 tokens on a map, two maps of 4096 x 4096 with a mask and a drawing each, and a module the
// campaign changed (2,000 records): the save takes what the files hold in the main loop (the texts, a copy
// of each layer) and a worker encodes and writes the files (sync included), while the loop goes on
// stepping. Figures: the longest step in milliseconds, against the goal of 50 ms (goal <= 1) and against the
// whole save made in one step as before (for reference), and where a save's time goes: taking the text,
// writing the bytes, syncing them to the disk. Every saved file is checked to be what a save in one step
// writes.
#include "base/Session.h"
#include "content/RulesetManager.h"
#include "content/TokenPrototype.h"
#include "database/CampaignDatabase.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "database/ModuleRoots.h"
#include "images/ImageValue.h"
#include "images/ImageView.h"
#include "platform/GlRecorder.h"
#include "protocol/NetManager.h"
#include "render/Bitmap.h"
#include "script/ScriptEngine.h"
#include "support/BenchMaps.h"
#include "support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 5000;
constexpr int kTokens = 2000;
constexpr double kGoalMs = 50;
constexpr int kSaves = 9;
constexpr int kLayerSide = 4096;
constexpr int kLayerMaps = 2;
constexpr int kModuleRecords = 2000;
const char* const kPlayers[] = {"Ann", "Bob", "Cy", "Dee"};

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The table as a session builds it: public records each with a name, numbers and notes, most owned by a
// player, and a map whose image holds the tokens.
void buildTable()
{
    CDataBaseNode* records = gCampaignRoot->createChild("records", kValueNone, kNotifyInternal);
    records->setPublic(true, EAccessFlags::NoSend | EAccessFlags::Silent);
    for (int i = 1; i <= kRecords; ++i)
    {
        CDataBaseNode* record = records->createChild("id-" + std::to_string(i), kValueNone, kNotifyInternal);
        auto text = [&](const char* name, const std::string& value)
        {
            static_cast<CStringValue*>(record->createChild(name, kValueString, kNotifyInternal)->getValue())
                ->setValue(value, true);
        };
        auto number = [&](const char* name, float value)
        {
            static_cast<CNumberValue*>(record->createChild(name, kValueNumber, kNotifyInternal)->getValue())
                ->setValue(value, false);
        };
        text("name", "Record " + std::to_string(i));
        text("notes", "Met at the ford <" + std::to_string(i) + "> & owes the miller two silver");
        number("hp", float(i % 40));
        number("level", float(i % 12));
        if (i % 5 != 0)
            record->addHolder(kPlayers[i % 4],
                              EAccessFlags::MakeOwner | EAccessFlags::NoSend | EAccessFlags::Silent);
    }
    CDataBaseNode* map =
        gCampaignRoot->findOrCreateNode("maps.map1.image", false, kValueImage, nullptr, kNotifyInternal);
    auto* image = static_cast<CImageValue*>(map->getValue());
    std::shared_ptr<CTokenPrototype> prototype = CTokenPrototype::findOrCreate("portrait_bench");
    for (int i = 0; i < kTokens; ++i)
        image->addToken(prototype, (i * 37) % 4000, (i * 53) % 4000, -1, false, true);
}

// Maps of kLayerSide square whose mask is revealed in bands and whose drawing holds lines, as an evening
// of play leaves them; their images stay loaded (a view holds them), as an open map's do.
void buildLayeredMaps(CUnseenImageView& view)
{
    const std::string picture = "images/layered.jpg";
    std::ofstream(gSession.getCampaignFolder() + picture, std::ios::binary)
        << makeMapJpeg(kLayerSide, kLayerSide);
    for (int map = 0; map < kLayerMaps; ++map)
    {
        CDataBaseNode* node = gCampaignRoot->findOrCreateNode("maps.layered" + std::to_string(map) + ".image",
                                                              false, kValueImage, nullptr, kNotifyInternal);
        auto* image = static_cast<CImageValue*>(node->getValue());
        SImageState state;
        state.baseName = picture;
        image->setState(state);
        image->addView(&view);
        image->createMaskLayer();
        image->createDrawingLayer();
        for (CBitmap* layer : {image->getMaskBitmap(), image->getDrawingBitmap()})
        {
            if (!layer || !layer->lock())
                continue;
            const bool mask = layer == image->getMaskBitmap();
            for (int y = 0; y < layer->getHeight(); ++y)
                for (int x = 0; x < layer->getWidth(); ++x)
                {
                    // The mask: bands revealed across the map; the drawing: a grid of lines.
                    const bool set = mask ? ((x / 300 + y / 200 + map) % 3 == 0)
                                          : ((x + map * 7) % 97 < 3 || (y * 3 + x) % 211 < 2);
                    if (set)
                        layer->setAlpha(x, y, uint8_t(mask ? 255 : 200));
                }
            layer->unlock();
        }
    }
}

// A module whose data the campaign changed: a change file of every record.
bool buildModuleChanges()
{
    CDataBaseNode* root = CModuleRoots::getModuleRootNode("benchmod", true, false);
    CDataBaseNode* items = root->createChild("items", kValueNone, kNotifyInternal);
    for (int i = 1; i <= kModuleRecords; ++i)
    {
        CDataBaseNode* record = items->createChild("id-" + std::to_string(i), kValueNone, kNotifyInternal);
        static_cast<CStringValue*>(record->createChild("name", kValueString, kNotifyInternal)->getValue())
            ->setValue("Item " + std::to_string(i), true);
        static_cast<CStringValue*>(record->createChild("text", kValueString, kNotifyInternal)->getValue())
            ->setValue("Weighs " + std::to_string(i % 9) + " pounds; sold at the <market> & fair", true);
        record->markModified();
    }
    return !root->isIntact();
}

// Every file of the campaign folder (but the ones the benchmark writes itself) and its bytes.
std::map<std::string, std::string> campaignFiles(const std::string& folder);

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> campaignFiles(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() != ".jpg")
            files[entry.path().string()] = readFile(entry.path().string());
    return files;
}

// Where the bytes of a save go: written to a new file of the folder, then synced.
void timeWriteAndSync(const std::string& folder, const std::string& text, double& writeMs, double& syncMs)
{
    const std::string path = folder + "bench-write.tmp";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    auto start = Clock::now();
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0)
            break;
        done += size_t(wrote);
    }
    writeMs = msSince(start);
    start = Clock::now();
    fsync(fd);
    syncMs = msSince(start);
    ::close(fd);
    unlink(path.c_str());
}

void BM_SaveLongestStep(benchmark::State& state)
{
    CBenchCampaignFolder campaign("qm_bench_save_step", std::make_unique<qmplat::CRecordingDevice>(), 1024,
                                  768);
    CNetManager::setHasSession(true);
    gRulesetManager.setCurrentVersion(3003);
    createScriptState();
    registerImageValue();
    buildTable();
    CUnseenImageView view;
    buildLayeredMaps(view);
    if (!buildModuleChanges())
    {
        state.SkipWithError("the module's data could not be changed");
        return;
    }
    const std::string folder = gSession.getCampaignFolder();

    std::vector<double> longest, firstSteps, steps, synchronous, serialise, write, sync;
    size_t bytes = 0;
    for (auto _ : state)
    {
        for (int save = 0; save < kSaves; ++save)
        {
            // As before: the whole save in one step.
            auto start = Clock::now();
            saveCampaignDatabase(false);
            synchronous.push_back(msSince(start));
            const std::map<std::string, std::string> written = campaignFiles(folder);

            start = Clock::now();
            const std::string text = databaseFileText(gCampaignRoot, false);
            serialise.push_back(msSince(start));
            bytes = text.size();
            double writeMs = 0, syncMs = 0;
            timeWriteAndSync(folder, text, writeMs, syncMs);
            write.push_back(writeMs);
            sync.push_back(syncMs);

            // Now: the step that asks for the save, then the loop's steps (a frame of 1 ms of other work
            // between them) until the save says it is done.
            bool done = false;
            int count = 0;
            start = Clock::now();
            saveCampaignDatabaseInBackground([&](bool) { done = true; });
            firstSteps.push_back(msSince(start));
            double worst = firstSteps.back();
            while (!done)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                start = Clock::now();
                stepCampaignSave();
                worst = std::max(worst, msSince(start));
                ++count;
            }
            longest.push_back(worst);
            steps.push_back(count);
            if (campaignFiles(folder) != written)
            {
                state.SkipWithError(
                    "the files written off the main loop are not those of a save in one step");
                break;
            }
        }
    }
    finishCampaignSave();
    state.counters["save_layer_files"] = double(kLayerMaps * 2);
    for (int map = 0; map < kLayerMaps; ++map)
        if (CDataBaseNode* node =
                gCampaignRoot->findNodeByPath("maps.layered" + std::to_string(map) + ".image", false))
            static_cast<CImageValue*>(node->getValue())->removeView(&view);
    CModuleRoots::clearModuleDatabases();
    clearDatabase();
    setValueFactory(kValueImage, nullptr);
    closeScriptState();
    CNetManager::setHasSession(false);
    if (longest.empty())
        return;
    // Each save's longest step; the median of the saves, so that a moment of load on a shared machine does
    // not decide the figure (the worst is reported beside it).
    const double worst = median(longest);
    state.counters["save_longest_step_ms"] = worst;
    state.counters["save_longest_step_worst_ms"] = *std::max_element(longest.begin(), longest.end());
    state.counters["save_first_step_ms"] = median(firstSteps);
    state.counters["save_longest_step_vs_50ms_goal_ratio"] = worst / kGoalMs;
    state.counters["save_longest_step_vs_save_in_one_step_ratio"] = worst / median(synchronous);
    state.counters["save_in_one_step_ms"] = median(synchronous);
    state.counters["save_take_text_ms"] = median(serialise);
    state.counters["save_write_bytes_ms"] = median(write);
    state.counters["save_sync_ms"] = median(sync);
    state.counters["save_steps_while_writing"] = median(steps);
    state.counters["save_megabytes"] = double(bytes) / 1e6;
}
BENCHMARK(BM_SaveLongestStep)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
