// A hosted session over loopback with a real client: this process is the host and a forked child is the
// client (each has its own network manager and database, as two programs would), logged in once.
// - 100,000 node changes on the host until the client has applied the last one, against writing the same
//   frames over a plain loopback socket and reading them back on the other side frame by frame (a send per
//   frame, a receive of its length and one of the rest), as a program without the manager would carry them.
// - A join: the campaign a ready client receives (a generated campaign of about 50 MB as XML) until the
//   client has applied all of it, against the same raw transfer of the same frames.
// The frames of the first round are recorded and carried raw after every managed round, the same frames
// each time, so that a passing load weighs on both sides alike; the figure is the median of the rounds'
// ratios, each of a managed round and the median of three raw transfers right after it. (A raw transfer of
// small frames swings tenfold with where the two processes run: one transfer, or five taken after all the
// managed rounds, made the figure a measure of the machine.) For reference the same bytes are also timed
// in 64 KB blocks ("bulk"), the fastest a socket carries them.
#include "base/Session.h"
#include "content/RulesetManager.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "network/SessionHandlers.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr int kChanges = 100000;
constexpr int kChangedNodes = 1000;
constexpr int kRounds = 7;
// Raw transfers of the recorded frames after each managed round.
constexpr int kRawPerRound = 3;
// Node changes made between two steps of the host's manager.
constexpr int kChangesPerStep = 500;
// The generated campaign: 500 records of 100 values each in 10 groups (about 50 MB as XML).
constexpr int kGroups = 10;
constexpr int kRecordsPerGroup = 500;
constexpr int kValuesPerRecord = 98;

enum class ECommand : uint8_t
{
    Replicate = 'R', // step the manager until bench.done holds the round number
    Clear = 'C',     // drop the campaign database
    Frames = 'F',    // read frames from the raw socket
    Bulk = 'B',      // read bytes from the raw socket in blocks
    Quit = 'Q',
};

struct SCommand
{
    ECommand command;
    uint32_t round;
    uint64_t bytes;
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

bool readAll(int fd, void* bytes, size_t count)
{
    auto* at = static_cast<uint8_t*>(bytes);
    while (count > 0)
    {
        ssize_t got = ::read(fd, at, count);
        if (got <= 0)
            return false;
        at += got;
        count -= size_t(got);
    }
    return true;
}

bool writeAll(int fd, const void* bytes, size_t count)
{
    auto* at = static_cast<const uint8_t*>(bytes);
    while (count > 0)
    {
        ssize_t put = ::send(fd, at, count, MSG_NOSIGNAL);
        if (put < 0 && errno == ENOTSOCK)
            put = ::write(fd, at, count);
        if (put <= 0)
            return false;
        at += put;
        count -= size_t(put);
    }
    return true;
}

std::string doneValue(uint32_t round)
{
    return "done " + std::to_string(round);
}

bool clientHasRound(uint32_t round)
{
    CDataBaseNode* done = gCampaignRoot->findNodeByPath("bench.done", false);
    return done && done->getValue() && done->getValueType() == kValueString &&
           static_cast<CStringValue*>(done->getValue())->getValue() == doneValue(round);
}

// The client: logs in, then obeys the host's commands until told to quit. Every command is answered with
// one byte once done.
[[noreturn]] void runClient(int gamePort, int rawListenFd, int commandFd, int answerFd)
{
    gSession.setNetMode(kNetModeClientJoin);
    CNetManager::startSession(kNetModeClientJoin);
    CNetManager::connectToHost("127.0.0.1", "127.0.0.1", gamePort, "", "bench");
    int result = 0;
    while ((result = CNetManager::pollConnect()) == 0)
        usleep(1000);
    if (result < 0)
        _exit(2);
    gSession.setNetMode(kNetModeClient);
    int raw = ::accept(rawListenFd, nullptr, nullptr);
    if (raw < 0)
        _exit(3);
    std::vector<uint8_t> block(65536);
    const uint8_t ready = 1;
    writeAll(answerFd, &ready, 1);
    SCommand command{};
    while (readAll(commandFd, &command, sizeof command))
    {
        switch (command.command)
        {
        case ECommand::Replicate:
            while (!clientHasRound(command.round))
                CNetManager::update();
            break;
        case ECommand::Clear:
            clearDatabase();
            break;
        case ECommand::Frames:
            for (uint64_t left = command.bytes; left > 0;)
            {
                uint8_t header[4];
                if (::recv(raw, header, 4, MSG_WAITALL) != 4)
                    _exit(4);
                uint32_t rest = (uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                                 uint32_t(header[3]) << 24) +
                                CNetMessage::kHeaderSize - 4;
                if (::recv(raw, block.data(), rest, MSG_WAITALL) != ssize_t(rest))
                    _exit(4);
                left -= rest + 4;
            }
            break;
        case ECommand::Bulk:
            for (uint64_t left = command.bytes; left > 0;)
            {
                ssize_t got = ::recv(raw, block.data(), std::min<uint64_t>(left, block.size()), 0);
                if (got <= 0)
                    _exit(4);
                left -= uint64_t(got);
            }
            break;
        case ECommand::Quit:
            _exit(0);
        }
        writeAll(answerFd, &ready, 1);
    }
    _exit(0);
}

// The host's side of the pair.
class CSessionPair
{
public:
    bool start()
    {
        gSession.setNetMode(kNetModeHost);
        gRulesetManager.setCurrentVersion(3003);
        CNetManager::startSession(kNetModeHost);
        if (!CNetManager::startHosting(0))
            return false;
        int rawListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(rawListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(rawListen, 1) != 0 ||
            ::getsockname(rawListen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        int commands[2], answers[2];
        if (::pipe(commands) != 0 || ::pipe(answers) != 0)
            return false;
        m_child = ::fork();
        if (m_child == 0)
        {
            ::close(commands[1]);
            ::close(answers[0]);
            runClient(CNetManager::getListenPort(), rawListen, commands[0], answers[1]);
        }
        ::close(commands[0]);
        ::close(answers[1]);
        m_commandFd = commands[1];
        m_answerFd = answers[0];
        m_raw = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(m_raw, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        int on = 1;
        ::setsockopt(m_raw, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::close(rawListen);
        // The login runs on the host's steps; the client answers once it is in.
        while (!answered())
            CNetManager::update();
        m_user = CNetManager::findConnectedUser("bench");
        return m_user != nullptr;
    }
    void stop()
    {
        if (m_child > 0)
        {
            SCommand quit{ECommand::Quit, 0, 0};
            writeAll(m_commandFd, &quit, sizeof quit);
            ::waitpid(m_child, nullptr, 0);
            m_child = -1;
        }
        for (int fd : {m_commandFd, m_answerFd, m_raw})
            if (fd >= 0)
                ::close(fd);
        m_commandFd = m_answerFd = m_raw = -1;
        CNetManager::setHasSession(false);
        clearDatabase();
        gSession.setNetMode(kNetModeNone);
    }
    CNetUser* user() const { return m_user; }

    void command(ECommand command, uint32_t round, uint64_t bytes)
    {
        SCommand message{command, round, bytes};
        writeAll(m_commandFd, &message, sizeof message);
    }
    // The client's answer to the last command, without waiting.
    bool answered()
    {
        pollfd fd{m_answerFd, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0)
            return false;
        uint8_t byte = 0;
        return ::read(m_answerFd, &byte, 1) == 1;
    }
    void waitForAnswer()
    {
        uint8_t byte = 0;
        readAll(m_answerFd, &byte, 1);
    }
    // Steps the host's manager until the client has the round.
    void stepUntilAnswered()
    {
        while (!answered())
            CNetManager::update();
    }

    double rawFrames(const std::string& frames, const std::vector<uint32_t>& sizes)
    {
        command(ECommand::Frames, 0, frames.size());
        auto start = std::chrono::steady_clock::now();
        size_t at = 0;
        for (uint32_t size : sizes)
        {
            writeAll(m_raw, frames.data() + at, size);
            at += size;
        }
        waitForAnswer();
        return secondsSince(start);
    }
    double rawBulk(const std::string& frames)
    {
        command(ECommand::Bulk, 0, frames.size());
        auto start = std::chrono::steady_clock::now();
        for (size_t at = 0; at < frames.size(); at += 65536)
            writeAll(m_raw, frames.data() + at, std::min<size_t>(65536, frames.size() - at));
        waitForAnswer();
        return secondsSince(start);
    }

private:
    pid_t m_child = -1;
    int m_commandFd = -1;
    int m_answerFd = -1;
    int m_raw = -1;
    CNetUser* m_user = nullptr;
};

// What the host queues for the client, frame by frame, while recording.
struct SRecording
{
    bool on = false;
    std::string frames;
    std::vector<uint32_t> sizes;
};
SRecording gRecording;

void recordFrame(const CNetMessage& message, const std::string&)
{
    if (!gRecording.on)
        return;
    CNetMessage copy(message);
    const uint8_t* frame = copy.prepareFrame();
    gRecording.frames.append(reinterpret_cast<const char*>(frame), copy.getFrameSize());
    gRecording.sizes.push_back(copy.getFrameSize());
}

void setText(CDataBaseNode* node, const std::string& text)
{
    static_cast<CStringValue*>(node->getValue())->setValue(text, false);
    node->notifyValueChanged(0, kNotifyDefault);
}

CDataBaseNode* makePublicString(const std::string& path)
{
    CDataBaseNode* node =
        gCampaignRoot->findOrCreateNode(path, false, kValueString, nullptr, kNotifyInternal);
    node->setPublic(true, EAccessFlags::NoSend | EAccessFlags::Silent);
    return node;
}

// The rounds' times: each managed round and the raw transfers of the recorded frames right after it.
struct SRounds
{
    std::vector<double> managed;
    std::vector<double> frames;
    std::vector<double> bulk;

    // Times the raw transfers of what was recorded, after a managed round of `seconds`.
    void addRound(CSessionPair& pair, double seconds)
    {
        std::vector<double> roundFrames, roundBulk;
        for (int i = 0; i < kRawPerRound; ++i)
        {
            roundFrames.push_back(pair.rawFrames(gRecording.frames, gRecording.sizes));
            roundBulk.push_back(pair.rawBulk(gRecording.frames));
        }
        managed.push_back(seconds);
        frames.push_back(median(roundFrames));
        bulk.push_back(median(roundBulk));
    }
};

void report(benchmark::State& state, const char* ratioName, const SRounds& rounds)
{
    std::vector<double> ratios, bulkRatios;
    for (size_t i = 0; i < rounds.managed.size(); ++i)
    {
        ratios.push_back(rounds.managed[i] / rounds.frames[i]);
        bulkRatios.push_back(rounds.managed[i] / rounds.bulk[i]);
    }
    if (ratios.empty())
        return;
    state.counters[ratioName] = median(ratios);
    state.counters["vs_bulk_socket"] = median(bulkRatios);
    state.counters["managed_ms"] = median(rounds.managed) * 1000;
    state.counters["socket_frames_ms"] = median(rounds.frames) * 1000;
    state.counters["socket_frames_slowest_vs_fastest"] =
        *std::max_element(rounds.frames.begin(), rounds.frames.end()) /
        *std::min_element(rounds.frames.begin(), rounds.frames.end());
    state.counters["socket_bulk_ms"] = median(rounds.bulk) * 1000;
    state.counters["megabytes"] = double(gRecording.frames.size()) / 1e6;
}

void BM_NodeChangesHostToClient(benchmark::State& state)
{
    CSessionPair pair;
    if (!pair.start())
    {
        state.SkipWithError("the session pair did not start");
        pair.stop();
        return;
    }
    std::vector<CDataBaseNode*> nodes;
    char name[32];
    for (int i = 0; i < kChangedNodes; ++i)
    {
        std::snprintf(name, sizeof name, "bench.node%04d", i);
        nodes.push_back(makePublicString(name));
    }
    CDataBaseNode* done = makePublicString("bench.done");
    CNetManager::setQueueObserver(recordFrame);
    SRounds rounds;
    for (auto _ : state)
    {
        // Round 0 warms both sides up and records the frames of a round.
        for (uint32_t round = 0; round <= uint32_t(kRounds); ++round)
        {
            if (round == 0)
                gRecording = SRecording{true, {}, {}};
            pair.command(ECommand::Replicate, round, 0);
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kChanges; ++i)
            {
                setText(nodes[size_t(i % kChangedNodes)],
                        "Change " + std::to_string(i) + " of round " + std::to_string(round));
                if (i % kChangesPerStep == kChangesPerStep - 1)
                    CNetManager::update();
            }
            setText(done, doneValue(round));
            gRecording.on = false;
            pair.stepUntilAnswered();
            if (round > 0)
                rounds.addRound(pair, secondsSince(start));
        }
    }
    CNetManager::setQueueObserver(nullptr);
    report(state, "replication_vs_socket_ratio", rounds);
    pair.stop();
}

// A campaign as a ruleset fills it, shared with everybody: records of strings and numbers.
void buildCampaign()
{
    char name[32];
    for (int g = 0; g < kGroups; ++g)
    {
        std::snprintf(name, sizeof name, "group%02d", g);
        CDataBaseNode* group = gCampaignRoot->createChild(name, kValueNone, kNotifyInternal);
        group->setPublic(true, EAccessFlags::NoSend | EAccessFlags::Silent);
        for (int r = 0; r < kRecordsPerGroup; ++r)
        {
            std::snprintf(name, sizeof name, "id-%05d", r + 1);
            CDataBaseNode* record = group->createChild(name, kValueNone, kNotifyInternal);
            for (int v = 0; v < kValuesPerRecord; ++v)
            {
                std::snprintf(name, sizeof name, "field%03d", v);
                if (v % 2 == 0)
                    static_cast<CStringValue*>(
                        record->createChild(name, kValueString, kNotifyInternal)->getValue())
                        ->setValue("Caf\xe9 & tavern <" + std::to_string(r * 100 + v) +
                                       "> of the north road, by the old mill where the carts stop for the "
                                       "night and the river bends east",
                                   true);
                else
                    static_cast<CNumberValue*>(
                        record->createChild(name, kValueNumber, kNotifyInternal)->getValue())
                        ->setValue(float(r * 7 + v) / 8.0f, false);
            }
        }
    }
}

void BM_JoinWithALargeCampaign(benchmark::State& state)
{
    CSessionPair pair;
    if (!pair.start())
    {
        state.SkipWithError("the session pair did not start");
        pair.stop();
        return;
    }
    buildCampaign();
    CDataBaseNode* done = makePublicString("bench.done");
    CNetManager::setQueueObserver(recordFrame);
    SRounds rounds;
    for (auto _ : state)
    {
        for (uint32_t round = 0; round <= uint32_t(kRounds); ++round)
        {
            pair.command(ECommand::Clear, 0, 0);
            pair.waitForAnswer();
            if (round == 0)
                gRecording = SRecording{true, {}, {}};
            pair.command(ECommand::Replicate, round, 0);
            auto start = std::chrono::steady_clock::now();
            // What a client's "ready" brings: the campaign and the session's other data.
            onClientReady(pair.user());
            setText(done, doneValue(round));
            gRecording.on = false;
            pair.stepUntilAnswered();
            const double seconds = secondsSince(start);
            // The raw transfers run beside a client whose database is as empty as at a managed round's
            // start.
            pair.command(ECommand::Clear, 0, 0);
            pair.waitForAnswer();
            if (round > 0)
                rounds.addRound(pair, seconds);
        }
    }
    CNetManager::setQueueObserver(nullptr);
    report(state, "join_vs_socket_ratio", rounds);
    pair.stop();
}
} // namespace

BENCHMARK(BM_NodeChangesHostToClient)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_JoinWithALargeCampaign)->Unit(benchmark::kMillisecond)->Iterations(1);
