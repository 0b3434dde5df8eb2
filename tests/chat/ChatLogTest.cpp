// The chat log files: entries appended as they come, a full disk reported once and not for every entry.
#include "chat/ChatLog.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

namespace
{
size_t linesContaining(const CLogCapture& log, const std::string& text)
{
    return size_t(std::count_if(log.lines().begin(), log.lines().end(),
                                [&](const std::string& line)
                                { return line.find(text) != std::string::npos; }));
}
} // namespace

// Regression: the appends were never checked, so on a full disk the chat lines vanished without a word.
TEST(ChatLog, AFailedAppendIsLoggedOnceUntilTheLogWorksAgain)
{
    CTempDir dir;
    CLogCapture log;
    appendChatLog(dir.file("campaign/chatlog.html"), "one<br />\n");
    appendChatLog(dir.file("campaign/chatlog.html"), "two<br />\n");
    EXPECT_EQ(dir.read("campaign/chatlog.html"), "one<br />\ntwo<br />\n");
    syncChatLog(dir.file("campaign/chatlog.html"));
    syncChatLog(dir.file("never/written.html"));
    EXPECT_TRUE(log.lines().empty());

    // /dev/full takes the open and fails every write, as a full disk does.
    const std::string full = "/dev/full";
    if (access(full.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here to stand for a full disk";
    for (int i = 0; i < 3; ++i)
        appendChatLog(full, "lost<br />\n");
    EXPECT_EQ(linesContaining(log, "Unable to save file (/dev/full) - Error (28): No space left on device"),
              1u);
    // The other log goes on meanwhile.
    appendChatLog(dir.file("campaign/chatlog.html"), "three<br />\n");
    EXPECT_EQ(dir.read("campaign/chatlog.html"), "one<br />\ntwo<br />\nthree<br />\n");
    EXPECT_EQ(log.lines().size(), 1u);
}
