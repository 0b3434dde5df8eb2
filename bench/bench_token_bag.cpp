// A token bag opened on a folder of 5,000 pictures: registering the folder's pictures, opening the bag
// window and drawing its first page, against listing the same folder and decoding only the pictures that
// page shows (goal at most 2: pictures off screen are not decoded).
#include "support/BenchText.h"

#include "base/Globals.h"
#include "base/Session.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "images/TokenBagControl.h"
#include "io/DataNode.h"
#include "platform/GlRecorder.h"
#include "protocol/NetManager.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"
#include "render/Graphics.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
// The count stays below 10,000 so that the four-digit file names, token0000.png to token4999.png,
// sort by name in number order.
constexpr int kPictures = 5000;
constexpr int kPictureSize = 128;

// The benchmark input host with timers that are never set: what is measured is the bag's drawing alone.
class CTimerlessBenchHost : public CBenchInputHost
{
public:
    using CBenchInputHost::CBenchInputHost;
    void setTimer(int, uint32_t) override {}
    void killTimer(int) override {}
};

// Most significant byte first, as PNG stores its integers: 128 is appended as 00 00 00 80.
void appendBigEndian(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xff);
}

// The length counts the data alone, while the checksum covers the four kind bytes and the data.
// Exactly four bytes of kind are read, so it must have at least that many.
void appendChunk(std::string& out, const char* kind, const std::string& data)
{
    appendBigEndian(out, uint32_t(data.size()));
    const std::string body = std::string(kind, 4) + data;
    out += body;
    appendBigEndian(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A round token of a colour of its own on a transparent ground, as RGBA PNG bytes.
std::string tokenPng(int index)
{
    std::string raw;
    const int centre = kPictureSize / 2;
    for (int y = 0; y < kPictureSize; ++y)
    {
        // Each row of a PNG starts with a filter byte, here 0 for unfiltered. A row is thus 1 +
        // 128 * 4 = 513 bytes, and raw ends at 65,664.
        raw += '\0';
        for (int x = 0; x < kPictureSize; ++x)
        {
            const int dx = x - centre;
            const int dy = y - centre;
            // The radius is 64 - 4 = 60 and the test is strict: at x = 4, y = 64 the squared
            // distance is 3600, not below 3600, so that pixel is still transparent.
            const bool inside = dx * dx + dy * dy < (centre - 4) * (centre - 4);
            // The mask wraps the sum into a byte: index 7 starts its rows at 259, which is stored
            // as 3.
            raw += char((index * 37 + x) & 0xff);
            raw += char((index * 91 + y) & 0xff);
            raw += char((x ^ y) & 0xff);
            raw += char(inside ? 0xff : 0);
        }
    }
    // size goes into compress2 as the room available, the worst case for this input, and comes
    // back as the length really written.
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 6);
    // Without this cut the IDAT chunk would carry the unused rest of the buffer as zero bytes.
    packed.resize(size);
    std::string header;
    appendBigEndian(header, kPictureSize);
    appendBigEndian(header, kPictureSize);
    // The explicit length is needed because the literal holds zero bytes, at the first of which a
    // plain conversion would stop.
    header += std::string("\x08\x06\x00\x00\x00", 5);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", std::string());
    return png;
}

// Sets up the process-wide state the bag needs and puts it back in the destructor. The member
// initializers read the installed input host and gDataDir before the constructor body replaces
// them.
struct SFixture
{
    CTimerlessBenchHost host{inputHostSeam().get()};
    std::string oldDataDir = gDataDir;
    std::string folder;

    SFixture()
    {
        char pattern[] = "/tmp/qmbench-tokenbag-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        // The trailing slash matters, as folder and file names are appended directly.
        gDataDir = std::string(pattern) + "/";
        folder = gDataDir + "tokens/shared/bench/";
        std::filesystem::create_directories(folder);
        // All pictures are encoded and written here, before any clock starts.
        for (int i = 0; i < kPictures; ++i)
        {
            char name[32];
            std::snprintf(name, sizeof name, "token%04d.png", i);
            std::ofstream(folder + name, std::ios::binary) << tokenPng(i);
        }
        createScriptState();
        inputHostSeam().install(&host);
        gUiScale = 1.0f;
        gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 1024, 768);
        // The host's token folders are the ones scanned.
        gSession.setNetMode(kNetModeHost);
        CNetManager::setHasSession(true);
        setControlCreator("tokenbag", &CTokenBagControl::create);
        // The shipped ruleset's bag: cells of 64 in an area of 276 x 300, so 20 pictures on its first page.
        CWindowClass::parseDefinition(
            parseXmlText(
                "<windowclass name='bag'><sheetdata><tokenbag name='bag'><bounds>0,0,280,370</bounds>"
                "<tokenarea><rect>0,66,276,300</rect></tokenarea>"
                "<bagbar><rect>0,0,-1,56</rect><slotsize>48,56</slotsize></bagbar>"
                "<grid><width>64</width><height>64</height></grid></tokenbag></sheetdata></windowclass>",
                "bench.xml"),
            3003, "bench.xml");
    }
    ~SFixture()
    {
        gAssetManager.clearTokenPrototypes();
        clearControlCreators();
        clearWindowClasses();
        gDXCore.releaseDevice();
        // The destructor body runs before the members are destroyed, so the seam lets go of host
        // while it still exists.
        inputHostSeam().install(host.program());
        closeScriptState();
        CNetManager::setHasSession(false);
        gSession.setNetMode(kNetModeNone);
        std::error_code error;
        std::filesystem::remove_all(gDataDir, error);
        gDataDir = oldDataDir;
    }
};

void drawFrame(CWindowInstance& window)
{
    gDXCore.invalidateAll();
    CGraphics* graphics = gDXCore.beginFrame();
    if (!graphics)
        return;
    const RECT clip = gDXCore.frameRect();
    window.draw(*graphics, &clip);
    gDXCore.endFrame();
    // Drops the recorded draws so that the log does not grow from run to run. The cast is
    // unchecked and relies on the fixture having attached a CRecordingDevice.
    static_cast<qmplat::CRecordingDevice*>(gDevice)->clearLog();
}

void BM_TokenBagOpen(benchmark::State& state)
{
    SFixture fixture;
    if (fixture.folder.empty())
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    // Both start far above any real time in seconds, so the first run replaces them. Each keeps
    // its own fastest run, and the two may come from different runs.
    double ours = 1e9;
    double baseline = 1e9;
    int shown = 0;
    for (auto _ : state)
    {
        for (int run = 0; run < 3; ++run)
        {
            // Dropped before the clock starts, so each run registers the folder anew and the
            // clearing is not timed.
            gAssetManager.clearTokenPrototypes();
            auto start = Clock::now();
            gAssetManager.rescanTokenFolders();
            auto window = std::make_unique<CWindowInstance>(findWindowClassShared("bag"));
            window->m_rect = RECT{0, 0, 280, 370};
            window->initialize(nullptr, false);
            window->layoutControls(false);
            auto* bag = dynamic_cast<CTokenBagControl*>(window->findControl("bag"));
            // Returning here destroys the window first and the fixture after it, as the window
            // belongs to the inner scope.
            if (!bag)
            {
                state.SkipWithError("the bag did not open");
                return;
            }
            // The folder's bag, as a double click opens it, then its first page.
            bag->openBag(bag->tree().root().children.front().get());
            drawFrame(*window);
            ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());
            // Counted after the time is taken. A prototype no longer pending has been decoded, and
            // this number sets how many files the baseline decodes below.
            shown = 0;
            for (const auto& [path, prototype] : gAssetManager.getTokenPrototypes())
                shown += prototype->isDecodePending() ? 0 : 1;
            // The window is closed between the two timings, so its teardown counts in neither.
            window.reset();

            // The least any browser of the folder does: list it, and decode the pictures of the first page.
            start = Clock::now();
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(fixture.folder))
                names.push_back(entry.path().filename().string());
            // directory_iterator promises no order; sorting makes the baseline decode the files
            // from token0000.png on.
            std::sort(names.begin(), names.end());
            for (int i = 0; i < shown && i < int(names.size()); ++i)
            {
                std::ifstream file(fixture.folder + names[size_t(i)], std::ios::binary);
                // The extra parentheses around the first iterator keep this from being parsed as a
                // function declaration.
                const std::string bytes((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
                CBitmap picture;
                picture.loadFromMemory(bytes.data(), bytes.size(), false, names[size_t(i)]);
                // Uses the result, so the compiler cannot drop the decoding as unused.
                benchmark::DoNotOptimize(picture.getWidth());
            }
            baseline = std::min(baseline, std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    // The times are in seconds, hence the factor 1000. The ratio divides the fastest opening by
    // the fastest baseline: 0.030 s against 0.015 s gives 2.
    state.counters["token_bag_open_ms_5000"] = ours * 1000;
    state.counters["token_bag_pictures_decoded"] = shown;
    state.counters["token_bag_open_vs_visible_decode_ratio"] = ours / baseline;
}
// One iteration is enough because the function repeats its work three times itself. The time the
// library reports spans both halves of all runs, so the counters carry the result.
BENCHMARK(BM_TokenBagOpen)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
