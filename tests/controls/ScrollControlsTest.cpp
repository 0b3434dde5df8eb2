// The scroll bar and the scroller over a target whose scroll state the test sets: thumb sizes and
// places, paging, thumb drags, scrolling and zooming per step of the scroller, when either shows and
// takes the mouse, and targets that go away.
#include "controls/ControlsTestSupport.h"

#include <algorithm>

namespace
{
// A target with a scroll state of its own, limited like a list: positions 0 to content - view.
class CScrollTarget : public CTestControl
{
public:
    using CTestControl::CTestControl;
    // Hands out the fields just as the test set them, without limiting them, so a test can present
    // states that setScrollPosition would not leave behind, such as position 40 with content 200
    // in a view of 250.
    void getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight, int& y,
                        int& visibleHeight) override
    {
        contentWidth = m_contentW;
        x = m_x;
        visibleWidth = m_viewW;
        contentHeight = m_contentH;
        y = m_y;
        visibleHeight = m_viewH;
    }
    // Takes distances, not a position, and subtracts them: from y = 0 a dy of -250 leads to 250.
    // The inner max keeps the upper limit at 0 when the content is smaller than the view, since
    // std::clamp needs its low bound not above its high one. A call that changes nothing returns
    // false and skips onScroll.
    bool setScrollPosition(int dx, int dy) override
    {
        const int x = std::clamp(m_x - dx, 0, std::max(0, m_contentW - m_viewW));
        const int y = std::clamp(m_y - dy, 0, std::max(0, m_contentH - m_viewH));
        if (x == m_x && y == m_y)
            return false;
        m_x = x;
        m_y = y;
        // Called after both fields are stored, so whatever reads the scroll state from here sees
        // the new position.
        onScroll();
        return true;
    }
    void commitScroll() override { ++m_commits; }
    // Appends one entry per call as step@x,y and a blank, so an empty string proves that no zoom
    // was asked for.
    void zoomBy(int step, UiPoint point) override
    {
        m_zooms += std::to_string(step) + "@" + std::to_string(point.x) + "," + std::to_string(point.y) + " ";
    }
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode*, int version)
    {
        auto* control = new CScrollTarget(&window);
        control->readName(element, nullptr);
        control->parseCommonAttributes(element, version);
        return control;
    }
    int m_contentW = 0;
    int m_x = 0;
    int m_viewW = 0;
    int m_contentH = 0;
    int m_y = 0;
    int m_viewH = 0;
    int m_commits = 0;
    std::string m_zooms;
};

class ScrollControlsTest : public CControlsFixture
{
protected:
    void SetUp() override
    {
        CControlsFixture::SetUp();
        // Sheets opened after this build a CScrollTarget for each windowlist element, which is
        // what lets the typed find calls on "list" succeed.
        setControlCreator("windowlist", &CScrollTarget::create);
    }
    // A list at 0,0 and a scroll bar at 200,50 with a track of the given height.
    void openBar(int track, const std::string& minimum = "")
    {
        // May run more than once in a test. Each call replaces the window, list and bar pointers,
        // so the earlier ones must not be used after their window is closed.
        m_window =
            openSheet("<windowlist name='list'><bounds>0,0,150,250</bounds></windowlist>"
                      "<scrollbarcontrol name='bar'><bounds>200,50,10," +
                          std::to_string(track) + "</bounds><target>list</target><normal><name>thumb</name>" +
                          minimum + "</normal></scrollbarcontrol>",
                      false);
        m_list = find<CScrollTarget>(m_window, "list");
        m_bar = find<CScrollbarControl>(m_window, "bar");
        ASSERT_TRUE(m_list && m_bar);
    }
    void setVertical(int content, int position, int view)
    {
        // Writes the fields directly, without onScroll, so the bar gets no notice and has to read
        // the state when it is asked.
        m_list->m_contentH = content;
        m_list->m_y = position;
        m_list->m_viewH = view;
    }
    std::string thumb()
    {
        // Gives top+height in window coordinates: a thumb at the start of the track begins at 50,
        // the bar's own top.
        RECT r;
        return m_bar->getThumbRect(r) ? std::to_string(r.top) + "+" + std::to_string(rectHeight(r)) : "none";
    }
    CWindowInstance* m_window = nullptr;
    CScrollTarget* m_list = nullptr;
    CScrollbarControl* m_bar = nullptr;
};

TEST_F(ScrollControlsTest, ThumbSizeAndPlace)
{
    struct SCase
    {
        int track;
        const char* minimum;
        int content, position, view;
        const char* thumb; // window y + height, or none
        bool takesMouse;
    };
    // The height is track * view / content: 200 * 250 / 1000 = 50. The top moves over what the
    // thumb leaves free: at position 750 of 750 it is 50 + 150 = 200. With content 10000 and view
    // 100 the height would be 2, so the minimum of 20 applies; a height child element changes that
    // minimum, a height attribute does not.
    const SCase cases[] = {
        {200, "", 1000, 0, 250, "50+50", true},
        {200, "", 1000, 750, 250, "200+50", true},
        {200, "", 10000, 0, 100, "50+20", true},
        {200, "<minimum height='10'/>", 10000, 0, 100, "50+20", true},
        {200, "<minimum><height>30</height></minimum>", 10000, 0, 100, "50+30", true},
        // Content not larger than the view: no thumb; scrolled all the same it still takes the mouse.
        {200, "", 200, 0, 250, "none", false},
        {200, "", 200, 40, 250, "none", true},
        {200, "", 1000, 0, 0, "none", true},
        {0, "", 1000, 0, 250, "none", true},
    };
    for (const SCase& c : cases)
    {
        openBar(c.track, c.minimum);
        setVertical(c.content, c.position, c.view);
        EXPECT_EQ(thumb(), c.thumb) << c.content << "/" << c.position << "/" << c.view << " " << c.minimum;
        // The point lies one pixel inside the bar's corner. A bar with a track of 0 has no area to
        // hit, whatever its scroll state, hence the extra condition.
        EXPECT_EQ(m_bar->hitTest(201, 51) != nullptr, c.takesMouse && c.track > 0) << c.content;
        gWindowStack.closeAllWindows();
    }
}

TEST_F(ScrollControlsTest, PagingAndDraggingTheThumb)
{
    openBar(200);
    setVertical(1100, 0, 250);
    // Must stay below the thumb for all four presses. Before the last one, at position 750, a
    // thumb about 45 high starts about 137 down the track and ends near 182, still above 195.
    const UiPoint below = pointIn(m_bar, 2, 195);
    for (int expected : {250, 500, 750, 850})
    {
        EXPECT_EQ(mouse(m_bar, 513, 1, below), EMouseResult::Handled);
        EXPECT_EQ(m_list->m_y, expected) << "one view down at a time, up to the target's limit";
    }
    EXPECT_FALSE(m_bar->isDragging());
    EXPECT_EQ(mouse(m_bar, 513, 1, pointIn(m_bar, 2, 2)), EMouseResult::Handled);
    // The thumb now stands at the end of the track, so a press 2 pixels down is above it: 850 -
    // 250 = 600.
    EXPECT_EQ(m_list->m_y, 600) << "above the thumb: one view up";

    // Thumb 50 high on a track of 200 (T - H = 150) over content - view = 750: 30 pixels move 150.
    setVertical(1000, 0, 250);
    // With position 0 the thumb covers the first 50 pixels of the track, so a press 10 down grabs
    // it instead of paging.
    const UiPoint grab = pointIn(m_bar, 2, 10);
    EXPECT_EQ(mouse(m_bar, 513, 1, grab), EMouseResult::Handled);
    EXPECT_TRUE(m_bar->isDragging());
    const UiPoint moved{grab.x, grab.y + 30};
    EXPECT_EQ(m_bar->onDragStart(kMouseCodeDragStart, 1, grab, moved), EMouseResult::Handled);
    CGraphics* g = gDXCore.beginFrame();
    // A frame is drawn between the move and the check, so the test holds whether the bar scrolls
    // its target at once or while drawing.
    m_bar->draw(*g, nullptr);
    gDXCore.endFrame();
    EXPECT_EQ(m_list->m_y, 150);
    m_bar->onDrag(514, 0, grab, moved);
    EXPECT_FALSE(m_bar->isDragging());
    // The scrolling during the drag does not commit; the one commit comes with the end of the
    // drag.
    EXPECT_EQ(m_list->m_commits, 1);

    // Content no larger than the view but still scrolled: a press does nothing.
    setVertical(200, 40, 250);
    EXPECT_EQ(mouse(m_bar, 513, 1, below), EMouseResult::NotHandled);
    // 40 is out of range here, and any setScrollPosition call would have clamped it to 0. The
    // unchanged value therefore shows that the target was not called at all.
    EXPECT_EQ(m_list->m_y, 40);
}

TEST_F(ScrollControlsTest, TargetsThatGoAwayOrComeLater)
{
    openBar(200);
    setVertical(1000, 0, 250);
    EXPECT_NE(thumb(), "none");
    m_list->destroy();
    EXPECT_EQ(m_bar->findTarget(), nullptr) << "the destroyed target is forgotten";
    EXPECT_EQ(thumb(), "none");

    // Naming a control that does not exist yet is no script error; the name is kept and looked up
    // again later.
    EXPECT_EQ(lua(m_window, "bar.setTarget('later')"), "");
    CDataNodePtr element =
        parseXmlText("<windowlist name='later'><bounds>0,0,50,50</bounds></windowlist>", "t");
    auto* later = dynamic_cast<CScrollTarget*>(m_window->createControls(*element, nullptr, 3003));
    ASSERT_TRUE(later);
    later->m_contentH = 400;
    later->m_viewH = 100;
    EXPECT_EQ(m_bar->findTarget(), later) << "a control created under the name is picked up";
    EXPECT_NE(thumb(), "none");

    // The bar going first: the target no longer reaches it.
    m_bar->destroy();
    // With content 400 and view 100 this really moves to 50, so onScroll runs with the bar already
    // destroyed. There is nothing to compare: the test is that neither call touches the bar.
    later->setScrollPosition(0, -50);
    later->setVisible(false);

    gWindowStack.closeAllWindows();
    openBar(100);
    EXPECT_EQ(scriptError(m_window, "bar.setTarget({})"), "setTarget: Invalid parameter");
    EXPECT_EQ(scriptError(m_window, "bar.setTarget()"), "setTarget: Invalid parameter");
    EXPECT_EQ(scriptError(m_window, "bar.setTarget(12)"), "") << "a number names a control as well";
}

TEST_F(ScrollControlsTest, ScrollerStepsScrollOrZoomByThePointerOffset)
{
    addIcon("handle", 16, 16);
    m_window = openSheet("<windowlist name='list'><bounds>0,0,100,80</bounds></windowlist>"
                         "<scrollercontrol name='s'><bounds>200,50,16,16</bounds><target>list</target>"
                         "<button normal='handle' pressed='handle' zoom='handle' zoompressed='handle'/>"
                         "</scrollercontrol>",
                         false);
    auto* list = find<CScrollTarget>(m_window, "list");
    auto* scroller = find<CScrollerControl>(m_window, "s");
    ASSERT_TRUE(list && scroller);
    // Equal content and view widths leave no horizontal range, and y = 1000 lies well inside 0 to
    // 1920, so no vertical step in the table is cut off by a limit.
    list->m_contentW = list->m_viewW = 100;
    list->m_contentH = 2000;
    list->m_viewH = 80;
    list->m_y = 1000;
    list->m_x = 0;
    CGraphics* g = gDXCore.beginFrame();
    scroller->draw(*g, nullptr);
    gDXCore.endFrame();
    ASSERT_EQ(scroller->getTarget(), list);

    struct SCase
    {
        int dx, dy;
        int elapsed;
        bool control;
        int movedY;
        const char* zooms;
    };
    // A step is offset * elapsed / 200 with the sign turned: 100 * 30 / 200 = 15. With Control
    // held the same sum is the zoom step, -20 giving 3, at 50,40, the middle of the 100x80 list,
    // and the position stays.
    const SCase cases[] = {
        {0, 100, 30, false, 15, ""}, // 100 below for 30 ms: the content moves up by 15
        {0, 6, 30, false, 0, ""},    // -0.9 truncates to nothing
        {0, -20, 30, true, 0, "3@50,40 "},
        {0, 0, 30, true, 0, ""}, // level with the press point: no zoom call
    };
    for (const SCase& c : cases)
    {
        const UiPoint press = pointIn(scroller);
        EXPECT_EQ(mouse(scroller, 513, 1, press), EMouseResult::Handled);
        EXPECT_TRUE(scroller->isActive());
        scroller->onDragStart(kMouseCodeDragStart, 1, press, UiPoint{press.x + c.dx, press.y + c.dy});
        testControlKey() = c.control;
        list->m_zooms.clear();
        // Taken anew in each pass, because the list keeps the position the earlier cases left it
        // at.
        const int before = list->m_y;
        // The step depends on the time passed, so the clock is moved by hand before the single
        // tick.
        testClock() += c.elapsed;
        scroller->onTick();
        EXPECT_EQ(list->m_y - before, c.movedY) << c.dy;
        EXPECT_EQ(list->m_zooms, c.zooms) << c.dy;
        // Ends the drag so that the next case starts with a press of its own; a scroller left
        // active would keep the old offset.
        scroller->onDrag(514, 0, press, press);
        EXPECT_FALSE(scroller->isActive());
        testControlKey() = false;
    }
    // 40 to the left for 50 ms: the content moves right by 10.
    list->m_contentW = 500;
    list->m_x = 100;
    mouse(scroller, 513, 1, pointIn(scroller));
    // The y of 0 is far from the press point, so this tick has a vertical offset too; only x is
    // checked, 40 * 50 / 200 = 10 from 100 to 90.
    scroller->onDragStart(kMouseCodeDragStart, 1, pointIn(scroller), UiPoint{pointIn(scroller).x - 40, 0});
    testClock() += 50;
    scroller->onTick();
    EXPECT_EQ(list->m_x, 90);

    // The target destroyed while active: steps change nothing, and nothing dangles.
    list->destroy();
    testClock() += 30;
    scroller->onTick();
    EXPECT_EQ(scroller->getTarget(), nullptr);
    // The release arrives when the target is already gone and must cope with that.
    mouse(scroller, 514, 0, pointIn(scroller));
}

TEST_F(ScrollControlsTest, ScrollerShowsOnlyWithSomethingToScrollOrControlHeld)
{
    CLogCapture log;
    m_window = openSheet("<windowlist name='list'><bounds>0,0,100,80</bounds></windowlist>"
                         "<scrollercontrol name='s'><bounds>200,50,16,16</bounds><target>list</target>"
                         "</scrollercontrol>",
                         false, 2008);
    // The sheet has no button element, so the icon names are empty and the parentheses in the
    // message enclose nothing.
    EXPECT_TRUE(log.contains("scrollercontrol: Could not find normal icon ()"));
    EXPECT_TRUE(log.contains("scrollercontrol: Could not find pressed icon ()"));
    EXPECT_FALSE(log.contains("zoom")) << "zoom icons are looked for from version 3000 on";
    auto* scroller = find<CScrollerControl>(m_window, "s");
    ASSERT_TRUE(scroller);
    m_device->clearLog();
    CGraphics* g = gDXCore.beginFrame();
    scroller->draw(*g, nullptr);
    gDXCore.endFrame();
    // The list's sizes are all still 0, so there is no range to scroll in either direction.
    EXPECT_EQ(scroller->hitTest(201, 51), nullptr) << "nothing to scroll: clicks fall through";
    testControlKey() = true;
    EXPECT_EQ(scroller->hitTest(201, 51), scroller);
}
} // namespace
