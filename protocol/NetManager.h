// The network manager: one object per running session that owns the connected users and their outgoing
// queues, the host's listener and its door (protocol/HostDoor.h, which takes the logins), the client's
// connection to its host, and the per-frame step that moves whole frames. Every send queues a copy; nothing
// reaches a socket before the next update. The static functions are the face the rest of the system uses.
#pragma once

#include "base/Session.h"
#include "base/ShownName.h"
#include "base/Version.h"
#include "platform/PortMapper.h"
#include "protocol/CampaignUsers.h"
#include "protocol/HostDoor.h"
#include "protocol/ImageClient.h"
#include "protocol/LoginGate.h"
#include "protocol/SendBudget.h"
#include "protocol/SessionReport.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CNetMessage;
class CNetUser;
namespace qmplat
{
class CConnection;
class CListener;
class CWebServer;
struct SSendPiece;
} // namespace qmplat

// The session state: kSessionRunning while a session runs, kSessionLeaving once the user asked to leave it
// (the next reload returns to the launcher).
extern int gSessionState;
constexpr int kSessionRunning = 4;
constexpr int kSessionLeaving = 5;

class CNetManager
{
public:
    // The login's version bytes: the compatibility version, which peers compare.
    static constexpr int kProtocolMajor = kCompatibilityMajor;
    static constexpr int kProtocolMinor = kCompatibilityMinor;
    static constexpr int kProtocolBuild = kCompatibilityPoint;
    static constexpr uint64_t kKeepAliveMs = 15000;
    // How long, and for how many users, the tokens of users who left are remembered.
    static constexpr uint64_t kDepartedTokenMs = 60000;
    static constexpr size_t kMaxDepartedTokens = 256;
    static constexpr uint64_t kReconnectHoldMs = 60000;
    static constexpr uint64_t kReconnectStepMs = 5000;
    static constexpr int kMaxReconnectAttempts = 5;
    static constexpr uint64_t kLoginTimeoutMs = 30000;
    // A join whose login the host has not answered this long after it began gives up, as the host gives up
    // a login it has not had whole within kLoginTimeoutMs: a host answers every login long before (at once,
    // or "too many logins" within its patience).
    static constexpr uint64_t kJoinAnswerMs = kLoginTimeoutMs;
    // Login admission (protocol/LoginGate.h).
    static constexpr size_t kMaxPendingConnections = CLoginGate::kMaxPendingConnections;
    static constexpr size_t kMaxPendingPerAddress = CLoginGate::kMaxPendingPerAddress;
    static constexpr uint64_t kMaxTurnAwaysAtOnce = CLoginGate::kMaxTurnAwaysAtOnce;
    static constexpr size_t kMaxWaitingLogins = CLoginGate::kMaxWaitingLogins;
    static constexpr uint64_t kGuessIntervalMs = CLoginGate::kGuessIntervalMs;
    static constexpr uint64_t kMaxGuessDelayMs = CLoginGate::kMaxGuessDelayMs;
    static constexpr uint64_t kLoginPatienceMs = CLoginGate::kLoginPatienceMs;
    static constexpr uint64_t kCheckBurst = CLoginGate::kCheckBurst;
    static constexpr uint64_t kCheckSpacingMs = CLoginGate::kCheckSpacingMs;
    // A pending connection whose whole first login frame ("CONNQ", "RCONQ" or "FILEX") has not arrived by
    // then is closed, however many bytes it sent.
    static constexpr uint64_t kLoginFrameMs = 5000;
    // The listener's queue is emptied into the host's own, up to kMaxAcceptsPerStep connections a step,
    // where each connection's time counts from when the host took it. Past kMaxQueuedConnections there a
    // newcomer is taken only as the gate's budget of turn-aways lasts, closing the oldest waiting one.
    static constexpr int kMaxAcceptsPerStep = 64;
    static constexpr size_t kMaxQueuedConnections = 512;
    // How often the sockets of complete logins waiting for their check are asked whether they closed.
    static constexpr uint64_t kWaitingLoginPollMs = 50;
    // One connection's frames handled in one step, by count and by time; the rest wait for the next step
    // so that the other users and the window keep their turn.
    static constexpr int kMaxFramesPerStep = 64;
    static constexpr uint64_t kMaxFrameStepMs = 8;
    // The clock is read every few frames, so a flood of small frames does not pay for it frame by frame.
    static constexpr int kFramesPerClockRead = 8;
    // What one step hands a connection at most: as much as the system takes at once while the reader
    // keeps up, so that a reader's queue holds only what it has not read, yet one step stays short.
    static constexpr uint64_t kMaxHandedBytesPerStep = 1u << 20;
    // The send budget (protocol/SendBudget.h).
    static constexpr uint64_t kMaxQueuedBytes = CSendBudget::kMaxQueuedBytes;
    static constexpr uint64_t kMaxSessionQueuedBytes = CSendBudget::kMaxSessionQueuedBytes;
    static constexpr size_t kMaxUserNameLength = 64;
    static constexpr uint64_t kShutdownFlushMs = 15000;
    static constexpr uint64_t kTerminateFlushMs = 1000;
    static constexpr uint64_t kCloseWaitMs = 1500;
    // Downloads stepped per frame that are still under way; the rest wait their turn.
    static constexpr int kMaxSteppedDownloads = 10;
    // What a client downloads from its host's file server in one session, unless the "JoinDownloadLimit"
    // setting (megabytes) says otherwise.
    static constexpr uint64_t kDefaultDownloadLimit = uint64_t(2048) << 20;

    ~CNetManager();

    // --- Session ------------------------------------------------------------------------------------
    // Ends a running session and creates a new manager in the given mode; 1 on success.
    static int startSession(ENetMode mode);
    // Says goodbye to the peers ("EXITR" or "EXITQ"), flushes and deletes the manager.
    static void endSession();
    static CNetManager* get();
    static bool hasSession() { return get() != nullptr; }
    // A manager without sockets in the current mode (tests and benchmarks stand in for a session); false
    // deletes it without goodbyes.
    static void setHasSession(bool present);
    // The bytes a client's downloads may bring in one session; past it the client leaves the session.
    static void setDownloadLimit(uint64_t bytes);

    static bool isHost();
    static bool isClient();
    // The hosted campaign's users of earlier sessions; null without a session.
    static CCampaignUsers* campaignUsers();
    static bool isNetworked();

    // The per-frame step.
    static void update();

    // --- Sending: the caller keeps its message, a copy is queued ---------------------------------------
    static int queueMessage(const CNetMessage& message, CNetUser* user);
    static int sendToUser(const CNetMessage& message, CNetUser* user);
    static int sendToHost(const CNetMessage& message);
    static int send(const CNetMessage& message, CNetUser* user);
    static int broadcast(const CNetMessage& message, CNetUser* exceptUser);
    static int relayQueryToOthers(CNetMessage& message, CNetUser* sender);
    // Names of users; the empty name is the host itself. Null or empty: everyone.
    static int sendToUsers(CNetMessage& message, const std::set<std::string>* names);
    // Tests watch what is queued (recipient name; empty for a client's host).
    using QueueObserver = void (*)(const CNetMessage& message, const std::string& recipient);
    static void setQueueObserver(QueueObserver observer);

    // --- Users (host) --------------------------------------------------------------------------------
    static CNetUser* findConnectedUser(const std::string& name);
    // The connected user of that name, else the one whose name reads as it (the look-alike rule of
    // logins, which keeps two users from reading alike); null when none does.
    static CNetUser* findConnectedUserReadAs(const std::string& name);
    static void getConnectedUserNames(std::vector<std::string>& names);
    static std::vector<CNetUser*> getConnectedUsers();
    static bool isConnectedUser(const CNetUser* user);
    // Whether someone other than the owner already goes by a name that reads as this one, compared as
    // namesLookAlike does: the game master, another listed user (present, or with its seat held), a user
    // the campaign knows, one of the program's own voices, or a character of another user. A character's
    // label and a chat line's mood may not show such a name.
    static bool isNameTaken(const std::string& name, const std::string& owner);
    // The same for the keys of a name the caller made once (nameKeys); each source is looked up, not
    // walked.
    static bool isNameTaken(const SNameKeys& keys, const std::string& owner);
    // The listed user (present, or with its seat held) other than the owner whose name reads as a name of
    // these keys; null when none does.
    static CNetUser* findListedUserReadAs(const SNameKeys& keys, const std::string& owner);
    // Every listed user whose name reads as a name of these keys.
    static std::vector<CNetUser*> findListedUsersReadAs(const SNameKeys& keys);
    // A user the campaign knows whose name reads as, without being, this one: nobody but that user may log
    // in under it, whoever came first. Null when none.
    static const CNetUser* findKnownUserReadAs(const std::string& name);
    static bool hasConnectedUsers();
    // The name of the user who held this file-server token and left the session in the last minute, else
    // empty: a request of his that was on its way as he left is no stranger's.
    static std::string findDepartedFileTokenOwner(const std::string& token);
    static bool kickUser(const std::string& name);
    // Removes a user for good, its connection closed for the reason given (logged); null makes a client leave
    // the session.
    static void disconnectUser(CNetUser* user, const std::string& why = std::string());
    // Lists a user (with its connection, or held without one until the deadline).
    void addUser(CNetUser* user, std::unique_ptr<qmplat::CConnection> connection, uint64_t reconnectDeadline);
    // Unlists a user without the goodbyes of disconnectUser (its queue and connection go; a connection still
    // open is logged as closed for the reason given).
    void removeUserRecord(CNetUser* user, const std::string& why);

    // --- Dispatch ------------------------------------------------------------------------------------
    // A handler takes the message and its sender: a client's user on the host, the host's user (hostUser)
    // on a client and for the host's own deliveries.
    using MessageHandler = void (*)(CNetMessage& message, CNetUser& sender);
    // One handler per code that the protocol table (protocol/Protocol.h) hands to a handler; any other
    // code is refused (logged). Null removes the handler.
    static void setMessageHandler(const char* code, MessageHandler handler);
    static MessageHandler getMessageHandler(const std::string& code);
    // Hands a received frame to the handler of its code once the table lets it travel from its sender to
    // this side (a client's frame to the host, the host's to a client; the host's own deliveries go
    // anywhere) and, where the table asks for it, its sender is a logged-in user. Connection null is a
    // local delivery; user null (or a user without a name) is the host. Returns whether a handler ran.
    static bool dispatch(CNetMessage& message, qmplat::CConnection* connection, CNetUser* user);
    // A local delivery under a sender name, the empty name being the host (tests and the host's own
    // messages).
    static bool dispatchMessage(CNetMessage& message, const std::string& sender);
    // The record that stands for the host as a sender: no name, never in the registry of users.
    static CNetUser& hostUser();
    // The sender as a client's user; null for the host.
    static CNetUser* asClient(CNetUser& sender) { return &sender == &hostUser() ? nullptr : &sender; }
    // A handler's sender as a log line names it: "the host" for the empty name the host's messages come
    // under, else the name in quotes.
    static std::string senderForLog(const std::string& name);

    // --- Hosting and joining -------------------------------------------------------------------------
    // Host: listens on the game port; false when the port cannot be opened, with why (an errno value) in
    // listenError when it is given.
    static bool startHosting(int port, int* listenError = nullptr);
    static int getListenPort();
    // A client: the host and port it joined ("host:port", "[v6 address]:port"); empty without a manager.
    static std::string getJoinedAddress();
    // Client: stores the settings for reconnection, opens the connection and queues the login.
    static int connectToHost(const std::string& alias, const std::string& host, int port,
                             const std::string& password, const std::string& userName);
    // 0 while waiting, 1 when logged in, a negative EConnectResult on failure.
    static int pollConnect();
    static void requestCampaignData();
    static void pollDownload();
    // The text of a result; a name refusal says why, when the host's answer said so.
    static std::string getConnectErrorText(int result);
    // The same, with the wait a "too many logins" answer names and whether the logins of the client's own
    // network are why (otherwise the host is busy with many logins).
    static std::string getConnectErrorText(int result, uint32_t retrySeconds, bool ownNetwork = true);
    static std::string getNameRefusalText(ENameRefusal reason);
    // Why a name cannot log in whoever is in the session: empty, too long, or changed by the host's rule
    // for names (filtered is the name after that rule); None when it can.
    static ENameRefusal checkNameForm(const std::string& name, const std::string& filtered);

    // --- Files from the host's file server ------------------------------------------------------------
    // Client (in game or joining): queues the download of a file of the host; 1, or 0 elsewhere. With an
    // expectation the reply may not claim more than its size and the file must match its digest.
    static int requestFile(const std::string& remotePath, bool memoryOnly, EFileTransferType type,
                           const std::string& nodePath, const SFileExpectation* expectation = nullptr);
    // Hands a finished download on by its type (only for a download that finished).
    static void onFileTransferComplete(CImageClient& download, int result);
    static size_t getDownloadCount();
    // Client: whether a download of the remote path is listed (under way, waiting its turn or waiting to be
    // tried again) and, if so, the bytes all downloads from the host have received so far: while they grow,
    // the list moves and that download with it.
    static bool findDownload(const std::string& remotePath, uint64_t& bytesSoFar);
    // Host: the file server's connections (tests).
    static size_t getFileServerConnectionCount();

    // --- Connection loss and statistics -------------------------------------------------------------
    static void resetSessionStatistics();
    static void beginUserTime(const std::string& name);
    static void endUserTime(const std::string& name);
    static std::map<std::string, int32_t> getConnectedSeconds();

    // Drops the handed-over frames of a queue that can no longer wait in a send buffer holding `waiting`
    // bytes (a frame leaves only once none of its bytes can still be there).
    // Returns the frame bytes that left the queue.
    static uint64_t pruneSentMessages(std::list<CNetMessage>& queue, uint32_t waiting);
    // After a loss: dice in flight and keep-alives go; everything else is sent again from its first byte.
    // Returns the frame bytes that left the queue.
    static uint64_t requeueAfterLoss(std::list<CNetMessage>& queue);

    // --- Usage report and port mapping (NetManagerServices.cpp) ---------------------------------------
    // Host: after a session of at least 15 minutes, the usage report goes to the web services on a worker
    // thread, when their address is set.
    static ESessionReport sendSessionReport();
    // Asks the router, off the main thread, to forward the game port to this computer; false when it
    // cannot be asked. The outcome arrives later in getPortMappingState.
    static bool addPortMapping();
    static qmplat::EPortMapState getPortMappingState();
    // Undoes the mapping once its pending request has ended; false when none was asked for.
    static bool removePortMapping();

    // Inspection for tests.
    static const std::list<CNetMessage>* getQueue(const std::string& name);
    static size_t getPendingCount();
    static uint64_t getQueuedBytes(const std::string& name);
    static int getReconnectAttempts();
    static bool isReconnecting();
    // Client: called once the host has taken a reconnection. What was on its way on the lost connection
    // may be gone, so what waits for an answer sent on it asks again. A handler is added once.
    using ReconnectHandler = void (*)();
    static void addReconnectHandler(ReconnectHandler handler);

    enum class EFrameRead
    {
        None,
        Frame,
        TooLong,
    };
    // Takes the next whole frame the connection received into out (Frame); None while it is incomplete
    // (or could not be held, and was dropped), TooLong when its header claims more than a message may
    // carry (the frame stays unread).
    static EFrameRead readFrame(qmplat::CConnection& connection, std::unique_ptr<CNetMessage>& out);
    // Writes the frame to the connection at once, past the queues; false when it could not.
    static bool writeDirect(qmplat::CConnection& connection, CNetMessage& message);
    // Closes the connection after what it holds has gone (waiting a short while).
    static void closeConnection(std::unique_ptr<qmplat::CConnection> connection);
    // A player's connection that its peer closed is ordinary play (a refused login, a player who left or
    // whose program ended): a notice; an error or a missing connection stays a warning.
    static void logPlayerConnectionState(const std::string& label, const qmplat::CConnection* connection);

private:
    explicit CNetManager(ENetMode mode);

    void hostStep();
    void clientStep();
    // Steps the downloads from the front until kMaxSteppedDownloads are under way; returns the bytes
    // received. With complete, finished ones are handed on; otherwise (joining) they are only removed.
    uint32_t stepDownloads(bool complete);
    // Past the download limit: the downloads stop, the user is told and the client leaves the session.
    // A file the joining client cannot do without failed for good: the join ends, saying which and why.
    void leaveJoinWithoutFile(const CImageClient& download);
    void stopDownloadsOverLimit();
    // Flushes the queue and takes the frames that arrived; the connection itself runs only when it is
    // active (something to read, or bytes waiting that the system can take).
    void pollRecipient(CNetUser* user, bool active = true);
    void flushQueue(const std::string& name, qmplat::CConnection& connection);
    void checkKeepAlive(const std::string& name);
    void sendReconnect();
    void onConnectionLost(CNetUser* user);
    void requeue(const std::string& name);
    void flushAll();
    bool pollForShutdown(CNetUser* user);

    int onConnectReply(CNetMessage& message);
    static void onExitQuery(CNetMessage& message, CNetUser& sender);
    static void onExitReply(CNetMessage& message, CNetUser& sender);
    static void onReconnectReply(CNetMessage& message, CNetUser& sender);
    // Drops the users the send budget names while the queues hold too much: a connected one is treated as
    // lost (its queue, which it does not read, is dropped); a held one is given up.
    void dropOverflowingUsers();
    // The bytes waiting in the readers' queues (one reader's, or every listed user's when none), by the
    // user that answers for them.
    CSendBudget::Charges queueCharges(const std::string* reader) const;
    // Treats the user as lost for the bytes it answers for; the messages of its that still wait for
    // others go too.
    void dropQueueCause(CNetUser* user, const std::string& reason);
    void dropQueueOwner(CNetUser* user, const std::string& reason);
    void eraseQueue(const std::string& name);
    void forgetDepartedTokens();

    static std::string describeState(const std::string& label, const qmplat::CConnection* connection);

    std::map<std::string, std::list<CNetMessage>> m_queues;
    std::map<std::string, uint64_t> m_keepAliveDeadlines;
    // The file-server tokens of the users who left lately, oldest first.
    struct SDepartedToken
    {
        std::string token;
        std::string name;
        uint64_t leftAt = 0;
    };
    std::list<SDepartedToken> m_departedTokens;
    std::unique_ptr<qmplat::CListener> m_listener;
    std::unique_ptr<qmplat::CWebServer> m_fileServer;
    std::list<std::unique_ptr<CImageClient>> m_downloads;
    bool m_campaignDataComplete = false;
    uint32_t m_campaignDataBytes = 0;
    uint64_t m_fileBytes = 0;
    // Every file byte received in this session.
    uint64_t m_downloadedBytes = 0;
    std::vector<CNetUser*> m_users;
    CHostDoor m_door;
    std::vector<qmplat::CConnection*> m_userSockets;
    std::vector<uint8_t> m_userActive;
    // The frames one flush hands a connection together (kept to spare allocations).
    std::vector<qmplat::SSendPiece> m_handedPieces;
    std::vector<CNetMessage*> m_handedMessages;
    CSendBudget m_budget;
    std::unique_ptr<qmplat::CConnection> m_hostConnection;
    // When a join's login is given up unanswered (0: no join under way).
    uint64_t m_joinDeadline = 0;
    uint64_t m_reconnectDeadline = 0;
    uint64_t m_nextReconnectAttempt = 0;
    int m_reconnectAttempts = 0;
    // A client that asked to return to the launcher asks once.
    bool m_returning = false;
    // The host said it ends the game ("EXITR"), rather than its connection being lost.
    bool m_hostEnded = false;
    uint64_t m_sessionStart = 0;
    // The host asked for a port mapping, which goes with the manager.
    bool m_portMappingAsked = false;
    std::map<std::string, uint64_t> m_connectionStarts;
    // The listed users under each of their names' keys: a name is looked up here, never compared with each
    // of them.
    CNameIndex<CNetUser*> m_usersByName;
    std::map<std::string, int32_t> m_connectedSeconds;
    // A client's connection settings, kept for reconnection.
    std::string m_alias;
    std::string m_hostAddress;
    int m_port = 0;
    std::string m_password;
    std::string m_userName;
    // The token the host handed out with this client's login; every file request carries it.
    std::string m_fileToken;
    // The key the host handed out with this client's login; its reconnections carry it.
    std::string m_reconnectKey;
};
