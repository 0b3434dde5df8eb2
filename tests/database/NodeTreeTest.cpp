// The node tree: names, creation, lookup, removal (delete and hide), the static flag and the removal
// re-entrancy cases.
#include "DataBaseTestSupport.h"

#include "base/Log.h"
#include "database/DataBaseCategories.h"
#include "database/DataBaseXml.h"
#include "io/DataNode.h"
#include "support/TestSupport.h"

#include <random>

namespace
{
// Tests the node tree through its own calls: how given names are stored, how deep nodes may go,
// what a removal hides or deletes, and who is told of it. Many tests set a function on an event
// recorder that removes, creates or clears while the tree is still busy with the same work. They
// pass when the outer call ends, the expected events were seen and nothing of the removed part can
// be found. Module nodes differ from plain ones, as a removal without force hides them. The two
// random tests mix all this and check the links between parents and children after each step.
class NodeTree : public CDataBaseTest
{
};

TEST_F(NodeTree, NamesFromOutsideBecomeStrictElementNames)
{
    // Each character that is not allowed becomes one underscore, so the seven characters <tag>&"
    // turn into _tag___. A leading digit gets id- in front, and a leading xml in any of the listed
    // spellings gets an underscore. Bytes above ASCII stay, and so do a colon and a minus sign
    // inside the name, while a leading minus is replaced.
    const struct
    {
        std::string given;
        std::string stored;
    } cases[] = {
        {"plain", "plain"},
        {"12", "id-12"},
        {"3rd", "id-3rd"},
        {"XmlData", "_XmlData"},
        {"xmlish", "_xmlish"},
        {"a b", "a_b"},
        {"a.b", "a_b"},
        {"x@mod", "x_mod"},
        {"<tag>&\"", "_tag___"},
        {"-lead", "_lead"},
        {"\xe9t\xe9", "\xe9t\xe9"},
        {"na:me-1", "na:me-1"},
    };
    CDataBaseNode* parent = make("names");
    for (const auto& c : cases)
    {
        // The rows share one parent, and "a b" and "a.b" are both stored as a_b, so the second of
        // them gets the child that the first one made.
        CDataBaseNode* child = parent->createChild(c.given, kValueNone, kNotifyDefault);
        ASSERT_NE(child, nullptr) << c.given;
        EXPECT_EQ(child->getName(), c.stored) << c.given;
        // A repeated call returns the same child although it asks for a string this time.
        EXPECT_EQ(parent->createChild(c.given, kValueString, kNotifyDefault), child)
            << "second call of " << c.given;
    }
    // An empty name is refused and not mapped to a placeholder.
    EXPECT_EQ(parent->createChild("", kValueNone, kNotifyDefault), nullptr);
}

TEST_F(NodeTree, ExistingNameReturnsTheChildWhateverItsType)
{
    CDataBaseNode* parent = make("p");
    CDataBaseNode* number = parent->createChild("n", kValueNumber, kNotifyDefault);
    EXPECT_EQ(parent->createChild("n", kValueString, kNotifyDefault), number);
    EXPECT_EQ(number->getValueType(), kValueNumber);
    // A type number that stands for no usable type gives a node without a value; the creation
    // itself does not fail.
    EXPECT_EQ(parent->createChild("x", 3, kNotifyDefault)->getValueType(), kValueNone);
    EXPECT_EQ(parent->createChild("y", 99, kNotifyDefault)->getValueType(), kValueNone);
}

TEST_F(NodeTree, GeneratedNamesSkipTakenNamesAndNeverGoBack)
{
    CDataBaseNode* parent = make("list");
    parent->createChild("id-00001", kValueNone, kNotifyDefault);
    // Asking for a name uses it up even when no child is made with it: the next call gives
    // id-00003 although id-00002 was never created.
    EXPECT_EQ(parent->makeUniqueChildName(), "id-00002");
    EXPECT_EQ(parent->makeUniqueChildName(), "id-00003");
    parent->createChild("id-00004", kValueNone, kNotifyDefault);
    std::string next = parent->makeUniqueChildName();
    // id-00004 was taken by hand, so the generator steps over it.
    EXPECT_EQ(next, "id-00005");
    parent->createChild(next, kValueNone, kNotifyDefault)->remove(ERemoveFlags::None, kNotifyDefault);
    // The child id-00005 is already gone, but its name is not handed out again, so a new record
    // cannot be mistaken for a removed one.
    EXPECT_EQ(parent->makeUniqueChildName(), "id-00006");
}

TEST_F(NodeTree, ChildrenStayInByteOrder)
{
    CDataBaseNode* parent = make("order");
    for (const char* name : {"b", "a", "Z", "\xe0", "aa", "_"})
        parent->createChild(name, kValueNone, kNotifyDefault);
    std::vector<std::string> names;
    for (CDataBaseNode* child : parent->children())
        names.push_back(child->getName());
    // Names are compared as unsigned bytes: Z comes before the underscore, that before the small
    // letters, and \xe0 goes last. With signed characters \xe0 would come first.
    EXPECT_EQ(names, (std::vector<std::string>{"Z", "_", "a", "aa", "b", "\xe0"}));
    EXPECT_EQ(parent->findChild("aa")->getName(), "aa");
    EXPECT_EQ(parent->findChild("A"), nullptr);
}

TEST_F(NodeTree, DeletingASubtreeFiresOnDeleteTopDownAndTellsOnlyTheParent)
{
    make("top.mid.low.leaf", kValueString);
    CEventRecorder recorder;
    find("top.mid")->remove(ERemoveFlags::None, kNotifyDefault);
    std::vector<std::string> deletes;
    // A search for the last match that may only start at position 0 tests whether the text begins
    // with the given word.
    for (const std::string& e : recorder.events)
        if (e.rfind("onDelete", 0) == 0 || e.rfind("onChildDeleted", 0) == 0)
            deletes.push_back(e);
    // Each node is still found at its path when its own onDelete fires.
    EXPECT_EQ(deletes, (std::vector<std::string>{"onDelete top.mid", "onDelete top.mid.low",
                                                 "onDelete top.mid.low.leaf", "onChildDeleted top"}));
    EXPECT_EQ(find("top.mid"), nullptr);
    EXPECT_EQ(find("top")->getChildCount(), 0u);
}

TEST_F(NodeTree, StaticFlagIsCopiedToNewChildrenOnly)
{
    // Made before the flag is set, so it must stay as it was.
    CDataBaseNode* before = make("s.before");
    CDataBaseNode* parent = find("s");
    parent->setStatic(true);
    EXPECT_FALSE(before->isStatic());
    EXPECT_TRUE(parent->createChild("after", kValueNone, kNotifyDefault)->isStatic());
    // The flag makes the parent read-only for writing, yet the createChild call above still worked
    // on it.
    EXPECT_FALSE(parent->isWritable());
}

TEST_F(NodeTree, ModuleNodeIsHiddenWithoutForceAndDeletedWithForce)
{
    CDataBaseNode* text = loadModuleNode("m", "a.b", kValueString, "loaded");
    CDataBaseNode* a = text->getParent();
    // Changes the loaded value, so that the hiding has something to undo.
    setString(text, "changed");
    text->remove(ERemoveFlags::None, kNotifyDefault);
    ASSERT_EQ(a->getRemovedChildren().size(), 1u);
    EXPECT_EQ(a->getRemovedChildren()[0], text);
    EXPECT_EQ(a->findChild("b"), nullptr);
    // The hidden node is back at its loaded value, not at the changed one.
    EXPECT_EQ(static_cast<CStringValue*>(text->getValue())->getValue(), "loaded");

    loadModuleNode("m", "a.c", kValueNumber)->remove(ERemoveFlags::Force, kNotifyDefault);
    EXPECT_EQ(a->findChild("c"), nullptr);
    // The forced removal deleted c outright, so the list still holds only b.
    EXPECT_EQ(a->getRemovedChildren().size(), 1u);
}

TEST_F(NodeTree, RuntimeModuleFlagIsClearedBeforeAnythingIsHidden)
{
    CDataBaseNode* node = loadModuleNode("m", "n", kValueNumber);
    // Gives the node two marks. The first removal takes away only the runtime mark and leaves the
    // node visible with the other one.
    node->setModuleFlags(kModuleFromDb | kModuleRuntime);
    node->remove(ERemoveFlags::None, kNotifyDefault);
    EXPECT_EQ(node->getModuleFlags(), kModuleFromDb);
    EXPECT_EQ(node->getParent()->findChild("n"), node);
}

// Regression: a plain node added below module data was only hidden, so revert brought it back.
TEST_F(NodeTree, AddedPlainNodeBelowModuleDataIsDeletedOutright)
{
    CDataBaseNode* list = loadModuleNode("m", "top.list");
    CDataBaseNode* added = list->createChild("extra", kValueNone, kNotifyDefault);
    ASSERT_TRUE(added->isAdded());
    // The mark for a change travels upwards: a child added to top.list makes top count as changed
    // as well.
    EXPECT_FALSE(list->getParent()->isIntact());
    added->remove(ERemoveFlags::None, kNotifyDefault);
    EXPECT_EQ(list->findChild("extra"), nullptr);
    EXPECT_TRUE(list->getRemovedChildren().empty());
    // Regression: the module data stayed marked as changed after the added node went again.
    EXPECT_TRUE(list->isIntact());
    EXPECT_TRUE(list->getParent()->isIntact());
    // Nothing was hidden, so the revert has nothing to bring back.
    list->revert();
    EXPECT_EQ(list->findChild("extra"), nullptr);
}

// Regression: a second remove of a node under removal destroyed it twice.
TEST_F(NodeTree, SecondRemoveDuringRemovalIsIgnored)
{
    CDataBaseNode* node = make("twice.node");
    make("twice.node.child");
    CEventRecorder recorder;
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode* target)
    {
        if (event == kEventOnDelete)
        {
            // The captured node is the one whose removal started everything, while target may also
            // be its child. Both calls run in the middle of that removal and must do nothing, even
            // with force.
            node->remove(ERemoveFlags::Force, kNotifyDefault);
            target->remove(ERemoveFlags::Force, kNotifyDefault);
        }
    };
    node->remove(ERemoveFlags::None, kNotifyDefault);
    EXPECT_EQ(find("twice.node"), nullptr);
    EXPECT_EQ(find("twice")->getChildCount(), 0u);
    // One event for twice.node and one for its child, although the handler asked for four further
    // removals.
    EXPECT_EQ(recorder.count("onDelete"), 2u);
}

// Regression: a handler that removes an ancestor of the node under removal made "remove every child until
// none is left" loop forever. The ancestor's removal now waits until the running removal has finished.
TEST_F(NodeTree, RemovingAnAncestorFromOnDeleteIsDeferredAndTerminates)
{
    // Stands beside the removed part, to show that the deferred removal stays within its own
    // subtree.
    make("keep");
    make("outer.inner.leaf");
    CEventRecorder recorder;
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode* target)
    {
        // The leaf goes last, so its event comes when outer.inner is already under removal and
        // outer is not yet.
        if (event == kEventOnDelete && target->getName() == "leaf")
            if (CDataBaseNode* outer = find("outer"))
                outer->remove(ERemoveFlags::None, kNotifyDefault);
    };
    find("outer.inner")->remove(ERemoveFlags::None, kNotifyDefault);
    EXPECT_EQ(find("outer"), nullptr);
    ASSERT_NE(find("keep"), nullptr);
    // Only keep is left: the waiting removal of outer was carried out before the first call
    // returned.
    EXPECT_EQ(gCampaignRoot->getChildCount(), 1u);
    EXPECT_EQ(recorder.count("onDelete outer"), 3u); // outer.inner, outer.inner.leaf, then outer
}

// Regression: createChild built any depth (the cap held only for path strings); a chain of 4,000 levels
// took seconds to build and over a minute to remove, as a removal walked every ancestor of every running
// removal for each node and marked the rest of the subtree again at each level. No node is created deeper
// than paths may reach, whichever way, and a removal descends without walking back up.
TEST_F(NodeTree, DeepChainIsCappedOnEveryCreationPathAndRemovedWhole)
{
    CLogCapture log;
    CDataBaseNode* deepest = gCampaignRoot;
    // Goes one level per step up to the limit. The root has depth 0, so the first child has depth
    // 1 and the last one exactly kMaxNodePathDepth.
    for (size_t level = 1; level <= kMaxNodePathDepth; ++level)
    {
        deepest = deepest->createChild("d", kValueNone, kNotifyDefault);
        ASSERT_NE(deepest, nullptr) << level;
        ASSERT_EQ(deepest->getDepth(), int(level));
    }
    // From here on, each way of making a child is tried on the deepest node: by name, with a
    // category, by path and as an override. Each must return null, because a single way without
    // the check would get past the limit.
    EXPECT_EQ(deepest->createChild("x", kValueString, kNotifyDefault), nullptr);
    EXPECT_EQ(deepest->createChildNode("x", kValueNone, "Category", 0, kNotifyDefault), nullptr);
    EXPECT_EQ(deepest->findOrCreateNode("x.y", true, kValueNumber, nullptr, kNotifyDefault), nullptr);
    EXPECT_EQ(deepest->overrideChild("x", kValueNumber, kModuleFromDb, [](IDataBaseValue&) {}), nullptr);
    // The file has a nested x and a plain z. Reading it must skip x together with the y inside it,
    // and z as well.
    CDataNodePtr file =
        parseXmlText("<root><x><y type=\"string\">s</y></x><z type=\"number\">1</z></root>", "deep.xml");
    ASSERT_TRUE(file);
    readNodeXml(file.get(), deepest, nullptr, nullptr);
    EXPECT_EQ(deepest->getChildCount(), 0u);
    EXPECT_TRUE(log.contains("Database Warning: Node x not created below d.d."));
    // The limit appears in the message as a number, so a change of the constant has to change this
    // text too.
    EXPECT_TRUE(log.contains(": deeper than 100 levels"));

    // A handler that starts removing deep inside the chain while it goes, and one that then removes an
    // ancestor of that removal, are both served; every node is told once.
    CEventRecorder recorder;
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode* target)
    {
        if (event != kEventOnDelete)
            return;
        // The event of the first node starts a removal at depth 5, and the event of that node asks
        // for its parent at depth 4. The second request therefore concerns an ancestor of a
        // running removal, inside a larger one that already covers both.
        if (target->getDepth() == 1)
            find("d.d.d.d.d")->remove(ERemoveFlags::None, kNotifyDefault);
        else if (target->getDepth() == 5)
            find("d.d.d.d")->remove(ERemoveFlags::None, kNotifyDefault);
    };
    find("d")->remove(ERemoveFlags::None, kNotifyDefault);
    // The count takes all events that begin with this text, which are those of the whole chain.
    // One for each level means that no node was left out or told twice.
    EXPECT_EQ(recorder.count("onDelete d"), kMaxNodePathDepth);
    EXPECT_EQ(gCampaignRoot->getChildCount(), 0u);
}

TEST_F(NodeTree, HandlersCannotGrowANodeUnderRemoval)
{
    make("grow.a");
    CEventRecorder recorder;
    int deletes = 0;
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode* target)
    {
        if (event != kEventOnDelete)
            return;
        ++deletes;
        // A node under removal refuses new children. Otherwise a handler could refill it each time
        // and the removal would not end.
        EXPECT_EQ(target->createChild("again", kValueNone, kNotifyDefault), nullptr);
        // The parent can still be found by its path while its subtree is going, so a handler can
        // reach it, and it must refuse too.
        if (CDataBaseNode* grow = find("grow"))
        {
            EXPECT_EQ(grow->createChild("more", kValueNone, kNotifyDefault), nullptr);
        }
    };
    find("grow")->remove(ERemoveFlags::None, kNotifyDefault);
    EXPECT_EQ(find("grow"), nullptr);
    // One call for grow and one for grow.a; without this count the checks inside the handler could
    // pass by not running.
    EXPECT_EQ(deletes, 2);
}

TEST_F(NodeTree, ClearDatabaseTerminatesWhateverHandlersDo)
{
    make("one.x");
    make("two.y");
    CEventRecorder recorder;
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode*)
    {
        if (event != kEventOnDelete)
            return;
        // Whichever node is deleted first, its handler removes the other top node with force, so
        // the clearing loses a child it has not reached yet.
        if (CDataBaseNode* two = find("two"))
            two->remove(ERemoveFlags::Force, kNotifyDefault);
        // Tries to put a new node below the root for each deleted one. The final count of 0 shows
        // that none survives the clearing.
        gCampaignRoot->createChild("reborn", kValueNone, kNotifyDefault);
    };
    clearDatabase();
    EXPECT_EQ(gCampaignRoot->getChildCount(), 0u);
}

TEST_F(NodeTree, ClearingFromADeleteHandlerLeavesNothingBehind)
{
    make("outer.inner.leaf");
    make("other.x");
    CEventRecorder recorder;
    bool cleared = false;
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode* target)
    {
        // The flag lets the handler clear only once, so later events cannot start another
        // clearing.
        if (event == kEventOnDelete && target->getName() == "leaf" && !cleared)
        {
            cleared = true;
            clearDatabase();
        }
    };
    find("outer.inner")->remove(ERemoveFlags::None, kNotifyDefault);
    EXPECT_TRUE(cleared);
    EXPECT_EQ(gCampaignRoot->getChildCount(), 0u);
    // The root itself stays usable after a clearing from inside a removal.
    EXPECT_NE(make("fresh"), nullptr);
}

// Regression: clearing deleted the module roots at once, also one whose event was still running.
TEST_F(NodeTree, ClearingFromAModuleRootEventKeepsTheRootUntilTheEventReturns)
{
    CDataBaseNode* root = moduleRoot("m");
    CEventRecorder recorder;
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode* target)
    {
        // Clears the database while the module root is still announcing its new child, so both the
        // child and the root are dropped under the running call.
        if (event == kEventOnChildAdded && target == root)
            clearDatabase();
    };
    // The child went with the clearing, so the caller gets null and not a pointer to a removed
    // node.
    EXPECT_EQ(root->createChild("x", kValueNone, kNotifyDefault), nullptr);
    EXPECT_TRUE(gModuleRoots.empty());
    EXPECT_EQ(recorder.count("onChildUpdate"), 0u); // the dead root tells nobody
}

TEST_F(NodeTree, NodeDeletedByItsOwnUpdateHandlerIsNotUsedAfterwards)
{
    CDataBaseNode* node = make("victim", kValueString);
    CRecordingObserver observer;
    observer.watch(node);
    CEventRecorder recorder;
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode* target)
    {
        if (event == kEventOnUpdate)
            target->remove(ERemoveFlags::Force, kNotifyDefault);
    };
    setString(node, "bye");
    EXPECT_EQ(find("victim"), nullptr);
    // The watcher hears of the deletion only. The update that led to it is not passed on, because
    // the node was gone by the time observers would be told.
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"deleted victim"}));
}

// Regression: the handlers of a new child's integrity event could delete it while its creation still used
// it, and a deleted node kept pointing at a parent that could go before it did.
TEST_F(NodeTree, HandlersThatDeleteDuringAChangeLeaveNothingDangling)
{
    CDataBaseNode* list = loadModuleNode("m", "top.list");
    CRecordingObserver observer;
    observer.watch(list);
    CEventRecorder recorder;
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode* target)
    {
        // Adding a child to module data changes the integrity of list, and this event comes while
        // the creation is still at work. The handler deletes the new child at that point.
        if (event == kEventOnIntegrityChange && target == list)
            if (CDataBaseNode* fresh = list->findChild("fresh"))
                fresh->remove(ERemoveFlags::Force, kNotifyDefault);
    };
    EXPECT_EQ(list->createChild("fresh", kValueNone, kNotifyDefault), nullptr);
    EXPECT_EQ(list->findChild("fresh"), nullptr);
    // The child was gone before its announcement, so observers must not hear of it.
    EXPECT_EQ(observer.count("childAdded"), 0u);

    CDataBaseNode* rec = loadModuleNode("m", "other.rec");
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode* target)
    {
        if (event == kEventOnIntegrityChange && target == rec)
            if (CDataBaseNode* other = findNodeByFullPath("other@m"))
                other->remove(ERemoveFlags::Force, kNotifyDefault);
    };
    {
        // Keeps the node object in memory while this block lasts. Without it, the questions to rec
        // after setCategory would read a deleted object.
        CNodeBusy keep(rec);
        rec->setCategory("Gone", kNotifyDefault);
        EXPECT_TRUE(rec->isDead());
        // A dead node has no parent any more, since the parent may be freed before the node is.
        EXPECT_EQ(rec->getParent(), nullptr);
    }
    EXPECT_EQ(findNodeByFullPath("other@m"), nullptr);

    // The marking for a new child category deletes the node.
    CDataBaseNode* third = loadModuleNode("m", "third");
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode* target)
    {
        if (event == kEventOnIntegrityChange && target == third)
            target->remove(ERemoveFlags::Force, kNotifyDefault);
    };
    // The marking that comes with the new category deletes the node, so the call must report
    // failure and not touch the node again.
    EXPECT_FALSE(third->addChildCategory(SChildCategoryEntry{"Cat", 0, 0}, kNotifyDefault));
    EXPECT_EQ(findNodeByFullPath("third@m"), nullptr);

    // The first observer told of an announced child deletes it: the others hear nothing of it.
    CDataBaseNode* announced = loadModuleNode("m", "fourth.child")->getParent();
    struct CDeleting : CRecordingObserver
    {
        void childAdded(CDataBaseNode* child, CDataBaseNode* parent) override
        {
            // The base class records the call first, while the child is still alive; the removal
            // has to come last.
            CRecordingObserver::childAdded(child, parent);
            child->remove(ERemoveFlags::Force, kNotifyDefault);
        }
    } first;
    CRecordingObserver second;
    // The order matters: the observer that deletes the child has to be told before the other one.
    first.watch(announced);
    second.watch(announced);
    // Switches the earlier handler off, so that the deletion comes from the observer alone.
    recorder.onEvent = nullptr;
    announceLoadedSubtree(announced, kNotifyDefault);
    EXPECT_EQ(first.count("childAdded"), 1u);
    EXPECT_EQ(second.count("childAdded"), 0u);
    EXPECT_EQ(recorder.count("onChildAdded fourth@m"), 0u);

    // Creating the copy's target deletes the source.
    CDataBaseNode* source = make("source.inner", kValueNumber)->getParent();
    // Making target.inner announces its new nodes, and the first of these events removes the node
    // that is being copied.
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode*)
    {
        if (event == kEventOnChildAdded)
            if (CDataBaseNode* gone = find("source.inner"))
                gone->remove(ERemoveFlags::Force, kNotifyDefault);
    };
    EXPECT_EQ(copyNodeToPath(source->findChild("inner"), "target.inner", nullptr), nullptr);
}

TEST_F(NodeTree, DeleteChildrenUnloadsOnlyTheMaskedSources)
{
    CDataBaseNode* both = loadModuleNode("m", "both");
    // This node comes from two sources, so unloading one of them may only take away that mark. Its
    // two children have one source each.
    both->setModuleFlags(kModuleFromDb | kModuleFromClient);
    CDataBaseNode* client =
        both->createChildNode("client", kValueNone, "", kModuleFromClient, kNotifyInternal);
    both->createChildNode("db", kValueNone, "", kModuleFromDb, kNotifyInternal);
    (void)client;
    loadModuleNode("m", "dbonly");
    // dbonly goes entirely, as it had no other source. both stays as the same object with the
    // client mark, keeps client and loses db.
    moduleRoot("m")->deleteChildren(kModuleFromDb);
    EXPECT_EQ(moduleRoot("m")->findChild("dbonly"), nullptr);
    ASSERT_EQ(moduleRoot("m")->findChild("both"), both);
    EXPECT_EQ(both->getModuleFlags(), kModuleFromClient);
    EXPECT_NE(both->findChild("client"), nullptr);
    EXPECT_EQ(both->findChild("db"), nullptr);
}
} // namespace

namespace
{
// Every child points back at its parent, children stay sorted by name, and no dead node is reachable.
void expectConsistent(CDataBaseNode* node)
{
    // Walks down through the whole subtree. A failed assertion leaves only the current call, so
    // the callers ask HasFatalFailure afterwards to stop.
    const std::vector<CDataBaseNode*>& children = node->children();
    for (size_t i = 0; i < children.size(); ++i)
    {
        ASSERT_EQ(children[i]->getParent(), node);
        ASSERT_FALSE(children[i]->isDead());
        ASSERT_FALSE(children[i]->isBeingRemoved());
        if (i > 0)
        {
            // Strictly smaller, so two children with the same name fail as well as a wrong order.
            ASSERT_LT(children[i - 1]->getName(), children[i]->getName());
        }
        expectConsistent(children[i]);
    }
}

// Handlers that remove, create and change nodes at random while events run: every operation ends and
// the tree stays consistent (run under the address sanitizer, this also proves no node is used after it
// went).
TEST_F(NodeTree, RandomHandlersKeepTheTreeConsistent)
{
    // A constant seed gives the same run each time, so a failure can be repeated.
    std::mt19937 rng(5);
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i)
    {
        // The few possible names make paths repeat and overlap on purpose, so that handlers often
        // hit the node, the parent or the child of what is being changed.
        std::string path = "r" + std::to_string(rng() % 4) + ".n" + std::to_string(rng() % 5);
        if (rng() % 2)
            path += ".v" + std::to_string(rng() % 3);
        paths.push_back(path);
        make(path, rng() % 2 ? kValueNumber : kValueNone);
    }
    loadModuleNode("m", "r0.n0.v0", kValueNumber);
    CEventRecorder recorder;
    int depth = 0;
    recorder.onEvent = [&](ENodeEvent, CDataBaseNode* node)
    {
        // Handlers cause further events, which call this function again. Three levels may act and
        // deeper ones return at once, which keeps a single step from running without end.
        if (depth > 2)
            return;
        ++depth;
        CDataBaseNode* other = find(paths[rng() % paths.size()]);
        // Each case does one thing and uses no pointer after it, as the call may have deleted both
        // node and other.
        switch (rng() % 6)
        {
        case 0:
            node->remove(rng() % 2 ? ERemoveFlags::Force : ERemoveFlags::None, kNotifyDefault);
            break;
        case 1:
            if (other)
                other->remove(ERemoveFlags::None, kNotifyDefault);
            break;
        case 2:
            if (other && other->getParent())
                other->getParent()->remove(ERemoveFlags::Force, kNotifyDefault);
            break;
        case 3:
            node->createChild("h" + std::to_string(rng() % 3), kValueNumber, kNotifyDefault);
            break;
        case 4:
            if (other && other->getValueType() == kValueNumber)
                setNumber(other, float(rng() % 100));
            break;
        default:
            break;
        }
        --depth;
    };
    for (int step = 0; step < 300; ++step)
    {
        const std::string& path = paths[rng() % paths.size()];
        switch (rng() % 4)
        {
        case 0:
            if (CDataBaseNode* node = find(path))
                node->remove(rng() % 2 ? ERemoveFlags::Force : ERemoveFlags::None, kNotifyDefault);
            break;
        case 1:
            make(path, kValueNumber);
            break;
        case 2:
            if (CDataBaseNode* node = find(path); node && node->getValueType() == kValueNumber)
                setNumber(node, float(step));
            break;
        default:
            // Uses generated names, so the tree also gains nodes that the list of paths does not
            // know.
            if (CDataBaseNode* node = find(path))
                node->createChild(node->makeUniqueChildName(), kValueNone, kNotifyDefault);
            break;
        }
        // Checked after every step, so that a failure points to the step that caused it and not to
        // a later one.
        expectConsistent(gCampaignRoot);
        if (HasFatalFailure())
            return;
    }
    // The handler goes first, so that the last clearing runs without further changes.
    recorder.onEvent = nullptr;
    clearDatabase();
    EXPECT_EQ(gCampaignRoot->getChildCount(), 0u);
}
} // namespace

namespace
{
// The same with module data in play: hiding, revert, unloading, categories, holders, copies and
// announcements run from inside the handlers of each other's events. This found nodes used after they
// went (a value stored into after its node was deleted by the marking's handlers, a new child deleted
// during its own creation, a hidden child deleted during its own revert, a deleted node's parent, a copy
// source deleted by the creation of its target, a parent deleted by the marking of its child categories,
// a child that the first observer told of it deleted).
TEST_F(NodeTree, RandomHandlersOnModuleDataKeepTheTreeConsistent)
{
    // Fills in the value when case 14 overrides a child; that case asks for a string, which the
    // cast relies on.
    auto setText = [](IDataBaseValue& value) { static_cast<CStringValue&>(value).setValue("o", true); };
    for (unsigned seed = 1; seed <= 200; ++seed)
    {
        // Each seed starts from empty databases, so a failing seed can be run alone.
        resetAll();
        // Multiples of three run as host and other multiples of five as client, so 15 is a host
        // run. The remaining seeds keep the mode that the reset leaves.
        if (seed % 3 == 0)
            setMode(kNetModeHost);
        else if (seed % 5 == 0)
            setMode(kNetModeClient);
        std::mt19937 rng(seed);
        std::vector<std::string> paths;
        for (int i = 0; i < 30; ++i)
        {
            std::string path = "r" + std::to_string(rng() % 3) + ".n" + std::to_string(rng() % 4);
            bool leaf = rng() % 2;
            // Nodes with a value are named v and plain ones p, so one path does not ask for both
            // kinds.
            path += (leaf ? ".v" : ".p") + std::to_string(rng() % 3);
            paths.push_back(path);
            if (rng() % 2)
                make(path, leaf ? kValueNumber : kValueNone);
            else
                loadModuleNode("m", path, leaf ? kValueString : kValueNone, "t");
        }
        auto pick = [&]() -> CDataBaseNode*
        {
            const std::string& path = paths[rng() % paths.size()];
            // Tries the campaign or the module for the same path. The result is null when the node
            // was never made there or is gone, and callers have to allow for that.
            return rng() % 2 ? find(path) : findNodeByFullPath(path + "@m");
        };
        auto act = [&](CDataBaseNode* node)
        {
            CDataBaseNode* other = pick();
            if (!node || !other)
                return;
            // One action per call, and apart from the batch case no pointer is used after it: any
            // action may delete node or other through the handlers it sets off.
            switch (rng() % 18)
            {
            case 0:
                node->remove(rng() % 2 ? ERemoveFlags::Force : ERemoveFlags::None, kNotifyDefault);
                break;
            case 1:
                other->remove(rng() % 2 ? ERemoveFlags::Force : ERemoveFlags::None, kNotifyDefault);
                break;
            case 2:
                if (other->getParent())
                    other->getParent()->remove(rng() % 2 ? ERemoveFlags::Force : ERemoveFlags::None,
                                               kNotifyDefault);
                break;
            case 3:
                node->createChild("h" + std::to_string(rng() % 3), int(rng() % 3), kNotifyDefault);
                break;
            case 4:
                if (other->getValueType() == kValueNumber)
                    setNumber(other, float(rng() % 100));
                else if (other->getValueType() == kValueString)
                    setString(other, std::to_string(rng() % 5));
                break;
            case 5:
                other->revert();
                break;
            case 6:
                other->setCategory(rng() % 2 ? "A" : "", kNotifyDefault);
                break;
            case 7:
                renameChildCategoryAtPath(other->getFullPath(true), rng() % 2, "A", rng() % 2 ? "B" : "");
                break;
            case 8:
                other->addHolder(rng() % 2 ? "ann" : "bob",
                                 (rng() % 2 ? EAccessFlags::MakeOwner : EAccessFlags::None) |
                                     (rng() % 2 ? EAccessFlags::NoSend : EAccessFlags::None));
                break;
            case 9:
                other->setPublic(rng() % 2, EAccessFlags::None);
                break;
            case 10:
            {
                // The creation between the two batch calls can delete other through a handler.
                // This keeps the object in memory so that the batch can still be ended on it.
                CNodeBusy keep(other);
                other->beginUpdateBatch();
                other->createChild("b", kValueNone, kNotifyDefault);
                other->endUpdateBatch();
                break;
            }
            case 11:
                other->removeHolder("ann", false);
                break;
            case 12:
                copyNodeInto(other, node, nullptr);
                break;
            case 13:
                announceLoadedSubtree(other, kNotifyDefault);
                break;
            case 14:
                // v1 is also one of the names from the path list, so the override can meet a child
                // that exists, perhaps of another type.
                other->overrideChild("v1", kValueString, kModuleFromDb, setText);
                break;
            case 15:
                other->syncChildCategories();
                break;
            case 16:
                other->removeAllHolders(rng() % 2);
                break;
            default:
                // Unloading the module empties most of what the run works on, so it is chosen in
                // only one of ten cases here.
                if (rng() % 10 == 0)
                    moduleRoot("m")->deleteChildren(kModuleFromDb);
                else
                    other->setOwner(CNetUser::findOrCreate("ann"), false, false);
                break;
            }
        };
        CEventRecorder recorder;
        int depth = 0;
        recorder.onEvent = [&](ENodeEvent, CDataBaseNode* node)
        {
            // The count is shared with the observers below, so events and observer calls that set
            // each other off are limited together.
            if (depth > 2)
                return;
            ++depth;
            act(node);
            --depth;
        };
        // Observers (windows, lists) that change the database when told of a change.
        struct CActingObserver : CTestObserver
        {
            std::function<void(CDataBaseNode*)> onCall;
            void nodeUpdated(CDataBaseNode* node) override { onCall(node); }
            void childAdded(CDataBaseNode* child, CDataBaseNode*) override { onCall(child); }
            // This call brings no node, so null is passed on and a random node is picked in its
            // place.
            void childUpdated(int) override { onCall(nullptr); }
            void integrityChanged(CDataBaseNode* node) override { onCall(node); }
        } observer;
        observer.onCall = [&](CDataBaseNode* node)
        {
            // Acts on about one call in three, so that most changes run to their end and the tree
            // is not emptied at once.
            if (depth > 2 || rng() % 3)
                return;
            ++depth;
            act(node ? node : pick());
            --depth;
        };
        // Ten tries, not ten nodes: a pick may find nothing, or the same node again.
        for (int i = 0; i < 10; ++i)
            if (CDataBaseNode* node = pick())
                observer.watch(node);
        observer.watch(moduleRoot("m"));
        for (int step = 0; step < 200; ++step)
        {
            act(pick());
            // The module root may have no children after an unloading, and front on an empty list
            // is undefined.
            if (rng() % 20 == 0 && !moduleRoot("m")->children().empty())
                moduleRoot("m")->children().front()->revert();
            if (rng() % 50 == 0)
                moduleRoot("m")->deleteChildren(kModuleFromDb);
            expectConsistent(gCampaignRoot);
            expectConsistent(moduleRoot("m"));
            for (CDataBaseNode* node : moduleRoot("m")->children())
                for (CDataBaseNode* hidden : node->getRemovedChildren())
                {
                    ASSERT_EQ(hidden->getParent(), node);
                    ASSERT_FALSE(hidden->isDead());
                }
            if (HasFatalFailure())
            {
                // Adds the seed and the step to the failure, which is what is needed to repeat it.
                ADD_FAILURE() << "seed " << seed << " step " << step;
                return;
            }
        }
        // The counter is declared after the recorder and is destroyed before it, so the handler
        // that uses it is taken off first.
        recorder.onEvent = nullptr;
    }
}
} // namespace
