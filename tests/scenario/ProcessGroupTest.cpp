// The process-group harness that host and client scenarios run on, tried with trivial children: this
// test executable started again in a child role.
#include "support/ProcessGroup.h"
#include "platform/FatalSignals.h"
#include "support/TestSupport.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace
{
int envNumber(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : 0;
}

sockaddr_in loopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    return address;
}

// Reads exactly n bytes; false on end of stream or error.
bool readExactly(int socketFd, char* buffer, size_t n)
{
    size_t got = 0;
    while (got < n)
    {
        ssize_t part = recv(socketFd, buffer + got, n - got, 0);
        if (part <= 0)
            return false;
        got += size_t(part);
    }
    return true;
}

int exitWithStatus()
{
    std::printf("child says %d\n", envNumber("QM_TEST_EXIT"));
    return envNumber("QM_TEST_EXIT");
}

int abortAtOnce()
{
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::abort();
}

// Dies as the program does when it meets a fault: with its report of fatal signals in place.
int abortReporting()
{
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    qmplat::reportFatalSignals();
    std::printf("before the end\n");
    std::fflush(stdout);
    if (envNumber("QM_TEST_THROW"))
        throw std::runtime_error("nobody caught this");
    std::abort();
}

int sleepForever()
{
    for (;;)
        pause();
}

// Listens on the port, answers one "ping" with "pong".
int loopbackHost()
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = loopbackAddress(envNumber("QM_TEST_PORT"));
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 1) != 0)
        return 10;
    int connection = accept(listener, nullptr, nullptr);
    char word[4];
    if (connection < 0 || !readExactly(connection, word, 4) || std::string(word, 4) != "ping")
        return 11;
    if (send(connection, "pong", 4, MSG_NOSIGNAL) != 4)
        return 12;
    close(connection);
    close(listener);
    return 0;
}

// Connects to the host (which may not listen yet), sends "ping" and expects "pong".
int loopbackClient()
{
    sockaddr_in address = loopbackAddress(envNumber("QM_TEST_PORT"));
    for (int attempt = 0; attempt < 600; ++attempt)
    {
        int connection = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        {
            char word[4];
            if (send(connection, "ping", 4, MSG_NOSIGNAL) != 4 || !readExactly(connection, word, 4))
                return 20;
            std::printf("client got %.4s\n", word);
            close(connection);
            return std::string(word, 4) == "pong" ? 0 : 21;
        }
        close(connection);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 22;
}

const bool kChildrenRegistered = []
{
    registerTestChild("exit-with-status", exitWithStatus);
    registerTestChild("abort", abortAtOnce);
    registerTestChild("abort-reporting", abortReporting);
    registerTestChild("sleep-forever", sleepForever);
    registerTestChild("loopback-host", loopbackHost);
    registerTestChild("loopback-client", loopbackClient);
    return true;
}();
} // namespace

TEST(ProcessGroup, CollectsEveryExitStatusAndOutputInStartOrder)
{
    CTempDir dir;
    CProcessGroup group;
    for (int status : {0, 3, 7})
    {
        SProcessSpec spec = testChildProcess("exit-with-status", {"QM_TEST_EXIT=" + std::to_string(status)});
        spec.outputFile = dir.file("out" + std::to_string(status));
        ASSERT_GE(group.start(spec), 0);
    }
    ASSERT_GE(group.start(testChildProcess("abort")), 0);
    SProcessSpec missing;
    missing.argv = {dir.file("no-such-program")};
    EXPECT_EQ(group.start(missing), -1);

    std::vector<SProcessResult> results = group.waitAll(60000);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].status, 0);
    EXPECT_EQ(results[1].status, 3);
    EXPECT_EQ(results[2].status, 7);
    EXPECT_EQ(results[2].output, "child says 7\n");
    EXPECT_EQ(results[3].status, kProcessSignalled - SIGABRT);
}

TEST(ProcessGroup, EndsStragglersAtTheTimeOut)
{
    CProcessGroup group;
    ASSERT_EQ(group.start(testChildProcess("exit-with-status", {"QM_TEST_EXIT=0"})), 0);
    ASSERT_EQ(group.start(testChildProcess("sleep-forever")), 1);
    pid_t straggler = group.pid(1);
    EXPECT_EQ(group.wait(0, 60000).status, 0);
    std::vector<SProcessResult> results = group.waitAll(200);
    EXPECT_EQ(results[0].status, 0);
    EXPECT_EQ(results[1].status, kProcessTimedOut);
    EXPECT_FALSE(group.isRunning(1));
    EXPECT_NE(kill(straggler, 0), 0) << "the straggler still runs";
}

TEST(ProcessGroup, HostAndClientTalkOverLoopback)
{
    CTempDir dir;
    int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    std::string portSetting = "QM_TEST_PORT=" + std::to_string(port);
    CProcessGroup group;
    SProcessSpec host = testChildProcess("loopback-host", {portSetting});
    SProcessSpec client = testChildProcess("loopback-client", {portSetting});
    client.outputFile = dir.file("client.txt");
    ASSERT_GE(group.start(host), 0);
    ASSERT_GE(group.start(client), 0);
    std::vector<SProcessResult> results = group.waitAll(60000);
    EXPECT_EQ(results[0].status, 0) << "host";
    EXPECT_EQ(results[1].status, 0) << "client: " << results[1].output;
    EXPECT_EQ(results[1].output, "client got pong\n");
}

// Regression: a failed scenario's report lacked what mattered. Its programs' output was read after their
// homes (and output files) were removed, and a program that had died before was named by its status alone.
// Now the output is read through the group's own handle, and a program that died of a fault has printed its
// signal and stack, which the report turns into source lines.
TEST(ProcessGroup, DescribesAProgramThatDiedWithItsOutputAndStackAfterItsFolderIsGone)
{
    const struct
    {
        const char* setting;
        const char* cause;
    } cases[] = {
        {"QM_TEST_THROW=0", "Fatal signal 6 (ABRT), stack:"},
        {"QM_TEST_THROW=1", "Uncaught exception"},
    };
    for (const auto& c : cases)
    {
        CProcessGroup group;
        {
            CTempDir home;
            SProcessSpec spec = testChildProcess("abort-reporting", {c.setting});
            spec.outputFile = home.file("output.txt");
            ASSERT_EQ(group.start(spec), 0);
            EXPECT_EQ(group.wait(0, 60000).status, kProcessSignalled - SIGABRT);
        }
        const std::string report = group.describe(0);
        EXPECT_NE(report.find("abort-reporting (pid " + std::to_string(group.pid(0)) +
                              ") ended by signal 6 (Aborted)"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("before the end"), std::string::npos) << report;
        EXPECT_NE(report.find(c.cause), std::string::npos) << report;
        if (std::string(c.setting) == "QM_TEST_THROW=1")
        {
            EXPECT_NE(report.find("std::runtime_error: nobody caught this"), std::string::npos) << report;
        }
        // The frame of the function that aborted, as its name and source line.
        EXPECT_NE(report.find("abortReporting"), std::string::npos) << report;
        EXPECT_NE(report.find("ProcessGroupTest.cpp:"), std::string::npos) << report;
    }
}

// Regression: a scenario's screens went before its programs did, so a program still running when a test
// stopped early died of its lost display, and the report blamed it. A program now ends as its screen goes,
// and the programs on other screens keep running.
TEST(ProcessGroup, AProgramEndsBeforeItsScreenGoes)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CProcessGroup group;
    auto onDisplay = [](const std::string& display)
    {
        SProcessSpec spec = testChildProcess("sleep-forever");
        std::erase_if(spec.env, [](const std::string& e) { return e.rfind("DISPLAY=", 0) == 0; });
        spec.env.push_back("DISPLAY=" + display);
        return spec;
    };
    CXvfbServer stays;
    ASSERT_TRUE(stays.start(320, 240));
    {
        CXvfbServer goes;
        ASSERT_TRUE(goes.start(320, 240));
        ASSERT_EQ(group.start(onDisplay(goes.display())), 0);
        ASSERT_EQ(group.start(onDisplay(stays.display())), 1);
    }
    EXPECT_FALSE(group.isRunning(0));
    EXPECT_EQ(group.wait(0, 0).status, kProcessSignalled - SIGTERM);
    EXPECT_TRUE(group.isRunning(1));
}
