#include "base/ProgramDir.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

// Where the launcher archive lies decides the program directory: the start folder first, then the
// executable's folder, then the installed share folder beside it.
TEST(ProgramDir, StartFolderThenExecutableFolderThenInstalledShareFolder)
{
    struct Case
    {
        const char* what;
        bool inCurrent;
        bool inExecutable;
        const char* expected; // below the temporary folder
    };
    const Case cases[] = {
        {"start folder holds it", true, true, "start/"},
        {"only the executable's folder holds it", false, true, "prefix/bin/"},
        {"installed: neither holds it", false, false, "prefix/share/quillmoor/"},
    };
    for (const Case& c : cases)
    {
        CTempDir root;
        std::filesystem::create_directories(root.file("start"));
        std::filesystem::create_directories(root.file("prefix/bin"));
        if (c.inCurrent)
            root.write("start/launcher.pak", "PK");
        if (c.inExecutable)
            root.write("prefix/bin/launcher.pak", "PK");
        EXPECT_EQ(findProgramDir(root.file("start"), root.file("prefix/bin/")), root.file(c.expected))
            << c.what;
    }
}

TEST(ProgramDir, FolderNamedLauncherAndUnknownExecutable)
{
    CTempDir root;
    // A folder of that name is not the archive.
    std::filesystem::create_directories(root.file("start/launcher.pak"));
    EXPECT_EQ(findProgramDir(root.file("start"), "/usr/bin/"), "/usr/share/quillmoor/");
    EXPECT_EQ(findProgramDir(root.file("start"), "/usr/bin"), "/usr/share/quillmoor/");
    // Without the executable's folder the start folder is all there is.
    EXPECT_EQ(findProgramDir(root.file("start"), ""), root.file("start/"));
}
