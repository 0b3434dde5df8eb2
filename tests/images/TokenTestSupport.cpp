/*
 * Gives the token tests their session and a record of what is sent. An observer on the net manager
 * turns each queued message into a code, a recipient and a frame, and appends it to one shared
 * list that tests read as text or feed to a receiving side. SetUp installs the observer and a
 * temporary data directory, and TearDown undoes both. In between, startMode may run more than
 * once, so one test can play the host and then a client.
 */
#include "images/TokenTestSupport.h"

#include "platform/Socket.h"

#include <lua.hpp>

namespace
{
void captureSend(const CNetMessage& message, const std::string& recipient)
{
    CNetMessage copy(message);
    std::string frame(reinterpret_cast<const char*>(copy.prepareFrame()), copy.getFrameSize());
    sentTokenMessages().push_back({message.getCode(), recipient, frame});
}

uint32_t opaqueWhite(int, int)
{
    return 0xFFFFFFFF;
}
} // namespace

void CFakeView::pushViewScriptObject(lua_State* L)
{
    lua_pushnil(L);
}

std::vector<SSentMessage>& sentTokenMessages()
{
    static std::vector<SSentMessage> sent;
    return sent;
}

void CTokenFixture::SetUp()
{
    m_oldDataDir = gDataDir;
    gDataDir = m_dir.path();
    sentTokenMessages().clear();
    CNetManager::setQueueObserver(captureSend);
    gSession.setNetMode(kNetModeLocal);
    CTokenContainer::registerMessageHandlers();
}

void CTokenFixture::TearDown()
{
    // The device is a fixture member and outlives this call, so the prototypes go while it is
    // still attached.
    gAssetManager.clearTokenPrototypes();
    CNetManager::setHasSession(false);
    CNetManager::setQueueObserver(nullptr);
    gSession.setNetMode(kNetModeNone);
    gDataDir = m_oldDataDir;
}

void CTokenFixture::startMode(ENetMode mode, const std::vector<std::string>& users)
{
    CNetManager::setHasSession(false);
    gSession.setNetMode(mode);
    CNetManager::setHasSession(true);
    for (const std::string& name : users)
        CNetManager::get()->addUser(CNetUser::findOrCreate(name), nullptr, 0);
    // Drops anything queued while the users joined, so a test sees only what it causes.
    sentTokenMessages().clear();
}

std::shared_ptr<CTokenPrototype> CTokenFixture::prototype(const std::string& path, int width, int height)
{
    CDataFile file;
    file.setContents(makePng(width, height, opaqueWhite));
    return CTokenPrototype::findOrCreate(path, &file);
}

CNetMessage CTokenFixture::received(const CNetMessage& sent)
{
    CNetMessage copy(sent);
    std::string frame(reinterpret_cast<const char*>(copy.prepareFrame()), copy.getFrameSize());
    CNetMessage message;
    message.fillFrame(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()));
    return message;
}

std::vector<std::string> CTokenFixture::sentCodes() const
{
    std::vector<std::string> codes;
    for (const SSentMessage& sent : sentTokenMessages())
        codes.push_back(sent.code + ">" + sent.recipient);
    return codes;
}
