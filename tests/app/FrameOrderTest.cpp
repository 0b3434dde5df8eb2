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
#include "support/SeamRecorders.h"
#include "support/TestSupport.h"
#include "windows/DesktopDrawSeam.h"
#include "windows/MouseTargetHost.h"

#include <gtest/gtest.h>

namespace
{
std::vector<std::string> gDrawn;
bool gModal = false;

// Records the desktop's layers, the floating tokens and the dice scene as they are drawn or stepped.
class CFrameRecorder : public IDesktopDraw, public ITokenFloaters, public IDiceScene, public ISceneRenderer
{
public:
    void refreshLayout() override { gDrawn.push_back("layout"); }
    void drawDesktopFrame(CGraphics&, const RECT& client) override
    {
        gDrawn.push_back("frame " + std::to_string(client.right) + "x" + std::to_string(client.bottom));
    }
    void drawHotKeyBar(CGraphics&) override { gDrawn.push_back("hotkeys"); }
    void drawPanels(CGraphics&) override { gDrawn.push_back("panels"); }
    void drawWindows(CGraphics&) override { gDrawn.push_back("windows"); }
    void drawFloaters(CGraphics&) override { gDrawn.push_back("floaters"); }
    void update() override
    {
        if (onUpdate)
            onUpdate();
    }
    void returnAllDiceToRest() override { gDrawn.push_back("rest"); }
    bool hasScene() override { return true; }
    void renderScene() override { gDrawn.push_back("dice"); }

    void (*onUpdate)() = nullptr;
};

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
        m_inputHost.onIsModalWindowShown = [] { return gModal; };
    }
    void TearDown() override
    {
        gDXCore.releaseDevice();
        qmplat::destroyWindow(gMainWindow);
        gMainWindow = nullptr;
    }

    CFrameRecorder m_recorder;
    CSeamOverride<IDesktopDraw> m_desktop{desktopDrawSeam(), &m_recorder};
    CSeamOverride<ITokenFloaters> m_floaters{tokenFloaterSeam(), &m_recorder};
    CSeamOverride<IDiceScene> m_scene{diceSceneSeam(), &m_recorder};
    CSeamOverride<ISceneRenderer> m_renderer{sceneRendererSeam(), &m_recorder};
    CInputHostRecorder m_inputHost;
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
        m_recorder.onUpdate = []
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
