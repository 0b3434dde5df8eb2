// Die shapes from "die" and "customdie" definitions: defaults, replacement and removal, their errors, the
// desktop position, the tray link and a script's final result.
#include "content/ContentTestSupport.h"

#include "app/ChatInstall.h"
#include "chat/DragDropToken.h"
#include "content/DieShape.h"
#include "content/DieTrayLocator.h"
#include "support/SeamRecorders.h"

namespace
{
// Checks die shapes from their XML definitions up to the results of a throw. The load helper wraps
// a few elements in a root and loads them as a ruleset, after which the shapes are fetched by name
// from gAssetManager. Position tests feed a client size through the input recorder and a fixed
// point through the tray locator. Script tests need createScriptState before the load, since the
// dice they define carry Lua code.
class DieShapeTest : public CContentFixture
{
protected:
    bool load(const std::string& elements)
    {
        std::filesystem::remove_all(gDataDir + "rulesets/R");
        writeRuleset("R", EContentStore::Folder, {{"base.xml", "<root>" + elements + "</root>"}});
        return loadSessionRuleset("R");
    }
    CInputHostRecorder m_input;
};

// Gives the same point for any die and notes which types were asked for. Setting found to false
// plays a tray that has no such die.
class CFixedTray : public IDieTrayLocator
{
public:
    bool trayDieScreenPoint(EDieType type, UiPoint& out) override
    {
        asked.push_back(type);
        out = {123, 45};
        return found;
    }
    bool found = true;
    std::vector<EDieType> asked;
};
} // namespace

TEST_F(DieShapeTest, DefinitionsFillTheirDefaultsFromNameAndModel)
{
    ASSERT_TRUE(
        load("<die name=\"d6\"><icon>d6icon</icon><position>-60,-60</position></die>"
             "<die name=\"d12\"/><die name=\"odd\"><model>d7</model></die>"
             "<customdie name=\"fate6\"><model>d6</model><menuicon>m</menuicon><position>5,5</position>"
             "</customdie><die name=\"p\"><position point=\"10,20\"/></die>"
             "<die name=\"bad\"><position>x</position></die>"));
    // The model comes from the model element or, without one, from the name. "odd" has the unknown
    // model d7 and "p" a name that is no die type, so both end as D20.
    struct Case
    {
        const char* name;
        EDieType model;
        const char* icon;
        bool custom;
        UiPoint position;
    };
    const Case cases[] = {
        {"d6", EDieType::D6, "d6icon", false, {-60, -60}},
        {"d12", EDieType::D12, "", false, {0, 0}},
        {"odd", EDieType::D20, "", false, {0, 0}},
        // The icon of the model's shape; custom dice take no position.
        {"fate6", EDieType::D6, "d6icon", true, {0, 0}},
        {"p", EDieType::D20, "", false, {10, 20}},
        {"bad", EDieType::D20, "", false, {0, 0}},
    };
    for (const Case& c : cases)
    {
        CDieShape* shape = gAssetManager.findDieShape(c.name);
        ASSERT_NE(shape, nullptr) << c.name;
        EXPECT_EQ(shape->name(), c.name);
        EXPECT_EQ(shape->model(), c.model) << c.name;
        EXPECT_EQ(shape->iconName(), c.icon) << c.name;
        EXPECT_EQ(shape->isCustom(), c.custom) << c.name;
        EXPECT_EQ(shape->position(), c.position) << c.name;
        EXPECT_FALSE(shape->hasScript());
    }
    EXPECT_EQ(gAssetManager.findDieShape("fate6")->menuIconName(), "m");
    // A leading minus marks a subtracted die and is left out of the lookup, so both names give the
    // same shape.
    EXPECT_EQ(gAssetManager.findDieShape("-d6"), gAssetManager.findDieShape("d6"));
}

// A plain second definition replaces the first, while merge="delete" needs an existing shape to
// remove.
TEST_F(DieShapeTest, LaterDefinitionsReplaceAndDeleteWithTheirErrorsLogged)
{
    CLogCapture log;
    ASSERT_TRUE(load("<die name=\"d8\"><icon>first</icon></die><die name=\"d8\"><icon>second</icon></die>"));
    EXPECT_EQ(gAssetManager.findDieShape("d8")->iconName(), "second");

    // The first delete removes d8 and the second finds nothing, which gives the first expected
    // line. The value "join" is unknown, so that element is skipped and no d4 is made.
    ASSERT_TRUE(
        load("<die name=\"d8\"/><die name=\"d8\" merge=\"delete\"/><die name=\"d8\" merge=\"delete\"/>"
             "<die name=\"d4\" merge=\"join\"/><die><icon>x</icon></die>"
             "<customdie name=\"c\" merge=\"delete\"/>"));
    EXPECT_EQ(gAssetManager.findDieShape("d8"), nullptr);
    EXPECT_EQ(gAssetManager.findDieShape("d4"), nullptr);
    // The lines are matched in part and stop before the file name, so the test does not depend on
    // how the file is written there.
    const std::vector<std::string> expected = {
        "die: Defined with a merge attribute, but the name attribute (d8) does not match an existing die. "
        "Skipped. File (",
        "die: Defined with unrecognized merge attribute value (join). Skipped. File (",
        "die: Must have a name attribute. File (",
        "customdie: Defined with a merge attribute, but the name attribute (c) does not match",
    };
    for (const std::string& line : expected)
        EXPECT_TRUE(log.contains(line)) << line;
}

// The window size is changed halfway to show which positions are worked out anew and which follow
// the tray.
TEST_F(DieShapeTest, ScreenPositionCountsNegativeCoordinatesFromTheFarEdgesOnceEnabled)
{
    m_input.onGetClientPixelRect = [](RECT& pixels)
    {
        pixels = {0, 0, 1000, 700};
        return true;
    };
    ASSERT_TRUE(load("<die name=\"d6\"><position>-60,-60</position></die><die name=\"d4\"><position>30,-1"
                     "</position></die><customdie name=\"c\"><model>d6</model></customdie>"));
    CDieShape* d6 = gAssetManager.findDieShape("d6");
    EXPECT_EQ(d6->screenPosition(), (UiPoint{0, 0})) << "no position until the scene enables it";
    d6->enableDesktopPosition();
    // In a client area of 1000 by 700, -60,-60 becomes 1000-60 and 700-60. For d4 the x of 30 is
    // counted from the left and -1 from the bottom, giving 30,699.
    EXPECT_EQ(d6->screenPosition(), (UiPoint{940, 640}));
    CDieShape* d4 = gAssetManager.findDieShape("d4");
    d4->enableDesktopPosition();
    EXPECT_EQ(d4->screenPosition(), (UiPoint{30, 699}));

    m_input.onGetClientPixelRect = [](RECT& pixels)
    {
        pixels = {0, 0, 800, 600};
        return true;
    };
    // Positions are computed when asked to, so a new client size needs this call; 800 by 600 then
    // gives 740,540.
    gAssetManager.repositionDieShapes();
    EXPECT_EQ(d6->screenPosition(), (UiPoint{740, 540}));

    // Linked to the tray's die, the position follows it until unlinked.
    CFixedTray tray;
    IDieTrayLocator* previous = dieTrayLocatorSeam().install(&tray);
    d6->linkToTrayDie(true);
    EXPECT_TRUE(d6->isLinked());
    EXPECT_EQ(d6->screenPosition(), (UiPoint{123, 45}));
    EXPECT_EQ(tray.asked, std::vector<EDieType>{EDieType::D6});
    // A linked die keeps the tray's point even when the other shapes are placed again.
    gAssetManager.repositionDieShapes();
    EXPECT_EQ(d6->screenPosition(), (UiPoint{123, 45}));
    d6->linkToTrayDie(false);
    // Unlinking goes back to the position from the definition, worked out for the present size of
    // 800 by 600.
    EXPECT_EQ(d6->screenPosition(), (UiPoint{740, 540}));
    // Custom shapes and shapes without an enabled position never link.
    CDieShape* custom = gAssetManager.findDieShape("c");
    // The position is enabled and the tray still finds its dice, so being custom is what prevents
    // this link.
    custom->enableDesktopPosition();
    custom->linkToTrayDie(true);
    // d4 has an enabled position already; here the link fails because the tray does not find the
    // die.
    tray.found = false;
    d4->linkToTrayDie(true);
    EXPECT_FALSE(custom->isLinked());
    EXPECT_FALSE(d4->isLinked());
    // The tray is a local object, so the earlier locator has to be back before the test returns.
    dieTrayLocatorSeam().install(previous);
}

TEST_F(DieShapeTest, ScriptsChangeTheFinalResultOnlyWithANumber)
{
    createScriptState();
    CLogCapture log;
    // The less-than sign is written as &lt; because the script sits inside XML text.
    ASSERT_TRUE(load(
        "<customdie name=\"low\"><model>d6</model><script>function onValue(n) if n &lt; 4 then return 0 end "
        "return n + 0.7 end</script></customdie>"
        "<customdie name=\"words\"><script>function onValue(n) return \"ten\" end</script></customdie>"
        "<customdie name=\"broken\"><script>function onValue(n) error(\"boom\") end</script></customdie>"
        "<customdie name=\"quiet\"><script>x = 1</script></customdie><die name=\"d6\"/>"));
    struct Case
    {
        const char* name;
        int in;
        int out;
    };
    // For "low", 2 and -5 are below 4 and give 0, while 5 gives 5.7 and is cut to 5. A string
    // result, a script error and a script without onValue leave the number as it was.
    const Case cases[] = {{"low", 2, 0},    {"low", 5, 5},   {"low", -5, 0}, {"words", 3, 3},
                          {"broken", 4, 4}, {"quiet", 6, 6}, {"d6", 2, 2}};
    for (const Case& c : cases)
    {
        CDieShape* shape = gAssetManager.findDieShape(c.name);
        ASSERT_NE(shape, nullptr) << c.name;
        EXPECT_EQ(shape->applyOnValue(c.in), c.out) << c.name << " " << c.in;
    }
    EXPECT_TRUE(gAssetManager.findDieShape("low")->hasScript());
    // An error in a script does not change the throw, but it has to show up in the log.
    EXPECT_TRUE(log.contains("boom"));
}

// A settled throw's results pass through each die's script as the program reports them: a die named with
// a leading "-" is negated first, a die without a script keeps its result.
TEST_F(DieShapeTest, ThrowResultsPassThroughTheDieScripts)
{
    createScriptState();
    ASSERT_TRUE(load("<customdie name=\"tens\"><model>d6</model><script>function onValue(n) return n * 10 end"
                     "</script></customdie><die name=\"d6\"/>"));
    installChatServices();
    CDragDropToken drag;
    drag.setType("dice");
    for (const char* die : {"tens", "-tens", "d6"})
        drag.addDie(die);
    // The results go to the dice in the order they were added: 2 becomes 20, 3 is negated to -3
    // and then becomes -30, and the plain d6 keeps 4. The results name the die without its minus.
    drag.applyDieResults({{"tens", 2}, {"tens", 3}, {"d6", 4}});
    EXPECT_EQ(drag.getDieResults(), (std::vector<int32_t>{20, -30, 4}));
}

TEST_F(DieShapeTest, TheShippedRulesetOffersEveryBuiltInDie)
{
    // The file is read from the source tree, so a change to the shipped dice can make this test
    // fail.
    std::string text = readFileBytes(QM_SOURCE_DIR "/data/rulesets/Wayfarer/windows/dice.xml");
    ASSERT_FALSE(text.empty());
    // A small base.xml includes just the dice file, which keeps the rest of the shipped ruleset
    // out of the load.
    writeRuleset("R", EContentStore::Folder,
                 {{"base.xml", "<root><includefile source=\"dice.xml\"/></root>"}, {"dice.xml", text}});
    ASSERT_TRUE(loadSessionRuleset("R"));
    for (const char* name : {"d4", "d6", "d8", "d10", "d12", "d20", "d100", "dF"})
    {
        CDieShape* shape = gAssetManager.findDieShape(name);
        ASSERT_NE(shape, nullptr) << name;
        // Turning the model back into a name catches a die that fell back to D20 because its name
        // was not recognised.
        EXPECT_EQ(dieTypeName(int(shape->model())), name);
        EXPECT_FALSE(shape->isCustom());
    }
    EXPECT_EQ(gAssetManager.findDieShape("d20")->position(), (UiPoint{-44, -78}));
}
