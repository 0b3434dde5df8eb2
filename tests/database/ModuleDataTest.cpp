// Tracking of module data changes: the intact flag, pristine values and categories, and revert.
#include "DataBaseTestSupport.h"

#include "database/DataBaseCategories.h"

namespace
{
// Nodes from loadModuleNode stand for the module's loaded state, so what a test changes afterwards
// is what marks them and what revert has to undo.
class ModuleData : public CDataBaseTest
{
protected:
    static std::string text(CDataBaseNode* node)
    {
        // The cast is unchecked, so the node must hold a string value. Tests read through the node
        // each time because revert replaces the value object, which would leave a kept pointer
        // behind.
        return static_cast<CStringValue*>(node->getValue())->getValue();
    }
};

TEST_F(ModuleData, ChangeClearsIntactUpToTheRootAndOnlyRevertRestoresIt)
{
    CDataBaseNode* leaf = loadModuleNode("m", "a.b.c", kValueString, "loaded");
    CEventRecorder recorder;
    setString(leaf, "changed");
    for (const char* path : {"a", "a.b", "a.b.c"})
        EXPECT_FALSE(findNodeByFullPath(std::string(path) + "@m")->isIntact()) << path;
    // One event each for c, b and a, recorded under both names.
    EXPECT_EQ(recorder.count("onIntegrityChange"), 3u);
    EXPECT_EQ(recorder.count("DB.onIntegrityChange"), 3u);
    setString(leaf, "loaded");
    // The flag records that a change was made and does not compare values, so setting the loaded
    // text again leaves the node marked.
    EXPECT_FALSE(leaf->isIntact());
    setString(leaf, "again");
    // Nodes that are already marked send no further event.
    EXPECT_EQ(recorder.count("onIntegrityChange"), 3u);

    CDataBaseNode* a = findNodeByFullPath("a@m");
    // Reverting an ancestor covers its whole subtree, down to the leaf two levels below.
    a->revert();
    EXPECT_EQ(text(leaf), "loaded");
    EXPECT_TRUE(leaf->isIntact());
    EXPECT_TRUE(a->isIntact());
    EXPECT_TRUE(findNodeByFullPath("a.b@m")->isIntact());
    // The pristine value goes back into use as the node's value, so none may be left behind.
    EXPECT_EQ(leaf->getPristineValue(), nullptr);
}

// Regression: the intact state stopped below the module root, so the root (whose state decides whether
// the module's changes are saved) stayed intact whatever changed; and a module root's events reached the
// DB handlers with the campaign root, which its empty path names.
TEST_F(ModuleData, ModuleRootTracksTheIntactStateOfItsData)
{
    CDataBaseNode* root = moduleRoot("m");
    root->setModuleFlags(kModuleFromDb | kModuleFromClient | kModuleFromCommon); // as the loader does
    CDataBaseNode* leaf = loadModuleNode("m", "a.s", kValueString, "loaded");
    CRecordingObserver observer;
    observer.watch(root);
    CEventRecorder recorder;
    std::vector<CDataBaseNode*> told;
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode* node)
    {
        if (event == kEventOnIntegrityChange)
            told.push_back(node);
    };
    setString(leaf, "changed");
    EXPECT_FALSE(root->isIntact());
    // The root's name is empty, which is why the recorded call ends in a blank.
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"integrity "}));
    // The handlers get the module root itself, not the campaign root that its empty path would name.
    EXPECT_EQ(told, (std::vector<CDataBaseNode*>{leaf, leaf->getParent(), root}));
    // Detached so that the events of the revert below do not reach this handler.
    recorder.onEvent = nullptr;
    // Reverting "a" is enough to make the root intact again, since nothing else below it has
    // changed.
    findNodeByFullPath("a@m")->revert();
    EXPECT_TRUE(root->isIntact());
    std::vector<CDataBaseNode*> parents;
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode* node)
    {
        if (event == kEventOnChildDeleted)
            parents.push_back(node);
    };
    leaf->getParent()->remove(ERemoveFlags::None, kNotifyDefault);
    EXPECT_FALSE(root->isIntact());
    // The events come from the inside out: first the leaf goes from "a", then "a" from the root.
    // Both pointers can still be used because removal without Force keeps loaded nodes hidden for
    // a later revert.
    EXPECT_EQ(parents, (std::vector<CDataBaseNode*>{leaf->getParent(), root}));
    recorder.onEvent = nullptr;
    root->revert();
    EXPECT_TRUE(root->isIntact());
    EXPECT_NE(findNodeByFullPath("a.s@m"), nullptr);
}

TEST_F(ModuleData, RevertReplacesTheValueObjectAndTellsObservers)
{
    CDataBaseNode* leaf = loadModuleNode("m", "n", kValueString, "one");
    setString(leaf, "two");
    CRecordingObserver observer;
    observer.watch(leaf);
    leaf->revert();
    // The order matters to observers: they hear that the value object was replaced before they are
    // told of the update, and the intact state comes last.
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"replaced", "updated n", "integrity n"}));
    leaf->revert(); // intact: nothing
    EXPECT_EQ(observer.calls.size(), 3u);
}

TEST_F(ModuleData, RevertBringsBackADeletedChild)
{
    CDataBaseNode* list = loadModuleNode("m", "list");
    CDataBaseNode* rec = loadModuleNode("m", "list.rec");
    loadModuleNode("m", "list.rec.name", kValueString, "Sword");
    rec->remove(ERemoveFlags::None, kNotifyDefault);
    EXPECT_EQ(list->findChild("rec"), nullptr);
    EXPECT_FALSE(list->isIntact());
    CEventRecorder recorder;
    list->revert();
    // The very same node must return, not a copy, so pointers to it that were taken before the
    // removal stay good.
    ASSERT_EQ(list->findChild("rec"), rec);
    EXPECT_EQ(text(rec->findChild("name")), "Sword");
    EXPECT_TRUE(list->getRemovedChildren().empty());
    EXPECT_EQ(recorder.count("onChildAdded list@m rec"), 1u);
    EXPECT_TRUE(list->isIntact());
    // The whole subtree has to be writable again, not just the node that was removed.
    EXPECT_TRUE(rec->isWritable());
    EXPECT_TRUE(rec->findChild("name")->isWritable());
}

// Regression: a hidden child that the handlers of its own revert deleted was still announced as added.
TEST_F(ModuleData, HiddenChildDeletedWhileBeingRevertedIsNotAnnounced)
{
    CDataBaseNode* list = loadModuleNode("m", "list");
    CDataBaseNode* rec = loadModuleNode("m", "list.rec");
    CDataBaseNode* name = loadModuleNode("m", "list.rec.name", kValueString, "Sword");
    // Without a change inside rec, its own revert would send no integrity event and the handler
    // below would have nothing to act on.
    setString(name, "Axe");
    rec->remove(ERemoveFlags::None, kNotifyDefault);
    CRecordingObserver observer;
    observer.watch(list);
    CEventRecorder recorder;
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode* target)
    {
        // Force deletes rec for good in the middle of its revert, where a removal without it would
        // hide the node again. From here on rec must not be used.
        if (event == kEventOnIntegrityChange && target == rec)
            rec->remove(ERemoveFlags::Force, kNotifyDefault);
    };
    list->revert();
    EXPECT_EQ(list->findChild("rec"), nullptr);
    // The revert of the list has to notice that the child is gone before it announces it or puts
    // it back.
    EXPECT_EQ(observer.count("childAdded"), 0u);
    EXPECT_EQ(recorder.count("onChildAdded list@m"), 0u);
    EXPECT_TRUE(list->getRemovedChildren().empty());
}

TEST_F(ModuleData, RevertDeletesAddedPlainNodesWithTheirSubtrees)
{
    CDataBaseNode* list = loadModuleNode("m", "list");
    // A node without a value that was added after loading is deleted by revert, together with the
    // string node inside it.
    CDataBaseNode* added = list->createChild("added", kValueNone, kNotifyDefault);
    added->createChild("inner", kValueString, kNotifyDefault);
    CDataBaseNode* later = list->createChild("later", kValueNumber, kNotifyDefault);
    EXPECT_FALSE(list->isIntact());
    CEventRecorder recorder;
    list->revert();
    EXPECT_EQ(recorder.count("onIntegrityChange list@m"), 1u);
    EXPECT_EQ(list->findChild("added"), nullptr);
    EXPECT_EQ(list->findChild("later"), later); // value nodes created after loading stay
    EXPECT_TRUE(list->isIntact());
}

TEST_F(ModuleData, HiddenChildWinsItsNameBack)
{
    CDataBaseNode* list = loadModuleNode("m", "list");
    CDataBaseNode* loaded = loadModuleNode("m", "list.x", kValueNumber);
    loaded->remove(ERemoveFlags::None, kNotifyDefault);
    // The hidden node does not block its name: a new node is created, even with another value
    // type.
    CDataBaseNode* newcomer = list->createChild("x", kValueString, kNotifyDefault);
    ASSERT_NE(newcomer, loaded);
    list->revert();
    // The newcomer has to give way although it is a value node, a kind that revert otherwise
    // leaves in place when added later.
    EXPECT_EQ(list->findChild("x"), loaded);
    EXPECT_EQ(list->getChildCount(), 1u);
}

TEST_F(ModuleData, RevertRestoresCategories)
{
    CDataBaseNode* list = loadModuleNode("m", "list");
    CDataBaseNode* rec = loadModuleNode("m", "list.rec");
    // These two internal calls set up the state that counts as loaded, since revert is expected to
    // bring back "Loaded" and "Extra".
    rec->setCategory("Loaded", kNotifyInternal);
    list->addChildCategory(SChildCategoryEntry{"Extra", 2, 3}, kNotifyInternal);
    // The changes to be undone start here: the category of rec, then the list's categories and its
    // default.
    rec->setCategory("Changed", kNotifyDefault);
    addChildCategoryAtPath("list@m", "More", kNotifyDefault);
    setNodeDefaultChildCategory(list, "More");
    CEventRecorder recorder;
    list->revert();
    EXPECT_EQ(rec->getCategory(), "Loaded");
    EXPECT_FALSE(list->hasChildCategory("More"));
    EXPECT_FALSE(list->hasChildCategory("Changed"));
    EXPECT_EQ(list->findChildCategory("Extra")->decal, 3);
    EXPECT_EQ(list->getDefaultChildCategory(), "");
    EXPECT_EQ(recorder.count("onCategoryChange list.rec@m"), 1u);
    // One event covers the list's whole restoration, although "More", "Changed" and the default
    // category all go.
    EXPECT_EQ(recorder.count("onChildCategoriesChange list@m"), 1u);
    EXPECT_TRUE(list->isIntact());
}

TEST_F(ModuleData, NodeThatIsIntactAgainRecordsItsNextChange)
{
    CDataBaseNode* list = loadModuleNode("m", "list");
    CDataBaseNode* value = loadModuleNode("m", "list.v", kValueString, "loaded");
    list->setOwner(CNetUser::findOrCreate("ann"), true, true); // marks the plain node; nothing to record
    EXPECT_FALSE(list->isIntact());
    list->addChildCategory(SChildCategoryEntry{"A", 0, 0}, kNotifyInternal);
    setString(value, "changed");
    // Reverting a child makes its parent look at its own state again, so the list's mark goes
    // although the list itself was not reverted.
    value->revert(); // the list has nothing pristine: it counts as intact again
    EXPECT_TRUE(list->isIntact());
    // The list has to record its categories afresh here. Revert must then remove "B" but keep "A",
    // which was there before this change.
    addChildCategoryAtPath("list@m", "B", kNotifyDefault);
    EXPECT_FALSE(list->isIntact());
    list->revert();
    EXPECT_FALSE(list->hasChildCategory("B"));
    EXPECT_TRUE(list->hasChildCategory("A"));
}

TEST_F(ModuleData, ClientsNeitherMarkNorRevert)
{
    CDataBaseNode* leaf = loadModuleNode("m", "a.s", kValueString, "loaded");
    setMode(kNetModeClient);
    gInModuleEvent = 1;
    setString(leaf, "changed");
    EXPECT_TRUE(leaf->isIntact());
    EXPECT_TRUE(findNodeByFullPath("a@m")->isIntact());
    // The change is made as host so that the leaf is marked and has something to revert; otherwise
    // the client's revert would prove nothing.
    setMode(kNetModeHost);
    setString(leaf, "host change");
    setMode(kNetModeClient);
    leaf->revert();
    EXPECT_EQ(text(leaf), "host change");
    // This global outlives the test, so it has to be put back. The checks above are EXPECTs, which
    // do not return early, so this line is reached even when one fails.
    gInModuleEvent = 0;
}

TEST_F(ModuleData, CampaignNodesAreNeverMarked)
{
    // This node lies in the campaign and not in a module, so neither a new value nor a category
    // marks it, and no pristine value is kept.
    CDataBaseNode* node = make("c.s", kValueString);
    setString(node, "x");
    node->setCategory("cat", kNotifyDefault);
    EXPECT_TRUE(node->isIntact());
    EXPECT_TRUE(find("c")->isIntact());
    EXPECT_EQ(node->getPristineValue(), nullptr);
}

// Regression: an override that found a pristine value already replaced it (and leaked it), so revert
// restored the overridden value instead of the loaded one.
TEST_F(ModuleData, OverrideKeepsTheFirstPristineValue)
{
    CDataBaseNode* list = loadModuleNode("m", "list");
    loadModuleNode("m", "list.s", kValueString, "loaded");
    // Gives a callback that fills the value of an overridden child. It keeps just the pointer to
    // the text, so the text must outlive it, as string literals do.
    auto readText = [](const char* text)
    { return [text](IDataBaseValue& value) { static_cast<CStringValue&>(value).setValue(text, true); }; };
    CDataBaseNode* child = list->overrideChild("s", kValueString, kModuleFromDb, readText("first"));
    // The second override finds "loaded" kept as the pristine value and must leave it alone;
    // taking the current value instead would make revert give "first".
    list->overrideChild("s", kValueString, kModuleFromDb, readText("second"));
    EXPECT_EQ(text(child), "second");
    EXPECT_FALSE(list->isIntact());
    list->revert();
    EXPECT_EQ(text(child), "loaded");

    // The child holds a string, so an override with another value type is refused with null.
    EXPECT_EQ(list->overrideChild("s", kValueNumber, kModuleFromDb, readText("x")), nullptr);
    CDataBaseNode* created = list->overrideChild("fresh", kValueString, kModuleFromDb, readText("new"));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(text(created), "new");
    // A child that the override had to create has no loaded state, so it starts out marked as
    // changed.
    EXPECT_FALSE(created->isIntact());
}
} // namespace
