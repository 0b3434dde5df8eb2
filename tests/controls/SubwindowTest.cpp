// The subwindow control: when its window is made, scrolling and the wheel, its script names, and classes
// that hold themselves through subwindows.
#include "controls/WindowContainerControl.h"
#include "windows/WindowTestSupport.h"

namespace
{
class SubwindowTest : public CWindowStackFixture
{
protected:
    void SetUp() override
    {
        CWindowStackFixture::SetUp();
        setControlCreator("subwindow", &CWindowContainerControl::create);
        // 500 units of content.
        defineClass("<windowclass name='tall'><sheetdata><genericcontrol name='body'>"
                    "<bounds>0,0,50,500</bounds></genericcontrol></sheetdata></windowclass>");
    }
    CWindowContainerControl* subwindowOf(CWindowInstance* window)
    {
        return static_cast<CWindowContainerControl*>(window->findControl("sub"));
    }
    void defineHolder(const std::string& name, const std::string& inner, const std::string& options)
    {
        defineClass("<windowclass name='" + name +
                    "'><placement><size width='300' height='300'/></placement><sheetdata>"
                    "<subwindow name='sub'><bounds>0,0,100,200</bounds><class>" +
                    inner + "</class>" + options + "</subwindow></sheetdata></windowclass>");
    }
};

TEST_F(SubwindowTest, ScrollsWithinTheOverflowOfItsWindow)
{
    defineHolder("holder", "tall", "<activate/><fastinit/>");
    CWindowInstance* window = openWindow("holder");
    ASSERT_TRUE(window);
    CWindowContainerControl* sub = subwindowOf(window);
    ASSERT_TRUE(sub);
    ASSERT_TRUE(sub->getInnerWindow());
    EXPECT_EQ(rectHeight(sub->getInnerWindow()->m_rect), 500);

    int cw = 0, x = 0, vw = 0, ch = 0, y = 0, vh = 0;
    EXPECT_TRUE(sub->setScrollPosition(0, -400));
    sub->getScrollState(cw, x, vw, ch, y, vh);
    EXPECT_EQ(y, 300);
    EXPECT_EQ(ch, 500);
    EXPECT_EQ(vh, 200);
    EXPECT_FALSE(sub->setScrollPosition(0, -10));
    EXPECT_EQ(sub->getInnerWindow()->m_rect.top, window->m_rect.top - 300);

    // A wheel notch without an onWheel script scrolls by 30 units.
    EXPECT_EQ(sub->onWheel(522, 0, 1, UiPoint{}), EMouseResult::Handled);
    sub->getScrollState(cw, x, vw, ch, y, vh);
    EXPECT_EQ(y, 270);

    // The inner window's controls are hit through the subwindow.
    const RECT inner = sub->getInnerWindow()->m_rect;
    EXPECT_EQ(window->hitTest(window->m_rect.left + 10, window->m_rect.top + 10),
              sub->getInnerWindow()->findControl("body"));
    (void)inner;
}

// A subwindow sized by its content is measured and then laid out in the same pass; its inner window is
// laid out once per pass all the same, so a ruleset older than 2.9 sees onSizeChanged once per pass.
TEST_F(SubwindowTest, TheInnerWindowIsLaidOutOncePerPass)
{
    defineClass("<windowclass name='counted'><sheetdata><genericcontrol "
                "name='body'><bounds>0,0,50,80</bounds></genericcontrol>"
                "</sheetdata></windowclass>");
    const struct
    {
        int version;
        size_t perPass;
    } cases[] = {{2008, 1}, {3003, 0}};
    for (const auto& c : cases)
    {
        const std::string name = "holder" + std::to_string(c.version);
        defineClass(
            "<windowclass name='" + name +
                "'><placement><size width='300' height='300'/></placement><sheetdata>"
                "<subwindow name='sub'><anchored><top/><left/><right/></anchored><class>counted</class>"
                "<activate/><fastinit/></subwindow></sheetdata></windowclass>",
            c.version);
        CWindowInstance* window = openWindow(name);
        ASSERT_TRUE(window && subwindowOf(window) && subwindowOf(window)->getInnerWindow()) << c.version;
        EXPECT_EQ(rectHeight(subwindowOf(window)->m_rect), 80) << c.version;
        ASSERT_EQ(
            run(subwindowOf(window)->getInnerWindow(), "self.onSizeChanged = function() record('size') end"),
            "");
        recordedSteps().clear();
        window->layoutControls(false);
        EXPECT_EQ(recordedSteps().size(), c.perPass) << c.version << ": " << steps();
        window->close(EWindowClose::kForce);
    }
}

TEST_F(SubwindowTest, ScriptNamesAndVisibility)
{
    defineHolder("fast", "tall", "<activate/><fastinit/>");
    defineHolder("lazy", "tall", "");
    CWindowInstance* fast = openWindow("fast");
    ASSERT_TRUE(fast);
    EXPECT_EQ(run(fast, "record(sub.subwindow.getClass() .. ' ' .. sub.subwindow.parentcontrol.getName())"),
              "");
    EXPECT_EQ(recordedSteps().back(), "tall sub");

    CWindowInstance* lazy = openWindow("lazy");
    ASSERT_TRUE(lazy);
    CWindowContainerControl* sub = subwindowOf(lazy);
    ASSERT_TRUE(sub);
    // Without "activate" it is hidden; without "fastinit" nothing is made until it is drawn.
    EXPECT_FALSE(sub->m_visible);
    EXPECT_EQ(sub->getInnerWindow(), nullptr);
    EXPECT_EQ(run(lazy, "record(tostring(sub.subwindow))"), "");
    EXPECT_EQ(recordedSteps().back(), "nil");

    CLogCapture log;
    defineHolder("unknown", "nosuchclass", "<activate/>");
    CWindowInstance* unknown = openWindow("unknown");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->findControl("sub"), nullptr);
    EXPECT_TRUE(log.contains("subwindow: Could not find windowclass (nosuchclass)"))
        << (log.lines().empty() ? "" : log.lines().front());
}

// A class that held itself through subwindows opened windows within windows until the stack ran out.
TEST_F(SubwindowTest, AClassThatHoldsItselfIsRefusedWithALogLine)
{
    defineHolder("self", "self", "<activate/><fastinit/>");
    defineHolder("a", "b", "<activate/><fastinit/>");
    defineHolder("b", "a", "<activate/><fastinit/>");
    for (const char* name : {"self", "a"})
    {
        CLogCapture log;
        CWindowInstance* window = openWindow(name);
        ASSERT_TRUE(window) << name;
        EXPECT_TRUE(log.contains("holds itself through its subwindows")) << name;
        // Drawing it again tries no second time.
        log.clear();
        CWindowContainerControl* sub = subwindowOf(window);
        while (sub && sub->getInnerWindow())
            sub = subwindowOf(sub->getInnerWindow());
        ASSERT_TRUE(sub);
        sub->createInstance();
        EXPECT_EQ(sub->getInnerWindow(), nullptr);
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST_F(SubwindowTest, ClosingTheOuterWindowClosesTheInnerOne)
{
    defineClass("<windowclass name='inner'><script>function onClose() record('inner closed') end</script>"
                "</windowclass>");
    defineHolder("outer", "inner", "<activate/><fastinit/>");
    CWindowInstance* window = openWindow("outer");
    ASSERT_TRUE(window);
    ASSERT_TRUE(subwindowOf(window)->getInnerWindow());
    window->close(EWindowClose::kNormal);
    EXPECT_EQ(steps(), "inner closed");
}
// The tab order runs through a subwindow: into its window's first or last control, and on in the outer
// window past its window's end.
TEST_F(SubwindowTest, TabGoesIntoTheSubwindowAndOnPastItsEnd)
{
    setControlCreator("genericcontrol", &CFocusTestControl::create);
    defineClass("<windowclass name='pair'><sheetdata>"
                "<genericcontrol name='x'><bounds>0,0,10,10</bounds><focusable/></genericcontrol>"
                "<genericcontrol name='y'><bounds>0,10,10,10</bounds><focusable/></genericcontrol>"
                "</sheetdata></windowclass>");
    defineClass("<windowclass name='outer'><placement><size width='300' height='300'/></placement><sheetdata>"
                "<genericcontrol name='before'><bounds>0,0,10,10</bounds><focusable/></genericcontrol>"
                "<subwindow name='sub'><bounds>0,20,100,100</bounds><class>pair</class><activate/><fastinit/>"
                "</subwindow>"
                "<genericcontrol name='after'><bounds>0,150,10,10</bounds><focusable/></genericcontrol>"
                "</sheetdata></windowclass>");
    CWindowInstance* outer = openWindow("outer");
    ASSERT_TRUE(outer);
    CWindowInstance* inner = subwindowOf(outer)->getInnerWindow();
    ASSERT_TRUE(inner);

    struct SCase
    {
        CWindowInstance* window;
        const char* from;
        ETabDirection direction;
        const char* focus;
    };
    const SCase cases[] = {
        {outer, "before", ETabDirection::kForward, "x"},
        {inner, "x", ETabDirection::kForward, "y"},
        {inner, "y", ETabDirection::kForward, "after"},
        {outer, "after", ETabDirection::kBackward, "y"},
        {inner, "x", ETabDirection::kBackward, "before"},
        // Past the outer window's end it wraps to its own first control.
        {outer, "after", ETabDirection::kForward, "before"},
    };
    for (const SCase& c : cases)
    {
        EXPECT_TRUE(c.window->tabToNext(c.window->findControl(c.from), c.direction)) << c.from;
        EXPECT_EQ(focusedControlName(), c.focus) << c.from;
    }
    clearKeyboardFocus();
}
} // namespace
