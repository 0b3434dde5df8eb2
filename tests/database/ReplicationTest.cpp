// Host and client rules of the database messages, tested by switching the process's network role and
// feeding the messages a peer would send; what leaves the process is watched as the network manager queues
// it.
#include "DataBaseTestSupport.h"

#include "content/ModuleManager.h"
#include "content/RulesetManager.h"
#include "database/DataBaseReplication.h"
#include "database/FormattedTextValue.h"
#include "database/ModuleRoots.h"
#include "database/WindowReferenceValue.h"
#include "protocol/NetMessage.h"
#include "support/NetTestSupport.h"
#include "support/TestSupport.h"

#include <algorithm>

namespace
{
struct SSent
{
    std::string to; // empty: a client's host
    std::string code;
    std::string path;
    int type = 0;
    std::vector<uint8_t> frame;
    int deleteKind = 0; // what a "DATDR" says after its path
};
std::vector<SSent> gSent;

void captureSend(const CNetMessage& message, const std::string& user)
{
    CNetMessage copy(message);
    const uint8_t* frame = copy.prepareFrame();
    SSent sent{user, message.getCode(), {}, 0, std::vector<uint8_t>(frame, frame + copy.getFrameSize())};
    CNetMessage reader;
    reader.fillFrame(sent.frame.data(), uint32_t(sent.frame.size()));
    sent.path = reader.readString();
    if (sent.code == "DATAR")
        sent.type = reader.readByte();
    if (sent.code == "DATDR" && !reader.isAtEnd())
        sent.deleteKind = reader.readByte();
    gSent.push_back(std::move(sent));
}

// What the receiver gets of a message: the frame as it travelled.
CNetMessage received(CNetMessage& sent)
{
    const uint8_t* frame = sent.prepareFrame();
    CNetMessage message;
    message.fillFrame(frame, sent.getFrameSize());
    return message;
}

CNetMessage dataR(const std::string& path, int type, const std::string& owner, int isPublic)
{
    CNetMessage message("DATAR");
    message.writeString(path);
    message.writeByte(uint8_t(type));
    message.writeString(owner);
    message.writeInt(isPublic);
    return message;
}

CNetMessage pathMessage(const char* code, const std::string& path)
{
    CNetMessage message(code);
    message.writeString(path);
    return message;
}

class ReplicationTest : public CDataBaseTest
{
protected:
    void SetUp() override
    {
        CDataBaseTest::SetUp();
        gSent.clear();
        CNetManager::setQueueObserver(captureSend);
        gRulesetManager.setCurrentVersion(3003);
    }
    void TearDown() override
    {
        CNetManager::setQueueObserver(nullptr);
        setConnectedUsers({});
        gRulesetManager.setCurrentVersion(3003);
        CDataBaseTest::TearDown();
    }

    // Host with Ann, Bob and Cy connected; chars.c1 (a string "old") belongs to Ann, Bob holds it too.
    void hostWithCharacter()
    {
        setMode(kNetModeHost);
        setConnectedUsers({"Ann", "Bob", "Cy"});
        CDataBaseNode* c1 = make("chars.c1");
        make("chars.c1.name", kValueString);
        setString(find("chars.c1.name"), "old");
        c1->addHolder("Ann", EAccessFlags::MakeOwner | EAccessFlags::NoSend | EAccessFlags::Silent);
        c1->addHolder("Bob", EAccessFlags::NoSend | EAccessFlags::Silent);
        gSent.clear();
    }
    static void feed(CNetMessage message, const char* sender,
                     void (*receiver)(CNetMessage&, CNetUser*) = onNetNodeUpdate)
    {
        CNetMessage in = received(message);
        receiver(in, sender ? CNetUser::findOrCreate(sender) : nullptr);
    }
    static std::string text(const std::string& path)
    {
        return static_cast<CStringValue*>(find(path)->getValue())->getValue();
    }
    static std::vector<std::string> sentTo(const std::string& code)
    {
        std::vector<std::string> users;
        for (const SSent& s : gSent)
            if (s.code == code)
                users.push_back(s.to + ":" + s.path);
        return users;
    }
};

using Strings = std::vector<std::string>;

TEST_F(ReplicationTest, OwnersChangeIsAppliedAndRelayedButNotEchoed)
{
    hostWithCharacter();
    CNetMessage change = dataR("chars.c1.name", kValueString, "Ann", 0);
    change.writeString("new");
    feed(std::move(change), "Ann");
    EXPECT_EQ(text("chars.c1.name"), "new");
    EXPECT_EQ(sentTo("DATAR"), (Strings{"Bob:chars.c1.name"}));
}

namespace
{
// The change stamp after a string or number payload of a captured "DATAR"; -1 without one.
long long stampOf(const SSent& sent, int type, bool* knownToHost = nullptr)
{
    CNetMessage message;
    message.fillFrame(sent.frame.data(), uint32_t(sent.frame.size()));
    message.readString();
    message.readByte();
    message.readString();
    message.readInt();
    if (type == kValueString)
        message.readString();
    else
        message.readFloat();
    if (message.isAtEnd())
        return -1;
    const uint32_t number = uint32_t(message.readInt());
    const uint8_t flags = message.readByte();
    if (knownToHost)
        *knownToHost = (flags & 1) != 0;
    return message.isBad() ? -1 : (long long)number;
}

CNetMessage stamped(CNetMessage message, uint32_t number, bool knownToHost = true)
{
    writeChangeStamp(message, SChangeStamp{number, knownToHost});
    return message;
}
} // namespace

// Regression: for 10 s after any change of the host's, every change of the owner's went back to her, and
// each of those answers replaced what she had typed since (a field typed "abcdefghij" ended "abdfhj"). The
// owner's change is never sent back, whether or not the host changed the node just before; the number of
// the owner's latest change goes out with every later copy of the node, whatever the value's type.
TEST_F(ReplicationTest, OwnersChangeIsNeverSentBackAndItsNumberGoesOutWithTheNode)
{
    for (int type : {kValueString, kValueNumber})
    {
        SCOPED_TRACE(type);
        hostWithCharacter();
        const std::string nodePath = "chars.c1.field" + std::to_string(type);
        CDataBaseNode* node = make(nodePath, type);
        node->addHolder("Ann", EAccessFlags::MakeOwner | EAccessFlags::NoSend | EAccessFlags::Silent);
        node->addHolder("Bob", EAccessFlags::NoSend | EAccessFlags::Silent);
        auto setOnHost = [&](int count)
        {
            if (type == kValueString)
                setString(node, "host" + std::to_string(count));
            else
                setNumber(node, float(count));
        };
        gSent.clear();
        // The host's change at once, the owner's right after it: applied, passed on to Bob alone.
        setOnHost(1);
        EXPECT_EQ(sentTo("DATAR"), (Strings{"Ann:" + nodePath, "Bob:" + nodePath}));
        EXPECT_EQ(stampOf(gSent[0], type), 0);
        for (uint32_t number : {1u, 2u, 3u})
        {
            gSent.clear();
            CNetMessage change = dataR(nodePath, type, "Ann", 0);
            if (type == kValueString)
                change.writeString("ann" + std::to_string(number));
            else
                change.writeFloat(float(number));
            feed(stamped(std::move(change), number), "Ann");
            ASSERT_EQ(sentTo("DATAR"), (Strings{"Bob:" + nodePath}));
            EXPECT_EQ(stampOf(gSent[0], type), number);
        }
        gSent.clear();
        setOnHost(2);
        ASSERT_EQ(sentTo("DATAR"), (Strings{"Ann:" + nodePath, "Bob:" + nodePath}));
        EXPECT_EQ(stampOf(gSent[0], type), 3);
        // A change without a stamp (a peer that sends none) is applied as it always was.
        gSent.clear();
        CNetMessage plain = dataR(nodePath, type, "Ann", 0);
        if (type == kValueString)
            plain.writeString("plain");
        else
            plain.writeFloat(9);
        feed(std::move(plain), "Ann");
        EXPECT_EQ(sentTo("DATAR"), (Strings{"Bob:" + nodePath}));
        if (type == kValueString)
        {
            EXPECT_EQ(text(nodePath), "plain");
        }
    }
}

// The owner's client numbers its changes of a node; a value from the host that has not seen her latest
// change yet (the host's own crossing change, or an answer to an older one of hers) does not replace what
// she has typed since, and the host applies her change after it on every other copy. Everything else the
// host sends is taken.
TEST_F(ReplicationTest, OwnersClientKeepsItsChangeOverAValueThatHasNotSeenIt)
{
    struct SCase
    {
        const char* what;
        const char* owner; // owner named by the host's value
        long long number;  // its stamp, -1 for none
        const char* expected;
    };
    const SCase cases[] = {
        {"the host's change crossing hers", "Ann", 0, "HOST1ab"},
        {"an answer to her first change", "Ann", 1, "HOST1ab"},
        {"the host's change after her latest", "Ann", 2, "from host"},
        {"a host that sends no stamp", "Ann", -1, "from host"},
        {"the node given to another user", "Bob", 0, "from host"},
    };
    setMode(kNetModeClient);
    gLocalUser.setName("Ann");
    int index = 0;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = "chars.c" + std::to_string(++index) + ".name";
        CNetMessage first = dataR(path, kValueString, "Ann", 1);
        first.writeString("HOST1");
        feed(stamped(std::move(first), 0, false), nullptr);
        gSent.clear();
        setString(find(path), "HOST1a");
        setString(find(path), "HOST1ab");
        ASSERT_EQ(sentTo("DATAR"), (Strings{":" + path, ":" + path}));
        bool known = false;
        EXPECT_EQ(stampOf(gSent[0], kValueString, &known), 1);
        EXPECT_TRUE(known);
        EXPECT_EQ(stampOf(gSent[1], kValueString), 2);
        gSent.clear();

        CNetMessage value = dataR(path, kValueString, c.owner, 1);
        value.writeString("from host");
        feed(c.number < 0 ? std::move(value) : stamped(std::move(value), uint32_t(c.number)), nullptr);
        EXPECT_EQ(text(path), c.expected);
        EXPECT_TRUE(gSent.empty());
    }
    // A node the owner makes herself is new to the host with its first change, and known with the next.
    feed(dataR("chars.c1", kValueNone, "Ann", 1), nullptr);
    gSent.clear();
    CDataBaseNode* added = make("chars.c1.added", kValueString);
    setString(added, "one");
    setString(added, "two");
    ASSERT_EQ(sentTo("DATAR"), (Strings{":chars.c1.added", ":chars.c1.added"}));
    bool known = true;
    EXPECT_EQ(stampOf(gSent[0], kValueString, &known), 1);
    EXPECT_FALSE(known);
    EXPECT_EQ(stampOf(gSent[1], kValueString, &known), 2);
    EXPECT_TRUE(known);
}

// Regression: the host sends a long text in pieces, each with the same change number; the owner typed
// between two of them, the rest were skipped for her newer change, and the pieces taken before stayed:
// the host's next change was read after them, and her copy was garbled for good. A piece skipped for her
// change ends the unfinished text, and the host's next change reads whole.
TEST_F(ReplicationTest, OwnersChangeBetweenThePiecesOfALongTextLeavesNoneOfThemBehind)
{
    setMode(kNetModeClient);
    gLocalUser.setName("Ann");
    auto piece = [](uint8_t final, const std::string& body, uint32_t number)
    {
        CNetMessage message = dataR("notes", kValueFormattedText, "Ann", 1);
        message.writeByte(final);
        message.writeString(body);
        feed(stamped(std::move(message), number), nullptr);
    };
    auto value = [] { return static_cast<CFormattedTextValue*>(find("notes")->getValue()); };
    piece(1, "\n<p>start</p>", 0);
    ASSERT_EQ(value()->getText(), "start");
    const std::string longText = "\n<p>" + std::string(CFormattedTextValue::kChunkSize * 2, 'h') + "</p>";
    const size_t chunk = CFormattedTextValue::kChunkSize;
    piece(0, longText.substr(0, chunk), 0);
    EXPECT_TRUE(value()->isAwaitingChunks());
    // She types: her change 1 goes to the host.
    gSent.clear();
    value()->setXmlString("<p>mine</p>");
    value()->notifyChanged(0, kNotifyDefault);
    ASSERT_EQ(sentTo("DATAR"), (Strings{":notes"}));
    piece(0, longText.substr(chunk, chunk), 0);
    piece(1, longText.substr(2 * chunk), 0);
    EXPECT_EQ(value()->getText(), "mine");
    EXPECT_FALSE(value()->isAwaitingChunks());
    // The host's next change, made after hers.
    piece(1, "\n<p>next</p>", 1);
    EXPECT_EQ(value()->getText(), "next");
    EXPECT_FALSE(value()->isAwaitingChunks());
}

// Regression: the host deleted a node while its owner changed it; the host made the node again from her
// change and passed it on to everyone but her, who had deleted it meanwhile: the copies differed for good.
// The owner gets the node back when her change was of a node the host had; a node she makes is not sent
// back to her.
TEST_F(ReplicationTest, OwnersChangeThatCrossedTheHostsDeletionBringsTheNodeBackToHer)
{
    struct SCase
    {
        const char* what;
        const char* deleted; // by the host
        const char* path;    // changed by Ann
        long long number;    // -1: no stamp
        bool knownToHost;
        Strings sent;
    };
    const SCase cases[] = {
        {"a node the host deleted",
         "chars.c1.name",
         "chars.c1.name",
         4,
         true,
         {"Bob:chars.c1.name", "Ann:chars.c1.name"}},
        {"below a node the host deleted",
         "chars.c1.inv",
         "chars.c1.inv.sword",
         2,
         true,
         {"Bob:chars.c1.inv.sword", "Ann:chars.c1.inv.sword"}},
        {"a node she makes", "chars.c1.name", "chars.c1.name", 1, false, {"Bob:chars.c1.name"}},
        {"a peer that sends no stamp", "chars.c1.name", "chars.c1.name", -1, false, {"Bob:chars.c1.name"}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        hostWithCharacter();
        make("chars.c1.inv.sword", kValueString);
        find(c.deleted)->remove(ERemoveFlags::Send, kNotifyDefault);
        ASSERT_EQ(find(c.path), nullptr);
        gSent.clear();
        CNetMessage change = dataR(c.path, kValueString, "Ann", 0);
        change.writeString("ANNC");
        feed(c.number < 0 ? std::move(change) : stamped(std::move(change), uint32_t(c.number), c.knownToHost),
             "Ann");
        ASSERT_TRUE(find(c.path));
        EXPECT_EQ(text(c.path), "ANNC");
        EXPECT_EQ(sentTo("DATAR"), c.sent);
        // What goes back carries her change's number: it replaces nothing she typed after it.
        if (c.sent.size() == 2)
        {
            EXPECT_EQ(stampOf(gSent.back(), kValueString), c.number);
        }
        // Below a node she does not own the host makes nothing, and sends nothing back.
        gSent.clear();
        CLogCapture log;
        CNetMessage foreign = dataR("chars.c9.name", kValueString, "Ann", 0);
        foreign.writeString("x");
        feed(stamped(std::move(foreign), 1), "Ann");
        EXPECT_EQ(find("chars.c9.name"), nullptr);
        EXPECT_TRUE(gSent.empty());
        EXPECT_TRUE(log.contains("the node cannot be found or made there (chars.c9.name)"));
    }
}

TEST_F(ReplicationTest, ChangesThatTheHostRefuses)
{
    hostWithCharacter();
    struct SCase
    {
        const char* what;
        const char* sender;
        const char* path;
        int type;
    } cases[] = {
        {"not the owner", "Bob", "chars.c1.name", kValueString},
        {"type mismatch", "Ann", "chars.c1.name", kValueNumber},
        {"creation below a node of another user", "Bob", "chars.c1.extra", kValueString},
        {"unknown value type", "Ann", "chars.c1.odd", 3},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        CLogCapture log;
        CNetMessage change = dataR(c.path, c.type, c.sender, 0);
        change.writeString("evil");
        feed(std::move(change), c.sender);
        // Refused, as a malformed message is: with a line in the log that names the user and the path.
        EXPECT_TRUE(log.contains(std::string("Dropped message DATAR from '") + c.sender + "': "));
        EXPECT_TRUE(log.contains(std::string("(") + c.path + ")"));
        EXPECT_EQ(text("chars.c1.name"), "old");
        EXPECT_EQ(find("chars.c1.extra"), nullptr);
        EXPECT_EQ(find("chars.c1.odd"), nullptr);
        EXPECT_TRUE(gSent.empty());
    }
}

// 2000 writes of 60 KB under one's own character made a 120 MB database: what a user's changes add to the
// node data in a session has a quota; changes that do not grow it still go through.
TEST_F(ReplicationTest, NodeDataAUserAddsHasAQuota)
{
    hostWithCharacter();
    const std::string big(60000, 'x');
    CLogCapture log;
    int applied = 0;
    for (int i = 0; i < 700; ++i)
    {
        const std::string path = "chars.c1.n" + std::to_string(i);
        CNetMessage change = dataR(path, kValueString, "Ann", 0);
        change.writeString(big);
        feed(std::move(change), "Ann");
        applied += find(path) && text(path) == big ? 1 : 0;
    }
    EXPECT_EQ(applied, int(kMaxNodeDataPerUser / 60000));
    EXPECT_TRUE(log.contains("its node data would pass 32 MB written in this session"));
    // A long text whose later pieces pass the quota: the pieces taken before are not kept for the next one.
    int piecesTaken = 0;
    for (int i = 0; i < 10; ++i)
    {
        CNetMessage piece = dataR("chars.c1.notes", kValueFormattedText, "Ann", 0);
        piece.writeByte(0);
        piece.writeString(std::string(CFormattedTextValue::kChunkSize, 'p'));
        feed(std::move(piece), "Ann");
        if (!find("chars.c1.notes")->getValue()->isAwaitingChunks())
            break;
        ++piecesTaken;
    }
    EXPECT_GT(piecesTaken, 0);
    EXPECT_FALSE(find("chars.c1.notes")->getValue()->isAwaitingChunks());
    // Replacing a value by one no larger, and another user's writes, still go through.
    CNetMessage edit = dataR("chars.c1.n0", kValueString, "Ann", 0);
    edit.writeString(std::string(60000, 'y'));
    feed(std::move(edit), "Ann");
    EXPECT_EQ(text("chars.c1.n0"), std::string(60000, 'y'));
    make("chars.c2")->addHolder("Bob", EAccessFlags::MakeOwner | EAccessFlags::NoSend | EAccessFlags::Silent);
    CNetMessage other = dataR("chars.c2.notes", kValueString, "Bob", 0);
    other.writeString(big);
    feed(std::move(other), "Bob");
    EXPECT_EQ(text("chars.c2.notes"), big);
}

TEST_F(ReplicationTest, OwnerCreatesNodesBelowItsOwnNode)
{
    hostWithCharacter();
    CNetMessage change = dataR("chars.c1.inv.sword", kValueNumber, "Ann", 0);
    change.writeFloat(2.5f);
    feed(std::move(change), "Ann");
    ASSERT_TRUE(find("chars.c1.inv.sword"));
    EXPECT_EQ(static_cast<CNumberValue*>(find("chars.c1.inv.sword")->getValue())->getValue(), 2.5f);
    EXPECT_EQ(find("chars.c1.inv.sword")->getOwner(), CNetUser::find("Ann"));
    EXPECT_EQ(sentTo("DATAR"), (Strings{"Bob:chars.c1.inv.sword"}));
}

// A link travels as its node header, class and record: what the host relays reads back the same, and
// a link cut short creates nothing.
TEST_F(ReplicationTest, WindowReferenceIsAppliedAndRelayedWhole)
{
    hostWithCharacter();
    CNetMessage change = dataR("chars.c1.link", kValueWindowReference, "Ann", 0);
    change.writeString("item");
    change.writeString("items.sword@Armory");
    feed(std::move(change), "Ann");
    CDataBaseNode* node = find("chars.c1.link");
    ASSERT_TRUE(node);
    auto* value = static_cast<CWindowReferenceValue*>(node->getValue());
    EXPECT_EQ(value->getClassName() + " " + value->getRecordName(), "item items.sword@Armory");
    ASSERT_EQ(sentTo("DATAR"), (Strings{"Bob:chars.c1.link"}));
    CNetMessage relayed;
    ASSERT_TRUE(relayed.fillFrame(gSent[0].frame.data(), uint32_t(gSent[0].frame.size())));
    EXPECT_EQ(relayed.readString(), "chars.c1.link");
    EXPECT_EQ(relayed.readByte(), kValueWindowReference);
    EXPECT_EQ(relayed.readString(), "Ann");
    relayed.readInt();
    CWindowReferenceValue copy(nullptr);
    EXPECT_TRUE(copy.readNetMessage(relayed));
    EXPECT_EQ(copy.getClassName() + " " + copy.getRecordName(), "item items.sword@Armory");

    gSent.clear();
    CLogCapture log;
    CNetMessage cut = dataR("chars.c1.other", kValueWindowReference, "Ann", 0);
    cut.writeString("item");
    feed(std::move(cut), "Ann");
    EXPECT_EQ(find("chars.c1.other"), nullptr);
    EXPECT_TRUE(log.contains("Dropped message DATAR"));
    EXPECT_TRUE(gSent.empty());
}

TEST_F(ReplicationTest, MalformedMessagesAreLoggedAndDropped)
{
    hostWithCharacter();
    CLogCapture log;
    // The header ends inside the owner name.
    CNetMessage shortHeader("DATAR");
    shortHeader.writeString("chars.c1.name");
    shortHeader.writeByte(kValueString);
    feed(std::move(shortHeader), "Ann");
    // A number whose four bytes are not all there.
    CNetMessage shortValue = dataR("chars.c1.name", kValueString, "Ann", 0);
    shortValue.writeByte('x'); // a string without its terminating zero
    feed(std::move(shortValue), "Ann");
    // A path without its terminating zero.
    CNetMessage shortPath("DATDQ");
    shortPath.writeBytes("chars.c1", 8);
    feed(std::move(shortPath), "Ann", onNetNodeDeleteRequest);

    // A module node's value cut short: the node is not marked as changed at run time either.
    CDataBaseNode* note = loadModuleNode("mod", "notes.n1", kValueString, "base");
    note->getParent()->addHolder("Ann",
                                 EAccessFlags::MakeOwner | EAccessFlags::NoSend | EAccessFlags::Silent);
    gSent.clear();
    CNetMessage shortModuleValue = dataR("notes.n1@mod", kValueString, "Ann", 0);
    shortModuleValue.writeByte('x');
    feed(std::move(shortModuleValue), "Ann");
    EXPECT_EQ(note->getModuleFlags(), kModuleFromDb);
    EXPECT_EQ(note->getParent()->getModuleFlags(), kModuleFromDb);
    // A value cut short for a path below the sender's own node: the nodes of the path used to stay.
    CNetMessage shortNewValue = dataR("chars.c1.fresh.v", kValueNumber, "Ann", 0);
    shortNewValue.writeByte(1);
    feed(std::move(shortNewValue), "Ann");
    EXPECT_EQ(find("chars.c1.fresh"), nullptr);

    EXPECT_EQ(text("chars.c1.name"), "old");
    EXPECT_TRUE(find("chars.c1"));
    EXPECT_TRUE(gSent.empty());
    size_t drops = std::count_if(log.lines().begin(), log.lines().end(),
                                 [](const std::string& line)
                                 { return line.find("Dropped message") != std::string::npos; });
    EXPECT_EQ(drops, 5u);
}

// Paths a peer may try to climb, hop databases or nest without end with: none of them lets a user that
// owns nothing there create, change, fetch or delete anything, and none crashes the host.
TEST_F(ReplicationTest, PathTricksNeverReachPastWhatTheSenderOwns)
{
    hostWithCharacter();
    loadModuleNode("mod", "m.n", kValueString, "module");
    std::string deep = "chars.c1";
    for (int i = 0; i < 150; ++i)
        deep += ".d";
    const std::string paths[] = {"",
                                 ".",
                                 "..",
                                 "...chars.c1.name",
                                 ".chars.c1.name",
                                 "chars..c1.name",
                                 "chars.c1.name.",
                                 "chars.c1.name@",
                                 "chars.c1.name@@",
                                 "chars.c1.name@*",
                                 "@*",
                                 "@mod",
                                 "m.n@mod",
                                 "m.n@mod@mod",
                                 "chars.c1.name@mod",
                                 std::string("chars.c1\0.name", 15),
                                 std::string(5000, 'a')};
    for (const std::string& path : paths)
    {
        SCOPED_TRACE(path.substr(0, 40));
        CNetMessage change = dataR(path, kValueString, "Cy", 0);
        change.writeString("evil");
        feed(std::move(change), "Cy");
        feed(pathMessage("DATAQ", path), "Cy", onNetNodeRequest);
        feed(pathMessage("DATDQ", path), "Cy", onNetNodeDeleteRequest);
    }
    // The owner may build below its own node, but not without end.
    CLogCapture log;
    CNetMessage tooDeep = dataR(deep, kValueString, "Ann", 0);
    tooDeep.writeString("x");
    feed(std::move(tooDeep), "Ann");

    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(text("chars.c1.name"), "old");
    EXPECT_EQ(
        static_cast<CStringValue*>(moduleRoot("mod")->findNodeByPath("m.n", false)->getValue())->getValue(),
        "module");
    EXPECT_EQ(find("chars.c1.d"), nullptr);
    EXPECT_EQ(gCampaignRoot->children().size(), 1u);
    EXPECT_EQ(gModuleRoots.size(), 1u);
    EXPECT_TRUE(log.contains("Node path refused"));
}

TEST_F(ReplicationTest, HeaderOnlyMessageChangesNoValueButIsPassedOn)
{
    hostWithCharacter();
    feed(dataR("chars.c1.name", kValueString, "Ann", 0), "Ann");
    EXPECT_EQ(text("chars.c1.name"), "old");
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].to, "Bob");
    EXPECT_EQ(gSent[0].frame.size(), 9u + sizeof("chars.c1.name") + 1 + sizeof("Ann") + 4);
}

TEST_F(ReplicationTest, PathInUnknownModuleIsDroppedWithoutCreatingTheModule)
{
    setMode(kNetModeHost);
    setConnectedUsers({"Ann"});
    CNetMessage change = dataR("x.y@nosuchmodule", kValueNumber, "", 0);
    change.writeFloat(1);
    feed(std::move(change), "Ann");
    EXPECT_FALSE(CModuleManager::isModuleLoaded("nosuchmodule"));
    EXPECT_EQ(find("x"), nullptr);
    EXPECT_TRUE(gSent.empty());

    // A client takes what its host sends, module data included.
    setMode(kNetModeClient);
    CNetMessage fromHost = dataR("x.y@othermodule", kValueNumber, "", 0);
    fromHost.writeFloat(1);
    feed(std::move(fromHost), nullptr);
    CDataBaseNode* root = CModuleRoots::getModuleRootNode("othermodule", false, false);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->findNodeByPath("x.y", false));
}

TEST_F(ReplicationTest, DeleteRequestFromOwnerBecomesDeleteToTheOthers)
{
    hostWithCharacter();
    feed(pathMessage("DATDQ", "chars.c1"), "Bob", onNetNodeDeleteRequest);
    EXPECT_TRUE(find("chars.c1"));
    EXPECT_TRUE(gSent.empty());

    feed(pathMessage("DATDQ", "chars.c1"), "Ann", onNetNodeDeleteRequest);
    EXPECT_EQ(find("chars.c1"), nullptr);
    EXPECT_EQ(sentTo("DATDR"), (Strings{"Bob:chars.c1", "Cy:chars.c1"}));

    // Nobody owns the campaign root.
    feed(pathMessage("DATDQ", ""), "Ann", onNetNodeDeleteRequest);
    EXPECT_TRUE(find("chars"));
}

namespace
{
CNetMessage deletionAskingAnswer(const std::string& path)
{
    CNetMessage message = pathMessage("DATDQ", path);
    message.writeByte(1);
    return message;
}
} // namespace

// The owner's deletion that asks for an answer is answered to her alone, after the deletion went to the
// others; where the host keeps the node (it was taken from her while her deletion was on its way) she gets
// it back as the host has it. A peer that asks no answer gets none.
TEST_F(ReplicationTest, OwnersDeletionIsAnsweredAndANodeTakenFromHerComesBack)
{
    struct SCase
    {
        const char* what;
        const char* before; // "": nothing; "taken": the host took the node; "deleted": the host deleted it
        bool asks;
        bool kept;
        Strings deletes; // "DATDR" sent, with the answer's kind after a '/'
        Strings values;
    };
    const SCase cases[] = {
        {"her node", "", true, false, {"Bob:chars.c1/0", "Cy:chars.c1/0", "Ann:chars.c1/2"}, {}},
        {"a node taken from her",
         "taken",
         true,
         true,
         {"Ann:chars.c1/2"},
         {"Ann:chars.c1", "Ann:chars.c1.name"}},
        {"a node the host deleted", "deleted", true, false, {"Ann:chars.c1/2"}, {}},
        {"a peer that asks no answer", "", false, false, {"Bob:chars.c1/0", "Cy:chars.c1/0"}, {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        hostWithCharacter();
        if (std::string(c.before) == "taken")
            find("chars.c1")->setOwner(nullptr, true, false);
        else if (std::string(c.before) == "deleted")
            find("chars.c1")->remove(ERemoveFlags::Force, kNotifyDefault);
        gSent.clear();
        feed(c.asks ? deletionAskingAnswer("chars.c1") : pathMessage("DATDQ", "chars.c1"), "Ann",
             onNetNodeDeleteRequest);
        EXPECT_EQ(find("chars.c1") != nullptr, c.kept);
        Strings deletes;
        for (const SSent& sent : gSent)
            if (sent.code == "DATDR")
                deletes.push_back(sent.to + ":" + sent.path + "/" + std::to_string(sent.deleteKind));
        EXPECT_EQ(deletes, c.deletes);
        EXPECT_EQ(sentTo("DATAR"), c.values);
        // The answer comes before the node she gets back.
        if (!c.values.empty())
        {
            EXPECT_EQ(gSent.front().code, "DATDR");
        }
    }
}

// Regression: the owner deleted her node while a change of the host's to it was on its way to her; her
// program made the node again from the host's change, and the host, taking her deletion, told everyone but
// her: she kept a node nobody else had, for good. Until the host answers her deletion, nothing it sent of
// the node's subtree is taken; a node she makes again at once is hers, and the host's later changes are.
TEST_F(ReplicationTest, OwnersClientTakesNothingTheHostSentBeforeItTookHerDeletion)
{
    struct SCase
    {
        const char* what;
        bool hostAnswers;     // its change stamps say so
        bool remake;          // she makes the note again at once
        const char* crossing; // "change", "child" or "deletion": what the host sent before it took hers
        const char* expected; // the note's text at the end, "(gone)" for none
    };
    const SCase cases[] = {
        {"the host's change crossing her deletion", true, false, "change", "(gone)"},
        {"the host's new node below it", true, false, "child", "(gone)"},
        {"the host's deletion crossing hers", true, false, "deletion", "(gone)"},
        {"made again at once, the host's change crossing", true, true, "change", "ANN2"},
        {"made again at once, the host's deletion crossing", true, true, "deletion", "ANN2"},
        {"a host that does not answer", false, false, "change", "HOST"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new database: nothing is known of the host yet.
        resetAll();
        setMode(kNetModeClient);
        gLocalUser.setName("Ann");
        // number: the owner's latest change the host has applied.
        auto hostValue = [&](const std::string& path, const std::string& value, const std::string& owner,
                             uint32_t number = 0)
        {
            CNetMessage message = dataR(path, kValueString, owner, 1);
            message.writeString(value);
            writeChangeStamp(message, SChangeStamp{number, false, c.hostAnswers});
            feed(std::move(message), nullptr);
        };
        feed(dataR("chars.c1", kValueNone, "Ann", 1), nullptr);
        hostValue("chars.c1.note", "start", "Ann");
        ASSERT_TRUE(find("chars.c1.note"));
        gSent.clear();
        find("chars.c1.note")->remove(ERemoveFlags::Send, kNotifyDefault);
        ASSERT_EQ(sentTo("DATDQ"), (Strings{":chars.c1.note"}));
        if (c.remake)
        {
            setString(make("chars.c1.note", kValueString), "ANN2");
            EXPECT_EQ(sentTo("DATAR"), (Strings{":chars.c1.note"}));
        }
        const std::string crossing = c.crossing;
        if (crossing == "change")
            hostValue("chars.c1.note", "HOST", "Ann");
        else if (crossing == "child")
            hostValue("chars.c1.note.sub", "HOST", "Ann");
        else
            feed(pathMessage("DATDR", "chars.c1.note"), nullptr, onNetNodeDelete);
        CNetMessage answer = pathMessage("DATDR", "chars.c1.note");
        answer.writeByte(2);
        feed(std::move(answer), nullptr, onNetNodeDelete);
        EXPECT_EQ(find("chars.c1.note") ? text("chars.c1.note") : std::string("(gone)"), c.expected);
        EXPECT_TRUE(find("chars.c1"));
        // Once answered, what the host sends of the node is taken again.
        hostValue("chars.c1.note", "HOST3", "Ann", c.remake ? 1 : 0);
        EXPECT_EQ(text("chars.c1.note"), "HOST3");
    }
}

// (A host never takes a DATDR: the dispatcher drops it, see DispatcherDropsCodesTheSendersRoleMayNotSend.)
TEST_F(ReplicationTest, DeleteFromHostNeverRemovesARoot)
{
    make("a.b");
    loadModuleNode("mod", "m.n");
    setMode(kNetModeClient);
    feed(pathMessage("DATDR", ""), nullptr, onNetNodeDelete);
    feed(pathMessage("DATDR", "@mod"), nullptr, onNetNodeDelete);
    EXPECT_TRUE(find("a.b"));
    EXPECT_TRUE(moduleRoot("mod")->findChild("m"));
    feed(pathMessage("DATDR", "a"), nullptr, onNetNodeDelete);
    EXPECT_EQ(find("a"), nullptr);
    EXPECT_TRUE(gSent.empty());
}

// Regression: the host's deletion of a module record sent nothing, so a player who held it kept it, and a
// player's own copy of the module brought it back when loaded. The holders hear of it marked as a
// deletion, a user who joins later too; the module's unload withdraws its data without that mark.
TEST_F(ReplicationTest, HostsDeletionOfAModuleRecordReachesItsHoldersAsADeletion)
{
    setMode(kNetModeHost);
    setConnectedUsers({"Ann", "Bob", "Cy"});
    loadModuleNode("mod", "m.n", kValueString, "text");
    loadModuleNode("mod", "m.o", kValueString, "other");
    moduleRoot("mod")->findChild("m")->addHolder("Ann", EAccessFlags::NoSend | EAccessFlags::Silent);
    moduleRoot("mod")->findChild("m")->addHolder("Bob", EAccessFlags::NoSend | EAccessFlags::Silent);
    gSent.clear();

    moduleRoot("mod")->findNodeByPath("m.n", false)->remove(ERemoveFlags::Send, kNotifyDefault);
    EXPECT_EQ(moduleRoot("mod")->findNodeByPath("m.n", false), nullptr);
    EXPECT_EQ(sentTo("DATDR"), (Strings{"Ann:m.n@mod", "Bob:m.n@mod"}));
    for (const SSent& sent : gSent)
        EXPECT_EQ(sent.deleteKind, 1) << sent.to;

    // Bob joins again: the deleted record comes as a deletion, after the records he holds.
    gSent.clear();
    sendDatabaseToUser(CNetUser::find("Bob"));
    EXPECT_EQ(sentTo("DATAR"), (Strings{"Bob:m@mod", "Bob:m.o@mod"}));
    ASSERT_EQ(sentTo("DATDR"), (Strings{"Bob:m.n@mod"}));
    EXPECT_EQ(gSent.back().deleteKind, 1);
    gSent.clear();
    sendDatabaseToUser(CNetUser::find("Cy"));
    EXPECT_TRUE(gSent.empty());

    // The unload withdraws what is left, never as a deletion of records.
    for (CDataBaseNode* child : std::vector<CDataBaseNode*>(moduleRoot("mod")->children()))
        child->sendDeleteToAllUsers();
    moduleRoot("mod")->deleteChildren(kModuleFromDb);
    EXPECT_EQ(sentTo("DATDR"), (Strings{"Ann:m@mod", "Bob:m@mod"}));
    for (const SSent& sent : gSent)
        EXPECT_EQ(sent.deleteKind, 0) << sent.to;
}

// The client's side: a deletion of a module record is remembered until the host sends the record again; a
// withdrawal is not.
TEST_F(ReplicationTest, ClientRemembersTheHostsDeletionsOfModuleRecords)
{
    loadModuleNode("mod", "m.n", kValueString, "text");
    setMode(kNetModeClient);
    CNetMessage withdrawn = pathMessage("DATDR", "m.o@mod");
    feed(std::move(withdrawn), nullptr, onNetNodeDelete);
    EXPECT_TRUE(CModuleRoots::getHostDeletedRecords("mod").empty());

    CNetMessage deleted = pathMessage("DATDR", "m.n@mod");
    deleted.writeByte(1);
    feed(std::move(deleted), nullptr, onNetNodeDelete);
    EXPECT_EQ(moduleRoot("mod")->findNodeByPath("m.n", false), nullptr);
    // Also for a module this player has not loaded.
    CNetMessage elsewhere = pathMessage("DATDR", "x.y@unloaded");
    elsewhere.writeByte(1);
    feed(std::move(elsewhere), nullptr, onNetNodeDelete);
    EXPECT_EQ(CModuleRoots::getHostDeletedRecords("mod"), (Strings{"m.n@mod"}));
    EXPECT_EQ(CModuleRoots::getHostDeletedRecords("unloaded"), (Strings{"x.y@unloaded"}));

    // The host has the record again (here below it: its ancestors come back with it).
    CNetMessage again = dataR("m.n.p@mod", kValueString, "", 1);
    again.writeString("back");
    feed(std::move(again), nullptr);
    EXPECT_TRUE(CModuleRoots::getHostDeletedRecords("mod").empty());
    EXPECT_TRUE(gSent.empty());
}

// The deletions a client keeps come from a peer: past a bound they are no longer kept (and said once).
TEST_F(ReplicationTest, ClientKeepsABoundedNumberOfTheHostsDeletions)
{
    setMode(kNetModeClient);
    for (int i = 0; i < 65536 + 2; ++i)
    {
        CNetMessage deleted = pathMessage("DATDR", "r" + std::to_string(i) + "@flood");
        deleted.writeByte(1);
        feed(std::move(deleted), nullptr, onNetNodeDelete);
    }
    EXPECT_EQ(CModuleRoots::getHostDeletedRecords("flood").size(), 65536u);
    EXPECT_TRUE(gSent.empty());
}

TEST_F(ReplicationTest, ClientAppliesHostsChangeWithoutSendingItBack)
{
    setMode(kNetModeClient);
    gLocalUser.setName("Ann");
    CNetMessage change = dataR("chars.c1.name", kValueString, "Ann", 0);
    change.writeString("from host");
    feed(std::move(change), nullptr);
    EXPECT_EQ(text("chars.c1.name"), "from host");
    EXPECT_EQ(find("chars.c1.name")->getOwner(), CNetUser::getLocalUser());
    EXPECT_TRUE(gSent.empty());

    // The local user's own change goes to the host; another user's name is not kept on a client.
    setString(find("chars.c1.name"), "mine");
    EXPECT_EQ(sentTo("DATAR"), (Strings{":chars.c1.name"}));
    CNetMessage other = dataR("chars.c2", kValueNone, "Bob", 0);
    feed(std::move(other), nullptr);
    EXPECT_EQ(find("chars.c2")->getOwner(), nullptr);

    // What the client may not change stays with it: a node it makes for its own view (a list's data source
    // at the root) and a change below another user's node send nothing the host would refuse.
    gSent.clear();
    make("image");
    make("chars.c2.note", kValueString);
    setString(find("chars.c2.note"), "not mine");
    EXPECT_TRUE(gSent.empty()) << gSent.front().path;
}

TEST_F(ReplicationTest, JoiningUserReceivesExactlyTheSubtreesItHolds)
{
    setMode(kNetModeHost);
    setConnectedUsers({"Bob", "Cy"});
    make("pub.x", kValueNumber);
    make("a.y", kValueString);
    make("b.z");
    make("c.d.e", kValueNumber);
    loadModuleNode("mod", "m.n", kValueNumber);
    setConnectedUsers({});
    find("pub")->setPublic(true, EAccessFlags::NoSend | EAccessFlags::Silent);
    find("a")->addHolder("Bob", EAccessFlags::NoSend | EAccessFlags::Silent);
    find("b")->addHolder("Cy", EAccessFlags::NoSend | EAccessFlags::Silent);
    find("c.d")->addHolder("Bob", EAccessFlags::NoSend | EAccessFlags::Silent);
    moduleRoot("mod")->findChild("m")->addHolder("Bob", EAccessFlags::NoSend | EAccessFlags::Silent);
    setConnectedUsers({"Bob", "Cy"});
    gSent.clear();

    sendDatabaseToUser(CNetUser::find("Bob"));
    EXPECT_EQ(sentTo("DATAR"), (Strings{"Bob:a", "Bob:a.y", "Bob:c.d", "Bob:c.d.e", "Bob:pub", "Bob:pub.x",
                                        "Bob:m@mod", "Bob:m.n@mod"}));
    // A user that is not connected gets nothing.
    EXPECT_EQ(find("a")->sendToUser(CNetUser::findOrCreate("Zed"), false), -1);
}

TEST_F(ReplicationTest, PublicFlagFromOwnerSendsWholeNodeToNewViewersAndDeleteToFormerOnes)
{
    hostWithCharacter();
    CNetMessage makePublic = dataR("chars.c1", kValueNone, "Ann", 1);
    feed(std::move(makePublic), "Ann");
    EXPECT_TRUE(find("chars.c1")->isPublic());
    // Cy saw nothing before: it gets the values too. Bob held it: the headers are enough.
    EXPECT_EQ(sentTo("DATAR"),
              (Strings{"Bob:chars.c1", "Bob:chars.c1.name", "Cy:chars.c1", "Cy:chars.c1.name"}));
    std::string cyName(gSent[3].frame.begin(), gSent[3].frame.end());
    std::string bobName(gSent[1].frame.begin(), gSent[1].frame.end());
    EXPECT_NE(cyName.find("old"), std::string::npos);
    EXPECT_EQ(bobName.find("old"), std::string::npos);
    EXPECT_TRUE(sentTo("DATDR").empty());

    gSent.clear();
    feed(dataR("chars.c1", kValueNone, "Ann", 0), "Ann");
    EXPECT_FALSE(find("chars.c1")->isPublic());
    EXPECT_EQ(sentTo("DATDR"), (Strings{"Bob:chars.c1", "Cy:chars.c1"}));
    for (const std::string& sent : sentTo("DATAR"))
        EXPECT_EQ(sent.rfind("Ann:", 0), 0u) << sent;

    // Below ruleset version 3.0 the flag of a client is ignored.
    gSent.clear();
    gRulesetManager.setCurrentVersion(2009);
    feed(dataR("chars.c1", kValueNone, "Ann", 1), "Ann");
    EXPECT_FALSE(find("chars.c1")->isPublic());
}

// Regression: a flag equal to the node's own was skipped, so children whose flags differed kept them.
// It is applied as sent: the children are brought in line, users who lose sight of one are told to drop
// it, and users who gain sight of one receive all of it.
TEST_F(ReplicationTest, PublicFlagEqualToTheNodesOwnStillBringsChildrenInLine)
{
    hostWithCharacter();
    find("chars.c1.name")->setPublic(true, EAccessFlags::NoSend | EAccessFlags::Silent);
    gSent.clear();
    feed(dataR("chars.c1", kValueNone, "Ann", 0), "Ann");
    EXPECT_FALSE(find("chars.c1.name")->isPublic());
    EXPECT_EQ(sentTo("DATDR"), (Strings{"Cy:chars.c1.name"}));
    Strings others;
    for (const std::string& sent : sentTo("DATAR"))
        if (sent.rfind("Ann:", 0) != 0)
            others.push_back(sent);
    EXPECT_EQ(others, (Strings{"Bob:chars.c1", "Bob:chars.c1.name"}));

    find("chars.c1")->setPublic(true, EAccessFlags::NoSend | EAccessFlags::Silent);
    find("chars.c1.name")->setPublic(false, EAccessFlags::NoSend | EAccessFlags::Silent);
    gSent.clear();
    feed(dataR("chars.c1", kValueNone, "Ann", 1), "Ann");
    EXPECT_TRUE(find("chars.c1.name")->isPublic());
    EXPECT_TRUE(sentTo("DATDR").empty());
    for (const char* user : {"Bob", "Cy"})
    {
        bool gotValue = false;
        for (const SSent& sent : gSent)
            gotValue |= sent.to == user && sent.path == "chars.c1.name" &&
                        std::string(sent.frame.begin(), sent.frame.end()).find("old") != std::string::npos;
        EXPECT_TRUE(gotValue) << user;
    }
}

TEST_F(ReplicationTest, RequestSendsTheOwnersNodeBack)
{
    hostWithCharacter();
    feed(pathMessage("DATAQ", "chars.c1"), "Bob", onNetNodeRequest);
    EXPECT_TRUE(gSent.empty());
    feed(pathMessage("DATAQ", "chars.c1"), "Ann", onNetNodeRequest);
    EXPECT_EQ(sentTo("DATAR"), (Strings{"Ann:chars.c1", "Ann:chars.c1.name"}));
}

TEST_F(ReplicationTest, DispatcherDropsCodesTheSendersRoleMayNotSend)
{
    registerDatabaseMessageHandlers();
    make("a");
    setMode(kNetModeClient);
    CNetMessage request = received(*std::make_unique<CNetMessage>(pathMessage("DATDQ", "a")));
    EXPECT_FALSE(CNetManager::dispatchMessage(request, ""));
    EXPECT_TRUE(find("a"));
    setMode(kNetModeHost);
    CNetMessage deletion = received(*std::make_unique<CNetMessage>(pathMessage("DATDR", "a")));
    EXPECT_FALSE(CNetManager::dispatchMessage(deletion, "Ann"));
    EXPECT_TRUE(find("a"));
}
} // namespace

namespace
{
TEST_F(ReplicationTest, SendingToEverybodyRecordsWhoHasTheNodeByRulesetVersion)
{
    setMode(kNetModeHost);
    setConnectedUsers({"Bob", "Cy"});
    for (int version : {2009, 3003})
    {
        SCOPED_TRACE(version);
        gRulesetManager.setCurrentVersion(version);
        clearDatabase();
        setConnectedUsers({});
        CDataBaseNode* node = make("shared.note", kValueString);
        setConnectedUsers({"Bob", "Cy"});
        gSent.clear();
        find("shared")->sendToUser(nullptr, false);
        EXPECT_EQ(sentTo("DATAR"), (Strings{"Bob:shared", "Cy:shared", "Bob:shared.note", "Cy:shared.note"}));
        // Below 3.0 the users connected now become holders; a user who joins later gets nothing.
        EXPECT_EQ(find("shared")->isPublic(), version >= 3000);
        EXPECT_EQ(node->isHolder(CNetUser::find("Bob")), version < 3000);
    }
}
} // namespace

namespace
{
std::string longText(size_t length)
{
    std::string text(length, 'a');
    for (size_t i = 0; i < length; ++i)
        text[i] = char('a' + i % 26);
    return text;
}

// The captured frames of the code to one recipient.
std::vector<SSent> sentFrames(const std::string& code, const std::string& to)
{
    std::vector<SSent> frames;
    for (const SSent& s : gSent)
        if (s.code == code && s.to == to)
            frames.push_back(s);
    return frames;
}

CNetMessage frameMessage(const SSent& sent)
{
    CNetMessage message;
    message.fillFrame(sent.frame.data(), uint32_t(sent.frame.size()));
    return message;
}
} // namespace

// Regression: a text of 65,526 bytes or more went out as a message cut after its header and read as "" on
// every other copy (the host's long public text for a player present or joining, a player's long text on
// her own node for the host, which saved it so). A text too long for one message goes in pieces, none
// larger than a message, and every copy takes it whole with its last piece; the host passes a player's
// pieces on once it has the whole text. A piece lost between two others ends the unfinished text.
TEST_F(ReplicationTest, ATextLongerThanOneMessageReachesEveryCopyWhole)
{
    struct SCase
    {
        size_t length;
        size_t messages;
    };
    const SCase cases[] = {{60000, 1}, {66000, 3}, {100000, 4}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.length);
        const std::string value = longText(c.length);
        // The host's change of a public text, for a player present and for one who joins later.
        resetAll();
        gSent.clear();
        setMode(kNetModeHost);
        setConnectedUsers({"Ann", "Bob"});
        CDataBaseNode* node = make("notes.long", kValueString);
        find("notes")->setPublic(true, EAccessFlags::NoSend);
        setString(node, value);
        const std::vector<SSent> toBob = sentFrames("DATAR", "Bob");
        ASSERT_EQ(toBob.size(), c.messages);
        for (const SSent& s : toBob)
            EXPECT_LE(s.frame.size(), size_t(CNetMessage::kMaxFrame));
        setConnectedUsers({"Ann", "Bob", "Cy"});
        gSent.clear();
        sendDatabaseToUser(CNetUser::find("Cy"));
        const std::vector<SSent> toCy = sentFrames("DATAR", "Cy");
        ASSERT_EQ(toCy.size(), c.messages + 1); // "notes" before its text

        setConnectedUsers({});
        setMode(kNetModeClient);
        gLocalUser.setName("Bob");
        static_cast<CStringValue*>(node->getValue())->setValue("short", true);
        for (const SSent& s : toBob)
            feed(frameMessage(s), nullptr);
        EXPECT_EQ(text("notes.long"), value);
        static_cast<CStringValue*>(node->getValue())->setValue("short", true);
        for (size_t i = 1; i < toCy.size(); ++i)
            feed(frameMessage(toCy[i]), nullptr);
        EXPECT_EQ(text("notes.long"), value);
        if (c.messages > 2)
        {
            // The middle piece lost: the text stays as it was, and the next one is taken whole.
            CLogCapture log;
            static_cast<CStringValue*>(node->getValue())->setValue("short", true);
            feed(frameMessage(toBob[0]), nullptr);
            feed(frameMessage(toBob[2]), nullptr);
            EXPECT_EQ(text("notes.long"), "short");
            EXPECT_FALSE(node->getValue()->isAwaitingChunks());
            EXPECT_TRUE(log.contains("String value of notes.long in " + std::to_string(c.length) +
                                     " bytes dropped: a piece does not follow the ones before it"));
            for (const SSent& s : toBob)
                feed(frameMessage(s), nullptr);
            EXPECT_EQ(text("notes.long"), value);
        }

        // A player's text on a node she owns reaches the host, which passes it on to the other holders.
        resetAll();
        gSent.clear();
        setMode(kNetModeClient);
        gLocalUser.setName("Ann");
        CNetMessage first = dataR("chars.c1.bio", kValueString, "Ann", 1);
        first.writeString("short");
        feed(stamped(std::move(first), 0, false), nullptr);
        gSent.clear();
        setString(find("chars.c1.bio"), value);
        const std::vector<SSent> toHost = sentFrames("DATAR", "");
        ASSERT_EQ(toHost.size(), c.messages);
        setMode(kNetModeHost);
        setConnectedUsers({"Ann", "Bob"});
        static_cast<CStringValue*>(find("chars.c1.bio")->getValue())->setValue("short", true);
        gSent.clear();
        for (size_t i = 0; i < toHost.size(); ++i)
        {
            feed(frameMessage(toHost[i]), "Ann");
            EXPECT_EQ(text("chars.c1.bio"), i + 1 < toHost.size() ? "short" : value);
        }
        EXPECT_EQ(sentFrames("DATAR", "Bob").size(), c.messages);
        EXPECT_TRUE(sentFrames("DATAR", "Ann").empty());
    }
}

// Regression: the host took a node from its owner and gave it back while her change was on its way; the
// host warned of her change as of a stranger's ("the sender does not own the node"), and one that came
// after the give was applied on the host and passed on while her own copy had taken the host's value from
// the give. A change sent before the take or the give reached her is the ordinary race: a notice that names
// it, nothing applied, and the give's number puts her next changes past it.
TEST_F(ReplicationTest, AChangeThatCrossesATakeOrAGiveBackIsTheOrdinaryRace)
{
    hostWithCharacter();
    CNetUser* ann = CNetUser::find("Ann");
    CDataBaseNode* character = find("chars.c1");
    auto change = [](const char* value, uint32_t number)
    {
        CNetMessage message = dataR("chars.c1.name", kValueString, "Ann", 0);
        message.writeString(value);
        feed(stamped(std::move(message), number), "Ann");
    };
    change("ann1", 1);
    EXPECT_EQ(text("chars.c1.name"), "ann1");
    CLogCapture log;
    character->setOwner(nullptr, false, false);
    change("ann2", 2);
    EXPECT_EQ(text("chars.c1.name"), "ann1");
    gSent.clear();
    character->setOwner(ann, false, false);
    std::vector<SSent> give = sentFrames("DATAR", "Ann");
    ASSERT_EQ(give.size(), 2u);
    EXPECT_EQ(give[1].path, "chars.c1.name");
    EXPECT_EQ(stampOf(give[1], kValueString), 1 + CDataBaseNode::kGiveNumberStep);
    change("ann3", 3);
    EXPECT_EQ(text("chars.c1.name"), "ann1");
    gSent.clear();
    change("ann4", 2 + CDataBaseNode::kGiveNumberStep);
    EXPECT_EQ(text("chars.c1.name"), "ann4");
    EXPECT_EQ(sentTo("DATAR"), (Strings{"Bob:chars.c1.name"}));
    for (const char* what : {"take", "give"})
        EXPECT_TRUE(
            log.contains(std::string("Network Notice: Dropped message DATAR from 'Ann': sent before the "
                                     "host's ") +
                         what + " of the node reached the sender (chars.c1.name)"))
            << what;
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("Warning"), std::string::npos) << line;
}

// Regression: the link dropped while an owner's change and her deletion were on their way; after the
// reconnection her change number stayed above the host's, so her program dropped every later copy of the
// node from the host, and it waited for the deletion's answer for good, dropping all the host sent of that
// node. Once reconnected, she asks the host for each node whose change it was not seen to hold: a copy
// that lacks her change makes her send it again, a copy that has it is taken; and her unanswered deletion
// is asked again. With nothing lost, the host's copy is taken and nothing is sent again.
TEST_F(ReplicationTest, AReconnectionEndsTheWaitsBegunOnTheLostConnection)
{
    struct SCase
    {
        const char* what;
        uint32_t hostHolds; // the number of her change the host's copy shows
        const char* expected;
        size_t resent;
    };
    const SCase cases[] = {
        {"her change lost", 0, "startabc", 1},
        {"her change arrived", 1, "startabc", 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        resetAll();
        gSent.clear();
        setMode(kNetModeClient);
        gLocalUser.setName("Ann");
        feed(dataR("chars.c1", kValueNone, "Ann", 1), nullptr);
        for (const char* path : {"chars.c1.name", "chars.c1.c4"})
        {
            CNetMessage copy = dataR(path, kValueString, "Ann", 1);
            copy.writeString("start");
            writeChangeStamp(copy, SChangeStamp{0, false, true});
            feed(std::move(copy), nullptr);
        }
        setString(find("chars.c1.name"), "startabc");
        find("chars.c1.c4")->remove(ERemoveFlags::Send, kNotifyDefault);
        ASSERT_EQ(sentTo("DATDQ"), (Strings{":chars.c1.c4"}));
        gSent.clear();

        askAgainAfterReconnection();
        EXPECT_EQ(sentTo("DATAQ"), (Strings{":chars.c1.name"}));
        EXPECT_EQ(sentTo("DATDQ"), (Strings{":chars.c1.c4"}));
        gSent.clear();
        CNetMessage answer = dataR("chars.c1.name", kValueString, "Ann", 1);
        answer.writeString(c.hostHolds == 0 ? "start" : "startabc");
        writeChangeStamp(answer, SChangeStamp{c.hostHolds, false, true});
        feed(std::move(answer), nullptr);
        EXPECT_EQ(text("chars.c1.name"), c.expected);
        ASSERT_EQ(sentTo("DATAR").size(), c.resent);
        if (c.resent)
        {
            EXPECT_EQ(stampOf(gSent[0], kValueString), 2);
        }
        // The host's answer to the deletion, then its later changes: taken.
        CNetMessage answered = pathMessage("DATDR", "chars.c1.c4");
        answered.writeByte(2);
        feed(std::move(answered), nullptr, onNetNodeDelete);
        CNetMessage late = dataR("chars.c1.name", kValueString, "Ann", 1);
        late.writeString("HOSTLATE");
        writeChangeStamp(late, SChangeStamp{1 + uint32_t(c.resent), false, true});
        feed(std::move(late), nullptr);
        EXPECT_EQ(text("chars.c1.name"), "HOSTLATE");
        CNetMessage made = dataR("chars.c1.c4", kValueString, "Ann", 1);
        made.writeString("HOSTC4");
        feed(std::move(made), nullptr);
        ASSERT_NE(find("chars.c1.c4"), nullptr);
        EXPECT_EQ(text("chars.c1.c4"), "HOSTC4");
        // A second reconnection asks for nothing: nothing waits.
        gSent.clear();
        askAgainAfterReconnection();
        EXPECT_TRUE(gSent.empty());
    }
}

// Regression: the host and the owner of a node each made five children of it on one cue; both named
// them id-00001 to id-00005, and the host's five records were lost under the owner's values. After the
// owner made id-00002 and the host deleted it, the host's next child was id-00002 again. The host takes
// odd numbers and the owner's program even ones for an owned node, and no side's count goes back below a
// name that arrived; a node nobody owns, or a game alone, counts on one by one.
TEST_F(ReplicationTest, ChildrenBothSidesMakeNeverShareANameOrTakeADeletedOne)
{
    setMode(kNetModeHost);
    setConnectedUsers({"Ann"});
    CDataBaseNode* parent = make("own.a");
    parent->addHolder("Ann", EAccessFlags::MakeOwner | EAccessFlags::NoSend | EAccessFlags::Silent);
    auto makeChild = [parent](const std::string& value)
    {
        CDataBaseNode* child =
            parent->createChild(parent->makeUniqueChildName(), kValueString, kNotifyDefault);
        setString(child, value);
        return child->getName();
    };
    Strings hostNames;
    for (int i = 0; i < 3; ++i)
        hostNames.push_back(makeChild("host" + std::to_string(i)));
    EXPECT_EQ(hostNames, (Strings{"id-00001", "id-00003", "id-00005"}));
    for (const char* name : {"id-00002", "id-00004", "id-00006"})
    {
        CNetMessage made = dataR(std::string("own.a.") + name, kValueString, "Ann", 0);
        made.writeString(std::string("ann ") + name);
        feed(stamped(std::move(made), 1, false), "Ann");
    }
    EXPECT_EQ(parent->getChildCount(), 6u);
    EXPECT_EQ(text("own.a.id-00003"), "host1");
    EXPECT_EQ(text("own.a.id-00004"), "ann id-00004");
    find("own.a.id-00006")->remove(ERemoveFlags::Send, kNotifyDefault);
    EXPECT_EQ(makeChild("host3"), "id-00007");

    setConnectedUsers({});
    setMode(kNetModeClient);
    gLocalUser.setName("Ann");
    EXPECT_EQ(parent->makeUniqueChildName(), "id-00008");
    feed(dataR("own.a.id-00009", kValueNone, "Ann", 0), nullptr);
    EXPECT_EQ(parent->makeUniqueChildName(), "id-00010");

    setMode(kNetModeNone);
    CDataBaseNode* alone = make("list");
    EXPECT_EQ(alone->makeUniqueChildName(), "id-00001");
    EXPECT_EQ(alone->makeUniqueChildName(), "id-00002");
}
