// The Launcher package's web requests through the real network wiring, against a service of the test's
// own on loopback: session keys, the external address and the connection test (the service connects back
// to the game port); and with the address setting empty, nothing is sent and the script hears failures.
#include "app/LauncherInstall.h"
#include "content/LauncherScript.h"
#include "platform/PortMapper.h"
#include "platform/Socket.h"
#include "protocol/WebRequest.h"
#include "support/LocalHttpService.h"
#include "support/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
// A router that refuses every mapping at once.
class CRefusingRouter : public qmplat::IPortMapBackend
{
public:
    bool addMapping(int, const std::string&) override
    {
        ++adds;
        return false;
    }
    bool removeMapping(int) override { return false; }
    std::atomic<int> adds{0};
};

// What the connection-test service does: connects to the game port on loopback and waits (a generous
// bound) until the listener there has taken the connection and closed it.
void connectBack(int port)
{
    int socketId = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (connect(socketId, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    {
        pollfd closed{socketId, POLLIN, 0};
        poll(&closed, 1, 10000);
    }
    close(socketId);
}

class LauncherWebServicesTest : public CScriptStateTest
{
protected:
    void SetUp() override
    {
        CScriptStateTest::SetUp();
        m_oldGamePort = gGamePort;
        {
            qmplat::CListener probe(0);
            gGamePort = probe.getPort();
        }
        m_oldRouter = qmplat::CPortMapper::get().setBackend(&m_router);
        installLauncherServices();
        CWebRequest::resetBackOff();
        CWebRequest::setServiceAddress(m_service.getAddress());
        gLauncherScript.releaseRequests();
        L = startState(kNetModeNone);
        publishScriptPackages();
        pushEnvironment();
        env = lua_gettop(L);
        ASSERT_EQ(run("seen = {}\nfunction cb(v) seen[#seen + 1] = tostring(v) end", env), "");
    }
    void TearDown() override
    {
        gLauncherScript.releaseRequests();
        EXPECT_TRUE(qmplat::CPortMapper::get().waitIdle(10000));
        qmplat::CPortMapper::get().setBackend(m_oldRouter);
        CWebRequest::setServiceAddress("");
        CWebRequest::resetBackOff();
        gGamePort = m_oldGamePort;
        CScriptStateTest::TearDown();
    }
    // Runs the launcher's frames until the script's callback has been called (a generous bound).
    std::string frames()
    {
        for (int frame = 0; frame < 5000; ++frame)
        {
            gLauncherScript.poll();
            lua_getfield(L, env, "seen");
            lua_rawgeti(L, -1, 1);
            bool called = !lua_isnil(L, -1);
            lua_pop(L, 2);
            if (called)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(run("assert(#seen <= 1, #seen)\nfirst = seen[1]\nseen = {}", env), "");
        return scriptFieldText(L, env, "first");
    }

    // The service's answers to the launcher's requests.
    std::string answer(const std::string& target)
    {
        if (target == "/sessionkeyrequest.php")
            return CLocalHttpService::okReply("QX7\r\n");
        if (target == "/sessionkeytranslate.php?key=QX7")
            return CLocalHttpService::okReply("10.0.0.5");
        if (target == "/sessionkeytranslate.php?key=BAD")
            return CLocalHttpService::okReply("<html>no such key</html>");
        if (target == "/fetchip.php")
            return CLocalHttpService::okReply("203.0.113.9");
        if (target == "/connecttest.php")
        {
            if (m_connectBack)
                connectBack(gGamePort);
            return CLocalHttpService::okReply("FAIL");
        }
        return CLocalHttpService::okReply("");
    }

    std::atomic<bool> m_connectBack{true};
    CLocalHttpService m_service{[this](const std::string& target) { return answer(target); }};
    CRefusingRouter m_router;
    qmplat::IPortMapBackend* m_oldRouter = nullptr;
    int m_oldGamePort = 0;
    lua_State* L = nullptr;
    int env = 0;
};
} // namespace

TEST_F(LauncherWebServicesTest, SessionKeysAndTheExternalAddressFromTheService)
{
    CLogCapture log;
    ASSERT_EQ(run("Launcher.startAliasRequest(cb)", env), "");
    EXPECT_EQ(frames(), "QX7");
    ASSERT_EQ(run("Launcher.startAliasTranslation('QX7', cb)", env), "");
    EXPECT_EQ(frames(), "10.0.0.5");
    // A reply that is not an address is a failure: the script gets the empty text.
    ASSERT_EQ(run("Launcher.startAliasTranslation('BAD', cb)", env), "");
    EXPECT_EQ(frames(), "");
    EXPECT_TRUE(
        log.contains("Unable to update host alias data - the session-key service's reply is not an address"));
    CWebRequest::resetBackOff();
    ASSERT_EQ(run("Launcher.startAliasRefresh('QX7', 'Iron Road', cb)", env), "");
    EXPECT_EQ(frames(), "true");
    ASSERT_EQ(run("Launcher.getExternalIp(cb)", env), "");
    EXPECT_EQ(frames(), "203.0.113.9");
    EXPECT_EQ(m_service.getTargets(),
              (std::vector<std::string>{"/sessionkeyrequest.php", "/sessionkeytranslate.php?key=QX7",
                                        "/sessionkeytranslate.php?key=BAD",
                                        "/sessionkeyrefresh.php?key=QX7&rs=Iron+Road", "/fetchip.php"}));
}

// The service connects back to the game port and answers only once the launcher's listener has taken the
// connection; a refused mapping is asked for first and the test goes on without it. A service that
// reaches nobody answers "FAIL" at once.
TEST_F(LauncherWebServicesTest, ConnectionTestReachesTheGamePort)
{
    CLogCapture log;
    ASSERT_EQ(run("Launcher.runConnectionTest(cb)", env), "");
    EXPECT_EQ(frames(), "true");
    EXPECT_EQ(m_router.adds, 1);
    EXPECT_TRUE(log.contains("Running connection test"));
    EXPECT_FALSE(log.contains("auto port forwarding"));
    EXPECT_TRUE(log.contains("Connection test listen result = Success"));

    m_connectBack = false;
    ASSERT_EQ(run("Launcher.runConnectionTest(cb)", env), "");
    EXPECT_EQ(frames(), "false");
    EXPECT_TRUE(log.contains("Connection test request result = Server failed"));
    EXPECT_EQ(m_service.getTargets(), (std::vector<std::string>{"/connecttest.php", "/connecttest.php"}));
}

TEST_F(LauncherWebServicesTest, WithoutAServiceAddressNothingIsSent)
{
    CLogCapture log;
    CWebRequest::setServiceAddress("");
    ASSERT_EQ(run("Launcher.startAliasTranslation('QX7', cb)", env), "");
    EXPECT_EQ(frames(), "");
    EXPECT_TRUE(
        log.contains(std::string("Unable to update host alias data - ") + CWebRequest::kNotAvailableText));
    ASSERT_EQ(run("Launcher.getExternalIp(cb)", env), "");
    EXPECT_EQ(frames(), "nil");
    ASSERT_EQ(run("Launcher.runConnectionTest(cb)", env), "");
    EXPECT_EQ(frames(), "false");
    EXPECT_TRUE(log.contains("Connection test request result = Request failed"));
    EXPECT_TRUE(log.contains(std::string("Web service request /connecttest.php not sent - ") +
                             CWebRequest::kNotAvailableText));
    // No router is asked either: there is nothing to test the mapping with.
    EXPECT_EQ(m_router.adds, 0);
    EXPECT_TRUE(m_service.getTargets().empty());
}
