// Opening a hosted campaign: the daily copy of its database and the rescue copy of a restore file that an
// earlier crash left behind.
#include "network/SessionManager.h"

#include "base/Globals.h"
#include "base/Util.h"
#include "content/RulesetManager.h"
#include "io/FileUtil.h"
#include "platform/Dialog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace
{
// Opens a campaign inside a temporary data directory, then looks at the files left on disk and the
// dialogs that came up. The fixture points gDataDir at m_dir and installs recordBox as the dialog
// handler, so a message box becomes an entry in gBoxes instead of waiting for a user. The tests
// write db.xml or db.restore.xml first, open the campaign one or more times and compare names,
// contents and texts. The data directory, the handler and the campaign and ruleset names are
// process-wide, so TearDown restores or clears them.
std::vector<std::string> gBoxes;

// Caption and text are joined by a bar so that one comparison covers both; OK is answered at once,
// as if the user had confirmed.
int recordBox(const std::string& text, const std::string& caption, unsigned)
{
    gBoxes.push_back(caption + "|" + text);
    return qmplat::kIdOk;
}

class SessionManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedDataDir = gDataDir;
        gDataDir = m_dir.path();
        // The name has a colon and a space, so the folder carries its encoded form. The tests pass
        // the plain name to openCampaign() and thereby check that it reaches the same folder.
        m_folder = m_dir.path() + "campaigns/" + encodeFileName("Night: Road") + "/";
        // filesStartingWith() iterates over this folder, and directory_iterator throws when it
        // does not exist.
        std::filesystem::create_directories(m_folder);
        m_previousHandler = qmplat::setDialogHandler(recordBox);
        // The list outlives the fixture, so boxes from an earlier test would spoil the counts.
        gBoxes.clear();
    }
    void TearDown() override
    {
        qmplat::setDialogHandler(m_previousHandler);
        CSessionManager::setCampaignName("");
        gRulesetManager.setSessionRulesetName("");
        gDataDir = m_savedDataDir;
    }
    std::vector<std::string> filesStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder))
        {
            std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0)
                names.push_back(name);
        }
        // Stamps grow with time: in name order, the oldest first.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string read(const std::string& name) const { return m_dir.read(relative(name)); }
    void write(const std::string& name, const std::string& bytes) const
    {
        m_dir.write(relative(name), bytes);
    }
    // CTempDir takes names relative to its root. Cutting off the length of path() is enough
    // because SetUp built m_folder by appending to it.
    std::string relative(const std::string& name) const
    {
        return m_folder.substr(m_dir.path().size()) + name;
    }

    CTempDir m_dir;
    std::string m_folder;
    std::string m_savedDataDir;
    qmplat::DialogHandler m_previousHandler = nullptr;
};
} // namespace

TEST_F(SessionManagerTest, DailyCopyIsMadeOncePerDayAndOnlyFromAnExistingDatabase)
{
    // One capture spans all three openings, so the count of 1 at the end covers the first, which
    // had nothing to copy, and the third, which found the day's copy.
    CLogCapture log;
    CSessionManager::openCampaign("Night: Road", "Wayfarer");
    EXPECT_TRUE(filesStartingWith("db.session.").empty()) << "no db.xml, no copy";
    EXPECT_EQ(CSessionManager::getChatLogPath(), m_folder + "chatlog.html");

    write("db.xml", "first");
    CSessionManager::openCampaign("Night: Road", "Wayfarer");
    const std::string daily = "db.session." + makeDayTimeStamp() + ".xml";
    EXPECT_EQ(filesStartingWith("db.session."), std::vector<std::string>{daily});
    EXPECT_EQ(read(daily), "first");

    // The second opening on the same day leaves the copy as it was and says nothing.
    write("db.xml", "second");
    CSessionManager::openCampaign("Night: Road", "Wayfarer");
    EXPECT_EQ(read(daily), "first");
    EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                            [](const std::string& line)
                            { return line.find("Daily session backup created.") != std::string::npos; }),
              1);
    EXPECT_TRUE(gBoxes.empty());
}

TEST_F(SessionManagerTest, RestoreFileGetsARescueCopyAndAWarningAtEachOpening)
{
    write("db.xml", "current");
    write("db.restore.xml", "restore");
    CSessionManager::openCampaign("Night: Road", "Wayfarer");
    CSessionManager::openCampaign("Night: Road", "Wayfarer");

    // Two openings in quick succession must give two names; if they shared a stamp, the second
    // copy would replace the first and only one would be found.
    std::vector<std::string> backups = filesStartingWith("db.backup.");
    ASSERT_EQ(backups.size(), 2u);
    for (const std::string& name : backups)
        EXPECT_EQ(read(name), "restore");
    EXPECT_EQ(read("db.restore.xml"), "restore") << "the restore file is left to the database";
    ASSERT_EQ(gBoxes.size(), 2u);
    // The sorted list puts the older copy first, so backups[0] belongs to the first box.
    EXPECT_EQ(gBoxes[0],
              "Possible campaign database corruption|A backup database was found. It is probably the "
              "result of an earlier program crash, \nand has been copied to: \n\n\t" +
                  m_folder + backups[0] +
                  "\n\nIf you find the current campaign has been corrupted, please copy this file to "
                  "\n\n\t" +
                  m_folder + "db.xml\n\nto restore this backup.");
}
