// One module kept in two places: the host's module root, whose changes it shares, and a player's own copy
// of the module's files. Real processes over loopback: whoever unloads the module, the player's view ends
// as the host's replication leaves it, and what the player's files added goes with the player's unload; a
// record the host deleted stays deleted on every player, whatever the player's own files hold.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// Host and player both hold the module "Atlas"; the host loads it from its campaign's module state and lets
// players load it.
SProcessSpec atlasPeer(const CTempDir& home, int port, const std::string& user,
                       const std::vector<std::string>& extraEnv = {})
{
    installTestContent(home, "module_atlas", "modules/atlas");
    if (user.empty())
        writeFileMakingFolders(quillmoorDataDir(home) + "campaigns/NetCampaign/modulestate.xml",
                               "<modulestate version=\"3.3\">\n\t<module name=\"Atlas\">\n\t\t<loaded />\n"
                               "\t\t<allow />\n\t</module>\n</modulestate>\n");
    return hostsAndJoinsPeer(home, port, "ruleset_module_ownership", "ModuleOwnership",
                             user.empty() ? "host" : "client", user, extraEnv);
}

void expectCleanEnds(const std::vector<SProcessResult>& results, const std::vector<const CTempDir*>& homes)
{
    for (size_t i = 0; i < results.size(); ++i)
    {
        std::string log = readConsoleLog(*homes[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].name << "\n" << log;
        std::vector<std::string> problems = logProblems(log);
        std::erase_if(problems, [](const std::string& line)
                      { return line.find("Network Warning: Host connection closed") != std::string::npos; });
        EXPECT_TRUE(problems.empty()) << results[i].name << "\n" << log;
    }
}

// Whether the host shares its renamed ford before the player loads her own copy of the module, or after.
enum class EShareOrder
{
    ShareThenLoad,
    LoadThenShare,
};

class ModuleOwnershipScenario : public testing::TestWithParam<EShareOrder>
{
protected:
    // Starts the host and Ann; the host shares the ford and Ann loads the module, in the order of the case.
    void startAndLoadOnPlayer()
    {
        const int port = freeLoopbackPort();
        ASSERT_EQ(m_group.start(atlasPeer(m_hostHome, port, "")), 0);
        ASSERT_TRUE(waitForLogLine(m_group, 0, m_hostHome,
                                   "in the session as the host: ford Ford 2.0, tower The Tower", 60))
            << readConsoleLog(m_hostHome);
        ASSERT_EQ(m_group.start(atlasPeer(m_annHome, port, "Ann")), 1);
        ASSERT_TRUE(waitForLogLine(m_group, 1, m_annHome, "Ann heard of Atlas: ford nil, tower nil", 60))
            << readConsoleLog(m_annHome);
        if (GetParam() == EShareOrder::ShareThenLoad)
        {
            m_group.sendSignal(0, SIGUSR1);
            ASSERT_TRUE(waitForLogLine(m_group, 1, m_annHome, "Ann sees the ford as Ford 2.0", 60))
                << readConsoleLog(m_annHome);
            m_group.sendSignal(1, SIGUSR1);
            // The host's ford stays as the host sent it; Ann's files add the tower the host kept to itself.
            ASSERT_TRUE(
                waitForLogLine(m_group, 1, m_annHome, "Ann loaded Atlas: ford Ford 2.0, tower The Tower", 60))
                << readConsoleLog(m_annHome);
        }
        else
        {
            m_group.sendSignal(1, SIGUSR1);
            ASSERT_TRUE(
                waitForLogLine(m_group, 1, m_annHome, "Ann loaded Atlas: ford The Ford, tower The Tower", 60))
                << readConsoleLog(m_annHome);
            m_group.sendSignal(0, SIGUSR1);
            ASSERT_TRUE(waitForLogLine(m_group, 1, m_annHome, "Ann sees the ford as Ford 2.0", 60))
                << readConsoleLog(m_annHome);
        }
    }

    void endBoth()
    {
        m_group.sendSignal(0, SIGTERM);
        expectCleanEnds(m_group.waitAll(60000), {&m_hostHome, &m_annHome});
    }

    CTempDir m_hostHome, m_annHome;
    CProcessGroup m_group;
};
} // namespace

// A player who unloads the module keeps the records of it that the host shared (the host still has them):
// her unload takes only what her own files added, and the host's ford follows the host's next change.
TEST_P(ModuleOwnershipScenario, APlayerWhoUnloadsTheModuleKeepsWhatTheHostShared)
{
    startAndLoadOnPlayer();
    if (HasFatalFailure())
        return;
    m_group.sendSignal(1, SIGUSR1);
    EXPECT_TRUE(waitForLogLine(m_group, 1, m_annHome, "Ann unloaded Atlas: ford Ford 2.0, tower nil", 60))
        << readConsoleLog(m_annHome);
    m_group.sendSignal(0, SIGUSR1);
    EXPECT_TRUE(waitForLogLine(m_group, 1, m_annHome, "Ann sees the ford as Ford 3.0", 60))
        << readConsoleLog(m_annHome);
    m_group.sendSignal(1, SIGUSR1);
    EXPECT_TRUE(waitForLogLine(m_group, 1, m_annHome, "Ann sees ford Ford 3.0, tower nil", 60))
        << readConsoleLog(m_annHome);
    endBoth();
}

// Regression: when the host unloaded the module, a player whose own copy of it had been loaded before the
// host shared the ford kept the host's ford, renamed as the host last had it: a record the host no longer
// had. The host's deletion takes the ford it had sent from the player's view, whichever came first; her own
// tower stays until she unloads the module in turn, which then deletes nothing twice.
TEST_P(ModuleOwnershipScenario, TheHostUnloadingTheModuleTakesItsRecordsFromThePlayer)
{
    startAndLoadOnPlayer();
    if (HasFatalFailure())
        return;
    m_group.sendSignal(0, SIGUSR1);
    EXPECT_TRUE(waitForLogLine(m_group, 1, m_annHome, "Ann sees the ford as Ford 3.0", 60))
        << readConsoleLog(m_annHome);
    m_group.sendSignal(0, SIGUSR1);
    EXPECT_TRUE(waitForLogLine(m_group, 0, m_hostHome, "host unloaded Atlas: ford nil, tower nil", 60))
        << readConsoleLog(m_hostHome);
    EXPECT_TRUE(waitForLogLine(m_group, 1, m_annHome, "Ann saw the ford go", 60))
        << readConsoleLog(m_annHome);
    m_group.sendSignal(1, SIGUSR1);
    EXPECT_TRUE(waitForLogLine(m_group, 1, m_annHome, "Ann unloads Atlas: ford nil, tower The Tower", 60))
        << readConsoleLog(m_annHome);
    EXPECT_TRUE(waitForLogLine(m_group, 1, m_annHome, "Ann unloaded Atlas: ford nil, tower nil", 60))
        << readConsoleLog(m_annHome);
    endBoth();
}

// Regression: the host shared the ford and deleted it; a player who held it kept it, and a player's Load
// of her own copy of the module brought it back (also for a player who joined after the deletion), while
// the host no longer had it. The host's module data win, its deletions too.
TEST(ModuleDeletionScenario, TheHostsDeletionOfAModuleRecordReachesPlayersAndOutlivesTheirLoad)
{
    CTempDir hostHome, annHome, bobHome;
    CProcessGroup group;
    const int port = freeLoopbackPort();
    ASSERT_EQ(group.start(atlasPeer(hostHome, port, "", {"QM_SCENARIO_DELETE=1"})), 0);
    ASSERT_TRUE(
        waitForLogLine(group, 0, hostHome, "in the session as the host: ford Ford 2.0, tower The Tower", 60))
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(atlasPeer(annHome, port, "Ann")), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "Ann heard of Atlas: ford nil, tower nil", 60))
        << readConsoleLog(annHome);
    group.sendSignal(0, SIGUSR1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "Ann sees the ford as Ford 2.0", 60))
        << readConsoleLog(annHome);
    group.sendSignal(0, SIGUSR1);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "host deleted the ford: ford nil, tower The Tower", 60))
        << readConsoleLog(hostHome);
    EXPECT_TRUE(waitForLogLine(group, 1, annHome, "Ann saw the ford go", 60)) << readConsoleLog(annHome);

    // Ann, who was there, and Bob, who joins now, each load their own copy of the module: the tower the
    // host kept to itself comes from their files, the deleted ford does not.
    ASSERT_EQ(group.start(atlasPeer(bobHome, port, "Bob")), 2);
    ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "Bob heard of Atlas: ford nil, tower nil", 60))
        << readConsoleLog(bobHome);
    struct SPlayer
    {
        size_t index;
        const CTempDir* home;
        const char* name;
    };
    for (const SPlayer& player : {SPlayer{1, &annHome, "Ann"}, SPlayer{2, &bobHome, "Bob"}})
    {
        group.sendSignal(player.index, SIGUSR1);
        EXPECT_TRUE(waitForLogLine(group, player.index, *player.home,
                                   std::string(player.name) + " loaded Atlas: ford nil, tower The Tower", 60))
            << readConsoleLog(*player.home);
    }
    group.sendSignal(0, SIGTERM);
    expectCleanEnds(group.waitAll(60000), {&hostHome, &annHome, &bobHome});
}

INSTANTIATE_TEST_SUITE_P(Orders, ModuleOwnershipScenario,
                         testing::Values(EShareOrder::ShareThenLoad, EShareOrder::LoadThenShare),
                         [](const testing::TestParamInfo<EShareOrder>& order) {
                             return order.param == EShareOrder::ShareThenLoad ? "ShareThenLoad"
                                                                              : "LoadThenShare";
                         });
