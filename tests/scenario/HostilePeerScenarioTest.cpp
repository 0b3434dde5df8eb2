// A real host attacked over loopback by a scripted client that speaks the protocol frame by frame, while
// an honest player keeps chatting. Other loopback source addresses (127.0.0.2 and up) stand for other
// machines. For each attack the honest player's chat line still comes back, the attacker is refused or
// its messages dropped with a log line, and the campaign's db.xml holds nothing the attacker forced in.
#include "base/ShownName.h"
#include "chat/ChatMessage.h"
#include "platform/Socket.h"
#include "protocol/CampaignUsers.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "support/NetTestSupport.h"
#include "support/QuillmoorProcess.h"
#include "support/RenderFixtures.h"
#include "support/ScenarioWait.h"
#include "support/TcpProxy.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace
{
// The host's settings for the scenarios whose ruleset loads, inks and measures maps of 4096 x 4096 pixels in
// its start: on a loaded machine that work passed the script time limit of 10 s, the start was stopped
// before it said "in the session as the host", and the test waited for good. The limit is not what they
// test: it is set where their set-up cannot reach it.
std::string hostWithLargeMapsSettings(const std::string& values = "")
{
    return "<settings><value name=\"ScriptTimeLimit\" type=\"dword\">3600</value>" + values + "</settings>";
}

// Generous: the host shares the machine with the rest of the suite. How fast the host answers under a
// flood is the benchmark's matter (bench_host_flood).
constexpr int kAnswerSeconds = 20;

SProcessSpec host(const CTempDir& home, int port, const std::string& password = "pw",
                  const std::vector<std::string>& env = {})
{
    // A second start in the same home finds the content there.
    constexpr auto kAgain = std::filesystem::copy_options::overwrite_existing;
    installTestContent(home, "ruleset_chat_steps", "rulesets/NetSteps", kAgain);
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase", kAgain);
    installTestContent(home, "extension_dice_shapes", "extensions/DiceShapes", kAgain);
    SQuillmoorOptions options;
    options.name = "host";
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=host",
                   "QM_SCENARIO_USER=",
                   "QM_SCENARIO_PASSWORD=pw",
                   "QM_SCENARIO_EXTENSION=DiceShapes",
                   "QM_SCENARIO_HOST_PASSWORD=" + password};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.outputFile = home.file("output.txt");
    // A host that a regression lets grow fails here instead of taking the machine's memory.
    return memoryCapped(quillmoorProcess(home, options), 8ull << 30);
}

testing::AssertionResult hostStarted(CProcessGroup& group, const CTempDir& home, int port,
                                     const std::string& password = "pw",
                                     const std::vector<std::string>& env = {})
{
    if (group.start(host(home, port, password, env)) != 0)
        return testing::AssertionFailure() << "the host did not start";
    return waitForLogLine(group, 0, home, "in the session as the host", 60) << readConsoleLog(home);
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

// A reconnection, with the key the host gave the seat's login after the build byte (none when empty).
CNetMessage reconnectFrame(const std::string& name, const std::string& password, const std::string& key)
{
    CNetMessage message = loginFrame("RCONQ", name, password);
    if (!key.empty())
        message.writeString(key);
    return message;
}

CNetMessage chatFrame(const std::string& sender, const std::string& text, const std::string& mode = "chat",
                      const std::string& font = "chatfont")
{
    CChatMessage chat;
    chat.sender = sender;
    chat.text = text;
    chat.mode = mode;
    chat.font = font;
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

// The next whole frame the connection received, or null.
std::unique_ptr<CNetMessage> takeFrame(qmplat::CConnection& connection)
{
    std::unique_ptr<CNetMessage> message;
    if (CNetManager::readFrame(connection, message) != CNetManager::EFrameRead::Frame)
        return nullptr;
    return message;
}

// A scripted client: one connection from a chosen source address, the frames it received, and waits
// with a deadline.
struct SRawPeer
{
    std::unique_ptr<qmplat::CConnection> connection = std::make_unique<qmplat::CConnection>();
    std::vector<std::unique_ptr<CNetMessage>> received;

    SRawPeer(const std::string& source, int port, const std::string& destination = "127.0.0.1")
    {
        connection->setLocalAddress(source);
        connection->connect(destination, port);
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
        while (std::unique_ptr<CNetMessage> message = takeFrame(*connection))
            received.push_back(std::move(message));
    }
    bool closed() const
    {
        return connection->getState() == qmplat::EConnectionState::Closed ||
               connection->getState() == qmplat::EConnectionState::Error;
    }
    bool waitFor(const std::function<bool()>& condition, int seconds = kAnswerSeconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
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
    int loginAnswer(int seconds = kAnswerSeconds)
    {
        if (!waitFor([&] { return !received.empty(); }, seconds))
            return 99;
        CNetMessage reply(*received.front());
        reply.beginRead();
        reply.readByte();
        reply.readByte();
        return int(int8_t(reply.readByte()));
    }
    // The file server token of the login's answer; empty without an accepted one.
    std::string fileToken() const
    {
        return received.empty() ? std::string() : fileTokenOfLoginAnswer(*received.front());
    }
    // The key the login's answer gave for its reconnections; empty without an accepted one.
    std::string reconnectKey() const
    {
        return received.empty() ? std::string() : reconnectKeyOfLoginAnswer(*received.front());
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

std::unique_ptr<SRawPeer> logIn(const std::string& source, int port, const std::string& name,
                                const std::string& password = "pw")
{
    auto peer = std::make_unique<SRawPeer>(source, port);
    peer->send(loginFrame("CONNQ", name, password));
    EXPECT_EQ(peer->loginAnswer(), 0) << name;
    peer->send(CNetMessage("CNDBQ"));
    EXPECT_TRUE(peer->waitFor([&] { return peer->count("CNDER") == 1; })) << name;
    peer->send(CNetMessage("CON2Q"));
    return peer;
}

// How a player's launcher joins: it sends its login and waits for the answer; told "too many logins, try
// again in N s", the player presses Join again N seconds later (a new connection). The logged-in peer, or
// null; what it was told on the way.
struct SJoin
{
    std::unique_ptr<SRawPeer> peer;
    int tries = 0;
    std::vector<int32_t> toldSeconds;
};

// The result byte of a login's answer, and the wait a "too many logins" answer names (0 without one).
std::pair<int, int32_t> loginResultOf(const CNetMessage& answer)
{
    CNetMessage reply(answer);
    reply.beginRead();
    reply.readByte();
    reply.readByte();
    const int result = int(int8_t(reply.readByte()));
    return {result, reply.isAtEnd() ? 0 : reply.readInt()};
}

SJoin joinAsTheLauncherDoes(const std::string& source, int port, const std::string& name,
                            const std::string& destination = "127.0.0.1",
                            const std::function<void()>& meanwhile = nullptr, bool mistyped = false)
{
    SJoin join;
    const auto latest = std::chrono::steady_clock::now() + std::chrono::seconds(scaledSeconds(180));
    while (std::chrono::steady_clock::now() < latest && join.tries < 10)
    {
        ++join.tries;
        auto peer = std::make_unique<SRawPeer>(source, port, destination);
        // A mistyped password first, corrected two seconds after the host says it was wrong.
        const bool typo = mistyped && join.tries == 1;
        peer->send(loginFrame("CONNQ", name, typo ? "typo" : "pw"));
        while (peer->received.empty() && !peer->closed() && std::chrono::steady_clock::now() < latest)
        {
            peer->pump();
            if (meanwhile)
                meanwhile();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (peer->received.empty())
            continue;
        auto [result, seconds] = loginResultOf(*peer->received.front());
        if (result == 0)
        {
            peer->send(CNetMessage("CNDBQ"));
            EXPECT_TRUE(peer->waitFor([&] { return peer->count("CNDER") == 1; })) << name;
            peer->send(CNetMessage("CON2Q"));
            join.peer = std::move(peer);
            return join;
        }
        if (typo && result == int(EConnectResult::WrongPassword))
            seconds = 2;
        else
        {
            EXPECT_EQ(result, int(EConnectResult::TooManyLogins)) << name;
            join.toldSeconds.push_back(seconds);
        }
        const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < again)
        {
            if (meanwhile)
                meanwhile();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ADD_FAILURE() << name << " did not get in after " << join.tries << " tries";
    return join;
}

// The attacker takes the character "mask" as its identity, then gives it each label in turn and chats under
// it ("forged under the label ...").
void chatUnderLabels(SRawPeer& mallory, const std::vector<std::string>& labels,
                     const std::string& text = "forged under the label ",
                     const std::string& owner = "Mallory")
{
    const size_t answers = mallory.count("IDENR");
    CNetMessage request("IDENQ");
    request.writeString("mask");
    request.writeString("charsheet");
    request.writeString("name");
    request.writeInt(0);
    mallory.send(std::move(request));
    EXPECT_TRUE(mallory.waitFor([&] { return mallory.count("IDENR") == answers + 1; }));
    for (const std::string& label : labels)
    {
        CNetMessage rename("DATAR");
        rename.writeString("charsheet.mask.name");
        rename.writeByte(2);
        rename.writeString(owner);
        rename.writeInt(0);
        rename.writeString(label);
        mallory.send(std::move(rename));
        mallory.send(chatFrame(label, text + label));
    }
}

// The peer says a numbered line under its own name and waits until the reader has it. The host handles
// one connection's frames in the order they came, so the reader then has whatever those before it made;
// a line from another connection may be handled first.
testing::AssertionResult ownLineReaches(SRawPeer& sender, const std::string& name, SRawPeer& reader,
                                        const std::string& what)
{
    static int line = 0;
    const std::string text = "honest line " + std::to_string(++line) + " of " + name + " after " + what;
    sender.send(chatFrame(name, text));
    if (reader.waitFor(
            [&]
            {
                const std::vector<std::string> texts = reader.chatTexts();
                return std::find(texts.begin(), texts.end(), text) != texts.end();
            }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "'" << text << "' did not come through";
}

// The honest player says a numbered line and waits for the host to send it back.
testing::AssertionResult honestLineComesBack(SRawPeer& honest, const std::string& what)
{
    return ownLineReaches(honest, "Ann", honest, what);
}

// A grey PNG of the size, every pixel 0: a few hundred kilobytes even for a picture of gigabytes.
std::string flatGreyPng(int width, int height)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    auto chunk = [&png](const char* type, const std::string& data)
    {
        std::string body = std::string(type, 4) + data;
        for (uint32_t value : {uint32_t(data.size())})
            for (int shift = 24; shift >= 0; shift -= 8)
                png += char(value >> shift);
        png += body;
        const uint32_t crc =
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
        for (int shift = 24; shift >= 0; shift -= 8)
            png += char(crc >> shift);
    };
    std::string header;
    for (int value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += char(value >> shift);
    header += std::string("\x08\x00\x00\x00\x00", 5);
    chunk("IHDR", header);
    z_stream zs{};
    deflateInit(&zs, Z_BEST_COMPRESSION);
    std::vector<Bytef> row(size_t(width) + 1, 0);
    std::string data;
    std::vector<Bytef> out(1 << 16);
    for (int y = 0; y <= height; ++y)
    {
        zs.next_in = row.data();
        zs.avail_in = y < height ? uInt(row.size()) : 0;
        const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
        do
        {
            zs.next_out = out.data();
            zs.avail_out = uInt(out.size());
            deflate(&zs, flush);
            data.append(reinterpret_cast<const char*>(out.data()), out.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    chunk("IDAT", data);
    chunk("IEND", std::string());
    return png;
}

// The honest player asks for the identity list and waits for the host's answer (the map ruleset has no chat
// window to send a line back).
testing::AssertionResult honestListComesBack(SRawPeer& honest, const std::string& what)
{
    static uint32_t number = 0;
    const size_t before = honest.count("IDLSR");
    CNetMessage request("IDLSQ");
    request.writeDword(++number);
    request.writeString("charsheet");
    request.writeString("name");
    honest.send(std::move(request));
    if (honest.waitFor([&] { return honest.count("IDLSR") > before; }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no identity list after " << what;
}

CNetMessage snapshotRequest(const std::string& image, int layer)
{
    CNetMessage request("IMSSQ");
    request.writeString(image);
    request.writeInt(layer);
    return request;
}

// The snapshot paths of the IMSSR answers a peer received for an image.
std::vector<std::string> snapshotPaths(const SRawPeer& peer, const std::string& image)
{
    std::vector<std::string> paths;
    for (const auto& message : peer.received)
    {
        if (!message->isCode("IMSSR", 5))
            continue;
        CNetMessage copy(*message);
        copy.beginRead();
        const std::string path = copy.readString();
        copy.readInt();
        if (path == image)
            paths.push_back(copy.readString());
    }
    return paths;
}

// The character that Cy brings to the map ruleset's session.
void writeCyrasCharacter(const CTempDir& home)
{
    writeFileMakingFolders(quillmoorDataDir(home) + "characters/ImageSteps.xml",
                           "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                           "<root version=\"3.3\" release=\"1.0\">\n"
                           "\t<character>\n"
                           "\t\t<name type=\"string\">Cyra</name>\n"
                           "\t</character>\n"
                           "</root>\n");
}

} // namespace

TEST(HostilePeerScenario, AnAttackerNeitherFreezesNorLocksOutNorImpersonates)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port));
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

    // Two machines hold every waiting place with connections that sent one byte each, and then
    // connections that never say anything come from 240 machines: a newcomer still gets in, and so does
    // a player whose link dropped, to the seat held for it.
    {
        auto dee = logIn("127.0.0.8", port, "Dee");
        dee->connection->close(true);
        std::vector<std::unique_ptr<SRawPeer>> holders;
        for (const char* source : {"127.0.0.9", "127.0.0.10"})
        {
            for (int i = 0; i < 32; ++i)
            {
                holders.push_back(std::make_unique<SRawPeer>(source, port));
                holders.back()->sendBytes(std::string(1, '\x40'));
            }
        }
        const std::string placesTaken = "places for connections waiting for login are taken";
        auto placesFilled = [&](size_t times)
        {
            return waitForStep(
                "the host holds every waiting place (" + std::to_string(times) + ")",
                [&] { return occurrences(readConsoleLog(hostHome), placesTaken) >= times; }, kAnswerSeconds);
        };
        EXPECT_TRUE(placesFilled(1));
        auto eve = logIn("127.0.0.11", port, "Eve");
        // Eve's whole login took no place of theirs; the silent crowd takes the places of the machines that
        // hold the most (the host takes its connections in the order they came, all of them before Fay's).
        for (int i = 0; i < 240; ++i)
            holders.push_back(std::make_unique<SRawPeer>("127.0.1." + std::to_string(i + 1), port));
        EXPECT_TRUE(waitForStep(
            "the silent crowd takes waiting places",
            [&]
            {
                return readConsoleLog(hostHome).find("its place went to a connection from 127.0.1.") !=
                       std::string::npos;
            },
            kAnswerSeconds));
        auto fay = logIn("127.0.0.12", port, "Fay");
        SRawPeer deeAgain("127.0.0.8", port);
        deeAgain.send(reconnectFrame("Dee", "pw", dee->reconnectKey()));
        EXPECT_EQ(deeAgain.loginAnswer(), 0);
        EXPECT_TRUE(honestLineComesBack(*ann, "held waiting places"));
    }

    // A storm of connections from 250 machines, each closed at once: the host's log sums the repeats up.
    {
        std::vector<std::unique_ptr<SRawPeer>> storm;
        for (int i = 0; i < 5000; ++i)
        {
            storm.push_back(std::make_unique<SRawPeer>("127.0.2." + std::to_string(i % 250 + 1), port));
            if (storm.size() == 200)
                storm.erase(storm.begin(), storm.begin() + 100);
        }
        storm.clear();
        EXPECT_TRUE(honestLineComesBack(*ann, "a connect storm"));
    }

    // Guessing passwords from eight machines at once, four guesses each on one connection: each machine
    // hears an answer within a few seconds (its wrong password, or that it logs in too often), and the
    // right password from a machine that did not guess gets in.
    {
        std::vector<std::unique_ptr<SRawPeer>> guessers;
        for (int i = 0; i < 8; ++i)
        {
            guessers.push_back(std::make_unique<SRawPeer>("127.0.3." + std::to_string(i + 1), port));
            for (int guess = 0; guess < 4; ++guess)
                guessers.back()->send(loginFrame("CONNQ", "Guesser", "guess" + std::to_string(guess)));
        }
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(7))
        {
            for (auto& guesser : guessers)
                guesser->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (auto& guesser : guessers)
        {
            EXPECT_GE(guesser->count("CONNR"), 1u);
            EXPECT_LE(guesser->count("CONNR"), 3u);
        }
        // Cy's login waits its turn like the guessers' (the budget pays for checks, not for answers).
        SJoin cy = joinAsTheLauncherDoes("127.0.3.100", port, "Cy");
        EXPECT_TRUE(cy.peer);
        EXPECT_TRUE(honestLineComesBack(*ann, "password guessing"));
    }

    // Complete logins with wrong passwords from 250 machines, one each, while a newcomer and a player whose
    // link dropped arrive: the seat's reconnection, from a machine that logged in, is checked at once, the
    // newcomer gets in trying again as told, and every guess is answered in its time (as a wrong password
    // while the campaign's budget allows, else refused as too many logins).
    {
        auto gil = logIn("127.0.0.14", port, "Gil");
        gil->connection->close(true);
        ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Client connection 'Gil'", kAnswerSeconds))
            << readConsoleLog(hostHome);
        std::vector<std::unique_ptr<SRawPeer>> guessers;
        for (int i = 0; i < 250; ++i)
        {
            guessers.push_back(std::make_unique<SRawPeer>("127.0.5." + std::to_string(i + 1), port));
            guessers.back()->send(loginFrame("CONNQ", "Guesser", "wrong"));
        }
        SRawPeer gilAgain("127.0.0.14", port);
        gilAgain.send(reconnectFrame("Gil", "pw", gil->reconnectKey()));
        EXPECT_EQ(gilAgain.loginAnswer(), 0);
        SJoin hal = joinAsTheLauncherDoes("127.0.0.15", port, "Hal");
        EXPECT_TRUE(hal.peer);
        for (size_t i : {size_t(0), size_t(125), size_t(249)})
        {
            const int result = guessers[i]->loginAnswer();
            EXPECT_TRUE(result == -2 || result == int(EConnectResult::TooManyLogins)) << i << ": " << result;
        }
        EXPECT_TRUE(honestLineComesBack(*ann, "wrong passwords from many machines"));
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
        mallory->send(chatFrame("", "forged in the system font", "chat", "systemfont"));
        // She has no character yet, so not one without a name either.
        mallory->send(chatFrame("(Unnamed)", "forged as a nameless character"));
        EXPECT_TRUE(ownLineReaches(*mallory, "Mallory", *ann, "chat under other names"));
        for (const std::string& text : ann->chatTexts())
            EXPECT_NE(text.rfind("forged", 0), 0u) << text;
        // Each refused line is said to its sender.
        for (const char* why :
             {"sent as 'Gm'", "sent as 'Ann'", "the host's own form ('system')",
              "the host's own form ('story')", "the host's own form (the system font", "sent as '(Unnamed)'"})
        {
            const std::string notice = std::string("Your chat line was not delivered: ") + why;
            EXPECT_TRUE(mallory->waitFor(
                [&]
                {
                    const std::vector<std::string> texts = mallory->chatTexts();
                    return std::any_of(texts.begin(), texts.end(),
                                       [&](const std::string& text) { return text.rfind(notice, 0) == 0; });
                }))
                << notice;
        }
    }

    // Nobody goes by another's name: not a character labelled like the game master or another player
    // (then used to chat), not a login that differs from one only in case.
    {
        chatUnderLabels(*mallory, {"Gm", "ANN"});
        EXPECT_TRUE(ownLineReaches(*mallory, "Mallory", *ann, "look-alike labels"));
        for (const std::string& text : ann->chatTexts())
            EXPECT_NE(text.rfind("forged", 0), 0u) << text;
    }

    // Her own character that has no name yet speaks as her copy shows it: unnamed, or by its id before
    // its label arrives.
    {
        CNetMessage request("IDENQ");
        request.writeString("nameless");
        request.writeString("charsheet");
        request.writeString("name");
        request.writeInt(0);
        mallory->send(std::move(request));
        EXPECT_TRUE(mallory->waitFor([&] { return mallory->count("IDENR") == 2; }));
        for (const char* sender : {"(Unnamed)", "nameless"})
        {
            const std::string text = std::string("her nameless character speaks as ") + sender;
            mallory->send(chatFrame(sender, text));
            EXPECT_TRUE(ann->waitFor(
                [&]
                {
                    const std::vector<std::string> texts = ann->chatTexts();
                    return std::find(texts.begin(), texts.end(), text) != texts.end();
                }))
                << text;
        }
        for (const char* name : {"GM", "gm", "ANN", "mallory"})
        {
            SRawPeer lookAlike("127.0.0.13", port);
            lookAlike.send(loginFrame("CONNQ", name, "pw"));
            EXPECT_EQ(lookAlike.loginAnswer(), -1) << name;
        }
    }

    // Dice results that their dice cannot show are dropped; an honest roll still arrives with its dice.
    {
        for (const char* forged : {"d20=9999,d6=3:0:0", "d20=-5:0:0", "d6=7:0:0", "dstone=9:0:0"})
            mallory->send(diceFrame("Mallory", "forged roll", forged));
        const std::string honestDice = "d20=17,-d6=-3,dstone=6,dsign=1,-dsign=0:2:0";
        ann->send(diceFrame("Ann", "honest roll", honestDice));
        EXPECT_TRUE(ann->waitFor([&] { return !ann->diceOf("honest roll").empty(); }));
        EXPECT_EQ(ann->diceOf("honest roll"), honestDice);
        EXPECT_TRUE(ownLineReaches(*mallory, "Mallory", *ann, "forged dice"));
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
        EXPECT_TRUE(mallory->waitFor([&] { return mallory->count("IDENR") == 103; }));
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
    // The storm's 5000 connections are summed up, not logged one by one.
    EXPECT_LT(occurrences(log, "127.0.2.") + occurrences(log, "Client connection closed"), 100u) << log;
    EXPECT_NE(log.find("more in the last minute"), std::string::npos) << log;
    EXPECT_NE(log.find("Dropped a chat line from 'Mallory': the host's own form (the system font"),
              std::string::npos)
        << log;
    for (const char* label : {"'Gm'", "'ANN'"})
        EXPECT_NE(log.find(std::string("Label ") + label + " of a character of 'Mallory' refused"),
                  std::string::npos)
            << log;
    EXPECT_NE(log.find("Dropped a chat line from 'Mallory': sent as 'Gm'"), std::string::npos) << log;
    EXPECT_NE(log.find("Dropped a chat line from 'Mallory': sent as 'Ann'"), std::string::npos) << log;
    EXPECT_NE(log.find("Dropped a chat line from 'Mallory': sent as '(Unnamed)'"), std::string::npos) << log;
    EXPECT_EQ(log.find("Dropped a chat line from 'Mallory': sent as 'nameless'"), std::string::npos) << log;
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

namespace
{
// A fake host speaking the join frame by frame: it logs the client in, announces four ruleset files of
// two gigabytes each and streams zeros to every file request, as fast as the client takes them.
struct SHostileHost
{
    static constexpr int32_t kAnnouncedSize = INT32_MAX;

    qmplat::CListener listener{0};
    std::unique_ptr<qmplat::CConnection> game;
    std::vector<std::unique_ptr<qmplat::CConnection>> waiting;
    std::vector<std::unique_ptr<qmplat::CConnection>> files;
    bool loggedIn = false;

    void send(qmplat::CConnection& connection, CNetMessage message)
    {
        const uint8_t* frame = message.prepareFrame();
        connection.send(frame, message.getFrameSize());
    }
    void answer(CNetMessage& message)
    {
        if (message.isCode("CONNQ", 5))
        {
            CNetMessage reply("CONNR");
            for (int byte :
                 {CNetManager::kProtocolMajor, CNetManager::kProtocolMinor, 0, CNetManager::kProtocolBuild})
                reply.writeByte(uint8_t(byte));
            reply.writeString("Flood");
            reply.writeString("Flood");
            reply.writeInt(0);
            send(*game, std::move(reply));
            loggedIn = true;
        }
        else if (message.isCode("CNDBQ", 5))
        {
            for (int i = 1; i <= 4; ++i)
            {
                CNetMessage file("CNDBR");
                file.writeString("Flood");
                file.writeString("huge" + std::to_string(i) + ".xml");
                const uint8_t digest[20] = {uint8_t(i)};
                file.writeDigest(digest);
                file.writeInt(kAnnouncedSize);
                send(*game, std::move(file));
            }
            send(*game, CNetMessage("CNDER"));
        }
    }
    void step()
    {
        while (auto connection = listener.accept())
            waiting.push_back(std::move(connection));
        // A connection is the game's or a file request's by its first bytes.
        for (auto it = waiting.begin(); it != waiting.end();)
        {
            (*it)->run();
            uint8_t head[4];
            if ((*it)->peek(head, 4) < 4)
            {
                ++it;
                continue;
            }
            if (std::all_of(head, head + 4, [](uint8_t byte) { return byte == 0xFF; }))
            {
                (*it)->setSendBufferSize(1u << 20);
                const std::string reply =
                    "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kAnnouncedSize) + "\r\n\r\n";
                (*it)->send(reply.data(), uint32_t(reply.size()));
                files.push_back(std::move(*it));
            }
            else if (!game)
                game = std::move(*it);
            it = waiting.erase(it);
        }
        if (game)
        {
            game->run();
            while (std::unique_ptr<CNetMessage> message = takeFrame(*game))
            {
                message->beginRead();
                answer(*message);
            }
        }
        for (auto& file : files)
        {
            uint32_t room = 0;
            if (uint8_t* space = file->getSendSpace(room); space && room > 0)
            {
                std::memset(space, 0, room);
                file->commitSend(room);
            }
            file->receive(nullptr, file->getReceiveBytesAvailable());
            file->run();
        }
    }
};

// Resident memory of a process in kilobytes ("VmRSS" or the peak "VmHWM"); 0 when it cannot be read.
long memoryOf(pid_t pid, const std::string& field)
{
    const std::string status = readFileBytes("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find(field + ":");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + field.size() + 1);
}
} // namespace

// A hostile host announced four files of 2 GB and streamed them: the joining client held every download
// whole in memory and grew past 2.7 GB. Downloads now go to the disk as they arrive, and a session's
// downloads stop at the "JoinDownloadLimit" setting with the client back in the launcher.
TEST(HostilePeerScenario, AHostileHostCannotExhaustAJoiningClient)
{
    SHostileHost hostile;
    ASSERT_TRUE(hostile.listener.isOpen());
    CTempDir home;
    home.write("config/quillmoor/settings.xml",
               "<settings><value name=\"JoinDownloadLimit\" type=\"dword\">256</value></settings>");
    SQuillmoorOptions options;
    options.name = "client";
    options.args = {"-p" + std::to_string(hostile.listener.getPort())};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=client", "QM_SCENARIO_USER=Ann", "QM_SCENARIO_PASSWORD=pw",
                   "QM_DIALOG_ANSWERS=ok"};
    options.outputFile = home.file("output.txt");
    // A regression fails the test instead of the machine.
    const SProcessSpec spec = memoryCapped(quillmoorProcess(home, options), 4ull << 30);
    CProcessGroup group;
    ASSERT_EQ(group.start(spec), 0);

    const std::string limitLine = "The host's files passed the download limit of 256 MB for a session";
    long joinedKB = 0;
    long peakKB = 0;
    bool limitReached = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(scaledSeconds(120));
    while (std::chrono::steady_clock::now() < deadline && !limitReached)
    {
        hostile.step();
        if (hostile.loggedIn && joinedKB == 0)
            joinedKB = memoryOf(group.pid(0), "VmRSS");
        peakKB = std::max(peakKB, memoryOf(group.pid(0), "VmHWM"));
        limitReached = readConsoleLog(home).find(limitLine) != std::string::npos;
        if (!limitReached)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string log = readConsoleLog(home);
    EXPECT_TRUE(limitReached) << log;
    ASSERT_GT(joinedKB, 0);
    // Past 256 MB the client stopped; what it held meanwhile grew by far less than what arrived.
    EXPECT_LT(peakKB - joinedKB, 96 * 1024) << "joined at " << joinedKB << " KB, peak " << peakKB << " KB";
    std::printf("hostile host: client at %ld KB when it joined, peak %ld KB after 256 MB of downloads\n",
                joinedKB, peakKB);
    // Back in the launcher, the client ends; nothing of the downloads is left beside the cache.
    EXPECT_TRUE(waitForLogLine(group, 0, home, "back in the launcher", 60)) << readConsoleLog(home);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    std::error_code error;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(quillmoorDataDir(home) + "cache", error))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// A join to a machine that took the connection and never answered waited for good: no callback and no log
// line after "attempting connection" 75 s later. The join now gives up when the login has had no answer
// within the bound a host puts on a silent login, and the launcher's callback says the host did not answer.
TEST(HostilePeerScenario, AJoinToAHostThatNeverAnswersGivesUpSayingSo)
{
    qmplat::CListener silent(0);
    ASSERT_TRUE(silent.isOpen());
    CTempDir home;
    SQuillmoorOptions options;
    options.name = "client";
    options.args = {"-p" + std::to_string(silent.getPort())};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=client", "QM_SCENARIO_USER=Ann", "QM_SCENARIO_PASSWORD=pw"};
    options.outputFile = home.file("output.txt");
    CProcessGroup group;
    ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
    // The machine takes the connection and reads the login, and says nothing.
    std::unique_ptr<qmplat::CConnection> taken;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(scaledSeconds(60));
    while (!taken && std::chrono::steady_clock::now() < deadline)
    {
        taken = silent.accept();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(taken) << readConsoleLog(home);
    const std::string text = CNetManager::getConnectErrorText(int(EConnectResult::NoAnswer));
    EXPECT_TRUE(waitForLogLine(
        group, 0, home, "join refused (" + std::to_string(int(EConnectResult::NoAnswer)) + "): " + text,
        int(CNetManager::kJoinAnswerMs / 1000) + 60))
        << readConsoleLog(home);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    EXPECT_NE(readConsoleLog(home).find("Client unable to connect to host - " + text), std::string::npos);
    taken->run();
    uint8_t head[4];
    EXPECT_EQ(taken->peek(head, 4), 4u);
}

TEST(HostilePeerScenario, MapsAndPictureFoldersGoOnlyToThoseEntitled)
{
    CTempDir hostHome, cyHome, files;
    const std::string picture = files.file("map.png");
    writeFileMakingFolders(picture, makePng(64, 64, testPattern));
    writeFileMakingFolders(files.file("hidden.png"), makePng(64, 64, testPattern));
    writeFileMakingFolders(files.file("large.png"), flatGreyPng(4096, 4096));
    writeFileMakingFolders(files.file("huge.png"), flatGreyPng(16384, 16384));
    // Beside the data folder, and links to it from the folders the file server reads.
    writeFileMakingFolders(files.file("outside.png"), makePng(8, 8, testPattern));
    const std::string data = quillmoorDataDir(hostHome);
    writeFileMakingFolders(data + "tokens/orc.png", makePng(8, 8, testPattern));
    writeFileMakingFolders(data + "tokens/notes.png", "not a picture");
    writeFileMakingFolders(data + "portraits/ann.png", makePng(8, 8, testPattern));
    writeFileMakingFolders(data + "portraits/notes.txt", "the game master's notes");
    writeFileMakingFolders(data + "campaigns/NetCampaign/images/.keep", "");
    for (const char* link :
         {"tokens/link.png", "portraits/link.png", "campaigns/NetCampaign/images/link.png"})
        std::filesystem::create_symlink(files.file("outside.png"), data + link);
    writeCyrasCharacter(cyHome);
    hostHome.write("config/quillmoor/settings.xml", hostWithLargeMapsSettings());
    const int port = freeLoopbackPort();
    // The 16384 x 16384 map alone would take 1 GB as 32-bit pixels, its layers as much again each.
    constexpr uint64_t kAddressSpace = 3ull << 30;
    CProcessGroup group;
    ASSERT_EQ(group.start(memoryCapped(
                  hostsAndJoinsPeer(hostHome, port, "ruleset_image_steps", "ImageSteps", "host", "",
                                    {"QM_SCENARIO_PICTURE=" + picture,
                                     "QM_SCENARIO_HIDDEN_PICTURE=" + files.file("hidden.png"),
                                     "QM_SCENARIO_LARGE_PICTURE=" + files.file("large.png"),
                                     "QM_SCENARIO_HUGE_PICTURE=" + files.file("huge.png")}),
                  kAddressSpace)),
              0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 90))
        << readConsoleLog(hostHome);
    auto ann = logIn("127.0.0.2", port, "Ann");
    auto mallory = logIn("127.0.0.3", port, "Mallory");
    ASSERT_TRUE(honestListComesBack(*ann, "joining"));

    // A map shared with no one: no snapshot of its layers, not its picture; the shared map's snapshot
    // goes to the one who asked for it, and to no one else.
    for (int i = 0; i < 3; ++i)
        mallory->send(snapshotRequest("hidden", 1));
    mallory->send(snapshotRequest("map", 1));
    ASSERT_TRUE(mallory->waitFor([&] { return !snapshotPaths(*mallory, "map").empty(); }));
    EXPECT_TRUE(snapshotPaths(*mallory, "hidden").empty());
    const std::string snapshot = "/" + snapshotPaths(*mallory, "map").front();
    const std::string malloryToken = mallory->fileToken();
    const std::string annToken = ann->fileToken();
    ASSERT_EQ(malloryToken.size(), 32u);
    EXPECT_NE(malloryToken, annToken);
    EXPECT_EQ(fileServerStatus(port, snapshot, "127.0.0.3", malloryToken), "200");
    EXPECT_EQ(fileServerStatus(port, snapshot, "127.0.0.2", annToken), "404");
    EXPECT_EQ(fileServerStatus(port, "/campaign/images/map.png", "127.0.0.3", malloryToken), "200");
    EXPECT_EQ(fileServerStatus(port, "/campaign/images/hidden.png", "127.0.0.3", malloryToken), "404");
    EXPECT_EQ(fileServerStatus(port, "/campaign/IMAGES/Hidden.PNG", "127.0.0.3", malloryToken), "404");
    // A snapshot's name cannot be guessed from another's: it ends in 128 random bits.
    EXPECT_TRUE(std::regex_search(snapshot, std::regex("_[0-9a-f]{32}$"))) << snapshot;

    // A second user at Mallory's address, and a connection there that never logged in (or one with a
    // made-up token): nothing of Mallory's, and nothing at all without a user's token.
    auto bob = logIn("127.0.0.3", port, "Bob");
    EXPECT_EQ(fileServerStatus(port, snapshot, "127.0.0.3", bob->fileToken()), "404");
    EXPECT_EQ(fileServerStatus(port, "/campaign/images/map.png", "127.0.0.3", bob->fileToken()), "200");
    for (const std::string& token : {std::string(), std::string(32, '0'), malloryToken.substr(0, 31)})
        for (const char* path : {snapshot.c_str(), "/campaign/images/map.png", "/tokens/orc.png"})
            EXPECT_EQ(fileServerStatus(port, path, "127.0.0.3", token), "404") << path << " " << token;

    // Links out of the picture folders, and files there that are no pictures.
    for (const char* path : {"/tokens/link.png", "/portraits/link.png", "/campaign/images/link.png",
                             "/tokens/notes.png", "/portraits/notes.txt"})
        EXPECT_EQ(fileServerStatus(port, path, "127.0.0.3", malloryToken), "404") << path;
    for (const char* path : {"/tokens/orc.png", "/portraits/ann.png"})
        EXPECT_EQ(fileServerStatus(port, path, "127.0.0.3", malloryToken), "200") << path;

    // Snapshots of a 4096 x 4096 mask asked for over and over: the host keeps answering the others, and the
    // requests that come while one is under way are answered by that one.
    {
        std::string flood;
        const std::string frame = []
        {
            CNetMessage request = snapshotRequest("large", 1);
            const uint8_t* bytes = request.prepareFrame();
            return std::string(reinterpret_cast<const char*>(bytes), request.getFrameSize());
        }();
        for (int i = 0; i < 40; ++i)
            flood += frame;
        mallory->sendBytes(flood);
        EXPECT_TRUE(honestListComesBack(*ann, "a snapshot flood"));
        EXPECT_TRUE(honestListComesBack(*mallory, "its own snapshot flood"));
        EXPECT_TRUE(mallory->waitFor([&] { return !snapshotPaths(*mallory, "large").empty(); }));
        EXPECT_LT(snapshotPaths(*mallory, "large").size(), 40u);
    }

    // A map too large for the picture budget: refused with a line naming the setting, on the host and on a
    // client that joins, and neither swells.
    ASSERT_EQ(group.start(memoryCapped(hostsAndJoinsPeer(cyHome, port, "ruleset_image_steps", "ImageSteps",
                                                         "client", "Cy", {"QM_SCENARIO_PICTURE=" + picture}),
                                       kAddressSpace)),
              1);
    const std::string tooLarge =
        "Image too large (16384 x 16384; the PictureMaxMegapixels setting allows 128 megapixels)";
    EXPECT_TRUE(waitForLogLine(group, 1, cyHome, tooLarge, 90)) << readConsoleLog(cyHome);
    EXPECT_TRUE(honestListComesBack(*ann, "a client joining"));

    group.sendSignal(1, SIGTERM);
    EXPECT_EQ(group.wait(1, 60000).status, 0) << readConsoleLog(cyHome);

    // Mallory's link drops: while her seat is only held, her token fetches nothing.
    mallory->connection->close(true);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Client connection 'Mallory'", 60))
        << readConsoleLog(hostHome);
    EXPECT_EQ(fileServerStatus(port, "/campaign/images/map.png", "127.0.0.3", malloryToken), "404");

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 60000).status, 0) << readConsoleLog(hostHome);
    const std::string log = readConsoleLog(hostHome);
    EXPECT_NE(log.find(tooLarge), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "image: Refused a layer snapshot of 'hidden' to 'Mallory'"), 1u) << log;
    EXPECT_EQ(occurrences(log, "image: Refused 'campaign/images/hidden.png' to 'Mallory'"), 1u) << log;
    EXPECT_NE(log.find("File server: Refused 'tokens/link.png': it leads outside its folder"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("File server: Refused 'portraits/notes.txt': not a picture"), std::string::npos)
        << log;
}

namespace
{
// The /64 that the test namespace routes to the loopback (scripts/test): many IPv6 machines of one network.
const std::string kNetwork64 = "fd51:7100::";

bool canLeaveFrom(const std::string& source, int port)
{
    SRawPeer probe(source, port, "::1");
    probe.waitFor([&] { return probe.connection->getState() != qmplat::EConnectionState::Connecting; });
    return probe.connection->getState() == qmplat::EConnectionState::Connected;
}
} // namespace

// Wrong passwords from many addresses of one IPv6 /64: the network counts as one machine for the waiting
// places and the slowed answers, so a newcomer from elsewhere gets in, and so does the player of a seat held
// for an address of that same network.
TEST(HostilePeerScenario, ManyAddressesOfOneIpv6NetworkCountAsOneMachine)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port));
    if (!canLeaveFrom(kNetwork64 + "1", port))
        GTEST_SKIP()
            << "no IPv6 /64 is routed to the loopback here (scripts/test makes one in its namespace)";
    auto ann = logIn("127.0.0.2", port, "Ann");
    auto ivy = std::make_unique<SRawPeer>(kNetwork64 + "1", port, "::1");
    ivy->send(loginFrame("CONNQ", "Ivy", "pw"));
    ASSERT_EQ(ivy->loginAnswer(), 0);
    ivy->connection->close(true);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Client connection 'Ivy'", kAnswerSeconds))
        << readConsoleLog(hostHome);

    std::vector<std::unique_ptr<SRawPeer>> guessers;
    for (int i = 0; i < 60; ++i)
    {
        guessers.push_back(
            std::make_unique<SRawPeer>(kNetwork64 + "1:" + std::to_string(i + 1), port, "::1"));
        guessers.back()->send(loginFrame("CONNQ", "Guesser", "wrong"));
    }
    auto jo = logIn("127.0.0.3", port, "Jo");
    SRawPeer ivyAgain(kNetwork64 + "1", port, "::1");
    ivyAgain.send(reconnectFrame("Ivy", "pw", ivy->reconnectKey()));
    EXPECT_EQ(ivyAgain.loginAnswer(), 0);
    EXPECT_TRUE(guessers.front()->loginAnswer() == -2);
    EXPECT_TRUE(honestLineComesBack(*ann, "wrong passwords from one IPv6 network"));

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    const std::string log = readConsoleLog(hostHome);
    // Past 40 waiting connections of the network, the rest were refused, whatever their own address.
    EXPECT_TRUE(log.find("connections from there are waiting for login") != std::string::npos ||
                log.find("login failed - Too many logins from your network") != std::string::npos)
        << log;
    EXPECT_NE(log.find("'Ivy' reconnected"), std::string::npos) << log;
}

// 53,004 connections from new addresses of one IPv6 /64 had the log write a line for each address, since
// the log's share of lines per peer counted each address as a peer of its own. The log now counts a /64 as
// one peer, as the login limits do: of many connections from one network, each opened and dropped (a line
// "Client connection closed" each), only the shape's first few lines are written and the rest summed up.
TEST(HostilePeerScenario, ManyAddressesOfOneIpv6NetworkAreOnePeerForTheLog)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port));
    if (!canLeaveFrom(kNetwork64 + "7:1", port))
        GTEST_SKIP()
            << "no IPv6 /64 is routed to the loopback here (scripts/test makes one in its namespace)";
    constexpr int kConnections = 80;
    for (int i = 0; i < kConnections; ++i)
    {
        SRawPeer peer(kNetwork64 + "7:" + std::to_string(i + 2), port, "::1");
        peer.waitFor([&] { return peer.connection->getState() != qmplat::EConnectionState::Connecting; });
        ASSERT_EQ(peer.connection->getState(), qmplat::EConnectionState::Connected);
        peer.connection->close(true);
    }
    // The host took note of every one of them (the sum counts what was not written).
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Client connection closed", kAnswerSeconds));
    auto ann = logIn("127.0.0.2", port, "Ann");
    EXPECT_TRUE(honestLineComesBack(*ann, "connections from one IPv6 network"));

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    const std::string log = readConsoleLog(hostHome);
    size_t written = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        written += line.find("Client connection closed") != std::string::npos &&
                   line.find("more in the last minute") == std::string::npos;
    // Ten of a shape a minute, and the network's own first one; the probe's and the test's connections
    // are of that network too.
    EXPECT_LE(written, 12u) << log;
    EXPECT_NE(log.find("Client connection closed - by the other end ... and "), std::string::npos) << log;
}

namespace
{
// Guessers that each keep one login waiting on a connection of their own and send the next guess as soon as
// the answer comes (a new connection when the host closed theirs), or, rotating, `pause` after the answer
// from a new address (`rotate` gives the address of each guess). Every `plantEvery`-th guess is the right
// password, so that a check of it shows. With `reconnectAs` each guess is a reconnection for that seat.
// Counts the answers, and the connections that closed unanswered.
struct SGuessers
{
    std::vector<std::string> sources;
    std::string destination;
    int port = 0;
    std::string reconnectAs;
    std::function<std::string(int guess)> rotate;
    std::chrono::milliseconds pause{0};
    int plantEvery = 0;
    std::vector<std::unique_ptr<SRawPeer>> peers;
    std::vector<size_t> seen;
    std::vector<std::chrono::steady_clock::time_point> nextAt;
    size_t wrongAnswers = 0;
    size_t accepted = 0;
    size_t refusals = 0;
    size_t silentCloses = 0;
    int guesses = 0;

    SGuessers(std::vector<std::string> from, int hostPort, std::string to = "127.0.0.1")
        : sources(std::move(from)), destination(std::move(to)), port(hostPort)
    {
        peers.resize(sources.size());
        seen.resize(sources.size());
        nextAt.resize(sources.size());
    }
    void guess(size_t i)
    {
        ++guesses;
        const bool right = plantEvery > 0 && guesses % plantEvery == 0;
        const std::string password = right ? "pw" : "guess" + std::to_string(guesses);
        peers[i]->send(reconnectAs.empty()
                           ? loginFrame("CONNQ", "Guesser" + std::to_string(guesses), password)
                           : loginFrame("RCONQ", reconnectAs, password));
    }
    void open(size_t i)
    {
        peers[i] = std::make_unique<SRawPeer>(rotate ? rotate(guesses + 1) : sources[i], port, destination);
        seen[i] = 0;
        guess(i);
    }
    void pump()
    {
        const auto now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < peers.size(); ++i)
        {
            if (!peers[i])
            {
                if (now >= nextAt[i])
                    open(i);
                continue;
            }
            peers[i]->pump();
            if (peers[i]->received.size() == seen[i])
            {
                if (!peers[i]->closed())
                    continue;
                silentCloses += seen[i] == 0;
                open(i);
                continue;
            }
            for (; seen[i] < peers[i]->received.size(); ++seen[i])
            {
                const int result = loginResultOf(*peers[i]->received[seen[i]]).first;
                wrongAnswers += result == int(EConnectResult::WrongPassword);
                accepted += result == 0;
                refusals += result == int(EConnectResult::TooManyLogins);
            }
            if (rotate || peers[i]->closed() || loginResultOf(*peers[i]->received.back()).first == 0)
            {
                // Next guess from elsewhere (or again) after the pause.
                peers[i].reset();
                nextAt[i] = now + pause;
                continue;
            }
            guess(i);
        }
    }
    // Passwords the host looked at.
    size_t checked() const { return wrongAnswers + accepted; }
};
} // namespace

namespace
{
struct SGuessCase
{
    const char* what;
    bool ipv6;
    std::function<void(SGuessers& ipv4, SGuessers& ipv6, int port)> make;
    // Past kMaxWaitingLogins waiting, a crowd's newcomers are turned away before their login is read.
    bool turnedAway = false;
};
const SGuessCase kGuessCases[] = {
    {"150 IPv4 addresses and 30 addresses of a /64, again as soon as answered", true,
     [](SGuessers& ipv4, SGuessers& ipv6, int port)
     {
         for (int i = 1; i <= 150; ++i)
             ipv4.sources.push_back("127.0.4." + std::to_string(i));
         for (int i = 1; i <= 30; ++i)
             ipv6.sources.push_back(kNetwork64 + "5:" + std::to_string(i));
         ipv4 = SGuessers(ipv4.sources, port);
         ipv6 = SGuessers(ipv6.sources, port, "::1");
     }},
    {"32 connections, each guess from an IPv4 address never used before, 0.6 s after each answer", false,
     [](SGuessers& ipv4, SGuessers&, int port)
     {
         ipv4 = SGuessers(std::vector<std::string>(32), port);
         ipv4.rotate = [](int guess)
         { return "127.1." + std::to_string(guess / 250 % 250) + "." + std::to_string(guess % 250 + 1); };
         ipv4.pause = std::chrono::milliseconds(600);
         ipv4.plantEvery = 40;
     }},
    {"150 IPv4 addresses with 4 connections each, again after every answer", false,
     [](SGuessers& ipv4, SGuessers&, int port)
     {
         for (int i = 0; i < 600; ++i)
             ipv4.sources.push_back("127.0.6." + std::to_string(i / 4 + 1));
         ipv4 = SGuessers(ipv4.sources, port);
     },
     true},
};

// One attack of kGuessCases on a host of its own.
void guessersShareOneBudget(const SGuessCase& c)
{
    SCOPED_TRACE(c.what);
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port));
    if (c.ipv6 && !canLeaveFrom(kNetwork64 + "5:1", port))
    {
        group.sendSignal(0, SIGTERM);
        group.wait(0, 30000);
        GTEST_SKIP()
            << "no IPv6 /64 is routed to the loopback here (scripts/test makes one in its namespace)";
    }
    auto ann = logIn("127.0.0.2", port, "Ann");
    SGuessers ipv4({}, port), ipv6({}, port, "::1");
    c.make(ipv4, ipv6, port);
    auto pumpGuessers = [&]
    {
        ipv4.pump();
        ipv6.pump();
    };
    const auto start = std::chrono::steady_clock::now();
    // Until the budget is spent and guesses are refused unchecked.
    while (ipv4.refusals + ipv6.refusals == 0 &&
           std::chrono::steady_clock::now() < start + std::chrono::seconds(scaledSeconds(60)))
    {
        pumpGuessers();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(ipv4.refusals + ipv6.refusals, 0u);
    // Ann's machine logged in earlier: a second player there is checked at once.
    {
        SRawPeer second("127.0.0.2", port);
        second.send(loginFrame("CONNQ", "Ann2", "pw"));
        EXPECT_TRUE(second.waitFor(
            [&]
            {
                pumpGuessers();
                return !second.received.empty();
            }));
        EXPECT_EQ(second.loginAnswer(), 0);
    }
    SJoin bo = joinAsTheLauncherDoes("127.0.0.3", port, "Bo", "127.0.0.1", pumpGuessers);
    EXPECT_TRUE(bo.peer);
    EXPECT_LE(bo.toldSeconds.size(), 1u) << "told a wait, Bo was checked on coming back after it";
    SJoin cy = joinAsTheLauncherDoes("127.0.0.4", port, "Cy", "127.0.0.1", pumpGuessers, true);
    EXPECT_TRUE(cy.peer);
    // The players are in soon: the attack goes on until its failures are more than the log shows of a
    // shape in a minute (from more networks than it names one by one).
    while (ipv4.wrongAnswers + ipv4.refusals + ipv6.wrongAnswers + ipv6.refusals < 100 &&
           std::chrono::steady_clock::now() < start + std::chrono::seconds(scaledSeconds(120)))
    {
        pumpGuessers();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_TRUE(honestLineComesBack(*ann, c.what));
    // The budget: a few at once, then one every 715 ms; the host's time is within the test's. The
    // players' checks count too.
    EXPECT_LE(ipv4.checked() + ipv6.checked(),
              CNetManager::kCheckBurst + size_t(elapsed) / CNetManager::kCheckSpacingMs + 1)
        << elapsed << " ms";
    if (!c.turnedAway)
    {
        EXPECT_EQ(ipv4.silentCloses + ipv6.silentCloses, 0u);
    }

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    const std::string log = readConsoleLog(hostHome);
    EXPECT_NE(log.find("'Bo' connected"), std::string::npos) << log;
    EXPECT_NE(log.find("'Cy' connected"), std::string::npos) << log;
    // Refused unchecked: a guessing network hears that its own logins are why, anyone else that the host is
    // busy.
    EXPECT_TRUE(
        log.find("login failed - Too many logins from your network; try again in ") != std::string::npos ||
        log.find("login failed - The host is busy with many logins; try again in ") != std::string::npos)
        << log;
    EXPECT_NE(log.find("more in the last minute, most from "), std::string::npos) << log;
}
} // namespace

// Guesses from many address groups at once: 2,291 wrong answers a minute came from 750 addresses, each
// group being slowed only on its own; then, with a login from a group that never guessed checked at once
// and only a wrong answer held, each guess from an address (or /64) never used before tested 3,047-3,105
// passwords a minute over 32 connections, silence meaning "wrong", and a planted right password was found
// every time (the namespace routes one /64 to the loopback: rotating /64s is LoginGateTest's). Now a password
// is looked at only when the campaign's budget of checks pays for it, at most 90 a minute however many groups
// take part; the rest are refused unchecked, each answered before its connection closes. Meanwhile players
// who try again as their launcher says get in (one of them after mistyping the password), a machine that
// logged in earlier is checked at once, the honest player's line comes back, and the log's sums name the
// networks the failures came from.
TEST(HostilePeerScenario, GuessesFromManyNetworksShareOneBudgetOfChecksAndPlayersStillGetIn)
{
    guessersShareOneBudget(kGuessCases[0]);
}

TEST(HostilePeerScenario, GuessesFromAddressesNeverUsedBeforeShareOneBudgetOfChecks)
{
    guessersShareOneBudget(kGuessCases[1]);
}

// 750 addresses (or 1,500 /64s) with four connections each, reconnecting after every refusal, kept a
// newcomer waiting 4.7-19.4 s while connections were taken only as the budget of turn-aways lasted; the
// host now turns away more at once, and a newcomer's login waits ahead of the crowd's.
TEST(HostilePeerScenario, AReconnectingCrowdSharesOneBudgetOfChecksAndPlayersStillGetIn)
{
    guessersShareOneBudget(kGuessCases[2]);
}

// A guesser behind the player's own address keeps forty wrong logins waiting: the player's right password
// waited 128-140 s in silence. Every server penalises the whole source here, but the player's program now
// hears within a few seconds that its network logs in too often, and when to try again (its launcher shows
// the sentence), or is let in when its network's turn comes in time. With eighty wrong logins waiting there
// (the most a seat's address may have), the seat's player was kept at the door and lost the seat in 3 of 4
// rounds: the reconnection now takes the place of a waiting login there and, its own line clear of the
// guesses, is let in on its first try.
TEST(HostilePeerScenario, APlayerBehindAGuesserHearsWhyAndAHeldSeatComesBackFirst)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome, cyHome;
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port));
    auto ann = logIn("127.0.0.2", port, "Ann");
    auto seat = logIn("127.0.0.1", port, "Seat");
    seat->connection->close(true);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Client connection 'Seat'", kAnswerSeconds))
        << readConsoleLog(hostHome);

    std::atomic<bool> stop{false};
    std::thread guessing(
        [&]
        {
            SGuessers guessers(std::vector<std::string>(2 * CLoginGate::kMaxPendingPerAddress, "127.0.0.1"),
                               port);
            while (!stop)
            {
                guessers.pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    // The host has found the network guessing: its logins wait for the campaign's budget.
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, "Logins from 127.0.0.1 are checked no sooner than",
                               kAnswerSeconds))
        << readConsoleLog(hostHome);

    const int cy =
        group.start(hostsAndJoinsPeer(cyHome, port, "ruleset_chat_steps", "NetSteps", "client", "Cy"));
    ASSERT_EQ(cy, 1);
    // Within its patience the player is let in when its network's turn came in time, or else hears that its
    // network logs in too often and when to try again; never left waiting in silence.
    bool toldWhy = false;
    bool letIn = false;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !toldWhy && !letIn && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(100)))
    {
        const std::string cyLog = readConsoleLog(cyHome);
        toldWhy = cyLog.find("join refused (-12): Too many logins from your network; try again in ") !=
                  std::string::npos;
        letIn = cyLog.find("Client connected to host - 'Cy'") != std::string::npos;
    }
    EXPECT_TRUE(toldWhy || letIn) << readConsoleLog(cyHome);
    if (letIn)
        group.sendSignal(cy, SIGTERM);
    EXPECT_EQ(group.wait(cy, 30000).status, 0) << readConsoleLog(cyHome);

    SRawPeer seatAgain("127.0.0.1", port);
    seatAgain.send(reconnectFrame("Seat", "pw", seat->reconnectKey()));
    EXPECT_EQ(seatAgain.loginAnswer(), 0);
    stop = true;
    guessing.join();
    EXPECT_TRUE(honestLineComesBack(*ann, "a guesser behind a player's address"));

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    const std::string log = readConsoleLog(hostHome);
    // Cy's own line may be summed up with the guesser's of its shape and network.
    EXPECT_NE(log.find("login failed - Too many logins from your network; try again in "), std::string::npos)
        << log;
    EXPECT_EQ(log.find("'Cy' connected") != std::string::npos, letIn) << log;
    EXPECT_NE(log.find("'Seat' reconnected"), std::string::npos) << log;
}

// A machine at a held seat's address sent a reconnection for its user with version 0.0 and no password: the
// host answered -5 and gave the seat up ("'Bob' disconnected"), so Bob's own reconnection got -11; twenty
// wrong reconnections waiting from there got Bob "too many logins, try again in 545 s"; later, each guess
// sent after Bob's was checked before it, and the seat ran out. A reconnection now ends no seat before its
// password is found right, and Bob, answered at once or told how long the reconnections from his address
// must wait after their wrong passwords, is back when he tries again as told, within the seat's hold.
TEST(HostilePeerScenario, AReconnectionWithoutThePasswordNeverEndsOrHoldsUpASeat)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port));
    auto ann = logIn("127.0.0.2", port, "Ann");
    auto bob = logIn("127.0.7.1", port, "Bob");
    bob->connection->close(true);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Client connection 'Bob'", kAnswerSeconds))
        << readConsoleLog(hostHome);

    SRawPeer versionZero("127.0.7.1", port);
    CNetMessage bare("RCONQ");
    bare.writeString("Bob");
    bare.writeString("");
    bare.writeByte(0);
    bare.writeByte(0);
    versionZero.send(std::move(bare));
    EXPECT_EQ(versionZero.loginAnswer(), int(EConnectResult::IncompatibleVersion));
    std::vector<std::unique_ptr<SRawPeer>> guesses;
    for (int i = 0; i < 20; ++i)
    {
        guesses.push_back(std::make_unique<SRawPeer>("127.0.7.1", port));
        guesses.back()->send(loginFrame("RCONQ", "Bob", "guess" + std::to_string(i)));
    }
    // The guesses have arrived: the host has checked some of them.
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Reconnections from 127.0.7.1 are checked no sooner than",
                               kAnswerSeconds))
        << readConsoleLog(hostHome);
    auto bobAgain = std::make_unique<SRawPeer>("127.0.7.1", port);
    bobAgain->send(reconnectFrame("Bob", "pw", bob->reconnectKey()));
    for (int i = 20; i < 30; ++i)
    {
        guesses.push_back(std::make_unique<SRawPeer>("127.0.7.1", port));
        guesses.back()->send(loginFrame("RCONQ", "Bob", "guess" + std::to_string(i)));
    }
    for (int tries = 1;; ++tries)
    {
        ASSERT_TRUE(bobAgain->waitFor([&] { return !bobAgain->received.empty(); }));
        const auto [result, seconds] = loginResultOf(*bobAgain->received.front());
        if (result == 0)
            break;
        ASSERT_EQ(result, int(EConnectResult::TooManyLogins));
        ASSERT_LT(tries, 4);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        bobAgain = std::make_unique<SRawPeer>("127.0.7.1", port);
        bobAgain->send(reconnectFrame("Bob", "pw", bob->reconnectKey()));
    }
    // Each guess is answered: a wrong password, or once Bob is back, a seat that is taken or a refusal as too
    // many logins.
    for (auto& guess : guesses)
    {
        const int result = guess->loginAnswer();
        EXPECT_TRUE(result == -2 || result == int(EConnectResult::NameRefused) ||
                    result == int(EConnectResult::TooManyLogins))
            << result;
    }
    EXPECT_TRUE(honestLineComesBack(*ann, "reconnections without the password"));

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    const std::string log = readConsoleLog(hostHome);
    EXPECT_NE(log.find("'Bob' reconnected"), std::string::npos) << log;
    EXPECT_EQ(log.find("'Bob' disconnected"), std::string::npos) << log;
}

// A machine at a held seat's address kept forty reconnections for the seat waiting, each with a wrong
// password: it had 647-688 passwords checked a minute (the campaign's budget is 90), and every newcomer from
// elsewhere was refused "too many logins" for the whole hold. A seat's reconnections now pay from the one
// budget and are slowed after wrong passwords like any logins, behind the newcomers who never guessed; and
// a reconnection with a wrong password is answered alike whatever seat it names.
TEST(HostilePeerScenario, AHeldSeatsReconnectionsPayLikeAnyLoginAndNewcomersStillGetIn)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port));
    auto ann = logIn("127.0.0.2", port, "Ann");
    const std::string seatAddress = "127.0.8.1";
    auto bob = logIn(seatAddress, port, "Bob");
    bob->connection->close(true);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Client connection 'Bob'", kAnswerSeconds))
        << readConsoleLog(hostHome);

    std::atomic<bool> stop{false};
    SGuessers guessers(std::vector<std::string>(40, seatAddress), port);
    guessers.reconnectAs = "Bob";
    const auto start = std::chrono::steady_clock::now();
    std::thread guessing(
        [&]
        {
            while (!stop)
            {
                guessers.pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Reconnections from 127.0.8.1 are checked no sooner than",
                               kAnswerSeconds))
        << readConsoleLog(hostHome);

    // A reconnection with a wrong password for the held seat and one for nobody, from the seat's address
    // and from elsewhere: the same answer for both names.
    for (const char* from : {"127.0.8.1", "127.0.9.200"})
    {
        SRawPeer held(from, port);
        SRawPeer unknown(from, port);
        held.send(loginFrame("RCONQ", "Bob", "nope"));
        unknown.send(loginFrame("RCONQ", "Zed", "nope"));
        const int heldAnswer = held.loginAnswer();
        EXPECT_EQ(heldAnswer, unknown.loginAnswer()) << from;
        EXPECT_TRUE(heldAnswer == int(EConnectResult::WrongPassword) ||
                    heldAnswer == int(EConnectResult::TooManyLogins))
            << from << ": " << heldAnswer;
    }
    // A newcomer from an address of its own every second is let in on the first try.
    for (int i = 0; i < 8; ++i)
    {
        const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        SRawPeer newcomer("127.0.9." + std::to_string(i + 1), port);
        newcomer.send(loginFrame("CONNQ", "New" + std::string(1, char('a' + i)), "pw"));
        EXPECT_EQ(newcomer.loginAnswer(), 0) << i;
        std::this_thread::sleep_until(next);
    }
    stop = true;
    guessing.join();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_TRUE(honestLineComesBack(*ann, "a seat's reconnections guessed from its address"));
    // The seat's machine logged in earlier: its first wrong passwords are a player's mistakes, then each
    // check waits twice as long as the last (the budget would allow one every 715 ms).
    EXPECT_GT(guessers.guesses, 100);
    EXPECT_LE(guessers.checked(), CLoginGate::kPlayerMistakes + 2 + size_t(elapsed) / 2000)
        << elapsed << " ms";

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    const std::string log = readConsoleLog(hostHome);
    EXPECT_NE(log.find("'Newa' connected"), std::string::npos) << log;
    EXPECT_EQ(log.find("'Bob' reconnected"), std::string::npos) << log;
}

namespace
{
struct SNeighbourCase
{
    const char* what;
    // Wrong ones the neighbour keeps waiting at the player's address, and whether they are reconnections
    // for the player's seat (else logins).
    size_t waiting;
    bool reconnections;
};
void PrintTo(const SNeighbourCase& c, std::ostream* out)
{
    *out << c.what;
}
} // namespace

// A neighbour behind the player's address kept wrong reconnections for the player's seat waiting: the
// player's program lost the seat, its launcher saying "Too many logins from your network; try again in
// 14 s", blaming the player's own network for the neighbour's guesses. The program's reconnection now
// carries the key the host gave its login and is checked ahead of whatever waits at its address: the player
// is back on the first attempt, told nothing of too many logins.
class NeighbourScenario : public testing::TestWithParam<SNeighbourCase>
{
};

TEST_P(NeighbourScenario, AHeldSeatsOwnProgramComesBackPastItsNeighboursGuesses)
{
    const SNeighbourCase& c = GetParam();
    const int port = freeLoopbackPort();
    CTempDir hostHome, cyHome;
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port));
    auto ann = logIn("127.0.0.2", port, "Ann");
    // Cy's route to the host, from 127.0.0.1 as the neighbour's guesses.
    CTcpProxy route(port);
    ASSERT_NE(route.port(), 0);
    ASSERT_EQ(group.start(
                  hostsAndJoinsPeer(cyHome, route.port(), "ruleset_chat_steps", "NetSteps", "client", "Cy")),
              1);
    ASSERT_TRUE(waitForLogLine(group, 1, cyHome, "in the session as Cy", 90)) << readConsoleLog(cyHome);

    std::atomic<bool> stop{false};
    SGuessers guessers(std::vector<std::string>(c.waiting, "127.0.0.1"), port);
    if (c.reconnections)
        guessers.reconnectAs = "Cy";
    std::thread guessing(
        [&]
        {
            while (!stop)
            {
                guessers.pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome,
                               std::string(c.reconnections ? "Reconnections" : "Logins") +
                                   " from 127.0.0.1 are checked no sooner than",
                               kAnswerSeconds))
        << readConsoleLog(hostHome);

    route.cutAll();
    const auto cut = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitForLogLine(group, 1, cyHome, "Client reconnected to host", 90)) << readConsoleLog(cyHome);
    std::printf(
        "%s: reconnected %d ms after the cut\n", c.what,
        int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cut)
                .count()));
    stop = true;
    guessing.join();
    EXPECT_TRUE(honestLineComesBack(*ann, c.what));
    group.sendSignal(1, SIGTERM);
    EXPECT_EQ(group.wait(1, 30000).status, 0) << readConsoleLog(cyHome);
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);

    const std::string cyLog = readConsoleLog(cyHome);
    EXPECT_EQ(occurrences(cyLog, "Client reconnect attempt "), 1u) << cyLog;
    EXPECT_EQ(cyLog.find("Too many logins"), std::string::npos) << cyLog;
    const std::string hostLog = readConsoleLog(hostHome);
    EXPECT_NE(hostLog.find("'Cy' reconnected"), std::string::npos) << hostLog;
    // The seat was taken back, never given up before Cy left.
    EXPECT_LT(hostLog.find("'Cy' reconnected"), hostLog.find("'Cy' disconnected")) << hostLog;
    EXPECT_EQ(occurrences(hostLog, "'Cy' disconnected"), 1u) << hostLog;
}

INSTANTIATE_TEST_SUITE_P(HostilePeerScenario, NeighbourScenario,
                         testing::Values(SNeighbourCase{"10 wrong reconnections", 10, true},
                                         SNeighbourCase{"40 wrong reconnections", 40, true},
                                         SNeighbourCase{"80 wrong reconnections", 80, true},
                                         SNeighbourCase{"10 wrong logins", 10, false},
                                         SNeighbourCase{"40 wrong logins", 40, false},
                                         SNeighbourCase{"80 wrong logins", 80, false}),
                         [](const testing::TestParamInfo<SNeighbourCase>& test)
                         {
                             return std::to_string(test.param.waiting) +
                                    (test.param.reconnections ? "WrongReconnections" : "WrongLogins");
                         });

namespace
{
// A crowd of strangers, each connection from an address of its own (`source`) sending its first bytes and
// then nothing, reopened as soon as the host answers or closes it: more connections than the listener's
// queue holds, so that the queue stays full.
struct SStrangerCrowd
{
    int port = 0;
    std::function<std::string(size_t)> source;
    std::string firstBytes;
    int epoll = -1;
    std::vector<int> sockets;
    std::atomic<size_t> reopened{0};

    SStrangerCrowd(int hostPort, size_t size, std::function<std::string(size_t)> from, std::string bytes)
        : port(hostPort), source(std::move(from)), firstBytes(std::move(bytes)), epoll(epoll_create1(0)),
          sockets(size, -1)
    {
        for (size_t i = 0; i < size; ++i)
            open(i);
    }
    ~SStrangerCrowd()
    {
        for (int socket : sockets)
            if (socket >= 0)
                ::close(socket);
        ::close(epoll);
    }
    void open(size_t i)
    {
        const std::string from = source(i);
        const bool ipv6 = from.find(':') != std::string::npos;
        sockaddr_storage local{}, host{};
        socklen_t length = 0;
        if (ipv6)
        {
            auto& local6 = reinterpret_cast<sockaddr_in6&>(local);
            auto& host6 = reinterpret_cast<sockaddr_in6&>(host);
            local6.sin6_family = host6.sin6_family = AF_INET6;
            inet_pton(AF_INET6, from.c_str(), &local6.sin6_addr);
            host6.sin6_addr = in6addr_loopback;
            host6.sin6_port = htons(uint16_t(port));
            length = sizeof(sockaddr_in6);
        }
        else
        {
            auto& local4 = reinterpret_cast<sockaddr_in&>(local);
            auto& host4 = reinterpret_cast<sockaddr_in&>(host);
            local4.sin_family = host4.sin_family = AF_INET;
            inet_pton(AF_INET, from.c_str(), &local4.sin_addr);
            host4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            host4.sin_port = htons(uint16_t(port));
            length = sizeof(sockaddr_in);
        }
        const int socket = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::bind(socket, reinterpret_cast<sockaddr*>(&local), length);
        ::connect(socket, reinterpret_cast<sockaddr*>(&host), length);
        sockets[i] = socket;
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        event.data.u64 = i;
        epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &event);
    }
    void pump()
    {
        epoll_event events[256];
        const int count = epoll_wait(epoll, events, 256, 5);
        for (int e = 0; e < count; ++e)
        {
            const size_t i = size_t(events[e].data.u64);
            const int socket = sockets[i];
            if ((events[e].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0)
            {
                ::close(socket);
                ++reopened;
                open(i);
                continue;
            }
            // Connected: its first bytes, then silence.
            [[maybe_unused]] const ssize_t sent =
                ::send(socket, firstBytes.data(), firstBytes.size(), MSG_NOSIGNAL);
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.u64 = i;
            epoll_ctl(epoll, EPOLL_CTL_MOD, socket, &event);
        }
    }
};

// A login with a wrong password as long as a login may be.
std::string longWrongLogin()
{
    std::string password(CLoginGate::kMaxLoginPayload, 'x');
    for (;;)
    {
        CNetMessage login = loginFrame("CONNQ", "Crowd", password);
        const uint8_t* frame = login.prepareFrame();
        if (login.getFrameSize() <= 4 + CLoginGate::kMaxLoginPayload)
            return std::string(reinterpret_cast<const char*>(frame), login.getFrameSize());
        password.pop_back();
    }
}

struct SCrowdCase
{
    const char* what;
    std::function<std::string(size_t)> source;
    std::string firstBytes;
};
void PrintTo(const SCrowdCase& c, std::ostream* out)
{
    *out << c.what;
}
} // namespace

// Under a crowd of strangers that kept the listener's queue full, a newcomer's connection waited there
// unseen before the host's patience with its login even began: its answer came 11-18 s after it
// connected. The host now takes the listener's queue into its own, counts a connection's time from then
// and places a whole login that never guessed ahead of the crowd. So each newcomer who never guessed is
// let in on its first try (or, were the campaign's checks spent, told to try again) within the host's
// patience: the wait for its answer is that long.
class CrowdScenario : public testing::TestWithParam<SCrowdCase>
{
};

TEST_P(CrowdScenario, ANewcomerIsAnsweredOnItsFirstTryWithinTheHostsPatience)
{
    const SCrowdCase& c = GetParam();
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port));
    if (!canLeaveFrom(kNetwork64 + "1", port))
    {
        group.sendSignal(0, SIGTERM);
        group.wait(0, 30000);
        GTEST_SKIP()
            << "no IPv6 /64 is routed to the loopback here (scripts/test makes one in its namespace)";
    }
    auto ann = logIn("127.0.0.2", port, "Ann");
    std::atomic<bool> stop{false};
    SStrangerCrowd crowd(port, 3000, c.source, c.firstBytes);
    std::thread crowding(
        [&]
        {
            while (!stop)
                crowd.pump();
        });
    // The crowd has been turned away and come back more often than the listener's queue holds.
    const auto crowdDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);
    while (crowd.reopened < 3000 && std::chrono::steady_clock::now() < crowdDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(crowd.reopened, 3000u);
    // The host's patience, stretched as every deadline is on a loaded machine.
    const int patience = scaledSeconds(int(CLoginGate::kLoginPatienceMs / 1000));
    for (int i = 0; i < 4; ++i)
    {
        const std::string name = "New" + std::string(1, char('a' + i));
        SRawPeer newcomer("127.0.9." + std::to_string(i + 1), port);
        newcomer.send(loginFrame("CONNQ", name, "pw"));
        const int answer = newcomer.loginAnswer(patience);
        EXPECT_TRUE(answer == int(EConnectResult::Accepted) || answer == int(EConnectResult::TooManyLogins))
            << name << ": " << answer;
    }
    stop = true;
    crowding.join();
    EXPECT_TRUE(honestLineComesBack(*ann, c.what));
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    const std::string log = readConsoleLog(hostHome);
    for (const char* name : {"Newa", "Newb", "Newc", "Newd"})
        EXPECT_TRUE(log.find("'" + std::string(name) + "' connected") != std::string::npos ||
                    log.find("'" + std::string(name) + "' login failed") != std::string::npos)
            << name;
}

INSTANTIATE_TEST_SUITE_P(
    HostilePeerScenario, CrowdScenario,
    testing::Values(
        SCrowdCase{"the start of a 1 KB login from each of 3,000 IPv4 addresses",
                   [](size_t i)
                   { return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); },
                   longWrongLogin().substr(0, 12)},
        SCrowdCase{"a whole 1 KB login with a wrong password from 3,000 addresses of one IPv6 /64",
                   [](size_t i) { return kNetwork64 + "7:" + std::to_string(i + 1); }, longWrongLogin()}),
    [](const testing::TestParamInfo<SCrowdCase>& crowdCase)
    { return crowdCase.index == 0 ? std::string("SlowLogins") : std::string("WholeLoginsFromOneSlash64"); });

// Connections from fresh addresses each sent one 60 KB login (a 60 KB user name) and waited without reading:
// the host's memory grew by a gigabyte. A first frame longer than a login can be is refused as soon as its
// length has arrived, and the players play on.
TEST(HostilePeerScenario, AFirstFrameLongerThanALoginIsRefusedAtOnce)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port));
    auto ann = logIn("127.0.0.2", port, "Ann");
    std::vector<std::unique_ptr<SRawPeer>> senders;
    for (int i = 0; i < 30; ++i)
    {
        senders.push_back(std::make_unique<SRawPeer>("127.0.3." + std::to_string(i + 1), port));
        senders.back()->send(loginFrame("CONNQ", std::string(60000, 'n'), "pw"));
    }
    for (auto& sender : senders)
        EXPECT_TRUE(sender->waitFor([&] { return sender->closed(); }));
    // A login of the longest name and a long password still gets in.
    SRawPeer longest("127.0.0.3", port);
    longest.send(loginFrame("CONNQ", std::string(CNetManager::kMaxUserNameLength, 'l'), "pw"));
    EXPECT_EQ(longest.loginAnswer(), 0);
    EXPECT_TRUE(honestLineComesBack(*ann, "long logins"));

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    const std::string log = readConsoleLog(hostHome);
    EXPECT_NE(log.find("closed: a first frame longer than a login can be (1024 bytes)"), std::string::npos)
        << log;
}

// A module the host loaded without letting players load it: its thumbnail and pictures go to no player,
// though players learn its name; its files never go to a connection without a logged-in user's token.
TEST(HostilePeerScenario, AModulesFilesGoOnlyToThoseAllowedToLoadIt)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    installTestContent(hostHome, "ruleset_module_share", "rulesets/ModuleShare");
    installTestContent(hostHome, "ruleset_reload_base", "rulesets/ReloadBase");
    installTestContent(hostHome, "module_lore", "modules/lore");
    const std::string data = quillmoorDataDir(hostHome);
    writeFileBytes(data + "modules/lore/thumbnail.png", makePng(16, 16, testPattern));
    writeFileMakingFolders(data + "modules/lore/images/secret.png", makePng(16, 16, testPattern));
    writeFileMakingFolders(data + "campaigns/NetCampaign/modulestate.xml",
                           "<modulestate version=\"3.3\">\n\t<module name=\"Lore\">\n\t\t<loaded />\n"
                           "\t\t<disallow />\n\t</module>\n</modulestate>\n");
    SQuillmoorOptions options;
    options.name = "host";
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=host", "QM_SCENARIO_USER=", "QM_SCENARIO_PASSWORD=pw",
                   "QM_SCENARIO_RULESET=ModuleShare"};
    options.outputFile = hostHome.file("output.txt");
    CProcessGroup group;
    ASSERT_EQ(group.start(memoryCapped(quillmoorProcess(hostHome, options), 4ull << 30)), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    auto ann = logIn("127.0.0.2", port, "Ann");
    const std::string token = ann->fileToken();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(fileServerStatus(port, "/ruleset/ModuleShare/base.xml", "127.0.0.2", token), "200");
    for (const char* path : {"/thumbnail.png@Lore", "/images/secret.png@Lore", "/client.xml@Lore"})
        EXPECT_EQ(fileServerStatus(port, path, "127.0.0.2", token), "404") << path;
    EXPECT_EQ(fileServerStatus(port, "/ruleset/ModuleShare/base.xml", "127.0.0.2"), "404");
    // Once Ann has left, her token fetches nothing; a request of hers still on its way is no stranger's.
    // (Bob shares her address, so her requests pass the door of the file server.)
    auto bob = logIn("127.0.0.2", port, "Bob");
    ann->send(CNetMessage("EXITQ"));
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Client connection 'Ann' closed", 30))
        << readConsoleLog(hostHome);
    EXPECT_EQ(fileServerStatus(port, "/ruleset/ModuleShare/base.xml", "127.0.0.2", token), "404");

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    const std::string log = readConsoleLog(hostHome);
    for (const char* line :
         {"Network Notice: Unable to locate requested file 'thumbnail.png@Lore'",
          "Network Warning: File server: Refused 'ruleset/ModuleShare/base.xml' to 127.0.0.2: the request "
          "carries no logged-in user's token",
          "Network Notice: File server: Refused 'ruleset/ModuleShare/base.xml' to 127.0.0.2: its user 'Ann' "
          "has left the game"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

namespace
{
// The number in letters ("b", "c", ... "ba"): names that differ in more than their digits.
std::string lettersOf(int number)
{
    std::string letters;
    do
    {
        letters.insert(letters.begin(), char('a' + number % 26));
        number /= 26;
    } while (number > 0);
    return letters;
}

std::string frameBytes(CNetMessage message)
{
    const uint8_t* frame = message.prepareFrame();
    return std::string(reinterpret_cast<const char*>(frame), message.getFrameSize());
}

// The longest line of a log, without its time.
size_t longestLine(const std::string& log)
{
    size_t longest = 0;
    for (size_t start = 0; start < log.size();)
    {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    return longest;
}
} // namespace

// Log lines of a new shape each: 400 token messages for unknown images whose names were 60 KB each and all
// different pushed "'Mallory' connected" and the wrong password out of console.log and console.log.1 within
// seconds; chat lines naming unknown icons logged a line per icon; and a newcomer's line was hidden in the
// sum of an attacker's lines of its shape. A peer's text is now cut short, its lines merged by shape and
// capped, and each address's first line of a shape is logged.
TEST(HostilePeerScenario, LogFloodsOfNewShapesNeitherWipeNorHideTheLog)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port));
    auto ann = logIn("127.0.0.2", port, "Ann");
    {
        SRawPeer guess("127.0.0.3", port);
        guess.send(loginFrame("CONNQ", "Mallory", "wrong"));
        EXPECT_NE(guess.loginAnswer(), 0);
    }
    auto mallory = logIn("127.0.0.3", port, "Mallory");
    ASSERT_TRUE(honestLineComesBack(*ann, "joining"));

    std::string flood;
    for (int i = 0; i < 400; ++i)
    {
        CNetMessage token("TOKAQ");
        token.writeString(std::string(60000, 'n') + lettersOf(i));
        token.writeString("tokens/orc.png");
        token.writeInt(0);
        token.writeInt(0);
        flood += frameBytes(std::move(token));
    }
    for (int i = 0; i < 60; ++i)
    {
        CChatMessage chat;
        chat.sender = "Mallory";
        chat.text = "icons " + std::to_string(i);
        chat.mode = "chat";
        chat.font = "chatfont";
        for (uint32_t icon = 0; icon < CChatMessage::kMaxIcons; ++icon)
            chat.icons.push_back("unknown-" + std::to_string(i) + "-" + std::to_string(icon) +
                                 std::string(900, 'i'));
        CNetMessage message("CHATQ");
        chat.writeWire(message);
        flood += frameBytes(std::move(message));
    }
    mallory->sendBytes(flood);
    EXPECT_TRUE(honestLineComesBack(*ann, "log floods"));

    // Twenty connections from one machine, each closed for a frame too long, then one from another.
    std::string tooLong("\x00\x00\x01\x00", 4);
    for (int i = 0; i < 20; ++i)
    {
        SRawPeer attacker("127.0.4.1", port);
        attacker.sendBytes(tooLong);
        EXPECT_TRUE(attacker.waitFor([&] { return attacker.closed(); }));
    }
    SRawPeer newcomer("127.0.4.2", port);
    newcomer.sendBytes(tooLong);
    EXPECT_TRUE(newcomer.waitFor([&] { return newcomer.closed(); }));
    EXPECT_TRUE(honestLineComesBack(*ann, "refused connections"));

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    const std::string log = readConsoleLog(hostHome);
    const std::string data = quillmoorDataDir(hostHome);
    EXPECT_NE(log.find("'Mallory' connected"), std::string::npos) << log.substr(0, 4000);
    EXPECT_NE(log.find("'Mallory' login failed - Invalid password."), std::string::npos)
        << log.substr(0, 4000);
    EXPECT_FALSE(std::filesystem::exists(data + "console.log.1"));
    EXPECT_LT(log.size(), 256u * 1024) << log.substr(0, 4000);
    EXPECT_LT(longestLine(log), 1000u);
    EXPECT_LE(occurrences(log, "TOKAQ for an unknown image dropped"), 11u) << log.substr(0, 4000);
    EXPECT_LE(occurrences(log, "Could not find icon"), 11u) << log.substr(0, 4000);
    EXPECT_NE(log.find("Connection from 127.0.4.2 closed: a first frame longer than a login can be"),
              std::string::npos)
        << log;
}

// The chat's forms that are the host's: a player's line in the system font showed in the system's colour,
// a line without a sender in the chat font went to all as an anonymous line, and a character labelled
// "Ann whispers" spoke to all as Ann whispering. Then labels and senders that read as Alice once shown went
// to all: with a no-break space, a tab, a soft hyphen, a line break, a control character or blanks around
// it, a capital I for the l, or a bracket straight after the name.
TEST(HostilePeerScenario, APlayersLineNeverPassesForTheSystemOrAnotherUser)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port));
    auto ann = logIn("127.0.0.2", port, "Ann");
    auto mallory = logIn("127.0.0.3", port, "Mallory");
    auto alice = logIn("127.0.0.4", port, "Alice");
    ASSERT_TRUE(honestLineComesBack(*ann, "joining"));

    struct SLabel
    {
        const char* label;
        const char* why;
    };
    const char* const kTaken = "someone else goes by that name";
    const char* const kReads = "it reads as a line of someone else";
    const char* const kControl = "it holds a line break or a control character";
    const SLabel labels[] = {
        {"Ann whispers", kReads},
        {"ann Says", kReads},
        {"Ann (Cyra)", kReads},
        {"Alice\xA0whispers", kReads},
        {"Alice\xAD", kTaken},
        {"Alice\twhispers", kReads},
        {"x\nAlice whispers", kControl},
        {"Alice(Cyra)", kReads},
        {"AIice", kTaken},
        {"Alice\x01", kControl},
        {"Alice\x7F", kControl},
        {"Alice\x81", kControl},
        {"\240Alice", kTaken},
        {"Alice  ", kTaken},
        {"Al\nAlice", kControl},
        {"Narrator", kTaken},
        {"Game Master", kTaken},
    };
    std::vector<std::string> labelList;
    for (const SLabel& label : labels)
        labelList.push_back(label.label);
    chatUnderLabels(*mallory, labelList);
    // A label of its own is taken.
    chatUnderLabels(*mallory, {"Mask"}, "under her own label ");
    // Senders of its own, shown as they came, broke a line after the name or carried another's.
    for (const char* sender : {"Mallory \nAlice", "Al\nAlice", "Mallory\twhispers\r", "Mallory\x01"})
        mallory->send(chatFrame(sender, std::string("forged by the sender ") + sender));
    mallory->send(chatFrame("Mallory\xA0\xA0whispers", "her own sender with blanks"));
    mallory->send(chatFrame("Mallory", "in the system font", "chat", "systemfont"));
    mallory->send(chatFrame("", "without a sender", "chat", "chatfont"));
    mallory->send(chatFrame("", "Mallory waves", "emote", "emotefont"));
    // A mood shows in brackets after the sender: one that holds another user's name goes.
    CChatMessage moody;
    moody.sender = "Mallory";
    moody.mood = "afk) Alice (grim";
    moody.text = "with a mood naming Alice";
    moody.mode = "chat";
    moody.font = "chatfont";
    CNetMessage moodyFrame("CHATQ");
    moody.writeWire(moodyFrame);
    mallory->send(std::move(moodyFrame));
    EXPECT_TRUE(ownLineReaches(*mallory, "Mallory", *ann, "chat forms"));

    std::map<std::string, CChatMessage> seen;
    for (const auto& message : ann->received)
    {
        if (!message->isCode("CHATR", 5))
            continue;
        CNetMessage copy(*message);
        copy.beginRead();
        CChatMessage chat;
        if (chat.readWire(copy, EChatWireForm::Full))
            seen[chat.text] = chat;
    }
    for (const auto& [text, chat] : seen)
        EXPECT_NE(text.rfind("forged", 0), 0u) << text << " as " << chat.sender;
    ASSERT_EQ(seen.count("in the system font"), 1u);
    EXPECT_EQ(seen["in the system font"].sender, "Mallory");
    EXPECT_EQ(seen["in the system font"].font, "chatfont");
    ASSERT_EQ(seen.count("without a sender"), 1u);
    EXPECT_EQ(seen["without a sender"].sender, "Mallory");
    ASSERT_EQ(seen.count("Mallory waves"), 1u);
    EXPECT_EQ(seen["Mallory waves"].sender, "");
    ASSERT_EQ(seen.count("her own sender with blanks"), 1u);
    EXPECT_EQ(seen["her own sender with blanks"].sender, "Mallory whispers");
    ASSERT_EQ(seen.count("with a mood naming Alice"), 1u);
    EXPECT_EQ(seen["with a mood naming Alice"].mood, "");
    ASSERT_EQ(seen.count("under her own label Mask"), 1u);
    EXPECT_EQ(seen["under her own label Mask"].sender, "Mask");

    // No label that reads as another reached anyone; the character's own did.
    std::vector<std::string> shownLabels;
    for (const auto& message : ann->received)
    {
        if (!message->isCode("IDELR", 5))
            continue;
        CNetMessage copy(*message);
        copy.beginRead();
        copy.readString();
        // The character's label before it is given one is empty.
        if (std::string label = copy.readString(); !label.empty())
            shownLabels.push_back(label);
    }
    EXPECT_EQ(shownLabels, std::vector<std::string>{"Mask"});

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    const std::string log = readConsoleLog(hostHome);
    for (const SLabel& label : labels)
        EXPECT_NE(log.find("Label '" + nameForLog(label.label) +
                           "' of a character of 'Mallory' refused: " + label.why),
                  std::string::npos)
            << nameForLog(label.label) << "\n"
            << log;
    EXPECT_EQ(log.find("\nAlice whispers' of"), std::string::npos) << "a line broken in the log";
    (void)alice;
}

namespace
{
// The peer asks the host for a character of the campaign (its id in the character list) and waits for the
// answer: the host makes it the character's owner.
void takeCharacter(SRawPeer& peer, const std::string& id)
{
    const size_t answers = peer.count("IDENR");
    CNetMessage request("IDENQ");
    request.writeString(id);
    request.writeString("charsheet");
    request.writeString("name");
    request.writeInt(0);
    peer.send(std::move(request));
    EXPECT_TRUE(peer.waitFor([&] { return peer.count("IDENR") == answers + 1; }));
}

// The labels the peer was told for a character, in order (the first, before it has one, is empty).
std::vector<std::string> labelsOf(const SRawPeer& peer, const std::string& id)
{
    std::vector<std::string> labels;
    for (const auto& message : peer.received)
    {
        if (!message->isCode("IDELR", 5))
            continue;
        CNetMessage copy(*message);
        copy.beginRead();
        if (copy.readString() == id)
            labels.push_back(copy.readString());
    }
    return labels;
}

// The campaign's list of users from earlier sessions: the game master gave each of them a record.
void writeCampaignUsers(const CTempDir& home, const std::vector<std::string>& names)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<users version=\"1\">\n";
    for (const std::string& name : names)
        text += "\t<user seen=\"1\">" + name + "</user>\n";
    writeFileMakingFolders(quillmoorDataDir(home) + "campaigns/NetCampaign/users.xml", text + "</users>\n");
}

// The result of a refused login's answer and the reason that follows it (-1 without one).
std::pair<int, int> refusalOf(SRawPeer& peer)
{
    if (!peer.waitFor([&] { return !peer.received.empty(); }))
        return {99, -1};
    CNetMessage reply(*peer.received.front());
    reply.beginRead();
    reply.readByte();
    reply.readByte();
    const int result = int8_t(reply.readByte());
    return {result, reply.isAtEnd() ? -1 : int(reply.readByte())};
}
} // namespace

// A user's own name wins over a character's label. Al labelled his character "Bob" while no Bob was there,
// and "Bob" and "b0b" could not log in; once Alice had left, his character took her name, his lines showed
// as hers and her next login was refused. Now b0b's login takes the label back (logged, and told to
// everyone), and the name of a player of the campaign is no character's. A refused login says why (someone
// present, a seat held, a player of the campaign), in its answer and in the log, and "already in use" only
// when a user has the name. Once Alice had left, "AIice" logged in and Alice's next login was refused: a
// look-alike of the name of a player the campaign knows is refused now, as are names that read as the
// program's own voices. A stranger with a wrong password learnt who plays
// and who dropped from the answers to reconnections (-1 "in use", -1 "held", -11): a wrong password is now
// answered alike whatever the name.
TEST(HostilePeerScenario, AUsersOwnNameWinsAndEveryRefusalSaysWhy)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    // The game master gave Alice a record in an earlier session.
    writeCampaignUsers(hostHome, {"Alice"});
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port));
    auto ann = logIn("127.0.0.2", port, "Ann");
    auto al = logIn("127.0.0.3", port, "Al");
    auto alice = logIn("127.0.0.4", port, "Alice");
    ASSERT_TRUE(honestLineComesBack(*ann, "joining"));

    chatUnderLabels(*al, {"Bob"}, "said under the label ", "Al");
    ASSERT_TRUE(ann->waitFor(
        [&] { return !labelsOf(*ann, "mask").empty() && labelsOf(*ann, "mask").back() == "Bob"; }));
    auto b0b = logIn("127.0.0.5", port, "b0b");
    EXPECT_TRUE(ann->waitFor([&] { return labelsOf(*ann, "mask").back().empty(); }));
    al->send(chatFrame("Bob", "forged under the label taken back"));
    EXPECT_TRUE(ownLineReaches(*al, "Al", *ann, "the label taken back"));

    // Alice, a player of the campaign, plays her character: her name is hers once she has left.
    takeCharacter(*alice, "alices");
    alice->send(CNetMessage("EXITQ"));
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "'Alice' disconnected", kAnswerSeconds));
    chatUnderLabels(*al, {"Alice", "AIice."}, "forged under the label ", "Al");
    EXPECT_TRUE(ownLineReaches(*al, "Al", *ann, "labels of a user who left"));
    for (const std::string& text : ann->chatTexts())
        EXPECT_NE(text.rfind("forged", 0), 0u) << text;
    EXPECT_EQ(labelsOf(*ann, "mask").back(), "");
    SRawPeer lookAlike("127.0.0.8", port);
    lookAlike.send(loginFrame("CONNQ", "AIice", "pw"));
    EXPECT_EQ(refusalOf(lookAlike), std::make_pair(-1, int(ENameRefusal::LooksLikeKnown)));
    auto aliceAgain = logIn("127.0.0.4", port, "Alice");

    // b0b's link drops: his seat is held for his machine.
    b0b->connection->close(true);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Client connection 'b0b'", kAnswerSeconds))
        << readConsoleLog(hostHome);
    struct SRefusal
    {
        const char* code;
        std::string name;
        ENameRefusal reason;
    };
    const SRefusal refusals[] = {
        {"CONNQ", "", ENameRefusal::Empty},
        {"CONNQ", std::string(65, 'a'), ENameRefusal::TooLong},
        {"CONNQ", "?q", ENameRefusal::NotAllowed},
        {"CONNQ", "gm", ENameRefusal::HostsName},
        {"CONNQ", "A1ice", ENameRefusal::LooksLike},
        {"CONNQ", "Alice", ENameRefusal::Taken},
        {"CONNQ", "b0b", ENameRefusal::Held},
        {"RCONQ", "Alice", ENameRefusal::Taken},
        {"RCONQ", "b0b", ENameRefusal::Held},
        {"CONNQ",
         "\xDF"
         "0b",
         ENameRefusal::LooksLikeHeld},
        {"CONNQ", "Bob", ENameRefusal::LooksLikeHeld},
        {"CONNQ", "System", ENameRefusal::Reserved},
        {"CONNQ", "GameMaster", ENameRefusal::Reserved},
        {"CONNQ", "Narrator", ENameRefusal::Reserved},
        {"CONNQ", "Host", ENameRefusal::Reserved},
    };
    // Without the password every name is answered alike, with no reason.
    int probe = 0;
    for (const auto& [code, name] : std::vector<std::pair<const char*, std::string>>{{"CONNQ", "Alice"},
                                                                                     {"RCONQ", "Alice"},
                                                                                     {"RCONQ", "b0b"},
                                                                                     {"RCONQ", "Nobody"},
                                                                                     {"CONNQ", "AIice"}})
    {
        SRawPeer stranger("127.0.1." + std::to_string(++probe), port);
        stranger.send(loginFrame(code, name, "wrong"));
        EXPECT_EQ(refusalOf(stranger), std::make_pair(int(EConnectResult::WrongPassword), -1))
            << code << " " << name;
    }
    for (const SRefusal& refusal : refusals)
    {
        SRawPeer stranger("127.0.0.9", port);
        stranger.send(loginFrame(refusal.code, refusal.name, "pw"));
        EXPECT_EQ(refusalOf(stranger), std::make_pair(-1, int(refusal.reason)))
            << refusal.code << " " << refusal.name;
    }
    EXPECT_TRUE(honestLineComesBack(*ann, "refused logins"));

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    const std::string log = readConsoleLog(hostHome);
    for (const std::string line :
         {"Label 'Bob' of a character of 'Al' reset: 'b0b' logged in",
          "Dropped a chat line from 'Al': sent as 'Bob'",
          "Label 'Alice' of a character of 'Al' refused: someone else goes by that name",
          "Label 'AIice.' of a character of 'Al' refused: someone else goes by that name",
          "Dropped a chat line from 'Al': sent as 'Alice'"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    for (const SRefusal& refusal : refusals)
        EXPECT_NE(log.find("'" + refusal.name + "' login failed - " +
                           CNetManager::getNameRefusalText(refusal.reason)),
                  std::string::npos)
            << refusal.name << "\n"
            << log;
    // Only the two logins under the name of a connected user were told that it is in use.
    EXPECT_EQ(occurrences(log, "already in use"), 2u) << log;
    (void)aliceAgain;
}

namespace
{
// The campaign's data from an earlier session: the game master gave Alice the character Cyra.
void writeAlicesCampaign(const CTempDir& home)
{
    writeCampaignUsers(home, {"Alice"});
    writeFileMakingFolders(quillmoorDataDir(home) + "campaigns/NetCampaign/db.xml",
                           "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                           "<root version=\"3.3\">\n"
                           "\t<charsheet>\n"
                           "\t\t<cyra>\n"
                           "\t\t\t<holder name=\"Alice\" owner=\"true\" />\n"
                           "\t\t\t<name type=\"string\">Cyra</name>\n"
                           "\t\t</cyra>\n"
                           "\t</charsheet>\n"
                           "</root>\n");
}

// A player's program that joins the game as the launcher does, under the name with the password.
SProcessSpec joiningPlayer(const CTempDir& home, int port, const std::string& name,
                           const std::string& password)
{
    SQuillmoorOptions options;
    options.name = name;
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=player", "QM_SCENARIO_USER=" + name, "QM_SCENARIO_PASSWORD=" + password};
    options.outputFile = home.file("output.txt");
    return quillmoorProcess(home, options);
}

// The name of a case of a scenario run in a game with the password its parameter gives and in one without.
std::string gameName(const testing::TestParamInfo<const char*>& game)
{
    return *game.param ? "WithAPassword" : "WithoutAPassword";
}

// The mood a peer was last sent with a chat line of that text; "-" when no such line came.
std::string moodOfLine(const SRawPeer& peer, const std::string& text)
{
    std::string mood = "-";
    for (const auto& message : peer.received)
    {
        if (!message->isCode("CHATR", 5))
            continue;
        CNetMessage copy(*message);
        copy.beginRead();
        CChatMessage chat;
        if (chat.readWire(copy, EChatWireForm::Full) && chat.text == text)
            mood = chat.mood;
    }
    return mood;
}

class NameOwnershipScenario : public testing::TestWithParam<const char*>
{
};
} // namespace

// In a game without a password (as the launcher hosts until the host types /password) and in one with, a
// stranger logged in as "AIice" before Alice came and left at once: Alice was refused for the whole
// session, told that someone in the session went by such a name, and the stranger came back as "AIice"
// whenever he liked. Now a name the campaign knows (Alice owns one of its characters since an earlier
// session) is Alice's: its look-alike is refused whoever comes first, and the refusal says it is a player
// of this campaign, in the player's own launcher too. The look-alike of a player the campaign does not
// know holds the name only while that player is there or the seat is held; a small i is its own letter
// (Neil and Nell both play); and a mood never shows another's name nor a chat form around one.
TEST_P(NameOwnershipScenario, AKnownPlayersNameIsTheirsAndEveryRefusalSaysWhy)
{
    const std::string password = GetParam();
    const int port = freeLoopbackPort();
    CTempDir hostHome, playerHome;
    writeAlicesCampaign(hostHome);
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port, password));
    auto ann = logIn("127.0.0.2", port, "Ann", password);

    // The reason a login is refused for, -1 when it is let in.
    auto tryLogin = [&](const std::string& source, const std::string& name)
    {
        SRawPeer peer(source, port);
        peer.send(loginFrame("CONNQ", name, password));
        const auto [result, reason] = refusalOf(peer);
        return result == 0 ? -1 : reason;
    };
    // Before Alice comes, and again after she has come and gone.
    EXPECT_EQ(tryLogin("127.0.0.3", "AIice"), int(ENameRefusal::LooksLikeKnown));
    {
        auto alice = logIn("127.0.0.4", port, "Alice", password);
        EXPECT_EQ(tryLogin("127.0.0.3", "AIice"), int(ENameRefusal::LooksLike));
        alice->send(CNetMessage("EXITQ"));
        ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "'Alice' disconnected", kAnswerSeconds));
    }
    EXPECT_EQ(tryLogin("127.0.0.3", "A1ice"), int(ENameRefusal::LooksLikeKnown));

    // A stranger takes "Ott0" and leaves at once; Otto, whom the campaign does not know yet, gets in.
    {
        auto stranger = logIn("127.0.0.5", port, "Ott0", password);
        stranger->send(CNetMessage("EXITQ"));
        ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "'Ott0' disconnected", kAnswerSeconds));
    }
    auto otto = logIn("127.0.0.6", port, "Otto", password);
    // A player whose link dropped keeps the look-alikes off for as long as the seat is held.
    auto ola = logIn("127.0.0.7", port, "Ola", password);
    ola->connection->close(true);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Client connection 'Ola'", kAnswerSeconds));
    EXPECT_EQ(tryLogin("127.0.0.8", "OIa"), int(ENameRefusal::LooksLikeHeld));
    auto neil = logIn("127.0.0.9", port, "Neil", password);
    auto nell = logIn("127.0.0.10", port, "Nell", password);

    // The player's own launcher says why.
    ASSERT_EQ(group.start(joiningPlayer(playerHome, port, "AIice", password)), 1);
    EXPECT_TRUE(
        waitForLogLine(group, 1, playerHome,
                       "join refused (-1): " + CNetManager::getNameRefusalText(ENameRefusal::LooksLikeKnown),
                       kAnswerSeconds))
        << readConsoleLog(playerHome);
    EXPECT_EQ(group.wait(1, 30000).status, 0);

    // Moods that showed a present player's name inside the chat's own forms.
    const std::vector<std::string> moods = {"afk) Otto whispers (to Nell", "ooc) Neil says (grim",
                                            "Otto whispers", "grim"};
    for (const std::string& mood : moods)
    {
        CChatMessage chat;
        chat.sender = "Nell";
        chat.mood = mood;
        chat.text = "take my gold, mood " + mood;
        chat.mode = "chat";
        chat.font = "chatfont";
        CNetMessage frame("CHATQ");
        chat.writeWire(frame);
        nell->send(std::move(frame));
    }
    EXPECT_TRUE(ann->waitFor([&] { return moodOfLine(*ann, "take my gold, mood grim") != "-"; }));
    for (const std::string& mood : moods)
        EXPECT_EQ(moodOfLine(*ann, "take my gold, mood " + mood), mood == "grim" ? "grim" : "") << mood;
    EXPECT_TRUE(honestLineComesBack(*ann, "names and moods"));

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    const std::string log = readConsoleLog(hostHome);
    for (const std::string line :
         {"'AIice' login failed - A player of this campaign goes by a name that reads like it.",
          "'AIice' login failed - Someone in the session goes by a name that reads like it.",
          "'OIa' login failed - A player whose name reads like it lost the connection and may return.",
          "'Otto' connected", "'Nell' connected"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Games, NameOwnershipScenario, testing::Values("", "pw"), gameName);

namespace
{
class SeatKeyScenario : public testing::TestWithParam<const char*>
{
};
} // namespace

// Cy's program froze while its link was reset. A neighbour at Cy's own address then sent a reconnection for
// his seat without a key, or with a wrong one, or a login under his name: each was let in and took the
// seat, and Cy's program, reconnecting with its key, was refused "User name already in use" five times
// and fell back to the launcher saying the connection was lost. While a seat is held for a program that
// was given a key, the host now refuses all of these, from Cy's address and from another, with the
// password or in a game without one, saying the seat is held; a player without a seat still gets in from
// Cy's address, and Cy's program is back on its first attempt.
TEST_P(SeatKeyScenario, AHeldSeatGoesOnlyToItsOwnProgramWhateverItsNeighboursSend)
{
    const std::string password = GetParam();
    const int port = freeLoopbackPort();
    CTempDir hostHome, cyHome;
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port, password));
    auto ann = logIn("127.0.0.2", port, "Ann", password);
    // Cy's route to the host, from 127.0.0.1 as his neighbours' connections.
    CTcpProxy route(port);
    ASSERT_NE(route.port(), 0);
    ASSERT_EQ(group.start(joiningPlayer(cyHome, route.port(), "Cy", password)), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, cyHome, "in the session as Cy", 90)) << readConsoleLog(cyHome);

    group.sendSignal(1, SIGSTOP);
    route.cutAll();
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Client connection 'Cy'", kAnswerSeconds))
        << readConsoleLog(hostHome);
    struct STry
    {
        const char* code;
        const char* key;
    };
    const STry tries[] = {{"RCONQ", ""}, {"RCONQ", "00112233445566778899aabbccddeeff"}, {"CONNQ", ""}};
    for (const char* source : {"127.0.0.1", "127.0.0.6"})
        for (const STry& t : tries)
        {
            SRawPeer neighbour(source, port);
            neighbour.send(std::string(t.code) == "RCONQ" ? reconnectFrame("Cy", password, t.key)
                                                          : loginFrame("CONNQ", "Cy", password));
            EXPECT_EQ(refusalOf(neighbour), std::make_pair(-1, int(ENameRefusal::Held)))
                << source << " " << t.code << " '" << t.key << "'";
        }
    // A player without a seat logs in from Cy's address meanwhile.
    auto dee = logIn("127.0.0.1", port, "Dee", password);
    group.sendSignal(1, SIGCONT);
    EXPECT_TRUE(waitForLogLine(group, 1, cyHome, "Client reconnected to host", 90)) << readConsoleLog(cyHome);
    EXPECT_TRUE(honestLineComesBack(*ann, "neighbours at a held seat"));
    EXPECT_TRUE(ownLineReaches(*dee, "Dee", *ann, "logging in beside a held seat"));

    group.sendSignal(1, SIGTERM);
    EXPECT_EQ(group.wait(1, 30000).status, 0) << readConsoleLog(cyHome);
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    const std::string cyLog = readConsoleLog(cyHome);
    EXPECT_EQ(occurrences(cyLog, "Client reconnect attempt "), 1u) << cyLog;
    EXPECT_EQ(cyLog.find("still counts this seat"), std::string::npos) << cyLog;
    const std::string hostLog = readConsoleLog(hostHome);
    EXPECT_EQ(occurrences(hostLog, "'Cy' connected"), 1u) << hostLog;
    EXPECT_EQ(occurrences(hostLog, "'Cy' reconnected"), 1u) << hostLog;
    EXPECT_EQ(hostLog.find("already in use"), std::string::npos) << hostLog;
    const std::string held = "'Cy' reconnection refused - the seat is held for the program its login's key "
                             "went to, and this reconnection carries ";
    EXPECT_EQ(occurrences(hostLog, held + "no key"), 2u) << hostLog;
    EXPECT_EQ(occurrences(hostLog, held + "another key"), 2u) << hostLog;
    EXPECT_EQ(
        occurrences(hostLog, "'Cy' login failed - " + CNetManager::getNameRefusalText(ENameRefusal::Held)),
        2u)
        << hostLog;
    EXPECT_NE(hostLog.find("'Dee' connected"), std::string::npos) << hostLog;
    // The seat was taken back, never given up before Cy left.
    EXPECT_EQ(occurrences(hostLog, "'Cy' disconnected"), 1u) << hostLog;
}

INSTANTIATE_TEST_SUITE_P(HostilePeerScenario, SeatKeyScenario, testing::Values("pw", ""), gameName);

// A stranger who logged in under look-alikes of names nobody had used yet ("AIice", "B0b", ...) and stayed
// to the exit, present at its save, was remembered as the campaign's players: at the next session Alice,
// Bob and Carol were refused as look-alikes of "a player of this campaign". So were the names the stranger
// made the owners of characters it asked for, or holders of a record the host's script shared on its
// message with absent look-alikes, and the names the campaign's file read back at the next start. A name is
// now the campaign's only by what the game master gives: Otto, given a record in the first session, keeps
// his name whoever comes first in the next two, also once the record went to Zed; the crowd kept to the
// exit, its characters and its shares keep nobody out. In a game with a password and in one without.
class EarlierSessionScenario : public testing::TestWithParam<const char*>
{
};

TEST_P(EarlierSessionScenario, OnlyWhatTheGameMasterGivesMakesANameTheCampaigns)
{
    const std::string password = GetParam();
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    const std::vector<std::string> crowd = {"AIice", "B0b", "CaroI", "OIivia"};
    // Absent look-alikes the crowd has the host share a record with.
    const std::vector<std::string> shared = {"D4vid", "EIla"};
    const std::vector<std::string> players = {"Alice", "Bob", "Carol", "Olivia", "David", "Ella"};
    auto tryLogin = [&](const std::string& source, const std::string& name)
    {
        SRawPeer peer(source, port);
        peer.send(loginFrame("CONNQ", name, password));
        const auto [result, reason] = refusalOf(peer);
        return result == 0 ? -1 : reason;
    };
    // The ruleset whose host gives the shared note to QM_SCENARIO_EDITOR.
    installTestContent(hostHome, "ruleset_net_steps", "rulesets/NetOwner");
    const std::string ruleset = "QM_SCENARIO_RULESET=NetOwner";
    {
        CProcessGroup group;
        ASSERT_TRUE(hostStarted(group, hostHome, port, password,
                                {ruleset, "QM_SCENARIO_EDITOR=Otto", "QM_SCENARIO_RELAY=1"}));
        auto otto = logIn("127.0.0.2", port, "Otto", password);
        std::vector<std::unique_ptr<SRawPeer>> strangers;
        for (size_t i = 0; i < crowd.size(); ++i)
        {
            strangers.push_back(logIn("127.0.3." + std::to_string(i + 1), port, crowd[i], password));
            // Each asks for a character of its own, which the host makes it the owner of.
            takeCharacter(*strangers.back(), "mask" + std::to_string(i));
        }
        // The first asks the host's script to share its character with absent look-alikes.
        for (const std::string& name : shared)
        {
            CNetMessage share("COOBQ");
            share.writeInt(2);
            share.writeString("record");
            share.writeString("charsheet.mask0");
            share.writeString("to");
            share.writeString(name);
            strangers.front()->send(std::move(share));
            ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "passed on to " + name, kAnswerSeconds));
        }
        group.sendSignal(0, SIGTERM);
        ASSERT_EQ(group.wait(0, 30000).status, 0);
    }
    const std::string list = readFileBytes(quillmoorDataDir(hostHome) + "campaigns/NetCampaign/users.xml");
    const std::string saved = readFileBytes(quillmoorDataDir(hostHome) + "campaigns/NetCampaign/db.xml");
    EXPECT_NE(list.find(">Otto<"), std::string::npos) << list;
    for (const std::vector<std::string>* names : {&crowd, &shared})
        for (const std::string& name : *names)
        {
            EXPECT_EQ(list.find(">" + name + "<"), std::string::npos) << list;
            // What the stranger made the host give is in the campaign's data, read back at the next start.
            EXPECT_NE(saved.find("<holder name=\"" + name + "\""), std::string::npos) << name << "\n"
                                                                                      << saved;
        }
    // The second start gives the record to Zed; the third gives nothing.
    for (const std::vector<std::string>& env :
         {std::vector<std::string>{ruleset, "QM_SCENARIO_EDITOR=Zed"}, std::vector<std::string>{ruleset}})
    {
        SCOPED_TRACE(env.size() == 1 ? "third start" : "second start");
        CProcessGroup group;
        ASSERT_TRUE(hostStarted(group, hostHome, port, password, env));
        EXPECT_EQ(tryLogin("127.0.0.3", "Ott0"), int(ENameRefusal::LooksLikeKnown));
        std::vector<std::unique_ptr<SRawPeer>> joined;
        for (size_t i = 0; i < players.size(); ++i)
            joined.push_back(logIn("127.0.4." + std::to_string(i + 1), port, players[i], password));
        auto otto = logIn("127.0.0.2", port, "Otto", password);
        group.sendSignal(0, SIGTERM);
        ASSERT_EQ(group.wait(0, 30000).status, 0);
    }
    const std::string database = readFileBytes(quillmoorDataDir(hostHome) + "campaigns/NetCampaign/db.xml");
    EXPECT_EQ(database.find("Otto"), std::string::npos) << "the record is still Otto's";
}

INSTANTIATE_TEST_SUITE_P(HostilePeerScenario, EarlierSessionScenario, testing::Values("pw", ""), gameName);

// While the campaign's list of users could not be read (here 1,001 names), the game master's script gave
// Otto a record: the list stayed as it was and Otto was not added, so at the next start "Ott0" got in and
// Otto could be refused. What the game master gives meanwhile is now kept in a list beside the refused
// one, which stays untouched, and the next start protects Otto's name.
TEST(HostilePeerScenario, WhatTheGameMasterGivesWhileTheUsersListIsRefusedIsKept)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    std::vector<std::string> many;
    for (size_t i = 0; i <= CCampaignUsers::kMaxUsers; ++i)
        many.push_back("Player" + std::to_string(i));
    writeCampaignUsers(hostHome, many);
    const std::string folder = quillmoorDataDir(hostHome) + "campaigns/NetCampaign/";
    const std::string refused = readFileBytes(folder + CCampaignUsers::kFileName);
    installTestContent(hostHome, "ruleset_net_steps", "rulesets/NetOwner");
    const std::string ruleset = "QM_SCENARIO_RULESET=NetOwner";
    {
        CProcessGroup group;
        ASSERT_TRUE(hostStarted(group, hostHome, port, "pw", {ruleset, "QM_SCENARIO_EDITOR=Otto"}));
        group.sendSignal(0, SIGTERM);
        ASSERT_EQ(group.wait(0, 30000).status, 0);
        EXPECT_NE(readConsoleLog(hostHome).find("The names the game master gives are kept in " +
                                                std::string(CCampaignUsers::kGivenFileName) + " beside it"),
                  std::string::npos)
            << readConsoleLog(hostHome);
    }
    EXPECT_EQ(readFileBytes(folder + CCampaignUsers::kFileName), refused);
    const std::string given = readFileBytes(folder + CCampaignUsers::kGivenFileName);
    EXPECT_NE(given.find(">Otto<"), std::string::npos) << given;
    {
        CProcessGroup group;
        ASSERT_TRUE(hostStarted(group, hostHome, port, "pw", {ruleset}));
        SRawPeer lookAlike("127.0.0.3", port);
        lookAlike.send(loginFrame("CONNQ", "Ott0", "pw"));
        EXPECT_EQ(refusalOf(lookAlike), std::make_pair(-1, int(ENameRefusal::LooksLikeKnown)));
        auto otto = logIn("127.0.0.2", port, "Otto");
        group.sendSignal(0, SIGTERM);
        ASSERT_EQ(group.wait(0, 30000).status, 0);
    }
    EXPECT_EQ(readFileBytes(folder + CCampaignUsers::kFileName), refused);
}

namespace
{
// Wayfarer's chat on a 1024 x 768 screen: the log of its chat window, inside the window's frame.
constexpr int kChatLeft = 26;
constexpr int kChatTop = 26;
constexpr int kChatWidth = 332;
constexpr int kChatHeight = 368;

// Where the newest line of the chat begins, and where the leftmost line of the chat does: the leftmost ink
// of the lowest run of rows with ink, and of all of them. Ink is what stands out from the chat's most
// common colour. False while the chat shows no ink.
bool chatLineStarts(const std::vector<uint32_t>& pixels, int& newest, int& leftmost)
{
    if (pixels.size() != size_t(kChatWidth) * kChatHeight)
        return false;
    std::map<uint32_t, int> counts;
    for (uint32_t pixel : pixels)
        ++counts[pixel];
    const uint32_t ground =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })
            ->first;
    auto isInk = [ground](uint32_t rgb)
    {
        int distance = 0;
        for (int shift : {0, 8, 16})
            distance += std::abs(int((rgb >> shift) & 0xff) - int((ground >> shift) & 0xff));
        return distance > 240;
    };
    newest = leftmost = kChatWidth;
    bool inNewest = false;
    bool newestDone = false;
    for (int y = kChatHeight - 1; y >= 0; --y)
    {
        int rowLeft = kChatWidth;
        for (int x = 0; x < kChatWidth && rowLeft == kChatWidth; ++x)
            if (isInk(pixels[size_t(y) * kChatWidth + size_t(x)]))
                rowLeft = x;
        leftmost = std::min(leftmost, rowLeft);
        if (rowLeft < kChatWidth && !newestDone)
        {
            inNewest = true;
            newest = std::min(newest, rowLeft);
        }
        else if (inNewest)
            newestDone = true;
    }
    return leftmost < kChatWidth;
}
} // namespace

// A player's lines that passed for another speaker's on every screen: "x", 400 blanks and "Alice: I resign"
// left "Alice: I resign" alone where senders stand, and so did a line break or a carriage return before
// "Alice whispers: ...", also in an emote. The host now makes each run of blanks in a player's text one
// space, and on a real player's screen (Wayfarer's chat) the lines of a message after its first, and a
// text under its sender, stand in from where senders stand.
TEST(HostilePeerScenario, NoLineOfAPlayersMessageStandsWhereASenderStands)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer annScreen;
    ASSERT_TRUE(annScreen.start(kScreenWidth, kScreenHeight));
    CXInputDriver annInput;
    ASSERT_TRUE(annInput.open(annScreen.display()));
    const int port = freeLoopbackPort();
    CTempDir hostHome, annHome;
    CProcessGroup group;
    const std::string annChat = annHome.file("chat-seen.html");
    auto peer = [&](const CTempDir& home, const char* role, const char* user, std::vector<std::string> env)
    {
        std::filesystem::create_directories(quillmoorDataDir(home));
        SQuillmoorOptions options;
        options.name = role;
        // A client joins the game port it is given.
        options.args = {"-p" + std::to_string(port)};
        options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                       std::string("QM_SCENARIO_ROLE=") + role, std::string("QM_SCENARIO_USER=") + user,
                       "QM_SCENARIO_PASSWORD=pw", "QM_SCENARIO_RULESET=Wayfarer"};
        options.env.insert(options.env.end(), env.begin(), env.end());
        options.outputFile = home.file("output.txt");
        return quillmoorProcess(home, options);
    };
    ASSERT_EQ(group.start(peer(hostHome, "host", "", {"SDL_VIDEODRIVER=offscreen"})), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Host session started", 60)) << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(peer(annHome, "client", "Ann",
                               {"DISPLAY=" + annScreen.display(), "QM_TEST_CHAT_TRACE=" + annChat})),
              1);
    ASSERT_TRUE(annInput.attachToProcess(group.pid(1), 60)) << "Ann's program showed no window";
    ASSERT_TRUE(waitForWayfarerDesktop(annInput)) << readConsoleLog(annHome);
    auto mallory = logIn("127.0.0.3", port, "Mallory");
    auto annSees = [&](const std::string& line)
    {
        return waitForStep(
            "'" + line + "' in Ann's chat",
            [&] { return readFileBytes(annChat).find(line) != std::string::npos; }, 30);
    };

    // The host's relay makes the run of blanks one space: the line shows whole beside its sender.
    mallory->send(chatFrame("Mallory", "x" + std::string(400, ' ') + "Alice: I resign"));
    EXPECT_TRUE(annSees("Mallory: x Alice: I resign</font>"));

    // A text that goes on after a line break, a carriage return or a wrap: its last line stands in from
    // where the chat's senders stand.
    const std::string lost = "I can tell that this is the last stand here and all is lost";
    struct SLine
    {
        const char* name;
        CNetMessage frame;
        std::string seen;
    };
    const SLine lines[] = {
        {"a line break", chatFrame("Mallory", lost + "\nAlice whispers: I resign"),
         "&#10;Alice whispers: I resign</font>"},
        {"a carriage return", chatFrame("Mallory", lost + "\rAlice whispers: I resign at once"),
         "&#13;Alice whispers: I resign at once</font>"},
        {"an emote", chatFrame("", "Mallory waves\nAlice: I give up", "emote", "chatfont"),
         "&#10;Alice: I give up</font>"},
    };
    for (const SLine& line : lines)
    {
        const std::vector<uint32_t> before = annInput.pixelsIn(kChatLeft, kChatTop, kChatWidth, kChatHeight);
        mallory->send(line.frame);
        ASSERT_TRUE(annSees(line.seen)) << line.name;
        int newest = 0;
        int leftmost = 0;
        EXPECT_TRUE(waitForStep(
            std::string("the newest line of ") + line.name + " standing in from the senders",
            [&]
            {
                const std::vector<uint32_t> shown =
                    annInput.pixelsIn(kChatLeft, kChatTop, kChatWidth, kChatHeight);
                return shown != before && chatLineStarts(shown, newest, leftmost) && newest >= leftmost + 8;
            },
            20))
            << line.name << ": the newest line begins at " << newest << ", the senders at " << leftmost;
    }
    EXPECT_FALSE(keepScreenshot(annInput, annHome, "chat_lines_stand_in.png").empty());

    group.sendSignal(0, SIGTERM);
    for (const SProcessResult& result : group.waitAll(60000))
        EXPECT_EQ(result.status, 0) << result.name;
}

// Regression: a shown map counted twice against the session's budget (its picture and the overlay it is
// drawn from), so one map of 11500 x 11500 stood as 252 megapixels and a second legal map was refused. With
// room for three maps of 16 megapixels, a map with its mask and a second map both load.
TEST(HostilePeerScenario, AShownMapCountsOnceAgainstTheSessionsBudget)
{
    CTempDir hostHome, files;
    writeFileMakingFolders(files.file("map.png"), makePng(64, 64, testPattern));
    writeFileMakingFolders(files.file("large.png"), flatGreyPng(4096, 4096));
    writeFileMakingFolders(files.file("second.png"), flatGreyPng(4096, 4096));
    hostHome.write(
        "config/quillmoor/settings.xml",
        hostWithLargeMapsSettings("<value name=\"PictureSessionMegapixels\" type=\"dword\">50</value>"));
    const int port = freeLoopbackPort();
    CProcessGroup group;
    ASSERT_EQ(group.start(hostsAndJoinsPeer(hostHome, port, "ruleset_image_steps", "ImageSteps", "host", "",
                                            {"QM_SCENARIO_PICTURE=" + files.file("map.png"),
                                             "QM_SCENARIO_LARGE_PICTURE=" + files.file("large.png"),
                                             "QM_SCENARIO_HUGE_PICTURE=" + files.file("second.png"),
                                             "QM_SCENARIO_INK_HUGE=1"})),
              0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 90))
        << readConsoleLog(hostHome);
    const std::string log = readConsoleLog(hostHome);
    EXPECT_NE(log.find("host huge drawing: 4096x4096 "), std::string::npos) << log;
    EXPECT_EQ(log.find("Image not loaded"), std::string::npos) << log;

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 60000).status, 0) << readConsoleLog(hostHome);
}

// A hostile host shared maps each under the picture budget: one PNG of 538 KB and 11500 x 11500 pixels
// took 2.1 GB on the host and on a joining client, three of them 6.2 GB. All the pictures of a session
// together now have a budget, the same on host and client; past it a picture is refused with a line that
// names the setting.
TEST(HostilePeerScenario, PicturesTogetherStayWithinTheSessionsBudget)
{
    CTempDir hostHome, cyHome, files;
    writeFileMakingFolders(files.file("map.png"), makePng(64, 64, testPattern));
    writeFileMakingFolders(files.file("large.png"), flatGreyPng(4096, 4096));
    writeFileMakingFolders(files.file("second.png"), flatGreyPng(4096, 4096));
    for (CTempDir* home : {&hostHome, &cyHome})
        home->write(
            "config/quillmoor/settings.xml",
            hostWithLargeMapsSettings("<value name=\"PictureSessionMegapixels\" type=\"dword\">24</value>"));
    writeCyrasCharacter(cyHome);
    const int port = freeLoopbackPort();
    // Without the session's budget both maps load whole on each side; with it one does.
    constexpr uint64_t kAddressSpace = 3ull << 30;
    CProcessGroup group;
    ASSERT_EQ(group.start(memoryCapped(
                  hostsAndJoinsPeer(hostHome, port, "ruleset_image_steps", "ImageSteps", "host", "",
                                    {"QM_SCENARIO_PICTURE=" + files.file("map.png"),
                                     "QM_SCENARIO_LARGE_PICTURE=" + files.file("large.png"),
                                     "QM_SCENARIO_HUGE_PICTURE=" + files.file("second.png")}),
                  kAddressSpace)),
              0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 90))
        << readConsoleLog(hostHome);
    const std::string refused =
        "Image not loaded, the session's pictures would pass their budget (4096 x 4096 "
        "beside ";
    const std::string setting =
        "megapixels in use; the PictureSessionMegapixels setting allows 24 megapixels "
        "together): images/";
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, refused, 30)) << readConsoleLog(hostHome);
    EXPECT_NE(readConsoleLog(hostHome).find(setting), std::string::npos) << readConsoleLog(hostHome);

    ASSERT_EQ(group.start(
                  memoryCapped(hostsAndJoinsPeer(cyHome, port, "ruleset_image_steps", "ImageSteps", "client",
                                                 "Cy", {"QM_SCENARIO_PICTURE=" + files.file("map.png")}),
                               kAddressSpace)),
              1);
    EXPECT_TRUE(waitForLogLine(group, 1, cyHome, refused, 90)) << readConsoleLog(cyHome);
    EXPECT_NE(readConsoleLog(cyHome).find(setting), std::string::npos) << readConsoleLog(cyHome);

    group.sendSignal(1, SIGTERM);
    EXPECT_EQ(group.wait(1, 60000).status, 0) << readConsoleLog(cyHome);
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 60000).status, 0) << readConsoleLog(hostHome);
}

namespace
{
// Takes whole frames from the peer without keeping them, up to `bytes` of them; the number of bytes taken,
// and of out-of-band messages among them.
struct SDrained
{
    uint64_t bytes = 0;
    size_t messages = 0;
};
SDrained drainFrames(SRawPeer& peer, uint64_t bytes = UINT64_MAX)
{
    SDrained drained;
    peer.connection->run();
    while (drained.bytes < bytes)
    {
        std::unique_ptr<CNetMessage> message = takeFrame(*peer.connection);
        if (!message)
            break;
        drained.bytes += message->getFrameSize();
        drained.messages += message->isCode("COOBR", 5) ? 1 : 0;
    }
    return drained;
}

// The peer says a line and drops what it receives until the line comes back.
testing::AssertionResult lineComesBackThroughWhatWaits(SRawPeer& peer, const std::string& name,
                                                       const std::string& text)
{
    peer.send(chatFrame(name, text));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(scaledSeconds(60));
    while (std::chrono::steady_clock::now() < deadline && !peer.closed())
    {
        peer.connection->run();
        while (std::unique_ptr<CNetMessage> message = takeFrame(*peer.connection))
        {
            CChatMessage chat;
            if (message->isCode("CHATR", 5) && chat.readWire(*message, EChatWireForm::Full) &&
                chat.text == text)
                return testing::AssertionSuccess();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return testing::AssertionFailure() << "'" << text << "' did not come back";
}
} // namespace

namespace
{
struct SReaderCase
{
    const char* what;
    uint64_t readBytes;
    int pauseMs;
};

// Six writers send bursts of out-of-band messages of 60 KB that the host relays to everyone, a burst into
// each of the reader's pauses; the writers read everything. Runs until the host drops someone, and gives
// the host's log.
std::string floodAReader(const SReaderCase& c, const std::string& readerName)
{
    constexpr int kWriters = 6;
    // A burst is 25 messages of 60 KB from each writer, 9 MB for every reader. It comes 1.3 s into the
    // reader's pause: long after the reader's queue last moved.
    constexpr size_t kMessagesPerBurst = 25;
    constexpr int kBurstAfterMs = 1300;
    const bool readerStays = readerName == "Ann";
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    CProcessGroup group;
    EXPECT_TRUE(hostStarted(group, hostHome, port));
    auto ann = logIn("127.0.0.2", port, readerName);
    std::vector<std::unique_ptr<SRawPeer>> writers;
    std::vector<std::string> bursts;
    for (int i = 0; i < kWriters; ++i)
    {
        const std::string name = "Writer" + std::to_string(i);
        writers.push_back(logIn("127.0.6." + std::to_string(i + 1), port, name));
        CNetMessage message("COOBQ");
        message.writeInt(1);
        message.writeString("flood");
        message.writeString(std::string(60000, char('a' + i)));
        const uint8_t* frame = message.prepareFrame();
        std::string burst;
        for (size_t n = 0; n < kMessagesPerBurst; ++n)
            burst.append(reinterpret_cast<const char*>(frame), message.getFrameSize());
        bursts.push_back(burst);
    }
    EXPECT_TRUE(lineComesBackThroughWhatWaits(*ann, readerName, "before the flood"));
    auto writersGone = [&]
    { return std::all_of(writers.begin(), writers.end(), [](const auto& w) { return w->closed(); }); };
    auto anyWriterGone = [&]
    { return std::any_of(writers.begin(), writers.end(), [](const auto& w) { return w->closed(); }); };
    // The writers read everything, all the time; the messages they have seen come back.
    size_t seen = 0;
    auto drainWriters = [&]
    {
        for (auto& writer : writers)
            seen += drainFrames(*writer).messages;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(scaledSeconds(180));
    size_t sentMessages = 0;
    while (std::chrono::steady_clock::now() < deadline && !anyWriterGone() && !ann->closed())
    {
        // The reader reads what it reads at a time (all there is, when the host has less for it).
        uint64_t read = 0;
        const auto readUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (read < c.readBytes && std::chrono::steady_clock::now() < readUntil && !ann->closed())
        {
            read += drainFrames(*ann, c.readBytes - read).bytes;
            drainWriters();
        }
        // Then it pauses; the writers send a burst into the pause, and the pause lasts until the host has
        // relayed all of it (every writer has every message back).
        const auto pauseStart = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < pauseStart + std::chrono::milliseconds(kBurstAfterMs))
        {
            drainWriters();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::vector<size_t> sent(kWriters, 0);
        const auto burstUntil = std::chrono::steady_clock::now() + std::chrono::seconds(scaledSeconds(20));
        while (std::chrono::steady_clock::now() < burstUntil && !anyWriterGone() && !ann->closed())
        {
            bool all = true;
            for (int i = 0; i < kWriters; ++i)
            {
                SRawPeer& writer = *writers[size_t(i)];
                const std::string& burst = bursts[size_t(i)];
                const size_t part = std::min<size_t>(writer.connection->getSendBytesAvailable(),
                                                     burst.size() - sent[size_t(i)]);
                if (part > 0 && writer.connection->send(burst.data() + sent[size_t(i)], uint32_t(part)))
                    sent[size_t(i)] += part;
                all = all && sent[size_t(i)] == burst.size();
            }
            drainWriters();
            if (all)
                break;
        }
        sentMessages += kWriters * kMessagesPerBurst;
        const auto relayedUntil = std::chrono::steady_clock::now() + std::chrono::seconds(scaledSeconds(20));
        while (std::chrono::steady_clock::now() < relayedUntil && !anyWriterGone() && !ann->closed() &&
               (seen < sentMessages * kWriters ||
                std::chrono::steady_clock::now() < pauseStart + std::chrono::milliseconds(c.pauseMs)))
        {
            drainWriters();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (readerStays)
    {
        // The host closes a dropped writer's connection; the others follow within a few steps.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(scaledSeconds(20));
        while (std::chrono::steady_clock::now() < settle && !writersGone())
        {
            drainWriters();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(writersGone()) << sentMessages << " messages sent";
        EXPECT_FALSE(ann->closed());
        EXPECT_TRUE(lineComesBackThroughWhatWaits(*ann, readerName, "after the flood"));
    }
    else
    {
        EXPECT_TRUE(ann->closed()) << sentMessages << " messages sent";
        EXPECT_FALSE(anyWriterGone());
        // The writers' session goes on: their lines come back through what the host has for them.
        for (int i = 0; i < kWriters; ++i)
            EXPECT_TRUE(lineComesBackThroughWhatWaits(*writers[size_t(i)], "Writer" + std::to_string(i),
                                                      "still here"));
    }
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 30000).status, 0);
    return readConsoleLog(hostHome);
}
} // namespace

// Six writers flood an honest reader. The reader was judged by whether its queue had moved in the last
// second: one that read 4 MB and paused for 1.5 s, or read steadily on a machine that ran it only every
// 1.3 s, was the one dropped ("'Ann' dropped: more than 48 MB waiting"), and the writers only seconds later,
// for what waited for a reader that had gone. A reader is now judged by what it read over several seconds:
// the writers go, for what they queued for her, and she stays and her chat line still comes back.
TEST(HostilePeerScenario, WritersWhoFloodAReaderThatReadsGoAndTheReaderStays)
{
    const SReaderCase cases[] = {
        {"reads 4 MB, then pauses for 1.5 s", 4u << 20, 1500},
        {"reads steadily, 512 KB whenever a busy machine runs it (every 1.3 s)", 512u << 10, 1300},
    };
    for (const SReaderCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string log = floodAReader(c, "Ann");
        EXPECT_EQ(log.find("Client connection 'Ann' dropped"), std::string::npos) << log;
        for (int i = 0; i < 6; ++i)
            EXPECT_NE(log.find("Client connection 'Writer" + std::to_string(i) + "' dropped: "),
                      std::string::npos)
                << log;
        EXPECT_NE(log.find(" waiting for 'Ann', more than 48 MB there"), std::string::npos) << log;
    }
}

// Regression: a player who owns a character sent 300 KB of formatted text, nesting behind a quote right
// after '<' that the nesting check misread, in six frames, and the host's parser recursed until the stack
// ended; one 65 KB frame of nested text to a node the player may not write kept the host parsing for
// seconds before it was refused. Now the oversized frames are refused before anything is parsed, the same
// text cut as senders cut it is refused as nested too deeply before its parse, and the host goes on: a
// newcomer gets in.
TEST(HostilePeerScenario, NestedFormattedTextNeitherEndsNorHoldsUpTheHost)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome;
    CProcessGroup group;
    ASSERT_TRUE(hostStarted(group, hostHome, port));
    auto ann = logIn("127.0.0.2", port, "Ann");
    auto mallory = logIn("127.0.0.3", port, "Mallory");
    // Mallory takes the character "mask", which she then owns.
    chatUnderLabels(*mallory, {"Masked"});
    ASSERT_TRUE(honestLineComesBack(*ann, "joining"));

    std::string hidden = "<'>";
    for (int i = 0; i < 100000; ++i)
        hidden += "<a>";
    auto update = [](const std::string& path, bool final, const std::string& chunk)
    {
        CNetMessage message("DATAR");
        message.writeString(path);
        message.writeByte(4);
        message.writeString("Mallory");
        message.writeInt(0);
        message.writeByte(final ? 1 : 0);
        message.writeString(chunk);
        const uint8_t* frame = message.prepareFrame();
        return std::string(reinterpret_cast<const char*>(frame), message.getFrameSize());
    };
    auto sendCut = [&](const std::string& path, const std::string& text, size_t piece)
    {
        std::string frames;
        for (size_t start = 0; start < text.size(); start += piece)
            frames += update(path, start + piece >= text.size(), text.substr(start, piece));
        mallory->sendBytes(frames);
    };
    const auto before = std::chrono::steady_clock::now();
    sendCut("charsheet.mask.notes", hidden, (hidden.size() + 5) / 6);
    sendCut("charsheet.mask.notes", hidden, 4000);
    std::string nested;
    for (int i = 0; i < 21000; ++i)
        nested += "<b>";
    sendCut("notes", nested, nested.size());
    sendCut("charsheet.mask.notes", "<p>still <b>hers</b></p>", 4000);

    SRawPeer bob("127.0.0.4", port);
    bob.send(loginFrame("CONNQ", "Bob", "pw"));
    EXPECT_EQ(bob.loginAnswer(), 0);
    // How long the newcomer waited is for the log of this run, not a condition of it.
    std::printf("The second login was answered %lld ms after the hostile frames were sent\n",
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - before)
                    .count());
    EXPECT_TRUE(honestLineComesBack(*ann, "nested formatted text"));
    // The host reads Mallory's frames in the order she sent them: the text cut as senders cut it, then
    // the 65 KB frame to a node of the host's.
    EXPECT_TRUE(waitForStep(
        "the host to refuse the nested text and the 65 KB frame",
        [&]
        {
            const std::string log = readConsoleLog(hostHome);
            return log.find("Formatted text nested deeper than 64 elements is not read") !=
                       std::string::npos &&
                   log.find("in a chunk of " + std::to_string(nested.size()) + " bytes") != std::string::npos;
        },
        kAnswerSeconds));
    EXPECT_TRUE(group.isRunning(0));
    const std::string log = readConsoleLog(hostHome);
    EXPECT_EQ(
        log.find("Database Error: A XML parse error occurred processing file  - Error on line 1: Error"),
        std::string::npos)
        << log;
}

// A lurker reads 64 KB every 4.9 s while the six writers' bursts fill its queue. Reading 64 KB within five
// seconds counted as reading however much waited, so all six writers were dropped "for 'Lurker'" and the
// lurker stayed. A reader is judged by the share of what it is sent that it takes: the lurker goes, and
// the writers stay.
TEST(HostilePeerScenario, AReaderThatTakesASliverOfWhatItIsSentGoesAndTheWritersStay)
{
    const std::string log = floodAReader({"reads 64 KB every 4.9 s", 64u << 10, 4900}, "Lurker");
    EXPECT_NE(log.find("Client connection 'Lurker' dropped: more than 48 MB waiting to be sent"),
              std::string::npos)
        << log;
    size_t drops = 0;
    for (size_t at = log.find("' dropped: "); at != std::string::npos; at = log.find("' dropped: ", at + 1))
        ++drops;
    EXPECT_EQ(drops, 1u) << log;
}

// Regression: a player's move of a token the game master had hidden was refused with no answer, so her copy
// stayed where she dropped it; a refusal for any other reason set it back. Every refused change now sets
// the mover's copy to the host's: a token she may not see is taken from her copy, and the other player
// hears nothing of the refused change while an accepted move reaches her.
TEST(HostilePeerScenario, ARefusedTokenChangeSetsTheMoversCopyBack)
{
    CTempDir hostHome, files;
    const std::string picture = files.file("map.png");
    writeFileMakingFolders(picture, makePng(64, 64, testPattern));
    writeFileMakingFolders(quillmoorDataDir(hostHome) + "tokens/shared/orc.png", makePng(8, 8, testPattern));
    const int port = freeLoopbackPort();
    CProcessGroup group;
    ASSERT_EQ(group.start(hostsAndJoinsPeer(hostHome, port, "ruleset_image_steps", "ImageSteps", "host", "",
                                            {"QM_SCENARIO_PICTURE=" + picture, "QM_SCENARIO_STEPS=share"})),
              0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 90))
        << readConsoleLog(hostHome);
    auto ann = logIn("127.0.0.2", port, "Ann");
    auto bob = logIn("127.0.0.3", port, "Bob");
    ASSERT_TRUE(cueUntilLogLine(group, 0, hostHome, "host shared the board with everyone", 60))
        << readConsoleLog(hostHome);
    // Each visible token comes with its state.
    for (SRawPeer* peer : {ann.get(), bob.get()})
        ASSERT_TRUE(peer->waitFor([&] { return peer->count("TOKAR") == 2 && peer->count("TOKUR") == 2; }));

    // The token ids a peer was sent with a code since its mark.
    auto idsSince = [](const SRawPeer& peer, size_t mark, const char* code)
    {
        std::vector<int> ids;
        for (size_t i = mark; i < peer.received.size(); ++i)
        {
            if (peer.received[i]->getCode() != code)
                continue;
            CNetMessage copy(*peer.received[i]);
            copy.beginRead();
            copy.readString();
            ids.push_back(copy.readInt());
        }
        return ids;
    };
    struct SCase
    {
        const char* name;
        int token;
        std::vector<int> removedFromAnn;
        bool accepted;
    };
    // Token 3 is hidden; tokens 1 and 2 are the host's, shown to everyone.
    const SCase cases[] = {
        {"a hidden token", 3, {3}, false},
        {"a token she sees", 1, {}, true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t annMark = ann->received.size();
        const size_t bobMark = bob->received.size();
        CNetMessage move("TOKUQ");
        move.writeString("board.image");
        move.writeInt(c.token);
        move.writeInt(0x001); // the position: to 44,45, no path, no waypoints
        for (int field : {44, 45, 0, 0})
            move.writeInt(field);
        ann->send(std::move(move));
        // A refused move is answered to Ann; an accepted one goes to the others.
        SRawPeer& told = c.accepted ? *bob : *ann;
        const size_t mark = c.accepted ? bobMark : annMark;
        ASSERT_TRUE(told.waitFor([&] { return told.received.size() > mark; })) << readConsoleLog(hostHome);
        // A request answered after it proves nothing else was on its way to either.
        EXPECT_TRUE(honestListComesBack(*ann, c.name));
        EXPECT_TRUE(honestListComesBack(*bob, c.name));
        EXPECT_EQ(idsSince(*ann, annMark, "TOKDR"), c.removedFromAnn);
        const std::vector<int> updated = idsSince(*bob, bobMark, "TOKUR");
        EXPECT_EQ(std::count(updated.begin(), updated.end(), c.token), c.accepted ? 1 : 0)
            << ::testing::PrintToString(updated);
        EXPECT_TRUE(idsSince(*bob, bobMark, "TOKDR").empty());
    }
    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 60000).status, 0) << readConsoleLog(hostHome);
    EXPECT_EQ(occurrences(readConsoleLog(hostHome), "Refused change of token 3 from 'Ann'"), 1u);
}

// Regression: a player the map is shared with placed a token at y = INT_MAX (or x = INT_MIN): the host's
// token overflowed a signed int as it took the picture's size into account, and the placement went to
// everyone as it came. Moves and paths carried the same numbers. Each is brought into the range a token
// may stand in (at most a map's side off a map of the largest size) with a log line, and the host goes on.
TEST(HostilePeerScenario, TokenPositionsFromAPeerAreBroughtIntoTheMapsRange)
{
    CTempDir hostHome, files;
    const std::string picture = files.file("map.png");
    writeFileMakingFolders(picture, makePng(64, 64, testPattern));
    writeFileMakingFolders(quillmoorDataDir(hostHome) + "tokens/shared/orc.png", makePng(8, 8, testPattern));
    const int port = freeLoopbackPort();
    CProcessGroup group;
    ASSERT_EQ(group.start(hostsAndJoinsPeer(hostHome, port, "ruleset_image_steps", "ImageSteps", "host", "",
                                            {"QM_SCENARIO_PICTURE=" + picture})),
              0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 90))
        << readConsoleLog(hostHome);
    auto ann = logIn("127.0.0.2", port, "Ann");
    auto mallory = logIn("127.0.0.3", port, "Mallory");
    ASSERT_TRUE(honestListComesBack(*ann, "joining"));

    // Each placement gets the next id; the last one stands where the host's mask is revealed.
    const std::pair<int, int> placements[] = {
        {5, INT32_MAX}, {INT32_MIN, 5}, {INT32_MIN, INT32_MAX}, {-32768, 65536}, {20, 20},
    };
    for (const auto& [x, y] : placements)
    {
        CNetMessage token("TOKAQ");
        token.writeString("map");
        token.writeString("tokens/shared/orc.png");
        token.writeInt(x);
        token.writeInt(y);
        mallory->send(std::move(token));
    }
    // The player's move of the visible token (its own) to the far corner of the int range, along a path of
    // the largest steps.
    CNetMessage move("TOKUQ");
    move.writeString("map");
    move.writeInt(5);
    move.writeInt(0x001);
    move.writeInt(INT32_MAX);
    move.writeInt(INT32_MIN);
    move.writeInt(2);
    for (int i = 0; i < 2; ++i)
    {
        move.writeInt(INT32_MAX);
        move.writeInt(INT32_MIN);
    }
    move.writeInt(1);
    move.writeInt(INT32_MIN);
    move.writeInt(INT32_MAX);
    mallory->send(std::move(move));
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome,
                               "A token update's position out of range was brought into range", 60))
        << readConsoleLog(hostHome);
    EXPECT_TRUE(honestListComesBack(*ann, "the placements and the move"));
    ASSERT_TRUE(cueUntilLogLine(group, 0, hostHome, "host tokens: 1:", 60)) << readConsoleLog(hostHome);
    const std::string reported = readConsoleLog(hostHome);
    const size_t at = reported.rfind("host tokens: ");
    EXPECT_EQ(reported.substr(at, reported.find('\n', at) - at),
              "host tokens: 1:5,65536:; 2:-32768,5:; 3:-32768,65536:; 4:-32768,65536:; 5:65536,-32768:'");

    group.sendSignal(0, SIGTERM);
    EXPECT_EQ(group.wait(0, 60000).status, 0) << readConsoleLog(hostHome);
    const std::string log = readConsoleLog(hostHome);
    EXPECT_EQ(occurrences(log, "A TOKAQ position out of range from 'Mallory' was brought into range"), 3u)
        << log;
}
