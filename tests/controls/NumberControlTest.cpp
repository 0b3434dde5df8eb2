// The number control: typing with its time window, minus, point and reset keys; limits for every change
// but typing; the wheel, middle-button drags and clicks; number drags and drops; the display text; focus;
// the script functions with their error texts; and numbers that are no numbers.
#include "controls/ControlsTestSupport.h"
#include "support/DragDataMakerForTest.h"

#include "windows/DragDataSeam.h"

#include <cmath>

namespace
{
// Drives number controls with raw key, wheel and drag events and compares two things that may
// differ: the text shown and the number stored in the database node. The fixture opens a sheet
// with one control, types on a test clock moved by hand, and records each change the control's
// script is told of. Drag data comes from a replaceable maker, so the tests can hand in a drop or
// inspect a drag that the control started. Focus matters throughout: limits are applied to typed
// numbers when the focus goes, and delayed controls store nothing before that.
class CNumberDrag : public IDragDropData
{
public:
    std::string getType() const override { return m_type; }
    // Accepts just the type it holds and converts nothing, so a string drag cannot pass as a
    // number.
    bool selectType(const std::string& type) override { return m_type == type; }
    double getNumber() const override { return m_number; }
    void setType(const std::string& type) override { m_type = type; }
    void setNumber(double number) override { m_number = number; }
    void setDatabasePath(const std::string& path) override { m_path = path; }
    void setDescription(const std::string& text) override { m_description = text; }
    int pushScriptObject(lua_State*) override { return 0; }
    // Public, so that a test can fill in a drop and look into a drag made by the control.
    std::string m_type = "none";
    double m_number = 0;
    std::string m_path;
    std::string m_description;
};

class NumberControlTest : public CControlsFixture
{
protected:
    void SetUp() override
    {
        CControlsFixture::SetUp();
        addFont("defaultnumbercontrol");
        // From here on a drag started by the control carries a CNumberDrag, which the tests get
        // back with a dynamic_cast.
        useDragDataMakerForTest([]() -> std::unique_ptr<IDragDropData>
                                { return std::make_unique<CNumberDrag>(); });
    }
    void TearDown() override
    {
        // The cursor and the focus outlive a single test, so both are cleared before the base
        // class takes the rest down.
        mouseCursor().setDragData(nullptr);
        restoreDragDataMaker();
        clearKeyboardFocus();
        CControlsFixture::TearDown();
    }
    // Opens a sheet with one control named n and puts the options into its XML. It hides the base
    // class's field, which reads a script variable, so the tests call that one as
    // CWindowFixture::field.
    CNumberControl* field(const std::string& options)
    {
        m_window = openSheet("<numberfield name='n'><bounds>10,10,40,20</bounds>" + options +
                             "<script>function onValueChanged() record('changed ' .. getValue()) end</script>"
                             "</numberfield>");
        m_number = find<CNumberControl>(m_window, "n");
        return m_number;
    }
    // Reads the database node and not the control, so it shows what was really written. The node
    // must exist; do not call this after removing it.
    float stored() { return static_cast<CNumberValue*>(m_record->findChild("n")->getValue())->getValue(); }
    // Types the characters, each after the given pause in milliseconds.
    void type(const std::string& keys, uint64_t pause = 100)
    {
        for (char key : keys)
        {
            // The clock moves before the key is sent, so the first key also comes after the pause.
            testClock() += pause;
            // The cast keeps characters above 127 from turning into negative key codes.
            m_number->onKey(258, uint8_t(key), 0);
        }
    }
    CWindowInstance* m_window = nullptr;
    CNumberControl* m_number = nullptr;
};

TEST_F(NumberControlTest, TypingDigitsPointsAndMinus)
{
    struct SCase
    {
        const char* keys;
        uint64_t pause;
        const char* shown;
        float value;
    };
    // A minus may come before or after the digits, so "7-" gives -7. On its own it shows "-0" with
    // 0 stored, and the sign waits for the digits that follow. A comma counts as the point, and
    // "1.05" shows that a zero after the point is not lost while typing.
    const SCase cases[] = {
        {"12", 100, "12", 12},        {"1.", 100, "1.", 1},         {"1.5", 100, "1.5", 1.5f},
        {"1.05", 100, "1.05", 1.05f}, {"1,25", 100, "1.25", 1.25f}, {"-5", 100, "-5", -5},
        {"7-", 100, "-7", -7},        {"-", 100, "-0", 0},          {"-12", 100, "-12", -12},
        {"12\b", 100, "0", 0}, // Backspace resets to the default, it removes no digit
        {"123", 3000, "3", 3}, // each digit after 2.5 s starts a new number
    };
    for (const SCase& c : cases)
    {
        field("");
        ASSERT_TRUE(m_number);
        // Ten seconds is well past the typing window, so the first key starts a new number.
        testClock() += 10000;
        type(c.keys, c.pause);
        EXPECT_EQ(m_number->shownText(), c.shown) << c.keys;
        EXPECT_FLOAT_EQ(stored(), c.value) << c.keys;
        gWindowStack.closeAllWindows();
        // The node would otherwise keep its number, and the next case would not begin with a new
        // one.
        m_record->findChild("n")->remove(ERemoveFlags::Force, kNotifyDefault);
    }
}

TEST_F(NumberControlTest, LimitsClampEverythingButTyping)
{
    field("<min>0</min><max>10</max><default>4</default>");
    ASSERT_TRUE(m_number);
    EXPECT_FLOAT_EQ(stored(), 4) << "a new node takes the default";
    // Without the focus there would be none to lose below, and it is the loss that applies the
    // limits.
    m_number->setFocus();
    ASSERT_TRUE(m_number->hasFocus());
    type("25");
    EXPECT_FLOAT_EQ(stored(), 25) << "typed numbers are stored as typed";
    clearKeyboardFocus();
    EXPECT_FLOAT_EQ(stored(), 10) << "and clamped when the focus goes";

    // Clears the changes recorded so far, so that the empty list below speaks for the wheel alone.
    recordedSteps().clear();
    // The event counts as handled even though the number is already at its maximum and stays
    // there.
    EXPECT_EQ(m_number->onWheel(522, 0, 1, pointIn(m_number)), EMouseResult::Handled);
    EXPECT_FLOAT_EQ(stored(), 10);
    EXPECT_EQ(steps(), "") << "the wheel at the maximum changes nothing";
    // Three notches down take three off, 10 to 7.
    m_number->onWheel(522, 0, -3, pointIn(m_number));
    EXPECT_FLOAT_EQ(stored(), 7);
    EXPECT_EQ(mouse(m_number, 520, 0, pointIn(m_number)), EMouseResult::Handled);
    EXPECT_FLOAT_EQ(stored(), 4) << "a middle click resets to the default";

    ASSERT_EQ(lua(m_window, "n.setValue(99)"), "");
    EXPECT_FLOAT_EQ(stored(), 10);
    // A nil limit removes the maximum, so 99 is now stored whole, and a minimum of 50 leaves it
    // alone.
    ASSERT_EQ(lua(m_window, "n.setMaxValue(nil) n.setValue(99) max = tostring(n.getMaxValue()) "
                            "n.setMinValue(50) min = tostring(n.getMinValue())"),
              "");
    EXPECT_EQ(CWindowFixture::field(m_window, "max"), "nil");
    EXPECT_EQ(CWindowFixture::field(m_window, "min"), "50");
    EXPECT_FLOAT_EQ(stored(), 99);
    // Setting the limit is enough to move the number; no setValue follows.
    ASSERT_EQ(lua(m_window, "n.setMaxValue(60)"), "");
    EXPECT_FLOAT_EQ(stored(), 60) << "a number outside new limits moves inside";
}

TEST_F(NumberControlTest, MiddleDragsDropsAndDragsOut)
{
    field("<description><text>Strength</text></description>");
    ASSERT_TRUE(m_number);
    const UiPoint press = pointIn(m_number);
    struct SCase
    {
        int up;
        float value;
    };
    // One step is 20 pixels and part of a step is dropped: 39 up gives 1, 40 gives 2, and 20 down
    // gives -1. Screen y grows downwards, so moving up subtracts from it.
    for (const SCase& c : {SCase{39, 1}, SCase{40, 2}, SCase{-20, -1}})
    {
        // A null value resets to the default, 0 here, so each case counts from the same start.
        m_number->scriptSetValue(nullptr);
        EXPECT_EQ(m_number->onDragStart(kMouseCodeDragStart, 0x10, press, press), EMouseResult::Handled);
        m_number->onDrag(512, 0x10, press, UiPoint{press.x, press.y - c.up});
        // The release reports the place of the press again, yet the number reached by the drag
        // stays.
        m_number->onDrag(520, 0, press, press);
        EXPECT_FLOAT_EQ(stored(), c.value) << c.up;
    }

    CNumberDrag drop;
    drop.m_type = "number";
    drop.m_number = 6;
    EXPECT_EQ(m_number->onDrop(514, 0, press, &drop), EMouseResult::Handled);
    EXPECT_FLOAT_EQ(stored(), 6);
    EXPECT_EQ(m_number->onDrop(514, 0x08, press, &drop), EMouseResult::Handled);
    EXPECT_FLOAT_EQ(stored(), -6) << "Control negates the dropped number";
    drop.m_type = "string";
    // The type is checked before the number is used: the drop still holds 6 but is refused.
    EXPECT_EQ(m_number->onDrop(514, 0, press, &drop), EMouseResult::NotHandled);

    // The button state decides what a drag does: 0x10 above changed the number, 0x01 carries it
    // away as drag data.
    EXPECT_EQ(m_number->onDragStart(kMouseCodeDragStart, 0x01, press, press), EMouseResult::Handled);
    auto* out = dynamic_cast<CNumberDrag*>(mouseCursor().getDragData());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->m_type, "number");
    EXPECT_EQ(out->m_number, -6);
    EXPECT_EQ(out->m_path, "sheet.one.n");
    EXPECT_EQ(out->m_description, "Strength");
    // Emptied so that the data read next can only come from the second drag.
    mouseCursor().setDragData(nullptr);

    // A description field naming no node gives no description.
    ASSERT_EQ(lua(m_window, "n.setDescriptionField('missing')"), "");
    m_number->onDragStart(kMouseCodeDragStart, 0x01, press, press);
    out = dynamic_cast<CNumberDrag*>(mouseCursor().getDragData());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->m_description, "");
}

// Typed, dropped and scripted numbers that are NaN or infinite reached the node as they were.
TEST_F(NumberControlTest, NoNumbersAndInfinitiesNeverReachTheNode)
{
    field("");
    ASSERT_TRUE(m_number);
    // A known number other than the default, so that an ignored NaN can be told from a reset to 0.
    ASSERT_EQ(lua(m_window, "n.setValue(3)"), "");
    CNumberDrag drop;
    drop.m_type = "number";
    drop.m_number = std::nan("");
    // NaN cannot be clamped to any limit, so the drop leaves the stored 3 alone.
    m_number->onDrop(514, 0, pointIn(m_number), &drop);
    EXPECT_FLOAT_EQ(stored(), 3);
    ASSERT_EQ(lua(m_window, "n.setValue(0/0)"), "");
    EXPECT_FLOAT_EQ(stored(), 3);
    // Infinity has a direction, so it becomes the largest finite float of its sign and is not
    // ignored.
    ASSERT_EQ(lua(m_window, "n.setValue(1/0)"), "");
    EXPECT_FLOAT_EQ(stored(), FLT_MAX);
    // Finite as a double but far beyond a float, so a check for infinity before the conversion
    // would not catch it.
    ASSERT_EQ(lua(m_window, "n.setValue(-1e300)"), "");
    EXPECT_FLOAT_EQ(stored(), -FLT_MAX);
    // A NaN limit raises an error, unlike a NaN value, which is passed over silently.
    EXPECT_EQ(scriptError(m_window, "n.setMinValue(0/0)"), "setMinValue: Invalid parameter");
    // Forty typed nines overflow a float: the node holds the largest finite number.
    m_number->setFocus();
    // Forty nines are about 1e40, while a float ends near 3.4e38.
    type(std::string(40, '9'));
    EXPECT_TRUE(std::isfinite(stored()));
    EXPECT_FLOAT_EQ(stored(), FLT_MAX);
}

TEST_F(NumberControlTest, DisplayOptionsAndDelayedUpdates)
{
    field("<hideonvalue>0</hideonvalue><displaysign/><delaykeyupdate/>");
    ASSERT_TRUE(m_number);
    // A new node without a default holds 0, the value to hide.
    EXPECT_EQ(m_number->shownText(), "") << "hidden while it equals the hide value";
    ASSERT_EQ(lua(m_window, "n.setValue(2.5)"), "");
    EXPECT_EQ(m_number->shownText(), "+2.5");
    m_number->setFocus();
    EXPECT_TRUE(m_number->isEditing());
    // Drops the change made by setValue, so that only the typed number is counted.
    recordedSteps().clear();
    type("42");
    EXPECT_FLOAT_EQ(stored(), 2.5f) << "written only when the focus goes";
    // The text follows the keys at once while the node still holds 2.5.
    EXPECT_EQ(m_number->shownText(), "+42");
    clearKeyboardFocus();
    EXPECT_FLOAT_EQ(stored(), 42);
    // One change for two keys; without the delay the script would have been told of the first
    // digit too.
    EXPECT_EQ(steps(), "changed 42");
}

TEST_F(NumberControlTest, NoKeyEditAndReadOnlyControls)
{
    field("<nokeyedit/><noreset/>");
    ASSERT_TRUE(m_number);
    // The control refuses the focus both when asked directly and when clicked.
    m_number->setFocus();
    EXPECT_FALSE(m_number->hasFocus());
    EXPECT_EQ(mouse(m_number, 514, 0, pointIn(m_number)), EMouseResult::NotHandled);
    EXPECT_FALSE(m_number->hasFocus());
    // Blocking the keys does not make the number read-only, so two notches still add 2.
    m_number->onWheel(522, 0, 2, pointIn(m_number));
    EXPECT_FLOAT_EQ(stored(), 2) << "the wheel still works";
    EXPECT_EQ(mouse(m_number, 520, 0, pointIn(m_number)), EMouseResult::NotHandled);
    EXPECT_FLOAT_EQ(stored(), 2) << "no reset";

    ASSERT_EQ(lua(m_window, "n.setReadOnly(true)"), "");
    // Read-only does stop the wheel, and the event is reported as not handled.
    EXPECT_EQ(m_number->onWheel(522, 0, 2, pointIn(m_number)), EMouseResult::NotHandled);
    EXPECT_FALSE(m_number->canTakeFocus());
    ASSERT_EQ(lua(m_window, "n.setValue(5)"), "") << "scripts ignore the read-only attribute";
    EXPECT_FLOAT_EQ(stored(), 5);
}

// Regression: Tab or Enter in a field followed by a field typed into by no key gave that field the focus,
// which it refused: the focus stayed, nothing was clamped, and the next digit went on the number typed
// (99, Enter, 4 stored 994 past the maximum of 10). Tab and Enter move the focus to the next field that
// takes it, clamping the value left; with no such field the field keeps the focus, clamps and starts anew.
TEST_F(NumberControlTest, TabAndEnterMoveOnAndClampTheValueLeft)
{
    // The sheet holds just n and n2, so when n2 cannot take the focus there is no other field to
    // go to.
    struct SCase
    {
        const char* name;
        const char* second; // the options of the field after n
        bool delayed;       // n writes its value when the focus goes
        uint32_t key;       // Tab (a character) or Enter (a key press)
        bool moves;         // the focus goes to n2
    };
    const SCase cases[] = {
        {"Tab to an ordinary field", "", false, 9, true},
        {"Enter to an ordinary field", "", false, 13, true},
        {"Tab past a field without key edits", "<nokeyedit/>", false, 9, false},
        {"Enter past a field without key edits", "<nokeyedit/>", false, 13, false},
        {"Tab past a read-only field", "<readonly/>", false, 9, false},
        {"Enter past a field without key edits, delayed", "<nokeyedit/>", true, 13, false},
        {"Tab to an ordinary field, delayed", "", true, 9, true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Only n has the maximum, and the second field's options alone decide whether the focus
        // can move.
        m_window = openSheet(std::string("<numberfield name='n'><bounds>10,10,40,20</bounds><max>10</max>") +
                             (c.delayed ? "<delaykeyupdate/>" : "") +
                             "</numberfield><numberfield name='n2'><bounds>10,40,40,20</bounds>" + c.second +
                             "</numberfield>");
        m_number = find<CNumberControl>(m_window, "n");
        CNumberControl* second = find<CNumberControl>(m_window, "n2");
        ASSERT_TRUE(m_number && second);
        testClock() += 10000;
        m_number->setFocus();
        ASSERT_TRUE(m_number->hasFocus());
        type("99");
        // Tab arrives as a character and Enter as a key press, so the two go through different
        // messages.
        if (c.key == 9)
            m_number->onKey(258, 9, 0);
        else
            m_number->onKey(256, 13, 0);
        // Holds for the delayed cases too, where 99 was never stored and the first number written
        // is already clamped.
        EXPECT_FLOAT_EQ(stored(), 10) << "clamped on leaving";
        EXPECT_EQ(second->hasFocus(), c.moves);
        EXPECT_EQ(m_number->hasFocus(), !c.moves);
        if (!c.moves)
        {
            // This key comes 100 ms after the last one, well inside the typing window, so it was
            // Tab or Enter that ended the old number and not the pause.
            type("4");
            EXPECT_EQ(m_number->shownText(), "4") << "a new number";
            clearKeyboardFocus();
            EXPECT_FLOAT_EQ(stored(), 4);
        }
        clearKeyboardFocus();
        gWindowStack.closeAllWindows();
        // Both nodes are removed so that the next case does not open on stored numbers. A node may
        // be absent, hence the check.
        for (const char* name : {"n", "n2"})
        {
            if (CDataBaseNode* node = m_record->findChild(name))
                node->remove(ERemoveFlags::Force, kNotifyDefault);
        }
    }
}

TEST_F(NumberControlTest, ScriptFunctionsAndTheirErrors)
{
    field("");
    ASSERT_TRUE(m_number);
    struct SCase
    {
        const char* call;
        const char* error; // "" when the call succeeds
    };
    // The cases run in order on one control: v is the number after an explicit nil, and w, taken
    // after 7 was set and the argument left out, must equal it. The limits refuse even the string
    // '1', which Lua itself could convert.
    const SCase cases[] = {
        {"n.setValue('x')", "bad argument #1 to 'setValue' (number expected, got string)"},
        {"n.setMinValue()", "setMinValue: Invalid parameter"},
        {"n.setMinValue('1')", "setMinValue: Invalid parameter"},
        {"n.setMaxValue({})", "setMaxValue: Invalid parameter"},
        {"n.setDescriptionText()", "setDescriptionText: Invalid parameter"},
        {"n.setDescriptionField(true)", "setDescriptionField: Invalid parameter"},
        {"n.setFont({})", "bad argument #1 to 'setFont' (string expected, got table)"},
        {"n.setFont('big') f = n.getFont() n.setColor('ff0000') n.setColor(nil) n.setFocus(false)", ""},
        {"n.setValue(nil) v = n.getValue() h = tostring(n.hasFocus())", ""},
        // Left out reads as nil: the default, not an argument error.
        {"n.setValue(7) n.setValue() w = n.getValue()", ""},
    };
    for (const SCase& c : cases)
    {
        // A call that succeeds gives an empty string, so both kinds of case share this one
        // comparison.
        EXPECT_EQ(scriptError(m_window, c.call), c.error) << c.call;
    }
    EXPECT_EQ(CWindowFixture::field(m_window, "f"), "big");
    EXPECT_EQ(CWindowFixture::field(m_window, "h"), "false");
    EXPECT_EQ(CWindowFixture::field(m_window, "w"), CWindowFixture::field(m_window, "v"));

    // A deleted node leaves a control that ignores keys and scripts.
    m_record->findChild("n")->remove(ERemoveFlags::Force, kNotifyDefault);
    // The control is still in its window without a node, so the key must be answered with 0 and
    // not reach for the value.
    EXPECT_EQ(m_number->onKey(258, '5', 0), 0);
    // The set must raise no error, and the 0 read back shows that 3 was kept nowhere.
    EXPECT_EQ(lua(m_window, "n.setValue(3) v = n.getValue()"), "");
    EXPECT_EQ(CWindowFixture::field(m_window, "v"), "0");
}
} // namespace
