// Desktop panels: the "panel" element (roles, merging, anchors, bounds) and the desktop's placement of the
// panel windows for every kind of placement, with the messages of placements that cannot be made.
#include "windows/WindowTestSupport.h"

#include "base/Session.h"
#include "windows/Cursor.h"
#include "windows/DesktopPanel.h"

namespace
{
// Checks desktop panels from their XML definition to the window on the desktop. Tests feed panel
// elements through definePanel() into the global panel list, call createPanels() to make a window
// for each panel whose class exists, and compare rectangles as text with placed(). The net mode
// must be set before a definition is parsed, since it decides whether the panel is registered at
// all. Later passes come from layoutPanels(), or from refreshLayout() once m_client has changed.
// The panel list and the session are global, so TearDown() clears the one and resets the other.
class DesktopPanelTest : public CWindowStackFixture
{
protected:
    void SetUp() override
    {
        CWindowStackFixture::SetUp();
        // Host mode, so that panels naming no modes register in the tests that don't choose a mode
        // themselves.
        gSession.setNetMode(kNetModeHost);
        defineClass(R"(<windowclass name="strip"><sheetdata/></windowclass>)");
        // Its own dynamic element lets the tests show that the panel, not the class, decides about
        // moving.
        defineClass(R"(<windowclass name="sizable"><dynamic/><sheetdata/></windowclass>)");
    }
    void TearDown() override
    {
        // Windows refer to their panels through getPanel(), so the window fixture is torn down
        // before the definitions are cleared.
        CWindowStackFixture::TearDown();
        clearDesktopPanels();
        gSession.setNetMode(kNetModeNone);
    }
    static void definePanel(const std::string& xml)
    {
        CDataNodePtr element = parseXmlText(xml.c_str(), "panels.xml");
        ASSERT_TRUE(element) << xml;
        CDesktopPanel::parseDefinition(element, 3003, "panels.xml");
    }
    static std::string panelOrder()
    {
        std::string out;
        for (const auto& panel : desktopPanels())
            out += (out.empty() ? "" : " ") + panel->m_name;
        return out;
    }
    static CWindowInstance* panelWindow(const std::string& name)
    {
        // Goes through the created windows, not the definitions, so a panel whose class is missing
        // gives null.
        for (CWindowInstance* window : gWindowStack.panelWindows())
            if (window->getPanel() && window->getPanel()->m_name == name)
                return window;
        return nullptr;
    }
    static std::string placed(const std::string& name)
    {
        CWindowInstance* window = panelWindow(name);
        return window ? rectText(window->m_rect) : "no window";
    }
};

TEST_F(DesktopPanelTest, ModesRegisterThePanelOnlyInTheirRoles)
{
    struct SCase
    {
        const char* modes; // null: no attribute
        ENetMode mode;
        bool registered;
    };
    // A list admits just the roles it names, all admits local play as well, and no attribute
    // admits a client. Having no net mode passes for host, while a client still joining does not
    // pass for client.
    const SCase cases[] = {
        {"host,client", kNetModeHost, true},   {"host,client", kNetModeClient, true},
        {"host,client", kNetModeLocal, false}, {"all", kNetModeLocal, true},
        {nullptr, kNetModeClient, true},       {"host", kNetModeNone, true},
        {"client", kNetModeClientJoin, false}, {"local", kNetModeHost, false},
    };
    for (const SCase& c : cases)
    {
        // Every case reuses the name p, so a panel left from the case before would be found again.
        clearDesktopPanels();
        gSession.setNetMode(c.mode);
        definePanel(std::string("<panel name=\"p\"") +
                    (c.modes ? std::string(" modes=\"") + c.modes + "\"" : "") +
                    "><class>strip</class></panel>");
        EXPECT_EQ(findDesktopPanel("p") != nullptr, c.registered)
            << (c.modes ? c.modes : "none") << " " << c.mode;
    }
}

TEST_F(DesktopPanelTest, AnchoredElementFillsTheAnchorRecords)
{
    // A record can be filled from child elements, as left is, or from attributes, as top is; width
    // and height likewise come from the anchored element or its size child. An element the parser
    // doesn't know changes nothing.
    definePanel(R"(<panel name="p"><class>strip</class><anchored width="40">
        <left><anchor>center</anchor><offset>-5</offset></left>
        <top anchor="CENTER" parent="bar" relation="current"/>
        <right/>
        <size><height>30</height></size>
        <unknown/></anchored></panel>)");
    CDesktopPanel* panel = findDesktopPanel("p");
    ASSERT_TRUE(panel);
    const CAnchorRecord& left = panel->anchor(EAnchorSide::kLeft);
    EXPECT_TRUE(left.defined);
    // Center means a different line for each side: the horizontal centre for left, the vertical
    // one for top, and it is read in any case.
    EXPECT_EQ(left.edge, EAnchorEdge::kCenterX);
    EXPECT_EQ(left.offset, -5);
    const CAnchorRecord& top = panel->anchor(EAnchorSide::kTop);
    EXPECT_EQ(top.edge, EAnchorEdge::kCenterY);
    EXPECT_EQ(top.parent, "bar");
    // Every panel anchor is absolute, whatever its relation says.
    EXPECT_TRUE(top.absolute);
    // With no anchor named, a side attaches to the same edge of its target.
    EXPECT_EQ(panel->anchor(EAnchorSide::kRight).edge, EAnchorEdge::kRight);
    EXPECT_FALSE(panel->anchor(EAnchorSide::kBottom).defined);
    EXPECT_EQ(panel->m_width, 40);
    EXPECT_EQ(panel->m_height, 30);
}

TEST_F(DesktopPanelTest, MergeDeleteAndTheirErrors)
{
    definePanel(
        R"(<panel name="a"><class>strip</class><anchored><top/><left/><size width="10" height="20"/></anchored></panel>)");
    definePanel(R"(<panel name="b"><class>strip</class></panel>)");
    CLogCapture log;
    // Joining adds to the panel: it gains the lock and keeps its class, anchors and size, but
    // moves to the end of the list, so a b becomes b a.
    definePanel(R"(<panel name="a" merge="join"><locked/></panel>)");
    CDesktopPanel* a = findDesktopPanel("a");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->m_locked);
    EXPECT_EQ(a->m_className, "strip");
    EXPECT_TRUE(a->anchor(EAnchorSide::kTop).defined);
    EXPECT_EQ(a->m_height, 20);
    EXPECT_EQ(panelOrder(), "b a");

    definePanel(R"(<panel name="b" merge="delete"/>)");
    EXPECT_EQ(panelOrder(), "a");
    definePanel(R"(<panel name="zz" merge="delete"/>)");
    definePanel(R"(<panel name="a" merge="replace"/>)");
    EXPECT_TRUE(
        log.contains("panel: Defined with a merge attribute, but the name attribute (zz) does not match an "
                     "existing panel. Skipped. File (panels.xml)"));
    EXPECT_TRUE(
        log.contains("panel: Defined with unrecognized merge attribute value (replace). Skipped. File "
                     "(panels.xml)"));
    EXPECT_EQ(panelOrder(), "a");
}

TEST_F(DesktopPanelTest, PanelsPlacedByAnchorsAndBounds)
{
    // 1024 x 768 client area.
    definePanel(R"(<panel name="corner"><class>strip</class>
        <anchored><bottom/><right><offset>-4</offset></right><size width="100" height="50"/></anchored></panel>)");
    // Left and top sit on the centre point 512,384; the panel extends from there and is not
    // centred on it.
    definePanel(R"(<panel name="middle"><class>strip</class>
        <anchored width="200" height="20"><top anchor="center"/><left anchor="center"/></anchored></panel>)");
    // Left and right together give the width, so the size needs only a height.
    definePanel(
        R"(<panel name="band"><class>strip</class><anchored><top/><left/><right/><size height="30"/></anchored></panel>)");
    // A negative bound is measured from the far edge: 768 - 30 = 738, and 1000 - 30 = 970 on the
    // larger client below.
    definePanel(R"(<panel name="bounded"><class>strip</class><bounds>0,0,200,-30</bounds></panel>)");
    gWindowStack.createPanels();
    // Offsets count toward larger coordinates: right edge 1024 - 4 = 1020, left 1020 - 100 = 920,
    // top 768 - 50 = 718.
    EXPECT_EQ(placed("corner"), "920,718,1020,768");
    EXPECT_EQ(placed("middle"), "512,384,712,404");
    EXPECT_EQ(placed("band"), "0,0,1024,30");
    EXPECT_EQ(placed("bounded"), "0,0,200,738");

    // This only changes the size the layout will read; refreshLayout() is what places the panels
    // by it.
    m_client = RECT{0, 0, 1600, 1000};
    gWindowStack.refreshLayout();
    EXPECT_EQ(placed("corner"), "1496,950,1596,1000");
    EXPECT_EQ(placed("bounded"), "0,0,200,970");
}

// Panel anchors are absolute whatever their relation says: panels anchored to the same edge of one
// target all start at that edge, in every pass, rather than lining up after each other.
TEST_F(DesktopPanelTest, PanelsAnchoredToOneEdgeAllStartAtIt)
{
    definePanel(
        R"(<panel name="bar"><class>strip</class><anchored><top/><left/><size width="300" height="40"/></anchored></panel>)");
    // No relation, both relative kinds and a mixed-case absolute one must all give the same place:
    // bar ends at 40, so top 40 and bottom 50, four times. Lining up would put the second at 50.
    const char* relations[] = {"", "<relation>relative</relation>", "<relation>current</relation>",
                               "<relation>Absolute</relation>"};
    int index = 0;
    for (const char* relation : relations)
        definePanel("<panel name=\"p" + std::to_string(index++) +
                    "\"><class>strip</class><anchored><top><parent>bar</parent><anchor>bottom</anchor>" +
                    relation + "</top><left/><size width=\"50\" height=\"10\"/></anchored></panel>");
    gWindowStack.createPanels();
    gWindowStack.layoutPanels();
    for (int i = 0; i < index; ++i)
        EXPECT_EQ(placed("p" + std::to_string(i)), "0,40,50,50") << relations[i];
}

TEST_F(DesktopPanelTest, PlacementsThatCannotBeMadeAreReported)
{
    // Placed before the panel it hangs from, because panels are laid out in definition order.
    definePanel(
        R"(<panel name="early"><class>strip</class><anchored><top parent="late" anchor="bottom"/><left/><size width="10" height="10"/></anchored></panel>)");
    definePanel(
        R"(<panel name="late"><class>strip</class><anchored><top><offset>100</offset></top><left/><size width="10" height="20"/></anchored></panel>)");
    // Both vertical edges fix the height at 768, so the 99 has no effect.
    definePanel(
        R"(<panel name="both"><class>strip</class><anchored height="99"><top/><bottom/><left/><size width="10"/></anchored></panel>)");
    definePanel(R"(<panel name="nosize"><class>strip</class><anchored><top/><left/></anchored></panel>)");
    definePanel(R"(<panel name="novertical"><class>strip</class><anchored><left/></anchored></panel>)");
    definePanel(R"(<panel name="nohorizontal"><class>strip</class><anchored><top/></anchored></panel>)");
    definePanel(
        R"(<panel name="lost"><class>strip</class><anchored><top parent="nowhere"/><left/><size width="10" height="10"/></anchored></panel>)");
    definePanel(R"(<panel name="ghost"><class>noclass</class></panel>)");
    // The capture starts before the first pass, since createPanels() already lays the panels out.
    CLogCapture log;
    gWindowStack.createPanels();
    EXPECT_TRUE(log.contains("Panel (ghost) defined with a class (noclass) that does not exist."));
    EXPECT_EQ(panelWindow("ghost"), nullptr);
    // Anchored to a later panel: the rectangle that panel had from the previous pass (none at first).
    EXPECT_EQ(placed("early"), "0,0,10,10");
    // Now late has 0,100,10,120 from the first pass, so early starts at its bottom, 120. An anchor
    // to a later panel thus takes one more pass to settle.
    gWindowStack.layoutPanels();
    EXPECT_EQ(placed("early"), "0,120,10,130");
    EXPECT_TRUE(log.contains("desktop: Anchored static height ignored for panel (both)"));
    EXPECT_EQ(placed("both"), "0,0,10,768");
    EXPECT_TRUE(log.contains("desktop: Dynamic sizes not allowed for panel (nosize)"));
    EXPECT_EQ(placed("nosize"), "0,0,0,0");
    EXPECT_TRUE(log.contains("desktop: No vertical anchor defined for panel (novertical)"));
    EXPECT_TRUE(log.contains("desktop: No horizontal anchor defined for panel (nohorizontal)"));
    EXPECT_TRUE(log.contains("desktop: Panel (lost) anchoring to uninitialized target panel (nowhere)"));
}

TEST_F(DesktopPanelTest, PanelWindowsTakeTheirBehaviourFromThePanel)
{
    definePanel(
        R"(<panel name="fixed"><class>sizable</class><anchored><top/><left/><size width="100" height="100"/></anchored></panel>)");
    definePanel(
        R"(<panel name="free"><class>sizable</class><dynamic/><anchored><top><offset>200</offset></top><left/><size width="100" height="100"/></anchored></panel>)");
    definePanel(
        R"(<panel name="off"><class>sizable</class><disabled/><anchored><top><offset>400</offset></top><left/><size width="100" height="100"/></anchored></panel>)");
    gWindowStack.createPanels();
    CWindowInstance* fixed = panelWindow("fixed");
    CWindowInstance* free = panelWindow("free");
    ASSERT_TRUE(fixed && free && panelWindow("off"));
    // Only the dynamic panel's window moves when dragged.
    EXPECT_EQ(fixed->onDragStart(512, 0, UiPoint{50, 50}, UiPoint{60, 60}), EMouseResult::NotHandled);
    // The drag goes 10 right and 10 down, so 0,200 becomes 10,210.
    EXPECT_EQ(free->onDragStart(512, 0, UiPoint{50, 250}, UiPoint{60, 260}), EMouseResult::Handled);
    EXPECT_EQ(placed("free"), "10,210,110,310");
    EXPECT_TRUE(free->getPanel()->m_moved);
    // A moved panel keeps its place through later layouts.
    gWindowStack.layoutPanels();
    EXPECT_EQ(placed("free"), "10,210,110,310");
    // A locked one does not move.
    free->onDrag(514, 0, UiPoint{60, 260}, UiPoint{60, 260});
    free->getPanel()->m_locked = true;
    EXPECT_EQ(free->onDragStart(512, 0, UiPoint{50, 250}, UiPoint{70, 270}), EMouseResult::NotHandled);
    // The disabled panel's window is never hit.
    EXPECT_EQ(panelWindow("off")->hitTest(50, 450), nullptr);
    EXPECT_EQ(fixed->hitTest(50, 50), fixed);
}
// The corner of a dynamic panel window shows the sizing cursor; a locked panel cannot be resized, so
// its corner leaves the cursor alone.
TEST_F(DesktopPanelTest, ALockedPanelShowsNoResizeCursor)
{
    defineClass(
        R"(<windowclass name="resizer"><sizelimits><dynamic/></sizelimits><sheetdata/></windowclass>)");
    definePanel(
        R"(<panel name="free"><class>resizer</class><dynamic/><anchored><top><offset>200</offset></top><left/><size width="100" height="100"/></anchored></panel>)");
    gWindowStack.createPanels();
    CWindowInstance* free = panelWindow("free");
    ASSERT_TRUE(free);
    const struct
    {
        bool locked;
        int cursor;
    } cases[] = {{false, kCursorSizeNWSE}, {true, kCursorHand}};
    for (const auto& c : cases)
    {
        free->getPanel()->m_locked = c.locked;
        // Hover is taken off the window first and the cursor set to the hand, so that each case
        // starts alike; the locked one then shows the hand only because nothing replaced it.
        setCurrentMouseTarget(nullptr);
        updateMouseHover();
        mouseCursor().setCursor(kCursorHand);
        // Inside the bottom right corner of 0,200,100,300.
        mouseCursor().setPosition(95, 295);
        setCurrentMouseTarget(free);
        updateMouseHover();
        EXPECT_EQ(mouseCursor().getCursorShape(), c.cursor) << c.locked;
    }
    // The window goes away with the fixture, so it must not stay the mouse target.
    setCurrentMouseTarget(nullptr);
    updateMouseHover();
}
} // namespace
