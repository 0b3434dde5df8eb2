// Tokens on one image: a frame of the container's work (every token stepping toward its destination and
// the drawing order read out) with 10,000 tokens against 1,000 (goal at most 10), moving one token among
// 10,000 against among 100 (goal at most 2), and the draw calls of the image control's token layer for
// 10,000 tokens against 1,000 (goal at most 1.5: tokens sharing pictures are drawn in batches).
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
// A hosted campaign in a temporary data directory with one map record shown by an image control in a
// window of 1000 x 700 pixels, on the recording backend (which counts draw calls as the OpenGL backend
// submits them).
class CBenchMapWindow
{
public:
    CBenchMapWindow()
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
        const std::string file = "images/map.png";
        std::ofstream(gSession.getCampaignFolder() + file, std::ios::binary)
            << makeFlatPicture(FIF_PNG, 1000, 700, 24, 0x80);
        CDataBaseNode* node =
            gCampaignRoot->findOrCreateNode("maps.one.image", false, kValueImage, nullptr, kNotifyDefault);
        if (!node)
            return;
        SImageState state;
        state.baseName = file;
        static_cast<CImageValue*>(node->getValue())->setState(state);
        m_window = std::make_unique<CWindowInstance>(findWindowClassShared("map"));
        m_window->m_rect = RECT{0, 0, 1000, 700};
        m_window->initialize(gCampaignRoot->findNodeByPath("maps.one", false), true);
        m_window->layoutControls(false);
        m_control = dynamic_cast<CImageControl*>(m_window->findControl("image"));
        for (int i = 0; i < 4; ++i)
        {
            CDataFile picture;
            picture.setContents(makeFlatPicture(FIF_PNG, 32, 32, 32, uint8_t(0x40 * i + 0x3F)));
            if (auto prototype = CTokenPrototype::findOrCreate(
                    "tokens/shared/bench" + std::to_string(i) + ".png", &picture))
                m_prototypes.push_back(prototype);
        }
    }
    ~CBenchMapWindow()
    {
        if (CImageValue* image = m_control ? m_control->getImage() : nullptr)
            image->destroyAllTokens();
        m_window.reset();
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
    bool ready() const
    {
        return m_control && m_control->getImage() && m_control->tokenLayer().getContainer() &&
               m_prototypes.size() == 4;
    }

    // Places tokens until the map holds count, spread over the view, the four pictures taking turns.
    void fillTo(int count)
    {
        CImageValue* image = m_control->getImage();
        for (int i = int(image->getTokens().size()); i < count; ++i)
            image->addToken(m_prototypes[size_t(i % 4)], (i * 7) % 1000, (i * 13) % 700, -1, false, true);
    }

    // The draw calls submitted for one drawing of the token layer, and the pictures it drew.
    uint64_t drawCalls(size_t& sprites)
    {
        sprites = 0;
        gDXCore.invalidateAll();
        CGraphics* g = gDXCore.beginFrame();
        if (!g)
            return 0;
        m_device->flush();
        m_device->resetDrawCallCount();
        m_control->tokenLayer().drawTokens(*g, nullptr);
        m_device->flush();
        const uint64_t calls = m_device->drawCallCount();
        gDXCore.endFrame();
        sprites = m_device->draws().size();
        m_device->clearLog();
        return calls;
    }

private:
    std::filesystem::path m_dir;
    std::string m_oldDataDir;
    qmplat::CRecordingDevice* m_device = nullptr;
    std::unique_ptr<CWindowInstance> m_window;
    CImageControl* m_control = nullptr;
    std::vector<std::shared_ptr<CTokenPrototype>> m_prototypes;
};

void BM_TokenDrawCalls(benchmark::State& state)
{
    CBenchMapWindow map;
    if (!map.ready())
    {
        state.SkipWithError("the map window could not be made");
        return;
    }
    for (auto _ : state)
    {
        size_t fewSprites = 0;
        size_t manySprites = 0;
        map.fillTo(1000);
        const uint64_t few = map.drawCalls(fewSprites);
        map.fillTo(10000);
        const uint64_t many = map.drawCalls(manySprites);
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
