/*
 * Runs Lua text and simulated mouse input against controls in real windows and checks what the
 * control methods, the event handlers and the drag and menu paths do. A test usually builds the
 * class "w" from XML with openWith, acts on it through run() or by calling the control directly,
 * then compares script variables and C++ state. Time, frames and drag data come from replacements
 * that the fixture installs before each test and takes out afterwards. Tests that send mouse
 * events to a control first make it the current mouse target, and those that loop over cases clear
 * m_windows before the next window opens.
 */
#include "support/DragDataMakerForTest.h"
#include "windows/ControlTestSupport.h"

#include "app/WindowProc.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "render/Bitmap.h"
#include "render/Frame.h"
#include "render/RenderFiles.h"
#include "support/SeamRecorders.h"
#include "windows/DragDataSeam.h"
#include "windows/RadialMenu.h"

#include <cstring>
#include <functional>

namespace
{
// The time that testClock reports. It moves only when a test changes it, so double-click timing
// doesn't depend on how fast the machine runs.
uint64_t gNow = 10000;
uint64_t testClock()
{
    return gNow;
}

// Drag data whose script object is a table with setType (the chat subsystem's drag data stands behind the
// same interface in the program).
class CTestDragData : public IDragDropData
{
public:
    // Construction and destruction keep s_alive in step with the number of live objects, which
    // lets a test see whether drag data was kept or freed.
    CTestDragData() { ++s_alive; }
    ~CTestDragData() override { --s_alive; }
    std::string getType() const override { return m_type; }
    // Leaves one new table on the stack. Its setType closure carries this object as a light
    // userdata upvalue, a bare pointer that doesn't keep the object alive, so a script may call
    // setType only while the drag data exists.
    int pushScriptObject(lua_State* L) override
    {
        lua_newtable(L);
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(L, &CTestDragData::scriptSetType, 1);
        lua_setfield(L, -2, "setType");
        return 1;
    }
    static int scriptSetType(lua_State* L)
    {
        // Scripts call data.setType('x') with a dot, so the type is argument 1 and the object
        // comes from the upvalue. luaL_checkstring raises a script error for a value that is
        // neither a string nor a number.
        auto* data = static_cast<CTestDragData*>(lua_touserdata(L, lua_upvalueindex(1)));
        data->m_type = luaL_checkstring(L, 1);
        return 0;
    }
    static std::unique_ptr<IDragDropData> make() { return std::make_unique<CTestDragData>(); }
    // "none" is also the type that the drag test uses for data that must not start a drag.
    std::string m_type = "none";
    static int s_alive;
};
int CTestDragData::s_alive = 0;

// A control that scrolls: its scroll position changes fire "onScroll".
class CScrollingControl : public CTestControl
{
public:
    using CTestControl::CTestControl;
    // Takes distances, not a target position, and moves before it fires the event. A handler that
    // scrolls again therefore has its own move applied as well, even when the event for that
    // nested move is cut off.
    bool setScrollPosition(int dx, int dy) override
    {
        m_x += dx;
        m_y += dy;
        onScroll();
        return true;
    }
    void getScrollState(int& cw, int& x, int& vw, int& ch, int& y, int& vh) override
    {
        // Sizes are fixed and the positions are the negated sums: a dx of -20 from the start makes
        // m_x -20 and reports x as 20.
        cw = 500;
        x = -m_x;
        vw = 100;
        ch = 600;
        y = -m_y;
        vh = 200;
    }
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version)
    {
        // The name is read before anything else. When that fails the half-built control is deleted
        // here and the caller gets null, so no attributes are parsed for a control that won't
        // exist.
        auto* control = new CScrollingControl(&window);
        if (!control->readName(element, node))
        {
            delete control;
            return nullptr;
        }
        control->parseCommonAttributes(element, version);
        return control;
    }
    int m_x = 0;
    int m_y = 0;
};

CBitmapFrame* findTestFrame(const std::string& name)
{
    // One static frame answers for both known names, so its address stays valid for the whole run.
    // Other names, such as 'missing', give null, which is how the tests reach the missing-frame
    // path.
    static CBitmapFrame frame;
    return name == "box" || name == "glow" ? &frame : nullptr;
}

class ControlScriptTest : public CWindowFixture
{
public:
    void SetUp() override
    {
        // The base SetUp comes first because it creates the script state and the plain control
        // types; the scrolling control is then added to them.
        CWindowFixture::SetUp();
        setControlCreator("scrollercontrol", &CScrollingControl::create);
        m_render.onFindFrame = findTestFrame;
        qmplat::setTickSource(testClock);
        useDragDataMakerForTest(&CTestDragData::make);
    }
    void TearDown() override
    {
        // The replacements and leftover drag data go before the base TearDown closes the script
        // state. Both places that can hold drag data are emptied, the cursor and the pending slot,
        // so a test that failed halfway leaves nothing to the next one.
        restoreDragDataMaker();
        mouseCursor().clearDragData();
        pendingDragData().reset();
        qmplat::setTickSource(nullptr);
        CWindowFixture::TearDown();
    }

public:
    // Public because closeTestWindows, a free function called from Lua, needs it and can't reach
    // the protected m_windows.
    void closeWindows() { m_windows.clear(); }

protected:
    // Registers the class "w" anew on each call, so a loop can change the script or the version
    // from case to case. The window is 200 by 100 at 0,0, and sheet holds only the controls.
    CWindowInstance* openWith(const std::string& sheet, int version = 3003)
    {
        defineClass("<windowclass name='w'><placement><size width='200' height='100'/><position x='0' y='0'/>"
                    "</placement><sheetdata>" +
                        sheet + "</sheetdata></windowclass>",
                    version);
        return open("w");
    }

    CRenderServicesRecorder m_render;
};

TEST_F(ControlScriptTest, MethodsNamedInOrder)
{
    // Both the number and the order of the method table are pinned down, so adding, removing or
    // moving a method means changing this test. A space follows each name, the last one included,
    // hence the space at the end of the expected text.
    int count = 0;
    const SScriptMethod* methods = controlScriptMethods(count);
    std::string names;
    for (int i = 0; i < count; ++i)
        names += std::string(methods[i].name) + " ";
    EXPECT_EQ(count, 31);
    EXPECT_EQ(names,
              "isVisible setVisible isEnabled setEnabled setTooltipText getTooltipText getDatabaseNode "
              "getName getPosition getSize sendToBack bringToFront destroy getStaticBounds setStaticBounds "
              "setAnchor resetAnchor setAnchoredWidth setAnchoredHeight setFrame setStateFrame "
              "setHoverCursor registerMenuItem resetMenuItems getScrollState setScrollPosition isReadOnly "
              "setReadOnly setBackColor getTabTarget setTabTarget ");
}

TEST_F(ControlScriptTest, ArgumentErrorsRaiseTheirTexts)
{
    CWindowInstance* w = openWith("<genericcontrol name='a'><bounds>1,2,30,40</bounds></genericcontrol>");
    struct SCase
    {
        const char* code;
        const char* error;
    };
    // Two kinds of text are expected: those worded by the method itself, and the standard "bad
    // argument" texts of Lua's argument checks. Names are case-sensitive, so 'Top' and 'Hover' are
    // refused although 'top' and 'hover' are valid. The cases share one window, so none of them
    // may change the control.
    const SCase cases[] = {
        {"a.setVisible()", "setVisible: Missing parameter"},
        {"a.setStaticBounds(1, 2, 3)", "setStaticBounds: Invalid argument(s)"},
        {"a.setStaticBounds(1, 2, 3, 'x')", "setStaticBounds: Invalid argument(s)"},
        {"a.setAnchor(5, nil, 'top')", "setAnchor: Invalid argument(s)"},
        {"a.setAnchor('top', 5, 'top')", "setAnchor: Invalid argument(s)"},
        {"a.setAnchor('middle', nil, 'top')", "setAnchor: Invalid anchor point 'middle' specified"},
        {"a.setAnchor('Top', nil, 'top')", "setAnchor: Invalid anchor point 'Top' specified"},
        {"a.resetAnchor(1)", "resetAnchor: Invalid argument"},
        {"a.setAnchoredWidth('x')", "setAnchoredWidth: Invalid argument"},
        {"a.setAnchoredHeight({})", "setAnchoredHeight: Invalid argument"},
        {"a.setStateFrame('Hover', 'box')", "setStateFrame: Invalid state parameter"},
        {"a.setStateFrame()", "setStateFrame: Invalid state parameter"},
        {"a.setReadOnly()", "setReadOnly: Missing argument"},
        {"a.getTabTarget('x')", "getTabTarget: Invalid argument"},
        {"a.setTabTarget('x')", "setTabTarget: Invalid argument 1"},
        {"a.setTabTarget(true, 5)", "setTabTarget: Invalid argument 2"},
        {"a.setFrame(5)", "bad argument #1 to 'setFrame' (string expected, got number)"},
        {"a.setFrame('box', 1, 2, 3, 'x')", "bad argument #5 to 'setFrame' (number expected, got string)"},
        {"a.setHoverCursor(5)", "bad argument #1 to 'setHoverCursor' (string expected, got number)"},
        {"a.setScrollPosition(1)", "bad argument #2 to 'setScrollPosition' (number expected, got no value)"},
    };
    // Errors carry the script position of the call, like every script error.
    for (const SCase& c : cases)
        EXPECT_EQ(run(w, c.code), std::string("[string \"test\"]:1: ") + c.error) << c.code;
    // Bounds are given as position and size but the rectangle holds edges: 1 + 30 = 31 and 2 + 40
    // = 42.
    EXPECT_EQ(rectText(control(w, "a")->m_rect), "1,2,31,42") << "the control is unchanged";
}

TEST_F(ControlScriptTest, MethodsChangeTheControl)
{
    CLogCapture log;
    CWindowInstance* w =
        openWith("<genericcontrol name='a'><bounds>1,2,30,40</bounds></genericcontrol>"
                 "<genericcontrol name='b'><anchored><top/><left/><size width='5' height='6'/>"
                 "</anchored></genericcontrol>");
    CTestControl* a = control(w, "a");
    CTestControl* b = control(w, "b");
    // Variables assigned here land in the window's script scope, where field() reads them back as
    // text.
    ASSERT_EQ(run(w, "x, y = a.getPosition(); cw, ch = a.getSize(); n = a.getName(); v = a.isVisible();"
                     "sx, sy, sw, sh = a.getStaticBounds(); bs = b.getStaticBounds()"),
              "");
    EXPECT_EQ(field(w, "x") + "," + field(w, "y") + "," + field(w, "cw") + "," + field(w, "ch"), "1,2,30,40");
    EXPECT_EQ(field(w, "sx") + "," + field(w, "sy") + "," + field(w, "sw") + "," + field(w, "sh"),
              "1,2,30,40");
    EXPECT_EQ(field(w, "bs"), "nil") << "an anchored control has no static bounds";
    EXPECT_EQ(field(w, "n"), "a");

    // Calls with unusual arguments: setEnabled() without one disables, the number 12 becomes the
    // tooltip text "12", and setTabTarget treats nil as the forward direction, so 'b' is the
    // previous target and 'c' the next.
    ASSERT_EQ(run(w, "a.setVisible(true, false); a.setEnabled(); a.setTooltipText(12); a.setReadOnly(true);"
                     "a.setBackColor('#80ff0000'); a.setTabTarget(false, 'b'); a.setTabTarget(nil, 'c');"
                     "prev = a.getTabTarget(false); nxt = a.getTabTarget(); a.setHoverCursor('x', 'hand')"),
              "");
    EXPECT_FALSE(a->m_visible) << "the last argument counts";
    EXPECT_TRUE(w->isLayoutPending());
    EXPECT_TRUE(a->m_disabled);
    EXPECT_EQ(a->getTooltipText(), "12");
    EXPECT_TRUE(a->isReadOnly(false));
    EXPECT_TRUE(a->hasBackColor());
    // The script text runs alpha, red, green, blue, while the stored value has red in the lowest
    // byte: 80 ff 00 00 becomes 0x800000ff.
    EXPECT_EQ(a->getBackColor(), 0x800000ffu);
    EXPECT_EQ(field(w, "prev") + "," + field(w, "nxt"), "b,c");
    EXPECT_EQ(a->getHoverCursor(), kCursorHand);
    // Without an argument setBackColor removes the colour, and a cursor call that doesn't name
    // 'hand' puts the hover cursor back to 0.
    ASSERT_EQ(run(w, "a.setBackColor(); a.setHoverCursor('other')"), "");
    EXPECT_FALSE(a->hasBackColor());
    EXPECT_EQ(a->getHoverCursor(), 0);

    // setStateFrame takes the state first, which shifts its arguments by one against setFrame. The
    // true in sixth place of setFrame sets hideReadOnly, while the true in seventh place of
    // setStateFrame sets noBaseFrame; its hideReadOnly would need an eighth.
    ASSERT_EQ(
        run(w, "a.setFrame('box', 1, 2, 3, 4, true); a.setStateFrame('hover', 'glow', 5, 6, 7, 8, true)"),
        "");
    // Held as a reference, so the checks after the next script see the changed frame without
    // fetching it again.
    const CFrameExt& frame = a->frame(EControlFrame::kFrame);
    EXPECT_EQ(frame.getName(), "box");
    EXPECT_EQ(rectText(frame.getOffset()), "1,2,3,4");
    EXPECT_TRUE(frame.hideReadOnly());
    EXPECT_TRUE(a->frame(EControlFrame::kHover).noBaseFrame());
    EXPECT_FALSE(a->frame(EControlFrame::kHover).hideReadOnly()) << "unchanged below eight arguments";
    // The two methods differ when the trailing arguments are left out: setFrame with a name alone
    // clears its offsets and its read-only flag, while setStateFrame leaves noBaseFrame as it was,
    // even though the frame itself is dropped.
    ASSERT_EQ(run(w, "a.setFrame('box'); a.setStateFrame('hover', 'missing')"), "");
    EXPECT_EQ(rectText(frame.getOffset()), "0,0,0,0") << "the name alone resets the offsets";
    EXPECT_FALSE(frame.hideReadOnly());
    EXPECT_EQ(a->frame(EControlFrame::kHover).getName(), "") << "a missing frame is dropped";
    EXPECT_TRUE(
        log.contains("windowcontrol: Could not find frame (missing) for control (a) in windowclass (w)"));
    EXPECT_TRUE(a->frame(EControlFrame::kHover).noBaseFrame()) << "flags unchanged without their arguments";

    // a moves to the rectangle 10,0,30,8. The left side of b hangs on a's right edge plus the
    // offset, 30 + 3 = 33, and its top on a's bottom edge, 8. With a width of 5 and a height of 6
    // that gives 33,8,38,14.
    ASSERT_EQ(
        run(w,
            "a.setVisible(true); b.setAnchor('left', 'a', 'right', 'relative', 3); b.setAnchoredHeight(nil);"
            "a.setStaticBounds(10, 0, 20, 8); b.setAnchor('top', 'a', 'bottom', 'current')"),
        "");
    // Script changes only mark the layout as pending, so it has to be run here before the
    // rectangle of b can be compared.
    w->layoutControls(false);
    EXPECT_EQ(rectText(b->m_rect), "33,8,38,14") << "height from the content size once unset";
    EXPECT_EQ(b->getAnchor(EAnchorSide::kLeft).offset, 3);
    // 'relative' sets neither of the two flags, while 'current' in the second setAnchor call sets
    // its own.
    EXPECT_FALSE(b->getAnchor(EAnchorSide::kLeft).absolute || b->getAnchor(EAnchorSide::kLeft).current);
    EXPECT_TRUE(b->getAnchor(EAnchorSide::kTop).current);
    // resetAnchor ignores a side name it doesn't know, unlike setAnchor, which raises an error for
    // an unknown anchor point.
    ASSERT_EQ(run(w, "b.resetAnchor('top'); b.resetAnchor('nonsense')"), "");
    EXPECT_FALSE(b->getAnchor(EAnchorSide::kTop).defined);

    ASSERT_EQ(run(w, "a.bringToFront()"), "");
    // With two controls in the window the front is index 1 and the back index 0.
    EXPECT_EQ(w->getControlIndex(a), 1);
    ASSERT_EQ(run(w, "a.sendToBack()"), "");
    EXPECT_EQ(w->getControlIndex(a), 0);
}

TEST_F(ControlScriptTest, DestroyedControlLeavesItsWindowAndKeptFunctionsDoNothing)
{
    CWindowInstance* w = openWith("<genericcontrol name='a'><bounds>1,2,30,40</bounds></genericcontrol>");
    // f keeps the method beyond the life of its control. Calling it afterwards gives nil and
    // raises no error, as the empty result of run() shows.
    ASSERT_EQ(run(w, "f = a.getName; a.destroy(); r = f(); gone = a"), "");
    EXPECT_EQ(w->findControl("a"), nullptr);
    EXPECT_EQ(field(w, "r"), "nil");
    EXPECT_EQ(field(w, "gone"), "nil") << "the window forgets the name";
}

TEST_F(ControlScriptTest, DestroyFromItsOwnEventIsDeferred)
{
    CWindowInstance* w =
        openWith("<genericcontrol name='a'><bounds>10,10,30,30</bounds><script>"
                 "function onClickDown(button, x, y) destroy(); clicked = getName(); return false "
                 "end</script></genericcontrol>");
    CWindowControl* a = w->findControl("a");
    // Being the mouse target, the control must also be dropped from that role when it is
    // destroyed, which the check for null further down covers.
    setCurrentMouseTarget(a);
    // The handler goes on after destroy() and still calls getName(), so the control has to stay
    // usable until the event is over. It returns false, yet the result is Handled, because the
    // destruction outweighs the handler's own answer.
    const EMouseResult result = a->onMouseButton(513, 1, UiPoint{15, 15});
    EXPECT_EQ(result, EMouseResult::Handled) << "a handler that destroyed its control reports handled";
    EXPECT_EQ(w->findControl("a"), nullptr);
    EXPECT_EQ(getCurrentMouseTarget(), nullptr);
    setCurrentMouseTarget(nullptr);
}

// Leads closeTestWindows to the running test. It must be set before the event fires and is cleared
// again at the end of the test.
ControlScriptTest* gClosingFixture = nullptr;

int closeTestWindows(lua_State*)
{
    gClosingFixture->closeWindows();
    return 0;
}

TEST_F(ControlScriptTest, WindowDestroyedFromAControlEventFreesTheControlAfterTheEvent)
{
    // The handler closes its own window and then calls getName(), so the control's memory is
    // needed after its window has gone. The second control gives the closing window another one to
    // free along the way.
    CWindowInstance* w =
        openWith("<genericcontrol name='a'><bounds>10,10,30,30</bounds><script>"
                 "function onClickDown() window.closeWindows(); after = getName(); return false end"
                 "</script></genericcontrol>"
                 "<genericcontrol name='b'><bounds>40,10,30,30</bounds></genericcontrol>");
    gClosingFixture = this;
    // pushScriptScope leaves the scope table on the stack. lua_setfield takes the function off
    // again, and the final pop removes the table, so the stack ends as it began. The control's
    // script then finds the function as window.closeWindows.
    ASSERT_TRUE(w->pushScriptScope());
    lua_pushcfunction(gScriptState, closeTestWindows);
    lua_setfield(gScriptState, -2, "closeWindows");
    lua_pop(gScriptState, 1);
    CWindowControl* a = w->findControl("a");
    setCurrentMouseTarget(a);
    // From here on neither w nor a may be used, since the call closes the window that owns both.
    // The remaining checks look only at the fixture and the mouse target.
    EXPECT_EQ(a->onMouseButton(513, 1, UiPoint{15, 15}), EMouseResult::Handled);
    EXPECT_TRUE(m_windows.empty());
    EXPECT_EQ(getCurrentMouseTarget(), nullptr);
    gClosingFixture = nullptr;
}

TEST_F(ControlScriptTest, HitTestingGrowsByFramesAndSkipsHiddenControls)
{
    CWindowInstance* w = openWith("<genericcontrol name='a'><bounds>10,10,20,20</bounds>"
                                  "<frame name='box' offset='5,5,5,5'/></genericcontrol>");
    // The control covers 10 to 30 on both axes and the frame offset adds 5 on each side, so its
    // reach starts at 5. The point 7,7 hits it and 3,3 falls through to the window.
    CWindowControl* a = w->findControl("a");
    EXPECT_EQ(w->hitTest(7, 7), a) << "inside the frame's reach";
    EXPECT_EQ(w->hitTest(3, 3), w);
    a->setVisible(false);
    EXPECT_EQ(w->hitTest(7, 7), w);
    EXPECT_EQ(w->hitTest(15, 15), w);
    // Shown again first, so that the null below is due to the disabled window alone. A disabled
    // window doesn't answer for itself either.
    a->setVisible(true);
    w->m_disabled = true;
    EXPECT_EQ(w->hitTest(15, 15), nullptr) << "a disabled window hides its controls";
}

TEST_F(ControlScriptTest, DoubleClicksAndClickEvents)
{
    struct SCase
    {
        const char* doubleClickResult;
        const char* expected;
    };
    // The result of onDoubleClick decides what follows. With no result the press also counts as a
    // normal one and can begin another double click, so presses 2, 3 and 4 each log "double
    // down1". With true or false the press is used up, and the four presses alternate between down
    // and double.
    const SCase cases[] = {
        {"", "down1 double down1 double down1 double down1 "},
        {"return true", "down1 double down1 double "},
        {"return false", "down1 double down1 double "},
    };
    for (const SCase& c : cases)
    {
        CWindowInstance* w =
            openWith(std::string("<genericcontrol name='a'><bounds>0,0,50,50</bounds><script>log = ''\n"
                                 "function onDoubleClick(x, y) log = log .. 'double ' ") +
                     c.doubleClickResult +
                     " end\nfunction onClickDown(b, x, y) log = log .. 'down' .. b .. ' ' end\n"
                     "function onClickRelease(b, x, y) return true end</script></genericcontrol>");
        CWindowControl* a = w->findControl("a");
        setCurrentMouseTarget(a);
        // Set back for each case, so the presses fall at 20000, 20200, 20400 and 20600 each time.
        gNow = 20000;
        for (int press = 0; press < 4; ++press)
        {
            a->onMouseButton(513, 1, UiPoint{5, 5});
            a->onMouseButton(514, 0, UiPoint{5, 5});
            gNow += 200;
        }
        // pushScriptHandler also reads plain variables from the control's own script scope. It
        // leaves two values on the stack when it succeeds, which is why two are popped.
        ASSERT_TRUE(pushScriptHandler(gScriptState, a, "log"));
        EXPECT_STREQ(lua_tostring(gScriptState, -1), c.expected) << c.doubleClickResult;
        lua_pop(gScriptState, 2);
        setCurrentMouseTarget(nullptr);
        m_windows.clear();
    }
}

TEST_F(ControlScriptTest, EventArgumentsAndResults)
{
    CWindowInstance* w =
        openWith("<genericcontrol name='a'><bounds>20,10,50,50</bounds><script>\n"
                 "function onClickDown(b, x, y) down = b .. ':' .. x .. ',' .. y; return true end\n"
                 "function onWheel(n, x, y) wheel = n .. ':' .. x .. ',' .. y; return false end\n"
                 "function onHover(state) hover = tostring(state) end\n"
                 "function onMenuSelection(a, b) menu = a .. '/' .. tostring(b) end\n"
                 "</script></genericcontrol>"
                 "<genericcontrol name='quiet'><bounds>0,0,5,5</bounds></genericcontrol>");
    // Event points are in the coordinates of the client area and handlers get them relative to the
    // control. The window at 100,200 and the control at 20,10 put its corner at 120,210, so
    // 125,215 arrives as 5,5 and 121,211 as 1,1.
    w->m_rect = RECT{100, 200, 300, 300};
    CWindowControl* a = w->findControl("a");
    setCurrentMouseTarget(a);
    // The 2 in the upper 16 bits of the flags selects the button, which the script sees as number
    // 5.
    EXPECT_EQ(a->onMouseButton(523, 2u << 16, UiPoint{125, 215}), EMouseResult::Handled);
    EXPECT_EQ(a->onMouseButton(516, 0, UiPoint{125, 215}), EMouseResult::NoHandler)
        << "the right button belongs to the radial menu";
    // The handler ran and returned false, which gives NotHandled. That is a different result from
    // NoHandler, which the control without a script gives below.
    EXPECT_EQ(a->onWheel(522, 0, -2, UiPoint{121, 211}), EMouseResult::NotHandled);
    a->onHover(true, UiPoint{});
    a->onMenuSelection({3, 7}); // the radial menu's slots 3 and 7: positions 4 and 8
    CWindowControl* quiet = w->findControl("quiet");
    setCurrentMouseTarget(quiet);
    EXPECT_EQ(quiet->onMouseButton(513, 1, UiPoint{1, 1}), EMouseResult::NoHandler) << "no handler";
    EXPECT_EQ(quiet->onWheel(522, 0, 1, UiPoint{1, 1}), EMouseResult::NoHandler);
    setCurrentMouseTarget(nullptr);
    lua_State* L = gScriptState;
    // These variables live in the control's scope, not in the window's, so field() would not find
    // them.
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"down", "5:5,5"}, {"wheel", "-2:1,1"}, {"hover", "true"}, {"menu", "4/8"}})
    {
        ASSERT_TRUE(pushScriptHandler(L, a, name)) << name;
        EXPECT_STREQ(lua_tostring(L, -1), value) << name;
        lua_pop(L, 2);
    }
}

TEST_F(ControlScriptTest, DragStartByDefinitionVersionAndDragData)
{
    struct SCase
    {
        int version;
        const char* type;
        bool dragBegins;
        const char* seen;
    };
    // The script defines both handlers, and the version of the definition picks one: 3003 calls
    // onDragStart and 2006 calls onDrag. The "none" case shows that returning true isn't enough,
    // since a drag begins only when the handler has given the data a usable type.
    const SCase cases[] = {
        {3003, "shortcut", true, "start"},
        {3003, "none", false, "start"},
        {2006, "shortcut", true, "drag"},
    };
    for (const SCase& c : cases)
    {
        CWindowInstance* w =
            openWith(std::string("<genericcontrol name='a'><bounds>0,0,50,50</bounds><script>\n"
                                 "function onDragStart(b, x, y, data) seen = 'start'; data.setType('") +
                         c.type +
                         "'); return true end\n"
                         "function onDrag(b, x, y, data) seen = 'drag'; data.setType('" +
                         c.type + "'); return true end\n</script></genericcontrol>",
                     c.version);
        CWindowControl* a = w->findControl("a");
        // The event counts as handled in all three cases, also when no drag begins, because that
        // result follows the handler's answer and not the drag data.
        EXPECT_EQ(a->onDragStart(527, 1, UiPoint{3, 3}, UiPoint{3, 3}), EMouseResult::Handled)
            << c.version << c.type;
        EXPECT_EQ(mouseCursor().getDragData() != nullptr, c.dragBegins) << c.version << c.type;
        EXPECT_FALSE(pendingDragData()) << "the pending drag data is handed over or discarded";
        // One live object means the cursor now owns the data, and zero means it was freed.
        EXPECT_EQ(CTestDragData::s_alive, c.dragBegins ? 1 : 0);
        ASSERT_TRUE(pushScriptHandler(gScriptState, a, "seen"));
        EXPECT_STREQ(lua_tostring(gScriptState, -1), c.seen);
        lua_pop(gScriptState, 2);
        // Frees the cursor's data so that the next case counts from zero again.
        mouseCursor().clearDragData();
        m_windows.clear();
    }
}

TEST_F(ControlScriptTest, RecursiveScrollIsCutOffWithOneWarning)
{
    CLogCapture log;
    CWindowInstance* w = openWith("<scrollercontrol name='s'><bounds>0,0,50,50</bounds></scrollercontrol>");
    // The outer call moves to 20,30 and fires onScroll, which raises count to 1 and scrolls to
    // 0,10. That second move is carried out, but its onScroll is stopped, so count stays 1 and the
    // warning appears once.
    ASSERT_EQ(run(w, "count = 0; s.onScroll = function() count = count + 1; s.setScrollPosition(0, 10) end;"
                     "s.setScrollPosition(20, 30); cw, x, vw, ch, y, vh = s.getScrollState()"),
              "");
    EXPECT_EQ(field(w, "count"), "1");
    EXPECT_EQ(field(w, "x") + "," + field(w, "y"), "0,10") << "the nested move runs, its event does not";
    int warnings = 0;
    for (const std::string& line : log.lines())
        warnings += line == "Script Warning: onScroll: Recursive control event or call terminated "
                            "(genericcontrol:s)";
    EXPECT_EQ(warnings, 1);
    // Handler names are checked on assignment: one the control doesn't know is refused, even
    // though the value is a function.
    EXPECT_EQ(run(w, "s.onTyped = function() end"),
              "[string \"test\"]:1: attempt to set a value for an invalid handler 'onTyped'");
}

// A value under an event's name that is not a function counts as the handler: firing the event fails as
// a call of that value, which is one script error in the log (it used to be passed over in silence).
TEST_F(ControlScriptTest, AnEventNameHoldingSomethingElseThanAFunctionLogsOneScriptError)
{
    const struct
    {
        const char* script;
        const char* type;
        std::function<void(CWindowControl*)> fire;
    } cases[] = {
        {"onClickDown = 12", "number",
         [](CWindowControl* a) {
             a->onMouseButton(513, 1, UiPoint{3, 3});
         }},
        {"onWheel = 'spin'", "string",
         [](CWindowControl* a) {
             a->onWheel(522, 0, 1, UiPoint{3, 3});
         }},
        {"onHover = {}", "table",
         [](CWindowControl* a) {
             a->onHover(true, UiPoint{3, 3});
         }},
    };
    for (const auto& c : cases)
    {
        CWindowInstance* w =
            openWith(std::string("<genericcontrol name='a'><bounds>0,0,50,50</bounds><script>") + c.script +
                     "</script></genericcontrol>");
        CWindowControl* a = w->findControl("a");
        ASSERT_TRUE(a) << c.script;
        setCurrentMouseTarget(a);
        // Capturing starts once the window is open, so the log holds only what firing the event
        // writes, and the comparison of the whole list proves that there is exactly one line.
        CLogCapture log;
        c.fire(a);
        setCurrentMouseTarget(nullptr);
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("Script Error: attempt to call a ") +
                                                        c.type + " value"})
            << c.script;
        m_windows.clear();
    }
}
} // namespace

// The items a control and its window registered, chosen in the radial menu opened with the mouse through
// the window procedure: onMenuSelection gets the positions they were registered at, one per menu level.
TEST_F(ControlScriptTest, MenuSelectionGivesTheRegisteredPositionsThroughTheMouse)
{
    // Defined directly because openWith has no place for a script of the window itself. The
    // control covers 150,100 to 250,200, so the click at 200,150 lies on it. It registers position
    // 3 with a sub-item at 3,1, while position 8 belongs to the window.
    defineClass(
        "<windowclass name='menus'><placement><size width='400' height='300'/><position x='0' y='0'/>"
        "</placement><script>\n"
        "function onInit() registerMenuItem('Window', 'icon', 8) end\n"
        "function onMenuSelection(...) chosen = 'window ' .. table.concat({...}, ',') end\n"
        "</script><sheetdata><genericcontrol name='a'><bounds>150,100,100,100</bounds><script>\n"
        "function onInit() registerMenuItem('Top', 'icon', 3); registerMenuItem('Deep', 'icon', 3, 1) end\n"
        "function onMenuSelection(...) chosen = table.concat({...}, ',') end\n"
        "</script></genericcontrol></sheetdata></windowclass>");
    CWindowInstance* w = open("menus");
    // The window procedure finds its windows through the list of top-level targets, so the window
    // must be in it before messages are sent.
    addTopLevelMouseTarget(w);
    setRadialIconLookup(
        [](const std::string&) -> CBitmap*
        {
            // Static, so the pointer stays valid after the lookup returns.
            static CBitmap icon;
            return &icon;
        });
    setRadialButtonState([] { return true; });
    auto send = [](uint32_t message, uint64_t flags, int x, int y)
    { mainWindowProc(message, flags, int64_t(qmplat::makePointParam(x, y))); };
    // Press and release at the same point; the release carries no button flag, since the button is
    // up by then.
    auto click = [&send](int x, int y)
    {
        send(qmplat::kWmLButtonDown, qmplat::kMkLButton, x, y);
        send(qmplat::kWmLButtonUp, 0, x, y);
    };
    // The radial menu's slots lie 80 units from its centre (57 on each axis on the diagonals): right is
    // position 3, up-left position 8; a sub-menu centres on its slot, its first position straight up.
    const int cx = 200, cy = 150;
    // The menu opens around the point of the right click, which makes cx, cy the centre from which
    // the slots are measured.
    send(qmplat::kWmRButtonDown, qmplat::kMkRButton, cx, cy);
    send(qmplat::kWmRButtonUp, 0, cx, cy);
    ASSERT_NE(getOpenRadialMenu(), nullptr);
    // Position 3 lies at 280,150 and has a sub-item, so the click leaves a menu open. The sub-menu
    // is centred on that point, and its first position is 80 higher, at 280,70. Choosing it ends
    // the menu and reports both levels, "3,1".
    click(cx + 80, cy);
    ASSERT_NE(getOpenRadialMenu(), nullptr) << "the sub-menu opened";
    click(cx + 80, cy - 80);
    EXPECT_EQ(getOpenRadialMenu(), nullptr);
    ASSERT_TRUE(pushScriptHandler(gScriptState, w->findControl("a"), "chosen"));
    EXPECT_STREQ(lua_tostring(gScriptState, -1), "3,1");
    lua_pop(gScriptState, 2);

    send(qmplat::kWmRButtonDown, qmplat::kMkRButton, cx, cy);
    send(qmplat::kWmRButtonUp, 0, cx, cy);
    ASSERT_NE(getOpenRadialMenu(), nullptr);
    // Position 8 lies at 143,93. The window registered it, so the window's onMenuSelection runs
    // and sets its own "chosen", separate from the control's variable of the same name.
    click(cx - 57, cy - 57);
    EXPECT_EQ(field(w, "chosen"), "window 8");

    // This test sets these hooks itself and so takes them back itself. The target is removed while
    // the window still exists.
    removeTopLevelMouseTarget(w);
    resetWindowProcState();
    setRadialIconLookup(nullptr);
    setRadialButtonState(nullptr);
}
