// The die control: dice taken from it as a drag and given to it by a drop (base data included), cleared
// by the middle button and the radial menu unless it may not reset, its icon row laid out to fit, and its
// script functions with their error texts.
#include "chat/DieControl.h"
#include "chat/ChatTestSupport.h"
#include "chat/DiceValue.h"
#include "chat/DragDropToken.h"
#include "content/AssetManager.h"
#include "windows/Cursor.h"
#include "windows/RadialMenu.h"

namespace
{
using Names = std::vector<std::string>;

class DieControlTest : public CChatFixture
{
protected:
    void SetUp() override
    {
        CChatFixture::SetUp();
        setControlCreator("diefield", &CDieControl::create);
        m_host.m_icons["erase"] = addIcon("erase", 16, 16);
        for (const char* name : {"d4", "d6", "d8", "d20", "dF"})
        {
            auto* standIn = reinterpret_cast<CDieShape*>(&m_shape);
            gAssetManager.registerDieShape(name, std::shared_ptr<CDieShape>(standIn, [](CDieShape*) {}));
        }
        registerDiceValue();
    }
    void TearDown() override
    {
        mouseCursor().setDragData(nullptr);
        CChatFixture::TearDown();
        gAssetManager.reset();
        setValueFactory(kValueDice, nullptr);
    }
    CDieControl* control(const std::string& options = "", const std::string& bounds = "10,10,100,20")
    {
        m_window = openSheet("<diefield name='dice'><bounds>" + bounds + "</bounds>" + options +
                             "<script>function onValueChanged() record('changed') end</script></diefield>");
        m_dice = find<CDieControl>(m_window, "dice");
        return m_dice;
    }
    Names stored()
    {
        CDataBaseNode* node = m_record->findChild("dice");
        return node ? static_cast<CDiceValue*>(node->getValue())->getDice() : Names();
    }
    static std::unique_ptr<CDragDropToken> diceDrag(const Names& names)
    {
        auto drag = std::make_unique<CDragDropToken>();
        drag->setType("dice");
        for (const std::string& name : names)
            drag->addDie(name);
        return drag;
    }

    int m_shape = 0;
    CWindowInstance* m_window = nullptr;
    CDieControl* m_dice = nullptr;
};

TEST_F(DieControlTest, TakesAndGivesDiceByDragAndDrop)
{
    ASSERT_TRUE(control());
    recordedSteps().clear();
    const UiPoint point = pointIn(m_dice);
    EXPECT_EQ(m_dice->onDrop(514, 0, point, diceDrag({"d6", "-d4", "d7"}).get()), EMouseResult::Handled);
    EXPECT_EQ(stored(), (Names{"d6", "-d4"})) << "d7 is no registered die shape";

    // Drops add to what is there; the dice may sit in a base data of type "dice".
    CDragDropToken wrapped;
    wrapped.setType("shortcut");
    CDragDropToken* base = wrapped.createBaseData();
    base->setType("dice");
    base->addDie("d20");
    EXPECT_EQ(m_dice->onDrop(514, 0, point, &wrapped), EMouseResult::Handled);
    EXPECT_EQ(stored(), (Names{"d6", "-d4", "d20"}));

    CDragDropToken number;
    number.setType("number");
    EXPECT_EQ(m_dice->onDrop(514, 0, point, &number), EMouseResult::NotHandled);

    // Dragging out hands the cursor a dice drag of every die, in order.
    EXPECT_EQ(m_dice->onDragStart(kMouseCodeDragStart, 0x01, point, point), EMouseResult::Handled);
    auto* out = dynamic_cast<CDragDropToken*>(mouseCursor().getDragData());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getType(), "dice");
    EXPECT_EQ(out->getDieNames(), (Names{"d6", "-d4", "d20"}));
    EXPECT_EQ(steps(), "changed changed");

    // A read-only control refuses drops and can still be dragged from.
    ASSERT_EQ(lua(m_window, "dice.setReadOnly(true)"), "");
    EXPECT_EQ(m_dice->onDrop(514, 0, point, diceDrag({"d8"}).get()), EMouseResult::NotHandled);
    mouseCursor().setDragData(nullptr);
    EXPECT_EQ(m_dice->onDragStart(kMouseCodeDragStart, 0x01, point, point), EMouseResult::Handled);
    EXPECT_EQ(stored().size(), 3u);
}

TEST_F(DieControlTest, MiddleButtonAndMenuClearUnlessNotAllowed)
{
    struct SCase
    {
        const char* options;
        bool middleClears;
    };
    for (const SCase& c : {SCase{"", true}, SCase{"<noreset/>", false}})
    {
        SCOPED_TRACE(c.options);
        ASSERT_TRUE(control(c.options));
        EXPECT_EQ(m_dice->isResetAllowed(), c.middleClears);
        m_dice->addDice({"d6", "d6"}, true);
        ASSERT_EQ(stored().size(), 2u);
        const UiPoint point = pointIn(m_dice);
        EXPECT_EQ(mouse(m_dice, 519, 0x10, point),
                  c.middleClears ? EMouseResult::Handled : EMouseResult::NotHandled);
        EXPECT_EQ(mouse(m_dice, 520, 0, point),
                  c.middleClears ? EMouseResult::Handled : EMouseResult::NotHandled);
        EXPECT_EQ(stored().empty(), c.middleClears);

        // The menu offers "Clear Dice" either way, and its command clears.
        m_dice->addDice({"d8"}, true);
        std::unique_ptr<CRadialMenu> menu(m_dice->addRadialMenuItems(nullptr));
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->getLabel(kRadialDownRight), "Clear Dice");
        m_dice->onMenuCommand(1);
        EXPECT_TRUE(stored().empty());
        gWindowStack.closeAllWindows();
    }
}

TEST_F(DieControlTest, IconsOverlapToFitAndAreCentred)
{
    struct SCase
    {
        int count, icon, width, height;
        int size, step, left;
    };
    const SCase cases[] = {
        {8, 32, 100, 40, 32, 8, 6},   // eight 32-pixel icons in 100: step 8, a row of 88 centred
        {2, 32, 100, 40, 32, 32, 18}, // room for all: no overlap
        {1, 40, 100, 20, 20, 20, 40}, // taller than the control: scaled to its height
    };
    for (const SCase& c : cases)
    {
        const CDieControl::SIconRow row =
            CDieControl::layoutIcons(c.count, c.icon, c.icon, c.width, c.height);
        EXPECT_EQ(row.height, c.size) << c.count;
        EXPECT_EQ(row.step, c.step) << c.count;
        EXPECT_EQ(row.left, c.left) << c.count;
    }
    // Drawn: three 20-pixel icons in a 100 x 20 control at (10, 10) of the window.
    ASSERT_TRUE(control());
    m_dice->addDice({"d6", "d20", "d4"}, true);
    const std::vector<std::string> sprites = drawnSprites(m_dice);
    ASSERT_EQ(sprites.size(), 3u);
    const UiPoint origin = pointIn(m_dice, 0, 0);
    char expected[80];
    std::snprintf(expected, sizeof expected, "20x20@%d,%d w20 ffffffff", origin.x + 20, origin.y);
    EXPECT_EQ(sprites[0], expected);
}

TEST_F(DieControlTest, ScriptFunctionsAndTheirErrors)
{
    ASSERT_TRUE(control());
    struct SCase
    {
        const char* call;
        const char* error; // "" when the call succeeds
    };
    const SCase cases[] = {
        {"dice.addDie()", "addDie: Invalid parameter"},
        {"dice.addDie(6)", "addDie: Invalid parameter"},
        {"dice.setDice()", "setDice: Invalid parameter"},
        {"dice.setDice('d6')", "setDice: Invalid parameter"},
        {"dice.setDice({'d6', 'd9', 'd20'}) dice.addDie('dF') n = #dice.getDice() e = "
         "tostring(dice.isEmpty())",
         ""},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(scriptError(m_window, c.call), c.error) << c.call;
    EXPECT_EQ(stored(), (Names{"d6", "d20", "dF"}));
    EXPECT_EQ(CWindowFixture::field(m_window, "n"), "3");
    EXPECT_EQ(CWindowFixture::field(m_window, "e"), "false");

    ASSERT_EQ(lua(m_window, "dice.setDice(nil) e = tostring(dice.isEmpty())"), "");
    EXPECT_EQ(CWindowFixture::field(m_window, "e"), "true");
    ASSERT_EQ(lua(m_window, "dice.addDie('d6') dice.reset() e = tostring(dice.isEmpty())"), "");
    EXPECT_EQ(CWindowFixture::field(m_window, "e"), "true");

    // Read-only: scripts change nothing and are not told off.
    ASSERT_EQ(lua(m_window, "dice.setReadOnly(true) dice.addDie('d6') dice.setDice({'d8'})"), "");
    EXPECT_TRUE(stored().empty());

    // Without its node the control answers nothing.
    m_record->findChild("dice")->remove(ERemoveFlags::Force, kNotifyDefault);
    ASSERT_EQ(lua(m_window, "g = dice.getDice() e = dice.isEmpty()"), "");
    EXPECT_EQ(CWindowFixture::field(m_window, "g"), "nil");
    EXPECT_EQ(CWindowFixture::field(m_window, "e"), "nil");
}
} // namespace
