// The dice scene of a session: on the host and in local play it takes the "DiceColor" setting, the pips'
// byte on top (0xFF light, 0 dark) and red in the lowest byte.
#include "app/DiceInstall.h"
#include "base/Session.h"
#include "chat/Scene.h"
#include "io/Registry.h"
#include "io/SettingsStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(DiceInstallTest, TheSceneOfALocalSessionTakesTheDiceColourSetting)
{
    CTempDir dir;
    setRegistryFiles(dir.file("etc/settings.xml"), dir.file("config/machine.xml"),
                     dir.file("config/settings.xml"));
    const ENetMode mode = gSession.getNetMode();
    gSession.setNetMode(kNetModeLocal);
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
    gSession.setNetMode(mode);
    setRegistryFiles(dir.file("none/a"), dir.file("none/b"), dir.file("none/c"));
}
