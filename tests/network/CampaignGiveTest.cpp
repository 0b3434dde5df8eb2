// Which records the host gives make their user's name the campaign's: only what the game master's side
// gives a user, never what the host does on a peer's message, reads back from a file, sends again to whoever
// holds a record or hands to whoever is present.
#include "IdentityTestSupport.h"

#include "chat/ChatDelivery.h"
#include "chat/ChatMessage.h"
#include "database/DataBaseXml.h"
#include "io/DataNode.h"
#include "protocol/CampaignUsers.h"

namespace
{
class CampaignGiveTest : public CIdentityTest
{
protected:
    void SetUp() override
    {
        CIdentityTest::SetUp();
        // The game master's players Bob and Dora, and a stranger under look-alikes of other names.
        start(kNetModeHost, "", {"Bob", "Dora", "AIice", "B0b", "CaroI"});
        // A ruleset that shares with everybody by making each user present a holder.
        m_version = gSession.getRulesetVersion();
        gSession.setRulesetVersion(2000);
    }

    void TearDown() override
    {
        gSession.setRulesetVersion(m_version);
        CIdentityTest::TearDown();
    }

    static bool known(const std::string& name)
    {
        const CNetUser* user = CNetUser::find(name);
        return user != nullptr && user->isKnownToCampaign();
    }

    static bool holds(const std::string& path, const std::string& name)
    {
        CDataBaseNode* node = find(path);
        return node != nullptr && node->isHolder(CNetUser::find(name));
    }

    static bool owns(const std::string& path, const std::string& name)
    {
        CDataBaseNode* node = find(path);
        return node != nullptr && node->getOwner() != nullptr && node->getOwner()->getName() == name;
    }

    // The peer's message, handled by the host as it handles every peer's message.
    static void fromPeer(const std::string& sender, CNetMessage message)
    {
        ASSERT_TRUE(CNetManager::dispatchMessage(message, sender));
    }

    int m_version = 0;
};

CNetMessage identityQuery(const std::string& name)
{
    return makeFrame("IDENQ",
                     [&](CNetMessage& m)
                     {
                         m.writeString(name);
                         m.writeString("charsheet");
                         m.writeString("name");
                         m.writeInt(0);
                     });
}
} // namespace

// Each way a record comes to a user on the host, the give it makes (checked, so that the way really ran)
// and whether the name becomes the campaign's and goes to its list of users.
TEST_F(CampaignGiveTest, OnlyTheGameMastersGiveMakesANameTheCampaigns)
{
    // A peer's message whose handling on the host whispers a shortcut to a name of its choice, as a host
    // script passing on a player's whisper may.
    CNetManager::MessageHandler previous = CNetManager::getMessageHandler("COOBQ");
    CNetManager::setMessageHandler("COOBQ",
                                   [](CNetMessage& message, CNetUser&)
                                   {
                                       make("notes.asked");
                                       CChatMessage line;
                                       line.text = "for you";
                                       line.shortcuts.push_back({"asked", "note", "notes.asked"});
                                       const std::set<std::string> to = {message.readString()};
                                       transmitChatMessage(line, &to);
                                   });
    struct SCase
    {
        const char* way;
        std::function<void()> give;
        std::function<bool()> given;
        const char* name;
        bool known;
    };
    const SCase cases[] = {
        {"the host makes a character and hands it over",
         [] { make("charsheet.cyra")->addHolder("Bob", EAccessFlags::MakeOwner); },
         [] { return owns("charsheet.cyra", "Bob"); }, "Bob", true},
        {"a host script sets the owner of a record",
         [] { make("notes.map")->setOwner(CNetUser::findOrCreate("Otto"), false, false); },
         [] { return owns("notes.map", "Otto"); }, "Otto", true},
        {"the host shares a record with one player",
         [] { make("notes.lore")->sendToUser(CNetUser::find("Dora"), false); },
         [] { return holds("notes.lore", "Dora"); }, "Dora", true},
        {"the host whispers a shortcut to a player who is away",
         []
         {
             make("notes.clue");
             CChatMessage line;
             line.text = "look";
             line.shortcuts.push_back({"clue", "note", "notes.clue"});
             const std::set<std::string> to = {"Zed"};
             transmitChatMessage(line, &to);
         },
         [] { return holds("notes.clue", "Zed"); }, "Zed", true},
        {"a stranger asks for a character", [] { fromPeer("AIice", identityQuery("mask")); },
         [] { return owns("charsheet.mask", "AIice"); }, "AIice", false},
        {"the host whispers a shortcut on a peer's message",
         [] { fromPeer("AIice", makeFrame("COOBQ", [](CNetMessage& m) { m.writeString("OIivia"); })); },
         [] { return holds("notes.asked", "OIivia"); }, "OIivia", false},
        {"the host changes the stranger's character and sends it again",
         []
         {
             setString(make("charsheet.mask.note", kValueString), "changed on the host");
             find("charsheet.mask")->sendToUser(CNetUser::find("AIice"), false);
         },
         [] { return holds("charsheet.mask.note", "AIice"); }, "AIice", false},
        {"the host makes the stranger's character private again",
         []
         {
             find("charsheet.mask")->setPublic(true, EAccessFlags::None);
             find("charsheet.mask")->setPublic(false, EAccessFlags::None);
         },
         [] { return holds("charsheet.mask", "AIice") && !find("charsheet.mask")->isPublic(); }, "AIice",
         false},
        {"the host sends a record to everyone present",
         [] { make("notes.handout")->sendToUser(nullptr, false); },
         [] { return holds("notes.handout", "B0b"); }, "B0b", false},
        {"the host's chat line carries a shortcut to everyone present",
         []
         {
             make("notes.poster");
             CChatMessage line;
             line.text = "see";
             line.shortcuts.push_back({"poster", "note", "notes.poster"});
             transmitChatMessage(line, nullptr);
         },
         [] { return holds("notes.poster", "CaroI"); }, "CaroI", false},
        {"the campaign's file names owners and holders",
         []
         {
             CDataNodePtr root = parseXmlTextShallow("<root><old><holder name=\"Ev3\" owner=\"true\" />"
                                                     "<holder name=\"KaI\" /></old></root>",
                                                     "db.xml", nullptr);
             readNodeXml(root.get(), gCampaignRoot, nullptr, nullptr);
         },
         [] { return owns("old", "Ev3") && holds("old", "KaI"); }, "Ev3", false},
    };
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(std::string(test.way) + ": " + test.name);
        test.give();
        EXPECT_TRUE(test.given());
        EXPECT_EQ(known(test.name), test.known);
    }
    EXPECT_FALSE(known("KaI"));
    CNetManager::setMessageHandler("COOBQ", previous);

    // What the session's list keeps for the next one.
    CTempDir folder;
    CCampaignUsers users;
    users.load(folder.path());
    ASSERT_TRUE(users.save(folder.path(), 100));
    const std::string list = folder.read(CCampaignUsers::kFileName);
    for (const SCase& test : cases)
        EXPECT_EQ(list.find(">" + std::string(test.name) + "<") != std::string::npos, test.known) << list;
}
