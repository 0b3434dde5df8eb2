// The session's services as the program installs them: the version the drawing layer's definitions are
// read by while a ruleset or an extension loads, the ruleset and extension files a host announces to a
// client that is already in the game, the extension state a networked campaign's save writes for the
// launcher to find again, and the portrait a client's portrait token asks the host for.
#include "app/InstallServices.h"
#include "base/Globals.h"
#include "base/Session.h"
#include "base/Sha1.h"
#include "content/AssetManager.h"
#include "content/ExtensionManager.h"
#include "content/RulesetManager.h"
#include "content/TokenPrototype.h"
#include "database/CampaignDatabase.h"
#include "io/DataFile.h"
#include "protocol/ImageClient.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "render/Bitmap.h"
#include "render/RenderFiles.h"
#include "script/ScriptEngine.h"
#include "support/RenderFixtures.h"
#include "support/ScriptRunSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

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
// The identities whose portraits this peer asked the host for ("CHPRQ"), with the recipient.
std::vector<std::pair<std::string, std::string>>& portraitRequests()
{
    static std::vector<std::pair<std::string, std::string>> requests;
    return requests;
}

void notePortraitRequest(const CNetMessage& message, const std::string& recipient)
{
    CNetMessage copy(message);
    copy.prepareFrame();
    copy.beginRead();
    if (copy.getCode() == "CHPRQ")
        portraitRequests().emplace_back(recipient, copy.readString());
}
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
        EXPECT_EQ(renderServicesSeam()->getLoadingVersion(), c.version) << c.what;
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

// A client that meets a portrait token (a map token made from an identity's portrait) before it has that
// identity's portrait asks the host for the portrait once; the host's answer gives the token its picture.
TEST_F(SessionServicesTest, PortraitTokensAskTheHostForTheirIdentitysPortrait)
{
    // Pictures need a drawing device: the recording one.
    struct SDevice
    {
        SDevice() { gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 800, 600); }
        ~SDevice() { gDXCore.releaseDevice(); }
    } device;
    gSession.setNetMode(kNetModeClient);
    gSession.setCampaign("Camp", "Camp");
    CNetManager::setHasSession(true);
    std::vector<std::pair<std::string, std::string>>& asked = portraitRequests();
    asked.clear();
    CNetManager::setQueueObserver(notePortraitRequest);
    gAssetManager.registerIcon("portraitmask", makeSolidBitmap(8, 8, 0xFF000000));
    gAssetManager.registerPortraitSet("token", "", "portraitmask", true);
    gAssetManager.registerPortraitSet("big_token", "", "portraitmask", true);
    gAssetManager.registerPortraitSet("look", "", "portraitmask", false);

    std::shared_ptr<CTokenPrototype> token = CTokenPrototype::findOrCreate("portrait_scout_token");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"", "scout"}}));
    // Once per identity; the longest set name ends the identity; a set that makes no tokens names none.
    CTokenPrototype::findOrCreate("portrait_scout_big_token");
    CTokenPrototype::findOrCreate("portrait_ranger_big_token");
    CTokenPrototype::findOrCreate("portrait_guard_look");
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"", "scout"}, {"", "ranger"}}));

    // The host's answer names the copy this client has cached: the portrait loads and the token shows it.
    const std::string picture = makePng(4, 4, [](int, int) { return 0xFF336699u; });
    CDataFile data;
    data.setBuffer(picture.data(), uint32_t(picture.size()));
    ASSERT_TRUE(CImageClient::storeInCache("campaign/portraits/scout", data));
    CNetMessage digest("CHPRR");
    uint8_t sha[20];
    computeSha1(picture.data(), picture.size(), sha);
    digest.writeString("scout");
    digest.writeDigest(sha);
    digest.prepareFrame();
    digest.beginRead();
    ASSERT_TRUE(CNetManager::dispatchMessage(digest, ""));
    ASSERT_NE(token->getBitmap(), nullptr);
    EXPECT_EQ(token->getBitmap()->getWidth(), 8) << "the portrait composed into the set's mask";

    // The host loads its portraits from its campaign itself; it asks nobody.
    asked.clear();
    gSession.setNetMode(kNetModeHost);
    CTokenPrototype::findOrCreate("portrait_warden_token");
    EXPECT_TRUE(asked.empty());

    CNetManager::setQueueObserver(nullptr);
    token.reset();
    for (const char* identity : {"scout", "ranger", "warden"})
        gAssetManager.registerIdentityPortrait(identity, nullptr);
    gAssetManager.clearTokenPrototypes();
    gAssetManager.reset();
}
