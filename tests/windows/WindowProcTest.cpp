// Message sequences through the real window procedure into recording targets.
#include "InputTestSupport.h"

#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "windows/DiceInputSeam.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace
{
bool has(const CallLog& log, const std::string& entry)
{
    return std::find(log.begin(), log.end(), entry) != log.end();
}

// A new radial menu with one item (icon "icon") in the slot.
CRadialMenu* oneItemMenu(int slot, int command, const char* label)
{
    auto* menu = new CRadialMenu;
    menu->setItem(slot, "icon", command, label, 0, false);
    return menu;
}

class WindowProcTest : public CInputFixture
{
};

TEST_F(WindowProcTest, FrontWindowTakesPressAndModalWindowBlocksOutside)
{
    CRecordingTarget back("back", log, {0, 0, 200, 200});
    CRecordingTarget front("front", log, {100, 100, 300, 300});
    addTopLevelMouseTarget(&back);
    addTopLevelMouseTarget(&front);
    front.buttonResult = EMouseResult::Handled;

    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 150, 150);
    EXPECT_EQ(log, (CallLog{"front:button 513 150,150"}));
    EXPECT_EQ(gCaptureTarget, &front);
    send(qmplat::kWmLButtonUp, 0, 150, 150);
    EXPECT_TRUE(has(log, "front:button 514 150,150"));
    EXPECT_EQ(gCaptureTarget, nullptr);

    // A modal window is the front of the list; a press outside it reaches nobody.
    log.clear();
    modal = true;
    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 50, 50);
    send(qmplat::kWmLButtonUp, 0, 50, 50);
    EXPECT_TRUE(log.empty());
}

TEST_F(WindowProcTest, PressWalksToParentsAndStopsWhenTargetDestroysItself)
{
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    auto* control = new CRecordingTarget("control", log, {10, 10, 100, 100}, &window);

    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 20, 20);
    EXPECT_EQ(log, (CallLog{"window:front", "control:button 513 20,20", "window:button 513 20,20"}));
    EXPECT_EQ(gCaptureTarget, nullptr);
    send(qmplat::kWmLButtonUp, 0, 20, 20);

    log.clear();
    control->onPress = [&] { delete control; };
    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 20, 20);
    EXPECT_EQ(log, (CallLog{"window:front", "control:button 513 20,20"}));
    EXPECT_EQ(gCaptureTarget, nullptr);
    EXPECT_EQ(getCurrentMouseTarget(), nullptr);
}

// A control whose handler destroys it ends each walk there: its window is not offered the event.
TEST_F(WindowProcTest, EveryWalkStopsAtATargetThatDestroyedItself)
{
    enum EWalk
    {
        kWheel,
        kDragStart,
        kDrop,
        kMenu,
    };
    for (EWalk walk : {kWheel, kDragStart, kDrop, kMenu})
    {
        SCOPED_TRACE(int(walk));
        CRecordingTarget source("source", log, {600, 0, 700, 100});
        CRecordingTarget window("window", log, {0, 0, 500, 500});
        addTopLevelMouseTarget(&source);
        addTopLevelMouseTarget(&window);
        auto* control = new CRecordingTarget("control", log, {10, 10, 100, 100}, &window);
        source.dragResult = EMouseResult::Handled;
        window.menuFactory = [] { return new CRadialMenu; };
        auto destroy = [&] { delete control; };
        control->onWheelDo = destroy;
        control->onDragStartDo = destroy;
        control->onDropDo = destroy;
        control->menuFactory = [&]() -> CRadialMenu*
        {
            destroy();
            return nullptr;
        };
        log.clear();
        switch (walk)
        {
        case kWheel:
            mainWindowProc(qmplat::kWmMouseWheel, uint64_t(uint16_t(-120)) << 16,
                           int64_t(qmplat::makePointParam(20, 20)));
            break;
        case kDragStart:
            send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 20, 20);
            send(qmplat::kWmMouseMove, qmplat::kMkLButton, 40, 20);
            send(qmplat::kWmLButtonUp, 0, 40, 20);
            break;
        case kDrop:
            send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 650, 50);
            send(qmplat::kWmMouseMove, qmplat::kMkLButton, 670, 50);
            mouseCursor().setDragData(std::make_unique<CTestDragData>("string"));
            send(qmplat::kWmLButtonUp, 0, 20, 20);
            break;
        case kMenu:
            openRadialMenuAt(20, 20);
            EXPECT_EQ(getOpenRadialMenu(), nullptr);
            break;
        }
        for (const char* offered : {"control:wheel -1", "control:dragstart 527 20,20", "control:drop string"})
        {
            const std::string parent = std::string("window") + std::strchr(offered, ':');
            if (has(log, offered))
            {
                EXPECT_FALSE(has(log, parent)) << parent;
            }
        }
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& e) {
                                    return e == "control:wheel -1" || e == "control:dragstart 527 20,20" ||
                                           e == "control:drop string";
                                }),
                  walk == kMenu ? 0 : 1);
        resetWindowProcState();
        resetMouseState();
    }
}

TEST_F(WindowProcTest, DragStartsAtTenUnitsAndDropsOnTargetUnderPointer)
{
    CRecordingTarget source("source", log, {0, 0, 100, 100});
    CRecordingTarget sink("sink", log, {200, 0, 400, 100});
    addTopLevelMouseTarget(&source);
    addTopLevelMouseTarget(&sink);
    source.dragResult = EMouseResult::Handled;
    sink.dropResult = EMouseResult::Handled;

    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 50, 50);
    log.clear();
    send(qmplat::kWmMouseMove, qmplat::kMkLButton, 59, 59);
    EXPECT_FALSE(mouseCursor().isDragging());
    send(qmplat::kWmMouseMove, qmplat::kMkLButton, 60, 50);
    EXPECT_TRUE(mouseCursor().isDragging());
    EXPECT_TRUE(has(log, "source:dragstart 527 50,50"));
    EXPECT_EQ(gCaptureTarget, &source);
    send(qmplat::kWmMouseMove, qmplat::kMkLButton, 250, 50);
    EXPECT_TRUE(has(log, "source:drag 512 250,50"));

    mouseCursor().setDragData(std::make_unique<CTestDragData>("string"));
    EXPECT_EQ(mouseCursor().getCursorShape(), kCursorDrag);
    log.clear();
    send(qmplat::kWmLButtonUp, 0, 250, 50);
    EXPECT_EQ(log, (CallLog{"sink:drop string", "source:drag 514 250,50"}));
    EXPECT_EQ(mouseCursor().getDragData(), nullptr);
    EXPECT_EQ(mouseCursor().getCursorShape(), kCursorArrow);
    EXPECT_EQ(gCaptureTarget, nullptr);
    EXPECT_FALSE(mouseCursor().isDragging());
}

// What targets heard of a gesture, without the hover and front calls that every move and press bring.
CallLog gestureCalls(const CallLog& log)
{
    CallLog calls;
    for (const std::string& entry : log)
    {
        const std::string call = entry.substr(entry.find(':') + 1);
        if (call != "enter" && call != "leave" && call != "update" && call != "front")
            calls.push_back(entry);
    }
    return calls;
}

// Regression: an extra button (8 or 9) pressed during a drag ended it without telling the target that held
// it, and the drag dropped where that button went up while the first was still held; after Escape or a
// chord, moving on with the button held started the drag again from the first press (a window behind moved,
// a field took a drop). Any other button pressed or Escape during a drag, or the holder going away, cancels
// the gesture: the holder hears it once, and nothing more comes of the gesture (no drag, drop, click or
// menu) until every button is up. The next gesture then works as ever.
TEST_F(WindowProcTest, ACancelledGestureStaysCancelledUntilEveryButtonIsUp)
{
    enum class EEnd
    {
        kButton,
        kEscape,
        kHolderGone,
        kWindowLeft,      // minimized or unmapped with the button held
        kWindowLeftTwice, // iconified: minimized and hidden
    };
    struct SButton
    {
        uint32_t down;
        uint32_t up;
        uint32_t flag;
        uint64_t extra; // which extra button, in the high word
    };
    const SButton left{qmplat::kWmLButtonDown, qmplat::kWmLButtonUp, qmplat::kMkLButton, 0};
    const SButton middle{qmplat::kWmMButtonDown, qmplat::kWmMButtonUp, qmplat::kMkMButton, 0};
    const SButton right{qmplat::kWmRButtonDown, qmplat::kWmRButtonUp, qmplat::kMkRButton, 0};
    const SButton x1{qmplat::kWmXButtonDown, qmplat::kWmXButtonUp, qmplat::kMkXButton1, uint64_t(1) << 16};
    const SButton x2{qmplat::kWmXButtonDown, qmplat::kWmXButtonUp, qmplat::kMkXButton2, uint64_t(2) << 16};
    struct SCase
    {
        const char* name;
        SButton held;
        bool dragFirst; // the drag has started when the gesture is cancelled; else the press alone is held
        EEnd end;
        SButton other;
    };
    const SCase cases[] = {
        {"button 8 during a left drag", left, true, EEnd::kButton, x1},
        {"button 9 during a left drag", left, true, EEnd::kButton, x2},
        {"button 8 during a middle drag", middle, true, EEnd::kButton, x1},
        {"right during a left drag", left, true, EEnd::kButton, right},
        {"left during a middle drag", middle, true, EEnd::kButton, left},
        {"Escape during a left drag", left, true, EEnd::kEscape, {}},
        {"Escape during a middle drag", middle, true, EEnd::kEscape, {}},
        {"holder closed during a middle drag", middle, true, EEnd::kHolderGone, {}},
        {"holder closed on a held left press", left, false, EEnd::kHolderGone, {}},
        {"window left during a left drag", left, true, EEnd::kWindowLeft, {}},
        {"window left during a middle drag", middle, true, EEnd::kWindowLeft, {}},
        {"window left on a held left press", left, false, EEnd::kWindowLeft, {}},
        {"window iconified during a middle drag", middle, true, EEnd::kWindowLeftTwice, {}},
        {"window iconified on a held left press", left, false, EEnd::kWindowLeftTwice, {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.clear();
        // The window behind takes whatever it is offered: a drag start, a drop, a click.
        CRecordingTarget behind("behind", log, {0, 0, 500, 500});
        addTopLevelMouseTarget(&behind);
        behind.buttonResult = EMouseResult::Handled;
        behind.dragResult = EMouseResult::Handled;
        behind.dropResult = EMouseResult::Handled;
        auto holder = std::make_unique<CRecordingTarget>("holder", log, RECT{0, 0, 100, 100});
        addTopLevelMouseTarget(holder.get());
        holder->buttonResult = EMouseResult::Handled;
        holder->dragResult = EMouseResult::Handled;

        send(c.held.down, c.held.flag, 50, 50);
        ASSERT_EQ(gCaptureTarget, holder.get());
        if (c.dragFirst)
        {
            send(qmplat::kWmMouseMove, c.held.flag, 80, 50);
            ASSERT_TRUE(mouseCursor().isDragging());
            mouseCursor().setDragData(std::make_unique<CTestDragData>("string"));
        }
        log.clear();
        switch (c.end)
        {
        case EEnd::kButton:
            send(c.other.down, c.held.flag | c.other.flag | c.other.extra, 80, 50);
            send(c.other.up, c.held.flag | c.other.extra, 80, 50);
            break;
        case EEnd::kEscape:
            mainWindowProc(qmplat::kWmKeyDown, qmplat::kVkEscape, 0);
            break;
        case EEnd::kHolderGone:
            holder.reset();
            break;
        case EEnd::kWindowLeft:
            mainWindowProc(qmplat::kWmCancelMode, c.held.flag, 0);
            break;
        case EEnd::kWindowLeftTwice:
            mainWindowProc(qmplat::kWmCancelMode, c.held.flag, 0);
            mainWindowProc(qmplat::kWmCancelMode, c.held.flag, 0);
            break;
        }
        const CallLog told = c.end == EEnd::kHolderGone ? CallLog{} : CallLog{"holder:cancelled"};
        EXPECT_EQ(gestureCalls(log), told);
        EXPECT_EQ(gCaptureTarget, nullptr);
        EXPECT_FALSE(mouseCursor().isDragging());
        EXPECT_EQ(timers.count(kTimerRadialMenu), 0u);
        // Moving on far over the window behind and releasing there: nothing more.
        send(qmplat::kWmMouseMove, c.held.flag, 200, 200);
        send(qmplat::kWmMouseMove, c.held.flag, 300, 300);
        send(c.held.up, 0, 300, 300);
        EXPECT_EQ(gestureCalls(log), told);
        EXPECT_EQ(getOpenRadialMenu(), nullptr);
        EXPECT_EQ(mouseCursor().getDragData(), nullptr);
        EXPECT_EQ(gCaptureTarget, nullptr);
        EXPECT_FALSE(mouseCursor().isChord());

        // Every button is up: the next press and drag are the window's own again.
        log.clear();
        send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 300, 300);
        send(qmplat::kWmMouseMove, qmplat::kMkLButton, 330, 300);
        send(qmplat::kWmLButtonUp, 0, 330, 300);
        EXPECT_EQ(gestureCalls(log), (CallLog{"behind:button 513 300,300", "behind:dragstart 527 300,300",
                                              "behind:drag 514 330,300"}));
        EXPECT_FALSE(mouseCursor().isDragging());
        EXPECT_EQ(gCaptureTarget, nullptr);
    }
}

// A press begun while no other button is held starts a new gesture even when the release of the last one
// never came (it went to another program): the target still holding that capture hears it is cancelled,
// and the new press reaches the target under it.
TEST_F(WindowProcTest, APressAfterALostReleaseBeginsANewGesture)
{
    CRecordingTarget first("first", log, {0, 0, 100, 100});
    CRecordingTarget second("second", log, {200, 0, 300, 100});
    addTopLevelMouseTarget(&first);
    addTopLevelMouseTarget(&second);
    first.buttonResult = EMouseResult::Handled;
    second.buttonResult = EMouseResult::Handled;
    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 50, 50);
    log.clear();
    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 250, 50);
    EXPECT_EQ(gestureCalls(log), (CallLog{"first:cancelled", "second:button 513 250,50"}));
    EXPECT_EQ(gCaptureTarget, &second);
    send(qmplat::kWmLButtonUp, 0, 250, 50);
    EXPECT_EQ(gCaptureTarget, nullptr);
}

// A drop handler that deletes the dragged token also deletes the drag data: the walk must not offer the
// freed data to the parent.
TEST_F(WindowProcTest, DropHandlerThatDeletesDraggedTokenEndsTheWalk)
{
    class CTokenDrag : public CTestDragData
    {
    public:
        explicit CTokenDrag(CTokenInstance* token) : CTestDragData("token"), m_token(token) {}
        bool removeTokenInstance(CTokenInstance* token) override { return token == m_token; }

    private:
        CTokenInstance* m_token;
    };
    // Only the token's address matters.
    int tokenStorage = 0;
    CTokenInstance* const token = reinterpret_cast<CTokenInstance*>(&tokenStorage);
    CRecordingTarget source("source", log, {0, 0, 100, 100});
    CRecordingTarget window("window", log, {200, 0, 500, 300});
    CRecordingTarget control("control", log, {210, 10, 300, 100}, &window);
    addTopLevelMouseTarget(&source);
    addTopLevelMouseTarget(&window);
    source.dragResult = EMouseResult::Handled;
    window.dropResult = EMouseResult::Handled;
    control.onDropDo = [&] { mouseCursor().releaseDragForToken(token); };

    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 50, 50);
    send(qmplat::kWmMouseMove, qmplat::kMkLButton, 80, 50);
    mouseCursor().setDragData(std::make_unique<CTokenDrag>(token));
    log.clear();
    send(qmplat::kWmLButtonUp, 0, 220, 20);
    CallLog calls;
    for (const std::string& entry : log)
    {
        if (entry.find("drop") != std::string::npos || entry.find("drag") != std::string::npos)
            calls.push_back(entry);
    }
    EXPECT_EQ(calls, (CallLog{"control:drop token", "source:drag 514 220,20"}));
    EXPECT_EQ(mouseCursor().getDragData(), nullptr);
    EXPECT_EQ(gCaptureTarget, nullptr);
}

TEST_F(WindowProcTest, DropOnEmptyDesktopGoesToDesktop)
{
    CRecordingTarget source("source", log, {0, 0, 100, 100});
    addTopLevelMouseTarget(&source);
    source.dragResult = EMouseResult::Handled;
    int desktopDrops = 0;
    desktop.onDropOnDesktop = [&](UiPoint, IDragDropData*) { ++desktopDrops; };
    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 50, 50);
    send(qmplat::kWmMouseMove, qmplat::kMkLButton, 80, 50);
    mouseCursor().setDragData(std::make_unique<CTestDragData>("string"));
    send(qmplat::kWmMouseMove, qmplat::kMkLButton, 600, 600);
    send(qmplat::kWmLButtonUp, 0, 600, 600);
    EXPECT_EQ(desktopDrops, 1);
    EXPECT_TRUE(has(log, "source:drag 514 600,600"));
}

TEST_F(WindowProcTest, RadialMenuOpensAfterRightButtonHeldAndRunsCommand)
{
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    window.buttonResult = EMouseResult::Handled;
    window.menuFactory = [] { return oneItemMenu(kRadialRight, 42, "Answer"); };

    keysDown.insert(qmplat::kVkRButton);
    send(qmplat::kWmMouseMove, 0, 250, 250);
    send(qmplat::kWmRButtonDown, qmplat::kMkRButton, 250, 250);
    ASSERT_EQ(timers.count(kTimerRadialMenu), 1u);
    EXPECT_EQ(timers[kTimerRadialMenu], 1000u);
    EXPECT_EQ(gCaptureTarget, &window);
    EXPECT_EQ(getOpenRadialMenu(), nullptr);

    mainWindowProc(qmplat::kWmTimer, kTimerRadialMenu, 0);
    ASSERT_NE(getOpenRadialMenu(), nullptr);
    EXPECT_EQ(getRadialMenuCenter(), (UiPoint{250, 250}));
    EXPECT_EQ(timers.count(kTimerRadialMenu), 0u);

    keysDown.clear();
    log.clear();
    send(qmplat::kWmRButtonUp, 0, 330, 250);
    EXPECT_EQ(log, (CallLog{"window:command 42"}));
    EXPECT_EQ(getOpenRadialMenu(), nullptr);
    EXPECT_EQ(gCaptureTarget, nullptr);
}

TEST_F(WindowProcTest, TimerDoesNotOpenMenuWhenButtonWasReleased)
{
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    window.buttonResult = EMouseResult::Handled;
    window.menuFactory = [] { return new CRadialMenu; };
    send(qmplat::kWmRButtonDown, qmplat::kMkRButton, 250, 250);
    mainWindowProc(qmplat::kWmTimer, kTimerRadialMenu, 0);
    EXPECT_EQ(getOpenRadialMenu(), nullptr);
}

// A right click where the menu would have no item (a player's chat, say) opens none: neither an empty
// menu nor one whose only sub-menu is empty; a menu with an item still opens there afterwards.
TEST_F(WindowProcTest, AMenuWithoutItemsDoesNotOpen)
{
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    const std::function<CRadialMenu*()> emptyMenus[] = {
        [] { return new CRadialMenu; },
        []
        {
            auto* menu = new CRadialMenu;
            menu->addSubmenu(kRadialRight, "icon", "Nothing below", false);
            return menu;
        },
    };
    for (const auto& factory : emptyMenus)
    {
        window.menuFactory = factory;
        send(qmplat::kWmRButtonDown, qmplat::kMkRButton, 250, 250);
        send(qmplat::kWmRButtonUp, 0, 250, 250);
        EXPECT_EQ(getOpenRadialMenu(), nullptr);
        EXPECT_EQ(gCaptureTarget, nullptr);
        // The next left click reaches the window, as no menu waits for it.
        log.clear();
        send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 250, 250);
        send(qmplat::kWmLButtonUp, 0, 250, 250);
        EXPECT_TRUE(has(log, "window:button 513 250,250"));
    }
    window.menuFactory = [] { return oneItemMenu(kRadialRight, 42, "Answer"); };
    send(qmplat::kWmRButtonDown, qmplat::kMkRButton, 250, 250);
    send(qmplat::kWmRButtonUp, 0, 250, 250);
    EXPECT_NE(getOpenRadialMenu(), nullptr);
    log.clear();
    send(qmplat::kWmRButtonUp, 0, 330, 250);
    EXPECT_EQ(log, (CallLog{"window:command 42"}));
}

TEST_F(WindowProcTest, QuickRightReleaseOpensMenuAndRegisteredItemRunsSelection)
{
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    CRecordingTarget control("control", log, {100, 100, 200, 200}, &window);
    window.menuFactory = [&window]
    {
        auto* menu = new CRadialMenu;
        CRegisteredMenuItem item;
        item.used = 1;
        item.label = "Sub";
        item.icon = "icon";
        item.subItems.resize(8);
        item.subItems[2] = {1, "Deep", "icon", {}};
        std::vector<CRegisteredMenuItem> items(8);
        items[0] = item;
        window.addRegisteredMenuItems(menu, items);
        return menu;
    };
    send(qmplat::kWmRButtonDown, qmplat::kMkRButton, 150, 150);
    send(qmplat::kWmRButtonUp, 0, 150, 150);
    ASSERT_NE(getOpenRadialMenu(), nullptr);
    EXPECT_EQ(gCaptureTarget, &window);
    // Release on slot 0 opens the sub-menu (up, 80 units); its slot 2 lies 80 to the right of that.
    send(qmplat::kWmRButtonUp, 0, 150, 70);
    ASSERT_NE(getOpenRadialMenu(), nullptr);
    log.clear();
    send(qmplat::kWmRButtonUp, 0, 230, 70);
    EXPECT_EQ(log, (CallLog{"window:selection 0 2"}));
    EXPECT_EQ(getOpenRadialMenu(), nullptr);
}

// A control registers an item and dies while the menu is open; a new control is then built in the very
// same memory. The item must not reach the newcomer: it goes to the menu's owner.
TEST_F(WindowProcTest, RegisteredItemOfDeadTargetNeverReachesNewTargetAtSameAddress)
{
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    alignas(CRecordingTarget) unsigned char storage[sizeof(CRecordingTarget)];
    auto* control = new (storage) CRecordingTarget("control", log, {100, 100, 200, 200}, &window);
    std::vector<CRegisteredMenuItem> items(8);
    items[kRadialRight] = {1, "Mine", "icon", {}};
    window.menuFactory = [&]
    {
        auto* menu = new CRadialMenu;
        control->addRegisteredMenuItems(menu, items);
        return menu;
    };
    openRadialMenuAt(400, 400);
    ASSERT_NE(getOpenRadialMenu(), nullptr);
    ASSERT_EQ(gCaptureTarget, &window);
    const uint64_t oldSerial = control->serial();

    control->~CRecordingTarget();
    auto* newcomer = new (storage) CRecordingTarget("newcomer", log, {100, 100, 200, 200}, &window);
    ASSERT_EQ(static_cast<void*>(newcomer), static_cast<void*>(storage));
    EXPECT_NE(newcomer->serial(), oldSerial);

    log.clear();
    send(qmplat::kWmRButtonUp, 0, 480, 400);
    EXPECT_EQ(log, (CallLog{"window:selection 2"}));
    EXPECT_EQ(getOpenRadialMenu(), nullptr);
    newcomer->~CRecordingTarget();
}

// Item data that is an address or a small number never names a target, living or not.
TEST_F(WindowProcTest, ItemDataNamesTargetsOnlyBySerial)
{
    CRecordingTarget target("target", log, {0, 0, 10, 10});
    EXPECT_EQ(findLiveMouseTarget(mouseTargetItemData(&target)), &target);
    EXPECT_EQ(findLiveMouseTarget(reinterpret_cast<intptr_t>(static_cast<IMouseTarget*>(&target))), nullptr);
    for (intptr_t data : {intptr_t(0), intptr_t(1), intptr_t(-1), intptr_t(5)})
        EXPECT_EQ(findLiveMouseTarget(data), nullptr) << data;
    const intptr_t stale = mouseTargetItemData(new CRecordingTarget("gone", log, {0, 0, 1, 1}));
    delete findLiveMouseTarget(stale);
    EXPECT_EQ(findLiveMouseTarget(stale), nullptr);
}

TEST_F(WindowProcTest, MenuIsShiftedOnScreenAndPointerFollows)
{
    CRecordingTarget window("window", log, {0, 0, 1000, 800});
    addTopLevelMouseTarget(&window);
    window.menuFactory = [] { return oneItemMenu(kRadialLeft, 1, "Left"); };
    gUiScale = 1.5f;
    int movedX = 0;
    int movedY = 0;
    services.onMovePointerBy = [&](int dx, int dy)
    {
        movedX = dx;
        movedY = dy;
    };
    // Opened 5 units from the left edge: the slot at -80 plus 15 of margin must fit.
    openRadialMenuAt(5, 300);
    ASSERT_NE(getOpenRadialMenu(), nullptr);
    EXPECT_EQ(getRadialMenuCenter(), (UiPoint{95, 300}));
    EXPECT_EQ(movedX, 135);
    EXPECT_EQ(movedY, 0);
}

// Regression: a menu opened at the window's top edge kept only the middles of its slots 15 units inside,
// so the icons of a sub-menu there were cut by the edge. Opened with a right click through the window
// procedure, the menu moves down until the whole icon of its farthest sub-menu item is 15 units inside.
TEST_F(WindowProcTest, AMenuAtTheTopEdgeKeepsTheIconsOfItsSubMenusInside)
{
    static CBitmap icon;
    ASSERT_TRUE(icon.create(32, 32, true, false));
    setRadialIconLookup([](const std::string&) { return &icon; });
    CRecordingTarget window("window", log, {0, 0, 1000, 800});
    addTopLevelMouseTarget(&window);
    window.menuFactory = []
    {
        auto* menu = new CRadialMenu;
        CRadialMenu* sub = menu->addSubmenu(kRadialUp, "icon", "Exit Program", true);
        sub->setItem(kRadialUp, "icon", 1, "Return to Launcher", 0, true);
        sub->setItem(kRadialUpRight, "icon", 2, "Exit Program", 0, true);
        return menu;
    };
    send(qmplat::kWmMouseMove, 0, 500, 5);
    send(qmplat::kWmRButtonDown, qmplat::kMkRButton, 500, 5);
    send(qmplat::kWmRButtonUp, 0, 500, 5);
    ASSERT_NE(getOpenRadialMenu(), nullptr);
    // The sub-menu's top item lies 160 above the centre; its icon reaches 16 higher.
    EXPECT_EQ(getRadialMenuCenter(), (UiPoint{500, 160 + 16 + 15}));
    closeRadialMenu();
    setRadialIconLookup(nullptr);
}

TEST_F(WindowProcTest, ChordCancelsInteractionAndSuppressesMenu)
{
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    window.buttonResult = EMouseResult::Handled;
    window.menuFactory = [] { return oneItemMenu(0, 1, "x"); };
    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 100, 100);
    EXPECT_EQ(gCaptureTarget, &window);
    log.clear();
    send(qmplat::kWmRButtonDown, qmplat::kMkLButton | qmplat::kMkRButton, 100, 100);
    EXPECT_TRUE(has(log, "window:cancelled"));
    EXPECT_TRUE(has(log, "window:button 516 100,100"));
    EXPECT_TRUE(mouseCursor().isChord());
    EXPECT_EQ(timers.count(kTimerRadialMenu), 0u);
    // The chord's own press goes to the target again, then the right release opens no menu.
    send(qmplat::kWmRButtonUp, qmplat::kMkLButton, 100, 100);
    EXPECT_EQ(getOpenRadialMenu(), nullptr);
    EXPECT_TRUE(mouseCursor().isChord());
    send(qmplat::kWmLButtonUp, 0, 100, 100);
    EXPECT_FALSE(mouseCursor().isChord());
    EXPECT_EQ(gCaptureTarget, nullptr);
}

// The program menu (nothing took the right button) and a die's menu run their commands through the
// desktop and dice services; a modal window keeps every menu shut.
TEST_F(WindowProcTest, ProgramAndDiceMenusRunTheirCommands)
{
    std::vector<int> programCommands;
    desktop.onBuildProgramRadialMenu = [] { return oneItemMenu(kRadialUp, 7, "Options"); };
    desktop.onRunProgramMenuCommand = [&](int id) { programCommands.push_back(id); };
    // Only the die's address matters: it stands for a die of the scene.
    int dieStorage = 0;
    CDieBody* const die = reinterpret_cast<CDieBody*>(&dieStorage);
    std::vector<std::pair<CDieBody*, int>> diceCommands;
    dice.onHasScene = [] { return true; };
    dice.onFindDieAtPoint = [&](UiPoint point) -> CDieBody*
    { return point.x >= 600 && point.x < 620 && point.y >= 300 && point.y < 320 ? die : nullptr; };
    dice.onBuildDiceRadialMenu = [](CDieBody*) { return oneItemMenu(kRadialDown, 3, "Reroll"); };
    dice.onRunDiceMenuCommand = [&](CDieBody* which, int id) { diceCommands.push_back({which, id}); };

    modal = true;
    send(qmplat::kWmRButtonDown, qmplat::kMkRButton, 200, 200);
    send(qmplat::kWmRButtonUp, 0, 200, 200);
    EXPECT_EQ(getOpenRadialMenu(), nullptr);
    modal = false;

    send(qmplat::kWmRButtonDown, qmplat::kMkRButton, 200, 200);
    send(qmplat::kWmRButtonUp, 0, 200, 200);
    ASSERT_NE(getOpenRadialMenu(), nullptr);
    send(qmplat::kWmRButtonUp, 0, 200, 120);
    EXPECT_EQ(programCommands, (std::vector<int>{7}));
    EXPECT_EQ(getOpenRadialMenu(), nullptr);

    openRadialMenuAt(610, 310);
    ASSERT_NE(getOpenRadialMenu(), nullptr);
    EXPECT_EQ(gAppState.diceMenuDie, die);
    send(qmplat::kWmRButtonUp, 0, 610, 390);
    EXPECT_EQ(diceCommands, (std::vector<std::pair<CDieBody*, int>>{{die, 3}}));
    EXPECT_EQ(gAppState.diceMenuDie, nullptr);
    EXPECT_EQ(programCommands.size(), 1u);
}

// Dice picked up from the tray: a right press adds a die; any other release drops them on the target
// under the pointer (then back to rest), throws them into the landing area (a host holding Control
// throws openly), or releases them elsewhere into the tray.
TEST_F(WindowProcTest, DiceInHandAreDroppedThrownOrReleased)
{
    class CDiceData : public CTestDragData
    {
    public:
        CDiceData(CallLog& log) : CTestDragData("dice"), m_log(log) {}
        void addDie(const std::string&) override { m_log.push_back("add die"); }
        void clearSecret() override { m_log.push_back("open throw"); }

    private:
        CallLog& m_log;
    };
    CRecordingTarget window("window", log, {0, 0, 300, 300});
    addTopLevelMouseTarget(&window);
    window.dropResult = EMouseResult::Handled;
    dice.onHasScene = [] { return true; };
    dice.onLandingArea = [] { return RECT{500, 500, 700, 700}; };
    dice.onHandleMouseAction = [&](UiPoint, EDiceMouseAction action, IDragDropData*)
    {
        log.push_back("scene " + std::to_string(int(action)));
        return true;
    };
    dice.onPickUpTrayDice = [&] { mouseCursor().setDragData(std::make_unique<CDiceData>(log)); };
    CNetManager::setHasSession(true);
    gSession.setNetMode(kNetModeHost);

    struct SCase
    {
        int x, y;
        uint32_t keyFlags;
        CallLog expected;
    };
    const SCase cases[] = {
        {100, 100, 0, {"window:drop dice", "scene 4"}},
        {600, 600, qmplat::kMkControl, {"open throw", "scene 2"}},
        {600, 600, 0, {"scene 2"}},
        {900, 100, 0, {"scene 1"}},
    };
    for (const SCase& c : cases)
    {
        send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 800, 700);
        ASSERT_TRUE(gAppState.diceInHand);
        log.clear();
        send(qmplat::kWmRButtonDown, qmplat::kMkLButton | qmplat::kMkRButton, 800, 700);
        send(qmplat::kWmRButtonUp, qmplat::kMkLButton, 800, 700);
        EXPECT_TRUE(gAppState.diceInHand);
        send(qmplat::kWmLButtonUp, c.keyFlags, c.x, c.y);
        // Hover calls aside, the calls of the drop.
        CallLog dropped;
        for (const std::string& entry : log)
        {
            if (entry.find(":enter") == std::string::npos && entry.find(":leave") == std::string::npos &&
                entry.find(":update") == std::string::npos)
                dropped.push_back(entry);
        }
        CallLog expected{"add die"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(dropped, expected) << c.x << "," << c.y;
        EXPECT_FALSE(gAppState.diceInHand);
        EXPECT_EQ(mouseCursor().getDragData(), nullptr);
    }
    gSession.setNetMode(kNetModeNone);
    CNetManager::setHasSession(false);
}

// Dice in hand as the window leaves the screen go back as they do on Escape, whether they were carried or
// still lie where they were picked up, and whether the leave is seen once or twice (an iconify is both a
// minimize and a hide); the button still held when the window is back carries nothing, its release throws
// nothing, and the next press picks dice up again.
TEST_F(WindowProcTest, DiceInHandGoBackWhenTheWindowLeaves)
{
    CRecordingTarget window("window", log, {0, 0, 300, 300});
    addTopLevelMouseTarget(&window);
    window.dropResult = EMouseResult::Handled;
    dice.onHasScene = [] { return true; };
    dice.onLandingArea = [] { return RECT{500, 500, 700, 700}; };
    CallLog scene;
    dice.onHandleMouseAction = [&](UiPoint, EDiceMouseAction action, IDragDropData*)
    {
        if (action != EDiceMouseAction::PickUp)
            scene.push_back("scene " + std::to_string(int(action)));
        return true;
    };
    dice.onPickUpTrayDice = [&] { mouseCursor().setDragData(std::make_unique<CTestDragData>("dice")); };
    struct SCase
    {
        const char* name;
        bool carried;
        int leaves;
    };
    const SCase cases[] = {
        {"carried, seen once", true, 1},
        {"carried, seen twice", true, 2},
        {"where they were picked up, seen once", false, 1},
        {"where they were picked up, seen twice", false, 2},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 800, 700);
        if (c.carried)
            send(qmplat::kWmMouseMove, qmplat::kMkLButton, 600, 600);
        ASSERT_TRUE(gAppState.diceInHand);
        scene.clear();
        for (int leave = 0; leave < c.leaves; ++leave)
            mainWindowProc(qmplat::kWmCancelMode, qmplat::kMkLButton, 0);
        EXPECT_EQ(scene, (CallLog{"scene 4"}));
        EXPECT_FALSE(gAppState.diceInHand);
        EXPECT_EQ(mouseCursor().getDragData(), nullptr);
        log.clear();
        scene.clear();
        send(qmplat::kWmMouseMove, qmplat::kMkLButton, 600, 600);
        send(qmplat::kWmMouseMove, qmplat::kMkLButton, 100, 100);
        send(qmplat::kWmLButtonUp, 0, 100, 100);
        EXPECT_EQ(scene, CallLog{});
        EXPECT_EQ(gestureCalls(log), CallLog{});
        EXPECT_FALSE(gAppState.diceInHand);
        EXPECT_EQ(mouseCursor().getDragData(), nullptr);
    }
    // All buttons up: a press picks dice up again.
    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 800, 700);
    EXPECT_TRUE(gAppState.diceInHand);
    send(qmplat::kWmLButtonUp, 0, 900, 100);
    EXPECT_EQ(scene, CallLog{"scene 1"});
}

// Regression: the middle button or button 8 pressed with dice in hand threw them over the chat (and its
// release dropped them elsewhere). Another button cancels them as Escape does: they go back, and neither
// its release nor the left one throws anything. The left release alone drops them, as ever, and a button
// held before the dice were picked up throws nothing when it goes up.
TEST_F(WindowProcTest, AnotherButtonPutsDiceInHandBack)
{
    CRecordingTarget window("window", log, {0, 0, 300, 300});
    addTopLevelMouseTarget(&window);
    dice.onHasScene = [] { return true; };
    dice.onLandingArea = [] { return RECT{500, 500, 700, 700}; };
    CallLog scene;
    dice.onHandleMouseAction = [&](UiPoint, EDiceMouseAction action, IDragDropData*)
    {
        if (action != EDiceMouseAction::PickUp)
            scene.push_back("scene " + std::to_string(int(action)));
        return true;
    };
    dice.onPickUpTrayDice = [&] { mouseCursor().setDragData(std::make_unique<CTestDragData>("dice")); };
    struct SCase
    {
        const char* name;
        uint32_t down, up, flag;
        uint64_t extra;
    };
    const SCase cases[] = {
        {"middle", qmplat::kWmMButtonDown, qmplat::kWmMButtonUp, qmplat::kMkMButton, 0},
        {"button 8", qmplat::kWmXButtonDown, qmplat::kWmXButtonUp, qmplat::kMkXButton1, uint64_t(1) << 16},
        {"button 9", qmplat::kWmXButtonDown, qmplat::kWmXButtonUp, qmplat::kMkXButton2, uint64_t(2) << 16},
    };
    const uint32_t kL = qmplat::kMkLButton;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Picked up, carried over the chat, another button pressed and let go, the left let go there.
        send(qmplat::kWmLButtonDown, kL, 800, 700);
        send(qmplat::kWmMouseMove, kL, 600, 600);
        ASSERT_TRUE(gAppState.diceInHand);
        scene.clear();
        send(c.down, kL | c.flag | c.extra, 600, 600);
        EXPECT_EQ(scene, CallLog{"scene 4"});
        EXPECT_FALSE(gAppState.diceInHand);
        EXPECT_EQ(mouseCursor().getDragData(), nullptr);
        send(c.up, kL | c.extra, 600, 600);
        send(qmplat::kWmMouseMove, kL, 610, 610);
        send(qmplat::kWmLButtonUp, 0, 610, 610);
        EXPECT_EQ(scene, CallLog{"scene 4"}) << "nothing thrown afterwards";
        EXPECT_EQ(gestureCalls(log), CallLog{});

        // That button held first: the left press picks the dice up, that button's release drops nothing,
        // the left release over the chat throws them.
        scene.clear();
        send(c.down, c.flag | c.extra, 800, 700);
        send(qmplat::kWmLButtonDown, kL | c.flag, 800, 700);
        ASSERT_TRUE(gAppState.diceInHand);
        send(c.up, kL | c.extra, 700, 650);
        EXPECT_TRUE(gAppState.diceInHand);
        send(qmplat::kWmMouseMove, kL, 600, 600);
        send(qmplat::kWmLButtonUp, 0, 600, 600);
        EXPECT_EQ(scene, CallLog{"scene 2"});
        EXPECT_FALSE(gAppState.diceInHand);
    }
}

TEST_F(WindowProcTest, RightDragOpensMenuAtThreshold)
{
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    window.menuFactory = [] { return oneItemMenu(0, 1, "x"); };
    send(qmplat::kWmRButtonDown, qmplat::kMkRButton, 100, 100);
    send(qmplat::kWmMouseMove, qmplat::kMkRButton, 105, 100);
    EXPECT_EQ(getOpenRadialMenu(), nullptr);
    send(qmplat::kWmMouseMove, qmplat::kMkRButton, 110, 100);
    ASSERT_NE(getOpenRadialMenu(), nullptr);
    EXPECT_EQ(getRadialMenuCenter(), (UiPoint{110, 100}));
}

TEST_F(WindowProcTest, HoverEnterLeaveSetsAndCursorReset)
{
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    CRecordingTarget first("first", log, {10, 10, 100, 100}, &window);
    CRecordingTarget second("second", log, {110, 10, 200, 100}, &window);
    second.tooltipDelay = 800;

    send(qmplat::kWmMouseMove, 0, 20, 20);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (CallLog{"first:enter", "window:enter"}));
    EXPECT_TRUE(first.m_hovered);
    EXPECT_EQ(hoverChainSize(), 2u);
    EXPECT_EQ(timers[kTimerTooltip], 500u);

    log.clear();
    send(qmplat::kWmMouseMove, 0, 120, 20);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (CallLog{"first:leave", "second:enter", "window:update"}));
    EXPECT_FALSE(first.m_hovered);
    EXPECT_TRUE(second.m_hovered);
    EXPECT_EQ(timers[kTimerTooltip], 800u);

    log.clear();
    send(qmplat::kWmMouseMove, 0, 130, 30);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (CallLog{"second:update", "window:update"}));

    log.clear();
    mouseCursor().setCursor(kCursorHand);
    send(qmplat::kWmMouseMove, 0, 700, 700);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (CallLog{"second:leave", "window:leave"}));
    EXPECT_EQ(getHoverTarget(), nullptr);
    EXPECT_EQ(hoverChainSize(), 0u);
    EXPECT_EQ(mouseCursor().getCursorShape(), kCursorArrow);
}

TEST_F(WindowProcTest, HoverHandlerThatDestroysAnotherMemberIsSafe)
{
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    auto* first = new CRecordingTarget("first", log, {10, 10, 100, 100}, &window);
    auto* other = new CRecordingTarget("other", log, {300, 300, 400, 400});
    addTopLevelMouseTarget(other);
    send(qmplat::kWmMouseMove, 0, 20, 20);
    // Leaving "first" destroys it and the window's hover handler destroys nothing; then moving to
    // "other" whose enter handler deletes itself.
    first->onHoverDo = [&](bool entered)
    {
        if (!entered)
            delete first;
    };
    other->onHoverDo = [&](bool entered)
    {
        if (entered)
            delete other;
    };
    send(qmplat::kWmMouseMove, 0, 350, 350);
    EXPECT_EQ(getHoverTarget(), nullptr);
    send(qmplat::kWmMouseMove, 0, 20, 20);
    EXPECT_EQ(getHoverTarget(), &window);
}

TEST_F(WindowProcTest, TooltipShowsAfterDelayAlignedBottomAndClamped)
{
    CRecordingTarget window("window", log, {0, 0, 1000, 800});
    addTopLevelMouseTarget(&window);
    window.tooltip = "0123456789"; // 100 by 20 with the test font
    window.tooltipAlignment = 18;
    STooltipStyle style;
    style.fontName = "tooltipfont";
    style.frameOffset = {5, 5, 5, 5};
    setTooltipStyle(style);

    send(qmplat::kWmMouseMove, 0, 300, 300);
    ASSERT_EQ(timers.count(kTimerTooltip), 1u);
    mainWindowProc(qmplat::kWmTimer, kTimerTooltip, 0);
    EXPECT_TRUE(isTooltipShown());
    EXPECT_EQ(timers.count(kTimerTooltip), 0u);
    // 110 by 30 with the frame, centred above the mouse.
    EXPECT_EQ(getTooltipRect(), (RECT{245, 270, 355, 300}));

    // Near the top edge it is pushed down to 0; near the right edge back inside the client area.
    send(qmplat::kWmMouseMove, 0, 990, 10);
    EXPECT_EQ(getTooltipRect(), (RECT{890, 0, 1000, 30}));

    // A desktop-anchored tooltip counts negative offsets from the right and bottom edges.
    window.tooltipAnchor = 2;
    window.tooltipAlignment = 20;
    window.tooltipOffset = {-10, -10};
    send(qmplat::kWmMouseMove, 0, 500, 500);
    EXPECT_EQ(getTooltipRect(), (RECT{880, 760, 990, 790}));
}

// Regression: a tooltip that follows the mouse sat over the control it explains (centred above the mouse
// point, which lies on the control). It goes above the control, below it where there is no room above,
// and beside it for a button in a column along the window's left or right edge; a control too large for
// any of these keeps it where the mouse put it. Regression: it then lay over the text beside the control (a
// field's label above it, the error line above a button): it takes the nearest place, above or below, that
// covers none of that text, or beside the control; with no such place it stays clear of its control alone.
TEST_F(WindowProcTest, ATooltipFollowingTheMouseLeavesItsControlUncovered)
{
    CRecordingTarget window("window", log, {0, 0, 1000, 800});
    addTopLevelMouseTarget(&window);
    STooltipStyle style;
    style.fontName = "tooltipfont";
    style.frameOffset = {5, 5, 5, 5};
    setTooltipStyle(style);
    struct SCase
    {
        const char* name;
        RECT control;
        int mouseX;
        int mouseY;
        RECT tooltip; // 110 by 30 with the frame
        std::vector<RECT> texts = {};
    };
    const RECT field{400, 300, 600, 340};
    const SCase cases[] = {
        {"a field in the middle: above it", field, 500, 330, {445, 268, 555, 298}},
        {"its label above: below the field", field, 500, 330, {445, 342, 555, 372}, {{400, 276, 600, 298}}},
        {"a label above and a line below: above the label",
         field,
         500,
         330,
         {445, 244, 555, 274},
         {{400, 276, 600, 298}, {400, 350, 600, 370}}},
        {"a column of text above and below: beside the field",
         field,
         500,
         330,
         {602, 305, 712, 335},
         {{400, 0, 600, 298}, {400, 342, 600, 800}}},
        {"text all round: clear of the field alone",
         field,
         500,
         330,
         {445, 268, 555, 298},
         {{0, 0, 1000, 298}, {0, 342, 1000, 800}, {0, 298, 398, 342}, {602, 298, 1000, 342}}},
        {"a button at the top: below it", {400, 10, 500, 50}, 450, 40, {395, 52, 505, 82}},
        {"a button at the right edge: left of it", {950, 20, 1000, 70}, 975, 60, {838, 30, 948, 60}},
        {"a button at the left edge: right of it", {0, 300, 40, 340}, 20, 330, {42, 305, 152, 335}},
        {"a wide button at the right edge: above it", {700, 600, 1000, 650}, 900, 630, {845, 568, 955, 598}},
        {"a control as large as the window: where the mouse put it",
         {0, 0, 1000, 800},
         500,
         400,
         {445, 370, 555, 400}},
    };
    for (const SCase& c : cases)
    {
        CRecordingTarget control("control", log, c.control, &window);
        control.tooltip = "0123456789";
        control.tooltipAlignment = 18;
        control.tooltipKeepsClear = true;
        control.textAreas = c.texts;
        send(qmplat::kWmMouseMove, 0, c.mouseX, c.mouseY);
        mainWindowProc(qmplat::kWmTimer, kTimerTooltip, 0);
        ASSERT_TRUE(isTooltipShown()) << c.name;
        EXPECT_EQ(getTooltipRect(), c.tooltip) << c.name;
        send(qmplat::kWmMouseMove, 0, 5, 795);
    }
}

// Regression: a button's tooltip stayed on screen after its click, over the window the click opened. A press
// takes it away; it stays away while the pointer moves on the same control with the same tooltip, and comes
// again on another control, or when the control's tooltip changes.
TEST_F(WindowProcTest, APressTakesTheTooltipAwayUntilThePointerMovesOn)
{
    CRecordingTarget window("window", log, {0, 0, 1000, 800});
    addTopLevelMouseTarget(&window);
    STooltipStyle style;
    style.fontName = "tooltipfont";
    setTooltipStyle(style);
    CRecordingTarget button("button", log, {100, 100, 200, 140}, &window);
    button.tooltip = "Open the map";
    CRecordingTarget other("other", log, {300, 100, 400, 140}, &window);
    other.tooltip = "Close";
    auto shownAfterDelay = [&]
    {
        mainWindowProc(qmplat::kWmTimer, kTimerTooltip, 0);
        return isTooltipShown();
    };
    send(qmplat::kWmMouseMove, 0, 150, 120);
    ASSERT_TRUE(shownAfterDelay());
    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 150, 120);
    EXPECT_FALSE(isTooltipShown()) << "the press took it away";
    send(qmplat::kWmLButtonUp, 0, 150, 120);
    send(qmplat::kWmMouseMove, 0, 152, 121);
    EXPECT_FALSE(shownAfterDelay()) << "moving on the same control";
    button.tooltip = "Close the map";
    send(qmplat::kWmMouseMove, 0, 153, 121);
    EXPECT_TRUE(shownAfterDelay()) << "the control's tooltip changed";
    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 153, 121);
    send(qmplat::kWmLButtonUp, 0, 153, 121);
    send(qmplat::kWmMouseMove, 0, 350, 120);
    EXPECT_TRUE(shownAfterDelay()) << "another control";
    EXPECT_EQ(getTooltipTarget(), &other);
}

// Regression: a tooltip stayed where the old layout had put it after the window changed size.
TEST_F(WindowProcTest, ASizeChangeTakesTheTooltipAway)
{
    CRecordingTarget window("window", log, {0, 0, 1000, 800});
    addTopLevelMouseTarget(&window);
    window.tooltip = "0123456789";
    STooltipStyle style;
    style.fontName = "tooltipfont";
    setTooltipStyle(style);
    for (const uint64_t kind : {qmplat::kSizeRestored, qmplat::kSizeMaximized})
    {
        send(qmplat::kWmMouseMove, 0, 300, 300);
        mainWindowProc(qmplat::kWmTimer, kTimerTooltip, 0);
        ASSERT_TRUE(isTooltipShown()) << kind;
        const RECT shown = getTooltipRect();
        dirty.clear();
        mainWindowProc(qmplat::kWmSize, kind, 0);
        EXPECT_FALSE(isTooltipShown()) << kind;
        EXPECT_EQ(dirty, (std::vector<RECT>{shown})) << kind;
        // The next move over the target starts its delay again.
        timers.clear();
        send(qmplat::kWmMouseMove, 0, 301, 300);
        EXPECT_EQ(timers.count(kTimerTooltip), 1u) << kind;
    }
    mainWindowProc(qmplat::kWmSize, qmplat::kSizeRestored, 0);
}

// Every redraw of a shown tooltip wrapped its text again; the lines of its layout are kept while the
// target's text stays the same.
TEST_F(WindowProcTest, ShownTooltipIsNotWrappedAgainOnEveryRedraw)
{
    CRecordingTarget window("window", log, {0, 0, 1000, 800});
    addTopLevelMouseTarget(&window);
    window.tooltip = "0123456789";
    STooltipStyle style;
    style.fontName = "tooltipfont";
    setTooltipStyle(style);
    int wraps = 0;
    auto wrap = host.onWrapTooltipText;
    host.onWrapTooltipText =
        [&](const std::string& font, const std::string& text, int width, STooltipTextLayout& out)
    {
        ++wraps;
        return wrap(font, text, width, out);
    };
    send(qmplat::kWmMouseMove, 0, 300, 300);
    mainWindowProc(qmplat::kWmTimer, kTimerTooltip, 0);
    ASSERT_TRUE(isTooltipShown());
    const int laidOut = wraps;
    CGraphics graphics;
    for (int frame = 0; frame < 3; ++frame)
        drawTooltip(graphics);
    EXPECT_EQ(wraps, laidOut);

    // A text changed behind the layout is wrapped for drawing, as before.
    window.tooltip = "other";
    drawTooltip(graphics);
    EXPECT_EQ(wraps, laidOut + 1);
}

// Only one tooltip is ever on screen: one that moves with the point under the mouse (a bag's folders), and
// one left behind when the mouse goes to another target, clear their old place first.
TEST_F(WindowProcTest, ATooltipClearsItsOldPlaceBeforeAnotherShows)
{
    CRecordingTarget window("window", log, {0, 0, 1000, 800});
    addTopLevelMouseTarget(&window);
    CRecordingTarget other("other", log, {600, 0, 1000, 800}, &window);
    window.tooltip = "0123456789";
    window.tooltipAlignment = 18;
    other.tooltip = "01234";
    STooltipStyle style;
    style.fontName = "tooltipfont";
    style.frameOffset = {5, 5, 5, 5};
    setTooltipStyle(style);
    // Kept by the handler itself: the fixture's tear-down still invalidates.
    auto invalidated = std::make_shared<std::vector<RECT>>();
    host.onInvalidateRect = [invalidated](const RECT& rect) { invalidated->push_back(rect); };
    auto cleared = [&](const RECT& rect)
    { return std::find(invalidated->begin(), invalidated->end(), rect) != invalidated->end(); };

    send(qmplat::kWmMouseMove, 0, 300, 300);
    mainWindowProc(qmplat::kWmTimer, kTimerTooltip, 0);
    const RECT first = getTooltipRect();
    ASSERT_EQ(first, (RECT{245, 270, 355, 300}));

    // The target shows its tooltip again for another point under the mouse.
    invalidated->clear();
    window.tooltipAnchor = 1;
    window.tooltipOffset = {100, 100};
    showTooltip();
    EXPECT_TRUE(cleared(first));
    EXPECT_NE(getTooltipRect(), first);

    // The mouse goes to another target: the shown tooltip is cleared before that target's delay starts.
    const RECT second = getTooltipRect();
    invalidated->clear();
    send(qmplat::kWmMouseMove, 0, 700, 300);
    EXPECT_TRUE(cleared(second));
    EXPECT_FALSE(isTooltipShown());
}

// A target destroyed while its tooltip shows takes the tooltip off the screen.
TEST_F(WindowProcTest, DestroyedTargetTakesItsTooltipAlong)
{
    auto* window = new CRecordingTarget("window", log, {0, 0, 1000, 800});
    addTopLevelMouseTarget(window);
    window->tooltip = "0123456789";
    STooltipStyle style;
    style.fontName = "tooltipfont";
    setTooltipStyle(style);
    send(qmplat::kWmMouseMove, 0, 300, 300);
    mainWindowProc(qmplat::kWmTimer, kTimerTooltip, 0);
    ASSERT_TRUE(isTooltipShown());
    const RECT shown = getTooltipRect();
    dirty.clear();
    delete window;
    EXPECT_FALSE(isTooltipShown());
    EXPECT_EQ(getTooltipTarget(), nullptr);
    EXPECT_TRUE(isRectEmpty(getTooltipRect()));
    EXPECT_EQ(dirty, (std::vector<RECT>{shown}));
}

TEST_F(WindowProcTest, TooltipNeedsFontAndText)
{
    CRecordingTarget window("window", log, {0, 0, 1000, 800});
    addTopLevelMouseTarget(&window);
    window.tooltip = "text";
    send(qmplat::kWmMouseMove, 0, 300, 300);
    mainWindowProc(qmplat::kWmTimer, kTimerTooltip, 0);
    EXPECT_FALSE(isTooltipShown()); // no tooltip font in the ruleset
    STooltipStyle style;
    style.fontName = "unregistered";
    setTooltipStyle(style);
    mainWindowProc(qmplat::kWmTimer, kTimerTooltip, 0);
    EXPECT_FALSE(isTooltipShown());
}

TEST_F(WindowProcTest, WheelNotchesGoToHitTargetAndParents)
{
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    CRecordingTarget list("list", log, {10, 10, 100, 100}, &window);
    window.wheelResult = EMouseResult::Handled;
    auto wheel = [&](int delta)
    {
        mainWindowProc(qmplat::kWmMouseWheel, uint64_t(uint16_t(delta)) << 16,
                       int64_t(qmplat::makePointParam(20, 20)));
    };
    wheel(-240);
    wheel(60);
    EXPECT_EQ(log, (CallLog{"list:wheel -2", "window:wheel -2", "list:wheel 0", "window:wheel 0"}));
}

TEST_F(WindowProcTest, ScaledMousePositionIsInUiUnits)
{
    gUiScale = 1.5f;
    send(qmplat::kWmMouseMove, 0, 300, 150);
    EXPECT_EQ(mouseCursor().getPosition(), (UiPoint{200, 100}));
}

class CRecordingFocus : public IKeyboardFocusTarget
{
public:
    CRecordingFocus(std::string name, CallLog& log) : m_name(std::move(name)), m_log(log) {}
    ~CRecordingFocus() override
    {
        if (getChatEntryBoxFocusTarget() == this)
            setChatEntryBoxFocusTarget(nullptr);
    }
    void onFocusLost() override
    {
        m_log.push_back(m_name + ":lost " + (hasFocus() ? "focused" : "unfocused"));
    }
    void onFocusGained() override { m_log.push_back(m_name + ":gained"); }
    int onKey(uint32_t message, uint32_t key, uint32_t scan) override
    {
        m_log.push_back(m_name + ":key " + std::to_string(message) + " " + std::to_string(key) + " " +
                        std::to_string(scan));
        return 1;
    }

private:
    std::string m_name;
    CallLog& m_log;
};

TEST_F(WindowProcTest, FunctionKeysRunHotKeysOnceAndRepeatsReachFocus)
{
    std::vector<int> hotKeys;
    desktop.onActivateHotKey = [&](int index) { hotKeys.push_back(index); };
    CRecordingFocus field("field", log);
    field.takeFocus();
    log.clear();
    const int64_t firstPress = int64_t(0x3F) << 16;
    mainWindowProc(qmplat::kWmKeyDown, qmplat::kVkF1 + 4, firstPress);
    mainWindowProc(qmplat::kWmKeyDown, qmplat::kVkF1 + 4, firstPress | kKeyRepeatBit);
    mainWindowProc(qmplat::kWmKeyDown, (qmplat::kVkF1 + 11), firstPress);
    EXPECT_EQ(hotKeys, (std::vector<int>{4, 11}));
    EXPECT_EQ(log, (CallLog{"field:key 256 116 63"}));
}

TEST_F(WindowProcTest, ModifierKeysRedrawTheirLabelsAndPrintScreenTakesAShot)
{
    const RECT bar{0, 700, 400, 740};
    const RECT entry{0, 760, 300, 780};
    desktop.onHotKeyBarRect = [&] { return bar; };
    dice.onChatEntryRect = [&] { return entry; };
    int shots = 0;
    desktop.onTakeScreenshot = [&] { ++shots; };
    CRecordingFocus field("field", log);
    field.takeFocus();
    log.clear();
    for (uint32_t key : {qmplat::kVkShift, qmplat::kVkControl, qmplat::kVkMenu})
    {
        dirty.clear();
        mainWindowProc(qmplat::kWmKeyDown, key, 0);
        EXPECT_EQ(dirty, (std::vector<RECT>{bar, entry})) << key;
        dirty.clear();
        mainWindowProc(qmplat::kWmSysKeyUp, key, 0);
        EXPECT_EQ(dirty, (std::vector<RECT>{bar, entry})) << key;
    }
    EXPECT_TRUE(log.empty()); // modifiers never reach the focused control
    mainWindowProc(qmplat::kWmKeyUp, qmplat::kVkSnapshot, 0);
    EXPECT_EQ(shots, 1);
}

TEST_F(WindowProcTest, ActivatePaintSizingAndTabletMessages)
{
    std::vector<std::string> calls;
    bool deviceUsable = false;
    bool switching = false;
    services.onIsDeviceUsable = [&] { return deviceUsable; };
    services.onIsModeSwitchInProgress = [&] { return switching; };
    services.onTabletActivate = [&](bool on) { calls.push_back(on ? "tablet on" : "tablet off"); };
    services.onUpdateImageFolders = [&] { calls.push_back("images"); };
    services.onRescanTokenFolders = [&] { calls.push_back("tokens"); };
    services.onRaiseWindow = [&] { calls.push_back("raise"); };
    services.onDrawLoadingScreen = [&] { calls.push_back("loading"); };
    services.onTabletPacket = [&](uint64_t serial) { calls.push_back("packet " + std::to_string(serial)); };
    services.onTabletProximity = [&](int p) { calls.push_back("proximity " + std::to_string(p)); };
    services.onWindowRect = [] { return RECT{10, 20, 1210, 920}; };
    RECT bar{};
    desktop.onHotKeyBarRect = [&] { return bar; };

    mainWindowProc(qmplat::kWmActivate, 1, 0); // device not usable, not maximized, empty bar
    EXPECT_TRUE(dirty.empty());
    deviceUsable = true;
    gAppState.windowMaximized = true;
    bar = {0, 700, 400, 740};
    mainWindowProc(qmplat::kWmActivate, 2, 0);
    mainWindowProc(qmplat::kWmActivate, 0, 0);
    EXPECT_EQ(dirty, (std::vector<RECT>{bar, bar}));
    gAppState.windowMaximized = false;

    invalidateAllCount = 0;
    mainWindowProc(qmplat::kWmPaint, 0, 0);
    switching = true;
    mainWindowProc(qmplat::kWmPaint, 0, 0);
    EXPECT_EQ(invalidateAllCount, 2);
    EXPECT_EQ(mainWindowProc(kWmEraseBkgnd, 0, 0), 1);

    // While a mode switch reloads, the window keeps its rectangle.
    RECT rect{0, 0, 300, 200};
    EXPECT_EQ(mainWindowProc(kWmSizing, kWmszBottomRight, reinterpret_cast<int64_t>(&rect)), 1);
    EXPECT_EQ(rect, (RECT{10, 20, 1210, 920}));
    switching = false;

    mainWindowProc(kWmTabletPacket, 77, 0);
    mainWindowProc(kWmTabletProximity, 0, 0x10001);
    EXPECT_EQ(calls, (std::vector<std::string>{"tablet on", "tablet on", "images", "tokens", "raise",
                                               "tablet off", "loading", "packet 77", "proximity 1"}));
}

TEST_F(WindowProcTest, KeysWithoutFocusGoToChatEntryBox)
{
    // Without a chat entry box (the launcher) keys reach nobody.
    mainWindowProc(qmplat::kWmChar, 'a', 0);
    EXPECT_EQ(getKeyboardFocusTarget(), nullptr);

    CRecordingFocus chat("chat", log);
    setChatEntryBoxFocusTarget(&chat);
    mainWindowProc(qmplat::kWmChar, 'a', 0);
    EXPECT_EQ(log, (CallLog{"chat:gained", "chat:key 258 97 0"}));
    clearKeyboardFocus();
}

TEST_F(WindowProcTest, EscapeCancelsDrag)
{
    CRecordingTarget source("source", log, {0, 0, 100, 100});
    addTopLevelMouseTarget(&source);
    source.dragResult = EMouseResult::Handled;
    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 50, 50);
    send(qmplat::kWmMouseMove, qmplat::kMkLButton, 80, 50);
    mouseCursor().setDragData(std::make_unique<CTestDragData>("string"));
    log.clear();
    mainWindowProc(qmplat::kWmKeyDown, qmplat::kVkEscape, 0);
    EXPECT_EQ(log, (CallLog{"source:cancelled"}));
    EXPECT_FALSE(mouseCursor().isDragging());
    EXPECT_EQ(mouseCursor().getDragData(), nullptr);
    EXPECT_EQ(gCaptureTarget, nullptr);
}

// Regression: Escape did nothing to an open radial menu. It closes the menu without running an item,
// whether the menu opened on a quick release or is held open by the right button (whose release then
// opens nothing again); the key does not reach the focus target.
TEST_F(WindowProcTest, EscapeClosesAnOpenRadialMenu)
{
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    window.menuFactory = [] { return oneItemMenu(kRadialRight, 42, "Answer"); };
    CRecordingFocus chat("chat", log);
    setChatEntryBoxFocusTarget(&chat);
    for (const bool held : {false, true})
    {
        // A held menu belongs to the target that took the press; a quick release opens it where none did.
        window.buttonResult = held ? EMouseResult::Handled : EMouseResult::NotHandled;
        send(qmplat::kWmMouseMove, 0, 250, 250);
        send(qmplat::kWmRButtonDown, qmplat::kMkRButton, 250, 250);
        if (held)
        {
            keysDown.insert(qmplat::kVkRButton);
            mainWindowProc(qmplat::kWmTimer, kTimerRadialMenu, 0);
        }
        else
            send(qmplat::kWmRButtonUp, 0, 250, 250);
        ASSERT_NE(getOpenRadialMenu(), nullptr) << held;
        send(qmplat::kWmMouseMove, held ? qmplat::kMkRButton : 0, 330, 250);
        log.clear();
        mainWindowProc(qmplat::kWmKeyDown, qmplat::kVkEscape, 0);
        EXPECT_EQ(getOpenRadialMenu(), nullptr) << held;
        EXPECT_EQ(gCaptureTarget, nullptr) << held;
        if (held)
        {
            keysDown.clear();
            send(qmplat::kWmRButtonUp, 0, 330, 250);
            EXPECT_EQ(getOpenRadialMenu(), nullptr) << "the held button's release";
        }
        EXPECT_EQ(log, CallLog{}) << held;
    }
    clearKeyboardFocus();
    setChatEntryBoxFocusTarget(nullptr);
}

// A menu open when the window leaves the screen (minimized, unmapped) closes as on Escape, and nothing of it
// runs: neither the held button's release nor a click when the window is back. A menu built for a target
// whose capture ended meanwhile (its window closed) runs nothing either, above all not the program command
// of the same number. Without such an end the same choice reaches the target.
TEST_F(WindowProcTest, ATargetsMenuRunsNothingOnceTheWindowLeftOrItsTargetWentAway)
{
    std::vector<int> programCommands;
    desktop.onBuildProgramRadialMenu = [] { return oneItemMenu(kRadialRight, 1, "Exit"); };
    desktop.onRunProgramMenuCommand = [&](int id) { programCommands.push_back(id); };
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    window.menuFactory = [] { return oneItemMenu(kRadialRight, 1, "Close"); };
    enum class EEnd
    {
        kNone,
        kWindowLeft,
        kCaptureEnded,
    };
    struct SCase
    {
        const char* name;
        bool held; // the right button held until the menu opened, and through the end
        EEnd end;
        const char* ran; // what the choice ran on the target
    };
    const SCase cases[] = {
        {"quick menu, chosen", false, EEnd::kNone, "window:command 1"},
        {"held menu, chosen", true, EEnd::kNone, "window:command 1"},
        {"quick menu, window left", false, EEnd::kWindowLeft, nullptr},
        {"held menu, window left", true, EEnd::kWindowLeft, nullptr},
        {"quick menu, its window closed", false, EEnd::kCaptureEnded, nullptr},
        {"held menu, its window closed", true, EEnd::kCaptureEnded, nullptr},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        window.buttonResult = c.held ? EMouseResult::Handled : EMouseResult::NotHandled;
        send(qmplat::kWmMouseMove, 0, 250, 250);
        send(qmplat::kWmRButtonDown, qmplat::kMkRButton, 250, 250);
        if (c.held)
        {
            keysDown.insert(qmplat::kVkRButton);
            mainWindowProc(qmplat::kWmTimer, kTimerRadialMenu, 0);
        }
        else
            send(qmplat::kWmRButtonUp, 0, 250, 250);
        ASSERT_NE(getOpenRadialMenu(), nullptr);
        ASSERT_EQ(gCaptureTarget, &window);
        const uint32_t held = c.held ? qmplat::kMkRButton : 0;
        send(qmplat::kWmMouseMove, held, 330, 250);
        log.clear();
        if (c.end == EEnd::kWindowLeft)
        {
            mainWindowProc(qmplat::kWmCancelMode, held, 0);
            EXPECT_EQ(getOpenRadialMenu(), nullptr);
        }
        else if (c.end == EEnd::kCaptureEnded)
            cancelMouseCaptureWithin(&window);
        // The held button's release on the item, or a left click on it.
        keysDown.clear();
        if (c.held)
            send(qmplat::kWmRButtonUp, 0, 330, 250);
        else
        {
            send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 330, 250);
            send(qmplat::kWmLButtonUp, 0, 330, 250);
        }
        CallLog ran;
        for (const std::string& entry : gestureCalls(log))
        {
            if (entry.find(":command") != std::string::npos || entry.find(":selection") != std::string::npos)
                ran.push_back(entry);
        }
        EXPECT_EQ(ran, c.ran ? CallLog{c.ran} : CallLog{});
        EXPECT_EQ(programCommands, std::vector<int>{});
        EXPECT_EQ(getOpenRadialMenu(), nullptr);
        EXPECT_EQ(gCaptureTarget, nullptr);
        EXPECT_EQ(timers.count(kTimerRadialMenu), 0u);
    }
}

TEST_F(WindowProcTest, TickTimerTicksSnapshotAndSkipsDestroyedTargets)
{
    std::vector<std::string> order;
    CUserStateRecorder users;
    users.onNetworkUpdate = [&] { order.push_back("network"); };
    desktop.onTickTokenMovement = [&] { order.push_back("tokens"); };
    auto* first = new CRecordingTarget("first", log, {});
    auto* second = new CRecordingTarget("second", log, {});
    addTickTarget(first);
    addTickTarget(second);
    addTickTarget(first);
    // Whichever ticks first destroys the other.
    first->onTickDo = [&]
    {
        delete second;
        second = nullptr;
    };
    second->onTickDo = [&]
    {
        delete first;
        first = nullptr;
    };
    mainWindowProc(qmplat::kWmTimer, kTimerTick, 0);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(order, (std::vector<std::string>{"network", "tokens"}));
    delete first;
    delete second;
}

TEST_F(WindowProcTest, TimersAreIgnoredDuringModeSwitch)
{
    CRecordingTarget ticking("ticking", log, {});
    addTickTarget(&ticking);
    bool switching = true;
    services.onIsModeSwitchInProgress = [&] { return switching; };
    mainWindowProc(qmplat::kWmTimer, kTimerTick, 0);
    EXPECT_TRUE(log.empty());
    switching = false;
    mainWindowProc(qmplat::kWmTimer, kTimerTick, 0);
    EXPECT_EQ(log, (CallLog{"ticking:tick"}));
}

TEST_F(WindowProcTest, AutosaveReportsOnlyASaveThatWorked)
{
    CLogCapture capture;
    bool saved = false;
    services.onSaveCampaign = [&] { return saved; };
    mainWindowProc(qmplat::kWmTimer, kTimerAutosave, 0);
    EXPECT_FALSE(capture.contains("Campaign saved."));
    saved = true;
    mainWindowProc(qmplat::kWmTimer, kTimerAutosave, 0);
    EXPECT_TRUE(capture.contains("Campaign saved."));
}

TEST_F(WindowProcTest, TypingAndIdleStatesInNetworkedSession)
{
    std::vector<int> states;
    CUserStateRecorder users;
    users.onState = [&](EUserState state) { states.push_back(int(state)); };
    CRecordingFocus chat("chat", log);
    setChatEntryBoxFocusTarget(&chat);
    CRecordingFocus field("field", log);

    gSession.setNetMode(kNetModeHost);
    field.takeFocus();
    mainWindowProc(qmplat::kWmChar, 'a', 0); // typing in a sheet field is not reported
    EXPECT_TRUE(states.empty());
    chat.takeFocus();
    mainWindowProc(qmplat::kWmChar, 'a', 0);
    mainWindowProc(qmplat::kWmChar, 'b', 0);
    EXPECT_EQ(timers[kTimerTyping], 5000u);
    mainWindowProc(qmplat::kWmKeyDown, qmplat::kVkReturn, 0);
    EXPECT_EQ(states, (std::vector<int>{1, 0}));
    EXPECT_EQ(timers[kTimerIdle], 120000u);
    mainWindowProc(qmplat::kWmTimer, kTimerIdle, 0);
    mainWindowProc(qmplat::kWmMouseMove, 0, 0);
    EXPECT_EQ(states, (std::vector<int>{1, 0, 2, 0}));

    gSession.setNetMode(kNetModeNone);
    clearKeyboardFocus();
}

// The least size comes from the window services (the program's own capped least size with the frame);
// sizing widens and heightens the rectangle from the edge the user drags.
TEST_F(WindowProcTest, SizingKeepsMinimumAtScale)
{
    services.onMinimumWindowSize = [](int& width, int& height)
    {
        width = 1200;
        height = 900;
    };
    RECT rect{100, 100, 600, 400};
    mainWindowProc(kWmSizing, kWmszBottomRight, reinterpret_cast<int64_t>(&rect));
    EXPECT_EQ(rect, (RECT{100, 100, 1300, 1000}));
    rect = {100, 100, 600, 400};
    mainWindowProc(kWmSizing, kWmszTopLeft, reinterpret_cast<int64_t>(&rect));
    EXPECT_EQ(rect, (RECT{-600, -500, 600, 400}));
}

TEST_F(WindowProcTest, DestroyedMenuOwnerClosesMenu)
{
    auto* window = new CRecordingTarget("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(window);
    window->menuFactory = [] { return oneItemMenu(0, 1, "x"); };
    openRadialMenuAt(100, 100);
    ASSERT_NE(getOpenRadialMenu(), nullptr);
    delete window;
    EXPECT_EQ(getOpenRadialMenu(), nullptr);
    EXPECT_EQ(gCaptureTarget, nullptr);
}

TEST_F(WindowProcTest, DroppedFileIsOfferedToTargetThenParent)
{
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    CRecordingTarget control("control", log, {10, 10, 100, 100}, &window);
    window.dropResult = EMouseResult::Handled;
    // The window asks for a rescan of the token folders: it runs once, after the drop.
    bool rescanRequested = false;
    window.onDropDo = [&] { rescanRequested = true; };
    services.onTakeTokenFolderRescanRequest = [&] { return std::exchange(rescanRequested, false); };
    services.onRescanTokenFolders = [&] { log.push_back("rescan"); };
    std::vector<std::string> paths;
    services.onMakeFileDragData = [&](const std::string& path)
    {
        paths.push_back(path);
        return std::make_unique<CTestDragData>("file");
    };
    qmplat::SMessage message;
    message.message = qmplat::kWmDropFiles;
    message.lParam = qmplat::makePointParam(20, 20);
    message.text = "/tmp/map.png";
    mainWindowProc(message);
    EXPECT_EQ(paths, (std::vector<std::string>{"/tmp/map.png"}));
    EXPECT_EQ(log, (CallLog{"control:drop file", "window:drop file", "rescan"}));
    EXPECT_FALSE(gAppState.inFileDrop);
}

TEST_F(WindowProcTest, FilesOfOneDropRefusedInPartGoAllToTheParent)
{
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    CRecordingTarget control("control", log, {10, 10, 100, 100}, &window);
    window.dropResult = EMouseResult::Handled;
    control.dropResult = EMouseResult::Handled;
    control.onDropDo = [&] { control.dropResult = EMouseResult::NotHandled; }; // takes the first file only
    services.onMakeFileDragData = [](const std::string& path)
    { return std::make_unique<CTestDragData>(path); };
    qmplat::SMessage message;
    message.message = qmplat::kWmDropFiles;
    message.lParam = qmplat::makePointParam(20, 20);
    message.text = "a.png";
    message.files = {"a.png", "b.png"};
    mainWindowProc(message);
    EXPECT_EQ(
        log, (CallLog{"control:drop a.png", "control:drop b.png", "window:drop a.png", "window:drop b.png"}));
}

TEST_F(WindowProcTest, GesturePointIsInClientUnitsAndFollowsTheGesture)
{
    struct CGestureTarget : CRecordingTarget
    {
        using CRecordingTarget::CRecordingTarget;
        CallLog* out = nullptr;
        EMouseResult onGesture(const SGestureInfo& info, UiPoint point) override
        {
            out->push_back("window:gesture " + std::to_string(info.flags) + " " + std::to_string(point.x) +
                           "," + std::to_string(point.y));
            return EMouseResult::Handled;
        }
    };
    CGestureTarget window("window", log, {0, 0, 500, 500});
    window.out = &log;
    addTopLevelMouseTarget(&window);
    gAppState.gesturesAvailable = true;
    gUiScale = 2.0f;
    SGestureInfo next;
    services.onReadGesture = [&](uint64_t, SGestureInfo& info)
    {
        info = next;
        return true;
    };
    // The window's client area starts at screen (300, 200).
    services.onScreenToClient = [](int& x, int& y)
    {
        x -= 300;
        y -= 200;
    };
    next.flags = 1;
    next.x = 500;
    next.y = 400;
    mainWindowProc(kWmGesture, 0, 1);
    next.flags = 0;
    next.x = 900;
    mainWindowProc(kWmGesture, 0, 1);
    EXPECT_EQ(log, (CallLog{"window:gesture 1 100,100", "window:gesture 0 100,100"}));
    EXPECT_EQ(gCaptureTarget, &window);
    gAppState.gesturesAvailable = false;
}

TEST_F(WindowProcTest, BorderlessMaximizeAndRestoreTellTheDesktop)
{
    std::vector<std::string> calls;
    services.onEnterBorderlessMaximized = [&] { calls.push_back("enter"); };
    services.onLeaveBorderlessMaximized = [&] { calls.push_back("leave"); };
    services.onSetResizePending = [&] { calls.push_back("resize"); };
    desktop.onMaximized = [&](bool on) { calls.push_back(on ? "maximized" : "restored"); };
    mainWindowProc(qmplat::kWmSize, qmplat::kSizeMaximized, 0);
    mainWindowProc(qmplat::kWmSize, qmplat::kSizeMaximized, 0);
    mainWindowProc(qmplat::kWmSize, qmplat::kSizeMinimized, 0);
    mainWindowProc(qmplat::kWmSize, qmplat::kSizeRestored, 0);
    mainWindowProc(qmplat::kWmSize, qmplat::kSizeRestored, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"enter", "maximized", "resize", "resize", "resize", "leave",
                                               "restored", "resize", "resize"}));
    EXPECT_FALSE(gAppState.windowMaximized);

    int exitCode = 0;
    int placements = 0;
    services.onSaveWindowPlacement = [&] { ++placements; };
    services.onPostQuit = [&](int code) { exitCode = code; };
    mainWindowProc(qmplat::kWmDestroy, 0, 0);
    EXPECT_EQ(placements, 1);
    EXPECT_EQ(exitCode, -1);
}

TEST_F(WindowProcTest, HandlerExceptionIsLoggedAndSwallowed)
{
    CRecordingTarget window("window", log, {0, 0, 500, 500});
    addTopLevelMouseTarget(&window);
    window.onPress = [] { throw std::runtime_error("boom"); };
    CLogCapture capture;
    EXPECT_EQ(
        mainWindowProc(qmplat::kWmLButtonDown, qmplat::kMkLButton, int64_t(qmplat::makePointParam(10, 10))),
        0);
    EXPECT_TRUE(capture.contains("Exception: boom"));
}
} // namespace

// While a mode switch builds the desktop, its message pump delivers no input: the half-built desktop's
// targets hear nothing and no capture starts.
TEST_F(WindowProcTest, InputIsDroppedWhileTheContentLoads)
{
    CRecordingTarget target("target", log, {0, 0, 200, 200});
    addTopLevelMouseTarget(&target);
    target.buttonResult = EMouseResult::Handled;
    gAppState.contentLoading = true;
    send(qmplat::kWmMouseMove, 0, 20, 20);
    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 20, 20);
    send(qmplat::kWmLButtonUp, 0, 20, 20);
    send(qmplat::kWmMouseWheel, uint64_t(120) << 16, 20, 20);
    EXPECT_TRUE(log.empty()) << testing::PrintToString(log);
    EXPECT_EQ(gCaptureTarget, nullptr);
    gAppState.contentLoading = false;
    send(qmplat::kWmLButtonDown, qmplat::kMkLButton, 20, 20);
    EXPECT_TRUE(has(log, "target:button 513 20,20")) << testing::PrintToString(log);
    send(qmplat::kWmLButtonUp, 0, 20, 20);
}
