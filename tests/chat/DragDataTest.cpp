// Drag data: its slots and base data chain, number reading with the Control key, the hot-key file form,
// throw results, slot indexes from outside held within bounds, and its script face "dragdata".
#include "chat/ChatTestSupport.h"

#include "chat/DragDropToken.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "platform/Messages.h"
#include "support/RenderFixtures.h"
#include "windows/HotKeyBar.h"

#include <lua.hpp>

#include <cmath>
#include <memory>
#include <sstream>

namespace
{
class DragDataTest : public CChatFixture
{
protected:
    // Publishes the drag data's face as the sandbox global "drag".
    void publish(CDragDropToken& data)
    {
        lua_State* L = gScriptState;
        lua_pushlightuserdata(L, gSandboxEnvKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        data.pushScriptObject(L);
        lua_setfield(L, -2, "drag");
        lua_pop(L, 1);
    }
    static std::string xml(const CDragDropToken& data)
    {
        std::ostringstream out;
        data.writeXml(out, 1);
        return out.str();
    }
};
} // namespace

TEST_F(DragDataTest, SlotsChainsAndNumbers)
{
    CDragDropToken data;
    data.setCurrentSlot(2);
    data.addDie("d6");
    data.addDie("d77");
    EXPECT_EQ(data.getSlotCount(), 1) << "dice alone do not count";
    EXPECT_EQ(data.getDieNames(), (std::vector<std::string>{"d6"}));
    for (int i = 0; i < 70; ++i)
        data.addDie("d4");
    EXPECT_EQ(data.getDieNames().size(), CDragDropToken::kMaxDicePerSlot);
    data.setCurrentSlot(0);

    data.setType("shortcut");
    CDragDropToken* base = data.createBaseData();
    base->setType("number");
    base->setNumberData(5);
    EXPECT_TRUE(data.selectType("number"));
    EXPECT_EQ(data.getType(), "number");
    EXPECT_EQ(data.getNumberData(true), 5);
    EXPECT_TRUE(data.selectType("number"));
    data.resetType();
    EXPECT_EQ(data.getType(), "shortcut");
    EXPECT_EQ(data.getNumberData(true), 0);

    struct SCase
    {
        bool ctrl, alt, raw;
        float read;
    };
    data.selectType("number");
    for (const SCase& c : {SCase{true, false, false, -5}, SCase{true, true, false, 5},
                           SCase{false, false, false, 5}, SCase{true, false, true, 5}})
    {
        m_inputHost->onIsKeyDown = [c](uint32_t key)
        { return (key == qmplat::kVkControl && c.ctrl) || (key == qmplat::kVkMenu && c.alt); };
        base->setRawNumbers(c.raw);
        EXPECT_EQ(data.getNumberData(false), c.read) << c.ctrl << c.alt << c.raw;
    }
}

TEST_F(DragDataTest, HotKeyFileFormNestsTheChainAndReadsBack)
{
    CDragDropToken data;
    data.setDescription("Attack <roll>");
    data.setType("dice");
    data.addShortcut("item", "item.id-1");
    data.setNumberData(3);
    data.addDie("d20");
    data.setMetaData("bonus key", "a&b");
    data.createBaseData()->setType("number");
    const std::string written = xml(data);
    EXPECT_EQ(written,
              "\t<description>Attack &#60;roll&#62;</description>\n"
              "\t<shortcut>\n\t\t<class>item</class>\n\t\t<datasource>item.id-1</datasource>\n\t</shortcut>\n"
              "\t<data>\n\t\t<type>dice</type>\n\t\t<slot number=\"0\">\n\t\t\t<number>3</number>\n"
              "\t\t\t<dice>\n\t\t\t\t<die>d20</die>\n\t\t\t</dice>\n"
              "\t\t\t<metadata>\n\t\t\t\t<bonus_key>a&#38;b</bonus_key>\n\t\t\t</metadata>\n"
              "\t\t</slot>\n"
              "\t\t<data>\n\t\t\t<type>number</type>\n\t\t\t<slot number=\"0\">\n\t\t\t</slot>\n\t\t</data>\n"
              "\t</data>\n");

    CDataNodePtr element = parseXmlText(("<hotkey>" + written + "</hotkey>").c_str(), "hotkeys.xml");
    ASSERT_TRUE(element);
    CDragDropToken back;
    back.readXml(*element);
    EXPECT_EQ(xml(back), written);

    // Keys that are no element names keep apart and are found by the same text after reading: "7" and
    // "8" were both written as "_", and reading kept only the first.
    CDragDropToken keyed;
    keyed.setMetaData("7", "seven");
    keyed.setMetaData("8", "eight");
    CDataNodePtr keyedElement = parseXmlText(("<hotkey>" + xml(keyed) + "</hotkey>").c_str(), "hotkeys.xml");
    ASSERT_TRUE(keyedElement);
    CDragDropToken keyedBack;
    keyedBack.readXml(*keyedElement);
    EXPECT_EQ(keyedBack.getMetaData("7"), "seven");
    EXPECT_EQ(keyedBack.getMetaData("8"), "eight");

    // A slot index far beyond the slots is held at the last one: reading and writing stay bounded.
    CDataNodePtr huge =
        parseXmlText("<hotkey><data><type>x</type><slot number='99999999999'><string>s</string>"
                     "</slot><slot number='-7'><string>t</string></slot></data></hotkey>",
                     "hotkeys.xml");
    ASSERT_TRUE(huge);
    CDragDropToken bounded;
    bounded.readXml(*huge);
    EXPECT_EQ(bounded.getSlotCount(), CDragDropToken::kMaxSlots);
    EXPECT_EQ(bounded.getStringData(), "t");
    EXPECT_EQ(saturatedSlot(1e300), CDragDropToken::kMaxSlots - 1);
    EXPECT_EQ(saturatedSlot(std::nan("")), 0);
}

// What the hot-key bar keeps of a drag: a copy that writes the same file form, its reading of an empty key
// as nothing, and the flags that refuse a key.
TEST_F(DragDataTest, HotKeyBarKeepsACopyThatWritesTheSameForm)
{
    CDragDropToken data;
    data.setDescription("Attack");
    data.setNumberData(5);
    data.addDie("d20");
    std::unique_ptr<IDragDropData> copy = data.copy();
    ASSERT_TRUE(copy);
    std::string fromCopy, fromData;
    copy->writeXml(fromCopy, 1);
    data.writeXml(fromData, 1);
    EXPECT_EQ(fromCopy, fromData);
    EXPECT_EQ(fromData, xml(data));

    CDataNodePtr element = parseXmlText(("<key>" + fromData + "</key>").c_str(), "hotkeys.xml");
    ASSERT_TRUE(element);
    CDragDropToken back;
    EXPECT_TRUE(back.readXml(*element));
    EXPECT_EQ(xml(back), fromData);
    CDataNodePtr empty = parseXmlText("<key></key>", "hotkeys.xml");
    ASSERT_TRUE(empty);
    CDragDropToken nothing;
    EXPECT_FALSE(nothing.readXml(*empty));

    EXPECT_FALSE(data.isHotKeyDisabled());
    data.setHotkeyingDisabled(true);
    EXPECT_TRUE(data.isHotKeyDisabled());
    EXPECT_FALSE(data.hasCustomData());
}

// A token key keeps its picture by path in the hot-key file and in the script table; a placed token alone
// makes no slot; a picture registered again under the same path reaches the keys that show it.
TEST_F(DragDataTest, TokenSlotsKeepTheirPictureByPath)
{
    auto picture = [](int size)
    {
        CDataFile file;
        file.setContents(makePng(size, size, [](int, int) -> uint32_t { return 0xffffffffu; }));
        return file.getSize() ? CTokenPrototype::create("tokens/shared/orc.png", &file) : nullptr;
    };
    std::shared_ptr<CTokenPrototype> orc = picture(8);
    ASSERT_TRUE(orc);
    CDragDropToken data;
    data.setType("token");
    data.setTokenPrototype(orc);
    const std::string written = xml(data);
    EXPECT_EQ(written, "\t<data>\n\t\t<type>token</type>\n\t\t<slot number=\"0\">\n"
                       "\t\t\t<token>tokens/shared/orc.png</token>\n\t\t</slot>\n\t</data>\n");
    CDataNodePtr element = parseXmlText(("<key>" + written + "</key>").c_str(), "hotkeys.xml");
    ASSERT_TRUE(element);
    CDragDropToken back;
    EXPECT_TRUE(back.readXml(*element));
    EXPECT_EQ(back.getTokenPrototype(), orc);
    EXPECT_EQ(xml(back), written);

    publish(data);
    ASSERT_EQ(runInSandbox("drag.setData({ type = 'token', slots = { { string = 'a' }, "
                           "{ token = 'tokens/shared/orc.png' } } })"),
              "");
    data.setCurrentSlot(1);
    EXPECT_EQ(data.getTokenPrototype(), orc);
    data.setCurrentSlot(0);
    EXPECT_EQ(data.getTokenPrototype(), nullptr);

    CDragDropToken placed;
    placed.setCurrentSlot(4);
    int token = 0;
    placed.setTokenInstance(reinterpret_cast<CTokenInstance*>(&token));
    EXPECT_EQ(placed.getSlotCount(), 1);

    // On a hot key: the registry's replacement of the picture reaches the key.
    gHotKeyBar.setSlot(0, 0, back.copy());
    std::shared_ptr<CTokenPrototype> redrawn = picture(16);
    ASSERT_TRUE(redrawn);
    ASSERT_NE(redrawn, orc);
    IDragDropData* kept = gHotKeyBar.slot(0, 0);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->getTokenPrototype(), redrawn);
    gHotKeyBar.clearSlots();
    gAssetManager.clearTokenPrototypes();
}

// Dice of rulesets made before 3.0 roll in secret unless a drag says otherwise.
TEST_F(DragDataTest, SecretStartsWithTheRulesetsVersion)
{
    const int saved = gSession.getRulesetVersion();
    for (auto [version, secret] : {std::pair{2999, true}, std::pair{3000, false}, std::pair{3003, false}})
    {
        gSession.setRulesetVersion(version);
        CDragDropToken data;
        EXPECT_EQ(data.isSecret(), secret) << version;
    }
    gSession.setRulesetVersion(saved);
}

TEST_F(DragDataTest, ThrowResultsFollowTheDieNames)
{
    openChat(kNetModeLocal);
    CDragDropToken data;
    data.setType("dice");
    data.setDescription("Attack");
    data.addDie("d20");
    data.addDie("d6");
    data.addDie("-d6");
    data.setNumberData(2);
    // The second d6 has no result.
    data.applyDieResults({{"d6", 4}, {"d20", 15}});
    EXPECT_EQ(data.getDieResults(), (std::vector<int32_t>{15, 4, -1}));
    // The chat reports the throw: one message with a die box per slot.
    const CChatMessage* report = lastMessage();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->type, "dice");
    EXPECT_EQ(report->text, "Attack");
    ASSERT_EQ(report->getBoxKind(), EChatBoxKind::Dice);
    EXPECT_EQ(static_cast<const CDieBox*>(report->box.get())->toDiceText(), "d20=15,d6=4,-d6=-1:2:0");
}

// Regression: a slot between the used ones, with neither dice, a modifier nor words, was reported as the
// sender's name alone; the slots with dice or a modifier still report.
TEST_F(DragDataTest, ASlotWithNothingToShowReportsNothing)
{
    openChat(kNetModeLocal);
    CDragDropToken data;
    data.setType("dice");
    data.addDie("d20");
    data.setCurrentSlot(2);
    data.setNumberData(3);
    data.setCurrentSlot(0);
    const size_t before = entryTexts().size();
    data.applyDieResults({{"d20", 11}});
    ASSERT_EQ(entryTexts().size(), before + 2);
    EXPECT_EQ(static_cast<const CDieBox*>(lastMessage()->box.get())->toDiceText(), ":3:0");
}

// Regression: a settled result never passed through its shape's "onValue"; a die named "-x" is negated
// before its shape sees the result.
TEST_F(DragDataTest, ThrowResultsPassThroughTheShapesOnValue)
{
    openChat(kNetModeLocal);
    for (const char* shape : {"d2", "dsign"})
        m_dieShapes.m_icons[shape] = nullptr;
    m_dieShapes.m_onValue["d2"] = [](int result) { return result == 2 ? 0 : result; };
    m_dieShapes.m_onValue["dsign"] = [](int result) { return result < 0 ? 100 : 1; };
    CDragDropToken data;
    data.setType("dice");
    for (const char* die : {"d2", "d2", "dsign", "-dsign", "d6"})
        data.addDie(die);
    data.applyDieResults({{"d2", 2}, {"dsign", 3}, {"d2", 1}, {"dsign", 4}, {"d6", 5}});
    EXPECT_EQ(data.getDieResults(), (std::vector<int32_t>{0, 1, 1, 100, 5}));
}

TEST_F(DragDataTest, ScriptFace)
{
    CDragDropToken data;
    publish(data);
    struct SCase
    {
        const char* call;
        const char* error;
    };
    const SCase errors[] = {
        {"drag.setType(5)", "setType: Invalid argument"},
        {"drag.createBaseData(5)", "createBaseData: Invalid argument"},
        {"drag.setNumberData()", "setNumberData: Invalid parameter"},
        {"drag.setStringData()", "setStringData: Invalid parameter"},
        {"drag.setShortcutData('a')", "setShortcutData: Invalid parameters"},
        {"drag.setDescription()", "setDescription: Invalid parameter"},
        {"drag.setDatabaseNode()", "setDatabaseNode: Invalid parameter"},
        {"drag.setDatabaseNode(5)", "setDatabaseNode: Invalid parameter"},
        {"drag.addDie(6)", "addDie: Invalid parameter"},
        {"drag.setIcon()", "setIcon: Invalid parameter"},
        {"drag.setMetaData()", "setMetaData: Invalid parameter"},
        {"drag.getMetaData()", "getMetaData: Invalid parameter"},
        {"drag.setData('x')", "setData: Invalid parameter"},
        {"drag.isType({})", "bad argument #1"},
        {"drag.setSlot('x')", "bad argument #1"},
    };
    for (const SCase& c : errors)
    {
        const std::string error = runInSandbox(c.call);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.call << " gave " << error;
    }
    const char* checks[] = {
        "assert(drag.setSlot(1) == true and drag.getSlot() == 1)",
        "assert(drag.setSlot(0) == false and drag.getSlot() == 1)",
        "assert(drag.setSlot(1e15) == true and drag.getSlot() == 1000)",
        "drag.setSlot(1); assert(drag.getDieList() == nil and select('#', drag.getDieList()) == 0)",
        "drag.addShortcut(); local l = drag.getShortcutList(); assert(#l == 1 and l[1].class == '' and "
        "l[1].recordname == '')",
        "drag.setDatabaseNode('a.b'); drag.setDatabaseNode(nil); assert(drag.getDatabaseNode() == nil)",
        "drag.setType('shortcut'); local b = drag.createBaseData('number'); b.setNumberData(7);"
        "assert(drag.isType('number') and drag.getType() == 'number'); drag.resetType();"
        "assert(drag.getType() == 'shortcut')",
        "drag.setCustomData({ 1, 2 }); assert(drag.getCustomData()[2] == 2)",
        "drag.setMetaData('k', 'v'); assert(drag.getMetaData('k') == 'v' and drag.getMetaDataList().k == "
        "'v')",
        "drag.setData({ type = 'dice', description = 'D', slots = { { number = 2, dice = { 'd6', 'x' } }, "
        "{ string = 's' }, 'stop', { string = 'never' } } });"
        "assert(drag.getType() == 'dice' and drag.getSlotCount() == 2 and #drag.getDieList() == 1);"
        "assert(drag.nextSlot() and drag.getStringData() == 's' and not drag.nextSlot())",
        "drag.revealDice(true); assert(drag.getSecret() == false); drag.setSecret(1); "
        "assert(drag.getSecret())",
    };
    for (const char* check : checks)
        EXPECT_EQ(runInSandbox(check), "") << check;
}

// Reading a drag changes nothing: getNumberData on a drag whose base data is a number reads the current
// object and leaves it current. A drag-data object a script kept after its drag ended does nothing when
// called, rather than raising "attempt to index".
TEST_F(DragDataTest, GettersChangeNothingAndAKeptObjectOutlivesItsDrag)
{
    auto data = std::make_unique<CDragDropToken>();
    publish(*data);
    EXPECT_EQ(runInSandbox("drag.setType('shortcut'); drag.setNumberData(2);"
                           "local b = drag.createBaseData('number'); b.setNumberData(7);"
                           "assert(drag.getNumberData() == 2, 'read ' .. drag.getNumberData());"
                           "assert(drag.getType() == 'shortcut', 'switched to ' .. drag.getType());"
                           "kept = drag; keptBase = b; keptCall = drag.getType"),
              "");
    data.reset();
    EXPECT_EQ(runInSandbox("assert(kept.getType() == nil and kept.getNumberData() == nil);"
                           "kept.setNumberData(3); kept.setData({ type = 'x' });"
                           "assert(keptBase.isType('number') == nil and keptCall() == nil);"
                           "assert(tostring(kept) ~= nil)"),
              "");
    // A name that drag data never had is still no method.
    EXPECT_NE(runInSandbox("kept.noSuchMethod()"), "");
}
