// Recording mouse targets and a recording input host for the tests of the input handling.
#pragma once

#include "app/WindowProc.h"
#include "base/Globals.h"
#include "platform/Messages.h"
#include "protocol/NetManager.h"
#include "render/Bitmap.h"
#include "support/SeamRecorders.h"
#include "support/TestSupport.h"
#include "windows/Cursor.h"
#include "windows/DesktopInputSeam.h"
#include "windows/DragDataSeam.h"
#include "windows/KeyboardFocus.h"
#include "windows/MouseTargetHost.h"
#include "windows/RadialMenu.h"

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using CallLog = std::vector<std::string>;

// Stands in for a mouse target and writes each recorded callback as a line of the form name:event
// to a log that several targets can share, so a test can check the order of calls across them. A
// test steers it through public fields: the result fields decide what the handlers answer, and the
// hooks run extra code in the middle of a call. A callback logs first, then copies its result,
// then runs its hook. The log is held by reference and must outlive the target.
class CRecordingTarget : public IMouseTarget
{
public:
    // Links the target into the parent's child list without passing ownership; the test keeps both
    // objects alive. Children stand in the list in the order of their construction.
    CRecordingTarget(std::string name, CallLog& log, RECT rect, IMouseTarget* parent = nullptr)
        : m_name(std::move(name)), m_log(log)
    {
        m_rect = rect;
        if (parent)
        {
            m_parent = parent;
            parent->m_children.push_back(this);
        }
    }
    // Unlinks in both directions, so parent and child can be destroyed in either order. If the
    // parent goes first, the child's m_parent becomes null and its own destructor skips the erase.
    // The children themselves are not deleted.
    ~CRecordingTarget() override
    {
        if (m_parent)
            std::erase(m_parent->m_children, this);
        for (IMouseTarget* child : m_children)
            child->m_parent = nullptr;
        // Both removals run for every target, whether or not the test registered it, so neither
        // list keeps a pointer to a destroyed object.
        removeTopLevelMouseTarget(this);
        removeTickTarget(this);
    }

    EMouseResult onMouseButton(int code, uint32_t, UiPoint point) override
    {
        record("button " + std::to_string(code) + " " + std::to_string(point.x) + "," +
               std::to_string(point.y));
        // The hooks may delete this target: the result is read first.
        const EMouseResult result = buttonResult;
        if (onPress)
            onPress();
        return result;
    }
    EMouseResult onWheel(int, uint32_t, int notches, UiPoint) override
    {
        record("wheel " + std::to_string(notches));
        // Copied before the hook for the same reason as in onMouseButton: after the hook, no
        // member may be touched.
        const EMouseResult result = wheelResult;
        if (onWheelDo)
            onWheelDo();
        return result;
    }
    EMouseResult onDragStart(int code, uint32_t, UiPoint press, UiPoint) override
    {
        // Logs the point where the button went down, not the current one, whereas onDrag logs the
        // current point.
        record("dragstart " + std::to_string(code) + " " + std::to_string(press.x) + "," +
               std::to_string(press.y));
        const EMouseResult result = dragResult;
        if (onDragStartDo)
            onDragStartDo();
        return result;
    }
    void onDrag(int code, uint32_t, UiPoint, UiPoint current) override
    {
        record("drag " + std::to_string(code) + " " + std::to_string(current.x) + "," +
               std::to_string(current.y));
    }
    EMouseResult onDrop(int, uint32_t, UiPoint, IDragDropData* data) override
    {
        // The data is dereferenced unchecked, so a drop must carry an object. Data of type "none"
        // dropped on target "a" logs "a:drop none".
        record("drop " + data->getType());
        const EMouseResult result = dropResult;
        if (onDropDo)
            onDropDo();
        return result;
    }
    void onCaptureCancelled(uint32_t) override { record("cancelled"); }
    void onTick() override
    {
        record("tick");
        // The hook is the last step, so nothing reads the target afterwards if the hook deletes
        // it.
        if (onTickDo)
            onTickDo();
    }
    void onMenuCommand(int id) override { record("command " + std::to_string(id)); }
    void onMenuSelection(const std::vector<int>& path) override
    {
        // The path {2, 0} is logged as "selection 2 0", and an empty path as just "selection".
        std::string text = "selection";
        for (int slot : path)
            text += " " + std::to_string(slot);
        record(text);
    }
    CRadialMenu* openRadialMenu() override
    {
        // Without a factory the base class decides. Neither way writes to the log.
        if (!menuFactory)
            return IMouseTarget::openRadialMenu();
        return menuFactory();
    }
    void bringToFront() override { record("front"); }
    void onHover(bool entered, UiPoint) override
    {
        record(entered ? "enter" : "leave");
        // The log entry is written before the hook runs, so entries made by the hook come after
        // it.
        if (onHoverDo)
            onHoverDo(entered);
    }
    void onHoverUpdate(UiPoint) override { record("update"); }
    int getTooltipDelay() override { return tooltipDelay; }
    bool getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment) override
    {
        // The outputs are filled even when the text is empty; only the return value says whether
        // there is a tooltip.
        text = tooltip;
        anchorMode = tooltipAnchor;
        offset = tooltipOffset;
        alignment = tooltipAlignment;
        return !tooltip.empty();
    }
    // Keeps its rectangle clear of its tooltip when it asks to, as a control does.
    bool getTooltipClearArea(RECT& area) override
    {
        // The rectangle is written whatever the answer, so a caller must go by the return value.
        area = m_rect;
        return tooltipKeepsClear;
    }
    void getTooltipTextAreas(std::vector<RECT>& areas) override
    {
        // Appends, so areas that other targets have already put into the list are kept.
        areas.insert(areas.end(), textAreas.begin(), textAreas.end());
    }

    // With these defaults the target logs an event but declines it. A test sets a different result
    // to make the target take the event.
    EMouseResult buttonResult = EMouseResult::NotHandled;
    EMouseResult wheelResult = EMouseResult::NotHandled;
    EMouseResult dragResult = EMouseResult::NotHandled;
    EMouseResult dropResult = EMouseResult::NotHandled;
    int tooltipDelay = 500;
    std::string tooltip;
    int tooltipAnchor = 0;
    UiPoint tooltipOffset;
    int tooltipAlignment = 0;
    // Text beside the target that its tooltip should leave readable.
    std::vector<RECT> textAreas;
    bool tooltipKeepsClear = false;
    // Hooks are empty by default and are tested before each call, since calling an empty
    // std::function throws.
    std::function<void()> onPress;
    std::function<void()> onTickDo;
    std::function<void()> onDropDo;
    std::function<void()> onWheelDo;
    std::function<void()> onDragStartDo;
    std::function<void(bool)> onHoverDo;
    std::function<CRadialMenu*()> menuFactory;

private:
    // A target named "a" that gets a tick adds "a:tick".
    void record(const std::string& what) { m_log.push_back(m_name + ":" + what); }

    std::string m_name;
    CallLog& m_log;
};

// The type is fixed at construction, while the display text starts empty and can be set directly
// through m_text. Nothing is pushed onto the Lua stack for it.
class CTestDragData : public IDragDropData
{
public:
    explicit CTestDragData(std::string type) : m_type(std::move(type)) {}
    std::string getType() const override { return m_type; }
    std::string getDisplayText() const override { return m_text; }
    int pushScriptObject(lua_State*) override { return 0; }
    std::string m_text;

private:
    std::string m_type;
};

// The main window services' calls go to the test where it sets a handler; otherwise they do nothing and
// answer false, as a shell without those services would.
class CMainWindowRecorder : public IMainWindowServices
{
public:
    CMainWindowRecorder() : m_installed(mainWindowServicesSeam(), this) {}

    bool isModeSwitchInProgress() override
    {
        return onIsModeSwitchInProgress ? onIsModeSwitchInProgress() : false;
    }
    bool isFullScreenOption() override { return onIsFullScreenOption ? onIsFullScreenOption() : false; }
    void setResizePending() override
    {
        if (onSetResizePending)
            onSetResizePending();
    }
    void saveWindowPlacement() override
    {
        if (onSaveWindowPlacement)
            onSaveWindowPlacement();
    }
    void postQuit(int exitCode) override
    {
        if (onPostQuit)
            onPostQuit(exitCode);
    }
    void drawLoadingScreen() override
    {
        if (onDrawLoadingScreen)
            onDrawLoadingScreen();
    }
    void saveCampaign(std::function<void(bool)> done) override
    {
        // The callback runs before saveCampaign returns, and exactly once, with false when no
        // handler is set. A caller's code after the save therefore already sees its outcome.
        done(onSaveCampaign ? onSaveCampaign() : false);
    }
    void updateImageFolders() override
    {
        if (onUpdateImageFolders)
            onUpdateImageFolders();
    }
    void rescanTokenFolders() override
    {
        if (onRescanTokenFolders)
            onRescanTokenFolders();
    }
    bool takeTokenFolderRescanRequest() override
    {
        return onTakeTokenFolderRescanRequest ? onTakeTokenFolderRescanRequest() : false;
    }
    bool isDeviceUsable() override { return onIsDeviceUsable ? onIsDeviceUsable() : false; }
    void tabletPacket(uint64_t serial) override
    {
        if (onTabletPacket)
            onTabletPacket(serial);
    }
    void tabletProximity(int proximity) override
    {
        if (onTabletProximity)
            onTabletProximity(proximity);
    }
    void tabletActivate(bool active) override
    {
        if (onTabletActivate)
            onTabletActivate(active);
    }
    void enterBorderlessMaximized() override
    {
        if (onEnterBorderlessMaximized)
            onEnterBorderlessMaximized();
    }
    void leaveBorderlessMaximized() override
    {
        if (onLeaveBorderlessMaximized)
            onLeaveBorderlessMaximized();
    }
    void raiseWindow() override
    {
        if (onRaiseWindow)
            onRaiseWindow();
    }
    // Without a handler the rectangle is all zeros, so a test that depends on the window's size or
    // place must set one.
    RECT windowRect() override { return onWindowRect ? onWindowRect() : RECT{}; }
    void minimumWindowSize(int& width, int& height) override
    {
        // Without a handler, width and height keep the values the caller passed in.
        if (onMinimumWindowSize)
            onMinimumWindowSize(width, height);
    }
    void captureMouse(bool capture) override
    {
        if (onCaptureMouse)
            onCaptureMouse(capture);
    }
    void movePointerBy(int dx, int dy) override
    {
        if (onMovePointerBy)
            onMovePointerBy(dx, dy);
    }
    bool readGesture(uint64_t gestureHandle, SGestureInfo& info) override
    {
        // When this answers false for want of a handler, info is left as the caller filled it.
        return onReadGesture ? onReadGesture(gestureHandle, info) : false;
    }
    void screenToClient(int& x, int& y) override
    {
        // Without a handler the point is unchanged, as if the client area began at the screen's
        // origin.
        if (onScreenToClient)
            onScreenToClient(x, y);
    }
    std::unique_ptr<IDragDropData> makeFileDragData(const std::string& path) override
    {
        // The caller receives ownership of the object, or a null pointer when no handler is set.
        return onMakeFileDragData ? onMakeFileDragData(path) : nullptr;
    }

    std::function<bool()> onIsModeSwitchInProgress;
    std::function<bool()> onIsFullScreenOption;
    std::function<void()> onSetResizePending;
    std::function<void()> onSaveWindowPlacement;
    std::function<void(int exitCode)> onPostQuit;
    std::function<void()> onDrawLoadingScreen;
    std::function<bool()> onSaveCampaign;
    std::function<void()> onUpdateImageFolders;
    std::function<void()> onRescanTokenFolders;
    std::function<bool()> onTakeTokenFolderRescanRequest;
    std::function<bool()> onIsDeviceUsable;
    std::function<void(uint64_t serial)> onTabletPacket;
    std::function<void(int proximity)> onTabletProximity;
    std::function<void(bool active)> onTabletActivate;
    std::function<void()> onEnterBorderlessMaximized;
    std::function<void()> onLeaveBorderlessMaximized;
    std::function<void()> onRaiseWindow;
    std::function<RECT()> onWindowRect;
    std::function<void(int& width, int& height)> onMinimumWindowSize;
    std::function<void(bool capture)> onCaptureMouse;
    std::function<void(int dx, int dy)> onMovePointerBy;
    std::function<bool(uint64_t gestureHandle, SGestureInfo& info)> onReadGesture;
    std::function<void(int& x, int& y)> onScreenToClient;
    std::function<std::unique_ptr<IDragDropData>(const std::string& path)> onMakeFileDragData;

private:
    // Declared after the handlers, so it is constructed last and destroyed first: the seam stops
    // pointing here before any handler is gone.
    CSeamOverride<IMainWindowServices> m_installed;
};

// Resets the input state and installs recording host services: timers, dirty areas, a client area of
// 1000 by 800 pixels, and a key state the test sets.
class CInputFixture : public ::testing::Test
{
protected:
    // The input state is global and outlasts a test, so it is brought back to a known start here.
    // A derived fixture must call this first and then add its own set-up.
    void SetUp() override
    {
        // Tests may change the scale, and TearDown does not restore it, so each test relies on
        // this line to start at one UI unit per pixel.
        gUiScale = 1.0f;
        resetMouseState();
        resetWindowProcState();
        mouseCursor().clearDragData();
        mouseCursor().setDragging(false);
        mouseCursor().setChord(false);
        mouseCursor().setPosition(0, 0);
        mouseCursor().setPressPoint({0, 0});
        clearKeyboardFocus();
        setChatEntryBoxFocusTarget(nullptr);
        // Setting an id again replaces its interval, and killing an unknown id does nothing, so
        // the map holds just the timers now running.
        host.onSetTimer = [this](int id, uint32_t ms) { timers[id] = ms; };
        host.onKillTimer = [this](int id) { timers.erase(id); };
        host.onInvalidateRect = [this](const RECT& r) { dirty.push_back(r); };
        host.onInvalidateAll = [this] { ++invalidateAllCount; };
        host.onGetClientPixelRect = [](RECT& r)
        {
            r = {0, 0, 1000, 800};
            return true;
        };
        host.onIsModalWindowShown = [this] { return modal; };
        host.onWrapTooltipText =
            [this](const std::string& font, const std::string& text, int wrap, STooltipTextLayout& out)
        {
            // Any other font name fails, which lets a test see what happens when the text cannot
            // be laid out.
            if (font != "tooltipfont")
                return false;
            out.lines = {text};
            // Each byte counts as 10 wide, up to the wrap width: "Hello" gives 50, and 30
            // characters with a wrap of 200 give 200. The text stays on one line of height 20 even
            // when it is capped.
            out.width = std::min(int(text.size()) * 10, wrap);
            out.height = 20;
            out.lineHeight = 20;
            return true;
        };
        host.onIsKeyDown = [this](uint32_t vk) { return keysDown.count(vk) != 0; };
        setRadialIconLookup(
            [](const std::string& name) -> CBitmap*
            {
                // One empty bitmap stands for every registered icon; "missing" is not registered.
                static CBitmap icon;
                // All found icons share one address, so a test can tell found from missing but not
                // one icon from another.
                return name == "missing" ? nullptr : &icon;
            });
        // The button counts as held until a test installs another function.
        setRadialButtonState([] { return true; });
    }

    // Runs while the recorders are still installed, since members are destroyed after TearDown, so
    // calls made by the resets still reach them. The two radial functions are no recorder members
    // and must be cleared by hand.
    void TearDown() override
    {
        resetWindowProcState();
        resetMouseState();
        setRadialIconLookup(nullptr);
        setRadialButtonState(nullptr);
    }

    // Packs x and y into the message parameter as pixels. They equal UI units only while gUiScale
    // is 1.
    void send(uint32_t message, uint64_t wParam, int x, int y)
    {
        mainWindowProc(message, wParam, int64_t(qmplat::makePointParam(x, y)));
    }

    // The program's own seams come back when the recorders end with the test.
    CInputHostRecorder host;
    CMainWindowRecorder services;
    CDesktopInputRecorder desktop;
    CDiceInputRecorder dice;
    std::map<int, uint32_t> timers;
    std::vector<RECT> dirty;
    int invalidateAllCount = 0;
    bool modal = false;
    // Holds virtual key codes; a key counts as down while it is in the set. Sending a key message
    // does not change it.
    std::set<uint32_t> keysDown;
    // Outlives targets declared inside a test body, as their reference to it requires.
    CallLog log;
};
