// Module records and discovery, activation into module roots with the campaign's changes kept in
// "moduledb/", and "modulestate.xml" with the host's permissions.
#include "ModuleTestSupport.h"

#include "base/Sha1.h"
#include "database/ModuleRoots.h"
#include "io/DataFile.h"

namespace
{
// Exercises the module manager against real files: a test writes module folders or archives, runs
// discovery to turn them into records, then activates modules and reads the result back through
// database paths such as "spell.name@Book", script calls or the saved XML. Files must be in place
// before discovery, and discovery must run before a module can be looked up or activated. Session
// role and campaign name are global, so a test sets them before the step that depends on them. One
// fixture adds a discovered module and running scripts, another a campaign folder with a writable
// state file.
class ModuleManagerTest : public CModuleTest
{
};

// Hashes the bytes without going through the module records, so the expected digests are worked
// out independently of the values under test. The buffer holds the 20 bytes of a SHA-1 result, and
// digestToHex gets no length, only the pointer.
std::string sha1Hex(const std::string& bytes)
{
    uint8_t digest[20];
    computeSha1(bytes.data(), bytes.size(), digest);
    return digestToHex(digest);
}

// The names keep the order of the manager's container and are not sorted here. The expected lists
// therefore rely on byte order, in which capitals precede small letters: "Same" comes before
// "packed".
std::vector<std::string> moduleNames()
{
    std::vector<std::string> names;
    for (const auto& [name, record] : CModuleManager::modules())
        names.push_back(name);
    return names;
}

TEST_F(ModuleManagerTest, DiscoveryReadsFoldersAndArchivesAndSkipsDamagedOnes)
{
    // Makes the "Older" ruleset acceptable before discovery runs. "Elsewhere" is not added, so the
    // module that names it below gets no record.
    gAcceptedRulesets.insert("Older");
    writeFolderModule("plain", {{"definition.xml", moduleDefinition("Plain", "Test",
                                                                    "<displayname>Plain Book</displayname>"
                                                                    "<category>Rules</category>"
                                                                    "<author name=\"Us\"/>")},
                                {"db.xml", moduleDb("")},
                                {"common.xml", moduleDb("")}});
    // A folder and an archive share the base name "same". The two definitions carry different
    // module names, so the record that turns up tells which one was read: the folder wins and the
    // archive adds nothing.
    writeFolderModule("same", {{"definition.xml", moduleDefinition("Same")}});
    writeArchiveModule("same.mod", {{"definition.xml", moduleDefinition("SameFromArchive")}});
    // The definition gives an empty name and an empty display name. The record is then called
    // after the archive without its extension, "packed", and the display name falls back to the
    // same text. The ruleset "Any" is accepted without being inserted above.
    writeArchiveModule("packed.mod", {{"definition.xml", moduleDefinition("", "Any", "<displayname/>")},
                                      {"client.xml", moduleDb("")},
                                      {"tokens/a.png", "png"}});
    writeFolderModule("older",
                      {{"definition.xml", moduleDefinition("Older", "Older")}, {"tokens/deep/b.png", "png"}});
    // From here on, each module must be left out for a reason of its own: a ruleset not accepted,
    // no ruleset, XML that breaks off, no definition, a file that is no zip archive, an extension
    // in capitals, and a file name that is nothing but the extension. None of them may stop the
    // others from being found.
    writeFolderModule("other", {{"definition.xml", moduleDefinition("Other", "Elsewhere")}});
    writeFolderModule("norules", {{"definition.xml", "<root><name>NoRules</name></root>"}});
    writeFolderModule("broken", {{"definition.xml", "<root><name>Broken"}});
    writeFolderModule("nodef", {{"db.xml", moduleDb("")}});
    m_dir.write("modules/junk.mod", "this is not a zip archive");
    writeArchiveModule("UPPER.MOD", {{"definition.xml", moduleDefinition("Upper")}});
    writeArchiveModule(".mod", {{"definition.xml", moduleDefinition("Dot")}});

    CModuleManager::discoverModules();
    EXPECT_EQ(moduleNames(), (std::vector<std::string>{"Older", "Plain", "Same", "packed"}));

    const CModule* plain = CModuleManager::findModule("Plain");
    EXPECT_EQ(plain->m_displayName, "Plain Book");
    EXPECT_EQ(plain->m_category, "Rules");
    EXPECT_EQ(plain->m_author, "Us");
    EXPECT_EQ(plain->m_dataFiles, EModuleDataFile::Db | EModuleDataFile::Common);
    EXPECT_EQ(plain->m_permission, EModulePermission::Allow);
    EXPECT_TRUE(plain->m_installed);
    EXPECT_FALSE(plain->m_hasTokens);

    const CModule* same = CModuleManager::findModule("Same");
    EXPECT_EQ(same->m_source, EModuleSource::Folder);
    EXPECT_EQ(CModuleManager::findModule("SameFromArchive"), nullptr);

    const CModule* packed = CModuleManager::findModule("packed");
    EXPECT_EQ(packed->m_source, EModuleSource::Archive);
    EXPECT_EQ(packed->m_archivePath, gDataDir + "modules/packed.mod");
    EXPECT_EQ(packed->m_displayName, "packed");
    EXPECT_TRUE(packed->m_hasTokens);
    EXPECT_EQ(packed->m_permission, EModulePermission::Allow);

    // Nothing for players (no data files, or only "db.xml"): the host disallows it.
    EXPECT_EQ(same->m_permission, EModulePermission::Disallow);
    // The token lies one folder deeper, in "tokens/deep/", and still counts. Tokens alone do not
    // make a module allowed, though: without a data file for players the permission stays
    // Disallow.
    const CModule* older = CModuleManager::findModule("Older");
    EXPECT_TRUE(older->m_hasTokens);
    EXPECT_EQ(older->m_permission, EModulePermission::Disallow);
}

TEST_F(ModuleManagerTest, ClientDiscoveryDisallowsEveryModule)
{
    // The role has to be set before discovery, since that is when a new record gets its
    // permission. On a host the "client.xml" written below would lead to Allow.
    setRole(kNetModeClient);
    writeFolderModule("m", {{"definition.xml", moduleDefinition("M")}, {"client.xml", moduleDb("")}});
    CModuleManager::discoverModules();
    EXPECT_EQ(CModuleManager::findModule("M")->m_permission, EModulePermission::Disallow);
}

TEST_F(ModuleManagerTest, CombinedDigestFollowsTheDataFilesOrTheWholeArchive)
{
    // Runs discovery again on each call, so the digest belongs to the files as they were just
    // written. The record is also looked up anew each time.
    auto combined = [](const char* name)
    {
        CModuleManager::discoverModules();
        return digestToHex(CModuleManager::findModule(name)->getDigests()[kDigestCombined].data());
    };
    writeFolderModule("f", {{"definition.xml", moduleDefinition("F")}, {"db.xml", moduleDb("<a/>")}});
    const std::string first = combined("F");
    // A thumbnail and a token picture are not among the files that are hashed, so the digest must
    // not move. Adding "common.xml" further down does change it, even though that file holds no
    // data.
    writeFolderModule("f", {{"thumbnail.png", "not really"}, {"tokens/t.png", "t"}});
    EXPECT_EQ(combined("F"), first);
    writeFolderModule("f", {{"common.xml", moduleDb("")}});
    EXPECT_NE(combined("F"), first);

    // A folder module's digest is the SHA-1 of its three file digests as hexadecimal text.
    const CModule* folder = CModuleManager::findModule("F");
    // The order db, client, common is part of the rule, because the three texts are joined before
    // hashing. A slot counts even when its file does not exist: "client.xml" was never written
    // here, yet its digest text is included.
    std::string text;
    for (int slot : {kDigestDb, kDigestClient, kDigestCommon})
        text += digestToHex(folder->getDigests()[slot].data());
    EXPECT_EQ(digestToHex(folder->getDigests()[kDigestCombined].data()), sha1Hex(text));

    writeArchiveModule("a.mod", {{"definition.xml", moduleDefinition("A")}});
    const std::string archive = combined("A");
    EXPECT_EQ(archive, sha1Hex(m_dir.read("modules/a.mod")));
    // An archive is hashed as a whole, so even a readme that the module never uses gives a new
    // digest. In a folder module such a file would make no difference.
    writeArchiveModule("a.mod", {{"definition.xml", moduleDefinition("A")}, {"readme.txt", "x"}});
    EXPECT_NE(combined("A"), archive);
}

TEST_F(ModuleManagerTest, RediscoveryKeepsLoadedStateAndPermission)
{
    writeFolderModule("m", {{"definition.xml", moduleDefinition("M")}, {"client.xml", moduleDb("<a/>")}});
    CModuleManager::discoverModules();
    CModuleManager::activateModule("M", true);
    // Disallow differs from what discovery gives a new host record with "client.xml", which is
    // Allow. If the permission still reads Disallow after the next discovery, it was kept and not
    // worked out again.
    CModuleManager::findModule("M")->setPermission(EModulePermission::Disallow);
    CModuleManager::discoverModules();
    EXPECT_TRUE(CModuleManager::findModule("M")->m_loaded);
    EXPECT_EQ(CModuleManager::findModule("M")->m_permission, EModulePermission::Disallow);
    // A module that vanished from the disk keeps its record.
    std::filesystem::remove_all(m_dir.file("modules/m"));
    CModuleManager::discoverModules();
    EXPECT_NE(CModuleManager::findModule("M"), nullptr);
}

TEST_F(ModuleManagerTest, ModuleFilesStayInsideTheModule)
{
    writeFolderModule("m", {{"definition.xml", moduleDefinition("M")}, {"db.xml", moduleDb("")}});
    // The file really exists at the place "../../secret.txt" leads to from "modules/m". A null
    // result therefore comes from the refusal and not from a missing file.
    m_dir.write("secret.txt", "secret");
    CModuleManager::discoverModules();
    CLogCapture log;
    EXPECT_NE(CModuleManager::openModuleFile("M", "db.xml"), nullptr);
    EXPECT_EQ(CModuleManager::openModuleFile("M", "../../secret.txt"), nullptr);
    EXPECT_EQ(CModuleManager::openModuleFile("M", "/etc/passwd"), nullptr);
    EXPECT_EQ(CModuleManager::openModuleFile("Nobody", "db.xml"), nullptr);
    EXPECT_TRUE(log.contains("Refused unsafe path (../../secret.txt)"));
}

// Leaves "Book" discovered but not activated, so each test decides when its data is loaded. The
// campaign name is set before the campaign folder is asked for and created, as the change files go
// below that folder.
class ModuleActivationTest : public CModuleTest
{
protected:
    void SetUp() override
    {
        CModuleTest::SetUp();
        CSessionManager::setCampaignName("Camp");
        std::filesystem::create_directories(gSession.getCampaignFolder());
        writeFolderModule("book", {{"definition.xml", moduleDefinition("Book")},
                                   {"db.xml", moduleDb("<spell><name type=\"string\">Light</name></spell>"
                                                       "<item><name type=\"string\">Rope</name></item>")}});
        CModuleManager::discoverModules();
        startScripts();
    }
    std::string changeFile() const { return gSession.getCampaignFolder() + "moduledb/Book.xml"; }
};

TEST_F(ModuleActivationTest, ChangesToModuleDataAreKeptInTheCampaign)
{
    EXPECT_EQ(run("Module.activate('Book')"), "");
    EXPECT_TRUE(CModuleManager::findModule("Book")->m_loaded);
    EXPECT_EQ(stringAt("spell.name@Book"), "Light");
    // Taking the events also empties the list, so each later check sees just what happened since
    // the previous one. The order is part of the expectation: the update is reported before the
    // load.
    EXPECT_EQ(takeEvents(), "onModuleUpdated Book; onModuleLoad Book");

    // Intact data leaves no change file, and removes an old one.
    m_dir.write("campaigns/Camp/moduledb/Book.xml", "stale");
    EXPECT_TRUE(CModuleManager::saveModuleDatabases());
    EXPECT_FALSE(std::filesystem::exists(changeFile()));

    setStringAt("spell.name@Book", "Darkness");
    EXPECT_EQ(takeEvents(), "onModuleUpdated Book");
    EXPECT_EQ(eval("Module.getModuleInfo('Book').intact"), "false");
    // Regression: a module save that failed counted as saved. A folder in the change file's place makes
    // the write fail: the result says so and nothing is replaced.
    std::filesystem::create_directories(changeFile());
    {
        CLogCapture failure;
        EXPECT_FALSE(CModuleManager::saveModuleDatabases());
        EXPECT_TRUE(failure.contains("Unable to save file (" + changeFile() + ")"));
    }
    // The folder is still empty, as remove would throw on one with content. Once it is gone the
    // same save succeeds, because the failed attempt left the change pending.
    std::filesystem::remove(changeFile());
    EXPECT_TRUE(CModuleManager::saveModuleDatabases());
    const std::string saved = m_dir.read("campaigns/Camp/moduledb/Book.xml");
    const CModule* record = CModuleManager::findModule("Book");
    // Stamped with the digest of all the module's data files.
    EXPECT_NE(saved.find("integrity=\"" + digestToHex(record->dataDigest().data()) + "\""),
              std::string::npos);
    EXPECT_NE(saved.find("Darkness"), std::string::npos);
    // The change file holds the record that was altered and not the whole module. "Rope" belongs
    // to an untouched record, so it must come from the module's own "db.xml" when the data is
    // loaded again.
    EXPECT_EQ(saved.find("Rope"), std::string::npos);

    // Deactivating saves the change, fires onModuleUnload before the data goes and onModuleUpdated after.
    ASSERT_EQ(run("Module.onModuleUnload = function(n) log[#log + 1] = 'unload ' .. "
                  "tostring(DB.findNode('spell.name@' .. n)) end"),
              "");
    // The file from the save above is deleted, so finding it after the deactivation proves that
    // deactivating wrote it.
    std::filesystem::remove(changeFile());
    EXPECT_EQ(run("Module.deactivate('Book')"), "");
    // The rest of the line is whatever tostring makes of the node, so just the first seven
    // characters, "unload ", are compared.
    EXPECT_EQ(takeEvents().substr(0, 7), "unload ");
    EXPECT_EQ(CModuleRoots::getModuleRootNode("Book", false, false), nullptr);
    EXPECT_FALSE(CModuleManager::findModule("Book")->m_loaded);
    EXPECT_TRUE(std::filesystem::exists(changeFile()));

    // The change file carries the combined digest that its reader checks, so it reads back quietly.
    CLogCapture reload;
    EXPECT_EQ(run("Module.activate('Book')"), "");
    EXPECT_EQ(stringAt("spell.name@Book"), "Darkness");
    EXPECT_EQ(stringAt("item.name@Book"), "Rope");
    EXPECT_FALSE(reload.contains("base module data has changed")) << testing::PrintToString(reload.lines());
    // Reverting drops the campaign's change while the module stays active: the name goes back from
    // "Darkness" to the "Light" of the module's own file.
    EXPECT_EQ(run("Module.revert('Book')"), "");
    EXPECT_EQ(stringAt("spell.name@Book"), "Light");
}

// Asking for a state the module already has fires onModuleUpdated alone, without a load or unload
// event. A name without a record fires nothing and raises no script error.
TEST_F(ModuleActivationTest, RepeatedAndUnknownActivationsOnlyReport)
{
    EXPECT_EQ(run("Module.deactivate('Book')"), "");
    EXPECT_EQ(takeEvents(), "onModuleUpdated Book");
    EXPECT_EQ(run("Module.activate('Nothing') Module.deactivate('Nothing')"), "");
    EXPECT_EQ(takeEvents(), "");
    // With two arguments the second one names the module and the first is passed over. The events
    // show that "Book" was loaded by this call.
    EXPECT_EQ(run("Module.activate('ignored', 'Book')"), "");
    EXPECT_EQ(takeEvents(), "onModuleUpdated Book; onModuleLoad Book");
    EXPECT_EQ(run("Module.activate('Book')"), "");
    EXPECT_EQ(takeEvents(), "onModuleUpdated Book");
}

TEST_F(ModuleActivationTest, ReplacingModuleStandsInForTheReplacedOne)
{
    writeFolderModule("second",
                      {{"definition.xml", moduleDefinition("Second", "Test", "<replaces>Old</replaces>")},
                       {"db.xml", moduleDb("<x><y type=\"string\">new</y></x>")}});
    CModuleManager::discoverModules();
    // Discovery alone does not make the replaced name count as loaded; the replacing module has to
    // be activated first. After that, "x.y@Old" reaches the data of "Second".
    EXPECT_FALSE(CModuleManager::isModuleLoaded("Old"));
    CModuleManager::activateModule("Second", true);
    EXPECT_TRUE(CModuleManager::isModuleLoaded("Old"));
    EXPECT_EQ(stringAt("x.y@Old"), "new");
    EXPECT_EQ(eval("Module.getModuleInfo('Second').replaces[1]"), "Old");
}

// A module counts as loaded only once its activation has finished: a root that merely exists (made by a
// link into the module, or left while the load runs) does not load it for the database's version question.
TEST_F(ModuleActivationTest, OnlyAnActivatedModuleIsLoaded)
{
    // Both roots are created by hand before anything is activated. "Book" has a module record and
    // "Stray" has none, so the two cover a root that may still be loaded and one that belongs to
    // no module.
    ASSERT_NE(CModuleRoots::getModuleRootNode("Book", true, false), nullptr);
    ASSERT_NE(CModuleRoots::getModuleRootNode("Stray", true, false), nullptr);
    struct SCase
    {
        const char* step;
        std::function<void()> act;
        bool loaded;
    } cases[] = {
        {"root only", [] {}, false},
        {"activated", [] { CModuleManager::activateModule("Book", false); }, true},
        {"deactivated", [] { CModuleManager::deactivateModule("Book"); }, false},
    };
    // The steps run on shared state and in this order: the deactivation needs the activation
    // before it.
    for (const SCase& c : cases)
    {
        c.act();
        EXPECT_EQ(CModuleManager::isModuleLoaded("Book"), c.loaded) << c.step;
        // pcall puts a success flag first, which select(2, ...) skips. What remains is either the
        // error message or the major release, which is 0 here since neither the module nor the
        // campaign names one.
        EXPECT_EQ(eval("select(2, pcall(DB.getRulesetVersion, 'Book'))"),
                  c.loaded ? "0" : "getRulesetVersion: Module not loaded")
            << c.step;
    }
    EXPECT_FALSE(CModuleManager::isModuleLoaded("Stray"));
    EXPECT_EQ(eval("select(2, pcall(DB.getRulesetVersion, 'Stray'))"),
              "getRulesetVersion: Module not loaded");
}

// The ruleset release a module reports: its data's own when they name one, else the campaign's.
TEST_F(ModuleActivationTest, ModuleWithoutReleaseTakesTheCampaignsRelease)
{
    writeFolderModule("plain", {{"definition.xml", moduleDefinition("Plain")},
                                {"db.xml", moduleDb("<a type=\"number\">1</a>")}});
    // The release attribute holds the module's own ruleset first and further rulesets after the
    // bar. "4.2|Base:1.5" thus gives 4.2 as the release, with major 4 for "Test" and major 1 for
    // "Base".
    writeFolderModule("tagged",
                      {{"definition.xml", moduleDefinition("Tagged")},
                       {"db.xml", "<root version=\"2.8\" release=\"4.2|Base:1.5\"><a type=\"number\">1</a>"
                                  "</root>"}});
    CModuleManager::discoverModules();
    // A release is stored as major times 1000 plus minor: 7003 reads as 7.3, and the 2000 of
    // "Base" gives major 2.
    gCampaignVersion.rulesetRelease = 7003;
    gCampaignVersion.releases = {{"Test", 7003}, {"Base", 2000}};
    struct SCase
    {
        const char* module;
        const char* expected;
    } cases[] = {
        {"", "7.3 Test=7 Base=2"},
        {"Plain", "7.3 Test=7 Base=2"},
        {"Tagged", "4.2 Test=4 Base=1"},
    };
    for (const SCase& c : cases)
    {
        // The empty name asks for the campaign's own release, so there is no module to activate.
        if (*c.module)
            CModuleManager::activateModule(c.module, false);
        EXPECT_EQ(eval(std::string("(function() local major, minor, majors = DB.getRulesetVersion('") +
                       c.module +
                       "') return major .. '.' .. minor .. ' Test=' .. tostring(majors.Test) .. ' Base=' .. "
                       "tostring(majors.Base) end)()"),
                  c.expected)
            << c.module;
    }
    // The database version is the module's own either way.
    EXPECT_EQ(eval("select(1, DB.getVersion('Plain')) .. '.' .. select(2, DB.getVersion('Plain'))"), "3.3");
    EXPECT_EQ(eval("select(1, DB.getVersion('Tagged')) .. '.' .. select(2, DB.getVersion('Tagged'))"), "2.8");
    // The version record is global. Left as it is, the campaign release set above would reach the
    // tests that run after this one.
    gCampaignVersion = SDataBaseVersionRecord();
}

// Provides the campaign folder and leaves discovery to the tests, since each writes modules of its
// own first. Tests of a local session clear the campaign name again, which moves the state file to
// the characters folder.
class ModuleStateTest : public CModuleTest
{
protected:
    void SetUp() override
    {
        CModuleTest::SetUp();
        CSessionManager::setCampaignName("Camp");
        std::filesystem::create_directories(gSession.getCampaignFolder());
    }
    void writeState(const std::string& entries) const
    {
        m_dir.write("campaigns/Camp/modulestate.xml",
                    "<?xml version=\"1.0\"?>\n<modulestate version=\"3.3\">" + entries + "</modulestate>");
    }
};

// When an entry has several children, autoload outweighs disallow and disallow outweighs allow. An
// entry without children leaves a known module at the permission discovery gave it, here Allow
// because of "client.xml".
TEST_F(ModuleStateTest, HostPermissionsFromTheStateFile)
{
    struct SCase
    {
        const char* children;
        EModulePermission expected;
    } cases[] = {
        {"<allow/><disallow/>", EModulePermission::Disallow},
        {"<disallow/><autoload/>", EModulePermission::Allow},
        {"<disallow/>", EModulePermission::Disallow},
        {"", EModulePermission::Allow},
    };
    writeFolderModule("m", {{"definition.xml", moduleDefinition("M")}, {"client.xml", moduleDb("")}});
    for (const SCase& c : cases)
    {
        // Discovery keeps the permission of a record it already has, so without this reset the
        // result of one case would carry over into the next.
        CModuleManager::reset(true);
        CModuleManager::discoverModules();
        // The second entry has no name attribute. It belongs to no module and must neither stop
        // the reading nor change "M".
        writeState(std::string("<module name=\"M\">") + c.children + "</module><module>" + c.children +
                   "</module>");
        CModuleManager::loadCampaignModuleState();
        EXPECT_EQ(CModuleManager::findModule("M")->m_permission, c.expected) << c.children;
        // Names without a record are remembered for a later activation request.
        writeState(std::string("<module name=\"Absent\">") + c.children + "</module>");
        CModuleManager::loadCampaignModuleState();
        // For a name without a record there is no permission from discovery to fall back on, so an
        // entry without children is remembered as Disallow, where the known module above stays at
        // Allow.
        EXPECT_EQ(CModuleManager::rememberedPermission("Absent"),
                  *c.children ? c.expected : EModulePermission::Disallow)
            << c.children;
    }
}

TEST_F(ModuleStateTest, WrittenEntriesByRoleAndLoadedState)
{
    writeFolderModule("dbonly",
                      {{"definition.xml", moduleDefinition("DbOnly")}, {"db.xml", moduleDb("<a/>")}});
    writeFolderModule("players",
                      {{"definition.xml", moduleDefinition("Players")}, {"client.xml", moduleDb("")}});
    // The name is written with XML entities, and the record holds it decoded. It contains an
    // ampersand, quotes and angle brackets, so it shows whether saving escapes what reading has to
    // undo.
    writeFolderModule("odd", {{"definition.xml", moduleDefinition("A &amp; &quot;B&quot; &lt;c&gt;")},
                              {"common.xml", moduleDb("")}});
    CModuleManager::discoverModules();
    ASSERT_NE(CModuleManager::findModule("A & \"B\" <c>"), nullptr);
    CModuleManager::findModule("A & \"B\" <c>")->setPermission(EModulePermission::Disallow);

    const std::string head =
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<modulestate version=\"3.3\">\n";
    // "DbOnly" has nothing for players and is not loaded, so it gets no entry at all. Special
    // characters are written as numeric references, for example &#38; for the ampersand.
    EXPECT_EQ(CModuleManager::buildModuleState(),
              head + "\t<module name=\"A &#38; &#34;B&#34; &#60;c&#62;\">\n\t\t<disallow />\n\t</module>\n"
                     "\t<module name=\"Players\">\n\t\t<allow />\n\t</module>\n</modulestate>\n");
    CModuleManager::activateModule("DbOnly", true);
    EXPECT_NE(
        CModuleManager::buildModuleState().find("\t<module name=\"DbOnly\">\n\t\t<loaded />\n\t</module>\n"),
        std::string::npos);

    // Saved and read back, the odd name is the same and loads again.
    CModuleManager::saveCampaignModuleState();
    // Databases and records are dropped so that what follows can come only from the saved file.
    // Discovery has to run before the state is read: without a record the entry for "DbOnly" could
    // be remembered but not loaded.
    CModuleManager::clearModuleDatabases();
    CModuleManager::reset(true);
    CModuleManager::discoverModules();
    CModuleManager::loadCampaignModuleState();
    EXPECT_TRUE(CModuleManager::findModule("DbOnly")->m_loaded);
    EXPECT_EQ(CModuleManager::findModule("A & \"B\" <c>")->m_permission, EModulePermission::Disallow);

    // A client writes only its loaded modules, without permissions.
    setRole(kNetModeClient);
    EXPECT_EQ(CModuleManager::buildModuleState(),
              head + "\t<module name=\"DbOnly\">\n\t\t<loaded />\n\t</module>\n</modulestate>\n");
}

// Without a campaign there is no campaign folder to write to, so the state goes into the folder
// that "characters" has for the ruleset, here "Test".
TEST_F(ModuleStateTest, LocalSessionWithoutCampaignKeepsItsStateBesideTheCharacters)
{
    CSessionManager::setCampaignName("");
    setRole(kNetModeLocal);
    writeFolderModule("m", {{"definition.xml", moduleDefinition("M")}, {"client.xml", moduleDb("<a/>")}});
    CModuleManager::discoverModules();
    CModuleManager::activateModule("M", true);
    CModuleManager::saveModuleState();
    EXPECT_NE(m_dir.read("characters/Test/modulestate.xml").find("<loaded />"), std::string::npos);
}

// Regression: two programs playing one ruleset alone on a data folder each wrote the state file whole, and
// the later save unloaded what the other had loaded. A save applies the modules this program loaded or
// unloaded since it read or saved the file over what the other program saved meanwhile.
TEST_F(ModuleStateTest, ALocalSessionKeepsTheModulesAnotherProgramLoadedMeanwhile)
{
    CSessionManager::setCampaignName("");
    setRole(kNetModeLocal);
    for (const char* name : {"M", "N", "O"})
        writeFolderModule(name,
                          {{"definition.xml", moduleDefinition(name)}, {"client.xml", moduleDb("<a/>")}});
    CModuleManager::discoverModules();
    const std::string file = "characters/Test/modulestate.xml";
    auto stateOf = [](const std::string& loaded)
    {
        std::string text = "<?xml version=\"1.0\"?>\n<modulestate version=\"3.3\">\n";
        for (char name : loaded)
            text += std::string("\t<module name=\"") + name + "\">\n\t\t<loaded />\n\t</module>\n";
        return text + "</modulestate>\n";
    };
    // Looks for the modules in the fixed order M, N, O, so the result does not depend on the order
    // of entries in the file.
    auto loadedIn = [&](const std::string& text)
    {
        std::string names;
        for (const char* name : {"M", "N", "O"})
            if (text.find(std::string("<module name=\"") + name + "\">\n\t\t<loaded />") != std::string::npos)
                names += name;
        return names;
    };
    m_dir.write(file, stateOf("O"));
    CModuleManager::loadModuleState();
    ASSERT_TRUE(CModuleManager::findModule("O")->m_loaded);
    // Here M is loaded; meanwhile the other program loaded N.
    CModuleManager::activateModule("M", true);
    // The file was read as "O", and M was loaded here since. The other program's "NO" is now on
    // disk, and adding M to it gives "MNO"; writing this program's own list would have lost N.
    m_dir.write(file, stateOf("NO"));
    CModuleManager::saveModuleState();
    EXPECT_EQ(loadedIn(m_dir.read(file)), "MNO");
    // Here O is unloaded; meanwhile the other program unloaded N.
    CModuleManager::deactivateModule("O");
    // The last save left "MNO", and O was unloaded here since. Taking O out of the other program's
    // "MO" leaves "M". N stays out, because this program did not load it itself.
    m_dir.write(file, stateOf("MO"));
    CModuleManager::saveModuleState();
    EXPECT_EQ(loadedIn(m_dir.read(file)), "M");
}

// Regression: a state file that did not read (malformed) was written over by the next save, and what it held
// was lost without a word. A file this program cannot read is kept beside it, under a name the log gives,
// before the save replaces it: the one read at the start (kept then), one another program left since (set
// aside at the save), and one past the size a data file may have. A file that reads is merged as before,
// and nothing is set aside.
TEST_F(ModuleStateTest, AStateFileThatDoesNotReadIsKeptBeforeASaveReplacesIt)
{
    CSessionManager::setCampaignName("");
    setRole(kNetModeLocal);
    writeFolderModule("m", {{"definition.xml", moduleDefinition("M")}, {"client.xml", moduleDb("<a/>")}});
    CModuleManager::discoverModules();
    const std::string file = "characters/Test/modulestate.xml";
    const std::string broken =
        "<?xml version=\"1.0\"?>\n<modulestate version=\"3.3\">\n\t<module name=\"N\">";
    const std::string good = "<?xml version=\"1.0\"?>\n<modulestate version=\"3.3\">\n\t<module "
                             "name=\"N\">\n\t\t<loaded />\n\t</module>\n</modulestate>\n";
    // Tells when the state file changes relative to the load: before it, or between the load and
    // the save. The last value is the control case, in which the other program leaves a file that
    // reads.
    enum class EWhen
    {
        AtTheStart,
        Meanwhile,
        MeanwhileTooLarge,
        MeanwhileReadable,
    };
    const struct
    {
        const char* name;
        EWhen when;
        bool keptAside;
    } cases[] = {
        {"unreadable at the start", EWhen::AtTheStart, true},
        {"left unreadable by another program", EWhen::Meanwhile, true},
        {"grown past the size bound", EWhen::MeanwhileTooLarge, true},
        {"written readable by another program", EWhen::MeanwhileReadable, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes the backup of the previous case, which would otherwise be counted again. M is
        // unloaded as well, so that activating it below is once more a change for the save to
        // apply.
        std::filesystem::remove_all(m_dir.file("characters"));
        CModuleManager::deactivateModule("M");
        m_dir.write(file, c.when == EWhen::AtTheStart ? broken : good);
        CLogCapture log;
        CModuleManager::loadModuleState();
        CModuleManager::activateModule("M", true);
        if (c.when == EWhen::Meanwhile)
            m_dir.write(file, broken);
        else if (c.when == EWhen::MeanwhileTooLarge)
            std::filesystem::resize_file(m_dir.file(file), kMaxDataFileSize + 1);
        const uintmax_t size = std::filesystem::file_size(m_dir.file(file));
        // The oversized file is not read into memory. For that case the size taken above is the
        // only thing compared with the copy set aside.
        const std::string before = c.when == EWhen::MeanwhileTooLarge ? std::string() : m_dir.read(file);
        EXPECT_TRUE(CModuleManager::saveModuleState());
        std::vector<std::string> kept;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.file("characters/Test")))
            if (entry.path().filename().string().rfind("modulestate.backup.", 0) == 0)
                kept.push_back(entry.path().string());
        const std::string saved = m_dir.read(file);
        EXPECT_NE(saved.find("<module name=\"M\">\n\t\t<loaded />"), std::string::npos) << saved;
        if (!c.keptAside)
        {
            EXPECT_TRUE(kept.empty());
            // No module "N" exists in this data folder, yet its entry must survive: the merge
            // carries over what the file says about modules this program does not know.
            EXPECT_NE(saved.find("<module name=\"N\">\n\t\t<loaded />"), std::string::npos) << saved;
            continue;
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(std::filesystem::file_size(kept[0]), size);
        if (c.when != EWhen::MeanwhileTooLarge)
        {
            EXPECT_EQ(readFileBytes(kept[0]), before);
        }
        EXPECT_TRUE(log.contains("could not be read")) << log.lines().front();
        EXPECT_TRUE(log.contains(kept[0])) << log.lines().front();
        // Saved again, nothing more is set aside.
        EXPECT_TRUE(CModuleManager::saveModuleState());
        size_t after = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.file("characters/Test")))
            after += entry.path().filename().string().rfind("modulestate.backup.", 0) == 0;
        EXPECT_EQ(after, 1u);
    }
}
} // namespace
