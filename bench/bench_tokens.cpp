// Tokens on a map: a frame of the map window with 10,000 tokens against 1,000 (goal at most 10), moving one
// token among 10,000 against among 100 (goal at most 2), and the draw calls of the image control's token
// layer for 10,000 tokens against 1,000 (goal at most 1.5: tokens sharing pictures are drawn in batches).
// A frame is what the map does for its tokens on every 30 ms tick: the motion step of the image's tokens
// and the redraw of the control's token layer, every token walking a path, on a device that does the
// OpenGL backend's own work for each picture.
#include "base/Globals.h"
#include "base/Session.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "images/ImageControl.h"
#include "images/ImageValue.h"
#include "images/TokenContainer.h"
#include "images/TokenInstance.h"
#include "images/TokenInterface.h"
#include "images/TokenLayer.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "platform/GlBatch.h"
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

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

class CBenchImage : public CTokenContainer
{
public:
    ~CBenchImage() override { destroyAllTokens(); }
    void onTokensChanged(bool) override { ++m_changes; }
    bool isPointUnmasked(int, int) const override { return true; }
    bool hasMask() const override { return false; }
    std::string getPath() const override { return "image.bench"; }
    CDataBaseNode* getNode() const override { return nullptr; }
    bool isSharedWith(const std::string&) const override { return true; }
    long m_changes = 0;
};

std::shared_ptr<CTokenPrototype> benchPrototype()
{
    gSession.setNetMode(kNetModeLocal);
    gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 1024, 768);
    // A registered picture without a file: moving a token does not depend on the picture.
    return CTokenPrototype::findOrCreate("portrait_bench");
}

void fill(CBenchImage& image, const std::shared_ptr<CTokenPrototype>& prototype, int count)
{
    for (int i = 0; i < count; ++i)
        image.addToken(prototype, (i * 37) % 4000, (i * 53) % 4000, -1, false, true);
}

// Seconds per move of one token among count: two fixed tokens from the middle of the drawing order take
// turns, so every move brings its token to the top. What the move costs must not grow with the count.
double moveSeconds(int count)
{
    auto prototype = benchPrototype();
    CBenchImage image;
    fill(image, prototype, count);
    const int moves = 2000;
    const int ids[2] = {count / 3 + 1, 2 * count / 3 + 1};
    double best = 1e9;
    for (int round = 0; round < 5; ++round)
    {
        auto start = Clock::now();
        for (int i = 0; i < moves; ++i)
        {
            CTokenInstance* token = image.findToken(ids[i & 1]);
            token->setPosition(i, i, false);
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / moves);
    }
    return best;
}

// The OpenGL backend's own work for the sprites of a frame, without OpenGL: textures live in the recording
// device; every sprite joins the pending batch by the backends' one rule and writes its four vertices (the
// OpenGL backend draws quads through a fixed index buffer; a triangle is a quad with its third corner
// repeated) straight into the next part of a stream buffer of the backend's size, by the backend's rules
// for where a batch starts. A frame thus pays what the program pays per picture, not the recorder's log
// entry of nearly 500 bytes per draw, which the OpenGL backend never writes and which would make the
// measure one of the test device.
class CVertexStreamDevice final : public qmplat::IRenderDevice
{
public:
    CVertexStreamDevice() : m_textures(std::make_unique<qmplat::CRecordingDevice>()) {}

    qmplat::TextureId createTexture(int width, int height, bool renderTarget) override
    {
        return m_textures->createTexture(width, height, renderTarget);
    }
    void deleteTexture(qmplat::TextureId texture) override { m_textures->deleteTexture(texture); }
    bool textureSize(qmplat::TextureId texture, int& width, int& height) const override
    {
        return m_textures->textureSize(texture, width, height);
    }
    bool uploadPixels(qmplat::TextureId texture, int x, int y, int width, int height, const uint8_t* bgra,
                      int pitch) override
    {
        return m_textures->uploadPixels(texture, x, y, width, height, bgra, pitch);
    }
    bool readPixels(qmplat::TextureId texture, int x, int y, int width, int height, uint8_t* bgra,
                    int pitch) override
    {
        return m_textures->readPixels(texture, x, y, width, height, bgra, pitch);
    }
    bool copyTexture(qmplat::TextureId from, qmplat::TextureId to) override
    {
        return m_textures->copyTexture(from, to);
    }
    bool setRenderTarget(qmplat::TextureId target) override
    {
        flush();
        return m_textures->setRenderTarget(target);
    }
    qmplat::TextureId renderTarget() const override { return m_textures->renderTarget(); }
    // Clearing is the window's, not the tokens': it is not done.
    void clear(uint32_t, const qmplat::DeviceRect*) override { flush(); }
    void setScissor(const qmplat::DeviceRect* rect) override
    {
        const bool on = rect != nullptr;
        if (on == m_scissorOn && (!on || std::memcmp(rect, &m_scissor, sizeof(qmplat::DeviceRect)) == 0))
            return;
        flush();
        m_scissorOn = on;
        if (rect)
            m_scissor = *rect;
    }
    void setBlending(bool on) override
    {
        if (on == m_blending)
            return;
        flush();
        m_blending = on;
    }
    void setDepthTest(bool on) override
    {
        flush();
        m_textures->setDepthTest(on);
    }
    void clearDepth(float depth) override { m_textures->clearDepth(depth); }
    bool depthTest() const override { return m_textures->depthTest(); }
    void setFilter(qmplat::ETextureFilter filter) override
    {
        if (filter == m_filter)
            return;
        flush();
        m_filter = filter;
    }
    void drawSprite(qmplat::TextureId texture, const float source[4], const float corners[8],
                    uint32_t argb) override
    {
        int width = 0;
        int height = 0;
        if (!m_textures->textureSize(texture, width, height) || width <= 0 || height <= 0)
            return;
        m_slot = m_batch.slotFor(texture, qmplat::boundsArea(corners, 4), [this] { flush(); });
        reserve(4);
        ++m_sprites;
        const float u0 = source[0] / float(width);
        const float v0 = source[1] / float(height);
        const float u1 = source[2] / float(width);
        const float v1 = source[3] / float(height);
        push(corners[0], corners[1], u0, v0, argb);
        push(corners[2], corners[3], u1, v0, argb);
        push(corners[4], corners[5], u1, v1, argb);
        push(corners[6], corners[7], u0, v1, argb);
    }
    void drawTriangles(const float* points, int vertexCount, uint32_t argb) override
    {
        const int count = vertexCount - vertexCount % 3;
        if (count <= 0)
            return;
        m_slot = m_batch.slotFor(0, qmplat::boundsArea(points, count), [this] { flush(); });
        for (int i = 0; i < count; i += 3)
        {
            reserve(4);
            const float* p = points + 2 * i;
            push(p[0], p[1], 0.5f, 0.5f, argb);
            push(p[2], p[3], 0.5f, 0.5f, argb);
            push(p[4], p[5], 0.5f, 0.5f, argb);
            push(p[4], p[5], 0.5f, 0.5f, argb);
        }
    }
    void flush() override
    {
        drawPending();
        m_batchVertices = 0;
        m_batch.reset();
    }
    qmplat::MeshId createMesh(const qmplat::MeshVertex* vertices, int vertexCount, const uint32_t* indices,
                              int indexCount) override
    {
        return m_textures->createMesh(vertices, vertexCount, indices, indexCount);
    }
    void deleteMesh(qmplat::MeshId mesh) override { m_textures->deleteMesh(mesh); }
    void setMeshState(const qmplat::MeshState& state) override { m_textures->setMeshState(state); }
    void drawMesh(qmplat::MeshId, int, int, qmplat::TextureId, const qmplat::MeshMaterial&) override {}
    void setPresentSize(int width, int height) override { m_textures->setPresentSize(width, height); }
    void presentSize(int& width, int& height) const override { m_textures->presentSize(width, height); }
    // Presenting is the window's, not the tokens': it is not done.
    void present(qmplat::TextureId, float, qmplat::ETextureFilter) override { flush(); }
    bool readPresented(int, int, int, int, uint8_t*, int) override { return false; }
    uint64_t drawCallCount() const override { return m_drawCalls; }
    void resetDrawCallCount() override { m_drawCalls = 0; }

    // The pictures drawn since the last call.
    size_t takeSprites()
    {
        const size_t sprites = m_sprites;
        m_sprites = 0;
        return sprites;
    }

private:
    // As the OpenGL backend's vertex: position, texture point, colour, texture slot.
    struct SVertex
    {
        float x, y, u, v;
        uint8_t r, g, b, a;
        int32_t slot;
    };
    // As the OpenGL backend: a batch starts in new storage when the rest is smaller than a quarter of the
    // buffer or than the largest batch so far, the buffer doubles while that batch takes more than half of
    // it, and a batch that outgrows the rest is drawn so far and goes on in new storage.
    void reserve(size_t count)
    {
        if (m_pending > 0 && m_streamUsed + m_pending + count <= m_stream.size())
            return;
        const size_t room = m_pending > 0 ? count : std::max({count, m_stream.size() / 4, m_largestBatch});
        drawPending();
        if (m_streamUsed + room > m_stream.size())
        {
            size_t capacity = m_stream.size();
            while (m_largestBatch > capacity / 2)
                capacity *= 2;
            m_stream.resize(capacity);
            m_streamUsed = 0;
        }
    }
    void push(float x, float y, float u, float v, uint32_t argb)
    {
        m_stream[m_streamUsed + m_pending++] = {
            x, y, u, v, uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24), m_slot};
    }
    void drawPending()
    {
        if (m_pending == 0)
            return;
        m_streamUsed += m_pending;
        m_batchVertices += m_pending;
        m_largestBatch = std::max(m_largestBatch, m_batchVertices);
        m_pending = 0;
        ++m_drawCalls;
    }

    std::unique_ptr<qmplat::CRecordingDevice> m_textures;
    qmplat::CTextureBatch m_batch;
    std::vector<SVertex> m_stream = std::vector<SVertex>(size_t(1) << 17);
    size_t m_streamUsed = m_stream.size();
    size_t m_pending = 0;
    size_t m_batchVertices = 0;
    size_t m_largestBatch = 0;
    int32_t m_slot = 0;
    bool m_scissorOn = false;
    qmplat::DeviceRect m_scissor;
    bool m_blending = true;
    qmplat::ETextureFilter m_filter = qmplat::ETextureFilter::kLinear;
    uint64_t m_drawCalls = 0;
    size_t m_sprites = 0;
};

// A hosted campaign in a temporary data directory with map records, each shown by an image control in a
// window of 1000 x 700 pixels of its own, on the recording backend (which counts draw calls as the OpenGL
// backend submits them) or, to time frames, on the vertex stream.
class CBenchMaps
{
public:
    explicit CBenchMaps(bool vertexStream)
        : m_campaign(
              "qm_bench_tokens", makeDevice(vertexStream),
              "<windowclass name='map'><sheetdata><imagecontrol name='image'><bounds>0,0,1000,700</bounds>"
              "</imagecontrol></sheetdata></windowclass>")
    {
        std::ofstream(gSession.getCampaignFolder() + "images/map.png", std::ios::binary)
            << makeFlatPicture(FIF_PNG, 1000, 700, 24, 0x80);
        for (int i = 0; i < 4; ++i)
        {
            CDataFile picture;
            picture.setContents(makeFlatPicture(FIF_PNG, 32, 32, 32, uint8_t(0x40 * i + 0x3F)));
            if (auto prototype = CTokenPrototype::findOrCreate(
                    "tokens/shared/bench" + std::to_string(i) + ".png", &picture))
                m_prototypes.push_back(prototype);
        }
    }

    // The image control of a new window on the record "maps.<name>"; none when it could not be made.
    CImageControl* open(const std::string& name)
    {
        if (m_prototypes.size() != 4)
            return nullptr;
        CImageControl* control = m_campaign.openMap(name, "images/map.png");
        return control && control->tokenLayer().getContainer() ? control : nullptr;
    }

    // Places tokens until the map holds count, spread over the view, the four pictures taking turns.
    void fillTo(CImageControl& control, int count)
    {
        CImageValue* image = control.getImage();
        for (int i = int(image->getTokens().size()); i < count; ++i)
            image->addToken(m_prototypes[size_t(i % 4)], (i * 7) % 1000, (i * 13) % 700, -1, false, true);
    }

    // The draw calls submitted for one drawing of the token layer, and the pictures it drew.
    uint64_t drawCalls(CImageControl& control, size_t& sprites)
    {
        sprites = 0;
        gDXCore.invalidateAll();
        CGraphics* g = gDXCore.beginFrame();
        if (!g || !m_device)
            return 0;
        m_device->flush();
        m_device->resetDrawCallCount();
        control.tokenLayer().drawTokens(*g, nullptr);
        m_device->flush();
        const uint64_t calls = m_device->drawCallCount();
        gDXCore.endFrame();
        sprites = m_device->draws().size();
        m_device->clearLog();
        return calls;
    }

    // Seconds per frame over a run of frames, on the vertex stream. Every ten frames each token sets off
    // along a new path of two legs (twelve steps, back and forth in turns, so the tokens stay about where
    // they were placed), so every frame moves every token. A frame is the image's motion step and the
    // drawing of the token layer with the device's flush; the window's own frame (its clearing and
    // presenting) is not counted. sprites: the pictures the last frame drew.
    double frameSeconds(CImageControl& control, int frames, size_t& sprites)
    {
        CImageValue* image = control.getImage();
        double seconds = 0;
        for (int frame = 0; frame < frames; ++frame)
        {
            if (frame % 10 == 0)
            {
                const int sign = (m_paths++ % 2 == 0) ? 1 : -1;
                for (CTokenInstance* token : image->getTokens())
                {
                    token->addPathPoint(sign * 60, sign * 30);
                    token->addPathPoint(sign * 40, sign * 20);
                    token->acceptMove();
                }
            }
            gDXCore.invalidateAll();
            CGraphics* g = gDXCore.beginFrame();
            if (!g || !m_stream)
                return 0;
            m_stream->flush();
            m_stream->takeSprites();
            const auto start = Clock::now();
            image->stepTokenMotion();
            control.tokenLayer().drawTokens(*g, nullptr);
            m_stream->flush();
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
            sprites = m_stream->takeSprites();
            gDXCore.endFrame();
        }
        return seconds / frames;
    }

private:
    std::unique_ptr<qmplat::IRenderDevice> makeDevice(bool vertexStream)
    {
        if (vertexStream)
        {
            auto device = std::make_unique<CVertexStreamDevice>();
            m_stream = device.get();
            return device;
        }
        auto device = std::make_unique<qmplat::CRecordingDevice>();
        m_device = device.get();
        return device;
    }

    // The devices are named before the campaign that takes one, the prototypes are let go before it ends.
    qmplat::CRecordingDevice* m_device = nullptr;
    CVertexStreamDevice* m_stream = nullptr;
    CBenchMapCampaign m_campaign;
    std::vector<std::shared_ptr<CTokenPrototype>> m_prototypes;
    int m_paths = 0;
};

void BM_TokenFrame(benchmark::State& state)
{
    CBenchMaps maps(true);
    CImageControl* few = maps.open("few");
    CImageControl* many = maps.open("many");
    if (!few || !many)
    {
        state.SkipWithError("the map windows could not be made");
        return;
    }
    maps.fillTo(*few, 1000);
    maps.fillTo(*many, 10000);
    for (auto _ : state)
    {
        // The best of several runs of each map in turns, a run of the small map ten times as many frames
        // long, so that runs of both take about as long and meet the machine's noise alike.
        double fewSeconds = 1e9;
        double manySeconds = 1e9;
        size_t fewSprites = 0;
        size_t manySprites = 0;
        for (int run = 0; run < 9; ++run)
        {
            fewSeconds = std::min(fewSeconds, maps.frameSeconds(*few, 100, fewSprites));
            manySeconds = std::min(manySeconds, maps.frameSeconds(*many, 10, manySprites));
        }
        // Every token must have been drawn with its shadow, or the frame says nothing.
        if (fewSeconds <= 0 || manySeconds <= 0 || fewSprites < 2000 || manySprites < 20000)
        {
            state.SkipWithError("the tokens were not drawn");
            return;
        }
        state.counters["token_frame_us_1000"] = fewSeconds * 1e6;
        state.counters["token_frame_us_10000"] = manySeconds * 1e6;
        state.counters["token_frame_10000_vs_1000_ratio"] = manySeconds / fewSeconds;
    }
}

void BM_TokenMove(benchmark::State& state)
{
    for (auto _ : state)
    {
        double few = moveSeconds(100);
        double many = moveSeconds(10000);
        state.counters["token_move_us_10000"] = many * 1e6;
        state.counters["token_move_10000_vs_100_ratio"] = many / few;
    }
}

void BM_TokenDrawCalls(benchmark::State& state)
{
    CBenchMaps maps(false);
    CImageControl* control = maps.open("one");
    if (!control)
    {
        state.SkipWithError("the map window could not be made");
        return;
    }
    for (auto _ : state)
    {
        size_t fewSprites = 0;
        size_t manySprites = 0;
        maps.fillTo(*control, 1000);
        const uint64_t few = maps.drawCalls(*control, fewSprites);
        maps.fillTo(*control, 10000);
        const uint64_t many = maps.drawCalls(*control, manySprites);
        // Every token must have been drawn, or the count says nothing.
        if (few == 0 || fewSprites < 1000 || manySprites < 10000)
        {
            state.SkipWithError("the tokens were not drawn");
            return;
        }
        state.counters["token_draw_calls_1000"] = double(few);
        state.counters["token_draw_calls_10000"] = double(many);
        state.counters["token_draw_calls_10000_vs_1000_ratio"] = double(many) / double(few);
    }
}
} // namespace

BENCHMARK(BM_TokenDrawCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TokenFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TokenMove)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
