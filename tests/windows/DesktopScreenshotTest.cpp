// Under a real OpenGL context: the desktop of the "desktop_panels" test ruleset (data/test/) with its
// panels laid out and two overlapping note windows, drawn as a frame draws it (desktop frame, panels,
// windows) at 1024 x 768 and at 1600 x 1000. Each picture is written beside the build for a person to look
// at; the panels anchored to the right and bottom edges follow the size, the others stay.
#include "support/RenderFixtures.h"
#include "support/SeamRecorders.h"
#include "windows/ControlTestSupport.h"

#include "base/Session.h"
#include "base/Util.h"
#include "io/DataNode.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "script/ScriptEngine.h"
#include "windows/DesktopPanel.h"
#include "windows/WindowClass.h"
#include "windows/WindowStack.h"

#include <FreeImage.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace
{
// Draws a whole desktop with a real OpenGL device and checks single pixels of the result. SetUp()
// attaches the device, points the input host and render services at the fixture's own client
// rectangle and frames, and loads window classes and panels from the test ruleset. The test places
// two windows and calls drawDesktopAt() for each size, which resizes, lays out, draws, reads the
// picture back and saves it as PNG. When m_ready is false after the base SetUp(), set-up, test and
// teardown all skip their own work.
class DesktopScreenshotTest : public CGlFixture
{
protected:
    void SetUp() override
    {
        CGlFixture::SetUp();
        if (!m_ready)
            return;
        // One device for both sizes: the second comes as a resize of the window, as it does in the program.
        attach(1024, 768);
        // The whole session is copied, because the test changes its net mode; TearDown() puts the
        // copy back.
        m_savedSession = gSession;
        gSession.setNetMode(kNetModeHost);
        createScriptState();
        setControlCreator("genericcontrol", &CTestControl::create);
        m_inputHost.emplace();
        m_inputHost->onInvalidateRect = [](const RECT&) {};
        m_inputHost->onInvalidateAll = [] {};
        // Reads m_client at each call, so drawDesktopAt() changes the layout size by assigning
        // that member.
        m_inputHost->onGetClientPixelRect = [this](RECT& out)
        {
            out = m_client;
            return true;
        };
        // The first colour is the border and the second the middle; the probes below tell frames
        // apart by them.
        m_panelFrame = makeTestFrame("panel", 0xff8a6a3a, 0xff4a3a28);
        m_sheetFrame = makeTestFrame("sheet", 0xff6a4a2a, 0xfff4ecd8);
        m_desktopFrame = makeTestFrame("desktop", 0xff202830, 0xff31475a);
        m_render.emplace();
        // Lends pointers to frames the fixture owns; any other name finds nothing.
        m_render->onFindFrame = [this](const std::string& name) -> CBitmapFrame*
        {
            return name == "panel"     ? m_panelFrame.get()
                   : name == "sheet"   ? m_sheetFrame.get()
                   : name == "desktop" ? m_desktopFrame.get()
                                       : nullptr;
        };
        std::ifstream in(std::string(QM_SOURCE_DIR) + "/data/test/desktop_panels/base.xml", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        CDataNodePtr root = parseXmlText(text.str().c_str(), "base.xml");
        ASSERT_TRUE(root);
        const int version = parseVersion(root->getAttribute("version"));
        // root keeps the place of the iteration, which getChild() starts and nextNamedChild()
        // continues with the same name, so windowclass and panel need a loop each.
        for (CDataNodePtr child = root->getChild("windowclass"); child; child = root->nextNamedChild())
            CWindowClass::parseDefinition(child, version, "base.xml");
        for (CDataNodePtr child = root->getChild("panel"); child; child = root->nextNamedChild())
            CDesktopPanel::parseDefinition(child, version, "base.xml");
        prepareWindowClasses();
        gWindowStack.setDesktopFrameName("desktop");
    }
    void TearDown() override
    {
        if (m_ready)
        {
            // Windows go first, while the panels, classes, recorders and script state they may use
            // still exist.
            gWindowStack.closeAllWindows();
            gWindowStack.setDesktopFrameName("");
            clearDesktopPanels();
            clearWindowClasses();
            clearControlCreators();
            // Its callback hands out the frame pointers, so it goes before the frames, which live
            // until the fixture is destroyed.
            m_render.reset();
            resetMouseState();
            m_inputHost.reset();
            closeScriptState();
            gSession = m_savedSession;
        }
        CGlFixture::TearDown();
    }

    // Lays the desktop out for a client of that size, draws it and writes the picture; the pixels.
    std::vector<uint32_t> drawDesktopAt(int width, int height)
    {
        // The layout reads m_client and the device is told its size separately, so both change
        // before refreshLayout(); the invalidation then makes the frame cover everything,
        // including places a panel has left.
        m_client = RECT{0, 0, width, height};
        gDXCore.onWindowResized(width, height);
        gWindowStack.refreshLayout();
        gDXCore.invalidateAll();
        CGraphics* g = gDXCore.beginFrame();
        EXPECT_NE(g, nullptr);
        // The empty result fails the caller's size check before a pixel is indexed.
        if (!g)
            return {};
        const RECT client = gDXCore.uiClientRect();
        const RECT clip = gDXCore.frameRect();
        // Back to front: whatever is drawn later covers what is below it.
        gWindowStack.drawDesktopFrame(*g, client);
        gWindowStack.drawPanels(*g, &clip);
        gWindowStack.drawWindows(*g, &clip);
        gDXCore.endFrame();
        std::vector<uint32_t> pixels = readPresented(width, height);
        const std::string name = "/desktop_" + std::to_string(width) + "x" + std::to_string(height) + ".png";
        savePng(pixels, width, height, std::string(QM_BINARY_DIR) + name);
        return pixels;
    }

    RECT m_client{0, 0, 1024, 768};
    CSession m_savedSession;
    std::optional<CInputHostRecorder> m_inputHost;
    std::optional<CRenderServicesRecorder> m_render;
    std::unique_ptr<CBitmapFrame> m_panelFrame;
    std::unique_ptr<CBitmapFrame> m_sheetFrame;
    std::unique_ptr<CBitmapFrame> m_desktopFrame;
};

TEST_F(DesktopScreenshotTest, PanelsAndTwoWindowsAtTwoSizes)
{
    if (!m_ready)
        return;
    m_client = RECT{0, 0, 1024, 768};
    gWindowStack.createPanels();
    ASSERT_EQ(gWindowStack.panelWindows().size(), 4u);
    CWindowInstance* first = gWindowStack.createWindow("note", "notes.first");
    CWindowInstance* second = gWindowStack.createWindow("note", "notes.second");
    ASSERT_TRUE(first && second);
    // move() takes a distance, so subtracting the present corner puts the window's corner at
    // 200,100 wherever it opened.
    first->move(200 - first->m_rect.left, 100 - first->m_rect.top, true);
    second->move(400 - second->m_rect.left, 200 - second->m_rect.top, true);
    // Now 400,200,760,460, which overlaps the first window and contains the probe at 740,440.
    second->setSize(360, 260, true);

    struct SProbe
    {
        int x, y;
        uint32_t colour;
        const char* what;
    };
    struct SSize
    {
        int width, height;
        std::vector<SProbe> probes;
    };
    // The dock probe lies 128 from the right and 53 from the bottom in both sizes: 1024 - 128 =
    // 896 and 1600 - 128 = 1472. The windows' probes keep their coordinates, because a larger
    // client gives no reason to move them.
    const SSize sizes[] = {
        {1024,
         768,
         {
             {700, 60, 0x31475a, "the desktop frame's middle"},
             {1, 300, 0x8a6a3a, "the side bar's frame on the left edge"},
             {1022, 300, 0x202830, "the desktop frame's border on the right edge"},
             {512, 20, 0x2a6f97, "the tool bar across the top"},
             {20, 20, 0xf0c040, "the tool bar's button"},
             {60, 62, 0xd0d8e0, "the side bar's entry below the tool bar"},
             {896, 715, 0x7a3b8f, "the dock in the bottom right corner"},
             {300, 733, 0x2f6b4f, "the chat strip bounded from the bottom"},
             {350, 118, 0xc04040, "the first window's title"},
             {300, 250, 0xf4ecd8, "the first window's body"},
             {450, 218, 0xc04040, "the second window's title over the first window"},
             {740, 440, 0xf4ecd8, "the second window's body"},
         }},
        {1600,
         1000,
         {
             {1200, 60, 0x31475a, "the desktop frame's middle"},
             {1100, 20, 0x2a6f97, "the tool bar, as wide as the desktop"},
             {60, 900, 0x4a3a28, "the side bar, as high as the desktop"},
             {1472, 947, 0x7a3b8f, "the dock, in the new corner"},
             {896, 715, 0x31475a, "the dock's old place, desktop again"},
             {1200, 965, 0x2f6b4f, "the chat strip, longer"},
             {350, 118, 0xc04040, "the first window, where it was"},
             {450, 218, 0xc04040, "the second window, where it was"},
         }},
    };
    for (const SSize& size : sizes)
    {
        const std::vector<uint32_t> pixels = drawDesktopAt(size.width, size.height);
        ASSERT_EQ(pixels.size(), size_t(size.width) * size.height);
        for (const SProbe& p : size.probes)
        {
            // Pixels are stored row by row; the mask drops the alpha byte, as the probe colours
            // have none.
            EXPECT_EQ(pixels[size_t(p.y) * size.width + p.x] & 0xffffff, p.colour)
                << size.width << "x" << size.height << " at " << p.x << "," << p.y << ": " << p.what;
        }
    }
}
} // namespace
