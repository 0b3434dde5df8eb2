// A client that has finished joining ("CON2Q"): the host fires the login event before it sends the
// announcements of its ruleset, so that a ruleset's login handler runs while the user has not yet been
// greeted, as the user's own chat shows it.
#include "IdentityTestSupport.h"

#include "content/ContentLoadHost.h"
#include "content/RulesetManager.h"
#include "network/SessionHandlers.h"

namespace
{
class CRecordingAnnouncements : public IContentLoadHost
{
public:
    void pumpWindowMessages() override {}
    int showMessageBox(const std::string&, const std::string&, unsigned) override { return 0; }
    void deliverAnnouncement(const std::string& user, const std::string& text, const std::string&,
                             const std::string&) override
    {
        if (onDeliver)
            onDeliver(user, text);
    }
    std::function<void(const std::string&, const std::string&)> onDeliver;
};

class ClientReady : public CIdentityTest
{
protected:
    void SetUp() override
    {
        CIdentityTest::SetUp();
        m_previous = contentLoadHostSeam().install(&m_announcements);
        m_dir.write("rulesets/Testrules/base.xml", "<root version=\"3.3\" release=\"1\" />");
        CRulesetManager::discoverRulesets();
    }
    void TearDown() override
    {
        contentLoadHostSeam().install(m_previous);
        CIdentityTest::TearDown();
        CRulesetManager::discoverRulesets();
    }

    CRecordingAnnouncements m_announcements;
    IContentLoadHost* m_previous = nullptr;
};
} // namespace

TEST_F(ClientReady, LoginComesBeforeTheAnnouncements)
{
    start(kNetModeHost, "", {"Ann"});
    std::vector<std::string> delivered;
    m_announcements.onDeliver = [&](const std::string& user, const std::string& text) {
        delivered.push_back(user + ": " + text + " (events so far: " + eval("table.concat(log, '; ')") + ")");
    };
    onClientReady(CNetManager::findConnectedUser("Ann"));
    EXPECT_EQ(delivered, std::vector<std::string>{
                             "Ann: Ruleset (Testrules) loaded. (events so far: \"login Ann true\")"});
    EXPECT_EQ(eval("log[#log]"), "\"login Ann true\"");
}
