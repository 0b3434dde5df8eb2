// Image tests: a host session on the recording drawing backend with a campaign folder of its own, the
// image value registered, pictures written as PNG files into the campaign, every queued message recorded,
// and a stand-in identity list (identity id -> owning user).
#pragma once

#include "base/Globals.h"
#include "base/Session.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "images/ImageValue.h"
#include "images/ImageView.h"
#include "images/PointerContainer.h"
#include "platform/Socket.h"
#include "protocol/IdentityLookup.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "support/RenderFixtures.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct SSentImageMessage
{
    std::string code;
    std::string recipient;
    CNetMessage message;
};

inline std::vector<SSentImageMessage>& sentImageMessages()
{
    static std::vector<SSentImageMessage> sent;
    return sent;
}

class CTestIdentities : public IIdentityLookup
{
public:
    bool findIdentityFacts(const std::string& id, SIdentityFacts& out) override
    {
        auto found = m_owners.find(id);
        if (found == m_owners.end())
            return false;
        out.id = id;
        out.owner = found->second;
        return true;
    }
    bool findActiveIdentityFacts(const std::string&, SIdentityFacts&) override { return false; }
    void getActiveUserNames(std::vector<std::string>&) override {}
    void setIdentityColor(uint32_t colour, const std::string& id) override { m_colours[id] = colour; }
    std::map<std::string, std::string> m_owners;
    std::map<std::string, uint32_t> m_colours;
};

class CCountingView : public IImageView
{
public:
    void onImageRedraw() override { ++redraws; }
    void onGridStateChanged() override { ++gridChanges; }
    void onDrawingSizeChanged() override { ++sizeChanges; }
    void onDrawingLocked() override { ++locks; }
    int redraws = 0;
    int gridChanges = 0;
    int sizeChanges = 0;
    int locks = 0;
};

// The alpha of a layer's pixel; -1 without the layer.
inline int alphaAt(CBitmap* bitmap, int x, int y)
{
    if (!bitmap || !bitmap->lock())
        return -1;
    int alpha = bitmap->getAlpha(x, y);
    bitmap->unlock();
    return alpha;
}

// The alpha values of a layer, row by row; none without the layer.
inline std::vector<int> layerAlphas(CBitmap* bitmap)
{
    std::vector<int> values;
    if (!bitmap || !bitmap->lock())
        return values;
    for (int y = 0; y < bitmap->getHeight(); ++y)
        for (int x = 0; x < bitmap->getWidth(); ++x)
            values.push_back(bitmap->getAlpha(x, y));
    bitmap->unlock();
    return values;
}

// The layer a host's snapshot answer (IMSSR: image, layer, file) announces, read from its file in the
// campaign folder ("campaign/..." names a file there); false when the answer names no such file or the
// file is no picture. The answer is read from its start.
inline bool loadAnnouncedSnapshot(const CNetMessage& answer, CBitmap& out)
{
    constexpr std::string_view kCampaignRoot = "campaign/";
    CNetMessage message(answer);
    message.beginRead();
    message.readString();
    message.readInt();
    const std::string path = message.readString();
    if (message.isBad() || path.rfind(kCampaignRoot, 0) != 0)
        return false;
    const std::string bytes = readFileBytes(gSession.getCampaignFolder() + path.substr(kCampaignRoot.size()));
    return out.loadMaskFromMemory(bytes.data(), bytes.size(), 0);
}

class CImageFixture : public CRecordingFixture
{
protected:
    void SetUp() override
    {
        CRecordingFixture::SetUp();
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
        gSession.setCampaign("campaign", "campaign");
        std::filesystem::create_directories(gSession.getCampaignFolder());
        registerImageValue();
        m_previousIdentities = identityLookupSeam().install(&m_identities);
        CNetManager::setQueueObserver(
            [](const CNetMessage& message, const std::string& recipient)
            {
                CNetMessage copy(message);
                copy.prepareFrame();
                copy.beginRead();
                sentImageMessages().push_back({copy.getCode(), recipient, copy});
            });
        startSession(kNetModeHost, {"bob", "carol"});
    }
    void TearDown() override
    {
        CNetManager::setQueueObserver(nullptr);
        clearDatabase();
        CNetManager::setHasSession(false);
        gSession.setNetMode(kNetModeNone);
        gLocalUser.clear();
        gSession.setCampaign("", "");
        gDataDir = m_oldDataDir;
        setValueFactory(kValueImage, nullptr);
        identityLookupSeam().install(m_previousIdentities);
        forgetPendingSnapshots();
        clearPointerColors();
        sentImageMessages().clear();
        CRecordingFixture::TearDown();
    }

    // A session in the mode with these users connected (host).
    static void startSession(ENetMode mode, const std::vector<std::string>& users)
    {
        CNetManager::setHasSession(false);
        gSession.setNetMode(mode);
        CNetManager::setHasSession(true);
        for (const std::string& name : users)
            CNetManager::get()->addUser(CNetUser::findOrCreate(name), nullptr, 0);
        sentImageMessages().clear();
    }

    // A PNG of the size in the campaign folder: dark on the left half, light on the right.
    static void writePicture(const std::string& name, int width, int height)
    {
        std::string bytes =
            makePng(width, height, [](int x, int) -> uint32_t { return x < 4 ? 0xFF101010u : 0xFFC8C8C8u; });
        std::string path = gSession.getCampaignFolder() + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    static CImageValue* makeImage(const std::string& path)
    {
        CDataBaseNode* node =
            gCampaignRoot->findOrCreateNode(path, false, kValueImage, nullptr, kNotifyDefault);
        return node ? static_cast<CImageValue*>(node->getValue()) : nullptr;
    }

    // An image "map" of an 8 x 8 picture, loaded by a view.
    CImageValue* makeLoadedMap()
    {
        writePicture("images/map.png", 8, 8);
        CImageValue* image = makeImage("map");
        SImageState state;
        state.baseName = "images/map.png";
        image->setState(state);
        image->addView(&m_view);
        return image;
    }

    static uint32_t pixelAt(CBitmap* bitmap, int x, int y)
    {
        if (!bitmap || !bitmap->lock())
            return 0;
        uint32_t pixel = bitmap->getPixel(x, y, true);
        bitmap->unlock();
        return pixel;
    }
    // The alpha of every pixel of a layer, row by row, as a string of '#' (255), '.' (0) and '+' (else).
    static std::string alphaMap(CBitmap* bitmap)
    {
        std::string rows;
        if (!bitmap || !bitmap->lock())
            return rows;
        for (int y = 0; y < bitmap->getHeight(); ++y)
        {
            for (int x = 0; x < bitmap->getWidth(); ++x)
            {
                int a = bitmap->getAlpha(x, y);
                rows += a == 255 ? '#' : a == 0 ? '.' : '+';
            }
            rows += '\n';
        }
        bitmap->unlock();
        return rows;
    }
    static std::vector<SSentImageMessage> sent(const std::string& code)
    {
        std::vector<SSentImageMessage> out;
        for (const SSentImageMessage& m : sentImageMessages())
            if (m.code == code)
                out.push_back(m);
        return out;
    }
    static CNetMessage frame(CNetMessage& message)
    {
        CNetMessage copy(message);
        copy.prepareFrame();
        copy.beginRead();
        return copy;
    }

    CTempDir m_dir;
    std::string m_oldDataDir;
    CTestIdentities m_identities;
    IIdentityLookup* m_previousIdentities = nullptr;
    CCountingView m_view;
};
