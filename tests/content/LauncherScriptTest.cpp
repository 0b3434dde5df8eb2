// The Launcher package in the real sandbox: every function's argument errors, leaving the launcher for a
// local, hosted or joined session, the join poll, campaigns on disk, the user's defaults and connection
// history in the settings, the web-service requests and the content queries.
#include "support/ScriptTestSupport.h"

#include "app/LauncherInstall.h"
#include "base/FolderLock.h"
#include "base/Globals.h"
#include "base/Version.h"
#include "content/LauncherAppSeam.h"
#include "content/LauncherContentSeam.h"
#include "content/LauncherNetworkSeam.h"
#include "content/LauncherScript.h"
#include "io/AtomicFile.h"
#include "io/Registry.h"
#include "io/SettingsStore.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "platform/Shell.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <tuple>

namespace
{
// A request whose outcome the test sets; it stays running while the result is 0.
struct SScriptedRequest
{
    // The tests set 1 for a finished request and -1 for a failed one. The value stays until it is
    // set again, so a new request built on the same state would end on its first poll; set it back
    // to 0 first where a request must be seen running.
    int result = 0;
    std::string text;
};

// The launcher owns the request object, while the outcome lives in the shared state that the test
// keeps as well. The test can therefore change the result after the request has been handed over,
// and the state outlives a request that the launcher has dropped.
class CScriptedRequest : public ILauncherRequest
{
public:
    explicit CScriptedRequest(std::shared_ptr<SScriptedRequest> state) : m_state(std::move(state)) {}
    int poll() override { return m_state->result; }
    std::string resultText() const override { return m_state->text; }
    // The text is the same for every failure. The failed alias translation expects to find it at
    // the end of its log line.
    std::string errorText() const override { return "service down"; }

private:
    std::shared_ptr<SScriptedRequest> m_state;
};

// Holds only a pointer to the recorder's flag, so the recorder must outlive the listener. The flag
// is read and not reset: while it is true, each call reports a waiting connection.
class CScriptedListener : public ILauncherListener
{
public:
    explicit CScriptedListener(bool* waiting) : m_waiting(waiting) {}
    bool acceptWaiting() override { return *m_waiting; }

private:
    bool* m_waiting;
};

// Records what the launcher asks of the network and answers as the test says.
class CNetworkRecorder : public ILauncherNetwork
{
public:
    // The call is recorded before the outcome is decided, so a refused session also shows up in
    // the list. Only a created session releases the pending requests and changes the network mode;
    // a refused one leaves both as they were. The mode is logged as its number: hosting gives
    // "startSession 2" and joining gives "startSession 4".
    bool startSession(ENetMode mode) override
    {
        calls.push_back("startSession " + std::to_string(mode));
        if (!sessionCreated)
            return false;
        // Calls back into the launcher script while that script is still inside its own start
        // function. The release that follows a session start happens here, so
        // SessionStartReleasesPendingRequests depends on this line, and "removePortMapping" can
        // come after "startSession" in the list.
        gLauncherScript.releaseRequests();
        gSession.setNetMode(mode);
        return true;
    }
    // Only the call is noted. The network mode that startSession put into gSession stays, so the
    // tests check the list and not the mode after a failed start.
    void endSession() override { calls.push_back("endSession"); }
    void setSessionPassword(const std::string& text) override { password = text; }
    void setLocalUserName(const std::string& name) override { userName = name; }
    // An empty refusal grants the claim. The reason is written in both cases, so it is empty after
    // a success. claimCampaignCache and startHosting answer by the same rule from their own
    // fields.
    bool claimCampaign(const std::string& campaign, std::string& whyNot) override
    {
        calls.push_back("claimCampaign " + campaign);
        whyNot = campaignRefusal;
        return campaignRefusal.empty();
    }
    bool claimCampaignCache(const std::string& campaign, std::string& whyNot) override
    {
        calls.push_back("claimCampaignCache " + campaign);
        whyNot = cacheRefusal;
        return cacheRefusal.empty();
    }
    void openCampaign(const std::string& campaign, const std::string& ruleset) override
    {
        calls.push_back("openCampaign " + campaign + " " + ruleset);
    }
    bool startHosting(std::string& whyNot) override
    {
        calls.push_back("startHosting");
        whyNot = listenRefusal;
        return listenRefusal.empty();
    }
    // The recorded line holds the alias, the address and the user in that order. The port and the
    // password go into lastPort and password instead, so a test that cares about them must look
    // there. The password field is shared with setSessionPassword and holds whichever was set
    // last.
    void connectToHost(const std::string& alias, const std::string& address, int port, const std::string& pw,
                       const std::string& user) override
    {
        calls.push_back("connect " + alias + " " + address + " " + user);
        password = pw;
        lastPort = port;
    }
    // The tests use 0 for a login still under way, 1 for a login that succeeded and negative
    // numbers for failures. The value stays in place, so the next join meets the same outcome on
    // its first poll unless the test changes it.
    int pollConnect() override { return connectResult; }
    std::string getConnectErrorText(int) override { return "Host refused"; }
    void writeClientSessionFile() override { calls.push_back("writeClientSessionFile"); }
    void requestCampaignData() override { calls.push_back("CNDBQ"); }
    // Reports a finished download on every poll while the flag is set, not just once. That a
    // script hears it a single time is therefore the work of the launcher, which stops asking. The
    // six arguments reach Lua as true, true, 3, 3, nil and 0.
    void pollDownload() override
    {
        if (downloadDone)
            gLauncherScript.reportConnectionProgress(true, true, 3, 3, nullptr, 0);
    }
    void sendToHost(const char* code) override { calls.push_back(code); }
    // False means that no mapping was begun, and the connection test then sends its request at
    // once. True means one was asked for, and its answer is read through getPortMappingState.
    bool addPortMapping() override
    {
        calls.push_back("addPortMapping");
        return mappingMade;
    }
    ELauncherPortMapping getPortMappingState() override { return mappingState; }
    void removePortMapping() override { calls.push_back("removePortMapping"); }
    bool hasWebServices() override { return webServices; }
    // All kinds of alias request share one state, so setting its result settles whichever of them
    // is pending. Kind, alias and text are joined by single blanks: a request with neither alias
    // nor text is recorded as "alias 0  ", with two blanks at the end.
    std::unique_ptr<ILauncherRequest> startAliasRequest(EAliasRequest kind, const std::string& alias,
                                                        const std::string& text) override
    {
        calls.push_back("alias " + std::to_string(static_cast<int>(kind)) + " " + alias + " " + text);
        return std::make_unique<CScriptedRequest>(aliasRequest);
    }
    // The connection test and the query for the external address both end up here and share one
    // state. With both pending, one result would settle both.
    std::unique_ptr<ILauncherRequest> startServiceRequest(const std::string& path) override
    {
        calls.push_back("GET " + path);
        return std::make_unique<CScriptedRequest>(serviceRequest);
    }
    // Not recorded, so the lists of calls that the connection tests compare hold the mapping and
    // the request but no line for the listener.
    std::unique_ptr<ILauncherListener> listenOnGamePort() override
    {
        return std::make_unique<CScriptedListener>(&connectionWaiting);
    }
    bool getLocalAddress(std::string& out) override
    {
        out = "192.168.1.20";
        return true;
    }

    // All recorded calls go into one list in the order they came. Tests compare the whole list
    // where the order matters, and clear it first to look at a single step.
    std::vector<std::string> calls;
    int lastPort = 0;
    bool sessionCreated = true;
    // Starts as 0, so a join stays in the connecting state until the test decides its outcome.
    int connectResult = 0;
    bool downloadDone = false;
    bool mappingMade = false;
    // With this default a mapping is confirmed on the first poll. Tests of the waiting time set it
    // to Pending before they start.
    ELauncherPortMapping mappingState = ELauncherPortMapping::Mapped;
    bool webServices = true;
    bool connectionWaiting = false;
    // Why the game port cannot be listened on; empty: it can.
    std::string listenRefusal;
    // Empty grants the claim; any other text refuses it and is the reason handed to the caller.
    // The same holds for cacheRefusal.
    std::string campaignRefusal;
    std::string cacheRefusal;
    std::string password;
    std::string userName;
    std::shared_ptr<SScriptedRequest> aliasRequest = std::make_shared<SScriptedRequest>();
    std::shared_ptr<SScriptedRequest> serviceRequest = std::make_shared<SScriptedRequest>();
};

// Nothing is reloaded, closed or opened: each request to the application becomes a line in the
// list, so a test can ask for an exit and go on running.
class CAppRecorder : public ILauncherApp
{
public:
    void requestReload(bool ruleset, bool data) override
    {
        // The two digits are the ruleset flag and the data flag, so "reload 11" asks for both.
        calls.push_back(std::string("reload ") + (ruleset ? "1" : "0") + (data ? "1" : "0"));
    }
    void restoreMainWindow() override { calls.push_back("restore"); }
    void closeMainWindow() override { calls.push_back("close"); }
    bool runUpdater(bool settingsMode) override
    {
        calls.push_back(settingsMode ? "updater settings" : "updater update");
        return false;
    }
    void exitProcess() override { calls.push_back("exitProcess"); }
    void openDocument(const std::string& path) override { calls.push_back("open " + path); }

    std::vector<std::string> calls;
};

// Answers content queries from fields that the test fills. Only the calls that read or set
// extension state are recorded. The plain queries leave no trace, so an empty list means that no
// extension state was touched.
class CContentRecorder : public ILauncherContent
{
public:
    std::vector<SLauncherRuleset> getRulesets() override { return rulesets; }
    std::vector<SLauncherExtension> getExtensions() override { return extensions; }
    // Only one pair of ruleset and file exists. For any other the bytes stay untouched and the
    // answer is false, which is how the licence of 'Nope' comes to be missing.
    bool openRulesetFile(const std::string& ruleset, const std::string& file, std::string& bytes) override
    {
        if (ruleset != "Wayfarer" || file != "license.html")
            return false;
        bytes = "<html>free</html>";
        return true;
    }
    std::set<std::string> readExtensionState(const std::string& campaign) override
    {
        calls.push_back("readExtensionState " + campaign);
        // Written out of order on purpose of the check: the set sorts its strings by byte, so
        // iteration gives "Alpha" before "Zeta", and the script has to see them in that order.
        return {"Zeta", "Alpha"};
    }
    void readCachedExtensionState(const std::string& campaign) override
    {
        calls.push_back("readCachedExtensionState " + campaign);
    }
    void setLoadingList(const std::vector<std::string>& list) override
    {
        std::string text = "setLoadingList";
        for (const std::string& name : list)
            text += " " + name;
        calls.push_back(text);
    }
    std::map<std::string, std::string> scanCachedCampaigns() override { return {{"Far Keep", "Wayfarer"}}; }

    std::vector<SLauncherRuleset> rulesets;
    std::vector<SLauncherExtension> extensions;
    std::vector<std::string> calls;
};

// Kept at file scope because the tick source is a function without arguments. Each test starts
// from the same value and moves time on by adding to it, so no test has to sleep for a time-out.
uint64_t gFakeNow = 0;
uint64_t fakeNow()
{
    return gFakeNow;
}

// Puts the launcher script, which is a global object, between recorders for the network, the
// application and the content, and gives it a fake clock and settings files in temporary folders.
// Because that object lives on from test to test, both SetUp and TearDown bring its requests,
// launch state and history back to a known start.
class LauncherScriptTest : public CScriptStateTest
{
protected:
    void SetUp() override
    {
        CScriptStateTest::SetUp();
        // Redirected before anything reads a setting; otherwise the history would come from the
        // real settings of the person running the tests. The third path is the user's file, the
        // one that writeUserRegistryString changes.
        setRegistryFiles(m_dir.file("etc/settings.xml"), m_dir.file("machine.xml"), settingsFile());
        // The recorders are members of the fixture and vanish with it, so the installed objects
        // are remembered here and put back in TearDown.
        m_oldNetwork = launcherNetworkSeam().get();
        m_oldApp = launcherAppSeam().get();
        m_oldContent = launcherContentSeam().get();
        launcherNetworkSeam().install(&network);
        launcherAppSeam().install(&app);
        launcherContentSeam().install(&content);
        gFakeNow = 1000;
        qmplat::setTickSource(fakeNow);
        gLauncherScript.releaseRequests();
        gLauncherScript.setLaunchState(ELaunchState::Idle);
        // Reading the history from settings that do not exist yet empties the list that an earlier
        // test may have left in memory.
        gLauncherScript.loadConnectionHistory();
        L = startState(kNetModeNone);
        publishScriptPackages();
        pushEnvironment();
        // The environment table has just been pushed, so the top is its absolute index. It stays
        // valid as long as helpers and tests pop whatever they push.
        env = lua_gettop(L);
    }

    void TearDown() override
    {
        // Must run while the network recorder is still installed and the Lua state still exists:
        // releasing a connection test can ask the network to remove its port mapping, and the
        // pending callbacks belong to that state.
        gLauncherScript.releaseRequests();
        gLauncherScript.setLaunchState(ELaunchState::Idle);
        CScriptStateTest::TearDown();
        qmplat::setTickSource(nullptr);
        launcherNetworkSeam().install(m_oldNetwork);
        launcherAppSeam().install(m_oldApp);
        launcherContentSeam().install(m_oldContent);
        gSession.setCampaign("", "");
        gSession.setRulesetName("");
        // The paths name files that do not exist, so the reload that follows leaves an empty
        // history and the next test does not inherit entries or paths from this one.
        setRegistryFiles(m_dir.file("none/a"), m_dir.file("none/b"), m_dir.file("none/c"));
        gLauncherScript.loadConnectionHistory();
    }

    // The user's settings have a temporary folder of their own, apart from the data folder in
    // m_dir. A check of one folder therefore says nothing about the other, and the password test
    // has to walk both.
    std::string settingsFile() const { return m_settings.file("settings.xml"); }
    std::string text(const char* field) { return scriptFieldText(L, env, field); }
    // Lua's own notion of truth: nil and false give false, everything else gives true. A field
    // that was never set reads as false, so this cannot tell a false result from an absent one.
    bool truth(const char* field)
    {
        lua_getfield(L, env, field);
        bool value = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return value;
    }
    std::vector<std::pair<std::string, std::string>> history()
    {
        return gLauncherScript.getConnectionHistory();
    }

    // Holds the user's settings file. It is removed with the fixture, after TearDown has pointed
    // the registry elsewhere.
    CTempDir m_settings;
    CNetworkRecorder network;
    CAppRecorder app;
    CContentRecorder content;
    ILauncherNetwork* m_oldNetwork = nullptr;
    ILauncherApp* m_oldApp = nullptr;
    ILauncherContent* m_oldContent = nullptr;
    lua_State* L = nullptr;
    int env = 0;
};

using History = std::vector<std::pair<std::string, std::string>>;

// Without a name of one's own: the system user's login name, so that two people do not clash as "GM".
std::string defaultName()
{
    // Worked out at run time because the login name differs from machine to machine; a fixed text
    // would hold on one of them only.
    const std::string login = systemLoginName();
    return login.empty() ? "GM" : login;
}
} // namespace

// Wrong arguments raise the exact errors and change nothing: no session, no setting, no request.
TEST_F(LauncherScriptTest, WrongArgumentsRaiseTheirErrorsAndChangeNothing)
{
    // The startClient rows need a real function for the parameters that are right, so that the
    // check gets as far as the one that is wrong. It has to be a global of the environment, as
    // each row runs as a script of its own.
    ASSERT_EQ(run("f = function() end", env), "");
    const std::pair<const char*, const char*> cases[] = {
        // A nil before a given argument is given; one at the end is left out (it starts a session).
        {"Launcher.startLocal('R', false, nil, 'x')", "bad argument #3 to 'startLocal' (table expected)"},
        {"Launcher.startLocal('R', true, 'x')", "bad argument #3 to 'startLocal' (table expected)"},
        {"Launcher.startLocal(nil, false)", "bad argument #1 to 'startLocal' (string expected, got nil)"},
        {"Launcher.startLocal({})", "bad argument #1 to 'startLocal' (string expected, got table)"},
        {"Launcher.startHost('c', 'r', 'u', 'x')", "bad argument #4 to 'startHost' (table expected)"},
        {"Launcher.startHost('c', 'r', 'u', nil, 'pw')", "bad argument #4 to 'startHost' (table expected)"},
        {"Launcher.startHost('c', 'r')", "bad argument #3 to 'startHost' (string expected, got no value)"},
        {"Launcher.startHost('c', 'r', 'u', {}, {})",
         "bad argument #5 to 'startHost' (string expected, got table)"},
        {"Launcher.startClient('a', nil, 'u', 1, f)",
         "bad argument #4 to 'startClient' (startClient: Invalid parameter 4)"},
        {"Launcher.startClient('a', nil, 'u', f)",
         "bad argument #5 to 'startClient' (startClient: Invalid parameter 5)"},
        {"Launcher.startClient('a', nil, 'u', f, f, {})",
         "bad argument #6 to 'startClient' (string expected, got table)"},
        {"Launcher.startClient(nil, nil, 'u', f, f)",
         "bad argument #1 to 'startClient' (string expected, got nil)"},
        {"Launcher.saveCampaignProperties('c', 'x')",
         "bad argument #2 to 'saveCampaignProperties' (table expected)"},
        {"Launcher.saveCampaignProperties('c', { name = 'x' })",
         "saveCampaignProperties: can not save campaign with no ruleset"},
        {"Launcher.saveCampaignProperties('c', { ruleset = {} })",
         "saveCampaignProperties: can not save campaign with no ruleset"},
        {"Launcher.loadCampaignProperties()", "bad argument #1 to 'loadCampaignProperties'"},
        {"Launcher.getCampaignExtensions(nil)", "bad argument #1 to 'getCampaignExtensions'"},
        {"Launcher.setDefaultUsername({})", "bad argument #1 to 'setDefaultUsername'"},
        {"Launcher.setDefaultAlias(nil, true)", "bad argument #1 to 'setDefaultAlias'"},
        {"Launcher.removeConnectionHistoryEntry(nil, 'h')",
         "removeConnectionHistoryEntry: Invalid parameter 1"},
        {"Launcher.removeConnectionHistoryEntry('', 'h')",
         "removeConnectionHistoryEntry: Invalid parameter 1"},
        {"Launcher.removeConnectionHistoryEntry('u', '')",
         "removeConnectionHistoryEntry: Invalid parameter 2"},
        {"Launcher.removeConnectionHistoryEntry('u')", "removeConnectionHistoryEntry: Invalid parameter 2"},
        {"Launcher.startAliasRequest('f')",
         "bad argument #1 to 'startAliasRequest' (expected a callback function)"},
        {"Launcher.startAliasTranslation('key')",
         "bad argument #2 to 'startAliasTranslation' (expected a callback function)"},
        {"Launcher.startAliasRefresh('key', 'text', true)",
         "bad argument #3 to 'startAliasRefresh' (expected a callback function)"},
        {"Launcher.getExternalIp()", "bad argument #1 to 'getExternalIp' (callback function expected)"},
        {"Launcher.runConnectionTest({})",
         "bad argument #1 to 'runConnectionTest' (callback function expected)"},
        {"Launcher.inputPatchNotes('text')",
         "bad argument #1 to 'inputPatchNotes' (inputPatchNotes: Invalid parameter 1)"},
        {"Launcher.inputPatchNotes(Input)",
         "bad argument #1 to 'inputPatchNotes' (inputPatchNotes: Invalid parameter 1)"},
        {"Launcher.proposeLoadResources('a', 'b', 'c')",
         "bad argument #4 to 'proposeLoadResources' (table expected)"},
        {"Launcher.getRulesetVersion()", "bad argument #1 to 'getRulesetVersion'"},
        {"Launcher.getRulesetDetails(nil)", "bad argument #1 to 'getRulesetDetails'"},
        {"Launcher.displayRulesetLicense()", "bad argument #1 to 'displayRulesetLicense'"},
        {"Launcher.openBrowser()", "bad argument #1 to 'openBrowser'"},
    };
    // Only a part of the message is compared, since the script's position may stand around it and
    // some rows give just its beginning. The script is printed on failure because all rows share
    // this line.
    for (const auto& [script, error] : cases)
        EXPECT_THAT(run(script, env), testing::HasSubstr(error)) << script;
    // Checked once after all the rows: a single row that got past its arguments would leave a
    // call, a changed state, a settings file or a campaigns folder behind. The registry must not
    // create its file merely by being set up, or the settings check would fail.
    EXPECT_EQ(gLauncherScript.getLaunchState(), ELaunchState::Idle);
    EXPECT_EQ(network.calls, std::vector<std::string>{});
    EXPECT_EQ(app.calls, std::vector<std::string>{});
    EXPECT_EQ(content.calls, std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("campaigns")));
}

// With false as the second argument the first names a ruleset, with true a cached campaign. The
// two leave different traces: the one stores the last local ruleset and empties the last local
// session, the other stores the campaign's name as that session.
TEST_F(LauncherScriptTest, StartLocalOnARulesetOrACachedCampaign)
{
    CLogCapture log;
    // Strings and numbers in the list become extension names, while the table and the boolean are
    // skipped. The four elements therefore arrive as "Maps 7".
    ASSERT_EQ(run("Launcher.startLocal('Wayfarer', false, { 'Maps', 7, {}, true })", env), "");
    EXPECT_EQ(gLauncherScript.getLaunchState(), ELaunchState::Session);
    EXPECT_EQ(gSession.getRulesetName(), "Wayfarer");
    EXPECT_EQ(gSession.getCampaignName(), "");
    EXPECT_EQ(gSession.getNetMode(), kNetModeLocal);
    EXPECT_EQ(content.calls, std::vector<std::string>{"setLoadingList Maps 7"});
    EXPECT_EQ(app.calls, std::vector<std::string>{"reload 11"});
    EXPECT_TRUE(log.contains("Local session started"));
    EXPECT_EQ(readUserRegistryString("LastLocalRuleset", ""), "Wayfarer");
    EXPECT_EQ(readUserRegistryString("LastLocalSession", ""), "");

    // A nil at the end is an extension list left out.
    gLauncherScript.setLaunchState(ELaunchState::Idle);
    // Without this the loading list of the first start would still be there, and the check that an
    // omitted list sets nothing would fail.
    content.calls.clear();
    ASSERT_EQ(run("Launcher.startLocal('Wayfarer', false, nil)", env), "");
    EXPECT_EQ(gLauncherScript.getLaunchState(), ELaunchState::Session);
    EXPECT_EQ(content.calls, std::vector<std::string>{});

    // A campaign cached from a host takes the ruleset recorded for it; an unknown one none.
    const std::pair<const char*, const char*> cached[] = {{"Far Keep", "Wayfarer"}, {"Gone", ""}};
    // The recorder's cache knows only "Far Keep". The second row shows that a name missing from it
    // still starts a session, with an empty ruleset instead of an error.
    for (const auto& [campaign, ruleset] : cached)
    {
        gLauncherScript.setLaunchState(ELaunchState::Idle);
        content.calls.clear();
        ASSERT_EQ(run(std::string("list = Launcher.getLocalCampaignList()\nLauncher.startLocal('") +
                          campaign + "', true)",
                      env),
                  "");
        EXPECT_EQ(gSession.getCampaignName(), campaign);
        EXPECT_EQ(gSession.getRulesetName(), ruleset);
        // Only the last call is of interest: a cached campaign gets its extension state from the
        // cache, not through readExtensionState or a loading list.
        EXPECT_EQ(content.calls.back(), std::string("readCachedExtensionState ") + campaign);
        EXPECT_EQ(readUserRegistryString("LastLocalSession", ""), campaign);
        EXPECT_EQ(run("assert(list['Far Keep'] == 'Wayfarer')", env), "");
    }
    // The ruleset comes first and the campaign second. "Gone" was started last and has no ruleset,
    // so the first value is empty, not the "Wayfarer" of an earlier start.
    ASSERT_EQ(run("ruleset, campaign = Launcher.getLastLocalCampaign()", env), "");
    EXPECT_EQ(text("ruleset"), "");
    EXPECT_EQ(text("campaign"), "Gone");
}

// A host that listens opens the campaign and the session; one whose session or game port fails opens
// nothing, ends the network role again and hands the launcher false and why (regression: the table opened
// and its chat gave a join address where another program listened).
TEST_F(LauncherScriptTest, StartHostOpensTheCampaignOnlyWhenItListens)
{
    // Extensions and password are left out here. The order of calls is the rule under test: claim
    // the campaign, begin the session, listen on the port, and only then open the campaign, so
    // that each failure happens before campaign data is touched.
    ASSERT_EQ(run("started, why = Launcher.startHost('Night Road', 'Wayfarer', 'Mira')", env), "");
    EXPECT_EQ(network.calls, (std::vector<std::string>{"claimCampaign Night Road", "startSession 2",
                                                       "startHosting", "openCampaign Night Road Wayfarer"}));
    EXPECT_EQ(run("assert(started == true and why == nil)", env), "");
    EXPECT_EQ(network.password, "");
    EXPECT_EQ(network.userName, "Mira");
    EXPECT_EQ(content.calls, std::vector<std::string>{});
    EXPECT_EQ(app.calls, std::vector<std::string>{"reload 11"});
    EXPECT_EQ(gLauncherScript.getLaunchState(), ELaunchState::Session);
    EXPECT_EQ(gSession.getCampaignName(), "Night Road");
    // Only a host that succeeded is remembered. The refused starts below ask for "Other" and must
    // still find "Night Road" here.
    ASSERT_EQ(run("last = Launcher.getLastCampaign()", env), "");
    EXPECT_EQ(text("last"), "Night Road");

    struct Case
    {
        // The first three fields set up the recorder, the last two are what must come out. An
        // empty text in a refusal field lets that step succeed.
        std::string campaignRefusal;
        bool sessionCreated;
        std::string listenRefusal;
        std::vector<std::string> calls;
        std::string why;
    };
    // Each row stops one step of the start. Once startSession has been called, endSession must
    // follow, even if the session was not created. A refused claim comes earlier, so it ends with
    // neither.
    const Case refused[] = {
        {"",
         false,
         "",
         {"claimCampaign Other", "startSession 2", "endSession"},
         "The session could not be started."},
        {"",
         true,
         "Another program uses port 1802",
         {"claimCampaign Other", "startSession 2", "startHosting", "endSession"},
         "Another program uses port 1802"},
        // Another program hosts the campaign: no session is even begun.
        {"The campaign 'Other' is open in another Quillmoor",
         true,
         "",
         {"claimCampaign Other"},
         "The campaign 'Other' is open in another Quillmoor"},
    };
    // Every refusal is tried with and without the sixth argument. With true it shows that a start
    // that came to nothing does not leave the session marked as played alone.
    for (const Case& c : refused)
        for (const bool alone : {false, true})
        {
            network.calls.clear();
            app.calls.clear();
            content.calls.clear();
            network.campaignRefusal = c.campaignRefusal;
            network.sessionCreated = c.sessionCreated;
            network.listenRefusal = c.listenRefusal;
            // The successful host above left the launcher in a session. Going back to Idle also
            // makes the later check meaningful, since the state must be Idle because the start
            // failed and not because it never changed.
            gLauncherScript.setLaunchState(ELaunchState::Idle);
            ASSERT_EQ(
                run(std::string("started, why = Launcher.startHost('Other', 'Wayfarer', 'Mira', { 'Maps' }, "
                                "'pw', ") +
                        (alone ? "true)" : "false)"),
                    env),
                "");
            EXPECT_EQ(network.calls, c.calls) << c.why;
            EXPECT_EQ(run("assert(started == false)", env), "") << c.why;
            EXPECT_EQ(text("why"), c.why);
            EXPECT_EQ(content.calls, std::vector<std::string>{}) << c.why;
            EXPECT_EQ(app.calls, std::vector<std::string>{}) << c.why;
            EXPECT_EQ(gLauncherScript.getLaunchState(), ELaunchState::Idle) << c.why;
            EXPECT_FALSE(gSession.isPlayedAlone()) << c.why;
            ASSERT_EQ(run("last = Launcher.getLastCampaign()", env), "");
            EXPECT_EQ(text("last"), "Night Road") << c.why;
        }

    // A sixth argument true hosts the campaign to be played alone; a later host without it takes players.
    network.campaignRefusal.clear();
    network.sessionCreated = true;
    network.listenRefusal.clear();
    // True comes first on purpose of the second round: the mark set by the first host has to be
    // taken away again by a host that does not ask for it.
    for (const bool alone : {true, false})
    {
        gLauncherScript.setLaunchState(ELaunchState::Idle);
        ASSERT_EQ(run(std::string("Launcher.startHost('Other', 'Wayfarer', 'Mira', {}, 'pw'") +
                          (alone ? ", true)" : ")"),
                      env),
                  "");
        EXPECT_EQ(gSession.isPlayedAlone(), alone);
        EXPECT_EQ(network.password, "pw");
    }
}

// A join that logs in: the result callback is never called, the progress callback hears the finished
// download, "CON2Q" goes to the host once and the session starts in the same poll.
TEST_F(LauncherScriptTest, JoinThatLogsInDownloadsAndEntersTheSession)
{
    CLogCapture log;
    // The progress callback stores the count from select('#', ...) next to the values. One of the
    // six arguments is nil, and the length of a table with a hole in it would not tell how many
    // were passed.
    ASSERT_EQ(run("results, progress = 0, {}\n"
                  "Launcher.startClient('10.0.0.5', nil, 'Mira', function() results = results + 1 end,\n"
                  "    function(...) progress[#progress + 1] = { n = select('#', ...), ... } end, 'pw')",
                  env),
              "");
    EXPECT_EQ(gLauncherScript.getLaunchState(), ELaunchState::Connecting);
    // No alias was given, so the address stands in for it and appears twice in the line. The
    // session must exist before the connection is made.
    EXPECT_EQ(network.calls, (std::vector<std::string>{"startSession 4", "connect 10.0.0.5 10.0.0.5 Mira"}));
    gLauncherScript.poll();
    EXPECT_EQ(gLauncherScript.getLaunchState(), ELaunchState::Connecting);

    // The login by itself leads only to the download. The history entry is made at this point,
    // before any campaign data has arrived, so a join that breaks off later is still listed.
    network.connectResult = 1;
    gLauncherScript.poll();
    EXPECT_EQ(gLauncherScript.getLaunchState(), ELaunchState::Downloading);
    EXPECT_TRUE(log.contains("Client connected to host - 'Mira'"));
    EXPECT_EQ(history(), (History{{"10.0.0.5", "Mira"}}));

    // The second poll comes after the session has started and must do nothing more: "CON2Q" is
    // still counted once and there is still one progress report, although the recorder would
    // report the finished download again.
    network.downloadDone = true;
    gLauncherScript.poll();
    gLauncherScript.poll();
    EXPECT_EQ(gLauncherScript.getLaunchState(), ELaunchState::Session);
    EXPECT_EQ(gSession.getNetMode(), kNetModeClient);
    EXPECT_EQ(std::count(network.calls.begin(), network.calls.end(), "CON2Q"), 1);
    EXPECT_TRUE(log.contains("Client ruleset download complete"));
    EXPECT_EQ(app.calls, std::vector<std::string>{"reload 11"});
    EXPECT_EQ(run("assert(results == 0, 'result callback called')\n"
                  "assert(#progress == 1)\n"
                  "local p = progress[1]\n"
                  "assert(p.n == 6 and p[1] == true and p[2] == true and p[3] == 3 and p[4] == 3)\n"
                  "assert(p[5] == nil and p[6] == 0)",
                  env),
              "");
}

// Goes through the ways a join can end without a session: the host refuses, the session cannot be
// created, or the user cancels. After each of them the launcher must be idle, as startClient
// raises an error while another join is under way.
TEST_F(LauncherScriptTest, FailedJoinCallsTheResultCallbackOnceAndAllowsANewAttempt)
{
    ASSERT_EQ(run("calls, progress = {}, 0\n"
                  "function fail(...) calls[#calls + 1] = { ... } end\n"
                  "function step() progress = progress + 1 end\n"
                  "Launcher.startClient('host.example', 'alias', 'Mira', fail, step)",
                  env),
              "");
    // The error must not disturb the join already under way: the polls below still deliver that
    // join's failure to its callback.
    EXPECT_THAT(run("Launcher.startClient('h', nil, 'u', fail, step)", env),
                testing::HasSubstr("startClient: client connection already requested"));
    // The callback gets false, the error text, the code and the place that was tried. That place
    // is built from the address, not from the alias, so it reads 'host.example' with the game
    // port. The second poll shows that the failure is not reported twice.
    network.connectResult = -3;
    gLauncherScript.poll();
    gLauncherScript.poll();
    EXPECT_EQ(gLauncherScript.getLaunchState(), ELaunchState::Idle);
    EXPECT_EQ(run("assert(#calls == 1 and progress == 0)\n"
                  "assert(calls[1][1] == false and calls[1][2] == 'Host refused' and calls[1][3] == -3)\n"
                  "assert(calls[1][4] == 'host.example:' .. " +
                      std::to_string(gGamePort) + ", calls[1][4])",
                  env),
              "");
    // An entry is made at login only, so a refused join leaves the list empty.
    EXPECT_EQ(history(), History{});

    // A session that cannot be created stores nothing and leaves the launcher idle.
    network.sessionCreated = false;
    // A session that cannot be created raises no error in the script. The next call succeeding
    // shows that the launcher did not take the failed attempt for one still under way.
    ASSERT_EQ(run("Launcher.startClient('h', nil, 'u', fail, step)", env), "");
    EXPECT_EQ(gLauncherScript.getLaunchState(), ELaunchState::Idle);
    network.sessionCreated = true;
    ASSERT_EQ(run("Launcher.startClient('h', nil, 'u', fail, step)", env), "");
    EXPECT_EQ(gLauncherScript.getLaunchState(), ELaunchState::Connecting);

    CLogCapture log;
    // Ends the join just begun; otherwise the first startClient in the loop would be refused as a
    // second one. The old failure code is still set, but no poll has run since, so nothing has
    // been reported.
    ASSERT_EQ(run("Launcher.cancelClient()", env), "");
    // An address typed with a port joins that port (the text stays the alias the history keeps); the
    // failure names the host and port that were tried.
    // An IPv6 address stands in brackets before its port.
    const std::string gamePort = std::to_string(gGamePort);
    for (const auto& [typed, host, port, tried] :
         std::vector<std::tuple<std::string, std::string, int, std::string>>{
             {"127.0.0.1:24817", "127.0.0.1", 24817, "127.0.0.1:24817"},
             {"[::1]:1803", "::1", 1803, "[::1]:1803"},
             {"::1", "::1", gGamePort, "[::1]:" + gamePort},
             {"keep.example:0", "keep.example:0", gGamePort, "keep.example:0:" + gamePort},
             {"keep.example:99999", "keep.example:99999", gGamePort, "keep.example:99999:" + gamePort}})
    {
        ASSERT_EQ(run("calls = {}\nLauncher.startClient('" + typed + "', nil, 'u', fail, step)", env), "");
        EXPECT_EQ(network.calls.back(), "connect " + typed + " " + host + " u");
        EXPECT_EQ(network.lastPort, port) << typed;
        // Set to a failure so that the poll ends this attempt. Without it the launcher would go on
        // connecting and refuse the next address in the list.
        network.connectResult = -6;
        gLauncherScript.poll();
        EXPECT_EQ(run("assert(calls[1][4] == '" + tried + "', calls[1][4])", env), "");
    }
    network.connectResult = -3;
    // Cancelled in the same script, before a poll could see the failure that is already waiting.
    // The poll further down must not deliver it.
    ASSERT_EQ(run("Launcher.startClient('h', nil, 'u', fail, step)\nLauncher.cancelClient()", env), "");
    EXPECT_EQ(gLauncherScript.getLaunchState(), ELaunchState::Idle);
    EXPECT_EQ(network.calls.back(), "endSession");
    EXPECT_TRUE(log.contains("Client connection cancelled"));
    network.connectResult = -3;
    gLauncherScript.poll();
    // The one entry is from the last address of the loop, where the table was last emptied. A
    // second one would mean that the cancelled join had called its callback.
    EXPECT_EQ(run("assert(#calls == 1)", env), "");
}

// Regression: two programs joining the same host's campaign from one data folder wrote the host's files into
// one cache at once, each rewriting the archives the other had just written. A join whose cache another
// program holds leaves the host again before anything is written, and the launcher hears why.
TEST_F(LauncherScriptTest, JoinWhoseCacheAnotherProgramHoldsLeavesTheHost)
{
    ASSERT_EQ(run("calls, progress = {}, 0\n"
                  "function fail(...) calls[#calls + 1] = { ... } end\n"
                  "function step() progress = progress + 1 end\n"
                  "Launcher.startClient('127.0.0.1', nil, 'Mira', fail, step)",
                  env),
              "");
    // The recorder receives nothing from a host, so the name that a real login would bring is set
    // by hand. The poll that sees the login claims the cache under this name.
    gSession.setCampaign("Night Road", "Night Road");
    network.cacheRefusal = "The campaign 'Night Road' is open in another Quillmoor on this computer: end it "
                           "there first.";
    // The login itself succeeds; it is the claim on the cache that fails. Clearing the list drops
    // the calls of startClient, so what remains is just what the polls did: no session file was
    // written and no campaign data was asked for before the host was left.
    network.connectResult = 1;
    network.calls.clear();
    gLauncherScript.poll();
    gLauncherScript.poll();
    EXPECT_EQ(network.calls, (std::vector<std::string>{"claimCampaignCache Night Road", "endSession"}));
    EXPECT_EQ(gLauncherScript.getLaunchState(), ELaunchState::Idle);
    // The refusal reaches the script through the same callback as a failed login, with code -20
    // and the claim's own reason as text. Long brackets quote that text in Lua because it contains
    // single quotes.
    EXPECT_EQ(run("assert(#calls == 1 and progress == 0)\n"
                  "assert(calls[1][1] == false and calls[1][3] == -20)\n"
                  "assert(calls[1][2] == [[" +
                      network.cacheRefusal + "]], calls[1][2])",
                  env),
              "");
    // The host accepted the login, yet the join is not listed: the entry has to wait until the
    // cache has been claimed.
    EXPECT_EQ(history(), History{});

    // Once the other program has let go, the same join goes on to download.
    network.cacheRefusal.clear();
    // The campaign name and the successful login are still set from before, so one poll is enough
    // to go from connecting to downloading.
    network.calls.clear();
    ASSERT_EQ(run("Launcher.startClient('127.0.0.1', nil, 'Mira', fail, step)", env), "");
    gLauncherScript.poll();
    EXPECT_EQ(gLauncherScript.getLaunchState(), ELaunchState::Downloading);
    EXPECT_NE(std::find(network.calls.begin(), network.calls.end(), "claimCampaignCache Night Road"),
              network.calls.end());
}

// Regression: clearing the cache from one program deleted the cache another program of the same data folder
// was playing from, and the file it was downloading. What another program holds stays, and the box says
// which campaigns; once nothing is held the whole cache goes.
TEST_F(LauncherScriptTest, ClearingTheCacheLeavesWhatAnotherProgramUses)
{
    // The handler captures nothing, so it can only reach a variable of static duration. Such a
    // variable outlives the test, hence the clearing when the test begins.
    static std::vector<std::string> asked;
    asked.clear();
    qmplat::DialogHandler oldDialog = qmplat::setDialogHandler(
        [](const std::string& text, const std::string&, unsigned type)
        {
            // Each clearing shows two boxes: the question, answered with yes, and then the message
            // about the outcome. That is why the outcomes are found at positions 1 and 3 of the
            // list.
            asked.push_back(text);
            return type == qmplat::kMbYesNo ? qmplat::kIdYes : qmplat::kIdOk;
        });
    const std::string cache = m_dir.file("cache") + "/";
    // The last folder bears the encoded form of the name "Far/Keep". The message must show the
    // decoded name, and it lists the names in sorted order, not in the order the folders were
    // made.
    for (const char* folder : {"Held", "Free", "Far%2FKeep"})
    {
        std::filesystem::create_directories(cache + folder);
        m_dir.write(std::string("cache/") + folder + "/campaign.dat", "x");
    }
    m_dir.write("cache/stray.txt", "x");
    // A lock held through another CFolderLock object plays the part of the other program. It must
    // stay alive during the clearing, which is why it sits in a pointer that can be reset later.
    auto held = std::make_unique<CFolderLock>();
    ASSERT_TRUE(held->open(cache + "Held") && held->tryExclusive());
    auto heldFar = std::make_unique<CFolderLock>();
    ASSERT_TRUE(heldFar->open(cache + "Far%2FKeep") && heldFar->tryExclusive());
    // An open atomic file stands for a download in progress. What must survive is its temporary
    // file, whose name comes from the object and is not the target name.
    auto download = std::make_unique<CAtomicFile>(cache + "download");
    ASSERT_TRUE(download->open());

    ASSERT_EQ(run("Launcher.clearCache()", env), "");
    EXPECT_TRUE(std::filesystem::exists(cache + "Held/campaign.dat"));
    EXPECT_TRUE(std::filesystem::exists(cache + "Far%2FKeep/campaign.dat"));
    EXPECT_TRUE(std::filesystem::exists(download->temporaryPath()));
    EXPECT_FALSE(std::filesystem::exists(cache + "Free"));
    EXPECT_FALSE(std::filesystem::exists(cache + "stray.txt"));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], "Player data cache deleted, except the campaigns open in another Quillmoor on this "
                        "computer: 'Far/Keep', 'Held'.");

    // Dropping the locks and the unfinished file is the other program letting go. After this
    // nothing is in use, and the cache folder itself goes as well, not just its contents.
    held.reset();
    heldFar.reset();
    download.reset();
    ASSERT_EQ(run("Launcher.clearCache()", env), "");
    EXPECT_FALSE(std::filesystem::exists(cache));
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[3], "Player data cache deleted.");
    qmplat::setDialogHandler(oldDialog);
}

// The history holds each (address, user) pair once, newest first, ten of them in the settings.
TEST_F(LauncherScriptTest, ConnectionHistoryKeepsTenDistinctHostsNewestFirst)
{
    // The entry without a colon cannot be split and is skipped, and number 2 is left out
    // altogether. Reading has to go on past both, as the entries at 3 and 4 must still be found.
    writeUserRegistryString("0", "History", "alpha:one:two");
    writeUserRegistryString("1", "History", "no colon here");
    writeUserRegistryString("3", "History", "beta:Kai");
    // An address with its port keeps it.
    writeUserRegistryString("4", "History", "127.0.0.1:24817:Ann");
    gLauncherScript.loadConnectionHistory();
    EXPECT_EQ(history(), (History{{"alpha", "one:two"}, {"beta", "Kai"}, {"127.0.0.1:24817", "Ann"}}));
    // Takes the entry with the port out again, so that the checks below deal with two entries
    // only.
    gLauncherScript.removeConnectionHistoryEntry("127.0.0.1:24817", "Ann");

    // The pair is already listed, so it moves to the front and no copy is made. The entry with an
    // empty address is ignored. In the settings "alpha" moves from number 0 to number 1.
    gLauncherScript.addConnectionHistoryEntry("beta", "Kai");
    gLauncherScript.addConnectionHistoryEntry("", "Kai");
    EXPECT_EQ(history(), (History{{"beta", "Kai"}, {"alpha", "one:two"}}));
    EXPECT_EQ(readUserRegistryString("1", "History"), "alpha:one:two");
    EXPECT_EQ(readUserRegistryString("3", "History"), "");
    // The values past the end are gone from the settings, not kept empty.
    const std::string settings = m_settings.read("settings.xml");
    // Reading a value back cannot tell an empty one from an absent one, as both give "". So the
    // text of the file is searched for the names of the values.
    EXPECT_NE(settings.find("<value name=\"1\""), std::string::npos) << settings;
    for (const char* gone : {"2", "3", "4", "9"})
        EXPECT_EQ(settings.find(std::string("<value name=\"") + gone + "\""), std::string::npos) << settings;

    // Nine hosts on top of two entries make eleven in memory, but the settings keep numbers 0 to
    // 9: host8 down to host0, then "beta" as number 9. The oldest, "alpha", is not stored and is
    // gone after the reload.
    for (int i = 0; i < 9; ++i)
        gLauncherScript.addConnectionHistoryEntry("host" + std::to_string(i), "u");
    EXPECT_EQ(history().size(), 11u);
    EXPECT_EQ(readUserRegistryString("9", "History"), "beta:Kai");
    gLauncherScript.loadConnectionHistory();
    EXPECT_EQ(history().size(), 10u);
    EXPECT_EQ(history().back(), (std::pair<std::string, std::string>{"beta", "Kai"}));

    // The script function takes the user first and the address second, the reverse of the C++
    // function. Removing host8 leaves nine entries and brings host7 to the front, and number 9
    // must disappear from the settings.
    ASSERT_EQ(run("Launcher.removeConnectionHistoryEntry('u', 'host8')\n"
                  "h = Launcher.getConnectionHistory()\n"
                  "first, count = h[1].address .. '|' .. h[1].username, #h",
                  env),
              "");
    EXPECT_EQ(text("first"), "host7|u");
    EXPECT_EQ(number(env, "count"), 9);
    EXPECT_EQ(readUserRegistryString("9", "History"), "");
}

// Regression: "::1" was stored as "::1:bob" and read back as the address "" of the user ":1:bob", so every
// join added a copy that could never be removed. Each address comes back as it was added, entries written
// before still read, and adding one again moves it to the front without a copy.
TEST_F(LauncherScriptTest, ConnectionHistoryAddressesComeBackAsTheyWereAdded)
{
    const History added = {{"::1", "bob"},       {"fe80::2a:1", "ann:x"},
                           {"[::1]:1803", "cy"}, {"127.0.0.1:24817", "dee"},
                           {"tavern", "eve"},    {"::ffff:127.0.0.2", "fay"}};
    // The list is written newest first while each new entry goes to the front, so it is added from
    // the back. After that the history must equal the list as it stands.
    for (auto entry = added.rbegin(); entry != added.rend(); ++entry)
        gLauncherScript.addConnectionHistoryEntry(entry->first, entry->second);
    EXPECT_EQ(readUserRegistryString("0", "History"), "[::1]:bob");
    gLauncherScript.loadConnectionHistory();
    EXPECT_EQ(history(), added);
    // This pair is the newest already. Adding it again must change neither the length nor the
    // order, which only works if the stored form reads back as the very same address.
    gLauncherScript.addConnectionHistoryEntry("::1", "bob");
    EXPECT_EQ(history(), added);
    // Passes back to the launcher what it handed to the script. The reload after it shows that the
    // entry has left the settings too, not just the memory.
    ASSERT_EQ(run("local h = Launcher.getConnectionHistory()\n"
                  "Launcher.removeConnectionHistoryEntry(h[1].username, h[1].address)",
                  env),
              "");
    gLauncherScript.loadConnectionHistory();
    EXPECT_EQ(history(), History(added.begin() + 1, added.end()));

    // Written by earlier versions.
    writeUserRegistryString("0", "History", "::1:bob");
    writeUserRegistryString("1", "History", "fe80::1:ann");
    // Blanks the places still filled by the entries above; an empty value counts as no entry.
    // Without this they would turn up behind the two written here.
    for (int n = 2; n < 10; ++n)
        writeUserRegistryString(std::to_string(n), "History", "");
    gLauncherScript.loadConnectionHistory();
    EXPECT_EQ(history(), (History{{"::1", "bob"}, {"fe80::1", "ann"}}));
}

// Regression: joining 127.0.0.1 as "ab:cd:ef" came back as the address "127.0.0.1:ab:cd" of the user "ef":
// the guess at a bare IPv6 address was made of every entry. An entry splits at its first colon unless its
// address stands in brackets, which this program writes wherever that split would not give the pair back;
// the guess is made only of entries earlier versions wrote, where the first colon cannot end an address.
TEST_F(LauncherScriptTest, ConnectionHistoryNamesWithColonsComeBackAsTheyWereAdded)
{
    const struct
    {
        // The pair as given to the launcher, next to the exact text expected in the settings.
        // Brackets appear only where the plain form would be read back differently:
        // "tavern:1803:Ann" would give the address "tavern:1803" and the user "Ann", so the user
        // "1803:Ann" is stored as "[tavern]:1803:Ann". An address that has brackets of its own
        // gets a second pair around it.
        std::pair<std::string, std::string> added;
        const char* stored;
    } cases[] = {
        {{"127.0.0.1", "ab:cd:ef"}, "127.0.0.1:ab:cd:ef"},
        {{"127.0.0.1", "Dad:Bea:Ann"}, "127.0.0.1:Dad:Bea:Ann"},
        {{"fe80::2", "Dad:Bea"}, "[fe80::2]:Dad:Bea"},
        {{"tavern", "1803:Ann"}, "[tavern]:1803:Ann"},
        {{"tavern", "::Ann"}, "[tavern]:::Ann"},
        {{"[odd]", "Ann"}, "[[odd]]:Ann"},
        {{"[::1]:1803", "a:b"}, "[[::1]:1803]:a:b"},
        {{"tavern:1803", "Ann"}, "[tavern:1803]:Ann"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        gLauncherScript.addConnectionHistoryEntry(c.added.first, c.added.second);
        // A new entry always takes number 0, so each stored text can be checked right after it was
        // added.
        EXPECT_EQ(readUserRegistryString("0", "History"), c.stored);
    }
    History added;
    // The last case added is the newest, so the expected history is the table in reverse. Its
    // eight entries are below the limit of ten, so the reload drops none.
    for (auto c = std::rbegin(cases); c != std::rend(cases); ++c)
        added.push_back(c->added);
    gLauncherScript.loadConnectionHistory();
    EXPECT_EQ(history(), added);

    // Written by earlier versions: the split at the first colon, but for an address with its port or a bare
    // IPv6 address whose first colon cannot end it.
    const std::pair<const char*, std::pair<std::string, std::string>> earlier[] = {
        {"127.0.0.1:ab:cd:ef", {"127.0.0.1", "ab:cd:ef"}}, {"beef:cafe:Bea", {"beef", "cafe:Bea"}},
        {"tavern:1803:Ann", {"tavern:1803", "Ann"}},       {"::1:bob", {"::1", "bob"}},
        {"fe80::2:ab:cd", {"fe80::2:ab", "cd"}},           {"[::1]:bob", {"::1", "bob"}},
        {"[unclosed:Ann", {"[unclosed", "Ann"}},
    };
    History read;
    // All ten places are written: the seven old texts first, then empty values over whatever the
    // cases above have left. "beef:cafe:Bea" splits at its first colon although its parts look
    // like hexadecimal digits, whereas "fe80::2:ab:cd" splits at its last, giving the user "cd".
    for (size_t n = 0; n < 10; ++n)
    {
        writeUserRegistryString(std::to_string(n), "History", n < std::size(earlier) ? earlier[n].first : "");
        if (n < std::size(earlier))
            read.push_back(earlier[n].second);
    }
    gLauncherScript.loadConnectionHistory();
    EXPECT_EQ(history(), read);
}

// A damaged settings file is kept aside with a log line; the launcher reads defaults and writes anew.
TEST_F(LauncherScriptTest, DamagedSettingsFileIsKeptAsideAndTheLauncherStillWorks)
{
    std::filesystem::create_directories(m_settings.path());
    {
        // The text breaks off inside a tag, so it cannot be parsed. The stream is a temporary
        // object and is closed at the end of this statement, which puts the text on disk before
        // the registry reads it.
        std::ofstream(settingsFile()) << "<registry><key name='History'><value name='0' ";
    }
    // Naming the files again makes the registry read what was just written; SetUp had pointed it
    // there before the file existed.
    setRegistryFiles(m_dir.file("etc/settings.xml"), m_dir.file("machine.xml"), settingsFile());
    CLogCapture log;
    gLauncherScript.loadConnectionHistory();
    EXPECT_EQ(history(), History{});
    EXPECT_TRUE(std::filesystem::exists(settingsFile() + ".broken"));
    EXPECT_FALSE(log.lines().empty());
    ASSERT_EQ(run("name = Launcher.getDefaultUsername()\n"
                  "Launcher.setDefaultUsername('Mira')\n"
                  "again = Launcher.getDefaultUsername()",
                  env),
              "");
    EXPECT_EQ(text("name"), defaultName());
    EXPECT_EQ(text("again"), "Mira");
    gLauncherScript.addConnectionHistoryEntry("host", "Mira");
    // Reads the settings from disk once more, so the entry must have been saved in a file that
    // parses and not merely be remembered from the call before.
    setRegistryFiles(m_dir.file("etc/settings.xml"), m_dir.file("machine.xml"), settingsFile());
    gLauncherScript.loadConnectionHistory();
    EXPECT_EQ(history(), (History{{"host", "Mira"}}));
}

// Covers the values that count as not set: an empty user name falls back to the default as if none
// had been stored, and an alias that was never set gives an empty key that is switched on. The
// second argument of setDefaultAlias follows Lua's truth, so nil switches the alias off and 1
// switches it on.
TEST_F(LauncherScriptTest, DefaultUserNameAndAlias)
{
    ASSERT_EQ(run("a = Launcher.getDefaultUsername()\n"
                  "Launcher.setDefaultUsername('')\n"
                  "b = Launcher.getDefaultUsername()\n"
                  "key, on = Launcher.getDefaultAlias()\n"
                  "Launcher.setDefaultAlias('QX7', nil)\n"
                  "key2, on2 = Launcher.getDefaultAlias()\n"
                  "Launcher.setDefaultAlias('QX7', 1)\n"
                  "key3, on3 = Launcher.getDefaultAlias()",
                  env),
              "");
    EXPECT_EQ(text("a"), defaultName());
    EXPECT_EQ(text("b"), defaultName());
    EXPECT_EQ(text("key"), "");
    EXPECT_TRUE(truth("on"));
    EXPECT_EQ(text("key2"), "QX7");
    EXPECT_FALSE(truth("on2"));
    EXPECT_TRUE(truth("on3"));
    // Switched on again, the value is gone (absent reads as on).
    EXPECT_EQ(readUserRegistryDword("DisableSessionKey", 7), 7u);
}

// The session password lives in memory only: nothing under the data folder or the settings holds it.
TEST_F(LauncherScriptTest, SessionPasswordIsNeverWrittenToDisk)
{
    // Uses a password while hosting and, further down, another while joining. Both contain the
    // word "secret", so one search finds either. The campaign and the user name are saved so that
    // there are files to look through.
    ASSERT_EQ(run("Launcher.setDefaultUsername('Mira')\n"
                  "Launcher.saveCampaignProperties('Keep', { ruleset = 'Wayfarer' })\n"
                  "Launcher.startHost('Keep', 'Wayfarer', 'Mira', {}, 'hunter2-secret')",
                  env),
              "");
    gLauncherScript.setLaunchState(ELaunchState::Idle);
    ASSERT_EQ(
        run("local f = function() end\nLauncher.startClient('h', nil, 'Mira', f, f, 'other-secret')", env),
        "");
    // Takes the join past its login, the point where the history is written, so that this file is
    // among those searched.
    network.connectResult = 1;
    gLauncherScript.poll();
    EXPECT_EQ(network.password, "other-secret");
    int files = 0;
    for (const std::string& folder : {m_dir.path(), m_settings.path()})
    {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        {
            if (!entry.is_regular_file())
                continue;
            ++files;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(bytes.find("secret"), std::string::npos) << entry.path();
        }
    }
    // Guards the search itself: with no files the loop would find nothing and pass. At least the
    // settings and the saved campaign must have been read.
    EXPECT_GE(files, 2);
}

// Campaign names become folder names only through the safe file-name encoding, and come back intact.
TEST_F(LauncherScriptTest, CampaignNamesStayInsideTheCampaignsFolder)
{
    // Covers a separator inside a name, the parent folder, a way out of the campaigns folder, and
    // a drive with a backslash, with one ordinary name to compare.
    const char* const names[] = {"Road/North", "..", "up/../../escape", "C:\\war", "Plain"};
    // The names are handed over through the Lua interface and not pasted into the script, where
    // the backslash would need another layer of escaping. The setfield call below pops the table
    // and leaves the stack as it was.
    lua_newtable(L);
    for (int i = 0; i < static_cast<int>(std::size(names)); ++i)
    {
        lua_pushstring(L, names[i]);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setfield(L, env, "names");
    // Keys must become names of XML elements: '1st key' turns into "id-1st_key", the number 3 into
    // "id-3" and the empty key into "_". Values that are tables and keys that are neither text nor
    // number are dropped. The control character in 'bell\7tower' becomes "_", so the list shows
    // "bell_tower", while loading by the original name still finds the folder because it is
    // encoded the same way.
    ASSERT_EQ(
        run("for _, name in ipairs(names) do\n"
            "  Launcher.saveCampaignProperties(name, { ruleset = 'Wayfarer', title = name,\n"
            "      ['1st key'] = 5, [3] = 'three', skipped = {}, [true] = 'x', [''] = 'blank' })\n"
            "end\n"
            "list = Launcher.getCampaignList()\n"
            "for _, name in ipairs(names) do\n"
            "  local p = assert(list[name], name)\n"
            "  assert(p.title == name and p.ruleset == 'Wayfarer' and p['id-1st_key'] == '5', name)\n"
            "  assert(p['id-3'] == 'three' and p.skipped == nil and p._ == 'blank', name)\n"
            "  local q = Launcher.loadCampaignProperties(name)\n"
            "  assert(q.title == name, name)\n"
            "end\n"
            "Launcher.saveCampaignProperties('bell\\7tower', { ruleset = 'Wayfarer', title = 'bell' })\n"
            "assert(Launcher.getCampaignList().bell_tower.title == 'bell')\n"
            "assert(Launcher.loadCampaignProperties('bell\\7tower').title == 'bell')",
            env),
        "");
    std::set<std::string> folders;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.file("campaigns")))
    {
        folders.insert(entry.path().filename().string());
        EXPECT_TRUE(std::filesystem::is_directory(entry.path() / "images"));
    }
    // A separator is always encoded, so the dots in "up%2F..%2F..%2Fescape" are just part of one
    // folder's name. A name consisting only of dots has no separator to encode, so there the dots
    // themselves are replaced.
    EXPECT_EQ(folders, (std::set<std::string>{"Road%2FNorth", "%2E%2E", "up%2F..%2F..%2Fescape", "C%3A%5Cwar",
                                              "bell_tower", "Plain"}));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("escape")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("../escape")));
    // The exact text pins the format of the file. The elements stand in byte order of their names,
    // with "_" before "id-", and neither the table value nor the key true has left a trace.
    std::string written = m_dir.read("campaigns/Plain/campaign.xml");
    // An empty key still makes an element that parses: the campaign stays in the list.
    EXPECT_EQ(
        written,
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
        "\t<_>blank</_>\n\t<id-1st_key>5</id-1st_key>\n\t<id-3>three</id-3>\n\t<ruleset>Wayfarer</ruleset>\n"
        "\t<title>Plain</title>\n</root>\n");
}

// Regression: a password with two blanks, saved in campaign.xml, read back with one after a restart, so
// the host then refused the password it had been given. Properties come back as they were saved.
TEST_F(LauncherScriptTest, CampaignPropertiesComeBackWithTheirWhiteSpace)
{
    // Covers blanks inside, before and after a value, and a value made of blanks alone, which a
    // parser that trims or condenses white space would lose. The last line reads through the
    // campaign list, which must give the same text as loading the single campaign.
    ASSERT_EQ(run("Launcher.saveCampaignProperties('Spaced', { ruleset = 'Wayfarer',\n"
                  "    password = 'open  sesame', lead = '  lead', trail = 'trail\\t', blank = '  ' })\n"
                  "local p = Launcher.loadCampaignProperties('Spaced')\n"
                  "assert(p.password == 'open  sesame', p.password)\n"
                  "assert(p.lead == '  lead', p.lead)\n"
                  "assert(p.trail == 'trail\\t', p.trail)\n"
                  "assert(p.blank == '  ', p.blank)\n"
                  "assert(Launcher.getCampaignList().Spaced.password == 'open  sesame')",
                  env),
              "");
}

// Of the four folders only "Named" is listed: "Broken" does not parse, "Empty" has no file, and
// ".hidden" is passed over although its file is in order.
TEST_F(LauncherScriptTest, UnreadableOrDamagedCampaignFilesAreLeftOut)
{
    std::filesystem::create_directories(m_dir.file("campaigns/Broken"));
    std::filesystem::create_directories(m_dir.file("campaigns/Empty"));
    std::filesystem::create_directories(m_dir.file("campaigns/.hidden"));
    std::filesystem::create_directories(m_dir.file("campaigns/Named"));
    m_dir.write("campaigns/Broken/campaign.xml", "<root><ruleset>x</root");
    m_dir.write("campaigns/.hidden/campaign.xml", "<root><ruleset>x</ruleset></root>");
    // Here the ruleset stands in a name attribute and not as the element's text; the launcher must
    // take its value from there.
    m_dir.write("campaigns/Named/campaign.xml", "<root><ruleset name=\"Wayfarer\"/></root>");
    // select('#', ...) counts the returned values, which tells a returned nil from nothing at all.
    // A damaged file gives one value that is false in Lua, a missing file gives none.
    ASSERT_EQ(run("list = Launcher.getCampaignList()\n"
                  "count = 0\n"
                  "for k in pairs(list) do count = count + 1 end\n"
                  "named = list.Named.ruleset\n"
                  "broken = select('#', Launcher.loadCampaignProperties('Broken'))\n"
                  "brokenValue = Launcher.loadCampaignProperties('Broken')\n"
                  "missing = select('#', Launcher.loadCampaignProperties('Empty'))",
                  env),
              "");
    EXPECT_EQ(number(env, "count"), 1);
    EXPECT_EQ(text("named"), "Wayfarer");
    EXPECT_EQ(number(env, "broken"), 1);
    EXPECT_TRUE(!truth("brokenValue"));
    EXPECT_EQ(number(env, "missing"), 0);
}

// Both functions return the names as a list in the order of the content's sorted set. Without a
// campaign getExtensionState returns no value at all and raises no error, unlike
// getCampaignExtensions.
TEST_F(LauncherScriptTest, ExtensionStateComesInByteOrder)
{
    ASSERT_EQ(run("a = table.concat(Launcher.getCampaignExtensions('Keep'), ',')\n"
                  "b = table.concat(Launcher.getExtensionState('Keep'), ',')\n"
                  "none = select('#', Launcher.getExtensionState())",
                  env),
              "");
    EXPECT_EQ(text("a"), "Alpha,Zeta");
    EXPECT_EQ(text("b"), "Alpha,Zeta");
    EXPECT_EQ(number(env, "none"), 0);
}

// Runs each kind of alias request to its end. The callback of a request or translation gets the
// service's text, or an empty text when the translation fails; the callback of a refresh gets just
// true or false, whatever the text says.
TEST_F(LauncherScriptTest, AliasRequestsReportTheirResultOnce)
{
    CLogCapture log;
    struct SCase
    {
        const char* start;
        int result;
        const char* text;
        const char* expected;
        const char* logLine;
    };
    const SCase cases[] = {
        {"Launcher.startAliasRequest(cb)", 1, "QX7", "QX7", "Alias request result = QX7"},
        {"Launcher.startAliasTranslation('QX7', cb)", 1, "10.0.0.5", "10.0.0.5",
         "Alias translate result = 10.0.0.5"},
        {"Launcher.startAliasTranslation('QX7', cb)", -1, "", "",
         "Unable to update host alias data - service down"},
        {"Launcher.startAliasRefresh('QX7', 'note', cb)", 1, "", "true", "Alias refresh result = Success"},
        {"Launcher.startAliasRefresh('QX7', 'note', cb)", -1, "", "false",
         "Unable to update host alias data"},
    };
    for (const SCase& row : cases)
    {
        // The rows share one request state, so the result of the row before would otherwise end
        // this request on its first poll.
        network.aliasRequest->result = 0;
        ASSERT_EQ(
            run(std::string("seen = {}\ncb = function(v) seen[#seen + 1] = tostring(v) end\n") + row.start,
                env),
            "");
        // The result is still 0 here, so this poll must leave the callback alone. Of the two polls
        // after the result is set, the first calls it and the second must not call it again.
        gLauncherScript.poll();
        network.aliasRequest->result = row.result;
        network.aliasRequest->text = row.text;
        gLauncherScript.poll();
        gLauncherScript.poll();
        EXPECT_EQ(run("assert(#seen == 1, #seen)", env), "") << row.start;
        lua_getfield(L, env, "seen");
        lua_rawgeti(L, -1, 1);
        EXPECT_STREQ(lua_tostring(L, -1), row.expected) << row.start;
        // Two values were pushed, the table and its first element. Both have to go, or the stack
        // would grow with each row.
        lua_pop(L, 2);
        EXPECT_TRUE(log.contains(row.logLine)) << row.start;
    }
    // The calls stand in the order of the rows, one for each: the first asks for a new alias and
    // has no text to send, the fourth refreshes one and sends its alias and note.
    EXPECT_EQ(network.calls[0], "alias 0  ");
    EXPECT_EQ(network.calls[3], "alias 2 QX7 note");
    // A second request replaces the first, whose callback is never called.
    network.aliasRequest->result = 0;
    ASSERT_EQ(run("first, second = 0, 0\n"
                  "Launcher.startAliasRequest(function() first = first + 1 end)\n"
                  "Launcher.startAliasRequest(function() second = second + 1 end)",
                  env),
              "");
    // Both requests look at this same state, so the first would report as well if the launcher
    // still polled it.
    network.aliasRequest->result = 1;
    gLauncherScript.poll();
    EXPECT_EQ(number(env, "first"), 0);
    EXPECT_EQ(number(env, "second"), 1);
}

// Goes through the ways a connection test can end: time-out, a reply of failure, an incoming
// connection, and a reply of success. Each part resets the recorder's fields it depends on, as
// they keep their values between parts.
TEST_F(LauncherScriptTest, ConnectionTestOutcomes)
{
    CLogCapture log;
    ASSERT_EQ(run("seen = {}\n"
                  "function first(v) seen[#seen + 1] = 'first ' .. tostring(v) end\n"
                  "function second(v) seen[#seen + 1] = 'second ' .. tostring(v) end",
                  env),
              "");
    // Nothing connects: false after the time-out, not before; a second test meanwhile does nothing.
    ASSERT_EQ(run("Launcher.runConnectionTest(first)\nLauncher.runConnectionTest(second)", env), "");
    EXPECT_EQ(std::count(network.calls.begin(), network.calls.end(), "GET /connecttest.php"), 1);
    // The limit itself still counts as in time; one millisecond more ends the test. No mapping was
    // begun here, so the request went out at once and the time counts from the start of the test.
    gFakeNow += kConnectionTestTimeoutMs;
    gLauncherScript.poll();
    EXPECT_EQ(run("assert(#seen == 0)", env), "");
    gFakeNow += 1;
    gLauncherScript.poll();
    gLauncherScript.poll();
    EXPECT_EQ(run("assert(#seen == 1 and seen[1] == 'first false', seen[1])", env), "");
    EXPECT_TRUE(log.contains("Connection test result = Timeout"));

    // The service's reply that is not "OK" ends the test at once and removes the mapping it made.
    network.mappingMade = true;
    network.calls.clear();
    ASSERT_EQ(run("seen = {}\nLauncher.runConnectionTest(second)", env), "");
    // The mapping reads as confirmed by default, so a single poll takes its answer, sends the
    // request and sees this reply.
    network.serviceRequest->result = 1;
    network.serviceRequest->text = "FAIL";
    gLauncherScript.poll();
    EXPECT_TRUE(log.contains("Running connection test (with auto port forwarding)"));
    EXPECT_EQ(run("assert(#seen == 1 and seen[1] == 'second false', seen[1])", env), "");
    EXPECT_EQ(network.calls.back(), "removePortMapping");
    EXPECT_TRUE(log.contains("Connection test request result = Server failed"));

    // A connection from outside reaches the listener.
    network.serviceRequest->result = 0;
    network.connectionWaiting = true;
    ASSERT_EQ(run("seen = {}\nLauncher.runConnectionTest(first)", env), "");
    gLauncherScript.poll();
    EXPECT_EQ(run("assert(#seen == 1 and seen[1] == 'first true', seen[1])", env), "");
    EXPECT_TRUE(log.contains("Connection test listen result = Success"));

    // "OK" from the service also tells the script that the port was reached.
    network.connectionWaiting = false;
    network.serviceRequest->result = 1;
    // The reply holds more than the bare "OK" and still counts as success. The listener has
    // nothing waiting, so the result comes from the reply alone.
    network.serviceRequest->text = "OK reached";
    ASSERT_EQ(run("seen = {}\nLauncher.runConnectionTest(first)", env), "");
    gLauncherScript.poll();
    EXPECT_EQ(run("assert(#seen == 1 and seen[1] == 'first true', seen[1])", env), "");
}

// The service connects back at once, so its request waits for the router's answer to the port mapping
// (given on a worker thread); without web services no mapping is asked for and the test fails at once.
TEST_F(LauncherScriptTest, ConnectionTestWaitsForTheRoutersAnswer)
{
    CLogCapture log;
    ASSERT_EQ(run("seen = {}\nfunction cb(v) seen[#seen + 1] = tostring(v) end", env), "");
    struct SCase
    {
        // What the router says once it answers. In the silent row it stays Pending, and only time
        // moves on.
        ELauncherPortMapping answer;
        // The router does not answer within the wait: the test goes on without the mapping.
        bool silent;
        const char* logLine;
    };
    const SCase cases[] = {
        {ELauncherPortMapping::Mapped, false, "Running connection test (with auto port forwarding)"},
        {ELauncherPortMapping::Failed, false, "Running connection test"},
        {ELauncherPortMapping::Pending, true, "Running connection test"},
    };
    network.mappingMade = true;
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.logLine);
        // Emptied for each row, since the line with port forwarding from the first row would
        // otherwise spoil the checks of the later ones.
        log.clear();
        network.calls.clear();
        network.serviceRequest->result = 0;
        network.mappingState = ELauncherPortMapping::Pending;
        // The second call comes while the mapping is still awaited. It must be ignored as well, so
        // just one mapping is asked for.
        ASSERT_EQ(run("seen = {}\nLauncher.runConnectionTest(cb)\nLauncher.runConnectionTest(cb)", env), "");
        for (int frame = 0; frame < 3; ++frame)
            gLauncherScript.poll();
        // Polling alone does not send the request while the answer is Pending: three polls have
        // gone by, and still only the mapping has been asked for.
        EXPECT_EQ(network.calls, std::vector<std::string>{"addPortMapping"});
        if (row.silent)
            gFakeNow += kPortMappingWaitMs + 1;
        else
            network.mappingState = row.answer;
        gLauncherScript.poll();
        EXPECT_EQ(network.calls, (std::vector<std::string>{"addPortMapping", "GET /connecttest.php"}));
        EXPECT_TRUE(log.contains(row.logLine));
        // Needed besides the line above, because the shorter text is also contained in the one
        // with port forwarding. Only this check tells the two apart.
        EXPECT_EQ(log.contains("(with auto port forwarding)"), row.answer == ELauncherPortMapping::Mapped);
        // The test's own time-out counts from the request, not from the mapping.
        gFakeNow += kConnectionTestTimeoutMs;
        gLauncherScript.poll();
        EXPECT_EQ(run("assert(#seen == 0)", env), "");
        gFakeNow += 1;
        gLauncherScript.poll();
        EXPECT_EQ(run("assert(#seen == 1 and seen[1] == 'false', seen[1])", env), "");
        // The mapping goes with the test, also one the router never confirmed.
        EXPECT_EQ(network.calls.back(), "removePortMapping");
    }

    // Here mappingMade is still true, so a mapping would be made if it were asked for. Its absence
    // from the list shows that the launcher did not ask.
    network.webServices = false;
    network.calls.clear();
    network.serviceRequest->result = -1;
    ASSERT_EQ(run("seen = {}\nLauncher.runConnectionTest(cb)", env), "");
    gLauncherScript.poll();
    EXPECT_EQ(network.calls, std::vector<std::string>{"GET /connecttest.php"});
    EXPECT_EQ(run("assert(#seen == 1 and seen[1] == 'false', seen[1])", env), "");
    EXPECT_TRUE(log.contains("Connection test request result = Request failed"));
}

// Only one query for the external address runs at a time; a call made meanwhile is dropped before
// its argument is looked at, so even a string raises no error there. The local address is returned
// directly and needs no callback.
TEST_F(LauncherScriptTest, ExternalAndLocalAddress)
{
    CLogCapture log;
    ASSERT_EQ(run("seen = {}\n"
                  "Launcher.getExternalIp(function(v) seen[#seen + 1] = 'a ' .. tostring(v) end)\n"
                  "Launcher.getExternalIp(function(v) seen[#seen + 1] = 'b ' .. tostring(v) end)\n"
                  "Launcher.getExternalIp('not checked while one is pending')\n"
                  "local_ip = Launcher.getLocalIp()",
                  env),
              "");
    EXPECT_EQ(text("local_ip"), "192.168.1.20");
    network.serviceRequest->result = 1;
    // The address has 11 characters and is followed by 300 blanks. The script gets at most 255
    // characters, which are the 11 and 244 of the blanks.
    network.serviceRequest->text = "203.0.113.9" + std::string(300, ' ');
    gLauncherScript.poll();
    gLauncherScript.poll();
    ASSERT_EQ(run("assert(#seen == 1)\nfirst = seen[1]", env), "");
    EXPECT_EQ(text("first"), "a 203.0.113.9" + std::string(255 - 11, ' '));
    EXPECT_TRUE(log.contains("External IP = 203.0.113.9"));
    network.serviceRequest->result = -1;
    ASSERT_EQ(run("seen = {}\nLauncher.getExternalIp(function(v) seen[1] = tostring(v) end)", env), "");
    gLauncherScript.poll();
    ASSERT_EQ(run("failed = seen[1]", env), "");
    EXPECT_EQ(text("failed"), "nil");
}

// Requests and callbacks end when a session starts; nothing is called afterwards.
TEST_F(LauncherScriptTest, SessionStartReleasesPendingRequests)
{
    // A mapping is begun so that the release has something to undo. Three requests are then left
    // pending, each of which would call the function.
    network.mappingMade = true;
    ASSERT_EQ(run("called = 0\n"
                  "local cb = function() called = called + 1 end\n"
                  "Launcher.runConnectionTest(cb)\n"
                  "Launcher.getExternalIp(cb)\n"
                  "Launcher.startAliasRequest(cb)\n"
                  "Launcher.startLocal('Wayfarer', false)",
                  env),
              "");
    // It is the last call because the recorder notes startSession first and releases the requests
    // after that.
    EXPECT_EQ(network.calls.back(), "removePortMapping");
    // Every pending request would now have an outcome to report, so the count stays 0 only if the
    // launcher has let go of them all.
    network.aliasRequest->result = 1;
    network.serviceRequest->result = 1;
    network.connectionWaiting = true;
    gLauncherScript.poll();
    EXPECT_EQ(number(env, "called"), 0);
}

// Checks how the content's records turn into Lua tables. Empty texts are left out, so an extension
// without an author has nil there, but its exclusion groups are still an empty table that a script
// can walk through. Unknown rulesets give the release 0 and nil for their details.
TEST_F(LauncherScriptTest, RulesetAndExtensionQueries)
{
    // Both rulesets claim to replace "Old". The conversion table can hold one answer for each
    // name, and here the second ruleset gets it.
    content.rulesets = {{"Wayfarer", 3012, "A small ruleset", "Quillmoor", "https://example.org", {"Old"}},
                        {"Alpha", 1000, "", "", "", {"Old", "Older"}}};
    SLauncherExtension maps;
    maps.key = "maps";
    maps.name = "Maps";
    maps.version = 1.5;
    maps.loadOrder = 20;
    maps.rulesetDependencies["Wayfarer"] = {3000, 3999};
    maps.exclusionGroups = {"terrain"};
    SLauncherExtension bare;
    bare.key = "bare";
    bare.name = "Bare";
    bare.author = "Someone";
    content.extensions = {bare, maps};
    ASSERT_EQ(
        run("version = Launcher.getVersion()\n"
            "list = table.concat(Launcher.getRulesetList(), ',')\n"
            "release, unknown = Launcher.getRulesetVersion('Wayfarer'), Launcher.getRulesetVersion('Nope')\n"
            "d = Launcher.getRulesetDetails('Wayfarer')\n"
            "assert(d.description == 'A small ruleset' and d.author == 'Quillmoor')\n"
            "assert(d.website == 'https://example.org')\n"
            "assert(Launcher.getRulesetDetails('Nope') == nil)\n"
            "c = Launcher.getRulesetConversions()\n"
            "assert(c.Old == 'Alpha' and c.Older == 'Alpha')\n"
            "e = Launcher.getExtensionList()\n"
            "m = e.maps\n"
            "assert(m.name == 'Maps' and m.author == nil and m.description == nil)\n"
            "assert(m.version == 1.5 and m.loadorder == 20 and m.exclusiongroups.terrain == 'terrain')\n"
            "assert(m.rulesetdependencies.Wayfarer.minrelease == 3000)\n"
            "assert(m.rulesetdependencies.Wayfarer.maxrelease == 3999)\n"
            "assert(m.extensiondependencies == nil)\n"
            "assert(e.bare.author == 'Someone' and next(e.bare.exclusiongroups) == nil)",
            env),
        "");
    // The launcher shows the product's version (set in CMakeLists.txt), not the one peers compare.
    EXPECT_EQ(text("version"), std::string("v.") + kProductVersion);
    // Makes the check above tell something: if the two versions were equal, showing the wrong one
    // would go unnoticed.
    EXPECT_NE(text("version"), "v." + std::to_string(kCompatibilityMajor) + "." +
                                   std::to_string(kCompatibilityMinor) + "." +
                                   std::to_string(kCompatibilityPoint));
    // The names keep the order in which the content gave them and are not sorted.
    EXPECT_EQ(text("list"), "Wayfarer,Alpha");
    EXPECT_EQ(number(env, "release"), 3012);
    EXPECT_EQ(number(env, "unknown"), 0);
}

// Runs the launcher's requests to the desktop against replaced openers and dialogs, and then, at
// the end, with the program's own services installed. The cache is cleared twice, the first time
// with the question answered by no.
TEST_F(LauncherScriptTest, ShellServices)
{
    static std::vector<std::string> opened;
    opened.clear();
    qmplat::ShellOpener oldOpener = qmplat::setShellOpener(
        [](const std::string& target)
        {
            opened.push_back(target);
            return true;
        });
    static std::vector<int> answers;
    // Taken from the front, one for each box: no to the first question, yes to the second, and OK
    // to the message that the cache is gone. The list must hold as many answers as boxes appear,
    // since the handler reads its front without looking.
    answers = {qmplat::kIdNo, qmplat::kIdYes, qmplat::kIdOk};
    static std::vector<std::string> asked;
    asked.clear();
    qmplat::DialogHandler oldDialog = qmplat::setDialogHandler(
        [](const std::string& text, const std::string& caption, unsigned)
        {
            asked.push_back(caption + ": " + text);
            int answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        });
    std::filesystem::create_directories(m_dir.file("cache/Keep"));
    m_dir.write("cache/Keep/campaign.dat", "x");

    // Of the two calls to openBrowser only the web address may reach the opener; the local path is
    // dropped without an error. The unknown ruleset has no licence, so only 'Wayfarer' adds an
    // "open" line.
    ASSERT_EQ(run("Launcher.openBrowser('https://example.org/help')\n"
                  "Launcher.openBrowser('/etc/passwd')\n"
                  "Launcher.restoreWindow()\n"
                  "Launcher.showSettings()\n"
                  "Launcher.startUpdate()\n"
                  "Launcher.displayRulesetLicense('Nope')\n"
                  "Launcher.displayRulesetLicense('Wayfarer')\n"
                  "Launcher.clearCache()",
                  env),
              "");
    EXPECT_TRUE(std::filesystem::exists(m_dir.file("cache/Keep/campaign.dat")));
    ASSERT_EQ(run("Launcher.clearCache()\nLauncher.exit()", env), "");
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("cache")));
    qmplat::setShellOpener(oldOpener);
    qmplat::setDialogHandler(oldDialog);

    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/help"});
    ASSERT_EQ(app.calls.size(), 5u);
    EXPECT_EQ(app.calls[0], "restore");
    EXPECT_EQ(app.calls[1], "updater settings");
    EXPECT_EQ(app.calls[2], "updater update");
    EXPECT_EQ(app.calls[3].substr(0, 5), "open ");
    EXPECT_EQ(app.calls[4], "close");
    // The path is chosen by the launcher, so the test takes it from the recorded call by cutting
    // off "open ". The file must exist at that point, with the bytes that the content supplied.
    std::string licence = app.calls[3].substr(5);
    std::ifstream in(licence);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "<html>free</html>");
    // The program installs an opener of documents that takes the licence it wrote itself, and no other
    // local file: not one it did not write, nor another file put in the licence's place.
    installLauncherServices();
    {
        // Catches what would go to the desktop from here on, as the program's own opener has taken
        // the place of the recorder.
        COpenCapture desktop;
        CLogCapture log;
        launcherAppSeam()->openDocument(licence);
        launcherAppSeam()->openDocument(m_dir.file("cache/Keep/campaign.dat"));
        // Puts other bytes at the very path that was accepted before. The third call must be
        // refused, so the path alone is not enough. With the cache file that makes two refusals
        // and two log lines.
        std::filesystem::remove(licence);
        std::ofstream(licence) << "<html>planted</html>";
        launcherAppSeam()->openDocument(licence);
        EXPECT_EQ(desktop.targets(), std::vector<std::string>{licence});
        EXPECT_EQ(log.lines().size(), 2u) << "the refused documents are logged";
    }
    std::filesystem::remove(licence);
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "Quillmoor: Are you sure that you want to delete the Quillmoor player data cache?",
                         "Quillmoor: Are you sure that you want to delete the Quillmoor player data cache?",
                         "Quillmoor: Player data cache deleted."}));
}
