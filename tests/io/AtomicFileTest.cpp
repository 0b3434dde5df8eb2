#include "io/AtomicFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

mode_t rightsOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}
} // namespace

// A save that is abandoned, or whose file came out shorter than written, keeps the old file and leaves
// no temporary file behind.
TEST(AtomicFile, FailedOrAbandonedSavesKeepTheOldFile)
{
    CTempDir dir;
    dir.write("state.xml", "old");
    {
        CAtomicFile file(dir.file("state.xml"));
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("abandoned", 9));
    }
    {
        CAtomicFile file(dir.file("state.xml"));
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("short", 5));
        errno = 0;
        EXPECT_FALSE(file.commit(6));
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(dir.read("state.xml"), "old");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"state.xml"});

    // A writer that fills the temporary file by name (as the archive writer does) is committed unchecked.
    CAtomicFile file(dir.file("state.xml"));
    ASSERT_TRUE(file.open());
    FILE* byName = fopen(file.temporaryPath().c_str(), "wb");
    ASSERT_NE(byName, nullptr);
    fputs("new contents", byName);
    fclose(byName);
    EXPECT_TRUE(file.commit());
    EXPECT_EQ(dir.read("state.xml"), "new contents");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"state.xml"});
}

// The rights asked for apply to a new file only; a file that exists keeps its own.
TEST(AtomicFile, NewFileRightsApplyOnlyToANewFile)
{
    CTempDir dir;
    {
        CAtomicFile file(dir.file("new.xml"), 0600);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("a", 1));
        ASSERT_TRUE(file.commit(1));
    }
    EXPECT_EQ(rightsOf(dir.file("new.xml")), 0600u);

    dir.write("shared.xml", "old");
    ASSERT_EQ(chmod(dir.file("shared.xml").c_str(), 0640), 0);
    CAtomicFile file(dir.file("shared.xml"), 0600);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("b", 1));
    ASSERT_TRUE(file.commit(1));
    EXPECT_EQ(rightsOf(dir.file("shared.xml")), 0640u);
    EXPECT_EQ(dir.read("shared.xml"), "b");
}

// A file that must be new takes its name only while nothing is there; a taken name fails with EEXIST and
// leaves the old file and no temporary file.
TEST(AtomicFile, ANewFileNeverReplacesOne)
{
    CTempDir dir;
    EXPECT_TRUE(writeNewFileAtomically(dir.file("shot.png"), "first", 5));
    errno = 0;
    EXPECT_FALSE(writeNewFileAtomically(dir.file("shot.png"), "second", 6));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(dir.read("shot.png"), "first");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"shot.png"});
}

// Regression: a save killed half-way left its full-size temporary file for good (one per crash). A later
// start removes those that no program holds, in the folder and below it, and keeps everything else: the
// temporary file of a save still running (here, in this process) and files that only look alike.
TEST(AtomicFile, TemporaryFilesOfDeadWritersAreRemoved)
{
    CTempDir dir;
    dir.write("db.xml", "old");
    dir.write("moduledb/lore.xml", "old");
    dir.write("notes.tmp", "mine");
    dir.write("notes.tmpABC", "mine");
    dir.write("notes.tmpABC12!", "mine");
    // Writers that die in the middle of their saves, as a kill leaves them.
    for (const char* name : {"db.xml", "moduledb/lore.xml", "db.restore.xml"})
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            CAtomicFile file(dir.file(name));
            _exit(file.open() && file.write("half", 4) && fflush(file.stream()) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(status, 0);
    }
    CAtomicFile running(dir.file("windowstate.xml"));
    ASSERT_TRUE(running.open());
    ASSERT_EQ(folderEntries(dir.path()).size(), 8u);

    EXPECT_EQ(CAtomicFile::removeAbandonedTemporaryFiles(dir.path()), 3);
    std::vector<std::string> left = folderEntries(dir.path());
    std::sort(left.begin(), left.end());
    const std::string runningName = std::filesystem::path(running.temporaryPath()).filename().string();
    std::vector<std::string> expected = {"db.xml",       "moduledb",        "notes.tmp",
                                         "notes.tmpABC", "notes.tmpABC12!", runningName};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(folderEntries(dir.file("moduledb")), std::vector<std::string>{"lore.xml"});

    // The save that was running finishes as if nothing happened.
    ASSERT_TRUE(running.write("new", 3));
    EXPECT_TRUE(running.commit(3));
    EXPECT_EQ(dir.read("windowstate.xml"), "new");
    EXPECT_EQ(CAtomicFile::removeAbandonedTemporaryFiles(dir.file("missing")), 0);
}
