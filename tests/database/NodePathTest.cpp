// Node paths: building, the resolver table, cross-database lookups, limits on outside paths and remapping.
#include "DataBaseTestSupport.h"

#include "database/NodePathRemap.h"
#include "support/TestSupport.h"

#include <cstring>

namespace
{
// Checks how path text is turned into nodes and back, over one small tree held in three databases:
// the campaign and the modules m1 and m2. The set-up gives them overlapping paths on purpose:
// a.b.c is in all three, a.sib only in the campaign, a.x only in m1 and "only" just in m2, so the
// answer tells which database was searched. The table tests run one lookup, creation or remap per
// row and compare the text that comes out. Tests that need more nodes add them on top of this
// tree, so a change to the set-up shifts expected results in several tests.
class NodePath : public CDataBaseTest
{
protected:
    // The base set-up comes first, as the nodes below are made in the databases it prepares. With
    // a.b.c in both modules, a wildcard lookup has two candidates, and the resolver table expects
    // the one from m1.
    void SetUp() override
    {
        CDataBaseTest::SetUp();
        make("a.b.c", kValueString);
        make("a.sib");
        loadModuleNode("m1", "a.b.c", kValueString);
        loadModuleNode("m1", "a.x");
        loadModuleNode("m2", "a.b.c", kValueString);
        loadModuleNode("m2", "only");
    }
    // Asks for the path with its module, so a.b.c and a.b.c@m1 stay different in a comparison. A
    // miss gives "(none)" and not an empty text, because an empty text is the valid path of a
    // root.
    std::string pathOf(CDataBaseNode* node) { return node ? node->getFullPath(true) : "(none)"; }
};

TEST_F(NodePath, ResolverTable)
{
    CDataBaseNode* b = find("a.b");
    // A start inside m1 shows that a path without a module part stays in the database of its start
    // node: a.x from here gives a.x@m1. An @ with nothing behind it leads back to the campaign, so
    // a.sib@ gives a.sib.
    CDataBaseNode* m1b = moduleRoot("m1")->findNodeByPath("a.b", false);
    // The first leading dot stands for the start node and each further dot climbs one level. From
    // a.b, ".c" is a.b.c, "..sib" is a.sib, and "...a" climbs to the root and comes down to a.
    // Climbing above the root, an empty name in the middle and a trailing dot all find nothing,
    // and names are compared with their case.
    const struct
    {
        CDataBaseNode* start;
        std::string path;
        // Matters for a path without a leading dot: from a.b, "c" is looked up from the root and
        // missed when this is false, and gives a.b.c when it is true. A leading dot makes the path
        // relative even with false.
        bool relative;
        std::string expected;
    } cases[] = {
        {gCampaignRoot, "", false, ""},
        {gCampaignRoot, "a.b.c", false, "a.b.c"},
        {gCampaignRoot, "a.B.c", false, "(none)"},
        {b, "c", false, "(none)"}, // absolute from the database root
        {b, "c", true, "a.b.c"},
        {b, ".c", false, "a.b.c"},
        {b, "..", false, "a"},
        {b, "..sib", false, "a.sib"},
        {b, "...a", false, "a"},
        {gCampaignRoot, "..", false, "(none)"},
        {gCampaignRoot, "a..b", false, "(none)"},
        {gCampaignRoot, "a.", false, "(none)"},
        {gCampaignRoot, "a.b.c@m1", false, "a.b.c@m1"},
        {gCampaignRoot, "a.b.c@", false, "a.b.c"},
        {m1b, "a.sib@", false, "a.sib"},
        {gCampaignRoot, "a.b.c@*", false, "a.b.c@m1"},
        {gCampaignRoot, "only@*", false, "only@m2"},
        {gCampaignRoot, "a.sib@*", false, "(none)"}, // in the campaign only
        {b, ".c@m1", false, "a.b.c@m1"},             // from the counterpart of a.b in m1
        {find("a.sib"), ".x@m1", false, "(none)"},   // a.sib has no counterpart in m1
        {gCampaignRoot, "a.b@nomodule", false, "(none)"},
        {m1b, "a.x", false, "a.x@m1"},
        {m1b, "a.b.c@m1", false, "a.b.c@m1"},
    };
    // Several rows share the same path text with another start, so the message names both.
    for (const auto& c : cases)
        EXPECT_EQ(pathOf(c.start->findNodeByPath(c.path, c.relative)), c.expected)
            << "from " << pathOf(c.start) << " path " << c.path;
}

TEST_F(NodePath, FullPaths)
{
    // Both roots give an empty path even when the module is asked for, so the path alone cannot
    // tell one root from another.
    EXPECT_EQ(gCampaignRoot->getFullPath(true), "");
    EXPECT_EQ(moduleRoot("m1")->getFullPath(true), "");
    EXPECT_EQ(find("a.b.c")->getFullPath(false), "a.b.c");
    CDataBaseNode* m1c = findNodeByFullPath("a.b.c@m1");
    ASSERT_NE(m1c, nullptr);
    EXPECT_EQ(m1c->getFullPath(true), "a.b.c@m1");
    EXPECT_EQ(m1c->getFullPath(false), "a.b.c");
    EXPECT_EQ(getNodeModuleName(m1c), "m1");
    EXPECT_EQ(getNodeModuleName(find("a")), "");
    EXPECT_EQ(getNodeModuleName(gCampaignRoot), "");
    // This lookup treats the wildcard differently from findNodeByPath: there a.b.c@* gives the
    // node of m1, here it gives the campaign node, and a name that only a module has gives null.
    EXPECT_EQ(findNodeByFullPath("a.b.c@*"), find("a.b.c"));
    EXPECT_EQ(findNodeByFullPath("only@*"), nullptr);
    // The counterpart is the node at the same path without its module part, so a.b.c@m1 leads to
    // a.b.c.
    EXPECT_EQ(findCounterpartUnder(gCampaignRoot, m1c), find("a.b.c"));
    EXPECT_EQ(m1c->findCampaignCounterpart(), find("a.b.c"));
}

TEST_F(NodePath, FindOrCreateMakesPlainIntermediatesAndTypesOnlyTheLast)
{
    // None of the three levels exists yet, so one call has to make n, n.o and n.o.p. The asked
    // type must reach the last one only.
    CDataBaseNode* c = gCampaignRoot->findOrCreateNode("n.o.p", false, kValueString, nullptr, kNotifyDefault);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(find("n")->getValueType(), kValueNone);
    EXPECT_EQ(find("n.o")->getValueType(), kValueNone);
    EXPECT_EQ(c->getValueType(), kValueString);
    CDataBaseNode* number = make("num", kValueNumber);
    // An existing node wins over the asked type: the number node comes back although a string is
    // asked for.
    EXPECT_EQ(gCampaignRoot->findOrCreateNode("num", false, kValueString, nullptr, kNotifyDefault), number);
    EXPECT_EQ(gCampaignRoot->findOrCreateNode("3rd", false, kValueNone, nullptr, kNotifyDefault)->getName(),
              "id-3rd");
}

// Regression: creating mapped each name ("2" became "id-2") and finding did not, so a script's path found
// nothing, and a second open of "enc.2" made a second window on the record.
TEST_F(NodePath, FindingMapsNamesAsCreatingDoes)
{
    const struct
    {
        const char* asked;
        // The stored path, with every part mapped on its own: enc.7.3rd becomes enc.id-7.id-3rd.
        const char* made;
    } cases[] = {
        {"enc.2", "enc.id-2"},
        {"enc.hero one", "enc.hero_one"},
        {"enc.xmlnote", "enc._xmlnote"},
        {"enc.7.3rd", "enc.id-7.id-3rd"},
    };
    for (const auto& c : cases)
    {
        // Each row creates first, then must reach the same node by the asked text, by the stored
        // text and by a second creation. A different pointer would mean a second record beside the
        // first.
        CDataBaseNode* made =
            gCampaignRoot->findOrCreateNode(c.asked, false, kValueNone, nullptr, kNotifyDefault);
        ASSERT_NE(made, nullptr) << c.asked;
        EXPECT_EQ(made->getFullPath(false), c.made) << c.asked;
        EXPECT_EQ(gCampaignRoot->findNodeByPath(c.asked, false), made) << c.asked;
        EXPECT_EQ(gCampaignRoot->findNodeByPath(c.made, false), made) << c.asked;
        EXPECT_EQ(gCampaignRoot->findOrCreateNode(c.asked, false, kValueNone, nullptr, kNotifyDefault), made)
            << c.asked;
    }
    // A single child lookup maps its argument too, so "2" and "id-2" are one child. "3" would be
    // id-3, which nobody made.
    EXPECT_EQ(find("enc")->findChild("2"), find("enc.id-2"));
    EXPECT_EQ(find("enc")->findChild("id-2"), find("enc.id-2"));
    EXPECT_EQ(find("enc")->findChild("3"), nullptr);
    // The four rows share enc and leave id-2, hero_one, _xmlnote and id-7 there. The id-3rd node
    // lies below id-7 and is not counted.
    EXPECT_EQ(find("enc")->getChildCount(), 4u);
}

// A failed lookup skips names longer than every child's (a peer's long unknown name is not read through),
// which holds only because the mapping never makes a name shorter: long names, mapped or not, still find
// their children, also past the longest length the node keeps count of and after the children went.
TEST_F(NodePath, LongNamesFindTheirChildren)
{
    // The raw name's length may stand in for the mapped one only while mapping keeps or adds
    // characters: "2" grows to id-2, and the space in "hero one" becomes one underscore. A mapping
    // rule that drops a character would make lookups skip children that exist.
    for (const char* name : {"", "2", "7.3rd", "xml", "XmLa", ".", "..a", "@", "a@b", "hero one", "\x01",
                             "\xd7", "-", "\xb7x", ":a"})
        EXPECT_GE(makeNodeName(name).size(), std::strlen(name)) << name;

    CDataBaseNode* list = make("list");
    make("list.a");
    // The asked name has 302 characters and the stored one 305, as "2 " turns into "id-2_". Both
    // spellings must find the child, so the length check has to allow for an asked name shorter
    // than the stored one.
    const std::string longAsked = "2 " + std::string(300, 'n');
    CDataBaseNode* longChild = list->createChild(longAsked, kValueNone, kNotifyDefault);
    ASSERT_NE(longChild, nullptr);
    EXPECT_EQ(longChild->getName(), "id-2_" + std::string(300, 'n'));
    EXPECT_EQ(list->findChild(longAsked), longChild);
    EXPECT_EQ(list->findChild(longChild->getName()), longChild);
    // One character more than the longest child, 306 against 305, is the closest miss above the
    // limit.
    EXPECT_EQ(list->findChild(longChild->getName() + "n"), nullptr);
    EXPECT_EQ(list->findChild(std::string(100000, 'n')), nullptr);

    // At 70000 characters the name is past the lengths that are counted, so the lookup has to
    // compare the names themselves. The same name with one space more must still miss.
    const std::string huge = std::string(70000, 'h');
    CDataBaseNode* hugeChild = list->createChild(huge, kValueNone, kNotifyDefault);
    ASSERT_NE(hugeChild, nullptr);
    EXPECT_EQ(list->findChild(huge), hugeChild);
    EXPECT_EQ(list->findChild(huge + " "), nullptr);

    // With the longest child gone, the lengths kept for the others must still cover the 305
    // character name.
    hugeChild->remove(ERemoveFlags::None, kNotifyDefault);
    EXPECT_EQ(list->findChild(longAsked), longChild);
    longChild->remove(ERemoveFlags::None, kNotifyDefault);
    find("list.a")->remove(ERemoveFlags::None, kNotifyDefault);
    ASSERT_EQ(list->getChildCount(), 0u);
    // The list was emptied, so the kept lengths start over: the new child is stored with 45
    // characters for 42 asked, and must be found by the asked name.
    const std::string freshAsked = "3 " + std::string(40, 'f');
    CDataBaseNode* fresh = list->createChild(freshAsked, kValueNone, kNotifyDefault);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(list->findChild(freshAsked), fresh);
    EXPECT_EQ(list->findChild(freshAsked + "f"), nullptr);
}

TEST_F(NodePath, RequiredOwnerLimitsCreationToOwnedNodes)
{
    setMode(kNetModeHost);
    CNetUser* alice = CNetUser::findOrCreate("alice");
    CNetUser* bob = CNetUser::findOrCreate("bob");
    // Only own gets an owner. The nodes that alice creates below it, new and deep, are allowed
    // because the nearest existing node is hers.
    make("own")->setOwner(alice, true, true);
    EXPECT_NE(gCampaignRoot->findOrCreateNode("own.new.deep", false, 2, alice, kNotifyDefault), nullptr);
    EXPECT_EQ(gCampaignRoot->findOrCreateNode("own.other", false, 2, bob, kNotifyDefault), nullptr);
    // The refusal for bob comes before anything is made, so no node is left at the path.
    EXPECT_EQ(find("own.other"), nullptr);
}

// Regression: paths from peers were used at any length and depth to create nodes.
TEST_F(NodePath, OutsidePathsAreCappedBeforeAnythingIsCreated)
{
    // Starts with one name and adds one less than the limit, so the path has exactly
    // kMaxNodePathDepth names and is the deepest that is accepted.
    std::string deep = "d";
    for (size_t i = 1; i < kMaxNodePathDepth; ++i)
        deep += ".d";
    CLogCapture log;
    EXPECT_NE(gCampaignRoot->findOrCreateNode(deep, false, 0, nullptr, kNotifyDefault), nullptr);
    // The accepted chain goes away first, so that finding no d at the end proves the refused path
    // did not even create its first level.
    find("d")->remove(ERemoveFlags::Force, kNotifyDefault);
    EXPECT_EQ(gCampaignRoot->findOrCreateNode(deep + ".d", false, 0, nullptr, kNotifyDefault), nullptr);
    // One character over the length limit, in a single name, so that the depth limit plays no
    // part.
    EXPECT_EQ(gCampaignRoot->findOrCreateNode(std::string(kMaxNodePathLength + 1, 'x'), false, 0, nullptr,
                                              kNotifyDefault),
              nullptr);
    EXPECT_EQ(find("d"), nullptr);
    EXPECT_EQ(find("x"), nullptr);
    EXPECT_TRUE(log.contains("Database Warning: Node path refused"));
}

TEST_F(NodePath, CollectChildrenAcrossDatabases)
{
    std::vector<CDataBaseNode*> children;
    // The module part is dropped before the search: no module is called whatever, yet the children
    // of a are gathered from the campaign and both modules.
    collectChildrenGlobalByPath("a@whatever", children);
    std::vector<std::string> paths;
    for (CDataBaseNode* child : children)
        paths.push_back(child->getFullPath(true));
    // The campaign comes first, then m1, then m2, with the children by name inside each. A path
    // that exists in several databases is listed once for each.
    EXPECT_EQ(paths, (std::vector<std::string>{"a.b", "a.sib", "a.b@m1", "a.x@m1", "a.b@m2"}));
    children.clear();
    collectChildrenGlobal(find("a"), children);
    EXPECT_EQ(children.size(), 5u);
}

TEST_F(NodePath, RemapTable)
{
    make("a.b.e");
    make("a.b.c.d");
    CNodePathRemap remap;
    // Says that a.b was copied to x.y. The record without a node that follows must not be stored.
    remap.addRecord(find("a.b"), std::string("x.y"));
    remap.addRecord(nullptr, std::string("ignored"));
    ASSERT_EQ(remap.records().size(), 1u);
    CDataBaseNode* inside = find("a.b.e");
    // An absolute path into the copied subtree has its front replaced, so a.b.c.d becomes x.y.c.d.
    // If the base lies in the subtree too, the result is relative: from a.b.e it is "..c.d", up to
    // a.b and down again, which holds wherever the copy lies. Whole names are compared, so a.bc is
    // left as it is. A relative path without a base, or one that finds no node, stays unchanged.
    const struct
    {
        std::string path;
        CDataBaseNode* base;
        std::string expected;
    } cases[] = {
        {"a.b.c.d", nullptr, "x.y.c.d"},
        {"a.b.c.d", inside, "..c.d"},
        {"a.b", nullptr, "x.y"},
        {"a.b", inside, ".."},
        {"a.bc", nullptr, "a.bc"},
        {"a", nullptr, "a"},
        {"a.b.c@m1", nullptr, "a.b.c@m1"}, // another database
        {"a.b.c@", nullptr, "x.y.c"},
        {"a.b.c@*", nullptr, "a.b.c@*"},
        {"...sib", inside, "a.sib"}, // leaves the copied subtree: made absolute
        {".", find("a.b.c"), "."},   // stays inside
        {"..c", inside, "..c"},
        {".missing", inside, ".missing"},
        {".c", nullptr, ".c"},
    };
    for (const auto& c : cases)
    {
        std::string out;
        remap.remapPath(out, c.path, c.base);
        EXPECT_EQ(out, c.expected) << c.path << " from " << (c.base ? c.base->getFullPath(true) : "none");
    }
    CNodePathRemap untargeted;
    // A record with an empty target changes no path.
    untargeted.addRecord(find("a.b"), std::string());
    std::string out;
    untargeted.remapPath(out, "a.b.c", nullptr);
    EXPECT_EQ(out, "a.b.c");
    // A record covers the nodes below its source at any depth, but not the parent of the source.
    EXPECT_TRUE(remap.records()[0].contains(find("a.b.c.d")));
    EXPECT_FALSE(remap.records()[0].contains(find("a")));
}

// Regression: a link naming a record whose name begins with a digit as a lookup takes it ("src.3rd") was
// left as it was, while the node's own name ("src.id-3rd") was remapped. Both forms follow the copy.
TEST_F(NodePath, RemapTakesANameAsALookupDoes)
{
    // Stored as src.id-3rd.x. The sibling src.id-3rdx begins with the same letters, so a
    // comparison by prefix instead of by whole names would remap it as well.
    make("src.3rd.x");
    make("src.id-3rdx");
    CNodePathRemap remap;
    // The target text is used as given: results read items.3rd, not items.id-3rd.
    remap.addRecord(find("src.3rd"), std::string("items.3rd"));
    CDataBaseNode* inside = find("src.3rd.x");
    const struct
    {
        std::string path;
        CDataBaseNode* base;
        std::string expected;
    } cases[] = {
        {"src.3rd", nullptr, "items.3rd"},
        {"src.id-3rd", nullptr, "items.3rd"},
        {"src.3rd.x", nullptr, "items.3rd.x"},
        {"src.id-3rd.x", nullptr, "items.3rd.x"},
        {"src.3rd.x", inside, "..x"},
        {"src.3rdx", nullptr, "src.3rdx"},
        {"src.id-3rdx", nullptr, "src.id-3rdx"},
        {"src.3rd@m1", nullptr, "src.3rd@m1"},
    };
    for (const auto& c : cases)
    {
        std::string out;
        remap.remapPath(out, c.path, c.base);
        EXPECT_EQ(out, c.expected) << c.path;
    }
}
} // namespace
