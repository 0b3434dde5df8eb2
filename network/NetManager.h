// The process-wide network role and the network manager's face to the rest of the system.
// The peer connections themselves live behind this interface.
#pragma once

enum ENetMode
{
    kNetModeNone = 0,       // the launcher
    kNetModeLocal = 1,      // playing alone
    kNetModeHost = 2,
    kNetModeClient = 3,     // client in game
    kNetModeClientJoin = 4, // client joining
};

extern ENetMode gNetMode;
// The session state; kSessionRunning while a session runs.
extern int gSessionState;
constexpr int kSessionRunning = 5;

class CNetManager
{
public:
    // Whether a session object exists (set by whoever starts and ends sessions; tests set it directly).
    static bool hasSession();
    static void setHasSession(bool present);

    static bool isHost();
    static bool isClient();
    static bool isNetworked();
};
