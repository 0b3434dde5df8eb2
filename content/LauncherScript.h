// The launcher's script package "Launcher": leaving the launcher for a local, hosted or joined session,
// the per-frame poll that carries a joining client into the game, campaigns and their properties, the
// user's defaults and connection history, the web-service requests and the content queries. One
// process-wide object; its face exists only in the launcher.
#pragma once

#include "script/ScriptBase.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ILauncherRequest;
class ILauncherListener;

enum class ELaunchState
{
    Idle = 0,
    Connecting = 1,
    Downloading = 2,
    Downloaded = 3,
    Session = 4,
    Leaving = 5,
};

// A script function kept for a later call, in the script registry under a key of its own.
struct SLauncherCallback
{
    lua_State* state = nullptr;
    std::unique_ptr<char> key;
    explicit operator bool() const { return key != nullptr; }
};

class CLauncherScript : public CScriptBase
{
public:
    CLauncherScript();
    ~CLauncherScript() override;

    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;

    // Creates the face and publishes it as the global package "Launcher"; the stack is left as it was.
    void publishScriptPackage();

    // Called by the network update while the network mode is none or client joining.
    void poll();
    void reportConnectionProgress(bool status, bool done, uint32_t totalKB, uint32_t receivedKB,
                                  const char* text, int count);
    // Forgets every callback and drops every request; the history and the launch state stay.
    void releaseRequests();

    // The one launch state of the process (the session state the mode switch also reads and sets).
    ELaunchState getLaunchState() const;
    void setLaunchState(ELaunchState state);

    // Connection history: (address, user name) pairs, most recent first.
    void loadConnectionHistory();
    void addConnectionHistoryEntry(const std::string& address, const std::string& userName);
    void removeConnectionHistoryEntry(const std::string& address, const std::string& userName);
    void saveConnectionHistory();
    const std::vector<std::pair<std::string, std::string>>& getConnectionHistory() const { return m_history; }

    // The ruleset of each campaign cached from a host, as getLocalCampaignList last found them.
    std::map<std::string, std::string> m_cachedCampaignRulesets;

    // Bodies of the script functions reach the object through these.
    void storeCallback(SLauncherCallback& slot, lua_State* L, int index);
    void forgetCallback(SLauncherCallback& slot);
    // Pushes the callback's function; false (nothing pushed) when it is gone or not a function.
    bool pushCallback(const SLauncherCallback& slot);
    // Calls the pushed function and its arguments in protected mode; errors are logged.
    void callPushed(int argumentCount);

    // A join that ends before the session: the launch state goes back to idle and the script's result
    // callback hears (false, the text, the result, the host and port tried).
    void failJoin(const std::string& text, int result);
    void pollAliasRequest();
    void pollConnectionTest();
    void pollExternalIpRequest();
    void endConnectionTest();
    // Starts the service's request of the connection test (the router has answered when a mapping was asked).
    void startConnectionTestRequest(bool mapped);

    std::vector<std::pair<std::string, std::string>> m_history;
    SLauncherCallback m_resultCallback;
    SLauncherCallback m_progressCallback;
    // The alias and user name of the running join, for the log and the history.
    std::string m_joinAddress;
    std::string m_joinUserName;
    // The host and port the running join tries ("host:port"), named when it fails.
    std::string m_joinTried;

    std::unique_ptr<ILauncherRequest> m_aliasRequest;
    SLauncherCallback m_aliasCallback;
    int m_aliasKind = 0;

    std::unique_ptr<ILauncherRequest> m_externalIpRequest;
    SLauncherCallback m_externalIpCallback;

    std::unique_ptr<ILauncherRequest> m_connectionTestRequest;
    std::unique_ptr<ILauncherListener> m_connectionTestListener;
    SLauncherCallback m_connectionTestCallback;
    uint64_t m_connectionTestStart = 0;
    // Waiting for the router's answer to the test's port mapping.
    bool m_connectionTestMapping = false;
    // The test asked for a port mapping, which it removes when it ends.
    bool m_connectionTestMapped = false;
};

extern CLauncherScript gLauncherScript;

// How long the connection test waits for a connection from outside.
constexpr uint64_t kConnectionTestTimeoutMs = 20000;
// How long the connection test waits for the router's answer to its port mapping before it goes on.
constexpr uint64_t kPortMappingWaitMs = 10000;
