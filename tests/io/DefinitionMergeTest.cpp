/*
 * Merges small XML definitions and compares the result, printed back as text, with the text
 * expected. The table test feeds each result into the next merge as its base, so it covers several
 * overrides stacked on one definition, and after each merge it checks that both inputs still print
 * as before. The other tests cover a result used after its sources are gone, null or non-element
 * input, and the message for XML that does not parse.
 */
#include "io/DefinitionMerge.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>

namespace
{
// Gives the node as XML without added line breaks or indentation. TinyXML writes a blank before
// the slash that closes an empty element; the loop removes one such blank per pass, so the
// expected texts can use the short form.
std::string print(const TiXmlNode* node)
{
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    node->Accept(&printer);
    std::string text = printer.Str();
    for (size_t at; (at = text.find(" />")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

// A failed parse is only recorded here, because ASSERT_TRUE needs a function returning void; the
// caller gets the null pointer and must check it before use.
CDataNodePtr parse(const std::string& xml)
{
    CDataNodePtr root = parseXmlText(xml.c_str(), "case.xml");
    EXPECT_TRUE(root) << xml;
    return root;
}
} // namespace

TEST(DefinitionMerge, RulesTable)
{
    struct Case
    {
        const char* what;
        // Decides how a child of the override finds its counterpart. By element name, a
        // numberfield finds no numberfield in the base and is appended. For a window class, the
        // children of sheetdata are matched by their name attribute, so the numberfield named f
        // merges into the stringfield named f, which keeps its tag and x and gains y.
        int mode;
        const char* base;
        std::vector<const char*> overrides; // merged one after another
        // Compared as text, so attribute order counts: an attribute the base has keeps its place
        // and takes the new value, a new one goes to the end. Base mergerule="add" v="1" with
        // override merge="join" v="2" gives v="2" merge="join".
        const char* expected;
    };
    // In the two-step resetandadd case the first override removes both controls named f, leaves g,
    // and appends n with mergerule="add". The second override has no merge attribute, so the
    // mergerule on n decides, and m is added beside n rather than joined into it.
    const Case cases[] = {
        {"top level: attributes except merge, children joined",
         kMergeByElementName,
         "<w a=\"1\" b=\"2\"><x/></w>",
         {"<w b=\"3\" merge=\"join\"><y/></w>"},
         "<w a=\"1\" b=\"3\"><x/><y/></w>"},
        {"window class: sheetdata controls found by name attribute",
         kMergeWindowClass,
         "<windowclass name=\"w\"><sheetdata><stringfield name=\"f\" x=\"1\"/><label name=\"l\"/></sheetdata>"
         "</windowclass>",
         {"<windowclass merge=\"join\"><sheetdata><numberfield name=\"f\" "
          "y=\"2\"/></sheetdata></windowclass>"},
         "<windowclass name=\"w\"><sheetdata><stringfield name=\"f\" x=\"1\" y=\"2\"/><label name=\"l\"/>"
         "</sheetdata></windowclass>"},
        {"same override by element name",
         kMergeByElementName,
         "<windowclass name=\"w\"><sheetdata><stringfield name=\"f\" x=\"1\"/><label name=\"l\"/></sheetdata>"
         "</windowclass>",
         {"<windowclass merge=\"join\"><sheetdata><numberfield name=\"f\" "
          "y=\"2\"/></sheetdata></windowclass>"},
         "<windowclass name=\"w\"><sheetdata><stringfield name=\"f\" x=\"1\"/><label name=\"l\"/>"
         "<numberfield name=\"f\" y=\"2\"/></sheetdata></windowclass>"},
        {"sheetdata is matched ignoring case",
         kMergeWindowClass,
         "<wc><sheetdata><a name=\"f\"/></sheetdata></wc>",
         {"<wc><SheetData><b name=\"f\" v=\"1\"/></SheetData></wc>"},
         "<wc><sheetdata><a name=\"f\" v=\"1\"/></sheetdata></wc>"},
        {"delete removes every control of that name",
         kMergeWindowClass,
         "<wc><sheetdata><a name=\"f\"/><b name=\"g\"/><c name=\"f\"/></sheetdata></wc>",
         {"<wc><sheetdata><x name=\"f\" merge=\"delete\"/></sheetdata></wc>"},
         "<wc><sheetdata><b name=\"g\"/></sheetdata></wc>"},
        {"resetandadd, then a plain override adds beside it",
         kMergeWindowClass,
         "<wc><sheetdata><a name=\"f\" v=\"1\"/><b name=\"g\"/><c name=\"f\"/></sheetdata></wc>",
         {"<wc><sheetdata><n name=\"f\" merge=\"resetandadd\" v=\"2\"/></sheetdata></wc>",
          "<wc><sheetdata><m name=\"f\" v=\"3\"/></sheetdata></wc>"},
         "<wc><sheetdata><b name=\"g\"/><n name=\"f\" merge=\"resetandadd\" v=\"2\" mergerule=\"add\"/>"
         "<m name=\"f\" v=\"3\"/></sheetdata></wc>"},
        {"resetandadd by element name",
         kMergeByElementName,
         "<w><a/><b/><a x=\"1\"/></w>",
         {"<w><a merge=\"resetandadd\" y=\"2\"/></w>"},
         "<w><b/><a merge=\"resetandadd\" y=\"2\" mergerule=\"add\"/></w>"},
        {"replace keeps the place, takes exactly the override",
         kMergeByElementName,
         "<w><a x=\"1\"><k/></a><b/></w>",
         {"<w><a merge=\"replace\" y=\"2\"><z/></a></w>"},
         "<w><a merge=\"replace\" y=\"2\"><z/></a><b/></w>"},
        {"add appends beside the counterpart",
         kMergeByElementName,
         "<w><a/><b/></w>",
         {"<w><a merge=\"add\" n=\"2\"/></w>"},
         "<w><a/><b/><a merge=\"add\" n=\"2\"/></w>"},
        {"unknown merge value joins and stays on the counterpart",
         kMergeByElementName,
         "<w><a x=\"1\"/></w>",
         {"<w><a merge=\"whatever\" y=\"2\"/></w>"},
         "<w><a x=\"1\" merge=\"whatever\" y=\"2\"/></w>"},
        {"join goes down by element name",
         kMergeByElementName,
         "<w><a><b v=\"1\"/><c/></a></w>",
         {"<w><a merge=\"join\"><b v=\"2\"/><d/></a></w>"},
         "<w><a merge=\"join\"><b v=\"2\"/><c/><d/></a></w>"},
        {"mergerule of the counterpart rules without merge",
         kMergeByElementName,
         "<w><a mergerule=\"add\" v=\"1\"/></w>",
         {"<w><a v=\"2\"/></w>"},
         "<w><a mergerule=\"add\" v=\"1\"/><a v=\"2\"/></w>"},
        {"merge on the override drops the counterpart's mergerule",
         kMergeByElementName,
         "<w><a mergerule=\"add\" v=\"1\"/></w>",
         {"<w><a merge=\"join\" v=\"2\"/></w>"},
         "<w><a v=\"2\" merge=\"join\"/></w>"},
        {"text replaces the whole content",
         kMergeByElementName,
         "<w><a><k/><l/>old</a></w>",
         {"<w><a>new</a></w>"},
         "<w><a>new</a></w>"},
        {"scripts nest: the first base is innermost",
         kMergeByElementName,
         "<w><script>base</script><x/></w>",
         {"<w><script>one</script></w>", "<w><SCRIPT>two</SCRIPT></w>"},
         "<w><x/><SCRIPT>two<script>one<script>base</script></script></SCRIPT></w>"},
        {"comments are ignored, nameless controls appended",
         kMergeWindowClass,
         "<wc><sheetdata><a name=\"f\"/></sheetdata></wc>",
         {"<wc><!-- note --><sheetdata><b v=\"1\"/></sheetdata></wc>"},
         "<wc><sheetdata><a name=\"f\"/><b v=\"1\"/></sheetdata></wc>"},
        {"window class without sheetdata takes the override's",
         kMergeWindowClass,
         "<wc><a/></wc>",
         {"<wc><sheetdata><b name=\"f\"/></sheetdata></wc>"},
         "<wc><a/><sheetdata><b name=\"f\"/></sheetdata></wc>"},
        {"missing counterpart is appended",
         kMergeByElementName,
         "<w><a/></w>",
         {"<w><b merge=\"delete\"/></w>"},
         "<w><a/><b merge=\"delete\"/></w>"},
    };
    for (const Case& c : cases)
    {
        CDataNodePtr result = parse(c.base);
        for (const char* overrideText : c.overrides)
        {
            // Holds the tree of the previous step: result is reassigned by the merge, and the old
            // tree is printed again afterwards.
            CDataNodePtr base = result;
            CDataNodePtr override = parse(overrideText);
            ASSERT_TRUE(base && override) << c.what;
            // Taken before the merge, so that a merge that edits either input in place is noticed.
            const std::string baseBefore = print(base->getXmlNode());
            const std::string overrideBefore = print(override->getXmlNode());
            result = mergeDefinitionNodes(c.mode, base, override);
            // The code below dereferences the result, so a null one ends the whole test, remaining
            // cases included.
            ASSERT_TRUE(result) << c.what;
            EXPECT_EQ(print(base->getXmlNode()), baseBefore) << c.what;
            EXPECT_EQ(print(override->getXmlNode()), overrideBefore) << c.what;
        }
        EXPECT_EQ(print(result->getXmlNode()), c.expected) << c.what;
    }
}

TEST(DefinitionMerge, ResultIsAFullTreeThatOutlivesItsSources)
{
    // Declared outside the block so that it outlives the handles to both sources; the checks below
    // then read a tree that has to stand on its own.
    CDataNodePtr merged;
    {
        CDataNodePtr base = parse("<panel name=\"p\"><bounds>0,0,10,10</bounds></panel>");
        CDataNodePtr override = parse("<panel><bounds>5,5,20,20</bounds><x/></panel>");
        merged = mergeDefinitionNodes(kMergeByElementName, base, override);
    }
    ASSERT_TRUE(merged);
    EXPECT_STREQ(merged->getName(), "panel");
    EXPECT_STREQ(merged->getAttribute("name"), "p");
    EXPECT_STREQ(merged->getChildText("bounds"), "5,5,20,20");
    EXPECT_TRUE(merged->getChild("x"));

    CDataNodePtr element = parse("<a>text</a>");
    EXPECT_FALSE(mergeDefinitionNodes(kMergeByElementName, nullptr, element));
    EXPECT_FALSE(mergeDefinitionNodes(kMergeByElementName, element, nullptr));
    // The only child here is the text, which is no element and so cannot serve as an override.
    EXPECT_FALSE(mergeDefinitionNodes(kMergeByElementName, element, element->firstChild()));
}

TEST(DefinitionMerge, BrokenOverrideReportsFileAndLine)
{
    CLogCapture log;
    std::string error;
    EXPECT_FALSE(parseXmlText("<windowclass>\n  <sheetdata>\n    <label name=\"x\">\n  </sheetdata>\n",
                              "extensions/e/windows.xml", &error));
    EXPECT_NE(error.find("processing file extensions/e/windows.xml - Error on line 4: "), std::string::npos)
        << error;
    EXPECT_TRUE(log.contains(error));
}
