// The process-wide network role and the network manager's face to the rest of the system.
// The peer connections themselves live behind this interface.
#pragma once

#include "base/Session.h"

#include <string>
#include <vector>

class CNetMessage;
class CNetUser;

// The session state: kSessionRunning while a session runs, kSessionLeaving once the user asked to leave it
// (the next reload returns to the launcher).
extern int gSessionState;
constexpr int kSessionRunning = 4;
constexpr int kSessionLeaving = 5;

class CNetManager
{
public:
    // Whether a session object exists (set by whoever starts and ends sessions; tests set it directly).
    static bool hasSession();
    static void setHasSession(bool present);

    static bool isHost();
    static bool isClient();
    static bool isNetworked();

    // Sending and dispatch, until the connections exist: the installed sender delivers a message to a
    // user by name (an empty name: a client's host, or a host's every client); handlers are found by code.
    using MessageSender = void (*)(CNetMessage& message, const std::string& user);
    using MessageHandler = void (*)(CNetMessage& message, const std::string& sender);
    static void setMessageSender(MessageSender sender);
    static void sendMessage(CNetMessage& message, const std::string& user);
    static void setMessageHandler(const char* code, MessageHandler handler);
    // Hands a received message (read position at its start) to the handler of its code; false when none.
    static bool dispatchMessage(CNetMessage& message, const std::string& sender);

    // The users connected to this host, by name (kept by the connection layer; tests set them).
    static void setConnectedUserNames(const std::vector<std::string>& names);
    static std::vector<CNetUser*> getConnectedUsers();
    static bool isConnectedUser(const CNetUser* user);
    static CNetUser* findConnectedUser(const std::string& name);
    // Sends a copy of the message in a network session: to the user; without one, from the host to every
    // connected user and from a client to the host.
    static void send(CNetMessage& message, CNetUser* user);
};
