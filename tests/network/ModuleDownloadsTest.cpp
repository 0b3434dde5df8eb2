// A client's module files from its host: the module manager's requests become downloads of the file
// server, finished ones land in the client's cache of the module and complete the activation, and a
// received thumbnail becomes the module's icon.
#include "network/ModuleDownloads.h"
#include "content/ModuleTestSupport.h"
#include "network/NetFiles.h"
#include "protocol/ImageClient.h"
#include "support/RenderFixtures.h"

namespace
{
uint32_t green(int, int)
{
    return 0xff00ff00u;
}

class ModuleDownloadsTest : public CModuleTest
{
protected:
    void SetUp() override
    {
        CModuleTest::SetUp();
        m_previous = moduleDownloadsSeam().install(&m_realDownloads);
    }
    void TearDown() override
    {
        moduleDownloadsSeam().install(m_previous);
        CModuleTest::TearDown();
    }

    // The host's announcement of "Mbook", then a client of "Camp" without any of its files.
    void joinWithoutTheModule(const ModuleFiles& files)
    {
        writeFolderModule("book", files);
        CModuleManager::discoverModules();
        CModule* record = CModuleManager::findModule("Mbook");
        ASSERT_NE(record, nullptr);
        record->setPermission(EModulePermission::Allow);
        CNetMessage announcement;
        CModuleManager::buildMODSR(announcement, *record);
        std::filesystem::remove_all(m_dir.file("modules/book"));
        CModuleManager::reset(true);
        forgetModuleIcons();

        setRole(kNetModeClient);
        CSessionManager::setCampaignName("Camp");
        startScripts();
        const uint8_t* frame = announcement.prepareFrame();
        CNetMessage received;
        received.fillFrame(frame, announcement.getFrameSize());
        ASSERT_TRUE(CNetManager::dispatchMessage(received, ""));
    }

    // A finished download of the remote name with the bytes, stored and handed on as the file client does.
    static void arrive(const std::string& remoteName, EFileTransferType type, const std::string& bytes)
    {
        CDataFile data;
        data.setBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
        ASSERT_TRUE(CImageClient::storeInCache(remoteName, data));
        CImageClient download("127.0.0.1", 1, remoteName, false, type, "", nullptr, 0);
        CNetFiles().onFileTransferComplete(download);
    }

    CModuleDownloads m_realDownloads;
    IModuleDownloads* m_previous = nullptr;
};
} // namespace

TEST_F(ModuleDownloadsTest, DownloadedFilesCompleteTheActivationFromTheModuleCache)
{
    const std::string thumbnail = makePng(8, 8, green);
    const ModuleFiles book = {{"definition.xml", moduleDefinition("Mbook")},
                              {"client.xml", moduleDb("<spell><name type=\"string\">Light</name></spell>")},
                              {"thumbnail.png", thumbnail}};
    joinWithoutTheModule(book);
    // The announcement asks for the thumbnail, the activation for the data file.
    EXPECT_EQ(CNetManager::getDownloadCount(), 1u);
    EXPECT_EQ(run("Module.activate('Mbook')"), "");
    EXPECT_EQ(CNetManager::getDownloadCount(), 2u);
    EXPECT_EQ(eval("Module.getModuleInfo('Mbook').loading"), "true");

    arrive("thumbnail.png@Mbook", EFileTransferType::ModuleThumbnail, thumbnail);
    EXPECT_NE(gResourceTable.findIcon("module_Mbook"), nullptr);
    EXPECT_FALSE(CModuleManager::findModule("Mbook")->m_loaded);

    arrive("client.xml@Mbook", EFileTransferType::ModuleFile, book.at("client.xml"));
    EXPECT_TRUE(CModuleManager::findModule("Mbook")->m_loaded);
    EXPECT_EQ(stringAt("spell.name@Mbook"), "Light");
    // Both files are entries of the one cache archive of the module.
    const std::string cache = gSession.getClientCacheFolder() + "Mbook.dat";
    EXPECT_EQ(cache, m_dir.file("cache/Camp/Mbook.dat"));
    CDataFilePtr cached = openArchiveDataFile("thumbnail.png", cache);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(std::string(cached->getText(), cached->getSize()), thumbnail);
}

TEST_F(ModuleDownloadsTest, CompletionsThatNameNoKnownModuleOrFileChangeNothing)
{
    const ModuleFiles book = {{"definition.xml", moduleDefinition("Mbook")},
                              {"client.xml", moduleDb("<spell><name type=\"string\">Light</name></spell>")}};
    joinWithoutTheModule(book);
    EXPECT_EQ(run("Module.activate('Mbook')"), "");
    const std::string stale = moduleDb("<spell><name type=\"string\">Old</name></spell>");
    // A file the activation did not wait for, a module without a record, no module at all; then the
    // data file with other content than the host announced: the activation asks for it again.
    arrive("notes.xml@Mbook", EFileTransferType::ModuleFile, stale);
    arrive("client.xml@Other", EFileTransferType::ModuleFile, stale);
    arrive("client.xml", EFileTransferType::ModuleFile, stale);
    EXPECT_FALSE(CModuleManager::findModule("Mbook")->m_loaded);
    EXPECT_EQ(eval("Module.getModuleInfo('Mbook').loading"), "true");
    arrive("client.xml@Mbook", EFileTransferType::ModuleFile, stale);
    EXPECT_FALSE(CModuleManager::findModule("Mbook")->m_loaded);
    EXPECT_EQ(eval("Module.getModuleInfo('Mbook').loading"), "true");
    EXPECT_EQ(CNetManager::getDownloadCount(), 3u);
}
