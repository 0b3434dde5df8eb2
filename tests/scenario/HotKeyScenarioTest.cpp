// Hot keys in the shipped ruleset Wayfarer, placed and run with real input: a slash command and a line of
// narration dragged from the chat entry, a character's hit points dragged from the sheet, and the resting
// d20 dragged onto the bar. Each runs from its function key and from a click; a /reload keeps them, and so
// does leaving the program through its menu: the hot-key file holds them and the next start runs them.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// The bar along the bottom: twelve equal keys over the width, 52 units high.
SPoint hotKey(int key)
{
    return {(2 * key + 1) * kScreenWidth / 24, kScreenHeight - 26};
}
const char* const kFunctionKeys[] = {"F1", "F2", "F3", "F4"};
// The hit points of a new character's sheet (at 232, 74), and the chat entry.
constexpr SPoint kSheetHitPoints{620, 189};
constexpr SPoint kChatEntryLine{100, 421};
// The local session's hot-key file.
constexpr const char* kHotKeyFile = "characters/Wayfarer/hotkeys_local.xml";

// What each key leaves in the chat, in key order: the slash command's line, the narration, the number's
// description (said with its die box) and the d20's result.
const char* const kSaid[] = {"hotkey ooc line", "hotkey narration line", "Hit points", "[1d20 = "};

class HotKeyScenarioTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_server.start(kScreenWidth, kScreenHeight));
        ASSERT_TRUE(m_input.open(m_server.display()));
        std::filesystem::create_directories(quillmoorDataDir(m_home) + "rulesets");
        std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                                   quillmoorDataDir(m_home) + "rulesets/Wayfarer.pak");
    }

    // Starts the program (a local session on Wayfarer) with a chat trace of its own.
    void start(const std::string& chatTrace)
    {
        m_chatTrace = m_home.file(chatTrace);
        SQuillmoorOptions options;
        options.env = {"DISPLAY=" + m_server.display(),
                       "QM_TEST_LAUNCHER=" + testDataPath("test/launcher_plays_wayfarer"),
                       "QM_TEST_CHAT_TRACE=" + m_chatTrace};
        options.outputFile = m_home.file("output.txt");
        const int index = m_group.start(quillmoorProcess(m_home, options));
        ASSERT_GE(index, 0);
        m_index = size_t(index);
        ASSERT_TRUE(m_input.attachToProcess(m_group.pid(m_index), 60));
        ASSERT_TRUE(waitForLogLine(m_group, m_index, m_home, "Network Notice: Local session started", 60));
        ASSERT_TRUE(waitForWayfarerDesktop(m_input));
    }

    // Waits until the chat shows each key's line `times` times.
    void expectSaid(int times, const std::string& how)
    {
        for (const char* said : kSaid)
            EXPECT_TRUE(waitForStep(
                how + ": " + said + " in the chat " + std::to_string(times) + " times",
                [&] { return occurrences(readFileBytes(m_chatTrace), said) >= size_t(times); }, 60));
        const std::string chat = readFileBytes(m_chatTrace);
        for (const char* said : kSaid)
            EXPECT_EQ(occurrences(chat, said), size_t(times)) << said << "\n" << chat;
    }

    void pressKeys()
    {
        for (const char* key : kFunctionKeys)
            ASSERT_TRUE(m_input.pressKey(key)) << key;
    }

    void expectKeysInTheFile()
    {
        const std::string file = readFileBytes(quillmoorDataDir(m_home) + kHotKeyFile);
        for (const char* kept : {"/ooc hotkey ooc line", "hotkey narration line", "Hit points", "d20"})
            EXPECT_NE(file.find(kept), std::string::npos) << kept << "\n" << file;
    }

    void exitByTheMenu() { EXPECT_TRUE(exitThroughProgramMenu(m_input, m_group, m_index, m_home)); }

    CXvfbServer m_server;
    CXInputDriver m_input;
    CTempDir m_home;
    CProcessGroup m_group;
    size_t m_index = 0;
    std::string m_chatTrace;
};
} // namespace

TEST_F(HotKeyScenarioTest, KeysOfEachKindRunAndSurviveReloadAndExit)
{
    start("chat-seen.html");
    ASSERT_FALSE(HasFatalFailure());

    // F1 and F2: lines typed into the chat entry and dragged onto the bar.
    for (int key : {0, 1})
    {
        m_input.click(kChatEntryLine.x, kChatEntryLine.y);
        ASSERT_TRUE(m_input.typeText(key == 0 ? "/ooc hotkey ooc line" : "hotkey narration line"));
        dragOnScreen(m_input, kChatEntryLine, hotKey(key));
    }
    // F3: the hit points of a new character; F4: the resting d20.
    ASSERT_TRUE(openFromSidebar(m_input, kSidebarNewCharacter, "charsheet"));
    dragOnScreen(m_input, kSheetHitPoints, hotKey(2));
    dragOnScreen(m_input, kRestingD20, hotKey(3));

    pressKeys();
    expectSaid(1, "pressed");
    for (int key = 0; key < 4; ++key)
        m_input.click(hotKey(key).x, hotKey(key).y);
    expectSaid(2, "clicked");

    // The reload writes the keys and reads them back.
    const std::string trace = m_home.file(kTestTraceFile);
    const int ready = traceCount(trace, "ready for input");
    m_input.click(kChatEntryLine.x, kChatEntryLine.y);
    ASSERT_TRUE(m_input.typeText("/reload"));
    ASSERT_TRUE(m_input.pressKey("Return"));
    ASSERT_TRUE(waitForReady(m_home, ready, 120));
    ASSERT_TRUE(waitForWayfarerDesktop(m_input));
    expectKeysInTheFile();
    pressKeys();
    expectSaid(3, "pressed after the reload");

    exitByTheMenu();
    expectKeysInTheFile();

    // The next start has them in their slots.
    start("chat-seen-again.html");
    ASSERT_FALSE(HasFatalFailure());
    pressKeys();
    expectSaid(1, "pressed after a new start");
    exitByTheMenu();
}

// Regression: a press on one key released on the next one, closer than the drag distance, ran the next key.
// A key runs only for a release over the key its press went down on.
TEST_F(HotKeyScenarioTest, AReleaseOnAnotherKeyRunsNeither)
{
    start("chat-seen.html");
    ASSERT_FALSE(HasFatalFailure());
    for (int key : {0, 1})
    {
        m_input.click(kChatEntryLine.x, kChatEntryLine.y);
        ASSERT_TRUE(m_input.typeText(key == 0 ? "/ooc alpha said" : "/ooc beta said"));
        dragOnScreen(m_input, kChatEntryLine, hotKey(key));
    }
    // Pressed 4 units left of the border between the first two keys, released 4 units right of it.
    const int border = kScreenWidth / 12;
    m_input.moveTo(border - 4, hotKey(0).y);
    m_input.pressButton(1);
    m_input.moveTo(border + 4, hotKey(0).y);
    m_input.releaseButton(1);
    // A click on the first key after it says its line: input is taken in order.
    m_input.click(hotKey(0).x, hotKey(0).y);
    EXPECT_TRUE(waitForStep(
        "alpha in the chat", [&] { return occurrences(readFileBytes(m_chatTrace), "alpha said") >= 1; }, 60));
    const std::string chat = readFileBytes(m_chatTrace);
    EXPECT_EQ(occurrences(chat, "alpha said"), 1u) << chat;
    EXPECT_EQ(occurrences(chat, "beta said"), 0u) << chat;
    exitByTheMenu();
}
