#include "base/Log.h"
#include "app/Console.h"
#include "app/Settings.h"
#include "base/Globals.h"
#include "base/LogRepeats.h"
#include "io/Registry.h"
#include "platform/Clipboard.h"
#include "platform/ConsoleWindow.h"
#include "platform/Messages.h"
#include "platform/Window.h"
#include "protocol/NetUser.h"
#include "support/DummyVideoTest.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

// The window system's title of a window, from SDL (which the platform layer links in).
extern "C" const char* SDL_GetWindowTitle(SDL_Window* window);

namespace
{
// The console needs a video system: SDL's dummy driver gives windows without a display.
class LogTest : public CDummyVideoTest
{
protected:
    void SetUp() override
    {
        m_savedDataDir = gDataDir;
        gDataDir = m_dir.path();
        setConsoleAlwaysShow(false);
    }
    void TearDown() override
    {
        qmplat::closeConsoleWindow();
        setConsoleAlwaysShow(false);
        gDataDir = m_savedDataDir;
    }
    std::string logFile() { return m_dir.read("console.log"); }
    void pressKey(uint32_t virtualKey)
    {
        qmplat::SMessage message;
        message.window = qmplat::getConsoleWindow();
        message.message = qmplat::kWmKeyDown;
        message.wParam = virtualKey;
        dispatchConsoleMessage(message);
    }

    CTempDir m_dir;
    CLogCapture m_capture;
    std::string m_savedDataDir;
};
} // namespace

TEST_F(LogTest, WarningWithConsoleClosedGoesOnlyToTheFile)
{
    logMessage("careful", kLogDatabase, kLogWarning);
    EXPECT_FALSE(isConsoleOpen());
    std::regex prefix(R"(\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\] Database Warning: careful\n)");
    EXPECT_TRUE(std::regex_match(logFile(), prefix)) << logFile();
}

TEST_F(LogTest, ErrorOpensTheConsole)
{
    logMessage("before", kLogRuntime, kLogNotice);
    logMessage("broken", kLogRuleset, kLogError);
    ASSERT_TRUE(isConsoleOpen());
    // Lines logged while the console was closed are only in the file.
    EXPECT_EQ(qmplat::getConsoleLines(), std::vector<std::string>{"Ruleset Error: broken"});
    logMessage("after", kLogScript, kLogNotice);
    EXPECT_EQ(qmplat::getConsoleLines().back(), "Script Notice: after");
    EXPECT_NE(logFile().find("] Runtime Notice: before\n"), std::string::npos);

    clearConsole();
    EXPECT_TRUE(qmplat::getConsoleLines().empty());
    EXPECT_TRUE(isConsoleOpen());
}

// Regression: a console left open kept every line logged after it opened, so a player's program grew
// through a long session. It keeps the newest lines, at most kMaxConsoleLines, in their order.
TEST_F(LogTest, AnOpenConsoleKeepsTheNewestLinesOnly)
{
    logMessage("line 0", kLogRuntime, kLogError);
    ASSERT_TRUE(isConsoleOpen());
    // Lines of one shape are summed past a few a minute: the console gets its lines one by one here, as
    // an evening's hours of varied lines bring them.
    const size_t total = qmplat::kMaxConsoleLines * 3 + 7;
    for (size_t i = 1; i < total; ++i)
        qmplat::addConsoleLine("line " + std::to_string(i), 0);
    logMessage("last", kLogRuntime, kLogNotice);
    const std::vector<std::string>& lines = qmplat::getConsoleLines();
    ASSERT_LE(lines.size(), qmplat::kMaxConsoleLines);
    EXPECT_GE(lines.size(), qmplat::kMaxConsoleLines * 7 / 8);
    EXPECT_EQ(lines.back(), "Runtime Notice: last");
    EXPECT_EQ(lines[lines.size() - 2], "line " + std::to_string(total - 1));
    EXPECT_EQ(lines.front(), "line " + std::to_string(total - lines.size() + 1));
    // The file keeps what was logged.
    EXPECT_NE(logFile().find("] Runtime Error: line 0\n"), std::string::npos);
}

TEST_F(LogTest, AlwaysShowOpensTheConsoleOnANotice)
{
    setConsoleAlwaysShow(true);
    logMessageSz(nullptr, kLogNetwork, kLogNotice);
    ASSERT_TRUE(isConsoleOpen());
    EXPECT_EQ(qmplat::getConsoleLines(), std::vector<std::string>{"Network Notice: "});
}

// The command line -p2000 /c with "CommandLineParameters" p3000: the port is 3000 and every line opens
// the console.
TEST_F(LogTest, CommandLineSwitchOpensTheConsoleOnANotice)
{
    writeRegistryString("CommandLineParameters", "p3000");
    parseCommandLine("-p2000 /c");
    writeRegistryString("CommandLineParameters", "");
    EXPECT_EQ(gGamePort, 3000);
    gGamePort = 1802;
    logMessage("hello", kLogRuntime, kLogNotice);
    ASSERT_TRUE(isConsoleOpen());
    EXPECT_EQ(qmplat::getConsoleLines(), std::vector<std::string>{"Runtime Notice: hello"});
}

// The title names the local user: empty on the host and in the launcher, where there is no name.
TEST_F(LogTest, ConsoleTitleNamesTheLocalUser)
{
    const std::string saved = gLocalUser.getName();
    for (const auto& [user, title] :
         {std::pair<std::string, std::string>{"", "Console ()"}, {"Ann", "Console (Ann)"}})
    {
        gLocalUser.setName(user);
        logMessage("broken", kLogRuleset, kLogError);
        ASSERT_TRUE(isConsoleOpen());
        EXPECT_EQ(SDL_GetWindowTitle(qmplat::getConsoleWindow()), title);
        qmplat::closeConsoleWindow();
    }
    gLocalUser.setName(saved);
}

TEST_F(LogTest, CopyToClipboardAndEscape)
{
    showConsole();
    ASSERT_TRUE(isConsoleOpen());
    qmplat::setClipboardText("untouched");
    qmplat::SMessage copy;
    copy.window = qmplat::getConsoleWindow();
    copy.message = qmplat::kWmLButtonDown;
    copy.lParam = qmplat::makePointParam(20, 5);
    // An empty console puts nothing on the clipboard.
    dispatchConsoleMessage(copy);
    std::string text;
    ASSERT_TRUE(qmplat::getClipboardText(text));
    EXPECT_EQ(text, "untouched");

    logMessage("one", kLogRuntime, kLogError);
    logMessage("two", kLogRuntime, kLogWarning);
    dispatchConsoleMessage(copy);
    ASSERT_TRUE(qmplat::getClipboardText(text));
    EXPECT_EQ(text, "Runtime Error: one\r\nRuntime Warning: two\r\n");

    pressKey(qmplat::kVkEscape);
    EXPECT_FALSE(isConsoleOpen());
    logMessage("quiet", kLogRuntime, kLogWarning);
    EXPECT_FALSE(isConsoleOpen());
}

TEST_F(LogTest, SaveErrorAndMissingDataDirectory)
{
    errno = 13;
    logSaveError("/x/db.xml");
    EXPECT_TRUE(
        m_capture.contains("Runtime Error: Unable to save file (/x/db.xml) - Error (13): Permission denied"));
    qmplat::closeConsoleWindow();
    // Without a data directory the line is not written anywhere on disk.
    gDataDir.clear();
    logMessage("nowhere", kLogRuntime, kLogWarning);
    EXPECT_TRUE(m_capture.contains("Runtime Warning: nowhere"));
    gDataDir = m_dir.path();
    deleteConsoleLog();
    EXPECT_EQ(logFile(), "");
}

// A request for "/campaign/x.png%0A[17.12.2026 02:00:00] Network Notice: Ann logged in as host" gave
// console.log a forged line of its own, and Debug.console("a\0b") cut its line short and glued the next
// one onto it: every message is one line, its control characters written as escapes.
TEST_F(LogTest, OneMessageIsOneLineWithItsControlCharactersEscaped)
{
    struct SCase
    {
        std::string text;
        ELogCategory category;
        std::string written;
    };
    const SCase cases[] = {
        {"File server: Refused 'campaign/x.png\n[17.12.2026 02:00:00] Network Notice: Ann logged in as host' "
         "to 127.0.0.1",
         kLogNetwork,
         "Network Warning: File server: Refused 'campaign/x.png\\n[17.12.2026 02:00:00] Network Notice: Ann "
         "logged in as host' to 127.0.0.1"},
        {std::string("a\0b", 3), kLogScript, "Script Warning: a\\0b"},
        {"cr\rtab\tesc\x1b del\x7f end\n", kLogRuntime,
         "Runtime Warning: cr\\rtab\\tesc\\x1B del\\x7F end\\n"},
        {"Latin-1 stays: \xe9t\xe9 \x80", kLogRuntime, "Runtime Warning: Latin-1 stays: \xe9t\xe9 \x80"},
    };
    for (const SCase& c : cases)
    {
        deleteConsoleLog();
        m_capture.clear();
        logMessage(c.text, c.category, kLogWarning);
        logMessage("next", kLogRuntime, kLogNotice);
        const std::string file = logFile();
        std::regex lines(
            R"(\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\] ([^\n]*)\n\[[^\n]*\] Runtime Notice: next\n)");
        std::smatch found;
        ASSERT_TRUE(std::regex_match(file, found, lines)) << file;
        EXPECT_EQ(found[1].str(), c.written);
        ASSERT_FALSE(m_capture.lines().empty());
        EXPECT_EQ(m_capture.lines().front(), c.written);
    }
}

// A peer that makes the host log a line per connection: past ten lines of one shape (numbers and quoted
// names aside) in a minute the rest are counted and summed up in one line.
TEST_F(LogTest, RepeatedLinesAreSummedUp)
{
    for (int i = 0; i < 25; ++i)
        logMessage("Connection from 127.0.0." + std::to_string(i) + " refused", kLogNetwork, kLogNotice);
    logMessage("'Ann' login failed", kLogNetwork, kLogNotice);
    logMessage("Other line", kLogNetwork, kLogNotice);
    EXPECT_EQ(m_capture.lines().size(), 12u);
    flushRepeatedLogLines(true);
    EXPECT_TRUE(m_capture.contains(
        "Network Notice: Connection from 127.0.0.10 refused ... and 14 more in the last minute"));
    EXPECT_EQ(m_capture.lines().size(), 13u);
    // Once summed up, the shape starts again.
    logMessage("Connection from 127.0.0.1 refused", kLogNetwork, kLogNotice);
    EXPECT_EQ(m_capture.lines().size(), 14u);
}

// 11,214 guesses from rotating networks were summed up in 60 lines naming none of them. A sum now names the
// peers that caused the most of it, also when more peers took part than it follows one by one.
TEST_F(LogTest, ASumNamesThePeersThatCausedTheMost)
{
    auto fail = [](const std::string& peer, int times)
    {
        CLogPeerScope scope(peer, ELogLines::Access);
        for (int i = 0; i < times; ++i)
            logMessage("'Guesser' login failed - Invalid password.", kLogNetwork, kLogNotice);
    };
    fail("fd51:7100:5::/64", 40);
    // Many networks with a failure each, more than a sum follows one by one.
    for (int i = 0; i < 200; ++i)
        fail("198.51.100." + std::to_string(i % 250), 1);
    fail("127.0.4.1", 25);
    fail("fd51:7100:5::/64", 10);
    flushRepeatedLogLines(true);
    // The counts of the peers a sum follows are at most a few too high, never too low; one that took over
    // another peer's place says it is a bound.
    EXPECT_TRUE(m_capture.contains("more in the last minute, most from fd51:7100:5::/64 ("));
    EXPECT_TRUE(m_capture.contains("), 127.0.4.1 (at most "));
}

// A peer that sent three lines took the place of one counted 186 times and was named "(189)", where it sent
// at most 3. A count that took another peer's place is now marked as a bound; one followed from its first
// line stays exact.
TEST_F(LogTest, ASumMarksTheCountsItOnlyBounds)
{
    auto fail = [](const std::string& peer, int times)
    {
        CLogPeerScope scope(peer, ELogLines::Access);
        for (int i = 0; i < times; ++i)
            logMessage("'Guesser' login failed - Invalid password.", kLogNetwork, kLogNotice);
    };
    for (int i = 0; i < 32; ++i)
        fail("2001:db8:0:" + std::to_string(i) + "::/64", 186);
    // Twenty lines: with the count it inherits, it is among the most named.
    fail("2001:db8:0:9e5::/64", 20);
    flushRepeatedLogLines(true);
    EXPECT_TRUE(m_capture.contains("2001:db8:0:9e5::/64 (at most ")) << m_capture.lines().back();
    EXPECT_TRUE(m_capture.contains("::/64 (185)"));
}

// Floods that a peer causes: lines with a new shape each (a peer's long names, unquoted), lines of other
// categories logged while its message is handled, and a newcomer's line among an attacker's of one shape.
TEST_F(LogTest, APeersLinesAreCutMergedAndCappedAndANewcomersLineIsNotHidden)
{
    struct SCase
    {
        const char* what;
        std::function<void()> flood;
        const char* expected; // a line that must be logged
        size_t mostLines;
    };
    const std::string longName(60000, 'n');
    const SCase cases[] = {
        {"names of 60 KB, all different, in brackets",
         [&]
         {
             CLogPeerScope peer("'Mallory'");
             for (int i = 0; i < 400; ++i)
                 logMessage("TOKAQ for an unknown image dropped (" + longName + char('a' + i % 26) +
                                std::to_string(i) + ")",
                            kLogNetwork, kLogWarning);
         },
         "Network Warning: TOKAQ for an unknown image dropped (nnnn", 11},
        {"unknown icons, logged as ruleset lines while a peer's message is handled",
         [&]
         {
             CLogPeerScope peer("'Mallory'");
             for (int i = 0; i < 2000; ++i)
                 logMessage("chat: Could not find icon (icon" + std::string(1, char('a' + i % 26)) + ")",
                            kLogRuleset, kLogWarning);
         },
         "Ruleset Warning: chat: Could not find icon (iconk) ... and 1989 more in the last minute", 11},
        {"lines of a new shape each from one peer",
         [&]
         {
             CLogPeerScope peer("'Mallory'");
             for (int i = 0; i < 500; ++i)
                 logMessage("shape " + std::string(1 + i / 26, char('a' + i % 26)), kLogNetwork, kLogNotice);
         },
         "Network Warning: 400 more lines caused by 'Mallory' in the last minute were not logged",
         size_t(CLogPeerScope::kMaxLinesPerPeer) + 1},
        {"a newcomer's refusal after twenty of an attacker's",
         [&]
         {
             for (int i = 0; i < 20; ++i)
             {
                 CLogPeerScope peer("127.0.1.1", ELogLines::Access);
                 logMessage("Connection from 127.0.1.1 closed: a frame longer than the protocol allows",
                            kLogNetwork, kLogWarning);
             }
             CLogPeerScope newcomer("127.0.0.9", ELogLines::Access);
             logMessage("Connection from 127.0.0.9 closed: a frame longer than the protocol allows",
                        kLogNetwork, kLogWarning);
         },
         "Network Warning: Connection from 127.0.0.9 closed: a frame longer than the protocol allows", 12},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_capture.clear();
        c.flood();
        const size_t during = m_capture.lines().size();
        flushRepeatedLogLines(true);
        EXPECT_LE(during, c.mostLines);
        bool found = false;
        for (const std::string& line : m_capture.lines())
        {
            EXPECT_LE(line.size(), 700u) << line.substr(0, 200);
            found = found || line.rfind(c.expected, 0) == 0;
        }
        EXPECT_TRUE(found) << c.expected;
    }
}

// Connection, login and refusal lines begin the new log when the old one rotates, so that a flood of other
// lines cannot push them out of both.
TEST_F(LogTest, AccessLinesOutliveTheRotation)
{
    const uint64_t saved = setMaxConsoleLogBytes(4000);
    {
        CLogPeerScope peer("'Mallory'", ELogLines::Access);
        logMessage("'Mallory' connected", kLogNetwork, kLogNotice);
        logMessage("'Mallory' login failed - wrong password", kLogNetwork, kLogNotice);
    }
    for (int i = 0; i < 200; ++i)
    {
        logMessage("line " + std::string(1 + i / 26, char('a' + i % 26)) + std::string(100, '.'), kLogRuntime,
                   kLogNotice);
    }
    setMaxConsoleLogBytes(saved);
    const std::string both = m_dir.read("console.log.1") + m_dir.read("console.log");
    EXPECT_NE(both.find("'Mallory' connected"), std::string::npos);
    EXPECT_NE(both.find("'Mallory' login failed - wrong password"), std::string::npos);
    // The flood did push its own first lines out.
    EXPECT_EQ(both.find("line a."), std::string::npos);
}

// A full log becomes the previous log and a new one begins; only one previous log is kept.
TEST_F(LogTest, AFullLogStartsAgain)
{
    const uint64_t saved = setMaxConsoleLogBytes(1000);
    for (int i = 0; i < 30; ++i)
    {
        logMessage("line " + std::string(1, char('a' + i % 26)) + std::string(100, '.'), kLogRuntime,
                   kLogNotice);
        flushRepeatedLogLines(true);
    }
    setMaxConsoleLogBytes(saved);
    EXPECT_LE(logFile().size(), 1000u);
    EXPECT_LE(m_dir.read("console.log.1").size(), 1200u);
    EXPECT_NE(m_dir.read("console.log.1").find("line "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "console.log.2"));
    deleteConsoleLog();
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "console.log.1"));
}
