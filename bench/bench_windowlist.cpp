// A window list of 10,000 entries: filtering and sorting it by a text field against a copy_if and a
// std::stable_sort of the same texts (goal at most 3); and a frame of it scrolled to its middle against
// the same frame of a list of 100 entries (goal at most 2).
#include "support/BenchText.h"

#include "base/Globals.h"
#include "controls/WindowListControl.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "io/DataNode.h"
#include "platform/GlRecorder.h"
#include "render/DXCore.h"
#include "render/Graphics.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowInstance.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>

namespace
{
// An entry's one control: a filled rectangle, as a row's picture would be.
class CRowControl : public CWindowControl
{
public:
    using CWindowControl::CWindowControl;
    // The clip goes unused: the control issues its rectangle each time it is drawn, so leaving out
    // rows that are out of view is up to whoever calls it.
    void draw(CGraphics& graphics, const RECT*) override
    {
        RECT desktop;
        getControlRectOnDesktop(desktop);
        graphics.drawRectangle(desktop.left, desktop.top, desktop.right, desktop.bottom, 0xff808080, true);
    }
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version)
    {
        auto* control = new CRowControl(&window);
        // A control whose name can't be read is deleted here, so a null result leaves nothing for
        // the caller to free.
        if (!control->readName(element, node))
        {
            delete control;
            return nullptr;
        }
        control->parseCommonAttributes(element, version);
        return control;
    }
};

void defineClass(const std::string& xml)
{
    CWindowClass::parseDefinition(parseXmlText(xml.c_str(), "bench.xml"), 3003, "bench.xml");
}

// The record "sheet<size>" with "items" children holding a "name" text each, and a "search" text.
CDataBaseNode* makeRecord(int size)
{
    CDataBaseNode* record =
        gCampaignRoot->findOrCreateNode("sheet" + std::to_string(size), false, 0, nullptr, kNotifyDefault);
    CDataBaseNode* items = record->findOrCreateNode("items", true, 0, nullptr, kNotifyDefault);
    // The seed starts afresh for each record, so the texts are the same in every run, and the
    // 100-entry record holds the same names as the first 100 of the large one.
    uint32_t seed = 12345;
    for (int i = 0; i < size; ++i)
    {
        CDataBaseNode* item = items->createChild(items->makeUniqueChildName(), 0, 0);
        CDataBaseNode* name = item->createChild("name", kValueString, 0);
        std::string text;
        for (int c = 0; c < 12; ++c)
        {
            // Unsigned arithmetic wraps modulo 2^32, and the letter comes from the upper half
            // because the low bits of such a generator repeat quickly. The first step gives
            // 3554416254, whose upper half is 54236 = 26 * 2086, so the first letter is an a.
            seed = seed * 1103515245u + 12345u;
            const char letter = char('a' + (seed >> 16) % 26);
            // Letters 0, 4 and 8 become capitals, so the texts have mixed case and both the filter
            // and the sort have to fold it.
            text += c % 4 == 0 ? char(std::toupper(static_cast<unsigned char>(letter))) : letter;
        }
        static_cast<CStringValue*>(name->getValue())->setValue(text, false);
    }
    record->createChild("search", kValueString, 0);
    return record;
}

CWindowListControl* openList(std::unique_ptr<CWindowInstance>& window, CDataBaseNode* record)
{
    // The window is handed out through the reference because the caller must keep it alive while
    // using the returned list. The result is null when the window has no control "list" of that
    // type.
    window = std::make_unique<CWindowInstance>(findWindowClassShared("holder"));
    window->m_rect = RECT{0, 0, 300, 300};
    window->initialize(record, true);
    window->layoutControls(false);
    return dynamic_cast<CWindowListControl*>(window->findControl("list"));
}

// Only the value is folded, so upper must already be in capitals: "QU" is found in "Aqua", but
// "qu" would never match. The cast to unsigned char is needed because toupper is undefined for
// negative values.
bool containsFolded(const std::string& value, const std::string& upper)
{
    return std::search(value.begin(), value.end(), upper.begin(), upper.end(),
                       [](char v, char t)
                       { return char(std::toupper(static_cast<unsigned char>(v))) == t; }) != value.end();
}

// Folds only ASCII capitals, by setting bit 0x20 (A, 65, becomes a, 97), and compares other bytes
// as unsigned. Unfolded, "Zeta" would sort before "apple", since Z is 90; folded, z is 122 and it
// comes after.
bool lessFolded(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y)
                                        {
                                            const auto fx = static_cast<unsigned char>(x);
                                            const auto fy = static_cast<unsigned char>(y);
                                            return (fx >= 'A' && fx <= 'Z' ? fx | 0x20 : fx) <
                                                   (fy >= 'A' && fy <= 'Z' ? fy | 0x20 : fy);
                                        });
}

struct SFixture
{
    // Built from the host in place before the constructor body installs this one, so that the
    // destructor can put the earlier host back.
    CBenchInputHost host{inputHostSeam().get()};
    SFixture()
    {
        createScriptState();
        inputHostSeam().install(&host);
        gUiScale = 1.0f;
        gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 1024, 768);
        clearDatabase();
        setControlCreator("genericcontrol", &CRowControl::create);
        setControlCreator("windowlist", &CWindowListControl::create);
        defineClass(
            "<windowclass name='row'><sheetdata><genericcontrol name='body'><bounds>0,0,100,20</bounds>"
            "</genericcontrol></sheetdata></windowclass>");
        // Each child of the record's "items" becomes a "row" entry, sorted by its "name" and
        // filtered by the record's "search" text. The list is 200 high and a row's body 20, so
        // only about ten entries fit in view, whatever the record's size.
        defineClass(
            "<windowclass name='holder'><sheetdata><windowlist name='list'><bounds>0,0,200,200</bounds>"
            "<class>row</class><datasource>.items</datasource><sortby><field>name</field></sortby>"
            "<filteron field='name'/><filter><field>search</field></filter>"
            "<child><backcolor>ff202020</backcolor></child><child><backcolor>ff404040</backcolor></child>"
            "</windowlist></sheetdata></windowclass>");
    }
    ~SFixture()
    {
        clearControlCreators();
        clearWindowClasses();
        clearDatabase();
        gDXCore.releaseDevice();
        // The seam must let go of the host here, since the member is destroyed right after this
        // body and the pointer would dangle.
        inputHostSeam().install(host.program());
        closeScriptState();
    }
};

using Clock = std::chrono::steady_clock;
constexpr int kWmMouseWheel = 522;

void BM_WindowListSortFilter(benchmark::State& state)
{
    SFixture fixture;
    CDataBaseNode* record = makeRecord(10000);
    std::unique_ptr<CWindowInstance> window;
    CWindowListControl* list = openList(window, record);
    auto* search = static_cast<CStringValue*>(record->findChild("search")->getValue());
    const char* filters[] = {"A", "QU", "E", "X"};
    // The best of every run of every iteration: the machine is shared, and a slow run is other work.
    double ours = 1e9;
    double baseline = 1e9;
    for (auto _ : state)
    {
        // Eight runs use each of the four filters twice, and neighbouring runs differ, so the
        // search text changes before every timing.
        for (int run = 0; run < 8; ++run)
        {
            const std::string filter = filters[run % 4];
            search->setValue(filter, false);
            // The same texts in the list's present order, for the standard algorithms.
            std::vector<std::string> texts;
            texts.reserve(list->getEntryCount());
            for (CWindowInstance* entry : list->entryWindows())
                texts.push_back(
                    static_cast<CStringValue*>(entry->getBoundNode()->findChild("name")->getValue())
                        ->getValue());
            std::string upper = filter;
            for (char& c : upper)
                c = char(std::toupper(static_cast<unsigned char>(c)));

            auto start = Clock::now();
            // The search text was set before the clock started. The clock stops only after
            // processPendingUpdates, so work that the two requests leave pending is counted too.
            list->requestFilter();
            list->requestSort();
            list->processPendingUpdates();
            ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());

            start = Clock::now();
            // The baseline sorts pointers and moves no strings. They point into texts, which must
            // not change from here on.
            std::vector<const std::string*> shown;
            shown.reserve(texts.size());
            for (const std::string& text : texts)
                shown.push_back(&text);
            std::vector<const std::string*> kept;
            kept.reserve(texts.size());
            std::copy_if(shown.begin(), shown.end(), std::back_inserter(kept),
                         [&](const std::string* text) { return containsFolded(*text, upper); });
            // The sort runs over all the texts, not just the kept ones, so the baseline is one
            // full filter pass plus one full sort.
            std::stable_sort(shown.begin(), shown.end(),
                             [](const std::string* a, const std::string* b) { return lessFolded(*a, *b); });
            // Keeps the optimizer from dropping the filter and the sort, whose results nothing
            // else reads.
            benchmark::DoNotOptimize(kept.data());
            benchmark::DoNotOptimize(shown.data());
            baseline = std::min(baseline, std::chrono::duration<double>(Clock::now() - start).count());
        }
        state.counters["list_sort_filter_ms_10000"] = ours * 1000;
        // The counters are overwritten in each iteration with the best so far, so the last one
        // stands for all. With 0.012 s against 0.004 s they show 12 ms and a ratio of 3, just at
        // the goal.
        state.counters["list_sort_filter_vs_stl_ratio"] = ours / baseline;
    }
    // Closes the window while its record and the script state still exist; the fixture's
    // destructor takes those down next.
    window.reset();
}

struct SFrameCost
{
    double still = 0;
    double scrolling = 0;
};

// The mean times of a frame of a list of size entries scrolled to its middle: a drawing of the list's
// window, and a wheel step (up and down in turn) followed by a drawing.
SFrameCost frameSeconds(int size, int frames)
{
    SFrameCost cost;
    CDataBaseNode* record = makeRecord(size);
    std::unique_ptr<CWindowInstance> window;
    CWindowListControl* list = openList(window, record);
    if (!list)
        return cost;
    // Scrolling down makes the position negative: a content height of 2000 gives -1000.
    list->setScrollPosition(0, -list->getContentHeight() / 2);
    const UiPoint middle{100, 100};
    auto draw = [&]
    {
        // Marks everything dirty first, so that each frame is a full redraw and not a cheap repeat
        // of an unchanged one.
        gDXCore.invalidateAll();
        CGraphics* graphics = gDXCore.beginFrame();
        if (!graphics)
            return;
        const RECT clip = gDXCore.frameRect();
        window->draw(*graphics, &clip);
        gDXCore.endFrame();
        // The recording device would otherwise gather the calls of all frames. The cast holds
        // because SFixture attaches a device of this type.
        static_cast<qmplat::CRecordingDevice*>(gDevice)->clearLog();
    };
    // One untimed frame first, so that work done only on the first drawing stays out of the mean.
    draw();
    auto start = Clock::now();
    for (int frame = 0; frame < frames; ++frame)
        draw();
    cost.still = std::chrono::duration<double>(Clock::now() - start).count() / frames;
    start = Clock::now();
    for (int frame = 0; frame < frames; ++frame)
    {
        // Alternating the direction keeps the list around its middle, where a steady scroll would
        // run to an end and stop moving.
        list->onWheel(kWmMouseWheel, 0, frame % 2 == 0 ? -1 : 1, middle);
        draw();
    }
    cost.scrolling = std::chrono::duration<double>(Clock::now() - start).count() / frames;
    // The record goes after the window: a window whose record is deleted closes itself.
    window.reset();
    // makeRecord finds an existing record by name and adds to it, so without this removal the
    // second run of 100 would list 200 entries.
    gCampaignRoot->findChild("sheet" + std::to_string(size))->remove(ERemoveFlags::None, kNotifyDefault);
    return cost;
}

void BM_WindowListFrame(benchmark::State& state)
{
    SFixture fixture;
    SFrameCost small{1e9, 1e9};
    SFrameCost large{1e9, 1e9};
    for (auto _ : state)
    {
        for (int run = 0; run < 5; ++run)
        {
            const SFrameCost few = frameSeconds(100, 100);
            const SFrameCost many = frameSeconds(10000, 100);
            // The still and the scrolling minimum are taken separately and may come from different
            // runs.
            small = {std::min(small.still, few.still), std::min(small.scrolling, few.scrolling)};
            large = {std::min(large.still, many.still), std::min(large.scrolling, many.scrolling)};
        }
    }
    state.counters["list_frame_us_10000"] = large.still * 1e6;
    // 80 us against 50 us gives 1.6, within the goal of 2; a cost that grew with the entries would
    // come near 100.
    state.counters["list_frame_10000_vs_100_entries_ratio"] = large.still / small.still;
    // Without a goal: a wheel step still moves every entry window.
    state.counters["list_scroll_frame_10000_vs_100_entries"] = large.scrolling / small.scrolling;
}

} // namespace

// Three iterations of eight runs give 24 timings for each side. The results are the counters,
// since the benchmark's own time also includes the copying of the texts.
BENCHMARK(BM_WindowListSortFilter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WindowListFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
