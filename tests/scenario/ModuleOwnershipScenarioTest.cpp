// One module kept in two places: the host's module root, whose changes it shares, and a player's own copy
// of the module's files. Real processes over loopback: whoever unloads the module, the player's view ends
// as the host's replication leaves it, and what the player's files added goes with the player's unload.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// Host and player both hold the module "Atlas"; the host loads it from its campaign's module state and lets
// players load it.
SProcessSpec atlasPeer(const CTempDir& home, int port, const std::string& user)
{
    installTestContent(home, "module_atlas", "modules/atlas");
    if (user.empty())
        writeFileMakingFolders(quillmoorDataDir(home) + "campaigns/NetCampaign/modulestate.xml",
                               "<modulestate version=\"3.3\">\n\t<module name=\"Atlas\">\n\t\t<loaded />\n"
                               "\t\t<allow />\n\t</module>\n</modulestate>\n");
    return hostsAndJoinsPeer(home, port, "ruleset_module_ownership", "ModuleOwnership",
                             user.empty() ? "host" : "client", user);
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

INSTANTIATE_TEST_SUITE_P(Orders, ModuleOwnershipScenario,
                         testing::Values(EShareOrder::ShareThenLoad, EShareOrder::LoadThenShare),
                         [](const testing::TestParamInfo<EShareOrder>& order) {
                             return order.param == EShareOrder::ShareThenLoad ? "ShareThenLoad"
                                                                              : "LoadThenShare";
                         });

// The same through the shipped ruleset as its users act: the game master loads the sample module, renames
// its map, reveals a corner and shares it; the player loads the module from her modules window and unloads
// it again there. The shared map stays on her screen as the host has it (name, revealed corner, hidden
// rest), and the host's next reveal reaches it.
TEST(ModuleOwnershipUiScenario, APlayerWhoUnloadsTheModuleInHerModulesWindowKeepsTheSharedMap)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer hostScreen, annScreen;
    ASSERT_TRUE(hostScreen.start(kScreenWidth, kScreenHeight));
    ASSERT_TRUE(annScreen.start(kScreenWidth, kScreenHeight));
    CXInputDriver hostInput, annInput;
    ASSERT_TRUE(hostInput.open(hostScreen.display()));
    ASSERT_TRUE(annInput.open(annScreen.display()));
    const int port = freeLoopbackPort();
    CTempDir hostHome, annHome;
    auto options = [port](const CTempDir& home, const std::string& role, const std::string& user,
                          const CXvfbServer& screen)
    {
        SQuillmoorOptions result;
        result.name = role;
        result.args = {"-p" + std::to_string(port)};
        result.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                      "QM_SCENARIO_ROLE=" + role,
                      "QM_SCENARIO_USER=" + user,
                      "QM_SCENARIO_PASSWORD=pw",
                      "QM_SCENARIO_RULESET=Wayfarer",
                      "DISPLAY=" + screen.display()};
        result.outputFile = home.file("output.txt");
        return result;
    };
    CProcessGroup group;
    ASSERT_EQ(group.start(quillmoorProcess(hostHome, options(hostHome, "host", "", hostScreen))), 0);
    ASSERT_TRUE(hostInput.attachToProcess(group.pid(0), 60)) << "the host showed no window";
    ASSERT_TRUE(waitForWayfarerDesktop(hostInput));

    constexpr SPoint kModulesFirstToggle{828, 154};
    constexpr SPoint kModulesFree{470, 470};
    constexpr SPoint kToolReveal{662, 140};
    constexpr SPoint kMapTitle{352, 140};
    auto onMap = [](SPoint point) { return SPoint{kMapOrigin.x + point.x, kMapOrigin.y + point.y}; };
    ASSERT_TRUE(openFromSidebar(hostInput, kSidebarModules, "modulelist"));
    ASSERT_TRUE(hostInput.waitForPixel(kModulesFree.x, kModulesFree.y, isParchment, 30));
    hostInput.click(kModulesFirstToggle.x, kModulesFirstToggle.y);
    hostInput.click(kSidebarModules.x, kSidebarModules.y);
    ASSERT_TRUE(hostInput.waitForPixel(kModulesFree.x, kModulesFree.y, isSlate, 30));
    ASSERT_TRUE(openFromSidebar(hostInput, kSidebarMaps, "imagelist"));
    ASSERT_TRUE(openFirstMap(hostInput, 30));
    hostInput.click(kToolReveal.x, kToolReveal.y);
    dragOnScreen(hostInput, onMap({0, 0}), onMap({160, 120}));
    hostInput.doubleClick(kMapTitle.x, kMapTitle.y);
    ASSERT_TRUE(hostInput.typeText("Ford 2.0"));
    ASSERT_TRUE(hostInput.pressKey("Return"));
    hostInput.click(kMapMenu.x, kMapMenu.y, 3);
    hostInput.click(kMapMenu.x - kRadialRadius, kMapMenu.y);
    hostInput.click(kMapMenu.x - 2 * kRadialRadius, kMapMenu.y);

    const SPoint corner = onMap({60, 50});
    const SPoint hidden = onMap({20, 250});
    const SPoint laterCorner = onMap({500, 60});
    auto sameAsHost = [&](SPoint at)
    { return [&, at](uint32_t rgb) { return rgb == hostInput.pixelAt(at.x, at.y); }; };
    ASSERT_EQ(group.start(quillmoorProcess(annHome, options(annHome, "client", "Ann", annScreen))), 1);
    ASSERT_TRUE(annInput.attachToProcess(group.pid(1), 60)) << "Ann's program showed no window";
    ASSERT_TRUE(waitForWayfarerDesktop(annInput, 120));
    ASSERT_TRUE(annInput.waitForPixel(corner.x, corner.y, sameAsHost(corner), 60)) << readConsoleLog(annHome);
    auto titleShown = [&](CXInputDriver& input)
    {
        std::vector<uint32_t> pixels;
        for (int y = kMapTitle.y - 12; y < kMapTitle.y + 12; y += 2)
            for (int x = kMapTitle.x - 170; x < kMapTitle.x - 10; x += 2)
                pixels.push_back(input.pixelAt(x, y));
        return pixels;
    };
    const std::vector<uint32_t> hostsName = titleShown(annInput);

    // Ann loads the module from her modules window (its Load turns into Unload) and unloads it again (the
    // row says Load once more), then closes the window.
    ASSERT_TRUE(openFromSidebar(annInput, kSidebarModules, "modulelist"));
    ASSERT_TRUE(annInput.waitForPixel(kModulesFree.x, kModulesFree.y, isParchment, 30));
    auto toggleShown = [&]
    {
        std::vector<uint32_t> pixels;
        for (int x = kModulesFirstToggle.x - 30; x < kModulesFirstToggle.x + 30; x += 2)
            pixels.push_back(annInput.pixelAt(x, kModulesFirstToggle.y));
        return pixels;
    };
    const std::vector<uint32_t> unloaded = toggleShown();
    annInput.click(kModulesFirstToggle.x, kModulesFirstToggle.y);
    ASSERT_TRUE(waitForStep(
        "Ann's module row says it is loaded", [&] { return toggleShown() != unloaded; }, 30));
    annInput.click(kModulesFirstToggle.x, kModulesFirstToggle.y);
    ASSERT_TRUE(waitForStep(
        "Ann's module row says it is unloaded again", [&] { return toggleShown() == unloaded; }, 30));
    annInput.click(kSidebarModules.x, kSidebarModules.y);

    // The shared map is still the host's on her screen once the modules window has gone: its name, its
    // corner, its hidden rest; and the host's next reveal reaches it.
    EXPECT_TRUE(annInput.waitForPixel(corner.x, corner.y, sameAsHost(corner), 30))
        << "Ann lost the map the host shared";
    EXPECT_FALSE(isGrass(annInput.pixelAt(hidden.x, hidden.y))) << "Ann sees what the host hid";
    EXPECT_EQ(titleShown(annInput), hostsName);
    EXPECT_FALSE(keepScreenshot(annInput, annHome, "module_unloaded_by_player.png").empty());
    dragOnScreen(hostInput, onMap({440, 0}), onMap({560, 120}));
    EXPECT_TRUE(annInput.waitForPixel(laterCorner.x, laterCorner.y, sameAsHost(laterCorner), 60));
    EXPECT_FALSE(isGrass(annInput.pixelAt(hidden.x, hidden.y))) << "Ann sees what the host hid";

    group.sendSignal(0, SIGTERM);
    expectCleanEnds(group.waitAll(60000), {&hostHome, &annHome});
}
