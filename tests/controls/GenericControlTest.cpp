// The generic control: its icon fitted and tinted, icons set by scripts (kept names, portrait icons that
// come later) and the script errors.
#include "controls/ControlsTestSupport.h"

#include <fstream>

namespace
{
// Opens sheets from XML, works the controls with lines of Lua, and reads the outcome as drawn
// sprites, control state, log lines or script variables. The lua helper gives an empty string when
// the script ran without error, and scriptError gives the text of the error raised. Icons are
// looked up by name, so whether one is registered before or after the control asks for it is part
// of what is tested. The last test goes beyond the generic control and checks the script functions
// of five control kinds against name lists kept in text files.
class GenericControlTest : public CControlsFixture
{
protected:
    // Joins the sprites with spaces, so a control that draws nothing gives an empty string and an
    // extra sprite breaks an exact comparison.
    std::string drawn(CWindowControl* control)
    {
        std::string out;
        for (const std::string& sprite : drawnSprites(control))
            out += (out.empty() ? "" : " ") + sprite;
        return out;
    }
};

TEST_F(GenericControlTest, IconsAreFittedCentredAndTinted)
{
    // Registered before the sheet opens, because the control looks for its icon while loading and
    // logs an error when there is none.
    addIcon("big", 80, 40);
    addIcon("small", 10, 10);
    CWindowInstance* window =
        openSheet("<genericcontrol name='g'><bounds>20,30,40,20</bounds><icon>big</icon></genericcontrol>"
                  "<genericcontrol name='plain'><bounds>0,0,10,10</bounds></genericcontrol>",
                  false);
    CGenericControl* g = find<CGenericControl>(window, "g");
    ASSERT_TRUE(g);
    RECT desktop;
    g->getControlRectOnDesktop(desktop);
    const std::string at = std::to_string(desktop.left) + "," + std::to_string(desktop.top);
    // The 80 by 40 icon is halved to fill the 40 by 20 bounds, so it starts right at the control's
    // corner.
    EXPECT_EQ(drawn(g), "80x40@" + at + " w40 ffffffff") << "twice as large: half size";
    ASSERT_EQ(lua(window, "g.setIcon('small') g.setColor('80ffffff')"), "");
    // A smaller icon is centred and not enlarged: (40 - 10) / 2 = 15 across and (20 - 10) / 2 = 5
    // down.
    EXPECT_EQ(drawn(g), "10x10@" + std::to_string(desktop.left + 15) + "," + std::to_string(desktop.top + 5) +
                            " w10 80ffffff");
    ASSERT_EQ(lua(window, "g.setColor(nil)"), "");
    EXPECT_NE(drawn(g).find("ffffffff"), std::string::npos) << "nil restores opaque white";
    EXPECT_EQ(drawn(find<CGenericControl>(window, "plain")), "") << "no icon: frames and widgets only";
}

TEST_F(GenericControlTest, SetIconKeepsPortraitNamesAndLogsOthers)
{
    // Must exist before the sheet opens, since the first message expected is logged during
    // loading.
    CLogCapture log;
    CWindowInstance* window = openSheet(
        "<genericcontrol name='g'><bounds>0,0,40,40</bounds><icon>nothere</icon></genericcontrol>", false);
    CGenericControl* g = find<CGenericControl>(window, "g");
    ASSERT_TRUE(g);
    EXPECT_TRUE(log.contains("genericcontrol: Could not find icon (nothere) for control (g)"));
    log.clear();

    struct SCase
    {
        const char* call;
        bool hasIcon;
        const char* name;
        const char* logged; // "" when nothing is logged
    };
    // The cases run in order on one control. The second keeps its portrait name because of the
    // true argument, and the third has to clear that name again.
    const SCase cases[] = {
        {"g.setIcon('portrait_hero_token')", false, "", ""},
        {"g.setIcon('portrait_hero_token', true)", false, "portrait_hero_token", ""},
        {"g.setIcon()", false, "", ""},
        {"g.setIcon('missing')", false, "", "setIcon: Could not find icon (missing)"},
        {"g.setIcon({})", false, "", ""},
    };
    for (const SCase& c : cases)
    {
        log.clear();
        ASSERT_EQ(lua(window, c.call), "") << c.call;
        // The answer is turned into text because field reads script variables as strings.
        ASSERT_EQ(lua(window, "has = tostring(g.hasIcon())"), "");
        EXPECT_EQ(field(window, "has"), c.hasIcon ? "true" : "false") << c.call;
        EXPECT_EQ(g->getIconName(), c.name) << c.call;
        // Compares in both directions, so a message where none is expected fails just as a missing
        // one does.
        EXPECT_EQ(log.lines().empty(), !*c.logged) << c.call;
        if (*c.logged)
        {
            EXPECT_TRUE(log.contains(c.logged)) << c.call;
        }
    }
    // A kept portrait name shows the picture once the portrait is registered.
    ASSERT_EQ(lua(window, "g.setIcon('portrait_hero_token', true)"), "");
    // The icon is not set again after this; hasIcon finds it from the name that was kept.
    addIcon("portrait_hero_token", 20, 20);
    ASSERT_EQ(lua(window, "has = tostring(g.hasIcon())"), "");
    EXPECT_EQ(field(window, "has"), "true");

    // Leaving the argument out is an error, although an explicit nil is accepted and restores the
    // default colour.
    EXPECT_EQ(scriptError(window, "g.setColor()"),
              "bad argument #1 to 'setColor' (string expected, got no value)");
    EXPECT_EQ(scriptError(window, "g.setColor(true)"),
              "bad argument #1 to 'setColor' (string expected, got boolean)");
}
} // namespace

namespace
{
std::vector<std::string> pinnedNames(const std::string& face)
{
    // A file that cannot be opened gives an empty list, which the caller's check for empty names
    // reports.
    std::ifstream file(std::string(QM_SOURCE_DIR) + "/tests/script/package-names/" + face + ".txt");
    std::vector<std::string> names;
    for (std::string line; std::getline(file, line);)
    {
        if (!line.empty())
            names.push_back(line);
    }
    return names;
}

// The script functions of each control are pinned: renaming one breaks rulesets. A function kept by a
// script after its control is gone does nothing.
TEST_F(GenericControlTest, EveryControlsOwnFunctionNamesArePinnedAndOutliveTheirControl)
{
    // Each control is named after its tag, so one string serves as the Lua variable and as the
    // name of the list file.
    CWindowInstance* window =
        openSheet("<genericcontrol name='genericcontrol'/><buttoncontrol name='buttoncontrol'/>"
                  "<numbercontrol name='numbercontrol'/><scrollbarcontrol name='scrollbarcontrol'/>"
                  "<portraitselectioncontrol name='portraitselectioncontrol'/>",
                  false);
    for (const char* face :
         {"genericcontrol", "buttoncontrol", "numbercontrol", "scrollbarcontrol", "portraitselectioncontrol"})
    {
        const std::vector<std::string> names = pinnedNames(face);
        ASSERT_FALSE(names.empty()) << face;
        // The script extends the table made by earlier rounds, so functions of all five controls
        // are in it at the end.
        std::string keep = "kept = kept or {} ";
        for (const std::string& name : names)
        {
            ASSERT_EQ(lua(window, std::string("kind = type(") + face + "." + name + ")"), "");
            EXPECT_EQ(field(window, "kind"), "function") << face << "." << name;
            keep += "table.insert(kept, " + std::string(face) + "." + name + ") ";
        }
        // The functions are stored and the control destroyed in one script, in that order, since
        // they could not be reached through the control afterwards.
        ASSERT_EQ(lua(window, keep + face + ".destroy()"), "") << face;
    }
    // Arguments of mixed types are passed on purpose: with its control gone, a function must not
    // raise an argument error either.
    EXPECT_EQ(lua(window, "for _, f in ipairs(kept) do f(1, 'x', {}) end"), "");
    EXPECT_TRUE(window->controls().empty());
}
} // namespace
