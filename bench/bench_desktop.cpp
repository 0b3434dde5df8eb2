// The desktop's window pass with 50 open windows against 5: each window fills its back colour and holds
// six controls with back colours of their own, drawn on the recording backend into a 1024 x 768 frame.
// The frame time may grow with the windows, at most tenfold; the draw calls must stay nearly flat, since
// the batch joins what consecutive windows draw.
#include "base/Globals.h"
#include "io/DataNode.h"
#include "platform/GlRecorder.h"
#include "render/DXCore.h"
#include "render/Graphics.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowInstance.h"
#include "windows/WindowStack.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
class CBenchControl : public CWindowControl
{
public:
    explicit CBenchControl(CWindowInstance* window) : CWindowControl(window) {}
    void draw(CGraphics& graphics, const RECT* clip) override
    {
        drawFrames(graphics, clip);
        RECT area;
        getControlRectOnDesktop(area);
        graphics.drawRectangle(area.left, area.top, area.right, area.bottom, getBackColor(), true);
    }
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version)
    {
        auto* control = new CBenchControl(&window);
        if (!control->readName(element, node))
        {
            delete control;
            return nullptr;
        }
        control->parseCommonAttributes(element, version);
        return control;
    }
};

const char* kClass = "<windowclass name='bench'><placement><size width='240' height='180'/></placement>"
                     "<backcolor>#ff203040</backcolor><sheetdata>"
                     "<genericcontrol name='a'><bounds>10,10,100,20</bounds></genericcontrol>"
                     "<genericcontrol name='b'><bounds>10,40,100,20</bounds></genericcontrol>"
                     "<genericcontrol name='c'><bounds>10,70,100,20</bounds></genericcontrol>"
                     "<genericcontrol name='d'><bounds>120,10,100,20</bounds></genericcontrol>"
                     "<genericcontrol name='e'><bounds>120,40,100,20</bounds></genericcontrol>"
                     "<genericcontrol name='f'><bounds>120,70,100,20</bounds></genericcontrol>"
                     "</sheetdata></windowclass>";

struct SFrameCost
{
    double seconds = 0;
    double drawCalls = 0;
};

// Opens count windows spread over the desktop and draws whole frames of them for a fixed number of
// passes.
SFrameCost measure(int count, int passes)
{
    for (int i = 0; i < count; ++i)
    {
        CWindowInstance* window = gWindowStack.createWindow("bench", "");
        if (!window)
            continue;
        const int left = (i * 97) % 780;
        const int top = (i * 61) % 580;
        window->move(left - window->m_rect.left, top - window->m_rect.top, false);
    }
    SFrameCost cost;
    uint64_t drawCalls = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < passes; ++pass)
    {
        gDXCore.invalidateAll();
        gDevice->resetDrawCallCount();
        CGraphics* graphics = gDXCore.beginFrame();
        if (!graphics)
            break;
        const RECT clip = gDXCore.frameRect();
        gWindowStack.drawWindows(*graphics, &clip);
        gDXCore.endFrame();
        drawCalls = gDevice->drawCallCount();
        static_cast<qmplat::CRecordingDevice*>(gDevice)->clearLog();
    }
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / passes;
    cost.drawCalls = double(drawCalls);
    gWindowStack.closeAllWindows();
    return cost;
}

void BM_DesktopWindows50Vs5(benchmark::State& state)
{
    // The program's input host takes the client area from the drawing core.
    gUiScale = 1.0f;
    gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 1024, 768);
    createScriptState();
    setControlCreator("genericcontrol", &CBenchControl::create);
    CWindowClass::parseDefinition(parseXmlText(kClass, "bench.xml"), 3003, "bench.xml");
    SFrameCost few;
    SFrameCost many;
    for (auto _ : state)
    {
        few = measure(5, 20);
        many = measure(50, 20);
    }
    state.counters["desktop_frame_time_50_vs_5_windows_ratio"] =
        few.seconds > 0 ? many.seconds / few.seconds : 0;
    state.counters["desktop_draw_calls_50_vs_5_windows_ratio"] =
        few.drawCalls > 0 ? many.drawCalls / few.drawCalls : 0;
    state.counters["draw_calls_50_windows"] = many.drawCalls;
    clearWindowClasses();
    clearControlCreators();
    closeScriptState();
    gDXCore.releaseDevice();
}
BENCHMARK(BM_DesktopWindows50Vs5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
} // namespace
