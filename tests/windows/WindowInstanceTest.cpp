// Windows on the desktop: the init order, placement, minimizing, the stack's z-order, dragging, closing
// (once, also from the window's own close handlers), a bound node deleted under an open window, and the
// window's script methods in the real sandbox.
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "render/Graphics.h"
#include "windows/DesktopPanel.h"
#include "windows/WindowTestSupport.h"

namespace
{
// Fixture for tests that define window classes as XML text, open them on the desktop and compare
// rectangles written as "left,top,right,bottom". Scripts report through record(): steps() gives
// the recorded words joined by spaces, recordedSteps() the list itself, which a test clears when
// earlier events must not count.
class WindowInstanceTest : public CWindowStackFixture
{
protected:
    // Defines a class of 300 by 200 without a position, so its windows open centred. The XML puts
    // extra (size limits, minimize icon, soft close, frame) before body (sheet data and scripts),
    // whatever the order in which a caller thinks of them.
    void defineSized(const std::string& name, const std::string& body = "", const std::string& extra = "")
    {
        defineClass("<windowclass name='" + name +
                    "'><placement><size width='300' height='200'/></placement>" + extra + body +
                    "</windowclass>");
    }
};

TEST_F(WindowInstanceTest, InitRunsBeforeWorkThenControlScriptsThenWindowThenAfterWork)
{
    // The scripts record only the onInit words; the before and after words come from the controls'
    // own init steps. Two controls are needed to tell a phase that runs over all controls from an
    // init that finishes one control at a time.
    defineClass("<windowclass name='w'><sheetdata>"
                "<buttoncontrol name='A'><bounds>0,0,10,10</bounds>"
                "<script>function onInit() record('A.onInit') end</script></buttoncontrol>"
                "<buttoncontrol name='B'><bounds>0,10,10,10</bounds>"
                "<script>function onInit() record('B.onInit') end</script></buttoncontrol>"
                "</sheetdata><script>function onInit() record('window.onInit') end</script></windowclass>");
    ASSERT_TRUE(openWindow("w"));
    // Both controls finish their before step ahead of the first onInit, and the window's onInit
    // comes after those of its controls. Initializing A completely before B would give "A.before
    // A.onInit A.after B.before" instead.
    EXPECT_EQ(steps(), "A.before B.before A.onInit B.onInit window.onInit A.after B.after");
}

TEST_F(WindowInstanceTest, PlacementOnA1024By768Desktop)
{
    defineSized("centred", "", "<sizelimits><dynamic/></sizelimits>");
    defineClass("<windowclass name='placed'><placement><size width='300' height='200'/>"
                "<position x='10' y='20'/></placement></windowclass>");
    CWindowInstance* centred = openWindow("centred");
    ASSERT_TRUE(centred);
    // Centred on the desktop: left is (1024 - 300) / 2 = 362 and top is (768 - 200) / 2 = 284;
    // adding the size gives 662 and 484.
    EXPECT_EQ(rectText(centred->m_rect), "362,284,662,484");
    CWindowInstance* placed = openWindow("placed");
    ASSERT_TRUE(placed);
    EXPECT_EQ(rectText(placed->m_rect), "10,20,310,220");

    // Negative coordinates count from the right and bottom edges when asked to.
    struct SCase
    {
        const char* call;
        const char* rect;
    };
    // The calls run in order on one window, so each starts from the rectangle the last one left;
    // setSize keeps the corner 5,6 of the call before it. With the flag, -100 and -50 become 1024
    // - 100 = 924 and 768 - 50 = 718, and the window may reach past the desktop's edge. Without
    // the flag they are plain coordinates, and the flag changes nothing for positive ones.
    const SCase cases[] = {
        {"setPosition(-100, -50, true)", "924,718,1224,918"},
        {"setPosition(-100, -50)", "-100,-50,200,150"},
        {"setPosition(5, 6, true)", "5,6,305,206"},
        {"setSize(400, 300)", "5,6,405,306"},
    };
    for (const SCase& c : cases)
    {
        // run() returns the script's error text, so an empty string means that the call succeeded.
        EXPECT_EQ(run(centred, c.call), "") << c.call;
        EXPECT_EQ(rectText(centred->m_rect), c.rect) << c.call;
    }
    EXPECT_EQ(run(centred, "local x, y = getPosition(); local w, h = getSize(); "
                           "record(x .. ',' .. y .. ',' .. w .. ',' .. h)"),
              "");
    EXPECT_EQ(recordedSteps().back(), "5,6,400,300");
}

TEST_F(WindowInstanceTest, MinimizeIconIsCentredOnThePointAtFirstAndReusedAfter)
{
    CBitmap icon;
    ASSERT_TRUE(icon.create(32, 32, true, false));
    m_host.m_icons["mini"] = &icon;
    defineSized("m", "", "<minimize icon='mini'/>");
    defineSized("n", "", "<minimize icon='mini'/>");
    CWindowInstance* window = openWindow("m");
    ASSERT_TRUE(window);
    // A copy, because minimizing replaces m_rect with the icon's rectangle.
    const RECT normal = window->m_rect;

    const UiPoint mouse{500, 400};
    window->toggleMinimized(&mouse);
    EXPECT_TRUE(window->isMinimized());
    // The 32 by 32 icon has its centre on the point: 500 - 16 = 484 and 400 - 16 = 384, then 32
    // more for the right and bottom.
    EXPECT_EQ(rectText(window->m_rect), "484,384,516,416");
    // The script's position and size stay those of the normal rectangle.
    EXPECT_EQ(run(window, "local x, y = getPosition(); local w, h = getSize(); "
                          "record(x .. ',' .. y .. ',' .. w .. ',' .. h)"),
              "");
    EXPECT_EQ(recordedSteps().back(), "362,284,300,200");
    window->toggleMinimized(nullptr);
    EXPECT_EQ(window->m_rect, normal);
    // Restoring keeps the icon's place, which the next minimize uses again.
    EXPECT_EQ(rectText(window->iconRect()), "484,384,516,416");
    const UiPoint elsewhere{10, 10};
    // The point counts for the first minimize only. Were it used here, the icon would lie at
    // -6,-6,26,26.
    window->toggleMinimized(&elsewhere);
    EXPECT_EQ(rectText(window->m_rect), "484,384,516,416");

    // Without a point the first icon lies at the desktop's origin.
    CWindowInstance* other = openWindow("n");
    ASSERT_TRUE(other);
    other->toggleMinimized(nullptr);
    EXPECT_EQ(rectText(other->m_rect), "0,0,32,32");
    // Both windows are minimized by now, and a minimized window does not count as the top window.
    EXPECT_EQ(gWindowStack.getTopWindow(), nullptr);
}

TEST_F(WindowInstanceTest, AMissingMinimizeIconIsLoggedAndTheWindowCollapsesToAPoint)
{
    // Capturing starts before the class is defined, so the message is caught whichever of the next
    // steps writes it.
    CLogCapture log;
    defineSized("m", "", "<minimize icon='absent'/>");
    CWindowInstance* window = openWindow("m");
    ASSERT_TRUE(window);
    EXPECT_TRUE(log.contains("window: Could not find minimize icon (absent) in windowclass (m)"));
    window->toggleMinimized(nullptr);
    // Without an icon there is no size to show, so the rectangle shrinks to the normal rectangle's
    // top left corner and not to the desktop's origin, where an icon without a point goes.
    EXPECT_EQ(rectText(window->m_rect), "362,284,362,284");
    // An empty rectangle contains no point, not even its own corner, so the collapsed window
    // cannot be hit.
    EXPECT_EQ(window->hitTest(362, 284), nullptr);
}

TEST_F(WindowInstanceTest, OpeningTheSameClassOnTheSameRecordBringsTheFirstToTheFront)
{
    defineSized("sheet");
    // Class and record path together identify a window: the same class on id-1 and on id-2 gives
    // two windows.
    CWindowInstance* first = openWindow("sheet", "charsheet.id-1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getNodePath(), "charsheet.id-1");
    CWindowInstance* second = openWindow("sheet", "charsheet.id-2");
    ASSERT_TRUE(second);
    // The two lists run in opposite directions: the frontmost window is the last in windows() but
    // the first in topLevelMouseTargets(). Code that reorders one must keep the other in step.
    EXPECT_EQ(gWindowStack.windows().back(), second);
    EXPECT_EQ(topLevelMouseTargets().front(), second);

    // Minimized and behind the second window, so that opening it again has to restore it as well
    // as raise it. The count of 2 below shows that no third window was made.
    first->toggleMinimized(nullptr);
    EXPECT_EQ(openWindow("sheet", "charsheet.id-1"), first);
    EXPECT_FALSE(first->isMinimized());
    EXPECT_EQ(gWindowStack.windows().size(), 2u);
    EXPECT_EQ(gWindowStack.windows().back(), first);
    EXPECT_EQ(topLevelMouseTargets().front(), first);
    EXPECT_EQ(gWindowStack.getTopWindow(), first);

    CLogCapture log;
    // An unknown class gives null and a log line with the class and the path; nothing is thrown.
    EXPECT_EQ(openWindow("nosuchclass", "x"), nullptr);
    EXPECT_TRUE(log.contains("desktop: Unable to create window with invalid class (nosuchclass : x)"));
}

TEST_F(WindowInstanceTest, AModalWindowStaysInFrontAndTakesTheHitTest)
{
    defineSized("a");
    defineSized("b");
    CWindowInstance* a = openWindow("a");
    CWindowInstance* b = openWindow("b");
    // Window a was opened first and so lies behind b; becoming modal has to raise it.
    gWindowStack.setModalWindow(a);
    EXPECT_EQ(gWindowStack.windows().back(), a);
    // A request to raise another window must not put it above the modal one, which would then no
    // longer be first in the hit test.
    gWindowStack.bringWindowToFront(b);
    EXPECT_EQ(gWindowStack.windows().back(), a);
    EXPECT_EQ(topLevelMouseTargets().front(), a);
    // Closing the modal window ends the modal state.
    a->close(EWindowClose::kNormal);
    EXPECT_FALSE(gWindowStack.isModal());
    EXPECT_EQ(gWindowStack.windows().back(), b);
}

TEST_F(WindowInstanceTest, DraggingMovesAndControlDraggingResizes)
{
    // The handler is set in onInit, so it is in place before the first drag and counts each move
    // that the window reports.
    defineSized("d", "<script>function onInit() self.onMove = function(w) record('moved') end end</script>",
                "<sizelimits><dynamic/><minimum width='100' height='50'/></sizelimits>");
    CWindowInstance* window = openWindow("d");
    ASSERT_TRUE(window);
    ASSERT_EQ(rectText(window->m_rect), "362,284,662,484");

    // The last two arguments are the pressed point and the present one. Starting the drag already
    // moves the window by their difference, 10 and 5: 362 + 10 = 372 and 284 + 5 = 289.
    EXPECT_EQ(window->onDragStart(512, 0, UiPoint{400, 300}, UiPoint{410, 305}), EMouseResult::Handled);
    EXPECT_EQ(rectText(window->m_rect), "372,289,672,489");
    window->onDrag(512, 0, UiPoint{400, 300}, UiPoint{420, 300});
    // Each step is measured from the press and the rectangle at that time, not from the last step:
    // 362 + 20 = 382, and the top is back at 284. Adding up the steps would give 392.
    EXPECT_EQ(rectText(window->m_rect), "382,284,682,484");
    // Message 514 is the button going up. It ends the drag at the point already reached, so no
    // third "moved" is recorded.
    window->onDrag(514, 0, UiPoint{400, 300}, UiPoint{420, 300});
    EXPECT_FALSE(window->isDragging());
    EXPECT_EQ(steps(), "moved moved");

    // Control held: the drag resizes; below the minimum width the anchor stays.
    window->onDragStart(512, 8, UiPoint{500, 400}, UiPoint{510, 420});
    // The left top corner stays and the size grows by the pointer's way: 682 + 10 = 692 and 484 +
    // 20 = 504.
    EXPECT_EQ(rectText(window->m_rect), "382,284,692,504");
    // 290 units to the left would leave a width of 300 - 290 = 10, which the class's minimum
    // raises to 100.
    window->onDrag(512, 8, UiPoint{500, 400}, UiPoint{210, 420});
    EXPECT_EQ(rectWidth(window->m_rect), 100);
    // Ten units back to the right ask for a width of 20, still under the minimum. Had the clamped
    // step become the new anchor, the window would widen to 110 here.
    window->onDrag(512, 8, UiPoint{500, 400}, UiPoint{220, 420});
    EXPECT_EQ(rectWidth(window->m_rect), 100);
    window->onDrag(514, 8, UiPoint{500, 400}, UiPoint{220, 420});
}

TEST_F(WindowInstanceTest, ACloseFromTheWindowsOwnCloseHandlersIsIgnored)
{
    publishInterface();
    // The control's onClose and the window's onClose both call close again, and so does the
    // Interface handler set below. Each of these calls arrives while the first close is still
    // under way.
    defineSized("c", "<sheetdata><buttoncontrol name='A'><bounds>0,0,10,10</bounds>"
                     "<script>function onClose() record('A.onClose'); window.close() end</script>"
                     "</buttoncontrol></sheetdata>"
                     "<script>function onClose() record('onClose'); close() end</script>");
    ASSERT_EQ(runInSandbox("Interface.onWindowClosed = function(w) record('closed ' .. w.getClass()); "
                           "w.close() end"),
              "");
    CWindowInstance* window = openWindow("c");
    ASSERT_TRUE(window);
    // Drops whatever opening the window recorded, so that only the close is compared.
    recordedSteps().clear();
    EXPECT_EQ(run(window, "close()"), "");
    // Three records, the last being "closed c". A nested close that was carried out would repeat
    // some of them or never end.
    EXPECT_EQ(steps(), "A.onClose onClose closed c");
    EXPECT_TRUE(gWindowStack.windows().empty());
}

TEST_F(WindowInstanceTest, ASoftCloseWindowHidesAndComesBack)
{
    publishInterface();
    ASSERT_EQ(runInSandbox("Interface.onWindowClosed = function(w) record('closed') end; "
                           "Interface.onWindowOpened = function(w) record('opened') end"),
              "");
    defineSized("s", "<script>function onClose() record('onClose') end</script>", "<softclose/>");
    CWindowInstance* window = openWindow("s", "notes.one");
    ASSERT_TRUE(window);
    window->close(EWindowClose::kNormal);
    // The window object stays alive and hidden, and it reports itself as minimized too, so both
    // states have to be undone when it opens again.
    EXPECT_TRUE(window->isSoftClosed());
    EXPECT_TRUE(window->isMinimized());
    // The point lies inside the normal rectangle 362,284,662,484, yet the hidden window must not
    // take the mouse.
    EXPECT_EQ(window->hitTest(400, 300), nullptr);
    EXPECT_EQ(openWindow("s", "notes.one"), window);
    EXPECT_FALSE(window->isSoftClosed());
    // The Interface handlers hear of the hiding and of the return, but the class's onClose is
    // missing from the list: a soft close does not run it.
    EXPECT_EQ(steps(), "opened closed opened");
}

// A window stayed bound to its node after the node was deleted, and its close handlers could reach the
// freed node.
TEST_F(WindowInstanceTest, DeletingTheBoundNodeClosesTheWindowWithoutTouchingTheNode)
{
    // The class asks for a soft close on purpose. A deleted node must close the window for good,
    // since a hidden window would still be there to come back on a node that is gone. The script
    // records whether onClose can still reach the node.
    defineSized(
        "n",
        "<script>function onClose() record(getDatabaseNode() == nil and 'unbound' or 'bound') end</script>",
        "<softclose/>");
    CWindowInstance* window = openWindow("n", "npc.one");
    ASSERT_TRUE(window);
    CDataBaseNode* node = gCampaignRoot->findNodeByPath("npc.one", false);
    ASSERT_TRUE(node);
    EXPECT_EQ(window->getBoundNode(), node);
    // Removing the node closes its window from within this call, so neither pointer is used
    // afterwards.
    node->remove(ERemoveFlags::Force, kNotifyDefault);
    // The window is unbound before onClose runs, so getDatabaseNode() already gives nil there.
    EXPECT_EQ(steps(), "unbound");
    EXPECT_TRUE(gWindowStack.windows().empty());
}

TEST_F(WindowInstanceTest, ScriptMethodsAndTheirErrors)
{
    defineSized("w",
                "<sheetdata><genericcontrol name='a'><bounds>0,0,10,10</bounds></genericcontrol>"
                "<genericcontrol name='b'><bounds>0,10,10,10</bounds></genericcontrol>"
                "<genericcontrol name='c'><bounds>0,20,10,10</bounds></genericcontrol></sheetdata>",
                "<frame>fieldlight</frame>");
    CWindowInstance* window = openWindow("w", "items.sword");
    ASSERT_TRUE(window);
    struct SCase
    {
        const char* script;
        const char* result; // recorded text, or the error text when it starts with "!"
    };
    // The cases share one window and build on each other. For example, setFrame(nil) clears the
    // 'tabs' set just before it, and "made4" counts the three controls of the class plus the new
    // one, the unknown tag having added none. An explicit nil clears the frame, while a missing
    // argument or a number is an error. Handler names are checked as well: onSizeChanged can be
    // assigned and foo cannot.
    const SCase cases[] = {
        {"record(getClass())", "w"},
        {"local t = getControls(); record(#t .. t[1].getName() .. t[2].getName() .. t[3].getName())", "3abc"},
        {"record(getDatabaseNode().getPath())", "items.sword"},
        {"record('[' .. getFrame() .. ']')", "[]"},
        {"setFrame('tabs'); record(getFrame())", "tabs"},
        {"setFrame(nil); record('[' .. getFrame() .. ']')", "[]"},
        {"setFrame()", "!setFrame: Invalid parameter"},
        {"setFrame(3)", "!setFrame: Invalid parameter"},
        {"record(tostring(getLockState()))", "false"},
        {"setLockState(true)", "!setLock: Only panel window lock state can be changed"},
        {"setTooltipText('tip'); record(getTooltipText())", "tip"},
        {"setTooltipText(); record('[' .. getTooltipText() .. ']')", "[]"},
        {"setTooltipText({}); record('[' .. getTooltipText() .. ']')", "[]"},
        {"record(tostring(isMinimized()) .. tostring(isShared()))", "falsefalse"},
        {"record(#getViewers())", "0"},
        {"bringToFront(); record('front')", "front"},
        {"notifyUpdate(); record('glow')", "glow"},
        {"registerMenuItem('Roll', 'dice', 3); resetMenuItems(); record('menu')", "menu"},
        {"setPosition('x', 1)", "!bad argument #1 to 'setPosition' (number expected, got string)"},
        {"setSize(10)", "!bad argument #2 to 'setSize' (number expected, got no value)"},
        {"createControl('genericcontrol')",
         "!bad argument #2 to 'createControl' (string expected, got no value)"},
        {"record(tostring(createControl('nosuchtag', 'x')))", "nil"},
        {"local c = createControl('genericcontrol', 'made'); record(c.getName() .. #getControls())", "made4"},
        {"self.onSizeChanged = function(w) record('size ' .. w.getClass()) end; setSize(50, 60)", "size w"},
        {"self.foo = function() end", "!attempt to set a value for an invalid handler 'foo'"},
        {"share()", ""},
    };
    for (const SCase& c : cases)
    {
        // Clearing keeps a case that records nothing, such as share(), from reading the text of
        // the case before it.
        recordedSteps().clear();
        const std::string error = run(window, c.script);
        // The text after "!" is searched for within the error, so anything the script engine puts
        // around the message does not matter.
        if (c.result[0] == '!')
            EXPECT_NE(error.find(c.result + 1), std::string::npos) << c.script << " gave: " << error;
        else
        {
            EXPECT_EQ(error, "") << c.script;
            EXPECT_EQ(recordedSteps().empty() ? "" : recordedSteps().back(), c.result) << c.script;
        }
    }
    // setBackColor reads colours as every other reader does (red stays red), and nothing removes it.
    EXPECT_EQ(run(window, "setBackColor('#80ff0000')"), "");
    EXPECT_TRUE(window->hasBackColor());
    EXPECT_EQ(window->getBackColor(), parseColor("#80ff0000", true));
    // The text is alpha 80, red ff, green 00, blue 00; the stored number has alpha in the highest
    // byte and red in the lowest.
    EXPECT_EQ(window->getBackColor(), 0x800000ffu);
    EXPECT_EQ(run(window, "setBackColor()"), "");
    EXPECT_FALSE(window->hasBackColor());

    // The methods are pinned: renaming one breaks rulesets.
    int count = 0;
    const SScriptMethod* methods = CWindowInstance::scriptMethods(count);
    std::string names;
    for (int i = 0; i < count; ++i)
        names += std::string(names.empty() ? "" : " ") + methods[i].name;
    // Comparing the joined names pins their order and number too, so adding a method also means
    // changing this list.
    EXPECT_EQ(names, "bringToFront close createControl getClass getControls getDatabaseNode getFrame "
                     "getLockState getPosition getSize getTooltipText getViewers isMinimized isShared "
                     "notifyUpdate registerMenuItem resetMenuItems setBackColor setFrame setLockState "
                     "setPosition setSize setTooltipText share");

    // A stored window object answers nothing once the window is gone.
    ASSERT_EQ(run(window, "kept = self"), "");
    // Copies the window object from the window's own script scope to the sandbox's globals,
    // because that scope cannot be used once the window is closed. The stack grows to scope, kept,
    // sandbox; the value is pushed again on top, lua_setfield takes that copy, and the final pop
    // removes the other three.
    lua_State* L = gScriptState;
    window->pushScriptScope();
    lua_getfield(L, -1, "kept");
    lua_pushlightuserdata(L, gSandboxEnvKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "keptWindow");
    lua_pop(L, 3);
    window->close(EWindowClose::kNormal);
    // Every method is still there and does nothing, whatever it is given.
    for (int i = 0; i < count; ++i)
    {
        const std::string call = std::string("keptWindow.") + methods[i].name;
        // select('#', ...) counts returned values, once for a call without arguments and once for
        // one with mixed types. Two zeros joined give "00"; a method that returned nil would count
        // as 1.
        EXPECT_EQ(
            runInSandbox("record(select('#', " + call + "()) .. select('#', " + call + "('a', 1, {})))"), "")
            << call;
        ASSERT_FALSE(recordedSteps().empty()) << call;
        EXPECT_EQ(recordedSteps().back(), "00") << call;
    }
}

// Panel windows refuse the methods that only other windows have. The window reads its panel's behaviour,
// so the panel is a real one (a stand-in of a few bytes was read past its end).
TEST_F(WindowInstanceTest, PanelWindowsRefuseOrderAndSharing)
{
    defineSized("p");
    // Declared before the window, which keeps using it until it is deleted at the end of the test.
    CDesktopPanel panel;
    // Built directly and not through the window stack, so the test owns the window and deletes it
    // itself.
    auto* window = new CWindowInstance(findWindowClassShared("p"), &panel);
    window->initialize(nullptr, true);
    EXPECT_NE(run(window, "bringToFront()").find("bringToFront: Panel display order can not be changed"),
              std::string::npos);
    EXPECT_NE(run(window, "share()").find("share: Panels can not be shared"), std::string::npos);
    // The same call fails on an ordinary window, as only panels have a lock state that can be
    // changed.
    EXPECT_EQ(run(window, "setLockState(true)"), "");
    // A window without a node gives nil for its node, as controls do.
    EXPECT_EQ(run(window, "record(select('#', getDatabaseNode()) .. tostring(getDatabaseNode()))"), "");
    // One value that is nil, which differs from returning no value at all; that would record "0"
    // and then fail in tostring.
    EXPECT_EQ(recordedSteps().back(), "1nil");
    delete window;
}
} // namespace

// A window whose onClose opens another window of its class kept the desktop's close going for ever. The
// close now works on snapshots: the reopened windows close in the next rounds, the last rounds without
// their onClose, so it ends with an empty desktop.
TEST_F(WindowInstanceTest, ClosingTheDesktopEndsWhenWindowsReopenThemselves)
{
    lua_State* L = gScriptState;
    lua_pushlightuserdata(L, gSandboxEnvKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    // Gives the sandbox a global function reopen(), which makes another window of the class being
    // closed. The lambda captures nothing, as it must to be passed as a plain C function, and
    // returns 0 because it leaves no result for Lua.
    lua_pushcfunction(L,
                      [](lua_State*)
                      {
                          gWindowStack.createWindow("again", "");
                          return 0;
                      });
    lua_setfield(L, -2, "reopen");
    lua_pop(L, 1);
    defineSized("again", "<script>function onClose() record('onClose'); reopen() end</script>");
    ASSERT_TRUE(openWindow("again"));
    recordedSteps().clear();
    CLogCapture log;
    gWindowStack.closeAllWindows();
    EXPECT_TRUE(gWindowStack.windows().empty());
    // Each round finds one window, whose onClose records once and opens the next, so 8 records
    // mean 8 rounds with onClose. The window left after them closes without its onClose; nothing
    // reopens, and the desktop ends empty.
    EXPECT_EQ(recordedSteps().size(), 8u);
    EXPECT_TRUE(
        log.contains("Windows kept opening while the desktop closed; the rest close without onClose"));
}

// The host's viewer lists: a user is listed once per window, in the order users came; a user who leaves is
// taken off every open window, and each window whose list changed hears of it once.
TEST_F(WindowInstanceTest, ViewerListsFollowUsersAndTellTheirWindows)
{
    defineSized("w");
    CWindowInstance* sword = openWindow("w", "items.sword");
    CWindowInstance* shield = openWindow("w", "items.shield");
    ASSERT_TRUE(sword && shield);
    ASSERT_EQ(run(sword, "self.onViewersChanged = function() record('sword') end"), "");
    ASSERT_EQ(run(shield, "self.onViewersChanged = function() record('shield') end"), "");
    // Reads a window's list through its script and returns it joined by commas. It records the
    // list too, so steps() has to be checked before the first call and the records cleared before
    // the next events.
    auto viewers = [&](CWindowInstance* window)
    {
        EXPECT_EQ(run(window, "record(table.concat(getViewers(), ','))"), "");
        return recordedSteps().back();
    };

    recordedSteps().clear();
    // The key is the window's class and record path joined by a colon, matching openWindow("w",
    // "items.sword").
    gWindowStack.updateViewer("w:items.sword", "Bob", true);
    gWindowStack.updateViewer("w:items.sword", "Ann", true);
    gWindowStack.updateViewer("w:items.sword", "Bob", true);
    gWindowStack.updateViewer("w:items.shield", "Ann", true);
    gWindowStack.updateViewer("w:items.closed", "Ann", true);
    // Adding Bob a second time leaves the list as it was, but the window is still told, hence the
    // third "sword". The entry for items.closed has no open window to tell.
    EXPECT_EQ(steps(), "sword sword sword shield");
    EXPECT_EQ(viewers(sword), "Bob,Ann");
    EXPECT_EQ(viewers(shield), "Ann");

    recordedSteps().clear();
    gWindowStack.removeViewer("Ann");
    // Cy is on no list, so this call reaches no handler and the steps below come from Ann alone.
    gWindowStack.removeViewer("Cy");
    EXPECT_EQ(steps(), "sword shield");
    EXPECT_EQ(viewers(sword), "Bob");
    EXPECT_EQ(viewers(shield), "");

    // A window closed meanwhile keeps its entries for when it opens again.
    shield->close(EWindowClose::kForce);
    // No window of this key is open here; the entry is kept under the key, and the new window
    // finds Bob in its list.
    gWindowStack.updateViewer("w:items.shield", "Bob", true);
    CWindowInstance* again = openWindow("w", "items.shield");
    ASSERT_TRUE(again);
    EXPECT_EQ(viewers(again), "Bob");
    gWindowStack.updateViewer("w:items.shield", "Bob", false);
    EXPECT_EQ(viewers(again), "");
}
