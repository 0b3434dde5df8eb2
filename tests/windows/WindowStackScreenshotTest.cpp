// Under a real OpenGL context: two windows of the "anchored" test ruleset opened on the desktop's window
// stack, overlapping, the first brought back to the front, drawn by the desktop's window pass; the picture
// is written beside the build for a person to look at, and the overlap shows the front window.
#include "support/AnchoredRuleset.h"
#include "support/RenderFixtures.h"
#include "windows/ControlTestSupport.h"

#include "base/Util.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "windows/WindowStack.h"

#include <FreeImage.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace
{
class WindowStackScreenshotTest : public CGlFixture
{
protected:
    void SetUp() override
    {
        CGlFixture::SetUp();
        if (!m_ready)
            return;
        setControlCreator("genericcontrol", &CTestControl::create);
        m_content.load();
    }
    void TearDown() override
    {
        if (m_ready)
        {
            gWindowStack.closeAllWindows();
            clearControlCreators();
            m_content.unload();
        }
        CGlFixture::TearDown();
    }
    CAnchoredRulesetContent m_content;
};

TEST_F(WindowStackScreenshotTest, TwoOverlappingWindowsFrontOneOnTop)
{
    if (!m_ready)
        return;
    CWindowInstance* first = gWindowStack.createWindow("anchoredsheet", "sheets.first");
    CWindowInstance* second = gWindowStack.createWindow("anchoredsheet", "sheets.second");
    ASSERT_TRUE(first && second);
    // The second, larger, lies over the first's right half; then the first comes to the front.
    second->move(140 - second->m_rect.left, 60 - second->m_rect.top, true);
    second->setSize(320, 240, true);
    gWindowStack.bringWindowToFront(first);
    ASSERT_EQ(gWindowStack.windows().back(), first);

    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    ASSERT_NE(g, nullptr);
    g->drawRectangle(0, 0, 640, 480, 0xff101010, true);
    const RECT clip = gDXCore.frameRect();
    gWindowStack.drawWindows(*g, &clip);
    gDXCore.endFrame();
    const std::vector<uint32_t> pixels = readPresented(640, 480);
    savePng(pixels, 640, 480, std::string(QM_BINARY_DIR) + "/open_windows.png");
    auto at = [&](int x, int y) { return pixels[size_t(y) * 640 + x] & 0xffffff; };
    EXPECT_EQ(at(200, 38), 0xc04040u);  // the first window's header, drawn over the second
    EXPECT_EQ(at(300, 78), 0xc04040u);  // the second window's header, beside the first
    EXPECT_EQ(at(430, 200), 0x40b040u); // the second window's side, moved with its right edge
    EXPECT_EQ(at(5, 5), 0x101010u);     // the desktop
}
} // namespace
