// Notification order of value changes and child creation, batches, observers, and delete against hide.
#include "DataBaseTestSupport.h"

namespace
{
// Pins down which events and observer calls a change causes, and in what order. A CEventRecorder
// collects the database events, while observers attached to single nodes collect their own calls;
// the tests compare whole lists, so an extra or swapped call fails. The notify flags passed to
// createChild, createChildNode and remove decide which of the two groups hears of a change.
// Recorders are created after the starting tree, or its creation would show up in the lists. The
// later tests cover observers that leave during a call, and the difference between deleting a
// campaign node and hiding a module node.
class NodeNotify : public CDataBaseTest
{
};

// Records the observer calls of several nodes in one list, tagged by node.
class CTaggedObserver : public CTestObserver
{
public:
    // The log is held by reference and shared by several observers, so a test must declare it
    // before them and let it outlive them.
    CTaggedObserver(std::string tag, std::vector<std::string>& log) : m_tag(std::move(tag)), m_log(log) {}
    void nodeUpdated(CDataBaseNode*) override { m_log.push_back(m_tag + " updated"); }
    // The number is not a distance. A changed value reports 1 even to the direct parent, while 0
    // tells a node that its own list of children has grown.
    void childUpdated(int deep) override { m_log.push_back(m_tag + " childUpdated " + std::to_string(deep)); }
    void childAdded(CDataBaseNode* child, CDataBaseNode*) override
    {
        m_log.push_back(m_tag + " childAdded " + child->getName());
    }

private:
    std::string m_tag;
    std::vector<std::string>& m_log;
};

TEST_F(NodeNotify, DeepValueChangeOrder)
{
    CDataBaseNode* leaf = make("a.b.c", kValueString);
    std::vector<std::string> log;
    CTaggedObserver root("root", log), a("a", log), b("b", log), c("c", log);
    // The root, both inner nodes and the leaf each get their own observer, so the shared log shows
    // the order between levels.
    root.watch(gCampaignRoot);
    a.watch(find("a"));
    b.watch(find("a.b"));
    c.watch(leaf);
    CEventRecorder recorder;
    // The root's path is empty, which is why its event below reads "onChildUpdate  false" with two
    // spaces.
    setString(leaf, "x");
    // Events from the topmost ancestor down, then the node itself.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"onChildUpdate  false", "onChildUpdate a false",
                                                         "onChildUpdate a.b false", "onUpdate a.b.c"}));
    // Observers from the nearest ancestor up, then the node's own.
    EXPECT_EQ(log, (std::vector<std::string>{"b childUpdated 1", "a childUpdated 1", "root childUpdated 1",
                                             "c updated"}));
}

TEST_F(NodeNotify, ChildCreationOrder)
{
    CDataBaseNode* b = make("a.b");
    std::vector<std::string> log;
    CTaggedObserver observer("b", log);
    observer.watch(b);
    CEventRecorder recorder;
    b->createChild("new", kValueNone, kNotifyDefault);
    // The parent's onChildAdded comes before the new node's onAdd, and the updates then run from
    // the root down. Only a.b, whose own list of children changed, gets true; the nodes above it
    // get false.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"onChildAdded a.b new", "onAdd a.b.new", "onChildUpdate  false",
                                        "onChildUpdate a false", "onChildUpdate a.b true"}));
    EXPECT_EQ(log, (std::vector<std::string>{"b childAdded new", "b childUpdated 0"}));
}

TEST_F(NodeNotify, InternalFlagsStayQuiet)
{
    CDataBaseNode* b = make("q");
    CRecordingObserver observer;
    observer.watch(b);
    CEventRecorder recorder;
    // This flag silences both the events and the observers.
    b->createChild("silent", kValueString, kNotifyInternal);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(observer.calls.empty());
    // This one reaches only the observers. The two calls are childAdded and childUpdated, the same
    // pair as in ChildCreationOrder.
    b->createChild("observed", kValueString, kNotifyObservers);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(observer.calls.size(), 2u);
}

TEST_F(NodeNotify, BatchReportsOneChildUpdate)
{
    CDataBaseNode* list = make("top.list");
    CRecordingObserver listObserver, topObserver;
    listObserver.watch(list);
    topObserver.watch(find("top"));
    list->beginUpdateBatch();
    list->beginUpdateBatch(); // batches do not nest
    // Ten children would normally mean ten updates for the list and for each node above it; the
    // batch has to fold these into one.
    for (int i = 0; i < 10; ++i)
        list->createChild(list->makeUniqueChildName(), kValueNumber, kNotifyDefault);
    // Additions are still reported one by one while the batch is open. Only childUpdated is held
    // back, and the parent "top" hears nothing until the end.
    EXPECT_EQ(listObserver.count("childAdded"), 10u);
    EXPECT_EQ(listObserver.count("childUpdated"), 0u);
    EXPECT_TRUE(topObserver.calls.empty());
    // The first end closes the batch although begin was called twice.
    list->endUpdateBatch();
    EXPECT_EQ(listObserver.count("childUpdated"), 1u);
    EXPECT_EQ(topObserver.calls, (std::vector<std::string>{"childUpdated 1"}));
    // No batch is open any more, so this call must not report a second update.
    list->endUpdateBatch();
    EXPECT_EQ(listObserver.count("childUpdated"), 1u);
}

TEST_F(NodeNotify, ObserversMayLeaveDuringNodeDeleted)
{
    // Each observer removes itself and the other one while the node is still going through its
    // observers, so the list shrinks under the caller.
    struct CLeaving : IDataBaseNodeObserver
    {
        IDataBaseNodeObserver* other = nullptr;
        int calls = 0;
        void nodeDeleted(CDataBaseNode* node) override
        {
            ++calls;
            node->removeObserver(this);
            node->removeObserver(other);
        }
    } first, second;
    first.other = &second;
    second.other = &first;
    CDataBaseNode* node = make("watched");
    node->addObserver(&first);
    node->addObserver(&second);
    // Adding the first observer again must not lead to a second call.
    node->addObserver(&first);
    node->remove(ERemoveFlags::Force, kNotifyDefault);
    // Whichever is called first takes both off, so the other must no longer be reached. The sum is
    // checked so that the test does not depend on the order.
    EXPECT_EQ(first.calls + second.calls, 1);
}

TEST_F(NodeNotify, GuardRecordsRunningNames)
{
    CDataBaseNode* node = make("g");
    // The result says whether the name was already running: false on the first entry, true on a
    // nested one. Callers can use it to stop a handler from entering itself again.
    EXPECT_FALSE(node->enterGuard("setValue"));
    EXPECT_TRUE(node->enterGuard("setValue"));
    // Names are tracked separately, so a running setValue does not block onUpdate.
    EXPECT_FALSE(node->enterGuard("onUpdate"));
    // Entering twice does not count up; one leave is enough to free the name again.
    node->leaveGuard("setValue");
    EXPECT_FALSE(node->enterGuard("setValue"));
}

TEST_F(NodeNotify, DeleteAgainstHideEventCounts)
{
    const struct
    {
        bool module;
        bool force;
        // The tree is list.rec with children a and b, and rec is removed. That gives three
        // onDelete events in each row; the other two columns tell deleting from hiding.
        size_t deletes, childDeleted, hidden;
    } cases[] = {
        {false, false, 3, 1, 0}, // campaign: deleted
        {true, false, 3, 3, 3},  // module: hidden, each hidden child tells its parent
        {true, true, 3, 1, 0},   // module with force: deleted
    };
    for (const auto& c : cases)
    {
        CDataBaseNode* node = c.module ? loadModuleNode("m", "list.rec.a", kValueNumber)->getParent()
                                       : make("list.rec.a", kValueNumber)->getParent();
        // In the module rows the second child needs the module flag as well, so that it is treated
        // as module data like its sibling.
        node->createChildNode("b", kValueString, "", c.module ? kModuleFromDb : 0, kNotifyInternal);
        CDataBaseNode* list = node->getParent();
        CEventRecorder recorder;
        node->remove(c.force ? ERemoveFlags::Force : ERemoveFlags::None, kNotifyDefault);
        EXPECT_EQ(recorder.count("onDelete"), c.deletes) << c.module << c.force;
        // When rec is deleted, only list is told, which makes 1. When it is hidden, list is told
        // of rec, and rec of both a and b, which makes 3.
        EXPECT_EQ(recorder.count("onChildDeleted"), c.childDeleted) << c.module << c.force;
        size_t hidden = list->getRemovedChildren().size();
        // Hidden nodes stay in the parent's removed list: 1 for rec plus 2 for a and b gives 3.
        // The check guards the [0] below, since the list is empty after a real delete.
        if (hidden)
            hidden += list->getRemovedChildren()[0]->getRemovedChildren().size();
        EXPECT_EQ(hidden, c.hidden) << c.module << c.force;
        EXPECT_EQ(list->findChild("rec"), nullptr);
        // The rows use the same paths, so each has to start from an empty database.
        resetAll();
    }
}

TEST_F(NodeNotify, ModuleChangesReachTheCampaignCounterpart)
{
    CDataBaseNode* campaignList = make("list");
    CRecordingObserver observer;
    observer.watch(campaignList);
    // The module's list has the same path as the campaign's, and this is what ties the two
    // together. The observer sits on the campaign node alone.
    CDataBaseNode* moduleList = loadModuleNode("m", "list");
    moduleList->createChildNode("entry", kValueNumber, "", kModuleFromDb, kNotifyDefault);
    // The campaign node reports the new module entry as its own: childUpdated comes with 0, as for
    // a direct child.
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"childAdded entry", "childUpdated 0"}));
}
} // namespace

// Nodes that go without a removal (the module databases when the database is cleared, what a removal
// could not remove) used to go without telling their observers, which kept pointers to freed nodes.
TEST_F(NodeNotify, ObserversHearOfNodesDestroyedWithoutRemoval)
{
    CDataBaseNode* item = loadModuleNode("mod", "lib.item", kValueString, "sword");
    // Held by pointer so that the test can choose when it is destroyed, which has to be after the
    // nodes are gone.
    auto observer = std::make_unique<CRecordingObserver>();
    observer->watch(item);
    observer->watch(item->getParent());
    clearDatabase();
    // One call for each watched node, the item and its parent lib.
    EXPECT_EQ(observer->count("deleted"), 2u);
    observer.reset(); // leaves no node it watched: none is left
}
