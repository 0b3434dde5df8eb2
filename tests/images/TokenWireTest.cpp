// The token messages: the update's wire form, damaged payloads, and the host's checks of what clients ask.
#include "images/TokenTestSupport.h"

#include "database/DataBaseNode.h"
#include "io/DataNode.h"

#include <functional>
#include <sstream>

#include <algorithm>
#include <cmath>

namespace
{
// The message a token would send, as a peer receives it, read past the path and the id.
CNetMessage updateOf(CTokenInstance& token, int mask, bool withUnderlays, const char* code)
{
    CNetMessage message(code);
    message.writeString(token.getContainer()->getPath());
    message.writeInt(token.getId());
    token.writeUpdate(message, mask, withUnderlays);
    return message;
}
} // namespace

TEST_F(CTokenFixture, FullUpdateCarriesEveryFieldButTheActivableFlag)
{
    startMode(kNetModeHost, {});
    CFakeImage hostImage;
    auto picture = prototype();
    CTokenInstance* source = hostImage.addToken(picture, 5, 6, -1, false, true);
    source->addPathPoint(3, 4);
    source->setPosition(70, 80, false);
    source->setWaypoints({{10, 10}, {20, 20}, {30, 30}});
    source->setOrientation(5, false, false);
    source->setOwnOrientationMode(1);
    source->setScale(2.0f, false, true);
    source->setName("Wolf", false);
    source->setActivable(1);
    source->setActive(1, false, true);
    source->setVisibility(0, 1, false);
    source->addUnderlay({6, 3, 0xFF00FF00u});
    source->setGridSize(2, false);
    CTokenInstance* other = hostImage.addToken(picture, 0, 0, -1, false, true);
    source->setTarget(other->getId(), true, false);
    CNetMessage wire = updateOf(*source, int(ETokenUpdateField::All), true, "TOKUR");

    startMode(kNetModeClient);
    CFakeImage clientImage("image.id-00002");
    CTokenInstance* copy = clientImage.addToken(picture, 0, 0, source->getId(), true, true);
    clientImage.addToken(picture, 0, 0, other->getId(), true, true);
    CNetMessage message = received(wire);
    message.readString();
    message.readInt();
    copy->applyUpdate(message, false);
    EXPECT_EQ(std::make_pair(copy->getDestinationX(), copy->getDestinationY()), std::make_pair(70, 80));
    EXPECT_EQ(copy->getPendingPath(), (std::vector<std::pair<int, int>>{{3, 4}}));
    EXPECT_EQ(copy->getWaypoints(), (std::vector<std::pair<int, int>>{{10, 10}, {20, 20}, {30, 30}}));
    EXPECT_EQ(copy->getOrientation(), 5);
    EXPECT_EQ(copy->getOwnOrientationMode(), 1);
    EXPECT_FLOAT_EQ(copy->getScale(), 2.0f);
    EXPECT_EQ(copy->getName(), "Wolf");
    EXPECT_EQ(copy->isActivable(), 0) << "the activable bit is not applied";
    EXPECT_EQ(copy->isActive(), 1);
    EXPECT_EQ(copy->isVisible(), 0);
    EXPECT_EQ(copy->isVisibilityExplicit(), 1);
    EXPECT_EQ(copy->getUnderlays(), (std::vector<CTokenUnderlay>{{6, 3, 0xFF00FF00u}}));
    EXPECT_EQ(copy->getGridSize(), 2);
    EXPECT_EQ(copy->getTargets(), std::set<int>{other->getId()});
    EXPECT_EQ(clientImage.m_localChanges, 1) << "one redraw request for the update; nothing marked changed";
}

// Regression: a player sent a 60,000-byte name and then a move of 1,000 path points, each in a message that
// fit; the whole update the host sent a player who joined later was cut short, and she dropped it, keeping
// the token where it was placed with no name. Every field is bounded so that a whole update with all of
// them at their bounds, for the longest container path, fits one message and arrives as the host has it;
// a name past its bound is refused where it is set.
TEST_F(CTokenFixture, AWholeUpdateWithEveryFieldAtItsBoundFitsOneMessage)
{
    startMode(kNetModeHost, {});
    const std::string path(kMaxNodePathLength, 'p');
    CFakeImage hostImage(path);
    auto picture = prototype();
    CTokenInstance* source = hostImage.addToken(picture, 5, 6, -1, false, true);
    std::vector<std::pair<int, int>> waypoints;
    for (int i = 0; i < int(CTokenInstance::kMaxPathPoints) + 5; ++i)
    {
        source->addPathPoint(1, 1);
        waypoints.emplace_back(i, 2 * i);
    }
    source->setWaypoints(waypoints);
    {
        CLogCapture log;
        source->setName(std::string(CTokenInstance::kMaxNameLength + 1, 'n'), false);
        EXPECT_TRUE(log.contains("Refused a name of 16385 bytes for token")) << "a name past its bound";
        EXPECT_EQ(source->getName(), "");
    }
    source->setName(std::string(CTokenInstance::kMaxNameLength, 'n'), false);
    for (int id = 1000; id < 1000 + int(CTokenInstance::kMaxTargets) + 5; ++id)
        source->setTarget(id, true, false);
    for (uint32_t i = 0; i < CTokenInstance::kMaxUnderlays; ++i)
        source->addUnderlay({int(i), 3, 0xFF00FF00u});
    ASSERT_EQ(source->getPendingPath().size(), CTokenInstance::kMaxPathPoints);
    ASSERT_EQ(source->getWaypoints().size(), CTokenInstance::kMaxPathPoints);
    ASSERT_EQ(source->getTargets().size(), CTokenInstance::kMaxTargets);
    CNetMessage wire = updateOf(*source, int(ETokenUpdateField::All), true, "TOKUR");
    ASSERT_FALSE(wire.isWriteCut());

    startMode(kNetModeClient);
    CFakeImage clientImage(path);
    CTokenInstance* copy = clientImage.addToken(picture, 0, 0, source->getId(), true, true);
    CNetMessage message = received(wire);
    message.readString();
    message.readInt();
    CLogCapture log;
    copy->applyUpdate(message, false);
    EXPECT_FALSE(log.contains("Bad token update"));
    EXPECT_EQ(copy->getName(), source->getName());
    EXPECT_EQ(copy->getPendingPath(), source->getPendingPath());
    EXPECT_EQ(copy->getWaypoints(), source->getWaypoints());
    EXPECT_EQ(copy->getTargets(), source->getTargets());
    EXPECT_EQ(copy->getUnderlays(), source->getUnderlays());
}

// A peer's update with a field past its bound is refused whole, with a log line that names the sender and
// the field; the field at its bound is taken (the ordinary path beside the refusal).
TEST_F(CTokenFixture, UpdateFieldsPastTheirBoundsAreRefusedNamingTheSender)
{
    const uint32_t points = CTokenInstance::kMaxPathPoints;
    struct SCase
    {
        const char* name;
        int mask;
        uint32_t pathPoints;
        uint32_t waypoints;
        size_t nameLength;
        uint32_t targets;
        const char* refusal; // null: taken
    };
    const int move = int(ETokenUpdateField::Position);
    const int named = int(ETokenUpdateField::Name);
    const int targets = int(ETokenUpdateField::Targets);
    const SCase cases[] = {
        {"path at its bound", move, points, 0, 0, 0, nullptr},
        {"path past its bound", move, points + 1, 0, 0, 0, "an update with 2049 path points (at most 2048)"},
        {"waypoints at their bound", move, 0, points, 0, 0, nullptr},
        {"waypoints past their bound", move, 0, points + 1, 0, 0,
         "an update with 2049 waypoints (at most 2048)"},
        {"name at its bound", named, 0, 0, CTokenInstance::kMaxNameLength, 0, nullptr},
        {"name past its bound", named, 0, 0, 60000, 0, "a name of 60000 bytes (at most 16384)"},
        {"targets at their bound", targets, 0, 0, 0, CTokenInstance::kMaxTargets, nullptr},
        {"targets past their bound", targets, 0, 0, 0, CTokenInstance::kMaxTargets + 1,
         "an update with 1025 targets (at most 1024)"},
    };
    auto picture = prototype();
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto write = [&c](CNetMessage& wire)
        {
            wire.writeInt(c.mask);
            if (c.mask == move)
            {
                wire.writeInt(40);
                wire.writeInt(40);
                wire.writeInt(int(c.pathPoints));
                for (uint32_t i = 0; i < c.pathPoints; ++i)
                {
                    wire.writeInt(0);
                    wire.writeInt(0);
                }
                wire.writeInt(int(c.waypoints));
                for (uint32_t i = 0; i < c.waypoints; ++i)
                {
                    wire.writeInt(30);
                    wire.writeInt(30);
                }
            }
            else if (c.mask == named)
                wire.writeString(std::string(c.nameLength, 'n'));
            else
            {
                wire.writeInt(int(c.targets));
                for (uint32_t i = 0; i < c.targets; ++i)
                    wire.writeInt(int(1000 + i));
            }
            ASSERT_FALSE(wire.isWriteCut());
        };
        // From a player to the host: refused, and her copy set back.
        startMode(kNetModeHost, {"bob"});
        CFakeImage image;
        image.m_sharedWith = {"bob"};
        CTokenInstance* token = image.addToken(picture, 10, 10, -1, false, true);
        token->setModifiable(1, false);
        sentTokenMessages().clear();
        CNetMessage wire("TOKUQ");
        wire.writeString(image.getPath());
        wire.writeInt(token->getId());
        write(wire);
        CNetMessage message = received(wire);
        {
            CLogCapture log;
            EXPECT_TRUE(CNetManager::dispatchMessage(message, "bob"));
            const bool changed =
                token->getDestinationX() == 40 || !token->getName().empty() || !token->getTargets().empty();
            EXPECT_EQ(changed, c.refusal == nullptr);
            if (c.refusal)
            {
                EXPECT_TRUE(log.contains(std::string("Refused ") + c.refusal + " of token " +
                                         std::to_string(token->getId()) + " from 'bob'"));
                EXPECT_EQ(sentCodes(), std::vector<std::string>{"TOKUR>bob"});
            }
        }
        // From the host to a player: dropped, naming the host.
        startMode(kNetModeClient);
        CFakeImage copyImage;
        CTokenInstance* copy = copyImage.addToken(picture, 10, 10, 1, true, true);
        CNetMessage update("TOKUR");
        write(update);
        CNetMessage fromHost = received(update);
        CLogCapture log;
        copy->applyUpdate(fromHost, false, "");
        if (c.refusal)
            EXPECT_TRUE(log.contains(std::string("Bad token update dropped: ") + c.refusal +
                                     " of token 1 from the host"));
        else
            EXPECT_FALSE(log.contains("Bad token update"));
    }
}

TEST_F(CTokenFixture, DamagedUpdatesAreDroppedWhole)
{
    startMode(kNetModeClient);
    CFakeImage image;
    CTokenInstance* token = image.addToken(prototype(), 5, 5, 1, true, true);
    struct SCase
    {
        const char* name;
        std::function<void(CNetMessage&)> write;
    };
    const SCase cases[] = {
        {"huge path count",
         [](CNetMessage& m)
         {
             m.writeInt(0x001);
             m.writeInt(9);
             m.writeInt(9);
             m.writeInt(0x7FFFFFFF);
         }},
        {"negative waypoint count",
         [](CNetMessage& m)
         {
             m.writeInt(0x001);
             m.writeInt(9);
             m.writeInt(9);
             m.writeInt(0);
             m.writeInt(-2);
         }},
        {"count beyond the payload",
         [](CNetMessage& m)
         {
             m.writeInt(0x001);
             m.writeInt(9);
             m.writeInt(9);
             m.writeInt(100);
             m.writeInt(1);
             m.writeInt(2);
         }},
        {"targets cut short",
         [](CNetMessage& m)
         {
             m.writeInt(0x080);
             m.writeInt(3);
             m.writeInt(1);
         }},
        {"missing name", [](CNetMessage& m) { m.writeInt(0x004); }},
        {"not a number scale",
         [](CNetMessage& m)
         {
             m.writeInt(0x040);
             m.writeFloat(std::nanf(""));
         }},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CLogCapture log;
        CNetMessage wire("TOKUR");
        c.write(wire);
        CNetMessage message = received(wire);
        token->applyUpdate(message, false);
        EXPECT_TRUE(log.contains("Bad token update dropped"));
        EXPECT_EQ(std::make_pair(token->getDestinationX(), token->getDestinationY()), std::make_pair(5, 5));
        EXPECT_TRUE(token->getTargets().empty());
        EXPECT_FLOAT_EQ(token->getScale(), 1.0f);
    }
}

TEST_F(CTokenFixture, HostChecksClientRequestsAndSetsTheAskerBack)
{
    struct SCase
    {
        const char* name;
        std::string sender;
        bool tokensLocked;
        bool modifiable;
        int mask;
        bool applied;
        std::vector<std::string> sent;
    };
    const int move = int(ETokenUpdateField::Position);
    const int targets = int(ETokenUpdateField::Targets);
    const SCase cases[] = {
        {"own token moves", "bob", false, true, move, true, {"TOKUR>bob"}},
        {"locked image: no move", "bob", true, true, move, false, {"TOKUR>bob"}},
        {"foreign token: no move", "bob", false, false, move, false, {"TOKUR>bob"}},
        {"foreign token: no targeting", "bob", false, false, targets, false, {"TOKUR>bob"}},
        {"locked image: targeting allowed", "bob", true, true, targets, true, {"TOKUR>bob"}},
        // She may not see the token: her copy is taken away.
        {"image not shared with the sender", "eve", false, true, move, false, {"TOKDR>eve"}},
    };
    auto picture = prototype();
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        startMode(kNetModeHost, {"bob", "eve"});
        CFakeImage image;
        image.m_sharedWith = {"bob"};
        CTokenInstance* token = image.addToken(picture, 10, 10, -1, false, true);
        CTokenInstance* target = image.addToken(picture, 50, 50, -1, false, true);
        token->setModifiable(c.modifiable, false);
        image.setTokenLock(c.tokensLocked);
        sentTokenMessages().clear();

        // What the client's copy asks: a move to (40, 40), or a target.
        CNetMessage wire("TOKUQ");
        wire.writeString(image.getPath());
        wire.writeInt(token->getId());
        wire.writeInt(c.mask);
        if (c.mask == move)
        {
            wire.writeInt(40);
            wire.writeInt(40);
            wire.writeInt(0);
            wire.writeInt(0);
        }
        else
        {
            wire.writeInt(1);
            wire.writeInt(target->getId());
        }
        CNetMessage message = received(wire);
        CLogCapture log;
        EXPECT_TRUE(CNetManager::dispatchMessage(message, c.sender));
        const bool moved = token->getDestinationX() == 40;
        const bool targeted = !token->getTargets().empty();
        EXPECT_EQ(moved || targeted, c.applied);
        EXPECT_EQ(sentCodes(), c.sent);
        EXPECT_EQ(log.contains("Refused"), !c.applied);
    }
}

TEST_F(CTokenFixture, HostChecksAddAndDeleteRequests)
{
    startMode(kNetModeHost, {"bob", "eve"});
    CFakeImage image;
    image.m_sharedWith = {"bob"};
    auto picture = prototype();
    auto ask = [&](const char* code, const std::string& sender, int id)
    {
        CNetMessage wire(code);
        wire.writeString(image.getPath());
        if (id < 0)
        {
            wire.writeString(picture->getPath());
            wire.writeInt(7);
            wire.writeInt(8);
        }
        else
        {
            wire.writeInt(id);
        }
        CNetMessage message = received(wire);
        CNetManager::dispatchMessage(message, sender);
    };
    ask("TOKAQ", "eve", -1);
    EXPECT_TRUE(image.getTokens().empty()) << "eve does not see the image";
    ask("TOKAQ", "bob", -1);
    ASSERT_EQ(image.getTokens().size(), 1u);
    EXPECT_EQ(sentCodes(), (std::vector<std::string>{"TOKAR>bob", "TOKUR>bob"}));
    const int id = image.getTokens().front()->getId();

    image.setTokenLock(1);
    ask("TOKDQ", "bob", id);
    EXPECT_NE(image.findToken(id), nullptr) << "locked";
    image.setTokenLock(0);
    image.findToken(id)->setModifiable(0, false);
    ask("TOKDQ", "bob", id);
    EXPECT_NE(image.findToken(id), nullptr) << "not bob's to delete";
    image.findToken(id)->setModifiable(1, false);
    sentTokenMessages().clear();
    ask("TOKDQ", "bob", id);
    EXPECT_EQ(image.findToken(id), nullptr);
    EXPECT_EQ(sentCodes(), std::vector<std::string>{"TOKDR>bob"});
}

TEST_F(CTokenFixture, HiddenTokensNeverReachPlayers)
{
    startMode(kNetModeHost, {"bob"});
    CFakeImage image;
    image.m_sharedWith = {"bob"};
    image.m_unmasked = [](int x, int) { return x < 100; };
    auto picture = prototype();
    image.addToken(picture, 500, 500, -1, false, true);
    EXPECT_TRUE(sentTokenMessages().empty()) << "placed under the mask";
    CTokenInstance* token = image.addToken(picture, 10, 10, -1, false, true);
    EXPECT_EQ(sentCodes(), (std::vector<std::string>{"TOKAR>bob", "TOKUR>bob"}));

    sentTokenMessages().clear();
    token->setVisibility(0, 1, false);
    token->setName("secret", false);
    token->setPosition(20, 20, false);
    EXPECT_EQ(sentCodes(), std::vector<std::string>{"TOKDR>bob"})
        << "hidden: it leaves bob's copy, nothing else";

    sentTokenMessages().clear();
    token->setVisibility(1, 1, false);
    EXPECT_EQ(sentCodes(), (std::vector<std::string>{"TOKAR>bob", "TOKUR>bob", "TOKUR>bob"}));

    sentTokenMessages().clear();
    image.sendAllToUser(CNetUser::findOrCreate("bob"));
    EXPECT_EQ(sentCodes(), (std::vector<std::string>{"TOKAR>bob", "TOKUR>bob", "TOKSR>bob", "TOKLR>bob"}));
}

// A share sends the image to each user in turn: the lock settings sent with bob's copy must not reach cy,
// whose copy has not left yet (cy would drop them as messages for an unknown image).
TEST_F(CTokenFixture, AnImageSentToOneUserSendsItsLocksToThatUserOnly)
{
    startMode(kNetModeHost, {"bob", "cy"});
    CFakeImage image;
    image.m_sharedWith = {"bob", "cy"};
    image.sendAllToUser(CNetUser::findOrCreate("bob"));
    EXPECT_EQ(sentCodes(), (std::vector<std::string>{"TOKSR>bob", "TOKLR>bob"}));
}

TEST_F(CTokenFixture, ClientRequestsChangeNothingBeforeTheHostAnswers)
{
    startMode(kNetModeClient);
    CFakeImage image;
    auto picture = prototype();
    EXPECT_EQ(image.addToken(picture, 1, 2, -1, false, false), nullptr);
    EXPECT_TRUE(image.getTokens().empty());
    CTokenInstance* token = image.addToken(picture, 1, 2, 4, true, true);
    image.deleteToken(4, false, true);
    EXPECT_EQ(image.findToken(4), token);
    EXPECT_EQ(sentCodes(), (std::vector<std::string>{"TOKAQ>", "TOKDQ>"}));

    // A host's TOKDR and TOKLR for this image; one for an image that is not here is ignored.
    for (const char* path : {"image.id-99999", "image.id-00001"})
    {
        CNetMessage wire("TOKDR");
        wire.writeString(path);
        wire.writeInt(4);
        CNetMessage message = received(wire);
        CNetManager::dispatchMessage(message, "");
    }
    EXPECT_EQ(image.findToken(4), nullptr);
}

// Regression: a player placed a token at y = INT_MAX or x = INT_MIN and the host's token overflowed a
// signed int as it took the picture's size into account; moves, paths and the host's own placements carried
// the same numbers unchecked. Every position a token message carries is brought into the range a token may
// stand in (a map's side off a map of the largest size) before anything adds to it, with a log line.
TEST_F(CTokenFixture, PositionsFromPeersAreBroughtIntoTheMapsRange)
{
    struct SCase
    {
        int x, y;
        std::pair<int, int> placed;
    };
    const SCase cases[] = {
        {5, INT32_MAX, {5, 65536}},
        {INT32_MIN, 5, {-32768, 5}},
        {INT32_MAX, INT32_MIN, {65536, -32768}},
        {-32769, 65537, {-32768, 65536}},
        {-32768, 65536, {-32768, 65536}},
        {20, 30, {20, 30}},
    };
    auto picture = prototype();
    const int move = int(ETokenUpdateField::Position);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        const bool outOfRange = c.placed != std::make_pair(c.x, c.y);
        // The host: a player's placement, then the player's move of it along a path to a waypoint.
        {
            startMode(kNetModeHost, {"bob"});
            CFakeImage image;
            image.m_sharedWith = {"bob"};
            CLogCapture log;
            CNetMessage add("TOKAQ");
            add.writeString(image.getPath());
            add.writeString(picture->getPath());
            add.writeInt(c.x);
            add.writeInt(c.y);
            CNetMessage received1 = received(add);
            CNetManager::dispatchMessage(received1, "bob");
            ASSERT_EQ(image.getTokens().size(), 1u);
            CTokenInstance* token = image.getTokens().front();
            EXPECT_EQ(std::make_pair(token->getDestinationX(), token->getDestinationY()), c.placed);
            EXPECT_EQ(log.contains("A TOKAQ position out of range from 'bob' was brought into range"),
                      outOfRange);

            token->setModifiable(1, false);
            CNetMessage update("TOKUQ");
            update.writeString(image.getPath());
            update.writeInt(token->getId());
            update.writeInt(move);
            update.writeInt(c.x);
            update.writeInt(c.y);
            update.writeInt(2);
            for (int i = 0; i < 2; ++i)
            {
                update.writeInt(c.x);
                update.writeInt(c.y);
            }
            update.writeInt(1);
            update.writeInt(c.y);
            update.writeInt(c.x);
            CNetMessage received2 = received(update);
            CNetManager::dispatchMessage(received2, "bob");
            EXPECT_EQ(std::make_pair(token->getDestinationX(), token->getDestinationY()), c.placed);
            EXPECT_EQ(token->getWaypoints(),
                      (std::vector<std::pair<int, int>>{{c.placed.second, c.placed.first}}));
            // Every point of the path stands in the range too: each step goes as far towards where it was
            // sent as the range allows.
            std::pair<int64_t, int64_t> point = c.placed;
            bool pathHeld = false;
            const auto& path = token->getPendingPath();
            ASSERT_EQ(path.size(), 2u);
            for (const auto& [dx, dy] : path)
            {
                const std::pair<int64_t, int64_t> sent = {point.first + c.x, point.second + c.y};
                point = {point.first + dx, point.second + dy};
                EXPECT_EQ(point.first, std::clamp<int64_t>(sent.first, -32768, 65536));
                EXPECT_EQ(point.second, std::clamp<int64_t>(sent.second, -32768, 65536));
                pathHeld |= point != sent;
            }
            EXPECT_EQ(log.contains("A token update's position out of range was brought into range"),
                      outOfRange || pathHeld);
        }
        // A client: the host's placement of a token.
        {
            startMode(kNetModeClient);
            CFakeImage image;
            CLogCapture log;
            CNetMessage add("TOKAR");
            add.writeString(image.getPath());
            add.writeInt(4);
            add.writeString(picture->getPath());
            add.writeInt(c.x);
            add.writeInt(c.y);
            CNetMessage message = received(add);
            CNetManager::dispatchMessage(message, "");
            CTokenInstance* token = image.findToken(4);
            ASSERT_NE(token, nullptr);
            EXPECT_EQ(std::make_pair(token->getDestinationX(), token->getDestinationY()), c.placed);
            EXPECT_EQ(log.contains("A TOKAR position out of range from the host was brought into range"),
                      outOfRange);
        }
    }
}

// Regression: a host script's setPosition(-40000, 30) stood at -40000 on the host and in its "db.xml",
// while every player's copy stood at -32768, each join warning about the host's message with an empty
// sender name. Whatever places a token on the host (a script's move, a placement, an accepted path, a
// stored file) puts it where the players' reader puts it: the host saves what every player holds, and a
// player reads the host's messages without a warning.
TEST_F(CTokenFixture, TheHostKeepsATokenWhereEveryPlayerReadsIt)
{
    using Points = std::vector<std::pair<int, int>>;
    struct SCase
    {
        const char* what;
        std::function<CTokenInstance*(CFakeImage&, std::shared_ptr<CTokenPrototype>)> place;
        std::pair<int, int> destination;
        Points waypoints;
    };
    const SCase cases[] = {
        {"placed",
         [](CFakeImage& image, auto picture)
         { return image.addToken(picture, -40000, 30, -1, false, false); },
         {-32768, 30},
         {}},
        {"moved",
         [](CFakeImage& image, auto picture)
         {
             CTokenInstance* token = image.addToken(picture, 0, 0, -1, false, false);
             token->setPosition(-40000, 70000, false);
             return token;
         },
         {-32768, 65536},
         {}},
        {"moved along an accepted path",
         [](CFakeImage& image, auto picture)
         {
             CTokenInstance* token = image.addToken(picture, 0, 0, -1, false, false);
             token->addPathPoint(-40000, 0);
             token->addPathPoint(0, 90000);
             token->addPathPoint(50000, 0);
             token->acceptMove();
             return token;
         },
         {17232, 65536},
         {{-32768, 0}, {-32768, 65536}, {17232, 65536}}},
        {"read from a stored file",
         [](CFakeImage& image, auto)
         {
             image.readXml(parseXmlText("<tokens><token><prototype>tokens/shared/a.png</prototype><id>3</id>"
                                        "<x>-40000</x><y>30</y></token></tokens>",
                                        "db.xml")
                               .get());
             return image.findToken(3);
         },
         {-32768, 30},
         {}},
    };
    auto picture = prototype();
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        startMode(kNetModeHost, {"bob"});
        std::vector<SSentMessage> toBob;
        int id = 0;
        {
            CFakeImage image;
            image.m_sharedWith = {"bob"};
            CTokenInstance* token = c.place(image, picture);
            ASSERT_NE(token, nullptr);
            id = token->getId();
            EXPECT_EQ(std::make_pair(token->getDestinationX(), token->getDestinationY()), c.destination);
            EXPECT_EQ(token->getWaypoints(), c.waypoints);
            std::ostringstream saved;
            image.writeXml(saved, 0, nullptr);
            EXPECT_NE(saved.str().find("<x>" + std::to_string(c.destination.first) + "</x>"),
                      std::string::npos);
            EXPECT_NE(saved.str().find("<y>" + std::to_string(c.destination.second) + "</y>"),
                      std::string::npos);
            // What a player joining now is sent.
            sentTokenMessages().clear();
            image.sendAllToUser(CNetUser::findOrCreate("bob"));
            toBob = sentTokenMessages();
        }
        startMode(kNetModeClient);
        CFakeImage copy;
        CLogCapture log;
        for (const SSentMessage& sent : toBob)
        {
            CNetMessage message;
            message.fillFrame(reinterpret_cast<const uint8_t*>(sent.frame.data()),
                              uint32_t(sent.frame.size()));
            CNetManager::dispatchMessage(message, "");
        }
        CTokenInstance* token = copy.findToken(id);
        ASSERT_NE(token, nullptr);
        EXPECT_EQ(std::make_pair(token->getDestinationX(), token->getDestinationY()), c.destination);
        EXPECT_EQ(token->getWaypoints(), c.waypoints);
        EXPECT_EQ(log.lines(), std::vector<std::string>{});
    }
}

// Regression: a scale of zero or less was kept and replicated, and the token was then neither drawn nor hit
// on any screen, so no menu could set it back. From a player's update, the host's update or a stored file
// it becomes the least scale the mouse leaves a token at; a small scale above zero stays.
TEST_F(CTokenFixture, AScaleOfZeroOrLessBecomesTheLeastTheMouseLeaves)
{
    auto picture = prototype();
    auto scaleUpdate = [](const CTokenContainer& image, int id, float scale, const char* code)
    {
        CNetMessage update(code);
        update.writeString(image.getPath());
        update.writeInt(id);
        update.writeInt(int(ETokenUpdateField::Scale));
        update.writeFloat(scale);
        return received(update);
    };
    const std::pair<float, float> cases[] = {
        {-1.0f, 0.1f}, {0.0f, 0.1f}, {-0.0f, 0.1f}, {0.05f, 0.05f}, {2.5f, 2.5f}};
    for (const auto& [asked, kept] : cases)
    {
        SCOPED_TRACE(asked);
        {
            startMode(kNetModeHost, {"bob"});
            CFakeImage image;
            image.m_sharedWith = {"bob"};
            CTokenInstance* token = image.addToken(picture, 5, 5, -1, false, false);
            CNetMessage update = scaleUpdate(image, token->getId(), asked, "TOKUQ");
            sentTokenMessages().clear();
            CNetManager::dispatchMessage(update, "bob");
            EXPECT_FLOAT_EQ(token->getScale(), kept);
            // The host's answer carries what it kept.
            ASSERT_FALSE(sentTokenMessages().empty());
            CNetMessage answer;
            const std::string& frame = sentTokenMessages().back().frame;
            answer.fillFrame(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()));
            answer.readString();
            answer.readInt();
            EXPECT_EQ(answer.readInt(), int(ETokenUpdateField::Scale));
            EXPECT_FLOAT_EQ(answer.readFloat(), kept);
        }
        {
            startMode(kNetModeClient);
            CFakeImage image;
            CTokenInstance* token = image.addToken(picture, 5, 5, 4, true, true);
            CNetMessage update = scaleUpdate(image, 4, asked, "TOKUR");
            CNetManager::dispatchMessage(update, "");
            EXPECT_FLOAT_EQ(token->getScale(), kept);
        }
        {
            startMode(kNetModeLocal);
            CFakeImage image;
            std::ostringstream stored;
            stored << "<tokens><token><prototype>tokens/shared/a.png</prototype><id>1</id><x>0</x><y>0</y>"
                   << "<scale>" << asked << "</scale></token></tokens>";
            image.readXml(parseXmlText(stored.str().c_str(), "db.xml").get());
            ASSERT_NE(image.findToken(1), nullptr);
            EXPECT_FLOAT_EQ(image.findToken(1)->getScale(), kept);
        }
    }
}
