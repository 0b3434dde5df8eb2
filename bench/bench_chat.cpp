// The chat window: adding the 10,000th message against the 100th (goal at most 2), and a frame of the
// chat window just after its picture went stale, with 10,000 messages received against 100 (goal at
// most 2). The window keeps its newest 5,000 entries; the chat log file is written on every message.
// The host's chat: after 20,000 logins that each left at once, a player's line with a mood of 512 parts
// ("a:" 512 times) there and back against the same line without a mood (medians), goal at most 1.5: the
// host reads a mood in what a mood may hold, whatever names the session has seen.
#include "base/Globals.h"
#include "base/Log.h"
#include "base/Session.h"
#include "chat/ChatDelivery.h"
#include "chat/ChatMessage.h"
#include "chat/ChatSessionSeam.h"
#include "chat/ChatWindow.h"
#include "io/DataNode.h"
#include "platform/GlRecorder.h"
#include "platform/Socket.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "script/ScriptEngine.h"
#include "support/BenchHost.h"
#include "windows/ControlFactorySeam.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// The least session the chat window can work with here: no identity, no active users, and a log
// path that the fixture fills in.
class CBenchChatSession : public IChatSession
{
public:
    bool getCurrentIdentity(std::string&, std::string&) override { return false; }
    void setCurrentIdentityMood(const std::string&) override {}
    std::vector<std::string> activeUserNames() override { return {}; }
    std::string chatLogPath() override { return m_path; }
    std::string m_path;
};

// Builds a font in memory, so that no font file is needed: for each of the 224 codes from 32 to
// 255 a record of 99 bytes, namely the code, 8, 12 and 8 * 12 bytes of 255.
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

// Sets up a chat window in order of dependence: script state and device, then fonts, icon and
// control creator, then the class definition that names them, then the window. It works on
// globals, so only one fixture may live at a time.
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
        // mkdtemp writes the final name over the X's, so path has to be a writable array. If it
        // fails, the log path stays empty.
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
        // The window goes first, while the session, resources, device and script state it was
        // built on still exist.
        window.reset();
        std::remove(session.m_path.c_str());
        // rmdir removes only an empty directory, so the log file has to be gone by now; the substr
        // cuts off "/chatlog.html".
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

// The content depends on the index alone, so runs of different length begin with the same
// messages. Senders repeat after seven messages and fonts after three: 0, 3 and 6 use oocfont.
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
    // One frame before filling, so that work done only on a first draw stays out of the timed
    // messages.
    CGraphics* frame = gDXCore.beginFrame();
    gChatWindow->draw(*frame, nullptr);
    gDXCore.endFrame();
    for (int i = 0; i < count; ++i)
        gChatWindow->addMessage(message(i), false);
    // Starts above any real measurement. Taking the least sample drops those that other load on
    // the machine slowed.
    double best = 1e9;
    for (int i = 0; i < 50; ++i)
    {
        const auto start = Clock::now();
        // Numbering goes on from count, so the timed messages after 10000 are 10000 to 10049.
        // Building the message falls inside the span for both counts.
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
        // The argument alternates so that each pass asks for a new position, and the call stays
        // outside the timed span: only the frame is measured.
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
        // Near 1 the frame cost does not grow with the history: 300 us against 250 us gives 1.2.
        state.counters["chat_frame_10000_vs_100_ratio"] = many / few;
    }
}
constexpr int kPastLogins = 20000;
constexpr int kMoodParts = 512;
constexpr int kMoodTrips = 40;
// Logins sent together, each from an address of its own.
constexpr int kLoginBatch = 32;

void noSink(const std::string&, ELogLevel) {}

// A name for each past login, of letters that no other letter reads as, so that no two of them fold alike.
std::string pastName(int number)
{
    static const char kLetters[] = "abcdefghjkmnpqrtuvwxyz";
    constexpr int kCount = int(sizeof kLetters) - 1;
    std::string name = "past";
    // Writes the number in base 22, lowest digit first: 0 gives "pasta", 21 "pastz", 22 "pastab".
    // The do loop gives 0 its letter, and numbers that differ get different names.
    do
    {
        name += kLetters[number % kCount];
        number /= kCount;
    } while (number > 0);
    return name;
}

// kPastLogins logins that each leave as soon as they are in, in batches from many loopback addresses.
bool logInAndLeave()
{
    for (int first = 0; first < kPastLogins; first += kLoginBatch)
    {
        std::vector<std::unique_ptr<qmplat::CConnection>> batch;
        for (int i = first; i < std::min(first + kLoginBatch, kPastLogins); ++i)
        {
            // The last two parts run from 0.1 to 79.250, so no address comes twice: login 250 gets
            // 1.1.
            batch.push_back(openFrom("127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)));
            const std::string frame = frameOf(loginMessage(pastName(i), ""));
            batch.back()->send(frame.data(), uint32_t(frame.size()));
        }
        auto allIn = [&]
        {
            for (int i = first; i < first + int(batch.size()); ++i)
                if (CNetManager::findConnectedUser(pastName(i)) == nullptr)
                    return false;
            return true;
        };
        // Clients and host share this thread, so both have to be run in turn for a login to
        // advance. The bound on rounds turns a login that never completes into a failure instead
        // of a hang.
        for (int round = 0; round < 1000000 && !allIn(); ++round)
        {
            for (auto& connection : batch)
                connection->run();
            CNetManager::update();
        }
        if (!allIn())
            return false;
        const std::string leave = frameOf(CNetMessage("EXITQ"));
        for (auto& connection : batch)
        {
            takeFrames(*connection, "");
            connection->send(leave.data(), uint32_t(leave.size()));
            connection->run();
        }
        // Waits until nobody is connected before the next batch, so at most 32 of these users are
        // in at once. It counts all users, so it only works while no one else is logged in; Ann
        // therefore joins later.
        for (int round = 0; round < 1000000 && CNetManager::getConnectedUsers().size() > 0; ++round)
        {
            for (auto& connection : batch)
                connection->run();
            CNetManager::update();
        }
    }
    return CNetManager::getConnectedUsers().empty();
}

// Apart from the mood the line is the same, so a difference in time comes from the mood.
std::string chatLine(const std::string& mood)
{
    CChatMessage chat;
    chat.sender = "Ann";
    chat.text = "a line";
    chat.mood = mood;
    chat.mode = "chat";
    chat.font = "chatfont";
    CNetMessage line("CHATQ");
    chat.writeWire(line);
    return frameOf(line);
}

void BM_ChatMoodAfterManyLogins(benchmark::State& state)
{
    SFixture fixture;
    const std::string savedDataDir = gDataDir;
    const LogSink savedSink = setLogSink(noSink);
    const std::filesystem::path dataDir =
        std::filesystem::temp_directory_path() / ("qm-bench-mood-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dataDir);
    gDataDir = dataDir.string() + "/";
    gSession.setNetMode(kNetModeHost);
    CNetManager::startSession(kNetModeHost);
    CNetManager::setHasSession(true);
    installChatMessageHandlers();
    // Both steps have to succeed before timing; on failure control goes straight to the clean-up
    // below, which both branches share.
    if (!CNetManager::startHosting(0) || !logInAndLeave())
        state.SkipWithError("the past logins did not get in and out");
    else
    {
        std::unique_ptr<qmplat::CConnection> ann = logIn("Ann");
        std::string mood;
        for (int part = 0; part < kMoodParts; ++part)
            mood += "a:";
        const std::string plainLine = chatLine("");
        const std::string moodyLine = chatLine(mood);
        std::vector<double> plain, moody;
        for (auto _ : state)
            for (int trip = 0; trip < kMoodTrips; ++trip)
            {
                // The two kinds take turns, so that slow changes in machine load touch both
                // medians alike.
                plain.push_back(roundTrip(*ann, plainLine));
                moody.push_back(roundTrip(*ann, moodyLine));
            }
        std::sort(plain.begin(), plain.end());
        std::sort(moody.begin(), moody.end());
        // With 40 samples this is index 20, the upper of the two middle values.
        const double plainTrip = plain[plain.size() / 2];
        const double moodyTrip = moody[moody.size() / 2];
        state.counters["plain_line_round_trip_us"] = plainTrip * 1e6;
        state.counters["mood_line_round_trip_us"] = moodyTrip * 1e6;
        state.counters["chat_line_with_512_part_mood_at_20000_logins_vs_plain_line_ratio"] =
            moodyTrip / plainTrip;
    }
    CNetManager::setHasSession(false);
    gSession.setNetMode(kNetModeNone);
    CNetUser::deleteAll();
    setLogSink(savedSink);
    gDataDir = savedDataDir;
    std::error_code ignored;
    std::filesystem::remove_all(dataDir, ignored);
}
} // namespace

// One iteration each, since the functions repeat their own measurements; real time counts the
// waiting that CPU time would miss.
BENCHMARK(BM_ChatMoodAfterManyLogins)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ChatAppend)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ChatFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
