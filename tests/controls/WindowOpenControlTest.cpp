// The link control: its script functions in the real sandbox with their error texts, following a link
// (refusing links to unknown classes and paths past the limits, making missing records), the definition's
// link, flags and description, clicks, drags and drops, and the icons it draws.
#include "controls/WindowOpenControl.h"
#include "controls/ControlInput.h"
#include "controls/ControlsTestSupport.h"
#include "controls/StringControl.h"
#include "database/WindowReferenceValue.h"
#include "support/DragDataMakerForTest.h"
#include "support/TestSupport.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"

using namespace controlinput;

namespace
{
// Drag data that keeps what a link puts into it.
class CLinkDragData : public IDragDropData
{
public:
    // Answers "none" until setType or a test writes m_type, so data that a link has not labelled
    // never looks like a shortcut.
    std::string getType() const override { return m_type; }
    void setType(const std::string& type) override { m_type = type; }
    // Marks the shortcut as present even when both strings are empty, so "never set" and "set to
    // an empty link" stay different answers in getShortcut.
    void setShortcut(const std::string& className, const std::string& recordPath) override
    {
        m_class = className;
        m_record = recordPath;
        m_hasShortcut = true;
    }
    // Overwrites both outputs even when it returns false. A caller has to go by the result, not by
    // whether the strings are empty.
    bool getShortcut(std::string& className, std::string& recordPath) const override
    {
        className = m_class;
        recordPath = m_record;
        return m_hasShortcut;
    }
    // Keeps the bare pointer without taking ownership; the drag test compares it with the bitmap
    // that addIcon returned.
    void setIcon(CBitmap* icon) override { m_icon = icon; }
    void setDescription(const std::string& text) override { m_description = text; }
    // The return value is the number of Lua values pushed, so the single nil and the 1 have to
    // stay in step.
    int pushScriptObject(lua_State* L) override
    {
        lua_pushnil(L);
        return 1;
    }
    // The factory that SetUp hands to useDragDataMakerForTest. Because of it the drag data a link
    // makes can be cast back to CLinkDragData and its fields read directly.
    static std::unique_ptr<IDragDropData> make() { return std::make_unique<CLinkDragData>(); }
    // A dragged shortcut, as another link or a list entry would carry it.
    static std::unique_ptr<CLinkDragData> shortcut(const std::string& className, const std::string& record)
    {
        // A drop is taken only when the type says "shortcut" and a shortcut was really set, so
        // both are filled here. The click and drop test builds data lacking one or the other by
        // hand.
        auto data = std::make_unique<CLinkDragData>();
        data->m_type = "shortcut";
        data->setShortcut(className, record);
        return data;
    }

    std::string m_type = "none";
    std::string m_class;
    std::string m_record;
    // Stays false for data that merely claims the type "shortcut", which is how a test makes a
    // shortcut without a link.
    bool m_hasShortcut = false;
    CBitmap* m_icon = nullptr;
    std::string m_description;
};

// Fixture for one link control at a time. SetUp provides two window classes, one with a data
// source and one without, and a record for each. sheetWith opens the sheet under test, and eval
// then runs script expressions in that same sheet, so a test can check a link from Lua and from
// C++ side by side.
class WindowOpenControlTest : public CControlsFixture
{
protected:
    void SetUp() override
    {
        CControlsFixture::SetUp();
        // All three tags create the same control class. The tag still matters: the tests show a
        // windowreferencefield keeping its link in a child node of the record, named after the
        // control.
        for (const char* tag : {"windowopencontrol", "windowreferencecontrol", "windowreferencefield"})
            setControlCreator(tag, &CWindowOpenControl::create);
        setControlCreator("stringcontrol", &CStringControl::create);
        // Has to be in place before a test starts a drag; TearDown puts the usual maker back.
        useDragDataMakerForTest(&CLinkDragData::make);
        addFont("defaultstringcontrol");
        // "note" has no data source, so its links name records by full path. "spell" below has
        // one, which turns ".fireball" into "spells.fireball".
        defineClass("<windowclass name='note'><placement><size width='100' height='80'/></placement>"
                    "<sheetdata/></windowclass>");
        defineClass("<windowclass name='spell'><datasource name='spells'/><placement><size width='100' "
                    "height='80'/></placement><sheetdata/></windowclass>");
        // These two records exist from the start, so opening them makes nothing. Tests that need
        // an absent record use names ending in "missing".
        gCampaignRoot->findOrCreateNode("notes.n1", false, 0, nullptr, kNotifyDefault);
        gCampaignRoot->findOrCreateNode("spells.fireball", false, 0, nullptr, kNotifyDefault);
    }
    void TearDown() override
    {
        // The cursor is reached through a global accessor, so data left by a drag is dropped here,
        // before the maker and the base fixture are taken down; otherwise the next test could see
        // it.
        mouseCursor().clearDragData();
        restoreDragDataMaker();
        CControlsFixture::TearDown();
    }

    // A sheet on sheet.one holding the link definition's body under the tag; the link is named "link".
    CWindowOpenControl* sheetWith(const std::string& tag, const std::string& body, bool bound = true)
    {
        // Each call replaces m_window, so eval and lua calls on m_window work on the latest sheet.
        // The link is 20 by 20 units, which is why tests use an offset of 200 to get off it. The
        // "title" control beside it serves the description test.
        m_window =
            openSheet("<" + tag + " name='link'><bounds>10,10,20,20</bounds>" + body + "</" + tag + ">" +
                          "<stringcontrol name='title'><bounds>40,10,80,20</bounds></stringcontrol>",
                      bound);
        return find<CWindowOpenControl>(m_window, "link");
    }
    // The expression's results joined by ",", or the error without its position.
    std::string eval(const std::string& expression)
    {
        // select('#', ...) counts the results including nils, which a plain table length would not
        // do reliably. A call that returns nothing therefore gives "", while one that returns a
        // single nil gives "nil": link.setValue('note') yields "" and link.activate() on an empty
        // link yields "nil". The text travels back through the script global "got", read from the
        // same window.
        const std::string error = scriptError(
            m_window, "local r = (function(...) return {n = select('#', ...), ...} end)(" + expression +
                          ") local t = {} for i = 1, r.n do t[i] = tostring(r[i]) end "
                          "got = table.concat(t, ',')");
        return error.empty() ? field(m_window, "got") : "error: " + error;
    }
    static size_t openCount(const std::string& className)
    {
        // Counts windows by class alone, whatever record they show, so a second window on the same
        // record would raise the count.
        std::vector<CWindowInstance*> windows;
        gWindowStack.collectWindows(className, windows);
        return windows.size();
    }

    // The sheet opened last. Closing all windows closes it too, so a test has to call sheetWith
    // again before it uses eval.
    CWindowInstance* m_window = nullptr;
};

TEST_F(WindowOpenControlTest, ScriptFunctionsInTheSandbox)
{
    // Only "n2" gets a bitmap. "p2" stays unknown on purpose, to show that setIcons keeps the
    // names it is given.
    addIcon("n2", 8, 8);
    CWindowOpenControl* link = sheetWith("windowreferencecontrol", "");
    ASSERT_TRUE(link);
    // The rows run in order on one link, and each getter row checks what the setter rows before it
    // left behind. Moving or removing a row changes what later rows should expect.
    const struct
    {
        const char* expression;
        const char* expected;
    } cases[] = {
        // An own value without a record stands for the window's own record.
        {"link.isEmpty()", "true"},
        {"link.getValue()", ",sheet.one"},
        {"link.getTargetDatabaseNode().getPath()", "sheet.one"},
        {"link.setValue('note', 'notes.n1')", ""},
        {"link.getValue()", "note,notes.n1"},
        {"link.isEmpty()", "false"},
        {"link.getTargetDatabaseNode().getPath()", "notes.n1"},
        {"link.setValue('note')", ""},
        {"link.getValue()", "note,sheet.one"},
        {"link.setValue('note', 'notes.missing')", ""},
        {"link.getTargetDatabaseNode()", "nil"},
        // A record counted from "." lies below the class's data source; a full path does not.
        {"link.setValue('spell', '.fireball')", ""},
        {"link.getTargetDatabaseNode().getPath()", "spells.fireball"},
        {"link.setValue('spell', 'fireball')", ""},
        {"link.getTargetDatabaseNode()", "nil"},
        {"link.setValue(5, 6)", ""},
        {"link.getValue()", "5,6"},
        {"link.setValue(nil, 'x')", ""},
        {"link.getValue()", ",sheet.one"},
        {"link.setValue('a', 'b')", ""},
        {"link.setValue()", ""},
        {"link.getValue()", ",sheet.one"},
        {"link.setValue({})", "error: bad argument #1 to 'setValue' (string expected, got table)"},
        {"link.setValue('a', true)", "error: bad argument #2 to 'setValue' (string expected, got boolean)"},
        {"link.getValue()", ",sheet.one"},
        {"link.setIcons('n2')", "error: setIcons: Invalid parameter(s)"},
        {"link.setIcons('n2', {})", "error: setIcons: Invalid parameter(s)"},
        {"link.setIcons('n2', 'p2')", ""},
        {"link.activate()", "nil"},
    };
    // Some rows show more than their own result. After setValue('a', true) fails on its second
    // argument, getValue still gives ",sheet.one", so the class 'a' was not half applied.
    // setValue(nil, 'x') drops the record along with the class. Asking for the target of
    // 'notes.missing' gives nil and does not make the record.
    for (const auto& c : cases)
        EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
    EXPECT_EQ(link->getIconName(CWindowOpenControl::kIconNormal), "n2");
    EXPECT_EQ(link->getIconName(CWindowOpenControl::kIconPressed), "p2");

    // An empty result means that the call neither failed nor returned a value.
    ASSERT_EQ(eval("link.setValue('note', 'notes.n1')"), "");
    EXPECT_EQ(eval("link.activate().getClass()"), "note");
    EXPECT_EQ(openCount("note"), 1u);
    // This activates the link a second time, so the count that follows is 1 only if the window
    // already open was reused.
    EXPECT_EQ(eval("link.activate().getDatabaseNode().getPath()"), "notes.n1");
    EXPECT_EQ(openCount("note"), 1u) << "the open window is raised, not opened twice";
}

// Links come from peers and from stored values: nothing opens, and no record is made, for an unknown
// class, a path beyond the node path limits or a record in a module that is not loaded.
TEST_F(WindowOpenControlTest, LinksThatOpenNothing)
{
    CWindowOpenControl* link = sheetWith("windowreferencecontrol", "");
    ASSERT_TRUE(link);
    // Builds 120 times "a." and a final "b", a path 121 names deep. The case before it in the
    // table is a single overlong name instead, so depth and length are both tried.
    std::string deep;
    for (int i = 0; i < 120; ++i)
        deep += "a.";
    deep += "b";
    const struct
    {
        std::string className;
        std::string record;
        // Null where the test expects no particular message; such a row still has to open nothing.
        const char* logged;
    } cases[] = {
        {"ghost", "notes.n1", "windowreference: Unknown window class (ghost)"},
        {"note", "notes.n1@Bestiary", nullptr},
        {"note", std::string(kMaxNodePathLength + 1, 'x'), "windowreference: Record path refused (note : "},
        {"note", deep, "windowreference: Record path refused (note : "},
        {"url", "file:///etc/passwd", nullptr},
    };
    for (const auto& c : cases)
    {
        // Both captures are made anew for each row, so a message or an opened target from one row
        // cannot satisfy or fail the next.
        CLogCapture log;
        COpenCapture opened;
        link->setAndNotify(c.className, c.record);
        EXPECT_EQ(link->activate(), nullptr) << c.className;
        EXPECT_TRUE(opened.targets().empty()) << c.record;
        if (c.logged)
        {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
    }
    // The one window left is the sheet holding the link.
    EXPECT_EQ(gWindowStack.windows().size(), 1u);
    EXPECT_EQ(gCampaignRoot->findNodeByPath("notes.n1@Bestiary", false), nullptr);

    // The counterpart to the refused file address: the same class "url" with an https address is
    // passed on to be opened. activate still returns null, because no window of the program
    // results.
    COpenCapture opened;
    link->setAndNotify("url", "https://example.org/rules");
    EXPECT_EQ(link->activate(), nullptr);
    EXPECT_EQ(opened.targets(), std::vector<std::string>{"https://example.org/rules"});
}

// A link to a record that does not exist makes the record, below the class's data source when it has
// one, and opens its window, as Interface.toggleWindow does for the same path.
TEST_F(WindowOpenControlTest, ALinkToAMissingRecordMakesItAndOpensIt)
{
    CWindowOpenControl* link = sheetWith("windowreferencecontrol", "");
    ASSERT_TRUE(link);
    const struct
    {
        const char* className;
        const char* record;
        const char* made;
    } cases[] = {
        {"note", "notes.missing", "notes.missing"},
        {"spell", ".missing", "spells.missing"},
    };
    // The first row uses a full path. The second counts from the class's data source: "spell" with
    // ".missing" has to become "spells.missing".
    for (const auto& c : cases)
    {
        CLogCapture log;
        link->setAndNotify(c.className, c.record);
        click(pointIn(link));
        // Looks the record up by its full path, so a record made in the wrong place, such as one
        // literally under ".missing", fails here before the window is looked for.
        CDataBaseNode* made = gCampaignRoot->findNodeByPath(c.made, false);
        ASSERT_NE(made, nullptr) << c.made;
        EXPECT_NE(gWindowStack.findWindowByNode(c.className, made), nullptr) << c.record;
        // Checks the common prefix of the link's messages, so any complaint about the link fails
        // the row, not just a certain one.
        EXPECT_FALSE(log.contains("windowreference:")) << c.record;
    }
}

TEST_F(WindowOpenControlTest, DefinitionsLinkFlagsAndReadOnlyAnswers)
{
    // A windowopencontrol with only a class opens that class on the window's own record.
    defineClass("<windowclass name='sheet2'><placement><size width='100' height='80'/></placement>"
                "<sheetdata/></windowclass>");
    CWindowOpenControl* open = sheetWith("windowopencontrol", "<class>sheet2</class>");
    ASSERT_TRUE(open);
    click(pointIn(open));
    CWindowInstance* opened = gWindowStack.findWindow("sheet2", "sheet.one");
    ASSERT_TRUE(opened);
    // Compares the node itself, not only its path: the opened window shares the sheet's record.
    EXPECT_EQ(opened->getBoundNode(), m_record);
    // Closes the sheet as well, so the control pointer from above must not be used after this.
    gWindowStack.closeAllWindows();

    // A field whose node holds a link keeps it; the definition's link is for a new node only.
    CDataBaseNode* stored = m_record->createChild("link", kValueWindowReference, kNotifyDefault);
    // The node is filled before the sheet opens and bears the control's name, "link". That is how
    // the field finds an existing value and leaves the definition's class and record aside.
    static_cast<CWindowReferenceValue*>(stored->getValue())->setValue("note", "notes.n1", true);
    CWindowOpenControl* field =
        sheetWith("windowreferencefield", "<class>spell</class><recordname name='fireball'/>");
    ASSERT_TRUE(field);
    // The same value object, not an equal copy: the field works directly on what the node stores.
    EXPECT_EQ(field->getValue(), stored->getValue());
    EXPECT_EQ(field->getValue()->getClassName(), "note");
    EXPECT_FALSE(field->isReadOnly(false)) << "the recordname of a definition that did not apply";
    gWindowStack.closeAllWindows();
    // Removed only after the windows are closed, so no open field still uses the value. The next
    // sheet then finds no "link" child and has to make a new one.
    stored->remove(ERemoveFlags::Force, kNotifyDefault);

    // On a new node the definition's record makes the link read-only for drops and middle clicks, while
    // script setValue still changes it.
    field =
        sheetWith("windowreferencefield", "<class>spell</class><recordname name='fireball'/><allowdrop/>");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->getValue()->getClassName(), "spell");
    EXPECT_EQ(field->getValue()->getRecordName(), "fireball");
    // The definition's link ends up in the database: opening the sheet made the child node.
    EXPECT_TRUE(m_record->findChild("link"));
    // The argument tells who asks: false stands for user actions such as drops, true for script.
    // The setValue call at the end shows the second answer in practice.
    EXPECT_TRUE(field->isReadOnly(false));
    EXPECT_FALSE(field->isReadOnly(true));
    // The drop would be valid for a writable field, as the definition has allowdrop; it is refused
    // purely because the link is read-only.
    auto dropped = CLinkDragData::shortcut("note", "notes.n1");
    EXPECT_EQ(field->onDrop(kMouseCodeDragStart, 0, pointIn(field), dropped.get()), EMouseResult::NotHandled);
    // A middle click clears a writable link, so the class still being "spell" afterwards shows
    // that the click was ignored.
    click(pointIn(field), kMButtonDown, kMButtonUp);
    EXPECT_EQ(field->getValue()->getClassName(), "spell");
    ASSERT_EQ(eval("link.setValue('note', 'notes.n1')"), "");
    EXPECT_EQ(field->getValue()->getClassName(), "note");
}

TEST_F(WindowOpenControlTest, ClicksDropsAndMiddleClicks)
{
    // One definition body, with what it permits: whether a dropped shortcut is taken and whether a
    // middle click empties the link.
    struct SCase
    {
        const char* body;
        bool dropTaken;
        bool middleClears;
    };
    const SCase cases[] = {
        {"", false, true},
        {"<allowdrop/>", true, true},
        {"<allowdrop/><noreset/>", true, false},
    };
    for (const SCase& c : cases)
    {
        CWindowOpenControl* link = sheetWith("windowreferencefield", c.body);
        ASSERT_TRUE(link) << c.body;
        // The handler writes down the class and the record with a space between them, so the steps
        // show the value at the time of the change as well as the number of changes.
        ASSERT_EQ(lua(m_window, "link.onValueChanged = function() record('changed ' .. "
                                "table.concat({link.getValue()}, ' ')) end"),
                  "");
        recordedSteps().clear();
        auto data = CLinkDragData::shortcut("note", "notes.n1");
        const EMouseResult dropped = link->onDrop(kMouseCodeDragStart, 0, pointIn(link), data.get());
        EXPECT_EQ(dropped, c.dropTaken ? EMouseResult::Handled : EMouseResult::NotHandled) << c.body;
        // Where drops are not allowed the link is set directly. Every row then goes on with the
        // same link and the same single "changed" step, and the click checks below apply to all of
        // them.
        if (!c.dropTaken)
            link->setAndNotify("note", "notes.n1");
        EXPECT_EQ(steps(), "changed note notes.n1") << c.body;
        // Not a shortcut, or a shortcut without its link: refused.
        CLinkDragData text;
        text.m_type = "string";
        EXPECT_EQ(link->onDrop(kMouseCodeDragStart, 0, pointIn(link), &text), EMouseResult::NotHandled);
        // Has the right type but never received a shortcut, so getShortcut returns false. The type
        // alone must not be enough.
        CLinkDragData hollow;
        hollow.m_type = "shortcut";
        EXPECT_EQ(link->onDrop(kMouseCodeDragStart, 0, pointIn(link), &hollow), EMouseResult::NotHandled);

        // A press released off the link, closer than the drag distance, opens nothing (the link holds the
        // mouse from the press and took any release for its own).
        walkMouseButton(kLButtonDown, 0, pointIn(link));
        // The point is 200 units along a control 20 wide. The release is sent to the link itself,
        // so the control has to notice that the point lies outside it.
        mouse(link, kLButtonUp, 0, pointIn(link, 200, 2));
        EXPECT_FALSE(gWindowStack.findWindow("note", "notes.n1")) << c.body;
        click(pointIn(link));
        EXPECT_TRUE(gWindowStack.findWindow("note", "notes.n1")) << c.body;
        EXPECT_EQ(mouse(link, kRButtonUp, 0, pointIn(link)), EMouseResult::NoHandler);
        EXPECT_EQ(mouse(link, 524, 0, pointIn(link)), EMouseResult::NotHandled);

        recordedSteps().clear();
        click(pointIn(link), kMButtonDown, kMButtonUp);
        EXPECT_EQ(link->isEmpty(), c.middleClears) << c.body;
        // The two spaces are intended: "changed " is followed by an empty class, the separator and
        // an empty record. A cleared field reports an empty record, not the window's own one as
        // the control in the script test does. With noreset the handler must not run at all.
        EXPECT_EQ(steps(), c.middleClears ? "changed  " : "") << c.body;
        gWindowStack.closeAllWindows();
        // The rows share one record. Without this removal the next sheet would find the old node
        // and start from its value instead of an empty link.
        m_record->findChild("link")->remove(ERemoveFlags::Force, kNotifyDefault);
    }
}

TEST_F(WindowOpenControlTest, CloseToggleClosesTheTopWindowAndOpensItAgain)
{
    CWindowOpenControl* link = sheetWith("windowreferencecontrol", "<closetoggle/>");
    ASSERT_TRUE(link);
    link->setAndNotify("note", "notes.n1");
    // The state expected after each of three activations: opened, closed, opened again. The odd
    // count leaves the window open for the second half of the test.
    const bool expectedOpen[] = {true, false, true};
    for (bool open : expectedOpen)
    {
        link->activate();
        EXPECT_EQ(gWindowStack.findWindow("note", "notes.n1") != nullptr, open);
    }
    // Without the flag a second click only raises.
    CWindowOpenControl* plain = find<CWindowOpenControl>(
        openSheet("<windowreferencecontrol name='plain'><bounds>0,0,10,10</bounds></windowreferencecontrol>",
                  true, 3003, "other"),
        "plain");
    ASSERT_TRUE(plain);
    // The same target as the first link, whose window is still open. Both activations below
    // therefore meet an open window and have to leave it open.
    plain->setAndNotify("note", "notes.n1");
    plain->activate();
    plain->activate();
    EXPECT_TRUE(gWindowStack.findWindow("note", "notes.n1"));
}

TEST_F(WindowOpenControlTest, DragsCarryTheLinkWithItsDescription)
{
    CBitmap* normal = addIcon("linkicon", 16, 16);
    CWindowOpenControl* link =
        sheetWith("windowreferencecontrol", "<icon normal='linkicon'/><description field='name' "
                                            "control='title'><text>A note</text></description>");
    ASSERT_TRUE(link);
    const UiPoint at = pointIn(link);
    // An empty link starts no drag data but takes the drag.
    EXPECT_EQ(link->onDragStart(kMouseCodeDragStart, 1, at, at), EMouseResult::Handled);
    // The drag was taken, yet nothing is being carried, so an empty link cannot be dropped
    // anywhere.
    EXPECT_EQ(mouseCursor().getDragData(), nullptr);

    link->setAndNotify("note", "notes.n1");
    // Created after the sheet has opened. The description still has to pick it up, since the rows
    // below change it between drags.
    CDataBaseNode* name = m_record->createChild("name", kValueString, kNotifyDefault);
    const struct
    {
        const char* field;
        const char* control;
        const char* description;
    } cases[] = {
        {"Mira", "Title", "Mira"},
        {"", "Title", "Title"},
        {"", "", "A note"},
    };
    // The rows follow the order of precedence: the record's field comes first, then the named
    // control, then the fixed text. An empty string counts as missing, so in the second row the
    // empty field gives way to "Title".
    for (const auto& c : cases)
    {
        static_cast<CStringValue*>(name->getValue())->setValue(c.field, true);
        ASSERT_EQ(lua(m_window, std::string("title.setValue('") + c.control + "')"), "");
        // Drops the data of the previous row, so what is checked next can only come from this
        // drag.
        mouseCursor().clearDragData();
        EXPECT_EQ(link->onDragStart(kMouseCodeDragStart, 1, at, at), EMouseResult::Handled);
        // The cast works because SetUp replaced the maker; it gives null when no data was set,
        // which the assertion catches.
        auto* data = dynamic_cast<CLinkDragData*>(mouseCursor().getDragData());
        ASSERT_TRUE(data);
        EXPECT_EQ(data->m_type, "shortcut");
        EXPECT_EQ(data->m_class + " " + data->m_record, "note notes.n1");
        EXPECT_EQ(data->m_icon, normal);
        EXPECT_EQ(data->m_description, c.description);
    }
    // A short drag that ends on the link acts as a click; one that ends elsewhere does not.
    link->onDrag(514, 0, at, pointIn(link, 200, 0));
    // The drag ended 200 units to the side of a link 20 wide, so it must not count as a click.
    EXPECT_FALSE(gWindowStack.findWindow("note", "notes.n1"));
    link->onDrag(514, 0, at, at);
    EXPECT_TRUE(gWindowStack.findWindow("note", "notes.n1"));

    // nodrag: no drag at all.
    mouseCursor().clearDragData();
    gWindowStack.closeAllWindows();
    CWindowOpenControl* fixed = sheetWith("windowreferencecontrol", "<nodrag/>");
    ASSERT_TRUE(fixed);
    fixed->setAndNotify("note", "notes.n1");
    // NotHandled here, in contrast to the empty link above, which takes the drag without carrying
    // anything.
    EXPECT_EQ(fixed->onDragStart(kMouseCodeDragStart, 1, at, at), EMouseResult::NotHandled);
    EXPECT_EQ(mouseCursor().getDragData(), nullptr);
}

TEST_F(WindowOpenControlTest, DrawsTheIconOfItsState)
{
    // The sizes all differ, so the size in the result tells which icon was drawn.
    addIcon("normal", 32, 32);
    addIcon("empty", 12, 12);
    addIcon("pressed", 14, 14);
    struct SCase
    {
        const char* icons;
        bool linked;
        bool pressed;
        const char* drawn;
    };
    const SCase cases[] = {
        // The 32 pixel icon fits the 20 by 20 control: scaled and centred.
        {"<icon normal='normal' empty='empty' pressed='pressed'/>", true, false, "32x32 +0,+0 w20 ffffffff"},
        {"<icon normal='normal' empty='empty' pressed='pressed'/>", true, true, "14x14 +3,+3 w14 ffffffff"},
        {"<icon normal='normal' empty='empty' pressed='pressed'/>", false, false, "12x12 +4,+4 w12 ffffffff"},
        {"<icon normal='normal'/>", false, false, ""},
        {"<icon normal='normal'/>", true, true, "32x32 +0,+0 w20 ffffffff"},
        {"<icon empty='empty'/>", false, false, ""},
    };
    for (const SCase& c : cases)
    {
        CWindowOpenControl* link = sheetWith("windowreferencecontrol", c.icons);
        ASSERT_TRUE(link);
        if (c.linked)
            link->setAndNotify("note", "notes.n1");
        // Only the press is sent, without a release, so the link is still in its pressed state
        // when it draws.
        if (c.pressed)
            mouse(link, kLButtonDown, 1, pointIn(link));
        // Each picture as its size, its place within the control and its drawn width.
        RECT desktop;
        // Positions are taken relative to the control, which keeps the expected texts independent
        // of where the sheet opens on the desktop.
        link->getControlRectOnDesktop(desktop);
        std::string drawn;
        for (const std::string& sprite : drawnSprites(link))
        {
            int w = 0;
            int h = 0;
            int x = 0;
            int y = 0;
            // Reads the size and position at the start of the sprite's text. All four numbers have
            // to be there, or the place worked out below would be meaningless.
            ASSERT_EQ(std::sscanf(sprite.c_str(), "%dx%d@%d,%d", &w, &h, &x, &y), 4) << sprite;
            // The rest of the text is copied from its first space on, with the drawn width.
            // Smaller icons are centred at their own size: 14 pixels in 20 leave (20 - 14) / 2 = 3
            // on each side, and 12 leave 4. The 32 pixel icon is drawn 20 wide at offset 0, though
            // its own size is still listed first.
            drawn += (drawn.empty() ? "" : " ") + std::to_string(w) + "x" + std::to_string(h) + " +" +
                     std::to_string(x - desktop.left) + ",+" + std::to_string(y - desktop.top) +
                     sprite.substr(sprite.find(' '));
        }
        // The rows also fix the fallbacks. A pressed link without a pressed icon draws the normal
        // one. An empty link without an empty icon draws nothing, and an empty icon without a
        // normal one is not drawn either.
        EXPECT_EQ(drawn, c.drawn) << c.icons << " linked " << c.linked << " pressed " << c.pressed;
        gWindowStack.closeAllWindows();
    }
}

TEST_F(WindowOpenControlTest, MissingIconsAreLoggedAtDefinitionTime)
{
    // The capture has to exist before the sheet opens, because the messages come while the
    // definition is read, not when the link is drawn. None of the three icons has been added.
    CLogCapture log;
    ASSERT_TRUE(sheetWith("windowreferencecontrol",
                          "<icon><normal>a</normal><empty>b</empty><pressed>c</pressed></icon>"));
    for (const char* line : {"windowreferencecontrol: Could not find icon (a)",
                             "windowreferencecontrol: Could not find empty icon (b)",
                             "windowreferencecontrol: Could not find pressed icon (c)"})
        EXPECT_TRUE(log.contains(line)) << line;
}

// A script that sets the link again from its own onValueChanged: the inner call does nothing.
TEST_F(WindowOpenControlTest, SetValueFromItsOwnChangeHandlerDoesNotRecurse)
{
    CWindowOpenControl* link = sheetWith("windowreferencefield", "");
    ASSERT_TRUE(link);
    ASSERT_EQ(lua(m_window, "link.onValueChanged = function() record('changed') link.setValue('x', 'y') end"),
              "");
    CLogCapture log;
    ASSERT_EQ(eval("link.setValue('note', 'notes.n1')"), "");
    // A single step shows that the inner setValue did not run the handler again, and the class
    // below shows that it did not replace the outer link with 'x'.
    EXPECT_EQ(steps(), "changed");
    EXPECT_EQ(link->getValue()->getClassName(), "note");
}
} // namespace
