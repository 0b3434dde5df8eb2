// The database manager's services: copies, announcing a loaded subtree, clearing, and maps that follow
// their nodes.
#include "DataBaseTestSupport.h"

#include "database/DataBaseCategories.h"

namespace
{
class DataBaseManagerTest : public CDataBaseTest
{
};

// A target inside the source would make the copy add to the very tree it is reading. The node
// itself, its descendants, a null source and an empty path all give nullptr.
TEST_F(DataBaseManagerTest, CopyRefusesATargetInsideTheSource)
{
    make("src.child.deep", kValueNumber);
    EXPECT_EQ(copyNodeInto(find("src"), find("src.child"), nullptr), nullptr);
    EXPECT_EQ(copyNodeInto(find("src"), find("src"), nullptr), nullptr);
    // Still only 'deep' below the child, so the refusal came before anything was copied.
    EXPECT_EQ(find("src.child")->getChildCount(), 1u);
    EXPECT_EQ(copyNodeInto(nullptr, find("src"), nullptr), nullptr);
    EXPECT_EQ(copyNodeToPath(find("src"), "", nullptr), nullptr);
}

TEST_F(DataBaseManagerTest, CopyOntoASiblingCopiesValuesAndDescendants)
{
    setNumber(make("src.stats.str", kValueNumber), 14);
    setString(make("src.name", kValueString), "Ayla");
    make("src.empty");
    // This node exists before the copy and has its own category, while 'stats' and 'empty' do not
    // exist yet. The two kinds are treated differently below.
    make("dst.name", kValueString)->setCategory("kept", kNotifyInternal);
    setNodeDefaultChildCategory(find("dst"), "fresh");
    CDataBaseNode* target = copyNodeToPath(find("src"), "dst", nullptr);
    // The copy merges into the node already at that path instead of replacing it, so the returned
    // pointer is the same node.
    ASSERT_EQ(target, find("dst"));
    EXPECT_EQ(static_cast<CNumberValue*>(find("dst.stats.str")->getValue())->getValue(), 14);
    EXPECT_EQ(static_cast<CStringValue*>(find("dst.name")->getValue())->getValue(), "Ayla");
    EXPECT_NE(find("dst.empty"), nullptr);
    // An existing child takes the new value but keeps its category. A child made by the copy gets
    // the target's default child category, and the source's categories stay untouched.
    EXPECT_EQ(find("dst.name")->getCategory(), "kept");
    EXPECT_EQ(find("dst.stats")->getCategory(), "fresh");
    EXPECT_EQ(find("src.stats")->getCategory(), "");
}

TEST_F(DataBaseManagerTest, CopyNotifiesEvenAnEqualNumberAndSkipsOtherTypes)
{
    CDataBaseNode* from = make("from", kValueNumber);
    CDataBaseNode* to = make("to", kValueNumber);
    CRecordingObserver observer;
    observer.watch(to);
    // Both numbers still hold their initial value, so nothing changes, but the observer must be
    // told once all the same.
    EXPECT_TRUE(copyNodeValue(from, to, nullptr));
    EXPECT_EQ(observer.count("updated"), 1u);
    EXPECT_FALSE(copyNodeValue(from, make("text", kValueString), nullptr));
    // Two nodes without values have nothing to copy, and that counts as success; only differing
    // types give false.
    EXPECT_TRUE(copyNodeValue(make("p1"), make("p2"), nullptr));
}

TEST_F(DataBaseManagerTest, CopyOfAnImageNodeCopiesItsChildrenButNotTheImage)
{
    struct CImage : IDataBaseValue
    {
        explicit CImage(CDataBaseNode* node) : IDataBaseValue(node) {}
        IDataBaseValue* clone() const override { return new CImage(getNode()); }
        int getTypeId() const override { return kValueImage; }
        const char* getTypeName() const override { return "image"; }
    };
    // The factory has to be in place before the first node of this type is made, since it supplies
    // the node's value.
    setValueFactory(kValueImage, [](CDataBaseNode* node) -> IDataBaseValue* { return new CImage(node); });
    CDataBaseNode* image = make("map", kValueImage);
    setString(image->createChild("label", kValueString, kNotifyDefault), "Keep");
    CDataBaseNode* copy = copyNodeToPath(image, "copy", nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getValueType(), kValueImage);
    // The type is carried over to the new node, but copying the value itself reports false, even
    // between two image nodes.
    EXPECT_FALSE(copyNodeValue(image, copy, nullptr));
    EXPECT_EQ(static_cast<CStringValue*>(find("copy.label")->getValue())->getValue(), "Keep");
    // The image nodes are cleared while their factory is still set. Removing it afterwards keeps
    // it from outliving this test.
    resetAll();
    setValueFactory(kValueImage, nullptr);
}

TEST_F(DataBaseManagerTest, CopyIntoAModuleDatabase)
{
    setString(make("src.a", kValueString), "text");
    CDataBaseNode* target = loadModuleNode("m", "dst");
    ASSERT_EQ(copyNodeInto(find("src"), target, nullptr), target);
    // The part after the @ names the module, so the lookup goes to the module's database and not
    // to the campaign's.
    CDataBaseNode* copied = findNodeByFullPath("dst.a@m");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(static_cast<CStringValue*>(copied->getValue())->getValue(), "text");
}

TEST_F(DataBaseManagerTest, AnnouncedSubtreeIsToldBottomUpWithOneChildUpdatePerLevel)
{
    // The tree is built with internal notifications only and before the recorder exists, so
    // everything recorded comes from the announcement.
    CDataBaseNode* a = gCampaignRoot->createChildNode("a", kValueNone, "", 0, kNotifyInternal);
    CDataBaseNode* b = a->createChildNode("b", kValueNone, "", 0, kNotifyInternal);
    b->createChildNode("c", kValueNumber, "", 0, kNotifyInternal);
    b->createChildNode("d", kValueNumber, "", 0, kNotifyInternal);
    CEventRecorder recorder;
    CRecordingObserver observer;
    observer.watch(b);
    announceLoadedSubtree(a, kNotifyDefault);
    // The two added children lead to one childUpdated for their parent, after both have been told,
    // and not to one for each child.
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"childAdded c", "childAdded d", "childUpdated 0"}));
    std::vector<std::string> added;
    for (const std::string& e : recorder.events)
        if (e.rfind("onChildAdded", 0) == 0)
            added.push_back(e);
    // The children of b are announced before b itself is announced to a, so a handler for b finds
    // its contents already told.
    EXPECT_EQ(added,
              (std::vector<std::string>{"onChildAdded a.b c", "onChildAdded a.b d", "onChildAdded a b"}));
    // The trailing space ends the path: recorded lines continue with " true" or " false", so
    // deeper paths such as a.b.c do not match.
    EXPECT_EQ(recorder.count("onChildUpdate a.b "), 1u);
}

TEST_F(DataBaseManagerTest, ClearDatabaseEmptiesEverything)
{
    make("list.rec")->setCategory("cat", kNotifyDefault);
    setNodeDefaultChildCategory(find("list"), "cat");
    loadModuleNode("m", "x");
    CNetUser* ann = CNetUser::findOrCreate("ann");
    find("list")->setOwner(ann, true, true);
    gCampaignRoot->setOwner(ann, true, true);
    // Clearing must also drop what hangs on the nodes from outside, such as categories, owners,
    // network users and module databases, not just the campaign's tree.
    clearDatabase();
    EXPECT_EQ(gCampaignRoot->getChildCount(), 0u);
    EXPECT_TRUE(gModuleRoots.empty());
    EXPECT_EQ(CNetUser::find("ann"), nullptr);
    EXPECT_EQ(gCampaignRoot->getOwner(), nullptr);
    // Making the same path again would bring out a category or default that had been kept for the
    // old nodes.
    CDataBaseNode* again = make("list.rec");
    EXPECT_EQ(again->getCategory(), "");
    EXPECT_EQ(find("list")->getDefaultChildCategory(), "");
    EXPECT_FALSE(find("list")->hasChildCategory("cat"));
}

// Regression: maps keyed by node kept the entries of dead nodes, so a new node at the same address
// inherited their categories and pristine data.
TEST_F(DataBaseManagerTest, NodeKeyedEntriesDieWithTheirNode)
{
    // Repeating makes it likely that the allocator hands out an address again. The checks stand
    // before the setters, so each round looks for what the previous round left behind.
    for (int round = 0; round < 50; ++round)
    {
        CDataBaseNode* node = make("holder.n");
        EXPECT_EQ(node->getCategory(), "") << round;
        EXPECT_FALSE(node->hasChildCategory("own")) << round;
        EXPECT_EQ(node->getDefaultChildCategory(), "") << round;
        node->setCategory("c", kNotifyInternal);
        node->addChildCategory(SChildCategoryEntry{"own", 1, 2}, kNotifyInternal);
        setNodeDefaultChildCategory(node, "own");
        node->remove(ERemoveFlags::Force, kNotifyDefault);
    }
    CDataBaseNode* moduleNode = loadModuleNode("m", "cat");
    moduleNode->setCategory("before", kNotifyInternal);
    moduleNode->getParent()->removeChildCategory("before", kNotifyInternal);
    moduleNode->setCategory("after", 0); // stores the pristine category
    moduleNode->remove(ERemoveFlags::Force, kNotifyDefault);
    // Each new node may land on the removed node's address. If the old entry were still filed
    // there, revert would put that category back in place of "x".
    for (int round = 0; round < 20; ++round)
    {
        CDataBaseNode* fresh = loadModuleNode("m", "cat");
        fresh->setCategory("x", 0);
        fresh->revert();
        EXPECT_EQ(fresh->getCategory(), "x") << "a dead node's pristine category came back";
        fresh->remove(ERemoveFlags::Force, kNotifyDefault);
    }
}

TEST_F(DataBaseManagerTest, ShareLinkedNodeFollowsTheSource)
{
    setMode(kNetModeHost);
    CDataBaseNode* source = make("source");
    CDataBaseNode* linked = make("linked");
    // The flags keep the sharing quiet, so only the holder lists matter for the checks that
    // follow.
    source->addHolder("ann", EAccessFlags::NoSend | EAccessFlags::Silent);
    shareLinkedNode(true, source, "linked");
    EXPECT_TRUE(linked->isHolder(CNetUser::find("ann")));
    // False takes back what the first call gave: ann loses the linked node again while she still
    // holds the source.
    shareLinkedNode(false, source, "linked");
    EXPECT_FALSE(linked->isHolder(CNetUser::find("ann")));
    source->setPublic(true, EAccessFlags::NoSend | EAccessFlags::Silent);
    shareLinkedNode(true, source, "linked");
    EXPECT_TRUE(linked->isPublic());
    // A path without a node has to be ignored; the call has nothing to check except that it
    // returns.
    shareLinkedNode(true, source, "missing");
}
} // namespace
