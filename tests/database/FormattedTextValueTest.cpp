// The formatted text value: its editing operations and normalisation, read from and compared in a short
// notation of its entries.
#include "database/FormattedTextValue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// "key:type" per entry, with "r" for a run, "s<n>" for a style, "i<n>"/"c<n>" for indent and colspan.
std::string describe(const CFormattedTextValue& value)
{
    // One entry reads like "3:0rs1": key 3, type 0, a run, style 1. The type numbers, as the cases
    // show them: 0 body, 1 heading, 2 speaker line, 3 frame body, 4 list item, 6 a cell that
    // starts a row.
    std::string out;
    for (const auto& entry : value.entries())
    {
        const CParagraphRecord& record = entry.record;
        if (!out.empty())
            out += ' ';
        out += std::to_string(entry.key) + ":" + std::to_string(int(record.m_type));
        if (record.m_run)
            out += 'r';
        // A run without a style still gets its "r": "6:0r" marks the place where bold text ends
        // and plain text goes on.
        if (record.m_style != ETextStyle::None)
            out += "s" + std::to_string(uint32_t(record.m_style));
        // Indent and colspan are written when they differ from 1, so an expected string without
        // "i" or "c" also checks that both are 1.
        if (record.m_indent != 1)
            out += "i" + std::to_string(record.m_indent);
        if (record.m_colspan != 1)
            out += "c" + std::to_string(record.m_colspan);
    }
    return out;
}

// The value the XML body gives.
std::unique_ptr<CFormattedTextValue> fromXml(const std::string& xml)
{
    auto value = std::make_unique<CFormattedTextValue>(nullptr);
    value->setXmlString(xml);
    return value;
}

// The structural promises: an entry at 0, every line feed starts a paragraph entry and every paragraph
// entry after 0 follows a line feed, no entry beyond the text.
void expectConsistent(const CFormattedTextValue& value)
{
    const std::string& text = value.getText();
    // A failed ASSERT leaves this function but not the test that called it; it has to come before
    // keyAt(0), which needs an entry.
    ASSERT_FALSE(value.entries().empty());
    EXPECT_EQ(value.entries().keyAt(0), 0u);
    for (const auto& entry : value.entries())
    {
        // A key equal to the text size is allowed: in "Gobli\n" the empty last paragraph has key
        // 6, one past the last character.
        EXPECT_LE(entry.key, text.size());
        // Runs are left out because they may start in the middle of a line, and key 0 because no
        // character stands before it.
        if (entry.key > 0 && !entry.record.m_run)
        {
            EXPECT_EQ(text[entry.key - 1], '\n') << "entry " << entry.key << " of " << describe(value);
        }
    }
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\n')
            continue;
        // The entry must sit exactly behind the line feed and must not be a run, so a line that
        // begins with styled text needs a paragraph entry too. A line feed at the very end needs
        // one as well.
        const CParagraphRecord* next = value.entries().get(uint32_t(i + 1));
        EXPECT_TRUE(next && !next->m_run) << "line feed at " << i << " of " << describe(value);
    }
}

// Selects the call made in GivesTextAndEntries. The switch there has no default, so an operation
// without a case would leave the parsed value as it was and compare that.
enum class EOp
{
    Char,
    Text,
    Paragraph,
    Delete,
    Join,
    JoinNext,
    Type,
    Speaker,
    Bold,
    Colspan,
};

struct SEditCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold letters, digits
    // or underscores.
    const char* name;
    const char* xml;
    EOp op;
    // The position that the operation works on.
    uint32_t a;
    // The paragraph type for Paragraph and the end of the range for Delete, Join and Bold; the
    // other operations ignore it.
    uint32_t b;
    // Char takes the first character alone, and Colspan reads a signed number to add.
    const char* text; // typed or inserted text; for Type the new type as a digit
    const char* expectText;
    const char* expectEntries;
};

// The edge cases of the editing operations, each from a small XML body.
const SEditCase kEditCases[] = {
    {"LineFeedInListContinuesList", "<list><li>ab</li></list>", EOp::Char, 1, 0, "\n", "a\nb", "0:4 2:4"},
    {"LineFeedInSpeakerLineIsBlank", "<frame><frameid>Ann</frameid>Hi</frame>", EOp::Char, 1, 0, "\n",
     "A nn\nHi", "0:2 5:3"},
    {"LineFeedInCellStartsRow", "<table><tr><td>ab</td></tr></table>", EOp::Char, 1, 0, "\n", "a\nb",
     "0:6 2:6"},
    {"LineFeedInHeadingStartsBody", "<h>ab</h>", EOp::Char, 1, 0, "\n", "a\nb", "0:1 2:0"},
    {"CharBeforeRunMovesRun", "<p>a <b>b</b></p>", EOp::Char, 2, 0, "x", "a xb", "0:0 3:0rs1"},
    {"CharAtParagraphStartStays", "<p>a</p><p>b</p>", EOp::Char, 2, 0, "x", "a\nxb", "0:0 2:0"},
    {"PastedLinesInListAreItems", "<list><li>a</li></list>", EOp::Text, 1, 0, "x\r\ny\rz", "ax\ny\nz",
     "0:4 3:4 5:4"},
    {"PastedLinesElsewhereAreBody", "<h>a</h>", EOp::Text, 9, 0, "x\ny\tz", "ax\ny z", "0:1 3:0"},
    {"ParagraphBeforeParagraph", "<p>a</p><p>b</p>", EOp::Paragraph, 2, 5, "L", "a\nL\nb", "0:0 2:5 4:0"},
    {"ParagraphAtEndGoesAfterLineFeed", "<p>a</p>", EOp::Paragraph, 1, 5, "L", "a\nL", "0:0 2:5"},
    // Regression: into an empty value the paragraph went without its line feed and the empty paragraph
    // that was there slid behind the new text, so a link dropped on an empty heading was saved cut.
    {"ParagraphIntoEmptyHeadingKeepsItAfter", "<h></h>", EOp::Paragraph, 0, 5, "Gobli", "Gobli\n", "0:5 6:1"},
    {"ParagraphIntoEmptyListKeepsItAfter", "<list><li></li></list>", EOp::Paragraph, 0, 5, "Gobli", "Gobli\n",
     "0:5 6:4"},
    {"LinesIntoEmptyValueAreEachAParagraph", "", EOp::Paragraph, 0, 1, "a\nb", "a\nb\n", "0:1 2:1 4:0"},
    {"ParagraphInsideMovesToNext", "<p>ab</p><p>c</p>", EOp::Paragraph, 1, 1, "H", "ab\nH\nc", "0:0 3:1 5:0"},
    {"DeleteLineFeedLeavesOneHeading", "<h>Top</h><p>body</p>", EOp::Delete, 3, 4, "", "Topbody", "0:1"},
    {"DeleteKeepsRunAtEnd", "<p>ab <b>cd</b></p>", EOp::Delete, 1, 3, "", "acd", "0:0 1:0rs1"},
    {"DeleteSpeakerIntoBodyMakesBody", "<frame><frameid>Ann</frameid>Hi</frame><p>x</p>", EOp::Delete, 1, 5,
     "", "Ai\nx", "0:3 3:0"},
    {"DeleteOutsideTextChangesNothing", "<p>ab</p>", EOp::Delete, 2, 9, "", "ab", "0:0"},
    {"JoinBlanksLineFeeds", "<p>a</p><h>b</h><p>c</p>", EOp::Join, 0, 4, "", "a b c", "0:0"},
    {"JoinWithNextParagraph", "<list><li>a</li><li>b</li></list>", EOp::JoinNext, 0, 0, "", "a b", "0:4"},
    {"SpeakerToBodyTakesFrame", "<frame><frameid>Ann</frameid>Hi</frame>", EOp::Type, 0, 0, "0", "Ann Hi",
     "0:0"},
    {"FrameBodyToListTakesSpeaker", "<frame><frameid>Ann</frameid>Hi</frame>", EOp::Type, 5, 0, "4", "Ann Hi",
     "0:4"},
    {"CellToBodyJoinsRow", "<p>x</p><table><tr><td>a</td><td>b</td></tr></table>", EOp::Type, 4, 0, "0",
     "x\na b", "0:0 2:0"},
    {"HeadingDropsRuns", "<p>a <b>b</b></p>", EOp::Type, 0, 0, "1", "a b", "0:1"},
    {"SpeakerLineMadeForFrame", "<p>x</p><frame>Hi</frame>", EOp::Speaker, 3, 0, "", "x\n\nHi",
     "0:0 2:2 3:3"},
    {"BoldOverPartlyBoldMakesAllBold", "<p>ab <b>cd</b> ef</p>", EOp::Bold, 1, 5, "", "ab cd ef",
     "0:0 1:0rs1 6:0r"},
    {"BoldOverAllBoldClears", "<p><b>abc</b></p>", EOp::Bold, 0, 2, "", "abc", "0:0 2:0rs1"},
    {"BoldOnHeadingStaysPlain", "<h>abc</h>", EOp::Bold, 0, 2, "", "abc", "0:1"},
    {"ColspanGrowsAndStopsAtOne", "<table><tr><td>a</td></tr></table>", EOp::Colspan, 0, 0, "-5", "a", "0:6"},
    {"ColspanNotOutsideTables", "<p>a</p>", EOp::Colspan, 0, 0, "3", "a", "0:0"},
};

class FormattedTextEdit : public testing::TestWithParam<SEditCase>
{
};

TEST_P(FormattedTextEdit, GivesTextAndEntries)
{
    const SEditCase& c = GetParam();
    auto held = fromXml(c.xml);
    CFormattedTextValue& value = *held;
    switch (c.op)
    {
    case EOp::Char:
        // The type of the split paragraph decides what a line feed gives: list items and cells
        // continue as their own type, a heading goes on as body, and a speaker line gets a blank
        // instead. A character typed at a run's start goes before the run, which moves from 2 to
        // 3, while a paragraph entry keeps its key.
        value.insertChar(c.a, c.text[0]);
        break;
    case EOp::Text:
        // "\r\n" and a lone "\r" each count as one line feed, and a tab becomes a blank. A
        // position beyond the text means its end, so 9 in "a" appends.
        value.insertText(c.a, c.text);
        break;
    case EOp::Paragraph:
        // The new paragraph needs a boundary: position 1 in "ab\nc" moves on to 3, giving
        // "ab\nH\nc". At the end of "a" the line feed goes in front of the new text, but in an
        // empty value it goes behind it.
        value.insertParagraph(c.a, EParagraphType(c.b), c.text);
        break;
    case EOp::Delete:
        // The end is exclusive: 3 to 4 in "Top\nbody" removes just the line feed, and the merged
        // paragraph keeps the first one's type.
        value.deleteRange(c.a, c.b);
        break;
    case EOp::Join:
        value.joinParagraphs(c.a, c.b);
        break;
    case EOp::JoinNext:
        value.joinWithNext(c.a);
        break;
    case EOp::Type:
        // The type is a single digit. Leaving a frame or a table also joins the parts that belong
        // together, so the cells "a" and "b" become one paragraph "a b".
        value.setParagraphType(c.a, EParagraphType(c.text[0] - '0'));
        break;
    case EOp::Speaker:
        // Position 3 lies inside the frame body that starts at 2. An empty speaker line takes key
        // 2 and the body moves to 3.
        value.ensureSpeakerLine(c.a);
        break;
    case EOp::Bold:
        // Bold is removed if the whole range has it, otherwise all of the range gets it. Clearing
        // 0 to 2 of "abc" leaves a bold run at 2.
        value.toggleStyle(c.a, c.b, ETextStyle::Bold);
        break;
    case EOp::Colspan:
        // Widening first gives the next call something to take away: 1 + 2 = 3, then 3 - 5 would
        // be -2 and stops at 1.
        value.adjustColspan(c.a, 2);
        value.adjustColspan(c.a, std::stoi(c.text));
        break;
    }
    EXPECT_EQ(value.getText(), c.expectText);
    EXPECT_EQ(describe(value), c.expectEntries);
    expectConsistent(value);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormattedTextEdit, testing::ValuesIn(kEditCases),
                         [](const testing::TestParamInfo<SEditCase>& param) { return param.param.name; });

TEST(FormattedTextValue, BoldTwiceRestoresAndKeepsTheStyleAfterTheRange)
{
    auto held = fromXml("<p>ab <i>cd ef</i></p>");
    CFormattedTextValue& value = *held;
    std::string before = describe(value);
    value.toggleStyle(1, 4, ETextStyle::Bold);
    // The text is "ab cd ef" with italics from 3. Bold over 1 to 4 splits it into bold (1), bold
    // with italic (1 + 2 = 3) and, from 4, italic alone (2).
    EXPECT_EQ(describe(value), "0:0 1:0rs1 3:0rs3 4:0rs2");
    value.toggleStyle(1, 4, ETextStyle::Bold);
    // Equal strings also mean that the entries the first toggle added at 1 and 4 are gone, not
    // just without bold.
    EXPECT_EQ(describe(value), before);
}

TEST(FormattedTextValue, NormaliseMendsSpeakerLinesAndStrayCells)
{
    CFormattedTextValue value(nullptr);
    CParagraphMap entries;
    entries[0].m_type = EParagraphType::SpeakerLine; // no frame body after it
    entries[2].m_type = EParagraphType::Cell;        // not after a row start
    entries[4].m_type = EParagraphType::Body;
    entries[9].m_type = EParagraphType::Body; // beyond the text
    value.restore("a\nb\nc", entries);
    value.normalize();
    // The lone speaker line turns into a frame body, and the stray cell joins it by a blank in
    // place of the line feed. The length stays the same, so "c" keeps key 4.
    EXPECT_EQ(value.getText(), "a b\nc");
    EXPECT_EQ(describe(value), "0:3 4:0");
}

TEST(FormattedTextValue, LookupsFollowEntries)
{
    auto held = fromXml("<p>ab <b>cd</b></p><h>ef</h><table><tr><td colspan=\"2\">x</td>"
                        "<td>y</td></tr><tr><td>z</td></tr></table>");
    CFormattedTextValue& value = *held;
    // The entries are at 0, 3 (the bold run), 6 (the heading), 9, 11 and 13 (the cells); the
    // lookups below are read against these keys.
    ASSERT_EQ(value.getText(), "ab cd\nef\nx\ny\nz");
    uint32_t key = 0;
    EXPECT_TRUE(value.recordAt(4, key).m_run);
    EXPECT_EQ(key, 3u);
    // The flag tells whether runs are skipped: true gives the paragraph at 0, false the run at 3.
    EXPECT_EQ(value.paragraphStart(4, true), 0u);
    EXPECT_EQ(value.paragraphStart(4, false), 3u);
    EXPECT_EQ(value.paragraphStart(99, false), 0u);
    EXPECT_EQ(value.nextEntryStart(0, false), 3u);
    EXPECT_EQ(value.nextEntryStart(0, true), 6u);
    EXPECT_EQ(value.nextEntryStart(14, true), CFormattedTextValue::kNoPosition);
    // Position 7 belongs to the heading at 6, so the search starts before that entry, not at it.
    EXPECT_EQ(value.previousEntryStart(7, true), 0u);
    EXPECT_EQ(value.previousEntryStart(7, false), 3u);
    EXPECT_EQ(value.previousEntryStart(1, false), CFormattedTextValue::kNoPosition);
    EXPECT_EQ(value.lineTextFrom(1), "b cd");
    EXPECT_EQ(value.segmentEnd(0), 3u);
    // The argument is an entry's index, not a position: index 1 is the run at 3, which ends at 5,
    // before the line feed.
    EXPECT_EQ(value.segmentEnd(1), 5u);
    // The first row spans 2 + 1 columns.
    EXPECT_EQ(value.tableColumnCount(9), 3);
    // Counting needs the key of a row's first cell. 11 is the second cell and 0 a plain paragraph,
    // and both give 1.
    EXPECT_EQ(value.tableColumnCount(11), 1);
    EXPECT_EQ(value.tableColumnCount(0), 1);
}
} // namespace
