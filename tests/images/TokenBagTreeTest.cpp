// The token bag's contents: bags made per display folder and kind, removals that prune emptied bags and
// the slots that held them, the arranged layout, the filter over full paths, and the slot settings file.
#include "images/TokenBagTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Drives CTokenBagTree through its public calls and compares the resulting entries, positions,
// slots and text. Pictures go in by folder and kind, which builds the bags; the tests then fetch
// bags with findBagByPath and hold the raw pointers to check current bag, slots and layout.
// GoogleTest builds a new fixture for each test, so m_tree starts empty each time. Order matters
// in two places: the area is set before pictures are added where positions are checked, and slot
// text is read only after the bags it names exist, because its lines are resolved against the
// tree.
class TokenBagTreeTest : public ::testing::Test
{
protected:
    // Prototypes are only compared by address here.
    const CTokenPrototype* prototype(int index) const
    {
        // The cast pointer must not be dereferenced, since an int lies behind it. Equal indexes
        // give the same identity and different ones differ.
        return reinterpret_cast<const CTokenPrototype*>(&m_standIns[index]);
    }
    std::vector<std::string> names(const STokenBagEntry& bag) const
    {
        std::vector<std::string> out;
        for (const auto& child : bag.children)
            out.push_back(child->name);
        return out;
    }

    CTokenBagTree m_tree;
    // Eight ints give eight distinct addresses, so prototype() takes 0 to 7; a test needing more
    // must enlarge this array.
    int m_standIns[8] = {};
};

TEST_F(TokenBagTreeTest, FoldersMakeNestedBagsPerKindAndRemovalsPruneEmptiedOnes)
{
    m_tree.setArea(200, 200);
    // A backslash here and a trailing slash in the next call must lead to the same bag, which the
    // two names listed under "orcs" confirm.
    ASSERT_TRUE(m_tree.addPicture(prototype(0), "monsters\\orcs", "orc.png", kTokenBagShared));
    ASSERT_TRUE(m_tree.addPicture(prototype(1), "monsters/orcs/", "chief.png", kTokenBagShared));
    // Kind 3 gets a "monsters" bag apart from the shared one, and the lookups below reach it with
    // kTokenBagOther.
    ASSERT_TRUE(m_tree.addPicture(prototype(2), "monsters", "rat.png", 3));
    ASSERT_TRUE(m_tree.addPicture(prototype(3), "", "hero.png", kTokenBagOther));
    // The prototype is already in that folder, so the second add returns null and "orcs" still
    // lists two pictures.
    EXPECT_EQ(m_tree.addPicture(prototype(0), "monsters/orcs", "orc.png", kTokenBagShared), nullptr);

    // A shared "monsters" and another one for the campaign's picture, then the picture at the top.
    EXPECT_EQ(names(m_tree.root()), (std::vector<std::string>{"monsters", "monsters", "hero.png"}));
    STokenBagEntry* orcs = m_tree.findBagByPath("monsters/orcs/", kTokenBagShared);
    ASSERT_TRUE(orcs);
    EXPECT_EQ(CTokenBagTree::bagPath(orcs), "monsters/orcs/");
    EXPECT_EQ(names(*orcs), (std::vector<std::string>{"orc.png", "chief.png"}));
    EXPECT_EQ(m_tree.findBagByPath("monsters/orcs/", kTokenBagOther), nullptr);
    for (const auto& child : m_tree.root().children)
    {
        EXPECT_GE(child->x, 0);
        // The limit is the area width of 200 less one cell of 50, so a newly added entry lies
        // wholly inside.
        EXPECT_LT(child->x, 150);
    }

    m_tree.setCurrent(orcs);
    m_tree.setSlot(0, orcs);
    m_tree.setSlot(1, m_tree.findBagByPath("monsters/", kTokenBagShared));
    m_tree.setSlot(2, m_tree.findBagByPath("monsters/", kTokenBagOther));
    m_tree.removePrototype(prototype(0));
    // "orcs" still holds chief.png, so neither the bag nor the current position changes yet.
    EXPECT_EQ(m_tree.current(), orcs);
    std::vector<const STokenBagEntry*> removed = m_tree.removePrototype(prototype(1));
    // The picture, then "orcs" and the shared "monsters" that held only it.
    EXPECT_EQ(removed.size(), 3u);
    // The open bag was pruned, so the tree falls back to the root instead of keeping a pointer to
    // a removed entry.
    EXPECT_EQ(m_tree.current(), &m_tree.root());
    EXPECT_EQ(m_tree.slot(0), nullptr);
    EXPECT_EQ(m_tree.slot(1), nullptr);
    EXPECT_NE(m_tree.slot(2), nullptr);
    // Slots of pruned bags keep their numbers with a null bag, so callers walking slots() must
    // expect null values.
    EXPECT_EQ(m_tree.slots().size(), 3u);
    EXPECT_EQ(names(m_tree.root()), (std::vector<std::string>{"monsters", "hero.png"}));
}

TEST_F(TokenBagTreeTest, ArrangingPutsBagsFirstThenPicturesByNameInRows)
{
    const struct
    {
        int areaWidth;
        float zoom;
        std::vector<std::pair<int, int>> places; // zoo, A.png, b.png
        // In these cases the height is one cell more than the rows need: width 120 holds two cells
        // of 50, so three entries take two rows, and 2 * 50 + 50 = 150. Zoom 2 doubles the cell to
        // 100, so one row gives 200.
        int contentHeight;
    } cases[] = {
        {120, 1.0f, {{0, 0}, {50, 0}, {0, 50}}, 150},
        {400, 1.0f, {{0, 0}, {50, 0}, {100, 0}}, 100},
        {99, 1.0f, {{0, 0}, {0, 50}, {0, 100}}, 200},
        {400, 2.0f, {{0, 0}, {100, 0}, {200, 0}}, 200},
    };
    for (const auto& c : cases)
    {
        CTokenBagTree tree;
        tree.setArea(c.areaWidth, 300);
        tree.setZoom(c.zoom);
        // Pictures are added in the reverse of the expected order and the bag comes last, so
        // insertion order cannot produce the expected places.
        STokenBagEntry* b = tree.addPicture(prototype(0), "", "b.png", kTokenBagOther);
        STokenBagEntry* a = tree.addPicture(prototype(1), "", "A.png", kTokenBagOther);
        tree.addPicture(prototype(2), "zoo", "lion.png", kTokenBagOther);
        STokenBagEntry* zoo = tree.findBagByPath("zoo/", kTokenBagOther);
        ASSERT_TRUE(a && b && zoo);
        EXPECT_EQ(tree.arrange(false), c.contentHeight) << c.areaWidth;
        const STokenBagEntry* entries[] = {zoo, a, b};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(std::make_pair(entries[i]->x, entries[i]->y), c.places[size_t(i)])
                << c.areaWidth << " " << i;
        // The drawing order stays as it was.
        EXPECT_EQ(tree.root().children[0].get(), b);
    }
    CTokenBagTree empty;
    // With no entries the result is 0, without the extra cell seen above.
    EXPECT_EQ(empty.arrange(false), 0);
}

TEST_F(TokenBagTreeTest, ShufflingPlacesInsideTheAreaAndKeepsSlotsOnTheirBags)
{
    uint32_t next = 7;
    // A fixed sequence (20, 33, 46 and so on) makes the shuffle repeatable. The lambda refers to a
    // local, so nothing may draw from it after this test body ends.
    m_tree.setRandomSource([&next] { return next += 13; });
    m_tree.setArea(170, 90);
    for (int i = 0; i < 5; ++i)
        m_tree.addPicture(prototype(i), i % 2 ? "odd" : "", "p" + std::to_string(i), kTokenBagOther);
    STokenBagEntry* odd = m_tree.findBagByPath("odd/", kTokenBagOther);
    m_tree.setSlot(0, odd);
    // Shuffling returns the area's own height, as entries are scattered within it and not laid in
    // rows.
    EXPECT_EQ(m_tree.arrange(true), 90);
    for (const auto& child : m_tree.root().children)
    {
        // One cell of 50 is taken off each side: 170 - 50 = 120 and 90 - 50 = 40.
        EXPECT_TRUE(child->x >= 0 && child->x < 120 && child->y >= 0 && child->y < 40) << child->name;
    }
    // Indexes 0, 2 and 4 lie at the top and 1 and 3 share "odd", which makes three pictures and
    // one bag.
    EXPECT_EQ(m_tree.root().children.size(), 4u);
    EXPECT_EQ(m_tree.slot(0), odd);
}

TEST_F(TokenBagTreeTest, FilterListsMatchingPicturesFromEveryDepthButNoBags)
{
    m_tree.setArea(400, 400);
    m_tree.addPicture(prototype(0), "monsters", "Orc.png", kTokenBagShared);
    m_tree.addPicture(prototype(1), "monsters/deep", "orcish-shaman.png", kTokenBagShared);
    m_tree.addPicture(prototype(2), "monsters", "rat.png", kTokenBagShared);
    m_tree.addPicture(prototype(3), "orcs", "grunt.png", kTokenBagOther);
    m_tree.addPicture(prototype(4), "", "ORC.PNG", kTokenBagOther);
    // grunt.png matches "orc" through its folder "orcs". The case starting with a slash shows that
    // the searched path begins with one, and it leaves out the top-level ORC.PNG. Results come
    // depth first in the order of adding, so "deep" is listed before rat.png.
    const struct
    {
        const char* text;
        bool caseSensitive;
        std::vector<std::string> listed;
    } cases[] = {
        {"orc", false, {"Orc.png", "orcish-shaman.png", "grunt.png", "ORC.PNG"}},
        {"orc", true, {"orcish-shaman.png", "grunt.png"}},
        {"/MONSTERS/ORC.PNG", false, {"Orc.png"}},
        {"monsters", false, {"Orc.png", "orcish-shaman.png", "rat.png"}},
        {"dragon", false, {}},
    };
    for (const auto& c : cases)
    {
        m_tree.applyFilter(c.text, c.caseSensitive);
        EXPECT_TRUE(m_tree.isFiltering());
        std::vector<std::string> listed;
        for (const STokenBagResult& result : m_tree.results())
        {
            EXPECT_FALSE(result.entry->isBag()) << c.text;
            listed.push_back(result.entry->name);
        }
        EXPECT_EQ(listed, c.listed) << c.text;
    }
    m_tree.applyFilter("orc", false);
    ASSERT_EQ(m_tree.results().size(), 4u);
    // Arranged by upper-cased name: grunt.png, then Orc.png.
    EXPECT_EQ(m_tree.results()[0].x, 50);
    m_tree.removePrototype(prototype(4));
    // Removing a prototype drops its result at once, without applying the filter again.
    EXPECT_EQ(m_tree.results().size(), 3u);
    m_tree.applyFilter("", false);
    EXPECT_FALSE(m_tree.isFiltering());
    EXPECT_TRUE(m_tree.results().empty());
}

TEST_F(TokenBagTreeTest, SlotFileKeepsBagsByPathAndKindAndSkipsWhatDoesNotParse)
{
    m_tree.addPicture(prototype(0), "monsters", "orc.png", kTokenBagShared);
    m_tree.addPicture(prototype(1), "monsters/deep", "eel.png", kTokenBagOther);
    STokenBagEntry* shared = m_tree.findBagByPath("monsters/", kTokenBagShared);
    STokenBagEntry* deep = m_tree.findBagByPath("monsters/deep/", kTokenBagOther);
    ASSERT_TRUE(shared && deep);

    // Only slots 0, 3 and 2 survive: a carriage return and an unended last line are accepted. Slot
    // 4 names a path that exists only for the other kind, 99999999999 does not fit an int, and
    // slot 6 asks for a bag called "monsters/:extra".
    m_tree.readSlotFile("slot:x:shared:monsters/\n"
                        "slot:0:shared:monsters/\r\n"
                        "slot:3:host:monsters/deep/\n"
                        "slot:4:shared:monsters/deep/\n"
                        "slot:5:host:nothing/\n"
                        "slot:-1:shared:monsters/\n"
                        "slot:99999999999:shared:monsters/\n"
                        "slot:6:shared:monsters/:extra\n"
                        "bag:7:shared:monsters/\n"
                        "slot:8:shared:\n"
                        "slot:2:host:monsters/deep/");
    EXPECT_EQ(m_tree.slots(), (std::map<int, STokenBagEntry*>{{0, shared}, {2, deep}, {3, deep}}));
    // Lines come out in ascending slot number because slots() is a std::map, although slot 2 was
    // read last.
    const std::string written = m_tree.slotFileText();
    EXPECT_EQ(written, "slot:0:shared:monsters/\nslot:2:host:monsters/deep/\nslot:3:host:monsters/deep/\n");

    CTokenBagTree other;
    other.addPicture(prototype(0), "monsters", "orc.png", kTokenBagShared);
    other.readSlotFile(written);
    // This tree has no "monsters/deep/", so those two lines create no slot entry at all, unlike a
    // pruned bag, which leaves a null one.
    EXPECT_EQ(other.slots().size(), 1u);
    EXPECT_EQ(other.slot(0), other.findBagByPath("monsters/", kTokenBagShared));

    // A folder named with colons keeps its slot across a start: the path is the rest of the line.
    CTokenBagTree colons;
    colons.addPicture(prototype(2), "Act 1: Ruins/room:2", "rat.png", kTokenBagShared);
    STokenBagEntry* room = colons.findBagByPath("Act 1: Ruins/room:2/", kTokenBagShared);
    ASSERT_TRUE(room);
    colons.setSlot(1, room);
    const std::string colonText = colons.slotFileText();
    EXPECT_EQ(colonText, "slot:1:shared:Act 1: Ruins/room:2/\n");
    CTokenBagTree again;
    again.addPicture(prototype(2), "Act 1: Ruins/room:2", "rat.png", kTokenBagShared);
    again.readSlotFile(colonText);
    EXPECT_EQ(again.slot(1), again.findBagByPath("Act 1: Ruins/room:2/", kTokenBagShared));
}

TEST(TokenBagSlotFile, UserNamesCannotLeaveTheSettingsFolder)
{
    // Separators and colons are percent-encoded, but of the dots only a leading one: "../../x"
    // becomes "%2E.%2F..%2Fx". An empty user turns into a single underscore after the prefix.
    const struct
    {
        const char* user;
        const char* file;
    } cases[] = {
        {"Mara", "usersettings/tokens_Mara"},
        {"../../x", "usersettings/tokens_%2E.%2F..%2Fx"},
        {"a\\b:c", "usersettings/tokens_a%5Cb%3Ac"},
        {"", "usersettings/tokens__"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokenBagSlotFileName(c.user), c.file) << c.user;
}
} // namespace
