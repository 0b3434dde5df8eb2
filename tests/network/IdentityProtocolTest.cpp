// The identity table and its protocol on the host and on a client: grants and refusals, the character
// list allow-list, take-overs, releases, activation, labels, lists of characters and the users' states.
#include "IdentityTestSupport.h"

#include "base/Sha1.h"
#include "database/WindowReferenceValue.h"
#include "io/DataFile.h"
#include "network/NetFiles.h"
#include "protocol/ImageClient.h"
#include "support/RenderFixtures.h"

#include <algorithm>

#include <sys/stat.h>

namespace
{
CNetMessage identityQuery(const std::string& name, const std::string& list, const std::string& label)
{
    return makeFrame("IDENQ",
                     [&](CNetMessage& m)
                     {
                         m.writeString(name);
                         m.writeString(list);
                         m.writeString(label);
                         m.writeInt(0);
                     });
}

const SSentMessage* findSent(const std::string& recipient, const std::string& code)
{
    for (const SSentMessage& sent : sentMessages())
        if (sent.recipient == recipient && sent.code == code)
            return &sent;
    return nullptr;
}

// The IDENR a user got: "result name id".
std::string replyTo(const std::string& user)
{
    const SSentMessage* sent = findSent(user, "IDENR");
    if (!sent)
        return "none";
    CNetMessage reply(sent->message);
    const int32_t result = reply.readInt();
    const std::string name = reply.readString();
    const std::string id = reply.readString();
    return std::to_string(result) + " " + name + " " + id;
}

class IdentityHost : public CIdentityTest
{
protected:
    void SetUp() override
    {
        CIdentityTest::SetUp();
        start(kNetModeHost, "", {"ann", "bob"});
    }

    void query(const std::string& sender, const std::string& name, const std::string& list = "charsheet",
               const std::string& label = "name")
    {
        CNetMessage message = identityQuery(name, list, label);
        ASSERT_TRUE(CNetManager::dispatchMessage(message, sender));
    }
};

class IdentityClient : public CIdentityTest
{
protected:
    void SetUp() override
    {
        CIdentityTest::SetUp();
        start(kNetModeClient, "cat");
    }

    void deliver(CNetMessage message) { ASSERT_TRUE(CNetManager::dispatchMessage(message, "")); }

    void grant(int32_t result, const std::string& name, const std::string& id)
    {
        deliver(makeFrame("IDENR",
                          [&](CNetMessage& m)
                          {
                              m.writeInt(result);
                              m.writeString(name);
                              m.writeString(id);
                              m.writeInt(0);
                          }));
    }
};
} // namespace

TEST_F(IdentityHost, GrantsRefusesAndTakesOverCharacters)
{
    CDataBaseNode* heldByBob = make("charsheet.old");
    heldByBob->addHolder("bob", EAccessFlags::NoSend);
    make("charsheet.owned")->addHolder("bob", EAccessFlags::MakeOwner | EAccessFlags::NoSend);
    struct SCase
    {
        const char* sender;
        const char* name;
        const char* expected; // the IDENR: result, requested name, granted id
        const char* owner;    // owner of charsheet.<id> afterwards
    };
    const SCase cases[] = {
        {"ann", "hero", "0 hero hero", "ann"}, // a free name is created for the requester
        {"bob", "hero", "2 hero hero", "ann"}, // the first request won; the second is refused
        {"ann", "hero", "0 hero hero", "ann"}, // asking again for one's own is granted
        {"ann", "old", "0 old old", "ann"},    // an unowned node is taken over
        {"ann", "owned", "2 owned owned", "bob"},
        {"ann", "", "0  id-00001", "ann"}, // no name: the next free one
        // A name is the one child of the list that creating it makes: it cannot reach past the list, and
        // "7" and "8" are two characters, not both "_".
        {"ann", "7", "0 7 id-7", "ann"},
        {"ann", "8", "0 8 id-8", "ann"},
        {"bob", "id-7", "2 id-7 id-7", "ann"},
        {"bob", "hero one", "0 hero one hero_one", "bob"},
        {"bob", "a.b", "0 a.b a_b", "bob"},
        {"bob", "..secrets", "0 ..secrets __secrets", "bob"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.sender) + " asks for '" + c.name + "'");
        sentMessages().clear();
        query(c.sender, c.name);
        EXPECT_EQ(replyTo(c.sender), c.expected);
        const std::string id = std::string(c.expected).substr(std::string(c.expected).rfind(' ') + 1);
        CDataBaseNode* node = find("charsheet." + id);
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->getOwner(), nullptr);
        EXPECT_EQ(node->getOwner()->getName(), c.owner);
    }
    // A taken-over node's former holders lose it.
    EXPECT_FALSE(heldByBob->isHolder(CNetUser::find("bob")));
    // A grant is announced to every user and made the requester's active identity.
    sentMessages().clear();
    query("bob", "second");
    // The label node is bound at once: its text (empty yet) goes out as the label.
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"bob:IDENR", "ann:LGINR", "bob:LGINR", "ann:IDELR",
                                                    "bob:IDELR", "ann:IDEAQ", "bob:IDEAQ"}));
    const CIdentityEntry* entry = gIdentityManager.findIdentity("second");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->owner, "bob");
    EXPECT_TRUE(entry->active);
}

// A client could name any list and label path: the host made or took nodes wherever it said, and an empty
// name was granted without a node. (A name that would climb out of the list is granted inside it, above.)
TEST_F(IdentityHost, RequestsOutsideTheCharacterListAreRefused)
{
    make("secrets.plans", kValueString);
    struct SCase
    {
        const char* name;
        const char* list;
        const char* label;
    };
    const SCase cases[] = {
        {"x", "secrets", "name"},
        {"plans", "secrets", "name"},
        {"", "secrets", "name"},
        {"x", "", "name"},
        {"x", ".charsheet", "name"},
        {"x", "charsheet@mod", "name"},
        {"x", "charsheetx", "name"},
        {"x", "charsheet", "..secrets"},
        {"x", "charsheet", "a..b"},
        // A list inside a character would make nodes inside that character.
        {"", "charsheet.npc", "name"},
        {"x", "charsheet.hero.inventory", "name"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " / " + c.list + " / " + c.label);
        sentMessages().clear();
        query("ann", c.name, c.list, c.label);
        EXPECT_EQ(replyTo("ann").substr(0, 1), "2");
        EXPECT_EQ(findSent("ann", "LGINR"), nullptr);
    }
    EXPECT_TRUE(gIdentityManager.entries().empty());
    EXPECT_EQ(find("charsheet"), nullptr);
    EXPECT_EQ(find("secrets.plans")->getOwner(), nullptr);
    EXPECT_EQ(find("secrets")->getChildCount(), 1u);
}

// Regression: label paths that name nodes only once mapped ("7" is id-7, "full name" is full_name) were
// refused as if they left the character list; they name the nodes DB.setValue makes of the same texts.
TEST_F(IdentityHost, LabelPathsAreMappedAsTheDatabaseMapsThem)
{
    setString(make("charsheet.c1.id-7", kValueString), "Seven");
    setString(make("charsheet.c2.full_name", kValueString), "Full Name");
    const struct
    {
        const char* name;
        const char* label;
        const char* shown;
    } cases[] = {{"c1", "7", "Seven"}, {"c2", "full name", "Full Name"}, {"c3", "1st.2nd", ""}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        sentMessages().clear();
        query("ann", c.name, "charsheet", c.label);
        EXPECT_EQ(replyTo("ann").substr(0, 1), "0");
        const CIdentityEntry* entry = gIdentityManager.findIdentity(c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->label, c.shown);
    }
    EXPECT_NE(find("charsheet.c3.id-1st.id-2nd"), nullptr);
    EXPECT_EQ(find("charsheet.c1")->getChildCount(), 1u);
}

// One user flooding requests made hundreds of junk characters: a user holds at most 64 identities, asking
// again for one of its own still works, and other users are not affected.
TEST_F(IdentityHost, OneUserHoldsAtMostSixtyFourIdentities)
{
    for (long i = 0; i < CIdentityManager::kMaxIdentitiesPerUser; ++i)
    {
        sentMessages().clear();
        query("ann", "");
        ASSERT_EQ(replyTo("ann").substr(0, 1), "0");
    }
    struct SCase
    {
        const char* sender;
        const char* name;
        const char* result;
    };
    const SCase cases[] = {
        {"ann", "", "2"},
        {"ann", "extra", "2"},
        {"ann", "id-00001", "0"},
        {"bob", "", "0"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.sender) + " asks for '" + c.name + "'");
        sentMessages().clear();
        query(c.sender, c.name);
        EXPECT_EQ(replyTo(c.sender).substr(0, 1), c.result);
    }
    EXPECT_EQ(find("charsheet")->getChildCount(), size_t(CIdentityManager::kMaxIdentitiesPerUser + 1));
    EXPECT_EQ(find("charsheet.extra"), nullptr);

    // Logging out and in again started the count anew (471 characters under one name): what the name
    // owns in the character list counts.
    gIdentityManager.removeUserIdentities("ann");
    sentMessages().clear();
    query("ann", "");
    EXPECT_EQ(replyTo("ann").substr(0, 1), "2");
    sentMessages().clear();
    query("ann", "id-00002");
    EXPECT_EQ(replyTo("ann").substr(0, 1), "0");
}

TEST_F(IdentityHost, LabelsFollowTheLabelNodeAndReachEveryone)
{
    query("ann", "hero", "charsheet", "name");
    takeLog();
    sentMessages().clear();
    setString(find("charsheet.hero.name"), "Aldra");
    EXPECT_EQ(gIdentityManager.findIdentity("hero")->label, "Aldra");
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"ann:IDELR", "bob:IDELR"}));
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"state hero ann label Aldra"}));
    // Deleting the character ends the identity everywhere.
    find("charsheet.hero")->remove(ERemoveFlags::None, kNotifyDefault);
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"ann:LGOTR", "bob:LGOTR"}));
    EXPECT_EQ(gIdentityManager.findIdentity("hero"), nullptr);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"activation hero ann false"}));
}

TEST_F(IdentityHost, OnlyOwnersReleaseActivateAndReportTheirState)
{
    query("ann", "hero");
    query("ann", "mage");
    query("bob", "rogue");
    sentMessages().clear();
    takeLog();
    auto send = [](const char* code, const std::string& sender, const std::string& a, const std::string& b)
    {
        CNetMessage message = makeFrame(code,
                                        [&](CNetMessage& m)
                                        {
                                            m.writeString(a);
                                            if (std::string(code) == "CHINQ")
                                                m.writeInt(std::stoi(b));
                                            else if (!b.empty())
                                                m.writeString(b);
                                        });
        CNetManager::dispatchMessage(message, sender);
    };
    // Another user's identity is neither released nor activated, and nobody speaks for another.
    send("LGOTQ", "bob", "hero", "");
    send("IDEAQ", "bob", "ann", "hero");
    send("CHINQ", "bob", "ann", "1");
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(takeLog().empty());
    EXPECT_NE(gIdentityManager.findIdentity("hero"), nullptr);

    send("IDEAQ", "ann", "ann", "hero");
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"bob:IDEAR"}));
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{"state mage ann current false", "state hero ann current true"}));
    send("CHINQ", "ann", "ann", "1");
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"bob:CHINR"}));
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"user ann typing true"}));
    send("LGOTQ", "ann", "hero", "");
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"ann:LGOTR", "bob:LGOTR"}));
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"activation hero ann false"}));
    // Releasing leaves the node with its owner.
    EXPECT_EQ(find("charsheet.hero")->getOwner()->getName(), "ann");

    // A user who leaves takes its identities along on every peer.
    gIdentityManager.removeUserIdentities("ann");
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"ann:LGOTR", "bob:LGOTR"}));
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"activation mage ann false"}));
    ASSERT_EQ(gIdentityManager.entries().size(), 1u);
    EXPECT_EQ(gIdentityManager.entries()[0].id, "rogue");
}

TEST_F(IdentityHost, JoiningUserGetsTheWholeTable)
{
    query("ann", "hero");
    query("ann", "mage");
    gIdentityManager.setIdentityColor(0x00123456, "mage");
    sentMessages().clear();
    gIdentityManager.sendAllIdentitiesToUser(CNetUser::find("bob"));
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"bob:LGINR", "bob:IDELR", "bob:PNTCR", "bob:LGINR",
                                                    "bob:IDELR", "bob:PNTCR", "bob:IDEAQ"}));
    EXPECT_EQ(gIdentityManager.findIdentity("mage")->colour, 0xFF123456u);
}

// A list of characters only looks: the host created the list and every field node a client named.
TEST_F(IdentityHost, CharacterListsFindButNeverCreate)
{
    auto list = [&](const std::string& path, const std::string& fields)
    {
        sentMessages().clear();
        CNetMessage message = makeFrame("IDLSQ",
                                        [&](CNetMessage& m)
                                        {
                                            m.writeInt(7);
                                            m.writeString(path);
                                            m.writeString(fields);
                                        });
        CNetManager::dispatchMessage(message, "ann");
        std::vector<std::string> rows;
        for (SSentMessage& sent : sentMessages())
        {
            CNetMessage& reply = sent.message;
            const int32_t number = reply.readInt();
            std::string row = std::to_string(number) + " ";
            row += reply.readString();
            const int32_t count = reply.readInt();
            for (int32_t i = 0; i < count; ++i)
            {
                const int kind = reply.readByte();
                row += kind == 1   ? " #" + std::to_string(int(reply.readFloat()))
                       : kind == 2 ? " '" + reply.readString() + "'"
                                   : std::string(" -");
            }
            rows.push_back(row);
        }
        return rows;
    };
    EXPECT_EQ(list("charsheet", "name"), (std::vector<std::string>{"7 "}));
    EXPECT_EQ(find("charsheet"), nullptr);
    setString(make("charsheet.a.name", kValueString), "Aldra");
    static_cast<CNumberValue*>(make("charsheet.a.level", kValueNumber)->getValue())->setValue(3, false);
    make("charsheet.b");
    make("charsheet.c")->addHolder("bob", EAccessFlags::MakeOwner | EAccessFlags::NoSend);
    EXPECT_EQ(list("charsheet", "name, #level, , #missing, missing"),
              (std::vector<std::string>{"7 a 'Aldra' #3 - #0 ''", "7 b '' #0 - #0 ''", "7 "}));
    // Field names map as DB.setValue's do: "#7" reads the number node id-7, "full name" full_name.
    static_cast<CNumberValue*>(make("charsheet.a.id-7", kValueNumber)->getValue())->setValue(9, false);
    setString(make("charsheet.a.full_name", kValueString), "Aldra Vey");
    EXPECT_EQ(list("charsheet", "#7, full name, #..x, a@m"),
              (std::vector<std::string>{"7 a #9 'Aldra Vey' #0 ''", "7 b #0 '' #0 ''", "7 "}));
    EXPECT_EQ(find("charsheet.b")->getChildCount(), 0u);
    EXPECT_EQ(find("charsheet.a.missing"), nullptr);
    make("secrets.x.name", kValueString);
    EXPECT_EQ(list("secrets", "name"), (std::vector<std::string>{"7 "}));
}

TEST_F(IdentityClient, GrantMakesTheCurrentIdentityAndAnswersTheScript)
{
    ASSERT_EQ(
        run("answers = {}\n"
            "local function answer(granted, id) answers[#answers + 1] = tostring(granted) .. ' ' .. id end\n"
            "User.requestIdentity(nil, 'charsheet', 'name', nil, answer)\n"
            "User.requestIdentity('taken', 'charsheet', 'name', nil, answer)"),
        "");
    EXPECT_EQ(takeSent(), (std::vector<std::string>{":IDENQ", ":IDENQ"}));
    grant(2, "taken", "taken");
    EXPECT_EQ(gCurrentIdentity, nullptr);
    grant(0, "", "id-00004");
    ASSERT_NE(gCurrentIdentity, nullptr);
    EXPECT_EQ(gCurrentIdentity->getId(), "id-00004");
    EXPECT_EQ(gCurrentIdentity->getLabel(), "id-00004");
    EXPECT_EQ(eval("answers[1], answers[2]"), "\"false taken\", \"true id-00004\"");
    // An answer that nobody waits for changes the records but calls nothing.
    grant(0, "", "id-00005");
    EXPECT_EQ(eval("#answers"), "2");
    EXPECT_EQ(gLocalUser.getIdentities().size(), 2u);
}

TEST_F(IdentityClient, AnnouncementsLabelsAndReleasesFromTheHost)
{
    auto twoStrings = [](const char* code, const std::string& a, const std::string& b)
    {
        return makeFrame(code,
                         [&](CNetMessage& m)
                         {
                             m.writeString(a);
                             m.writeString(b);
                             if (std::string(code) == "LGINR")
                                 m.writeByte(0);
                         });
    };
    grant(0, "", "hero");
    grant(0, "", "mage");
    deliver(twoStrings("LGINR", "hero", "cat"));
    deliver(twoStrings("LGINR", "mage", "cat"));
    deliver(twoStrings("LGINR", "rogue", "dan"));
    deliver(twoStrings("LGINR", "rogue", "eve")); // an id that exists keeps its entry
    deliver(twoStrings("IDELR", "hero", ""));
    deliver(twoStrings("IDEAQ", "dan", "rogue"));
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"activation hero cat true", "activation mage cat true",
                                                   "activation rogue dan true", "state hero cat label ",
                                                   "state rogue dan current true"}));
    // The empty label shows as "(Unnamed)" on the local identity; the entry keeps it empty.
    EXPECT_EQ(gLocalUser.findIdentity("hero")->getLabel(), "(Unnamed)");
    EXPECT_EQ(gIdentityManager.findIdentity("hero")->label, "");
    std::vector<std::string> names;
    gIdentityManager.getActiveUserNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"cat", "dan"}));

    // The current identity (the last granted) goes: the one before it takes over and the host hears it.
    sentMessages().clear();
    deliver(makeFrame("LGOTR", [](CNetMessage& m) { m.writeString("mage"); }));
    ASSERT_NE(gCurrentIdentity, nullptr);
    EXPECT_EQ(gCurrentIdentity->getId(), "hero");
    EXPECT_EQ(takeSent(), (std::vector<std::string>{":IDEAQ"}));
    // The only one goes: none is current.
    deliver(makeFrame("LGOTR", [](CNetMessage& m) { m.writeString("hero"); }));
    EXPECT_EQ(gCurrentIdentity, nullptr);
    // A host's message that a client may not act on is dropped (an LGOTQ never comes from the host).
    CNetMessage wrongWay = makeFrame("LGOTQ", [](CNetMessage& m) { m.writeString("rogue"); });
    EXPECT_FALSE(CNetManager::dispatchMessage(wrongWay, ""));
    EXPECT_NE(gIdentityManager.findIdentity("rogue"), nullptr);
}

TEST_F(IdentityClient, RemovingTheFirstCurrentIdentityMakesTheNextCurrent)
{
    grant(0, "", "one");
    grant(0, "", "two");
    grant(0, "", "three");
    ASSERT_TRUE(gLocalUser.activateIdentity("one"));
    gLocalUser.removeIdentity("one");
    ASSERT_NE(gCurrentIdentity, nullptr);
    EXPECT_EQ(gCurrentIdentity->getId(), "two");
}

TEST_F(IdentityClient, CharacterListAnswersReachTheScript)
{
    ASSERT_EQ(run("rows = {}\n"
                  "User.getRemoteIdentities('charsheet', 'name,#level', function(name, value)\n"
                  "  if type(value) == 'table' then value = table.concat(value, '|') end\n"
                  "  rows[#rows + 1] = name .. '=' .. tostring(value)\n"
                  "end)"),
              "");
    const SSentMessage* sent = findSent("", "IDLSQ");
    ASSERT_NE(sent, nullptr);
    CNetMessage asked(sent->message);
    const int32_t number = asked.readInt();
    auto row = [&](const std::string& name, const std::vector<std::string>& values)
    {
        deliver(makeFrame("IDLSR",
                          [&](CNetMessage& m)
                          {
                              m.writeInt(number);
                              m.writeString(name);
                              m.writeInt(int32_t(values.size()));
                              for (const std::string& v : values)
                              {
                                  if (v.empty())
                                      m.writeByte(0);
                                  else if (v[0] == '#')
                                  {
                                      m.writeByte(1);
                                      m.writeFloat(std::stof(v.substr(1)));
                                  }
                                  else
                                  {
                                      m.writeByte(2);
                                      m.writeString(v);
                                  }
                              }
                          }));
    };
    row("a", {});
    row("b", {"Bran"});
    row("c", {"Cora", "#4"});
    row("", {});
    row("d", {"late"});
    EXPECT_EQ(eval("table.concat(rows, ' ')"), "\"a=nil b=Bran c=Cora|4\"");
}

TEST_F(IdentityClient, UserStatesAreSentToTheHostAndUnknownStatesFireNothing)
{
    gIdentityManager.setUserState("cat", 1, false);
    gIdentityManager.setUserState("cat", 3, false);
    EXPECT_EQ(takeSent(), (std::vector<std::string>{":CHINQ", ":CHINQ"}));
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"user cat typing true"}));
    deliver(makeFrame("CHINR",
                      [](CNetMessage& m)
                      {
                          m.writeString("");
                          m.writeInt(2);
                      }));
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"user  idle true"}));
}

// The record name was cut at the prefix's length plus the digits without a look at its own length.
TEST(IdentityRewrite, WindowReferencesAreRewrittenOnlyWhenLongEnough)
{
    clearDatabase();
    struct SCase
    {
        const char* record;
        const char* expected;
    };
    const SCase cases[] = {
        {"charsheet.localid-00003.notes", "charsheet.hero.notes"},
        {"charsheet.localid-00003", "charsheet.hero"},
        {"charsheet.localid-0003", "charsheet.localid-0003"},
        {"charsheet.localid-", "charsheet.localid-"},
        {"charsheet.local", "charsheet.local"},
        {"", ""},
        {"other.localid-00003.notes", "other.localid-00003.notes"},
    };
    CDataBaseNode* links = gCampaignRoot->createChild("links", kValueNone, kNotifyInternal);
    int i = 0;
    for (const SCase& c : cases)
    {
        CDataBaseNode* node =
            links->createChild("r" + std::to_string(i++), kValueWindowReference, kNotifyInternal);
        static_cast<CWindowReferenceValue*>(node->getValue())->setValue("sheet", c.record, true);
    }
    CIdentityManager::rewriteWindowReferences(links, "charsheet.localid-", 5, "charsheet.hero");
    i = 0;
    for (const SCase& c : cases)
    {
        const auto* value = static_cast<const CWindowReferenceValue*>(
            links->findChild("r" + std::to_string(i++))->getValue());
        EXPECT_EQ(value->getRecordName(), c.expected) << c.record;
        EXPECT_EQ(value->getClassName(), "sheet");
    }
    clearDatabase();
}

// A granted local character goes to the host under its new path, its links rewritten, then its portrait.
TEST_F(IdentityClient, GrantedCharacterTravelsToTheHostWithItsPortrait)
{
    mkdir((m_dir.path() + "portraits").c_str(), 0755);
    m_dir.write("portraits/p.bin", std::string(8500, 'x'));
    ASSERT_EQ(run("local node = User.createLocalIdentity()\n"
                  "node.createChild('name', 'string').setValue('Aldra')\n"
                  "User.setLocalIdentityPortrait(node, 'p.bin')\n"
                  "User.requestIdentity('hero', 'charsheet', 'name', node, function() end)"),
              "");
    CDataBaseNode* node = gIdentityManager.localIdentities().at(0).node;
    CDataBaseNode* link = node->createChild("link", kValueWindowReference, kNotifyInternal);
    static_cast<CWindowReferenceValue*>(link->getValue())
        ->setValue("sheet", "charsheet.localid-00001.notes", true);
    sentMessages().clear();
    grant(0, "hero", "hero");
    std::vector<std::string> sent;
    for (SSentMessage& message : sentMessages())
    {
        std::string line = message.code;
        if (message.code == "DATAR" || message.code == "DATAQ")
            line += " " + message.message.readString();
        if (message.code == "CHPDQ")
        {
            const int index = message.message.readByte();
            const int count = message.message.readByte();
            line += " " + std::to_string(index) + "/" + std::to_string(count) + " of " +
                    std::to_string(message.message.readInt());
            const int32_t size = message.message.readInt();
            line += " " + std::to_string(size) + " for " + message.message.readString();
        }
        if (message.code != "CHPRQ")
            sent.push_back(line);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"DATAR charsheet.hero", "DATAR charsheet.hero.link",
                                              "DATAR charsheet.hero.name", "DATAQ charsheet.hero",
                                              "CHPDQ 1/2 of 8500 8000 for hero",
                                              "CHPDQ 2/2 of 8500 500 for hero"}));
    EXPECT_EQ(static_cast<CWindowReferenceValue*>(link->getValue())->getRecordName(), "charsheet.hero.notes");
    ASSERT_NE(gIdentityManager.findIdentity("hero"), nullptr);
    EXPECT_EQ(gIdentityManager.findIdentity("hero")->owner, "cat");
}

uint32_t portraitPattern(int x, int y)
{
    return 0xff000000u | uint32_t(x * 16) << 8 | uint32_t(y * 16);
}

TEST_F(IdentityClient, ChangedPortraitsAreDownloadedAndCachedOnesLoadAtOnce)
{
    gSession.setCampaign("Camp", "Camp");
    const std::string picture = makePng(12, 12, portraitPattern);
    auto digestMessage = [](const std::string& id, const std::string& bytes)
    {
        return makeFrame("CHPRR",
                         [&](CNetMessage& m)
                         {
                             uint8_t digest[20];
                             computeSha1(bytes.data(), bytes.size(), digest);
                             m.writeString(id);
                             m.writeDigest(digest);
                         });
    };
    auto hasPortrait = [](const std::string& id)
    {
        std::vector<std::string> names = gAssetManager.getIdentityPortraitNames();
        return std::find(names.begin(), names.end(), id) != names.end();
    };

    // Regression: the portrait of an id with ":" was asked for and cached under the raw id, while the host
    // keeps and serves it under the id as a file name ("%3A"); the one name is used everywhere.
    const struct
    {
        const char* id;
        const char* remotePath;
    } cases[] = {{"scout", "campaign/portraits/scout"}, {"a_b:c", "campaign/portraits/a_b%3Ac"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        const size_t downloads = CNetManager::getDownloadCount();
        // Not in the cache: the picture is asked for, and only its arrival loads it.
        deliver(digestMessage(c.id, picture));
        EXPECT_EQ(CNetManager::getDownloadCount(), downloads + 1);
        EXPECT_FALSE(hasPortrait(c.id));
        CDataFile data;
        data.setBuffer(picture.data(), uint32_t(picture.size()));
        ASSERT_TRUE(CImageClient::storeInCache(c.remotePath, data));
        CImageClient download("127.0.0.1", 1, c.remotePath, false, EFileTransferType::Portrait, "", nullptr,
                              0);
        CNetFiles().onFileTransferComplete(download);
        EXPECT_TRUE(hasPortrait(c.id));

        // The same digest again finds the cached picture; a changed one fetches the new picture.
        gAssetManager.registerIdentityPortrait(c.id, nullptr);
        deliver(digestMessage(c.id, picture));
        EXPECT_EQ(CNetManager::getDownloadCount(), downloads + 1);
        EXPECT_TRUE(hasPortrait(c.id));
        deliver(digestMessage(c.id, picture + "changed"));
        EXPECT_EQ(CNetManager::getDownloadCount(), downloads + 2);
        gAssetManager.registerIdentityPortrait(c.id, nullptr);
    }
}
