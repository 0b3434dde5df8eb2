// A player's hostile "DATAR" on the host: one 65 KB frame of nested formatted text (999 levels, again and
// again) to a node the player may not write. The host now refuses it by its size and owner before reading
// any of its value; before, it parsed the value on a scratch copy first. The figure is the frame's cost
// against that parse (refused_frame_vs_parsing_it_ratio, goal at most 0.01), with the frame's own time
// (refused_frame_seconds, goal under 0.1) and, for comparison, the last of the 4000-byte chunks of as much
// text nested as deep as formatted text is read (60 levels) from the node's owner, which is parsed
// (owner_last_chunk_seconds).
#include "base/Log.h"
#include "base/Session.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseReplication.h"
#include "database/DataBaseValue.h"
#include "database/FormattedTextValue.h"
#include "io/DataNode.h"
#include "platform/Socket.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

void noSink(const std::string&, ELogLevel) {}

// Levels of bold, closed, again and again up to about the size.
std::string nestedText(size_t size, int levels)
{
    std::string unit;
    for (int i = 0; i < levels; ++i)
        unit += "<b>";
    unit += "x";
    for (int i = 0; i < levels; ++i)
        unit += "</b>";
    std::string text;
    while (text.size() + unit.size() <= size)
        text += unit;
    return text;
}

std::vector<uint8_t> updateFrame(const std::string& path, bool final, const std::string& chunk)
{
    CNetMessage message("DATAR");
    message.writeString(path);
    message.writeByte(kValueFormattedText);
    message.writeString("Ann");
    message.writeInt(0);
    message.writeByte(final ? 1 : 0);
    message.writeString(chunk);
    const uint8_t* frame = message.prepareFrame();
    return std::vector<uint8_t>(frame, frame + message.getFrameSize());
}

// The host's dispatcher handling the frame from the sender, in seconds.
double dispatchSeconds(const std::vector<uint8_t>& frame, CNetUser* sender)
{
    static qmplat::CConnection wire;
    CNetMessage message;
    message.fillFrame(frame.data(), uint32_t(frame.size()));
    const auto start = Clock::now();
    CNetManager::dispatch(message, &wire, sender);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void BM_RefusedHostileFrame(benchmark::State& state)
{
    LogSink savedSink = setLogSink(noSink);
    gSession.setNetMode(kNetModeHost);
    CNetManager::setHasSession(true);
    for (const char* name : {"Ann", "Bob"})
        CNetManager::get()->addUser(CNetUser::findOrCreate(name), nullptr, UINT64_MAX);
    CDataBaseNode* character = gCampaignRoot->findOrCreateNode("chars.c1", false, kValueNone, nullptr, 0);
    character->addHolder("Ann", EAccessFlags::MakeOwner | EAccessFlags::NoSend | EAccessFlags::Silent);
    CNetUser* ann = CNetUser::findOrCreate("Ann");
    CNetUser* bob = CNetUser::findOrCreate("Bob");

    const std::string text = nestedText(65000, 999);
    const std::vector<uint8_t> hostile = updateFrame("chars.c1.notes", true, text);
    const std::string document = "<root version=\"3.3\">" + text + "</root>";
    const std::string owners = nestedText(65000, 60);
    std::vector<std::vector<uint8_t>> chunks;
    for (size_t start = 0; start < owners.size(); start += CFormattedTextValue::kChunkSize)
        chunks.push_back(updateFrame("chars.c1.notes",
                                     start + CFormattedTextValue::kChunkSize >= owners.size(),
                                     owners.substr(start, CFormattedTextValue::kChunkSize)));

    std::vector<double> refused, parsed, ownerLast;
    for (auto _ : state)
    {
        for (int i = 0; i < 5; ++i)
        {
            refused.push_back(dispatchSeconds(hostile, bob));
            // What the host did with the frame before it was refused: the value's XML parsed on a scratch
            // copy, and read.
            const auto start = Clock::now();
            if (CDataNodePtr root = parseXmlText(document.c_str(), ""))
            {
                CFormattedTextValue scratch(nullptr);
                scratch.setFromXml(*root, nullptr);
            }
            parsed.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            for (const std::vector<uint8_t>& chunk : chunks)
            {
                const double seconds = dispatchSeconds(chunk, ann);
                if (&chunk == &chunks.back())
                    ownerLast.push_back(seconds);
            }
        }
    }
    const double refusedSeconds = median(refused);
    state.counters["refused_frame_seconds"] = refusedSeconds;
    state.counters["parsing_it_seconds"] = median(parsed);
    state.counters["refused_frame_vs_parsing_it_ratio"] = refusedSeconds / median(parsed);
    state.counters["owner_last_chunk_seconds"] = median(ownerLast);

    clearDatabase();
    forgetNodeDataWritten();
    CNetManager::setHasSession(false);
    gSession.setNetMode(kNetModeNone);
    CNetUser::deleteAll();
    setLogSink(savedSink);
}
BENCHMARK(BM_RefusedHostileFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
} // namespace
