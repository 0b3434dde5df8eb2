// The dice scene of a session: on the host and in local play it takes the "DiceColor" setting, the pips'
// byte on top (0xFF light, 0 dark) and red in the lowest byte.
#include "app/DiceInstall.h"
#include "base/Session.h"
#include "chat/DieShapeSeam.h"
#include "chat/Scene.h"
#include "images/PointerContainer.h"
#include "io/Registry.h"
#include "io/SettingsStore.h"
#include "network/IdentityColourSeam.h"
#include "support/TestSupport.h"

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
    void enableDieShapePosition(const std::string&) override {}
    bool dieShapePosition(const std::string&, int&, int&) override { return false; }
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
    // Without a scene there is nothing to recolour.
    colours->setDiceColour(0xFF000000u, true);
    EXPECT_FALSE(colours->darkPips());

    clearPointerColors();
    dieShapeSeam().install(previousShapes);
}
