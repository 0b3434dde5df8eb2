// Hot keys with the program's own drag data and chat: what a key says in the chat (a text as the narrator
// or the identity, a slash command, a number with its die box), dice dropped on a dice key joining it, and
// what a key shows (its dice, else its picture, and the display text of a number without description),
// its frame in the desktop's light, and the radial menu's icons.
#include "chat/ChatTestSupport.h"
#include "support/DragDataMakerForTest.h"

#include "chat/ChatHotKeys.h"
#include "chat/DragDropToken.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "io/DataFile.h"
#include "platform/GlRecorder.h"
#include "platform/Messages.h"
#include "render/Frame.h"
#include "support/RenderFixtures.h"
#include "windows/HotKeyBar.h"
#include "windows/RadialMenu.h"
#include "windows/WindowTestSupport.h"

#include <cmath>

namespace
{
class CLitWindowHost : public CTestWindowHost
{
public:
    uint32_t desktopTint() override { return 0xff8090a0; }
};

class HotKeyChatTest : public CChatFixture
{
protected:
    void SetUp() override
    {
        CChatFixture::SetUp();
        m_previousActions = hotKeyActionSeam().install(&m_actions);
        useDragDataMakerForTest(
            [] { return std::unique_ptr<IDragDropData>(std::make_unique<CDragDropToken>()); });
        gHotKeyBar.clearSlots();
        gHotKeyBar.parseDefinition(
            parseXmlText("<hotkeybar><location><offset>0</offset><height>40</height>"
                         "</location><frame>hotkey</frame><label><margin>2,20</margin>"
                         "<font>chatfont</font></label><iconmargins>0,0,0,0</iconmargins>"
                         "</hotkeybar>",
                         "hotkeybar.xml"));
        gResourceTable.registerFrame("hotkey", makeTestFrame("hotkey", 0xff000000, 0xffffffff));
        gHotKeyBar.m_rect = gHotKeyBar.barRect(1200, 768);
    }
    void TearDown() override
    {
        gHotKeyBar.clearSlots();
        gHotKeyBar.resetDefinition();
        gHotKeyBar.m_rect = RECT{};
        restoreDragDataMaker();
        hotKeyActionSeam().install(m_previousActions);
        CChatFixture::TearDown();
    }
    void holdKeys(std::set<uint32_t> keys)
    {
        m_inputHost->onIsKeyDown = [keys](uint32_t key) { return keys.count(key) != 0; };
    }
    static std::unique_ptr<CDragDropToken> key(const std::string& type, const std::string& description)
    {
        auto data = std::make_unique<CDragDropToken>();
        data->setType(type);
        data->setDescription(description);
        return data;
    }
    // The sprites of the last frame drawn that are exactly size x size, as "x,y" of their top-left corner.
    std::vector<std::string> spritesOfSize(int size) const
    {
        std::vector<std::string> found;
        for (const qmplat::SRecordedDraw& d : m_device->draws())
            if (d.kind == qmplat::ERecordedKind::kSprite &&
                std::lround(d.corners[2] - d.corners[0]) == size &&
                std::lround(d.corners[5] - d.corners[1]) == size)
                found.push_back(std::to_string(std::lround(d.corners[0])) + "," +
                                std::to_string(std::lround(d.corners[1])));
        return found;
    }
    void drawBar()
    {
        m_device->clearLog();
        gDXCore.invalidateAll();
        CGraphics* g = gDXCore.beginFrame();
        ASSERT_NE(g, nullptr);
        gHotKeyBar.draw(*g, 1200, 768);
        gDXCore.endFrame();
    }

    CChatHotKeys m_actions;
    IHotKeyActions* m_previousActions = nullptr;
};
} // namespace

// A text key speaks as the narrator, or as the identity; a slash command runs; a number key says its
// description with a die box of the number, never negated by the Control key that picked its bank.
TEST_F(HotKeyChatTest, KeysSpeakInTheChat)
{
    struct SCase
    {
        const char* type;
        const char* text;
        float number;
        const char* identity;
        std::set<uint32_t> keys;
        int bank;
        const char* expected; // mode|font|sender|text|die box
    };
    const SCase cases[] = {
        {"string", "  Well met", 0, "", {}, 0, "chat|narratorfont||Well met|"},
        {"string", "Well met", 0, "Brom", {qmplat::kVkShift}, 1, "chat|chatfont|Brom|Well met|"},
        {"string", " /ooc hi there", 0, "", {}, 0, "ooc|oocfont|Ann|hi there|"},
        {"number", "Damage", 7, "", {qmplat::kVkControl}, 2, "|oocfont|Ann|Damage|:7:0"},
        {"number", "Damage", -3, "Brom", {}, 0, "|systemfont|Brom|Damage|:-3:0"},
    };
    for (const SCase& c : cases)
    {
        openChat(kNetModeLocal);
        m_session.m_label = c.identity;
        auto data = key(c.type, c.type == std::string("number") ? c.text : "");
        if (c.number != 0)
            data->setNumberData(c.number);
        else
            data->setStringData(c.text);
        gHotKeyBar.setSlot(c.bank, 6, std::move(data));
        holdKeys(c.keys);
        const size_t before = gChatWindow->getEntries().size();
        gHotKeyBar.activateKey(6);
        ASSERT_EQ(gChatWindow->getEntries().size(), before + 1) << c.text;
        const CChatMessage* m = lastMessage();
        const std::string box = m->getBoxKind() == EChatBoxKind::Dice
                                    ? static_cast<const CDieBox*>(m->box.get())->toDiceText()
                                    : "";
        EXPECT_EQ(m->mode + "|" + m->font + "|" + m->sender + "|" + m->text + "|" + box, c.expected);
        gHotKeyBar.clearSlots();
        gWindowStack.closeAllWindows();
    }
    // A blank text says nothing, and without the chat entry box a text key does nothing.
    openChat(kNetModeLocal);
    auto blank = key("string", "");
    blank->setStringData("   ");
    gHotKeyBar.setSlot(0, 0, std::move(blank));
    holdKeys({});
    const size_t before = gChatWindow->getEntries().size();
    gHotKeyBar.activateKey(0);
    EXPECT_EQ(gChatWindow->getEntries().size(), before);
    gWindowStack.closeAllWindows();
    ASSERT_EQ(gChatEntryBox, nullptr);
    auto text = key("string", "");
    text->setStringData("hello");
    gHotKeyBar.setSlot(0, 0, std::move(text));
    gHotKeyBar.activateKey(0);
}

// Dice dropped on a dice key join its dice, up to sixty; anything else dropped on a key replaces it.
TEST_F(HotKeyChatTest, DiceDroppedOnADiceKeyJoinIt)
{
    holdKeys({});
    auto held = key("dice", "Attack");
    held->addDie("d20");
    gHotKeyBar.setSlot(0, 1, std::move(held));
    const UiPoint onKey1{150, 750};

    auto more = key("dice", "");
    more->addDie("d6");
    more->addDie("-d4");
    gHotKeyBar.onDrop(0, 0, onKey1, more.get());
    auto* slot = dynamic_cast<CDragDropToken*>(gHotKeyBar.slot(0, 1));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->getDieNames(), (std::vector<std::string>{"d20", "d6", "-d4"}));
    EXPECT_EQ(slot->getDescription(), "Attack");

    auto many = key("dice", "");
    for (int i = 0; i < 70; ++i)
        many->addHeldDie("d8");
    gHotKeyBar.onDrop(0, 0, onKey1, many.get());
    slot = dynamic_cast<CDragDropToken*>(gHotKeyBar.slot(0, 1));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->getDieNames().size(), CDragDropToken::kMaxDicePerSlot);

    auto number = key("number", "Bonus");
    number->setNumberData(2);
    gHotKeyBar.onDrop(0, 0, onKey1, number.get());
    slot = dynamic_cast<CDragDropToken*>(gHotKeyBar.slot(0, 1));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->getType(), "number");
    EXPECT_TRUE(slot->getDieNames().empty());
    // Dice on a number key replace it.
    gHotKeyBar.onDrop(0, 0, onKey1, more.get());
    slot = dynamic_cast<CDragDropToken*>(gHotKeyBar.slot(0, 1));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->getDieNames(), (std::vector<std::string>{"d6", "-d4"}));
}

// A dice key shows its dice side by side (overlapping when they do not fit), a token key its picture, a
// number key without description its number; each key frame is drawn in the desktop's light.
TEST_F(HotKeyChatTest, KeysShowTheirDiceTheirPictureAndTheirNumber)
{
    CLitWindowHost lit;
    IWindowStackHost* previous = windowStackHostSeam().install(&lit);
    holdKeys({});
    // Keys are 100 wide and 40 tall at y 728; die icons are 20 x 20.
    auto three = key("dice", "");
    for (const char* die : {"d20", "d6", "-d6"})
        three->addDie(die);
    gHotKeyBar.setSlot(0, 0, std::move(three));
    auto eight = key("dice", "");
    for (int i = 0; i < 8; ++i)
        eight->addDie("d4");
    gHotKeyBar.setSlot(0, 1, std::move(eight));
    drawBar();
    // Three fit: centred at 20, 40, 60. Eight overlap: step (100 - 20) / 8 = 10, first at (100 - 70 - 20)
    // / 2.
    EXPECT_EQ(spritesOfSize(20),
              (std::vector<std::string>{"20,738", "40,738", "60,738", "105,738", "115,738", "125,738",
                                        "135,738", "145,738", "155,738", "165,738", "175,738"}));
    int tinted = 0;
    for (const qmplat::SRecordedDraw& d : m_device->draws())
        if (d.kind == qmplat::ERecordedKind::kSprite && d.argb == 0xff8090a0)
            ++tinted;
    EXPECT_GE(tinted, 12) << "every key frame takes the desktop's light";

    // A token key: the prototype's picture fitted into the key (32 x 32 into 100 x 40 gives 40 x 40).
    gHotKeyBar.clearSlots();
    CDataFile picture;
    picture.setContents(makePng(32, 32, [](int, int) -> uint32_t { return 0xffffffffu; }));
    std::shared_ptr<CTokenPrototype> orc = CTokenPrototype::findOrCreate("tokens/shared/orc.png", &picture);
    ASSERT_TRUE(orc);
    auto token = key("token", "");
    token->setTokenPrototype(orc);
    gHotKeyBar.setSlot(0, 2, std::move(token));
    drawBar();
    EXPECT_EQ(spritesOfSize(40), (std::vector<std::string>{"230,728"}));

    // A number key without a description is labelled with its number; with a description, by that.
    gHotKeyBar.clearSlots();
    auto number = key("number", "");
    number->setNumberData(12);
    gHotKeyBar.setSlot(0, 3, std::move(number));
    drawBar();
    auto* shown = gHotKeyBar.slot(0, 3);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->getDisplayText(), "12");
    // The label's glyphs are drawn below the label margin; a number of 0 leaves the key unlabelled.
    auto labelSprites = [this]
    {
        int sprites = 0;
        for (const qmplat::SRecordedDraw& d : m_device->draws())
            if (d.kind == qmplat::ERecordedKind::kSprite && d.corners[1] >= 748 && d.corners[0] >= 302 &&
                d.corners[2] <= 398)
                ++sprites;
        return sprites;
    };
    const int labelled = labelSprites();
    dynamic_cast<CDragDropToken*>(shown)->setNumberData(0);
    drawBar();
    EXPECT_EQ(shown->getDisplayText(), "");
    EXPECT_GE(labelled - labelSprites(), 2) << "the two digits";

    orc.reset();
    gAssetManager.clearTokenPrototypes();
    windowStackHostSeam().install(previous);
}

// The radial menu of a filled key takes the ruleset's own icons, else the general "delete" and "edit",
// and logs no error for the ones it does not need.
TEST_F(HotKeyChatTest, RadialMenuFallsBackToTheGeneralIcons)
{
    holdKeys({});
    addIcon("delete", 16, 16);
    addIcon("edit", 16, 16);
    gHotKeyBar.setSlot(0, 4, key("string", "Hail"));
    CLogCapture log;
    EXPECT_EQ(gHotKeyBar.onMouseButton(0x0204, 0, UiPoint{450, 750}), EMouseResult::NoHandler);
    std::unique_ptr<CRadialMenu> menu(gHotKeyBar.openRadialMenu());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->getLabel(0), "Clear Slot");
    EXPECT_EQ(menu->getLabel(1), "Edit Label");
    EXPECT_NE(menu->getSlotValue(16), 0) << "the clear item has an icon";
    EXPECT_NE(menu->getSlotValue(17), 0) << "the edit item has an icon";
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();

    // The ruleset's own icons win.
    CBitmap* clear = addIcon("hotkeyclear", 16, 16);
    menu.reset(gHotKeyBar.openRadialMenu());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->getSlotValue(16), intptr_t(clear));
    // An empty key has no menu.
    gHotKeyBar.onMouseButton(0x0204, 0, UiPoint{550, 750});
    EXPECT_EQ(gHotKeyBar.openRadialMenu(), nullptr);
}
