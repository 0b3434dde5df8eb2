// Tokens on a map: a frame of the map window with 10,000 tokens against 1,000 (goal at most 10), moving one
// token among 10,000 against among 100 (goal at most 2), and the draw calls of the image control's token
// layer for 10,000 tokens against 1,000 (goal at most 1.5: tokens sharing pictures are drawn in batches).
// A frame is what the map does for its tokens on every 30 ms tick: the motion step of the image's tokens
// and the redraw of the control's token layer, every token walking a path.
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
#include "platform/GlRecorder.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "script/ScriptEngine.h"
#include "support/BenchPictures.h"
#include "windows/ControlFactorySeam.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// A hosted campaign in a temporary data directory with map records, each shown by an image control in a
// window of 1000 x 700 pixels of its own, on the recording backend (which counts draw calls as the OpenGL
// backend submits them).
class CBenchMaps
{
public:
    CBenchMaps()
    {
        m_oldDataDir = gDataDir;
        m_dir = std::filesystem::temp_directory_path() / ("qm_bench_tokens_" + std::to_string(getpid()));
        gDataDir = m_dir.string() + "/";
        gSession.setCampaign("bench", "bench");
        gSession.setNetMode(kNetModeHost);
        std::filesystem::create_directories(gSession.getCampaignFolder() + "images");
        auto device = std::make_unique<qmplat::CRecordingDevice>();
        m_device = device.get();
        gDXCore.attachDevice(std::move(device), 1280, 1024);
        createScriptState();
        registerImageValue();
        setControlCreator("imagecontrol", &CImageControl::create);
        CDataNodePtr element = parseXmlText(
            "<windowclass name='map'><sheetdata><imagecontrol name='image'><bounds>0,0,1000,700</bounds>"
            "</imagecontrol></sheetdata></windowclass>",
            "map.xml");
        if (element)
            CWindowClass::parseDefinition(element, 3003, "map.xml");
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
    ~CBenchMaps()
    {
        for (auto& window : m_windows)
        {
            auto* control = dynamic_cast<CImageControl*>(window->findControl("image"));
            if (CImageValue* image = control ? control->getImage() : nullptr)
                image->destroyAllTokens();
        }
        m_windows.clear();
        m_prototypes.clear();
        gAssetManager.clearTokenPrototypes();
        clearWindowClasses();
        clearControlCreators();
        gResourceTable.clear();
        clearDatabase();
        setValueFactory(kValueImage, nullptr);
        closeScriptState();
        gDXCore.releaseDevice();
        gSession.setNetMode(kNetModeNone);
        gSession.setCampaign("", "");
        gDataDir = m_oldDataDir;
        std::error_code error;
        std::filesystem::remove_all(m_dir, error);
    }

    // The image control of a new window on the record "maps.<name>"; none when it could not be made.
    CImageControl* open(const std::string& name)
    {
        if (m_prototypes.size() != 4)
            return nullptr;
        CDataBaseNode* node = gCampaignRoot->findOrCreateNode("maps." + name + ".image", false, kValueImage,
                                                              nullptr, kNotifyDefault);
        if (!node)
            return nullptr;
        SImageState state;
        state.baseName = "images/map.png";
        static_cast<CImageValue*>(node->getValue())->setState(state);
        auto window = std::make_unique<CWindowInstance>(findWindowClassShared("map"));
        window->m_rect = RECT{0, 0, 1000, 700};
        window->initialize(gCampaignRoot->findNodeByPath("maps." + name, false), true);
        window->layoutControls(false);
        auto* control = dynamic_cast<CImageControl*>(window->findControl("image"));
        m_windows.push_back(std::move(window));
        return control && control->getImage() && control->tokenLayer().getContainer() ? control : nullptr;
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
        if (!g)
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

    // Seconds per frame over a run of frames. Every ten frames each token sets off along a new path of
    // two legs (twelve steps, back and forth in turns, so the tokens stay in the view), so every frame
    // moves every token. A frame is the image's motion step and the drawing of the token layer with the
    // device's flush; the window's own frame (its clearing and presenting) is not counted. sprites: the
    // pictures the last frame drew.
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
            if (!g)
                return 0;
            m_device->flush();
            const auto start = Clock::now();
            image->stepTokenMotion();
            control.tokenLayer().drawTokens(*g, nullptr);
            m_device->flush();
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
            gDXCore.endFrame();
            sprites = m_device->draws().size();
            m_device->clearLog();
        }
        return seconds / frames;
    }

private:
    std::filesystem::path m_dir;
    std::string m_oldDataDir;
    qmplat::CRecordingDevice* m_device = nullptr;
    std::vector<std::unique_ptr<CWindowInstance>> m_windows;
    std::vector<std::shared_ptr<CTokenPrototype>> m_prototypes;
    int m_paths = 0;
};

void BM_TokenFrame(benchmark::State& state)
{
    CBenchMaps maps;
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
    CBenchMaps maps;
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
