// The database file form: a hand-written canonical file loads and saves byte for byte, a file with the
// quirks older writers left gives its canonical rewrite, and the readers' special names.
#include "DataBaseTestSupport.h"

#include "base/Globals.h"
#include "base/Sha1.h"
#include "base/Util.h"
#include "content/RulesetManager.h"
#include "database/CampaignDatabase.h"
#include "database/DataBaseExportNodeSet.h"
#include "database/DataBaseXml.h"
#include "database/ModuleImport.h"
#include "database/ModuleRoots.h"
#include "io/DataNode.h"
#include "support/TestSupport.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const char kHeader[] = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n";

// Tabs, line feeds, nested categories with icons, holders, owners, public markers, bytes above 127,
// the four escaped characters and numbers that must keep their short form.
const char kCanonical[] =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
    "<root version=\"3.3\">\n"
    "\t<calendar>\n"
    "\t\t<day type=\"number\">1.5</day>\n"
    "\t\t<fraction type=\"number\">0.1</fraction>\n"
    "\t\t<log>\n"
    "\t\t</log>\n"
    "\t\t<wealth type=\"number\">100000</wealth>\n"
    "\t\t<year type=\"number\">-3</year>\n"
    "\t</calendar>\n"
    "\t<charsheet>\n"
    "\t\t<public />\n"
    "\t\t<holder name=\"Ann\" owner=\"true\" />\n"
    "\t\t<id-00001>\n"
    "\t\t\t<public />\n"
    "\t\t\t<holder name=\"Ann\" owner=\"true\" />\n"
    "\t\t\t<name type=\"string\">K&#233;ra &#38; &#60;Bo&#62; &#34;the bold&#34;</name>\n"
    "\t\t\t<notes type=\"string\">line one\\nline two \\\\ end</notes>\n"
    "\t\t</id-00001>\n"
    "\t</charsheet>\n"
    "\t<encounters>\n"
    "\t\t<holder name=\"Bob\" />\n"
    "\t\t<holder name=\"C&#246;\" owner=\"true\" />\n"
    "\t\t<zeta>\n"
    "\t\t\t<holder name=\"Bob\" />\n"
    "\t\t\t<holder name=\"C&#246;\" owner=\"true\" />\n"
    "\t\t</zeta>\n"
    "\t\t<category name=\"Caves\" baseicon=\"2\" decalicon=\"5\">\n"
    "\t\t\t<goblins>\n"
    "\t\t\t\t<holder name=\"Bob\" />\n"
    "\t\t\t\t<holder name=\"C&#246;\" owner=\"true\" />\n"
    "\t\t\t\t<count type=\"number\">0</count>\n"
    "\t\t\t</goblins>\n"
    "\t\t</category>\n"
    "\t\t<category name=\"Ruins &#38; Tombs\" baseicon=\"0\" decalicon=\"-1\">\n"
    "\t\t\t<crypt>\n"
    "\t\t\t\t<holder name=\"Bob\" />\n"
    "\t\t\t\t<holder name=\"C&#246;\" owner=\"true\" />\n"
    "\t\t\t\t<category name=\"Deep\" baseicon=\"7\" decalicon=\"0\">\n"
    "\t\t\t\t\t<vault>\n"
    "\t\t\t\t\t\t<holder name=\"Bob\" />\n"
    "\t\t\t\t\t\t<holder name=\"C&#246;\" owner=\"true\" />\n"
    "\t\t\t\t\t</vault>\n"
    "\t\t\t\t</category>\n"
    "\t\t\t</crypt>\n"
    "\t\t</category>\n"
    "\t</encounters>\n"
    "</root>\n";

// What older or careless writers leave: type aliases, a type in the wrong case, "static", empty names,
// whitespace runs, numbers beyond six digits, elements of the reserved names without their attribute.
const char kQuirks[] = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                       "<root version=\"2.0\" release=\"1.2|Base:3.1\">\n"
                       "  <b type=\"intvalue\">1234567</b>\n"
                       "  <a type=\"stringvalue\">two   spaces   here</a>\n"
                       "  <c type=\"numbervalue\">  7.25xyz</c>\n"
                       "  <d type=\"Number\">5</d>\n"
                       "  <e type=\"string\"></e>\n"
                       "  <f static=\"false\"><g type=\"string\">x</g></f>\n"
                       "  <h type=\"node\"><i type=\"string\">y</i><holder name=\"\" /></h>\n"
                       "  <holder>a node named holder</holder>\n"
                       "  <category><j type=\"number\">2</j></category>\n"
                       "  <category name=\"\"><k><n type=\"number\">abc</n></k></category>\n"
                       "  <public type=\"node\"><lost type=\"number\">1</lost></public>\n"
                       "  <m type=\"bogus\">z</m>\n"
                       "</root>\n";

const char kQuirksRewritten[] = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                                "<root version=\"3.3\">\n"
                                "\t<a type=\"string\">two spaces here</a>\n"
                                "\t<b type=\"number\">1234567</b>\n"
                                "\t<c type=\"number\">7.25</c>\n"
                                "\t<category>\n"
                                "\t\t<j type=\"number\">2</j>\n"
                                "\t</category>\n"
                                "\t<f>\n"
                                "\t\t<g type=\"string\">x</g>\n"
                                "\t</f>\n"
                                "\t<h>\n"
                                "\t\t<i type=\"string\">y</i>\n"
                                "\t</h>\n"
                                "\t<holder>\n"
                                "\t</holder>\n"
                                "\t<k>\n"
                                "\t\t<n type=\"number\">0</n>\n"
                                "\t</k>\n"
                                "</root>\n";

bool haveXmllint()
{
    return std::system("command -v xmllint >/dev/null 2>&1") == 0;
}

class DbXmlTest : public CDataBaseTest
{
protected:
    void SetUp() override
    {
        CDataBaseTest::SetUp();
        setMode(kNetModeHost);
        gRulesetManager.setCurrentVersion(3003);
        gRulesetManager.setSessionRulesetName("");
    }
    void TearDown() override
    {
        gRulesetManager.setCurrentVersion(3003);
        gRulesetManager.setSessionRulesetName("");
        CDataBaseTest::TearDown();
    }

    static void load(const std::string& text)
    {
        CDataNodePtr root = parseXmlText(text.c_str(), "db.xml");
        ASSERT_TRUE(root);
        ASSERT_TRUE(readNodeXml(root.get(), gCampaignRoot, nullptr, nullptr));
    }
    std::string save()
    {
        std::string path = m_dir.file("db.xml");
        EXPECT_EQ(writeDatabaseFile(path, gCampaignRoot, false), 0);
        return readFileBytes(path);
    }

    CTempDir m_dir;
};

TEST_F(DbXmlTest, CanonicalFileLoadsAndSavesByteIdentical)
{
    load(kCanonical);
    EXPECT_EQ(save(), kCanonical);

    CDataBaseNode* name = find("charsheet.id-00001.name");
    ASSERT_TRUE(name);
    EXPECT_EQ(static_cast<CStringValue*>(name->getValue())->getValue(), "K\xe9ra & <Bo> \"the bold\"");
    EXPECT_EQ(static_cast<CStringValue*>(find("charsheet.id-00001.notes")->getValue())->getValue(),
              "line one\nline two \\ end");
    EXPECT_FLOAT_EQ(static_cast<CNumberValue*>(find("calendar.fraction")->getValue())->getValue(), 0.1f);
    EXPECT_TRUE(find("charsheet.id-00001")->isPublic());
    EXPECT_EQ(find("charsheet.id-00001")->getOwner(), CNetUser::find("Ann"));
    EXPECT_EQ(find("encounters.crypt.vault")->getOwner(), CNetUser::find("C\xf6"));
    EXPECT_EQ(find("encounters.crypt.vault")->getCategory(), "Deep");
    const SChildCategoryEntry* ruins = find("encounters")->findChildCategory("Ruins & Tombs");
    ASSERT_TRUE(ruins);
    EXPECT_EQ(ruins->decal, -1);

    if (!haveXmllint())
        GTEST_SKIP() << "xmllint is not installed";
    std::string command = "xmllint --noout '" + m_dir.file("db.xml") + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(DbXmlTest, QuirksFileGivesItsCanonicalRewrite)
{
    gRulesetManager.setSessionRulesetName("Core");
    CDataNodePtr root = parseXmlText(kQuirks, "db.xml");
    ASSERT_TRUE(root);
    readDatabaseVersionInfo(root.get(), "");
    readNodeXml(root.get(), gCampaignRoot, nullptr, nullptr);
    EXPECT_EQ(gCampaignVersion.version, 2000);
    EXPECT_EQ(gCampaignVersion.rulesetRelease, 1002);
    EXPECT_EQ(gCampaignVersion.releases, (std::map<std::string, int32_t>{{"Base", 3001}, {"Core", 1002}}));
    EXPECT_TRUE(find("f")->isStatic());
    // The plain node named "public" is refused, so its content cannot come back as something else.
    EXPECT_EQ(find("public"), nullptr);
    EXPECT_EQ(find("lost"), nullptr);
    EXPECT_EQ(save(), kQuirksRewritten);
}

// Regression: numbers were written with six significant digits, so 1234567 came back as 1234570 at the
// next load. Every number is written in the fewest digits that read back as itself; the short forms of
// the numbers that already round-tripped stay as they were.
TEST_F(DbXmlTest, EveryNumberReadsBackAsWritten)
{
    const struct
    {
        float value;
        const char* text;
    } cases[] = {
        {1234567.0f, "1234567"},
        {0.1f, "0.1"},
        {1.5f, "1.5"},
        {100000.0f, "100000"},
        {1e6f, "1e+06"},
        {16777216.0f, "16777216"},
        {123456789.0f, "123456792"},
        {-2.5e-7f, "-2.5e-07"},
        {0.0f, "0"},

        {3.4028235e38f, "3.4028235e+38"},
        {1e-45f, "1.4013e-45"},
        {1.0000001f, "1.0000001"},
    };
    CDataBaseNode* node = gCampaignRoot->findOrCreateNode("vals.n", false, kValueNumber, nullptr, 0);
    ASSERT_NE(node, nullptr);
    auto roundTrip = [&](float value)
    {
        static_cast<CNumberValue*>(node->getValue())->setValue(value, false);
        CXmlOutput out;
        node->getValue()->writeXml(out, "n", 0, nullptr, nullptr);
        const std::string text = out.text();
        CDataNodePtr element = parseXmlText(text.c_str(), "n.xml");
        static_cast<CNumberValue*>(node->getValue())->setValue(-1.0f, false);
        if (element)
            node->getValue()->readXml(*element, nullptr);
        return std::make_pair(text, static_cast<CNumberValue*>(node->getValue())->getValue());
    };
    for (const auto& c : cases)
    {
        const auto [text, back] = roundTrip(c.value);
        EXPECT_EQ(text, std::string("<n type=\"number\">") + c.text + "</n>\n");
        EXPECT_EQ(std::memcmp(&back, &c.value, sizeof back), 0) << c.text;
    }
    // Any finite number at all, from a seeded spread of bit patterns.
    uint32_t bits = 20261216;
    for (int i = 0; i < 20000; ++i)
    {
        bits = bits * 1664525u + 1013904223u;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value))
            continue;
        const auto [text, back] = roundTrip(value);
        ASSERT_EQ(std::memcmp(&back, &value, sizeof back), 0) << text;
    }
    // Halves, quarters, eighths and finer, as rulesets store them: where %g's six digits read back, they
    // are the text (written without formatting through the library, the text must stay the same).
    for (int i = 0; i < 20000; ++i)
    {
        bits = bits * 1664525u + 1013904223u;
        const int places = int(bits % 11);
        const int32_t units = int32_t((bits >> 8) % (1u << (4 + (bits >> 4) % 17)));
        const float value = float((bits >> 31) != 0 ? -units : units) / float(1 << places);
        char printed[64];
        std::snprintf(printed, sizeof printed, "%.6g", double(value));
        if (float(std::strtod(printed, nullptr)) == value)
        {
            ASSERT_EQ(floatText(value), printed) << value;
        }
    }
}

// A save writes its file byte for byte as it always has: a campaign of the shape a ruleset fills (groups
// shared with holders or with all, categories with icons, strings with bytes above 127 and markup, numbers
// whole and fractional, large and small, from a seeded spread of bit patterns) saves to the file whose
// digest is pinned here. A faster writer must not change a byte of it.
TEST_F(DbXmlTest, AGeneratedCampaignSavesToThePinnedBytes)
{
    uint32_t bits = 53500000;
    auto next = [&bits]
    {
        bits = bits * 1664525u + 1013904223u;
        return bits;
    };
    char name[32];
    for (int g = 0; g < 4; ++g)
    {
        std::snprintf(name, sizeof name, "group%02d", g);
        CDataBaseNode* group = gCampaignRoot->createChild(name, kValueNone, kNotifyInternal);
        if (g % 2 == 0)
            group->setPublic(true, EAccessFlags::NoSend | EAccessFlags::Silent);
        else
            group->addHolder("player" + std::to_string(g),
                             EAccessFlags::MakeOwner | EAccessFlags::NoSend | EAccessFlags::Silent);
        for (int c = 0; c < 3; ++c)
            group->addChildCategory(SChildCategoryEntry{"Category " + std::to_string(c), c, c * 2},
                                    kNotifyInternal);
        for (int r = 0; r < 40; ++r)
        {
            std::snprintf(name, sizeof name, "id-%05d", r + 1);
            CDataBaseNode* record = group->createChildNode(
                name, kValueNone, "Category " + std::to_string(r % 3), 0, kNotifyInternal);
            for (int v = 0; v < 24; ++v)
            {
                std::snprintf(name, sizeof name, "field%03d", v);
                if (v % 3 == 0)
                {
                    auto* value = static_cast<CStringValue*>(
                        record->createChildNode(name, kValueString, "", 0, kNotifyInternal)->getValue());
                    value->setValue(
                        "Caf\xe9 & tavern <" + std::to_string(r * 100 + v) + "> \"by\" the mill\n", true);
                    continue;
                }
                float number = float(r * 7 + v) / 8.0f;
                if (v % 3 == 2)
                {
                    const uint32_t pattern = next();
                    std::memcpy(&number, &pattern, sizeof number);
                    if (!std::isfinite(number))
                        number = float(pattern >> 8);
                }
                auto* value = static_cast<CNumberValue*>(
                    record->createChildNode(name, kValueNumber, "", 0, kNotifyInternal)->getValue());
                value->setValue(number, false);
            }
        }
    }
    const std::string text = save();
    uint8_t digest[CSHA1::kDigestSize];
    computeSha1(text.data(), text.size(), digest);
    EXPECT_EQ(text.size(), 263836u);
    EXPECT_EQ(digestToHex(digest), "9e84830603298067dd4ff82053d20160d95ad133");
}

TEST_F(DbXmlTest, ReaderRulesForMarkersAndTypes)
{
    struct SCase
    {
        const char* body;
        int rulesetVersion;
        const char* expected;
    };
    const SCase cases[] = {
        // <public /> counts only from ruleset version 3.0 on.
        {"<n><public /></n>", 2009, "\t<n>\n\t</n>\n"},
        {"<n><public /></n>", 3000, "\t<n>\n\t\t<public />\n\t</n>\n"},
        // Only the exact text "true" makes an owner.
        {"<n><holder name=\"U\" owner=\"TRUE\" /></n>", 3003, "\t<n>\n\t\t<holder name=\"U\" />\n\t</n>\n"},
        // A value node inside a category element is read without a category.
        {"<n><category name=\"C\"><v type=\"number\">1</v></category></n>", 3003,
         "\t<n>\n\t\t<v type=\"number\">1</v>\n\t</n>\n"},
        // A typed element whose node exists with another type leaves it as it was.
        {"<v type=\"number\">4</v><v type=\"string\">text</v>", 3003, "\t<v type=\"number\">4</v>\n"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.body);
        clearDatabase();
        gRulesetManager.setCurrentVersion(c.rulesetVersion);
        load(std::string(kHeader) + c.body + "</root>\n");
        EXPECT_EQ(save(), std::string(kHeader) + c.expected + "</root>\n");
    }
}

TEST_F(DbXmlTest, PlainNodeNamedPublicIsRefused)
{
    EXPECT_EQ(gCampaignRoot->createChild("public", kValueNone, kNotifyDefault), nullptr);
    CDataBaseNode* valueNode = gCampaignRoot->createChild("public", kValueNumber, kNotifyDefault);
    ASSERT_TRUE(valueNode);
    EXPECT_EQ(save(), std::string(kHeader) + "\t<public type=\"number\">0</public>\n</root>\n");
}

TEST_F(DbXmlTest, ChangesOnlyWritesModifiedModuleDataAndRemovedChildren)
{
    CDataBaseNode* kept = loadModuleNode("mod", "list.kept", kValueString, "a");
    loadModuleNode("mod", "list.gone", kValueString, "b");
    loadModuleNode("mod", "other.same", kValueString, "c");
    CDataBaseNode* list = moduleRoot("mod")->findChild("list");
    setString(kept, "changed");
    list->findChild("gone")->remove(ERemoveFlags::None, kNotifyDefault);

    CXmlOutput out;
    for (const CDataBaseNode* child : moduleRoot("mod")->children())
        child->writeXml(out, child->getName(), 1, true);
    EXPECT_EQ(
        out.text(),
        "\t<list>\n\t\t<gone type=\"deleted\" />\n\t\t<kept type=\"string\">changed</kept>\n\t</list>\n");
}

TEST_F(DbXmlTest, ExportWritesCreatedValuesOnlyAtTheEntrysOwnElement)
{
    make("npc.stats.str", kValueNumber);
    make("npc.bio", kValueString);
    setString(find("npc.bio"), "old");
    CDataBaseExportNodeSet entry;
    entry.m_createdStrings["origin"] = "A & B";
    entry.m_createdLinks["link"] = {"npc", "npc.bio", "mod"};

    CXmlOutput out;
    find("npc")->exportXml(out, 1, &entry, nullptr, "hero", nullptr);
    EXPECT_EQ(out.text(), "\t<hero>\n"
                          "\t\t<bio type=\"string\">old</bio>\n"
                          "\t\t<stats>\n"
                          "\t\t\t<str type=\"number\">0</str>\n"
                          "\t\t</stats>\n"
                          "\t\t<link type=\"windowreference\">\n"
                          "\t\t\t<class>npc</class>\n"
                          "\t\t\t<recordname>npc.bio@mod</recordname>\n"
                          "\t\t</link>\n"
                          "\t\t<origin type=\"string\">A &#38; B</origin>\n"
                          "\t</hero>\n");
}

// The writer skips plain runs in blocks: a byte to escape must be found wherever it stands in a block.
TEST(DbXmlOutput, EscapingMatchesTheTextHelpersAtEveryPosition)
{
    for (bool lineBreaks : {false, true})
        for (char special : {'\x01', '\t', '\n', '\r', '\\', '"', '&', '<', '>', '\x7f', '\x80', '\xff', 'a'})
            for (size_t at = 0; at < 40; ++at)
            {
                std::string text(40, 'x');
                text[at] = special;
                text[39 - at] = special;
                CXmlOutput out;
                out.appendEscapedText(text, lineBreaks);
                EXPECT_EQ(out.text(), escapeXml(lineBreaks ? escapeLineBreaks(text) : text))
                    << lineBreaks << " " << int(uint8_t(special)) << " at " << at;
            }
}

TEST_F(DbXmlTest, KeyValueFileIsSortedEscapedAndWellFormed)
{
    std::string path = m_dir.file("campaign.xml");
    ASSERT_TRUE(writeKeyValueXmlFile(path, {{"zeta", "1"}, {"alpha", "R&D \xe9"}, {"3rd", "x"}}));
    EXPECT_EQ(readFileBytes(path), "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                                   "\t<id-3rd>x</id-3rd>\n\t<alpha>R&#38;D &#233;</alpha>\n\t<zeta>1</zeta>\n"
                                   "</root>\n");
    if (!haveXmllint())
        GTEST_SKIP() << "xmllint is not installed";
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()), 0);
}

// The campaign's settings carry its password: a new file and one left readable to others by an older
// version both end up readable by the owner only.
TEST_F(DbXmlTest, KeyValueFileIsPrivateToItsOwner)
{
    auto rights = [](const std::string& path)
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0u;
    };
    std::string fresh = m_dir.file("fresh.xml");
    ASSERT_TRUE(writeKeyValueXmlFile(fresh, {{"password", "secret"}}));
    EXPECT_EQ(rights(fresh), 0600u);
    std::string older = m_dir.file("older.xml");
    writeFileBytes(older, "<root/>");
    ASSERT_EQ(chmod(older.c_str(), 0644), 0);
    ASSERT_TRUE(writeKeyValueXmlFile(older, {{"password", "secret"}}));
    EXPECT_EQ(rights(older), 0600u);
}
} // namespace

namespace
{
TEST_F(DbXmlTest, RootElementVersionAndReleaseList)
{
    gRulesetManager.setSessionRulesetName("Core");
    struct SCase
    {
        const char* document;
        int32_t version;
        int32_t release;
        std::map<std::string, int32_t> releases;
    } cases[] = {
        {"<root version=\"3.3\" release=\"3.3\" />", 3003, 3003, {{"Core", 3003}}},
        {"<root release=\"3.3|:1.0|nocolon|X:2.1\" />", 3003, 3003, {{"Core", 3003}, {"X", 2001}}},
        {"<root version=\"2.9\" />", 2009, 0, {}},
        {"<other version=\"2.9\" release=\"1\" />", 3003, 0, {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.document);
        CDataNodePtr root = parseXmlText(c.document, "test");
        int32_t version = -1, release = -1;
        std::map<std::string, int32_t> releases{{"stale", 1}};
        std::string text;
        readRootElement(root.get(), version, release, releases, text);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(release, c.release);
        EXPECT_EQ(releases, c.releases);
    }
    int32_t version = -1, release = -1;
    std::map<std::string, int32_t> releases;
    std::string text;
    readRootElement(nullptr, version, release, releases, text);
    EXPECT_EQ(version, 3003);
}

TEST_F(DbXmlTest, OverrideReaderAppliesChangesAndStopsBelowStaticNodes)
{
    loadModuleNode("mod", "list.a", kValueString, "base");
    loadModuleNode("mod", "list.b", kValueNumber);
    loadModuleNode("mod", "locked.x", kValueString, "keep");
    loadModuleNode("mod", "locked.sub.y", kValueString, "keep");
    moduleRoot("mod")->findChild("locked")->setStatic(true);
    CDataBaseImportInfo import;
    import.setModuleName("mod");
    import.setSourceBit(kModuleFromDb);

    CDataNodePtr root = parseXmlText("<root>"
                                     "<list><a type=\"string\">changed</a><nosuch type=\"deleted\" />"
                                     "<b type=\"string\">wrong type</b><c type=\"number\">3</c></list>"
                                     "<locked><sub><y type=\"string\">through</y></sub>"
                                     "<x type=\"string\">stopped</x><z type=\"string\">never</z></locked>"
                                     "</root>",
                                     "override");
    ASSERT_TRUE(root);
    EXPECT_TRUE(readOverrideXml(root.get(), moduleRoot("mod"), &import, nullptr));
    CDataBaseNode* list = moduleRoot("mod")->findChild("list");
    EXPECT_EQ(static_cast<CStringValue*>(list->findChild("a")->getValue())->getValue(), "changed");
    EXPECT_FALSE(list->findChild("a")->isIntact());
    EXPECT_EQ(list->findChild("b")->getValueType(), kValueNumber);
    ASSERT_TRUE(list->findChild("c"));
    EXPECT_FALSE(list->isIntact());
    CDataBaseNode* locked = moduleRoot("mod")->findChild("locked");
    // Existing children of a static node are read; its first typed element stops the rest.
    EXPECT_EQ(static_cast<CStringValue*>(locked->findNodeByPath(".sub.y", true)->getValue())->getValue(),
              "through");
    EXPECT_EQ(static_cast<CStringValue*>(locked->findChild("x")->getValue())->getValue(), "keep");
    EXPECT_EQ(locked->findChild("z"), nullptr);
}

// Regression: a node the change file added was read back as if the module's own data held it: the next
// change file left it out unless a changed value below it kept it (keeping an empty category where it had
// been) and a revert kept it. Read back, an addition is added again however often the file is written and
// read, a category of records as loaded is not written, and a revert takes the additions away.
TEST_F(DbXmlTest, ChangeFileAdditionsStayAddedThroughEveryRewrite)
{
    // Nodes read from a module's files stand in the module's category.
    const std::string changes = "\t<category name=\"mod\" baseicon=\"0\" decalicon=\"0\">\n"
                                "\t\t<list>\n"
                                "\t\t\t<category name=\"mod\" baseicon=\"0\" decalicon=\"0\">\n"
                                "\t\t\t\t<added>\n"
                                "\t\t\t\t\t<q type=\"string\">x</q>\n"
                                "\t\t\t\t</added>\n"
                                "\t\t\t\t<bare>\n"
                                "\t\t\t\t</bare>\n"
                                "\t\t\t</category>\n"
                                "\t\t</list>\n"
                                "\t</category>\n";
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        CModuleRoots::clearModuleDatabases();
        // The module's own data: a record in a category, which the additions leave as loaded.
        loadModuleNode("mod", "list.kept", kValueString, "a");
        CDataBaseNode* cave = loadModuleNode("mod", "list.cave");
        moduleRoot("mod")->findChild("list")->addChildCategory({"Caves", 2, 5}, kNotifyInternal);
        cave->setCategory("Caves", kNotifyInternal);
        moduleRoot("mod")->setModuleFlags(kModuleFromDb | kModuleFromClient | kModuleFromCommon);
        ASSERT_TRUE(moduleRoot("mod")->isIntact());
        CDataBaseImportInfo import;
        import.setModuleName("mod");
        import.setSourceBit(kModuleFromDb);
        CDataNodePtr root = parseXmlText(("<root>\n" + changes + "</root>\n").c_str(), "override");
        ASSERT_TRUE(root);
        ASSERT_TRUE(readOverrideXml(root.get(), moduleRoot("mod"), &import, nullptr));
        CDataBaseNode* added = moduleRoot("mod")->findNodeByPath("list.added", false);
        ASSERT_NE(added, nullptr);
        EXPECT_TRUE(added->isAdded());
        ASSERT_NE(moduleRoot("mod")->findNodeByPath("list.bare", false), nullptr);
        EXPECT_FALSE(moduleRoot("mod")->isIntact());

        CXmlOutput out;
        writeCategorizedChildren(out, moduleRoot("mod"), 1, true);
        EXPECT_EQ(out.text(), changes);
    }

    moduleRoot("mod")->findChild("list")->revert();
    EXPECT_EQ(moduleRoot("mod")->findNodeByPath("list.added", false), nullptr);
    EXPECT_TRUE(moduleRoot("mod")->isIntact());
    CXmlOutput out;
    writeCategorizedChildren(out, moduleRoot("mod"), 1, true);
    EXPECT_EQ(out.text(), "");
}

// Applying changes to module data runs the integrity notifications; an observer that deletes the node
// being read into used to leave the reader working inside freed memory.
TEST_F(DbXmlTest, OverrideReaderSurvivesAnObserverDeletingTheNodeItReads)
{
    loadModuleNode("mod", "list.a", kValueString, "base");
    loadModuleNode("mod", "other.b", kValueString, "base");
    CDataBaseNode* list = moduleRoot("mod")->findChild("list");
    struct SDeleter : CTestObserver
    {
        void integrityChanged(CDataBaseNode* node) override
        {
            node->remove(ERemoveFlags::Force, kNotifyDefault);
        }
    } deleter;
    deleter.watch(list);
    CDataBaseImportInfo import;
    import.setModuleName("mod");
    import.setSourceBit(kModuleFromDb);

    CDataNodePtr root =
        parseXmlText("<root>"
                     "<list><a type=\"string\">changed</a><c><d type=\"number\">3</d></c></list>"
                     "<other><b type=\"string\">changed</b></other>"
                     "</root>",
                     "override");
    ASSERT_TRUE(root);
    readOverrideXml(root.get(), moduleRoot("mod"), &import, nullptr);
    EXPECT_EQ(moduleRoot("mod")->findChild("list"), nullptr);
    CDataBaseNode* b = moduleRoot("mod")->findNodeByPath("other.b", false);
    ASSERT_TRUE(b);
    EXPECT_EQ(static_cast<CStringValue*>(b->getValue())->getValue(), "changed");
}
} // namespace
