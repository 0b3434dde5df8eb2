// The token bag control in a window: its definition, opening bags and going up, the filter field, zoom from
// scripts, dragging pictures out and bags into the bar, files dropped on the host, what it draws, and how it
// follows the registry's pictures.
#include "controls/ControlsTestSupport.h"
#include "support/DragDataMakerForTest.h"

#include "app/WindowProc.h"
#include "base/Session.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "images/TokenBagControl.h"
#include "images/TokenBagFiles.h"
#include "images/TokenLayer.h"
#include "io/DataFile.h"
#include "platform/Messages.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"
#include "support/RenderFixtures.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/RadialMenu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
uint32_t opaque(int, int)
{
    return 0xFF808080u;
}

// Drag data that keeps what the bag puts into it.
class CBagDragData : public IDragDropData
{
public:
    static std::unique_ptr<IDragDropData> make() { return std::make_unique<CBagDragData>(); }
    std::string getType() const override { return m_type; }
    void setType(const std::string& type) override { m_type = type; }
    std::shared_ptr<CTokenPrototype> getTokenPrototype() const override { return m_prototype; }
    void setTokenPrototype(std::shared_ptr<CTokenPrototype> prototype) override { m_prototype = prototype; }
    void setIcon(CBitmap* icon) override { m_icon = icon; }
    const CBitmap* getIconBitmap() const override { return m_icon; }
    std::string getString() const override { return m_text; }
    void setString(const std::string& text) override { m_text = text; }
    bool isHotKeyDisabled() const override { return m_hotKeyDisabled; }
    void setHotKeyDisabled(bool disabled) override { m_hotKeyDisabled = disabled; }
    int pushScriptObject(lua_State*) override { return 0; }

    bool m_hotKeyDisabled = false;
    std::string m_type = "none";
    std::string m_text;
    std::shared_ptr<CTokenPrototype> m_prototype;
    CBitmap* m_icon = nullptr;
};

class TokenBagControlTest : public CControlsFixture
{
protected:
    void SetUp() override
    {
        CControlsFixture::SetUp();
        setRole(kNetModeHost);
        setControlCreator("tokenbag", &CTokenBagControl::create);
        useDragDataMakerForTest(&CBagDragData::make);
        for (const char* name : {"bagicon", "topicon", "upicon", "sharedicon"})
            addOpaqueIcon(name, 16, 16);
        gCampaignRoot->findOrCreateNode("sheet.one.search", false, kValueString, nullptr, kNotifyDefault);
    }
    void TearDown() override
    {
        mouseCursor().clearDragData();
        gWindowStack.closeAllWindows();
        gAssetManager.clearTokenPrototypes();
        restoreDragDataMaker();
        setRole(kNetModeNone);
        CControlsFixture::TearDown();
    }

    static void setRole(ENetMode mode)
    {
        CNetManager::setHasSession(false);
        gSession.setNetMode(mode);
        CNetManager::setHasSession(mode != kNetModeNone);
    }

    void addOpaqueIcon(const std::string& name, int width, int height)
    {
        auto icon = std::make_shared<CBitmap>();
        const std::string png = makePng(width, height, opaque);
        ASSERT_TRUE(icon->loadFromMemory(png.data(), png.size(), false, name));
        gResourceTable.registerIcon(name, icon);
    }

    static std::shared_ptr<CTokenPrototype> picture(const std::string& path, int width = 40, int height = 40)
    {
        CDataFile file;
        file.setContents(makePng(width, height, opaque));
        return CTokenPrototype::findOrCreate(path, &file);
    }

    // A bag 200 wide: a bar of four 50 x 50 slots over a token area 200 x 100 with cells of 50.
    CTokenBagControl* openBag(const std::string& extra = "")
    {
        m_window = openSheet("<tokenbag name='bag'><bounds>0,0,200,150</bounds>"
                             "<tokenarea><rect>0,50,200,100</rect></tokenarea>"
                             "<bag><icon>bagicon</icon><top>topicon</top><up>upicon</up>"
                             "<shared>sharedicon</shared></bag>"
                             "<bagbar><rect>0,0,200,50</rect><slotsize>50,50</slotsize></bagbar>"
                             "<grid><width>50</width><height>50</height></grid>"
                             "<filter><field>search</field></filter>" +
                             extra + "</tokenbag>");
        return find<CTokenBagControl>(m_window, "bag");
    }

    // Where an entry of the shown bag lies on the desktop: the middle of its cell.
    static UiPoint cellPoint(CTokenBagControl* bag, const STokenBagEntry* entry)
    {
        UiPoint origin;
        bag->getPosition(origin);
        const int cell = bag->tree().cellWidth();
        for (const STokenBagResult& shown : bag->tree().results())
        {
            if (bag->tree().isFiltering() && shown.entry == entry)
                return {origin.x + bag->tokenArea().left + shown.x + cell / 2,
                        origin.y + bag->tokenArea().top + shown.y + cell / 2 - bag->scrollOffset()};
        }
        return {origin.x + bag->tokenArea().left + entry->x + cell / 2,
                origin.y + bag->tokenArea().top + entry->y + cell / 2 - bag->scrollOffset()};
    }
    static UiPoint slotPoint(CTokenBagControl* bag, int slot)
    {
        UiPoint origin;
        bag->getPosition(origin);
        return {origin.x + bag->bagBar().left + slot * bag->slotWidth() + 5,
                origin.y + bag->bagBar().top + 5};
    }
    static STokenBagEntry* child(STokenBagEntry* bag, const std::string& name)
    {
        for (const auto& entry : bag->children)
        {
            if (entry->name == name)
                return entry.get();
        }
        return nullptr;
    }
    static void setSearch(const std::string& text)
    {
        CDataBaseNode* node = gCampaignRoot->findNodeByPath("sheet.one.search", false);
        auto* value = static_cast<CStringValue*>(node->getValue());
        if (value->setValue(text, true))
            value->notifyChanged(0, kNotifyDefault);
    }
    // A click as the desktop delivers it: the press walks from the target under the point, and the release
    // goes to the target that took the press.
    static void release(CTokenBagControl*, UiPoint point)
    {
        walkMouseButton(qmplat::kWmLButtonDown, qmplat::kMkLButton, point);
        if (IMouseTarget* capture = gCaptureTarget)
            capture->onMouseButton(qmplat::kWmLButtonUp, 0, point);
        gCaptureTarget = nullptr;
    }

    // An extra button (1 or 2) pressed at the point and released at another through the window procedure,
    // with the flags the platform gives its messages.
    static void extraClick(UiPoint point, uint32_t button, UiPoint releasedAt)
    {
        const int64_t at = int64_t(qmplat::makePointParam(point.x, point.y));
        const int64_t up = int64_t(qmplat::makePointParam(releasedAt.x, releasedAt.y));
        const uint32_t held = button == 1 ? qmplat::kMkXButton1 : qmplat::kMkXButton2;
        mainWindowProc(qmplat::kWmMouseMove, 0, at);
        mainWindowProc(qmplat::kWmXButtonDown, held | (button << 16), at);
        mainWindowProc(qmplat::kWmMouseMove, held, up);
        mainWindowProc(qmplat::kWmXButtonUp, button << 16, up);
    }

    CWindowInstance* m_window = nullptr;
};
} // namespace

TEST_F(TokenBagControlTest, DefinitionFloorsSizesLogsMissingIconsAndRefusesASecondBag)
{
    CLogCapture log;
    m_window = openSheet("<tokenbag name='bag'><bounds>0,0,200,150</bounds>"
                         "<bag><icon>bagicon</icon><top>topicon</top><up>nosuchicon</up></bag>"
                         "<bagbar><rect>0,0,200,100</rect><slotsize>20,100</slotsize></bagbar>"
                         "<grid><width>0</width><height>60</height></grid></tokenbag>"
                         "<tokenbag name='second'><bounds>0,0,10,10</bounds></tokenbag>");
    auto* bag = find<CTokenBagControl>(m_window, "bag");
    ASSERT_NE(bag, nullptr);
    EXPECT_EQ(find<CTokenBagControl>(m_window, "second"), nullptr);
    EXPECT_EQ(CTokenBagControl::instance(), bag);
    EXPECT_EQ(bag->slotWidth(), 30);
    EXPECT_EQ(bag->slotHeight(), 100);
    EXPECT_EQ(bag->tree().cellWidth(), 30);
    EXPECT_EQ(bag->tree().cellHeight(), 60);
    // The default token area is the whole control but the last pixel row and column.
    EXPECT_EQ(bag->tokenArea().right, 199);
    EXPECT_EQ(bag->tokenArea().bottom, 149);
    EXPECT_TRUE(log.contains("tokenbag: Could not find bag up icon (nosuchicon)"));
    EXPECT_TRUE(log.contains("tokenbag: Could not find bag shared icon ()"));
    EXPECT_TRUE(log.contains("tokenbag: Attempt to create multiple instances"));
    gWindowStack.closeAllWindows();
    EXPECT_EQ(CTokenBagControl::instance(), nullptr);
}

TEST_F(TokenBagControlTest, BagsOpenOnDoubleClickAndUpLeavesTheFilterBeforeTheBag)
{
    picture("tokens/shared/monsters/orc.png");
    picture("tokens/shared/monsters/goblin.png");
    picture("tokens/shared/hero.png");
    CTokenBagControl* bag = openBag();
    ASSERT_NE(bag, nullptr);
    STokenBagEntry& root = bag->tree().root();
    STokenBagEntry* monsters = child(&root, "monsters");
    STokenBagEntry* hero = child(&root, "hero.png");
    ASSERT_TRUE(monsters && hero);

    // A picture opens nothing; one release on a bag opens nothing; a second within the time opens it.
    release(bag, cellPoint(bag, hero));
    release(bag, cellPoint(bag, hero));
    EXPECT_EQ(bag->tree().current(), &root);
    release(bag, cellPoint(bag, monsters));
    EXPECT_EQ(bag->tree().current(), &root);
    testClock() += 100;
    release(bag, cellPoint(bag, monsters));
    EXPECT_EQ(bag->tree().current(), monsters);

    // The filter lists matching pictures from every depth; "up" first ends it, then leaves the bag.
    setSearch("orc");
    ASSERT_TRUE(bag->tree().isFiltering());
    ASSERT_EQ(bag->tree().results().size(), 1u);
    EXPECT_EQ(bag->tree().results()[0].entry->name, "orc.png");
    release(bag, slotPoint(bag, 1));
    EXPECT_FALSE(bag->tree().isFiltering());
    EXPECT_EQ(static_cast<CStringValue*>(gCampaignRoot->findNodeByPath("sheet.one.search", false)->getValue())
                  ->getValue(),
              "");
    EXPECT_EQ(bag->tree().current(), monsters);
    release(bag, slotPoint(bag, 1));
    EXPECT_EQ(bag->tree().current(), &root);
    // Slot 0 always leads to the top; an empty slot of the bar does nothing.
    bag->openBag(monsters);
    release(bag, slotPoint(bag, 3));
    EXPECT_EQ(bag->tree().current(), monsters);
    release(bag, slotPoint(bag, 0));
    EXPECT_EQ(bag->tree().current(), &root);

    // Either extra button, pressed and released over the token area or the bar, goes up: first out of the
    // filter, then to the parent. Released far from the bag (regression: it went up too), it does nothing.
    resetWindowProcState();
    const UiPoint far{2000, 2000};
    const struct
    {
        const char* name;
        bool filtering;
        uint32_t button;
        UiPoint point;
        bool releasedFar;
        const STokenBagEntry* after;
    } extra[] = {
        {"first button over a picture", false, 1, cellPoint(bag, hero), false, &root},
        {"second button over a picture", false, 2, cellPoint(bag, hero), false, &root},
        {"first button over the up slot", false, 1, slotPoint(bag, 1), false, &root},
        {"second button with a filter", true, 2, cellPoint(bag, hero), false, monsters},
        {"first button released far away", false, 1, cellPoint(bag, hero), true, monsters},
        {"second button released far away", false, 2, slotPoint(bag, 1), true, monsters},
    };
    for (const auto& c : extra)
    {
        bag->openBag(monsters);
        if (c.filtering)
            setSearch("orc");
        extraClick(c.point, c.button, c.releasedFar ? far : c.point);
        EXPECT_EQ(bag->tree().current(), c.after) << c.name;
        EXPECT_FALSE(bag->tree().isFiltering()) << c.name;
        EXPECT_EQ(gCaptureTarget, nullptr) << c.name;
    }
}

// A bar slot's tooltip names it from under the slot, clear of the folder name it explains, and changes as
// the mouse goes from slot to slot.
TEST_F(TokenBagControlTest, BarSlotTooltipsSitUnderTheirSlot)
{
    CTokenBagControl* bag = openBag();
    ASSERT_NE(bag, nullptr);
    const struct
    {
        int slot;
        const char* text;
    } cases[] = {{0, "Top"}, {1, "Up"}, {0, "Top"}};
    for (const auto& c : cases)
    {
        bag->onHoverUpdate(slotPoint(bag, c.slot));
        std::string text;
        int anchor = -1, alignment = -1;
        UiPoint offset;
        ASSERT_TRUE(bag->getTooltip(text, anchor, offset, alignment)) << c.slot;
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(anchor, kTooltipAnchorControl);
        EXPECT_EQ(alignment, kTooltipAlignBelow);
        EXPECT_EQ(offset.x, c.slot * 50 + 25);
        EXPECT_EQ(offset.y, 52) << "just under the bar";
    }
}

TEST_F(TokenBagControlTest, ZoomFromScriptsIsClampedAndReportsChanges)
{
    CTokenBagControl* bag = openBag();
    ASSERT_NE(bag, nullptr);
    EXPECT_EQ(lua(m_window, "a = bag.setZoom(10)\n"
                            "b = bag.setZoom(10)\n"
                            "c = bag.getZoom()\n"
                            "d = bag.setZoom()\n"
                            "e = bag.setZoom('much')\n"
                            "f = bag.getZoom()\n"
                            "assert(a == true and b == false and c == 4 and d == true and e == true)\n"
                            "assert(math.abs(f - 0.6) < 1e-6)"),
              "");
    EXPECT_EQ(bag->tree().cellWidth(), 30);
}

TEST_F(TokenBagControlTest, MenuCommandsZoomWithinTheRangeAndClearTheSlotTheMenuOpenedOn)
{
    picture("tokens/shared/monsters/orc.png");
    CTokenBagControl* bag = openBag();
    ASSERT_NE(bag, nullptr);
    STokenBagEntry* monsters = child(&bag->tree().root(), "monsters");
    ASSERT_NE(monsters, nullptr);
    bag->tree().setSlot(0, monsters);
    auto menuAt = [bag](UiPoint point)
    {
        bag->onHoverUpdate(point);
        std::unique_ptr<CRadialMenu> menu(bag->addRadialMenuItems(nullptr));
    };
    UiPoint origin;
    bag->getPosition(origin);

    // Opened over the token area, "clear slot" has no slot to clear.
    menuAt({origin.x + 100, origin.y + 120});
    bag->onMenuCommand(CTokenBagControl::kMenuClearSlot);
    EXPECT_EQ(bag->tree().slot(0), monsters);
    const std::pair<int, float> zooms[] = {
        {CTokenBagControl::kMenuZoomIn, 1.2f},  {CTokenBagControl::kMenuZoomOut, 1.0f},
        {CTokenBagControl::kMenuZoomOut, 0.8f}, {CTokenBagControl::kMenuZoomOut, 0.6f},
        {CTokenBagControl::kMenuZoomOut, 0.6f}, {CTokenBagControl::kMenuZoomReset, 1.0f},
    };
    for (const auto& [command, zoom] : zooms)
    {
        bag->onMenuCommand(command);
        EXPECT_NEAR(bag->getZoom(), zoom, 1e-4) << command;
    }
    for (int i = 0; i < 20; ++i)
        bag->onMenuCommand(CTokenBagControl::kMenuZoomIn);
    EXPECT_FLOAT_EQ(bag->getZoom(), 4.0f);

    // Opened over a slot that holds a bag, it empties that slot.
    menuAt(slotPoint(bag, 2));
    bag->onMenuCommand(CTokenBagControl::kMenuClearSlot);
    EXPECT_EQ(bag->tree().slot(0), nullptr);
}

TEST_F(TokenBagControlTest, PicturesDragOutWithTheirPrototypeAndBagsDropIntoTheBar)
{
    auto orc = picture("tokens/shared/monsters/orc.png");
    auto hero = picture("tokens/shared/hero.png");
    CTokenBagControl* bag = openBag();
    ASSERT_NE(bag, nullptr);
    STokenBagEntry& root = bag->tree().root();
    STokenBagEntry* heroEntry = child(&root, "hero.png");
    STokenBagEntry* monsters = child(&root, "monsters");
    ASSERT_TRUE(heroEntry && monsters);

    // A picture leaves with its prototype and lands where it is dropped in the area, drawn on top.
    const UiPoint from = cellPoint(bag, heroEntry);
    EXPECT_EQ(bag->onDragStart(kMouseCodeDragStart, qmplat::kMkLButton, from, from), EMouseResult::Handled);
    auto* data = dynamic_cast<CBagDragData*>(mouseCursor().getDragData());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->getType(), "token");
    EXPECT_EQ(data->getTokenPrototype(), hero);
    EXPECT_FALSE(data->isHotKeyDisabled());
    UiPoint origin;
    bag->getPosition(origin);
    const UiPoint to{origin.x + 120, origin.y + 50 + 70};
    bag->onDrag(qmplat::kWmLButtonUp, 0, from, to);
    EXPECT_EQ(heroEntry->x, 120 - 25);
    EXPECT_EQ(heroEntry->y, 70 - 25);
    EXPECT_EQ(root.children.back().get(), heroEntry);
    mouseCursor().clearDragData();

    // A bag goes with the bag icon and no prototype, and into the slot it is dropped on.
    const UiPoint bagFrom = cellPoint(bag, monsters);
    EXPECT_EQ(bag->onDragStart(kMouseCodeDragStart, qmplat::kMkLButton, bagFrom, bagFrom),
              EMouseResult::Handled);
    data = dynamic_cast<CBagDragData*>(mouseCursor().getDragData());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->getTokenPrototype(), nullptr);
    EXPECT_EQ(data->getIconBitmap(), gAssetManager.findIcon("bagicon"));
    EXPECT_TRUE(data->isHotKeyDisabled()) << "a bag never becomes an empty token hot key";
    bag->onDrag(qmplat::kWmLButtonUp, 0, bagFrom, slotPoint(bag, 2));
    EXPECT_EQ(bag->tree().slot(0), monsters);
    mouseCursor().clearDragData();
    release(bag, slotPoint(bag, 2));
    EXPECT_EQ(bag->tree().current(), monsters);
    // Nothing under the press: no drag.
    const UiPoint empty{origin.x + 199, origin.y + 149};
    EXPECT_EQ(bag->onDragStart(kMouseCodeDragStart, qmplat::kMkLButton, empty, empty),
              EMouseResult::NotHandled);
    EXPECT_EQ(mouseCursor().getDragData(), nullptr);
}

// Regression: a middle drag of a picture out of the bag (placing it on a map) left its cell empty, and the
// picture could not be dragged again, until the next left press in the bag. Whichever way a drag ends, the
// entry is back and drags again.
TEST_F(TokenBagControlTest, EveryWayADragEndsGivesTheEntryBack)
{
    auto hero = picture("tokens/shared/hero.png");
    CTokenBagControl* bag = openBag();
    ASSERT_NE(bag, nullptr);
    STokenBagEntry* heroEntry = child(&bag->tree().root(), "hero.png");
    ASSERT_NE(heroEntry, nullptr);
    const UiPoint from = cellPoint(bag, heroEntry);
    UiPoint origin;
    bag->getPosition(origin);
    const UiPoint away{origin.x + 1000, origin.y + 50};
    struct SCase
    {
        const char* name;
        uint32_t keys;
        int end; // the message that ends the drag; 0 for a cancel
    };
    const SCase cases[] = {
        {"left release", qmplat::kMkLButton, int(qmplat::kWmLButtonUp)},
        {"middle release", qmplat::kMkMButton, int(qmplat::kWmMButtonUp)},
        {"extra button release", qmplat::kMkLButton, int(qmplat::kWmXButtonUp)},
        {"cancel", qmplat::kMkMButton, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(bag->onDragStart(kMouseCodeDragStart, c.keys, from, from), EMouseResult::Handled);
        bag->onDrag(int(qmplat::kWmMouseMove), c.keys, from, away);
        if (c.end)
            bag->onDrag(c.end, 0, from, away);
        else
            bag->onCaptureCancelled(0);
        mouseCursor().clearDragData();
        EXPECT_EQ(bag->onDragStart(kMouseCodeDragStart, qmplat::kMkLButton, from, from),
                  EMouseResult::Handled);
        bag->onCaptureCancelled(0);
        mouseCursor().clearDragData();
    }
}

TEST_F(TokenBagControlTest, DroppedFilesBecomeTokensOnlyOnTheHostAndOnlyWhenTheyArePictures)
{
    const std::string outside = gDataDir + "outside/";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "wolf.png", std::ios::binary) << makePng(12, 12, opaque);
    std::ofstream(outside + "notes.png", std::ios::binary) << "not a picture";
    CTokenBagControl* bag = openBag();
    ASSERT_NE(bag, nullptr);
    auto drop = [bag](const std::string& type, const std::string& path)
    {
        CBagDragData data;
        data.setType(type);
        data.setString(path);
        UiPoint origin;
        bag->getPosition(origin);
        return bag->onDrop(qmplat::kWmDropFiles, 0, {origin.x + 10, origin.y + 60}, &data);
    };
    const std::string stored = gDataDir + "tokens/host/wolf.png";

    // A player, and a session played alone without a campaign, swallow the drop and copy nothing.
    for (ENetMode mode : {kNetModeClient, kNetModeLocal})
    {
        setRole(mode);
        EXPECT_EQ(drop("file", outside + "wolf.png"), EMouseResult::Handled) << int(mode);
        EXPECT_FALSE(std::filesystem::exists(stored)) << int(mode);
    }

    setRole(kNetModeHost);
    CLogCapture log;
    EXPECT_EQ(drop("string", outside + "wolf.png"), EMouseResult::Handled);
    EXPECT_FALSE(std::filesystem::exists(stored));
    EXPECT_EQ(drop("file", outside + "notes.png"), EMouseResult::Handled);
    EXPECT_TRUE(log.contains("tokenbag: Non-image file dropped on token bag (" + outside + "notes.png)"));
    EXPECT_EQ(drop("file", outside + "wolf.png"), EMouseResult::Handled);
    EXPECT_TRUE(std::filesystem::exists(stored));
    // A picture whose name has no picture extension is stored under one the folder listing takes.
    std::ofstream(outside + "bear", std::ios::binary) << makePng(12, 12, opaque);
    EXPECT_EQ(drop("file", outside + "bear"), EMouseResult::Handled);
    // The copies ask for a rescan of the token folders, which the program's file drop runs once the drop
    // is over; then the pictures lie in the bag.
    EXPECT_TRUE(mainWindowServicesSeam()->takeTokenFolderRescanRequest());
    EXPECT_FALSE(mainWindowServicesSeam()->takeTokenFolderRescanRequest());
    mainWindowServicesSeam()->rescanTokenFolders();
    EXPECT_NE(child(&bag->tree().root(), "wolf.png"), nullptr);
    EXPECT_NE(child(&bag->tree().root(), "bear.png"), nullptr);
}

TEST_F(TokenBagControlTest, OnlyTheCellsInTheVisibleAreaAreDrawnAndDecoded)
{
    // Twenty pictures of the token folder in rows of four: two rows of the area show, the rest lies below.
    const std::string folder = gDataDir + "tokens/shared/";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 20; ++i)
        std::ofstream(folder + "p" + std::to_string(100 + i) + ".png", std::ios::binary)
            << makePng(40, 40, opaque);
    gAssetManager.rescanTokenFolders();
    CTokenBagControl* bag = openBag();
    ASSERT_NE(bag, nullptr);
    ASSERT_EQ(bag->tree().root().children.size(), 20u);
    EXPECT_EQ(bag->contentHeight(), 300);
    auto pictures = [this, bag]
    {
        int count = 0;
        for (const std::string& sprite : drawnSprites(bag))
            count += sprite.rfind("40x40@", 0) == 0 && sprite.find(" ff") != std::string::npos ? 1 : 0;
        return count;
    };
    auto decoded = []
    {
        int count = 0;
        for (const auto& [path, prototype] : gAssetManager.getTokenPrototypes())
            count += prototype->isDecodePending() ? 0 : 1;
        return count;
    };
    EXPECT_EQ(decoded(), 0) << "opening the bag decodes nothing";
    EXPECT_EQ(pictures(), 8);
    EXPECT_EQ(decoded(), 8);
    UiPoint origin;
    bag->getPosition(origin);
    // The wheel scrolls by cells and stops at the end of the content; a row shown once stays decoded.
    bag->onWheel(0, 0, -1, {origin.x + 10, origin.y + 60});
    EXPECT_EQ(bag->scrollOffset(), 50);
    EXPECT_EQ(pictures(), 8);
    EXPECT_EQ(decoded(), 12);
    bag->onWheel(0, 0, -10, {origin.x + 10, origin.y + 60});
    EXPECT_EQ(bag->scrollOffset(), 200);
    EXPECT_EQ(pictures(), 4);
    EXPECT_EQ(decoded(), 16);
    // Over the bag bar the wheel does nothing.
    EXPECT_EQ(bag->onWheel(0, 0, 3, slotPoint(bag, 1)), EMouseResult::NotHandled);
    EXPECT_EQ(bag->scrollOffset(), 200);
}

TEST_F(TokenBagControlTest, BarSlotsAreKeptPerCampaignAndUserWhenTheBagCloses)
{
    gSession.setCampaign("Crypt", "Crypt");
    gLocalUser.setName("Mara");
    picture("tokens/shared/monsters/orc.png");
    CTokenBagControl* bag = openBag();
    ASSERT_NE(bag, nullptr);
    bag->tree().setSlot(1, child(&bag->tree().root(), "monsters"));
    gWindowStack.closeAllWindows();
    const std::string file = gDataDir + tokenBagSlotFilePath(kNetModeHost, "Crypt", "Mara");
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "slot:1:shared:monsters/\n");

    bag = openBag();
    ASSERT_NE(bag, nullptr);
    EXPECT_EQ(bag->tree().slot(1), child(&bag->tree().root(), "monsters"));
    EXPECT_EQ(bag->tree().slot(0), nullptr);
    gWindowStack.closeAllWindows();
    gLocalUser.setName("");
    gSession.setCampaign("", "");
}

// Regression: the bag forgot the open folder each time it opened. It opens where it was left, for the
// same campaign and user; elsewhere, or when that folder is gone, at the top.
TEST_F(TokenBagControlTest, ItOpensWhereItWasLeft)
{
    gSession.setCampaign("Crypt", "Crypt");
    picture("tokens/shared/monsters/undead/ghoul.png");
    picture("tokens/shared/monsters/orc.png");
    // Mara leaves the bag on the folder undead; another user's bag opens at the top.
    auto leaveOnUndead = [&]
    {
        gLocalUser.setName("Mara");
        CTokenBagControl* bag = openBag();
        ASSERT_NE(bag, nullptr);
        STokenBagEntry* monsters = child(&bag->tree().root(), "monsters");
        ASSERT_NE(monsters, nullptr);
        bag->openBag(child(monsters, "undead"));
        gWindowStack.closeAllWindows();
    };
    leaveOnUndead();
    for (const char* user : {"Mara", "Other"})
    {
        gLocalUser.setName(user);
        CTokenBagControl* bag = openBag();
        ASSERT_NE(bag, nullptr);
        const bool mara = std::string(user) == "Mara";
        EXPECT_EQ(CTokenBagTree::bagPath(bag->tree().current()), mara ? "monsters/undead/" : "") << user;
        EXPECT_EQ(bag->tree().current()->kind, mara ? kTokenBagShared : kTokenBagOther) << user;
        gWindowStack.closeAllWindows();
    }

    // The folder is gone when the bag opens again: it opens at the top.
    leaveOnUndead();
    gAssetManager.clearTokenPrototypes();
    picture("tokens/shared/monsters/orc.png");
    CTokenBagControl* bag = openBag();
    ASSERT_NE(bag, nullptr);
    EXPECT_EQ(bag->tree().current(), &bag->tree().root());
    gWindowStack.closeAllWindows();
    gLocalUser.setName("");
    gSession.setCampaign("", "");
}

TEST_F(TokenBagControlTest, FollowsTheRegistryAndKeepsSlotsAcrossRefreshes)
{
    picture("tokens/shared/monsters/orc.png");
    CTokenBagControl* bag = openBag();
    ASSERT_NE(bag, nullptr);
    STokenBagEntry* monsters = child(&bag->tree().root(), "monsters");
    ASSERT_NE(monsters, nullptr);
    bag->tree().setSlot(0, monsters);

    // A new picture joins its bag; a refresh rebuilds and finds the slot's bag again by its path.
    auto troll = picture("tokens/shared/monsters/troll.png");
    EXPECT_NE(child(monsters, "troll.png"), nullptr);
    refreshTokenBag();
    monsters = child(&bag->tree().root(), "monsters");
    ASSERT_NE(monsters, nullptr);
    EXPECT_EQ(bag->tree().slot(0), monsters);
    EXPECT_EQ(monsters->children.size(), 2u);

    // Pictures that leave the registry leave the bag, and so does a bag left empty.
    troll->unregister();
    EXPECT_EQ(child(monsters, "troll.png"), nullptr);
    gAssetManager.findTokenPrototype("tokens/shared/monsters/orc.png")->unregister();
    EXPECT_EQ(child(&bag->tree().root(), "monsters"), nullptr);
    EXPECT_EQ(bag->tree().slot(0), nullptr);
}

// The "r" switch: a picture is hit anywhere in its rectangle, also where it is transparent.
TEST_F(TokenBagControlTest, TheRectangleSwitchHitsTransparentPixelsOfAPicture)
{
    CDataFile file;
    file.setContents(makePng(40, 40,
                             [](int x, int y) -> uint32_t
                             { return x >= 10 && x < 30 && y >= 10 && y < 30 ? 0u : 0xFFFFFFFFu; }));
    auto ring = CTokenPrototype::findOrCreate("tokens/shared/ring.png", &file);
    CTokenBagControl* bag = openBag();
    ASSERT_NE(bag, nullptr);
    STokenBagEntry* entry = child(&bag->tree().root(), "ring.png");
    ASSERT_NE(entry, nullptr);
    const UiPoint middle = cellPoint(bag, entry);
    for (const bool rectangles : {false, true})
    {
        CTokenLayer::setRectangleHits(rectangles);
        EXPECT_EQ(bag->onDragStart(kMouseCodeDragStart, qmplat::kMkLButton, middle, middle),
                  rectangles ? EMouseResult::Handled : EMouseResult::NotHandled);
        bag->onDrag(qmplat::kWmLButtonUp, 0, middle, middle);
        mouseCursor().clearDragData();
    }
    CTokenLayer::setRectangleHits(false);
}
