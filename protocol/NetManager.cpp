/*
 * Runs one network session, as host or as client, from the first connection to the last goodbye.
 * Outgoing messages are copied into one queue per recipient, keyed by user name (the empty name is
 * the client's host), handed to the connection step by step and kept until their bytes have left,
 * so that what a lost connection did not carry can go out on the next one. Incoming frames are cut
 * from the receive buffer by readFrame and pass dispatch, which checks them against the protocol
 * table before a handler runs. A joining client is driven by pollConnect and then pollDownload;
 * after that update() steps the session. Handlers may end the session, so loops compare
 * gNetManager with their own pointer after calling out.
 */
#include "protocol/NetManager.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/LogRepeats.h"
#include "base/Session.h"
#include "base/ShownName.h"
#include "base/Util.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "platform/Messages.h"
#include "platform/Socket.h"
#include "platform/WebServer.h"
#include "protocol/IdentityLookup.h"
#include "protocol/NetFiles.h"
#include "protocol/NetManagerCommon.h"
#include "protocol/NetMessage.h"
#include "protocol/NetSessionHost.h"
#include "protocol/NetUser.h"
#include "protocol/Protocol.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <iterator>
#include <optional>
#include <tuple>
#include <utility>

int gSessionState = 0;

namespace
{
// The one manager, owned through this raw pointer: startSession and setHasSession create it,
// endSession and setHasSession delete it. Null means there is no session, which the static entry
// points test before they touch a member.
CNetManager* gNetManager = nullptr;
// Kept outside the manager, so a limit set before a session begins holds for it and for later
// ones. stepDownloads compares it with the bytes of the whole session, not with those of one file.
uint64_t gDownloadLimit = CNetManager::kDefaultDownloadLimit;
CNetManager::QueueObserver gQueueObserver = nullptr;
// These outlive a session: nothing here empties the list when a manager ends, which is why
// addReconnectHandler passes over a handler it already holds.
std::vector<CNetManager::ReconnectHandler> gReconnectHandlers;

// The client's queue toward its host.
const std::string kHostQueue;
// "EXITR"'s reason byte: the host removed the user who receives it.
constexpr uint8_t kExitRemoved = 1;
// What the launcher says of the game's end when the host told more than that it ended: this user was
// removed, or a reconnection found the host in a session that no longer knows this user.
std::string gEndedBecause;

using netcommon::now;
using netcommon::ownVersionText;
using netcommon::sessionHost;
using netcommon::systemMessage;
using netcommon::versionText;

// The handlers by the place of their code in the protocol table.
std::array<CNetManager::MessageHandler, std::size(kProtocolCodes)>& messageHandlers()
{
    // A local static is built at its first use, so a handler may be installed during the start of
    // the program. The slots start as null, which dispatch takes as "no handler", and the index is
    // that of the code in kProtocolCodes.
    static std::array<CNetManager::MessageHandler, std::size(kProtocolCodes)> handlers{};
    return handlers;
}

// The order of these fields is the wire format that the host's readLoginFrame follows, for a first
// login and a reconnection alike. sendReconnect appends its key after the build byte, so a new
// field put in here would shift where the key is read.
void writeLogin(CNetMessage& message, const std::string& name, const std::string& password)
{
    message.writeString(name);
    message.writeString(password);
    message.writeByte(CNetManager::kProtocolMajor);
    message.writeByte(CNetManager::kProtocolMinor);
    message.writeByte(CNetManager::kProtocolBuild);
}

// The build number is left out on purpose of the test: peers that differ in it alone may play
// together, and onConnectReply merely tells the user of the difference.
bool isCompatible(int major, int minor)
{
    return major == CNetManager::kProtocolMajor && minor == CNetManager::kProtocolMinor;
}

// The wait the host named in its last "too many logins" answer, and whether it named the client's own
// network's logins (rather than its being busy) as why.
uint32_t gRetrySeconds = 0;
bool gRetryOwnNetwork = false;
// A host names at most a day.
constexpr uint32_t kMaxRetrySeconds = 86400;

// Reads the wait of a "too many logins" answer after its result byte (absent from older hosts).
void readRetrySeconds(CNetMessage& message)
{
    // The number comes from the peer, so it is brought into range before it is stored: -5 becomes
    // 0 and 100000 becomes 86400. getConnectErrorText later shows a stored 0 as 1 second.
    const int32_t seconds = message.isAtEnd() ? 0 : message.readInt();
    gRetrySeconds = uint32_t(std::clamp<int32_t>(seconds, 0, int32_t(kMaxRetrySeconds)));
    // Hosts before the reason said "your network" for every such answer.
    gRetryOwnNetwork = message.isAtEnd() || message.readByte() != 0;
}

// Why the host refused the name in its last answer.
ENameRefusal gNameRefusal = ENameRefusal::None;

// Reads the reason of a name refusal after its result byte (absent from older hosts).
void readNameRefusal(CNetMessage& message)
{
    // A reason past SeatTaken (11), say 12 from a newer host, becomes None instead of an enum
    // value no case handles. None gets the general wording, and onReconnectReply treats it like a
    // name still in use, which is worth another attempt.
    const uint8_t reason = message.isAtEnd() ? 0 : message.readByte();
    gNameRefusal = reason <= uint8_t(ENameRefusal::SeatTaken) ? ENameRefusal(reason) : ENameRefusal::None;
}

// The client whose message the host is handling (its number, 0 for none): what the host sends meanwhile is
// on that client's account.
uint32_t gRelayCause = 0;
// The two containers form one numbering: gCauseNames[n] is the name whose entry in gCauseNumbers
// is n. Entry 0 is the empty name and stands for no client. Numbers are not taken back, so one
// stored on a queued message still leads to its name after the client has left.
std::map<std::string, uint32_t> gCauseNumbers;
std::vector<std::string> gCauseNames{std::string()};

uint32_t causeNumber(const std::string& name)
{
    // The size is read before the name is appended, so the number is the index the name is about
    // to get. With only the empty name listed the first client gets 1, the second 2; a known name
    // keeps the number it had.
    auto [found, added] = gCauseNumbers.try_emplace(name, uint32_t(gCauseNames.size()));
    if (added)
        gCauseNames.push_back(name);
    return found->second;
}

// The user's number, kept on the user: every message a client sends is numbered.
uint32_t causeNumber(CNetUser& user)
{
    // 0 means not numbered yet, so the map is searched once per user record and not for each
    // message the user sends.
    if (user.getCauseNumber() == 0)
        user.setCauseNumber(causeNumber(user.getName()));
    return user.getCauseNumber();
}

// An unknown number falls back to entry 0, the empty name. findConnectedUser finds nobody under
// that, so queueCharges charges such a frame to no sender.
const std::string& causeName(uint32_t number)
{
    return gCauseNames[number < gCauseNames.size() ? number : 0];
}

// A message one of whose fields did not fit is never sent: the peer would read the fields left out as
// empty. Every send passes here; the sender learns of it from the result (-1), and the log names the code.
bool isRefusedAsCut(const CNetMessage& message)
{
    if (!message.isWriteCut())
        return false;
    logMessage("Message " + message.getCode() + " not sent: its fields pass the " +
                   std::to_string(CNetMessage::kMaxPayload) + " bytes one message holds",
               kLogNetwork, kLogWarning);
    return true;
}
} // namespace

// --- Dispatch -----------------------------------------------------------------------------------------

void CNetManager::setMessageHandler(const char* code, MessageHandler handler)
{
    // The table takes only codes whose entry says Handler; any other is logged and left alone.
    // Installing a second handler for a code replaces the first, and since the table is static the
    // handler stays installed when the session ends.
    const SProtocolCode* entry = findProtocolCode(code);
    if (entry == nullptr || entry->handling != EHandling::Handler)
    {
        logMessage(std::string("No handler installed for '") + code + "': the protocol hands it to none",
                   kLogNetwork, kLogError);
        return;
    }
    messageHandlers()[protocolCodeIndex(*entry)] = handler;
}

// Null covers both an unknown code and a known one without a handler; the caller cannot tell them
// apart from the result.
CNetManager::MessageHandler CNetManager::getMessageHandler(const std::string& code)
{
    const SProtocolCode* entry = findProtocolCode(code);
    return entry == nullptr ? nullptr : messageHandlers()[protocolCodeIndex(*entry)];
}

// One shared user with an empty name stands for the host as a sender. dispatch tells host from
// client by comparing addresses with this object, so it must be returned by reference and never
// copied for that test.
CNetUser& CNetManager::hostUser()
{
    static CNetUser host{std::string()};
    return host;
}

std::string CNetManager::senderForLog(const std::string& name)
{
    return name.empty() ? std::string("the host") : "'" + peerTextForLog(name) + "'";
}

namespace
{
// Whether a code may go from the sender to this side: a client's to the host, the host's to a client. The
// host's own deliveries (its chat shown to itself) stay on the host and go anywhere; a local session
// delivers to itself what the host would send.
bool mayTravel(EDirection direction, bool fromClient)
{
    // A FirstFrame code is refused whichever side sent it: such frames have to be taken by code
    // that reads them without dispatch, as pollConnect does for its answer.
    if (direction == EDirection::FirstFrame)
        return false;
    if (fromClient)
        return CNetManager::isHost() && direction != EDirection::HostToClient;
    // With the host as sender, the host's own program may receive any remaining code. A client or
    // a local session refuses the codes meant to travel from client to host, since it is not the
    // one to answer them.
    return CNetManager::isHost() || direction != EDirection::ClientToHost;
}

// What the ending session still takes in while its last frames go out: the leave and its answer. The
// program has torn down what every other message would change (the desktop, the pictures, their
// device), and nothing it would change is saved any more.
bool isSessionGoodbye(const CNetMessage& message)
{
    return message.isCode("EXITQ", 5) || message.isCode("EXITR", 5);
}
} // namespace

// Checks one message in a fixed order (known code, permitted direction, login, an installed
// handler) and then runs its handler. True means that a handler ran; false means the message was
// dropped, with a log line for the first three checks and silently when the protocol or the
// program has no handler for it.
bool CNetManager::dispatch(CNetMessage& message, qmplat::CConnection* /*connection*/, CNetUser* user)
{
    const SProtocolCode* entry = findProtocolCode(message);
    // No user, or a user with an empty name, counts as the host. A caller reading from a client
    // must therefore pass the named user, or the client's message would be judged by the rules for
    // the host.
    CNetUser& sender = user && !user->getName().empty() ? *user : hostUser();
    const bool fromClient = &sender != &hostUser();
    // On the host, whatever a client's message makes the program log or send counts against that client.
    std::optional<CLogPeerScope> peerLines;
    // Nor is any record the host gives meanwhile the game master's give.
    std::optional<CNetUser::CNoGiveScope> noGive;
    if (fromClient && isHost())
    {
        peerLines.emplace(&sender.getLogPeer());
        noGive.emplace();
    }
    if (entry == nullptr)
    {
        // The code is whatever bytes the peer sent, so anything but letters and digits is replaced
        // before it reaches the log: a line break in it becomes a question mark.
        std::string code = message.getCode();
        for (char& c : code)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '?';
        logMessage("Dropped '" + code + "' from " +
                       (fromClient ? "client '" + sender.getName() + "'" : std::string("the host")) +
                       ": not a message code",
                   kLogNetwork, kLogWarning);
        return false;
    }
    if (!mayTravel(entry->direction, fromClient))
    {
        logMessage("Dropped '" + message.getCode() + "' from " +
                       (fromClient ? "client '" + sender.getName() + "'" : std::string("the host")) +
                       ": not a message that side may send",
                   kLogNetwork, kLogWarning);
        return false;
    }
    // A user record can exist without a login, for example one made by dispatchMessage. Codes that
    // require a login are dropped until the user is in m_users, where a player whose seat is held
    // is still listed.
    if (entry->login == ELogin::Required && fromClient && !isConnectedUser(&sender))
    {
        logMessage("Dropped '" + message.getCode() + "' from '" + sender.getName() + "': not logged in",
                   kLogNetwork, kLogWarning);
        return false;
    }
    if (entry->handling == EHandling::None)
        return false;
    MessageHandler handler = messageHandlers()[protocolCodeIndex(*entry)];
    if (handler == nullptr)
        return false;
    // The host's own deliveries made while a client's message is handled stay on that client's account.
    const uint32_t outerCause =
        std::exchange(gRelayCause, fromClient && isHost() ? causeNumber(sender) : gRelayCause);
    // The handler may disconnect the sender or end the session. The two statements after it
    // therefore use a global and a local and touch neither the sender nor the manager. The cause
    // is put back because dispatches nest: a handler that delivers to the host itself comes
    // through here again.
    handler(message, sender);
    gRelayCause = outerCause;
    return true;
}

// Delivers a message as if the named sender had sent it; an empty name means the host. A name
// without a record gets one through findOrCreate but is not logged in by that, so the login check
// in dispatch still applies.
bool CNetManager::dispatchMessage(CNetMessage& message, const std::string& sender)
{
    return dispatch(message, nullptr, sender.empty() ? nullptr : CNetUser::findOrCreate(sender));
}

// --- Session ------------------------------------------------------------------------------------------

CNetManager::CNetManager(ENetMode mode)
{
    // The mode lives in gSession, and isHost, isClient and isNetworked read it there. It is set
    // before anything else, and the ending text of an earlier session is cleared so that it cannot
    // be shown for this one.
    gSession.setNetMode(mode);
    gEndedBecause.clear();
    setMessageHandler("EXITQ", onExitQuery);
    setMessageHandler("EXITR", onExitReply);
    setMessageHandler("RCONR", onReconnectReply);
}

CNetManager::~CNetManager()
{
    // A copy is walked because disconnectUser takes the user out of m_users, which would upset a
    // loop over the member itself.
    std::vector<CNetUser*> users = m_users;
    for (CNetUser* user : users)
        disconnectUser(user, "the session ended");
    m_connectionStarts.clear();
    m_connectedSeconds.clear();
    if (m_portMappingAsked)
        removePortMapping();
    // Connections still open end here: pending logins, a host connection the flush did not finish.
    m_door.clear();
    m_hostConnection.reset();
    m_downloads.clear();
    if (m_fileServer)
        m_fileServer->clear();
    // startHosting opened the door on the file server and the listener, which the manager owns.
    // The door is cleared above before either of them is destroyed here.
    m_fileServer.reset();
    m_listener.reset();
    m_queues.clear();
}

CNetManager* CNetManager::get()
{
    return gNetManager;
}

CCampaignUsers* CNetManager::campaignUsers()
{
    return gNetManager != nullptr ? &gNetManager->m_door.campaignUsers() : nullptr;
}

// Starts a session in the given mode, replacing the one that runs.
int CNetManager::startSession(ENetMode mode)
{
    if (INetSessionHost* host = sessionHost())
        host->cancelLauncherRequests();
    // The old session must end before the new manager is built: the constructor overwrites the
    // mode in gSession, and endSession reads that mode to choose between the host's goodbye and
    // the client's.
    endSession();
    gNetManager = new CNetManager(mode);
    return 1;
}

void CNetManager::endSession()
{
    CNetManager* self = gNetManager;
    if (self == nullptr)
        return;
    // The goodbye is only queued by the branches below; flushAll then gives it a short time to
    // leave. A local session has no peer and skips both.
    ENetMode mode = gSession.getNetMode();
    if (mode == kNetModeHost)
    {
        // This EXITR has no reason byte. onExitReply takes that as the game having ended, whereas
        // kickUser adds the byte that says the player was removed.
        CNetMessage exit("EXITR");
        broadcast(exit, nullptr);
    }
    else if (mode == kNetModeClient || mode == kNetModeClientJoin)
    {
        CNetMessage exit("EXITQ");
        sendToHost(exit);
    }
    if (isNetworked())
        self->flushAll();
    // Handlers run while the manager is deleted see no session.
    delete self;
    if (gNetManager == self)
        gNetManager = nullptr;
}

void CNetManager::setHasSession(bool present)
{
    if (present && gNetManager == nullptr)
        gNetManager = new CNetManager(gSession.getNetMode());
    else if (!present && gNetManager != nullptr)
    {
        // The pointer is cleared before the delete, so the disconnectUser calls in the destructor
        // find no manager and return at once. This way out sends no goodbye and announces no
        // departures, unlike endSession.
        CNetManager* self = gNetManager;
        gNetManager = nullptr;
        delete self;
    }
}

bool CNetManager::isHost()
{
    return gNetManager && gSession.getNetMode() == kNetModeHost;
}

// Covers the joining stage as well as the running game, so requestFile already works while the
// files needed to join are being fetched.
bool CNetManager::isClient()
{
    return gNetManager &&
           (gSession.getNetMode() == kNetModeClient || gSession.getNetMode() == kNetModeClientJoin);
}

bool CNetManager::isNetworked()
{
    return gNetManager && gSession.getNetMode() != kNetModeNone && gSession.getNetMode() != kNetModeLocal;
}

void CNetManager::update()
{
    CNetManager* self = gNetManager;
    if (self == nullptr)
        return;
    switch (gSession.getNetMode())
    {
    case kNetModeHost:
        self->hostStep();
        break;
    case kNetModeClient:
        self->clientStep();
        break;
    default:
        // The launcher's poll drives a joining client (pollConnect, pollDownload).
        break;
    }
}

// --- Sending ------------------------------------------------------------------------------------------

void CNetManager::setQueueObserver(QueueObserver observer)
{
    gQueueObserver = observer;
}

// The common way into a queue; a null user means the client's host. The message is copied, so the
// caller may change or drop its own. Returns 0 when queued and -1 when there is no session or a
// field did not fit; 0 does not mean that anything has been sent, which happens at a later
// flushQueue.
int CNetManager::queueMessage(const CNetMessage& message, CNetUser* user)
{
    if (gNetManager == nullptr || isRefusedAsCut(message))
        return -1;
    const std::string& name = user ? user->getName() : kHostQueue;
    std::list<CNetMessage>& queue = gNetManager->m_queues[name];
    const bool wasEmpty = queue.empty();
    CNetMessage& copy = queue.emplace_back(message);
    // The marker tells how far a frame has come. -1: not handed to the connection. 0: handed over.
    // Payload length plus 1: handed over and already used as the boundary in pruneSentMessages. A
    // copy starts at -1 whatever its source carried.
    copy.setQueueMarker(-1);
    // The copy remembers which client's message made the host send it, 0 for none. queueCharges
    // and dropQueueCause use this to find the client behind a queue that grew too large.
    copy.setCause(gRelayCause);
    gNetManager->m_budget.onQueued(name, copy.getFrameSize(), wasEmpty, now());
    if (gQueueObserver)
        gQueueObserver(copy, name);
    return 0;
}

// Unlike queueMessage this refuses in a local session, where no step would ever empty the queue.
int CNetManager::sendToUser(const CNetMessage& message, CNetUser* user)
{
    if (!isNetworked())
        return -1;
    return queueMessage(message, user);
}

int CNetManager::sendToHost(const CNetMessage& message)
{
    if (gNetManager == nullptr)
        return -1;
    return sendToUser(message, nullptr);
}

// The meaning of the user depends on the side. On a client it is ignored and the message goes to
// the host; on the host a null user means all users.
int CNetManager::send(const CNetMessage& message, CNetUser* user)
{
    if (!isNetworked())
        return -1;
    if (!isHost())
        return sendToHost(message);
    if (user)
        return sendToUser(message, user);
    return broadcast(message, nullptr);
}

// Queues the message for all listed users but one; with a null exception nobody is left out.
// Players whose connection was lost and whose seat is held are still listed, so their queues go on
// filling and are sent once they have a connection again. A cut message is refused before the
// loop, which gives one log line rather than one per user.
int CNetManager::broadcast(const CNetMessage& message, CNetUser* exceptUser)
{
    if (gNetManager == nullptr || isRefusedAsCut(message))
        return -1;
    std::vector<CNetUser*> users = gNetManager->m_users;
    // Every user's queue holds the one frame.
    const CNetMessage shared = message.sharedFrame();
    for (CNetUser* user : users)
    {
        if (user != exceptUser)
            queueMessage(shared, user);
    }
    return 0;
}

// Passes a client's query on to the other users as a reply. makeReply changes the message in
// place, so the caller holds a reply afterwards. Anywhere but on the host, and for a message that
// is no query, nothing happens; the result is 0 in each case.
int CNetManager::relayQueryToOthers(CNetMessage& message, CNetUser* sender)
{
    if (!isHost() || !message.isQuery())
        return 0;
    message.makeReply();
    broadcast(message, sender);
    return 0;
}

// Sends to the named users, or to everyone when the set is null or empty. An empty name inside the
// set means the player at the host itself. A client cannot address others directly, so it sends
// the message to the host and the names are not used.
int CNetManager::sendToUsers(CNetMessage& message, const std::set<std::string>* names)
{
    if (gNetManager == nullptr || isRefusedAsCut(message))
        return -1;
    auto deliverLocally = [&message]()
    {
        // The handler reads from its own copy, which is first laid out as a frame and then
        // rewound, just as a received one would be. The caller's message stays fit for sending.
        // The null user makes the host the sender.
        CNetMessage copy(message);
        copy.prepareFrame();
        copy.beginRead();
        dispatch(copy, nullptr, nullptr);
    };
    bool everyone = names == nullptr || names->empty();
    switch (gSession.getNetMode())
    {
    case kNetModeHost:
        if (everyone)
        {
            broadcast(message, nullptr);
            deliverLocally();
            return 0;
        }
        // Names without a connected user are passed over silently. The empty name is delivered at
        // once, within this call, while the others wait in their queues for a step.
        for (const std::string& name : *names)
        {
            if (name.empty())
                deliverLocally();
            else if (CNetUser* user = findConnectedUser(name))
                queueMessage(message, user);
        }
        return 0;
    case kNetModeClient:
    case kNetModeClientJoin:
        return sendToHost(message);
    case kNetModeLocal:
        if (everyone || names->count(std::string()) != 0)
            deliverLocally();
        return 0;
    default:
        return 0;
    }
}

// --- Users --------------------------------------------------------------------------------------------

CNetUser* CNetManager::findConnectedUserReadAs(const std::string& name)
{
    // An exact match wins over names that merely read alike. Without one, the name must read as
    // exactly one user: if two users match, neither is chosen, since a guess could address the
    // wrong player.
    if (CNetUser* exact = findConnectedUser(name))
        return exact;
    if (gNetManager == nullptr || name.empty())
        return nullptr;
    const std::vector<CNetUser*> alike = gNetManager->m_usersByName.find(nameKeys(name));
    return alike.size() == 1 ? alike.front() : nullptr;
}

// Searches the listed users, which includes those without a connection whose seat is held. A
// caller that needs a live connection has to test getConnection as well.
CNetUser* CNetManager::findConnectedUser(const std::string& name)
{
    if (gNetManager == nullptr || name.empty())
        return nullptr;
    for (CNetUser* user : gNetManager->m_users)
    {
        if (user->getName() == name)
            return user;
    }
    return nullptr;
}

void CNetManager::getConnectedUserNames(std::vector<std::string>& names)
{
    names.clear();
    if (gNetManager == nullptr)
        return;
    for (CNetUser* user : gNetManager->m_users)
        names.push_back(user->getName());
}

// Returns a copy of the list, so a caller may disconnect users while walking it, but the pointers
// can then name users who are no longer connected; isConnectedUser tells.
std::vector<CNetUser*> CNetManager::getConnectedUsers()
{
    return gNetManager ? gNetManager->m_users : std::vector<CNetUser*>();
}

// Compares the pointer with the list and does not look into the user, so it can be asked about
// someone who may have left during a handler.
bool CNetManager::isConnectedUser(const CNetUser* user)
{
    return gNetManager && user &&
           std::find(gNetManager->m_users.begin(), gNetManager->m_users.end(), user) !=
               gNetManager->m_users.end();
}

bool CNetManager::hasConnectedUsers()
{
    return gNetManager && !gNetManager->m_users.empty();
}

// Removes a user for good, with no seat held for a return. Returns false if nobody of that name is
// listed.
bool CNetManager::kickUser(const std::string& name)
{
    CNetUser* user = findConnectedUser(name);
    if (user == nullptr)
        return false;
    // The player is told that the host removed them ("EXITR" with its reason), so that their program goes
    // back to the launcher rather than trying to come back.
    if (user->getConnection())
    {
        CNetMessage removed("EXITR");
        removed.writeByte(kExitRemoved);
        // The goodbye is written to the connection directly: the queue is erased with the user a
        // few lines below, before another step could send it. If the write fails, removeUserRecord
        // closes and logs the connection instead.
        if (writeDirect(*user->getConnection(), removed))
        {
            logMessage("Client connection '" + user->getName() + "' closed: removed by the host", kLogNetwork,
                       kLogNotice);
            // closeConnection may block for up to kCloseWaitMs while the goodbye leaves. Taking
            // the connection off the user here means removeUserRecord finds none and does not log
            // a second closing line.
            closeConnection(user->takeConnection());
        }
    }
    disconnectUser(user, "removed by the host");
    return true;
}

void CNetManager::addUser(CNetUser* user, std::unique_ptr<qmplat::CConnection> connection,
                          uint64_t reconnectDeadline)
{
    if (user == nullptr)
        return;
    // Serves a new login and a return alike. For a user who is still listed only the connection
    // and the deadline change, and the messages queued meanwhile stay. A deadline of 0 means no
    // reconnection is awaited.
    user->setConnection(std::move(connection));
    user->setReconnectDeadline(reconnectDeadline);
    user->resetCampaignDataQueries();
    if (!isConnectedUser(user))
    {
        m_users.push_back(user);
        m_usersByName.add(user->getNameKeys(), user);
    }
}

// The budget counts the bytes of each queue under the same name, so the two must go together. If
// the queue alone were erased, the budget would go on counting frames that no longer exist.
void CNetManager::eraseQueue(const std::string& name)
{
    m_queues.erase(name);
    m_budget.erase(name);
}

// Takes a user off the list together with all that is stored under the name. It tells no handler
// and writes no "disconnected" line; disconnectUser does that before it calls this.
void CNetManager::removeUserRecord(CNetUser* user, const std::string& why)
{
    eraseQueue(user->getName());
    m_keepAliveDeadlines.erase(user->getName());
    m_users.erase(std::remove(m_users.begin(), m_users.end(), user), m_users.end());
    m_usersByName.remove(user->getNameKeys(), user);
    // A connection the host ends says why in its player's line of the log; one that had ended already says
    // how.
    if (std::unique_ptr<qmplat::CConnection> connection = user->takeConnection())
    {
        const qmplat::EConnectionState state = connection->getState();
        if (state == qmplat::EConnectionState::Connected || state == qmplat::EConnectionState::Closing)
            logMessage("Client connection '" + user->getName() + "' closed: " + why, kLogNetwork, kLogNotice);
        else
            logMessage(describeState("Client connection '" + user->getName() + "'", connection.get()),
                       kLogNetwork, kLogNotice);
    }
    user->setReconnectDeadline(0);
    // The file token is remembered for a while, so that findDepartedFileTokenOwner can still say
    // whose it was when a transfer outlasts its player.
    if (!user->getFileToken().empty())
        m_departedTokens.push_back({user->getFileToken(), user->getName(), now()});
    forgetDepartedTokens();
    // The user record itself is not deleted, only taken off the lists. What belonged to this login
    // is therefore wiped here rather than left on the record for the next login of that name.
    user->setFileToken(std::string());
    user->setReconnectKey(std::string());
}

// With a user, ends that user's part in the session; a user who is no longer listed is ignored, so
// a second call does nothing. With null, it is the client's own connection that ended, and the
// program is sent back to the launcher.
void CNetManager::disconnectUser(CNetUser* user, const std::string& why)
{
    CNetManager* self = gNetManager;
    if (self == nullptr)
        return;
    if (user == nullptr)
    {
        if (self->m_returning)
            return;
        // Set once, so that of several losses reported in a row the first one chooses the text and
        // asks for the launcher. The text is the most exact one known: a reason kept in
        // gEndedBecause, then the host's goodbye, then a plain loss.
        self->m_returning = true;
        self->m_nextReconnectAttempt = 0;
        gSession.setEndedBecause(!gEndedBecause.empty() ? gEndedBecause
                                 : self->m_hostEnded
                                     ? "The host ended the game."
                                     : "The game ended: the connection to the host was lost.");
        if (INetSessionHost* host = sessionHost())
            host->requestReturnToLauncher();
        logMessage("Returning to launcher (Lost connection)", kLogRuntime, kLogNotice);
        return;
    }
    if (!isConnectedUser(user))
        return;
    // Copied, because the log scope and the messages need the name across calls that run other
    // code.
    const std::string name = user->getName();
    CLogPeerScope peerLines("'" + name + "'", ELogLines::Access);
    endUserTime(name);
    systemMessage("'" + name + "' disconnected");
    logMessage("'" + name + "' disconnected", kLogNetwork, kLogNotice);
    // The user is still listed with its connection and queue while this runs. It may end the
    // session, which is why the manager is compared again before its record is removed.
    if (INetSessionHost* host = sessionHost())
        host->onUserDisconnected(user);
    if (gNetManager == self)
        self->removeUserRecord(user, why);
}

void CNetManager::forgetDepartedTokens()
{
    // Entries are added with the current time at the back, so the front is the oldest and the loop
    // can stop at the first one still young enough. The count limit applies even if none has
    // expired.
    while (!m_departedTokens.empty() && (m_departedTokens.size() > kMaxDepartedTokens ||
                                         now() - m_departedTokens.front().leftAt > kDepartedTokenMs))
        m_departedTokens.pop_front();
}

std::string CNetManager::findDepartedFileTokenOwner(const std::string& token)
{
    CNetManager* self = gNetManager;
    if (self == nullptr || token.empty())
        return std::string();
    // Expired entries go first, so a token stops naming its owner after kDepartedTokenMs even if
    // nobody has left since.
    self->forgetDepartedTokens();
    for (const SDepartedToken& departed : self->m_departedTokens)
    {
        if (equalsInConstantTime(departed.token, token))
            return departed.name;
    }
    return std::string();
}

// --- The per-frame step -------------------------------------------------------------------------------

void CNetManager::hostStep()
{
    // The mode is already "host" between startSession and startHosting. Without a listener there
    // is nothing to step yet, and the same holds after a failed attempt to listen.
    if (!m_listener)
        return;
    if (m_fileServer)
        m_fileServer->run();
    if (!m_door.step())
        return;
    dropOverflowingUsers();
    if (gNetManager != this)
        return;
    // The users' connections are asked once together too: a crowd of readers that never read costs the
    // step one call, not a send and a receive each.
    std::vector<CNetUser*> users = m_users;
    // The sockets, the activity flags and the copied user list share one index, so a user without
    // a connection still takes a slot, holding null. Leaving such users out would pair the later
    // ones with someone else's flag.
    m_userSockets.clear();
    for (CNetUser* user : users)
        m_userSockets.push_back(user->getConnection());
    qmplat::CConnection::findActive(m_userSockets, m_userActive);
    for (size_t i = 0; i < users.size(); ++i)
    {
        if (gNetManager != this)
            return;
        CNetUser* user = users[i];
        if (!isConnectedUser(user))
            continue;
        // A connection that took the place of the one asked about during this step runs.
        pollRecipient(user, user->getConnection() != m_userSockets[i] || m_userActive[i] != 0);
    }
}

// Ends a queue that may not grow further. A user without a connection loses the held seat. A
// connected one loses the connection and the queued messages, but onConnectionLost then holds the
// seat, so the player can still come back.
void CNetManager::dropQueueOwner(CNetUser* user, const std::string& reason)
{
    const std::string name = user->getName();
    CLogPeerScope peerLines("'" + name + "'", ELogLines::Access);
    if (user->getConnection() == nullptr)
    {
        logMessage("Held user '" + name + "' given up: " + reason, kLogNetwork, kLogWarning);
        disconnectUser(user, reason);
        return;
    }
    logMessage("Client connection '" + name + "' dropped: " + reason, kLogNetwork, kLogWarning);
    user->getConnection()->close(true);
    // Erased before onConnectionLost, which would otherwise mark the frames for sending again and
    // keep the very burden this drop is meant to shed.
    eraseQueue(name);
    onConnectionLost(user);
}

void CNetManager::dropOverflowingUsers()
{
    // The budget is asked again after each round because a drop changes the charges. The round
    // limit ends the loop even if the budget kept naming users: with 3 users who stay listed it
    // allows 8 rounds, 0 to 7.
    if (!m_budget.isOverBudget())
        return;
    // Each round drops the users the budget names, until the rest fit.
    for (size_t round = 0; round <= 2 * m_users.size() + 1; ++round)
    {
        if (gNetManager != this)
            return;
        std::vector<std::string> names;
        names.reserve(m_users.size());
        for (const CNetUser* user : m_users)
            names.push_back(user->getName());
        // The budget decides and this class supplies the numbers. The callback is given a reader
        // to weigh that one user's queue, or null to weigh the whole session.
        const std::vector<CSendBudget::SDrop> drops =
            m_budget.nextDrops(names, [this](const std::string* reader) { return queueCharges(reader); });
        if (drops.empty())
            return;
        for (const CSendBudget::SDrop& drop : drops)
        {
            if (gNetManager != this)
                return;
            // A user named twice, or gone with an earlier drop of the round, is passed over.
            CNetUser* user = findConnectedUser(drop.name);
            if (user == nullptr)
                continue;
            if (drop.kind == CSendBudget::EDrop::Reader)
                dropQueueOwner(user, drop.reason);
            else
                dropQueueCause(user, drop.reason);
        }
    }
}

// Works out who pays for the frames that are queued now. A null reader goes through all users'
// queues, a name only through that user's.
CSendBudget::Charges CNetManager::queueCharges(const std::string* reader) const
{
    CSendBudget::Charges charges;
    const uint64_t current = now();
    // A frame is charged to its sender while the sender is connected.
    auto payerOf = [](uint32_t cause)
    {
        // A sender who is gone, or whose connection is lost, yields the empty string, so no user
        // is named as payer for that frame.
        CNetUser* sender = findConnectedUser(causeName(cause));
        return sender != nullptr && sender->getConnection() != nullptr ? sender->getName() : std::string();
    };
    for (const CNetUser* user : m_users)
    {
        if (reader != nullptr && user->getName() != *reader)
            continue;
        auto queue = m_queues.find(user->getName());
        if (queue != m_queues.end())
            m_budget.charge(charges, user->getName(), user->getConnection() == nullptr,
                            reader != nullptr ? CSendBudget::ECharge::OwnQueue
                                              : CSendBudget::ECharge::Session,
                            queue->second, payerOf, current);
    }
    return charges;
}

// Drops the client whose messages filled the queues of others. The frames sent on its account
// leave all queues first, so the readers are relieved at once, and then the client itself is
// treated like a slow reader.
void CNetManager::dropQueueCause(CNetUser* user, const std::string& reason)
{
    const uint32_t cause = causeNumber(*user);
    for (auto& [name, queue] : m_queues)
    {
        uint64_t removed = 0;
        for (auto it = queue.begin(); it != queue.end();)
        {
            // Only frames not yet handed over may go. Part of a handed-over frame may already be
            // on its way, and pruneSentMessages and a resend after a lost connection still need it
            // in the list.
            if (it->getCause() == cause && it->getQueueMarker() == -1)
            {
                removed += it->getFrameSize();
                it = queue.erase(it);
            }
            else
                ++it;
        }
        // The budget is told per queue, with full frame sizes, to keep its count equal to what the
        // list still holds.
        if (removed > 0)
            m_budget.onRemoved(name, removed);
    }
    dropQueueOwner(user, reason);
}

void CNetManager::clientStep()
{
    // A client on its way back to the launcher leaves its host connection alone.
    if (m_returning)
        return;
    // True means that finished files are handed on to whoever asked for them. That hand-on may end
    // the session, and passing the download limit sets m_returning, so both are tested before
    // going on.
    stepDownloads(true);
    if (gNetManager != this || m_returning)
        return;
    // 0 means no attempt is planned. A time that has come is not enough: while an earlier attempt
    // still has its connection, the next one waits for it to end.
    if (!m_hostConnection && m_nextReconnectAttempt != 0 && now() >= m_nextReconnectAttempt)
        sendReconnect();
    pollRecipient(nullptr);
}

// One step for one peer; a null user means the client's host. It sends what is queued, lets the
// connection work, handles the frames that arrived and looks at the connection's state last.
void CNetManager::pollRecipient(CNetUser* user, bool active)
{
    qmplat::CConnection* connection = user ? user->getConnection() : m_hostConnection.get();
    uint64_t deadline = user ? user->getReconnectDeadline() : m_reconnectDeadline;
    const std::string& name = user ? user->getName() : kHostQueue;
    if (connection == nullptr)
    {
        // Without a connection the deadline tells what is going on. 0 means the loss has not been
        // dealt with yet; a later time means the seat is held, or the client keeps trying, until
        // then.
        if (deadline == 0)
            onConnectionLost(user);
        else if (now() >= deadline)
            disconnectUser(user, "no reconnection in time");
        return;
    }
    flushQueue(name, *connection);
    auto queue = m_queues.find(name);
    // Handed-over frames stay queued until their bytes have left, so an empty queue means that
    // nothing is under way. For a peer that does not read, the keep-alives cannot pile up: the
    // first one keeps the queue from being empty.
    if (queue == m_queues.end() || queue->second.empty())
        checkKeepAlive(name);
    // An inactive connection is spared the call, but the loop below still reads its buffer, which
    // may hold frames that an earlier step left there because of its limits.
    if (active)
        connection->run();
    // A handler may end the session, disconnect the user or replace the connection, and the raw
    // pointer above would then be stale. This must be asked after each dispatch, before the
    // connection is used again.
    auto stillOurs = [&]()
    {
        if (gNetManager != this)
            return false;
        if (user)
            return isConnectedUser(user) && user->getConnection() == connection;
        return m_hostConnection.get() == connection;
    };
    const uint64_t started = now();
    std::unique_ptr<CNetMessage> message;
    for (int frames = 0;; ++frames)
    {
        // On the host the rest waits in the receive buffer for the next step, so that one client cannot
        // take the step from the others and the window.
        if (user && (frames >= kMaxFramesPerStep ||
                     (frames % kFramesPerClockRead == 0 && frames > 0 && now() - started >= kMaxFrameStepMs)))
            return;
        EFrameRead read = readFrame(*connection, message);
        if (read == EFrameRead::None)
            break;
        if (read == EFrameRead::TooLong)
        {
            // The length can no longer be trusted to find the next frame, so the connection is
            // closed rather than read further. The seat is held as after any other loss.
            logMessage(std::string(user ? "Client connection '" + name + "'" : "Host connection") +
                           " closed: a frame longer than the protocol allows",
                       kLogNetwork, kLogWarning);
            connection->close(true);
            onConnectionLost(user);
            return;
        }
        dispatch(*message, connection, user);
        if (!stillOurs())
            return;
    }
    // Looked at after the frames, so that what a peer sent just before closing is still handled. A
    // host step that stops at its frame limit returns earlier and leaves the loss for a later
    // step.
    qmplat::EConnectionState state = connection->getState();
    if (state == qmplat::EConnectionState::Error || state == qmplat::EConnectionState::Closed)
        onConnectionLost(user);
}

// Takes one whole frame from the receive buffer, or nothing. None leaves an incomplete frame where
// it is, so the call can be repeated when more has arrived. A message passed in is reused, so what
// it held before is lost.
CNetManager::EFrameRead CNetManager::readFrame(qmplat::CConnection& connection,
                                               std::unique_ptr<CNetMessage>& out)
{
    uint32_t available = connection.getReceiveBytesAvailable();
    if (available < 4)
        return EFrameRead::None;
    uint8_t head[4];
    connection.peek(head, 4);
    // The frame starts with its payload length, lowest byte first: 2C 01 00 00 is 0x12C, a payload
    // of 300 bytes. The frame is then 300 bytes plus kHeaderSize, and these four bytes are part of
    // the header.
    int32_t length = int32_t(uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
                             uint32_t(head[3]) << 24);
    // A negative length is taken as an empty payload, so only the header is consumed. Cast to
    // unsigned as it stands, it would look like a huge frame instead.
    if (length < 0)
        length = 0;
    if (uint32_t(length) > CNetMessage::kMaxPayload)
        return EFrameRead::TooLong;
    uint32_t frameSize = uint32_t(length) + CNetMessage::kHeaderSize;
    if (available < frameSize)
        return EFrameRead::None;
    if (out)
        out->clear();
    else
        out = std::make_unique<CNetMessage>();
    if (!out->reserve(uint32_t(length)))
    {
        // If there is no memory for the frame, its bytes are still taken out of the buffer, so the
        // next read starts at a frame's first byte. The caller sees None and stops reading for
        // this step.
        connection.receive(nullptr, frameSize);
        out.reset();
        return EFrameRead::None;
    }
    connection.receive(out->getBuffer(), frameSize);
    out->beginRead();
    return EFrameRead::Frame;
}

// Removes the handed-over frames that must have left, judging only by how many bytes still wait in
// the send buffer, and returns the size removed for the budget. Example: payloads of 500, 800 and
// 100 were handed over and 300 bytes wait. The 100 is too small to hold them, the 800 is not, so
// the waiting bytes start no earlier than in the 800: the 500 goes and the 800 stays.
uint64_t CNetManager::pruneSentMessages(std::list<CNetMessage>& queue, uint32_t waiting)
{
    uint64_t removed = 0;
    auto popFront = [&queue, &removed]()
    {
        removed += queue.front().getFrameSize();
        queue.pop_front();
    };
    if (waiting == 0)
    {
        // With nothing waiting, all handed-over frames have left. The walk stops at the first
        // frame marked -1, which has not been handed over yet.
        while (!queue.empty() && queue.front().getQueueMarker() != -1)
            popFront();
        return removed;
    }
    // A handed-over frame may leave only once none of its bytes can still wait in the send buffer: the
    // newest frame that is larger than what waits is the boundary; everything older is gone. Frames are
    // handed over from the front, so the walk starts behind the handed-over ones rather than at the end of
    // a long queue.
    auto handedEnd = queue.begin();
    while (handedEnd != queue.end() && handedEnd->getQueueMarker() != -1)
        ++handedEnd;
    for (auto it = std::make_reverse_iterator(handedEnd); it != queue.rend(); ++it)
    {
        int32_t marker = it->getQueueMarker();
        uint32_t length = it->getPayloadLength();
        // A frame marked past its length was the boundary before, and what was older went then, so
        // it is not chosen a second time.
        if (marker == -1 || marker > int32_t(length))
            continue;
        if (length <= waiting)
            continue;
        // The marker becomes length plus 1, 801 for a payload of 800. That is still not -1, so the
        // frame is not sent again. It leaves in a later call, when a newer frame becomes the
        // boundary or nothing waits any more.
        it->setQueueMarker(int32_t(length) + 1);
        CNetMessage* boundary = &*it;
        while (!queue.empty() && &queue.front() != boundary && queue.front().getQueueMarker() != -1)
            popFront();
        return removed;
    }
    return removed;
}

// Hands queued frames to the connection in order. First it drops those that have left, then it
// gathers as many new ones as the limits allow, sends them in one call and marks those that were
// taken. The frames stay in the queue, where a lost connection finds them again.
void CNetManager::flushQueue(const std::string& name, qmplat::CConnection& connection)
{
    auto found = m_queues.find(name);
    if (found == m_queues.end())
        return;
    std::list<CNetMessage>& queue = found->second;
    // What the reader took is asked of the system only while a burden waits for it (a queue that empties
    // has been kept up with, and a smaller one is never judged), and at most a few times a second.
    const uint64_t current = now();
    if (m_budget.wantsDelivered(name, current))
        m_budget.onDelivered(name, connection.getBytesDelivered(), current);
    const uint64_t read = pruneSentMessages(queue, connection.getSendBytesInQueue());
    m_budget.onSent(name, read, current);
    // Frames handed over stay queued until their bytes have left, and each step walks them: while nothing
    // leaves (a reader that does not read), a few dozen are enough to keep the connection busy. With
    // nothing waiting every frame handed over has left, and the step's frames go together.
    constexpr int kMaxHandedWhileStalled = 32;
    int handed = 0;
    uint64_t handedBytes = 0;
    // The frames of this step are handed over together: one call to the system carries them all, so a
    // burst of small frames leaves as a few full packets rather than a packet each.
    m_handedPieces.clear();
    m_handedMessages.clear();
    // With nothing waiting the system takes what it can straight from the frames (up to
    // kMaxHandedBytesPerStep) and the buffer the rest; behind bytes that wait, only what fits the buffer.
    const bool nothingWaits = connection.getSendBytesInQueue() == 0;
    const uint64_t room = connection.getSendBytesAvailable();
    for (CNetMessage& message : queue)
    {
        // Counts the frames walked, including those handed over earlier, and only while bytes wait
        // and nothing was released in this step. With 32 handed-over frames at the front of a
        // stalled queue, the loop ends at the 33rd and adds nothing.
        if (!nothingWaits && read == 0 && ++handed > kMaxHandedWhileStalled)
            break;
        if (message.getQueueMarker() != -1)
            continue;
        // With nothing waiting, the total is compared before the frame is added, so the first
        // frame goes whatever its size. Otherwise a frame must fit as a whole: with room for 1000
        // bytes and frames of 600 and 500, only the first is handed over.
        if (nothingWaits ? handedBytes >= kMaxHandedBytesPerStep
                         : handedBytes + message.getFrameSize() > room)
            break;
        const uint8_t* frame = message.prepareFrame();
        if (frame == nullptr)
        {
            logMessage("Buffer read failed.", kLogNetwork, kLogError);
            continue;
        }
        handedBytes += message.getFrameSize();
        // The piece points into the queued message and not to a copy, so no frame may be removed
        // from the queue before sendPieces has returned.
        m_handedPieces.push_back(qmplat::SSendPiece{frame, message.getFrameSize()});
        m_handedMessages.push_back(&message);
    }
    // The result is how many pieces were taken, counted from the front. The others keep their
    // marker of -1 and are tried again in the next step.
    const size_t taken = connection.sendPieces(m_handedPieces.data(), m_handedPieces.size());
    for (size_t i = 0; i < taken; ++i)
        m_handedMessages[i]->setQueueMarker(0);
    // The deadline moves only when something was handed over, so it measures the silence of this
    // side.
    if (taken > 0)
        m_keepAliveDeadlines[name] = now() + kKeepAliveMs;
}

void CNetManager::checkKeepAlive(const std::string& name)
{
    // There is no entry until a first frame has been handed over, so a fresh connection gets no
    // keep-alive ahead of its first real message. The message is merely queued here; the next
    // flushQueue sends it and moves the deadline.
    auto found = m_keepAliveDeadlines.find(name);
    if (found == m_keepAliveDeadlines.end() || now() < found->second)
        return;
    CNetMessage keepAlive("NULLR");
    if (name.empty())
        sendToHost(keepAlive);
    else
        sendToUser(keepAlive, CNetUser::find(name));
}

// --- Connection loss ----------------------------------------------------------------------------------

void CNetManager::requeue(const std::string& name)
{
    auto found = m_queues.find(name);
    if (found != m_queues.end())
        m_budget.onRemoved(name, requeueAfterLoss(found->second));
}

uint64_t CNetManager::requeueAfterLoss(std::list<CNetMessage>& queue)
{
    uint64_t removed = 0;
    for (auto it = queue.begin(); it != queue.end();)
    {
        // Four letters are compared, so "NULL" matches the keep-alive "NULLR". Frames of these two
        // kinds are dropped rather than carried over to the next connection.
        if (it->isCode("DIET", 4) || it->isCode("NULL", 4))
        {
            removed += it->getFrameSize();
            it = queue.erase(it);
        }
        else
        {
            // A frame that was cut off cannot be continued on another connection, so every frame
            // kept goes back to "not handed over" and will be sent from its first byte.
            it->setQueueMarker(-1);
            ++it;
        }
    }
    return removed;
}

// Turns a lost connection into a wait for its return. The host keeps the user listed for
// kReconnectHoldMs; a client plans its attempts to reconnect. The connection is gone afterwards,
// so callers must not use their pointer to it.
void CNetManager::onConnectionLost(CNetUser* user)
{
    if (user)
    {
        const std::string name = user->getName();
        std::unique_ptr<qmplat::CConnection> connection = user->takeConnection();
        logPlayerConnectionState("Client connection '" + name + "'", connection.get());
        // The frames that have left are removed while the connection can still say how many bytes
        // wait. Only then are the remaining ones marked for sending again; in the other order,
        // frames that had gone out would be sent twice.
        if (connection)
            m_budget.onRemoved(name, pruneSentMessages(m_queues[name], connection->getSendBytesInQueue()));
        connection.reset();
        m_budget.onConnectionGone(name);
        requeue(name);
        user->setReconnectDeadline(now() + kReconnectHoldMs);
        systemMessage("'" + name + "' connection lost.  Waiting for reconnect");
        return;
    }
    // A host that said goodbye (ended the game or removed us) closes its end next: that is the
    // session's expected end, already on its way back to the launcher, not a loss to warn of or retry.
    if (m_returning)
    {
        m_hostConnection.reset();
        return;
    }
    logMessage(describeState("Host connection", m_hostConnection.get()), kLogNetwork, kLogWarning);
    if (m_hostConnection)
        pruneSentMessages(m_queues[kHostQueue], m_hostConnection->getSendBytesInQueue());
    m_hostConnection.reset();
    requeue(kHostQueue);
    // A deadline already set means that this was a reconnection attempt and not the first loss.
    // The next attempt was planned by sendReconnect, so only the count is checked here.
    if (m_reconnectDeadline != 0)
    {
        systemMessage("Reconnect attempt " + std::to_string(m_reconnectAttempts) + " failed.");
        if (m_reconnectAttempts >= kMaxReconnectAttempts)
            disconnectUser(nullptr);
        return;
    }
    systemMessage("Host connection lost.");
    m_reconnectAttempts = 0;
    // The first attempt is due at once and starts with the next client step. The deadline covers
    // all attempts together and also marks that a reconnection is under way.
    m_nextReconnectAttempt = now();
    m_reconnectDeadline = now() + kReconnectHoldMs;
}

// Opens a new connection and puts the reconnection request ahead of everything still queued. The
// messages behind it stay in their order and follow on the same connection.
void CNetManager::sendReconnect()
{
    m_hostConnection = std::make_unique<qmplat::CConnection>();
    m_hostConnection->connect(m_hostAddress, m_port);
    ++m_reconnectAttempts;
    // The wait grows with each attempt: one kReconnectStepMs after the first, two after the
    // second, three after the third. It is counted from the start of the attempt.
    m_nextReconnectAttempt = now() + uint64_t(m_reconnectAttempts) * kReconnectStepMs;
    // The reconnection must be the new connection's first frame (the host reads nothing else before it),
    // and only one of them: earlier attempts' copies go.
    std::list<CNetMessage>& queue = m_queues[kHostQueue];
    queue.remove_if([](const CNetMessage& message) { return message.isCode("RCONQ", 5); });
    CNetMessage reconnect("RCONQ");
    writeLogin(reconnect, m_userName, m_password);
    // After the build byte, where an older host stops reading.
    if (!m_reconnectKey.empty())
        reconnect.writeString(m_reconnectKey);
    queue.emplace_front(reconnect);
    if (gQueueObserver)
        gQueueObserver(queue.front(), kHostQueue);
    logMessage("Client reconnect attempt " + std::to_string(m_reconnectAttempts), kLogRuntime, kLogNotice);
}

void CNetManager::resetSessionStatistics()
{
    if (gNetManager == nullptr)
        return;
    gNetManager->m_sessionStart = now();
    gNetManager->m_connectionStarts.clear();
    gNetManager->m_connectedSeconds.clear();
}

void CNetManager::beginUserTime(const std::string& name)
{
    if (gNetManager == nullptr)
        return;
    // A period still running under this name is closed and credited first; setting the new start
    // directly would lose it.
    endUserTime(name);
    gNetManager->m_connectionStarts[name] = now();
}

void CNetManager::endUserTime(const std::string& name)
{
    if (gNetManager == nullptr)
        return;
    auto found = gNetManager->m_connectionStarts.find(name);
    if (found == gNetManager->m_connectionStarts.end())
        return;
    uint64_t start = found->second;
    uint64_t current = now();
    // A start that is not before the present counts as 0 seconds rather than as a huge unsigned
    // difference. The division drops the fraction: 299999 ms gives 299.
    int32_t seconds = start < current ? int32_t((current - start) / 1000) : 0;
    gNetManager->m_connectionStarts.erase(found);
    // Periods under five minutes are not added: 299 s leaves no trace, 300 s counts in full.
    // Several short visits are judged one by one and not summed first.
    if (seconds >= 300)
        gNetManager->m_connectedSeconds[name] += seconds;
}

std::map<std::string, int32_t> CNetManager::getConnectedSeconds()
{
    return gNetManager ? gNetManager->m_connectedSeconds : std::map<std::string, int32_t>();
}

// --- Shutdown -----------------------------------------------------------------------------------------

void CNetManager::flushAll()
{
    // Asked to end from outside (SIGTERM), the program has little time: the goodbyes get a short while.
    const uint64_t flushMs = qmplat::terminationRequested() ? kTerminateFlushMs : kShutdownFlushMs;
    uint64_t deadline = now() + flushMs;
    // A clock that stands still (tests) must not hold the loop forever.
    int rounds = int(flushMs / 30);
    // Users and host connection share one deadline and one count of rounds, so the second loop
    // gets only what the first left over. With a round every 30 ms, a flush time of 3000 ms would
    // allow 100 rounds.
    while (!m_users.empty() && now() < deadline && rounds-- > 0)
    {
        std::vector<CNetUser*> users = m_users;
        for (CNetUser* user : users)
        {
            // False means that there is nothing left to wait for, whether all was sent or the
            // connection is gone. The user leaves the list, so the loop ends early once everyone
            // is done.
            if (isConnectedUser(user) && !pollForShutdown(user))
                removeUserRecord(user, "the session ended");
        }
        if (m_users.empty())
            break;
        qmplat::sleepMilliseconds(30);
    }
    while (m_hostConnection && now() < deadline && rounds-- > 0)
    {
        if (!pollForShutdown(nullptr))
        {
            eraseQueue(kHostQueue);
            m_hostConnection.reset();
            break;
        }
        qmplat::sleepMilliseconds(30);
    }
}

// One round of the final flush for one peer. True asks for another round because something is
// still to be sent. A peer without a connection, or one awaiting a reconnection, is not waited
// for.
bool CNetManager::pollForShutdown(CNetUser* user)
{
    qmplat::CConnection* connection = user ? user->getConnection() : m_hostConnection.get();
    uint64_t deadline = user ? user->getReconnectDeadline() : m_reconnectDeadline;
    const std::string& name = user ? user->getName() : kHostQueue;
    if (connection == nullptr || deadline != 0)
        return false;
    flushQueue(name, *connection);
    connection->run();
    if (connection->getState() != qmplat::EConnectionState::Connected)
        return false;
    // Frames are still read so that the other side's goodbye is seen. All others are taken from
    // the buffer and thrown away.
    for (int frames = 0; frames < kMaxFramesPerStep; ++frames)
    {
        std::unique_ptr<CNetMessage> message;
        if (readFrame(*connection, message) != EFrameRead::Frame)
            break;
        if (!isSessionGoodbye(*message))
            continue;
        dispatch(*message, connection, user);
        if (user ? !isConnectedUser(user) || user->getConnection() != connection
                 : m_hostConnection.get() != connection)
            return true; // already gone; the caller's removal finds nothing left
    }
    auto queue = m_queues.find(name);
    // The queue must be empty too, not just the send buffer. Sent frames leave it at the next
    // flushQueue, so even after the last byte has gone one more round is needed to see that.
    return connection->getSendBytesInQueue() > 0 || (queue != m_queues.end() && !queue->second.empty());
}

// Sends past the queue, so nothing keeps the message: it is not sent again after a loss. A false
// result means that it was refused as cut, could not be laid out or was not taken by the
// connection.
bool CNetManager::writeDirect(qmplat::CConnection& connection, CNetMessage& message)
{
    if (isRefusedAsCut(message))
        return false;
    const uint8_t* frame = message.prepareFrame();
    return frame != nullptr && connection.send(frame, message.getFrameSize());
}

// Closes a connection and waits for the close to finish, blocking the caller for up to
// kCloseWaitMs. It owns the connection, which is destroyed on return whether or not the close was
// completed. The count of rounds ends the wait even if the clock stands still.
void CNetManager::closeConnection(std::unique_ptr<qmplat::CConnection> connection)
{
    if (!connection)
        return;
    connection->close(false);
    uint64_t start = now();
    for (int round = 0; round < int(kCloseWaitMs / 30); ++round)
    {
        connection->run();
        if (connection->getState() != qmplat::EConnectionState::Closing || now() - start >= kCloseWaitMs)
            break;
        qmplat::sleepMilliseconds(30);
    }
}

std::string CNetManager::describeState(const std::string& label, const qmplat::CConnection* connection)
{
    if (connection == nullptr)
        return label + " missing";
    switch (connection->getState())
    {
    case qmplat::EConnectionState::Error:
        return label + " error" +
               (connection->getErrorText().empty() ? std::string() : " - " + connection->getErrorText());
    case qmplat::EConnectionState::Closed:
        return label + " closed" +
               (connection->getEndText().empty() ? std::string() : " - " + connection->getEndText());
    default:
        return label;
    }
}

void CNetManager::logPlayerConnectionState(const std::string& label, const qmplat::CConnection* connection)
{
    // An ordinary close is worth a notice. An error, or a connection that is missing altogether,
    // is logged as a warning.
    const bool closed = connection != nullptr && connection->getState() == qmplat::EConnectionState::Closed;
    logMessage(describeState(label, connection), kLogNetwork, closed ? kLogNotice : kLogWarning);
}

// --- Hosting and login --------------------------------------------------------------------------------

bool CNetManager::startHosting(int port, int* listenError)
{
    // Opens the port and then the services on it. False without a session leaves listenError
    // untouched; false with a listen failure fills it with the system's error number.
    CNetManager* self = gNetManager;
    if (self == nullptr)
        return false;
    // A game played alone takes nobody in: it listens on this computer alone and asks no router for
    // anything.
    const bool alone = gSession.isPlayedAlone();
    self->m_listener = std::make_unique<qmplat::CListener>(port, alone ? qmplat::EListenScope::Loopback
                                                                       : qmplat::EListenScope::Everywhere);
    if (!self->m_listener->isOpen())
    {
        // Read before the listener is reset below. The reset matters as well: hostStep and
        // getListenPort take the existence of a listener as the sign of an open host.
        const int error = self->m_listener->getError();
        logMessage("Unable to listen on port " + std::to_string(port) + " - " + std::strerror(error),
                   kLogNetwork, kLogError);
        if (listenError)
            *listenError = error;
        self->m_listener.reset();
        return false;
    }
    if (INetFiles* files = netFilesSeam().get())
        self->m_fileServer = files->createFileServer();
    // The door works with the listener and the file server, but the manager goes on owning both.
    // The file server is null when no INetFiles is installed.
    self->m_door.open(*self->m_listener, self->m_fileServer.get());
    logMessage("Host session started", kLogRuntime, kLogNotice);
    // Only the game port is offered to the router; a listener elsewhere (tests, tools) asks nothing.
    if (alone)
        logMessage("Played alone: listening on 127.0.0.1 port " +
                       std::to_string(self->m_listener->getPort()) + " only, no port mapping asked",
                   kLogNetwork, kLogNotice);
    else if (port == gGamePort)
        self->m_portMappingAsked = addPortMapping();
    return true;
}

// Asks the listener rather than repeating the port passed to startHosting; 0 means that nothing is
// listening.
int CNetManager::getListenPort()
{
    return gNetManager && gNetManager->m_listener ? gNetManager->m_listener->getPort() : 0;
}

std::string CNetManager::getJoinedAddress()
{
    if (!gNetManager || gNetManager->m_hostAddress.empty())
        return {};
    return formatHostPort(gNetManager->m_hostAddress, gNetManager->m_port);
}

// Uses the wait and reason read from the host's last answer, so it describes that answer and
// should be asked before another one arrives.
std::string CNetManager::getConnectErrorText(int result)
{
    return getConnectErrorText(result, gRetrySeconds, gRetryOwnNetwork);
}

std::string CNetManager::getConnectErrorText(int result, uint32_t retrySeconds, bool ownNetwork)
{
    switch (EConnectResult(result))
    {
    case EConnectResult::TooManyLogins:
        // A wait of 0, as from an older host that named none, is shown as 1 second.
        return std::string(ownNetwork ? "Too many logins from your network"
                                      : "The host is busy with many logins") +
               "; try again in " + std::to_string(std::max<uint32_t>(retrySeconds, 1)) + " s.";
    case EConnectResult::NameRefused:
        // The reason for a refused name comes from the last answer read, even in this overload,
        // whose other details are passed in.
        return getNameRefusalText(gNameRefusal);
    case EConnectResult::WrongPassword:
        return "Invalid password.";
    case EConnectResult::PlayedAlone:
        return "The host plays this game alone: nobody can join it.";
    case EConnectResult::IncompatibleVersion:
        return "The host is running an incompatible program version. Update and try again.";
    case EConnectResult::ConnectionFailed:
        return "Could not connect to the host. Check your network settings and verify the host address, then "
               "try again.";
    case EConnectResult::ConnectionClosed:
        return "Could not complete login. Check your network settings.";
    case EConnectResult::UnknownUser:
        return "Attempt to reconnect to a user name that no longer exists.";
    case EConnectResult::NoAnswer:
        return "The host did not answer the login within " + std::to_string(kJoinAnswerMs / 1000) +
               " seconds. Check the host address and port, then try again.";
    default:
        return "Unidentified error";
    }
}

std::string CNetManager::getNameRefusalText(ENameRefusal reason)
{
    switch (reason)
    {
    case ENameRefusal::Empty:
        return "The user name is empty.";
    case ENameRefusal::TooLong:
        return "The user name is longer than " + std::to_string(kMaxUserNameLength) + " characters.";
    case ENameRefusal::NotAllowed:
        return "The user name holds characters a name cannot hold.";
    case ENameRefusal::HostsName:
        return "The host goes by that name.";
    case ENameRefusal::LooksLike:
        return "Someone in the session goes by a name that reads like it.";
    case ENameRefusal::LooksLikeHeld:
        return "A player whose name reads like it lost the connection and may return.";
    case ENameRefusal::LooksLikeKnown:
        return "A player of this campaign goes by a name that reads like it.";
    case ENameRefusal::Taken:
        return "User name already in use.";
    case ENameRefusal::Held:
        return "A player of that name lost the connection and may return: the host keeps the seat for up "
               "to " +
               std::to_string(kReconnectHoldMs / 1000) + " seconds.";
    case ENameRefusal::Reserved:
        return "The name reads as one of the program's own voices.";
    case ENameRefusal::SeatTaken:
        return "Another login of that name took the seat.";
    case ENameRefusal::None:
        break;
    }
    return "The host refused the user name.";
}

// Checks the form of a name, not whether someone has it. The caller passes the name as the host's
// rule for names would leave it; any difference is a refusal, so a player is not let in under a
// name other than the one typed.
ENameRefusal CNetManager::checkNameForm(const std::string& name, const std::string& filtered)
{
    if (name.empty())
        return ENameRefusal::Empty;
    if (name.size() > kMaxUserNameLength)
        return ENameRefusal::TooLong;
    return filtered != name ? ENameRefusal::NotAllowed : ENameRefusal::None;
}

CNetUser* CNetManager::findListedUserReadAs(const SNameKeys& keys, const std::string& owner)
{
    if (gNetManager == nullptr)
        return nullptr;
    // The owner's own entry is passed over, since a player would otherwise collide with their own
    // name. Held seats are in this index too, so a name that reads like an absent player's is
    // found.
    for (CNetUser* user : gNetManager->m_usersByName.find(keys))
        if (user->getName() != owner)
            return user;
    return nullptr;
}

std::vector<CNetUser*> CNetManager::findListedUsersReadAs(const SNameKeys& keys)
{
    return gNetManager != nullptr ? gNetManager->m_usersByName.find(keys) : std::vector<CNetUser*>();
}

const CNetUser* CNetManager::findKnownUserReadAs(const std::string& name)
{
    return CNetUser::findKnownReadAs(nameKeys(name), name);
}

bool CNetManager::isNameTaken(const std::string& name, const std::string& owner)
{
    return isNameTaken(nameKeys(name), owner);
}

// Asks whether a name reads like one that belongs to someone other than the owner: the local
// player, the program's voices, listed users, known users, and labels known to the identity lookup
// if one is installed. The program's voices count as taken whoever the owner is. Empty keys match
// nobody.
bool CNetManager::isNameTaken(const SNameKeys& keys, const std::string& owner)
{
    if (keys.empty())
        return false;
    if (owner != gLocalUser.getName() && keys.matches(nameKeys(gLocalUser.getName())))
        return true;
    if (isProgramVoice(keys) || findListedUserReadAs(keys, owner) != nullptr ||
        CNetUser::findKnownReadAs(keys, owner) != nullptr)
        return true;
    IIdentityLookup* identities = identityLookupSeam().get();
    return identities != nullptr && identities->isLabelKeysOfOthers(keys, owner);
}

void CNetManager::onExitQuery(CNetMessage&, CNetUser& sender)
{
    if (isConnectedUser(&sender))
        disconnectUser(&sender, "the player left the game");
}

void CNetManager::onExitReply(CNetMessage& message, CNetUser&)
{
    if (gNetManager != nullptr)
    {
        // Set before disconnectUser, which chooses its text from this flag and from gEndedBecause.
        // A goodbye without a reason byte, or with another one, leaves the plain "The host ended
        // the game."
        gNetManager->m_hostEnded = true;
        if (!message.isAtEnd() && message.readByte() == kExitRemoved)
            gEndedBecause = "The host removed you from the game.";
    }
    disconnectUser(nullptr);
}

void CNetManager::onReconnectReply(CNetMessage& message, CNetUser&)
{
    CNetManager* self = gNetManager;
    if (self == nullptr)
        return;
    // The deadline is the sign that a reconnection was asked for. Without this test, an unasked
    // answer could reset the state or send a running game back to the launcher.
    if (self->m_reconnectDeadline == 0)
    {
        logMessage("Ignored a reconnection answer from the host: no reconnection is under way", kLogNetwork,
                   kLogWarning);
        return;
    }
    int major = message.readByte();
    int minor = message.readByte();
    // The result is a signed byte: 244 (0xF4) reads as -12, TooManyLogins. With an incompatible
    // version the byte is not read, since the layout after the version is not known to match.
    int result = isCompatible(major, minor) ? int(int8_t(message.readByte()))
                                            : int(EConnectResult::IncompatibleVersion);
    if (result == int(EConnectResult::TooManyLogins))
        readRetrySeconds(message);
    if (result == int(EConnectResult::NameRefused))
        readNameRefusal(message);
    if (result == 0)
    {
        // Clearing the deadline ends the reconnecting state. The messages kept since the loss need
        // no further care: they wait in the queue and go out with the normal steps.
        self->m_reconnectDeadline = 0;
        self->m_nextReconnectAttempt = 0;
        self->m_reconnectAttempts = 0;
        logMessage("Client reconnected to host", kLogNetwork, kLogNotice);
        systemMessage("Reconnected to host");
        for (ReconnectHandler handler : gReconnectHandlers)
            handler();
        return;
    }
    // A host that has not yet seen the old connection end still counts the seat as connected, which no
    // reconnection may take: it closes this connection, and the next attempt asks again.
    // A host that answers "too many logins" from this network did not check the password: the next attempt
    // asks again.
    if (result == int(EConnectResult::TooManyLogins) && self->m_reconnectAttempts < kMaxReconnectAttempts)
    {
        // Returning here leaves the deadline set. When the host closes this connection,
        // onConnectionLost counts the attempt as failed, and clientStep starts the next one at its
        // planned time.
        logMessage("Client reconnect refused - " + getConnectErrorText(result) + " Reconnecting again",
                   kLogNetwork, kLogNotice);
        return;
    }
    // Only "in use" (or no reason, from an older host) is this program's own earlier connection; any other
    // refusal of the name is final.
    if (result == int(EConnectResult::NameRefused) &&
        (gNameRefusal == ENameRefusal::Taken || gNameRefusal == ENameRefusal::None) &&
        self->m_reconnectAttempts < kMaxReconnectAttempts)
    {
        logMessage("The host still counts this seat as connected: reconnecting again", kLogNetwork,
                   kLogNotice);
        return;
    }
    // The host answers, but no longer knows this user: it was started again (or let the seat go). A Join
    // takes part in its new session; the launcher has the address and the name ready for it.
    if (result == int(EConnectResult::UnknownUser))
        gEndedBecause = "The host started a new session: press Join to take part again.";
    else if (result == int(EConnectResult::NameRefused) && gNameRefusal == ENameRefusal::SeatTaken)
        gEndedBecause = "Another login of your name took your seat in the game.";
    else if (result == int(EConnectResult::NameRefused))
        gEndedBecause = "The host refused to give your seat back: " + getNameRefusalText(gNameRefusal);
    // The text must be in gEndedBecause by now, since disconnectUser reads it once. Results
    // without a text of their own, such as a wrong password, are shown there as a lost connection,
    // and the log line below names the exact cause.
    disconnectUser(nullptr);
    logMessage("Client unable to reconnect to host - " + getConnectErrorText(result), kLogNetwork,
               kLogNotice);
}

// --- Joining ------------------------------------------------------------------------------------------

int CNetManager::connectToHost(const std::string& alias, const std::string& host, int port,
                               const std::string& password, const std::string& userName)
{
    // Starts a join and returns without waiting; pollConnect has to be called until it gives a
    // result. The address, name and password are kept because sendReconnect needs them again after
    // a loss.
    CNetManager* self = gNetManager;
    if (self == nullptr)
        return 0;
    self->m_alias = alias;
    self->m_hostAddress = host;
    self->m_port = port;
    self->m_password = password;
    self->m_userName = userName;
    gLocalUser.setName(userName);
    self->m_hostConnection = std::make_unique<qmplat::CConnection>();
    self->m_hostConnection->connect(host, port);
    // Runs from the start of the connection attempt, so reaching the host and getting its answer
    // share the same time.
    self->m_joinDeadline = now() + kJoinAnswerMs;
    CNetMessage login("CONNQ");
    writeLogin(login, userName, password);
    queueMessage(login, nullptr);
    logMessage("User '" + userName + "' attempting connection to '" + formatHostPort(host, port) + "'" +
                   (alias != host ? " using alias '" + alias + "'" : std::string()),
               kLogNetwork, kLogNotice);
    return 0;
}

// Reads the answer to the first login. 1 means let in, a negative value is the refusal; 0 is not
// returned, because pollConnect uses it for "no answer yet".
int CNetManager::onConnectReply(CNetMessage& message)
{
    message.readByte();
    message.readByte();
    int result = int8_t(message.readByte());
    if (result == int(EConnectResult::TooManyLogins))
        readRetrySeconds(message);
    if (result == int(EConnectResult::NameRefused))
        readNameRefusal(message);
    if (result != 0)
        return result;
    int build = message.readByte();
    if (INetSessionHost* host = sessionHost())
        host->readSessionFacts(message);
    else
    {
        // Without a session host these fields are read and dropped. They cannot be skipped: the
        // file token and the reconnect key come right after them in the message.
        message.readString();
        message.readString();
        message.readInt();
    }
    // Both strings may be absent from an older host's answer and are then empty. An empty
    // reconnect key is left out of the reconnection request.
    m_fileToken = message.isAtEnd() ? std::string() : message.readString();
    m_reconnectKey = message.isAtEnd() ? std::string() : message.readString();
    if (build != kProtocolBuild)
    {
        std::string text = "Client (" + ownVersionText() + ") is running different version than host (" +
                           versionText(kProtocolMajor, kProtocolMinor, build) + ").";
        logMessage(text, kLogNetwork, kLogNotice);
        systemMessage(text);
    }
    return 1;
}

// One step of a join: 0 means keep polling, 1 means the host accepted the login, a negative value
// is an EConnectResult that ended the attempt. At most one frame is read per call, so whatever
// follows the answer stays in the buffer for pollDownload.
int CNetManager::pollConnect()
{
    CNetManager* self = gNetManager;
    if (self == nullptr)
        return int(EConnectResult::ConnectionFailed);
    if (!self->m_hostConnection)
        return int(EConnectResult::ConnectionClosed);
    qmplat::CConnection& connection = *self->m_hostConnection;
    self->flushQueue(kHostQueue, connection);
    connection.run();
    int result = 0;
    std::unique_ptr<CNetMessage> message;
    EFrameRead read = readFrame(connection, message);
    if (read == EFrameRead::Frame && message->isCode("CONNR", 5))
        result = self->onConnectReply(*message);
    else if (read == EFrameRead::TooLong)
        result = int(EConnectResult::ConnectionClosed);
    else if (read == EFrameRead::None)
    {
        // A refusal arrives just before the host closes: only a state without a frame fails.
        if (connection.getState() == qmplat::EConnectionState::Error)
            result = int(EConnectResult::ConnectionFailed);
        else if (connection.getState() == qmplat::EConnectionState::Closed)
            result = int(EConnectResult::ConnectionClosed);
    }
    // A host that never answers the login (a machine that takes connections and stays silent, or sends
    // anything but the answer) is given up; one never reached, as a failed connection.
    if (result == 0 && self->m_joinDeadline != 0 && now() >= self->m_joinDeadline)
        result = connection.getState() == qmplat::EConnectionState::Connected
                     ? int(EConnectResult::NoAnswer)
                     : int(EConnectResult::ConnectionFailed);
    // Any result ends the wait for an answer, so the deadline cannot turn a join that has
    // succeeded into a failure on a later call.
    if (result != 0)
        self->m_joinDeadline = 0;
    if (result < 0)
    {
        CNetMessage exit("EXITQ");
        sendToHost(exit);
        self->flushAll();
        self->m_hostConnection.reset();
        // The queue goes with the connection. A login or goodbye left in it would otherwise be the
        // first thing sent on the next attempt.
        self->eraseQueue(kHostQueue);
        logMessage("Client unable to connect to host - " + getConnectErrorText(result), kLogNetwork,
                   kLogNotice);
    }
    return result;
}

void CNetManager::requestCampaignData()
{
    if (gNetManager == nullptr)
        return;
    CNetMessage query("CNDBQ");
    sendToHost(query);
    // Cleared again so that pollDownload goes back to reading frames until the host's end mark
    // arrives; files are not fetched before that.
    gNetManager->m_campaignDataComplete = false;
}

// One step of fetching what a join needs: first the campaign data, up to CNDER, then the files.
// During the first stage, messages with other codes are taken from the buffer and dropped.
void CNetManager::pollDownload()
{
    CNetManager* self = gNetManager;
    if (self == nullptr)
        return;
    INetSessionHost* host = sessionHost();
    if (self->m_hostConnection)
    {
        qmplat::CConnection& connection = *self->m_hostConnection;
        self->flushQueue(kHostQueue, connection);
        connection.run();
        while (!self->m_campaignDataComplete)
        {
            std::unique_ptr<CNetMessage> message;
            EFrameRead read = readFrame(connection, message);
            if (read == EFrameRead::None)
                break;
            if (read == EFrameRead::TooLong)
            {
                logMessage("Host connection (downloading) closed: a frame longer than the protocol allows",
                           kLogNetwork, kLogWarning);
                disconnectUser(nullptr);
                return;
            }
            if (message->isCode("CNDBR", 5) || message->isCode("CNDCR", 5))
                self->m_campaignDataBytes += host ? host->receiveCampaignData(*message) : 0;
            else if (message->isCode("CNDER", 5))
            {
                // What follows waits in the buffer for the game.
                self->m_campaignDataComplete = true;
                if (host)
                    host->reportDownloadProgress(false, self->m_campaignDataBytes / 1024, 0);
                return;
            }
        }
        qmplat::EConnectionState state = connection.getState();
        if (state == qmplat::EConnectionState::Error || state == qmplat::EConnectionState::Closed)
        {
            logMessage(describeState("Host connection (downloading)", &connection), kLogNetwork, kLogWarning);
            disconnectUser(nullptr);
            return;
        }
    }
    if (!self->m_campaignDataComplete)
        return;
    // Done only on a step that starts with nothing left to fetch.
    bool inProgress = !self->m_downloads.empty();
    self->m_fileBytes += self->stepDownloads(false);
    if (gNetManager == self && host)
        host->reportDownloadProgress(!inProgress, self->m_campaignDataBytes / 1024,
                                     uint32_t(std::min<uint64_t>(self->m_fileBytes / 1024, UINT32_MAX)));
}

// --- Downloads ----------------------------------------------------------------------------------------

int CNetManager::requestFile(const std::string& remotePath, bool memoryOnly, EFileTransferType type,
                             const std::string& nodePath, const SFileExpectation* expectation)
{
    CNetManager* self = gNetManager;
    if (self == nullptr || !isClient())
        return 0;
    // The address actually connected to is preferred to the one typed in, so that files are asked
    // of the machine that answered the login. Files use the same port as the game, and the login's
    // token goes with each request.
    std::string host = self->m_hostConnection && !self->m_hostConnection->getRemoteAddress().empty()
                           ? self->m_hostConnection->getRemoteAddress()
                           : self->m_hostAddress;
    self->m_downloads.push_back(std::make_unique<CImageClient>(host, self->m_port, remotePath, memoryOnly,
                                                               type, nodePath, expectation, 0));
    self->m_downloads.back()->setLoginToken(self->m_fileToken);
    return 1;
}

// Advances the downloads and returns the bytes received in this step. `complete` is true in a
// running game, where finished files are handed on and a failure is reported; it is false while
// joining, where one file that finally fails ends the join. Only kMaxSteppedDownloads unfinished
// ones are served at a time, and the rest wait in the list.
uint32_t CNetManager::stepDownloads(bool complete)
{
    uint32_t bytes = 0;
    int unfinished = 0;
    for (auto it = m_downloads.begin(); it != m_downloads.end() && unfinished < kMaxSteppedDownloads;)
    {
        CImageClient& download = **it;
        CImageClient::EResult result = download.poll();
        uint32_t step = download.takeStepBytes();
        // Bytes are counted before the result is looked at, so failed and repeated transfers count
        // against the session's limit as well.
        bytes += step;
        m_downloadedBytes += step;
        if (m_downloadedBytes > gDownloadLimit)
        {
            stopDownloadsOverLimit();
            // The list has just been cleared, so the iterator and the reference to the download
            // are no longer valid and the loop must not go on.
            return bytes;
        }
        if (result == CImageClient::EResult::Working)
        {
            ++unfinished;
            ++it;
            continue;
        }
        // The download is taken out of the list before anything is called with it. It stays alive
        // in `done` even if the callback changes the list or ends the session.
        std::unique_ptr<CImageClient> done = std::move(*it);
        it = m_downloads.erase(it);
        if (result == CImageClient::EResult::Failed)
        {
            if (done->shouldRetry())
            {
                // A retry is a new client at the end of the list, with the attempt number one
                // higher. The digest failures and the token are carried over by hand because the
                // constructor does not take them.
                auto retry = std::make_unique<CImageClient>(
                    done->getHost(), done->getPort(), done->getRemotePath(), done->isMemoryOnly(),
                    done->getType(), done->getNodePath(), done->getExpectation(), done->getAttempt() + 1);
                retry->setDigestFailures(done->getDigestFailures());
                retry->setLoginToken(done->getLoginToken());
                m_downloads.push_back(std::move(retry));
            }
            else if (!complete)
            {
                // Joining: the game cannot start without the host's files, and this one will not come.
                leaveJoinWithoutFile(*done);
                return bytes;
            }
            else if (INetFiles* files = netFilesSeam().get())
            {
                files->onFileTransferFailed(*done);
                if (gNetManager != this)
                    return bytes;
            }
            continue;
        }
        if (complete)
        {
            onFileTransferComplete(*done, 1);
            // A completion may end the session.
            if (gNetManager != this)
                return bytes;
        }
    }
    return bytes;
}

void CNetManager::leaveJoinWithoutFile(const CImageClient& download)
{
    // The download passed in is no longer in this list: stepDownloads took it out and owns it, so
    // its error text can still be read after the clear.
    m_downloads.clear();
    std::string reason = download.getErrorText();
    if (!reason.empty() && reason.back() != '.')
        reason += '.';
    const std::string text =
        "The host's file '" + download.getRemotePath() + "' could not be received: " + reason;
    logMessage(text + " Leaving the game.", kLogNetwork, kLogError);
    disconnectUser(nullptr);
    // Comes after disconnectUser, which writes a general text of its own. In the other order, the
    // name of the missing file would be overwritten.
    gSession.setEndedBecause(text);
}

void CNetManager::setDownloadLimit(uint64_t bytes)
{
    gDownloadLimit = bytes;
}

void CNetManager::stopDownloadsOverLimit()
{
    m_downloads.clear();
    // The shift by 20 turns bytes into whole megabytes: 1073741824 is shown as 1024.
    const std::string text = "The host's files passed the download limit of " +
                             std::to_string(gDownloadLimit >> 20) +
                             " MB for a session (setting \"JoinDownloadLimit\"); leaving the session.";
    logMessage(text, kLogNetwork, kLogError);
    // Done before the message box opens. The session is then marked as returning, so a client step
    // that runs while the box is open does nothing.
    disconnectUser(nullptr);
    qmplat::showMessageBox(nullptr, text, "Download limit", qmplat::kMbOk | qmplat::kMbIconWarning);
}

// Hands a finished file to whoever asked for it. A result other than 1 is ignored, and a type
// outside the known range is logged and dropped.
void CNetManager::onFileTransferComplete(CImageClient& download, int result)
{
    if (result != 1)
        return;
    auto type = int32_t(download.getType());
    if (type < int32_t(EFileTransferType::Image) || type > int32_t(EFileTransferType::ModuleThumbnail))
    {
        logMessage("Unknown data transfer type (" + download.getRemotePath() + "): " + std::to_string(type),
                   kLogNetwork, kLogWarning);
        return;
    }
    // A cache file has nobody waiting for its arrival, so it is not handed on.
    if (download.getType() == EFileTransferType::CacheFile)
        return;
    if (INetFiles* files = netFilesSeam().get())
        files->onFileTransferComplete(download);
}

size_t CNetManager::getDownloadCount()
{
    return gNetManager ? gNetManager->m_downloads.size() : 0;
}

bool CNetManager::findDownload(const std::string& remotePath, uint64_t& bytesSoFar)
{
    if (!gNetManager)
        return false;
    for (const auto& download : gNetManager->m_downloads)
        if (download->getRemotePath() == remotePath)
        {
            bytesSoFar = gNetManager->m_downloadedBytes;
            return true;
        }
    return false;
}

size_t CNetManager::getFileServerConnectionCount()
{
    return gNetManager && gNetManager->m_fileServer ? gNetManager->m_fileServer->getConnectionCount() : 0;
}

// --- Inspection ---------------------------------------------------------------------------------------

const std::list<CNetMessage>* CNetManager::getQueue(const std::string& name)
{
    // The pointer leads into the live queue and holds only until that queue is erased or the
    // session ends. The list may still contain frames already handed to the connection whose bytes
    // have not been seen to leave.
    if (gNetManager == nullptr)
        return nullptr;
    auto found = gNetManager->m_queues.find(name);
    return found == gNetManager->m_queues.end() ? nullptr : &found->second;
}

size_t CNetManager::getPendingCount()
{
    return gNetManager ? gNetManager->m_door.getPendingCount() : 0;
}

uint64_t CNetManager::getQueuedBytes(const std::string& name)
{
    if (gNetManager == nullptr)
        return 0;
    return gNetManager->m_budget.queuedBytes(name);
}

void CNetManager::addReconnectHandler(ReconnectHandler handler)
{
    // A null or already listed handler is ignored. The list outlives sessions, so registering at
    // each start would otherwise run the same handler several times after one reconnection.
    if (handler &&
        std::find(gReconnectHandlers.begin(), gReconnectHandlers.end(), handler) == gReconnectHandlers.end())
        gReconnectHandlers.push_back(handler);
}

int CNetManager::getReconnectAttempts()
{
    return gNetManager ? gNetManager->m_reconnectAttempts : 0;
}

bool CNetManager::isReconnecting()
{
    // The deadline doubles as the flag: onConnectionLost sets it at the first loss and an accepted
    // reconnection clears it.
    return gNetManager && gNetManager->m_reconnectDeadline != 0;
}
