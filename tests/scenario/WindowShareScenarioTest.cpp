// Sharing windows between real processes over loopback: the host shares a note with Ann, then with
// everyone, and Bob sees it only after the second share; Ann asks the host for a sheet of her own and
// shares it; Bob's shares of the note (a class players do not control) and of Ann's sheet (not his) are
// dropped by the host and change nothing on the host or for Ann.
#include "support/QuillmoorProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace
{
SProcessSpec peer(const CTempDir& home, int port, const std::string& role, const std::string& user)
{
    installTestContent(home, "ruleset_window_share", "rulesets/NetSteps");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    SQuillmoorOptions options;
    options.name = role == "host" ? "host" : user;
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=" + role, "QM_SCENARIO_USER=" + user, "QM_SCENARIO_PASSWORD=pw"};
    options.outputFile = home.file("output.txt");
    return quillmoorProcess(home, options);
}

} // namespace

TEST(WindowShareScenario, HostSharesWithOneThenAllAndRefusesWhatAClientMayNotShare)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome, annHome, bobHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann")), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60)) << readConsoleLog(annHome);
    ASSERT_EQ(group.start(peer(bobHome, port, "client", "Bob")), 2);
    ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "in the session as Bob", 60)) << readConsoleLog(bobHome);
    const size_t kHost = 0, kAnn = 1, kBob = 2;
    const CTempDir* homes[] = {&hostHome, &annHome, &bobHome};
    auto step = [&](size_t index, const std::string& hostLine)
    {
        group.sendSignal(index, SIGUSR1);
        return waitForLogLine(group, index, *homes[index], hostLine, 60);
    };
    auto waitFor = [&](size_t index, const std::string& line)
    { return waitForLogLine(group, index, *homes[index], line, 60); };
    auto count = [&](size_t index, const std::string& line)
    { return occurrences(readConsoleLog(*homes[index]), line); };

    // The note goes to Ann alone, then to everyone: Bob sees it only after the second share.
    ASSERT_TRUE(step(kHost, "shared note notes.first with Ann")) << readConsoleLog(hostHome);
    ASSERT_TRUE(waitFor(kAnn, "window open: note notes.first")) << readConsoleLog(annHome);
    EXPECT_EQ(count(kBob, "window open: note"), 0u) << readConsoleLog(bobHome);
    ASSERT_TRUE(step(kHost, "shared note notes.first with everyone")) << readConsoleLog(hostHome);
    ASSERT_TRUE(waitFor(kBob, "window open: note notes.first")) << readConsoleLog(bobHome);

    // Ann asks for a sheet of her own (the host makes it, opening it only to hand it over) and shares it.
    ASSERT_TRUE(step(kAnn, "asked for a sheet")) << readConsoleLog(annHome);
    ASSERT_TRUE(waitFor(kAnn, "window open: sheet charsheet.id-00001")) << readConsoleLog(annHome);
    ASSERT_TRUE(step(kAnn, "shared sheet charsheet.id-00001 with everyone")) << readConsoleLog(annHome);
    ASSERT_TRUE(waitFor(kBob, "window open: sheet charsheet.id-00001")) << readConsoleLog(bobHome);
    EXPECT_EQ(count(kHost, "window open: sheet charsheet.id-00001"), 2u) << readConsoleLog(hostHome);

    // Ann closes her note and the host its sheet; then Bob shares both.
    ASSERT_TRUE(step(kAnn, "closed note")) << readConsoleLog(annHome);
    ASSERT_TRUE(step(kHost, "closed sheet")) << readConsoleLog(hostHome);
    ASSERT_TRUE(step(kBob, "shared sheet charsheet.id-00001 with everyone")) << readConsoleLog(bobHome);
    EXPECT_TRUE(waitFor(kHost, "Dropped 'WINBQ' from 'Bob' (note : notes.first)"))
        << readConsoleLog(hostHome);
    EXPECT_TRUE(waitFor(kHost, "Dropped 'WINBQ' from 'Bob' (sheet : charsheet.id-00001)"))
        << readConsoleLog(hostHome);
    // A second note shared with everyone arrives after anything the host sent for Bob's shares.
    ASSERT_TRUE(step(kHost, "shared note notes.second with everyone")) << readConsoleLog(hostHome);
    ASSERT_TRUE(waitFor(kAnn, "window open: note notes.second")) << readConsoleLog(annHome);
    ASSERT_TRUE(waitFor(kBob, "window open: note notes.second")) << readConsoleLog(bobHome);
    EXPECT_EQ(count(kAnn, "window open: note notes.first"), 1u) << readConsoleLog(annHome);
    EXPECT_EQ(count(kHost, "window open: sheet charsheet.id-00001"), 2u) << readConsoleLog(hostHome);
    EXPECT_EQ(count(kAnn, "window open: sheet charsheet.id-00001"), 1u) << readConsoleLog(annHome);

    group.sendSignal(kHost, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    for (size_t i = 0; i < results.size(); ++i)
    {
        const std::string log = readConsoleLog(*homes[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].name << "\n" << log;
        std::vector<std::string> problems = logProblems(log);
        // Bob's refused shares are logged by the host; the record data he does not own stays with him.
        std::erase_if(problems,
                      [](const std::string& line)
                      {
                          return line.find("Network Warning: Host connection closed") != std::string::npos ||
                                 line.find("Dropped 'WINBQ' from 'Bob'") != std::string::npos;
                      });
        EXPECT_TRUE(problems.empty()) << results[i].name << "\n" << log;
    }
}

// Players who arrive after a share get what those present got: the host shares one note with everyone and
// one with Ann alone. Ann's program is killed and started again, and logs in once her held seat's hold
// ended: both notes open for her again. Bob joins afterwards: the note shared with everyone opens for him,
// the one shared with Ann does not (a third note shared with everyone marks that all went to him before it).
TEST(WindowShareScenario, PlayersWhoJoinOrComeBackOpenTheWindowsSharedWithThem)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome, annHome, bobHome;
    auto arrivals = [&](const CTempDir& home, const std::string& role, const std::string& user)
    {
        SProcessSpec spec = peer(home, port, role, user);
        spec.env.push_back("QM_SCENARIO_PART=arrivals");
        return spec;
    };
    CProcessGroup group;
    ASSERT_EQ(group.start(arrivals(hostHome, "host", "")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60));
    const SProcessSpec annSpec = arrivals(annHome, "client", "Ann");
    ASSERT_EQ(group.start(annSpec), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 60));
    group.sendSignal(0, SIGUSR1);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "shared note notes.second with Ann", 60));
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "window open: note notes.first", 60));
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "window open: note notes.second", 60));

    // Ann's program dies; her seat is held for it until the hold ends, and she logs in again from a new one
    // (a new log).
    group.sendSignal(1, SIGKILL);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Client connection 'Ann'", 60));
    group.wait(1, 10000);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "'Ann' disconnected", 120));
    ASSERT_EQ(group.start(annSpec), 2);
    ASSERT_TRUE(waitForLogLine(group, 2, annHome, "in the session as Ann", 60));
    EXPECT_TRUE(waitForLogLine(group, 2, annHome, "window open: note notes.first", 60));
    EXPECT_TRUE(waitForLogLine(group, 2, annHome, "window open: note notes.second", 60));

    ASSERT_EQ(group.start(arrivals(bobHome, "client", "Bob")), 3);
    ASSERT_TRUE(waitForLogLine(group, 3, bobHome, "in the session as Bob", 60));
    EXPECT_TRUE(waitForLogLine(group, 3, bobHome, "window open: note notes.first", 60));
    group.sendSignal(0, SIGUSR1);
    ASSERT_TRUE(waitForLogLine(group, 3, bobHome, "window open: note notes.third", 60));
    EXPECT_EQ(occurrences(readConsoleLog(bobHome), "window open: note notes.second"), 0u)
        << readConsoleLog(bobHome);
    ASSERT_TRUE(waitForLogLine(group, 2, annHome, "window open: note notes.third", 60));
    EXPECT_EQ(occurrences(readConsoleLog(annHome), "window open: note notes.first"), 1u);

    group.sendSignal(0, SIGTERM);
    std::vector<SProcessResult> results = group.waitAll(60000);
    const CTempDir* homes[] = {&hostHome, nullptr, &annHome, &bobHome};
    for (size_t i : {0u, 2u, 3u})
    {
        const std::string log = readConsoleLog(*homes[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].name << "\n" << log;
        EXPECT_TRUE(
            logProblemsExcept(log, {"Network Warning: Host connection closed", "Client connection 'Ann'"})
                .empty())
            << results[i].name << "\n"
            << log;
    }
}
