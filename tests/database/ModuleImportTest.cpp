// Loading a module's data files into its database root, and the campaign's override of module data with
// its integrity check.
#include "DataBaseTestSupport.h"

#include "base/Globals.h"
#include "base/Sha1.h"
#include "database/ModuleImport.h"
#include "io/DataFile.h"
#include "network/SessionManager.h"
#include "support/SeamRecorders.h"
#include "support/TestSupport.h"

#include <filesystem>

namespace
{
// Loads a module called "mod" from XML texts held in memory and checks the node tree that results.
// Each test fills m_files, sometimes writes a campaign change file into the temporary moduledb
// folder, and calls loadModuleDatabase. It then looks at node values, flags, log lines and the
// files left on disk. The fixture points global state (data directory, campaign name, session
// mode) at its own folder, so set-up and tear-down have to mirror each other. Tests that run
// several cases clear the database between them, since nodes and files would otherwise carry over.
class ModuleImportTest : public CDataBaseTest
{
protected:
    void SetUp() override
    {
        CDataBaseTest::SetUp();
        // Saved before the next line replaces it, because TearDown has to put the old directory
        // back for tests that run later in the same process.
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
        CSessionManager::setCampaignName("Camp");
        m_folder = m_dir.path() + "campaigns/Camp/";
        std::filesystem::create_directories(m_folder + "moduledb");
        m_modules = std::make_unique<CModuleFileSource>();
        // Stands in for the real module files. A name missing from m_files, or a module other than
        // "mod", gives null, which is how a test says that a file does not exist.
        m_modules->open = [this](const std::string& module, const std::string& name) -> CDataFilePtr
        {
            // Logged before the lookup, so m_opened also holds requests for files that turn out to
            // be absent.
            m_opened.push_back(module + ":" + name);
            auto it = m_files.find(name);
            if (module != "mod" || it == m_files.end())
                return nullptr;
            auto file = std::make_unique<CDataFile>();
            file->setContents(it->second);
            return file;
        };
        // Gives twenty different bytes, 0, 13, 26 up to 19 * 13 = 247, which all fit a uint8_t. A
        // swapped or dropped byte would therefore show in the hex text.
        for (int i = 0; i < 20; ++i)
            m_digest[i] = uint8_t(i * 13);
        setMode(kNetModeHost);
    }
    void TearDown() override
    {
        // The source goes first, because its open function captures this fixture; the base class
        // is torn down last, the reverse of SetUp.
        m_modules.reset();
        CSessionManager::setCampaignName("");
        gDataDir = m_oldDataDir;
        CDataBaseTest::TearDown();
    }
    static std::string doc(const std::string& body, const std::string& rootAttributes = "")
    {
        // rootAttributes is pasted straight after the version attribute, so a caller must begin it
        // with a space, as in " release=\"2.1\"".
        return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\"" + rootAttributes +
               ">" + body + "</root>\n";
    }
    std::string hex() const
    {
        std::string text;
        // Room for two hex digits and the terminating zero. The %02x format keeps the leading
        // zero, so 13 becomes "0d" and the whole digest comes to 40 characters.
        char pair[3];
        for (uint8_t byte : m_digest)
        {
            std::snprintf(pair, sizeof pair, "%02x", byte);
            text += pair;
        }
        return text;
    }
    static CDataBaseNode* node(const std::string& path)
    {
        // Gives null when the path leads to no node; the override test relies on this to see that
        // an entry is gone.
        return moduleRoot("mod")->findNodeByPath(path, false);
    }
    static std::string text(const std::string& path)
    {
        // Neither the lookup nor the cast is checked, so the path must lead to an existing node
        // that holds a string value.
        return static_cast<CStringValue*>(node(path)->getValue())->getValue();
    }
    std::vector<std::string> overrideCopies() const
    {
        std::vector<std::string> names;
        // Matches the prefix only at the start of the name. The underscore keeps out mod.xml
        // itself and the "mod.backup." files that another test looks for.
        for (const auto& entry : std::filesystem::directory_iterator(m_folder + "moduledb"))
            if (entry.path().filename().string().rfind("mod_", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    }

    CTempDir m_dir;
    std::string m_folder;
    std::string m_oldDataDir;
    std::map<std::string, std::string> m_files;
    std::vector<std::string> m_opened;
    std::unique_ptr<CModuleFileSource> m_modules;
    uint8_t m_digest[20];
};

TEST_F(ModuleImportTest, ReadsClientCommonAndDbInOrderAndMarksEachNode)
{
    // The node "both" stands in all three files with a different text each time, which shows whose
    // value wins. The node "onlyclient" gets child x here and child y from db.xml, which shows how
    // the marks of two files add up.
    m_files["client.xml"] =
        doc("<both type=\"string\">client</both><onlyclient><x type=\"number\">1</x></onlyclient>");
    m_files["common.xml"] = doc("<both type=\"string\">common</both>");
    m_files["db.xml"] =
        doc("<both type=\"string\">db</both><onlyclient><y type=\"number\">2</y></onlyclient>",
            " release=\"2.1\"");
    CDataBaseImportInfo import;
    // 7 is 1 for db.xml, 2 for client.xml and 4 for common.xml.
    EXPECT_EQ(import.loadModuleDatabase("mod", m_digest, true), 7u);
    EXPECT_EQ(m_opened, (std::vector<std::string>{"mod:client.xml", "mod:common.xml", "mod:db.xml"}));
    // db.xml is read last, so its value replaces the two before it.
    EXPECT_EQ(text("both"), "db");
    // The mark stays with the file that first brought the node, even though db.xml supplied the
    // final value. In contrast, onlyclient below carries both marks after db.xml gave it a new
    // child.
    EXPECT_EQ(node("both")->getModuleFlags(), kModuleFromClient);
    EXPECT_EQ(node("onlyclient")->getModuleFlags(), kModuleFromClient | kModuleFromDb);
    EXPECT_EQ(node("onlyclient.y")->getModuleFlags(), kModuleFromDb);
    // Module nodes land in a category named after the module.
    EXPECT_EQ(node("onlyclient")->getCategory(), "mod");
    // Release "2.1" is stored as one number, 2 * 1000 + 1 = 2001.
    EXPECT_EQ(gModuleVersions["mod"].rulesetRelease, 2001);
    // Loading the module's own files does not count as changing the node; only the campaign's
    // override does, as OverrideIntegrityCases shows.
    EXPECT_TRUE(node("onlyclient")->isIntact());
}

TEST_F(ModuleImportTest, ResultBitsNameTheFilesThatParsed)
{
    struct SCase
    {
        std::map<std::string, std::string> files;
        // Expected return value. A file that is present but cannot be parsed adds no bit, so the
        // unclosed root gives 0 just as having no files does.
        uint32_t bits;
    } cases[] = {
        {{{"db.xml", doc("")}}, 1u},
        {{{"db.xml", doc("")}, {"client.xml", doc("")}}, 3u},
        {{{"db.xml", "<root><unclosed>"}}, 0u},
        {{}, 0u},
    };
    for (const SCase& c : cases)
    {
        // Without this the nodes and root flags of the previous case would still be there.
        clearDatabase();
        m_files = c.files;
        CDataBaseImportInfo import;
        EXPECT_EQ(import.loadModuleDatabase("mod", m_digest, true), c.bits);
        // The root carries all three source flags whatever was parsed, even when the result is 0,
        // so its flags cannot tell which files were loaded.
        EXPECT_EQ(moduleRoot("mod")->getModuleFlags(), 7u);
    }
}

TEST_F(ModuleImportTest, OverrideIntegrityCases)
{
    struct SCase
    {
        const char* what;
        // The three inputs are tried in order: without withIntegrity no attribute is written, then
        // matching picks the current digest, then former picks an older one. The flag warned
        // stands for both the log line and the copy on disk.
        bool withIntegrity;
        bool matching;
        bool warned;
        // Older versions stamped the change file with the whole archive's digest, or with db.xml's alone:
        // compared with those, still the same module.
        const uint8_t* former = nullptr;
    };
    // The two former digests are filled with different bytes, so they differ from each other and
    // from m_digest.
    uint8_t archiveDigest[20];
    std::fill(std::begin(archiveDigest), std::end(archiveDigest), uint8_t(0xa5));
    uint8_t dbDigest[20];
    std::fill(std::begin(dbDigest), std::end(dbDigest), uint8_t(0x5a));
    const SCase cases[] = {
        {"matching", true, true, false},
        {"mismatching", true, false, true},
        {"missing", false, false, false},
        {"stamped with the archive's digest", true, false, false, archiveDigest},
        {"stamped with db.xml's digest", true, false, false, dbDigest},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        clearDatabase();
        // clearDatabase does not touch the disk. The copy made by the mismatching case would
        // otherwise be counted in the cases after it, which expect none.
        for (const std::string& copy : overrideCopies())
            std::filesystem::remove(m_folder + "moduledb/" + copy);
        m_files = {
            {"db.xml", doc("<list><kept type=\"string\">a</kept><gone type=\"string\">b</gone></list>")}};
        std::string integrity;
        if (c.withIntegrity)
            integrity = " integrity=\"" +
                        (c.matching ? hex()
                         : c.former ? digestToHex(c.former)
                                    : std::string(40, '0')) +
                        "\"";
        // Changes one entry and deletes the other, so both kinds of override are checked in each
        // case.
        std::string override =
            doc("<list><kept type=\"string\">changed</kept><gone type=\"deleted\" /></list>", integrity);
        writeFileBytes(m_folder + "moduledb/mod.xml", override);

        CLogCapture log;
        CDataBaseImportInfo import;
        // The result stays 1, the bit of db.xml: reading the override adds no bit of its own. The
        // list holds the older digests that are still accepted as the same module.
        EXPECT_EQ(import.loadModuleDatabase("mod", m_digest, true, {dbDigest, archiveDigest}), 1u);
        // The changes are applied in every case, the mismatching one included; a mismatch adds a
        // warning and a copy but does not discard the campaign's work.
        EXPECT_EQ(text("list.kept"), "changed");
        EXPECT_FALSE(node("list.kept")->isIntact());
        EXPECT_EQ(node("list.gone"), nullptr);
        EXPECT_EQ(log.contains("Module override data exists and base module data has changed for (mod)"),
                  c.warned);
        std::vector<std::string> copies = overrideCopies();
        // An ASSERT rather than an EXPECT, because copies[0] is read below and must exist.
        ASSERT_EQ(copies.size(), c.warned ? 1u : 0u);
        if (c.warned)
        {
            // The copy has to equal the change file byte for byte, so nothing is lost by being
            // parsed and written again.
            EXPECT_EQ(readFileBytes(m_folder + "moduledb/" + copies[0]), override);
        }
    }
}

// Regression: a change file the reader could not read whole (a second root, a DOCTYPE with a subset, or one
// cut short) was skipped, and the next save removed it (the module's data stood unchanged) or wrote over
// it: the campaign's changes to the module were in no file. It is now kept aside once, with an error.
TEST_F(ModuleImportTest, AnUnreadableOverrideIsKeptAsideBeforeASaveCanReplaceIt)
{
    const std::string changes = doc("<v type=\"string\">changed</v>");
    // Three ways to be unreadable: a second root after a complete one, a DOCTYPE with an internal
    // subset, and a file cut short. The last drops four characters of the closing "</root>" and
    // its line break, leaving "</ro", so the v element itself is still whole.
    const std::string cases[] = {
        changes + "<root version=\"3.3\" />",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE root [ <!ENTITY x \"y\"> ]>\n" +
            changes.substr(changes.find("<root")),
        changes.substr(0, changes.size() - 4),
    };
    for (const std::string& file : cases)
    {
        SCOPED_TRACE(file);
        clearDatabase();
        // Starts with an empty folder, since a backup left by the previous case would make the
        // count below 2.
        std::filesystem::remove_all(m_folder + "moduledb");
        std::filesystem::create_directories(m_folder + "moduledb");
        m_files = {{"db.xml", doc("<v type=\"string\">base</v>")}};
        writeFileBytes(m_folder + "moduledb/mod.xml", file);
        CLogCapture log;
        CDataBaseImportInfo import;
        import.loadModuleDatabase("mod", m_digest, true);
        // Nothing of the damaged file is applied, not even the v element that could be read before
        // the error.
        EXPECT_EQ(text("v"), "base");
        // Full paths are collected here, not bare names, because the log message is expected to
        // quote the path of the backup.
        std::vector<std::string> kept;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder + "moduledb"))
            if (entry.path().filename().string().rfind("mod.backup.", 0) == 0)
                kept.push_back(entry.path().string());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readFileBytes(kept[0]), file);
        EXPECT_TRUE(log.contains("The file " + m_folder +
                                 "moduledb/mod.xml could not be read; what it held is "
                                 "kept in " +
                                 kept[0]));
    }
}

TEST_F(ModuleImportTest, OverrideIsReadOnlyByTheHostOfAKnownModule)
{
    m_files = {{"db.xml", doc("<v type=\"string\">base</v>")}};
    // It has no integrity attribute, which on a host is accepted without a warning. Only the
    // session mode or the absent digest can therefore keep it from being applied.
    writeFileBytes(m_folder + "moduledb/mod.xml", doc("<v type=\"string\">changed</v>"));
    setMode(kNetModeClient);
    CDataBaseImportInfo client;
    client.loadModuleDatabase("mod", m_digest, true);
    EXPECT_EQ(text("v"), "base");

    // The first load left "base" in the tree; without clearing, the second check could pass on
    // that old value.
    clearDatabase();
    setMode(kNetModeHost);
    CDataBaseImportInfo unknown;
    // A null digest is what makes the module unknown here; the mode is host again, so this is the
    // only condition that fails.
    unknown.loadModuleDatabase("mod", nullptr, true);
    EXPECT_EQ(text("v"), "base");
}

TEST_F(ModuleImportTest, ObserversHearOfTheLoadedNodesUnlessSkipped)
{
    m_files = {{"db.xml", doc("<a><b type=\"number\">1</b></a>")}};
    for (bool skip : {true, false})
    {
        clearDatabase();
        CRecordingObserver observer;
        // Attached after the clearing and before the load, so that it is on the root the load
        // fills.
        moduleRoot("mod")->addObserver(&observer);
        CDataBaseImportInfo import;
        import.loadModuleDatabase("mod", m_digest, skip);
        EXPECT_EQ(observer.count("childAdded a"), skip ? 0u : 1u);
        // The observer lives only for this pass of the loop, so it must leave the root before it
        // is destroyed.
        moduleRoot("mod")->removeObserver(&observer);
    }
}
} // namespace
