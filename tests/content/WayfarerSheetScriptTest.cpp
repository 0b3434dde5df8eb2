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
    // No fixed path that another data folder would make wrong: the folder by its place in the data folder.
    EXPECT_EQ(global(L, "label"), "No pictures yet: put some into portraits/ in your data folder, which the "
                                  "button opens, and open this again.");
    EXPECT_TRUE(run(L, "assert(not useVisible and folderVisible and not closed)", "hidden"));
    // "Open the folder": the line names the folder the program opened, and says to open it by hand where
    // no file manager could be started.
    ASSERT_TRUE(run(L, "Interface = { openDataFolder = function(sub) return opened, '~/data/' .. sub end }",
                    "opener"));
    ASSERT_TRUE(run(L, "opened = true; openFolder()", "opened"));
    EXPECT_EQ(global(L, "label"), "Put pictures into ~/data/portraits and open this again.");
    ASSERT_TRUE(run(L, "opened = false; openFolder()", "not opened"));
    EXPECT_EQ(global(L, "label"),
              "No file manager could be started: open ~/data/portraits by hand, put pictures "
              "there and open this again.");
    lua_close(L);
}

// The hints under the token bag and the map list, for each role: the host's names its folder by its place
// and offers the button that opens it, then names the folder the program opened (or says to open it by
// hand); a player is told nothing only a host can do and gets no button; a ruleset played without a
// campaign is told that its pictures come with one. No hint names a fixed path.
TEST(WayfarerSheetScript, HintsUnderTheBagAndTheMapListFitTheUsersRole)
{
    const char* const standIns = R"(
        hint, buttonVisible, opened, asked = "", false, false, nil
        User = { isHost = function() return role == "host" end, isLocal = function() return role == "local" end }
        local function open(sub) asked = sub; return opened, "~/elsewhere/quillmoor/" .. sub end
        Interface = { openDataFolder = open, openCampaignFolder = open }
        self = {
            hint = { setValue = function(text) hint = text end },
            openfolder = { setVisible = function(visible) buttonVisible = visible end },
        }
    )";
    auto global = [](lua_State* L, const char* name)
    {
        lua_getglobal(L, name);
        std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : (lua_toboolean(L, -1) ? "true" : "");
        lua_pop(L, 1);
        return text;
    };
    const struct
    {
        const char* script;
        const char* role;
        const char* hint;
        bool button;
    } cases[] = {
        {"tokenbag.lua", "host",
         "Your own tokens: drop picture files here, or put them into tokens/host/ in your data folder, which "
         "the button opens.",
         true},
        {"tokenbag.lua", "client",
         "The game master's tokens show here: ask the game master for the pictures you want to play with.",
         false},
        {"tokenbag.lua", "local",
         "Tokens come with a campaign: make or choose one in the launcher and play it to add your own.",
         false},
        {"imagelist.lua", "host",
         "Your maps: put pictures into images/ in this campaign's folder, which the button opens, or load a "
         "module that holds maps.",
         true},
        {"imagelist.lua", "client",
         "The maps the game master shares with you show here, and those of the modules you may load.", false},
        {"imagelist.lua", "local",
         "Maps come with a campaign: make or choose one in the launcher and play it, or load a module that "
         "holds maps.",
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.script) + " as " + c.role);
        const std::string script =
            readFileBytes(std::string(QM_SOURCE_DIR "/data/rulesets/Wayfarer/scripts/") + c.script);
        ASSERT_FALSE(script.empty());
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        ASSERT_TRUE(run(L, std::string("role = '") + c.role + "'", "role") && run(L, standIns, "standins") &&
                    run(L, script, c.script) && run(L, "onInit()", "init"));
        EXPECT_EQ(global(L, "hint"), c.hint);
        EXPECT_EQ(global(L, "buttonVisible") == "true", c.button);
        lua_close(L);
    }

    // The host's buttons: the folder the program opened, named whole, or to be opened by hand.
    const struct
    {
        const char* script;
        bool opened;
        const char* hint;
    } opens[] = {
        {"tokenbag.lua", true,
         "Your own tokens: drop picture files here, or put them into ~/elsewhere/quillmoor/tokens/host."},
        {"tokenbag.lua", false,
         "No file manager could be started: open ~/elsewhere/quillmoor/tokens/host by hand and put pictures "
         "there, or drop picture files here."},
        {"imagelist.lua", true,
         "Your maps: put pictures into ~/elsewhere/quillmoor/images, or load a module that holds maps."},
        {"imagelist.lua", false,
         "No file manager could be started: open ~/elsewhere/quillmoor/images by hand and put pictures "
         "there, "
         "or load a module that holds maps."},
    };
    for (const auto& o : opens)
    {
        SCOPED_TRACE(std::string(o.script) + (o.opened ? " opened" : " not opened"));
        const std::string script =
            readFileBytes(std::string(QM_SOURCE_DIR "/data/rulesets/Wayfarer/scripts/") + o.script);
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        ASSERT_TRUE(run(L, "role = 'host'", "role") && run(L, standIns, "standins") &&
                    run(L, script, o.script) &&
                    run(L, std::string("opened = ") + (o.opened ? "true" : "false"), "opened") &&
                    run(L, "onInit() openFolder()", "open"));
        EXPECT_EQ(global(L, "hint"), o.hint);
        lua_close(L);
    }
}
