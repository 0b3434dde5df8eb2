// DB versions, backup, import, export and campaign conversion.
#include "DBPackageTestSupport.h"

#include "base/UserChosenFiles.h"
#include "content/RulesetManager.h"
#include "database/CampaignDatabase.h"
#include "database/ModuleRoots.h"
#include "io/DataNode.h"
#include "network/SessionManager.h"
#include "protocol/NetUser.h"
#include "support/SeamRecorders.h"

#include <unistd.h>

#include <filesystem>

namespace
{
// The recorder members live as long as one test. A test assigns their on... callbacks to decide
// what the program around the database answers, so what it sets dies with the fixture object.
class DBVersion : public CDBScriptTest
{
protected:
    void TearDown() override
    {
        // Both names are process-wide, unlike the recorders, so they have to be cleared by hand.
        // ImportErrors, for one, expects that no session ruleset is set and would see "core" from
        // VersionRecords otherwise.
        CSessionManager::setCampaignName("");
        gRulesetManager.setSessionRulesetName("");
        CDBScriptTest::TearDown();
    }

    CDataBaseHostRecorder m_host;
    CCampaignDataRecorder m_campaign;
    CDBPackageServicesRecorder m_services;
};
} // namespace

TEST_F(DBVersion, VersionRecords)
{
    // Versions and releases are packed as major * 1000 + minor, and scripts get the two halves:
    // 3002 reads as "3, 2", and release 4005 as "4, 5".
    gCampaignVersion.version = 3002;
    gCampaignVersion.rulesetRelease = 4005;
    gCampaignVersion.releases = {{"core", 4005}, {"extra", 1002}};
    // This module has no entry in gModuleVersions. Its own version therefore reads "0, 0", while
    // its ruleset version falls back to the campaign's "4, 5".
    moduleRoot("loaded");
    moduleRoot("withrelease");
    // A module with its own record answers from it: version 3001 as "3, 1", and ruleset release
    // 2003 as "2, 3" with tables that hold core alone.
    gModuleVersions["withrelease"] = {3001, 2003, {{"core", 2003}}, "2.3"};
    // Only "core" is reported as found, although the release is written for every name. That is
    // why updateVersion lifts core from 4005 to 5001 and leaves extra at 1002.
    m_host.onFindRulesetRelease = [](const std::string& name, int32_t& release)
    {
        release = 5001;
        return name == "core";
    };
    gRulesetManager.setSessionRulesetName("core");
    // The order of the cases matters: updateVersion near the end changes the campaign's record, so
    // getVersion goes from "3, 2" to "3, 3" and core from 4.5 to 5.1. The two tables of
    // getRulesetVersion hold the majors and the minors by ruleset name. A nil argument counts as
    // no argument, but a table or a boolean is an error.
    expectCases({
        {"DB.getVersion()", "3, 2"},
        {"DB.getVersion('loaded')", "0, 0"},
        {"DB.getVersion('never')", "0, 0"},
        {"DB.getVersion({})", "error: getVersion: Invalid parameter 1"},
        {"DB.getVersion(nil)", "3, 2"},
        {"DB.getRulesetVersion()", "4, 5, {core=4, extra=1}, {core=5, extra=2}"},
        {"DB.getRulesetVersion('withrelease')", "2, 3, {core=2}, {core=3}"},
        {"DB.getRulesetVersion('loaded')", "4, 5, {core=4, extra=1}, {core=5, extra=2}"},
        {"DB.getRulesetVersion('never')", "error: getRulesetVersion: Module not loaded"},
        {"DB.getRulesetVersion(true)", "error: getRulesetVersion: Invalid parameter 1"},
        {"DB.getImportVersion()", "0, 0"},
        {"DB.updateVersion()", ""},
        {"DB.getVersion()", "3, 3"},
        {"DB.getRulesetVersion()", "5, 1, {core=5, extra=1}, {core=1, extra=2}"},
    });
    loadModuleNode("withrelease", "lib.x");
    // The node methods answer for the database the node lives in: the module node still gives the
    // module's 2.3, while the campaign node 'c' gives the release that updateVersion has just set.
    expectCases({
        {"DB.findNode('lib.x@withrelease').getRulesetVersion()", "2, 3, {core=2}, {core=3}"},
        {"DB.findNode('lib.x@withrelease').getVersion()", "3, 1"},
        {"DB.createNode('c').getRulesetVersion()", "5, 1, {core=5, extra=1}, {core=1, extra=2}"},
    });
    // The version is set back so that an update can be seen again. Updating through the module's
    // node leaves the campaign at "2, 8"; updating through a campaign node brings it to "3, 3".
    gCampaignVersion.version = 2008;
    expectCases({
        {"DB.findNode('lib.x@withrelease').updateVersion()", ""},
        {"DB.getVersion()", "2, 8"},
        {"DB.findNode('c').updateVersion()", ""},
        {"DB.getVersion()", "3, 3"},
    });
    // A replaced name leads to the module that replaces it. 'never' gave "Module not loaded"
    // above, but 'oldname' now finds 'loaded' and through it the campaign's release 5001. The
    // mapping is emptied again at the end.
    CModuleRoots::setModuleReplaces("loaded", {"oldname"});
    // The extra parentheses are Lua's way to cut a call with several results down to its first,
    // here the major 5.
    EXPECT_EQ(eval("(DB.getRulesetVersion('oldname'))"), "5");
    CModuleRoots::setModuleReplaces("loaded", {});
}

TEST_F(DBVersion, BackupByMode)
{
    // The name has to be set before the folder is asked for, because the backup is looked for in
    // the folder of this campaign.
    CSessionManager::setCampaignName("camp");
    const std::string folder = gSession.getCampaignFolder();
    std::filesystem::create_directories(folder);
    make("a.b", kValueNumber);
    CLogCapture log;
    EXPECT_EQ(eval("DB.backup()"), "");
    EXPECT_TRUE(log.contains("Ruleset Notice: Campaign database backup created."));
    int backups = 0;
    // rfind with position 0 tests for a prefix, and the comparison adds 0 or 1. Exactly one file
    // starting with "db.script." may exist after one backup.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        backups += entry.path().filename().string().rfind("db.script.", 0) == 0;
    EXPECT_EQ(backups, 1);

    start(kNetModeLocal);
    bool copied = false;
    // The callback notes the flag it was given and also returns it, so a call with true both
    // proves that a copy was asked for and reports success to the caller.
    m_campaign.onSaveLocalCharacters = [&](bool copy) { return copied = copy; };
    EXPECT_EQ(eval("DB.backup()"), "");
    EXPECT_TRUE(copied);
    EXPECT_TRUE(log.contains("Ruleset Notice: Character database backup created."));

    // A client has neither the campaign database nor local characters to back up, so the script
    // gets an error instead of a silent no-op.
    start(kNetModeClient);
    EXPECT_EQ(eval("DB.backup()"), "error: backup: Only available while hosting or managing characters.");
}

TEST_F(DBVersion, ExportThenImportRoundTrips)
{
    // The script's handler collects the full node names in the order they are announced. The Lua
    // global 'imported' is read back after each import and emptied between them.
    ASSERT_EQ(run("DB.setValue('chars.id-00001.name', 'string', 'Arn & Co')\n"
                  "DB.setValue('chars.id-00001.hp', 'number', 12)\n"
                  "DB.setValue('chars.id-00002.name', 'string', 'Bel')\n"
                  "DB.createNode('empty')\n"
                  "imported = {}\n"
                  "DB.onImport = function(n) imported[#imported + 1] = n.getNodeName() end"),
              "");
    // With the fourth argument true, each child of 'chars' is written as a <character> element and
    // loses its own name; without an element name, the children keep id-00001 and id-00002. An
    // empty node still gives a file, whereas a missing node gives no error and no file.
    expectCases({
        {"DB.export('out/flat.xml', 'chars', 'character', true)", ""},
        {"DB.export('out/own.xml', 'chars')", ""},
        {"DB.export('out/empty.xml', 'empty')", ""},
        {"DB.export('out/none.xml', 'missing')", ""},
        {"DB.export()", "error: export: Invalid parameter 1"},
        {"DB.export('x.xml')", "error: export: Missing parameter 2"},
    });
    std::string flat = m_dir.read("out/flat.xml");
    // A single tab before the element shows that it sits directly below the root, not inside
    // another wrapper.
    EXPECT_NE(flat.find("\n\t<character>\n"), std::string::npos) << flat;
    EXPECT_EQ(flat.find("id-00001"), std::string::npos) << flat;
    EXPECT_NE(flat.find("Arn &#38; Co"), std::string::npos) << flat;
    std::string empty = m_dir.read("out/empty.xml");
    // A tab followed by an opening bracket would be a child element, so its absence together with
    // the closing root tag means a well-formed but empty export.
    EXPECT_EQ(empty.find("\t<"), std::string::npos) << empty;
    EXPECT_NE(empty.find("</root>"), std::string::npos) << empty;
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("out/none.xml")));

    // With an element name every such element becomes a new child, each announced once.
    ASSERT_EQ(run("DB.setValue('copy.id-00001.name', 'string', 'old')"), "");
    // 'copy' already holds id-00001, so the two imported elements take the next free names,
    // id-00002 and id-00003, and the old record is left alone.
    EXPECT_EQ(eval("DB.import('out/flat.xml', 'copy', 'character')"), "");
    EXPECT_EQ(eval("table.concat(imported, ' ')"), "\"copy.id-00002 copy.id-00003\"");
    EXPECT_EQ(eval("DB.getValue('copy.id-00002.name'), DB.getValue('copy.id-00002.hp'), "
                   "DB.getValue('copy.id-00003.name')"),
              "\"Arn & Co\", 12, \"Bel\"");
    // The version comes from the file just imported, which the export stamped with 3.3. No ruleset
    // is set in this test, so the release part is zeros and empty tables.
    EXPECT_EQ(eval("DB.getImportVersion()"), "3, 3");
    EXPECT_EQ(eval("DB.getImportRulesetVersion()"), "0, 0, {}, {}");

    // Without one, top-level nodes merge: only those that were not there are announced.
    ASSERT_EQ(run("imported = {}\nDB.setValue('again.id-00002.name', 'string', 'kept')"), "");
    // 'again' already has id-00002. Its name changes from 'kept' to 'Bel' without an announcement,
    // and only the newly made id-00001 reaches the handler.
    EXPECT_EQ(eval("DB.import('out/own.xml', 'again')"), "");
    EXPECT_EQ(eval("table.concat(imported, ' ')"), "\"again.id-00001\"");
    EXPECT_EQ(eval("DB.getValue('again.id-00001.hp'), DB.getValue('again.id-00002.name')"), "12, \"Bel\"");
}

// An element name a script gives DB.export is written as the node name the same text makes: "9s" as
// id-9s, so the file parses and DB.import by the same text finds its elements. Written as given, "<9s>"
// made a file that nothing could read.
TEST_F(DBVersion, ExportedElementNamesAreValidAndImportBack)
{
    // Path parts that are plain numbers become node names with a prefix: 'chars.7' is stored as
    // id-7. The last check of this test reads one record by each spelling.
    ASSERT_EQ(
        run("DB.setValue('chars.7.name', 'string', 'Arn')\nDB.setValue('chars.8.name', 'string', 'Bel')"),
        "");
    // The flat export writes one element for each of the two characters. Without the flag, a
    // single element wraps them both, so importing it gives one child, id-00001, with id-7 and
    // id-8 inside.
    expectCases({
        {"DB.export('out/flat.xml', 'chars', '9s', true)", ""},
        {"DB.export('out/wrapped.xml', 'chars', 'hero one')", ""},
    });
    for (const char* file : {"out/flat.xml", "out/wrapped.xml"})
    {
        const std::string text = m_dir.read(file);
        EXPECT_EQ(text.find("<9s"), std::string::npos) << text;
        EXPECT_EQ(text.find("<hero one"), std::string::npos) << text;
        // The text searches only rule out the two raw spellings; parsing the file proves that
        // whatever was written instead is valid XML.
        EXPECT_NE(parseXmlText(text.c_str(), file), nullptr) << text;
    }
    EXPECT_EQ(eval("DB.import('out/flat.xml', 'copy', '9s')"), "");
    EXPECT_EQ(eval("DB.getChildCount('copy')"), "2");
    EXPECT_EQ(eval("DB.import('out/wrapped.xml', 'wrap', 'hero one')"), "");
    EXPECT_EQ(eval("DB.getValue('wrap.id-00001.id-7.name'), DB.getValue('wrap.id-00001.8.name')"),
              "\"Arn\", \"Bel\"");
}

TEST_F(DBVersion, ImportErrors)
{
    // The inner element is never closed, so the file opens but does not parse. This keeps the
    // "Unable to parse file" case apart from the missing file.
    m_dir.write("bad.xml", "<root><a></root>");
    // Releases are separated by a bar. An entry without a name belongs to the session's ruleset,
    // and the others are written as name:major.minor, so this text gives majors 1 and 4 and minors
    // 2 and 5.
    m_dir.write("good.xml",
                "<root version=\"2.9\" release=\"1.2|other:4.5\"><x type=\"number\">1</x></root>");
    // The last two cases read what the import before them left behind, so they must stay after it.
    // An explicit nil is accepted as the target, while leaving the argument out is an error.
    expectCases({
        {"DB.import()", "error: import: Invalid parameter 1"},
        {"DB.import('good.xml')", "error: import: Missing parameter 2"},
        {"DB.import('good.xml', {})", "error: import: Invalid parameter 2"},
        {"DB.import('good.xml', 't', '')", "error: import: Invalid parameter 3"},
        {"DB.import('good.xml', 't', {})", "error: import: Invalid parameter 3"},
        {"DB.import('missing.xml', 't')", "error: import: Unable to open file"},
        {"DB.import('bad.xml', 't')", "error: import: Unable to parse file"},
        {"DB.import('good.xml', nil)", ""},
        {"DB.import('good.xml', 't')", ""},
        {"DB.getValue('t.x')", "1"},
        {"DB.getImportVersion()", "2, 9"},
        // The first release belongs to the session's ruleset (none here).
        {"DB.getImportRulesetVersion()", "1, 2, {=1, other=4}, {=2, other=5}"},
    });
    // Importing needs a host or a local session. The fixture starts out hosting, so the client and
    // local modes are entered here one after the other.
    start(kNetModeClient);
    EXPECT_EQ(eval("DB.import('good.xml', 't')"), "error: import: Only available while hosting.");
    EXPECT_EQ(eval("DB.export('x.xml', 't')"),
              "error: export: Only available while hosting or managing characters.");
    start(kNetModeLocal);
    EXPECT_EQ(eval("DB.import('good.xml', 'local')"), "");
}

// File names from scripts stay inside the data directory: clients run the host's scripts.
TEST_F(DBVersion, PathsOutsideTheDataDirectoryAreRefused)
{
    CTempDir outside;
    outside.write("secret.xml", "<root><s type=\"string\">x</s></root>");
    // The link's own name lies inside the data directory, and only following it shows that the
    // target is elsewhere. A check of the name's text alone would let these cases through.
    ASSERT_EQ(symlink(outside.path().c_str(), m_dir.file("link").c_str()), 0);
    // The node to export must exist: exporting a missing node returns without an error, and the
    // refusals below would then not be seen.
    make("n.v", kValueNumber);
    CLogCapture log;
    // The backslashes are halved twice, by C++ and by Lua, so the last script passes
    // sub\..\..\out.xml. Backslashes must count as separators for its two parent steps to be
    // noticed.
    expectCases({
        {"DB.import('../secret.xml', 't')", "error: import: Unable to open file"},
        {"DB.import('link/secret.xml', 't')", "error: import: Unable to open file"},
        {"DB.export('../out.xml', 'n')", "error: export: Unable to create file"},
        {"DB.export('link/out.xml', 'n')", "error: export: Unable to create file"},
        {"DB.export('link/new/out.xml', 'n')", "error: export: Unable to create file"},
        {"DB.export('sub\\\\..\\\\..\\\\out.xml', 'n')", "error: export: Unable to create file"},
    });
    // The folder holds a readable file of this name, so the error comes from the refusal and not
    // from a missing file.
    std::string absolute = "DB.import('" + outside.file("secret.xml") + "', 't')";
    EXPECT_EQ(eval(absolute), "error: import: Unable to open file");
    absolute = "DB.export('" + outside.file("out.xml") + "', 'n')";
    EXPECT_EQ(eval(absolute), "error: export: Unable to create file");
    // An absolute name that climbs out through folders the write would create.
    std::string climb = m_dir.file("made/../../") + "climbed.xml";
    EXPECT_EQ(eval("DB.export('" + climb + "', 'n')"), "error: export: Unable to create file");
    // The refusal has to come before any folder is made. Otherwise "made" would exist even though
    // the write itself was turned down.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("made")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("../climbed.xml")));
    EXPECT_TRUE(log.contains("Refused unsafe path (link/secret.xml)"));
    EXPECT_FALSE(std::filesystem::exists(outside.file("out.xml")));
    // The link/new case would have needed a new folder in the linked directory, so this shows that
    // nothing was created there either.
    EXPECT_FALSE(std::filesystem::exists(outside.file("new")));

    // An absolute name inside the data directory is fine.
    EXPECT_EQ(eval("DB.export('" + m_dir.file("inside.xml") + "', 'n')"), "");
    EXPECT_TRUE(std::filesystem::exists(m_dir.file("inside.xml")));
}

// A ruleset's script could replace another campaign's database, its backups or state, the persistent
// tables or installed content through a name inside the data directory; a file the user chose stays open.
TEST_F(DBVersion, TheProgramsOwnFilesAreRefusedToScripts)
{
    const char* kept[] = {"campaigns/other/db.xml",
                          "campaigns/other/db.backup.20261215.xml",
                          "campaigns/other/DB.restore.xml",
                          "campaigns/other/CampaignRegistry.lua",
                          "campaigns/other/campaign.xml",
                          "campaigns/other/moduledb/m.xml",
                          "GlobalRegistry.lua",
                          "characters/Wayfarer.xml",
                          "cache/host/db.xml",
                          "rulesets/Wayfarer/base.xml",
                          "modules/m/db.xml"};
    // Every file gets content that parses, so a failed import can't be blamed on a missing or
    // broken file, and a changed file is noticed.
    for (const char* file : kept)
        m_dir.write(file, "<root><s type=\"string\">own</s></root>");
    // Through this link, 'sneak/db.xml' is the other campaign's database under a harmless name, so
    // the refusal has to look at the resolved path.
    ASSERT_EQ(symlink(m_dir.file("campaigns/other").c_str(), m_dir.file("sneak").c_str()), 0);
    make("n.v", kValueNumber);
    CLogCapture log;
    for (const char* file : kept)
    {
        EXPECT_EQ(eval(std::string("DB.export('") + file + "', 'n')"), "error: export: Unable to create file")
            << file;
        EXPECT_EQ(eval(std::string("DB.import('") + file + "', 't')"), "error: import: Unable to open file")
            << file;
        // The export must fail without having emptied or replaced the file first, so its bytes are
        // compared with what was written above.
        EXPECT_EQ(m_dir.read(file), "<root><s type=\"string\">own</s></root>") << file;
    }
    EXPECT_EQ(eval("DB.export('sneak/db.xml', 'n')"), "error: export: Unable to create file");
    EXPECT_EQ(eval("DB.export('" + m_dir.file("campaigns/other/db.xml") + "', 'n')"),
              "error: export: Unable to create file");
    // Each listed file holds an element s, and each import aimed at 't'. One import getting
    // through would have left t.s.
    EXPECT_EQ(find("t.s"), nullptr);
    EXPECT_TRUE(log.contains("Refused a script's access to a file the program keeps for itself "
                             "(campaigns/other/db.xml)"));

    // Other files of a campaign's folder, and a protected one the user chose in a dialog, stay open.
    EXPECT_EQ(eval("DB.export('campaigns/other/export/npcs.xml', 'n')"), "");
    EXPECT_EQ(eval("DB.import('campaigns/other/export/npcs.xml', 't')"), "");
    const std::string chosen = m_dir.file("campaigns/other/db.xml");
    // Being chosen lifts the refusal for exactly this path, the same one that was turned down a
    // few lines earlier. The list is emptied afterwards, because it isn't part of the fixture and
    // would reach into later tests.
    rememberUserChosenFile(chosen);
    EXPECT_EQ(eval("DB.export('" + chosen + "', 'n')"), "");
    forgetUserChosenFiles();
}

// A file the user picked in one of the program's file dialogs may lie anywhere; every other name stays
// inside the data directory.
TEST_F(DBVersion, AFileTheUserChoseInADialogMayLieOutsideTheDataDirectory)
{
    CTempDir home;
    setString(make("n.name", kValueString), "Ayla");
    const std::string chosen = home.file("chosen.xml");
    // This neighbour in the same folder is never remembered, which shows that the permission
    // covers one file and not its directory.
    const std::string other = home.file("other.xml");
    rememberUserChosenFile(chosen);
    // The cases run in order: the export creates the chosen file that the import then reads into
    // 'copy'. The last name contains the chosen path but resolves to other.xml, so comparing only
    // the beginning of the name would be wrong.
    const std::pair<std::string, std::string> cases[] = {
        {"DB.export('" + chosen + "', 'n')", ""},
        {"DB.import('" + chosen + "', 'copy')", ""},
        {"DB.export('" + other + "', 'n')", "error: export: Unable to create file"},
        {"DB.import('" + other + "', 'copy')", "error: import: Unable to open file"},
        {"DB.export('" + home.file("chosen.xml/../other.xml") + "', 'n')",
         "error: export: Unable to create file"},
    };
    for (const auto& [script, result] : cases)
        EXPECT_EQ(eval(script), result) << script;
    EXPECT_TRUE(std::filesystem::exists(chosen));
    EXPECT_FALSE(std::filesystem::exists(other));
    ASSERT_NE(find("copy.name"), nullptr);
    EXPECT_EQ(static_cast<CStringValue*>(find("copy.name")->getValue())->getValue(), "Ayla");
    forgetUserChosenFiles();
    // The file still exists, but once the list is emptied its path is refused like any other name
    // outside the data directory.
    EXPECT_EQ(eval("DB.export('" + chosen + "', 'n')"), "error: export: Unable to create file");
}

// The conversion keeps who hosts the campaign and its password, read from the session as the program
// installs it: a hosted campaign with a password comes back with both, one without stays without.
TEST_F(DBVersion, ConvertCampaign)
{
    CSessionManager::setCampaignName("camp");
    const std::string folder = gSession.getCampaignFolder();
    std::filesystem::create_directories(folder);
    // Only 'newrules' is known, so 'unknown' reaches the error for a ruleset that does not exist,
    // whatever release was written to the output argument.
    m_host.onFindRulesetRelease = [](const std::string& name, int32_t& release)
    {
        release = 1000;
        return name == "newrules";
    };
    // The fixture hosts.
    gLocalUser.setName("gm");
    expectCases({
        {"DB.convertCampaign()", "error: convertCampaign: Invalid argument"},
        {"DB.convertCampaign({})", "error: convertCampaign: Invalid argument"},
        {"DB.convertCampaign('unknown')",
         "error: convertCampaign: The requested ruleset [unknown] does not exist."},
    });
    // The expected texts differ in one line: with an empty password, the password element is left
    // out altogether and not written empty.
    const struct
    {
        const char* password;
        const char* expected;
    } cases[] = {
        {"s3cret", "<root version=\"3.3\">\n\t<password>s3cret</password>\n\t<ruleset>newrules</ruleset>\n"
                   "\t<username>gm</username>\n</root>\n"},
        {"", "<root version=\"3.3\">\n\t<ruleset>newrules</ruleset>\n\t<username>gm</username>\n</root>\n"},
    };
    for (const auto& c : cases)
    {
        CSessionManager::setCampaignPassword(c.password);
        // The name is cleared in each round so that the check below proves this conversion set it;
        // otherwise the second round would pass on the first round's value.
        gRulesetManager.setSessionRulesetName("");
        EXPECT_EQ(eval("DB.convertCampaign('newrules')"), "true");
        // The folder name is joined without a separator, so it has to end in one already.
        const std::string settings = readFileBytes(folder + "campaign.xml");
        EXPECT_NE(settings.find(c.expected), std::string::npos) << settings;
        EXPECT_EQ(gRulesetManager.getSessionRulesetName(), "newrules");
    }
    // TearDown of this fixture resets neither the password nor the local user's name, so the test
    // takes both back itself.
    CSessionManager::setCampaignPassword("");
    gLocalUser.setName("");
}

// Characters imported in a local session get local identity ids and are registered as identities.
TEST_F(DBVersion, LocalCharacterImport)
{
    m_dir.write("chars.xml", "<root><character><name type=\"string\">Ana</name></character>"
                             "<character><name type=\"string\">Bo</name></character><other/></root>");
    start(kNetModeLocal);
    int next = 0;
    std::vector<std::string> identities;
    // This is what makes 'charsheet' the root of the characters. The later import into 'npcs' runs
    // in the same local session but gets ordinary ids, because its target is a different node.
    m_campaign.characterRoot = "charsheet";
    // The ids count up from one, padded to five digits: the first call gives localid-00001 and the
    // second localid-00002.
    m_services.onMakeLocalIdentityId = [&]
    {
        char name[32];
        std::snprintf(name, sizeof(name), "localid-%05d", ++next);
        return std::string(name);
    };
    m_services.onAddLocalIdentity = [&](CDataBaseNode* node) { identities.push_back(node->getName()); };
    EXPECT_EQ(eval("DB.import('chars.xml', 'charsheet', 'character')"), "");
    EXPECT_EQ(
        eval("DB.getValue('charsheet.localid-00001.name'), DB.getValue('charsheet.localid-00002.name')"),
        "\"Ana\", \"Bo\"");
    // One identity per <character>, in file order; the <other> element does not match the
    // requested name and adds nothing.
    EXPECT_EQ(identities, (std::vector<std::string>{"localid-00001", "localid-00002"}));
    // Elsewhere the generated names are the target's own.
    EXPECT_EQ(eval("DB.import('chars.xml', 'npcs', 'character')"), "");
    EXPECT_EQ(eval("DB.getChildCount('npcs'), DB.getValue('npcs.id-00002.name')"), "2, \"Bo\"");
    // The count is still 2, so the import into 'npcs' registered no identities.
    EXPECT_EQ(identities.size(), 2u);
}

// A child that cannot be created stops the import: what was read stays, and nothing is announced.
TEST_F(DBVersion, ImportStopsAtAChildItCannotCreate)
{
    m_dir.write("chars.xml", "<root><character><name type=\"string\">Ana</name></character>"
                             "<character><name type=\"string\">Bo</name></character></root>");
    start(kNetModeLocal);
    // The second id is empty and can't name a node, so the import of the second character fails
    // after the first has been read.
    std::vector<std::string> ids = {"localid-00001", ""};
    size_t next = 0;
    int identities = 0;
    m_campaign.characterRoot = "charsheet";
    // The index wraps around, so a third request would get the first id again and not read past
    // the end of the list.
    m_services.onMakeLocalIdentityId = [&] { return ids[next++ % ids.size()]; };
    m_services.onAddLocalIdentity = [&](CDataBaseNode*) { ++identities; };
    ASSERT_EQ(run("imported = 0\nDB.onImport = function(n) imported = imported + 1 end"), "");
    EXPECT_EQ(eval("DB.import('chars.xml', 'charsheet', 'character')"),
              "error: import: Unable to create child ''");
    // Ana's record stays and is the only child, yet the handler never ran. Announcing waits until
    // all the elements have been read.
    EXPECT_EQ(eval("DB.getValue('charsheet.localid-00001.name'), DB.getChildCount('charsheet'), imported"),
              "\"Ana\", 1, 0");
    // Registration waits too: even the first character, which was created without trouble, is not
    // registered once a later one fails.
    EXPECT_EQ(identities, 0);
}
