#include "app/Application.h"
#include "base/Globals.h"
#include "chat/DiceSceneSeam.h"
#include "content/RulesetManager.h"
#include "images/TokenFloaterSeam.h"
#include "io/ArchiveFile.h"
#include "platform/GlContext.h"
#include "platform/Messages.h"
#include "platform/Window.h"
#include "render/DXCore.h"
#include "support/DummyVideoTest.h"
#include "support/TestSupport.h"
#include "windows/DesktopDrawSeam.h"
#include "windows/MouseTargetHost.h"

#include <gtest/gtest.h>

namespace
{
std::vector<std::string> gDrawn;
bool gModal = false;

// A main window on SDL's dummy driver and the recording drawing device.
class FrameOrderTest : public CDummyVideoTest
{
protected:
    void SetUp() override
    {
        std::string error;
        gMainWindow = qmplat::createWindow("Quillmoor", 0, 0, 800, 600, 0, false, error);
        ASSERT_NE(gMainWindow, nullptr) << error;
        gDXCore.attachDevice(qmplat::createRecordingDevice(), 800, 600);
        gDrawn.clear();
        gModal = false;
        SDesktopDrawSeam& desktop = desktopDrawSeam();
        desktop.drawDesktopFrame = [](CGraphics&, const RECT& client)
        { gDrawn.push_back("frame " + std::to_string(client.right) + "x" + std::to_string(client.bottom)); };
        desktop.drawHotKeyBar = [](CGraphics&) { gDrawn.push_back("hotkeys"); };
        desktop.drawPanels = [](CGraphics&) { gDrawn.push_back("panels"); };
        desktop.drawWindows = [](CGraphics&) { gDrawn.push_back("windows"); };
        tokenFloaterSeam().drawFloaters = [](CGraphics&) { gDrawn.push_back("floaters"); };
        gDXCore.setSceneRenderer([] { gDrawn.push_back("dice"); });
        inputHost().isModalWindowShown = [] { return gModal; };
    }
    void TearDown() override
    {
        desktopDrawSeam() = SDesktopDrawSeam();
        tokenFloaterSeam() = STokenFloaterSeam();
        diceSceneSeam() = SDiceSceneSeam();
        inputHost().isModalWindowShown = nullptr;
        gDXCore.setSceneRenderer(nullptr);
        gDXCore.releaseDevice();
        qmplat::destroyWindow(gMainWindow);
        gMainWindow = nullptr;
    }
};
} // namespace

TEST_F(FrameOrderTest, DrawsLayersInOrderOnlyWhenSomethingIsDirty)
{
    invalidateMainWindow();
    ASSERT_TRUE(renderFrame());
    EXPECT_EQ(gDrawn, (std::vector<std::string>{"frame 800x600", "hotkeys", "panels", "floaters", "windows",
                                                "dice"}));

    // Nothing dirty: no frame, so the idle pass sleeps.
    gDrawn.clear();
    EXPECT_FALSE(renderFrame());
    EXPECT_TRUE(gDrawn.empty());

    // Under a modal window the dice are not drawn.
    gModal = true;
    invalidateMainWindow();
    ASSERT_TRUE(renderFrame());
    EXPECT_EQ(gDrawn.back(), "windows");
}

TEST_F(FrameOrderTest, ResizeRelaysTheDesktopAndReturnsTheDice)
{
    desktopDrawSeam().refreshLayout = [] { gDrawn.push_back("layout"); };
    diceSceneSeam().returnAllDiceToRest = [] { gDrawn.push_back("rest"); };
    runDeferredUpdates();
    EXPECT_TRUE(gDrawn.empty());
    gAppState.resizePending = true;
    runDeferredUpdates();
    EXPECT_FALSE(gAppState.resizePending);
    EXPECT_EQ(gDrawn, (std::vector<std::string>{"layout", "rest"}));
}

// A long loading step pumps the queue: waiting messages are handled, and a quit request is noted for
// the main loop instead of being handled there.
TEST_F(FrameOrderTest, PumpHandlesMessagesAndNotesTheQuit)
{
    renderFrame();
    ASSERT_FALSE(renderFrame());
    gAppState.quitRequested = false;
    qmplat::postMessage(gMainWindow, qmplat::kWmPaint, 0, 0);
    qmplat::postQuitMessage(0);
    qmplat::postMessage(gMainWindow, qmplat::kWmPaint, 0, 0);
    pumpWindowMessages();
    EXPECT_TRUE(gAppState.quitRequested);
    EXPECT_TRUE(renderFrame()); // the paint message asked for a frame
    gAppState.quitRequested = false;
}

// A quit taken from the queue by pumpWindowMessages inside an idle pass (a long step) once left the
// main loop running with nothing to end it. A reload asked for in that pass is still carried out.
TEST_F(FrameOrderTest, QuitPumpedInsideAPassEndsTheMainLoop)
{
    // The reload loads the launcher's content again: an empty one.
    CTempDir program;
    const std::string oldProgramDir = gProgramDir;
    gProgramDir = program.path();
    void* archive = openArchiveForWriting(program.file("launcher.pak"), true);
    ASSERT_NE(archive, nullptr);
    const std::string base = "<root />";
    writeArchiveEntry(archive, "base.xml", reinterpret_cast<const uint8_t*>(base.data()),
                      uint32_t(base.size()));
    ASSERT_TRUE(closeArchiveForWriting(archive));
    CRulesetManager::setLauncherRuleset(program.file("launcher.pak"), ERulesetStorage::Archive);
    static int passes;
    static bool reload;
    for (bool withReload : {false, true})
    {
        passes = 0;
        reload = withReload;
        diceSceneSeam().update = []
        {
            if (++passes > 1)
            {
                // The loop went on: end it the ordinary way so that the test fails instead of hanging.
                qmplat::postQuitMessage(0);
                return;
            }
            gAppState.reloadRulesetPending = reload;
            qmplat::postQuitMessage(0);
            pumpWindowMessages();
        };
        gAppState.quitRequested = false;
        runMainLoop();
        EXPECT_TRUE(gAppState.quitRequested);
        EXPECT_EQ(passes, 1) << withReload;
        EXPECT_FALSE(gAppState.reloadRulesetPending);
    }
    gAppState.quitRequested = false;
    qmplat::killTimer(gMainWindow, 1);
    gProgramDir = oldProgramDir;
}
