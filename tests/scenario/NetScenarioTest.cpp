// A hosted campaign with real processes over loopback: a host and two clients log in, a third with a
// wrong password is refused with the login's answer, and the host ending the session sends both clients
// back to their launchers; a client killed outright comes back as a new process under its name; a
// connection cut between client and host is made again by the client, and an edit made afterwards
// arrives. Every process must exit with 0 and a console.log without warnings but the expected ones.
#include "protocol/LoginGate.h"
#include "protocol/NetManager.h"
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/TcpProxy.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace
{
// port is the host's game port, or for a client the port it joins on. With an editor named, the host
// makes a shared note that user owns, every side logs the note's text, and SIGUSR1 makes the editor
// change it.
SProcessSpec peer(const CTempDir& home, int port, const std::string& role, const std::string& user,
                  const std::string& password, const std::string& editor = "",
                  const std::vector<std::string>& extraEnv = {})
{
    // A peer started again from the same home finds its content there already.
    installTestContent(home, "ruleset_net_steps", "rulesets/NetSteps",
                       std::filesystem::copy_options::overwrite_existing);
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase",
                       std::filesystem::copy_options::overwrite_existing);
    SQuillmoorOptions options;
    options.name = role == "host" ? "host" : user;
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=" + role, "QM_SCENARIO_USER=" + user,
                   "QM_SCENARIO_PASSWORD=" + password};
    if (!editor.empty())
        options.env.push_back("QM_SCENARIO_EDITOR=" + editor);
    options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
    options.outputFile = home.file("output.txt");
    return quillmoorProcess(home, options);
}

bool contains(const std::string& log, const std::string& text)
{
    return log.find(text) != std::string::npos;
}

// The names in the log's lines "extension onInit <name>", in their order, joined by blanks.
std::string extensionInits(const std::string& log)
{
    const std::string mark = "extension onInit ";
    std::string names;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
    {
        const size_t start = at + mark.size();
        const size_t end = log.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", start);
        names += (names.empty() ? "" : " ") + log.substr(start, end - start);
    }
    return names;
}
} // namespace

TEST(NetScenario, HostAndTwoClientsLogInAndTheHostEndsTheSession)
{
    int port = freeLoopbackPort();
    CTempDir hostHome, annHome, bobHome, cyHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "", "", "", {"QM_SCENARIO_OOB=1"})), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Host session started", 60)) << readConsoleLog(hostHome);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(peer(bobHome, port, "client", "Bob", "pw", "", {"QM_SCENARIO_OOB=1"})), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, bobHome, "in the session as Bob", 60)) << readConsoleLog(bobHome);
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann", "pw", "", {"QM_SCENARIO_OOB=1"})), 2);
    ASSERT_EQ(group.start(peer(cyHome, port, "client", "Cy", "guess")), 3);
    EXPECT_TRUE(waitForLogLine(group, 2, annHome, "in the session as Ann", 60)) << readConsoleLog(annHome);
    // Regression: Ann's message {a="1", m=<70000 bytes>, z="z"}, whose middle value does not fit, reached
    // everyone with keys and values shifted ({a="1", m="z"}), and later with the value that did not fit
    // and the rest read as empty. A message that does not fit is not sent at all, and Ann's log says so;
    // her next message, which fits, arrives.
    for (auto [index, home] : {std::pair{0, &hostHome}, std::pair{1, &bobHome}})
    {
        EXPECT_TRUE(waitForLogLine(group, index, *home, "oob: a=2;z=z;'", 60)) << readConsoleLog(*home);
        EXPECT_EQ(readConsoleLog(*home).find("oob: a=1"), std::string::npos) << readConsoleLog(*home);
    }
    EXPECT_TRUE(waitForLogLine(group, 2, annHome,
                               "An out-of-band message too long for one network message "
                               "was not sent (3 fields, 70005 bytes)",
                               60))
        << readConsoleLog(annHome);
    SProcessResult cy = group.wait(3, 60000);
    EXPECT_EQ(cy.status, 0) << readConsoleLog(cyHome);
    EXPECT_NE(readConsoleLog(cyHome).find("join refused (-2): Invalid password."), std::string::npos)
        << readConsoleLog(cyHome);

    // The host's program is asked to close, which ends its session: the clients go back to the launcher.
    group.sendSignal(0, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    const CTempDir* homes[] = {&hostHome, &bobHome, &annHome, &cyHome};
    for (size_t i = 0; i < results.size(); ++i)
    {
        std::string log = readConsoleLog(*homes[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].name << "\n" << log;
        std::vector<std::string> problems = logProblems(log);
        // The host's connection closing on a client as the host ends the session is the warning expected;
        // the refused client's connection closing on the host is a notice.
        std::erase_if(problems, [](const std::string& line)
                      { return line.find("Network Warning: Host connection closed") != std::string::npos; });
        EXPECT_TRUE(problems.empty()) << results[i].name << "\n" << log;
    }
    std::string hostLog = readConsoleLog(hostHome);
    for (const char* line : {"'Ann' connected", "'Bob' connected"})
        EXPECT_NE(hostLog.find(line), std::string::npos) << line << "\n" << hostLog;
    for (const CTempDir* home : {&annHome, &bobHome})
    {
        std::string log = readConsoleLog(*home);
        EXPECT_NE(log.find("Returning to launcher (Lost connection)"), std::string::npos) << log;
        EXPECT_NE(log.find("back in the launcher"), std::string::npos) << log;
    }
}

// Regression: a client ordered the host's extensions by their load order alone, so an extension loaded
// before the extension it needs on the players only, and their onInit ran in another order than on the
// host. E1 (load order 1) needs E3 (load order 3); E2 has load order 2: the host loads E3, E1, E2, and so
// does the client.
TEST(NetScenario, ClientsLoadTheHostsExtensionsInTheHostsOrder)
{
    int port = freeLoopbackPort();
    CTempDir hostHome, annHome;
    struct SExtension
    {
        const char* name;
        const char* order;
        const char* needs;
    };
    for (const SExtension& e :
         {SExtension{"E1", "1", "E3"}, SExtension{"E2", "2", ""}, SExtension{"E3", "3", ""}})
    {
        const std::string needs =
            *e.needs ? std::string("<dependency><name>") + e.needs + "</name></dependency>" : "";
        writeFileMakingFolders(
            quillmoorDataDir(hostHome) + "extensions/" + e.name + "/extension.xml",
            std::string("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">"
                        "<properties><name>") +
                e.name + "</name><loadorder>" + e.order + "</loadorder>" + needs +
                "</properties><base><script name=\"Order" + e.name +
                "\">function onInit() Debug.console(\"extension onInit " + e.name +
                "\") end</script></base></root>\n");
    }
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "", "", "", {"QM_SCENARIO_EXTENSION=E1,E2,E3"})), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann", "pw")), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60)) << readConsoleLog(annHome);
    EXPECT_EQ(extensionInits(readConsoleLog(hostHome)), "E3 E1 E2") << readConsoleLog(hostHome);
    EXPECT_EQ(extensionInits(readConsoleLog(annHome)), "E3 E1 E2") << readConsoleLog(annHome);

    endSessionCleanly(group, {&hostHome, &annHome});
}

// A client killed outright: its host holds the seat (the user is not disconnected) for the program its
// login's key went to, which is gone. A new process of the same user, started from the same home, has no
// key: its login is refused while the seat is held, saying so (a neighbour at the player's address took
// seats so). Once the hold ended, the next process logs in, gets the campaign, and its edit reaches the host.
TEST(NetScenario, ClientKilledIsHeldAndComesBackAsANewProcess)
{
    int port = freeLoopbackPort();
    CTempDir hostHome, annHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "", "", "Ann")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann", "pw", "Ann")), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "note: start", 60)) << readConsoleLog(annHome);

    group.sendSignal(1, SIGKILL);
    EXPECT_EQ(group.wait(1, 10000).status, kProcessSignalled - SIGKILL);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Client connection 'Ann'", 30))
        << readConsoleLog(hostHome);
    EXPECT_FALSE(contains(readConsoleLog(hostHome), "'Ann' disconnected")) << "the seat is held";

    std::filesystem::remove(quillmoorDataDir(annHome) + "console.log");
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann", "pw", "Ann")), 2);
    EXPECT_TRUE(waitForLogLine(
        group, 2, annHome, "join refused (-1): " + CNetManager::getNameRefusalText(ENameRefusal::Held), 60))
        << readConsoleLog(annHome);
    EXPECT_EQ(group.wait(2, 30000).status, 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "'Ann' disconnected",
                               int(CNetManager::kReconnectHoldMs / 1000) + 60))
        << readConsoleLog(hostHome);

    std::filesystem::remove(quillmoorDataDir(annHome) + "console.log");
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann", "pw", "Ann")), 3);
    ASSERT_TRUE(waitForLogLine(group, 3, annHome, "note: start", 60)) << readConsoleLog(annHome);
    group.sendSignal(3, SIGUSR1);
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, "note: Ann edit 1", 30)) << readConsoleLog(hostHome);

    group.sendSignal(0, SIGTERM);
    SProcessResult host = group.wait(0, 60000);
    SProcessResult ann = group.wait(3, 60000);
    std::string hostLog = readConsoleLog(hostHome);
    std::string annLog = readConsoleLog(annHome);
    EXPECT_EQ(host.status, 0) << hostLog;
    EXPECT_EQ(ann.status, 0) << annLog;
    // The held seat went to nobody until its hold ended, and Ann is in again after it.
    size_t lost = hostLog.find("Client connection 'Ann'");
    size_t refused =
        hostLog.find("'Ann' login failed - " + CNetManager::getNameRefusalText(ENameRefusal::Held));
    size_t ended = hostLog.find("'Ann' disconnected");
    size_t back = hostLog.rfind("'Ann' connected");
    EXPECT_TRUE(lost < refused && refused < ended && ended < back && back != std::string::npos) << hostLog;
    EXPECT_TRUE(logProblemsExcept(hostLog, {"Network Warning: Client connection 'Ann'"}).empty()) << hostLog;
    EXPECT_TRUE(logProblemsExcept(annLog, {"Network Warning: Host connection closed"}).empty()) << annLog;
    EXPECT_TRUE(contains(annLog, "back in the launcher")) << annLog;
}

// A client whose connection to the host is cut by the network: it reconnects by itself through the same
// route, the host takes it back under its name, and an edit made afterwards reaches the host.
TEST(NetScenario, CutConnectionIsMadeAgainByTheClientAndEditsFlowAfterwards)
{
    int port = freeLoopbackPort();
    CTempDir hostHome, annHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "", "", "Ann")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    CTcpProxy proxy(port);
    ASSERT_NE(proxy.port(), 0);
    ASSERT_EQ(group.start(peer(annHome, proxy.port(), "client", "Ann", "pw", "Ann")), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "note: start", 60)) << readConsoleLog(annHome);

    proxy.cutAll();
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "Client reconnected to host", 60))
        << readConsoleLog(annHome);
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, "'Ann' reconnected", 30)) << readConsoleLog(hostHome);
    EXPECT_GE(proxy.acceptedCount(), 2);
    group.sendSignal(1, SIGUSR1);
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, "note: Ann edit 1", 30)) << readConsoleLog(hostHome);
    // The seat was held and taken back: the user was never dropped (that comes only as the host ends).
    EXPECT_FALSE(contains(readConsoleLog(hostHome), "'Ann' disconnected")) << readConsoleLog(hostHome);

    group.sendSignal(0, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    std::string hostLog = readConsoleLog(hostHome);
    std::string annLog = readConsoleLog(annHome);
    EXPECT_EQ(results[0].status, 0) << hostLog;
    EXPECT_EQ(results[1].status, 0) << annLog;
    EXPECT_TRUE(contains(annLog, "Client reconnect attempt 1")) << annLog;
    EXPECT_TRUE(logProblemsExcept(hostLog, {"Network Warning: Client connection 'Ann'"}).empty()) << hostLog;
    EXPECT_TRUE(logProblemsExcept(annLog, {"Network Warning: Host connection"}).empty()) << annLog;
    EXPECT_TRUE(contains(annLog, "back in the launcher")) << annLog;
}

// Regression: a player whose host was killed and started again tried to come back, was refused as a name
// that no longer exists, and was told that the connection was lost, although a Join worked at once; a
// player the host removed (User.kick) was told the same after trying to come back. Now the first is told
// that the host started a new session, and a Join takes part in it; the second is told that the host
// removed them and does not try to come back, with no warning of a lost connection.
TEST(NetScenario, APlayerIsToldOfTheHostsNewSessionAndOfBeingRemoved)
{
    int port = freeLoopbackPort();
    CTempDir hostHome, annHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "", "", "", {"QM_SCENARIO_KICK=Ann"})), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann", "pw")), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60)) << readConsoleLog(annHome);

    // The host is killed and started again: Ann's program finds a host that no longer knows her.
    group.sendSignal(0, SIGKILL);
    EXPECT_EQ(group.wait(0, 10000).status, kProcessSignalled - SIGKILL);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "Client reconnect attempt", 30)) << readConsoleLog(annHome);
    std::filesystem::remove(quillmoorDataDir(hostHome) + "console.log");
    ASSERT_EQ(group.start(
                  peer(hostHome, port, "host", "", "", "", {"QM_SCENARIO_KICK=Ann", "QM_DIALOG_ANSWERS=ok"})),
              2);
    SProcessResult ann = group.wait(1, 90000);
    std::string annLog = readConsoleLog(annHome);
    EXPECT_EQ(ann.status, 0) << annLog;
    EXPECT_TRUE(contains(
        annLog, "session end reason: The host started a new session: press Join to take part again."))
        << annLog;

    // A Join works at once; then the host removes Ann, whose program goes back without trying again.
    std::filesystem::remove(quillmoorDataDir(annHome) + "console.log");
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann", "pw")), 3);
    ASSERT_TRUE(waitForLogLine(group, 3, annHome, "in the session as Ann", 60)) << readConsoleLog(annHome);
    ASSERT_TRUE(cueUntilLogLine(group, 2, hostHome, "'Ann' disconnected", 30)) << readConsoleLog(hostHome);
    ann = group.wait(3, 60000);
    annLog = readConsoleLog(annHome);
    EXPECT_EQ(ann.status, 0) << annLog;
    EXPECT_TRUE(contains(annLog, "session end reason: The host removed you from the game.")) << annLog;
    EXPECT_FALSE(contains(annLog, "Client reconnect attempt")) << annLog;
    // The host closing its end after it said so is no loss to warn of (the warning opened the console over
    // the launcher that tells her why): only the return to the launcher is logged.
    EXPECT_TRUE(logProblems(annLog).empty()) << annLog;
    EXPECT_TRUE(contains(annLog, "Returning to launcher (Lost connection)")) << annLog;

    group.sendSignal(2, SIGTERM);
    const SProcessResult host = group.wait(2, 60000);
    const std::string hostLog = readConsoleLog(hostHome);
    EXPECT_EQ(host.status, 0) << hostLog;
    EXPECT_TRUE(contains(hostLog, "removing Ann")) << hostLog;
}

namespace
{
// The note's values, as its log lines show them, in every value type the crossing is tried with.
struct SCrossingCase
{
    const char* type;
    const char* start;
    const char* hostEdit;
    const char* ownerEdit;
};

// True once a "note: " line holding `first` is followed by one holding `then`.
bool noteLinesInOrder(const std::string& log, const std::string& first, const std::string& then)
{
    const size_t at = log.find("note: " + first);
    if (at == std::string::npos)
        return false;
    for (size_t next = log.find("note: ", at + 1); next != std::string::npos;
         next = log.find("note: ", next + 1))
        if (log.compare(next, 6 + then.size(), "note: " + then) == 0)
            return true;
    return false;
}

// Cues the program until the last "note now" it logs is the outcome (who names it in a failure).
testing::AssertionResult cueUntilNoteIs(CProcessGroup& group, size_t index, const CTempDir& home,
                                        const std::string& who, const std::string& outcome)
{
    return waitForStep(
        "the last \"note now\" of " + who + " to be " + outcome,
        [&]
        {
            group.sendSignal(index, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return lastLine(readConsoleLog(home), "note now: ") == outcome;
        },
        30);
}

// One program of a note test: its home and what joins its environment.
struct SNotePeer
{
    const CTempDir& home;
    std::vector<std::string> env;
};

// Starts the host, whose note Ann edits, then Ann joining it through the proxy (made on the host's port)
// and Bob joining it directly, and waits until Ann and Bob log the note's first value (`firstNote`).
testing::AssertionResult startHostAnnAndBob(CProcessGroup& group, int port, const CTcpProxy& proxy,
                                            const SNotePeer& host, const SNotePeer& ann, const SNotePeer& bob,
                                            const std::string& firstNote = "note: start")
{
    if (proxy.port() == 0)
        return testing::AssertionFailure() << "the proxy could not listen";
    if (group.start(peer(host.home, port, "host", "", "", "Ann", host.env)) != 0)
        return testing::AssertionFailure() << "the host's program did not start";
    if (testing::AssertionResult up = waitForLogLine(group, 0, host.home, "in the session as the host", 60);
        !up)
        return up << "\n" << readConsoleLog(host.home);
    if (group.start(peer(ann.home, proxy.port(), "client", "Ann", "pw", "Ann", ann.env)) != 1)
        return testing::AssertionFailure() << "Ann's program did not start";
    if (group.start(peer(bob.home, port, "client", "Bob", "pw", "Ann", bob.env)) != 2)
        return testing::AssertionFailure() << "Bob's program did not start";
    for (const auto& [index, home] : {std::pair{size_t(1), &ann.home}, std::pair{size_t(2), &bob.home}})
        if (testing::AssertionResult shown = waitForLogLine(group, index, *home, firstNote, 60); !shown)
            return shown << "\n" << readConsoleLog(*home);
    return testing::AssertionSuccess();
}

testing::AssertionResult waitForNoteLines(const CTempDir& home, const std::string& first,
                                          const std::string& then, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        if (noteLinesInOrder(readConsoleLog(home), first, then))
            return testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return testing::AssertionFailure() << "no note \"" << then << "\" after \"" << first << "\" in\n"
                                       << readConsoleLog(home);
}
} // namespace

// Regression: the host made a note public and owned by Ann, and the host and Ann changed it at the same
// moment (their changes crossed on the wire): the host and Bob ended with Ann's value, Ann with the host's,
// for good. Ann's change reaches the host last, so every copy must end with it; the route between Ann and
// the host is held so that the two changes surely cross.
TEST(NetScenario, CrossingChangesOfAnOwnedNodeEndTheSameEverywhere)
{
    const SCrossingCase cases[] = {
        {"string", "start", "the host edit 1", "Ann edit 1"},
        // A formatted text's value begins with a line break, which the log shows as "\n".
        {"formattedtext", "\\n<p>start</p>", "\\n<p>the host edit 1</p>", "\\n<p>Ann edit 1</p>"},
        {"number", "100", "101", "201"},
    };
    for (const SCrossingCase& c : cases)
    {
        SCOPED_TRACE(c.type);
        int port = freeLoopbackPort();
        CTempDir hostHome, annHome, bobHome;
        const std::vector<std::string> env = {std::string("QM_SCENARIO_NOTE_TYPE=") + c.type,
                                              "QM_SCENARIO_EDITS=1"};
        std::vector<std::string> bobEnv = env;
        bobEnv.back() = "QM_SCENARIO_EDITS=0";
        CProcessGroup group;
        CTcpProxy proxy(port);
        ASSERT_TRUE(startHostAnnAndBob(group, port, proxy, {hostHome, env}, {annHome, env}, {bobHome, bobEnv},
                                       std::string("note: ") + c.start));

        proxy.holdFor(2000);
        group.sendSignal(0, SIGUSR1);
        group.sendSignal(1, SIGUSR1);
        const CTempDir* homes[] = {&hostHome, &annHome, &bobHome};
        // The host and Bob show the host's change, then Ann's; Ann keeps her own change over the host's,
        // which had not seen it.
        EXPECT_TRUE(waitForNoteLines(hostHome, c.hostEdit, c.ownerEdit, 30));
        EXPECT_TRUE(waitForNoteLines(bobHome, c.hostEdit, c.ownerEdit, 30));
        EXPECT_TRUE(waitForLogLine(group, 1, annHome, std::string("note: ") + c.ownerEdit, 30))
            << readConsoleLog(annHome);
        // What each side holds once the exchange is over.
        for (size_t i = 0; i < 3; ++i)
        {
            ASSERT_TRUE(cueUntilLogLine(group, i, *homes[i], "note now: ", 30)) << readConsoleLog(*homes[i]);
            const std::string log = readConsoleLog(*homes[i]);
            EXPECT_TRUE(contains(log, std::string("note now: ") + c.ownerEdit)) << log;
        }

        endSessionCleanly(group, {std::begin(homes), std::end(homes)});
    }
}

// Regression: for 10 s after the host changed a field that Ann owns, each key she typed into it came
// back to her from the host and put back an older text while she typed on: "abcdefghij" typed after the
// host's change ended "abdfhj" on every copy (with no delay as with 100 or 150 ms each way). Every key she
// types now ends on the host, on her screen and on Bob's.
TEST(NetScenario, AnOwnerTypingIntoHerFieldAfterTheHostsChangeKeepsEveryKey)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer annScreen;
    ASSERT_TRUE(annScreen.start(1024, 768));
    const int delays[] = {0, 100, 150};
    const std::string typed = "abcdefghij";
    const std::string expected = "the host edit 1" + typed;
    for (int delay : delays)
    {
        SCOPED_TRACE("delay " + std::to_string(delay) + " ms each way");
        CXInputDriver annInput;
        ASSERT_TRUE(annInput.open(annScreen.display()));
        int port = freeLoopbackPort();
        CTempDir hostHome, annHome, bobHome;
        auto env = [&](int edits, bool screen)
        {
            std::vector<std::string> list = {"QM_SCENARIO_NOTE_FIELD=1",
                                             "QM_SCENARIO_EDITS=" + std::to_string(edits)};
            if (screen)
                list.push_back("DISPLAY=" + annScreen.display());
            return list;
        };
        CProcessGroup group;
        CTcpProxy proxy(port);
        proxy.setDelay(delay);
        ASSERT_TRUE(startHostAnnAndBob(group, port, proxy, {hostHome, env(1, false)}, {annHome, env(0, true)},
                                       {bobHome, env(0, false)}));
        ASSERT_TRUE(annInput.attachToProcess(group.pid(1), 60)) << "Ann's program showed no window";
        ASSERT_TRUE(waitForLogLine(group, 1, annHome, "note field at 20,20", 60)) << readConsoleLog(annHome);

        // The host's script changes the field; once Ann sees the change she clicks behind its text and types
        // at a typist's pace.
        group.sendSignal(0, SIGUSR1);
        ASSERT_TRUE(waitForLogLine(group, 1, annHome, "note: the host edit 1", 30))
            << readConsoleLog(annHome);
        annInput.click(400, 50);
        for (char key : typed)
        {
            ASSERT_TRUE(annInput.typeText(std::string(1, key)));
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        }
        const CTempDir* homes[] = {&hostHome, &annHome, &bobHome};
        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(waitForLogLine(group, i, *homes[i], "note: " + expected, 30))
                << readConsoleLog(*homes[i]);
        if (delay == 150)
        {
            EXPECT_FALSE(keepScreenshot(annInput, annHome, "net_owner_typed_at_150ms.png").empty());
        }
        // What each side holds once the typing is over: nothing that came later replaced it.
        for (size_t i = 0; i < 3; ++i)
        {
            ASSERT_TRUE(cueUntilLogLine(group, i, *homes[i], "note now: ", 30)) << readConsoleLog(*homes[i]);
            const std::string log = readConsoleLog(*homes[i]);
            EXPECT_TRUE(contains(log, "note now: " + expected)) << log;
        }

        // The host's goodbye goes at once: a chunk held back by the delay is lost when the host closes.
        proxy.setDelay(0);
        endSessionCleanly(group, {std::begin(homes), std::end(homes)});
    }
}

// Regression: the host deleted a note that Ann owned, below a node she owned too, while she changed it;
// the host made the note again from her change and passed it on to Bob, while Ann took the deletion: the
// host and Bob kept her note, she had none, for good. Now every copy ends the same: her note is back on
// hers too, and where the host may not make it again from her change (its parent is the host's) it is
// gone everywhere.
TEST(NetScenario, ADeletionByTheHostThatCrossesTheOwnersChangeEndsTheSameEverywhere)
{
    struct SCase
    {
        const char* what;
        const char* deletion;  // the host's QM_SCENARIO_NOTE_DELETE
        const char* hostAfter; // the host's line once Ann's change has come
        const char* outcome;
    };
    const SCase cases[] = {
        {"below a node she owns", "parent", "note: Ann edit 1", "Ann edit 1"},
        {"below a node of the host's", "note", "Dropped message DATAR from 'Ann'", "(gone)"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        int port = freeLoopbackPort();
        CTempDir hostHome, annHome, bobHome;
        const std::vector<std::string> hostEnv = {"QM_SCENARIO_EDITS=1",
                                                  std::string("QM_SCENARIO_NOTE_DELETE=") + c.deletion};
        CProcessGroup group;
        CTcpProxy proxy(port);
        ASSERT_TRUE(startHostAnnAndBob(group, port, proxy, {hostHome, hostEnv},
                                       {annHome, {"QM_SCENARIO_EDITS=1"}},
                                       {bobHome, {"QM_SCENARIO_EDITS=0"}}));

        proxy.holdFor(2000);
        group.sendSignal(0, SIGUSR1);
        group.sendSignal(1, SIGUSR1);
        // Over once the host has taken or refused Ann's change and every copy has seen the deletion; what
        // each copy holds afterwards is the last thing it says.
        ASSERT_TRUE(waitForLogLine(group, 0, hostHome, c.hostAfter, 30)) << readConsoleLog(hostHome);
        const CTempDir* homes[] = {&hostHome, &annHome, &bobHome};
        const char* names[] = {"the host", "Ann", "Bob"};
        for (size_t i = 0; i < 3; ++i)
        {
            ASSERT_TRUE(waitForLogLine(group, i, *homes[i], "note gone", 30)) << readConsoleLog(*homes[i]);
            EXPECT_TRUE(cueUntilNoteIs(group, i, *homes[i], names[i], c.outcome))
                << readConsoleLog(*homes[i]);
        }

        // Where the host may not make the note again, it says so of Ann's change.
        endSessionCleanly(group, {std::begin(homes), std::end(homes)},
                          {"Network Warning: Host connection closed",
                           "Dropped message DATAR from 'Ann': the node cannot be found"});
    }
}

// Regression: Ann deleted her note while the host's change to it was on its way to her; her program made
// the note again from the host's change, and the host, taking her deletion, told Bob alone: she kept a note
// nobody else had, for good. The link between Ann and the host is slow (150 ms each way), so that the two
// cross. Every copy now ends without the note, a note she makes again at once is hers everywhere, and a
// note the host took from her before her deletion came is back on hers as the host keeps it.
TEST(NetScenario, AnOwnersDeletionThatCrossesTheHostsChangeEndsTheSameEverywhere)
{
    struct SCase
    {
        const char* what;
        const char* deletion; // QM_SCENARIO_OWNER_DELETE
        bool hostTakes;       // the host takes the note from her in place of changing it
        const char*
            hostAfter; // the host's line once it has changed or taken the note, and taken her deletion
        const char* outcome;
    };
    const SCase cases[] = {
        {"deleted", "note", false, "note gone", "(gone)"},
        {"deleted and made again at once", "again", false, "note: Ann edit 1", "Ann edit 1"},
        {"taken from her by the host meanwhile", "note", true, "note taken", "start"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        int port = freeLoopbackPort();
        CTempDir hostHome, annHome, bobHome;
        auto env = [&](int edits)
        {
            return std::vector<std::string>{"QM_SCENARIO_EDITS=" + std::to_string(edits),
                                            std::string("QM_SCENARIO_OWNER_DELETE=") + c.deletion};
        };
        CProcessGroup group;
        std::vector<std::string> hostEnv = env(1);
        if (c.hostTakes)
            hostEnv.push_back("QM_SCENARIO_HOST_TAKES=1");
        CTcpProxy proxy(port);
        proxy.setDelay(150);
        ASSERT_TRUE(startHostAnnAndBob(group, port, proxy, {hostHome, hostEnv}, {annHome, env(1)},
                                       {bobHome, env(0)}));

        // The host's script changes the note while Ann deletes it.
        group.sendSignal(0, SIGUSR1);
        group.sendSignal(1, SIGUSR1);
        ASSERT_TRUE(waitForLogLine(group, 1, annHome, "note deleted", 30)) << readConsoleLog(annHome);
        ASSERT_TRUE(waitForLogLine(group, 0, hostHome, c.hostAfter, 30)) << readConsoleLog(hostHome);
        // The host's next signal says what it holds and counts a tick: a side that shows the tick has taken
        // everything the host sent before it, its crossing change too; the note the host keeps comes back to
        // Ann once the host has refused her deletion.
        const CTempDir* homes[] = {&hostHome, &annHome, &bobHome};
        const char* names[] = {"the host", "Ann", "Bob"};
        ASSERT_TRUE(cueUntilLogLine(group, 0, hostHome, "note now: ", 30)) << readConsoleLog(hostHome);
        for (size_t i = 1; i < 3; ++i)
            ASSERT_TRUE(waitForLogLine(group, i, *homes[i], "tick: 1", 30)) << readConsoleLog(*homes[i]);
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_TRUE(cueUntilNoteIs(group, i, *homes[i], names[i], c.outcome))
                << readConsoleLog(*homes[i]);
        }

        // The host's goodbye goes at once: a chunk held back by the delay is lost when the host closes.
        proxy.setDelay(0);
        endSessionCleanly(group, {std::begin(homes), std::end(homes)});
    }
}

// Regression: a player the host removed saw the console open over her launcher with "Network Warning: Host
// connection closed", which covered the launcher's own line saying why she is back there. The host closing
// its end after it said goodbye is the session's end, not a loss: her launcher, on a 1024 x 768 screen, says
// "The host removed you from the game." and nothing is warned of.
TEST(NetScenario, ARemovedPlayersLauncherSaysWhyWithNoWarningOverIt)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    const int port = freeLoopbackPort();
    CTempDir hostHome, annHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "", "", "", {"QM_SCENARIO_KICK=Ann"})), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);

    CXvfbServer screen;
    ASSERT_TRUE(screen.start(kScreenWidth, kScreenHeight));
    CXInputDriver input;
    ASSERT_TRUE(input.open(screen.display()));
    SQuillmoorOptions ann;
    ann.name = "Ann";
    ann.env = {"DISPLAY=" + screen.display(), "QM_SCENARIO_USER=Ann"};
    ann.args = {"-p" + std::to_string(freeLoopbackPort())};
    ann.outputFile = annHome.file("output.txt");
    ASSERT_EQ(group.start(quillmoorProcess(annHome, ann)), 1);
    ASSERT_TRUE(input.attachToProcess(group.pid(1), 60)) << "Ann's program showed no window";
    ASSERT_TRUE(waitForLauncher(input));
    typeInto(input, kLauncherPassword, "pw");
    typeInto(input, kLauncherAddress, "127.0.0.1:" + std::to_string(port));
    typeInto(input, kLauncherUsername, "Ann");
    input.click(kLauncherJoin.x, kLauncherJoin.y);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "You joined the game 'NetCampaign'", 120))
        << readConsoleLog(annHome);

    ASSERT_TRUE(cueUntilLogLine(group, 0, hostHome, "'Ann' disconnected", 30)) << readConsoleLog(hostHome);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "Launcher: The host removed you from the game.", 60))
        << readConsoleLog(annHome);
    ASSERT_TRUE(waitForLauncher(input));
    EXPECT_FALSE(keepScreenshot(input, annHome, "removed_player_launcher.png").empty());
    const std::string annLog = readConsoleLog(annHome);
    EXPECT_TRUE(logProblems(annLog).empty()) << annLog;
    EXPECT_TRUE(contains(annLog, "Returning to launcher (Lost connection)")) << annLog;
    input.click(kLauncherExit.x, kLauncherExit.y);
    EXPECT_EQ(group.wait(1, 60000).status, 0) << readConsoleLog(annHome);

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 60000).status, 0) << readConsoleLog(hostHome);
}

// Regression: a text of 65,526 bytes or more never reached the other side, and nothing was logged: the
// host's long note read "" for the players, and Ann's long note read "" on the host and was missing from
// its saved campaign. A note of 60,000, 66,000 and 100,000 bytes made by the host and then by Ann reaches
// everyone present, a player who joins afterwards, and the host's db.xml.
TEST(NetScenario, ALongTextReachesEveryCopyAJoinerAndTheSavedCampaign)
{
    for (size_t length : {60000u, 66000u, 100000u})
    {
        SCOPED_TRACE(length);
        int port = freeLoopbackPort();
        CTempDir hostHome, annHome, bobHome, cyHome;
        auto env = [&](int edits)
        {
            return std::vector<std::string>{"QM_SCENARIO_EDITS=" + std::to_string(edits),
                                            "QM_SCENARIO_NOTE_LENGTH=" + std::to_string(length)};
        };
        CProcessGroup group;
        CTcpProxy proxy(port);
        ASSERT_TRUE(
            startHostAnnAndBob(group, port, proxy, {hostHome, env(1)}, {annHome, env(1)}, {bobHome, env(0)}));
        const std::string hostNote =
            "note: the host edit 1:yyyyyyyy (" + std::to_string(length + 16) + " bytes)";
        group.sendSignal(0, SIGUSR1);
        for (const auto& [index, home] : {std::pair{size_t(1), &annHome}, std::pair{size_t(2), &bobHome}})
            EXPECT_TRUE(waitForLogLine(group, index, *home, hostNote, 30)) << readConsoleLog(*home);
        const std::string annNote = "Ann edit 1:yyyyyyyyyyyyy (" + std::to_string(length + 11) + " bytes)";
        group.sendSignal(1, SIGUSR1);
        for (const auto& [index, home] : {std::pair{size_t(0), &hostHome}, std::pair{size_t(2), &bobHome}})
            EXPECT_TRUE(waitForLogLine(group, index, *home, "note: " + annNote, 30)) << readConsoleLog(*home);
        ASSERT_EQ(group.start(peer(cyHome, port, "client", "Cy", "pw", "Ann", env(0))), 3);
        ASSERT_TRUE(waitForLogLine(group, 3, cyHome, "in the session as Cy", 60)) << readConsoleLog(cyHome);
        EXPECT_TRUE(cueUntilNoteIs(group, 3, cyHome, "Cy", annNote)) << readConsoleLog(cyHome);

        const CTempDir* homes[] = {&hostHome, &annHome, &bobHome, &cyHome};
        endSessionCleanly(group, {std::begin(homes), std::end(homes)});
        const std::string database =
            readFileBytes(quillmoorDataDir(hostHome) + "campaigns/NetCampaign/db.xml");
        EXPECT_TRUE(contains(database, ">Ann edit 1:" + std::string(length, 'y') + "</note>"))
            << database.substr(0, 2000);
    }
}

namespace
{
// Starts the host and Ann (through the proxy) and Bob, holds the route between Ann and the host, cues Ann
// to make her change (her program logs `annDid` at once) and cuts the route while the change is held in it:
// the change is lost with the connection. Waits until Ann's program is back.
testing::AssertionResult cutWhileAnnsChangeIsOnItsWay(CProcessGroup& group, CTcpProxy& proxy,
                                                      const CTempDir& annHome, const std::string& annDid)
{
    proxy.holdFor(3000);
    group.sendSignal(1, SIGUSR1);
    if (testing::AssertionResult did = waitForLogLine(group, 1, annHome, annDid, 30); !did)
        return did << "\n" << readConsoleLog(annHome);
    proxy.cutAll();
    if (testing::AssertionResult back = waitForLogLine(group, 1, annHome, "Client reconnected to host", 60);
        !back)
        return back << "\n" << readConsoleLog(annHome);
    return testing::AssertionSuccess();
}
} // namespace

// Regression: the link dropped while Ann's change of her note was on its way, and her program came back
// ("Client reconnected to host"); the host's later change of the note reached the host's and Bob's copies
// but never hers, for the rest of the session. Likewise her deletion lost with the link: her program
// waited for its answer for good. Once she is back, her change is sent again (the host has it) and her
// deletion asked again, and every copy ends the same; a reconnection with nothing on its way changes
// nothing.
TEST(NetScenario, AReconnectionEndsTheWaitsOfAChangeAndADeletionOnTheirWay)
{
    struct SCase
    {
        const char* what;
        const char* ownerDelete; // QM_SCENARIO_OWNER_DELETE, or none: Ann changes the note
        bool cutInFlight;
        const char* hostAfter; // what the host logs once Ann's change or deletion reached it
        const char* outcome;
    };
    const SCase cases[] = {
        {"a change on its way", nullptr, true, "note: Ann edit 1", "the host edit 1"},
        {"a deletion on its way", "note", true, "note gone", "(gone)"},
        {"nothing on its way", nullptr, false, "'Ann' reconnected", "the host edit 1"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        int port = freeLoopbackPort();
        CTempDir hostHome, annHome, bobHome;
        auto env = [&](int edits)
        {
            std::vector<std::string> values{"QM_SCENARIO_EDITS=" + std::to_string(edits)};
            if (c.ownerDelete)
                values.push_back(std::string("QM_SCENARIO_OWNER_DELETE=") + c.ownerDelete);
            return values;
        };
        CProcessGroup group;
        CTcpProxy proxy(port);
        // Past a deletion the host's first cue counts a tick rather than changing the note; with nothing
        // on its way, Ann makes no change and her first cue says what she holds.
        ASSERT_TRUE(startHostAnnAndBob(group, port, proxy, {hostHome, env(c.ownerDelete ? 0 : 1)},
                                       {annHome, env(c.cutInFlight ? 1 : 0)}, {bobHome, env(0)}));
        if (c.cutInFlight)
        {
            ASSERT_TRUE(cutWhileAnnsChangeIsOnItsWay(group, proxy, annHome,
                                                     c.ownerDelete ? "note deleted" : "note: Ann edit 1"));
        }
        else
        {
            proxy.cutAll();
            ASSERT_TRUE(waitForLogLine(group, 1, annHome, "Client reconnected to host", 60))
                << readConsoleLog(annHome);
        }
        ASSERT_TRUE(waitForLogLine(group, 0, hostHome, c.hostAfter, 30)) << readConsoleLog(hostHome);
        // The host's own change after the reconnection (or, past the deletion, its count of ticks).
        group.sendSignal(0, SIGUSR1);
        if (c.ownerDelete)
        {
            for (const auto& [index, home] : {std::pair{size_t(1), &annHome}, std::pair{size_t(2), &bobHome}})
                ASSERT_TRUE(waitForLogLine(group, index, *home, "tick: 1", 30)) << readConsoleLog(*home);
        }
        else
        {
            for (const auto& [index, home] : {std::pair{size_t(1), &annHome}, std::pair{size_t(2), &bobHome}})
                EXPECT_TRUE(waitForLogLine(group, index, *home, "note: the host edit 1", 30))
                    << readConsoleLog(*home);
        }
        const CTempDir* homes[] = {&hostHome, &annHome, &bobHome};
        const char* names[] = {"the host", "Ann", "Bob"};
        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(cueUntilNoteIs(group, i, *homes[i], names[i], c.outcome))
                << readConsoleLog(*homes[i]);
        endSessionCleanly(group, {std::begin(homes), std::end(homes)},
                          {"Network Warning: Host connection", "Network Warning: Client connection 'Ann'"});
    }
}

// Regression: the host took Ann's note from her and gave it back while her change was on its way: her
// change was lost on every copy and the host warned of it twice as of a stranger's message. Every copy
// ends with the host's value, and the host's log calls it the race it is, in a notice naming the give.
TEST(NetScenario, AChangeThatCrossesATakeAndGiveBackEndsTheSameEverywhere)
{
    int port = freeLoopbackPort();
    CTempDir hostHome, annHome, bobHome;
    CProcessGroup group;
    CTcpProxy proxy(port);
    ASSERT_TRUE(startHostAnnAndBob(group, port, proxy,
                                   {hostHome, {"QM_SCENARIO_EDITS=1", "QM_SCENARIO_HOST_TAKES=back"}},
                                   {annHome, {"QM_SCENARIO_EDITS=1"}}, {bobHome, {"QM_SCENARIO_EDITS=0"}}));
    // Ann's change stays on its way until the host has taken the note and given it back, however slow the
    // machine: the link carries nothing until then.
    proxy.holdFor(24 * 3600 * 1000);
    group.sendSignal(1, SIGUSR1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "note: Ann edit 1", 30)) << readConsoleLog(annHome);
    group.sendSignal(0, SIGUSR1);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "note taken and given back", 30))
        << readConsoleLog(hostHome);
    proxy.holdFor(0);
    ASSERT_TRUE(
        waitForLogLine(group, 0, hostHome,
                       "Network Notice: Dropped message DATAR from 'Ann': sent before the host's give "
                       "of the node reached the sender (scenario.note)",
                       30))
        << readConsoleLog(hostHome);
    const CTempDir* homes[] = {&hostHome, &annHome, &bobHome};
    const char* names[] = {"the host", "Ann", "Bob"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(cueUntilNoteIs(group, i, *homes[i], names[i], "start")) << readConsoleLog(*homes[i]);
    endSessionCleanly(group, {std::begin(homes), std::end(homes)});
}

// Regression: the host and Ann made five children of her node each on one cue; both named theirs
// id-00001 to id-00005, and every copy ended with five children holding Ann's values: the host's records
// were lost. The host's program numbers the children of a node a player owns odd and hers even: each
// side's children keep their own names and values on every copy, and a side making children alone gets
// one for each it makes.
TEST(NetScenario, ChildrenTheHostAndTheOwnerMakeAtOnceAllStay)
{
    struct SCase
    {
        const char* what;
        bool hostMakes;
        const char* outcome;
    };
    const SCase cases[] = {
        {"both at once", true,
         "id-00001=the host 1;id-00002=Ann 1;id-00003=the host 2;id-00004=Ann 2;id-00005=the host 3;"
         "id-00006=Ann 3;id-00007=the host 4;id-00008=Ann 4;id-00009=the host 5;id-00010=Ann 5;"},
        {"Ann alone", false, "id-00002=Ann 1;id-00004=Ann 2;id-00006=Ann 3;id-00008=Ann 4;id-00010=Ann 5;"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        int port = freeLoopbackPort();
        CTempDir hostHome, annHome, bobHome;
        auto env = [](int edits) {
            return std::vector<std::string>{"QM_SCENARIO_EDITS=" + std::to_string(edits),
                                            "QM_SCENARIO_CHILDREN=5"};
        };
        CProcessGroup group;
        CTcpProxy proxy(port);
        ASSERT_TRUE(startHostAnnAndBob(group, port, proxy, {hostHome, env(c.hostMakes ? 1 : 0)},
                                       {annHome, env(1)}, {bobHome, env(0)}));
        proxy.holdFor(1000);
        if (c.hostMakes)
            group.sendSignal(0, SIGUSR1);
        group.sendSignal(1, SIGUSR1);
        const CTempDir* homes[] = {&hostHome, &annHome, &bobHome};
        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(cueUntilLogLine(group, i, *homes[i], std::string("kids now: ") + c.outcome, 30))
                << readConsoleLog(*homes[i]);
        endSessionCleanly(group, {std::begin(homes), std::end(homes)});
    }
}
