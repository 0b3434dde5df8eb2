#include "base/ProgramDir.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

// Where the launcher archive lies decides the program directory: the executable's folder first, then the
// installed share folder beside it, and the start folder only when neither holds one (a launcher.pak
// planted in a shared start folder never wins over the installed one).
TEST(ProgramDir, ExecutableFolderThenInstalledShareFolderThenStartFolder)
{
    struct Case
    {
        const char* what;
        bool inCurrent;
        bool inExecutable;
        bool inShare;
        const char* expected; // below the temporary folder
    };
    const Case cases[] = {
        {"all hold it", true, true, true, "prefix/bin/"},
        {"start folder and executable's folder", true, true, false, "prefix/bin/"},
        {"only the executable's folder", false, true, false, "prefix/bin/"},
        {"installed, with one planted in the start folder", true, false, true, "prefix/share/quillmoor/"},
        {"installed", false, false, true, "prefix/share/quillmoor/"},
        {"only the start folder (a build run from its folder)", true, false, false, "start/"},
        {"none: the installed share folder", false, false, false, "prefix/share/quillmoor/"},
    };
    for (const Case& c : cases)
    {
        CTempDir root;
        std::filesystem::create_directories(root.file("start"));
        std::filesystem::create_directories(root.file("prefix/bin"));
        std::filesystem::create_directories(root.file("prefix/share/quillmoor"));
        if (c.inCurrent)
            root.write("start/launcher.pak", "PK");
        if (c.inExecutable)
            root.write("prefix/bin/launcher.pak", "PK");
        if (c.inShare)
            root.write("prefix/share/quillmoor/launcher.pak", "PK");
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
