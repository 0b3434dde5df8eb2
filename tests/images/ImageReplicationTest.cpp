// The image messages on a host with two clients: which strokes of a client the host applies and passes
// on, the drawing lock, layer snapshots (one pending per user and layer, acknowledged only by their
// client, paths outside the snapshot folder ignored, only for maps shared with the client), who has the
// picture, and pointer messages that a client may send only for its own identities.
#include "images/ImageTestSupport.h"
#include "images/PointerInstance.h"
#include "platform/Clock.h"
#include "protocol/ImageClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
class ImageReplicationTest : public CImageFixture
{
protected:
    static void deliver(CNetMessage& message, const std::string& sender)
    {
        CNetMessage received = frame(message);
        CNetManager::dispatchMessage(received, sender);
    }
    static CNetMessage strokeMessage(const char* code, EImageLayer layer, EStrokeShape shape, int mode)
    {
        CImageStroke stroke;
        stroke.m_layer = int32_t(layer);
        stroke.m_shape = int32_t(shape);
        stroke.m_mode = mode;
        stroke.m_points = {{1, 1}, {6, 1}, {6, 6}, {1, 6}};
        CNetMessage message(code);
        message.writeString("map");
        stroke.write(message);
        return message;
    }
    static std::vector<std::string> recipients(const std::string& code)
    {
        std::vector<std::string> names;
        for (const SSentImageMessage& m : sent(code))
            names.push_back(m.recipient);
        std::sort(names.begin(), names.end());
        return names;
    }
    // Steps the host's snapshots until this many answers went out (or ten seconds passed).
    static void settleSnapshots(size_t answers)
    {
        for (int i = 0; i < 10000 && sent("IMSSR").size() < answers; ++i)
        {
            stepLayerSnapshots();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < 20; ++i)
            stepLayerSnapshots();
    }
    // The sender asks for a snapshot of the image's layer (0 the drawing, 1 the mask).
    static void requestSnapshot(const std::string& sender, const char* image = "map", int layer = 1)
    {
        CNetMessage message("IMSSQ");
        message.writeString(image);
        message.writeInt(layer);
        deliver(message, sender);
    }
    // The map with the square of its mask between the corners revealed.
    CImageValue* mapWithReveal(int from, int to)
    {
        CImageValue* image = makeLoadedMap();
        image->applyStroke(revealStroke(from, to));
        sentImageMessages().clear();
        return image;
    }
    static CImageStroke revealStroke(int from, int to)
    {
        CImageStroke reveal;
        reveal.m_layer = 1;
        reveal.m_shape = 1;
        reveal.m_points = {{from, from}, {to, from}, {to, to}, {from, to}};
        return reveal;
    }
    static std::vector<std::string> tempFiles()
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(gSession.getCampaignFolder() + "temp", error))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(ImageReplicationTest, HostTakesOnlyDrawingStrokesFromClientsWhileUnlocked)
{
    CImageValue* image = makeLoadedMap();
    image->getNode()->setPublic(true, EAccessFlags::NoSend);
    sentImageMessages().clear();
    CNetMessage mask = strokeMessage("IMSTQ", EImageLayer::Mask, EStrokeShape::Polygon, 0);
    deliver(mask, "bob");
    EXPECT_EQ(image->getMaskBitmap(), nullptr);
    EXPECT_TRUE(sent("IMSTR").empty());

    CNetMessage ink = strokeMessage("IMSTQ", EImageLayer::Drawing, EStrokeShape::Freehand, 0);
    deliver(ink, "bob");
    ASSERT_NE(image->getDrawingBitmap(), nullptr);
    EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 3, 1), 254);
    EXPECT_EQ(recipients("IMSTR"), std::vector<std::string>{"carol"});

    sentImageMessages().clear();
    image->setDrawingLock(true);
    EXPECT_EQ(recipients("IMGLR"), (std::vector<std::string>{"bob", "carol"}));
    CNetMessage erase = strokeMessage("IMSTQ", EImageLayer::Drawing, EStrokeShape::Polygon, 1);
    deliver(erase, "bob");
    EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 3, 1), 254);
    EXPECT_TRUE(sent("IMSTR").empty());

    // A reply arriving at the host is not its to apply.
    image->setDrawingLock(false);
    CNetMessage reply = strokeMessage("IMSTR", EImageLayer::Drawing, EStrokeShape::Polygon, 1);
    deliver(reply, "bob");
    EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 3, 1), 254);
}

TEST_F(ImageReplicationTest, OnePendingSnapshotPerUserAndLayer)
{
    CImageValue* image = mapWithReveal(2, 5);
    image->getNode()->setPublic(true, EAccessFlags::NoSend);
    // A repeat while the first is under way is answered by the first.
    requestSnapshot("bob");
    requestSnapshot("bob");
    requestSnapshot("carol");
    settleSnapshots(2);
    requestSnapshot("bob");
    settleSnapshots(3);
    std::vector<SSentImageMessage> answers = sent("IMSSR");
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(pendingSnapshotCount(), 2u);
    EXPECT_EQ(tempFiles().size(), 2u);
    std::string bobPath;
    const CNetMessage* bobAnswer = nullptr;
    for (SSentImageMessage& answer : answers)
    {
        EXPECT_EQ(answer.message.readString(), "map");
        EXPECT_EQ(answer.message.readInt(), 1);
        std::string path = answer.message.readString();
        EXPECT_EQ(path.rfind("campaign/temp/mask_snapshot_", 0), 0u) << path;
        if (answer.recipient == "bob")
        {
            bobPath = path; // the newer one
            bobAnswer = &answer.message;
        }
    }
    // The file is the layer: a client reading it has the host's mask pixel for pixel.
    ASSERT_NE(bobAnswer, nullptr);
    CBitmap copy;
    ASSERT_TRUE(loadAnnouncedSnapshot(*bobAnswer, copy));
    EXPECT_EQ(alphaMap(&copy), alphaMap(image->getMaskBitmap()));

    auto acknowledge = [](const std::string& path, const std::string& sender)
    {
        CNetMessage message("IMSAQ");
        message.writeString(path);
        deliver(message, sender);
    };
    acknowledge(bobPath, "carol");
    acknowledge("campaign/temp/../maskedimages/x.png", "bob");
    acknowledge("campaign/maskedimages/mask_snapshot_x", "bob");
    acknowledge("campaign/temp/other_file", "bob");
    EXPECT_EQ(tempFiles().size(), 2u);
    acknowledge(bobPath, "bob");
    EXPECT_EQ(tempFiles().size(), 1u);
    EXPECT_EQ(pendingSnapshotCount(), 1u);

    // A drawing the map has none of yet is answered too, as an empty layer: a player who asked for it
    // must not wait for ever.
    sentImageMessages().clear();
    requestSnapshot("bob", "map", 0);
    settleSnapshots(1);
    ASSERT_EQ(sent("IMSSR").size(), 1u);
    CNetMessage answer = sent("IMSSR").front().message;
    answer.readString();
    EXPECT_EQ(answer.readInt(), 0);
    CBitmap layer;
    ASSERT_TRUE(loadAnnouncedSnapshot(answer, layer));
    std::string cleared;
    for (int y = 0; y < 8; ++y)
        cleared += "........\n";
    EXPECT_EQ(alphaMap(&layer), cleared);
}

TEST_F(ImageReplicationTest, ASnapshotShowsTheLayerAsItIsWhenAsked)
{
    CImageValue* image = mapWithReveal(1, 3);
    image->getNode()->setPublic(true, EAccessFlags::NoSend);
    auto snapshotOf = [](const SSentImageMessage& answer)
    {
        CBitmap copy;
        return loadAnnouncedSnapshot(answer.message, copy) ? alphaMap(&copy) : std::string();
    };
    // The same layer twice (the second from the kept encoding), then the layer after a change.
    requestSnapshot("bob");
    settleSnapshots(1);
    ASSERT_EQ(sent("IMSSR").size(), 1u);
    const std::string before = snapshotOf(sent("IMSSR").back());
    EXPECT_EQ(before, alphaMap(image->getMaskBitmap()));
    requestSnapshot("carol");
    settleSnapshots(2);
    ASSERT_EQ(sent("IMSSR").size(), 2u);
    EXPECT_EQ(snapshotOf(sent("IMSSR").back()), before);
    image->applyStroke(revealStroke(4, 7));
    requestSnapshot("bob");
    settleSnapshots(3);
    ASSERT_EQ(sent("IMSSR").size(), 3u);
    const std::string after = snapshotOf(sent("IMSSR").back());
    EXPECT_NE(after, before);
    EXPECT_EQ(after, alphaMap(image->getMaskBitmap()));
}

// The order of what one user got: codes, with the stroke messages' first point.
std::vector<std::string> receivedBy(const std::string& user)
{
    std::vector<std::string> out;
    for (SSentImageMessage m : sentImageMessages())
    {
        if (m.recipient != user)
            continue;
        std::string entry = m.code;
        if (m.code == "IMSTR")
        {
            m.message.readString();
            CImageStroke stroke;
            if (stroke.read(m.message) && !stroke.m_points.empty())
                entry += " " + std::to_string(stroke.m_points[0].x);
        }
        out.push_back(entry);
    }
    return out;
}

// Strokes the host takes after a snapshot's copy was made follow its announcement to the user who asked,
// and a user whose snapshot is announced and not yet merged gets her own strokes back (her merge replaces
// her layer); once she acknowledged it, her strokes go to the others only.
TEST_F(ImageReplicationTest, StrokesAfterASnapshotsCopyFollowItsAnnouncement)
{
    CImageValue* image = makeLoadedMap();
    image->getNode()->setPublic(true, EAccessFlags::NoSend);
    auto ink = [](int x)
    {
        CImageStroke stroke;
        stroke.m_points = {{x, 1}, {x, 6}};
        CNetMessage message("IMSTQ");
        message.writeString("map");
        stroke.write(message);
        return message;
    };
    CNetMessage first = ink(1);
    deliver(first, "carol");
    sentImageMessages().clear();
    requestSnapshot("bob", "map", 0);
    // One step copies the small layer whole and hands it to the encoder; a stroke comes in meanwhile.
    stepLayerSnapshots();
    CNetMessage second = ink(3);
    deliver(second, "carol");
    settleSnapshots(1);
    EXPECT_EQ(receivedBy("bob"), (std::vector<std::string>{"IMSTR 3", "IMSSR", "IMSTR 3"}));
    CNetMessage answer = sent("IMSSR").front().message;
    answer.readString();
    answer.readInt();
    const std::string path = answer.readString();
    CBitmap copy;
    ASSERT_TRUE(loadAnnouncedSnapshot(answer, copy));
    EXPECT_GT(alphaAt(&copy, 1, 3), 0);
    EXPECT_EQ(alphaAt(&copy, 3, 3), 0);

    sentImageMessages().clear();
    CNetMessage own = ink(5);
    deliver(own, "bob");
    EXPECT_EQ(recipients("IMSTR"), (std::vector<std::string>{"bob", "carol"}));
    CNetMessage acknowledgement("IMSAQ");
    acknowledgement.writeString(path);
    deliver(acknowledgement, "bob");
    sentImageMessages().clear();
    CNetMessage later = ink(6);
    deliver(later, "bob");
    EXPECT_EQ(recipients("IMSTR"), std::vector<std::string>{"carol"});
}

// A map nobody holds open on the host keeps a player's strokes for its picture; a snapshot asked for
// meanwhile holds them.
TEST_F(ImageReplicationTest, ASnapshotOfAMapClosedOnTheHostHoldsTheStrokesItKept)
{
    CImageValue* image = makeLoadedMap();
    image->getNode()->setPublic(true, EAccessFlags::NoSend);
    image->removeView(&m_view);
    ASSERT_EQ(image->getDrawingBitmap(), nullptr);
    CImageStroke stroke;
    stroke.m_points = {{2, 1}, {2, 6}};
    CNetMessage message("IMSTQ");
    message.writeString("map");
    stroke.write(message);
    deliver(message, "carol");
    EXPECT_EQ(image->getDrawingBitmap(), nullptr);
    sentImageMessages().clear();
    requestSnapshot("bob", "map", 0);
    settleSnapshots(1);
    ASSERT_EQ(sent("IMSSR").size(), 1u);
    CBitmap copy;
    ASSERT_TRUE(loadAnnouncedSnapshot(sent("IMSSR").front().message, copy));
    EXPECT_GT(alphaAt(&copy, 2, 3), 0);
}

// A player's program: a snapshot takes the place of its layer; strokes that came after the host announced
// it are applied over it, those before it are not applied twice, and an older announcement's file changes
// nothing. A stroke that finds no drawing asks for the host's and waits for it.
TEST_F(ImageReplicationTest, APlayersMergeReplacesTheLayerAndAppliesWhatCameAfterTheAnnouncement)
{
    CImageValue* image = makeLoadedMap();
    startSession(kNetModeClient, {});
    ASSERT_EQ(image->getDrawingBitmap(), nullptr);
    auto ink = [](int x)
    {
        CImageStroke stroke;
        stroke.m_points = {{x, 0}, {x, 7}};
        return stroke;
    };
    image->applyStroke(ink(0));
    EXPECT_EQ(image->getDrawingBitmap(), nullptr);
    ASSERT_EQ(sent("IMSSQ").size(), 1u);
    // Before the announcement: in the snapshot already. After it: kept for the merge.
    image->applyStroke(ink(1));
    image->onLayerSnapshotAnnounced(EImageLayer::Drawing, "campaign/temp/drawing_snapshot_x_2");
    image->applyStroke(ink(5));
    image->applyStroke(ink(1));
    EXPECT_EQ(sent("IMSSQ").size(), 1u);
    // The host's layer: ink in columns 0 and 1, and ink in column 7 that this program never had.
    std::string host =
        makePng(8, 8, [](int x, int) -> uint32_t { return x <= 1 || x == 7 ? 0xFFFF0000u : 0xFF000000u; });
    auto bytes = reinterpret_cast<const uint8_t*>(host.data());
    image->mergeLayerSnapshot(EImageLayer::Drawing, "campaign/temp/drawing_snapshot_x_1", bytes, host.size());
    EXPECT_EQ(image->getDrawingBitmap(), nullptr);
    image->mergeLayerSnapshot(EImageLayer::Drawing, "campaign/temp/drawing_snapshot_x_2", bytes, host.size());
    ASSERT_NE(image->getDrawingBitmap(), nullptr);
    const std::string row = "##...+.#\n";
    std::string expected;
    for (int y = 0; y < 8; ++y)
        expected += row;
    EXPECT_EQ(alphaMap(image->getDrawingBitmap()), expected);
    EXPECT_EQ(sent("IMSAQ").size(), 2u);
    // The same snapshot again (a second download) is done with.
    image->mergeLayerSnapshot(EImageLayer::Drawing, "campaign/temp/drawing_snapshot_x_2", bytes, host.size());
    EXPECT_EQ(alphaMap(image->getDrawingBitmap()), expected);
    // With the layer here, strokes apply at once.
    image->applyStroke(ink(3));
    EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 3, 3), 254);
}

// Regression: a stroke lost with a dropped connection (the host's on its way to a player, or hers on its way
// to the host) left her drawing apart from the host's for the rest of the session: her program reconnected
// and went on inking later strokes over a layer that lacked it. Once reconnected, she asks again for every
// layer she holds or waits for (a request under way included, whose announcement may be lost), and the
// host's snapshot takes the place of her layer; an image of which she holds no layer is not asked for.
TEST_F(ImageReplicationTest, AReconnectedPlayerTakesTheHostsLayersInPlaceOfHers)
{
    CImageValue* image = makeLoadedMap();
    makeImage("sketch");
    startSession(kNetModeClient, {});
    auto ink = [](int x)
    {
        CImageStroke stroke;
        stroke.m_points = {{x, 0}, {x, 7}};
        return stroke;
    };
    image->createDrawingLayer();
    image->applyStroke(ink(1));
    // The host's stroke in column 6 was lost with the connection: nothing here knows of it.
    sentImageMessages().clear();
    askForLayersAfterReconnection();
    ASSERT_EQ(sent("IMSSQ").size(), 1u) << "the map's drawing, and nothing of the sketch";
    image->onLayerSnapshotAnnounced(EImageLayer::Drawing, "campaign/temp/drawing_snapshot_x_1");

    // Lost again before that snapshot came: it is asked for once more, and the older file changes nothing.
    askForLayersAfterReconnection();
    EXPECT_EQ(sent("IMSSQ").size(), 2u);
    std::string host =
        makePng(8, 8, [](int x, int) -> uint32_t { return x == 1 || x == 6 ? 0xFFFF0000u : 0xFF000000u; });
    auto bytes = reinterpret_cast<const uint8_t*>(host.data());
    image->mergeLayerSnapshot(EImageLayer::Drawing, "campaign/temp/drawing_snapshot_x_1", bytes, host.size());
    EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 6, 3), 0);
    image->onLayerSnapshotAnnounced(EImageLayer::Drawing, "campaign/temp/drawing_snapshot_x_2");
    image->applyStroke(ink(3));
    image->mergeLayerSnapshot(EImageLayer::Drawing, "campaign/temp/drawing_snapshot_x_2", bytes, host.size());
    std::string expected;
    for (int y = 0; y < 8; ++y)
        expected += ".#.+..#.\n";
    EXPECT_EQ(alphaMap(image->getDrawingBitmap()), expected);
    EXPECT_EQ(sent("IMSAQ").size(), 2u);
}

// Regression: the host named the drawing it made for a player's request (or for the first ink) and told no
// one; at its next change of the map the name read as a new drawing on every player's program, which
// dropped its layer and asked for it anew (the drawing gone for seconds). The name goes out with the
// drawing, and a player's unnamed layer stays when the host's name for it arrives; a drawing the host
// replaced (another name) still goes and is asked for.
TEST_F(ImageReplicationTest, TheHostsNameForADrawingItMadeGoesOutWithItAndKeepsThePlayersLayer)
{
    CImageValue* image = makeLoadedMap();
    image->getNode()->setPublic(true, EAccessFlags::NoSend);
    ASSERT_EQ(image->getDrawingBitmap(), nullptr);
    requestSnapshot("bob", "map", 0);
    settleSnapshots(1);
    ASSERT_FALSE(image->getDrawingName().empty());
    EXPECT_EQ(recipients("DATAR"), (std::vector<std::string>{"bob", "carol"}));
    EXPECT_EQ(receivedBy("bob").front(), "DATAR");

    CImageValue* player = makeImage("sketch");
    SImageState state = image->getState();
    state.drawingName.clear();
    player->setState(state);
    ASSERT_TRUE(player->loadLayers());
    startSession(kNetModeClient, {});
    player->createDrawingLayer();
    CImageStroke stroke;
    stroke.m_points = {{2, 1}, {2, 6}};
    player->applyStroke(stroke);
    ASSERT_GT(alphaAt(player->getDrawingBitmap(), 2, 3), 0);
    state.drawingName = "drawings/drawing_1.png";
    player->setState(state);
    EXPECT_GT(alphaAt(player->getDrawingBitmap(), 2, 3), 0) << "the host's name for the same drawing";
    EXPECT_TRUE(sent("IMSSQ").empty());
    state.drawingName = "drawings/drawing_2.png";
    player->setState(state);
    EXPECT_EQ(player->getDrawingBitmap(), nullptr) << "another drawing";
    EXPECT_EQ(sent("IMSSQ").size(), 1u);
}

// Regression: a player's request ran out 30 s after it was asked although the host had announced the
// snapshot and its download was under way on a slow link: the player dropped what she had kept for it and
// asked again, and the host deleted the file being downloaded, over and over. A request now asks again only
// when the host announces nothing in time, when the announced file's download is gone without a merge
// (failed), or when it is listed and nothing has arrived for a while; a snapshot that came and waits for
// the picture is not asked for again.
TEST_F(ImageReplicationTest, ASnapshotRequestIsAskedAgainOnlyWhenItsDownloadFailsOrStalls)
{
    static uint64_t now = 1000;
    struct SClock
    {
        SClock()
        {
            qmplat::setTickSource([] { return now; });
        }
        ~SClock() { qmplat::setTickSource(nullptr); }
    } clock;
    CImageValue* image = makeLoadedMap();
    startSession(kNetModeClient, {});
    auto asks = [] { return sent("IMSSQ").size(); };
    image->requestLayerSnapshot(EImageLayer::Drawing);
    ASSERT_EQ(asks(), 1u);
    // No announcement in time: asked again.
    now += CImageValue::kSnapshotRequestTimeoutMs - 1;
    image->stepLayerRequests();
    EXPECT_EQ(asks(), 1u);
    now += 1;
    image->stepLayerRequests();
    ASSERT_EQ(asks(), 2u);
    // Announced, its download listed: nothing is asked while the stall time has not passed since the
    // announcement, then it is asked again.
    const std::string listed = "campaign/temp/drawing_snapshot_x_1";
    ASSERT_EQ(CNetManager::requestFile(listed, true, EFileTransferType::DrawingSnapshot, "map"), 1);
    image->onLayerSnapshotAnnounced(EImageLayer::Drawing, listed);
    now += CImageValue::kSnapshotStallMs - 1;
    image->stepLayerRequests();
    EXPECT_EQ(asks(), 2u);
    now += 1;
    image->stepLayerRequests();
    ASSERT_EQ(asks(), 3u);
    // Announced and no download of it listed (it failed): asked again at once.
    image->onLayerSnapshotAnnounced(EImageLayer::Drawing, "campaign/temp/drawing_snapshot_x_2");
    image->stepLayerRequests();
    ASSERT_EQ(asks(), 4u);
    // A snapshot that arrived before the picture waits for it: never asked again meanwhile.
    CImageValue* pending = makeImage("later");
    SImageState state;
    state.baseName = "images/later.png";
    pending->setState(state);
    ASSERT_EQ(pending->getBaseBitmap(), nullptr);
    pending->requestLayerSnapshot(EImageLayer::Drawing);
    const std::string waiting = "campaign/temp/drawing_snapshot_x_3";
    pending->onLayerSnapshotAnnounced(EImageLayer::Drawing, waiting);
    std::string host =
        makePng(8, 8, [](int x, int) -> uint32_t { return x == 3 ? 0xFFFF0000u : 0xFF000000u; });
    auto bytes = reinterpret_cast<const uint8_t*>(host.data());
    pending->mergeLayerSnapshot(EImageLayer::Drawing, waiting, bytes, host.size());
    ASSERT_EQ(pending->getDrawingBitmap(), nullptr);
    const size_t before = asks();
    for (int i = 0; i < 3; ++i)
    {
        now += CImageValue::kSnapshotStallMs;
        pending->stepLayerRequests();
    }
    EXPECT_EQ(asks(), before);
    // The ordinary path: a merged snapshot ends the request, and nothing is asked after it.
    image->onLayerSnapshotAnnounced(EImageLayer::Drawing, "campaign/temp/drawing_snapshot_x_4");
    image->mergeLayerSnapshot(EImageLayer::Drawing, "campaign/temp/drawing_snapshot_x_4", bytes, host.size());
    EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 3, 3), 255);
    const size_t merged = asks();
    now += CImageValue::kSnapshotStallMs + CImageValue::kSnapshotRequestTimeoutMs;
    image->stepLayerRequests();
    EXPECT_EQ(asks(), merged);
}

TEST_F(ImageReplicationTest, AMapGoesOnlyToThoseItIsSharedWith)
{
    CImageValue* image = mapWithReveal(2, 5);
    image->getNode()->addHolder("bob", EAccessFlags::NoSend);
    CLogCapture log;
    requestSnapshot("carol");
    requestSnapshot("carol");
    requestSnapshot("bob");
    settleSnapshots(1);
    EXPECT_EQ(recipients("IMSSR"), std::vector<std::string>{"bob"});
    EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                            [](const std::string& line) {
                                return line.find("Refused a layer snapshot of 'map' to 'carol'") !=
                                       std::string::npos;
                            }),
              1);
    // Carol's ink on it is neither applied nor passed on; Bob's and the host's do not reach her.
    CNetMessage ink = strokeMessage("IMSTQ", EImageLayer::Drawing, EStrokeShape::Polygon, 0);
    deliver(ink, "carol");
    EXPECT_TRUE(sent("IMSTR").empty());
    CNetMessage bobsInk = strokeMessage("IMSTQ", EImageLayer::Drawing, EStrokeShape::Polygon, 0);
    deliver(bobsInk, "bob");
    EXPECT_TRUE(sent("IMSTR").empty());
    image->sendStroke(revealStroke(2, 5), false);
    EXPECT_EQ(recipients("IMSTR"), std::vector<std::string>{"bob"});

    CNetMessage answer = sent("IMSSR").front().message;
    answer.readString();
    answer.readInt();
    const std::string snapshot = answer.readString().substr(9);
    struct SCase
    {
        std::string path;
        std::vector<std::string> users;
        EImageFileAccess access;
    };
    const SCase cases[] = {
        {"images/map.png", {"bob"}, EImageFileAccess::Allowed},
        {"IMAGES/Map.PNG", {"bob"}, EImageFileAccess::Allowed},
        {"images/map.png", {"carol"}, EImageFileAccess::Refused},
        {"images/map.png", {}, EImageFileAccess::Refused},
        {image->getMaskName(), {"carol"}, EImageFileAccess::Refused},
        {image->getMaskName(), {"bob"}, EImageFileAccess::Allowed},
        {"images/never_shown.png", {"bob"}, EImageFileAccess::Refused},
        {"drawings/drawing_1.png", {"bob"}, EImageFileAccess::Refused},
        {snapshot, {"bob"}, EImageFileAccess::Allowed},
        {snapshot, {"carol"}, EImageFileAccess::Refused},
        {"temp/mask_snapshot_bob_1", {"bob"}, EImageFileAccess::Refused},
        {"tokens/orc.png", {"carol"}, EImageFileAccess::NotAnImageFile},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(imageFileAccess(c.path, c.users), c.access) << c.path;

    // Shared later, it goes out.
    image->getNode()->addHolder("carol", EAccessFlags::NoSend);
    EXPECT_EQ(imageFileAccess("images/map.png", {"carol"}), EImageFileAccess::Allowed);
    requestSnapshot("carol");
    settleSnapshots(2);
    EXPECT_EQ(recipients("IMSSR"), (std::vector<std::string>{"bob", "carol"}));
}

TEST_F(ImageReplicationTest, EveryoneHasThePictureOnceEachConnectedUserReported)
{
    CImageValue* image = makeLoadedMap();
    image->updateEveryoneHasImage();
    EXPECT_FALSE(image->getEveryoneHasImage());
    for (const char* user : {"bob", "carol"})
    {
        CNetMessage message("IMGAR");
        message.writeByte(1);
        message.writeString("map");
        uint8_t digest[20] = {};
        message.writeDigest(digest);
        deliver(message, user);
    }
    EXPECT_TRUE(image->getEveryoneHasImage());
}

TEST_F(ImageReplicationTest, ClientsSendPointersOnlyForTheirOwnIdentities)
{
    m_identities.m_owners = {{"id-1", "bob"}, {"id-2", "carol"}};
    CImageValue* image = makeLoadedMap();
    auto pointer = [](const std::string& owner, int32_t id)
    {
        CNetMessage message("PNTRQ");
        message.writeString("map");
        message.writeString(owner);
        message.writeInt(0x00FF00);
        message.writeInt(id);
        message.writeInt(int32_t(EPointerType::Circle));
        message.writeString("");
        for (int32_t v : {1, 2, 5, 6})
            message.writeInt(v);
        return message;
    };
    CNetMessage own = pointer("id-1", 3);
    deliver(own, "bob");
    ASSERT_NE(image->find("id-1", 3), nullptr);
    EXPECT_EQ(image->find("id-1", 3)->end(), (SPointerPoint{5, 6}));
    EXPECT_EQ(getPointerColor("id-1"), 0x00FF00u);
    // Passed on to every user, the sender included.
    EXPECT_EQ(recipients("PNTRR"), (std::vector<std::string>{"bob", "carol"}));

    sentImageMessages().clear();
    CNetMessage other = pointer("id-2", 3);
    deliver(other, "bob");
    CNetMessage host = pointer("", 3);
    deliver(host, "bob");
    EXPECT_EQ(image->find("id-2", 3), nullptr);
    EXPECT_EQ(image->find("", 3), nullptr);
    CNetMessage deletion("PNTDQ");
    deletion.writeString("map");
    deletion.writeString("id-1");
    deletion.writeInt(3);
    deliver(deletion, "carol");
    EXPECT_NE(image->find("id-1", 3), nullptr);
    CNetMessage colour("PNTCQ");
    colour.writeString("id-2");
    colour.writeDword(0x123456);
    deliver(colour, "bob");
    EXPECT_FALSE(hasPointerColor("id-2"));
    EXPECT_TRUE(sentImageMessages().empty());

    CNetMessage cut("PNTRQ");
    cut.writeString("map");
    cut.writeString("id-1");
    cut.writeInt(0);
    cut.writeInt(9);
    deliver(cut, "bob");
    EXPECT_EQ(image->find("id-1", 9), nullptr);

    deliver(deletion, "bob");
    EXPECT_EQ(image->find("id-1", 3), nullptr);
    EXPECT_EQ(recipients("PNTDR"), (std::vector<std::string>{"bob", "carol"}));
    CNetMessage ownColour("PNTCQ");
    ownColour.writeString("id-1");
    ownColour.writeDword(0x654321);
    deliver(ownColour, "bob");
    EXPECT_EQ(getPointerColor("id-1"), 0x654321u);
    EXPECT_EQ(m_identities.m_colours["id-1"], 0x654321u);
}

TEST_F(ImageReplicationTest, ClientTakesPointersFromTheHost)
{
    startSession(kNetModeClient, {});
    gLocalUser.setName("bob");
    m_identities.m_owners = {{"id-1", "bob"}, {"id-2", "carol"}};
    CImageValue* image = makeImage("map");
    auto reply =
        [](const std::string& owner, int32_t id, int32_t type, const std::string& custom, uint32_t colour)
    {
        CNetMessage message("PNTRR");
        message.writeString("map");
        message.writeString(owner);
        message.writeInt(int32_t(colour));
        message.writeInt(id);
        message.writeInt(type);
        message.writeString(custom);
        for (int32_t v : {1, 2, 3, 4})
            message.writeInt(v);
        deliver(message, "");
    };
    reply("id-2", 3, int32_t(EPointerType::Custom), "blast", 0x11);
    reply("id-2", 3, int32_t(EPointerType::Cone), "90", 0x22);
    ASSERT_NE(image->find("id-2", 3), nullptr);
    EXPECT_EQ(image->find("id-2", 3)->m_type, int32_t(EPointerType::Cone));
    EXPECT_EQ(image->find("id-2", 3)->m_customType, "blast");
    EXPECT_EQ(getPointerColor("id-2"), 0x11u);
    EXPECT_EQ(image->getNextId(), 1);
    // A pointer of the local user's own identity pushes the next id past it.
    reply("id-1", 7, int32_t(EPointerType::Arrow), "", 0x33);
    EXPECT_EQ(image->getNextId(), 8);

    sentImageMessages().clear();
    CNetMessage deletion("PNTDR");
    deletion.writeString("map");
    deletion.writeString("id-2");
    deletion.writeInt(3);
    deliver(deletion, "");
    EXPECT_EQ(image->find("id-2", 3), nullptr);
    EXPECT_TRUE(sentImageMessages().empty());
}
} // namespace
