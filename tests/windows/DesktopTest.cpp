// The desktop's window operations: keeping windows on the desktop, links, toggling, finding windows
// without a node, the modal window and its dim, saved rectangles, and the desktop's events.
#include "windows/WindowTestSupport.h"

#include "base/Session.h"
#include "render/DXCore.h"
#include "render/Graphics.h"
#include "support/RenderFixtures.h"
#include "windows/DesktopPanel.h"
#include "windows/MouseTargetHost.h"

#include <algorithm>
#include <cstdio>

namespace
{
// Exercises the window stack's own operations, calling gWindowStack directly with two small
// classes: note, which keeps its place and can be minimized, and fixed, which does not save its
// place. Tests write m_rect or m_client, run an operation and compare rectangles as text or the
// order of windows(), whose last entry is the topmost. DesktopDrawTest, further down, attaches a
// recording device and turns the logged triangles back into coloured rectangles, so that drawing
// order can be compared as strings.
class DesktopTest : public CWindowStackFixture
{
protected:
    void SetUp() override
    {
        CWindowStackFixture::SetUp();
        defineClass(R"(<windowclass name="note"><placement><size width="200" height="100"/></placement>
            <minimize icon="noteicon"/><sheetdata/></windowclass>)");
        defineClass(
            R"(<windowclass name="fixed"><placement><size width="100" height="100"/><nosave/></placement>
            <sheetdata/></windowclass>)");
    }
};

// Only the centre has to be on the desktop, so a window may hang half off it, and the size stays.
// In the second row centre 1100,800 goes to 1024,768, which moves the rectangle by -76,-32; in the
// third, centre y -26 moves to 0.
TEST_F(DesktopTest, KeepOnDesktopPutsTheCentreBackOnTheNearestEdge)
{
    struct SCase
    {
        RECT rect;
        const char* expected;
    };
    // 1024 x 768 client area.
    const SCase cases[] = {
        {{-300, 10, -100, 110}, "-100,10,100,110"}, // centre -200: moves right by exactly 200
        {{1000, 700, 1200, 900}, "924,668,1124,868"},
        {{100, -51, 300, -1}, "100,-25,300,25"},
        {{10, 10, 210, 110}, "10,10,210,110"},
    };
    CWindowInstance* window = openWindow("note");
    ASSERT_TRUE(window);
    for (const SCase& c : cases)
    {
        window->m_rect = c.rect;
        gWindowStack.keepOnDesktop(window);
        EXPECT_EQ(rectText(window->m_rect), c.expected);
    }
}

// A map shared from a larger screen, or a desktop that shrinks under its windows: no window is left with its
// title or close button off the screen.
TEST_F(DesktopTest, WindowsStayWhollyOnADesktopThatShrinks)
{
    defineClass(R"(<windowclass name="map"><placement><size width="720" height="560"/></placement>
        <sizelimits><minimum width="360" height="280"/><dynamic/></sizelimits><sheetdata/></windowclass>)");
    struct SCase
    {
        const char* windowClass;
        RECT rect;
        const char* expected;
    };
    // On an 800 x 600 client area.
    const SCase cases[] = {
        {"map", {-448, -156, 1472, 924}, "0,0,800,600"}, // larger: shrinks, then moves in
        {"map", {300, 200, 1020, 760}, "80,40,800,600"}, // past the right and bottom edges: moves in
        {"map", {-100, 10, 620, 570}, "0,10,720,570"},
        {"map", {10, 20, 730, 580}, "10,20,730,580"}, // inside: stays
        {"note", {700, 560, 900, 660}, "600,500,800,600"},
    };
    for (const SCase& c : cases)
    {
        // Each window opens on the larger client and is put at its rectangle there; only then does
        // the client shrink, so refreshLayout() has to bring it in.
        m_client = RECT{0, 0, 1024, 768};
        CWindowInstance* window = openWindow(c.windowClass);
        ASSERT_TRUE(window);
        window->m_rect = c.rect;
        m_client = RECT{0, 0, 800, 600};
        gWindowStack.refreshLayout();
        // Unlike with keepOnDesktop(), the whole rectangle must fit: 300,200,1020,760 is 220 too
        // far right and 160 too low, so it moves to 80,40. The first row is 1920 x 1080 and has to
        // shrink to the client as well.
        EXPECT_EQ(rectText(window->m_rect), c.expected) << c.windowClass << " " << rectText(c.rect);
        window->close(EWindowClose::kForce);
    }
    // A window that opens where it was last closed on a larger desktop opens inside this one.
    CWindowInstance* map = openWindow("map");
    ASSERT_TRUE(map);
    // 900 x 700, larger than the present 800 x 600 client; the saved rectangle has to be fitted
    // again on opening, in size as well as place.
    map->m_rect = RECT{600, 400, 1500, 1100};
    map->close(EWindowClose::kNormal);
    map = openWindow("map");
    ASSERT_TRUE(map);
    EXPECT_EQ(rectText(map->m_rect), "0,0,800,600");
}

TEST_F(DesktopTest, UrlClassOpensOnlyWebLinks)
{
    COpenCapture opened;
    // The url class stands for a link rather than a window, so the result is null whether or not
    // the link is opened; what counts is the list in opened.
    EXPECT_EQ(gWindowStack.openWindowByPath("url", "https://example.org/a"), nullptr);
    EXPECT_EQ(gWindowStack.openWindowByPath("url", "file:///etc/passwd"), nullptr);
    EXPECT_EQ(gWindowStack.openWindowByPath("url", "/tmp"), nullptr);
    // Schemes are read in any case, as people type them.
    EXPECT_EQ(gWindowStack.openWindowByPath("url", "HTTPS://example.org/B"), nullptr);
    EXPECT_EQ(gWindowStack.openWindowByPath("url", "Http://example.org/c"), nullptr);
    // The addresses are passed on exactly as given; the file address and the plain path are not
    // among them.
    EXPECT_EQ(opened.targets(), (std::vector<std::string>{"https://example.org/a", "HTTPS://example.org/B",
                                                          "Http://example.org/c"}));
    EXPECT_TRUE(gWindowStack.windows().empty());
}

// The last argument turns toggling on: an open window on top closes and gives null, one further
// down is raised, and one not open is created. With it off, the window on top is kept.
TEST_F(DesktopTest, ToggleClosesTheTopWindowRaisesOthersAndCreatesMissingOnes)
{
    CWindowInstance* note = gWindowStack.toggleWindowByPath("note", "", true);
    ASSERT_TRUE(note);
    CWindowInstance* fixed = gWindowStack.toggleWindowByPath("fixed", "", true);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(gWindowStack.getTopWindow(), fixed);
    // Not on top: raised.
    EXPECT_EQ(gWindowStack.toggleWindowByPath("note", "", true), note);
    EXPECT_EQ(gWindowStack.getTopWindow(), note);
    // On top: closed.
    EXPECT_EQ(gWindowStack.toggleWindowByPath("note", "", true), nullptr);
    EXPECT_EQ(gWindowStack.windows().size(), 1u);
    // Without toggling, a top window stays.
    EXPECT_EQ(gWindowStack.toggleWindowByPath("fixed", "", false), fixed);
}

TEST_F(DesktopTest, FindWindowWithAMissingNodeFindsTheUnboundWindowOfTheClass)
{
    CWindowInstance* note = openWindow("note");
    // The path names no node, and the open window has none either, so the class alone decides.
    EXPECT_EQ(gWindowStack.findWindow("note", "no.such.node"), note);
    EXPECT_EQ(gWindowStack.findWindow("fixed", "no.such.node"), nullptr);
}

TEST_F(DesktopTest, ModalWindowStaysOnTopUntilItCloses)
{
    CWindowInstance* modal = openWindow("note");
    gWindowStack.setModalWindow(modal);
    // Opened after the modal window, so it would be on top if the modal window did not hold the
    // last place.
    CWindowInstance* other = openWindow("fixed");
    ASSERT_TRUE(other);
    EXPECT_EQ(gWindowStack.windows().back(), modal);
    EXPECT_TRUE(gWindowStack.isModal());
    modal->close(EWindowClose::kForce);
    EXPECT_FALSE(gWindowStack.isModal());
    EXPECT_EQ(gWindowStack.windows().back(), other);
}

// The program's input code asks the desktop whether a modal window is shown: while one is, the mouse
// reaches only that window, and once it closes the windows around it take input again.
TEST_F(DesktopTest, AModalWindowHoldsTheProgramsInput)
{
    CWindowInstance* back = openWindow("note");
    CWindowInstance* modal = openWindow("fixed");
    ASSERT_TRUE(back && modal);
    back->m_rect = RECT{0, 0, 200, 100};
    modal->m_rect = RECT{500, 500, 600, 600};
    const UiPoint onBack{50, 50};
    const UiPoint onModal{550, 550};
    EXPECT_FALSE(hostModalWindowShown());
    EXPECT_EQ(findTopLevelMouseTarget(onBack), back);

    gWindowStack.setModalWindow(modal);
    EXPECT_TRUE(hostModalWindowShown());
    // A point outside the modal window has no target at all; it is not redirected to the modal
    // window.
    EXPECT_EQ(findTopLevelMouseTarget(onBack), nullptr);
    EXPECT_EQ(findTopLevelMouseTarget(onModal), modal);

    modal->close(EWindowClose::kForce);
    EXPECT_FALSE(hostModalWindowShown());
    EXPECT_EQ(findTopLevelMouseTarget(onBack), back);
}

TEST_F(DesktopTest, ClosedWindowsReopenWhereTheyWereUnlessNosave)
{
    CWindowInstance* note = openWindow("note");
    note->move(-400, -300, true);
    // Read back after the move, so the test needs no assumption about where -400,-300 leads.
    const RECT moved = note->m_rect;
    note->close(EWindowClose::kForce);
    note = openWindow("note");
    ASSERT_TRUE(note);
    EXPECT_EQ(rectText(note->m_rect), rectText(moved));

    // A minimized window stores its normal rectangle, not its icon's.
    m_host.m_icons["noteicon"] = nullptr;
    note->toggleMinimized(nullptr);
    ASSERT_TRUE(note->isMinimized());
    note->close(EWindowClose::kForce);
    EXPECT_EQ(rectText(gWindowStack.savedPositions().at("").at("note")), rectText(moved));

    CWindowInstance* fixed = openWindow("fixed");
    const RECT start = fixed->m_rect;
    fixed->move(50, 50, true);
    fixed->close(EWindowClose::kForce);
    // nosave keeps the class out of the table altogether, so the window opens at its start
    // rectangle again.
    EXPECT_EQ(gWindowStack.savedPositions().at("").count("fixed"), 0u);
    EXPECT_EQ(rectText(openWindow("fixed")->m_rect), rectText(start));
}

TEST_F(DesktopTest, DesktopEventsAndTeardown)
{
    gSession.setNetMode(kNetModeHost);
    defineClass(R"(<windowclass name="strip"><sheetdata/></windowclass>)");
    CDataNodePtr panel = parseXmlText(
        R"(<panel name="p"><class>strip</class><anchored><top/><left/><size width="10" height="10"/></anchored></panel>)",
        "p.xml");
    CDesktopPanel::parseDefinition(panel, 3003, "p.xml");
    publishInterface();
    // The handlers are set before initDesktop(), or onDesktopInit would pass unrecorded. An empty
    // result from runInSandbox() means the script ran without an error.
    ASSERT_EQ(runInSandbox(R"(
        Interface.onDesktopInit = function() record("init " .. #Interface.getWindows()) end
        Interface.onDesktopClose = function() record("close " .. #Interface.getWindows()) end
        Interface.onWindowClosed = function(w) record("closed " .. w.getClass()) end
        Interface.onWindowMaximized = function(state) record("maximized " .. tostring(state)) end)"),
              "");
    gWindowStack.initDesktop();
    openWindow("note");
    gWindowStack.onWindowMaximized(true);
    EXPECT_TRUE(gWindowStack.isMaximized());
    // Panel windows come before ordinary ones in the collected list.
    std::vector<CWindowInstance*> all;
    gWindowStack.collectWindows("", all);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0]->getPanel());
    gWindowStack.closeDesktop();
    // At init the panel's window already exists, hence 1. At close both windows are still there,
    // hence 2, and they go only afterwards, the panel's before the note.
    EXPECT_EQ(steps(), "init 1 maximized true close 2 closed strip closed note");
    EXPECT_TRUE(gWindowStack.panelWindows().empty());
    EXPECT_TRUE(gWindowStack.windows().empty());
    // gWindowStack outlives the test, so the maximized state is put back.
    gWindowStack.onWindowMaximized(false);
    clearDesktopPanels();
    gSession.setNetMode(kNetModeNone);
}

// Through the recording backend: the desktop frame, the panels, then the windows from the bottom up, with
// the dim of a modal window drawn just before it.
class DesktopDrawTest : public CWindowStackFixture
{
protected:
    void SetUp() override
    {
        CWindowStackFixture::SetUp();
        gUiScale = 1.0f;
        auto device = std::make_unique<qmplat::CRecordingDevice>();
        // The core takes ownership next; this plain pointer is kept for reading the log and must
        // not be used after releaseDevice() in TearDown().
        m_device = device.get();
        gDXCore.attachDevice(std::move(device), 1024, 768);
        gSession.setNetMode(kNetModeLocal);
        // A different back colour for each class lets the log show which window a rectangle
        // belongs to.
        defineClass(
            R"(<windowclass name="red"><backcolor>FFC04040</backcolor><placement><size width="100" height="50"/></placement><sheetdata/></windowclass>)");
        defineClass(
            R"(<windowclass name="blue"><backcolor>FF3060C0</backcolor><placement><size width="60" height="60"/></placement><sheetdata/></windowclass>)");
        defineClass(R"(<windowclass name="green"><backcolor>FF40B040</backcolor><sheetdata/></windowclass>)");
        CDataNodePtr panel = parseXmlText(
            R"(<panel name="bar"><class>green</class><anchored><bottom/><left/><right/><size height="20"/></anchored></panel>)",
            "p.xml");
        CDesktopPanel::parseDefinition(panel, 3003, "p.xml");
    }
    void TearDown() override
    {
        CWindowStackFixture::TearDown();
        clearDesktopPanels();
        gDXCore.releaseDevice();
        gSession.setNetMode(kNetModeNone);
    }
    // "argb@left,top,right,bottom" of every filled rectangle drawn, in order.
    std::vector<std::string> drawFrame()
    {
        // The log is emptied and everything invalidated, so the result is one full frame.
        m_device->clearLog();
        gDXCore.invalidateAll();
        CGraphics* g = gDXCore.beginFrame();
        EXPECT_NE(g, nullptr);
        std::vector<std::string> out;
        if (!g)
            return out;
        const RECT client = gDXCore.uiClientRect();
        gWindowStack.drawDesktopFrame(*g, client);
        gWindowStack.drawPanels(*g, &client);
        gWindowStack.drawWindows(*g, &client);
        gDXCore.endFrame();
        for (const qmplat::SRecordedDraw& d : m_device->draws())
        {
            if (d.kind != qmplat::ERecordedKind::kTriangles)
                continue;
            // Starts inside out, with left and top far above any coordinate expected here and
            // right and bottom far below, so the first point sets all four sides.
            RECT r{1 << 20, 1 << 20, -(1 << 20), -(1 << 20)};
            // points holds x and y in turn; the result is the smallest box around them, so the
            // panel's corners give 0,748,1024,768.
            for (size_t i = 0; i + 1 < d.points.size(); i += 2)
            {
                r.left = std::min(r.left, int(d.points[i]));
                r.right = std::max(r.right, int(d.points[i]));
                r.top = std::min(r.top, int(d.points[i + 1]));
                r.bottom = std::max(r.bottom, int(d.points[i + 1]));
            }
            char colour[16];
            std::snprintf(colour, sizeof(colour), "%08x", d.argb);
            out.push_back(std::string(colour) + "@" + rectText(r));
        }
        return out;
    }
    qmplat::CRecordingDevice* m_device = nullptr;
};

TEST_F(DesktopDrawTest, PanelsThenWindowsBottomUpWithTheModalDim)
{
    gWindowStack.initDesktop();
    CWindowInstance* first = openWindow("red");
    CWindowInstance* second = openWindow("blue");
    ASSERT_TRUE(first && second);
    first->move(-200, 0, true);
    const std::vector<std::string> plain = drawFrame();
    const std::vector<std::string> expected = {"ffc04040@" + rectText(first->m_rect),
                                               "ff3060c0@" + rectText(second->m_rect)};
    ASSERT_GE(plain.size(), 3u) << testing::PrintToString(plain);
    // The panel is first, its top at 768 - 20 = 748. The two windows come last, in the order they
    // were opened.
    EXPECT_EQ(plain[0], "ff40b040@0,748,1024,768");
    EXPECT_EQ(std::vector<std::string>(plain.end() - 2, plain.end()), expected);

    // Making the older window modal moves it to the top: the log ends with blue, the dim over the
    // whole client, then red.
    gWindowStack.setModalWindow(first);
    const std::vector<std::string> modal = drawFrame();
    ASSERT_GE(modal.size(), 4u);
    EXPECT_EQ(modal[modal.size() - 3], "ff3060c0@" + rectText(second->m_rect));
    // The dim is black with alpha 7f, 127 of 255, so with ordinary blending what lies under it
    // shows at about half strength.
    EXPECT_EQ(modal[modal.size() - 2], "7f000000@0,0,1024,768");
    EXPECT_EQ(modal.back(), "ffc04040@" + rectText(first->m_rect));
    first->close(EWindowClose::kForce);
    EXPECT_EQ(drawFrame().back(), "ff3060c0@" + rectText(second->m_rect));
}
} // namespace
