// The button: state cycling by clicks and drags with its events, states set from outside, the looks it
// draws for each state, its tooltips, read-only answers, the script functions with their error texts,
// and state indexes that would grow its lists without end.
#include "controls/ControlsTestSupport.h"

namespace
{
class ButtonControlTest : public CControlsFixture
{
protected:
    // A three-state field whose handlers record presses and changes.
    CButtonControl* threeStates(const std::string& extra = "")
    {
        m_window =
            openSheet("<buttonfield name='b'><bounds>10,10,40,20</bounds><state/><state/><state/>" + extra +
                      "<script>function onButtonPress() record('press ' .. getValue()) end "
                      "function onValueChanged() record('changed ' .. getValue()) end</script>"
                      "</buttonfield>");
        return find<CButtonControl>(m_window, "b");
    }
    CDataBaseNode* node() { return m_record->findChild("b"); }
    CWindowInstance* m_window = nullptr;
};

TEST_F(ButtonControlTest, ClicksCycleTheStatesAndFireTheirEvents)
{
    CButtonControl* button = threeStates("<default>1</default>");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->getState(), 1u);
    EXPECT_EQ(steps(), "") << "the initial default fires no onValueChanged";
    for (int i = 0; i < 3; ++i)
        click(pointIn(button));
    EXPECT_EQ(steps(), "changed 2 press 2 changed 0 press 0 changed 1 press 1");
    EXPECT_FLOAT_EQ(static_cast<CNumberValue*>(node()->getValue())->getValue(), 1.0f);

    // A drag that starts on the button counts as a click when it ends over the button, not elsewhere.
    recordedSteps().clear();
    const UiPoint inside = pointIn(button, 2, 2);
    const UiPoint outside = pointIn(button, 200, 2);
    EXPECT_EQ(button->onDragStart(kMouseCodeDragStart, 1, inside, inside), EMouseResult::Handled);
    button->onDrag(514, 0, inside, inside);
    button->onDragStart(kMouseCodeDragStart, 1, inside, inside);
    button->onDrag(514, 0, inside, outside);
    EXPECT_EQ(steps(), "changed 2 press 2");

    // Regression: a press released off the button, closer than the drag distance, clicked it (the button
    // holds the mouse and took any release for its own).
    recordedSteps().clear();
    walkMouseButton(513, 0, inside);
    EXPECT_EQ(mouse(button, 514, 0, outside), EMouseResult::Handled);
    EXPECT_EQ(mouse(button, 514, 0, inside), EMouseResult::Handled);
    EXPECT_EQ(steps(), "changed 0 press 0");
}

TEST_F(ButtonControlTest, ButtonsWithOneOrNoStateStayAtZero)
{
    m_window = openSheet("<buttoncontrol name='one'><bounds>0,0,20,20</bounds><state/></buttoncontrol>"
                         "<buttoncontrol name='none'><bounds>30,0,20,20</bounds></buttoncontrol>",
                         false);
    for (const char* name : {"one", "none"})
    {
        CButtonControl* button = find<CButtonControl>(m_window, name);
        ASSERT_TRUE(button) << name;
        ASSERT_EQ(lua(m_window, std::string(name) + ".onButtonPress = function() record('press') end " +
                                    name + ".onValueChanged = function() record('changed') end"),
                  "");
        recordedSteps().clear();
        click(pointIn(button));
        EXPECT_EQ(steps(), "press") << name;
        EXPECT_EQ(button->getState(), 0u);
        EXPECT_EQ(button->getDatabaseNode(), nullptr) << "a buttoncontrol's state lives in the button";
    }
}

TEST_F(ButtonControlTest, StatesSetFromOutsideAndTheirNextClick)
{
    CButtonControl* button = threeStates();
    ASSERT_TRUE(button);
    struct SCase
    {
        float number;
        uint32_t state;
        const char* got;
    };
    const SCase cases[] = {
        {7.0f, 7u, "7"},
        {2.9f, 2u, "2"},
        {-1.0f, 4294967295u, "4294967295"},
        {-0.5f, 4294967295u, "4294967295"},
    };
    for (const SCase& c : cases)
    {
        setNodeNumber(node(), c.number);
        EXPECT_EQ(button->getState(), c.state) << c.number;
        ASSERT_EQ(lua(m_window, "got = tostring(b.getValue())"), "");
        EXPECT_EQ(field(m_window, "got"), c.got);
        recordedSteps().clear();
        click(pointIn(button));
        const uint32_t next = c.state + 1 < 3 ? c.state + 1 : 0;
        EXPECT_EQ(button->getState(), next) << c.number;
    }
}

TEST_F(ButtonControlTest, DrawsTheNearestLowerLookOfTheState)
{
    // Icon widths tell which look was drawn.
    addIcon("n0", 10, 8);
    addIcon("n1", 11, 8);
    addIcon("p0", 12, 8);
    m_window = openSheet("<buttonfield name='b'><bounds>10,10,40,20</bounds>"
                         "<state><icon>n0</icon></state><state><icon>n1</icon><color>80ff0000</color></state>"
                         "<state/><pressed><icon>p0</icon></pressed></buttonfield>");
    CButtonControl* button = find<CButtonControl>(m_window, "b");
    ASSERT_TRUE(button);
    // Icon widths and colours of what is drawn.
    auto drawn = [&]
    {
        std::string out;
        for (const std::string& sprite : drawnSprites(button))
        {
            const size_t x = sprite.find('x');
            out +=
                (out.empty() ? "" : " ") + sprite.substr(0, x) + ":" + sprite.substr(sprite.rfind(' ') + 1);
        }
        return out;
    };
    struct SCase
    {
        float number;
        const char* icon;
    };
    const SCase cases[] = {
        {0, "10:ffffffff"}, {1, "11:80ff0000"},
        {2, "11:ffffffff"}, // state 2 has no look of its own and no colour
        {7, "11:ffffffff"}, // beyond the states: the highest one's look
        {-1, ""},           // a wrapped index has no candidates
    };
    for (const SCase& c : cases)
    {
        setNodeNumber(node(), c.number);
        EXPECT_EQ(drawn(), c.icon) << c.number;
    }
    // While held, the one pressed look serves every state.
    setNodeNumber(node(), 1);
    walkMouseButton(513, 0, pointIn(button));
    EXPECT_TRUE(button->isPressed());
    EXPECT_EQ(drawn(), "12:80ff0000");
    walkMouseButton(514, 0, pointIn(button));
    gCaptureTarget = nullptr;
}

// Frames whose corners are n pixels square: the corner sprites tell which frame was drawn.
void addCornerFrame(const std::string& name, int corner)
{
    auto picture = std::make_unique<CBitmap>();
    picture->create(4 * corner, 4 * corner, false, false);
    auto frame = std::make_shared<CBitmapFrame>();
    frame->setName(name);
    frame->setBitmap(std::move(picture));
    frame->setPartsFromOffset(corner, corner, corner, corner);
    gResourceTable.registerFrame(name, frame);
}

TEST_F(ButtonControlTest, FramesFallBackToLowerStatesAndColoursFollowTheirOrder)
{
    addCornerFrame("three", 3);
    addCornerFrame("five", 5);
    addCornerFrame("seven", 7);
    addIcon("dot", 8, 8);
    m_window = openSheet("<buttonfield name='b'><bounds>10,10,40,20</bounds><frame><name>seven</name></frame>"
                         "<color>ff00ff00</color>"
                         "<state><frame>three</frame><icon>dot</icon></state>"
                         "<state><color>ff0000ff</color></state><state><frame>five</frame></state>"
                         "<pressed><frame>three</frame><frameoffset>2,3,4,5</frameoffset></pressed>"
                         "<pressed><color>ffff0000</color></pressed></buttonfield>"
                         "<buttoncontrol name='plain'><bounds>60,10,40,20</bounds><frame><name>seven</name>"
                         "</frame></buttoncontrol>");
    CButtonControl* button = find<CButtonControl>(m_window, "b");
    ASSERT_TRUE(button);
    // The frame drawn (by its corner size) and the icon's colour.
    auto look = [&]
    {
        std::string frame = "none";
        std::string colour;
        for (const std::string& sprite : drawnSprites(button))
        {
            for (const char* corner : {"3x3@", "5x5@", "7x7@"})
                if (sprite.rfind(corner, 0) == 0)
                    frame = corner;
            if (sprite.rfind("8x8@", 0) == 0)
                colour = sprite.substr(sprite.rfind(' ') + 1);
        }
        return frame.substr(0, 3) + " " + colour;
    };
    struct SCase
    {
        float state;
        bool held;
        const char* look;
    };
    const SCase cases[] = {
        {0, false, "3x3 ff00ff00"}, // the control colour
        {1, false, "3x3 ff00ff00"}, // no frame of its own: state 0's; the control colour beats state 1's
        {2, false, "5x5 ff00ff00"}, {1, true, "3x3 ffff0000"}, // a pressed record's colour wins while held
        {0, true, "3x3 ff00ff00"},
    };
    for (const SCase& c : cases)
    {
        setNodeNumber(node(), c.state);
        if (c.held)
            walkMouseButton(513, 0, pointIn(button));
        EXPECT_EQ(look(), c.look) << c.state << (c.held ? " held" : "");
        if (c.held)
            walkMouseButton(514, 0, UiPoint{0, 0});
        gCaptureTarget = nullptr;
    }
    // The common frame is drawn only for a button whose looks have no frame.
    bool common = false;
    for (const std::string& sprite : drawnSprites(find<CButtonControl>(m_window, "plain")))
        common = common || sprite.rfind("7x7@", 0) == 0;
    EXPECT_TRUE(common);
    RECT extents;
    button->getFrameExtents(extents);
    EXPECT_EQ(rectText(extents), "2,3,4,5") << "the margins reach every look's frame";
}

TEST_F(ButtonControlTest, ReadOnlyButtonsAndRightButtons)
{
    m_window = openSheet("<buttonfield name='b'><bounds>10,10,40,20</bounds><readonly/><state/><state/>"
                         "</buttonfield>");
    CButtonControl* button = find<CButtonControl>(m_window, "b");
    ASSERT_TRUE(button);
    EXPECT_EQ(mouse(button, 516, 0, pointIn(button)), EMouseResult::NoHandler);
    EXPECT_EQ(mouse(button, 514, 0, pointIn(button)), EMouseResult::NotHandled);
    EXPECT_EQ(button->getState(), 0u);
    EXPECT_FALSE(button->isPressed());
    // Scripts may still set the state of a button that only its attribute makes read-only.
    ASSERT_EQ(lua(m_window, "b.setValue(1)"), "");
    EXPECT_EQ(button->getState(), 1u);
}

TEST_F(ButtonControlTest, ScriptFunctionsAndTheirErrors)
{
    CButtonControl* button = threeStates("<tooltip><text>common</text></tooltip>");
    ASSERT_TRUE(button);
    struct SCase
    {
        const char* call;
        const char* error; // "" when the call succeeds
    };
    const SCase cases[] = {
        {"b.setIcons()", "setIcons: Invalid parameter 1"},
        {"b.setIcons({})", "setIcons: Invalid parameter 1"},
        {"b.setText(nil)", "setText: Invalid parameter 1"},
        {"b.setColor()", "bad argument #1 to 'setColor' (string expected, got no value)"},
        {"b.setColor({})", "bad argument #1 to 'setColor' (string expected, got table)"},
        {"b.setStateIcons('1', 'x')", "setStateIcons: Invalid parameter 1"},
        {"b.setStateIcons(1)", "setStateIcons: Invalid parameter 2"},
        {"b.setStateText(true, 'x')", "setStateText: Invalid parameter 1"},
        {"b.setStateText(1, {})", "setStateText: Invalid parameter 2"},
        {"b.setStateTooltipText(nil, 'x')", "setStateTooltip: Invalid parameter 1"},
        {"b.setStateTooltipText(0)", "setStateTooltip: Invalid parameter 2"},
        {"b.setStateColor('0')", "setStateColor: Invalid parameter 1"},
        {"b.setValue('x')", "bad argument #1 to 'setValue' (number expected, got string)"},
        {"b.setColor(nil) b.setStateColor(9, 'ff0000') b.setTooltipText() b.getTooltipText()", ""},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(scriptError(m_window, c.call), c.error) << c.call;
    }

    // setIcons with one argument leaves one state and no pressed or hover looks.
    ASSERT_EQ(lua(m_window, "b.setIcons('a', 'b', 'c')"), "");
    EXPECT_EQ(button->looks(EButtonLook::kPressed).size(), 1u);
    ASSERT_EQ(lua(m_window, "b.setIcons('a')"), "");
    EXPECT_EQ(button->looks(EButtonLook::kNormal).size(), 1u);
    EXPECT_EQ(button->looks(EButtonLook::kNormal)[0].iconName, "a");
    EXPECT_TRUE(button->looks(EButtonLook::kPressed).empty());
    EXPECT_TRUE(button->looks(EButtonLook::kHover).empty());

    // setStateIcons for state 4 on a two-state button grows the normal states to five, the new ones empty.
    ASSERT_EQ(lua(m_window, "b.setStateIcons(1, 'one') b.setStateIcons(4, 'four', 'held')"), "");
    const std::vector<CButtonStateRecord>& normal = button->looks(EButtonLook::kNormal);
    ASSERT_EQ(normal.size(), 5u);
    EXPECT_EQ(normal[1].iconName, "one");
    EXPECT_EQ(normal[2].iconName, "");
    EXPECT_EQ(normal[4].iconName, "four");
    EXPECT_EQ(button->looks(EButtonLook::kPressed).size(), 5u);

    // setTooltipText leaves one state tooltip: state 0 shows it, the others the common tooltip.
    ASSERT_EQ(lua(m_window, "b.setTooltipText('first') b.setStateTooltipText(2, 'third') "
                            "t1, t2, t3 = b.getTooltipText()"),
              "");
    EXPECT_EQ(field(m_window, "t1") + "," + field(m_window, "t2") + "," + field(m_window, "t3"),
              "first,,third");
    std::string text;
    int anchor = 0;
    int align = 0;
    UiPoint offset;
    setNodeNumber(node(), 0);
    EXPECT_TRUE(button->getTooltip(text, anchor, offset, align));
    EXPECT_EQ(text, "first");
    setNodeNumber(node(), 1);
    EXPECT_FALSE(button->getTooltip(text, anchor, offset, align)) << "an empty state tooltip shows none";
    setNodeNumber(node(), 4);
    ASSERT_TRUE(button->getTooltip(text, anchor, offset, align));
    EXPECT_EQ(text, "common");

    // setStateColor with a state beyond the lists changes nothing.
    ASSERT_EQ(lua(m_window, "b.setStateColor(7, 'ff0000') b.setStateColor(1, 'ff00ff00')"), "");
    EXPECT_TRUE(normal[1].hasColor);
    EXPECT_EQ(normal[1].color, 0xff00ff00u);
}

TEST_F(ButtonControlTest, OlderDefinitionsLackTheStateFunctions)
{
    m_window = openSheet("<buttoncontrol name='b'><bounds>0,0,20,20</bounds></buttoncontrol>", false, 2008);
    ASSERT_EQ(lua(m_window, "has = tostring(b.setIcons ~= nil) .. tostring(b.setValue ~= nil) .. "
                            "tostring(b.getTooltipText ~= nil)"),
              "");
    EXPECT_EQ(field(m_window, "has"), "truefalsetrue");
}

// A state argument of -1 became 4294967295 and the lists were grown to that many records; a script
// setValue of such an index is refused as well, keeping the state.
TEST_F(ButtonControlTest, HugeStateIndexesAreRefusedAndLoggedOnce)
{
    CButtonControl* button = threeStates();
    ASSERT_TRUE(button);
    ASSERT_EQ(lua(m_window, "b.setValue(2)"), "");
    recordedSteps().clear();
    CLogCapture log;
    for (const char* call : {"b.setStateIcons(-1, 'x')", "b.setStateText(256, 'x')",
                             "b.setStateTooltipText(1e12, 'x')", "b.setValue(-1)", "b.setValue(300)"})
        EXPECT_EQ(lua(m_window, call), "") << call;
    EXPECT_EQ(button->looks(EButtonLook::kNormal).size(), 3u);
    EXPECT_EQ(button->stateTooltips().size(), 3u);
    EXPECT_EQ(button->getState(), 2u) << "the state is kept";
    EXPECT_EQ(steps(), "");
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("setStateIcons: State index out of range (-1)"));
    ASSERT_EQ(lua(m_window, "b.setStateIcons(255, 'last')"), "");
    EXPECT_EQ(button->looks(EButtonLook::kNormal).size(), 256u);
}

// The warning showed the index a number wraps to (-1 as 4294967295); it shows the number the script gave.
TEST_F(ButtonControlTest, StateIndexWarningShowsTheNumberAsGiven)
{
    struct SCase
    {
        const char* call;
        const char* logged;
    };
    const SCase cases[] = {
        {"b.setValue(-1)", "setValue: State index out of range (-1) for"},
        {"b.setValue(-2.5)", "setValue: State index out of range (-2.5) for"},
        {"b.setStateText(-0.5, 'x')", "setStateText: State index out of range (-0.5) for"},
        {"b.setStateTooltipText(1e12, 'x')",
         "setStateTooltipText: State index out of range (1000000000000) for"},
    };
    int index = 0;
    for (const SCase& c : cases)
    {
        // A button of its own for each case: each logs its first refusal only.
        m_window =
            openSheet("<buttoncontrol name='b'><bounds>0,0,20,20</bounds><state/><state/></buttoncontrol>",
                      true, 3003, "sheet" + std::to_string(++index));
        CLogCapture log;
        EXPECT_EQ(lua(m_window, c.call), "") << c.call;
        EXPECT_TRUE(log.contains(c.logged)) << c.call;
    }
}

TEST_F(ButtonControlTest, SetValueFromItsOwnChangeHandlerIsRefusedOnce)
{
    m_window = openSheet("<buttonfield name='b'><bounds>0,0,20,20</bounds><state/><state/><state/>"
                         "<script>function onValueChanged() record('changed ' .. getValue()) setValue(2) "
                         "end</script></buttonfield>");
    CLogCapture log;
    ASSERT_EQ(lua(m_window, "b.setValue(1)"), "");
    EXPECT_EQ(steps(), "changed 1");
    EXPECT_TRUE(log.contains("setValue: Recursive control event or call terminated (buttoncontrol:b)"));
    ASSERT_EQ(lua(m_window, "b.setValue(2)"), "") << "later calls are admitted again";
    EXPECT_EQ(find<CButtonControl>(m_window, "b")->getState(), 2u);
}

TEST_F(ButtonControlTest, ADeletedNodeLeavesAButtonThatDoesNothing)
{
    CButtonControl* button = threeStates();
    ASSERT_TRUE(button);
    node()->remove(ERemoveFlags::Force, kNotifyDefault);
    EXPECT_FALSE(button->hasValue());
    EXPECT_EQ(button->getState(), 0u);
    EXPECT_TRUE(button->isReadOnly(true));
    EXPECT_EQ(lua(m_window, "b.setValue(1) b.getValue()"), "");
    click(pointIn(button));
    EXPECT_EQ(steps(), "");
}
} // namespace
