// The formatted text control: editing operations from keys (typing, splitting and joining paragraphs,
// styles on a selection, list and table editing, undo), how edits reach the node (commit, focus loss,
// drops), drops of strings and shortcuts, links, its definition and its script methods.
#include "controls/FormattedTextTestSupport.h"
#include "controls/TextFieldTestSupport.h"
#include "support/DragDataMakerForTest.h"

#include "base/Globals.h"
#include "base/Session.h"
#include "content/LauncherScript.h"
#include "controls/FormattedTextControl.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "platform/Clipboard.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/RadialMenu.h"
#include "windows/WindowStack.h"

#include <map>
#include <set>
#include <vector>

namespace
{
// Drag data with a string or a shortcut part.
class CTestDragData : public IDragDropData
{
public:
    std::string getType() const override { return m_type; }
    // This drag data holds one part, so selecting succeeds just for the type it already has.
    bool selectType(const std::string& type) override { return type == m_type; }
    void setType(const std::string& type) override { m_type = type; }
    std::string getString() const override { return m_text; }
    void setString(const std::string& text) override { m_text = text; }
    void setDescription(const std::string& text) override { m_description = text; }
    std::string getDescription() const override { return m_description; }
    // Both outputs are filled whatever the type is; only the return value tells whether they are a
    // shortcut.
    bool getShortcut(std::string& className, std::string& recordPath) const override
    {
        className = m_class;
        recordPath = m_record;
        return m_type == "shortcut";
    }
    // The type is left alone, so a caller that wants a shortcut has to call setType as well.
    void setShortcut(const std::string& className, const std::string& recordPath) override
    {
        m_class = className;
        m_record = recordPath;
    }
    void setIcon(CBitmap* icon) override { m_icon = icon; }
    int pushScriptObject(lua_State*) override { return 0; }
    // A plain function that can be given to useDragDataMakerForTest. The data behind the interface
    // is then a CTestDragData, which lets a test cast the cursor's drag back and read its fields.
    static std::unique_ptr<IDragDropData> make() { return std::make_unique<CTestDragData>(); }

    std::string m_type = "none";
    std::string m_text;
    std::string m_description;
    std::string m_class;
    std::string m_record;
    CBitmap* m_icon = nullptr;
};

// The goblin's record as a shortcut drag carries it.
void makeGoblinLink(CTestDragData& data)
{
    data.m_type = "shortcut";
    data.m_class = "npc";
    data.m_record = "npc.goblin";
    data.m_description = "Goblin";
}

// Registered as the chat entry box, it is the target that receives the keyboard focus when a
// control gives it up by script.
class CChatBox : public IKeyboardFocusTarget
{
public:
    int onKey(uint32_t, uint32_t, uint32_t) override { return 1; }
};

// Counts the updates a node sends. It is added to the node by plain pointer, so a test must remove
// it before the counter goes out of scope.
class CUpdateCounter : public IDataBaseNodeObserver
{
public:
    void nodeUpdated(CDataBaseNode*) override { ++m_updates; }
    int m_updates = 0;
};

// The text with a mark at every entry: [type, "r" for a run, "s" and the style, "c" colspan, "i" indent].
std::string dump(const CFormattedTextValue& value)
{
    // Copies the text and puts a mark in front of the character each entry starts at. With entries
    // at 0, 1 and 3 over "abcd", the middle one bold, the result is "[0]a[0rs1]bc[0r]d".
    std::string out;
    const std::string& text = value.getText();
    size_t at = 0;
    for (const auto entry : value.entries())
    {
        // An entry exactly at the end is still shown, because it belongs to an empty last
        // paragraph: "ab" and a line feed with entries at 0 and 3 ends in "[4]" in the list case.
        if (entry.key > text.size())
            break;
        out.append(text, at, entry.key - at);
        at = entry.key;
        const CParagraphRecord& r = entry.record;
        out += "[" + std::to_string(int(r.m_type));
        if (r.m_run)
            out += "r";
        if (r.m_style != ETextStyle::None)
            out += "s" + std::to_string(uint32_t(r.m_style));
        // A colspan or indent of 1 is the default and leaves no mark, which keeps the expected
        // strings short.
        if (r.m_colspan != 1)
            out += "c" + std::to_string(r.m_colspan);
        if (r.m_indent != 1)
            out += "i" + std::to_string(r.m_indent);
        out += "]";
    }
    // Adds what follows the last mark, or the whole text when there are no entries.
    out.append(text, at, std::string::npos);
    return out;
}

// The program as the host of a session while it lives: only the host shares records.
struct CHostSession
{
    CHostSession()
    {
        gSession.setNetMode(kNetModeHost);
        CNetManager::setHasSession(true);
    }
    ~CHostSession()
    {
        CNetManager::setHasSession(false);
        gSession.setNetMode(kNetModeNone);
    }
    // A copy would end the session in its own destructor while the first object still needs it, so
    // copying is ruled out.
    CHostSession(const CHostSession&) = delete;
    CHostSession& operator=(const CHostSession&) = delete;
};

class FormattedTextControlTest : public CTextFieldFixture
{
protected:
    void SetUp() override
    {
        CTextFieldFixture::SetUp();
        clearDatabase();
        gResourceTable.registerFont("ftfont", makeFormattedTestFont());
        setControlCreator("formattedtextfield", &CFormattedTextControl::create);
        setControlCreator("formattedtextcontrol", &CFormattedTextControl::create);
        // Drags that the control starts are made by this function too, so the tests can look
        // inside them.
        useDragDataMakerForTest(&CTestDragData::make);
        m_record = gCampaignRoot->findOrCreateNode("notes.one", false, 0, nullptr, kNotifyDefault);
    }
    // The order matters: the focus and the chat box pointer go first, then the windows, and the
    // database last, because bound controls refer to its nodes.
    void TearDown() override
    {
        clearKeyboardFocus();
        setChatEntryBoxFocusTarget(nullptr);
        m_windows.clear();
        mouseCursor().clearDragData();
        restoreDragDataMaker();
        clearDatabase();
        CTextFieldFixture::TearDown();
    }

    // All five styles use the same test font, so making text bold does not move the characters
    // that the tests click on.
    static std::string fonts()
    {
        return "<font normal='ftfont' bold='ftfont' italic='ftfont' bolditalic='ftfont' title='ftfont'/>";
    }
    // A window holding one control "t" (bound to notes.one.text when bound) with extra definition children.
    CFormattedTextControl* openText(bool bound, const std::string& extra = "", const std::string& xml = "")
    {
        // The field tag binds the control to a child of the window's record; the control tag keeps
        // its value to itself.
        const char* tag = bound ? "formattedtextfield" : "formattedtextcontrol";
        defineClass(
            std::string("<windowclass name='w'><placement><size width='320' height='220'/></placement>"
                        "<sheetdata><") +
            tag + " name='t'><bounds>10,10,300,200</bounds>" + fonts() + extra + "</" + tag +
            "></sheetdata></windowclass>");
        // Each window is built straight from its class and owned by m_windows. m_window and the
        // returned control are borrowed, so they dangle once m_windows is cleared.
        auto window = std::make_unique<CWindowInstance>(findWindowClassShared("w"));
        window->initialize(bound ? m_record : nullptr, false);
        m_windows.push_back(std::move(window));
        m_window = m_windows.back().get();
        auto* control = dynamic_cast<CFormattedTextControl*>(m_window->findControl("t"));
        if (control && !xml.empty())
        {
            // The XML goes directly into the value, which bypasses the control; calling
            // onValueChanged by hand makes the control take notice of the new text.
            control->getValue()->setXmlString(xml);
            control->onValueChanged();
        }
        return control;
    }
    // Sends each key straight to the control with its modifiers held. With Alt the message is the
    // system key message, as Windows sends it. The modifiers are released at the end so that later
    // clicks and keys are plain.
    static void keys(CFormattedTextControl* c, const std::vector<std::pair<uint32_t, EMods>>& list)
    {
        for (const auto& [virtualKey, mods] : list)
        {
            holdModifiers(mods);
            c->onKey(hasMod(mods, EMods::kAlt) ? qmplat::kWmSysKeyDown : qmplat::kWmKeyDown, virtualKey, 0);
        }
        holdModifiers(EMods::kNone);
    }
    static void typeText(CFormattedTextControl* c, const std::string& text)
    {
        // The unsigned type keeps bytes above 127 from turning into huge values when they are
        // widened to the key code.
        for (unsigned char ch : text)
            c->onKey(qmplat::kWmChar, ch, 0);
    }
    UiPoint origin(CFormattedTextControl* c)
    {
        RECT box;
        c->getControlRectOnDesktop(box);
        return UiPoint{box.left, box.top};
    }
    // The error text of a call without the position of the calling line.
    std::string scriptError(CWindowInstance* window, const std::string& text)
    {
        std::string error = run(window, text);
        // Works in two steps: find the "]:" that closes the chunk name, then the ": " after the
        // line number. From a text such as "[string "x"]:1: bad" only "bad" is left. An error
        // without that prefix is returned whole.
        const size_t colon = error.rfind("[string ", 0) == 0 ? error.find("]:") : std::string::npos;
        const size_t start = colon == std::string::npos ? colon : error.find(": ", colon + 2);
        if (start != std::string::npos)
            error.erase(0, start + 2);
        return error;
    }
    // A button message as the mouse walk hands it to the target under the mouse that holds the capture.
    static EMouseResult mouse(CWindowControl* control, int code, uint32_t keyFlags, UiPoint point)
    {
        setCurrentMouseTarget(control);
        gCaptureTarget = control;
        const EMouseResult result = control->onMouseButton(code, keyFlags, point);
        // Both globals are plain pointers to the control and are reset, so they do not outlive its
        // window.
        gCaptureTarget = nullptr;
        setCurrentMouseTarget(nullptr);
        return result;
    }
    // The value node carries the control's name, "t", below the record notes.one.
    CDataBaseNode* textNode() { return gCampaignRoot->findNodeByPath("notes.one.t", false); }

    CDataBaseNode* m_record = nullptr;
    CWindowInstance* m_window = nullptr;
};

constexpr EMods kCtrl = EMods::kCtrl;
constexpr EMods kShift = EMods::kShift;
constexpr EMods kNo = EMods::kNone;

// One editing case. The caret and the anchor are offsets into the text, and equal values mean no
// selection. The keys are pressed first, then the typed characters are sent; the expected text is
// in the form dump gives.
struct SEditCase
{
    const char* name;
    const char* xml;
    uint32_t caret;
    uint32_t anchor;
    std::vector<std::pair<uint32_t, EMods>> keys;
    const char* typed;
    const char* expected;
    uint32_t expectedCaret;
};

// The numbers in the marks are paragraph types: 0 body, 1 heading, 2 speaker, 3 speech, 4 list
// item, 6 the first cell of a row and 7 a following cell. In "BoldOnPartKeepsTheRest" caret 1 and
// anchor 3 select "bc"; Control+B puts a bold run at 1 and a plain run at 3, and the caret stays
// at 1. Parsing trims the text of styled runs and joins them with one blank, so "a <b>bc</b> d" is
// the six characters "a bc d".
const SEditCase kEditCases[] = {
    {"Typing", "", 0, 0, {}, "ab", "[0]ab", 2},
    {"TypingReplacesTheSelection", "<p>abcd</p>", 1, 3, {}, "x", "[0]axd", 2},
    {"EnterSplitsAParagraph", "<p>abcd</p>", 2, 2, {{qmplat::kVkReturn, kNo}}, "", "[0]ab\n[0]cd", 3},
    {"EnterContinuesAList",
     "<list><li>ab</li></list>",
     2,
     2,
     {{qmplat::kVkReturn, kNo}},
     "",
     "[4]ab\n[4]",
     3},
    {"EnterInASpeakerLineIsABlank",
     "<frame><frameid>Bob</frameid>Hi</frame>",
     3,
     3,
     {{qmplat::kVkReturn, kNo}},
     "",
     "[2]Bob \n[3]Hi",
     4},
    {"BackspaceJoinsIntoTheHeading",
     "<h>Head</h><p>body</p>",
     5,
     5,
     {{qmplat::kVkBack, kNo}},
     "",
     "[1]Headbody",
     4},
    {"DeleteJoinsTheNextParagraph", "<p>ab</p><p>cd</p>", 2, 2, {{qmplat::kVkDelete, kNo}}, "", "[0]abcd", 2},
    {"BoldOverAHalfBoldSelection", "<p>a <b>bc</b> d</p>", 0, 6, {{'B', kCtrl}}, "", "[0s1]a bc d", 0},
    {"BoldTwiceClearsIt", "<p>a <b>bc</b> d</p>", 0, 6, {{'B', kCtrl}, {'B', kCtrl}}, "", "[0]a bc d", 0},
    {"BoldOnPartKeepsTheRest", "<p>abcd</p>", 1, 3, {{'B', kCtrl}}, "", "[0]a[0rs1]bc[0r]d", 1},
    {"BoldWithoutSelectionDoesNothing", "<p>ab</p>", 1, 1, {{'B', kCtrl}}, "", "[0]ab", 1},
    {"ControlFourMakesAListItem", "<p>ab</p>", 1, 1, {{'4', kCtrl}}, "", "[4]ab", 1},
    {"ControlTwoMakesAHeading", "<p>a <b>b</b></p>", 1, 1, {{'2', kCtrl}}, "", "[1]a b", 1},
    {"ControlTabSplitsACell",
     "<table><tr><td>abcd</td></tr></table>",
     2,
     2,
     {{qmplat::kVkTab, kCtrl}},
     "",
     "[6]ab\n[7]cd",
     3},
    {"ControlPlusWidensACell",
     "<table><tr><td>a</td><td>b</td></tr></table>",
     0,
     0,
     {{187, kCtrl}},
     "",
     "[6c2]a\n[7]b",
     0},
    {"ControlMinusStopsAtOne", "<table><tr><td>a</td></tr></table>", 0, 0, {{189, kCtrl}}, "", "[6]a", 0},
    {"ControlJJoinsWithTheNext", "<p>ab</p><p>cd</p>", 0, 0, {{'J', kCtrl}}, "", "[0]ab cd", 0},
    {"ShiftRightSelectsThenTypingReplaces",
     "<p>abc</p>",
     0,
     0,
     {{qmplat::kVkRight, kShift}},
     "x",
     "[0]xbc",
     1},
    {"SelectAllThenType", "<p>ab</p><p>cd</p>", 1, 1, {{'A', kCtrl}}, "x", "[0]x", 1},
    {"ControlLeftGoesToTheWordStart",
     "<p>one two</p>",
     6,
     6,
     {{qmplat::kVkLeft, kCtrl}},
     "",
     "[0]one two",
     4},
    {"ControlRightPassesTheBlanks", "<p>one two</p>", 1, 1, {{qmplat::kVkRight, kCtrl}}, "", "[0]one two", 4},
    {"DownKeepsTheColumn", "<p>abc</p><p>defg</p>", 2, 2, {{qmplat::kVkDown, kNo}}, "", "[0]abc\n[0]defg", 6},
    {"UpFromTheTopGoesToZero", "<p>abc</p>", 2, 2, {{qmplat::kVkUp, kNo}}, "", "[0]abc", 0},
};

class FormattedTextEditCases : public FormattedTextControlTest, public testing::WithParamInterface<SEditCase>
{
};

TEST_P(FormattedTextEditCases, GiveTextEntriesAndCaret)
{
    const SEditCase& c = GetParam();
    CFormattedTextControl* t = openText(false, "", c.xml);
    ASSERT_NE(t, nullptr);
    t->takeFocus();
    // The first call drops any selection and sets the anchor; the second moves only the caret and
    // so selects what lies between. Reversing the order would swap the two ends.
    t->setCaret(c.anchor, false);
    t->setCaret(c.caret, true);
    // The keys come before the typing, because some cases make their selection with keys:
    // Shift+Right selects "a", and the "x" typed next replaces it.
    keys(t, c.keys);
    typeText(t, c.typed);
    EXPECT_EQ(dump(*t->getValue()), c.expected);
    EXPECT_EQ(t->getCaret(), c.expectedCaret);
}

// The case's name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Keys, FormattedTextEditCases, testing::ValuesIn(kEditCases),
                         [](const testing::TestParamInfo<SEditCase>& param) { return param.param.name; });

TEST_F(FormattedTextControlTest, UndoStepsBackOneEditAtATimeAndKeepsAHundred)
{
    CFormattedTextControl* t = openText(false, "", "<p>start</p><list><li>item</li></list>");
    t->takeFocus();
    t->setCaret(5, false);
    typeText(t, "0123456789");
    // Two more steps after the ten digits: Enter opens an empty body paragraph and Control+4 turns
    // it into a list item. The two undos that follow take back exactly these.
    keys(t, {{qmplat::kVkReturn, kNo}, {'4', kCtrl}});
    EXPECT_EQ(dump(*t->getValue()), "[0]start0123456789\n[4]\n[4]item");
    keys(t, {{'Z', kCtrl}, {'Z', kCtrl}});
    EXPECT_EQ(dump(*t->getValue()), "[0]start0123456789\n[4]item");
    for (int i = 0; i < 10; ++i)
    {
        // Each undo removes one digit: the first pass leaves "012345678", and the tenth leaves
        // none.
        keys(t, {{'Z', kCtrl}});
        EXPECT_EQ(t->getValue()->getText(), "start" + std::string("0123456789", 9 - i) + "\nitem");
    }
    EXPECT_EQ(t->getCaret(), 5u);

    // The 101st oldest step is gone.
    t->setCaret(0, false);
    // 105 single steps against a history of 100: the oldest five fall out, so five x remain
    // however often undo is pressed. The 200 presses below also show that undo on an empty history
    // does nothing.
    typeText(t, std::string(105, 'x'));
    for (int i = 0; i < 200; ++i)
        keys(t, {{'Z', kCtrl}});
    EXPECT_EQ(t->getValue()->getText(), "xxxxxstart\nitem");
    EXPECT_EQ(t->getUndoCount(), 0u);
}

TEST_F(FormattedTextControlTest, ClipboardCarriesPlainText)
{
    CFormattedTextControl* t = openText(false, "", "<p>ab<b>cd</b></p><p>ef</p>");
    t->takeFocus();
    // The two runs load as "ab cd", so the text is "ab cd", a line feed and "ef". Offsets 1 to 7
    // cover "b cd", the line feed and "e", and cutting them joins "a" and "f" into one paragraph.
    t->setCaret(1, false);
    t->setCaret(7, true);
    keys(t, {{'X', kCtrl}});
    std::string clip;
    ASSERT_TRUE(qmplat::getClipboardText(clip));
    EXPECT_EQ(clip, "b cd\ne");
    EXPECT_EQ(dump(*t->getValue()), "[0]af");
    // The carriage return and line feed count as one paragraph break. Three characters go in after
    // "a", so the caret moves from 1 to 4.
    ASSERT_TRUE(qmplat::setClipboardText("x\r\ny"));
    keys(t, {{'V', kCtrl}});
    EXPECT_EQ(dump(*t->getValue()), "[0]ax\n[0]yf");
    EXPECT_EQ(t->getCaret(), 4u);
}

// Regression: losing the focus notified the node with flags 0, so its observers and "onUpdate" never
// heard of the edit; edits now reach them once, when the focus leaves.
TEST_F(FormattedTextControlTest, FocusLossNotifiesTheNodeOnce)
{
    CFormattedTextControl* t =
        openText(true, "<script>function onValueChanged() changes = (changes or 0) + 1 end</script>");
    ASSERT_NE(t, nullptr);
    CUpdateCounter counter;
    // Added after the window is open, so the counter sees only what happens from here on.
    textNode()->addObserver(&counter);
    t->takeFocus();
    // Each character is an edit of its own: the script handler runs three times, while the node
    // waits for the focus to leave.
    typeText(t, "abc");
    EXPECT_EQ(counter.m_updates, 0) << "nothing reaches the node while the control has the focus";
    EXPECT_EQ(scriptValue(t, "changes"), "3") << "onValueChanged fires after every committed edit";
    clearKeyboardFocus();
    EXPECT_EQ(counter.m_updates, 1);
    // Taking and losing the focus again without typing shows that the control remembers whether
    // there is something to send.
    t->takeFocus();
    clearKeyboardFocus();
    EXPECT_EQ(counter.m_updates, 1) << "a focus without edits sends nothing";
    textNode()->removeObserver(&counter);
    EXPECT_EQ(static_cast<CFormattedTextValue*>(textNode()->getValue())->getText(), "abc");
}

// Regression: a drop into a control without the focus was never committed to its node.
TEST_F(FormattedTextControlTest, DropsAreCommitted)
{
    CFormattedTextControl* t = openText(true, "", "<p>ab</p>");
    CUpdateCounter counter;
    textNode()->addObserver(&counter);
    CTestDragData data;
    data.m_type = "string";
    data.m_text = "XY";
    const UiPoint o = origin(t);
    // The point falls between "a" and "b". The control has no focus whose loss could send the edit
    // later, so the drop itself has to notify the node. The caret ends behind the two dropped
    // characters, at 1 + 2.
    EXPECT_EQ(t->onDrop(0, 0, UiPoint{o.x + 15, o.y + 5}, &data), EMouseResult::Handled);
    EXPECT_EQ(dump(*t->getValue()), "[0]aXYb");
    EXPECT_EQ(counter.m_updates, 1) << "the node hears of the drop";
    EXPECT_EQ(t->getCaret(), 3u);
    textNode()->removeObserver(&counter);

    data.m_text.clear();
    EXPECT_EQ(t->onDrop(0, 0, UiPoint{o.x + 15, o.y + 5}, &data), EMouseResult::Handled);
    EXPECT_EQ(dump(*t->getValue()), "[0]aXYb") << "an empty string changes nothing";
    // A type the control does not take must not be reported as handled.
    data.m_type = "number";
    EXPECT_NE(t->onDrop(0, 0, UiPoint{o.x + 15, o.y + 5}, &data), EMouseResult::Handled);
}

TEST_F(FormattedTextControlTest, ShortcutDrops)
{
    struct SCase
    {
        const char* name;
        const char* xml;
        int x;
        int y;
        const char* expected;
    };
    // The points are relative to the control's corner: y 5 hits the first line and y 25 the
    // second. A link needs a paragraph of its own, type 5. An empty body paragraph is turned into
    // it; a heading keeps its text and the link follows; a table is not split, so the link goes
    // after its last cell.
    const SCase cases[] = {
        {"an empty body paragraph becomes the link", "<p>top</p>", 5, 25, "[0]top\n[5]Goblin"},
        {"a heading gets a link after it", "<h>Head</h><p>x</p>", 25, 5, "[1]Head\n[5]Goblin\n[0]x"},
        {"a table gets it after the table", "<table><tr><td>a</td><td>b</td></tr></table><p>z</p>", 160, 8,
         "[6]a\n[7]b\n[5]Goblin\n[0]z"},
        {"the last paragraph gets it after a line break", "<h>Head</h>", 25, 5, "[1]Head\n[5]Goblin"},
    };
    for (const SCase& c : cases)
    {
        CFormattedTextControl* t = openText(false, "", c.xml);
        // Only the first case drops at y 25, on a second line that has to be made here.
        if (c.y == 25)
        {
            // An empty paragraph below (the XML form drops empty ones).
            t->getValue()->insertChar(t->getValue()->length(), '\n');
            t->onValueChanged();
        }
        CTestDragData data;
        makeGoblinLink(data);
        const UiPoint o = origin(t);
        EXPECT_EQ(t->onDrop(0, 0, UiPoint{o.x + c.x, o.y + c.y}, &data), EMouseResult::Handled) << c.name;
        EXPECT_EQ(dump(*t->getValue()), c.expected) << c.name;
        // The link's offset differs from case to case, so it is found by its text. Class and
        // record are not part of dump and are checked separately.
        const uint32_t link = uint32_t(t->getValue()->getText().find("Goblin"));
        EXPECT_EQ(t->getValue()->paragraphAt(link).m_linkClass, "npc") << c.name;
        EXPECT_EQ(t->getValue()->paragraphAt(link).m_linkRecord, "npc.goblin") << c.name;
        // The next pass defines the class "w" again, so the window and then its class are removed;
        // t dangles from here until it is opened anew.
        m_windows.clear();
        clearWindowClasses();
    }

    // Regression: dropped on an empty heading, list item or cell paragraph, the link went in without its
    // line feed and the empty paragraph slid behind it ("Gobli" and an empty heading when saved).
    for (int type : {1, 4, 6})
    {
        CFormattedTextControl* t = openText(false, "", "");
        // Gives the empty first paragraph the type under test: heading, list item or first cell.
        t->getValue()->setParagraphType(0, EParagraphType(type));
        t->onValueChanged();
        CTestDragData data;
        makeGoblinLink(data);
        const UiPoint o = origin(t);
        EXPECT_EQ(t->onDrop(0, 0, UiPoint{o.x + 5, o.y + 5}, &data), EMouseResult::Handled) << type;
        // The link and its line feed go in front, and the empty paragraph keeps its type after
        // them. With type 4 the text is "[5]Goblin", a line feed and "[4]".
        EXPECT_EQ(dump(*t->getValue()), "[5]Goblin\n[" + std::to_string(type) + "]") << type;
        EXPECT_EQ(t->getValue()->paragraphAt(0).m_linkRecord, "npc.goblin") << type;
        m_windows.clear();
        clearWindowClasses();
    }
}

TEST_F(FormattedTextControlTest, LinkClicksAndDrags)
{
    gResourceTable.registerIcon("linkicon", std::make_shared<CBitmap>());
    // The bitmap is registered empty and given its size here. At 20 by 20 it covers the click
    // point 10,5 at the start of the link's line.
    static_cast<CBitmap*>(gResourceTable.findIcon("linkicon"))->create(20, 20, false, false);
    const std::string xml = "<linklist><link class='w' recordname='notes.one'>One</link></linklist>";
    CFormattedTextControl* t =
        openText(false,
                 "<script>function onLinkActivated(c, r) got = c .. '|' .. r end</script>"
                 "<linkicon link='linkicon'/>",
                 xml);
    const UiPoint o = origin(t);
    const UiPoint icon{o.x + 10, o.y + 5};
    // Press and release are sent as a pair, as a click on the link's icon gives them. The handler
    // joins both arguments, so the test sees class and record in their order.
    EXPECT_EQ(mouse(t, qmplat::kWmLButtonDown, 0, icon), EMouseResult::Handled);
    EXPECT_EQ(mouse(t, qmplat::kWmLButtonUp, 0, icon), EMouseResult::Handled);
    EXPECT_EQ(scriptValue(t, "got"), "w|notes.one") << "a handler takes the link and no window opens";

    // The control puts the drag on the global cursor, from where the test reads it. The
    // description is the link's text, and the picture is the link icon itself.
    EXPECT_EQ(t->onDragStart(0, qmplat::kMkLButton, icon, icon), EMouseResult::Handled);
    auto* drag = dynamic_cast<CTestDragData*>(mouseCursor().getDragData());
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(drag->m_type, "shortcut");
    EXPECT_EQ(drag->m_class, "w");
    EXPECT_EQ(drag->m_record, "notes.one");
    EXPECT_EQ(drag->m_description, "One");
    EXPECT_EQ(drag->m_icon, gResourceTable.findIcon("linkicon"));
}

TEST_F(FormattedTextControlTest, LinksOpenTheirTargetWithoutAHandler)
{
    // Collects the targets that would be opened, so the test can compare them.
    COpenCapture opened;
    gResourceTable.registerIcon("linkicon", std::make_shared<CBitmap>());
    static_cast<CBitmap*>(gResourceTable.findIcon("linkicon"))->create(20, 20, false, false);
    const std::string xml = "<linklist><link class='url' recordname='https://example.org/a'>Site</link>"
                            "<link class='url' recordname='https://example.org/b'>Bad</link>"
                            "<link>Empty</link></linklist>";
    // "Site" and its line feed take five characters, so the entry of the second link is at offset
    // 5.
    CFormattedTextControl* t = openText(false, "<linkicon link='linkicon'/>", xml);
    // A record holding control bytes, as a hostile file or peer could send, is not opened.
    t->getValue()->entryAt(5)->m_linkRecord = "https://example.org/\x01";
    const UiPoint o = origin(t);
    // One click on each of the three lines. They all count as handled, but only the first link has
    // both a class and a record that can be opened.
    for (int y : {5, 25, 45})
    {
        EXPECT_EQ(mouse(t, qmplat::kWmLButtonDown, 0, UiPoint{o.x + 10, o.y + y}), EMouseResult::Handled);
        EXPECT_EQ(mouse(t, qmplat::kWmLButtonUp, 0, UiPoint{o.x + 10, o.y + y}), EMouseResult::Handled);
    }
    EXPECT_EQ(opened.targets(), std::vector<std::string>{"https://example.org/a"});

    // On a read-only control a click anywhere on the link's text does the same.
    m_windows.clear();
    clearWindowClasses();
    // The XML is loaded afresh, so the record changed above has its first form again.
    t = openText(false, "<readonly/><linkicon link='linkicon'/>", xml);
    const UiPoint p = origin(t);
    // x 45 is to the right of the 20 pixel icon and so on the text. Only the release is sent, and
    // for a read-only control that is enough.
    EXPECT_EQ(mouse(t, qmplat::kWmLButtonUp, 0, UiPoint{p.x + 45, p.y + 5}), EMouseResult::Handled);
    EXPECT_EQ(opened.targets().size(), 2u);
    EXPECT_EQ(mouse(t, qmplat::kWmLButtonUp, 0, UiPoint{p.x + 45, p.y + 45}), EMouseResult::Handled);
    EXPECT_EQ(opened.targets().size(), 2u) << "a link without a class opens nothing";
}

// Regression: handlers that the window's script assigned to the control were accepted and never ran.
TEST_F(FormattedTextControlTest, HandlersAssignedFromOutsideRun)
{
    COpenCapture opened;
    CChatBox chat;
    // Giving up the focus by script hands it to the chat entry box, so there has to be one.
    setChatEntryBoxFocusTarget(&chat);
    gResourceTable.registerIcon("linkicon", std::make_shared<CBitmap>());
    static_cast<CBitmap*>(gResourceTable.findIcon("linkicon"))->create(20, 20, false, false);
    CFormattedTextControl* t = openText(true, "<linkicon link='linkicon'/>");
    ASSERT_NE(t, nullptr);
    // The functions are written in the window's scope, so the globals they set are the window's.
    // That is why field reads them from the window here, while handlers in the control's own
    // script are read with scriptValue.
    ASSERT_EQ(run(m_window, "t.onValueChanged = function() changed = (changed or 0) + 1 end\n"
                            "t.onGainFocus = function() gained = 'yes' end\n"
                            "t.onLoseFocus = function() lost = 'yes' end\n"
                            "t.onLinkActivated = function(c, r) link = c .. '|' .. r end"),
              "");
    EXPECT_EQ(run(m_window, "t.setValue(\"<linklist><link class='url' recordname='https://example.org/a'>"
                            "Site</link></linklist>\")"),
              "");
    EXPECT_EQ(field(m_window, "changed"), "1");
    // No edit lies between gaining and losing the focus, so the two handlers are tested apart from
    // a change.
    EXPECT_EQ(run(m_window, "t.setFocus() t.setFocus(false)"), "");
    EXPECT_EQ(field(m_window, "gained"), "yes");
    EXPECT_EQ(field(m_window, "lost"), "yes");
    const UiPoint o = origin(t);
    const UiPoint icon{o.x + 10, o.y + 5};
    mouse(t, qmplat::kWmLButtonDown, 0, icon);
    mouse(t, qmplat::kWmLButtonUp, 0, icon);
    EXPECT_EQ(field(m_window, "link"), "url|https://example.org/a");
    EXPECT_TRUE(opened.targets().empty()) << "an assigned handler takes the link as the control's own does";
    // The chat box is a local object and its pointer has to be withdrawn before it goes away.
    setChatEntryBoxFocusTarget(nullptr);
}

TEST_F(FormattedTextControlTest, RadialMenuItems)
{
    // Items show with the first of their icons that exists; none of them, no item.
    for (const char* icon : {"textnormal", "bold"})
    {
        gResourceTable.registerIcon(icon, std::make_shared<CBitmap>());
        static_cast<CBitmap*>(gResourceTable.findIcon(icon))->create(8, 8, false, false);
    }
    CFormattedTextControl* t = openText(false, "", "<p>abc</p><frame>said</frame>");
    // Sets the selection, lets the control fill a new menu and lists the slots that have a label
    // as "slot label". An empty label marks an unused slot, and slots 0 to 7 are looked at.
    auto items = [&](uint32_t caret, uint32_t anchor)
    {
        t->setCaret(anchor, false);
        t->setCaret(caret, true);
        auto menu = std::make_unique<CRadialMenu>();
        t->addRadialMenuItems(menu.get());
        std::vector<std::string> out;
        for (int slot = 0; slot < 8; ++slot)
            if (!menu->getLabel(slot).empty())
                out.push_back(std::to_string(slot) + " " + menu->getLabel(slot));
        return out;
    };
    EXPECT_EQ(items(1, 1), std::vector<std::string>{"3 Paragraph Types"});
    // Caret 1 and anchor 3 select "bc", and the selection adds the formatting entry in slot 2. The
    // selection is kept for the bold command that follows.
    EXPECT_EQ(items(1, 3), (std::vector<std::string>{"2 Formatting", "3 Paragraph Types"}));
    t->onMenuCommand(CFormattedTextControl::kMenuBold);
    EXPECT_EQ(dump(*t->getValue()), "[0]a[0rs1]bc\n[3]said");
    // "abc" and its line feed take four characters, so offset 6 lies in "said". The list command
    // turns that speech paragraph from type 3 into type 4 and leaves the first one alone.
    t->setCaret(6, false);
    t->onMenuCommand(CFormattedTextControl::kMenuList);
    EXPECT_EQ(dump(*t->getValue()), "[0]a[0rs1]bc\n[4]said");
    EXPECT_TRUE(t->hasFocus()) << "a handled command gives the control the focus";
}

// Commands 31-34 on the host share or unshare the link under the menu, or every link, and with it the
// linked record: for every player when the text's record is public, else for the players who hold it.
TEST_F(FormattedTextControlTest, LinkSharingCommandsShareTheLinkedRecords)
{
    // Sharing is done by the host, so the session has to exist before the first command and last
    // until the end of the test.
    CHostSession host;
    gResourceTable.registerIcon("linkicon", std::make_shared<CBitmap>());
    static_cast<CBitmap*>(gResourceTable.findIcon("linkicon"))->create(20, 20, false, false);
    const std::string xml = "<linklist><link class='npc' recordname='npc.goblin'>Goblin</link>"
                            "<link class='npc' recordname='npc.orc'>Orc</link></linklist>";
    struct SCase
    {
        const char* name;
        bool publicText;              // the text's record is public, else held by Bob
        std::vector<int> commands;    // each on the first link (the goblin)
        std::set<std::string> shared; // the linked records shared afterwards
    };
    const SCase cases[] = {
        {"share one", true, {CFormattedTextControl::kMenuShareLink}, {"npc.goblin"}},
        {"share all", true, {CFormattedTextControl::kMenuShareAll}, {"npc.goblin", "npc.orc"}},
        {"unshare one",
         true,
         {CFormattedTextControl::kMenuShareAll, CFormattedTextControl::kMenuUnshareLink},
         {"npc.orc"}},
        {"unshare all",
         true,
         {CFormattedTextControl::kMenuShareAll, CFormattedTextControl::kMenuUnshareAll},
         {}},
        {"share one with the holders", false, {CFormattedTextControl::kMenuShareLink}, {"npc.goblin"}},
        {"unshare all from the holders",
         false,
         {CFormattedTextControl::kMenuShareAll, CFormattedTextControl::kMenuUnshareAll},
         {}},
    };
    for (const SCase& c : cases)
    {
        // Each case starts with unshared records. Clearing the database removes the old nodes, so
        // m_record has to be fetched again before a window is bound to it.
        clearDatabase();
        m_record = gCampaignRoot->findOrCreateNode("notes.one", false, 0, nullptr, kNotifyDefault);
        std::map<std::string, CDataBaseNode*> linked;
        for (const char* path : {"npc.goblin", "npc.orc"})
            linked[path] = gCampaignRoot->findOrCreateNode(path, false, 0, nullptr, kNotifyDefault);
        // Decides who gets the linked records: every player when the text's record is public,
        // otherwise just its holder Bob.
        if (c.publicText)
            m_record->setPublic(true, EAccessFlags::None);
        else
            m_record->addHolder("Bob", EAccessFlags::None);
        CFormattedTextControl* t = openText(true, "<linkicon link='linkicon'/>", xml);
        ASSERT_NE(t, nullptr) << c.name;
        const UiPoint o = origin(t);
        for (int command : c.commands)
        {
            // The commands for one link act on the link under the menu, so the cursor is put on
            // the first line before the menu is filled. The same point serves for each command,
            // which is why "unshare one" always takes the goblin.
            mouseCursor().setPosition(o.x + 10, o.y + 5);
            auto menu = std::make_unique<CRadialMenu>();
            t->addRadialMenuItems(menu.get());
            t->onMenuCommand(command);
        }
        std::set<std::string> publicLinks;
        t->getValue()->collectLinkedPaths(publicLinks);
        // The links' own public marks are the same for a public and a held record; what differs is
        // how the linked records are shared, and the loop below checks that.
        EXPECT_EQ(publicLinks, c.shared) << c.name;
        for (const auto& [path, node] : linked)
        {
            // A held record must not become public, so the test asks for Bob as holder in that
            // case.
            const bool shared =
                c.publicText ? node->isPublic() : node->isHolder(CNetUser::findOrCreate("Bob"));
            EXPECT_EQ(shared, c.shared.count(path) != 0) << c.name << ": " << path;
        }
        m_windows.clear();
        clearWindowClasses();
    }
}

// Making a record public shares the records its text links to publicly, and only those.
TEST_F(FormattedTextControlTest, APublicRecordSharesItsPublicLinks)
{
    CHostSession host;
    for (const char* path : {"npc.goblin", "npc.orc"})
        gCampaignRoot->findOrCreateNode(path, false, 0, nullptr, kNotifyDefault);
    CFormattedTextControl* t = openText(true, "",
                                        "<linklist><link class='npc' recordname='npc.goblin'>Goblin</link>"
                                        "<link class='npc' recordname='npc.orc'>Orc</link></linklist>");
    ASSERT_NE(t, nullptr);
    // Offset 0 lies in the first link, so only the goblin's link is marked public.
    t->getValue()->setLinkPublic(true, 0);
    EXPECT_FALSE(gCampaignRoot->findNodeByPath("npc.goblin", false)->isPublic())
        << "the text is not shared yet";
    // This step does the sharing: making the record public carries over to the goblin, and the
    // orc's unmarked link leaves its record private.
    m_record->setPublic(true, EAccessFlags::None);
    EXPECT_TRUE(gCampaignRoot->findNodeByPath("npc.goblin", false)->isPublic());
    EXPECT_FALSE(gCampaignRoot->findNodeByPath("npc.orc", false)->isPublic());
}

// Regression: the launcher read the patch notes and showed nothing. They show in the control given; a
// missing or broken file leaves it as it was.
TEST_F(FormattedTextControlTest, PatchNotesShowInTheControl)
{
    CTempDir program;
    // The program directory is global. It is pointed at a temporary one for this test, and the old
    // path is put back at the end.
    const std::string programDir = gProgramDir;
    gProgramDir = program.path();
    gLauncherScript.publishScriptPackage();
    CFormattedTextControl* t = openText(false, "", "<p>before</p>");
    ASSERT_NE(t, nullptr);
    struct SCase
    {
        const char* file; // null: no file
        const char* shown;
    };
    // The order of the cases matters: the first needs a directory without the file, and the second
    // shows that broken XML leaves "before" in place. The third overwrites the file with good
    // notes, which replace the text.
    for (const SCase& c : {SCase{nullptr, "[0]before"}, SCase{"<root><p>broken", "[0]before"},
                           SCase{"<root><h>Release 2</h><list><li>Faster dice</li></list></root>",
                                 "[1]Release 2\n[4]Faster dice"}})
    {
        if (c.file)
            program.write("patchnotes.xml", c.file);
        CLogCapture log;
        // The call must not raise a script error, even when the file cannot be read.
        EXPECT_EQ(run(m_window, "Launcher.inputPatchNotes(t)"), "") << c.shown;
        EXPECT_EQ(dump(*t->getValue()), c.shown);
    }
    gProgramDir = programDir;
}

TEST_F(FormattedTextControlTest, WheelScrollingStopsAtTheEnds)
{
    std::string xml;
    for (int i = 0; i < 20; ++i)
        xml += "<p>line " + std::to_string(i) + "</p>";
    CFormattedTextControl* t = openText(false, "", xml);
    // The scroll limits come from the height of the content, so the layout has to be up to date
    // before the first wheel message.
    t->updateLayout();
    const UiPoint o = origin(t);
    // One notch is 40 pixels, and the offset runs from 0 at the top down to 200 - 440 = -240 at
    // the end. Three notches down give -120, ten more would give -520 and stop at -240, one up
    // gives -200 and a hundred up stop at 0.
    const std::pair<int, int> steps[] = {{-3, -120}, {-10, -240}, {1, -200}, {100, 0}};
    for (const auto& [notches, offset] : steps)
    {
        EXPECT_EQ(t->onWheel(qmplat::kWmMouseWheel, 0, notches, o), EMouseResult::Handled);
        EXPECT_EQ(t->getScrollOffset(), offset) << notches;
    }
    // The position is given as a negative offset, while getScrollState reports the same place as
    // 50. The width values stay 0, since the text does not scroll sideways.
    t->setScrollPosition(0, -50);
    int contentWidth = 0, x = 0, visibleWidth = 0, contentHeight = 0, y = 0, visibleHeight = 0;
    t->getScrollState(contentWidth, x, visibleWidth, contentHeight, y, visibleHeight);
    EXPECT_EQ((std::vector<int>{contentWidth, x, visibleWidth, contentHeight, y, visibleHeight}),
              (std::vector<int>{0, 0, 0, 440, 50, 200}));
    UiPoint content;
    // The control's top left corner on the desktop is the point 50 pixels down in the content
    // after this scroll.
    t->desktopToControl(o, content);
    EXPECT_EQ(content.y, 50) << "control points are content points";

    m_windows.clear();
    clearWindowClasses();
    t = openText(false, "", "<p>short</p>");
    t->updateLayout();
    t->onWheel(qmplat::kWmMouseWheel, 0, -3, origin(t));
    EXPECT_EQ(t->getScrollOffset(), 0) << "content shorter than the control never scrolls";
}

TEST_F(FormattedTextControlTest, DefinitionLogsMissingResources)
{
    // The capture starts before the class is defined, so messages from parsing and from opening
    // are both caught.
    CLogCapture log;
    defineClass(
        "<windowclass name='w'><sheetdata><formattedtextcontrol name='t'><bounds>0,0,100,100</bounds>"
        "<font normal='nofont'/><linkicon link='nolink' linkshare='noshare' emptylink='noempty'/>"
        "<icon chat='nochat'/><footer image='nofooter'/>"
        "<empty textres='nothing' hidereadonly='true'/></formattedtextcontrol></sheetdata></windowclass>");
    CWindowInstance* w = open("w");
    auto* t = dynamic_cast<CFormattedTextControl*>(w->findControl("t"));
    ASSERT_NE(t, nullptr) << "missing resources do not stop the control";
    // Only the normal font is named in the definition. The other styles fall back to
    // "defaultstringcontrol", which is not registered in this test, so they are reported under
    // that name.
    for (const char* text : {"formattedtextcontrol: Could not find normal font (nofont)",
                             "formattedtextcontrol: Could not find bold font (defaultstringcontrol)",
                             "formattedtextcontrol: Could not find title font (defaultstringcontrol)",
                             "formattedtextcontrol: Could not find link icon (nolink)",
                             "formattedtextcontrol: Could not find shared link icon (noshare)",
                             "formattedtextcontrol: Could not find empty link icon (noempty)",
                             "formattedtextcontrol: Could not find speech icon (nochat)",
                             "formattedtextcontrol: Could not find footer icon (nofooter)"})
        EXPECT_TRUE(log.contains(text)) << text;
    // The flag is read although the text resource named beside it does not exist.
    EXPECT_TRUE(t->getHideEmptyReadOnly());

    // Emptied so that the two checks below cannot be met by messages of the first window.
    log.clear();
    // This definition names no icon at all and is parsed with version 3000. The message then says
    // that the speech icon is not defined, unlike the one for an icon whose name is unknown.
    defineClass("<windowclass name='v'><sheetdata><formattedtextcontrol name='t'><bounds>0,0,100,100</bounds>"
                "</formattedtextcontrol></sheetdata></windowclass>",
                3000);
    open("v");
    EXPECT_TRUE(log.contains("formattedtextcontrol: Speech icon not defined"));
    EXPECT_TRUE(log.contains("formattedtextcontrol: Could not find italic font (defaultstringcontrol)"));
}

TEST_F(FormattedTextControlTest, ScriptMethods)
{
    CLogCapture log;
    CFormattedTextControl* t = openText(
        true, "<readonly/><script>function onValueChanged() changed = (changed or 0) + 1 end</script>");
    ASSERT_NE(t, nullptr);
    // One script call with the error text it should give and the value it should leave in the
    // global r of the window's scope.
    struct SCall
    {
        const char* lua;
        const char* error;
        const char* value;
    };
    // The rows run in order on the same control, so each starts from the text the last one left.
    // Malformed XML keeps "One", the number 12 becomes a paragraph with its digits, and a table
    // gives an empty paragraph, which isEmpty then reports as empty. Text that getValue returned
    // can be set again and comes back unchanged, with its leading line feed.
    const SCall calls[] = {
        {"r = tostring(t.isEmpty())", "", "true"},
        {"r = t.getValue()", "", ""},
        {"t.setValue('<p>One</p>') r = t.getValue()", "", "\n<p>One</p>"},
        {"r = tostring(t.isEmpty())", "", "false"},
        {"t.setValue(t.getValue()) r = t.getValue()", "", "\n<p>One</p>"},
        {"t.setValue('<p>broken') r = t.getValue()", "", "\n<p>One</p>"},
        {"t.setValue(12) r = t.getValue()", "", "\n<p>12</p>"},
        {"t.setValue({}) r = t.getValue()", "", "\n<p></p>"},
        {"t.setFocus() r = tostring(t.isEmpty())", "", "true"},
        {"t.getValue(1, 2, 3) r = 'extra arguments are ignored'", "", "extra arguments are ignored"},
    };
    for (const SCall& c : calls)
    {
        EXPECT_EQ(scriptError(m_window, c.lua), c.error) << c.lua;
        EXPECT_EQ(field(m_window, "r"), c.value) << c.lua;
    }
    EXPECT_FALSE(t->hasFocus()) << "setFocus does nothing on a read-only control";
    // The table makes five setValue calls, and the count shows that read-only stops the user's
    // edits but not the script's.
    EXPECT_EQ(scriptValue(t, "changed"), "5") << "every setValue that reached the node";
    EXPECT_TRUE(log.contains("XML")) << "the malformed text is logged";
}

TEST_F(FormattedTextControlTest, SetFocusAndUnboundEdits)
{
    CChatBox chat;
    setChatEntryBoxFocusTarget(&chat);
    CFormattedTextControl* t =
        openText(false, "<script>function onValueChanged() changed = (changed or 0) + 1 end</script>");
    EXPECT_EQ(scriptError(m_window, "t.setFocus(true)"), "");
    EXPECT_TRUE(t->hasFocus());
    // Without a node there is nothing to wait for, so the handler runs once for each of the two
    // characters while the control has the focus.
    typeText(t, "ab");
    EXPECT_EQ(scriptValue(t, "changed"), "2") << "an unbound control fires onValueChanged after each edit";
    EXPECT_EQ(scriptError(m_window, "t.setFocus(false)"), "");
    // Giving up the focus does not leave it empty: it goes to the registered chat box.
    EXPECT_EQ(getKeyboardFocusTarget(), &chat);
}

TEST_F(FormattedTextControlTest, ScriptMethodNamesArePinned)
{
    int count = 0;
    const SScriptMethod* methods = CFormattedTextControl::formattedTextScriptMethods(count);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(methods[i].name);
    // The comparison covers the order as well as the names, so adding, removing or moving a method
    // in the table fails here.
    EXPECT_EQ(names, (std::vector<std::string>{"isEmpty", "setFocus", "setValue", "getValue"}));
}
} // namespace
