// Ownership, holders, the public flag and the access tests, by session mode.
#include "DataBaseTestSupport.h"
#include "database/FormattedTextValue.h"

#include <set>

namespace
{
// Checks who may own, hold, see and write a node, and how those rights spread to children and
// linked nodes. Each test picks a session mode with setMode, because the same call can act on a
// host and do nothing elsewhere. It builds a small tree with make, changes rights on one node, and
// then reads the others back through find. An event recorder, where used, is created after the
// tree so that it sees only the change under test.
class NodeAccess : public CDataBaseTest
{
};

// A value that links to other nodes, as formatted text and images do.
class CLinkValue : public IDataBaseValue
{
public:
    explicit CLinkValue(CDataBaseNode* node) : IDataBaseValue(node) {}
    // The copy belongs to the same node as the original, so it finds the same link in gLinks.
    IDataBaseValue* clone() const override { return new CLinkValue(getNode()); }
    // Takes the type id of formatted text, so that a factory registered for that type can supply
    // this class instead.
    int getTypeId() const override { return kValueFormattedText; }
    const char* getTypeName() const override { return "formattedtext"; }
    // Looking up with [] adds an entry for a node that has none, so a test should enter the link
    // before rights are changed.
    void collectLinkedPaths(std::set<std::string>& paths) const override { paths.insert(gLinks[getNode()]); }
    // Shared by all values, because the factory creates them and a test has no other way to hand
    // them a path. The keys are node pointers, so the map must be emptied before later tests can
    // reuse those addresses.
    static inline std::map<const CDataBaseNode*, std::string> gLinks;
};

TEST_F(NodeAccess, OwnershipByMode)
{
    CDataBaseNode* mine = make("mine");
    CDataBaseNode* theirs = make("theirs");
    CDataBaseNode* host = make("host");
    // Ownership on a client is decided by comparing with the local user, so this name has to match
    // the owner set on "mine".
    gLocalUser.setName("me");
    mine->setOwner(CNetUser::findOrCreate("me"), true, true);
    theirs->setOwner(CNetUser::findOrCreate("you"), true, true);
    const struct
    {
        ENetMode mode;
        // Non-zero gives a client host rights while it lasts: the last row is a client like the
        // fourth, yet all its answers turn true.
        int inModuleEvent;
        // The host column is checked twice, for hasHostRights and for writing to a node that has
        // no owner.
        bool mine, theirs, host;
    } cases[] = {
        {kNetModeNone, 0, true, true, true},         {kNetModeLocal, 0, true, true, true},
        {kNetModeHost, 0, true, true, true},         {kNetModeClient, 0, true, false, false},
        {kNetModeClientJoin, 0, true, false, false}, {kNetModeClient, 1, true, true, true},
    };
    for (const auto& c : cases)
    {
        setMode(c.mode);
        gInModuleEvent = c.inModuleEvent;
        EXPECT_EQ(hasHostRights(), c.host) << c.mode;
        EXPECT_EQ(mine->isOwner(), c.mine) << c.mode;
        EXPECT_EQ(theirs->isOwner(), c.theirs) << c.mode;
        EXPECT_EQ(host->isWritable(), c.host) << c.mode;
    }
    // A global, so it is put back before the rest of the test and later tests run.
    gInModuleEvent = 0;
    // The last row left the session in client mode, where "me" owns this node. Being static rules
    // out writing even for the owner.
    mine->setStatic(true);
    EXPECT_FALSE(mine->isWritable());
}

TEST_F(NodeAccess, NewChildrenInheritOwnerHoldersAndPublic)
{
    setMode(kNetModeHost);
    CDataBaseNode* shared = make("shared");
    // MakeOwner makes ann a holder and the owner in one call, so after ben is added there are two
    // holders and one owner.
    shared->addHolder("ann", EAccessFlags::MakeOwner | EAccessFlags::NoSend | EAccessFlags::Silent);
    shared->addHolder("ben", EAccessFlags::NoSend | EAccessFlags::Silent);
    // The rights are copied at creation: the child gets ann as owner and both holders without any
    // call of its own.
    CDataBaseNode* child = shared->createChild("c", kValueNone, kNotifyDefault);
    EXPECT_EQ(child->getOwner(), CNetUser::find("ann"));
    EXPECT_EQ(child->getHolders().size(), 2u);
    CDataBaseNode* open = make("open");
    open->setPublic(true, EAccessFlags::NoSend | EAccessFlags::Silent);
    CDataBaseNode* openChild = open->createChild("c", kValueNone, kNotifyDefault);
    EXPECT_TRUE(openChild->isPublic());
    // A public node needs no list of holders, so the child takes over the flag alone.
    EXPECT_TRUE(openChild->getHolders().empty());
}

TEST_F(NodeAccess, AddHolderReachesEveryDescendantOnce)
{
    setMode(kNetModeHost);
    // make also creates the nodes on the way, so these two calls give the four nodes checked
    // below.
    make("pc.stats.str", kValueNumber);
    make("pc.notes", kValueString);
    CEventRecorder recorder;
    find("pc")->addHolder("ann", EAccessFlags::NoSend);
    for (const char* path : {"pc", "pc.stats", "pc.stats.str", "pc.notes"})
        EXPECT_TRUE(find(path)->isHolder(CNetUser::find("ann"))) << path;
    EXPECT_EQ(recorder.count("onObserverUpdate"), 1u); // children are told silently
    // Adding the same user again must not create a second entry.
    find("pc")->addHolder("ann", EAccessFlags::NoSend);
    EXPECT_EQ(find("pc")->getHolders().size(), 1u);
}

TEST_F(NodeAccess, HolderOnAPublicNodeChangesNothingUnlessOwner)
{
    setMode(kNetModeHost);
    CDataBaseNode* node = make("pub");
    node->setPublic(true, EAccessFlags::NoSend | EAccessFlags::Silent);
    node->addHolder("ann", EAccessFlags::None);
    // Everyone already sees a public node, so a plain add leaves the list empty. Only MakeOwner
    // has an effect here, as it sets the owner.
    EXPECT_TRUE(node->getHolders().empty());
    node->addHolder("ann", EAccessFlags::MakeOwner);
    EXPECT_EQ(node->getOwner(), CNetUser::find("ann"));
    // Removing the holder also takes away ownership, even on a node that is public.
    node->removeHolder("ann", false);
    EXPECT_EQ(node->getOwner(), nullptr);
}

TEST_F(NodeAccess, RemoveHolderDropsOwnershipAndReachesChildren)
{
    setMode(kNetModeHost);
    make("r.c");
    CDataBaseNode* node = find("r");
    node->addHolder("ann", EAccessFlags::MakeOwner | EAccessFlags::NoSend | EAccessFlags::Silent);
    node->addHolder("ben", EAccessFlags::NoSend | EAccessFlags::Silent);
    node->removeHolder("ann", false);
    EXPECT_EQ(node->getOwner(), nullptr);
    EXPECT_EQ(find("r.c")->getOwner(), nullptr);
    // Only ann is taken from the child; ben has to stay, which a plain clearing of the list would
    // get wrong.
    EXPECT_EQ(find("r.c")->getHolders(), (std::vector<CNetUser*>{CNetUser::find("ben")}));
    node->removeAllHolders(false);
    EXPECT_TRUE(node->getHolders().empty());
    EXPECT_TRUE(find("r.c")->getHolders().empty());

    setMode(kNetModeClient); // holders are the host's business
    node->removeHolder("ben", false);
    node->removeAllHolders(false);
}

TEST_F(NodeAccess, PublicFlagByMode)
{
    CDataBaseNode* node = make("p.c");
    // make returned the leaf p.c. The test works on its parent, so that it can see the flag reach
    // the child.
    node = find("p");
    setMode(kNetModeLocal);
    // In a local session the call is ignored and the flag stays false.
    node->setPublic(true, EAccessFlags::None);
    EXPECT_FALSE(node->isPublic());

    setMode(kNetModeHost);
    node->addHolder("ann", EAccessFlags::NoSend | EAccessFlags::Silent);
    node->setOwner(CNetUser::findOrCreate("ann"), true, true);
    node->setPublic(true, EAccessFlags::None);
    EXPECT_TRUE(node->isPublic());
    EXPECT_TRUE(find("p.c")->isPublic());
    // Going public empties the holder list but keeps the owner, which is why ann can be put back
    // as holder when the flag is cleared below.
    EXPECT_TRUE(node->getHolders().empty());
    node->setPublic(false, EAccessFlags::None);
    EXPECT_FALSE(find("p.c")->isPublic());
    EXPECT_TRUE(node->isHolder(CNetUser::find("ann"))); // the owner keeps the node

    setMode(kNetModeClient);
    // The node belongs to ann, so as zed this client may not change the flag itself.
    gLocalUser.setName("zed");
    node->setPublic(true, EAccessFlags::None); // not the owner
    EXPECT_FALSE(node->isPublic());
    node->setPublic(true, EAccessFlags::NoSend); // a change received from the host
    EXPECT_TRUE(node->isPublic());
}

TEST_F(NodeAccess, LinkedNodesShareHoldersWithoutLooping)
{
    setMode(kNetModeHost);
    // From here on, make with this type builds a CLinkValue, which reports the paths entered in
    // gLinks.
    setValueFactory(kValueFormattedText,
                    [](CDataBaseNode* node) -> IDataBaseValue* { return new CLinkValue(node); });
    CDataBaseNode* one = make("one", kValueFormattedText);
    CDataBaseNode* two = make("two", kValueFormattedText);
    // The links form a circle, one to two and back to one. Spreading a right has to stop at a node
    // it has already reached, or the calls below would not end.
    CLinkValue::gLinks[one] = "two";
    CLinkValue::gLinks[two] = "one";
    one->addHolder("ann", EAccessFlags::None);
    EXPECT_TRUE(two->isHolder(CNetUser::find("ann")));
    one->setPublic(true, EAccessFlags::None);
    EXPECT_TRUE(two->isPublic());
    one->setPublic(false, EAccessFlags::None);
    EXPECT_FALSE(two->isPublic());
    // The factory is global, so the real formatted text value is registered again for the tests
    // that follow.
    registerFormattedTextValue();
    CLinkValue::gLinks.clear();
}

TEST_F(NodeAccess, OwnerChangeReachesTheSubtreeAndFiresOnce)
{
    make("o.a.b");
    CEventRecorder recorder;
    CNetUser* ann = CNetUser::findOrCreate("ann");
    // Returns 1 when the owner changed and 0 when it was already the same, as the second call
    // shows.
    EXPECT_EQ(find("o")->setOwner(ann, false, false), 1);
    EXPECT_EQ(find("o")->setOwner(ann, false, false), 0);
    EXPECT_EQ(find("o.a.b")->getOwner(), ann);
    // One event in all: the repeated call adds none, and o.a and o.a.b change owner without events
    // of their own.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"onObserverUpdate o"}));
}
} // namespace
