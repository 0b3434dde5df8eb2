// Maps: one mask stroke on an 8192 x 8192 map against the same stroke on a 1024 x 1024 map (only the
// tiles under the stroke may be touched and uploaded, so the ratio stays near 1), and loading a
// 16384 x 8192 JPEG as a map picture against FreeImage decoding the same bytes alone. Pictures are made
// here; textures live on the recording backend (for the load, one that keeps no pixels of its own, as the
// OpenGL backend leaves them to the driver).
#include "base/Globals.h"
#include "base/Session.h"
#include "images/ImageValue.h"
#include "images/ImageView.h"
#include "platform/GlRecorder.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"
#include "support/BenchMaps.h"
#include "support/BenchPictures.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace
{

// A campaign folder in a temporary data directory, hosting, on the recording backend.
class CBenchCampaign : public CBenchCampaignFolder
{
public:
    CBenchCampaign()
        : CBenchCampaignFolder("qm_bench_images", std::make_unique<qmplat::CRecordingDevice>(), 1024, 768)
    {
    }
    // An image value showing a picture of the size, loaded by a view, with its mask made.
    std::unique_ptr<CImageValue> loadedMap(int side)
    {
        std::string name = "images/map" + std::to_string(side) + ".jpg";
        std::ofstream(gSession.getCampaignFolder() + name, std::ios::binary) << makeMapJpeg(side, side);
        auto image = std::make_unique<CImageValue>(nullptr);
        SImageState state;
        state.baseName = name;
        image->setState(state);
        image->addView(&m_view);
        image->createMaskLayer();
        return image;
    }

private:
    CUnseenImageView m_view;
};

CImageStroke squareStroke(int mode)
{
    CImageStroke stroke;
    stroke.m_layer = int32_t(EImageLayer::Mask);
    stroke.m_shape = int32_t(EStrokeShape::Polygon);
    stroke.m_mode = mode;
    stroke.m_points = {{300, 300}, {555, 300}, {555, 555}, {300, 555}};
    return stroke;
}

double timeStroke(CImageValue& image, int mode)
{
    auto start = std::chrono::steady_clock::now();
    image.applyStroke(squareStroke(mode));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MaskStroke8192Vs1024(benchmark::State& state)
{
    CBenchCampaign campaign;
    std::unique_ptr<CImageValue> small = campaign.loadedMap(1024);
    std::unique_ptr<CImageValue> large = campaign.loadedMap(8192);
    if (!small->getMaskBitmap() || !large->getMaskBitmap())
    {
        state.SkipWithError("the maps could not be made");
        return;
    }
    // The first stroke reads the touched tiles back once; the measured ones find them kept.
    timeStroke(*small, 0);
    timeStroke(*large, 0);
    double smallSeconds = 0;
    double largeSeconds = 0;
    int mode = 1;
    for (auto _ : state)
    {
        smallSeconds += timeStroke(*small, mode);
        largeSeconds += timeStroke(*large, mode);
        mode ^= 1;
    }
    state.counters["mask_stroke_1024_ms"] = smallSeconds * 1000 / double(state.iterations());
    state.counters["mask_stroke_8192_ms"] = largeSeconds * 1000 / double(state.iterations());
    state.counters["mask_stroke_8192_vs_1024_ratio"] = largeSeconds / smallSeconds;
}
BENCHMARK(BM_MaskStroke8192Vs1024)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_MapLoadVsDecode(benchmark::State& state)
{
    CBenchCampaign campaign;
    // Textures as the OpenGL backend keeps them: the driver holds the pixels, so the recording backend's
    // own zero-filled copy of every texture (512 MB for this map) is not a cost of loading.
    auto device = std::make_unique<qmplat::CRecordingDevice>();
    device->keepPixels(false);
    gDXCore.attachDevice(std::move(device), 1024, 768);
    const std::string jpeg = makeMapJpeg(16384, 8192);
    double decodeSeconds = 0;
    double loadSeconds = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        FIMEMORY* memory =
            FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(jpeg.data())), DWORD(jpeg.size()));
        FIBITMAP* decoded = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
        decodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bool ok = decoded != nullptr;
        FreeImage_Unload(decoded);
        FreeImage_CloseMemory(memory);

        start = std::chrono::steady_clock::now();
        {
            CBitmap map;
            ok = map.loadFromMemory(jpeg.data(), jpeg.size(), true, "map.jpg") && ok;
            loadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ok = ok && map.getWidth() == 16384 && map.tileCount() == 32 * 16;
        }
        if (!ok)
        {
            state.SkipWithError("the map was not loaded");
            return;
        }
    }
    state.counters["map_decode_ms"] = decodeSeconds * 1000 / double(state.iterations());
    state.counters["map_load_ms"] = loadSeconds * 1000 / double(state.iterations());
    state.counters["map_load_vs_decode_ratio"] = loadSeconds / decodeSeconds;
}
BENCHMARK(BM_MapLoadVsDecode)->Iterations(2)->Unit(benchmark::kMillisecond);
} // namespace
