// The string control: its definition (default, static, empty, font), the road of an edit from keys sent
// through the real window procedure into the node with its "onUpdate", "onValueChanged" and observers,
// delayed updates, script setValue, drag and drop of strings, focus keys and going away with the focus.
#include "controls/TextFieldTestSupport.h"
#include "support/DragDataMakerForTest.h"

#include "app/WindowProc.h"
#include "controls/StringControl.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "platform/Clipboard.h"
#include "windows/DragDataSeam.h"

#include <vector>

namespace
{
// A drag data that carries a string part.
class CStringDragData : public IDragDropData
{
public:
    std::string getType() const override { return m_type; }
    bool selectType(const std::string& type) override { return type == m_type; }
    void setType(const std::string& type) override { m_type = type; }
    std::string getString() const override { return m_text; }
    void setString(const std::string& text) override { m_text = text; }
    void setDatabasePath(const std::string& path) override { m_path = path; }
    int pushScriptObject(lua_State*) override { return 0; }
    static std::unique_ptr<IDragDropData> make() { return std::make_unique<CStringDragData>(); }

    std::string m_type = "none";
    std::string m_text;
    std::string m_path;
};

class CValueObserver : public IControlObserver
{
public:
    void onControlValueChanged(CWindowControl*) override { ++m_changes; }
    int m_changes = 0;
};

class CChatBox : public IKeyboardFocusTarget
{
public:
    int onKey(uint32_t, uint32_t, uint32_t) override { return 1; }
};

class StringControlTest : public CTextFieldFixture
{
protected:
    void SetUp() override
    {
        CTextFieldFixture::SetUp();
        clearDatabase();
        setControlCreator("stringfield", &CStringControl::create);
        setControlCreator("stringcontrol", &CStringControl::create);
        useDragDataMakerForTest(&CStringDragData::make);
        m_record = gCampaignRoot->findOrCreateNode("sheet.one", false, 0, nullptr, kNotifyDefault);
        ASSERT_NE(m_record, nullptr);
    }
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
    CWindowInstance* openOn(const std::string& sheet)
    {
        defineClass("<windowclass name='sheet'><placement><size width='300' height='200'/></placement>"
                    "<sheetdata>" +
                    sheet + "</sheetdata></windowclass>");
        auto window = std::make_unique<CWindowInstance>(findWindowClassShared("sheet"));
        window->initialize(m_record, false);
        m_windows.push_back(std::move(window));
        return m_windows.back().get();
    }
    static CStringControl* string(CWindowInstance* window, const char* name)
    {
        return dynamic_cast<CStringControl*>(window->findControl(name));
    }
    std::string nodeText(const char* path)
    {
        CDataBaseNode* node = gCampaignRoot->findNodeByPath(path, false);
        if (!node || node->getValueType() != kValueString)
            return "<none>";
        return static_cast<CStringValue*>(node->getValue())->getValue();
    }
    void setNodeText(const char* path, const std::string& text)
    {
        CDataBaseNode* node =
            gCampaignRoot->findOrCreateNode(path, false, kValueString, nullptr, kNotifyDefault);
        ASSERT_NE(node, nullptr);
        if (static_cast<CStringValue*>(node->getValue())->setValue(text, false))
            node->getValue()->notifyChanged(0, kNotifyDefault);
    }
    static void sendKey(uint32_t virtualKey) { mainWindowProc(qmplat::kWmKeyDown, virtualKey, 1); }
    static void sendChar(uint32_t character) { mainWindowProc(qmplat::kWmChar, character, 1); }
    CDataBaseNode* m_record = nullptr;
};

TEST_F(StringControlTest, DefinitionSetsTheInitialText)
{
    setNodeText("sheet.one.kept", "already");
    CLogCapture log;
    CWindowInstance* w = openOn(
        "<stringfield name='kept'><bounds>0,0,100,20</bounds><font>testfont</font><default>new</default>"
        "</stringfield>"
        "<stringfield name='fresh'><bounds>0,20,100,20</bounds><font>testfont</font>"
        "<default>two\\nlines</default></stringfield>"
        "<stringfield name='fixed'><bounds>0,40,100,20</bounds><font>testfont</font><static text='shown'/>"
        "</stringfield>"
        "<stringfield name='hint'><bounds>0,60,100,20</bounds><font>testfont</font>"
        "<empty text='type here'/></stringfield>"
        "<stringfield name='hidden'><bounds>0,80,100,20</bounds><font>testfont</font><readonly/>"
        "<empty hidereadonly='' text='type here'/></stringfield>"
        "<stringcontrol name='free'><bounds>0,100,100,20</bounds><font>nofont</font><default>own</default>"
        "</stringcontrol>");
    EXPECT_EQ(nodeText("sheet.one.kept"), "already") << "a node that held a string keeps it";
    EXPECT_EQ(nodeText("sheet.one.fresh"), "two\nlines");
    EXPECT_EQ(nodeText("sheet.one.fixed"), "shown");
    EXPECT_TRUE(string(w, "fixed")->isReadOnly(false));
    EXPECT_FALSE(string(w, "fixed")->isReadOnly(true)) << "only the attribute makes it read-only";

    CStringControl* hint = string(w, "hint");
    EXPECT_EQ(hint->getText(false), "type here");
    EXPECT_EQ(hint->getText(true), "");
    EXPECT_TRUE(hint->isEmpty());
    hint->takeFocus();
    EXPECT_EQ(hint->getText(false), "") << "with the focus the placeholder goes";
    ASSERT_NE(hint->getTextPointer(false), nullptr);
    clearKeyboardFocus();
    EXPECT_EQ(run(w, "v = hint.getValue(); e, h = hint.getEmptyText(); h = tostring(h)"), "");
    EXPECT_EQ(field(w, "v"), "");
    EXPECT_EQ(field(w, "e"), "type here");
    EXPECT_EQ(field(w, "h"), "false");
    EXPECT_EQ(string(w, "hidden")->getTextPointer(false), nullptr) << "no placeholder while read-only";

    CStringControl* free = string(w, "free");
    EXPECT_EQ(free->getDatabaseNode(), nullptr);
    EXPECT_EQ(free->getText(true), "own");
    EXPECT_EQ(free->getKind(), EControlKind::kString);
    EXPECT_TRUE(log.contains("stringcontrol: Could not find font (nofont)"));
}

// The road of one edit: keys through the real window procedure into the bound node, its "onUpdate",
// the control's "onValueChanged" and its observers; Backspace comes as a key and as character 8.
TEST_F(StringControlTest, EditFromKeysToTheNode)
{
    CWindowInstance* w = openOn("<stringfield name='name'><bounds>0,0,200,20</bounds><font>testfont</font>"
                                "<script>changes = 0\nfunction onValueChanged() changes = changes + 1 end"
                                "</script></stringfield>"
                                "<stringfield name='other' source='name'><bounds>0,20,200,20</bounds>"
                                "<font>testfont</font></stringfield>");
    CStringControl* name = string(w, "name");
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(run(w, "updates = 0\nname.getDatabaseNode().onUpdate = function() updates = updates + 1 end"),
              "");
    CValueObserver observer;
    name->addObserver(&observer);
    name->takeFocus();

    for (char c : std::string("abc"))
        sendChar(uint32_t(c));
    EXPECT_EQ(nodeText("sheet.one.name"), "abc");
    EXPECT_EQ(field(w, "updates"), "3") << "one write and one onUpdate per keystroke";
    EXPECT_EQ(scriptValue(name, "changes"), "3");
    EXPECT_EQ(observer.m_changes, 3);

    sendKey(qmplat::kVkBack);
    sendChar(8);
    EXPECT_EQ(nodeText("sheet.one.name"), "ab");
    EXPECT_EQ(field(w, "updates"), "4");
    holdModifiers(EMods::kCtrl);
    sendKey('Z');
    holdModifiers(EMods::kNone);
    EXPECT_EQ(nodeText("sheet.one.name"), "abc") << "undo takes the Backspace back";
    EXPECT_EQ(name->getCursorPosition(), 3u);

    // Ctrl+A with Control held, then a character over the selection; with Alt as well it does nothing.
    holdModifiers(EMods::kCtrl | EMods::kAlt);
    mainWindowProc(qmplat::kWmSysKeyDown, 'A', 1);
    holdModifiers(EMods::kCtrl);
    sendKey('A');
    holdModifiers(EMods::kNone);
    sendChar('z');
    EXPECT_EQ(nodeText("sheet.one.name"), "z");

    // A field with the same node follows without an edit of its own.
    ASSERT_NE(string(w, "other"), nullptr);
    EXPECT_EQ(string(w, "other")->getText(true), "z");

    // Tab (a key press and character 9) moves to the next field; Escape hands the focus to the chat
    // entry box; the value stays.
    sendKey(qmplat::kVkTab);
    sendChar(9);
    EXPECT_TRUE(string(w, "other")->hasFocus());
    EXPECT_EQ(nodeText("sheet.one.name"), "z");
    CChatBox chat;
    setChatEntryBoxFocusTarget(&chat);
    sendChar(27);
    EXPECT_FALSE(string(w, "other")->hasFocus());
    EXPECT_TRUE(chat.hasFocus());
    EXPECT_EQ(nodeText("sheet.one.name"), "z");
    name->removeObserver(&observer);
}

// Typed text goes from SDL through the platform layer: keys 187 and 189 ("=" and "-") type their
// characters, and characters outside code page 1252 arrive replaced, never as UTF-8 bytes.
TEST_F(StringControlTest, TypedTextThroughThePlatformLayer)
{
    openOn("<stringfield name='name'><bounds>0,0,200,20</bounds><font>testfont</font></stringfield>");
    string(m_windows.back().get(), "name")->takeFocus();
    std::vector<SDL_Event> events;
    for (SDL_Keycode key : {SDLK_EQUALS, SDLK_MINUS})
    {
        SDL_Event down{};
        down.type = SDL_KEYDOWN;
        down.key.keysym.sym = key;
        events.push_back(down);
        SDL_Event text{};
        text.type = SDL_TEXTINPUT;
        text.text.text[0] = char(key);
        events.push_back(text);
    }
    SDL_Event wide{};
    wide.type = SDL_TEXTINPUT;
    std::snprintf(wide.text.text, sizeof(wide.text.text), "%s", "\xc3\xa9\xe2\x82\xac\xe2\x86\x92");
    events.push_back(wide);
    std::vector<uint32_t> downKeys;
    for (const SDL_Event& event : events)
    {
        std::vector<qmplat::SMessage> messages;
        qmplat::translateEvent(event, messages);
        for (const qmplat::SMessage& m : messages)
        {
            if (m.message == qmplat::kWmKeyDown)
                downKeys.push_back(uint32_t(m.wParam));
            mainWindowProc(m.message, m.wParam, m.lParam);
        }
    }
    EXPECT_EQ(downKeys, (std::vector<uint32_t>{qmplat::kVkOemPlus, qmplat::kVkOemMinus}));
    EXPECT_EQ(nodeText("sheet.one.name"), "=-\xe9\x80?");
}

TEST_F(StringControlTest, DelayedUpdateWritesOnFocusLoss)
{
    CWindowInstance* w = openOn("<stringfield name='name'><bounds>0,0,200,20</bounds><font>testfont</font>"
                                "<delaykeyupdate/></stringfield>");
    CStringControl* name = string(w, "name");
    ASSERT_EQ(run(w, "updates = 0\nname.getDatabaseNode().onUpdate = function() updates = updates + 1 end"),
              "");
    name->takeFocus();
    EXPECT_TRUE(name->isEditing());
    type(name, "abc");
    EXPECT_EQ(nodeText("sheet.one.name"), "");
    EXPECT_EQ(name->getText(true), "abc");
    clearKeyboardFocus();
    EXPECT_EQ(nodeText("sheet.one.name"), "abc");
    EXPECT_EQ(field(w, "updates"), "1") << "written once";

    // A value arriving meanwhile (from the network) replaces the text being typed.
    name->takeFocus();
    type(name, "def");
    setNodeText("sheet.one.name", "from host");
    EXPECT_EQ(name->getText(true), "from host");
    key(name, qmplat::kVkEnd);
    type(name, "!");
    clearKeyboardFocus();
    EXPECT_EQ(nodeText("sheet.one.name"), "from host!");

    // A script's setValue during the edit is what the field shows and what focus loss writes back; the
    // buffer kept the typed text, which then overwrote the script's value.
    name->takeFocus();
    type(name, "typed");
    ASSERT_EQ(run(w, "name.setValue('by script')"), "");
    EXPECT_TRUE(name->isEditing());
    EXPECT_EQ(name->getText(true), "by script");
    clearKeyboardFocus();
    EXPECT_EQ(nodeText("sheet.one.name"), "by script");
    name->takeFocus();
    key(name, qmplat::kVkEnd);
    type(name, "!");
    clearKeyboardFocus();
    EXPECT_EQ(nodeText("sheet.one.name"), "by script!");

    // Going away with the focus writes the edit.
    name->takeFocus();
    type(name, "?");
    m_windows.clear();
    EXPECT_EQ(nodeText("sheet.one.name"), "by script!?");
}

// A focused field that a script hides gives up the focus: its delayed edit is written as on any focus
// loss, and keys typed afterwards no longer reach the invisible field and its node.
TEST_F(StringControlTest, HidingTheFocusedFieldDropsTheFocus)
{
    CWindowInstance* w = openOn("<stringfield name='name'><bounds>0,0,200,20</bounds><font>testfont</font>"
                                "<delaykeyupdate/></stringfield>");
    CStringControl* name = string(w, "name");
    name->takeFocus();
    sendChar('a');
    sendChar('b');
    ASSERT_EQ(run(w, "name.setVisible(false)"), "");
    EXPECT_FALSE(name->hasFocus());
    EXPECT_EQ(nodeText("sheet.one.name"), "ab");
    sendChar('z');
    EXPECT_EQ(nodeText("sheet.one.name"), "ab");
    EXPECT_EQ(name->getText(true), "ab");
}

TEST_F(StringControlTest, ScriptSetValue)
{
    CLogCapture log;
    CWindowInstance* w =
        openOn("<stringfield name='name'><bounds>0,0,200,20</bounds><font>testfont</font><readonly/>"
               "<script>function onValueChanged() setValue('again') end</script></stringfield>"
               "<stringfield name='locked'><bounds>0,20,200,20</bounds><font>testfont</font></stringfield>");
    EXPECT_EQ(run(w, "name.setValue(12)"), "");
    EXPECT_EQ(nodeText("sheet.one.name"), "12") << "the read-only attribute does not stop a script";
    EXPECT_TRUE(log.contains("setValue: Recursive control event or call terminated (stringcontrol:name)"))
        << "the handler's own setValue is refused";
    EXPECT_EQ(run(w, "name.setValue()"), "");
    EXPECT_EQ(nodeText("sheet.one.name"), "");

    gCampaignRoot->findNodeByPath("sheet.one.locked", false)->setStatic(true);
    EXPECT_EQ(run(w, "locked.setValue('x')"), "");
    EXPECT_EQ(nodeText("sheet.one.locked"), "") << "a node this user may not write is left alone";
    EXPECT_TRUE(string(w, "locked")->isReadOnly(false));
    EXPECT_FALSE(string(w, "locked")->canTakeFocus());
}

TEST_F(StringControlTest, DragAndDropOfStrings)
{
    setNodeText("sheet.one.single", "drag me");
    setNodeText("sheet.one.multi", "select me");
    CWindowInstance* w =
        openOn("<stringfield name='single'><bounds>0,0,200,20</bounds><font>testfont</font></stringfield>"
               "<stringfield name='multi'><bounds>0,20,200,40</bounds><font>testfont</font>"
               "<multilinespacing>12</multilinespacing></stringfield>");
    UiPoint origin;
    w->getPosition(origin);
    CStringControl* single = string(w, "single");
    EXPECT_EQ(single->onDragStart(0, qmplat::kMkLButton, UiPoint{origin.x + 5, origin.y + 5},
                                  UiPoint{origin.x + 5, origin.y + 5}),
              EMouseResult::Handled);
    auto* data = dynamic_cast<CStringDragData*>(mouseCursor().getDragData());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->m_type, "string");
    EXPECT_EQ(data->m_text, "drag me");
    EXPECT_EQ(data->m_path, "sheet.one.single");

    // The same gesture in a multiline field selects.
    CStringControl* multi = string(w, "multi");
    multi->setCursorPosition(0, true);
    EXPECT_EQ(multi->onDragStart(0, qmplat::kMkLButton, UiPoint{origin.x + 35, origin.y + 25},
                                 UiPoint{origin.x + 35, origin.y + 25}),
              EMouseResult::Handled);
    EXPECT_EQ(multi->getCursorPosition(), 3u);
    EXPECT_EQ(multi->getSelectionPosition(), 0u);

    // Dropping the string inserts it under the point; Ctrl+Z takes it out again.
    EXPECT_EQ(multi->onDrop(0, 0, UiPoint{origin.x + 65, origin.y + 25}, data), EMouseResult::Handled);
    EXPECT_EQ(nodeText("sheet.one.multi"), "selectdrag me me");
    multi->takeFocus();
    key(multi, 'Z', EMods::kCtrl);
    EXPECT_EQ(nodeText("sheet.one.multi"), "select me");
}

// A password field (<password />) keeps what is typed in its node but lays it out as dots, and lets none
// of it out: Ctrl+C and Ctrl+X copy nothing, a drag selects instead of carrying the text, and Ctrl+Left
// jumps to the start rather than to the word break a blank makes.
TEST_F(StringControlTest, HiddenTextStaysInItsField)
{
    CWindowInstance* w = openOn("<stringfield name='secret'><bounds>0,0,200,20</bounds><font>testfont</font>"
                                "<password /></stringfield>"
                                "<stringfield name='dots'><bounds>0,20,200,20</bounds><font>testfont</font>"
                                "</stringfield>");
    CStringControl* secret = string(w, "secret");
    ASSERT_NE(secret, nullptr);
    secret->takeFocus();
    for (char c : std::string("ab cd"))
        sendChar(uint32_t(c));
    EXPECT_EQ(nodeText("sheet.one.secret"), "ab cd");

    // Laid out as the same number of dots: the caret stands where it does after five dots.
    setNodeText("sheet.one.dots", std::string(5, ITextField::kHiddenCharacter));
    CStringControl* dots = string(w, "dots");
    dots->setCursorPosition(5, true);
    secret->updateLayout();
    dots->updateLayout();
    EXPECT_EQ(secret->getCaretX(), dots->getCaretX());

    ASSERT_EQ(SDL_SetClipboardText("before"), 0);
    holdModifiers(EMods::kCtrl);
    sendKey('A');
    sendKey('C');
    sendKey('X');
    holdModifiers(EMods::kNone);
    std::string clip;
    ASSERT_TRUE(qmplat::getClipboardText(clip));
    EXPECT_EQ(clip, "before");
    EXPECT_EQ(nodeText("sheet.one.secret"), "") << "Ctrl+X still cuts";
    for (char c : std::string("ab cd"))
        sendChar(uint32_t(c));

    holdModifiers(EMods::kCtrl);
    sendKey(qmplat::kVkLeft);
    holdModifiers(EMods::kNone);
    EXPECT_EQ(secret->getCursorPosition(), 0u);

    UiPoint origin;
    w->getPosition(origin);
    secret->onDragStart(0, qmplat::kMkLButton, UiPoint{origin.x + 5, origin.y + 5},
                        UiPoint{origin.x + 5, origin.y + 5});
    EXPECT_EQ(mouseCursor().getDragData(), nullptr);
}

TEST_F(StringControlTest, MouseClicksPlaceTheCaret)
{
    setNodeText("sheet.one.name", "abcdef");
    CWindowInstance* w =
        openOn("<stringfield name='name'><bounds>0,0,200,20</bounds><font>testfont</font></stringfield>");
    UiPoint origin;
    w->getPosition(origin);
    CStringControl* name = string(w, "name");
    setCurrentMouseTarget(name);
    EXPECT_EQ(
        name->onMouseButton(qmplat::kWmLButtonDown, qmplat::kMkLButton, UiPoint{origin.x + 25, origin.y + 5}),
        EMouseResult::Handled);
    EXPECT_TRUE(name->hasFocus());
    EXPECT_EQ(name->getCursorPosition(), 2u);
    EXPECT_EQ(name->onMouseButton(qmplat::kWmLButtonDown, qmplat::kMkLButton | qmplat::kMkShift,
                                  UiPoint{origin.x + 45, origin.y + 5}),
              EMouseResult::Handled);
    EXPECT_EQ(name->getCursorPosition(), 4u);
    EXPECT_EQ(name->getSelectionPosition(), 2u) << "Shift extends the selection";
    // A right click inside the selection keeps it; the button stays for the radial menu.
    EXPECT_NE(
        name->onMouseButton(qmplat::kWmRButtonDown, qmplat::kMkRButton, UiPoint{origin.x + 35, origin.y + 5}),
        EMouseResult::Handled);
    EXPECT_EQ(name->getSelectionPosition(), 2u);
    name->onMouseButton(qmplat::kWmRButtonDown, qmplat::kMkRButton, UiPoint{origin.x + 5, origin.y + 5});
    EXPECT_EQ(name->getCursorPosition(), 0u);
    EXPECT_EQ(name->getSelectionPosition(), 0u);
    setCurrentMouseTarget(nullptr);
}

// A node deleted under the field leaves it empty and read-only; a field whose binding failed stays so.
TEST_F(StringControlTest, LostOrMissingNode)
{
    gCampaignRoot->findOrCreateNode("sheet.one.number", false, kValueNumber, nullptr, kNotifyDefault);
    CLogCapture log;
    CWindowInstance* w =
        openOn("<stringfield name='name'><bounds>0,0,200,20</bounds><font>testfont</font></stringfield>"
               "<stringfield name='number'><bounds>0,20,200,20</bounds><font>testfont</font></stringfield>");
    CStringControl* number = string(w, "number");
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->getValue(), nullptr);
    EXPECT_TRUE(number->isReadOnly(false));
    EXPECT_TRUE(log.contains("windowcontrol: Database type mismatch"));

    CStringControl* name = string(w, "name");
    name->takeFocus();
    gCampaignRoot->findNodeByPath("sheet.one.name", false)->remove(ERemoveFlags::Force, kNotifyDefault);
    EXPECT_EQ(name->getDatabaseNode(), nullptr);
    EXPECT_TRUE(name->isEmpty());
    EXPECT_TRUE(name->isReadOnly(false));
    type(name, "x");
    EXPECT_EQ(name->getText(true), "");
    EXPECT_EQ(run(w, "name.setValue('y')"), "");
}
} // namespace
