#include "app/InstallServices.h"
#include "io/SettingsStore.h"
#include "support/ProcessGroup.h"
#include "support/ScenarioWait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
// A failed wait shows the logs of the programs its own test started, not those of earlier tests.
class CScenarioProgramReset : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override { forgetScenarioPrograms(); }
};

// A failure reports the programs its test runs as they stand at that moment.
class CFailureReport : public testing::EmptyTestEventListener
{
    void OnTestPartResult(const testing::TestPartResult& result) override
    {
        if (result.failed())
            CProcessGroup::reportOnFailure();
    }
};
} // namespace

int main(int argc, char** argv)
{
    // Started by a process-group test as one of its trivial children.
    int childStatus = runTestChildIfAsked();
    if (childStatus >= 0)
        return childStatus;
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new CScenarioProgramReset);
    testing::UnitTest::GetInstance()->listeners().Append(new CFailureReport);
    // No test asks a router for a port mapping: the port mapper reads this as "ask no router" (here and in
    // the programs the harness starts), so nothing is sent off the machine even outside the network
    // namespace of the test command.
    setenv("QM_NO_ROUTER", "1", 1);

    // Tests never read or write the settings and data of the person running them: the XDG folders
    // and the machine settings file point into a folder of this run's own.
    char folder[] = "/tmp/qm-test-home.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    std::string home = folder;
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setRegistryFiles(home + "/etc/settings.xml", "", "");
    // The program's own wiring between the layers; tests replace single seams with recorders.
    installServices();

    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
