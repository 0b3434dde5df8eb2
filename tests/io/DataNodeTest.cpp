#include "io/DataNode.h"
#include "io/XmlDepthScan.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
std::string str(const char* text)
{
    return text ? text : "(null)";
}
} // namespace

TEST(DataNode, CharacterReferencesBecomeSingleBytes)
{
    CDataNodePtr root = parseXmlText("<root a=\"caf&#233;\">na&#239;ve &amp; &#xE9;</root>", "t.xml");
    ASSERT_TRUE(root);
    EXPECT_EQ(str(root->getName()), "root");
    EXPECT_EQ(str(root->getAttribute("a")), "caf\xE9");
    EXPECT_EQ(str(root->getText()), "na\xEFve & \xE9");
    // Raw 8-bit bytes pass through unchanged.
    root = parseXmlText("<r>\xE9t\xE9</r>", "t.xml");
    ASSERT_TRUE(root);
    EXPECT_EQ(str(root->getText()), "\xE9t\xE9");
    // Regression: a file saved with a UTF-8 byte order mark failed as "document empty".
    root =
        parseXmlText("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>caf&#233;</r>", "bom.xml");
    ASSERT_TRUE(root);
    EXPECT_EQ(str(root->getText()), "caf\xE9");
}

TEST(DataNode, OrderedChildrenHoldTextsAndElements)
{
    CDataNodePtr root = parseXmlText("<root><e>first<c/>second</e><f><!-- note --><g/></f></root>", "t.xml");
    ASSERT_TRUE(root);
    CDataNodePtr e = root->getChild("e");
    ASSERT_TRUE(e);
    CDataNodePtr child = e->firstChild();
    ASSERT_TRUE(child);
    EXPECT_EQ(str(child->getText()), "first");
    EXPECT_EQ(child->getName(), nullptr);
    child = e->nextChild();
    ASSERT_TRUE(child);
    EXPECT_EQ(str(child->getName()), "c");
    child = e->nextChild();
    ASSERT_TRUE(child);
    EXPECT_EQ(str(child->getText()), "second");
    EXPECT_FALSE(e->nextChild());
    EXPECT_FALSE(e->nextChild());
    EXPECT_EQ(str(e->getText()), "first");
    EXPECT_TRUE(e->getChild("c"));

    CDataNodePtr f = root->getChild("f");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->getText(), nullptr);
    child = f->firstChild();
    ASSERT_TRUE(child);
    EXPECT_EQ(str(child->getName()), "g"); // the comment is no child
    EXPECT_FALSE(f->nextChild());
    EXPECT_FALSE(root->getChild("F")); // names are case-sensitive
}

TEST(DataNode, NamedCursorWalksOneNameWhateverTheOrderedCursorDoes)
{
    CDataNodePtr root =
        parseXmlText("<r><a n=\"1\"/><b n=\"x\"/><a n=\"2\"/><b n=\"y\"/><a n=\"3\"/></r>", "t.xml");
    ASSERT_TRUE(root);
    std::string seen;
    root->firstChild();
    for (CDataNodePtr a = root->getChild("a"); a; a = root->nextNamedChild())
    {
        seen += str(a->getAttribute("n"));
        root->nextChild();
    }
    EXPECT_EQ(seen, "123");
    EXPECT_FALSE(root->nextNamedChild());
    EXPECT_FALSE(root->getChild("missing"));
    EXPECT_FALSE(root->nextNamedChild());
}

TEST(DataNode, AccessorsTable)
{
    CDataNodePtr root =
        parseXmlText("<r x=\"attr\" y=\"ya\"><x/><t>text</t><z>zt</z><t>later</t><z>z2</z></r>", "t.xml");
    ASSERT_TRUE(root);
    struct Case
    {
        const char* what;
        const char* got;
        const char* expected;
    };
    const Case cases[] = {
        // An empty child of that name hides the attribute.
        {"childTextOrAttribute x", root->getChildTextOrAttribute("x"), nullptr},
        {"childTextOrAttribute y", root->getChildTextOrAttribute("y"), "ya"},
        {"childTextOrAttribute z", root->getChildTextOrAttribute("z"), "zt"},
        {"childText t", root->getChildText("t"), "text"},
        {"childText missing", root->getChildText("missing"), nullptr},
        {"textOrAttribute", root->getTextOrAttribute("y"), "ya"},
        {"text of element with elements", root->getText(), nullptr},
        {"attribute missing", root->getAttribute("q"), nullptr},
        {"textOrAttribute of text", root->getChild("t")->getTextOrAttribute("y"), "text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str(c.got), str(c.expected)) << c.what;

    CDataNodePtr text = root->getChild("t")->firstChild();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->getAttribute("x"), nullptr);
    EXPECT_EQ(text->getChildTextOrAttribute("x"), nullptr);

    root->setExtensionAttribute("ext1");
    root->setRulesetAttribute("rs");
    EXPECT_EQ(str(root->getExtensionAttribute()), "ext1");
    EXPECT_EQ(str(root->getRulesetAttribute()), "rs");
}

TEST(DataNode, ContentKinds)
{
    struct Case
    {
        const char* xml;
        int kind;
    };
    const Case cases[] = {
        {"<r/>", kContentEmpty},
        {"<r>text</r>", kContentText},
        {"<r><a/></r>", kContentElements},
        {"<r><!-- c --><a/></r>", kContentElements},
        {"<r><!-- only --></r>", kContentOther},
        {"<r>text<a/></r>", kContentText},
    };
    for (const Case& c : cases)
    {
        CDataNodePtr root = parseXmlText(c.xml, "t.xml");
        ASSERT_TRUE(root) << c.xml;
        EXPECT_EQ(root->getContentKind(), c.kind) << c.xml;
    }
}

TEST(DataNode, ParseErrorsReportFileAndLine)
{
    CLogCapture log;
    std::string error;
    EXPECT_FALSE(parseXmlText("<root>\n<a>\n</root>", "rulesets/x/base.xml", &error));
    EXPECT_EQ(
        error.rfind("A XML parse error occurred processing file rulesets/x/base.xml - Error on line 3: ", 0),
        0u)
        << error;
    EXPECT_TRUE(log.contains(error));
    EXPECT_FALSE(parseXmlText("", "empty.xml", &error));
    // Lines count from 1 even where TinyXML gives no position.
    EXPECT_EQ(error.rfind("A XML parse error occurred processing file empty.xml - Error on line 1: ", 0), 0u)
        << error;
    EXPECT_FALSE(parseXmlText(nullptr, "null.xml"));
    EXPECT_TRUE(log.contains("processing file empty.xml"));
}

// Keeping white space applies to that one parse: the next one condenses again (TinyXML's switch is
// process-wide). A quiet parse hands its error back without logging it.
TEST(DataNode, ParseFlagsApplyToOneParse)
{
    const char* text = "<r><a>  two  blanks </a></r>";
    CDataNodePtr kept = parseXmlText(text, "kept.xml", nullptr, EXmlParseFlags::KeepWhiteSpace);
    ASSERT_TRUE(kept);
    EXPECT_STREQ(kept->getChildText("a"), "  two  blanks ");
    CDataNodePtr condensed = parseXmlText(text, "condensed.xml");
    ASSERT_TRUE(condensed);
    EXPECT_STREQ(condensed->getChildText("a"), "two blanks");

    CLogCapture log;
    std::string error;
    EXPECT_FALSE(parseXmlText("<r>", "quiet.xml", &error, EXmlParseFlags::NoLog));
    EXPECT_NE(error.find("quiet.xml"), std::string::npos);
    EXPECT_TRUE(log.lines().empty());
}

TEST(DataNode, DeepNestingIsRefusedNotACrash)
{
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<a x='>'>";
    CLogCapture log;
    std::string error;
    EXPECT_FALSE(parseXmlText(deep.c_str(), "deep.xml", &error));
    EXPECT_EQ(
        error,
        "A XML parse error occurred processing file deep.xml - Error on line 1: Elements nested too deeply.");

    // Deep but allowed nesting, with self-closed elements, comments and CDATA that must not count.
    std::string fine;
    for (int i = 0; i < kMaxXmlDepth; ++i)
        fine += "<a><b/><!-- <c> --><![CDATA[<d>]]><e x=\"/>\"/>\n";
    for (int i = 0; i < kMaxXmlDepth; ++i)
        fine += "</a>";
    CDataNodePtr root = parseXmlText(fine.c_str(), "fine.xml");
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->getChild("a"));
}

// Regression: the nesting check counted end tags outside every element, which the parser skips, so 37,000
// leading "</>" let 38,000 levels through to the recursive parser, which overflowed the stack. Depth now
// never drops below zero, also after the root element has closed.
TEST(DataNode, EndTagsOutsideTheRootDoNotBuyDeeperNesting)
{
    auto repeat = [](const char* piece, int count)
    {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += piece;
        return out;
    };
    const std::string cases[] = {
        repeat("</>", 37000) + repeat("<a>", 38000),
        "<r/>" + repeat("</r>", 2000) + repeat("<a>", kMaxXmlDepth + 1),
    };
    for (const std::string& text : cases)
    {
        CLogCapture log;
        std::string error;
        EXPECT_FALSE(parseXmlText(text.c_str(), "deep.xml", &error));
        EXPECT_NE(error.find("Elements nested too deeply."), std::string::npos) << error;
    }
    // Stray end tags before a root of allowed depth leave it readable.
    std::string fine = repeat("</>", 50) + repeat("<a>", kMaxXmlDepth) + repeat("</a>", kMaxXmlDepth);
    EXPECT_TRUE(parseXmlText(fine.c_str(), "fine.xml"));
}

// Regression: the nesting check read tags otherwise than the parser. It took a quote right after '<' for
// the start of an attribute value and ran to the end of the text, and ended a declaration at its first '>'
// where the parser honours the quotes of its attributes; behind either, nesting of any depth reached the
// recursive parser, and a player's formatted text or a settings file ended the program on its stack.
TEST(DataNode, NestingThatThePreviousCheckMissedIsRefused)
{
    std::string nested;
    for (int i = 0; i < 100000; ++i)
        nested += "<a>";
    for (const char* opening : {"<'>", "<\"", "< '>", "<1'>", "<r><'>", "<?xml version='>'<x '>", "<!x '>"})
    {
        CLogCapture log;
        std::string error;
        EXPECT_FALSE(parseXmlText((opening + nested).c_str(), "deep.xml", &error)) << opening;
        EXPECT_NE(error.find("Elements nested too deeply."), std::string::npos) << opening << ": " << error;
        EXPECT_TRUE(log.contains("Elements nested too deeply.")) << opening;
    }
}

// The measure reads as the parser does: quotes, references, sections and unknown tags, and the point where
// the parse gives up.
TEST(DataNode, NestingIsMeasuredAsTheParserReads)
{
    struct Case
    {
        const char* text;
        int depth;
    };
    const Case cases[] = {
        {"<r><a><b/></a></r>", 3},
        {"<r><'><a/></r>", 2},                            // an unknown tag ends at its '>'
        {"<r><!x '><a/></r>", 2},                         // quotes or not
        {"<?xml version='>'<x '><r><a/></r>", 2},         // a declaration's quoted value holds its '>'
        {"<r a='<b><c>'><d/></r>", 2},                    // markup inside a quoted value is text
        {"<r><![CDATA[<a><b>]]><!-- <c> --><d/></r>", 2}, // and inside sections and comments
        {"<r>&#x<a><a>x;<b/></r>", 2},                    // a hexadecimal reference reaches to its ';'
        {"<r><a></b><c><c><c>", 2},                       // the parse gives up at a wrong end tag
        {"</r></r><r><a/></r>", 2},                       // end tags before the root are skipped
        {"<r a=\"1\" a=\"2\"><b/></r>", 2},               // a repeated attribute: counted past, never less
    };
    for (const Case& c : cases)
        EXPECT_EQ(scanXmlDepth(c.text, kMaxXmlDepth).depth, c.depth) << c.text;
    // Past the limit the measure stops at the first element beyond it.
    std::string deep = "<r>\n";
    for (int i = 0; i < kMaxXmlDepth + 5; ++i)
        deep += "<a>";
    const SXmlDepth beyond = scanXmlDepth(deep.c_str(), kMaxXmlDepth);
    EXPECT_TRUE(beyond.tooDeep);
    EXPECT_EQ(beyond.depth, kMaxXmlDepth + 1);
    EXPECT_EQ(beyond.deepAt, 4u + 3u * (kMaxXmlDepth - 1));
    // An empty element one level further is no deeper recursion.
    std::string edge = "<r>";
    for (int i = 1; i < kMaxXmlDepth; ++i)
        edge += "<a>";
    EXPECT_FALSE(scanXmlDepth((edge + "<e/>").c_str(), kMaxXmlDepth).tooDeep);
    EXPECT_TRUE(scanXmlDepth((edge + "<e>").c_str(), kMaxXmlDepth).tooDeep);
}

// Regression: TinyXML stops without an error at what it cannot take for a node at the top level and keeps
// what it read: a document with a DOCTYPE's internal subset loaded with no root element, and one with a
// second root or text after it loaded as its first root alone. A hand-made db.xml like that loaded as an
// empty campaign and was saved over. What cannot be read whole is a parse error; the well-formed forms load.
TEST(DataNode, ADocumentReadOnlyInPartIsAParseError)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* fault; // null: the document loads, its root is <r> holding <a>x</a>
    };
    const Case cases[] = {
        {"subset", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [ <!ENTITY x \"y\"> ]>\n<r><a>x</a></r>",
         "Error on line 2: A DOCTYPE with an internal subset is not read."},
        {"no root", "<?xml version=\"1.0\"?><!-- nothing -->", "The document has no root element."},
        {"declaration alone", "<?xml version=\"1.0\"?>\n", "The document has no root element."},
        {"second root", "<r><a>x</a></r>\n<r><a>lost</a></r>", "Error on line 2: A second root element."},
        {"trailing text", "<r><a>x</a></r>\nlost", "Error on line 2: Text after the document's root element"},
        {"text before", "lost<r><a>x</a></r>", "Error on line 1: Error document empty."},
        {"system doctype", "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"r.dtd\">\n<r><a>x</a></r>",
         nullptr},
        {"bom", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><a>x</a></r>", nullptr},
        {"comments", "<!-- before --><r><a>x</a></r><!-- after -->\n", nullptr},
        {"processing instruction", "<?xml version=\"1.0\"?><?style href=\"s\"?><r><a>x</a></r>", nullptr},
        {"crlf", "<?xml version=\"1.0\"?>\r\n<r>\r\n<a>x</a>\r\n</r>\r\n", nullptr},
        {"latin-1", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><r b=\"\xE9\"><a>x</a></r>", nullptr},
    };
    for (const Case& c : cases)
    {
        for (bool shallow : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (shallow ? " (shallow)" : ""));
            CLogCapture log;
            std::string error;
            CDataNodePtr root = shallow ? parseXmlTextShallow(c.text, "t.xml", &error)
                                        : parseXmlText(c.text, "t.xml", &error);
            if (c.fault)
            {
                EXPECT_FALSE(root);
                EXPECT_EQ(error.rfind("A XML parse error occurred processing file t.xml - Error on line ", 0),
                          0u)
                    << error;
                EXPECT_NE(error.find(c.fault), std::string::npos) << error;
                EXPECT_TRUE(log.contains(error));
                continue;
            }
            ASSERT_TRUE(root) << error;
            EXPECT_EQ(str(root->getName()), "r");
            CDataNodePtr a = root->indexedView()->getChild("a");
            ASSERT_TRUE(a);
            EXPECT_EQ(str(a->getText()), "x");
            EXPECT_FALSE(log.contains("error"));
        }
    }
}
