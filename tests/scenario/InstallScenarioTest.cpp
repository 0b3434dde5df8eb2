// Installs the build into a temporary prefix as a user's "cmake --install" would, and runs the installed
// program from an unrelated folder: it must find its launcher and shipped rulesets in the prefix's share
// folder, not beside itself or in the build.
#include "support/QuillmoorProcess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>

namespace
{
// The AppStream component id, which also names the desktop entry.
const std::string kAppStreamId = "io.github.quillmoor.Quillmoor";

// Width and height from a PNG's header, or 0 x 0 when the bytes are no PNG.
std::pair<uint32_t, uint32_t> pngSize(const std::string& bytes)
{
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto word = [&bytes](size_t at)
    {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i)
            value = (value << 8) | uint8_t(bytes[at + i]);
        return value;
    };
    return {word(16), word(20)};
}
} // namespace

TEST(InstallScenario, InstalledProgramFindsItsLauncherAndShippedRulesetFromAnotherFolder)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CTempDir prefix;
    CProcessGroup installer;
    ASSERT_EQ(installer.start({"install",
                               {QM_CMAKE_COMMAND, "--install", QM_BINARY_DIR, "--prefix", prefix.path()},
                               {},
                               QM_BINARY_DIR,
                               prefix.file("install.txt")}),
              0);
    SProcessResult installed = installer.wait(0, 120000);
    ASSERT_EQ(installed.status, 0) << installed.output;

    // The layout: the program in bin/ and nothing of its own beside it; its files in share/quillmoor/.
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix.file("bin/quillmoor")));
    EXPECT_FALSE(std::filesystem::exists(prefix.file("bin/launcher.pak")));
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix.file("share/quillmoor/launcher.pak")));
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix.file("share/quillmoor/rulesets/Wayfarer.pak")));
    for (const char* sound : {"information.wav", "error.wav"})
        EXPECT_TRUE(
            std::filesystem::is_regular_file(prefix.file(std::string("share/quillmoor/sounds/") + sound)));
    EXPECT_NE(prefix.read("share/applications/" + kAppStreamId + ".desktop").find("\nIcon=quillmoor\n"),
              std::string::npos);
    EXPECT_NE(prefix.read("share/metainfo/" + kAppStreamId + ".metainfo.xml")
                  .find("<launchable type=\"desktop-id\">" + kAppStreamId + ".desktop</launchable>"),
              std::string::npos);
    // The icon theme takes a picture by its folder's size: each one must be as large as its folder says.
    int icons = 0;
    for (const auto& entry : std::filesystem::directory_iterator(prefix.file("share/icons/hicolor")))
    {
        const std::string size = entry.path().filename().string();
        unsigned width = 0, height = 0;
        char more = 0;
        if (std::sscanf(size.c_str(), "%ux%u%c", &width, &height, &more) != 2)
            continue; // "scalable" and the like
        EXPECT_EQ(width, height) << size;
        EXPECT_EQ(pngSize(readFileBytes(entry.path().string() + "/apps/quillmoor.png")),
                  std::make_pair(uint32_t(width), uint32_t(height)))
            << size;
        ++icons;
    }
    EXPECT_GE(icons, 4);

    CXvfbServer server;
    ASSERT_TRUE(server.start(1024, 768));
    CTempDir home;
    std::filesystem::create_directories(home.file("elsewhere"));
    // A launcher archive planted in the start folder (as anyone can in a shared /tmp) is never loaded: the
    // installed one in share/quillmoor/ comes first. This one would stop the start if it were read.
    const std::string planted = "PK\x03\x04 not the launcher";
    home.write("elsewhere/launcher.pak", planted);
    SQuillmoorOptions options;
    options.executable = prefix.file("bin/quillmoor");
    options.workDir = home.file("elsewhere");
    options.env.push_back("DISPLAY=" + server.display());
    options.outputFile = home.file("output.txt");
    CProcessGroup group;
    ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
    // The start ends with the launcher loaded; without it the program gives up before this line.
    ASSERT_TRUE(waitForLogLine(group, 0, home, "Runtime Notice: Quillmoor starting", 60))
        << readConsoleLog(home) << home.read("output.txt");
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0) << home.read("output.txt");

    const std::string log = readConsoleLog(home);
    EXPECT_EQ(logProblems(log), std::vector<std::string>()) << log;
    EXPECT_NE(log.find("Shipped ruleset installed"), std::string::npos) << log;
    const std::string dataDir = quillmoorDataDir(home);
    EXPECT_EQ(readFileBytes(dataDir + "rulesets/Wayfarer.pak"),
              readFileBytes(prefix.file("share/quillmoor/rulesets/Wayfarer.pak")));
    // The sample module comes with Wayfarer: a new user has one to load.
    const std::string shippedModule =
        readFileBytes(prefix.file("share/quillmoor/modules/wayfarer_bestiary.mod"));
    EXPECT_FALSE(shippedModule.empty());
    EXPECT_EQ(readFileBytes(dataDir + "modules/wayfarer_bestiary.mod"), shippedModule);
    // Nothing was written into the start folder, and the planted archive is as it was.
    std::vector<std::string> startFolder;
    for (const auto& entry : std::filesystem::directory_iterator(home.file("elsewhere")))
        startFolder.push_back(entry.path().filename().string());
    EXPECT_EQ(startFolder, std::vector<std::string>{"launcher.pak"});
    EXPECT_EQ(home.read("elsewhere/launcher.pak"), planted);
}
