/*
 * Provides loopback clients for a host that runs in the same process, with both ends stepped by
 * hand. logIn opens a connection, sends the login frame and steps client and host in turn until
 * the host knows the user; roundTrip then does the same with a prepared frame until a chat answer
 * arrives. The host must already be listening.
 */
#include "support/BenchHost.h"

#include "protocol/NetManager.h"

#include <chrono>

void echoChat(CNetMessage& message, CNetUser&)
{
    CNetManager::relayQueryToOthers(message, nullptr);
}

std::string frameOf(CNetMessage message)
{
    const uint8_t* frame = message.prepareFrame();
    return std::string(reinterpret_cast<const char*>(frame), message.getFrameSize());
}

CNetMessage loginMessage(const std::string& name, const std::string& password)
{
    CNetMessage login("CONNQ");
    login.writeString(name);
    login.writeString(password);
    for (int byte : {3, 3, 5})
        login.writeByte(uint8_t(byte));
    return login;
}

bool takeFrames(qmplat::CConnection& connection, const char* code)
{
    bool seen = false;
    std::unique_ptr<CNetMessage> message;
    // Reads on after a match, so that no complete frame is left over to be mistaken for a later
    // answer.
    while (CNetManager::readFrame(connection, message) == CNetManager::EFrameRead::Frame)
        seen = seen || message->getCode() == code;
    return seen;
}

std::unique_ptr<qmplat::CConnection> openFrom(const std::string& source)
{
    auto connection = std::make_unique<qmplat::CConnection>();
    connection->setLocalAddress(source);
    connection->connect("127.0.0.1", CNetManager::getListenPort());
    return connection;
}

std::unique_ptr<qmplat::CConnection> logIn(const std::string& name, const std::string& source)
{
    std::unique_ptr<qmplat::CConnection> connection = openFrom(source);
    const std::string frame = frameOf(loginMessage(name, ""));
    connection->send(frame.data(), uint32_t(frame.size()));
    // The limit ends a login that never succeeds; the connection is returned all the same.
    for (int round = 0; round < 100000 && CNetManager::findConnectedUser(name) == nullptr; ++round)
    {
        connection->run();
        CNetManager::update();
    }
    takeFrames(*connection, "CONNR");
    return connection;
}

double roundTrip(qmplat::CConnection& honest, const std::string& line, void (*step)())
{
    const auto start = std::chrono::steady_clock::now();
    honest.send(line.data(), uint32_t(line.size()));
    honest.run();
    // If no answer comes within the limit, the time spent waiting is returned like any other.
    for (int round = 0; round < 1000000; ++round)
    {
        CNetManager::update();
        if (step)
            step();
        honest.run();
        if (takeFrames(honest, "CHATR"))
            break;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
