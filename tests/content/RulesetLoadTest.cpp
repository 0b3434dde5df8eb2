// Rulesets found on disk, their files found through their imports, and their loading, on small rulesets
// that the tests write as folders and as archives.
#include "content/ContentTestSupport.h"

#include "base/Log.h"
#include "content/TokenPrototype.h"
#include "support/RenderFixtures.h"

#include <algorithm>

namespace
{
// The tests that loop over these expect the same results from each way of storing a ruleset.
const EContentStore kStores[] = {EContentStore::Folder, EContentStore::Archive,
                                 EContentStore::ScrambledArchive};

// The attributes follow "<root" directly, so a value that is not empty must begin with a space: "
// id=\"A\"" gives <root id="A">.
std::string baseXml(const std::string& attributes, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root" + attributes + ">" + body + "</root>";
}

// The "id" attributes of the loaded definition roots, in load order.
std::string loadedIds()
{
    std::string ids;
    for (const CDataNodePtr& root : gDefinitionDocuments)
    {
        const char* id = root->getAttribute("id");
        // A root without an id shows as "?", so that it still takes its place in the order.
        ids += std::string(ids.empty() ? "" : " ") + (id ? id : "?");
    }
    return ids;
}

// Names in the order of the manager's own container, which the discovery test relies on.
std::vector<std::string> rulesetNames()
{
    std::vector<std::string> names;
    for (const auto& entry : CRulesetManager::rulesets())
        names.push_back(entry.first);
    return names;
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own. The
// inherited m_host records the message boxes and announcements that the tests compare.
class RulesetLoadTest : public CContentFixture
{
};
} // namespace

TEST_F(RulesetLoadTest, DiscoveryListsFoldersAndPakArchivesFirstFoundWins)
{
    const std::string base = baseXml("", "");
    // The ids differ only to tell the two copies apart; both are found under the name "Same".
    writeRuleset("Same", EContentStore::Folder, {{"base.xml", baseXml(" id=\"folder\"", "")}});
    writeRuleset("Same", EContentStore::Archive, {{"base.xml", baseXml(" id=\"archive\"", "")}});
    writeRuleset("a", EContentStore::Archive, {{"base.xml", base}});
    // The name "launcher" is kept out of the list, here as well as in the program folder below.
    writeRuleset("launcher", EContentStore::Archive, {{"base.xml", base}});
    // A folder without base.xml is not a ruleset.
    writeRuleset("NoBase", EContentStore::Folder, {{"other.xml", base}});
    // Nothing is left of this name once the extension is taken off, so it is not listed.
    writeArchive(gDataDir + "rulesets/.pak", EContentStore::Archive, {{"base.xml", base}});
    // The extension is matched with its case, so "Caps.PAK" is not listed.
    writeArchive(gDataDir + "rulesets/Caps.PAK", EContentStore::Archive, {{"base.xml", base}});
    writeArchive(gProgramDir + "launcher.pak", EContentStore::Archive, {{"base.xml", base}});
    // Archives directly in the program folder are found as well, scrambled ones included.
    writeArchive(gProgramDir + "Shipped.pak", EContentStore::ScrambledArchive, {{"base.xml", base}});
    // The data directory's own "a" is found first, so this one must not replace it; the source
    // path checked below tells which of them won.
    writeArchive(gProgramDir + "a.pak", EContentStore::Archive, {{"base.xml", baseXml("", "<x/>")}});

    CRulesetManager::discoverRulesets();
    // Capitals sort before small letters, so "Shipped" comes before "a".
    EXPECT_EQ(rulesetNames(), (std::vector<std::string>{"Same", "Shipped", "a"}));
    // The folder wins over the archive of the same name.
    EXPECT_EQ(CRulesetManager::getRulesetSource("Same").rfind(".pak"), std::string::npos);
    EXPECT_EQ(CRulesetManager::getRulesetSource("a"), gDataDir + "rulesets/a.pak");
    EXPECT_EQ(CRulesetManager::getRulesetSource("Shipped"), gProgramDir + "Shipped.pak");
    // An unknown name gives an empty source and not an error.
    EXPECT_EQ(CRulesetManager::getRulesetSource("none"), "");
}

TEST_F(RulesetLoadTest, PropertiesFromBaseXml)
{
    // The first case names no announcement and gets the default one, with its text and icon made
    // from the ruleset's name. The second names two, one by child elements and one by attributes;
    // the default is then not added, and a missing font or icon stays empty.
    struct SCase
    {
        const char* base;
        // Major number times 1000 plus the minor one: "3.12" gives 3 * 1000 + 12 = 3012, and "4"
        // gives 4000. A base.xml that does not parse gives 0, although the text says 2.
        int release;
        // The two characters backslash and n in the XML become a line break. The unparsable case
        // has no announcements, not even the default one.
        std::vector<std::string> announcements; // text|font|icon
        // Description and author joined by "/", so that "/" alone means both are empty.
        std::string description;
    } cases[] = {
        {"<root release=\"3.12\"><description><text>T</text><author>A</author></description></root>",
         3012,
         {"Ruleset (R) loaded.|defaultstringcontrol|rulesetlogo_R"},
         "T/A"},
        {"<root release=\"4\"><announcement><text>one\\ntwo</text><font>f</font></announcement>"
         "<announcement text=\"second\" icon=\"i\"/></root>",
         4000,
         {"one\ntwo|f|", "second||i"},
         "/"},
        {"<root release=\"2\"><unclosed></root>", 0, {}, "/"},
    };
    for (EContentStore store : kStores)
    {
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(std::string(storeName(store)) + ": " + c.base);
            // Without this the folder written in the first round would stay and win over the
            // archives of the later rounds, and those would never be read.
            std::filesystem::remove_all(gDataDir + "rulesets/");
            writeRuleset("R", store, {{"base.xml", c.base}});
            CLogCapture log;
            CRulesetManager::discoverRulesets();
            const CRuleset* record = CRulesetManager::findRuleset("R");
            // The record exists even for a base.xml that does not parse; only its properties are
            // missing. The checks below dereference it, so a null must end the test here.
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->m_release, c.release);
            std::vector<std::string> announcements;
            for (const SRulesetAnnouncement& a : record->m_announcements)
                announcements.push_back(a.text + "|" + a.font + "|" + a.icon);
            EXPECT_EQ(announcements, c.announcements);
            EXPECT_EQ(record->m_description + "/" + record->m_author, c.description);
        }
    }
}

// An importing ruleset's own copy of a file wins; the imports are searched in order, depth first, each
// once; a client finds the host's cached copy first.
TEST_F(RulesetLoadTest, FileLookupOwnStorageThenImportsThenHostCacheFirst)
{
    for (EContentStore store : kStores)
    {
        SCOPED_TRACE(storeName(store));
        std::filesystem::remove_all(gDataDir + "rulesets/");
        // Base is reached twice, through Mid and directly. Both Child and Base have both.txt, so
        // the text read tells whose copy was found.
        writeRuleset(
            "Child", store,
            {{"base.xml", baseXml("", "<importruleset source=\"Mid\"/><importruleset source=\"Base\"/>")},
             {"both.txt", "child"}});
        writeRuleset("Mid", store, {{"base.xml", baseXml("", "<importruleset source=\"Base\"/>")}});
        writeRuleset("Base", store,
                     {{"base.xml", baseXml("", "")}, {"both.txt", "base"}, {"Scripts/Deep.lua", "deep"}});
        ASSERT_TRUE(loadSessionRuleset("Child"));
        std::string text;
        EXPECT_TRUE(CRulesetManager::openRulesetFile("Child", "both.txt", text));
        EXPECT_EQ(text, "child");
        // An empty ruleset name stands for the session's ruleset. The file lies only in Base, as
        // Scripts/Deep.lua, so this also covers the step through the imports, the backslash and
        // the difference in case, in folders as in archives.
        EXPECT_TRUE(CRulesetManager::openRulesetFile("", "scripts\\deep.lua", text));
        EXPECT_EQ(text, "deep");
        // With false as the last argument only Child's own storage is searched, so the file that
        // was just found through the imports is not.
        EXPECT_FALSE(CRulesetManager::openRulesetFile("Child", "scripts/deep.lua", text, false));
        // The first path would lead to a real file of the neighbouring ruleset when the rulesets
        // are folders, so it has to be refused for its form and not because nothing is there.
        for (const char* unsafe : {"../Base/both.txt", "/etc/passwd", ""})
            EXPECT_FALSE(CRulesetManager::openRulesetFile("Child", unsafe, text)) << unsafe;
        // The ruleset's name is checked like the path: this one would lead back to Child's own
        // folder and is refused all the same.
        EXPECT_FALSE(CRulesetManager::openRulesetFile("../rulesets/Child", "both.txt", text));
        // Unloads the rulesets but does not forget them: the lookups after the loop still find
        // Child.
        CRulesetManager::resetRulesets();
    }

    // The client's cache of the host's files.
    gSession.setCampaign("Camp", "Camp");
    writeArchive(gSession.getClientCacheArchivePath(), EContentStore::ScrambledArchive,
                 {{"ruleset/Child/both.txt", "cached"}});
    std::string text;
    // For a client the host's copy comes before Child's own both.txt, which is still on disk.
    gSession.setNetMode(kNetModeClient);
    EXPECT_TRUE(CRulesetManager::openRulesetFile("Child", "both.txt", text));
    EXPECT_EQ(text, "cached");
    // Another campaign and a local session take the cached copy out of the search, and Child's own
    // file is found again.
    gSession.setCampaign("Never cached", "Never cached");
    gSession.setNetMode(kNetModeLocal);
    EXPECT_TRUE(CRulesetManager::openRulesetFile("Child", "both.txt", text));
    EXPECT_EQ(text, "child");
}

TEST_F(RulesetLoadTest, SharedImportLoadsOnceBeforeItsImporters)
{
    for (EContentStore store : kStores)
    {
        SCOPED_TRACE(storeName(store));
        std::filesystem::remove_all(gDataDir + "rulesets/");
        // One import is named by a child element and the other by an attribute; both forms must be
        // read.
        writeRuleset("Top", store,
                     {{"base.xml", baseXml(" id=\"Top\" release=\"3.3\"",
                                           "<importruleset><source>A</source></importruleset>"
                                           "<importruleset source=\"B\"/>")}});
        writeRuleset("A", store,
                     {{"base.xml", baseXml(" id=\"A\" release=\"2\"", "<importruleset source=\"Base\"/>")}});
        writeRuleset("B", store, {{"base.xml", baseXml(" id=\"B\"", "<importruleset source=\"Base\"/>")}});
        writeRuleset("Base", store,
                     {{"base.xml", baseXml(" id=\"Base\" release=\"3\" version=\"2.8\"", "")}});
        ASSERT_TRUE(loadSessionRuleset("Top"));
        // Imports load depth first and before their importer: Top asks for A, A asks for Base, so
        // Base is first. B finds Base already loaded and does not load it again, and Top comes
        // last.
        EXPECT_EQ(loadedIds(), "Base A B Top");
        // Unlike the load order, this walks the whole import tree, so Base is named under A and
        // again under B. A ruleset without a release, such as B, counts as 0. The second argument
        // puts the ruleset's own name in front of its release.
        EXPECT_EQ(gRulesetManager.getReleaseString("Top", false), "3.3|A:2|Base:3|B:0|Base:3");
        EXPECT_EQ(gRulesetManager.getReleaseString("Top", true), "Top:3.3|A:2|Base:3|B:0|Base:3");
        EXPECT_EQ(gSession.getRulesetRelease(), "3.3|A:2|Base:3|B:0|Base:3");
        // Versions are packed like releases: "2.8" gives 2 * 1000 + 8 = 2008.
        EXPECT_EQ(CRulesetManager::findRuleset("Base")->m_version, 2008);
        // The older version of an imported ruleset does not lower the current one; Top names no
        // version and so has the default.
        EXPECT_EQ(gRulesetManager.getCurrentVersion(), 3003);
        // The loaded definitions are global, so without these two calls the next round would list
        // its ids behind those of this one.
        resetDefinitionSettings();
        CRulesetManager::resetRulesets();
    }
}

// A base.xml whose root is not "root": no release, the default version, no imports, and its definitions
// still load. The launcher answers 3003 whatever its content says.
TEST_F(RulesetLoadTest, RootNotNamedRootAndTheLauncherVersion)
{
    // The import names a ruleset that does not exist. If it were read, the load would fail with a
    // message box, so the empty list of boxes below shows that it is passed over.
    writeRuleset("Odd", EContentStore::Folder,
                 {{"base.xml", "<ruleset release=\"5\" version=\"2.0\"><importruleset source=\"Gone\"/>"
                               "<string name=\"odd\">loaded</string></ruleset>"}});
    ASSERT_TRUE(loadSessionRuleset("Odd"));
    const CRuleset* record = CRulesetManager::findRuleset("Odd");
    // The release "5" and the version "2.0" stand in the file but are ignored under this root.
    EXPECT_EQ(record->m_release, 0);
    EXPECT_EQ(record->m_version, 3003);
    EXPECT_TRUE(record->m_imports.empty());
    EXPECT_EQ(gAssetManager.getStringResource("odd"), "loaded");
    EXPECT_TRUE(m_host.m_boxes.empty());

    writeArchive(gProgramDir + "launcher.pak", EContentStore::Archive,
                 {{"base.xml", baseXml(" version=\"2.0\"", "<string name=\"where\">launcher</string>")}});
    // Discovery passes over the name "launcher", so its archive has to be named to the manager
    // before the load.
    CRulesetManager::setLauncherRuleset(gProgramDir + "launcher.pak", ERulesetStorage::Archive);
    // Without a session, loading the empty name loads the launcher's ruleset.
    gSession.setNetMode(kNetModeNone);
    ASSERT_TRUE(CRulesetManager::loadRuleset(""));
    EXPECT_EQ(gAssetManager.getStringResource("where"), "launcher");
    // The launcher's base.xml says 2.0, which would give 2000 if it were used.
    EXPECT_EQ(gRulesetManager.getCurrentVersion(), 3003);
    EXPECT_EQ(gRulesetManager.getReleaseString("Odd", false), "");
}

TEST_F(RulesetLoadTest, FailuresAskToRetryAndCyclesAreRefusedWithTheirChain)
{
    // Each case writes R anew and loads it. A missing import or include fails the load and asks
    // the user, while a refused cycle or unsafe path is only logged and the load goes on without
    // it.
    struct SCase
    {
        const char* name;
        ContentFiles files;
        bool loaded;
        // The complete texts of the message boxes, in order; an empty list means that the user was
        // asked nothing.
        std::vector<std::string> boxes;
        // A line that the log must contain; an empty string skips the check. The include cycle is
        // found although the file is named "Base.XML" the second time, and the chain shows each
        // name as it was written.
        const char* logLine;
        // Ids as loadedIds() gives them. An included file comes before the file that includes it,
        // hence "one R", and a failed load leaves none.
        const char* ids;
    } cases[] = {
        {"missing import",
         {{"base.xml", baseXml(" id=\"R\"", "<importruleset source=\"Gone\"/>")}},
         false,
         {"Error loading data: Ruleset: R\nError: References missing child ruleset (Gone)\n\nDo you want to "
          "try reloading the data?"},
         "",
         ""},
        {"missing include answered No",
         {{"base.xml",
           baseXml(" id=\"R\"", "<string name=\"before\">b</string><includefile source=\"gone.xml\"/>"
                                "<string name=\"after\">a</string>")}},
         false,
         {"Error loading data: Ruleset: R\nError: Unable to load ruleset file (gone.xml)\n\nDo you want to "
          "try "
          "reloading the data?"},
         "",
         ""},
        {"include cycle",
         {{"base.xml",
           baseXml(" id=\"R\"", "<includefile source=\"one.xml\"/><string name=\"after\">a</string>")},
          {"one.xml",
           baseXml(" id=\"one\"", "<includefile>Base.XML</includefile><string name=\"x\">x</string>")}},
         true,
         {},
         "Ruleset Error: Include cycle refused (R:base.xml -> R:one.xml -> R:Base.XML)",
         "one R"},
        {"unsafe include",
         {{"base.xml",
           baseXml(" id=\"R\"",
                   "<includefile source=\"../Other/base.xml\"/><string name=\"after\">a</string>")}},
         true,
         {},
         "Refused unsafe path (../Other/base.xml)",
         "R"},
        {"import cycle",
         {{"base.xml", baseXml(" id=\"R\"", "<importruleset source=\"Loop\"/>")}},
         true,
         {},
         "Ruleset Error: Import cycle refused (R -> Loop -> R)",
         "Loop R"},
    };
    // Written once and kept for all cases. It imports R back, which matters only in the last case,
    // where R imports it.
    writeRuleset("Loop", EContentStore::Folder,
                 {{"base.xml", baseXml(" id=\"Loop\"", "<importruleset source=\"R\"/>")}});
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Only R is removed, because Loop has to stay. Removing the whole folder also takes away
        // files of the last case, such as one.xml.
        std::filesystem::remove_all(gDataDir + "rulesets/R");
        writeRuleset("R", EContentStore::Folder, c.files);
        // The host keeps its boxes from one load to the next, so each case starts with an empty
        // list.
        m_host.m_boxes.clear();
        CLogCapture log;
        EXPECT_EQ(loadSessionRuleset("R"), c.loaded);
        EXPECT_EQ(m_host.m_boxes, c.boxes);
        if (*c.logLine)
        {
            EXPECT_TRUE(log.contains(c.logLine)) << testing::PrintToString(log.lines());
        }
        EXPECT_EQ(loadedIds(), c.ids);
        // After a failed include nothing that followed it was dispatched.
        EXPECT_EQ(gAssetManager.getStringResource("after") == "a", c.loaded);
        resetDefinitionSettings();
        // Drops the strings that this case defined, or its "after" would still answer in the next
        // one.
        gAssetManager.reset();
        CRulesetManager::resetRulesets();
    }

    // Yes retries: the file that appeared meanwhile loads.
    std::filesystem::remove_all(gDataDir + "rulesets/R");
    writeRuleset("R", EContentStore::Folder, {{"base.xml", baseXml("", "<importruleset source=\"Late\"/>")}});
    m_host.m_boxes.clear();
    // Runs before Late is written, so the list does not have it yet.
    CRulesetManager::discoverRulesets();
    writeRuleset("Late", EContentStore::Folder, {{"base.xml", baseXml("", "")}});
    // Makes Late known by hand, since discovery is already over.
    CRulesetManager::addRuleset("Late", "rulesets/", "Late", ERulesetStorage::Folder);
    m_host.m_answers = {6};
    gRulesetManager.setSessionRulesetName("R");
    EXPECT_TRUE(CRulesetManager::loadRuleset("R"));
    EXPECT_TRUE(m_host.m_boxes.empty());
}

TEST_F(RulesetLoadTest, UnknownSessionRulesetInALocalSessionSaysSo)
{
    EXPECT_FALSE(loadSessionRuleset("Nowhere"));
    ASSERT_EQ(m_host.m_boxes.size(), 1u);
    EXPECT_EQ(m_host.m_boxes[0],
              "Error loading data: Ruleset: Nowhere\n\nUnable to locate ruleset on disk or "
              "in cached data. Exiting QM.");
    // The same failure on a host only returns false; the message box belongs to the local session.
    gSession.setNetMode(kNetModeHost);
    m_host.m_boxes.clear();
    EXPECT_FALSE(CRulesetManager::loadRuleset("Nowhere"));
    EXPECT_TRUE(m_host.m_boxes.empty());
}

// A local session on a campaign cached from a host finds the host's ruleset in the cache.
TEST_F(RulesetLoadTest, HostCacheRulesetsAreKnownToALocalSession)
{
    gSession.setCampaign("Cached", "Cached");
    // Only a base.xml directly under "ruleset/<name>/" makes a ruleset. The one in "sub", the bare
    // folder entry and the campaign's own file must not add names or upset the search.
    writeArchive(gSession.getClientCacheArchivePath(), EContentStore::Archive,
                 {{"ruleset/HostRules/base.xml", baseXml(" id=\"host\" release=\"1.5\"", "")},
                  {"ruleset/HostRules/sub/base.xml", "not a ruleset"},
                  {"ruleset/", ""},
                  {"campaign/db.xml", "<root/>"}});
    ASSERT_TRUE(loadSessionRuleset("HostRules"));
    EXPECT_EQ(loadedIds(), "host");
    // No ruleset was written to the data directory, so this name can only come from the cache.
    EXPECT_EQ(rulesetNames(), std::vector<std::string>{"HostRules"});
}

TEST_F(RulesetLoadTest, FileSetsRootsAndAnnouncements)
{
    // The token root stands in the included x.xml and still belongs to Child. The second
    // announcement has an empty text and is dropped.
    writeRuleset(
        "Child", EContentStore::Folder,
        {{"base.xml", baseXml("", "<importruleset source=\"Base\"/><includefile source=\"x.xml\"/>"
                                  "<characterdbroot>heroes</characterdbroot>"
                                  "<announcement text=\"hello\" font=\"f\"/><announcement text=\"\"/>")},
         {"x.xml", baseXml("", "<tokenroot source=\"pictures\"/>")}});
    // An empty characterdbroot does not clear the setting: Base keeps the default "charsheet".
    writeRuleset("Base", EContentStore::Folder,
                 {{"base.xml", baseXml("", "<characterdbroot></characterdbroot>")}});
    ASSERT_TRUE(loadSessionRuleset("Child"));
    // The record stays valid through resetRulesets(), which the last checks of this test rely on.
    const CRuleset* child = CRulesetManager::findRuleset("Child");
    EXPECT_EQ(child->m_files, (std::set<std::string>{"base.xml", "x.xml"}));
    EXPECT_EQ(child->m_tokenRoot, "pictures");
    EXPECT_EQ(CRulesetManager::getCharacterDbRoot("Child"), "heroes");
    EXPECT_EQ(CRulesetManager::getCharacterDbRoot("Base"), "charsheet");
    // Setting a value for an unknown ruleset must not create a record for it.
    CRulesetManager::setCharacterDbRoot("Unknown", "x");
    EXPECT_EQ(CRulesetManager::getCharacterDbRoot("Unknown"), "");

    // Each call delivers the whole list again, for the user it names: first the loaded ruleset's
    // announcements, then those of its import. Base names none and so sends the default one.
    CRulesetManager::deliverAnnouncements("");
    CRulesetManager::deliverAnnouncements("bob");
    EXPECT_EQ(m_host.m_announcements,
              (std::vector<std::string>{
                  "|hello|f|", "|Ruleset (Base) loaded.|defaultstringcontrol|rulesetlogo_Base",
                  "bob|hello|f|", "bob|Ruleset (Base) loaded.|defaultstringcontrol|rulesetlogo_Base"}));

    // Puts the record back to its state before the load: no files, and the default token folder
    // instead of "pictures".
    CRulesetManager::resetRulesets();
    EXPECT_FALSE(child->m_loaded);
    EXPECT_TRUE(child->m_files.empty());
    EXPECT_EQ(child->m_tokenRoot, "tokens");
}

// An archive whose entries name places outside it: the names are refused where the content asks for them,
// and the rest of the ruleset loads.
TEST_F(RulesetLoadTest, ArchiveEntriesOutsideTheArchiveAreRefused)
{
    // Folders are left out because such names can only be kept inside an archive; as files they
    // would land outside the ruleset's folder.
    for (EContentStore store : {EContentStore::Archive, EContentStore::ScrambledArchive})
    {
        SCOPED_TRACE(storeName(store));
        std::filesystem::remove_all(gDataDir + "rulesets/");
        // The entries that are asked for do exist in the archive under just these names, so a
        // refusal cannot be mistaken for a file that was not found.
        writeRuleset("Packed", store,
                     {{"base.xml", baseXml(" id=\"Packed\"", "<includefile source=\"../escape.xml\"/>"
                                                             "<includefile source=\"/abs.xml\"/>"
                                                             "<includefile source=\"inside.xml\"/>")},
                      {"../escape.xml", baseXml(" id=\"escape\"", "")},
                      {"/abs.xml", baseXml(" id=\"abs\"", "")},
                      {"inside.xml", baseXml(" id=\"inside\"", "")}});
        CLogCapture log;
        ASSERT_TRUE(loadSessionRuleset("Packed"));
        // A refused include is passed over and is no failure, so inside.xml, which comes after
        // both of them, is still loaded.
        EXPECT_EQ(loadedIds(), "inside Packed");
        EXPECT_TRUE(log.contains("Refused unsafe path (../escape.xml)"));
        EXPECT_TRUE(log.contains("Refused unsafe path (/abs.xml)"));
        EXPECT_TRUE(m_host.m_boxes.empty());
        std::string text;
        // Opening a file directly is held to the same rule as an include.
        EXPECT_FALSE(CRulesetManager::openRulesetFile("Packed", "../escape.xml", text));
        resetDefinitionSettings();
        CRulesetManager::resetRulesets();
    }
}

// The host registers the pictures of every loaded ruleset's token folder, whether the ruleset is a folder
// or an archive, under "ruleset/<name>/<token folder>/"; a client registers none of them itself.
TEST_F(RulesetLoadTest, TokenFoldersOfLoadedRulesetsBecomePrototypesOnTheHost)
{
    // Pictures become textures: the recording backend stands in for the device.
    gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 64, 64);
    const std::string png = makePng(4, 4, [](int, int) { return 0xFFFFFFFFu; });
    for (EContentStore store : kStores)
    {
        SCOPED_TRACE(storeName(store));
        std::filesystem::remove_all(gDataDir + "rulesets/");
        // Two of these count: the search goes into subfolders and ignores the case of the
        // extension. notes.txt is no picture, and "tokensextra" only begins like the token folder,
        // so matching by prefix without the "/" would wrongly take c.png.
        writeRuleset("Pics", store,
                     {{"base.xml", baseXml("", "<importruleset source=\"Base\"/>")},
                      {"tokens/a.png", png},
                      {"tokens/Sub/b.PNG", png},
                      {"tokens/notes.txt", "not a picture"},
                      {"tokensextra/c.png", png}});
        // Base moves its token folder to "art", so its picture must be registered under that name
        // and not under "tokens".
        writeRuleset("Base", store,
                     {{"base.xml", baseXml("", "<tokenroot source=\"art\"/>")}, {"art/d.png", png}});
        ASSERT_TRUE(loadSessionRuleset("Pics"));
        // The client comes first, while no prototypes exist yet; after the host's scan its list
        // could hold the host's entries.
        for (ENetMode mode : {kNetModeClient, kNetModeHost})
        {
            gSession.setNetMode(mode);
            CRulesetManager::scanTokenFolders();
            std::vector<std::string> paths;
            for (const auto& [path, prototype] : gAssetManager.getTokenPrototypes())
            {
                paths.push_back(path);
                EXPECT_EQ(prototype->getKind(), kTokenKindRuleset) << path;
                // Registering the path is not enough: the picture must have been read from the
                // folder or archive as well.
                EXPECT_NE(prototype->getBitmap(), nullptr) << path;
            }
            // Sorted so that the comparison does not depend on the container's order. Capitals
            // come first, which puts "Sub/b.PNG" before "a.png".
            std::sort(paths.begin(), paths.end());
            if (mode == kNetModeClient)
                EXPECT_TRUE(paths.empty());
            else
                EXPECT_EQ(paths,
                          (std::vector<std::string>{"ruleset/Base/art/d.png", "ruleset/Pics/tokens/Sub/b.PNG",
                                                    "ruleset/Pics/tokens/a.png"}));
        }
        // The prototypes are global and would otherwise be there when the next round checks that a
        // client has none.
        gAssetManager.clearTokenPrototypes();
        // The loop above ends in host mode, and the next round should load its rulesets as a local
        // session again.
        gSession.setNetMode(kNetModeLocal);
        resetDefinitionSettings();
        CRulesetManager::resetRulesets();
    }
    // Comes after the last round has cleared its prototypes, whose bitmaps were made while this
    // device was attached.
    gDXCore.releaseDevice();
}
