// Where a window opens on a desktop whose panels and hot-key bar leave little room, as at a large interface
// scale: a desktop of 682 x 512 units (1024 x 768 pixels at 150%) with a sidebar panel down the right edge,
// the hot-key bar along the bottom and a chat window that cannot be closed in the top left corner.
#include "windows/WindowTestSupport.h"

#include "base/Session.h"
#include "windows/DesktopPanel.h"
#include "windows/HotKeyBar.h"

namespace
{
class OpeningPlacementTest : public CWindowStackFixture
{
protected:
    void SetUp() override
    {
        CWindowStackFixture::SetUp();
        m_client = RECT{0, 0, 682, 512};
        gSession.setNetMode(kNetModeHost);
        defineClass(R"(<windowclass name="sidebar"><sheetdata/></windowclass>)");
        CDesktopPanel::parseDefinition(
            parseXmlText(
                R"(<panel name="sidebar"><class>sidebar</class><bounds>-76,12,64,268</bounds></panel>)",
                "p.xml"),
            3003, "p.xml");
        gHotKeyBar.parseDefinition(
            parseXmlText(R"(<hotkeybar><location offset="0" height="52"/></hotkeybar>)", "h.xml"));
        gWindowStack.initDesktop();
        defineClass(R"(<windowclass name="chat"><noclose/>
            <placement><size width="360" height="440"/><position x="12" y="12"/></placement>
            <sizelimits><minimum width="280" height="260"/><dynamic/></sizelimits>
            <sheetdata/></windowclass>)");
        defineClass(R"(<windowclass name="sheet"><placement><size width="560" height="620"/></placement>
            <sizelimits><minimum height="440"/><dynamic resize="vertical"/></sizelimits>
            <sheetdata/></windowclass>)");
        defineClass(R"(<windowclass name="map"><placement><size width="720" height="560"/></placement>
            <sizelimits><minimum width="360" height="280"/><dynamic/></sizelimits>
            <sheetdata/></windowclass>)");
        defineClass(R"(<windowclass name="list">
            <placement><size width="360" height="420"/><position x="80" y="80"/></placement>
            <sheetdata/></windowclass>)");
        defineClass(R"(<windowclass name="small">
            <placement><size width="200" height="100"/><position x="100" y="100"/></placement>
            <sheetdata/></windowclass>)");
        defineClass(R"(<windowclass name="tall"><placement><size width="300" height="600"/></placement>
            <sheetdata/></windowclass>)");
        defineClass(R"(<windowclass name="wide">
            <placement><size width="660" height="300"/><position x="300" y="100"/></placement>
            <sheetdata/></windowclass>)");
        defineClass(R"(<windowclass name="huge"><placement><size width="900" height="300"/></placement>
            <sheetdata/></windowclass>)");
        defineClass(R"(<windowclass name="bigmin"><placement><size width="720" height="560"/></placement>
            <sizelimits><minimum width="640" height="480"/><dynamic/></sizelimits>
            <sheetdata/></windowclass>)");
        ASSERT_TRUE(openWindow("chat"));
    }

    void TearDown() override
    {
        gWindowStack.closeAllWindows();
        clearDesktopPanels();
        gHotKeyBar.resetDefinition();
        gSession.setNetMode(kNetModeNone);
        CWindowStackFixture::TearDown();
    }
};

// Regression: a sheet of a fixed width taller than the screen at 150% opened over the hot keys and the
// sidebar, and a list placed at 80, 80 covered the hot keys, as the fit looked only at windows that can
// be resized and larger than the free desktop.
TEST_F(OpeningPlacementTest, AnOpeningWindowKeepsTheSidebarAndHotKeysInViewAndItsTitleAndCloseOnTheScreen)
{
    struct SCase
    {
        const char* windowClass;
        const char* expected;
    };
    // The free desktop: 606 x 460 units from the top left corner (and a strip 682 wide under the sidebar).
    const SCase cases[] = {
        // Clear of the sidebar and the hot keys: where its class puts it.
        {"small", "100,100,300,200"},
        // Fits: moved up by the least distance.
        {"list", "80,40,440,460"},
        // Resizable: made as tall as the room and moved in; a map also leaves a third of the chat in view.
        {"sheet", "46,0,606,460"},
        {"map", "132,0,606,460"},
        // Its least size is larger than the room: as small as it may be, its top in the room, overhanging
        // at the bottom only.
        {"bigmin", "0,0,640,480"},
        // Too tall and of a fixed size: its top at the room's top.
        {"tall", "191,0,491,600"},
        // Too wide: over the side that covers the least of the sidebar, whole on the screen.
        {"wide", "0,100,660,400"},
        // Wider than the screen: its right edge (the close button) on the screen.
        {"huge", "-218,106,682,406"},
    };
    for (const SCase& c : cases)
    {
        CWindowInstance* window = openWindow(c.windowClass);
        ASSERT_TRUE(window) << c.windowClass;
        EXPECT_EQ(rectText(window->m_rect), c.expected) << c.windowClass;
        window->close(EWindowClose::kForce);
    }
}

// A rectangle saved where the sidebar now is comes back beside it; one saved clear of it stays.
TEST_F(OpeningPlacementTest, ASavedRectangleOverTheSidebarComesBackBesideIt)
{
    CWindowInstance* window = openWindow("small");
    ASSERT_TRUE(window);
    window->move(500 - window->m_rect.left, 50 - window->m_rect.top, true);
    window->close(EWindowClose::kNormal);
    window = openWindow("small");
    ASSERT_TRUE(window);
    EXPECT_EQ(rectText(window->m_rect), "406,50,606,150");
    window->move(300 - window->m_rect.left, 0, true);
    window->close(EWindowClose::kNormal);
    window = openWindow("small");
    ASSERT_TRUE(window);
    EXPECT_EQ(rectText(window->m_rect), "300,50,500,150");
}

TEST_F(OpeningPlacementTest, TheRoomsAreTheFreeRectanglesThatCannotGrowTheLargestFirst)
{
    std::vector<RECT> rooms;
    std::vector<RECT> covered;
    ASSERT_TRUE(gWindowStack.freeDesktopRooms(rooms, &covered));
    std::vector<std::string> texts;
    for (const RECT& room : rooms)
        texts.push_back(rectText(room));
    EXPECT_EQ(texts,
              (std::vector<std::string>{"0,0,606,460", "0,280,682,460", "0,0,682,12", "670,0,682,460"}));
    EXPECT_EQ(covered.size(), 2u);
}
} // namespace
