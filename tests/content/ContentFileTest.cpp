// Files of rulesets and extensions read from their folders in the data directory.
#include "base/Globals.h"
#include "content/ExtensionManager.h"
#include "content/RulesetManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
class ContentFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
        std::filesystem::create_directories(m_dir.file("rulesets/Core/scripts/folder.lua"));
        m_dir.write("rulesets/Core/scripts/Main.lua", std::string("print('hi')\0tail", 16));
        std::filesystem::create_directories(m_dir.file("extensions/Ext"));
        m_dir.write("extensions/Ext/base.xml", "<root />");
    }
    void TearDown() override { gDataDir = m_oldDataDir; }

    CTempDir m_dir;
    std::string m_oldDataDir;
};
} // namespace

// A folder that carries a file's name used to make the stream reader throw ("Is a directory"), which
// nothing caught: a ruleset naming a folder ended the program.
TEST_F(ContentFileTest, ReadsFilesButNotFoldersNorNamesOutside)
{
    struct SCase
    {
        const char* ruleset;
        const char* file;
        bool found;
        std::string text;
    } cases[] = {
        {"Core", "scripts/Main.lua", true, std::string("print('hi')\0tail", 16)},
        {"Core", "SCRIPTS\\main.LUA", true, std::string("print('hi')\0tail", 16)},
        {"Core", "scripts/folder.lua", false, "unchanged"},
        {"Core", "scripts", false, "unchanged"},
        {"Core", "scripts/none.lua", false, "unchanged"},
        {"Core", "../Core/scripts/Main.lua", false, "unchanged"},
        {"..", "rulesets/Core/scripts/Main.lua", false, "unchanged"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.ruleset) + " " + c.file);
        std::string text = "unchanged";
        EXPECT_EQ(CRulesetManager::openRulesetFile(c.ruleset, c.file, text), c.found);
        EXPECT_EQ(text, c.text);
    }
    std::string text;
    EXPECT_TRUE(CExtensionManager::openExtensionFile("Ext", "base.xml", text));
    EXPECT_EQ(text, "<root />");
}
