// The network manager in one process: this process is the host (or the client) and the peers are raw
// loopback connections driven by the test, frame by frame. The clock is the test's.
#include "protocol/NetManager.h"
#include "app/InstallServices.h"
#include "base/Session.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "protocol/NetMessage.h"
#include "protocol/NetSessionHost.h"
#include "protocol/NetUser.h"
#include "protocol/Protocol.h"
#include "protocol/WebRequest.h"
#include "support/LocalHttpService.h"
#include "support/NetTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace
{
uint64_t gNow = 1000000;
uint64_t testClock()
{
    return gNow;
}

class CRecordingSessionHost : public INetSessionHost
{
public:
    void addSystemMessage(const std::string& text) override { m_chat.push_back(text); }
    void onUserDisconnected(CNetUser* user) override { m_left.push_back(user->getName()); }
    void requestReturnToLauncher() override { ++m_returns; }
    std::string getCampaignPassword() override { return m_password; }
    bool isPlayedAlone() override { return m_alone; }
    std::string filterUserName(const std::string& name) override
    {
        std::string out = name;
        for (char& c : out)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
                c = '_';
        return out;
    }
    void writeSessionFacts(CNetMessage& reply) override
    {
        reply.writeString("camp");
        reply.writeString("rules");
        reply.writeInt(0);
    }
    void readSessionFacts(CNetMessage& reply) override
    {
        m_campaign = reply.readString();
        reply.readString();
        reply.readInt();
    }
    uint32_t receiveCampaignData(CNetMessage&) override { return 2048; }
    void reportDownloadProgress(bool done, uint32_t dataKB, uint32_t) override
    {
        m_progress.push_back(std::to_string(done) + ":" + std::to_string(dataKB));
    }
    void cancelLauncherRequests() override {}
    void addSessionReportContent(SSessionReport& report) override
    {
        report.extensions = m_reportContent.extensions;
        report.modules = m_reportContent.modules;
        report.options = m_reportContent.options;
    }

    SSessionReport m_reportContent;
    std::vector<std::string> m_chat;
    std::vector<std::string> m_left;
    std::vector<std::string> m_progress;
    std::string m_password = "pw";
    bool m_alone = false;
    std::string m_campaign;
    int m_returns = 0;
};

std::vector<std::string> gHandled;
void recordHandled(CNetMessage& message, CNetUser& sender)
{
    gHandled.push_back(message.getCode() + "<" + sender.getName());
}

CNetMessage login(const char* code, const std::string& name, const std::string& password, int minor = 3,
                  bool build = true)
{
    CNetMessage message(code);
    message.writeString(name);
    message.writeString(password);
    message.writeByte(3);
    message.writeByte(uint8_t(minor));
    if (build)
        message.writeByte(5);
    return message;
}

// A reconnection carrying the key the host gave the seat's login (none when empty).
CNetMessage reconnection(const std::string& name, const std::string& password, const std::string& key)
{
    CNetMessage message = login("RCONQ", name, password);
    if (!key.empty())
        message.writeString(key);
    return message;
}

// A peer: a raw connection that writes frames and collects the frames it receives.
struct SPeer
{
    std::unique_ptr<qmplat::CConnection> connection = std::make_unique<qmplat::CConnection>();
    std::vector<std::unique_ptr<CNetMessage>> received;

    void send(CNetMessage message)
    {
        const uint8_t* frame = message.prepareFrame();
        ASSERT_TRUE(connection->send(frame, message.getFrameSize()));
    }
    void sendRaw(const std::string& bytes)
    {
        ASSERT_TRUE(connection->send(bytes.data(), uint32_t(bytes.size())));
    }
    void pump()
    {
        connection->run();
        std::unique_ptr<CNetMessage> message;
        while (CNetManager::readFrame(*connection, message) == CNetManager::EFrameRead::Frame)
            received.push_back(std::move(message));
    }
    std::vector<std::string> codes() const
    {
        std::vector<std::string> out;
        for (const auto& message : received)
            out.push_back(message->getCode());
        return out;
    }
    bool closed() const
    {
        return connection->getState() == qmplat::EConnectionState::Closed ||
               connection->getState() == qmplat::EConnectionState::Error;
    }
};

class NetManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gNow = 1000000;
        qmplat::setTickSource(testClock);
        m_oldHost = netSessionHostSeam().install(&m_host);
        gHandled.clear();
        gLocalUser.setName("Gm");
        for (const SProtocolCode& entry : kProtocolCodes)
            if (entry.handling == EHandling::Handler)
                m_savedHandlers.emplace_back(entry.code, CNetManager::getMessageHandler(entry.code));
    }
    void TearDown() override
    {
        CNetManager::setHasSession(false);
        gSession.setNetMode(kNetModeNone);
        netSessionHostSeam().install(m_oldHost);
        qmplat::setTickSource(nullptr);
        gLocalUser.clear();
        CNetUser::deleteAll();
        for (const auto& [code, handler] : m_savedHandlers)
            CNetManager::setMessageHandler(code.c_str(), handler);
    }

    void host()
    {
        CNetManager::startSession(kNetModeHost);
        ASSERT_TRUE(CNetManager::startHosting(0));
        m_port = CNetManager::getListenPort();
        ASSERT_NE(m_port, 0);
    }
    // A source address other than 127.0.0.1 stands for another machine.
    std::unique_ptr<SPeer> connect(const char* address = "127.0.0.1", const char* source = "")
    {
        auto peer = std::make_unique<SPeer>();
        peer->connection->setLocalAddress(source);
        peer->connection->connect(address, m_port);
        return peer;
    }
    std::unique_ptr<SPeer> from(const std::string& source) { return connect("127.0.0.1", source.c_str()); }
    // The result byte of the first answer once the peer has it.
    int answer(SPeer& peer)
    {
        if (!stepUntil({&peer}, [&] { return !peer.received.empty(); }))
            return 99;
        CNetMessage& reply = *peer.received[0];
        reply.beginRead();
        reply.readByte();
        reply.readByte();
        return int(int8_t(reply.readByte()));
    }
    // Steps the manager and the peers until the condition holds (or a generous number of rounds).
    // A chat line near the largest frame, as a reader's queue fills with them.
    static CNetMessage longLine()
    {
        CNetMessage line("CHATR");
        line.writeString(std::string(60000, 'x'));
        return line;
    }
    template <class F> bool stepUntil(std::initializer_list<SPeer*> peers, F condition)
    {
        for (int round = 0; round < 400; ++round)
        {
            CNetManager::update();
            for (SPeer* peer : peers)
                peer->pump();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    std::unique_ptr<SPeer> loggedIn(const std::string& name, const char* address = "127.0.0.1",
                                    const char* source = "")
    {
        auto peer = connect(address, source);
        peer->send(login("CONNQ", name, m_host.m_password));
        EXPECT_TRUE(stepUntil({peer.get()}, [&] { return CNetManager::findConnectedUser(name) != nullptr; }));
        EXPECT_TRUE(stepUntil({peer.get()}, [&] { return !peer->received.empty(); }));
        return peer;
    }

    CRecordingSessionHost m_host;
    INetSessionHost* m_oldHost = nullptr;
    // The program's own handlers, put back after each test.
    std::vector<std::pair<std::string, CNetManager::MessageHandler>> m_savedHandlers;
    int m_port = 0;
};
} // namespace

TEST(SocketTest, LoopbackCarriesBytesBothWaysOverIpv4AndIpv6)
{
    for (const char* address : {"127.0.0.1", "::1", "localhost"})
    {
        SCOPED_TRACE(address);
        qmplat::CListener listener(0);
        ASSERT_TRUE(listener.isOpen());
        qmplat::CConnection client;
        client.connect(address, listener.getPort());
        std::unique_ptr<qmplat::CConnection> server;
        ASSERT_TRUE(client.send("hello", 5));
        std::string got;
        for (int round = 0; round < 2000 && got.size() < 5; ++round)
        {
            client.run();
            if (!server)
                server = listener.accept();
            if (server)
            {
                server->run();
                char buffer[16];
                got.append(buffer, server->receive(buffer, sizeof buffer));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(got, "hello");
        ASSERT_TRUE(server);
        EXPECT_FALSE(server->getRemoteAddress().empty());
        server->close(true);
        for (int round = 0; round < 500 && client.getState() == qmplat::EConnectionState::Connected; ++round)
        {
            client.run();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(client.getState(), qmplat::EConnectionState::Closed);
    }
}

// Buffers grow as bytes come (a burst near the limit arrives whole, in order), and only the connections
// with something to do are reported active: an idle one is not, one with bytes or whose peer left is, and
// one whose bytes wait for a peer that does not read only once the peer reads.
TEST(SocketTest, BuffersGrowToTheLimitAndOnlyConnectionsWithSomethingToReadAreActive)
{
    qmplat::CListener listener(0);
    ASSERT_TRUE(listener.isOpen());
    qmplat::CConnection talker, idler, leaver;
    std::vector<std::unique_ptr<qmplat::CConnection>> accepted;
    for (qmplat::CConnection* client : {&talker, &idler, &leaver})
    {
        client->connect("127.0.0.1", listener.getPort());
        for (int round = 0; round < 2000 && client->getState() != qmplat::EConnectionState::Connected;
             ++round)
        {
            client->run();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::unique_ptr<qmplat::CConnection> server;
        for (int round = 0; round < 2000 && !server; ++round)
        {
            server = listener.accept();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(server);
        accepted.push_back(std::move(server));
    }
    std::vector<qmplat::CConnection*> servers{accepted[0].get(), accepted[1].get(), accepted[2].get()};
    std::vector<uint8_t> active;
    qmplat::CConnection::findActive(servers, active);
    EXPECT_EQ(active, (std::vector<uint8_t>{0, 0, 0}));

    std::string burst(qmplat::CConnection::kDefaultBufferSize - 5, '\0');
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = char(i * 7 + i / 251);
    const std::string tooMuch(qmplat::CConnection::kDefaultBufferSize + 1, 'x');
    EXPECT_FALSE(talker.send(tooMuch.data(), uint32_t(tooMuch.size())));
    ASSERT_TRUE(talker.send(burst.data(), uint32_t(burst.size())));
    talker.run();
    leaver.close(true);
    for (int round = 0; round < 2000 && (active[0] == 0 || active[2] == 0); ++round)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        qmplat::CConnection::findActive(servers, active);
    }
    EXPECT_EQ(active, (std::vector<uint8_t>{1, 0, 1}));

    for (int round = 0; round < 2000 && servers[0]->getReceiveBytesAvailable() < burst.size(); ++round)
    {
        talker.run();
        servers[0]->run();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string got(burst.size(), '\0');
    ASSERT_EQ(servers[0]->receive(got.data(), uint32_t(got.size())), burst.size());
    EXPECT_TRUE(got == burst);
    servers[2]->run();
    EXPECT_EQ(servers[2]->getState(), qmplat::EConnectionState::Closed);

    // Bytes waiting for a peer that never reads: once the system holds all it will, the connection is idle
    // (running it would only ask again); it is active again as soon as the peer reads.
    std::vector<qmplat::CConnection*> writer{servers[1]};
    const std::string chunk(16384, 'w');
    for (int round = 0; round < 20000; ++round)
    {
        servers[1]->send(chunk.data(), uint32_t(chunk.size()));
        servers[1]->run();
        qmplat::CConnection::findActive(writer, active);
        if (servers[1]->getSendBytesInQueue() > 0 && active[0] == 0)
            break;
    }
    ASSERT_GT(servers[1]->getSendBytesInQueue(), 0u);
    EXPECT_EQ(active, (std::vector<uint8_t>{0}));
    for (int round = 0; round < 2000 && active[0] == 0; ++round)
    {
        idler.run();
        std::vector<char> sink(idler.getReceiveBytesAvailable());
        idler.receive(sink.data(), uint32_t(sink.size()));
        qmplat::CConnection::findActive(writer, active);
    }
    EXPECT_EQ(active, (std::vector<uint8_t>{1}));
}

// The host counts a newcomer's time from when it arrived in the listener's queue, which it learns from how
// many connections the system holds there.
TEST(SocketTest, AListenerTellsHowManyConnectionsWaitToBeTaken)
{
    qmplat::CListener listener(0);
    ASSERT_TRUE(listener.isOpen());
    EXPECT_EQ(listener.getWaitingCount(), 0u);
    std::vector<std::unique_ptr<qmplat::CConnection>> clients;
    for (int i = 0; i < 3; ++i)
    {
        clients.push_back(std::make_unique<qmplat::CConnection>());
        clients.back()->connect("127.0.0.1", listener.getPort());
    }
    for (int round = 0; round < 2000 && listener.getWaitingCount() < 3; ++round)
    {
        for (auto& client : clients)
            client->run();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(listener.getWaitingCount(), 3u);
    ASSERT_TRUE(listener.accept());
    EXPECT_EQ(listener.getWaitingCount(), 2u);
}

TEST(SocketTest, ConnectionToAClosedPortEndsInError)
{
    int port = 0;
    {
        qmplat::CListener listener(0);
        port = listener.getPort();
    }
    qmplat::CConnection client;
    client.connect("127.0.0.1", port);
    for (int round = 0; round < 2000 && client.getState() != qmplat::EConnectionState::Error; ++round)
    {
        client.run();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(client.getState(), qmplat::EConnectionState::Error);
}

// Every code of the protocol table: its handler runs only on the side it travels to, from a logged-in
// client on the host and from the host on a client; first frames, keep-alives and the joining step's codes
// never reach a handler.
TEST_F(NetManagerTest, EveryHandlerRunsOnlyForTheDirectionTheTableGives)
{
    qmplat::CConnection wire;
    setConnectedUsers({"Ann"});
    for (const SProtocolCode& entry : kProtocolCodes)
        if (entry.handling == EHandling::Handler)
            CNetManager::setMessageHandler(entry.code, recordHandled);
    for (ENetMode mode : {kNetModeHost, kNetModeClient})
    {
        gSession.setNetMode(mode);
        CNetUser* ann = mode == kNetModeHost ? CNetManager::findConnectedUser("Ann") : nullptr;
        for (const SProtocolCode& entry : kProtocolCodes)
        {
            SCOPED_TRACE(std::string(entry.code) + (mode == kNetModeHost ? " on the host" : " on a client"));
            gHandled.clear();
            CNetMessage message(entry.code);
            CNetManager::dispatch(message, &wire, ann);
            bool mayRun = entry.direction == EDirection::BothWays ||
                          entry.direction ==
                              (mode == kNetModeHost ? EDirection::ClientToHost : EDirection::HostToClient);
            if (entry.handling == EHandling::None)
                mayRun = false;
            EXPECT_EQ(gHandled.size(), mayRun ? 1u : 0u);
        }
    }
    // A sender the host does not list is dropped whatever it sends.
    gSession.setNetMode(kNetModeHost);
    gHandled.clear();
    CLogCapture log;
    CNetMessage stranger("CHATQ");
    CNetManager::dispatch(stranger, &wire, CNetUser::findOrCreate("Bob"));
    EXPECT_TRUE(gHandled.empty());
    EXPECT_TRUE(log.contains("Dropped 'CHATQ' from 'Bob': not logged in"));
}

TEST_F(NetManagerTest, UnknownCodesAreIgnoredAndTheHostsOwnDeliveryGoesAnywhere)
{
    setConnectedUsers({"Ann"});
    gSession.setNetMode(kNetModeHost);
    CNetManager::setMessageHandler("CHATQ", recordHandled);
    CNetManager::setMessageHandler("CHATR", recordHandled);
    CNetManager::setMessageHandler("LGOTR", recordHandled);
    CNetManager::setMessageHandler("LGOTQ", recordHandled);
    qmplat::CConnection wire;
    CNetUser* ann = CNetManager::findConnectedUser("Ann");
    for (const char* code : {"CHATQ", "CHATR", "CHAT", "CHA", "ZZZZQ", "LGOTQ"})
    {
        CNetMessage message(code);
        CNetManager::dispatch(message, &wire, ann);
    }
    CNetMessage local("LGOTR");
    CNetManager::dispatch(local, nullptr, nullptr);
    EXPECT_EQ(gHandled, (std::vector<std::string>{"CHATQ<Ann", "LGOTQ<Ann", "LGOTR<"}));
}

// The running program's own handlers against the table: each code the table hands to a handler has one
// (a registration removed from its service fails here), and no handler waits for a code the table lacks.
// A code sent the wrong way over a real connection is dropped with one log line.
TEST_F(NetManagerTest, TheRunningProgramHandlesExactlyTheCodesOfTheProtocolTable)
{
    installServices();
    netSessionHostSeam().install(&m_host);
    host();
    for (const SProtocolCode& entry : kProtocolCodes)
    {
        EXPECT_EQ(findProtocolCode(entry.code), &entry) << entry.code << " is listed twice";
        EXPECT_EQ(std::strlen(entry.code), size_t(CNetMessage::kCodeSize)) << entry.code;
        if (entry.direction == EDirection::FirstFrame)
        {
            EXPECT_EQ(entry.handling, EHandling::None) << entry.code;
        }
        EXPECT_EQ(CNetManager::getMessageHandler(entry.code) != nullptr, entry.handling == EHandling::Handler)
            << entry.code;
    }
    // A code the table does not hand to a handler gets none.
    for (const char* code : {"CHAT", "TOKU", "ZZZZQ", "NULLR", "CONNQ"})
    {
        CNetManager::setMessageHandler(code, recordHandled);
        EXPECT_EQ(CNetManager::getMessageHandler(code), nullptr) << code;
    }

    auto ann = loggedIn("Ann");
    CLogCapture log;
    CNetMessage wrongWay("BELLR");
    wrongWay.writeByte(0);
    ann->send(std::move(wrongWay));
    CNetMessage marker("NULLR");
    ann->send(std::move(marker));
    ASSERT_TRUE(stepUntil({ann.get()}, [&] { return log.contains("Dropped 'BELLR'"); }));
    for (int round = 0; round < 20; ++round)
        CNetManager::update();
    EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                            [](const std::string& line) { return line.find("BELLR") != std::string::npos; }),
              1);
    EXPECT_TRUE(log.contains("Dropped 'BELLR' from client 'Ann': not a message that side may send"));
}

TEST_F(NetManagerTest, LoginResults)
{
    host();
    // Two seats held for this machine: one whose login was given a key, one whose login (an older
    // program's) was given none.
    for (const char* name : {"Held", "Old"})
    {
        auto held = loggedIn(name);
        held->connection->close(true);
        ASSERT_TRUE(
            stepUntil({}, [&] { return CNetManager::findConnectedUser(name)->getConnection() == nullptr; }));
    }
    CNetManager::findConnectedUser("Old")->setReconnectKey(std::string());
    auto bob = loggedIn("Bob");
    // A refused name's answer says why after its result.
    struct SCase
    {
        std::string name;
        int minor;
        bool build;
        int result;
        ENameRefusal reason;
    };
    const SCase cases[] = {
        {"Ann", 2, true, -5, ENameRefusal::None},
        {"", 3, true, -1, ENameRefusal::Empty},
        {"Gm", 3, true, -1, ENameRefusal::HostsName},
        {"G.m", 3, true, -1, ENameRefusal::NotAllowed},
        {"Bob", 3, true, -1, ENameRefusal::Taken},
        {"B0b", 3, true, -1, ENameRefusal::LooksLike},
        {"A/b", 3, true, -1, ENameRefusal::NotAllowed},
        {std::string(65, 'x'), 3, true, -1, ENameRefusal::TooLong},
        {"Cy", 3, false, 0, ENameRefusal::None},
        // Only its own program's reconnection takes a seat held for a key.
        {"Held", 3, true, -1, ENameRefusal::Held},
        {"Old", 3, true, 0, ENameRefusal::None},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto peer = connect();
        peer->send(login("CONNQ", c.name, "pw", c.minor, c.build));
        ASSERT_TRUE(stepUntil({peer.get()}, [&] { return !peer->received.empty(); }));
        CNetMessage& reply = *peer->received[0];
        EXPECT_EQ(reply.getCode(), "CONNR");
        reply.readByte();
        reply.readByte();
        EXPECT_EQ(int(int8_t(reply.readByte())), c.result);
        if (c.result == -1)
        {
            EXPECT_EQ(reply.readByte(), uint8_t(c.reason));
        }
        if (c.result != 0)
            EXPECT_TRUE(stepUntil({peer.get()}, [&] { return peer->closed(); }));
        else
            EXPECT_NE(CNetManager::findConnectedUser(c.name)->getConnection(), nullptr);
    }
    EXPECT_EQ(m_host.m_left, (std::vector<std::string>{"Old"}));
    EXPECT_NE(std::find(m_host.m_chat.begin(), m_host.m_chat.end(),
                        "Host (3.3.5) is running different version than client (3.3.0)."),
              m_host.m_chat.end());
}

// Only the answer to a wrong password waits: the connection hears it after a second and may try again,
// and the right password is let in once its machine's turn came (two seconds after the wrong one).
TEST_F(NetManagerTest, OnlyTheAnswerToAWrongPasswordWaits)
{
    host();
    auto peer = connect();
    peer->send(login("CONNQ", "Ann", "nope"));
    for (int round = 0; round < 50; ++round)
    {
        CNetManager::update();
        peer->pump();
    }
    EXPECT_TRUE(peer->received.empty());
    gNow += CNetManager::kGuessIntervalMs;
    EXPECT_EQ(answer(*peer), -2);
    EXPECT_EQ(CNetManager::getPendingCount(), 1u);
    peer->send(login("CONNQ", "Ann", "pw"));
    gNow += CNetManager::kGuessIntervalMs;
    ASSERT_TRUE(stepUntil({peer.get()}, [&] { return CNetManager::findConnectedUser("Ann") != nullptr; }));
}

// A campaign played alone takes no player: every login, with its password or without, is told so (rather
// than that the password was wrong) and the connection closes; the refusal is a notice, not a warning.
TEST_F(NetManagerTest, AGamePlayedAloneRefusesEveryLoginAsPlayedAlone)
{
    host();
    m_host.m_alone = true;
    CLogCapture log;
    for (const char* password : {"pw", "", "nope"})
    {
        SCOPED_TRACE(password);
        auto peer = connect();
        peer->send(login("CONNQ", "Ann", password));
        EXPECT_EQ(answer(*peer), int(EConnectResult::PlayedAlone));
        EXPECT_TRUE(stepUntil({peer.get()}, [&] { return peer->closed(); }));
    }
    EXPECT_EQ(CNetManager::findConnectedUser("Ann"), nullptr);
    EXPECT_EQ(CNetManager::getConnectErrorText(int(EConnectResult::PlayedAlone)),
              "The host plays this game alone: nobody can join it.");
    EXPECT_TRUE(log.contains("'Ann' login failed - The host plays this game alone"));
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("Warning"), std::string::npos) << line;
}

// A player's program that closes its connection, refused or in the game, is ordinary play: a notice.
TEST_F(NetManagerTest, AClosedPlayerConnectionIsANotice)
{
    host();
    CLogCapture log;
    auto refused = connect();
    refused->send(login("CONNQ", "Ann", "nope"));
    // The answer to a wrong password waits.
    ASSERT_TRUE(stepUntil({refused.get()}, [] { return CNetManager::getPendingCount() == 1; }));
    for (int round = 0; round < 20; ++round)
        CNetManager::update();
    gNow += CNetManager::kGuessIntervalMs;
    EXPECT_EQ(answer(*refused), int(EConnectResult::WrongPassword));
    refused->connection->close(true);
    // Another machine: the guessing one waits for its turn.
    auto bob = loggedIn("Bob", "127.0.0.1", "127.0.0.3");
    bob->connection->close(true);
    ASSERT_TRUE(
        stepUntil({}, [] { return CNetManager::findConnectedUser("Bob")->getConnection() == nullptr; }));
    ASSERT_TRUE(stepUntil({}, [] { return CNetManager::getPendingCount() == 0; }));
    EXPECT_TRUE(log.contains("Network Notice: Client connection closed"));
    EXPECT_TRUE(log.contains("Network Notice: Client connection 'Bob' closed"));
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("Warning"), std::string::npos) << line;
}

// A player's connection that ends says in the host's log which end closed it and why: a player's program
// that closed its connection (or ended), one that went with bytes it never read (the system resets the
// connection), one the host closed itself for a frame too long, one that left the game and one the host
// removed. The line once said "closed" alone, whoever ended it, and a removed or leaving player's
// connection closed without a line.
TEST_F(NetManagerTest, ALostConnectionsLogLineSaysWhichEndClosedIt)
{
    enum class EEnd
    {
        PeerCloses,
        PeerLeavesBytesUnread,
        HostCloses,
        PlayerLeaves,
        HostRemoves,
    };
    const struct
    {
        EEnd end;
        const char* hostLine;
    } cases[] = {
        {EEnd::PeerCloses, "Network Notice: Client connection 'Ann' closed - by the other end"},
        {EEnd::PeerLeavesBytesUnread,
         "Network Notice: Client connection 'Ann' closed - reset by the other end"},
        {EEnd::HostCloses, "Network Notice: Client connection 'Ann' closed - by this program"},
        {EEnd::PlayerLeaves, "Network Notice: Client connection 'Ann' closed: the player left the game"},
        {EEnd::HostRemoves, "Network Notice: Client connection 'Ann' closed: removed by the host"},
    };
    host();
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.hostLine);
        CLogCapture log;
        auto ann = loggedIn("Ann");
        CNetUser* user = CNetManager::findConnectedUser("Ann");
        ASSERT_NE(user, nullptr);
        switch (row.end)
        {
        case EEnd::PeerCloses:
            // All the host sent is read: her system ends the connection in order.
            for (int round = 0; round < 5; ++round)
            {
                CNetManager::update();
                ann->pump();
            }
            ann->connection->close(true);
            break;
        case EEnd::PeerLeavesBytesUnread:
        {
            CNetMessage bell("BELLR");
            bell.writeByte(1);
            const uint64_t delivered = user->getConnection()->getBytesDelivered();
            CNetManager::sendToUser(bell, user);
            // Taken by her system, never read by her program.
            ASSERT_TRUE(stepUntil(
                {}, [&]
                { return user->getConnection()->getBytesDelivered() >= delivered + bell.getFrameSize(); }));
            ann->connection.reset();
            break;
        }
        case EEnd::HostCloses:
            // A frame longer than the protocol allows.
            ann->sendRaw(std::string("\xff\xff\xff\x7f", 4));
            ann->connection->run();
            break;
        case EEnd::PlayerLeaves:
            ann->send(CNetMessage("EXITQ"));
            ann->connection->run();
            break;
        case EEnd::HostRemoves:
            CNetManager::kickUser("Ann");
            break;
        }
        ASSERT_TRUE(stepUntil({}, [&] { return log.contains("Client connection 'Ann' closed"); }));
        EXPECT_TRUE(log.contains(row.hostLine));
        // Her seat goes, so that she comes back under her name for the next row.
        CNetManager::kickUser("Ann");
    }
}

// While the session ends, what it queued still goes out and a player's leave is still taken, but no other
// message arriving meanwhile is applied: what it would change is torn down.
TEST_F(NetManagerTest, AnEndingSessionSendsWhatItQueuedAndTakesInOnlyTheLeave)
{
    host();
    CNetManager::setMessageHandler("CHATQ", recordHandled);
    auto ann = loggedIn("Ann");
    CNetUser* user = CNetManager::findConnectedUser("Ann");
    ASSERT_NE(user, nullptr);
    ann->received.clear();
    CNetMessage line("CHATQ");
    line.writeString("drawn as the host leaves");
    const uint32_t sent = line.getFrameSize() + CNetMessage("EXITQ").getFrameSize();
    ann->send(std::move(line));
    ann->send(CNetMessage("EXITQ"));
    ann->connection->run();
    // Both frames wait on the host's side, unread, when it ends the session.
    qmplat::CConnection& wire = *user->getConnection();
    for (int round = 0; round < 400 && wire.getReceiveBytesAvailable() < sent; ++round)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        wire.run();
    }
    ASSERT_GE(wire.getReceiveBytesAvailable(), sent);
    CNetMessage farewell("CHATR");
    farewell.writeString("goodbye");
    CNetManager::sendToUser(farewell, user);
    CLogCapture log;
    CNetManager::endSession();
    EXPECT_TRUE(gHandled.empty()) << testing::PrintToString(gHandled);
    EXPECT_TRUE(log.contains("Client connection 'Ann' closed: the player left the game"))
        << testing::PrintToString(log.lines());
    for (int round = 0; round < 50 && ann->received.size() < 2; ++round)
    {
        ann->pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(ann->codes(), (std::vector<std::string>{"CHATR", "EXITR"}));
}

// The client's own line: the host's program closed the connection.
TEST_F(NetManagerTest, AClientsLostHostConnectionSaysTheHostClosedIt)
{
    qmplat::CListener fakeHost(0);
    CNetManager::startSession(kNetModeClient);
    CNetManager::connectToHost("", "127.0.0.1", fakeHost.getPort(), "pw", "Ann");
    std::unique_ptr<qmplat::CConnection> server;
    ASSERT_TRUE(stepUntil({}, [&] { return (server = fakeHost.accept()) != nullptr; }));
    // The host reads her login (a socket closed with bytes unread is reset) and closes.
    ASSERT_TRUE(stepUntil({},
                          [&]
                          {
                              server->run();
                              return server->getReceiveBytesAvailable() > 0;
                          }));
    std::vector<char> login(server->getReceiveBytesAvailable());
    server->receive(login.data(), uint32_t(login.size()));
    CLogCapture log;
    server->close(true);
    ASSERT_TRUE(stepUntil({}, [&] { return log.contains("Host connection closed"); }));
    EXPECT_TRUE(log.contains("Network Warning: Host connection closed - by the other end"))
        << testing::PrintToString(log.lines());
}

TEST_F(NetManagerTest, PendingConnectionsDiscardOtherCodesAndTimeOut)
{
    host();
    auto peer = connect();
    CNetMessage chat("CHATQ");
    chat.writeString("hi");
    peer->send(std::move(chat));
    CNetManager::setMessageHandler("CHATQ", recordHandled);
    CNetManager::setMessageHandler("CHATR", recordHandled);
    ASSERT_TRUE(stepUntil({peer.get()}, [&] { return CNetManager::getPendingCount() == 1; }));
    for (int round = 0; round < 20; ++round)
        CNetManager::update();
    EXPECT_TRUE(gHandled.empty());
    EXPECT_EQ(CNetManager::getPendingCount(), 1u);
    gNow += CNetManager::kLoginTimeoutMs;
    EXPECT_TRUE(stepUntil({peer.get()}, [&] { return peer->closed(); }));
    EXPECT_EQ(CNetManager::getPendingCount(), 0u);
}

TEST_F(NetManagerTest, AtMostSixtyFourPendingConnections)
{
    host();
    std::vector<std::unique_ptr<SPeer>> peers;
    for (size_t i = 0; i < CNetManager::kMaxPendingConnections + 2; ++i)
        peers.push_back(from("127.0.0." + std::to_string(2 + i / CNetManager::kMaxPendingPerAddress)));
    ASSERT_TRUE(stepUntil({},
                          [&]
                          {
                              for (auto& peer : peers)
                                  peer->pump();
                              int closed = 0;
                              for (auto& peer : peers)
                                  closed += peer->closed();
                              return closed == 2;
                          }));
    EXPECT_EQ(CNetManager::getPendingCount(), CNetManager::kMaxPendingConnections);
}

TEST_F(NetManagerTest, OversizedFrameLengthEndsTheConnection)
{
    host();
    auto pending = connect();
    pending->sendRaw(std::string("\xF7\xFF\x00\x00", 4) + "CHATQ");
    EXPECT_TRUE(stepUntil({pending.get()}, [&] { return pending->closed(); }));

    auto ann = loggedIn("Ann");
    ann->sendRaw(std::string("\x00\x00\x01\x00", 4) + "DATAR");
    ASSERT_TRUE(stepUntil({ann.get()}, [&] { return ann->closed(); }));
    CNetUser* user = CNetManager::findConnectedUser("Ann");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->getConnection(), nullptr);
    EXPECT_EQ(user->getReconnectDeadline(), gNow + CNetManager::kReconnectHoldMs);
}

TEST_F(NetManagerTest, FramesSplitAndJoinedAreDispatchedWholeAndInOrder)
{
    host();
    auto ann = loggedIn("Ann");
    CNetManager::setMessageHandler("CHATQ", recordHandled);
    CNetManager::setMessageHandler("CHATR", recordHandled);
    CNetMessage first("CHATQ");
    first.writeString("one");
    CNetMessage second("CHATQ");
    second.writeString("two");
    std::string bytes(reinterpret_cast<const char*>(first.prepareFrame()), first.getFrameSize());
    bytes.append(reinterpret_cast<const char*>(second.prepareFrame()), second.getFrameSize());
    // Half of the first frame, then the rest with the whole second frame in one write.
    ann->sendRaw(bytes.substr(0, 7));
    for (int round = 0; round < 30; ++round)
    {
        ann->pump();
        CNetManager::update();
    }
    EXPECT_TRUE(gHandled.empty());
    ann->sendRaw(bytes.substr(7));
    ASSERT_TRUE(stepUntil({ann.get()}, [&] { return gHandled.size() == 2; }));
    EXPECT_EQ(gHandled, (std::vector<std::string>{"CHATQ<Ann", "CHATQ<Ann"}));
}

// A long stream of frames of every size, long ones beside short ones: each is read to its own end (the
// host reads frame after frame into one message) and none is lost or torn where the connection's buffer
// slides along and wraps.
std::vector<std::string> gReadTexts;
void recordText(CNetMessage& message, CNetUser&)
{
    std::string text = message.readString();
    if (!message.isAtEnd())
        text += " <not at its end>";
    message.readInt();
    gReadTexts.push_back(message.isBad() ? text : text + " <read past its end>");
}

TEST_F(NetManagerTest, EveryFrameOfAFloodIsReadWholeAndToItsOwnEnd)
{
    host();
    CNetManager::setMessageHandler("CHATQ", recordText);
    auto ann = loggedIn("Ann");
    gReadTexts.clear();
    std::vector<std::string> sent;
    std::string bytes;
    for (size_t i = 0; i < 600; ++i)
    {
        // Mostly short lines, every seventh 20 KB to 60 KB long.
        const size_t length = i % 7 == 3 ? 20000 + (i * 7919) % 40000 : i % 50;
        sent.push_back(std::to_string(i) + ":" + std::string(length, char('a' + i % 26)));
        CNetMessage chat("CHATQ");
        chat.writeString(sent.back());
        bytes.append(reinterpret_cast<const char*>(chat.prepareFrame()), chat.getFrameSize());
    }
    for (size_t at = 0; at < bytes.size();)
    {
        const uint32_t part =
            std::min<uint32_t>(uint32_t(bytes.size() - at), ann->connection->getSendBytesAvailable());
        ann->sendRaw(bytes.substr(at, part));
        at += part;
        ann->pump();
        CNetManager::update();
    }
    ASSERT_TRUE(stepUntil({ann.get()}, [&] { return gReadTexts.size() == sent.size(); }));
    EXPECT_EQ(gReadTexts, sent);
}

TEST_F(NetManagerTest, QueuedFramesWaitForTheNextStepAndForSendSpaceInOrder)
{
    host();
    auto ann = loggedIn("Ann");
    ann->received.clear();
    CNetUser* user = CNetManager::findConnectedUser("Ann");
    std::string big(40000, 'x');
    for (const char* code : {"DATAR", "CHATR"})
    {
        CNetMessage message(code);
        message.writeBytes(big.data(), uint32_t(big.size()));
        CNetManager::sendToUser(message, user);
    }
    CNetMessage small("BELLR");
    CNetManager::sendToUser(small, user);
    ann->pump();
    EXPECT_TRUE(ann->received.empty());
    CNetManager::update();
    ASSERT_TRUE(stepUntil({ann.get()}, [&] { return ann->received.size() == 3; }));
    EXPECT_EQ(ann->codes(), (std::vector<std::string>{"DATAR", "CHATR", "BELLR"}));
}

// Regression: a message one of whose fields did not fit went out with that field and every later one
// missing, and the peer read them as empty (a long text reached the others as ""). Whatever sends it, a cut
// message is not sent, and the log names its code; the messages around it go as usual.
TEST_F(NetManagerTest, AMessageWhoseFieldsDidNotFitIsNeverSent)
{
    host();
    auto ann = loggedIn("Ann");
    ann->received.clear();
    CNetUser* user = CNetManager::findConnectedUser("Ann");
    CLogCapture log;
    auto cut = [](const char* code)
    {
        CNetMessage message(code);
        message.writeString("path");
        message.writeString(std::string(CNetMessage::kMaxPayload, 'y'));
        message.writeString("after");
        EXPECT_TRUE(message.isWriteCut());
        return message;
    };
    CNetMessage before("BELLR");
    CNetManager::sendToUser(before, user);
    EXPECT_EQ(CNetManager::sendToUser(cut("DATAR"), user), -1);
    EXPECT_EQ(CNetManager::send(cut("DATAR"), user), -1);
    EXPECT_EQ(CNetManager::broadcast(cut("COOBR"), nullptr), -1);
    CNetMessage toUsers = cut("COOBR");
    EXPECT_EQ(CNetManager::sendToUsers(toUsers, nullptr), -1);
    CNetMessage after("CHCLR");
    CNetManager::sendToUser(after, user);
    CNetManager::update();
    ASSERT_TRUE(stepUntil({ann.get()}, [&] { return ann->received.size() == 2; }));
    EXPECT_EQ(ann->codes(), (std::vector<std::string>{"BELLR", "CHCLR"}));
    for (const char* code : {"DATAR", "COOBR"})
        EXPECT_TRUE(log.contains(std::string("Network Warning: Message ") + code +
                                 " not sent: its fields pass the 65526 bytes one message holds"))
            << code;
}

TEST_F(NetManagerTest, RequeueAfterALossDropsDiceAndKeepAlivesAndResendsTheRest)
{
    std::list<CNetMessage> queue;
    for (const char* code : {"DATAR", "DIETR", "NULLR", "CHATR", "DIETQ", "BELLR"})
        queue.emplace_back(code).setQueueMarker(queue.size() % 2 ? 0 : -1);
    CNetManager::requeueAfterLoss(queue);
    std::vector<std::string> codes;
    for (const CNetMessage& message : queue)
    {
        codes.push_back(message.getCode());
        EXPECT_EQ(message.getQueueMarker(), -1);
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"DATAR", "CHATR", "BELLR"}));
}

TEST_F(NetManagerTest, PruningKeepsFramesWhoseBytesMayStillWait)
{
    std::list<CNetMessage> queue;
    for (uint32_t length : {300u, 2000u, 100u, 100u})
    {
        CNetMessage& message = queue.emplace_back("DATAR");
        std::string payload(length, 'p');
        message.writeBytes(payload.data(), length);
        message.setQueueMarker(0);
    }
    queue.emplace_back("CHATR"); // not handed over yet
    CNetManager::pruneSentMessages(queue, 500);
    ASSERT_EQ(queue.size(), 4u);
    EXPECT_EQ(queue.front().getPayloadLength(), 2000u);
    EXPECT_GT(queue.front().getQueueMarker(), 2000);
    CNetManager::pruneSentMessages(queue, 500);
    EXPECT_EQ(queue.size(), 4u);
    CNetManager::pruneSentMessages(queue, 0);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.front().getCode(), "CHATR");
}

TEST_F(NetManagerTest, KeepAliveOnlyAfterFifteenSecondsOfSilence)
{
    host();
    auto ann = loggedIn("Ann");
    auto countKeepAlives = [&]
    {
        int n = 0;
        for (const std::string& code : ann->codes())
            n += code == "NULLR";
        return n;
    };
    auto settle = [&]
    {
        for (int round = 0; round < 40; ++round)
        {
            CNetManager::update();
            ann->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // Nothing was written to this user yet but the login reply, which is written directly.
    gNow += 20000;
    settle();
    EXPECT_EQ(countKeepAlives(), 0);
    CNetMessage bell("BELLR");
    CNetManager::sendToUser(bell, CNetManager::findConnectedUser("Ann"));
    settle();
    gNow += 14999;
    settle();
    EXPECT_EQ(countKeepAlives(), 0);
    gNow += 1;
    settle();
    EXPECT_EQ(countKeepAlives(), 1);
    gNow += 14999;
    settle();
    EXPECT_EQ(countKeepAlives(), 1);
    gNow += 1;
    settle();
    EXPECT_EQ(countKeepAlives(), 2);
}

TEST_F(NetManagerTest, LossHoldsTheUserAndReconnectionResendsTheQueue)
{
    host();
    auto ann = loggedIn("Ann");
    CNetUser* user = CNetManager::findConnectedUser("Ann");
    ann->connection->close(true);
    ASSERT_TRUE(stepUntil({}, [&] { return user->getConnection() == nullptr; }));
    EXPECT_EQ(m_host.m_chat.back(), "'Ann' connection lost.  Waiting for reconnect");
    // What is sent to a held user waits for its return.
    for (const char* code : {"DATAR", "CHATR"})
    {
        CNetMessage message(code);
        CNetManager::sendToUser(message, user);
    }

    // Another machine (here the IPv6 loopback address) cannot take the seat.
    auto stranger = connect("::1");
    stranger->send(login("RCONQ", "Ann", "pw"));
    ASSERT_TRUE(stepUntil({stranger.get()}, [&] { return !stranger->received.empty(); }));
    stranger->received[0]->readByte();
    stranger->received[0]->readByte();
    EXPECT_EQ(int8_t(stranger->received[0]->readByte()), -1);
    EXPECT_EQ(CNetManager::findConnectedUser("Ann"), user);

    gNow += CNetManager::kReconnectHoldMs - 1;
    auto back = connect();
    back->send(reconnection("Ann", "pw", reconnectKeyOfLoginAnswer(*ann->received[0])));
    ASSERT_TRUE(stepUntil({back.get()}, [&] { return back->received.size() == 3; }));
    EXPECT_EQ(back->codes(), (std::vector<std::string>{"RCONR", "DATAR", "CHATR"}));
    EXPECT_EQ(user->getReconnectDeadline(), 0u);
    EXPECT_EQ(m_host.m_chat.back(), "'Ann' reconnected");
}

TEST_F(NetManagerTest, HeldUserIsDisconnectedOnceItsDeadlinePasses)
{
    host();
    auto ann = loggedIn("Ann");
    ann->connection->close(true);
    CNetUser* user = CNetManager::findConnectedUser("Ann");
    ASSERT_TRUE(stepUntil({}, [&] { return user->getConnection() == nullptr; }));
    gNow += CNetManager::kReconnectHoldMs;
    CNetManager::update();
    CNetManager::update();
    EXPECT_EQ(CNetManager::findConnectedUser("Ann"), nullptr);
    EXPECT_EQ(m_host.m_left, (std::vector<std::string>{"Ann"}));
    EXPECT_EQ(m_host.m_chat.back(), "'Ann' disconnected");
    // The record outlives the disconnection.
    EXPECT_EQ(CNetUser::find("Ann"), user);
}

TEST_F(NetManagerTest, ReconnectionRefusals)
{
    host();
    auto ann = loggedIn("Ann");
    struct SCase
    {
        const char* name;
        const char* password;
        int minor;
        int result;
        bool annStays;
    };
    const SCase cases[] = {
        {"Nobody", "pw", 3, -11, true},
        // A reconnection refused before its password was found right leaves the seat held for its player:
        // another version, also without a password (a machine behind the seat's address ended the seat so).
        {"Ann", "pw", 2, -5, true},
        {"Ann", "", 0, -5, true},
        // A wrong password's answer waits a second, and the seat stays held for its player.
        {"Ann", "bad", 3, -2, true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name + std::string("/") + c.password);
        if (CNetManager::findConnectedUser("Ann") == nullptr)
            ann = loggedIn("Ann");
        CNetUser* user = CNetManager::findConnectedUser("Ann");
        ann->connection->close(true);
        ASSERT_TRUE(stepUntil({}, [&] { return user->getConnection() == nullptr; }));
        auto peer = connect();
        peer->send(login("RCONQ", c.name, c.password, c.minor));
        ASSERT_TRUE(stepUntil({peer.get()},
                              [&]
                              {
                                  if (c.result == -2)
                                      gNow += 10;
                                  return !peer->received.empty() && peer->closed();
                              }));
        CNetMessage& reply = *peer->received[0];
        EXPECT_EQ(reply.getCode(), "RCONR");
        reply.readByte();
        reply.readByte();
        EXPECT_EQ(int(int8_t(reply.readByte())), c.result);
        EXPECT_EQ(CNetManager::findConnectedUser("Ann") != nullptr, c.annStays);
    }
}

TEST_F(NetManagerTest, ListedUsersSurviveTheRegistryBeingCleared)
{
    host();
    auto ann = loggedIn("Ann");
    CNetUser* user = CNetManager::findConnectedUser("Ann");
    CNetUser::findOrCreate("Gone");
    CNetUser::deleteAll();
    EXPECT_EQ(CNetUser::find("Ann"), user);
    EXPECT_EQ(CNetUser::find("Gone"), nullptr);
    EXPECT_EQ(user->getName(), "Ann");
}

TEST_F(NetManagerTest, ConnectedTimeCountsIntervalsOfFiveMinutes)
{
    CNetManager::setHasSession(true);
    CNetManager::resetSessionStatistics();
    struct SCase
    {
        const char* name;
        uint64_t seconds;
        int counted;
    };
    for (const SCase& c : {SCase{"A", 299, 0}, SCase{"B", 300, 300}, SCase{"C", 1000, 1000}})
    {
        CNetManager::beginUserTime(c.name);
        gNow += c.seconds * 1000;
        CNetManager::endUserTime(c.name);
        auto seconds = CNetManager::getConnectedSeconds();
        EXPECT_EQ(seconds.count(c.name) ? seconds[c.name] : 0, c.counted) << c.name;
    }
    // Logging in again ends the open interval first.
    CNetManager::beginUserTime("D");
    gNow += 400000;
    CNetManager::beginUserTime("D");
    EXPECT_EQ(CNetManager::getConnectedSeconds()["D"], 400);
}

TEST_F(NetManagerTest, UsageReportAfterFifteenMinutesGoesOnlyToAConfiguredService)
{
    CLocalHttpService service([](const std::string&) { return CLocalHttpService::okReply(""); });
    gSession.setNetMode(kNetModeHost);
    gSession.setRulesetName("Wayfarer");
    gSession.setCampaign("Iron Road", "Iron Road");
    setConnectedUsers({"Ann Lee", "Bo|b", "Cy"});
    CNetManager::resetSessionStatistics();
    const uint64_t start = gNow;
    m_host.m_reportContent.extensions = {"Maps", "Dice+"};
    m_host.m_reportContent.modules = {"Bestiary"};
    // Only the string options travel; the host gives those in child order.
    m_host.m_reportContent.options = {{"HRCC", "on"}, {"DDCL", "x|y"}};
    // Ann stays the whole session; Bo comes twice for 200 s and Cy for the last 299 s: neither counts.
    CNetManager::beginUserTime("Ann Lee");
    CNetManager::beginUserTime("Bo|b");
    gNow += 200000;
    CNetManager::endUserTime("Bo|b");
    CNetManager::beginUserTime("Bo|b");
    gNow += 200000;
    CNetManager::endUserTime("Bo|b");
    gNow = start + 900000 - 299000;
    CNetManager::beginUserTime("Cy");

    gNow = start + 899999;
    CWebRequest::setServiceAddress(service.getAddress());
    EXPECT_EQ(CNetManager::sendSessionReport(), ESessionReport::TooShort);
    gNow = start + 900000;
    CWebRequest::setServiceAddress("");
    EXPECT_EQ(CNetManager::sendSessionReport(), ESessionReport::NotConfigured);
    CWebRequest::setServiceAddress(service.getAddress());
    EXPECT_EQ(CNetManager::sendSessionReport(), ESessionReport::Sent);
    CWebRequest::setServiceAddress("");
    ASSERT_TRUE(service.waitForRequests(1));
    const std::string expected = "/sessionreport.php?qmversion=3.3.5&ruleset=Wayfarer&campaign=Iron%20Road"
                                 "&duration=900&user1=Ann%20Lee%7c900&extensions=Maps%7cDice%2b"
                                 "&modules=Bestiary&option1=HRCC%7con&option2=DDCL%7cx%7cy";
    EXPECT_EQ(service.getTargets(), std::vector<std::string>{expected});
    gSession.setCampaign("", "");
    gSession.setRulesetName("");
}

TEST(SessionReportTest, EmptyListsAndNoOptions)
{
    SSessionReport report;
    report.ruleset = "R";
    report.elapsedMs = 1500999;
    report.connectedSeconds = {{"b", 300}, {"a", 301}};
    EXPECT_EQ(report.buildPath(), "/sessionreport.php?qmversion=3.3.5&ruleset=R&campaign=&duration=1500"
                                  "&user1=a%7c301&user2=b%7c300&extensions=&modules=");
}

// A client whose name the host refused says why, as the answer tells it; an answer without a reason (from
// an older host) says only that the host refused the name, not that someone has it.
TEST_F(NetManagerTest, ARefusedNameSaysTheReasonTheHostGave)
{
    qmplat::CListener fakeHost(0);
    ASSERT_TRUE(fakeHost.isOpen());
    for (const int reason : {int(ENameRefusal::LooksLike), int(ENameRefusal::Held), -1})
    {
        SCOPED_TRACE(reason);
        CNetManager::startSession(kNetModeClientJoin);
        CNetManager::connectToHost("alias", "127.0.0.1", fakeHost.getPort(), "pw", "Ann");
        SPeer server;
        bool accepted = false;
        ASSERT_TRUE(stepUntil({&server},
                              [&]
                              {
                                  CNetManager::pollConnect();
                                  if (!accepted)
                                      if (auto c = fakeHost.accept())
                                      {
                                          server.connection = std::move(c);
                                          accepted = true;
                                      }
                                  return accepted && !server.received.empty();
                              }));
        CNetMessage reply("CONNR");
        for (int byte : {3, 3, 0xFF})
            reply.writeByte(uint8_t(byte));
        if (reason >= 0)
            reply.writeByte(uint8_t(reason));
        server.send(std::move(reply));
        int result = 0;
        ASSERT_TRUE(stepUntil({&server},
                              [&]
                              {
                                  result = CNetManager::pollConnect();
                                  return result != 0;
                              }));
        EXPECT_EQ(result, int(EConnectResult::NameRefused));
        const std::string text = CNetManager::getConnectErrorText(result);
        EXPECT_EQ(text,
                  CNetManager::getNameRefusalText(reason >= 0 ? ENameRefusal(reason) : ENameRefusal::None));
        EXPECT_EQ(text.find("already in use"), std::string::npos);
        CNetManager::endSession();
    }
}

// The client side: this process joins a host that the test plays with a raw listener.
TEST_F(NetManagerTest, ClientLogsInDownloadsAndReconnectsAfterALoss)
{
    qmplat::CListener fakeHost(0);
    ASSERT_TRUE(fakeHost.isOpen());
    CNetManager::startSession(kNetModeClientJoin);
    CNetManager::connectToHost("alias", "127.0.0.1", fakeHost.getPort(), "pw", "Ann");
    SPeer server;
    auto accept = [&]
    {
        for (int round = 0; round < 2000; ++round)
        {
            CNetManager::update();
            if (auto c = fakeHost.accept())
            {
                server.connection = std::move(c);
                server.received.clear();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    int result = 0;
    bool accepted = false;
    ASSERT_TRUE(stepUntil({&server},
                          [&]
                          {
                              result = CNetManager::pollConnect();
                              if (!accepted)
                              {
                                  if (auto c = fakeHost.accept())
                                  {
                                      server.connection = std::move(c);
                                      accepted = true;
                                  }
                              }
                              return accepted && !server.received.empty();
                          }));
    EXPECT_EQ(server.codes(), (std::vector<std::string>{"CONNQ"}));
    CNetMessage reply("CONNR");
    for (int byte : {3, 3, 0, 5})
        reply.writeByte(uint8_t(byte));
    m_host.writeSessionFacts(reply);
    // The login's file token and reconnection key.
    reply.writeString("token");
    reply.writeString("key of Ann");
    server.send(std::move(reply));
    for (int round = 0; round < 2000 && result == 0; ++round)
    {
        server.pump();
        result = CNetManager::pollConnect();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(result, 1);
    EXPECT_EQ(m_host.m_campaign, "camp");

    // The download ignores what is not campaign data and ends at "CNDER".
    CNetManager::requestCampaignData();
    server.send(CNetMessage("CHATR"));
    server.send(CNetMessage("CNDCR"));
    server.send(CNetMessage("CNDER"));
    ASSERT_TRUE(stepUntil({&server},
                          [&]
                          {
                              CNetManager::pollDownload();
                              return m_host.m_progress.size() >= 2;
                          }));
    EXPECT_EQ(m_host.m_progress[0], "0:2");
    EXPECT_EQ(m_host.m_progress[1], "1:2");
    gSession.setNetMode(kNetModeClient);

    // A loss: attempt 1 at once, with the reconnection as the new connection's first frame.
    server.connection->close(true);
    ASSERT_TRUE(accept());
    CNetMessage change("DATAR");
    CNetManager::sendToHost(change);
    EXPECT_EQ(CNetManager::getReconnectAttempts(), 1);
    ASSERT_TRUE(stepUntil({&server}, [&] { return server.received.size() >= 2; }));
    std::vector<std::string> codes = server.codes();
    EXPECT_EQ(codes[0], "RCONQ");
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "DATAR"), 1);
    // The key comes after the build byte, where an older host stops reading.
    const SLogin reconnection = readLoginFrame(*server.received[0]);
    EXPECT_EQ(reconnection.name, "Ann");
    EXPECT_EQ(reconnection.build, CNetManager::kProtocolBuild);
    EXPECT_EQ(reconnection.key, "key of Ann");
    // A host that has not yet seen the old connection end refuses the seat as still connected and closes
    // the new connection; the client asks again (it used to give up and leave the session).
    {
        CLogCapture log;
        CNetMessage refusal("RCONR");
        for (int byte : {3, 3, 0xFF})
            refusal.writeByte(uint8_t(byte));
        server.send(std::move(refusal));
        ASSERT_TRUE(stepUntil({&server}, [&] { return log.contains("reconnecting again"); }));
        server.connection->close(true);
        ASSERT_TRUE(stepUntil({}, [&] { return m_host.m_chat.back() == "Reconnect attempt 1 failed."; }));
        EXPECT_EQ(m_host.m_returns, 0);
        gNow += CNetManager::kReconnectStepMs;
        ASSERT_TRUE(accept());
        ASSERT_TRUE(stepUntil({&server}, [&] { return !server.received.empty(); }));
        EXPECT_EQ(server.codes()[0], "RCONQ");
        EXPECT_EQ(CNetManager::getReconnectAttempts(), 2);
    }
    CNetMessage welcome("RCONR");
    for (int byte : {3, 3, 0})
        welcome.writeByte(uint8_t(byte));
    server.send(std::move(welcome));
    ASSERT_TRUE(stepUntil({&server}, [&] { return !CNetManager::isReconnecting(); }));
    EXPECT_EQ(m_host.m_chat.back(), "Reconnected to host");
    EXPECT_EQ(m_host.m_returns, 0);
}

TEST_F(NetManagerTest, ClientGivesUpAfterTheFifthFailedAttempt)
{
    int port = 0;
    std::unique_ptr<qmplat::CListener> fakeHost = std::make_unique<qmplat::CListener>(0);
    port = fakeHost->getPort();
    CNetManager::startSession(kNetModeClient);
    CNetManager::connectToHost("", "127.0.0.1", port, "pw", "Ann");
    std::unique_ptr<qmplat::CConnection> server;
    ASSERT_TRUE(stepUntil({}, [&] { return (server = fakeHost->accept()) != nullptr; }));
    fakeHost.reset();
    server.reset();
    for (int attempt = 1; attempt <= 5; ++attempt)
    {
        ASSERT_TRUE(stepUntil({}, [&] { return CNetManager::getReconnectAttempts() == attempt; }));
        ASSERT_TRUE(stepUntil({},
                              [&]
                              {
                                  return std::find(m_host.m_chat.begin(), m_host.m_chat.end(),
                                                   "Reconnect attempt " + std::to_string(attempt) +
                                                       " failed.") != m_host.m_chat.end();
                              }));
        EXPECT_EQ(m_host.m_returns, attempt == 5 ? 1 : 0);
        gNow += uint64_t(attempt) * CNetManager::kReconnectStepMs;
    }
    EXPECT_EQ(m_host.m_chat.front(), "Host connection lost.");
    // The launcher says why the game ended, once.
    EXPECT_EQ(gSession.takeEndedBecause(), "The game ended: the connection to the host was lost.");
    EXPECT_EQ(gSession.takeEndedBecause(), "");
}

// A join to a machine that took the connection and never answered waited for good: no callback, no log
// line. A join whose login gets no answer now gives up after kJoinAnswerMs, as the host gives up a silent
// login, and says the host did not answer; one the machine sends other frames meanwhile as well.
TEST_F(NetManagerTest, AJoinTheHostNeverAnswersGivesUpSayingSo)
{
    for (const bool chatty : {false, true})
    {
        SCOPED_TRACE(chatty ? "frames other than the answer" : "silence");
        qmplat::CListener fakeHost(0);
        ASSERT_TRUE(fakeHost.isOpen());
        CNetManager::startSession(kNetModeClientJoin);
        CNetManager::connectToHost("127.0.0.1", "127.0.0.1", fakeHost.getPort(), "pw", "Ann");
        SPeer server;
        int result = 0;
        bool accepted = false;
        ASSERT_TRUE(stepUntil({&server},
                              [&]
                              {
                                  result = CNetManager::pollConnect();
                                  if (!accepted)
                                      if (auto c = fakeHost.accept())
                                      {
                                          server.connection = std::move(c);
                                          accepted = true;
                                      }
                                  return result != 0 || !server.received.empty();
                              }));
        ASSERT_EQ(result, 0);
        EXPECT_EQ(server.codes(), (std::vector<std::string>{"CONNQ"}));
        gNow += CNetManager::kJoinAnswerMs - 1;
        if (chatty)
            server.send(CNetMessage("CHATR"));
        for (int round = 0; round < 20; ++round)
            ASSERT_EQ(CNetManager::pollConnect(), 0);
        CLogCapture log;
        gNow += 1;
        EXPECT_EQ(CNetManager::pollConnect(), int(EConnectResult::NoAnswer));
        EXPECT_TRUE(
            log.contains("Client unable to connect to host - The host did not answer the login within "
                         "30 seconds"));
        EXPECT_EQ(CNetManager::pollConnect(), int(EConnectResult::ConnectionClosed));
        CNetManager::setHasSession(false);
    }
}

// A refused reconnection says what the host answered: only "in use", the host still counting this
// program's own earlier connection (or a refusal from an older host, which names no reason), is tried
// again; a seat another login took, or one the host keeps for another program, ends the session told so.
TEST_F(NetManagerTest, ARefusedReconnectionIsTriedAgainOnlyForItsOwnEarlierConnection)
{
    struct SCase
    {
        const char* what;
        int reason;
        bool again;
        std::string ended;
    };
    const SCase cases[] = {
        {"in use", int(ENameRefusal::Taken), true, ""},
        {"no reason", -1, true, ""},
        {"another login took the seat", int(ENameRefusal::SeatTaken), false,
         "Another login of your name took your seat in the game."},
        {"held for another program", int(ENameRefusal::Held), false,
         "The host refused to give your seat back: " + CNetManager::getNameRefusalText(ENameRefusal::Held)},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_host.m_returns = 0;
        auto fakeHost = std::make_unique<qmplat::CListener>(0);
        CNetManager::startSession(kNetModeClient);
        CNetManager::connectToHost("", "127.0.0.1", fakeHost->getPort(), "pw", "Ann");
        std::unique_ptr<qmplat::CConnection> first;
        ASSERT_TRUE(stepUntil({}, [&] { return (first = fakeHost->accept()) != nullptr; }));
        first.reset();
        SPeer server;
        ASSERT_TRUE(stepUntil({}, [&] { return (server.connection = fakeHost->accept()) != nullptr; }));
        ASSERT_TRUE(stepUntil({&server}, [&] { return !server.received.empty(); }));
        EXPECT_EQ(server.codes()[0], "RCONQ");
        CLogCapture log;
        CNetMessage refusal("RCONR");
        for (int byte : {3, 3, 0xFF})
            refusal.writeByte(uint8_t(byte));
        if (c.reason >= 0)
            refusal.writeByte(uint8_t(c.reason));
        server.send(std::move(refusal));
        ASSERT_TRUE(stepUntil({&server},
                              [&] { return log.contains("reconnecting again") || m_host.m_returns != 0; }));
        EXPECT_EQ(m_host.m_returns, c.again ? 0 : 1);
        EXPECT_EQ(gSession.takeEndedBecause(), c.ended);
        CNetManager::setHasSession(false);
    }
}

// A hostile machine fills the pending list: it gets its own share only, and a connection whose whole
// login has not arrived five seconds after it opened is closed, however many bytes it sent.
TEST_F(NetManagerTest, PendingConnectionsAreCappedPerAddressAndSlowLoginsClosed)
{
    host();
    std::vector<std::unique_ptr<SPeer>> idle;
    for (size_t i = 0; i < CNetManager::kMaxPendingPerAddress + 3; ++i)
        idle.push_back(from("127.0.0.2"));
    ASSERT_TRUE(stepUntil({},
                          [&]
                          {
                              int closed = 0;
                              for (auto& peer : idle)
                              {
                                  peer->pump();
                                  closed += peer->closed();
                              }
                              return closed == 3;
                          }));
    EXPECT_EQ(CNetManager::getPendingCount(), CNetManager::kMaxPendingPerAddress);
    auto honest = loggedIn("Ann", "127.0.0.1", "127.0.0.3");
    EXPECT_NE(CNetManager::findConnectedUser("Ann"), nullptr);

    // A whole login keeps the connection; a part of one does not.
    auto talker = from("127.0.0.4");
    talker->send(login("CONNQ", "Bob", "wrong"));
    for (int round = 0; round < 50; ++round)
    {
        CNetManager::update();
        talker->pump();
    }
    gNow += CNetManager::kGuessIntervalMs;
    ASSERT_EQ(answer(*talker), -2);
    auto trickle = from("127.0.0.5");
    trickle->sendRaw(std::string(3, '\0'));
    trickle->pump();
    ASSERT_TRUE(stepUntil({}, [&] { return CNetManager::getPendingCount() == idle.size() - 1; }));
    gNow += CNetManager::kLoginFrameMs;
    ASSERT_TRUE(stepUntil({}, [&] { return CNetManager::getPendingCount() == 1; }));
    for (auto& peer : idle)
        EXPECT_TRUE(stepUntil({peer.get()}, [&] { return peer->closed(); }));
    EXPECT_TRUE(stepUntil({trickle.get()}, [&] { return trickle->closed(); }));
    EXPECT_FALSE(talker->closed());
}

// The pending list full of connections from two machines, or from many machines one each: a newcomer takes
// the place of one from the machine holding the most (the silent ones first), a newcomer from that
// machine is refused, and the machine of a held seat always gets in.
TEST_F(NetManagerTest, AFullPendingListMakesRoomForNewcomersAndHeldSeats)
{
    host();
    auto held = loggedIn("Held", "127.0.0.1", "127.0.0.9");
    held->connection->close(true);
    ASSERT_TRUE(
        stepUntil({}, [] { return CNetManager::findConnectedUser("Held")->getConnection() == nullptr; }));
    std::vector<std::unique_ptr<SPeer>> holders;
    for (size_t i = 0; i < CNetManager::kMaxPendingConnections; ++i)
    {
        holders.push_back(from(i % 2 ? "127.0.0.2" : "127.0.0.3"));
        holders.back()->sendRaw(std::string(1, '\0'));
        holders.back()->pump();
    }
    ASSERT_TRUE(
        stepUntil({}, [] { return CNetManager::getPendingCount() == CNetManager::kMaxPendingConnections; }));
    auto ann = loggedIn("Ann", "127.0.0.1", "127.0.0.4");
    EXPECT_NE(CNetManager::findConnectedUser("Ann"), nullptr);
    // Ann's login left a place, which a third machine takes; a newcomer from a machine holding the most
    // is refused.
    holders.push_back(from("127.0.0.6"));
    ASSERT_TRUE(
        stepUntil({}, [] { return CNetManager::getPendingCount() == CNetManager::kMaxPendingConnections; }));
    auto hog = from("127.0.0.2");
    hog->sendRaw(std::string(1, '\0'));
    hog->pump();
    EXPECT_TRUE(stepUntil({hog.get()}, [&] { return hog->closed(); }));

    // Connections from many machines, one each: a silent one gives its place before one that spoke.
    holders.clear();
    ASSERT_TRUE(stepUntil({}, [] { return CNetManager::getPendingCount() == 0; }));
    for (size_t i = 0; i < CNetManager::kMaxPendingConnections; ++i)
    {
        holders.push_back(from("127.0.1." + std::to_string(i + 1)));
        if (i == 0)
        {
            holders.back()->sendRaw(std::string(1, '\0'));
            holders.back()->pump();
            ASSERT_TRUE(stepUntil({}, [] { return CNetManager::getPendingCount() == 1; }));
        }
    }
    ASSERT_TRUE(
        stepUntil({}, [] { return CNetManager::getPendingCount() == CNetManager::kMaxPendingConnections; }));
    auto bob = loggedIn("Bob", "127.0.0.1", "127.0.0.5");
    EXPECT_NE(CNetManager::findConnectedUser("Bob"), nullptr);
    EXPECT_TRUE(stepUntil({holders[1].get()}, [&] { return holders[1]->closed(); }));
    holders[0]->pump();
    EXPECT_FALSE(holders[0]->closed());

    auto seat = from("127.0.0.9");
    seat->send(reconnection("Held", "pw", reconnectKeyOfLoginAnswer(*held->received[0])));
    EXPECT_EQ(answer(*seat), 0);
    EXPECT_NE(CNetManager::findConnectedUser("Held")->getConnection(), nullptr);
}

// Silent connections from many machines, each reopened as soon as the host closes it: every newcomer would
// cost the host a close, and the steps went to them (8 ms a step, the players' lines waiting). The host
// turns connections away only so fast; the other newcomers wait in the listener's queue and get their
// places in later steps.
TEST_F(NetManagerTest, ARotationOfSilentConnectionsIsTurnedAwayOnlySoFast)
{
    host();
    std::vector<std::unique_ptr<SPeer>> holders;
    for (size_t i = 0; i < CNetManager::kMaxPendingConnections; ++i)
        holders.push_back(from("127.0.1." + std::to_string(i + 1)));
    ASSERT_TRUE(
        stepUntil({}, [] { return CNetManager::getPendingCount() == CNetManager::kMaxPendingConnections; }));
    std::vector<std::unique_ptr<SPeer>> newcomers;
    for (int i = 0; i < 40; ++i)
    {
        newcomers.push_back(from("127.0.2." + std::to_string(i + 1)));
        newcomers.back()->pump();
    }
    // The system has taken every newcomer's connection before the host's next step.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto closedHolders = [&]
    {
        return size_t(std::count_if(holders.begin(), holders.end(),
                                    [](const auto& holder)
                                    {
                                        holder->pump();
                                        return holder->closed();
                                    }));
    };
    CNetManager::update();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t afterOneStep = closedHolders();
    EXPECT_GT(afterOneStep, 0u);
    EXPECT_LE(afterOneStep, size_t(CNetManager::kMaxTurnAwaysAtOnce));
    // A step later in the same millisecond gives none; time gives the rest.
    CNetManager::update();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(closedHolders(), afterOneStep);
    EXPECT_TRUE(stepUntil({},
                          [&]
                          {
                              gNow += 1;
                              return closedHolders() == newcomers.size();
                          }));
    EXPECT_EQ(CNetManager::getPendingCount(), CNetManager::kMaxPendingConnections);
}

// Guessing from a few machines: each login is checked as the campaign's budget pays, a machine's one at a
// time; the answer to a wrong password waits a second, a player's few mistakes cost no more, and a
// guessing machine's next login is checked only after a wait that doubles with each wrong password past
// them. A login that waits past kLoginPatienceMs unchecked is refused as too many logins, naming a wait
// after which it is checked.
TEST_F(NetManagerTest, OnlyWrongPasswordsWaitAndAGuessingMachineWaitsLongerAfterEach)
{
    host();
    std::vector<std::unique_ptr<SPeer>> guessers;
    for (int i = 0; i < 2; ++i)
    {
        guessers.push_back(from("127.0.0." + std::to_string(i + 2)));
        for (int guess = 0; guess < 5; ++guess)
            guessers.back()->send(login("CONNQ", "Bob", "guess"));
    }
    auto answers = [&]
    {
        size_t n = 0;
        for (auto& guesser : guessers)
        {
            guesser->pump();
            n += guesser->received.size();
        }
        return n;
    };
    auto idle = [&]
    {
        for (int round = 0; round < 50; ++round)
        {
            CNetManager::update();
            answers();
        }
    };
    idle();
    auto ann = from("127.0.0.8");
    ann->send(login("CONNQ", "Ann", "pw"));
    EXPECT_EQ(answer(*ann), 0);
    EXPECT_EQ(answers(), 0u);
    // Each second a machine has its next answer while its wrong passwords are a player's mistakes; its
    // fourth comes two seconds after its third was checked, its fifth four after its fourth.
    for (size_t second = 1; second <= 3; ++second)
    {
        gNow += CNetManager::kGuessIntervalMs;
        ASSERT_TRUE(stepUntil({}, [&] { return answers() == 2 * second; })) << second;
        idle();
        EXPECT_EQ(answers(), 2 * second);
    }
    gNow += CNetManager::kGuessIntervalMs;
    idle();
    EXPECT_EQ(answers(), 6u);
    gNow += CNetManager::kGuessIntervalMs;
    ASSERT_TRUE(stepUntil({}, [&] { return answers() == 8; }));
    gNow += 3 * CNetManager::kGuessIntervalMs;
    idle();
    EXPECT_EQ(answers(), 8u);
    gNow += CNetManager::kGuessIntervalMs;
    ASSERT_TRUE(stepUntil({}, [&] { return answers() == 10; }));
    for (auto& guesser : guessers)
        for (auto& reply : guesser->received)
        {
            reply->beginRead();
            reply->readByte();
            reply->readByte();
            EXPECT_EQ(int(int8_t(reply->readByte())), -2);
        }

    // The right password from a machine that guessed five times waits eight seconds after the last check
    // for its turn: it is refused unchecked before, with the wait; tried again after it, it gets in.
    auto cy = from("127.0.0.2");
    cy->send(login("CONNQ", "Cy", "pw"));
    // Its login arrives and waits, unanswered, while the clock stands.
    EXPECT_FALSE(stepUntil({cy.get()}, [&] { return !cy->received.empty(); }));
    gNow += CNetManager::kLoginPatienceMs;
    ASSERT_TRUE(stepUntil({cy.get()}, [&] { return !cy->received.empty(); }));
    CNetMessage& reply = *cy->received[0];
    reply.beginRead();
    reply.readByte();
    reply.readByte();
    EXPECT_EQ(int(int8_t(reply.readByte())), int(EConnectResult::TooManyLogins));
    const int32_t seconds = reply.readInt();
    EXPECT_GT(seconds, 0);
    EXPECT_EQ(CNetManager::findConnectedUser("Cy"), nullptr);
    EXPECT_EQ(CNetManager::getConnectErrorText(int(EConnectResult::TooManyLogins), uint32_t(seconds)),
              "Too many logins from your network; try again in " + std::to_string(seconds) + " s.");
    gNow += uint64_t(seconds) * 1000;
    auto cyAgain = from("127.0.0.2");
    cyAgain->send(login("CONNQ", "Cy", "pw"));
    EXPECT_EQ(answer(*cyAgain), 0);
}

// A seat and its characters stay with their player: a reconnection never takes a connected seat (not even
// from the same machine). A neighbour at a dropped player's address took his seat with a login, or a
// reconnection without the key or with a wrong one, and his own keyed reconnection was then refused as "in
// use". While a seat is held, only the reconnection carrying the key its login was given takes it back,
// from whatever address (a program may come back from another); everything else is refused, saying the
// seat is held, with the campaign's password or without one. A seat whose login was given no key (an older
// program) goes back to its own machine's login or reconnection, as before.
TEST_F(NetManagerTest, SeatsStayWithTheirOwnPlayersAndMachines)
{
    struct STry
    {
        const char* what;
        const char* code;
        const char* source;
        // The key a reconnection carries: the seat's, none, or a wrong one.
        enum EKey
        {
            Own,
            None,
            Wrong,
        } key;
        int result;
        ENameRefusal reason;
    };
    const STry keyed[] = {
        {"a reconnection without the key from its address", "RCONQ", "127.0.0.2", STry::None, -1,
         ENameRefusal::Held},
        {"a reconnection with a wrong key from its address", "RCONQ", "127.0.0.2", STry::Wrong, -1,
         ENameRefusal::Held},
        {"a login from its address", "CONNQ", "127.0.0.2", STry::None, -1, ENameRefusal::Held},
        {"a reconnection without the key from elsewhere", "RCONQ", "127.0.0.3", STry::None, -1,
         ENameRefusal::Held},
        {"a reconnection with a wrong key from elsewhere", "RCONQ", "127.0.0.3", STry::Wrong, -1,
         ENameRefusal::Held},
        {"a login from elsewhere", "CONNQ", "127.0.0.3", STry::None, -1, ENameRefusal::Held},
        {"its own program, from another address", "RCONQ", "127.0.0.4", STry::Own, 0, ENameRefusal::None},
    };
    const STry unkeyed[] = {
        {"a login from elsewhere", "CONNQ", "127.0.0.3", STry::None, -1, ENameRefusal::Held},
        {"a reconnection from elsewhere", "RCONQ", "127.0.0.3", STry::None, -1, ENameRefusal::Held},
        {"a login from its address", "CONNQ", "127.0.0.2", STry::None, 0, ENameRefusal::None},
    };
    // The refusal's reason byte; None without one.
    auto reasonOf = [](SPeer& peer)
    {
        CNetMessage reply(*peer.received[0]);
        reply.beginRead();
        for (int i = 0; i < 3; ++i)
            reply.readByte();
        return reply.isAtEnd() ? ENameRefusal::None : ENameRefusal(reply.readByte());
    };
    for (const char* password : {"pw", ""})
        for (const bool givenKey : {true, false})
        {
            SCOPED_TRACE(std::string(givenKey ? "a seat given a key" : "a seat given none") +
                         (*password ? ", a password" : ", no password"));
            m_host.m_password = password;
            host();
            auto ann = loggedIn("Ann", "127.0.0.1", "127.0.0.2");
            CNetUser* user = CNetManager::findConnectedUser("Ann");
            const std::string key = givenKey ? reconnectKeyOfLoginAnswer(*ann->received[0]) : std::string();
            ASSERT_EQ(key.empty(), !givenKey);
            if (!givenKey)
                user->setReconnectKey(std::string());
            qmplat::CConnection* seat = user->getConnection();
            // A connected seat is taken by no reconnection, its own key's included.
            for (const std::string& carried : {std::string(), key})
            {
                auto thief = from("127.0.0.2");
                thief->send(reconnection("Ann", password, carried));
                EXPECT_EQ(answer(*thief), -1);
                EXPECT_EQ(reasonOf(*thief), ENameRefusal::Taken);
            }
            EXPECT_EQ(user->getConnection(), seat);
            EXPECT_FALSE(ann->closed());

            ann->connection->close(true);
            ASSERT_TRUE(stepUntil({}, [&] { return user->getConnection() == nullptr; }));
            for (const STry& t : givenKey ? std::vector<STry>(std::begin(keyed), std::end(keyed))
                                          : std::vector<STry>(std::begin(unkeyed), std::end(unkeyed)))
            {
                SCOPED_TRACE(t.what);
                CLogCapture log;
                auto peer = from(t.source);
                const std::string carried = t.key == STry::Own ? key : t.key == STry::Wrong ? "x" + key : "";
                if (std::string(t.code) == "RCONQ")
                    peer->send(reconnection("Ann", password, carried));
                else
                    peer->send(login("CONNQ", "Ann", password));
                EXPECT_EQ(answer(*peer), t.result);
                if (t.result != 0)
                {
                    EXPECT_EQ(reasonOf(*peer), t.reason);
                    EXPECT_EQ(CNetManager::findConnectedUser("Ann"), user);
                    EXPECT_EQ(user->getConnection(), nullptr);
                    EXPECT_TRUE(m_host.m_left.empty());
                    // The host's log says what was refused, never that the name is in use.
                    EXPECT_FALSE(log.contains("already in use"));
                    if (givenKey && std::string(t.code) == "RCONQ")
                    {
                        EXPECT_TRUE(
                            log.contains(std::string("'Ann' reconnection refused - the seat is held for "
                                                     "the program its login's key went to, and this "
                                                     "reconnection carries ") +
                                         (t.key == STry::None ? "no key" : "another key")));
                    }
                    continue;
                }
                ASSERT_NE(CNetManager::findConnectedUser("Ann"), nullptr);
                EXPECT_NE(CNetManager::findConnectedUser("Ann")->getConnection(), nullptr);
                EXPECT_EQ(CNetManager::findConnectedUser("Ann")->getRemoteAddress(), t.source);
            }
            CNetManager::setHasSession(false);
            CNetUser::deleteAll();
            m_host.m_left.clear();
        }
}

// A client that floods frames: one step handles a bounded share of them, and all of them in order over
// later steps.
TEST_F(NetManagerTest, OneConnectionsFramesPerStepAreBounded)
{
    host();
    CNetManager::setMessageHandler("CHATQ", recordHandled);
    CNetManager::setMessageHandler("CHATR", recordHandled);
    auto ann = loggedIn("Ann");
    const size_t flood = 5 * CNetManager::kMaxFramesPerStep;
    std::string bytes;
    for (size_t i = 0; i < flood; ++i)
    {
        CNetMessage chat("CHATQ");
        const uint8_t* frame = chat.prepareFrame();
        bytes.append(reinterpret_cast<const char*>(frame), chat.getFrameSize());
    }
    ann->sendRaw(bytes);
    size_t most = 0;
    size_t before = 0;
    ASSERT_TRUE(stepUntil({ann.get()},
                          [&]
                          {
                              most = std::max(most, gHandled.size() - before);
                              before = gHandled.size();
                              return gHandled.size() == flood;
                          }));
    EXPECT_LE(most, size_t(CNetManager::kMaxFramesPerStep));
}

// A reader that keeps up is handed in one step as much as the system takes (up to a bound), not one send
// buffer's worth: with one 60 KB frame a step, a player's queue grew under six writers' broadcasts
// although the player read everything, and the budget then dropped that player.
// Regression: every frame was written to the socket in a call of its own, so a step's burst of small
// frames (node changes, a join's campaign) left as a packet each and the bulk paths lost nine tenths of
// their speed. The frames of one step leave together; one made in a step still leaves in that step.
TEST_F(NetManagerTest, FramesOfOneStepLeaveTogetherAndInTheStepTheyWereMade)
{
    host();
    // A plain socket for the player, whose system counts the packets that arrive.
    const int player = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(player, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(m_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(player, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    CNetMessage hello = login("CONNQ", "Ann", "pw");
    const uint8_t* helloFrame = hello.prepareFrame();
    ASSERT_EQ(::send(player, helloFrame, hello.getFrameSize(), MSG_NOSIGNAL), ssize_t(hello.getFrameSize()));
    // Reads what arrives within a while: everything up to `count` bytes, or what came.
    std::string arrived;
    auto readFor = [&](size_t count, int milliseconds)
    {
        char block[65536];
        while (arrived.size() < count)
        {
            pollfd ready{player, POLLIN, 0};
            if (::poll(&ready, 1, milliseconds) <= 0)
                return;
            const ssize_t got = ::recv(player, block, sizeof block, 0);
            if (got <= 0)
                return;
            arrived.append(block, size_t(got));
        }
    };
    CNetUser* user = nullptr;
    for (int round = 0; round < 400 && user == nullptr; ++round)
    {
        CNetManager::update();
        readFor(SIZE_MAX, 2);
        user = CNetManager::findConnectedUser("Ann");
    }
    ASSERT_NE(user, nullptr);
    for (int round = 0; round < 50; ++round)
    {
        CNetManager::update();
        readFor(SIZE_MAX, 2);
    }
    auto dataPackets = [player]()
    {
        tcp_info info{};
        socklen_t length = sizeof info;
        EXPECT_EQ(::getsockopt(player, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
        return info.tcpi_data_segs_in;
    };

    // 500 node changes' worth of small frames made before one step.
    constexpr int kFrames = 500;
    size_t bytes = 0;
    for (int i = 0; i < kFrames; ++i)
    {
        CNetMessage line("CHATR");
        line.writeString("change " + std::to_string(i) + " of a node in the campaign");
        bytes += line.getFrameSize();
        CNetManager::sendToUser(line, user);
    }
    arrived.clear();
    const uint32_t before = dataPackets();
    CNetManager::update();
    readFor(bytes, 10000);
    ASSERT_EQ(arrived.size(), bytes);
    EXPECT_LE(dataPackets() - before, 4u) << "packets for " << kFrames << " frames of one step";
    // In order, whole.
    size_t at = 0;
    for (int i = 0; i < kFrames; ++i)
    {
        CNetMessage line;
        const uint32_t payload = uint32_t(uint8_t(arrived[at])) | uint32_t(uint8_t(arrived[at + 1])) << 8;
        ASSERT_TRUE(line.reserve(payload));
        std::memcpy(line.getBuffer(), arrived.data() + at, payload + CNetMessage::kHeaderSize);
        line.beginRead();
        EXPECT_EQ(line.readString(), "change " + std::to_string(i) + " of a node in the campaign");
        at += payload + CNetMessage::kHeaderSize;
    }

    // A single small frame leaves in the step it was made, with no step after it.
    CNetMessage bell("CHATR");
    bell.writeString("your turn");
    CNetManager::sendToUser(bell, user);
    arrived.clear();
    CNetManager::update();
    readFor(bell.getFrameSize(), 10000);
    EXPECT_EQ(arrived.size(), size_t(bell.getFrameSize()));
    ::close(player);
}

TEST_F(NetManagerTest, AReaderThatKeepsUpIsHandedMoreThanOneBufferAStep)
{
    host();
    auto ann = loggedIn("Ann");
    CNetUser* user = CNetManager::findConnectedUser("Ann");
    const CNetMessage line = longLine();
    constexpr size_t kFrames = 16;
    for (size_t i = 0; i < kFrames; ++i)
        CNetManager::sendToUser(line, user);
    // The next step finds them gone from the queue (the system holds them for the reader).
    CNetManager::update();
    CNetManager::update();
    EXPECT_EQ(CNetManager::getQueuedBytes("Ann"), 0u);
    ann->received.clear();
    ASSERT_TRUE(stepUntil({ann.get()}, [&] { return ann->received.size() == kFrames; }));
    for (const auto& message : ann->received)
        EXPECT_EQ(message->readString(), std::string(60000, 'x'));
}

// A client that never reads while the host sends: past the queue cap it is treated as lost (held for its
// reconnection, its unread queue gone); a held seat that passes the cap again is given up.
TEST_F(NetManagerTest, AUserWhoseQueuePassesTheCapIsTreatedAsLost)
{
    host();
    auto ann = loggedIn("Ann");
    CNetUser* user = CNetManager::findConnectedUser("Ann");
    const CNetMessage line = longLine();
    auto flood = [&]
    {
        while (CNetManager::getQueuedBytes("Ann") <= CNetManager::kMaxQueuedBytes)
            CNetManager::sendToUser(line, user);
    };
    flood();
    CNetManager::update();
    EXPECT_EQ(user->getConnection(), nullptr);
    EXPECT_EQ(CNetManager::findConnectedUser("Ann"), user);
    EXPECT_EQ(CNetManager::getQueuedBytes("Ann"), 0u);
    EXPECT_EQ(m_host.m_chat.back(), "'Ann' connection lost.  Waiting for reconnect");
    EXPECT_TRUE(stepUntil({ann.get()}, [&] { return ann->closed(); }));

    flood();
    CNetManager::update();
    EXPECT_EQ(CNetManager::findConnectedUser("Ann"), nullptr);
    EXPECT_EQ(m_host.m_left, (std::vector<std::string>{"Ann"}));
}

// Twenty clients that never read each stayed under their own cap while the host's queues grew by 400 MB:
// all queues together have a budget, and the slowest reader (the most waiting) goes first.
TEST_F(NetManagerTest, QueuesTogetherPastTheSessionBudgetDropTheSlowestReaderFirst)
{
    host();
    const std::pair<const char*, uint64_t> readers[] = {{"Ann", 40}, {"Bob", 47}, {"Cy", 40}, {"Dee", 33}};
    std::vector<std::unique_ptr<SPeer>> peers;
    for (const auto& [name, megabytes] : readers)
        peers.push_back(loggedIn(name));
    const CNetMessage line = longLine();
    for (const auto& [name, megabytes] : readers)
    {
        CNetUser* user = CNetManager::findConnectedUser(name);
        while (CNetManager::getQueuedBytes(name) < (megabytes << 20))
            CNetManager::sendToUser(line, user);
    }
    CNetManager::update();
    EXPECT_EQ(CNetManager::findConnectedUser("Bob")->getConnection(), nullptr);
    EXPECT_EQ(CNetManager::getQueuedBytes("Bob"), 0u);
    for (const char* name : {"Ann", "Cy", "Dee"})
        EXPECT_NE(CNetManager::findConnectedUser(name)->getConnection(), nullptr) << name;
    EXPECT_EQ(m_host.m_chat.back(), "'Bob' connection lost.  Waiting for reconnect");
}

// Six players that read everything broadcast 60 KB writes: the honest reader, who reads at its own pace,
// held the most waiting and was dropped first; later only the writer with the most was dropped, and the
// others were left to fill the reader's queue again. What the host relays of a client's messages to
// readers that keep reading is on that client's account; a reader that stops reading answers for its own
// queue, even when an honest writer's lines fill it.
TEST_F(NetManagerTest, RelayedFloodsAreChargedToTheirSenderAndAStalledReaderToItself)
{
    CNetManager::setMessageHandler("CHATQ",
                                   [](CNetMessage&, CNetUser&)
                                   {
                                       CNetMessage relay("CHATR");
                                       relay.writeString(std::string(60000, 'x'));
                                       CNetManager::broadcast(relay, nullptr);
                                   });
    struct SCase
    {
        const char* what;
        std::vector<std::string> writers;
        int framesPerStep;
        bool readerReads;
        const char* dropped;
    };
    const SCase cases[] = {
        {"writers flood a reader that keeps reading",
         {"Mal", "Max", "Moe", "Mux", "Myr"},
         64,
         true,
         "writers"},
        {"an honest writer's lines wait for a reader that stopped", {"Bob"}, 8, false, "reader"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case in a session of its own.
        CNetManager::setHasSession(false);
        CNetUser::deleteAll();
        host();
        auto ann = loggedIn("Ann");
        std::vector<std::unique_ptr<SPeer>> writers;
        for (const std::string& name : c.writers)
            writers.push_back(loggedIn(name));
        std::string frames;
        for (int i = 0; i < c.framesPerStep; ++i)
        {
            CNetMessage chat("CHATQ");
            const uint8_t* frame = chat.prepareFrame();
            frames.append(reinterpret_cast<const char*>(frame), chat.getFrameSize());
        }
        auto writerLeft = [&]
        {
            return std::any_of(c.writers.begin(), c.writers.end(),
                               [](const std::string& name)
                               {
                                   CNetUser* user = CNetManager::findConnectedUser(name);
                                   return user == nullptr || user->getConnection() == nullptr;
                               });
        };
        auto annLeft = [] { return CNetManager::findConnectedUser("Ann")->getConnection() == nullptr; };
        for (int step = 0; step < 1000 && !writerLeft() && !annLeft(); ++step)
        {
            for (auto& writer : writers)
            {
                if (writer->connection->getSendBytesInQueue() == 0)
                    writer->sendRaw(frames);
                // The writers read everything as fast as it comes.
                for (int i = 0; i < 32; ++i)
                    writer->pump();
                writer->received.clear();
            }
            // The reader reads, slower than the writers.
            if (c.readerReads && step % 4 == 0)
            {
                ann->pump();
                ann->received.clear();
            }
            gNow += c.readerReads ? 10 : 300;
            CNetManager::update();
        }
        if (std::string(c.dropped) == "writers")
        {
            EXPECT_TRUE(writerLeft());
            EXPECT_FALSE(annLeft());
            // Every writer over its share went in that step, not only the one with the most.
            const size_t left =
                std::count_if(c.writers.begin(), c.writers.end(),
                              [](const std::string& name)
                              { return CNetManager::findConnectedUser(name)->getConnection() == nullptr; });
            EXPECT_EQ(left, c.writers.size());
        }
        else
        {
            EXPECT_TRUE(annLeft());
            EXPECT_FALSE(writerLeft());
        }
    }
}

// A writer floods owned nodes while 32 players' seats are held: everything waiting for a held seat was
// charged to the seat, so the session's budget gave up the 32 seats ("0 MB waiting to be sent on its
// account, the most of all users") and the writer stayed. What waits for a held seat is on its sender's
// account, and a user that answers for next to nothing is never named.
TEST_F(NetManagerTest, WhatWaitsForHeldSeatsIsChargedToTheWriterThatSentIt)
{
    CNetManager::setMessageHandler("CHATQ",
                                   [](CNetMessage&, CNetUser& sender)
                                   {
                                       // The owner's changes go to everyone else.
                                       CNetMessage relay("CHATR");
                                       relay.writeString(std::string(60000, 'x'));
                                       CNetManager::broadcast(relay, &sender);
                                   });
    host();
    constexpr int kHeld = 32;
    std::vector<CNetUser*> held;
    for (int i = 0; i < kHeld; ++i)
    {
        const std::string name = "pu" + std::to_string(i);
        auto player = loggedIn(name, "127.0.0.1", ("127.0.3." + std::to_string(i + 1)).c_str());
        CNetUser* user = CNetManager::findConnectedUser(name);
        ASSERT_NE(user, nullptr);
        player->connection->close(true);
        ASSERT_TRUE(stepUntil({}, [&] { return user->getConnection() == nullptr; }));
        held.push_back(user);
    }
    auto writer = loggedIn("Flood", "127.0.0.1", "127.0.4.1");
    CNetUser* flood = CNetManager::findConnectedUser("Flood");
    CLogCapture log;
    std::string frames;
    for (int i = 0; i < 2; ++i)
    {
        CNetMessage chat("CHATQ");
        const uint8_t* frame = chat.prepareFrame();
        frames.append(reinterpret_cast<const char*>(frame), chat.getFrameSize());
    }
    // Two changes a step, ten steps a second: the seats' queues grow for seconds (well within the time a
    // seat is held).
    for (int step = 0; step < 400 && flood->getConnection() != nullptr && m_host.m_left.empty(); ++step)
    {
        if (writer->connection->getSendBytesInQueue() == 0)
            writer->sendRaw(frames);
        for (int i = 0; i < 32; ++i)
            writer->pump();
        writer->received.clear();
        gNow += 100;
        CNetManager::update();
    }
    EXPECT_EQ(flood->getConnection(), nullptr);
    EXPECT_TRUE(log.contains("Client connection 'Flood' dropped: "));
    EXPECT_EQ(m_host.m_left, std::vector<std::string>());
    for (CNetUser* user : held)
        EXPECT_EQ(CNetManager::findConnectedUser(user->getName()), user) << user->getName();
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find(": 0 MB"), std::string::npos) << line;
}

// A reconnection answer that no reconnection asked for is ignored: it used to end the client's session.
TEST_F(NetManagerTest, AStrayReconnectionAnswerLeavesTheClientInItsSession)
{
    CNetManager::startSession(kNetModeClient);
    CNetMessage stray("RCONR");
    for (int byte : {3, 3, 0xFF})
        stray.writeByte(uint8_t(byte));
    stray.prepareFrame();
    stray.beginRead();
    CNetManager::dispatchMessage(stray, "");
    EXPECT_EQ(m_host.m_returns, 0);
    EXPECT_TRUE(CNetManager::hasSession());
}
