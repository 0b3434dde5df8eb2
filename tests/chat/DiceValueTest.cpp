// The dice value: the die type names, the list's XML and network forms with unregistered names dropped,
// a payload cut short by a peer, and which changes mark a module node modified.
#include "chat/DiceValue.h"
#include "content/AssetManager.h"
#include "content/ModuleManager.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseXml.h"
#include "database/ModuleRoots.h"
#include "io/DataNode.h"
#include "protocol/NetMessage.h"
#include "render/DieType.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Names = std::vector<std::string>;

// Die shapes registered as stand-ins: the value only asks whether a name is registered.
class DiceValueTest : public ::testing::Test
{
protected:
    // Only four names are registered. The tests use d7, d9 and d100 as names that must be dropped.
    void SetUp() override
    {
        for (const char* name : {"d4", "d6", "d20", "dF"})
        {
            auto* standIn = reinterpret_cast<CDieShape*>(&m_shape);
            // The pointer leads to a plain int of this fixture, so the deleter does nothing: the
            // default one would delete a member as if it were a shape on the heap.
            gAssetManager.registerDieShape(name, std::shared_ptr<CDieShape>(standIn, [](CDieShape*) {}));
        }
        // Makes the dice kind known to the database, so that the tests can create nodes that hold
        // a CDiceValue.
        registerDiceValue();
    }
    void TearDown() override
    {
        // The nodes go first, while the dice kind is still registered; the factory is taken out
        // last. The asset manager lets go of its pointers to m_shape before the fixture dies.
        clearDatabase();
        gAssetManager.reset();
        setValueFactory(kValueDice, nullptr);
    }
    static std::unique_ptr<CDiceValue> fromXml(const std::string& text)
    {
        // The value belongs to no node, so reading it has nothing to mark as modified.
        auto value = std::make_unique<CDiceValue>(nullptr);
        std::string xml = "<attack type=\"dice\">" + text + "</attack>";
        CDataNodePtr element = parseXmlText(xml.c_str(), "db.xml");
        // A text that does not parse fails the test but still returns an empty value, so callers
        // may use the result without a null check.
        EXPECT_TRUE(element) << text;
        if (element)
            value->readXml(*element, nullptr);
        return value;
    }
    static std::string toXml(const CDiceValue& value)
    {
        CXmlOutput out;
        // The 2 is the depth of indentation: two tabs in front of the element in the expected
        // text.
        value.writeXml(out, "attack", 2, nullptr, nullptr);
        return out.text();
    }
    // A received "DATAR" carrying the bytes of the sent one.
    static bool readFrame(CNetMessage& sent, CDiceValue& into)
    {
        const uint8_t* frame = sent.prepareFrame();
        CNetMessage received;
        EXPECT_TRUE(received.fillFrame(frame, sent.getFrameSize()));
        return into.readNetMessage(received);
    }

    int m_shape = 0;
};

// The index of an unknown name is 0, the same as that of the d20, so the index alone cannot tell
// the two apart. The other way round, an index out of range gives an empty name.
TEST(DieType, NamesAreExactAndUnknownOnesAreTheD20)
{
    const char* names[] = {"d20", "d12", "d10", "d8", "d6", "d4", "d100", "dF"};
    for (int i = 0; i < kDieTypeCount; ++i)
    {
        EXPECT_EQ(dieTypeIndex(names[i]), i);
        EXPECT_EQ(dieTypeName(i), names[i]);
    }
    for (const char* other : {"D6", "df", "d6 ", "d", "", "d7"})
        EXPECT_EQ(dieTypeIndex(other), 0) << other;
    EXPECT_EQ(dieTypeName(8), "");
    EXPECT_EQ(dieTypeName(-1), "");
}

TEST_F(DiceValueTest, XmlTextReadsRegisteredNamesInOrderAndWritesThemBack)
{
    // White space around a name goes and empty entries are skipped. A leading minus is kept but
    // left out of the lookup, so "-dF" stays while "-d7" goes. Upper and lower case differ, which
    // drops "D6".
    const struct
    {
        const char* text;
        Names dice;
        const char* written;
    } cases[] = {
        {"d6,d6,-d4", {"d6", "d6", "-d4"}, "d6,d6,-d4"},
        {" d6 ,\t,\r\n d20\n", {"d6", "d20"}, "d6,d20"},
        {",d4", {"d4"}, "d4"},
        {"d6,d7", {"d6"}, "d6"},
        {"-d7,d100,-dF", {"-dF"}, "-dF"},
        {"", {}, ""},
        {"D6,d6", {"d6"}, "d6"},
    };
    for (const auto& c : cases)
    {
        auto value = fromXml(c.text);
        EXPECT_EQ(value->getDice(), c.dice) << c.text;
        EXPECT_EQ(toXml(*value), std::string("\t\t<attack type=\"dice\">") + c.written + "</attack>\n")
            << c.text;
        // The plain text form must read back to the same list, including lists that lost names on
        // the way in.
        EXPECT_EQ(fromXml(value->toText())->getDice(), c.dice) << c.text;
    }
    // Reading replaces what was there.
    auto value = fromXml("d4,d4");
    CDataNodePtr empty = parseXmlText("<attack type=\"dice\"/>", "db.xml");
    ASSERT_TRUE(empty);
    value->readXml(*empty, nullptr);
    EXPECT_TRUE(value->getDice().empty());
}

TEST_F(DiceValueTest, NetworkPayloadRoundTripsAndACutOneStoresNothing)
{
    auto sent = fromXml("d20,-d4,d6");
    CNetMessage message("DATAR");
    sent->writeNetPayload(message);
    // Starts out with a die of its own, so that a read which added to the list instead of
    // replacing it would show.
    auto got = fromXml("dF");
    EXPECT_TRUE(readFrame(message, *got));
    EXPECT_EQ(got->getDice(), (Names{"d20", "-d4", "d6"}));

    // Names a peer's ruleset has and ours lacks are dropped; the rest keep their order.
    CNetMessage foreign("DATAR");
    // The payload is a count followed by that many names. The count includes the names that the
    // reader will drop.
    foreign.writeInt(3);
    for (const char* name : {"d7", "d4", ""})
        foreign.writeString(name);
    EXPECT_TRUE(readFrame(foreign, *got));
    EXPECT_EQ(got->getDice(), (Names{"d4"}));

    // In each case the count does not match the names that follow. The huge one also shows that
    // the count cannot be relied on before the names are there.
    const struct
    {
        const char* what;
        int32_t count;
        Names names;
    } bad[] = {
        {"count 3 with two names", 3, {"d6", "d6"}},
        {"negative count", -1, {}},
        {"huge count", 0x7fffffff, {"d6"}},
    };
    for (const auto& c : bad)
    {
        CNetMessage cut("DATAR");
        cut.writeInt(c.count);
        for (const std::string& name : c.names)
            cut.writeString(name);
        auto kept = fromXml("dF");
        EXPECT_FALSE(readFrame(cut, *kept)) << c.what;
        // The old list survives a failed read, even where two good names came before the cut.
        EXPECT_EQ(kept->getDice(), (Names{"dF"})) << c.what;
    }
}

TEST_F(DiceValueTest, ChangesMarkTheNodeOnlyWhenTheyChangeSomething)
{
    CDataBaseNode* root = CModuleRoots::getModuleRootNode("mod", true, false);
    ASSERT_TRUE(root);
    CDataBaseNode* node = root->createChildNode("attack", kValueDice, "", kModuleFromDb, kNotifyInternal);
    ASSERT_TRUE(node);
    auto* value = dynamic_cast<CDiceValue*>(node->getValue());
    ASSERT_TRUE(value);
    // Marking keeps a copy of the value as it was, for revert.
    EXPECT_FALSE(value->clear());
    // Clearing an empty list is no change, so no copy was taken.
    EXPECT_EQ(node->getPristineValue(), nullptr);

    value->addDie("-d6");
    // Not registered, so it leaves the list as it is.
    value->addDie("d9");
    value->addDie("d20");
    ASSERT_NE(node->getPristineValue(), nullptr);
    // The copy dates from before the first change and is not renewed by the second, so it is still
    // empty.
    EXPECT_TRUE(static_cast<CDiceValue*>(node->getPristineValue())->getDice().empty());
    EXPECT_EQ(value->getDice(), (Names{"-d6", "d20"}));
    std::unique_ptr<IDataBaseValue> copy(value->clone());
    EXPECT_EQ(static_cast<CDiceValue&>(*copy).getDice(), value->getDice());
    EXPECT_TRUE(value->clear());
    EXPECT_TRUE(value->getDice().empty());
    // The clone has its own list: clearing the value it came from does not reach it.
    EXPECT_EQ(static_cast<CDiceValue&>(*copy).getDice(), (Names{"-d6", "d20"}));
}

// A record copy carries its dice: the target's names become the source's, whatever it held before.
TEST_F(DiceValueTest, CopyOfANodeReplacesTheTargetsDice)
{
    struct SCase
    {
        Names source, target;
    };
    // An empty target, one holding other dice, and an empty source, which has to clear the target
    // rather than leave it alone.
    const SCase cases[] = {
        {{"d4", "d20", "d4"}, {}},
        {{"d6"}, {"dF", "dF"}},
        {{}, {"d20"}},
    };
    CDataBaseNode* root = CModuleRoots::getModuleRootNode("mod", true, false);
    ASSERT_TRUE(root);
    // All cases build their nodes under the same root, so the number keeps the node names apart.
    int index = 0;
    for (const SCase& c : cases)
    {
        const std::string name = std::to_string(index++);
        CDataBaseNode* from =
            root->createChildNode("from" + name, kValueDice, "", kModuleFromDb, kNotifyInternal);
        CDataBaseNode* to =
            root->createChildNode("to" + name, kValueDice, "", kModuleFromDb, kNotifyInternal);
        ASSERT_TRUE(from && to);
        for (const std::string& die : c.source)
            static_cast<CDiceValue*>(from->getValue())->addDie(die);
        for (const std::string& die : c.target)
            static_cast<CDiceValue*>(to->getValue())->addDie(die);
        EXPECT_TRUE(copyNodeValue(from, to, nullptr)) << name;
        EXPECT_EQ(static_cast<CDiceValue*>(to->getValue())->getDice(), c.source) << name;
        // The source must come out unchanged: its dice are copied, not moved.
        EXPECT_EQ(static_cast<CDiceValue*>(from->getValue())->getDice(), c.source) << name;
    }
}
} // namespace
