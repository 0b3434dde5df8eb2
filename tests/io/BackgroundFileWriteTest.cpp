#include "io/BackgroundFileWrite.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A batch is written in its order on the worker: bytes given, bytes made there, a file removed, folders
// made; a file that fails (a folder in its place, bytes that cannot be made) fails alone, keeps what stood
// there and says why, and the rest is still written. Each file's caller is told on the thread that takes
// the write back, in order.
TEST(BackgroundFileWrite, WritesABatchInOrderAndTellsEachFilesCaller)
{
    CTempDir dir;
    dir.write("old.xml", "old");
    dir.write("gone.xml", "stale");
    std::filesystem::create_directories(dir.file("folder.xml"));
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> heard;
    std::thread::id madeOn;
    auto file = [&](const std::string& name, std::string bytes)
    {
        SBackgroundFile result;
        result.path = dir.file(name);
        result.bytes = std::move(bytes);
        result.written = [&heard, caller, name](int error)
        {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            heard.push_back(name + (error ? " " + std::string(std::strerror(error)) : std::string()));
        };
        return result;
    };
    BackgroundFiles files;
    files.push_back(file("old.xml", "new"));
    files.push_back(file("sub/made.png", ""));
    files.back().makeFolders = true;
    files.back().encode = [&madeOn](std::string& bytes)
    {
        madeOn = std::this_thread::get_id();
        bytes = "encoded";
        return true;
    };
    files.push_back(file("folder.xml", "lost"));
    files.push_back(file("unmade.xml", ""));
    files.back().encode = [](std::string&)
    {
        errno = ENOMEM;
        return false;
    };
    files.push_back(file("gone.xml", ""));
    files.back().remove = true;
    files.push_back(file("missing.xml", ""));
    files.back().remove = true;

    CBackgroundFileWrite write;
    ASSERT_TRUE(write.start(std::move(files)));
    EXPECT_TRUE(write.busy());
    EXPECT_FALSE(write.start(BackgroundFiles(1)));
    // Waiting until the files are on the disk takes nothing back: the callers hear of them from the take.
    write.waitUntilWritten();
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(dir.read("old.xml"), "new");
    int error = 0;
    ASSERT_TRUE(write.poll(error));
    EXPECT_FALSE(write.busy());
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(heard, (std::vector<std::string>{
                         "old.xml", "sub/made.png", "folder.xml " + std::string(std::strerror(EISDIR)),
                         "unmade.xml " + std::string(std::strerror(ENOMEM)), "gone.xml", "missing.xml"}));
    EXPECT_NE(madeOn, caller);
    EXPECT_EQ(dir.read("sub/made.png"), "encoded");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder.xml")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("unmade.xml")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone.xml")));
    EXPECT_FALSE(write.poll(error));
    EXPECT_EQ(write.wait(), 0);
}
} // namespace
