// The image control's radial menu: what each role gets in each state, the link menu, and the commands
// that only the host carries out.
#include "images/ImageMenu.h"

#include "render/Bitmap.h"
#include "windows/RadialMenu.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
using M = EImageCursorMode;

// Each entry as "4/6=21" (sub-menu 4, slot 6, id 21) or "4/1[]" for a sub-menu.
std::set<std::string> summary(const std::vector<SImageMenuEntry>& entries)
{
    // A set ignores order and repeats, so the tests fix which entries exist and where they sit,
    // not their sequence; two identical entries would count as one.
    std::set<std::string> out;
    for (const SImageMenuEntry& entry : entries)
    {
        std::string key;
        for (int slot : entry.path)
            key += std::to_string(slot) + "/";
        key += std::to_string(entry.slot);
        // A sub-menu's key carries no id, so an item that turns into a sub-menu changes from
        // "3/2=13" to "3/2[]" and fails the comparison.
        key += entry.submenu ? "[]" : "=" + std::to_string(entry.id);
        out.insert(key);
    }
    return out;
}

TEST(ImageMenuTest, ItemsPerRoleAndState)
{
    struct SCase
    {
        const char* what;
        SImageMenuState state;
        std::set<std::string> want;
    };
    SImageMenuState client;
    SImageMenuState clientDrawing = client;
    clientDrawing.mode = M::kDraw;
    // The lock takes the whole slot 4 sub-menu from a client, not just its drawing item, while the
    // pointer flags add 7/1 and 7/2.
    SImageMenuState clientLocked = client;
    clientLocked.drawingLocked = true;
    clientLocked.hasPointers = true;
    clientLocked.pointerHovered = true;

    SImageMenuState host;
    host.host = true;
    host.hasBasePicture = true;
    host.pictureExceedsView = true;
    host.mode = M::kErase;
    // Copied from the erasing host, so it still has a base picture larger than the view and keeps
    // 3/0=19. Slot 3/2 turns from the plain item 13 into a sub-menu that holds 14, and 4/6 is gone
    // in this mode.
    SImageMenuState hostMasked = host;
    hostMasked.mode = M::kUnmask;
    hostMasked.hasMask = true;
    hostMasked.hasGrid = true;
    hostMasked.gridType = 2;
    hostMasked.snapMode = 3;
    hostMasked.linksShown = false;
    hostMasked.clientViewOn = true;
    hostMasked.windowShareInSlot6 = true;
    hostMasked.drawingLocked = true;
    hostMasked.hasDrawingLayer = true;
    // Starts from the defaults and so has no base picture: 3/0 and 3/2 are missing, and the
    // sub-menu 4/1 with ids 40 to 43 appears instead.
    SImageMenuState hostBlank;
    hostBlank.host = true;
    hostBlank.gridToolType = 1;

    const std::set<std::string> pointers = {"7[]", "7/0=1001", "7/5=1004", "7/6=1003", "7/7=1002"};
    // The masking case spells out its own list because its slot 3/5 holds 51 where this set has
    // 52; joining this set would demand both.
    const std::set<std::string> hostCommon = {"6[]",    "6/0=10", "6/5=23", "6/4=22", "3[]",    "3/5=52",
                                              "3/3=53", "3/6=18", "4/2=20", "5[]",    "5/6=60", "5/4=70"};
    // The first set is taken by value and returned, so calls can nest without changing the shared
    // sets above.
    auto join = [](std::set<std::string> a, const std::set<std::string>& b)
    {
        a.insert(b.begin(), b.end());
        return a;
    };
    const SCase cases[] = {
        {"client", client, join({"4[]", "4/4=11"}, pointers)},
        {"client drawing", clientDrawing, join({"4[]", "4/4=11", "4/6=21"}, pointers)},
        {"client, drawing locked", clientLocked, join({"7/1=1010", "7/2=1011"}, pointers)},
        {"host erasing", host,
         join(join({"4[]", "4/4=11", "4/6=21", "3/0=19", "3/2=13", "3/4=15"}, hostCommon), pointers)},
        {"host masking a gridded map", hostMasked,
         join({"4[]",    "4/4=11", "6[]",    "6/6=2",  "6/0=10",   "6/5=23", "6/4=22",
               "3[]",    "3/0=19", "3/1=17", "3/2[]",  "3/2/3=14", "3/4=15", "3/5=51",
               "3/3=53", "3/6=18", "4/2=20", "4/5=12", "5[]",      "5/6=60", "5/4=70"},
              pointers)},
        {"host, blank drawing", hostBlank,
         join(join({"4[]", "4/4=11", "3/4=15", "4/1[]", "4/1/0=40", "4/1/2=41", "4/1/4=42", "4/1/6=43"},
                   hostCommon),
              pointers)},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(summary(CImageMenu::mainEntries(c.state)), c.want) << c.what;

    // Labels of the states that decide between two texts.
    auto labelOf = [](const SImageMenuState& state, const std::string& key)
    {
        for (const SImageMenuEntry& entry : CImageMenu::mainEntries(state))
        {
            std::string at;
            for (int slot : entry.path)
                at += std::to_string(slot) + "/";
            if (at + std::to_string(entry.slot) == key)
                return entry.defaultLabel;
        }
        // An empty text means that no entry sits at that key, so a missing item fails the label
        // checks below as well.
        return std::string();
    };
    // Texts follow the state while ids stay put: 3/4 is 15 in all three host cases, yet reads
    // "Grid Off" with grid type 2, "Set Hex Grid" with grid tool type 1 and "Set Grid" with
    // neither.
    EXPECT_EQ(labelOf(hostMasked, "3/4"), "Grid Off");
    EXPECT_EQ(labelOf(hostBlank, "3/4"), "Set Hex Grid");
    EXPECT_EQ(labelOf(host, "3/4"), "Set Grid");
    EXPECT_EQ(labelOf(hostMasked, "6/5"), "Update Client View");
    EXPECT_EQ(labelOf(host, "6/4"), "Lock Client View");
    EXPECT_EQ(labelOf(hostMasked, "3/1"), "Exit Mask Mode");
    EXPECT_EQ(labelOf(hostMasked, "3/6"), "Enable Links");
    EXPECT_EQ(labelOf(hostMasked, "4/2"), "Unlock Drawing Layer");
    // The item names the mode it leads to, not the current one: it reads "Draw" while the host
    // erases and "Erase" while the client draws.
    EXPECT_EQ(labelOf(host, "4/6"), "Draw");
    EXPECT_EQ(labelOf(clientDrawing, "4/6"), "Erase");
}

TEST(ImageMenuTest, DefinedPointerTypesTakeTheFirstFiveSlots)
{
    SImageMenuState state;
    // Two more types than there are places, so that types 5 and 6 must be left out.
    for (int index = 0; index < 7; ++index)
        state.pointerTypes.push_back({"icon" + std::to_string(index), "Type " + std::to_string(index)});
    std::set<std::string> pointerItems;
    for (const SImageMenuEntry& entry : CImageMenu::mainEntries(state))
    {
        // Only direct children of slot 7 match; the sub-menu entry itself has an empty path and is
        // skipped.
        if (entry.path == std::vector<int>{7})
            pointerItems.insert(std::to_string(entry.slot) + "=" + std::to_string(entry.id) + " " +
                                entry.defaultLabel + " " + entry.icons.front());
    }
    // The first type takes slot 0 and the following ones run backwards from 7, so type i sits in
    // slot 8 - i: type 1 in 7, type 4 in 4. Ids still rise with the type, from 1001 to 1005.
    EXPECT_EQ(pointerItems,
              (std::set<std::string>{"0=1001 Type 0 icon0", "7=1002 Type 1 icon1", "6=1003 Type 2 icon2",
                                     "5=1004 Type 3 icon3", "4=1005 Type 4 icon4"}));
}

TEST(ImageMenuTest, LinkMenuAndHostOnlyCommands)
{
    EXPECT_EQ(summary(CImageMenu::linkEntries(true)),
              (std::set<std::string>{"0[]", "0/6=30", "5=33", "4=34"}));
    EXPECT_EQ(summary(CImageMenu::linkEntries(false)),
              (std::set<std::string>{"0[]", "0/6=30", "5=31", "4=32"}));
    // Only the top-level items in slots 4 and 5 carry control data. Item 0/6 has a high slot too,
    // but its path is not empty, so it must not.
    for (const SImageMenuEntry& entry : CImageMenu::linkEntries(false))
        EXPECT_EQ(entry.controlData, entry.slot >= 4 && entry.path.empty()) << entry.slot;

    const std::set<int> hostOnly = {10, 12, 13, 14, 15, 20, 22, 23, 30, 31,
                                    32, 33, 34, 40, 41, 42, 43, 51, 52, 53};
    // The range runs past 1011 so that the pointer commands, from 1001 up, are checked as open to
    // clients too.
    for (int id = 0; id < 1100; ++id)
        EXPECT_EQ(CImageMenu::isHostOnly(id), hostOnly.count(id) == 1) << id;
}

TEST(ImageMenuTest, ApplyPlacesSubmenusAndKeepsTheWindowsItems)
{
    // Any icon name gets the same bitmap, so no icon files are needed. It is static because the
    // menu receives its address after the lambda has returned.
    setRadialIconLookup(
        [](const std::string&) -> CBitmap*
        {
            static CBitmap icon;
            return &icon;
        });
    CRadialMenu menu;
    // Slot 6 holds the window's share command, which the state below announces, and slot 3 an item
    // that the image's entries know nothing about.
    menu.setItem(6, "share", 2, "Share", 0, false);
    menu.setItem(3, "other", 99, "Window's own", 0, false);
    SImageMenuState state;
    state.host = true;
    state.windowShareInSlot6 = true;
    CImageMenu::apply(menu, CImageMenu::mainEntries(state), 1234);
    // Slot values are read in blocks of eight: the item's id at the slot itself, its control data
    // from 8 and the address of its sub-menu from 24.
    auto* sharing = reinterpret_cast<CRadialMenu*>(menu.getSlotValue(24 + 6));
    ASSERT_NE(sharing, nullptr);
    // Command 2 has moved from the window's slot 6 into slot 6 of the new sub-menu, and carries
    // the 1234 given to apply as its control data.
    EXPECT_EQ(sharing->getSlotValue(6), 2);
    EXPECT_EQ(sharing->getSlotValue(8 + 6), 1234);
    EXPECT_EQ(sharing->getLabel(0), "Preload Image");
    // The window's item in slot 3 stays: the Layers sub-menu and its items are not placed.
    EXPECT_EQ(menu.getSlotValue(3), 99);
    EXPECT_EQ(menu.getSlotValue(24 + 3), 0);
    auto* pointers = reinterpret_cast<CRadialMenu*>(menu.getSlotValue(24 + 7));
    ASSERT_NE(pointers, nullptr);
    EXPECT_EQ(pointers->getSlotValue(0), 1001);
    EXPECT_EQ(pointers->getLabel(0), "Draw Arrow");
    // The lookup is shared by the whole program, so it is cleared to keep the stub out of later
    // tests.
    setRadialIconLookup(nullptr);
}
} // namespace
