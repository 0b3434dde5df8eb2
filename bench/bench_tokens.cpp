// Tokens on one image: a frame of the container's work (every token stepping toward its destination and
// the drawing order read out) with 10,000 tokens against 1,000 (goal at most 10), and moving one token
// among 10,000 against among 100 (goal at most 2). The token layer's drawing is the image control's; until
// it exists the frame measures the container's per-frame update.
#include "base/Session.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "images/TokenContainer.h"
#include "images/TokenInstance.h"
#include "images/TokenInterface.h"
#include "io/DataFile.h"
#include "platform/GlRecorder.h"
#include "render/DXCore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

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

class CBenchView : public CTokenInterface
{
public:
    void onTokenAdded(CTokenInstance*) override {}
    int deselectToken(int) override { return 0; }
    void selectTokenOnClick(CTokenInstance*, bool) override {}
    void toggleTargetOnClick(int) override {}
    void snapPosition(CTokenInstance*, int&, int&) override {}
    const std::set<int>& getSelection() const override { return m_selection; }
    void clearSelection() override {}
    float getViewZoom() const override { return 1.0f; }
    void getViewOrigin(int& x, int& y) const override { x = y = 0; }
    RECT getViewRect() const override { return RECT{0, 0, 1024, 768}; }
    bool isViewSharable() const override { return true; }
    IMouseTarget* getViewTarget() override { return nullptr; }
    void pushViewScriptObject(lua_State*) override {}
    bool dropOnView(IDragDropData*, int, int) override { return false; }
    std::set<int> m_selection;
};

std::shared_ptr<CTokenPrototype> benchPrototype()
{
    gSession.setNetMode(kNetModeLocal);
    gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 1024, 768);
    // A registered picture without a file: the container's work does not depend on the picture.
    return CTokenPrototype::findOrCreate("portrait_bench");
}

void fill(CBenchImage& image, const std::shared_ptr<CTokenPrototype>& prototype, int count)
{
    for (int i = 0; i < count; ++i)
        image.addToken(prototype, (i * 37) % 4000, (i * 53) % 4000, -1, false, true);
}

// Seconds per frame, the best of several runs of ten frames: every token heads somewhere far and takes a
// step each frame. Ten frames a run keep a run well above the clock's and the machine's noise.
double frameSeconds(int count)
{
    auto prototype = benchPrototype();
    CBenchImage image;
    CBenchView view;
    image.addObserver(&view);
    fill(image, prototype, count);
    const int frames = 10;
    double best = 1e9;
    for (int round = 0; round < 7; ++round)
    {
        for (CTokenInstance* token : image.getTokens())
            token->waypoints().assign(1, {token->getCurrentX() + 1000, token->getCurrentY() + 500});
        auto start = Clock::now();
        long drawn = 0;
        for (int frame = 0; frame < frames; ++frame)
        {
            image.stepTokenMotion();
            for (CTokenInstance* token : image.getTokens())
                drawn += token->getCurrentX();
        }
        benchmark::DoNotOptimize(drawn);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / frames);
    }
    image.removeObserver(&view);
    return best;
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

void BM_TokenFrame(benchmark::State& state)
{
    for (auto _ : state)
    {
        double few = frameSeconds(1000);
        double many = frameSeconds(10000);
        state.counters["token_frame_us_10000"] = many * 1e6;
        state.counters["token_frame_10000_vs_1000_ratio"] = many / few;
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
} // namespace

BENCHMARK(BM_TokenFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TokenMove)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
