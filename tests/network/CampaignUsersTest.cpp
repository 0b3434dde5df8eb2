// The campaign's list of the names its data gave a record to, on disk between two sessions.
#include "protocol/CampaignUsers.h"
#include "protocol/NetUser.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
class CampaignUsersTest : public testing::Test
{
protected:
    void TearDown() override { CNetUser::deleteAll(); }

    // Whether the name is known to the campaign in a session that read the folder and whose data name
    // nobody.
    bool knownAfterLoad(const std::string& name)
    {
        CNetUser::deleteAll();
        CCampaignUsers next;
        next.load(m_dir.path());
        const CNetUser* user = CNetUser::find(name);
        return user != nullptr && user->isKnownToCampaign();
    }

    // A session in which the data name these users, saved at `now`.
    void sessionNaming(const std::vector<std::string>& named, int64_t now)
    {
        CNetUser::deleteAll();
        CCampaignUsers users;
        users.load(m_dir.path());
        for (const std::string& name : named)
            CNetUser::findOrCreate(name)->markKnownToCampaign();
        ASSERT_TRUE(users.save(m_dir.path(), now));
    }

    CTempDir m_dir;
};
} // namespace

// Those the data gave a record to are known from then on, names with blanks and markup as they were, also
// once the data name them no longer. Being let in, or present at the save, makes nobody known.
TEST_F(CampaignUsersTest, ANameTheDataGaveARecordToStaysTheCampaigns)
{
    const std::vector<std::string> named = {"Ann", "Mary  Ann", "<b>&amp;", " lead"};
    CCampaignUsers session;
    session.load(m_dir.path());
    for (const std::string& name : named)
    {
        CNetUser::findOrCreate(name)->markKnownToCampaign();
        session.noteLogin(name, 100);
    }
    // A stranger let in and present at every save, and one who left.
    session.noteLogin("AIice", 100);
    CNetUser::findOrCreate("AIice");
    session.noteLogin("B0b", 100);
    ASSERT_TRUE(session.save(m_dir.path(), 1000));
    // A data reload within the session keeps what the session named.
    CNetUser::deleteAll();
    session.load(m_dir.path());
    EXPECT_TRUE(CNetUser::find("Ann") != nullptr && CNetUser::find("Ann")->isKnownToCampaign());
    ASSERT_TRUE(session.save(m_dir.path(), 2000));
    // The next sessions' data name nobody: the names stay the campaign's.
    sessionNaming({}, 3000);
    for (const std::string& name : named)
        EXPECT_TRUE(knownAfterLoad(name)) << name;
    EXPECT_FALSE(knownAfterLoad("AIice"));
    EXPECT_FALSE(knownAfterLoad("B0b"));
}

// The list keeps at most kMaxUsers names; those let in or named longest ago give way, and a player let in
// lately keeps his name however long ago the data named him.
TEST_F(CampaignUsersTest, TheListIsBoundedAndKeepsThoseSeenLatest)
{
    sessionNaming({"Ann", "Old"}, 1);
    std::vector<std::string> crowd;
    for (size_t i = 0; i < CCampaignUsers::kMaxUsers; ++i)
        crowd.push_back("n" + std::to_string(i));
    {
        CNetUser::deleteAll();
        CCampaignUsers users;
        users.load(m_dir.path());
        users.noteLogin("Ann", 50);
        for (const std::string& name : crowd)
            CNetUser::findOrCreate(name)->markKnownToCampaign();
        ASSERT_TRUE(users.save(m_dir.path(), 10));
    }
    const std::string text = m_dir.read(CCampaignUsers::kFileName);
    size_t entries = 0;
    for (size_t at = text.find("<user "); at != std::string::npos; at = text.find("<user ", at + 1))
        ++entries;
    EXPECT_EQ(entries, CCampaignUsers::kMaxUsers);
    EXPECT_TRUE(knownAfterLoad("Ann"));
    EXPECT_FALSE(knownAfterLoad("Old"));
    EXPECT_TRUE(knownAfterLoad("n999"));
}

// A list the host cannot read whole is logged and kept as it is: no name of it is known this session, and
// the session's saves, though the data name a new player, do not replace it with less. The game master's
// gave Bob a record meanwhile, and the list was left as it was: next session a look-alike of Bob got in and
// Bob was refused. The names given are now kept in a list beside it, known in the next sessions, and join
// the list once it reads again.
TEST_F(CampaignUsersTest, AListThatCannotBeReadWholeIsLoggedAndKept)
{
    auto entries = [](size_t count, const std::string& name)
    {
        std::string text = "<users version=\"1\">\n";
        for (size_t i = 0; i < count; ++i)
            text += "\t<user seen=\"1\">" + name + std::to_string(i) + "</user>\n";
        return text + "</users>\n";
    };
    const struct
    {
        const char* what;
        std::string text;
        const char* why;
    } cases[] = {
        {"a parse error", "<users><user>Ann</use", "Error on line"},
        {"an internal entity subset",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE users [<!ENTITY a \"Ann\">]>\n<users><user>Ann</user></users>\n",
         "document type"},
        {"another root", "<people><user>Ann</user></people>", "root element"},
        {"another element", "<users><user>Ann</user><admin>Ann</admin></users>", "element <admin>"},
        {"a name too long", "<users><user>Ann</user><user>" + std::string(65, 'x') + "</user></users>",
         "no user may have"},
        {"an empty name", "<users><user>Ann</user><user></user></users>", "no user may have"},
        {"one name too many", entries(CCampaignUsers::kMaxUsers + 1, "Ann"), "more than 1000 names"},
        {"too many bytes", entries(1, "Ann") + std::string(CCampaignUsers::kMaxFileBytes, ' '),
         "larger than"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        m_dir.write(CCampaignUsers::kFileName, test.text);
        std::filesystem::remove(m_dir.file(CCampaignUsers::kGivenFileName));
        CNetUser::deleteAll();
        CLogCapture log;
        CCampaignUsers users;
        users.load(m_dir.path());
        EXPECT_TRUE(log.contains("list of users of the campaign could not be read whole"))
            << log.lines().size();
        EXPECT_TRUE(log.contains(test.why)) << (log.lines().empty() ? "" : log.lines().back());
        EXPECT_TRUE(log.contains("The names the game master gives are kept in users.given.xml beside it"));
        EXPECT_FALSE(CNetUser::find("Ann") != nullptr && CNetUser::find("Ann")->isKnownToCampaign());
        EXPECT_FALSE(CNetUser::find("Ann0") != nullptr && CNetUser::find("Ann0")->isKnownToCampaign());
        CNetUser::findOrCreate("Bob")->markKnownToCampaign();
        users.noteLogin("Bob", 5);
        EXPECT_TRUE(users.save(m_dir.path(), 10));
        EXPECT_EQ(m_dir.read(CCampaignUsers::kFileName), test.text);
        // Bob's record was given: he is the campaign's in the next sessions, the list still refused, and
        // those sessions' gives join him.
        EXPECT_NE(m_dir.read(CCampaignUsers::kGivenFileName).find(">Bob</user>"), std::string::npos);
        sessionNaming({"Cy"}, 20);
        EXPECT_TRUE(knownAfterLoad("Bob"));
        EXPECT_TRUE(knownAfterLoad("Cy"));
        EXPECT_FALSE(knownAfterLoad("Ann"));
        EXPECT_EQ(m_dir.read(CCampaignUsers::kFileName), test.text);
    }
    // The list reads again: the names given meanwhile join it, and the list beside it goes.
    m_dir.write(CCampaignUsers::kFileName, entries(2, "Ann"));
    sessionNaming({}, 30);
    EXPECT_FALSE(std::filesystem::exists(m_dir.file(CCampaignUsers::kGivenFileName)));
    for (const char* name : {"Ann0", "Ann1", "Bob", "Cy"})
        EXPECT_TRUE(knownAfterLoad(name)) << name;
    // A list beside it that cannot be read whole either is kept as it is as well.
    m_dir.write(CCampaignUsers::kFileName, "<users><user>Ann</use");
    m_dir.write(CCampaignUsers::kGivenFileName, "<users><user>Bob</use");
    {
        CLogCapture log;
        sessionNaming({"Dee"}, 40);
        EXPECT_TRUE(log.contains("(users.given.xml) could not be read whole and is kept as it is"));
    }
    EXPECT_EQ(m_dir.read(CCampaignUsers::kFileName), "<users><user>Ann</use");
    EXPECT_EQ(m_dir.read(CCampaignUsers::kGivenFileName), "<users><user>Bob</use");
    std::filesystem::remove(m_dir.file(CCampaignUsers::kGivenFileName));
    // The most a list may hold is read whole.
    m_dir.write(CCampaignUsers::kFileName, entries(CCampaignUsers::kMaxUsers, "Ann"));
    EXPECT_TRUE(knownAfterLoad("Ann0"));
    EXPECT_TRUE(knownAfterLoad("Ann999"));
}
