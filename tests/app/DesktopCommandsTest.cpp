// The main window's own commands: the program radial menu and each of its items, a shortcut dropped on the
// empty desktop, screenshot names (claimed so that two shots never share one), the clipboard text and the
// interface set-up after a ruleset load.
#include "app/DesktopCommands.h"

#include "app/AppState.h"
#include "app/Application.h"
#include "base/Globals.h"
#include "base/Session.h"
#include "chat/DiceSceneSeam.h"
#include "content/AssetManager.h"
#include "io/AtomicFile.h"
#include "platform/Messages.h"
#include "protocol/NetManager.h"
#include "render/Bitmap.h"
#include "render/ResourceTable.h"
#include "support/DummyVideoTest.h"
#include "support/SeamRecorders.h"
#include "support/TestSupport.h"
#include "windows/Clipboard.h"
#include "windows/DesktopPanel.h"
#include "windows/DragDataSeam.h"
#include "windows/RadialMenu.h"
#include "windows/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

namespace
{
// Every icon name the menu asks for, in order; every name is found.
std::vector<std::string>& lookedUpIcons()
{
    static std::vector<std::string> names;
    return names;
}

CBitmap* recordIcon(const std::string& name)
{
    static CBitmap icon;
    lookedUpIcons().push_back(name);
    return &icon;
}

class CDiceSceneRecorder : public IDiceScene
{
public:
    CDiceSceneRecorder() : m_installed(diceSceneSeam(), this) {}
    void update() override {}
    void returnAllDiceToRest() override { ++returns; }
    int returns = 0;

private:
    CSeamOverride<IDiceScene> m_installed;
};

class CShortcutDrag : public IDragDropData
{
public:
    CShortcutDrag(std::string type, std::string className, std::string path)
        : m_type(std::move(type)), m_class(std::move(className)), m_path(std::move(path))
    {
    }
    std::string getType() const override { return m_type; }
    bool getShortcut(std::string& className, std::string& recordPath) const override
    {
        className = m_class;
        recordPath = m_path;
        return m_type == "shortcut";
    }
    int pushScriptObject(lua_State*) override { return 0; }

private:
    std::string m_type;
    std::string m_class;
    std::string m_path;
};

// The messages posted to a window, taken from the queue.
std::vector<qmplat::SMessage> takeMessages(SDL_Window* window)
{
    std::vector<qmplat::SMessage> out;
    qmplat::SMessage m;
    while (qmplat::peekMessage(m, true))
        if (m.window == window)
            out.push_back(m);
    return out;
}

class DesktopCommandsTest : public CWindowStackFixture
{
protected:
    void SetUp() override
    {
        CWindowStackFixture::SetUp();
        lookedUpIcons().clear();
        setRadialIconLookup(recordIcon);
        m_savedSession = gSession;
        m_savedState = gAppState;
        m_savedMainWindow = gMainWindow;
        gMainWindow = reinterpret_cast<SDL_Window*>(&m_fakeWindow);
        gDiceArrangeLocked = false;
    }
    void TearDown() override
    {
        takeMessages(gMainWindow);
        gMainWindow = m_savedMainWindow;
        gSession = m_savedSession;
        gAppState = m_savedState;
        gSessionState = 0;
        gDiceArrangeLocked = false;
        gAssetManager.reset();
        gResourceTable.clear();
        setRadialIconLookup(nullptr);
        CWindowStackFixture::TearDown();
    }

    static std::string slotText(const CRadialMenu& menu, int slot)
    {
        return std::to_string(menu.getSlotValue(slot)) + " " + menu.getLabel(slot);
    }

    CSession m_savedSession;
    SAppState m_savedState;
    SDL_Window* m_savedMainWindow = nullptr;
    char m_fakeWindow = 0;
};

TEST_F(DesktopCommandsTest, ProgramMenuFollowsTheWindowAndDiceStates)
{
    gSession.setNetMode(kNetModeNone);
    EXPECT_EQ(buildProgramRadialMenu(), nullptr) << "the launcher has no program menu";

    gSession.setNetMode(kNetModeLocal);
    struct SCase
    {
        bool maximized;
        bool locked;
        const char* slot2;
        const char* slot5;
        const char* icon2;
        const char* icon5;
    };
    const SCase cases[] = {
        {false, false, "3 Maximize Window", "5 Set Arrange Position", "maximizewindow", "lockdice"},
        {true, false, "2 Restore Window", "5 Set Arrange Position", "restorewindow", "lockdice"},
        {false, true, "3 Maximize Window", "5 Default Arrange Position", "maximizewindow", "unlockdice"},
        {true, true, "2 Restore Window", "5 Default Arrange Position", "restorewindow", "unlockdice"},
    };
    // "closeprogrammenu" is not registered, so its sub-menu takes the second choice; "return" is.
    gResourceTable.registerIcon("closeprogram", std::make_shared<CBitmap>());
    gResourceTable.registerIcon("return", std::make_shared<CBitmap>());
    for (const SCase& c : cases)
    {
        gAppState.windowMaximized = c.maximized;
        gDiceArrangeLocked = c.locked;
        lookedUpIcons().clear();
        std::unique_ptr<CRadialMenu> menu(buildProgramRadialMenu());
        ASSERT_TRUE(menu);
        EXPECT_EQ(slotText(*menu, kRadialRight), c.slot2) << c.maximized;
        EXPECT_EQ(slotText(*menu, kRadialDownLeft), c.slot5) << c.locked;
        EXPECT_EQ(slotText(*menu, kRadialLeft), "4 Arrange Dice");
        for (int slot : {kRadialUpRight, kRadialDownRight, kRadialDown, kRadialUpLeft})
            EXPECT_EQ(slotText(*menu, slot), "0 ") << slot;
        EXPECT_EQ(menu->getLabel(kRadialUp), "Exit Program");
        auto* close = reinterpret_cast<CRadialMenu*>(menu->getSlotValue(24 + kRadialUp));
        ASSERT_TRUE(close);
        EXPECT_EQ(slotText(*close, kRadialUp), "10 Return to Launcher");
        EXPECT_EQ(slotText(*close, kRadialUpRight), "1 Exit Program");
        EXPECT_EQ(close->getBackSlot(), kRadialDown);
        EXPECT_EQ(lookedUpIcons(),
                  (std::vector<std::string>{"menuback", "closeprogram", "return", "closeprogram", c.icon2,
                                            c.icon5, "arrangedice"}));
    }

    // Labels come from the ruleset's strings where it has them.
    gAssetManager.setStringResource("desktopmaximize", "Grow");
    gAssetManager.setStringResource("closereturn", "Leave");
    gAppState.windowMaximized = false;
    std::unique_ptr<CRadialMenu> menu(buildProgramRadialMenu());
    ASSERT_TRUE(menu);
    EXPECT_EQ(slotText(*menu, kRadialRight), "3 Grow");
    auto* close = reinterpret_cast<CRadialMenu*>(menu->getSlotValue(24 + kRadialUp));
    ASSERT_TRUE(close);
    EXPECT_EQ(slotText(*close, kRadialUp), "10 Leave");
}

TEST_F(DesktopCommandsTest, EachProgramMenuCommand)
{
    CDiceSceneRecorder dice;
    struct SCase
    {
        int id;
        std::vector<std::pair<uint32_t, uint64_t>> posted; // message, wParam
        int diceReturns;
        bool locked;
        int sessionState;
        bool reload;
    };
    const SCase cases[] = {
        {kProgramExit, {{qmplat::kWmClose, 0}}, 0, false, 0, false},
        {kProgramRestore, {{qmplat::kWmSysCommand, qmplat::kScRestore}}, 0, false, 0, false},
        {kProgramMaximize, {{qmplat::kWmSysCommand, qmplat::kScMaximize}}, 0, false, 0, false},
        {kProgramArrangeDice, {}, 1, false, 0, false},
        {kProgramLockDice, {}, 0, true, 0, false},
        {kProgramReturnToLauncher, {}, 0, false, 5, true},
        // Other ids do nothing.
        {0, {}, 0, false, 0, false},
        {6, {}, 0, false, 0, false},
        {1000, {}, 0, false, 0, false},
    };
    for (const SCase& c : cases)
    {
        dice.returns = 0;
        gDiceArrangeLocked = false;
        gSessionState = 0;
        gAppState.reloadRulesetPending = gAppState.reloadDataPending = false;
        runProgramMenuCommand(c.id);
        std::vector<std::pair<uint32_t, uint64_t>> posted;
        for (const qmplat::SMessage& m : takeMessages(gMainWindow))
            posted.emplace_back(m.message, m.wParam);
        EXPECT_EQ(posted, c.posted) << c.id;
        EXPECT_EQ(dice.returns, c.diceReturns) << c.id;
        EXPECT_EQ(gDiceArrangeLocked, c.locked) << c.id;
        EXPECT_EQ(gSessionState, c.sessionState) << c.id;
        EXPECT_EQ(gAppState.reloadRulesetPending, c.reload) << c.id;
        EXPECT_EQ(gAppState.reloadDataPending, c.reload) << c.id;
    }
    // The lock toggles back.
    runProgramMenuCommand(kProgramLockDice);
    runProgramMenuCommand(kProgramLockDice);
    EXPECT_FALSE(gDiceArrangeLocked);

    // Without a main window the window commands do nothing.
    gMainWindow = nullptr;
    for (int id : {kProgramExit, kProgramRestore, kProgramMaximize})
        runProgramMenuCommand(id);
    EXPECT_TRUE(takeMessages(reinterpret_cast<SDL_Window*>(&m_fakeWindow)).empty());
}

TEST_F(DesktopCommandsTest, DroppedShortcutOpensItsWindowCentredOnTheDropPoint)
{
    defineClass(R"(<windowclass name="note"><placement><size width="200" height="100"/></placement>
        <sheetdata/></windowclass>)");
    CShortcutDrag shortcut("shortcut", "note", "notes.first");
    dropOnDesktop(UiPoint{400, 300}, &shortcut);
    CWindowInstance* window = gWindowStack.findWindow("note", "notes.first");
    ASSERT_TRUE(window);
    EXPECT_EQ(rectText(window->m_rect), "300,250,500,350");

    // Dropped again elsewhere: the same window moves there.
    dropOnDesktop(UiPoint{150, 120}, &shortcut);
    EXPECT_EQ(gWindowStack.findWindow("note", "notes.first"), window);
    EXPECT_EQ(rectText(window->m_rect), "50,70,250,170");

    // Other drags, a shortcut of an unknown class and no drag at all open nothing.
    CShortcutDrag other("string", "note", "notes.second");
    CShortcutDrag unknown("shortcut", "nosuchclass", "notes.third");
    dropOnDesktop(UiPoint{10, 10}, &other);
    dropOnDesktop(UiPoint{10, 10}, &unknown);
    dropOnDesktop(UiPoint{10, 10}, nullptr);
    EXPECT_EQ(gWindowStack.findWindow("note", "notes.second"), nullptr);
    EXPECT_EQ(gWindowStack.windows().size(), 1u);
}

TEST_F(DesktopCommandsTest, ScreenshotNamesAreZeroPaddedAndTakeTheNextFreeNumber)
{
    const std::pair<int, const char*> numbers[] = {{0, "0000"},    {1, "0001"},      {42, "0042"},
                                                   {9999, "9999"}, {10000, "10000"}, {123456, "123456"}};
    for (const auto& [number, text] : numbers)
        EXPECT_EQ(formatZeroPadded4(number), text);

    // With screenshot0001.png to screenshot0003.png present the next one is number 4, and a gap is not
    // filled before it (the shots keep their order).
    auto writeShot = [](const std::string& path) { return writeNewFileAtomically(path, "png", 3); };
    for (const char* name : {"screenshot0001.png", "screenshot0002.png", "screenshot0003.png"})
        writeFileBytes(gDataDir + name, "x");
    EXPECT_EQ(saveUnderFreeScreenshotName(writeShot), gDataDir + "screenshot0004.png");
    EXPECT_EQ(saveUnderFreeScreenshotName(writeShot), gDataDir + "screenshot0005.png");
    EXPECT_EQ(readFileBytes(gDataDir + "screenshot0001.png"), "x");
    EXPECT_EQ(readFileBytes(gDataDir + "screenshot0005.png"), "png");

    // No drawing device: nothing is saved and no file is left under the next name.
    EXPECT_EQ(takeScreenshot(), "");
    EXPECT_FALSE(std::filesystem::exists(gDataDir + "screenshot0006.png"));

    // A folder that cannot be written gives no name instead of searching for ever.
    gDataDir = m_dir.path() + "missing/";
    EXPECT_EQ(saveUnderFreeScreenshotName(writeShot), "");
}

// Regression: two screenshots taken at the same moment both found the same free name and one overwrote
// the other; later, the name was claimed by an empty file that a crash before the save left behind. The
// save now claims the name itself.
TEST_F(DesktopCommandsTest, ScreenshotsTakenAtTheSameMomentGetDifferentNames)
{
    constexpr int kThreads = 8;
    constexpr int kShotsEach = 10;
    std::vector<std::vector<std::string>> claimed(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&claimed, t]
            {
                for (int i = 0; i < kShotsEach; ++i)
                    claimed[t].push_back(saveUnderFreeScreenshotName(
                        [t](const std::string& path)
                        {
                            const std::string text = std::to_string(t);
                            return writeNewFileAtomically(path, text.data(), text.size());
                        }));
            });
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> names;
    for (int t = 0; t < kThreads; ++t)
        for (const std::string& name : claimed[t])
        {
            EXPECT_FALSE(name.empty());
            names.insert(name);
            // Each file holds what the shot that got the name wrote.
            EXPECT_EQ(readFileBytes(name), std::to_string(t)) << name;
        }
    EXPECT_EQ(names.size(), size_t(kThreads * kShotsEach));
    EXPECT_EQ(*names.rbegin(), gDataDir + "screenshot0080.png");
    for (const auto& entry : std::filesystem::directory_iterator(gDataDir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// The check of the interface resources in a session is covered by the session scenarios, whose strict
// logs fail on any of its errors.
TEST_F(DesktopCommandsTest, InterfaceSetUpBuildsTheDesktopAndChecksNothingForTheLauncher)
{
    gSession.setNetMode(kNetModeNone);
    gSession.setRulesetVersion(3003);
    defineClass(R"(<windowclass name="strip"><sheetdata/></windowclass>)");
    CDataNodePtr panel = parseXmlText(R"(<panel name="bar"><class>strip</class>
        <anchored><top/><left/><right/><size height="30"/></anchored></panel>)",
                                      "panels.xml");
    ASSERT_TRUE(panel);
    CDesktopPanel::parseDefinition(panel, 3003, "panels.xml");
    publishInterface();
    EXPECT_EQ(runInSandbox("Interface.onDesktopInit = function() record('desktop built') end"), "");
    CLogCapture log;
    setupInterface();
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    ASSERT_EQ(gWindowStack.panelWindows().size(), 1u);
    EXPECT_EQ(rectText(gWindowStack.panelWindows().front()->m_rect), "0,0,1024,30");
    EXPECT_EQ(steps(), "desktop built");
    // The panel windows point at their panels: they close before the panels go.
    gWindowStack.closeAllWindows();
    clearDesktopPanels();
}

// The clipboard through SDL's dummy video driver, which keeps the text itself.
class DesktopClipboardTest : public CDummyVideoTest
{
};

TEST_F(DesktopClipboardTest, TextComesBackWithLfLineBreaksAndAnEmptyTextChangesNothing)
{
    ASSERT_TRUE(setClipboardText("one\r\ntwo\rthree\nfour \xe9"));
    std::string text = "left over";
    ASSERT_TRUE(getClipboardText(text));
    EXPECT_EQ(text, "one\ntwo\nthree\nfour \xe9");

    EXPECT_FALSE(setClipboardText(""));
    ASSERT_TRUE(getClipboardText(text));
    EXPECT_EQ(text, "one\ntwo\nthree\nfour \xe9") << "an empty text leaves the clipboard as it was";
}
} // namespace
