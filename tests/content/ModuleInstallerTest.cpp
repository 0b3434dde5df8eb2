// Installing the shipped modules into the data directory: only where no module of that name is, never over
// a user's own folder or archive, and with a log line when the copy cannot be written.
#include "content/ModuleInstaller.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
class ModuleInstallerTest : public ::testing::Test
{
protected:
    std::vector<SShippedModule> install() const
    {
        return CModuleInstaller::installShipped(m_dir.file("program/modules/"), m_dir.file("data/modules/"));
    }

    CTempDir m_dir;
};

TEST_F(ModuleInstallerTest, InstallsOnlyWhereNoModuleOfTheNameIs)
{
    // Only archives whose names end in exactly ".mod" are shipped modules.
    for (const char* name : {"beasts.mod", "lore.mod", "tales.mod", "notes.MOD", ".mod", "readme.txt"})
        m_dir.write(std::string("program/modules/") + name, std::string("shipped ") + name);
    m_dir.write("data/modules/lore.mod", "the user's own lore");
    std::filesystem::create_directories(m_dir.file("data/modules/tales"));

    CLogCapture log;
    const std::vector<SShippedModule> results = install();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].name, "beasts");
    EXPECT_EQ(results[0].result, EShippedModuleResult::Installed);
    EXPECT_EQ(results[1].name, "lore");
    EXPECT_EQ(results[1].result, EShippedModuleResult::Kept);
    EXPECT_EQ(results[2].name, "tales");
    EXPECT_EQ(results[2].result, EShippedModuleResult::Kept);
    EXPECT_EQ(m_dir.read("data/modules/beasts.mod"), "shipped beasts.mod");
    EXPECT_EQ(m_dir.read("data/modules/lore.mod"), "the user's own lore");
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("data/modules/tales.mod")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("data/modules/notes.MOD")));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Ruleset Notice: Shipped module installed (beasts)"});

    // A second start finds the copy and leaves it alone, also when the user changed it.
    m_dir.write("data/modules/beasts.mod", "changed by the user");
    EXPECT_EQ(install()[0].result, EShippedModuleResult::Kept);
    EXPECT_EQ(m_dir.read("data/modules/beasts.mod"), "changed by the user");
}

TEST_F(ModuleInstallerTest, AModulesFolderThatCannotBeMadeIsReported)
{
    m_dir.write("program/modules/beasts.mod", "shipped");
    // A file where the folder should be.
    m_dir.write("data/modules", "not a folder");
    CLogCapture log;
    const std::vector<SShippedModule> results = install();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, EShippedModuleResult::Failed);
    EXPECT_TRUE(log.contains("Ruleset Error: Unable to install shipped module (")) << log.lines().size();
    EXPECT_EQ(m_dir.read("data/modules"), "not a folder");
}
} // namespace
