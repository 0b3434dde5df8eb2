// A host over loopback with two logged-in clients: an honest one that says a line and waits for the host
// to send it back, and a hostile one that asks for snapshots of both layers of a shared 8192 x 8192 map
// before each of the honest line's trips. The figure is the honest round trip under the requests against
// the same without them (medians of many trips), goal at most 3: encoding a snapshot must not take the
// host's step from the players.
#include "base/Session.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "images/ImageValue.h"
#include "images/ImageView.h"
#include "network/SessionHandlers.h"
#include "platform/GlRecorder.h"
#include "platform/Socket.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "support/BenchHost.h"
#include "support/BenchMaps.h"
#include "support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kTrips = 300;
constexpr int kSnapshotSide = 8192;
constexpr int kSnapshotTrips = 150;

// The host's frame also moves the layer snapshots on (the program's timer tick does both).
bool gStepSnapshots = false;

CUnseenImageView gNoView;

// The host's frames for a while, as the program's timer ticks them between two of the honest line's trips.
void stepHostFor(double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        CNetManager::update();
        stepLayerSnapshots();
    }
}

// The honest round trips without and with the attacker's frames before each (medians), as the counters
// "<name>_vs_idle_ratio" and the two trips in microseconds, and the slowest flooded trip. Between trips
// the host steps for pause seconds. prepare runs once the session is hosted; false skips the benchmark.
void measureUnderFlood(benchmark::State& state, const std::string& flood, int trips, const char* name,
                       const char* answerCode, double pause = 0,
                       const std::function<bool()>& prepare = nullptr)
{
    gSession.setNetMode(kNetModeHost);
    CNetManager::startSession(kNetModeHost);
    if (!CNetManager::startHosting(0))
    {
        state.SkipWithError("no listener");
        return;
    }
    installSessionHandlers();
    if (prepare && !prepare())
    {
        state.SkipWithError("not prepared");
        CNetManager::setHasSession(false);
        gSession.setNetMode(kNetModeNone);
        return;
    }
    CNetManager::setMessageHandler("CHATQ", echoChat);
    // The attacker logs in first, so the host's step reaches its frames before the honest line.
    std::unique_ptr<qmplat::CConnection> hostile = logIn("Mallory");
    std::unique_ptr<qmplat::CConnection> honest = logIn("Ann");
    CNetMessage chat("CHATQ");
    chat.writeString("a line");
    const std::string line = frameOf(chat);

    std::vector<double> idle, flooded;
    int answered = 0;
    for (auto _ : state)
    {
        for (int trip = 0; trip < trips; ++trip)
        {
            idle.push_back(roundTrip(*honest, line, gStepSnapshots ? stepLayerSnapshots : nullptr));
            takeFrames(*hostile, "");
            stepHostFor(pause);
        }
        for (int trip = 0; trip < trips; ++trip)
        {
            hostile->send(flood.data(),
                          uint32_t(std::min<size_t>(flood.size(), hostile->getSendBytesAvailable())));
            hostile->run();
            flooded.push_back(roundTrip(*honest, line, gStepSnapshots ? stepLayerSnapshots : nullptr));
            stepHostFor(pause);
            answered += takeFrames(*hostile, answerCode) ? 1 : 0;
        }
    }
    std::sort(idle.begin(), idle.end());
    std::sort(flooded.begin(), flooded.end());
    const double idleTrip = idle[idle.size() / 2];
    const double floodTrip = flooded[flooded.size() / 2];
    state.counters["idle_round_trip_us"] = idleTrip * 1e6;
    state.counters["flood_round_trip_us"] = floodTrip * 1e6;
    state.counters["slowest_flood_round_trip_us"] = flooded.back() * 1e6;
    state.counters[std::string(name) + "_vs_idle_ratio"] = floodTrip / idleTrip;
    // How many of the flooded trips brought the attacker an answer (the host did the attacker's work too).
    state.counters["attacker_trips_answered"] = answered;

    CNetManager::setMessageHandler("CHATQ", nullptr);
    CNetManager::setHasSession(false);
    gSession.setNetMode(kNetModeNone);
    CNetUser::deleteAll();
}

// The attacker asks for snapshots of both layers of a shared 8192 x 8192 map before each trip.
void BM_HostStepUnderSnapshotFlood(benchmark::State& state)
{
    CBenchCampaignFolder campaign("qm_bench_host_snapshots", std::make_unique<qmplat::CRecordingDevice>(),
                                  1024, 768);
    std::ofstream(gSession.getCampaignFolder() + "images/map.jpg", std::ios::binary)
        << makeMapJpeg(kSnapshotSide, kSnapshotSide);
    CImageValue* image = nullptr;
    auto prepare = [&image]
    {
        CDataBaseNode* node = gCampaignRoot->findOrCreateNode("map", false, kValueImage, nullptr, 0);
        if (!node || !node->getValue() || node->getValue()->getTypeId() != kValueImage)
            return false;
        node->setPublic(true, EAccessFlags::NoSend | EAccessFlags::Silent);
        image = static_cast<CImageValue*>(node->getValue());
        SImageState picture;
        picture.baseName = "images/map.jpg";
        image->setState(picture);
        image->addView(&gNoView);
        CImageStroke reveal;
        reveal.m_layer = int32_t(EImageLayer::Mask);
        reveal.m_shape = 1;
        reveal.m_points = {{10, 10}, {4000, 10}, {4000, 3000}, {10, 3000}};
        image->applyStroke(reveal);
        reveal.m_layer = int32_t(EImageLayer::Drawing);
        image->applyStroke(reveal);
        return image->getMaskBitmap() && image->getDrawingBitmap() && node->isPublic();
    };
    std::string flood;
    for (int layer : {0, 1})
    {
        CNetMessage request("IMSSQ");
        request.writeString("map");
        request.writeInt(layer);
        flood += frameOf(request);
    }
    gStepSnapshots = true;
    measureUnderFlood(state, flood, kSnapshotTrips, "host_step_under_snapshot_flood", "IMSSR", 0.02, prepare);
    gStepSnapshots = false;
    if (image)
        image->removeView(&gNoView);
    clearDatabase();
    forgetPendingSnapshots();
}
} // namespace

BENCHMARK(BM_HostStepUnderSnapshotFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
