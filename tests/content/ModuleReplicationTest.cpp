// What the host tells clients about its modules, what each client then has and sees, a client's
// requests for modules the host did not announce, and which module files the host's file server may
// hand to a client.
#include "ModuleTestSupport.h"

#include "database/ModuleRoots.h"
#include "render/Bitmap.h"
#include "support/RenderFixtures.h"

#include <cstring>

namespace
{
// Both ends of the connection run in one process, one after the other. A test first records an
// announcement as the host, then turns the same process into a client and feeds it the recorded
// message. hostAnnouncement must therefore come before becomeClient: it deletes the module folder
// and resets the module manager, which would wipe out a client set up earlier. Tests of the host's
// own behaviour skip both helpers and read the queued messages instead.
class ModuleReplicationTest : public CModuleTest
{
protected:
    // The host's announcement of the module "M" + folder as it has it under files.
    CNetMessage hostAnnouncement(const std::string& folder, const ModuleFiles& files,
                                 EModulePermission permission)
    {
        writeFolderModule(folder, files);
        CModuleManager::discoverModules();
        CModule* record = CModuleManager::findModule("M" + folder);
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value. The null check below then returns an empty message.
        EXPECT_NE(record, nullptr);
        CNetMessage message;
        if (!record)
            return message;
        record->setPermission(permission);
        // The message must be built while the record still exists, as everything it describes is
        // removed next.
        CModuleManager::buildMODSR(message, *record);
        // The folder goes too, so a client set up later discovers only the files it writes itself.
        // Otherwise the tests about a module the client lacks would find Mbook on disk.
        std::filesystem::remove_all(m_dir.file("modules/" + folder));
        CModuleManager::reset(true);
        forgetModuleIcons();
        return message;
    }

    // Passes the message through its framed bytes, so the handler reads a message rebuilt from the
    // wire form and not the sender's object. The same message can be delivered more than once. A
    // failed ASSERT here ends only this helper, and the calling test carries on.
    static void deliver(CNetMessage& sent)
    {
        const uint8_t* frame = sent.prepareFrame();
        CNetMessage message;
        message.fillFrame(frame, sent.getFrameSize());
        ASSERT_TRUE(CNetManager::dispatchMessage(message, ""));
    }

    // Client "Camp" session with the module files installed locally.
    void becomeClient(const std::string& folder, const ModuleFiles& files)
    {
        // An empty file map gives a client without a usable module. Scripts start after discovery,
        // and the tests expect the first takeEvents to show only what the delivered messages
        // caused.
        setRole(kNetModeClient);
        CSessionManager::setCampaignName("Camp");
        writeFolderModule(folder, files);
        CModuleManager::discoverModules();
        startScripts();
    }

    // Each data file supplies a different node, so a test can tell which one was read: spell.name
    // comes from client.xml and secret from db.xml. There is no common.xml, and the file server
    // test relies on that.
    const ModuleFiles m_book = {{"definition.xml", moduleDefinition("Mbook")},
                                {"client.xml", moduleDb("<spell><name type=\"string\">Light</name></spell>")},
                                {"db.xml", moduleDb("<secret type=\"string\">gm</secret>")}};
};

TEST_F(ModuleReplicationTest, ClientWithTheSameFilesLoadsAtOnceAndUnloadsWhenTheHostRevokes)
{
    CNetMessage allow = hostAnnouncement("book", m_book, EModulePermission::Allow);
    // A second call works because each one writes the folder afresh and clears up after itself.
    CNetMessage revoke = hostAnnouncement("book", m_book, EModulePermission::Disallow);
    becomeClient("book", m_book);
    // A module that is installed locally stays off the client's list until the host announces it.
    EXPECT_EQ(eval("#Module.getModules()"), "0");

    deliver(allow);
    EXPECT_EQ(eval("Module.getModules()[1]"), "Mbook");
    EXPECT_EQ(eval("Module.getModuleInfo('Mbook').installed"), "true");
    EXPECT_EQ(takeEvents(), "onModuleUpdated Mbook");
    EXPECT_EQ(run("Module.activate('Mbook')"), "");
    // The local files match the announced ones, so nothing is fetched and the load finishes inside
    // the activate call.
    EXPECT_TRUE(m_downloads.requests.empty());
    EXPECT_EQ(stringAt("spell.name@Mbook"), "Light");
    EXPECT_EQ(takeEvents(), "onModuleUpdated Mbook; onModuleLoad Mbook");

    // Handlers of the unload may change module data on a client.
    ASSERT_EQ(run("Module.onModuleUnload = function(n) DB.setValue('spell.name@' .. n, 'string', 'x') "
                  "log[#log + 1] = 'unload ' .. DB.getValue('spell.name@' .. n) end"),
              "");
    deliver(revoke);
    // The handler writes x and reads it back, which shows that the module's nodes still exist
    // while it runs. The root is gone only once the revocation has been handled.
    EXPECT_EQ(takeEvents(), "unload x; onModuleUpdated Mbook; onModuleUpdated Mbook");
    EXPECT_EQ(CModuleRoots::getModuleRootNode("Mbook", false, false), nullptr);
    EXPECT_EQ(eval("#Module.getModules()"), "0");
    // Activating a revoked module raises no script error and simply loads nothing. The record
    // itself outlives the revocation, which is why it can be dereferenced below.
    EXPECT_EQ(run("Module.activate('Mbook')"), "");
    EXPECT_FALSE(CModuleManager::findModule("Mbook")->m_loaded);
}

// Regression: a player who loaded a module read its own files over the nodes the host had sent of it (the
// host's renamed map became the module's own again, without the host's mask). What the host sent stays as
// it sent it; the player's files fill in only what the host did not send.
TEST_F(ModuleReplicationTest, ClientLoadingAModuleKeepsWhatTheHostSentOfIt)
{
    CNetMessage allow = hostAnnouncement("book", m_book, EModulePermission::Allow);
    becomeClient("book", m_book);
    deliver(allow);
    // This node arrives before the module is activated, so the later load meets a root that
    // already holds host data.
    CNetMessage renamed("DATAR");
    renamed.writeString("spell.name@Mbook");
    renamed.writeByte(uint8_t(kValueString));
    renamed.writeString("");
    renamed.writeInt(1);
    renamed.writeString("Darkness");
    deliver(renamed);
    ASSERT_EQ(stringAt("spell.name@Mbook"), "Darkness");

    EXPECT_EQ(run("Module.activate('Mbook')"), "");
    ASSERT_TRUE(CModuleManager::findModule("Mbook")->m_loaded);
    EXPECT_EQ(stringAt("spell.name@Mbook"), "Darkness");
    // The host never sent this node, so it can only come from the client's own db.xml. Together
    // with the check above, it shows that loading merges node by node and does not skip the
    // module's files altogether.
    EXPECT_EQ(stringAt("secret@Mbook"), "gm");
}

TEST_F(ModuleReplicationTest, DifferingFileIsDownloadedAloneAndTheActivationCompletes)
{
    CNetMessage allow = hostAnnouncement("book", m_book, EModulePermission::Allow);
    ModuleFiles local = m_book;
    // Only client.xml differs from the host's copy. db.xml matches and must not be requested.
    local["client.xml"] = moduleDb("<spell><name type=\"string\">Old</name></spell>");
    becomeClient("book", local);
    deliver(allow);
    EXPECT_EQ(eval("Module.getModuleInfo('Mbook').installed"), "false");

    // Activating twice while the download is pending must still lead to a single request.
    EXPECT_EQ(run("Module.activate('Mbook') Module.activate('Mbook')"), "");
    EXPECT_EQ(m_downloads.requests, (std::vector<std::string>{"client.xml@Mbook"}));
    EXPECT_EQ(eval("Module.getModuleInfo('Mbook').loading"), "true");
    EXPECT_FALSE(CModuleManager::findModule("Mbook")->m_loaded);

    // The download lands in the client's cache of the module.
    std::filesystem::create_directories(gSession.getClientCacheFolder());
    void* cache = openArchiveForWriting(gSession.getClientCacheFolder() + "Mbook.dat", true);
    ASSERT_NE(cache, nullptr);
    const std::string& text = m_book.at("client.xml");
    writeArchiveEntry(cache, "client.xml", reinterpret_cast<const uint8_t*>(text.data()),
                      uint32_t(text.size()));
    // The archive has to be complete before the file is reported as received, because that report
    // loads the module at once.
    ASSERT_TRUE(closeArchiveForWriting(cache));
    CModuleManager::markModuleFileReceived("client.xml", "Mbook");
    EXPECT_TRUE(CModuleManager::findModule("Mbook")->m_loaded);
    // The module folder still holds "Old", so "Light" shows that the cached download is used in
    // place of the differing local file.
    EXPECT_EQ(stringAt("spell.name@Mbook"), "Light");
}

TEST_F(ModuleReplicationTest, AnnouncementsOfModulesTheClientLacks)
{
    CNetMessage allow = hostAnnouncement("book", m_book, EModulePermission::Allow);
    becomeClient("none", {});
    deliver(allow);
    EXPECT_EQ(takeEvents(), "onModuleAdded Mbook");
    EXPECT_EQ(eval("Module.getModuleInfo('Mbook').installed"), "false");
    EXPECT_EQ(eval("Module.getModuleInfo('Mbook').loaded"), "false");
    // With no local files to inspect, this can only come from the announcement.
    EXPECT_EQ(eval("Module.getModuleInfo('Mbook').hasdata"), "true");
    // The announcement alone triggers the thumbnail request, while data files wait for an
    // activation.
    EXPECT_EQ(m_downloads.requests, (std::vector<std::string>{"thumbnail.png@Mbook (thumbnail)"}));

    // Once the thumbnail has arrived in the cache, later announcements do not ask for it again.
    const std::string picture = makePng(2, 2, [](int, int) { return 0xff804020u; });
    std::filesystem::create_directories(gSession.getClientCacheFolder());
    ASSERT_TRUE(writeArchiveWithEntry(gSession.getClientCacheFolder() + "Mbook.dat", "thumbnail.png",
                                      reinterpret_cast<const uint8_t*>(picture.data()),
                                      uint32_t(picture.size())));
    CModuleManager::onThumbnailReceived("Mbook");
    EXPECT_TRUE(CModuleManager::hasModuleThumbnail("Mbook"));
    deliver(allow);
    // The request list is not cleared in between, so the one entry is the earlier request and the
    // second delivery added none.
    EXPECT_EQ(m_downloads.requests.size(), 1u);

    // A placeholder the host made for another client's request leaves this client alone.
    CNetMessage placeholder("MODSR");
    placeholder.writeCString("Other");
    placeholder.writeInt(1);
    deliver(placeholder);
    EXPECT_EQ(CModuleManager::findModule("Other"), nullptr);
}

// A thumbnail download that left no file behind (refused, cut off) keeps the icon the module shows.
TEST_F(ModuleReplicationTest, AThumbnailThatDidNotArriveKeepsTheIcon)
{
    // Nothing is written to the client cache in this test, so the notification below finds no
    // picture for the module.
    becomeClient("none", {});
    auto shown = std::make_shared<CBitmap>();
    ASSERT_TRUE(shown->create(4, 4, true, false));
    gResourceTable.registerIcon("module_Mbook", shown);
    CModuleManager::onThumbnailReceived("Mbook");
    EXPECT_EQ(gResourceTable.findIcon("module_Mbook"), shown.get());
    // The pointer check alone would miss a bitmap that was emptied or reloaded in place, so the
    // size is compared as well.
    EXPECT_EQ(shown->getSize(), std::make_pair(4, 4));
}

TEST_F(ModuleReplicationTest, AnnouncementFieldsAreCheckedBeforeUse)
{
    setRole(kNetModeClient);
    CSessionManager::setCampaignName("Camp");
    // The capture has to exist before the first refused message is delivered.
    CLogCapture log;
    for (const char* name : {"../escape", "a/b", "", "/abs"})
    {
        CNetMessage message("MODSR");
        message.writeCString(name);
        // A refused name still counts as a handled message: deliver expects dispatchMessage to
        // return true here too.
        deliver(message);
        EXPECT_EQ(CModuleManager::findModule(name), nullptr) << name;
    }
    EXPECT_TRUE(log.contains("Module announcement refused: unusable module name (../escape)"));

    // A truncated announcement reads zeros from where it ends; a negative size is clamped.
    CNetMessage message("MODSR");
    // After the name come the placeholder flag (0), the size (-5, stored as 0) and the permission
    // (1, stored as Allow). The data file field is left out, so it reads as zero and gives None.
    message.writeCString("Short");
    message.writeInt(0);
    message.writeInt(-5);
    message.writeInt(1);
    deliver(message);
    const CModule* record = CModuleManager::findModule("Short");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_size, 0);
    EXPECT_EQ(record->m_dataFiles, EModuleDataFile::None);
    EXPECT_EQ(record->m_permission, EModulePermission::Allow);
}

TEST_F(ModuleReplicationTest, ClientRediscoveryKeepsTheHostsDigests)
{
    CNetMessage allow = hostAnnouncement("book", m_book, EModulePermission::Allow);
    ModuleFiles local = m_book;
    // The local db.xml differs, so a rediscovery that replaced the host's digest with the local
    // one would make the module look installed although its data is not the host's.
    local["db.xml"] = moduleDb("<other/>");
    becomeClient("book", local);
    deliver(allow);
    const auto hostDigests = CModuleManager::findModule("Mbook")->getDigests();
    CModuleManager::discoverModules();
    // The record is looked up again after the discovery instead of keeping a pointer from before
    // it.
    const CModule* record = CModuleManager::findModule("Mbook");
    EXPECT_EQ(record->getDigests()[kDigestDb], hostDigests[kDigestDb]);
    EXPECT_FALSE(record->m_installed);
    EXPECT_EQ(record->m_permission, EModulePermission::Allow);
}

TEST_F(ModuleReplicationTest, HostAnnouncesChangesAndTheListToJoiningClients)
{
    setConnectedUsers({"Ann", "Bob"});
    writeFolderModule("book", m_book);
    writeFolderModule("gm", {{"definition.xml", moduleDefinition("Gm")}, {"db.xml", moduleDb("<a/>")}});
    CModuleManager::discoverModules();
    startScripts();

    EXPECT_EQ(run("Module.setModulePermissions('Mbook', false, nil)"), "");
    EXPECT_EQ(takeEvents(), "onModuleUpdated Mbook");
    EXPECT_EQ(queuedCodes(), (std::vector<std::string>{"MODSR>Ann", "MODSR>Bob"}));
    CNetMessage sent = queuedMessages()[0].received();
    EXPECT_EQ(sent.readString(), "Mbook");
    sent.readInt();
    sent.readInt();
    // Name, placeholder flag and size have been read by now. This is the permission, where -1
    // stands for Disallow, and the data file field follows.
    EXPECT_EQ(sent.readInt(), -1);
    EXPECT_EQ(sent.readInt(), 3);

    queuedMessages().clear();
    CModuleManager::sendMODLR(CNetUser::findOrCreate("Ann"));
    // One MODSR for each of the two modules, then MODLR to close the list. Bob is connected as
    // well but gets nothing, as only Ann was asked for.
    EXPECT_EQ(queuedCodes(), (std::vector<std::string>{"MODSR>Ann", "MODSR>Ann", "MODLR>Ann"}));

    // Activation and deactivation are announced to everyone.
    queuedMessages().clear();
    CModuleManager::activateModule("Gm", true);
    CModuleManager::deactivateModule("Gm");
    size_t announcements = 0;
    for (const std::string& code : queuedCodes())
        announcements += code.rfind("MODSR", 0) == 0;
    EXPECT_EQ(announcements, 4u);
}

TEST_F(ModuleReplicationTest, ActivationRequestsMakePlaceholdersAndAreCapped)
{
    setConnectedUsers({"Ann"});
    startScripts();
    // The permission is stored before any module of that name is known, and the request for
    // "Liked" below picks it up.
    CModuleManager::rememberPermission("Liked", EModulePermission::Allow);
    // Unlike deliver, this dispatches with a sender name, which the host needs for its reply and
    // for counting requests per user.
    auto request = [](const std::string& name, const std::string& sender)
    {
        CNetMessage message("MODAQ");
        message.writeCString(name.c_str());
        message.writeCString(("Shown " + name).c_str());
        const uint8_t* frame = message.prepareFrame();
        CNetMessage received;
        received.fillFrame(frame, message.getFrameSize());
        CNetManager::dispatchMessage(received, sender);
    };

    request("Unknown", "Ann");
    const CModule* placeholder = CModuleManager::findModule("Unknown");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->m_placeholder);
    EXPECT_EQ(placeholder->m_permission, EModulePermission::Disallow);
    EXPECT_EQ(placeholder->m_displayName, "Shown Unknown");
    EXPECT_EQ(takeEvents(), "onModuleAdded Unknown");
    // A disallowed placeholder is recorded and reported to the host's scripts, but the requester
    // gets no answer. "Liked" has a remembered Allow, so Ann is sent an announcement for it.
    EXPECT_TRUE(queuedMessages().empty());

    request("Liked", "Ann");
    EXPECT_EQ(queuedCodes(), (std::vector<std::string>{"MODSR>Ann"}));
    EXPECT_EQ(queuedMessages()[0].received().readString(), "Liked");
    // The host activates a placeholder into an empty root.
    CModuleManager::activateModule("Liked", true);
    EXPECT_NE(CModuleRoots::getModuleRootNode("Liked", false, false), nullptr);

    CLogCapture log;
    request("../up", "Ann");
    EXPECT_EQ(CModuleManager::findModule("../up"), nullptr);
    // The flood comes from a second user, so Ann's earlier requests do not use up any of the limit
    // being tested.
    setConnectedUsers({"Ann", "Bob"});
    for (int i = 0; i < CModuleManager::kMaxActivationRequestsPerUser + 10; ++i)
        request("Flood" + std::to_string(i), "Bob");
    // Numbering starts at 0, so with a limit of N the names Flood0 to Flood(N-1) are accepted and
    // FloodN is the first one dropped.
    EXPECT_EQ(
        CModuleManager::findModule("Flood" + std::to_string(CModuleManager::kMaxActivationRequestsPerUser)),
        nullptr);
    EXPECT_NE(CModuleManager::findModule("Flood0"), nullptr);
    EXPECT_TRUE(log.contains("Module activation requests from 'Bob' dropped: too many"));
}

TEST_F(ModuleReplicationTest, ListEndAsksForThePlayerModulesOnlyTheClientHas)
{
    CNetMessage allow = hostAnnouncement("book", m_book, EModulePermission::Allow);
    becomeClient("mine", {{"definition.xml", moduleDefinition("Mmine")}, {"common.xml", moduleDb("")}});
    // This module has only db.xml. The client must not ask the host about it, whereas Mmine with
    // its common.xml is asked for.
    writeFolderModule("gmonly", {{"definition.xml", moduleDefinition("Mgmonly")}, {"db.xml", moduleDb("")}});
    CModuleManager::discoverModules();
    deliver(allow);
    CNetMessage end("MODLR");
    deliver(end);
    // Mbook was announced before the list ended, so it is not asked for either. One request
    // remains, and its code has no recipient suffix.
    ASSERT_EQ(queuedCodes(), (std::vector<std::string>{"MODAQ"}));
    CNetMessage sent = queuedMessages()[0].received();
    EXPECT_EQ(sent.readString(), "Mmine");
}

TEST_F(ModuleReplicationTest, FilesPublishedToClients)
{
    writeFolderModule("book", m_book);
    writeFolderModule("hidden",
                      {{"definition.xml", moduleDefinition("Mhidden")}, {"client.xml", moduleDb("")}});
    CModuleManager::discoverModules();
    CModuleManager::findModule("Mhidden")->setPermission(EModulePermission::Disallow);
    CModuleManager::acceptActivationRequest("Mplaceholder", "");
    // Allowed on purpose, so that the refusals in the table come from its being a placeholder and
    // not from its permission.
    CModuleManager::findModule("Mplaceholder")->setPermission(EModulePermission::Allow);

    // Expected answers before and after activation. They agree in every row, so loading a module
    // must not widen or narrow what is published. common.xml is refused because Mbook has none,
    // and definition.xml although it exists. The maps/ford.png row is true without such a file on
    // disk, so a positive answer does not promise that the file exists.
    struct SCase
    {
        const char* module;
        const char* file;
        bool beforeLoad;
        bool afterLoad;
    } cases[] = {
        {"Mbook", "client.xml", true, true},        {"Mbook", "db.xml", true, true},
        {"Mbook", "common.xml", false, false},      {"Mbook", "thumbnail.png", true, true},
        {"Mbook", "definition.xml", false, false},  {"Mbook", "maps/ford.png", true, true},
        {"Mhidden", "maps/ford.png", false, false}, {"Mhidden", "client.xml", false, false},
        {"Mhidden", "thumbnail.png", false, false}, {"Mplaceholder", "client.xml", false, false},
        {"Nobody", "db.xml", false, false},
    };
    // The unloaded pass has to come first, since the activations of the second pass are not
    // undone.
    for (bool loaded : {false, true})
    {
        if (loaded)
            for (const char* name : {"Mbook", "Mhidden", "Mplaceholder"})
                CModuleManager::activateModule(name, true);
        for (const SCase& c : cases)
            EXPECT_EQ(CModuleManager::isModuleFilePublished("Ann", c.module, c.file),
                      loaded ? c.afterLoad : c.beforeLoad)
                << c.module << " " << c.file << (loaded ? " loaded" : "");
    }
    // A request from an address with no logged-in user gets nothing.
    EXPECT_FALSE(CModuleManager::isModuleFilePublished("", "Mbook", "client.xml"));
    // The same query was answered with true in the table while this process was the host, so only
    // the role makes the difference.
    setRole(kNetModeClient);
    EXPECT_FALSE(CModuleManager::isModuleFilePublished("Ann", "Mbook", "client.xml"));
}
} // namespace
