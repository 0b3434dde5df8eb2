// The campaign's list of the users of its earlier sessions, on disk between two sessions.
#include "protocol/CampaignUsers.h"
#include "protocol/NetUser.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
class CampaignUsersTest : public testing::Test
{
protected:
    void TearDown() override { CNetUser::deleteAll(); }

    // Whether the name is known to the campaign after a session that read the folder.
    bool knownAfterLoad(const std::string& name)
    {
        CNetUser::deleteAll();
        CCampaignUsers next;
        next.load(m_dir.path());
        const CNetUser* user = CNetUser::find(name);
        return user != nullptr && user->isKnownToCampaign();
    }

    CTempDir m_dir;
};
} // namespace

// A session's users who played in it are known from the next session on, names with blanks and markup as
// they were; in their own session they are not. One who left at once is not kept; one who stayed is.
TEST_F(CampaignUsersTest, ASessionsPlayersAreTheNextSessionsKnownUsers)
{
    const std::vector<std::string> present = {"Ann", "Mary  Ann", "<b>&amp;", " lead"};
    CCampaignUsers session;
    session.load(m_dir.path());
    for (const std::string& name : present)
        session.noteLogin(name, 100);
    session.noteLogin("AIice", 100);
    session.noteLeave("AIice", 101);
    session.noteLogin("Bea", 100);
    session.noteLeave("Bea", 100 + CCampaignUsers::kMinSecondsToKeep);
    for (const std::string& name : present)
    {
        const CNetUser* user = CNetUser::find(name);
        EXPECT_TRUE(user == nullptr || !user->isKnownToCampaign()) << name;
    }
    // A data reload within the session reads nothing anew.
    ASSERT_TRUE(session.save(m_dir.path(), 1000));
    session.load(m_dir.path());
    EXPECT_FALSE(CNetUser::find("Ann") != nullptr && CNetUser::find("Ann")->isKnownToCampaign());
    for (const std::string& name : present)
        EXPECT_TRUE(knownAfterLoad(name)) << name;
    EXPECT_TRUE(knownAfterLoad("Bea"));
    EXPECT_FALSE(knownAfterLoad("AIice"));
    EXPECT_FALSE(knownAfterLoad("Bob"));
}

// A session keeps a bounded number of its new users, those who stayed longest whoever came first, and the
// list keeps a bounded number, the users let in longest ago giving way; users already on it are always
// let in anew.
TEST_F(CampaignUsersTest, TheListIsBoundedAndKeepsWhoStayedLongest)
{
    const size_t crowd = CCampaignUsers::kMaxNewPerSession + 8;
    for (size_t session = 0; session * CCampaignUsers::kMaxNewPerSession <= CCampaignUsers::kMaxUsers;
         ++session)
    {
        const int64_t start = int64_t(session) * 100000;
        CCampaignUsers users;
        users.load(m_dir.path());
        users.noteLogin("Ann", start + 1);
        // The first comers play a while and leave; the later ones stay longer and are kept.
        for (size_t i = 0; i < crowd; ++i)
        {
            const std::string name = "s" + std::to_string(session) + "u" + std::to_string(i);
            users.noteLogin(name, start + 1 + int64_t(i));
            if (i < crowd - CCampaignUsers::kMaxNewPerSession)
                users.noteLeave(name, start + 1 + int64_t(i) + CCampaignUsers::kMinSecondsToKeep);
        }
        ASSERT_TRUE(users.save(m_dir.path(), start + 2000));
    }
    const std::string text = m_dir.read(CCampaignUsers::kFileName);
    auto count = [&text](const std::string& part)
    {
        size_t found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++found;
        return found;
    };
    const size_t sessions = CCampaignUsers::kMaxUsers / CCampaignUsers::kMaxNewPerSession + 1;
    EXPECT_EQ(count("<user "), CCampaignUsers::kMaxUsers);
    // Only the first session's users gave way.
    EXPECT_EQ(count(">s0u"),
              CCampaignUsers::kMaxNewPerSession -
                  (sessions * CCampaignUsers::kMaxNewPerSession + 1 - CCampaignUsers::kMaxUsers));
    EXPECT_EQ(count(">s1u"), CCampaignUsers::kMaxNewPerSession);
    EXPECT_TRUE(knownAfterLoad("Ann"));
    const std::string last = "s" + std::to_string(sessions - 1);
    EXPECT_TRUE(knownAfterLoad(last + "u" + std::to_string(crowd - 1)));
    EXPECT_FALSE(knownAfterLoad(last + "u0"));
}

// A list that does not parse is logged and kept as it is: the session's saves do not replace it.
TEST_F(CampaignUsersTest, AMalformedListIsLoggedAndKept)
{
    const std::string broken = "<users><user>Ann</use";
    m_dir.write(CCampaignUsers::kFileName, broken);
    CLogCapture log;
    CCampaignUsers users;
    users.load(m_dir.path());
    EXPECT_TRUE(log.contains("list of users could not be read")) << log.lines().size();
    users.noteLogin("Bob", 5);
    EXPECT_TRUE(users.save(m_dir.path(), 10));
    EXPECT_EQ(m_dir.read(CCampaignUsers::kFileName), broken);
}
