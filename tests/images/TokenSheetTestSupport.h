// Tokens on a desktop of windows: an image control and token fields on sheets over the recording backend,
// a stand-in token container bound to the map, pictures registered as token prototypes, a settable
// network role and a token drag that tests fill by hand.
#pragma once

#include "controls/ControlsTestSupport.h"

#include "base/Globals.h"
#include "base/Session.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "images/ImageControl.h"
#include "images/ImageValue.h"
#include "images/TokenControl.h"
#include "images/TokenInstance.h"
#include "images/TokenLayer.h"
#include "images/TokenTestSupport.h"
#include "images/TokenValue.h"
#include "io/DataFile.h"
#include "protocol/NetManager.h"
#include "support/RenderFixtures.h"
#include "windows/DragDataSeam.h"

#include <memory>
#include <string>
#include <vector>

// A token drag: its slots carry a picture and a placed token each.
class CTestTokenDrag : public IDragDropData
{
public:
    struct SSlot
    {
        std::shared_ptr<CTokenPrototype> prototype;
        CTokenInstance* token = nullptr;
    };
    std::string getType() const override { return m_type; }
    void setType(const std::string& type) override { m_type = type; }
    void setCurrentSlot(int slot) override { m_current = size_t(slot); }
    std::shared_ptr<CTokenPrototype> getTokenPrototype() const override { return slot().prototype; }
    void setTokenPrototype(std::shared_ptr<CTokenPrototype> prototype) override
    {
        grow().prototype = std::move(prototype);
    }
    CTokenInstance* getTokenInstance() const override { return slot().token; }
    void setTokenInstance(CTokenInstance* token) override { grow().token = token; }
    int getSlotCount() const override { return int(m_slots.size()); }
    int pushScriptObject(lua_State*) override { return 0; }

    std::string m_type = "token";
    std::vector<SSlot> m_slots;
    size_t m_current = 0;

private:
    const SSlot& slot() const
    {
        static const SSlot none;
        return m_current < m_slots.size() ? m_slots[m_current] : none;
    }
    SSlot& grow()
    {
        if (m_slots.size() <= m_current)
            m_slots.resize(m_current + 1);
        return m_slots[m_current];
    }
};

class CTokenSheetFixture : public CControlsFixture
{
protected:
    void SetUp() override
    {
        CControlsFixture::SetUp();
        registerImageValue();
        registerTokenValue();
        setControlCreator("imagecontrol", &CImageControl::create);
        setControlCreator("tokencontrol", &CTokenControl::create);
        setControlCreator("tokenfield", &CTokenControl::create);
        for (const char* icon : {"ia", "il", "iz", "is", "ig"})
            addIcon(icon, 8, 8);
        CNetManager::setQueueObserver([](const CNetMessage& message, const std::string& recipient)
                                      { m_sent.push_back(message.getCode() + ">" + recipient); });
        m_sent.clear();
    }
    void TearDown() override
    {
        gWindowStack.closeAllWindows();
        setRole(kNetModeNone);
        CNetManager::setQueueObserver(nullptr);
        m_tokens.destroyAllTokens();
        m_other.destroyAllTokens();
        gAssetManager.clearTokenPrototypes();
        CControlsFixture::TearDown();
    }

    static uint32_t opaqueWhitePixel(int, int) { return 0xFFFFFFFFu; }

    static void setRole(ENetMode mode)
    {
        CNetManager::setHasSession(false);
        gSession.setNetMode(mode);
        CNetManager::setHasSession(mode != kNetModeNone);
    }

    // A registered token picture; pattern null gives opaque white.
    std::shared_ptr<CTokenPrototype> picture(const std::string& path, int width, int height,
                                             uint32_t (*pattern)(int, int) = nullptr)
    {
        CDataFile file;
        file.setContents(makePng(width, height, pattern ? pattern : opaqueWhitePixel));
        return CTokenPrototype::findOrCreate(path, &file);
    }

    // A map window whose image control shows m_tokens; script is the control's own.
    CImageControl* openMap(const std::string& script = "", const std::string& inner = "")
    {
        m_window =
            openSheet("<imagecontrol name='map'><bounds>0,0,300,200</bounds>"
                      "<indicators availability='ia' locked='il' zoom='iz' shortcuts='is' loading='ig'/>" +
                      inner + "<script>" + script + "</script></imagecontrol>");
        m_map = find<CImageControl>(m_window, "map");
        if (m_map)
        {
            // A drawing the size of the control: picture points are desktop pixels at zoom 1.
            m_map->setDrawingSize(300, 200, 0, 0);
            m_map->setViewpoint(0, 0, 100);
            m_map->tokenLayer().setContainer(&m_tokens);
        }
        return m_map;
    }

    // A token placed on the host at a picture point.
    CTokenInstance* place(const std::shared_ptr<CTokenPrototype>& prototype, int x, int y,
                          CTokenContainer* container = nullptr)
    {
        const ENetMode mode = gSession.getNetMode();
        setRole(kNetModeHost);
        CTokenInstance* token =
            (container ? container : &m_tokens)->addToken(prototype, x, y, -1, false, true);
        setRole(mode);
        return token;
    }

    // The desktop point of a picture point on the map.
    UiPoint onMap(int x, int y)
    {
        int originX = 0, originY = 0;
        m_map->tokenLayer().getViewOrigin(originX, originY);
        const float zoom = m_map->tokenLayer().getViewZoom();
        return UiPoint{originX + int(float(x) * zoom), originY + int(float(y) * zoom)};
    }

    // The picture point under a desktop point, as the map converts it.
    SImagePoint pictureAt(UiPoint desktop)
    {
        int originX = 0, originY = 0;
        m_map->tokenLayer().getViewOrigin(originX, originY);
        const float zoom = m_map->tokenLayer().getViewZoom();
        return SImagePoint{int(float(desktop.x - originX) / zoom), int(float(desktop.y - originY) / zoom)};
    }

    std::set<int> selection() const { return m_map->tokenLayer().getSelection(); }

    CFakeImage m_tokens{"map.one"};
    CFakeImage m_other{"map.two"};
    CWindowInstance* m_window = nullptr;
    CImageControl* m_map = nullptr;
    static inline std::vector<std::string> m_sent;
};
