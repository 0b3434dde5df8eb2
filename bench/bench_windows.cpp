// Building a window from its class and laying it out again after a resize: both must cost time linear in
// the window's controls (200 controls against 20, goal at most 12 for the build and the re-anchoring).
#include "support/BenchText.h"

#include "base/Globals.h"
#include "io/DataNode.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowInstance.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace
{
// The benchmark input host, but marking the program's frame dirty, as a drawing core would see it.
class CDrawingBenchHost : public CBenchInputHost
{
public:
    using CBenchInputHost::CBenchInputHost;
    void invalidateAll() override { program()->invalidateAll(); }
};

class CPlainControl : public CWindowControl
{
public:
    using CWindowControl::CWindowControl;
    void draw(CGraphics& graphics, const RECT* clip) override { drawFrames(graphics, clip); }
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version)
    {
        auto* control = new CPlainControl(&window);
        if (!control->readName(element, node))
        {
            delete control;
            return nullptr;
        }
        control->parseCommonAttributes(element, version);
        return control;
    }
};

// A sheet of labelled rows: each row a label anchored below the previous one (relative) and a field
// anchored to the right of its label, with a tooltip and a small script.
void defineSheet(const std::string& name, int controls)
{
    std::string xml = "<windowclass name='" + name +
                      "'><placement><size width='400' height='600'/></placement><sizelimits><dynamic/>"
                      "</sizelimits><sheetdata>";
    for (int i = 0; i < controls / 2; ++i)
    {
        const std::string label = "label" + std::to_string(i);
        const std::string previous = i == 0 ? "" : "label" + std::to_string(i - 1);
        xml += "<genericcontrol name='" + label + "'><anchored width='100' height='20'>";
        xml += previous.empty()
                   ? "<top offset='5'/>"
                   : "<top parent='" + previous + "' anchor='bottom' relation='relative' offset='2'/>";
        xml += "<left offset='5'/></anchored><tooltip text='row'/></genericcontrol>";
        xml += "<genericcontrol name='field" + std::to_string(i) + "'><anchored><top parent='" + label +
               "'/><bottom parent='" + label + "'/><left parent='" + label +
               "' anchor='right' offset='5'/><right offset='-5'/></anchored>"
               "<script>function onClickDown() return true end</script></genericcontrol>";
    }
    xml += "</sheetdata></windowclass>";
    CWindowClass::parseDefinition(parseXmlText(xml.c_str(), "bench.xml"), 3003, "bench.xml");
}

struct STimes
{
    double build = 0;
    double relayout = 0;
};

STimes measure(const std::string& className, int rounds)
{
    using clock = std::chrono::steady_clock;
    STimes times;
    std::shared_ptr<CWindowClass> windowClass = findWindowClassShared(className);
    for (int round = 0; round < rounds; ++round)
    {
        const auto start = clock::now();
        auto window = std::make_unique<CWindowInstance>(windowClass);
        window->initialize(nullptr, false);
        const auto built = clock::now();
        for (int resize = 0; resize < 10; ++resize)
        {
            window->m_rect.right += (resize % 2) ? -37 : 37;
            window->m_rect.bottom += (resize % 2) ? -23 : 23;
            window->layoutControls(false);
        }
        const auto relaid = clock::now();
        window.reset();
        // The garbage the window left is collected outside the timed part, not charged to the next build.
        lua_gc(gScriptState, LUA_GCCOLLECT, 0);
        times.build += std::chrono::duration<double>(built - start).count();
        times.relayout += std::chrono::duration<double>(relaid - built).count();
    }
    return times;
}

void BM_WindowBuild(benchmark::State& state)
{
    createScriptState();
    CDrawingBenchHost host(inputHostSeam().get());
    inputHostSeam().install(&host);
    setControlCreator("genericcontrol", &CPlainControl::create);
    defineSheet("small", 20);
    defineSheet("large", 200);
    measure("large", 3); // warm-up
    for (auto _ : state)
    {
        // The fastest of several runs of each size: the machine is shared, and a slow run says nothing
        // about the cost of the code.
        STimes small{1e9, 1e9};
        STimes large{1e9, 1e9};
        for (int run = 0; run < 5; ++run)
        {
            const STimes s = measure("small", 100);
            const STimes l = measure("large", 10);
            small = {std::min(small.build, s.build), std::min(small.relayout, s.relayout)};
            large = {std::min(large.build, l.build), std::min(large.relayout, l.relayout)};
        }
        // Per window: the large runs build a tenth as many windows as the small ones.
        const double buildRatio = (large.build / 10) / (small.build / 100);
        const double relayoutRatio = (large.relayout / 10) / (small.relayout / 100);
        state.counters["window_build_ms_200_controls"] = large.build / 10 * 1000;
        state.counters["window_build_200_vs_20_controls_ratio"] = buildRatio;
        state.counters["window_relayout_200_vs_20_controls_ratio"] = relayoutRatio;
    }
    clearControlCreators();
    clearWindowClasses();
    inputHostSeam().install(host.program());
    closeScriptState();
}
} // namespace

BENCHMARK(BM_WindowBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
