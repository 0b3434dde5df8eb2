#include "io/SharedFile.h"
#include "io/DataFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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
    // Grown past the bound of what a data file reads: not read, and this program's text is written.
    std::filesystem::resize_file(path, kMaxDataFileSize + 1);
    ASSERT_TRUE(saveNoting("five", seen));
    EXPECT_EQ(seen, "(none)");
    EXPECT_EQ(dir.read("folder/shared.xml"), "five");
}

// Regression: two programs that saved in the same instant each read the file before the other's write,
// and the later write lost the earlier one's changes. (And a save that found the file replaced a hundred
// times while it waited gave up holding it and merged with nothing, losing most of the others' records.)
// Programs saving at once, each adding records of its own through the merge, end with every record in the
// file: the read, merge and write of one save hold the file against the others'.
TEST(SharedFile, SavesAtTheSameTimeKeepEveryProgramsRecords)
{
    CTempDir dir;
    const std::string path = dir.file("shared.txt");
    dir.write("shared.txt", "");
    constexpr int kPrograms = 6;
    constexpr int kSaves = 25;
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
    const SharedRecords all = recordsOfLines(dir.read("shared.txt"));
    EXPECT_EQ(all.size(), size_t(kPrograms * kSaves)) << dir.read("shared.txt");
}
