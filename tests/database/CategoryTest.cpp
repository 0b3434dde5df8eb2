// Categories: the node's own operations and the path operations, singly and merged over modules.
#include "DataBaseTestSupport.h"

#include "content/AssetManager.h"
#include "database/DataBaseCategories.h"

namespace
{
// Checks that the two places holding a category stay in step: the name on a record, and the entry
// with a base and a decal icon number that its parent declares. Tests build a small tree, change
// it through the node or through a path operation, then compare the parent's declarations as text,
// and often the notifications too. Paths ending in "@m" address a module's copy of a node, and the
// boolean of the path operations chooses between that one node and the merged view. Setup steps
// mostly use internal notification, so that the recorders see little besides the step under test.
class Categories : public CDataBaseTest
{
protected:
    // Turns each entry into "name:base/decal", so a category A with icons 3 and 4 reads "A:3/4".
    // The order is that of the map, and the expectations rely on it: the empty name comes first.
    static std::vector<std::string> names(const ChildCategoryMap& map)
    {
        std::vector<std::string> out;
        for (const auto& [name, entry] : map)
            out.push_back(name + ":" + std::to_string(entry.base) + "/" + std::to_string(entry.decal));
        return out;
    }
    // Passes false, so only the node at the path itself is read. An existing node gives at least
    // ":0/0", while a missing one gives an empty list, which lets the tests tell the two apart.
    static std::vector<std::string> declared(const std::string& path)
    {
        ChildCategoryMap map;
        collectChildCategoriesAtPath(path, false, map);
        return names(map);
    }
};

TEST_F(Categories, SettingACategoryDeclaresItOnTheParent)
{
    CDataBaseNode* rec = make("list.rec");
    CEventRecorder recorder;
    rec->setCategory("Weapons", kNotifyDefault);
    EXPECT_EQ(rec->getCategory(), "Weapons");
    EXPECT_EQ(declared("list"), (std::vector<std::string>{":0/0", "Weapons:0/0"}));
    // The parent's declaration is announced before the record's own change, so a listener hearing
    // of the record already finds the category on the list.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"onChildCategoriesChange list", "onCategoryChange list.rec"}));
    // Setting the category the record already has must stay silent: the count remains at the two
    // events of the first call.
    rec->setCategory("Weapons", kNotifyDefault);
    EXPECT_EQ(recorder.events.size(), 2u);
    // The default category applies to children created afterwards, which take it without a call to
    // setCategory.
    setNodeDefaultChildCategory(find("list"), "Weapons");
    EXPECT_EQ(find("list")->createChild("new", kValueNone, kNotifyDefault)->getCategory(), "Weapons");
}

TEST_F(Categories, NewChildCategoryTakesTheFirstFreeNumber)
{
    make("list");
    // Declaring 1 and 3 leaves a gap, so the new category must be "Group 2" rather than "Group 4".
    addChildCategoryAtPath("list", "Group 1", kNotifyDefault);
    addChildCategoryAtPath("list", "Group 3", kNotifyDefault);
    EXPECT_EQ(createNewChildCategory("list"), "Group 2");
    EXPECT_EQ(createNewChildCategory("missing"), "");
    // Numbers are counted for each prefix: "Tab" starts at 1 although the Group names up to 3 are
    // taken. With the string resource empty, as above, the prefix is "Group".
    gAssetManager.setStringResource("categoryprefix", "Tab");
    EXPECT_EQ(createNewChildCategory("list"), "Tab 1");
    // The asset manager is global, so the prefix is emptied again to keep it out of other tests.
    gAssetManager.setStringResource("categoryprefix", "");
}

TEST_F(Categories, CollectionsAlwaysHoldTheEmptyName)
{
    make("plain");
    EXPECT_EQ(declared("plain"), (std::vector<std::string>{":0/0"}));
    EXPECT_TRUE(declared("missing").empty());
    make("list");
    addChildCategoryEntryAtPath("list", SChildCategoryEntry{"A", 3, 4}, kNotifyDefault);
    loadModuleNode("m", "list");
    addChildCategoryEntryAtPath("list@m", SChildCategoryEntry{"A", 7, 7}, kNotifyInternal);
    addChildCategoryEntryAtPath("list@m", SChildCategoryEntry{"B", 1, 1}, kNotifyInternal);
    ChildCategoryMap merged;
    // A is declared in both places and keeps the campaign's 3/4 over the module's 7/7; B exists
    // only in the module and is added with its 1/1.
    collectChildCategoriesAtPath("list@m", true, merged);
    EXPECT_EQ(names(merged),
              (std::vector<std::string>{":0/0", "A:3/4", "B:1/1"})); // the campaign's icons win
    ChildCategoryMap listed;
    // Without merging, "list@m" means the module's node alone, so A shows 7/7 here. The result is
    // the union over the listed nodes.
    collectNodesChildCategories({"plain", "list@m"}, false, listed);
    EXPECT_EQ(names(listed), (std::vector<std::string>{":0/0", "A:7/7", "B:1/1"}));
    EXPECT_TRUE(hasChildCategoryAtPath("list", true, "B"));
    EXPECT_FALSE(hasChildCategoryAtPath("list", false, "B"));
    // The empty name is found through "plain" alone; a list with no existing node does not have
    // even that.
    EXPECT_TRUE(nodesHaveChildCategory({"missing", "plain"}, false, ""));
    EXPECT_FALSE(nodesHaveChildCategory({"missing"}, false, ""));
}

TEST_F(Categories, RenameMovesMembersAndResetsIcons)
{
    make("list.a")->setCategory("Old", kNotifyInternal);
    make("list.b")->setCategory("Old", kNotifyInternal);
    make("list.c")->setCategory("Other", kNotifyInternal);
    // Gives Old a base icon of 5, so that the 0/0 of New below proves that a rename by name alone
    // drops the icons.
    setChildCategoryBaseIconAtPath("list", false, "Old", 5);
    setNodeDefaultChildCategory(find("list"), "Old");
    CEventRecorder recorder;
    renameChildCategoryAtPath("list", false, "Old", "New");
    EXPECT_EQ(find("list.a")->getCategory(), "New");
    EXPECT_EQ(find("list.b")->getCategory(), "New");
    EXPECT_EQ(find("list.c")->getCategory(), "Other");
    EXPECT_EQ(declared("list"), (std::vector<std::string>{":0/0", "New:0/0", "Other:0/0"}));
    EXPECT_EQ(find("list")->getDefaultChildCategory(), "New");
    // Each of the two members reports its own change, but the list reports once, although one name
    // goes and another comes.
    EXPECT_EQ(recorder.count("onCategoryChange"), 2u);
    EXPECT_EQ(recorder.count("onChildCategoriesChange list"), 1u);

    // Renaming to the empty name acts as a removal: the members lose their category, the default
    // is cleared, and no further entry appears beside the one for the empty name.
    renameChildCategoryAtPath("list", false, "New", "");
    EXPECT_EQ(find("list.a")->getCategory(), "");
    EXPECT_EQ(declared("list"), (std::vector<std::string>{":0/0", "Other:0/0"}));
    EXPECT_EQ(find("list")->getDefaultChildCategory(), "");
}

// Regression: updating a category that has members to a new name with icons lost the icons, since moving
// the members declared the new name first with icons 0.
TEST_F(Categories, RenamedCategoryKeepsItsNewIcons)
{
    make("list.a")->setCategory("Old", kNotifyInternal);
    // Here the icons come with the new entry, so they must outlast the moving of the members,
    // unlike a rename by name alone, which ends at 0/0.
    updateChildCategoryAtPath("list", false, "Old", SChildCategoryEntry{"New", 4, 9});
    EXPECT_EQ(declared("list"), (std::vector<std::string>{":0/0", "New:4/9"}));
    EXPECT_EQ(find("list.a")->getCategory(), "New");
}

TEST_F(Categories, RemovalAndIcons)
{
    make("list.a")->setCategory("Gone", kNotifyInternal);
    setNodeDefaultChildCategory(find("list"), "Gone");
    CRecordingObserver observer;
    observer.watch(find("list"));
    removeChildCategoryAtPath("list", false, "Gone");
    EXPECT_EQ(find("list.a")->getCategory(), "");
    EXPECT_EQ(find("list")->getDefaultChildCategory(), "");
    // Clearing the member and the default adds no further notification to the one for the dropped
    // entry.
    EXPECT_EQ(observer.count("childCategoriesChanged"), 1u);

    // A name the node does not declare still leaves its members, without a child-categories notification.
    find("list.a")->setCategory("Stray", kNotifyInternal);
    // The node's own removal drops just the declaration and leaves the record's category, which
    // gives the undeclared name that the path operation must still clear.
    find("list")->removeChildCategory("Stray", kNotifyInternal);
    observer.calls.clear();
    removeChildCategoryAtPath("list", false, "Stray");
    EXPECT_EQ(find("list.a")->getCategory(), "");
    EXPECT_EQ(observer.count("childCategoriesChanged"), 0u);

    addChildCategoryAtPath("list", "Icons", kNotifyDefault);
    observer.calls.clear();
    // A new category already has icon 0, so this changes nothing and must notify nobody; the 6
    // below is a real change and notifies once.
    setChildCategoryBaseIconAtPath("list", false, "Icons", 0);
    EXPECT_TRUE(observer.calls.empty());
    setChildCategoryDecalIconAtPath("list", false, "Icons", 6);
    EXPECT_EQ(find("list")->findChildCategory("Icons")->decal, 6);
    EXPECT_EQ(observer.count("childCategoriesChanged"), 1u);
}

TEST_F(Categories, ClientChangesOnlyWhatItOwns)
{
    make("list");
    addChildCategoryAtPath("list", "Shared", kNotifyDefault);
    loadModuleNode("m", "list");
    addChildCategoryEntryAtPath("list@m", SChildCategoryEntry{"Shared", 0, 0}, kNotifyInternal);
    gLocalUser.setName("me");
    find("list")->setOwner(CNetUser::findOrCreate("me"), true, true);
    // The switch comes last because a client may not change the module's node, which the setup
    // above has to do.
    setMode(kNetModeClient);
    // The merged removal reaches both nodes, but takes effect only on the campaign's list, which
    // this user owns.
    removeChildCategoryAtPath("list@m", true, "Shared");
    EXPECT_FALSE(find("list")->hasChildCategory("Shared"));
    EXPECT_TRUE(findNodeByFullPath("list@m")->hasChildCategory("Shared"));
    addChildCategoryAtPath("list@m", "Mine", kNotifyDefault);
    EXPECT_FALSE(findNodeByFullPath("list@m")->hasChildCategory("Mine"));
}

TEST_F(Categories, SyncDeclaresUsedAndDropsUnusedCategories)
{
    make("list.a")->setCategory("Used", kNotifyInternal);
    make("list.b");
    // Sets up both mismatches at once: Used is on a record but not declared, and Unused is
    // declared but on no record. The sync must repair both and keep the entry for the empty name.
    find("list")->removeChildCategory("Used", kNotifyInternal);
    addChildCategoryAtPath("list", "Unused", kNotifyInternal);
    find("list")->syncChildCategories();
    EXPECT_EQ(declared("list"), (std::vector<std::string>{":0/0", "Used:0/0"}));
}
} // namespace
