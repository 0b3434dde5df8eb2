#include "io/SharedFile.h"
#include "io/DataFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// "a=1,b=2" as records; "a=" is a record with an empty text.
SharedRecords records(const std::string& text)
{
    SharedRecords out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
    {
        const size_t equals = item.find('=');
        out.push_back({item.substr(0, equals), item.substr(equals + 1)});
    }
    return out;
}

std::string written(const SharedRecords& merged)
{
    std::string out;
    for (const SSharedRecord& record : merged)
        out += (out.empty() ? "" : ",") + record.key + "=" + record.text;
    return out;
}

// A file of "key=text" lines, as records and back.
SharedRecords recordsOfLines(const std::string& text)
{
    std::string items;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        items += (items.empty() ? "" : ",") + line;
    return records(items);
}

std::string linesOf(const SharedRecords& merged)
{
    std::string out;
    for (const SSharedRecord& record : merged)
        out += record.key + "=" + record.text + "\n";
    return out;
}

constexpr int kPrograms = 6;
constexpr int kSaves = 25;

// Programs (forked processes) saving the file at once, each adding records of its own through the merge.
void savesAtOnce(const std::string& path)
{
    std::vector<pid_t> children;
    for (int program = 0; program < kPrograms; ++program)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            SharedRecords mine;
            CSharedFile::remember(path, "");
            bool ok = true;
            for (int save = 0; save < kSaves && ok; ++save)
            {
                const SharedRecords base = mine;
                mine.push_back({std::to_string(program) + "." + std::to_string(save), "x"});
                bool merged = false;
                ok = CSharedFile::save(
                    path,
                    [&](const std::string* theirs)
                    {
                        merged = theirs != nullptr;
                        return linesOf(theirs ? mergeSharedRecords(base, recordsOfLines(*theirs), mine)
                                              : mine);
                    });
                if (merged)
                    CSharedFile::remember(path, linesOf(mine));
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children)
    {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}
} // namespace

// Two programs on one data folder: B read the file as base, A wrote theirs since, B's own state is ours.
// Only what B changed since its read goes over A's file; where both changed one record, B (the later
// writer) wins for that record alone.
TEST(SharedFile, MergeAppliesOnlyThisProgramsChangesOverTheirs)
{
    const struct
    {
        const char* what;
        const char* base;
        const char* theirs;
        const char* ours;
        const char* expected;
    } cases[] = {
        {"no one else changed anything", "a=1,b=1", "a=1,b=1", "a=1,b=2,c=1", "a=1,b=2,c=1"},
        {"each changes a key of its own", "a=1,b=1", "a=2,b=1", "a=1,b=2", "a=2,b=2"},
        {"both change one key: ours wins it alone", "a=1,b=1", "a=2,b=2", "a=3,b=1", "a=3,b=2"},
        {"ours changed nothing: theirs stands whole", "a=1", "a=2,b=5", "a=1", "a=2,b=5"},
        {"they delete what we kept", "a=1,b=1", "b=1", "a=1,b=1", "b=1"},
        {"we delete what they kept", "a=1,b=1", "a=1,b=1", "b=1", "b=1"},
        {"we delete what they changed", "a=1,b=1", "a=2,b=1", "b=1", "b=1"},
        {"they delete what we changed: ours comes back", "a=1,b=1", "b=1", "a=2,b=1", "b=1,a=2"},
        {"both add other keys: theirs first", "a=1", "a=1,b=1", "a=1,c=1", "a=1,b=1,c=1"},
        {"both add one key: ours wins", "", "a=1", "a=2", "a=2"},
        {"a file first written by them", "", "a=1", "b=1", "a=1,b=1"},
        {"a record emptied is a change", "a=1", "a=1", "a=", "a="},
        {"both delete one key", "a=1,b=1", "b=1", "b=1", "b=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(written(mergeSharedRecords(records(c.base), records(c.theirs), records(c.ours))),
                  c.expected)
            << c.what;
}

// A save finds out whether another program wrote the file since this one knew it: only then is the current
// text handed over to merge with; the text written is known from then on.
TEST(SharedFile, SaveHandsOverTheFileOnlyWhenAnotherProgramWroteIt)
{
    CTempDir dir;
    const std::string path = dir.file("folder/shared.xml");
    auto saveNoting = [&](const std::string& text, std::string& seen)
    {
        seen = "(none)";
        return CSharedFile::save(path,
                                 [&](const std::string* theirs)
                                 {
                                     if (theirs)
                                         seen = *theirs;
                                     return text;
                                 });
    };
    // Known as missing, then written by this program: no merge, the folder made.
    CSharedFile::remember(path, "");
    std::string seen;
    ASSERT_TRUE(saveNoting("one", seen));
    EXPECT_EQ(seen, "(none)");
    EXPECT_EQ(dir.read("folder/shared.xml"), "one");
    EXPECT_EQ(*CSharedFile::remembered(path), "one");
    // Another program wrote the file: its text comes to the merge.
    dir.write("folder/shared.xml", "other");
    ASSERT_TRUE(saveNoting("two", seen));
    EXPECT_EQ(seen, "other");
    // Gone since (deleted by the other program or by hand): it holds nothing to merge with, and this
    // program's text is written.
    std::remove(path.c_str());
    ASSERT_TRUE(saveNoting("three", seen));
    EXPECT_EQ(seen, "(none)");
    EXPECT_EQ(dir.read("folder/shared.xml"), "three");
    // Written by this program since: no merge.
    ASSERT_TRUE(saveNoting("four", seen));
    EXPECT_EQ(seen, "(none)");
    EXPECT_EQ(dir.read("folder/shared.xml"), "four");
}

// Regression: a file this program could not read was written over by its next save, and what it held was
// lost without a word. One that cannot be read now (past the bound of what a data file reads, or a text
// another program wrote that the caller cannot read) is set aside under a name the log gives before this
// program's text takes its place; one this program read at its load is its loader's to keep, and a text
// that reads goes to the merge as before.
TEST(SharedFile, AFileThisProgramCannotReadIsSetAsideBeforeItIsReplaced)
{
    auto readable = [](const std::string& text) { return text.rfind("good", 0) == 0; };
    const struct
    {
        const char* name;
        const char* known;
        const char* theirs; // null: grown past the bound
        bool setAside;
        bool merged;
    } cases[] = {
        {"past the size bound", "good", nullptr, true, false},
        {"unreadable text written since", "good", "broken", true, false},
        {"unreadable text read at the load", "broken", "broken", false, false},
        {"readable text written since", "good", "good other", false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const std::string path = dir.file("shared.xml");
        dir.write("shared.xml", c.theirs ? c.theirs : "good");
        if (!c.theirs)
            std::filesystem::resize_file(path, kMaxDataFileSize + 1);
        const uintmax_t size = std::filesystem::file_size(path);
        CSharedFile::remember(path, c.known);
        bool merged = false;
        CLogCapture log;
        ASSERT_TRUE(CSharedFile::save(
            path,
            [&](const std::string* theirs)
            {
                merged = theirs != nullptr;
                return std::string("mine");
            },
            readable));
        EXPECT_EQ(merged, c.merged);
        EXPECT_EQ(dir.read("shared.xml"), "mine");
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("shared.backup.", 0) == 0)
                aside.push_back(entry.path().string());
        if (!c.setAside)
        {
            EXPECT_TRUE(aside.empty());
            continue;
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].substr(aside[0].size() - 4), ".xml");
        EXPECT_EQ(std::filesystem::file_size(aside[0]), size);
        if (c.theirs)
        {
            EXPECT_EQ(readFileBytes(aside[0]), c.theirs);
        }
        EXPECT_TRUE(
            log.contains("The file " + path + " could not be read; what it held is kept in " + aside[0]))
            << log.lines().front();
    }
}

// Regression: two programs that saved in the same instant each read the file before the other's write,
// and the later write lost the earlier one's changes. (And a save that found the file replaced a hundred
// times while it waited gave up holding it and merged with nothing, losing most of the others' records.)
// Programs saving at once, each adding records of its own through the merge, end with every record in the
// file: the read, merge and write of one save hold the file against the others'.
TEST(SharedFile, SavesAtTheSameTimeKeepEveryProgramsRecords)
{
    // Regression: the first save of a file that did not exist yet took no lock (there was no file to lock)
    // and merged with nothing, so the last rename won. Now every save holds the lock file beside it.
    for (const bool fileExists : {true, false})
    {
        SCOPED_TRACE(fileExists ? "the file exists" : "no file yet");
        CTempDir dir;
        const std::string path = dir.file("shared.txt");
        if (fileExists)
            dir.write("shared.txt", "");
        savesAtOnce(path);
        const SharedRecords all = recordsOfLines(dir.read("shared.txt"));
        EXPECT_EQ(all.size(), size_t(kPrograms * kSaves)) << dir.read("shared.txt");
    }
}

// Regression: a save waited without limit for a lock another process held (a stopped program, a disk
// that hangs), and a program asked to end waited with it. The wait is bounded: the save fails and this
// program's text is set aside in a file named as such, which the log names; the file stays as it was.
// The holder is a program that knows the lock file, or an older one that locks the data file itself.
TEST(SharedFile, AFileHeldByAnotherProcessIsSetAsideAfterABoundedWait)
{
    for (const char* held : {"shared.txt.lock", "shared.txt"})
    {
        SCOPED_TRACE(held);
        CTempDir dir;
        const std::string path = dir.file("shared.txt");
        dir.write("shared.txt", "theirs");
        if (std::string(held) != "shared.txt")
            dir.write(held, "");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0)
        {
            const int fd = ::open(dir.file(held).c_str(), O_RDONLY);
            const bool locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
            (void)!write(ready[1], locked ? "1" : "0", 1);
            pause();
            _exit(0);
        }
        char answer = 0;
        ASSERT_EQ(read(ready[0], &answer, 1), 1);
        ASSERT_EQ(answer, '1');
        CSharedFile::remember(path, "theirs");
        CLogCapture log;
        errno = 0;
        EXPECT_FALSE(CSharedFile::save(path, [](const std::string*) { return std::string("mine"); }));
        EXPECT_EQ(errno, ETIMEDOUT);
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        close(ready[0]);
        close(ready[1]);
        EXPECT_EQ(dir.read("shared.txt"), "theirs");
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("shared.unsaved.", 0) == 0)
                aside.push_back(entry.path().string());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].substr(aside[0].size() - 4), ".txt");
        EXPECT_EQ(readFileBytes(aside[0]), "mine");
        EXPECT_TRUE(log.contains("This program's copy was saved as " + aside[0])) << log.lines().front();
        // Let go, the next save writes the file.
        EXPECT_TRUE(CSharedFile::save(path, [](const std::string*) { return std::string("mine"); }));
        EXPECT_EQ(dir.read("shared.txt"), "mine");
    }
}
