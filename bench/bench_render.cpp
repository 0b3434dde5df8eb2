// A frame of many 32 x 32 sprites from one texture through the OpenGL backend: the number of draw calls
// must not grow with the number of sprites, and the cost must grow at most linearly (1,000 -> 10,000).
#include "base/Globals.h"
#include "platform/GlContext.h"
#include "platform/GlDevice.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/TextState.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{
qmplat::CGlContext* context()
{
    static std::unique_ptr<qmplat::CGlContext> shared;
    static bool tried = false;
    if (!tried)
    {
        tried = true;
        // Without an X server, SDL's off-screen driver (EGL) draws; the program takes it only when asked.
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            setenv("SDL_VIDEODRIVER", "offscreen", 0);
        std::string error;
        shared = qmplat::CGlContext::createHidden(64, 64, error);
        if (!shared)
            std::fprintf(stderr, "no OpenGL context: %s\n", error.c_str());
    }
    return shared.get();
}

// Attaches a fresh OpenGL device of 1024 x 768; false (the benchmark skipped) when none can be made.
bool attachDevice(benchmark::State& state)
{
    if (!context())
    {
        state.SkipWithError("no OpenGL 3.3 core context");
        return false;
    }
    context()->makeCurrent();
    std::string error;
    auto device = qmplat::createGlDevice(*context(), error);
    if (!device)
    {
        state.SkipWithError(error.c_str());
        return false;
    }
    gDXCore.attachDevice(std::move(device), 1024, 768);
    return true;
}

struct SFrameResult
{
    double seconds = 0;
    uint64_t drawCalls = 0;
};

// Draws one frame of count sprites into the target and waits until the device has finished it.
SFrameResult drawFrame(CBitmap& target, const CBitmap& sprite, int count)
{
    auto start = std::chrono::steady_clock::now();
    gDevice->resetDrawCallCount();
    CGraphics* g = target.GetGraphics();
    g->clear(0xff000000);
    g->beginDraw();
    uint32_t seed = 12345;
    for (int i = 0; i < count; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        g->drawBitmap(&sprite, int(seed >> 8) % (1024 - 32), int(seed >> 20) % (768 - 32), 0xffffffff);
    }
    g->endDraw();
    target.releaseGraphics();
    SFrameResult result;
    result.drawCalls = gDevice->drawCallCount();
    uint32_t pixel = 0;
    gDevice->readPixels(target.texture(), 0, 0, 1, 1, reinterpret_cast<uint8_t*>(&pixel), 4);
    benchmark::DoNotOptimize(pixel);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

void BM_SpriteFrame(benchmark::State& state)
{
    if (!attachDevice(state))
        return;
    {
        CBitmap sprite;
        CBitmap target;
        sprite.create(32, 32, false, false);
        sprite.lock();
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                sprite.setPixel(x, y, 0x80000000u | uint32_t(x * 8) << 16 | uint32_t(y * 8));
        sprite.unlock();
        target.createRenderTarget(1024, 768);
        drawFrame(target, sprite, 1000); // warm-up

        SFrameResult small;
        SFrameResult large;
        int frames = 0;
        for (auto _ : state)
        {
            SFrameResult a = drawFrame(target, sprite, 1000);
            SFrameResult b = drawFrame(target, sprite, 10000);
            small.seconds += a.seconds;
            large.seconds += b.seconds;
            small.drawCalls = a.drawCalls;
            large.drawCalls = b.drawCalls;
            ++frames;
        }
        state.counters["draw_calls_1000_sprites"] = double(small.drawCalls);
        state.counters["draw_calls_10000_sprites"] = double(large.drawCalls);
        state.counters["draw_calls_10000_vs_1000_ratio"] = double(large.drawCalls) / double(small.drawCalls);
        state.counters["frame_ms_10000_sprites"] = large.seconds * 1000 / frames;
        // 10 means exactly linear growth; below 10, the fixed cost of a frame dominates.
        state.counters["frame_time_10000_vs_1000_ratio"] = large.seconds / small.seconds;
    }
    gDXCore.releaseDevice();
}
// A desktop as the system draws it: a large map (tiled, 4096 x 4096) behind 40 framed windows holding
// 12 lines of text each, into a 1024 x 768 UI target, then presented at scale 1.
void BM_DesktopFrame(benchmark::State& state)
{
    gUiScale = 1.0f;
    if (!attachDevice(state))
        return;
    {
        CBitmap map;
        map.create(4096, 4096, false, true);
        CBitmapFrame frame;
        auto picture = std::make_unique<CBitmap>();
        picture->create(32, 32, false, false);
        picture->lock();
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                picture->setPixel(x, y, 0xff806040u + uint32_t(x + y));
        picture->unlock();
        frame.setBitmap(std::move(picture));
        frame.setPartsFromOffset(8, 8, 8, 8);
        CTextState font;
        SLogFont logFont;
        logFont.faceName = "DejaVu Sans";
        font.createFromSystemFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", logFont, 12);
        uint64_t drawCalls = 0;
        double seconds = 0;
        int frames = 0;
        for (auto _ : state)
        {
            auto start = std::chrono::steady_clock::now();
            gDXCore.invalidateAll();
            gDevice->resetDrawCallCount();
            CGraphics* g = gDXCore.beginFrame();
            g->drawBitmap(&map, -1000, -1500, 0xffffffff);
            g->setFont(&font);
            for (int w = 0; w < 40; ++w)
            {
                int left = (w * 97) % 800;
                int top = (w * 61) % 560;
                frame.draw(*g, {left, top, left + 220, top + 200}, 0xffffffff);
                for (int line = 0; line < 12; ++line)
                    g->drawText(left + 12, top + 12 + line * 14, "Longsword +1 (2d6 slashing)", 0xff000000);
            }
            gDXCore.endFrame();
            drawCalls = gDevice->drawCallCount();
            uint32_t pixel = 0;
            gDevice->readPresented(0, 0, 1, 1, reinterpret_cast<uint8_t*>(&pixel), 4);
            benchmark::DoNotOptimize(pixel);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++frames;
        }
        state.counters["draw_calls"] = double(drawCalls);
        // The main loop's tick is 30 ms: a whole redraw should fit in it.
        state.counters["desktop_frame_vs_30ms_tick_ratio"] = seconds / frames / 0.030;
    }
    gDXCore.releaseDevice();
}
BENCHMARK(BM_DesktopFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

BENCHMARK(BM_SpriteFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
} // namespace
