// The map window's frame while panning: an image control of 1000 x 700 pixels over a 16384 x 8192 map
// against the same control over an empty 1024 x 1024 map, each frame one pan step and one draw of the
// control on the recording backend (the picture's tiles outside the view must not cost anything), the large
// map carrying 1,000 tokens spread over it. Goal: map_pan_frame_vs_small_ratio at most 4.
#include "base/Globals.h"
#include "base/Session.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "images/ImageControl.h"
#include "images/ImageValue.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "platform/GlRecorder.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "script/ScriptEngine.h"
#include "support/BenchMaps.h"
#include "support/BenchPictures.h"
#include "windows/ControlFactorySeam.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

// A hosted campaign with map records, each shown in a window of its own, on the recording backend.
class CBenchMaps
{
public:
    CBenchMaps()
        : m_campaign(
              "qm_bench_mapwin", std::make_unique<qmplat::CRecordingDevice>(),
              "<windowclass name='map'><sheetdata><imagecontrol name='image'><bounds>0,0,1000,700</bounds>"
              "<indicators availability='ia' locked='il' zoom='iz' shortcuts='is' loading='ig'/>"
              "</imagecontrol></sheetdata></windowclass>")
    {
        // The indicators are drawn as in the map window, from small pictures.
        for (const char* name : {"ia", "il", "iz", "is", "ig"})
        {
            auto icon = std::make_shared<CBitmap>();
            if (icon->create(16, 16, false, false))
                gResourceTable.registerIcon(name, icon);
        }
    }

    // The image control of a new window on the record "maps.<name>", whose picture is a JPEG of the size.
    CImageControl* open(const std::string& name, int width, int height)
    {
        const std::string file = "images/" + name + ".jpg";
        std::ofstream(gSession.getCampaignFolder() + file, std::ios::binary) << makeMapJpeg(width, height);
        CImageControl* control = m_campaign.openMap(name, file);
        return control && control->getImage()->getBaseBitmap() ? control : nullptr;
    }

    // Places count tokens of one 32 x 32 picture spread over the control's map.
    bool placeTokens(CImageControl& control, int count, int width, int height)
    {
        CDataFile picture;
        picture.setContents(makeFlatPicture(FIF_PNG, 32, 32, 32, 0x80));
        auto prototype = CTokenPrototype::findOrCreate("tokens/shared/bench.png", &picture);
        if (!prototype)
            return false;
        for (int i = 0; i < count; ++i)
            control.getImage()->addToken(prototype, (i * 7919) % width, (i * 104729) % height, -1, false,
                                         true);
        return int(control.getImage()->getTokens().size()) == count;
    }

private:
    CBenchMapCampaign m_campaign;
};

// One frame of panning: a step of the pending pan (back and forth across the map), committed, and the
// control drawn.
double panFrame(CImageControl& control, int step)
{
    const auto start = Clock::now();
    const int dx = (step / 40) % 2 == 0 ? -37 : 37;
    const int dy = (step / 40) % 2 == 0 ? -19 : 19;
    control.setScrollPosition(dx, dy);
    control.commitScroll();
    CGraphics* g = gDXCore.beginFrame();
    if (g)
    {
        control.draw(*g, nullptr);
        gDXCore.endFrame();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_MapPanFrameVsSmall(benchmark::State& state)
{
    CBenchMaps maps;
    CImageControl* small = maps.open("small", 1024, 1024);
    CImageControl* large = maps.open("large", 16384, 8192);
    if (!small || !large || !maps.placeTokens(*large, 1000, 16384, 8192))
    {
        state.SkipWithError("the maps could not be made");
        return;
    }
    // The first frames upload what the view shows; the measured ones pan over what may be new.
    for (int k = 0; k < 3; ++k)
    {
        panFrame(*small, k);
        panFrame(*large, k);
    }
    double smallSeconds = 0;
    double largeSeconds = 0;
    int step = 0;
    for (auto _ : state)
    {
        smallSeconds += panFrame(*small, step);
        largeSeconds += panFrame(*large, step);
        ++step;
    }
    state.counters["map_pan_frame_small_ms"] = smallSeconds * 1000 / double(state.iterations());
    state.counters["map_pan_frame_large_ms"] = largeSeconds * 1000 / double(state.iterations());
    state.counters["map_pan_frame_vs_small_ratio"] = largeSeconds / smallSeconds;
}
BENCHMARK(BM_MapPanFrameVsSmall)->Iterations(200)->Unit(benchmark::kMillisecond);
} // namespace
