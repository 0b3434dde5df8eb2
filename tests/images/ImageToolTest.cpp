// The image control's tool state: cursor modes and their events, the script requests, what a drag
// collects, and which tools a user may apply.
#include "images/ImageTool.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using M = EImageCursorMode;
using S = EImageToolShape;

// A null pointer stands for a script's nil here. Building a std::string from null is undefined
// behaviour, so values that may be null go through this helper before they are compared or
// printed.
std::string text(const char* value)
{
    return value ? value : "nil";
}

TEST(ImageToolTest, CursorModeChangesTable)
{
    struct SCase
    {
        M from, to;
        bool hasGrid, changed;
        // The shape expected after both mode changes. Some modes choose it on entry and others
        // keep it: erasing turns freehand into polygon, and going from there to kNone leaves
        // polygon in place.
        S shape;
        // Expected only where kSetGrid is entered while the image already has a grid; the two
        // kSetGrid rows differ in nothing else.
        bool clearGrid;
        const char* drawEvent; // "-" not fired
        const char* maskEvent;
    };
    // A draw or mask event fires when the change enters, leaves or moves within that pair of
    // modes, and it carries the new state, or nil on leaving. So kDraw to kUnmask fires both: nil
    // for drawing and "unmaskselection" for the mask. Setting the mode already active fires
    // neither.
    const SCase cases[] = {
        {M::kNone, M::kDraw, false, true, S::kFreehand, false, "paint", "-"},
        {M::kDraw, M::kErase, false, true, S::kPolygon, false, "erase", "-"},
        {M::kErase, M::kNone, false, true, S::kPolygon, false, "nil", "-"},
        {M::kDraw, M::kUnmask, false, true, S::kRectangle, false, "nil", "unmaskselection"},
        {M::kUnmask, M::kMask, false, true, S::kRectangle, false, "-", "maskselection"},
        {M::kMask, M::kSelect, false, true, S::kRectangle, false, "-", "nil"},
        {M::kNone, M::kSetGrid, true, true, S::kRectangle, true, "-", "-"},
        {M::kNone, M::kSetGrid, false, true, S::kRectangle, false, "-", "-"},
        {M::kDraw, M::kPointer, false, true, S::kFreehand, false, "nil", "-"},
        {M::kDraw, M::kDraw, false, false, S::kFreehand, false, "-", "-"},
    };
    for (const SCase& c : cases)
    {
        CImageTool tool;
        // The starting mode is reached through the same call, so its effect on the shape carries
        // over into the change under test. Its own result is dropped.
        tool.setCursorMode(c.from, false);
        const SCursorModeChange change = tool.setCursorMode(c.to, c.hasGrid);
        const std::string name = text(CImageTool::modeName(c.from)) + ">" + text(CImageTool::modeName(c.to));
        EXPECT_EQ(change.changed, c.changed) << name;
        EXPECT_EQ(tool.mode(), c.to) << name;
        EXPECT_EQ(tool.shape(), c.shape) << name;
        EXPECT_EQ(change.clearGrid, c.clearGrid) << name;
        // The flag is tested before the state, because a null state is a valid event value: "nil"
        // means fired with nil, "-" means not fired at all.
        EXPECT_EQ(change.fireDrawState ? text(change.drawState) : "-", c.drawEvent) << name;
        EXPECT_EQ(change.fireMaskState ? text(change.maskState) : "-", c.maskEvent) << name;
    }
    // Leaving pointer placement forgets the quick pointer.
    CImageTool tool;
    tool.setCursorMode(M::kPointer, false);
    tool.setQuickPointer(true);
    tool.setCursorMode(M::kNone, false);
    EXPECT_FALSE(tool.isQuickPointer());
}

TEST(ImageToolTest, ScriptRequestsTable)
{
    // The tables hold pointers to these strings so that a null pointer can stand for a script that
    // passed nil.
    const std::string mask = "mask", draw = "draw", setgrid = "setgrid", bogus = "bogus", target = "target";
    struct SModeCase
    {
        const std::string* name;
        bool host;
        M want;
    };
    // Only the host gets kMask and kSetGrid by name; the same names from a client give kNone,
    // while draw and target work for both. An unknown name or nil also gives kNone.
    const SModeCase modes[] = {
        {&mask, true, M::kMask},       {&mask, false, M::kNone},  {&setgrid, false, M::kNone},
        {&setgrid, true, M::kSetGrid}, {&draw, false, M::kDraw},  {&target, false, M::kTarget},
        {&bogus, true, M::kNone},      {nullptr, true, M::kNone},
    };
    for (const SModeCase& c : modes)
        EXPECT_EQ(CImageTool::modeFromScript(c.name, c.host), c.want) << (c.name ? *c.name : "nil") << c.host;

    const std::string paint = "paint", erase = "erase", number = "5", maskSel = "maskselection",
                      unmaskSel = "unmaskselection";
    struct SToolCase
    {
        bool drawing;
        const std::string* name;
        M current, want;
    };
    // An unknown name switches off only the tool family it was addressed to: "5" sent to the
    // drawing tool ends kErase but leaves kSelect alone, and "bogus" sent to the mask tool ends
    // kUnmask but not kDraw. Nil leaves the current mode as it is.
    const SToolCase tools[] = {
        {true, &paint, M::kNone, M::kDraw},        {true, &erase, M::kDraw, M::kErase},
        {true, &number, M::kErase, M::kNone},      {true, &number, M::kSelect, M::kSelect},
        {true, nullptr, M::kDraw, M::kDraw},       {false, &maskSel, M::kNone, M::kMask},
        {false, &unmaskSel, M::kMask, M::kUnmask}, {false, &bogus, M::kUnmask, M::kNone},
        {false, &bogus, M::kDraw, M::kDraw},       {false, nullptr, M::kMask, M::kMask},
    };
    for (const SToolCase& c : tools)
    {
        const M got = c.drawing ? CImageTool::drawingToolRequest(c.name, c.current)
                                : CImageTool::maskToolRequest(c.name, c.current);
        EXPECT_EQ(got, c.want) << (c.name ? *c.name : "nil") << " from " << int(c.current);
    }
}

TEST(ImageToolTest, MenuTogglesAndHoverCursors)
{
    CImageTool tool;
    // toggled() and drawEraseSwitched() only return the mode to go to; the tool changes when that
    // mode is passed to setCursorMode().
    EXPECT_EQ(tool.toggled(M::kTarget), M::kTarget);
    tool.setCursorMode(M::kTarget, false);
    EXPECT_EQ(tool.toggled(M::kTarget), M::kNone);
    // Outside drawing and erasing there is nothing to switch, so the current mode comes back.
    EXPECT_EQ(tool.drawEraseSwitched(), M::kTarget);
    tool.setCursorMode(M::kErase, false);
    // Draw and erase count as one menu entry: asking for kDraw while erasing turns the tool off
    // instead of changing over. Mask and unmask pair up the same way below.
    EXPECT_EQ(tool.toggled(M::kDraw), M::kNone);
    EXPECT_EQ(tool.drawEraseSwitched(), M::kDraw);
    tool.setCursorMode(M::kMask, false);
    EXPECT_EQ(tool.toggled(M::kUnmask), M::kNone);

    struct SCase
    {
        M mode;
        bool host, mask;
        int cursor;
    };
    // The mask modes need both the host and an existing mask to get their cursor; lacking either
    // gives 0, as kNone does. Drawing, erasing, selecting and targeting show theirs to a client
    // without a mask.
    const SCase cases[] = {{M::kNone, true, true, 0},       {M::kDraw, false, false, 163},
                           {M::kErase, false, false, 164},  {M::kSetGrid, true, false, 165},
                           {M::kUnmask, true, true, 166},   {M::kMask, true, true, 167},
                           {M::kMask, false, true, 0},      {M::kUnmask, true, false, 0},
                           {M::kSelect, false, false, 168}, {M::kTarget, false, false, 169}};
    for (const SCase& c : cases)
        EXPECT_EQ(CImageTool::hoverCursor(c.mode, c.host, c.mask), c.cursor)
            << int(c.mode) << c.host << c.mask;
}

// A client's mask or grid tool must not change a map it may not edit, nor its drawing tool a locked
// drawing layer.
TEST(ImageToolTest, ToolsActOnlyWithinTheUsersRights)
{
    struct SCase
    {
        M mode;
        bool host, locked, allowed;
    };
    // The lock binds only a client's drawing and erasing: the host passes with it set, and a
    // client may still select.
    const SCase cases[] = {
        {M::kMask, false, false, false},    {M::kUnmask, false, false, false},
        {M::kSetGrid, false, false, false}, {M::kMask, true, true, true},
        {M::kDraw, false, false, true},     {M::kDraw, false, true, false},
        {M::kErase, false, true, false},    {M::kErase, true, true, true},
        {M::kSelect, false, true, true},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CImageTool::mayApply(c.mode, SImageRights{c.host, c.locked}), c.allowed)
            << int(c.mode) << c.host << c.locked;
}

TEST(ImageToolTest, ShiftLocksTheDrawingAxisOfTheFirstMovement)
{
    CImageTool tool;
    tool.setCursorMode(M::kDraw, false);
    tool.beginStroke({10, 10}, 255);
    tool.addStrokePoint({10, 10}, 255, true); // no movement yet: no lock
    EXPECT_EQ(tool.axisLock(), 0);
    // The move from (10,10) is 2 across and 20 down, so the lock becomes 1 and x stays at 10: the
    // stored point is (10,30). The next point, (50,40), is stored as (10,40) although it lies
    // further across, because the axis is not chosen again while Shift is held.
    tool.addStrokePoint({12, 30}, 200, true);
    EXPECT_EQ(tool.axisLock(), 1);
    tool.addStrokePoint({50, 40}, 100, true);
    // Releasing Shift drops the lock and stores the raw point. Pressing it again picks a new axis:
    // one across and none down gives lock 2, which holds y.
    tool.addStrokePoint({60, 45}, 90, false);
    EXPECT_EQ(tool.axisLock(), 0);
    tool.addStrokePoint({61, 45}, 80, true);
    EXPECT_EQ(tool.axisLock(), 2);
    const std::vector<UiPoint> want = {{10, 10}, {10, 10}, {10, 30}, {10, 40}, {60, 45}, {61, 45}};
    EXPECT_EQ(tool.strokePoints(), want);
    // Pressures run parallel to the points, one entry each, including the repeated first point.
    EXPECT_EQ(tool.strokePressures(), (std::vector<uint8_t>{255, 255, 200, 100, 90, 80}));
    EXPECT_TRUE(tool.outlinePoints().empty());

    // The mask tool's outline (Shift turned its rectangle into one) is never locked; every list stops at
    // its cap.
    CImageTool outline;
    outline.setCursorMode(M::kMask, false);
    // The shape is set after the mode, since entering kMask selects the rectangle.
    outline.setShape(S::kPolygon);
    outline.beginStroke({0, 0}, 255);
    // With the starting point this offers 5000 points, more than the list keeps.
    for (int step = 1; step < 5000; ++step)
        outline.addStrokePoint({step, step * 2}, 255, true);
    EXPECT_EQ(outline.outlinePoints().size(), CImageTool::kMaxPoints);
    // A lock would have stored (0,2) here. The early points also survive the cap, so it is the
    // later ones that are dropped.
    EXPECT_EQ(outline.outlinePoints()[1], (UiPoint{1, 2}));
    outline.endDrag();
    outline.clearLists();
    EXPECT_TRUE(outline.outlinePoints().empty());
    EXPECT_FALSE(outline.isDragging());
}

TEST(ImageToolTest, SelectionRectangleBecomesItsPolygon)
{
    CImageTool tool;
    tool.setCursorMode(M::kSelect, false);
    tool.setSelection(RECT{10, 20, 30, 40});
    // The RECT's right and bottom edges are exclusive, so 30 and 40 become corners at 29 and 39,
    // listed clockwise from the top left.
    EXPECT_EQ(tool.selectionPolygon(), (std::vector<UiPoint>{{10, 20}, {29, 20}, {29, 39}, {10, 39}}));
    tool.beginRectangle({1, 2});
    EXPECT_TRUE(tool.isDragging());
    // Resetting in the middle of a drag ends the drag as well as the mode, and reports a change
    // because the tool was in kSelect.
    const SCursorModeChange change = tool.reset(false);
    EXPECT_TRUE(change.changed);
    EXPECT_FALSE(tool.isDragging());
    EXPECT_EQ(tool.mode(), M::kNone);
}
} // namespace
