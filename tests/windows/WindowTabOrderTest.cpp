// The window's tab order: the first focusable control in either direction and Tab moving the focus on,
// with next and previous tab targets, chains, rings, the keyboard's Shift and "onTab".
#include "windows/ControlTestSupport.h"
#include "windows/KeyboardFocus.h"

#include "platform/Messages.h"

#include <sstream>

namespace
{
class WindowTabOrderTest : public CWindowFixture
{
protected:
    void SetUp() override
    {
        CWindowFixture::SetUp();
        setControlCreator("genericcontrol", &CFocusTestControl::create);
        m_inputHost->onIsKeyDown = [this](uint32_t key) { return key == qmplat::kVkShift && m_shift; };
    }
    void TearDown() override
    {
        clearKeyboardFocus();
        CWindowFixture::TearDown();
    }

    // Opens a window whose controls are written as "name[*][>next][<prev]" separated by spaces; '*' marks
    // a control that takes the focus.
    CWindowInstance* openWith(const std::string& layout, const std::string& className = "w")
    {
        std::string sheet;
        std::istringstream words(layout);
        for (std::string word; words >> word;)
        {
            const bool focusable = std::erase(word, '*') > 0;
            std::string next, prev;
            const size_t lt = word.find('<');
            if (lt != std::string::npos)
            {
                prev = word.substr(lt + 1);
                word.resize(lt);
            }
            const size_t gt = word.find('>');
            if (gt != std::string::npos)
            {
                next = word.substr(gt + 1);
                word.resize(gt);
            }
            sheet += "<genericcontrol name='" + word + "'><bounds>0,0,10,10</bounds>";
            if (focusable)
                sheet += "<focusable/>";
            if (!next.empty() || !prev.empty())
                sheet += "<tabtarget" + (next.empty() ? "" : " next='" + next + "'") +
                         (prev.empty() ? "" : " prev='" + prev + "'") + "/>";
            sheet += "</genericcontrol>";
        }
        defineClass("<windowclass name='" + className + "'><sheetdata>" + sheet +
                    "</sheetdata></windowclass>");
        return open(className);
    }

    static std::string nameOf(const CWindowControl* control) { return control ? control->getName() : "none"; }

    bool m_shift = false;
};

TEST_F(WindowTabOrderTest, FirstFocusableFollowsChainsAndRingsInBothDirections)
{
    struct SCase
    {
        const char* layout;
        const char* forward;
        const char* backward;
    };
    const SCase cases[] = {
        {"a b* c*", "b", "c"},
        {"a b", "none", "none"},
        // The head of a chain is asked first, wherever it stands; the tail mirrors it going backward.
        {"a* b*>c c*<b", "b", "c"},
        // A chain member is not first in list order: an unanswering head ends its pass and the members
        // with a previous target wait for the last pass.
        {"b*<a a>b c*", "c", "b"},
        // A ring (every member has both targets) is followed from its first member in list order.
        {"a>b<c b*>c<a c*>a<b", "b", "c"},
        // A ring with a name nobody carries ends the walk there.
        {"a>zz<c b*>c<a c*>a<b", "none", "c"},
        // Only controls with a previous target: forward, every control is asked in list order at last.
        {"a<x b*<x c*<x", "b", "c"},
    };
    for (const SCase& c : cases)
    {
        CWindowInstance* window = openWith(c.layout, std::string("w") + std::to_string(&c - cases));
        ASSERT_TRUE(window) << c.layout;
        EXPECT_EQ(nameOf(window->findFirstFocusable(true)), c.forward) << c.layout;
        EXPECT_EQ(nameOf(window->findFirstFocusable(false)), c.backward) << c.layout;
    }

    CWindowInstance* disabled = openWith("a* b*", "off");
    disabled->m_disabled = true;
    EXPECT_EQ(nameOf(disabled->findFirstFocusable(true)), "none");
}

TEST_F(WindowTabOrderTest, TabMovesAlongTargetsAndListOrderAndWrapsRound)
{
    struct SCase
    {
        const char* layout;
        const char* from;
        ETabDirection direction;
        const char* focus;
        bool moved;
    };
    const SCase cases[] = {
        {"a* b c*", "a", ETabDirection::kForward, "c", true},
        {"a* b c*", "c", ETabDirection::kForward, "a", true},
        {"a* b c*", "a", ETabDirection::kBackward, "c", true},
        {"a* b* c*", "c", ETabDirection::kBackward, "b", true},
        // The named target wins over the list order, in both directions.
        {"a*>c b* c*", "a", ETabDirection::kForward, "c", true},
        {"a* b* c*<a", "c", ETabDirection::kBackward, "a", true},
        // A control with only a previous target is the end of its chain: forward wraps round.
        {"a* b*<a c*", "b", ETabDirection::kForward, "a", true},
        // Unfocusable targets are walked through.
        {"a*>b b>c c* d*", "a", ETabDirection::kForward, "c", true},
        // An unknown name, or a ring of controls that take no focus, moves nothing.
        {"a*>zz b*", "a", ETabDirection::kForward, "a", false},
        {"s* a>b b>a", "a", ETabDirection::kForward, "s", false},
        // The only focusable control keeps the focus after wrapping.
        {"a* b", "a", ETabDirection::kForward, "a", true},
    };
    for (const SCase& c : cases)
    {
        CWindowInstance* window = openWith(c.layout, std::string("w") + std::to_string(&c - cases));
        ASSERT_TRUE(window) << c.layout;
        // The focus starts on the first focusable control of the case.
        CWindowControl* first = window->findFirstFocusable(true);
        ASSERT_TRUE(first) << c.layout;
        first->setFocus();
        EXPECT_EQ(window->tabToNext(window->findControl(c.from), c.direction), c.moved)
            << c.layout << " from " << c.from;
        EXPECT_EQ(focusedControlName(), c.focus) << c.layout << " from " << c.from;
    }
}

TEST_F(WindowTabOrderTest, KeyboardTabReadsShiftAsksOnTabAndNeedsShownControls)
{
    // The handler records the direction it is given and takes the third Tab.
    defineClass("<windowclass name='k'><sheetdata>"
                "<genericcontrol name='a'><bounds>0,0,10,10</bounds><focusable/></genericcontrol>"
                "<genericcontrol name='b'><bounds>0,0,10,10</bounds><focusable/><script>log = ''\n"
                "function onTab(forward) log = log .. tostring(forward) .. ' '; return #log > 11 end"
                "</script></genericcontrol>"
                "<genericcontrol name='c'><bounds>0,0,10,10</bounds><focusable/></genericcontrol>"
                "</sheetdata></windowclass>");
    CWindowInstance* window = open("k");
    CWindowControl* b = window->findControl("b");
    const auto handlerLog = [b]
    {
        lua_State* L = gScriptState;
        if (!pushScriptHandler(L, b, "log"))
            return std::string("?");
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 2);
        return text;
    };

    struct SCase
    {
        bool shift;
        const char* focus;
        const char* log;
    };
    const SCase cases[] = {
        {false, "c", "true "},
        {true, "a", "true false "},
        {false, "b", "true false true "},
    };
    for (const SCase& c : cases)
    {
        m_shift = c.shift;
        b->setFocus();
        EXPECT_TRUE(b->tabToNext(ETabDirection::kKeyboard)) << c.log;
        EXPECT_EQ(focusedControlName(), c.focus) << c.log;
        EXPECT_EQ(handlerLog(), c.log);
    }

    // Hidden, or in a hidden window: the key does nothing and no handler runs.
    for (IMouseTarget* hidden : {static_cast<IMouseTarget*>(b), static_cast<IMouseTarget*>(window)})
    {
        hidden->m_visible = false;
        EXPECT_FALSE(b->tabToNext(ETabDirection::kKeyboard));
        EXPECT_EQ(focusedControlName(), "b");
        EXPECT_EQ(handlerLog(), "true false true ");
        hidden->m_visible = true;
    }
}
} // namespace
