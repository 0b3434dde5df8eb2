// A stand-in image for the token tests: a token container with a mask, a sharing list and counters, a
// view that records what tokens ask of it, and a fixture that captures the messages the tokens send.
#pragma once

#include "base/Session.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "images/TokenContainer.h"
#include "images/TokenInstance.h"
#include "images/TokenInterface.h"
#include "io/DataFile.h"
#include "platform/GlRecorder.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/DXCore.h"
#include "support/RenderFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Token pictures are textures: the recording backend stands in for the device.
class CRecordingDeviceScope
{
public:
    CRecordingDeviceScope() { gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 1024, 768); }
    ~CRecordingDeviceScope() { gDXCore.releaseDevice(); }
};

class CFakeImage : public CTokenContainer
{
public:
    explicit CFakeImage(std::string path = "image.id-00001") : m_path(std::move(path)) {}
    ~CFakeImage() override { destroyAllTokens(); }
    void onTokensChanged(bool fromNetwork) override { ++(fromNetwork ? m_networkChanges : m_localChanges); }
    bool isPointUnmasked(int x, int y) const override { return m_unmasked ? m_unmasked(x, y) : true; }
    bool hasMask() const override { return bool(m_unmasked); }
    std::string getPath() const override { return m_path; }
    CDataBaseNode* getNode() const override { return nullptr; }
    bool isSharedWith(const std::string& userName) const override
    {
        return m_sharedWith.count(userName) != 0;
    }

    std::string m_path;
    std::function<bool(int, int)> m_unmasked;
    std::set<std::string> m_sharedWith;
    int m_localChanges = 0;
    int m_networkChanges = 0;
};

class CFakeView : public CTokenInterface
{
public:
    void onTokenAdded(CTokenInstance* token) override { m_added.push_back(token->getId()); }
    int deselectToken(int id) override { return int(m_selection.erase(id)); }
    void selectTokenOnClick(CTokenInstance* token, bool additive) override
    {
        if (!additive)
            m_selection.clear();
        m_selection.insert(token->getId());
    }
    void toggleTargetOnClick(int id) override { m_toggled.push_back(id); }
    void snapPosition(CTokenInstance*, int&, int&) override {}
    const std::set<int>& getSelection() const override { return m_selection; }
    void clearSelection() override { m_selection.clear(); }
    float getViewZoom() const override { return m_zoom; }
    void getViewOrigin(int& x, int& y) const override
    {
        x = 0;
        y = 0;
    }
    RECT getViewRect() const override { return RECT{0, 0, 1000, 1000}; }
    bool isViewSharable() const override { return m_sharable; }
    IMouseTarget* getViewTarget() override { return nullptr; }
    void pushViewScriptObject(lua_State*) override;
    bool dropOnView(IDragDropData*, int, int) override { return false; }
    bool isTokenAt(const CTokenInstance&, int, int) override { return !m_pointerOff; }

    std::set<int> m_selection;
    std::vector<int> m_added;
    std::vector<int> m_toggled;
    float m_zoom = 1.0f;
    bool m_sharable = true;
    // The pointer lies off every token (a release there is no click).
    bool m_pointerOff = false;
};

// What the tokens queued: (code, recipient) in order, with the frames.
struct SSentMessage
{
    std::string code;
    std::string recipient;
    std::string frame;
};
std::vector<SSentMessage>& sentTokenMessages();

class CTokenFixture : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts a session stand-in in the mode; on the host with these connected users.
    void startMode(ENetMode mode, const std::vector<std::string>& users = {});
    // A registered prototype with a picture of the size.
    std::shared_ptr<CTokenPrototype> prototype(const std::string& path = "tokens/shared/a.png",
                                               int width = 40, int height = 20);
    // A received frame, read from the start as the dispatcher hands it over.
    static CNetMessage received(const CNetMessage& sent);
    std::vector<std::string> sentCodes() const;

    CRecordingDeviceScope m_device;
    CTempDir m_dir;
    std::string m_oldDataDir;
};
