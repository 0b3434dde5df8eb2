/*
 * Checks where layout puts controls, by opening windows from short class definitions and comparing
 * the resulting rectangles with worked values. Definition text becomes a window class, opening it
 * lays out the controls, and the tests then read the m_rect of a control or window. The cases
 * cover anchor chains, presets and static bounds, margins, resizing, windows that fit their
 * content and extreme numbers. Two tests also read the log for layout messages. Tests that loop
 * over cases reuse the class name w and clear the window of one case before the next.
 */
#include "windows/ControlTestSupport.h"

namespace
{
class ControlLayoutTest : public CWindowFixture
{
protected:
    // A fixed 200 x 100 window at the desktop's origin whose sheet holds the given controls.
    CWindowInstance* openSheet(const std::string& sheet, const std::string& extra = "")
    {
        // The extra text lands between the placement and the sheet, which is where the margins of
        // the window go.
        defineClass("<windowclass name='w'><placement><size width='200' height='100'/>"
                    "<position x='0' y='0'/></placement>" +
                    extra + "<sheetdata>" + sheet + "</sheetdata></windowclass>");
        return open("w");
    }
};

// Builds the definition of one anchor. A null parent, edge or relation leaves that element out
// altogether, so the layout's default applies; the offset is always written, even when it is 0.
std::string anchorTo(const char* side, const char* parent, const char* edge, const char* relation,
                     int offset = 0)
{
    std::string text = std::string("<") + side + ">";
    if (parent)
        text += std::string("<parent>") + parent + "</parent>";
    if (edge)
        text += std::string("<anchor>") + edge + "</anchor>";
    if (relation)
        text += std::string("<relation>") + relation + "</relation>";
    text += "<offset>" + std::to_string(offset) + "</offset></" + side + ">";
    return text;
}

// B, C and D each sit below A with the given relations; heights 10.
std::string chain(const char* b, const char* c, const char* d)
{
    // Left and right name no parent and so reach the window's own edges, which makes each control
    // 200 wide.
    auto below = [](const char* name, const char* relation)
    {
        return std::string("<genericcontrol name='") + name + "'><anchored height='10'>" +
               anchorTo("top", "a", "bottom", relation) + anchorTo("left", nullptr, nullptr, nullptr) +
               anchorTo("right", nullptr, nullptr, nullptr) + "</anchored></genericcontrol>";
    };
    return "<genericcontrol name='a'><bounds>0,0,50,10</bounds></genericcontrol>" + below("b", b) +
           below("c", c) + below("d", d);
}

TEST_F(ControlLayoutTest, RelationsOfAnAnchorChain)
{
    struct SCase
    {
        const char* b;
        const char* c;
        const char* d;
        int bTop, cTop, dTop;
    };
    // A ends at 10 and each control is 10 high. A relative anchor starts at the end of the chain
    // below A and moves that end on: 10, 20, 30. A current one starts there but leaves the end
    // alone, so after one relative both others get 20. An absolute one takes A's edge itself, 10,
    // whatever has gone before. The last row shows that letter case does not matter.
    const SCase cases[] = {
        {"relative", "relative", "relative", 10, 20, 30}, {"current", "current", "current", 10, 10, 10},
        {"absolute", "absolute", "absolute", 10, 10, 10}, {"relative", "current", "current", 10, 20, 20},
        {"RELATIVE", "Current", "absolute", 10, 20, 10},
    };
    for (const SCase& c : cases)
    {
        CWindowInstance* w = openSheet(chain(c.b, c.c, c.d));
        EXPECT_EQ(control(w, "b")->m_rect.top, c.bTop) << c.b << c.c << c.d;
        EXPECT_EQ(control(w, "c")->m_rect.top, c.cTop) << c.b << c.c << c.d;
        EXPECT_EQ(control(w, "d")->m_rect.top, c.dTop) << c.b << c.c << c.d;
        EXPECT_EQ(rectWidth(control(w, "d")->m_rect), 200);
        m_windows.clear();
    }
}

TEST_F(ControlLayoutTest, InvisibleControlInARelativeChainExtendsNothing)
{
    std::string sheet = chain("relative", "relative", "relative");
    // 25 is the length of the opening tag searched for, so the new text goes in as the first child
    // of b.
    sheet.replace(sheet.find("<genericcontrol name='b'>") + 25, 0, "<invisible/>");
    CWindowInstance* w = openSheet(sheet);
    // b takes no height and adds none to the chain, so c starts at 10, and d follows the 10 of c
    // at 20.
    EXPECT_EQ(rectHeight(control(w, "b")->m_rect), 0);
    EXPECT_EQ(control(w, "c")->m_rect.top, 10) << "c lines up where b would have been";
    EXPECT_EQ(control(w, "d")->m_rect.top, 20);
}

TEST_F(ControlLayoutTest, PresetsSizesAndStaticBounds)
{
    CLogCapture log;
    CWindowInstance* w = openSheet(
        "<genericcontrol name='a'><bounds>20,30,50,10</bounds></genericcontrol>"
        "<genericcontrol name='b'><contentsize>40,25</contentsize><anchored to='a' position='below' "
        "offset='5,2'>"
        "<sizelimits><maximum height='18'/></sizelimits></anchored></genericcontrol>"
        "<genericcontrol name='c'><anchored><top offset='4'/><left offset='3'/><size width='15' height='20'/>"
        "</anchored></genericcontrol>"
        "<genericcontrol name='d'><anchored "
        "height='20'><top/><bottom/><left/><right/></anchored></genericcontrol>"
        "<genericcontrol name='e'><bounds>-30,10,20,20</bounds></genericcontrol>"
        "<genericcontrol name='f'><bounds rect='4294967266,-25,20,4294967291'/></genericcontrol>"
        "<genericcontrol name='g'><anchored position='insidebottomright' offset='7,8'><size><width>10</width>"
        "<height>11</height></size></anchored></genericcontrol>"
        "<genericcontrol name='h'><anchored><top><anchor>center</anchor><offset>-5</offset></top>"
        "<left><anchor>center</anchor><offset>-10</offset></left><size width='20' height='10'/></anchored>"
        "</genericcontrol>");
    // a runs from 20,30 to 70,40. The offset 5,2 widens b by 5 on both sides, 15 to 75, and sets
    // its top 2 lower, at 42. The height of 25 from contentsize is cut to 18, so b ends at 60; the
    // content width of 40 is not used.
    EXPECT_EQ(rectText(control(w, "b")->m_rect), "15,42,75,60") << "below A, height limited by sizelimits";
    EXPECT_EQ(rectText(control(w, "c")->m_rect), "3,4,18,24");
    EXPECT_EQ(rectText(control(w, "d")->m_rect), "0,0,200,100");
    EXPECT_TRUE(log.contains("Ruleset Warning: window: Anchored static height ignored for control (d) in "
                             "windowclass (w)"));
    EXPECT_EQ(rectText(control(w, "e")->m_rect), "170,10,190,30") << "negative x counts from the far edge";
    // As 32-bit values 4294967266 is -30 and 4294967291 is -5. x is 200-30 and y is 100-25; the
    // negative height puts the bottom 5 above the window's end, at 95.
    EXPECT_EQ(rectText(control(w, "f")->m_rect), "170,75,190,95") << "unsigned forms of negative values";
    EXPECT_EQ(rectText(control(w, "g")->m_rect), "183,81,193,92");
    EXPECT_EQ(rectText(control(w, "h")->m_rect), "90,45,110,55");
}

// "to" is the parent of every anchor, not only of a position preset's; an anchor's own "parent" wins.
TEST_F(ControlLayoutTest, ToIsTheParentOfEveryAnchor)
{
    // a runs from 20,30 to 70,40. In the first row the top is 40+2 and the left is a's 20. In the
    // third the empty parent sends the left back to the window, 0, while the top still uses a. The
    // last row has no "to", so its top is the window's 100-10.
    const struct
    {
        const char* anchored;
        const char* rect;
    } cases[] = {
        {"<anchored to='a'><top anchor='bottom' offset='2'/><left/><size width='10' height='5'/></anchored>",
         "20,42,30,47"},
        {"<anchored to='a'><bottom anchor='top'/><right/><size width='10' height='5'/></anchored>",
         "60,25,70,30"},
        {"<anchored to='a'><top anchor='bottom'/><left parent=''/><size width='10' height='5'/></anchored>",
         "0,40,10,45"},
        {"<anchored><top anchor='bottom' offset='-10'/><left/><size width='10' height='5'/></anchored>",
         "0,90,10,95"},
    };
    for (const auto& c : cases)
    {
        CWindowInstance* w =
            openSheet("<genericcontrol name='a'><bounds>20,30,50,10</bounds></genericcontrol>"
                      "<genericcontrol name='b'>" +
                      std::string(c.anchored) + "</genericcontrol>");
        EXPECT_EQ(rectText(control(w, "b")->m_rect), c.rect) << c.anchored;
        m_windows.clear();
    }
}

TEST_F(ControlLayoutTest, MarginsOffsetControlsAndLayoutMessages)
{
    CLogCapture log;
    // Controls are laid out in list order, so early, which comes before late, finds it without a
    // rectangle. Controls whose anchors fail stay in the window: the list checked below still has
    // all nine.
    CWindowInstance* w = openSheet(
        "<genericcontrol name='a'><bounds>-30,10,20,20</bounds></genericcontrol>"
        "<genericcontrol name='early'><anchored><top parent='late'/><left/><size width='5' height='5'/>"
        "</anchored></genericcontrol>"
        "<genericcontrol name='late'><bounds>0,0,5,5</bounds></genericcontrol>"
        "<genericcontrol name='lost'><anchored><top parent='nobody'/><left/><size width='5' height='5'/>"
        "</anchored></genericcontrol>"
        "<genericcontrol name='novert'><anchored><left/></anchored></genericcontrol>"
        "<genericcontrol><anchored><top/></anchored></genericcontrol>"
        "<genericcontrol name='fixed' insertbefore='early'><bounds>1,1,5,5</bounds></genericcontrol>"
        "<genericcontrol name='first' insertbefore=''><bounds>1,1,5,5</bounds></genericcontrol>"
        "<genericcontrol name='odd' insertbefore='ghost'><bounds>1,1,5,5</bounds></genericcontrol>",
        "<margins control='10,5,6,7'/>");
    EXPECT_EQ(rectText(control(w, "a")->m_rect), "164,15,184,35") << "x 200-10-6-30 plus the left margin";
    EXPECT_TRUE(
        log.contains("Ruleset Error: window: Control(early) anchoring to uncalculated control (late) in "
                     "windowclass (w)"));
    EXPECT_TRUE(log.contains("window: Control(lost) anchoring to an undefined control (nobody)"));
    EXPECT_TRUE(log.contains("Ruleset Error: window: No vertical anchor defined for control (novert)"));
    EXPECT_TRUE(log.contains("Ruleset Error: window: No horizontal anchor defined for unnamed control"));
    EXPECT_TRUE(
        log.contains("Ruleset Error: window: Unable to locate control (ghost) specified in insertbefore "
                     "attribute for control (odd) in windowclass (w)"));
    std::vector<std::string> order;
    for (CWindowControl* c : w->controls())
        order.push_back(c->getName());
    // An empty insertbefore puts first at the front, a known name puts fixed right before early,
    // and an unknown one leaves odd at the end.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "a", "fixed", "early", "late", "lost", "novert", "",
                                               "odd"}));
    ASSERT_EQ(w->m_children.size(), w->controls().size());
    // The mouse children are kept in step with the controls, entry by entry, insertions included.
    for (size_t i = 0; i < w->m_children.size(); ++i)
        EXPECT_EQ(w->m_children[i], static_cast<IMouseTarget*>(w->controls()[i]));

    log.clear();
    w->layoutControls(false);
    EXPECT_TRUE(log.contains("anchoring to uncalculated control (late)")) << "on every pass";
}

// Each anchor combination against a window resized from 300 x 200 to 420 x 260.
TEST_F(ControlLayoutTest, ResizeReanchorsEveryCombination)
{
    defineClass(
        "<windowclass name='r'><placement><size width='300' height='200'/><position x='0' y='0'/>"
        "</placement><sizelimits><dynamic/></sizelimits><sheetdata>"
        "<genericcontrol name='all'><anchored><top offset='5'/><bottom offset='-5'/><left offset='6'/>"
        "<right offset='-6'/></anchored></genericcontrol>"
        "<genericcontrol name='br'><anchored width='20' height='10'><bottom offset='-2'/>"
        "<right offset='-3'/></anchored></genericcontrol>"
        "<genericcontrol name='tr'><anchored width='20'><top/><bottom anchor='center'/>"
        "<right offset='-3'/></anchored></genericcontrol>"
        "<genericcontrol name='bl'><anchored height='10'><bottom/><left/><right anchor='center'/>"
        "</anchored></genericcontrol>"
        "<genericcontrol name='mid'><anchored width='40' height='20'><top anchor='center' offset='-10'/>"
        "<left anchor='center' offset='-20'/></anchored></genericcontrol>"
        "<genericcontrol name='rel'><anchored height='10'><top parent='br' anchor='top' offset='-12'/>"
        "<left parent='mid'/><right parent='mid' anchor='right' offset='8'/></anchored></genericcontrol>"
        "<genericcontrol name='far'><bounds>-50,-30,40,20</bounds></genericcontrol>"
        "<genericcontrol name='span'><bounds>10,-40,-10,30</bounds></genericcontrol>"
        "</sheetdata></windowclass>");
    CWindowInstance* w = open("r");
    struct SExpect
    {
        const char* name;
        const char* small;
        const char* large;
    };
    // rel hangs on two controls at once: at 300 by 200 the top of br is 188, so rel starts at 176,
    // and mid gives it 130 and 170+8. span has a negative width, which sets its right edge 10
    // short of the window's: 290, then 410.
    const SExpect expected[] = {
        {"all", "6,5,294,195", "6,5,414,255"},         {"br", "277,188,297,198", "397,248,417,258"},
        {"tr", "277,0,297,100", "397,0,417,130"},      {"bl", "0,190,150,200", "0,250,210,260"},
        {"mid", "130,90,170,110", "190,120,230,140"},  {"rel", "130,176,178,186", "190,236,238,246"},
        {"far", "250,170,290,190", "370,230,410,250"}, {"span", "10,160,290,190", "10,220,410,250"},
    };
    for (const SExpect& e : expected)
        EXPECT_EQ(rectText(control(w, e.name)->m_rect), e.small) << e.name;
    // This count also goes up when a layout pass moves or resizes the control, once for the pass,
    // so it shows whether the control was told.
    const int changesBefore = control(w, "all")->m_visibilityChanges;
    // Writing m_rect moves no control. The request leaves the layout pending, and layoutControls
    // then does the work.
    w->m_rect = RECT{0, 0, 420, 260};
    w->requestLayout();
    EXPECT_TRUE(w->isLayoutPending());
    w->layoutControls(false);
    for (const SExpect& e : expected)
        EXPECT_EQ(rectText(control(w, e.name)->m_rect), e.large) << e.name;
    EXPECT_EQ(control(w, "all")->m_visibilityChanges, changesBefore + 1) << "a moved control is told";
    w->layoutControls(false);
    EXPECT_EQ(control(w, "all")->m_visibilityChanges, changesBefore + 1) << "an unmoved one is not";
}

TEST_F(ControlLayoutTest, WindowWithoutPlacementSizeFitsItsControlsAndCentres)
{
    defineClass("<windowclass name='fit'><margins control='4,4,6,8'/><sheetdata>"
                "<genericcontrol name='a'><anchored><top/><left/><size width='250' height='300'/></anchored>"
                "</genericcontrol>"
                "<genericcontrol name='b'><anchored><top parent='a' anchor='bottom'/><left/>"
                "<size width='20' height='10'/></anchored></genericcontrol>"
                "</sheetdata></windowclass>");
    CWindowInstance* w = open("fit");
    // With margins 4,4,6,8 the width is 4+250+6. The height is 4+300+10+8, as b sits below a.
    EXPECT_EQ(rectWidth(w->m_rect), 260);
    EXPECT_EQ(rectHeight(w->m_rect), 322);
    EXPECT_EQ(w->m_rect.left, (1024 - 260) >> 1);
    EXPECT_EQ(w->m_rect.top, (768 - 322) >> 1);

    // A control with static bounds enlarges the area instead, and the fitting is skipped.
    defineClass("<windowclass name='placed'><placement><position x='10' y='20'/></placement><sheetdata>"
                "<genericcontrol name='a'><bounds>0,0,250,300</bounds></genericcontrol>"
                "<genericcontrol name='b'><anchored><top parent='a' anchor='bottom'/><left/>"
                "<size width='20' height='10'/></anchored></genericcontrol></sheetdata></windowclass>");
    CWindowInstance* p = open("placed");
    // b would end at 310, but the static bounds of a set the area to 250 by 300, so the window
    // ends at 10+250 and 20+300.
    EXPECT_EQ(rectText(p->m_rect), "10,20,260,320");
}

TEST_F(ControlLayoutTest, HostileNumbersAreHeldToARange)
{
    // The offsets and sizes are the ends of the 32-bit range and one number well past it. Added up
    // as they stand they would overflow an int, so they have to be held to a range before edges,
    // offsets and sizes are summed.
    CWindowInstance* w = openSheet(
        "<genericcontrol "
        "name='a'><bounds>2147483647,2147483647,2147483647,2147483647</bounds></genericcontrol>"
        "<genericcontrol name='b'><anchored><top offset='2147483647'/><bottom offset='2147483647'/>"
        "<left offset='-2147483648'/><right offset='99999999999'/></anchored></genericcontrol>"
        "<genericcontrol name='c'><anchored width='2147483647' height='4294967295'><top/><left/></anchored>"
        "</genericcontrol>");
    for (CWindowControl* c : w->controls())
    {
        EXPECT_LE(std::abs(c->m_rect.left), 3 * kMaxControlCoordinate) << c->getName();
        EXPECT_LE(std::abs(c->m_rect.right), 3 * kMaxControlCoordinate) << c->getName();
        EXPECT_LE(std::abs(c->m_rect.bottom), 3 * kMaxControlCoordinate) << c->getName();
    }
    // 4294967295 is one less than 2 to the power 32 and reads as -1 in 32 bits, so c counts as
    // having no height given.
    EXPECT_EQ(control(w, "c")->getAnchoredHeight(), -1) << "the unsigned form of -1 is unset";
}
} // namespace
