// The chat window: adding the 10,000th message against the 100th (goal at most 2), and a frame of the
// chat window just after its picture went stale, with 10,000 messages received against 100 (goal at
// most 2). The window keeps its newest 5,000 entries; the chat log file is written on every message.
#include "base/Globals.h"
#include "chat/ChatSessionSeam.h"
#include "chat/ChatWindow.h"
#include "io/DataNode.h"
#include "platform/GlRecorder.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
class CBenchChatSession : public IChatSession
{
public:
    bool getCurrentIdentity(std::string&, std::string&) override { return false; }
    void setCurrentIdentityMood(const std::string&) override {}
    std::vector<std::string> activeUserNames() override { return {}; }
    std::string chatLogPath() override { return m_path; }
    std::string m_path;
};

std::shared_ptr<CTextState> makeFont()
{
    std::string glyphs(4, '\0');
    for (int code = 32; code < 256; ++code)
    {
        glyphs += {char(code), char(8), char(12)};
        glyphs.append(8 * 12, char(255));
    }
    auto font = std::make_shared<CTextState>();
    font->loadGlyphBytes(glyphs);
    return font;
}

struct SFixture
{
    CBenchChatSession session;
    IChatSession* previousSession = nullptr;
    std::unique_ptr<CWindowInstance> window;

    SFixture()
    {
        createScriptState();
        gUiScale = 1.0f;
        gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 1024, 768);
        char path[] = "/tmp/qm-bench-chat-XXXXXX";
        if (mkdtemp(path))
            session.m_path = std::string(path) + "/chatlog.html";
        previousSession = chatSessionSeam().install(&session);
        for (const char* name : {"chatfont", "systemfont", "oocfont", "defaultstringcontrol"})
            gResourceTable.registerFont(name, makeFont());
        auto link = std::make_shared<CBitmap>();
        link->create(16, 16, false, false);
        gResourceTable.registerIcon("link", link);
        setControlCreator("chatwindow", &CChatWindow::create);
        CWindowClass::parseDefinition(
            parseXmlText("<windowclass name='holder'><sheetdata><chatwindow name='chat'><bounds>0,0,320,400"
                         "</bounds><linkicon normal='link'/></chatwindow></sheetdata></windowclass>",
                         "bench.xml"),
            3003, "bench.xml");
        window = std::make_unique<CWindowInstance>(findWindowClassShared("holder"));
        window->m_rect = RECT{0, 0, 340, 420};
        window->initialize(nullptr, true);
        window->layoutControls(false);
        gChatWindow->setChatLog(true);
    }
    ~SFixture()
    {
        window.reset();
        std::remove(session.m_path.c_str());
        rmdir(session.m_path.substr(0, session.m_path.rfind('/')).c_str());
        chatSessionSeam().install(previousSession);
        clearControlCreators();
        clearWindowClasses();
        gResourceTable.clear();
        gDXCore.releaseDevice();
        closeScriptState();
    }
};

using Clock = std::chrono::steady_clock;

CChatMessage message(int i)
{
    CChatMessage m;
    m.sender = "Speaker " + std::to_string(i % 7);
    m.text =
        "Line " + std::to_string(i) + " of the table talk, long enough to wrap over two lines of the chat.";
    m.font = i % 3 == 0 ? "oocfont" : "chatfont";
    m.mode = "chat";
    return m;
}

// Fills the chat to count messages, then times the next 50 messages, one at a time; the best of the runs.
double appendSeconds(int count)
{
    SFixture fixture;
    CGraphics* frame = gDXCore.beginFrame();
    gChatWindow->draw(*frame, nullptr);
    gDXCore.endFrame();
    for (int i = 0; i < count; ++i)
        gChatWindow->addMessage(message(i), false);
    double best = 1e9;
    for (int i = 0; i < 50; ++i)
    {
        const auto start = Clock::now();
        gChatWindow->addMessage(message(count + i), false);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// A frame after a scroll made the picture stale; the best of the runs.
double frameSeconds(int count)
{
    SFixture fixture;
    for (int i = 0; i < count; ++i)
        gChatWindow->addMessage(message(i), false);
    double best = 1e9;
    for (int i = 0; i < 40; ++i)
    {
        gChatWindow->setScrollPosition(0, i % 2 == 0 ? 30 : -30);
        const auto start = Clock::now();
        CGraphics* frame = gDXCore.beginFrame();
        gChatWindow->draw(*frame, nullptr);
        gDXCore.endFrame();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void BM_ChatAppend(benchmark::State& state)
{
    for (auto _ : state)
    {
        const double few = appendSeconds(100);
        const double many = appendSeconds(10000);
        state.counters["chat_append_us_10000"] = many * 1e6;
        state.counters["chat_append_10000_vs_100_ratio"] = many / few;
    }
}

void BM_ChatFrame(benchmark::State& state)
{
    for (auto _ : state)
    {
        const double few = frameSeconds(100);
        const double many = frameSeconds(10000);
        state.counters["chat_frame_us_10000"] = many * 1e6;
        state.counters["chat_frame_10000_vs_100_ratio"] = many / few;
    }
}
} // namespace

BENCHMARK(BM_ChatAppend)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ChatFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
