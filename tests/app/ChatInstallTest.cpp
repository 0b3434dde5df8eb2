// The chat's side of the program as app/ installs it: "/reload" keeps the hot keys placed in the session.
#include "app/ChatInstall.h"
#include "app/AppState.h"
#include "base/Globals.h"
#include "base/Session.h"
#include "chat/ChatAppSeam.h"
#include "chat/DragDropToken.h"
#include "support/TestSupport.h"
#include "windows/HotKeyBar.h"

#include "support/SessionScope.h"

#include <gtest/gtest.h>

// Regression: the reload saved the script registries but not the hot keys, then read the hot-key file
// back, so the keys placed in the session were lost. They are written first, and the file read back after
// the reload holds them.
TEST(ChatInstall, ReloadSavesTheHotKeysBeforeReadingThemBack)
{
    CTempDir dir;
    const CSessionScope session(dir.path(), kNetModeHost, "Camp");
    installChatServices();
    ASSERT_NE(chatAppSeam().get(), nullptr);
    const std::string file = dir.file(hotKeyFileName(kNetModeHost, "Camp", "", ""));
    gHotKeyBar.loadHotKeys();
    auto key = std::make_unique<CDragDropToken>();
    key->setType("string");
    key->setStringData("/ooc placed this session");
    gHotKeyBar.setSlot(2, 5, std::move(key));

    chatAppSeam()->reload(true, false);
    EXPECT_TRUE(gAppState.reloadRulesetPending);
    EXPECT_NE(readFileBytes(file).find("placed this session"), std::string::npos) << file;

    // The ruleset's load forgets the bar and reads the file back.
    gHotKeyBar.resetDefinition();
    gHotKeyBar.clearSlots();
    gHotKeyBar.loadHotKeys();
    IDragDropData* back = gHotKeyBar.slot(2, 5);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getString(), "/ooc placed this session");

    gHotKeyBar.clearSlots();
    gHotKeyBar.resetDefinition();
    gAppState.reloadRulesetPending = false;
}
