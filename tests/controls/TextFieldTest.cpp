// The text field: the key map's edits and moves with their events, word moves, undo, the clipboard
// through the platform layer, the length limit, line layout against known layouts (and the partial
// relayout against a whole one), hit testing, scrolling, focus and the script methods.
#include "controls/TextFieldTestSupport.h"

#include "controls/TypingState.h"
#include "platform/Clipboard.h"
#include "render/Graphics.h"

#include <random>
#include <vector>

namespace
{
using qmplat::kVkBack;
using qmplat::kVkDelete;
using qmplat::kVkDown;
using qmplat::kVkEnd;
using qmplat::kVkHome;
using qmplat::kVkLeft;
using qmplat::kVkNext;
using qmplat::kVkPrior;
using qmplat::kVkReturn;
using qmplat::kVkRight;
using qmplat::kVkUp;

// Handlers that note each navigation event in "log".
const char* const kEventScript = "<script>log = ''\n"
                                 "function onNavigateLeft() log = log .. 'left ' end\n"
                                 "function onNavigateRight() log = log .. 'right ' end\n"
                                 "function onNavigateUp() log = log .. 'up ' end\n"
                                 "function onNavigateDown() log = log .. 'down ' end\n"
                                 "function onDeleteUp() log = log .. 'delup ' end\n"
                                 "function onDeleteDown() log = log .. 'deldown ' end\n"
                                 "function onChar(c) log = log .. 'char' .. c .. ' ' end\n"
                                 "</script>";

// One key press of a case: a virtual key code or a plain letter such as 'A', with the modifiers
// held during it.
struct SKey
{
    uint32_t key;
    EMods mods;
};

class TextFieldTest : public CTextFieldFixture
{
protected:
    // Opens a field whose script notes events in "log" and puts text, caret and anchor into it.
    // The text goes straight into m_text, so it leaves no undo entry. Passing true to
    // setCursorPosition() takes the anchor along with the caret, so the anchor has to be set last
    // or the selection would collapse. The multiline field is 60 high with lines of 12, which
    // makes a page five lines.
    CTestTextField* fieldWith(const std::string& text, unsigned caret, unsigned anchor, bool multiline)
    {
        CTestTextField* f =
            openField(std::string(multiline ? "<multilinespacing>12</multilinespacing>" : "") + kEventScript,
                      multiline ? "0,0,100,60" : "0,0,100,24");
        f->m_text = text;
        f->setCursorPosition(caret, true);
        f->setSelectionPosition(anchor);
        return f;
    }
};

// Runs each row against a field of its own and compares text, caret, anchor and event log. The
// events mark a key that had nowhere to go: Backspace at position 0 logs "delup " and Left at
// position 0 logs "left ", while the same keys inside the text log nothing.
TEST_F(TextFieldTest, EditingKeysChangeTextCaretAndFireEvents)
{
    struct SCase
    {
        const char* name;
        const char* text;
        unsigned caret;
        // The other end of the selection, on either side of the caret; equal to the caret when
        // nothing is selected.
        unsigned anchor;
        bool multiline;
        std::vector<SKey> keys;
        // Characters typed after the keys, or before the undo key in a case that ends with Ctrl+Z.
        const char* typed;
        const char* expectText;
        unsigned expectCaret;
        unsigned expectAnchor;
        // What the handlers wrote, in order. onChar gets the character's code, so typing X over a
        // selection logs "char88 ".
        const char* expectLog;
    };
    const EMods none = EMods::kNone;
    const EMods shift = EMods::kShift;
    const EMods ctrl = EMods::kCtrl;
    const SCase cases[] = {
        {"backspace", "abc", 2, 2, false, {{kVkBack, none}}, "", "ac", 1, 1, ""},
        {"backspace at start", "abc", 0, 0, false, {{kVkBack, none}}, "", "abc", 0, 0, "delup "},
        {"delete", "abc", 1, 1, false, {{kVkDelete, none}}, "", "ac", 1, 1, ""},
        {"delete at end", "abc", 3, 3, false, {{kVkDelete, none}}, "", "abc", 3, 3, "deldown "},
        {"backspace selection", "abcdef", 4, 1, false, {{kVkBack, none}}, "", "aef", 1, 1, ""},
        {"delete selection", "abcdef", 1, 4, false, {{kVkDelete, none}}, "", "aef", 1, 1, ""},
        {"type over selection", "abcdef", 1, 4, false, {}, "X", "aXef", 2, 2, "char88 "},
        {"left collapses only", "abcdef", 4, 1, false, {{kVkLeft, none}}, "", "abcdef", 1, 1, ""},
        {"right collapses only", "abcdef", 1, 4, false, {{kVkRight, none}}, "", "abcdef", 4, 4, ""},
        {"shift left at start", "abc", 0, 2, false, {{kVkLeft, shift}}, "", "abc", 0, 2, "left "},
        {"left at start", "abc", 0, 0, false, {{kVkLeft, none}}, "", "abc", 0, 0, "left "},
        {"right at end", "abc", 3, 3, false, {{kVkRight, none}}, "", "abc", 3, 3, "right "},
        {"shift right grows",
         "abc",
         1,
         1,
         false,
         {{kVkRight, shift}, {kVkRight, shift}},
         "",
         "abc",
         3,
         1,
         ""},
        {"shift left shrinks", "abc", 3, 1, false, {{kVkLeft, shift}}, "", "abc", 2, 1, ""},
        {"end then home", "abc", 1, 1, false, {{kVkEnd, none}, {kVkHome, none}}, "", "abc", 0, 0, ""},
        {"shift home", "abc", 3, 3, false, {{kVkHome, shift}}, "", "abc", 0, 3, ""},
        {"single up and down",
         "abc",
         1,
         1,
         false,
         {{kVkUp, none}, {kVkDown, none}},
         "",
         "abc",
         1,
         1,
         "up down "},
        {"single page keys", "abc", 1, 1, false, {{kVkPrior, none}, {kVkNext, none}}, "", "abc", 1, 1, ""},
        {"ctrl a then backspace", "hello", 2, 2, false, {{'A', ctrl}, {kVkBack, none}}, "", "", 0, 0, ""},
        {"ctrl a then undo",
         "hello",
         2,
         2,
         false,
         {{'A', ctrl}, {kVkBack, none}, {'Z', ctrl}},
         "",
         "hello",
         5,
         0,
         ""},
        {"alt ctrl a does nothing", "hello", 2, 2, false, {{'A', ctrl | EMods::kAlt}}, "", "hello", 2, 2, ""},
        {"undo typing", "ab", 2, 2, false, {{'Z', ctrl}}, "cd", "abc", 3, 3, "char99 char100 "},
        {"control characters ignored", "ab", 1, 1, false, {}, "\b\t\r\x1b", "ab", 1, 1, ""},
        {"join without break changes nothing", "a b", 0, 0, true, {{'J', ctrl}}, "", "a b", 0, 0, ""},
        {"join first break after caret", "a\nb\nc", 1, 1, true, {{'J', ctrl}}, "", "a b\nc", 1, 1, ""},
        {"join breaks in selection", "a\nb\nc\nd", 0, 5, true, {{'J', ctrl}}, "", "a b c\nd", 0, 0, ""},
        {"enter in multiline", "ab", 1, 1, true, {{kVkReturn, none}}, "", "a\nb", 2, 2, ""},
        {"multiline up on first line", "ab\ncd", 1, 1, true, {{kVkUp, none}}, "", "ab\ncd", 1, 1, "up "},
        {"multiline down on last line", "ab\ncd", 4, 4, true, {{kVkDown, none}}, "", "ab\ncd", 4, 4, "down "},
        // abcdef | xy | 123456: the column is kept from the last layout, and a point right of a
        // broken line lands before its break.
        {"multiline down keeps column",
         "abcdef\nxy\n123456",
         5,
         5,
         true,
         {{kVkDown, none}},
         "",
         "abcdef\nxy\n123456",
         9,
         9,
         ""},
        {"multiline down twice",
         "abcdef\nxy\n123456",
         5,
         5,
         true,
         {{kVkDown, none}, {kVkDown, none}},
         "",
         "abcdef\nxy\n123456",
         12,
         12,
         ""},
        {"multiline shift up selects",
         "abcdef\nxy",
         8,
         8,
         true,
         {{kVkUp, shift}},
         "",
         "abcdef\nxy",
         1,
         8,
         ""},
        {"multiline home and end", "abc\ndefg", 5, 5, true, {{kVkEnd, none}}, "", "abc\ndefg", 8, 8, ""},
        {"multiline home", "abc\ndefg", 6, 6, true, {{kVkHome, none}}, "", "abc\ndefg", 4, 4, ""},
        {"multiline ctrl end", "abc\ndefg", 1, 1, true, {{kVkEnd, ctrl}}, "", "abc\ndefg", 8, 8, ""},
        {"multiline end before break", "abc\ndefg", 1, 1, true, {{kVkEnd, none}}, "", "abc\ndefg", 3, 3, ""},
        // Page Down with fewer lines left than fit lands at the end of the text.
        {"page down to end", "a\nb\nc", 0, 0, true, {{kVkNext, none}}, "", "a\nb\nc", 5, 5, ""},
        {"page up to top",
         "a\nb\nc\nd\ne\nf\ng",
         13,
         13,
         true,
         {{kVkPrior, none}},
         "",
         "a\nb\nc\nd\ne\nf\ng",
         3,
         3,
         ""},
    };
    for (const SCase& c : cases)
    {
        CTestTextField* f = fieldWith(c.text, c.caret, c.anchor, c.multiline);
        for (const SKey& k : c.keys)
        {
            // Undo needs something to take back, so the typing comes first here: "ab" becomes
            // "abcd" and one Ctrl+Z leaves "abc", since each typed character is a step of its own.
            if (k.key == 'Z' && *c.typed)
                type(f, c.typed);
            key(f, k.key, k.mods);
        }
        // A case ending in Ctrl+Z has had its typing in the loop; typing again would change the
        // text that the undo restored.
        if (c.keys.empty() || !(c.keys.back().key == 'Z'))
            type(f, c.typed);
        EXPECT_EQ(f->m_text, c.expectText) << c.name;
        EXPECT_EQ(f->getCursorPosition(), c.expectCaret) << c.name;
        EXPECT_EQ(f->getSelectionPosition(), c.expectAnchor) << c.name;
        EXPECT_EQ(scriptValue(f, "log"), c.expectLog) << c.name;
        // The next case gets a new window, so no undo entry, selection or event log carries over.
        m_windows.clear();
        clearWindowClasses();
    }
}

// The words start at 0, 5 and 15 and the text ends at 19. Right goes to the start of the next
// word, over both spaces at once (0 to 5), or to the end of the text after the last word. Left
// goes to the start of the current word (7 to 5), or from a word's start to the one before.
// "two\tthree" counts as one word, so 5 goes right to 15.
TEST_F(TextFieldTest, WordMovesTreatSpaceAndLineBreakAsSeparators)
{
    // A tab belongs to its word.
    const std::string text = "one  two\tthree\nfour";
    struct SCase
    {
        unsigned from;
        uint32_t key;
        unsigned to;
    };
    const SCase cases[] = {
        {19, kVkLeft, 15}, {15, kVkLeft, 5},  {5, kVkLeft, 0},    {0, kVkLeft, 0},  {7, kVkLeft, 5},
        {0, kVkRight, 5},  {5, kVkRight, 15}, {15, kVkRight, 19}, {2, kVkRight, 5}, {19, kVkRight, 19},
    };
    CTestTextField* f = fieldWith(text, 0, 0, true);
    for (const SCase& c : cases)
    {
        f->setCursorPosition(c.from, true);
        key(f, c.key, EMods::kCtrl);
        EXPECT_EQ(f->getCursorPosition(), c.to) << c.from << (c.key == kVkLeft ? " left" : " right");
        // Without Shift the anchor moves with the caret, so no selection is left behind.
        EXPECT_EQ(f->getSelectionPosition(), c.to);
    }
    // With Shift the anchor stays.
    f->setCursorPosition(0, true);
    key(f, kVkRight, EMods::kCtrl | EMods::kShift);
    EXPECT_EQ(f->getCursorPosition(), 5u);
    EXPECT_EQ(f->getSelectionPosition(), 0u);
}

// Covers the three rules of the undo list: a state equal to the last one is not added again, the
// list holds 100 entries and drops the oldest beyond that, and an undo by key removes the entry it
// restores without making one for redo.
TEST_F(TextFieldTest, UndoListKeepsDistinctStatesUpToItsLimit)
{
    CTestTextField* f = fieldWith("start", 5, 5, false);
    f->saveUndoState();
    f->saveUndoState();
    EXPECT_EQ(f->getUndoCount(), 1u) << "an unchanged text is saved once";
    for (int i = 0; i < 100; ++i)
    {
        f->m_text = "text" + std::to_string(i);
        f->saveUndoState();
    }
    EXPECT_EQ(f->getUndoCount(), 100u) << "the 101st distinct state drops the oldest";
    // With true the undo runs through the whole list at once: from "text99" straight to "text0",
    // leaving the list empty.
    f->undo(true);
    EXPECT_EQ(f->m_text, "text0") << "the oldest kept entry, 'start' being dropped";
    EXPECT_EQ(f->getUndoCount(), 0u);

    // An entry of a longer text puts the caret back within the text it restores.
    f->m_text = "a much longer text";
    // The entry is saved with the caret at 18, the end of this text. The caret is then at 1 in
    // "x", so finding it at 18 after the undo shows that the position came from the entry.
    f->setCursorPosition(18, true);
    f->saveUndoState();
    f->m_text = "x";
    f->setCursorPosition(1, true);
    key(f, 'Z', EMods::kCtrl);
    EXPECT_EQ(f->m_text, "a much longer text");
    EXPECT_EQ(f->getCursorPosition(), 18u);
    key(f, 'Z', EMods::kCtrl);
    EXPECT_EQ(f->m_text, "a much longer text") << "nothing left to undo; no redo entry was made";

    // A typed character over a selection takes two steps back.
    f->setCursorPosition(0, true);
    // Selects the first two characters, "a ". Deleting them and inserting Q are saved separately,
    // so the first undo shows the text with the selection already gone and the second brings it
    // back.
    f->setSelectionPosition(2);
    type(f, "Q");
    EXPECT_EQ(f->m_text, "Qmuch longer text");
    key(f, 'Z', EMods::kCtrl);
    EXPECT_EQ(f->m_text, "much longer text");
    key(f, 'Z', EMods::kCtrl);
    EXPECT_EQ(f->m_text, "a much longer text");
}

// A typing state whose answer the test can switch. It starts as true, the state in which typed
// characters add no undo entries.
class CTyping : public ITypingState
{
public:
    bool isUserTyping() const override { return m_typing; }
    bool m_typing = true;
};

TEST_F(TextFieldTest, TypingInANetworkSessionAddsNoUndoSteps)
{
    CTyping typing;
    // The seam is given the address of a local object, so it has to be reset to null before this
    // test returns.
    typingStateSeam().install(&typing);
    CTestTextField* f = fieldWith("", 0, 0, false);
    type(f, "abc");
    EXPECT_EQ(f->getUndoCount(), 0u);
    typing.m_typing = false;
    type(f, "d");
    // Exactly one entry: the d adds its own, and the three characters typed before it are not made
    // up for.
    EXPECT_EQ(f->getUndoCount(), 1u);
    typingStateSeam().install(nullptr);
}

TEST_F(TextFieldTest, ClipboardThroughThePlatformLayer)
{
    struct SCase
    {
        const char* name;
        bool multiline;
        const char* clipboardUtf8;
        const char* expect;
    };
    // Each row pastes between the angle brackets. "\r\n", "\r" and "\n" each count as one break,
    // which a multiline field keeps as "\n" and a single-line field turns into one space. The tab
    // and the \x01 become spaces too. The literal is split after \x01 because c is a hexadecimal
    // digit and would otherwise be read as part of the escape.
    const SCase cases[] = {
        {"crlf multiline", true, "1\r\n2\r3\n4", "<1\n2\n3\n4>"},
        {"crlf single line", false, "1\r\n2\r3\n4", "<1 2 3 4>"},
        {"control characters", true,
         "a\tb\x01"
         "c",
         "<a b c>"},
        // Characters outside code page 1252 are replaced; the euro sign is in it (0x80).
        {"outside latin-1", false, "x\xe2\x82\xac\xe2\x86\x92y", "<x\x80?y>"},
    };
    for (const SCase& c : cases)
    {
        CTestTextField* f = fieldWith("<>", 1, 1, c.multiline);
        // SDL takes UTF-8 and returns 0 on success; the field's text holds one byte per character,
        // so the three-byte euro sign arrives as the single byte 0x80.
        ASSERT_EQ(SDL_SetClipboardText(c.clipboardUtf8), 0);
        key(f, 'V', EMods::kCtrl);
        EXPECT_EQ(f->m_text, c.expect) << c.name;
        // The caret ends up behind the pasted text, just before the closing bracket, hence one
        // less than the length.
        EXPECT_EQ(f->getCursorPosition(), std::string(c.expect).size() - 1) << c.name;
        m_windows.clear();
        clearWindowClasses();
    }

    CTestTextField* f = fieldWith("hello world", 0, 5, false);
    key(f, 'C', EMods::kCtrl);
    std::string clip;
    ASSERT_TRUE(qmplat::getClipboardText(clip));
    EXPECT_EQ(clip, "hello");
    // Caret at 11 and anchor at 5 select " world" backwards from the end; the cut takes the same
    // characters as a selection made the other way round.
    f->setCursorPosition(11, true);
    f->setSelectionPosition(5);
    key(f, 'X', EMods::kCtrl);
    EXPECT_EQ(f->m_text, "hello");
    ASSERT_TRUE(qmplat::getClipboardText(clip));
    EXPECT_EQ(clip, " world");

    // Pasting over a selection, then undoing twice: the paste and the deletion are two steps.
    f->setCursorPosition(0, true);
    f->setSelectionPosition(5);
    key(f, 'V', EMods::kCtrl);
    EXPECT_EQ(f->m_text, " world");
    key(f, 'Z', EMods::kCtrl);
    EXPECT_EQ(f->m_text, "");
    key(f, 'Z', EMods::kCtrl);
    EXPECT_EQ(f->m_text, "hello");

    // An empty clipboard pastes nothing; a selection deleted for it is still announced.
    ASSERT_EQ(SDL_SetClipboardText(""), 0);
    f->setSelectionPosition(0);
    // False leaves the anchor at 0, so the whole of "hello" is selected; true would collapse the
    // selection and leave the paste nothing to delete.
    f->setCursorPosition(5, false);
    // The count is taken just before the paste, because only the difference matters: one
    // announcement, for the deletion.
    const int edits = f->m_edits;
    key(f, 'V', EMods::kCtrl);
    EXPECT_EQ(f->m_text, "");
    EXPECT_EQ(f->m_edits, edits + 1);
}

TEST_F(TextFieldTest, TextStopsAtItsLengthLimit)
{
    CTestTextField* f = fieldWith("", 0, 0, false);
    // Filled directly to two characters below the limit, so that a paste of five has room for only
    // its first two.
    f->m_text.assign(ITextField::kMaxTextLength - 2, 'a');
    f->setCursorPosition(0, true);
    ASSERT_EQ(SDL_SetClipboardText("12345"), 0);
    key(f, 'V', EMods::kCtrl);
    EXPECT_EQ(f->m_text.size(), ITextField::kMaxTextLength);
    EXPECT_EQ(f->m_text.substr(0, 3), "12a") << "what does not fit is left out";
    type(f, "z");
    EXPECT_EQ(f->m_text.size(), ITextField::kMaxTextLength);
    // The paste left the caret at 2, which is where an accepted z would have gone; the 'a' still
    // there shows that it was refused.
    EXPECT_EQ(f->m_text[2], 'a') << "a character past the limit is refused";
    // Typing over a selection still works at the limit.
    f->setSelectionPosition(0);
    // The selection is the pasted "12". It is deleted before the length is checked, so the z fits
    // and the text ends up one character below the limit.
    type(f, "z");
    EXPECT_EQ(f->m_text.substr(0, 2), "za");
}

// Checks line starts, caret line and caret x against fixed results. Glyphs are 10 wide, so a width
// of 35 takes three: "abcdefgh" has no space to break at and is cut at 3 and 6. In "aaa bbb ccc"
// the space after a word stays on that word's line although it no longer fits, giving starts at 0,
// 4 and 8.
TEST_F(TextFieldTest, LinesBreakAsKnownLayouts)
{
    struct SCase
    {
        const char* text;
        bool multiline;
        int width;
        std::vector<unsigned> starts;
        unsigned caret;
        unsigned caretLine;
        // Measured from the start of the caret's line in the text, not from the visible part: 19
        // characters give 190 even in a field 20 wide.
        int caretX;
    };
    const SCase cases[] = {
        // Two letters and a line break: the caret at the end is on the empty second line.
        {"ab\n", true, 100, {0, 3}, 3, 1, 0},
        {"ab\n", true, 100, {0, 3}, 2, 0, 20},
        // A caret where a wrapped line begins belongs to that line.
        {"aaa bbb ccc", true, 35, {0, 4, 8}, 4, 1, 0},
        {"aaa bbb ccc", true, 35, {0, 4, 8}, 11, 2, 30},
        {"abcdefgh", true, 35, {0, 3, 6}, 7, 2, 10},
        {"a\r\nb", true, 100, {0, 3}, 4, 1, 10},
        // A single-line field shows a line break as a space and does not wrap.
        {"a\nb", false, 100, {0}, 3, 0, 30},
        {"aaaa bbbb cccc dddd", false, 20, {0}, 19, 0, 190},
        {"", true, 100, {0}, 0, 0, 0},
    };
    for (const SCase& c : cases)
    {
        CTestTextField* f = openField(c.multiline ? "<multilinespacing>12</multilinespacing>" : "",
                                      "0,0," + std::to_string(c.width) + ",60");
        f->m_text = c.text;
        f->setCursorPosition(c.caret, true);
        // The text was assigned directly, so the layout is brought up to date before the line
        // starts and caret values are read.
        f->updateLayout();
        EXPECT_EQ(f->getLineStarts(), c.starts) << c.text;
        EXPECT_EQ(f->getCaretLine(), c.caretLine) << c.text << " caret " << c.caret;
        EXPECT_EQ(f->getCaretX(), c.caretX) << c.text << " caret " << c.caret;
        m_windows.clear();
        clearWindowClasses();
    }
}

// Guards the partial relayout: after every edit the lines equal those of a field laid out afresh.
TEST_F(TextFieldTest, PartialRelayoutMatchesAWholeLayout)
{
    // Two fields with the same bounds, font and spacing, so that they can differ only in how they
    // came to their layout. At 95 wide a line takes nine glyphs, short enough for an edit to move
    // the breaks of the lines after it.
    defineClass("<windowclass name='two'><sheetdata>"
                "<stringcontrol name='a'><bounds>0,0,95,60</bounds><font>testfont</font>"
                "<multilinespacing>12</multilinespacing></stringcontrol>"
                "<stringcontrol name='b'><bounds>0,0,95,60</bounds><font>testfont</font>"
                "<multilinespacing>12</multilinespacing></stringcontrol></sheetdata></windowclass>");
    CWindowInstance* w = open("two");
    auto* edited = static_cast<CTestTextField*>(w->findControl("a"));
    auto* fresh = static_cast<CTestTextField*>(w->findControl("b"));
    // The fixed seed makes each run of a build repeat the same edits, so a step number from a
    // failure can be reached again.
    std::mt19937 random(7);
    // Spaces and "\n" appear twice and so are drawn twice as often as the others. An insertion
    // repeats a single character, so a "\r\n" pair forms only when separate edits bring the two
    // together, and a later edit can split it again.
    const char alphabet[] = "ab  \n\r\n\tc";
    std::string text;
    for (int step = 0; step < 600; ++step)
    {
        // The range includes the length itself, so text can also be added at the end.
        const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        // About one step in three removes up to four characters. The position is held to the last
        // character, because erasing at the very end would remove nothing.
        if (!text.empty() && random() % 3 == 0)
            text.erase(std::min(at, text.size() - 1), 1 + random() % 4);
        else
            text.insert(at, std::string(1 + random() % 5, alphabet[random() % (sizeof(alphabet) - 1)]));
        // This field keeps its layout from the previous step and gets the whole new text; what can
        // be reused is for updateLayout() to find out.
        edited->m_text = text;
        edited->setCursorPosition(unsigned(at), true);
        edited->updateLayout();
        // An empty field has nothing to show, which drops what it kept of its last layout.
        fresh->m_text.clear();
        fresh->updateLayout();
        fresh->m_text = text;
        fresh->setCursorPosition(unsigned(at), true);
        fresh->updateLayout();
        // Stops at the first difference, since the edited field builds its later layouts on this
        // one.
        ASSERT_EQ(edited->getLineStarts(), fresh->getLineStarts()) << "step " << step;
        ASSERT_EQ(edited->getCaretX(), fresh->getCaretX()) << "step " << step;
        ASSERT_EQ(edited->getCaretLine(), fresh->getCaretLine()) << "step " << step;
    }
}

TEST_F(TextFieldTest, HitTestingFollowsTheLineOffsets)
{
    // A focused single-line text three times the field's width: with the caret at the end the text
    // ends at the right edge; with the caret at 0 it starts at the left edge.
    CTestTextField* f = openField("");
    f->m_text = std::string(30, 'x');
    // Taking the focus selects all and puts the caret at the end. The text is 300 wide in a field
    // of 100, so it is shifted left by 200: x 0 falls on character 20 and x 99, which is 299 in
    // the text, on 29.
    f->setFocus();
    f->updateLayout();
    EXPECT_EQ(f->getIndexAt(0, 5), 20u);
    EXPECT_EQ(f->getIndexAt(99, 5), 29u);
    f->setCursorPosition(0, true);
    f->updateLayout();
    EXPECT_EQ(f->getIndexAt(0, 5), 0u);
    // A point inside a glyph gives that glyph's index, without rounding to the nearer edge: 15 /
    // 10 = 1.
    EXPECT_EQ(f->getIndexAt(15, 5), 1u);
    clearKeyboardFocus();
    m_windows.clear();
    clearWindowClasses();

    // A centred narrow text: a point left of it is the line's start, right of it the end.
    f = openField("<center/>");
    // No updateLayout() follows here, so getIndexAt() has to answer for the new text by itself.
    // The text is 40 wide and centred in 100, so it starts at 30: x 35 is in the first glyph and x
    // 45 in the second.
    f->m_text = "abcd";
    EXPECT_EQ(f->getIndexAt(10, 5), 0u);
    EXPECT_EQ(f->getIndexAt(35, 5), 0u);
    EXPECT_EQ(f->getIndexAt(45, 5), 1u);
    EXPECT_EQ(f->getIndexAt(95, 5), 4u);
    m_windows.clear();
    clearWindowClasses();

    // Multiline: the line under the point, scrolled; past the last line the text's end.
    f = openField("<multilinespacing>12</multilinespacing>", "0,0,100,24");
    f->m_text = "ab\ncd\nef\ngh";
    f->updateLayout();
    EXPECT_EQ(f->getIndexAt(15, 13), 4u);
    EXPECT_EQ(f->getIndexAt(90, 13), 5u) << "before the line's break";
    EXPECT_EQ(f->getIndexAt(5, 200), 11u);
    EXPECT_TRUE(f->scrollBy(0, -12));
    EXPECT_EQ(f->getIndexAt(15, 13), 7u);
    // y -40 with the scroll of 12 is 28 above the text; such a point gives the end of the text, as
    // one below the last line does.
    EXPECT_EQ(f->getIndexAt(5, -40), 11u) << "a negative line";
}

TEST_F(TextFieldTest, ScrollStateAndLimits)
{
    CTestTextField* f = openField("<multilinespacing>12</multilinespacing>", "0,0,100,50");
    f->m_text = "0\n1\n2\n3\n4\n5\n6\n7\n8\n9";
    f->updateLayout();
    int values[6];
    // The first three values are horizontal and stay 0; the others are content height, position
    // and visible height. Ten lines of 12 make the 120.
    f->getScrollState(values[0], values[1], values[2], values[3], values[4], values[5]);
    EXPECT_EQ(std::vector<int>(values, values + 6), (std::vector<int>{0, 0, 0, 120, 0, 50}));
    // The amount is relative to the current offset, and negative moves down the text. Only whole
    // lines count as visible, four in a height of 50, so the last position is six lines down. The
    // offset is kept as -72 and reported as 72.
    EXPECT_TRUE(f->setScrollPosition(0, -1000));
    EXPECT_EQ(f->getScrollOffset(), -72) << "10 - 50 / 12 = 6 lines";
    f->getScrollState(values[0], values[1], values[2], values[3], values[4], values[5]);
    EXPECT_EQ(values[4], 72);
    EXPECT_FALSE(f->setScrollPosition(0, -1)) << "clamped";
    EXPECT_TRUE(f->scrollBy(0, 500));
    EXPECT_EQ(f->getScrollOffset(), 0);

    // The caret moved to the last line comes into view on the next draw.
    f->setCursorPosition(19, true);
    EXPECT_TRUE(f->isRevealPending());
    CGraphics measure;
    f->drawText(measure, nullptr, 0, 0, nullptr);
    EXPECT_FALSE(f->isRevealPending());
    EXPECT_EQ(f->getScrollOffset(), -(10 - 4) * 12 + 0) << "the caret's line is the last visible one";
    RECT reveal = f->getRevealRect();
    // The caret's line starts at 108 in the text and at 36 after the scroll, so its foot at 48 is
    // still inside the height of 50.
    EXPECT_EQ(reveal.top, 9 * 12 - 72);
    EXPECT_EQ(reveal.bottom, reveal.top + 12);

    // A text that fits scrolls back to the top; a single-line field never scrolls.
    f->m_text = "short";
    f->updateLayout();
    // The offset was still -72 from the longer text. The call returns true because the offset
    // changes, although the new limit turns the requested move down into a return to 0.
    EXPECT_TRUE(f->scrollBy(0, -12));
    EXPECT_EQ(f->getScrollOffset(), 0);
    m_windows.clear();
    clearWindowClasses();
    f = openField("");
    f->m_text = "x";
    EXPECT_FALSE(f->scrollBy(0, -12));
    f->getScrollState(values[0], values[1], values[2], values[3], values[4], values[5]);
    EXPECT_EQ(std::vector<int>(values, values + 6), (std::vector<int>(6, 0)));
}

// Follows one focus cycle through its events. The log is read only at the end, so it also checks
// their order, and onEnter returns true to mark the key as handled.
TEST_F(TextFieldTest, FocusSelectsAllAndFiresItsEvents)
{
    CTestTextField* f = openField("<script>log = ''\n"
                                  "function onGainFocus() log = log .. 'gain ' end\n"
                                  "function onLoseFocus() log = log .. 'lose ' end\n"
                                  "function onEnter() log = log .. 'enter '; return true end\n"
                                  "</script>");
    f->m_text = "hello";
    f->setFocus();
    EXPECT_TRUE(f->hasFocus());
    EXPECT_EQ(f->getCursorPosition(), 5u);
    EXPECT_EQ(f->getSelectionPosition(), 0u);
    key(f, kVkReturn);
    EXPECT_EQ(f->m_text, "hello") << "a handled Enter does nothing else";
    clearKeyboardFocus();
    EXPECT_EQ(f->getSelectionPosition(), 5u) << "focus loss collapses the selection";
    EXPECT_EQ(scriptValue(f, "log"), "gain enter lose ");
}

TEST_F(TextFieldTest, ScriptMethods)
{
    CTestTextField* f = openField("<multilinespacing>12</multilinespacing>");
    f->m_text = "abcdef";
    f->m_placeholder = "type here";
    CWindowInstance* w = f->getWindow();
    // Script positions count from 1, the C++ ones from 0: 0 is raised to 1, and 99 becomes 7, one
    // past the six characters. setSelectionPosition(0) drops the selection, so the anchor reads 4,
    // where the caret is. x 25 is in the third glyph, hence 3.
    EXPECT_EQ(run(w, "f.setCursorPosition(0); a = f.getCursorPosition()\n"
                     "f.setCursorPosition(1); b = f.getCursorPosition()\n"
                     "f.setCursorPosition(4); f.setSelectionPosition(2); c = f.getSelectionPosition()\n"
                     "d = f.getCursorPosition(); f.setSelectionPosition(0); e = f.getSelectionPosition()\n"
                     "f.setCursorPosition(99); g = f.getCursorPosition()\n"
                     "h = f.getIndexAt(25, 5); i = f.getValue(); j = tostring(f.isEmpty())\n"
                     "f.setFont('other'); k = f.getFont(); f.setColor('#ff112233'); f.setColor(nil)\n"
                     "f.setUnderline(true, 3); f.setLine(true); f.setUnderline()"),
              "");
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{{"a", "1"},
                                                                                      {"b", "1"},
                                                                                      {"c", "2"},
                                                                                      {"d", "4"},
                                                                                      {"e", "4"},
                                                                                      {"g", "7"},
                                                                                      {"h", "3"},
                                                                                      {"i", "abcdef"},
                                                                                      {"j", "false"},
                                                                                      {"k", "other"}})
        EXPECT_EQ(field(w, name), value) << name;
    EXPECT_FALSE(f->hasColor());
    EXPECT_GT(f->m_redraws, 0);

    // The placeholder is never the value.
    f->m_text.clear();
    EXPECT_EQ(run(w, "v = f.getValue(); empty = tostring(f.isEmpty())"), "");
    EXPECT_EQ(field(w, "v"), "");
    EXPECT_EQ(field(w, "empty"), "true");

    EXPECT_NE(run(w, "f.setCursorPosition('x')"), "") << "a position must be a number";
    EXPECT_NE(run(w, "f.setFont()"), "");
    // Regression: setColor() with no argument cleared the colour; only nil does, as on a button.
    f->setColor(true, 0xff112233);
    for (const auto& [call, error] : std::vector<std::pair<const char*, const char*>>{
             {"f.setColor()", "bad argument #1 to 'setColor' (string expected, got no value)"},
             {"f.setColor({})", "bad argument #1 to 'setColor' (string expected, got table)"}})
    {
        EXPECT_NE(run(w, call).find(error), std::string::npos) << call << ": " << run(w, call);
        EXPECT_TRUE(f->hasColor()) << call;
    }

    // Focus: a script can take it and hand it to the chat entry box; a read-only field refuses it.
    EXPECT_EQ(run(w, "f.setFocus(); has = tostring(f.hasFocus()); f.setFocus(false)"), "");
    EXPECT_EQ(field(w, "has"), "true");
    EXPECT_FALSE(f->hasFocus());
    f->setReadOnly(true);
    EXPECT_EQ(run(w, "f.setFocus()"), "");
    EXPECT_FALSE(f->hasFocus());

    // A method kept by a script does nothing once its field is gone.
    EXPECT_EQ(run(w, "kept = f.getValue"), "");
    lua_State* L = gScriptState;
    // The function is fetched onto the Lua stack before the window goes, which keeps it alive
    // without the window's scope. Calling it must then succeed and return nil, not raise an error.
    // lua_settop() afterwards removes the scope table and the result.
    w->pushScriptScope();
    lua_getfield(L, -1, "kept");
    m_windows.clear();
    EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, 0);
}

TEST_F(TextFieldTest, DefinitionAttributes)
{
    CTestTextField* f = openField("<multiline spacing='14'/><center/><color>#ff102030</color>"
                                  "<selectioncolor value='#80405060'/><underlineoffset default='on'>2"
                                  "</underlineoffset><lineoffset>3</lineoffset>");
    EXPECT_EQ(f->getLineSpacing(), 14u);
    EXPECT_TRUE(f->isCentered());
    EXPECT_TRUE(f->hasColor());
    EXPECT_EQ(f->getColor(), 0xff102030u);
    // Alpha stays in place while red and blue change places: #80405060 becomes 0x80605040. The
    // plain colour element above is read in its written order.
    EXPECT_EQ(f->getSelectionColor(), 0x80605040u) << "read in blue, green, red order";
    EXPECT_EQ(f->getFontName(), "testfont");
    m_windows.clear();
    clearWindowClasses();

    f = openField("<multiline/>");
    // The spacing is what makes a field multiline, so the bare element has no effect.
    EXPECT_EQ(f->getLineSpacing(), 0u) << "multiline without a spacing leaves the field single-line";
    EXPECT_FALSE(f->hasColor());
    EXPECT_EQ(f->getSelectionColor(), IControlContentSource::kDefaultTextSelectionColor);
}
} // namespace
