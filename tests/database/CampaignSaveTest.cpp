// Loading and saving the campaign's "db.xml": the failure path of a damaged file, atomic saves that keep
// the old file and the restore copy when writing fails, and the portrait clean-up.
#include "DataBaseTestSupport.h"

#include "base/Globals.h"
#include "database/CampaignDatabase.h"
#include "database/DataBaseManager.h"
#include "database/FormattedTextValue.h"
#include "network/SessionManager.h"
#include "platform/Dialog.h"
#include "support/ScenarioWait.h"
#include "support/SeamRecorders.h"
#include "support/TestSupport.h"

#include <sys/stat.h>

#include <filesystem>

namespace
{
std::vector<std::string> gBoxes;

int recordBox(const std::string& text, const std::string& caption, unsigned flags)
{
    gBoxes.push_back(caption + "|" + std::to_string(flags) + "|" + text);
    return qmplat::kIdOk;
}

const char kGood[] =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
    "\t<charsheet>\n\t\t<id-00001>\n\t\t\t<name type=\"string\">Ann</name>\n\t\t</id-00001>\n"
    "\t</charsheet>\n</root>\n";

class CampaignSaveTest : public CDataBaseTest
{
protected:
    void SetUp() override
    {
        CDataBaseTest::SetUp();
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
        CSessionManager::setCampaignName("Test");
        m_folder = m_dir.path() + "campaigns/Test/";
        std::filesystem::create_directories(m_folder + "portraits");
        setMode(kNetModeHost);
        m_previousHandler = qmplat::setDialogHandler(recordBox);
        gBoxes.clear();
        m_campaign.characterRoot = "charsheet";
    }
    void TearDown() override
    {
        qmplat::setDialogHandler(m_previousHandler);
        CSessionManager::setCampaignName("");
        gDataDir = m_oldDataDir;
        CDataBaseTest::TearDown();
    }
    std::string file(const std::string& name) const { return m_folder + name; }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
    std::vector<std::string> backups() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder))
        {
            std::string name = entry.path().filename().string();
            if (name.rfind("db.backup.", 0) == 0)
                names.push_back(name);
        }
        return names;
    }

    CTempDir m_dir;
    std::string m_folder;
    std::string m_oldDataDir;
    qmplat::DialogHandler m_previousHandler = nullptr;
    CCampaignDataRecorder m_campaign;
};

TEST_F(CampaignSaveTest, LoadSaveRoundTripKeepsRestoreCopyUntilFullSave)
{
    writeFileBytes(file("db.xml"), kGood);
    loadCampaignDatabase();
    EXPECT_FALSE(campaignLoadFailed());
    ASSERT_TRUE(find("charsheet.id-00001.name"));
    EXPECT_EQ(readFileBytes(file("db.restore.xml")), kGood);

    EXPECT_TRUE(saveCampaignDatabase(false)); // an autosave leaves the restore copy
    EXPECT_EQ(readFileBytes(file("db.xml")), kGood);
    EXPECT_TRUE(exists("db.restore.xml"));
    EXPECT_TRUE(leftTemporaries(m_folder).empty());
    EXPECT_TRUE(saveCampaignDatabase(true));
    EXPECT_FALSE(exists("db.restore.xml"));
    EXPECT_TRUE(gBoxes.empty());
}

TEST_F(CampaignSaveTest, MissingDatabaseStartsEmptyWithoutCopies)
{
    loadCampaignDatabase();
    EXPECT_TRUE(gCampaignRoot->children().empty());
    EXPECT_FALSE(exists("db.restore.xml"));
    EXPECT_TRUE(backups().empty());
}

// Regression: a campaign without a database file reported version 0.0 and no ruleset release (or what an
// earlier campaign of the run had), and 3.3 with the ruleset's release once saved and read again.
TEST_F(CampaignSaveTest, ANewCampaignHasTheVersionsOfAFileWrittenNow)
{
    gSession.setRulesetName("core");
    gSession.setRulesetRelease("1.2|other:4.5");
    gCampaignVersion = {2008, 7000, {{"old", 1}}, "7.0|old:0.1"};
    auto records = []
    {
        std::string text = std::to_string(gCampaignVersion.version) + " " +
                           std::to_string(gCampaignVersion.rulesetRelease) + " " +
                           gCampaignVersion.releaseText;
        for (const auto& [name, release] : gCampaignVersion.releases)
            text += " " + name + "=" + std::to_string(release);
        return text;
    };
    const std::string expected = "3003 1002 1.2|other:4.5 core=1002 other=4005";
    loadCampaignDatabase();
    EXPECT_EQ(records(), expected);
    ASSERT_TRUE(saveCampaignDatabase(true));
    gCampaignVersion = {};
    loadCampaignDatabase();
    EXPECT_EQ(records(), expected);
    gSession.setRulesetName("");
    gSession.setRulesetRelease("");
    gCampaignVersion = currentFormatVersionRecord();
}

TEST_F(CampaignSaveTest, TruncatedFileIsBackedUpAndReported)
{
    std::string damaged = std::string(kGood).substr(0, 90);
    writeFileBytes(file("db.xml"), damaged);
    loadCampaignDatabase();
    EXPECT_TRUE(campaignLoadFailed());
    EXPECT_TRUE(gCampaignRoot->children().empty());
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(readFileBytes(file(backups()[0])), damaged);
    EXPECT_EQ(readFileBytes(file("db.restore.xml")), damaged);
    ASSERT_EQ(gBoxes.size(), 1u);
    EXPECT_EQ(gBoxes[0].rfind(
                  "Error loading data|" + std::to_string(qmplat::kMbOk | qmplat::kMbIconError) +
                      "|Error while loading campaign database.\n\nA XML parse error occurred processing "
                      "file db.xml",
                  0),
              0u)
        << gBoxes[0];
    EXPECT_NE(gBoxes[0].find("\n\nBack up of original database file saved to:\n" + file(backups()[0])),
              std::string::npos);

    // A second failure in the same second gets its own stamp.
    clearDatabase();
    loadCampaignDatabase();
    EXPECT_EQ(backups().size(), 2u);
}

// Regression: a db.xml the reader took in part (a DOCTYPE with an internal subset, a second root, text
// after the root) loaded as an empty or partial campaign without a word; the exit save wrote over it and
// removed the restore copy, and after a second start the campaign was in no file. Such a file is now
// backed up and reported as any damaged one, and no save of that session writes over it, through a
// second start too. The well-formed forms beside them load as before.
TEST_F(CampaignSaveTest, ADatabaseReadOnlyInPartIsBackedUpAndNeverSavedOver)
{
    const std::string body = std::string(kGood).substr(std::string(kGood).find("<root"));
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n";
    struct Case
    {
        const char* name;
        std::string text;
        bool loads;
    };
    const Case cases[] = {
        {"subset", declaration + "<!DOCTYPE root [ <!ENTITY x \"y\"> ]>\n" + body, false},
        {"second root", declaration + body + "<root version=\"3.3\"/>\n", false},
        {"trailing text", declaration + body + "lost\n", false},
        {"no root", declaration + "<!-- nothing -->\n", false},
        {"system doctype", declaration + "<!DOCTYPE root SYSTEM \"db.dtd\">\n" + body, true},
        {"bom", "\xEF\xBB\xBF" + declaration + body, true},
        {"comment and instruction", declaration + "<!-- kept -->\n<?note x?>\n" + body, true},
        {"crlf", declaration.substr(0, declaration.size() - 1) + "\r\n" + body, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        writeFileBytes(file("db.xml"), c.text);
        for (int start = 0; start < 2; ++start)
        {
            gBoxes.clear();
            clearDatabase();
            CLogCapture log;
            loadCampaignDatabase();
            EXPECT_EQ(campaignLoadFailed(), !c.loads);
            if (c.loads)
            {
                EXPECT_TRUE(find("charsheet.id-00001.name"));
                EXPECT_TRUE(gBoxes.empty());
                EXPECT_TRUE(saveCampaignDatabase(true));
                EXPECT_NE(readFileBytes(file("db.xml")).find("Ann"), std::string::npos);
                continue;
            }
            EXPECT_TRUE(gCampaignRoot->children().empty());
            EXPECT_EQ(backups().size(), size_t(start + 1));
            ASSERT_EQ(gBoxes.size(), 1u);
            EXPECT_NE(gBoxes[0].find("A XML parse error occurred processing file db.xml - Error on line"),
                      std::string::npos)
                << gBoxes[0];
            EXPECT_EQ(readFileBytes(file("db.restore.xml")), c.text);
            // What the session makes meanwhile is not written over the file, and the save says so; the
            // restore copy of that same file goes at the full save, so that the next start tells of no
            // crash.
            make("charsheet.id-00009");
            EXPECT_FALSE(saveCampaignDatabase(false));
            EXPECT_TRUE(exists("db.restore.xml"));
            EXPECT_FALSE(saveCampaignDatabase(true));
            EXPECT_FALSE(exists("db.restore.xml"));
            EXPECT_TRUE(log.contains("The campaign database was not saved: " + file("db.xml")));
            EXPECT_EQ(readFileBytes(file("db.xml")), c.text);
            for (const std::string& backup : backups())
                EXPECT_EQ(readFileBytes(file(backup)), c.text);
        }
    }
}

TEST_F(CampaignSaveTest, FailedSaveKeepsOldFileAndRestoreCopyAndSaysSo)
{
    writeFileBytes(file("db.xml"), kGood);
    loadCampaignDatabase();
    setString(find("charsheet.id-00001.name"), "Changed");
    {
        // A file-size limit makes every write of db.xml fail part-way, as a full disk would.
        CFileSizeLimit limit(16);
        CLogCapture log;
        EXPECT_FALSE(saveCampaignDatabase(true));
        EXPECT_TRUE(log.contains("Unable to save file (" + file("db.xml") + ")"));
    }
    EXPECT_EQ(readFileBytes(file("db.xml")), kGood);
    EXPECT_TRUE(exists("db.restore.xml"));
    EXPECT_TRUE(leftTemporaries(m_folder).empty());

    EXPECT_TRUE(saveCampaignDatabase(true));
    EXPECT_NE(readFileBytes(file("db.xml")).find("Changed"), std::string::npos);
    EXPECT_FALSE(exists("db.restore.xml"));
}

// Regression: "/save" and the autosave wrote the database file in the main loop, and at 5,000 records and
// 2,000 tokens held the table for 1-2 s. The text is now taken in the loop and a worker writes the file:
// callers hear of the save from the loop's step once the file is written; the file is byte for byte what a
// save in one step writes of the state when the save was asked for; a save asked for meanwhile starts only
// when the first has ended; a full save (the exit) ends the one under way first; a failed write is reported
// as failed and keeps the old file.
TEST_F(CampaignSaveTest, ASaveWritesTheDatabaseOffTheMainLoop)
{
    writeFileBytes(file("db.xml"), kGood);
    loadCampaignDatabase();
    setString(find("charsheet.id-00001.name"), "First");
    const std::string first = databaseFileText(gCampaignRoot, false);
    std::vector<std::string> heard;
    auto note = [&](const std::string& name)
    {
        return [&heard, name, this](bool saved)
        { heard.push_back(name + (saved ? " saved: " : " failed: ") + readFileBytes(file("db.xml"))); };
    };
    saveCampaignDatabaseInBackground(note("one"));
    EXPECT_TRUE(heard.empty());
    setString(find("charsheet.id-00001.name"), "Second");
    saveCampaignDatabaseInBackground(note("two"));
    ASSERT_TRUE(waitForStep(
        "both saves to end",
        [&]
        {
            stepCampaignSave();
            return heard.size() == 2;
        },
        30));
    EXPECT_EQ(heard[0], "one saved: " + first);
    ASSERT_TRUE(writeDatabaseFile(file("one-step.xml"), gCampaignRoot, false) == 0);
    EXPECT_EQ(heard[1], "two saved: " + readFileBytes(file("one-step.xml")));
    EXPECT_TRUE(exists("db.restore.xml"));

    // The exit's full save ends the save under way, then writes everything itself.
    heard.clear();
    setString(find("charsheet.id-00001.name"), "Third");
    saveCampaignDatabaseInBackground(note("three"));
    setString(find("charsheet.id-00001.name"), "Last");
    EXPECT_TRUE(saveCampaignDatabase(true));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard[0].find("three saved: "), std::string::npos);
    EXPECT_NE(heard[0].find(">Third<"), std::string::npos);
    EXPECT_NE(readFileBytes(file("db.xml")).find(">Last<"), std::string::npos);
    EXPECT_FALSE(exists("db.restore.xml"));

    // A write that fails (a file-size limit, as a full disk) is reported so, and the old file stays.
    heard.clear();
    const std::string kept = readFileBytes(file("db.xml"));
    setString(find("charsheet.id-00001.name"), "Lost");
    {
        CFileSizeLimit limit(16);
        CLogCapture log;
        saveCampaignDatabaseInBackground(note("four"));
        finishCampaignSave();
        EXPECT_TRUE(log.contains("Unable to save file (" + file("db.xml") + ")"));
    }
    EXPECT_EQ(heard, std::vector<std::string>{"four failed: " + kept});
    EXPECT_TRUE(leftTemporaries(m_folder).empty());
}

TEST_F(CampaignSaveTest, PortraitCleanUpFollowsIdentitiesButNotAfterAFailedLoad)
{
    for (const char* name : {"id-00001", "id-00002", ".hidden"})
        writeFileBytes(file(std::string("portraits/") + name), "png");
    std::filesystem::create_directory(file("portraits/folder"));

    writeFileBytes(file("db.xml"), "<root><broken>");
    loadCampaignDatabase();
    ASSERT_TRUE(campaignLoadFailed());
    // A script re-creates the character root; the identities of the damaged file are unknown.
    make("charsheet.id-00009");
    {
        CLogCapture log;
        EXPECT_FALSE(saveCampaignDatabase(true));
    }
    EXPECT_EQ(readFileBytes(file("db.xml")), "<root><broken>");
    EXPECT_TRUE(exists("portraits/id-00001"));
    EXPECT_TRUE(exists("portraits/id-00002"));

    clearDatabase();
    writeFileBytes(file("db.xml"), kGood);
    loadCampaignDatabase();
    EXPECT_TRUE(saveCampaignDatabase(true));
    EXPECT_TRUE(exists("portraits/id-00001"));
    EXPECT_FALSE(exists("portraits/id-00002"));
    EXPECT_TRUE(exists("portraits/.hidden"));
    EXPECT_TRUE(exists("portraits/folder"));
}

TEST_F(CampaignSaveTest, ClientsNeverWriteTheDatabase)
{
    int characterSaves = 0;
    m_campaign.onSaveClientCharacters = [&]
    {
        ++characterSaves;
        return true;
    };
    setMode(kNetModeClient);
    EXPECT_TRUE(saveCampaignDatabase(false));
    setMode(kNetModeClientJoin);
    EXPECT_TRUE(saveCampaignDatabase(false));
    EXPECT_EQ(characterSaves, 1);
    EXPECT_FALSE(exists("db.xml"));
}
} // namespace

// Regression: texts were written as they are but read back folded (runs of blanks to one, the ends
// trimmed), so after a restart "a  b   c" read "a b c" and "  lead" read "lead" although db.xml held them
// right. A text of white space alone, which the parser drops from between tags, goes in a CDATA section.
// Formatted text keeps its folding: its reader restores the spacing at style boundaries.
TEST_F(CampaignSaveTest, TextsComeBackAsTheyWereWrittenAfterARestart)
{
    const std::string texts[] = {"a  b   c", "  lead", "trail  ", "  ", "x\ty", "line\none", "\t"};
    // Tabs and other control bytes of a string value read back as blanks, as its unescaping has them.
    const std::string expected[] = {"a  b   c", "  lead", "trail  ", "  ", "x y", "line\none", " "};
    for (size_t i = 0; i < std::size(texts); ++i)
        setString(
            gCampaignRoot->findOrCreateNode("texts.t" + std::to_string(i), false, kValueString, nullptr, 0),
            texts[i]);
    CDataBaseNode* notes =
        gCampaignRoot->findOrCreateNode("texts.notes", false, kValueFormattedText, nullptr, 0);
    auto* formatted = static_cast<CFormattedTextValue*>(notes->getValue());
    formatted->setXmlString("<p>Hello <b>World</b></p>");
    ASSERT_TRUE(saveCampaignDatabase(true));

    clearDatabase();
    loadCampaignDatabase();
    ASSERT_FALSE(campaignLoadFailed());
    for (size_t i = 0; i < std::size(texts); ++i)
    {
        CDataBaseNode* node = find("texts.t" + std::to_string(i));
        ASSERT_TRUE(node) << i;
        EXPECT_EQ(static_cast<CStringValue*>(node->getValue())->getValue(), expected[i]) << i;
    }
    CDataBaseNode* loaded = find("texts.notes");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(static_cast<CFormattedTextValue*>(loaded->getValue())->getText(), "Hello World");
}
