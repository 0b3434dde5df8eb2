/*
 * Checks the file helpers: first the pure text functions for names and paths, then the ones that
 * touch the disk. The disk tests share a fixture with a temporary folder and recorders for what
 * would reach the user: log lines, opened folders and message boxes. They set up files, make a
 * call, then check the return value, the disk and the recorded text. Many of them provoke a
 * failure, to see that existing data stays and that the message names the path.
 */
#include "io/FileUtil.h"

#include "io/AtomicFile.h"
#include "platform/Dialog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

namespace
{
// Global because the handler is a plain function with no fixture to write to; SetUp empties it, so
// entries of one test do not count in the next.
std::vector<std::string> gDialogTexts;
// Answers OK at once, so no test waits for a user. Caption and text are joined so that one
// comparison covers both.
int recordDialog(const std::string& text, const std::string& caption, unsigned)
{
    gDialogTexts.push_back(caption + "|" + text);
    return qmplat::kIdOk;
}

class FileUtilTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gDialogTexts.clear();
        m_previousDialog = qmplat::setDialogHandler(&recordDialog);
    }
    // Puts the earlier handler back, so tests that run later in the same process do not reach this
    // recorder.
    void TearDown() override { qmplat::setDialogHandler(m_previousDialog); }
    bool isDir(const std::string& path)
    {
        struct stat st;
        // lstat does not follow links, so a link to a folder is not taken for a folder.
        return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    bool exists(const std::string& path)
    {
        struct stat st;
        // Also true for a link whose target is gone, so a leftover link is noticed.
        return lstat(path.c_str(), &st) == 0;
    }

    CTempDir m_dir;
    CLogCapture m_log;
    COpenCapture m_opened;
    qmplat::DialogHandler m_previousDialog = nullptr;
};
} // namespace

TEST(FileNames, EncodeAndDecode)
{
    struct Case
    {
        std::string plain;
        // Reserved characters become a percent sign and two hex digits: ':' is 0x3A, so "%3A". The
        // percent sign is encoded too, or decoding could not tell it from an escape. Of leading
        // dots only the first is encoded ("..x" gives "%2E.x"), but in a name made of dots alone
        // each one is.
        std::string encoded;
    } cases[] = {
        {"a:b?c%", "a%3Ab%3Fc%25"},
        {"x\"*/<>\\|", "x%22%2A%2F%3C%3E%5C%7C"},
        {"My Campaign.v2", "My Campaign.v2"},
        // Campaign and identity names become folder names: "." and ".." must never name the folder
        // itself or its parent, and an empty name must still name something.
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "%2E%2E%2E"},
        // A leading dot would make a hidden folder that no list of campaigns shows.
        {".hidden", "%2Ehidden"},
        {"..x", "%2E.x"},
        {"a.b.", "a.b."},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(encodeFileName(c.plain), c.encoded);
        EXPECT_EQ(decodeFileName(c.encoded), c.plain);
    }
    // These encodings lose information, so they stand outside the table, whose rows must decode
    // back to the plain name.
    EXPECT_EQ(encodeFileName(""), "_");
    EXPECT_EQ(encodeFileName("a\tb\x01"), "a_b_");
    // A percent sign without two hex digits after it is kept as it stands.
    EXPECT_EQ(decodeFileName("%zz"), "%zz");
    EXPECT_EQ(decodeFileName("100%"), "100%");
    EXPECT_EQ(decodeFileName("%4"), "%4");
}

TEST(FileNames, SplitFilePath)
{
    struct Case
    {
        const char* path;
        const char* folder;
        const char* name;
        const char* extension;
        // The text after the first '@', so "x@m@n" gives "m@n". The extension, by contrast, starts
        // after the last dot: "c.tar.gz" gives "c.tar" and "gz".
        const char* module;
    } cases[] = {
        {"images/maps/cave.png@Module A", "images/maps", "cave", "png", "Module A"},
        {"a\\b\\c.tar.gz", "a\\b", "c.tar", "gz", ""},
        {"noext", "", "noext", "", ""},
        {"dir/", "dir", "", "", ""},
        {"x@m@n", "", "x", "", "m@n"},
    };
    for (const Case& c : cases)
    {
        std::string folder, name, extension, module;
        splitFilePath(c.path, &folder, &name, &extension, &module);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(extension, c.extension) << c.path;
        EXPECT_EQ(module, c.module) << c.path;
    }
    std::string name;
    // Outputs that are not wanted may be null. With no place for the extension, the name keeps it:
    // "b.png", not "b".
    splitFilePath("a/b.png", nullptr, &name, nullptr, nullptr);
    EXPECT_EQ(name, "b.png");
}

TEST(FileNames, ComparePathPrefix)
{
    // 0 means that the first path is a prefix of the second, ignoring letter case and slash
    // direction. The order of arguments matters: "abcd" against "abc" gives 1.
    EXPECT_EQ(comparePathPrefix("rulesets\\x", "RULESETS/x/y"), 0);
    EXPECT_EQ(comparePathPrefix("abc", "abc"), 0);
    EXPECT_EQ(comparePathPrefix("", "abc"), 0);
    EXPECT_EQ(comparePathPrefix("abcd", "abc"), 1);
    EXPECT_EQ(comparePathPrefix("abd", "abc"), 1);
    EXPECT_EQ(comparePathPrefix("abb", "abc"), -1);
    // Bytes compare as signed values: 233 is below "a".
    EXPECT_EQ(comparePathPrefix("\xe9", "a"), -1);
    std::string s = "x";
    toForwardSlashes(s = "a\\b\\c");
    EXPECT_EQ(s, "a/b/c");
}

TEST_F(FileUtilTest, FileExistsAndCreateDirectories)
{
    m_dir.write("f.txt", "x");
    EXPECT_TRUE(fileExists(m_dir.file("f.txt")));
    EXPECT_FALSE(fileExists(m_dir.file("missing.txt")));
    EXPECT_FALSE(fileExists(m_dir.path()));
    // A named pipe once blocked the check until something wrote to it.
    ASSERT_EQ(mkfifo(m_dir.file("pipe").c_str(), 0600), 0);
    EXPECT_TRUE(fileExists(m_dir.file("pipe")));

    // The leading plus sign is skipped, both kinds of slash separate folders, and the last part
    // counts as a file name, so no folder is made for it.
    EXPECT_TRUE(createDirectoriesForPath("+" + m_dir.file("a\\b/c/file.xml")));
    EXPECT_TRUE(isDir(m_dir.file("a/b/c")));
    EXPECT_FALSE(exists(m_dir.file("a/b/c/file.xml")));

    EXPECT_FALSE(createDirectoriesForPath(m_dir.file("f.txt/sub/file")));
    EXPECT_TRUE(m_log.contains("Runtime Error: Unable to create directory: " + m_dir.file("f.txt/sub")));
}

TEST_F(FileUtilTest, CopyFileTo)
{
    // The length is given because a plain literal would end at the zero byte, which the copy must
    // keep.
    m_dir.write("src.bin", std::string("a\0b", 3));
    EXPECT_TRUE(copyFileTo(m_dir.file("src.bin"), m_dir.file("deep/er/dst.bin")));
    EXPECT_EQ(m_dir.read("deep/er/dst.bin"), std::string("a\0b", 3));

    m_dir.write("other.bin", "keep");
    EXPECT_FALSE(copyFileTo(m_dir.file("src.bin"), m_dir.file("other.bin")));
    EXPECT_EQ(m_dir.read("other.bin"), "keep");
    EXPECT_TRUE(
        m_log.contains("File or directory with the target name already exists: " + m_dir.file("other.bin")));

    // A missing source is named, not the copy it could not make; no folder is made for it.
    EXPECT_FALSE(copyFileTo(m_dir.file("missing.bin"), m_dir.file("made/new.bin")));
    EXPECT_FALSE(exists(m_dir.file("made")));
    EXPECT_TRUE(m_log.contains("Unable to open file to copy (No such file or directory): " +
                               m_dir.file("missing.bin")));
    EXPECT_FALSE(m_log.contains("Unable to copy to file destination"));
}

// Regression: a failed copy or folder logged the error's number ("Unable to open file to copy (2)"), which
// tells the user nothing. Each failure names its reason.
TEST_F(FileUtilTest, FailuresNameTheirReasonNotANumber)
{
    m_dir.write("plain", "x");
    m_dir.write("folder/inside", "x");
    const struct
    {
        // Held as a function so that it runs in the loop, after the log is cleared; a line found
        // then comes from this attempt.
        std::function<bool()> attempt;
        std::string line;
    } cases[] = {
        {[&] { return copyFileTo(m_dir.file("missing.bin"), m_dir.file("a.bin")); },
         "Unable to open file to copy (No such file or directory): " + m_dir.file("missing.bin")},
        {[&] { return copyFileTo(m_dir.file("folder"), m_dir.file("b.bin")); },
         "Unable to open file to copy (Is a directory): " + m_dir.file("folder")},
        {[&] { return createFolder(m_dir.file("plain/sub/")); },
         "Unable to create folder (Not a directory): " + m_dir.file("plain/sub")},
    };
    for (const auto& c : cases)
    {
        m_log.clear();
        EXPECT_FALSE(c.attempt()) << c.line;
        EXPECT_TRUE(m_log.contains(c.line)) << testing::PrintToString(m_log.lines());
    }
}

// Regression: the temporary file had the fixed name "<path>.tmp", and a link planted there was followed.
TEST_F(FileUtilTest, AtomicWritesUseAFreshTemporaryFile)
{
    m_dir.write("victim", "keep");
    ASSERT_EQ(symlink(m_dir.file("victim").c_str(), m_dir.file("out.txt.tmp").c_str()), 0);
    // Fixes the mask so that the rights can be predicted: 0666 without 022 is 0644. It is restored
    // before the assertion, which may leave the test early.
    mode_t previousMask = umask(022);
    bool written = writeFileAtomically(m_dir.file("out.txt"), "new", 3);
    umask(previousMask);
    ASSERT_TRUE(written);
    EXPECT_EQ(m_dir.read("out.txt"), "new");
    EXPECT_EQ(m_dir.read("victim"), "keep");
    // A new file gets the rights fopen would give it.
    struct stat info;
    ASSERT_EQ(stat(m_dir.file("out.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // Two writers of one target, open at the same time, must not share a temporary file.
    CAtomicFile a(m_dir.file("x")), b(m_dir.file("x"));
    EXPECT_TRUE(a.open());
    EXPECT_TRUE(b.open());
    EXPECT_NE(a.temporaryPath(), b.temporaryPath());
    EXPECT_EQ(a.temporaryPath().rfind(m_dir.file("x.tmp"), 0), 0u);
    a.discard();
    b.discard();

    // A folder that is missing: false with the reason, nothing left behind.
    errno = 0;
    EXPECT_FALSE(writeFileAtomically(m_dir.file("missing/out.txt"), "x", 1));
    // errno was cleared before the call, so an older error cannot satisfy this check.
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileUtilTest, CreateFolder)
{
    EXPECT_TRUE(createFolder(m_dir.file("new/folder/")));
    EXPECT_TRUE(isDir(m_dir.file("new/folder")));
    ASSERT_EQ(m_opened.targets().size(), 1u);
    EXPECT_EQ(m_opened.targets()[0], m_dir.file("new/folder"));

    m_dir.write("plain", "x");
    EXPECT_FALSE(createFolder(m_dir.file("plain")));
    EXPECT_TRUE(m_log.contains("Folder name already exists as a file: " + m_dir.file("plain")));
    // Still one: the refused name was not opened.
    EXPECT_EQ(m_opened.targets().size(), 1u);
}

TEST_F(FileUtilTest, DeleteFolderRecursive)
{
    m_dir.write("cache/a/b/file.dat", "1");
    m_dir.write("cache/top.dat", "2");
    // With false, a folder that holds subfolders is refused with a message box and the nested file
    // stays; with true the same tree is removed.
    EXPECT_FALSE(deleteFolderRecursive(m_dir.file("cache"), false));
    EXPECT_TRUE(exists(m_dir.file("cache/a/b/file.dat")));
    ASSERT_EQ(gDialogTexts.size(), 1u);
    EXPECT_EQ(gDialogTexts[0].find("Quillmoor|Error during recursive delete\r\nDirectory: "), 0u);

    EXPECT_TRUE(deleteFolderRecursive(m_dir.file("cache"), true));
    EXPECT_FALSE(exists(m_dir.file("cache")));

    gDialogTexts.clear();
    EXPECT_FALSE(deleteFolderRecursive(m_dir.file("nothing"), true));
    ASSERT_EQ(gDialogTexts.size(), 1u);
    EXPECT_EQ(gDialogTexts[0], "Quillmoor|Path error in recursive delete (" + m_dir.file("nothing") + "/*)");
}

// A link inside the folder (or the folder itself being a link) once led the walk into the link's
// target, deleting files outside the folder.
TEST_F(FileUtilTest, DeleteFolderRecursiveNeverFollowsLinks)
{
    m_dir.write("outside/precious.txt", "keep");
    m_dir.write("cache/sub/x.dat", "1");
    // Three ways out of the tree: a link to a folder deep inside, a link to a file, and the
    // starting folder itself as a link. Each link must go while its target stays.
    ASSERT_EQ(symlink(m_dir.file("outside").c_str(), m_dir.file("cache/sub/link").c_str()), 0);
    ASSERT_EQ(symlink(m_dir.file("outside/precious.txt").c_str(), m_dir.file("cache/filelink").c_str()), 0);
    ASSERT_EQ(symlink(m_dir.file("outside").c_str(), m_dir.file("cachelink").c_str()), 0);

    EXPECT_TRUE(deleteFolderRecursive(m_dir.file("cache"), true));
    EXPECT_FALSE(exists(m_dir.file("cache")));
    EXPECT_TRUE(deleteFolderRecursive(m_dir.file("cachelink"), true));
    EXPECT_FALSE(exists(m_dir.file("cachelink")));
    EXPECT_EQ(m_dir.read("outside/precious.txt"), "keep");
}
