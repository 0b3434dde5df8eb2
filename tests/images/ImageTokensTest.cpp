// The tokens of a real image value: carried in the image's XML element and in what the host sends a user
// holding the image, found by the image node's path, and changed by a client only where the image is
// shared with it, its tokens are not locked and the token is modifiable.
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "database/DataBaseExportInfo.h"
#include "database/DataBaseReplication.h"
#include "database/DataBaseXml.h"
#include "images/ImageTestSupport.h"
#include "images/TokenContainer.h"
#include "images/TokenInstance.h"
#include "io/DataFile.h"
#include "io/DataNode.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
class ImageTokensTest : public CImageFixture
{
protected:
    void SetUp() override
    {
        CImageFixture::SetUp();
        CTokenContainer::registerMessageHandlers();
        registerDatabaseMessageHandlers();
        CDataFile file;
        file.setContents(makePng(8, 8, [](int, int) -> uint32_t { return 0xFFFFFFFFu; }));
        m_picture = CTokenPrototype::findOrCreate("tokens/shared/orc.png", &file);
        ASSERT_TRUE(m_picture);
    }
    void TearDown() override
    {
        m_picture.reset();
        clearDatabase();
        gAssetManager.clearTokenPrototypes();
        CImageFixture::TearDown();
    }

    // A host's map "map" holding three tokens: 1 modifiable, 2 not modifiable and 3 hidden.
    CImageValue* mapWithTokens()
    {
        CImageValue* image = makeImage("map");
        image->setDefaultOrientationMode(2, true);
        CTokenInstance* own = image->addToken(m_picture, 10, 20, -1, false, true);
        CTokenInstance* foreign = image->addToken(m_picture, 30, 40, -1, false, true);
        CTokenInstance* hidden = image->addToken(m_picture, 50, 60, -1, false, true);
        own->setName("Grimgor", false);
        own->setScale(1.5f, false, true);
        own->setTarget(foreign->getId(), true, false);
        foreign->setModifiable(0, false);
        hidden->setVisibility(0, 1, false);
        image->setScaleLock(1, 2.0f);
        sentImageMessages().clear();
        return image;
    }

    static std::string describe(const CImageValue& image)
    {
        std::string text;
        for (const CTokenInstance* token : image.getTokens())
        {
            std::string targets;
            for (int id : token->getTargets())
                targets += std::to_string(id) + ";";
            text += std::to_string(token->getId()) + " " + token->getPrototypePath() + " " +
                    std::to_string(token->getDestinationX()) + "," +
                    std::to_string(token->getDestinationY()) + " '" + token->getName() + "' x" +
                    std::to_string(token->getScale()) + (token->isModifiable() ? "" : " fixed") +
                    (token->isVisible() ? "" : " hidden") + " targets " + targets + "\n";
        }
        return text + "lock " + std::to_string(image.getTokenLock()) + " scale " +
               std::to_string(image.getScaleLock()) + "/" + std::to_string(image.getLockScale()) + " mode " +
               std::to_string(image.getDefaultOrientationMode()) + " count " +
               std::to_string(image.getOrientationCount());
    }

    // Delivers a client's request to the host, as the dispatcher hands it over.
    static void ask(CNetMessage& message, const std::string& sender)
    {
        CNetMessage received = frame(message);
        CNetManager::dispatchMessage(received, sender);
    }

    std::shared_ptr<CTokenPrototype> m_picture;
};

TEST_F(ImageTokensTest, XmlFormCarriesTokensAndTheirSettings)
{
    CImageValue* image = mapWithTokens();
    // A count a script chose is kept, not replaced by the grid type's default on reading.
    image->setOrientationCount(12, true);
    CXmlOutput out;
    image->writeXml(out, "map", 0, nullptr, nullptr);
    const std::string xml = out.text();
    EXPECT_NE(xml.find("\t<tokenorientationmode>facing</tokenorientationmode>\n"
                       "\t<tokens>\n\t\t<idcounter>3</idcounter>\n\t\t<scalelock>2</scalelock>\n"),
              std::string::npos)
        << xml;
    const std::string expected = describe(*image);

    CDataNodePtr element = parseXmlText(xml.c_str(), "db.xml");
    ASSERT_TRUE(element);
    clearDatabase();
    CImageValue* copy = makeImage("copy");
    copy->readXml(*element, nullptr);
    EXPECT_EQ(describe(*copy), expected);
    EXPECT_EQ(copy->getIdCounter(), 3);
    // A module export carries the settings only.
    CDataBaseExportInfo exportInfo;
    SImageState state = copy->getState();
    state.baseName = "images/map.png";
    copy->setState(state);
    CXmlOutput exported;
    copy->writeXml(exported, "map", 0, &exportInfo, nullptr);
    EXPECT_NE(exported.text().find("<tokens>\n\t\t<scalelock>2</scalelock>\n"
                                   "\t\t<orientationcount>12</orientationcount>\n\t</tokens>"),
              std::string::npos)
        << exported.text();
}

// What the host sends a user who gets the image is enough for the user's copy to hold the same tokens,
// except those hidden from players, which never leave the host.
TEST_F(ImageTokensTest, UserReceivesTheImageWithItsVisibleTokens)
{
    CImageValue* image = mapWithTokens();
    image->setTokenLock(1);
    sentImageMessages().clear();
    image->getNode()->sendToUser(CNetManager::findConnectedUser("bob"), false);
    std::vector<SSentImageMessage> toBob;
    std::vector<std::string> codes;
    for (const SSentImageMessage& m : sentImageMessages())
        if (m.recipient == "bob" && (m.code == "DATAR" || m.code.rfind("TOK", 0) == 0))
        {
            toBob.push_back(m);
            codes.push_back(m.code);
        }
    EXPECT_EQ(codes,
              (std::vector<std::string>{"DATAR", "TOKAR", "TOKUR", "TOKAR", "TOKUR", "TOKSR", "TOKLR"}));
    std::string expected = describe(*image);
    const size_t hidden = expected.find("3 tokens/");
    ASSERT_NE(hidden, std::string::npos);
    expected.erase(hidden, expected.find('\n', hidden) - hidden + 1);

    clearDatabase();
    startSession(kNetModeClient, {});
    for (SSentImageMessage& m : toBob)
        CNetManager::dispatchMessage(m.message, "");
    CDataBaseNode* node = gCampaignRoot->findNodeByPath("map", false);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->getValueType(), kValueImage);
    EXPECT_EQ(describe(*static_cast<CImageValue*>(node->getValue())), expected);
}

// The host finds the image by the request's path and applies a client's change only where the image is
// shared with the client, its tokens are not locked and the token is modifiable; what it refuses it logs,
// and the asker's copy is set back: to the host's copy, or taken away where the asker may not see the
// token (regression: a move of a hidden token was refused without a word, leaving the mover's copy where
// she dropped it). Only users holding the image hear of what it applied.
TEST_F(ImageTokensTest, HostChecksClientRequestsThroughTheImage)
{
    struct SCase
    {
        const char* name;
        const char* sender;
        int token;
        bool locked;
        bool applied;
        std::vector<std::string> recipients;
        std::vector<std::string> removedFrom;
    };
    const SCase cases[] = {
        {"own token", "bob", 1, false, true, {"bob"}, {}},
        {"not shared with the sender", "carol", 1, false, false, {}, {"carol"}},
        {"tokens locked", "bob", 1, true, false, {"bob"}, {}},
        {"foreign token", "bob", 2, false, false, {"bob"}, {}},
        {"hidden token", "bob", 3, false, false, {}, {"bob"}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CImageValue* image = mapWithTokens();
        image->getNode()->sendToUser(CNetManager::findConnectedUser("bob"), false);
        image->setTokenLock(c.locked);
        sentImageMessages().clear();
        CTokenInstance* token = image->findToken(c.token);
        ASSERT_NE(token, nullptr);
        const int oldX = token->getDestinationX();

        CNetMessage move("TOKUQ");
        move.writeString("map");
        move.writeInt(c.token);
        move.writeInt(int(ETokenUpdateField::Position));
        for (int field : {99, 98, 0, 0})
            move.writeInt(field);
        CLogCapture log;
        ask(move, c.sender);
        EXPECT_EQ(token->getDestinationX(), c.applied ? 99 : oldX);
        EXPECT_EQ(log.contains("Refused"), !c.applied);
        std::vector<std::string> recipients;
        for (const SSentImageMessage& m : sent("TOKUR"))
            recipients.push_back(m.recipient);
        EXPECT_EQ(recipients, c.recipients);
        std::vector<std::string> removedFrom;
        for (SSentImageMessage& m : sent("TOKDR"))
        {
            m.message.readString();
            EXPECT_EQ(m.message.readInt(), c.token);
            removedFrom.push_back(m.recipient);
        }
        EXPECT_EQ(removedFrom, c.removedFrom);

        CNetMessage remove("TOKDQ");
        remove.writeString("map");
        remove.writeInt(c.token);
        ask(remove, c.sender);
        EXPECT_EQ(image->findToken(c.token) == nullptr, c.applied);
        clearDatabase();
    }
}

// A request naming a node that is not an image, or no node at all, reaches no container.
TEST_F(ImageTokensTest, RequestsForOtherNodesAreDropped)
{
    CImageValue* image = mapWithTokens();
    image->getNode()->sendToUser(CNetManager::findConnectedUser("bob"), false);
    gCampaignRoot->findOrCreateNode("notes", false, kValueString, nullptr, kNotifyDefault);
    for (const char* path : {"notes", "nothing.here", ""})
    {
        CNetMessage add("TOKAQ");
        add.writeString(path);
        add.writeString(m_picture->getPath());
        add.writeInt(1);
        add.writeInt(2);
        ask(add, "bob");
    }
    EXPECT_EQ(image->getTokens().size(), 3u);
    CNetMessage add("TOKAQ");
    add.writeString("map");
    add.writeString(m_picture->getPath());
    add.writeInt(1);
    add.writeInt(2);
    ask(add, "bob");
    ASSERT_EQ(image->getTokens().size(), 4u);
    EXPECT_EQ(image->getTokens().back()->getId(), 4);
}

// A player lacks a shared map until it reaches her (a module's map until she has loaded the module from
// her own files). The host's token messages for it that come before are dropped with one notice (before,
// one warning each, by the hundred), and once her copy reports its picture the host sends her its tokens as
// they are then (before, the moves she missed were lost); a second report sends nothing more.
TEST_F(ImageTokensTest, APlayerWithoutTheMapGetsItsTokensWholeOnceHerCopyIsThere)
{
    CImageValue* image = mapWithTokens();
    image->getNode()->setPublic(true, EAccessFlags::NoSend);
    for (int i = 0; i < 100; ++i)
        image->addToken(m_picture, 100 + i, 100, -1, false, true);
    image->findToken(1)->setPosition(70, 80, false);
    image->deleteToken(2, false, true);
    auto toBob = []
    {
        std::vector<CNetMessage> messages;
        for (const SSentImageMessage& m : sentImageMessages())
            if (m.recipient == "bob" && m.code.rfind("TOK", 0) == 0)
                messages.push_back(m.message);
        sentImageMessages().clear();
        return messages;
    };
    const std::vector<CNetMessage> beforeHerCopy = toBob();
    ASSERT_GT(beforeHerCopy.size(), 200u);
    std::string expected = describe(*image);
    const size_t hidden = expected.find("3 tokens/");
    ASSERT_NE(hidden, std::string::npos);
    expected.erase(hidden, expected.find('\n', hidden) - hidden + 1);

    auto reportPicture = []
    {
        CNetMessage report("IMGAR");
        report.writeByte(1);
        report.writeString("map");
        uint8_t digest[20] = {};
        report.writeDigest(digest);
        CNetMessage received = frame(report);
        CNetManager::dispatchMessage(received, "bob");
    };
    reportPicture();
    const std::vector<CNetMessage> onHerReport = toBob();
    reportPicture();
    EXPECT_TRUE(toBob().empty());

    clearDatabase();
    startSession(kNetModeClient, {});
    CLogCapture log;
    for (CNetMessage message : beforeHerCopy)
        CNetManager::dispatchMessage(message, "");
    EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                            [](const std::string& line)
                            { return line.find("Token messages") != std::string::npos; }),
              1);
    EXPECT_FALSE(log.contains("Warning"));
    // Her own copy, without the host's tokens, then what the host sends on her report.
    CImageValue* copy = makeImage("map");
    ASSERT_NE(copy, nullptr);
    copy->setDefaultOrientationMode(2, true);
    for (CNetMessage message : onHerReport)
        CNetManager::dispatchMessage(message, "");
    EXPECT_EQ(describe(*copy), expected);
}

// A mask drawn over a token hides it from players; revealing the spot shows it again, while a token
// whose visibility was set by hand keeps it.
TEST_F(ImageTokensTest, MaskChangesHideAndRevealTokens)
{
    CImageValue* image = makeLoadedMap();
    CTokenInstance* free = image->addToken(m_picture, 2, 2, -1, false, true);
    CTokenInstance* pinned = image->addToken(m_picture, 3, 3, -1, false, true);
    pinned->setVisibility(1, 1, false);
    image->createMaskLayer();
    EXPECT_FALSE(free->isVisible());
    EXPECT_TRUE(pinned->isVisible());
    CImageStroke reveal;
    reveal.m_layer = int32_t(EImageLayer::Mask);
    reveal.m_shape = int32_t(EStrokeShape::Polygon);
    reveal.m_mode = 0;
    reveal.m_points = {{0, 0}, {7, 0}, {7, 7}, {0, 7}};
    image->applyStroke(reveal);
    ASSERT_TRUE(image->isPointUnmasked(2, 2));
    EXPECT_TRUE(free->isVisible());
    EXPECT_TRUE(pinned->isVisible());
}

// Regression: tokens placed under a mask before the campaign was (re)loaded, as when playing alone and then
// hosting, never reached a player once the map was shared, not even inside the revealed area or after the
// host moved them; a token dropped while hosting did. What a player gets follows the mask as it is now,
// whether or not the host has the map open.
TEST_F(ImageTokensTest, TokensPlacedAloneUnderAMaskReachAPlayerOfTheHostedCampaign)
{
    CImageValue* alone = makeLoadedMap();
    const int revealedId = alone->addToken(m_picture, 2, 2, -1, false, false)->getId();
    const int coveredId = alone->addToken(m_picture, 6, 6, -1, false, false)->getId();
    alone->createMaskLayer();
    CImageStroke reveal;
    reveal.m_layer = int32_t(EImageLayer::Mask);
    reveal.m_shape = int32_t(EStrokeShape::Polygon);
    reveal.m_mode = 0;
    reveal.m_points = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    alone->applyStroke(reveal);
    ASSERT_TRUE(alone->findToken(revealedId)->isVisible());
    ASSERT_FALSE(alone->findToken(coveredId)->isVisible());
    // Leaving the session closes the map (its layers are saved) and writes the database.
    alone->removeView(&m_view);
    CXmlOutput out;
    alone->writeXml(out, "map", 0, nullptr, nullptr);
    CDataNodePtr element = parseXmlText(out.text().c_str(), "db.xml");
    ASSERT_TRUE(element);
    clearDatabase();

    struct SCase
    {
        const char* name;
        bool hostOpensTheMap;
    };
    for (const SCase& c : {SCase{"shared from the list", false}, SCase{"shared while open", true}})
    {
        SCOPED_TRACE(c.name);
        clearDatabase();
        startSession(kNetModeHost, {"bob"});
        CImageValue* hosted = makeImage("map");
        hosted->readXml(*element, nullptr);
        if (c.hostOpensTheMap)
            hosted->addView(&m_view);
        sentImageMessages().clear();
        hosted->getNode()->setPublic(true, EAccessFlags::None);
        auto addedForBob = []
        {
            std::vector<int> ids;
            for (SSentImageMessage& m : sentImageMessages())
                if (m.recipient == "bob" && m.code == "TOKAR")
                {
                    CNetMessage copy = frame(m.message);
                    copy.readString();
                    ids.push_back(copy.readInt());
                }
            return ids;
        };
        EXPECT_EQ(addedForBob(), std::vector<int>{revealedId}) << "the token in the revealed area";

        if (c.hostOpensTheMap)
            hosted->removeView(&m_view);
    }
}
} // namespace
