// A real host attacked over loopback by a scripted client that speaks the protocol frame by frame, while
// an honest player keeps chatting. Other loopback source addresses (127.0.0.2 and up) stand for other
// machines. For each attack the honest player's chat line still comes back, the attacker is refused or
// its messages dropped with a log line, and the campaign's db.xml holds nothing the attacker forced in.
#include "chat/ChatMessage.h"
#include "platform/Socket.h"
#include "protocol/NetMessage.h"
#include "support/QuillmoorProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace
{
// Generous: the host shares the machine with the rest of the suite. How fast the host answers under a
// flood is the benchmark's matter (bench_host_flood).
constexpr int kAnswerSeconds = 20;

SProcessSpec host(const CTempDir& home, int port)
{
    installTestContent(home, "ruleset_chat_steps", "rulesets/NetSteps");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    installTestContent(home, "extension_dice_shapes", "extensions/DiceShapes");
    SQuillmoorOptions options;
    options.name = "host";
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=host", "QM_SCENARIO_USER=", "QM_SCENARIO_PASSWORD=pw",
                   "QM_SCENARIO_EXTENSION=DiceShapes"};
    options.outputFile = home.file("output.txt");
    return quillmoorProcess(home, options);
}

CNetMessage loginFrame(const char* code, const std::string& name, const std::string& password)
{
    CNetMessage message(code);
    message.writeString(name);
    message.writeString(password);
    for (int byte : {3, 3, 5})
        message.writeByte(uint8_t(byte));
    return message;
}

CNetMessage chatFrame(const std::string& sender, const std::string& text, const std::string& mode = "chat")
{
    CChatMessage chat;
    chat.sender = sender;
    chat.text = text;
    chat.mode = mode;
    chat.font = "chatfont";
    CNetMessage message("CHATQ");
    chat.writeWire(message);
    return message;
}

// A chat line with a dice box, written field by field: this process registers no die shapes, and a box of
// its own would lose every die it names.
CNetMessage diceFrame(const std::string& sender, const std::string& text, const std::string& dice)
{
    CNetMessage message("CHATQ");
    for (const std::string& field :
         {std::string(), sender, std::string("chatfont"), text, std::string(), std::string("chat")})
        message.writeString(field);
    message.writeInt(0);
    message.writeInt(0);
    message.writeByte(uint8_t(EChatBoxKind::Dice));
    message.writeString(dice);
    return message;
}

// A scripted client: one connection from a chosen source address, the frames it received, and waits
// with a deadline.
struct SRawPeer
{
    std::unique_ptr<qmplat::CConnection> connection = std::make_unique<qmplat::CConnection>();
    std::vector<std::unique_ptr<CNetMessage>> received;

    SRawPeer(const std::string& source, int port)
    {
        connection->setLocalAddress(source);
        connection->connect("127.0.0.1", port);
    }
    void send(CNetMessage message)
    {
        const uint8_t* frame = message.prepareFrame();
        sendBytes(std::string(reinterpret_cast<const char*>(frame), message.getFrameSize()));
    }
    void sendBytes(const std::string& bytes)
    {
        // The connection's buffer takes what fits; the rest goes as it drains.
        size_t sent = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);
        while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline)
        {
            const uint32_t room = connection->getSendBytesAvailable();
            const size_t part = std::min<size_t>(room, bytes.size() - sent);
            if (part > 0 && connection->send(bytes.data() + sent, uint32_t(part)))
                sent += part;
            pump();
            if (closed())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void pump()
    {
        connection->run();
        for (;;)
        {
            uint8_t head[4];
            if (connection->peek(head, 4) < 4)
                return;
            const uint32_t length = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
                                    uint32_t(head[3]) << 24;
            if (connection->getReceiveBytesAvailable() < length + CNetMessage::kHeaderSize)
                return;
            std::string frame(length + CNetMessage::kHeaderSize, '\0');
            connection->receive(frame.data(), uint32_t(frame.size()));
            auto message = std::make_unique<CNetMessage>();
            message->fillFrame(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()));
            received.push_back(std::move(message));
        }
    }
    bool closed() const
    {
        return connection->getState() == qmplat::EConnectionState::Closed ||
               connection->getState() == qmplat::EConnectionState::Error;
    }
    bool waitFor(const std::function<bool()>& condition)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);
        while (std::chrono::steady_clock::now() < deadline)
        {
            pump();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // The result byte of the login's or reconnection's answer; 99 without one.
    int loginAnswer()
    {
        if (!waitFor([&] { return !received.empty(); }))
            return 99;
        CNetMessage reply(*received.front());
        reply.beginRead();
        reply.readByte();
        reply.readByte();
        return int(int8_t(reply.readByte()));
    }
    // The texts of the chat lines received.
    std::vector<std::string> chatTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& message : received)
        {
            if (!message->isCode("CHATR", 5))
                continue;
            CNetMessage copy(*message);
            copy.beginRead();
            CChatMessage chat;
            if (chat.readWire(copy, EChatWireForm::Full))
                texts.push_back(chat.text);
        }
        return texts;
    }
    // The dice text of the chat line with this text that came back; empty without one.
    std::string diceOf(const std::string& text) const
    {
        for (const auto& message : received)
        {
            if (!message->isCode("CHATR", 5))
                continue;
            CNetMessage copy(*message);
            copy.beginRead();
            std::string fields[6];
            for (std::string& field : fields)
                field = copy.readString();
            for (int32_t icons = copy.readInt(); icons > 0 && !copy.isAtEnd(); --icons)
                copy.readString();
            for (int32_t shortcuts = copy.readInt(); shortcuts > 0 && !copy.isAtEnd(); --shortcuts)
            {
                for (int i = 0; i < 3; ++i)
                    copy.readString();
            }
            if (fields[3] == text && copy.readByte() == uint8_t(EChatBoxKind::Dice))
                return copy.readString();
        }
        return std::string();
    }
    size_t count(const char* code) const
    {
        size_t n = 0;
        for (const auto& message : received)
            n += message->getCode() == code;
        return n;
    }
};

std::unique_ptr<SRawPeer> logIn(const std::string& source, int port, const std::string& name)
{
    auto peer = std::make_unique<SRawPeer>(source, port);
    peer->send(loginFrame("CONNQ", name, "pw"));
    EXPECT_EQ(peer->loginAnswer(), 0) << name;
    peer->send(CNetMessage("CNDBQ"));
    EXPECT_TRUE(peer->waitFor([&] { return peer->count("CNDER") == 1; })) << name;
    peer->send(CNetMessage("CON2Q"));
    return peer;
}

// The honest player says a numbered line and waits for the host to send it back.
testing::AssertionResult honestLineComesBack(SRawPeer& honest, const std::string& what)
{
    static int line = 0;
    const std::string text = "honest line " + std::to_string(++line) + " after " + what;
    honest.send(chatFrame("Ann", text));
    if (honest.waitFor(
            [&]
            {
                const std::vector<std::string> texts = honest.chatTexts();
                return std::find(texts.begin(), texts.end(), text) != texts.end();
            }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "'" << text << "' did not come back";
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}
} // namespace

TEST(HostilePeerScenario, AnAttackerNeitherFreezesNorLocksOutNorImpersonates)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(host(hostHome, port)), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    auto ann = logIn("127.0.0.2", port, "Ann");
    auto mallory = logIn("127.0.0.3", port, "Mallory");
    ASSERT_TRUE(honestLineComesBack(*ann, "joining"));

    // A thousand campaign data queries in one write.
    {
        std::string flood;
        CNetMessage query("CNDBQ");
        const uint8_t* frame = query.prepareFrame();
        for (int i = 0; i < 1000; ++i)
            flood.append(reinterpret_cast<const char*>(frame), query.getFrameSize());
        mallory->sendBytes(flood);
        EXPECT_TRUE(honestLineComesBack(*ann, "a query flood"));
        EXPECT_EQ(mallory->count("CNDER"), 1u);
    }

    // Silent connections from one machine take only that machine's share of the waiting logins.
    {
        std::vector<std::unique_ptr<SRawPeer>> idle;
        for (int i = 0; i < 70; ++i)
            idle.push_back(std::make_unique<SRawPeer>("127.0.0.4", port));
        auto bob = logIn("127.0.0.5", port, "Bob");
        EXPECT_TRUE(honestLineComesBack(*ann, "idle connections"));
    }

    // Guessing passwords over many connections locks that machine out, not the others.
    {
        for (int i = 0; i < 5; ++i)
        {
            SRawPeer guesser("127.0.0.6", port);
            guesser.send(loginFrame("CONNQ", "Guesser", "guess" + std::to_string(i)));
            EXPECT_EQ(guesser.loginAnswer(), -2);
        }
        SRawPeer rightPassword("127.0.0.6", port);
        rightPassword.send(loginFrame("CONNQ", "Guesser", "pw"));
        EXPECT_EQ(rightPassword.loginAnswer(), -2);
        auto cy = logIn("127.0.0.7", port, "Cy");
        EXPECT_TRUE(honestLineComesBack(*ann, "password guessing"));
    }

    // Ann's seat is hers: not by reconnection while she is connected, not by a login from elsewhere.
    {
        SRawPeer reconnection("127.0.0.2", port);
        reconnection.send(loginFrame("RCONQ", "Ann", "pw"));
        EXPECT_EQ(reconnection.loginAnswer(), -1);
        SRawPeer login("127.0.0.3", port);
        login.send(loginFrame("CONNQ", "Ann", "pw"));
        EXPECT_EQ(login.loginAnswer(), -1);
        EXPECT_TRUE(honestLineComesBack(*ann, "seat taking"));
    }

    // Chat lines under other names, system lines and narration are dropped.
    {
        mallory->send(chatFrame("Gm", "forged as the game master"));
        mallory->send(chatFrame("Ann", "forged as Ann"));
        mallory->send(chatFrame("", "forged system line", "system"));
        mallory->send(chatFrame("", "forged narration", "story"));
        EXPECT_TRUE(honestLineComesBack(*ann, "chat under other names"));
        for (const std::string& text : ann->chatTexts())
            EXPECT_NE(text.rfind("forged", 0), 0u) << text;
    }

    // Dice results that their dice cannot show are dropped; an honest roll still arrives with its dice.
    {
        for (const char* forged : {"d20=9999,d6=3:0:0", "d20=-5:0:0", "d6=7:0:0", "dstone=9:0:0"})
            mallory->send(diceFrame("Mallory", "forged roll", forged));
        const std::string honestDice = "d20=17,-d6=-3,dstone=6,dsign=1,-dsign=0:2:0";
        ann->send(diceFrame("Ann", "honest roll", honestDice));
        EXPECT_TRUE(ann->waitFor([&] { return !ann->diceOf("honest roll").empty(); }));
        EXPECT_EQ(ann->diceOf("honest roll"), honestDice);
        EXPECT_TRUE(honestLineComesBack(*ann, "forged dice"));
        for (const std::string& text : ann->chatTexts())
            EXPECT_NE(text.rfind("forged", 0), 0u) << text;
    }

    // A flood of nameless identity requests, and one inside another character.
    {
        for (int i = 0; i < 100; ++i)
        {
            CNetMessage request("IDENQ");
            request.writeString("");
            request.writeString("charsheet");
            request.writeString("name");
            request.writeInt(0);
            mallory->send(std::move(request));
        }
        CNetMessage inside("IDENQ");
        inside.writeString("stash");
        inside.writeString("charsheet.id-00001");
        inside.writeString("name");
        inside.writeInt(0);
        mallory->send(std::move(inside));
        EXPECT_TRUE(mallory->waitFor([&] { return mallory->count("IDENR") == 101; }));
        EXPECT_TRUE(honestLineComesBack(*ann, "identity requests"));
    }

    // Asked to end, the host saves and ends though the attacker still floods.
    std::string flood;
    CNetMessage query("CNDBQ");
    const uint8_t* frame = query.prepareFrame();
    for (int i = 0; i < 5000; ++i)
        flood.append(reinterpret_cast<const char*>(frame), query.getFrameSize());
    mallory->sendBytes(flood);
    group.sendSignal(0, SIGTERM);
    SProcessResult result = group.wait(0, 30000);
    const std::string log = readConsoleLog(hostHome);
    EXPECT_EQ(result.status, 0) << log;

    EXPECT_EQ(occurrences(log, "Dropped a repeated campaign data query from 'Mallory'"), 1u) << log;
    EXPECT_NE(log.find("connections from there are waiting for login"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "Logins from 127.0.0.6 refused for 60 seconds"), 1u) << log;
    EXPECT_NE(log.find("Dropped a chat line from 'Mallory': sent as 'Gm'"), std::string::npos) << log;
    EXPECT_NE(log.find("Dropped a chat line from 'Mallory': sent as 'Ann'"), std::string::npos) << log;
    EXPECT_NE(log.find("64 identities are the most one user may hold"), std::string::npos) << log;
    for (const char* forged : {"(d20=9999)", "(d20=-5)", "(d6=7)", "(dstone=9)"})
        EXPECT_EQ(
            occurrences(log, std::string("Dropped a chat message with a die result its die cannot show ") +
                                 forged),
            1u)
            << log;
    EXPECT_EQ(occurrences(log, "got: honest roll"), 1u) << log;
    EXPECT_EQ(log.find("got: forged"), std::string::npos) << log;

    const std::string database = readFileBytes(quillmoorDataDir(hostHome) + "campaigns/NetCampaign/db.xml");
    EXPECT_LE(occurrences(database, "<id-"), 64u) << database.substr(0, 2000);
    EXPECT_EQ(database.find("<stash"), std::string::npos);
}
