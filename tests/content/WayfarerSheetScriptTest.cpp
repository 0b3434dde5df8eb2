// Wayfarer's character sheet script: the modifier of each ability is worked out from its score and shown
// in the control named after the ability with "_mod"; controls stand in as plain tables.
#include "support/TestSupport.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{
const char* const kStandIns = R"(
    local score = 10
    shown = nil
    self = {
        strength = { getValue = function() return score end },
        strength_mod = { setValue = function(value) shown = value end },
    }
    function setScore(value) score = value end
)";

bool run(lua_State* L, const std::string& text, const char* name)
{
    if (luaL_loadbuffer(L, text.data(), text.size(), name) != 0 || lua_pcall(L, 0, 0, 0) != 0)
    {
        ADD_FAILURE() << lua_tostring(L, -1);
        lua_pop(L, 1);
        return false;
    }
    return true;
}
} // namespace

TEST(WayfarerSheetScript, ModifierFollowsTheScoreRoundingDown)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    const std::string script = readFileBytes(QM_SOURCE_DIR "/data/rulesets/Wayfarer/scripts/charsheet.lua");
    ASSERT_FALSE(script.empty());
    ASSERT_TRUE(run(L, kStandIns, "standins") && run(L, script, "charsheet.lua"));

    // Odd scores below 10 round down, not towards zero: 9 gives -1.
    const struct
    {
        int score;
        int modifier;
    } cases[] = {{1, -5}, {3, -4}, {8, -1}, {9, -1}, {10, 0}, {11, 0}, {12, 1}, {15, 2}, {18, 4}, {30, 10}};
    for (const auto& c : cases)
    {
        ASSERT_TRUE(run(L, "setScore(" + std::to_string(c.score) + ") updateModifier('strength')", "step"));
        lua_getglobal(L, "shown");
        EXPECT_EQ(lua_tointeger(L, -1), c.modifier) << "score " << c.score;
        lua_pop(L, 1);
    }
    // An ability without controls on the sheet changes nothing and raises no error.
    EXPECT_TRUE(run(L, "shown = nil updateModifier('luck')", "missing"));
    lua_getglobal(L, "shown");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_close(L);
}

// A sheet's character, the session's roles and the window that opens, for the portrait chooser.
const char* const kPortraitStandIns = R"(
    opened = nil
    local node = { getName = function() return "id-00003" end, isOwner = function() return owner end }
    self = { getDatabaseNode = function() return node end }
    User = { isHost = function() return host end, isLocal = function() return alone end }
    Interface = { openWindow = function(class, target) opened = { class, target == node } end }
)";

// Who may open the portrait chooser from a sheet: the host for any character, a player for their own,
// nobody in a game played alone (whose characters are no identities that could take a portrait).
TEST(WayfarerSheetScript, PortraitChooserOpensForTheHostAndTheOwner)
{
    const struct
    {
        const char* host;
        const char* local;
        const char* owner;
        bool opens;
    } cases[] = {{"true", "false", "false", true},
                 {"false", "false", "true", true},
                 {"false", "false", "false", false},
                 {"false", "true", "true", false}};
    const std::string script = readFileBytes(QM_SOURCE_DIR "/data/rulesets/Wayfarer/scripts/charsheet.lua");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("host ") + c.host + ", local " + c.local + ", owner " + c.owner);
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        const std::string roles =
            std::string("host, alone, owner = ") + c.host + ", " + c.local + ", " + c.owner;
        ASSERT_TRUE(run(L, roles, "roles") && run(L, kPortraitStandIns, "standins") &&
                    run(L, script, "charsheet.lua"));
        ASSERT_TRUE(run(L, "choosePortrait()", "click"));
        ASSERT_TRUE(run(L, "opens = opened ~= nil and opened[1] == 'portraitselect' and opened[2]", "check"));
        lua_getglobal(L, "opens");
        EXPECT_EQ(bool(lua_toboolean(L, -1)), c.opens);
        lua_close(L);
    }
}

// The portrait chooser steps round the pictures of the folder both ways and gives the character the one
// shown; with an empty folder it says so, names the folder and offers to open it, and gives nothing.
TEST(WayfarerSheetScript, PortraitChooserStepsRoundAndUsesThePictureShown)
{
    const char* const standIns = R"(
        files = { "a.png", "b.png", "c.png" }
        shown, used, closed, useVisible, folderVisible = nil, nil, false, true, false
        local node = {}
        User = { getPortraitFileList = function() return files end }
        self = {
            getDatabaseNode = function() return node end,
            close = function() closed = true end,
            candidate = { setFile = function(name) shown = name end,
                          activate = function(target) used = (target == node) and shown or "wrong node" end },
            file = { setValue = function(text) label = text end },
            use = { setVisible = function(visible) useVisible = visible end },
            openfolder = { setVisible = function(visible) folderVisible = visible end },
        }
    )";
    const std::string script =
        readFileBytes(QM_SOURCE_DIR "/data/rulesets/Wayfarer/scripts/portraitselect.lua");
    ASSERT_FALSE(script.empty());
    auto global = [](lua_State* L, const char* name)
    {
        lua_getglobal(L, name);
        std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return text;
    };

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_TRUE(run(L, standIns, "standins") && run(L, script, "portraitselect.lua") &&
                run(L, "onInit()", "init"));
    const struct
    {
        int step;
        const char* shown;
    } steps[] = {{-1, "c.png"}, {-1, "b.png"}, {1, "c.png"}, {1, "a.png"}, {1, "b.png"}};
    EXPECT_EQ(global(L, "shown"), "a.png");
    for (const auto& s : steps)
    {
        ASSERT_TRUE(run(L, "step(" + std::to_string(s.step) + ")", "step"));
        EXPECT_EQ(global(L, "shown"), s.shown);
        EXPECT_EQ(global(L, "label"), s.shown);
    }
    ASSERT_TRUE(run(L, "usePortrait()", "use"));
    EXPECT_EQ(global(L, "used"), "b.png");
    EXPECT_TRUE(run(L, "assert(closed)", "closed"));
    lua_close(L);

    L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_TRUE(run(L, standIns, "standins") && run(L, "files = {}", "empty") &&
                run(L, script, "portraitselect.lua") && run(L, "onInit() step(1) usePortrait()", "empty"));
    EXPECT_EQ(global(L, "shown"), "");
    EXPECT_EQ(global(L, "used"), "");
    EXPECT_NE(global(L, "label").find("~/.local/share/quillmoor/portraits/"), std::string::npos)
        << "the whole path of the folder";
    EXPECT_TRUE(run(L, "assert(not useVisible and folderVisible and not closed)", "hidden"));
    // "Open the folder": where no file manager could be started, the line names the folder to open by
    // hand; where one was, the line stays.
    ASSERT_TRUE(run(L, "Interface = { openDataFolder = function(sub) return opened, '~/data/' .. sub end }",
                    "opener"));
    ASSERT_TRUE(run(L, "opened = true; openFolder()", "opened"));
    EXPECT_NE(global(L, "label").find("~/.local/share/quillmoor/portraits/"), std::string::npos);
    ASSERT_TRUE(run(L, "opened = false; openFolder()", "not opened"));
    EXPECT_EQ(global(L, "label"),
              "No file manager could be started: open ~/data/portraits by hand, put pictures "
              "there and open this again.");
    lua_close(L);
}
