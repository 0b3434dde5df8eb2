// Control templates: declaring them, resolving chains of templates once, and refusing cycles.
#include "content/Template.h"
#include "content/AssetManager.h"
#include "io/DataNode.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// Drives the template code through the global asset manager: XML text is parsed, each template
// element is handed to parseTemplateDefinition, and the results are read back by name with
// findTemplate. Asking for a definition is what triggers the merge with its base, so the tests
// flatten the merged tree into a short string and compare that. The manager outlives a single
// test, so it is reset after each one to keep declared names from leaking into the next.
class TemplateTest : public testing::Test
{
protected:
    void TearDown() override { gAssetManager.reset(); }

    // Declares the templates of a "templates" element written as text.
    void declare(const std::string& xml, int version = 3003)
    {
        m_documents.push_back(parseXmlText(("<templates>" + xml + "</templates>").c_str(), "t.xml"));
        // A failed ASSERT returns only from this helper; the calling test carries on.
        ASSERT_TRUE(m_documents.back());
        CDataNodePtr root = m_documents.back();
        for (CDataNodePtr child = root->getChild("template"); child; child = root->nextNamedChild())
            parseTemplateDefinition(*child, version, "t.xml");
    }
    // The resolved definition's element name and the values of the given children, "name:a=1,b=2".
    static std::string describe(const std::string& name)
    {
        CTemplate* found = gAssetManager.findTemplate(name);
        if (!found)
            return "<none>";
        CDataNodePtr definition = found->getDefinition();
        std::string out = definition->getName() + std::string(":");
        // The fixed order makes the text independent of the order of children in the merged tree;
        // absent ones are skipped.
        for (const char* child : {"a", "b", "c"})
            if (const char* text = definition->getChildText(child))
                out += std::string(child) + "=" + text + ",";
        return out;
    }
    std::vector<CDataNodePtr> m_documents;
};

TEST_F(TemplateTest, ChainsResolveOnceOverTheirBase)
{
    declare("<template name='t1'><stringfield><a>1</a><b>1</b></stringfield></template>"
            "<template name='t2'><t1><b>2</b></t1></template>"
            "<template name='t3'><t2><c>3</c></t2></template>",
            3005);
    // t3 builds on t2, which builds on t1: a=1 comes from t1, t2 turns b from 1 into 2, and t3
    // adds c=3.
    EXPECT_EQ(describe("t3"), "stringfield:a=1,b=2,c=3,");
    EXPECT_TRUE(gAssetManager.findTemplate("t2")->isResolved()) << "the base resolved first";
    CDataNodePtr t2 = gAssetManager.findTemplate("t2")->getDefinition();
    EXPECT_EQ(gAssetManager.findTemplate("t2")->getDefinition(), t2) << "the merged tree serves again";
    EXPECT_EQ(describe("t2"), "stringfield:a=1,b=2,");
    // 3005 differs from the default of declare, so this shows that the given version is kept.
    EXPECT_EQ(gAssetManager.findTemplate("t3")->getVersion(), 3005);
}

TEST_F(TemplateTest, DeclarationRules)
{
    CLogCapture log;
    declare("<template name='dup'><stringfield><a>old</a></stringfield></template>"
            "<template name='dup'><stringfield><a>new</a></stringfield></template>"
            "<template name='empty'></template>"
            "<template><stringfield/></template>");
    EXPECT_EQ(describe("dup"), "stringfield:a=new,") << "the later one replaces the earlier";
    EXPECT_EQ(describe("empty"), "<none>");
    EXPECT_EQ(log.lines().size(), 1u) << "a template without a child is ignored silently";
    EXPECT_TRUE(log.contains("template: Must have a name attribute. File (t.xml)"));
}

// Templates that name each other (or themselves) are refused with a log line instead of recursing.
TEST_F(TemplateTest, CyclesAreRefused)
{
    CLogCapture log;
    declare("<template name='self'><self><a>1</a></self></template>"
            "<template name='x'><y><a>x</a></y></template>"
            "<template name='y'><x><b>y</b></x></template>");
    // The refused template keeps its own element name and children, with nothing merged in.
    EXPECT_EQ(describe("self"), "self:a=1,");
    EXPECT_TRUE(log.contains("template: Templates include each other in a cycle (self)"));
    // Called only to start resolving: x leads to y, whose element names x again, and the log line
    // names y.
    describe("x");
    EXPECT_TRUE(log.contains("template: Templates include each other in a cycle (y)"));
    EXPECT_TRUE(gAssetManager.findTemplate("x")->isResolved());
    EXPECT_TRUE(gAssetManager.findTemplate("y")->isResolved());
}
} // namespace
