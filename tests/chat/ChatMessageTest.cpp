// The chat message's wire form and script-table form, the dice text, and what a peer's message may hold.
#include "chat/ChatTestSupport.h"

#include "base/Session.h"
#include "support/ScriptRunSupport.h"

#include <lua.hpp>

#include <cstdint>
#include <functional>

namespace
{
class ChatMessageTest : public CChatFixture
{
protected:
    // The message read back from its own wire form.
    static CChatMessage roundTrip(const CChatMessage& message, EChatWireForm form, bool* ok = nullptr)
    {
        CNetMessage wire("CHATQ");
        message.writeWire(wire);
        CNetMessage received(wire);
        received.prepareFrame();
        received.beginRead();
        CChatMessage out;
        const bool read = out.readWire(received, form);
        if (ok)
            *ok = read;
        return out;
    }
    static std::string diceOf(const CChatMessage& message)
    {
        if (message.getBoxKind() != EChatBoxKind::Dice)
            return "(no dice box)";
        return static_cast<const CDieBox*>(message.box.get())->toDiceText();
    }
    // A wire message whose box part is written by hand.
    static CNetMessage withBox(uint8_t kind, const std::function<void(CNetMessage&)>& box)
    {
        CNetMessage wire("CHATR");
        for (int i = 0; i < 6; ++i)
            wire.writeString("x");
        wire.writeInt(0);
        wire.writeInt(0);
        wire.writeByte(kind);
        box(wire);
        wire.prepareFrame();
        wire.beginRead();
        return wire;
    }

    // Reads a message whose dice box holds the text: whether the reader takes it, and the log line when it
    // does not; a message taken keeps its dice as sent where asked.
    static void expectDiceRead(const std::string& text, bool taken, bool keepsDice)
    {
        SCOPED_TRACE(text);
        CLogCapture log;
        CNetMessage wire = withBox(1, [&](CNetMessage& m) { m.writeString(text); });
        CChatMessage message;
        EXPECT_EQ(message.readWire(wire, EChatWireForm::Full), taken);
        EXPECT_EQ(log.contains("Dropped a chat message with a die result its die cannot show"), !taken);
        if (taken && keepsDice)
        {
            EXPECT_EQ(diceOf(message), text);
        }
    }
    // Reads the message table that the Lua text returns.
    CChatMessage fromScript(const std::string& table)
    {
        lua_State* L = gScriptState;
        const std::string chunk = "return " + table;
        EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), 0);
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0);
        CChatMessage message;
        message.readScriptTable(L, -1);
        lua_pop(L, 1);
        return message;
    }
};
} // namespace

TEST_F(ChatMessageTest, WireFormKeepsEveryFieldAndTheDiceText)
{
    CChatMessage message;
    message.type = "dice";
    message.sender = "Ann";
    message.font = "chatfont";
    message.text = "attack";
    message.mood = "grim";
    message.mode = "chat";
    message.icons = {"a", "b"};
    message.shortcuts = {{"Sword", "item", "item.id-1"}};
    auto box = std::make_shared<CDieBox>();
    box->addDie(17, "d20", false);
    box->addDie(3, "d6", false);
    box->setModifier(2);
    message.box = box;
    EXPECT_EQ(box->toDiceText(), "d20=17,d6=3:2:0");

    const CChatMessage back = roundTrip(message, EChatWireForm::Full);
    EXPECT_EQ(back.type + "|" + back.sender + "|" + back.font + "|" + back.text + "|" + back.mood + "|" +
                  back.mode,
              "dice|Ann|chatfont|attack|grim|chat");
    EXPECT_EQ(back.icons, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(back.shortcuts.size(), 1u);
    EXPECT_EQ(back.shortcuts[0].recordName, "item.id-1");
    EXPECT_EQ(diceOf(back), "d20=17,d6=3:2:0");

    // A "MESGQ" is read up to its icons: no shortcuts and no box.
    const CChatMessage shortForm = roundTrip(message, EChatWireForm::UpToIcons);
    EXPECT_EQ(shortForm.icons.size(), 2u);
    EXPECT_TRUE(shortForm.shortcuts.empty());
    EXPECT_EQ(shortForm.box, nullptr);
}

TEST_F(ChatMessageTest, ReceivedDiceTexts)
{
    struct SCase
    {
        const char* text;
        const char* box;
    };
    const SCase cases[] = {
        {"d6=x,d8=4:1:0", "d8=4:1:0"}, // an unreadable result skips its die
        {"d6:2:0", ":2:0"},            // a die without "=" is skipped
        {":0:7", ":0:7"},              // any display mode is taken from the wire
        {":5:1", ":5:1"},
        {"d99=3,dF=-1:0:0", "dF=-1:0:0"}, // unknown shapes are skipped
        {"d6=99999999999:0:0", ":0:0"},   // a result beyond 32 bits is skipped
        {"", "(no dice box)"},
    };
    for (const SCase& c : cases)
    {
        CNetMessage wire = withBox(1, [&](CNetMessage& m) { m.writeString(c.text); });
        CChatMessage message;
        EXPECT_TRUE(message.readWire(wire, EChatWireForm::Full)) << c.text;
        EXPECT_EQ(diceOf(message), c.box) << c.text;
    }
}

TEST_F(ChatMessageTest, PeerMessagesAreCappedAndMalformedBoxesDropTheMessage)
{
    CChatMessage big;
    big.text = std::string(CChatMessage::kMaxTextLength + 100, 't');
    big.sender = std::string(CChatMessage::kMaxFieldLength + 1, 's');
    for (uint32_t i = 0; i < CChatMessage::kMaxIcons + 5; ++i)
        big.icons.push_back("icon" + std::to_string(i));
    bool ok = false;
    const CChatMessage capped = roundTrip(big, EChatWireForm::Full, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(capped.text.size(), CChatMessage::kMaxTextLength);
    EXPECT_EQ(capped.sender.size(), CChatMessage::kMaxFieldLength);
    EXPECT_EQ(capped.icons.size(), size_t(CChatMessage::kMaxIcons));

    CLogCapture log;
    struct SCase
    {
        const char* name;
        uint8_t kind;
        std::function<void(CNetMessage&)> box;
    };
    std::string manyDice;
    for (size_t i = 0; i <= CDieBox::kMaxWireDice; ++i)
        manyDice += "d6=1,";
    const SCase cases[] = {
        {"unknown kind", 7, [](CNetMessage&) {}},
        {"poll without its id", 2, [](CNetMessage&) {}},
        {"too many dice", 1, [&](CNetMessage& m) { m.writeString(manyDice + ":0:0"); }},
        {"dice text too long", 1,
         [](CNetMessage& m) { m.writeString(std::string(CChatMessage::kMaxDiceTextLength + 1, '1')); }},
    };
    for (const SCase& c : cases)
    {
        CNetMessage wire = withBox(c.kind, c.box);
        CChatMessage message;
        EXPECT_FALSE(message.readWire(wire, EChatWireForm::Full)) << c.name;
    }
    size_t dropped = 0;
    for (const std::string& line : log.lines())
        dropped += line.rfind("Network Warning: Dropped a chat message", 0) == 0;
    EXPECT_EQ(dropped, 4u);
}

// Regression: an icon or shortcut count of two billion before a string without its end kept the reader
// re-reading that string (which never moves on) two billion times: one message froze the host's step.
TEST_F(ChatMessageTest, AHugeCountBeforeAnUnendedStringEndsTheReadAtOnce)
{
    const std::pair<EChatWireForm, bool> cases[] = {
        {EChatWireForm::UpToIcons, false}, {EChatWireForm::Full, false}, {EChatWireForm::Full, true}};
    for (const auto& [form, inShortcuts] : cases)
    {
        SCOPED_TRACE(inShortcuts ? "shortcuts" : "icons");
        CNetMessage wire("CHATQ");
        for (int i = 0; i < 6; ++i)
            wire.writeString("x");
        if (inShortcuts)
            wire.writeInt(0);
        wire.writeInt(INT32_MAX);
        const char unended[] = {'a', 'b', 'c'};
        wire.writeBytes(reinterpret_cast<const uint8_t*>(unended), sizeof(unended));
        wire.prepareFrame();
        wire.beginRead();
        CChatMessage message;
        message.readWire(wire, form);
        EXPECT_TRUE(wire.isBad());
        EXPECT_TRUE(message.icons.empty());
        EXPECT_TRUE(message.shortcuts.empty());
    }
}

TEST_F(ChatMessageTest, ScriptTableForm)
{
    openChat(kNetModeClient);
    // On a client "secret" and "dicesecret" are ignored.
    CChatMessage client =
        fromScript("{ text = 'hi', secret = true, icon = 'one', dice = {}, dicesecret = true }");
    EXPECT_FALSE(client.secret);
    EXPECT_EQ(client.icons, (std::vector<std::string>{"one"}));
    EXPECT_EQ(client.getBoxKind(), EChatBoxKind::Dice);
    EXPECT_TRUE(fromScript("{ icon = {} }").icons.empty());
    EXPECT_EQ(fromScript("{ font = 12, mode = {}, sender = true }").font, "12");

    CNetManager::setHasSession(false);
    gSession.setNetMode(kNetModeHost);
    CNetManager::setHasSession(true);
    const int version = gSession.getRulesetVersion();
    gSession.setRulesetVersion(2999);
    EXPECT_TRUE(fromScript("{ dice = {} }").secret);
    EXPECT_FALSE(fromScript("{ dice = {}, dicesecret = false }").secret);
    gSession.setRulesetVersion(version);
    EXPECT_FALSE(fromScript("{ dice = {} }").secret);

    CChatMessage dice = fromScript("{ dice = { { type = 'd6', result = 4.7 }, { type = 'd77', result = 1 }, "
                                   "{ type = '-d8' }, 'x' }, diemodifier = -2.5, dicedisplay = 5 }");
    EXPECT_EQ(diceOf(dice), "d6=4,-d8=-1:-2:0");
    EXPECT_EQ(
        static_cast<const CDieBox*>(fromScript("{ dice = {}, dicedisplay = 3 }").box.get())->getDisplayMode(),
        3);

    // The event form gives a single icon back as a string and the dice as a list.
    lua_State* L = gScriptState;
    dice.icons = {"only"};
    dice.pushScriptTable(L);
    lua_getfield(L, -1, "icon");
    EXPECT_STREQ(lua_tostring(L, -1), "only");
    lua_getfield(L, -2, "dice");
    EXPECT_EQ(lua_objlen(L, -1), 2u);
    lua_getfield(L, -3, "diemodifier");
    EXPECT_EQ(lua_tonumber(L, -1), -2);
    lua_pop(L, 4);
}

// A peer's dice box whose results its dice cannot show (a forged d20 of 9999 made a total of 11001) drops
// the whole message with a log line; a die that counts against the total may carry its value negated.
TEST_F(ChatMessageTest, ForgedDieResultsOutsideTheFacesDropTheMessage)
{
    struct SCase
    {
        const char* text;
        bool taken;
    };
    const SCase cases[] = {
        {"d20=20,d6=1,d4=4:2:0", true},
        {"d20=1,d8=8:0:0", true},
        {"-d6=-3:0:0", true},
        {"-d6=3:0:0", true},
        {"dF=-1,dF=0,dF=1:0:0", true},
        {"d20=9999:0:0", false},
        {"d20=-5:0:0", false},
        {"d6=7:0:0", false},
        {"d6=0:0:0", false},
        {"d20=20,d6=7:0:0", false},
        {"-d6=-7:0:0", false},
        {"dF=2:0:0", false},
    };
    for (const SCase& c : cases)
        expectDiceRead(c.text, c.taken, false);
}

// A custom die without a script shows the faces of the die whose solid it borrows; one with a script
// shows whatever its "onValue" makes of them, which the receiver cannot know, so any value passes; so does
// a built-in die given a script. -1 is a script's die without a result.
TEST_F(ChatMessageTest, CustomDiceResultsFollowTheirSolidUnlessAScriptGivesThem)
{
    for (const char* shape : {"dplain", "dsign", "d10"})
        m_dieShapes.m_icons[shape] = addIcon(std::string("die_") + shape, 20, 20);
    m_dieShapes.m_customModels["dplain"] = dieTypeIndex("d6");
    m_dieShapes.m_customModels["dsign"] = dieTypeIndex("d6");
    m_dieShapes.m_scripted = {"dsign", "d10"};
    struct SCase
    {
        const char* text;
        bool taken;
    };
    const SCase cases[] = {
        {"dplain=1,dplain=6:0:0", true},
        {"-dplain=-6:0:0", true},
        {"dplain=7:0:0", false},
        {"dplain=0:0:0", false},
        {"-dplain=-7:0:0", false},
        {"dsign=0,dsign=1,-dsign=0:0:0", true},
        {"dsign=9999,-dsign=-9999:0:0", true},
        {"d10=250:0:0", true},
        {"d20=-1,d6=-1,dplain=-1:0:0", true},
        {"d20=-2:0:0", false},
    };
    for (const SCase& c : cases)
        expectDiceRead(c.text, c.taken, true);
}
