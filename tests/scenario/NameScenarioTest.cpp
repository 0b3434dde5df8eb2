// One text names one record from every entry point, with the real programs over loopback: the host gives
// the same names to the DB package, the node methods, path handlers, Interface.openWindow and a window
// list, and a client asks the host for identities by them. Each name reaches the node that creating it
// made, and different names reach different nodes ("7" and "12" once both became the node "_").
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
bool hasLine(const std::string& log, const std::string& entry, const std::string& name,
             const std::string& result)
{
    return log.find("s'names: " + entry + " '" + name + "' -> " + result + "'") != std::string::npos;
}
} // namespace

TEST(NameScenario, EveryEntryPointReachesTheNodeANameMakes)
{
    CTempDir hostHome, annHome;
    const int port = freeLoopbackPort();
    CProcessGroup group;
    ASSERT_EQ(
        group.start(hostsAndJoinsPeer(hostHome, port, "ruleset_name_steps", "NameSteps", "host", "", {})), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    ASSERT_EQ(
        group.start(hostsAndJoinsPeer(annHome, port, "ruleset_name_steps", "NameSteps", "client", "Ann", {})),
        1);
    const SProcessResult client = group.wait(1, 120000);
    EXPECT_EQ(client.status, 0) << readConsoleLog(annHome);
    group.sendSignal(0, SIGTERM);
    const SProcessResult host = group.wait(0, 60000);
    EXPECT_EQ(host.status, 0) << readConsoleLog(hostHome);

    const std::string hostLog = readConsoleLog(hostHome);
    const std::string annLog = readConsoleLog(annHome);
    struct SName
    {
        const char* name;
        const char* path;     // the node path the name reaches
        const char* identity; // the character the host grants by the name: one child of the list
    } names[] = {
        {"7", "id-7", "id-7"},
        {"12", "id-12", "id-12"},
        {"3rd", "id-3rd", "id-3rd"},
        {"enc.7", "enc.id-7", "enc_7"},
        {"hero one", "hero_one", "hero_one"},
        {"a.b", "a.b", "a_b"},
    };
    int index = 0;
    for (const SName& n : names)
    {
        SCOPED_TRACE(n.name);
        const std::string path = n.path;
        const struct
        {
            const char* entry;
            std::string result;
        } expected[] = {
            {"createNode", path},           {"findNode", path},
            {"createChild", "rec." + path}, {"DB.getChild", "rec." + path},
            {"getChild", "rec." + path},    {"getValue", std::to_string(++index)},
            {"setValue", "s." + path},      {"getText", n.name},
            {"handler", "h." + path},       {"openWindow", "w." + path},
            {"sameWindow", "true"},         {"createWindow", "items." + path},
            {"deleteChild", "true nil"},
        };
        for (const auto& e : expected)
            EXPECT_TRUE(hasLine(hostLog, e.entry, n.name, e.result)) << e.entry << " -> " << e.result;
        EXPECT_TRUE(hasLine(annLog, "requestIdentity", n.name, std::string("true ") + n.identity));
    }
    // Six names, six records and six windows.
    EXPECT_TRUE(hasLine(hostLog, "children", "rec", "6"));
    EXPECT_TRUE(hasLine(hostLog, "children", "items", "6"));
    EXPECT_TRUE(hasLine(hostLog, "windows", "note", "6"));
    // Regression: the pattern pq.ab* was mapped to pq.ab_ and fired for that node; a nil flag raised
    // "Invalid argument" instead of clearing the flag.
    EXPECT_TRUE(hasLine(hostLog, "pattern", "pq.ab*", "0"));
    for (const char* entry : {"setStatic", "node.setStatic", "setPublic"})
        EXPECT_TRUE(hasLine(hostLog, entry, "nil", "false")) << entry;
    if (HasFailure())
        ADD_FAILURE() << hostLog << "\n" << annLog;
    for (const std::string* log : {&hostLog, &annLog})
        EXPECT_TRUE(logProblemsExcept(*log, {"Network Warning: Host connection closed"}).empty()) << *log;
}
