/*
 * Feeds window class definitions as XML text to the class registry and checks what comes out: the
 * fields read, the result of merging, the size limits and the prepared sheet data. Each definition
 * is filed under its name, so a test defines a class, looks it up with findWindowClass and
 * examines the object found. Expanding templates and compiling control scripts are separate steps
 * that follow the definition. Tests of messages start their log capture before the first
 * definition, as errors are reported while the text is being read.
 */
#include "windows/ControlTestSupport.h"

#include "io/DefinitionMerge.h"

namespace
{
class WindowClassTest : public CWindowFixture
{
};

TEST_F(WindowClassTest, ReadsTheClassElement)
{
    // The position is written as child elements and the margins as an attribute; the margins test
    // below uses a child element instead, and both forms have to be read. The second argument is
    // the version stored with the class.
    defineClass(R"(<windowclass name="sheet">
        <backcolor>112233</backcolor><frame>charsheet</frame><datasource name="charsheet"/>
        <sharable shareas="other"/><playercontrol/><softclose/><nodelete/><nomove/><noclose/>
        <minimize icon="mini"/><tooltip><textres>tip</textres></tooltip>
        <placement><size width="300" height="200"/><position><x>10</x><y>20</y></position><nosave/></placement>
        <margins control="1,2,3,4"/>
        <sizelimits><minimum width="50"/><maximum height="900"/><dynamic resize="vertical"/></sizelimits>
        <sheetdata><genericcontrol name="a"/></sheetdata></windowclass>)",
                2009);
    const CWindowClass* c = findWindowClass("sheet");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->m_hasBackColor);
    EXPECT_EQ(c->m_backColor, 0xff332211u) << "red and blue swapped for drawing";
    EXPECT_EQ(c->m_frameName, "charsheet");
    EXPECT_EQ(c->m_dataSource, "charsheet");
    EXPECT_EQ(c->m_shareName, "other");
    EXPECT_TRUE(c->m_sharable && c->m_playerControl && c->m_softClose && c->m_noDelete && c->m_minimize);
    // These two are on unless the definition turns them off, so nomove and noclose must clear
    // them, while the other flags are set by the presence of their element.
    EXPECT_FALSE(c->m_movable || c->m_closable);
    EXPECT_EQ(c->m_minimizeIcon, "mini");
    EXPECT_EQ(c->m_tooltipTextRes, "tip");
    EXPECT_TRUE(c->m_hasSize && c->m_hasPosition && c->m_noSave && c->m_dynamic);
    EXPECT_EQ(c->m_defaultWidth, 300);
    EXPECT_EQ(c->m_defaultHeight, 200);
    EXPECT_EQ(c->m_defaultX, 10);
    EXPECT_EQ(c->m_defaultY, 20);
    // Packs the four margins into one number, a decimal digit each: 1 + 2 * 10 + 3 * 100 + 4 *
    // 1000 = 4321. Two swapped sides would change the result.
    EXPECT_EQ(c->m_marginLeft + c->m_marginTop * 10 + c->m_marginRight * 100 + c->m_marginBottom * 1000,
              4321);
    EXPECT_EQ(c->m_minimumWidth, 50);
    EXPECT_EQ(c->m_maximumHeight, 900);
    EXPECT_EQ(c->m_resize, EWindowResize::kVertical);
    EXPECT_EQ(c->m_version, 2009);
    ASSERT_TRUE(c->m_sheetData);
    EXPECT_STREQ(c->m_sheetData->getName(), "sheetdata");
}

TEST_F(WindowClassTest, MarginsNegativeValuesRaisedToZero)
{
    struct SCase
    {
        const char* text;
        int left, top, right, bottom;
    };
    // Values are kept within 0 to 65536, and sides that are not given become 0, as in "1,2".
    // 99999999 is lowered to the upper limit.
    const SCase cases[] = {
        {"-2,3,4,5", 0, 3, 4, 5},
        {"4294967294,3,4,5", 0, 3, 4, 5}, // the unsigned form of -2
        {"1,2", 1, 2, 0, 0},
        {"99999999,1,1,1", 65536, 1, 1, 1},
    };
    for (const SCase& c : cases)
    {
        // Without a merge attribute a definition replaces the earlier class of the same name, so
        // nothing is left over from the row before. The class is looked up again each time for the
        // same reason.
        defineClass(std::string("<windowclass name=\"m\"><margins><control>") + c.text +
                    "</control></margins></windowclass>");
        const CWindowClass* w = findWindowClass("m");
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->m_marginLeft, c.left) << c.text;
        EXPECT_EQ(w->m_marginTop, c.top) << c.text;
        EXPECT_EQ(w->m_marginRight, c.right) << c.text;
        EXPECT_EQ(w->m_marginBottom, c.bottom) << c.text;
    }
}

TEST_F(WindowClassTest, MergeJoinDeleteAndRejectedMerges)
{
    CLogCapture log;
    defineClass(
        R"(<windowclass name="w"><frame>a</frame><placement><size width="300" height="200"/></placement>
                   <sheetdata><genericcontrol name="x"><bounds>1,1,1,1</bounds></genericcontrol></sheetdata>
                   </windowclass>)",
        2008);
    // A join takes over what the new text has and leaves the rest: the frame becomes b, the
    // placement is untouched, and control y is added beside x instead of replacing the sheet data.
    defineClass(R"(<windowclass name="w" merge="join"><frame>b</frame>
                   <sheetdata><genericcontrol name="y"/></sheetdata></windowclass>)",
                3003);
    const CWindowClass* joined = findWindowClass("w");
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->m_frameName, "b");
    EXPECT_EQ(joined->m_defaultWidth, 300) << "the ruleset's placement stays";
    EXPECT_EQ(joined->m_version, 2008) << "a merged class keeps the version of the class merged into";
    ASSERT_TRUE(joined->m_sheetData);
    int controls = 0;
    // The node itself keeps the position for nextChild, so two loops over the same node must not
    // be nested. Children that are not elements also turn up and are left out of the count.
    for (CDataNodePtr c = joined->m_sheetData->firstChild(); c; c = joined->m_sheetData->nextChild())
        controls += c->getElement() ? 1 : 0;
    EXPECT_EQ(controls, 2);

    // Merge values are compared with case, so "Join" is unknown. The whole definition is then
    // dropped, and the frame stays b.
    defineClass(R"(<windowclass name="w" merge="Join"><frame>c</frame></windowclass>)");
    EXPECT_TRUE(
        log.contains("Ruleset Error: windowclass: Defined with unrecognized merge attribute value (Join). "
                     "Skipped. File (test.xml)"));
    EXPECT_EQ(findWindowClass("w")->m_frameName, "b");

    // A merge needs an existing class to merge into; the definition does not create one.
    defineClass(R"(<windowclass name="nothere" merge="merge"/>)");
    EXPECT_TRUE(
        log.contains("windowclass: Defined with a merge attribute, but the name attribute (nothere) does "
                     "not match an existing windowclass. Skipped. File (test.xml)"));
    // A definition without a name is reported as a warning, where the rejected merge value above
    // is an error.
    defineClass(R"(<windowclass><frame>x</frame></windowclass>)");
    EXPECT_TRUE(log.contains("Ruleset Warning: windowclass: Must have a name attribute. File (test.xml)"));

    defineClass(R"(<windowclass name="w" merge="delete"/>)");
    EXPECT_EQ(findWindowClass("w"), nullptr);
}

TEST_F(WindowClassTest, SizeLimitsFromPlacementAndSizeLimits)
{
    // One row is a definition, the way the window is used and the limits expected. A maximum of -1
    // means no limit.
    struct SCase
    {
        const char* body;
        bool embedded;
        bool panel;
        int version;
        int minW, minH, maxW, maxH;
    };
    // A window of fixed size has its placement size as both minimum and maximum, unless a limit is
    // given. A dynamic one may shrink to 200 and grow without limit, but just along the axis named
    // by resize: with vertical the width stays at 300. A width of 0 counts as not given. Embedded
    // windows ignore the placement and start from 0, except that panels of version 2008 have at
    // least 100 x 100; at version 3000 this no longer holds. An explicit maximum applies to
    // embedded windows too.
    const SCase cases[] = {
        {"<placement><size width='300' height='200'/></placement>", false, false, 3003, 300, 200, 300, 200},
        {"<placement><size width='300' height='200'/></placement><sizelimits><minimum "
         "width='100'/></sizelimits>",
         false, false, 3003, 100, 200, 300, 200},
        {"<placement><size width='300' height='200'/></placement><sizelimits><dynamic/></sizelimits>", false,
         false, 3003, 200, 200, -1, -1},
        {"<placement><size width='300' height='200'/></placement><sizelimits><dynamic resize='vertical'/>"
         "</sizelimits>",
         false, false, 3003, 300, 200, 300, -1},
        {"<placement><size width='300' height='200'/></placement><sizelimits><dynamic resize='horizontal'/>"
         "</sizelimits>",
         false, false, 3003, 200, 200, -1, 200},
        {"<placement><size width='0' height='200'/></placement>", false, false, 3003, 200, 200, -1, 200},
        {"", false, false, 3003, 200, 200, -1, -1},
        {"<placement><size width='300' height='200'/></placement>", true, false, 3003, 0, 0, -1, -1},
        {"", true, true, 2008, 100, 100, -1, -1},
        {"", true, true, 3000, 0, 0, -1, -1},
        {"<sizelimits><maximum width='400' height='500'/></sizelimits>", true, false, 3003, 0, 0, 400, 500},
    };
    for (const SCase& c : cases)
    {
        defineClass(std::string("<windowclass name='s'>") + c.body + "</windowclass>", c.version);
        const CWindowClass* w = findWindowClass("s");
        ASSERT_NE(w, nullptr);
        int minW = 0, minH = 0, maxW = 0, maxH = 0;
        // Being a panel matters for the minimum alone, so getMaximumSize is not told about it.
        w->getMinimumSize(minW, minH, c.embedded, c.panel);
        w->getMaximumSize(maxW, maxH, c.embedded);
        EXPECT_EQ(minW, c.minW) << c.body << " embedded " << c.embedded;
        EXPECT_EQ(minH, c.minH) << c.body << " embedded " << c.embedded;
        EXPECT_EQ(maxW, c.maxW) << c.body << " embedded " << c.embedded;
        EXPECT_EQ(maxH, c.maxH) << c.body << " embedded " << c.embedded;
    }
}

TEST_F(WindowClassTest, SheetDataChildNamedAfterTemplateBecomesTheMergedTemplate)
{
    // The template is filed under the element name that sheet data will use for it, and has to be
    // there before the expansion runs.
    m_content.m_templates["label"] =
        parseXmlText("<genericcontrol><frame name='f'/><anchored><top/><left/></anchored><tip>t</tip>"
                     "</genericcontrol>",
                     "t.xml");
    defineClass(R"(<windowclass name="w"><sheetdata>
        <label name="a"><tip>own</tip></label><genericcontrol name="b"/><unknown name="c"/>
        </sheetdata></windowclass>)");
    CWindowClass* c = findWindowClass("w");
    ASSERT_NE(c, nullptr);
    // Changes the class's own sheet data in place, which is why the pointer above is not const.
    c->expandSheetDataTemplates();
    std::vector<CDataNodePtr> children;
    for (CDataNodePtr child = c->m_sheetData->firstChild(); child; child = c->m_sheetData->nextChild())
    {
        if (child->getElement())
            children.push_back(child);
    }
    // The number and order of the children are kept. The label element takes on the template's
    // element name, while an element with no template of its name stays as it was, even when
    // unknown.
    ASSERT_EQ(children.size(), 3u);
    EXPECT_STREQ(children[0]->getName(), "genericcontrol") << "the template's definition, merged";
    EXPECT_STREQ(children[0]->getAttribute("name"), "a");
    EXPECT_TRUE(children[0]->getChild("anchored"));
    // Where both have a tip, the text in the sheet wins over the template's "t". The anchored
    // element, which the sheet does not have, comes from the template.
    EXPECT_STREQ(children[0]->getChildText("tip"), "own");
    EXPECT_STREQ(children[1]->getName(), "genericcontrol");
    EXPECT_STREQ(children[2]->getName(), "unknown");
}

TEST_F(WindowClassTest, ControlScriptsCompiledEarlyReportSyntaxErrors)
{
    CLogCapture log;
    defineClass(R"(<windowclass name="w"><sheetdata>
        <genericcontrol name="good"><script>function onInit() end</script></genericcontrol>
        <genericcontrol name="bad"><script>function onInit( end</script></genericcontrol>
        <genericcontrol><script>x = = 1</script></genericcontrol>
        </sheetdata></windowclass>)");
    // Compiles the control scripts without any window being opened, so syntax errors show up
    // early. One broken script does not stop the others from being compiled: both errors are
    // reported.
    prepareWindowClasses();
    // The chunk is named after the window class and the control, followed by the line within the
    // script. A control without a name appears as <unnamed>.
    EXPECT_TRUE(log.contains("Script Error: [string \"w:bad\"]:1:"));
    EXPECT_TRUE(log.contains("Script Error: [string \"w:<unnamed>\"]:1:"));
    EXPECT_FALSE(log.contains("w:good"));
}
} // namespace
