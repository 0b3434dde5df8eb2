// The outside forms of formatted text: XML body and value element, plain text, "DATAR" chunks, and what
// a hostile file or peer can send.
#include "DataBaseTestSupport.h"

#include "base/Log.h"
#include "database/CampaignDatabase.h"
#include "database/DataBaseReplication.h"
#include "database/DataBaseXml.h"
#include "database/FormattedTextHost.h"
#include "database/FormattedTextValue.h"
#include "database/FormattedTextWire.h"
#include "database/ModuleImport.h"
#include "io/DataNode.h"
#include "protocol/NetMessage.h"
#include "support/NetTestSupport.h"
#include "support/SeamRecorders.h"
#include "support/TestSupport.h"

#include <fstream>
#include <memory>
#include <sstream>

namespace
{
// Opens the file in binary so that line feeds and bytes above 127 arrive unchanged, which the
// byte-for-byte comparisons below depend on. A file that cannot be opened gives an empty string
// and no error, so a test that needs the content has to check for that itself.
std::string readFixture(const char* name)
{
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/data/test/formattedtext/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Builds a value that belongs to no node, so the XML rules can be tested without a database. The
// result of the parse is not reported here: text that does not parse leaves the new value empty,
// and the caller's comparison is what fails.
std::unique_ptr<CFormattedTextValue> fromXml(const std::string& xml)
{
    auto value = std::make_unique<CFormattedTextValue>(nullptr);
    value->setXmlString(xml);
    return value;
}

// Reads the body as the database reader does: the value element of a parsed document.
std::unique_ptr<CFormattedTextValue> fromElement(const std::string& xml, CDataBaseImportInfo* import)
{
    std::string document = "<root><v type=\"formattedtext\">" + xml + "</v></root>";
    CDataNodePtr root = parseXmlTextShallow(document.c_str(), "test");
    // An ASSERT cannot be used in a function that returns a value, so a failed parse is recorded
    // here and an empty value goes back instead of a null pointer.
    EXPECT_TRUE(root);
    auto value = std::make_unique<CFormattedTextValue>(nullptr);
    if (!root)
        return value;
    // The document was parsed shallowly, so the children are loaded before one is looked up by
    // name.
    root->loadChildren();
    CDataNodePtr element = root->getChild("v");
    value->readXml(*element, import);
    return value;
}

// The text holds just the characters and the line feeds between paragraphs. Paragraph types, spans
// and link targets stand in the entries, so both have to match.
bool sameContent(const CFormattedTextValue& a, const CFormattedTextValue& b)
{
    return a.getText() == b.getText() && a.entries() == b.entries();
}

// One queued message taken apart. The raw frame is kept beside the decoded fields so that a test
// can feed the same bytes to a receiver.
struct SSent
{
    std::string path;
    uint8_t final = 0;
    std::string chunk;
    std::vector<uint8_t> frame;
    bool stamped = false; // a change stamp follows the chunk
};
// Shared by all tests of this file, because the queue observer is a plain function and has no
// fixture to write to. A test clears it right before the send it wants to count.
std::vector<SSent> gSent;

// Frames a copy of the queued message and reads that frame back through a second message, so the
// tests see what a receiver would. The reads must follow the wire order: path, value type, a
// string, a number, the final flag, the chunk. Whatever is left after the chunk counts as the
// change stamp.
void captureSend(const CNetMessage& message, const std::string&)
{
    CNetMessage copy(message);
    const uint8_t* frame = copy.prepareFrame();
    SSent sent;
    sent.frame.assign(frame, frame + copy.getFrameSize());
    CNetMessage reader;
    reader.fillFrame(sent.frame.data(), uint32_t(sent.frame.size()));
    sent.path = reader.readString();
    reader.readByte();
    reader.readString();
    reader.readInt();
    sent.final = reader.readByte();
    sent.chunk = reader.readString();
    sent.stamped = !reader.isAtEnd();
    gSent.push_back(std::move(sent));
}

// Adds the recording of sent messages to the database fixture. Tests that need neither a campaign
// tree nor the network use plain TEST instead.
class FormattedTextForms : public CDataBaseTest
{
protected:
    void SetUp() override
    {
        CDataBaseTest::SetUp();
        gSent.clear();
        CNetManager::setQueueObserver(captureSend);
    }
    void TearDown() override
    {
        // The observer goes first, so that nothing queued while the base class tears down is
        // recorded.
        CNetManager::setQueueObserver(nullptr);
        CDataBaseTest::TearDown();
    }
};

TEST(FormattedTextXml, SampleRoundTripsByteForByte)
{
    std::string sample = readFixture("sample.xml");
    // Without this check a missing fixture would let empty text compare equal to empty text.
    ASSERT_FALSE(sample.empty());
    auto value = fromXml(sample);
    EXPECT_EQ(value->toXmlString(nullptr), sample);
    EXPECT_EQ(value->toPlainText(), readFixture("sample.txt"));
    // The value element as the database writes it, read back as the database reads it.
    CXmlOutput out;
    value->writeXml(out, "notes", 1, nullptr, nullptr);
    // At depth 1 the element itself stands behind one tab and the lines of its body behind two.
    // The body's leading line feed is what puts the first heading on a line of its own.
    EXPECT_TRUE(out.text().starts_with("\t<notes type=\"formattedtext\">\n\t\t<h>")) << out.text();
    EXPECT_TRUE(out.text().ends_with("</p>\n\t</notes>\n")) << out.text();
    auto again = fromElement(value->toXmlString(nullptr), nullptr);
    EXPECT_TRUE(sameContent(*value, *again));
}

// The value inside a campaign file, read and written by the database's own reader and writer.
TEST_F(FormattedTextForms, CampaignFileKeepsTheValueByteForByte)
{
    setMode(kNetModeHost);
    std::string body = readFixture("sample.xml");
    std::string indented;
    // The database indents the body of a value at depth 1 by two tabs, so the expected file is
    // made by adding two tabs after each line feed of the sample. The sample's own tabs, as in
    // nested lists, stay behind them.
    for (char c : body)
        indented += c == '\n' ? std::string("\n\t\t") : std::string(1, c);
    std::string file = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                       "\t<notes type=\"formattedtext\">" +
                       indented + "\n\t</notes>\n</root>\n";
    CDataNodePtr root = parseXmlTextShallow(file.c_str(), "db.xml");
    ASSERT_TRUE(root);
    ASSERT_TRUE(readNodeXml(root.get(), gCampaignRoot, nullptr, nullptr));
    CDataBaseNode* notes = gCampaignRoot->findNodeByPath("notes", false);
    ASSERT_TRUE(notes && notes->getValue());
    // The indentation of the file must not become part of the value: the body comes back without
    // the two tabs added above.
    EXPECT_EQ(static_cast<CFormattedTextValue*>(notes->getValue())->toXmlString(nullptr), body);
    CTempDir dir;
    ASSERT_EQ(writeDatabaseFile(dir.file("db.xml"), gCampaignRoot, false), 0);
    EXPECT_EQ(readFileBytes(dir.file("db.xml")), file);

    // A copy of the node holds the same text.
    CDataBaseNode* copy = copyNodeToPath(notes, "copy", nullptr);
    ASSERT_TRUE(copy);
    EXPECT_EQ(static_cast<CFormattedTextValue*>(copy->getValue())->toXmlString(nullptr), body);
}

TEST_F(FormattedTextForms, CopiedLinksFollowTheCopy)
{
    setMode(kNetModeHost);
    gCampaignRoot->findOrCreateNode("a.target", false, kValueString, nullptr, 0);
    CDataBaseNode* notes = gCampaignRoot->findOrCreateNode("a.notes", false, kValueFormattedText, nullptr, 0);
    ASSERT_TRUE(notes);
    // One link points into the subtree that is copied below and the other outside it, so a single
    // copy shows both outcomes. The second must keep its record as written.
    static_cast<CFormattedTextValue*>(notes->getValue())
        ->setXmlString("<linklist><link class=\"npc\" recordname=\"a.target\">T</link>"
                       "<link class=\"npc\" recordname=\"elsewhere\">E</link></linklist>");
    ASSERT_TRUE(copyNodeToPath(gCampaignRoot->findNodeByPath("a", false), "b", nullptr));
    CDataBaseNode* copied = gCampaignRoot->findNodeByPath("b.notes", false);
    ASSERT_TRUE(copied);
    const CParagraphMap& entries = static_cast<CFormattedTextValue*>(copied->getValue())->entries();
    ASSERT_EQ(entries.size(), 2u);
    // A link into the copied subtree becomes relative to the copy's node ("b.notes" -> "b.target").
    EXPECT_EQ(entries.at(0).m_linkRecord, "..target");
    EXPECT_EQ(entries.at(1).m_linkRecord, "elsewhere");
}

// One body to read, the text it must give and the body it must write back.
struct SReadCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    const char* xml;
    const char* text;
    const char* xmlBack; // the body written back; null: not checked
};

// Paragraphs, list items, cells and a frame's speaker are each an entry, joined in the text by one
// line feed: the frame gives "Ann", a line feed, "Hello". Reading normalizes: a blank missing
// before a styled run is put in outside the run, so "Hello<b>World</b>" comes back as "Hello
// <b>World</b>", and loose cells gain their table and row. An indent of 1 or a colspan of 0 is not
// written back, and a link without a class loses its record as well.
const SReadCase kReadCases[] = {
    {"EmptyParagraphTakenOver", "<p></p><p>word</p>", "word", "\n<p>word</p>"},
    {"EmptyHeadingKept", "<h></h><p>word</p>", "\nword", "\n<h></h>\n<p>word</p>"},
    {"TrailingEmptyParagraphDropped", "<p>a</p><p></p>", "a", "\n<p>a</p>"},
    {"BareTextIsBody", "just text", "just text", "\n<p>just text</p>"},
    {"SpacesAroundStylesRestored", "<p>Hello<b>World</b></p>", "Hello World", "\n<p>Hello <b>World</b></p>"},
    {"FrameOnOneLine", "<frame><frameid>Ann</frameid>Hello</frame>", "Ann\nHello",
     "\n<frame><frameid>Ann</frameid>Hello</frame>"},
    {"CellOutsideRowStartsRow", "<td>a</td><td>b</td>", "a\nb",
     "\n<table>\n\t<tr>\n\t\t<td>a</td>\n\t\t<td>b</td>\n\t</tr>\n</table>"},
    {"UnknownElementsReadThrough", "<p>a <span>b</span></p><div><p>c</p></div>", "a b\nc",
     "\n<p>a b</p>\n<p>c</p>"},
    {"SmallSpansIgnored",
     "<list><li indent=\"1\">a</li></list><table><tr><td colspan=\"0\">b</td></tr></table>", "a\nb",
     "\n<list>\n\t<li>a</li>\n</list>\n<table>\n\t<tr>\n\t\t<td>b</td>\n\t</tr>\n</table>"},
    {"LinkWithoutClassHasNoTarget", "<linklist><link recordname=\"a.b\">x</link></linklist>", "x",
     "\n<linklist>\n\t<link class=\"\" recordname=\"\">x</link>\n</linklist>"},
    // Control bytes inside text never become paragraph breaks.
    {"ControlBytesBecomeBlanks", "<p>a&#10;b&#9;c</p>", "a b c", nullptr},
};

class FormattedTextRead : public testing::TestWithParam<SReadCase>
{
};

// Each case is checked three ways: the text, the body written back where one is given, and the
// agreement between line feeds and entries.
TEST_P(FormattedTextRead, GivesTextAndWritesBack)
{
    const SReadCase& c = GetParam();
    auto value = fromXml(c.xml);
    EXPECT_EQ(value->getText(), c.text);
    if (c.xmlBack)
    {
        EXPECT_EQ(value->toXmlString(nullptr), c.xmlBack);
    }
    // A line feed in the text always separates two entries, and entries are keyed by the offset at
    // which they start. In "Ann\nHello" the feed stands at 3, so an entry must exist at 4. A
    // control byte let through from the input would be a feed with no entry after it.
    for (size_t i = 0; i < value->getText().size(); ++i)
    {
        if (value->getText()[i] == '\n')
        {
            EXPECT_TRUE(value->entries().get(uint32_t(i + 1)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FormattedTextRead, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<SReadCase>& param) { return param.param.name; });

// The text is "a\nb", so the entries start at offsets 0 and 2, yet at(1) finds the second one:
// at() counts entries, while get() takes a text offset. The first cell of a row carries the row's
// start as its type. The column count adds up the spans, 1 + 2 = 3.
TEST(FormattedTextXml, RowAndCellSpans)
{
    auto value = fromXml("<table><tr><td>a</td><td colspan=\"2\">b</td></tr></table>");
    ASSERT_EQ(value->entries().size(), 2u);
    EXPECT_EQ(value->entries().at(0).m_type, EParagraphType::RowStart);
    EXPECT_EQ(value->entries().at(1).m_type, EParagraphType::Cell);
    EXPECT_EQ(value->entries().at(1).m_colspan, 2);
    EXPECT_EQ(value->tableColumnCount(0), 3);
}

// Knows a single window class, so the link tests can show both a class with a source and one
// without.
class CSourceHost : public IFormattedTextHost
{
public:
    bool windowClassSource(const std::string& className, std::string& source) override
    {
        if (className != "npc")
            return false;
        source = "npcs";
        return true;
    }
};

TEST(FormattedTextXml, LinkRecordsTakeSourceAndModule)
{
    CSourceHost host;
    // Declared after the host, so it is destroyed before it and the seam never refers to a dead
    // object.
    CSeamOverride<IFormattedTextHost> installed(formattedTextHostSeam(), &host);
    CDataBaseImportInfo module;
    module.setModuleName("Fen");
    // The source is applied first and the module second: ".warden" becomes "npcs.warden" and then
    // "npcs.warden@Fen". A url is left alone, a record that already names a module keeps it, and
    // an empty record still gets the suffix.
    struct SCase
    {
        const char* linkClass;
        const char* record;
        CDataBaseImportInfo* import;
        const char* expect;
    } cases[] = {
        {"npc", ".warden", nullptr, "npcs.warden"},
        {"item", ".lantern", nullptr, ".lantern"}, // no such window class: stays relative
        {"npc", ".warden", &module, "npcs.warden@Fen"},
        {"url", "http://x", &module, "http://x"},
        {"item", "item.a@Other", &module, "item.a@Other"},
        {"item", "", &module, "@Fen"},
    };
    for (const SCase& c : cases)
    {
        std::string xml = std::string("<linklist><link class=\"") + c.linkClass + "\" recordname=\"" +
                          c.record + "\">x</link></linklist>";
        auto value = fromElement(xml, c.import);
        EXPECT_EQ(value->entries().at(0).m_linkRecord, c.expect) << xml;
    }
    // The module name is still set, but with the suffix turned off the record stays as the file
    // gave it.
    module.setModuleSuffix(false);
    auto value = fromElement("<linklist><link class=\"npc\" recordname=\"a\">x</link></linklist>", &module);
    EXPECT_EQ(value->entries().at(0).m_linkRecord, "a");
}

TEST(FormattedTextPlain, ListsTablesAndRanges)
{
    // Plain text puts a blank line between the end of a list and the paragraph after it, which the
    // value's own text does not hold. Cells of a row are set in brackets on one line.
    auto list = fromXml("<list><li>one</li><li>two</li></list><p>x</p>");
    EXPECT_EQ(list->toPlainText(), "one\ntwo\n\nx");
    auto row = fromXml("<table><tr><td>a</td><td>b</td></tr></table>");
    EXPECT_EQ(row->toPlainText(), "[a] [b]");
    auto bold = fromXml("<p>one <b>two</b> three</p>");
    EXPECT_EQ(bold->toPlainText(), "one two three");

    // Ranges are offsets into the value's text, here "one\ntwo\nx", with the end excluded. "two"
    // covers 4 to 6 and its line feed stands at 7, so the range from 4 to 7 stops right before the
    // feed and still gets it. The blank line that follows a list in the full output is not added.
    std::string out;
    list->writePlainTextRange(out, 1, 2); // inside one entry
    EXPECT_EQ(out, "n");
    out.clear();
    list->writePlainTextRange(out, 1, 5); // "ne", its break, then "t" of the next item
    EXPECT_EQ(out, "ne\nt");
    out.clear();
    list->writePlainTextRange(out, 4, 7); // the line feed at the end goes with the range
    EXPECT_EQ(out, "two\n");
}

TEST_F(FormattedTextForms, WireChunksAtFourThousandBytes)
{
    setMode(kNetModeHost);
    setConnectedUsers({"ann"});
    CDataBaseNode* node = gCampaignRoot->findOrCreateNode("notes", false, kValueFormattedText, nullptr, 0);
    ASSERT_TRUE(node);
    auto* value = static_cast<CFormattedTextValue*>(node->getValue());
    // "\n<p>" and "</p>" around the text: 8 bytes of tags.
    for (size_t size : {4000u, 4001u, 9000u})
    {
        // The sizes sit on and just past the limit of one chunk, so a split that is off by one
        // shows up.
        value->setXmlString("<p>" + std::string(size - 8, 'x') + "</p>");
        ASSERT_EQ(value->toXmlString(nullptr).size(), size);
        // Cleared after the text is set, so that only what sendToUser queues is counted.
        gSent.clear();
        value->sendToUser(CNetUser::find("ann"));
        // Division rounded up: 4000 bytes give one chunk, 4001 give two and 9000 give three.
        ASSERT_EQ(gSent.size(), (size + 3999) / 4000) << size;
        std::string joined;
        for (size_t i = 0; i < gSent.size(); ++i)
        {
            // The final flag stands on the last piece alone, which is how a receiver knows when to
            // apply the text.
            EXPECT_EQ(gSent[i].final, i + 1 == gSent.size() ? 1 : 0);
            EXPECT_EQ(gSent[i].path, "notes");
            joined += gSent[i].chunk;
        }
        EXPECT_EQ(joined, value->toXmlString(nullptr));
    }
    // The host stamps the pieces as every other value: only an owned node's, each piece of one change.
    for (const SSent& sent : gSent)
        EXPECT_FALSE(sent.stamped);
    // Makes ann the owner without a message of its own, so the sends below differ from those above
    // in ownership only.
    node->addHolder("ann", EAccessFlags::MakeOwner | EAccessFlags::NoSend | EAccessFlags::Silent);
    gSent.clear();
    value->sendToUser(CNetUser::find("ann"));
    // The value still holds the 9000 bytes of the last round.
    ASSERT_EQ(gSent.size(), 3u);
    for (const SSent& sent : gSent)
        EXPECT_TRUE(sent.stamped);
    // Nothing without entries, nothing without a node.
    CFormattedTextValue loose(nullptr);
    gSent.clear();
    loose.sendToUser(nullptr);
    // Empties the value while its node stays, so this send has a node but no entries.
    value->restore("", {});
    value->sendToUser(CNetUser::find("ann"));
    EXPECT_TRUE(gSent.empty());
}

TEST_F(FormattedTextForms, WireRoundTripAppliesOnTheLastChunk)
{
    setMode(kNetModeHost);
    setConnectedUsers({"ann"});
    CDataBaseNode* node = gCampaignRoot->findOrCreateNode("notes", false, kValueFormattedText, nullptr, 0);
    auto* value = static_cast<CFormattedTextValue*>(node->getValue());
    // The 5000 letters alone exceed one chunk of 4000 bytes. For exactly two chunks the whole body
    // must stay within 8000 bytes, so the sample can grow to a little under 3000 bytes before the
    // count below changes.
    value->setXmlString(readFixture("sample.xml") + "<p>" + std::string(5000, 'y') + "</p>");
    value->sendToUser(CNetUser::find("ann"));
    ASSERT_EQ(gSent.size(), 2u);

    // Read as the receiver does: a scratch value without a node first, then the node's value.
    CFormattedTextValue received(nullptr);
    for (SSent& sent : gSent)
    {
        CNetMessage message;
        message.fillFrame(sent.frame.data(), uint32_t(sent.frame.size()));
        // Skips the part in front of the chunk, in the order captureSend reads it. readNetMessage
        // expects the message to stand at the final flag.
        message.readString();
        message.readByte();
        message.readString();
        message.readInt();
        // The receiver's look at the message before it finds the node reads the chunk's form only.
        CNetMessage probe(message);
        uint8_t final = 0;
        std::string chunk;
        // The probe is a copy, so reading from it leaves the message itself at the final flag for
        // readNetMessage below.
        EXPECT_TRUE(readFormattedTextChunk(probe, final, chunk));
        EXPECT_EQ(final, sent.final);
        EXPECT_TRUE(received.readNetMessage(message));
        EXPECT_EQ(received.isAwaitingChunks(), sent.final == 0);
        if (!sent.final)
        {
            EXPECT_TRUE(received.isEmpty()); // nothing changes before the last chunk
        }
    }
    EXPECT_TRUE(sameContent(received, *value));
}

// Regression: the receiver's first look at a message parsed the last chunk alone, which is no document,
// and logged a parse error for every text sent in more than one chunk.
TEST_F(FormattedTextForms, ReceivedChunksNotifyOnlyWhenComplete)
{
    CLogCapture log;
    setMode(kNetModeClient);
    // Plays the sender for a client: writes a whole message in the order captureSend reads it, and
    // hands its frame to the same entry point that network updates reach.
    auto chunk = [](uint8_t final, const std::string& text)
    {
        CNetMessage message("DATAR");
        message.writeString("notes");
        message.writeByte(uint8_t(kValueFormattedText));
        message.writeString("");
        message.writeInt(0);
        message.writeByte(final);
        message.writeString(text);
        const uint8_t* frame = message.prepareFrame();
        CNetMessage received;
        received.fillFrame(frame, message.getFrameSize());
        onNetNodeUpdate(received, nullptr);
    };
    // Created before the first chunk, so an update raised too early would be counted.
    CEventRecorder recorder;
    // The text is cut inside a word, so neither piece is a document by itself. Parsing either one
    // alone would put an error in the log, which the last check looks for.
    chunk(0, "<p>hel");
    CDataBaseNode* node = gCampaignRoot->findNodeByPath("notes", false);
    // The first chunk already creates the node, but its value stays empty and no update is raised
    // until the text is complete.
    ASSERT_TRUE(node);
    auto* value = static_cast<CFormattedTextValue*>(node->getValue());
    EXPECT_TRUE(value->isEmpty());
    EXPECT_EQ(recorder.count("onUpdate"), 0u);
    chunk(1, "lo</p>");
    EXPECT_EQ(value->getText(), "hello");
    EXPECT_EQ(recorder.count("onUpdate"), 1u);
    // The streamed message is evaluated on failure only, that is when there is at least one line,
    // so front() is never called on an empty list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// Each block goes past one limit and checks what is left: input over a limit is cut or dropped
// while the rest loads, and input that cannot be parsed changes nothing.
TEST(FormattedTextHostile, LimitsHoldAndTheValidPartLoads)
{
    CLogCapture log;
    // Deep nesting: the content above the limit loads.
    std::string deep = "<p>top</p>";
    for (int i = 0; i < 40; ++i)
        deep += "<div>";
    deep += "<p>deep</p>";
    for (int i = 0; i < 40; ++i)
        deep += "</div>";
    // "deep" stands inside 40 nested elements and is left out, while "top" before them is kept.
    auto nested = fromXml(deep);
    EXPECT_EQ(nested->getText(), "top");
    // Spans beyond any table and indents beyond any list are cut.
    auto spans = fromXml("<list><li indent=\"99999999999\">a</li></list><table><tr><td colspan=\"1000000\">b"
                         "</td></tr></table><list><li indent=\"x\">c</li></list>");
    // Numbers too large are cut to the maximum, even one that does not fit in 32 bits. Text that
    // is no number gives the default indent of 1.
    EXPECT_EQ(spans->entries().at(0).m_indent, CFormattedTextValue::kMaxIndent);
    EXPECT_EQ(spans->entries().at(1).m_colspan, CFormattedTextValue::kMaxColspan);
    EXPECT_EQ(spans->entries().at(2).m_indent, 1);
    // Takes a text offset, not an entry number: the text is "a\nb\nc", so 2 is the cell "b", which
    // is entry 1 in the line above.
    EXPECT_EQ(spans->tableColumnCount(2), CFormattedTextValue::kMaxColspan);
    // Widening a cell that already has the largest span must leave it there.
    spans->adjustColspan(2, 1);
    EXPECT_EQ(spans->entries().at(1).m_colspan, CFormattedTextValue::kMaxColspan);
    // An overlong text stops at the limit.
    std::string word(1 << 20, 'w');
    std::string huge;
    for (int i = 0; i < 5; ++i)
        huge += "<p>" + word + "</p>";
    auto big = fromXml(huge);
    EXPECT_LE(big->length(), CFormattedTextValue::kMaxTextLength);
    // Three whole paragraphs with their line feeds are already longer than 3 times 1048576, so
    // this shows that the text is cut at the limit and not thrown away.
    EXPECT_GT(big->length(), 3u << 20);
    // insertText returns how much it took. The 2 MiB offered are more than the room left, so it
    // takes exactly the room, and after that nothing.
    uint32_t room = CFormattedTextValue::kMaxTextLength - big->length();
    EXPECT_EQ(big->insertText(0, std::string(2 << 20, 'z')), room);
    EXPECT_EQ(big->length(), CFormattedTextValue::kMaxTextLength);
    EXPECT_EQ(big->insertText(0, "more"), 0u);
    // Link targets beyond the limits of node paths are not kept.
    std::string deepPath = "a";
    for (int i = 0; i < 120; ++i)
        deepPath += ".a";
    // Each link breaks one rule: a path of 121 names, a record of 5000 characters and a record
    // with a control byte. The links stay as entries with their text, but lose class and record
    // together.
    auto links = fromXml("<linklist><link class=\"npc\" recordname=\"" + deepPath +
                         "\">x</link><link class=\"npc\" "
                         "recordname=\"" +
                         std::string(5000, 'r') +
                         "\">y</link><link class=\"npc\" "
                         "recordname=\"a&#1;b\">z</link></linklist>");
    ASSERT_EQ(links->entries().size(), 3u);
    for (const auto& entry : links->entries())
        EXPECT_TRUE(entry.record.m_linkClass.empty() && entry.record.m_linkRecord.empty()) << entry.key;
    // XML that does not parse leaves the value as it was.
    auto kept = fromXml("<p>kept</p>");
    // The end tag does not match, so the parse fails and the earlier text has to survive.
    kept->setXmlString("<p>broken</b>");
    EXPECT_EQ(kept->getText(), "kept");
    // A document nested far past what the reader reads is refused before it is parsed.
    std::string far = "<p>";
    for (int i = 0; i < 200; ++i)
        far += "<b>";
    kept->setXmlString(far + "deep" + std::string(200 * 4, ' ') + "</p>");
    EXPECT_EQ(kept->getText(), "kept");
    // Each limit must also be reported. These are fragments of the log messages, so rewording a
    // message means changing them here too.
    for (const char* expected : {"nested deeper", "indent", "colspan", "is not a number", "longer than",
                                 "keeps no target", "is not read"})
        EXPECT_TRUE(log.contains(expected)) << expected;
}

TEST(FormattedTextHostile, PendingChunksAreCapped)
{
    CLogCapture log;
    CFormattedTextValue value(nullptr);
    std::string chunk(CFormattedTextValue::kChunkSize, 'x');
    bool refused = false;
    // Counts the bytes sent before each chunk and runs once more when the count reaches the limit,
    // so the total passes it and a refusal has to come before the loop ends by itself.
    for (size_t sent = 0; sent <= CFormattedTextValue::kMaxPendingLength && !refused; sent += chunk.size())
    {
        CNetMessage message("DATAR");
        // Written without path and type, since readNetMessage starts at the final flag. The flag
        // stays 0, so the value goes on collecting and never parses.
        message.writeByte(0);
        message.writeString(chunk);
        const uint8_t* frame = message.prepareFrame();
        CNetMessage received;
        received.fillFrame(frame, message.getFrameSize());
        refused = !value.readNetMessage(received);
    }
    EXPECT_TRUE(refused);
    // The refusal also drops what was collected, so the memory is given up and the checks below
    // start with nothing pending.
    EXPECT_TRUE(value.getPendingText().empty());
    EXPECT_TRUE(log.contains("dropped"));
    // A chunk cut short is refused and stores nothing.
    CNetMessage cut("DATAR");
    // A final flag with no text behind it.
    cut.writeByte(1);
    const uint8_t* frame = cut.prepareFrame();
    CNetMessage received;
    received.fillFrame(frame, cut.getFrameSize());
    EXPECT_FALSE(value.readNetMessage(received));
    EXPECT_TRUE(value.isEmpty());
    // A chunk larger than senders cut them is refused, also by the look that comes before the node.
    CNetMessage large("DATAR");
    large.writeByte(1);
    // Well-formed and marked final, so its size, seven bytes of tags over the limit, is the one
    // reason to refuse it.
    large.writeString("<p>" + std::string(CFormattedTextValue::kChunkSize, 'y') + "</p>");
    frame = large.prepareFrame();
    // Reading moves through a message, so both readers get a fresh one filled from the same frame.
    for (bool look : {true, false})
    {
        CNetMessage in;
        in.fillFrame(frame, large.getFrameSize());
        uint8_t final = 0;
        std::string piece;
        EXPECT_FALSE(look ? readFormattedTextChunk(in, final, piece) : value.readNetMessage(in));
    }
    EXPECT_TRUE(value.isEmpty());
}
} // namespace
