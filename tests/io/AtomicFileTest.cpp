#include "io/AtomicFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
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
