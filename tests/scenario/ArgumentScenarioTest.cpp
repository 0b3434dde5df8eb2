// Script packages read a nil at the end of a call as an argument left out, everywhere the same, except
// where nil has a meaning of its own; and their errors name the value that failed. A host and two clients
// of the test ruleset "ruleset_argument_steps" call the packages and log each answer; the host kicks Ann
// by her name followed by a nil and Bob by his name followed by a reason.
#include "support/QuillmoorProcess.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
SProcessSpec peer(const CTempDir& home, int port, const std::string& role, const std::string& user)
{
    return hostsAndJoinsPeer(home, port, "ruleset_argument_steps", "NetSteps", role, user);
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

TEST(ArgumentScenario, TrailingNilMeansLeftOutAndErrorsNameTheFailingValue)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome, annHome, bobHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "host cases done", 60)) << readConsoleLog(hostHome);

    // What the host's own calls answered.
    struct SCase
    {
        const char* call;
        const char* answer;
    };
    const SCase hostCases[] = {
        {"share()", "true"},
        // Shared with everyone, not with nobody.
        {"share(nil)", "true"},
        {"widget.setName()", "''"},
        // Empties the name instead of raising "string expected, got nil".
        {"widget.setName(nil)", "''"},
        // The last argument given is the flag, not the nil after it.
        {"control.setVisible(true, nil)", "true"},
        // A made-up name instead of "createChild: Invalid argument 2".
        {"DB.createChild(parent, nil)", "id-00001"},
        {"DB.copyNode(source, nil)", "error copyNode: Missing parameter 2"},
        // nil keeps its own meaning where it has one.
        {"DB.setValue(path, 'number', nil)", "0"},
        {"DB.setValue(path, 'dice', nil)", "nil"},
        {"numbercontrol.setMaxValue(nil)", "nil"},
        {"buttoncontrol.setValue(-1)", "0"},
    };
    const std::string hostLog = readConsoleLog(hostHome);
    for (const SCase& c : hostCases)
    {
        const std::string prefix = std::string("case ") + c.call + ": ";
        const size_t at = hostLog.find(prefix);
        ASSERT_NE(at, std::string::npos) << c.call << "\n" << hostLog;
        const std::string line = hostLog.substr(at, hostLog.find('\n', at) - at);
        EXPECT_TRUE(contains(line, prefix + c.answer)) << line;
    }
    // The number as the script gave it, not as the index it wraps to.
    EXPECT_TRUE(contains(hostLog, "setValue: State index out of range (-1) for buttoncontrol (toggle)"))
        << hostLog;
    // The error names the boolean in the list of recipients, not the list.
    group.sendSignal(0, SIGUSR1);
    EXPECT_TRUE(
        waitForLogLine(group, 0, hostHome,
                       "bad argument #2 to 'deliverChatMessage' (string expected at [1], got boolean)", 60))
        << readConsoleLog(hostHome);

    // Ann makes her character current with a nil after its id.
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann")), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "case User.getCurrentIdentity() is the id", 60))
        << readConsoleLog(annHome);
    const std::string annLog = readConsoleLog(annHome);
    EXPECT_TRUE(contains(annLog, "case User.setCurrentIdentity(id, nil): true")) << annLog;
    EXPECT_TRUE(contains(annLog, "case User.getCurrentIdentity() is the id: true")) << annLog;
    ASSERT_EQ(group.start(peer(bobHome, port, "client", "Bob")), 2);
    ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "in the session as Bob", 60)) << readConsoleLog(bobHome);

    // kick("Ann", nil) kicks Ann; kick("Bob", "spamming") kicks Bob, not a user called "spamming".
    group.sendSignal(0, SIGUSR1);
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, "'Ann' disconnected", 60)) << readConsoleLog(hostHome);
    group.sendSignal(0, SIGUSR1);
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, "'Bob' disconnected", 60)) << readConsoleLog(hostHome);

    group.sendSignal(0, SIGTERM);
    group.sendSignal(1, SIGTERM);
    group.sendSignal(2, SIGTERM);
    const CTempDir* homes[] = {&hostHome, &annHome, &bobHome};
    std::vector<SProcessResult> results = group.waitAll(60000);
    for (size_t i = 0; i < results.size(); ++i)
    {
        const std::string log = readConsoleLog(*homes[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].name << "\n" << log;
        // The out-of-range state is logged on purpose; the kicked clients lose their host.
        EXPECT_TRUE(logProblemsExcept(log, {"State index out of range", "Host connection closed"}).empty())
            << results[i].name << "\n"
            << log;
    }
}
