// A ruleset's files for joining clients: what the host announces (each file under the ruleset whose own
// storage holds it), what a client asks its host for, and which ruleset each cached campaign used.
#include "base/Sha1.h"
#include "content/ContentFile.h"
#include "content/ContentTestSupport.h"
#include "io/FileUtil.h"
#include "network/ImageServer.h"
#include "network/SessionManager.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "support/NetTestSupport.h"

#include <algorithm>

namespace
{
std::vector<std::string> gAnnounced;

void recordAnnouncement(const CNetMessage& queued, const std::string& recipient)
{
    CNetMessage message(queued);
    message.prepareFrame();
    message.beginRead();
    if (!message.isCode("CNDBR", 5))
        return;
    std::string name = message.readString();
    std::string path = message.readString();
    uint8_t digest[20];
    message.readDigest(digest);
    int32_t size = message.readInt();
    gAnnounced.push_back(recipient + ":" + name + "/" + path + ":" + std::to_string(size));
}

std::string sha1(const std::string& bytes)
{
    uint8_t digest[20];
    computeSha1(bytes.data(), bytes.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), 20);
}

CNetMessage announcement(const std::string& ruleset, const std::string& path, const std::string& bytes,
                         int32_t size)
{
    CNetMessage message("CNDBR");
    message.writeCString(ruleset.c_str());
    message.writeCString(path.c_str());
    message.writeDigest(reinterpret_cast<const uint8_t*>(sha1(bytes).data()));
    message.writeInt(size);
    message.prepareFrame();
    message.beginRead();
    return message;
}
} // namespace

class RulesetFilesTest : public CContentFixture
{
protected:
    void TearDown() override
    {
        CNetManager::setQueueObserver(nullptr);
        CNetManager::setHasSession(false);
        CNetUser::deleteAll();
        CContentFixture::TearDown();
    }
};

TEST_F(RulesetFilesTest, TheHostAnnouncesEachFileUnderTheRulesetThatHoldsIt)
{
    writeRuleset("Base", EContentStore::Archive,
                 {{"base.xml", "<root version=\"3.3\" />"}, {"graphics/shared.png", "not a picture"}});
    writeRuleset("Child", EContentStore::Folder,
                 {{"base.xml", "<root version=\"3.3\"><importruleset source=\"Base\" />"
                               "<icon name=\"shared\" file=\"graphics/shared.png\" /></root>"}});
    gSession.setNetMode(kNetModeHost);
    ASSERT_TRUE(loadSessionRuleset("Child"));
    EXPECT_EQ(
        std::string(20, '\0'),
        std::string(reinterpret_cast<const char*>(CRulesetManager::findRuleset("Child")->m_digest), 20));
    EXPECT_NE(std::string(20, '\0'),
              std::string(reinterpret_cast<const char*>(CRulesetManager::findRuleset("Base")->m_digest), 20));

    CNetManager::setHasSession(true);
    gAnnounced.clear();
    CNetManager::setQueueObserver(recordAnnouncement);
    // The announcements the host keeps for the session, sent to a joining user.
    std::vector<CNetMessage> announcements;
    std::vector<SAnnouncedFile> files;
    CRulesetManager::collectRulesetFiles(announcements, files);
    for (const CNetMessage& message : announcements)
        CNetManager::sendToUser(message, CNetUser::findOrCreate("Ann"));
    std::sort(gAnnounced.begin(), gAnnounced.end());
    const std::vector<std::string> expected = {"Ann:Base/base.xml:22", "Ann:Base/graphics/shared.png:13",
                                               "Ann:Child/base.xml:107"};
    EXPECT_EQ(gAnnounced, expected);
    // Each record names the file on disk its bytes came from, so that a later change shows without
    // reading it: the archive for an entry of an archive.
    std::map<std::string, std::string> sources;
    for (const SAnnouncedFile& file : files)
    {
        EXPECT_EQ(file.stamp, fileStamp(file.source)) << file.remotePath;
        EXPECT_FALSE(file.stamp.empty()) << file.remotePath;
        sources[file.remotePath] = std::filesystem::path(file.source).filename().string();
    }
    const std::map<std::string, std::string> expectedSources = {
        {"ruleset/Base/base.xml", "Base.pak"},
        {"ruleset/Base/graphics/shared.png", "Base.pak"},
        {"ruleset/Child/base.xml", "base.xml"}};
    EXPECT_EQ(sources, expectedSources);
}

TEST_F(RulesetFilesTest, AClientAsksOnlyForFilesItLacksOrThatDiffer)
{
    writeRuleset("R", EContentStore::Folder,
                 {{"base.xml", "<root version=\"3.3\" />"}, {"same.lua", "x = 1"}});
    CRulesetManager::discoverRulesets();
    gSession.setNetMode(kNetModeClient);
    gSession.setCampaign("Camp", "Camp");
    CNetManager::setHasSession(true);
    const std::string cached = "cached copy";
    std::filesystem::create_directories(
        std::filesystem::path(gSession.getClientCacheArchivePath()).parent_path());
    ASSERT_TRUE(writeArchiveWithEntry(gSession.getClientCacheArchivePath(), "ruleset/R/cached.xml",
                                      reinterpret_cast<const uint8_t*>(cached.data()),
                                      uint32_t(cached.size())));
    struct SCase
    {
        const char* name;
        CNetMessage message;
        int32_t result;
    };
    SCase cases[] = {
        // Equal digests need nothing, whatever size is announced.
        {"in the cache", announcement("R", "cached.xml", cached, 999), 0},
        {"on disk", announcement("R", "same.lua", "x = 1", 5), 0},
        {"differs on disk", announcement("R", "same.lua", "x = 2", 5), 5},
        {"missing", announcement("R", "new/icon.png", "png", 3), 3},
        {"ruleset unknown here", announcement("Other", "base.xml", "<root/>", 7), 7},
        {"empty path", announcement("R", "", "", 0), 0},
        {"path climbing out", announcement("R", "../../settings.xml", "x", 1), 0},
        {"ruleset name with a folder", announcement("../R", "base.xml", "x", 1), 0},
        {"negative size", announcement("R", "neg.xml", "x", -1), 0},
    };
    size_t requested = 0;
    for (SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CRulesetManager::handleCNDBR(c.message), c.result);
        requested += c.result > 0 ? 1 : 0;
        EXPECT_EQ(CNetManager::getDownloadCount(), requested);
    }
    // The host and a local session ignore announcements.
    gSession.setNetMode(kNetModeHost);
    CNetMessage message = announcement("R", "other.xml", "x", 1);
    EXPECT_EQ(CRulesetManager::handleCNDBR(message), 0);
}

TEST_F(RulesetFilesTest, CachedCampaignsNameTheirRulesets)
{
    auto writeSession = [this](const std::string& folder, const std::string& xml)
    {
        const std::string path = m_dir.file("data/cache/" + folder + "/campaign.dat");
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(writeArchiveWithEntry(
            path, "clientsession.xml", reinterpret_cast<const uint8_t*>(xml.data()), uint32_t(xml.size())));
    };
    writeSession("Attribute", "<root><ruleset name=\"Wayfarer\" /></root>");
    writeSession("Text", "<root><ruleset>Other</ruleset></root>");
    writeSession(".hidden", "<root><ruleset name=\"Wayfarer\" /></root>");
    writeSession("NoRuleset", "<root><campaign /></root>");
    writeSession("Broken", "<root><ruleset");
    m_dir.write("data/cache/NoArchive/other.dat", "x");
    const std::map<std::string, std::string> expected = {{"Attribute", "Wayfarer"}, {"Text", "Other"}};
    EXPECT_EQ(CRulesetManager::scanCachedCampaigns(), expected);
}

// Each "CNDBQ" read and hashed every ruleset file again, and a client that repeated it froze the host: the
// announcements are built once per session and kept while their files stay as they were, and each login is
// answered once. A file edited afterwards was announced as it had been while the file server sent it as
// it was, and every later joining player was refused the file: it is announced and served as it now is.
TEST_F(RulesetFilesTest, CampaignDataIsBuiltOncePerSessionAndEachLoginAnsweredOnce)
{
    writeRuleset("R", EContentStore::Folder, {{"base.xml", "<root version=\"3.3\" />"}});
    gSession.setNetMode(kNetModeHost);
    ASSERT_TRUE(loadSessionRuleset("R"));
    CSessionManager::forgetCampaignData();
    setConnectedUsers({"Ann", "Bob"});
    gAnnounced.clear();
    CNetManager::setQueueObserver(recordAnnouncement);
    CSessionManager::onCampaignDataQuery(CNetManager::findConnectedUser("Ann"));
    EXPECT_EQ(gAnnounced, (std::vector<std::string>{"Ann:R/base.xml:22"}));
    EXPECT_EQ(CNetManager::getQueue("Ann")->back().getCode(), "CNDER");

    // Ann's query again, and Bob's twice: the kept list, since nothing changed on disk.
    CLogCapture log;
    for (const char* user : {"Ann", "Bob", "Ann", "Bob"})
        CSessionManager::onCampaignDataQuery(CNetManager::findConnectedUser(user));
    EXPECT_EQ(gAnnounced, (std::vector<std::string>{"Ann:R/base.xml:22", "Bob:R/base.xml:22"}));
    EXPECT_EQ(CNetManager::getQueue("Ann")->size(), 2u);
    EXPECT_TRUE(log.contains("Dropped a repeated campaign data query from 'Ann'"));

    // Edited while hosting: the next player is told of the file as it now is, and the file server sends
    // just those bytes.
    writeRuleset("R", EContentStore::Folder, {{"base.xml", "<root version=\"3.3\" release=\"2\" />"}});
    setConnectedUsers({"Ann", "Bob", "Cid"});
    CSessionManager::onCampaignDataQuery(CNetManager::findConnectedUser("Cid"));
    EXPECT_EQ(gAnnounced.back(), "Cid:R/base.xml:34");
    EXPECT_TRUE(
        log.contains("'ruleset/R/base.xml' changed since it was announced (22 bytes, now 34): players "
                     "joining from now on receive the new version"));
    CServedFilePtr served = CImageServer::openPublishedFile("ruleset/R/base.xml", {"Cid"});
    ASSERT_TRUE(served);
    EXPECT_EQ(served->getSize(), 34u);
    EXPECT_FALSE(log.contains("File server:"));

    // Edited between the announcement and the request: the host's log names the file, and the next query
    // reads it again.
    writeRuleset("R", EContentStore::Folder, {{"base.xml", "<root version=\"3.3\" release=\"33\" />"}});
    ASSERT_TRUE(CImageServer::openPublishedFile("ruleset/R/base.xml", {"Cid"}));
    EXPECT_TRUE(
        log.contains("File server: 'ruleset/R/base.xml' changed since it was announced (34 bytes, now "
                     "35); a player joining now must join again to receive it"));
    setConnectedUsers({"Ann", "Bob", "Cid", "Dee"});
    CSessionManager::onCampaignDataQuery(CNetManager::findConnectedUser("Dee"));
    EXPECT_EQ(gAnnounced.back(), "Dee:R/base.xml:35");
    CSessionManager::forgetCampaignData();
}
