// The session's services as the program installs them: the version the drawing layer's definitions are
// read by while a ruleset or an extension loads, the ruleset and extension files a host announces to a
// client that is already in the game, and the extension state a networked campaign's save writes for the
// launcher to find again.
#include "app/InstallServices.h"
#include "base/Globals.h"
#include "base/Session.h"
#include "content/ExtensionManager.h"
#include "content/RulesetManager.h"
#include "database/CampaignDatabase.h"
#include "network/core/NetManager.h"
#include "network/core/NetMessage.h"
#include "render/RenderFiles.h"
#include "script/ScriptEngine.h"
#include "support/ScriptRunSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <filesystem>

namespace
{
class SessionServicesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        installServices();
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
        m_dir.write("rulesets/Old/base.xml", "<root version=\"2.8\" release=\"1\" />");
        m_dir.write("rulesets/New/base.xml", "<root version=\"3.3\" release=\"2\" />");
        m_dir.write("extensions/Aged/extension.xml",
                    "<root version=\"2.1\"><properties><name>Aged</name></properties><base /></root>");
        m_dir.write("extensions/Fresh/extension.xml",
                    "<root version=\"3.3\"><properties><name>Fresh</name></properties><base /></root>");
        CRulesetManager::discoverRulesets();
        CExtensionManager::discoverExtensions();
        // The versions their loads read from the root elements.
        ASSERT_NE(CRulesetManager::findRuleset("Old"), nullptr);
        ASSERT_NE(CExtensionManager::findExtension("Aged"), nullptr);
        CRulesetManager::findRuleset("Old")->m_version = 2008;
        CExtensionManager::findExtension("Aged")->m_rootVersion = 2001;
    }

    void TearDown() override
    {
        CNetManager::setHasSession(false);
        gSession = CSession();
        CExtensionManager::discoverExtensions();
        gDataDir = m_oldDataDir;
        CRulesetManager::discoverRulesets();
        CExtensionManager::discoverExtensions();
    }

    // The message as the receiving peer reads it off the wire.
    static CNetMessage received(CNetMessage& sent)
    {
        const uint8_t* frame = sent.prepareFrame();
        CNetMessage message;
        EXPECT_TRUE(message.fillFrame(frame, sent.getFrameSize()));
        return message;
    }

    CTempDir m_dir;
    std::string m_oldDataDir;
};
} // namespace

// Definitions read while a ruleset or an extension loads follow that content's own version, so that an
// older ruleset's frames keep their older meaning.
TEST_F(SessionServicesTest, LoadingVersionIsThatOfTheContentBeingLoaded)
{
    struct SCase
    {
        const char* what;
        ENetMode mode;
        const char* session;
        const char* loadingRuleset;
        const char* loadingExtension;
        int version;
    } cases[] = {
        {"launcher", kNetModeNone, "", "", "", 3003},
        {"session's ruleset", kNetModeLocal, "Old", "", "", 2008},
        {"an imported ruleset being loaded", kNetModeLocal, "New", "Old", "", 2008},
        {"the importing ruleset", kNetModeHost, "Old", "New", "", 3003},
        {"an extension being loaded", kNetModeHost, "New", "", "Aged", 2001},
        {"a newer extension over an older ruleset", kNetModeLocal, "Old", "", "Fresh", 3003},
        {"an extension without a record", kNetModeLocal, "Old", "", "Gone", 3003},
        {"a ruleset without a record", kNetModeClient, "Missing", "", "", 3003},
    };
    for (const SCase& c : cases)
    {
        gSession.setNetMode(c.mode);
        gSession.setRulesetName(c.session);
        gSession.setLoadingRulesetName(c.loadingRuleset);
        gSession.setLoadingExtensionName(c.loadingExtension);
        EXPECT_EQ(renderServices()->getLoadingVersion(), c.version) << c.what;
    }
}

// A version asked of a session whose ruleset has no record is the current format, whatever the last
// session's ruleset was.
TEST_F(SessionServicesTest, VersionWithoutARecordIsTheCurrentFormat)
{
    gSession.setNetMode(kNetModeLocal);
    gSession.setRulesetName("Old");
    EXPECT_EQ(gRulesetManager.getCurrentVersion(), 2008);
    gSession.setRulesetVersion(gRulesetManager.getCurrentVersion());
    gSession.setRulesetName("Missing");
    EXPECT_EQ(gRulesetManager.getCurrentVersion(), 3003);
}

// A host announces ruleset and extension files while a client is in the game too: each that differs
// from the client's copies is fetched, and the extension joins the host's list.
TEST_F(SessionServicesTest, FilesAnnouncedDuringTheGameAreFetched)
{
    gSession.setNetMode(kNetModeClient);
    gSession.setCampaign("Camp", "Camp");
    CNetManager::setHasSession(true);
    const uint8_t digest[20] = {1, 2, 3};

    CNetMessage ruleset("CNDBR");
    ruleset.writeCString("New");
    ruleset.writeCString("scripts/added.lua");
    ruleset.writeDigest(digest);
    ruleset.writeInt(12);
    CNetMessage rulesetReceived = received(ruleset);
    ASSERT_TRUE(CNetManager::dispatchMessage(rulesetReceived, ""));
    EXPECT_EQ(CNetManager::getDownloadCount(), 1u);

    CNetMessage extension;
    CExtensionManager::buildCndcrMessage(extension, "Sidebar", "extension.xml", digest, 40, 7);
    CNetMessage extensionReceived = received(extension);
    ASSERT_TRUE(CNetManager::dispatchMessage(extensionReceived, ""));
    EXPECT_EQ(CNetManager::getDownloadCount(), 2u);
    EXPECT_EQ(CExtensionManager::getHostExtensions(),
              (std::vector<std::pair<std::string, int32_t>>{{"Sidebar", 7}}));
}

// The final save of a hosted campaign writes its extensions, and the launcher lists them for it.
TEST_F(SessionServicesTest, HostedCampaignKeepsItsExtensionsForTheLauncher)
{
    gSession.setNetMode(kNetModeHost);
    gSession.setCampaign("Keep", "Keep");
    gRulesetManager.setSessionRulesetName("New");
    CNetManager::setHasSession(true);
    std::filesystem::create_directories(gSession.getCampaignFolder());
    CExtensionManager::setLoadingList({"Fresh", "Aged"});
    ASSERT_TRUE(saveCampaignDatabase(true));
    CNetManager::setHasSession(false);
    gSession.setNetMode(kNetModeNone);

    createScriptState();
    lua_State* L = gScriptState;
    publishScriptPackages();
    lua_newtable(L);
    setSandboxMetatable(L);
    EXPECT_EQ(runScriptIn(L, "found = table.concat(Launcher.getCampaignExtensions('Keep'), ',')", -1), "");
    lua_getfield(L, -1, "found");
    EXPECT_STREQ(lua_tostring(L, -1), "Aged,Fresh");
    lua_pop(L, 2);
    closeScriptState();
}
