// The cursor: drag threshold, drag label text, drag data of dice and of tokens.
#include "InputTestSupport.h"

namespace
{
// Checks the mouse cursor and what it carries: when a press becomes a drag, how pixels turn into
// units, how label text is cut, and how dice and tokens behave as drag data. The tests drive the
// cursor from mouseCursor() and watch its effects through the fixture's recorders, dice for the
// tray and dirty for invalidated rectangles. CDiceDrag and CTokenDrag are the drag data handed
// over, each overriding just the queries its test depends on.
class CursorTest : public CInputFixture
{
};

TEST_F(CursorTest, DragThresholdIsTenUnitsOnEitherAxis)
{
    struct SCase
    {
        int x, y;
        bool exceeded;
    };
    // Each axis counts on its own and the limit is inclusive: 9 and 9 stay below it although the
    // diagonal is about 12.7, while 10 or -10 on one axis is enough.
    const SCase cases[] = {{9, 9, false}, {10, 0, true}, {0, -10, true}, {-9, 9, false}};
    CMouseCursor& cursor = mouseCursor();
    for (const SCase& c : cases)
    {
        cursor.setPressPoint({100, 100});
        cursor.setPosition(100 + c.x, 100 + c.y);
        EXPECT_EQ(cursor.isDragThresholdExceeded(), c.exceeded) << c.x << "," << c.y;
    }
    cursor.setPosition(100, 100);
    // A drag under way counts as past the threshold even with the pointer back on the press point.
    cursor.setDragging(true);
    EXPECT_TRUE(cursor.isDragThresholdExceeded());
    cursor.setDragging(false);
}

// Regression: at 120% the pointer at pixel 480, 300 was at 399, 249 and so was a press there (the pixel
// divided by the float scale and truncated); the units are those the pixel lies in, left of and above the
// client truncated toward zero.
TEST_F(CursorTest, PositionAndPressAreInTheUnitsThePixelsLieIn)
{
    struct SCase
    {
        int percent, x, y, unitX, unitY;
    };
    // At 120% pixel 959 is 799.17 units and gives 799; at 150% pixel -1 is -0.67 and gives 0, not
    // -1.
    const SCase cases[] = {
        {120, 480, 300, 400, 250}, {120, 959, 719, 799, 599}, {130, 13, 26, 10, 20},
        {150, -3, -1, -2, 0},      {100, 480, 300, 480, 300},
    };
    const float saved = gUiScale;
    CMouseCursor& cursor = mouseCursor();
    for (const SCase& c : cases)
    {
        gUiScale = float(c.percent) / 100.0f;
        cursor.setPosition(c.x, c.y);
        EXPECT_EQ(cursor.getPosition().x, c.unitX) << c.percent << "% " << c.x;
        EXPECT_EQ(cursor.getPosition().y, c.unitY) << c.percent << "% " << c.y;
        // The press arrives as both pixel coordinates packed into one 32-bit value, so the
        // negative row also checks that the sign survives the packing.
        cursor.setPressPosition(uint32_t(qmplat::makePointParam(c.x, c.y)));
        EXPECT_EQ(cursor.getPressPosition().x, c.unitX) << c.percent << "% " << c.x;
        EXPECT_EQ(cursor.getPressPosition().y, c.unitY) << c.percent << "% " << c.y;
    }
    gUiScale = saved;
}

TEST_F(CursorTest, DragLabelTextIsCutAfterTenCharacters)
{
    EXPECT_EQ(CMouseCursor::cutDragLabel("abcdefghij"), "abcdefghij");
    // Eleven characters are one too many: the first eight are kept and three dots follow.
    EXPECT_EQ(CMouseCursor::cutDragLabel("abcdefghijk"), "abcdefgh...");
    EXPECT_EQ(CMouseCursor::cutDragLabel(""), "");
}

class CDiceDrag : public CTestDragData
{
public:
    CDiceDrag() : CTestDragData("dice") {}
    bool hasDice() const override { return true; }
    void forEachDie(const std::function<void(const std::string&, uint32_t)>& visit) const override
    {
        visit("d6", 0xff0000ff);
        visit("d20", 0xff00ff00);
    }
};

class CTokenDrag : public CTestDragData
{
public:
    explicit CTokenDrag(CTokenInstance* token) : CTestDragData("token"), m_token(token) {}
    // Claims the token by address alone; the pointer is never dereferenced here, so the test may
    // pass one with no token behind it.
    bool removeTokenInstance(CTokenInstance* token) override { return token == m_token; }
    bool hasTokenPrototype() const override { return true; }
    bool getTokenPictureSize(int& width, int& height) const override
    {
        width = height = 20;
        return true;
    }

private:
    CTokenInstance* m_token;
};

TEST_F(CursorTest, DiceDragPutsDiceUnderTheMouse)
{
    std::vector<uint32_t> colours;
    UiPoint dragPoint{-1, -1};
    dice.onAddDieAtPoint = [&](UiPoint, const std::string&, uint32_t colour) { colours.push_back(colour); };
    dice.onSetTrayDragPoint = [&](UiPoint point) { dragPoint = point; };
    mouseCursor().setDragData(std::make_unique<CDiceDrag>());
    EXPECT_EQ(colours, (std::vector<uint32_t>{0xff0000ff, 0xff00ff00}));
    EXPECT_TRUE(gAppState.diceInHand);
    EXPECT_EQ(mouseCursor().getCursorShape(), kCursorDrag);
    mouseCursor().setPosition(40, 30);
    EXPECT_EQ(dragPoint, (UiPoint{40, 30}));
    EXPECT_TRUE(isRectEmpty(mouseCursor().getDragLabelArea()));
}

// Handing the cursor the drag data it already holds keeps that data (it used to be deleted twice).
TEST_F(CursorTest, SameDragDataAgainIsKept)
{
    mouseCursor().setDragData(std::make_unique<CTestDragData>("string"));
    IDragDropData* held = mouseCursor().getDragData();
    // A second owner for an object the cursor still owns: setDragData() has to notice the equal
    // pointer, or the object read below would be gone.
    mouseCursor().setDragData(std::unique_ptr<IDragDropData>(held));
    EXPECT_EQ(mouseCursor().getDragData(), held);
    EXPECT_EQ(held->getType(), "string");
    mouseCursor().clearDragData();
}

TEST_F(CursorTest, DeletingDraggedTokenDropsDragDataWithoutChangingShape)
{
    // Only the tokens' addresses matter.
    int storage[2] = {};
    CTokenInstance* const token = reinterpret_cast<CTokenInstance*>(&storage[0]);
    CTokenInstance* const other = reinterpret_cast<CTokenInstance*>(&storage[1]);
    mouseCursor().setDragData(std::make_unique<CTokenDrag>(token));
    mouseCursor().setPosition(100, 100);
    // The token picture centred on the cursor, grown by 50 on every side.
    const RECT label{40, 40, 160, 160};
    EXPECT_EQ(mouseCursor().getDragLabelArea(), label);
    mouseCursor().releaseDragForToken(other);
    EXPECT_NE(mouseCursor().getDragData(), nullptr);
    // Forgets the rectangles of the moves so far, leaving only what the release invalidates.
    dirty.clear();
    mouseCursor().releaseDragForToken(token);
    EXPECT_EQ(mouseCursor().getDragData(), nullptr);
    EXPECT_EQ(mouseCursor().getCursorShape(), kCursorDrag);
    EXPECT_EQ(dirty, (std::vector<RECT>{label}));
    EXPECT_TRUE(isRectEmpty(mouseCursor().getDragLabelArea()));
}
} // namespace
