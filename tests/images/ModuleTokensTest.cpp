// Tokens placed in a module's data are announced when a module is loaded during the session, through the
// token services the program installs; a quiet load (the module state at start) leaves that to the
// announcement of every token that follows it.
#include "images/TokenTestSupport.h"

#include "app/TokenInstall.h"
#include "content/ModuleManager.h"

namespace
{
class ModuleTokensTest : public CTokenFixture
{
protected:
    void SetUp() override
    {
        CTokenFixture::SetUp();
        installTokenServices();
        m_dir.write("modules/book/definition.xml",
                    "<root version=\"3.3\"><name>Book</name><ruleset>Test</ruleset></root>");
        m_dir.write("modules/book/db.xml",
                    "<root version=\"3.3\"><maps><one type=\"number\">1</one></maps></root>");
        gSession.setRulesetName("Test");
        startMode(kNetModeHost);
        CModuleManager::discoverModules();
    }
    void TearDown() override
    {
        CModuleManager::clearModuleDatabases();
        CModuleManager::reset(true);
        gSession.setRulesetName("");
        CTokenFixture::TearDown();
    }
};
} // namespace

TEST_F(ModuleTokensTest, ActivationAnnouncesTheTokensOfTheModulesImages)
{
    struct SCase
    {
        const char* what;
        const char* containerPath;
        bool quiet;
        bool announced;
    } cases[] = {
        {"an image of the module", "maps.one@Book", false, true},
        {"a quiet load", "maps.one@Book", true, false},
        {"an image of another module", "maps.one@Other", false, false},
        {"an image of the campaign", "maps.one", false, false},
    };
    for (const SCase& c : cases)
    {
        CFakeImage image(c.containerPath);
        CFakeView view;
        image.addObserver(&view);
        CTokenInstance* token = image.addToken(prototype(), 5, 5, -1, false, true);
        ASSERT_NE(token, nullptr) << c.what;
        view.m_added.clear();
        CModuleManager::activateModule("Book", c.quiet);
        EXPECT_EQ(view.m_added, c.announced ? std::vector<int>{token->getId()} : std::vector<int>{})
            << c.what;
        CModuleManager::deactivateModule("Book");
        image.removeObserver(&view);
    }
}
