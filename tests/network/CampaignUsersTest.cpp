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

// A session's users are known from the next session on, names with blanks and markup as they were; in
// their own session they are not.
TEST_F(CampaignUsersTest, ASessionsUsersAreTheNextSessionsKnownUsers)
{
    const std::vector<std::string> names = {"Ann", "Mary  Ann", "<b>&amp;", " lead"};
    CCampaignUsers session;
    session.load(m_dir.path());
    for (const std::string& name : names)
        session.noteLogin(name, 100);
    for (const std::string& name : names)
    {
        const CNetUser* user = CNetUser::find(name);
        EXPECT_TRUE(user == nullptr || !user->isKnownToCampaign()) << name;
    }
    // A data reload within the session reads nothing anew.
    ASSERT_TRUE(session.save(m_dir.path()));
    session.load(m_dir.path());
    EXPECT_FALSE(CNetUser::find("Ann") != nullptr && CNetUser::find("Ann")->isKnownToCampaign());
    for (const std::string& name : names)
        EXPECT_TRUE(knownAfterLoad(name)) << name;
    EXPECT_FALSE(knownAfterLoad("Bob"));
}

// A session adds a bounded number of new names, and the list keeps a bounded number, the users let in
// longest ago giving way; users already on it are always let in anew.
TEST_F(CampaignUsersTest, TheListIsBoundedAndTheLongestUnseenGiveWay)
{
    for (size_t session = 0; session * CCampaignUsers::kMaxNewPerSession <= CCampaignUsers::kMaxUsers;
         ++session)
    {
        CLogCapture log;
        CCampaignUsers users;
        users.load(m_dir.path());
        users.noteLogin("Ann", int64_t(session) * 1000 + 999);
        for (size_t i = 0; i <= CCampaignUsers::kMaxNewPerSession; ++i)
            users.noteLogin("s" + std::to_string(session) + "u" + std::to_string(i),
                            int64_t(session) * 1000 + 1);
        ASSERT_TRUE(users.save(m_dir.path()));
        EXPECT_TRUE(log.contains("new users were already")) << session;
    }
    const std::string text = m_dir.read(CCampaignUsers::kFileName);
    size_t count = 0;
    for (size_t at = text.find("<user "); at != std::string::npos; at = text.find("<user ", at + 1))
        ++count;
    EXPECT_EQ(count, CCampaignUsers::kMaxUsers);
    EXPECT_TRUE(knownAfterLoad("Ann"));
    EXPECT_FALSE(knownAfterLoad("s0u0"));
    EXPECT_FALSE(knownAfterLoad("s0u" + std::to_string(CCampaignUsers::kMaxNewPerSession)));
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
    EXPECT_TRUE(users.save(m_dir.path()));
    EXPECT_EQ(m_dir.read(CCampaignUsers::kFileName), broken);
}
