// Wayfarer's chat script: "/roll" and "/die" throw the dice of an expression through Comm.throwDice,
// landed dice report with their sum, "/help" lists the commands, and a command nobody knows gets one line
// that says so. The packages stand in as plain tables that record what the script asks of them.
#include "support/TestSupport.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{
const char* const kStandIns = R"(
    handlers, thrown, lines, delivered = {}, {}, {}, {}
    Comm = {
        registerSlashHandler = function(name, handler) handlers[name] = handler end,
        throwDice = function(kind, dice, modifier, description)
            thrown[#thrown + 1] = kind .. ":" .. table.concat(dice, ",") .. ":" .. modifier .. ":" .. description
        end,
        addChatMessage = function(message) lines[#lines + 1] = message.text end,
        deliverChatMessage = function(message) delivered[#delivered + 1] = message end,
    }
    User = { isHost = function() return true end, isLocal = function() return false end,
             getUsername = function() return "Marta" end, getIdentityLabel = function() return identity end }
    -- The drag data of a throw: its kind and, per slot, the dice with their results and the number.
    function makeDrag(kind, slots)
        local current = 1
        return {
            getType = function() return kind end,
            getSlotCount = function() return #slots end,
            setSlot = function(n) current = n end,
            getDescription = function() return "2d6+1" end,
            getDieList = function() return slots[current].dice end,
            getNumberData = function() return slots[current].number end,
            getSecret = function() return false end,
        }
    end
)";

class WayfarerChatScript : public testing::Test
{
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        const std::string script = readFileBytes(QM_SOURCE_DIR "/data/rulesets/Wayfarer/scripts/chat.lua");
        ASSERT_FALSE(script.empty());
        ASSERT_EQ(run(kStandIns), "");
        ASSERT_EQ(run(script + "\nonInit()"), "");
    }
    void TearDown() override { lua_close(L); }

    // Runs the text; the error message, or empty.
    std::string run(const std::string& text)
    {
        if (luaL_loadbuffer(L, text.data(), text.size(), "step") != 0 || lua_pcall(L, 0, 0, 0) != 0)
        {
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        return "";
    }

    std::string global(const std::string& expression)
    {
        if (!run("result = tostring(" + expression + ")").empty())
            return "<error>";
        lua_getglobal(L, "result");
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }

    lua_State* L = nullptr;
};
} // namespace

TEST_F(WayfarerChatScript, RollThrowsTheDiceOfTheExpression)
{
    const struct
    {
        const char* typed;
        const char* thrown;
    } cases[] = {
        {"2d6+1", "dice:d6,d6:1:2d6+1"},
        {"1d20+3", "dice:d20:3:1d20+3"},
        {" d8 + d4 - 2 ", "dice:d8,d4:-2:d8 + d4 - 2"},
        {"dF", "dice:dF:0:dF"},
        {"3d100", "dice:d100,d100,d100:0:3d100"},
    };
    for (const auto& c : cases)
    {
        ASSERT_EQ(run("thrown = {} handlers.roll(nil, '" + std::string(c.typed) + "')"), "");
        EXPECT_EQ(global("thrown[1]"), c.thrown) << c.typed;
        EXPECT_EQ(global("#thrown"), "1") << c.typed;
    }
    ASSERT_EQ(run("thrown = {} handlers.die(nil, '2d6')"), "");
    EXPECT_EQ(global("thrown[1]"), "dice:d6,d6:0:2d6");
}

// What is not a roll of known dice throws nothing and tells how a roll is typed, in one line.
TEST_F(WayfarerChatScript, ARollThatIsNoExpressionExplainsItself)
{
    for (const char* typed : {"", "2x6", "d7", "-d6", "3d6+", "41d6", "0d6", "d20 and more"})
    {
        ASSERT_EQ(run("thrown, lines = {}, {} handlers.roll(nil, '" + std::string(typed) + "')"), "");
        EXPECT_EQ(global("#thrown"), "0") << typed;
        EXPECT_EQ(global("#lines"), "1") << typed;
        EXPECT_NE(global("lines[1]").find("/roll 1d20+3"), std::string::npos) << typed;
    }
}

TEST_F(WayfarerChatScript, HelpListsTheCommandsAndAnUnknownOneSaysSo)
{
    ASSERT_EQ(run("lines = {} handlers.help(nil, '')"), "");
    EXPECT_EQ(global("#lines"), "1");
    const std::string help = global("lines[1]");
    for (const char* command : {"/roll", "/die", "/w ", "/vote", "/help"})
        EXPECT_NE(help.find(command), std::string::npos) << command << " in " << help;

    ASSERT_EQ(run("lines = {} unknownCommand('/dance')"), "");
    EXPECT_EQ(global("#lines"), "1");
    EXPECT_EQ(global("lines[1]"), "Unknown command /dance: type /help for the list of commands.");
}

// Landed dice come back as one message per slot of the throw with their sum shown after them (display mode
// 1), said by the current character, else by the player; a drag of anything else is left to the chat.
TEST_F(WayfarerChatScript, LandedDiceReportWithTheirSum)
{
    const std::string throwOf =
        "makeDrag('dice', {{dice = {{type = 'd6', result = 4}, {type = 'd6', result = 5}}, "
        "number = 1}, {number = 2}})";
    ASSERT_EQ(run("delivered = {} handled = reportDice(" + throwOf + ")"), "");
    EXPECT_EQ(global("handled"), "true");
    ASSERT_EQ(global("#delivered"), "2");
    EXPECT_EQ(global("delivered[1].type"), "dice");
    EXPECT_EQ(global("delivered[1].text"), "2d6+1");
    EXPECT_EQ(global("delivered[1].dicedisplay"), "1");
    EXPECT_EQ(global("delivered[1].diemodifier"), "1");
    EXPECT_EQ(global("delivered[1].dice[2].result"), "5");
    EXPECT_EQ(global("delivered[1].sender .. ' ' .. delivered[1].font"), "Marta oocfont");
    EXPECT_EQ(global("#delivered[2].dice .. ' ' .. delivered[2].diemodifier"), "0 2");

    ASSERT_EQ(run("identity = 'Brom' delivered = {} reportDice(" + throwOf + ") identity = nil"), "");
    EXPECT_EQ(global("delivered[1].sender .. ' ' .. delivered[1].font"), "Brom systemfont");

    ASSERT_EQ(run("delivered = {} handled = reportDice(makeDrag('number', {}))"), "");
    EXPECT_EQ(global("handled"), "false");
    EXPECT_EQ(global("#delivered"), "0");
}
