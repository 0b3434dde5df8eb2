// The local user's character files (read, written, copied aside) and a client's portrait upload on the
// host: every chunk rule and the finished picture.
#include "IdentityTestSupport.h"

#include "base/FolderLock.h"
#include "base/Sha1.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "platform/Dialog.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace
{
const char* const kTwoCharacters = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                                   "<root version=\"3.3\" release=\"1\">\n"
                                   "\t<character portrait=\"heroes/a&amp;b.png\">\n"
                                   "\t\t<name type=\"string\">Aldra</name>\n"
                                   "\t\t<level type=\"number\">3</level>\n"
                                   "\t</character>\n"
                                   "\t<character>\n"
                                   "\t\t<name type=\"string\">Bran</name>\n"
                                   "\t</character>\n"
                                   "</root>\n";

std::vector<std::string> gDialogs;
int recordDialog(const std::string& text, const std::string& caption, unsigned)
{
    gDialogs.push_back(caption + ": " + text);
    return qmplat::kIdOk;
}

std::string nodeText(const CDataBaseNode* node, const char* child)
{
    const CDataBaseNode* found = node ? node->findChild(child) : nullptr;
    if (!found || !found->getValue())
        return "-";
    if (found->getValueType() == kValueNumber)
        return std::to_string(int(static_cast<const CNumberValue*>(found->getValue())->getValue()));
    return static_cast<const CStringValue*>(found->getValue())->getValue();
}

size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// "id:name:portrait" of each local character.
std::vector<std::string> describeLocal()
{
    std::vector<std::string> out;
    for (const CLocalIdentity& local : gIdentityManager.localIdentities())
        out.push_back(local.id + ":" + nodeText(local.node, "name") + ":" + local.portrait);
    return out;
}

class LocalCharacters : public CIdentityTest
{
protected:
    void SetUp() override
    {
        CIdentityTest::SetUp();
        m_previousDialog = qmplat::setDialogHandler(recordDialog);
        gDialogs.clear();
        mkdir((m_dir.path() + "characters").c_str(), 0755);
    }
    void TearDown() override
    {
        qmplat::setDialogHandler(m_previousDialog);
        CIdentityTest::TearDown();
    }
    std::vector<std::string> charactersFolder() const
    {
        std::vector<std::string> names = listFolder(m_dir.path() + "characters/");
        std::sort(names.begin(), names.end());
        return names;
    }
    qmplat::DialogHandler m_previousDialog = nullptr;
};

class PortraitUpload : public CIdentityTest
{
protected:
    void SetUp() override
    {
        CIdentityTest::SetUp();
        start(kNetModeHost, "", {"ann", "bob"});
        gSession.setCampaign("Tale", "Tale");
        make("charsheet.hero")->addHolder("ann", EAccessFlags::MakeOwner | EAccessFlags::NoSend);
        gIdentityManager.addIdentityEntry("hero", "ann");
        gIdentityManager.setActiveIdentity("hero", "ann");
        gIdentityManager.addIdentityEntry("other", "bob");
        sentMessages().clear();
    }

    std::string portraitPath() const { return gSession.getCampaignFolder() + "portraits/hero"; }

    // Bytes 0, 1, 2, ... of the given size.
    static std::vector<uint8_t> pattern(uint32_t size)
    {
        std::vector<uint8_t> bytes(size);
        for (uint32_t i = 0; i < size; ++i)
            bytes[i] = uint8_t(i * 7);
        return bytes;
    }

    bool chunk(uint32_t index, uint32_t count, uint32_t total, const std::vector<uint8_t>& whole)
    {
        const uint64_t offset = uint64_t(index - 1) * 8000;
        const uint32_t size = uint32_t(std::min<uint64_t>(8000, total > offset ? total - offset : 1));
        std::vector<uint8_t> bytes(size);
        for (uint32_t i = 0; i < size && offset + i < whole.size(); ++i)
            bytes[i] = whole[offset + i];
        return gIdentityManager.receivePortraitChunk("ann", "hero", index, count, total, bytes.data(), size);
    }
};
} // namespace

TEST_F(LocalCharacters, ClientReadsStandaloneCharactersAndWritesThemBack)
{
    start(kNetModeClient, "cat");
    m_dir.write("characters/Testrules.xml", kTwoCharacters);
    EXPECT_EQ(gIdentityManager.loadLocalCharacters(), 2);
    EXPECT_EQ(describeLocal(), (std::vector<std::string>{":Aldra:heroes/a&b.png", ":Bran:"}));
    const CDataBaseNode* first = gIdentityManager.localIdentities()[0].node;
    EXPECT_TRUE(first->isRoot());
    EXPECT_EQ(nodeText(first, "level"), "3");
    ASSERT_NE(first->getOwner(), nullptr);
    EXPECT_EQ(first->getOwner()->getName(), "cat");
    // A client keeps no copies and no crash marker.
    EXPECT_EQ(charactersFolder(), (std::vector<std::string>{"Testrules.xml"}));

    // Written back and read again, the characters are the same; a missing portrait is written empty.
    const std::string text = gIdentityManager.buildLocalCharacterText(false);
    EXPECT_NE(text.find("\t<character portrait=\"heroes/a&#38;b.png\" key=\""), std::string::npos);
    EXPECT_NE(text.find("\t<character portrait=\"\" key=\""), std::string::npos);
    ASSERT_TRUE(gIdentityManager.saveLocalCharacters(false));
    gIdentityManager.clearLocalIdentities();
    EXPECT_TRUE(gIdentityManager.localIdentities().empty());
    EXPECT_EQ(gIdentityManager.loadLocalCharacters(), 2);
    EXPECT_EQ(describeLocal(), (std::vector<std::string>{":Aldra:heroes/a&b.png", ":Bran:"}));
    EXPECT_EQ(nodeText(gIdentityManager.localIdentities()[0].node, "level"), "3");
    EXPECT_EQ(gIdentityManager.buildLocalCharacterText(false), text);
}

TEST_F(LocalCharacters, LocalModeNamesCharactersAndLeavesCampaignCopiesOut)
{
    start(kNetModeLocal);
    make("charsheet.localid-00001");
    m_dir.write("characters/Testrules.xml", kTwoCharacters);
    EXPECT_EQ(gIdentityManager.loadLocalCharacters(), 2);
    EXPECT_EQ(describeLocal(),
              (std::vector<std::string>{"localid-00002:Aldra:heroes/a&b.png", "localid-00003:Bran:"}));
    EXPECT_EQ(nodeText(find("charsheet.localid-00003"), "name"), "Bran");
    // The daily copy and the crash marker are laid down; the ruleset's folder is held for the session.
    const std::vector<std::string> files = charactersFolder();
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0], "Testrules");
    EXPECT_EQ(files[1].rfind("Testrules.restore.xml", 0), 0u);
    EXPECT_EQ(files[2].rfind("Testrules.session.", 0), 0u);
    EXPECT_EQ(files[3], "Testrules.xml");

    // A campaign's copy is read-only and never written into the local database. A copy naming the id of
    // one of the user's own characters is read beside it, never into it.
    m_dir.write("copy.xml", "<root><character id=\"hero\"><name type=\"string\">Cora</name></character>"
                            "<character id=\"localid-00002\"><name type=\"string\">Dana</name></character>"
                            "</root>");
    CDataNodePtr copy = parseXmlText(m_dir.read("copy.xml").c_str(), "copy.xml");
    ASSERT_EQ(gIdentityManager.readCharacterXml(copy.get(), "Tale"), 2);
    EXPECT_TRUE(find("charsheet.hero")->isStatic());
    EXPECT_FALSE(find("charsheet.localid-00002")->isStatic());
    EXPECT_EQ(describeLocal(),
              (std::vector<std::string>{"localid-00002:Aldra:heroes/a&b.png",
                                        "localid-00003:Bran:", "hero:Cora:", "localid-00004:Dana:"}));
    const std::string localText = gIdentityManager.buildLocalCharacterText(false);
    EXPECT_NE(localText.find("Aldra"), std::string::npos);
    EXPECT_EQ(localText.find("Cora"), std::string::npos);
    EXPECT_EQ(localText.find("Dana"), std::string::npos);
    // Two script backups in one second have names of their own.
    ASSERT_TRUE(gIdentityManager.saveLocalCharacters(true));
    ASSERT_TRUE(gIdentityManager.saveLocalCharacters(true));
    size_t backups = 0;
    for (const std::string& name : charactersFolder())
        backups += name.rfind("Testrules.script.", 0) == 0;
    EXPECT_EQ(backups, 2u);
}

TEST_F(LocalCharacters, DamagedDatabaseIsCopiedAsideAndACrashMarkerReported)
{
    start(kNetModeLocal);
    m_dir.write("characters/Testrules.xml", "<root><character>");
    m_dir.write("characters/Testrules.restore.xml", kTwoCharacters);
    EXPECT_EQ(gIdentityManager.loadLocalCharacters(), 0);
    ASSERT_EQ(gDialogs.size(), 2u);
    EXPECT_EQ(gDialogs[0].rfind(
                  "Possible character database corruption: A backup character database was found.", 0),
              0u);
    EXPECT_EQ(gDialogs[1].rfind("Error loading data: Error while loading local character database.\n\n", 0),
              0u);
    size_t copies = 0;
    for (const std::string& name : charactersFolder())
        copies += name != "Testrules.xml" && name != "Testrules" && name.find("session") == std::string::npos;
    EXPECT_EQ(copies, 3u); // the crash copy, the damaged file's copy and the new marker
    EXPECT_TRUE(gIdentityManager.localIdentities().empty());
}

// Regression: a second program playing the ruleset alone on the data folder took the first one's crash
// marker for a crash (a warning and a backup copy at its start), and the first one to end removed the
// marker of the one still playing. Another program's session that runs is no crash, and the marker stays
// until the last session of the ruleset ends.
TEST_F(LocalCharacters, AnotherProgramsRunningSessionIsNoCrash)
{
    start(kNetModeLocal);
    m_dir.write("characters/Testrules.xml", kTwoCharacters);
    m_dir.write("characters/Testrules.restore.xml", kTwoCharacters);
    mkdir((m_dir.path() + "characters/Testrules").c_str(), 0755);
    auto other = std::make_unique<CFolderLock>();
    ASSERT_TRUE(other->open(m_dir.path() + "characters/Testrules"));
    other->share();
    EXPECT_EQ(gIdentityManager.loadLocalCharacters(), 2);
    EXPECT_TRUE(gDialogs.empty());
    auto backups = [&]
    {
        size_t count = 0;
        for (const std::string& name : charactersFolder())
            count += name.find(".backup.") != std::string::npos;
        return count;
    };
    EXPECT_EQ(backups(), 0u);
    const std::string marker = m_dir.path() + "characters/Testrules.restore.xml";
    gIdentityManager.endLocalCharacters();
    EXPECT_TRUE(fileExists(marker)) << "the other session still runs";

    // Alone: a marker found is a crash's, and the session's end removes its own.
    other.reset();
    gIdentityManager.clearLocalIdentities();
    EXPECT_EQ(gIdentityManager.loadLocalCharacters(), 2);
    ASSERT_EQ(gDialogs.size(), 1u);
    EXPECT_EQ(backups(), 1u);
    gIdentityManager.endLocalCharacters();
    EXPECT_FALSE(fileExists(marker));
}

// Regression: two programs playing the ruleset alone on one data folder each wrote the character database
// whole, and the later save lost what the other had saved. A save applies this program's changes since it
// read or saved the file over what another program saved meanwhile; saved again unchanged, it adds nothing.
TEST_F(LocalCharacters, SavesKeepWhatAnotherProgramSavedMeanwhile)
{
    start(kNetModeLocal);
    m_dir.write("characters/Testrules.xml", kTwoCharacters);
    ASSERT_EQ(gIdentityManager.loadLocalCharacters(), 2);
    const std::string file = "characters/Testrules.xml";
    auto names = [&]
    {
        std::vector<std::string> found;
        const std::string text = m_dir.read(file);
        for (size_t at = text.find("<name type=\"string\">"); at != std::string::npos;
             at = text.find("<name type=\"string\">", at + 1))
        {
            const size_t start = at + 20;
            found.push_back(text.substr(start, text.find('<', start) - start));
        }
        return found;
    };
    // Here: Aldra goes up a level and Dorn is made.
    static_cast<CNumberValue*>(find("charsheet.localid-00001.level")->getValue())->setValue(4, true);
    CDataBaseNode* dorn = make("charsheet.localid-00009");
    setString(make("charsheet.localid-00009.name", kValueString), "Dorn");
    gIdentityManager.addLocalIdentity(dorn);
    // Meanwhile the other program renamed Bran and made Cyra.
    m_dir.write(file,
                "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
                "\t<character portrait=\"heroes/a&amp;b.png\">\n\t\t<level type=\"number\">3</level>\n"
                "\t\t<name type=\"string\">Aldra</name>\n\t</character>\n"
                "\t<character portrait=\"\">\n\t\t<name type=\"string\">Brannoc</name>\n\t</character>\n"
                "\t<character portrait=\"\">\n\t\t<name type=\"string\">Cyra</name>\n\t</character>\n"
                "</root>\n");
    ASSERT_TRUE(gIdentityManager.saveLocalCharacters(false));
    EXPECT_EQ(names(), (std::vector<std::string>{"Aldra", "Brannoc", "Cyra", "Dorn"}));
    EXPECT_NE(m_dir.read(file).find("<level type=\"number\">4</level>"), std::string::npos)
        << m_dir.read(file);
    const std::string merged = m_dir.read(file);
    ASSERT_TRUE(gIdentityManager.saveLocalCharacters(false));
    EXPECT_EQ(m_dir.read(file), merged);

    // The other program deletes Cyra; this one deletes Dorn: both are gone, the rest stays.
    std::string without = merged;
    const size_t cyraName = without.find("<name type=\"string\">Cyra");
    ASSERT_NE(cyraName, std::string::npos);
    const size_t cyra = without.rfind("\t<character ", cyraName);
    ASSERT_NE(cyra, std::string::npos);
    without.erase(cyra, without.find("\t</character>\n", cyra) + 15 - cyra);
    m_dir.write(file, without);
    dorn->remove(ERemoveFlags::None, kNotifyDefault);
    ASSERT_TRUE(gIdentityManager.saveLocalCharacters(false));
    EXPECT_EQ(names(), (std::vector<std::string>{"Aldra", "Brannoc"}));

    // Regression: a file deleted since (by the other program or by hand) was taken for one that does not
    // read, and an empty copy of it was kept with a warning. It holds nothing: this program's characters
    // are written as it holds them (the other program's renaming went with the file), and nothing else.
    const std::vector<std::string> folder = charactersFolder();
    std::remove((m_dir.path() + file).c_str());
    CLogCapture log;
    ASSERT_TRUE(gIdentityManager.saveLocalCharacters(false));
    EXPECT_EQ(names(), (std::vector<std::string>{"Aldra", "Bran"}));
    EXPECT_EQ(charactersFolder(), folder);
    EXPECT_FALSE(log.contains("Warning")) << log.lines().front();
}

// Regression: a character both programs changed was kept twice, and again after every round of saves (1, 2,
// 3, 4, 6 copies): the file named no character, and each program took the other's changed copy for a
// character of its own. Characters now keep a key in the file (which older programs skip); where both
// programs changed one, the later save keeps its own copy, and the other's is set aside once in a file of
// its own that the log names.
TEST_F(LocalCharacters, ACharacterBothProgramsChangedIsKeptOnceAndTheOtherCopySetAside)
{
    start(kNetModeLocal);
    const std::string file = "characters/Testrules.xml";
    m_dir.write(file, kTwoCharacters);
    ASSERT_EQ(gIdentityManager.loadLocalCharacters(), 2);
    ASSERT_TRUE(gIdentityManager.saveLocalCharacters(false));
    ASSERT_EQ(countOf(m_dir.read(file), "\" key=\""), 2u) << m_dir.read(file);
    auto* level = static_cast<CNumberValue*>(find("charsheet.localid-00001.level")->getValue());
    auto asideFiles = [&]
    {
        std::vector<std::string> found;
        for (const std::string& name : charactersFolder())
            if (name.find(".overwritten.") != std::string::npos)
                found.push_back(name);
        return found;
    };
    for (int round = 1; round <= 4; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        // The other program saved Aldra at a level of its own; this one raises her too, and saves later.
        std::string theirs = m_dir.read(file);
        const size_t at = theirs.find("<level type=\"number\">");
        ASSERT_NE(at, std::string::npos);
        theirs.replace(at, theirs.find("</level>", at) - at,
                       "<level type=\"number\">" + std::to_string(10 + round));
        m_dir.write(file, theirs);
        level->setValue(float(20 + round), true);
        CLogCapture log;
        ASSERT_TRUE(gIdentityManager.saveLocalCharacters(false));
        const std::string saved = m_dir.read(file);
        EXPECT_EQ(countOf(saved, "<character "), 2u) << saved;
        EXPECT_EQ(countOf(saved, ">Aldra<"), 1u) << saved;
        EXPECT_NE(saved.find("<level type=\"number\">" + std::to_string(20 + round) + "</level>"),
                  std::string::npos)
            << saved;
        const std::vector<std::string> aside = asideFiles();
        ASSERT_EQ(aside.size(), size_t(round));
        const std::string kept = m_dir.read("characters/" + aside.back());
        EXPECT_EQ(countOf(kept, "<character "), 1u) << kept;
        EXPECT_NE(kept.find("<level type=\"number\">" + std::to_string(10 + round) + "</level>"),
                  std::string::npos)
            << kept;
        EXPECT_TRUE(log.contains("the other's is kept in " + m_dir.path() + "characters/" + aside.back()));
        // Saved again unchanged, nothing is added or set aside.
        ASSERT_TRUE(gIdentityManager.saveLocalCharacters(false));
        EXPECT_EQ(m_dir.read(file), saved);
        EXPECT_EQ(asideFiles().size(), size_t(round));
    }
}

// A client's ruleset name comes from its host: it must not lead the character files out of "characters/".
TEST_F(LocalCharacters, RulesetNameCannotLeaveTheCharactersFolder)
{
    start(kNetModeClient, "cat");
    m_dir.write("secret.xml", kTwoCharacters);
    for (const char* name : {"../secret", "../../etc/x", "a/../../secret"})
    {
        gSession.setRulesetName(name);
        EXPECT_EQ(gIdentityManager.loadLocalCharacters(), 0) << name;
        EXPECT_FALSE(gIdentityManager.saveLocalCharacters(false)) << name;
    }
    EXPECT_EQ(m_dir.read("secret.xml"), kTwoCharacters);
}

TEST_F(PortraitUpload, FinishesOnlyWhenEveryChunkArrived)
{
    const std::vector<uint8_t> picture = pattern(20000);
    // In order: written after the third chunk, announced to everyone.
    EXPECT_FALSE(chunk(1, 3, 20000, picture));
    EXPECT_FALSE(chunk(2, 3, 20000, picture));
    EXPECT_FALSE(fileExists(portraitPath()));
    EXPECT_TRUE(chunk(3, 3, 20000, picture));
    EXPECT_EQ(m_dir.read("campaigns/Tale/portraits/hero"), std::string(picture.begin(), picture.end()));
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"ann:CHPRR", "bob:CHPRR"}));
    EXPECT_EQ(gIdentityManager.pendingPortraitUploads(), 0u);
    unlink(portraitPath().c_str());

    // The last chunk with one missing: a picture with holes was written; now nothing is.
    EXPECT_FALSE(chunk(1, 3, 20000, picture));
    EXPECT_FALSE(chunk(3, 3, 20000, picture));
    EXPECT_FALSE(fileExists(portraitPath()));
    EXPECT_EQ(gIdentityManager.pendingPortraitUploads(), 0u);
}

// 300 first chunks set aside 2 MB each (671 MB): a user has one upload at a time, and an upload holds
// only the bytes that arrived.
TEST_F(PortraitUpload, OneUploadPerUserHoldingOnlyTheBytesReceived)
{
    const std::vector<uint8_t> bytes(8000, 7);
    for (int i = 0; i < 300; ++i)
        EXPECT_FALSE(gIdentityManager.receivePortraitChunk("ann", "hero" + std::to_string(i), 1, 255, 2040000,
                                                           bytes.data(), 8000));
    EXPECT_EQ(gIdentityManager.pendingPortraitUploads(), 1u);
    EXPECT_EQ(gIdentityManager.pendingPortraitBytes(), 8000u);
    EXPECT_FALSE(
        gIdentityManager.receivePortraitChunk("ann", "hero299", 2, 255, 2040000, bytes.data(), 8000));
    EXPECT_FALSE(gIdentityManager.receivePortraitChunk("bob", "mage", 1, 255, 2040000, bytes.data(), 8000));
    EXPECT_EQ(gIdentityManager.pendingPortraitUploads(), 2u);
    EXPECT_EQ(gIdentityManager.pendingPortraitBytes(), 24000u);
    // The earlier upload of the same user is gone: its later chunks are dropped.
    EXPECT_FALSE(gIdentityManager.receivePortraitChunk("ann", "hero0", 2, 255, 2040000, bytes.data(), 8000));
    EXPECT_EQ(gIdentityManager.pendingPortraitBytes(), 24000u);
}

// 150 users each holding 254 of 255 chunks held 300 MB of the host: the unfinished uploads of all users
// together stay under a budget, the one that waited longest for its next chunk given up first.
TEST_F(PortraitUpload, UnfinishedUploadsOfAllUsersStayUnderTheSessionBudget)
{
    const std::vector<uint8_t> bytes(8000, 7);
    constexpr int kUsers = 20;
    for (int user = 0; user < kUsers; ++user)
        for (uint32_t index = 1; index <= 254; ++index)
            ASSERT_FALSE(gIdentityManager.receivePortraitChunk("user" + std::to_string(user), "hero", index,
                                                               255, 2040000, bytes.data(), 8000));
    EXPECT_LE(gIdentityManager.pendingPortraitBytes(), CIdentityManager::kMaxPendingPortraitBytes);
    EXPECT_LT(gIdentityManager.pendingPortraitUploads(), size_t(kUsers));
    // The first user's upload went; the last one's finishes.
    EXPECT_FALSE(
        gIdentityManager.receivePortraitChunk("user0", "hero", 255, 255, 2040000, bytes.data(), 8000));
    EXPECT_TRUE(gIdentityManager.receivePortraitChunk("user" + std::to_string(kUsers - 1), "hero", 255, 255,
                                                      2040000, bytes.data(), 8000));
}

TEST_F(PortraitUpload, ChunksOutsideTheRulesAreDropped)
{
    const std::vector<uint8_t> picture = pattern(20000);
    struct SCase
    {
        const char* what;
        uint32_t index, count, total, size;
    };
    const SCase cases[] = {
        {"empty upload", 1, 1, 0, 1},
        {"too large", 1, 255, 2040001, 8000},
        {"index zero", 0, 3, 20000, 8000},
        {"index past the count", 4, 3, 20000, 8000},
        {"count too small for the size", 1, 2, 20000, 8000},
        {"chunk size zero", 1, 3, 20000, 0},
        {"chunk size too large", 1, 3, 20000, 8001},
        {"chunk past the end", 3, 3, 17000, 8000},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(std::max<uint32_t>(c.size, 1), 1);
        EXPECT_FALSE(gIdentityManager.receivePortraitChunk("ann", "hero", c.index, c.count, c.total,
                                                           bytes.data(), c.size));
    }
    EXPECT_EQ(gIdentityManager.pendingPortraitUploads(), 0u);
    // A chunk without an upload begun, and a chunk that comes twice.
    EXPECT_FALSE(chunk(2, 3, 20000, picture));
    EXPECT_EQ(gIdentityManager.pendingPortraitUploads(), 0u);
    EXPECT_FALSE(chunk(1, 3, 20000, picture));
    EXPECT_FALSE(chunk(2, 3, 20000, picture));
    EXPECT_FALSE(chunk(2, 3, 20000, pattern(1)));
    EXPECT_TRUE(chunk(3, 3, 20000, picture));
    EXPECT_EQ(m_dir.read("campaigns/Tale/portraits/hero"), std::string(picture.begin(), picture.end()));
    // The largest portrait allowed arrives whole.
    const std::vector<uint8_t> largest = pattern(2040000);
    for (uint32_t index = 1; index <= 255; ++index)
        EXPECT_EQ(chunk(index, 255, 2040000, largest), index == 255);
}

TEST_F(PortraitUpload, OnlyTheOwnersUploadsCountAndLeavingDropsThem)
{
    auto message = [](uint8_t index, uint8_t count, const std::string& id)
    {
        return makeFrame("CHPDQ",
                         [&](CNetMessage& m)
                         {
                             m.writeByte(index);
                             m.writeByte(count);
                             m.writeInt(10);
                             m.writeInt(10);
                             m.writeString(id);
                             m.writeBytes("0123456789", 10);
                         });
    };
    // Another user's identity, an unknown one, and a chunk shorter than it says are dropped.
    for (const char* id : {"other", "nobody"})
    {
        CNetMessage upload = message(1, 1, id);
        CNetManager::dispatchMessage(upload, "ann");
    }
    CNetMessage shortChunk = makeFrame("CHPDQ",
                                       [](CNetMessage& m)
                                       {
                                           m.writeByte(1);
                                           m.writeByte(1);
                                           m.writeInt(10);
                                           m.writeInt(10);
                                           m.writeString("hero");
                                           m.writeBytes("01234", 5);
                                       });
    CNetManager::dispatchMessage(shortChunk, "ann");
    EXPECT_FALSE(fileExists(gSession.getCampaignFolder() + "portraits/other"));
    EXPECT_FALSE(fileExists(portraitPath()));
    // The empty id is the sender's active identity.
    CNetMessage own = message(1, 1, "");
    CNetManager::dispatchMessage(own, "ann");
    EXPECT_EQ(m_dir.read("campaigns/Tale/portraits/hero"), "0123456789");
    // A half-finished upload goes with its sender.
    CNetMessage half = message(1, 2, "hero");
    CNetManager::dispatchMessage(half, "ann");
    EXPECT_EQ(gIdentityManager.pendingPortraitUploads(), 1u);
    gIdentityManager.removeUserIdentities("ann");
    EXPECT_EQ(gIdentityManager.pendingPortraitUploads(), 0u);
}
