// The host's file server: which request paths it publishes (a table), which files a hosted session
// serves, and real transfers over loopback through the network manager's "FILEX" hand-over into the file
// client, with the server's limits and the client's checks.
#include "network/ImageServer.h"
#include "base/Sha1.h"
#include "content/ContentTestSupport.h"
#include "io/AtomicFile.h"
#include "network/ImageSessionSeam.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "platform/WebServer.h"
#include "protocol/ImageClient.h"
#include "protocol/NetFiles.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "support/NetTestSupport.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace
{
// One row of the request path table: the path asked for and what parseRequestPath must make of it.
// A kind of None means the path must be refused.
struct SPathCase
{
    // A C string, so parsing sees it only up to its first NUL. The row
    // "campaign/images/a.png\0.xml" therefore arrives as "campaign/images/a.png" and passes; NUL
    // bytes inside a path need a std::string with an explicit length.
    const char* path;
    EFileRequestKind kind;
    // The ruleset, extension or module named in the path. It is empty for campaign, token and
    // portrait paths, which name no owner.
    const char* owner;
    // The rest below the kind's folder: "tokens/shared/orc.png" leaves "shared/orc.png", while a
    // campaign path keeps its subfolder, as in "images/forest map.png".
    const char* inside;
};

// Parses one row and compares the outcome. It uses EXPECT checks only, so a failing row is
// reported with its path and the rows after it still run.
void expectPath(const SPathCase& c)
{
    SCOPED_TRACE(std::string(c.path, std::strlen(c.path)));
    SFileRequestTarget target;
    bool ok = CImageServer::parseRequestPath(c.path, target);
    EXPECT_EQ(ok, c.kind != EFileRequestKind::None);
    // The kind is compared for refused paths too, so a failed parse must leave it at None. Owner
    // and path are compared only after a success; the empty strings in the refused rows are not
    // checked.
    EXPECT_EQ(target.kind, c.kind);
    if (ok)
    {
        EXPECT_EQ(target.owner, c.owner);
        EXPECT_EQ(target.path, c.inside);
    }
}
} // namespace

// Runs the parser alone, with no session or files, so a refusal here comes from the form of the
// path. ImageServerContentTest covers what a session then serves of the accepted paths.
TEST(ImageServerPathTest, PublishedFormsPassAndEverythingElseIsRefused)
{
    using K = EFileRequestKind;
    // A row expects exact results, not just acceptance. Separators at the ends go first, so
    // "ruleset/Wayfarer/" is read as "ruleset/Wayfarer" and fails for want of a file, and
    // "Ruleset/..." fails because the leading word is matched with its case. For a module the
    // owner comes last: "images/map.png@Dungeon" gives owner "Dungeon" and path "images/map.png".
    const SPathCase cases[] = {
        // Good paths, with the separators around them removed and "\" read as "/".
        {"ruleset/Wayfarer/base.xml", K::Ruleset, "Wayfarer", "base.xml"},
        {"/ruleset/Wayfarer/graphics/icons/a.png/", K::Ruleset, "Wayfarer", "graphics/icons/a.png"},
        {"\\ruleset\\Wayfarer\\scripts\\x.lua\\", K::Ruleset, "Wayfarer", "scripts/x.lua"},
        {"extension/Maps/images/m.png", K::Extension, "Maps", "images/m.png"},
        {"campaign/images/forest map.png", K::Campaign, "", "images/forest map.png"},
        {"campaign/tokens/Orc.JPG", K::Campaign, "", "tokens/Orc.JPG"},
        {"campaign/portraits/id-00001", K::Campaign, "", "portraits/id-00001"},
        {"campaign/temp/drawing_snapshot_Ann_1", K::Campaign, "", "temp/drawing_snapshot_Ann_1"},
        {"campaign/temp/mask_snapshot_Ann_1", K::Campaign, "", "temp/mask_snapshot_Ann_1"},
        {"tokens/shared/orc.png", K::Token, "", "shared/orc.png"},
        {"portraits/heroes/ann.png", K::Portrait, "", "heroes/ann.png"},
        {"images/map.png@Dungeon", K::Module, "Dungeon", "images/map.png"},
        {"images\\map.png@Dungeon", K::Module, "Dungeon", "images/map.png"},
        // The campaign's other files are never published.
        {"campaign/db.xml", K::None, "", ""},
        {"campaign/db.backup.xml", K::None, "", ""},
        {"campaign/scripts/notes.lua", K::None, "", ""},
        {"campaign/chatlog.html", K::None, "", ""},
        {"campaign/CampaignRegistry.lua", K::None, "", ""},
        {"campaign/windowstate.xml", K::None, "", ""},
        {"campaign/portraits/a/b", K::None, "", ""},
        {"campaign/temp/other", K::None, "", ""},
        {"campaign/temp/drawing_snapshot_x/y", K::None, "", ""},
        // Traversal in every form.
        {"ruleset/../campaign/db.xml", K::None, "", ""},
        {"ruleset/Wayfarer/../../campaigns/c/db.xml", K::None, "", ""},
        {"ruleset/Wayfarer/a/../../../x", K::None, "", ""},
        {"ruleset\\Wayfarer\\..\\..\\x", K::None, "", ""},
        {"ruleset/../x/base.xml", K::None, "", ""},
        {"ruleset/../base.xml", K::None, "", ""},
        {"campaign/../campaigns/c/map.png", K::None, "", ""},
        {"campaign/images/../../secret.png", K::None, "", ""},
        {"tokens/../settings.xml", K::None, "", ""},
        {"portraits/../../x.png", K::None, "", ""},
        {"extension/../x/y", K::None, "", ""},
        {"../../etc/passwd@Dungeon", K::None, "", ""},
        {"map.png@../Dungeon", K::None, "", ""},
        {"map.png@Dungeon/../../x", K::None, "", ""},
        {"..", K::None, "", ""},
        // Absolute paths and drive letters, and separators left at the start of the rest.
        {"ruleset/Wayfarer//etc/passwd", K::None, "", ""},
        {"campaign//etc/x.png", K::None, "", ""},
        {"campaign/C:/x.png", K::None, "", ""},
        {"ruleset/C:/base.xml", K::None, "", ""},
        {"tokens/\\\\server\\share\\x.png", K::None, "", ""},
        {"C:/etc/passwd@Dungeon", K::None, "", ""},
        // NUL.
        {"campaign/images/a.png\0.xml", K::Campaign, "", "images/a.png"},
        // Missing parts and unknown kinds.
        {"", K::None, "", ""},
        {"/", K::None, "", ""},
        {"ruleset", K::None, "", ""},
        {"ruleset/", K::None, "", ""},
        {"ruleset/Wayfarer", K::None, "", ""},
        {"ruleset/Wayfarer/", K::None, "", ""},
        {"extension/Maps", K::None, "", ""},
        {"campaign", K::None, "", ""},
        {"@Dungeon", K::None, "", ""},
        {"map.png@", K::None, "", ""},
        {"Ruleset/Wayfarer/base.xml", K::None, "", ""},
        {"settings.xml", K::None, "", ""},
        {"data/settings.xml", K::None, "", ""},
    };
    for (const SPathCase& c : cases)
        expectPath(c);
}

TEST(ImageServerPathTest, AnEmbeddedNulByteIsRefused)
{
    SFileRequestTarget target;
    EXPECT_FALSE(CImageServer::parseRequestPath(std::string("campaign/a.png\0/../db.xml", 25), target));
    EXPECT_FALSE(CImageServer::parseRequestPath(std::string("ruleset/R\0/base.xml", 19), target));
}

// What a picture folder's file must begin with to be served: the file server looks at the signature only.
std::string picture(const std::string& text)
{
    // The signature adds 8 bytes, which counts wherever sizes are compared: picture("four") is 12
    // bytes long.
    return std::string("\x89PNG\r\n\x1a\n", 8) + text;
}

// The image values as the file server asks them: "images/hidden.png" is shared with no one, other map
// pictures and snapshots with everyone.
class CTestImageFiles : public IImageSession
{
public:
    void onImageFileArrived(EFileTransferType, const std::string&, const std::string&, const uint8_t*,
                            size_t) override
    {
    }
    void sendPointerStateToUser(CNetUser*) override {}
    uint32_t pointerColour(const std::string&) override { return 0; }
    void onUserReady(CNetUser*) override {}
    // Answers by path alone and ignores the identities. NotAnImageFile is not a refusal in itself:
    // "portraits/gm" gets that answer here and is still served.
    ECampaignFileAccess campaignFileAccess(const std::string& path, const std::vector<std::string>&) override
    {
        // Must come before the prefix check below, which would allow this file too since it also
        // begins with "images/".
        if (path == "images/hidden.png")
            return ECampaignFileAccess::Refused;
        return path.rfind("images/", 0) == 0 || path.rfind("temp/", 0) == 0
                   ? ECampaignFileAccess::Allowed
                   : ECampaignFileAccess::NotAnImageFile;
    }
    // Looks at the file name only, whichever module and users are asked about.
    bool isModulePictureShown(const std::string&, const std::string& file,
                              const std::vector<std::string>&) override
    {
        return file == "images/shared.png";
    }
};

// A hosted session with a loaded ruleset, an unloaded one, a campaign folder and the token folder.
class ImageServerContentTest : public CContentFixture
{
protected:
    // Builds the folders first and the links last, because a link can only be created in a folder
    // that exists, and the writes make those folders.
    void SetUp() override
    {
        CContentFixture::SetUp();
        // The seam keeps a plain pointer to a member of this fixture, so the previous value is
        // kept and put back in TearDown before the fixture goes away.
        m_oldImages = imageSessionSeam().install(&m_images);
        writeRuleset("Loaded", EContentStore::Archive,
                     {{"base.xml", "<root version=\"3.3\" release=\"1\" />"}, {"scripts/a.lua", "x = 1"}});
        // Lies on disk like "Loaded" but is never loaded, so the refusal of
        // "ruleset/Other/base.xml" shows that being installed is not enough.
        writeRuleset("Other", EContentStore::Folder, {{"base.xml", "<root version=\"3.3\" />"}});
        ASSERT_TRUE(loadSessionRuleset("Loaded"));
        gSession.setNetMode(kNetModeHost);
        gSession.setCampaign("Camp", "Camp");
        // Even db.xml, chatlog.html and settings.xml get the picture signature. Their refusal
        // therefore cannot come from the check of the content; it has to come from the path.
        for (const char* file :
             {"db.xml", "images/map.png", "scripts/notes.lua", "chatlog.html", "portraits/gm",
              "temp/drawing_snapshot_Ann_1", "settings.xml", "campaign.xml"})
            m_dir.write("data/campaigns/Camp/" + std::string(file), picture(std::string("bytes of ") + file));
        // A proper picture in a published folder, so only the answer of campaignFileAccess can
        // keep it back.
        m_dir.write("data/campaigns/Camp/images/hidden.png", picture("hidden"));
        // The name says picture but the content has no signature, so this file must be refused.
        // The notes files in the token and portrait folders below do the same for those folders.
        m_dir.write("data/campaigns/Camp/images/notes.png", "notes");
        m_dir.write("data/tokens/shared/orc.png", picture("orc"));
        m_dir.write("data/tokens/notes.png", "notes");
        m_dir.write("data/portraits/ann.png", picture("ann"));
        m_dir.write("data/portraits/notes.txt", "notes");
        // The target of the links and of the paths with "..". It is a valid picture, so it can be
        // refused only for lying outside the published folders.
        m_dir.write("data/secret.png", picture("secret"));
        m_dir.write("elsewhere/tokens/elf.png", picture("elf"));
        // Links out of the folders the server reads, and a token folder that is a link itself.
        for (const char* link :
             {"data/tokens/link.png", "data/portraits/link.png", "data/campaigns/Camp/images/link.png"})
            std::filesystem::create_symlink(m_dir.file("data/secret.png"), m_dir.file(link));
        // This link leads back into the token folder, so "tokens/loop/shared/orc.png" is served.
        // The next one leads to a folder elsewhere, and its elf.png is refused although it is a
        // picture: what counts is where the link ends up.
        std::filesystem::create_symlink(m_dir.file("data/tokens"), m_dir.file("data/tokens/loop"));
        std::filesystem::create_directory_symlink(m_dir.file("elsewhere/tokens"),
                                                  m_dir.file("data/tokens/linked"));
    }
    void TearDown() override
    {
        imageSessionSeam().install(m_oldImages);
        CContentFixture::TearDown();
    }

    CTestImageFiles m_images;
    IImageSession* m_oldImages = nullptr;
};

// Opens each path directly through openPublishedFile, without connections or tokens, and compares
// the bytes as well as the yes or no.
TEST_F(ImageServerContentTest, ServesOnlyWhatTheSessionPublishes)
{
    struct SCase
    {
        const char* path;
        // Given without the signature for files from the picture folders; the loop puts it back
        // before comparing.
        const char* content; // null: not found
    };
    const SCase cases[] = {
        {"ruleset/Loaded/base.xml", "<root version=\"3.3\" release=\"1\" />"},
        {"ruleset/Loaded/scripts/a.lua", "x = 1"},
        {"ruleset/Loaded/missing.xml", nullptr},
        {"ruleset/Other/base.xml", nullptr},
        {"ruleset/Loaded", nullptr},
        {"campaign/images/map.png", "bytes of images/map.png"},
        {"campaign/images/hidden.png", nullptr},
        {"campaign/images/notes.png", nullptr},
        {"campaign/images/link.png", nullptr},
        {"campaign/portraits/gm", "bytes of portraits/gm"},
        {"campaign/temp/drawing_snapshot_Ann_1", "bytes of temp/drawing_snapshot_Ann_1"},
        {"campaign/db.xml", nullptr},
        {"campaign/scripts/notes.lua", nullptr},
        {"campaign/chatlog.html", nullptr},
        {"campaign/settings.xml", nullptr},
        {"campaign/campaign.xml", nullptr}, // holds the campaign's password
        {"campaign/../secret.png", nullptr},
        {"tokens/shared/orc.png", "orc"},
        {"tokens/notes.png", nullptr},
        {"tokens/link.png", nullptr},
        {"tokens/loop/shared/orc.png", "orc"},
        {"tokens/linked/elf.png", nullptr},
        {"tokens/../secret.png", nullptr},
        {"portraits/ann.png", "ann"},
        {"portraits/notes.txt", nullptr},
        {"portraits/link.png", nullptr},
        {"map.png@Unloaded", nullptr},
        {"extension/Unloaded/x.png", nullptr},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.path);
        CServedFilePtr file = CImageServer::openPublishedFile(c.path);
        // Stops the test at the first row whose answer differs in kind. The bytes are only looked
        // at when a file was expected and opened.
        ASSERT_EQ(file != nullptr, c.content != nullptr);
        if (file)
        {
            // Ruleset files are served as written, without a signature. The other rows with
            // content were written through picture(), so "orc" is compared as signature plus
            // "orc".
            const bool fromPictureFolder = std::string(c.path).rfind("ruleset/", 0) != 0;
            std::string bytes(file->getSize(), '\0');
            ASSERT_EQ(file->readAt(0, bytes.data(), file->getSize()), file->getSize());
            EXPECT_EQ(bytes, fromPictureFolder ? picture(c.content) : std::string(c.content));
        }
    }
    // A format the image library knows by a footer at the file's end: the server looks there on disk.
    const std::string tga = std::string("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x18\0abc", 21) +
                            std::string(8, '\0') + std::string("TRUEVISION-XFILE.\0", 18);
    // The file is 21 + 8 + 18 = 47 bytes long and has no signature at its start, so a check of the
    // first bytes alone would refuse it.
    m_dir.write("data/tokens/one.tga", tga);
    CServedFilePtr file = CImageServer::openPublishedFile("tokens/one.tga");
    ASSERT_NE(file, nullptr);
    std::string bytes(file->getSize(), '\0');
    EXPECT_EQ(file->readAt(0, bytes.data(), file->getSize()), tga.size());
    EXPECT_EQ(bytes, tga);
}

namespace
{
// The time the network code sees, in milliseconds. It is global because the tick source is a plain
// function that cannot carry state; stepUntil advances it, and a test may add to it to jump ahead.
uint64_t gNow = 0;
uint64_t testClock()
{
    return gNow;
}

// The file seam as the session installs it, without completions.
class CServerOnlyFiles : public INetFiles
{
public:
    std::unique_ptr<qmplat::CWebServer> createFileServer() override
    {
        return std::make_unique<CImageServer>();
    }
    // Nothing to do on completion or failure: the tests poll their CImageClient objects themselves
    // and read the result there.
    void onFileTransferComplete(CImageClient&) override {}
    void onFileTransferFailed(CImageClient&) override {}
};

// A raw peer connection to the host's port.
struct SRawPeer
{
    qmplat::CConnection connection{65535, 1 << 20};
    // Everything received since the connection was made. pump() only appends, so a check on the
    // start of the reply stays valid however many pieces it came in.
    std::string received;

    void send(const std::string& bytes)
    {
        ASSERT_TRUE(connection.send(bytes.data(), uint32_t(bytes.size())));
    }
    void pump()
    {
        // run() moves the data on the socket, then receive() is called until it returns 0, so a
        // reply larger than the buffer is still drained within one call.
        connection.run();
        char buffer[65536];
        while (uint32_t got = connection.receive(buffer, sizeof buffer))
            received.append(buffer, got);
    }
    bool closed() const
    {
        // An error counts as closed as well, so a wait for the host to drop the peer ends
        // whichever way the drop shows on this side.
        return connection.getState() == qmplat::EConnectionState::Closed ||
               connection.getState() == qmplat::EConnectionState::Error;
    }
};

// The 9 bytes that mark a connection to the host's port as a file request. The prefix is built
// separately because in one literal the F of "FILEX" would be read as a further digit of the hex
// escape.
const std::string kFilex = std::string(4, '\xFF') + "FILEX";

std::string logText(const CLogCapture& log)
{
    // Puts the captured lines into one text, shown when a check on the log fails.
    std::string text;
    for (const std::string& line : log.lines())
        text += line + "\n";
    return text;
}
} // namespace

// The host side of the transfers lives in this process; the file clients and raw peers are its peers.
class ImageServerTransferTest : public ImageServerContentTest
{
protected:
    void SetUp() override
    {
        ImageServerContentTest::SetUp();
        // Set anew for each test, and before the session starts, so that the times the session
        // notes come from the test clock and not from where the last test left it.
        gNow = 5000000;
        qmplat::setTickSource(testClock);
        // Installed before hosting starts, so that the manager finds createFileServer whenever it
        // asks for the file server. Like the image seam it points into this fixture and is
        // restored in TearDown.
        m_oldFiles = netFilesSeam().install(&m_files);
        CNetManager::startSession(kNetModeHost);
        // Hosting is started with port 0 and the port in use is read back afterwards; the peers
        // connect to that one.
        ASSERT_TRUE(CNetManager::startHosting(0));
        m_port = CNetManager::getListenPort();
        gSession.setCampaign("Camp", "Camp");
    }
    void TearDown() override
    {
        // The session ends while the file seam and the test clock are still in place. The seam,
        // the clock and the users follow, and the content fixture goes last.
        CNetManager::setHasSession(false);
        netFilesSeam().install(m_oldFiles);
        qmplat::setTickSource(nullptr);
        CNetUser::deleteAll();
        ImageServerContentTest::TearDown();
    }
    // Steps the host and the peers (the clock moves 1 ms a round) until the condition holds.
    template <class F>
    bool stepUntil(F condition, std::initializer_list<SRawPeer*> peers = {}, int rounds = 3000)
    {
        // One full wait moves the clock by 3000 ms, well below the 10 seconds a request may take,
        // so waiting alone does not run a fresh connection into the time-out. Fewer rounds bound a
        // wait that is expected to fail.
        for (int round = 0; round < rounds; ++round)
        {
            ++gNow;
            // The host goes first, then the peers, then the condition, so the condition sees what
            // the peers have read in this round.
            CNetManager::update();
            for (SRawPeer* peer : peers)
                peer->pump();
            if (condition())
                return true;
            // Gives the loopback sockets real time to deliver; the test clock does not depend on
            // it.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return false;
    }
    // A user logged in from 127.0.0.1; m_token is the token its file requests carry.
    void logInUser()
    {
        // Kept in the fixture because the connection must stay open: the token is worth something
        // only while its user is connected.
        m_user = std::make_unique<SRawPeer>();
        m_user->connection.connect("127.0.0.1", m_port);
        CNetMessage login("CONNQ");
        login.writeString("Ann");
        login.writeString("");
        login.writeByte(3);
        login.writeByte(3);
        login.writeByte(5);
        // The frame must be prepared before its size is asked for. The bytes belong to the
        // message, so they are copied into a string for sending.
        const uint8_t* frame = login.prepareFrame();
        m_user->send(std::string(reinterpret_cast<const char*>(frame), login.getFrameSize()));
        ASSERT_TRUE(
            stepUntil([] { return CNetManager::findConnectedUser("Ann") != nullptr; }, {m_user.get()}));
        // The host may list the user before its answer has crossed the socket, so the answer is
        // awaited separately.
        ASSERT_TRUE(stepUntil([&] { return !m_user->received.empty(); }, {m_user.get()}));
        CNetMessage reply;
        // What has arrived so far is read as one frame, the login answer, from which the token is
        // taken.
        ASSERT_TRUE(reply.fillFrame(reinterpret_cast<const uint8_t*>(m_user->received.data()),
                                    uint32_t(m_user->received.size())));
        m_token = fileTokenOfLoginAnswer(reply);
        // The refusal tests rely on this length: 32 times 'a' is a wrong token of the right
        // length, and the token without its first character is one too short.
        ASSERT_EQ(m_token.size(), 32u);
    }
    // A GET of the path carrying the token.
    std::string get(const std::string& path, const std::string& token) const
    {
        // Request line, token header if there is a token, and the empty line that ends the head.
        // With an empty token the header is left out altogether, which is not the same as sending
        // it empty.
        return "GET " + path + " HTTP/1.0\r\n" +
               (token.empty() ? std::string()
                              : std::string(CImageClient::kLoginTokenHeader) + ": " + token + "\r\n") +
               "\r\n";
    }
    std::unique_ptr<SRawPeer> fileRequest(const std::string& request)
    {
        auto peer = std::make_unique<SRawPeer>();
        peer->connection.connect("127.0.0.1", m_port);
        // The marker goes out first, on the same port a login uses, and the HTTP request follows
        // directly in the same send.
        peer->send(kFilex + request);
        return peer;
    }
    CImageClient::EResult download(CImageClient& client)
    {
        // The client is polled inside the condition, so it advances once a round together with the
        // host. If the rounds run out the result is still Working, which fails the caller's
        // comparison.
        CImageClient::EResult result = CImageClient::EResult::Working;
        stepUntil(
            [&]
            {
                result = client.poll();
                return result != CImageClient::EResult::Working;
            });
        return result;
    }

    CServerOnlyFiles m_files;
    INetFiles* m_oldFiles = nullptr;
    int m_port = 0;
    std::unique_ptr<SRawPeer> m_user;
    std::string m_token;
};

// Both downloads carry a valid token, so the second one can fail only because of the path it asks
// for.
TEST_F(ImageServerTransferTest, AFileArrivesWholeAndA404EndsTheDownload)
{
    logInUser();
    // 3145728 + 9 bytes and the 8 of the signature make 3145745. The size is odd, so the last
    // piece is a partial one for any even block size.
    const std::string big = picture(std::string(3 * 1024 * 1024 + 9, 'q'));
    m_dir.write("data/campaigns/Camp/images/big.png", big);
    CImageClient image("127.0.0.1", m_port, "campaign/images/big.png", true, EFileTransferType::Image, "a.b",
                       nullptr, 0);
    image.setLoginToken(m_token);
    ASSERT_EQ(download(image), CImageClient::EResult::Finished);
    ASSERT_NE(image.getData(), nullptr);
    EXPECT_EQ(std::string(image.getData()->getText(), image.getData()->getSize()), big);
    // The count equals the size of the file: the head of the reply is not part of it.
    EXPECT_EQ(image.getBytesReceived(), big.size());

    CLogCapture log;
    CImageClient missing("127.0.0.1", m_port, "campaign/db.xml", true, EFileTransferType::Image, "", nullptr,
                         0);
    missing.setLoginToken(m_token);
    ASSERT_EQ(download(missing), CImageClient::EResult::Failed);
    EXPECT_FALSE(missing.shouldRetry());
    EXPECT_TRUE(log.contains("Unable to locate requested file 'campaign/db.xml'")) << logText(log);
    // A 404 is not asked again, and the line does not say it will be.
    EXPECT_TRUE(log.contains("Download error for file 'campaign/db.xml'; 404 NOT FOUND; Not retried."))
        << logText(log);
}

// The server reads a file from disk as the reply goes out. A picture the host saves meanwhile (written anew
// and renamed over the old one) still arrives as it was when asked for; one cut short in place ends the
// reply early, which the client takes for a broken transfer and asks again.
TEST_F(ImageServerTransferTest, AFileChangedWhileItIsSentArrivesWholeOrIsAskedAgain)
{
    logInUser();
    // Large enough that most of the file is still to be sent when the first bytes reach the
    // client; with a small file the change would come after the transfer.
    const std::string before = picture(std::string(48u << 20, 'b'));
    const std::string saved = picture("saved meanwhile");
    struct SCase
    {
        const char* name;
        bool savedAnew; // else cut short in place
    };
    for (const SCase& c : {SCase{"saved.png", true}, SCase{"cut.png", false}})
    {
        SCOPED_TRACE(c.name);
        const std::string file = "data/campaigns/Camp/images/" + std::string(c.name);
        m_dir.write(file, before);
        CImageClient client("127.0.0.1", m_port, "campaign/images/" + std::string(c.name), true,
                            EFileTransferType::Image, "", nullptr, 0);
        client.setLoginToken(m_token);
        CImageClient::EResult result = CImageClient::EResult::Working;
        // Stops as soon as some bytes have arrived. A finished or failed result ends the wait too,
        // so that the next check can report it.
        ASSERT_TRUE(stepUntil(
            [&]
            {
                result = client.poll();
                return client.getBytesReceived() > 0 || result != CImageClient::EResult::Working;
            }));
        ASSERT_EQ(result, CImageClient::EResult::Working);
        // The file is cut to half, 25165828 bytes. The client must be short of that point when the
        // cut is made, so that the server still has to read past the new end.
        ASSERT_LT(client.getBytesReceived(), before.size() / 2);
        CLogCapture log;
        if (c.savedAnew)
            ASSERT_TRUE(writeFileAtomically(m_dir.file(file), saved.data(), saved.size()));
        else
            std::filesystem::resize_file(m_dir.file(file), before.size() / 2);
        result = download(client);
        if (c.savedAnew)
        {
            ASSERT_EQ(result, CImageClient::EResult::Finished);
            ASSERT_NE(client.getData(), nullptr);
            // Compared outside EXPECT_EQ so that a mismatch does not print two texts of 48 MiB.
            EXPECT_TRUE(std::string(client.getData()->getText(), client.getData()->getSize()) == before);
        }
        else
        {
            EXPECT_EQ(result, CImageClient::EResult::Failed);
            EXPECT_TRUE(client.shouldRetry());
            // The part that did arrive is not handed out.
            EXPECT_EQ(client.getData(), nullptr);
            EXPECT_TRUE(
                log.contains("File server: 'campaign/images/cut.png' became shorter or unreadable while "
                             "it was sent"))
                << logText(log);
        }
    }
}

TEST_F(ImageServerTransferTest, TheClientChecksTheAnnouncedSizeAndDigest)
{
    logInUser();
    const std::string twelve = picture("four");
    m_dir.write("data/campaigns/Camp/images/a.png", twelve);
    SFileExpectation expected;
    // The signature's 8 bytes and the 4 of "four", which is also the length the digest is taken
    // over.
    expected.size = 12;
    computeSha1(twelve.data(), 12, expected.digest);
    CImageClient good("127.0.0.1", m_port, "campaign/images/a.png", true, EFileTransferType::Image, "",
                      &expected, 0);
    good.setLoginToken(m_token);
    EXPECT_EQ(download(good), CImageClient::EResult::Finished);

    // A reply that claims more than the host announced is refused before anything is allocated, and not
    // asked for again: the same host answers the same length, so a retry could only loop.
    SFileExpectation smaller = expected;
    // The host will answer with 12 bytes, one more than announced here. The digest is left right,
    // so the length alone decides.
    smaller.size = 11;
    CImageClient tooLong("127.0.0.1", m_port, "campaign/images/a.png", true, EFileTransferType::Image, "",
                         &smaller, 0);
    tooLong.setLoginToken(m_token);
    CLogCapture log;
    EXPECT_EQ(download(tooLong), CImageClient::EResult::Failed);
    EXPECT_FALSE(tooLong.shouldRetry());
    EXPECT_TRUE(log.contains("Protocol error trying to transfer file 'campaign/images/a.png'"))
        << logText(log);

    // A file that does not match its digest is asked for once more, then given up and reported.
    SFileExpectation wrong = expected;
    // Changes one bit and leaves the size at 12, so the reply passes the check of the length and
    // fails on the digest.
    wrong.digest[0] ^= 1;
    CImageClient first("127.0.0.1", m_port, "campaign/images/a.png", true, EFileTransferType::Image, "",
                       &wrong, 0);
    first.setLoginToken(m_token);
    EXPECT_EQ(download(first), CImageClient::EResult::Failed);
    EXPECT_TRUE(first.shouldRetry());
    EXPECT_EQ(first.getData(), nullptr);
    CImageClient second("127.0.0.1", m_port, "campaign/images/a.png", true, EFileTransferType::Image, "",
                        &wrong, 1);
    second.setLoginToken(m_token);
    // Each attempt is a new client, so the failure has to be carried over by hand. With one
    // failure behind it the second client gives up; without the count it would start afresh like
    // the first.
    second.setDigestFailures(first.getDigestFailures());
    EXPECT_EQ(download(second), CImageClient::EResult::Failed);
    EXPECT_FALSE(second.shouldRetry());
    EXPECT_TRUE(log.contains("does not match the digest the host announced; fetching it again"))
        << logText(log);
    EXPECT_TRUE(log.contains("does not match the digest the host announced; discarded")) << logText(log);
}

// A request is served to the connected user whose login token it carries: not to a machine without a user,
// not without the token (or with another), and not to a seat held for reconnection.
TEST_F(ImageServerTransferTest, FileRequestsAreServedOnlyToLoggedInUsersByTheirToken)
{
    CLogCapture log;
    auto stranger = fileRequest(get("/campaign/images/map.png", std::string(32, 'a')));
    ASSERT_TRUE(stepUntil([&] { return stranger->closed(); }, {stranger.get()}));
    EXPECT_EQ(stranger->received, "");
    EXPECT_TRUE(
        log.contains("File request from 127.0.0.1 refused: no user of the session connects from there"))
        << logText(log);

    logInUser();
    struct SCase
    {
        std::string token;
        const char* status;
    };
    for (const SCase& c : {SCase{m_token, "HTTP/1.1 200 OK"}, SCase{"", "HTTP/1.1 404 NOT FOUND"},
                           SCase{std::string(32, 'a'), "HTTP/1.1 404 NOT FOUND"},
                           SCase{m_token.substr(1), "HTTP/1.1 404 NOT FOUND"}})
    {
        SCOPED_TRACE(c.token);
        auto peer = fileRequest(get("/campaign/images/map.png", c.token));
        ASSERT_TRUE(stepUntil([&] { return peer->closed(); }, {peer.get()}));
        EXPECT_EQ(peer->received.substr(0, std::strlen(c.status)), c.status);
        // The file's text must be in the reply for the right token and must be missing for the
        // others, whatever the status line says.
        EXPECT_EQ(peer->received.find("bytes of images/map.png") != std::string::npos, c.token == m_token)
            << peer->received;
    }
    EXPECT_TRUE(
        log.contains("File server: Refused 'campaign/images/map.png' to 127.0.0.1: the request carries "
                     "no logged-in user's token"))
        << logText(log);

    // A user held for reconnection fetches nothing until it is back.
    m_user->connection.close(true);
    // The user is still found by name and counts as connected, but has no connection: that is the
    // held seat. Asking before the host has noticed the drop would still find the user present.
    ASSERT_TRUE(stepUntil(
        []
        {
            return CNetManager::isConnectedUser(CNetManager::findConnectedUser("Ann")) &&
                   CNetManager::findConnectedUser("Ann")->getConnection() == nullptr;
        }));
    // "%63" is an encoded 'c'. The notice checked below shows the decoded path, so the escapes are
    // resolved before the refusal is logged.
    auto held = fileRequest(get("/%63ampaign/images/map.png", m_token));
    ASSERT_TRUE(stepUntil([&] { return held->closed(); }, {held.get()}));
    EXPECT_EQ(held->received.substr(0, 22), "HTTP/1.1 404 NOT FOUND");
    // A request of its that was on its way as its connection dropped is told from a stranger's.
    EXPECT_TRUE(log.contains("Network Notice: File server: Refused 'campaign/images/map.png' to 127.0.0.1: "
                             "its user 'Ann' is away, his seat held until he is back"))
        << logText(log);
}

TEST_F(ImageServerTransferTest, HardeningClosesBadSlowAndSurplusConnections)
{
    // Without a user from this address the host would close the connections unanswered, and the
    // checks for 404 and 400 would have nothing to look at.
    logInUser();
    CLogCapture log;
    // Encoded traversal, NUL and an overlong head.
    for (const std::string& request : {std::string("GET /campaign/%2E%2E/%2e%2e/secret.png HTTP/1.0\r\n\r\n"),
                                       std::string("GET /ruleset/Loaded/base.xml%00 HTTP/1.0\r\n\r\n"),
                                       "GET /" + std::string(9000, 'a') + " HTTP/1.0\r\n\r\n",
                                       "GET /a HTTP/1.0\r\n" + std::string(9000, 'h') + "\r\n\r\n"})
    {
        SCOPED_TRACE(request.substr(0, 60));
        auto peer = fileRequest(request);
        ASSERT_TRUE(stepUntil([&] { return peer->closed(); }, {peer.get()}));
        EXPECT_TRUE(peer->received.rfind("HTTP/1.1 404 NOT FOUND", 0) == 0 ||
                    peer->received.rfind("HTTP/1.1 400 BAD REQUEST", 0) == 0)
            << peer->received;
        // The first path decodes to "campaign/../../secret.png", which from the campaign's folder
        // leads to data/secret.png. That file exists and contains this word, so a leak would show
        // here.
        EXPECT_EQ(peer->received.find("secret"), std::string::npos);
    }
    // A request that never ends is closed after the time-out, not before.
    auto slow = fileRequest("GET /campaign/images/map.png HTTP/1.0\r\n");
    // The head lacks its closing empty line, so the server keeps waiting. The connection must be
    // with the file server before the clock jumps, or the jump would not count towards its
    // time-out.
    ASSERT_TRUE(stepUntil([] { return CNetManager::getFileServerConnectionCount() == 1; }, {slow.get()}));
    gNow += qmplat::CWebServer::kRequestTimeoutMs - 100;
    // 20 rounds add 20 ms, which leaves about 80 ms to the limit, less the few rounds spent
    // connecting. The 100 ms added next take it at least 20 ms past the limit.
    EXPECT_FALSE(stepUntil([&] { return slow->closed(); }, {slow.get()}, 20));
    gNow += 100;
    ASSERT_TRUE(stepUntil([&] { return slow->closed(); }, {slow.get()}));
    EXPECT_TRUE(log.contains("closed: no complete request within 10 seconds")) << logText(log);

    // At most a fixed number of transfers per address at once.
    std::vector<std::unique_ptr<SRawPeer>> waiting;
    // One connection more than allowed. The requests are left unfinished, so none is answered and
    // each accepted one keeps its place.
    for (size_t i = 0; i < qmplat::CWebServer::kMaxConnectionsPerAddress + 1; ++i)
        waiting.push_back(fileRequest("GET /campaign/images/map.png HTTP/1.0\r\n"));
    ASSERT_TRUE(stepUntil(
        [&]
        {
            // Pumped here because stepUntil takes a fixed list of peers, while the number of these
            // depends on the server's constant.
            for (auto& peer : waiting)
                peer->pump();
            return waiting.back()->closed() || waiting.front()->closed();
        }));
    // The wait ends when either the first or the last is closed. With the first still open it was
    // the surplus one that was turned away, and the count shows that it took no place.
    EXPECT_FALSE(waiting.front()->closed());
    EXPECT_EQ(CNetManager::getFileServerConnectionCount(), qmplat::CWebServer::kMaxConnectionsPerAddress);
    EXPECT_TRUE(log.contains("file transfers from that address are under way")) << logText(log);
}
