// The dice scene of a session: on the host and in local play it takes the "DiceColor" setting, the pips'
// byte on top (0xFF light, 0 dark) and red in the lowest byte.
#include "app/DiceInstall.h"
#include "app/ModeSwitch.h"
#include "base/Session.h"
#include "chat/DieBody.h"
#include "chat/DieShapeSeam.h"
#include "chat/Scene.h"
#include "content/AssetManager.h"
#include "content/DieShape.h"
#include "images/PointerContainer.h"
#include "io/DataNode.h"
#include "io/Registry.h"
#include "io/SettingsStore.h"
#include "network/IdentityColourSeam.h"
#include "render/Bitmap.h"
#include "render/ResourceTable.h"
#include "support/TestSupport.h"
#include "windows/Cursor.h"
#include "windows/DiceInputSeam.h"
#include "windows/RadialMenu.h"

#include <gtest/gtest.h>

namespace
{
// A local session with settings files of its own.
class DiceInstallTest : public testing::Test
{
protected:
    void SetUp() override
    {
        setRegistryFiles(m_dir.file("etc/settings.xml"), m_dir.file("config/machine.xml"),
                         m_dir.file("config/settings.xml"));
        m_mode = gSession.getNetMode();
        gSession.setNetMode(kNetModeLocal);
    }
    void TearDown() override
    {
        gSession.setNetMode(m_mode);
        setRegistryFiles(m_dir.file("none/a"), m_dir.file("none/b"), m_dir.file("none/c"));
    }

private:
    CTempDir m_dir;
    ENetMode m_mode = kNetModeNone;
};
} // namespace

TEST_F(DiceInstallTest, TheSceneOfALocalSessionTakesTheDiceColourSetting)
{
    struct SCase
    {
        uint32_t setting;
        uint32_t colour;
        bool lightPips;
    };
    const SCase cases[] = {
        {0xFF2A0070u, 0xFF70002Au, true},
        {0x00302010u, 0xFF102030u, false},
    };
    for (const SCase& c : cases)
    {
        writeUserRegistryDword("DiceColor", c.setting, 0xFFFFFFFFu);
        createDiceScene();
        ASSERT_NE(gScene, nullptr);
        EXPECT_EQ(gScene->diceColour(), c.colour) << std::hex << c.setting;
        EXPECT_EQ((gScene->diceFlags() & CDieBody::kFlagLightPips) != 0, c.lightPips)
            << std::hex << c.setting;
        destroyDiceScene();
    }
}

namespace
{
// A ruleset whose only built-in die is the d6, so that the scene lays one die on the desktop.
class COneDieShape : public IDieShapeSource
{
public:
    bool hasDieShape(const std::string& name) override { return name == "d6"; }
    CBitmap* dieShapeIcon(const std::string&) override { return nullptr; }
    int dieShapeModel(const std::string& name) override { return name == "d6" ? 4 : -1; }
    bool isBuiltInDieShape(const std::string& name) override { return name == "d6"; }
    bool dieShapeHasScript(const std::string&) override { return false; }
    void enableDieShapePosition(const std::string&) override {}
    bool dieShapePosition(const std::string&, int&, int&) override { return false; }
    int applyDieShapeOnValue(const std::string&, int result) override { return result; }
};
} // namespace

// Regression: a colour chosen during the session (User.setCurrentIdentityColors) reached only the
// settings; the dice lying on the desktop and the host's pointers kept the colour of the session's start.
TEST_F(DiceInstallTest, AColourChosenDuringTheSessionRecoloursTheRestingDiceAndThePointers)
{
    COneDieShape shapes;
    IDieShapeSource* previousShapes = dieShapeSeam().install(&shapes);
    installDiceServices();
    IIdentityColours* colours = identityColoursSeam().get();
    ASSERT_NE(colours, nullptr);
    clearPointerColors();

    createDiceScene();
    ASSERT_NE(gScene, nullptr);
    ASSERT_EQ(gScene->tray().restingCount(), 1u);
    const CDieBody& resting = *gScene->tray().bodies()[0];
    // Without a "DiceColor" setting the host's pointers take the default dice colour, not black.
    EXPECT_EQ(colours->pointerColour(""), 0x2A0070u);
    EXPECT_FALSE(colours->darkPips());

    struct SCase
    {
        uint32_t colour;
        bool dark;
        uint32_t dice;
    };
    const SCase cases[] = {{0xFF302010u, true, 0xFF102030u}, {0xFF0080FFu, false, 0xFFFF8000u}};
    for (const SCase& c : cases)
    {
        colours->setDiceColour(c.colour, c.dark);
        colours->setPointerColour(c.colour, "");
        EXPECT_EQ(gScene->diceColour(), c.dice) << std::hex << c.colour;
        EXPECT_EQ(resting.colour(), c.dice) << std::hex << c.colour;
        EXPECT_EQ((resting.flags() & CDieBody::kFlagLightPips) == 0, c.dark) << std::hex << c.colour;
        EXPECT_EQ(colours->darkPips(), c.dark);
        EXPECT_EQ(getPointerColor(""), c.colour);
    }
    destroyDiceScene();
    // Without a scene (a ruleset's onInit runs before it is built) the colour is kept and read back; the
    // session's end forgets it.
    colours->setDiceColour(0xFF000000u, true);
    EXPECT_TRUE(colours->darkPips());
    colours->setDiceColour(0xFF000000u, false);
    EXPECT_FALSE(colours->darkPips());
    forgetChosenDiceColour();

    clearPointerColors();
    dieShapeSeam().install(previousShapes);
}

// The dice menu of a d6 lists the custom dice based on it in the registry's name order, numbered from
// 1000; one without a menu icon of its own is offered with its die icon.
TEST_F(DiceInstallTest, CustomDiceOfTheDieAreInTheMenuWithOrWithoutAMenuIcon)
{
    for (const char* name : {"fancyicon", "plainicon", "d6icon", "customdice"})
    {
        auto icon = std::make_shared<CBitmap>();
        icon->create(8, 8, false, false);
        gResourceTable.registerIcon(name, icon);
    }
    const char* definitions[] = {
        "<customdie name='fancy'><model>d6</model><menuicon>fancyicon</menuicon></customdie>",
        "<customdie name='plain'><model>d6</model><icon>plainicon</icon></customdie>",
        "<customdie name='other'><model>d20</model><icon>plainicon</icon></customdie>",
    };
    for (const char* xml : definitions)
    {
        CDataNodePtr element = parseXmlText(xml, "dice.xml");
        ASSERT_TRUE(element) << xml;
        CDieShape::parseDieDefinition(*element, "dice.xml", true);
    }
    CDieBody die(nullptr);
    die.initShape(EDieType::D6, 0xffffffff, 0);
    std::unique_ptr<CRadialMenu> menu(diceInputSeam()->buildDiceRadialMenu(&die));
    ASSERT_TRUE(menu);
    auto* custom = reinterpret_cast<CRadialMenu*>(menu->getSlotValue(24 + kRadialUpLeft));
    ASSERT_TRUE(custom);
    const struct
    {
        int slot;
        intptr_t id;
        const char* label;
        const char* icon;
    } items[] = {{0, 1000, "fancy", "fancyicon"}, {1, 1001, "plain", "plainicon"}, {2, 0, "", nullptr}};
    for (const auto& item : items)
    {
        EXPECT_EQ(custom->getSlotValue(item.slot), item.id) << item.slot;
        EXPECT_EQ(custom->getLabel(item.slot), item.label) << item.slot;
        const auto* icon = reinterpret_cast<const CBitmap*>(custom->getSlotValue(16 + item.slot));
        EXPECT_EQ(icon, item.icon ? gResourceTable.findIcon(item.icon) : nullptr) << item.slot;
    }
    gAssetManager.reset();
}

// A die put into a drag at the cursor comes into the tray in the colour it carries; without one it takes
// the scene's dice colour.
TEST_F(DiceInstallTest, ADragDieTakesItsOwnColour)
{
    COneDieShape shapes;
    IDieShapeSource* previousShapes = dieShapeSeam().install(&shapes);
    installDiceServices();
    createDiceScene();
    ASSERT_NE(gScene, nullptr);
    const uint32_t sceneColour = gScene->diceColour();
    const struct
    {
        uint32_t given;
        uint32_t expected;
    } cases[] = {{0xFF112233u, 0xFF112233u}, {0, sceneColour}};
    for (const auto& c : cases)
    {
        const size_t before = gScene->tray().bodies().size();
        mouseCursor().addDragDie("d6", c.given);
        ASSERT_EQ(gScene->tray().bodies().size(), before + 1) << std::hex << c.given;
        EXPECT_EQ(gScene->tray().bodies().back()->colour(), c.expected) << std::hex << c.given;
    }
    destroyDiceScene();
    dieShapeSeam().install(previousShapes);
}

// The dice come from the ruleset: unloading it (a ruleset reload, the end of a session) takes the scene
// with it, and the load that follows builds a new one.
TEST_F(DiceInstallTest, UnloadingTheRulesetTakesTheScene)
{
    createDiceScene();
    ASSERT_NE(gScene, nullptr);
    unloadRuleset();
    EXPECT_EQ(gScene, nullptr);
    createDiceScene();
    EXPECT_NE(gScene, nullptr);
    destroyDiceScene();
}
