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
