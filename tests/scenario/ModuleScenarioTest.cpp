// Modules between real processes over loopback: the host loads a module whose player data it allows, a
// client with the same module installed loads it and reads its records, and when the host revokes it the
// client's copy goes. Every process must exit with 0 and a console.log without unexpected warnings.
#include "support/QuillmoorProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace
{
void install(const CTempDir& home, const std::string& testFolder, const std::string& as)
{
    std::filesystem::path target = quillmoorDataDir(home) + as;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy(testDataPath("test/" + testFolder), target,
                          std::filesystem::copy_options::recursive);
}

SProcessSpec peer(const CTempDir& home, int port, const std::string& role, const std::string& user)
{
    install(home, "ruleset_module_share", "rulesets/ModuleShare");
    install(home, "ruleset_reload_base", "rulesets/ReloadBase");
    install(home, "module_lore", "modules/lore");
    if (role != "host")
        install(home, "module_trigger", "modules/trigger");
    SQuillmoorOptions options;
    options.name = role == "host" ? "host" : user;
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=" + role, "QM_SCENARIO_USER=" + user, "QM_SCENARIO_PASSWORD=pw",
                   "QM_SCENARIO_RULESET=ModuleShare"};
    options.outputFile = home.file("output.txt");
    return quillmoorProcess(home, options);
}
} // namespace

TEST(ModuleScenario, HostSharesAModuleAndRevokesIt)
{
    int port = freeLoopbackPort();
    CTempDir hostHome, annHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    EXPECT_NE(readConsoleLog(hostHome).find("host shares Lore: allow"), std::string::npos)
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann")), 1);
    EXPECT_TRUE(waitForLogLine(group, 1, annHome, "Ann sees Light of the Road", 60))
        << readConsoleLog(annHome);
    // Ann's own player module reaches the host as a request; the host then takes "Lore" back.
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, "host revoked Lore", 60)) << readConsoleLog(hostHome);
    EXPECT_TRUE(waitForLogLine(group, 1, annHome, "Ann no longer has Lore", 60)) << readConsoleLog(annHome);

    group.sendSignal(0, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    const CTempDir* homes[] = {&hostHome, &annHome};
    for (size_t i = 0; i < results.size(); ++i)
    {
        std::string log = readConsoleLog(*homes[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].name << "\n" << log;
        std::vector<std::string> problems = logProblems(log);
        std::erase_if(problems, [](const std::string& line)
                      { return line.find("Network Warning: Host connection closed") != std::string::npos; });
        EXPECT_TRUE(problems.empty()) << results[i].name << "\n" << log;
    }
    // The host keeps what it loaded and permitted in the campaign's state.
    std::string state = hostHome.read("data/quillmoor/campaigns/NetCampaign/modulestate.xml");
    EXPECT_NE(state.find("<module name=\"Lore\">\n\t\t<loaded />\n\t\t<disallow />\n\t</module>"),
              std::string::npos)
        << state;
}
