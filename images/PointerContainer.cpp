/*
 * Keeps an image's pointers in a list keyed by owner and id, mirrors changes to the other players,
 * and loads and saves them as XML. A local change goes out through sendPointer, sendDelete or
 * setPointerColor: codes ending in Q go from a client to the host, codes ending in R come from the
 * host. An arriving message is read in full, checked by takePointerMessage, applied quietly so
 * that it does not trigger a second send, and then handed on for relaying. Two process-wide tables
 * stand beside the lists: the set of living containers, from which a newly joined client is
 * served, and the colours by owner, which belong to no single image.
 */
#include "images/PointerContainer.h"

#include "base/Log.h"
#include "base/Session.h"
#include "base/Util.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseXml.h"
#include "images/ImageValue.h"
#include "images/PointerInstance.h"
#include "io/DataNode.h"
#include "io/Registry.h"
#include "protocol/Identity.h"
#include "protocol/IdentityLookup.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/DXCore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{
// Both live as long as the process: image values may still go while static objects are torn down.
std::set<CPointerContainer*>& containers()
{
    static auto* all = new std::set<CPointerContainer*>;
    return *all;
}

std::map<std::string, uint32_t>& colours()
{
    static auto* map = new std::map<std::string, uint32_t>;
    return *map;
}

// The local user's own identities: their pointers are this side's to move and delete.
bool isLocalIdentity(const std::string& owner)
{
    // Comes out false when the lookup, the local user or the identity is not there, and for an
    // empty owner. receivePointer then leaves the next id alone.
    SIdentityFacts facts;
    IIdentityLookup* lookup = identityLookupSeam().get();
    CNetUser* local = CNetUser::getLocalUser();
    return lookup && local && !owner.empty() && lookup->findIdentityFacts(owner, facts) &&
           facts.owner == local->getName();
}

// Host: whether a client may speak for that owner (one of its own identities).
bool isIdentityOf(const std::string& owner, const std::string& sender)
{
    SIdentityFacts facts;
    IIdentityLookup* lookup = identityLookupSeam().get();
    return lookup && !owner.empty() && lookup->findIdentityFacts(owner, facts) && facts.owner == sender;
}

// Null for an empty path, an unknown node, a node without a value or a value of another kind. The
// type id test is what makes the static_cast valid.
CImageValue* findImage(const std::string& path)
{
    if (path.empty())
        return nullptr;
    CDataBaseNode* node = gCampaignRoot->findNodeByPath(path, false);
    IDataBaseValue* value = node ? node->getValue() : nullptr;
    return value && value->getTypeId() == kValueImage ? static_cast<CImageValue*>(value) : nullptr;
}

// Whether a pointer message is whole and its sender may speak for the owner: the host takes a client's
// message only for a pointer of that client's own identities, and logs the rest as dropped.
bool takePointerMessage(const CNetMessage& message, const std::string& owner, CNetUser& sender)
{
    // The handlers call this after their last read, so the test covers the whole message and no
    // field is acted on before it.
    if (message.isBad())
        return false;
    // When asClient yields nothing, the message did not come from a client and the owner is not
    // checked. An empty owner from a client is refused, because isIdentityOf is false for it.
    if (CNetManager::asClient(sender) && !isIdentityOf(owner, sender.getName()))
    {
        logMessage("image: Dropped '" + message.getCode() + "' from '" + sender.getName() +
                       "': not that user's pointer",
                   kLogNetwork, kLogWarning);
        return false;
    }
    return true;
}

void handlePointer(CNetMessage& message, CNetUser& sender)
{
    // The reads follow the order of the writes in sendPointer; a field added or moved there has to
    // change here too.
    std::string path = message.readString();
    std::string owner = message.readString();
    uint32_t colour = uint32_t(message.readInt());
    int32_t id = message.readInt();
    int32_t type = message.readInt();
    std::string customType = message.readString();
    int32_t startX = message.readInt();
    int32_t startY = message.readInt();
    int32_t endX = message.readInt();
    int32_t endY = message.readInt();
    if (!takePointerMessage(message, owner, sender))
        return;
    // An image not found here only skips the local update. The message is still passed to the
    // relay.
    if (CImageValue* image = findImage(path))
        image->receivePointer(owner, colour, id, type, customType, startX, startY, endX, endY);
    CNetManager::relayQueryToOthers(message, nullptr);
}

void handlePointerDeletion(CNetMessage& message, CNetUser& sender)
{
    std::string path = message.readString();
    std::string owner = message.readString();
    int32_t id = message.readInt();
    if (!takePointerMessage(message, owner, sender))
        return;
    // Quiet, because the relay below carries this deletion on; otherwise deletePointer would send
    // one of its own as well.
    if (CImageValue* image = findImage(path))
        image->deletePointer(owner, id, true);
    CNetManager::relayQueryToOthers(message, nullptr);
}

void handlePointerColour(CNetMessage& message, CNetUser& sender)
{
    std::string name = message.readString();
    uint32_t colour = message.readDword();
    if (!takePointerMessage(message, name, sender))
        return;
    CNetUser* local = CNetUser::getLocalUser();
    if (!local || name != local->getName())
    {
        // Quiet for the same reason as a deletion: the relay spreads the colour, and
        // setPointerColor must not send it again.
        setPointerColor(colour, name, true);
        if (IIdentityLookup* lookup = identityLookupSeam().get())
            lookup->setIdentityColor(colour, name);
    }
    CNetManager::relayQueryToOthers(message, nullptr);
}
} // namespace

void registerPointerMessages()
{
    // Both codes of a pair carry the same fields, so one handler serves both directions and tells
    // them apart only by the sender.
    CNetManager::setMessageHandler("PNTRQ", handlePointer);
    CNetManager::setMessageHandler("PNTRR", handlePointer);
    CNetManager::setMessageHandler("PNTDQ", handlePointerDeletion);
    CNetManager::setMessageHandler("PNTDR", handlePointerDeletion);
    CNetManager::setMessageHandler("PNTCQ", handlePointerColour);
    CNetManager::setMessageHandler("PNTCR", handlePointerColour);
}

CPointerContainer::CPointerContainer()
{
    // Being in this set is how sendPointerStateToUser reaches the image's pointers.
    containers().insert(this);
}

CPointerContainer::~CPointerContainer()
{
    // Nothing is sent from here: a message needs getPath, and its override is already gone when
    // the base destructor runs. The views are not told either, so they have to let go of the
    // pointers before the container dies.
    m_pointers.clear();
    containers().erase(this);
}

CPointerInstance* CPointerContainer::addOrReplace(const std::string& owner, int32_t id, int32_t startX,
                                                  int32_t startY, int32_t endX, int32_t endY, int32_t type,
                                                  const std::string& customType)
{
    CPointerInstance* pointer = find(owner, id);
    if (pointer)
    {
        pointer->m_startX = startX;
        pointer->m_startY = startY;
        pointer->m_endX = endX;
        pointer->m_endY = endY;
        pointer->m_type = type;
        pointer->m_shapeDirty = true;
    }
    else
    {
        // The limit applies to new pointers only. An existing one can still be moved when the list
        // is full.
        if (m_pointers.size() >= kMaxPointers)
            return nullptr;
        auto created = std::make_unique<CPointerInstance>(*this);
        created->m_owner = owner;
        created->m_id = id;
        created->m_startX = startX;
        created->m_startY = startY;
        created->m_endX = endX;
        created->m_endY = endY;
        created->m_type = type;
        created->m_customType = customType;
        // The plain pointer is taken before the move empties the unique_ptr. It stays valid when
        // the vector grows, since only the unique_ptrs are relocated.
        pointer = created.get();
        m_pointers.push_back(std::move(created));
    }
    gDXCore.invalidateAll();
    return pointer;
}

// Owner and id together name a pointer: two owners may each have a pointer with id 1.
CPointerInstance* CPointerContainer::find(const std::string& owner, int32_t id) const
{
    for (const auto& pointer : m_pointers)
        if (pointer->m_id == id && pointer->m_owner == owner)
            return pointer.get();
    return nullptr;
}

// The index must be within the list. The views are told first, while the pointer still exists, so
// that they can drop their references to it.
void CPointerContainer::removeAt(size_t index, bool quiet)
{
    CPointerInstance* pointer = m_pointers[index].get();
    // Walks a copy, because a view may add or remove views while it is told. The count test skips
    // one that was removed in the meantime and may no longer exist.
    for (IPointerView* view : std::vector<IPointerView*>(m_views.begin(), m_views.end()))
        if (m_views.count(view))
            view->onPointerRemoved(pointer);
    // Sent before the erase, since sendDelete reads the owner and id from the pointer itself.
    if (!quiet)
        sendDelete(*pointer, nullptr);
    // The views may have changed the list: find the pointer again.
    auto found = std::find_if(m_pointers.begin(), m_pointers.end(),
                              [pointer](const auto& p) { return p.get() == pointer; });
    if (found != m_pointers.end())
        m_pointers.erase(found);
    gDXCore.invalidateAll();
}

void CPointerContainer::deletePointer(const std::string& owner, int32_t id, bool quiet)
{
    // Returns straight after the removal, as the index means nothing once the list has changed.
    // One match is enough: addOrReplace does not create a second pointer for the same owner and
    // id.
    for (size_t i = 0; i < m_pointers.size(); ++i)
        if (m_pointers[i]->m_id == id && m_pointers[i]->m_owner == owner)
        {
            removeAt(i, quiet);
            return;
        }
}

void CPointerContainer::clear(bool quiet)
{
    bool client = gSession.isClientMode();
    // Without a current identity a client has no pointers to remove, and the loop below would have
    // no id to compare with.
    if (client && !gCurrentIdentity)
        return;
    // The keys are copied first. deletePointer erases from m_pointers, which would break a loop
    // running over that list, and the strings must outlive the pointers they came from.
    std::vector<std::pair<std::string, int32_t>> doomed;
    for (const auto& pointer : m_pointers)
        if (!client || pointer->m_owner == gCurrentIdentity->getId())
            doomed.emplace_back(pointer->m_owner, pointer->m_id);
    for (const auto& [owner, id] : doomed)
        deletePointer(owner, id, quiet);
    gDXCore.invalidateAll();
}

// The user matters only on the host. A client sends to the host whatever is passed, and without a
// network nothing happens.
void CPointerContainer::sendPointer(const CPointerInstance& pointer, CNetUser* user) const
{
    if (!CNetManager::isNetworked())
        return;
    bool host = CNetManager::isHost();
    CNetMessage message(host ? "PNTRR" : "PNTRQ");
    // The receiver finds its own copy of the image by this path. The order of the fields is the
    // one handlePointer reads.
    message.writeString(getPath());
    message.writeString(pointer.m_owner);
    message.writeInt(int32_t(getPointerColor(pointer.m_owner)));
    message.writeInt(pointer.m_id);
    message.writeInt(pointer.m_type);
    message.writeString(pointer.m_customType);
    message.writeInt(pointer.m_startX);
    message.writeInt(pointer.m_startY);
    message.writeInt(pointer.m_endX);
    message.writeInt(pointer.m_endY);
    if (host)
        CNetManager::send(message, user);
    else
        CNetManager::sendToHost(message);
}

void CPointerContainer::sendDelete(const CPointerInstance& pointer, CNetUser* user) const
{
    if (!CNetManager::isNetworked())
        return;
    bool host = CNetManager::isHost();
    CNetMessage message(host ? "PNTDR" : "PNTDQ");
    // Same order as the reads in handlePointerDeletion: path, owner, id.
    message.writeString(getPath());
    message.writeString(pointer.m_owner);
    message.writeInt(pointer.m_id);
    if (host)
        CNetManager::send(message, user);
    else
        CNetManager::sendToHost(message);
}

void CPointerContainer::sendAllToUser(CNetUser* user) const
{
    for (const auto& pointer : m_pointers)
        sendPointer(*pointer, user);
}

void CPointerContainer::addView(IPointerView* view)
{
    // A set, so a view registered twice is still told once and gone after a single removeView.
    m_views.insert(view);
}

void CPointerContainer::removeView(IPointerView* view)
{
    m_views.erase(view);
}

void CPointerContainer::receivePointer(const std::string& owner, uint32_t colour, int32_t id, int32_t type,
                                       const std::string& customType, int32_t startX, int32_t startY,
                                       int32_t endX, int32_t endY)
{
    // The message's colour only fills a gap. A later change for a known owner arrives as a colour
    // message of its own.
    if (!hasPointerColor(owner))
        colours()[owner] = colour;
    if (!addOrReplace(owner, id, startX, startY, endX, endY, type, customType))
        return;
    // Keeps the next id clear of pointers that already exist: with m_nextId at 3, a received
    // pointer 7 of the local user's identity raises it to 8, while a received pointer 2 leaves it
    // at 3.
    if (isLocalIdentity(owner) && id >= m_nextId)
        m_nextId = id + 1;
}

void CPointerContainer::readPointersXml(CDataNode& element)
{
    int32_t largest = 0;
    for (CDataNodePtr child = element.getChild("pointer"); child; child = element.nextNamedChild())
    {
        // A pointer without an id could not be addressed later, so it is skipped.
        const char* idText = child->getChildText("id");
        if (!idText)
            continue;
        // A missing field counts as 0, and so does text that does not begin with a number.
        auto number = [&child](const char* name)
        {
            const char* text = child->getChildText(name);
            return text ? int32_t(std::strtol(text, nullptr, 10)) : 0;
        };
        int32_t id = int32_t(std::strtol(idText, nullptr, 10));
        int32_t type = number("type");
        std::string customType;
        // Matches writePointersXml, which writes the custom type for this pointer type only.
        if (type == int32_t(EPointerType::Custom))
            if (const char* text = child->getChildText("customtype"))
                customType = text;
        const char* ownerText = child->getChildText("owner");
        std::string owner = ownerText ? ownerText : "";
        // Hexadecimal, as written by writePointersXml: "ff" becomes 255, which is full red. A
        // colour already known for the owner wins over the one in the file.
        if (const char* colourText = child->getChildText("color"); colourText && !hasPointerColor(owner))
            colours()[owner] = uint32_t(std::strtoul(colourText, nullptr, 16));
        // Null means the container is full, so reading stops instead of trying the remaining
        // elements.
        if (!addOrReplace(owner, id, number("startx"), number("starty"), number("endx"), number("endy"), type,
                          customType))
            break;
        // Only pointers with an empty owner count towards the next id. With ids 2 and 5 without
        // owner and id 9 owned by an identity, m_nextId becomes 6; with none at all it becomes 1.
        if (owner.empty())
            largest = std::max(largest, id);
    }
    m_nextId = largest + 1;
}

void CPointerContainer::writePointersXml(CXmlOutput& out, int indent, bool exporting) const
{
    if (exporting || m_pointers.empty())
        return;
    out.appendIndent(indent);
    out << "<pointers>\n";
    for (const auto& pointer : m_pointers)
    {
        // Writes the text as it is, so callers must escape strings themselves; the numbers need no
        // escaping.
        auto field = [&](const char* tag, const std::string& text)
        {
            out.appendIndent(indent + 2);
            out << '<' << tag << '>' << text << "</" << tag << ">\n";
        };
        out.appendIndent(indent + 1);
        out << "<pointer>\n";
        field("id", std::to_string(pointer->m_id));
        field("type", std::to_string(pointer->m_type));
        if (pointer->m_type == int32_t(EPointerType::Custom))
            field("customtype", escapeXml(pointer->m_customType));
        field("startx", std::to_string(pointer->m_startX));
        field("starty", std::to_string(pointer->m_startY));
        field("endx", std::to_string(pointer->m_endX));
        field("endy", std::to_string(pointer->m_endY));
        field("owner", escapeXml(pointer->m_owner));
        // Eight hexadecimal digits and the terminator are the most a 32-bit colour takes, so 16
        // bytes suffice.
        char colour[16];
        std::snprintf(colour, sizeof colour, "%x", getPointerColor(pointer->m_owner));
        field("color", colour);
        out.appendIndent(indent + 1);
        out << "</pointer>\n";
    }
    out.appendIndent(indent);
    out << "</pointers>\n";
}

uint32_t getPointerColor(const std::string& owner)
{
    // Asking is not free of effects: an unknown owner gets an entry of 0, after which
    // hasPointerColor is true and receivePointer and readPointersXml no longer store a colour for
    // it.
    return colours()[owner];
}

bool hasPointerColor(const std::string& owner)
{
    return colours().count(owner) != 0;
}

void setPointerColor(uint32_t colour, const std::string& owner, bool quiet)
{
    colours()[owner] = colour;
    // Pointers look up their owner's colour when drawn, so a redraw is all it takes to recolour
    // them.
    gDXCore.invalidateAll();
    if (quiet || !CNetManager::isNetworked())
        return;
    bool host = CNetManager::isHost();
    CNetMessage message(host ? "PNTCR" : "PNTCQ");
    message.writeString(owner);
    message.writeDword(colour);
    if (host)
        CNetManager::broadcast(message, nullptr);
    else
        CNetManager::sendToHost(message);
}

void clearPointerColors()
{
    colours().clear();
}

void sendPointerStateToUser(CNetUser* user)
{
    if (!CNetManager::isHost() || !user)
        return;
    // The pointers go before the colours. sendPointer may add entries to the colour table through
    // getPointerColor, which has to be over before the loop below walks that table.
    for (CPointerContainer* container : containers())
        container->sendAllToUser(user);
    for (const auto& [owner, colour] : colours())
    {
        CNetMessage message("PNTCR");
        message.writeString(owner);
        message.writeDword(colour);
        CNetManager::sendToUser(message, user);
    }
}

uint32_t applyDiceColor()
{
    uint32_t value = readUserRegistryDword("DiceColor", kDiceColorDefault);
    // The empty owner stands for the host and local play, and is also used by a client that has no
    // current identity yet.
    std::string owner =
        gSession.isClientMode() && gCurrentIdentity ? gCurrentIdentity->getId() : std::string();
    // Only the low 24 bits are the colour: 0xFF102030 is stored and sent as 0x102030. The return
    // value keeps the top byte.
    setPointerColor(value & 0x00FFFFFFu, owner, false);
    if (IIdentityLookup* lookup = identityLookupSeam().get())
        lookup->setIdentityColor(value & 0x00FFFFFFu, owner);
    return value;
}
