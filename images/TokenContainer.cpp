/*
 * Keeps the tokens that stand on an image, in drawing order and indexed by id, and replicates them
 * between the host and the players. A player's placing or deleting goes to the host as a request
 * (codes ending in Q); the host checks it, applies it and sends the result (codes ending in R) to
 * the users who may see it. The handlers feed results into the same methods that local callers
 * use, with fromNetwork set for placing and deleting so that nothing is sent on. The token list,
 * the id index and the changed flag of the cached vector must be changed together. The rest stores
 * the tokens as XML, advances those that are moving, and runs operations over every living
 * container through one process-wide set.
 */
#include "images/TokenContainer.h"

#include "base/Log.h"
#include "base/Util.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseXml.h"
#include "images/ImageValue.h"
#include "images/TokenInstance.h"
#include "images/TokenInterface.h"
#include "images/TokenPackageEvents.h"
#include "io/DataNode.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <ostream>

namespace
{
// Outlives every container: containers may be destroyed during process exit.
std::set<CTokenContainer*>& containerSet()
{
    static auto* containers = new std::set<CTokenContainer*>();
    return *containers;
}

// The maps a player was sent token messages for before she held them, each named once in the log.
std::set<std::string>& absentImagesNoted()
{
    static std::set<std::string> paths;
    return paths;
}

// A token message's image path, looked up; none for an image that is not there. A player holds only the
// maps that reached her (none while her program is still joining, though the host counts her among its
// users already; a module's map only once she has loaded the module), while the host sends a shared map's
// tokens to every user: she gets them whole with her copy of the map, and again when she reports its
// picture, so what comes before is dropped with one notice per map. From a player, a message for an
// unknown image is a fault of hers.
CTokenContainer* readContainer(CNetMessage& message, const char* code)
{
    // The path is the first field of every token message, so this must run before the handler
    // reads anything else. A message that is already bad returns null without a log line, because
    // the handlers check isBad themselves and log it there.
    std::string path = message.readString();
    CTokenContainer* container = CTokenContainer::findByPath(path);
    if (container || message.isBad())
        return container;
    if (!CNetManager::isClient())
    {
        logMessage(std::string(code) + " for an unknown image dropped (" + peerTextForLog(path) + ")",
                   kLogNetwork, kLogWarning);
        return nullptr;
    }
    // The cap bounds what the set can grow to when many different paths arrive: after 256 noted
    // paths, further absent images are dropped without a notice. Below the cap, insert reports
    // true only the first time a path is seen, which gives the one line per map.
    constexpr size_t kMaxNoted = 256;
    std::set<std::string>& noted = absentImagesNoted();
    if (noted.size() < kMaxNoted && noted.insert(path).second)
        logMessage("Token messages for an image this program does not hold yet are left to its arrival (" +
                       peerTextForLog(path) + ")",
                   kLogNetwork, kLogNotice);
    return nullptr;
}

void logBad(const char* code, const std::string& sender)
{
    logMessage(std::string("Bad ") + code + " message dropped from " + CNetManager::senderForLog(sender),
               kLogNetwork, kLogWarning);
}

// Reads the position a token message carries; one out of the range a token may stand in is brought into
// it, before anything adds to it, with a log line. The host stores no position outside it, so only a
// player's request, or a host other than this program, is ever brought in.
void readPosition(CNetMessage& message, const char* code, const std::string& sender, int& x, int& y)
{
    x = message.readInt();
    y = message.readInt();
    if (CTokenInstance::bringPositionIntoRange(x, y))
        logMessage(std::string("A ") + code + " position out of range from " +
                       CNetManager::senderForLog(sender) + " was brought into range",
                   kLogNetwork, kLogWarning);
}

// An id of -1 stands for a token that does not exist yet, as in a refused placing.
void logRefused(const char* what, const std::string& sender, int id)
{
    logMessage(std::string("Refused ") + what + " of token " + std::to_string(id) + " from " +
                   CNetManager::senderForLog(sender),
               kLogNetwork, kLogWarning);
}

// A decimal integer of a text (leading and trailing blanks allowed); false for anything else.
bool parseInteger(const std::string& text, int& value)
{
    // Trims the blanks first, so that whatever strtol leaves unread is a real fault of the text: "
    // 12 " gives 12, while "12a" stops at the "a" and is refused. Empty or blank text is refused
    // as well, and value is then left untouched.
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return false;
    size_t end = text.find_last_not_of(" \t\r\n");
    std::string piece = text.substr(begin, end - begin + 1);
    char* stop = nullptr;
    long number = std::strtol(piece.c_str(), &stop, 10);
    if (stop == piece.c_str() || *stop != '\0')
        return false;
    value = int(number);
    return true;
}

} // namespace

// Registers the container so that the static functions (lookup by path, motion, announcing,
// prototype changes) reach it; the destructor takes it out again.
CTokenContainer::CTokenContainer()
{
    containerSet().insert(this);
}

CTokenContainer::~CTokenContainer()
{
    containerSet().erase(this);
}

// A program without a network session is its own host: it applies changes directly, but the
// sending code asks isHost separately and so stays quiet.
bool CTokenContainer::actsAsHost()
{
    return CNetManager::isHost() || !CNetManager::isNetworked();
}

// Copies the list into a vector only when it changed since the last call. The returned reference
// is to that shared cache: it shows a later insertion, removal or reordering only after the next
// call, which may then move the vector's memory, so pointers into it must not be kept.
const std::vector<CTokenInstance*>& CTokenContainer::getTokens() const
{
    if (m_tokensChanged)
    {
        m_tokens.assign(m_tokenList.begin(), m_tokenList.end());
        m_tokensChanged = false;
    }
    return m_tokens;
}

// Looks in the campaign database first, and a node found there settles the answer: when its value
// is not an image the result is null, without trying the other containers. The walk over the set
// serves only containers without a node, which the database cannot know by path.
CTokenContainer* CTokenContainer::findByPath(const std::string& path)
{
    if (path.empty())
        return nullptr;
    // The database decides which value is the image at a path: a copy of a value kept for a revert has
    // the same path but is not the one on the map.
    if (gCampaignRoot)
    {
        if (CDataBaseNode* node = gCampaignRoot->findNodeByPath(path, false))
        {
            IDataBaseValue* value = node->getValue();
            return value && value->getTypeId() == kValueImage ? static_cast<CImageValue*>(value) : nullptr;
        }
    }
    for (CTokenContainer* container : containerSet())
    {
        if (!container->getNode() && container->getPath() == path)
            return container;
    }
    return nullptr;
}

// --- Tokens ------------------------------------------------------------------------------------------------

CTokenInstance* CTokenContainer::addToken(const std::shared_ptr<CTokenPrototype>& prototype, int x, int y,
                                          int id, bool fromNetwork, bool silent)
{
    // A given id that is already taken returns the token standing there, unmoved and with no new
    // announcement. This is what lets the host send the same token twice, as sendAllToUser may do:
    // the second TOKAR adds nothing, and the update after it brings the values.
    if (id != -1)
    {
        if (CTokenInstance* existing = findToken(id))
            return existing;
    }
    if (!prototype)
        return nullptr;
    // Every copy holds the token where the wire reader puts it: a stored file or a script may ask for any
    // place.
    CTokenInstance::bringPositionIntoRange(x, y);
    // A player's program never places a token on its own. It asks the host and returns null, and
    // the token appears later when the host's TOKAR comes in with an id. Callers therefore must
    // not take null for a failure.
    if (CNetManager::isClient() && !fromNetwork)
    {
        CNetMessage message;
        message.setCode("TOKAQ");
        message.writeString(getPath());
        message.writeString(prototype->getPath());
        message.writeInt(x);
        message.writeInt(y);
        CNetManager::sendToHost(message);
        return nullptr;
    }
    if (m_tokenList.size() >= kMaxTokens)
    {
        logMessage("Token not placed: the image holds too many tokens", kLogRuntime, kLogWarning);
        return nullptr;
    }
    auto* token = new CTokenInstance(prototype, this, x, y);
    insertInstance(token, x, y, id, fromNetwork, silent);
    return token;
}

// Takes an instance into this container and makes it stand still at the position, with its
// waypoints and input state dropped. The container keeps the pointer and deletes it later, unless
// the token is detached before that. An instance without a prototype is ignored, so it is not
// taken over. The host's messages go out before the views and scripts hear of the token.
void CTokenContainer::insertInstance(CTokenInstance* instance, int x, int y, int id, bool fromNetwork,
                                     bool silent)
{
    if (!instance || !instance->getPrototype())
        return;
    CTokenInstance::bringPositionIntoRange(x, y);
    instance->setContainer(this);
    instance->setCurrentPosition(x, y);
    instance->setWaypoints({});
    instance->resetInputState();
    // Visibility that was not set explicitly follows the mask at the new place. It must be settled
    // before the sending loop below, where mayUserSee decides by it who gets the token.
    if (!instance->isVisibilityExplicit())
        instance->setVisibility(isPointUnmasked(x, y), 0, true);
    // The counter never falls below an id in use. With the counter at 7, a token without an id
    // becomes 8; a given id of 12 lifts the counter to 12, so the next new token gets 13; a given
    // id of 3 leaves it at 7.
    if (id == -1)
        id = ++m_idCounter;
    else
        m_idCounter = std::max(m_idCounter, id);
    instance->setId(id);
    instance->setOrientation(instance->getOrientation(), true, false);
    // The index keeps list iterators, not pointers, so that removal and reordering need no search.
    // The end of the list is the top of the drawing order.
    m_tokenIndex[id] = m_tokenList.insert(m_tokenList.end(), instance);
    m_tokensChanged = true;
    ++m_listChanges;
    if (!fromNetwork)
    {
        if (CNetManager::isHost())
        {
            // Each user gets the placing first and the full update second: a receiver looks an
            // updated token up by its id and drops the update when it finds none.
            for (CNetUser* user : CNetManager::getConnectedUsers())
            {
                if (mayUserSee(user->getName(), instance))
                {
                    CNetMessage message;
                    writeTokenMessage(message, "TOKAR");
                    message.writeInt(id);
                    message.writeString(instance->getPrototypePath());
                    message.writeInt(x);
                    message.writeInt(y);
                    CNetManager::send(message, user);
                    instance->sendUpdate(int(ETokenUpdateField::All), user);
                }
            }
        }
    }
    onTokensChanged(fromNetwork);
    if (!silent)
        announceToken(instance);
}

// Takes the token out of the list, the index and the motion list without deleting it; ownership
// passes to the caller. Targets and selections that name the id are left alone here, deleteToken
// clears them. An unknown id gives null and changes nothing.
CTokenInstance* CTokenContainer::detachToken(int id)
{
    auto found = m_tokenIndex.find(id);
    if (found == m_tokenIndex.end())
        return nullptr;
    CTokenInstance* token = *found->second;
    m_tokenList.erase(found->second);
    m_tokenIndex.erase(found);
    m_tokensChanged = true;
    ++m_listChanges;
    stopMotion(token);
    return token;
}

// Works in three ways. The host, or a program without a network, removes the token; the host then
// also tells the viewers. With fromNetwork set the token is removed here only. A player's own call
// just sends TOKDQ and leaves the token in place until the host's TOKDR arrives. With destroy
// false the instance stays alive and belongs to whoever still holds its pointer.
void CTokenContainer::deleteToken(int id, bool fromNetwork, bool destroy)
{
    const bool host = CTokenContainer::actsAsHost();
    if (host || fromNetwork)
    {
        onTokensChanged(fromNetwork);
        CTokenInstance* token = detachToken(id);
        if (token)
        {
            for (CTokenInstance* other : std::vector<CTokenInstance*>(m_tokenList.begin(), m_tokenList.end()))
            {
                if (findToken(other->getId()) != other)
                    continue;
                // Targets are kept as ids, so a token that still aimed at the removed one would
                // name an id that no longer exists.
                if (other->getTargets().count(id) != 0)
                    other->setTarget(id, false, true);
            }
            std::vector<CTokenInterface*> observers(m_observers.begin(), m_observers.end());
            // Deselecting may make a view add or remove views, so the loop runs over a copy and
            // calls only those that are still registered.
            for (CTokenInterface* observer : observers)
            {
                if (m_observers.count(observer) != 0)
                    observer->deselectToken(id);
            }
            if (destroy)
                delete token;
        }
        if (fromNetwork || !CNetManager::isHost())
            return;
        CNetMessage message;
        writeTokenMessage(message, "TOKDR");
        message.writeInt(id);
        // The token may already be deleted here, so none is passed and only the sharing of the map
        // decides. Users from whom it was hidden get the message too; on their side there is
        // nothing to detach for that id.
        sendToViewers(message, nullptr);
        return;
    }
    CNetMessage message;
    writeTokenMessage(message, "TOKDQ");
    message.writeInt(id);
    CNetManager::sendToHost(message);
}

void CTokenContainer::deleteAllTokens(bool fromNetwork)
{
    while (!m_tokenList.empty())
    {
        // A call that removes nothing must end the loop. In a player's program a deletion without
        // fromNetwork is only a request, so the list would stay the same and the loop would never
        // finish.
        size_t before = m_tokenList.size();
        deleteToken(m_tokenList.front()->getId(), fromNetwork, true);
        if (m_tokenList.size() == before)
            break;
    }
}

// Drops every token without messages, change notices or deselecting in the views. The lists are
// emptied before the first delete, so a lookup made while a token is being destroyed finds none of
// them.
void CTokenContainer::destroyAllTokens()
{
    std::vector<CTokenInstance*> tokens(m_tokenList.begin(), m_tokenList.end());
    m_tokenList.clear();
    m_tokenIndex.clear();
    m_tokensChanged = true;
    ++m_listChanges;
    for (CTokenInstance* token : tokens)
        stopMotion(token);
    for (CTokenInstance* token : tokens)
        delete token;
}

CTokenInstance* CTokenContainer::findToken(int id) const
{
    auto found = m_tokenIndex.find(id);
    return found == m_tokenIndex.end() ? nullptr : *found->second;
}

// Moves the token to the end of the list, where it is drawn last: from the order 4, 7, 9, raising
// 4 gives 7, 9, 4. Null, a token of another container and one already on top change nothing, and
// the change counter stays as it is. The order is not sent to anyone from here.
void CTokenContainer::bringToTop(CTokenInstance* token)
{
    auto found = token ? m_tokenIndex.find(token->getId()) : m_tokenIndex.end();
    if (found == m_tokenIndex.end() || *found->second != token ||
        std::next(found->second) == m_tokenList.end())
        return;
    // Splice relinks the list node instead of copying it, so the iterator in the index stays valid
    // and needs no update.
    m_tokenList.splice(m_tokenList.end(), m_tokenList, found->second);
    m_tokensChanged = true;
    ++m_listChanges;
}

void CTokenContainer::getTargetingTokenIds(std::set<int>& out, int id) const
{
    out.clear();
    for (const CTokenInstance* token : m_tokenList)
    {
        if (token->getTargets().count(id) != 0)
            out.insert(token->getId());
    }
}

// Removes target ids that no token of this container has: targets 3 and 8 become 3 when 8 is gone.
// All ids are gathered first, since a target may stand later in the list than the token that aims
// at it. Tokens that lose nothing are not touched.
void CTokenContainer::pruneTargets()
{
    std::set<int> ids;
    for (const CTokenInstance* token : m_tokenList)
        ids.insert(token->getId());
    for (CTokenInstance* token : m_tokenList)
    {
        std::set<int> kept;
        for (int target : token->getTargets())
        {
            if (ids.count(target) != 0)
                kept.insert(target);
        }
        if (kept.size() != token->getTargets().size())
            token->setTargets(kept);
    }
}

// --- Settings
// -------------------------------------------------------------------------------------------------

void CTokenContainer::setTokenLock(int lock)
{
    // Any value but zero counts as locked, also when it comes from a message, so that the
    // comparison and the stored value know only 0 and 1.
    lock = lock ? 1 : 0;
    if (lock != m_tokenLock)
    {
        m_tokenLock = lock;
        // A changed lock drops the path of every token, in both directions: locking as well as
        // unlocking ends the planned moves.
        for (CTokenInstance* token : m_tokenList)
            token->clearPath();
        onTokensChanged(false);
    }
    // The host sends the lock even when it did not change. A player gets here through handleTOKLR
    // and sends nothing on.
    if (CNetManager::isHost())
    {
        CNetMessage message;
        writeTokenMessage(message, "TOKLR");
        message.writeInt(m_tokenLock);
        sendToViewers(message, nullptr);
    }
}

void CTokenContainer::setScaleLock(int lock, float scale)
{
    lock = lock ? 1 : 0;
    // Written as a negated comparison so that a NaN is caught too, as every comparison with it is
    // false. Zero, negative, NaN and infinite scales all become 1.
    if (!(scale > 0.0f) || !std::isfinite(scale))
        scale = 1.0f;
    if (lock != m_scaleLock || scale != m_lockScale)
    {
        m_scaleLock = lock;
        m_lockScale = scale;
        onTokensChanged(false);
    }
    if (CNetManager::isHost())
    {
        CNetMessage message;
        writeTokenMessage(message, "TOKSR");
        message.writeInt(m_scaleLock);
        message.writeFloat(m_lockScale);
        sendToViewers(message, nullptr);
    }
}

void CTokenContainer::setOrientationCount(int count, bool silent)
{
    // A count below 1 would divide by zero in every orientation step: it leaves the count as it was.
    if (count < 1 || count > kMaxOrientationCount || count == m_orientationCount)
        return;
    // The new count must be stored before the loop: each token is given its own orientation again
    // so that it is settled anew against that count. Silent is for loading, where neither the
    // change notice nor the sending to the holders is wanted.
    m_orientationCount = count;
    for (CTokenInstance* token : m_tokenList)
        token->setOrientation(token->getOrientation(), true, false);
    if (!silent)
    {
        onTokensChanged(false);
        if (CNetManager::isHost())
            sendValueToHolders();
    }
}

void CTokenContainer::setDefaultOrientationMode(int mode, bool silent)
{
    if (mode == m_defaultOrientationMode)
        return;
    m_defaultOrientationMode = mode;
    for (CTokenInstance* token : m_tokenList)
        token->setOrientation(token->getOrientation(), true, true);
    if (!silent)
    {
        onTokensChanged(false);
        if (CNetManager::isHost())
            sendValueToHolders();
    }
}

// --- Views
// -----------------------------------------------------------------------------------------------------

void CTokenContainer::addObserver(CTokenInterface* observer)
{
    if (observer)
        m_observers.insert(observer);
}

// Tokens remember the view that shows them, so the pointer is cleared in each one; otherwise it
// would still name a view that is no longer registered.
void CTokenContainer::removeObserver(CTokenInterface* observer)
{
    m_observers.erase(observer);
    for (CTokenInstance* token : m_tokenList)
    {
        if (token->getView() == observer)
            token->setView(nullptr);
    }
}

void CTokenContainer::announceToken(CTokenInstance* token)
{
    if (!token)
        return;
    if (lua_State* L = gScriptState)
    {
        if (ITokenPackageEvents* events = tokenPackageEventsSeam().get())
        {
            // The token's script object is the one argument of the event and is popped right after
            // it, so fireTokenEvent has to leave the stack as it found it.
            token->pushScriptObject();
            events->fireTokenEvent(L, "onAdd", 1);
            lua_pop(L, 1);
        }
    }
    std::vector<CTokenInterface*> observers(m_observers.begin(), m_observers.end());
    const int id = token->getId();
    for (CTokenInterface* observer : observers)
    {
        // A handler may have deleted the token or removed a view meanwhile.
        if (m_observers.count(observer) != 0 && findToken(id) == token)
            observer->onTokenAdded(token);
    }
}

// --- Replication -----------------------------------------------------------------------------------------

void CTokenContainer::writeTokenMessage(CNetMessage& message, const char* code) const
{
    message.setCode(code);
    message.writeString(getPath());
}

// Without a token the question is only whether the map is shared with the user; with one, the
// token must be visible as well.
bool CTokenContainer::mayUserSee(const std::string& userName, const CTokenInstance* token) const
{
    return isSharedWith(userName) && (!token || token->isVisible());
}

void CTokenContainer::sendToViewers(const CNetMessage& message, const CTokenInstance* token) const
{
    if (!CNetManager::isHost())
        return;
    for (CNetUser* user : CNetManager::getConnectedUsers())
    {
        if (mayUserSee(user->getName(), token))
            CNetManager::send(message, user);
    }
}

// Brings one user's copy up to date with every token the user may see, then the two locks. It
// removes nothing from that copy: tokens the user already holds are found by id and refreshed by
// the update.
void CTokenContainer::sendAllToUser(CNetUser* user) const
{
    if (!CNetManager::isHost())
        return;
    // No user is everyone: each connected user gets the tokens it may see.
    if (!user)
    {
        for (CNetUser* connected : CNetManager::getConnectedUsers())
            sendAllToUser(connected);
        return;
    }
    for (CTokenInstance* token : m_tokenList)
    {
        if (!token->getPrototype() || !mayUserSee(user->getName(), token))
            continue;
        CNetMessage message;
        writeTokenMessage(message, "TOKAR");
        message.writeInt(token->getId());
        message.writeString(token->getPrototypePath());
        // The destination is sent, not the current position, so a token that is moving is placed
        // where it is heading.
        message.writeInt(token->getDestinationX());
        message.writeInt(token->getDestinationY());
        CNetManager::send(message, user);
        token->sendUpdate(int(ETokenUpdateField::All), user);
    }
    // The lock settings, to this user only: the other viewers hold them already, and one whose copy of
    // the image is still on its way (a share sends the image to each user in turn) would not know the
    // image yet.
    CNetMessage scale;
    writeTokenMessage(scale, "TOKSR");
    scale.writeInt(m_scaleLock);
    scale.writeFloat(m_lockScale);
    CNetManager::send(scale, user);
    CNetMessage lock;
    writeTokenMessage(lock, "TOKLR");
    lock.writeInt(m_tokenLock);
    CNetManager::send(lock, user);
}

// Must be called after the token's visibility has changed, with the earlier state in wasVisible;
// equal states send nothing. The loop asks isSharedWith and not mayUserSee, because mayUserSee is
// false for a token that was just hidden and the message that removes it would then reach nobody.
void CTokenContainer::onTokenVisibilityChanged(CTokenInstance* token, bool wasVisible)
{
    if (!CNetManager::isHost() || !token || bool(token->isVisible()) == wasVisible)
        return;
    for (CNetUser* user : CNetManager::getConnectedUsers())
    {
        if (!isSharedWith(user->getName()))
            continue;
        CNetMessage message;
        if (token->isVisible())
        {
            writeTokenMessage(message, "TOKAR");
            message.writeInt(token->getId());
            message.writeString(token->getPrototypePath());
            message.writeInt(token->getDestinationX());
            message.writeInt(token->getDestinationY());
            CNetManager::send(message, user);
            token->sendUpdate(int(ETokenUpdateField::All), user);
        }
        else
        {
            // A hidden token leaves the players' copies: they never hold what they may not see.
            writeTokenMessage(message, "TOKDR");
            message.writeInt(token->getId());
            CNetManager::send(message, user);
        }
    }
}

void CTokenContainer::updateMaskVisibility()
{
    // A client's mask is the host's copy: the host decides, and its updates follow.
    const bool client = CNetManager::isClient();
    for (CTokenInstance* token : std::vector<CTokenInstance*>(m_tokenList.begin(), m_tokenList.end()))
    {
        if (!token->isVisibilityExplicit())
            token->setVisibility(isPointUnmasked(token->getCurrentX(), token->getCurrentY()), 0, client);
    }
}

// --- XML
// -------------------------------------------------------------------------------------------------------

void CTokenContainer::writeXml(std::ostream& out, int indent, const CDataBaseExportInfo* exportInfo)
{
    // An image whose token data is all at its defaults gets no element at all. The id counter
    // counts as data: once tokens were placed and deleted, the element is written for the counter
    // alone, so that old ids are not handed out again after loading.
    if (!exportInfo && m_idCounter == 0 && !m_tokenLock && !m_scaleLock &&
        m_orientationCount == kDefaultOrientationCount && m_tokenList.empty())
        return;
    // An export describes the map and not the game in progress, so only the scale lock and the
    // orientation count go into it. Tokens, the id counter and the token lock are left out.
    if (exportInfo && !m_scaleLock && m_orientationCount == kDefaultOrientationCount)
        return;
    const std::string tab0 = makeIndent(indent);
    const std::string tab1 = makeIndent(indent + 1);
    const std::string tab2 = makeIndent(indent + 2);
    out << tab0 << "<tokens>\n";
    if (!exportInfo)
    {
        out << tab1 << "<idcounter>" << m_idCounter << "</idcounter>\n";
        if (m_tokenLock)
            out << tab1 << "<tokenlock />\n";
    }
    if (m_scaleLock)
        out << tab1 << "<scalelock>" << floatText(m_lockScale) << "</scalelock>\n";
    if (m_orientationCount != kDefaultOrientationCount)
        out << tab1 << "<orientationcount>" << m_orientationCount << "</orientationcount>\n";
    if (!exportInfo)
    {
        // Writing changes the tokens: targets that no longer exist are dropped first, so the file
        // never names them.
        pruneTargets();
        for (const CTokenInstance* token : m_tokenList)
        {
            out << tab1 << "<token>\n";
            if (token->getPrototype())
                out << tab2 << "<prototype>" << escapeXml(token->getPrototypePath()) << "</prototype>\n";
            out << tab2 << "<id>" << token->getId() << "</id>\n";
            // A token saved while it is moving is stored at its destination; on loading it stands
            // there at once, and the rest of the way is lost.
            out << tab2 << "<x>" << token->getDestinationX() << "</x>\n";
            out << tab2 << "<y>" << token->getDestinationY() << "</y>\n";
            if (token->getScale() != 1.0f)
                out << tab2 << "<scale>" << floatText(token->getScale()) << "</scale>\n";
            if (token->getOrientation() != 0)
                out << tab2 << "<orientation>" << token->getOrientation() << "</orientation>\n";
            if (token->getOwnOrientationMode() == 1)
                out << tab2 << "<orientationmode>rotation</orientationmode>\n";
            else if (token->getOwnOrientationMode() == 2)
                out << tab2 << "<orientationmode>facing</orientationmode>\n";
            if (!token->getName().empty())
                out << tab2 << "<name>" << escapeXml(token->getName()) << "</name>\n";
            if (!token->isModifiable())
                out << tab2 << "<unmodifiable />\n";
            if (token->isVisibilityExplicit())
                out << tab2 << "<visibilitylocked>" << (token->isVisible() ? "on" : "off")
                    << "</visibilitylocked>\n";
            if (!token->getTargets().empty())
            {
                out << tab2 << "<targets>";
                bool first = true;
                for (int target : token->getTargets())
                {
                    out << (first ? "" : ",") << target;
                    first = false;
                }
                out << "</targets>\n";
            }
            out << tab1 << "</token>\n";
        }
    }
    out << tab0 << "</tokens>\n";
}

// Adds the stored tokens to those already present, silently and as if they came from the network,
// so nothing is sent or announced. Absent elements leave a token's defaults, matching writeXml,
// which omits them. A token without prototype, id, x or y, or whose prototype cannot be had, is
// skipped and the rest is still read.
void CTokenContainer::readXml(CDataNode* tokens)
{
    if (!tokens)
        return;
    auto childText = [](CDataNode* node, const char* name) -> const char*
    {
        const char* text = node->getChildText(name);
        return text && *text ? text : nullptr;
    };
    const char* counter = childText(tokens, "idcounter");
    int storedCounter = counter ? std::atoi(counter) : 0;
    m_idCounter = 0;
    if (const char* scale = childText(tokens, "scalelock"))
    {
        m_scaleLock = 1;
        m_lockScale = float(std::atof(scale));
        if (!(m_lockScale > 0.0f) || !std::isfinite(m_lockScale))
            m_lockScale = 1.0f;
    }
    m_tokenLock = tokens->getChild("tokenlock") ? 1 : 0;
    // Read before the tokens, so that each stored orientation is applied under the image's own
    // count and not under the default one.
    if (const char* count = childText(tokens, "orientationcount"))
        setOrientationCount(std::atoi(count), true);
    for (CDataNodePtr element = tokens->getChild("token"); element; element = tokens->nextNamedChild())
    {
        const char* prototypeText = childText(element.get(), "prototype");
        const char* idText = childText(element.get(), "id");
        const char* xText = childText(element.get(), "x");
        const char* yText = childText(element.get(), "y");
        if (!prototypeText || !idText || !xText || !yText)
            continue;
        int id = std::atoi(idText);
        // Negative ids are refused here because addToken takes -1 as the wish for a new id. An id
        // that occurs twice returns the first token: its picture and position stay, while the
        // settings in the later element are applied over it.
        if (id < 0)
            continue;
        std::string prototypePath = prototypeText;
        std::replace(prototypePath.begin(), prototypePath.end(), '\\', '/');
        std::shared_ptr<CTokenPrototype> prototype = CTokenPrototype::findOrCreate(prototypePath);
        if (!prototype)
            continue;
        CTokenInstance* token = addToken(prototype, std::atoi(xText), std::atoi(yText), id, true, true);
        if (!token)
            continue;
        if (const char* name = childText(element.get(), "name"))
            token->setName(name, true);
        if (const char* scale = childText(element.get(), "scale"))
            token->setScale(float(std::atof(scale)), true, true);
        if (const char* orientation = childText(element.get(), "orientation"))
            token->setOrientation(std::atoi(orientation), true, false);
        if (const char* mode = childText(element.get(), "orientationmode"))
        {
            std::string text = mode;
            token->setOwnOrientationMode(text == "rotation" ? 1 : text == "facing" ? 2 : 0);
            token->setOrientation(token->getOrientation(), true, true);
        }
        if (element->getChild("unmodifiable"))
            token->setModifiable(0, true);
        if (element->getChild("visibilitylocked"))
        {
            // With the element present the visibility is explicit. Only the exact text "off" hides
            // the token; an empty element or any other text shows it.
            const char* text = element->getChildText("visibilitylocked");
            token->setVisibility(!(text && std::string(text) == "off"), 1, true);
        }
        else
        {
            // Not explicit, so the mask decides: the token starts hidden and updateMaskVisibility
            // can show it later.
            token->setVisibility(0, 0, true);
        }
        if (const char* targets = childText(element.get(), "targets"))
        {
            std::set<int> ids;
            std::string list = targets;
            size_t start = 0;
            // The bound includes the size so that the piece after the last comma is read too; that
            // piece moves start past the end and finishes the loop. From "3,,8x, 5" come 3 and 5:
            // the empty piece and "8x" do not parse and are passed over.
            while (start <= list.size())
            {
                size_t comma = list.find(',', start);
                if (comma == std::string::npos)
                    comma = list.size();
                int value = 0;
                if (parseInteger(list.substr(start, comma - start), value) && value > 0)
                    ids.insert(value);
                start = comma + 1;
            }
            token->setTargets(ids);
        }
    }
    // Only possible after the loop, since a token may aim at one that stands later in the file.
    pruneTargets();
    int highest = 0;
    for (const CTokenInstance* token : m_tokenList)
        highest = std::max(highest, token->getId());
    // The larger of the two wins. With a stored counter of 12 and a highest id of 9 the next token
    // gets 13, so the ids of deleted tokens are not reused; with no stored counter it gets 10 and
    // cannot collide.
    m_idCounter = std::max(storedCounter, highest);
}

// --- Motion ------------------------------------------------------------------------------------------------

void CTokenContainer::startMotion(CTokenInstance* token)
{
    if (!token || token->getContainer() != this || token->isAtRest())
        return;
    // The index is believed only when that place really holds this token. It may be out of date,
    // for instance after the token left from the last place, and a stale one must not keep the
    // token from being entered.
    const int index = token->m_motionIndex;
    if (index >= 0 && size_t(index) < m_moving.size() && m_moving[size_t(index)] == token)
        return;
    token->m_motionIndex = int(m_moving.size());
    m_moving.push_back(token);
}

// Takes a token out of the moving list without a search; one that is not in it is ignored. From A,
// B, C, stopping A puts C into the first place and leaves C, B.
void CTokenContainer::stopMotion(CTokenInstance* token)
{
    const int index = token ? token->m_motionIndex : -1;
    if (index < 0 || size_t(index) >= m_moving.size() || m_moving[size_t(index)] != token)
        return;
    token->m_motionIndex = -1;
    // During a step the list must keep its places, because stepTokenMotion is walking it by index.
    // The place is only cleared, and the step closes the gap itself.
    if (m_stepping)
    {
        m_moving[size_t(index)] = nullptr;
        m_movingGaps = true;
        return;
    }
    // The last token takes the place.
    CTokenInstance* last = m_moving.back();
    m_moving[size_t(index)] = last;
    last->m_motionIndex = index;
    m_moving.pop_back();
}

size_t CTokenContainer::getMovingTokenCount() const
{
    return size_t(std::count_if(m_moving.begin(), m_moving.end(),
                                [](const CTokenInstance* token) { return token != nullptr; }));
}

// Advances every moving token by one step, compacting the list in the same pass. Without a view on
// the image nothing moves: the tokens keep their way and go on once a view is there.
void CTokenContainer::stepTokenMotion()
{
    if (m_tokenList.empty() || m_observers.empty() || m_moving.empty())
        return;
    bool moved = false;
    m_stepping = true;
    m_movingGaps = false;
    // Tokens that set off during the step (appended) take their first step on the next one. Each token
    // that is still moving moves down into the next kept place, so the list stays in order without gaps.
    const size_t count = m_moving.size();
    // The next free place for a token that keeps moving; it never runs ahead of i, so no unread
    // place is overwritten. With A, B, C and B arriving, A stays at 0, B leaves the list and C
    // moves from 2 to 1.
    size_t kept = 0;
    // Each token lies in memory of its own: the ones further on are asked for meanwhile, far enough ahead
    // that a step (a few nanoseconds) does not wait for its token's memory.
    constexpr size_t kAhead = 64;
    // The loop goes by index and asks for the size each time, since a step may append tokens and
    // so move the vector's memory. Those from count on are not stepped, only moved down with the
    // others.
    for (size_t i = 0; i < m_moving.size(); ++i)
    {
        if (i + kAhead < count && m_moving[i + kAhead])
            m_moving[i + kAhead]->prefetchMotionState();
        CTokenInstance* token = m_moving[i];
        if (token && i < count && token->stepMotion())
            moved = true;
        // The step may have made the token leave (its place is then cleared).
        token = m_moving[i];
        if (!token)
            continue;
        if (token->isAtRest())
        {
            token->m_motionIndex = -1;
            continue;
        }
        token->m_motionIndex = int(kept);
        m_moving[kept++] = token;
    }
    m_moving.resize(kept);
    // A token that left after it had moved down left a gap behind the step.
    if (m_movingGaps)
    {
        // A token at 0 that is removed while the one at 2 steps leaves a null inside the kept
        // part, which resize does not cut off. After the erase every index is written again, as
        // all tokens behind the gap have moved.
        std::erase(m_moving, nullptr);
        for (size_t i = 0; i < m_moving.size(); ++i)
            m_moving[i]->m_motionIndex = int(i);
        m_movingGaps = false;
    }
    // Cleared before the change notice, so that a token removed in answer to it leaves the list in
    // the ordinary way. The notice comes once per step, however many tokens moved.
    m_stepping = false;
    if (moved)
        onTokensChanged(false);
}

// --- Over every container
// -----------------------------------------------------------------------------------

void CTokenContainer::destroyAllTokenWidgets()
{
    for (CTokenContainer* container : containerSet())
    {
        for (CTokenInstance* token : container->m_tokenList)
            token->destroyAllWidgets();
    }
}

void CTokenContainer::announceAllTokens()
{
    std::vector<CTokenContainer*> containers(containerSet().begin(), containerSet().end());
    for (CTokenContainer* container : containers)
    {
        if (containerSet().count(container) == 0)
            continue;
        for (CTokenInstance* token :
             std::vector<CTokenInstance*>(container->m_tokenList.begin(), container->m_tokenList.end()))
        {
            if (container->findToken(token->getId()) == token)
                container->announceToken(token);
        }
    }
}

void CTokenContainer::announceModuleTokens(const std::string& moduleName)
{
    // The "@" belongs to the comparison, so the module "Maps" matches a path ending in "@Maps" but
    // not one ending in "@OldMaps".
    const std::string suffix = "@" + moduleName;
    std::vector<CTokenContainer*> containers(containerSet().begin(), containerSet().end());
    for (CTokenContainer* container : containers)
    {
        if (containerSet().count(container) == 0)
            continue;
        const std::string path = container->getPath();
        if (path.size() < suffix.size() ||
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        for (CTokenInstance* token :
             std::vector<CTokenInstance*>(container->m_tokenList.begin(), container->m_tokenList.end()))
        {
            if (container->findToken(token->getId()) == token)
                container->announceToken(token);
        }
    }
}

// Looks the picture of every token up again by its path and gives the token what the registry
// holds now. Tokens whose picture cannot be had are removed.
void CTokenContainer::bindAllPrototypes()
{
    for (CTokenContainer* container : containerSet())
    {
        // Ids are gathered first because deleting changes the list being walked. The deletion runs
        // as if it came from the network: a player's program then really removes the token instead
        // of asking, and the host sends nothing.
        std::vector<int> unbound;
        for (CTokenInstance* token : container->m_tokenList)
        {
            std::shared_ptr<CTokenPrototype> prototype =
                CTokenPrototype::findOrCreate(token->getPrototypePath());
            if (prototype)
                token->setPrototype(prototype);
            else
                unbound.push_back(token->getId());
        }
        for (int id : unbound)
            container->deleteToken(id, true, true);
    }
}

void CTokenContainer::stepAllTokenMotion()
{
    // A step may create or destroy containers, so the walk goes over a copy and skips those that
    // have left the set meanwhile.
    for (CTokenContainer* container :
         std::vector<CTokenContainer*>(containerSet().begin(), containerSet().end()))
    {
        if (containerSet().count(container) != 0)
            container->stepTokenMotion();
    }
}

// Compares prototypes by pointer, so a token bound to another object with the same path is not
// changed. Each container with at least one replaced token is notified once.
void CTokenContainer::replacePrototypeInAll(CTokenPrototype* oldPrototype,
                                            const std::shared_ptr<CTokenPrototype>& newPrototype)
{
    if (!oldPrototype || oldPrototype == newPrototype.get())
        return;
    for (CTokenContainer* container : containerSet())
    {
        bool changed = false;
        for (CTokenInstance* token : container->m_tokenList)
        {
            if (token->getPrototype() == oldPrototype)
            {
                token->setPrototype(newPrototype);
                changed = true;
            }
        }
        if (changed)
            container->onTokensChanged(true);
    }
}

// --- Messages
// --------------------------------------------------------------------------------------------------

void CTokenContainer::registerMessageHandlers()
{
    CNetManager::setMessageHandler("TOKAQ", handleTOKAQ);
    CNetManager::setMessageHandler("TOKAR", handleTOKAR);
    CNetManager::setMessageHandler("TOKDQ", handleTOKDQ);
    CNetManager::setMessageHandler("TOKDR", handleTOKDR);
    CNetManager::setMessageHandler("TOKLR", handleTOKLR);
    CNetManager::setMessageHandler("TOKSR", handleTOKSR);
    CNetManager::setMessageHandler("TOKUQ", handleTOKUQ);
    CNetManager::setMessageHandler("TOKUR", handleTOKUR);
}

// A player's request to place a token. All fields are read before the first check, as a message
// that ends too early shows only then. The picture is only looked up here, while handleTOKAR also
// creates the entry when it is missing.
void CTokenContainer::handleTOKAQ(CNetMessage& message, CNetUser& sender)
{
    CTokenContainer* container = readContainer(message, "TOKAQ");
    std::string prototypePath = message.readString();
    int x = 0;
    int y = 0;
    readPosition(message, "TOKAQ", sender.getName(), x, y);
    if (message.isBad())
        return logBad("TOKAQ", sender.getName());
    if (!container)
        return;
    if (CNetManager::asClient(sender) && !container->isSharedWith(sender.getName()))
        return logRefused("placing", sender.getName(), -1);
    std::shared_ptr<CTokenPrototype> prototype = gAssetManager.findTokenPrototypeShared(prototypePath);
    if (!prototype)
    {
        logMessage("TOKAQ names an unknown token picture (" + prototypePath + ")", kLogNetwork, kLogWarning);
        return;
    }
    // With id -1 and fromNetwork false the host gives the id and sends TOKAR to every user who may
    // see the token; that is also how the asker gets it.
    container->addToken(prototype, x, y, -1, false, false);
}

void CTokenContainer::handleTOKAR(CNetMessage& message, CNetUser& sender)
{
    CTokenContainer* container = readContainer(message, "TOKAR");
    int id = message.readInt();
    std::string prototypePath = message.readString();
    int x = 0;
    int y = 0;
    readPosition(message, "TOKAR", sender.getName(), x, y);
    if (message.isBad())
        return logBad("TOKAR", sender.getName());
    if (!container || id < 0)
        return;
    // The host's word is taken over as it is, with its id. Negative ids are dropped above, since
    // addToken would read -1 as a request to choose one.
    std::shared_ptr<CTokenPrototype> prototype = CTokenPrototype::findOrCreate(prototypePath);
    if (prototype)
        container->addToken(prototype, x, y, id, true, false);
}

void CTokenContainer::handleTOKDQ(CNetMessage& message, CNetUser& sender)
{
    CTokenContainer* container = readContainer(message, "TOKDQ");
    int id = message.readInt();
    if (message.isBad())
        return logBad("TOKDQ", sender.getName());
    if (!container)
        return;
    CTokenInstance* token = container->findToken(id);
    if (!token)
        return;
    // A player may delete only a token she can see, that is modifiable, and while the token lock
    // is off. These limits do not apply to a sender who is not a client. An id that is already
    // gone was passed over before, without a log line.
    if (CNetManager::asClient(sender) && (!container->mayUserSee(sender.getName(), token) ||
                                          !token->isModifiable() || container->getTokenLock()))
        return logRefused("deletion", sender.getName(), id);
    container->deleteToken(id, false, true);
}

void CTokenContainer::handleTOKDR(CNetMessage& message, CNetUser& sender)
{
    CTokenContainer* container = readContainer(message, "TOKDR");
    int id = message.readInt();
    if (message.isBad())
        return logBad("TOKDR", sender.getName());
    if (container)
        container->deleteToken(id, true, true);
}

void CTokenContainer::handleTOKLR(CNetMessage& message, CNetUser& sender)
{
    CTokenContainer* container = readContainer(message, "TOKLR");
    int lock = message.readInt();
    if (message.isBad())
        return logBad("TOKLR", sender.getName());
    if (container)
        container->setTokenLock(lock);
}

void CTokenContainer::handleTOKSR(CNetMessage& message, CNetUser& sender)
{
    CTokenContainer* container = readContainer(message, "TOKSR");
    int lock = message.readInt();
    float scale = message.readFloat();
    if (message.isBad())
        return logBad("TOKSR", sender.getName());
    if (container)
        container->setScaleLock(lock, scale);
}

// Reads the path and the id shared by both update messages and leaves the message at the first
// changed field, where applyUpdate or applyClientUpdate goes on reading. Null means a bad message,
// an unknown image or an unknown token, so the caller simply stops.
CTokenInstance* CTokenContainer::readUpdatedToken(CNetMessage& message, CNetUser& sender)
{
    const std::string code = message.getCode();
    CTokenContainer* container = readContainer(message, code.c_str());
    int id = message.readInt();
    if (message.isBad())
    {
        logBad(code.c_str(), sender.getName());
        return nullptr;
    }
    return container ? container->findToken(id) : nullptr;
}

void CTokenContainer::handleTOKUQ(CNetMessage& message, CNetUser& sender)
{
    CTokenInstance* token = readUpdatedToken(message, sender);
    if (!token)
        return;
    CNetUser* client = CNetManager::asClient(sender);
    if (!client)
        return token->applyUpdate(message, true);
    // The host holds the truth: a refused change is dropped and the asker's copy set back. A player who
    // may not see the token (hidden, or the map no longer shared with her) is told it is gone, as a
    // hidden token leaves every player's copy.
    CTokenContainer* container = token->getContainer();
    if (!container->mayUserSee(client->getName(), token))
    {
        logRefused("change", client->getName(), token->getId());
        CNetMessage gone;
        container->writeTokenMessage(gone, "TOKDR");
        gone.writeInt(token->getId());
        CNetManager::send(gone, client);
        return;
    }
    // An empty answer means the change was accepted; otherwise the text names what was refused and
    // goes into the log line. The full update then overwrites whatever the player's program had
    // already shown.
    std::string refusal = token->applyClientUpdate(message, container->getTokenLock() != 0);
    if (!refusal.empty())
    {
        logRefused(refusal.c_str(), client->getName(), token->getId());
        token->sendUpdate(int(ETokenUpdateField::All), client);
    }
}

void CTokenContainer::handleTOKUR(CNetMessage& message, CNetUser& sender)
{
    if (CTokenInstance* token = readUpdatedToken(message, sender))
        token->applyUpdate(message, false, sender.getName());
}
