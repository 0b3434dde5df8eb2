// A map shared with real processes over loopback: the host reveals part of the map's mask and draws a
// line before a client joins; the client downloads the picture and snapshots of both layers and has them
// pixel for pixel as the host does; the client's arrow, in its character's name, appears on the host.
// The map window is not part of this: the scenario's scripts drive the image records.
#include "support/QuillmoorProcess.h"
#include "support/RenderFixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace
{
SProcessSpec peer(const CTempDir& home, int port, const std::string& role, const std::string& user,
                  const std::string& picture)
{
    return hostsAndJoinsPeer(home, port, "ruleset_image_steps", "ImageSteps", role, user,
                             {"QM_SCENARIO_PICTURE=" + picture});
}

// The text after the last "<prefix>" of the log, up to the end of its message; empty when there is none.
std::string lastLine(const std::string& log, const std::string& prefix)
{
    size_t at = log.rfind(prefix);
    if (at == std::string::npos)
        return std::string();
    size_t end = log.find_first_of("'\n", at);
    return log.substr(at + prefix.size(),
                      end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

} // namespace

TEST(ImageScenario, ClientSeesTheHostsLayersAndTheHostSeesTheClientsPointer)
{
    CTempDir hostHome, annHome, files;
    const std::string picture = files.file("map.png");
    writeFileMakingFolders(picture, makePng(64, 64, testPattern));
    writeFileMakingFolders(quillmoorDataDir(annHome) + "characters/ImageSteps.xml",
                           "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                           "<root version=\"3.3\" release=\"1.0\">\n"
                           "\t<character>\n"
                           "\t\t<name type=\"string\">Aldra</name>\n"
                           "\t</character>\n"
                           "</root>\n");
    const int port = freeLoopbackPort();
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "", picture)), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    const std::string layers = lastLine(readConsoleLog(hostHome), "host layers: ");
    ASSERT_TRUE(std::regex_match(layers, std::regex("64x64 [0-9a-f]{40} / 64x64 [0-9a-f]{40}"))) << layers;

    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann", picture)), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "granted: true ", 60)) << readConsoleLog(annHome);
    const std::string identity = lastLine(readConsoleLog(annHome), "granted: true ");
    EXPECT_TRUE(cueUntilLogLine(group, 1, annHome, "client layers: " + layers, 60))
        << readConsoleLog(annHome);
    EXPECT_TRUE(cueUntilLogLine(group, 1, annHome, "pointer made", 30)) << readConsoleLog(annHome);
    EXPECT_TRUE(cueUntilLogLine(group, 0, hostHome, "host pointers: " + identity + ":1:1:10,12-50,40", 30))
        << readConsoleLog(hostHome);

    group.sendSignal(1, SIGTERM);
    EXPECT_EQ(group.wait(1, 60000).status, 0) << readConsoleLog(annHome);
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 60000).status, 0) << readConsoleLog(hostHome);
    for (const CTempDir* home : {&hostHome, &annHome})
    {
        const std::string log = readConsoleLog(*home);
        std::vector<std::string> problems = logProblems(log);
        std::erase_if(problems,
                      [](const std::string& line)
                      {
                          return line.find("Network Warning: Client connection closed") !=
                                     std::string::npos ||
                                 line.find("Network Warning: Host connection closed") != std::string::npos;
                      });
        EXPECT_TRUE(problems.empty()) << log;
    }
}

// A picture added to a hosted campaign through the script package keeps its name and extension in the
// campaign's image folder, and its record is named after it; added again, its copy is there already.
TEST(ImageScenario, APictureAddedByAScriptKeepsItsNameAndExtension)
{
    CTempDir hostHome, files;
    const std::string picture = files.file("img.png");
    writeFileMakingFolders(picture, makePng(16, 16, testPattern));
    CProcessGroup group;
    ASSERT_EQ(group.start(hostsAndJoinsPeer(hostHome, freeLoopbackPort(), "ruleset_image_files", "ImageFiles",
                                            "host", "", {"QM_SCENARIO_PICTURE=" + picture})),
              0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 60000).status, 0) << readConsoleLog(hostHome);

    const std::string campaign = quillmoorDataDir(hostHome) + "campaigns/NetCampaign/";
    const std::string log = readConsoleLog(hostHome);
    EXPECT_NE(log.find("s'added: true, again: false; records: img'"), std::string::npos) << log;
    EXPECT_EQ(readFileBytes(campaign + "images/img.png"), readFileBytes(picture));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(campaign + "images"))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"img.png"});
    EXPECT_NE(readFileBytes(campaign + "db.xml").find("images/img.png"), std::string::npos);
    std::vector<std::string> problems = logProblems(log);
    std::erase_if(problems,
                  [&](const std::string& line)
                  {
                      return line.find(
                                 "Runtime Error: File or directory with the target name already exists: " +
                                 campaign + "images/img.png") != std::string::npos;
                  });
    EXPECT_TRUE(problems.empty()) << log;
}
